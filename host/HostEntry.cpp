// The host's entry: one mode of the command line, then the end, always with
// exit code 0.
#include "HostEntry.h"

#include <commctrl.h>
#include <objbase.h>

#include "AnalyticsClient.h"
#include "LanguageTable.h"
#include "PreviewWnd.h"
#include "RendererLaunch.h"
#include "SettingsDlg.h"
#include "StartupGlobals.h"

#include <memory>

namespace {

typedef DWORD(WINAPI* PwdChangePasswordProc)(LPCSTR, HWND, DWORD, DWORD);

// Registers the bar classes (toolbar, status bar, trackbar, tooltip). This must come before the
// dialog is created, because a template with a control of an unregistered class fails to open.
void InitCommonControls() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);
}

}  // namespace

void RunHostStartup() {
  Startup::AddFoundationRows();
  AddLanguageTableRow(11);
  Startup::Run();
}

// CoInitializeSecurity holds for the whole process and can be set only once, before COM sets its
// own defaults, so it follows CoInitializeEx directly.
void InitCom() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
}

void ChangeScreenSaverPassword() {
  HMODULE mpr = LoadLibraryA("MPR.DLL");
  if (!mpr) return;
  auto change = reinterpret_cast<PwdChangePasswordProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(mpr, "PwdChangePasswordA")));
  // The function lives in the library, so the call has to finish before FreeLibrary.
  if (change) change("SCRSAVE", nullptr, 0, 0);
  FreeLibrary(mpr);
}

int HostWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
  HostMode mode = Settings;
  int parent = 0;
  ParseCommandLine(GetCommandLineA(), mode, parent);

  switch (mode) {
    case Settings: {
      InitCom();
      InitCommonControls();
      _Module.Init(hInstance);
      {
        // The inner block destroys the dialog before Term and CoUninitialize, so whatever its
        // destructor lets go of is released while the module and COM are still up.
        auto dialog = std::make_unique<CSettingsDlg>();
        dialog->DoModal(reinterpret_cast<HWND>(static_cast<INT_PTR>(parent)));
      }
      _Module.Term();
      CoUninitialize();
      break;
    }
    case Preview:
      InitCom();
      InitCommonControls();
      _Module.Init(hInstance);
      if (!RunPreview(reinterpret_cast<HWND>(static_cast<INT_PTR>(parent)))) return 0;
      _Module.Term();
      CoUninitialize();
      break;
    case Run:
      RunRenderer();
      break;
    // Leaves before the shared ending below, so an Exit run does not reach HostAnalyticsClient.
    case Exit:
      return 0;
    case ChangePassword:
      ChangeScreenSaverPassword();
      break;
  }
  // The client's closing hit leaves while the process still runs.
  HostAnalyticsClient().reset();
  return 0;
}
