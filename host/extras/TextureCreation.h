// Sizes of surfaces in the video-memory counters.
#pragma once

#include <d3d9.h>

// The surface's bytes by the counters' rule; 0 for no surface.
UINT GetSurfaceByteSize(IDirect3DSurface9* surface);
