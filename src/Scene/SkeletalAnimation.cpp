/*
 * Skins meshes on the processor in two stages. Binding turns each mesh's vertices into aligned
 * world-space records and stores the inverse world matrix of each bone found in the scene;
 * applying multiplies those inverses by the bones' present matrices and writes the blended
 * vertices into the mesh's vertex buffer. As the results are already in world space, the object's
 * own matrix is set to identity. Apply binds on first use and again when a bound mesh has gone or
 * changed its vertex count, so the bones must be in the scene by then.
 */
#include "SkeletalAnimation.h"

#include <emmintrin.h>

#include <algorithm>

#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene.h"

namespace {

// Adds to rows, so BlendBones must have set them from influence 0 first. A matrix is 16 floats, so
// bone 2 starts at float 32; the aligned loads need the matrices on a 16-byte boundary, which
// AlignedArray provides.
inline void AddBone(const SkinRecord* record, const float* matrices, unsigned k, __m128 rows[4]) {
  const float* m = matrices + 16 * record->indices[k];
  const __m128 w = _mm_set1_ps(record->weights[k]);
  for (int r = 0; r < 4; ++r) rows[r] = _mm_add_ps(rows[r], _mm_mul_ps(w, _mm_load_ps(m + 4 * r)));
}

// The four rows of the weighted sum of the record's bone matrices; false for
// a record without influences.
inline bool BlendBones(const SkinRecord* record, const float* matrices, __m128 rows[4]) {
  // The first bone assigns the rows instead of adding, which saves clearing them. On false they
  // keep the previous vertex's values, so callers must test the result before reading them.
  const unsigned count = record->influenceCount;
  if (count == 0) return false;
  const float* m = matrices + 16 * record->indices[0];
  const __m128 w = _mm_set1_ps(record->weights[0]);
  for (int r = 0; r < 4; ++r) rows[r] = _mm_mul_ps(w, _mm_load_ps(m + 4 * r));
  if (count > 1) AddBone(record, matrices, 1, rows);
  if (count > 2) AddBone(record, matrices, 2, rows);
  if (count > 3) AddBone(record, matrices, 3, rows);
  return true;
}

// x R0 + y R1 + z R2 for the first three lanes of v.
inline __m128 TransformDirection(__m128 v, const __m128 rows[4]) {
  // Each component is spread over four lanes and multiplied by its row. Row 3 is left out, so no
  // translation enters; SkinVertex adds it for positions.
  __m128 out = _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)), rows[0]);
  out = _mm_add_ps(out, _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), rows[1]));
  return _mm_add_ps(out, _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)), rows[2]));
}

// Position and normal of one vertex; texture sets follow the record.
inline void SkinVertex(const uint8_t* recordBytes, unsigned recordStride, uint8_t* vertex, const float* matrices,
                       __m128 rows[4], bool& blended) {
  // The aligned loads work because records start on a 64-byte boundary and both strides, 64 and
  // 80, are multiples of 16.
  const SkinRecord* record = reinterpret_cast<const SkinRecord*>(recordBytes);
  const __m128 position = _mm_load_ps(record->position);
  const __m128 normal = _mm_load_ps(record->normal);
  blended = BlendBones(record, matrices, rows);
  __m128 p = position, n = normal;
  if (blended) {
    p = _mm_add_ps(TransformDirection(position, rows),
                   _mm_mul_ps(_mm_shuffle_ps(position, position, _MM_SHUFFLE(3, 3, 3, 3)), rows[3]));
    // For affine bone matrices this lane is the sum of the weights. Dividing by it cancels the
    // small error left by the approximate reciprocal in FillInfluences.
    p = _mm_div_ps(p, _mm_shuffle_ps(rows[3], rows[3], _MM_SHUFFLE(3, 3, 3, 3)));
    n = TransformDirection(normal, rows);
  }
  // Each store spills into the next field, which is written after it.
  float* out = reinterpret_cast<float*>(vertex);
  _mm_storeu_ps(out, p);
  _mm_storeu_ps(out + 3, n);
  // Position fills floats 0 to 3, the normal 3 to 6 and this set 6 and 7. Storing just two floats
  // keeps a 32-byte vertex from spilling into the next one.
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 6),
                _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(record->texCoord0)));
  // Sets 1 and 2 go out together as bytes 32 to 47, even if the mesh has only two sets, so the
  // destination vertex must be 48 bytes long.
  if (recordStride > 64) _mm_storeu_ps(out + 8, _mm_loadu_ps(reinterpret_cast<const float*>(recordBytes + 64)));
}

// Skins every vertex, then calls after(i, rows, blended) with its blended bone rows.
template <class After>
inline void SkinEachVertex(unsigned count, const uint8_t* records, unsigned recordStride, uint8_t* destination,
                           unsigned destinationStride, const D3DXMATRIX* matrices, After after) {
  const float* m = reinterpret_cast<const float*>(matrices);
  __m128 rows[4];
  bool blended;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* record = records + static_cast<size_t>(i) * recordStride;
    // Fetches three records ahead. A prefetch does not fault on a bad address, so the last records
    // need no bounds test.
    _mm_prefetch(reinterpret_cast<const char*>(record + 3 * recordStride), _MM_HINT_NTA);
    SkinVertex(record, recordStride, destination + static_cast<size_t>(i) * destinationStride, m, rows, blended);
    after(i, rows, blended);
  }
}

}  // namespace

void SkinVerticesSSE(unsigned count, const uint8_t* records, unsigned recordStride, uint8_t* destination,
                     unsigned destinationStride, const D3DXMATRIX* matrices) {
  SkinEachVertex(count, records, recordStride, destination, destinationStride, matrices,
                 [](unsigned, const __m128*, bool) {});
}

void SkinVerticesSSE(unsigned count, const uint8_t* records, unsigned recordStride, uint8_t* destination,
                     unsigned destinationStride, const D3DXMATRIX* matrices, const D3DXVECTOR4* tangentSource,
                     uint8_t* tangentDestination) {
  const float* source = reinterpret_cast<const float*>(tangentSource);
  // The arguments run from lane 3 down to lane 0, so the mask covers x, y and z. The transformed
  // vector supplies those lanes and the source keeps its fourth.
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  // Reuses the rows just blended for the vertex, so the bones are not summed twice. Without
  // influences the bind-time frame is copied unchanged.
  auto transformFrame = [&](unsigned i, const __m128* rows, bool blended) {
    __m128 tangent = _mm_load_ps(source + 8 * i);
    __m128 binormal = _mm_load_ps(source + 8 * i + 4);
    if (blended) {
      tangent = _mm_or_ps(_mm_and_ps(xyz, TransformDirection(tangent, rows)), _mm_andnot_ps(xyz, tangent));
      binormal = _mm_or_ps(_mm_and_ps(xyz, TransformDirection(binormal, rows)), _mm_andnot_ps(xyz, binormal));
    }
    float* frame = reinterpret_cast<float*>(tangentDestination + 32 * static_cast<size_t>(i));
    _mm_storeu_ps(frame, tangent);
    _mm_storeu_ps(frame + 4, binormal);
  };
  SkinEachVertex(count, records, recordStride, destination, destinationStride, matrices, transformFrame);
}

namespace {

D3DXMATRIX IdentityMatrix() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// The vertices the skinning can write: position, normal, then one to three
// sets of two texture coordinates.
bool IsSkinnableLayout(const VertexLayout& layout) {
  // Colours are refused because the written vertex has no place for them: format 0x112 passes,
  // while 0x152 has the diffuse bit 0x40 and fails.
  if (!layout.hasPosition || !layout.hasNormal || layout.hasDiffuse || layout.hasSpecular) return false;
  if (layout.texCoordCount < 1 || layout.texCoordCount > 3) return false;
  for (unsigned set = 0; set < layout.texCoordCount; ++set)
    if (layout.texCoordSize[set] != 2) return false;
  return true;
}

// 1 / sum from the processor's estimate and one Newton step.
float RefinedReciprocal(float sum) {
  const __m128 s = _mm_set_ss(sum);
  const __m128 r = _mm_rcp_ss(s);
  // Computes 2r - r * r * s. For s = 2 and an estimate of 0.4998 this gives 0.9996 - 0.49960008 =
  // 0.49999992.
  const __m128 refined = _mm_sub_ss(_mm_add_ss(r, r), _mm_mul_ss(_mm_mul_ss(r, r), s));
  return _mm_cvtss_f32(refined);
}

// Weights and indices of one vertex: the fourth weight completes the three
// stored ones, the real influences (index not 255) move to the front and are
// scaled to sum to 1. Without influence (or weight) the count is 0.
void FillInfluences(const VertexBoneWeights& source, SkinRecord* record) {
  // For stored weights 0.5, 0.25, 0 and indices 3, 255, 7, 9 the fourth weight is 0.25. Slot 1 is
  // dropped, the rest sum to 0.75, and the record gets 0.667, 0, 0.333 with count 3; an influence
  // of weight zero still counts.
  const float w[4] = {source.weights[0], source.weights[1], source.weights[2],
                      1.0f - (source.weights[0] + source.weights[1] + source.weights[2])};
  unsigned count = 0;
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    if (source.indices[k] == 255) continue;
    record->weights[count] = w[k];
    record->indices[count] = source.indices[k];
    sum += w[k];
    ++count;
  }
  // The negated test also catches a NaN sum. Count 0 makes BlendBones return false, so the vertex
  // stays at its bind position.
  if (count == 0 || !(sum > 0.0f)) {
    count = 0;
    std::fill(record->weights, record->weights + 4, 0.0f);
  } else {
    const float r = RefinedReciprocal(sum);
    for (unsigned k = 0; k < count; ++k) record->weights[k] *= r;
  }
  record->influenceCount = count;
}

// Ignores the matrix's translation and does not normalise, so the length of the result follows the
// matrix's scale.
void TransformDirection(const float* v, const D3DXMATRIX& m, float* out) {
  D3DXVECTOR3 in(v[0], v[1], v[2]), result;
  D3DXVec3TransformNormal(&result, &in, &m);
  out[0] = result.x;
  out[1] = result.y;
  out[2] = result.z;
}

}  // namespace

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* scene)
    : m_Bindings(kMaxBones), m_Matrices(kMaxBones), m_pScene(scene) {
  ClearBindings();
}

// Identity matters for slots that never get a bone: Apply skips them, so a vertex weighted to such
// a slot keeps its bind position for that share.
void SkeletalAnimationModifierSSE::ClearBindings() {
  for (int i = 0; i < kMaxBones; ++i) {
    m_Bindings[i] = BoneBinding();
    m_Matrices[i] = IdentityMatrix();
  }
  m_nBoneCount = 0;
}

void SkeletalAnimationModifierSSE::AnalyzeVertexFormat(DWORD fvf, VertexLayout* layout) {
  *layout = VertexLayout();
  layout->vertexSize = D3DXGetFVFVertexSize(fvf);
  layout->hasPosition = (fvf & 0x2) != 0;
  layout->hasNormal = (fvf & 0x10) != 0;
  layout->hasDiffuse = (fvf & 0x40) != 0;
  layout->hasSpecular = (fvf & 0x80) != 0;
  // The fields as Direct3D lays them out: a position with blend weights is
  // wider than 12 bytes, and a point size follows the normal.
  layout->normalOffset = D3DXGetFVFVertexSize(fvf & D3DFVF_POSITION_MASK);
  layout->diffuseOffset = layout->normalOffset + (layout->hasNormal ? 12 : 0) + (fvf & D3DFVF_PSIZE ? 4 : 0);
  layout->specularOffset = layout->diffuseOffset + (layout->hasDiffuse ? 4 : 0);
  layout->texCoordCount = (fvf >> 8) & 0xF;
  static const unsigned kSizes[4] = {2, 3, 4, 1};
  unsigned offset = layout->specularOffset + (layout->hasSpecular ? 4 : 0);
  // The count field can hold up to 15, but the layout arrays have room for 8. Each set's size code
  // takes two bits from bit 16 up, where 0 stands for two floats and 3 for one.
  for (unsigned set = 0; set < layout->texCoordCount && set < 8; ++set) {
    layout->texCoordSize[set] = kSizes[(fvf >> (16 + 2 * set)) & 3];
    layout->texCoordOffset[set] = offset;
    offset += 4 * layout->texCoordSize[set];
  }
}

// Marked as bound even if every mesh is refused, so Apply does not repeat the attempt and its log
// messages each frame. Meshes go first because BindBones takes its bone list from the first one
// that succeeded.
void SkeletalAnimationModifierSSE::Bind(GeomObject* object) {
  ClearBindings();
  m_SkinData.clear();
  m_bBound = true;
  for (unsigned i = 0; i < object->GetNumMeshes(); ++i) BindMesh(object, i);
  BindBones(object);
}

// A refused mesh gets no entry in m_SkinData, so Apply leaves its buffer alone.
bool SkeletalAnimationModifierSSE::BindMesh(GeomObject* object, unsigned meshIndex) {
  Mesh* mesh = object->GetMesh(meshIndex);
  const char* name = object->Object::GetName().c_str();
  // Has to come before the frames are read below; otherwise a mesh without them would be bound
  // with no tangent source.
  if (!mesh->m_pTangentBuffers[0] && !mesh->m_pTangentBuffers[1] && mesh->GetMaterial() &&
      mesh->GetMaterial()->NeedsTangentSpace())
    mesh->InitTangentSpace();
  if (mesh->m_Bones.empty()) {
    LogPrintf(MainLog, "Error: mesh %u of object %s doesn't contain bones!\n", meshIndex, name);
    return false;
  }
  const unsigned count = mesh->m_nVertices;
  if (mesh->m_BoneWeights.size() < count) {
    LogPrintf(MainLog, "Error: mesh %u of object %s doesn't contain bone weights!\n", meshIndex, name);
    return false;
  }
  VertexLayout layout;
  AnalyzeVertexFormat(mesh->m_FVF, &layout);
  if (!IsSkinnableLayout(layout) || !mesh->m_pVertexBuffer ||
      mesh->m_pVertexBuffer->m_Size < count * layout.vertexSize) {
    LogPrintf(MainLog, "Error: mesh %u of object %s has vertices (format 0x%X) that cannot be skinned!\n", meshIndex,
              name, static_cast<unsigned>(mesh->m_FVF));
    return false;
  }

  const D3DXMATRIX world = object->m_World;
  D3DXMATRIX inverse, normalMatrix;
  D3DXMatrixInverse(&inverse, nullptr, &world);
  // The inverse transpose keeps normals perpendicular under uneven scaling. With x doubled, an
  // edge (1, -1, 0) becomes (2, -1, 0) and its normal (1, 1, 0) becomes (0.5, 1, 0), whose dot
  // product is still 0.
  D3DXMatrixTranspose(&normalMatrix, &inverse);

  MeshSkinData data;
  data.meshIndex = meshIndex;
  data.recordCount = count;
  data.recordStride = layout.texCoordCount < 2 ? 64 : 80;
  data.records.Resize(static_cast<size_t>(count) * data.recordStride);
  const auto& frames = mesh->m_pTangentBuffers[mesh->m_bSmoothingMode ? 1 : 0];
  // A frame is 32 bytes. If the buffer is absent or too short, tangentSource stays empty, and
  // Apply takes that as the sign to skin without frames.
  const bool hasFrames = frames && frames->m_Size >= 32 * count;
  if (hasFrames) data.tangentSource.Resize(2 * static_cast<size_t>(count));

  // Skinning writes the position, the normal and the sets at fixed places:
  // a mesh with two sets, or whose fields lie elsewhere (a point size, a
  // wider position), gets a new buffer of that layout.
  const bool fixedPlaces = layout.normalOffset == 12 && layout.texCoordOffset[0] == 24;
  // 786 is 0x312, position and normal with three sets: 12 + 12 + 3 * 8 = 48 bytes. The one-set
  // format needs 32.
  const DWORD convertedFormat = layout.texCoordCount == 1 ? 0x112 : 786;
  const unsigned convertedSize = layout.texCoordCount == 1 ? 32 : 48;
  std::shared_ptr<CManagedVertexBuffer> converted;
  // Two sets make a 40-byte vertex, but skinning an 80-byte record writes 48 bytes, so such a mesh
  // must be widened even if its fields lie in the right places.
  if (layout.texCoordCount == 2 || !fixedPlaces) {
    converted = CVertexBufferManager::Instance()->CreateBuffer(
        count * convertedSize, convertedFormat, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        FormatString("%smesh%02u_skeletal", name, meshIndex).c_str());
  }

  const uint8_t* vertices = mesh->m_pVertexBuffer->m_pData;
  uint8_t* out = converted ? converted->Lock(true) : nullptr;
  for (unsigned j = 0; j < count; ++j) {
    const uint8_t* vertex = vertices + static_cast<size_t>(j) * layout.vertexSize;
    const float* position = reinterpret_cast<const float*>(vertex);
    const float* normal = reinterpret_cast<const float*>(vertex + layout.normalOffset);
    SkinRecord* record = reinterpret_cast<SkinRecord*>(data.records.data() + static_cast<size_t>(j) * data.recordStride);

    D3DXVECTOR3 p(position[0], position[1], position[2]), worldPosition;
    D3DXVec3TransformCoord(&worldPosition, &p, &world);
    record->position[0] = worldPosition.x;
    record->position[1] = worldPosition.y;
    record->position[2] = worldPosition.z;
    record->position[3] = 1.0f;
    FillInfluences(mesh->m_BoneWeights[j], record);
    TransformDirection(normal, normalMatrix, record->normal);
    record->normal[3] = 0.0f;
    if (hasFrames) {
      const float* frame = reinterpret_cast<const float*>(frames->m_pData + 32 * static_cast<size_t>(j));
      float* source = &data.tangentSource[2 * j].x;
      TransformDirection(frame, normalMatrix, source);
      source[3] = frame[3];
      TransformDirection(frame + 4, normalMatrix, source + 4);
      source[7] = frame[7];
    }
    // Set 1 lies at byte 64 and set 2 at byte 72. A 64-byte record ends here, but then the layout
    // has one set and nothing is written through this pointer.
    float* sets = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(record) + 64);
    for (unsigned set = 0; set < layout.texCoordCount; ++set) {
      const float* uv = reinterpret_cast<const float*>(vertex + layout.texCoordOffset[set]);
      float* target = set == 0 ? record->texCoord0 : sets + 2 * (set - 1);
      target[0] = uv[0];
      target[1] = uv[1];
    }
    if (out) {
      // Position, normal and the mesh's sets (a third stays zero for two).
      uint8_t* v = out + static_cast<size_t>(j) * convertedSize;
      // The new buffer starts with the mesh's own untransformed values, not the world-space ones
      // of the record; skinned values arrive with Apply.
      std::memcpy(v, vertex, 12);
      std::memcpy(v + 12, normal, 12);
      for (unsigned set = 0; set < layout.texCoordCount; ++set)
        std::memcpy(v + 24 + 8 * set, vertex + layout.texCoordOffset[set], 8);
    }
  }

  if (converted) {
    // Buffer, format and vertex size must change together, since Apply uses the size as its output
    // stride. A later Bind then meets a layout that already fits and converts nothing.
    mesh->m_pVertexBuffer = converted;
    mesh->m_FVF = convertedFormat;
    mesh->m_nVertexSize = convertedSize;
    mesh->m_pVertices =
        std::make_shared<std::vector<BYTE>>(converted->m_pData, converted->m_pData + count * convertedSize);
  }
  m_SkinData.push_back(std::move(data));
  return true;
}

void SkeletalAnimationModifierSSE::BindBones(GeomObject* object) {
  // The first mesh bound (else the first mesh) gives the bones for all meshes.
  if (object->GetNumMeshes() == 0) return;
  // Bone lists of the other meshes are not read, so their vertex indices must refer to this same
  // list.
  const Mesh* first = object->GetMesh(m_SkinData.empty() ? 0 : m_SkinData.front().meshIndex);
  for (const BoneRef& ref : first->m_Bones) {
    Object* bone = m_pScene ? m_pScene->GetObject(ref.name, Object::kNode) : nullptr;
    if (!bone) {
      LogPrintf(MainLog, "Error: can't find bone object %s\n", ref.name.c_str());
      continue;
    }
    // Geometry that serves as a bone is hidden, even when its index is rejected below.
    if (bone->GetType() == Object::kGeomObject) static_cast<GeomObject*>(bone)->SetVisible(false, false);
    const int index = ref.index;
    if (index >= kMaxBones) {
      LogPrintf(MainLog, "Error: bone %s with index %i is out of range!\n", bone->GetName().c_str(), index);
      continue;
    }
    // The first bone to claim an index keeps it.
    if (m_Bindings[index].bone) {
      LogPrintf(MainLog, "Error: bone %s with index %i is already present!\n", bone->GetName().c_str(), index);
      continue;
    }
    // This is the highest index plus one, not the number of bones: indices 0 and 5 give 6, with
    // slots 1 to 4 empty.
    m_nBoneCount = std::max(m_nBoneCount, index + 1);
    // Taken from the bone's world matrix at this moment, which therefore defines the rest pose:
    // until the bone moves, inverse times world is identity and its vertices stay put.
    D3DXMatrixInverse(&m_Bindings[index].inverseBindMatrix, nullptr, &bone->m_World);
    m_Bindings[index].bone = bone;
  }
}

// The object must be a GeomObject, as the cast below is unchecked.
void SkeletalAnimationModifierSSE::Apply(Object* object) {
  // A disabled modifier neither binds again nor skins.
  if (!m_bEnabled) return;
  GeomObject* geometry = static_cast<GeomObject*>(object);
  if (m_bBound) {
    for (const MeshSkinData& data : m_SkinData) {
      if (data.meshIndex >= geometry->GetNumMeshes() ||
          data.recordCount != geometry->GetMesh(data.meshIndex)->m_nVertices) {
        Bind(geometry);
        // Bind has replaced the very array this loop walks, so the loop must end here.
        break;
      }
    }
  } else {
    Bind(geometry);
  }
  // With no bone found, the object keeps its own matrix and its unskinned vertices.
  if (m_nBoneCount == 0) return;

  // Done before the time test: the buffer holds world-space vertices from the last skinning even
  // when this call writes none, and the object's own matrix would move them a second time.
  D3DXMatrixIdentity(&object->m_World);
  if (object->m_bFrozen) object->Unfreeze();
  if (m_Timer.GetTime() < 1.1920928955078125e-7) return;
  m_Timer.SetTime(0.0f);

  for (int i = 0; i < m_nBoneCount; ++i) {
    const BoneBinding& binding = m_Bindings[i];
    // With row vectors the left matrix acts first, taking the vertex into the bone's space and
    // then to its present place. For a bone bound at x = 5 and now at 7, a vertex at 6 becomes 1,
    // then 8.
    if (binding.bone) D3DXMatrixMultiply(&m_Matrices[i], &binding.inverseBindMatrix, &binding.bone->m_World);
  }
  for (MeshSkinData& data : m_SkinData) {
    Mesh* mesh = geometry->GetMesh(data.meshIndex);
    uint8_t* vertices = mesh->m_pVertexBuffer->Lock(true);
    // Selects the buffer by the same flag as BindMesh. Frames are written only if a source was
    // recorded at bind time and the buffer now selected exists.
    const auto& frames = mesh->m_pTangentBuffers[mesh->m_bSmoothingMode ? 1 : 0];
    if (data.tangentSource.empty() || !frames) {
      SkinVerticesSSE(data.recordCount, data.records.data(), data.recordStride, vertices, mesh->m_nVertexSize,
                      m_Matrices.data());
    } else {
      SkinVerticesSSE(data.recordCount, data.records.data(), data.recordStride, vertices, mesh->m_nVertexSize,
                      m_Matrices.data(), data.tangentSource.data(), frames->Lock(true));
    }
  }
}
