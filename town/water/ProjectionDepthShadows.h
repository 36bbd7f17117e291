// Shadows projected from an orthographic camera: casters rendered into an
// R16F depth texture, receivers switched to effects that compare with it.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <Engine/EffectVariable.h>
#include <RenderQueue.h>
#include <RenderToTexture.h>

#include <map>
#include <vector>
#include <memory>
#include <string>

class Camera;
class GeomObject;
class Material;
class TuningControl;

// A receiver material's shadow variables, looked up again only when its
// technique changes.
struct ShadowVariableBinding {
  unsigned long long techniqueId = 0;
  EffectVariablePtr shadowWorldViewProjectionMatrix;
  EffectVariablePtr shadowColor;
  EffectVariablePtr shadowColorAlt;
  EffectVariablePtr distanceBias;
  EffectVariablePtr shadowThreshold;
  EffectVariablePtr blurStrength;
  EffectVariablePtr blurSettings;
  EffectVariablePtr projectionSize;
  EffectVariablePtr textureSize;
};

class CProjectionDepthShadows : public CDeviceObject {
 public:
  CProjectionDepthShadows();
  CProjectionDepthShadows(const CProjectionDepthShadows&) = delete;
  CProjectionDepthShadows& operator=(const CProjectionDepthShadows&) = delete;
  ~CProjectionDepthShadows() override;
  // The receivers forget the texture that goes with the device.
  void OnLostDevice() override;

  // The dynamic R16F target and the two depth materials.
  HRESULT CreateDepthTarget(IDirect3DDevice9* device, UINT width, UINT height);
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  // Every mesh material of the object becomes a receiver.
  void AddReceiver(GeomObject* object);
  void AddReceiverIce(Material* material);
  // The template a receiver's variant was chosen for; empty for other materials.
  std::string ReceiverSource(Material* material) const;
  // Each mesh gets its own "_DepthShadows" copy of its material.
  void CloneMaterials(GeomObject* object);
  // A receiver whose template was set again since takes its variant back.
  void RenewReceiver(Material* material);
  void Render(IDirect3DDevice9* device, Camera* viewingCamera);
  void RenderDepth(IDirect3DDevice9* device);
  // Merges the source's texture into the current target, keeping the smaller value.
  void DrawQuad(IDirect3DDevice9* device, CRenderToTexture* source);
  void BindShadowVariables(ShadowVariableBinding& binding, Material* material);
  // Forgets every object and material of the scene (receivers, casters, the
  // custom maps, the camera) before the scene frees them.
  void ReleaseSceneObjects();

  bool m_bEnabled = false;
  bool m_bStaticPassDone = false;
  CRenderToTexture m_DepthTarget;
  CRenderToTexture m_StaticDepthTarget;
  RenderQueue m_DynamicCasters;
  RenderQueue m_StaticCasters;
  Material* m_pDepthMaterial = nullptr;
  Material* m_pDepthSkinMaterial = nullptr;
  Camera* m_pShadowCamera = nullptr;
  D3DXVECTOR4 m_ShadowColor = D3DXVECTOR4(0, 0, 0, 1);
  D3DXVECTOR4 m_ShadowColorAlt = D3DXVECTOR4(0, 0, 0, 1);
  float m_fShadowThreshold = 0.0f;
  float m_fBlurStrength = 0.0f;
  float m_fBlurDistFactorPower = 0.0f;
  float m_fDistanceBias = 1.0f;
  D3DXVECTOR4 m_BlurSettings = D3DXVECTOR4(0, 0, 0, 0);
  std::map<Material*, std::string> m_ReceiverSources;
  std::map<Material*, float> m_CustomThresholds;
  std::map<Material*, float> m_CustomBiases;
  D3DXVECTOR4 m_ProjectionSize = D3DXVECTOR4(0, 0, 0, 0);
  std::map<Material*, ShadowVariableBinding> m_ReceiverBindings;
  D3DXVECTOR3 m_BoxCenter = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 m_BoxDimensions = D3DXVECTOR3(300, 300, 200);
  bool m_bRenderBox = false;
  CProjectionDepthShadows* m_pExtraDepthSource = nullptr;

  // Kept beside the Part's fields: the texture the receivers' Projection maps
  // hold, and which targets were created.
  IDirect3DTexture9* m_pReceiverTexture = nullptr;
  bool m_bDepthTargetCreated = false;
  bool m_bStaticTargetCreated = false;
  // Copies made by CloneMaterials, owned here.
  std::vector<std::unique_ptr<Material>> m_Copies;

 private:
  // Projection map and template of one receiver material; `skinned` picks the skinning variant.
  void MakeReceiver(Material* material, bool skinned);
  void SetProjectionTexture(Material* material);
  void RenderCasters(IDirect3DDevice9* device, RenderQueue& casters);
  void SetReceiverVariables(ShadowVariableBinding& binding, Material* material, const D3DXMATRIX& shadowMatrix,
                            const D3DXVECTOR4& textureSize);
};
