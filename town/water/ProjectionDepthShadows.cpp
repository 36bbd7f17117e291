/*
 * Renders casters into a depth texture from the shadow camera and feeds the receivers' effects
 * what they need to use it. CreateDepthTarget must come before Render, as it makes the target and
 * the materials that casters are drawn with. AddReceiver and AddReceiverIce switch materials to
 * receiver effects and enter them in m_ReceiverBindings, the list that later steps walk. Each
 * Render fills the static target if that is due, draws the dynamic casters, merges the static
 * depth into them, and then sets the shadow variables of each receiver.
 */
#include "ProjectionDepthShadows.h"

#include <Camera.h>
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Material.h>
#include <Mesh.h>
#include <Scene.h>
#include <TextHelpers.h>
#include <TuningControl.h>

#include <algorithm>
#include <cstring>

namespace {

const char kReceiverPrefix[] = "ProjectionDepthShadows";
const char kCopySuffix[] = "_DepthShadows";

bool IsReceiverTemplate(const std::string& nameTemplate) {
  return nameTemplate.compare(0, std::strlen(kReceiverPrefix), kReceiverPrefix) == 0;
}

// The technique only when the material's effect is a receiver variant: a
// template that matched nothing leaves the earlier effect chosen.
Technique* ReceiverTechnique(Material* material) {
  Technique* technique = material->GetTechnique();
  if (!technique || !Contains(material->m_Effect.m_Name, kReceiverPrefix)) return nullptr;
  return technique;
}

// Pairs a variable's name in the effect with the handle that holds it. BindShadowVariables walks
// this table both to clear and to look up, so a new variable needs a field in the binding, a row
// here and a line in SetReceiverVariables.
struct ShadowVariableName {
  const char* name;
  EffectVariablePtr ShadowVariableBinding::*handle;
};
const ShadowVariableName kShadowVariables[] = {
    {"ShadowWorldViewProjectionMatrix", &ShadowVariableBinding::shadowWorldViewProjectionMatrix},
    {"ShadowColor", &ShadowVariableBinding::shadowColor},
    {"ShadowColorAlt", &ShadowVariableBinding::shadowColorAlt},
    {"DistanceBias", &ShadowVariableBinding::distanceBias},
    {"ShadowThreshold", &ShadowVariableBinding::shadowThreshold},
    {"BlurStrength", &ShadowVariableBinding::blurStrength},
    {"BlurSettings", &ShadowVariableBinding::blurSettings},
    {"ProjectionSize", &ShadowVariableBinding::projectionSize},
    {"TextureSize", &ShadowVariableBinding::textureSize},
};

float CustomOr(const std::map<Material*, float>& table, Material* material, float fallback) {
  auto found = table.find(material);
  return found == table.end() ? fallback : found->second;
}

struct QuadVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};
// The vertices go to DrawPrimitiveUP with this size as stride, so the struct must match the FVF:
// 16 bytes of position, 4 of colour and 8 of texture coordinates.
static_assert(sizeof(QuadVertex) == 28, "XYZRHW | DIFFUSE | TEX1");

}  // namespace

// Defined here, where Material is a complete type, because m_Copies holds unique_ptrs to it and
// the header only declares it.
CProjectionDepthShadows::CProjectionDepthShadows() = default;

// Copies handed to a scene are not deleted here, since CloneMaterials gave up their ownership;
// those in m_Copies go with the vector.
CProjectionDepthShadows::~CProjectionDepthShadows() {
  delete m_pDepthMaterial;
  delete m_pDepthSkinMaterial;
}

void CProjectionDepthShadows::OnLostDevice() {
  for (auto& entry : m_ReceiverBindings) {
    MapSlot& slot = entry.first->m_Effect.m_Slots[kSlotProjection];
    if (slot.map) slot.map->m_Textures.clear();
  }
  // With null remembered, the comparison in Render sees a difference as soon as the target has a
  // texture again, and refills the receivers' maps even if the new texture lands at the old
  // address.
  m_pReceiverTexture = nullptr;
}

void CProjectionDepthShadows::ReleaseSceneObjects() {
  m_ReceiverBindings.clear();
  m_ReceiverSources.clear();
  m_CustomThresholds.clear();
  m_CustomBiases.clear();
  m_DynamicCasters.clear();
  m_StaticCasters.clear();
  m_pShadowCamera = nullptr;
  m_bEnabled = false;
  // Lets the next scene's static casters be drawn. The targets, the depth materials and m_Copies
  // outlive the scene.
  m_bStaticPassDone = false;
}

HRESULT CProjectionDepthShadows::CreateDepthTarget(IDirect3DDevice9* device, UINT width, UINT height) {
  HRESULT hr = m_DepthTarget.Create(device, true, width, height, D3DFMT_R16F, nullptr);
  // White stands for the farthest depth, so a pixel that no caster covers keeps 1 and loses to any
  // smaller value when DrawQuad merges.
  m_DepthTarget.SetClearColor(D3DXCOLOR(1, 1, 1, 1));
  // Deleting first allows a second call, for instance with another size. The materials are made
  // even when the target fails; the flag below records only the target's result.
  delete m_pDepthMaterial;
  delete m_pDepthSkinMaterial;
  m_pDepthMaterial = new Material();
  m_pDepthMaterial->SetEffectNameTemplate("ProjectionDepthShadows_Depth");
  m_pDepthSkinMaterial = new Material();
  m_pDepthSkinMaterial->SetEffectNameTemplate("ProjectionDepthShadows_DepthSkin");
  m_bDepthTargetCreated = SUCCEEDED(hr);
  return hr;
}

void CProjectionDepthShadows::BindTuning(TuningControl* tuning, const std::string& prefix) {
  tuning->AddParameterLink(prefix + ".BBoxCenter.x", prefix + ".BBoxCenter.y", prefix + ".BBoxCenter.z",
                           [this](float x, float y, float z) { m_BoxCenter = D3DXVECTOR3(x, y, z); });
  tuning->AddParameterLink(prefix + ".BBoxDimensions.x", prefix + ".BBoxDimensions.y", prefix + ".BBoxDimensions.z",
                           [this](float x, float y, float z) { m_BoxDimensions = D3DXVECTOR3(x, y, z); });
  // Switches come from the tree as floats, so anything above 0.5 counts as on.
  tuning->AddParameterLink(prefix + ".RenderBBox", [this](float v) { m_bRenderBox = v > 0.5f; });
  tuning->AddParameterLink(prefix + ".DistanceBias", [this](float v) { m_fDistanceBias = v; });
  tuning->AddParameterLink(prefix + ".ShadowColor.r", prefix + ".ShadowColor.g", prefix + ".ShadowColor.b",
                           [this](float r, float g, float b) { m_ShadowColor = D3DXVECTOR4(r, g, b, 1.0f); });
  tuning->AddParameterLink(prefix + ".ShadowColorAlt.r", prefix + ".ShadowColorAlt.g", prefix + ".ShadowColorAlt.b",
                           [this](float r, float g, float b) { m_ShadowColorAlt = D3DXVECTOR4(r, g, b, 1.0f); });
  tuning->AddParameterLink(prefix + ".ShadowThreshold", [this](float v) { m_fShadowThreshold = v; });
  tuning->AddParameterLink(prefix + ".BlurStrength", [this](float v) { m_fBlurStrength = v; });
  tuning->AddParameterLink(prefix + ".BlurStartDepth", prefix + ".MinBlurStrength", prefix + ".BlurDistFactor",
                           [this](float start, float minimum, float factor) {
                             m_BlurSettings.x = start;
                             m_BlurSettings.y = minimum;
                             m_BlurSettings.z = factor;
                           });
  // Names 1.75 as the value for this key ahead of its link; the member itself starts at 0.
  tuning->Get(prefix + ".BlurDistFactorPower", 1.75f);
  tuning->AddParameterLink(prefix + ".BlurDistFactorPower", [this](float v) { m_fBlurDistFactorPower = v; });
  // Only materials already in the map get a link, so the custom maps must be filled before this
  // call. The captured pointer stays good while its entry exists, because std::map does not move
  // its elements when others are added.
  for (auto& entry : m_CustomThresholds) {
    float* value = &entry.second;
    tuning->AddParameterLink(prefix + ".CustomShadowThreshold." + entry.first->GetName(),
                             [value](float v) { *value = v; });
  }
  for (auto& entry : m_CustomBiases) {
    float* value = &entry.second;
    tuning->AddParameterLink(prefix + ".CustomDepthBias." + entry.first->GetName(), [value](float v) { *value = v; });
  }
}

// Puts the current depth texture in place of whatever the material's Projection map held; without
// a texture the map is left empty. m_pReceiverTexture is one value for all receivers, so when the
// texture changes they must be updated together, as Render does.
void CProjectionDepthShadows::SetProjectionTexture(Material* material) {
  MapSlot& slot = material->m_Effect.m_Slots[kSlotProjection];
  if (slot.map) {
    slot.map->m_Textures.clear();
    if (m_bDepthTargetCreated && m_DepthTarget.GetTexture()) slot.map->AddTexture(m_DepthTarget.m_pTexture);
  }
  m_pReceiverTexture = m_DepthTarget.m_pTexture;
  // The material is marked dirty here only when the slot first comes into use; a later swap of the
  // texture leaves the flag alone.
  if (!slot.present) {
    slot.present = true;
    material->m_bDirty = true;
  }
}

// Gives the material the depth texture, notes its former template and picks a receiver effect.
// MatDiffMix wins over skinning; otherwise the prefix is put before the old template, and if that
// finds no receiver effect the general pattern is used. A template that already has the prefix is
// kept, so a repeated call does not overwrite the noted source with a receiver name.
void CProjectionDepthShadows::MakeReceiver(Material* material, bool skinned) {
  SetProjectionTexture(material);
  const std::string old = material->m_Effect.m_EffectNameTemplate;
  if (!IsReceiverTemplate(old)) {
    m_ReceiverSources[material] = old;
    if (Contains(old, "MatDiffMix")) {
      material->SetEffectNameTemplate("ProjectionDepthShadows_MatDiffMix.*");
    } else if (skinned) {
      material->SetEffectNameTemplate("ProjectionDepthShadows_Skinning_.*");
    } else {
      material->SetEffectNameTemplate(std::string("ProjectionDepthShadows_") + old);
      if (!ReceiverTechnique(material)) material->SetEffectNameTemplate("ProjectionDepthShadows_.*");
    }
  }
  material->m_bDirty = true;
  material->Rebuild();
  // Comes after Rebuild, so that the handles belong to the technique just chosen. The index
  // operator also creates the entry that makes the material a receiver for Render.
  BindShadowVariables(m_ReceiverBindings[material], material);
}

void CProjectionDepthShadows::AddReceiver(GeomObject* object) {
  for (size_t i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh* mesh = object->GetMesh(static_cast<unsigned>(i));
    // A material shared by several meshes is handled once per mesh, but only the first changes its
    // template, so that mesh decides between the skinned and the plain variant.
    if (Material* material = mesh->GetMaterial()) MakeReceiver(material, !mesh->m_Bones.empty());
  }
}

std::string CProjectionDepthShadows::ReceiverSource(Material* material) const {
  auto found = m_ReceiverSources.find(material);
  return found == m_ReceiverSources.end() ? std::string() : found->second;
}

// No mesh is at hand to show bones, so the template's own name decides whether the skinning
// variant is used.
void CProjectionDepthShadows::AddReceiverIce(Material* material) {
  if (material) MakeReceiver(material, Contains(material->m_Effect.m_EffectNameTemplate, "Skin"));
}

void CProjectionDepthShadows::CloneMaterials(GeomObject* object) {
  for (size_t i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh* mesh = object->GetMesh(static_cast<unsigned>(i));
    Material* material = mesh->GetMaterial();
    // The suffix marks a material that is already a copy, so a second call does not copy the
    // copies. Meshes that share one material still get a copy each, all with the same name.
    if (!material || Contains(material->GetName(), kCopySuffix)) continue;
    std::unique_ptr<Material> copy(new Material(*material, material->GetName() + kCopySuffix));
    // A receiver's copy stands for the same template.
    auto source = m_ReceiverSources.find(material);
    // MakeReceiver notes a source only for a template without the prefix, so a copy made from a
    // receiver has to take over the source here. The copy is not yet in m_ReceiverBindings;
    // AddReceiver puts it there.
    if (source != m_ReceiverSources.end()) m_ReceiverSources[copy.get()] = source->second;
    mesh->SetMaterial(copy.get());
    // A mesh with a scene hands the copy over to it, and release ends the ownership here. The mesh
    // is given the pointer first, because copy is empty after that.
    if (mesh->m_pScene) mesh->m_pScene->AddMaterial(copy.release());
    else m_Copies.push_back(std::move(copy));
  }
}

void CProjectionDepthShadows::RenewReceiver(Material* material) {
  // Materials that never became receivers are left alone. For a receiver with a foreign template,
  // MakeReceiver notes that template as the new source.
  if (!m_ReceiverBindings.count(material)) return;
  const std::string& current = material->m_Effect.m_EffectNameTemplate;
  if (!IsReceiverTemplate(current)) MakeReceiver(material, Contains(current, "Skin"));
}

void CProjectionDepthShadows::BindShadowVariables(ShadowVariableBinding& binding, Material* material) {
  Technique* technique = material->GetTechnique();
  // The id shows whether the handles still fit, which makes this cheap enough to call for each
  // receiver in each frame. An id of 0 means nothing has been bound yet.
  if (!technique || technique->GetId() == binding.techniqueId) return;
  // All handles are emptied first, so that a variable the new technique lacks does not keep a
  // handle from the old one.
  for (const ShadowVariableName& entry : kShadowVariables) (binding.*entry.handle).reset();
  binding.techniqueId = technique->GetId();
  for (const ShadowVariableName& entry : kShadowVariables)
    if (technique->HasVariable(entry.name)) binding.*entry.handle = technique->GetVariable(entry.name);
}

void CProjectionDepthShadows::Render(IDirect3DDevice9* device, Camera* viewingCamera) {
  if (!m_bEnabled || !m_pShadowCamera) return;
  if (viewingCamera) viewingCamera->UpdateView();
  const float w = static_cast<float>(m_DepthTarget.m_Width), h = static_cast<float>(m_DepthTarget.m_Height);
  // The last factor is 1 / 1024: a target 1024 wide over an orthographic width of 512 gives 2 /
  // 1024.
  m_ProjectionSize.x = w / m_pShadowCamera->m_fOrthoWidth * 0.0009765625f;
  m_ProjectionSize.y = h / m_pShadowCamera->m_fOrthoHeight * 0.0009765625f;
  const D3DXVECTOR4 textureSize(w, h, 1.0f / w, 1.0f / h);

  // The static target is filled at the first frame and again after a reset
  // has emptied its texture.
  if (!m_bStaticPassDone || (m_bStaticTargetCreated && !m_StaticDepthTarget.m_pTexture)) {
    if (!m_StaticCasters.empty()) {
      if (!m_bStaticTargetCreated) {
        // Same size as the dynamic target, so that DrawQuad lays one over the other pixel for
        // pixel.
        m_bStaticTargetCreated = SUCCEEDED(m_StaticDepthTarget.Create(device, true, m_DepthTarget.m_Width,
                                                                      m_DepthTarget.m_Height, D3DFMT_R16F, nullptr));
        m_StaticDepthTarget.SetClearColor(D3DXCOLOR(1, 1, 1, 1));
      }
      if (m_bStaticTargetCreated && SUCCEEDED(m_StaticDepthTarget.BeginRender(true))) {
        Camera* previous = Camera::ActiveCamera;
        m_pShadowCamera->Activate();
        RenderCasters(device, m_StaticCasters);
        if (previous) previous->Activate();
        m_StaticDepthTarget.EndRender();
      }
    }
    // Set even when there was nothing to draw or the target failed, so a failed creation is not
    // tried again each frame. Clear the flag to have changed static casters drawn.
    m_bStaticPassDone = true;
  }

  RenderDepth(device);
  // Checked after the depth pass, against the texture the target holds by then. The condition is
  // evaluated once before the loop, so all receivers are updated although the first call already
  // sets m_pReceiverTexture.
  if (m_DepthTarget.m_pTexture && m_DepthTarget.m_pTexture != m_pReceiverTexture)
    for (auto& entry : m_ReceiverBindings) SetProjectionTexture(entry.first);

  D3DXMATRIX viewProjection, shadowMatrix;
  // View comes first because D3DX multiplies row vectors. Despite the effect variable's name, no
  // world matrix goes into it.
  D3DXMatrixMultiply(&viewProjection, &m_pShadowCamera->m_View, &m_pShadowCamera->m_Projection);
  D3DXMatrixTranspose(&shadowMatrix, &viewProjection);
  for (auto& entry : m_ReceiverBindings) {
    // Called each frame because a material's technique may have changed since. A receiver that has
    // had no technique so far keeps id 0 and is skipped.
    BindShadowVariables(entry.second, entry.first);
    if (entry.second.techniqueId) SetReceiverVariables(entry.second, entry.first, shadowMatrix, textureSize);
  }
}

void CProjectionDepthShadows::SetReceiverVariables(ShadowVariableBinding& binding, Material* material,
                                                   const D3DXMATRIX& shadowMatrix, const D3DXVECTOR4& textureSize) {
  // An effect need not declare every variable; an empty handle is passed over.
  auto vector = [](const EffectVariablePtr& handle, const D3DXVECTOR4& value) {
    if (handle) handle->SetVector(value);
  };
  if (binding.shadowWorldViewProjectionMatrix) binding.shadowWorldViewProjectionMatrix->SetMatrix(shadowMatrix);
  vector(binding.shadowColor, m_ShadowColor);
  vector(binding.shadowColorAlt, m_ShadowColorAlt);
  // A material's own bias or threshold takes the place of the common one. Single values travel in
  // x with the rest 0.
  vector(binding.distanceBias, D3DXVECTOR4(CustomOr(m_CustomBiases, material, m_fDistanceBias), 0, 0, 0));
  vector(binding.shadowThreshold, D3DXVECTOR4(CustomOr(m_CustomThresholds, material, m_fShadowThreshold), 0, 0, 0));
  // The strength fills x and y, and the distance power shares the vector in z.
  vector(binding.blurStrength, D3DXVECTOR4(m_fBlurStrength, m_fBlurStrength, m_fBlurDistFactorPower, 0));
  vector(binding.blurSettings, m_BlurSettings);
  vector(binding.projectionSize, m_ProjectionSize);
  vector(binding.textureSize, textureSize);
}

// Draws the queue with depth materials put on the meshes for the time of the pass, then gives each
// mesh its own material back. The queue is taken by reference, so the caller's order changes with
// the sort.
void CProjectionDepthShadows::RenderCasters(IDirect3DDevice9*, RenderQueue& casters) {
  std::map<Mesh*, Material*> remembered;
  for (RenderQueueObjectPart* part : casters) {
    GeomObjectPart* geom = dynamic_cast<GeomObjectPart*>(part);
    if (!geom) continue;
    Mesh* mesh = geom->m_pOwner->GetMesh(geom->m_nMeshIndex);
    // emplace keeps the first entry. If a mesh occurs twice in the queue, its second visit finds
    // the depth material already set, and storing that would lose the real one.
    remembered.emplace(mesh, mesh->GetMaterial());
    mesh->SetMaterial(mesh->m_Bones.empty() ? m_pDepthMaterial : m_pDepthSkinMaterial);
  }
  // Keys are renewed after the swap, so that the sort works with the materials that will be drawn.
  for (RenderQueueObjectPart* part : casters) part->UpdateSortKey();
  std::sort(casters.begin(), casters.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* part : casters)
    if (dynamic_cast<GeomObjectPart*>(part)) part->Render();
  for (auto& entry : remembered) entry.first->SetMaterial(entry.second);
}

void CProjectionDepthShadows::RenderDepth(IDirect3DDevice9* device) {
  if (!m_bEnabled || !m_pShadowCamera) return;
  if (FAILED(m_DepthTarget.BeginRender(true))) return;
  Camera* previous = Camera::ActiveCamera;
  m_pShadowCamera->Activate();
  // Casters come before the quads: a quad writes no depth buffer, so a caster drawn later could
  // cover a nearer static value.
  RenderCasters(device, m_DynamicCasters);
  if (m_bStaticPassDone && m_StaticDepthTarget.m_pTexture) DrawQuad(device, &m_StaticDepthTarget);
  // Takes the other instance's target as it stands; this call does not render it.
  if (m_pExtraDepthSource) DrawQuad(device, &m_pExtraDepthSource->m_DepthTarget);
  if (previous) previous->Activate();
  m_DepthTarget.EndRender();
}

void CProjectionDepthShadows::DrawQuad(IDirect3DDevice9* device, CRenderToTexture* source) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->PushStates();
  manager->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  manager->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  manager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  manager->SetRenderState(D3DRS_ZENABLE, FALSE);
  manager->SetRenderState(D3DRS_DEPTHBIAS, 0);
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // MIN ignores the blend factors but needs blending on. A stored 0.7 meeting 0.4 becomes 0.4, and
  // a cleared 1 gives way to any smaller depth, so the order of merging does not matter.
  manager->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_MIN);
  manager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000);
  // The colour is the texture alone, so the vertex colour plays no part. The alpha is multiplied
  // by the factor's full alpha and stays as it was.
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  manager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, source->GetTexture());
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  // Without shaders the fixed pipeline uses the stages set above, and XYZRHW positions are already
  // in pixels, so the active camera has no effect.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // Direct3D 9 puts pixel centres on whole coordinates. Moving the quad by half a pixel, from -0.5
  // to 1023.5 for a width of 1024, makes each texel fall exactly on one pixel instead of between
  // two.
  const float w = static_cast<float>(source->m_Width) - 0.5f, h = static_cast<float>(source->m_Height) - 0.5f;
  const DWORD color = 0x00FFFFFF;
  const QuadVertex vertices[6] = {
      {-0.5f, -0.5f, 0, 1, color, 0, 0}, {w, -0.5f, 0, 1, color, 1, 0}, {w, h, 0, 1, color, 1, 1},
      {-0.5f, -0.5f, 0, 1, color, 0, 0}, {w, h, 0, 1, color, 1, 1},     {-0.5f, h, 0, 1, color, 0, 1},
  };
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(QuadVertex));
  // Unbound so that the source can be a render target again without still being set for sampling.
  device->SetTexture(0, nullptr);
  manager->PopStates();
}
