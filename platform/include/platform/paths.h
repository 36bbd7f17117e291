// The simulated machine's file system: Windows paths onto Linux paths.
//
// The machine root ($PLATFORM_ROOT, default ~/.local/share/calvorda-platform)
// holds drive C: as its folder "C"; drive Z: is the Linux root "/". Either
// separator is accepted and names are matched without regard to case.
#pragma once

#include <string>

namespace Platform {

// The machine root folder (Linux path, no trailing slash), created with the
// C: drive's standard folders on first use.
std::string MachineRoot();

// The Linux path that a Windows path names. Relative paths are taken from
// the current folder. Existing folders and files are found whatever the case
// of the request; missing parts are kept as spelled. Empty when the path
// cannot be mapped (unknown drive, empty name).
std::string NativePath(const std::string& windowsPath);

// The Linux path for a path given to the C runtime: a path starting with
// '/' is already a Linux path; anything else is a Windows path.
std::string CrtNativePath(const char* path);

// The Windows path of a Linux path: C:\... below the machine's C: folder,
// else Z:\... .
std::string WindowsPath(const std::string& nativePath);

// The full Windows form of a Windows path: drive, backslashes, "." and ".."
// resolved, relative to the current folder. Empty when not mappable.
std::string FullWindowsPath(const std::string& windowsPath);

// The process's current folder as a full Windows path (Z: and the Linux
// working folder at start), and setting it (no check; SetCurrentDirectoryA
// checks).
std::string CurrentFolderPath();
void SetCurrentFolder(const std::string& fullWindowsPath);

// The Win32 error for an errno value of a failed file operation.
unsigned int ErrorFromErrno(int error);

// The current user's name (the Users folder of drive C:).
std::string UserName();

}  // namespace Platform
