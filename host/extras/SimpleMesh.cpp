/*
 * Keeps vertices and indices in memory and draws them with one indexed call. Draw copies both
 * arrays into dynamic buffer ranges on each call and asks for a new range only when the data
 * outgrows the old one; Clear empties the arrays but keeps the ranges for reuse.
 */
#include "SimpleMesh.h"

#include "DeviceStateManager.h"

SimpleMesh::SimpleMesh(DWORD fvf, UINT vertexSize, D3DPRIMITIVETYPE type)
    : m_FVF(fvf), m_VertexSize(vertexSize), m_Type(type) {}

void SimpleMesh::Clear() {
  m_Vertices.clear();
  m_Indices.clear();
}

void SimpleMesh::Draw() {
  const DWORD vertices = GetVertexCount(), indices = GetIndexCount();
  if (!vertices || !indices) return;
  if (!m_pDevice) m_pDevice = DeviceStateManager::Instance()->m_pDevice;
  if (!m_pDevice) return;
  if (m_VertexCapacity < vertices) {
    // A fifth is added so a slowly growing mesh does not reallocate at each draw: 100 vertices
    // reserve 120.
    m_VertexCapacity = static_cast<DWORD>(vertices * 1.2);
    m_pVertexRange = CVertexBufferManager::Instance()->CreateBuffer(
        m_VertexCapacity * m_VertexSize, m_FVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
        "SimpleMesh");
  }
  if (m_IndexCapacity < indices) {
    m_IndexCapacity = static_cast<DWORD>(indices * 1.2);
    m_pIndexRange = CIndexBufferManager::Instance()->CreateBuffer(
        m_IndexCapacity * sizeof(DWORD), D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, false, "SimpleMesh");
  }
  if (!m_pVertexRange || !m_pIndexRange) return;
  std::memcpy(m_pVertexRange->Lock(true), m_Vertices.data(), m_Vertices.size());
  std::memcpy(m_pIndexRange->Lock(true), m_Indices.data(), indices * sizeof(DWORD));
  m_pVertexRange->Update();
  m_pIndexRange->Update();
  if (!m_pVertexRange->m_pBuffer || !m_pIndexRange->m_pBuffer) return;
  m_pDevice->SetStreamSource(0, m_pVertexRange->m_pBuffer, m_pVertexRange->m_Offset, m_VertexSize);
  m_pDevice->SetIndices(m_pIndexRange->m_pBuffer);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetFVF(m_FVF);
  // Types other than line lists count as triangle lists: 12 indices make 6 lines or 4 triangles.
  const UINT primitives = m_Type == D3DPT_LINELIST ? indices / 2 : indices / 3;
  // The start index is the byte offset divided by the index size, so offset 240 starts at index
  // 60. The vertex offset already went into SetStreamSource, hence base vertex 0.
  m_pDevice->DrawIndexedPrimitive(m_Type, 0, 0, vertices, m_pIndexRange->m_Offset / sizeof(DWORD), primitives);
}
