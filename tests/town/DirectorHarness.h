// Runs the town's director over a loaded scene on the virtual clock and
// keeps one line per cut.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Calvorda.h"
#include "Camera.h"
#include "Timer.h"

namespace TownTest {

struct Cut {
  double time;
  int group;
  std::string camera;
  int kind;
  bool forward;
  float duration;  // shot duration as the director set it
  bool fades;      // the director fades at this cut
  bool custom;
};

inline std::string Describe(const Cut& cut) {
  char line[200];
  snprintf(line, sizeof(line), "%9.2f s  group %2d  %-16s kind %d  %s  %6.2f s%s%s", cut.time, cut.group,
           cut.camera.c_str(), cut.kind, cut.forward ? "forward " : "backward", cut.duration, cut.fades ? "  fade" : "",
           cut.custom ? "  custom" : "");
  return line;
}

// Frames of `step` seconds from the clock's current time for `seconds`:
// each frame runs the scene's director step; `onFrame` sees every frame.
template <class OnFrame>
std::vector<Cut> RunDirector(Calvorda& app, double seconds, double step, OnFrame onFrame) {
  std::vector<Cut> cuts;
  PellaborCameraControl& director = app.m_Director;
  int shots = director.shotCount;
  bool customShown = false;
  const double start = GetGlobalTimer()->GetTime();
  for (double t = start; t < start + seconds; t += step) {
    GetGlobalTimer()->SetTime(static_cast<float>(t));
    app.UpdateSystems();
    const bool custom = director.customActive;
    if (director.shotCount != shots || custom != customShown) {
      shots = director.shotCount;
      customShown = custom;
      Camera* camera = app.m_pMainScene->GetCurrentCamera();
      Cut cut = {t, custom ? 0 : director.current->group, camera ? camera->GetName() : std::string(),
                 custom ? 0 : director.current->kind, camera && camera->m_AnimationTimer.GetSpeed() > 0.0f,
                 director.shotDuration, director.fadeThisCut, custom};
      cuts.push_back(cut);
    }
    onFrame(t);
  }
  return cuts;
}

inline std::string Describe(const std::vector<Cut>& cuts) {
  std::string text;
  for (const Cut& cut : cuts) text += Describe(cut) + "\n";
  return text;
}

}  // namespace TownTest
