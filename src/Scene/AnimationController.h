// Named animation clips of one scripted object: matrix animations, mesh-frame
// animations and skeletal animations, started, blended, stopped and reported
// by name, also from Lua.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Timer.h"

struct lua_State;
class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;

struct AnimationEntry {
  enum Kind { kMatrix = 1, kMeshFrames = 2, kSkeletal = 3 };

  std::string name;
  Object* target;  // the object, the geometry object or the root bone node
  int startFrame;
  int endFrame;
  float speed = 1.0f;
  int kind;
};

struct SkeletalBinding {
  std::string meshObjectName;
  GeomObject* object;
  std::shared_ptr<SkeletalAnimationModifierSSE> modifier;
};

struct AnimationStartParams {
  std::string name;
  int loopCount = -1;
  float blendTime = 0.0f;
  float offset = 0.0f;
  bool recursive = false;
  bool rewindWhenDone = false;
  float startedAt = 0.0f;  // written on success
};

class AnimationController {
 public:
  // Start and end frames standing for the target's own animation range.
  static const int kOwnStartFrame = -10000000;
  static const int kOwnEndFrame = -10000001;

  AnimationController() = default;
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;
  // Detaches the skinning modifiers and turns the meshes' frustum tests back on.
  ~AnimationController();

  void AddMatrixAnimation(const std::string& name, Object* object, int startFrame, int endFrame);
  void AddMeshAnimation(const std::string& name, GeomObject* object, int startFrame, int endFrame);
  void AddSkeletalAnimation(const std::string& name, int startFrame, int endFrame, Scene* scene,
                            const std::string& rootBoneName, const std::string& meshObjectName);

  bool Start(const std::string& name, int loopCount, float offsetSeconds, bool recursive, bool rewindWhenDone);
  bool StartBlended(const std::string& name, int loopCount, float blendSeconds, float offsetSeconds, bool recursive,
                    bool rewindWhenDone);
  bool Start(AnimationStartParams& params);
  void Stop(const std::string& name);
  void SetAnimationSpeed(const std::string& name, float speed);
  float GetAnimationLength(const std::string& name);
  bool IsAnimationStarted(const std::string& name);
  float GetAnimationProgress(const std::string& name);
  // The first clip of that name (exact), or null.
  AnimationEntry* Find(const std::string& name);

  // Script calls; arguments are read from the top of the stack and removed.
  void LuaAddAnimation(lua_State* L, Object* object);
  void LuaStart(lua_State* L);
  void LuaStop(lua_State* L);

  // After a script call: logs `errorLine` and both sizes when the stack is not
  // at `expected`; true when it is.
  static bool CheckLuaStackSize(lua_State* L, int expected, const char* errorLine);

  AnimationEntry* m_pCurrent = nullptr;
  std::vector<std::unique_ptr<AnimationEntry>> m_Animations;
  std::vector<std::unique_ptr<SkeletalBinding>> m_SkeletalBindings;
  CLocalTimer m_Timer;

 private:
  bool IsStarted(const AnimationEntry& entry);
};
