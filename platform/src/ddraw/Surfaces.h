// DirectDraw surfaces of the simulated card: the primary surface and overlay
// flip chains with real memory.
#pragma once

#include <ddraw.h>

namespace Platform {

// The card's capabilities as GetCaps reports them.
void FillDirectDrawCaps(DDCAPS* caps);
// CreateSurface for a primary surface or an overlay flip chain.
HRESULT CreateDirectDrawSurface(const DDSURFACEDESC2* desc, IDirectDrawSurface7** surface);

}  // namespace Platform
