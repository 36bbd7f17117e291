/*
 * Plays camera nodes as timed shots. Update keeps returning the current camera until shotTimer
 * reaches shotDuration, then freezes that flight, picks a group, picks a camera in it and starts
 * it by its kind. The groups, the flat camera list and current share the same CameraInfo objects,
 * so counters and direction flags changed in one place show in the others. PellaborCameraControl
 * puts a one-shot look-ahead and occasional custom shots on top of this, using the same timer and
 * duration.
 */
#include "CameraControl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Camera.h"
#include "Log.h"
#include "NumericHelpers.h"
#include "TuningControl.h"

namespace {

const float kEpsilon = 1.0f / 8388608.0f;  // 2^-23
// Speed that freezes a finished flight in place.
const float kStoppedSpeed = 0.0001f;

}  // namespace

CameraControl::CameraControl() {
  groupSelectors.push_back(std::make_shared<CameraGroupSelector>());
  groupSelectors.push_back(std::make_shared<CameraGroupSelector>());
}

// Tries the two selectors in turn, beginning with the one selectorTurn points at, and falls back
// to the other when the first has no candidates. Null means neither has any.
std::shared_ptr<CameraGroupSelector> CameraControl::GetCurrentGroup() {
  for (int i = 0; i < 2; ++i) {
    const std::shared_ptr<CameraGroupSelector>& selector = groupSelectors[(i + selectorTurn) % 2];
    if (!selector->items.empty() && !selector->GetCandidates().empty()) return selector;
  }
  return nullptr;
}

std::shared_ptr<CameraGroup> CameraControl::SelectNextGroup() {
  std::shared_ptr<CameraGroupSelector> selector = GetCurrentGroup();
  if (!selector) return nullptr;
  selector->excluded.clear();
  // Exclusions go by group number alone: currentGroup does not record which of the two selectors
  // it came from.
  if (currentGroup >= 0) {
    auto blocked = blockedSuccessors.find(currentGroup);
    if (blocked != blockedSuccessors.end())
      selector->excluded.insert(selector->excluded.end(), blocked->second.begin(), blocked->second.end());
  }
  int chosen;
  // A start group is used once: the list is cleared after the pick, and later calls draw from the
  // selector. The usage count is raised by hand because this path bypasses selector->Next().
  if (!startGroups.items.empty()) {
    const int pick = startGroups.Next();
    chosen = pick >= 0 && pick < static_cast<int>(startGroups.items.size()) ? startGroups.items[pick] : 0;
    startGroups.Clear();
    if (chosen < 0 || chosen >= static_cast<int>(selector->items.size())) return nullptr;
    ++selector->usage[chosen];
  } else {
    chosen = selector->Next();
  }
  currentGroup = chosen;
  return selector->items[chosen];
}

std::shared_ptr<CameraInfo> CameraControl::SelectNextCamera() {
  auto usable = [](const std::shared_ptr<CameraGroup>& group) {
    return group && !group->items.empty() && !group->GetCandidates().empty();
  };
  std::shared_ptr<CameraGroup> group = SelectNextGroup();
  // Up to four draws in all, since AddCamera can leave empty groups in between. selectorTurn
  // advances only after a success, so a failed search does not use up a selector's turn.
  for (int retry = 0; retry < 3 && !usable(group); ++retry) group = SelectNextGroup();
  if (!usable(group)) return nullptr;
  selectorTurn += 1;
  std::shared_ptr<CameraInfo> info = group->items[group->Next()];
  info->shownCount += 1;
  return info;
}

void CameraControl::RegisterTuning(TuningControl& tuning) {
  // The setting counts groups from 1 and 0 asks for none; 3 is stored as index 2, provided the
  // non-Static selector has at least three groups.
  const int initial = static_cast<int>(*tuning.Get("CameraSelector.InitialCameraGroup", 0.0f));
  if (initial > 0 && static_cast<int>(groupSelectors[1]->items.size()) >= initial) {
    startGroups.Clear();
    startGroups.Add(initial - 1);
  }
  if (m_bTuningLinked) return;
  m_bTuningLinked = true;
  if (!tuning.Exists("CameraSelector.MaxConsecutiveForwards")) tuning.Get("CameraSelector.MaxConsecutiveForwards", 3.0f);
  if (!tuning.Exists("CameraSelector.MaxConsecutiveBackwards"))
    tuning.Get("CameraSelector.MaxConsecutiveBackwards", 2.0f);
  tuning.AddParameterLink("CameraSelector.MinConsecutiveForwards", "CameraSelector.MaxConsecutiveForwards",
                          "CameraSelector.MinConsecutiveBackwards", "CameraSelector.MaxConsecutiveBackwards",
                          [this](float a, float b, float c, float d) {
                            // Limits are kept at 0 or more with max not below min: a minimum of 4
                            // with a maximum of 2 gives 4 and 4. The lambda holds this, so the
                            // director must exist whenever the link calls it.
                            minForwards = std::max(0, static_cast<int>(a));
                            maxForwards = std::max(minForwards, static_cast<int>(b));
                            minBackwards = std::max(0, static_cast<int>(c));
                            maxBackwards = std::max(minBackwards, static_cast<int>(d));
                          });
}

void CameraControl::StopCurrentCamera() {
  if (current && current->camera->IsAnimationStarted(true)) current->camera->SetAnimationSpeed(kStoppedSpeed);
}

Camera* CameraControl::Update() {
  // shotDuration starts at 0, so the first call goes straight on to choose a shot.
  if (shotTimer.GetTime() < shotDuration) return current ? current->camera : nullptr;
  StopCurrentCamera();
  shotCount += 1;
  shotTimer.SetTime(0.0f);
  std::shared_ptr<CameraInfo> info = SelectNextCamera();
  // When nothing can be selected, the previous shot is played again.
  if (info) current = info;
  if (!current) return nullptr;
  StartCurrentShot();
  return current->camera;
}

void CameraControl::StartCurrentShot() {
  shotDuration = current->duration / std::fabs(speedFactor);
  Camera* node = current->camera;
  const unsigned start = static_cast<unsigned>(node->m_nKeyRangeStart);
  const unsigned end = static_cast<unsigned>(node->m_nKeyRangeEnd);
  const float speed = current->speed * speedFactor;
  switch (current->kind) {
    case CameraInfo::Reversive: {
      // run is shared by all cameras: positive counts forward shots in a row, negative counts
      // backward ones. The very first shot asks for forward whatever its flag says.
      bool forward = current->forward || shotCount == 1;
      // A direction is refused while the opposite run is below its minimum or its own run has
      // reached its maximum. With the default maximum of 3, a forward request at run 3 plays
      // backward and sets run to -1. A refused camera keeps its preference for next time; a
      // granted one flips it.
      const bool overruled = forward ? (run < 0 && -run < minBackwards) || (run >= 0 && run >= maxForwards)
                                     : (run < 0 && -run >= maxBackwards) || (run >= 0 && run < minForwards);
      if (overruled)
        forward = !forward;
      else
        current->forward = !current->forward;
      if (forward) {
        run = run <= 0 ? 1 : run + 1;
        node->StartMatrixAnimation(start, end, static_cast<float>(start), speed, 1, true, false);
      } else {
        run = run <= 0 ? run - 1 : -1;
        node->StartMatrixAnimation(start, end, static_cast<float>(start) - 0.1f, -speed, 1, true, false);
      }
      break;
    }
    case CameraInfo::Cycled:
      run = run <= 0 ? 1 : run + 1;
      // An animation that is still started only gets its speed back and continues where it is;
      // otherwise it begins at a random point of the key range.
      if (node->IsAnimationStarted(true))
        node->SetAnimationSpeed(speed);
      else
        node->StartMatrixAnimation(start, end, RandomFloat(static_cast<float>(start), static_cast<float>(end)), speed,
                                   -1, true, false);
      break;
    default:
      // Normal and Static shots count as forward, so they also use up the forward run that limits
      // Reversive shots.
      run = run <= 0 ? 1 : run + 1;
      node->StartMatrixAnimation(start, end, 0.0f, speed, -1, true, false);
      break;
  }
}

Camera* CameraControl::UpdateCycled() {
  if (cameras.empty()) return nullptr;
  if (current && shotTimer.GetTime() < shotDuration) return current->camera;
  StopCurrentCamera();
  // The search compares pointers and works because AddCamera stores one shared copy. A null or
  // unlisted current, or the last camera, leads to the first.
  auto at = std::find(cameras.begin(), cameras.end(), current);
  current = at == cameras.end() || at + 1 == cameras.end() ? cameras.front() : *(at + 1);
  shotCount += 1;
  shotTimer.SetTime(0.0f);
  StartCurrentShot();
  return current->camera;
}

float CameraControl::GetFadeFactor() {
  const float t = static_cast<float>(shotTimer.GetTime());
  const float f = fadeTime;
  // Also keeps the divisions below away from a zero fade time.
  if (f < kEpsilon) return 1.0f;
  float u = 1.0f;
  if (t <= f)
    u = t / f;
  else if (t > shotDuration - f)
    u = (shotDuration - t) / f;
  u = std::min(std::max(u, 0.0f), 1.0f);
  // Sine easing with flat ends: u of 0, 0.5 and 1 give 0, 0.5 and 1. With a 1 s fade in a 10 s
  // shot, t = 9.75 gives u = 0.25 and a brightness of about 0.15.
  return (std::sin(u * kPi - kPi / 2.0f) + 1.0f) / 2.0f;
}

void CameraControl::AddCamera(const CameraInfo& info) {
  const int group = info.group;
  if (group < 1) return;
  CameraGroupSelector& selector = *groupSelectors[info.kind == CameraInfo::Static ? 0 : 1];
  while (static_cast<int>(selector.items.size()) < group) selector.Add(std::make_shared<CameraGroup>());
  // Later changes to the caller's info have no effect on this copy. The camera pointer inside
  // stays unowned, so the node must outlive the director's use of it.
  std::shared_ptr<CameraInfo> copy = std::make_shared<CameraInfo>(info);
  selector.items[group - 1]->Add(copy);
  cameras.push_back(copy);
}

void CameraControl::ApplyCurrentShotSpeed() {
  if (!current) return;
  shotDuration = current->duration / std::fabs(speedFactor);
  Camera* node = current->camera;
  // The sign of the running speed is carried over, so with a positive factor a backward Reversive
  // flight stays backward.
  const float sign = node->m_AnimationTimer.GetSpeed() < 0.0f ? -1.0f : 1.0f;
  node->SetAnimationSpeed(sign * current->speed * speedFactor);
}

void CameraControl::SetSpeed(float factor) {
  if (std::fabs(factor) < kEpsilon) factor = kEpsilon;
  // Must be taken before the duration changes: 4 s into a 20 s shot is 0.2, and doubling the speed
  // from 1 gives 10 s with the timer at 2 s.
  const float fraction = shotDuration > 0.0f ? static_cast<float>(shotTimer.GetTime()) / shotDuration : 1.0f;
  speedFactor = factor;
  ApplyCurrentShotSpeed();
  shotTimer.SetTime(fraction * shotDuration);
}

void ApplyCameraGroupExclusions(CameraControl& director, const std::vector<int>& groups) {
  // Blocks both ways and adds to what is there: {1, 3} blocks index 2 after 0 and 0 after 2. A
  // group may still follow itself.
  for (int b : groups)
    for (int c : groups)
      if (c != b && b > 0 && c > 0) director.blockedSuccessors[b - 1].insert(c - 1);
}

PellaborCameraControl::~PellaborCameraControl() {
  customCamera.reset();
  fadeGroups.clear();
  next.reset();
}

std::shared_ptr<CameraInfo> PellaborCameraControl::SelectNextCamera() {
  // The first call selects twice, later ones hand out the stored shot and refill it. Group, turn
  // and shown counts therefore run one shot ahead of the screen.
  std::shared_ptr<CameraInfo> result = next ? next : CameraControl::SelectNextCamera();
  next = CameraControl::SelectNextCamera();
  return result;
}

Camera* PellaborCameraControl::Update() {
  const bool due = shotTimer.GetTime() >= shotDuration;
  if (customActive) {
    if (!due) return customCamera->GetCamera();
    // Falls through to an own shot without trying customPending, so even forceCustom has an own
    // shot between two custom ones.
    customActive = false;
  } else if (customPending && due) {
    if (customCamera->Start()) {
      customPending = forceCustom;
      customActive = true;
      // Minimum 5 and maximum 8 give a span of 4, so at ownCuts 10 the next custom shot falls due
      // at 15 to 18. The full 64-bit range wraps the span to 0, hence the guard on the modulo.
      const uint64_t span = intervalMax >= intervalMin ? intervalMax - intervalMin + 1 : 1;
      nextCustomShot = ownCuts + intervalMin + static_cast<uint64_t>(rand()) % (span ? span : 1);
      shotDuration = customCamera->GetDuration();
      shotTimer.SetTime(0.0f);
      return customCamera->GetCamera();
    }
    LogPrintf(MainLog, "Tracking camera: can't find suitable target.\n");
  }
  if (shotTimer.GetTime() >= shotDuration) {
    ownCuts += 1;
    // Only marks the custom shot; it starts at the next cut. If Start then fails, the mark stays
    // and an own shot fills in.
    if (customCamera && (ownCuts >= nextCustomShot || forceCustom)) customPending = true;
  }
  return CameraControl::Update();
}

float PellaborCameraControl::GetFadeFactor() {
  const float t = static_cast<float>(shotTimer.GetTime());
  // Decided only after the fade-in time has passed, then held through the cut, so one decision
  // covers this shot's fade-out and the next shot's fade-in.
  if (t > fadeTime) fadeThisCut = customActive || customPending || (next && fadeGroups.count(next->group) != 0);
  if (!fadeThisCut || fadeTime < kEpsilon) return 1.0f;
  return CameraControl::GetFadeFactor();
}
