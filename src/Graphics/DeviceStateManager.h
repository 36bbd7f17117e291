// The process-wide front to the Direct3D device: cached render, texture-stage
// and sampler states with push levels, cached transforms, clip plane 0, the
// video-memory counters and the list of device objects reset with the device.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <list>
#include <vector>

class CDeviceObject;
class SceneLights;

// The logo texture of the loading screen, loaded by LoadLogoTexture.
extern IDirect3DTexture9* g_pLogoTexture;

class DeviceStateManager {
 public:
  enum {
    kLevels = 11,  // the base level and 10 push levels
    kTextureStageStates = 8 * 33,
    kSamplerStates = 8 * 14,
    kRenderStates = 210,
    kTransforms = 15,
  };

  // Transform cache slots.
  enum TransformSlot {
    kScratch, kView, kWorld, kProjection, kWorld1, kWorld2, kWorld3, kTexture0,
  };

  // Video-memory counter slots.
  enum Counter { kTotal, kVertexBuffers, kIndexBuffers, kLoadedTextures, kCreatedTextures, kDepthStencil, kCounters };

  struct StageRecord {
    DWORD stage, type, value;
  };
  struct RenderStateRecord {
    DWORD state, value;
  };
  struct LightSlot {
    BOOL enabled;
    D3DLIGHT9 light;
  };

  DeviceStateManager();
  DeviceStateManager(const DeviceStateManager&) = delete;
  DeviceStateManager& operator=(const DeviceStateManager&) = delete;

  // The manager, created on first use.
  static DeviceStateManager* Instance() {
    if (!s_pInstance) Create();
    return s_pInstance;
  }

  // Stores the device and the cache's defaults; marks, levels, transforms,
  // counters and clip plane stay as they are.
  void ResetStateCache(IDirect3DDevice9* device);

  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);

  // Cached values, read without asking the device.
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const { return m_RenderStates[state]; }
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
    return m_TextureStageStates[stage * 33 + type];
  }
  DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
    return m_SamplerStates[sampler * 14 + type];
  }

  void PushStates();
  void PopStates();
  // The current push level, 0 at the base.
  int GetPushLevel() const { return m_nLevel; }

  D3DMATRIX& GetTransform(D3DTRANSFORMSTATETYPE type) { return m_Transforms[TransformIndex(type)]; }
  void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);

  // Gives clip plane 0 to the device in world space (fixed function) or in
  // clip space (vertex shader). True exactly once after a switch from the
  // world plane to the clip-space plane.
  bool ApplyClipPlane();

  HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** texture);
  // Loads "logo.jpg" from the program's folder into g_pLogoTexture.
  HRESULT LoadLogoTexture(D3DXIMAGE_INFO* imageInfo);

  // Releases the device objects' resources and resets the device.
  bool ResetDevice(D3DPRESENT_PARAMETERS* presentationParameters);

  static void ReleaseVertexBufferMemory(DWORD bytes);
  static void ReleaseIndexBufferMemory(DWORD bytes);

  // Deletes the manager (process exit); the next Instance makes a new one.
  static void Destroy();

  IDirect3DDevice9* m_pDevice = nullptr;

  DWORD m_TextureStageStates[kTextureStageStates];
  BYTE m_TextureStageMarks[kLevels][kTextureStageStates];
  std::vector<StageRecord> m_TextureStageUndo[kLevels];
  DWORD m_SamplerStates[kSamplerStates];
  BYTE m_SamplerMarks[kLevels][kSamplerStates];
  std::vector<StageRecord> m_SamplerUndo[kLevels];
  DWORD m_RenderStates[kRenderStates];
  BYTE m_RenderStateMarks[kLevels][kRenderStates];
  std::vector<RenderStateRecord> m_RenderStateUndo[kLevels];
  // Undo records used at each level.
  size_t m_TextureStageTop[kLevels];
  size_t m_SamplerTop[kLevels];
  size_t m_RenderStateTop[kLevels];

  // 16-byte aligned, so each matrix can be read as a D3DXMATRIX.
  alignas(16) D3DMATRIX m_Transforms[kTransforms];
  DWORD m_Counters[kCounters];

  LightSlot m_Lights[8];
  int m_nEnabledLights = 0;
  std::list<CDeviceObject*> m_DeviceObjects;
  SceneLights* m_pCurrentSceneLights = nullptr;

  D3DXPLANE m_ClipSpacePlane;
  D3DXPLANE m_WorldClipPlane;
  bool m_bClipPlaneStale = true;
  bool m_bWorldPlaneSet = true;

 private:
  static void Create();
  static int TransformIndex(D3DTRANSFORMSTATETYPE type);

  static DeviceStateManager* s_pInstance;

  int m_nLevel = 0;

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  // D3DX loaders on the manager's device; a loaded texture's bytes go to the
  // total and loaded-texture counters.
  HRESULT CreateTextureFromFile(const char* fileName, IDirect3DTexture9** texture);
  HRESULT CreateTextureFromResourceDefault(HMODULE module, const char* resource, IDirect3DTexture9** texture);
  // The device's creation; the surface's bytes go to the total and
  // depth-stencil counters.
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD multisampleQuality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* sharedHandle);
};

// Bytes a pixel of the format counts in the video-memory totals (0 for
// formats the renderer does not count).
UINT BytesPerPixel(D3DFORMAT format);
UINT GetTextureByteSize(IDirect3DTexture9* texture);
UINT GetCubeTextureByteSize(IDirect3DCubeTexture9* texture);
// One surface or level of that description (DXT1 8 bytes a 4 x 4 block, DXT2
// to DXT5 a byte a pixel, else BytesPerPixel).
UINT GetSurfaceDescByteSize(const D3DSURFACE_DESC& desc);

// Adds the manager pointer's start-up row (empty until first use, the
// manager deleted at exit).
void AddDeviceStateManagerRow();
