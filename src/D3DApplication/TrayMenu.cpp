// Wallpaper mode's tray icon, its menu and commands, the run-at-log-on
// entry and the host's settings dialog.
#include "ScreensaverApp.h"

#include <dwmapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "Log.h"
#include "RegistryHelpers.h"
#include "StartProgram.h"
#include "StartupGlobals.h"
#include "WallpaperRenderer.h"

namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const UINT kTrayIconId = 15;

// Menu ids that return as the low word of WM_COMMAND and are dispatched by OnTrayCommand. None may
// be 0, which TrackPopupMenu returns when nothing was chosen.
enum TrayCommand : WORD {
  kExit = 1001,
  kStart = 1002,
  kStop = 1003,
  kSettings = 1004,
  kRunAtStartup = 1006,
  kRestart = 1007,
  kEnableSounds = 1008,
  kEnableMusic = 1009,
};

// Copies text into a fixed field, cut to the field's size with its zero.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const size_t count = std::min(text.size(), N - 1);
  memcpy(field, text.data(), count);
  field[count] = 0;
}

const char kRunValueName[] = "VantorelAnimatedWallpaper";

// The Run value's name: a process-wide string of the start-up table.
Startup::Global<std::string> g_strRunValueName;

const char* RunValueName() {
  g_strRunValueName.Construct(kRunValueName);
  return g_strRunValueName->c_str();
}

// Makes a 32-bit process under WOW64 open the registry's 64-bit view. Reading and writing the Run
// entry must both use it, so that they address the same view.
REGSAM Wow64Access() { return IsWow64() ? KEY_WOW64_64KEY : 0; }

// The lambda takes an unsigned char because tolower is undefined for negative values, which plain
// char can yield for non-ASCII path characters.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct TrayMenuItem {
  UINT flags;
  WORD id;
  std::string text;
};

// The menu as it was when the user clicked: items, states and translated
// texts are taken on the main thread.
struct TrayMenu {
  // The window that receives the chosen command as WM_COMMAND.
  HWND trayWindow;
  std::vector<TrayMenuItem> items;
};

// Shows the menu on its own thread, so its modal loop doesn't hold up the main thread. The thread
// owns the TrayMenu and deletes it on each way out; the choice goes back as a posted message.
DWORD WINAPI TrayMenuThread(LPVOID parameter) {
  TrayMenu* menu = static_cast<TrayMenu*>(parameter);
  // TrackPopupMenu needs an owner window belonging to the calling thread, so a small one is
  // created here and never shown.
  HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HMENU popup = CreatePopupMenu();
  if (!popup) {
    DestroyWindow(owner);
    delete menu;
    return 0;
  }
  for (const TrayMenuItem& item : menu->items) {
    AppendMenuA(popup, item.flags, item.id, item.flags & MF_SEPARATOR ? nullptr : item.text.c_str());
  }
  POINT cursor = {};
  // The owner must be in the foreground, or the menu would not close when the user clicks
  // elsewhere. If that fails, no menu is shown.
  if (GetCursorPos(&cursor) && SetForegroundWindow(owner)) {
    const int chosen = TrackPopupMenu(popup, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, cursor.x, cursor.y, 0,
                                      owner, nullptr);
    // The customary empty message after TrackPopupMenu on a tray icon; it forces a task switch so
    // the next menu doesn't vanish at once.
    PostMessageA(owner, WM_NULL, 0, 0);
    // A dismissed menu posts id 0, which OnTrayCommand ignores in its default case.
    PostMessageA(menu->trayWindow, WM_COMMAND, static_cast<WORD>(chosen), 0);
  }
  DestroyMenu(popup);
  DestroyWindow(owner);
  delete menu;
  return 0;
}

}  // namespace

void AddWallpaperRunValueRow() {
  Startup::AddRow(
      Startup::WallpaperRunValueName, [] { g_strRunValueName.Construct(kRunValueName); },
      [] { g_strRunValueName.Destroy(); });
}

// Builds the quoted program path followed by /w, for example "C:\App\wall.exe" /w with the quotes
// included. RestartSelf runs this text and ReadRunAtStartup compares against it, so changing the
// form makes existing Run entries read as off.
std::string FormatRunAtStartupCommand() {
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, 1023);
  return FormatString("\"%s\" /w", path);
}

// The watch comes last, so the desktop picture it stores for comparison is read after
// SetWallpaperStyle has been called.
void CScreensaverApp::StartWallpaperServices() {
  if (m_pRenderToDesktop && m_pRenderToDesktop->m_bInitialized) m_pRenderToDesktop->SetWallpaperStyle();
  AddTrayIcon();
  WatchDesktopWallpaper();
}

void CScreensaverApp::EndWallpaperServices() {
  WriteRunAtStartup();
  Shell_NotifyIconA(NIM_DELETE, &m_TrayIconData);
}

void CScreensaverApp::AddTrayIcon() {
  ReadRunAtStartup();
  memset(&m_TrayIconData, 0, sizeof(m_TrayIconData));
  m_TrayIconData.cbSize = sizeof(m_TrayIconData);
  m_TrayIconData.hWnd = m_hWnd;
  m_TrayIconData.uID = kTrayIconId;
  m_TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_TrayIconData.uCallbackMessage = kTrayCallbackMessage;
  m_TrayIconData.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  CopyField(m_TrayIconData.szTip, m_strWallpaperName);
  m_TrayIconData.uVersion = 3;
  Shell_NotifyIconA(NIM_ADD, &m_TrayIconData);
  // The shell broadcasts this registered message when the taskbar is created anew;
  // WallpaperMsgProc then puts the icon back.
  m_uTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
}

void CScreensaverApp::ShowTrayBalloon(const std::string& text) {
  // The copy keeps the window and id that identify the icon. With NIF_INFO as the only flag, the
  // shell changes the balloon and leaves icon, tip and callback message alone.
  NOTIFYICONDATAA balloon = m_TrayIconData;
  balloon.uFlags = NIF_INFO;
  CopyField(balloon.szInfoTitle, m_strWallpaperName);
  CopyField(balloon.szInfo, Translate(text));
  balloon.uTimeout = 3000;
  balloon.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconA(NIM_MODIFY, &balloon);
}

// Takes a snapshot of the menu on the calling thread and passes it to TrayMenuThread. Start and
// Stop are greyed in opposition, according to m_bActive.
void CScreensaverApp::ShowTrayMenu() {
  TrayMenu* menu = new TrayMenu{m_hTrayWindow, {}};
  auto add = [&](UINT flags, WORD id, const char* text) {
    menu->items.push_back(TrayMenuItem{flags, id, text ? Translate(text) : std::string()});
  };
  add(MF_STRING | (m_bActive ? MF_GRAYED | MF_DISABLED : 0), kStart, "Start");
  add(MF_STRING | (m_bActive ? 0 : MF_GRAYED | MF_DISABLED), kStop, "Stop");
  add(MF_SEPARATOR, 0, nullptr);
  add(MF_STRING, kRestart, "Restart");
  add(MF_SEPARATOR, 0, nullptr);
  if (m_bShowSoundsItem) add(MF_STRING | (IsSoundsInWallpaper() ? MF_CHECKED : 0), kEnableSounds, "Enable sounds");
  if (m_bShowMusicItem) add(MF_STRING | (IsMusicInWallpaper() ? MF_CHECKED : 0), kEnableMusic, "Enable music");
  add(MF_SEPARATOR, 0, nullptr);
  add(MF_STRING, kSettings, "Settings...");
  add(MF_SEPARATOR, 0, nullptr);
  add(MF_STRING | (m_bRunAtStartup ? MF_CHECKED : 0), kRunAtStartup, "Run at Windows startup");
  add(MF_SEPARATOR, 0, nullptr);
  add(MF_STRING, kExit, "Exit");
  HANDLE thread = CreateThread(nullptr, 0, TrayMenuThread, menu, 0, nullptr);
  // Closing the handle doesn't end the thread. Once it runs, the menu belongs to it; only if
  // creation failed must it be deleted here.
  if (thread) {
    CloseHandle(thread);
  } else {
    delete menu;
  }
}

void CScreensaverApp::OnTrayCommand(WORD command) {
  switch (command) {
    case kExit:
      m_bActive = false;
      PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
      break;
    case kStart:
      StartWallpaper();
      break;
    case kStop:
      StopWallpaper();
      break;
    case kSettings:
      LaunchHost();
      break;
    case kRunAtStartup:
      // Must be set before the write, because WriteRunAtStartup returns at once while nothing has
      // changed.
      m_bRunAtStartupChanged = true;
      m_bRunAtStartup = !m_bRunAtStartup;
      WriteRunAtStartup();
      break;
    case kRestart:
      RestartSelf();
      break;
    case kEnableSounds:
      ToggleSoundsInWallpaper();
      break;
    case kEnableMusic:
      ToggleMusicInWallpaper();
      break;
    default:
      break;
  }
}

// Sets m_bRunAtStartup from the Run entry. If the key or a REG_SZ value can't be read, the member
// keeps its previous value.
void CScreensaverApp::ReadRunAtStartup() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ | Wow64Access(), &key) != ERROR_SUCCESS) return;
  DWORD type = 0, size = 0;
  std::string stored;
  bool read = RegQueryValueExA(key, RunValueName(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
  if (read) {
    // Registry strings need not be stored with a terminator, so the buffer has one extra zero
    // byte.
    std::vector<char> data(size + 1, 0);
    read = RegQueryValueExA(key, RunValueName(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
           ERROR_SUCCESS;
    stored = data.data();
  }
  RegCloseKey(key);
  if (!read) return;
  // Paths are compared without regard to case. An entry that starts the program from another
  // folder counts as off.
  m_bRunAtStartup = !stored.empty() && Lower(stored) == Lower(FormatRunAtStartupCommand());
}

void CScreensaverApp::WriteRunAtStartup() {
  if (!m_bRunAtStartupChanged) return;
  // Switching off stores an empty string and leaves the value in place; ReadRunAtStartup takes an
  // empty string as off.
  const std::string data = m_bRunAtStartup ? FormatRunAtStartupCommand() : std::string();
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | Wow64Access(),
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (RegSetValueExA(key, RunValueName(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>(data.size())) == ERROR_SUCCESS) {
    RegFlushKey(key);
  }
  RegCloseKey(key);
}

void CScreensaverApp::LaunchHost() {
  const std::string path = FindHostProgram("Calvorda 3D Screensaver.scr");
  // The quotes keep the spaces in the file name from splitting the path.
  const std::string command = "\"" + path + "\" /c";
  LogPrintf(MainLog, "Opening settings window: %s ... ", command.c_str());
  if (StartProgram(command)) {
    LogPrintf(MainLog, "succeeded\n");
  } else {
    LogPrintf(MainLog, "failed (%u)\n", GetLastError());
  }
}
