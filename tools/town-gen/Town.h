// The seven scene packs of the sample town.
#pragma once

#include "PackBuilder.h"

namespace TownGen {

void BuildTown(PackBuilder& pack);       // "Calvorda.SSS"
void BuildImposters(PackBuilder& pack);  // "Imposters.SSS"
void BuildCameras(PackBuilder& pack);    // "Cameras.SSS"
void BuildVehicles(PackBuilder& pack);   // "Vehicles.SSS"
void BuildVehiclesAdd(PackBuilder& pack);  // "Vehicles_add.SSS"
void BuildSkybox(PackBuilder& pack);     // "Skybox.sss"
void BuildUnits(PackBuilder& pack);      // "Units.SSS"

// The door numbers the town has ("Door_01" ... "Door_42").
const int kDoorCount = 42;
// The halo groups of the static lights.
extern const char* const kHaloGroups[12];
// The glass materials of the town.
extern const char* const kGlassMaterials[14];

}  // namespace TownGen
