/*
 * Helpers for particle drawing and for threads that update particles. The drawing side fills quad
 * indices, converts opacities and hands matrices, fog and effects to the shaders. The timing side
 * splits time into fixed steps and paces, stops and joins an update thread by one nanosecond clock
 * and a shared stop flag.
 */
#include "ParticleQuads.h"

#include <DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/EffectManager.h>
#include <Engine/Technique.h>
#include <Storage.h>

#include <windows.h>

#include <cmath>
#include <cstring>

std::shared_ptr<CManagedIndexBuffer> CreateParticleIndices(DWORD quads) {
  std::shared_ptr<CManagedIndexBuffer> range = CIndexBufferManager::Instance()->CreateBuffer(
      quads * 6 * 4, D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, false, "Particles");
  auto* indices = reinterpret_cast<uint32_t*>(range->Lock(true));
  // Without memory the range is still returned, but its indices are unwritten.
  if (indices)
    for (uint32_t q = 0; q < quads; ++q) {
      const uint32_t b = 4 * q;
      uint32_t* out = indices + 6 * q;
      out[0] = b, out[1] = b + 3, out[2] = b + 1;
      out[3] = b + 1, out[4] = b + 3, out[5] = b + 2;
    }
  return range;
}

DWORD ParticleAlphaByte(float alpha) {
  const float scaled = alpha * 255.0f;
  // Written as a negation so that a value that is not a number gives 0; an opacity of 0.5 gives
  // 127.
  if (!(scaled > 0)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<DWORD>(scaled);
}

uint64_t ParticleAtlasCount(float value) { return value >= 1 ? static_cast<uint64_t>(value) : 1; }

void SetWhiteParticleMaterial(IDirect3DDevice9* device) {
  D3DMATERIAL9 material;
  std::memset(&material, 0, sizeof(material));
  material.Diffuse = material.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  material.Power = 1;
  device->SetMaterial(&material);
}

D3DXMATRIX TransposedTransform(DeviceStateManager* manager, D3DTRANSFORMSTATETYPE type) {
  D3DXMATRIX transposed;
  D3DXMatrixTranspose(&transposed, reinterpret_cast<const D3DXMATRIX*>(&manager->GetTransform(type)));
  return transposed;
}

void SetParticleFogVariables(Technique& technique, DeviceStateManager* manager) {
  const DWORD color = manager->GetRenderState(D3DRS_FOGCOLOR);
  technique.SetVector("FogColor", D3DXVECTOR4(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                                              (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f));
  float density;
  const DWORD bits = manager->GetRenderState(D3DRS_FOGDENSITY);
  // The render state holds the density's float bits in a DWORD, so they are copied, not converted.
  std::memcpy(&density, &bits, sizeof(density));
  technique.SetVector("FogDensity", D3DXVECTOR4(density, density, density, density));
}

int FixedSteps(float dt, float step, float& remainder) {
  const float t = dt + remainder;
  if (!std::isfinite(t)) return 0;
  if (!(step > 0)) {
    remainder = t;
    return 0;
  }
  // With dt 0.025, a remainder of 0.003 and a step of 0.01, t is 0.028: two steps, and 0.008 is
  // kept.
  const float r = std::fmod(t, step);
  remainder = r;
  // t - r is a whole number of steps; the quotient is rounded so that a
  // float just below it does not lose a step the remainder no longer holds.
  const double steps = std::round(static_cast<double>(t - r) / step);
  if (!(steps >= 1)) return 0;
  // Limited before the cast, since the quotient may exceed an int.
  return steps >= 2147483647.0 ? 2147483647 : static_cast<int>(steps);
}

int64_t ParticleClockNanoseconds() {
  LARGE_INTEGER frequency, counter;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&counter) || frequency.QuadPart <= 0)
    return static_cast<int64_t>(GetTickCount64()) * 1000000;
  const uint64_t f = static_cast<uint64_t>(frequency.QuadPart), c = static_cast<uint64_t>(counter.QuadPart);
  // Seconds and rest are scaled separately, because the full counter times 1e9 would soon overflow
  // 64 bits. At 10 MHz, 25,000,000 ticks give 2 s plus 500,000,000 ns.
  return static_cast<int64_t>(c / f * 1000000000u + c % f * 1000000000u / f);
}

float ParticleFadeAlpha(float age, float fadeIn, float fadeOut, float life) {
  if (age < fadeIn) return age / fadeIn;
  // With a life of 5 and a fade-out of 2, age 4 gives 0.5.
  if (age > life - fadeOut) return (life - age) / fadeOut;
  return 1;
}

bool LoadParticleEffect(const char* name, Effect& effect, Technique& technique) {
  EffectManager* manager = EffectManager::Instance(Storage::GetMainStorage());
  EffectPtr found = manager ? manager->GetEffect(name) : nullptr;
  if (!found) return false;
  effect = *found;
  // An effect without techniques still counts as loaded, and `technique` keeps its old value.
  if (!effect.m_Techniques.empty()) technique = effect.m_Techniques.front();
  return true;
}

int64_t WaitForParticleCycle(int64_t last, double interval, const std::atomic<bool>& stop) {
  // An interval that is not positive, not a number or at least 1e9 seconds means no wait.
  const int64_t deadline = last + static_cast<int64_t>(interval > 0 && interval < 1e9 ? interval * 1e9 : 0.0);
  int64_t now = ParticleClockNanoseconds();
  while (now < deadline && !stop) {
    Sleep(1);
    now = ParticleClockNanoseconds();
  }
  return now;
}

void JoinParticleThread(std::atomic<bool>& stop, HANDLE& thread, unsigned& threadId) {
  // A thread waiting for its own end would never return.
  if (!thread || GetCurrentThreadId() == threadId) return;
  // The flag stays raised after the join, so it must be lowered before another thread uses it.
  stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
  threadId = 0;
}
