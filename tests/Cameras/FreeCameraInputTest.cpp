// The free camera in the screen saver: its keys do not end the saver while
// it is the scene's camera, F1 and F2 switch between it and the scene's.
#include <platform/paths.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "ControlledCamera.h"
#include "DirectInputMouse.h"
#include "Scene.h"

namespace {

using namespace AppTest;

// Fixture that runs the free camera inside the application, with a device, a main scene and key
// messages sent to the real window procedure.
class FreeCameraInput : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::create_directories(Platform::NativePath("C:\\Program Files\\calvorda"));
    Platform::SetProgramFolder("C:\\Program Files\\calvorda");
    // The device has to exist first, because the scene below is built on it.
    ASSERT_EQ(app_.CreateDevice(), S_OK);
    app_.m_bFrameRendered = true;
    app_.m_pMainScene = new Scene(app_.m_pd3dDevice);
  }
  void TearDown() override {
    // The camera goes while the program folder is still set and before the base fixture takes the
    // application down.
    CControlledCamera::DestroyInstance();
    Platform::SetProgramFolder("");
    AppFixture::TearDown();
  }
  // Removes every waiting WM_CLOSE and not just the first, so none is left to be counted in the
  // next case. Other messages stay in the queue.
  static bool DrainForClose(HWND window) {
    MSG msg;
    bool close = false;
    while (PeekMessageA(&msg, window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) close = true;
    return close;
  }
  // Sends the message; true when it ended the saver. The app runs on.
  bool Ends(UINT message, WPARAM wParam) {
    SendMessageA(app_.m_hWnd, message, wParam, 0);
    const bool inactive = !app_.m_bActive;
    const bool closed = DrainForClose(app_.m_hWnd);
    // Ending the saver has two signs, the cleared active flag and a posted WM_CLOSE. One without
    // the other fails the test.
    EXPECT_EQ(inactive, closed);
    app_.m_bActive = true;
    return inactive && closed;
  }
  // A node of the main scene.
  template <class T>
  T* Add(const std::string& name) {
    T* node = new T(name);
    app_.m_pMainScene->AddObject(node);
    return node;
  }
  CControlledCamera* FreeCamera() {
    CControlledCamera* camera = CControlledCamera::GetInstance(nullptr);
    camera->m_bSaveStates = false;
    return camera;
  }

  TestApp app_;
};

TEST_F(FreeCameraInput, ItsKeysAreConsumedOnlyWhileItIsTheSceneCamera) {
  Camera* sceneCamera = Add<Camera>("Camera01");
  // Has the name the free camera goes by, so a check by name instead of by object would wrongly
  // keep the saver running.
  Camera* namesake = Add<Camera>("ControlledCamera");  // a scene node, not the free camera
  CControlledCamera* freeCamera = FreeCamera();
  struct Case {
    Camera* current;
    bool letterKeys;
    UINT message;
    WPARAM key;
    bool ends;
  };
  // The last column tells whether the message ends the saver. W does so until letter keys are on,
  // and Q does so even then. F1 is not a control key of the camera, yet it does not end the saver
  // because it switches cameras.
  const Case cases[] = {
      {freeCamera, false, WM_KEYDOWN, VK_UP, false},       {freeCamera, false, WM_KEYDOWN, '7', false},
      {freeCamera, false, WM_KEYDOWN, VK_CAPITAL, false},  {freeCamera, false, WM_LBUTTONDOWN, MK_LBUTTON, false},
      {freeCamera, false, WM_RBUTTONDOWN, MK_RBUTTON, false}, {freeCamera, false, WM_KEYDOWN, 'W', true},
      {freeCamera, true, WM_KEYDOWN, 'W', false},          {freeCamera, true, WM_KEYDOWN, 'Q', true},
      {freeCamera, false, WM_KEYDOWN, VK_ESCAPE, true},    {freeCamera, false, WM_KEYDOWN, VK_F1, false},
      {sceneCamera, false, WM_KEYDOWN, VK_UP, true},       {sceneCamera, false, WM_LBUTTONDOWN, MK_LBUTTON, true},
      {namesake, false, WM_KEYDOWN, VK_UP, true},          {nullptr, false, WM_KEYDOWN, '7', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.current ? c.current->GetName() : "none") << " " << c.letterKeys << " "
                                    << std::hex << c.message << " " << c.key);
    // Set again for every case, since the F1 case itself changes the scene's camera.
    app_.m_pMainScene->SetCurrentCamera(c.current);
    freeCamera->m_bLetterKeys = c.letterKeys;
    EXPECT_EQ(Ends(c.message, c.key), c.ends);
  }
}

TEST_F(FreeCameraInput, F1SelectsTheFirstSceneCameraFromCamera01AndF2TheFreeCamera) {
  // Its number is below 01, so F1 has to pass over it. Camera01 is then refused for its type,
  // which leaves Camera02 as the first match.
  Add<Camera>("Camera00");
  Add<Object>("Camera01");  // not a camera
  Camera* chosen = Add<Camera>("Camera02");
  Add<Camera>("Camera03");
  chosen->m_World._41 = 4.0f;
  chosen->m_World._42 = 5.0f;
  chosen->m_World._43 = 6.0f;
  Scene* scene = app_.m_pMainScene;

  EXPECT_TRUE(app_.SelectCameraByKey(app_.m_hWnd, WM_KEYDOWN, VK_F1));
  EXPECT_EQ(scene->GetCurrentCamera(), chosen);

  EXPECT_TRUE(app_.SelectCameraByKey(app_.m_hWnd, WM_KEYDOWN, VK_F2));
  // No earlier step asked for the free camera, so finding it here shows that F2 created it.
  CControlledCamera* freeCamera = CControlledCamera::Existing();
  ASSERT_NE(freeCamera, nullptr);
  freeCamera->m_bSaveStates = false;
  EXPECT_EQ(scene->GetCurrentCamera(), freeCamera);
  // The world translation (4, 5, 6) has z up; the camera's position has y up, hence (4, 6, 5).
  EXPECT_EQ(*freeCamera->GetPosition(), D3DXVECTOR3(4.0f, 6.0f, 5.0f));  // started from Camera02
  EXPECT_EQ(freeCamera->m_hWindow, app_.m_hWnd);
  EXPECT_EQ(freeCamera->m_pMouse, GetDirectInputMouse());  // handed over by the frame

  // Only a key press counts, and only of F1 or F2. Anything else returns false and leaves the
  // current camera alone.
  EXPECT_FALSE(app_.SelectCameraByKey(app_.m_hWnd, WM_KEYUP, VK_F1));
  EXPECT_FALSE(app_.SelectCameraByKey(app_.m_hWnd, WM_KEYDOWN, VK_F3));
  EXPECT_EQ(scene->GetCurrentCamera(), freeCamera);
  EXPECT_TRUE(app_.SelectCameraByKey(app_.m_hWnd, WM_KEYDOWN, VK_F1));
  EXPECT_EQ(scene->GetCurrentCamera(), chosen);
}

TEST_F(FreeCameraInput, SceneLookUpsReadTheMainScene) {
  Object* dummy = Add<Object>("Dummy_meter01");
  Camera* camera = Add<Camera>("Camera01");
  app_.m_pMainScene->SetCurrentCamera(camera);
  // The qualified name calls the base class version directly, even where TestApp overrides the
  // method.
  EXPECT_EQ(app_.CScreensaverApp::FindSceneObject("Dummy_meter01"), dummy);
  EXPECT_EQ(app_.CScreensaverApp::FindSceneObject("Dummy_meter02"), nullptr);
  EXPECT_EQ(app_.CScreensaverApp::GetSceneCamera(), camera);

  Scene* scene = app_.m_pMainScene;
  app_.m_pMainScene = nullptr;
  EXPECT_EQ(app_.CScreensaverApp::FindSceneObject("Dummy_meter01"), nullptr);
  EXPECT_EQ(app_.CScreensaverApp::GetSceneCamera(), nullptr);
  // Put back so that TearDown finds the application as SetUp left it.
  app_.m_pMainScene = scene;
}

}  // namespace
