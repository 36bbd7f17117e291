// The river's surface: the objects it mirrors and the ones under it, with
// the simplified materials they wear in the water's passes, and the planes
// that cut the scene at the water's height.
#pragma once

#include <RenderQueue.h>
#include <RenderToTexture.h>

#include <d3dx9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WaterfallPond.h"

class Camera;
class CManagedTexture;
class CRandomBlur;
class GeomObject;
class Map;
class Material;
class TextureMixer;
class TuningControl;

enum WaterQuality { WaterSimple = 0, WaterLow = 1, WaterHigh = 2 };

// One object of the reflected or under-water list: per mesh its own
// material and its reflection clone (null where the mesh keeps its own);
// both empty when no mesh needed a clone.
struct WaterObjectEntry {
  GeomObject* object = nullptr;
  std::vector<Material*> savedMaterials;
  std::vector<Material*> cloneMaterials;
};

// An item of the specular light list: the specular pass calls Prepare,
// then Draw, for each item in list order.
class WaterSpecularItem {
 public:
  virtual ~WaterSpecularItem() = default;
  virtual void Draw() = 0;
  virtual void Prepare() = 0;
};

class ShallowWater {
 public:
  ShallowWater();
  ~ShallowWater();
  ShallowWater(const ShallowWater&) = delete;
  ShallowWater& operator=(const ShallowWater&) = delete;

  // Surface, targets, blurs and the pond's keys; simple mode when the
  // targets cannot be made. The prefix is unused: the keys start with "Water".
  void Init(TuningControl* tuning, const std::string& prefix = "Water");
  // The reflection, specular and refraction passes (full modes) and the
  // simple mode's mixer; before the sky box.
  int RenderTextures(Camera* camera);
  // Blurs and hands the textures to the pond, which draws the surface.
  int Render();

  // Recomputes the water plane and the two clip planes from the water
  // object's position and the clip plane shift; z is vertical.
  void UpdateClipPlane();
  void SetClipPlaneShift(float shift);
  void SetUseTextureSpaceOptimization(bool on);

  // Neither needs the device: the town hands objects over before Init.
  void AddReflectedObject(GeomObject* object, bool keepMaterials);
  void AddUnderwaterObject(GeomObject* object);
  WaterObjectEntry MakeReflectionClone(GeomObject* object, bool keepMaterials);
  void AddObjectEntry(WaterObjectEntry&& entry);

  int m_Quality = WaterHigh;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pBumpTexture = nullptr;
  IDirect3DTexture9* m_pBump1Texture = nullptr;
  IDirect3DTexture9* m_pBump2Texture = nullptr;
  CWaterfallPond m_Pond;
  GeomObject* m_pWaterObject = nullptr;
  GeomObject* m_pSimpleWaterObject = nullptr;
  std::vector<WaterObjectEntry> m_ReflectedEntries;
  RenderQueue m_ReflectionQueue;
  std::vector<std::function<void()>> m_PostReflectionCallbacks;
  std::vector<std::function<void()>> m_PreReflectionCallbacks;
  std::unique_ptr<CRandomBlur> m_pReflectionBlur;
  IDirect3DTexture9* m_pReflectionResult = nullptr;
  int m_ReflectionWidth = 512, m_ReflectionHeight = 512;
  float m_FogColor[3] = {0, 0, 0};
  DWORD m_FogDensity = 0;
  bool m_bFogInReflection = false;
  CRenderToTexture m_RefractionTarget;
  int m_RefractionWidth = 512, m_RefractionHeight = 512, m_DepthWidth = 512, m_DepthHeight = 512;
  Map* m_pMixedDiffuseMap = nullptr;
  std::unique_ptr<CManagedTexture> m_pMixerTarget;
  std::unique_ptr<TextureMixer> m_pTextureMixer;
  std::vector<WaterObjectEntry> m_UnderwaterEntries;
  bool m_bRefractionEnabled = true;
  CRenderToTexture m_SpecularTarget;
  std::unique_ptr<CRandomBlur> m_pSpecularBlur;
  int m_SpecularWidth = 512, m_SpecularHeight = 512;
  std::vector<WaterSpecularItem*>* m_pSpecularLights = nullptr;
  std::vector<GeomObject*> m_SpecularObjects;
  std::unique_ptr<Material> m_pPlainMaterial;
  CRenderToTexture m_ReflectionTarget;
  bool m_bReflectionTargetCreated = false;
  bool m_bRefractionTargetCreated = false;
  bool m_bSpecularTargetCreated = false;
  D3DXPLANE m_ReflectionClipPlane;
  D3DXPLANE m_RefractionClipPlane;
  D3DXPLANE m_WaterPlane;
  float m_ClipPlaneShift = 0.0f;
  bool m_bUseTextureSpaceOptimization = true;
  bool m_bReflectedObjectsToReflectionDepth = false;

 private:
  HRESULT CreateSurfaceBuffers(GeomObject* object);
  void BindTextureTuning(TuningControl* tuning);
  HRESULT CreateRenderTargets();
  void SetUpBlur(TuningControl* tuning, const std::string& target, const std::string& separator, bool reflection);
  void InitDiffuseTexture(TuningControl* tuning);
  void ReleaseTarget(CRenderToTexture& target, bool& created);
  // The projection widened to the water's rectangle; the refraction's shift
  // is flipped.
  D3DXMATRIX WidenedProjection(const D3DXMATRIX& projection, bool flipShift) const;
  void RenderReflection(Camera* camera);
  void RenderSpecular(Camera* camera);
  void RenderRefraction(Camera* camera);
  void RenderObjectsWithMaterial(const std::vector<GeomObject*>& objects, Material* material);
  void SetClipPlane(const D3DXPLANE& plane);
  IDirect3DTexture9* BlurResult(CRenderToTexture& target, CRandomBlur* blur, const char16_t* event);

  D3DXMATRIX m_SpecularReflection;
  bool m_bSpecularReflectionTaken = false;
  // The reflection clones, freed with the water.
  std::vector<std::unique_ptr<Material>> m_Clones;
};
