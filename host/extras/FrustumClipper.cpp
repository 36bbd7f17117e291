/*
 * Clips an indexed triangle mesh to the camera's view on the CPU. Init must run first: it records
 * the vertex layout, copies the indices and creates output buffers larger than the source. Each
 * Clip then starts again from the source vertices, passes whole triangles through and sends the
 * rest to ClipPolygon, which appends new vertices behind the copied ones. The vertex and index
 * output counts are shared state that both methods advance.
 */
#include "FrustumClipper.h"

#include <cmath>
#include <cstring>

#include "Camera.h"
#include "Log.h"
#include "NumericHelpers.h"

namespace FrustumClipping {

namespace {

const int kPolygonSize = 30;

// Expects the position in the first 12 bytes of each vertex. Copying avoids any demand on the
// alignment of the byte buffer.
D3DXVECTOR3 PositionAt(const BYTE* vertices, unsigned stride, unsigned index) {
  D3DXVECTOR3 position;
  std::memcpy(&position, vertices + static_cast<size_t>(index) * stride, sizeof(position));
  return position;
}

// `count` floats at `offset` of the new vertex, from r towards s by t; only
// floats inside the vertex.
void Interpolate(BYTE* vertices, unsigned stride, unsigned to, unsigned r, unsigned s, unsigned offset, unsigned count,
                 float t) {
  // The bound keeps writes inside the vertex: with stride 20, offset 12 and count 6, only the
  // floats at 12 and 16 are written.
  for (unsigned k = 0; k < count && offset + 4 * (k + 1) <= stride; ++k) {
    float a, b;
    std::memcpy(&a, vertices + static_cast<size_t>(r) * stride + offset + 4 * k, 4);
    std::memcpy(&b, vertices + static_cast<size_t>(s) * stride + offset + 4 * k, 4);
    const float value = a + (b - a) * t;
    std::memcpy(vertices + static_cast<size_t>(to) * stride + offset + 4 * k, &value, 4);
  }
}

}  // namespace

// Offsets assume a plain three-float position of 12 bytes. Position, normal, diffuse and one
// texture set give normal 12, colour 24 and texture 28.
VertexLayout DecodeVertexFormat(DWORD format) {
  VertexLayout layout = {};
  layout.hasNormal = (format & D3DFVF_NORMAL) ? 1 : 0;
  layout.normalOffset = 12;
  layout.colourOffset = layout.hasNormal ? 24 : 12;
  layout.textureSets = static_cast<uint8_t>((format & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  layout.textureOffset = layout.hasNormal ? 24 : 12;
  if (!layout.textureSets) return layout;
  layout.hasColour = (format & D3DFVF_DIFFUSE) ? 1 : 0;
  if (layout.hasColour) layout.textureOffset += 4;
  if (format & D3DFVF_SPECULAR) layout.textureOffset += 4;
  return layout;
}

void BuildFrustumPlanes(D3DXPLANE planes[6], const D3DXMATRIX& matrix) { ExtractFrustumPlanes(planes, matrix); }

// Positive means inside. The planes are not normalised, so the result is only proportional to the
// distance; the clipper uses just its sign and the ratio of two results for the same plane.
float PlaneDotCoord(const D3DXPLANE& plane, const D3DXVECTOR3& point) {
  return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

void FastNormalize(D3DXVECTOR3& vector) {
  const float length = std::sqrt(vector.x * vector.x + vector.y * vector.y + vector.z * vector.z);
  // A zero or NaN length leaves the vector as it is.
  if (!(length > 0.0f)) return;
  // A coarse reciprocal, refined once.
  uint32_t bits;
  std::memcpy(&bits, &length, 4);
  bits = 0x7EF311C7u - bits;
  float estimate;
  std::memcpy(&estimate, &bits, 4);
  // One Newton step towards 1 / length: for length 2, an estimate of 0.48 becomes 0.96 - 0.4608 =
  // 0.4992.
  estimate = 2.0f * estimate - estimate * estimate * length;
  vector *= estimate;
}

void FrustumClipper::Init(const std::shared_ptr<CManagedVertexBuffer>& vertices,
                          const std::shared_ptr<CManagedIndexBuffer>& indices) {
  m_Layout = DecodeVertexFormat(vertices->m_Desc);
  m_Stride = vertices->m_ElementSize;
  m_SourceVertexCount = vertices->m_ElementCount;
  m_SourceIndexCount = indices->m_Size / sizeof(uint16_t);
  // The extra half is the room for vertices made by clipping: 100 source vertices leave space for
  // 50 new ones.
  m_VertexCapacity = static_cast<unsigned>(static_cast<float>(m_SourceVertexCount) * 1.5f);
  m_IndexCapacity = static_cast<unsigned>(static_cast<float>(m_SourceIndexCount) * 1.5f);
  m_pSourceVertices = vertices;
  m_pOutputVertices = CVertexBufferManager::Instance()->CreateBuffer(
      m_VertexCapacity * m_Stride, vertices->m_Desc, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
  m_pOutputIndices = CIndexBufferManager::Instance()->CreateBuffer(
      m_IndexCapacity * sizeof(uint16_t), D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
  m_Indices.reserve(m_SourceIndexCount);
  m_Indices.assign(reinterpret_cast<const uint16_t*>(indices->m_pData),
                   reinterpret_cast<const uint16_t*>(indices->m_pData) + m_SourceIndexCount);
}

// Treats the polygon as a ring and cuts it by one plane after another, each pass reading the
// previous result. A convex polygon gains at most one vertex per plane, so a triangle ends with
// nine at most, well within kPolygonSize.
int FrustumClipper::ClipPolygon(const uint16_t triangle[3], const D3DXPLANE planes[6], BYTE* vertices,
                                uint16_t* polygon) {
  uint16_t next[kPolygonSize];
  int count = 3;
  std::memcpy(polygon, triangle, 3 * sizeof(uint16_t));
  for (int p = 0; p < 6; ++p) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const uint16_t r = polygon[i], s = polygon[(i + 1) % count];
      const float dr = PlaneDotCoord(planes[p], PositionAt(vertices, m_Stride, r));
      const float ds = PlaneDotCoord(planes[p], PositionAt(vertices, m_Stride, s));
      // A vertex exactly on the plane counts as outside here. Its edge to an inside neighbour
      // still gets a new vertex, which lands on that same point.
      const bool rInside = dr > 0.0f, sInside = ds > 0.0f;
      if (rInside && kept < kPolygonSize) next[kept++] = r;
      if (rInside == sInside) continue;
      if (m_OutputVertexCount >= m_VertexCapacity || kept >= kPolygonSize) return -1;
      // Equals |dr| / (|dr| + |ds|), the share of the way from r to s at which the edge meets the
      // plane. With dr = 3 and ds = -1 it is 1 / (1/3 + 1) = 0.75.
      const float t = 1.0f / (std::fabs(ds / dr) + 1.0f);
      const unsigned to = m_OutputVertexCount++;
      Interpolate(vertices, m_Stride, to, r, s, 0, 3, t);
      if (m_Layout.hasNormal) Interpolate(vertices, m_Stride, to, r, s, m_Layout.normalOffset, 3, t);
      // At most three texture sets are interpolated, taken as two floats each.
      const unsigned sets = m_Layout.textureSets < 3 ? m_Layout.textureSets : 3;
      Interpolate(vertices, m_Stride, to, r, s, m_Layout.textureOffset, 2 * sets, t);
      next[kept++] = static_cast<uint16_t>(to);
    }
    std::memcpy(polygon, next, kept * sizeof(uint16_t));
    count = kept;
  }
  return count;
}

void FrustumClipper::Clip(const D3DXMATRIX& world) {
  // Planes taken from the full world-view-projection product lie in model space, so the vertices
  // can be tested without transforming them.
  const D3DXMATRIX m = world * m_pCamera->m_View * m_pCamera->m_Projection;
  D3DXPLANE planes[6];
  BuildFrustumPlanes(planes, m);
  // New vertices start right after the copied source vertices, so the source indices stay valid in
  // the output.
  m_OutputVertexCount = m_SourceVertexCount;
  m_OutputIndexCount = 0;
  if (!m_pSourceVertices || !m_pSourceVertices->m_pData || !m_pOutputIndices || !m_pOutputVertices) return;
  uint16_t* indices = reinterpret_cast<uint16_t*>(m_pOutputIndices->Lock(true));
  BYTE* vertices = m_pOutputVertices->Lock(true);
  if (!indices || !vertices) return;
  std::memcpy(vertices, m_pSourceVertices->m_pData, static_cast<size_t>(m_SourceVertexCount) * m_Stride);
  bool full = false;
  // The bound drops an incomplete triangle at the end of the index list.
  for (unsigned k = 0; 3 * k + 2 < m_SourceIndexCount && !full; ++k) {
    const uint16_t* triangle = &m_Indices[3 * k];
    if (triangle[0] >= m_SourceVertexCount || triangle[1] >= m_SourceVertexCount ||
        triangle[2] >= m_SourceVertexCount)
      continue;
    bool inside = true;
    for (int v = 0; v < 3; ++v) {
      const D3DXVECTOR3 position = PositionAt(vertices, m_Stride, triangle[v]);
      for (const D3DXPLANE& plane : planes)
        if (PlaneDotCoord(plane, position) < 0.0f) inside = false;
    }
    if (inside) {
      if (m_OutputIndexCount + 3 > m_IndexCapacity) {
        full = true;
        break;
      }
      for (int v = 0; v < 3; ++v) indices[m_OutputIndexCount++] = triangle[v];
      continue;
    }
    uint16_t polygon[kPolygonSize];
    const int n = ClipPolygon(triangle, planes, vertices, polygon);
    if (n < 0) {
      full = true;
      break;
    }
    // Splits the convex polygon into a fan around its first vertex: five vertices give (0,1,2),
    // (0,2,3) and (0,3,4). Fewer than three give nothing, which is how triangles wholly outside
    // vanish.
    for (int l = 0; l + 2 < n; ++l) {
      if (m_OutputIndexCount + 3 > m_IndexCapacity) {
        full = true;
        break;
      }
      indices[m_OutputIndexCount++] = polygon[0];
      indices[m_OutputIndexCount++] = polygon[l + 1];
      indices[m_OutputIndexCount++] = polygon[l + 2];
    }
  }
  if (full) LogPrintf(MainLog, "FrustumClipper: the clipped mesh exceeds the output capacity\n");
}

}  // namespace FrustumClipping
