// The overlay wallpaper: the YUV 4:2:2 copy into the simulated DirectDraw
// overlay, the desktop style, picture and colour around it, the per-frame
// copy of the application, and real renderer processes in overlay mode.
#include <gtest/gtest.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <platform/d3d9_testing.h>
#include <platform/ddraw_testing.h>
#include <platform/desktop_testing.h>
#include <platform/paths.h>
#include <platform/testing.h>
#include <platform/user_testing.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "CrashReport.h"
#include "D3DApp.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "RegistryHelpers.h"
#include "RendererProcess.h"
#include "ScreensaverApp.h"
#include "Storage.h"
#include "TestSupport.h"
#include "WallpaperRenderer.h"

namespace {

using Platform::DirectDrawTesting::GetOverlayState;
using Platform::DirectDrawTesting::OverlayHardware;
using Platform::DirectDrawTesting::SetOverlayHardware;
using TestSupport::WaitUntil;

// Both formats hold two pixels in four bytes. UYVY starts with U, YUY2 with the first Y.
const DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Pixels as their bytes in memory: B, G, R, X.
struct Pixel {
  BYTE b, g, r, x;
};
const Pixel kWhite = {255, 255, 255, 0}, kBlack = {0, 0, 0, 0}, kRed = {0, 0, 255, 0}, kBlue = {255, 0, 0, 0},
            kGreen = {0, 255, 0, 0};

// One 4:2:2 group as Y0, U, Y1, V whatever the surface's order.
struct Group {
  BYTE y0, u, y1, v;
  bool operator==(const Group& o) const { return y0 == o.y0 && u == o.u && y1 == o.y1 && v == o.v; }
};

// Reads one group of the picture on show. Rows are a pitch apart, which can exceed the visible
// bytes, and a pair takes 4 bytes: row 1, pair 1 starts at pitch + 4. UYVY is reordered, so the
// tests can expect the same numbers for both formats.
Group ShownGroup(int row, int pair) {
  const Platform::DirectDrawTesting::OverlayState state = GetOverlayState();
  const BYTE* g = &state.shown_bytes[static_cast<size_t>(row) * state.pitch + pair * 4];
  if (state.fourCC == kUyvy) return {g[1], g[0], g[3], g[2]};
  return {g[0], g[1], g[2], g[3]};
}

// Changes only the registry value, creating the key if it is absent. Windows is not told about it.
void SetWallpaperStyleValue(const std::string& style) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style.c_str()),
                 static_cast<DWORD>(style.size()));
  RegCloseKey(key);
}

std::string WallpaperStyleValue() {
  std::string style;
  ReadRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", style, false);
  return style;
}

std::string DeskWallpaper() {
  // Zeroed first, so a failed call yields an empty string.
  char path[260] = {};
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof(path), path, 0);
  return path;
}

// The user picks a picture (stored in the profile, windows told).
void ChoosePicture(const std::string& path) {
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()),
                        SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE);
}

void SetBackground(COLORREF color) {
  const INT element = COLOR_BACKGROUND;
  SetSysColors(1, &element, &color);
}

// The user's desktop before the wallpaper: style "10", a picture, a colour.
void PrepareUserDesktop() {
  // The tests compare with these three values literally. They differ from what the overlay sets
  // (style "2", Background.bmp and the key colour), so a missing restore shows up.
  SetWallpaperStyleValue("10");
  ChoosePicture("C:\\Pictures\\lake.jpg");
  SetBackground(0x123456);
}

class OverlayWallpaperRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated card is shared by all tests, so its abilities and the restore failure are
    // reset before each one.
    SetOverlayHardware(OverlayHardware());
    Platform::DirectDrawTesting::SetRestoreFails(false);
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Init(int width, int height) { ASSERT_EQ(renderer_.InitDirectDraw(width, height), S_OK); }
  // The frame holds width times height pixels, row after row without padding.
  void Present(const std::vector<Pixel>& frame) { ASSERT_EQ(renderer_.Present(frame.data()), S_OK); }

  OverlayRenderer renderer_;
};

class OverlayWallpaperFormatTest : public OverlayWallpaperRendererTest, public ::testing::WithParamInterface<bool> {};

// Luma belongs to one pixel, while U and V are shared by the pair. Blue has Y 41 in both rows, but
// its U of 239 beside another blue drops to 165 beside red.
TEST_P(OverlayWallpaperFormatTest, PairsBecomeGroupsOfTheIntegerFormulas) {
  const bool uyvy = GetParam();
  OverlayHardware hardware;
  hardware.uyvy = uyvy;
  // The format is chosen in InitDirectDraw, so the card has to be described before Init.
  SetOverlayHardware(hardware);
  Init(4, 2);
  EXPECT_EQ(GetOverlayState().fourCC, uyvy ? kUyvy : kYuy2);
  // Two rows of four pixels: white, black, red, blue above, then two greens and two blues.
  Present({kWhite, kBlack, kRed, kBlue, kGreen, kGreen, kBlue, kBlue});
  EXPECT_EQ(ShownGroup(0, 0), (Group{233, 128, 16, 128}));
  EXPECT_EQ(ShownGroup(0, 1), (Group{79, 165, 41, 175}));
  EXPECT_EQ(ShownGroup(1, 0), (Group{145, 55, 145, 35}));
  EXPECT_EQ(ShownGroup(1, 1), (Group{41, 239, 41, 111}));
  EXPECT_EQ(GetOverlayState().flips, 1u);
}

INSTANTIATE_TEST_SUITE_P(UyvyOrOnlyYuy2, OverlayWallpaperFormatTest, ::testing::Bool());

// A group needs two pixels, so width 3 gives one group and the red pixel has no partner. The loop
// checks that nothing of it reaches the rest of the row.
TEST_F(OverlayWallpaperRendererTest, AnOddWidthDropsTheLastColumn) {
  Init(3, 1);
  Present({kWhite, kWhite, kRed});
  EXPECT_EQ(ShownGroup(0, 0), (Group{233, 129, 233, 129}));
  const Platform::DirectDrawTesting::OverlayState state = GetOverlayState();
  for (LONG i = 4; i < state.pitch; ++i) EXPECT_EQ(state.shown_bytes[i], 0) << i;
}

TEST_F(OverlayWallpaperRendererTest, PreconvertedFramesArePackedFromTheShaderOutput) {
  Init(2, 1);
  // In this mode the pixels already hold YUV, so they are only packed and no colour formula is
  // applied.
  renderer_.SetMode(true);
  // Shader output bytes U, V, Y, X.
  Present({Pixel{10, 20, 30, 0}, Pixel{50, 60, 70, 0}});
  // Each pixel keeps its Y, 30 and 70. The chroma is averaged: U is (10 + 50) / 2 = 30 and V is
  // (20 + 60) / 2 = 40.
  EXPECT_EQ(ShownGroup(0, 0), (Group{30, 30, 70, 40}));
}

TEST_F(OverlayWallpaperRendererTest, LostSurfacesAreRestoredAndTheOverlayShownAgain) {
  Init(2, 1);
  // The overlay has to be visible before the loss, with a key colour that Present must bring back
  // by itself.
  ASSERT_EQ(renderer_.ShowOverlay(kOverlayKeyColor), S_OK);
  Platform::DirectDrawTesting::LoseSurfaces();
  EXPECT_FALSE(GetOverlayState().shown);
  Present({kWhite, kWhite});
  EXPECT_TRUE(GetOverlayState().shown);
  EXPECT_EQ(GetOverlayState().colorKey, kOverlayKeyColor);
  EXPECT_EQ(GetOverlayState().flips, 1u);

  Platform::DirectDrawTesting::SetRestoreFails(true);
  Platform::DirectDrawTesting::LoseSurfaces();
  // Calls the renderer directly, because the Present helper expects S_OK.
  const Pixel frame[2] = {kWhite, kWhite};
  EXPECT_EQ(renderer_.Present(frame), E_FAIL);
  // The count is still that of the first frame: a failed restore must not flip.
  EXPECT_EQ(GetOverlayState().flips, 1u);
}

// A card that lacks something, and the log lines expected for it in their order.
struct MissingHardware {
  const char* name;
  OverlayHardware hardware;
  std::vector<std::string> lines;
};

// Found by GoogleTest through the argument's namespace. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const MissingHardware& card, std::ostream* out) { *out << card.name; }

class OverlayWallpaperHardwareTest : public OverlayWallpaperRendererTest, public ::testing::WithParamInterface<MissingHardware> {};

TEST_P(OverlayWallpaperHardwareTest, RefusesWithItsLogLines) {
  SetOverlayHardware(GetParam().hardware);
  // The log grows across tests, so only the text added after this point is searched.
  const size_t logged = MainLog->GetText().size();
  EXPECT_EQ(renderer_.InitDirectDraw(8, 8), E_FAIL);
  EXPECT_FALSE(renderer_.IsInitialized());
  const std::string log = MainLog->GetText().substr(logged);
  size_t at = 0;
  for (const std::string& line : GetParam().lines) {
    // Searching on from the last hit makes the order count. After a miss the position is npos, so
    // the later lines fail too.
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
}

// Clears one ability through a pointer to member and leaves the defaults for the rest.
OverlayHardware Without(bool OverlayHardware::*flag) {
  OverlayHardware hardware;
  hardware.*flag = false;
  return hardware;
}

// All three abilities are logged, also those the card has, so one missing ability still gives four
// lines.
const std::vector<std::string> BadCaps(const char* overlay, const char* stretch, const char* key) {
  return {"Bad overlay caps.\n", std::string("Overlay.Enabled (") + overlay + ").\n",
          std::string("Overlay.Stretch(") + stretch + ").\n", std::string("Overlay.DestCKey(") + key + ").\n"};
}

// The first three cards fail the check of the abilities. The last passes it but offers no pixel
// format, so it fails later, at the creation of the overlay, with other lines. The card's name
// becomes part of the test name and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cards, OverlayWallpaperHardwareTest,
    ::testing::Values(
        MissingHardware{"NoOverlay", Without(&OverlayHardware::overlay), BadCaps("false", "true", "true")},
        MissingHardware{"NoStretch", Without(&OverlayHardware::stretch), BadCaps("true", "false", "true")},
        MissingHardware{"NoDestKey", Without(&OverlayHardware::destColorKey), BadCaps("true", "true", "false")},
        MissingHardware{"NoFormats", OverlayHardware{true, true, true, false, false},
                        {"Error while creating overlay no overlay formats support.\n", "Failed to create overaly.\n"}}),
    [](const ::testing::TestParamInfo<MissingHardware>& info) { return std::string(info.param.name); });

// The desktop's style, picture and colour.
class OverlayWallpaperDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOverlayHardware(OverlayHardware());
    PublishCrashReportProduct("Calvorda 3D Screensaver", nullptr);
    PrepareUserDesktop();
  }
  // The pointer is null in tests that set nothing, and deleting null does nothing.
  void TearDown() override { delete state_; }

  // A state with a working overlay, saved and set as the wallpaper does.
  void SaveAndSet() {
    state_ = new RenderToDesktop();
    // Saving comes first: after the calls below, the user's own values can no longer be read from
    // the desktop.
    ASSERT_EQ(state_->SaveWallpaperStyle(), S_OK);
    OverlayRenderer* renderer = new OverlayRenderer();
    ASSERT_EQ(renderer->InitDirectDraw(4, 4), S_OK);
    // Both pointers refer to the same renderer. The flags below are set by hand because the
    // state's own set-up is not run here.
    state_->m_pRenderer = state_->m_pOverlayRenderer = renderer;
    state_->m_bInitialized = state_->m_bManageDesktopColor = true;
    ASSERT_EQ(state_->SetWallpaperStyle(), S_OK);
    ASSERT_EQ(state_->SetDesktopColor(), S_OK);
  }

  RenderToDesktop* state_ = nullptr;
};

TEST_F(OverlayWallpaperDesktopTest, RestoreWithoutSaveFailsAndChangesNothing) {
  RenderToDesktop state;
  EXPECT_EQ(state.RestoreWallpaperStyle(), E_FAIL);
  EXPECT_EQ(WallpaperStyleValue(), "10");
  EXPECT_EQ(DeskWallpaper(), "C:\\Pictures\\lake.jpg");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x123456u);
}

TEST_F(OverlayWallpaperDesktopTest, IsSavedSetAndRestored) {
  // A running count, so the test compares it with its value before the change.
  const DWORD invalidations = Platform::DesktopTesting::DesktopInvalidations();
  SaveAndSet();
  EXPECT_EQ(WallpaperStyleValue(), "2");
  EXPECT_EQ(DeskWallpaper(), GetProgramFolder() + "Background.bmp");
  EXPECT_EQ(GetFileAttributesA(DeskWallpaper().c_str()), INVALID_FILE_ATTRIBUTES);  // never written
  EXPECT_GT(Platform::DesktopTesting::DesktopInvalidations(), invalidations);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kOverlayKeyColor);
  EXPECT_TRUE(GetOverlayState().shown);
  // The key and the desktop colour have to be equal, since an overlay with a destination key
  // appears only where the screen has that colour.
  EXPECT_EQ(GetOverlayState().colorKey, kOverlayKeyColor);
  // False while the overlay's values are in place, and true again after the restore at the end of
  // the test.
  EXPECT_FALSE(ReadWallpaperStyle());
  // The user's "WallPaper" value is not touched by the overlay.
  std::string profile;
  // Windows already reports Background.bmp at this point, so the picture changed for the session
  // and not in the profile.
  ReadRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", profile, false);
  EXPECT_EQ(profile, "C:\\Pictures\\lake.jpg");

  EXPECT_EQ(state_->RestoreWallpaperStyle(), S_OK);
  EXPECT_EQ(WallpaperStyleValue(), "10");
  EXPECT_EQ(DeskWallpaper(), "C:\\Pictures\\lake.jpg");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x123456u);
  EXPECT_TRUE(ReadWallpaperStyle());
}

// Restoring decides value by value. The picture and colour no longer match what the overlay set,
// so they stay, while the style is still the overlay's "2" and returns to "10".
TEST_F(OverlayWallpaperDesktopTest, ChoicesTheUserMadeMeanwhileAreKept) {
  SaveAndSet();
  ChoosePicture("C:\\Pictures\\forest.jpg");
  SetBackground(0x00FF00);
  EXPECT_EQ(state_->RestoreWallpaperStyle(), S_OK);
  EXPECT_EQ(DeskWallpaper(), "C:\\Pictures\\forest.jpg");
  EXPECT_EQ(WallpaperStyleValue(), "10");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x00FF00u);
}

TEST_F(OverlayWallpaperDesktopTest, ARunThatDidNotRestoreIsPutBackFromTheProductKey) {
  SaveAndSet();
  delete state_;  // ends without restoring, as a killed process does
  state_ = nullptr;
  EXPECT_EQ(WallpaperStyleValue(), "2");

  // A static call that works without the state that did the saving, as the next process has to.
  RenderToDesktop::RestoreStoredDesktop();
  EXPECT_EQ(WallpaperStyleValue(), "10");
  EXPECT_EQ(DeskWallpaper(), "C:\\Pictures\\lake.jpg");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x123456u);
  // Restored once: the stored values are gone.
  SetWallpaperStyleValue("2");
  // If stored values were left, this second call would turn the "2" back into "10".
  RenderToDesktop::RestoreStoredDesktop();
  EXPECT_EQ(WallpaperStyleValue(), "2");
}

// The application's set-up and per-frame copy on a software device.
class OverlayWallpaperAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOverlayHardware(OverlayHardware());
    PrepareUserDesktop();
    // The draw log is shared, so draws of earlier tests must not count as this test's.
    Platform::D3D9Testing::ClearDrawLog();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = 8;
    p.BackBufferHeight = 4;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D16;
    // An invented handle; no window is created for this device.
    p.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                 &app_.m_pd3dDevice),
              S_OK);
    // The manager is a single instance that remembers device states. Without the reset it could
    // take this new device for one that already has them.
    DeviceStateManager::Instance()->ResetStateCache(app_.m_pd3dDevice);
    app_.m_bWallpaperMode = true;
    // The device is created here and not by the application, so the application has to be given
    // the back buffer size by hand.
    app_.m_d3dsdBackBuffer.Width = 8;
    app_.m_d3dsdBackBuffer.Height = 4;
  }
  void TearDown() override {
    // The wallpaper objects belong to the device, so they go before it, and the device goes before
    // Direct3D. The pointer is then cleared because app_ outlives this method.
    app_.ReleaseWallpaperRenderer();
    app_.m_pd3dDevice->Release();
    app_.m_pd3dDevice = nullptr;
    d3d_->Release();
  }

  // Draws a frame of one colour into the wallpaper texture and copies it.
  HRESULT CopyFrame(D3DCOLOR color) {
    // The order matters: the target has to be set before the clear, so that the colour lands in
    // the texture that RenderWallpaper copies.
    app_.SetWallpaperRenderTarget();
    app_.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
    return app_.RenderWallpaper();
  }

  IDirect3D9* d3d_ = nullptr;
  CD3DApplication app_{""};
};

TEST_F(OverlayWallpaperAppTest, TheSecondCopiedFrameSetsTheKeyColourAndShowsTheOverlay) {
  ASSERT_EQ(app_.SetupWallpaperRenderer(), S_OK);
  ASSERT_TRUE(app_.m_pRenderToDesktop->m_bInitialized);
  EXPECT_TRUE(app_.m_bWallpaperSurface);
  EXPECT_EQ(WallpaperStyleValue(), "10");  // set by the device objects, not here

  // The first copy must leave the desktop alone, with the overlay hidden and the user's colour
  // still there. Only the second makes the switch.
  EXPECT_EQ(CopyFrame(0xFFFFFFFF), S_OK);
  EXPECT_FALSE(GetOverlayState().shown);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x123456u);
  EXPECT_EQ(CopyFrame(0xFFFFFFFF), S_OK);
  EXPECT_TRUE(GetOverlayState().shown);
  EXPECT_EQ(GetOverlayState().colorKey, kOverlayKeyColor);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kOverlayKeyColor);
}

TEST_F(OverlayWallpaperAppTest, TheBuiltInShaderConvertsOnTheDeviceElseTheProcessorDoes) {
  ASSERT_EQ(app_.SetupWallpaperRenderer(), S_OK);
  ASSERT_NE(app_.m_pOverlayShader, nullptr);
  // Shader and mode belong together: with the shader in place, the renderer expects frames that
  // are converted already.
  EXPECT_TRUE(app_.m_pRenderToDesktop->m_pOverlayRenderer->m_bPreconverted);
  CopyFrame(0xFFFFFFFF);
  bool conversion = false;
  // The frame's result alone would not tell who converted it, so the log is searched for a draw
  // with the conversion shader.
  for (const Platform::D3D9Testing::DrawRecord& draw : Platform::D3D9Testing::DrawLog()) {
    if (draw.pixelShader == app_.m_pOverlayShader) conversion = true;
  }
  EXPECT_TRUE(conversion);

  // Without the shader the frame is converted on the processor.
  app_.m_pOverlayShader.Reset();
  // The mode has to follow the shader. Left on, the white bytes 255, 255, 255 would be packed as
  // they are, instead of becoming Y 233 and chroma 129.
  app_.m_pRenderToDesktop->m_pOverlayRenderer->SetMode(false);
  EXPECT_EQ(CopyFrame(0xFFFFFFFF), S_OK);
  // The last row is checked over its full width: 8 pixels are four groups.
  for (int pair = 0; pair < 4; ++pair) EXPECT_EQ(ShownGroup(3, pair), (Group{233, 129, 233, 129}));
}

// The first call, without a buffer, returns only the size, and the second fills the vector.
std::vector<BYTE> ShaderCode(IDirect3DPixelShader9* shader) {
  UINT size = 0;
  shader->GetFunction(nullptr, &size);
  std::vector<BYTE> code(size);
  shader->GetFunction(code.data(), &size);
  return code;
}

std::vector<BYTE> Assemble(const std::string& text) {
  ID3DXBuffer* buffer = nullptr;
  if (FAILED(D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &buffer, nullptr)))
    return {};
  const BYTE* bytes = static_cast<const BYTE*>(buffer->GetBufferPointer());
  // Copied before the release, because the bytes belong to the buffer.
  std::vector<BYTE> code(bytes, bytes + buffer->GetBufferSize());
  buffer->Release();
  return code;
}

TEST_F(OverlayWallpaperAppTest, OverlayPshComesFromTheProgramsFolderNeverTheWorkingFolder) {
  // A valid shader that only copies the texture. It differs from the built-in one, so comparing
  // the code shows which was loaded.
  const std::string planted = "ps.1.1\ntex t0\nmov r0, t0\n";
  const std::string working = TestSupport::MakeScratchFolder("working");
  const std::string program = TestSupport::MakeScratchFolder("program");
  TestSupport::WriteFile(working + "/Overlay.psh", planted);
  // Makes the planted file the one a bare relative name would find. The set-up must still use the
  // built-in shader.
  ASSERT_TRUE(SetCurrentDirectoryA(Platform::WindowsPath(working).c_str()));
  ASSERT_EQ(app_.SetupWallpaperRenderer(), S_OK);
  ASSERT_NE(app_.m_pOverlayShader, nullptr);
  EXPECT_NE(ShaderCode(app_.m_pOverlayShader.Get()), Assemble(planted));
  // Drops the first shader, so the one compared below can only come from the second set-up.
  app_.ReleaseWallpaperRenderer();

  TestSupport::WriteFile(program + "/Overlay.psh", planted);
  // The folder has to be changed before the set-up, which is when Overlay.psh is looked for.
  Platform::SetProgramFolder(Platform::WindowsPath(program));
  ASSERT_EQ(app_.SetupWallpaperRenderer(), S_OK);
  Platform::SetProgramFolder("");
  ASSERT_NE(app_.m_pOverlayShader, nullptr);
  EXPECT_EQ(ShaderCode(app_.m_pOverlayShader.Get()), Assemble(planted));
}

TEST_F(OverlayWallpaperAppTest, WithoutOverlayHardwareTheSetUpFails) {
  OverlayHardware hardware;
  hardware.destColorKey = false;
  // Replaces the full card from SetUp before the application first asks for an overlay.
  SetOverlayHardware(hardware);
  EXPECT_EQ(app_.SetupWallpaperRenderer(), E_FAIL);
  EXPECT_FALSE(app_.m_bWallpaperSurface);
  EXPECT_NE(MainLog->GetText().find("Failed to initialize RenderToDesktop object: E_FAIL\n"), std::string::npos);
}

TEST_F(OverlayWallpaperAppTest, OnlyTheWallpaperRenderErrorOfTheRunIsLogged) {
  ASSERT_EQ(app_.SetupWallpaperRenderer(), S_OK);
  // Forces the error on every call: both calls return E_FAIL, but only the first may write the
  // line.
  app_.m_pRenderToDesktop->m_bInitialized = false;
  const size_t logged = MainLog->GetText().size();
  EXPECT_EQ(app_.RenderWallpaper(), E_FAIL);
  EXPECT_EQ(app_.RenderWallpaper(), E_FAIL);
  const std::string log = MainLog->GetText().substr(logged);
  const std::string line = "Wallpaper render error: render to desktop is not initialized.\n";
  // Has to stop the test on a miss, since the next search starts one past this hit.
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

// Real renderer processes in overlay mode (desktop composition off).
class OverlayWallpaperE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    RendererProcess::PrepareDataFolder();
    // The description is read, changed in one field and written back, so the rest of the simulated
    // system stays as it was. The renderer processes started later see these settings too.
    Platform::SystemDescription system = Platform::GetSystemDescription();
    system.compositionEnabled = false;
    Platform::SetSystemDescription(system);
    SetOverlayHardware(OverlayHardware());
    PrepareUserDesktop();
  }
};

TEST_F(OverlayWallpaperE2ETest, WithoutOverlayCapsTheWallpaperFailsAndExitsWithCode0) {
  OverlayHardware hardware;
  hardware.stretch = false;
  SetOverlayHardware(hardware);
  RendererProcess::Process wallpaper;
  ASSERT_TRUE(RendererProcess::Start(wallpaper, RENDERER_PATH, "/w"));
  // The failure is reported by the log and a message box, not by the exit code. Waiting for the
  // end also makes the log complete before it is read.
  EXPECT_EQ(wallpaper.Wait(20000), 0u);
  const std::string log = RendererProcess::ReadLog();
  for (const char* line : {"Bad overlay caps.", "Overlay.Enabled (true).", "Overlay.Stretch(false).",
                           "Overlay.DestCKey(true)."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  bool message = false;
  // Message boxes are recorded in a journal, which lets the test check the box of another process.
  // Kind, text and caption must match in the same entry.
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) {
    if (entry.kind == "MessageBox" && entry.text == "Failed to setup wallpaper" && entry.caption == "Error") {
      message = true;
    }
  }
  EXPECT_TRUE(message);
}

TEST_F(OverlayWallpaperE2ETest, AKilledRunIsPutBackByTheNextStart) {
  // The key colour on the desktop is the sign, visible from outside the process, that a run has
  // taken the desktop over.
  auto keyed = [] { return GetSysColor(COLOR_BACKGROUND) == kOverlayKeyColor; };
  {
    RendererProcess::Process first;
    ASSERT_TRUE(RendererProcess::Start(first, RENDERER_PATH, "/w"));
    ASSERT_TRUE(WaitUntil(keyed, 30000));
    // Ends the process with no chance to clean up, so the style below is still the overlay's.
    TerminateProcess(first.process, 9);  // SIGKILL
    first.Wait(5000);
  }
  EXPECT_EQ(WallpaperStyleValue(), "2");

  RendererProcess::Process second;
  ASSERT_TRUE(RendererProcess::Start(second, RENDERER_PATH, "/w"));
  // The start puts the desktop back before it saves it, then keys it again.
  ASSERT_TRUE(WaitUntil(
      [] { return RendererProcess::ReadLog().find("Restoring the desktop of an earlier wallpaper run") != std::string::npos; },
      30000));
  // The killed run left the key colour behind, so this condition would hold at once without the
  // wait for the log line above.
  ASSERT_TRUE(WaitUntil(keyed, 30000));
  HWND window = RendererProcess::WaitForRendererWindow(GetProcessId(second.process));
  ASSERT_NE(window, nullptr);
  // A close request while loading ends the process at once, before it puts
  // the desktop back: close it once the town is loaded.
  ASSERT_TRUE(WaitUntil(
      [] {
        // The search for the loaded town starts at the restore line, so a scene loaded by the
        // first run does not count.
        const std::string log = RendererProcess::ReadLog();
        const size_t restored = log.find("Restoring the desktop of an earlier wallpaper run");
        return restored != std::string::npos && log.find("InitScene() finished.", restored) != std::string::npos;
      },
      30000));
  PostMessageA(window, WM_CLOSE, 0, 0);
  // STILL_ACTIVE would mean that the process was still running after 20 seconds.
  EXPECT_NE(second.Wait(20000), STILL_ACTIVE);
  // These are the user's values and not the overlay's, because the second run put them back before
  // it saved. Otherwise it would have saved "2" and the key colour as the user's choice.
  EXPECT_EQ(WallpaperStyleValue(), "10");
  EXPECT_EQ(DeskWallpaper(), "C:\\Pictures\\lake.jpg");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x123456u);
}

}  // namespace
