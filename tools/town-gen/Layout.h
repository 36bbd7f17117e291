// Where things stand in the sample town (metres, x east, y north, z up):
// the terrain, the river south of the streets, the road network and the
// places the camera flights look at.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

namespace TownGen {

// The river runs west to east south of the streets; the water lies at
// kWaterLevel between banks kRiverHalfWidth from its middle line.
const float kWaterLevel = -1.5f;
const float kRiverHalfWidth = 14.0f;
float RiverMiddle(float x);
// Ground height: flat town, the river valley, hills beyond the streets.
float GroundHeight(float x, float y);

// Landmarks.
const D3DXVECTOR3 kClockTower(22.0f, -100.0f, 0.0f);
const D3DXVECTOR3 kTownHall(-22.0f, -100.0f, 0.0f);
const D3DXVECTOR3 kBridge(0.0f, -128.0f, 0.0f);      // Bridge_01 over the river, running north-south
const D3DXVECTOR3 kFootBridge(-90.0f, -128.0f, 0.0f);
const D3DXVECTOR3 kWaterfall(280.0f, -128.0f, 0.0f);
const D3DXVECTOR3 kStation(-40.0f, 150.0f, 0.0f);
const float kRailwayY = 135.0f;
const D3DXVECTOR3 kLighthouse(-300.0f, -150.0f, 0.0f);
const D3DXVECTOR3 kFair(230.0f, 40.0f, 0.0f);         // ice rink, carousel, Ferris wheel, stalls
const D3DXVECTOR3 kHeliport(-235.0f, 60.0f, 0.0f);
const D3DXVECTOR3 kMoonDirection(0.2f, 1.0f, 0.265f);  // from the town, north and up

// One road segment "Car_path_NN": its successors come from the road table;
// its points run from where its predecessors end.
struct RoadSegment {
  int number;
  D3DXVECTOR3 from;                  // the start junction
  std::vector<D3DXVECTOR3> points;  // the markers, the start junction only where nothing leads in
};
std::vector<RoadSegment> RoadNetwork();
// Whether (x, y) is within `margin` metres of a road's middle line.
bool NearRoad(const std::vector<RoadSegment>& roads, float x, float y, float margin);

}  // namespace TownGen
