/*
 * Replaces placeholder objects with one batch of quads that share a texture, an effect and a
 * single draw call. Build gathers positions by group, copies the tuning values, writes vertices
 * and indices, and deletes the placeholders last. m_Vertices outlives the vertex buffer, so
 * OnLostDevice can drop the buffer and Render can fill another. Render takes its counts from
 * m_Groups, which therefore must not change after Build unless vertices and indices are rebuilt.
 */
#include "HaloRenderer.h"

#include "BatchDraw.h"

#include <DXUtil.h>
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <Object.h>
#include <Scene.h>
#include <Storage.h>
#include <TuningControl.h>

#include <Engine/EffectManager.h>

#include <cstring>
#include <regex>

namespace {

const char kHaloEffectName[] = "InstHalos";
const char kTextureName[] = "Light_halo01.png";

// The tuning value of `name`, created with 0 when missing, marked in use.
float ReadOnce(TuningControl* tuning, const std::string& name) {
  TuningControl::CLeaf* leaf = tuning->FindOrCreateLeaf(name);
  if (!leaf || leaf->m_Values.empty()) return 0;
  leaf->MarkUsed();
  return leaf->m_Values[0].m_Value;
}

}  // namespace

uint32_t HaloColourByte(float c) {
  if (c >= 1) return 255;
  if (c <= 0) return 0;
  // Adding 0.5 before the cut rounds to the nearest byte: 0.5 gives 128.
  return static_cast<uint32_t>(c * 255 + 0.5f);
}

CHaloRenderer::~CHaloRenderer() {
  m_pVertexBuffer.Reset();
  m_pIndices.reset();
  m_pTexture.Reset();
}

unsigned CHaloRenderer::InstanceCount() const {
  size_t count = 0;
  for (const auto& group : m_Groups) count += group.second.positions.size();
  return static_cast<unsigned>(count);
}

void CHaloRenderer::Build(const std::string& prefix, Scene* scene, TuningControl* tuning) {
  // The prefix is read as part of the regular expression, so special characters in it keep their
  // meaning. The whole name must match, which makes the group run up to the last number: with
  // prefix "Halo", "Halo_red_big_12" belongs to "red_big".
  const std::regex pattern(prefix + "_(.*?)_[0-9]+");
  std::vector<Object*> placeholders;
  for (const auto& named : scene->GetObjects()) {
    Object* object = named.second;
    std::smatch match;
    if (object->GetType() != 0 || !std::regex_match(named.first, match, pattern)) continue;
    // Copied by value, because the object is deleted at the end of Build.
    m_Groups[match[1].str()].positions.push_back(*object->GetPosition());
    placeholders.push_back(object);
  }
  if (placeholders.empty()) return;

  for (auto& named : m_Groups) {
    HaloGroup& group = named.second;
    const std::string key = prefix + "." + named.first + ".";
    // These values are read here and then written into every vertex of the group, so later tuning
    // changes do not reach halos already built.
    group.a = ReadOnce(tuning, key + "color.a");
    group.b = ReadOnce(tuning, key + "color.b");
    group.g = ReadOnce(tuning, key + "color.g");
    group.r = ReadOnce(tuning, key + "color.r");
    group.shift = ReadOnce(tuning, key + "shift");
    group.size = ReadOnce(tuning, key + "size");
    group.unityDistance = ReadOnce(tuning, key + "unityDistance");
  }
  if (!m_pTexture) m_pTexture.Reset(LoadTextureFromStorage(kTextureName));
  EffectManager* manager = EffectManager::Instance(Storage::GetMainStorage());
  EffectPtr effect = manager ? manager->GetEffect(kHaloEffectName) : nullptr;
  if (effect) {
    m_Effect = *effect;
    if (!m_Effect.m_Techniques.empty()) m_Technique = m_Effect.m_Techniques.front();
    m_bEffectLoaded = true;
  }

  const unsigned n = InstanceCount();
  m_Vertices.clear();
  m_Vertices.reserve(size_t{n} * 4);
  // All four vertices of a halo carry the same centre; only u and v tell the corners apart, so the
  // effect has to spread them into a quad.
  static const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& named : m_Groups) {
    const HaloGroup& group = named.second;
    // Packed as ARGB: a = 1, r = 1, g = 0.5, b = 0 gives 0xFFFF8000.
    const uint32_t colour = HaloColourByte(group.a) << 24 | HaloColourByte(group.r) << 16 |
                            HaloColourByte(group.g) << 8 | HaloColourByte(group.b);
    for (const D3DXVECTOR3& p : group.positions)
      for (const auto& corner : kCorners)
        m_Vertices.push_back({p.x, p.y, p.z, colour, corner[0], corner[1], group.size, group.shift,
                              group.unityDistance});
  }
  // Six indices of four bytes for each halo. With 16 bits the vertex numbers would run out after
  // 16384 halos.
  m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(
      24 * n, D3DFMT_INDEX32, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, false, "Halos");
  if (auto* indices = reinterpret_cast<uint32_t*>(m_pIndices->Lock(true)))
    for (uint32_t q = 0; q < n; ++q) {
      const uint32_t b = 4 * q;
      uint32_t* out = indices + 6 * q;
      // Two triangles sharing the edge from b + 1 to b + 3: the second halo (b = 4) gets 4, 7, 5
      // and 5, 7, 6.
      out[0] = b, out[1] = b + 3, out[2] = b + 1;
      out[3] = b + 1, out[4] = b + 3, out[5] = b + 2;
    }
  CreateVertexBuffer();

  for (Object* object : placeholders) {
    // Scene and parent both let go of the object before it is deleted, so neither keeps a dangling
    // pointer.
    scene->RemoveObject(object);
    if (object->m_pParent) object->m_pParent->RemoveChild(object);
    delete object;
  }
}

bool CHaloRenderer::CreateVertexBuffer() {
  m_pVertexBuffer.Reset(
      CreateFilledVertexBuffer(m_Vertices.data(), static_cast<UINT>(m_Vertices.size() * sizeof(HaloVertex)), 0));
  return m_pVertexBuffer != nullptr;
}

void CHaloRenderer::OnLostDevice() {
  // A device reset fails while default-pool buffers are still held, so the buffer has to go first.
  m_pVertexBuffer.Reset();
}

void CHaloRenderer::Render(Object* camera) {
  const unsigned n = InstanceCount();
  if (n == 0) return;
  // A failed creation skips this draw only; the next call tries again.
  if (!m_pVertexBuffer && !CreateVertexBuffer()) return;
  if (!m_bEffectLoaded) {
    // Without the effect nothing says how to draw the quads.
    for (const char* name : {"Diffuse", "ViewMatrix", "ProjectionMatrix", "EyePosition"})
      LogPrintf(MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name, kHaloEffectName);
    return;
  }
  DeviceStateManager* states = DeviceStateManager::Instance();
  IDirect3DDevice9* device = states->m_pDevice;
  states->PushStates();
  SetBatchVariables(m_Technique, m_pTexture.Get(), camera);

  m_Technique.ApplyPass(0);
  device->SetStreamSource(0, m_pVertexBuffer.Get(), 0, sizeof(HaloVertex));
  // Update runs before m_pBuffer and m_Offset are read. m_Offset counts bytes and the draw wants
  // indices: 240 bytes means starting at index 60.
  m_pIndices->Update();
  if (m_pIndices->m_pBuffer) {
    device->SetIndices(m_pIndices->m_pBuffer);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, m_pIndices->m_Offset / 4, 2 * n);
  }
  states->PopStates();
}
