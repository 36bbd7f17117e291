// The water material: a D3DX effect fed by semantic with the water's
// textures and tuning values, and its private under-water depth pass.
#pragma once

#include <d3dx9.h>

#include <BufferManager.h>
#include <ComHolder.h>
#include <DeviceObject.h>
#include <Engine/Effect.h>
#include <Engine/EffectManager.h>
#include <Engine/Technique.h>
#include <RenderToTexture.h>
#include <Timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Camera;
class DeviceStateManager;
class GeomObject;
class Material;
class SceneLights;
class TuningControl;

// The water surface baked in world space: one indexed triangle list.
class WaterSurfaceObject {
 public:
  // The object's first mesh, positions moved into world space; E_FAIL
  // without an object, a mesh or a device.
  HRESULT Create(GeomObject* object);
  // Nothing without both ranges.
  void Draw();

  // These two are plain pointers and the class has no destructor, so neither is released with the
  // object; the buffers below are shared and go with their last holder.
  DeviceStateManager* m_pStateManager = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  UINT m_nStride = 0;
  UINT m_nVertices = 0;
  // A triangle list takes three indices per triangle, so 200 triangles need 600 indices.
  UINT m_nTriangles = 0;
  DWORD m_FVF = 0;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0, 0, 0);
};

// One variable of the depth technique, looked up once per load.
struct DepthVariableBinding {
  std::string name;
  EffectVariablePtr variable;
  // Not owned: the technique must outlive the binding.
  Technique* technique = nullptr;
  // Kept apart from variable, so a lookup that found nothing can be told from one not made yet. It
  // describes one load only, since a variable belongs to the effect it was looked up in.
  bool resolved = false;
  // Takes the variable by reference, so variable must be non-null before the call; calling an
  // empty std::function throws std::bad_function_call.
  std::function<void(EffectVariable&)> setter;
};

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
 public:
  // Texture slots, in the order the effect receives them.
  enum TextureSlot {
    // These values index m_Textures and do not line up with Parameter: TextureDiffuse is 1 while
    // PTextureDiffuse is 0, and TextureRefraction is 0 while PTextureRefraction is 7. Map one to
    // the other by name, never by a cast.
    TextureRefraction,
    TextureDiffuse,
    TextureBump,
    TextureBump1,
    TextureBump2,
    TextureSpecular,
    TextureEnvironment,
    TextureReflection,
    TextureSlotCount
  };

  // Effect parameters, looked up by these semantics.
  enum Parameter {
    // Each value indexes both kSemantics and m_Handles. A new entry needs its string at the same
    // position in kSemantics; otherwise later semantics shift onto the wrong parameters, or the
    // last string is left null.
    PTextureDiffuse,
    PTextureBump,
    PTextureBump1,
    PTextureBump2,
    PTextureSpecular,
    PTextureEnvironment,
    PTextureReflection,
    PTextureRefraction,
    // The two depth textures have no TextureSlot, so SetTexture cannot supply them.
    PTextureDepth,
    PTextureReflectionDepth,
    PMatrixWorld,
    PMatrixWorldView,
    PMatrixWorldViewProjection,
    PBumpTexCoordDispl1,
    PBumpTexCoordDispl2,
    PBumpTexCoordDispl3,
    PBumpTexCoordTile,
    PBumpCorrection,
    PRefractExpansionVertex,
    PRefractDisplVertex,
    PRefractIntensityPixel,
    PRefractDepth,
    PRefractFogColor,
    PRefractShadeColor,
    PRefractAttenuation,
    PReflectIntensityVertex,
    PReflectIntensityPixel,
    PReflectShadeColor,
    PProjectionScale,
    PProjectionShift,
    PFresnelPow,
    PBumpAttenuationMin,
    PBumpAttenuationMax,
    PEyePosition,
    PFogDensity,
    PFogDensity2,
    PFogColor,
    PLightPosition,
    PLightColor,
    PSpecularPower,
    PSpecularLevel,
    PSpecularIntensityPixel,
    PReflectionContrast,
    PReflectionBrightness,
    PPlanarVsCubemapFactor,
    // Must stay last, because it sizes both arrays.
    ParameterCount
  };
  static const char* const kSemantics[ParameterCount];

  CWaterfallPond();
  ~CWaterfallPond() override;

  // Binds the material's keys under the prefix; each key group once per
  // pond and tree.
  void Init(const std::string& prefix, TuningControl* tuning, bool bindWater);
  HRESULT CreateDepthTarget();
  HRESULT CreateEffect();
  HRESULT CompileEffect();
  void SetTextures();
  void CreateFrothMaterial();

  void SetTexture(TextureSlot slot, IDirect3DBaseTexture9* texture);
  // Returns the stored pointer without AddRef, so the caller must not Release it. The slot is not
  // range checked; TextureSlotCount would read past the array.
  IDirect3DBaseTexture9* GetTexture(TextureSlot slot) const { return m_Textures[slot]; }
  // Only stores the name; an effect already created stays as it is.
  void SetEffectFile(const std::string& name) { m_EffectFile = name; }
  const std::string& GetEffectFile() const { return m_EffectFile; }
  void EnableLightSource(SceneLights* lights);

  // Stored as given; the effect is sent (x / 2, y / 2, 1, 1) and (x, -y, 0, 0).
  void SetProjectionScale(const D3DXVECTOR4& scale);
  // A shift of (0.1, 0.2) reaches the effect as (0.1, -0.2, 0, 0), while GetProjectionShift still
  // returns (0.1, 0.2).
  void SetProjectionShift(const D3DXVECTOR2& shift);
  const D3DXVECTOR4& GetProjectionScale() const { return m_ProjectionScale; }
  D3DXVECTOR2 GetProjectionShift() const { return D3DXVECTOR2(m_ProjectionShift.x, m_ProjectionShift.y); }

  // Appends without checks, so a null or a repeated object stays in the list as given. The
  // pointers are not owned, and the objects must outlive their place in the list.
  void AddDepthObject(GeomObject* object) { m_DepthObjects.push_back(object); }
  void AddReflectionDepthObject(GeomObject* object) { m_ReflectionDepthObjects.push_back(object); }
  const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }
  const std::vector<GeomObject*>& GetReflectionDepthObjects() const { return m_ReflectionDepthObjects; }

  // The frame: depth passes, parameters, then every pass of the effect.
  void Render();
  void UpdateClipPlane();
  void LoadDepthEffect();

  // Direct3D 9 refuses a device Reset while default-pool resources, such as render targets, are
  // still alive.
  void OnLostDevice() override;
  void OnEffectUpdated(const EffectPtr& effect) override;

  ID3DXEffect* GetEffect() const { return m_pEffect.Get(); }
  // Null until the parameter has been looked up. A handle is valid only with the effect it came
  // from, so handles must be fetched again when the effect is replaced.
  D3DXHANDLE GetHandle(Parameter parameter) const { return m_Handles[parameter]; }

  CLocalTimer m_Timer;
  DeviceStateManager* m_pStateManager = nullptr;
  WaterSurfaceObject m_SurfaceMesh;
  Camera* m_pCamera = nullptr;
  bool m_bNeedsCreation = true;
  // D3DXVECTOR2's default constructor sets nothing, so these two arrays need values before their
  // first read.
  D3DXVECTOR2 m_BumpDispl[3];
  D3DXVECTOR2 m_BumpSpeed[3];
  float m_fBumpTile = 0;
  D3DXVECTOR2 m_BumpCorrection = D3DXVECTOR2(0.5f, 0.5f);
  float m_fRefractIntensityPixel = 0;
  float m_fRefractAttenuation = 0;
  float m_fReflectIntensityPixel = 0;
  float m_fBumpAttenuationMin = 0;
  float m_fBumpAttenuationMax = 1000000;
  float m_fFresnelPow = 0;
  D3DXVECTOR4 m_RefractFogColor = D3DXVECTOR4(0, 0, 0, 0);
  D3DXVECTOR4 m_RefractShadeColor = D3DXVECTOR4(0, 0, 0, 0);
  D3DXVECTOR4 m_ReflectShadeColor = D3DXVECTOR4(0, 0, 0, 0);
  D3DXVECTOR4 m_ProjectionScale = D3DXVECTOR4(1, 1, 1, 1);
  D3DXVECTOR3 m_ProjectionShift = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR4 m_FogColor = D3DXVECTOR4(0, 0, 0, 0);
  float m_fFogDensity = 0;
  float m_fSpecularPower = 0;
  float m_fSpecularLevel = 0;
  float m_fSpecularIntensity = 0;
  float m_fReflectionContrast = 0;
  float m_fReflectionBrightness = 0;
  float m_fPlanarVsCubemapFactor = 0;
  float m_DiffuseTiling[2] = {0, 0};
  float m_DiffuseSpeed[2] = {0, 0};
  // These three start unset and all depend on the world matrix, so a change to m_World leaves the
  // other two stale until they are recomputed.
  D3DXMATRIX m_WorldViewProjection;
  D3DXMATRIX m_World;
  D3DXMATRIX m_WorldView;
  IDirect3DBaseTexture9* m_pFrothTexture = nullptr;
  bool m_bDepthSide = true;
  D3DXPLANE m_ClipPlane = D3DXPLANE(0, 0, 0, 0);
  D3DXVECTOR3 m_WaterPosition = D3DXVECTOR3(0, 0, 0);
  CRenderToTexture m_DepthTarget;
  std::shared_ptr<Material> m_pFrothMaterial;
  void* m_pFrothTarget = nullptr;
  float m_FrothCamera[4] = {0, 0, 0, 0};
  std::vector<GeomObject*> m_DepthObjects;
  // Members are destroyed in reverse order, so the technique, variables and bindings declared
  // below go before this effect. Keep it above them.
  Effect m_DepthEffect;
  Technique m_DepthTechnique;
  EffectVariablePtr m_pWorldMatrixVariable;
  EffectVariablePtr m_pDiffuseVariable;
  UINT m_DepthTextureWidth = 0;
  UINT m_DepthTextureHeight = 0;
  std::vector<GeomObject*> m_ReflectionDepthObjects;
  CRenderToTexture m_ReflectionDepthTarget;
  bool m_bDepthTargetCreated = false;
  bool m_bReflectionDepthTargetCreated = false;
  bool m_bUseReflectionDepth = false;
  bool m_bDepthTexture = true;
  bool m_bRefraction = true;
  bool m_bSimpleDiffuse = false;
  bool m_bWireframe = false;
  bool m_bPlanarSpecular = false;
  bool m_bLightSource = false;
  unsigned m_LowQuality = 0;
  std::string m_TuningPrefix;
  TuningControl* m_pTuning = nullptr;
  float m_fDiffuseAlpha = 0;
  float m_fDepthFactor = 0.01f;
  float m_fClipPlaneShift = 0;
  std::vector<DepthVariableBinding> m_DepthBindings;
  std::string m_CompileError;
  ComHolder<ID3DXEffect> m_pEffect;
  std::string m_EffectFile = "water.fx";
  D3DXHANDLE m_Handles[ParameterCount] = {};
  SceneLights* m_pLights = nullptr;
  bool m_bBindWater = true;

 private:
  // The values run from 0 to 9, so one bit per group fits in the unsigned m_BoundGroups.
  enum KeyGroup { Bump, WaterFog, Froth, Wireframe, Diffuse, Refraction, Reflection, Projection, Specular, Clip };
  // True the first time the group is bound under the current tree.
  bool TakeGroup(KeyGroup group);
  void SetDepthVariables();
  void ApplyDepthBindings();
  void RenderDepth();
  void RenderReflectionDepth();
  void DrawDepthObjects(const std::vector<GeomObject*>& objects, bool perMesh);
  void UpdateFrameVariables();
  void CheckLight();
  // Direct3D 9 does not support sampling a texture that is the current render target, so the
  // target's pass must end before the water samples the result.
  IDirect3DTexture9* DepthTexture(CRenderToTexture& target);

  void SendFloat(Parameter parameter, float value);
  void SendVector(Parameter parameter, const D3DXVECTOR4& value);
  void SendMatrix(Parameter parameter, const D3DXMATRIX& value);
  void SendTexture(Parameter parameter, IDirect3DBaseTexture9* texture);

  IDirect3DBaseTexture9* m_Textures[TextureSlotCount] = {};
  // Meaningful only together with m_pBoundTuning: groups bound under one tree say nothing about
  // another, so a new tree has to start again from zero.
  unsigned m_BoundGroups = 0;
  TuningControl* m_pBoundTuning = nullptr;
};
