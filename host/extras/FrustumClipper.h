// CPU clipping of an indexed triangle list against a camera's view frustum,
// and the small vertex-layout record of a flexible vertex format.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BufferManager.h"

class Camera;

namespace FrustumClipping {

// Where the normal, colour and texture sets lie in a vertex (six bytes).
struct VertexLayout {
  uint8_t hasNormal;
  uint8_t normalOffset;
  uint8_t hasColour;
  uint8_t colourOffset;
  uint8_t textureSets;
  uint8_t textureOffset;
};
static_assert(sizeof(VertexLayout) == 6, "six bytes");

VertexLayout DecodeVertexFormat(DWORD format);

// Left, right, top, bottom, near, far; not normalised, inside positive.
void BuildFrustumPlanes(D3DXPLANE planes[6], const D3DXMATRIX& matrix);
float PlaneDotCoord(const D3DXPLANE& plane, const D3DXVECTOR3& point);
// The vector over its length through a refined reciprocal estimate.
void FastNormalize(D3DXVECTOR3& vector);

class FrustumClipper {
public:
  explicit FrustumClipper(Camera* camera) : m_pCamera(camera) {}

  void Init(const std::shared_ptr<CManagedVertexBuffer>& vertices, const std::shared_ptr<CManagedIndexBuffer>& indices);
  // Rebuilds the output for the camera's current view and projection; a
  // result beyond the capacities stops at them (logged once per clip).
  void Clip(const D3DXMATRIX& world);

  std::shared_ptr<CManagedIndexBuffer> GetIndexBuffer() const { return m_pOutputIndices; }
  std::shared_ptr<CManagedVertexBuffer> GetVertexBuffer() const { return m_pOutputVertices; }

  Camera* m_pCamera;
  unsigned m_IndexCapacity = 0;
  unsigned m_VertexCapacity = 0;
  unsigned m_SourceVertexCount = 0;
  unsigned m_SourceIndexCount = 0;
  std::shared_ptr<CManagedVertexBuffer> m_pSourceVertices;
  std::vector<uint16_t> m_Indices;
  unsigned m_OutputVertexCount = 0;
  unsigned m_OutputIndexCount = 0;
  std::shared_ptr<CManagedIndexBuffer> m_pOutputIndices;
  std::shared_ptr<CManagedVertexBuffer> m_pOutputVertices;
  VertexLayout m_Layout = {};
  unsigned m_Stride = 0;

private:
  // Sutherland-Hodgman over the six planes; new vertices are appended to the
  // output. The polygon's vertex count, or -1 when the capacity ran out.
  int ClipPolygon(const uint16_t triangle[3], const D3DXPLANE planes[6], BYTE* vertices, uint16_t* polygon);
};

}  // namespace FrustumClipping
