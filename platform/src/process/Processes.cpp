// Child processes through posix_spawn, process handles, exit codes and
// termination. A process's exit code is recorded in the machine root
// ("Processes\<pid>-<start>.exit") when it ends through ExitProcess or is
// ended by TerminateProcess, so every process of the machine reads the
// Windows code (32 bits), not only the parent.
#include <windows.h>

#include <platform/entry.h>
#include <platform/paths.h>
#include <platform/waitable.h>

#include "process/Process.h"
#include "process/ProcessTable.h"
#include "video/ScreenFilm.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with posix_spawn and stands each process behind a ProcessObject, which finds out
// by asking whether the process has ended. CreateProcessA finds the program file, builds its argv
// and environment, and passes the start-up flags in PLATFORM_STARTUP, which GetStartupInfoA reads
// in the child. ExitProcess and TerminateProcess leave the exit code in a record file before the
// process ends, and ProcessObject looks there first once it is gone. The statuses of reaped
// children are shared by the handles of this process, because the kernel gives out each one only
// once.
extern char** environ;

namespace Platform {
namespace {

// The start time is part of the name because process ids are used again: pid 1234 started at tick
// 56789 gives "1234-56789.exit". Writer and reader must hold the same start time, or the record is
// not found.
std::string ExitRecordPath(DWORD pid, unsigned long long startTime) {
  return MachineRoot() + "/Processes/" + std::to_string(pid) + "-" + std::to_string(startTime) + ".exit";
}

// Failures are not reported. A reader then finds no record and falls back as described in
// Finished.
void WriteExitRecord(DWORD pid, unsigned long long startTime, DWORD code) {
  std::error_code error;
  std::filesystem::create_directories(MachineRoot() + "/Processes", error);
  std::ofstream(ExitRecordPath(pid, startTime), std::ios::trunc) << code << "\n";
}

// Returns false when the file is missing or does not begin with a number; code then keeps the
// caller's value.
bool ReadExitRecord(DWORD pid, unsigned long long startTime, DWORD& code) {
  std::ifstream in(ExitRecordPath(pid, startTime));
  unsigned long value = 0;
  if (!(in >> value)) return false;
  code = static_cast<DWORD>(value);
  return true;
}

// Children reaped by any handle of this process, by process id.
struct Reaped {
  // Held over the lookup, the waitpid and the storing together, so that two handles to one child
  // cannot both miss its status.
  std::mutex lock;
  std::map<pid_t, int> statuses;
};

// Allocated once and not freed, so it can still be used while static objects are being destroyed.
Reaped& ReapedChildren() {
  static Reaped* reaped = new Reaped;
  return *reaped;
}

// Used for a child that left no exit record, for example one that returned from main or crashed. A
// normal exit carries only its low 8 bits here; crash signals become the matching Windows
// exception codes, and other signals such as SIGKILL give 1.
DWORD CodeOfStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGSEGV: case SIGBUS: return 0xC0000005u;  // access violation
      case SIGFPE: return 0xC0000094u;               // integer division by zero
      case SIGILL: return 0xC000001Du;               // illegal instruction
      case SIGABRT: return 3;                        // abort()
      default: return 1;
    }
  }
  return 1;
}

// The object behind a process handle. How the end is noticed depends on child_: waitpid for a
// child of this process, the process table for others. The first call that sees the end fixes the
// exit code for good.
class ProcessObject : public WaitableObject {
 public:
  ProcessObject(pid_t pid, unsigned long long startTime, bool child)
      : pid_(pid), startTime_(startTime), child_(child) {}
  bool IsSignaled(DWORD) const override { return Finished(); }
  // Nothing announces the end of a process to this object; it is noticed only when IsSignaled is
  // asked.
  bool NeedsPolling() const override { return true; }
  pid_t Pid() const { return pid_; }
  unsigned long long StartTime() const { return startTime_; }

  // STILL_ACTIVE while running.
  DWORD ExitCode() const {
    // A process that ended with 259, the value of STILL_ACTIVE, looks as if it were running.
    // TerminateProcess therefore asks ProcessRunning as well.
    if (!Finished()) return STILL_ACTIVE;
    return exitCode_;
  }

 private:
  // Const for its callers, yet it reaps the child and fills the mutable fields on the first call
  // after the end. Later calls answer from finished_ and touch neither the kernel nor the record
  // file.
  bool Finished() const {
    if (finished_) return true;
    int status = 0;
    bool ended = false;
    if (child_) {
      Reaped& reaped = ReapedChildren();
      std::lock_guard<std::mutex> guard(reaped.lock);
      auto found = reaped.statuses.find(pid_);
      if (found != reaped.statuses.end()) {
        status = found->second;
        ended = true;
      } else if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Another handle to the same child would now get an error from waitpid, so the status has
        // to be kept for it.
        reaped.statuses[pid_] = status;
        ended = true;
      }
    } else {
      // Only the parent can wait for a process. For others a zombie counts as ended, and the start
      // time keeps a new process with the same id from being taken for this one.
      ended = !ProcessRunning(static_cast<DWORD>(pid_), startTime_);
    }
    if (!ended) return false;
    DWORD code = 0;
    // The record goes first because it holds all 32 bits. Without one, a child's wait status is
    // translated, while a process that is not a child reads as 0, since its status is visible only
    // to its parent.
    if (!ReadExitRecord(static_cast<DWORD>(pid_), startTime_, code)) code = child_ ? CodeOfStatus(status) : 0;
    exitCode_ = code;
    finished_ = true;
    return true;
  }

  const pid_t pid_;
  const unsigned long long startTime_;
  // Decided when the handle is made; waitpid is called only when this is true.
  const bool child_;
  mutable bool finished_ = false;
  // Holds the real code only once finished_ is set.
  mutable DWORD exitCode_ = STILL_ACTIVE;
};

std::shared_ptr<ProcessObject> ProcessOfHandle(HANDLE handle) { return GetHandleObjectAs<ProcessObject>(handle); }

// The dot must come after the last separator of either kind: "tool.exe" has an extension,
// "C:\app.v2\tool" has none.
bool HasExtension(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The regular-file test is needed because a folder can pass the X_OK check too.
bool IsExecutableFile(const std::string& native) {
  std::error_code error;
  return !native.empty() && std::filesystem::is_regular_file(native, error) && access(native.c_str(), X_OK) == 0;
}

// The Linux file of a program name: as given (from the current folder), then
// beside this program; ".exe" is added to a name without extension, and a
// Linux program may lack the ".exe" a Windows name gives it.
std::string FindProgram(const std::string& name) {
  std::vector<std::string> candidates{name};
  if (!HasExtension(name)) candidates.push_back(name + ".exe");
  const size_t length = name.size();
  // "Setup.EXE" also tries "Setup". The length test keeps a name that is just ".exe" from turning
  // into an empty one.
  if (length > 4 && strcasecmp(name.c_str() + length - 4, ".exe") == 0) candidates.push_back(name.substr(0, length - 4));
  // A name with a folder or drive in it is looked up only as given, not beside this program.
  const bool bare = name.find_first_of("\\/:") == std::string::npos;
  std::vector<std::string> folders{""};
  if (bare) {
    const std::string module = ModulePath();
    // Keeps the trailing backslash. Without any backslash, npos + 1 wraps to 0 and the folder is
    // empty.
    folders.push_back(module.substr(0, module.rfind('\\') + 1));
  }
  // Folders are the outer loop, so every spelling is tried in the current folder before any is
  // tried beside this program.
  for (const std::string& folder : folders) {
    for (const std::string& candidate : candidates) {
      const std::string native = NativePath(folder + candidate);
      if (IsExecutableFile(native)) return native;
    }
  }
  return std::string();
}

// The program of a command line without application name, as Windows
// finds it: a quoted first word, or the shortest blank-separated prefix that
// names a program.
std::string ProgramOfCommandLine(const std::string& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  if (line[start] == '"') {
    const size_t close = line.find('"', start + 1);
    // Without a closing quote the rest of the line is the name.
    return FindProgram(line.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1));
  }
  size_t end = start;
  // Each round lengthens the prefix by one word. For "C:\My Tools\run.exe -x" it tries "C:\My"
  // first, then "C:\My Tools\run.exe", and stops at the first that names a program.
  for (;;) {
    end = line.find_first_of(" \t", end);
    const std::string candidate = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string found = FindProgram(candidate);
    if (!found.empty() || end == std::string::npos) return found;
    // Skips the whole run of blanks, which stays inside the next, longer prefix. If only blanks
    // are left, nothing new can be tried.
    end = line.find_first_not_of(" \t", end);
    if (end == std::string::npos) return std::string();
  }
}

}  // namespace

// Runs inside the ending process, while its own start time can still be read; that time is what
// other processes look the record up by.
void RecordExitCode(DWORD exitCode) {
  const DWORD self = static_cast<DWORD>(getpid());
  WriteExitRecord(self, ReadProcStatus(self).startTime, exitCode);
}

}  // namespace Platform

using namespace Platform;

extern "C" {

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, struct _SECURITY_ATTRIBUTES*,
                           struct _SECURITY_ATTRIBUTES*, BOOL, DWORD, LPVOID, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string program = lpApplicationName && *lpApplicationName ? FindProgram(lpApplicationName)
                                                                       : ProgramOfCommandLine(lpCommandLine);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // One of the two is not empty after the first check, so a missing command line becomes the
  // application name.
  const std::string line = lpCommandLine && *lpCommandLine ? lpCommandLine : lpApplicationName;
  std::string folder;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    folder = NativePath(lpCurrentDirectory);
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  } else {
    folder = NativePath(CurrentFolderPath());
  }

  // Linux argv: the program, then the arguments as the C runtime splits them.
  std::vector<std::string> arguments = SplitCommandLine(line.c_str());
  if (arguments.empty()) arguments.push_back(program);
  // The Linux side gets the file that was really found; the name as the caller wrote it travels in
  // PLATFORM_COMMAND_LINE.
  arguments[0] = program;
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must not change until posix_spawn has
  // returned. The same holds for envp and environment.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The child's Windows view: its exact command line and start-up flags.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // This process may have been started the same way; its own two entries are dropped so that the
    // child does not inherit them beside the new ones.
    if (text.rfind("PLATFORM_COMMAND_LINE=", 0) == 0 || text.rfind("PLATFORM_STARTUP=", 0) == 0) continue;
    environment.push_back(text);
  }
  environment.push_back("PLATFORM_COMMAND_LINE=" + line);
  const DWORD flags = lpStartupInfo ? lpStartupInfo->dwFlags : 0;
  const WORD show = lpStartupInfo ? lpStartupInfo->wShowWindow : 0;
  environment.push_back("PLATFORM_STARTUP=" + std::to_string(flags) + "," + std::to_string(show));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes in the child only; this process stays where it is.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  fflush(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno.
  const int failure = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    SetLastError(ErrorFromErrno(failure));
    return FALSE;
  }
  // The start time tells this process from a later one with the same id.
  unsigned long long startTime = 0;
  // Zero means the time could not be read yet. After 100 tries the object is made with 0.
  for (int tries = 0; tries < 100 && !startTime; ++tries) {
    startTime = ReadProcStatus(static_cast<DWORD>(pid)).startTime;
  }
  auto object = std::make_shared<ProcessObject>(pid, startTime, true);
  if (lpProcessInformation) {
    lpProcessInformation->hProcess = AddHandle(object);
    // Both handles lead to the same object, so waiting on the thread handle waits for the process
    // to end. The thread id is the pid, as it is for the main thread of a Linux process.
    lpProcessInformation->hThread = AddHandle(object);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  }
  return TRUE;
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
  if (!lpStartupInfo) return;
  std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
  lpStartupInfo->cb = sizeof *lpStartupInfo;
  // Read on the first call only; later changes of the environment have no effect.
  static const std::string startup = [] {
    const char* value = getenv("PLATFORM_STARTUP");
    return std::string(value ? value : "");
  }();
  unsigned flags = 0, show = 0;
  // "1,5" gives dwFlags 1 and wShowWindow 5. If the variable is missing or malformed, both stay 0
  // from the memset.
  if (std::sscanf(startup.c_str(), "%u,%u", &flags, &show) == 2) {
    lpStartupInfo->dwFlags = flags;
    lpStartupInfo->wShowWindow = static_cast<WORD>(show);
  }
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  if (dwProcessId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ProcStatus status = ReadProcStatus(dwProcessId);
  if (!status.exists) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A child opened by id is reaped through waitpid like one from CreateProcessA; both share the
  // stored statuses.
  const bool child = status.parentId == static_cast<DWORD>(getpid());
  return AddHandle(std::make_shared<ProcessObject>(static_cast<pid_t>(dwProcessId), status.startTime, child));
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  // ExitProcess does not return, so the rest deals with real handles only.
  if (hProcess == GetCurrentProcess()) ExitProcess(uExitCode);
  std::shared_ptr<ProcessObject> process = ProcessOfHandle(hProcess);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (process->ExitCode() != STILL_ACTIVE || !ProcessRunning(static_cast<DWORD>(process->Pid()), process->StartTime())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Written before the kill: a watcher that saw the end first would find no record and fix 1 or 0
  // as the exit code.
  WriteExitRecord(static_cast<DWORD>(process->Pid()), process->StartTime(), uExitCode);
  if (kill(process->Pid(), SIGKILL) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The signal has been sent, but the process may not be gone yet; a caller that needs it gone
  // must wait on the handle.
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess == GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  std::shared_ptr<ProcessObject> process = ProcessOfHandle(hProcess);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // ExitCode may reap the child and fill the object's fields, so calls from several threads take
  // turns here.
  std::lock_guard<std::mutex> guard(WaitLock());
  *lpExitCode = process->ExitCode();
  return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE Process) {
  if (Process == GetCurrentProcess()) return GetCurrentProcessId();
  std::shared_ptr<ProcessObject> process = ProcessOfHandle(Process);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(process->Pid());
}

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

// The code is recorded first, while the process still exists. Open stdio streams are flushed by
// hand because _exit neither flushes them nor runs exit handlers.
void WINAPI ExitProcess(UINT uExitCode) {
  RecordExitCode(uExitCode);
  Platform::Video::FinishScreenFilm();
  fflush(nullptr);
  // The kernel keeps only 8 bits: 0x12345 leaves as 0x45, while the record holds 74565.
  _exit(static_cast<int>(uExitCode & 0xFF));
}

BOOL WINAPI SetPriorityClass(HANDLE, DWORD) { return TRUE; }
DWORD WINAPI GetPriorityClass(HANDLE) { return NORMAL_PRIORITY_CLASS; }

}  // extern "C"
