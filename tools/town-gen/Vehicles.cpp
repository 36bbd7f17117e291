// "Vehicles.SSS": the car models, the steam train and the helicopter, kept
// out of sight until their actors clone or move them.
#include <cmath>
#include <cstdio>

#include "Town.h"

namespace TownGen {

namespace {

// The format sets a minimum of two digits: 1 gives "01", while 100 would still come out whole as
// "100". The number ends the result, so callers that need a suffix such as "_front" add it
// afterwards.
std::string Numbered(const std::string& stem, int n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d", n);
  return stem + text;
}

// A wheel turns about its local z (its axle, across the vehicle); the
// vehicle's forward is its local +x.
const D3DXMATRIX kAxle(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1);

// With row vectors the axle turn applies first and the move second: a wheel point (0, 0, 0.1)
// becomes (0, 0.1, 0) and is then shifted by x, y, z. In the other order the position itself would
// be turned too.
D3DXMATRIX WheelAt(float x, float y, float z) { return kAxle * Translation(x, y, z); }

// The cylinder starts half a width below zero, so the origin is the middle of the wheel. The
// position given to WheelAt is therefore the hub, and a turn about local z leaves the wheel in
// place.
MeshBuilder Wheel(float radius, float width) {
  MeshBuilder wheel(1.0f);
  wheel.Cylinder(D3DXVECTOR3(0, 0, -width / 2), radius, width, 10);
  wheel.Disc(D3DXVECTOR3(0, 0, -width / 2), D3DXVECTOR3(0, radius, 0), D3DXVECTOR3(radius, 0, 0), 10);
  return wheel;
}

// `facing` must not be vertical: its cross product with up would be zero and the quad would have
// no width. For +x and a width of 1.9, side is (0, 1, 0) after normalizing and (0, -0.95, 0) after
// scaling, so the corners lie half a width and half a height from the centre.
MeshBuilder Quad(const D3DXVECTOR3& centre, float width, float height, const D3DXVECTOR3& facing) {
  D3DXVECTOR3 side, up(0, 0, 1);
  D3DXVec3Cross(&side, &up, &facing);  // so that the quad faces `facing`
  D3DXVec3Normalize(&side, &side);
  side *= -width / 2;
  up *= height / 2;
  MeshBuilder quad(1.0f);
  quad.Quad(centre - side - up, centre + side - up, centre + side + up, centre - side + up);
  return quad;
}

// One row of the table in BuildVehicles. The name is the stem of the object names Car makes, and
// the material must be one that is already in the pack's list of paints.
struct CarModel {
  const char* name;
  const char* material;
  float length, width, height, wheelbase;
  // Changes nothing but the name of the driver's dummy.
  bool police;
};

// The front axle node is the root and the origin of all body coordinates; the rear axle hangs
// below it at minus the wheelbase. The body sits under the front axle, and glass, lights, beam,
// shadow, halos and seats sit under the body, so moving the "_FA" node carries the whole car.
void Car(PackBuilder& pack, const CarModel& car, const D3DXVECTOR3& garage) {
  const std::string m = car.name;
  pack.Node(m + "_FA", "", StillKey(Translation(garage.x, garage.y, garage.z)));
  pack.Node(m + "_RA", m + "_FA", StillKey(Translation(-car.wheelbase, 0, 0)));
  // The body from behind the rear axle to before the front one, with a cabin.
  MeshBuilder body(0.5f);
  // Splits what the wheelbase leaves of the length evenly into two overhangs. Pickup_01, 4.8 long
  // with a wheelbase of 3.0, has 0.9 at each end and runs from -3.9 to 0.9.
  const float rear = -car.wheelbase - (car.length - car.wheelbase) / 2, front = rear + car.length;
  body.Box(D3DXVECTOR3(rear, -car.width / 2, 0.3f), D3DXVECTOR3(front, car.width / 2, car.height * 0.55f));
  // The cabin stands on the lower box, starting at the same 55% of the height. On Pickup_01 it
  // runs from -2.7 to -0.54 and is 0.1 narrower on each side.
  body.Box(D3DXVECTOR3(rear + car.length * 0.25f, -car.width / 2 + 0.1f, car.height * 0.55f),
           D3DXVECTOR3(front - car.length * 0.3f, car.width / 2 - 0.1f, car.height));
  pack.Geometry(m, body, car.material, m + "_FA");
  // The second letter picks the side, with left at +y. The hub height equals the radius, 0.36, so
  // the tyre just touches z = 0.
  for (const char* wheel : {"FL", "FR"})
    pack.Geometry(m + "_wheel_" + wheel, Wheel(0.36f, 0.25f), "Car_tyre_01", m + "_FA",
                  StillKey(WheelAt(0, wheel[1] == 'L' ? car.width / 2 - 0.15f : -car.width / 2 + 0.15f, 0.36f)));
  // These hang from the rear axle node, so their x of 0 already means the rear axle.
  for (const char* wheel : {"RL", "RR"})
    pack.Geometry(m + "_wheel_" + wheel, Wheel(0.36f, 0.25f), "Car_tyre_01", m + "_RA",
                  StillKey(WheelAt(0, wheel[1] == 'L' ? car.width / 2 - 0.15f : -car.width / 2 + 0.15f, 0.36f)));
  MeshBuilder glass(1.0f);
  // The sides stand 0.02 outside the cabin, since 0.08 is taken off here against 0.1 there; in the
  // same plane the two surfaces would flicker. The front and back ends stay inside the cabin.
  glass.Box(D3DXVECTOR3(rear + car.length * 0.27f, -car.width / 2 + 0.08f, car.height * 0.6f),
            D3DXVECTOR3(front - car.length * 0.32f, car.width / 2 - 0.08f, car.height * 0.95f));
  pack.Geometry(m + "_glass_01", glass, "Car_glass_01", m);
  MeshBuilder lights(1.0f);
  // One lamp on each side, its middle 0.25 in from the edge. Each box starts 0.02 inside the body
  // and ends 0.03 ahead of it, so it shows on the nose.
  for (float y : {-car.width / 2 + 0.25f, car.width / 2 - 0.25f})
    lights.Box(D3DXVECTOR3(front - 0.02f, y - 0.15f, car.height * 0.35f), D3DXVECTOR3(front + 0.03f, y + 0.15f, car.height * 0.45f));
  pack.Geometry(m + "_light_01", lights, "Car_light_01", m);
  MeshBuilder beam(1.0f);
  // A flat patch of light ahead of the car, widening from the car's width to twice that over 8
  // units. It lies slightly above the wheels' contact height so that it does not share a plane
  // with level ground.
  beam.Quad(D3DXVECTOR3(front, -car.width / 2, 0.05f), D3DXVECTOR3(front + 8, -car.width, 0.05f),
            D3DXVECTOR3(front + 8, car.width, 0.05f), D3DXVECTOR3(front, car.width / 2, 0.05f));
  pack.Geometry(m + "_beam_01", beam, "Car_beam_01", m);
  MeshBuilder shadow(1.0f);
  // The outline of the body laid flat, also lifted a little off the ground to avoid flicker.
  shadow.Quad(D3DXVECTOR3(rear, -car.width / 2, 0.04f), D3DXVECTOR3(front, -car.width / 2, 0.04f),
              D3DXVECTOR3(front, car.width / 2, 0.04f), D3DXVECTOR3(rear, car.width / 2, 0.04f));
  pack.Geometry(m + "_shadow_01", shadow, "Car_shadow_01", m);
  // The halos stand 0.1 clear of the body's ends, so the bodywork does not cut through them; the
  // front one faces forward and the back one backward.
  pack.Geometry("bb2_" + m + "_Halo_front_01", Quad(D3DXVECTOR3(front + 0.1f, 0, car.height * 0.4f), car.width, 0.6f, D3DXVECTOR3(1, 0, 0)),
                "Car_halo_01", m);
  pack.Geometry("bb2_" + m + "_Halo_back_01", Quad(D3DXVECTOR3(rear - 0.1f, 0, car.height * 0.4f), car.width, 0.5f, D3DXVECTOR3(-1, 0, 0)),
                "Car_halo_red_01", m);
  // The driver sits left of the middle and the passenger mirrors him in y. Pickup_01 gets x =
  // -1.74 and y = 0.475 for the driver, -0.475 for the passenger.
  const D3DXVECTOR3 seat(rear + car.length * 0.45f, car.width / 4, 0.5f);
  pack.Dummy(car.police ? m + "_driver_01_01_position" : m + "_driver_position", seat, m);
  pack.Dummy(m + "_passenger_position_01", D3DXVECTOR3(seat.x, -seat.y, seat.z), m);
}

void TrainMaterials(PackBuilder& pack) {
  using namespace TextureGen;
  pack.Image("Train_body_01.tga", Metal(64, {0.12f, 0.16f, 0.14f}, 51));
  pack.Image("Train_red_01.tga", Metal(64, {0.55f, 0.1f, 0.08f}, 52));
  pack.Image("Train_wood_01.tga", Planks(64, {0.45f, 0.2f, 0.12f}, 53));
  pack.Image("Train_window_01.tga", Window(32, {1.0f, 0.8f, 0.5f}, 54));
  pack.Material("Loco_01_01", {1, 1, 1, 1}, "Train_body_01.tga");
  pack.Material("Loco_wheel_01", {1, 1, 1, 1}, "Train_red_01.tga");
  pack.Material("Tender_01_01", {1, 1, 1, 1}, "Train_body_01.tga");
  pack.Material("Passcarriage_01", {1, 1, 1, 1}, "Train_wood_01.tga");
  // One glass material per carriage: BuildVehicles picks it by the carriage's number, so the two
  // can be lit or changed separately.
  for (int n = 1; n <= 2; ++n) pack.Material(Numbered("Train_glass_", n), {1, 0.85f, 0.6f, 0.6f}, "Train_window_01.tga", {0.8f, 0.6f, 0.35f, 1});
  // The halo borrows the cars' glow picture, which BuildVehicles puts into the same pack before it
  // calls this function.
  PackWriter::AddTextureMap(pack.Material("Train_halo_01", {1, 0.9f, 0.7f, 1}, "", {1, 0.9f, 0.7f, 1}, true),
                           "DiffuseAlpha", {"Car_halo_01.tga"});
}

// The two bogies "<body>_cart_01" and "_02" under a rail vehicle's root.
void Carts(PackBuilder& pack, const std::string& body, const std::string& root, float first, float second) {
  for (int c = 1; c <= 2; ++c) {
    MeshBuilder frame(1.0f);
    // The frame's top at 0.9 meets the underside of the bodies, which start at that height.
    frame.Box(D3DXVECTOR3(-1.0f, -1.0f, 0.5f), D3DXVECTOR3(1.0f, 1.0f, 0.9f));
    pack.Geometry(body + Numbered("_cart_", c), frame, "Loco_wheel_01", root,
                  StillKey(Translation(c == 1 ? first : second, 0, 0)));
  }
}

// A rail vehicle: front dummy, back dummy, body, two carts with their
// wheels. Its forward is +x; `length` from the front dummy to the back one.
void RailVehicle(PackBuilder& pack, const std::string& root, const std::string& back, const std::string& body,
                 const std::string& material, const D3DXVECTOR3& at, float length, float height) {
  pack.Node(root, "", StillKey(Translation(at.x, at.y, at.z)));
  pack.Dummy(back, D3DXVECTOR3(-length, 0, 0), root);
  MeshBuilder shape(0.5f);
  // The body stops 0.3 short of both dummies, leaving room between coupled vehicles. A length of
  // 12 gives a box from -11.7 to -0.3.
  shape.Box(D3DXVECTOR3(-length + 0.3f, -1.3f, 0.9f), D3DXVECTOR3(-0.3f, 1.3f, height));
  pack.Geometry(body, shape, material, root);
  // The carts sit 2 units in from each end, at -2 and -10 for a length of 12.
  Carts(pack, body, root, -2.0f, -length + 2.0f);
}

}  // namespace

// All vehicles share one pack, and the train and helicopter reuse car resources: the shadow
// material, the glow picture and the white paint picture. Renaming or dropping one of those
// affects them as well.
void BuildVehicles(PackBuilder& pack) {
  using namespace TextureGen;
  pack.Image("Car_red_01.tga", Metal(64, {0.6f, 0.08f, 0.06f}, 61));
  pack.Image("Car_blue_01.tga", Metal(64, {0.1f, 0.2f, 0.55f}, 62));
  pack.Image("Car_white_01.tga", Metal(64, {0.85f, 0.85f, 0.88f}, 63));
  pack.Image("Car_yellow_01.tga", Metal(64, {0.85f, 0.65f, 0.1f}, 64));
  pack.Image("Car_green_01.tga", Metal(64, {0.15f, 0.4f, 0.2f}, 65));
  pack.Image("Car_tyre_01.tga", Metal(32, {0.08f, 0.08f, 0.08f}, 66));
  pack.Image("Car_halo_01.tga", Glow(32, {1.0f, 0.95f, 0.8f, 1}, 2));
  pack.Image("Car_halo_red_01.tga", Glow(32, {1.0f, 0.1f, 0.05f, 1}, 2));
  // Material and picture names come from the same colour word, so a new colour needs both an image
  // above and an entry here before a car can use it.
  for (const char* colour : {"red", "blue", "white", "yellow", "green"})
    pack.Material(std::string("Car_") + colour + "_01", {1, 1, 1, 1}, std::string("Car_") + colour + "_01.tga");
  pack.Material("Car_tyre_01", {1, 1, 1, 1}, "Car_tyre_01.tga");
  pack.Material("Car_glass_01", {0.4f, 0.5f, 0.6f, 0.5f}, "Car_white_01.tga");
  pack.Material("Car_light_01", {1, 0.95f, 0.8f, 1}, "", {1, 0.95f, 0.8f, 1});
  pack.Material("Car_beam_01", {1, 0.95f, 0.8f, 0.3f}, "Car_halo_01.tga", {0.5f, 0.45f, 0.35f, 1});
  pack.Material("Car_shadow_01", {0, 0, 0, 0.5f});
  PackWriter::AddTextureMap(pack.Material("Car_halo_01", {1, 1, 1, 1}, "", {1, 1, 1, 1}, true), "DiffuseAlpha", {"Car_halo_01.tga"});
  PackWriter::AddTextureMap(pack.Material("Car_halo_red_01", {1, 1, 1, 1}, "", {1, 1, 1, 1}, true), "DiffuseAlpha", {"Car_halo_red_01.tga"});

  // The models wait in a row far south, beyond the sky.
  const CarModel cars[] = {
      {"Pickup_01", "Car_red_01", 4.8f, 1.9f, 1.8f, 3.0f, false},
      {"Pickup_02", "Car_green_01", 4.8f, 1.9f, 1.8f, 3.0f, false},
      {"Pickup_03_02", "Car_blue_01", 5.0f, 2.0f, 1.9f, 3.1f, false},
      {"Sedan_01", "Car_yellow_01", 4.4f, 1.8f, 1.45f, 2.7f, false},
      {"Sedan_02", "Car_blue_01", 4.4f, 1.8f, 1.45f, 2.7f, false},
      {"Police_01_01", "Car_white_01", 4.6f, 1.85f, 1.5f, 2.8f, true},
      {"Bus_01", "Car_yellow_01", 11.0f, 2.5f, 3.1f, 6.0f, false},
      {"Bus_01_static", "Car_yellow_01", 11.0f, 2.5f, 3.1f, 6.0f, false},
  };
  int slot = 0;
  // Slots are 15 apart, from x = -60 to 45 for the eight models. The two buses, 11 long, still
  // have 4 units between them.
  for (const CarModel& car : cars) Car(pack, car, D3DXVECTOR3(-60.0f + 15.0f * slot++, -2000, -200));

  // The steam train: locomotive, tender and two passenger carriages, lined
  // up on the rails west of the station.
  TrainMaterials(pack);
  const float y = 135.0f, z = 0.3f;
  // The front end of the vehicle being placed. It decreases as the train is built backward, while
  // y and z stay the same for the whole train.
  float x = -250.0f;
  pack.Node("Dummy_Loco_01_01", "", StillKey(Translation(x, y, z)));
  pack.Dummy("Dummy_Loco_01_01_back", D3DXVECTOR3(-9, 0, 0), "Dummy_Loco_01_01");
  MeshBuilder loco(0.5f);
  loco.Box(D3DXVECTOR3(-8.8f, -1.3f, 0.9f), D3DXVECTOR3(-5.5f, 1.3f, 4.2f));  // cab
  MeshBuilder boiler(0.5f);
  boiler.Cylinder(D3DXVECTOR3(0, 0, 0), 1.1f, 5.5f, 12);
  // Lays the upright cylinder along the locomotive: local z becomes +x, and the base moves to x =
  // -5.5, height 2.2. The boiler then reaches from the cab's front to x = 0. This must happen
  // before Append, because the cab is already in final coordinates.
  boiler.Transform(D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, -5.5f, 0, 2.2f, 1));
  loco.Append(boiler);
  // The boiler's top is at 2.2 + 1.1 = 3.3, so a base at 3.2 sinks the chimney slightly into it
  // and leaves no gap.
  loco.Cylinder(D3DXVECTOR3(-1.2f, 0, 3.2f), 0.35f, 1.4f, 8);  // chimney
  pack.Geometry("Loco_01_01", loco, "Loco_01_01", "Dummy_Loco_01_01");
  Carts(pack, "Loco_01_01", "Dummy_Loco_01_01", -1.5f, -7.5f);
  // Wheels 1 and 2 share the axle at -1, 3 and 4 the one at -2, on either side of the front cart
  // at -1.5. Odd numbers are on the left.
  for (int w = 1; w <= 4; ++w)
    pack.Geometry(Numbered("Loco_01_01_wheel_", w), Wheel(0.45f, 0.2f), "Loco_wheel_01", "Dummy_Loco_01_01",
                  StillKey(WheelAt(w <= 2 ? -1.0f : -2.0f, w % 2 ? 1.1f : -1.1f, 0.45f)));
  pack.Geometry("Loco_01_01_bigwheel_01", Wheel(0.8f, 0.2f), "Loco_wheel_01", "Dummy_Loco_01_01",
                StillKey(WheelAt(-4.2f, 1.15f, 0.8f)));
  // Just above the chimney, whose top is at 3.2 + 1.4 = 4.6.
  pack.Dummy("Dummy_train_smoke_01_01", D3DXVECTOR3(-1.2f, 0, 4.7f), "Dummy_Loco_01_01");
  pack.Dummy("Dummy_train_smoke_01_02", D3DXVECTOR3(-3.0f, 0.8f, 1.2f), "Dummy_Loco_01_01");
  MeshBuilder shadow(1.0f);
  shadow.Quad(D3DXVECTOR3(-9, -1.4f, 0.05f), D3DXVECTOR3(0, -1.4f, 0.05f), D3DXVECTOR3(0, 1.4f, 0.05f),
              D3DXVECTOR3(-9, 1.4f, 0.05f));
  pack.Geometry("Loco_01_01_shadow_01", shadow, "Car_shadow_01", "Dummy_Loco_01_01");
  pack.Geometry("bb2_Loco_01_01_Halo_front_01", Quad(D3DXVECTOR3(0.1f, 0, 2.2f), 1.2f, 1.2f, D3DXVECTOR3(1, 0, 0)),
                "Train_halo_01", "Dummy_Loco_01_01");
  pack.Dummy("Loco_01_01_driver_position_01", D3DXVECTOR3(-7.2f, 0.5f, 1.0f), "Dummy_Loco_01_01");
  // The lamps over the cab: markers under a node under the locomotive.
  pack.Node("Loco_01_01_lights", "Dummy_Loco_01_01", StillKey(Translation(-7.0f, 0, 4.3f)));
  // Instances 901 to 904, at -1.5, -0.5, 0.5 and 1.5 along x from the node, which itself lies 0.1
  // above the cab roof.
  for (int i = 0; i < 4; ++i) {
    char name[48];
    std::snprintf(name, sizeof(name), "Instance%03d#Lamps#Light_near", 901 + i);
    pack.Dummy(name, D3DXVECTOR3(-1.5f + 1.0f * i, 0, 0), "Loco_01_01_lights");
  }
  // The locomotive is 9 long to its back dummy, so a step of 10 leaves a gap of 1 before the
  // tender.
  x -= 10.0f;
  pack.Node("Dummy_Tender_01_01_front", "", StillKey(Translation(x, y, z)));
  pack.Dummy("Dummy_Tender_01_01_back", D3DXVECTOR3(-6, 0, 0), "Dummy_Tender_01_01_front");
  MeshBuilder tender(0.5f);
  tender.Box(D3DXVECTOR3(-5.8f, -1.3f, 0.9f), D3DXVECTOR3(-0.2f, 1.3f, 3.0f));
  pack.Geometry("Tender_01_01", tender, "Tender_01_01", "Dummy_Tender_01_01_front");
  Carts(pack, "Tender_01_01", "Dummy_Tender_01_01_front", -1.5f, -4.5f);
  pack.Geometry("Tender_01_01_wheel_01", Wheel(0.45f, 0.2f), "Loco_wheel_01", "Dummy_Tender_01_01_front",
                StillKey(WheelAt(-1.5f, 1.1f, 0.45f)));
  for (int n = 1; n <= 2; ++n) {
    x -= 7.0f;
    const std::string root = Numbered("Dummy_Passcarriage_01_", n) + "_front";
    const std::string body = Numbered("Passcarriage_01_", n);
    RailVehicle(pack, root, Numbered("Dummy_Passcarriage_01_", n) + "_back", body, "Passcarriage_01",
                D3DXVECTOR3(x, y, z), 12.0f, 3.6f);
    pack.Geometry(body + "_wheel_01", Wheel(0.45f, 0.2f), "Loco_wheel_01", root, StillKey(WheelAt(-2.0f, 1.1f, 0.45f)));
    MeshBuilder windows(1.0f);
    for (int w = 0; w < 5; ++w)
      for (float side : {-1.32f, 1.32f}) {
        // Five windows, with middles from -1.8 to -9.8. They stand 0.02 outside the body's walls
        // at 1.3, and the corner order is mirrored between the sides so that the two rows face
        // opposite ways.
        const float wx = -1.8f - 2.0f * w;
        if (side < 0)
          windows.Quad(D3DXVECTOR3(wx - 0.6f, side, 2.0f), D3DXVECTOR3(wx + 0.6f, side, 2.0f),
                       D3DXVECTOR3(wx + 0.6f, side, 3.0f), D3DXVECTOR3(wx - 0.6f, side, 3.0f));
        else
          windows.Quad(D3DXVECTOR3(wx + 0.6f, side, 2.0f), D3DXVECTOR3(wx - 0.6f, side, 2.0f),
                       D3DXVECTOR3(wx - 0.6f, side, 3.0f), D3DXVECTOR3(wx + 0.6f, side, 3.0f));
      }
    pack.Geometry(body + "_glass_01", windows, Numbered("Train_glass_", n), root);
    // Seats at x = -5.5, -8.5 and -11.5, alternating left, right, left.
    for (int p = 1; p <= 3; ++p)
      pack.Dummy(body + Numbered("_passenger_position_", p), D3DXVECTOR3(-2.5f - 3.0f * p, (p % 2 ? 0.6f : -0.6f), 1.4f),
                 root);
    x -= 12.0f;
  }

  // The helicopter on its pad, its parts under the root dummy.
  pack.Image("Helicopter_01.tga", Metal(64, {0.7f, 0.12f, 0.1f}, 67));
  pack.Material("Helicopter_01", {1, 1, 1, 1}, "Helicopter_01.tga");
  pack.Material("Helicopter_glass_01", {0.4f, 0.5f, 0.6f, 0.5f}, "Car_white_01.tga");
  pack.Node("Dummy_helicopter_01", "", StillKey(Translation(-235, 60, 1.3f)));
  MeshBuilder hull(0.5f);
  hull.Box(D3DXVECTOR3(-2.0f, -1.0f, 0.4f), D3DXVECTOR3(2.0f, 1.0f, 2.2f));
  hull.Box(D3DXVECTOR3(-7.0f, -0.2f, 1.4f), D3DXVECTOR3(-2.0f, 0.2f, 1.9f));
  // The skids start at z = 0, so the root's height is the height at which the helicopter stands.
  for (float side : {-0.9f, 0.9f}) hull.Box(D3DXVECTOR3(-1.8f, side - 0.05f, 0), D3DXVECTOR3(1.8f, side + 0.05f, 0.1f));
  pack.Geometry("Helicopter_01_body", hull, "Helicopter_01", "Dummy_helicopter_01");
  MeshBuilder canopy(1.0f);
  // Only the front 0.2 reaches past the cabin box; the rest is inside it.
  canopy.Box(D3DXVECTOR3(1.0f, -0.9f, 1.0f), D3DXVECTOR3(2.2f, 0.9f, 2.1f));
  pack.Geometry("Helicopter_01_glass", canopy, "Helicopter_glass_01", "Dummy_helicopter_01");
  MeshBuilder rotor(1.0f);
  // Two crossed blades centred on the mesh's own origin. The node carries the height of 2.5, so
  // turning it about z spins the rotor in place.
  rotor.Box(D3DXVECTOR3(-5.5f, -0.15f, 0), D3DXVECTOR3(5.5f, 0.15f, 0.05f));
  rotor.Box(D3DXVECTOR3(-0.15f, -5.5f, 0), D3DXVECTOR3(0.15f, 5.5f, 0.05f));
  pack.Geometry("Helicopter_01_rotor", rotor, "Helicopter_01", "Dummy_helicopter_01", StillKey(Translation(0, 0, 2.5f)));
  // Repeats the root's coordinates but has no parent, so it still marks the pad when the
  // helicopter's root moves away.
  pack.Dummy("Dummy_helicopter_position_01", D3DXVECTOR3(-235, 60, 1.3f));
}

}  // namespace TownGen
