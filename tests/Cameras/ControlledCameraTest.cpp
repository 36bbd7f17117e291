// The free camera: its keys, creation, stored views and input ticks.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/testing.h>
#include <platform/user_testing.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlledCamera.h"
#include "DirectInputMouse.h"
#include "TestSupport.h"

namespace {

// Two different folders: SetUp makes the first the program folder and the second the current
// folder, so a test can tell which of them the camera reads its states file from and writes it to.
const char kProgramFolder[] = "C:\\Program Files\\calvorda";
const char kWorkFolder[] = "C:\\Work";

// Joins the name in Windows form and then converts it to a host path, because std::filesystem is
// given the result directly.
std::string NativeFile(const std::string& folder) {
  return Platform::NativePath(folder + "\\ControlledCameraStates.bin");
}

// Starts from a value-initialised record, so the fields not set here, the near and far planes
// among them, are zero. Passing 0 for fov still gives a valid record.
ControlledCameraState View(float x, float y, float z, float fov) {
  ControlledCameraState state = ControlledCameraState();
  state.position[0] = x;
  state.position[1] = y;
  state.position[2] = z;
  // Indices 0, 5, 10 and 15 are the diagonal of the flat 4x4 matrix, so the stored rotation is the
  // identity.
  for (int i = 0; i < 4; ++i) state.rotation[i * 5] = 1.0f;
  state.valid = 1;
  state.fov = fov;
  return state;
}

// Copies the records' memory as it stands, which is the layout the states file uses. The tests can
// then cut the string short or lengthen it to make damaged files.
std::string Bytes(const std::vector<ControlledCameraState>& states) {
  return std::string(reinterpret_cast<const char*>(states.data()), states.size() * sizeof(ControlledCameraState));
}

// Fixture around the single shared camera instance. Keys, clocks, folders and that instance are
// process-wide, so each test has to begin without a states file and end with all of them put back.
class FreeCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Platform::NativePath(kProgramFolder));
    std::filesystem::create_directories(Platform::NativePath(kWorkFolder));
    Platform::SetProgramFolder(kProgramFolder);
    Platform::SetCurrentFolder(kWorkFolder);
    // A file left by an earlier test would otherwise be loaded by the next camera and change its
    // start view.
    std::filesystem::remove(NativeFile(kProgramFolder));
  }
  void TearDown() override {
    // held_ also lists keys the test has already released; those simply get a second key-up.
    for (int key : held_) Platform::InjectKey(nullptr, key, false);
    // Goes before the program folder is cleared, because a camera that still saves writes its file
    // when it is destroyed.
    CControlledCamera::DestroyInstance();
    Platform::ResetClocks();
    Platform::SetProgramFolder("");
  }
  // Records the key as well as pressing it, so that TearDown lets it go even when a failed ASSERT
  // leaves the test early.
  void Hold(int key) {
    Platform::InjectKey(nullptr, key, true);
    held_.push_back(key);
  }
  void Release(int key) { Platform::InjectKey(nullptr, key, false); }
  // A camera that does not write the states file when it goes.
  // The mouse acquired, the cursor at (100, 100) and the camera's baseline
  // taken there (the first tick takes in all earlier movement).
  static void StartMouse(CControlledCamera* camera) {
    CDirectInputMouse* mouse = GetDirectInputMouse();
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(mouse->m_pDevice, nullptr);
    // The data format is set before Acquire, the order DirectInput requires.
    mouse->m_pDevice->SetDataFormat(&c_dfDIMouse);
    mouse->m_pDevice->Acquire();
    camera->m_pMouse = mouse;
    Platform::InjectMouseMove(nullptr, 100, 100);
    camera->ProcessInput();
    // The baseline tick may itself have moved the camera, so the position is put back to the
    // origin and later checks measure only their own input.
    camera->m_Position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  }
  // Moves the cursor by (dx, dy) from where it is.
  static void MoveMouse(int dx, int dy) {
    // Moves relative to the present cursor position. During a drag the camera puts the cursor back
    // after each tick, so successive calls start from the same pinned point.
    POINT at;
    GetCursorPos(&at);
    Platform::InjectMouseMove(nullptr, at.x + dx, at.y + dy);
  }
  // Turns the local +z axis by the camera's rotation; TransformNormal ignores any translation. For
  // a camera pitched down by p radians the y of the result is -sin(p).
  static D3DXVECTOR3 Ahead(CControlledCamera* camera) {
    const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
    D3DXVECTOR3 f;
    D3DXVec3TransformNormal(&f, &z, &camera->m_Rotation);
    return f;
  }
  // The source matters only when this call creates the instance; an existing camera is returned as
  // it is. Turning saving off keeps the DestroyInstance in TearDown from leaving a file behind.
  static CControlledCamera* Unsaved(Camera* source = nullptr) {
    CControlledCamera* camera = CControlledCamera::GetInstance(source);
    camera->m_bSaveStates = false;
    return camera;
  }

  std::vector<int> held_;
};

TEST_F(FreeCamera, ControlKeysWithLettersOnlyInLetterMode) {
  CControlledCamera* camera = Unsaved();
  struct Case {
    int key;
    bool cursorMode;
    bool letterMode;
  };
  // Columns are the key, the answer with letter keys off and the answer with them on. Only W, A,
  // S, D, F and R differ between the two; Q and E stand for letters that are refused in both
  // modes.
  const Case cases[] = {
      {VK_LBUTTON, true, true}, {VK_RBUTTON, true, true}, {VK_MBUTTON, true, true}, {VK_SHIFT, true, true},
      {VK_CONTROL, true, true}, {VK_CAPITAL, true, true}, {'0', true, true},       {'9', true, true},
      {255, true, true},        {VK_END, true, true},     {VK_INSERT, true, true},  {VK_LEFT, true, true},
      {VK_UP, true, true},      {VK_RIGHT, true, true},   {VK_DOWN, true, true},    {'A', false, true},
      {'D', false, true},       {'F', false, true},       {'R', false, true},       {'S', false, true},
      {'W', false, true},       {'Q', false, false},      {'E', false, false},      {'/', false, false},
      {':', false, false},      {VK_HOME, false, false},  {VK_DELETE, false, false}, {VK_ESCAPE, false, false},
      {VK_SPACE, false, false}, {VK_F1, false, false},    {VK_LSHIFT, false, false}, {VK_NUMPAD0, false, false},
      {0x05, false, false},  // the first X button
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    camera->m_bLetterKeys = false;
    EXPECT_EQ(camera->IsControlKey(c.key), c.cursorMode);
    camera->m_bLetterKeys = true;
    EXPECT_EQ(camera->IsControlKey(c.key), c.letterMode);
  }
}

TEST_F(FreeCamera, OneCameraStartedFromTheFirstSource) {
  Camera source("Camera01");
  source.m_fNearPlane = 0.5f;
  source.m_fFarPlane = 1000.0f;
  source.UpdateProjection();
  // Row 4 of the world matrix holds the translation, here (10, 20, 30) with z up.
  source.m_World._41 = 10.0f;
  source.m_World._42 = 20.0f;
  source.m_World._43 = 30.0f;

  CControlledCamera* camera = Unsaved(&source);
  EXPECT_EQ(camera->GetName(), "ControlledCamera");
  EXPECT_NEAR(camera->m_fNearPlane, 0.5f, 1e-4f);
  EXPECT_NEAR(camera->m_fFarPlane, 1000.0f, 0.5f);
  EXPECT_NEAR(camera->m_fMoveStep, 5.0f, 0.01f);
  const D3DXVECTOR3 position = *camera->GetPosition();  // y up
  // The camera's own frame has y up, so the last two coordinates change places: (10, 20, 30)
  // becomes (10, 30, 20).
  EXPECT_EQ(position, D3DXVECTOR3(10.0f, 30.0f, 20.0f));
  // Scene code sees the z-up position in the world matrix.
  EXPECT_EQ(camera->m_World._41, 10.0f);
  EXPECT_EQ(camera->m_World._42, 20.0f);
  EXPECT_EQ(camera->m_World._43, 30.0f);
  float yaw = 0.0f;
  // Starts at 1 so that the 0 expected below proves the call wrote the value.
  float pitch = 1.0f;
  camera->GetRotationAngles(&yaw, &pitch);
  // The source's world matrix has an unchanged rotation part, and in the camera's angles that is a
  // yaw of a quarter turn with no pitch.
  EXPECT_NEAR(yaw, 3.14159265f / 2.0f, 1e-5f);
  EXPECT_EQ(pitch, 0.0f);

  Camera other("Camera02");
  // Far from the first source, so a camera started again from this one would show up in the
  // position check.
  other.m_World._41 = 500.0f;
  EXPECT_EQ(CControlledCamera::GetInstance(&other), camera);
  EXPECT_EQ(*camera->GetPosition(), position);
}

TEST_F(FreeCamera, WithoutSourceOrStoredViewTheDefaults) {
  CControlledCamera* camera = Unsaved();
  EXPECT_EQ(camera->m_fNearPlane, 100.0f);
  EXPECT_EQ(camera->m_fFarPlane, 260000.0f);
  EXPECT_EQ(camera->m_fMoveStep, 40.0f);
  // 1.0471976 is pi / 3, a field of view of 60 degrees.
  EXPECT_NEAR(camera->m_fFov, 1.0471976f, 1e-6f);
  EXPECT_EQ(*camera->GetPosition(), D3DXVECTOR3(0.0f, 0.0f, 0.0f));
}

TEST_F(FreeCamera, StoredViewsRoundTripBesideTheProgram) {
  // Taken from GetInstance and not from Unsaved, because the write on destruction is what this
  // test needs.
  CControlledCamera* camera = CControlledCamera::GetInstance(nullptr);
  camera->m_States[1] = View(1.0f, 2.0f, 3.0f, 0.9f);
  camera->m_States[7] = View(7.0f, 8.0f, 9.0f, 0.0f);
  CControlledCamera::DestroyInstance();

  // Ten records of 128 bytes. The whole table is written, including the eight records that hold no
  // view.
  EXPECT_EQ(std::filesystem::file_size(NativeFile(kProgramFolder)), 1280u);
  EXPECT_FALSE(std::filesystem::exists(NativeFile(kWorkFolder)));

  // The destroy above has to come first: GetInstance would otherwise hand back the living camera,
  // and nothing would be read from the file.
  camera = Unsaved(nullptr);
  EXPECT_EQ(*camera->GetPosition(), D3DXVECTOR3(1.0f, 2.0f, 3.0f));  // record 1 is the start view
  EXPECT_FLOAT_EQ(camera->m_fFov, 0.9f);
  EXPECT_EQ(camera->m_fMoveStep, 175.0f);
  // Record 7 was stored with a field of view of 0 and still comes back as valid.
  EXPECT_EQ(camera->m_States[7].valid, 1);
  EXPECT_EQ(camera->m_States[7].position[2], 9.0f);
  EXPECT_EQ(camera->m_States[0].valid, 0);
}

TEST_F(FreeCamera, AStatesFileInTheWorkingFolderIsIgnored) {
  std::vector<ControlledCameraState> states(10, ControlledCameraState());
  states[1] = View(5.0f, 5.0f, 5.0f, 0.5f);
  // A complete, well-formed file, so only its folder can be the reason it is not used.
  TestSupport::WriteFile(NativeFile(kWorkFolder), Bytes(states));
  CControlledCamera* camera = Unsaved();
  EXPECT_EQ(camera->m_States[1].valid, 0);
  // A start from a stored view would give a near plane of 2, so 100 shows that the defaults were
  // taken.
  EXPECT_EQ(camera->m_fNearPlane, 100.0f);
}

TEST_F(FreeCamera, ShortOrDamagedFilesGiveEmptyViews) {
  std::vector<ControlledCameraState> five(5, View(4.0f, 5.0f, 6.0f, 0.7f));
  std::vector<ControlledCameraState> full(10, View(4.0f, 5.0f, 6.0f, 0.7f));
  std::vector<ControlledCameraState> badFlag = full;
  badFlag[1].valid = 7;
  std::vector<ControlledCameraState> badNumber = full;
  badNumber[1].position[0] = NAN;
  struct Case {
    const char* name;
    std::string bytes;
    int validRecords;  // the first n records hold views
    bool startsFromRecordOne;
  };
  // With 128 bytes to a record, 100 bytes hold no whole one. 700 bytes are five records and 60
  // bytes over, and even those five are dropped. 1281 bytes are one too many. A shorter file is
  // accepted only when it ends on a record boundary, as with 5 * 128 = 640.
  const Case cases[] = {
      {"five whole records", Bytes(five), 5, true},
      {"part of one record", Bytes(five).substr(0, 100), 0, false},
      {"a record cut off", Bytes(full).substr(0, 700), 0, false},
      {"longer than ten records", Bytes(full) + "x", 0, false},
      {"empty", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::WriteFile(NativeFile(kProgramFolder), c.bytes);
    CControlledCamera* camera = Unsaved();
    // The first validRecords flags must be 1 and the rest of the ten 0, so records missing from a
    // short file count as empty.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(camera->m_States[i].valid, i < c.validRecords ? 1 : 0) << i;
    EXPECT_EQ(camera->GetPosition()->x, c.startsFromRecordOne ? 4.0f : 0.0f);
    EXPECT_EQ(camera->m_fNearPlane, c.startsFromRecordOne ? 2.0f : 100.0f);
    // Each case needs a new instance, since the file is read when the camera is created.
    CControlledCamera::DestroyInstance();
  }
  // A record with a damaged flag or number is emptied; the others stay.
  for (const auto& states : {badFlag, badNumber}) {
    TestSupport::WriteFile(NativeFile(kProgramFolder), Bytes(states));
    CControlledCamera* camera = Unsaved();
    EXPECT_EQ(camera->m_States[1].valid, 0);
    EXPECT_EQ(camera->m_States[2].valid, 1);
    // Record 1 is also the start view, so emptying it sends the camera back to its defaults
    // although records 2 to 9 are still valid.
    EXPECT_EQ(camera->m_fNearPlane, 100.0f);
    CControlledCamera::DestroyInstance();
  }
}

TEST_F(FreeCamera, DigitKeysStoreRecallAndClearViews) {
  CControlledCamera* camera = Unsaved();
  camera->m_Position = D3DXVECTOR3(1.0f, 2.0f, 3.0f);
  camera->m_fFov = 0.8f;
  // Control with a digit stores, the digit alone recalls, and Shift with the digit clears. The
  // view goes into the record whose index is the digit, here 3.
  Hold(VK_CONTROL);
  Hold('3');
  camera->ProcessInput();
  Release(VK_CONTROL);
  Release('3');
  EXPECT_EQ(camera->m_States[3].valid, 1);
  EXPECT_EQ(camera->m_States[3].position[1], 2.0f);
  EXPECT_EQ(camera->m_States[3].farPlane, 260000.0f);
  EXPECT_EQ(camera->m_States[3].nearPlane, 100.0f);

  // Moves away from the stored view, so the recall has something to change.
  camera->m_Position = D3DXVECTOR3(50.0f, 50.0f, 50.0f);
  camera->m_fFov = 1.2f;
  camera->ProcessInput();  // no key: nothing recalled
  EXPECT_EQ(camera->m_Position.x, 50.0f);
  Hold('3');
  camera->ProcessInput();
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(1.0f, 2.0f, 3.0f));
  EXPECT_FLOAT_EQ(camera->m_fFov, 0.8f);
  // The 3 is still held from the recall, so this tick sees Shift and 3 together.
  Hold(VK_SHIFT);
  camera->ProcessInput();
  EXPECT_EQ(camera->m_States[3].valid, 0);
}

TEST_F(FreeCamera, MovementKeysWheelAndCapsLock) {
  CControlledCamera* camera = Unsaved();  // looks along +z of its frame, step 40
  struct Case {
    int key;
    bool letterMode;
    D3DXVECTOR3 moved;
  };
  const Case cases[] = {
      {VK_UP, false, {0, 0, 40}},   {VK_DOWN, false, {0, 0, -40}}, {VK_RIGHT, false, {40, 0, 0}},
      {VK_LEFT, false, {-40, 0, 0}}, {VK_END, false, {0, 40, 0}},   {VK_INSERT, false, {0, -40, 0}},
      {'W', true, {0, 0, 40}},      {'A', true, {-40, 0, 0}},      {'R', true, {0, 40, 0}},
      {'W', false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    camera->m_bLetterKeys = c.letterMode;
    // Moves add up from tick to tick, so each case starts again at the origin.
    camera->m_Position = D3DXVECTOR3(0, 0, 0);
    Hold(c.key);
    camera->ProcessInput();
    Release(c.key);
    EXPECT_EQ(camera->m_Position, c.moved);
  }
  camera->m_bLetterKeys = false;

  // Caps Lock toggled on: a fifth of the step.
  Platform::InjectKey(nullptr, VK_CAPITAL, true);
  Platform::InjectKey(nullptr, VK_CAPITAL, false);
  // The low bit of GetKeyState is the toggle state, which stays on after the key is released.
  ASSERT_TRUE(GetKeyState(VK_CAPITAL) & 1);
  camera->m_Position = D3DXVECTOR3(0, 0, 0);
  Hold(VK_UP);
  camera->ProcessInput();
  Release(VK_UP);
  // 40 / 5 = 8.
  EXPECT_NEAR(camera->m_Position.z, 8.0f, 1e-4f);
  // A second press switches the toggle off again, so the wheel below is measured with the full
  // step.
  Platform::InjectKey(nullptr, VK_CAPITAL, true);
  Platform::InjectKey(nullptr, VK_CAPITAL, false);

  // A wheel step of 120 moves 6 steps forward, even with Up held.
  CDirectInputMouse* mouse = GetDirectInputMouse();
  ASSERT_NE(mouse->m_pDevice, nullptr);
  mouse->m_pDevice->SetDataFormat(&c_dfDIMouse);
  mouse->m_pDevice->Acquire();
  camera->m_pMouse = mouse;
  camera->ProcessInput();  // baseline
  camera->m_Position = D3DXVECTOR3(0, 0, 0);
  Platform::InjectMouseWheel(nullptr, 120);
  Hold(VK_UP);
  camera->ProcessInput();
  // 6 * 40 = 240. If the held Up key had counted as well, the result would be 280.
  EXPECT_NEAR(camera->m_Position.z, 240.0f, 1e-3f);
}

TEST_F(FreeCamera, MouseLookStopsPitchShortOfStraightDownAndPinsTheCursor) {
  CControlledCamera* camera = Unsaved();
  StartMouse(camera);
  Hold(VK_LBUTTON);
  MoveMouse(0, 500);  // 1 radian down
  camera->ProcessInput();
  const POINT pinned = camera->m_ptDragCursor;
  EXPECT_TRUE(camera->m_bDragging);
  EXPECT_NEAR(Ahead(camera).y, -std::sin(1.0f), 1e-4f);
  // 500 pixels turn the view by 1 radian, 0.002 each. Another 500 would make 2 radians, beyond the
  // 1.571 of straight down. The move is dropped whole and not cut to the limit, so y stays at
  // -sin(1), about -0.841.
  MoveMouse(0, 500);  // would pass straight down: no pitch
  camera->ProcessInput();
  EXPECT_NEAR(Ahead(camera).y, -std::sin(1.0f), 1e-4f);
  POINT at;
  GetCursorPos(&at);
  EXPECT_EQ(at.x, pinned.x);
  EXPECT_EQ(at.y, pinned.y);
  MoveMouse(300, 0);  // yaw turns freely, the pitch stays
  camera->ProcessInput();
  EXPECT_NEAR(Ahead(camera).y, -std::sin(1.0f), 1e-4f);
  // 300 pixels are 0.6 radians of yaw, so x is about cos(1) * sin(0.6) = 0.54 * 0.565 = 0.305 in
  // size, just over the bound.
  EXPECT_GT(std::fabs(Ahead(camera).x), 0.3f);

  Release(VK_LBUTTON);
  MoveMouse(40, 40);
  camera->ProcessInput();  // the drag ends with the cursor put back
  EXPECT_FALSE(camera->m_bDragging);
  GetCursorPos(&at);
  EXPECT_EQ(at.x, pinned.x);
  EXPECT_EQ(at.y, pinned.y);
}

TEST_F(FreeCamera, MiddleButtonOrbitsTheOriginAndRightButtonPans) {
  CControlledCamera* camera = Unsaved();
  StartMouse(camera);
  camera->m_Position = D3DXVECTOR3(0.0f, 0.0f, -100.0f);
  Hold(VK_MBUTTON);
  // 785 * 0.002 = 1.57 radians, which takes the camera from (0, 0, -100) to about (-100, 0, 0) at
  // an unchanged distance.
  MoveMouse(785, 0);  // about a quarter turn
  camera->ProcessInput();
  Release(VK_MBUTTON);
  EXPECT_NEAR(D3DXVec3Length(&camera->m_Position), 100.0f, 1e-3f);
  EXPECT_NEAR(camera->m_Position.x, -100.0f, 0.01f);

  // The orbit turns the view as well. With the rotation back at identity, a pan to the right runs
  // along +x.
  D3DXMatrixIdentity(&camera->m_Rotation);
  camera->m_Position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  // A tick with no button held ends the orbit before the right button starts a drag of its own.
  camera->ProcessInput();
  Hold(VK_RBUTTON);
  MoveMouse(10, 0);
  camera->ProcessInput();
  // Step times pixels times 0.3: 40 * 10 * 0.3 = 120.
  EXPECT_NEAR(camera->m_Position.x, 40.0f * 10.0f * 0.3f, 1e-3f);
  EXPECT_NEAR(camera->m_Position.y, 0.0f, 1e-4f);
}

LRESULT CALLBACK PlainWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

TEST_F(FreeCamera, NoInputWhileTheCursorIsOutsideItsWindow) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.lpszClassName = "Free Camera Test Window";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CControlledCamera* camera = Unsaved();
  // Set before StartMouse, so the baseline at (100, 100) is already taken inside the 200 by 200
  // window.
  camera->m_hWindow = window;
  StartMouse(camera);
  Hold(VK_RBUTTON);
  Hold(VK_UP);
  Platform::InjectMouseMove(nullptr, 500, 100);  // outside: the movement is dropped
  camera->ProcessInput();
  // Up is held too, so keys are ignored outside the window just as the mouse is.
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(0.0f, 0.0f, 0.0f));
  Platform::InjectMouseMove(nullptr, 150, 100);
  // Only Up is left, so the next tick must give exactly one step of 40 along z and nothing carried
  // over from outside.
  Release(VK_RBUTTON);
  camera->ProcessInput();
  EXPECT_EQ(camera->m_Position, D3DXVECTOR3(0.0f, 0.0f, 40.0f));
  DestroyWindow(window);
}

TEST_F(FreeCamera, InputTimerTicksUntilTheCameraIsDestroyed) {
  // Switched before the camera is created, so its timer runs on the manual clock from the start.
  Platform::SetManualClock(true);
  CControlledCamera* camera = Unsaved();
  Hold(VK_END);
  MSG msg;
  Platform::AdvanceClock(20000);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // The tick runs on dispatch: one message moves the camera by one step of 40.
  DispatchMessageA(&msg);
  EXPECT_EQ(camera->m_Position.y, 40.0f);

  CControlledCamera::DestroyInstance();
  // Twice the advance that produced a tick above. A timer that outlived the camera would post a
  // message here.
  Platform::AdvanceClock(40000);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

}  // namespace
