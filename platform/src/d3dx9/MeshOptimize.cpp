// D3DX face and vertex optimisers: a vertex-cache friendly face order in
// linear time (faces are emitted by walking from each face to the other
// faces of its vertices) and vertices numbered by first use.
#include <d3dx9mesh.h>

#include <platform/d3dx9_mesh_testing.h>

#include <deque>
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

DWORD IndexAt(LPCVOID indices, UINT position, BOOL is32Bit) {
  return is32Bit ? static_cast<const DWORD*>(indices)[position] : static_cast<const WORD*>(indices)[position];
}

// Refuses missing arguments and indices at or beyond the vertex count.
bool CheckIndices(LPCVOID indices, UINT faces, UINT vertices, BOOL is32Bit, const DWORD* remap) {
  if (!remap || (faces > 0 && !indices)) return false;
  for (UINT i = 0; i < faces * 3; ++i)
    if (IndexAt(indices, i, is32Bit) >= vertices) return false;
  return true;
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
  if (!CheckIndices(pbIndices, cFaces, cVertices, b32BitIndices, pFaceRemap)) return D3DERR_INVALIDCALL;

  // Faces of each vertex, as offsets into one list.
  std::vector<UINT> first(cVertices + 1, 0);
  for (UINT i = 0; i < cFaces * 3; ++i) ++first[IndexAt(pbIndices, i, b32BitIndices) + 1];
  for (UINT v = 0; v < cVertices; ++v) first[v + 1] += first[v];
  std::vector<UINT> faces(cFaces * 3);
  std::vector<UINT> fill(first.begin(), first.end() - 1);
  for (UINT i = 0; i < cFaces * 3; ++i) faces[fill[IndexAt(pbIndices, i, b32BitIndices)]++] = i / 3;

  std::vector<bool> emitted(cFaces, false);
  std::vector<bool> visited(cVertices, false);
  std::deque<UINT> pending;
  UINT count = 0;
  auto emit = [&](UINT face) {
    emitted[face] = true;
    pFaceRemap[count++] = face;
    for (UINT k = 0; k < 3; ++k) {
      DWORD v = IndexAt(pbIndices, face * 3 + k, b32BitIndices);
      if (!visited[v]) {
        visited[v] = true;
        pending.push_back(v);
      }
    }
  };
  for (UINT seed = 0; seed < cFaces; ++seed) {
    if (emitted[seed]) continue;
    emit(seed);
    while (!pending.empty()) {
      UINT v = pending.front();
      pending.pop_front();
      for (UINT j = first[v]; j < first[v + 1]; ++j)
        if (!emitted[faces[j]]) emit(faces[j]);
    }
  }
  return S_OK;
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap) {
  HRESULT failure = TakeFailure(Platform::D3DXTesting::OptimizeStep::Vertices);
  if (FAILED(failure)) return failure;
  if (!CheckIndices(pbIndices, cFaces, cVertices, b32BitIndices, pVertexRemap)) return D3DERR_INVALIDCALL;

  // New numbers in order of first use; unused vertices keep their order after them.
  const DWORD kUnset = 0xFFFFFFFF;
  for (UINT v = 0; v < cVertices; ++v) pVertexRemap[v] = kUnset;
  DWORD next = 0;
  for (UINT i = 0; i < cFaces * 3; ++i) {
    DWORD v = IndexAt(pbIndices, i, b32BitIndices);
    if (pVertexRemap[v] == kUnset) pVertexRemap[v] = next++;
  }
  for (UINT v = 0; v < cVertices; ++v)
    if (pVertexRemap[v] == kUnset) pVertexRemap[v] = next++;
  return S_OK;
}
