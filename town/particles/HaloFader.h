// Dims halo billboards with the angle they are seen under: full between 0
// and the group's start angle, dark from its end angle on.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class GeomObject;
class Object;
class Scene;
class TuningControl;

struct HaloFadeGroup {
  // Billboard and its geometry parent (null when the parent is none).
  std::vector<std::pair<GeomObject*, GeomObject*>> entries;
  float startAngle = 0.0f;
  float endAngle = 1.5707964f;
};

class CHaloFader {
 public:
  // Appends every geometry object of the scene whose whole name matches.
  void AddObjects(const std::string& groupName, Scene* scene, const std::string& pattern);
  // Binds prefix.group.StartDisappearAngle and EndDisappearAngle (degrees).
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  // Sets every listed billboard's ambient grey level from its angle.
  void Update();

  std::map<std::string, HaloFadeGroup> m_Groups;
};

// The grey level at `angle` between the start and end angle (radians).
unsigned HaloFadeLevel(float angle, float startAngle, float endAngle);
