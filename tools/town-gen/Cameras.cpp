// "Cameras.SSS": the director's flights over the town, the tracking camera
// and the orthographic shadow camera.
#include <cmath>
#include <cstdio>

#include "Layout.h"
#include "Town.h"

namespace TownGen {

namespace {

const float kPi = 3.14159265f;
const float kAspect = 16.0f / 9.0f;
const float kFov = 0.785398f;

struct Flight {
  D3DXVECTOR3 eyeFrom, eyeTo, targetFrom, targetTo;
  float seconds;
};

D3DXVECTOR3 Lerp(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float t) { return a + (b - a) * t; }

ScenePack::Camera* AddFlight(PackBuilder& pack, const std::string& name, const Flight& flight, float fov = kFov) {
  ScenePack::Camera* camera = PackWriter::AddCamera(pack.Pack(), name, fov, kAspect, 0.5f, 3000.0f);
  std::vector<MatrixKey> keys;
  const int steps = static_cast<int>(flight.seconds);
  for (int i = 0; i <= steps; ++i) {
    // Eased at both ends.
    const float t = static_cast<float>(i) / steps, s = t * t * (3 - 2 * t);
    keys.emplace_back(i * 1000, CameraMatrix(Lerp(flight.eyeFrom, flight.eyeTo, s),
                                             Lerp(flight.targetFrom, flight.targetTo, s)));
  }
  camera->mutable_object()->clear_matrixframe();
  PackWriter::SetObject(camera->mutable_object(), name, "", keys);
  return camera;
}

D3DXVECTOR3 Above(const D3DXVECTOR3& at, float lift) {
  return D3DXVECTOR3(at.x, at.y, GroundHeight(at.x, at.y) + lift);
}

// A flight of the group around its subject: the camera passes at `distance`
// from it at `height`, starting at bearing `bearing` and sweeping `sweep`.
Flight Orbit(const D3DXVECTOR3& subject, float targetLift, float distance, float height, float bearing, float sweep,
             float seconds) {
  auto eye = [&](float b) {
    const D3DXVECTOR3 p(subject.x + std::sin(b) * distance, subject.y - std::cos(b) * distance, 0);
    return Above(p, height);
  };
  const D3DXVECTOR3 target = Above(subject, targetLift);
  return {eye(bearing), eye(bearing + sweep), target, target, seconds};
}

}  // namespace

void BuildCameras(PackBuilder& pack) {
  // The first camera: from the southern bank across the river, the bridge
  // and the clock tower into the town, the moon above the roofs.
  AddFlight(pack, "Camera_01_01", {D3DXVECTOR3(-45, -205, 21), D3DXVECTOR3(-20, -196, 19),
                                   D3DXVECTOR3(8, -70, 15), D3DXVECTOR3(18, -62, 16), 20});
  // Each group films one part of the town, its cameras from different sides.
  struct Group {
    D3DXVECTOR3 subject;
    float targetLift, distance, height;
  };
  const D3DXVECTOR3 fair(kFair.x, kFair.y, 0);
  const Group groups[16] = {
      {D3DXVECTOR3(10, -100, 0), 10, 90, 18},                       // 1 river, bridge, clock tower
      {kBridge, 2, 30, 6},                                          // 2 the bridge
      {D3DXVECTOR3(20, 10, 0), 3, 35, 4},                           // 3 streets
      {kTownHall, 5, 40, 8},                                        // 4 town hall and square
      {fair, 4, 55, 12},                                            // 5 the fair
      {fair + D3DXVECTOR3(0, -28, 0), 1, 25, 6},                    // 6 the ice rink
      {fair + D3DXVECTOR3(22, 12, 0), 12, 40, 10},                  // 7 the Ferris wheel
      {kStation, 3, 45, 7},                                         // 8 the station
      {kLighthouse, 15, 60, 12},                                    // 9 the lighthouse
      {kHeliport, 3, 45, 14},                                       // 10 the heliport
      {kWaterfall, 10, 60, 10},                                     // 11 the waterfall
      {D3DXVECTOR3(-60, 30, 0), 4, 30, 5},                          // 12 houses
      {D3DXVECTOR3(0, 0, 0), 20, 260, 60},                          // 13 panorama
      {D3DXVECTOR3(0, 0, 0), 0, 150, 140},                          // 14 from high above
      {D3DXVECTOR3(0, 250, 0), 30, 200, 40},                        // 15 village and mountains
      {kClockTower, 18, 50, 12},                                    // 16 the clock
  };
  for (int g = 1; g <= 16; ++g) {
    const int cameras = g == 16 ? 5 : 4;
    for (int c = 1; c <= cameras; ++c) {
      if (g == 1 && c == 1) continue;
      char name[32];
      std::snprintf(name, sizeof(name), "Camera_%02d_%02d", g, c);
      const Group& group = groups[g - 1];
      const float bearing = (g == 1 || g == 2 || g == 16 ? -0.6f : 0.0f) + 2 * kPi * (c - 1) / cameras * 0.5f;
      const Flight flight = Orbit(group.subject, group.targetLift, group.distance, group.height, bearing,
                                  (c % 2 ? 0.35f : -0.35f), 14 + 2.0f * (c % 3));
      ScenePack::Camera* camera = AddFlight(pack, name, flight);
      // Some flights zoom on their way.
      if (g == 14 || g == 16)
        camera->mutable_object()->set_metadata(c % 2 ? "{\"camera_fov_start\": 0.9, \"camera_fov_end\": 0.6}"
                                                     : "{\"camera_fov_start\": 0.7, \"camera_fov_end\": 0.75}");
    }
  }

  // The tracking camera: placed by its actor at run time.
  AddFlight(pack, "Camera_tracking", {D3DXVECTOR3(0, -40, 10), D3DXVECTOR3(0, -40, 10), D3DXVECTOR3(0, 0, 2),
                                      D3DXVECTOR3(0, 0, 2), 1});
  // The shadow camera looks down from the moon's side over the whole town.
  ScenePack::Camera* shadow = PackWriter::AddCamera(pack.Pack(), "Camera_shadow", 0.0f, 1.0f, 1.0f, 1200.0f);
  D3DXMATRIX projection;
  D3DXMatrixOrthoLH(&projection, 480.0f, 320.0f, 1.0f, 1200.0f);
  PackWriter::SetMatrix(shadow->mutable_projectionmatrix(), projection);
  D3DXVECTOR3 toMoon;
  D3DXVec3Normalize(&toMoon, &kMoonDirection);
  shadow->mutable_object()->clear_matrixframe();
  PackWriter::SetObject(shadow->mutable_object(), "Camera_shadow", "",
                        StillKey(CameraMatrix(toMoon * 500.0f, D3DXVECTOR3(0, 0, 0))));
}

}  // namespace TownGen
