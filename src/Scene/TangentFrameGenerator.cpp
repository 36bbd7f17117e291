/*
 * Computes a tangent and binormal for each vertex of a triangle list and duplicates vertices whose
 * triangles need different frames. Generate first clusters vertices by position, then sorts the
 * triangle corners of each cluster into groups with compatible directions, summing the face frames
 * as it goes. A second pass over the corners gives each vertex and group pair an output index.
 * FinishFrame finally turns each group's sum into unit vectors fitted to the vertex's own normal.
 * Corner groups are numbered within their cluster, so a group number means something only together
 * with its cluster.
 */
#include "TangentFrameGenerator.h"

#include <d3dx9.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace {

D3DXVECTOR3 Load(const float* v) { return D3DXVECTOR3(v[0], v[1], v[2]); }

void Store(float* out, const D3DXVECTOR3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// The unit vector of v; false (v unchanged) when it has no usable length.
bool Normalise(D3DXVECTOR3& v) {
  const float length = std::sqrt(D3DXVec3Dot(&v, &v));
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(length > 1e-20f)) return false;
  v /= length;
  return true;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return c;
}

// Area-weighted directions of one triangle; tangent and binormal are zero
// when its texture coordinates span no area.
struct FaceFrame {
  D3DXVECTOR3 normal{0, 0, 0};
  D3DXVECTOR3 tangent{0, 0, 0};
  D3DXVECTOR3 binormal{0, 0, 0};
};

FaceFrame ComputeFaceFrame(const TangentGeneratorVertex& a, const TangentGeneratorVertex& b,
                           const TangentGeneratorVertex& c) {
  FaceFrame face;
  const D3DXVECTOR3 p0 = Load(a.position);
  const D3DXVECTOR3 e1 = Load(b.position) - p0, e2 = Load(c.position) - p0;
  D3DXVECTOR3 n = Cross(e1, e2);
  const float area = 0.5f * std::sqrt(D3DXVec3Dot(&n, &n));
  if (!Normalise(n)) return face;
  // The unit normal is scaled back by the triangle's area, so plain addition in FrameGroup weights
  // large triangles more.
  face.normal = n * area;

  const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
  const float det = du1 * dv2 - du2 * dv1;
  // The limit is relative to the products, so the scale of the texture coordinates does not
  // matter; a zero or NaN determinant also ends here, leaving only the normal set.
  if (!(std::fabs(det) > 1e-6f * (std::fabs(du1 * dv2) + std::fabs(du2 * dv1)))) return face;
  // Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B. With texture steps (1, 0) and (0, 1)
  // the determinant is 1, T is e1 and B is e2.
  D3DXVECTOR3 tangent = (dv2 * e1 - dv1 * e2) / det;
  D3DXVECTOR3 binormal = (du1 * e2 - du2 * e1) / det;
  if (Normalise(tangent)) face.tangent = tangent * area;
  if (Normalise(binormal)) face.binormal = binormal * area;
  return face;
}

// Triangles around one position that share a frame.
struct FrameGroup {
  FaceFrame sum;
  // The test is against the running sum, so the grouping depends on triangle order. Zero vectors
  // give a dot product of 0 and pass, so a triangle without texture area is judged by its normal
  // alone.
  bool Accepts(const FaceFrame& face) const {
    return D3DXVec3Dot(&face.normal, &sum.normal) >= 0.0f && D3DXVec3Dot(&face.tangent, &sum.tangent) >= 0.0f &&
           D3DXVec3Dot(&face.binormal, &sum.binormal) >= 0.0f;
  }
  void Add(const FaceFrame& face) {
    sum.normal += face.normal;
    sum.tangent += face.tangent;
    sum.binormal += face.binormal;
  }
};

// Identical positions (bit for bit, -0 taken as 0) form one cluster.
std::vector<uint32_t> ClusterPositions(const std::vector<TangentGeneratorVertex>& vertices, uint32_t& count) {
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> ids;
  std::vector<uint32_t> cluster(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    uint32_t bits[3];
    for (int k = 0; k < 3; ++k) {
      // Adding 0 turns -0 into +0, which gives both the same bits; integer keys also keep NaN
      // values from breaking the map's ordering.
      const float value = vertices[i].position[k] + 0.0f;
      std::memcpy(&bits[k], &value, 4);
    }
    // An existing position keeps its id and a new one takes the next number: positions A, B, A get
    // 0, 1, 0 and a count of 2.
    auto inserted = ids.emplace(std::make_tuple(bits[0], bits[1], bits[2]), static_cast<uint32_t>(ids.size()));
    cluster[i] = inserted.first->second;
  }
  count = static_cast<uint32_t>(ids.size());
  return cluster;
}

// A unit tangent and binormal in the plane of the normal; w says whether the
// texture coordinates gave a binormal.
void FinishFrame(TangentGeneratorVertex& v, const FaceFrame* sum) {
  D3DXVECTOR3 n = Load(v.normal);
  const bool hasNormal = Normalise(n);
  D3DXVECTOR3 tangent(0, 0, 0), binormal(0, 0, 0);
  bool hasTangent = false, hasBinormal = false;
  // The sum is null for a vertex that no triangle uses; it gets an arbitrary frame below.
  if (sum) {
    tangent = sum->tangent;
    binormal = sum->binormal;
    if (hasNormal) {
      // Removes the part along the normal. Tangent and binormal are not made perpendicular to each
      // other, so skewed texture mapping stays skewed.
      tangent -= n * D3DXVec3Dot(&n, &tangent);
      binormal -= n * D3DXVec3Dot(&n, &binormal);
    }
    hasTangent = Normalise(tangent);
    hasBinormal = Normalise(binormal);
  }
  // Set only after the projection above, so that a made-up normal does not flatten real
  // directions; it serves just the fallbacks below, and v.normal is left alone.
  if (!hasNormal) n = D3DXVECTOR3(0, 0, 1);
  if (hasTangent && !hasBinormal) {
    binormal = Cross(n, tangent);
    if (!Normalise(binormal)) binormal = D3DXVECTOR3(0, 1, 0);
  } else if (!hasTangent && hasBinormal) {
    tangent = Cross(binormal, n);
    if (!Normalise(tangent)) tangent = D3DXVECTOR3(1, 0, 0);
  } else if (!hasTangent) {
    // Any frame around the normal: start from the axis least along it.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // The smallest component of a unit normal is at most about 0.577, so this axis cannot be
    // parallel to it and the projection keeps a usable length. For (0, 0, 1) the x axis wins,
    // giving tangent (1, 0, 0) and binormal (0, 1, 0).
    D3DXVECTOR3 axis = ax <= ay && ax <= az ? D3DXVECTOR3(1, 0, 0) : ay <= az ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1);
    tangent = axis - n * D3DXVec3Dot(&n, &axis);
    Normalise(tangent);
    binormal = Cross(n, tangent);
    Normalise(binormal);
  }
  Store(v.tangent, tangent);
  Store(v.binormal, binormal);
  // A binormal derived from the tangent or the fallback axis does not count, so w stays 0 for it.
  v.w = hasBinormal ? 1.0f : 0.0f;
}

}  // namespace

bool TangentFrameGenerator::Generate(std::vector<TangentGeneratorVertex>& vertices, std::vector<uint32_t>& indices,
                                     std::vector<uint32_t>& remap) {
  const uint32_t count = static_cast<uint32_t>(vertices.size());
  // Both checks come before any change, so a refusal leaves all three vectors as they were.
  if (indices.size() % 3 != 0) return false;
  for (uint32_t index : indices)
    if (index >= count) return false;

  uint32_t clusterCount = 0;
  const std::vector<uint32_t> cluster = ClusterPositions(vertices, clusterCount);

  // Each corner joins the first group of its position that agrees with its
  // triangle, or starts a new one.
  std::vector<std::vector<FrameGroup>> groups(clusterCount);
  std::vector<uint32_t> cornerGroup(indices.size());
  for (size_t first = 0; first < indices.size(); first += 3) {
    const FaceFrame face =
        ComputeFaceFrame(vertices[indices[first]], vertices[indices[first + 1]], vertices[indices[first + 2]]);
    for (size_t corner = first; corner < first + 3; ++corner) {
      std::vector<FrameGroup>& around = groups[cluster[indices[corner]]];
      size_t g = 0;
      while (g < around.size() && !around[g].Accepts(face)) ++g;
      if (g == around.size()) around.emplace_back();
      around[g].Add(face);
      cornerGroup[corner] = static_cast<uint32_t>(g);
    }
  }

  // A vertex keeps its place for the first group it meets; every further
  // group gets a copy at the end.
  const uint32_t none = UINT32_MAX;
  std::vector<uint32_t> ownGroup(count, none);
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> copies;
  // Runs parallel to remap: both start with one entry per input vertex and must grow together.
  std::vector<uint32_t> newGroup(count, none);
  remap.resize(count);
  for (uint32_t i = 0; i < count; ++i) remap[i] = i;
  for (size_t corner = 0; corner < indices.size(); ++corner) {
    const uint32_t v = indices[corner], g = cornerGroup[corner];
    if (ownGroup[v] == none) ownGroup[v] = g;
    if (ownGroup[v] == g) {
      newGroup[v] = g;
      continue;
    }
    // With 4 vertices, if vertex 2 has corners in groups 0, 1 and 1, the first keeps index 2, the
    // second creates vertex 4 with remap[4] = 2, and the third finds that copy again.
    auto inserted = copies.emplace(std::make_pair(v, g), static_cast<uint32_t>(remap.size()));
    if (inserted.second) {
      remap.push_back(v);
      newGroup.push_back(g);
    }
    indices[corner] = inserted.first->second;
  }

  // Built in a separate list because several entries may copy the same input vertex, which must
  // still be unfinished when it is read.
  std::vector<TangentGeneratorVertex> out(remap.size());
  for (size_t i = 0; i < remap.size(); ++i) {
    out[i] = vertices[remap[i]];
    const FaceFrame* sum = newGroup[i] == none ? nullptr : &groups[cluster[remap[i]]][newGroup[i]].sum;
    FinishFrame(out[i], sum);
  }
  vertices.swap(out);
  return true;
}
