// The town's camera set-up: the director's shots from the scene's cameras
// and the groups file.
#include <cmath>
#include <cstdlib>
#include <regex>

#include "Calvorda.h"
#include "Camera.h"
#include "CameraGroups.h"
#include "Log.h"
#include "ObjectList.h"
#include "Scene.h"
#include "StringsFile.h"

namespace {

// A shot whose path is (practically) empty still lasts this long.
const float kMinimumShotDuration = 5.0f;
// Durations below this count as an empty path; see SetShotTiming.
const float kShortestDuration = 1e-4f;

// Length of the node's flight: the distances between the translations of
// its frames under the parent's current world matrix.
float PathLength(const Object& node) {
  // A node without key matrices yields length 0, which SetShotTiming turns into the minimum
  // duration.
  const size_t count = node.m_KeyMatrices ? node.m_KeyMatrices->size() : 0;
  D3DXMATRIX parent;
  if (node.m_pParent)
    parent = node.m_pParent->m_World;
  else
    D3DXMatrixIdentity(&parent);
  float length = 0.0f;
  D3DXVECTOR3 previous(0.0f, 0.0f, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    D3DXMATRIX world;
    // D3DX uses row vectors, so the frame comes before the parent and the world translation ends
    // up in _41 to _43.
    D3DXMatrixMultiply(&world, &node.GetMatrixFrame(static_cast<unsigned>(i))->matrix, &parent);
    const D3DXVECTOR3 at(world._41, world._42, world._43);
    // The first frame has no predecessor; without this test its distance from the origin would
    // count as flight.
    if (i > 0) {
      const D3DXVECTOR3 step = at - previous;
      length += D3DXVec3Length(&step);
    }
    previous = at;
  }
  return length;
}

// Duration and playback speed of a shot from its path, travel speed and
// flight length; a shot too short to see gets a minimum duration.
void SetShotTiming(CameraInfo& info, float pathLength, float travelSpeed, float flightLength) {
  // A path of 30 at travel speed 2 lasts 15; a flight length of 6 then plays at speed 0.4.
  info.duration = pathLength / travelSpeed;
  // The negated comparison also catches NaN, as from an empty path at speed 0, which a plain "less
  // than" would let through.
  if (!(info.duration >= kShortestDuration)) info.duration = kMinimumShotDuration;
  info.speed = flightLength / info.duration;
}

bool IsNumber(const nlohmann::json& value) { return value.is_number(); }

}  // namespace

float CameraSpeedFactor(Node& settings) {
  // A missing setting counts as 0 and so gives 0.5, not the neutral 1.0. The value 2 and those
  // without a case fall through to 1.0.
  const int speed = settings.Exists("CameraSpeed", NodeValue::kInt) ? settings.GetOrCreate("CameraSpeed").GetInt() : 0;
  switch (speed) {
    case 0:
      return 0.5f;
    case 1:
      return 0.75f;
    case 3:
      return 1.5f;
    case 4:
      return 2.0f;
  }
  return 1.0f;
}

// Reads the groups first, because a shot's kind depends on them, then builds one shot per matching
// camera. Start groups, exclusions and fades are applied after the loop, when the director has its
// cameras.
void Calvorda::InitCameras() {
  std::vector<std::string> lines;
  ReadStringsFile("CameraGroups.txt", lines);
  const CameraGroups groups = ParseCameraGroups(lines);

  // regex_match needs the whole name to fit: "Camera_3_12" gives group 3, while "Camera_3_12b" is
  // logged and skipped.
  const std::regex cameraName("Camera_(\\d+)_(\\d+)");
  for (Object* object : FindObjects(m_pMainScene, ".*")) {
    if (object->GetType() != Object::kCamera) continue;
    Camera* node = static_cast<Camera*>(object);
    // Done before the name is checked, so cameras that never become shots also get the right
    // aspect ratio.
    node->m_fAspect = m_fAspectRatio;
    node->UpdateProjection();
    std::smatch match;
    // The match results point into this string, so it has to stay alive while they are read.
    const std::string& name = node->GetName();
    if (!std::regex_match(name, match, cameraName)) {
      LogPrintf(MainLog, "FAILED to match camera name: %s\n", name.c_str());
      continue;
    }
    CameraInfo info;
    info.camera = node;
    info.group = atoi(match[1].str().c_str());
    // Group 0 keeps a camera out of the director, and it gets no tuning links either.
    if (info.group == 0) continue;
    // The order decides when a group is listed under several labels: static wins over reversive,
    // and reversive over cycled.
    info.kind = groups.statics.count(info.group)     ? CameraInfo::Static
                : groups.reversive.count(info.group) ? CameraInfo::Reversive
                : groups.cycled.count(info.group)    ? CameraInfo::Cycled
                                                     : CameraInfo::Normal;
    // A key range from 0 to 6000 gives a flight length of 6.0.
    const float flightLength = static_cast<float>(node->m_nKeyRangeEnd - node->m_nKeyRangeStart) * 0.001f;
    const float pathLength = PathLength(*node);
    SetShotTiming(info, pathLength, *m_Tuning.Get("CameraSelector.Speeds." + name, 1.0f), flightLength);
    info.forward = (rand() & 1) != 0;
    m_Director.AddCamera(info);
    // Relies on AddCamera having just put the new shot last. The callbacks below share ownership
    // of it, so they change the director's entry and not the local info.
    std::shared_ptr<CameraInfo> shot = m_Director.cameras.back();

    // A new duration rescales the shot when it is on screen.
    auto retime = [this, shot, node](float duration, float speed) {
      shot->duration = duration;
      shot->speed = speed;
      // Other shots only store the new values; the one on screen needs its running speed changed
      // too.
      if (m_pMainScene->GetCurrentCamera() == node && m_Director.current == shot) m_Director.ApplyCurrentShotSpeed();
    };
    m_Tuning.AddParameterLink("CameraSelector.Speeds." + name,
                              [retime, pathLength, flightLength](float travelSpeed) {
                                // A scratch object for the calculation, so that the result reaches
                                // the real shot through retime and a running shot follows.
                                CameraInfo timing;
                                SetShotTiming(timing, pathLength, travelSpeed, flightLength);
                                retime(timing.duration, timing.speed);
                              });
    // A cycled flight keeps its speed; the cycle time is only the shot's length.
    if (info.kind == CameraInfo::Cycled)
      m_Tuning.AddParameterLink("CameraSelector.CycleTimes." + name, [retime, shot](float cycleTime) {
        // The same fallback as in SetShotTiming: a cycle time that is tiny, negative or NaN
        // becomes the minimum duration.
        retime(cycleTime >= kShortestDuration ? cycleTime : kMinimumShotDuration, shot->speed);
      });

    // The metadata counts only when both ends are present and numeric; otherwise both come from
    // tuning, with the camera's own field of view as the default.
    const nlohmann::json& metadata = node->m_Metadata;
    if (metadata.is_object() && metadata.contains("camera_fov_start") && metadata.contains("camera_fov_end") &&
        IsNumber(metadata["camera_fov_start"]) && IsNumber(metadata["camera_fov_end"])) {
      cameraFovs[node] = {metadata["camera_fov_start"].get<float>(), metadata["camera_fov_end"].get<float>()};
    } else {
      const std::string start = "CameraSelector.FOVs." + name + ".Start", end = "CameraSelector.FOVs." + name + ".End";
      m_Tuning.Get(start, node->m_fFov);
      m_Tuning.Get(end, node->m_fFov);
      m_Tuning.AddParameterLink(start, end, [this, node](float a, float b) { cameraFovs[node] = {a, b}; });
    }
  }

  // The callback for the planes walks the director's cameras, which the loop above has added by
  // now.
  BindControlledCameraPlanes();

  // Group numbers start at 1 and selector items at 0, so group 3 is added as item 2. Zero and
  // numbers beyond the selector's items are dropped.
  for (int group : groups.start)
    if (group > 0 && group <= static_cast<int>(m_Director.groupSelectors[1]->items.size()))
      m_Director.startGroups.Add(group - 1);
  for (const std::vector<int>& exclusion : groups.exclusions) ApplyCameraGroupExclusions(m_Director, exclusion);
  m_Director.fadeGroups = groups.fade;
  m_Director.SetSpeed(CameraSpeedFactor(m_Settings));
}

void Calvorda::BindControlledCameraPlanes() {
  // The flag keeps a repeated call from adding the link twice; RegisterTuning still runs on each
  // call.
  if (!m_bCameraPlanesLinked) {
    m_bCameraPlanesLinked = true;
    m_Tuning.AddParameterLink("ControlledCamera.NearPlane", "ControlledCamera.FarPlane", [this](float nearPlane,
                                                                                                  float farPlane) {
      for (const std::shared_ptr<CameraInfo>& shot : m_Director.cameras) {
        shot->camera->m_fNearPlane = nearPlane;
        shot->camera->UpdateProjection();
        shot->camera->m_fFarPlane = farPlane;
        shot->camera->UpdateProjection();
      }
    });
  }
  m_Director.RegisterTuning(m_Tuning);
}
