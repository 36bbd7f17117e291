// The shell's special folders, all on drive C: of the machine.
#include <windows.h>

#include <platform/paths.h>

#include <cstring>
#include <filesystem>

// The path is built and returned in Windows form; NativePath is used only to test for the folder
// and to create it.
extern "C" BOOL WINAPI SHGetSpecialFolderPathA(HWND, LPSTR pszPath, int csidl, BOOL fCreate) {
  const std::string user = "C:\\Users\\" + Platform::UserName();
  std::string folder;
  // The low byte selects the folder. Flags such as CSIDL_FLAG_CREATE lie above it, so they are
  // masked off here and tested separately below.
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
      folder = user + "\\Desktop";
      break;
    case CSIDL_PERSONAL:
      folder = user + "\\Documents";
      break;
    case CSIDL_APPDATA:
      folder = user + "\\AppData\\Roaming";
      break;
    case CSIDL_LOCAL_APPDATA:
      folder = user + "\\AppData\\Local";
      break;
    case CSIDL_MYPICTURES:
      folder = user + "\\Pictures";
      break;
    case CSIDL_COMMON_APPDATA:
      folder = "C:\\ProgramData";
      break;
    case CSIDL_PROGRAM_FILES:
      folder = "C:\\Program Files";
      break;
    case CSIDL_PROGRAM_FILESX86:
      folder = "C:\\Program Files (x86)";
      break;
    case CSIDL_WINDOWS:
      folder = "C:\\Windows";
      break;
    case CSIDL_SYSTEM:
      folder = "C:\\Windows\\System32";
      break;
    default:
      return FALSE;
  }
  const std::string native = Platform::NativePath(folder);
  std::error_code error;
  if (!std::filesystem::is_directory(native, error)) {
    // Either the argument or the flag allows creation; without both, a missing folder is a
    // failure.
    if (!fCreate && !(csidl & CSIDL_FLAG_CREATE)) return FALSE;
    std::filesystem::create_directories(native, error);
    // create_directories resets the error left by the test above, so only its own failure counts
    // here.
    if (error) return FALSE;
  }
  if (!pszPath) return FALSE;
  // No buffer size is passed in, so the caller must provide room for the path and its ending zero.
  std::memcpy(pszPath, folder.c_str(), folder.size() + 1);
  return TRUE;
}
