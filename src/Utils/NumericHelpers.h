// Small numeric helpers shared by the subsystems: a uniform random float,
// the least-used choice, the random engines, the fast square root, the clip
// planes of a view-projection matrix and a ray-against-box test.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "StartupGlobals.h"

// A float's bit pattern and back (render states take floats as their bits).
float FloatFromBits(uint32_t bits);
uint32_t BitsFromFloat(float value);

// Uniform value between a and b, both included, from the C library's rand.
float RandomFloat(float a, float b);

// All indices not in `excluded` that share the smallest count, ascending.
// The list is shared by every caller and valid until the next call.
std::vector<int>& FindLeastUsedIndices(const std::vector<int>& excluded, const std::vector<int>& counts);

// Random engines, each seeded once from the system's random device.
struct SeededRandomEngine : std::mt19937 {
  SeededRandomEngine() : std::mt19937(std::random_device()()) {}
};
extern Startup::Global<SeededRandomEngine> g_VehicleGroupsRandomEngine;
extern Startup::Global<SeededRandomEngine> g_CarSystemRandomEngine;
extern Startup::Global<SeededRandomEngine> g_HeadRotationRandomEngine;

// Mantissas of square roots: entries 0..32767 for the values 2 to 4,
// entries 32768..65535 for the values 1 to 2, by the 15 highest mantissa
// bits of the value.
struct SqrtTables {
  SqrtTables() { InitSqrtTables(); }
  void InitSqrtTables();
  uint32_t m_Entries[65536];
};
extern Startup::Global<SqrtTables> g_SqrtTables;

// Square root from the tables, from the 15 highest mantissa bits of x; x
// must not be negative.
inline float FastSqrt(float x) {
  uint32_t d;
  std::memcpy(&d, &x, sizeof(d));
  if (d == 0) return 0.0f;
  uint32_t exponent = (((d - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
  uint32_t bits = exponent | g_SqrtTables->m_Entries[(d >> 8) & 0xFFFF];
  float result;
  std::memcpy(&result, &bits, sizeof(result));
  return result;
}

// The six clip planes (left, right, top, bottom, near, far) of a
// view-projection matrix, not normalised; inside is a x + b y + c z + d >= 0.
void ExtractFrustumPlanes(D3DXPLANE* planes, const D3DXMATRIX& m);

// The eight corners of a box: min, max, then (min.x, min.y, max.z),
// (min.x, max.y, max.z), (max.x, min.y, max.z), (max.x, min.y, min.z),
// (max.x, max.y, min.z), (min.x, max.y, min.z).
void GetBoxCorners(const D3DXVECTOR3& min, const D3DXVECTOR3& max, D3DXVECTOR3* corners);

// Whether the ray o + t v, t >= 0, meets the box [lo, hi].
bool IntersectRayBox(const D3DXVECTOR3& o, const D3DXVECTOR3& v, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi);

// π and one degree in radians.
const float kPi = 3.14159265f;
const float kDegrees = 0.017453292f;

// Up in the world: z.
const D3DXVECTOR3 kUp(0, 0, 1);

// `v` scaled to length 1 (D3DXVec3Normalize).
inline D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}
