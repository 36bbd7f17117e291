// A synthetic town for the population scripts, written with the pack
// writer: skinned person models with every clip frame, a walk surface, and
// the zones, doors, points of interest, crossings and static places of the
// town's people.
#pragma once

#include <PackWriter.h>

#include <d3dx9.h>

#include <string>
#include <vector>

namespace PopulationFixture {

// Frame f of a clip at 30 frames a second, in milliseconds.
int FrameMs(int frame);

// A person model "<name>": root dummy "<name>_dummy" at `at`, armature
// "<name>_armature" with the bones "#Unit_Pelvis", "#Unit_Spine" and
// "#Unit_Head" keyed over frames 0 to 540, a skinned box mesh "<name>"
// on those bones, materials "<name>_01" to "_NN" with the diffuse map
// "Unit_coat.tga" (AddPeople adds the image) and two skates
// "<name>_skate_01" and "_02".
void AddPerson(ScenePack::Scene& pack, const std::string& name, int materials, const D3DXVECTOR3& at);

// Every person model the population scripts name, parked in a row far
// below the town.
void AddPeople(ScenePack::Scene& pack);

// A flat walk surface of two triangles from (x0, y0) to (x1, y1) at z.
void AddSurface(ScenePack::Scene& pack, const std::string& name, float x0, float y0, float x1, float y1,
                float z = 0.0f);

// A dummy node at the point, under `parent` (relative to it).
void AddDummy(ScenePack::Scene& pack, const std::string& name, const D3DXVECTOR3& at,
              const std::string& parent = "");

// A house door "Door_NN" keyed open over frames 0 to 19 and shut again
// over 19 to 39, with "In_DummyNN" inside and "Out_DummyNN" on the
// pavement; `outside` false leaves the outside dummy out.
void AddDoor(ScenePack::Scene& pack, int index, const D3DXVECTOR3& inside, const D3DXVECTOR3& outside,
             bool withOutside = true);

// A crossing "<name>_in" / "<name>_out".
void AddCrossing(ScenePack::Scene& pack, const std::string& name, const D3DXVECTOR3& in, const D3DXVECTOR3& out);

// The walking town of the main population: surface "Unit_walk_01" from
// (0, 0) to (100, 60) with the zones North (y > 40), Center and South
// (y < 10), their doors, points of interest and crossings, the static
// places (the pickup's driver seat on the moving node "Pickup_01"; two
// locomotive driver places for one driver, "Loco_01_..." and
// "Loco_02_driver_position_01") and "UnitMatrixObject"; with every person
// model.
ScenePack::Scene Town();

// Names of the fixture town's static places, by kind; the required ones
// all have people enough (the locomotives' are not listed).
std::vector<std::string> RequiredPlaces();
std::vector<std::string> OptionalPlaces();

}  // namespace PopulationFixture
