// The render, texture-stage and sampler states a device starts with and
// returns to on Reset.
#pragma once

#include <d3d9.h>

namespace d3d9sw {

// rs holds 256 render states, ts 33 stage states, ss 14 sampler states.
void FillDefaultRenderStates(DWORD* rs, bool depthEnabled, float maxPointSize);
void FillDefaultStageStates(DWORD* ts, UINT stage);
void FillDefaultSamplerStates(DWORD* ss);

}  // namespace d3d9sw
