/*
 * Greys halo billboards by the angle between two normals: that of the billboard's present world
 * matrix, and that of its local matrix placed directly on its parent. AddObjects has to come
 * before BindTuning, which links the groups that exist at that moment. Update then works from the
 * angles that the links keep current in radians.
 */
#include "HaloFader.h"

#include <GeomObject.h>
#include <Scene.h>
#include <TuningControl.h>

#include <d3dx9.h>

#include <algorithm>
#include <cmath>

namespace {

const float kDegreesToRadians = 3.14159265f / 180.0f;

// The +y axis of `m` taken as a normal: through the inverse transpose.
D3DXVECTOR3 NormalY(const D3DXMATRIX& m) {
  D3DXMATRIX inverse, transposed;
  D3DXMatrixInverse(&inverse, nullptr, &m);
  D3DXMatrixTranspose(&transposed, &inverse);
  const D3DXVECTOR3 y(0, 1, 0);
  D3DXVECTOR3 n;
  D3DXVec3TransformNormal(&n, &y, &transposed);
  D3DXVec3Normalize(&n, &n);
  return n;
}

}  // namespace

unsigned HaloFadeLevel(float angle, float startAngle, float endAngle) {
  // From 0 to 90 degrees, an angle of 30 gives t = 1/3 and a level of 170. The end must lie above
  // the start; Update skips groups where it does not.
  float t = (angle - startAngle) / (endAngle - startAngle);
  if (t < 0) t = 0;
  if (t > 1) return 0;
  const float s = 1 - t;
  if (s >= 1) return 255;
  if (s > 0) return static_cast<unsigned>(s * 255 + 0.5f);
  return 0;
}

void CHaloFader::AddObjects(const std::string& groupName, Scene* scene, const std::string& pattern) {
  // Creates the group with its default angles even when nothing matches; a second call with the
  // same name appends.
  HaloFadeGroup& group = m_Groups[groupName];
  for (GeomObject* object : scene->GetGeomObjects(pattern)) {
    Object* parent = object->m_pParent;
    GeomObject* geomParent = parent && parent->GetType() == 0 ? static_cast<GeomObject*>(parent) : nullptr;
    group.entries.emplace_back(object, geomParent);
  }
}

void CHaloFader::BindTuning(TuningControl* tuning, const std::string& prefix) {
  for (auto& named : m_Groups) {
    // The link below keeps this pointer. Map nodes do not move when groups are added, but a group
    // must not be erased while its link lives.
    HaloFadeGroup* group = &named.second;
    const std::string key = prefix + "." + named.first + ".";
    const std::string start = key + "StartDisappearAngle", end = key + "EndDisappearAngle";
    if (!tuning->Exists(start)) tuning->Get(start, group->startAngle / kDegreesToRadians);
    if (!tuning->Exists(end)) tuning->Get(end, group->endAngle / kDegreesToRadians);
    tuning->AddParameterLink(start, end, [group](float a, float b) {
      group->startAngle = a * kDegreesToRadians;
      group->endAngle = b * kDegreesToRadians;
    });
  }
}

void CHaloFader::Update() {
  for (auto& named : m_Groups) {
    HaloFadeGroup& group = named.second;
    // acos never exceeds pi, so a start there could not dim anything. Skipped groups keep the
    // ambient colour they last had.
    if (group.startAngle >= 3.1415927f || group.endAngle <= group.startAngle) continue;
    for (const auto& entry : group.entries) {
      GeomObject* billboard = entry.first;
      GeomObject* parent = entry.second;
      if (!parent) continue;
      const D3DXMATRIX unturned = billboard->m_Local * parent->m_World;
      const D3DXVECTOR3 a = NormalY(billboard->m_World), b = NormalY(unturned);
      // A product a hair above 1 would give no angle at all.
      const float angle = std::acos(std::min(1.0f, std::max(-1.0f, D3DXVec3Dot(&a, &b))));
      const unsigned l = HaloFadeLevel(angle, group.startAngle, group.endAngle);
      billboard->EnableAmbient(true, false);
      billboard->m_AmbientColor = D3DCOLOR_ARGB(255, l, l, l);
    }
  }
}
