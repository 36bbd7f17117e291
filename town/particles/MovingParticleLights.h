// Bulbs on moving objects: groups of particle lights taken from marker
// objects two levels below their carrier, drawn with the carrier's matrix.
#pragma once

#include "ParticleLights.h"

#include <string>

class Scene;
class TuningControl;

class CMovingParticleLightsSystem : public CParticleLightsSystem {
 public:
  // The file-based set-up does nothing here.
  void Init(const std::string&, TuningControl*, bool, bool) override {}
  // Makes one group per group name and carrier (key "group|carrier") from
  // the markers "Instance<n>#<field>#<group>", then removes the markers.
  void Init(const std::string& prefix, TuningControl* tuning, Scene* scene);
};
