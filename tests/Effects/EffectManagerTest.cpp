/*
 * Checks how the manager chooses effects and how effect text is read, using small in-memory files
 * in place of real content. SetUp stacks two storages in a meta storage and makes the manager over
 * it. The effect list is read at the first lookup, so a test can still add a file or make one
 * unopenable before that. The last test needs no manager and feeds text straight to an Effect.
 */
#include <Engine/EffectManager.h>

#include "EffectTestSupport.h"

namespace {

// Builds the smallest plain effect: a name, one condition texture per entry and a technique with
// one empty pass. An empty list gives an empty condition.
std::string EffectFile(const std::string& name, const std::vector<std::string>& textures) {
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& t : textures) text += "<Texture>" + t + "</Texture>";
  return text + "</Condition><Technique><Name>T</Name><Pass/></Technique></Effect>";
}

class EffectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EffectManager::Destroy();
    folder.Add("BasicDiffuse.xml", EffectFile("BasicDiffuse", {"Diffuse"}));
    folder.Add("S.BasicDiffuse.xml", EffectFile("S.BasicDiffuse", {"Diffuse"}));
    folder.Add("BasicDiffuseLight.xml", EffectFile("BasicDiffuseLight", {"Diffuse", "Light"}));
    folder.Add("BasicDiffuseLightBump.xml", EffectFile("BasicDiffuseLightBump", {"Diffuse", "Light", "Bump"}));
    folder.Add("S.Special.xml", EffectFile("S.Special", {}));
    // The Condition block stays on one line, because one that is broken across lines is not picked
    // up from a meta text.
    folder.Add("Meta.xml",
               "<Effect>\n<Name>Meta</Name>\n<Condition><Texture>Bump</Texture></Condition>\n"
               "<lua>print('<Technique><Name>OmniPass</Name><Pass/></Technique>')</lua></Effect>");
    meta.AddStorage(&folder, true);
    meta.AddStorage(&resources, false);
    manager = EffectManager::Instance(&meta);
    // Read after the manager is made, so NewLog leaves out anything logged during its creation.
    logStart = MainLog->GetText().size();
  }
  void TearDown() override {
    // The manager goes first because it reads through meta. The storages are then detached while
    // they still exist.
    EffectManager::Destroy();
    meta.RemoveStorage(&folder);
    meta.RemoveStorage(&resources);
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart); }

  // Members are destroyed in reverse order, so meta goes before the two storages it refers to.
  MemoryStorage folder, resources;
  Storage::CMetaStorage meta;
  EffectManager* manager = nullptr;
  size_t logStart = 0;
};

TEST_F(EffectManagerTest, ChoiceByMapsAndTemplate) {
  EffectPtr plain = manager->FindEffect({"Diffuse"}, "Basic.*");
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ("BasicDiffuse", plain->GetName());
  EXPECT_EQ(1u, plain->m_Techniques.size());
  manager->SetMaterialSetName("S");
  // With the set name S, the entry with that prefix wins over BasicDiffuse for the same maps, and
  // the template is matched against the part after the prefix.
  EXPECT_EQ("S.BasicDiffuse", manager->FindEffect({"Diffuse"}, "Basic.*")->GetName());
  // No S entry has these maps, so the one without a prefix is taken. The order of the maps does
  // not matter.
  EXPECT_EQ("BasicDiffuseLight", manager->FindEffect({"Light", "Diffuse"}, "Basic.*")->GetName());
  // The maps must match exactly: BasicDiffuseLightBump has both of these but also needs Light.
  EXPECT_EQ(nullptr, manager->FindEffect({"Diffuse", "Bump"}, "Basic.*"));
  // The template has to match the whole name, so a bare beginning finds nothing.
  EXPECT_EQ(nullptr, manager->FindEffect({"Diffuse"}, "Basic"));
  EXPECT_EQ("S.Special", manager->GetEffect("Special")->GetName());
  EXPECT_EQ(nullptr, manager->GetEffect("Nothing"));
  // The same entry gives the same effect every time.
  EXPECT_EQ(manager->FindEffect({"Diffuse", "Light"}, "Basic.*"), manager->FindEffect({"Diffuse", "Light"}, ".*"));
}

TEST_F(EffectManagerTest, SetNameTwiceLogsOnceAndTakesTheNewName) {
  // The first name is set silently. The second logs a message and still replaces it.
  manager->SetMaterialSetName("A");
  EXPECT_EQ(std::string::npos, NewLog().find("already set"));
  manager->SetMaterialSetName("S");
  EXPECT_EQ("S", manager->m_MaterialSetName);
  EXPECT_NE(std::string::npos,
            NewLog().find("EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials "
                          "won't be changed.\n"));
}

TEST_F(EffectManagerTest, BadTemplateMatchesNothing) {
  // The pattern is not a valid regular expression. The lookup logs it and returns null without
  // letting an exception out.
  EXPECT_EQ(nullptr, manager->FindEffect({"Diffuse"}, "Basic(["));
  EXPECT_NE(std::string::npos, NewLog().find("Basic(["));
}

TEST_F(EffectManagerTest, MetaEffectHasNoTechniqueUntilCompiled) {
  EffectPtr effect = manager->GetEffect("Meta");
  ASSERT_NE(nullptr, effect);
  EXPECT_TRUE(effect->m_bMeta);
  EXPECT_TRUE(effect->m_Techniques.empty());
  // The condition is known before compiling, so a meta effect can be chosen by its maps while it
  // has no techniques yet.
  ASSERT_EQ(1u, effect->m_Condition.size());
  effect->m_MetaText.Update({});
  effect->Compile();
  ASSERT_EQ(1u, effect->m_Techniques.size());
  EXPECT_EQ("OmniPass", effect->m_Techniques[0].GetName());
  EXPECT_TRUE(effect->m_bCompiled);
}

TEST_F(EffectManagerTest, FileInTwoStoragesGivesTwoEntriesReadingTheFirst) {
  // The name differs just in case, and the text names another effect. Both entries still report
  // BasicDiffuse, since opening either one reaches the file in folder, which was added first.
  resources.Add("BASICDIFFUSE.XML", EffectFile("Other", {"Light"}));
  // The lookup fails, but it makes the manager read its file list, without which m_Effects would
  // have nothing to count.
  manager->GetEffect("x");
  int count = 0;
  for (const auto& entry : manager->m_Effects)
    if (entry->m_FileName == "BasicDiffuse.xml" || entry->m_FileName == "BASICDIFFUSE.XML") {
      ++count;
      EXPECT_EQ("BasicDiffuse", entry->m_Name);
    }
  EXPECT_EQ(2, count);
}

TEST_F(EffectManagerTest, FileThatDoesNotOpenGetsNothing) {
  folder.unopenable.insert("BasicDiffuse.xml");
  EXPECT_EQ(nullptr, manager->GetEffect("BasicDiffuse"));
  EXPECT_NE(std::string::npos, NewLog().find("BasicDiffuse.xml"));
}

TEST(EffectText, SetTextAndBlocks) {
  Effect effect;
  effect.m_Name = "Kept";
  std::string plain = "<Effect><Name>X</Name></Effect>";
  // Text without a lua block is not a meta effect: SetText returns false and leaves the name
  // untouched.
  EXPECT_FALSE(effect.SetText(plain.c_str(), plain.size()));
  EXPECT_EQ("Kept", effect.GetName());
  EXPECT_FALSE(effect.m_bMeta);

  size_t logStart = MainLog->GetText().size();
  // The line break inside the Condition block keeps it from being found. The name is still read,
  // and nothing is logged.
  std::string spanning = "<Name>M</Name><Condition>\n<Texture>A</Texture></Condition><lua></lua>";
  EXPECT_TRUE(effect.SetText(spanning.c_str(), spanning.size()));
  EXPECT_EQ("M", effect.GetName());
  EXPECT_TRUE(effect.m_Condition.empty());
  EXPECT_EQ(logStart, MainLog->GetText().size());

  std::string twice = "<Condition><Texture>A</Texture></Condition><Condition><Texture>B</Texture></Condition><lua></lua>";
  effect.SetText(twice.c_str(), twice.size());
  // The first block wins; the second adds nothing but the log message.
  ASSERT_EQ(1u, effect.m_Condition.size());
  EXPECT_EQ("A", effect.m_Condition[0].first);
  EXPECT_NE(std::string::npos, MainLog->GetText().find("Error: second Condition block in meta effect \n", logStart));
  // An unfamiliar block name is accepted without a message.
  effect.ExtractBlock("Other");
  EXPECT_EQ(std::string::npos, MainLog->GetText().find("unknown block name", logStart));
}

}  // namespace
