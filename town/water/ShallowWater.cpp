/*
 * Draws a water surface from textures rendered for the current view. Init settles the quality,
 * creates the render targets and their optional blurs, and hands the textures to the pond object
 * that draws the surface. In each frame RenderTextures must run first, filling the reflection,
 * specular and refraction targets from a temporarily altered camera; Render then blurs the results
 * and has the pond draw with them. At simple quality those passes are skipped, and a mixer
 * animates the diffuse texture of a plain water object instead.
 */
#include "ShallowWater.h"

#include <BlurRender.h>
#include <Camera.h>
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <Log.h>
#include <ManagedTexture.h>
#include <Material.h>
#include <Mesh.h>
#include <TextureMixer.h>
#include <TuningControl.h>

#include <algorithm>
#include <cstring>

namespace {

// The maps a reflection clone drops.
const int kReflectionDroppedSlots[] = {kSlotBump, kSlotEnvironment, kSlotEnvironmentAlpha, kSlotProjection,
                                       kSlotSpecular};

// A slot index past the end of the material's slot list counts as an absent map.
bool HasDroppedMap(const Material& material) {
  const std::vector<MapSlot>& slots = material.m_Effect.m_Slots;
  for (int slot : kReflectionDroppedSlots)
    if (slot < static_cast<int>(slots.size()) && slots[slot].present) return true;
  return false;
}

// The first texture of the material's Diffuse map, else of its DiffuseAlpha
// map; `map` gets the map it came from.
IDirect3DTexture9* ObjectDiffuseTexture(GeomObject* object, Map** map) {
  if (!object || object->GetNumMeshes() == 0) return nullptr;
  Material* material = object->GetMesh(0)->GetMaterial();
  if (!material) return nullptr;
  // Diffuse is tried before DiffuseAlpha. When neither has a texture, the caller's map pointer is
  // left as it was, so callers set it to null beforehand.
  for (int slot : {kSlotDiffuse, kSlotDiffuseAlpha}) {
    Map* candidate = material->m_Effect.m_Slots[slot].map;
    if (!candidate || candidate->m_Textures.empty() || !candidate->m_Textures[0]) continue;
    if (map) *map = candidate;
    return static_cast<IDirect3DTexture9*>(candidate->m_Textures[0]);
  }
  return nullptr;
}

// Clamps first, then rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
DWORD FogByte(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return static_cast<DWORD>(value * 255.0f + 0.5f);
}

// Shows or hides every geometry child, recursively.
void SetChildrenVisible(Object* object, bool visible) {
  for (Object* child : object->m_Children)
    if (child->HasGeometry()) static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

const char kNoWaterObject[] = "Failed to setup diffuse texture to water: Can't find water object!\n";

}  // namespace

ShallowWater::ShallowWater()
    : m_ReflectionClipPlane(0, 0, 0, 0), m_RefractionClipPlane(0, 0, 0, 0), m_WaterPlane(0, 0, 0, 0) {}

ShallowWater::~ShallowWater() = default;

void ShallowWater::Init(TuningControl* tuning, const std::string& /*prefix*/) {
  m_pDevice = DeviceStateManager::Instance()->m_pDevice;
  if (m_Quality != WaterSimple) {
    CreateSurfaceBuffers(m_pWaterObject);
    if (m_pWaterObject) m_Pond.m_WaterPosition = *m_pWaterObject->GetPosition();
    m_Pond.UpdateClipPlane();
    // The target sizes must be read before CreateRenderTargets uses them.
    BindTextureTuning(tuning);
    if (m_pBumpTexture) m_Pond.SetTexture(CWaterfallPond::TextureBump, m_pBumpTexture);
    if (m_pBump1Texture) m_Pond.SetTexture(CWaterfallPond::TextureBump1, m_pBump1Texture);
    if (m_pBump2Texture) m_Pond.SetTexture(CWaterfallPond::TextureBump2, m_pBump2Texture);
    HRESULT hr = CreateRenderTargets();
    if (FAILED(hr) && m_Quality == WaterHigh) hr = CreateRenderTargets();
    // Falling back to simple quality here sends Init into the next block, which is why that block
    // tests the quality again and is not an else branch.
    if (FAILED(hr)) m_Quality = WaterSimple;
    // Low quality has its own blur keys, such as Water.ReflectionTexture.Smooth.Low.TotalBlur,
    // while other levels use Water.ReflectionTexture.Smooth.TotalBlur. The blurs are set up after
    // the targets because they are built on the targets' textures.
    const std::string separator = m_Quality == WaterLow ? ".Low." : ".";
    if (m_bReflectionTargetCreated) SetUpBlur(tuning, "Water.ReflectionTexture.", separator, true);
    if (m_bSpecularTargetCreated) SetUpBlur(tuning, "Water.SpecularTexture.", separator, false);
  }
  if (m_Quality == WaterSimple) {
    // Only one of the two water objects stays in view. The comparison keeps the water from
    // vanishing when both pointers name the same object.
    if (m_pWaterObject && m_pWaterObject != m_pSimpleWaterObject) m_pWaterObject->SetVisible(false, true);
    InitDiffuseTexture(tuning);
    return;
  }
  if (m_pSimpleWaterObject && m_pSimpleWaterObject != m_pWaterObject) m_pSimpleWaterObject->SetVisible(false, true);

  IDirect3DTexture9* specular = nullptr;
  // Direct3D 9 accepts draw calls only between BeginScene and EndScene, and Init may run outside a
  // frame, so the first blur gets a scene of its own.
  if (SUCCEEDED(m_pDevice->BeginScene())) {
    m_pReflectionResult = m_pReflectionBlur ? m_pReflectionBlur->Apply() : m_ReflectionTarget.GetTexture();
    if (m_bSpecularTargetCreated) specular = m_pSpecularBlur ? m_pSpecularBlur->Apply() : m_SpecularTarget.GetTexture();
    m_pDevice->EndScene();
  }
  m_Pond.m_bPlanarSpecular = true;
  m_Pond.SetTexture(CWaterfallPond::TextureSpecular, specular);
  if (!m_pWaterObject) LogPrintf(MainLog, kNoWaterObject);
  m_Pond.SetTexture(CWaterfallPond::TextureDiffuse, ObjectDiffuseTexture(m_pWaterObject, nullptr));
  if (m_bRefractionEnabled) m_Pond.SetTexture(CWaterfallPond::TextureRefraction, m_RefractionTarget.GetTexture());
  m_Pond.SetTexture(CWaterfallPond::TextureEnvironment, m_pEnvironmentTexture);
  m_Pond.SetTexture(CWaterfallPond::TextureReflection, m_pReflectionResult);

  if (tuning) {
    tuning->AddParameterLink("Water.ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); });
    if (!tuning->Exists("Water.UseTextureSpaceOptimization")) tuning->Get("Water.UseTextureSpaceOptimization", 0);
    tuning->AddParameterLink("Water.UseTextureSpaceOptimization",
                             [this](float v) { SetUseTextureSpaceOptimization(v != 0.0f); });
  }
  // Read once and not linked, so changing this key later has no effect until Init runs again.
  const float simpleDiffuse = tuning ? *tuning->Get("Water.UseSimpleDiffuseWater", 0) : 0.0f;
  m_Pond.m_bDepthTexture = m_bRefractionEnabled;
  m_Pond.m_bRefraction = m_bRefractionEnabled;
  m_Pond.m_bSimpleDiffuse = simpleDiffuse > 0.5f;
  m_Pond.m_LowQuality = m_Quality == WaterLow ? 1 : 0;
  // Comes last, when the textures and flags set above are already in place for the pond.
  m_Pond.Init("Water", tuning, false);
}

HRESULT ShallowWater::CreateSurfaceBuffers(GeomObject* object) { return m_Pond.m_SurfaceMesh.Create(object); }

// Reads the sizes once, from keys such as Water.ReflectionTexture.Hi.Width, with 512 as the
// default. Levels other than low share the Hi keys. Without a tuning object the size members keep
// the values they had.
void ShallowWater::BindTextureTuning(TuningControl* tuning) {
  if (!tuning) return;
  const std::string q = m_Quality == WaterLow ? "Low" : "Hi";
  auto size = [&](const std::string& name) { return static_cast<int>(*tuning->Get(name, 512)); };
  if (m_bRefractionEnabled) {
    m_RefractionWidth = size("Water.RefractionTexture." + q + ".Width");
    m_RefractionHeight = size("Water.RefractionTexture." + q + ".Height");
  }
  m_ReflectionWidth = size("Water.ReflectionTexture." + q + ".Width");
  m_ReflectionHeight = size("Water.ReflectionTexture." + q + ".Height");
  if (m_bRefractionEnabled) {
    m_DepthWidth = size("Water.DepthTexture." + q + ".Width");
    m_DepthHeight = size("Water.DepthTexture." + q + ".Height");
  }
  m_SpecularWidth = size("Water.SpecularTexture." + q + ".Width");
  m_SpecularHeight = size("Water.SpecularTexture." + q + ".Height");
}

// The flag is cleared together with the texture because RenderTextures decides by these flags
// which passes to run.
void ShallowWater::ReleaseTarget(CRenderToTexture& target, bool& created) {
  target.ReleaseTexture();
  created = false;
}

// Works as all or nothing: when one target fails, those made before it are released and the error
// is returned, so Init never goes on with a partial set. The reflection target has to come before
// the specular one, which borrows its depth buffer.
HRESULT ShallowWater::CreateRenderTargets() {
  // CreateDepthTarget takes no size arguments, so the pond is given the depth size before that
  // call.
  m_Pond.m_DepthTextureWidth = m_DepthWidth;
  m_Pond.m_DepthTextureHeight = m_DepthHeight;
  HRESULT hr = S_OK;
  if (m_bRefractionEnabled) {
    hr = m_RefractionTarget.Create(m_pDevice, true, m_RefractionWidth, m_RefractionHeight, D3DFMT_UNKNOWN, nullptr);
    m_bRefractionTargetCreated = SUCCEEDED(hr);
    if (FAILED(hr)) return hr;
  }
  hr = m_ReflectionTarget.Create(m_pDevice, true, m_ReflectionWidth, m_ReflectionHeight, D3DFMT_UNKNOWN, nullptr);
  m_bReflectionTargetCreated = SUCCEEDED(hr);
  if (FAILED(hr)) {
    ReleaseTarget(m_RefractionTarget, m_bRefractionTargetCreated);
    return hr;
  }
  // The specular target exists only if the list of lights is set by the time Init runs.
  if (m_pSpecularLights) {
    if (!m_ReflectionTarget.m_pDepthBuffer)
      m_ReflectionTarget.CreateDepthBuffer(m_ReflectionWidth, m_ReflectionHeight, m_ReflectionTarget.m_DepthFormat,
                                           &m_ReflectionTarget.m_pDepthBuffer);
    // Sharing the reflection's depth buffer lets reflected objects hide highlights behind them.
    // Direct3D 9 requires a depth surface at least as large as the render target, so the specular
    // size must not exceed the reflection size.
    hr = m_SpecularTarget.Create(m_pDevice, true, m_SpecularWidth, m_SpecularHeight, D3DFMT_UNKNOWN,
                                 m_ReflectionTarget.m_pDepthBuffer);
    m_bSpecularTargetCreated = SUCCEEDED(hr);
    if (FAILED(hr)) {
      ReleaseTarget(m_ReflectionTarget, m_bReflectionTargetCreated);
      ReleaseTarget(m_RefractionTarget, m_bRefractionTargetCreated);
      return hr;
    }
  }
  if (m_bRefractionEnabled) {
    hr = m_Pond.CreateDepthTarget();
    if (FAILED(hr)) {
      ReleaseTarget(m_RefractionTarget, m_bRefractionTargetCreated);
      ReleaseTarget(m_ReflectionTarget, m_bReflectionTargetCreated);
      ReleaseTarget(m_SpecularTarget, m_bSpecularTargetCreated);
      return hr;
    }
  }
  return hr;
}

// Builds key names from the prefix t and the separator s. The blur is created only if its gate
// value, the iteration count in advanced mode or else the total blur, is above zero. The gate is
// read only here; with a value of zero the blur pointer stays empty and the target's texture is
// used unblurred.
void ShallowWater::SetUpBlur(TuningControl* tuning, const std::string& t, const std::string& s, bool reflection) {
  if (!tuning) return;
  const bool advanced = *tuning->Get(t + "Smooth.UseAdvancedSettings", 0) > 0.5f;
  const std::string gate = t + "Smooth" + s + (advanced ? "IterNum" : "TotalBlur");
  std::unique_ptr<CRandomBlur>& blur = reflection ? m_pReflectionBlur : m_pSpecularBlur;
  if (*tuning->Get(gate, 0) > 0.0f) {
    const int size = static_cast<int>(*tuning->Get(t + "Smooth" + s + "Size", 512));
    CRenderToTexture& target = reflection ? m_ReflectionTarget : m_SpecularTarget;
    blur = std::make_unique<CRandomBlur>(m_pDevice, target.GetTexture(), size, size, reflection);
    // The links below keep this raw pointer, so the blur must not be replaced or destroyed while
    // they can still fire.
    CRandomBlur* b = blur.get();
    if (reflection) {
      tuning->Get(t + "Smooth.ModulateFactor", 1.0f);
      tuning->AddParameterLink(t + "Smooth.ModulateFactor", [b](float v) { b->m_fModulateFactor = v; });
    }
    if (!advanced) {
      tuning->Get(t + "Smooth" + s + "TotalBlur", 30);
      tuning->AddParameterLink(t + "Smooth" + s + "TotalBlur", [b](float v) { b->SetTotalBlur(static_cast<int>(v)); });
    } else {
      tuning->AddParameterLink(t + "Smooth" + s + "IterNum", t + "Smooth" + s + "StepNum", t + "Smooth" + s + "Disp",
                               [b](float iterations, float steps, float displacement) {
                                 b->SetParameters(static_cast<int>(iterations), static_cast<int>(steps),
                                                  displacement);
                               });
    }
  }
  // Linked whether or not a blur was made, since the colour belongs to the reflection target
  // itself.
  if (reflection)
    tuning->AddParameterLink(t + "BackgroundColor.r", t + "BackgroundColor.g", t + "BackgroundColor.b",
                             [this](float r, float g, float b) {
                               m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1.0f));
                             });
}

// Sets up the animated water of simple quality: the object's diffuse texture becomes the mixer's
// input, and the mixer's output takes its place in the object's map. Each early return comes
// before the map is changed, so after a failure the water still shows its own texture.
void ShallowWater::InitDiffuseTexture(TuningControl* tuning) {
  if (!m_pSimpleWaterObject) LogPrintf(MainLog, kNoWaterObject);
  Map* map = nullptr;
  IDirect3DTexture9* texture = ObjectDiffuseTexture(m_pSimpleWaterObject, &map);
  if (!texture) {
    if (m_pSimpleWaterObject) LogPrintf(MainLog, "Water: no diffuse texture to animate; the water keeps its own.\n");
    return;
  }
  m_pMixedDiffuseMap = map;
  D3DSURFACE_DESC desc;
  if (FAILED(texture->GetLevelDesc(0, &desc))) return;
  m_pMixerTarget = std::make_unique<CManagedTexture>(desc.Width, desc.Height, D3DFMT_X8R8G8B8);
  if (!m_pMixerTarget->GetTexture()) {
    // RenderTextures mixes only when both the target and the mixer exist, so dropping the target
    // switches the animation off.
    m_pMixerTarget.reset();
    return;
  }
  // Both inputs are the same texture. The two move speeds set below differ by default, so the
  // layers slide over each other.
  m_pTextureMixer = std::make_unique<TextureMixer>(texture, texture, m_pMixerTarget->GetTexture());
  if (tuning) {
    TextureMixer* mixer = m_pTextureMixer.get();
    tuning->Get("Water.TextureMixer.MixMode", 0);
    tuning->Get("Water.TextureMixer.MoveSpeed1.X", 0.003f);
    tuning->Get("Water.TextureMixer.MoveSpeed1.Y", -0.04f);
    tuning->Get("Water.TextureMixer.MoveSpeed2.X", -0.02f);
    tuning->Get("Water.TextureMixer.MoveSpeed2.Y", -0.03f);
    tuning->AddParameterLink("Water.TextureMixer.MixMode", [mixer](float v) { mixer->ForceTechnique((int)v); });
    tuning->AddParameterLink("Water.TextureMixer.MoveSpeed1.X", "Water.TextureMixer.MoveSpeed1.Y",
                             [mixer](float x, float y) { mixer->SetMoveSpeed1(x, y); });
    tuning->AddParameterLink("Water.TextureMixer.MoveSpeed2.X", "Water.TextureMixer.MoveSpeed2.Y",
                             [mixer](float x, float y) { mixer->SetMoveSpeed2(x, y); });
  }
  // Emptied only after the mixer has been given the source texture, because the map was where that
  // texture was found.
  map->m_Textures.clear();
  map->m_bChanged = 1;
  map->AddTexture(m_pMixerTarget->GetTexture());
  if (tuning) {
    tuning->Get("Water.TextureMixer.Alpha", 1.0f);
    tuning->AddParameterLink("Water.TextureMixer.Alpha", [map](float v) {
      // Truncates to a byte, so 0.5 becomes 127. The value has to stay between 0 and 1: 1.01 gives
      // 257, which wraps round to 1. Other kinds of map ignore the setting.
      if (DiffuseMap* diffuse = dynamic_cast<DiffuseMap*>(map)) diffuse->SetAlpha(static_cast<BYTE>((int)(v * 255)));
    });
  }
}

// Derives the planes from the water object's current position, so this must be called again after
// the water moves. Direct3D keeps the side the normal points to: with the water at height 5 and a
// shift of 0.2, the reflection keeps what is above 4.8 and the refraction what is below 5.2. That
// overlap covers the waterline in both textures. Without a water object the planes stay unchanged.
void ShallowWater::UpdateClipPlane() {
  if (!m_pWaterObject) return;
  const D3DXVECTOR3 p = *m_pWaterObject->GetPosition();
  const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
  const D3DXVECTOR3 below(p.x, p.y, p.z - m_ClipPlaneShift), above(p.x, p.y, p.z + m_ClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_WaterPlane, &p, &up);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_ClipPlaneShift = shift;
  UpdateClipPlane();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool on) {
  m_bUseTextureSpaceOptimization = on;
  if (on) return;
  // RenderTextures writes the scale and shift only while the option is on, so the last values
  // would otherwise keep cropping the passes.
  m_Pond.SetProjectionScale(D3DXVECTOR4(1, 1, 1, 1));
  m_Pond.SetProjectionShift(D3DXVECTOR2(0, 0));
}

// The queue does the drawing; an entry is kept only when there are clones to swap in. Add an
// object once only, since a second entry would save the first entry's clone as the original
// material. The depth flag is read here, so it must be set before objects are added.
void ShallowWater::AddReflectedObject(GeomObject* object, bool keepMaterials) {
  AddRenderQueueObject(m_ReflectionQueue, object);
  WaterObjectEntry entry = MakeReflectionClone(object, keepMaterials);
  if (!entry.cloneMaterials.empty()) m_ReflectedEntries.push_back(entry);
  if (m_bReflectedObjectsToReflectionDepth) m_Pond.AddReflectionDepthObject(object);
}

// Unlike reflected objects, the entry is kept even without clones, because RenderRefraction draws
// straight from this list.
void ShallowWater::AddUnderwaterObject(GeomObject* object) {
  m_UnderwaterEntries.push_back(MakeReflectionClone(object, false));
  m_Pond.AddDepthObject(object);
}

// Returns both material lists either empty, meaning nothing to swap, or with one place for each
// mesh and null where no clone is needed. With three meshes of which only the second has a dropped
// map, the clones are null, clone, null.
WaterObjectEntry ShallowWater::MakeReflectionClone(GeomObject* object, bool keepMaterials) {
  WaterObjectEntry entry;
  entry.object = object;
  const size_t meshes = object->GetNumMeshes();
  // Reserving changes only the capacity. The lists must stay empty until a clone is made, because
  // callers test for that.
  entry.savedMaterials.reserve(meshes);
  entry.cloneMaterials.reserve(meshes);
  if (keepMaterials) return entry;
  for (size_t i = 0; i < meshes; ++i) {
    Material* material = object->GetMesh(static_cast<unsigned>(i))->GetMaterial();
    if (!material || !HasDroppedMap(*material)) continue;
    // m_Clones owns the clones and the entries hold raw pointers. Those stay valid when the vector
    // grows, since only the smart pointers move.
    m_Clones.push_back(std::make_unique<Material>(*material, material->GetName() + "_clone"));
    Material* clone = m_Clones.back().get();
    for (int slot : kReflectionDroppedSlots) clone->m_Effect.m_Slots[slot].present = false;
    clone->SetEffectNameTemplate("Basic.*");
    if (entry.cloneMaterials.size() < meshes) {
      entry.cloneMaterials.resize(meshes, nullptr);
      entry.savedMaterials.resize(meshes, nullptr);
    }
    entry.cloneMaterials[i] = clone;
    entry.savedMaterials[i] = material;
  }
  return entry;
}

// Queues the entry for the refraction pass only; AddUnderwaterObject also gives its object to the
// pond for the depth pass.
void ShallowWater::AddObjectEntry(WaterObjectEntry&& entry) { m_UnderwaterEntries.push_back(std::move(entry)); }

// Passes.

D3DXMATRIX ShallowWater::WidenedProjection(const D3DXMATRIX& projection, bool flipShift) const {
  // Direct3D matrices act on row vectors, so after the projection the shift is applied first and
  // the scale second. Flipping y accounts for screen coordinates growing downwards while clip
  // space grows upwards: the lower half of the screen gives a shift of -0.5, which must become
  // +0.5 to centre it.
  const D3DXVECTOR4& scale = m_Pond.GetProjectionScale();
  const D3DXVECTOR2 shift = m_Pond.GetProjectionShift();
  D3DXMATRIX S, T;
  D3DXMatrixScaling(&S, scale.x, scale.y, scale.z);
  D3DXMatrixTranslation(&T, shift.x, flipShift ? -shift.y : shift.y, 0);
  return projection * T * S;
}

// Direct3D 9 reads clip planes in world space for fixed-function drawing but in clip space for
// vertex shaders. The world plane is therefore also stored in the state manager and marked stale,
// besides being set on the device. The render state value 1 enables plane 0.
void ShallowWater::SetClipPlane(const D3DXPLANE& plane) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  states->m_WorldClipPlane = plane;
  states->m_bClipPlaneStale = true;
  m_pDevice->SetClipPlane(0, plane);
}

int ShallowWater::RenderTextures(Camera* camera) {
  if (!m_pDevice) return 0;  // not set up
  DeviceStateManager* states = DeviceStateManager::Instance();
  if (m_Quality != WaterSimple) {
    m_Pond.m_pCamera = camera;
    D3DVIEWPORT9 viewport = {};
    m_pDevice->GetViewport(&viewport);
    // The viewport size is checked because the bounds are divided by it.
    if (m_bUseTextureSpaceOptimization && m_pWaterObject && camera && viewport.Width && viewport.Height) {
      float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      m_pWaterObject->GetScreenBounds(camera, &x0, &y0, &x1, &y1);
      // Widens the water's screen bounds by 4 percent of the viewport on each side, which leaves
      // some room around its edges.
      const float left = x0 / viewport.Width - 0.04f, right = x1 / viewport.Width + 0.04f;
      const float top = y0 / viewport.Height - 0.04f, bottom = y1 / viewport.Height + 0.04f;
      // Fits the bounds to the whole texture. On a viewport 1000 wide, bounds from 540 to 960 give
      // left 0.5 and right 1.0, so the scale is 2 and the shift -0.5, which maps clip positions 0
      // and 1 to -1 and 1. The passes read both values back through WidenedProjection, so they are
      // set before any pass runs.
      m_Pond.SetProjectionScale(D3DXVECTOR4(1.0f / (right - left), 1.0f / (bottom - top), 1, 1));
      m_Pond.SetProjectionShift(D3DXVECTOR2(1.0f - left - right, 1.0f - top - bottom));
    }
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // Reflection has to precede specular, which relies on the depth values this pass leaves in the
    // shared buffer.
    if (camera && m_bReflectionTargetCreated) {
      D3DPERF_BeginEvent(0xFFFFFFFF, u"Render_water_reflection_texture");
      RenderReflection(camera);
      D3DPERF_EndEvent();
    }
    if (camera && m_bSpecularTargetCreated) {
      D3DPERF_BeginEvent(0xFFFFFFFF, u"Render_water_specular_texture");
      RenderSpecular(camera);
      D3DPERF_EndEvent();
    }
    if (camera && m_bRefractionTargetCreated) {
      D3DPERF_BeginEvent(0xFFFFFFFF, u"Render_water_refraction_texture");
      RenderRefraction(camera);
      D3DPERF_EndEvent();
    }
  }
  if (m_pMixerTarget && m_pTextureMixer) {
    m_pTextureMixer->Render(m_pDevice);
    IDirect3DTexture9* current = m_pMixerTarget->GetTexture();
    // The managed texture can come back as a different object, so the mixer and the map are both
    // pointed at the current one.
    if (current && m_pTextureMixer->m_pTarget != current) {
      m_pTextureMixer->SetTarget(current);
      m_pMixedDiffuseMap->m_Textures.clear();
      m_pMixedDiffuseMap->m_bChanged = 1;
      m_pMixedDiffuseMap->AddTexture(current);
    }
  }
  // The pond draws the surface from buffers built out of this object, so the object is hidden to
  // keep the scene from drawing the water a second time.
  if (m_Quality != WaterSimple && m_pWaterObject) {
    m_pWaterObject->m_bVisible = false;
    SetChildrenVisible(m_pWaterObject, false);
  }
  return 0;
}

// Draws the queue as seen in the water plane. The camera is changed in place, so its projection
// and mirror flag are put back and it is activated again before the states are popped.
void ShallowWater::RenderReflection(Camera* camera) {
  if (FAILED(m_ReflectionTarget.BeginRender(true))) return;
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  states->m_bWorldPlaneSet = true;
  // Mirrors about the true water plane; the shifted plane is used only for clipping.
  D3DXMatrixReflect(&camera->m_MirrorReflection, &m_WaterPlane);
  camera->m_bMirrored = true;
  SetClipPlane(m_ReflectionClipPlane);
  const D3DXMATRIX projection = camera->m_Projection;
  camera->m_Projection = WidenedProjection(projection, false);
  camera->Activate();
  if (m_bFogInReflection) {
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    states->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(FogByte(m_FogColor[0]), FogByte(m_FogColor[1]),
                                                         FogByte(m_FogColor[2])));
    states->SetRenderState(D3DRS_FOGDENSITY, m_FogDensity);
  }
  for (const std::function<void()>& callback : m_PreReflectionCallbacks) callback();
  for (WaterObjectEntry& entry : m_ReflectedEntries)
    for (size_t i = 0; i < entry.cloneMaterials.size() && i < entry.object->GetNumMeshes(); ++i) {
      if (!entry.cloneMaterials[i]) continue;
      Mesh* mesh = entry.object->GetMesh(static_cast<unsigned>(i));
      // Saved afresh in each pass, so a material given to the mesh after the clone was made is the
      // one restored. All swaps happen before drawing because the queue is drawn in a single call.
      entry.savedMaterials[i] = mesh->GetMaterial();
      mesh->SetMaterial(entry.cloneMaterials[i]);
    }
  DrawRenderQueue(m_ReflectionQueue);
  for (WaterObjectEntry& entry : m_ReflectedEntries)
    for (size_t i = 0; i < entry.cloneMaterials.size() && i < entry.object->GetNumMeshes(); ++i)
      if (entry.cloneMaterials[i] && entry.savedMaterials[i])
        entry.object->GetMesh(static_cast<unsigned>(i))->SetMaterial(entry.savedMaterials[i]);
  for (const std::function<void()>& callback : m_PostReflectionCallbacks) callback();
  m_ReflectionTarget.EndRender();
  states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->m_Projection = projection;
  camera->m_bMirrored = false;
  camera->Activate();
  states->PopStates();
}

void ShallowWater::RenderSpecular(Camera* camera) {
  if (FAILED(m_SpecularTarget.BeginRender(false))) return;
  // Clears colour only. The depth left by the reflection pass must survive, or highlights would
  // show through reflected objects.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  // The mirror matrix is computed once and reused while the flag stays set, so moving the water
  // plane does not by itself change this pass.
  if (!m_bSpecularReflectionTaken) {
    D3DXMatrixReflect(&m_SpecularReflection, &m_WaterPlane);
    m_bSpecularReflectionTaken = true;
  }
  camera->m_MirrorReflection = m_SpecularReflection;
  camera->m_bMirrored = true;
  const D3DXMATRIX projection = camera->m_Projection;
  camera->m_Projection = WidenedProjection(projection, false);
  camera->Activate();
  // The lights are drawn before the clip plane is set for this pass; the objects after them are
  // clipped at the unshifted water plane.
  if (m_pSpecularLights)
    for (WaterSpecularItem* item : *m_pSpecularLights) {
      item->Prepare();
      item->Draw();
    }
  if (!m_pPlainMaterial) m_pPlainMaterial = std::make_unique<Material>();
  SetClipPlane(m_WaterPlane);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // With blending and alpha test off, the objects are drawn solid and can cover highlights already
  // in the target.
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  RenderObjectsWithMaterial(m_SpecularObjects, m_pPlainMaterial.get());
  m_SpecularTarget.EndRender();
  states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->m_Projection = projection;
  camera->m_bMirrored = false;
  camera->Activate();
  states->PopStates();
}

void ShallowWater::RenderRefraction(Camera* camera) {
  if (FAILED(m_RefractionTarget.BeginRender(true))) return;
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  const D3DXMATRIX projection = camera->m_Projection;
  camera->m_Projection = WidenedProjection(projection, true);
  camera->Activate();
  SetClipPlane(m_RefractionClipPlane);
  for (WaterObjectEntry& entry : m_UnderwaterEntries) {
    GeomObject* object = entry.object;
    // The frustum check applies only if at least one mesh asks for it; otherwise the object is
    // drawn wherever it lies.
    bool ownTest = false;
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) ownTest = ownTest || object->GetMesh(i)->m_bFrustumTest;
    if (ownTest && !object->IsInViewFrustum()) continue;
    if (!object->IsVisible()) continue;
    const bool clones = !entry.cloneMaterials.empty();
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      const DWORD cull = mesh->m_CullModeOverride;
      // Shows both faces of underwater geometry for this draw only; the mesh's own override is
      // restored after it.
      mesh->m_CullModeOverride = D3DCULL_NONE;
      if (clones && i < entry.cloneMaterials.size() && entry.cloneMaterials[i])
        mesh->SetMaterial(entry.cloneMaterials[i]);
      object->RenderMesh(m_pDevice, i);
      // Restores the material recorded when the entry was made, so an underwater object needs its
      // final materials before it is added.
      if (clones && i < entry.savedMaterials.size() && entry.savedMaterials[i])
        mesh->SetMaterial(entry.savedMaterials[i]);
      mesh->m_CullModeOverride = cull;
    }
  }
  m_RefractionTarget.EndRender();
  states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->m_Projection = projection;
  camera->Activate();
  states->PopStates();
}

// Passing a null material draws the meshes with their own. Visibility is forced on while drawing,
// and afterwards the children take the parent's earlier state.
void ShallowWater::RenderObjectsWithMaterial(const std::vector<GeomObject*>& objects, Material* material) {
  for (GeomObject* object : objects) {
    const bool visible = object->m_bVisible;
    object->m_bVisible = true;
    SetChildrenVisible(object, true);
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      Material* own = mesh->GetMaterial();
      if (material) mesh->SetMaterial(material);
      object->RenderMesh(m_pDevice, i);
      if (material) mesh->SetMaterial(own);
    }
    object->m_bVisible = visible;
    SetChildrenVisible(object, visible);
  }
}

IDirect3DTexture9* ShallowWater::BlurResult(CRenderToTexture& target, CRandomBlur* blur, const char16_t* event) {
  IDirect3DTexture9* texture = target.GetTexture();
  if (!blur) return texture;
  // Set again on each call, so the blur follows the target if its texture has been recreated.
  blur->m_pSource = texture;
  D3DPERF_BeginEvent(0xFFFFFFFF, event);
  IDirect3DTexture9* result = blur->Apply();
  D3DPERF_EndEvent();
  return result;
}

// Expects RenderTextures to have filled the targets for this frame. Without a specular target the
// pond is given a null specular texture, which replaces any earlier one.
int ShallowWater::Render() {
  if (m_Quality == WaterSimple || !m_pDevice) return 0;
  IDirect3DTexture9* specular = nullptr;
  if (m_bSpecularTargetCreated) specular = BlurResult(m_SpecularTarget, m_pSpecularBlur.get(), u"Blur_water_specular");
  m_Pond.m_bPlanarSpecular = true;
  m_Pond.SetTexture(CWaterfallPond::TextureSpecular, specular);
  m_pReflectionResult = BlurResult(m_ReflectionTarget, m_pReflectionBlur.get(), u"Blur_water_reflection");
  m_Pond.SetTexture(CWaterfallPond::TextureReflection, m_pReflectionResult);
  if (m_bRefractionEnabled)
    m_Pond.SetTexture(CWaterfallPond::TextureRefraction, m_RefractionTarget.GetTexture());
  D3DPERF_BeginEvent(0xFFFFFFFF, u"Render_water");
  m_Pond.Render();
  D3DPERF_EndEvent();
  return 0;
}
