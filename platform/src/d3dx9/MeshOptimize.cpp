// D3DX face and vertex optimisers: a vertex-cache friendly face order in
// linear time (faces are emitted by walking from each face to the other
// faces of its vertices) and vertices numbered by first use.
#include <d3dx9mesh.h>

#include <platform/d3dx9_mesh_testing.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

struct PendingFailure {
  HRESULT result = S_OK;
  UINT count = 0;
};

std::mutex g_FailureMutex;
PendingFailure g_Failures[2];

HRESULT TakeFailure(Platform::D3DXTesting::OptimizeStep step) {
  std::lock_guard<std::mutex> lock(g_FailureMutex);
  PendingFailure& pending = g_Failures[static_cast<int>(step)];
  if (pending.count == 0) return S_OK;
  --pending.count;
  return pending.result;
}

// Refuses indices at or beyond the vertex count.
template <class Index>
bool CheckIndices(const Index* indices, UINT faces, UINT vertices) {
  Index highest = 0;
  for (size_t i = 0, n = size_t(faces) * 3; i < n; ++i) highest = indices[i] > highest ? indices[i] : highest;
  return faces == 0 || highest < vertices;
}

// Faces in order of a breadth-first walk over shared vertices: each face's
// new vertices queue up, and a dequeued vertex emits its faces not yet
// emitted. False, with nothing written, for an index past the vertices.
template <class Index>
bool OrderFaces(const Index* indices, UINT cFaces, UINT cVertices, DWORD* faceRemap) {
  const size_t corners = size_t(cFaces) * 3;
  // One block: where each vertex's faces start (cVertices + 1), fill cursors
  // that later hold the vertex queue (cVertices), the faces of each vertex.
  // Kept per thread between calls, as the flags below.
  static thread_local std::vector<UINT> block;
  static thread_local std::vector<uint8_t> flags;
  if (block.size() < size_t(cVertices) * 2 + 1 + corners) block.resize(size_t(cVertices) * 2 + 1 + corners);
  UINT* __restrict first = block.data();
  UINT* __restrict cursor = first + cVertices + 1;
  UINT* __restrict faces = cursor + cVertices;
  std::fill_n(first, size_t(cVertices) + 1, 0u);
  for (size_t i = 0; i < corners; ++i) {
    const Index v = indices[i];
    if (v >= cVertices) return false;
    ++first[v + 1];
  }
  for (UINT v = 0; v < cVertices; ++v) first[v + 1] += first[v];
  std::copy_n(first, cVertices, cursor);
  for (UINT f = 0; f < cFaces; ++f) {
    const Index* corner = indices + size_t(f) * 3;
    faces[cursor[corner[0]]++] = f;
    faces[cursor[corner[1]]++] = f;
    faces[cursor[corner[2]]++] = f;
  }

  if (flags.size() < size_t(cFaces) + cVertices) flags.resize(size_t(cFaces) + cVertices);
  std::fill_n(flags.begin(), size_t(cFaces) + cVertices, uint8_t(0));
  uint8_t* __restrict emitted = flags.data();
  uint8_t* __restrict visited = emitted + cFaces;
  UINT* __restrict queue = cursor;  // each vertex enters at most once
  UINT head = 0, tail = 0, count = 0;
  auto emit = [&](UINT face) {
    emitted[face] = 1;
    faceRemap[count++] = face;
    for (UINT k = 0; k < 3; ++k) {
      const Index v = indices[size_t(face) * 3 + k];
      if (!visited[v]) {
        visited[v] = 1;
        queue[tail++] = v;
      }
    }
  };
  for (UINT seed = 0; seed < cFaces; ++seed) {
    if (emitted[seed]) continue;
    emit(seed);
    while (head != tail) {
      const UINT v = queue[head++];
      for (UINT j = first[v]; j < first[v + 1]; ++j)
        if (!emitted[faces[j]]) emit(faces[j]);
    }
  }
  return true;
}

// New numbers in order of first use; unused vertices keep their order after them.
template <class Index>
void NumberVertices(const Index* indices, UINT cFaces, UINT cVertices, DWORD* vertexRemap) {
  const DWORD kUnset = 0xFFFFFFFF;
  std::fill_n(vertexRemap, cVertices, kUnset);
  DWORD next = 0;
  for (size_t i = 0, n = size_t(cFaces) * 3; i < n; ++i) {
    DWORD& slot = vertexRemap[indices[i]];
    if (slot == kUnset) slot = next++;
  }
  for (UINT v = 0; v < cVertices; ++v)
    if (vertexRemap[v] == kUnset) vertexRemap[v] = next++;
}

}  // namespace

namespace Platform {
namespace D3DXTesting {

void FailNextOptimize(OptimizeStep step, HRESULT result, UINT count) {
  std::lock_guard<std::mutex> lock(g_FailureMutex);
  g_Failures[static_cast<int>(step)] = {result, count};
}

}  // namespace D3DXTesting
}  // namespace Platform

HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap) {
  HRESULT failure = TakeFailure(Platform::D3DXTesting::OptimizeStep::Faces);
  if (FAILED(failure)) return failure;
  if (!pFaceRemap || (cFaces > 0 && !pbIndices)) return D3DERR_INVALIDCALL;
  const bool ordered = b32BitIndices
                           ? OrderFaces(static_cast<const DWORD*>(pbIndices), cFaces, cVertices, pFaceRemap)
                           : OrderFaces(static_cast<const WORD*>(pbIndices), cFaces, cVertices, pFaceRemap);
  return ordered ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap) {
  HRESULT failure = TakeFailure(Platform::D3DXTesting::OptimizeStep::Vertices);
  if (FAILED(failure)) return failure;
  if (!pVertexRemap || (cFaces > 0 && !pbIndices)) return D3DERR_INVALIDCALL;
  if (b32BitIndices) {
    const DWORD* indices = static_cast<const DWORD*>(pbIndices);
    if (!CheckIndices(indices, cFaces, cVertices)) return D3DERR_INVALIDCALL;
    NumberVertices(indices, cFaces, cVertices, pVertexRemap);
  } else {
    const WORD* indices = static_cast<const WORD*>(pbIndices);
    if (!CheckIndices(indices, cFaces, cVertices)) return D3DERR_INVALIDCALL;
    NumberVertices(indices, cFaces, cVertices, pVertexRemap);
  }
  return S_OK;
}
