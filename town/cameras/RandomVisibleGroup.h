// A few objects spread over places, re-picked only at camera changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Noise.h"
#include "RandomSelector.h"

class GeomObject;
class Object;
class Scene;
class TuningControl;

// Shows a random number of its objects, each on a different place; every
// place sways and bobs with a noise rotation and translation of its own.
class CRandomVisibleGroup {
 public:
  // Collects the places and the objects (whole-name patterns, name order),
  // attaches the places' noise and binds the keys under `prefix`. Set
  // objectFilter and onShown before.
  void Init(Scene* scene, TuningControl* tuning, const std::string& prefix, const std::string& placePattern,
            const std::string& objectPattern);
  // One selection: hides every object, then shows a random number of them
  // on distinct places.
  void Update();
  // A selection at every updateInterval-th call (the 1st, then every
  // interval); with interval 0 only at the first change.
  void OnCameraChanged();
  void AddNoiseModifiers(Object* place, TuningControl* tuning, const std::string& prefix);
  void OnMinVisibleChanged(float value);
  void OnMaxVisibleChanged(float value);

  std::function<bool(GeomObject*)> objectFilter;
  std::function<void(GeomObject*)> onShown;
  float nextSeedBase = 0.0f;
  std::vector<std::unique_ptr<CNoiseRotation>> rotations;
  std::vector<std::unique_ptr<CNoiseTranslation>> translations;
  std::vector<GeomObject*> objects;
  CRandomSelector<GeomObject*> places{0};
  CRandomSelector<GeomObject*> objectSelector{0};
  uint64_t minVisible = 0;
  uint64_t maxVisible = 0;
  uint64_t shotCounter = 0;
  uint64_t updateInterval = 1;
  uint64_t minVisibleOnStart = 0;
  bool firstSelection = true;

 private:
  // The number of usable place and object pairs.
  uint64_t PairCount() const;
  // Limits outside [0, pairs] only correct the stored key.
  bool RejectLimit(float value, const char* key);

  TuningControl* m_pTuning = nullptr;
  std::string m_Prefix;
};
