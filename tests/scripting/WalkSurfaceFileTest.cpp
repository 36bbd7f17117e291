// Reading walk-surface files: the header tests in order, whole records only.
#include <RegularNet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../Utils/TuningTestSupport.h"
#include "ScratchStorage.h"
#include "TestSupport.h"

namespace {

// Builds walk-surface files byte by byte, writes them to scratch storage and reads them back
// through RegularNet::Load. SurfaceFile produces a 52-byte header followed by 20-byte records, and
// its default arguments give a header that loads, so a test changes just the value it is about.
// The fixture's Load expects this key, which makes a file written with another key a mismatch.
// Results are judged by the return value, the nodes, the grid's dimensions and the exact log text,
// so the log is cleared before each test.
const RegularNet::Key kKey = {0x11111111u, 0x22222222u, 0x33333333u};

// The parts of a record that matter to the reader; SurfaceFile fills in x and y itself.
struct Record {
  int32_t row, column;
  float z;
};

template <typename T>
void Put(std::string* bytes, T value) {
  // Copies the value's memory as it is, so the argument's type decides how many bytes are written:
  // each value used here takes four.
  bytes->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A 6 x 4 place grid of unit cells at (10, 20) with the given records.
std::string SurfaceFile(const std::vector<Record>& records, int32_t lastColumn = 5, int32_t lastRow = 3,
                        uint32_t format = 0, uint32_t version = 1, RegularNet::Key key = kKey) {
  std::string bytes;
  for (uint32_t word : {format, version, key.x, key.y, key.z}) Put(&bytes, word);
  // Extents 5 x 3, then stored cell sizes of 99 that would show up in the results if they were
  // used, then the origin (10, 20).
  for (float value : {5.0f, 3.0f, 99.0f, 99.0f, 10.0f, 20.0f}) Put(&bytes, value);
  Put(&bytes, lastColumn);
  Put(&bytes, lastRow);
  for (const Record& record : records) {
    // The row comes before the column in the file.
    Put(&bytes, record.row);
    Put(&bytes, record.column);
    Put(&bytes, -1.0f);  // x and y are not read back
    Put(&bytes, -1.0f);
    Put(&bytes, record.z);
  }
  return bytes;
}

class WalkSurfaceFile : public ::testing::Test {
 protected:
  void SetUp() override { TuningTest::ClearLog(); }
  bool Load(const std::string& bytes, RegularNet* net) {
    TestSupport::WriteFile(storage_.Folder() + "/Unit_walk_test.bin", bytes);
    return net->Load("Unit_walk_test.bin", kKey);
  }
  TestSupport::ScratchStorage storage_{"walk"};
};

TEST_F(WalkSurfaceFile, TableOfFiles) {
  const std::vector<Record> three = {{0, 0, 1.5f}, {3, 5, 2.0f}, {1, 2, 0.5f}};
  std::string partial = SurfaceFile(three);
  // One byte short of a whole record, so the reader has to drop the tail and keep the three
  // records before it.
  partial.append(19, '\x01');
  // With last column 5 and last row 3, the records at row 4, column 6 and row -1 are dropped and
  // only (2, 2) stays. A last column of 0 or a negative last row still loads but holds no nodes,
  // while very large values are refused. A file of 51 bytes misses the header by one byte and gets
  // the same message as a wrong format.
  const struct {
    const char* what;
    std::string bytes;
    bool loads;
    size_t nodes;
    const char* log;
  } cases[] = {
      {"header only", SurfaceFile({}), true, 0, ""},
      {"three records", SurfaceFile(three), true, 3, ""},
      {"a trailing partial record", partial, true, 3, ""},
      {"records outside the grid", SurfaceFile({{4, 0, 0}, {0, 6, 0}, {-1, 0, 0}, {2, 2, 0}}), true, 1, ""},
      {"last column 0", SurfaceFile(three, 0, 3), true, 0, ""},
      {"last row negative", SurfaceFile(three, 5, -7), true, 0, ""},
      {"format 1", SurfaceFile(three, 5, 3, 1), false, 0, "Error while loading surface, bad surface format. \n"},
      {"version 2", SurfaceFile(three, 5, 3, 0, 2), false, 0,
       "Error while loading surface, bad surface file header version. \n"},
      {"another key", SurfaceFile(three, 5, 3, 0, 1, {0x11111111u, 0x22222222u, 0x33333334u}), false, 0,
       "Warning trying to load surface, while object (to generate surface from) is different from hashed. \n"},
      {"51 bytes", SurfaceFile({}).substr(0, 51), false, 0, "Error while loading surface, bad surface format. \n"},
      {"empty", std::string(), false, 0, "Error while loading surface, bad surface format. \n"},
      {"last column 1,000,000", SurfaceFile(three, 1000000, 3), false, 0,
       "Error while loading surface, bad surface format. \n"},
      {"last row 2,049", SurfaceFile(three, 5, 2049), false, 0, "Error while loading surface, bad surface format. \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is compared as a whole, so text from the previous case must not remain.
    TuningTest::ClearLog();
    RegularNet net;
    EXPECT_EQ(c.loads, Load(c.bytes, &net));
    EXPECT_EQ(c.nodes, net.NodeCount());
    EXPECT_EQ(c.log, TuningTest::LoggedText());
    // A refused file must not leave a partly built grid behind.
    if (!c.loads) {
      EXPECT_TRUE(net.m_Rows.empty());
    }
  }
}

TEST_F(WalkSurfaceFile, GridFromTheHeader) {
  RegularNet net;
  ASSERT_TRUE(Load(SurfaceFile({{3, 5, 2.0f}, {1, 2, 0.5f}}), &net));
  // Cell sizes come from the extents, not from the stored ones.
  EXPECT_EQ(1.0f, net.m_fCellWidth);
  EXPECT_EQ(1.0f, net.m_fCellHeight);
  EXPECT_EQ(5, net.m_LastColumn);
  EXPECT_EQ(3, net.m_LastRow);
  // Last row 3 and last column 5 are indices, hence 4 rows of 6 places.
  ASSERT_EQ(4u, net.m_Rows.size());
  ASSERT_EQ(6u, net.m_Rows[0].size());
  const NetNode* node = net.GetNode(1, 2);
  ASSERT_NE(nullptr, node);
  // Worked out from the place, not from the stored -1: x = 10 + 2 * 1 and y = 20 + 1 * 1.
  EXPECT_EQ(12.0f, node->x);
  EXPECT_EQ(21.0f, node->y);
  EXPECT_EQ(0.5f, node->z);
  EXPECT_NE(nullptr, net.GetNode(3, 5));
}

TEST_F(WalkSurfaceFile, RecordOrderDoesNotMatter) {
  std::vector<Record> records;
  // Records go column by column, leaving out places where row + column is divisible by 3. That
  // makes 16 records and 8 holes, so the comparison covers empty places too.
  for (int32_t column = 0; column <= 5; ++column)
    for (int32_t row = 0; row <= 3; ++row)
      if ((row + column) % 3) records.push_back({row, column, row * 0.25f});
  RegularNet byColumn, reversed;
  ASSERT_TRUE(Load(SurfaceFile(records), &byColumn));
  ASSERT_TRUE(Load(SurfaceFile(std::vector<Record>(records.rbegin(), records.rend())), &reversed));
  for (int row = 0; row <= 3; ++row) {
    for (int column = 0; column <= 5; ++column) {
      const NetNode* a = byColumn.GetNode(row, column);
      const NetNode* b = reversed.GetNode(row, column);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a) {
        EXPECT_EQ(a->z, b->z);
      }
    }
  }
}

TEST_F(WalkSurfaceFile, MissingFileIsSilent) {
  RegularNet net;
  // Unlike an empty file, which is reported as a bad format, a file that does not exist fails
  // without a message.
  EXPECT_FALSE(net.Load("Unit_walk_missing.bin", kKey));
  EXPECT_EQ("", TuningTest::LoggedText());
}

}  // namespace
