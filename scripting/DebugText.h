// Screen places of debug text over scene points.
#pragma once

#include <d3dx9.h>

// The viewport pixel of a point seen by the current view and projection;
// false when it lies outside the view or behind the eye.
bool ProjectToScreen(const D3DXVECTOR3& point, int* x, int* y);
