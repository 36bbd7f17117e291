/*
 * Turns running time into smooth pseudo-random values per axis and applies them to an object's
 * world matrix as a rotation or a translation. SetRange or SetStrength chooses how samples are
 * scaled and which axes take part, and SetFrequency sets the speed of the three clocks. Apply then
 * calls GetValue, which reads the clocks, adds the offset, samples the gradient noise and scales
 * the result. GetValue returns a pointer to one vector shared by all instances, so a caller must
 * copy it before the next call.
 */
#include "Noise.h"

#include <cfloat>
#include <cmath>

#include "Object.h"

namespace {

const unsigned char kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The 256 entries are stored twice so that sums need no wrapping: the largest index is 255 + 255 +
// 1 = 511.
int g_Table[512];
bool g_bTableFilled = false;

// Runs from 0 to 1 with zero slope at both ends, which hides the borders between noise cells.
// Fade(0.5) = 0.125 * (0.5 * -12 + 10) = 0.5.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float Lerp(float t, float a, float b) { return a + t * (b - a); }

// The low four bits of the hash pick two of the coordinates and their signs, in place of a dot
// product with a stored gradient. Hash 0 gives x + y, hash 13 gives z - y.
float Grad(int hash, float x, float y, float z) {
  const int h = hash & 15;
  const float u = h < 8 ? x : y;
  const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

D3DXVECTOR3 g_NoiseValue;

}  // namespace

float PerlinNoise3(float x, float y, float z) {
  if (!g_bTableFilled) {
    for (int i = 0; i < 256; ++i) g_Table[i] = g_Table[i + 256] = kPermutation[i];
    g_bTableFilled = true;
  }
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // The mask wraps negative cells too, -1 becoming 255, so the noise repeats every 256 units along
  // each axis.
  const int X = static_cast<int>(fx) & 255, Y = static_cast<int>(fy) & 255, Z = static_cast<int>(fz) & 255;
  x -= fx;
  y -= fy;
  z -= fz;
  const float u = Fade(x), v = Fade(y), w = Fade(z);
  const int* p = g_Table;
  const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
  return Lerp(w,
              Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                   Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
              Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                   Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

// Reduces by the noise period while still in double, so long running times keep their fraction:
// 1000.25 becomes 232.25, which samples the same value.
float NoiseArgument(double a) { return static_cast<float>(std::fmod(a, 256.0)); }

CNoiseCoord::CNoiseCoord()
    : m_Offset(FLT_MIN, FLT_MIN, FLT_MIN),
      m_Position(0, 0, 0),
      m_Frequency(0, 0, 0),
      m_SeedOffset(0, 0, 0),
      m_RangeHigh(0, 0, 0),
      m_RangeLow(0, 0, 0) {}

// Only switches axes on: one enabled by an earlier call stays enabled even if its new bounds are
// zero.
void CNoiseCoord::Enable(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  if (std::fabs(a.x) > 1e-6f || std::fabs(b.x) > 1e-6f) m_bEnableX = 1;
  if (std::fabs(a.y) > 1e-6f || std::fabs(b.y) > 1e-6f) m_bEnableY = 1;
  if (std::fabs(a.z) > 1e-6f || std::fabs(b.z) > 1e-6f) m_bEnableZ = 1;
}

void CNoiseCoord::SetRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low) {
  m_bSigned = 0;
  m_bRangeMode = 1;
  m_RangeHigh = high;
  m_RangeLow = low;
  Enable(high, low);
}

void CNoiseCoord::SetStrength(float x, float y, float z) {
  m_RangeHigh = D3DXVECTOR3(x, y, z);
  m_bSigned = 1;
  m_bRangeMode = 0;
  Enable(m_RangeHigh, m_RangeHigh);
}

void CNoiseCoord::SetFrequency(float x, float y, float z) {
  m_TimeX.SetSpeed(x);
  m_TimeY.SetSpeed(y);
  m_TimeZ.SetSpeed(z);
}

const D3DXVECTOR3* CNoiseCoord::GetValue() {
  if (m_Offset.x == FLT_MIN) m_Offset = m_SeedOffset;
  const float ax = NoiseArgument(m_TimeX.GetTime() + m_Offset.x);
  const float ay = NoiseArgument(m_TimeY.GetTime() + m_Offset.y);
  const float az = NoiseArgument(m_TimeZ.GetTime() + m_Offset.z);

  const BYTE enabled[3] = {m_bEnableX, m_bEnableY, m_bEnableZ};
  float v[3] = {0.0f, 0.0f, 0.0f};
  // Each axis moves along a different direction of the noise, so equal times don't make the three
  // read the same line.
  if (enabled[0]) v[0] = PerlinNoise3(0.0f, 0.0f, ax);
  if (enabled[1]) v[1] = PerlinNoise3(0.0f, ay, 0.0f);
  if (enabled[2]) v[2] = PerlinNoise3(az, 0.0f, 0.0f);

  const float high[3] = {m_RangeHigh.x, m_RangeHigh.y, m_RangeHigh.z};
  const float low[3] = {m_RangeLow.x, m_RangeLow.y, m_RangeLow.z};
  for (int i = 0; i < 3; ++i) {
    if (!enabled[i]) continue;
    // In range mode a sample of 0 becomes 0.5, and with bounds 2 and 6 the result is 2 + 4 * 0.5 =
    // 4. In strength mode the sign is kept: -0.5 with strength 3 gives -1.5.
    if (!m_bSigned) v[i] = (v[i] + 1.0f) * 0.5f;
    v[i] = m_bRangeMode ? low[i] + (high[i] - low[i]) * v[i] : v[i] * high[i];
  }
  g_NoiseValue = D3DXVECTOR3(v[0], v[1], v[2]);
  return &g_NoiseValue;
}

namespace {

D3DXMATRIX AxisRotation(D3DXMATRIX* (WINAPI* rotate)(D3DXMATRIX*, FLOAT), float angle) {
  D3DXMATRIX m;
  if (std::fabs(angle) > FLT_EPSILON)
    rotate(&m, angle);
  else
    D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

void CNoiseRotation::Apply(Object* object) {
  D3DXMATRIX& world = object->m_World;
  m_Position = D3DXVECTOR3(world._41, world._42, world._43);
  const D3DXVECTOR3 a = *GetValue();
  const D3DXMATRIX rx = AxisRotation(D3DXMatrixRotationX, a.x);
  const D3DXMATRIX ry = AxisRotation(D3DXMatrixRotationY, a.y);
  const D3DXMATRIX rz = AxisRotation(D3DXMatrixRotationZ, a.z);
  // Multiplied on the left, the rotation acts in the object's local space before its world matrix,
  // so the object turns about its own origin and its position stays.
  world = ry * rx * rz * world;
  if (object->m_bFrozen) object->Unfreeze();
}

void CNoiseTranslation::Apply(Object* object) {
  const D3DXVECTOR3 t = *GetValue();
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, t.x, t.y, t.z);
  // Multiplied on the right, the shift follows the axes of the space that m_World maps into,
  // whatever the object's own rotation or scale.
  object->m_World = object->m_World * translation;
  if (object->m_bFrozen) object->Unfreeze();
}
