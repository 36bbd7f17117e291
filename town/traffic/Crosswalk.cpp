/*
 * Decides at a crossing whether cars or people may go. Script messages mark a crossing as occupied
 * or waiting, the traffic light writes a mode into the crosswalks it drives, and GetState combines
 * both into the answer for the cars. Refresh later turns waiting requests into occupied ones when
 * the state allows it.
 */
#include "Crosswalk.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "GeomObject.h"
#include "ObjectList.h"
#include "Scene.h"
#include "TuningControl.h"

namespace {

void Show(GeomObject* object, bool visible) {
  if (object) object->SetVisible(visible, true);
}

}  // namespace

// Pairs are numbered from 01 without gaps: the search ends at the first number that lacks either
// marker, and neither marker of a half pair is hidden.
Crosswalk::Crosswalk(Scene* scene, lua_Proxy* messageSource, const std::string& name) : proxy(messageSource) {
  for (int i = 1; scene; ++i) {
    char in[256], out[256];
    snprintf(in, sizeof(in), "%s_%02i_in", name.c_str(), i);
    snprintf(out, sizeof(out), "%s_%02i_out", name.c_str(), i);
    GeomObject* inMarker = scene->GetGeomObject(in);
    GeomObject* outMarker = scene->GetGeomObject(out);
    if (!inMarker || !outMarker) break;
    Show(inMarker, false);
    Show(outMarker, false);
    crossings.push_back({inMarker, outMarker, false, false});
  }
  if (proxy) proxy->AddMessageListener(this);
}

Crosswalk::~Crosswalk() { StopListening(); }

// Clearing the proxy makes a second call do nothing, so the destructor can follow an explicit call
// even when the proxy has gone.
void Crosswalk::StopListening() {
  if (proxy) proxy->RemoveMessageListener(this);
  proxy = nullptr;
}

// Several crosswalks can share a proxy, because a name that fits none of the in-markers changes
// nothing. "Crosswalk occupied: Crosswalk_01_02_in" reaches the second pair of Crosswalk_01:
// occupied at once in state 3, otherwise waiting until Refresh.
void Crosswalk::OnMessage(const std::string& text) {
  static const std::regex pattern("Crosswalk (occupied|released): (.*)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return;
  const bool isOccupied = match[1] == "occupied";
  const std::string name = match[2];
  for (Crossing& crossing : crossings) {
    if (crossing.inMarker->Object::GetName() != name) continue;
    if (!isOccupied) {
      crossing.occupied = false;
      crossing.waiting = false;
    } else if (GetState() == 3) {
      crossing.occupied = true;
      crossing.waiting = false;
    } else {
      crossing.waiting = true;
    }
  }
}

bool Crosswalk::IsOccupied() {
  for (const Crossing& crossing : crossings) {
    if (crossing.occupied) return true;
    if (mode == 1 && crossing.inMarker->IsVisible()) return true;
  }
  return false;
}

// People still on the road hold cars back after the light changes: mode 2 with an occupied
// crossing falls through to 0, which grants no new requests either. In mode 1 occupancy alone
// chooses between 3 and 2.
int Crosswalk::GetState() {
  if (mode == 2 && !IsOccupied()) return 2;
  if (mode == 3) return 3;
  if (mode == 1) return IsOccupied() ? 3 : 2;
  return 0;
}

void Crosswalk::Refresh() {
  for (Crossing& crossing : crossings) {
    if (crossing.waiting && GetState() == 3) {
      crossing.occupied = true;
      crossing.waiting = false;
    }
    Show(crossing.outMarker, GetState() == 3);
  }
}

TrafficLight::TrafficLight(Scene* scene, const std::string& vehicleLightName, const std::string& pedestrianLightName) {
  for (GeomObject* head : FindGeomObjects(scene, vehicleLightName + "_[0-9]+")) {
    const std::string name = head->Object::GetName();
    vehicleSignals.push_back(
        {scene->GetGeomObject(name + "_red"), scene->GetGeomObject(name + "_yellow"), scene->GetGeomObject(name + "_green")});
  }
  for (GeomObject* head : FindGeomObjects(scene, pedestrianLightName + "_[0-9]+")) {
    const std::string name = head->Object::GetName();
    pedestrianSignals.push_back({scene->GetGeomObject(name + "_green"), scene->GetGeomObject(name + "_red")});
  }
}

void TrafficLight::BindTuning(TuningControl* tuning, const std::string& prefix) {
  if (!tuning) return;
  const std::string red = prefix + ".RedDuration", green = prefix + ".GreenDuration",
                    yellow = prefix + ".YellowDuration";
  tuning->Get(red, redTime);
  tuning->Get(green, greenTime);
  tuning->Get(yellow, yellowTime);
  tuning->AddParameterLink(red, green, yellow, [this](float r, float g, float y) {
    redTime = r;
    greenTime = g;
    yellowTime = y;
    // The cycle restarts at green, since the old time could fall into another phase under the new
    // durations.
    time = 0.0f;
  });
}

// With the defaults 10, 1 and 5 the cycle wraps at 16: 10 is still green, 10.5 is yellow with mode
// 0, and 12 is red with mode 3. If the three durations are 0, fmodf gives NaN and the negated
// tests choose green.
void TrafficLight::Update(float dt) {
  const float g = greenTime, y = yellowTime, r = redTime;
  time = fmodf(time + dt, g + r + y);
  int mode = 0;
  if (!(time > g)) {
    phase = 1;
    mode = 2;
  } else if (!(time > g + y)) {
    phase = 3;
    mode = 0;
  } else if (!(time > g + y + r)) {
    phase = 2;
    mode = 3;
  } else {
    phase = 0;
    mode = 0;
  }
  for (const std::shared_ptr<Crosswalk>& crosswalk : crosswalks) crosswalk->mode = mode;
  for (const VehicleSignal& signal : vehicleSignals) {
    Show(signal.red, phase == 2);
    Show(signal.yellow, phase == 3);
    Show(signal.green, phase == 1);
  }
  for (const PedestrianSignal& signal : pedestrianSignals) {
    Show(signal.green, phase == 2);
    Show(signal.red, phase != 2);
  }
}
