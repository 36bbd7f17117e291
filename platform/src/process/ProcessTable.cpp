// Reading /proc/<pid>/stat and /proc/<pid>/exe.
#include "process/ProcessTable.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace Platform {

// Reads facts about a process from Linux's /proc, anew on each call. ReadProcStatus parses the
// stat line and returns before setting exists when the line is absent or too short, which
// ProcessRunning takes as not running. ProcessExeFileName works separately, from the exe link or
// the short command name.
ProcStatus ReadProcStatus(DWORD processId) {
  ProcStatus status;
  std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: fields follow the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return status;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> values((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  // values[0] is the third field of the stat line, so index 19 is field 22, the start time, and
  // needs 20 values.
  if (values.size() < 20) return status;
  status.exists = true;
  status.state = values[0].empty() ? 0 : values[0][0];
  status.parentId = static_cast<DWORD>(std::stoul(values[1]));
  status.threads = static_cast<DWORD>(std::stoul(values[17]));
  status.startTime = std::stoull(values[19]);
  return status;
}

bool ProcessRunning(DWORD processId, unsigned long long startTime) {
  const ProcStatus status = ReadProcStatus(processId);
  // A zombie or dead process can still have an entry though it has ended.
  if (!status.exists || status.state == 'Z' || status.state == 'X') return false;
  // Process ids are reused, so the start time tells a later process from the expected one; 0
  // accepts either.
  return startTime == 0 || status.startTime == startTime;
}

std::string ProcessExeFileName(DWORD processId) {
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
  std::string name;
  if (length > 0) {
    name.assign(buffer, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    // Linux adds this suffix once the file is removed: "/opt/app (deleted)" ends up as "app.exe".
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
      name.resize(name.size() - deleted.size());
    }
    name = name.substr(name.rfind('/') + 1);
  } else {
    // Another user's process: the short command name.
    std::ifstream in("/proc/" + std::to_string(processId) + "/comm");
    std::getline(in, name);
  }
  if (name.find('.') == std::string::npos) name += ".exe";
  return name;
}

}  // namespace Platform
