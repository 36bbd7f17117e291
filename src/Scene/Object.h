// Scene node: a named transform with parent and children, matrix key-frame
// animation with callbacks, billboard turns toward the camera, per-frame
// modifiers and JSON metadata.
#pragma once

#include <d3dx9.h>

#include <Engine/ObjectModifier.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Scene.pb.h"
#include "Timer.h"

class Camera;

// Parses pack metadata into `metadata`; text that is not JSON is logged with
// the owner's name and leaves it null.
void ParseJsonMetadata(const std::string& text, const std::string& owner, nlohmann::json& metadata);

// Translation, axis scales and normalised rotation of a matrix.
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* translation, D3DXMATRIX* scaling, D3DXMATRIX* rotation);

class Object {
 public:
  // What GetType answers; GetObject takes kNode for every kind.
  enum Kind { kGeomObject = 0, kLight = 1, kCamera = 2, kNode = 3 };

  struct AnimationCallback {
    float time;
    std::function<void(void*, Object*, float)> callback;
    void* userData;
  };
  // Calls each callback of `callbacks` whose time lies in the range [start,
  // start + length] and was passed when the clip moved from `previous` to `now`.
  static void FireCallbacks(std::vector<AnimationCallback>& callbacks, float start, float length, float previous,
                            float now, Object* sender);

  struct FrameCallback {
    int keyIndex;
    void (*function)();
  };
  struct MatrixFrame {
    float time;
    D3DXMATRIX matrix;
  };

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  explicit Object(const ScenePack::ObjectProperties& record);
  explicit Object(const std::string& name);
  Object(const Object& other);
  // A copy linked as the last child of the source's parent (unlinked when the
  // source has none), without children or modifiers.
  Object(const Object& source, const std::string& name);
  Object& operator=(const Object& other);

  virtual int GetType() { return kNode; }
  virtual bool HasGeometry() { return false; }
  virtual bool IsTransparent() { return false; }
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void UpdateTransform(const D3DXMATRIX& parentWorld);
  virtual void UpdateMeshAnimation() {}
  virtual ~Object() = default;
  virtual bool IsVisible() { return true; }
  virtual const D3DXVECTOR3* GetPosition() { return reinterpret_cast<const D3DXVECTOR3*>(&m_World._41); }
  virtual const D3DXVECTOR3* GetLocalPosition() { return reinterpret_cast<const D3DXVECTOR3*>(&m_Local._41); }
  virtual void Unfreeze();
  virtual bool SetShowDebugInfo(bool show) {
    m_bShowDebugInfo = show;
    return true;
  }
  virtual bool GetShowDebugInfo() { return m_bShowDebugInfo; }

  void Update();
  void UpdateAnimation();

  void AddChild(Object* child);
  void RemoveChild(Object* child);
  void ForEachDescendant(const std::function<void(Object*)>& f);
  const std::string& GetName() const { return m_Name; }
  float GetDistanceTo(float x, float y, float z);

  void StartMatrixAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                            bool recursive, bool rewindWhenDone);
  void StartMatrixAnimationBlended(unsigned startMs, unsigned endMs, float offsetMs, float speed,
                                   float blendSeconds, int loopCount, bool recursive, bool rewindWhenDone);
  void SetAnimationSpeed(float speed);
  void SetStartAnimationFromParent(bool flag, bool recursive);
  bool IsAnimationStarted(bool recursive);
  float GetAnimationProgress();
  void AddAnimationCallback(float timeSeconds, std::function<void(void*, Object*, float)> callback);
  // One shared record, overwritten by every call.
  const MatrixFrame* GetMatrixFrame(unsigned index) const;

  void DrawDebugInfo();

  // The camera billboards turn toward.
  static Camera* CurrentCamera;

  alignas(16) D3DXMATRIX m_Local;
  alignas(16) D3DXMATRIX m_World;
  alignas(16) D3DXMATRIX m_BlendStart;
  bool m_bRunning = false;
  int m_nLoopCount = 0;
  float m_fRangeLength = 0.0f;
  float m_fRangeStart = 0.0f;
  bool m_bRewindWhenDone = false;
  float m_fLastUpdateTime = 0.0f;
  CLocalTimer m_AnimationTimer;
  bool m_bStartWithParent = true;
  bool m_bBlending = false;
  float m_fBlendTime = 0.0f;
  std::vector<Object*> m_Children;
  bool m_bFrozen = false;
  std::string m_Name;
  std::vector<ObjectModifier*> m_Modifiers;
  std::vector<ObjectModifier*> m_PendingModifiers;
  Object* m_pParent = nullptr;
  std::string m_ParentName;
  int m_nKeyRangeStart = 0;
  int m_nKeyRangeEnd = 0;
  std::shared_ptr<std::vector<D3DXMATRIX>> m_KeyMatrices;
  std::shared_ptr<std::vector<float>> m_KeyTimes;
  float m_fStepInterval = 0.0f;
  std::vector<int> m_StepTable;
  std::vector<FrameCallback> m_FrameCallbacks;
  bool m_bHasChildren = false;
  bool m_bBillboard = false;
  bool m_bUprightBillboard = false;
  bool m_bUpVectorBillboard = false;
  float m_fSecondsPerFrame = 0.0f;
  float m_fLastAnimationTime = 0.0f;
  std::vector<AnimationCallback> m_AnimationCallbacks;
  bool m_bShowDebugInfo = false;
  nlohmann::json m_Metadata;

  // Host only (defined in host/extras; the renderer calls none of these).
  void AddMatrixFrame(unsigned timeMs, const D3DXMATRIX& matrix);
  // With two or more frames: rewind puts the first frame back (unfreezing);
  // the animation stops.
  void StopMatrixAnimation(bool recursive, bool rewind);
  // Private copies of the frame lists shared with copies of the node.
  void UnshareAnimationFrames();
  // Milliseconds into the running matrix animation (0 when stopped).
  float GetAnimationTime();
  // Logs the name and, one tab deeper each level, the children's.
  void DumpHierarchy(const std::string& indent);

 private:
  void BuildStepGrid(const ScenePack::ObjectProperties& record);
  void StartRange(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                  bool rewindWhenDone);
  void FireAnimationCallbacks(float e);
  void TurnToCamera();
};

// The object's world position as a sound at it is placed: the scene's z axis
// is DirectSound's y axis, so y and z are exchanged, as for the listener.
D3DVECTOR GetAttachedObjectPosition(Object* object);
