/*
 * Checks that particle light groups survive writing to bytes and reading back, and that the reader
 * copes with damaged input. Most tests build groups with `Group`, pass them through
 * SerializeParticleLightGroups and ReadParticleLightGroups, and compare the result as bytes.
 * Hand-written byte arrays cover input the writer would not produce, such as counts with no data
 * behind them. Pairing positions with normals is checked through the lights it returns and the
 * text it adds to the shared log. The last test reads Garlands.bin from the main storage and
 * compares it with a fixed table of names and counts.
 */
#include <GarlandFile.h>
#include <Log.h>
#include <Storage.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Light i stands at (i, -i, 0.5), so a test can tell from a position which light it reads. The two
// counts are separate so that a group can have fewer normals than positions.
ParticleLightGroup Group(const std::string& name, size_t lights, size_t normals) {
  ParticleLightGroup group;
  group.name = name;
  group.texture = name + ".png";
  for (size_t i = 0; i < lights; ++i) group.positions.push_back({float(i), -float(i), 0.5f});
  for (size_t i = 0; i < normals; ++i) group.normals.push_back({0, 0, 1});
  return group;
}

// Returns just the bytes that encode the count of positions. The three bytes cut in front are one
// for the group count and one for each empty string. Behind, it cuts 12 bytes per position and one
// byte for the zero count of normals. With 128 positions the file has 3 + 2 + 1536 + 1 = 1542
// bytes, and the 2 in the middle remain.
std::vector<uint8_t> CountBytes(uint32_t count) {
  ParticleLightGroup group;
  group.positions.resize(count);
  std::vector<uint8_t> bytes = SerializeParticleLightGroups({group});
  // Skip the group count and the two empty strings.
  return std::vector<uint8_t>(bytes.begin() + 3, bytes.end() - 1 - 12 * size_t{count});
}

// Compares what the writer stores, float bits included, so a field that it does not write would go
// unnoticed.
bool SameGroups(const std::vector<ParticleLightGroup>& a, const std::vector<ParticleLightGroup>& b) {
  return SerializeParticleLightGroups(a) == SerializeParticleLightGroups(b);
}

TEST(GarlandFile, CompactSizesTakeOneTwoOrFourBytesAndReadBack) {
  // The counts lie on both sides of each change of size. Up to 127 the byte is the value. The
  // two-byte form sets the top bit and puts the high byte first: 16383 = 0x3FFF becomes BF FF. The
  // four-byte form starts with C0, then holds bits 16 to 23, the low byte and the middle byte:
  // 16384 = 0x4000 becomes C0 00 00 40.
  struct Case {
    uint32_t count;
    std::vector<uint8_t> bytes;
  } cases[] = {{127, {0x7F}}, {128, {0x80, 0x80}}, {16383, {0xBF, 0xFF}}, {16384, {0xC0, 0x00, 0x00, 0x40}}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, CountBytes(c.count)) << c.count;
    ParticleLightGroup group = Group("g", c.count, c.count);
    const std::vector<uint8_t> file = SerializeParticleLightGroups({group});
    const std::vector<ParticleLightGroup> read = ReadParticleLightGroups(file.data(), file.size());
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(c.count, read[0].positions.size());
    EXPECT_EQ(c.count, read[0].normals.size());
  }
}

TEST(GarlandFile, EmptyAndZeroFilesGiveNoGroups) {
  // A lone zero byte is a complete file with a group count of 0. The null pointer below comes with
  // size 0, so there is nothing to read from it.
  const uint8_t zero = 0;
  EXPECT_TRUE(ReadParticleLightGroups(&zero, 1).empty());
  EXPECT_TRUE(ReadParticleLightGroups(nullptr, 0).empty());
  // A group count above 100 gives none at all.
  const uint8_t many[] = {101, 0, 0, 0, 0};
  EXPECT_TRUE(ReadParticleLightGroups(many, sizeof many).empty());
}

// After a name of 31 bytes the reader does not find its place again: the rest of the file reads as
// empty. The group count was read before that, so three groups still come back.
TEST(GarlandFile, ANameTooLongEmptiesEveryLaterField) {
  std::vector<ParticleLightGroup> groups = {Group("first", 2, 2), Group(std::string(31, 'n'), 3, 3),
                                            Group("third", 1, 1)};
  // Group would make a texture name of 35 bytes here. The short one leaves the group's name as the
  // sole field over the limit.
  groups[1].texture = "n.png";
  const std::vector<uint8_t> file = SerializeParticleLightGroups(groups);
  const std::vector<ParticleLightGroup> read = ReadParticleLightGroups(file.data(), file.size());
  ASSERT_EQ(3u, read.size());
  EXPECT_TRUE(SameGroups({groups[0]}, {read[0]}));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ("", read[i].name);
    EXPECT_EQ("", read[i].texture);
    EXPECT_TRUE(read[i].positions.empty());
    EXPECT_TRUE(read[i].normals.empty());
  }
  // 30 bytes is still a name.
  groups[1].name.resize(30);
  groups[1].texture = std::string(30, 't');
  const std::vector<uint8_t> ok = SerializeParticleLightGroups(groups);
  EXPECT_TRUE(SameGroups(groups, ReadParticleLightGroups(ok.data(), ok.size())));
}

TEST(GarlandFile, GroupsRoundTripByteForByteAndTrailingBytesAreIgnored) {
  const std::vector<ParticleLightGroup> groups = {Group("Garland_a", 3, 3), Group("Garland_b", 200, 200)};
  std::vector<uint8_t> file = SerializeParticleLightGroups(groups);
  const size_t length = file.size();
  // The padding is cut off again in the comparison below, which takes just the first `length`
  // bytes.
  file.resize(length + 1000, 0);
  const std::vector<ParticleLightGroup> read = ReadParticleLightGroups(file.data(), file.size());
  const std::vector<uint8_t> again = SerializeParticleLightGroups(read);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + length), again);
  EXPECT_EQ(1.0f, read[1].positions[1].x);
  EXPECT_EQ(-199.0f, read[1].positions[199].y);
}

TEST(GarlandFile, TheTownsTwentyGroupsStartAsLaidOut) {
  const char* const names[] = {"Garland_arch_01", "Garland_arch_02", "Garland_arch_03", "Garland_arch_04",
                               "Garland_arch_05", "Garland_arch_06", "Garland_arch_07", "Garland_arch_08",
                               "Garland_back_01", "Garland_base_01", "Garland_bridge_01", "Garland_center_01",
                               "Garland_christmastree_01", "Garland_icerink_01", "Garland_lighthouse_01",
                               "Garland_road_01", "Garland_sidewalk_01", "Garland_stalls_01",
                               "Garland_station_01", "Garland_tunnel_01"};
  std::vector<ParticleLightGroup> groups;
  for (const char* name : names) groups.push_back(Group(name, 168, 168));
  const std::vector<uint8_t> file = SerializeParticleLightGroups(groups);
  // The 39 bytes are the group count 0x14 = 20, the length 0x0F = 15 with its name, the length
  // 0x13 = 19 with the texture, and two bytes for 168 lights: 0x80 + 0xA8. That is 1 + 16 + 20 +
  // 2.
  std::string head(file.begin(), file.begin() + 39);
  EXPECT_EQ(std::string("\x14\x0FGarland_arch_01\x13Garland_arch_01.png\x80\xA8", 39), head);
  EXPECT_TRUE(SameGroups(groups, ReadParticleLightGroups(file.data(), file.size())));
}

TEST(GarlandFile, AShortFileClaimingManyLightsAllocatesNothing) {
  // 100 groups of 100,000 positions each, with no position bytes behind.
  std::vector<uint8_t> file = {100};
  // A group here is six bytes: two empty strings and a count of 100,000. The whole file has 601
  // bytes, while the positions of one group would take 1,200,000.
  for (int g = 0; g < 100; ++g) {
    const std::vector<uint8_t> head = {0, 0, 0xC0, 0x01, 0xA0, 0x86};  // 100000 = 0x186A0
    file.insert(file.end(), head.begin(), head.end());
  }
  const std::vector<ParticleLightGroup> read = ReadParticleLightGroups(file.data(), file.size());
  ASSERT_EQ(100u, read.size());
  for (const ParticleLightGroup& group : read) {
    EXPECT_TRUE(group.positions.empty());
    // An empty vector could still have reserved memory. Capacity 0 shows that the count was
    // checked against the bytes left before any room was made.
    EXPECT_EQ(0u, group.positions.capacity());
  }
  // One light more than the maximum fails as well.
  const std::vector<uint8_t> over = {1, 0, 0, 0xC0, 0x01, 0xA1, 0x86};
  EXPECT_TRUE(ReadParticleLightGroups(over.data(), over.size())[0].positions.empty());
}

TEST(GarlandFile, ShorterNormalsPairTheFirstLightsAndLogTheGroup) {
  // The log is shared and keeps the text of earlier tests, so only what is added after this point
  // is looked at.
  const size_t start = MainLog->GetText().size();
  // Position i goes with normal i, and pairing stops at the shorter list: 3 of the 5 lights
  // remain, the last with x = 2.
  const std::vector<ParticleLight> lights = PairParticleLights(Group("Garland_odd", 5, 3));
  ASSERT_EQ(3u, lights.size());
  EXPECT_EQ(2.0f, lights[2].position.x);
  EXPECT_EQ(1.0f, lights[2].normal.z);
  const std::string log = MainLog->GetText().substr(start);
  EXPECT_NE(std::string::npos, log.find("\"Garland_odd\""));
  // One line for the whole group, not one for each of the two lights dropped.
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n'));
  // A sound group logs nothing.
  const size_t quiet = MainLog->GetText().size();
  EXPECT_EQ(4u, PairParticleLights(Group("Garland_ok", 4, 4)).size());
  EXPECT_EQ(quiet, MainLog->GetText().size());
}

TEST(GarlandFile, TheBuiltFileHoldsTheTownsTwentyGroups) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open("Garlands.bin");
  ASSERT_NE(nullptr, file);
  std::vector<uint8_t> bytes(file->GetSize());
  file->Read(bytes.data(), static_cast<unsigned>(bytes.size()));
  // The bytes are already in the vector, so the file can be closed before they are parsed.
  storage->Close(file);
  const std::vector<ParticleLightGroup> groups = ReadParticleLightGroups(bytes.data(), bytes.size());
  // In the order of the file, since the loop compares by index. The counts add up to the 25001
  // checked after it.
  const struct {
    const char* name;
    size_t lights;
  } expected[] = {{"Garland_arch_01", 168},         {"Garland_arch_02", 174},       {"Garland_arch_03", 144},
                  {"Garland_arch_04", 172},         {"Garland_arch_05", 121},       {"Garland_arch_06", 215},
                  {"Garland_arch_07", 74},          {"Garland_arch_08", 5540},      {"Garland_back_01", 813},
                  {"Garland_base_01", 6891},        {"Garland_bridge_01", 499},     {"Garland_center_01", 1117},
                  {"Garland_christmastree_01", 530}, {"Garland_icerink_01", 417},   {"Garland_lighthouse_01", 445},
                  {"Garland_road_01", 1411},        {"Garland_sidewalk_01", 1348},  {"Garland_stalls_01", 170},
                  {"Garland_station_01", 4579},     {"Garland_tunnel_01", 173}};
  ASSERT_EQ(20u, groups.size());
  size_t total = 0;
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(expected[i].name, groups[i].name);
    EXPECT_EQ(groups[i].name + ".png", groups[i].texture);
    EXPECT_EQ(expected[i].lights, groups[i].positions.size()) << groups[i].name;
    EXPECT_EQ(groups[i].positions.size(), groups[i].normals.size());
    total += groups[i].positions.size();
  }
  EXPECT_EQ(25001u, total);
  // Writing the groups again must give the file exactly, so it may hold no trailing bytes and no
  // count in a longer form than needed.
  EXPECT_EQ(bytes, SerializeParticleLightGroups(groups));
}

}  // namespace
