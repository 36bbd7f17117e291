// What the particle renderers share: the pooled quad indices, the alpha byte,
// the white material, the frame's matrices and fog, the fixed-step count and
// the update threads' clock.
#pragma once

#include "BufferManager.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>

class DeviceStateManager;
class Technique;

// A pooled "Particles" index range of `quads` particle quads, written once:
// (b, b+3, b+1), (b+1, b+3, b+2) for b = 4q.
std::shared_ptr<CManagedIndexBuffer> CreateParticleIndices(DWORD quads);

// The vertex alpha byte of an opacity: trunc(alpha x 255), 0 below 0 (or not
// a number), 255 above 1.
DWORD ParticleAlphaByte(float alpha);

// Sets a white material: diffuse and ambient (1, 1, 1, 1), power 1.
void SetWhiteParticleMaterial(IDirect3DDevice9* device);

// The cached transform `type`, transposed for a shader constant.
D3DXMATRIX TransposedTransform(DeviceStateManager* manager, D3DTRANSFORMSTATETYPE type);

// "FogColor" from the cached fog colour / 255 and "FogDensity" from the
// cached density in all four components.
void SetParticleFogVariables(Technique& technique, DeviceStateManager* manager);

// Whole steps of `step` seconds in dt plus the remainder, which keeps what is
// left. A step of 0 or less (or not a number) steps nothing and keeps the
// time; a time that is not finite is dropped.
int FixedSteps(float dt, float step, float& remainder);

// Monotonic nanoseconds from the performance counter.
int64_t ParticleClockNanoseconds();
