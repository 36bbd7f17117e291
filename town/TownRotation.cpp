// Rotors, the Ferris wheel and the carousel with its horses.
#include <cmath>
#include <regex>

#include "Calvorda.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "Noise.h"
#include "ObjectList.h"
#include "Scene.h"

namespace {

// The float just above pi / 180.
const float kToRadians = 0.017453294f;
const double kTwoPi = 6.283185307179586;

// Overwrites only the translation row, so rotation and scale survive. The height is counted from
// the stored base each time, which keeps offsets from adding up over the frames.
void SetHorseHeight(GeomObject* horse, const D3DXVECTOR3& base, float offset) {
  horse->m_Local._41 = base.x;
  horse->m_Local._42 = base.y;
  horse->m_Local._43 = base.z + offset;
  horse->m_bFrozen = false;
}

}  // namespace

void Calvorda::InitRotationObjects() {
  const std::regex numbered("(.*?)_[0-9]+");
  for (GeomObject* object : FindGeomObjects(m_pMainScene, ".*rotor.*|.*(R|r)otation.*")) {
    // The link captures an index and not a pointer, because later push_back calls may move the
    // records.
    const size_t index = m_RotationObjects.size();
    m_RotationObjects.push_back({object, 0.0f, 0.0f, 0.0f});
    std::smatch match;
    const std::string& name = object->GetName();
    // Objects that differ only in a trailing number share one set of parameters: "rotor_01" and
    // "rotor_02" both read "RotationObjects.rotor". A name without such a number is used whole.
    const std::string group = std::regex_match(name, match, numbered) ? match[1].str() : name;
    const std::string prefix = "RotationObjects." + group;
    m_Tuning.AddParameterLink(prefix + ".speed", prefix + ".speedChangeFreq", prefix + ".speedMaxDelta",
                              [this, index](float speed, float frequency, float delta) {
                                RotationObject& record = m_RotationObjects[index];
                                // Tuning values are in degrees and stored in radians, so a speed
                                // of 90 becomes about 1.571.
                                record.speed = speed * kToRadians;
                                record.changeFrequency = frequency * kToRadians;
                                record.maxDelta = delta * kToRadians;
                              });
  }
}

void Calvorda::InitCarousel() {
  if (GeomObject* carousel = m_pMainScene->GetGeomObject("Carousel_rotation_01_export"))
    carousel->EnableAmbient(false, true);
  // Horses must be numbered from 01 without gaps, as the first missing number ends the search:
  // with 01, 02 and 04 in the scene, 04 is not found.
  for (unsigned long n = 1;; ++n) {
    GeomObject* horse = m_pMainScene->GetGeomObject(FormatString("Carousel_horse_%02lu", n));
    if (!horse) break;
    if (horse->GetNumMeshes() > 0) {
      Material* material = horse->GetMesh(0)->GetMaterial();
      if (material && material->GetTechnique()) material->BindTuningVariables(&m_Tuning, "Horses.");
    }
    horse->EnableAmbient(false, true);
    // Odd numbers go to group 1 and even ones to group 0. The groups start half a turn apart, so
    // neighbouring numbers move in opposition.
    CarouselGroup& group = m_CarouselGroups[n % 2];
    group.horses.push_back(horse);
    group.basePositions.push_back(*horse->GetLocalPosition());
  }
  m_CarouselGroups[0].phase = 0.0;
  m_CarouselGroups[1].phase = 3.1415927f;
  for (CarouselGroup& group : m_CarouselGroups) group.speed = 1.0f;
  m_Tuning.Get("CarouselHorses.Speed", 1.0f);
  m_Tuning.Get("CarouselHorses.Displacement", 0.3f);
  m_Tuning.AddParameterLink("CarouselHorses.Speed", "CarouselHorses.Displacement", [this](float speed, float amplitude) {
    for (CarouselGroup& group : m_CarouselGroups) {
      group.speed = speed;
      group.amplitude = amplitude;
    }
  });
}

void Calvorda::UpdateRotationObjects(double t, float dt) {
  for (RotationObject& record : m_RotationObjects) {
    // One value serves as all three noise coordinates, giving a smooth curve over time that varies
    // the speed around its base. With maxDelta 0 the speed is constant.
    const float x = NoiseArgument(record.changeFrequency * t);
    const float n = PerlinNoise3(x, x, x);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, (n * record.maxDelta + record.speed) * dt);
    Object* object = record.object;
    // With Direct3D's row vectors the left factor acts first, so the object turns about its own z
    // axis and keeps its place.
    object->m_Local = turn * object->m_Local;
    if (object->m_bFrozen) object->Unfreeze();
  }
}

void Calvorda::UpdateCarousel(float dt) {
  for (CarouselGroup& group : m_CarouselGroups) {
    // Within one turn, so the phase keeps advancing however long the run.
    group.phase = std::fmod(group.phase + static_cast<double>(dt) * group.speed, kTwoPi);
    // The cosine plus one runs from 0 to 2, so a positive amplitude never takes a horse below its
    // base: 0.3 gives offsets from 0 to 0.6.
    const float offset = (static_cast<float>(std::cos(group.phase)) + 1.0f) * group.amplitude;
    for (size_t i = 0; i < group.horses.size(); ++i) SetHorseHeight(group.horses[i], group.basePositions[i], offset);
  }
}
