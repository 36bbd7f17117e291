/*
 * Builds scene packs in memory through PackWriter: keyed nodes, skinned person models, flat
 * surfaces, doors and crossings. The small builders append to the pack the caller passes in, and
 * AddPeople and Town call them with fixed layouts. A child node gives its parent by name, and each
 * parent is added here before its children. The node names are also what the population tests and
 * scripts look things up by, so a changed name or number changes what is found. No state is kept
 * between calls.
 */
#include "PopulationFixture.h"

#include <cmath>
#include <cstdio>

#include "../Scene/MeshTestSupport.h"

namespace PopulationFixture {

namespace {

using PackWriter::MatrixKey;

// At 30 frames a second this is 18 seconds of keys, so FrameMs(540) is 18000.
const int kLastFrame = 540;

D3DXMATRIX Translation(const D3DXVECTOR3& at) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, at.x, at.y, at.z);
  return m;
}

// Pads to two digits: ("Door_", 6) gives "Door_06". Any separator has to be in the stem, which is
// why "In_Dummy" with 20 gives "In_Dummy20". The buffer holds any int with its sign.
std::string Numbered(const std::string& stem, int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return stem + text;
}

// Keys every `step` frames and at the last frame: the rest matrix with a
// small sway about z, so that each clip range has its own poses.
std::vector<MatrixKey> SwayKeys(const D3DXVECTOR3& rest, int step, float amount) {
  // The step must be positive, or the loop never reaches the last frame.
  std::vector<MatrixKey> keys;
  for (int f = 0;; f += step) {
    // Pulls an overshooting step back, so the last frame is keyed even when the step does not
    // divide it: with step 7, 539 is followed by 540 rather than 546.
    if (f > kLastFrame) f = kLastFrame;
    D3DXMATRIX turn;
    // The sway stays within `amount` radians either way and repeats about every 31.4 frames.
    D3DXMatrixRotationZ(&turn, amount * std::sin(f * 0.2f));
    // With D3DX row vectors the left matrix acts first: the bone turns about its own origin and is
    // then moved to its rest place.
    keys.emplace_back(FrameMs(f), turn * Translation(rest));
    if (f == kLastFrame) break;
  }
  return keys;
}

// A box from lo to hi whose vertices follow the bone.
void SkinnedBox(std::vector<SkinnedVertex>* vertices, std::vector<WORD>* indices, const D3DXVECTOR3& lo,
                const D3DXVECTOR3& hi, BYTE bone) {
  // Taken before the corners are added, so that a second box in the same mesh starts at 8 and its
  // indices point at its own corners.
  const WORD base = static_cast<WORD>(vertices->size());
  for (int i = 0; i < 8; ++i) {
    SkinnedVertex v = {};
    // The three low bits of i pick hi or lo for x, y and z: i = 5 is (hi.x, lo.y, hi.z). The face
    // table below relies on this numbering.
    v.position = D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    // One bone carries the whole vertex; the other weights stay zero from the initializer.
    v.weights[0] = 1.0f;
    v.indices[0] = bone;
    v.normal = D3DXVECTOR3(0, 0, 1);
    vertices->push_back(v);
  }
  // Two triangles for each of the six faces, in the order low z, high z, low y, high y, low x,
  // high x. For each triangle a, b, c the cross product (b - a) x (c - a) points out of the box,
  // so a new face has to keep that winding.
  const WORD faces[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  for (WORD index : faces) indices->push_back(static_cast<WORD>(base + index));
}

}  // namespace

// Adds a half to round to the nearest millisecond for frames from 0 up: frame 1 gives 33, frame 2
// gives 67. Each time is worked out from the frame number, so rounding does not add up along a
// clip.
int FrameMs(int frame) { return static_cast<int>(frame * 1000.0 / 30.0 + 0.5); }

// A single key at time 0 holds the node still relative to its parent.
void AddDummy(ScenePack::Scene& pack, const std::string& name, const D3DXVECTOR3& at, const std::string& parent) {
  PackWriter::AddNode(pack, name, parent, {{0, Translation(at)}});
}

void AddPerson(ScenePack::Scene& pack, const std::string& name, int materials, const D3DXVECTOR3& at) {
  // Red grows with k (0.5, 0.7, 0.9), so the materials of one person can be told apart. Numbering
  // starts at 1 to give "_01".
  for (int k = 1; k <= materials; ++k)
    PackWriter::AddTextureMap(PackWriter::AddMaterial(pack, Numbered(name + "_", k), {0.3f + 0.2f * k, 0.4f, 0.5f, 1}),
                              "Diffuse", {"Unit_coat.tga"});
  const std::string dummy = name + "_dummy", armature = name + "_armature";
  const std::string pelvis = armature + "#Unit_Pelvis", spine = armature + "#Unit_Spine",
                    head = armature + "#Unit_Head";
  // This dummy alone holds the person's place. The armature and the body sit on it without an
  // offset, so the boxes below are given in the person's own space, with the feet at z 0.
  AddDummy(pack, dummy, at);
  AddDummy(pack, armature, D3DXVECTOR3(0, 0, 0), dummy);
  // The offsets chain through the parents: pelvis at 0.9, spine at 1.0, head at 1.6. The pelvis
  // has a key on every frame, the other two on every tenth.
  PackWriter::AddNode(pack, pelvis, armature, SwayKeys(D3DXVECTOR3(0, 0, 0.9f), 1, 0.1f));
  PackWriter::AddNode(pack, spine, pelvis, SwayKeys(D3DXVECTOR3(0, 0, 0.1f), 10, 0.05f));
  PackWriter::AddNode(pack, head, spine, SwayKeys(D3DXVECTOR3(0, 0, 0.6f), 10, 0.3f));

  std::vector<SkinnedVertex> vertices;
  std::vector<WORD> indices;
  // The last argument is a position in the bone list {pelvis, spine, head} handed to AddMesh
  // below; the two orders must agree. The boxes meet at heights 1.0 and 1.5 and end at 1.75.
  SkinnedBox(&vertices, &indices, D3DXVECTOR3(-0.15f, -0.2f, 0.0f), D3DXVECTOR3(0.15f, 0.2f, 1.0f), 0);
  SkinnedBox(&vertices, &indices, D3DXVECTOR3(-0.15f, -0.25f, 1.0f), D3DXVECTOR3(0.15f, 0.25f, 1.5f), 1);
  SkinnedBox(&vertices, &indices, D3DXVECTOR3(-0.1f, -0.1f, 1.5f), D3DXVECTOR3(0.1f, 0.1f, 1.75f), 2);
  ScenePack::GeomObject* body = PackWriter::AddNode(pack, name, dummy, {{0, Translation(D3DXVECTOR3(0, 0, 0))}});
  ScenePack::Mesh* mesh = PackWriter::AddMesh(body, 0, name + "_01", kSkinnedFVF, static_cast<int>(vertices.size()),
                                              indices, {pelvis, spine, head});
  // The vertices are stored as raw bytes, so the layout of SkinnedVertex has to match kSkinnedFVF.
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()),
                                 vertices.size() * sizeof(SkinnedVertex)));
  // Hung 0.8 below the pelvis, which puts both skates 0.1 above the ground and lets them follow
  // its sway.
  for (int s = 1; s <= 2; ++s) AddDummy(pack, Numbered(name + "_skate_", s), D3DXVECTOR3(0, 0, -0.8f), pelvis);
}

void AddPeople(ScenePack::Scene& pack) {
  // Added once here and shared by name by the materials of every person.
  PackWriter::AddImage(pack, "Unit_coat.tga", PackWriter::Tga(4, 4, 0xFF808890));
  const struct {
    const char* family;
    int count, materials;
  } families[] = {
      {"Unit_teen_m_winter_01", 5, 3},  {"Unit_teen_f_winter_01", 4, 3},  {"Unit_adult_m_winter_01", 4, 3},
      {"Unit_adult_f_winter_01", 4, 3}, {"Unit_young_m_winter_01", 4, 3}, {"Unit_young_f_winter_01", 4, 3},
      {"Unit_young_m_police_01", 3, 1}, {"Unit_child_m_winter_01", 1, 3}, {"Unit_child_f_winter_01", 1, 3},
      {"Unit_young_m_summer_02", 3, 3},
  };
  // Runs on across the families, so the 33 people stand 2 apart from x = 0 to x = 64 and none
  // share a place.
  int slot = 0;
  for (const auto& family : families)
    for (int n = 1; n <= family.count; ++n)
      AddPerson(pack, Numbered(std::string(family.family) + "_", n), family.materials,
                D3DXVECTOR3(2.0f * slot++, -2500.0f, -300.0f));
}

void AddSurface(ScenePack::Scene& pack, const std::string& name, float x0, float y0, float x1, float y1, float z) {
  ScenePack::GeomObject* surface = PackWriter::AddNode(pack, name, "");
  // Corners 0 to 3 are (x0, y0), (x1, y0), (x0, y1), (x1, y1). The two triangles share the
  // diagonal from 1 to 2 and are wound the same way.
  const float corners[] = {x0, y0, z, x1, y0, z, x0, y1, z, x1, y1, z};
  ScenePack::Mesh* mesh = PackWriter::AddMesh(surface, 0, "", D3DFVF_XYZ, 4, {0, 2, 1, 1, 2, 3});
  mesh->set_vertices(std::string(reinterpret_cast<const char*>(corners), sizeof corners));
}

void AddDoor(ScenePack::Scene& pack, int index, const D3DXVECTOR3& inside, const D3DXVECTOR3& outside,
             bool withOutside) {
  std::vector<MatrixKey> keys;
  // The door stands halfway between its two dummies: for door 20, y 61 and 58 give 59.5.
  const D3DXVECTOR3 hinge = (inside + outside) * 0.5f;
  for (int f = 0; f <= 39; ++f) {
    // Rises from 0 to 1 at frame 19, then falls over twenty frames: 0.95 at frame 20, 0 at frame
    // 39. At full opening the leaf has turned 1.5 radians, about 86 degrees.
    const float open = f <= 19 ? f / 19.0f : (39 - f) / 20.0f;
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, open * 1.5f);
    // The turn comes first; in the other order the door would swing around the world origin
    // instead of its hinge.
    keys.emplace_back(FrameMs(f), turn * Translation(hinge));
  }
  PackWriter::AddNode(pack, Numbered("Door_", index), "", keys);
  AddDummy(pack, Numbered("In_Dummy", index), inside);
  if (withOutside) AddDummy(pack, Numbered("Out_Dummy", index), outside);
}

void AddCrossing(ScenePack::Scene& pack, const std::string& name, const D3DXVECTOR3& in, const D3DXVECTOR3& out) {
  AddDummy(pack, name + "_in", in);
  AddDummy(pack, name + "_out", out);
}

// Town makes a dummy for each name listed here, apart from those that begin with "Pickup", which
// it has to place by hand.
std::vector<std::string> RequiredPlaces() {
  return {"Unit_heliport_position_01",
          "Unit_permanent_position_01",
          "Unit_ticketbooth_position_01",
          "Unit_fairstall_position_02",
          "Pickup_01_driver_position_CarClone_01",
          "Sedan_01_driver_position_CarClone_01",
          "Bus_01_driver_position_CarClone_01",
          "Police_01_01_driver_01_01_position_CarClone_01",
          "Unit_coffeecar_sit_position_01"};
}

std::vector<std::string> OptionalPlaces() {
  return {"Unit_static_position_01", "Unit_phone_position_01", "Policeman_static_position_01",
          "Ferris_wheel_cab_position_01", "Tram_passenger_position_01", "Unit_sit_position_01"};
}

ScenePack::Scene Town() {
  ScenePack::Scene pack;
  AddSurface(pack, "Unit_walk_01", 0, 0, 100, 60);
  AddDummy(pack, "UnitMatrixObject", D3DXVECTOR3(0, 0, 0));
  // North: a private house, an automatic door, a public place; door 21
  // lacks its outside dummy.
  AddDoor(pack, 20, D3DXVECTOR3(10, 61, 0), D3DXVECTOR3(10, 58, 0));
  AddDoor(pack, 27, D3DXVECTOR3(30, 61, 0), D3DXVECTOR3(30, 58, 0));
  AddDoor(pack, 6, D3DXVECTOR3(50, 61, 0), D3DXVECTOR3(50, 58, 0));
  AddDoor(pack, 21, D3DXVECTOR3(70, 61, 0), D3DXVECTOR3(70, 58, 0), false);
  // Center: public and private houses on both sides.
  AddDoor(pack, 1, D3DXVECTOR3(-1, 20, 0), D3DXVECTOR3(1.5f, 20, 0));
  AddDoor(pack, 3, D3DXVECTOR3(-1, 30, 0), D3DXVECTOR3(1.5f, 30, 0));
  AddDoor(pack, 7, D3DXVECTOR3(101, 20, 0), D3DXVECTOR3(98.5f, 20, 0));
  AddDoor(pack, 10, D3DXVECTOR3(101, 30, 0), D3DXVECTOR3(98.5f, 30, 0));
  // South: two public doors that need no opening.
  AddDoor(pack, 25, D3DXVECTOR3(20, -1, 0), D3DXVECTOR3(20, 1.5f, 0));
  AddDoor(pack, 26, D3DXVECTOR3(80, -1, 0), D3DXVECTOR3(80, 1.5f, 0));
  for (int n = 1; n <= 3; ++n) AddDummy(pack, Numbered("Poi_north_", n), D3DXVECTOR3(20.0f * n, 50, 0));
  // Odd points lie at y 20 and even ones at y 28, all within the Center zone.
  for (int n = 1; n <= 4; ++n) AddDummy(pack, Numbered("Poi_center_", n), D3DXVECTOR3(20.0f * n, n % 2 ? 20 : 28, 0));
  AddDummy(pack, "Poi_south_01", D3DXVECTOR3(40, 5, 0));
  // Crossings between the zones; "crosswalk_03_03" leads to "center",
  // which names no zone.
  AddCrossing(pack, "Crosswalk_01_03", D3DXVECTOR3(70, 43, 0), D3DXVECTOR3(70, 37, 0));
  AddCrossing(pack, "crosswalk_03_03", D3DXVECTOR3(90, 43, 0), D3DXVECTOR3(90, 37, 0));
  // A crossing is one-way, from "_in" to "_out": this one leads from Center over y = 40 to North,
  // against Crosswalk_01_03. The pair below does the same over y = 10.
  AddCrossing(pack, "Crosswalk_01_01", D3DXVECTOR3(60, 37, 0), D3DXVECTOR3(60, 43, 0));
  AddCrossing(pack, "Crosswalk_04_01", D3DXVECTOR3(50, 11, 0), D3DXVECTOR3(50, 5, 0));
  AddCrossing(pack, "Crosswalk_04_03", D3DXVECTOR3(30, 5, 0), D3DXVECTOR3(30, 11, 0));
  // Static places, one seat on a moving pickup.
  PackWriter::AddNode(pack, "Pickup_01", "", {{0, Translation(D3DXVECTOR3(200, 10, 0))}});
  // Relative to the pickup, so the seat is at (200.5, 10.4, 0.8) in the world.
  AddDummy(pack, "Pickup_01_driver_position_CarClone_01", D3DXVECTOR3(0.5f, 0.4f, 0.8f), "Pickup_01");
  // Shared by the loops and the locomotives below, so no two places coincide: 123 to 144, 147 to
  // 162, then 165 and 168. All lie beyond the walk surface, which ends at x = 100.
  float x = 120;
  // rfind at position 0 tests for a leading "Pickup"; that seat already exists on its moving node.
  for (const std::string& name : RequiredPlaces())
    if (name.rfind("Pickup", 0) != 0) AddDummy(pack, name, D3DXVECTOR3(x += 3, 40, 0));
  for (const std::string& name : OptionalPlaces()) AddDummy(pack, name, D3DXVECTOR3(x += 3, 45, 0));
  // A second locomotive: more driver places than drivers.
  AddDummy(pack, "Loco_01_driver_position_01", D3DXVECTOR3(x += 3, 50, 0));
  AddDummy(pack, "Loco_02_driver_position_01", D3DXVECTOR3(x += 3, 50, 0));
  AddPeople(pack);
  return pack;
}

}  // namespace PopulationFixture
