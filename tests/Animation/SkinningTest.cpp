/*
 * Compares the CPU skinning of SkeletalAnimationModifierSSE with results worked out by hand.
 * Helpers pack vertices with bone weights into a mesh record, from which an object is made; the
 * modifier binds to it, a bone turns, and the skinned floats are read back from the vertex buffer.
 * The order matters: binding takes the bones' present pose as the rest pose, so it must come
 * before the turn, and the clock must advance before the next Apply or nothing is written. Other
 * tests cover the vertex layouts, the conversion of buffers, the log for bad bones and the rebind
 * after vertices are split.
 */
#include <Scene.h>
#include <SkeletalAnimation.h>

#include <cmath>
#include <cstddef>

#include "../Scene/MeshTestSupport.h"

namespace {

// Three weights for four bone slots: the fourth weight is implied as 1 minus the sum of the
// others. An index of 255 marks an empty slot.
struct Influence {
  float weights[3];
  BYTE indices[4];
};

// Positions and influences run in parallel, so there must be an influence for each position. The
// first u is the vertex number and v is 0.5, which lets a test tell from the output which vertex
// it is reading.
ScenePack::Mesh SkinnedMesh(const std::vector<D3DXVECTOR3>& positions, const std::vector<Influence>& influences,
                            const BoneList& bones, bool twoSets = false,
                            const D3DXVECTOR3& normal = D3DXVECTOR3(1, 0, 0), bool pointSize = false) {
  std::string bytes;
  for (size_t i = 0; i < positions.size(); ++i) {
    SkinnedVertex v = {positions[i], {}, {}, normal, float(i), 0.5f};
    std::memcpy(v.weights, influences[i].weights, sizeof(v.weights));
    std::memcpy(v.indices, influences[i].indices, sizeof(v.indices));
    if (pointSize) {
      // The bytes must follow the order the format prescribes, with the point size between the
      // normal and the texture coordinates. The vertex is therefore cut at u and the 4 bytes go in
      // between.
      const float size = 7.0f;
      bytes += Bytes(&v, offsetof(SkinnedVertex, u)) + Bytes(&size, 4) + Bytes(&v.u, 8);
    } else {
      bytes += Bytes(&v, sizeof(v));
    }
    if (twoSets) {
      // Vertex 1 gets (11, 20), values that can't be mistaken for the first set.
      const float second[2] = {10.0f + i, 20.0f};
      bytes += Bytes(second, sizeof(second));
    }
  }
  std::vector<uint16_t> indices;
  // A fan around vertex 0: four positions give 0, 1, 2 and 0, 2, 3. Writing i + 2 on the left
  // keeps the unsigned size from wrapping when there are fewer than two positions.
  for (size_t i = 0; i + 2 < positions.size(); ++i)
    indices.insert(indices.end(), {0, uint16_t(i + 1), uint16_t(i + 2)});
  // The two formats differ in the count of texture sets, and it must agree with the bytes written
  // above.
  const DWORD fvf = (twoSets ? 0x121C : kSkinnedFVF) | (pointSize ? D3DFVF_PSIZE : 0);
  return PackMesh(fvf, static_cast<int>(positions.size()), bytes, indices, bones);
}

// The unit quad: v0 on bone 0, v1 half and half, v2 on bone 1, v3 with the
// weights 0.5, 0.2, 0.2 (and 0.1 implied) on bones 0, 1, 0, 1.
ScenePack::Mesh Quad(const BoneList& bones = {{"Root", 0}, {"Arm", 1}}, bool twoSets = false, bool pointSize = false) {
  // In v3 the same bones appear twice, so bone 0 has 0.5 + 0.2 = 0.7 in total and bone 1 has 0.2 +
  // 0.1 = 0.3.
  return SkinnedMesh({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(0, 1, 0)},
                     {{{1, 0, 0}, {0, 255, 255, 255}},
                      {{0.5f, 0.5f, 0}, {0, 1, 255, 255}},
                      {{1, 0, 0}, {1, 255, 255, 255}},
                      {{0.5f, 0.2f, 0.2f}, {0, 1, 0, 1}}},
                     bones, twoSets, D3DXVECTOR3(1, 0, 0), pointSize);
}

class Skinning : public SceneDeviceTest {
 protected:
  void SetUp() override {
    SceneDeviceTest::SetUp();
    root_ = AddBone("Root", Translation(0, 0, 0));
    arm_ = AddBone("Arm", Translation(1, 0, 0));
  }

  // The bones have no keys and no parent. Their world matrices are set by hand, and the tests run
  // no transform update.
  Object* AddBone(const std::string& name, const D3DXMATRIX& world) {
    Object* bone = new Object(name);
    bone->m_World = world;
    scene_->AddObject(bone);
    return bone;
  }

  // Turns the arm 90 degrees about z around its origin (1, 0, 0).
  void TurnArm() {
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    // Direct3D multiplies row vectors from the left, so the rotation applies first and the move to
    // (1, 0, 0) second. A point (0, 1, 0) away from the arm's origin ends up (-1, 0, 0) away from
    // it.
    arm_->m_World = turn * Translation(1, 0, 0);
  }

  static std::vector<float> Floats(const BYTE* data, unsigned vertex, unsigned stride, unsigned offset,
                                   unsigned count) {
    // Stride and offset are in bytes: vertex 3 with stride 32 and offset 24 starts at byte 120.
    const float* f = reinterpret_cast<const float*>(data + vertex * stride + offset);
    return std::vector<float>(f, f + count);
  }
  static void ExpectNear(const std::vector<float>& expected, const std::vector<float>& actual, const char* what) {
    // Leaves this helper on a size mismatch, so that the loop can't run past the shorter vector.
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], 1e-5f) << what << "[" << i << "]";
  }
  const SkinRecord& Record(const SkeletalAnimationModifierSSE& modifier, unsigned data, unsigned vertex) {
    const MeshSkinData& skin = modifier.m_SkinData[data];
    // The stride varies with the mesh's texture sets, so the record is found by bytes and not by
    // indexing an array of SkinRecord.
    return *reinterpret_cast<const SkinRecord*>(skin.records.data() + vertex * skin.recordStride);
  }

  Object* root_ = nullptr;
  Object* arm_ = nullptr;
};

TEST(SkinningLayout, VertexFormatsGiveOffsetsAndSetSizes) {
  struct Case {
    DWORD fvf;
    unsigned size, normal, diffuse, specular, sets;
    std::vector<unsigned> setSizes, setOffsets;
  };
  // A part that the format lacks gets the offset at which the next part starts. In 0x112, 12 bytes
  // of position and 12 of normal put both absent colours at 24, where set 0 begins. In 0x1D2 both
  // colours exist, at 24 and 28, and move the set to 32.
  const Case cases[] = {
      {0x112, 32, 12, 24, 24, 1, {2}, {24}},
      {786, 48, 12, 24, 24, 3, {2, 2, 2}, {24, 32, 40}},
      {0x152, 36, 12, 24, 28, 1, {2}, {28}},
      {0x1D2, 40, 12, 24, 28, 1, {2}, {32}},
      // Set 0 of three floats, set 1 of four, set 2 of one.
      {0x302 | (1u << 16) | (2u << 18) | (3u << 20), 44, 12, 12, 12, 3, {3, 4, 1}, {12, 24, 40}},
      // A point size after the normal; positions wider than three floats.
      {0x132, 36, 12, 28, 28, 1, {2}, {28}},
      {0x2F2, 52, 12, 28, 32, 2, {2, 2}, {36, 44}},
      {0x116, 36, 16, 28, 28, 1, {2}, {28}},
      {0x104, 24, 16, 16, 16, 1, {2}, {16}},
  };
  for (const Case& c : cases) {
    VertexLayout layout;
    SkeletalAnimationModifierSSE::AnalyzeVertexFormat(c.fvf, &layout);
    EXPECT_EQ(c.size, layout.vertexSize) << std::hex << c.fvf;
    EXPECT_EQ(c.normal, layout.normalOffset) << std::hex << c.fvf;
    EXPECT_EQ(c.diffuse, layout.diffuseOffset) << std::hex << c.fvf;
    EXPECT_EQ(c.specular, layout.specularOffset) << std::hex << c.fvf;
    // An assertion, since the loop below indexes the expected lists by this count.
    ASSERT_EQ(c.sets, layout.texCoordCount) << std::hex << c.fvf;
    for (unsigned set = 0; set < c.sets; ++set) {
      EXPECT_EQ(c.setSizes[set], layout.texCoordSize[set]) << std::hex << c.fvf << " set " << set;
      EXPECT_EQ(c.setOffsets[set], layout.texCoordOffset[set]) << std::hex << c.fvf << " set " << set;
    }
  }
}

TEST_F(Skinning, TurnedBoneMovesPositionsAndNormalsAsComputedByHand) {
  GeomObject* person = Make("Person", {Quad()});
  Mesh* mesh = person->GetMesh(0);
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Apply(person);  // binds; no time has passed yet
  ASSERT_TRUE(modifier.m_bBound);
  EXPECT_EQ(2, modifier.m_nBoneCount);

  TurnArm();
  Advance(0.05);
  modifier.Apply(person);
  const BYTE* v = mesh->m_pVertexBuffer->m_pData;
  ExpectNear({0, 0, 0, 1, 0, 0}, Floats(v, 0, 32, 0, 6), "v0");
  // v1 sits on the arm's origin, so turning doesn't move it. Its normal is the average of (1, 0,
  // 0) and (0, 1, 0) and is not brought back to unit length.
  ExpectNear({1, 0, 0, 0.5f, 0.5f, 0}, Floats(v, 1, 32, 0, 6), "v1");
  ExpectNear({0, 0, 0, 0, 1, 0}, Floats(v, 2, 32, 0, 6), "v2");
  // The root leaves v3 at (0, 1, 0) and the arm takes it to (0, -1, 0), so y = 0.7 * 1 - 0.3 * 1 =
  // 0.4. The normal mixes in the same shares.
  ExpectNear({0, 0.4f, 0, 0.7f, 0.3f, 0}, Floats(v, 3, 32, 0, 6), "v3");
  ExpectNear({3, 0.5f}, Floats(v, 3, 32, 24, 2), "v3 uv");
  // The skinned vertices were written to the buffer's memory, so it must no longer count as
  // uploaded.
  EXPECT_FALSE(mesh->m_pVertexBuffer->m_bUploaded);

  // The object is in world space now.
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The vertices are already in world space, so any other matrix here would move them a second
  // time.
  EXPECT_EQ(0, std::memcmp(&identity, &person->m_World, sizeof(identity)));
}

TEST_F(Skinning, BindPlacesVerticesInWorldSpace) {
  GeomObject* person = Make("Person", {Quad()});
  person->m_World = Translation(0, 0, 5);
  // Set before Bind, which takes these matrices as the rest pose.
  root_->m_World = arm_->m_World = Translation(0, 0, 5);
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Bind(person);
  // The object's own matrix is worked into the record: (1, 1, 0) becomes (1, 1, 5). The fourth
  // value of 1 lets the translation of a bone matrix take effect.
  EXPECT_EQ((std::vector<float>{1, 1, 5, 1}), std::vector<float>(Record(modifier, 0, 2).position, Record(modifier, 0, 2).position + 4));
  Advance(0.05);
  modifier.Apply(person);  // bones unmoved: the bind pose in world space
  ExpectNear({1, 1, 5, 1, 0, 0}, Floats(person->GetMesh(0)->m_pVertexBuffer->m_pData, 2, 32, 0, 6), "v2");
}

TEST_F(Skinning, RecordAndVertexSizesFollowTheTextureSets) {
  GeomObject* person = Make("Person", {Quad()});
  GeomObject* coat = Make("Coat", {SkinnedMesh({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(1, 1, 0)},
                                               {{{1, 0, 0}, {0, 255, 255, 255}}, {{1, 0, 0}, {1, 255, 255, 255}},
                                                {{1, 0, 0}, {1, 255, 255, 255}}},
                                               {{"Root", 0}, {"Arm", 1}}, true)});
  SkeletalAnimationModifierSSE personModifier(scene_.get()), coatModifier(scene_.get());
  personModifier.Bind(person);
  coatModifier.Bind(coat);

  EXPECT_EQ(64u, personModifier.m_SkinData[0].recordStride);
  EXPECT_EQ(DWORD(0x112), person->GetMesh(0)->m_FVF);
  EXPECT_EQ(32u, person->GetMesh(0)->m_nVertexSize);

  Mesh* mesh = coat->GetMesh(0);
  // 16 bytes more than the record for one set, the room for two further sets of two floats.
  EXPECT_EQ(80u, coatModifier.m_SkinData[0].recordStride);
  // 786 is 0x312, three texture sets, although the source has two. The third is filled with zeros.
  EXPECT_EQ(DWORD(786), mesh->m_FVF);
  EXPECT_EQ(48u, mesh->m_nVertexSize);
  EXPECT_EQ("Coatmesh00_skeletal", mesh->m_pVertexBuffer->m_Name);
  EXPECT_EQ(DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY), mesh->m_pVertexBuffer->m_Usage);
  ASSERT_EQ(3u * 48, mesh->GetVertexBytes().size());
  // Byte 32 is where set 1 starts: 10 + 1 and 20 from the source, then the zeros of set 2.
  ExpectNear({11, 20, 0, 0}, Floats(mesh->GetVertexBytes().data(), 1, 48, 32, 4), "converted sets 1 and 2");

  TurnArm();
  Advance(0.05);
  coatModifier.Apply(coat);
  const BYTE* v = mesh->m_pVertexBuffer->m_pData;
  ExpectNear({0, 0, 0, 0, 1, 0, 2, 0.5f, 12, 20, 0, 0}, Floats(v, 2, 48, 0, 12), "skinned 48-byte vertex");
}

// A point size sits between the normal and the sets, where skinning writes
// the sets: the mesh gets a buffer without it, its own sets copied.
TEST_F(Skinning, PointSizeMeshesAreConvertedAndKeepTheirCoordinates) {
  for (bool twoSets : {false, true}) {
    SCOPED_TRACE(twoSets ? "two sets" : "one set");
    const std::string name = twoSets ? "Coat" : "Person";
    GeomObject* person = Make(name, {Quad({{"Root", 0}, {"Arm", 1}}, twoSets, true)});
    Mesh* mesh = person->GetMesh(0);
    ASSERT_EQ(DWORD(twoSets ? 0x232 : 0x132), mesh->m_FVF);
    SkeletalAnimationModifierSSE modifier(scene_.get());
    modifier.Bind(person);
    ASSERT_EQ(1u, modifier.m_SkinData.size());
    // Without its point size the 36-byte vertex shrinks to 32. With two sets, 44 bytes lose 4 and
    // gain 8 for the added third set, giving 48.
    const unsigned size = twoSets ? 48 : 32;
    EXPECT_EQ(DWORD(twoSets ? 786 : 0x112), mesh->m_FVF);
    EXPECT_EQ(size, mesh->m_nVertexSize);
    EXPECT_EQ(name + "mesh00_skeletal", mesh->m_pVertexBuffer->m_Name);
    const SkinRecord& record = Record(modifier, 0, 1);
    // If the point size were not stepped over, its 7 would turn up here as u.
    EXPECT_EQ((std::vector<float>{1, 0.5f}), std::vector<float>(record.texCoord0, record.texCoord0 + 2));
    ExpectNear({1, 0, 0, 1, 0, 0, 1, 0.5f}, Floats(mesh->GetVertexBytes().data(), 1, size, 0, 8), "converted v1");

    TurnArm();
    Advance(0.05);
    modifier.Apply(person);
    ExpectNear({0, 0, 0, 0, 1, 0, 2, 0.5f}, Floats(mesh->m_pVertexBuffer->m_pData, 2, size, 0, 8), "skinned v2");
    if (twoSets) ExpectNear({12, 20, 0, 0}, Floats(mesh->m_pVertexBuffer->m_pData, 2, size, 32, 4), "sets 1 and 2");
    // Both rounds share the arm. Left turned, it would become the rest pose of the second round,
    // and turning it again would move nothing.
    arm_->m_World = Translation(1, 0, 0);
  }
}

TEST_F(Skinning, WeightsCompleteToOneAndOnlyRealInfluencesCount) {
  struct Case {
    BYTE indices[4];
    unsigned count;
    std::vector<float> weights;  // of the used slots, in order
    std::vector<int> bones;
  };
  // The implied fourth weight is 1 - 0.7 = 0.3. Weights in empty slots are dropped and the rest
  // divided by their sum: with slot 0 empty, 0.2 + 0.3 + 0.3 = 0.8. The remaining influences move
  // up to the front in their old order.
  const Case cases[] = {
      {{0, 1, 2, 3}, 4, {0.2f, 0.2f, 0.3f, 0.3f}, {0, 1, 2, 3}},
      {{0, 1, 2, 255}, 3, {0.2f / 0.7f, 0.2f / 0.7f, 0.3f / 0.7f}, {0, 1, 2}},
      {{255, 1, 2, 3}, 3, {0.2f / 0.8f, 0.3f / 0.8f, 0.3f / 0.8f}, {1, 2, 3}},
      {{0, 255, 255, 3}, 2, {0.2f / 0.5f, 0.3f / 0.5f}, {0, 3}},
      {{255, 255, 255, 255}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    Influence influence = {{0.2f, 0.2f, 0.3f}, {}};
    std::memcpy(influence.indices, c.indices, 4);
    // The bone list names just index 0, yet indices 1 to 3 count as influences: it is 255 that
    // makes a slot empty, not the lack of a bone.
    GeomObject* person = Make("Person", {SkinnedMesh({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)},
                                                     {influence, influence, influence}, {{"Root", 0}})});
    SkeletalAnimationModifierSSE modifier(scene_.get());
    modifier.Bind(person);
    const SkinRecord& record = Record(modifier, 0, 0);
    ASSERT_EQ(c.count, record.influenceCount) << int(c.indices[0]) << int(c.indices[3]);
    for (unsigned k = 0; k < c.count; ++k) {
      EXPECT_NEAR(c.weights[k], record.weights[k], 1e-4f);
      EXPECT_EQ(c.bones[k], record.indices[k]);
    }
  }
}

TEST_F(Skinning, VertexWithoutInfluenceKeepsItsBindPositionAndEmptySlotsHoldTheIdentity) {
  // v0 has no bone, v2 uses slot 2, which no bone fills.
  GeomObject* person = Make("Person", {SkinnedMesh({D3DXVECTOR3(0, 2, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(1, 1, 0)},
                                                   {{{0.3f, 0.3f, 0.4f}, {255, 255, 255, 255}},
                                                    {{1, 0, 0}, {1, 255, 255, 255}},
                                                    {{1, 0, 0}, {2, 255, 255, 255}}},
                                                   {{"Root", 0}, {"Arm", 1}})});
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Bind(person);
  TurnArm();
  Advance(0.05);
  modifier.Apply(person);
  const BYTE* v = person->GetMesh(0)->m_pVertexBuffer->m_pData;
  // The weights 0.3, 0.3 and 0.4 have no effect, as all four indices are 255.
  ExpectNear({0, 2, 0, 1, 0, 0}, Floats(v, 0, 32, 0, 6), "no influence");
  // Index 2 is a real influence whose slot has no bone. Its identity matrix leaves the vertex at
  // its bind position instead of collapsing it to zero.
  ExpectNear({1, 1, 0, 1, 0, 0}, Floats(v, 2, 32, 0, 6), "empty slot");
  // Catches a division by a weight sum of zero, which would give values that are not finite.
  for (float f : Floats(v, 0, 32, 0, 8)) EXPECT_TRUE(std::isfinite(f));
}

TEST_F(Skinning, BoneErrorsAreLoggedAndSkipped) {
  // The entries are a good bone, a second bone on a taken index, a name the scene doesn't have,
  // and the index reserved for empty slots.
  GeomObject* person = Make("Person", {Quad({{"Root", 0}, {"Arm", 0}, {"Ghost", 1}, {"Arm", 255}})});
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Bind(person);
  const std::string log = NewLog();
  EXPECT_EQ(1u, Count(log, "Error: bone Arm with index 0 is already present!\n"));
  EXPECT_EQ(1u, Count(log, "Error: can't find bone object Ghost\n"));
  EXPECT_EQ(1u, Count(log, "Error: bone Arm with index 255 is out of range!\n"));
  // The first bone on an index keeps it; the duplicate doesn't replace it.
  EXPECT_EQ(root_, modifier.m_Bindings[0].bone);
  EXPECT_EQ(nullptr, modifier.m_Bindings[1].bone);
  EXPECT_EQ(1, modifier.m_nBoneCount);
}

TEST_F(Skinning, MeshesWithoutBonesOrWeightsAreSkippedAndDataKeepsItsMesh) {
  GeomObject* person = Make("Person", {GridMesh(1, 1), GridMesh(1, 1), Quad()});
  // Gives mesh 1 a bone list but no weights, so that it fails at the second check and not at the
  // first.
  person->GetMesh(1)->m_Bones = {{"Root", 0}};
  const std::vector<BYTE> plain = person->GetMesh(0)->GetVertexBytes();
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Apply(person);
  const std::string log = NewLog();
  EXPECT_EQ(1u, Count(log, "Error: mesh 0 of object Person doesn't contain bones!\n"));
  EXPECT_EQ(1u, Count(log, "Error: mesh 1 of object Person doesn't contain bone weights!\n"));
  ASSERT_EQ(1u, modifier.m_SkinData.size());
  // Skipped meshes leave no entry, so entry 0 belongs to mesh 2. Code that walks the skin data has
  // to go through meshIndex.
  EXPECT_EQ(2u, modifier.m_SkinData[0].meshIndex);

  TurnArm();
  Advance(0.05);
  modifier.Apply(person);
  // A mesh that can't be skinned keeps its vertices byte for byte.
  EXPECT_EQ(0, std::memcmp(plain.data(), person->GetMesh(0)->m_pVertexBuffer->m_pData, plain.size()));
  ExpectNear({0, 0, 0, 0, 1, 0}, Floats(person->GetMesh(2)->m_pVertexBuffer->m_pData, 2, 32, 0, 6), "mesh 2");
}

TEST_F(Skinning, NothingMovesWithoutTimeOrWhileDisabled) {
  GeomObject* person = Make("Person", {Quad()});
  Mesh* mesh = person->GetMesh(0);
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Apply(person);
  // Four vertices of 32 bytes in the rest pose, the state to compare with below.
  const std::vector<BYTE> bound(mesh->m_pVertexBuffer->m_pData, mesh->m_pVertexBuffer->m_pData + 4 * 32);
  TurnArm();

  GetGlobalTimer()->Pause();
  modifier.Apply(person);  // the global time stands still
  EXPECT_EQ(bound, std::vector<BYTE>(mesh->m_pVertexBuffer->m_pData, mesh->m_pVertexBuffer->m_pData + 4 * 32));
  GetGlobalTimer()->Resume();

  modifier.m_bEnabled = false;
  // Time passes here, so it is the flag alone that holds the vertices still.
  Advance(0.05);
  modifier.Apply(person);
  EXPECT_EQ(bound, std::vector<BYTE>(mesh->m_pVertexBuffer->m_pData, mesh->m_pVertexBuffer->m_pData + 4 * 32));

  modifier.m_bEnabled = true;
  // The clock isn't advanced again: an Apply made while disabled doesn't use up the elapsed time,
  // so this one still moves the vertices.
  modifier.Apply(person);
  EXPECT_NE(bound, std::vector<BYTE>(mesh->m_pVertexBuffer->m_pData, mesh->m_pVertexBuffer->m_pData + 4 * 32));
}

TEST_F(Skinning, TangentSplitRebindsAndSkinsTheFrames) {
  // u mirrored at the middle: the tangent build splits two vertices.
  std::vector<D3DXVECTOR3> positions;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) positions.push_back(D3DXVECTOR3(float(x), float(y), 0));
  const Influence onArm = {{1, 0, 0}, {1, 255, 255, 255}};
  ScenePack::Mesh record = SkinnedMesh(positions, std::vector<Influence>(6, onArm), {{"Root", 0}, {"Arm", 1}}, false,
                                       D3DXVECTOR3(0, 0, -1));
  std::string bytes = record.vertices();
  for (int i = 0; i < 6; ++i) {
    // u is 1 in the middle column and 0 at both sides, so it rises with x on the left half and
    // falls on the right. The middle vertices 1 and 4 would need two opposite tangents, hence the
    // split from 6 to 8.
    const float uv[2] = {i % 3 == 1 ? 1.0f : 0.0f, float(i / 3)};
    // In the 48-byte source vertex, u and v are the last 8 bytes, from byte 40.
    std::memcpy(&bytes[i * 48 + 40], uv, 8);
  }
  record.set_vertices(bytes);
  const std::vector<uint16_t> indices = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
  record.set_numindices(12);
  record.set_indices(Bytes(indices.data(), 24));

  GeomObject* person = Make("Person", {record});
  Mesh* mesh = person->GetMesh(0);
  SkeletalAnimationModifierSSE modifier(scene_.get());
  modifier.Apply(person);
  ASSERT_EQ(6u, modifier.m_SkinData[0].recordCount);

  mesh->BuildTangentSpace(false, false);
  ASSERT_EQ(8u, mesh->GetNumVertices());
  // The copies need bone weights as well, or the rebind would have none for vertices 6 and 7.
  ASSERT_EQ(8u, mesh->m_BoneWeights.size());
  modifier.Apply(person);  // rebinds: the record count no longer matches
  ASSERT_EQ(8u, modifier.m_SkinData[0].recordCount);
  // Turned only after the rebind, which takes the current pose as the rest pose.
  TurnArm();
  Advance(0.05);
  modifier.Apply(person);
  ASSERT_FALSE(modifier.m_SkinData[0].tangentSource.empty());
  // The arm's quarter turn takes +x tangents to +y, keeping w.
  const float* frames = reinterpret_cast<const float*>(mesh->m_pTangentBuffers[0]->m_pData);
  ExpectNear({0, 1, 0, 1, -1, 0, 0, 1}, std::vector<float>(frames, frames + 8), "frame 0");
  // A frame is 8 floats, and vertex 6 is the first copy, after the six originals. It belongs to
  // the mirrored half, where the tangent is -x, so the quarter turn takes it to -y.
  ExpectNear({0, -1, 0, 1}, std::vector<float>(frames + 8 * 6, frames + 8 * 6 + 4), "split copy's tangent");
}

}  // namespace
