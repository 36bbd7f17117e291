#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing.h>
#include <platform/user_testing.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NumericHelpers.h"
#include "RoundControlledCamera.h"

namespace {

typedef D3DXVECTOR3 V;

const char kProgramFolder[] = "C:\\Program Files\\calvorda";
const char kWorkFolder[] = "C:\\Work";

std::string NativeFile(const std::string& folder) {
  return Platform::NativePath(folder + "\\ControlledCameraStates.bin");
}

void ExpectNear(const V& expected, const V& actual, float tolerance, const char* what) {
  EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
  EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
  EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// A round view record as the round camera writes it.
ControlledCameraState RoundView(const V& eye, const V& centre, const V& look, float roll, float fov) {
  ControlledCameraState state = ControlledCameraState();
  std::memcpy(state.position, &eye.x, 12);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&state);
  std::memcpy(bytes + 12, &centre.x, 12);
  std::memcpy(bytes + 24, &look.x, 12);
  std::memcpy(bytes + 124, &roll, 4);
  state.valid = 1;
  state.nearPlane = 5.0f;
  state.farPlane = 50000.0f;
  state.fov = fov;
  return state;
}

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

void WriteStates(const std::string& file, const std::vector<ControlledCameraState>& states) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(states.data()), states.size() * sizeof(ControlledCameraState));
}

class RoundCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Platform::NativePath(kProgramFolder));
    std::filesystem::create_directories(Platform::NativePath(kWorkFolder));
    Platform::SetProgramFolder(kProgramFolder);
    Platform::SetCurrentFolder(kWorkFolder);
    std::filesystem::remove(NativeFile(kProgramFolder));
    std::filesystem::remove(NativeFile(kWorkFolder));
    Platform::InjectMouseMove(nullptr, 200, 200);
  }
  void TearDown() override {
    for (int key : held_) Platform::InjectKey(nullptr, key, false);
    CControlledCamera::DestroyInstance();
    Platform::ResetClocks();
    Platform::SetProgramFolder("");
  }
  void Hold(int key) {
    Platform::InjectKey(nullptr, key, true);
    held_.push_back(key);
  }
  void Release(int key) { Platform::InjectKey(nullptr, key, false); }
  // One tick with the keys held for it only.
  void Tick(CRoundControlledCamera& camera, std::initializer_list<int> keys) {
    for (int key : keys) Platform::InjectKey(nullptr, key, true);
    camera.ProcessInput();
    for (int key : keys) Platform::InjectKey(nullptr, key, false);
  }

  std::vector<int> held_;
};

TEST_F(RoundCamera, StartsAboveTheCentreAndMovesOverTheSphere) {
  CRoundControlledCamera camera(false);
  EXPECT_EQ(V(0, 0, 20000), camera.m_Position);
  V look;
  camera.GetLookDirection(&look);
  EXPECT_EQ(V(0, 1, 0), look);
  ExpectNear(V(0, 0, 1), camera.m_UpVector, 1e-6f, "up");
  ExpectNear(V(0, 0, 20000), V(camera.m_World._41, camera.m_World._42, camera.m_World._43), 0, "world");

  Tick(camera, {VK_RIGHT});
  ExpectNear(V(199.99667f, 0, 19999.0f), camera.m_Position, 0.01f, "right");
  EXPECT_NEAR(20000.0f, D3DXVec3Length(&camera.m_Position), 0.01f);
  camera.GetLookDirection(&look);
  EXPECT_NEAR(1.0f, D3DXVec3Length(&look), 1e-5f);

  // The left key wins over the right one and undoes the tick.
  Tick(camera, {VK_LEFT, VK_RIGHT});
  ExpectNear(V(0, 0, 20000), camera.m_Position, 0.02f, "left");

  // Forward moves the eye along the look direction over the sphere.
  Tick(camera, {VK_UP});
  EXPECT_NEAR(199.99667f, camera.m_Position.y, 0.02f);
  EXPECT_NEAR(20000.0f, D3DXVec3Length(&camera.m_Position), 0.01f);

  const float before = D3DXVec3Length(&camera.m_Position);
  Tick(camera, {VK_END});
  EXPECT_NEAR(before + 100.0f, D3DXVec3Length(&camera.m_Position), 0.01f);
  Tick(camera, {VK_INSERT});
  Tick(camera, {VK_INSERT});
  EXPECT_NEAR(before - 100.0f, D3DXVec3Length(&camera.m_Position), 0.01f);

  // The letters replace the cursor block; the roll keys stay.
  camera.m_bLetterKeys = true;
  const V at = camera.m_Position;
  Tick(camera, {VK_END, VK_RIGHT});
  EXPECT_EQ(at, camera.m_Position);
  Tick(camera, {'R'});
  EXPECT_NEAR(before, D3DXVec3Length(&camera.m_Position), 0.01f);
  Tick(camera, {VK_DELETE, VK_NEXT});
  EXPECT_FLOAT_EQ(-0.01f, camera.m_fRoll);
  camera.SetOptions(true, false, false, false);
  Tick(camera, {VK_NEXT, 'R'});
  EXPECT_FLOAT_EQ(-0.01f, camera.m_fRoll);
  EXPECT_NEAR(before, D3DXVec3Length(&camera.m_Position), 0.01f);
}

TEST_F(RoundCamera, MousePitchBeyondTheLimitIsUndoneWhileTheYawStays) {
  CRoundControlledCamera camera(false);
  Hold(VK_LBUTTON);
  camera.ProcessInput();  // the first position
  camera.m_bPitchLimit = true;
  camera.m_fMinPitch = 1.5f;  // the look starts level, 1.5708 from straight down
  Platform::InjectMouseMove(nullptr, 250, 500);  // past 400: put back at 200, the movement kept
  camera.ProcessInput();
  V look;
  camera.GetLookDirection(&look);
  ExpectNear(V(std::sin(0.1f), std::cos(0.1f), 0), look, 1e-5f, "yaw only");
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(250, cursor.x);
  EXPECT_EQ(200, cursor.y);

  camera.m_bPitchLimit = false;
  Platform::InjectMouseMove(nullptr, 250, 300);
  camera.ProcessInput();
  camera.GetLookDirection(&look);
  EXPECT_NEAR(-std::sin(0.03f), look.z, 1e-5f);

  // Letting go of the button puts the cursor back where steering began.
  Release(VK_LBUTTON);
  Platform::InjectMouseMove(nullptr, 20, 30);
  camera.ProcessInput();
  GetCursorPos(&cursor);
  EXPECT_EQ(200, cursor.x);
  EXPECT_EQ(200, cursor.y);
}

TEST_F(RoundCamera, DigitKeysStoreRecallAndClearViews) {
  CRoundControlledCamera camera(false);
  camera.m_Centre = V(1, 2, 3);
  camera.m_fRoll = 0.25f;
  Tick(camera, {VK_CONTROL, '3'});
  ASSERT_EQ(1, camera.m_States[3].valid);
  EXPECT_EQ(20000.0f, camera.m_States[3].position[2]);
  float centre[3];
  std::memcpy(centre, reinterpret_cast<const unsigned char*>(&camera.m_States[3]) + 12, 12);
  EXPECT_EQ(2.0f, centre[1]);

  camera.m_Position = V(5, 5, 5);
  camera.m_Centre = V(0, 0, 0);
  camera.m_fRoll = 0;
  Tick(camera, {'3'});
  EXPECT_EQ(V(0, 0, 20000), camera.m_Position);
  EXPECT_EQ(V(1, 2, 3), camera.m_Centre);
  EXPECT_EQ(0.25f, camera.m_fRoll);

  Tick(camera, {VK_SHIFT, '3'});
  EXPECT_EQ(0, camera.m_States[3].valid);
  camera.m_Position = V(5, 5, 5);
  Tick(camera, {'3'});
  Tick(camera, {'4'});  // never stored
  EXPECT_EQ(V(5, 5, 5), camera.m_Position);
}

TEST_F(RoundCamera, StatesFileBesideTheProgram) {
  // Five records: record 1 is the start view, 5 to 9 stay empty.
  std::vector<ControlledCameraState> states(5, ControlledCameraState());
  states[1] = RoundView(V(100, 200, 300), V(0, 0, 1), V(1, 0, 0), 0.5f, 0.7f);
  WriteStates(NativeFile(kProgramFolder), states);
  // One in the working folder is never read.
  states[1] = RoundView(V(9, 9, 9), V(0, 0, 1), V(1, 0, 0), 0.5f, 0.7f);
  WriteStates(NativeFile(kWorkFolder), states);
  {
    CRoundControlledCamera camera(true);
    EXPECT_EQ(V(100, 200, 300), camera.m_Position);
    EXPECT_EQ(V(0, 0, 1), camera.m_Centre);
    EXPECT_EQ(V(1, 0, 0), camera.m_Look);
    EXPECT_EQ(0.5f, camera.m_fRoll);
    EXPECT_EQ(0.7f, camera.m_fFov);
    EXPECT_EQ(5.0f, camera.m_fNearPlane);
    EXPECT_TRUE(camera.m_bStateRecalled);
    for (int i = 5; i < 10; ++i) EXPECT_EQ(0, camera.m_States[i].valid) << i;
    camera.m_States[7] = RoundView(V(7, 7, 7), V(0, 0, 0), V(0, 1, 0), 0, 1);
  }
  // Written back whole when the camera goes.
  ASSERT_EQ(1280u, std::filesystem::file_size(NativeFile(kProgramFolder)));
  {
    CRoundControlledCamera camera(true);
    camera.m_bSaveStates = false;
    EXPECT_EQ(1, camera.m_States[7].valid);
    EXPECT_EQ(7.0f, camera.m_States[7].position[0]);
  }

  // A start record with a damaged look direction is not taken.
  const float nan = std::nanf("");
  states[1] = RoundView(V(100, 200, 300), V(0, 0, 0), V(nan, 0, 0), 0, 1);
  WriteStates(NativeFile(kProgramFolder), states);
  CRoundControlledCamera camera(true);
  camera.m_bSaveStates = false;
  EXPECT_EQ(V(0, 0, 20000), camera.m_Position);
  EXPECT_EQ(V(0, 1, 0), camera.m_Look);
  EXPECT_FALSE(camera.m_bStateRecalled);
}

TEST_F(RoundCamera, SingletonIsTheFreeCameraWhateverItsClass) {
  CControlledCamera* free = CControlledCamera::GetInstance(nullptr);
  free->m_bSaveStates = false;
  EXPECT_EQ(free, GetRoundControlledCamera(false));
  EXPECT_EQ(nullptr, dynamic_cast<CRoundControlledCamera*>(GetRoundControlledCamera(false)));
  CControlledCamera::DestroyInstance();

  Platform::SetManualClock(true);
  auto* round = dynamic_cast<CRoundControlledCamera*>(GetRoundControlledCamera(false));
  ASSERT_NE(nullptr, round);
  EXPECT_EQ(round, CControlledCamera::Existing());
  Hold(VK_END);
  MSG msg;
  Platform::AdvanceClock(20000);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DispatchMessageA(&msg);
  EXPECT_NEAR(20100.0f, round->m_Position.z, 1e-3f);
}

TEST_F(RoundCamera, ControlKeysByLayout) {
  CRoundControlledCamera camera(false);
  struct Case {
    int key;
    bool cursorMode;
    bool letterMode;
  };
  const Case cases[] = {
      {VK_LBUTTON, true, true}, {VK_CONTROL, true, true}, {VK_CAPITAL, true, true}, {'0', true, true},
      {'9', true, true},        {255, true, true},        {'A', false, true},       {'W', false, true},
      {'F', false, true},       {VK_NEXT, true, false},   {VK_END, true, false},    {VK_LEFT, true, false},
      {VK_DOWN, true, false},   {VK_INSERT, true, false}, {VK_DELETE, true, false}, {VK_RBUTTON, false, false},
      {VK_SHIFT, false, false}, {'Q', false, false},      {VK_HOME, false, false},
  };
  for (const Case& c : cases) {
    camera.m_bLetterKeys = false;
    EXPECT_EQ(c.cursorMode, camera.IsControlKey(c.key)) << c.key;
    camera.m_bLetterKeys = true;
    EXPECT_EQ(c.letterMode, camera.IsControlKey(c.key)) << c.key;
  }
}

TEST_F(RoundCamera, LimitsDistanceAndDirection) {
  CRoundControlledCamera camera(false);
  const float mean = (0.5235988f + 2.0943952f) / 2;
  camera.SetPositionAndDirection(V(0, 0, 1000), V(0, 1, 0));
  // Straight down tilted up towards the heading.
  ExpectNear(V(0, std::sin(mean), -std::cos(mean)), camera.m_Look, 1e-5f, "heading");
  camera.SetPitchLimits(0.2f, 0.4f);
  ExpectNear(V(0, -std::sin(0.3f), -std::cos(0.3f)), camera.m_Look, 1e-5f, "limits");
  camera.SetDistance(500);
  EXPECT_EQ(V(0, 0, 500), camera.m_Position);
  camera.m_bZUp = true;
  camera.m_Position = V(1, 2, 3);
  EXPECT_EQ(V(1, 3, 2), *camera.GetPosition());
}

// ---- Camera extras ----

TEST(CameraExtras, NamedCameraDefaultsAndWideScreenLimit) {
  const float saved = Camera::MaxCameraAspect;
  Camera::MaxCameraAspect = 1.0f;
  Camera camera("X");
  Camera::MaxCameraAspect = saved;
  EXPECT_FLOAT_EQ(D3DX_PI / 2, camera.m_fFov);
  EXPECT_EQ(10.0f, camera.m_fNearPlane);
  EXPECT_EQ(10000.0f, camera.m_fFarPlane);
  EXPECT_NEAR(2 * std::atan(0.75f), 2 * std::atan(1.0f / camera.m_Projection._22), 1e-6f);
  EXPECT_EQ(nullptr, camera.GetTargetObject());
  EXPECT_EQ(V(0, 0, 0), *camera.GetTargetPosition());
  EXPECT_EQ(0.0f, camera.m_FovClock.GetSpeed());
}

TEST(CameraExtras, CopyTargetsAndReflection) {
  Camera source("Source");
  source.m_fFov = 0.5f;
  source.m_fNearPlane = 3.0f;
  source.m_bZUp = true;
  source.m_TargetPoint = V(1, 2, 3);
  source.m_bHasTargetPoint = true;
  source.m_World = Translation(4, 5, 6);
  Camera copy(source, "Copy");
  EXPECT_EQ("Copy", copy.GetName());
  EXPECT_EQ(0.5f, copy.m_fFov);
  EXPECT_EQ(3.0f, copy.m_fNearPlane);
  EXPECT_TRUE(copy.m_bZUp);
  EXPECT_EQ(V(1, 2, 3), *copy.GetTargetPosition());
  EXPECT_EQ(source.m_World, copy.m_World);

  Object target("Target");
  target.m_World = Translation(7, 8, 9);
  copy.m_pTargetObject = &target;
  EXPECT_EQ(&target, copy.GetTargetObject());
  EXPECT_EQ(V(7, 8, 9), *copy.GetTargetPosition());

  copy.SetReflectionPlane(D3DXPLANE(1, 0, 0, 0));
  EXPECT_EQ(-1.0f, copy.m_MirrorReflection._11);
  EXPECT_EQ(1.0f, copy.m_MirrorReflection._33);
}

TEST(CameraExtras, PlanesRayAnglesAndViewMatrix) {
  Camera camera("Eye");
  const V eye(1, 2, 3), at(4, 6, 3), up(0, 0, 1);
  D3DXMatrixLookAtLH(&camera.m_View, &eye, &at, &up);
  camera.m_World = Translation(eye.x, eye.y, eye.z);

  D3DXPLANE planes[6];
  camera.ComputeFrustumPlanes(planes);
  const D3DXMATRIX m = camera.m_View * camera.m_Projection;
  // Column 4 plus or minus column c (0 for column 3 alone).
  auto plane = [&m](int c, float sign) {
    return D3DXPLANE(m.m[0][3] + sign * m.m[0][c], m.m[1][3] + sign * m.m[1][c], m.m[2][3] + sign * m.m[2][c],
                     m.m[3][3] + sign * m.m[3][c]);
  };
  const D3DXPLANE nearPlane(m.m[0][2], m.m[1][2], m.m[2][2], m.m[3][2]);
  const D3DXPLANE expected[6] = {plane(0, 1), plane(0, -1), plane(1, -1), plane(1, 1), nearPlane, plane(2, -1)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], planes[i]) << i;

  ExpectNear(V(0.6f, 0.8f, 0), camera.GetPickingRay(0.5f, 0.5f), 1e-4f, "centre ray");
  const V upperLeft = camera.GetPickingRay(0, 0);
  EXPECT_GT(upperLeft.z, 0.0f);

  D3DXMATRIX built;
  V look = at - eye, right, trueUp;
  D3DXVec3Normalize(&look, &look);
  D3DXVec3Cross(&right, &up, &look);
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Cross(&trueUp, &look, &right);
  Camera::BuildViewMatrix(&built, right, trueUp, look, eye);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&camera.m_View._11)[i], (&built._11)[i], 1e-5f) << i;

  float a, b, c;
  D3DXMatrixIdentity(&camera.m_World);
  EXPECT_TRUE(camera.GetWorldEulerAngles(&a, &b, &c));
  EXPECT_EQ(0.0f, a);
  EXPECT_EQ(0.0f, b);
  EXPECT_EQ(0.0f, c);
  D3DXMatrixRotationY(&camera.m_World, -D3DX_PI / 2);  // m13 = 1
  camera.m_World._13 = 1.0f;
  EXPECT_FALSE(camera.GetWorldEulerAngles(&a, &b, &c));
  EXPECT_FLOAT_EQ(D3DX_PI / 2, b);
  EXPECT_EQ(0.0f, c);
}

}  // namespace
