/*
 * Draws chosen scene objects in a pass of their own, bent by wind in a vertex shader. AddLeaves
 * wraps an object, SetFog finds or assembles the shaders of the fog mode and hands raw pointers to
 * the Leaves already added, and LeavesRenderer::Render sorts the Leaves by camera distance and
 * draws them. Leaves::Render works out the wind first, then passes it either to the materials'
 * techniques or to fixed shader constants. In fixed mode SetFog has to follow AddLeaves; while a
 * shader is null the meshes draw with their material effect.
 */
#include "Leaves.h"

#include <Camera.h>
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <Material.h>
#include <Mesh.h>
#include <Noise.h>
#include <NumericHelpers.h>
#include <Scene.h>
#include <Storage.h>

#include <Engine/Technique.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Position, normal, texture coordinates 0 and 1: the meshes' own 40 bytes.
const D3DVERTEXELEMENT9 kLeavesDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};

struct AssemblyMessages {
  const char* noFile;
  const char* noShader;
};

// Both outputs are nulled first and filled only at the very end, so the caller gets the shader and
// its declaration together or neither. On success the caller owns one reference to each, passed on
// by Detach.
bool Assemble(const std::string& fileName, IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
              const AssemblyMessages& messages) {
  *shader = nullptr;
  *declaration = nullptr;
  IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
  if (!device) return false;
  D3DCAPS9 caps;
  if (FAILED(device->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1)) return false;
  Storage::IStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(fileName.c_str());
  if (!file) {
    LogPrintf(MainLog, "%s", messages.noFile);
    return false;
  }
  std::string text(file->GetSize(), '\0');
  // The string is sized for the whole file, then cut to the count Read returns, so a short read
  // leaves no trailing zero bytes for the assembler.
  text.resize(file->Read(&text[0], static_cast<unsigned>(text.size())));
  storage->Close(file);
  ComHolder<ID3DXBuffer> code;
  ComHolder<ID3DXBuffer> errors;
  const HRESULT assembled =
      D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, code.Out(), errors.Out());
  if (FAILED(assembled) || !code) {
    // The assembler may fail without giving an error buffer, in which case the log gets an empty
    // message. strnlen keeps the copy inside the buffer even if the text has no terminator.
    const std::string error = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                                   strnlen(static_cast<const char*>(errors->GetBufferPointer()),
                                                           errors->GetBufferSize()))
                                     : std::string();
    LogPrintf(MainLog, "Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n",
              fileName.c_str(), error.c_str());
    return false;
  }
  errors.Reset();
  // Holders keep the half-made pair: if the declaration succeeds and the shader fails, the return
  // below releases the declaration.
  ComHolder<IDirect3DVertexDeclaration9> madeDeclaration;
  ComHolder<IDirect3DVertexShader9> madeShader;
  HRESULT created = device->CreateVertexDeclaration(kLeavesDeclaration, madeDeclaration.Out());
  if (SUCCEEDED(created))
    created = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), madeShader.Out());
  code.Reset();
  if (FAILED(created)) {
    LogPrintf(MainLog, "%s", messages.noShader);
    return false;
  }
  *declaration = madeDeclaration.Detach();
  *shader = madeShader.Detach();
  return true;
}

// D3DX matrices multiply row vectors, while a vertex shader takes a dot product of the position
// with each constant register. Transposing puts one matrix column in each register, so one dot
// product gives one output component.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

}  // namespace

bool AssembleLeavesShader(const std::string& fileName, IDirect3DVertexShader9** shader,
                          IDirect3DVertexDeclaration9** declaration) {
  return Assemble(fileName, shader, declaration,
                  {"Error while initializing leafs. No file with shader.\n",
                   "Error while initializing leafs. Failed to create vertex shader.\n"});
}

bool AssembleLeavesShadowShader(const std::string& fileName, IDirect3DVertexShader9** shader,
                                IDirect3DVertexDeclaration9** declaration) {
  return Assemble(fileName, shader, declaration,
                  {"Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
                   "Error while initializing leafs. Failed to create vertex shader with projection shadows.\n"});
}

// Keys are negative distances: an object 50 units away has -50 and comes before one at 10 units
// with -10. The comparison must stay strict, as std::sort requires.
bool LeavesDepthLess(const Leaves* a, const Leaves* b) { return a->m_fSortKey < b->m_fSortKey; }

// The device is read through m_pStateManager in the initialiser list, so that member has to stay
// declared before m_pDevice.
Leaves::Leaves(LeavesRenderer* renderer)
    : m_pRenderer(renderer),
      m_pStateManager(DeviceStateManager::Instance()),
      m_pDevice(m_pStateManager->m_pDevice) {
  m_nLayer = 200000;
  // A Leaves whose distance has never been worked out sorts after the others and is drawn last.
  m_fSortKey = FLT_MAX;
  D3DXMatrixIdentity(&m_ProjectionTexture);
}

// Without a current camera or an object the previous key is kept.
void Leaves::UpdateSortKey() {
  Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr;
  if (!camera || !m_pObject) return;
  const D3DXVECTOR3 offset = *camera->GetPosition() - *m_pObject->GetPosition();
  m_fSortKey = -D3DXVec3Length(&offset);
}

// Noise is sampled along the diagonal, at a point that moves with time. With a minimum of 0.5, a
// maximum of 1.5 and noise 0.25 the scale is 0.5 + 0.25 * 1 = 0.75. A change frequency of 0 pins
// the sample at the origin and gives a steady wind, as do equal limits.
void Leaves::UpdateWind() {
  const float t = static_cast<float>(m_Timer.GetTime()) * m_fWindChangeFrequency;
  const float n = PerlinNoise3(t, t, t);
  const float scale = m_fWindMinScale + n * (m_fWindMaxScale - m_fWindMinScale);
  m_ScaledDistort[0] = m_WaveDistortX * scale;
  m_ScaledDistort[1] = m_WaveDistortY * scale;
  m_ScaledDistort[2] = m_WaveDistortZ * scale;
}

void Leaves::Render() {
  if (!m_pObject || !m_pObject->IsInViewFrustum()) return;
  m_bUpdate = false;
  // This must come before the mode is applied, because all the modes read m_ScaledDistort.
  UpdateWind();
  if (m_bEffectMode)
    SetShaderConstants();
  else if (m_bProjectedShadow)
    ApplyShadowShader();
  else
    ApplyFixedShader();
  // The material's effect draws in effect mode and also when the shader of the current mode is
  // null. With m_bProjectedShadow set only the shadow shader counts, even if m_pShader exists.
  const bool ownEffect = m_bEffectMode || !(m_bProjectedShadow ? m_pShadowShader : m_pShader);
  for (unsigned i = 0; i < m_pObject->m_Meshes.size(); ++i) {
    Mesh* mesh = m_pObject->m_Meshes[i];
    // Without the material effect the shader set here stays bound.
    mesh->m_bUseMaterialEffect = ownEffect;
    // In Direct3D 9 setting an FVF replaces the bound vertex declaration, so this is off while the
    // declaration set by the fixed modes has to hold. Both flags live in the mesh and go back to
    // true after the draw, so that other draws of the mesh are not affected.
    mesh->m_bSetFVF = ownEffect;
    m_pObject->RenderMesh(m_pDevice, i);
    mesh->m_bUseMaterialEffect = true;
    mesh->m_bSetFVF = true;
  }
}

// The values are written again at every Render, before the meshes are drawn, so Leaves sharing a
// technique do not depend on what another left in it. Meshes without a material or technique are
// passed over.
void Leaves::SetShaderConstants() {
  for (Mesh* mesh : m_pObject->m_Meshes) {
    Material* material = mesh->GetMaterial();
    // A material marked dirty chooses its effect again here.
    Technique* technique = material ? material->GetTechnique() : nullptr;
    if (!technique) continue;
    technique->SetVector("waveDistortx", m_ScaledDistort[0]);
    technique->SetVector("waveDistorty", m_ScaledDistort[1]);
    technique->SetVector("waveDistortz", m_ScaledDistort[2]);
    // The wave frequency is multiplied into the directions here. The fixed shaders instead get the
    // plain directions in c14 and c15 and the frequency in c25.x, so the two paths must not be
    // mixed.
    technique->SetVector("waveDirx", m_WaveDirX * m_fWaveFrequency);
    technique->SetVector("waveDiry", m_WaveDirY * m_fWaveFrequency);
    technique->SetVector("waveSpeed", m_WaveSpeed);
  }
}

namespace {

// c0 to c25 of both fixed modes; c18 and c19 only when `lighting`.
void SetCommonConstants(Leaves& leaves, bool lighting) {
  IDirect3DDevice9* device = leaves.m_pDevice;
  DeviceStateManager* states = leaves.m_pStateManager;
  const D3DXMATRIX world = leaves.m_pObject->m_World;
  const D3DXMATRIX view(states->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(states->GetTransform(D3DTS_PROJECTION));
  const LeavesFogParameters& fog = leaves.m_pRenderer->m_Fog;
  const float time = static_cast<float>(leaves.m_Timer.GetTime());
  // With row vectors the product reads from left to right: world, view, projection. It fills c4 to
  // c7.
  const D3DXMATRIX wvp = Transposed(world * view * projection);
  const D3DXMATRIX wv = Transposed(world * view);
  const float c0[4] = {0, 0.5f, 1, 2};
  const float c1[4] = {time, 0, 0, 0};
  const float c8[4] = {-0.16161616f, 0.0083333002f, -0.00019840999f, 0.0000027557310f};
  const float c10[4] = {1.07f, 0, 0, 0};
  const float c17[4] = {4, static_cast<float>(M_PI / 2), static_cast<float>(M_PI), static_cast<float>(2 * M_PI)};
  // The third component saves the shader a division: a start of 50 and an end of 250 give 1 / 200
  // = 0.005. It is finite only while the two distances differ.
  const float c20[4] = {fog.linearStart, fog.linearEnd, 1.0f / (fog.linearEnd - fog.linearStart), fog.density};
  const float c25[4] = {leaves.m_fWaveFrequency, 0.01f, 0.001f, 0.0001f};
  device->SetVertexShaderConstantF(0, c0, 1);
  device->SetVertexShaderConstantF(1, c1, 1);
  device->SetVertexShaderConstantF(4, wvp, 4);
  device->SetVertexShaderConstantF(8, c8, 1);
  device->SetVertexShaderConstantF(10, c10, 1);
  // c11 to c13 take the wind-scaled distortions, not the m_WaveDistort originals, so UpdateWind
  // must have run for this draw.
  device->SetVertexShaderConstantF(11, leaves.m_ScaledDistort[0], 1);
  device->SetVertexShaderConstantF(12, leaves.m_ScaledDistort[1], 1);
  device->SetVertexShaderConstantF(13, leaves.m_ScaledDistort[2], 1);
  device->SetVertexShaderConstantF(14, leaves.m_WaveDirX, 1);
  device->SetVertexShaderConstantF(15, leaves.m_WaveDirY, 1);
  device->SetVertexShaderConstantF(16, leaves.m_WaveSpeed, 1);
  device->SetVertexShaderConstantF(17, c17, 1);
  // When these are skipped, c18 and c19 keep whatever an earlier draw left there, so a shader used
  // without lighting must not read them.
  if (lighting) {
    device->SetVertexShaderConstantF(18, leaves.m_LightingWaveScale, 1);
    device->SetVertexShaderConstantF(19, leaves.m_LightingScaleBias, 1);
  }
  device->SetVertexShaderConstantF(20, c20, 1);
  // Four registers, c21 to c24, which is why the next constant starts at c25.
  device->SetVertexShaderConstantF(21, wv, 4);
  device->SetVertexShaderConstantF(25, c25, 1);
}

}  // namespace

// The texture stage and blend states are set even without a shader, since the meshes are still
// drawn then, with their material effect.
void Leaves::ApplyFixedShader() {
  if (m_pShader) {
    SetCommonConstants(*this, m_bLighting);
    m_pDevice->SetVertexShaderConstantF(26, m_Ambient, 1);
    m_pDevice->SetVertexDeclaration(m_pDeclaration);
    m_pDevice->SetVertexShader(m_pShader);
    // A null pixel shader selects the fixed-function texture stages, which the stage settings
    // below apply to.
    m_pDevice->SetPixelShader(nullptr);
  }
  // Each stage reads the coordinate set of its own number, so indices left by earlier draws cannot
  // redirect the shader's outputs.
  for (DWORD stage = 0; stage < 8; ++stage) m_pStateManager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  // LeavesRenderer::Render sets the same states for the pass; setting them again for each Leaves
  // covers changes made by the meshes drawn before it.
  m_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_pStateManager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  m_pStateManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_pStateManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void Leaves::ApplyShadowShader() {
  // Returning here changes nothing on the device, and Render then lets the material effect draw
  // the meshes.
  if (!m_pShadowShader) return;
  // c18 and c19 are always sent in this mode, whatever m_bLighting says.
  SetCommonConstants(*this, true);
  const D3DXMATRIX projection = Transposed(m_ProjectionTexture);
  // The projection takes c26 to c29, while ApplyFixedShader keeps the ambient colour in c26. Each
  // mode therefore has to upload its own values before every draw.
  m_pDevice->SetVertexShaderConstantF(26, projection, 4);
  m_pDevice->SetVertexDeclaration(m_pShadowDeclaration);
  m_pDevice->SetVertexShader(m_pShadowShader);
  m_pDevice->SetPixelShader(nullptr);
}

LeavesRenderer::LeavesRenderer(Scene* scene, bool lighting, bool useEffects)
    : m_pScene(scene), m_bLighting(lighting), m_bUseEffects(useEffects) {}

LeavesRenderer::~LeavesRenderer() = default;

int LeavesRenderer::FogSlot(int mode) { return mode == 1 ? 1 : mode == 2 ? 2 : 0; }

// On the failure paths the unique_ptr frees the new Leaves. On success m_Leaves owns it, and the
// returned pointer survives growth of the vector because only the unique_ptr moves.
Leaves* LeavesRenderer::AddLeaves(const std::string& name) {
  GeomObject* object = m_pScene->GetGeomObject(name);
  if (!object) {
    LogPrintf(MainLog, "Error while adding leaves. No object with name \"%s\"\n", name.c_str());
    return nullptr;
  }
  std::unique_ptr<Leaves> leaves(new Leaves(this));
  if (object->m_Meshes.empty()) {
    LogPrintf(MainLog, "Error while initializing leaves. Leaves object contain 0 meshes. \n");
    LogPrintf(MainLog, "Error while adding leaves. Failed to init leaves based on object \"%s\"\n", name.c_str());
    return nullptr;
  }
  leaves->m_pObject = object;
  leaves->m_pScene = m_pScene;
  leaves->m_Name = object->GetName();
  // These come from the linear fog slot and are null until SetFog has filled it. The next SetFog
  // points the Leaves at the slot of its mode.
  leaves->m_pDeclaration = m_pDeclarations[0].Get();
  leaves->m_pShader = m_pShaders[0].Get();
  leaves->m_pShadowDeclaration = m_pShadowDeclarations[0].Get();
  leaves->m_pShadowShader = m_pShadowShaders[0].Get();
  // Only the leaves pass draws it; it stays in the node tree and the scene
  // frees it with the rest.
  m_pScene->RemoveObject(object);
  m_pScene->KeepRefusedObject(object);
  leaves->m_bLighting = m_bLighting;
  leaves->m_bEffectMode = m_bUseEffects;
  m_Leaves.push_back(std::move(leaves));
  return m_Leaves.back().get();
}

// Only Leaves already in the list are updated, so those added later need another call.
void LeavesRenderer::SetFog(const LeavesFogParameters& fog) {
  m_Fog = fog;
  const int slot = FogSlot(fog.mode);
  static const char* const kSuffixes[3] = {"FogLinear.vsh", "FogExp.vsh", "FogExp2.vsh"};
  for (const std::unique_ptr<Leaves>& leaves : m_Leaves) {
    if (leaves->m_bEffectMode) {
      GeomObject* object = leaves->m_pObject;
      object->m_bFogSet = true;
      object->m_bFog = fog.mode != 0;
      object->m_bFogDensitySet = true;
      // The field holds the float's bit pattern, the form in which Direct3D 9 render states take
      // floats: 0.5 becomes 0x3F000000.
      object->m_FogDensity = BitsFromFloat(fog.density);
      object->m_bFogColorSet = true;
      object->m_FogColor = fog.colour;
      continue;
    }
    // Mode 2 without lighting gives LeavesNoLightingFogExp2.vsh in slot 2. The cache is keyed by
    // fog slot alone, which works because AddLeaves gives every Leaves the renderer's one lighting
    // flag.
    const std::string base = leaves->m_bLighting ? "Leaves" : "LeavesNoLighting";
    // A failed assembly leaves the slot null, so it is tried again for the next Leaves and at the
    // next call.
    if (!m_pShaders[slot])
      AssembleLeavesShader(base + kSuffixes[slot], m_pShaders[slot].Out(), m_pDeclarations[slot].Out());
    if (!m_pShadowShaders[slot])
      AssembleLeavesShadowShader(std::string("LeavesProjShadows") + kSuffixes[slot], m_pShadowShaders[slot].Out(),
                                 m_pShadowDeclarations[slot].Out());
    // Plain pointers without a reference of their own; the renderer's holders must outlive their
    // use.
    leaves->m_pDeclaration = m_pDeclarations[slot].Get();
    leaves->m_pShader = m_pShaders[slot].Get();
    leaves->m_pShadowDeclaration = m_pShadowDeclarations[slot].Get();
    leaves->m_pShadowShader = m_pShadowShaders[slot].Get();
  }
}

void LeavesRenderer::Render() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  std::vector<Leaves*> order;
  for (const std::unique_ptr<Leaves>& leaves : m_Leaves) {
    // All keys are refreshed before the sort, since the camera or the objects may have moved.
    // Blending depends on order: what lies behind has to be in the picture first.
    leaves->UpdateSortKey();
    order.push_back(leaves.get());
  }
  std::sort(order.begin(), order.end(), LeavesDepthLess);
  for (Leaves* leaves : order) leaves->Render();
  states->PopStates();
}
