// Texture maps: the classes that turn a material's pack images into
// textures of the format each kind wants, with the shared texture loading,
// alpha derivation, alpha merging and environment cube maps.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ComHolder.h"
#include "Scene.pb.h"
#include "Timer.h"

// A loaded texture's cache key: (prefixed image name, map kind), ordered by
// name, then kind.
using TextureCacheKey = std::pair<std::string, int>;
using TextureCache = std::map<TextureCacheKey, ComHolder<IDirect3DBaseTexture9>>;

// What the maps need of a camera: the view the environment maps follow.
class CameraView {
 public:
  virtual const D3DXMATRIX& GetViewMatrix() = 0;

 protected:
  ~CameraView() = default;
};

// What a map load needs of the scene it loads into: the device and the
// scene's texture cache.
class TextureLoadTarget {
 public:
  virtual IDirect3DDevice9* GetDevice() const = 0;
  virtual TextureCache& GetTextureCache() = 0;

 protected:
  ~TextureLoadTarget() = default;
};

// Pack images by name.
using PackImages = std::map<std::string, const ScenePack::TextureImage*>;

struct TextureLoadRequest {
  unsigned int width;
  unsigned int height;
  std::string name;
  int imageCount;
  int index;
  unsigned int dropLevels;
};

struct TextureAnimation {
  float rotationSpeed;
  float rotationCentreU, rotationCentreV;
  float scrollSpeedU, scrollSpeedV;
  float scaleU, scaleV;
};

// Rotation angle, rotation centre, scroll offsets and scales at the
// animation clock's time.
struct TextureAnimationState {
  float angle;
  float centreU, centreV;
  float offsetU, offsetV;
  float scaleU, scaleV;
};

class Map {
 public:
  // Asked for the size to load each image at.
  class CTextureSizeModifier {
   public:
    virtual void GetTextureLoadSize(const std::string& imageName, unsigned int& width, unsigned int& height) = 0;

   protected:
    virtual ~CTextureSizeModifier() = default;
  };

  Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  virtual void Update();
  virtual IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                               const TextureLoadRequest& request) = 0;
  virtual int GetKind() = 0;
  virtual int GetFrameIndex();
  virtual void SetFrameRate(float framesPerSecond);
  virtual void SetFrameTime(float seconds);
  virtual void SetTextureAnimation(const TextureAnimation& animation, float startTime);
  virtual TextureAnimation GetTextureAnimation() { return m_Animation; }
  virtual TextureAnimationState GetTextureAnimationState() { return m_AnimationState; }
  virtual void SetParameterBlock(const float block[11]);
  virtual void AddTexture(IDirect3DBaseTexture9* texture);
  virtual int GetTexCoordIndex() { return m_TexCoordIndex; }
  virtual ~Map() = default;
  virtual int GetTextureTransformFlags();
  virtual IDirect3DBaseTexture9* GetTexture();

  // Loads every image of a pack map: the scene's cache, the pack images,
  // then the main storage.
  static void Load(Map* map, const ScenePack::TextureMap& packMap, const PackImages& packImages, TextureLoadTarget* scene,
                   const std::string& prefix);

  std::string m_Name;
  unsigned short m_TexCoordIndex = 0;
  std::vector<IDirect3DBaseTexture9*> m_Textures;
  CLocalTimer m_FrameClock;
  float m_fFramesPerSecond = 0.0f;
  unsigned short m_Flags = 0;
  DWORD m_AddressU = D3DTADDRESS_WRAP;
  DWORD m_AddressV = D3DTADDRESS_WRAP;
  CLocalTimer m_AnimationClock;
  BYTE m_bAnimated = 0;
  BYTE m_bParameterBlockSet = 0;
  TextureAnimation m_Animation = {0, 0, 0, 0, 0, 1, 1};
  float m_ParameterBlock[11];
  TextureAnimationState m_AnimationState = {0, 0, 0, 0, 0, 1, 1};
  float m_fBaseOffsetU = 0.0f, m_fBaseOffsetV = 0.0f;
  float m_fBaseScaleU = 1.0f, m_fBaseScaleV = 1.0f;
  D3DXMATRIX m_TextureTransform;
  BYTE m_bFreshlyLoaded = 0;
  BYTE m_bChanged = 0;
  float m_fFramePhase = 0.0f;
  int m_nFixedFrame = -1;
};

class DiffuseMap : public Map {
 public:
  IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                       const TextureLoadRequest& request) override;
  int GetKind() override { return 0; }
  virtual void SetAlpha(BYTE alpha) { m_Alpha = alpha; }
  virtual BYTE GetAlpha() { return m_Alpha; }

  BYTE m_Alpha = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
 public:
  IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                       const TextureLoadRequest& request) override;
  int GetKind() override { return 7; }

  // Loads under the diffuse map's name and merges its colours into the
  // freshly loaded alpha images; without a diffuse map a plain load.
  static void LoadWithDiffuse(DiffuseAlphaMap* map, const ScenePack::TextureMap& packMap,
                              const PackImages& packImages, TextureLoadTarget* scene, DiffuseMap* diffuse);
  void CombineTextures(DiffuseMap* diffuse);
};

class ProjectionMap : public DiffuseMap {
 public:
  int GetKind() override { return 9; }
  void Update() override;

  float m_fProjectionWidth = 1024.0f;
  float m_fProjectionHeight = 768.0f;
};

class AlphaMap : public Map {
 public:
  IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                       const TextureLoadRequest& request) override;
  int GetKind() override { return m_nKind; }

  int m_nKind = 5;
};

class LightMap : public Map {
 public:
  IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                       const TextureLoadRequest& request) override;
  int GetKind() override { return 6; }
};

class EnvironmentMap : public Map {
 public:
  ~EnvironmentMap() override;
  void Update() override;
  IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const void* data, unsigned int size,
                                       const TextureLoadRequest& request) override;
  int GetKind() override { return 4; }
  int GetTexCoordIndex() override {
    return m_pCube ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
  }
  int GetTextureTransformFlags() override { return m_pCube ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2; }
  IDirect3DBaseTexture9* GetTexture() override;

  ComHolder<IDirect3DCubeTexture9> m_pCube;
  bool m_bCubeComplete = false;
};

// FNV-1a over a name's bytes.
struct Fnv1aHash {
  size_t operator()(const std::string& name) const;
};

// Environment cubes by map name, one reference each, kept until exit.
class CubeTextureCache {
 public:
  static CubeTextureCache& Instance();
  // Lists the cube (null for a cube file that failed), adding a reference.
  void Add(const std::string& name, IDirect3DCubeTexture9* cube);
  // Whether the name is listed, and its cube.
  bool Find(const std::string& name, IDirect3DCubeTexture9** cube) const;
  // Releases every cube (process exit, tests).
  void Clear();

 private:
  // Raw on purpose: a static holder would release after the device at exit.
  std::unordered_map<std::string, IDirect3DCubeTexture9*, Fnv1aHash> m_Cubes;
};

// The texture-size modifier asked by Map::Load; null loads stored sizes.
extern Map::CTextureSizeModifier* ActiveTextureSizeModifier;
// The camera whose view the environment maps follow, and the projection
// maps' camera.
extern CameraView* g_pEnvironmentCamera;
extern CameraView* g_pProjectionCamera;

// Top mip levels of a DXT file to leave out, as a new file in `out`; false
// leaves the data to be used unchanged.
bool DropTopMipLevels(const BYTE* data, unsigned int size, unsigned int dropLevels, std::vector<BYTE>& out);
IDirect3DTexture9* LoadTextureFromMemory(IDirect3DDevice9* device, const void* data, unsigned int size,
                                         const TextureLoadRequest& request, UINT mipLevels, D3DFORMAT format);

bool CheckTextureFormat(IDirect3DDevice9* device, D3DFORMAT format, bool refresh);
D3DFORMAT ChooseAlphaFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice9* device);
// Alpha := the average of the colour channels (or 0 / full above 5 with
// threshold), in every level.
void MakeAlphaFromColour(IDirect3DTexture9* texture, bool threshold);
