// An octree of a mesh's triangles in its local space, and the exact test of
// a triangle against the unit cube it is built on.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

struct MeshTriangle {
  uint32_t index[3];
};

struct MeshOctreeNode {
  // A node of `edge` around `centre` holding the triangles that touch it;
  // split into eight below depth 6 while it holds two or more.
  static MeshOctreeNode Build(float edge, const D3DXVECTOR3& centre, const std::vector<MeshTriangle>& triangles,
                              const std::vector<D3DXVECTOR3>& positions, int depth);
  // The cubes that hold triangles, as white overlay lines.
  void Draw(const D3DXMATRIX& world) const;

  std::vector<MeshTriangle> triangles;  // leaves only
  std::vector<MeshOctreeNode> children;
  D3DXVECTOR3 centre = D3DXVECTOR3(0, 0, 0);
  float edge = 0.0f;
};

// Outcome codes: 0 when the triangle touches the cube [-0.5, 0.5] on every
// axis (within 1e-4 in the line and diagonal tests), 1 when it does not.
int TriangleIntersectsUnitCube(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);
// The triangle mapped into the box's unit cube, tested as above.
bool BoxIntersectsTriangle(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum, const D3DXVECTOR3& a,
                           const D3DXVECTOR3& b, const D3DXVECTOR3& c);
// The same for a box given as float triples, maximum first.
bool BoxIntersectsTriangle(const float maximum[3], const float minimum[3], const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                           const D3DXVECTOR3& c);

DWORD FacePlaneOutcode(const D3DXVECTOR3& p);
DWORD Bevel2dOutcode(const D3DXVECTOR3& p);
DWORD Bevel3dOutcode(const D3DXVECTOR3& p);
DWORD CheckPoint(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, float alpha, DWORD mask);
int CheckLine(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, DWORD outcodes);
int PointTriangleIntersection(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                              const D3DXVECTOR3& c);
