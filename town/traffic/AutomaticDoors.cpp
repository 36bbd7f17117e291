/*
 * Runs a four-state open and close cycle for a group of animated objects. Update compares the
 * trigger's answer with the state and has StartHalf play one half on the whole group; the marks
 * that InitAnimationCallbacks puts on the first object then turn Opening into Open and Closing
 * into Closed. InitAnimationCallbacks has to come before Update, since both frame ranges are empty
 * until then.
 */
#include "AutomaticDoors.h"

#include <cmath>

#include "GeomObject.h"
#include "Object.h"
#include "ObjectList.h"
#include "TuningControl.h"

namespace {

// Just before a frame, so the mark fires before the range ends.
const float kBeforeFrame = 1.0f / 8388608.0f;

}  // namespace

AutomaticDoors::AutomaticDoors(Scene* scene, const std::string& pattern) {
  for (GeomObject* object : FindGeomObjects(scene, pattern)) m_Objects.push_back(object);
  // An empty match leaves the centre at the origin and avoids dividing by zero.
  if (m_Objects.empty()) return;
  D3DXVECTOR3 sum(0.0f, 0.0f, 0.0f);
  for (Object* object : m_Objects) sum += *object->GetPosition();
  m_Centre = sum / static_cast<float>(m_Objects.size());
}

void AutomaticDoors::InitAnimationCallbacks() {
  // Equal first frames, 0 and 0, mean the ranges are not set yet; afterwards they are 0 and 19, so
  // a second call adds no second pair of marks.
  if (m_nOpenFirstFrame == m_nCloseFirstFrame && !m_Objects.empty()) {
    Object* first = m_Objects.front();
    const float frame = first->m_fSecondsPerFrame;
    first->AddAnimationCallback(18.0f * frame - kBeforeFrame, [this](void*, Object*, float) { m_nState = Open; });
    first->AddAnimationCallback(38.0f * frame - kBeforeFrame, [this](void*, Object*, float) { m_nState = Closed; });
    m_nOpenFirstFrame = 0;
    m_nOpenLastFrame = 19;
    m_nCloseFirstFrame = 19;
    m_nCloseLastFrame = 39;
  }
  m_fAnimationSpeed = 1.0f;
}

void AutomaticDoors::BindTuning(TuningControl* tuning, const std::string& prefix) {
  tuning->Get(prefix + ".AnimationSpeed", m_fAnimationSpeed);
  tuning->AddParameterLink(prefix + ".AnimationSpeed", [this](float v) { m_fAnimationSpeed = v; });
  tuning->Get(prefix + ".CheckRadius", m_fCheckRadius);
  tuning->AddParameterLink(prefix + ".CheckRadius", [this](float v) { m_fCheckRadius = v; });
  tuning->AddParameterLink(prefix + ".DrawCheckSphere", [this](float v) { m_bDrawCheckSphere = v > 0.1f; });
}

void AutomaticDoors::StartHalf(int first, int last) {
  Object* lead = m_Objects.front();
  // How far the other half had come: this one starts from the mirrored
  // point of its own range.
  const float q = lead->IsAnimationStarted(true) ? 1.0f - lead->GetAnimationProgress() : 0.0f;
  const float frameMs = 1000.0f * lead->m_fSecondsPerFrame;
  // An opening reversed at progress 0.25 gives q = 0.75, so closing starts at frame 0.25 * 19 +
  // 0.75 * 39 = 34 and plays only 34 to 39.
  const float start = (1.0f - q) * static_cast<float>(first) * frameMs + q * static_cast<float>(last) * frameMs;
  const float end = static_cast<float>(last) * frameMs;
  // The clock starts at the range's start: an offset would skip part of the
  // shortened range (or all of it) and the door would jump.
  for (Object* object : m_Objects)
    object->StartMatrixAnimation(static_cast<unsigned>(start), static_cast<unsigned>(end), 0.0f, m_fAnimationSpeed, 1,
                                 true, false);
}

void AutomaticDoors::Update() {
  const bool triggered = IsTriggered();
  // Closing is accepted too, so a new trigger reverses a half-closed door.
  if (triggered && (m_nState == Closed || m_nState == Closing)) {
    if (m_Objects.empty()) {
      m_nState = Open;
      return;
    }
    m_nState = Opening;
    StartHalf(m_nOpenFirstFrame, m_nOpenLastFrame);
  } else if (!triggered && (m_nState == Opening || m_nState == Open)) {
    if (m_Objects.empty()) {
      m_nState = Closed;
      return;
    }
    m_nState = Closing;
    StartHalf(m_nCloseFirstFrame, m_nCloseLastFrame);
  }
}

CarBarrier::CarBarrier(Scene* scene, const std::string& pattern) : AutomaticDoors(scene, pattern) {
  // Matches driving clones such as _FA_CarClone_07 but not static ones, which are named
  // _FA_CarCloneStatic_07. The list is filled once, so the cars must be cloned first.
  for (GeomObject* object : FindGeomObjects(scene, ".*_FA_CarClone_.*")) m_Triggers.push_back(object);
}

bool CarBarrier::IsTriggered() {
  if (m_Objects.empty()) return false;
  return AnyWithinRadius(m_Triggers, [](Object* object) { return object->GetPosition(); });
}
