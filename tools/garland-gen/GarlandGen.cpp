// garland-gen OUT_DIR: writes the sample town's garland markers as the scene
// pack OUT_DIR/Garlands.SSS ("Instance<n>#Light#<group>" nodes whose Z axis
// is the bulb's facing), then makes OUT_DIR/Garlands.bin from it through the
// particle lights' generate mode on the software device.
#include <DeviceStateManager.h>
#include <Log.h>
#include <ParticleLights.h>
#include <Storage.h>
#include <TuningControl.h>

#include <d3d9.h>
#include <d3dx9.h>
#include <platform/paths.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Layout.h"
#include "PackWriter.h"

namespace {

using namespace TownGen;

const float kPi = 3.14159265f;

// A bulb: its place and the direction it faces.
struct Bulb {
  D3DXVECTOR3 at, facing;
};

// `count` points along t in [0, 1) of a path.
std::vector<Bulb> Along(unsigned count, const std::function<Bulb(float)>& path) {
  std::vector<Bulb> bulbs;
  // Sampling at the middle of each of the `count` equal steps keeps t clear of both 0 and 1: four
  // bulbs get 0.125, 0.375, 0.625 and 0.875. The paths below rely on t staying under 1 when they
  // cut t times a number of pieces down to a piece index.
  for (unsigned i = 0; i < count; ++i) bulbs.push_back(path((i + 0.5f) / count));
  return bulbs;
}

// The terrain height replaces whatever z a caller had in mind; `up` is measured from the ground at
// this very x and y.
D3DXVECTOR3 Ground(float x, float y, float up) { return D3DXVECTOR3(x, y, GroundHeight(x, y) + up); }

// A sagging string of bulbs across a street: between two posts `width`
// apart, `height` up, facing the street's axis.
std::vector<Bulb> Arches(unsigned count, const D3DXVECTOR3& start, const D3DXVECTOR3& step, unsigned arches,
                         float width, float height) {
  D3DXVECTOR3 axis;
  D3DXVec3Normalize(&axis, &step);
  // A quarter turn of the axis in the ground plane. It has unit length only while step is
  // horizontal, as it is in the calls below, and the bulb's sideways offset is scaled by it.
  const D3DXVECTOR3 across(-axis.y, axis.x, 0);
  return Along(count, [&](float t) {
    // The whole part of slot picks the arch and the remainder the place across it. With 4 arches
    // and t = 0.625, slot is 2.5: arch 2, half-way over the street. A count that the arches do not
    // divide, such as 174 over 4, gives some arches one bulb more than others.
    const float slot = t * arches;
    const unsigned n = static_cast<unsigned>(slot);
    const float s = slot - n;  // across the street, 0 to 1
    const D3DXVECTOR3 base = start + step * static_cast<float>(n);
    const float sag = 4 * s * (1 - s);
    D3DXVECTOR3 at = base + across * ((s - 0.5f) * width);
    // The curve 4s(1 - s) is 0 at both ends and 1 in the middle, so for height 5 the ends are 5
    // above the ground and the middle 6.5. The ground is sampled under each bulb, not once per
    // arch.
    at.z = GroundHeight(at.x, at.y) + height + 1.5f * sag;
    return Bulb{at, axis};
  });
}

// A ring of `rows` turns round a vertical axis, from `bottom` up to `top`,
// the radius falling from r0 to r1 (a spiral on a cone when rows > 1).
std::vector<Bulb> Spiral(unsigned count, const D3DXVECTOR3& base, float bottom, float top, float r0, float r1,
                         float turns) {
  return Along(count, [&](float t) {
    // Angle, radius and height all move linearly with t. For the tree (7 turns, 1.5 to 11.5,
    // radius 4.0 to 0.6), t = 0.5 gives an angle of 7 pi, radius 2.3 and height 6.5. One turn with
    // equal radii and heights closes into a level ring, as the ice rink uses it.
    const float a = t * turns * 2 * kPi, r = r0 + (r1 - r0) * t;
    const D3DXVECTOR3 out(std::cos(a), std::sin(a), 0);
    return Bulb{base + out * r + D3DXVECTOR3(0, 0, bottom + (top - bottom) * t), out};
  });
}

// The outline of a box from above at `height`, facing outwards.
std::vector<Bulb> Outline(unsigned count, const D3DXVECTOR3& centre, float halfX, float halfY, float height,
                          unsigned levels, float levelStep) {
  // The sides are 2 * halfX and 2 * halfY long, two of each. One level is one full walk round
  // them, and the levels are filled one after the other from the lowest.
  const float perimeter = 4 * (halfX + halfY);
  return Along(count, [&](float t) {
    const float slot = t * levels;
    const unsigned level = static_cast<unsigned>(slot);
    float d = (slot - level) * perimeter;
    D3DXVECTOR3 at, out;
    // Each failed test takes its side's length off d, so the order of the branches matters and
    // every later one sees the distance along its own side. With halfX 12 and halfY 4, d = 30
    // fails the first test (24), becomes 6, passes the second (8) and lands at (12, 2) facing +x.
    if (d < 2 * halfX) at = D3DXVECTOR3(-halfX + d, -halfY, 0), out = D3DXVECTOR3(0, -1, 0);
    else if ((d -= 2 * halfX) < 2 * halfY) at = D3DXVECTOR3(halfX, -halfY + d, 0), out = D3DXVECTOR3(1, 0, 0);
    else if ((d -= 2 * halfY) < 2 * halfX) at = D3DXVECTOR3(halfX - d, halfY, 0), out = D3DXVECTOR3(0, 1, 0);
    else d -= 2 * halfX, at = D3DXVECTOR3(-halfX, halfY - d, 0), out = D3DXVECTOR3(-1, 0, 0);
    at += centre;
    // This overwrites the z that came with the centre, so only the centre's x and y count and each
    // bulb follows the terrain below it.
    at.z = GroundHeight(at.x, at.y) + height + level * levelStep;
    return Bulb{at, out};
  });
}

// Bulbs along a polyline, `height` above the ground, facing up.
std::vector<Bulb> Line(unsigned count, const std::vector<D3DXVECTOR3>& points, float height) {
  // Running length up to each point, starting at 0. The path needs at least two points, because
  // the lookup below starts by reading entry 1.
  std::vector<float> lengths{0};
  for (size_t i = 1; i < points.size(); ++i) {
    const D3DXVECTOR3 d = points[i] - points[i - 1];
    lengths.push_back(lengths.back() + D3DXVec3Length(&d));
  }
  return Along(count, [&](float t) {
    const float want = t * lengths.back();
    // Finds the stretch that holds the wanted length. With lengths 0, 3, 10 and want 5, i stops at
    // 2 and s is 2/7. The bound on i keeps the last stretch as the fallback, so rounding cannot
    // run past the end.
    size_t i = 1;
    while (i + 1 < points.size() && lengths[i] < want) ++i;
    const float span = lengths[i] - lengths[i - 1];
    // Two equal neighbouring points make a stretch of length 0; s is then 0 instead of a division
    // by zero.
    const float s = span > 0 ? (want - lengths[i - 1]) / span : 0;
    const D3DXVECTOR3 p = points[i - 1] + (points[i] - points[i - 1]) * s;
    return Bulb{Ground(p.x, p.y, height), D3DXVECTOR3(0, 0, 1)};
  });
}

// One garland: the suffix its markers carry in their node names, and its bulbs in path order.
struct Group {
  const char* name;
  std::vector<Bulb> bulbs;
};

std::vector<Group> TownGarlands() {
  // The segments' points are joined into a single polyline, so a gap between the end of one
  // segment and the start of the next counts as a stretch and gets bulbs too.
  std::vector<D3DXVECTOR3> road, sidewalk, back;
  for (const RoadSegment& segment : RoadNetwork())
    for (const D3DXVECTOR3& p : segment.points) road.push_back(p);
  // The z of 0 here and in the next path is a placeholder; Line takes the height from the ground
  // under each bulb.
  for (float x = -260; x <= 260; x += 8) sidewalk.push_back(D3DXVECTOR3(x, RiverMiddle(x) + kRiverHalfWidth + 2.5f, 0));
  for (float x = -200; x <= 200; x += 10) back.push_back(D3DXVECTOR3(x, -40 + 6 * std::sin(x * 0.05f), 0));
  const D3DXVECTOR3 tree = Ground(kTownHall.x + 10, kTownHall.y + 14, 0);
  const D3DXVECTOR3 square(0, -100, 0);
  // The order of the groups and of the bulbs in them decides the running Instance numbers given
  // out in main, so inserting a group or changing a count renumbers all markers after it.
  std::vector<Group> groups = {
      {"Garland_arch_01", Arches(168, D3DXVECTOR3(-60, -92, 0), D3DXVECTOR3(12, 0, 0), 4, 9, 5)},
      {"Garland_arch_02", Arches(174, D3DXVECTOR3(40, -92, 0), D3DXVECTOR3(12, 0, 0), 4, 9, 5)},
      {"Garland_arch_03", Arches(144, D3DXVECTOR3(0, -80, 0), D3DXVECTOR3(0, 12, 0), 3, 9, 5)},
      {"Garland_arch_04", Arches(172, D3DXVECTOR3(0, -20, 0), D3DXVECTOR3(0, 12, 0), 4, 9, 5)},
      {"Garland_arch_05", Arches(121, D3DXVECTOR3(-120, -60, 0), D3DXVECTOR3(12, 0, 0), 3, 8, 5)},
      {"Garland_arch_06", Arches(215, D3DXVECTOR3(80, -60, 0), D3DXVECTOR3(12, 0, 0), 5, 8, 5)},
      {"Garland_arch_07", Arches(74, D3DXVECTOR3(-40, 20, 0), D3DXVECTOR3(0, 14, 0), 2, 8, 5)},
      {"Garland_arch_08", Arches(5540, D3DXVECTOR3(-200, -75, 0), D3DXVECTOR3(5, 0, 0), 80, 10, 6)},
      {"Garland_back_01", Line(813, back, 4.5f)},
      {"Garland_base_01", Outline(6891, D3DXVECTOR3(0, -60, 0), 120, 30, 3.2f, 3, 2.5f)},
      {"Garland_bridge_01", Outline(499, kBridge, 3.5f, 28, 1.4f, 1, 0)},
      {"Garland_center_01", Outline(1117, square, 26, 16, 3, 2, 3)},
      {"Garland_christmastree_01", Spiral(530, tree, 1.5f, 11.5f, 4.0f, 0.6f, 7)},
      {"Garland_icerink_01", Spiral(417, Ground(kFair.x, kFair.y, 0), 3, 3, 18, 18, 1)},
      {"Garland_lighthouse_01", Spiral(445, Ground(kLighthouse.x, kLighthouse.y, 0), 2, 22, 3.2f, 2.2f, 9)},
      {"Garland_road_01", Line(1411, road, 5.5f)},
      {"Garland_sidewalk_01", Line(1348, sidewalk, 3.8f)},
      {"Garland_stalls_01", Outline(170, Ground(kFair.x - 20, kFair.y - 22, 0), 12, 4, 2.6f, 1, 0)},
      {"Garland_station_01", Outline(4579, kStation, 30, 10, 4, 6, 1.2f)},
      {"Garland_tunnel_01", Arches(173, D3DXVECTOR3(150, kRailwayY, 0), D3DXVECTOR3(0, 1, 0), 1, 9, 5)},
  };
  return groups;
}

// The marker's matrix: its Z axis the facing, its place the translation.
D3DXMATRIX Marker(const Bulb& bulb) {
  D3DXVECTOR3 z;
  D3DXVec3Normalize(&z, &bulb.facing);
  // The helper must not be parallel to the facing, or the cross product would vanish and leave no
  // x axis. Upward bulbs, such as those from Line, therefore take the X axis as helper: facing (0,
  // 0, 1) gives x = (0, -1, 0) and y = (1, 0, 0).
  D3DXVECTOR3 helper = std::fabs(z.z) > 0.9f ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 0, 1), x, y;
  D3DXVec3Cross(&x, &helper, &z);
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &z, &x);
  // Direct3D's row-vector layout: the rows are the three axes, then the translation.
  return D3DXMATRIX(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, bulb.at.x, bulb.at.y, bulb.at.z, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: garland-gen OUT_DIR\n";
    return 2;
  }
  // Made absolute before the working directory changes further down; a relative path would then
  // point somewhere else.
  const std::filesystem::path out = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(out);
  ScenePack::Scene pack;
  unsigned n = 0;
  for (const Group& group : TownGarlands())
    for (const Bulb& bulb : group.bulbs) {
      char name[64];
      // One counter runs through all groups and is raised before use, so the first marker is
      // Instance00001 and no two names are equal.
      std::snprintf(name, sizeof name, "Instance%05u#Light#%s", ++n, group.name);
      PackWriter::AddNode(pack, name, "", {{0, Marker(bulb)}});
    }
  {
    // The inner scope closes the stream, which flushes the pack to disk before the particle lights
    // are started.
    std::ofstream file(out / "Garlands.SSS", std::ios::binary);
    file << PackWriter::Write(pack);
    if (!file) {
      std::cerr << "garland-gen: cannot write Garlands.SSS\n";
      return 1;
    }
  }

  Storage::CDiskStorage folder;
  folder.SetRoot(Platform::WindowsPath(out.string()).c_str());
  // The main storage is given the address of a local object, so the folder has to be taken out
  // again before main ends.
  Storage::GetMainStorage()->AddStorage(&folder, true);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS params;
  std::memset(&params, 0, sizeof params);
  params.Windowed = TRUE;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.BackBufferWidth = params.BackBufferHeight = 16;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  IDirect3DDevice9* device = nullptr;
  if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &params, &device))) {
    std::cerr << "garland-gen: no device\n";
    return 1;
  }
  DeviceStateManager::Instance()->ResetStateCache(device);
  // From here on, files opened by a relative name land in OUT_DIR, where the last line looks for
  // Garlands.bin.
  std::filesystem::current_path(out);
  {
    // The scope destroys the system first and the tuning after it, both while the device still
    // exists.
    TuningControl tuning;
    CParticleLightsSystem system;
    system.Init("Garlands", &tuning, true, false);
  }
  Storage::GetMainStorage()->RemoveStorage(&folder);
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  std::cout << MainLog->GetText();
  // The log is printed whatever the outcome; the exit code depends on the output file being there.
  return std::filesystem::exists(out / "Garlands.bin") ? 0 : 1;
}
