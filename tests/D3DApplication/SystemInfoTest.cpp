// Windows product names, format names, the caps dump and the framework's
// error messages.
#include <gtest/gtest.h>
#include <platform/user_testing.h>

#include "D3DApp.h"
#include "Log.h"

namespace {

// One row of the table: the values the simulated system reports and the exact name expected for
// them. In the rows below, productType 1 leads to desktop names and 3 to server names.
struct ProductCase {
  DWORD major, minor, build;
  BYTE productType;
  DWORD edition;
  const char* csd;
  const char* expected;
};

// Takes its rows from the table below, each of which runs as a separate test.
class SystemInfoProductName : public ::testing::TestWithParam<ProductCase> {};

TEST_P(SystemInfoProductName, FollowsVersionProductTypeAndEdition) {
  const ProductCase& c = GetParam();
  Platform::SystemDescription description;
  description.majorVersion = c.major;
  description.minorVersion = c.minor;
  description.buildNumber = c.build;
  description.productType = c.productType;
  description.edition = c.edition;
  description.csdVersion = c.csd;
  // The description has to be in place before the name is asked for, since GetWindowsVersionName
  // takes no arguments.
  Platform::SetSystemDescription(description);
  EXPECT_EQ(GetWindowsVersionName(), c.expected);
}

// Windows 10 and 11 share version 10.0, so the build decides: 21999 is still 10 and 22000 is 11.
// The unknown edition 9999 adds no text, which leaves two spaces before the build. The service
// pack stands between edition and build, and the XP row has no bitness suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemInfoProductName,
    ::testing::Values(
        ProductCase{10, 0, 19045, 1, 48, "", "Microsoft Windows 10 Pro (build 19045), 64-bit"},
        ProductCase{10, 0, 22000, 1, 101, "", "Microsoft Windows 11 Home (build 22000), 64-bit"},
        ProductCase{10, 0, 21999, 1, 130, "", "Microsoft Windows 10 nterprise 2015 LTSB N Evaluation (build 21999), 64-bit"},
        ProductCase{10, 0, 17763, 3, 72, "", "Microsoft Windows Server 2016 Enterprise Evaluation  (build 17763), 64-bit"},
        ProductCase{10, 0, 19045, 1, 9999, "", "Microsoft Windows 10  (build 19045), 64-bit"},
        ProductCase{6, 1, 7601, 1, 1, "Service Pack 1",
                    "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit"},
        ProductCase{6, 2, 9200, 3, 10, "", "Microsoft Windows Server 2008 R2 Enterprise Edition (build 9200), 64-bit"},
        ProductCase{6, 3, 9600, 1, 48, "", "Microsoft Windows 8.1 Professional (build 9600), 64-bit"},
        ProductCase{5, 1, 2600, 1, 0, "", "Microsoft Windows XP Professional (build 2600)"},
        ProductCase{4, 0, 1381, 1, 0, "", "Unsupported Windows version"}));

TEST(SystemInfoFormats, NamesKnownFormatsAndMarksOthersUnknown) {
  EXPECT_STREQ(D3DFormatToString(D3DFMT_X8R8G8B8), "D3DFMT_X8R8G8B8");
  EXPECT_STREQ(D3DFormatToString(D3DFMT_R5G6B5), "D3DFMT_R5G6B5");
  EXPECT_STREQ(D3DFormatToString(D3DFMT_D24S8), "D3DFMT_D24S8");
  EXPECT_STREQ(D3DFormatToString(D3DFMT_DXT5), "D3DFMT_DXT5");
  EXPECT_STREQ(D3DFormatToString(D3DFMT_UNKNOWN), "D3DFMT_UNKNOWN");
  // A valid Direct3D format without a name in the table gets the same text as the made-up number
  // 12345. D3DFMT_UNKNOWN is different: it has a name of its own.
  EXPECT_STREQ(D3DFormatToString(D3DFMT_D32F_LOCKABLE), "UNKNOWN FORMAT");
  EXPECT_STREQ(D3DFormatToString(static_cast<D3DFORMAT>(12345)), "UNKNOWN FORMAT");
}

TEST(SystemInfoCaps, DumpWritesEachFieldInItsFormat) {
  CD3DApplication app("");
  // Zeroed first, so that fields not set below are printed as 0, as the last expected line checks.
  D3DCAPS9 caps = {};
  caps.Caps2 = 7;
  caps.MaxVertexW = 2.5f;
  caps.GuardBandLeft = -1.0f;
  caps.GuardBandBottom = 4.0f;
  // The macro packs major and minor into the low two bytes under a marker for the shader type; the
  // dump has to unpack them into "3.0".
  caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
  caps.PixelShaderVersion = D3DPS_VERSION(2, 1);
  // A negative value shows that the field is printed as signed.
  caps.VS20Caps.NumTemps = -3;
  // Cleared after the application is built, so that only the dump is searched.
  MainLog->m_strText.clear();
  app.LogDeviceCaps(caps);
  const std::string text = MainLog->GetText();
  for (const char* line : {"Caps2 = 7\n", "MaxVertexW = 2.500000\n",
                           "GuardBand Left,Top,Right,Botton = -1.000000,0.000000,0.000000,4.000000\n",
                           "VertexShaderVersion = 3.0\n", "PixelShaderVersion = 2.1\n", "VS20Caps.NumTemps = -3\n",
                           "MaxPixelShader30InstructionSlots = 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_LT(text.find("Caps = 0\n"), text.find("Caps2 = 7\n"));
}

// Keeps the framework's own window procedure out, so the window has nothing but the default
// handling.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(SystemInfoMessages, ShowErrorMessageShowsTheTextAndClosesTheWindow) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.lpszClassName = "SystemInfoTestWindow";
  RegisterClassA(&windowClass);
  CD3DApplication app("");
  app.m_hWnd = CreateWindowExA(0, "SystemInfoTestWindow", "t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  // Set so that the change to false made by the error message can be seen.
  app.m_bActive = true;
  // Emptied right before the calls, so the journal must hold exactly two entries.
  Platform::ClearUiJournal();

  // The code comes back unchanged, so a caller can show the error and return it in one statement.
  EXPECT_EQ(app.ShowErrorMessage(E_OUTOFMEMORY), E_OUTOFMEMORY);
  EXPECT_EQ(app.ShowErrorMessage(D3DAPPERR_NODIRECT3D), D3DAPPERR_NODIRECT3D);

  std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  // Stops the test here on a wrong count, because the entries are indexed next.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].caption, "D3D9 Application");
  EXPECT_EQ(journal[0].text, "Not enough memory.\n\nThis screensaver will now exit.");
  EXPECT_EQ(journal[0].style, static_cast<UINT>(MB_ICONERROR));
  // rfind from position 0 can match only at the start, so this tests the beginning of the text and
  // leaves the rest open.
  EXPECT_EQ(journal[1].text.rfind("Could not initialize Direct3D. You may\n", 0), 0u);
  EXPECT_FALSE(app.m_bActive);
  MSG msg;
  // The close is posted, not carried out, so the window still exists and has to be destroyed
  // below.
  EXPECT_TRUE(PeekMessageA(&msg, app.m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  DestroyWindow(app.m_hWnd);
}

}  // namespace
