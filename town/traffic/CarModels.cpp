/*
 * Sorts the scene's car models into kinds by name and gathers the position objects where parked
 * clones of each kind may stand. Entries are built in a map by kind, then copied out in a fixed
 * order.
 */
#include "CarModels.h"

#include <cstdio>
#include <map>

#include "GeomObject.h"
#include "ObjectList.h"

namespace {

const char* ModelKind(const std::string& name) {
  // The bus test looks for "static" anywhere in the name: Bus_01_static becomes BusStatic, Bus_01
  // becomes Bus. A fire truck is recognised by one exact pickup name; other pickups are General.
  if (name.compare(0, 3, "Bus") == 0) return name.find("static") != std::string::npos ? "BusStatic" : "Bus";
  if (name.compare(0, 6, "Police") == 0) return "Police";
  if (name == "Pickup_03_02") return "Firetruck";
  return "General";
}

}  // namespace

std::vector<CarModelEntry> CollectCarModels(Scene* scene, uint64_t numCars, std::vector<std::string>* modelNames) {
  std::map<std::string, CarModelEntry> entries;
  for (const char* kind : {"General", "Police", "Bus", "BusStatic", "Firetruck"}) entries[kind].name = kind;
  for (GeomObject* model : FindGeomObjects(scene, "(Pickup|Sedan|Police|Bus)_[0-9]+(_[0-9]+)?(_static)?")) {
    const std::string name = model->Object::GetName();
    entries[ModelKind(name)].variants.Add(name);
    if (modelNames) modelNames->push_back(name);
  }
  entries["Bus"].drivingCount = 1;
  entries["BusStatic"].drivingCount = 0;
  entries["Police"].drivingCount = 1;
  entries["Firetruck"].drivingCount = 1;
  entries["General"].drivingCount = numCars;

  // Group keys run 01, 02, 03 and so on, and the search ends at the first number without
  // positions, so numbering must have no gaps.
  for (unsigned long n = 1;; ++n) {
    char key[32];
    snprintf(key, sizeof(key), "%02lu", n);
    std::vector<GeomObject*> positions = FindGeomObjects(scene, std::string("Car_static_position_") + key + "_[0-9]+");
    if (positions.empty()) break;
    entries["General"].parkingGroups[key].positions = positions;
  }
  entries["BusStatic"].parkingGroups["01"].positions = FindGeomObjects(scene, "Bus_static_position_[0-9]+");
  entries["Firetruck"].parkingGroups["01"].positions = FindGeomObjects(scene, "Firetruck_static_position_[0-9]+");
  entries["Police"].parkingGroups["01"].positions = FindGeomObjects(scene, "Police_static_position_[0-9]+");

  std::vector<CarModelEntry> ordered;
  // The map iterates alphabetically, so the required order is spelled out here.
  for (const char* kind : {"General", "Bus", "BusStatic", "Police", "Firetruck"}) ordered.push_back(entries[kind]);
  return ordered;
}
