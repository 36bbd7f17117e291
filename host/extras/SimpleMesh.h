// A growable indexed list of one primitive kind and one vertex layout, drawn
// from ranges of the shared buffer pools.
#pragma once

#include <d3d9.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BufferManager.h"

class SimpleMesh {
public:
  SimpleMesh(DWORD fvf, UINT vertexSize, D3DPRIMITIVETYPE type);

  // The index of the new vertex; the vertex is vertexSize bytes.
  template <class Vertex>
  DWORD AddVertex(const Vertex& vertex) {
    static_assert(std::is_trivially_copyable<Vertex>::value, "plain vertices only");
    const size_t at = m_Vertices.size();
    m_Vertices.resize(at + m_VertexSize);
    std::memcpy(m_Vertices.data() + at, &vertex, sizeof(Vertex) < m_VertexSize ? sizeof(Vertex) : m_VertexSize);
    return static_cast<DWORD>(at / m_VertexSize);
  }
  void AddIndex(DWORD index) { m_Indices.push_back(index); }
  // Empties both lists; the ranges stay.
  void Clear();
  // Uploads and draws the list; nothing without vertices or indices.
  void Draw();

  DWORD GetVertexCount() const { return static_cast<DWORD>(m_Vertices.size() / m_VertexSize); }
  DWORD GetIndexCount() const { return static_cast<DWORD>(m_Indices.size()); }
  DWORD GetVertexCapacity() const { return m_VertexCapacity; }
  DWORD GetIndexCapacity() const { return m_IndexCapacity; }

private:
  DWORD m_FVF;
  UINT m_VertexSize;
  D3DPRIMITIVETYPE m_Type;
  std::vector<BYTE> m_Vertices;
  std::vector<DWORD> m_Indices;
  std::shared_ptr<CManagedVertexBuffer> m_pVertexRange;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexRange;
  DWORD m_VertexCapacity = 0;
  DWORD m_IndexCapacity = 0;
  IDirect3DDevice9* m_pDevice = nullptr;
};
