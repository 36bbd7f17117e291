// Folders: creation and removal, full path names, the current folder and
// the system's standard folders.
#include <windows.h>

#include <platform/paths.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies `text` with its terminator when `size` holds it and returns its
// length; otherwise returns the size needed, terminator included.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // Equality counts as too small because the terminator needs a place. "C:\Windows" has 10
  // characters: size 10 returns 11 and writes nothing, size 11 copies and returns 10.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// False for a missing path as well as for a plain file; stat follows links, so a link to a folder
// counts as one.
bool IsFolder(const std::string& native) {
  struct ::stat info;
  return (::stat)(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

extern "C" {

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  const std::string native = lpPathName ? Platform::NativePath(lpPathName) : std::string();
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(native.c_str(), 0777) != 0) {
    // Two codes are picked before the shared mapping, which would report ERROR_FILE_EXISTS and
    // ERROR_FILE_NOT_FOUND. For mkdir, ENOENT means that a parent folder is missing.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                                 : errno == ENOENT ? ERROR_PATH_NOT_FOUND : Platform::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  const std::string native = lpPathName ? Platform::NativePath(lpPathName) : std::string();
  if (native.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (rmdir(native.c_str()) != 0) {
    // ENOTDIR is what rmdir gives for a plain file; the shared mapping would turn it into
    // ERROR_PATH_NOT_FOUND.
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : Platform::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  const std::string full = lpFileName ? Platform::FullWindowsPath(lpFileName) : std::string();
  if (full.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const DWORD result = CopyOut(full, lpBuffer, nBufferLength);
  // The result equals the length only if the text was copied, since a short buffer yields length
  // plus one. Otherwise lpFilePart stays untouched.
  if (lpFilePart && result == full.size()) {
    // For "C:\Temp\a.txt" the last backslash is at 7, so the part starts at 8. A path ending in a
    // backslash has no file part and gives null.
    const size_t slash = full.rfind('\\');
    *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
  }
  return result;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return CopyOut(Platform::CurrentFolderPath(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  std::string full = lpPathName ? Platform::FullWindowsPath(lpPathName) : std::string();
  const std::string native = full.empty() ? std::string() : Platform::NativePath(full);
  if (native.empty() || !IsFolder(native)) {
    SetLastError(native.empty() || access(native.c_str(), F_OK) != 0 ? ERROR_FILE_NOT_FOUND : ERROR_DIRECTORY);
    return FALSE;
  }
  // The length test keeps the backslash of a drive's root: "C:\" stays, "C:\Temp\" becomes
  // "C:\Temp".
  if (full.size() > 3 && full.back() == '\\') full.pop_back();
  Platform::SetCurrentFolder(full);
  // Relative Linux paths that libraries open follow the current folder too.
  const int moved = chdir(native.c_str());
  (void)moved;
  return TRUE;
}

// Unlike the other standard folders, this one ends in a backslash, so callers can append a file
// name directly.
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  Platform::MachineRoot();  // makes the folder
  return CopyOut("C:\\Temp\\", lpBuffer, nBufferLength);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  Platform::MachineRoot();
  return CopyOut("C:\\Windows", lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  Platform::MachineRoot();
  return CopyOut("C:\\Windows\\System32", lpBuffer, uSize);
}

UINT WINAPI GetSystemWow64DirectoryA(LPSTR lpBuffer, UINT uSize) {
  Platform::MachineRoot();
  return CopyOut("C:\\Windows\\SysWOW64", lpBuffer, uSize);
}

}  // extern "C"
