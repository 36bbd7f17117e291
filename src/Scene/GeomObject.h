// Geometry objects: drawable scene nodes that own meshes, play vertex
// animation, override render states and hand their meshes to the render
// queue.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Mesh.h"
#include "Object.h"
#include "RenderQueue.h"
#include "Timer.h"

class Camera;
class DeviceStateManager;
class GeomObject;
class Light;
class Scene;
class StaticObjectCuller;
struct ObjectRecord;

// A debugging view of an object, listed with the debug font while it exists.
class CObjectInformation {
 public:
  CObjectInformation();
  CObjectInformation(const CObjectInformation&);
  CObjectInformation& operator=(const CObjectInformation&) { return *this; }
  virtual ~CObjectInformation();
  virtual std::string GetName() = 0;
  virtual unsigned GetNumVertices() = 0;
  virtual unsigned GetNumFaces() = 0;
  virtual const D3DXVECTOR3* GetInformationPosition() = 0;
  virtual bool Pick(unsigned x, unsigned y, float* distance) = 0;
  virtual bool GetInformationVisibility() = 0;

  // Only enabled views can be picked.
  bool m_bInformationEnabled = true;
};

// The inspectable objects, in order of construction.
std::vector<CObjectInformation*>& GetInspectionList();

class GeomObjectPart : public RenderQueueObjectPart {
 public:
  GeomObjectPart(GeomObject* owner, unsigned meshIndex, bool transparent);

  void Render() override;
  void UpdateSortKey() override;

  GeomObject* m_pOwner;
  unsigned m_nMeshIndex;
  bool m_bLayerComputed = false;
  bool m_bTransparent;
};

// Vertex animation over the mesh frames' key times.
struct MeshAnimationState {
  // Key index, fraction between it and the next key, and the animation time.
  void GetFrame(int* key, float* fraction, float* time);

  float m_fRangeLength = 0.0f;
  float m_fRangeStart = 0.0f;
  int m_nLoopCount = 0;
  bool m_bRunning = false;
  bool m_bRewindWhenDone = false;
  CLocalTimer m_Timer;
  std::vector<float> m_KeyTimes;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
 public:
  struct MeshFrame {
    float time;
    std::vector<SoftwareMesh*> meshes;
  };

  enum DebugFlags {
    kDebugAxes = 0x01,
    kDebugBox = 0x02,
    kDebugName = 0x08,
    kDebugNameAtEdge = 0x10,
    kDebugVectors = 0x20,
  };

  GeomObject(const ScenePack::GeomObject& record, Scene* scene);
  explicit GeomObject(const std::string& name);
  // The copy that Clone makes: no children, parts or meshes yet.
  GeomObject(const GeomObject& source, const std::string& name, bool deepCopyMeshes);
  GeomObject& operator=(const GeomObject& other);
  ~GeomObject() override;

  // Object.
  int GetType() override { return kGeomObject; }
  bool HasGeometry() override { return true; }
  bool IsTransparent() override;
  void UpdateMeshAnimation() override;
  bool IsVisible() override { return m_bVisible; }
  void Unfreeze() override;

  // CObjectInformation.
  using Object::GetName;
  std::string GetName() override { return Object::GetName(); }
  unsigned GetNumVertices() override;
  unsigned GetNumFaces() override;
  const D3DXVECTOR3* GetInformationPosition() override { return GetPosition(); }
  bool Pick(unsigned x, unsigned y, float* distance) override;
  bool GetInformationVisibility() override { return IsVisible(); }

  // RenderQueueObject.
  int GetPartCount() override { return static_cast<int>(m_Meshes.size()); }
  RenderQueueObjectPart* GetPart(unsigned index) override;

  // Drawing.
  void RenderMesh(IDirect3DDevice9* device, unsigned meshIndex);
  void ApplyRenderStates(DeviceStateManager* stateManager);
  void SelectLights(std::set<Light*>& switched);
  bool IsInViewFrustum();
  void DrawDebugInfo(unsigned meshIndex);

  void SetVisible(bool visible, bool recursive);
  void EnableAmbient(bool enable, bool recursive);
  size_t GetNumMeshes() const { return m_Meshes.size(); }
  Mesh* GetMesh(unsigned index) { return m_Meshes[index]; }
  void SetEnableHardwareSkinning(bool on);

  // World-space box of the meshes (and of geometry children when recursive).
  D3DXVECTOR3 GetBoundingBoxMin(bool recursive);
  D3DXVECTOR3 GetBoundingBoxMax(bool recursive);
  // Box of the untransformed vertices.
  D3DXVECTOR3 GetLocalBoundingBoxMin();
  D3DXVECTOR3 GetLocalBoundingBoxMax();
  bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction);
  void GetScreenBounds(Camera* camera, float* minX, float* minY, float* maxX, float* maxY);

  static GeomObject* Clone(GeomObject* source, const std::string& suffix, Scene* scene, Object* newParent,
                           bool deepCopyMeshes, bool link, bool recursive);

  // The object whose mesh is being drawn.
  static GeomObject* CurrentObject;

  std::vector<Mesh*> m_Meshes;
  std::vector<Light*> m_ExcludedLights;
  bool m_bHasExcludedLights = false;
  MeshAnimationState m_MeshAnimation;
  std::vector<MeshFrame> m_MeshFrames;
  bool m_bVisible = true;
  D3DCOLOR m_AmbientColor = 0;
  bool m_bAmbientEnabled = false;
  DWORD m_ZWrite = TRUE;
  DWORD m_DepthBias = 0;
  bool m_bDepthBiasSet = false;
  bool m_bSrcBlendSet = false;
  DWORD m_SrcBlend = 0;
  bool m_bDestBlendSet = false;
  DWORD m_DestBlend = 0;
  bool m_bFogColorSet = false;
  DWORD m_FogColor = 0;
  bool m_bAlphaTestSet = false;
  DWORD m_AlphaTest = 0;
  bool m_bAlphaBlendSet = false;
  bool m_bAlphaBlend = false;
  bool m_bFogSet = false;
  bool m_bFog = true;
  float m_fLastMeshAnimationTime = 0.0f;
  std::vector<AnimationCallback> m_MeshAnimationCallbacks;
  DWORD m_DebugFlags = 0;
  bool m_bMayBeOccluded = true;
  StaticObjectCuller* m_pStaticCuller = nullptr;
  bool m_bCullable = true;
  bool m_bCulled = false;
  D3DXVECTOR3 m_LocalBoxMin;
  D3DXVECTOR3 m_LocalBoxMax;
  std::vector<std::shared_ptr<GeomObjectPart>> m_Parts;
  bool m_bLightRangeCulling = true;
  bool m_bFogDensitySet = false;
  DWORD m_FogDensity = 0;
  std::map<D3DRENDERSTATETYPE, DWORD> m_ExtraRenderStates;
  bool m_bExtraRenderStatesEnabled = true;
  std::weak_ptr<ObjectRecord> m_pRecord;  // owned by the host's record registry

  // Host only (defined in host/extras; the renderer calls none of these).
  // Plays the mesh frames from start to end (ms); nothing with fewer than two
  // frames or an empty range. The meshes' vertex buffers become dynamic.
  void StartMeshAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                          bool rewindWhenDone);
  // Appends a frame at the time (ms) holding references to the meshes.
  void AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMesh*>& meshes);
  void AddMeshAnimationCallback(float time, const std::function<void(void*, Object*, float)>& callback,
                                void* userData);
  // The object's auxiliary record, added to the process-wide registry on the
  // first call; a new one once the registry has let the old one go.
  ObjectRecord* GetRecord();

 private:
  void InitLocalBox();
  void ReleaseMeshes();
  void MergeWorldBox(D3DXVECTOR3& min, D3DXVECTOR3& max, bool recursive);
};

// The number of each Direct3D vertex buffer, in order of first sight.
int GetVertexBufferLayer(IDirect3DVertexBuffer9* buffer);
