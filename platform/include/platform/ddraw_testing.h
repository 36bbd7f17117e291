// Hooks for tests of the simulated DirectDraw overlay: the card's overlay
// hardware (machine-wide), the process's overlay as last shown, and surface
// loss.
#pragma once

#include <platform/wintypes.h>

#include <vector>

namespace Platform {
namespace DirectDrawTesting {

// What the simulated card offers; kept in the machine root so that every
// process sees it. Everything is on by default.
struct OverlayHardware {
  bool overlay = true;       // DDCAPS_OVERLAY
  bool stretch = true;       // DDCAPS_OVERLAYSTRETCH
  bool destColorKey = true;  // DDCKEYCAPS_DESTOVERLAY
  bool uyvy = true;          // "UYVY" overlay surfaces
  bool yuy2 = true;          // "YUY2" overlay surfaces
};
void SetOverlayHardware(const OverlayHardware& hardware);
OverlayHardware GetOverlayHardware();

// The process's most recently created overlay surface.
struct OverlayState {
  bool exists = false;
  bool shown = false;       // UpdateOverlay with DDOVER_SHOW (hidden again by a loss)
  DWORD colorKey = 0;       // the destination key of the last UpdateOverlay
  DWORD fourCC = 0;
  DWORD width = 0;
  DWORD height = 0;
  LONG pitch = 0;           // bytes between rows of both buffers
  DWORD flips = 0;
  DWORD restores = 0;       // successful Restore calls on the overlay
  std::vector<BYTE> shown_bytes;  // the front buffer: height rows of pitch bytes
};
OverlayState GetOverlayState();

// Marks every surface of the process lost, as a mode switch does; the
// overlay is hidden.
void LoseSurfaces();
// Restore fails with DDERR_GENERIC while set.
void SetRestoreFails(bool fails);

}  // namespace DirectDrawTesting
}  // namespace Platform
