// "Units.SSS": the people's models. Each is a root dummy over a small
// skinned mesh and its armature; the bones' keys hold every clip the
// people's scripts play, frames 0 to 540.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Town.h"

namespace TownGen {

namespace {

const float kPi = 3.14159265f;
const int kLastFrame = 540;

// Pads to two digits, so Numbered("_skate_", 1) gives "_skate_01". Node, material and mesh names
// are joined by these strings, so the padding must stay the same everywhere.
std::string Numbered(const std::string& stem, int n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", n);
  return stem + text;
}

// One person to build. The height is in world units and scales the body boxes and bone offsets.
// The materials count must lie between 1 and 3: the body mesh uses "_01", and BuildUnits makes
// three coat images.
struct Model {
  std::string name;
  int materials;
  bool kid;
  float height;
  TextureGen::Colour coat;
};

// Expands the family table into single models, numbered from 01 within each family: 30 from the
// table and one added by hand, 31 in all. Their order sets the parking places.
std::vector<Model> Models() {
  std::vector<Model> models;
  const struct {
    const char* family;
    int count, materials;
    bool kid;
    float height;
    TextureGen::Colour coat;
  } families[] = {
      {"Unit_teen_m_winter_01", 5, 3, false, 1.72f, {0.2f, 0.3f, 0.55f}},
      {"Unit_teen_f_winter_01", 4, 3, false, 1.62f, {0.6f, 0.2f, 0.3f}},
      {"Unit_adult_m_winter_01", 4, 3, false, 1.80f, {0.3f, 0.25f, 0.2f}},
      {"Unit_adult_f_winter_01", 4, 3, false, 1.68f, {0.45f, 0.15f, 0.2f}},
      {"Unit_young_m_winter_01", 4, 3, false, 1.78f, {0.15f, 0.35f, 0.25f}},
      {"Unit_young_f_winter_01", 4, 3, false, 1.66f, {0.7f, 0.55f, 0.2f}},
      {"Unit_young_m_police_01", 3, 1, false, 1.82f, {0.1f, 0.12f, 0.3f}},
      {"Unit_child_m_winter_01", 1, 3, true, 1.25f, {0.2f, 0.5f, 0.7f}},
      {"Unit_child_f_winter_01", 1, 3, true, 1.20f, {0.8f, 0.35f, 0.5f}},
  };
  for (const auto& family : families)
    for (int n = 1; n <= family.count; ++n)
      models.push_back({Numbered(std::string(family.family) + "_", n), family.materials, family.kid, family.height,
                        family.coat});
  // This name carries its own number, so it bypasses the family loop.
  models.push_back({"Unit_young_m_summer_02_03", 3, false, 1.78f, {0.7f, 0.7f, 0.65f}});
  return models;
}

// The pose at a frame: leg swing, head turn, upper body lean and sitting,
// from the clip that frame belongs to (the scripts' frame ranges).
struct Pose {
  // Legs, head and lean are angles in radians; sit runs from 0 for standing to 1 for seated. All
  // zero is the rest pose.
  float legs = 0, head = 0, lean = 0, sit = 0;
};

// Kids and the others use different frame ranges, so the same frame can mean different clips:
// frame 30 is running for a kid, looking around for an adult. Frames outside the listed ranges
// keep the rest pose.
Pose PoseAt(int frame, bool kid) {
  Pose pose;
  auto in = [frame](int first, int last) { return frame >= first && frame <= last; };
  // One full sine wave over the clip, zero at both ends so that a loop closes without a jump. For
  // the kid's walk, frame 6 of 0 to 24 gives sin(pi/2) = 1, a leg swing of 0.5. First and last
  // must differ, or this divides by zero.
  auto cycle = [frame](int first, int last) { return std::sin(2 * kPi * (frame - first) / float(last - first)); };
  // Tested before the kid split because both kinds share these frames for sitting.
  if (in(537, 540)) {
    pose.sit = 1;  // seated, driving
  } else if (kid) {
    if (in(0, 24)) pose.legs = 0.5f * cycle(0, 24);                 // walk
    else if (in(25, 41)) pose.legs = 0.8f * cycle(25, 41), pose.lean = 0.15f;  // run
    else if (in(42, 115)) pose.head = 0.6f * cycle(42, 115);       // look
    else if (in(163, 284)) pose.lean = 0.1f * cycle(163, 284);     // open, knock
    else if (in(285, 325)) pose.legs = 0.4f * cycle(285, 325), pose.lean = 0.2f;  // skate
    else if (in(360, 385)) pose.lean = 0.3f;                        // slide
  } else {
    if (in(0, 73)) pose.head = 0.7f * cycle(0, 73);                 // look
    else if (in(80, 201)) pose.lean = 0.12f * cycle(80, 201);      // open, knock
    else if (in(202, 354)) pose.lean = 0.05f * cycle(202, 354), pose.head = 0.2f * cycle(202, 354);  // talk
    else if (in(355, 391)) pose.legs = 0.45f * cycle(355, 391);     // walk
    else if (in(401, 441)) pose.legs = 0.4f * cycle(401, 441), pose.lean = 0.2f;  // skate
    else if (in(476, 501)) pose.lean = 0.3f;                        // slide
  }
  return pose;
}

// Frames that carry keys: every tenth and the first and last of each clip.
std::vector<int> KeyFrames() {
  // The set sorts the frames and drops duplicates such as 80 and 360, which are both tens and clip
  // ends. Unit relies on this to append its keys in rising time.
  std::set<int> frames;
  for (int f = 0; f <= kLastFrame; f += 10) frames.insert(f);
  for (int f : {24, 25, 36, 37, 41, 42, 73, 75, 78, 79, 80, 115, 116, 121, 150, 151, 163, 201, 202, 233, 234, 242, 243,
                284, 285, 293, 294, 325, 354, 355, 360, 385, 391, 395, 401, 405, 441, 476, 501, 511, 521, 537, 538, 539,
                540})
    frames.insert(f);
  return std::vector<int>(frames.begin(), frames.end());
}

// A box whose vertices all follow one bone.
void BoneBox(MeshBuilder& mesh, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, BYTE bone) {
  MeshBuilder box(2.0f);
  box.Box(lo, hi, true);
  for (Vertex& v : box.Vertices()) {
    // The bone is an index into the name list given to Write in Unit, not a node name. Full weight
    // on one bone keeps each box rigid.
    v.bones[0] = bone;
    v.weights[0] = 1.0f;
    v.weights[1] = v.weights[2] = 0.0f;
  }
  mesh.Append(box);
}

// Builds one person: materials, the root dummy at the parking place, the keyed bones, then the
// meshes that hang on them. The same names link parents, bones and materials throughout.
void Unit(PackBuilder& pack, const Model& model, const D3DXVECTOR3& parking) {
  const std::string m = model.name;
  const float h = model.height, hip = h * 0.5f;
  for (int k = 1; k <= model.materials; ++k) {
    const std::string material = m + Numbered("_", k);
    char image[64];
    std::snprintf(image, sizeof(image), "Unit_coat_%02d.tga", k);
    // Each further material is less red and bluer: a coat of red 0.2 and blue 0.55 becomes 0.14
    // and 0.75 at k = 3.
    pack.Material(material, {model.coat.r * (1.0f - 0.15f * (k - 1)), model.coat.g, model.coat.b + 0.1f * (k - 1), 1},
                  image);
  }
  pack.Node(m + "_dummy", "", StillKey(Translation(parking.x, parking.y, parking.z)));
  // The armature: root, pelvis, spine, head, two legs. Bone nodes hang in
  // a chain; their keys turn them from their rest places.
  const std::string armature = m + "_armature", pelvis = armature + "#Unit_Pelvis";
  const std::string spine = armature + "#Unit_Spine", head = armature + "#Unit_Head";
  const std::string legL = armature + "#Unit_L_Thigh", legR = armature + "#Unit_R_Thigh";
  pack.Node(armature, m + "_dummy", StillKey(Translation(0, 0, 0)));
  std::vector<MatrixKey> pelvisKeys, spineKeys, headKeys, leftKeys, rightKeys;
  for (int f : KeyFrames()) {
    const Pose pose = PoseAt(f, model.kid);
    const int ms = FrameMs(f);
    // Sitting lowers the pelvis by 45 percent of hip height. At height 1.80 it drops from 0.9 to
    // 0.495, and the spine, head and legs follow as its descendants.
    pelvisKeys.emplace_back(ms, Translation(0, 0, hip - pose.sit * hip * 0.45f));
    D3DXMATRIX lean, turn, swingL, swingR;
    D3DXMatrixRotationY(&lean, pose.lean);
    D3DXMatrixRotationZ(&turn, pose.head);
    // The legs swing in opposition when walking, but the sitting term has the same sign in both,
    // so both thighs turn forward by 1.5 radians, nearly level.
    D3DXMatrixRotationY(&swingL, pose.legs - pose.sit * 1.5f);
    D3DXMatrixRotationY(&swingR, -pose.legs - pose.sit * 1.5f);
    // D3DX matrices apply left to right: the bone turns about its own joint, then moves to its
    // offset from the parent. Swapped, the joint itself would swing around the parent.
    spineKeys.emplace_back(ms, lean * Translation(0, 0, h * 0.05f));
    headKeys.emplace_back(ms, turn * Translation(0, 0, h * 0.33f));
    leftKeys.emplace_back(ms, swingL * Translation(0, h * 0.07f, 0));
    rightKeys.emplace_back(ms, swingR * Translation(0, -h * 0.07f, 0));
  }
  pack.Node(pelvis, armature, pelvisKeys);
  pack.Node(spine, pelvis, spineKeys);
  pack.Node(head, spine, headKeys);
  pack.Node(legL, pelvis, leftKeys);
  pack.Node(legR, pelvis, rightKeys);
  // Hangs one unit ahead of the head bone, so it follows the head's turn and the body's lean.
  pack.Dummy(m + "_viewdirection_dummy", D3DXVECTOR3(1.0f, 0, h * 0.08f), head);

  // The skinned mesh in the rest pose: legs, body, head; forward is +x.
  MeshBuilder body;
  // Boxes are in model space, with the ground at z = 0, and must match the bone offsets above. The
  // leg spans 0.02 to 0.12 of the height sideways, centred on the thigh's 0.07; the head box
  // starts at hip + 0.38, the sum of the spine's 0.05 and the head's 0.33.
  BoneBox(body, D3DXVECTOR3(-0.1f, h * 0.02f, 0.02f), D3DXVECTOR3(0.1f, h * 0.12f, hip), 3);
  BoneBox(body, D3DXVECTOR3(-0.1f, -h * 0.12f, 0.02f), D3DXVECTOR3(0.1f, -h * 0.02f, hip), 4);
  BoneBox(body, D3DXVECTOR3(-0.13f, -h * 0.14f, hip - 0.05f), D3DXVECTOR3(0.13f, h * 0.14f, hip + h * 0.05f), 0);
  BoneBox(body, D3DXVECTOR3(-0.14f, -h * 0.15f, hip + h * 0.05f), D3DXVECTOR3(0.14f, h * 0.15f, hip + h * 0.36f), 1);
  BoneBox(body, D3DXVECTOR3(-0.1f, -h * 0.06f, hip + h * 0.38f), D3DXVECTOR3(0.1f, h * 0.06f, h), 2);
  // The order of this list defines the bone numbers used by the boxes: 0 pelvis, 1 spine, 2 head,
  // 3 left leg, 4 right leg. Reordering it means renumbering them.
  body.Write(pack.Geometry(m, MeshBuilder(), "", m + "_dummy"), m + "_01", kSkinnedFormat,
             {pelvis, spine, head, legL, legR});
  // Skates under the feet, hidden unless the person skates.
  for (int s = 1; s <= 2; ++s) {
    MeshBuilder skate(1.0f);
    skate.Box(D3DXVECTOR3(-0.15f, -0.04f, -0.06f), D3DXVECTOR3(0.15f, 0.04f, 0.0f));
    // The thigh's origin is at hip height, so this offset brings the skate back down to z = 0.02,
    // where the leg box ends.
    pack.Geometry(m + Numbered("_skate_", s), skate, "Unit_skate_01", s == 1 ? legL : legR,
                  StillKey(Translation(0, 0, 0.02f - hip)));
  }
}

}  // namespace

void BuildUnits(PackBuilder& pack) {
  using namespace TextureGen;
  // Covers the highest materials count in Models; a model with a fourth material would name an
  // image that is not made here.
  for (int k = 1; k <= 3; ++k) {
    char image[32];
    std::snprintf(image, sizeof(image), "Unit_coat_%02d.tga", k);
    pack.Image(image, Plaster(16, {0.9f - 0.1f * k, 0.9f, 0.9f}, 90 + k));
  }
  // Shared by the skates of all models, so it is made once, outside Unit.
  pack.Material("Unit_skate_01", {0.7f, 0.7f, 0.75f, 1});
  int slot = 0;
  // Parks the models in a row two units apart, from x = 0 to x = 60, so that no two share a place.
  for (const Model& model : Models()) Unit(pack, model, D3DXVECTOR3(2.0f * slot++, -2500, -300));
}

}  // namespace TownGen
