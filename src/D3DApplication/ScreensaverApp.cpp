// Construction, command line, single instance, Create and Run of the
// screen-saver application.
#include "ScreensaverApp.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <winver.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "BufferManager.h"
#include "CrashReport.h"
#include "DeviceObject.h"
#include "DeviceStateManager.h"
#include "LanguageTable.h"
#include "Log.h"
#include "RegistryHelpers.h"
#include "StartProgram.h"
#include "Storage.h"

namespace {

const char kMakerKey[] = "Software\\Vantorel";
const char kPauseEventName[] = "Vantorel Animated Wallpaper pause event";

// The main storage is given only a bare pointer, so the object is held here for the life of the
// process and reused if Create runs again.
std::unique_ptr<Storage::CDiskStorage> g_pDataStorage;

// The sizes are compared first because std::equal reads b as far as a reaches. The unsigned
// parameters keep tolower from getting negative values.
bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

// False when the value cannot be read, so callers test the result before they use the text.
bool ReadMakerValue(const char* name, std::string& value) {
  return SUCCEEDED(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, name, value, true));
}

// The switches are found anywhere in the command line, not just as separate words. The mode is
// settled first because the frame limit, the FPS key and the start-up switch depend on it.
CScreensaverApp::CScreensaverApp(const std::string& commandLine) : CD3DApplication(commandLine) {
  const bool wallpaperSwitch = commandLine.size() >= 2 && commandLine.find("/w") != std::string::npos;
  if (wallpaperSwitch) m_bWallpaperMode = true;

  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_dwCreationWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
  m_dwCreationHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
  if (m_bWallpaperMode) m_fMaxFPS = 25.0f;

  std::string value;
  // The key works only in screen-saver mode and with a stored value of exactly 1; a missing value
  // disables it.
  m_bFPSKeyDisabled = m_bWallpaperMode || !(ReadMakerValue("EnableShowFPS", value) && value == "1");
  // A missing value keeps the default, and a present one other than 1 turns it off.
  if (ReadMakerValue("EnableVSync", value)) m_bVSync = value == "1";

  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, path, MAX_PATH)) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size) {
      std::vector<char> data(size);
      VS_FIXEDFILEINFO* info = nullptr;
      UINT infoSize = 0;
      if (GetFileVersionInfoA(path, 0, size, data.data()) &&
          VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &infoSize) && info) {
        // The high and low words are major and minor: 0x00020005 gives 2.5. info points into data,
        // so it is used while the buffer lives.
        m_strVersion = FormatString("%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS));
      }
    }
  }

  if (m_bWallpaperMode && commandLine.size() >= 2 && commandLine.find("/a") != std::string::npos) {
    // Both flags are set only for the length of the write and are clear again afterwards.
    m_bRunAtStartup = m_bRunAtStartupChanged = true;
    WriteRunAtStartup();
    m_bRunAtStartup = m_bRunAtStartupChanged = false;
  }
}

// The named objects vanish with their last handle, which is what lets a waiting instance find the
// mutex name free.
CScreensaverApp::~CScreensaverApp() {
  if (m_hInstanceHolder) CloseHandle(m_hInstanceHolder);
  if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
  if (m_hQuitEvent) CloseHandle(m_hQuitEvent);
  if (m_hPauseEvent) CloseHandle(m_hPauseEvent);
}

// The names differ by mode, so a wallpaper and a screen saver can run side by side, while a second
// instance of the same mode replaces the first.
const char* CScreensaverApp::GetMutexName() const {
  return m_bWallpaperMode ? "Vantorel Animated Wallpaper mutex" : "Vantorel Screensaver mutex";
}

const char* CScreensaverApp::GetQuitEventName() const {
  return m_bWallpaperMode ? "Vantorel Animated Wallpaper event" : "Vantorel Screensaver event";
}

// The holder of the mode's mutex publishes its process id beside it, so that a
// starting instance ends only that process when it ignores its quit event.
void CScreensaverApp::PublishHolder() {
  std::string name = std::string(GetMutexName()) + " holder";
  // The mapping has no file behind it and lasts only as long as a handle is open. This one is kept
  // until the destructor, though the view is released at once.
  m_hInstanceHolder = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), name.c_str());
  if (!m_hInstanceHolder) return;
  void* view = MapViewOfFile(m_hInstanceHolder, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
  if (!view) return;
  DWORD id = GetCurrentProcessId();
  memcpy(view, &id, sizeof(id));
  UnmapViewOfFile(view);
}

void CScreensaverApp::EndPublishedHolder() {
  std::string name = std::string(GetMutexName()) + " holder";
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  if (!mapping) return;
  DWORD id = 0;
  if (void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    memcpy(&id, view, sizeof(id));
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  // An id of 0 means that nothing could be read, and the own id would end this very process.
  if (id == 0 || id == GetCurrentProcessId()) return;
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
    TerminateProcess(process, 9);
    // Termination is not finished when the call returns, so up to five seconds are allowed for the
    // process to go and release its mutex.
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

// Gets the mode's mutex in three stages: at once if the name is free, after asking the running
// instance to quit, or after ending its process. What counts is whether the name existed, not who
// owns the mutex. False means that it still exists after all attempts.
bool CScreensaverApp::ObtainSingleInstance() {
  const char* mutexName = GetMutexName();
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  // The last error must be read directly after the creation, since an existing mutex also yields a
  // valid handle.
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;

  if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, GetQuitEventName())) {
    SetEvent(quit);
    CloseHandle(quit);
  }
  WaitForSingleObject(m_hInstanceMutex, 1000);
  // The own handle would keep the name alive and make the next creation report it as existing, so
  // it is closed before each new try.
  CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;

  CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = nullptr;
  EndPublishedHolder();
  bool exists = true;
  // Ten tries with half a second after each failure give the ended process about five seconds to
  // disappear.
  for (int attempt = 0; attempt < 10; ++attempt) {
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    exists = GetLastError() == ERROR_ALREADY_EXISTS;
    if (m_hInstanceMutex && !exists) break;
    if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
    Sleep(500);
  }
  return !exists;
}

// The folder comes from the registry or, failing that, is the 32-bit system folder. A root of
// D:\Logs gets its missing backslash before the file name is added.
std::string CScreensaverApp::GetLogFilePath() {
  std::string root, folder;
  if (ReadMakerValue("LogsRootDir", root) && !root.empty()) {
    folder = root;
    if (folder.back() != '\\') folder += '\\';
  } else {
    char system[MAX_PATH] = {};
    GetSystemWow64DirectoryA(system, MAX_PATH);
    folder = std::string(system) + "\\";
  }
  return folder + m_strProductName + ".log";
}

void CScreensaverApp::OpenLogFile() {
  std::string disable;
  // Only an exact 1 turns logging off; a missing value leaves it on.
  if (ReadMakerValue("DisableLogging", disable) && disable == "1") return;
  ::OpenLogFile(GetLogFilePath().c_str());
}

// The order matters: the two report switches are handled before the single-instance check, so such
// a run does not make a running instance quit. The settings are read before the device options are
// taken from them, and the base class's Create comes last, when those fields are filled in.
HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  PublishCrashReportProduct(m_strScreensaverName, &CScreensaverApp::OnReportSent);
  std::string commandLine = GetCommandLineA();
  if (commandLine.size() >= 10 && commandLine.find("/SHOWNORES") != std::string::npos) {
    MessageBoxA(nullptr, Translate("Can't find the resource file! Please reinstall screensaver.").c_str(),
                Translate("Error!").c_str(), MB_ICONERROR);
    ExitProcess(0);
  } else if (commandLine.size() >= 14 && commandLine.find("/SHOWEXCEPTION") != std::string::npos) {
    // The log is looked for where the crashed run wrote it.
    const std::vector<std::string> attachments = {GetLogFilePath(), CrashReportTempFolder() + "minidump.dmp"};
    ReadSettings();
    ShowCrashReportDialog(attachments);
  }

  if (!ObtainSingleInstance()) return E_FAIL;
  PublishHolder();
  // Created only after the old instance is gone. Earlier it would be the same named object that
  // ObtainSingleInstance signals, and this instance could read the request to quit as its own.
  m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, GetQuitEventName());

  // The wallpaper creates the pause event and a starting screen saver signals it. If it cannot be
  // opened, there is no wallpaper to pause.
  if (m_bWallpaperMode) {
    m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, kPauseEventName);
  } else if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, kPauseEventName)) {
    SetEvent(pause);
    CloseHandle(pause);
  }
  // In testing mode the generator stays unseeded, so each run starts from the same random
  // sequence.
  if (!m_bTestingMode) srand(static_cast<unsigned>(time(nullptr)));

  OpenLogFile();
  const std::string& displayName = m_bWallpaperMode ? m_strWallpaperName : m_strScreensaverName;
  LogPrintf(MainLog, "%s %s (%s %s)\n", displayName.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  LogPrintf(MainLog, "Architecture: x64\n");
  LogPrintf(MainLog, "Build Hash: %s\n", GetBuildHash().c_str());

  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(WriteMiniDump);
  g_pfnCrashCallback = &CScreensaverApp::ReportCrash;
  m_Tuning.LoadControlFile();

  std::string appPath;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "AppPath", appPath, true);
  LogPrintf(MainLog, "Installation directory: %s\n", appPath.c_str());
  m_Tuning.SetChangeHandler(this);

  std::string dataFolder = GetDataDirectory();
  if (!dataFolder.empty()) {
    if (!g_pDataStorage) g_pDataStorage.reset(new Storage::CDiskStorage());
    g_pDataStorage->SetRoot(dataFolder.c_str());
    Storage::GetMainStorage()->AddStorage(g_pDataStorage.get(), true);
  }
  LogPrintf(MainLog, "Adding disk storage: %s\n", dataFolder.c_str());

  ReadSettings();

  // The check for an existing integer comes first, so a missing setting keeps the field's default
  // and is not created by the lookup.
  if (m_Settings.Exists("CurMonitor", NodeValue::kInt)) m_dwAdapter = static_cast<DWORD>(m_Settings.GetOrCreate("CurMonitor").GetInt());
  if (m_Settings.Exists("EnableMultiMonitorMode", NodeValue::kInt)) {
    m_bMultiHead = m_Settings.GetOrCreate("EnableMultiMonitorMode").GetInt() != 0;
  }
  if (m_Settings.Exists("ShowBlackScreens", NodeValue::kInt)) {
    m_bBlackScreens = m_Settings.GetOrCreate("ShowBlackScreens").GetInt() != 0;
  }
  // An explicit level selects mode 2 and takes precedence over the simple switch, which selects
  // mode 1. The spelling of the key is part of the stored settings and must stay.
  if (m_Settings.Exists("AntialisingLevel", NodeValue::kInt)) {
    m_nAntialiasingMode = 2;
    m_nAntialiasingLevel = m_Settings.GetOrCreate("AntialisingLevel").GetInt();
  } else {
    if (m_Settings.GetOrCreate("EnableAntialiasing").GetInt() != 0) m_nAntialiasingMode = 1;
    m_nAntialiasingLevel = m_Settings.GetOrCreate("AntialiasingQualityLevel").GetInt();
  }
  m_uReloadMessage = RegisterWindowMessageA("VantorelReloadRegInfoMessage");
  if (m_Settings.GetOrCreate("DisableMonitorSleep").GetInt() != 0) m_bDisableMonitorSleep = true;

  if (m_bWallpaperMode) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      DWORD parent = 0, explorer = 0;
      PROCESSENTRY32 entry;
      // Process32First fails unless the size is filled in.
      entry.dwSize = sizeof(entry);
      for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
        if (!explorer && SameTextNoCase(entry.szExeFile, "explorer.exe")) explorer = entry.th32ProcessID;
      }
      CloseHandle(snapshot);
      // A wallpaper whose parent is Explorer waits five seconds before it goes on. The first
      // explorer.exe in the snapshot is the one compared.
      if (explorer && parent == explorer) {
        LogPrintf(MainLog, "Autorun\n");
        Sleep(5000);
      }
    }
  }
  return CD3DApplication::Create(hInstance);
}

// Prefers the name with underscores for spaces, so "My Saver.scr" becomes "My_Saver.scr", but only
// if C: is NTFS and that file exists. Otherwise the plain name is returned without a check, so the
// caller has to cope with a missing file.
std::string FindHostProgram(const std::string& fileName) {
  char fileSystem[2048] = {};
  std::string upper;
  if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof(fileSystem))) {
    upper = fileSystem;
  }
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  char folder[2048] = {};
  GetSystemWow64DirectoryA(folder, sizeof(folder));
  std::string underscored = fileName;
  std::replace(underscored.begin(), underscored.end(), ' ', '_');
  const std::string path = std::string(folder) + "\\" + underscored;
  if (upper == "NTFS" && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  return std::string(folder) + "\\" + fileName;
}

// Undoes the wallpaper's work once the base loop has ended, then opens the settings window if that
// was asked for. The result is the base loop's in either case.
int CScreensaverApp::Run() {
  int result = CD3DApplication::Run();
  if (m_bWallpaperMode && m_bWallpaperSurface) EndWallpaperServices();
  if (m_bWallpaperMode && m_bWallpaperSurface) UndoWallpaperOverlay();
  if (!m_bOpenSettingsOnExit) return result;

  const std::string host = FindHostProgram(m_strScreensaverName + ".scr");
  LogPrintf(MainLog, "Opening settings window: %s ... ", host.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process = {};
  std::string quoted = "\"" + host + "\"";
  // CreateProcessA takes a writable, zero-terminated command line, hence the copy. The quotes keep
  // a path with spaces together as one argument.
  std::vector<char> commandLine(quoted.begin(), quoted.end());
  commandLine.push_back(0);
  if (CreateProcessA(host.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    LogPrintf(MainLog, "succeeded\n");
    // Waits for the main thread of the settings program, at most one minute.
    WaitForSingleObject(process.hThread, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    LogPrintf(MainLog, "failed (%u)\n", GetLastError());
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    // If the program cannot be started, a page of the same name in the Windows folder is opened
    // instead.
    std::string document = std::string(windows) + "\\" + m_strScreensaverName + ".html";
    ShellExecuteA(GetDesktopWindow(), "open", document.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return result;
}

void CScreensaverApp::OnIdle() {
  // Polls without blocking. The event resets itself when seen, so one signal posts one close; the
  // instance that sent it waits about a second before it turns to harder means.
  if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0) {
    m_bActive = false;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  if (!m_bWallpaperMode) return;
  CheckWallpaperPause();
}

// Collects the possible folders in order of preference and returns the first path that exists, or
// an empty string. The uninstall entries are consulted only when AppPath is empty, not when the
// file is missing there.
std::string CScreensaverApp::FindInstalledFile(const std::string& name) {
  std::vector<std::string> candidates;
  std::string appPath;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "AppPath", appPath, true);
  if (!appPath.empty()) {
    candidates.push_back(appPath + "\\" + name);
  } else {
    const char* const kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const char* suffix : {"_is1", " and Animated Wallpaper_is1"}) {
      std::string location;
      ReadRegistryValue(HKEY_LOCAL_MACHINE, (kUninstall + m_strScreensaverName + suffix).c_str(), "InstallLocation",
                        location, false);
      if (!location.empty()) candidates.push_back(location + "\\" + name);
    }
  }
  char programFiles[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE)) {
    candidates.push_back(std::string(programFiles) + "\\" + m_strProductId + "\\" + name);
  }
  // The program's own folder stands for the working folder.
  std::string own = GetProgramFolder();
  // The program folder ends with a separator, which is cut off before a new one is added.
  if (!own.empty()) candidates.push_back(own.substr(0, own.size() - 1) + "\\" + name);

  for (const std::string& candidate : candidates) {
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return std::string();
}

// Returns only if the new process could not be started. The new run shows its message and exits
// early in Create, before it looks for the data, so the restart cannot repeat itself.
void CScreensaverApp::RelaunchWithNoResource() {
  char path[MAX_PATH] = {};
  if (!GetModuleFileNameA(nullptr, path, MAX_PATH)) return;
  std::string line = "\"" + std::string(path) + "\" /SHOWNORES";
  MainLog->Close();
  if (StartProgram(line)) ExitProcess(1);
}

// The data folder is wherever the product's .sss file is found, with its trailing backslash:
// C:\App\x.sss gives C:\App\. Without the file this call normally ends the process, and the empty
// string is returned only when the relaunch fails.
std::string CScreensaverApp::GetDataDirectory() {
  std::string path = FindInstalledFile(m_strProductId + ".sss");
  if (!path.empty()) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  LogPrintf(MainLog, "ERROR: Can't find external SSS file\n");
  RelaunchWithNoResource();
  return std::string();
}

// The stored text must match exactly, prefix included; anything else, a missing value too, means
// English.
std::string CScreensaverApp::GetLanguage() {
  std::string value;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "Language", value, true);
  if (value == "3: de") return "de";
  if (value == "3: fr") return "fr";
  if (value == "3: ru") return "ru";
  return "en";
}

// The language is chosen at the first call and then kept. It comes straight from the registry, so
// messages can be translated before ReadSettings has run.
std::string CScreensaverApp::Translate(const std::string& text) {
  if (!m_bTranslateReady) {
    m_bTranslateReady = true;
    g_LanguageTable->SelectLanguage(GetLanguage().c_str());
    g_LanguageTable->SelectTextBlock("Screensaver");
  }
  return g_LanguageTable->Translate(text);
}
