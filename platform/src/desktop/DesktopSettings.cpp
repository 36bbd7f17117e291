// The desktop picture of the session and the user's "Control Panel\Desktop"
// values, the system colours, and the desktop's invalidation count.
#include "desktop/DesktopSettings.h"

#include <platform/desktop.h>
#include <platform/desktop_testing.h>

#include "user/MachineState.h"

#include <cstring>
#include <string>

namespace Platform {
namespace {

// Keeps the desktop picture, the system colours and the invalidation count as text in named
// machine records instead of in variables of the process. The getters look in the record first and
// fall back to the user's registry value or a built-in colour. The setters write the record before
// they post the broadcast message, so a window that reacts by asking again reads the new value.
const char kColors[] = "Desktop/colors";
const char kDesktopKey[] = "Control Panel\\Desktop";

std::string ReadUserWallpaper() {
  char value[MAX_PATH] = {};
  // One byte is held back so that the zeroed buffer still ends in a zero when the stored data has
  // none.
  DWORD size = sizeof(value) - 1;
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
  LONG result = RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return std::string();
  // The returned size counts a stored terminator: "a.bmp" comes back with size 6, and strnlen cuts
  // it to 5 characters.
  return std::string(value, strnlen(value, size));
}

void WriteUserWallpaper(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  // The length includes the terminating zero, which a REG_SZ value is expected to carry.
  RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>(path.size() + 1));
  RegCloseKey(key);
}

// A COLORREF is laid out as 0x00BBGGRR, so the background is red 3A, green 6E, blue A5.
COLORREF DefaultColor(int index) {
  switch (index) {
    case COLOR_BACKGROUND: return 0x00A56E3A;
    case COLOR_WINDOW: return 0x00FFFFFF;
    case COLOR_BTNFACE: return 0x00F0F0F0;
    default: return 0;
  }
}

}  // namespace

BOOL GetDeskWallpaper(char* buffer, UINT size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::map<std::string, std::string> record = ReadMachineRecord(kParameters);
  auto found = record.find("Wallpaper");
  // An entry that is present wins even when it is empty; only a missing one falls back to the
  // registry.
  const std::string path = found != record.end() ? found->second : ReadUserWallpaper();
  // A path longer than the buffer is cut and still reported as success. strncpy writes no
  // terminator in that case, so the next line has to.
  std::strncpy(buffer, path.c_str(), size - 1);
  buffer[size - 1] = '\0';
  return TRUE;
}

BOOL SetDeskWallpaper(const char* path, UINT flags) {
  const std::string value = path ? path : "";
  SetMachineValue(kParameters, "Wallpaper", value);
  if (flags & SPIF_UPDATEINIFILE) WriteUserWallpaper(value);
  if (flags & SPIF_SENDWININICHANGE) PostMessageA(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
  return TRUE;
}

void NoteDesktopInvalidated() {
  ChangeMachineRecord(kParameters, [](std::map<std::string, std::string>& record) {
    const std::string count = record["DesktopInvalidations"];
    // Reading and writing inside one callback keeps the increment on the same copy of the record.
    // A missing count reads as empty and becomes 1.
    record["DesktopInvalidations"] = std::to_string(count.empty() ? 1 : std::stoul(count) + 1);
  });
}

namespace DesktopTesting {

DWORD DesktopInvalidations() {
  const std::string count = MachineValue(kParameters, "DesktopInvalidations");
  return count.empty() ? 0 : static_cast<DWORD>(std::stoul(count));
}

}  // namespace DesktopTesting
}  // namespace Platform

extern "C" {

DWORD WINAPI GetSysColor(int nIndex) {
  const std::string value = Platform::MachineValue(Platform::kColors, std::to_string(nIndex));
  // Black that was set explicitly is stored as "0", so it is not mistaken for a colour that was
  // never set.
  return value.empty() ? Platform::DefaultColor(nIndex) : static_cast<DWORD>(std::stoul(value));
}

BOOL WINAPI SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues) {
  if (cElements <= 0 || !lpaElements || !lpaRgbValues) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Platform::ChangeMachineRecord(Platform::kColors, [&](std::map<std::string, std::string>& record) {
    // The mask drops the top byte, so 0x02FFFFFF is stored as 16777215. If an index is listed
    // twice, the later colour stays.
    for (int i = 0; i < cElements; ++i) record[std::to_string(lpaElements[i])] = std::to_string(lpaRgbValues[i] & 0xFFFFFF);
  });
  PostMessageA(HWND_BROADCAST, WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

}  // extern "C"
