/*
 * Runs named clips on scene objects. The Add methods store an entry with its target and frame
 * range; Start finds it by name, converts frames to milliseconds with the target's seconds per
 * frame, and passes the range to the target's matrix animation or fills in the geometry's mesh
 * animation state. m_pCurrent remembers the clip last found by a start call, and speed changes
 * reach a running target only through it. Skeletal clips may also attach a skinning modifier to
 * their geometry, which the destructor removes. The Lua methods pop their arguments and call the
 * same functions.
 */
#include "AnimationController.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>

#include "GeomObject.h"
#include "Log.h"
#include "LuaArgs.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"
#include "SkeletalAnimation.h"

namespace {

// Milliseconds as the unsigned whole number the node clocks take.
unsigned ToMilliseconds(float value) { return static_cast<unsigned>(static_cast<long long>(value)); }

// The cast is unchecked, so call this only for entries of kind kMeshFrames, whose target was
// passed in as a GeomObject.
GeomObject* AsGeometry(const AnimationEntry& entry) { return static_cast<GeomObject*>(entry.target); }

// The clip of that name, or null after logging that `function` found none.
AnimationEntry* FindForCall(AnimationController& controller, const std::string& name, const char* function) {
  AnimationEntry* entry = controller.Find(name);
  if (!entry)
    LogPrintf(MainLog, "Error at function AnimationController::%s no animation with given name \"%s\".\n", function,
              name.c_str());
  return entry;
}

}  // namespace

AnimationController::~AnimationController() {
  m_Animations.clear();
  for (std::unique_ptr<SkeletalBinding>& binding : m_SkeletalBindings) {
    // The object holds a raw pointer to a modifier that the binding keeps alive, so the pointer
    // has to go before the bindings are cleared. The geometry is dereferenced here and must
    // outlive the controller.
    std::vector<ObjectModifier*>& modifiers = binding->object->m_Modifiers;
    modifiers.erase(std::remove(modifiers.begin(), modifiers.end(), binding->modifier.get()), modifiers.end());
    for (Mesh* mesh : binding->object->m_Meshes) mesh->m_bFrustumTest = true;
  }
  m_SkeletalBindings.clear();
}

AnimationEntry* AnimationController::Find(const std::string& name) {
  for (std::unique_ptr<AnimationEntry>& entry : m_Animations)
    if (entry->name == name) return entry.get();
  return nullptr;
}

void AnimationController::AddMatrixAnimation(const std::string& name, Object* object, int startFrame,
                                             int endFrame) {
  // Entries are allocated singly, so m_pCurrent stays valid when the vector grows. A repeated name
  // is accepted, but Find keeps returning the earlier entry.
  m_Animations.push_back(std::unique_ptr<AnimationEntry>(
      new AnimationEntry{name, object, startFrame, endFrame, 1.0f, AnimationEntry::kMatrix}));
}

void AnimationController::AddMeshAnimation(const std::string& name, GeomObject* object, int startFrame,
                                           int endFrame) {
  m_Animations.push_back(std::unique_ptr<AnimationEntry>(
      new AnimationEntry{name, object, startFrame, endFrame, 1.0f, AnimationEntry::kMeshFrames}));
}

void AnimationController::AddSkeletalAnimation(const std::string& name, int startFrame, int endFrame, Scene* scene,
                                               const std::string& rootBoneName,
                                               const std::string& meshObjectName) {
  GeomObject* geometry = scene->GetGeomObject(meshObjectName);
  if (!geometry) {
    LogPrintf(MainLog, "Error while adding animation no GeomObject with name \"%s\"\n", meshObjectName.c_str());
    return;
  }
  const bool allOnDevice = std::all_of(geometry->m_Meshes.begin(), geometry->m_Meshes.end(),
                                       [](Mesh* mesh) { return mesh->m_bHardwareSkinning; });
  const bool bound = std::any_of(m_SkeletalBindings.begin(), m_SkeletalBindings.end(),
                                 [&](const std::unique_ptr<SkeletalBinding>& b) { return b->meshObjectName == meshObjectName; });
  // One modifier serves all clips of a mesh object, and it is needed only when at least one mesh
  // is not skinned on the device. all_of is true for an empty list.
  if (!geometry->m_Meshes.empty() && !allOnDevice && !bound) {
    auto modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene);
    geometry->m_Modifiers.push_back(modifier.get());
    m_SkeletalBindings.push_back(std::unique_ptr<SkeletalBinding>(new SkeletalBinding{meshObjectName, geometry, modifier}));

    geometry->m_bVisible = true;
    for (Object* child : geometry->m_Children)
      if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(true, true);

    // Bind once in the current world placement.
    const D3DXMATRIX world = geometry->m_World;
    D3DXMatrixIdentity(&geometry->m_Local);
    if (geometry->m_bFrozen) geometry->Unfreeze();
    geometry->Update();
    // The update ran with an identity local matrix, so the world matrix saved before it is put
    // back. m_Local stays identity.
    geometry->m_World = world;
    if (geometry->m_bFrozen) geometry->Unfreeze();
    // The test stays off while the binding exists; the destructor turns it on again.
    for (Mesh* mesh : geometry->m_Meshes) mesh->m_bFrustumTest = false;
  }

  Object* root = scene->GetObject(rootBoneName, Object::kNode);
  if (!root) {
    LogPrintf(MainLog, "Error while adding animation no object with name \"%s\"\n", rootBoneName.c_str());
    return;
  }
  m_Animations.push_back(std::unique_ptr<AnimationEntry>(
      new AnimationEntry{name, root, startFrame, endFrame, 1.0f, AnimationEntry::kSkeletal}));
}

// True means that the name was found, not that something is playing: a mesh clip with too few
// frames or an empty range also returns true.
bool AnimationController::Start(const std::string& name, int loopCount, float offsetSeconds, bool recursive,
                                bool rewindWhenDone) {
  AnimationEntry* entry = FindForCall(*this, name, "Start");
  if (!entry) return false;
  m_pCurrent = entry;
  Object* target = entry->target;
  // Milliseconds per frame. At 0.03125 seconds per frame this is 31.25, so frame 10 falls at 312.5
  // and is truncated to 312.
  const float h = target->m_fSecondsPerFrame * 1000.0f;

  if (entry->kind != AnimationEntry::kMeshFrames) {
    // Each end is replaced separately, so a clip can take its start from the target's own key
    // range and still have an explicit end frame.
    const unsigned startMs = entry->startFrame == kOwnStartFrame ? static_cast<unsigned>(target->m_nKeyRangeStart)
                                                                 : ToMilliseconds(entry->startFrame * h);
    const unsigned endMs = entry->endFrame == kOwnEndFrame ? static_cast<unsigned>(target->m_nKeyRangeEnd)
                                                           : ToMilliseconds(entry->endFrame * h);
    target->StartMatrixAnimation(startMs, endMs, offsetSeconds * 1000.0f, entry->speed, loopCount, recursive,
                                 rewindWhenDone);
    return true;
  }

  GeomObject* geometry = AsGeometry(*entry);
  const unsigned startMs = ToMilliseconds(entry->startFrame * h), endMs = ToMilliseconds(entry->endFrame * h);
  if (geometry->m_MeshFrames.size() <= 1 || startMs >= endMs) return true;
  // Very large times a millisecond apart can round to the same float in seconds; the running state
  // is then left as it was.
  if (endMs * 0.001f != startMs * 0.001f) {
    MeshAnimationState& animation = geometry->m_MeshAnimation;
    // The mesh state counts in seconds: 312 to 1312 milliseconds become a start of 0.312 and a
    // length of 1.
    animation.m_fRangeStart = startMs * 0.001f;
    animation.m_fRangeLength = (endMs - startMs) * 0.001f;
    animation.m_nLoopCount = loopCount;
    animation.m_Timer.SetSpeed(entry->speed);
    animation.m_bRewindWhenDone = rewindWhenDone;
    animation.m_bRunning = true;
    animation.m_Timer.SetTime(ToMilliseconds(offsetSeconds * 1000.0f) * 0.001f);
  }
  if (geometry->m_bFrozen) geometry->Unfreeze();
  // Dynamic usage suits a buffer that is rewritten often. The other usage bits are kept, and
  // meshes without a vertex buffer are skipped.
  for (Mesh* mesh : geometry->m_Meshes)
    if (mesh->m_pVertexBuffer) mesh->SetVertexBufferUsage(mesh->m_pVertexBuffer->m_Usage | D3DUSAGE_DYNAMIC);
  return true;
}

bool AnimationController::StartBlended(const std::string& name, int loopCount, float blendSeconds,
                                       float offsetSeconds, bool recursive, bool rewindWhenDone) {
  AnimationEntry* entry = FindForCall(*this, name, "StartBlended");
  if (!entry) return false;
  m_pCurrent = entry;
  // Only the node's matrix animation has a blended start, so mesh-frame clips are turned away
  // here.
  if (entry->kind == AnimationEntry::kMeshFrames) {
    LogPrintf(MainLog,
              "Error at function AnimationController::StartBlended impossible to start mesh animation with blending.\n");
    return false;
  }
  const float h = entry->target->m_fSecondsPerFrame * 1000.0f;
  // Units differ between the arguments: the range and the offset are passed in milliseconds, the
  // blend time in seconds.
  entry->target->StartMatrixAnimationBlended(ToMilliseconds(entry->startFrame * h), ToMilliseconds(entry->endFrame * h),
                                             offsetSeconds * 1000.0f, entry->speed, blendSeconds, loopCount, recursive,
                                             rewindWhenDone);
  return true;
}

bool AnimationController::Start(AnimationStartParams& params) {
  if (params.name.empty()) {
    LogPrintf(MainLog, "Error at function AnimationController::Start wrong animation parameters.\n");
    return false;
  }
  // Any blend time other than zero selects the blended start, which fails for mesh-frame clips;
  // zero selects the plain start, which takes all kinds.
  const bool started =
      params.blendTime != 0.0f
          ? StartBlended(params.name, params.loopCount, params.blendTime, params.offset, params.recursive,
                         params.rewindWhenDone)
          : Start(params.name, params.loopCount, params.offset, params.recursive, params.rewindWhenDone);
  if (!started) return false;
  // The time comes from the controller's own clock, not from the target's, and is left alone when
  // the start fails.
  params.startedAt = static_cast<float>(m_Timer.GetTime());
  return true;
}

void AnimationController::Stop(const std::string& name) {
  AnimationEntry* entry = FindForCall(*this, name, "Stop");
  if (!entry) return;
  // entry->speed is not touched, so the next start runs at the clip's stored speed again.
  entry->target->SetAnimationSpeed(0.0f);
}

// The answer describes the target, not the clip: two clips sharing one target both count as
// started while either is running.
bool AnimationController::IsStarted(const AnimationEntry& entry) {
  if (entry.kind == AnimationEntry::kMeshFrames) return AsGeometry(entry)->m_MeshAnimation.m_bRunning;
  return entry.target->IsAnimationStarted(entry.kind == AnimationEntry::kSkeletal);
}

void AnimationController::SetAnimationSpeed(const std::string& name, float speed) {
  AnimationEntry* entry = FindForCall(*this, name, "SetAnimationSpeed");
  if (!entry) return;
  // The speed is stored even for a clip that is not running, and the next start passes it on. The
  // target is changed at once only if this clip is the current one and is started, so another clip
  // on the same target keeps its speed.
  entry->speed = speed;
  if (entry != m_pCurrent || !IsStarted(*entry)) return;
  if (entry->kind == AnimationEntry::kMeshFrames)
    AsGeometry(*entry)->m_MeshAnimation.m_Timer.SetSpeed(speed);
  else
    entry->target->SetAnimationSpeed(speed);
}

float AnimationController::GetAnimationLength(const std::string& name) {
  AnimationEntry* entry = Find(name);
  if (!entry) {
    LogPrintf(MainLog, "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
              name.c_str());
    return 0.0f;
  }
  // Seconds at the stored speed: frames 0 to 50 at 0.04 seconds per frame and speed 2 last 50 *
  // 0.04 / 2 = 1 second. A speed of zero makes the division infinite for a non-empty range.
  return (entry->endFrame - entry->startFrame) * entry->target->m_fSecondsPerFrame / entry->speed;
}

bool AnimationController::IsAnimationStarted(const std::string& name) {
  AnimationEntry* entry = Find(name);
  if (!entry) {
    LogPrintf(MainLog,
              "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
              "\"%s\".\n",
              name.c_str());
    return false;
  }
  // Until a start call has found a clip, nothing is reported as started. After that m_pCurrent may
  // be a different clip from the one asked about.
  return m_pCurrent && IsStarted(*entry);
}

float AnimationController::GetAnimationProgress(const std::string& name) {
  AnimationEntry* entry = Find(name);
  // Unlike the other queries, this one logs nothing for an unknown name; zero also stands for a
  // clip that is not started.
  if (!entry || !m_pCurrent || !IsStarted(*entry)) return 0.0f;
  if (entry->kind != AnimationEntry::kMeshFrames) return entry->target->GetAnimationProgress();
  MeshAnimationState& animation = AsGeometry(*entry)->m_MeshAnimation;
  // Written as a negation so that NaN is turned away along with zero and negative lengths, before
  // fmod divides by the length.
  if (!(animation.m_fRangeLength > 0.0f)) return 0.0f;
  // Progress is counted within the current loop: 2.5 seconds into a range of 1 second gives 0.5.
  // fmod keeps the sign of a negative time, which the clamp then raises to 0.
  const float elapsed = std::fmod(static_cast<float>(animation.m_Timer.GetTime()), animation.m_fRangeLength);
  return std::min(std::max(elapsed / animation.m_fRangeLength, 0.0f), 1.0f);
}

bool AnimationController::CheckLuaStackSize(lua_State* L, int expected, const char* errorLine) {
  const int size = lua_gettop(L);
  if (size == expected) return true;
  // The text goes through "%s" so that a percent sign in it is not read as a format. The stack is
  // only reported on, not repaired.
  LogPrintf(MainLog, "%s", errorLine);
  LogPrintf(MainLog, "       Stack size before %d after %d\n", expected, size);
  return false;
}

namespace {

// Doubles narrowed to float, then truncated.
int ToInt(double value) { return static_cast<int>(static_cast<float>(value)); }

}  // namespace

void AnimationController::LuaAddAnimation(lua_State* L, Object* object) {
  // Three arguments are to come off: a stack of 4 must end at 1.
  const int expected = lua_gettop(L) - 3;
  double start = 0.0, end = 0.0;
  std::string name;
  // The script pushes name, start, end, so they are popped in reverse. The first failure ends the
  // popping and returns without the size check.
  if (!PopNumber(L, &end) || !PopNumber(L, &start) || !PopString(L, &name)) {
    LogPrintf(MainLog, "Units Error: bad parameters at function AnimationController::AddAnimation\n");
    return;
  }
  AddMatrixAnimation(name, object, ToInt(start), ToInt(end));
  CheckLuaStackSize(L, expected, "ERROR: Function AnimationController:AddAnimation stack size error. \n");
}

void AnimationController::LuaStart(lua_State* L) {
  const int expected = lua_gettop(L) - 4;
  bool resetOnEnd = false, startForChildren = false;
  double cycles = 0.0;
  std::string name;
  // The script's order is name, cycles, startForChildren, resetOnEnd, with the last on top.
  if (!PopBoolean(L, &resetOnEnd) || !PopBoolean(L, &startForChildren) || !PopNumber(L, &cycles) ||
      !PopString(L, &name)) {
    LogPrintf(MainLog, "Units Error: bad parameters at function AnimationController::Start\n");
    return;
  }
  // Scripts start without an offset, and the result is not pushed back to them.
  Start(name, ToInt(cycles), 0.0f, startForChildren, resetOnEnd);
  CheckLuaStackSize(L, expected, "ERROR: Function AnimationController:Start stack size error. \n");
}

void AnimationController::LuaStop(lua_State* L) {
  const int expected = lua_gettop(L) - 2;
  bool stopChildren = false;
  std::string name;
  // The flag lies above the name, so it has to come off first.
  if (!PopBoolean(L, &stopChildren) || !PopString(L, &name)) {
    LogPrintf(MainLog, "Units Error: bad parameters at function AnimationController::Stop\n");
    return;
  }
  Stop(name);
  CheckLuaStackSize(L, expected, "ERROR: Function AnimationController:Stop stack size error. \n");
}
