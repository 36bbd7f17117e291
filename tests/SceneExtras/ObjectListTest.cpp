// Object lists: patterns from a text file of the main storage, the owner's
// filter, and a selection that only grows.
#include <GeomObject.h>
#include <Log.h>
#include <ObjectList.h>
#include <Scene.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScratchStorage.h"
#include "TestSupport.h"

namespace {

using Names = std::set<std::string>;

class ObjectListTest : public testing::Test {
 protected:
  // One scratch folder serves the whole suite, so list files written by one test stay there for
  // the next, and it goes only after the last test.
  static void SetUpTestSuite() { storage_ = std::make_unique<TestSupport::ScratchStorage>("lists"); }
  static void TearDownTestSuite() { storage_.reset(); }
  void SetUp() override {
    scene_.reset(new Scene(nullptr));
    for (const char* name : {"Tree_01", "Tree_02", "Tree_10", "House_01", "House_02"})
      scene_->AddObject(new GeomObject(name));
    scene_->AddObject(new Object(std::string("Tree_03")));  // a plain node is never selected
    list_ = std::make_shared<CObjectList>(scene_.get());
    // MainLog is shared by the whole process, so its length is noted here and NewLog returns only
    // what was added since.
    logStart_ = MainLog->GetText().size();
  }
  void TearDown() override {
    // The list was given a raw pointer to the scene and selects objects from it, so it is dropped
    // first.
    list_.reset();
    scene_.reset();
  }

  static void WriteList(const std::string& name, const std::string& text) {
    TestSupport::WriteFile(storage_->Folder() + "/" + name, text);
  }
  // A filter that accepts every name but those containing `refused`, and
  // counts its calls.
  void SetFilter(const std::string& refused = "~") {
    // The lambda copies `refused`, because the default argument is a temporary that dies when
    // SetFilter returns. It also keeps `this`, so the filter must not outlive the fixture.
    list_->m_Filter = [this, refused](Object* object) {
      ++filterCalls_;
      // The cast holds only because plain nodes never reach the filter: Tree_03 fits the tree
      // patterns but is not a GeomObject. The default "~" occurs in no scene name, so it refuses
      // nothing.
      return static_cast<GeomObject*>(object)->GetName().find(refused) == std::string::npos;
    };
  }
  // Copying into an ordered set makes the comparisons independent of the bucket order of
  // m_Selected.
  Names Selected() const {
    Names names;
    for (Object* object : list_->m_Selected) names.insert(static_cast<GeomObject*>(object)->GetName());
    return names;
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }

  static std::unique_ptr<TestSupport::ScratchStorage> storage_;
  std::unique_ptr<Scene> scene_;
  std::shared_ptr<CObjectList> list_;
  int filterCalls_ = 0;
  size_t logStart_ = 0;
};

std::unique_ptr<TestSupport::ScratchStorage> ObjectListTest::storage_;

TEST_F(ObjectListTest, StartsEmptyWithItsSetShaped) {
  EXPECT_EQ(scene_.get(), list_->m_pScene);
  EXPECT_FALSE(list_->m_Filter);
  EXPECT_TRUE(list_->m_Patterns.empty());
  EXPECT_TRUE(list_->m_Selected.empty());
  EXPECT_EQ(1.0f, list_->m_Selected.max_load_factor());
  EXPECT_GE(list_->m_Selected.bucket_count(), 8u);
}

TEST_F(ObjectListTest, CrLfTextGivesEmptyEntriesThatSelectNothing) {
  WriteList("crlf.txt", "Tree_0.\r\nHouse_01\r\n");
  SetFilter();
  list_->SetText("crlf.txt");
  // CR and LF each split the text, so four break characters give five entries, the last one being
  // what follows the final LF. "Tree_0." fits Tree_01 and Tree_02 but not Tree_10.
  EXPECT_EQ((std::vector<std::string>{"Tree_0.", "", "House_01", "", ""}), list_->m_Patterns);
  EXPECT_EQ((Names{"Tree_01", "Tree_02", "House_01"}), Selected());
}

TEST_F(ObjectListTest, WithoutFilterSetTextReplacesThePatternsAndSelectsNothing) {
  list_->m_Patterns = {"House_.*"};
  WriteList("trees.txt", "Tree_.*");
  list_->SetText("trees.txt");
  EXPECT_EQ(std::vector<std::string>{"Tree_.*"}, list_->m_Patterns);
  EXPECT_TRUE(list_->m_Selected.empty());
  list_->Rebuild();
  EXPECT_TRUE(list_->m_Selected.empty());

  SetFilter();
  list_->Rebuild();
  EXPECT_EQ((Names{"Tree_01", "Tree_02", "Tree_10"}), Selected());
}

TEST_F(ObjectListTest, WithFilterSetTextSelectsTheAcceptedMatchesAndTheListOnlyGrows) {
  SetFilter("02");
  WriteList("trees.txt", "Tree_.*");
  list_->SetText("trees.txt");
  EXPECT_EQ((Names{"Tree_01", "Tree_10"}), Selected());
  // The pattern is tested before the filter: it is asked about Tree_01, Tree_02 and Tree_10, and
  // not about the houses.
  EXPECT_EQ(3, filterCalls_);

  // A second rebuild asks again only for the refused object and adds nothing.
  filterCalls_ = 0;
  list_->Rebuild();
  EXPECT_EQ((Names{"Tree_01", "Tree_10"}), Selected());
  EXPECT_EQ(1, filterCalls_);

  // New patterns add their matches; earlier entries stay.
  WriteList("houses.txt", "House_.*\nTree_01");
  // Tree_10 fits neither new pattern and still stays, while House_02 fits one but is refused by
  // the "02" filter.
  list_->SetText("houses.txt");
  EXPECT_EQ((Names{"Tree_01", "Tree_10", "House_01"}), Selected());
}

TEST_F(ObjectListTest, UnreadableTextIsLoggedAndKeepsThePatterns) {
  WriteList("empty.txt", "");
  list_->m_Patterns = {"House_01"};
  SetFilter();
  for (const char* name : {"missing.txt", "empty.txt"}) {
    SCOPED_TRACE(name);
    list_->SetText(name);
    EXPECT_EQ(std::vector<std::string>{"House_01"}, list_->m_Patterns);
    EXPECT_NE(std::string::npos,
              NewLog().find(std::string("Error: Failed to open strings file name \"") + name + "\".\n"));
    // Nothing else calls Rebuild here, so the selection shows that SetText rebuilds from the old
    // patterns even when reading fails.
    EXPECT_EQ(Names{"House_01"}, Selected());
  }
}

TEST_F(ObjectListTest, BadPatternsAndMissingSceneSelectNothing) {
  SetFilter();
  // "Tree_(" has an unclosed group and is skipped without stopping the later entries. "Tree" is a
  // valid pattern but must fit the whole name, so it selects nothing.
  list_->m_Patterns = {"Tree_(", "Tree", "House_02"};
  list_->Rebuild();
  EXPECT_EQ(Names{"House_02"}, Selected());
  EXPECT_NE(std::string::npos, NewLog().find("Error: invalid object name pattern \"Tree_(\""));

  // Without a scene there is nothing to walk, so even ".*" with a filter set leaves the selection
  // empty.
  CObjectList unbound(nullptr);
  unbound.m_Filter = list_->m_Filter;
  unbound.m_Patterns = {".*"};
  unbound.Rebuild();
  EXPECT_TRUE(unbound.m_Selected.empty());
}

}  // namespace
