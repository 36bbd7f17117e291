// Windows paths onto the Linux file system: drive C: in the machine root,
// drive Z: at "/", names matched without regard to case, and the process's
// current folder.
#include <windows.h>

#include <platform/paths.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <dirent.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// One mutex guards both the set of prepared roots and the current folder. It is not recursive, so
// code that holds it must not call MachineRoot or anything that reaches it, such as WindowsPath.
// Like the other statics here it is allocated and not freed, so it stays usable while static
// destructors run at exit.
std::mutex& PathLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The folders of a fresh machine's drive C:.
void EnsureLayout(const std::string& root) {
  static std::set<std::string>* ready = new std::set<std::string>;
  std::lock_guard<std::mutex> guard(PathLock());
  // insert reports false for a root already in the set, so a root is laid out once per process,
  // and another value of PLATFORM_ROOT gets its own layout.
  if (!ready->insert(root).second) return;
  const std::string user = "Users/" + UserName() + "/";
  const char* folders[] = {"Windows/SysWOW64", "Windows/System32", "Program Files", "Program Files (x86)",
                           "ProgramData", "Temp"};
  const char* userFolders[] = {"Pictures", "Documents", "Desktop", "AppData/Roaming", "AppData/Local"};
  // Folders that already exist are no error, and a real failure is dropped here, to show up when a
  // path below is used.
  std::error_code ignored;
  for (const char* folder : folders) std::filesystem::create_directories(root + "/C/" + folder, ignored);
  for (const char* folder : userFolders) std::filesystem::create_directories(root + "/C/" + user + folder, ignored);
}

// Hands out a reference, so the caller must hold PathLock for as long as it uses it. An empty
// string means that no folder has been set yet.
std::string& CurrentFolder() {
  static std::string* folder = new std::string;
  return *folder;
}

// The current folder as a full Windows path; Z: plus the Linux working
// folder until SetCurrentFolder.
std::string GetCurrentFolder() {
  std::string current;
  {
    // The lock ends with this block because WindowsPath below goes through MachineRoot to
    // EnsureLayout, which takes the same lock and would deadlock.
    std::lock_guard<std::mutex> guard(PathLock());
    current = CurrentFolder();
  }
  if (!current.empty()) return current;
  char buffer[4096];
  // getcwd gives null when the working folder was removed or its path is longer than the buffer;
  // the result is then "Z:\".
  return WindowsPath(getcwd(buffer, sizeof buffer) ? buffer : "/");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The Linux folder of a drive, or false when the drive does not exist here.
bool DriveFolder(char drive, std::string& folder) {
  // Only capitals match, which is enough because FullWindowsPath raises the drive letter. Drive Z:
  // gives an empty string, since NativePath puts a "/" before each part: "" and "home" become
  // "/home".
  switch (drive) {
    case 'C':
      folder = MachineRoot() + "/C";
      return true;
    case 'Z':
      folder.clear();
      return true;
    default:
      return false;
  }
}

// The entry of `folder` whose name equals `name` without regard to case.
bool FindEntry(const std::string& folder, const std::string& name, std::string& found) {
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return false;
  bool matched = false;
  while (dirent* entry = readdir(dir)) {
    // When several entries differ only in case, the first one readdir delivers wins, and that
    // order is up to the file system.
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      matched = true;
      break;
    }
  }
  closedir(dir);
  return matched;
}

}  // namespace

// An empty USER counts as unset, and the password database is asked next. EnsureLayout and
// SHGetSpecialFolderPathA both build "Users" paths from this name, so they must go on sharing it.
std::string UserName() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
  return "User";
}

// Reads the environment on each call, so a changed PLATFORM_ROOT takes effect at once. The result
// is free of trailing slashes, which callers count on when they append "/C".
std::string MachineRoot() {
  std::string root;
  if (const char* value = std::getenv("PLATFORM_ROOT"); value && *value) {
    root = value;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home ? home : "/tmp") + "/.local/share/calvorda-platform";
  }
  if (root[0] != '/') {
    std::error_code ignored;
    root = std::filesystem::absolute(root, ignored).string();
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  EnsureLayout(root);
  return root;
}

// Works on the text alone and never looks at the disk. With the current folder "C:\Games",
// "data/../save/" is joined to "C:\Games\data\..\save\" and comes out as "C:\Games\save\". An
// empty result means an empty or a network path.
std::string FullWindowsPath(const std::string& windowsPath) {
  std::string path = windowsPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // The prefix has to go before the network test, because it starts with two backslashes as well.
  if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
  if (path.empty() || path.rfind("\\\\", 0) == 0) return std::string();  // no network paths

  std::string combined;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    if (path.size() > 2 && path[2] == '\\') {
      combined = path;
    } else {
      const std::string current = GetCurrentFolder();
      // "C:save" is relative to the current folder only if that is on C:. With "Z:\home" current
      // it becomes "C:\save".
      const bool sameDrive = current[0] == drive;
      combined = (sameDrive ? current : std::string(1, drive) + ":") + "\\" + path.substr(2);
    }
    combined[0] = drive;
  } else if (path[0] == '\\') {
    combined = GetCurrentFolder().substr(0, 2) + path;
  } else {
    combined = GetCurrentFolder() + "\\" + path;
  }

  // Drive, then the parts with "." and ".." resolved.
  std::vector<std::string> parts;
  // Skips the drive, colon and backslash. Empty parts are dropped below, so a doubled backslash
  // from joining onto a root such as "C:\" does no harm.
  size_t start = 3;
  while (start <= combined.size()) {
    size_t end = combined.find('\\', start);
    if (end == std::string::npos) end = combined.size();
    const std::string part = combined.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full = combined.substr(0, 2) + "\\";
  for (size_t i = 0; i < parts.size(); ++i) full += (i ? "\\" : "") + parts[i];
  // A root already ends in a backslash and must not get a second; GetVolumeInformationA recognises
  // a root by its length of three.
  if (!parts.empty() && IsSeparator(windowsPath.back())) full += '\\';
  return full;
}

// Goes down from the drive's folder part by part. If "/m" is the machine root and holds
// "C/Windows", "C:\windows\new.txt" first fails as "/m/C/windows", is matched to "Windows", and
// ends as "/m/C/Windows/new.txt" even if the file does not exist yet.
std::string NativePath(const std::string& windowsPath) {
  const std::string full = FullWindowsPath(windowsPath);
  std::string native;
  if (full.empty() || !DriveFolder(full[0], native)) return std::string();
  bool resolving = true;  // false once a part is missing: the rest is kept as spelled
  size_t start = 3;
  while (start < full.size()) {
    size_t end = full.find('\\', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::string candidate = native + "/" + part;
    struct ::stat info;
    // The exact spelling is tried first, which saves reading the folder and lets it win over names
    // that differ in case. lstat also accepts a symbolic link whose target is missing.
    if (resolving && lstat(candidate.c_str(), &info) != 0) {
      std::string found;
      if (FindEntry(native, part, found)) {
        candidate = native + "/" + found;
      } else {
        resolving = false;
      }
    }
    native = candidate;
  }
  // Only "Z:\" leaves this empty, and an empty result would tell the caller that the path is
  // invalid.
  return native.empty() ? "/" : native;
}

std::string CrtNativePath(const char* path) {
  if (!path) return std::string();
  // A leading slash marks a path that is already a Linux one. NativePath would take it as rooted
  // on the current drive instead.
  if (path[0] == '/') return path;
  return NativePath(path);
}

std::string WindowsPath(const std::string& nativePath) {
  std::filesystem::path path(nativePath);
  if (path.is_relative()) {
    char buffer[4096];
    path = std::filesystem::path(getcwd(buffer, sizeof buffer) ? buffer : "/") / path;
  }
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string drive = MachineRoot() + "/C";
  std::string windows;
  // The slash in the prefix matters: with the drive at "/m/C", the folder "/m/Cache" must become
  // "Z:\m\Cache" and not a path on C:.
  if (text == drive || text.rfind(drive + "/", 0) == 0) {
    windows = "C:" + text.substr(drive.size());
  } else {
    windows = "Z:" + (text == "/" ? std::string() : text);
  }
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  // A bare "C:" or "Z:" would mean the drive's current folder, so a root gets its backslash.
  if (windows.size() == 2) windows += '\\';
  return windows;
}

// Sets the process's current folder (a full Windows path naming an existing
// folder).
void SetCurrentFolder(const std::string& fullPath) {
  std::lock_guard<std::mutex> guard(PathLock());
  CurrentFolder() = fullPath;
}

std::string CurrentFolderPath() { return GetCurrentFolder(); }

}  // namespace Platform
