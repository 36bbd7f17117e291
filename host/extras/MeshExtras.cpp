// Host-only members of the mesh: the tangent cache writer, vertex-buffer
// fill with layout conversion, frustum tests, triangle sorting and bone boxes.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "FrustumClipper.h"
#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "Storage.h"
#include "TangentCache.h"
#include "TangentFrameGenerator.h"

namespace {

// Cache names come from scene-pack object names: nothing that leaves the folder.
bool IsSafeCacheOwner(const std::string& name) {
  // Refuses path separators, a drive colon and two dots in a row anywhere, so "a..b" fails too. An
  // empty name passes.
  return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

// Without a remap one generator vertex is asked for per mesh vertex, otherwise one per remap
// entry. With useLoaded set, m_pVertices must exist, as it is dereferenced unchecked; the vertex
// buffer may be absent, and then an empty source is passed.
void Mesh::ExportTangentVertices(bool useLoaded, std::vector<TangentGeneratorVertex>* out) {
  const unsigned count = m_TangentVertexRemap.empty() ? m_nVertices : static_cast<unsigned>(m_TangentVertexRemap.size());
  if (useLoaded) {
    *out = ReadGeneratorVertices(m_pVertices->data(), m_pVertices->size(), m_TangentVertexRemap, count);
  } else if (m_pVertexBuffer) {
    *out = ReadGeneratorVertices(m_pVertexBuffer->m_pData, m_pVertexBuffer->m_Size, m_TangentVertexRemap, count);
  } else {
    *out = ReadGeneratorVertices(nullptr, 0, m_TangentVertexRemap, count);
  }
}

void Mesh::SaveTangentCache(int variant) {
  if (m_TangentVertexRemap.empty() || m_TangentIndices.empty()) return;
  const std::string owner = m_pOwner ? m_pOwner->GetName() : std::string();
  if (!IsSafeCacheOwner(owner)) {
    LogPrintf(MainLog, "Error: tangent cache of \"%s\" not written: the name is not a plain file name\n",
              owner.c_str());
    return;
  }
  // Any non-zero variant means smoothing, which selects both the file names and tangent buffer 1
  // instead of 0.
  const bool smoothing = variant != 0;
  const std::string folder = GetProgramFolderPath("Tangents");
  CreateDirectoryA(folder.c_str(), nullptr);
  if (FILE* file = fopen((folder + "\\" + GetTangentCacheName(owner, m_nMeshIndex, smoothing, false)).c_str(), "wb")) {
    // Each list is stored as a 32-bit count followed by that many 32-bit values, the remap first
    // and the indices second. A reader must take them in the same order.
    for (const std::vector<uint32_t>* list : {&m_TangentVertexRemap, &m_TangentIndices}) {
      const uint32_t count = static_cast<uint32_t>(list->size());
      fwrite(&count, sizeof(count), 1, file);
      fwrite(list->data(), sizeof(uint32_t), list->size(), file);
    }
    fclose(file);
  }
  if (FILE* file = fopen((folder + "\\" + GetTangentCacheName(owner, m_nMeshIndex, smoothing, true)).c_str(), "wb")) {
    const std::shared_ptr<CManagedVertexBuffer>& frames = m_pTangentBuffers[smoothing ? 1 : 0];
    // A frame takes 32 bytes per vertex, so 100 vertices write 3200 bytes, or fewer if the buffer
    // is smaller. Without frame data the file is created but stays empty.
    if (frames && frames->m_pData)
      fwrite(frames->m_pData, 1, std::min<size_t>(size_t(GetNumVertices()) * 32, frames->m_Size), file);
    fclose(file);
  }
}

HRESULT Mesh::FillVertexBuffer(IDirect3DVertexBuffer9* buffer) {
  void* locked = nullptr;
  HRESULT hr = buffer->Lock(0, 0, &locked, 0);
  if (FAILED(hr)) return hr;
  D3DVERTEXBUFFER_DESC desc;
  buffer->GetDesc(&desc);
  BYTE* out = static_cast<BYTE*>(locked);
  const std::vector<BYTE>& source = GetVertexBytes();
  // A buffer with another vertex format gets a field-by-field conversion. One with the mesh's own
  // format, or with no format code (FVF 0), takes the bytes unchanged.
  if (desc.FVF != 0 && desc.FVF != m_FVF) {
    using FrustumClipping::DecodeVertexFormat;
    const UINT stride = D3DXGetFVFVertexSize(desc.FVF);
    // Fields the target has but the mesh lacks are never written below, so they read as zero.
    std::memset(out, 0, desc.Size);
    const FrustumClipping::VertexLayout to = DecodeVertexFormat(desc.FVF), from = DecodeVertexFormat(m_FVF);
    // Limits the loop to whole vertices that fit the target; a stride of 0 gives a count of 0
    // instead of a division by zero.
    const size_t count = std::min<size_t>(GetNumVertices(), stride ? desc.Size / stride : 0);
    for (size_t v = 0; v < count && (v + 1) * m_nVertexSize <= source.size(); ++v) {
      BYTE* target = out + v * stride;
      const BYTE* vertex = source.data() + v * m_nVertexSize;
      // The position is taken to be the first 12 bytes in both layouts.
      std::memcpy(target, vertex, 12);
      if (to.hasNormal && from.hasNormal) std::memcpy(target + to.normalOffset, vertex + from.normalOffset, 12);
      if (to.hasColour && from.hasColour) std::memcpy(target + to.colourOffset, vertex + from.colourOffset, 4);
      // Copies at most three sets that both layouts have, each as two floats (8 bytes).
      for (unsigned set = 0; set < 3 && set < to.textureSets && set < from.textureSets; ++set)
        std::memcpy(target + to.textureOffset + 8 * set, vertex + from.textureOffset + 8 * set, 8);
    }
  } else {
    std::memcpy(out, source.data(), std::min<size_t>(desc.Size, source.size()));
  }
  return buffer->Unlock();
}

void Mesh::RefreshFrustumFlag() { UpdateFrustumFlag(); }

bool Mesh::IsInFrustum(const D3DXPLANE planes[6]) { return BoxInFrustum(m_Corners, m_pOwner->m_World, planes); }

// Reorders the index buffer in place by each triangle's mean vertex distance from the eye,
// measured in world space. Farthest first suits blended surfaces, which are drawn back to front.
// Without an index buffer or a successful lock nothing changes.
void Mesh::SortTriangles(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool farthestFirst) {
  if (!m_pIndexBuffer) return;
  uint16_t* indices = reinterpret_cast<uint16_t*>(m_pIndexBuffer->Lock(true));
  if (!indices) return;
  const std::vector<BYTE>& bytes = GetVertexBytes();
  // Distances are worked out once per vertex, so the many comparisons of the sort need only
  // lookups. Vertices beyond the available bytes keep 0.
  std::vector<float> distances(GetNumVertices(), 0.0f);
  for (size_t v = 0; v < distances.size() && (v + 1) * m_nVertexSize <= bytes.size(); ++v) {
    D3DXVECTOR3 local, position;
    std::memcpy(&local, bytes.data() + v * m_nVertexSize, sizeof(local));
    D3DXVec3TransformCoord(&position, &local, &world);
    const D3DXVECTOR3 d = position - eye;
    distances[v] = D3DXVec3Length(&d);
  }
  struct Triangle {
    uint16_t index[3];
  };
  // The indices are read as a list of 16-bit triples, 6 bytes a triangle, and the count never
  // exceeds what the buffer holds.
  const size_t count = std::min<size_t>(GetNumFaces(), m_pIndexBuffer->m_Size / sizeof(Triangle));
  Triangle* triangles = reinterpret_cast<Triangle*>(indices);
  // Corner distances 3, 6 and 9 give 6. An index past the vertex count adds 0 instead of reading
  // outside the array.
  auto mean = [&](const Triangle& t) {
    float sum = 0.0f;
    for (uint16_t i : t.index) sum += i < distances.size() ? distances[i] : 0.0f;
    return sum * 0.33333334f;
  };
  // Both comparisons are strict, as std::sort requires; triangles with equal means may end up in
  // either order.
  std::sort(triangles, triangles + count, [&](const Triangle& a, const Triangle& b) {
    return farthestFirst ? mean(a) > mean(b) : mean(a) < mean(b);
  });
}

void Mesh::DrawBoneBoxes() {
  const D3DXVECTOR3 extent = m_BoxMax - m_BoxMin;
  // The margin is 5% of the mesh box's shortest side: a box of 2 x 1 x 4 gives 0.05.
  const float e = 0.05f * std::fmin(extent.x, std::fmin(extent.y, extent.z));
  for (Object* bone : m_BoneObjects) {
    if (!bone) continue;
    // Starting from a small cube around the joint keeps a visible box for a bone without children,
    // and some thickness where the children lie on one line.
    D3DXVECTOR3 low(-e, -e, -e), high(e, e, e);
    for (Object* child : bone->m_Children) {
      // Child positions are relative to the bone, so the box grows in the bone's own space.
      const D3DXVECTOR3& p = *child->GetLocalPosition();
      D3DXVec3Minimize(&low, &low, &p);
      D3DXVec3Maximize(&high, &high, &p);
    }
    const D3DXVECTOR3 size = high - low;
    const D3DXVECTOR3 half = size * 0.5f;
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &half, &bone->m_World);
    CDebugInfo::Instance()->AddOrientedBox(*bone->GetPosition() + turned, size, bone->m_World,
                                           D3DXCOLOR(1, 1, 1, 1));
  }
}
