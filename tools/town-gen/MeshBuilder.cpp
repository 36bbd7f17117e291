/*
 * Collects triangles in a growing vertex array and an array of 16-bit indices, then packs them
 * into a scene mesh. Shape methods only append, mostly by way of Quad, Triangle and Add; turned
 * shapes are made round the origin in a scratch builder, transformed and appended. SetColour,
 * CopySecondSet and Transform change every vertex present at the time of the call, so their place
 * among the shape calls matters. Write comes last and leaves the builder unchanged, so the same
 * geometry can be written again.
 */
#include "MeshBuilder.h"

#include <cmath>
#include <cstring>

#include "PackWriter.h"

namespace TownGen {

namespace {

const float kPi = 3.14159265f;

// The order of the corners decides the side: (0,0,0), (1,0,0), (0,1,0) gives +z, and swapping the
// last two gives -z.
D3DXVECTOR3 Normal(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  D3DXVECTOR3 n, e1 = b - a, e2 = c - a;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return n;
}

float Length(const D3DXVECTOR3& v) { return D3DXVec3Length(&v); }

}  // namespace

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

D3DXMATRIX RotationZ(float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

// Returns the new vertex's index. Indices are 16-bit, so one builder can address at most 65536
// vertices.
WORD MeshBuilder::Add(const Vertex& vertex) {
  m_Vertices.push_back(vertex);
  return static_cast<WORD>(m_Vertices.size() - 1);
}

void MeshBuilder::Quad(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d,
                       float u0, float v0, float u1, float v1) {
  // Taken from three corners, so d is expected to lie in their plane. Each quad has its own four
  // vertices, which keeps the edges between neighbouring faces hard.
  const D3DXVECTOR3 n = Normal(a, b, c);
  Vertex va, vb, vc, vd;
  va.position = a, vb.position = b, vc.position = c, vd.position = d;
  va.normal = vb.normal = vc.normal = vd.normal = n;
  va.u = u0, va.v = v0;
  vb.u = u1, vb.v = v0;
  vc.u = u1, vc.v = v1;
  vd.u = u0, vd.v = v1;
  const WORD ia = Add(va), ib = Add(vb), ic = Add(vc), id = Add(vd);
  for (WORD i : {ia, ib, ic, ia, ic, id}) m_Indices.push_back(i);
}

// Edge a-b runs along u and a-d along v, with v falling to 0 at c-d. At 0.5 repeats per metre a
// quad 4 m wide and 3 m high gets u from 0 to 2 and v from 1.5 at a-b to 0.
void MeshBuilder::TiledQuad(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d) {
  Quad(a, b, c, d, 0, Length(d - a) * m_fUvPerMetre, Length(b - a) * m_fUvPerMetre, 0);
}

void MeshBuilder::Triangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  const D3DXVECTOR3 n = Normal(a, b, c);
  Vertex va, vb, vc;
  va.position = a, vb.position = b, vc.position = c;
  va.normal = vb.normal = vc.normal = n;
  // Planar texture coordinates along the triangle's own edges.
  const D3DXVECTOR3 e = b - a;
  const float w = Length(e) * m_fUvPerMetre;
  // The apex is put over the middle of a-b, which is exact when both sides are equally long, as in
  // the cone and the gables.
  va.u = 0, va.v = 0, vb.u = w, vb.v = 0, vc.u = w * 0.5f, vc.v = Length(c - (a + b) * 0.5f) * m_fUvPerMetre;
  for (const Vertex& v : {va, vb, vc}) m_Indices.push_back(Add(v));
}

void MeshBuilder::Box(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, bool bottom) {
  // The first four corners go round the bottom counter-clockwise seen from above, and each has its
  // upper partner four places later. The faces below list them so that their normals point
  // outwards.
  const D3DXVECTOR3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                            {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  TiledQuad(p[0], p[1], p[5], p[4]);  // -y
  TiledQuad(p[1], p[2], p[6], p[5]);  // +x
  TiledQuad(p[2], p[3], p[7], p[6]);  // +y
  TiledQuad(p[3], p[0], p[4], p[7]);  // -x
  TiledQuad(p[4], p[5], p[6], p[7]);  // top
  if (bottom) TiledQuad(p[3], p[2], p[1], p[0]);
}

// The box is centred on the origin first, so the angle turns it about its own middle. D3DX
// matrices apply left to right: rotation, then translation.
void MeshBuilder::TurnedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, float angle) {
  MeshBuilder box(m_fUvPerMetre);
  box.Box(-size * 0.5f, size * 0.5f);
  box.Transform(RotationZ(angle) * Translation(centre.x, centre.y, centre.z));
  Append(box);
}

void MeshBuilder::GableRoof(const D3DXVECTOR3& centre, float width, float depth, float height, float angle,
                            float overhang) {
  MeshBuilder roof(m_fUvPerMetre);
  // The overhang widens the roof on all four sides. The ridge runs along local x, and centre lies
  // at the height of the eaves.
  const float x = width * 0.5f + overhang, y = depth * 0.5f + overhang;
  const D3DXVECTOR3 a(-x, -y, 0), b(x, -y, 0), c(x, 0, height), d(-x, 0, height);
  const D3DXVECTOR3 e(x, y, 0), f(-x, y, 0);
  const float slope = std::sqrt(y * y + height * height);
  roof.Quad(a, b, c, d, 0, 1, width * 0.25f, 0);  // south slope: eaves at v = 1
  roof.Quad(e, f, d, c, 0, 1, width * 0.25f, 0);  // north slope
  (void)slope;
  // Gable ends in the wall's plane.
  const float wy = depth * 0.5f;
  // The gable's peak is lowered in proportion to the overhang. With depth 8, overhang 1 and height
  // 5, y is 5 and wy is 4, so it stands at 4 under a ridge at 5, and its edges run parallel to the
  // slopes, 1 below them.
  roof.Triangle(D3DXVECTOR3(-width * 0.5f, wy, 0), D3DXVECTOR3(-width * 0.5f, -wy, 0),
                D3DXVECTOR3(-width * 0.5f, 0, height * (wy / y)));
  roof.Triangle(D3DXVECTOR3(width * 0.5f, -wy, 0), D3DXVECTOR3(width * 0.5f, wy, 0),
                D3DXVECTOR3(width * 0.5f, 0, height * (wy / y)));
  // Underside of the overhang.
  roof.Quad(d, c, b, a, 0, 0, 0.1f, 0.1f);
  // Both undersides reuse the slopes' corners in reverse order, which turns their normals
  // downwards.
  roof.Quad(c, d, f, e, 0, 0, 0.1f, 0.1f);
  roof.Transform(RotationZ(angle) * Translation(centre.x, centre.y, centre.z));
  Append(roof);
}

// A negative topRadius means the same radius as the base. The height must not be zero, as the
// slope of the side is divided by it, and the bottom stays open.
void MeshBuilder::Cylinder(const D3DXVECTOR3& base, float radius, float height, int segments, bool capTop,
                           float topRadius) {
  if (topRadius < 0) topRadius = radius;
  const float around = 2 * kPi * radius * m_fUvPerMetre;
  for (int i = 0; i < segments; ++i) {
    const float a0 = 2 * kPi * i / segments, a1 = 2 * kPi * (i + 1) / segments;
    const D3DXVECTOR3 d0(std::cos(a0), std::sin(a0), 0), d1(std::cos(a1), std::sin(a1), 0);
    const D3DXVECTOR3 up(0, 0, height);
    Vertex v[4];
    v[0].position = base + d0 * radius, v[1].position = base + d1 * radius;
    v[2].position = base + d1 * topRadius + up, v[3].position = base + d0 * topRadius + up;
    // Tilts the normals to suit a tapering side: radius 2 narrowing to 1 over height 4 gives 0.25
    // upwards. Neighbouring segments compute equal normals at their common edge, so the side
    // shades smoothly.
    const float slant = (radius - topRadius) / height;
    v[0].normal = v[3].normal = D3DXVECTOR3(d0.x, d0.y, slant);
    v[1].normal = v[2].normal = D3DXVECTOR3(d1.x, d1.y, slant);
    for (Vertex& vertex : v) D3DXVec3Normalize(&vertex.normal, &vertex.normal);
    const float u0 = around * i / segments, u1 = around * (i + 1) / segments, top = height * m_fUvPerMetre;
    v[0].u = u0, v[0].v = top, v[1].u = u1, v[1].v = top, v[2].u = u1, v[2].v = 0, v[3].u = u0, v[3].v = 0;
    WORD i0 = Add(v[0]), i1 = Add(v[1]), i2 = Add(v[2]), i3 = Add(v[3]);
    for (WORD k : {i0, i1, i2, i0, i2, i3}) m_Indices.push_back(k);
  }
  // A side that ends in a point needs no cap, and a zero radius would give Disc no plane to take
  // its normal from.
  if (capTop && topRadius > 0)
    Disc(base + D3DXVECTOR3(0, 0, height), D3DXVECTOR3(topRadius, 0, 0), D3DXVECTOR3(0, topRadius, 0), segments);
}

// Each segment is a separate flat triangle with its own tip vertex, so the cone looks faceted. The
// base stays open.
void MeshBuilder::Cone(const D3DXVECTOR3& base, float radius, float height, int segments) {
  for (int i = 0; i < segments; ++i) {
    const float a0 = 2 * kPi * i / segments, a1 = 2 * kPi * (i + 1) / segments;
    Triangle(base + D3DXVECTOR3(std::cos(a0), std::sin(a0), 0) * radius,
             base + D3DXVECTOR3(std::cos(a1), std::sin(a1), 0) * radius, base + D3DXVECTOR3(0, 0, height));
  }
}

// The axes give both plane and radii, so unequal lengths make an ellipse. The disc faces along
// axisU x axisV; swapping them turns it over.
void MeshBuilder::Disc(const D3DXVECTOR3& centre, const D3DXVECTOR3& axisU, const D3DXVECTOR3& axisV, int segments) {
  Vertex middle;
  middle.position = centre;
  D3DXVec3Cross(&middle.normal, &axisU, &axisV);
  D3DXVec3Normalize(&middle.normal, &middle.normal);
  middle.u = middle.v = 0.5f;
  const WORD first = Add(middle);
  // The first rim point is repeated at the end, so the fan needs no wrap-around: 8 segments make 9
  // rim vertices, and the last triangle uses first, first + 8 and first + 9.
  for (int i = 0; i <= segments; ++i) {
    const float a = 2 * kPi * i / segments;
    Vertex rim = middle;
    rim.position = centre + axisU * std::cos(a) + axisV * std::sin(a);
    rim.u = 0.5f + 0.5f * std::cos(a);
    rim.v = 0.5f - 0.5f * std::sin(a);
    Add(rim);
  }
  for (int i = 0; i < segments; ++i) {
    m_Indices.push_back(first);
    m_Indices.push_back(static_cast<WORD>(first + 1 + i));
    m_Indices.push_back(static_cast<WORD>(first + 2 + i));
  }
}

// Stores (cols + 1) * (rows + 1) shared vertices row by row. Both counts must be positive, and x1
// > x0 and y1 > y0 make the surface face up.
void MeshBuilder::HeightGrid(float x0, float y0, float x1, float y1, int cols, int rows,
                             const std::function<float(float, float)>& height) {
  const WORD first = static_cast<WORD>(m_Vertices.size());
  const float dx = (x1 - x0) / cols, dy = (y1 - y0) / rows;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      const float x = x0 + c * dx, y = y0 + r * dy;
      Vertex v;
      v.position = D3DXVECTOR3(x, y, height(x, y));
      // The slope comes from the height function, not from stored vertices, so height is also
      // called one step outside the grid. Adjoining grids with equal steps thus get matching
      // normals along their border.
      const float hx = height(x + dx, y) - height(x - dx, y), hy = height(x, y + dy) - height(x, y - dy);
      v.normal = D3DXVECTOR3(-hx / (2 * dx), -hy / (2 * dy), 1);
      D3DXVec3Normalize(&v.normal, &v.normal);
      // The first set follows the position, so the texture runs on across adjoining grids; the
      // second spans this grid exactly once.
      v.u = x * m_fUvPerMetre;
      v.v = -y * m_fUvPerMetre;
      v.u2 = static_cast<float>(c) / cols;
      v.v2 = 1.0f - static_cast<float>(r) / rows;
      Add(v);
    }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // With 2 columns the first cell has a = 0, b = 1, d = 3 and e = 4, where d and e lie one row
      // further on.
      const WORD a = static_cast<WORD>(first + r * (cols + 1) + c), b = a + 1;
      const WORD d = static_cast<WORD>(a + cols + 1), e = d + 1;
      for (WORD i : {a, b, e, a, e, d}) m_Indices.push_back(i);
    }
}

void MeshBuilder::Ribbon(const std::vector<D3DXVECTOR3>& line, float width, float lift) {
  float along = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    D3DXVECTOR3 d = line[i + 1] - line[i];
    const float length = Length(d);
    // Repeated points are skipped, since the side vector divides by the length.
    if (length <= 0) continue;
    const D3DXVECTOR3 side(-d.y / length * width * 0.5f, d.x / length * width * 0.5f, 0), up(0, 0, lift);
    const float u0 = along * m_fUvPerMetre, u1 = (along + length) * m_fUvPerMetre;
    // Wound so that the band faces up.
    Quad(line[i] - side + up, line[i + 1] - side + up, line[i + 1] + side + up, line[i] + side + up, 0, u0, 1, u1);
    // Carries the distance into the next piece, so the texture continues along the line without
    // starting again.
    along += length;
  }
}

// Parts that need different colours must be coloured in separate builders before Append joins
// them.
void MeshBuilder::SetColour(DWORD argb) {
  for (Vertex& v : m_Vertices) v.colour = argb;
}

// Replaces whatever the second set held, including the coordinates HeightGrid puts there.
void MeshBuilder::CopySecondSet(float scale) {
  for (Vertex& v : m_Vertices) v.u2 = v.u * scale, v.v2 = v.v * scale;
}

// Normals go through the same matrix and are only rescaled afterwards, which suits rotation,
// translation and uniform scaling.
void MeshBuilder::Transform(const D3DXMATRIX& m) {
  for (Vertex& v : m_Vertices) {
    D3DXVec3TransformCoord(&v.position, &v.position, &m);
    D3DXVec3TransformNormal(&v.normal, &v.normal, &m);
    D3DXVec3Normalize(&v.normal, &v.normal);
  }
}

void MeshBuilder::Append(const MeshBuilder& other) {
  // Taken before the insertion, so that the other builder's index 0 lands on its first copied
  // vertex. The joined vertices must still fit 16-bit indices.
  const WORD offset = static_cast<WORD>(m_Vertices.size());
  m_Vertices.insert(m_Vertices.end(), other.m_Vertices.begin(), other.m_Vertices.end());
  for (WORD i : other.m_Indices) m_Indices.push_back(static_cast<WORD>(i + offset));
}

ScenePack::Mesh* MeshBuilder::Write(ScenePack::GeomObject* object, const std::string& material, DWORD format,
                                    const std::vector<std::string>& bones, int timeMs) const {
  ScenePack::Mesh* mesh = PackWriter::AddMesh(object, timeMs, material, format, static_cast<int>(m_Vertices.size()),
                                              m_Indices, bones);
  std::string bytes;
  bytes.reserve(m_Vertices.size() * D3DXGetFVFVertexSize(format));
  auto put = [&bytes](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
  for (const Vertex& v : m_Vertices) {
    // Fields follow the order a flexible vertex format prescribes. Position, normal and one
    // texture set make 12 + 12 + 8 = 32 bytes per vertex.
    put(&v.position, 12);
    // With XYZB4 the fourth blend slot carries four bone indices of one byte each, after three
    // float weights.
    if ((format & D3DFVF_POSITION_MASK) == D3DFVF_XYZB4) {
      put(v.weights, 12);
      put(v.bones, 4);
    }
    if (format & D3DFVF_NORMAL) put(&v.normal, 12);
    if (format & D3DFVF_DIFFUSE) put(&v.colour, 4);
    const DWORD sets = (format & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Eight bytes from u take in v as well, so the two must stay adjacent floats in Vertex, as
    // must u2 and v2. A format may ask for two sets at most.
    if (sets >= 1) put(&v.u, 8);
    if (sets >= 2) put(&v.u2, 8);
  }
  mesh->set_vertices(bytes);
  return mesh;
}

}  // namespace TownGen
