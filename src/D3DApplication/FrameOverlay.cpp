// The application's frame: clear, scene, listener, then the overlay of the
// tuning panel, the frame rate and the on-screen messages; the hot-key help.
#include "FrameOverlay.h"

#include <algorithm>

#include "DeviceStateManager.h"
#include "LoadingScreen.h"
#include "Log.h"
#include "OnScreenMessages.h"
#include "ScreensaverApp.h"
#include "TuningTextSink.h"

CFrameOverlayState g_FrameOverlay;
CHotKeyHelpState g_HotKeyHelp;

namespace {

// An opaque colour from three integer channels (their low bytes).
D3DXCOLOR OpaqueColour(const int rgb[3]) {
  // The cast to D3DCOLOR picks the packed-colour constructor of D3DXCOLOR, which turns each byte
  // into a 0 to 1 float. For example {46, 94, 147} packs to 0xFF2E5E93. The masks keep a channel
  // from spilling into its neighbour, so 256 becomes 0.
  return D3DXCOLOR(static_cast<D3DCOLOR>(0xFF000000u | ((rgb[0] & 0xFF) << 16) | ((rgb[1] & 0xFF) << 8) |
                                         (rgb[2] & 0xFF)));
}

// The variables hold channels on a 0 to 255 scale; fractions are cut off, and black is the default
// passed for them.
void ReadLogoColour(TuningControl& tuning, int rgb[3]) {
  rgb[0] = static_cast<int>(*tuning.Get("LogoColorR", 0.0f));
  rgb[1] = static_cast<int>(*tuning.Get("LogoColorG", 0.0f));
  rgb[2] = static_cast<int>(*tuning.Get("LogoColorB", 0.0f));
}

void ReadColour(TuningControl& tuning, const std::string& name, float r, float g, float b, float colour[4]) {
  colour[0] = *tuning.Get(name + ".r", r);
  colour[1] = *tuning.Get(name + ".g", g);
  colour[2] = *tuning.Get(name + ".b", b);
  // Alpha is fixed, so a colour has no ".a" variable.
  colour[3] = 1.0f;
}

// The panel's colours and layout from the "Tuning." variables.
TuningControl::CStyle ReadPanelStyle(TuningControl& tuning, float textScale) {
  // Render calls this on each frame that shows the panel, so changed colours and layout values are
  // picked up at the next frame.
  TuningControl::CStyle style;
  ReadColour(tuning, "Tuning.Colors.ActiveAdd", 0.79f, 0.65f, 0.65f, style.m_ActiveAdd);
  ReadColour(tuning, "Tuning.Colors.Branches", 0.64f, 0.40f, 0.0f, style.m_Branches);
  ReadColour(tuning, "Tuning.Colors.Leaves", 0.16f, 0.60f, 0.05f, style.m_Leaves);
  ReadColour(tuning, "Tuning.Colors.Values", 0.40f, 0.22f, 0.50f, style.m_Values);
  ReadColour(tuning, "Tuning.Colors.Details", 0.18f, 0.22f, 0.51f, style.m_Details);
  ReadColour(tuning, "Tuning.Colors.BackgroundColor", 0.0f, 0.0f, 0.0f, style.m_Background);
  ReadColour(tuning, "Tuning.Colors.Filter", 0.80f, 0.70f, 0.50f, style.m_Filter);
  ReadColour(tuning, "Tuning.Colors.Path", 0.70f, 0.20f, 0.0f, style.m_Path);
  // Switches are stored as floats; anything above 0.5 counts as on.
  style.m_bBackground = *tuning.Get("Tuning.EnableBackground", 1.0f) > 0.5f;
  style.m_BackgroundDispl[0] = *tuning.Get("Tuning.BackgroundDispl.x", 3.0f);
  style.m_BackgroundDispl[1] = *tuning.Get("Tuning.BackgroundDispl.y", 5.0f);
  style.m_TabShift = static_cast<int>(*tuning.Get("Tuning.TabShift", 15.0f));
  style.m_Scale = textScale * *tuning.Get("Tuning.FontScale", 1.0f);
  style.m_Pos[0] = *tuning.Get("Tuning.Pos.x", 10.0f);
  style.m_Pos[1] = *tuning.Get("Tuning.Pos.y", 240.0f);
  style.m_ShowedLines = static_cast<int>(*tuning.Get("Tuning.ShowedParametersDispl", 7.0f));
  return style;
}

// A reciprocal, so byte counts are multiplied by it, not divided: 52428800 * kMiB gives 50.0.
const double kMiB = 1.0 / 1048576.0;

}  // namespace

// Draws one frame. Text is only queued in m_OverlayText along the way and goes to the device in a
// single Draw just before EndScene, so new overlay text has to be added ahead of that call. If
// BeginScene fails the drawing is skipped, yet the first-frame bookkeeping still runs and the
// result is still S_OK.
HRESULT CScreensaverApp::Render() {
  CFrameOverlayState& state = g_FrameOverlay;
  if (!state.m_bTuningRead) {
    state.m_bTuningRead = true;
    // Both variables must be on. They are read once with the shadow shifts, so unlike the panel's
    // style a later change has no effect in this process.
    state.m_bPanelEnabled =
        *m_Tuning.Get("Tuning.EnableDraw", 0.0f) > 0.5f && *m_Tuning.Get("EnableControl", 0.0f) > 0.5f;
    state.m_fShadowShiftX = *m_Tuning.Get("NamesTextShadowShiftX", 0.0f);
    state.m_fShadowShiftY = *m_Tuning.Get("NamesTextShadowShiftY", 0.0f);
  }
  if (state.m_bFirstFrame) m_fFirstFrameTime = static_cast<float>(m_AppClock.GetTime());

  DeviceStateManager* states = DeviceStateManager::Instance();
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    m_pd3dDevice->Clear(0, nullptr, ClearFlagsFor(m_pd3dDevice, m_dwMinStencilBits > 0), m_ClearColor, 1.0f, 0);
    // 0x7 enables red, green and blue only: draws made under this mask leave the target's alpha as
    // it was.
    states->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
    m_bFrameRendered = true;

    RenderScene();
    if (m_bSoundActive) UpdateListener();

    if (state.m_bPanelEnabled) {
      // Unbinds whatever pixel shader the scene left on the device.
      m_pd3dDevice->SetPixelShader(nullptr);
      const TuningControl::CStyle style = ReadPanelStyle(m_Tuning, m_fTextScale);
      CTuningTextSink sink(m_OverlayText, m_OverlayFont);
      m_Tuning.Draw(sink, style);
      m_Tuning.GetRoot().Draw(sink, style, 0, 0, " --------", m_Tuning.GetCursorLine(), m_Tuning.GetDetails());
    }

    if (m_bShowFPS) AddFrameRateText();

    COnScreenMessages* messages = GetOnScreenMessages();
    // The shifts are kept unscaled and multiplied here on each frame, so they follow a change of
    // m_fScaleX or m_fScaleY.
    messages->m_fShadowOffsetX = state.m_fShadowShiftX * m_fScaleX;
    messages->m_fShadowOffsetY = state.m_fShadowShiftY * m_fScaleY;
    messages->Draw(m_OverlayText);

    m_OverlayText.Draw();
    // The text is queued anew each frame; without this, the strings of earlier frames would pile
    // up.
    m_OverlayText.Clear();
    m_pd3dDevice->EndScene();
    ++m_nFramesDrawn;

    // Skips the time before a usable rate exists, since a 0 would stay the lowest rate for good.
    // The first accepted rate seeds both ends: 60, then 45, then 75 gives a lowest of 45 and a
    // highest of 75.
    if (m_fFPS > 1.0f) {
      if (state.m_bFirstStatistics) {
        state.m_bFirstStatistics = false;
        m_fLowestFPS = m_fHighestFPS = m_fFPS;
      }
      m_fLowestFPS = std::min(m_fLowestFPS, m_fFPS);
      m_fHighestFPS = std::max(m_fHighestFPS, m_fFPS);
    }
  }

  // Logged after the drawing, so the counters include what the first frame itself caused to be
  // created.
  if (state.m_bFirstFrame) {
    state.m_bFirstFrame = false;
    const DWORD* counters = states->m_Counters;
    LogPrintf(MainLog, "Total video memory used: %.1f\n", counters[DeviceStateManager::kTotal] * kMiB);
    LogPrintf(MainLog, " vertex buffers: %.1f\n", counters[DeviceStateManager::kVertexBuffers] * kMiB);
    LogPrintf(MainLog, " index buffers: %.1f\n", counters[DeviceStateManager::kIndexBuffers] * kMiB);
    LogPrintf(MainLog, " created textures: %.1f\n", counters[DeviceStateManager::kCreatedTextures] * kMiB);
    LogPrintf(MainLog, " loaded textures: %.1f\n", counters[DeviceStateManager::kLoadedTextures] * kMiB);
  }
  if (m_bWallpaperMode) StopOnWallpaperChange();
  return S_OK;
}

// Queues the rate for Render's text draw. It relies on Render having filled the shadow shifts
// already.
void CScreensaverApp::AddFrameRateText() {
  CFrameOverlayState& state = g_FrameOverlay;
  if (!state.m_bLogoColourRead) {
    state.m_bLogoColourRead = true;
    ReadLogoColour(m_Tuning, state.m_LogoColour);
  }
  const std::string text = FormatString("FPS: %4.1f", m_fFPS);
  const D3DXVECTOR2 position(8.0f * m_fScaleX, 8.0f * m_fScaleY);
  const D3DXVECTOR2 shift(state.m_fShadowShiftX * m_fScaleX, state.m_fShadowShiftY * m_fScaleY);
  // The black copy is added first and the coloured one is offset from it by minus the shift. With
  // both scales at 2 and both shifts at 1, black goes to (16, 16) and the colour to (14, 14).
  m_OverlayText.AddText(text, position, D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f), m_fTextScale);
  m_OverlayText.AddText(text, position - shift, OpaqueColour(state.m_LogoColour), m_fTextScale);
}

// Takes position and spacing in unscaled layout units and only queues the rows; the caller has to
// draw m_OverlayText afterwards.
void CScreensaverApp::DrawHotKeyHelp(D3DCOLOR colour, int x, int y, int spacing) {
  const float f = TextSizeFactor(m_d3dpp.BackBufferWidth);
  const int labelX = static_cast<int>(static_cast<float>(x) * m_fScaleX);
  const int helpX = static_cast<int>(m_fScaleX * 20.0f) + labelX;
  int rowY = static_cast<int>(static_cast<float>(y) * m_fScaleY);
  // The row step is cut to whole pixels: spacing 15 at a scale of 1.5 with f = 1 gives 24.5, so
  // 24.
  const int step = static_cast<int>(static_cast<float>(spacing) * m_fScaleY + 2.0f * f);
  const D3DXCOLOR textColour(colour);
  const D3DXVECTOR2 bottomLeft(0.0f, 1.0f);
  for (const HotKeyEntry& entry : m_HotKeys) {
    // An entry lacking either text is passed over without leaving an empty row.
    if (entry.label.empty() || entry.help.empty()) continue;
    m_OverlayText.AddAlignedText(entry.label, D3DXVECTOR2(static_cast<float>(labelX), static_cast<float>(rowY)),
                                 bottomLeft, textColour, m_fTextScale);
    m_OverlayText.AddAlignedText(entry.help, D3DXVECTOR2(static_cast<float>(helpX), static_cast<float>(rowY)),
                                 bottomLeft, textColour, m_fTextScale);
    rowY += step;
  }
}

// Handles one request for the help, by the time since it was last shown. The first request, or one
// after more than 7 s, queues the rows anew; one made while the rows fade in or out is ignored;
// one made while they are fully shown hurries them to their fade-out.
void CScreensaverApp::ShowHotKeyHelp() {
  CHotKeyHelpState& help = g_HotKeyHelp;
  COnScreenMessages* messages = GetOnScreenMessages();
  if (!help.m_pClock) help.m_pClock.reset(new CLocalTimer());
  const float f = TextSizeFactor(m_d3dpp.BackBufferWidth);

  bool show = help.m_bFirstTime;
  if (!show) {
    float t = static_cast<float>(help.m_pClock->GetTime());
    if (t > 7.0f) {
      show = true;
    } else {
      t = static_cast<float>(help.m_pClock->GetTime());
      if (t <= help.m_fDelay + messages->m_fFadeIn) return;  // still appearing
      if (t >= help.m_fDuration + help.m_fDelay - messages->m_fFadeOut) return;  // already disappearing
      // Fully shown: every row runs on to its fade-out at once.
      const float m = help.m_fDuration - (t - (messages->m_fFadeIn + help.m_fDelay)) - messages->m_fFadeOut;
      // Moving the start times back by m makes the messages older, and moving the clock on by m
      // keeps it in step. With delay 1.0, duration 4.5 and both fades 0.5, a request at t = 3
      // gives m = 2.5 and a clock of 5.5. That is past the fade-out limit of 5.0, so further
      // requests are ignored until the clock passes 7.
      for (OnScreenMessage& message : messages->m_Messages) message.start -= m;
      help.m_pClock->SetTime(t + m);
    }
  }
  if (show) {
    help.m_bFirstTime = false;
    const int labelX = static_cast<int>(m_fScaleX * 37.0f);
    const int helpX = static_cast<int>(m_fScaleX * 20.0f) + labelX;
    int rowY = static_cast<int>(100.0f * m_fScaleY);
    const int step = static_cast<int>(2.0f * f + m_fScaleY * 15.0f);
    int rgb[3];
    ReadLogoColour(m_Tuning, rgb);
    const D3DXCOLOR colour = OpaqueColour(rgb);
    float delay = 0.0f, duration = 7.0f;
    for (const HotKeyEntry& entry : m_HotKeys) {
      if (entry.label.empty() || entry.help.empty()) continue;
      messages->Add(entry.label, D3DXVECTOR2(static_cast<float>(labelX), static_cast<float>(rowY)), colour,
                    m_fTextScale, delay, duration);
      messages->Add(entry.help, D3DXVECTOR2(static_cast<float>(helpX), static_cast<float>(rowY)), colour,
                    m_fTextScale, delay, duration);
      rowY += step;
      // Rows appear one after another, and later rows get a shorter time: after ten rows the next
      // would have delay 1.0 and duration 4.5. The duration stays positive for the first 28 rows.
      delay += 0.1f;
      duration -= 0.25f;
    }
    help.m_fDelay = delay;
    help.m_fDuration = duration;
    // Restarts the 7 s window that the next request is measured against.
    help.m_pClock->SetTime(0.0f);
  }
  help.m_pClock->GetTime();
}

// The limits are inclusive: a width of 1024 takes entry 2, 1025 takes entry 3, and anything above
// 1280 takes the last.
float CScreensaverApp::TextSizeFactor(UINT width) const {
  if (width <= 640) return m_fTextSizeFactors[0];
  if (width <= 800) return m_fTextSizeFactors[1];
  if (width <= 1024) return m_fTextSizeFactors[2];
  if (width <= 1280) return m_fTextSizeFactors[3];
  return m_fTextSizeFactors[4];
}

int CScreensaverApp::GetMessageAlpha() {
  const COnScreenMessages* messages = GetOnScreenMessages();
  // The front message stands for the whole list; an empty list gives 0.
  return messages->m_Messages.empty() ? 0 : messages->m_Messages.front().alpha;
}
