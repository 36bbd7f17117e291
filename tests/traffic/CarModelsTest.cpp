// The car models sorted into their kinds and the parking groups found by
// number, on a scene of bare nodes.
#include <map>

#include "CarModels.h"
#include "TrafficTestSupport.h"

namespace {

class CarModels : public TrafficTest {
 protected:
  // The map points into the caller's vector, which must outlive it and must not grow. If two
  // entries had the same name, the later one would win.
  std::map<std::string, const CarModelEntry*> ByKind(const std::vector<CarModelEntry>& entries) {
    std::map<std::string, const CarModelEntry*> kinds;
    for (const CarModelEntry& entry : entries) kinds[entry.name] = &entry;
    return kinds;
  }
};

TEST_F(CarModels, NamesPickTheKindAndOnlyTheFiretruckNameIsSpecial) {
  // Nine nodes: a car of no known kind and a glass part are among them and must not become
  // variants, which leaves the seven names counted at the end.
  for (const char* name : {"Sedan_01", "Pickup_03_01", "Pickup_03_02", "Police_01", "Police_02_static", "Bus_01",
                           "Bus_01_static", "Van_01", "Sedan_01_glass_01"})
    Node(name, D3DXVECTOR3(0, 0, 0));
  std::vector<std::string> names;
  const std::vector<CarModelEntry> entries = CollectCarModels(scene_.get(), 7, &names);
  // This must be fatal, because the loop below indexes five entries and the lookups by kind
  // dereference what they find.
  ASSERT_EQ(5u, entries.size());
  const char* const order[] = {"General", "Bus", "BusStatic", "Police", "Firetruck"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(order[i], entries[i].name);

  auto kinds = ByKind(entries);
  const std::map<std::string, std::vector<std::string>> expected = {
      {"General", {"Pickup_03_01", "Sedan_01"}},
      {"Bus", {"Bus_01"}},
      {"BusStatic", {"Bus_01_static"}},
      {"Police", {"Police_01", "Police_02_static"}},
      {"Firetruck", {"Pickup_03_02"}}};
  // Variants come in name order rather than in the order the nodes were added, so Pickup_03_01
  // precedes Sedan_01.
  for (const auto& kind : expected) EXPECT_EQ(kind.second, kinds[kind.first]->variants.items) << kind.first;
  // The count of 7 passed in reaches the General kind only; the other driving kinds get one car
  // and the static bus none.
  EXPECT_EQ(7u, kinds["General"]->drivingCount);
  EXPECT_EQ(1u, kinds["Bus"]->drivingCount);
  EXPECT_EQ(0u, kinds["BusStatic"]->drivingCount);
  EXPECT_EQ(1u, kinds["Police"]->drivingCount);
  EXPECT_EQ(1u, kinds["Firetruck"]->drivingCount);
  EXPECT_EQ(7u, names.size());  // neither "Van_01" nor a part's name
}

TEST_F(CarModels, AMissingGroupNumberEndsTheGeneralParkingGroups) {
  Node("Sedan_01", D3DXVECTOR3(0, 0, 0));
  // Position 02 is added before 01 to show that the result is sorted. Group 02 is left out, so the
  // search stops there and does not reach group 03.
  for (const char* name : {"Car_static_position_01_02", "Car_static_position_01_01", "Car_static_position_03_01",
                           "Bus_static_position_01", "Police_static_position_02"})
    Node(name, D3DXVECTOR3(0, 0, 0));
  std::vector<std::string> names;
  auto entries = CollectCarModels(scene_.get(), 1, &names);
  auto kinds = ByKind(entries);

  const auto& general = kinds["General"]->parkingGroups;
  ASSERT_EQ(1u, general.size());
  // Using at() makes a missing group fail the test, where operator[] would quietly create an empty
  // one.
  const std::vector<GeomObject*>& positions = general.at("01").positions;
  ASSERT_EQ(2u, positions.size());
  EXPECT_EQ("Car_static_position_01_01", positions[0]->GetName());
  EXPECT_EQ("Car_static_position_01_02", positions[1]->GetName());
  // The three special groups exist even when empty; the bus has none.
  EXPECT_EQ(1u, kinds["BusStatic"]->parkingGroups.at("01").positions.size());
  // The police position is numbered 02 with no 01 before it, yet it is found and filed under the
  // single group "01".
  EXPECT_EQ(1u, kinds["Police"]->parkingGroups.at("01").positions.size());
  EXPECT_TRUE(kinds["Firetruck"]->parkingGroups.at("01").positions.empty());
  EXPECT_TRUE(kinds["Bus"]->parkingGroups.empty());
}

}  // namespace
