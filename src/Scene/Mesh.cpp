/*
 * Turns a mesh record into CPU vertex and index arrays with managed buffers beside them, then
 * draws, tests and exports that geometry. The constructor clamps the record's counts, splits off
 * bone weights, and only then creates the buffers, because their format and stride depend on the
 * split. Drawing picks between original and smoothed normals, builds tangent frames and resolves
 * bones on first need, and binds each as a vertex stream beside the main one. The m_b flags
 * remember which of these steps are done and which vertices the buffer holds, so code that changes
 * the data must also reset the matching flag.
 */
#include "Mesh.h"

#include <d3dx9mesh.h>
#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "NumericHelpers.h"
#include "OccluderManager.h"
#include "Scene.h"

namespace {

// Length of the lines that DrawDebugVectors adds for normals and tangent frames; at the initial
// zero each line shrinks to a point.
float g_fDebugVectorsLength = 0.0f;

const DWORD kSkinBits = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4;  // 0x100C
// Three float weights and four index bytes: 3 * 4 + 4 = 16.
const unsigned kBoneWeightBytes = 16;

// Byte offsets of the fields of a vertex, following the layout assumptions.
struct VertexOffsets {
  // Walks the FVF fields in their fixed Direct3D order and adds up their sizes. For XYZ, normal,
  // diffuse and two 2-float texture sets, normal is 12, diffuse 24 and the sets start at 28 and
  // 36. The normal and diffuse offsets are filled in even when the field is absent, so check
  // hasNormal and hasDiffuse before using them.
  explicit VertexOffsets(DWORD fvf) {
    unsigned offset = D3DXGetFVFVertexSize(fvf & D3DFVF_POSITION_MASK);
    hasNormal = (fvf & D3DFVF_NORMAL) != 0;
    normal = offset;
    if (hasNormal) offset += 12;
    if (fvf & D3DFVF_PSIZE) offset += 4;
    hasDiffuse = (fvf & D3DFVF_DIFFUSE) != 0;
    diffuse = offset;
    if (hasDiffuse) offset += 4;
    if (fvf & D3DFVF_SPECULAR) offset += 4;
    texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (unsigned i = 0; i < texCount && i < 8; ++i) {
      texCoord[i] = offset;
      static const unsigned kSizes[4] = {8, 12, 16, 4};  // D3DFVF_TEXTUREFORMAT2, 3, 4, 1
      // Each texture set has a 2-bit format code from bit 16 up, and code 0 means two floats. The
      // table follows the code values, not the number of floats, which is why the 4-byte entry
      // comes last.
      offset += kSizes[(fvf >> (16 + 2 * i)) & 3];
    }
  }
  bool hasNormal, hasDiffuse;
  unsigned normal, diffuse, texCount;
  unsigned texCoord[8] = {};
};

// Relies on the position being the first field of a vertex. The index is not checked, so callers
// must keep it below the vertex count.
const D3DXVECTOR3& PositionAt(const BYTE* vertices, unsigned index, unsigned stride) {
  return *reinterpret_cast<const D3DXVECTOR3*>(vertices + static_cast<size_t>(index) * stride);
}

void TransformCorners(const D3DXVECTOR3* corners, const D3DXMATRIX& world, D3DXVECTOR3* out) {
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&out[i], &corners[i], &world);
}

// Vertex i of `source` to slot remap[i] of `target`; the usual sizes copy
// with a fixed length.
template <size_t Size>
void ScatterFixed(BYTE* target, const BYTE* source, const DWORD* remap, unsigned count) {
  for (unsigned i = 0; i < count; ++i) std::memcpy(target + size_t(remap[i]) * Size, source + size_t(i) * Size, Size);
}

// remap[i] is the new place of old vertex i: with remap {2, 0, 1}, vertex 0 goes to slot 2. Source
// and target must be different memory, because a slot may be written before its old vertex has
// been read.
void ScatterVertices(BYTE* target, const BYTE* source, const DWORD* remap, unsigned count, unsigned size) {
  switch (size) {
    case 24: return ScatterFixed<24>(target, source, remap, count);
    case 32: return ScatterFixed<32>(target, source, remap, count);
    case 36: return ScatterFixed<36>(target, source, remap, count);
    case 40: return ScatterFixed<40>(target, source, remap, count);
    default:
      for (unsigned i = 0; i < count; ++i)
        std::memcpy(target + size_t(remap[i]) * size, source + size_t(i) * size, size);
  }
}

// owner + "_mesh%02u" (the mesh index) + tail, built without formatting.
std::string FormatName(const std::string& owner, unsigned meshIndex, const char* tail) {
  // Ten digits are enough for the largest 32-bit unsigned value. They are collected lowest first
  // and appended backwards, with a zero added to reach two: owner "Box", index 7 and tail "_clone"
  // give "Box_mesh07_clone".
  char digits[10];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<char>('0' + meshIndex % 10);
    meshIndex /= 10;
  } while (meshIndex);
  if (count < 2) digits[count++] = '0';
  std::string name;
  name.reserve(owner.size() + 5 + count + std::strlen(tail));
  name += owner;
  name += "_mesh";
  while (count) name += digits[--count];
  name += tail;
  return name;
}

}  // namespace

// The size check keeps the slot lookups in range for a material whose slot table has not been
// filled; such a material counts as opaque. An environment alpha map alone does not make a
// material transparent.
bool IsMaterialTransparent(Material* material) {
  const std::vector<MapSlot>& slots = material->m_Effect.m_Slots;
  return slots.size() == kSlotCount && (slots[kSlotAlpha].present || slots[kSlotDiffuseAlpha].present);
}

bool UseTangentCaches = false;
unsigned g_nTrianglesDrawn = 0;
unsigned g_nDrawCalls = 0;

void SetDebugVectorsLength(float length) { g_fDebugVectorsLength = length; }

float GetDebugVectorsLength() { return g_fDebugVectorsLength; }

// Keeps only the first sizeof(Vertex) bytes of each record vertex. A stride shorter than that
// gives an empty mesh, and the count is also limited to the whole vertices the bytes hold.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& record) {
  const unsigned stride = D3DXGetFVFVertexSize(record.vertexformat());
  const std::string& bytes = record.vertices();
  unsigned count = record.numvertices() > 0 ? static_cast<unsigned>(record.numvertices()) : 0;
  if (stride < sizeof(Vertex)) count = 0;
  else count = std::min<size_t>(count, bytes.size() / stride);
  m_Vertices.resize(count);
  for (unsigned i = 0; i < count; ++i) std::memcpy(&m_Vertices[i], bytes.data() + size_t(i) * stride, sizeof(Vertex));
}

Mesh::Mesh(const ScenePack::Mesh& record, Scene* scene, GeomObject* owner, unsigned meshIndex, bool optimise)
    : m_pOwner(owner), m_nMeshIndex(meshIndex), m_pScene(scene) {
  const std::string ownerName = owner->GetName();
  // The cached planes and world matrix start as zeros, which no usable world transform equals, so
  // the first UpdateFrustumFlag computes a real result.
  std::memset(m_FrustumPlanes, 0, sizeof(m_FrustumPlanes));
  std::memset(&m_FrustumWorld, 0, sizeof(m_FrustumWorld));
  m_bSmoothingMode = scene && scene->MatchesTangentVariantPattern(ownerName);

  m_FVF = static_cast<DWORD>(record.vertexformat());
  if (m_FVF & D3DFVF_DIFFUSE) LogPrintf(MainLog, "Object %s[%u] have vertex color.\n", ownerName.c_str(), meshIndex);
  m_nVertexSize = D3DXGetFVFVertexSize(m_FVF);

  const unsigned requested = record.numvertices() > 0 ? static_cast<unsigned>(record.numvertices()) : 0;
  // The message does not stop loading. The vertices stay, but Optimize then leaves their order
  // alone.
  if (requested > 65535) LogPrintf(MainLog, "ERROR: Object %s contain more than 65535 vertices\n", ownerName.c_str());
  // No more vertices than the bytes hold, and none without room for a position.
  const std::string& vertexBytes = record.vertices();
  // A record that claims 1000 vertices of 32 bytes but brings 16000 bytes gets 500.
  m_nVertices =
      m_nVertexSize >= sizeof(D3DXVECTOR3) ? std::min<size_t>(requested, vertexBytes.size() / m_nVertexSize) : 0;
  const BYTE* vertexData = reinterpret_cast<const BYTE*>(vertexBytes.data());
  m_pVertices = std::make_shared<std::vector<BYTE>>(vertexData, vertexData + size_t(m_nVertices) * m_nVertexSize);

  SplitBoneWeights();

  // No more indices than the bytes hold, and none that reaches past the vertices.
  const std::string& indexBytes = record.indices();
  size_t indexCount = record.numindices() > 0 ? static_cast<size_t>(record.numindices()) : 0;
  // Limited to the indices present, then rounded down to whole triangles: a count of 10 with 16
  // bytes gives 8, then 6.
  indexCount = std::min(indexCount, indexBytes.size() / 2) / 3 * 3;
  m_pIndices = std::make_shared<std::vector<uint16_t>>(indexCount);
  // Little-endian 16-bit values, as the machine holds them.
  if (indexCount) std::memcpy(m_pIndices->data(), indexBytes.data(), indexCount * 2);
  uint16_t highest = 0;
  for (uint16_t index : *m_pIndices) highest = std::max(highest, index);
  // One index out of range drops every triangle, since the optimiser and the normal code look up
  // vertices by index without checking. The mesh keeps its vertices but has no faces, so
  // RenderPasses issues no draw for it.
  if (indexCount && highest >= m_nVertices) {
    LogPrintf(MainLog, "ERROR: Object %s[%u] has an index beyond its %u vertices, no triangles kept\n",
              ownerName.c_str(), meshIndex, m_nVertices);
    m_pIndices->clear();
  }
  m_nFaces = static_cast<unsigned>(m_pIndices->size() / 3);

  // Called even when no reordering is wanted, because it also creates and fills both buffers,
  // which UploadVertices needs. Skinned meshes keep their order: m_BoneWeights runs parallel to
  // the vertices and is not reordered with them.
  Optimize(optimise && !IsSkinned());
  UploadVertices(m_bSmoothingMode);

  m_pMaterial = scene ? scene->GetMaterial(record.materialname()) : nullptr;
  // A mesh without a scene material gets one of its own, carrying the requested name, so
  // m_pMaterial is set once construction ends. The shared pointer keeps that material alive.
  if (!m_pMaterial) {
    m_pDefaultMaterial = std::make_shared<Material>();
    m_pDefaultMaterial->m_Name = record.materialname();
    m_pMaterial = m_pDefaultMaterial.get();
  } else if (m_pMaterial->m_Effect.m_Slots.size() == kSlotCount && m_pMaterial->m_Effect.m_Slots[kSlotLight].present &&
             ((m_FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) == 1) {
    // With a single texture coordinate set, the light map has to read set 0. This writes to the
    // material the scene returned, so other meshes using that material see the change too.
    m_pMaterial->m_Effect.m_Light.m_TexCoordIndex = 0;
    m_pMaterial->m_bDirty = true;
  }
  m_bTransparent = IsMaterialTransparent(m_pMaterial);

  if (IsSkinned())
    for (const ScenePack::Bone& bone : record.bone()) m_Bones.push_back({bone.name(), static_cast<BYTE>(bone.index())});

  // The box starts inside out so that the first vertex sets both ends. A mesh without vertices
  // keeps it that way, with the minimum above the maximum.
  m_BoxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  m_BoxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (unsigned i = 0; i < m_nVertices; ++i) {
    const D3DXVECTOR3& p = PositionAt(m_pVertices->data(), i, m_nVertexSize);
    D3DXVec3Minimize(&m_BoxMin, &m_BoxMin, &p);
    D3DXVec3Maximize(&m_BoxMax, &m_BoxMax, &p);
  }
  GetBoxCorners(m_BoxMin, m_BoxMax, m_Corners);
}

Mesh::~Mesh() = default;

void Mesh::CopyFrom(const Mesh& source) { *this = source; }

// The clone gets its own vertex bytes and vertex buffer, so changing them leaves this mesh alone.
// The new buffer is filled from the current buffer rather than from m_pVertices, so it carries
// smoothed normals if those are uploaded. The object comes from new and nothing here keeps it, so
// the caller has to release it.
Mesh* Mesh::Clone() {
  Mesh* clone = new Mesh(*this);
  clone->m_pVertices = std::make_shared<std::vector<BYTE>>(*m_pVertices);
  const DWORD size = m_nVertices * m_nVertexSize;
  clone->m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
      size, m_FVF, GetVertexBufferUsage() | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      FormatName(m_pOwner->GetName(), m_nMeshIndex, "_clone").c_str());
  BYTE* target = clone->m_pVertexBuffer->Lock(true);
  if (target && m_pVertexBuffer && m_pVertexBuffer->m_pData)
    std::memcpy(target, m_pVertexBuffer->m_pData, std::min(size, m_pVertexBuffer->m_Size));
  return clone;
}

DWORD Mesh::GetVertexBufferUsage() const {
  // An override from SetVertexBufferUsage replaces the choice by skinning entirely; write-only is
  // added in both cases.
  DWORD usage = m_bUsageOverride ? m_UsageOverride : IsSkinned() ? D3DUSAGE_DYNAMIC : 0;
  return usage | D3DUSAGE_WRITEONLY;
}

std::string Mesh::GetBufferName() const { return FormatName(m_pOwner->GetName(), m_nMeshIndex, ""); }

void Mesh::SplitBoneWeights() {
  // Only the pack's skin format (three weights and four index bytes after
  // the position) is split; any other format is kept as it is.
  if ((m_FVF & (D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != kSkinBits) return;
  const unsigned oldSize = m_nVertexSize;
  // The 16 weight bytes go to m_BoneWeights and the rest closes up behind the position. A vertex
  // with normal and one 2-float texture set shrinks from 48 to 32 bytes: 12 of position, then the
  // 20 bytes that followed the weights.
  const unsigned newSize = oldSize - kBoneWeightBytes;
  std::vector<BYTE> split(size_t(m_nVertices) * newSize);
  m_BoneWeights.resize(m_nVertices);
  for (unsigned i = 0; i < m_nVertices; ++i) {
    const BYTE* source = m_pVertices->data() + size_t(i) * oldSize;
    BYTE* target = split.data() + size_t(i) * newSize;
    std::memcpy(target, source, 12);
    std::memcpy(&m_BoneWeights[i], source + 12, kBoneWeightBytes);
    std::memcpy(target + 12, source + 12 + kBoneWeightBytes, oldSize - 12 - kBoneWeightBytes);
  }
  *m_pVertices = std::move(split);
  // Format and stride must change together with the bytes, since all later offsets come from them.
  // For example 0x111C (skin bits, normal, one texture set) becomes 0x0112.
  m_FVF = (m_FVF & ~kSkinBits) | D3DFVF_XYZ;
  m_nVertexSize = D3DXGetFVFVertexSize(m_FVF);
}

// Creates both buffers and, on request, reorders faces first and vertices second, because the
// vertex order is worked out from the new face order. If the face step fails the vertex step is
// skipped; if only the vertex step fails, the new face order stays. m_pVertices and m_pIndices end
// up in the same order as the buffers.
void Mesh::Optimize(bool optimise) {
  const std::string name = GetBufferName();
  std::vector<uint16_t>& indices = *m_pIndices;
  const size_t indexBytes = indices.size() * 2;
  m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<DWORD>(indexBytes), D3DFMT_INDEX16,
                                                                 D3DUSAGE_WRITEONLY, false, name.c_str());
  BYTE* indexData = m_pIndexBuffer->Lock(true);
  // Remap scratch kept between meshes; an empty remap is passed as none, as
  // an empty vector would be.
  static thread_local std::vector<DWORD> remap;

  bool facesDone = false;
  if (optimise) {
    remap.resize(m_nFaces);
    HRESULT hr = D3DXOptimizeFaces(indices.data(), m_nFaces, m_nVertices, FALSE, m_nFaces ? remap.data() : nullptr);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "FAILED to optimize mesh (parent object %s) index buffer: %s\n", m_pOwner->GetName().c_str(),
                DXGetErrorString(hr));
    } else {
      // Reordered through the index buffer's bytes, then taken back.
      std::vector<uint16_t> scratch;
      BYTE* target = indexData;
      if (!target) {
        scratch.resize(indices.size());
        target = reinterpret_cast<BYTE*>(scratch.data());
      }
      // Here remap[i] names the old face that moves to place i, the reverse of the vertex remap
      // below. With {2, 0, 1} the first triangle is now old triangle 2, read from index 6. Six
      // bytes are three 16-bit indices.
      for (unsigned i = 0; i < m_nFaces; ++i) std::memcpy(target + size_t(i) * 6, &indices[size_t(remap[i]) * 3], 6);
      if (indexBytes) std::memcpy(indices.data(), target, indexBytes);
      facesDone = true;
    }
  }

  m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(m_nVertices * m_nVertexSize, m_FVF,
                                                                   GetVertexBufferUsage(), D3DPOOL_DEFAULT, false,
                                                                   name.c_str());
  BYTE* vertexData = m_pVertexBuffer->Lock(true);
  std::vector<BYTE>& vertices = *m_pVertices;
  bool uploaded = false;
  // Above 65535 vertices the new numbers would not fit the 16-bit indices.
  if (facesDone && m_nVertices <= 65535) {
    remap.resize(m_nVertices);
    HRESULT hr = D3DXOptimizeVertices(indices.data(), m_nFaces, m_nVertices, FALSE,
                                      m_nVertices ? remap.data() : nullptr);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n",
                m_pOwner->GetName().c_str(), DXGetErrorString(hr));
    } else {
      // Reordered straight into the vertex buffer, then taken back as the vertex bytes.
      std::vector<BYTE> scratch;
      BYTE* target = vertexData;
      if (!target) {
        scratch.resize(vertices.size());
        target = scratch.data();
      }
      ScatterVertices(target, vertices.data(), remap.data(), m_nVertices, m_nVertexSize);
      if (!vertices.empty()) std::memcpy(vertices.data(), target, vertices.size());
      uploaded = vertexData != nullptr;
      // The vertices have moved, so each index must follow its vertex to the new slot; otherwise
      // the triangles would join the wrong points.
      for (uint16_t& index : indices) index = static_cast<uint16_t>(remap[index]);
    }
  }
  // Written last, because the renumbering above changes the indices after the face step may
  // already have put them in the buffer.
  if (indexData && indexBytes) std::memcpy(indexData, indices.data(), indexBytes);
  if (vertexData && !uploaded && !vertices.empty()) std::memcpy(vertexData, vertices.data(), vertices.size());
  // The buffer now holds the original normals. UploadVertices compares against this flag and would
  // otherwise skip a copy that is needed.
  m_bUploadedSmoothed = false;
}

// Switches the vertex buffer between original and smoothed vertices, and does nothing when the
// wanted set is already there. If the lock gives no memory the flag stays unchanged, so the next
// call tries again.
void Mesh::UploadVertices(bool smoothed) {
  if (smoothed == m_bUploadedSmoothed || !m_pVertexBuffer) return;
  BYTE* data = m_pVertexBuffer->Lock(true);
  if (!data) return;
  if (smoothed && !m_bSmoothedBuilt) ComputeSmoothNormals();
  const std::vector<BYTE>& source = smoothed ? m_SmoothedVertices : *m_pVertices;
  std::memcpy(data, source.data(), std::min<size_t>(source.size(), m_pVertexBuffer->m_Size));
  m_bUploadedSmoothed = smoothed;
}

void Mesh::ComputeSmoothNormals() {
  m_SmoothedVertices = *m_pVertices;
  // Set before the early return, so a format without normals ends with a plain copy that can still
  // be uploaded and is not rebuilt each time.
  m_bSmoothedBuilt = true;
  if (!(m_FVF & D3DFVF_NORMAL)) return;
  struct Key {
    int x, y, z;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct KeyHash {
    // Unequal positions may share a hash value; the equality operator still keeps their groups
    // apart.
    size_t operator()(const Key& k) const { return (size_t(k.x) * 73856093u) ^ (size_t(k.y) * 19349663u) ^ (size_t(k.z) * 83492791u); }
  };
  const VertexOffsets layout(m_FVF);
  std::unordered_map<Key, unsigned, KeyHash> groups;
  std::vector<unsigned> groupOf(m_nVertices);
  for (unsigned i = 0; i < m_nVertices; ++i) {
    const D3DXVECTOR3& p = PositionAt(m_pVertices->data(), i, m_nVertexSize);
    // Positions are cut to a grid of 1/10000 unit, so vertices doubled for texture seams share one
    // normal: 1.23452 and 1.23458 both give 12345. The cast drops the fraction towards zero, and
    // the product must fit an int, which limits coordinates to about 214748 either way.
    Key key{static_cast<int>(p.x * 10000), static_cast<int>(p.y * 10000), static_cast<int>(p.z * 10000)};
    // A new position gets the next group number, because the size is read before the insertion; a
    // known position returns the number it already has.
    groupOf[i] = groups.emplace(key, static_cast<unsigned>(groups.size())).first->second;
  }
  std::vector<D3DXVECTOR3> sums(groups.size(), D3DXVECTOR3(0, 0, 0));
  const std::vector<uint16_t>& indices = *m_pIndices;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    const D3DXVECTOR3& p0 = PositionAt(m_pVertices->data(), indices[t], m_nVertexSize);
    const D3DXVECTOR3& p1 = PositionAt(m_pVertices->data(), indices[t + 1], m_nVertexSize);
    const D3DXVECTOR3& p2 = PositionAt(m_pVertices->data(), indices[t + 2], m_nVertexSize);
    D3DXVECTOR3 e1 = p1 - p0, e2 = p2 - p0, n;
    D3DXVec3Cross(&n, &e1, &e2);
    // A triangle without area has no direction to add. The others are normalised first, so each
    // counts equally whatever its size.
    if (D3DXVec3LengthSq(&n) == 0.0f) continue;
    D3DXVec3Normalize(&n, &n);
    for (size_t k = 0; k < 3; ++k) sums[groupOf[indices[t + k]]] += n;
  }
  for (unsigned i = 0; i < m_nVertices; ++i) {
    D3DXVECTOR3 n = sums[groupOf[i]];
    // Vertices that no triangle uses, or whose face normals cancel out, keep their original normal
    // from the copy.
    if (D3DXVec3LengthSq(&n) == 0.0f) continue;
    D3DXVec3Normalize(&n, &n);
    std::memcpy(m_SmoothedVertices.data() + size_t(i) * m_nVertexSize + layout.normal, &n, sizeof(n));
  }
}

// Repeats the box test only when the camera planes or the manager's world transform have changed
// since the last call. The test itself uses the owner's m_World, so a moved owner is noticed once
// its matrix has reached the manager.
void Mesh::UpdateFrustumFlag() {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const D3DMATRIX& world = manager->GetTransform(D3DTS_WORLD);
  if (std::memcmp(m_FrustumPlanes, Camera::FrustumPlanes, sizeof(m_FrustumPlanes)) == 0 &&
      std::memcmp(&m_FrustumWorld, &world, sizeof(m_FrustumWorld)) == 0)
    return;
  std::memcpy(m_FrustumPlanes, Camera::FrustumPlanes, sizeof(m_FrustumPlanes));
  std::memcpy(&m_FrustumWorld, &world, sizeof(m_FrustumWorld));

  m_bInFrustum = BoxInFrustum(m_Corners, m_pOwner->m_World, m_FrustumPlanes);
}

// Rejects a box only when all eight corners lie on or behind the same plane, with the planes
// facing inwards. The test errs towards visible: a box outside near a frustum corner, not wholly
// behind any one plane, still passes.
bool BoxInFrustum(const D3DXVECTOR3 localCorners[8], const D3DXMATRIX& world, const D3DXPLANE planes[6]) {
  D3DXVECTOR3 corners[8];
  TransformCorners(localCorners, world, corners);
  for (int p = 0; p < 6; ++p) {
    bool anyInside = false;
    for (const D3DXVECTOR3& c : corners) anyInside = anyInside || D3DXPlaneDotCoord(&planes[p], &c) > 0.0f;
    if (!anyInside) return false;
  }
  return true;
}

bool Mesh::IsOccluded(IDirect3DDevice9* device) {
  m_bOccluded = false;
  if (!m_pOccluderManager || !m_pOwner->m_bMayBeOccluded || m_pOccluderManager->GetFrusta().empty()) return false;
  D3DXMATRIX world;
  device->GetTransform(D3DTS_WORLD, &world);
  D3DXVECTOR3 corners[8];
  TransformCorners(m_Corners, world, corners);
  for (const OcclusionRecord& frustum : m_pOccluderManager->GetFrusta()) {
    bool hidden = true;
    // The sign is the opposite of the view test: the box is hidden only if every corner is on or
    // behind every plane of one occluder frustum. Two frusta that each cover half of the box do
    // not hide it.
    for (const D3DXPLANE& plane : frustum.planes)
      for (const D3DXVECTOR3& c : corners) hidden = hidden && D3DXPlaneDotCoord(&plane, &c) <= 0.0f;
    if (hidden) {
      m_bOccluded = true;
      break;
    }
  }
  return m_bOccluded;
}

// Clearing the remembered technique makes RenderPasses look at the technique name again. A null
// material is allowed and counts as opaque.
void Mesh::SetMaterial(Material* material) {
  m_pMaterial = material;
  m_bTransparent = material && IsMaterialTransparent(material);
  m_pLastTechnique = nullptr;
  m_bOmni = false;
}

void Mesh::RenderPasses(IDirect3DDevice9* device) {
  int passCount = 1;
  if (m_pMaterial && m_bUseMaterialEffect) passCount = static_cast<int>(m_pMaterial->GetPassCount());
  if (passCount < 0) return;
  if (m_pMaterial) {
    Technique* technique = m_pMaterial->GetTechnique();
    // The name is compared only when the technique pointer changes, which saves a string
    // comparison on each call.
    if (technique && technique != m_pLastTechnique) {
      m_pLastTechnique = technique;
      m_bOmni = technique->GetName() == "OmniPass";
    }
  }
  // Smoothed normals are used only under the "OmniPass" technique; any other technique brings the
  // original ones back into the buffer.
  UploadVertices(m_bSmoothingMode && m_bOmni);

  DeviceStateManager* manager = DeviceStateManager::Instance();
  for (int pass = 0; pass < passCount; ++pass) {
    manager->PushStates();

    // Tangent stream.
    int nextStream = 1;
    // Each smoothing mode has its own tangent buffer, so switching modes does not throw away the
    // other one.
    std::shared_ptr<CManagedVertexBuffer>& tangents = m_pTangentBuffers[m_bSmoothingMode ? 1 : 0];
    if (m_pMaterial && m_pMaterial->NeedsTangentSpace()) {
      if (!tangents) {
        const bool cached = UseTangentCaches && LoadTangentCache(m_bSmoothingMode);
        BuildTangentSpace(m_bSmoothingMode, cached);
      }
      if (tangents) {
        tangents->Update();
        device->SetStreamSource(1, tangents->m_pBuffer, tangents->m_Offset, 32);
        nextStream = 2;
      }
    }
    // Clears a tangent stream left bound by an earlier draw.
    if (nextStream == 1) device->SetStreamSource(1, nullptr, 0, 0);

    // Bone stream.
    if (m_bHardwareSkinning && m_pBoneInfoBuffer) nextStream = SetBoneMatrices(device, nextStream);
    else device->SetStreamSource(nextStream, nullptr, 0, 0);

    // Comes before ApplyPass, because clearing the vertex shader afterwards would remove one that
    // the pass had set.
    if (m_bSetFVF) {
      device->SetFVF(m_FVF);
      device->SetVertexShader(nullptr);
    }
    if (m_pMaterial && m_bUseMaterialEffect) m_pMaterial->ApplyPass(device, pass);
    // Set after the material pass so that the override wins. Zero means no override, as it is not
    // a valid cull mode.
    if (m_CullModeOverride) manager->SetRenderState(D3DRS_CULLMODE, m_CullModeOverride);

    m_pIndexBuffer->Update();
    m_pVertexBuffer->Update();
    device->SetIndices(m_pIndexBuffer->m_pBuffer);
    device->SetStreamSource(0, m_pVertexBuffer->m_pBuffer, m_pVertexBuffer->m_Offset, m_nVertexSize);

    // A draw of no triangles is not valid; such a mesh draws nothing.
    if (m_nFaces > 0) {
      // The managed offset is in bytes while the draw wants a count of indices: 1200 bytes at 2
      // bytes each start at index 600. The vertex offset goes into SetStreamSource instead, so the
      // base vertex stays 0.
      const UINT startIndex = m_pIndexBuffer->m_Offset / m_pIndexBuffer->m_ElementSize;
      if (manager->ApplyClipPlane()) {
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertices, startIndex, 1);
        manager->ApplyClipPlane();
      }
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertices, startIndex, m_nFaces);
      // Both totals grow once per pass: 100 faces in 3 passes add 300 triangles and 3 calls. The
      // single-triangle draw above is not counted.
      g_nTrianglesDrawn += m_nFaces;
      ++g_nDrawCalls;
    }
    manager->PopStates();
  }
}

void Mesh::SetEnableHardwareSkinning(bool on) {
  m_bHardwareSkinning = on;
  if (!on) return;
  if (IsSkinned() && !m_pBoneInfoBuffer) {
    CreateBoneInfoBuffer();
    m_bBonesResolved = false;
  }
  // The box is built from undeformed vertices, which posed bones can carry outside it, so the
  // frustum test is switched off. Turning skinning off again does not bring the test back.
  m_bFrustumTest = false;
}

void Mesh::CreateBoneInfoBuffer() {
  // XYZ plus diffuse serves only as a 16-byte format: its 12 and 4 bytes match the three weights
  // and the four index bytes.
  m_pBoneInfoBuffer = CVertexBufferManager::Instance()->CreateBuffer(
      static_cast<DWORD>(m_BoneWeights.size() * sizeof(VertexBoneWeights)), D3DFVF_XYZ | D3DFVF_DIFFUSE, 0,
      D3DPOOL_DEFAULT, false, "BoneInfo");
  BYTE* data = m_pBoneInfoBuffer->Lock(true);
  if (!data) return;
  for (size_t i = 0; i < m_BoneWeights.size(); ++i) {
    VertexBoneWeights out = m_BoneWeights[i];
    for (int k = 0; k < 4; ++k) {
      // Index 255 marks an unused entry. It becomes bone 0 with weight 0, so it adds nothing and
      // stays inside the matrix array. The fourth entry has no stored weight to clear. Only the
      // copy changes, not m_BoneWeights.
      if (out.indices[k] != 255) continue;
      if (k < 3) out.weights[k] = 0.0f;
      out.indices[k] = 0;
    }
    std::memcpy(data + i * sizeof(VertexBoneWeights), &out, sizeof(out));
  }
  m_bBonesResolved = false;
}

// Multiplies the frame 0 matrices from the object up to its root, child on the left as row vectors
// require. Each object on the way must have a frame 0, as the result is dereferenced at once.
D3DXMATRIX GetBindPoseMatrix(Object* object) {
  D3DXMATRIX pose = object->GetMatrixFrame(0)->matrix;
  for (Object* ancestor = object->m_pParent; ancestor; ancestor = ancestor->m_pParent) {
    D3DXMATRIX frame = ancestor->GetMatrixFrame(0)->matrix;
    D3DXMatrixMultiply(&pose, &pose, &frame);
  }
  return pose;
}

void Mesh::ResolveBones() {
  // Sized by the largest index, so every index has a slot.
  size_t count = 0;
  for (const BoneRef& bone : m_Bones) count = std::max<size_t>(count, size_t(bone.index) + 1);
  m_BoneObjects.assign(count, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_BoneOffsets.assign(count, identity);
  const D3DXMATRIX ownerPose = GetBindPoseMatrix(m_pOwner);
  for (const BoneRef& bone : m_Bones) {
    Object* object = m_pScene ? m_pScene->GetObject(bone.name, Object::kNode) : nullptr;
    // A name the scene does not know leaves a null object and the identity offset; SetBoneMatrices
    // checks for the null.
    m_BoneObjects[bone.index] = object;
    if (!object) continue;
    D3DXMATRIX bonePose = GetBindPoseMatrix(object), inverse;
    D3DXMatrixInverse(&inverse, nullptr, &bonePose);
    // The offset takes a vertex from mesh space through the owner's bind pose into the bone's
    // space. With the owner at x = 5 and the bone at x = 2 it shifts by 3, so when the bone moves
    // to x = 10 the mesh origin lands at 13.
    D3DXMatrixMultiply(&m_BoneOffsets[bone.index], &ownerPose, &inverse);
  }
  m_bBonesResolved = true;
}

// Uploads the bone matrices, binds the weights to the given stream and returns the next free
// stream number. Without a "BoneMatrices" variable it binds nothing and returns the number
// unchanged.
int Mesh::SetBoneMatrices(IDirect3DDevice9* device, int stream) {
  if (!m_bBonesResolved) ResolveBones();
  // The variable is held weakly, so it is looked up again when the material changes or when the
  // effect that owned it has let it go.
  if (m_pMaterial != m_pBoneMatrixMaterial || m_BoneMatrixVariable.expired()) {
    m_pBoneMatrixMaterial = m_pMaterial;
    Technique* technique = m_pMaterial ? m_pMaterial->GetTechnique() : nullptr;
    m_BoneMatrixVariable = technique ? technique->GetVariable("BoneMatrices") : EffectVariablePtr();
  }
  EffectVariablePtr variable = m_BoneMatrixVariable.lock();
  if (!variable) return stream;

  m_BoneMatrixArray.resize(m_BoneObjects.size() * 3);
  for (size_t i = 0; i < m_BoneObjects.size(); ++i) {
    // A bone the scene lacks stays in its bind pose.
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    if (m_BoneObjects[i]) D3DXMatrixMultiply(&m, &m_BoneOffsets[i], &m_BoneObjects[i]->m_World);
    // Each vector holds one matrix column, so a dot product with (x, y, z, 1) gives one output
    // coordinate. A shift of 3 along x gives (1, 0, 0, 3), which takes x = 2 to 5. The fourth
    // column is left out because it is (0, 0, 0, 1) for affine transforms, leaving three vectors
    // per bone.
    m_BoneMatrixArray[i * 3 + 0] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
    m_BoneMatrixArray[i * 3 + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
    m_BoneMatrixArray[i * 3 + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
  }
  variable->SetVectorArray(m_BoneMatrixArray.data(), m_BoneMatrixArray.size());
  m_pBoneInfoBuffer->Update();
  device->SetStreamSource(stream, m_pBoneInfoBuffer->m_pBuffer, m_pBoneInfoBuffer->m_Offset, 16);
  return stream + 1;
}

// The names now mean other scene objects, so the bones are resolved again at the next
// SetBoneMatrices. Calling this twice appends the suffix twice.
void Mesh::AddSuffixToBoneNames(const std::string& suffix) {
  for (BoneRef& bone : m_Bones) bone.name += suffix;
  m_bBonesResolved = false;
}

// Solves for the barycentric coordinates u and v and the ray parameter t, for triangles facing
// either way. With corners (0,0,0), (1,0,0), (0,1,0), origin (0.25, 0.25, -1) and direction (0, 0,
// 1), det is -1, u and v are 0.25 and t is 1, giving (0.25, 0.25, 0). t is not limited, so the
// whole line through the origin is tested.
bool IntersectRayTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* point) {
  D3DXVECTOR3 e1 = p1 - p0, e2 = p2 - p0, q, r;
  D3DXVec3Cross(&q, &direction, &e2);
  const float det = D3DXVec3Dot(&e1, &q);
  // A determinant near zero means the ray runs parallel to the triangle or the triangle has no
  // area; dividing by it would give meaningless coordinates.
  if (std::fabs(det) < 1.1920929e-7f) return false;
  const D3DXVECTOR3 s = origin - p0;
  const float u = D3DXVec3Dot(&s, &q) / det;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVec3Cross(&r, &s, &e1);
  const float v = D3DXVec3Dot(&direction, &r) / det;
  if (v < 0.0f || u + v > 1.0f) return false;
  const float t = D3DXVec3Dot(&e2, &r) / det;
  *point = origin + t * direction;
  return true;
}

// Finds the hit nearest to the origin, reading the managed buffers' bytes rather than m_pVertices
// and m_pIndices. Vertices are moved by the world matrix first, so ray and hit are in world space.
// The hit and triangle outputs may be null and are left untouched when nothing is hit.
bool Mesh::IntersectRay(D3DXVECTOR3* hit, unsigned* triangle, const D3DXVECTOR3* origin,
                        const D3DXVECTOR3* direction, const D3DXMATRIX* world) {
  if (!m_pVertexBuffer || !m_pIndexBuffer || !m_pVertexBuffer->m_pData || !m_pIndexBuffer->m_pData) return false;
  const BYTE* vertices = m_pVertexBuffer->m_pData;
  // 16-bit indices, or 32-bit ones after a tangent-frame split past 65535 vertices.
  const bool wide = m_pIndexBuffer->m_ElementSize == 4;
  auto index = [&](size_t i) -> uint32_t {
    return wide ? reinterpret_cast<const uint32_t*>(m_pIndexBuffer->m_pData)[i]
                : reinterpret_cast<const uint16_t*>(m_pIndexBuffer->m_pData)[i];
  };
  const size_t indexCount = std::min<size_t>(size_t(m_nFaces) * 3, m_pIndexBuffer->m_Size / (wide ? 4 : 2));
  const unsigned vertexCount = m_nVertexSize ? std::min<unsigned>(m_nVertices, m_pVertexBuffer->m_Size / m_nVertexSize) : 0;
  bool found = false;
  float best = 0.0f;
  for (size_t i = 0; i + 2 < indexCount; i += 3) {
    const uint32_t corners[3] = {index(i), index(i + 1), index(i + 2)};
    if (corners[0] >= vertexCount || corners[1] >= vertexCount || corners[2] >= vertexCount) continue;
    D3DXVECTOR3 p[3], point;
    for (int k = 0; k < 3; ++k) D3DXVec3TransformCoord(&p[k], &PositionAt(vertices, corners[k], m_nVertexSize), world);
    if (!IntersectRayTriangle(p[0], p[1], p[2], *origin, *direction, &point)) continue;
    D3DXVECTOR3 offset = point - *origin;
    // The squared length is enough to find the nearest hit and saves a square root.
    const float distance = D3DXVec3LengthSq(&offset);
    if (!found || distance < best) {
      found = true;
      best = distance;
      if (hit) *hit = point;
      if (triangle) *triangle = static_cast<unsigned>(i / 3);
    }
  }
  return found;
}

void Mesh::GetVertices(void* destination, unsigned byteCount, DWORD format) {
  const std::vector<BYTE>& source = *m_pVertices;
  BYTE* out = static_cast<BYTE*>(destination);
  // The same format, or 0, takes a straight copy; destination bytes beyond the source stay as they
  // were. The conversion below zeroes the whole destination first, so fields the mesh lacks read
  // as zero.
  if (format == 0 || format == m_FVF) {
    std::memcpy(out, source.data(), std::min<size_t>(byteCount, source.size()));
    return;
  }
  std::memset(out, 0, byteCount);
  const VertexOffsets from(m_FVF), to(format);
  const unsigned toSize = D3DXGetFVFVertexSize(format);
  if (toSize == 0) return;
  // Only whole vertices are written: 100 bytes at a 32-byte stride take 3 vertices, and the last 4
  // bytes stay zero.
  const unsigned count = std::min<unsigned>(m_nVertices, byteCount / toSize);
  // At most three texture sets are carried over, as two floats each.
  const unsigned texSets = std::min({from.texCount, to.texCount, 3u});
  for (unsigned i = 0; i < count; ++i) {
    const BYTE* v = source.data() + size_t(i) * m_nVertexSize;
    BYTE* w = out + size_t(i) * toSize;
    std::memcpy(w, v, 12);
    if (from.hasNormal && to.hasNormal) std::memcpy(w + to.normal, v + from.normal, 12);
    if (from.hasDiffuse && to.hasDiffuse && from.texCount && to.texCount) std::memcpy(w + to.diffuse, v + from.diffuse, 4);
    for (unsigned k = 0; k < texSets; ++k) std::memcpy(w + to.texCoord[k], v + from.texCoord[k], 8);
  }
}

void Mesh::SetVertexBufferUsage(DWORD usage) {
  auto recreate = [usage](std::shared_ptr<CManagedVertexBuffer>& buffer) {
    // Usage is fixed when a buffer is created, so changing it means a new buffer with the bytes
    // copied across. Other holders of the old shared pointer keep the old buffer.
    if (!buffer || buffer->m_Usage == usage) return;
    std::shared_ptr<CManagedVertexBuffer> replacement = CVertexBufferManager::Instance()->CreateBuffer(
        buffer->m_Size, buffer->m_Desc, usage, buffer->m_Pool, false, buffer->m_Name.c_str());
    BYTE* data = replacement->Lock(true);
    if (data && buffer->m_pData) std::memcpy(data, buffer->m_pData, buffer->m_Size);
    buffer = replacement;
  };
  recreate(m_pVertexBuffer);
  // Only the tangent buffer of the current smoothing mode is rebuilt.
  recreate(m_pTangentBuffers[m_bSmoothingMode ? 1 : 0]);
  m_bUsageOverride = true;
  m_UsageOverride = usage;
}

// Draws the mesh as a white wireframe, then queues lines for each vertex: red for the normal,
// green and blue for the two tangent-frame vectors. Without a device or faces the wireframe is
// left out but the lines are still added.
void Mesh::DrawDebugVectors() {
  IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  if (device && m_nFaces > 0) {
    manager->PushStates();
    manager->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    manager->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    // Stage 0 passes only the white texture factor and stage 1 is disabled, so textures and
    // lighting do not tint the lines.
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetFVF(m_FVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    m_pIndexBuffer->Update();
    m_pVertexBuffer->Update();
    device->SetIndices(m_pIndexBuffer->m_pBuffer);
    device->SetStreamSource(0, m_pVertexBuffer->m_pBuffer, m_pVertexBuffer->m_Offset, m_nVertexSize);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertices,
                                 m_pIndexBuffer->m_Offset / m_pIndexBuffer->m_ElementSize, m_nFaces);
    manager->PopStates();
  }

  const D3DXMATRIX& world = m_pOwner->m_World;
  D3DXMATRIX normalMatrix;
  D3DXMatrixInverse(&normalMatrix, nullptr, &world);
  // The inverse transpose keeps normals perpendicular under uneven scaling: with x scaled by 2,
  // the normal (1, 1, 0) becomes (0.5, 1, 0) before it is normalised.
  D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
  const float length = g_fDebugVectorsLength;
  const VertexOffsets layout(m_FVF);
  const std::shared_ptr<CManagedVertexBuffer>& tangents = m_pTangentBuffers[m_bSmoothingMode ? 1 : 0];
  const BYTE* frames = tangents ? tangents->m_pData : nullptr;
  // The tangent buffer may hold fewer frames than there are vertices, so lines are added only for
  // the frames it has. A frame is 32 bytes, with its two drawn vectors at bytes 0 and 16.
  const unsigned frameCount = tangents ? tangents->m_Size / 32 : 0;
  CDebugInfo* debug = CDebugInfo::Instance();
  auto addLine = [&](const D3DXVECTOR3& from, const float* direction, D3DCOLOR colour) {
    D3DXVECTOR3 d(direction[0], direction[1], direction[2]);
    D3DXVec3TransformNormal(&d, &d, &normalMatrix);
    D3DXVec3Normalize(&d, &d);
    debug->AddLine(from, from + d * length, D3DXCOLOR(colour));
  };
  for (unsigned i = 0; i < m_nVertices; ++i) {
    const BYTE* v = m_pVertices->data() + size_t(i) * m_nVertexSize;
    D3DXVECTOR3 position;
    D3DXVec3TransformCoord(&position, reinterpret_cast<const D3DXVECTOR3*>(v), &world);
    if (layout.hasNormal) addLine(position, reinterpret_cast<const float*>(v + layout.normal), 0xFFFF0000);
    if (frames && i < frameCount) {
      addLine(position, reinterpret_cast<const float*>(frames + size_t(i) * 32), 0xFF00FF00);
      addLine(position, reinterpret_cast<const float*>(frames + size_t(i) * 32 + 16), 0xFF0000FF);
    }
  }
}
