// Volume information of the machine's drives: both are NTFS volumes.
#include <windows.h>

#include <platform/paths.h>

#include <cstring>

namespace {

// A null buffer means the caller does not want this name, which counts as success. The size must
// exceed the length to leave room for the ending zero, so "NTFS" needs at least 5.
bool CopyName(const std::string& name, LPSTR buffer, DWORD size) {
  if (!buffer) return true;
  if (size <= name.size()) return false;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

extern "C" BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                             LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                             LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                             DWORD nFileSystemNameSize) {
  // A null root asks about the current drive, and "\" resolves to exactly that drive's root.
  const std::string root = Platform::FullWindowsPath(lpRootPathName ? lpRootPathName : "\\");
  // Only a drive root is three characters long. "C:\Temp" is therefore an invalid name, while
  // "D:\" has the right form but no folder behind it and is reported as not found.
  if (root.size() != 3 || Platform::NativePath(root).empty()) {
    SetLastError(root.size() == 3 ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return FALSE;
  }
  const bool systemDrive = root[0] == 'C';
  // The volume name is copied first, so it may already be written when the second buffer turns out
  // too small.
  if (!CopyName(systemDrive ? "" : "Linux", lpVolumeNameBuffer, nVolumeNameSize) ||
      !CopyName("NTFS", lpFileSystemNameBuffer, nFileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  // The serial numbers are constants, so a program that remembers one finds it unchanged on the
  // next run.
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = systemDrive ? 0x43C0A2D3u : 0x5A5A0001u;
  if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
  if (lpFileSystemFlags) *lpFileSystemFlags = 0x00000001 | 0x00000002;  // case-sensitive search, case-preserved names
  return TRUE;
}
