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

// Refuses missing arguments and indices at or beyond the vertex count.
template <class Index>
bool CheckIndices(const Index* indices, UINT faces, UINT vertices, const DWORD* remap) {
  if (!remap || (faces > 0 && !indices)) return false;
  Index highest = 0;
  for (size_t i = 0, n = size_t(faces) * 3; i < n; ++i) highest = indices[i] > highest ? indices[i] : highest;
  return faces == 0 || highest < vertices;
}

// Faces in order of a breadth-first walk over shared vertices: each face's
// new vertices queue up, and a dequeued vertex emits its faces not yet emitted.
template <class Index>
void OrderFaces(const Index* indices, UINT cFaces, UINT cVertices, DWORD* faceRemap) {
  const size_t corners = size_t(cFaces) * 3;
  // Faces of each vertex, as offsets into one list.
  std::vector<UINT> first(size_t(cVertices) + 1, 0);
  for (size_t i = 0; i < corners; ++i) ++first[indices[i] + 1];
  for (UINT v = 0; v < cVertices; ++v) first[v + 1] += first[v];
  std::vector<UINT> faces(corners);
  std::vector<UINT> fill(first.begin(), first.end() - 1);
  for (size_t i = 0; i < corners; ++i) faces[fill[indices[i]]++] = UINT(i / 3);

  std::vector<uint8_t> emitted(cFaces, 0);
  // Each vertex enters the queue at most once: a flat array read from its head.
  std::vector<UINT>& queue = fill;
  std::vector<uint8_t> visited(cVertices, 0);
  size_t head = 0, tail = 0;
  UINT count = 0;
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
  if (b32BitIndices) {
    const DWORD* indices = static_cast<const DWORD*>(pbIndices);
    if (!CheckIndices(indices, cFaces, cVertices, pFaceRemap)) return D3DERR_INVALIDCALL;
    OrderFaces(indices, cFaces, cVertices, pFaceRemap);
  } else {
    const WORD* indices = static_cast<const WORD*>(pbIndices);
    if (!CheckIndices(indices, cFaces, cVertices, pFaceRemap)) return D3DERR_INVALIDCALL;
    OrderFaces(indices, cFaces, cVertices, pFaceRemap);
  }
  return S_OK;
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap) {
  HRESULT failure = TakeFailure(Platform::D3DXTesting::OptimizeStep::Vertices);
  if (FAILED(failure)) return failure;
  if (b32BitIndices) {
    const DWORD* indices = static_cast<const DWORD*>(pbIndices);
    if (!CheckIndices(indices, cFaces, cVertices, pVertexRemap)) return D3DERR_INVALIDCALL;
    NumberVertices(indices, cFaces, cVertices, pVertexRemap);
  } else {
    const WORD* indices = static_cast<const WORD*>(pbIndices);
    if (!CheckIndices(indices, cFaces, cVertices, pVertexRemap)) return D3DERR_INVALIDCALL;
    NumberVertices(indices, cFaces, cVertices, pVertexRemap);
  }
  return S_OK;
}
