// A unit's clips: the last started clip, the collision clip, clips whose
// rate follows the walking speed, and the animation set.
#include <algorithm>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "Unit.h"

namespace {

// The clip plays by its own animation: a mesh-frame clip by its mesh
// animation, another by its node's matrix animation without the children.
bool Plays(const AnimationEntry& entry) {
  // The cast is unchecked, so an entry of kind kMeshFrames must have a GeomObject as its target.
  if (entry.kind == AnimationEntry::kMeshFrames) return static_cast<GeomObject*>(entry.target)->m_MeshAnimation.m_bRunning;
  return entry.target->IsAnimationStarted(false);
}

AnimationStartParams Params(const std::string& name, int cycles, float blendTime, bool startChildren,
                            bool resetOnEnd) {
  AnimationStartParams params;
  params.name = name;
  params.loopCount = cycles;
  params.blendTime = blendTime;
  params.offset = 0.0f;
  params.recursive = startChildren;
  params.rewindWhenDone = resetOnEnd;
  params.startedAt = 0.0f;
  return params;
}

// The next text column of the set's debug output, for the whole process.
int s_NextDebugColumn = 10;

}  // namespace

// The clip is stored in m_LastClip only after a successful start, so a failed call leaves the
// former clip there. UpdateCollisionClip starts m_LastClip again when a blocked unit gets free.
bool CUnit::StartUnblockedAnimation(const std::string& name, int cycles, bool startChildren, bool resetOnEnd) {
  if (!m_pAnimationController->Start(name, cycles, 0.0f, startChildren, resetOnEnd)) {
    LogPrintf(MainLog, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
    return false;
  }
  m_LastClip = Params(name, cycles, 0.0f, startChildren, resetOnEnd);
  return true;
}

bool CUnit::StartUnblockedAnimationBlending(const std::string& name, int cycles, float blendTime, bool startChildren,
                                            bool resetOnEnd) {
  if (!m_pAnimationController->StartBlended(name, cycles, blendTime, 0.0f, startChildren, resetOnEnd)) {
    LogPrintf(MainLog, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
    return false;
  }
  m_LastClip = Params(name, cycles, blendTime, startChildren, resetOnEnd);
  return true;
}

bool CUnit::IsAnimationStarted() {
  AnimationController& controller = *m_pAnimationController;
  if (!controller.m_pCurrent) return false;
  for (const auto& entry : controller.m_Animations)
    if (controller.IsAnimationStarted(entry->name)) return true;
  return false;
}

void CUnit::AddSpeedDependentAnimation(const std::string& name, float referenceSpeed) {
  // The negated comparison rejects NaN along with zero and negative speeds.
  if (!(referenceSpeed > 0.0f)) {
    LogPrintf(MainLog, "Failed to add speed dependent animation, unit speed must be > 0.\n");
    return;
  }
  AnimationEntry* clip = m_pAnimationController->Find(name);
  if (!clip) {
    LogPrintf(MainLog, "Failed to add speed dependent animation, no animation with name %s at unit %s.\n",
              name.c_str(), m_Name.c_str());
    return;
  }
  // UpdateSpeedAnimations divides by this value; the floor of 0.001 bounds the quotient for tiny
  // speeds.
  const float reference = std::max(referenceSpeed, 0.001f);
  // A clip has at most one entry, so adding it again replaces its reference speed. Entries hold
  // plain pointers to the controller's clips, which must therefore outlive them.
  for (SpeedAnimation& entry : m_SpeedAnimations)
    if (entry.m_pClip == clip) {
      entry.m_fReferenceSpeed = reference;
      return;
    }
  m_SpeedAnimations.push_back({clip, reference});
}

void CUnit::SetCollisionExternalAnimation(const std::string& name, int cycles, float blendTime, bool startChildren,
                                          bool resetOnEnd) {
  m_CollisionClip = Params(name, cycles, blendTime, startChildren, resetOnEnd);
  m_bCollisionClipEnabled = true;
}

void CUnit::SetUseAnimationSet(bool flag) {
  m_bUseAnimationSet = flag;
  // Turning the set on switches the collision clip off, but turning the set off does not bring it
  // back; that takes a new call to SetCollisionExternalAnimation.
  if (flag) m_bCollisionClipEnabled = false;
}

void CUnit::AddAnimationToSet(const std::string& name) {
  if (!m_pAnimationController->Find(name)) {
    LogPrintf(MainLog, "Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n", name.c_str());
    LogPrintf(MainLog, " animation with given name was not added to controller\n");
    return;
  }
  // Names may repeat, which plays a clip several times in a row. Adding one also moves the current
  // position back to the front.
  m_AnimationSet.push_back(name);
  m_CurrentSetAnimation = 0;
}

void CUnit::ClearAnimationSet() {
  m_AnimationSet.clear();
  m_CurrentSetAnimation = 0;
}

void CUnit::AddSetAnimationParameters(const std::string& name, float startSpeed, float endSpeed) {
  m_SetAnimationParameters[name] = {startSpeed, endSpeed};
}

float CUnit::GetAnimationSpeed(const std::string& name) {
  const AnimationEntry* clip = m_pAnimationController->Find(name);
  return clip ? clip->speed : 0.0f;
}

void CUnit::SetAnimationSetLoop(bool flag) {
  m_bAnimationSetLoop = flag;
  m_CurrentSetAnimation = 0;
}

size_t CUnit::GetNumAnimationsInSetName(const std::string& name) const {
  size_t count = 0;
  // Counts the unbroken run from the current position: for walk, walk, idle at position 0, "walk"
  // gives 2 and "idle" gives 0.
  for (size_t i = m_CurrentSetAnimation; i < m_AnimationSet.size() && m_AnimationSet[i] == name; ++i) ++count;
  return count;
}

std::string CUnit::CurrentSetAnimation() const {
  return m_CurrentSetAnimation < m_AnimationSet.size() ? m_AnimationSet[m_CurrentSetAnimation] : std::string();
}

std::string CUnit::AdvanceAnimationSet() {
  // A looping set keeps its names and moves the index, from 2 back to 0 in a set of three.
  // Otherwise the front name is erased, so the set shrinks until it is empty and an empty name
  // comes back.
  if (m_bAnimationSetLoop) {
    if (m_CurrentSetAnimation + 1 >= m_AnimationSet.size())
      m_CurrentSetAnimation = 0;
    else
      ++m_CurrentSetAnimation;
  } else {
    if (!m_AnimationSet.empty()) m_AnimationSet.erase(m_AnimationSet.begin());
    m_CurrentSetAnimation = 0;
  }
  return CurrentSetAnimation();
}

void CUnit::UpdateAnimationSet() {
  if (!m_bUseAnimationSet || m_AnimationSet.empty()) return;
  AnimationController& controller = *m_pAnimationController;
  std::string c = CurrentSetAnimation();
  AnimationEntry* clip = controller.Find(c);
  if (!clip) return;
  const float dt = m_Timer.GetElapsedTime();
  bool start = false;
  float offset = 0.0f;
  if (controller.m_pCurrent && Plays(*clip)) {
    // The next clip starts early if this one would end within the frame. A length of 2 at progress
    // 0.95 leaves 0.1; with a frame of 0.15 the next clip begins 0.05 in, scaled by its own speed.
    const float remaining = controller.GetAnimationLength(c) * (1.0f - controller.GetAnimationProgress(c));
    if (remaining < dt) {
      offset = dt - remaining;
      m_bSetClipStarted = false;
      c = AdvanceAnimationSet();
      if (c.empty()) return;
      if (AnimationEntry* next = controller.Find(c)) offset *= next->speed;
      start = true;
    }
  } else {
    // The flag tells a set clip that ended between two updates from a first start, which begins at
    // offset 0. Started at 10 with length 2, speed 1 and a frame of 0.05, a clip found stopped at
    // 12.1 gives an offset of 0.1 + 0.05 = 0.15.
    if (m_bSetClipStarted) {
      const float s = clip->speed;
      offset = ((static_cast<float>(controller.m_Timer.GetTime()) - m_SetClip.startedAt) -
                controller.GetAnimationLength(c)) * s + dt * s;
      m_bSetClipStarted = false;
      c = AdvanceAnimationSet();
      if (c.empty()) return;
    }
    start = true;
  }
  if (start) {
    // One cycle per start, because a repeated clip is a repeated name in the set and the end of
    // each cycle has to advance it.
    m_SetClip = Params(c, 1, 0.0f, true, false);
    m_SetClip.offset = offset;
    controller.Start(m_SetClip);
    m_bSetClipStarted = true;
  }
  const float p = controller.GetAnimationProgress(c);
  const SetAnimationParameters& speeds = m_SetAnimationParameters[c];
  // The walking speed slides from the start to the end value with the clip's progress: from 0 to 4
  // at progress 0.25 gives 1. Negative results become 0.
  const float speed = p * speeds.m_fEndSpeed + (1.0f - p) * speeds.m_fStartSpeed;
  m_fSpeed = speed > 0.0f ? speed : 0.0f;

  if (!m_bDebugInfo) return;
  // A negative column means none was taken yet. The first unit gets 310 and the second 640, and
  // each keeps its column from then on.
  if (m_DebugColumn < 0) {
    m_DebugColumn = s_NextDebugColumn + 300;
    s_NextDebugColumn += 330;
  }
  CDebugInfo* debug = CDebugInfo::Instance();
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  const unsigned x = static_cast<unsigned>(m_DebugColumn);
  debug->AddText(x, 90, m_Name, white, false);
  debug->AddText(x, 100, FormatString("Num animations in set: %zd", m_AnimationSet.size()), white, false);
  const int filled = static_cast<int>(p * 100.0f);
  std::string bar = "[[[";
  for (int i = 0; i < 100; ++i) bar += i <= filled ? '|' : ' ';
  bar += "]]]";
  debug->AddText(x, 110, FormatString("%s, progress: %s", c.c_str(), bar.c_str()), white, false);
  for (size_t k = 0; k < m_AnimationSet.size(); ++k) {
    const AnimationEntry* entry = controller.Find(m_AnimationSet[k]);
    debug->AddText(x, static_cast<unsigned>(k * 10.0f + 130.0f),
                   FormatString("%s (%f)", m_AnimationSet[k].c_str(), entry ? entry->speed : 0.0f), white, false);
  }
}

void CUnit::UpdateSpeedAnimations() {
  AnimationController& controller = *m_pAnimationController;
  for (const SpeedAnimation& entry : m_SpeedAnimations) {
    // Speed 3 with reference speed 1.5 gives rate 2; a unit scaled by 2 covers twice the ground
    // per cycle, so its rate drops to 1.
    float rate = m_fSpeed / entry.m_fReferenceSpeed;
    if (m_fScale > 0.0f) rate /= m_fScale;
    controller.SetAnimationSpeed(entry.m_pClip->name, rate);
  }
}

void CUnit::UpdateCollisionClip() {
  if (!(m_bBlocked || m_bResumeClipPending) || !m_bCollisionClipEnabled) return;
  AnimationController& controller = *m_pAnimationController;
  // Resuming goes first and clears its flag, so the last clip is started once. The collision clip
  // is started only when it is not already running, or it would begin anew on every call.
  if (m_bResumeClipPending) {
    controller.Start(m_LastClip);
    m_bResumeClipPending = false;
  } else if (!controller.IsAnimationStarted(m_CollisionClip.name)) {
    controller.Start(m_CollisionClip);
  }
}
