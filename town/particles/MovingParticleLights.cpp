/*
 * Turns marker objects in the scene into particle lights, one CParticleLights for each pair of
 * group name and carrier name. Init reads the markers' names and transforms, removes and deletes
 * them, then builds the groups with texture, lights and tuning. The carrier, two levels above the
 * marker, must outlive the group, which keeps a plain pointer to it.
 */
#include "MovingParticleLights.h"

#include <GeomObject.h>
#include <Log.h>
#include <Object.h>
#include <Scene.h>

#include <algorithm>
#include <map>
#include <regex>
#include <vector>

namespace {

struct CarrierGroup {
  std::vector<ParticleLight> lights;
  Object* carrier = nullptr;
};

}  // namespace

void CMovingParticleLightsSystem::Init(const std::string& prefix, TuningControl* tuning, Scene* scene) {
  std::map<std::string, CarrierGroup> records;
  std::vector<Object*> markers;
  const std::regex field("Instance\\d+#([^#]+)#([^#]+)");
  unsigned count = 0;
  for (GeomObject* marker : scene->GetGeomObjects("Instance\\d+#.*")) {
    std::smatch match;
    const std::string& name = marker->GetName();
    if (!std::regex_match(name, match, field)) continue;
    Object* parent = marker->m_pParent;
    Object* carrier = parent ? parent->m_pParent : nullptr;
    if (!carrier) {
      LogPrintf(MainLog, "Particle light marker \"%s\" has no carrier two levels up; skipped\n", name.c_str());
      continue;
    }
    // "Instance3#a#big fire" gives the group big_fire, which names both the texture big_fire.png
    // and the tuning keys.
    std::string group = match[2].str();
    std::replace(group.begin(), group.end(), ' ', '_');
    CarrierGroup& record = records[group + "|" + carrier->GetName()];
    if (!record.carrier) record.carrier = carrier;
    // Marker times parent gives a transform relative to the carrier; row 4 is the position, row 3
    // the direction.
    const D3DXMATRIX m = marker->m_Local * parent->m_Local;
    record.lights.push_back({{m._41, m._42, m._43}, {m._31, m._32, m._33}});
    ++count;
    markers.push_back(marker);
  }
  for (Object* marker : markers) {
    scene->RemoveObject(marker);
    // Detached before deletion, so the parent keeps no dangling child.
    marker->m_pParent->RemoveChild(marker);
    delete marker;
  }
  LogPrintf(MainLog, " total number of particle lights: %u\n", count);
  for (auto& entry : records) {
    const std::string& key = entry.first;
    const std::string group = key.substr(0, key.find('|'));
    auto lights = std::make_shared<CParticleLights>();
    lights->SetTexture(LoadParticleLightTexture(group + ".png"));
    lights->m_pCarrier = entry.second.carrier;
    lights->m_Lights = entry.second.lights;
    lights->BindTuning(tuning, prefix + "." + group, false);
    m_Groups[key] = lights;
  }
}
