/*
 * Shows a random number of objects on distinct random places and re-picks them when the camera
 * changes or a limit is tuned. Init must run first: it collects both sets, resets the objects'
 * local transforms and links the tuning keys to this group. Update then hides every object it
 * collected and attaches each chosen one to a place as its child. The number of usable pairs caps
 * tuned limits, and the limit handlers keep the minimum no greater than the maximum.
 */
#include "RandomVisibleGroup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "GeomObject.h"
#include "Object.h"
#include "ObjectList.h"
#include "TuningControl.h"

namespace {

// 90 / 32767: a seed offset of 0 to 90 from rand().
const float kSeedScale = 0.0027466659f;

// Only the counters are cleared; `last` stays, so a new selection does not open with the previous
// one's final pick when there is another choice.
void ResetUsage(CRandomSelector<GeomObject*>& selector) { std::fill(selector.usage.begin(), selector.usage.end(), 0); }

}  // namespace

void CRandomVisibleGroup::Init(Scene* scene, TuningControl* tuning, const std::string& prefix,
                               const std::string& placePattern, const std::string& objectPattern) {
  m_pTuning = tuning;
  m_Prefix = prefix;
  for (GeomObject* place : FindGeomObjects(scene, placePattern)) {
    AddNoiseModifiers(place, tuning, prefix);
    places.Add(place);
  }
  for (GeomObject* object : FindGeomObjects(scene, objectPattern)) {
    if (objectFilter && !objectFilter(object)) continue;
    // With an identity local matrix the object takes on the pose of the place it becomes a child
    // of.
    D3DXMatrixIdentity(&object->m_Local);
    if (object->m_bFrozen) object->Unfreeze();
    objects.push_back(object);
    objectSelector.Add(object);
  }
  maxVisible = PairCount();

  tuning->Get(prefix + ".MinVisible", static_cast<float>(minVisible));
  tuning->Get(prefix + ".MaxVisible", static_cast<float>(maxVisible));
  tuning->AddParameterLink(prefix + ".MinVisible", [this](float v) { OnMinVisibleChanged(v); });
  tuning->AddParameterLink(prefix + ".MaxVisible", [this](float v) { OnMaxVisibleChanged(v); });
  tuning->Get(prefix + ".UpdateInterval", static_cast<float>(updateInterval));
  tuning->AddParameterLink(prefix + ".UpdateInterval",
                           [this](float v) { updateInterval = static_cast<uint64_t>(v > 0.0f ? v : 0.0f); });
  tuning->Get(prefix + ".MinVisibleOnStart", static_cast<float>(minVisibleOnStart));
  tuning->AddParameterLink(prefix + ".MinVisibleOnStart", [this](float v) {
    minVisibleOnStart = std::min(static_cast<uint64_t>(v > 0.0f ? v : 0.0f), PairCount());
  });
  firstSelection = true;
}

void CRandomVisibleGroup::AddNoiseModifiers(Object* place, TuningControl* tuning, const std::string& prefix) {
  rotations.push_back(std::make_unique<CNoiseRotation>());
  translations.push_back(std::make_unique<CNoiseTranslation>());
  // The group owns the modifiers and the place gets plain pointers. Each modifier is a heap object
  // of its own, so the pointers stay valid while the vectors grow.
  CNoiseRotation* rotation = rotations.back().get();
  CNoiseTranslation* translation = translations.back().get();
  const auto link = [&](CNoiseCoord* noise, const std::string& key) {
    tuning->AddParameterLink(key + ".Strength.x", key + ".Strength.y", key + ".Strength.z",
                             [noise](float x, float y, float z) { noise->SetStrength(x, y, z); });
    tuning->AddParameterLink(key + ".Frequency.x", key + ".Frequency.y", key + ".Frequency.z",
                             [noise](float x, float y, float z) { noise->SetFrequency(x, y, z); });
  };
  link(rotation, prefix + ".Noise.Rotation");
  link(translation, prefix + ".Noise.Translation");
  // Each place draws from its own seed range, 0 to 90 for the first and 100 to 190 for the second,
  // so that no two places share a seed.
  const float s1 = static_cast<float>(rand()) * kSeedScale + nextSeedBase;
  rotation->m_SeedOffset = D3DXVECTOR3(s1, s1, s1);
  const float s2 = static_cast<float>(rand()) * kSeedScale + nextSeedBase;
  translation->m_SeedOffset = D3DXVECTOR3(s2, s2, s2);
  nextSeedBase += 100.0f;
  place->m_Modifiers.push_back(rotation);
  place->m_Modifiers.push_back(translation);
}

uint64_t CRandomVisibleGroup::PairCount() const {
  return std::min(static_cast<uint64_t>(places.items.size()), static_cast<uint64_t>(objects.size()));
}

void CRandomVisibleGroup::Update() {
  for (GeomObject* object : objects) {
    if (object->m_pParent) object->m_pParent->RemoveChild(object);
    object->SetVisible(false, true);
  }
  // The limits' low 32 bits, as signed numbers.
  const int32_t low = static_cast<int32_t>(minVisible);
  // Limits of 2 and 5 give a span of 4 and so 2 plus 0 to 3. A span of 0 or less cannot serve as
  // the modulo and falls back to the minimum.
  const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(maxVisible) - static_cast<uint32_t>(minVisible) + 1u);
  int64_t n = low + (span > 0 ? rand() % span : 0);
  n = std::min<int64_t>(n, static_cast<int64_t>(places.items.size()));
  n = std::min<int64_t>(n, static_cast<int64_t>(objects.size()));
  if (firstSelection) {
    n = std::max<int64_t>(n, static_cast<int64_t>(minVisibleOnStart));
    firstSelection = false;
  }
  // With equal counters, and as long as n fits both lists, least-used picking yields distinct
  // places and objects.
  ResetUsage(places);
  ResetUsage(objectSelector);
  for (int64_t i = 0; i < n; ++i) {
    GeomObject* place = places.NextItem();
    GeomObject* object = objectSelector.NextItem();
    if (!place || !object) break;
    place->AddChild(object);
    object->SetVisible(true, true);
    if (onShown) onShown(object);
  }
}

void CRandomVisibleGroup::OnCameraChanged() {
  if (updateInterval == 0) {
    // Counted once, so only the first change selects.
    if (shotCounter == 0) {
      ++shotCounter;
      Update();
    }
    return;
  }
  // An interval of 3 selects on calls 1, 4 and 7.
  const uint64_t r = shotCounter % updateInterval;
  ++shotCounter;
  if (r == 0) Update();
}

bool CRandomVisibleGroup::RejectLimit(float value, const char* key) {
  // With 4 pairs, a value of 6 puts 4 in the key and makes the handler return without touching the
  // limit.
  const float pairs = static_cast<float>(PairCount());
  if (value >= 0.0f && value <= pairs) return false;
  // NaN fails both comparisons and is stored as 0.
  *m_pTuning->Get(m_Prefix + key, 0.0f) = value > pairs ? pairs : 0.0f;
  return true;
}

void CRandomVisibleGroup::OnMinVisibleChanged(float value) {
  if (RejectLimit(value, ".MinVisible")) return;
  minVisible = static_cast<uint64_t>(value);
  // Raising the minimum drags the maximum along, in the field and in the key. The selection then
  // changes at once, without waiting for a camera change.
  if (maxVisible < minVisible) {
    maxVisible = minVisible;
    *m_pTuning->Get(m_Prefix + ".MaxVisible", 0.0f) = static_cast<float>(minVisible);
  }
  Update();
}

void CRandomVisibleGroup::OnMaxVisibleChanged(float value) {
  if (RejectLimit(value, ".MaxVisible")) return;
  maxVisible = static_cast<uint64_t>(value);
  if (maxVisible < minVisible) {
    minVisible = maxVisible;
    *m_pTuning->Get(m_Prefix + ".MinVisible", 0.0f) = static_cast<float>(maxVisible);
  }
  Update();
}
