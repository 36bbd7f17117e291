// Tangent frames of a mesh: the cache pair or the generator, the vertex
// split and the second vertex stream.
#include <algorithm>
#include <cstring>

#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "SkeletalAnimation.h"
#include "TangentCache.h"
#include "TangentFrameGenerator.h"

namespace {

const DWORD kTangentFVF = 0xA0200;  // D3DFVF_TEX2, both sets four floats wide
// Two texture sets of four 4-byte floats, 2 * 4 * 4 = 32 bytes. This has to agree with kTangentFVF
// and with the eight floats per vertex that CreateTangentBuffer writes.
const unsigned kTangentFrameSize = 32;

}  // namespace

// The cache is tried only when UseTangentCaches is set. A hit has already filled the remap list,
// the indices, the vertex count and the frame buffer, so BuildTangentSpace then skips the
// generator and only rebuilds the other buffers.
void Mesh::InitTangentSpace() {
  const bool cached = UseTangentCaches && LoadTangentCache(m_bSmoothingMode);
  BuildTangentSpace(m_bSmoothingMode, cached);
}

bool Mesh::LoadTangentCache(bool smoothing) {
  GetTangentSourceVertices();  // the smoothed copy is made from the unsplit mesh
  TangentCachePair pair;
  // The pair is opened with the vertex count of the unsplit mesh, so this must run before
  // m_nVertices is overwritten below. Unless the pair is ready, the remap list, indices and count
  // keep their values.
  if (pair.Open(m_pOwner->Object::GetName(), m_nMeshIndex, smoothing, m_nVertices) != TangentCachePair::kReady)
    return false;
  m_TangentVertexRemap = pair.GetRemap();
  m_TangentIndices = pair.GetIndices();
  // One remap entry stands for one vertex after the split, so 120 entries make 120 vertices and a
  // frame buffer of 120 * 32 = 3840 bytes.
  m_nVertices = static_cast<unsigned>(m_TangentVertexRemap.size());
  std::shared_ptr<CManagedVertexBuffer>& buffer = m_pTangentBuffers[smoothing ? 1 : 0];
  buffer = CVertexBufferManager::Instance()->CreateBuffer(m_nVertices * kTangentFrameSize, kTangentFVF,
                                                          GetVertexBufferUsage(), D3DPOOL_DEFAULT, false,
                                                          GetBufferName().c_str());
  pair.ReadFrames(buffer->Lock(true));
  return true;
}

// The result refers to a member's own storage, which RemapVertices later replaces or reassigns.
// Read it before that step and don't hold it across.
const std::vector<BYTE>& Mesh::GetTangentSourceVertices() {
  if (!m_bSmoothingMode) return *m_pVertices;
  if (!m_bSmoothedBuilt) ComputeSmoothNormals();
  return m_SmoothedVertices;
}

// The order of the rebuild steps matters: the counts come first because the buffers are sized from
// them, and RemapVertices comes after RebuildVertexBuffer because that still reads the unsplit
// bytes through the same remap list. Remapping earlier would apply the split twice.
void Mesh::BuildTangentSpace(bool smoothing, bool cacheLoaded) {
  std::vector<TangentGeneratorVertex> mended;
  if (!cacheLoaded) {
    // The generator works on the mesh's own vertices and triangles.
    mended = MakeGeneratorVertices();
    m_TangentIndices.assign(m_pIndices->begin(), m_pIndices->end());
    m_TangentVertexRemap.clear();
    if (!TangentFrameGenerator::Generate(mended, m_TangentIndices, m_TangentVertexRemap)) {
      LogPrintf(MainLog, "Error: tangent frames of mesh %u of object %s can't be made, its indices are invalid\n",
                m_nMeshIndex, m_pOwner->Object::GetName().c_str());
      // Fallback when the generator refuses the indices: the original triangles with an identity
      // remap, so the steps below run as usual and no vertex is split.
      m_TangentIndices.assign(m_pIndices->begin(), m_pIndices->end());
      m_TangentVertexRemap.resize(mended.size());
      for (uint32_t i = 0; i < m_TangentVertexRemap.size(); ++i) m_TangentVertexRemap[i] = i;
    }
  }
  // Counted from the bytes, since a cache hit has already changed m_nVertices: with 100 vertices
  // split into 120, the bytes still give 100. The max keeps a zero vertex size from dividing by
  // zero.
  const unsigned previousCount = static_cast<unsigned>(GetTangentSourceVertices().size() / std::max(m_nVertexSize, 1u));
  m_nVertices = static_cast<unsigned>(m_TangentVertexRemap.size());
  m_nFaces = static_cast<unsigned>(m_TangentIndices.size() / 3);
  RebuildVertexBuffer(previousCount);
  RebuildIndexBuffer();
  RemapVertices();
  if (!cacheLoaded) CreateTangentBuffer(smoothing, mended);
}

std::vector<TangentGeneratorVertex> Mesh::MakeGeneratorVertices() {
  const std::vector<BYTE>& source = GetTangentSourceVertices();
  return ReadGeneratorVertices(source.data(), source.size(), {}, m_nVertices);
}

std::vector<TangentGeneratorVertex> Mesh::ReadGeneratorVertices(const BYTE* source, size_t size,
                                                                const std::vector<uint32_t>& remap, unsigned count) {
  VertexLayout layout;
  SkeletalAnimationModifierSSE::AnalyzeVertexFormat(m_FVF, &layout);
  const Map* bump = m_pMaterial ? &m_pMaterial->m_Effect.m_Bump : nullptr;
  // A bump map with a nonzero coordinate index reads set 1, so index 3 also means set 1. If that
  // set is absent or has fewer than two floats, s and t stay 0.
  const unsigned set = bump && bump->m_TexCoordIndex != 0 ? 1 : 0;
  const bool hasTexCoords = set < layout.texCoordCount && layout.texCoordSize[set] >= 2;

  const size_t available = m_nVertexSize ? size / m_nVertexSize : 0;
  // Without a remap list the count is cut to the vertices the bytes hold. With one, the count
  // stands, so record j still matches remap[j], and the list needs at least `count` entries.
  if (remap.empty()) count = static_cast<unsigned>(std::min<size_t>(count, available));
  std::vector<TangentGeneratorVertex> vertices(count);
  for (unsigned j = 0; j < count; ++j) {
    TangentGeneratorVertex& v = vertices[j];
    std::memset(&v, 0, sizeof(v));
    v.normal[2] = 1.0f;
    const size_t from = remap.empty() ? j : remap[j];
    if (from >= available) continue;
    const BYTE* vertex = source + from * m_nVertexSize;
    std::memcpy(v.position, vertex, 12);
    if (layout.hasNormal) {
      float n[3];
      std::memcpy(n, vertex + layout.normalOffset, 12);
      // Compares the squared length, so normals shorter than about 0.000345 keep the default (0,
      // 0, 1). For example (0.0003, 0, 0) gives 9e-8 and is dropped, while (0.001, 0, 0) gives
      // 1e-6 and is copied without being normalised.
      if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1.1920929e-7f) std::memcpy(v.normal, n, 12);
    }
    if (hasTexCoords) {
      std::memcpy(&v.s, vertex + layout.texCoordOffset[set], 4);
      std::memcpy(&v.t, vertex + layout.texCoordOffset[set] + 4, 4);
    }
  }
  return vertices;
}

void Mesh::RebuildVertexBuffer(unsigned previousCount) {
  const std::vector<BYTE>& source = GetTangentSourceVertices();
  m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(m_nVertices * m_nVertexSize, m_FVF,
                                                                   GetVertexBufferUsage(), D3DPOOL_DEFAULT, false,
                                                                   GetBufferName().c_str());
  BYTE* out = m_pVertexBuffer->Lock(true);
  // With the remap list 0, 1, 2, 1 the new vertex 3 is a second copy of old vertex 1. A failed
  // lock skips the loop, and an entry at or past previousCount writes nothing, which keeps the
  // read inside the source.
  for (unsigned i = 0; i < m_nVertices && out; ++i) {
    const uint32_t r = m_TangentVertexRemap[i];
    if (r < previousCount)
      std::memcpy(out + static_cast<size_t>(i) * m_nVertexSize, source.data() + static_cast<size_t>(r) * m_nVertexSize,
                  m_nVertexSize);
  }
  m_bUploadedSmoothed = m_bSmoothingMode;

  if (IsSkinned()) {
    // Gathered in a second list because the remap may need an old entry whose slot was already
    // overwritten: for 1, 0 an in-place copy would lose old entry 0. The swap comes before
    // CreateBoneInfoBuffer so that the weights then match the split vertices one to one.
    std::vector<VertexBoneWeights> weights(m_nVertices);
    for (unsigned i = 0; i < m_nVertices; ++i) {
      const uint32_t r = m_TangentVertexRemap[i];
      if (r < m_BoneWeights.size()) weights[i] = m_BoneWeights[r];
    }
    m_BoneWeights.swap(weights);
    CreateBoneInfoBuffer();
    m_bBonesResolved = false;
  }
}

void Mesh::RebuildIndexBuffer() {
  const size_t count = m_TangentIndices.size();
  // At 65535 vertices the highest index is 65534 and still fits 16 bits. With 70000 vertices,
  // index 65536 would be cut to 0 and join the wrong vertex.
  if (m_nVertices > 65535) {
    // 16-bit indices would wrap: this mesh gets a 32-bit range.
    LogPrintf(MainLog, "ERROR: Object %s mesh %u has %u vertices after its tangent-frame split, using 32-bit indices\n",
              m_pOwner->Object::GetName().c_str(), m_nMeshIndex, m_nVertices);
    m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<DWORD>(count * 4), D3DFMT_INDEX32,
                                                                   D3DUSAGE_WRITEONLY, false, GetBufferName().c_str());
    if (BYTE* out = m_pIndexBuffer->Lock(true)) std::memcpy(out, m_TangentIndices.data(), count * 4);
    return;
  }
  m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<DWORD>(count * 2), D3DFMT_INDEX16,
                                                                 D3DUSAGE_WRITEONLY, false, GetBufferName().c_str());
  // A fresh list rather than an edit in place, because copies of this mesh share the old one.
  auto indices = std::make_shared<std::vector<uint16_t>>(count);
  for (size_t i = 0; i < count; ++i) (*indices)[i] = static_cast<uint16_t>(m_TangentIndices[i]);
  if (BYTE* out = m_pIndexBuffer->Lock(true)) std::memcpy(out, indices->data(), count * 2);
  m_pIndices = indices;
}

// Applies the split to the bytes kept in memory, so they line up with the vertex buffer and the
// new indices. An entry beyond the source leaves a vertex of zero bytes.
void Mesh::RemapVertices() {
  auto remap = [this](const std::vector<BYTE>& source) {
    const size_t available = source.size() / m_nVertexSize;
    std::vector<BYTE> out(static_cast<size_t>(m_nVertices) * m_nVertexSize);
    for (unsigned i = 0; i < m_nVertices; ++i) {
      const uint32_t r = m_TangentVertexRemap[i];
      if (r < available)
        std::memcpy(out.data() + static_cast<size_t>(i) * m_nVertexSize,
                    source.data() + static_cast<size_t>(r) * m_nVertexSize, m_nVertexSize);
    }
    return out;
  };
  // A new vector: copies of this mesh keep the bytes they share.
  m_pVertices = std::make_shared<std::vector<BYTE>>(remap(*m_pVertices));
  if (!m_SmoothedVertices.empty()) m_SmoothedVertices = remap(m_SmoothedVertices);
}

// Expects `mended` in the order of the split vertices, since record i becomes frame i of the slot.
// The fourth float of the tangent is the constant 1 and that of the binormal carries the record's
// w.
void Mesh::CreateTangentBuffer(bool smoothing, const std::vector<TangentGeneratorVertex>& mended) {
  std::shared_ptr<CManagedVertexBuffer>& buffer = m_pTangentBuffers[smoothing ? 1 : 0];
  buffer = CVertexBufferManager::Instance()->CreateBuffer(m_nVertices * kTangentFrameSize, kTangentFVF,
                                                          GetVertexBufferUsage(), D3DPOOL_DEFAULT, false,
                                                          GetBufferName().c_str());
  float* out = reinterpret_cast<float*>(buffer->Lock(true));
  // Stops at the shorter of the two counts, and at once when the lock gives null. Eight floats per
  // step equal kTangentFrameSize.
  for (unsigned i = 0; i < m_nVertices && i < mended.size() && out; ++i, out += 8) {
    const TangentGeneratorVertex& v = mended[i];
    const float frame[8] = {v.tangent[0], v.tangent[1], v.tangent[2], 1.0f,
                            v.binormal[0], v.binormal[1], v.binormal[2], v.w};
    std::memcpy(out, frame, sizeof(frame));
  }
}
