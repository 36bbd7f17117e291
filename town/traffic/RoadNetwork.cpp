// The town's fixed road network: the road table, the partner and give-way
// links, route finding and the crossings.
#include <cstdio>

#include "CarSystem.h"

namespace {

// A row of the table, linking segments by number. Row 1 can start a route, leads on to 10 or 43
// and cannot end one. A null reservedKind adds no kind to the segment.
struct RoadRow {
  int number;
  std::vector<int> successors;
  bool isStart, isEnd, isOpen;
  const char* reservedKind;
};

// The 48 road segments.
const RoadRow kRoadTable[] = {
    {1, {10, 43}, true, false, true, nullptr},   {2, {3}, false, false, false, nullptr},
    {3, {4, 28}, false, false, false, nullptr},  {4, {23}, false, false, false, nullptr},
    {5, {39}, false, false, false, nullptr},     {6, {27, 29}, true, false, true, nullptr},
    {7, {8, 35}, true, false, false, nullptr},   {8, {3}, false, false, false, nullptr},
    {9, {5, 2}, false, false, false, nullptr},   {10, {37}, false, false, false, nullptr},
    {11, {12, 20}, false, false, false, nullptr}, {12, {17}, false, false, false, nullptr},
    {13, {19, 21}, true, false, true, nullptr},  {14, {}, false, true, true, nullptr},
    {15, {18, 16}, false, false, true, nullptr}, {16, {22}, false, false, false, nullptr},
    {17, {}, false, true, true, nullptr},        {18, {17}, false, false, false, nullptr},
    {19, {45}, false, false, false, nullptr},    {20, {45}, false, false, false, nullptr},
    {21, {22}, false, false, false, nullptr},    {22, {24, 25}, false, false, false, nullptr},
    {23, {}, false, true, true, nullptr},        {24, {23}, false, false, false, nullptr},
    {25, {26}, false, false, false, nullptr},    {26, {30, 31}, false, false, false, nullptr},
    {27, {11}, false, false, false, nullptr},    {28, {11}, false, false, false, nullptr},
    {29, {26}, false, false, false, nullptr},    {30, {33, 32}, false, false, false, nullptr},
    {31, {}, false, true, false, nullptr},       {32, {34}, false, false, false, nullptr},
    {33, {39}, false, false, false, nullptr},    {34, {36, 38}, false, false, false, nullptr},
    {35, {34}, false, false, false, nullptr},    {36, {41}, false, false, false, nullptr},
    {37, {}, false, true, false, nullptr},       {38, {37}, false, false, false, nullptr},
    {39, {}, false, true, false, nullptr},       {40, {42, 44}, true, false, false, nullptr},
    {41, {}, false, true, true, nullptr},        {42, {41}, false, false, false, nullptr},
    {43, {9}, false, false, false, nullptr},     {44, {9}, false, false, false, nullptr},
    {45, {14, 46}, false, false, false, nullptr}, {46, {}, false, true, false, "Bus"},
    {47, {15, 48}, true, false, true, nullptr},  {48, {}, false, true, false, "Firetruck"},
};

// Segment X gives way to segment Y, in this order.
const int kYieldLinks[][2] = {{10, 36}, {42, 36}, {44, 36}, {44, 43}, {8, 2},   {33, 2},  {35, 2},
                              {35, 32}, {28, 29}, {28, 27}, {29, 24}, {29, 25}, {24, 28}, {24, 4},
                              {20, 19}, {20, 21}, {21, 16}, {21, 18}, {18, 12}, {18, 20}};

// Pads to two digits, so 7 becomes Car_path_07. The same spelling keys the segments map, fills the
// successor lists and is written out in Init, and it has to match the names in the scene.
std::string SegmentName(int number) {
  char name[32];
  snprintf(name, sizeof(name), "Car_path_%02d", number);
  return name;
}

}  // namespace

// The models must be filled in beforehand, as their clones are made here. The network comes first
// because both kinds of link look their segments up in the map and silently skip a pair with a
// missing one.
void CarSystem::Init(Scene* townScene) {
  scene = townScene;
  BuildPathNetwork(townScene);
  LinkPaths("Car_path_07", "Car_path_39");
  LinkPaths("Car_path_37", "Car_path_40");
  LinkIntersections();
  for (CarModelEntry& entry : models) {
    // A failed clone is left out, so cars can end up with fewer than drivingCount for this model.
    for (uint64_t i = 0; i < entry.drivingCount; ++i)
      if (std::shared_ptr<Car> car = AddCarModel(entry, false)) cars.push_back(car);
    // The groups only determine how many clones are made. The clones go into one list for the
    // entire entry, with no tie to the group that was counted.
    for (auto& group : entry.parkingGroups)
      for (size_t i = 0; i < group.second.positions.size(); ++i)
        if (std::shared_ptr<Car> car = AddCarModel(entry, true)) entry.parkedClones.push_back(car);
  }
}

// Works in two passes, because a successor can have a lower number than its predecessor, such as 9
// leading to 2, and FindRoute needs the complete map.
void CarSystem::BuildPathNetwork(Scene* townScene) {
  for (const RoadRow& row : kRoadTable) {
    const std::string name = SegmentName(row.number);
    CarPathSegment segment(townScene, "Instance[0-9]+#" + name);
    // A segment without scene objects stays out of the map, and the routes and links that would
    // use it drop out as well.
    if (segment.Objects.empty()) continue;
    segment.Name = name;
    segment.IsStart = row.isStart;
    segment.IsEnd = row.isEnd;
    segment.IsOpen = row.isOpen;
    segment.IsFree = true;
    if (row.reservedKind) segment.ReservedKinds.insert(row.reservedKind);
    for (int successor : row.successors) segment.Successors.push_back(SegmentName(successor));
    segments[name] = segment;
  }
  // Each route from a start to an end becomes its own CarPath, so a segment shared by several
  // routes appears in several chains.
  for (auto& entry : segments) {
    if (!entry.second.IsStart) continue;
    for (const std::vector<std::string>& names : FindRoute(entry.first)) {
      std::vector<CarPathSegment*> chain;
      for (const std::string& name : names) {
        auto found = segments.find(name);
        if (found != segments.end()) chain.push_back(&found->second);
      }
      auto route = std::make_shared<CarPath>();
      route->BuildSpline(chain);
      routes.push_back(route);
    }
  }
}

// The link is mutual. It stores addresses of map elements, which stay valid while a std::map grows
// but not once a segment is erased.
void CarSystem::LinkPaths(const std::string& nameA, const std::string& nameB) {
  auto a = segments.find(nameA), b = segments.find(nameB);
  if (a == segments.end() || b == segments.end()) return;
  a->second.Partners.push_back(&b->second);
  b->second.Partners.push_back(&a->second);
}

// Works one way: the pair 10, 36 puts 36 on the list of 10 and leaves 36 unchanged.
void CarSystem::AddYieldLink(const std::string& nameX, const std::string& nameY) {
  auto x = segments.find(nameX), y = segments.find(nameY);
  if (x == segments.end() || y == segments.end()) return;
  x->second.GivesWayTo.push_back(&y->second);
}

void CarSystem::LinkIntersections() {
  for (const auto& link : kYieldLinks) AddYieldLink(SegmentName(link[0]), SegmentName(link[1]));
}

// Searches depth first, putting this name in front of the routes of each successor. With all
// segments present, 40 yields 40-42-41 first, then 40-44-9-5-39, six routes in all. The recursion
// ends because the successors never lead back to an earlier segment; new rows must keep it so.
std::vector<std::vector<std::string>> CarSystem::FindRoute(const std::string& name) const {
  std::vector<std::vector<std::string>> found;
  auto segment = segments.find(name);
  if (segment == segments.end()) return found;
  if (segment->second.IsEnd) found.push_back({name});
  for (const std::string& successor : segment->second.Successors) {
    if (!segments.count(successor)) continue;
    for (std::vector<std::string>& rest : FindRoute(successor)) {
      rest.insert(rest.begin(), name);
      found.push_back(rest);
    }
  }
  return found;
}

// Needs Init to have set the scene and built the routes. The crossings must exist before the light
// takes its share and before the routes are attached. A second call would append the crossings
// again.
void CarSystem::InitCrossings(lua_Proxy* proxy) {
  if (!scene || !proxy) return;
  InitCrosswalks(scene, proxy);
  InitTrafficLights(scene);
  for (const std::shared_ptr<CarPath>& route : routes) route->AttachCrosswalks(crossings);
}

// The order counts, because InitTrafficLights picks its crossings by index.
void CarSystem::InitCrosswalks(Scene* townScene, lua_Proxy* proxy) {
  for (const char* name : {"Crosswalk_01", "Crosswalk_02", "Crosswalk_03", "Crosswalk_04"})
    crossings.push_back(std::make_shared<Crosswalk>(townScene, proxy, name));
}

// Crosswalk_01 and Crosswalk_02 are shared with the light, which sets their mode. The other two
// keep mode 1 and go by occupancy.
void CarSystem::InitTrafficLights(Scene* townScene) {
  trafficLight.reset(new TrafficLight(townScene, "Traffic_light", "Pedestrian_light"));
  for (size_t i = 0; i < 2 && i < crossings.size(); ++i) trafficLight->crosswalks.push_back(crossings[i]);
}
