// Test hook of the D3DX face and vertex optimisers.
#pragma once

#include <d3d9.h>

namespace Platform {
namespace D3DXTesting {

enum class OptimizeStep { Faces, Vertices };

// The next `count` calls of that optimiser fail with `result` (count 0 clears).
void FailNextOptimize(OptimizeStep step, HRESULT result, UINT count = 1);

}  // namespace D3DXTesting
}  // namespace Platform
