/*
 * Builds an octree over a mesh's triangles and draws its occupied cubes as overlay lines.
 * BuildTriangleOctree copies positions and indices out of the mesh and sizes a root cube around
 * the origin; Build then maps triangles into each node's unit cube and passes those that touch on
 * to its children. The cube test goes from cheap to costly: outcodes, then edges against faces,
 * then the cube's diagonals against the triangle. The int tests return 0 for a hit and 1 for a
 * miss, while the bool wrappers return true for a hit. Drawing does nothing until a tree has been
 * built.
 */
#include "TriangleOctree.h"

#include <cmath>
#include <cstring>

#include "DebugInfo.h"
#include "Mesh.h"

namespace {

// An absolute slack in unit-cube coordinates, so it does not grow or shrink with the mesh.
const float kTolerance = 1e-4f;

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

// Crossing of the face plane of each outcode bit: the coordinate, the plane's
// value and the mask of the other faces.
struct FaceCrossing {
  DWORD bit;
  int axis;
  float plane;
  DWORD mask;
};
// Each mask is 0x3F without the row's own bit. A crossing point lies on that row's plane, where
// rounding could put it just outside and set the bit by accident.
const FaceCrossing kCrossings[6] = {{0x01, 0, 0.5f, 0x3E},  {0x02, 0, -0.5f, 0x3D}, {0x04, 1, 0.5f, 0x3B},
                                    {0x08, 1, -0.5f, 0x37}, {0x10, 2, 0.5f, 0x2F},  {0x20, 2, -0.5f, 0x1F}};

}  // namespace

// One bit per face the point lies beyond; (0.7, 0, -0.6) gives 0x01 | 0x20 = 0x21. The comparisons
// are strict, so a point on a face counts as inside.
DWORD FacePlaneOutcode(const D3DXVECTOR3& p) {
  DWORD code = 0;
  if (p.x > 0.5f) code |= 0x01;
  if (p.x < -0.5f) code |= 0x02;
  if (p.y > 0.5f) code |= 0x04;
  if (p.y < -0.5f) code |= 0x08;
  if (p.z > 0.5f) code |= 0x10;
  if (p.z < -0.5f) code |= 0x20;
  return code;
}

// One bit for each of the twelve planes that touch a cube edge at 45 degrees. The plane x + y = 1
// holds the edge x = y = 0.5, so (0.6, 0.6, 0) gets 0x001.
DWORD Bevel2dOutcode(const D3DXVECTOR3& p) {
  DWORD code = 0;
  if (p.x + p.y > 1.0f) code |= 0x001;
  if (p.x - p.y > 1.0f) code |= 0x002;
  if (-p.x + p.y > 1.0f) code |= 0x004;
  if (-p.x - p.y > 1.0f) code |= 0x008;
  if (p.x + p.z > 1.0f) code |= 0x010;
  if (p.x - p.z > 1.0f) code |= 0x020;
  if (-p.x + p.z > 1.0f) code |= 0x040;
  if (-p.x - p.z > 1.0f) code |= 0x080;
  if (p.y + p.z > 1.0f) code |= 0x100;
  if (p.y - p.z > 1.0f) code |= 0x200;
  if (-p.y + p.z > 1.0f) code |= 0x400;
  if (-p.y - p.z > 1.0f) code |= 0x800;
  return code;
}

// One bit for each of the eight planes that touch a cube corner; the corner (0.5, 0.5, 0.5) sums
// to exactly 1.5 and is not beyond its plane.
DWORD Bevel3dOutcode(const D3DXVECTOR3& p) {
  DWORD code = 0;
  if (p.x + p.y + p.z > 1.5f) code |= 0x01;
  if (p.x + p.y - p.z > 1.5f) code |= 0x02;
  if (p.x - p.y + p.z > 1.5f) code |= 0x04;
  if (p.x - p.y - p.z > 1.5f) code |= 0x08;
  if (-p.x + p.y + p.z > 1.5f) code |= 0x10;
  if (-p.x + p.y - p.z > 1.5f) code |= 0x20;
  if (-p.x - p.y + p.z > 1.5f) code |= 0x40;
  if (-p.x - p.y - p.z > 1.5f) code |= 0x80;
  return code;
}

DWORD CheckPoint(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, float alpha, DWORD mask) {
  return FacePlaneOutcode(p1 + alpha * (p2 - p1)) & mask;
}

// `outcodes` is the union of both ends' codes, and the ends must share no bit. Then each face bit
// set means the ends lie on different sides of that plane, so the division below is not by zero.
// From (-1, 0, 0) to (1, 0, 0), the first face gives alpha 1.5 / 2 = 0.75 and the point (0.5, 0,
// 0), a hit. Bits above the six face bits are ignored.
int CheckLine(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, DWORD outcodes) {
  for (const FaceCrossing& face : kCrossings) {
    if (!(outcodes & face.bit)) continue;
    const float alpha = (face.plane - p1[face.axis]) / (p2[face.axis] - p1[face.axis]);
    if (CheckPoint(p1, p2, alpha, face.mask) == 0) return 0;
  }
  return 1;
}

int PointTriangleIntersection(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                              const D3DXVECTOR3& c) {
  // Points beyond the triangle's extent on some axis are turned away before cross products are
  // formed.
  for (int axis = 0; axis < 3; ++axis) {
    const float high = std::fmax(a[axis], std::fmax(b[axis], c[axis]));
    const float low = std::fmin(a[axis], std::fmin(b[axis], c[axis]));
    if (p[axis] > high || p[axis] < low) return 1;
  }
  const D3DXVECTOR3 u = Cross(a - b, a - p), v = Cross(b - c, b - p), w = Cross(c - a, c - p);
  for (int axis = 0; axis < 3; ++axis) {
    if (u[axis] > -kTolerance && v[axis] > -kTolerance && w[axis] > -kTolerance) return 0;
    if (u[axis] < kTolerance && v[axis] < kTolerance && w[axis] < kTolerance) return 0;
  }
  return 1;
}

int TriangleIntersectsUnitCube(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  DWORD ca = FacePlaneOutcode(a), cb = FacePlaneOutcode(b), cc = FacePlaneOutcode(c);
  // A zero code means a vertex within the cube, which settles the test at once.
  if (!ca || !cb || !cc) return 0;
  // A bit common to all three codes puts the whole triangle beyond one plane. Later codes are
  // added at bits 8 to 19 and 24 to 31, so the three groups do not overlap and one AND tests them
  // together.
  if (ca & cb & cc) return 1;
  ca |= Bevel2dOutcode(a) << 8;
  cb |= Bevel2dOutcode(b) << 8;
  cc |= Bevel2dOutcode(c) << 8;
  if (ca & cb & cc) return 1;
  ca |= Bevel3dOutcode(a) << 24;
  cb |= Bevel3dOutcode(b) << 24;
  cc |= Bevel3dOutcode(c) << 24;
  if (ca & cb & cc) return 1;
  // An edge whose ends share a bit lies wholly beyond that plane and cannot reach the cube.
  // Skipping it also keeps the precondition of CheckLine.
  if (!(ca & cb) && CheckLine(a, b, ca | cb) == 0) return 0;
  if (!(ca & cc) && CheckLine(a, c, ca | cc) == 0) return 0;
  if (!(cb & cc) && CheckLine(b, c, cb | cc) == 0) return 0;

  // What is left is a triangle whose interior may cut the cube while its edges miss it, so the
  // four body diagonals are tried against its plane, n·p = d.
  const D3DXVECTOR3 n = Cross(a - b, a - c);
  const float d = D3DXVec3Dot(&n, &a);
  const float signs[4][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
  for (const float* s : signs) {
    const float denominator = n.x * s[0] + n.y * s[1] + n.z * s[2];
    // Skips a diagonal nearly parallel to the plane, where the division would blow up.
    if (std::fabs(denominator) <= kTolerance) continue;
    // Solves n·(t·s) = d; |t| up to 0.5 stays in the cube. With n = (0, 0, 2), d = 0.6 and s = (1,
    // 1, 1), t is 0.3 and the point (0.3, 0.3, 0.3).
    const float t = d / denominator;
    if (std::fabs(t) <= 0.5f && PointTriangleIntersection(D3DXVECTOR3(t * s[0], t * s[1], t * s[2]), a, b, c) == 0)
      return 0;
  }
  return 1;
}

bool BoxIntersectsTriangle(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum, const D3DXVECTOR3& a,
                           const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  // The box needs a non-zero size on each axis, as the mapping divides by it. For x from 2 to 6,
  // centre 4 and size 4 send x = 5 to 0.25.
  const D3DXVECTOR3 centre = (minimum + maximum) * 0.5f, size = maximum - minimum;
  auto map = [&](const D3DXVECTOR3& p) {
    const D3DXVECTOR3 q = p - centre;
    return D3DXVECTOR3(q.x / size.x, q.y / size.y, q.z / size.z);
  };
  return TriangleIntersectsUnitCube(map(a), map(b), map(c)) == 0;
}

bool BoxIntersectsTriangle(const float maximum[3], const float minimum[3], const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                           const D3DXVECTOR3& c) {
  // The arguments change places here, because the other overload takes the minimum first.
  return BoxIntersectsTriangle(D3DXVECTOR3(minimum[0], minimum[1], minimum[2]),
                               D3DXVECTOR3(maximum[0], maximum[1], maximum[2]), a, b, c);
}

MeshOctreeNode MeshOctreeNode::Build(float edge, const D3DXVECTOR3& centre, const std::vector<MeshTriangle>& triangles,
                                     const std::vector<D3DXVECTOR3>& positions, int depth) {
  MeshOctreeNode node;
  node.centre = centre;
  node.edge = edge;
  std::vector<MeshTriangle> touching;
  for (const MeshTriangle& triangle : triangles) {
    D3DXVECTOR3 mapped[3];
    bool known = true;
    for (int k = 0; k < 3; ++k) {
      // The position list can be shorter than the indices expect, so a triangle with an unknown
      // vertex is dropped instead of read out of range.
      if (triangle.index[k] >= positions.size()) {
        known = false;
        break;
      }
      const D3DXVECTOR3 q = positions[triangle.index[k]] - centre;
      mapped[k] = D3DXVECTOR3(q.x / edge, q.y / edge, q.z / edge);
    }
    if (known && TriangleIntersectsUnitCube(mapped[0], mapped[1], mapped[2]) == 0) touching.push_back(triangle);
  }
  // Triangles that share a vertex may never separate however small the cubes get, so the depth
  // limit is what ends the recursion. A triangle that straddles several children is kept by each
  // one it touches.
  if (touching.size() >= 2 && depth < 6) {
    const float signs[8][3] = {{1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1},
                               {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
    // Child centres sit a quarter edge from the parent's: an edge of 8 gives children of edge 4 at
    // offsets of ±2.
    const float step = edge / 4.0f;
    node.children.reserve(8);
    for (const float* s : signs)
      node.children.push_back(Build(edge / 2.0f,
                                    centre + D3DXVECTOR3(s[0] * step, s[1] * step, s[2] * step), touching,
                                    positions, depth + 1));
  } else {
    node.triangles = std::move(touching);
  }
  return node;
}

void MeshOctreeNode::Draw(const D3DXMATRIX& world) const {
  if (!triangles.empty()) {
    const float h = edge / 2.0f;
    D3DXVECTOR3 corners[8];
    // Bit 0: +x, bit 1: +y, bit 2: +z.
    for (int i = 0; i < 8; ++i) {
      const D3DXVECTOR3 local(centre.x + (i & 1 ? h : -h), centre.y + (i & 2 ? h : -h), centre.z + (i & 4 ? h : -h));
      D3DXVec3TransformCoord(&corners[i], &local, &world);
    }
    const D3DXCOLOR white(1, 1, 1, 1);
    CDebugInfo* overlay = CDebugInfo::Instance();
    // Both rings go round the cube, so neighbours differ in one bit. bottom[k] is top[k] without
    // the +y bit, which lets the last loop pair them as uprights; keep the two orders matched.
    const int top[4] = {2, 3, 7, 6}, bottom[4] = {0, 1, 5, 4};
    for (int k = 0; k < 4; ++k) overlay->AddLine(corners[top[k]], corners[top[(k + 1) % 4]], white);
    for (int k = 0; k < 4; ++k) overlay->AddLine(corners[bottom[k]], corners[bottom[(k + 1) % 4]], white);
    for (int k = 0; k < 4; ++k) overlay->AddLine(corners[bottom[k]], corners[top[k]], white);
  }
  for (const MeshOctreeNode& child : children) child.Draw(world);
}

void Mesh::BuildTriangleOctree() {
  m_OctreePositions.clear();
  const std::vector<BYTE>& bytes = GetVertexBytes();
  const unsigned stride = GetVertexSize();
  // Takes the first 12 bytes of each vertex as its position, and stops at the first vertex not
  // wholly inside the buffer.
  for (unsigned v = 0; v < GetNumVertices() && stride >= 12 && (v + 1) * size_t(stride) <= bytes.size(); ++v) {
    D3DXVECTOR3 position;
    std::memcpy(&position, &bytes[v * size_t(stride)], sizeof(position));
    m_OctreePositions.push_back(position);
  }
  std::vector<MeshTriangle> triangles;
  const std::vector<uint16_t>& indices = GetIndices();
  // Leftover indices that make no full triangle are ignored: 7 indices give 2 triangles.
  for (size_t i = 0; i + 2 < indices.size(); i += 3)
    triangles.push_back(MeshTriangle{{indices[i], indices[i + 1], indices[i + 2]}});
  // The largest absolute corner coordinate is the root's half edge, so corners from -3 to 5 give a
  // cube of edge 10 around the origin.
  float c = 0.0f;
  for (const D3DXVECTOR3& corner : m_Corners)
    c = std::fmax(c, std::fmax(std::fabs(corner.x), std::fmax(std::fabs(corner.y), std::fabs(corner.z))));
  m_pTriangleOctree =
      std::make_shared<MeshOctreeNode>(MeshOctreeNode::Build(2.0f * c, D3DXVECTOR3(0, 0, 0), triangles,
                                                             m_OctreePositions, 0));
}

void Mesh::DrawTriangleOctree(const D3DXMATRIX& world) {
  if (m_pTriangleOctree) m_pTriangleOctree->Draw(world);
}
