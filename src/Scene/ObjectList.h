// Object lists: the scene's geometry objects whose whole names match the
// lines of a text file and that the owner's filter accepts.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class GeomObject;
class Object;
class Scene;

// The scene's geometry objects whose whole name matches the pattern, in name
// order; none, with a log line, when the pattern does not compile.
std::vector<GeomObject*> FindGeomObjects(Scene* scene, const std::string& pattern);
// The same for nodes of every kind.
std::vector<Object*> FindObjects(Scene* scene, const std::string& pattern);

class CObjectList {
 public:
  explicit CObjectList(Scene* scene);
  virtual ~CObjectList() = default;

  // Replaces the patterns by the lines of the file (unchanged when it cannot
  // be read); rebuilds when a filter is set.
  virtual void SetText(const std::string& name);

  // Adds the matching objects the filter accepts; never removes any. Nothing
  // without a scene or a filter.
  void Rebuild();

  Scene* m_pScene;
  std::function<bool(Object*)> m_Filter;
  std::vector<std::string> m_Patterns;
  std::unordered_set<Object*> m_Selected;
};
