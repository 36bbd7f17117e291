/*
 * Holds the shared random engines and the arithmetic for random picks, fast square roots and view
 * tests. The engines and the square-root tables sit in Global holders, built by a start-up row or
 * at first use, and FastSqrt reads the tables filled here. RandomFloat draws from rand and leaves
 * the engines untouched. The plane, corner and ray functions keep no state.
 */
#include "NumericHelpers.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cmath>

Startup::Global<SeededRandomEngine> g_VehicleGroupsRandomEngine;
Startup::Global<SeededRandomEngine> g_CarSystemRandomEngine;
Startup::Global<SeededRandomEngine> g_HeadRotationRandomEngine;
Startup::Global<SqrtTables> g_SqrtTables;

namespace {

std::vector<int> g_LeastUsedIndices;

}  // namespace

float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t BitsFromFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float RandomFloat(float a, float b) {
  const float k = FloatFromBits(0x38000100);  // 1 / 32767 in single precision
  float r = static_cast<float>(rand());
  return r * k * (b - a) + a;
}

std::vector<int>& FindLeastUsedIndices(const std::vector<int>& excluded, const std::vector<int>& counts) {
  g_LeastUsedIndices.clear();
  int best = INT_MAX;
  for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
    // Excluded indices are skipped before the comparison, so they cannot lower the minimum: with
    // counts {2, 1, 1} and 1 excluded, index 0 is listed first, then index 2 clears it and the
    // result is {2}. The result is empty when every index is excluded.
    if (std::find(excluded.begin(), excluded.end(), i) != excluded.end()) continue;
    if (counts[i] < best) {
      g_LeastUsedIndices.clear();
      g_LeastUsedIndices.push_back(i);
      best = counts[i];
    } else if (counts[i] == best) {
      g_LeastUsedIndices.push_back(i);
    }
  }
  return g_LeastUsedIndices;
}

void SqrtTables::InitSqrtTables() {
  for (uint32_t i = 0; i < 32768; ++i) {
    // The index fills mantissa bits 8 to 22. Roots of values from 1 up to 4 lie between 1 and 2,
    // so their exponent is fixed and the mantissa is enough. FastSqrt indexes with the lowest
    // exponent bit on top: 4.0 (0x40800000) gives entry 32768, mantissa 0, and a halved exponent,
    // hence 2.0.
    m_Entries[i] = BitsFromFloat(std::sqrt(FloatFromBits(0x40000000u | (i << 8)))) & 0x7FFFFF;
    m_Entries[32768 + i] = BitsFromFloat(std::sqrt(FloatFromBits(0x3F800000u | (i << 8)))) & 0x7FFFFF;
  }
}

void ExtractFrustumPlanes(D3DXPLANE* planes, const D3DXMATRIX& m) {
  // Vectors are rows multiplied from the left, so each clip coordinate is a dot product with one
  // column. The test -w <= x becomes c3 + c0 >= 0; depth starts at 0 rather than -w, so the near
  // plane is column 2 alone.
  auto column = [&m](int c) { return D3DXPLANE(m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]); };
  const D3DXPLANE c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
  planes[0] = D3DXPLANE(c3.a + c0.a, c3.b + c0.b, c3.c + c0.c, c3.d + c0.d);  // left
  planes[1] = D3DXPLANE(c3.a - c0.a, c3.b - c0.b, c3.c - c0.c, c3.d - c0.d);  // right
  planes[2] = D3DXPLANE(c3.a - c1.a, c3.b - c1.b, c3.c - c1.c, c3.d - c1.d);  // top
  planes[3] = D3DXPLANE(c3.a + c1.a, c3.b + c1.b, c3.c + c1.c, c3.d + c1.d);  // bottom
  planes[4] = c2;                                                              // near
  planes[5] = D3DXPLANE(c3.a - c2.a, c3.b - c2.b, c3.c - c2.c, c3.d - c2.d);  // far
}

void GetBoxCorners(const D3DXVECTOR3& a, const D3DXVECTOR3& b, D3DXVECTOR3* c) {
  c[0] = a;
  c[1] = b;
  c[2] = D3DXVECTOR3(a.x, a.y, b.z);
  c[3] = D3DXVECTOR3(a.x, b.y, b.z);
  c[4] = D3DXVECTOR3(b.x, a.y, b.z);
  c[5] = D3DXVECTOR3(b.x, a.y, a.z);
  c[6] = D3DXVECTOR3(b.x, b.y, a.z);
  c[7] = D3DXVECTOR3(a.x, b.y, a.z);
}

bool IntersectRayBox(const D3DXVECTOR3& o, const D3DXVECTOR3& v, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
  float tNear = -3.4028235e38f;
  float tFar = 3.4028235e38f;
  const float origins[3] = {o.x, o.y, o.z}, directions[3] = {v.x, v.y, v.z};
  const float lows[3] = {lo.x, lo.y, lo.z}, highs[3] = {hi.x, hi.y, hi.z};
  for (int axis = 0; axis < 3; ++axis) {
    const float origin = origins[axis], direction = directions[axis];
    const float low = lows[axis], high = highs[axis];
    // Dividing by a direction this small would give huge or infinite distances, so the origin
    // alone decides whether the ray lies between the two faces.
    if (std::fabs(direction) < 1e-5f) {
      if (origin < low || origin > high) return false;
      continue;
    }
    if ((origin < low && direction < 0.0f) || (origin > high && direction > 0.0f)) return false;
    const float inverse = 1.0f / direction;
    const float t1 = (low - origin) * inverse;
    const float t2 = (high - origin) * inverse;
    // Keep the overlap of the axis intervals: origin 0, direction 2 and faces at 4 and 6 give t
    // from 2 to 3. An empty overlap is a miss, and a negative tFar puts the box behind the origin;
    // tNear may be negative when the ray starts inside.
    tNear = std::max(tNear, std::min(t1, t2));
    tFar = std::min(tFar, std::max(t1, t2));
    if (tNear > tFar || tFar < 0.0f) return false;
  }
  return true;
}
