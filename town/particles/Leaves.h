// Objects that sway in the wind: each vertex moved by four sine waves
// running over the surface, full where v is 0 and none where v is 1, scaled
// by a slowly changing wind. The renderer holds them, their fog and the
// fixed vertex shaders they share.
#pragma once

#include <ComHolder.h>
#include <RenderQueue.h>
#include <Timer.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

class DeviceStateManager;
class GeomObject;
class Scene;
class LeavesRenderer;

// mode: 1 exponential, 2 squared exponential, any other value linear
// (0 is also fog off in effect mode).
struct LeavesFogParameters {
  D3DCOLOR colour = 0;
  int mode = 0;
  float density = 0;
  float linearStart = 0;
  float linearEnd = 0;
};

class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  explicit Leaves(LeavesRenderer* renderer);

  int GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(unsigned) override { return this; }
  void Render() override;
  // Minus the distance from the scene's camera.
  void UpdateSortKey() override;

  // Effect mode: the wave variables of every mesh's material technique.
  void SetShaderConstants();
  // Fixed-shader modes: constants c0 to c26 (c29) and the shader.
  void ApplyFixedShader();
  void ApplyShadowShader();
  // The wind scale of the moment applied to the three distortions.
  void UpdateWind();

  LeavesRenderer* m_pRenderer;
  DeviceStateManager* m_pStateManager;
  IDirect3DDevice9* m_pDevice;
  IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;  // the renderer's
  IDirect3DVertexShader9* m_pShader = nullptr;            // the renderer's
  CLocalTimer m_Timer;
  Scene* m_pScene = nullptr;
  GeomObject* m_pObject = nullptr;
  D3DXVECTOR4 m_WaveDistortX{0, 0, 0, 0}, m_WaveDistortY{0, 0, 0, 0}, m_WaveDistortZ{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDirX{0, 0, 0, 0}, m_WaveDirY{0, 0, 0, 0}, m_WaveSpeed{0, 0, 0, 0};
  D3DXVECTOR4 m_LightingWaveScale{0, 0, 0, 0}, m_LightingScaleBias{0, 0, 0, 0};
  std::string m_Name;
  float m_fWaveFrequency = 1;
  float m_fWindMaxScale = 1;
  float m_fWindMinScale = 1;
  float m_fWindChangeFrequency = 0;
  D3DXVECTOR4 m_ScaledDistort[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  D3DXMATRIX m_ProjectionTexture;
  IDirect3DVertexDeclaration9* m_pShadowDeclaration = nullptr;  // the renderer's
  IDirect3DVertexShader9* m_pShadowShader = nullptr;            // the renderer's
  bool m_bProjectedShadow = false;
  D3DXVECTOR4 m_Ambient{1, 1, 1, 1};
  bool m_bLighting = false;
  bool m_bEffectMode = false;
  // Set by a lighting change; taken by the next draw.
  bool m_bUpdate = false;
};

// Farther first.
bool LeavesDepthLess(const Leaves* a, const Leaves* b);

class LeavesRenderer {
 public:
  LeavesRenderer(Scene* scene, bool lighting, bool useEffects);
  ~LeavesRenderer();
  LeavesRenderer(const LeavesRenderer&) = delete;
  LeavesRenderer& operator=(const LeavesRenderer&) = delete;

  // Wraps the named geometry object and takes it out of the scene's queue
  // (the scene still frees it); null with a log line when it cannot.
  Leaves* AddLeaves(const std::string& name);
  // Stores the fog; effect mode sets the objects' fog overrides, fixed mode
  // takes (assembling once) the mode's shaders.
  void SetFog(const LeavesFogParameters& fog);
  // The leaves pass: sorted farthest first, blended and alpha-tested.
  void Render();

  // Shader cache slot of a fog mode: 0 linear, 1 exp, 2 exp2.
  static int FogSlot(int mode);

  Scene* m_pScene;
  LeavesFogParameters m_Fog;
  std::vector<std::unique_ptr<Leaves>> m_Leaves;
  ComHolder<IDirect3DVertexDeclaration9> m_pDeclarations[3];
  ComHolder<IDirect3DVertexShader9> m_pShaders[3];
  ComHolder<IDirect3DVertexDeclaration9> m_pShadowDeclarations[3];
  ComHolder<IDirect3DVertexShader9> m_pShadowShaders[3];
  bool m_bLighting;
  bool m_bUseEffects;
};

// Assembles a vs_1_1 file of the main storage into a shader and the leaves'
// 40-byte vertex declaration; false (with a log line unless the device has
// no vertex shaders) on failure.
bool AssembleLeavesShader(const std::string& fileName, IDirect3DVertexShader9** shader,
                          IDirect3DVertexDeclaration9** declaration);
bool AssembleLeavesShadowShader(const std::string& fileName, IDirect3DVertexShader9** shader,
                                IDirect3DVertexDeclaration9** declaration);
