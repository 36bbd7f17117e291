// Triangle meshes for the sample town built from simple shapes (quads,
// boxes, gable roofs, cylinders, cones, height grids), written into pack
// meshes of the formats the town uses.
#pragma once

#include <d3dx9.h>

#include <functional>
#include <string>
#include <vector>

#include "Scene.pb.h"

namespace TownGen {

struct Vertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  float u = 0, v = 0;    // first texture coordinates
  float u2 = 0, v2 = 0;  // second set (light maps, multi-materials)
  DWORD colour = 0xFFFFFFFF;
  float weights[3] = {1, 0, 0};
  BYTE bones[4] = {0, 0, 0, 0};
};

// Position, normal, one or two texture-coordinate sets; with colour; skinned.
const DWORD kPlainFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
const DWORD kTwoSetFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;
const DWORD kColourFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
const DWORD kSkinnedFormat = 0x111C;  // XYZB4 with byte indices in the last beta, normal, one set

class MeshBuilder {
 public:
  // Texture coordinates of the shapes run `uvPerMetre` repeats a metre.
  explicit MeshBuilder(float uvPerMetre = 0.25f) : m_fUvPerMetre(uvPerMetre) {}

  float UvPerMetre() const { return m_fUvPerMetre; }
  size_t VertexCount() const { return m_Vertices.size(); }
  bool Empty() const { return m_Indices.empty(); }

  // A quad a-b-c-d (counter-clockwise seen from the front) with the given
  // texture corners (u0, v0) at a and (u1, v1) at c.
  void Quad(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d, float u0 = 0,
            float v0 = 1, float u1 = 1, float v1 = 0);
  // A quad with the texture repeated by its size.
  void TiledQuad(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d);
  void Triangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);
  // Axis-aligned box from lo to hi; `bottom` adds its floor.
  void Box(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, bool bottom = false);
  // A box of the size turned by `angle` about z around its centre.
  void TurnedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, float angle);
  // Gable roof over the rectangle (centre, width along the local x, depth
  // along y) turned by `angle`, ridge along x at `height` above `baseZ`, with
  // `overhang` metres beyond the walls.
  void GableRoof(const D3DXVECTOR3& centre, float width, float depth, float height, float angle, float overhang);
  // Upright cylinder (open or capped) and cone, `segments` sides.
  void Cylinder(const D3DXVECTOR3& base, float radius, float height, int segments, bool capTop = true,
                float topRadius = -1.0f);
  void Cone(const D3DXVECTOR3& base, float radius, float height, int segments);
  // A disc facing +y or any normal: a flat polygon of `segments` sides.
  void Disc(const D3DXVECTOR3& centre, const D3DXVECTOR3& axisU, const D3DXVECTOR3& axisV, int segments);
  // A grid of cols x rows cells over [x0, x1] x [y0, y1] with heights from
  // `height`, normals from the slopes; texture repeats by size.
  void HeightGrid(float x0, float y0, float x1, float y1, int cols, int rows,
                  const std::function<float(float, float)>& height);
  // A band along a polyline on the ground: `width` wide at the heights given.
  void Ribbon(const std::vector<D3DXVECTOR3>& line, float width, float lift);
  // Every vertex's colour.
  void SetColour(DWORD argb);
  // Second texture coordinates from the first scaled.
  void CopySecondSet(float scale);
  // Moves and turns the shapes added so far.
  void Transform(const D3DXMATRIX& m);
  void Append(const MeshBuilder& other);

  std::vector<Vertex>& Vertices() { return m_Vertices; }
  std::vector<WORD>& Indices() { return m_Indices; }

  // Adds the mesh to the object's mesh frame at `timeMs` in `format` with the
  // material and (skinned meshes) bone names.
  ScenePack::Mesh* Write(ScenePack::GeomObject* object, const std::string& material, DWORD format = kPlainFormat,
                         const std::vector<std::string>& bones = {}, int timeMs = 0) const;

 private:
  WORD Add(const Vertex& vertex);

  float m_fUvPerMetre;
  std::vector<Vertex> m_Vertices;
  std::vector<WORD> m_Indices;
};

D3DXMATRIX Translation(float x, float y, float z);
D3DXMATRIX RotationZ(float angle);

}  // namespace TownGen
