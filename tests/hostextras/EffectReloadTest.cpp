/*
 * Checks that the effect manager reloads effect files whose modification time has changed, and
 * tells an observer about each reload. The fixture puts a scratch folder on disk and a memory
 * storage behind one meta storage, so the tests can compare entries that can change with one that
 * cannot. Each test takes effects from the manager, alters files, calls UpdateChangedFiles and
 * compares the pointers, the notifications and the log. The manager is a singleton that works on
 * the fixture's storages, so it is destroyed before they are.
 */
#include <Engine/EffectManager.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <chrono>
#include <filesystem>

#include "../Effects/EffectTestSupport.h"
#include "TestSupport.h"

namespace {

// The technique name serves as a version mark, "One" before a change and "Two" after it. The
// Diffuse condition matches the texture that Find asks for.
std::string EffectText(const std::string& name, const std::string& technique) {
  return "<Effect><Name>" + name + "</Name><Condition><Texture>Diffuse</Texture></Condition><Technique><Name>" +
         technique + "</Name><Pass/></Technique></Effect>";
}

// Keeps the effects in the order of notification. The fixture just creates it and never registers
// it, so construction alone is enough to receive updates.
struct RecordingObserver : EffectUpdateObserver {
  void OnEffectUpdated(const EffectPtr& effect) override { updated.push_back(effect); }
  std::vector<EffectPtr> updated;
};

class EffectReload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes a manager left by an earlier test. Otherwise Instance below could hand back one that
    // works on other storages.
    EffectManager::Destroy();
    program_ = TestSupport::MakeScratchFolder("reloadprogram");
    // Has to come before SetRoot, which takes its path from GetProgramFolder.
    Platform::SetProgramFolder(Platform::WindowsPath(program_));
    TestSupport::WriteFile(program_ + "/A.xml", EffectText("A", "One"));
    TestSupport::WriteFile(program_ + "/B.xml", EffectText("B", "One"));
    disk_.SetRoot(GetProgramFolder().c_str());
    resources_.Add("R.xml", EffectText("R", "One"));
    meta_.AddStorage(&disk_, true);
    meta_.AddStorage(&resources_, false);
    manager_ = EffectManager::Instance(&meta_);
    observer_.reset(new RecordingObserver);
    // Taken last, so that messages from building the manager do not count as new.
    logStart_ = MainLog->GetText().size();
  }
  void TearDown() override {
    observer_.reset();
    // The manager was given the address of meta_, so it goes before the storages are detached.
    EffectManager::Destroy();
    meta_.RemoveStorage(&disk_);
    meta_.RemoveStorage(&resources_);
    Platform::SetProgramFolder("");
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }
  EffectPtr Find(const std::string& name) { return manager_->FindEffect({"Diffuse"}, name); }
  // Rewrites a file with a modification time an hour on.
  void Touch(const std::string& name, const std::string& text) {
    const std::string path = program_ + "/" + name;
    // Read before the file is written. Setting the time to exactly one hour later makes the change
    // visible even when both writes fall within one tick of the file system's clock. The file must
    // already exist, or this call throws.
    const auto before = std::filesystem::last_write_time(path);
    TestSupport::WriteFile(path, text);
    std::filesystem::last_write_time(path, before + std::chrono::hours(1));
  }

  std::string program_;
  Storage::CDiskStorage disk_;
  MemoryStorage resources_;
  Storage::CMetaStorage meta_;
  EffectManager* manager_ = nullptr;
  std::unique_ptr<RecordingObserver> observer_;
  size_t logStart_ = 0;
};

TEST_F(EffectReload, ChangedFilesReloadInListOrderAndNotify) {
  const EffectPtr a = Find("A"), b = Find("B"), r = Find("R");
  ASSERT_TRUE(a && b && r);
  // A first pass with nothing altered must not reload anything.
  manager_->UpdateChangedFiles();
  EXPECT_TRUE(observer_->updated.empty());

  // B is altered before A, yet A is expected first below: the order of the manager's list counts,
  // not the order of the changes.
  Touch("B.xml", EffectText("B", "Two"));
  Touch("A.xml", EffectText("A", "Two"));
  manager_->UpdateChangedFiles();
  const std::string log = NewLog();
  const size_t lineA = log.find("Update effect file: A.xml\n"), lineB = log.find("Update effect file: B.xml\n");
  EXPECT_NE(std::string::npos, lineA);
  EXPECT_NE(std::string::npos, lineB);
  EXPECT_LT(lineA, lineB);
  ASSERT_EQ(2u, observer_->updated.size());
  EXPECT_EQ("A", observer_->updated[0]->GetName());
  EXPECT_EQ("B", observer_->updated[1]->GetName());
  EXPECT_EQ(observer_->updated[0], Find("A"));
  // A reload builds a new effect object. Code that holds the old pointer keeps the old effect and
  // has to ask the manager again.
  EXPECT_NE(a, Find("A"));
  EXPECT_EQ("Two", Find("A")->m_Techniques.at(0).GetName());
  EXPECT_EQ("Two", Find("B")->m_Techniques.at(0).GetName());
  // The resource entry never reloads.
  EXPECT_EQ(r, Find("R"));

  // Nothing changed since: nothing reloads.
  manager_->UpdateChangedFiles();
  EXPECT_EQ(2u, observer_->updated.size());
}

TEST_F(EffectReload, DeletedFileKeepsItsEffectAndIsNoLongerChecked) {
  const EffectPtr a = Find("A");
  ASSERT_TRUE(a);
  // A file that has vanished brings no notification, and its effect stays available as it was
  // loaded.
  std::filesystem::remove(program_ + "/A.xml");
  manager_->UpdateChangedFiles();
  EXPECT_TRUE(observer_->updated.empty());
  EXPECT_EQ(a, Find("A"));
  // Back again: the entry is no longer on disk, so it stays as loaded.
  Touch("B.xml", EffectText("B", "One"));
  TestSupport::WriteFile(program_ + "/A.xml", EffectText("A", "Two"));
  manager_->UpdateChangedFiles();
  // B was rewritten with the same text and still reloads, so the time decides and not the content.
  // A has new text on disk but is no longer looked at.
  ASSERT_EQ(1u, observer_->updated.size());
  EXPECT_EQ("B", observer_->updated[0]->GetName());
  EXPECT_EQ(a, Find("A"));
}

TEST_F(EffectReload, LoadEffectFileBuildsANewEffectPerCall) {
  const EffectPtr first = manager_->LoadEffectFile("A.xml");
  const EffectPtr second = manager_->LoadEffectFile("A.xml");
  ASSERT_TRUE(first && second);
  // Two calls for one file give two objects, so this call does not share its result the way Find
  // does.
  EXPECT_NE(first, second);
  EXPECT_EQ("One", first->m_Techniques.at(0).GetName());
  EXPECT_EQ("A.xml", first->m_FileName);

  const EffectPtr missing = manager_->LoadEffectFile("None.xml");
  // A missing file gives an effect without techniques and no log line, while a text without an
  // effect gives null further down. Callers have to tell the two apart.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->m_Techniques.empty());
  EXPECT_EQ("", NewLog());

  // No effect description in the text: null.
  resources_.Add("Broken.xml", "Effect: none");
  // This is well-formed XML with the wrong root element, and the other text is not XML at all.
  // Both end in null.
  resources_.Add("NoEffect.xml", "<Other/>");
  EXPECT_EQ(nullptr, manager_->LoadEffectFile("NoEffect.xml"));
  EXPECT_EQ(nullptr, manager_->LoadEffectFile("Broken.xml"));
}

}  // namespace
