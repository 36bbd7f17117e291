// The crash path: the filter writes the minidump, the crash callback
// relaunches the program with "/SHOWEXCEPTION" (at most once a day after a
// sent report), and the report process offers dialog 199 and mails the log
// and the dump.
#include "CrashReport.h"

#include <dbghelp.h>

#include <cstring>

#include "Log.h"
#include "MailMessage.h"
#include "OutboundSettings.h"
#include "RegistryHelpers.h"
#include "ScreensaverApp.h"
#include "StartProgram.h"
#include "Storage.h"
#include "WallpaperRenderer.h"

namespace {

// Carries a crash from the failing process to a mailed report. WriteMiniDump saves the dump under
// a fixed name in the temporary folder; ReportCrash then hands over to a second process, or shows
// the dialog itself if that cannot start. The two processes share only files on disk and one
// registry value, so paths, key and day format must match on both sides. The product name and the
// sent callback have to be published first, because the registry key is built from that name.
std::string g_strProductName;
void (*g_pfnReportSentCallback)() = nullptr;

const char kLastReportValue[] = "LastErrorReportTime";

std::string ProductKey() { return "Software\\Vantorel\\" + g_strProductName; }

HMODULE LoadDbgHelp() {
  // The program's own folder, then the system's own module; never a bare
  // name that a search could resolve elsewhere.
  const std::string folder = GetProgramFolder();
  HMODULE module = nullptr;
  // The file name is appended directly, so this relies on the program folder ending in a
  // backslash; the system folder below comes without one.
  if (!folder.empty()) module = LoadLibraryA((folder + "DBGHELP.DLL").c_str());
  if (!module) {
    char system[MAX_PATH] = {};
    if (GetSystemDirectoryA(system, MAX_PATH)) module = LoadLibraryA((std::string(system) + "\\DBGHELP.DLL").c_str());
  }
  return module;
}

}  // namespace

void PublishCrashReportProduct(const std::string& screensaverName, void (*reportSent)()) {
  g_strProductName = screensaverName;
  g_pfnReportSentCallback = reportSent;
}

const std::string& GetCrashReportProductName() { return g_strProductName; }

std::string CrashReportTempFolder() {
  char folder[260] = {};
  // On success the result is the length without the terminator; when the buffer is too small it is
  // the size needed. A result of 260 or more therefore means the buffer holds no usable path.
  const DWORD length = GetTempPathA(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder)) return ".\\";
  return folder;
}

std::string CrashReportToday() {
  char today[16] = {};
  GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof(today));
  return today;
}

// "C:\Temp\app.log" becomes "app.txt". The comparison is case-sensitive, so "APP.LOG" keeps its
// name, and a path without a backslash is taken whole.
std::string CrashReportAttachmentName(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && name.substr(dot) == ".log") name = name.substr(0, dot) + ".txt";
  return name;
}

// The callback runs whether or not the dump was written. The return value matters only when no
// callback is set: a written dump ends the exception here, otherwise the system's own handling
// goes on.
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* exceptionPointers) {
  bool written = false;
  HMODULE dbghelp = LoadDbgHelp();
  auto writeDump =
      dbghelp ? reinterpret_cast<MINIDUMPWRITEDUMP>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump"))) : nullptr;
  if (writeDump) {
    const std::string path = CrashReportTempFolder() + "minidump" + ".dmp";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // The filter runs on the thread that faulted, so the current thread id is the right one.
      // FALSE says the exception pointers belong to this process's own address space.
      MINIDUMP_EXCEPTION_INFORMATION information = {GetCurrentThreadId(), exceptionPointers, FALSE};
      written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &information, nullptr,
                          nullptr) != FALSE;
      // The handle shares only writing, so it must be closed before the callback starts a process
      // that reads the dump.
      CloseHandle(file);
    }
  }
  if (g_pfnCrashCallback) g_pfnCrashCallback();
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// Every path through here ends the process, either directly or through the dialog.
void CScreensaverApp::ReportCrash() {
  // A wallpaper that changed the desktop puts it back first.
  if (g_pD3DApp && g_pD3DApp->m_bWallpaperMode) RenderToDesktop::RestoreStoredDesktop();

  std::string last;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, ProductKey().c_str(), kLastReportValue, last, true);
  if (last == CrashReportToday()) ExitProcess(1);

  char path[MAX_PATH] = {};
  if (!GetModuleFileNameA(nullptr, path, MAX_PATH)) ExitProcess(1);
  std::string line = "\"" + std::string(path) + "\" /SHOWEXCEPTION";
  // The name is taken and the log closed before the relaunch, so this process no longer writes to
  // the file while the report is gathered.
  const std::string logPath = MainLog->GetFileName();
  MainLog->Close();

  if (StartProgram(line)) ExitProcess(1);
  ShowCrashReportDialog({logPath, CrashReportTempFolder() + "minidump.dmp"});
}

void CScreensaverApp::OnReportSent() {
  const std::string today = CrashReportToday();
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProductKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The byte count of a REG_SZ value includes the terminator: six digits are stored as seven
  // bytes.
  RegSetValueExA(key, kLastReportValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(today.c_str()),
                 static_cast<DWORD>(today.size() + 1));
  RegFlushKey(key);
  RegCloseKey(key);
}

void ShowCrashReportDialog(const std::vector<std::string>& attachments) {
  const INT_PTR answer =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, CrashReportDialogProc, 0);
  // DialogBoxParamA returns 0 or -1 when the dialog cannot be shown, so only an explicit 202 sends
  // anything.
  if (answer == 202) {
    const std::string senderName = ReadOutboundSetting(CRASH_REPORT_SENDER_NAME_VALUE);
    // The sender name doubles as the part before the "@", where a plain space is not allowed:
    // "Crash Robot" gives "Crash_Robot".
    std::string localPart = senderName;
    for (char& c : localPart) {
      if (c == ' ') c = '_';
    }
    CMailMessage message;
    message.AddRecipient(ReadOutboundSetting(CRASH_REPORT_RECIPIENT_VALUE));
    message.SetFrom(localPart + "@" + ReadOutboundSetting(CRASH_REPORT_SENDER_DOMAIN_VALUE), senderName);
    message.SetSubject("Crash report data");
    for (const std::string& path : attachments) message.AddAttachment(path, CrashReportAttachmentName(path));
    // Only a report the relay accepted counts as sent for the day.
    if (message.Send() && g_pfnReportSentCallback) g_pfnReportSentCallback();
  }
  ExitProcess(1);
}

INT_PTR CALLBACK CrashReportDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      RECT rect;
      GetWindowRect(dialog, &rect);
      // Centres on the primary monitor: a dialog 400 wide on a screen 1920 wide starts at 960 -
      // 200 = 760.
      const int x = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) * 0.5 - (rect.right - rect.left) / 2);
      const int y = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) * 0.5 - (rect.bottom - rect.top) / 2);
      SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        // Escape arrives as IDCANCEL and is folded into 200, the same answer as closing the
        // dialog.
        case IDCANCEL:
        case 200: EndDialog(dialog, 200); break;
        case 202: EndDialog(dialog, 202); break;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, 200);
      return FALSE;
    default:
      return FALSE;
  }
}
