// Process-wide state of the frame overlay and of the F1 help.
#pragma once

#include <memory>

#include "Timer.h"

// Values Render takes at its first call (and at the first frame that shows
// the frame rate), kept for the rest of the process.
struct CFrameOverlayState {
  bool m_bFirstFrame = true;
  bool m_bFirstStatistics = true;
  bool m_bTuningRead = false;
  bool m_bPanelEnabled = false;
  float m_fShadowShiftX = 0.0f;
  float m_fShadowShiftY = 0.0f;
  bool m_bLogoColourRead = false;
  int m_LogoColour[3] = {0, 0, 0};
};

// The F1 help's clock and the delay and duration a further row would have.
struct CHotKeyHelpState {
  std::unique_ptr<CLocalTimer> m_pClock;
  float m_fDelay = 0.0f;
  float m_fDuration = 7.0f;
  bool m_bFirstTime = true;
};

extern CFrameOverlayState g_FrameOverlay;
extern CHotKeyHelpState g_HotKeyHelp;
