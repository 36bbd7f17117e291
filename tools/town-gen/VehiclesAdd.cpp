// "Vehicles_add.SSS": boats on the river mouth and the plane over the town,
// with their paths.
#include <cmath>
#include <cstdio>

#include "Layout.h"
#include "Town.h"

namespace TownGen {

namespace {

const float kPi = 3.14159265f;

// A hull of `length` along x with a deck house; boats face +x.
MeshBuilder Hull(float length, float width, float height) {
  MeshBuilder hull(0.5f);
  hull.Box(D3DXVECTOR3(-length / 2, -width / 2, -0.5f), D3DXVECTOR3(length / 2 - width / 2, width / 2, height));
  hull.Triangle(D3DXVECTOR3(length / 2 - width / 2, -width / 2, height), D3DXVECTOR3(length / 2, 0, height),
                D3DXVECTOR3(length / 2 - width / 2, width / 2, height));
  hull.Quad(D3DXVECTOR3(length / 2 - width / 2, -width / 2, -0.5f), D3DXVECTOR3(length / 2, 0, -0.5f),
            D3DXVECTOR3(length / 2, 0, height), D3DXVECTOR3(length / 2 - width / 2, -width / 2, height));
  hull.Quad(D3DXVECTOR3(length / 2, 0, -0.5f), D3DXVECTOR3(length / 2 - width / 2, width / 2, -0.5f),
            D3DXVECTOR3(length / 2 - width / 2, width / 2, height), D3DXVECTOR3(length / 2, 0, height));
  return hull;
}

}  // namespace

void BuildVehiclesAdd(PackBuilder& pack) {
  using namespace TextureGen;
  pack.Image("Boat_hull_01.tga", Planks(64, {0.9f, 0.9f, 0.88f}, 71));
  pack.Image("Boat_sails_01.tga", Plaster(32, {0.95f, 0.93f, 0.88f}, 72));
  pack.Image("Boat_window_01.tga", Window(32, {1.0f, 0.8f, 0.5f}, 73));
  pack.Image("Plane_01.tga", Metal(32, {0.8f, 0.8f, 0.82f}, 74));
  pack.Material("Boat_hull_01", {1, 1, 1, 1}, "Boat_hull_01.tga");
  pack.Material("Boat_sails_01", {1, 1, 1, 1}, "Boat_sails_01.tga", {0, 0, 0, 1}, true);
  pack.Material("Boat_glass_01", {1, 0.85f, 0.6f, 0.6f}, "Boat_window_01.tga", {0.7f, 0.55f, 0.3f, 1});
  pack.Material("Plane_01", {1, 1, 1, 1}, "Plane_01.tga");
  pack.Material("Plane_light_01", {1, 0.2f, 0.2f, 1}, "", {1, 0.2f, 0.2f, 1});

  // The boats gather around a centre on the river's mouth, west of the town.
  const float mouthX = -380.0f, mouthY = RiverMiddle(mouthX);
  pack.Dummy("Boats_center_01", D3DXVECTOR3(mouthX, mouthY, kWaterLevel));
  auto boat = [&](const std::string& root, const std::string& body, float x, float length, float width, bool sails) {
    pack.Node(root, "", StillKey(Translation(x, RiverMiddle(x), kWaterLevel)));
    pack.Geometry(body, Hull(length, width, 1.2f), "Boat_hull_01", root);
    MeshBuilder cabin(1.0f);
    cabin.Box(D3DXVECTOR3(-length / 4, -width / 3, 1.2f), D3DXVECTOR3(length / 8, width / 3, 2.4f));
    pack.Geometry(body + "_cabin", cabin, "Boat_hull_01", root);
    MeshBuilder glass(1.0f);
    glass.Box(D3DXVECTOR3(-length / 4 + 0.1f, -width / 3 - 0.02f, 1.6f), D3DXVECTOR3(length / 8 - 0.1f, width / 3 + 0.02f, 2.1f));
    pack.Geometry(body + "_glass", glass, "Boat_glass_01", root);
    if (sails) {
      MeshBuilder sail(0.5f);
      sail.Triangle(D3DXVECTOR3(-length / 3, 0, 1.5f), D3DXVECTOR3(length / 6, 0, 1.5f), D3DXVECTOR3(length / 6, 0, length));
      sail.Cylinder(D3DXVECTOR3(length / 6, 0, 1.2f), 0.08f, length, 6);
      pack.Geometry(body + "_sails", sail, "Boat_sails_01", root);
    }
  };
  boat("Dummy_Liner_01", "Liner01", -430, 40, 8, false);
  boat("Dummy_Yacht_01", "Yacht01", -360, 10, 3, true);
  boat("Dummy_Yacht_02", "Yacht02", -340, 9, 3, true);
  boat("Dummy_Boat_01", "Boat01", -320, 6, 2.2f, false);
  pack.Dummy("Boat_emitter_01", D3DXVECTOR3(-3, -0.8f, 0), "Dummy_Boat_01");
  pack.Dummy("Boat_emitter_02", D3DXVECTOR3(-3, 0.8f, 0), "Dummy_Boat_01");

  // The boats' path: a loop on the water around the centre.
  int instance = 0;
  for (int i = 0; i < 16; ++i) {
    const float a = 2 * kPi * i / 16;
    char name[48];
    std::snprintf(name, sizeof(name), "Instance%03d#Boat_path_01", ++instance);
    pack.Dummy(name, D3DXVECTOR3(mouthX + 60 * std::cos(a), mouthY + 8 * std::sin(a), kWaterLevel));
  }
  // The plane circles high over the valley.
  pack.Node("Dummy_Plane_01", "", StillKey(Translation(0, 300, 220)));
  MeshBuilder plane(0.5f);
  plane.Box(D3DXVECTOR3(-6, -0.8f, -0.8f), D3DXVECTOR3(6, 0.8f, 0.8f));
  plane.Box(D3DXVECTOR3(-1, -8, -0.1f), D3DXVECTOR3(1.5f, 8, 0.1f));
  plane.Box(D3DXVECTOR3(-6, -3, -0.1f), D3DXVECTOR3(-4.5f, 3, 0.1f));
  pack.Geometry("Plane_01", plane, "Plane_01", "Dummy_Plane_01");
  MeshBuilder lights(1.0f);
  lights.Box(D3DXVECTOR3(-0.2f, -8.2f, -0.2f), D3DXVECTOR3(0.2f, -7.8f, 0.2f));
  pack.Geometry("Plane_01_light", lights, "Plane_light_01", "Dummy_Plane_01");
  pack.Geometry("Plane_rotation_01", MeshBuilder(), "", "Dummy_Plane_01");
  for (int i = 0; i < 24; ++i) {
    const float a = 2 * kPi * i / 24;
    char name[48];
    std::snprintf(name, sizeof(name), "Instance%03d#Plane_path_01", ++instance);
    pack.Dummy(name, D3DXVECTOR3(600 * std::cos(a), 200 + 500 * std::sin(a), 220 + 20 * std::sin(2 * a)));
  }
}

void BuildSkybox(PackBuilder& pack) {
  // A large cube around the viewer, each face the night sky's gradient.
  using namespace TextureGen;
  const Colour horizon{0.32f, 0.40f, 0.58f}, zenith{0.02f, 0.04f, 0.14f};
  // The cube-layout face of each box face (the layout's y is the town's z).
  const int cubeFace[6] = {0, 1, 4, 5, 2, 3};
  for (int face = 0; face < 6; ++face) {
    char name[32];
    std::snprintf(name, sizeof(name), "Skybox01_%02d.tga", face + 1);
    pack.Image(name, EnvironmentFace(64, cubeFace[face], horizon, zenith));
  }
  const float s = 1000.0f;
  // Faces seen from inside: x+, x-, y+, y-, top, bottom (z up).
  const D3DXVECTOR3 corners[6][4] = {
      {{s, -s, -s}, {s, s, -s}, {s, s, s}, {s, -s, s}},      {{-s, s, -s}, {-s, -s, -s}, {-s, -s, s}, {-s, s, s}},
      {{s, s, -s}, {-s, s, -s}, {-s, s, s}, {s, s, s}},      {{-s, -s, -s}, {s, -s, -s}, {s, -s, s}, {-s, -s, s}},
      {{-s, -s, s}, {s, -s, s}, {s, s, s}, {-s, s, s}},      {{-s, s, -s}, {s, s, -s}, {s, -s, -s}, {-s, -s, -s}},
  };
  for (int face = 0; face < 6; ++face) {
    char name[32], image[32];
    std::snprintf(name, sizeof(name), "Skybox01_%02d", face + 1);
    std::snprintf(image, sizeof(image), "Skybox01_%02d.tga", face + 1);
    pack.Material(name, {1, 1, 1, 1}, image, {1, 1, 1, 1});
    MeshBuilder quad;
    // Wound to face the cube's middle; the images' top rows look up.
    if (face < 4)
      quad.Quad(corners[face][1], corners[face][0], corners[face][3], corners[face][2], 0.0f, 1.0f, 1.0f, 0.0f);
    else
      quad.Quad(corners[face][1], corners[face][0], corners[face][3], corners[face][2]);
    pack.Geometry(name, quad, name);
  }
  pack.Material("Reflection_Skybox01", {1, 1, 1, 1}, "Skybox01_05.tga", {1, 1, 1, 1});
  MeshBuilder reflection;
  reflection.Box(D3DXVECTOR3(-s, -s, -s), D3DXVECTOR3(s, s, s), true);
  pack.Geometry("Reflection_Skybox01", reflection, "Reflection_Skybox01");
}

void BuildImposters(PackBuilder& pack) {
  // Flat cut-outs of the wooded hills seen from afar.
  using namespace TextureGen;
  pack.Image("Forest_imposter_01.tga", ForestEdge(128, 64, 81));
  // Cut out by the map's alpha.
  ScenePack::Material* forest = pack.Material("Forest_imposter_01", {1, 1, 1, 1}, "", {0, 0, 0, 1}, true);
  PackWriter::AddTextureMap(forest, "DiffuseAlpha", {"Forest_imposter_01.tga"});
  forest->set_alpharef(128);
  // A card stands in its object's x-z plane (x across, z up) at the object's
  // place; the impostor renderer turns it toward the eye.
  auto cutout = [&](const std::string& name, float bearing, float distance, float width, float height) {
    const D3DXVECTOR3 at(std::sin(bearing) * distance, std::cos(bearing) * distance, 0);
    const D3DXVECTOR3 side(width / 2, 0, 0), up(0, 0, height);
    MeshBuilder quad(1.0f);
    quad.Quad(side, -side, -side + up, side + up, 0, 1, width / (2 * height), 0);
    D3DXMATRIX place;
    D3DXMatrixTranslation(&place, at.x, at.y, GroundHeight(at.x, at.y) - 1);
    pack.Geometry(name, quad, "Forest_imposter_01", "", StillKey(place));
  };
  cutout("Hill_Imposter", 0.3f, 420, 180, 30);
  cutout("Above_hill_Imposter", -0.4f, 440, 200, 40);
  for (int n = 1; n <= 4; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "Forest_%02d_Imposter", n);
    cutout(name, 1.2f * n, 380 + 15.0f * n, 120, 22);
  }
}

}  // namespace TownGen
