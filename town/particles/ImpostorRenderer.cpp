/*
 * Merges the meshes of matching scene objects into one batch per material, so that each batch
 * takes a single draw call. BuildImpostorRenderers groups the meshes, constructs the renderers and
 * only then deletes the objects, because the constructor reads their geometry. Each renderer keeps
 * its own copy of the vertices, from which Render refills the vertex buffer after OnLostDevice has
 * dropped it.
 */
#include "ImpostorRenderer.h"

#include "BatchDraw.h"

#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <Material.h>
#include <Mesh.h>
#include <Object.h>
#include <Scene.h>
#include <Storage.h>

#include <Engine/EffectManager.h>

#include <algorithm>
#include <cstring>

namespace {

const char kImpostorEffectName[] = "InstImpostor";

// x, y, z, u, v of a mesh vertex read as D3DFVF_XYZ | D3DFVF_TEX1.
struct CardVertex {
  float x, y, z, u, v;
};

IDirect3DBaseTexture9* MapTexture(Material* material, int slot) {
  const MapSlot& entry = material->m_Effect.m_Slots[slot];
  return entry.present && entry.map ? entry.map->GetTexture() : nullptr;
}

}  // namespace

void BuildImpostorRenderers(ImpostorList& list, Scene* scene, const std::string& pattern) {
  std::vector<GeomObject*> taken;
  for (GeomObject* object : scene->GetGeomObjects(pattern)) taken.push_back(object);
  // Groups in the order their material is first met.
  std::vector<std::pair<Material*, std::vector<ImpostorMeshRef>>> groups;
  for (GeomObject* object : taken) {
    for (unsigned i = 0; i < object->m_Meshes.size(); ++i) {
      // Materials are compared by pointer, so equal but separate ones make separate batches.
      // Meshes without a material form a group of their own, which the constructor accepts.
      Material* material = object->m_Meshes[i]->GetMaterial();
      auto group = std::find_if(groups.begin(), groups.end(),
                                [material](const auto& entry) { return entry.first == material; });
      // The iterator is taken afresh from insert, since growing the vector may invalidate the old
      // one.
      if (group == groups.end()) group = groups.insert(groups.end(), {material, {}});
      group->second.push_back({object, i});
    }
    // Hides the object and its geometry children; the children outlive it, and nothing below shows
    // them again.
    object->m_bVisible = false;
    for (Object* child : object->m_Children)
      if (child->GetType() == 0) static_cast<GeomObject*>(child)->SetVisible(false, true);
  }
  // Has to come before the deletions below: the references hold plain object pointers.
  for (const auto& group : groups) list.emplace_back(new CImpostorRenderer(group.first, group.second));
  for (GeomObject* object : taken) {
    scene->RemoveObject(object);
    // Read inside this loop and not earlier, because handling another taken object may just have
    // given this one a new parent.
    Object* parent = object->m_pParent;
    if (parent) parent->RemoveChild(object);
    // The children stay in the scene, under the removed object's parent.
    const std::vector<Object*> children = object->m_Children;
    // Walks a copy, as moving children about can change the object's own list.
    for (Object* child : children) {
      if (parent) {
        parent->AddChild(child);
      } else {
        object->RemoveChild(child);
        child->m_pParent = nullptr;
      }
    }
    delete object;
  }
}

CImpostorRenderer::CImpostorRenderer(Material* material, const std::vector<ImpostorMeshRef>& meshes) {
  std::vector<uint32_t> indices;
  for (const ImpostorMeshRef& ref : meshes) {
    GeomObject* object = ref.first;
    Mesh* mesh = object->m_Meshes[ref.second];
    const unsigned count = mesh->GetNumVertices();
    std::vector<CardVertex> corners(count);
    if (count) mesh->GetVertices(corners.data(), count * sizeof(CardVertex), D3DFVF_XYZ | D3DFVF_TEX1);
    // Only the indices the mesh holds; later instances keep their offsets.
    const std::vector<uint16_t>& source = mesh->GetIndices();
    const size_t used = std::min<size_t>(size_t{3} * mesh->GetNumFaces(), source.size());
    // Indices are shifted by the vertices already merged: after a first card of 4 vertices, index
    // 2 of the next mesh becomes 6. m_nVertexCount may therefore grow only once this mesh's
    // indices are done.
    for (size_t i = 0; i < used; ++i) indices.push_back(source[i] + m_nVertexCount);
    D3DXVECTOR3 scale, translation;
    D3DXQUATERNION rotation;
    // Only the scale is used; the rotation is thrown away. A matrix that cannot be decomposed
    // counts as unscaled.
    if (FAILED(D3DXMatrixDecompose(&scale, &rotation, &translation, &object->m_Local))) scale = D3DXVECTOR3(1, 1, 1);
    const D3DXVECTOR3 at = *object->GetPosition();
    // Every vertex holds the object's position, with its own offset kept apart so that the effect
    // can turn the card about that point. The offset is the mesh's x and z, while y is dropped: a
    // corner at (2, 0, 3) with scale (1.5, 1, 2) stores 3 and 6.
    for (const CardVertex& corner : corners)
      m_Vertices.push_back({at.x, at.y, at.z, corner.u, corner.v, corner.x * scale.x, corner.z * scale.z});
    m_nVertexCount += count;
  }
  m_nIndexCount = static_cast<uint32_t>(indices.size());

  if (material) {
    m_pTexture = MapTexture(material, kSlotDiffuseAlpha);
    // The plain diffuse map is used only when the diffuse-alpha slot yields no texture.
    if (!m_pTexture) m_pTexture = MapTexture(material, kSlotDiffuse);
    m_AlphaRef = static_cast<DWORD>(material->m_AlphaRef);
  }
  EffectManager* manager = EffectManager::Instance(Storage::GetMainStorage());
  EffectPtr effect = manager ? manager->GetEffect(kImpostorEffectName) : nullptr;
  if (effect) {
    m_Effect = *effect;
    if (!m_Effect.m_Techniques.empty()) m_Technique = m_Effect.m_Techniques.front();
    m_bEffectLoaded = true;
  }

  // Without indices no buffer is made, and Render returns at its first test.
  if (m_nIndexCount) {
    m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(
        m_nIndexCount * 4, D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, false, "Impostors");
    if (BYTE* out = m_pIndices->Lock(true)) std::memcpy(out, indices.data(), indices.size() * 4);
  }
  CreateVertexBuffer();
}

CImpostorRenderer::~CImpostorRenderer() {
  m_pVertexBuffer.Reset();
  m_pIndices.reset();
}

bool CImpostorRenderer::CreateVertexBuffer() {
  m_pVertexBuffer.Reset(CreateFilledVertexBuffer(
      m_Vertices.data(), static_cast<UINT>(m_Vertices.size() * sizeof(ImpostorVertex)), m_FVF));
  return m_pVertexBuffer != nullptr;
}

void CImpostorRenderer::OnLostDevice() {
  // Default-pool memory must be released before the device can be reset; m_Vertices stays for the
  // refill.
  m_pVertexBuffer.Reset();
}

void CImpostorRenderer::Render(Object* camera) {
  if (m_nIndexCount == 0 || !m_pIndices) return;
  if (!m_pVertexBuffer && !CreateVertexBuffer()) return;
  if (!m_bEffectLoaded) {
    // Without the effect nothing says how to turn the cards.
    for (const char* name : {"Diffuse", "ViewMatrix", "ProjectionMatrix", "EyePosition", "FogDensity", "FogColor"})
      LogPrintf(MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name, kImpostorEffectName);
    return;
  }
  DeviceStateManager* states = DeviceStateManager::Instance();
  IDirect3DDevice9* device = states->m_pDevice;
  states->PushStates();
  SetBatchVariables(m_Technique, m_pTexture, camera);
  const DWORD fog = states->GetRenderState(D3DRS_FOGCOLOR);
  // The cached colour is packed with red in bits 16 to 23, so 0x804020 gives about 0.50, 0.25 and
  // 0.13.
  m_Technique.SetVector("FogColor", D3DXVECTOR4(static_cast<float>(fog >> 16 & 0xFF) / 255.0f,
                                                static_cast<float>(fog >> 8 & 0xFF) / 255.0f,
                                                static_cast<float>(fog & 0xFF) / 255.0f, 1.0f));

  m_Technique.ApplyPass(0);
  // Set after ApplyPass, so that a reference value set by the pass cannot replace the material's.
  states->SetRenderState(D3DRS_ALPHAREF, m_AlphaRef);
  device->SetStreamSource(0, m_pVertexBuffer.Get(), 0, sizeof(ImpostorVertex));
  m_pIndices->Update();
  if (m_pIndices->m_pBuffer) {
    device->SetIndices(m_pIndices->m_pBuffer);
    // The byte offset is divided by 4 for 32-bit indices, and the index count by 3 for triangles.
    // Indices are already absolute within the batch, so the base vertex is 0.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, m_pIndices->m_Offset / 4,
                                 m_nIndexCount / 3);
  }
  states->PopStates();
}
