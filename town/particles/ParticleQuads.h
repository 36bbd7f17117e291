// What the particle renderers share: the pooled quad indices, the alpha byte,
// the white material, the frame's matrices and fog, the fixed-step count and
// the update threads' clock.
#pragma once

#include "BufferManager.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DeviceStateManager;
class Effect;
class Technique;

// A pooled "Particles" index range of `quads` particle quads, written once:
// (b, b+3, b+1), (b+1, b+3, b+2) for b = 4q.
std::shared_ptr<CManagedIndexBuffer> CreateParticleIndices(DWORD quads);

// The vertex alpha byte of an opacity: trunc(alpha x 255), 0 below 0 (or not
// a number), 255 above 1.
DWORD ParticleAlphaByte(float alpha);

// An atlas count from its key: the value truncated, at least 1.
uint64_t ParticleAtlasCount(float value);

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

// The opacity factor of a particle of that age: the fade-in rule while age <
// fadeIn, the fade-out rule near the end of its life, 1 between.
float ParticleFadeAlpha(float age, float fadeIn, float fadeOut, float life);

// Copies the effect `name` and its first technique; false, changing
// nothing, when the effect manager has no such effect.
bool LoadParticleEffect(const char* name, Effect& effect, Technique& technique);

// An update thread's wait for its next cycle: until `interval` seconds after
// `last`, sleeping 1 ms at a time; a stop request ends it at once. Returns
// the time the wait ended.
int64_t WaitForParticleCycle(int64_t last, double interval, const std::atomic<bool>& stop);

// Main thread: raises the stop flag and joins the thread; the handle and id
// are cleared. Nothing without a thread, or when asked on the thread itself.
void JoinParticleThread(std::atomic<bool>& stop, HANDLE& thread, unsigned& threadId);
