// Shared set-up of the host's tests: a settings dialog on the heap (its
// tables are large), stored settings in their registry form, and machines
// made of display descriptions.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/dialog_testing.h>
#include <platform/display.h>
#include <platform/user_testing.h>

#include <memory>
#include <string>

#include "LanguageTable.h"
#include "RegistryHelpers.h"
#include "SettingsDlg.h"

namespace HostTest {

inline void StoreSetting(const char* name, const std::string& text) {
  WriteRegistryValue(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, name, text, true);
}

inline std::string StoredSetting(const char* name) {
  std::string text = "<missing>";
  ReadRegistryValue(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, name, text, true);
  return text;
}

inline int Setting(CSettingsDlg& dialog, const char* name) { return dialog.m_Settings.GetOrCreate(name).GetInt(); }

inline void SetAdministrator(bool administrator) {
  Platform::SystemDescription user;
  user.administrator = administrator;
  Platform::SetSystemDescription(user);
}

// The default adapter with another device name, monitor and place.
inline Platform::DisplayAdapter Adapter(int index) {
  Platform::DisplayAdapter adapter = Platform::DefaultDisplayDescription().adapters[0];
  adapter.deviceName = "\\\\.\\DISPLAY" + std::to_string(index + 1);
  adapter.monitorName = adapter.deviceName + "\\Monitor0";
  adapter.monitorHardwareId = "CLV0A0" + std::to_string(index + 1);
  adapter.pnpDeviceId = "PCI\\VEN_10DE&DEV_0A" + std::to_string(20 + index) + "&SUBSYS_00011043&REV_A2";
  adapter.primary = index == 0;
  adapter.desktopLeft = 1024 * index;
  return adapter;
}

inline void SetAdapters(int count) {
  Platform::DisplayDescription display;
  for (int i = 0; i < count; ++i) display.adapters.push_back(Adapter(i));
  Platform::SetDisplayDescription(display);
}

inline void RefuseDirect3D() {
  Platform::DisplayDescription display = Platform::GetDisplayDescription();
  display.direct3D9 = false;
  Platform::SetDisplayDescription(display);
}

// COM on the test's thread for the WMI look-ups.
class HostTestBase : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }

  std::unique_ptr<CSettingsDlg> dialog_ = std::make_unique<CSettingsDlg>();
};

// The dialogs' tests: the host's language table in English, an empty UI
// journal and no queued actions.
class DialogTestBase : public HostTestBase {
 protected:
  void SetUp() override {
    HostTestBase::SetUp();
    InitLanguageTable(11);
    g_LanguageTable->SelectLanguage("en");
    Platform::ClearUiJournal();
    Platform::DialogTesting::ClearQueuedActions();
  }
};

}  // namespace HostTest
