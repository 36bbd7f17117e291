/*
 * Turns named groups of light positions into jittered sprites and draws a group with one indexed
 * call. Init gets the groups from a scene pack or a pregenerated file, and AddGroups makes a
 * CParticleLights for each name and links it to the tuning. Drawing is lazy: tuning callbacks and
 * effect updates merely set flags, and Render then rebinds variables, jitters m_Lights into
 * m_Jittered and refills the buffers as those flags demand. The source lights are never altered,
 * so a rebuild starts from the original positions.
 */
#include "ParticleLights.h"

#include <DXUtil.h>
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <Material.h>
#include <Object.h>
#include <Scene.h>
#include <Storage.h>
#include <TuningControl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>

namespace {

const char kFallbackTexture[] = "Led01.png";
const float kChangeThreshold = 1.1920929e-7f;  // 2^-23
const DWORD kLightFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

D3DXVECTOR3 Vector(const ParticleLightPoint& p) { return D3DXVECTOR3(p.x, p.y, p.z); }

}  // namespace

IDirect3DTexture9* LoadParticleLightTexture(const std::string& name) {
  IDirect3DTexture9* texture = LoadTextureFromStorage(name);
  // The result can still be null when the fallback fails to load too.
  return texture ? texture : LoadTextureFromStorage(kFallbackTexture);
}

// For rand() from 0 to 32767: 0 gives -1, 16384 gives about 0 and 32767 gives just under 1.
float ParticleLightRandom(int r) { return static_cast<float>(r) * 6.1037e-5f - 1.0f; }

CParticleLights::CParticleLights() : m_pMaterial(new Material()) {
  m_pMaterial->m_Name = "ParticleLightsMaterial";
  m_pMaterial->m_Effect.m_Slots[kSlotDiffuse].present = true;
  m_pMaterial->m_bDirty = true;
}

CParticleLights::~CParticleLights() {
  m_pVertices.reset();
  m_pIndices.reset();
  // The material goes before the texture reference, since its diffuse map still lists that
  // texture.
  m_pMaterial.reset();
  m_pTexture.Reset();
}

void CParticleLights::SetTexture(IDirect3DTexture9* texture) {
  m_pTexture.Reset(texture);
  Map& diffuse = m_pMaterial->m_Effect.m_Diffuse;
  // Without the clear, a second call would add its image behind the old one.
  diffuse.m_Textures.clear();
  diffuse.AddTexture(texture);
}

void CParticleLights::BindTuning(TuningControl* tuning, const std::string& prefix, bool noiseAllowed) {
  tuning->AddParameterLink(prefix + ".NormalDistortionRange", prefix + ".PositionDistortionRange",
                           prefix + ".PositionHeightShift", [this](float normal, float sideways, float height) {
                             // A rebuild draws new random offsets, so a repeated, unchanged value
                             // must not trigger one or the bulbs would visibly jump. The
                             // comparison has to come before the new values are stored.
                             if (std::fabs(normal - m_fNormalRange) > kChangeThreshold ||
                                 std::fabs(sideways - m_fSidewaysRange) > kChangeThreshold ||
                                 std::fabs(height - m_fHeightShift) > kChangeThreshold)
                               m_bBuilt = false;
                             m_fNormalRange = normal;
                             m_fSidewaysRange = sideways;
                             m_fHeightShift = height;
                           });
  tuning->AddParameterLink(prefix + ".UseBlinkNoise", [this, noiseAllowed](float value) {
    m_pMaterial->SetEffectNameTemplate(value > 0.5f && noiseAllowed ? "ParticleLightsNoise" : "ParticleLights");
    m_pMaterial->m_bDirty = true;
    // The variables are bound in Render, where the technique of the newly named effect is looked
    // up; by then m_pTuning and m_Prefix are set, even if this callback runs during the linking
    // itself.
    m_bRebind = true;
  });
  m_pTuning = tuning;
  m_Prefix = prefix;
}

void CParticleLights::OnEffectUpdated(const EffectPtr&) { m_bRebind = true; }

// Moves each light along its normal and along two directions across it, then marks the buffers
// dirty so that Render uploads the result.
void CParticleLights::BuildVertices() {
  m_Jittered.clear();
  m_Jittered.reserve(m_Lights.size());
  m_bBuffersDirty = true;
  for (const ParticleLight& light : m_Lights) {
    const D3DXVECTOR3 n = Vector(light.normal);
    // This is n cross the x axis, hence perpendicular to n. For a normal along x it is zero, as is
    // b, so the sideways jitter vanishes and the length check avoids normalizing nothing.
    D3DXVECTOR3 t(0, n.z, -n.y);
    if (D3DXVec3LengthSq(&t) > 0) D3DXVec3Normalize(&t, &t);
    D3DXVECTOR3 b;
    D3DXVec3Cross(&b, &n, &t);
    const float a1 = ParticleLightRandom(std::rand());
    const float a2 = ParticleLightRandom(std::rand());
    const float d = ParticleLightRandom(std::rand());
    // Along the normal the fixed shift and the random part add up: a shift of 2, a range of 3 and
    // d = -0.5 move the light by 0.5 normal lengths.
    const D3DXVECTOR3 p = Vector(light.position) + n * (m_fHeightShift + m_fNormalRange * d) +
                          t * (a1 * m_fSidewaysRange) + b * (a2 * m_fSidewaysRange);
    m_Jittered.push_back({{p.x, p.y, p.z}, light.normal});
  }
}

bool CParticleLights::FillBuffers() {
  auto* indices = reinterpret_cast<uint32_t*>(m_pIndices->Lock(true));
  auto* vertices = reinterpret_cast<ParticleLightVertex*>(m_pVertices->Lock(true));
  if (!indices || !vertices) return false;
  static const float kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const uint32_t count = static_cast<uint32_t>(m_Jittered.size());
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t b = 4 * i;
    uint32_t* out = indices + 6 * i;
    // Light 1 has b = 4 and gives the triangles 4, 7, 5 and 5, 7, 6.
    out[0] = b, out[1] = b + 3, out[2] = b + 1;
    out[3] = b + 1, out[4] = b + 3, out[5] = b + 2;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const ParticleLight& light = m_Jittered[i];
    // All four corners get the same position and normal and differ in their coordinates alone; the
    // quad has no area until the effect spreads it.
    for (int c = 0; c < 4; ++c)
      vertices[4 * i + c] = {light.position.x, light.position.y, light.position.z, light.normal.x, light.normal.y,
                             light.normal.z, kCorners[c][0], kCorners[c][1]};
  }
  return true;
}

void CParticleLights::Render() {
  if (m_Lights.empty()) return;
  if (m_bRebind) {
    m_bRebind = false;
    if (Technique* technique = m_pMaterial->GetTechnique()) technique->BindTuningVariables(m_pTuning, m_Prefix + ".");
  }
  // Without a technique nothing says how to spread the sprites.
  if (!m_pMaterial->GetTechnique()) {
    if (!m_bMissingEffectLogged)
      LogPrintf(MainLog, "Particle lights \"%s\": no effect \"%s\" to draw with\n", m_Prefix.c_str(),
                m_pMaterial->m_Effect.m_EffectNameTemplate.c_str());
    m_bMissingEffectLogged = true;
    return;
  }
  DeviceStateManager* states = DeviceStateManager::Instance();
  IDirect3DDevice9* device = states->m_pDevice;
  states->PushStates();
  D3DXMATRIX world;
  if (m_pCarrier) world = m_pCarrier->m_World;
  else D3DXMatrixIdentity(&world);
  // Set before ApplyPass, so that a pass reading the world transform finds this group's matrix.
  states->SetTransform(D3DTS_WORLD, &world);
  m_pMaterial->ApplyPass(0);
  // Code that changes m_Lights after the first draw must clear m_bBuilt, or the old sprites stay.
  if (!m_bBuilt) {
    BuildVertices();
    m_bBuilt = true;
  }
  const uint32_t count = static_cast<uint32_t>(m_Jittered.size());
  bool ready = count > 0 && !m_bBuffersDirty;
  if (count > 0 && m_bBuffersDirty) {
    if (static_cast<int>(count) > m_nAllocated || !m_pVertices || !m_pIndices) {
      // A light takes 4 vertices of 32 bytes and 6 indices of 4 bytes, so 10 lights need 1280 and
      // 240 bytes. The ranges are replaced when the count outgrows them; a smaller count reuses
      // them.
      m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(
          count * 128, kLightFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, true, "LightParticles");
      m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(count * 24, D3DFMT_INDEX32,
                                                                 D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, true,
                                                                 "LightParticles");
      m_nAllocated = static_cast<int>(count);
    }
    // A range without memory leaves the buffers dirty and this frame undrawn.
    ready = FillBuffers();
    if (ready) m_bBuffersDirty = false;
  }
  if (ready) {
    m_pVertices->Update();
    m_pIndices->Update();
    if (m_pVertices->m_pBuffer && m_pIndices->m_pBuffer) {
      device->SetStreamSource(0, m_pVertices->m_pBuffer, m_pVertices->m_Offset, sizeof(ParticleLightVertex));
      device->SetIndices(m_pIndices->m_pBuffer);
      // The vertex offset went into SetStreamSource, so indices count from 0 in the group's own
      // range. SetIndices takes no offset, so it becomes a start index here: byte 240 is index 60.
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, m_pIndices->m_Offset / 4, 2 * count);
    }
  }
  states->PopStates();
}

void CParticleLightsSystem::AddGroups(const std::vector<ParticleLightGroup>& groups, const std::string& name,
                                      TuningControl* tuning, bool noiseAllowed) {
  for (const ParticleLightGroup& group : groups) {
    auto lights = std::make_shared<CParticleLights>();
    m_Groups[group.name] = lights;
    lights->SetTexture(LoadParticleLightTexture(group.texture));
    lights->m_Lights = PairParticleLights(group);
  }
  // Binding waits until the map is complete: a group replaced by a later one of the same name is
  // gone before any callback could capture it. The loop covers the whole map, including groups
  // from an earlier call.
  for (auto& entry : m_Groups) entry.second->BindTuning(tuning, name + "." + entry.first, noiseAllowed);
}

std::vector<ParticleLightGroup> CollectParticleLightGroups(const std::string& packName, unsigned* lights) {
  *lights = 0;
  std::map<std::string, ParticleLightGroup> named;
  Scene scene(DeviceStateManager::Instance()->m_pDevice);
  scene.LoadScenePack(packName, nullptr);
  // Brings the world matrices up to date before the markers' places are read from them.
  scene.GetRoot()->Update();
  const std::regex field("Instance\\d+#([^#]+)#([^#]+)");
  for (GeomObject* object : scene.GetGeomObjects("Instance\\d+#.*")) {
    std::smatch match;
    const std::string& objectName = object->GetName();
    // The whole name must match, so a marker with a further '#' is skipped and not counted.
    // "Instance12#a#Red Lamp" goes to group "Red_Lamp" with texture "Red_Lamp.png".
    if (!std::regex_match(objectName, match, field)) continue;
    std::string group = match[2].str();
    std::replace(group.begin(), group.end(), ' ', '_');
    ParticleLightGroup& entry = named[group];
    const D3DXMATRIX& m = object->m_World;
    // Row 4 is the marker's place and row 3 its local z axis, used as the normal at whatever scale
    // the marker has. Both lists grow together, so equal indices belong to one light.
    entry.positions.push_back({m._41, m._42, m._43});
    entry.normals.push_back({m._31, m._32, m._33});
    ++*lights;
  }
  std::vector<ParticleLightGroup> groups;
  for (auto& entry : named) {
    entry.second.name = entry.first;
    entry.second.texture = entry.first + ".png";
    groups.push_back(std::move(entry.second));
  }
  return groups;
}

void CParticleLightsSystem::Init(const std::string& name, TuningControl* tuning, bool generate, bool noiseAllowed) {
  std::vector<ParticleLightGroup> groups;
  if (generate) {
    unsigned lights = 0;
    // The collected groups are also used directly for this run; the written file is not read back.
    groups = CollectParticleLightGroups(name + ".SSS", &lights);
    const std::vector<uint8_t> bytes = SerializeParticleLightGroups(groups);
    std::ofstream out(name + ".bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    LogPrintf(MainLog, " total number of particle lights: %u\n", lights);
  } else {
    LogPrintf(MainLog, " loading pregenerated particle lights\n");
    Storage::CMainStorage* storage = Storage::GetMainStorage();
    Storage::IStorageFile* file = storage->Open((name + ".bin").c_str());
    if (!file) {
      LogPrintf(MainLog, "FAILED to open particle light file %s.bin\n", name.c_str());
      // Without the file the groups stay as they were and nothing is bound.
      return;
    }
    std::vector<uint8_t> bytes(file->GetSize());
    const unsigned read = bytes.empty() ? 0 : file->Read(bytes.data(), static_cast<unsigned>(bytes.size()));
    storage->Close(file);
    // Cuts the buffer to what was really read, so a short read does not pass zero-filled bytes to
    // the parser.
    bytes.resize(read);
    groups = ReadParticleLightGroups(bytes.data(), bytes.size());
  }
  AddGroups(groups, name, tuning, noiseAllowed);
}
