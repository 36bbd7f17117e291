// The display tables over configured machines: modes, formats and depth
// formats, current modes, monitor names from WMI, the limits, and the
// video-memory probe.
#include <gtest/gtest.h>
#include <platform/display.h>

#include <functional>
#include <set>
#include <vector>

#include "HostTestSupport.h"

namespace {

using HostTest::Adapter;
using HostTest::Setting;
using HostTest::StoreSetting;
using Platform::DisplayMode;

// Describes machines to the platform layer, lets the settings dialog enumerate them and compares
// its adapter, mode and monitor tables with the expected rows. The machine and the saved settings
// are put in place before the dialog is asked, because it reads them during the call. Where a
// machine can't express a case, such as a refused depth format, DepthRefusingDirect3D is handed to
// the dialog in place of the real interface. Modes turns a device's mode table into short strings,
// so that one comparison covers both the content and the order.
class DisplayEnumeration : public HostTest::HostTestBase {
 protected:
  // Looks only at the first device slot of the entry and doesn't check the index, so call it after
  // an enumeration and with an adapter below the table's size.
  const DisplayDeviceEntry& Device(DWORD adapter) const { return dialog_->m_Adapters[adapter].devices[0]; }

  // "WxH/format" of each mode of the adapter entry's device.
  std::vector<std::string> Modes(DWORD adapter) const {
    std::vector<std::string> modes;
    const DisplayDeviceEntry& device = Device(adapter);
    for (DWORD m = 0; m < device.dwNumModes; ++m) {
      // The format appears as its D3DFORMAT number: 22 is X8R8G8B8 and 23 is R5G6B5. Refresh rate,
      // behaviour and depth format are left out and have to be checked separately.
      modes.push_back(std::to_string(device.modes[m].Width) + "x" + std::to_string(device.modes[m].Height) + "/" +
                      std::to_string(device.modes[m].Format));
    }
    return modes;
  }
};

// Direct3D of the machine with depth formats refused per adapter format.
class DepthRefusingDirect3D : public IDirect3D9 {
 public:
  // Holds its own reference to a real Direct3D object, released in the destructor. That pointer is
  // used unchecked, so create this object only while Direct3DCreate9 succeeds, and after the
  // machine has been described.
  DepthRefusingDirect3D(std::function<bool(D3DFORMAT adapterFormat, D3DFORMAT depth)> refuses)
      : inner_(Direct3DCreate9(D3D_SDK_VERSION)), refuses_(std::move(refuses)) {}
  ~DepthRefusingDirect3D() { inner_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  // AddRef and Release don't count: the tests keep the object on the stack, and a Release by the
  // dialog must not destroy it.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return inner_->GetAdapterCount(); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* i) override {
    return inner_->GetAdapterIdentifier(a, f, i);
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override { return inner_->GetAdapterModeCount(a, f); }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* p) override {
    return inner_->EnumAdapterModes(a, f, m, p);
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* p) override {
    return inner_->GetAdapterDisplayMode(a, p);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT b, BOOL w) override {
    return inner_->CheckDeviceType(a, t, f, b, w);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT f, DWORD u, D3DRESOURCETYPE r,
                                              D3DFORMAT c) override {
    // Only depth-stencil queries are filtered. The predicate gets the adapter format and the depth
    // format asked about, so a test can refuse by either one; other queries go to the real object.
    if ((u & D3DUSAGE_DEPTHSTENCIL) && refuses_(f, c)) return D3DERR_NOTAVAILABLE;
    return inner_->CheckDeviceFormat(a, t, f, u, r, c);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w,
                                                       D3DMULTISAMPLE_TYPE m, DWORD* q) override {
    return inner_->CheckDeviceMultiSampleType(a, t, f, w, m, q);
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT r,
                                                   D3DFORMAT d) override {
    return inner_->CheckDepthStencilMatch(a, t, f, r, d);
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override {
    return inner_->CheckDeviceFormatConversion(a, t, s, d);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* c) override {
    return inner_->GetDeviceCaps(a, t, c);
  }
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override { return inner_->GetAdapterMonitor(a); }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                         IDirect3DDevice9**) override {
    // Enumeration has to manage without a device, since none can be created through this object.
    return D3DERR_NOTAVAILABLE;
  }

 private:
  IDirect3D9* inner_;
  std::function<bool(D3DFORMAT, D3DFORMAT)> refuses_;
};

// Thirteen modes become seven. The three refresh rates of 800x600/22 fold into one; 320x240,
// 640x400 and 600x480 fall below 640 in width or 480 in height; the format 24 mode is dropped. The
// rest sort by falling width, then falling height, then 32-bit before 16-bit.
TEST_F(DisplayEnumeration, ModesAreFoldedFilteredAndSorted) {
  Platform::DisplayAdapter adapter = Adapter(0);
  adapter.modes = {{800, 600, 60, 22},  {800, 600, 75, 22},  {800, 600, 85, 22},   {640, 480, 60, 23},
                   {320, 240, 60, 22},  {640, 400, 60, 22},  {600, 480, 60, 22},   {1024, 768, 60, 23},
                   {1024, 768, 60, 22}, {1024, 600, 60, 22}, {640, 480, 60, 22},   {800, 600, 60, 23},
                   {1280, 1024, 75, 24}};
  Platform::SetDisplayDescription({{adapter}});
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  ASSERT_EQ(dialog_->m_dwNumAdapters, 1u);
  EXPECT_EQ(Modes(0), (std::vector<std::string>{"1024x768/22", "1024x768/23", "1024x600/22", "800x600/22",
                                                 "800x600/23", "640x480/22", "640x480/23"}));
  const DisplayDeviceEntry& device = Device(0);
  EXPECT_EQ(device.DeviceType, D3DDEVTYPE_HAL);
  EXPECT_STREQ(device.strDesc, "HAL");
  EXPECT_TRUE(device.bCanDoWindowed);
  EXPECT_TRUE(device.bWindowed);
  EXPECT_EQ(device.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(device.modes[0].dwBehavior, static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));
  // D32 is the first depth candidate, and this machine refuses none that the test sets up.
  EXPECT_EQ(device.modes[0].DepthStencilFormat, D3DFMT_D32);
  EXPECT_EQ(dialog_->m_Adapters[0].dwNumDevices, 1u);
  EXPECT_EQ(dialog_->m_Adapters[0].d3ddmDesktop.Width, 1024u);
  EXPECT_STREQ(dialog_->m_Adapters[0].d3dAdapterIdentifier.DeviceName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(dialog_->m_d3dCaps.PixelShaderVersion, D3DPS_VERSION(3, 0));
}

// Windowed use depends on the desktop's format, full-screen use on the format of each mode. The 22
// and 23 modes must therefore survive while both windowed flags turn false.
TEST_F(DisplayEnumeration, ADesktopFormatThatCannotRenderStillListsTheFullScreenModes) {
  Platform::DisplayAdapter adapter = Adapter(0);
  adapter.desktopMode = DisplayMode{1024, 768, 60, 24};  // X1R5G5B5, in which no device mode exists
  adapter.modes = {{1024, 768, 60, 22}, {800, 600, 60, 23}};
  Platform::SetDisplayDescription({{adapter}});
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  EXPECT_EQ(Modes(0), (std::vector<std::string>{"1024x768/22", "800x600/23"}));
  EXPECT_FALSE(Device(0).bCanDoWindowed);
  EXPECT_FALSE(Device(0).bWindowed);
}

TEST_F(DisplayEnumeration, DepthFormatIsTheFirstCandidateThatFits) {
  HostTest::SetAdapters(1);
  struct Case {
    std::set<D3DFORMAT> refused;
    bool found;
    D3DFORMAT depth;
  };
  // Each row refuses one more format than the row before, which shows the order of the search:
  // D32, D24X8, D24S8, D16. With all four refused, nothing is found and the result stays unknown.
  const Case cases[] = {
      {{}, true, D3DFMT_D32},
      {{D3DFMT_D32}, true, D3DFMT_D24X8},
      {{D3DFMT_D32, D3DFMT_D24X8}, true, D3DFMT_D24S8},
      {{D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8}, true, D3DFMT_D16},  // D24X4S4 is refused by the device itself
      {{D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D16}, false, D3DFMT_UNKNOWN},
  };
  for (const Case& c : cases) {
    // The lambda holds the case by reference, which is fine because the wrapper ends with the same
    // pass of the loop.
    DepthRefusingDirect3D d3d([&](D3DFORMAT, D3DFORMAT depth) { return c.refused.count(depth) != 0; });
    D3DFORMAT depth = D3DFMT_UNKNOWN;
    EXPECT_EQ(CSettingsDlg::FindDepthFormat(&d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &depth), c.found);
    EXPECT_EQ(depth, c.depth);
  }
}

TEST_F(DisplayEnumeration, AFormatWithoutAnyDepthFormatIsLeftOut) {
  Platform::DisplayAdapter adapter = Adapter(0);
  adapter.modes = {{1024, 768, 60, 22}, {1024, 768, 60, 23}, {800, 600, 60, 23}};
  Platform::SetDisplayDescription({{adapter}});
  // 16-bit targets get no depth format; 32-bit ones lack D32 and D24X8.
  DepthRefusingDirect3D d3d([](D3DFORMAT format, D3DFORMAT depth) {
    // Both 23 modes lose every depth format and vanish from the list. The 22 mode fails on D32 and
    // D24X8 and settles on D24S8, the next candidate.
    return format == D3DFMT_R5G6B5 || depth == D3DFMT_D32 || depth == D3DFMT_D24X8;
  });
  ASSERT_EQ(dialog_->EnumerateDisplays(&d3d), S_OK);
  EXPECT_EQ(Modes(0), (std::vector<std::string>{"1024x768/22"}));
  EXPECT_EQ(Device(0).modes[0].DepthStencilFormat, D3DFMT_D24S8);

  // Without any depth format no adapter gives a usable device.
  auto again = std::make_unique<CSettingsDlg>();
  DepthRefusingDirect3D none([](D3DFORMAT, D3DFORMAT) { return true; });
  // The whole call fails when no mode is left, and the monitor count stays zero along with the
  // adapter count.
  EXPECT_EQ(again->EnumerateDisplays(&none), E_FAIL);
  EXPECT_EQ(again->m_dwNumAdapters, 0u);
  EXPECT_EQ(again->m_dwNumMonitors, 0u);
}

TEST_F(DisplayEnumeration, ASavedMonitorOutOfRangeBecomesZero) {
  HostTest::SetAdapters(2);
  // With two monitors the valid indexes are 0 and 1, so 2 is the first one too large; 5 and -1
  // cover the far side and the negative side.
  for (int stored : {5, 2, -1}) {
    auto dialog = std::make_unique<CSettingsDlg>();
    dialog->m_Settings.GetOrCreate("CurMonitor") = NodeValue(stored);
    ASSERT_EQ(dialog->EnumerateDisplays(), S_OK);
    EXPECT_EQ(dialog->m_dwNumMonitors, 2u);
    EXPECT_EQ(Setting(*dialog, "CurMonitor"), 0) << stored;
  }
  dialog_->m_Settings.GetOrCreate("CurMonitor") = NodeValue(1);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  // The valid index 1 stays as it was, so the reset above is tied to the range and isn't done on
  // every run.
  EXPECT_EQ(Setting(*dialog_, "CurMonitor"), 1);
}

// Each adapter's current mode is its own saved mode: the numbered keys
// first, the plain keys when those are unset.
TEST_F(DisplayEnumeration, EachAdaptersCurrentModeIsItsOwnSavedMode) {
  HostTest::SetAdapters(3);
  dialog_->SetDefaultSettings();
  dialog_->m_Settings.GetOrCreate("ModeWidth") = NodeValue(800);
  dialog_->m_Settings.GetOrCreate("ModeHeight") = NodeValue(600);
  dialog_->m_Settings.GetOrCreate("ModeFormat") = NodeValue(23);
  // Only adapter 1 gets numbered keys. Adapters 0 and 2 have none and must both fall back to
  // 800x600/23 from the plain keys.
  dialog_->m_Settings.GetOrCreate("ModeWidth1") = NodeValue(1280);
  dialog_->m_Settings.GetOrCreate("ModeHeight1") = NodeValue(1024);
  dialog_->m_Settings.GetOrCreate("ModeFormat1") = NodeValue(22);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  const std::vector<std::string> modes = Modes(0);
  // A mode that isn't found gives the list's size, which no current mode can equal. The list of
  // adapter 0 serves for all three adapters, so it relies on SetAdapters giving them the same
  // modes.
  auto indexOf = [&](const std::string& mode) {
    return static_cast<DWORD>(std::find(modes.begin(), modes.end(), mode) - modes.begin());
  };
  EXPECT_EQ(Device(0).dwCurrentMode, indexOf("800x600/23"));
  EXPECT_EQ(Device(1).dwCurrentMode, indexOf("1280x1024/22"));
  EXPECT_EQ(Device(2).dwCurrentMode, indexOf("800x600/23")) << "the plain keys as fallback";
  // Index 0 is also what a failed search selects, so the test would prove little if the saved mode
  // stood first.
  EXPECT_NE(indexOf("800x600/23"), 0u);

  // A saved mode the adapter lacks selects the first.
  auto lacking = std::make_unique<CSettingsDlg>();
  lacking->m_Settings.GetOrCreate("ModeWidth") = NodeValue(1234);
  lacking->m_Settings.GetOrCreate("ModeHeight") = NodeValue(600);
  lacking->m_Settings.GetOrCreate("ModeFormat") = NodeValue(22);
  ASSERT_EQ(lacking->EnumerateDisplays(), S_OK);
  EXPECT_EQ(lacking->m_Adapters[0].devices[0].dwCurrentMode, 0u);
}

TEST_F(DisplayEnumeration, FindModeIndexIgnoresTheRefreshRate) {
  HostTest::SetAdapters(1);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  const std::vector<std::string> modes = Modes(0);
  // Searches the strings, which carry no refresh rate, and the assertion below makes sure the mode
  // was really found.
  const DWORD index = static_cast<DWORD>(std::find(modes.begin(), modes.end(), "1280x720/23") - modes.begin());
  ASSERT_LT(index, modes.size());
  EXPECT_EQ(dialog_->FindModeIndex(0, D3DDISPLAYMODE{1280, 720, 75, D3DFMT_R5G6B5}), index);
  // A result of 0 means either the first mode or no match. A8R8G8B8 isn't in the table, so this is
  // the second meaning; the empty entry and the index past the table give the same.
  EXPECT_EQ(dialog_->FindModeIndex(0, D3DDISPLAYMODE{1280, 720, 0, D3DFMT_A8R8G8B8}), 0u);
  EXPECT_EQ(dialog_->FindModeIndex(1, D3DDISPLAYMODE{1280, 720, 0, D3DFMT_R5G6B5}), 0u) << "an empty entry";
  EXPECT_EQ(dialog_->FindModeIndex(kMaxDisplayAdapters, D3DDISPLAYMODE{1280, 720, 0, D3DFMT_R5G6B5}), 0u);
}

// The tables stop at nine entries, indexes 0 to 8, and further adapters are ignored without
// failing the call.
TEST_F(DisplayEnumeration, TwelveAdaptersGiveNineEntries) {
  HostTest::SetAdapters(12);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  EXPECT_EQ(dialog_->m_dwNumAdapters, 9u);
  EXPECT_EQ(dialog_->m_dwNumMonitors, 9u);
  EXPECT_STREQ(dialog_->m_Adapters[8].d3dAdapterIdentifier.DeviceName, "\\\\.\\DISPLAY9");
  // Slot 9 exists but must remain unfilled.
  EXPECT_EQ(dialog_->m_Adapters[9].dwNumDevices, 0u);
  // Adapters stand side by side, each 1024 wide, so the ninth starts at 8192.
  EXPECT_EQ(dialog_->m_Monitors[8].rcScreen.left, 8 * 1024);
}

// The four adapters each stop at a different point of the name search: a WMI match, an id that
// only begins like another, no id at all, and an inactive monitor, for which only the device name
// is left.
TEST_F(DisplayEnumeration, MonitorNamesComeFromWmiThenTheDeviceStringThenTheDeviceName) {
  Platform::DisplayDescription display;
  for (int i = 0; i < 4; ++i) display.adapters.push_back(Adapter(i));
  display.adapters[0].monitorHardwareId = "CLV1234";
  display.adapters[0].monitorFriendlyName = "Calvorda View 24";
  display.adapters[1].monitorHardwareId = "CLV123";  // a prefix of the first id: no match
  display.adapters[1].monitorDescription = "Plain Monitor";
  display.adapters[2].monitorHardwareId = "";  // no device id, no WMI instance
  display.adapters[2].monitorDescription = "Generic Monitor";
  display.adapters[3].monitorActive = false;
  display.adapters[3].description = std::string(200, 'd');
  Platform::SetDisplayDescription(display);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  ASSERT_EQ(dialog_->m_dwNumMonitors, 4u);
  EXPECT_STREQ(dialog_->m_Monitors[0].strName, "Calvorda View 24");
  EXPECT_STREQ(dialog_->m_Monitors[1].strName, "Plain Monitor");
  EXPECT_STREQ(dialog_->m_Monitors[2].strName, "Generic Monitor");
  EXPECT_STREQ(dialog_->m_Monitors[3].strName, "\\\\.\\DISPLAY4");
  EXPECT_STREQ(dialog_->m_Monitors[0].strDescription, "Calvorda Software Adapter");
  // The description field keeps 127 of the 200 characters and ends with a zero.
  EXPECT_EQ(std::string(dialog_->m_Monitors[3].strDescription), std::string(127, 'd'));
  for (DWORD i = 0; i < 4; ++i) {
    const MonitorEntry& monitor = dialog_->m_Monitors[i];
    // EnumerateDisplays leaves the adapter link at -1; EnumDisplayModes is the one that fills it,
    // as a later test shows.
    EXPECT_EQ(monitor.iAdapter, -1);
    EXPECT_EQ(monitor.hMonitor, Platform::DisplayMonitorHandle(i));
    EXPECT_EQ(monitor.rcScreen.left, static_cast<LONG>(1024 * i));
    EXPECT_EQ(monitor.rcScreen.right - monitor.rcScreen.left, 1024);
    EXPECT_EQ(monitor.rcScreen.bottom, 768);
  }
}

// The monitor device of adapter i as the enumeration reads it.
DISPLAY_DEVICEA MonitorDevice(int adapter) {
  DISPLAY_DEVICEA device = {};
  device.cb = sizeof(device);
  // Display names count from 1 and adapters from 0, so adapter 3 is DISPLAY4. A failed query is
  // recorded as a test failure, but the zeroed structure is still returned.
  EXPECT_TRUE(EnumDisplayDevicesA(("\\\\.\\DISPLAY" + std::to_string(adapter + 1)).c_str(), 0, &device, 0));
  return device;
}

TEST_F(DisplayEnumeration, FriendlyNamesTakeTheLowBytesOfAtMostSixtyFourCodes) {
  Platform::DisplayDescription display;
  for (int i = 0; i < 5; ++i) display.adapters.push_back(Adapter(i));
  // Of these 73 characters the first 64 are kept, so END never shows.
  display.adapters[0].monitorFriendlyName = std::string(70, 'x') + "END";
  display.adapters[1].monitorFriendlyName = "\xC5\x81\xC5\x82 Wide";  // U+0141 U+0142: low bytes 'A' 'B'
  // The explicit length of 8 keeps the zero inside the string; the name must end there and drop
  // Cut.
  display.adapters[2].monitorFriendlyName = std::string("Half\0Cut", 8);
  display.adapters[3].monitorHardwareId = "SAM0F00";
  display.adapters[3].monitorFriendlyName = "Left";
  // The same hardware id as adapter 3, so one lookup matches two WMI instances and both monitors
  // get the joined name.
  display.adapters[4].monitorHardwareId = "SAM0F00";
  display.adapters[4].monitorFriendlyName = "Right";
  Platform::SetDisplayDescription(display);
  EXPECT_EQ(dialog_->GetMonitorFriendlyNames(MonitorDevice(0)), std::string(64, 'x'));
  EXPECT_EQ(dialog_->GetMonitorFriendlyNames(MonitorDevice(1)), "AB Wide");
  EXPECT_EQ(dialog_->GetMonitorFriendlyNames(MonitorDevice(2)), "Half");
  EXPECT_EQ(dialog_->GetMonitorFriendlyNames(MonitorDevice(3)), "LeftRight") << "later matches are appended";
  EXPECT_EQ(dialog_->GetMonitorFriendlyNames(MonitorDevice(4)), "LeftRight");
  // The 16 characters compared are the class, the hardware id and both backslashes; what follows
  // them is left open.
  EXPECT_EQ(std::string(MonitorDevice(3).DeviceID).compare(0, 16, "MONITOR\\SAM0F00\\"), 0);

  // Any WMI failure gives an empty name: here COM is not set up.
  CoUninitialize();
  EXPECT_EQ(dialog_->GetMonitorFriendlyNames(MonitorDevice(3)), "");
  // Sets COM up again after the failure case, so that what runs after the test body finds it as
  // before.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

TEST_F(DisplayEnumeration, VideoMemoryOfTheSavedMonitorsAdapter) {
  Platform::DisplayDescription display;
  for (int i = 0; i < 2; ++i) display.adapters.push_back(Adapter(i));
  display.adapters[0].memoryBytes = 256ull << 20;
  display.adapters[1].memoryBytes = 1024ull << 20;
  Platform::SetDisplayDescription(display);
  // The number after the colon selects the adapter. An index past the end, a negative one, a
  // missing one and an empty text all give the first adapter's 256 MB.
  const std::pair<const char*, DWORD> cases[] = {
      {"2: 1", 1024u << 20}, {"2: 0", 256u << 20}, {"2: 9", 256u << 20}, {"2: -1", 256u << 20},
      {"2", 256u << 20},     {"", 256u << 20},
  };
  for (const auto& c : cases) {
    StoreSetting("CurMonitor", c.first);
    EXPECT_EQ(dialog_->GetVideoMemory(), c.second) << '"' << c.first << '"';
  }
  // The tree is not what counts: only the stored text.
  dialog_->m_Settings.GetOrCreate("CurMonitor") = NodeValue(0);
  // Tree and stored text now disagree: 0 would give 256 MB, 1 gives 1024 MB.
  StoreSetting("CurMonitor", "2: 1");
  EXPECT_EQ(dialog_->GetVideoMemory(), 1024u << 20);

  // Without Direct3D, DirectDraw's total.
  HostTest::RefuseDirect3D();
  // The stored text still selects the 1024 MB adapter, so 256 MB shows that this path doesn't
  // follow the saved monitor.
  EXPECT_EQ(dialog_->GetVideoMemory(), 256u << 20);
}

TEST_F(DisplayEnumeration, NoDirect3DLeavesTheTablesEmpty) {
  HostTest::SetAdapters(2);
  HostTest::RefuseDirect3D();
  EXPECT_EQ(dialog_->EnumerateDisplays(), E_FAIL);
  EXPECT_EQ(dialog_->m_dwNumAdapters, 0u);
  EXPECT_EQ(dialog_->m_dwNumMonitors, 0u);
}

// Of four adapters only the first and the last should become monitors: the second is a mirroring
// driver and the third isn't attached to the desktop.
TEST_F(DisplayEnumeration, DisplayDeviceVariantSkipsMirrorsAndDetachedDevices) {
  Platform::DisplayDescription display;
  for (int i = 0; i < 4; ++i) display.adapters.push_back(Adapter(i));
  display.adapters[0].primary = false;
  display.adapters[1].mirroringDriver = true;
  display.adapters[2].attachedToDesktop = false;
  display.adapters[3].primary = true;  // its rectangle starts at 0, 0 wherever it lies
  display.adapters[0].desktopLeft = -1024;
  display.adapters[0].desktopTop = 100;
  display.adapters[3].monitorDescription = "Main Monitor";
  Platform::SetDisplayDescription(display);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);  // fills the adapter entries the names are looked up in
  // Drops the monitors EnumerateDisplays has counted, so the two expected below come from
  // EnumDisplayModes alone. The adapter entries stay, as the links depend on them.
  dialog_->m_dwNumMonitors = 0;
  dialog_->EnumDisplayModes();
  ASSERT_EQ(dialog_->m_dwNumMonitors, 2u);
  EXPECT_STREQ(dialog_->m_Monitors[0].strDescription, "Calvorda Software Adapter");
  EXPECT_STREQ(dialog_->m_Monitors[0].strName, "Generic PnP Monitor");
  EXPECT_EQ(dialog_->m_Monitors[0].rcScreen.left, -1024);
  EXPECT_EQ(dialog_->m_Monitors[0].rcScreen.top, 100);
  // The left edge of -1024 plus the width of 1024 gives 0.
  EXPECT_EQ(dialog_->m_Monitors[0].rcScreen.right, 0);
  EXPECT_EQ(dialog_->m_Monitors[0].iAdapter, 0);
  EXPECT_EQ(dialog_->m_Monitors[0].hMonitor, Platform::DisplayMonitorHandle(0));
  // The detached device's entry was taken by the next one.
  EXPECT_STREQ(dialog_->m_Monitors[1].strName, "Main Monitor");
  EXPECT_EQ(dialog_->m_Monitors[1].rcScreen.left, 0);
  EXPECT_EQ(dialog_->m_Monitors[1].rcScreen.top, 0);
  EXPECT_EQ(dialog_->m_Monitors[1].rcScreen.right, 1024);
  // The link is the index of the adapter entry, not of the monitor: monitor 1 belongs to entry 3.
  EXPECT_EQ(dialog_->m_Monitors[1].iAdapter, 3);

  // Nine monitors end it.
  HostTest::SetAdapters(11);
  auto many = std::make_unique<CSettingsDlg>();
  // Called without EnumerateDisplays, so there are no adapter entries to link to and the index
  // stays -1 while the monitors are still listed.
  many->EnumDisplayModes();
  EXPECT_EQ(many->m_dwNumMonitors, 9u);
  EXPECT_EQ(many->m_Monitors[8].iAdapter, -1) << "no adapter entries";
}

TEST_F(DisplayEnumeration, LookUpsAndTables) {
  HostTest::SetAdapters(2);
  ASSERT_EQ(dialog_->EnumerateDisplays(), S_OK);
  EXPECT_EQ(dialog_->FindMonitorByName("\\\\.\\DISPLAY2"), 1);
  EXPECT_EQ(dialog_->FindMonitorByName("\\\\.\\display2"), -1) << "case counts";
  // -1 means not found, since 0 is a valid monitor index.
  EXPECT_EQ(dialog_->FindMonitorByName("\\\\.\\DISPLAY3"), -1);

  // Only the formats a display mode is expected to use have a depth here. A1R5G5B5 and R8G8B8 give
  // 0 although they do have bits, so 0 means unsupported.
  const std::pair<D3DFORMAT, int> bits[] = {{D3DFMT_A8R8G8B8, 32}, {D3DFMT_X8R8G8B8, 32}, {D3DFMT_R5G6B5, 16},
                                            {D3DFMT_X1R5G5B5, 16}, {D3DFMT_A1R5G5B5, 0},  {D3DFMT_R8G8B8, 0},
                                            {D3DFMT_UNKNOWN, 0}};
  for (const auto& b : bits) EXPECT_EQ(CSettingsDlg::BitsPerPixel(b.first), b.second) << b.first;

  const D3DDISPLAYMODE wide{1280, 720, 60, D3DFMT_R5G6B5}, tall{1024, 768, 60, D3DFMT_X8R8G8B8};
  const D3DDISPLAYMODE same32{1024, 768, 75, D3DFMT_X8R8G8B8}, same16{1024, 768, 60, D3DFMT_R5G6B5};
  const D3DDISPLAYMODE shorter{1024, 600, 60, D3DFMT_X8R8G8B8};
  // A negative result puts the first mode earlier. The wider 1280x720 at 16 bits comes before
  // 1024x768 at 32 bits, so width outranks both height and depth.
  EXPECT_LT(CSettingsDlg::SortDisplayModes(wide, tall), 0);
  EXPECT_GT(CSettingsDlg::SortDisplayModes(tall, wide), 0);
  EXPECT_LT(CSettingsDlg::SortDisplayModes(tall, shorter), 0);
  // At equal size the 32-bit mode comes first, whatever the refresh rates are.
  EXPECT_LT(CSettingsDlg::SortDisplayModes(same32, same16), 0);
  EXPECT_EQ(CSettingsDlg::SortDisplayModes(tall, same32), 0) << "refresh rates are not compared";
}

}  // namespace
