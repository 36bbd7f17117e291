// A unit's clips: the animation set, speed-dependent rates, the collision
// clip and the last started clip.
#include <Object.h>

#include "UnitTestSupport.h"

namespace {

// Gives one unit three clips from two recorded nodes. A and B are halves of the same node, while C
// has a node of its own; Step has to move both nodes, whichever clip is playing.
class UnitAnimationTest : public UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    unit_ = Add("Anim", D3DXVECTOR3(5, 5, 0));
    // A node with keys at 0, 1 and 2 s: A is its first second, B its second.
    node_ = new Object(Record("Anim_node", {0, 1000, 2000}));
    scene_->AddObject(node_);
    AnimationController& controller = *unit_->m_pAnimationController;
    controller.AddMatrixAnimation("A", node_, 0, 30);
    controller.AddMatrixAnimation("B", node_, 30, 60);
    other_ = new Object(Record("Anim_other", {0, 1000, 2000}));
    scene_->AddObject(other_);
    // Thirty frames are one second, so 0 to 60 covers the node's whole 2 s.
    controller.AddMatrixAnimation("C", other_, 0, 60);
  }

  // One frame: the clock, the node's animation, the set.
  void Step() {
    // The order matters: the clock moves first, then the nodes, and the set comes last so that it
    // works with this frame's state of the clips.
    Tick();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    node_->UpdateTransform(identity);
    node_->Update();
    other_->UpdateTransform(identity);
    other_->Update();
    unit_->UpdateAnimationSet();
  }

  CUnit* unit_ = nullptr;
  Object* node_ = nullptr;
  Object* other_ = nullptr;
};

TEST_F(UnitAnimationTest, SetWithoutLoopIsUsedUp) {
  unit_->SetUseAnimationSet(true);
  unit_->AddAnimationToSet("A");
  unit_->AddAnimationToSet("B");
  std::string played;
  float offsetOfB = -1.0f;
  for (int i = 0; i < 40; ++i) {
    Step();
    const std::string current = unit_->m_SetClip.name;
    // A name is added only when it differs from the last one, so many frames of A followed by many
    // of B give "AB".
    if (played.empty() || played.back() != current.back()) {
      played += current;
      if (current == "B") offsetOfB = unit_->m_SetClip.offset;
    }
  }
  EXPECT_EQ("AB", played);
  EXPECT_GE(offsetOfB, 0.0f);
  // A ends somewhere within a frame, so B may start with an offset, but one smaller than a step.
  EXPECT_LT(offsetOfB, kStep);
  // Without a loop a clip leaves the set once used; the looped set in the next test keeps its two
  // entries.
  EXPECT_EQ(0u, unit_->m_AnimationSet.size());
  EXPECT_EQ("", unit_->CurrentSetAnimation());
  EXPECT_EQ(0.0f, unit_->m_fSpeed);  // no parameters: the set walks at 0
}

TEST_F(UnitAnimationTest, LoopedSetCycles) {
  unit_->SetUseAnimationSet(true);
  unit_->AddAnimationToSet("A");
  unit_->AddAnimationToSet("B");
  unit_->SetAnimationSetLoop(true);
  std::string played;
  // With steps of 0.1 s this is 4.5 s. Each clip lasts 1 s, so the fifth one, A again, is still
  // playing at the end.
  for (int i = 0; i < 45; ++i) {
    Step();
    const std::string current = unit_->m_SetClip.name;
    if (played.empty() || played.back() != current.back()) played += current;
  }
  EXPECT_EQ("ABABA", played);
  EXPECT_EQ(2u, unit_->m_AnimationSet.size());
}

TEST_F(UnitAnimationTest, SetClipsDriveTheWalkingSpeed) {
  unit_->SetUseAnimationSet(true);
  unit_->AddAnimationToSet("C");
  // The two numbers are the walking speeds at the clip's start and end.
  unit_->AddSetAnimationParameters("C", 2.0f, 4.0f);
  Step();  // starts C: progress 0
  EXPECT_FLOAT_EQ(2.0f, unit_->m_fSpeed);
  // Ten steps of 0.1 s are half of the 2 s clip, so the speed is 2 + (4 - 2) * 0.5 = 3.
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_NEAR(0.5f, unit_->m_pAnimationController->GetAnimationProgress("C"), 1e-4f);
  EXPECT_NEAR(3.0f, unit_->m_fSpeed, 1e-3f);
  // Clearing the set leaves the clip playing.
  unit_->ClearAnimationSet();
  Step();
  EXPECT_TRUE(unit_->m_pAnimationController->IsAnimationStarted("C"));
  // One more step would have brought the speed to 3.1 if it still followed the clip. With the set
  // cleared it keeps its last value.
  EXPECT_NEAR(3.0f, unit_->m_fSpeed, 1e-3f);
}

TEST_F(UnitAnimationTest, SpeedDependentClips) {
  TuningTest::ClearLog();
  unit_->AddSpeedDependentAnimation("A", 0.0f);
  EXPECT_EQ("Failed to add speed dependent animation, unit speed must be > 0.\n", Log());
  EXPECT_TRUE(unit_->m_SpeedAnimations.empty());
  TuningTest::ClearLog();
  unit_->AddSpeedDependentAnimation("Missing", 1.0f);
  EXPECT_EQ("Failed to add speed dependent animation, no animation with name Missing at unit Anim.\n", Log());
  // A reference speed above 0 but below 0.001 is raised to 0.001, not refused.
  unit_->AddSpeedDependentAnimation("A", 0.0005f);
  ASSERT_EQ(1u, unit_->m_SpeedAnimations.size());
  EXPECT_EQ(0.001f, unit_->m_SpeedAnimations[0].m_fReferenceSpeed);
  unit_->AddSpeedDependentAnimation("A", 2.5f);  // updated in place
  ASSERT_EQ(1u, unit_->m_SpeedAnimations.size());
  // The rate is the unit's speed over the reference speed and the scale: 5 / (2.5 * 2) = 1.
  unit_->m_fSpeed = 5.0f;
  unit_->m_fScale = 2.0f;
  ASSERT_TRUE(unit_->StartUnblockedAnimation("A", -1, true, false));
  Frame();
  EXPECT_EQ(1.0f, unit_->GetAnimationSpeed("A"));
  EXPECT_EQ(0.0f, unit_->GetAnimationSpeed("Missing"));
}

TEST_F(UnitAnimationTest, SetQueriesAndSwitches) {
  EXPECT_FALSE(unit_->IsAnimationStarted());
  for (const char* name : {"A", "A", "B", "A"}) unit_->AddAnimationToSet(name);
  // A stands in the set three times and B once, yet the results are 2 and 0. Do not take this
  // query for a plain count of entries.
  EXPECT_EQ(2u, unit_->GetNumAnimationsInSetName("A"));
  EXPECT_EQ(0u, unit_->GetNumAnimationsInSetName("B"));
  TuningTest::ClearLog();
  unit_->AddAnimationToSet("Missing");
  EXPECT_EQ("Error at CUnit::AddAnimationToSet failed to add animation Missing to set,\n"
            " animation with given name was not added to controller\n",
            Log());
  EXPECT_EQ(4u, unit_->m_AnimationSet.size());

  unit_->SetCollisionExternalAnimation("C", -1, 0.0f, true, false);
  EXPECT_TRUE(unit_->m_bCollisionClipEnabled);
  // Switching the set on turns off the collision clip enabled just before.
  unit_->SetUseAnimationSet(true);
  EXPECT_FALSE(unit_->m_bCollisionClipEnabled);
}

TEST_F(UnitAnimationTest, LastClipAndCollisionClip) {
  ASSERT_TRUE(unit_->StartUnblockedAnimationBlending("A", 2, 0.25f, true, false));
  EXPECT_TRUE(unit_->IsAnimationStarted());
  TuningTest::ClearLog();
  EXPECT_FALSE(unit_->StartUnblockedAnimation("Missing", 1, true, false));
  EXPECT_NE(std::string::npos, Log().find("\tFailed to start animation \"Missing\" for unit \"Anim\"\n"));
  // A failed start must not touch the record of the last clip, as that is what gets started again
  // after a collision.
  EXPECT_EQ("A", unit_->m_LastClip.name);
  EXPECT_EQ(2, unit_->m_LastClip.loopCount);
  EXPECT_EQ(0.25f, unit_->m_LastClip.blendTime);

  // Held: the collision clip plays; let go: the last clip starts again.
  unit_->SetCollisionExternalAnimation("C", -1, 0.0f, true, false);
  unit_->m_bBlocked = true;
  unit_->UpdateCollisionClip();
  EXPECT_EQ("C", unit_->m_pAnimationController->m_pCurrent->name);
  // The collision clip is started without becoming the last clip; otherwise A could not be
  // resumed.
  EXPECT_EQ("A", unit_->m_LastClip.name);
  unit_->m_bBlocked = false;
  // Letting go is not enough in itself: this flag asks for the resume, and UpdateCollisionClip
  // clears it once the clip is started.
  unit_->m_bResumeClipPending = true;
  unit_->UpdateCollisionClip();
  EXPECT_FALSE(unit_->m_bResumeClipPending);
  EXPECT_EQ("A", unit_->m_pAnimationController->m_pCurrent->name);
}

TEST_F(UnitAnimationTest, DebugColumnsOfTwoUnits) {
  CUnit* other = Add("Anim2", D3DXVECTOR3(9, 5, 0));
  other->m_pAnimationController->AddMatrixAnimation("A", node_, 0, 30);
  for (CUnit* unit : {unit_, other}) {
    unit->m_bDebugInfo = true;
    unit->SetUseAnimationSet(true);
    unit->AddAnimationToSet("A");
  }
  CDebugInfo::Instance()->Clear();
  Step();
  // Step updates only unit_, so the second unit's set is updated by hand, and after it, which
  // gives it the next column.
  other->UpdateAnimationSet();
  // The columns are the process's: 310, 640, ... in order of first drawing.
  EXPECT_EQ(330, other->m_DebugColumn - unit_->m_DebugColumn);
  // Units drawn earlier in the process may have taken columns, so only the spacing is fixed: 310,
  // 310 + 330 = 640 and so on.
  EXPECT_EQ(0, (unit_->m_DebugColumn - 310) % 330);
  const std::string texts = CDebugInfo::Instance()->m_QueuedText.m_Items.empty() ? "" : "queued";
  EXPECT_EQ("queued", texts);
}

}  // namespace
