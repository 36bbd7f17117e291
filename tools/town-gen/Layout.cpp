#include "Layout.h"

#include <algorithm>
#include <cmath>

#include "TextureGen.h"

namespace TownGen {

namespace {

// Junctions of the road network; a segment runs from its start junction to
// its end junction, and a segment's successors start where it ends.
const float kJunctions[][2] = {
    {-167, -41}, {-145, -23}, {-74, -8},  {-40, 13},  {4, 17},    {31, 35},   {-53, -8},  {29, 83},   {30, 55},
    {-79, 63},   {-67, 39},   {-109, -23}, {-150, 11}, {39, 16},   {76, 0},    {110, 16},  {125, -22}, {102, -7},
    {98, -63},   {118, -79},  {144, 63},  {118, 42},  {89, 27},   {137, 14},  {90, -30},  {52, 37},   {51, 60},
    {12, 47},    {-24, 47},   {-55, 24},  {-29, 73},  {-88, 26},  {-122, 16}, {-137, -8}, {-170, 29}, {-47, -34},
    {-130, -65}, {-127, -39}, {-167, -8}, {89, -87},  {151, 87},  {170, 64},
};

// Segment number, start junction, end junction.
const int kSegments[48][3] = {
    {1, 0, 1},    {2, 2, 3},    {3, 3, 4},    {4, 4, 5},    {5, 2, 6},    {6, 7, 8},    {7, 9, 10},   {8, 10, 3},
    {9, 11, 2},   {10, 1, 12},  {11, 13, 14}, {12, 14, 15}, {13, 16, 17}, {14, 18, 19}, {15, 20, 21}, {16, 21, 22},
    {17, 15, 23}, {18, 21, 15}, {19, 17, 24}, {20, 14, 24}, {21, 17, 22}, {22, 22, 25}, {23, 5, 26},  {24, 25, 5},
    {25, 25, 27}, {26, 27, 28}, {27, 8, 13},  {28, 4, 13},  {29, 8, 27},  {30, 28, 29}, {31, 28, 30}, {32, 29, 31},
    {33, 29, 6},  {34, 31, 32}, {35, 10, 31}, {36, 32, 33}, {37, 12, 34}, {38, 32, 12}, {39, 6, 35},  {40, 36, 37},
    {41, 33, 38}, {42, 37, 33}, {43, 1, 11},  {44, 37, 11}, {45, 24, 18}, {46, 18, 39}, {47, 40, 20}, {48, 20, 41},
};

float Smoothstep(float a, float b, float x) {
  const float t = std::min(1.0f, std::max(0.0f, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
}

}  // namespace

float RiverMiddle(float x) { return kBridge.y + 6.0f * std::sin(x / 70.0f) - 6.0f * std::sin(kBridge.x / 70.0f); }

float GroundHeight(float x, float y) {
  // Valley: banks fall to the river bed within 10 m of the water's edge.
  const float fromRiver = std::fabs(y - RiverMiddle(x));
  const float bed = -4.0f + 3.0f * Smoothstep(0.0f, kRiverHalfWidth, fromRiver);
  const float bank = Smoothstep(kRiverHalfWidth - 4.0f, kRiverHalfWidth + 8.0f, fromRiver);
  float h = bed * (1.0f - bank);
  // Hills beyond the town, rising with the distance, rolling with noise.
  const float r = std::hypot(x, y * 1.2f);
  const float hills = Smoothstep(260.0f, 420.0f, r);
  const float u = (x + 1000.0f) / 2000.0f, v = (y + 1000.0f) / 2000.0f;
  h += hills * (8.0f + 30.0f * TextureGen::Noise(u, v, 8, 77, 3));
  // A gentle swell south of the river where the first camera stands.
  h += 4.0f * Smoothstep(160.0f, 230.0f, -y) * (1.0f - hills);
  return h;
}

std::vector<RoadSegment> RoadNetwork() {
  std::vector<RoadSegment> roads;
  bool hasPredecessor[48] = {};
  for (const auto& s : kSegments)
    for (const auto& t : kSegments)
      if (t[1] == s[2]) hasPredecessor[t[0] - 1] = true;
  for (const auto& s : kSegments) {
    const D3DXVECTOR3 a(kJunctions[s[1]][0], kJunctions[s[1]][1], 0), b(kJunctions[s[2]][0], kJunctions[s[2]][1], 0);
    D3DXVECTOR3 d = b - a;
    const float length = D3DXVec3Length(&d);
    const int steps = std::max(2, static_cast<int>(length / 12.0f));
    // Lanes keep to the right of the middle line, joining it at the junctions.
    const D3DXVECTOR3 right(d.y / length * 2.0f, -d.x / length * 2.0f, 0);
    RoadSegment road{s[0], a, {}};
    road.from.z = GroundHeight(a.x, a.y) + 0.05f;
    // A segment that continues others starts a metre after their end, so
    // that no two markers of a route coincide.
    if (hasPredecessor[s[0] - 1]) {
      const D3DXVECTOR3 p = a + d * (1.0f / length);
      road.points.push_back(D3DXVECTOR3(p.x, p.y, GroundHeight(p.x, p.y) + 0.05f));
    }
    for (int i = 0; i <= steps; ++i) {
      if (i == 0 && hasPredecessor[s[0] - 1]) continue;
      const float t = static_cast<float>(i) / steps;
      D3DXVECTOR3 p = a + d * t + right * std::sin(t * 3.14159265f);
      p.z = GroundHeight(p.x, p.y) + 0.05f;
      road.points.push_back(p);
    }
    roads.push_back(road);
  }
  return roads;
}

bool NearRoad(const std::vector<RoadSegment>& roads, float x, float y, float margin) {
  for (const RoadSegment& road : roads)
    for (size_t i = 0; i + 1 < road.points.size(); ++i) {
      const D3DXVECTOR3& a = road.points[i];
      const D3DXVECTOR3& b = road.points[i + 1];
      const float dx = b.x - a.x, dy = b.y - a.y, lengthSq = dx * dx + dy * dy;
      const float t = lengthSq > 0 ? std::min(1.0f, std::max(0.0f, ((x - a.x) * dx + (y - a.y) * dy) / lengthSq)) : 0;
      if (std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)) < margin) return true;
    }
  return false;
}

}  // namespace TownGen
