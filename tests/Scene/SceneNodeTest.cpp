/*
 * Checks a single node and small trees of nodes: reading keys from a record, playing them against
 * a clock, turning billboards to the camera and updating children. Key times in milliseconds
 * become a grid of even steps, and a table maps each step to a key; playback finds its step there
 * and interpolates. The animation tests start a range, move the virtual clock with Advance (in
 * seconds) and call UpdateAnimation, which writes the pose to the local matrix. The billboard
 * tests need a current camera with an up-to-date view before UpdateTransform. The remaining tests
 * cover modifiers, copies, metadata and the walk over descendants.
 */
#include <Camera.h>
#include <Log.h>

#include <cmath>
#include <limits>

#include "SceneTestSupport.h"

namespace {

using SceneNodeTest = VirtualClockTest;

// Key number i of a test record has the x translation i, so this value reads as a position among
// the keys: 1.5 is halfway between the second and the third.
float X(const Object& o) { return o.m_Local._41; }

TEST_F(SceneNodeTest, StepGridOf33MillisecondKeys) {
  Object node(Record("n", {0, 33, 66, 100}));
  // Three gaps over 100 ms give 33.33 ms, not the 33 ms written in the record. The key at 66 ms is
  // accordingly read as 0.067 s, which is what two steps, 66.67 ms, round to.
  EXPECT_EQ(33.333332f, node.m_fStepInterval);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), node.m_StepTable);
  EXPECT_EQ((std::vector<float>{0.0f, 0.033f, 0.067f, 0.1f}), *node.m_KeyTimes);
  EXPECT_EQ(0.033333335f, node.m_fSecondsPerFrame);
  EXPECT_TRUE(node.m_bUprightBillboard);
}

TEST_F(SceneNodeTest, StepGridOfOtherGaps) {
  struct Case {
    std::initializer_list<int> times;
    float interval;
    // The table has one entry per step plus one for the start: 80 / 40 + 1 = 3, and 120 / 40 + 1 =
    // 4 even though that record has three keys.
    size_t steps;
  };
  const Case cases[] = {
      {{0, 40, 80}, 40.0f, 3},         // w = 40, interval = end / 2
      {{0, 32, 64, 96}, 32.0f, 4},     // counted with 33.333332, interval = end / (F - 1)
      {{0, 34, 68, 102}, 34.0f, 4},
      {{0, 40, 120}, 40.0f, 4},        // a gap of two steps repeats the earlier key
  };
  for (const Case& c : cases) {
    Object node(Record("n", c.times));
    EXPECT_EQ(c.interval, node.m_fStepInterval);
    EXPECT_EQ(c.steps, node.m_StepTable.size());
  }
  Object gapped(Record("n", {0, 40, 120}));
  // The entries are key indices. Step 2, at 80 ms, has no key of its own and repeats key 1, so the
  // gap from 40 to 120 ms spans two steps.
  EXPECT_EQ((std::vector<int>{0, 1, 1, 2}), gapped.m_StepTable);
  // Written as products because the comparison is exact: the literal 0.12f need not have the same
  // bits as 120 * 0.001f.
  EXPECT_EQ((std::vector<float>{0.0f, 40 * 0.001f, 120 * 0.001f}), *gapped.m_KeyTimes);
}

// Keys at one time, out of order or days apart make no grid (the sums
// behind it would divide by zero or overflow); the keys are still read.
TEST_F(SceneNodeTest, KeysWithoutAGridAreStillRead) {
  const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  const std::initializer_list<int> cases[] = {
      {0, 0}, {0, 40, 40, 80}, {0, 80, 40}, {0, 1, kMax}, {kMax, kMin, kMax},
  };
  for (const std::initializer_list<int>& times : cases) {
    Object node(Record("n", times));
    // Without a grid the node falls back to a single step on the first key and an interval of 0,
    // while the second key can still be read by index.
    EXPECT_EQ(std::vector<int>{0}, node.m_StepTable) << *times.begin();
    EXPECT_EQ(0.0f, node.m_fStepInterval);
    EXPECT_EQ(0.0f, X(node));
    EXPECT_EQ(1.0f, node.GetMatrixFrame(1)->matrix._41);
  }
  // Long gaps that still make a sane grid keep it.
  Object hours(Record("n", {0, 33, 3600000}));
  // 3600000 / 33.33 + 1 = 108001: a single long gap fills the table with repeats of the key before
  // it.
  EXPECT_EQ(108001u, hours.m_StepTable.size());
  Object widest(Record("n", {kMin, kMax}));
  // The distance between these two keys does not fit in an int, yet one gap needs just two steps,
  // so the difference has to be taken in a wider type.
  EXPECT_EQ((std::vector<int>{0, 1}), widest.m_StepTable);
}

TEST_F(SceneNodeTest, RecordsWithoutOrWithShortMatrices) {
  ScenePack::ObjectProperties empty;
  empty.set_name("empty");
  Object none(empty);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(identity, none.m_Local);
  // The key list exists even when it is empty, so callers can look into it without a null check.
  EXPECT_TRUE(none.m_KeyMatrices->empty());

  ScenePack::ObjectProperties shortMatrix;
  shortMatrix.set_name("short");
  ScenePack::MatrixFrame* frame = shortMatrix.add_matrixframe();
  frame->set_time(0);
  // Two of sixteen values: they fill the first row from the left, and the rest must come from the
  // identity rather than stay unset.
  frame->mutable_matrix()->add_values(2.0f);
  frame->mutable_matrix()->add_values(3.0f);
  Object partial(shortMatrix);
  D3DXMATRIX expected = identity;
  expected._11 = 2.0f;
  expected._12 = 3.0f;
  EXPECT_EQ(expected, partial.m_Local);
}

TEST_F(SceneNodeTest, PlaysKeysBetweenGridSteps) {
  Object node(Record("n", {0, 40, 80}));
  // The range is given in key milliseconds, and a loop count of -1 repeats it without end.
  node.StartMatrixAnimation(0, 80, 0.0f, 1.0f, -1, false, false);
  Advance(0.02);
  node.UpdateAnimation();
  // 0.02 s is half of the 40 ms step from key 0 to key 1. The next advance brings the total to
  // 0.06 s, halfway from key 1 to key 2.
  EXPECT_NEAR(0.5f, X(node), 1e-4);
  Advance(0.04);
  node.UpdateAnimation();
  EXPECT_NEAR(1.5f, X(node), 1e-4);
  EXPECT_TRUE(node.IsAnimationStarted(false));
}

TEST_F(SceneNodeTest, WrappingRangeHoldsTheLastKey) {
  Object node(Record("n", {0, 40, 80}));
  node.StartMatrixAnimation(60, 20, 0.0f, 1.0f, -1, false, false);
  // A start after the end means the range runs over the end of the keys: 20 ms from 60 to 80 and
  // 20 ms from 0 to 20, 40 ms in all.
  EXPECT_NEAR(0.08f - 0.04f, node.m_fRangeLength, 1e-6);
  Advance(0.01);  // 0.07 s on the key timeline
  node.UpdateAnimation();
  // 0.07 / 0.04 = 1.75 on the key scale.
  EXPECT_NEAR(1.75f, X(node), 1e-4);
  Advance(0.025);  // beyond the last key
  node.UpdateAnimation();
  // 0.06 + 0.035 = 0.095 s lies past the last key at 0.08 s. The pose stays on that key instead of
  // blending towards the first.
  EXPECT_EQ(2.0f, X(node));
}

TEST_F(SceneNodeTest, FiniteLoopsEndOnStartOrEnd) {
  for (bool rewind : {true, false}) {
    Object node(Record("n", {0, 40, 80}));
    node.StartMatrixAnimation(0, 80, 0.0f, 1.0f, 2, false, rewind);
    // Eight advances of 21 ms make 168 ms, just past the two passes of 80 ms, so the animation has
    // to end by itself.
    for (int i = 0; i < 8; ++i) {
      Advance(0.021);
      node.UpdateAnimation();
    }
    EXPECT_FALSE(node.IsAnimationStarted(true));
    // With the last argument set the node returns to its first key, otherwise it rests on the
    // last.
    EXPECT_EQ(rewind ? 0.0f : 2.0f, X(node));
  }
}

TEST_F(SceneNodeTest, CallbacksFireOncePerPassAndOnlyInsideTheRange) {
  Object node(Record("n", {0, 40, 80}));
  std::vector<float> fired;
  int outside = 0;
  node.AddAnimationCallback(0.07f, [&](void* data, Object* o, float e) {
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(&node, o);
    fired.push_back(e);
  });
  // Lies beyond the 80 ms range, so no pass may reach it.
  node.AddAnimationCallback(0.09f, [&](void*, Object*, float) { ++outside; });
  node.StartMatrixAnimation(0, 80, 0.0f, 1.0f, -1, false, false);
  // Steps of 30 ms: 0.03, 0.06, 0.09 -> 0.01 (wrapped past 0.07), 0.04, 0.07, 0.02, ...
  for (int i = 0; i < 8; ++i) {
    Advance(0.03);
    node.UpdateAnimation();
  }
  // 240 ms are three passes of 80 ms. The first pass steps from 0.06 s over both the callback time
  // and the wrap, which must neither lose the call nor repeat it.
  EXPECT_EQ(3u, fired.size());
  EXPECT_EQ(0, outside);
}

TEST_F(SceneNodeTest, ShortBlendIsAPlainStart) {
  Object plain(Record("n", {0, 40, 80})), blended(Record("n", {0, 40, 80}));
  // A marker in the starting pose: if the 4 ms blend took place, part of the 7 could show up in
  // the blended node and the matrices would differ.
  plain.m_Local._42 = blended.m_Local._42 = 7.0f;
  plain.StartMatrixAnimation(0, 80, 0.0f, 1.0f, -1, false, false);
  blended.StartMatrixAnimationBlended(0, 80, 0.0f, 1.0f, 0.004f, -1, false, false);
  EXPECT_FALSE(blended.m_bBlending);
  Advance(0.03);
  plain.UpdateAnimation();
  blended.UpdateAnimation();
  EXPECT_EQ(plain.m_Local, blended.m_Local);
}

TEST_F(SceneNodeTest, BlendMovesFromTheCapturedPose) {
  Object node(Record("n", {0, 40, 80}));
  node.m_Local._41 = 10.0f;
  node.StartMatrixAnimationBlended(0, 80, 0.0f, 1.0f, 0.1f, -1, false, false);
  Advance(0.05);
  node.UpdateAnimation();
  // Halfway through the 0.1 s blend the captured pose and the animation weigh the same: 5 + 0.5 =
  // 5.5.
  EXPECT_NEAR(0.5f * 10.0f + 0.5f * 1.0f, X(node), 1e-4);
  Advance(0.07);  // past the blend: the range restarts at 0.02
  node.UpdateAnimation();
  EXPECT_FALSE(node.m_bBlending);
  // Time spent blending does not count towards the range: 0.05 + 0.07 - 0.1 = 0.02 s, which is
  // half a step.
  EXPECT_NEAR(0.5f, X(node), 1e-3);
}

TEST_F(SceneNodeTest, ProgressAndMatrixFrames) {
  Object node(Record("n", {0, 40, 80}));
  // A node that was not started reports 1, the same as a finished one.
  EXPECT_EQ(1.0f, node.GetAnimationProgress());
  node.StartMatrixAnimation(0, 80, 0.0f, 1.0f, -1, false, false);
  Advance(0.02);
  // 0.02 of 0.08 s. The progress comes from the clock itself, as no UpdateAnimation has run since
  // the advance.
  EXPECT_NEAR(0.25f, node.GetAnimationProgress(), 1e-4);

  EXPECT_EQ(40 * 0.001f, node.GetMatrixFrame(1)->time);
  EXPECT_EQ(1.0f, node.GetMatrixFrame(1)->matrix._41);
  // The record has keys 0 to 2. An index past them yields an identity frame at time 0, not null,
  // so the result can be read without a check.
  const Object::MatrixFrame* past = node.GetMatrixFrame(3);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(0.0f, past->time);
  EXPECT_EQ(identity, past->matrix);
}

TEST_F(SceneNodeTest, StepIndexStaysInsideTheTable) {
  // Interval 0 (one step): e / 0 is NaN at e = 0 and infinite after.
  Object node(Record("n", {0, 100}));
  node.m_fStepInterval = 0.0f;
  node.m_nKeyRangeEnd = 1000;
  node.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, false, false);
  Advance(0.05);
  node.UpdateAnimation();
  EXPECT_TRUE(std::isfinite(X(node)));
  // 33 ms keys whose range end lies beyond the grid.
  Object late(Record("n", {0, 33, 66}));
  late.m_nKeyRangeEnd = 500;
  late.StartMatrixAnimation(0, 400, 0.0f, 1.0f, -1, false, false);
  Advance(0.2);
  late.UpdateAnimation();
  // 200 ms would be step 6 of a table with three entries; the index is held at the last one, which
  // is key 2.
  EXPECT_EQ(2.0f, X(late));
}

TEST_F(SceneNodeTest, OneKeyNodeStillStartsChildrenAndUnfreezes) {
  Object parent(Record("p", {0})), child(Record("c", {0, 40, 80})), stay(Record("s", {0, 40, 80}));
  parent.AddChild(&child);
  parent.AddChild(&stay);
  stay.m_bStartWithParent = false;
  parent.m_bFrozen = child.m_bFrozen = true;
  parent.StartMatrixAnimation(0, 80, 0.0f, 1.0f, -1, true, false);
  // One key leaves nothing to play, so the parent itself is not started. Asked with true, the same
  // call also looks at the descendants and finds the running child.
  EXPECT_FALSE(parent.IsAnimationStarted(false));
  EXPECT_TRUE(parent.IsAnimationStarted(true));
  EXPECT_TRUE(child.IsAnimationStarted(false));
  // Clearing m_bStartWithParent keeps a child out of a start that is passed down from its parent.
  EXPECT_FALSE(stay.IsAnimationStarted(false));
  EXPECT_FALSE(parent.m_bFrozen);
  EXPECT_FALSE(child.m_bFrozen);
}

TEST_F(SceneNodeTest, UpVectorBillboardNames) {
  struct Case {
    const char* name;
    bool upVector;
  };
  // This prefix is read by the constructor and needs no underscore after it. "b" is shorter than
  // the prefix and must simply not match.
  for (const Case& c : {Case{"bb3", true}, Case{"bb3_tree", true}, Case{"bb_tree", false}, Case{"b", false}}) {
    Object node(Record(c.name, {0}));
    EXPECT_EQ(c.upVector, node.m_bUpVectorBillboard) << c.name;
    EXPECT_EQ(c.upVector, node.m_bBillboard) << c.name;
  }
}

// A node at the origin and a camera at (10, 0, 0), looking at the origin with Z up.
class BillboardTest : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    D3DXMATRIX view;
    D3DXVECTOR3 eye(10, 0, 0), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // A camera's world matrix is the inverse of its view. It has to be in place before UpdateView,
    // which works from it.
    D3DXMatrixInverse(&camera.m_World, nullptr, &view);
    camera.UpdateView();
    Object::CurrentCamera = &camera;
    node.m_bBillboard = true;
  }

  // Rows 0 to 2 are the node's axes in world space, with its scale as their length; row 3 is its
  // position.
  D3DXVECTOR3 Row(int r) { return D3DXVECTOR3(node.m_World(r, 0), node.m_World(r, 1), node.m_World(r, 2)); }

  Camera camera{"camera"};
  Object node{"node"};
  D3DXMATRIX identity = *D3DXMatrixIdentity(&identity);
};

void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual) {
  EXPECT_NEAR(expected.x, actual.x, 1e-5);
  EXPECT_NEAR(expected.y, actual.y, 1e-5);
  EXPECT_NEAR(expected.z, actual.z, 1e-5);
}

TEST_F(BillboardTest, UprightTurnsLocalYTowardTheCamera) {
  node.m_bUprightBillboard = true;
  node.UpdateTransform(identity);
  ExpectNear(D3DXVECTOR3(1, 0, 0), Row(1));
  // Upright mode turns the node about the vertical alone, so local Z stays on world Z.
  ExpectNear(D3DXVECTOR3(0, 0, 1), Row(2));
}

TEST_F(BillboardTest, UpVectorTurnsLocalYAgainstTheCameraUp) {
  // Camera up tilted into the XY plane: up (0, 1, 0) seen from above.
  D3DXMATRIX view;
  D3DXVECTOR3 eye(0, 0, 10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixInverse(&camera.m_World, nullptr, &view);
  camera.UpdateView();
  node.m_bUpVectorBillboard = true;
  node.UpdateTransform(identity);
  // The camera's up is +y here and local Y must point the opposite way, while local Z stays
  // vertical although the camera looks straight down.
  ExpectNear(D3DXVECTOR3(0, -1, 0), Row(1));
  ExpectNear(D3DXVECTOR3(0, 0, 1), Row(2));
}

TEST_F(BillboardTest, FullModeFacesTheCameraAndKeepsScaleAndPosition) {
  D3DXMATRIX scale, rotate, move;
  D3DXMatrixScaling(&scale, 2, 2, 2);
  // This turn of 1 radian must vanish from the result: the billboard replaces the rotation but
  // keeps the scale, hence axes of length 2 below.
  D3DXMatrixRotationZ(&rotate, 1.0f);
  D3DXMatrixTranslation(&move, 0, 0, 0);
  node.m_Local = scale * rotate * move;
  node.UpdateTransform(identity);
  ExpectNear(D3DXVECTOR3(2, 0, 0), Row(1));   // local Y toward the camera
  ExpectNear(D3DXVECTOR3(0, 0, 2), Row(2));   // local Z along the camera's up
  ExpectNear(D3DXVECTOR3(0, 0, 0), Row(3));
}

TEST_F(SceneNodeTest, RemovingTheLastChildStopsTheWalk) {
  Object root("root"), a("a");
  root.AddChild(&a);
  a.m_Local._41 = 5.0f;
  root.Update();
  EXPECT_EQ(5.0f, a.m_World._41);
  root.RemoveChild(&a);
  EXPECT_FALSE(root.m_bHasChildren);
  a.m_Local._41 = 6.0f;
  root.Update();
  // The removed node keeps the world matrix of its last update, 5, although its local matrix now
  // says 6.
  EXPECT_EQ(5.0f, a.m_World._41);
}

// Writes its own name and the object's to a log shared with ChildWatch, so one list shows the
// order across modifiers and children.
struct RecordingModifier : ObjectModifier {
  RecordingModifier(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void Apply(Object* object) override { log->push_back(name + ":" + object->GetName()); }
  std::vector<std::string>* log;
  std::string name;
};

struct ChildWatch : Object {
  ChildWatch(std::vector<std::string>* log) : Object("child"), log(log) {}
  // Overridden purely as a marker: its entry shows when the child's turn comes during the parent's
  // Update.
  void UpdateMeshAnimation() override { log->push_back("child updates"); }
  std::vector<std::string>* log;
};

TEST_F(SceneNodeTest, ModifiersRunInOrderBeforeTheChildren) {
  std::vector<std::string> log;
  Object root("root");
  ChildWatch child(&log);
  root.AddChild(&child);
  RecordingModifier first(&log, "first"), second(&log, "second"), pending(&log, "pending");
  root.m_Modifiers = {&first, &second};
  root.m_PendingModifiers = {&pending};
  root.Update();
  // The pending modifier is missing here and runs from the next Update on, after those already in
  // the list.
  EXPECT_EQ((std::vector<std::string>{"first:root", "second:root", "child updates"}), log);
  log.clear();
  root.Update();
  EXPECT_EQ((std::vector<std::string>{"first:root", "second:root", "pending:root", "child updates"}), log);
  // The qualified call goes past virtual dispatch and reads the default name of the base class.
  EXPECT_EQ("Undefined", first.ObjectModifier::GetName());
}

TEST_F(SceneNodeTest, CopyUnderANameLinksBesideTheSourceOrStaysAlone) {
  Object parent("parent"), source(Record("src", {0, 40, 80}));
  parent.AddChild(&source);
  Object child("kid");
  source.AddChild(&child);
  Object copy(source, "copy");
  EXPECT_EQ(&parent, copy.m_pParent);
  EXPECT_EQ("parent", copy.m_ParentName);
  // The copy takes the parent but not the children, as a child can have just one parent.
  EXPECT_TRUE(copy.m_Children.empty());
  // Both nodes refer to the same key list, so a change made through one would show in the other.
  EXPECT_EQ(source.m_KeyMatrices, copy.m_KeyMatrices);
  ASSERT_EQ(2u, parent.m_Children.size());
  EXPECT_EQ(&copy, parent.m_Children[1]);

  Object lonely("lonely");
  Object lonelyCopy(lonely, "copy2");
  EXPECT_EQ(nullptr, lonelyCopy.m_pParent);
}

TEST_F(SceneNodeTest, InvalidMetadataIsLoggedAndLeftNull) {
  ScenePack::ObjectProperties record = Record("meta", {0});
  // Cut off in the middle of an object. The parse error must end in the log and not escape from
  // the constructor.
  record.set_metadata("{\"a\": ");
  Object bad(record);
  EXPECT_TRUE(bad.m_Metadata.is_null());
  EXPECT_NE(std::string::npos, MainLog->GetText().find("Error: invalid metadata of \"meta\""));
  record.set_metadata("{\"camera\": 3}");
  Object good(record);
  EXPECT_EQ(3, good.m_Metadata["camera"].get<int>());
}

TEST_F(SceneNodeTest, DistanceUsesTheTableRoot) {
  Object node("n");
  node.m_World._41 = 3.0f;
  node.m_World._42 = 4.0f;
  // A distance of zero has to come out exactly, whereas the 3-4-5 case below is granted a small
  // error.
  EXPECT_EQ(0.0f, node.GetDistanceTo(3, 4, 0));
  EXPECT_NEAR(5.0f, node.GetDistanceTo(0, 0, 0), 1e-3);
}

TEST_F(SceneNodeTest, ForEachDescendantGoesLevelByLevelWithinEachChild) {
  Object root("root"), a("a"), b("b"), a1("a1");
  root.AddChild(&a);
  root.AddChild(&b);
  a.AddChild(&a1);
  std::vector<std::string> names;
  root.ForEachDescendant([&](Object* o) { names.push_back(o->GetName()); });
  // The root's own children all come before the grandchild, so "a1" follows "b" although it hangs
  // under "a".
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a1"}), names);
  // An empty callback is not skipped quietly: calling an empty std::function throws this
  // exception.
  EXPECT_THROW(root.ForEachDescendant({}), std::bad_function_call);
}

TEST_F(SceneNodeTest, NodesAreSixteenByteAligned) {
  for (int i = 0; i < 4; ++i) {
    Object* node = new Object("n");
    // Covers nodes made with new, whose address depends on the allocation and not on the
    // compiler's layout of the stack.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(node) % 16);
    delete node;
  }
}

}  // namespace
