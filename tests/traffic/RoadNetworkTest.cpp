/*
 * Checks how CarSystem builds routes and give-way links from the road segments of a scene, and
 * which routes PickRoute may hand out. Each test fills the scene, updates it and then calls Init,
 * which reads the segments from it. Routes and links are turned into text by the helpers, so they
 * can be compared with the table of expected routes or with a second system built from another
 * scene. The tests of PickRoute depend on chance, so they draw hundreds of times or more and look
 * at which starts and ends turn up. The view matters to them as well, because closed starts are
 * left out while they can be seen.
 */
#include <algorithm>
#include <sstream>

#include "TrafficTestSupport.h"

namespace {

using RoadNetwork = TrafficTest;

// The route as its segment numbers, "01 10 37".
std::string Numbers(const CarPath& route) {
  std::ostringstream text;
  // The space is written only once the stream holds text, so none leads. A name needs at least two
  // characters, as size() - 2 would wrap round on a shorter one and substr would throw.
  // "Car_path_37" gives "37".
  for (const CarPathSegment* segment : route.segments)
    text << (text.tellp() > 0 ? " " : "") << segment->Name.substr(segment->Name.size() - 2);
  return text.str();
}

std::vector<std::string> AllRoutes(const CarSystem& system) {
  std::vector<std::string> routes;
  for (const auto& route : system.routes) routes.push_back(Numbers(*route));
  return routes;
}

// segment -> names it gives way to, over the whole map.
std::vector<std::string> YieldLinks(const CarSystem& system) {
  std::vector<std::string> links;
  // A link reads "Car_path_10>Car_path_36". The order is that of the segment container, so
  // comparing two lists also compares that order.
  for (const auto& entry : system.segments)
    for (const CarPathSegment* y : entry.second.GivesWayTo) links.push_back(entry.first + ">" + y->Name);
  return links;
}

// The order counts, as the list is compared element by element and a test below picks a route by
// its index. Branches do not follow their numbers: after 09, 05 comes before 02.
const char* const kAllRoutes[] = {
    "01 10 37", "01 43 09 05 39", "01 43 09 02 03 04 23", "01 43 09 02 03 28 11 12 17",
    "01 43 09 02 03 28 11 20 45 14", "01 43 09 02 03 28 11 20 45 46", "06 27 11 12 17", "06 27 11 20 45 14",
    "06 27 11 20 45 46", "06 29 26 30 33 39", "06 29 26 30 32 34 36 41", "06 29 26 30 32 34 38 37", "06 29 26 31",
    "07 08 03 04 23", "07 08 03 28 11 12 17", "07 08 03 28 11 20 45 14", "07 08 03 28 11 20 45 46",
    "07 35 34 36 41", "07 35 34 38 37", "13 19 45 14", "13 19 45 46", "13 21 22 24 23", "13 21 22 25 26 30 33 39",
    "13 21 22 25 26 30 32 34 36 41", "13 21 22 25 26 30 32 34 38 37", "13 21 22 25 26 31", "40 42 41",
    "40 44 09 05 39", "40 44 09 02 03 04 23", "40 44 09 02 03 28 11 12 17", "40 44 09 02 03 28 11 20 45 14",
    "40 44 09 02 03 28 11 20 45 46", "47 15 18 17", "47 15 16 22 24 23", "47 15 16 22 25 26 30 33 39",
    "47 15 16 22 25 26 30 32 34 36 41", "47 15 16 22 25 26 30 32 34 38 37", "47 15 16 22 25 26 31", "47 48",
};

TEST_F(RoadNetwork, EverySegmentGivesTheThirtyNineRoutesInOrder) {
  AllSegments();
  UpdateScene();
  CarSystem system;
  system.Init(scene_.get());
  EXPECT_EQ(std::vector<std::string>(std::begin(kAllRoutes), std::end(kAllRoutes)), AllRoutes(system));
  EXPECT_EQ(48u, system.segments.size());
  ASSERT_EQ(20u, YieldLinks(system).size());
  EXPECT_EQ(std::vector<CarPathSegment*>{&system.segments["Car_path_36"]}, system.segments["Car_path_10"].GivesWayTo);
  const std::vector<CarPathSegment*> partners{&system.segments["Car_path_39"]};
  EXPECT_EQ(partners, system.segments["Car_path_07"].Partners);
  // Each control point of a segment comes in name order, the segment starts
  // where the previous one ended.
  const CarPath& first = *system.routes.front();
  // The first route is 01 10 37, so it has three start distances, counted from 0 at the beginning
  // of the route.
  ASSERT_EQ(3u, first.segmentStart.size());
  EXPECT_EQ(0.0f, first.segmentStart[0]);
  EXPECT_LT(first.segmentStart[0], first.segmentStart[1]);
}

TEST_F(RoadNetwork, MissingSegmentDropsItsRoutesAndKeepsTheGiveWayLinks) {
  AllSegments();
  UpdateScene();
  CarSystem full;
  full.Init(scene_.get());
  // The links are kept as text because the scene they came from is replaced next, and pointers
  // from two systems could not be compared.
  const std::vector<std::string> links = YieldLinks(full);

  scene_.reset(new Scene(device_));
  AllSegments(45);
  UpdateScene();
  CarSystem without;
  without.Init(scene_.get());
  std::vector<std::string> expected;
  for (const char* route : kAllRoutes)
    if (std::string(route).find("45") == std::string::npos) expected.push_back(route);
  // Ten of the 39 routes pass through 45, two for each of the starts 01, 06, 07, 13 and 40, which
  // leaves 29.
  EXPECT_EQ(29u, expected.size());
  EXPECT_EQ(expected, AllRoutes(without));
  EXPECT_EQ(links, YieldLinks(without));
  EXPECT_TRUE(without.FindRoute("Car_path_45").empty());
}

TEST_F(RoadNetwork, ReservedRoutesAndClosedEnds) {
  AllSegments();
  UpdateScene();
  CarSystem system;
  system.Init(scene_.get());
  // The closed starts 07 and 40 must be out of sight, or the first draw below could not reach all
  // 39 routes.
  LookAway();
  for (const auto& route : system.routes) {
    const std::string numbers = Numbers(*route);
    const std::string last = numbers.substr(numbers.size() - 2);
    std::set<std::string> kinds;
    if (last == "46") kinds = {"Bus"};
    if (last == "48") kinds = {"Firetruck"};
    // An empty set is expected for every route that does not end in 46 or 48, so those routes are
    // not reserved.
    EXPECT_EQ(kinds, route->kinds) << numbers;
  }

  // A car bound for 39 blocks every route to 39 and every start at 07; one
  // bound for 37 blocks 37 and 40. Open ends carry several cars.
  auto car = std::make_shared<Car>();
  auto routeTo = [&](const std::string& numbers) {
    for (const auto& route : system.routes)
      if (Numbers(*route) == numbers) return route;
    // A number string that matches no route gives a null pointer, and the calls below use the
    // result without a check. The strings must therefore be copied exactly from the table.
    return std::shared_ptr<CarPath>();
  };
  auto eligible = [&] {
    std::set<std::string> seen;
    // With even odds, 2000 draws over 39 routes make it practically impossible to miss one, so a
    // route that is absent can be taken as blocked.
    for (int i = 0; i < 2000; ++i) seen.insert(Numbers(*system.PickRoute()));
    return seen;
  };
  std::set<std::string> before = eligible();
  EXPECT_EQ(39u, before.size());
  routeTo("01 43 09 05 39")->AddCar(car);
  routeTo("06 29 26 30 32 34 38 37")->AddCar(car);
  for (const char* open : {"13 19 45 14", "06 27 11 12 17", "13 21 22 24 23", "40 42 41"}) routeTo(open)->AddCar(car);
  for (const std::string& numbers : eligible()) {
    EXPECT_NE("39", numbers.substr(numbers.size() - 2)) << numbers;
    EXPECT_NE("37", numbers.substr(numbers.size() - 2)) << numbers;
    EXPECT_NE("07", numbers.substr(0, 2)) << numbers;
    EXPECT_NE("40", numbers.substr(0, 2)) << numbers;
  }
  std::set<std::string> after = eligible();
  EXPECT_TRUE(after.count("13 19 45 14"));
  EXPECT_TRUE(after.count("06 27 11 12 17"));
  EXPECT_TRUE(after.count("13 21 22 24 23"));
  EXPECT_FALSE(after.count("40 42 41"));  // closed start tied to 37
}

TEST_F(RoadNetwork, ClosedStartsNeedAViewThatDoesNotSeeThem) {
  AllSegments();
  UpdateScene();
  CarSystem system;
  system.Init(scene_.get());
  // The view has not been moved since set-up, and in that state neither closed start may be drawn.
  for (int i = 0; i < 500; ++i) {
    const std::string start = Numbers(*system.PickRoute()).substr(0, 2);
    EXPECT_TRUE(start != "07" && start != "40") << start;
  }
  // Index 13 counts from 0 in the order of the table above. The camera is aimed at the first
  // object of segment 07, so only that start is checked afterwards.
  LookAt(*system.routes[13]->segments[0]->Objects[0]->GetPosition());  // 07 08 03 04 23
  for (int i = 0; i < 500; ++i) EXPECT_NE("07", Numbers(*system.PickRoute()).substr(0, 2));
}

}  // namespace
