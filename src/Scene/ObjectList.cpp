/*
 * Turns name patterns into scene objects: both finders match whole names against an ECMAScript
 * regex, and CObjectList feeds its patterns to FindGeomObjects and keeps what its filter accepts.
 */
#include "ObjectList.h"

#include "GeomObject.h"
#include "Log.h"
#include "Scene.h"
#include "StringsFile.h"

#include <regex>

std::vector<GeomObject*> FindGeomObjects(Scene* scene, const std::string& pattern) {
  std::vector<GeomObject*> found;
  // A pattern that does not compile throws before the first object is reached, so the result is
  // then empty.
  try {
    for (GeomObject* object : scene->GetGeomObjects(pattern))
      if (object) found.push_back(object);
  } catch (const std::regex_error& error) {
    LogPrintf(MainLog, "Error: invalid object name pattern \"%s\": %s\n", pattern.c_str(), error.what());
  }
  return found;
}

std::vector<Object*> FindObjects(Scene* scene, const std::string& pattern) {
  std::vector<Object*> found;
  try {
    const std::regex compiled(pattern, std::regex::ECMAScript);
    for (const auto& entry : scene->GetObjects())
      if (entry.second && std::regex_match(entry.first, compiled)) found.push_back(entry.second);
  } catch (const std::regex_error& error) {
    LogPrintf(MainLog, "Error: invalid object name pattern \"%s\": %s\n", pattern.c_str(), error.what());
  }
  return found;
}

CObjectList::CObjectList(Scene* scene) : m_pScene(scene), m_Selected(8) { m_Selected.max_load_factor(1.0f); }

void CObjectList::SetText(const std::string& name) {
  ReadStringsFile(name.c_str(), m_Patterns);
  // m_Selected is not cleared, so objects matched by the former patterns stay selected.
  if (m_Filter) Rebuild();
}

void CObjectList::Rebuild() {
  if (!m_pScene || !m_Filter) return;
  // Objects already selected skip the filter; refused ones are asked again at each rebuild.
  for (const std::string& pattern : m_Patterns)
    for (GeomObject* object : FindGeomObjects(m_pScene, pattern))
      if (!m_Selected.count(object) && m_Filter(object)) m_Selected.insert(object);
}
