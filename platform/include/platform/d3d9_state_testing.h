// Test hook of the software device's IDirect3DDevice9::SetRenderState: a
// rule that makes the device clamp or ignore chosen render states on Set, as
// some drivers do.
#pragma once

#include <d3d9.h>

#include <functional>

namespace Platform {
namespace D3D9Testing {

// The rule gets the state, the value set and the value the device holds,
// and answers the value the device keeps (the old one to ignore the Set).
// An empty rule clears it.
using RenderStateRule = std::function<DWORD(D3DRENDERSTATETYPE state, DWORD value, DWORD current)>;
void SetRenderStateRule(RenderStateRule rule);

// The value the device keeps for a Set; used by the device.
DWORD ApplyRenderStateRule(D3DRENDERSTATETYPE state, DWORD value, DWORD current);

}  // namespace D3D9Testing
}  // namespace Platform
