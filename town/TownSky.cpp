// The night sky: the sky-box scene drawn behind everything without far
// clipping, the moon glow drawn last, the sun billboard, and the effect
// observer and environment renderer the scene class offers.
#include <cstring>

#include "Calvorda.h"
#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "ObjectList.h"
#include "Scene.h"
#include "TextureMipLevels.h"
#include "TuningColor.h"

namespace {

// Looked up in the main scene and not in the sky-box scene: once by InitSkybox for the setup, and
// again by RenderMoonGlow whenever it draws.
const char kMoonGlow[] = "Moon_glow_01";
const char kBumpEnvironmentEffect[] = "BasicDiffuseBumpLightEnvironment2.0";

// The projection with no far plane: depth 0.999999 / view-space z.
D3DXMATRIX WithoutFarPlane(const D3DMATRIX& projection) {
  D3DXMATRIX result(projection);
  // With _33 at zero, clip-space z is the constant _43, and dividing by w, the view-space z of a
  // perspective projection, gives the depth. At distance 2 that is about 0.5 and at 1000 about
  // 0.001, so it stays above 0 and nothing is cut off for being far away.
  result._33 = 0.0f;
  result._43 = FloatFromBits(0x3F7FFFEF);
  return result;
}

// Returns a pointer into the first mesh's material, or null if there is no mesh or material. The
// alpha links keep this pointer, so that material must live as long as they do.
DiffuseMap* FirstMeshMap(GeomObject* object, MapSlotIndex slot) {
  if (object->m_Meshes.empty() || !object->m_Meshes[0]->m_pMaterial) return nullptr;
  MaterialEffect& effect = object->m_Meshes[0]->m_pMaterial->m_Effect;
  return slot == kSlotDiffuseAlpha ? &effect.m_DiffuseAlpha : &effect.m_Diffuse;
}

// The object's scaling callback target: local matrix and a thaw.
void SetLocalMatrix(Object* object, const D3DXMATRIX& local) {
  object->m_Local = local;
  if (object->m_bFrozen) object->Unfreeze();
}

}  // namespace

void Calvorda::InitSkybox() {
  // The mip count and the size modifier are globals, changed for this one load and set again right
  // after it. Textures loaded later would otherwise be treated like the sky's.
  const int mipLevels = g_TextureMipLevels.diffuse;
  g_TextureMipLevels.diffuse = 1;
  ActiveTextureSizeModifier = nullptr;
  m_pSkyboxScene->LoadScenePack("Skybox.sss", static_cast<Scene::CLoadingProgressHandler*>(this));
  LogPrintf(MainLog, "Loading Skybox.sss\n");
  g_TextureMipLevels.diffuse = mipLevels;
  ActiveTextureSizeModifier = static_cast<Map::CTextureSizeModifier*>(this);

  for (GeomObject* sky : FindGeomObjects(m_pSkyboxScene.get(), "Skybox.*")) {
    AddRenderQueueObject(m_SkyboxQueue, sky);
    // Taken out of the sky scene's own queue, so that the sky is drawn through m_SkyboxQueue in
    // RenderSkybox.
    RemoveRenderQueueObject(m_pSkyboxScene->GetRenderQueue(), sky);
    // The sky leaves no depth behind, so whatever is drawn after it can cover it at any distance.
    sky->m_ZWrite = FALSE;
    sky->m_bFogDensitySet = true;
    // Direct3D 9 takes float render states as the bits of a DWORD, hence the conversion.
    sky->m_FogDensity = BitsFromFloat(0.0f);
    for (Mesh* mesh : sky->m_Meshes) {
      if (!mesh->m_pMaterial) continue;
      DiffuseMap& diffuse = mesh->m_pMaterial->m_Effect.m_Diffuse;
      // Clamping stops texture filtering at a face's border from mixing in the opposite border,
      // which would show as a seam.
      diffuse.m_AddressU = D3DTADDRESS_CLAMP;
      diffuse.m_AddressV = D3DTADDRESS_CLAMP;
      diffuse.m_bChanged = 1;
    }
  }

  GeomObject* glow = m_pMainScene->GetGeomObject(kMoonGlow);
  if (!glow) return;
  // Additive blending: the glow's colour, weighted by its alpha, is added to what is already on
  // screen. Black areas change nothing and the alpha sets the strength.
  glow->m_bSrcBlendSet = true;
  glow->m_SrcBlend = D3DBLEND_SRCALPHA;
  glow->m_bDestBlendSet = true;
  glow->m_DestBlend = D3DBLEND_ONE;
  for (Mesh* mesh : glow->m_Meshes) {
    if (mesh->m_pMaterial) {
      mesh->m_pMaterial->SetEffectNameTemplate("Basic.*");
      mesh->m_pMaterial->GetTechnique();
    }
    mesh->m_bFrustumTest = false;
  }
  glow->m_bAlphaBlendSet = true;
  glow->m_bAlphaBlend = true;
  DiffuseMap* alphaMap = FirstMeshMap(glow, kSlotDiffuseAlpha);
  if (alphaMap) alphaMap->SetAlpha(255);

  m_Tuning.Get("Moon.Glow.scale", 10.0f);
  m_Tuning.AddParameterLink("Moon.Glow.scale", [glow](float scale) {
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, scale, scale, scale);
    // The scaling replaces the whole local matrix, so any offset or rotation the glow had there is
    // dropped. The sun's link differs in keeping its base matrix.
    SetLocalMatrix(glow, scaling);
  });
  m_Tuning.Get("Moon.Glow.alpha", 0.14f);
  m_Tuning.AddParameterLink("Moon.Glow.alpha", [alphaMap](float alpha) {
    // Expects 0 to 1 and cuts off the fraction: 0.14 times 255 is 35.7, which becomes 35.
    if (alphaMap) alphaMap->SetAlpha(static_cast<BYTE>(static_cast<int>(alpha * 255.0f)));
  });
  m_Tuning.AddParameterLink("Moon.Glow.color.r", "Moon.Glow.color.g", "Moon.Glow.color.b",
                            [glow](float r, float g, float b) {
                              glow->m_bAmbientEnabled = true;
                              glow->m_AmbientColor = 0xFF000000u | (TuningColorByte(r) << 16) |
                                                     (TuningColorByte(g) << 8) | TuningColorByte(b);
                            });
}

void Calvorda::RenderSkybox() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  Camera* camera = m_pMainScene->GetCurrentCamera();
  if (camera) camera->Activate();
  // Read after the camera is activated, so the projection put back at the end is the one that
  // belongs with that camera.
  const D3DXMATRIX kept(states->GetTransform(D3DTS_PROJECTION));
  const D3DXMATRIX sky = WithoutFarPlane(camera ? camera->m_Projection : kept);
  states->SetTransform(D3DTS_PROJECTION, &sky);
  DrawRenderQueue(m_SkyboxQueue);
  states->SetTransform(D3DTS_PROJECTION, &kept);
  states->PopStates();
}

// Draws the glow over the finished picture without a depth test. The glow and its geometry
// children are shown only for this one draw and are hidden again before returning, which keeps
// them out of other drawing between calls.
void Calvorda::RenderMoonGlow() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  const D3DXMATRIX kept(states->GetTransform(D3DTS_PROJECTION));
  const D3DXMATRIX sky = WithoutFarPlane(kept);
  states->SetTransform(D3DTS_PROJECTION, &sky);
  if (GeomObject* glow = m_pMainScene->GetGeomObject(kMoonGlow)) {
    auto showChildren = [glow](bool visible) {
      for (Object* child : glow->m_Children)
        if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, true);
    };
    glow->m_bVisible = true;
    showChildren(true);
    glow->RenderMesh(m_pd3dDevice, 0);
    glow->m_bVisible = false;
    showChildren(false);
  }
  states->SetTransform(D3DTS_PROJECTION, &kept);
  states->PopStates();
}

// The billboard is optional and its whole setup is skipped when it is missing, but the lens flares
// are initialised either way.
void Calvorda::InitSun() {
  m_pSunBillboard = m_pMainScene->GetGeomObject("Sun_billboard_01");
  if (GeomObject* sun = m_pSunBillboard) {
    sun->m_ZWrite = FALSE;
    sun->m_bAlphaBlendSet = true;
    sun->m_bAlphaBlend = true;
    sun->m_bSrcBlendSet = true;
    sun->m_SrcBlend = D3DBLEND_SRCALPHA;
    sun->m_bDestBlendSet = true;
    sun->m_DestBlend = D3DBLEND_ONE;
    sun->m_bFogSet = true;
    sun->m_bFog = false;
    DiffuseMap* diffuse = FirstMeshMap(sun, kSlotDiffuse);
    m_Tuning.Get("SunAlpha", 0.3f);
    m_Tuning.AddParameterLink("SunAlpha", [diffuse](float alpha) {
      if (diffuse) diffuse->SetAlpha(static_cast<BYTE>(static_cast<int>(alpha * 255.0f)));
    });
    // Stored before the scale link is made, because the link starts from this matrix each time.
    // Changing the scale to 2 and then to 3 therefore gives 3 and not 6.
    m_SunBaseMatrix = sun->m_Local;
    m_Tuning.Get("SunScale", 1.0f);
    m_Tuning.AddParameterLink("SunScale", [this, sun](float scale) {
      D3DXMATRIX scaling, local;
      D3DXMatrixScaling(&scaling, scale, scale, 1.0f);
      D3DXMatrixMultiply(&local, &scaling, &m_SunBaseMatrix);
      SetLocalMatrix(sun, local);
    });
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), sun);
  }
  InitLensFlares();
}

// Draws sky, roads and scene with the view and projection now set on the device, not with those of
// the scene's camera. The caller must therefore set both transforms first; without a current
// camera nothing is drawn.
void Calvorda::RenderDynamicEnvironment() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_FOGDENSITY, BitsFromFloat(0.0f));
  Camera* current = m_pMainScene->GetCurrentCamera();
  if (!current) return;
  D3DXMATRIX view(states->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(states->GetTransform(D3DTS_PROJECTION));
  D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f), position;
  D3DXVec3TransformCoord(&position, &origin, &view);
  {
    // This camera exists only inside the block. The scene and the four global camera pointers are
    // set back to the real camera before it ends, or they could be left pointing at a destroyed
    // object.
    CSimpleCamera camera(*current, -position, view);
    camera.m_Projection = projection;
    camera.m_View = view;
    m_pMainScene->SetCurrentCamera(&camera);
    RenderSkybox();
    for (GeomObject* road : m_RoadObjects) road->RenderMesh(m_pd3dDevice, 0);
    m_pMainScene->Update();
    m_pMainScene->SetCurrentCamera(current);
    Object::CurrentCamera = current;
    g_pEnvironmentCamera = current;
    g_pProjectionCamera = current;
    Camera::ActiveCamera = current;
  }
}

// Names are compared by their first nine characters for the waterfall, which only raises a flag
// for later work. The bump environment effect needs an exact match and has all tuning values sent
// out again.
void Calvorda::OnEffectUpdated(const EffectPtr& effect) {
  if (!effect) return;
  const std::string name = effect->GetName();
  if (name.compare(0, 9, "Waterfall") == 0) {
    m_bWaterfallReapplyPending = true;
    return;
  }
  if (name == kBumpEnvironmentEffect) m_Tuning.NotifyAll();
}
