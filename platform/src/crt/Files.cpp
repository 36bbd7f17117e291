// The C runtime's file functions over Windows paths. A path starting with
// '/' is a Linux path (libraries pass those) and is used as it is.
#include <windows.h>

#include <platform/paths.h>

#include <cerrno>

#include <unistd.h>

namespace {

// The Linux path, or empty with errno set.
std::string Native(const char* path) {
  std::string native = Platform::CrtNativePath(path);
  if (native.empty()) errno = ENOENT;
  return native;
}

bool IsFolder(const std::string& native) {
  struct ::stat info;
  return (::stat)(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

extern "C" {

FILE* Platform_fopen(const char* path, const char* mode) {
  const std::string native = Native(path);
  if (native.empty()) return nullptr;
  if (IsFolder(native)) {  // Linux opens folders for reading; Windows does not
    errno = EACCES;
    return nullptr;
  }
  std::string linuxMode;
  for (const char* m = mode; *m; ++m) {
    if (*m != 't') linuxMode += *m;  // text mode translates nothing here
  }
  return (::fopen)(native.c_str(), linuxMode.c_str());
}

int Platform_stat(const char* path, struct stat* buffer) {
  const std::string native = Native(path);
  return native.empty() ? -1 : (::stat)(native.c_str(), buffer);
}

int _stat64(const char* path, struct _stat64* buffer) {
  const std::string native = Native(path);
  struct ::stat info;
  if (native.empty() || (::stat)(native.c_str(), &info) != 0) return -1;
  const std::string windows = path[0] == '/' ? Platform::WindowsPath(native) : Platform::FullWindowsPath(path);
  const unsigned int drive = windows.empty() ? 0u : static_cast<unsigned int>(windows[0] - 'A');
  *buffer = {};
  buffer->st_dev = drive;
  buffer->st_rdev = drive;
  buffer->st_mode = static_cast<unsigned short>(info.st_mode & 0xFFFF);
  buffer->st_nlink = static_cast<short>(info.st_nlink);
  buffer->st_size = info.st_size;
  buffer->st_atim = info.st_atim;
  buffer->st_mtim = info.st_mtim;
  buffer->st_ctim = info.st_ctim;
  return 0;
}

// Only files; a folder is refused as on Windows.
int Platform_remove(const char* path) {
  const std::string native = Native(path);
  if (native.empty()) return -1;
  if (IsFolder(native)) {
    errno = EACCES;
    return -1;
  }
  return unlink(native.c_str());
}

// Fails when the new name exists, as the Windows runtime does.
int Platform_rename(const char* from, const char* to) {
  const std::string nativeFrom = Native(from);
  const std::string nativeTo = Native(to);
  if (nativeFrom.empty() || nativeTo.empty()) return -1;
  if (nativeFrom != nativeTo && access(nativeTo.c_str(), F_OK) == 0) {
    errno = EACCES;
    return -1;
  }
  return (::rename)(nativeFrom.c_str(), nativeTo.c_str());
}

int _mkdir(const char* path) {
  const std::string native = Native(path);
  return native.empty() ? -1 : mkdir(native.c_str(), 0777);
}

// Modes: 0 exists, 2 writable, 4 readable, 6 both.
int _access(const char* path, int mode) {
  const std::string native = Native(path);
  if (native.empty()) return -1;
  const int linuxMode = (mode & 2 ? W_OK : 0) | (mode & 4 ? R_OK : 0);
  return access(native.c_str(), linuxMode ? linuxMode : F_OK);
}

}  // extern "C"
