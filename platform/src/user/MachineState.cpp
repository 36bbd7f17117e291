// Machine-wide key=value records under a file lock.
#include "user/MachineState.h"

#include <platform/paths.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {
namespace {

// Holds the lock file of a record while alive.
class RecordLock {
 public:
  explicit RecordLock(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // The lock is on a file of its own because ChangeMachineRecord replaces the record by a
    // rename, and a lock on the old file would not hold for the new one.
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Waits until the holder lets go. Each RecordLock opens the file anew, so it also keeps out
    // other threads of this process.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~RecordLock() {
    // Closing the descriptor releases the lock; the lock file stays.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice.
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_ = -1;
};

// The caller must hold the record's lock. A file that cannot be opened gives an empty record,
// lines without '=' are skipped, and the last of duplicate keys wins.
std::map<std::string, std::string> ReadRecordFile(const std::string& path) {
  std::map<std::string, std::string> record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

}  // namespace

std::string MachineStatePath(const std::string& name) { return MachineRoot() + "/" + name; }

std::map<std::string, std::string> ReadMachineRecord(const std::string& name) {
  const std::string path = MachineStatePath(name);
  RecordLock lock(path);
  return ReadRecordFile(path);
}

void ChangeMachineRecord(const std::string& name,
                         const std::function<void(std::map<std::string, std::string>&)>& change) {
  const std::string path = MachineStatePath(name);
  RecordLock lock(path);
  std::map<std::string, std::string> record = ReadRecordFile(path);
  // The lock is held here, so change must not read or write the same record through these
  // functions: it would wait for itself.
  change(record);
  const std::string temporary = path + ".new";
  {
    // The inner block closes the stream, and so writes out its buffer, before the rename puts the
    // file in place.
    std::ofstream out(temporary, std::ios::trunc);
    // Nothing is escaped: a key must not contain '=' and neither part a line break, or it reads
    // back differently.
    for (const auto& entry : record) out << entry.first << '=' << entry.second << '\n';
  }
  (std::rename)(temporary.c_str(), path.c_str());  // a Linux path, in a unit with <windows.h> too
}

std::string MachineValue(const std::string& name, const std::string& key, const std::string& fallback) {
  const std::map<std::string, std::string> record = ReadMachineRecord(name);
  auto found = record.find(key);
  return found == record.end() ? fallback : found->second;
}

void SetMachineValue(const std::string& name, const std::string& key, const std::string& value) {
  // Reading and writing happen under one lock, so keys set by others meanwhile are kept.
  ChangeMachineRecord(name, [&](std::map<std::string, std::string>& record) { record[key] = value; });
}

std::string ReadMachineFile(const std::string& name) {
  const std::string path = MachineStatePath(name);
  RecordLock lock(path);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void AppendMachineLine(const std::string& name, const std::string& line) {
  const std::string path = MachineStatePath(name);
  RecordLock lock(path);
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

}  // namespace Platform
