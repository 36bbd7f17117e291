// Test hooks of the software device's IDirect3DDevice9::ValidateDevice: a
// rule that refuses chosen stage setups, and the number of calls.
#pragma once

#include <d3d9.h>

#include <functional>

namespace Platform {
namespace D3D9Testing {

// The rule sees the device with its current states and textures and answers
// D3D_OK to let the device's own check run, or the failure to return. An
// empty rule clears it.
using ValidateRule = std::function<HRESULT(IDirect3DDevice9* device)>;
void SetValidateRule(ValidateRule rule);

// ValidateDevice calls of every device since the last reset.
UINT ValidateDeviceCalls();
void ResetValidateDeviceCalls();

// Counts one call and applies the rule; used by the device.
HRESULT CheckValidateRule(IDirect3DDevice9* device);

}  // namespace D3D9Testing
}  // namespace Platform
