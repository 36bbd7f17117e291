// The loading screen's process-wide state, kept from its first frame to the
// end of the process.
#pragma once

#include <windows.h>

struct CLoadingScreenState {
  bool m_bLogoLookedFor = false;
  RECT m_LogoRect = {0, 0, 0, 0};
  float m_fLogoBottomLimit = 0.0f;
  BYTE m_LastPercentage = 255;  // 255: no frame drawn yet
  DWORD m_dwLastDrawTime = 0;  // timeGetTime of the last frame drawn
  bool m_bClockStarted = false;
};

extern CLoadingScreenState g_LoadingScreen;

// Clear flags for the current render target: the target, and the depth
// buffer (with its stencil when wanted and present) when one is set.
DWORD ClearFlagsFor(IDirect3DDevice9* device, bool stencil);
