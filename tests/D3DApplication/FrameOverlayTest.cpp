// The frame overlay: frame-rate line, on-screen messages with their fades,
// the F1 help, the tuning panel switch and the frame-rate statistics.
#include "AppTestSupport.h"

namespace {

using namespace AppTest;

// The message list, the help state and the timer are global and outlive a TestApp. Tests that
// check exact times therefore set both the global time and the message list's own clock to zero
// before adding anything.
class FrameOverlay : public AppFixture {
 protected:
  void TearDown() override {
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableShowFPS", true);
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", true);
    AppFixture::TearDown();
  }
  // Moves the global time source (and every clock on it) to `seconds`.
  static void SetTime(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

TEST_F(FrameOverlay, FrameRateLineAndShadowScaleWithTheBackBuffer) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  struct Case {
    float scale;  // back-buffer size / 1024 x 768
    float shadow, text;
  };
  // At scale 1 the text sits at 7 and its shadow one shift further, at 8. Scale 2 doubles both, to
  // 14 and 16, so the shift grows with the back buffer too.
  for (const Case& c : {Case{1.0f, 8.0f, 7.0f}, Case{2.0f, 16.0f, 14.0f}}) {
    app.m_fScaleX = app.m_fScaleY = c.scale;
    g_FrameOverlay.m_fShadowShiftX = g_FrameOverlay.m_fShadowShiftY = 1.0f;  // the tuning file's shifts
    app.m_fFPS = 59.5f;
    // Drops the items of earlier drawing, so the two counted below come from this one call.
    app.m_OverlayText.Clear();
    app.AddFrameRateText();
    ASSERT_EQ(app.m_OverlayText.m_Items.size(), 2u);
    // The shadow is added first so that the text is drawn over it.
    const CachedText::Item& shadow = app.m_OverlayText.m_Items[0];
    const CachedText::Item& text = app.m_OverlayText.m_Items[1];
    EXPECT_EQ(shadow.text, "FPS: 59.5");
    EXPECT_EQ(shadow.x, c.shadow + 0.5f);  // items sit on pixel centres
    EXPECT_EQ(shadow.y, c.shadow + 0.5f);
    EXPECT_EQ(text.x, c.text + 0.5f);
    EXPECT_EQ(text.y, c.text + 0.5f);
    EXPECT_EQ(static_cast<D3DCOLOR>(shadow.colour), 0xFF000000u);
    EXPECT_EQ(static_cast<D3DCOLOR>(text.colour), 0xFFEB664Du);  // the logo colour 235, 102, 77
  }
}

TEST_F(FrameOverlay, HotKeyRowsAreSpacedByTheScaleAndTheTextFactor) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  struct Case {
    UINT width, height;
    float step;
  };
  for (const Case& c : {Case{1280, 1024, 22.0f}, Case{1920, 1080, 23.0f}, Case{640, 480, 12.0f}}) {
    SCOPED_TRACE(c.width);
    // The sizes are written straight into the fields the layout reads, which tests several
    // resolutions on one device.
    app.m_d3dpp.BackBufferWidth = c.width;
    app.m_fScaleX = c.width / 1024.0f;
    app.m_fScaleY = c.height / 768.0f;
    app.m_OverlayText.Clear();
    app.DrawHotKeyHelp(0xFF2E5E93, 37, 645, 15);
    const std::vector<CachedText::Item>& items = app.m_OverlayText.m_Items;
    ASSERT_EQ(items.size(), 2 * app.m_HotKeys.size());
    // Labels and help texts alternate, so a step of two compares neighbouring rows within the
    // label column.
    for (size_t i = 2; i < items.size(); i += 2) EXPECT_EQ(items[i].y - items[i - 2].y, c.step);
    // The column is scaled and then cut to a whole pixel: at width 1280 it is 37 * 1.25 = 46.25,
    // so 46, and the pixel centre makes it 46.5.
    EXPECT_EQ(items[0].x, static_cast<int>(37 * app.m_fScaleX) + 0.5f);  // labels on their column
    EXPECT_EQ(static_cast<D3DCOLOR>(items[0].colour), 0xFF2E5E93u);
  }
}

TEST_F(FrameOverlay, MessageWaitsFadesInStaysFadesOutAndGoes) {
  COnScreenMessages* messages = GetOnScreenMessages();
  SetTime(0.0f);
  messages->m_Clock.SetTime(0.0f);
  // The last two values are the delay and the duration, so the message lives from 0.5 to 2.5.
  messages->Add("Hello", D3DXVECTOR2(100.0f, 50.0f), D3DXCOLOR(1.0f, 0.5f, 0.0f, 1.0f), 1.0f, 0.5f, 2.0f);
  struct Case {
    float time;
    int items;  // drawn texts: the shadow and the text
    int alpha;
    size_t kept;
  };
  // Both fades take 0.25 s. At 0.625 half of the fade-in has passed, 0.5 * 255 = 127, and at 2.49
  // the remaining 0.01 s gives about 10. At exactly 2.5 nothing is drawn, but the message is still
  // kept with its last alpha; it is removed only once the time is past its end.
  const Case cases[] = {{0.25f, 0, 0, 1},    {0.5f, 0, 0, 1},     {0.625f, 2, 127, 1}, {0.75f, 2, 255, 1},
                        {1.5f, 2, 255, 1},   {2.25f, 2, 255, 1},  {2.375f, 2, 127, 1}, {2.49f, 2, 10, 1},
                        {2.5f, 0, 10, 1},    {2.51f, 0, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    SetTime(c.time);
    CachedText text;
    messages->Draw(text);
    EXPECT_EQ(text.m_Items.size(), static_cast<size_t>(c.items));
    EXPECT_EQ(messages->m_Messages.size(), c.kept);
    // Once the message is removed the list is empty and has no first element to look at.
    if (c.kept) {
      EXPECT_NEAR(messages->m_Messages[0].alpha, c.alpha, 1);
    }
    if (c.items == 2) {
      EXPECT_EQ(text.m_Items[0].colour.r, 0.0f);
      EXPECT_EQ(text.m_Items[1].colour.r, 1.0f);
      // Shadow and text share one alpha, so they fade together.
      EXPECT_FLOAT_EQ(text.m_Items[0].colour.a, text.m_Items[1].colour.a);
      EXPECT_LT(text.m_Items[1].x, text.m_Items[0].x);  // the text sits above and left of its shadow
    }
  }
}

TEST_F(FrameOverlay, MessageWithoutDurationIsNeverShown) {
  COnScreenMessages* messages = GetOnScreenMessages();
  SetTime(0.0f);
  // With a delay of 0.2 and no duration the message ends at the moment it starts. The three times
  // lie before, on and just after that moment; the last one must also remove it from the list.
  messages->Add("Never", D3DXVECTOR2(0.0f, 0.0f), D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, 0.2f, 0.0f);
  for (float t : {0.1f, 0.2f, 0.21f}) {
    SetTime(t);
    CachedText text;
    messages->Draw(text);
    EXPECT_TRUE(text.m_Items.empty()) << t;
  }
  EXPECT_TRUE(messages->m_Messages.empty());
}

TEST_F(FrameOverlay, F1ShowsTheTableAndSendsItOnToItsEnd) {
  SetMakerValue("EnableShowFPS", "1");
  SetMakerValue("EnableVideoRecording", "1");
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_EQ(app.m_HotKeys.size(), 6u);
  COnScreenMessages* messages = GetOnScreenMessages();
  SetTime(0.0f);
  messages->m_Clock.SetTime(0.0f);

  app.OnHotKey(VK_F1);
  ASSERT_EQ(messages->m_Messages.size(), 12u);
  // Each row starts 0.1 s after the one above and lasts 0.25 s less. Row 0 runs from 0 to 7 and
  // row 5 from 0.5 to 6.25, so the table builds up from the top and disappears from the bottom.
  for (size_t row = 0; row < 6; ++row) {
    for (size_t column = 0; column < 2; ++column) {
      const OnScreenMessage& message = messages->m_Messages[row * 2 + column];
      EXPECT_NEAR(message.start, 0.1f * row, 1e-5f);
      EXPECT_FLOAT_EQ(message.duration, 7.0f - 0.25f * row);
    }
    EXPECT_EQ(messages->m_Messages[row * 2].text, app.m_HotKeys[row].label);
    EXPECT_EQ(messages->m_Messages[row * 2 + 1].text, app.m_HotKeys[row].help);
  }
  // Both values are left as a seventh row would need them: 6 * 0.1 = 0.6 and 7 - 6 * 0.25 = 5.5.
  EXPECT_NEAR(g_HotKeyHelp.m_fDelay, 0.6f, 1e-5f);
  EXPECT_FLOAT_EQ(g_HotKeyHelp.m_fDuration, 5.5f);

  // Still appearing: ignored.
  SetTime(0.5f);
  app.OnHotKey(VK_F1);
  EXPECT_EQ(messages->m_Messages.size(), 12u);
  // An unchanged start time shows that the key press neither restarted nor shifted the rows.
  EXPECT_NEAR(messages->m_Messages[0].start, 0.0f, 1e-5f);

  // All visible: every row runs on to its fade-out, the last one first.
  SetTime(2.0f);
  app.OnHotKey(VK_F1);
  EXPECT_EQ(messages->m_Messages.size(), 12u);
  CachedText text;
  messages->Draw(text);
  // Index 11 is the help text of the last row, index 0 the label of the first. Right after the key
  // press the last row already fades while the first is still opaque.
  EXPECT_LT(messages->m_Messages[11].alpha, 255);
  EXPECT_EQ(messages->m_Messages[0].alpha, 255);
  SetTime(2.85f);
  messages->Draw(text);
  for (const OnScreenMessage& message : messages->m_Messages) EXPECT_LT(message.alpha, 255) << message.text;
  SetTime(3.01f);
  messages->Draw(text);
  EXPECT_TRUE(messages->m_Messages.empty());

  // After 7 s of the help clock the table shows again.
  SetTime(10.0f);
  app.OnHotKey(VK_F1);
  EXPECT_EQ(messages->m_Messages.size(), 12u);
}

TEST_F(FrameOverlay, TuningPanelOnlyWhenSwitchedOnAtTheFirstFrame) {
  struct Case {
    float enableDraw, enableControl;
    bool onLater;  // switched on only after the first frame
    bool drawn;
  };
  for (const Case& c : {Case{0, 1, false, false}, Case{1, 0, false, false}, Case{1, 1, false, true},
                        Case{0, 1, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.enableDraw << " " << c.enableControl << " " << c.onLater);
    // The switch is settled at a first frame, so each case has to begin with fresh overlay state
    // or it could inherit the previous case's result.
    ResetOverlayState();
    TestApp app;
    ASSERT_EQ(app.CreateDevice(), S_OK);
    *app.m_Tuning.Get("Tuning.EnableDraw", 0.0f) = c.enableDraw;
    *app.m_Tuning.Get("EnableControl", 0.0f) = c.enableControl;
    // The first frame still draws the loading screen's last text; the
    // second shows the overlay alone.
    app.Render();
    // Get returns a pointer to the live value, so the write takes effect at once. The panel must
    // still stay hidden, because the first frame has already passed.
    if (c.onLater) *app.m_Tuning.Get("Tuning.EnableDraw", 0.0f) = 1.0f;
    app.Render();
    // Render draws the frame and PresentFrame brings it to the screen, which is what ScreenImage
    // reads.
    app.PresentFrame();
    UINT width = 0, height = 0;
    const std::vector<DWORD> screen = Platform::D3D9Testing::ScreenImage(0, &width, &height);
    ASSERT_EQ(width, 1024u);
    // From the header line, nine lines above the panel's position, to the
    // root's line at that position.
    const float lineHeight = static_cast<float>(app.m_OverlayFont.m_LineHeight) * app.m_fTextScale;
    // With a line height of 16 the band starts at 240 - 144 = 96 and ends before 256. The lower
    // bound of 0 in the loop keeps a large font from indexing in front of the image.
    const int top = static_cast<int>(240.0f - 9.0f * lineHeight);
    int lit = 0;
    for (int y = std::max(top, 0); y < 240 + static_cast<int>(lineHeight); ++y) {
      // Counts the pixels that are not black; the mask drops the alpha byte, which may be set on a
      // black pixel as well.
      for (int x = 10; x < 400; ++x) lit += (screen[y * width + x] & 0xFFFFFF) != 0;
    }
    EXPECT_EQ(lit > 0, c.drawn) << lit;
  }
}

TEST_F(FrameOverlay, StatisticsStartAtTheFirstFrameAboveOneFPS) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  struct Case {
    float fps, lowest, highest;
  };
  // The cases build on each other. 0.5 leaves both values at 0, 60 is the first rate above one and
  // sets both, 30 then lowers only the minimum and 75 raises only the maximum.
  for (const Case& c : {Case{0.5f, 0.0f, 0.0f}, Case{60.0f, 60.0f, 60.0f}, Case{30.0f, 30.0f, 60.0f},
                        Case{75.0f, 30.0f, 75.0f}}) {
    app.m_fFPS = c.fps;
    app.Render();
    EXPECT_EQ(app.m_fLowestFPS, c.lowest) << c.fps;
    EXPECT_EQ(app.m_fHighestFPS, c.highest) << c.fps;
  }
  // The frame at 0.5 FPS counts as drawn too, although the statistics leave it out.
  EXPECT_EQ(app.m_nFramesDrawn, 4);
  EXPECT_TRUE(app.m_bFrameRendered);
  EXPECT_TRUE(Logged("Total video memory used: "));
  EXPECT_TRUE(Logged(" loaded textures: "));
}

TEST_F(FrameOverlay, FailedBeginSceneSkipsTheFrame) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  app.m_pd3dDevice->BeginScene();  // a scene already begun makes the next BeginScene fail
  app.Render();
  EXPECT_EQ(app.m_nFramesDrawn, 0);
  EXPECT_FALSE(app.m_bFrameRendered);
  // The memory line is logged even though the frame itself was skipped, so it does not depend on a
  // successful BeginScene.
  EXPECT_TRUE(Logged("Total video memory used: "));
  // Ends the scene the test opened itself, before the application and its device are torn down.
  app.m_pd3dDevice->EndScene();
}

}  // namespace
