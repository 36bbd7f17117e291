// The town's car models sorted into their kinds, with their parking places.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CarSystem.h"

class Scene;

// The five kinds in the car system's order ("General", "Bus", "BusStatic",
// "Police", "Firetruck"): every model of the scene by its name, the driving
// counts (numCars general cars) and the parking groups. modelNames receives
// the models found, in name order.
std::vector<CarModelEntry> CollectCarModels(Scene* scene, uint64_t numCars, std::vector<std::string>* modelNames);
