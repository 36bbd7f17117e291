// The free camera: flown with keyboard and mouse, polled every 20 ms, with
// ten stored views kept in a file beside the program.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Camera.h"
#include "CameraInput.h"

// One stored view, as a 128-byte record of the states file.
struct ControlledCameraState {
  float position[3];  // camera frame, y up
  uint8_t reserved0[24];
  float rotation[16];  // row-major
  uint8_t reserved1[8];
  uint8_t valid;
  uint8_t reserved2[3];
  float farPlane;
  float nearPlane;
  float fov;
  uint8_t reserved3[4];
};
static_assert(sizeof(ControlledCameraState) == 128, "ControlledCameraState");

class CControlledCamera : public Camera, public CameraInput {
 public:
  static const int kStateCount = 10;

  // The process-wide free camera: created at the first call (from stored
  // view 1, else from `source`, else with wide planes), the same afterwards.
  static CControlledCamera* GetInstance(Camera* source);
  // The free camera when it exists, else null.
  static CControlledCamera* Existing();
  // Destroys the free camera (saving its views); the next GetInstance makes
  // a new one.
  static void DestroyInstance();
  // "ControlledCameraStates.bin" in the program's folder.
  static std::string GetStatesFilePath();

  ~CControlledCamera() override;

  // The position in the camera's own frame.
  const D3DXVECTOR3* GetPosition() override;
  void SetPosition(const D3DXVECTOR3& position) override;
  // View from rotation and position; the node's world matrix becomes the
  // z-up translation.
  void UpdateView() override;
  // One input tick: mouse look, orbit and pan, movement keys, stored views.
  virtual void ProcessInput();
  // Whether the key belongs to the free camera.
  bool IsControlKey(int key) override;
  void TakeInput(HWND window, CDirectInputMouse* mouse) override;
  virtual void GetRotationAngles(float* yaw, float* pitch);

  bool m_bDragging = false;
  POINT m_ptDragCursor = {0, 0};
  bool m_bSaveStates = true;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  alignas(16) D3DXMATRIX m_Rotation;
  float m_fYaw = 0.0f;
  float m_fPitch = 0.0f;
  float m_fMoveStep = 40.0f;
  std::vector<ControlledCameraState> m_States;
  LONG m_MouseBaseline[3] = {0, 0, 0};
  // Input is taken only while the cursor is inside this window (any
  // position when none).
  HWND m_hWindow = nullptr;
  // Mouse movement comes from here (none when null).
  CDirectInputMouse* m_pMouse = nullptr;
  // Key layout: A, D, W, S, R and F besides the cursor block.
  bool m_bLetterKeys = false;
  // Set when a saved state was taken as the view at start-up.
  bool m_bStateRecalled = false;

 protected:
  CControlledCamera();
  // Makes the camera the process-wide free camera and starts its 20 ms
  // input timer.
  static void SetInstance(CControlledCamera* camera);
  void LoadStates();
  void SaveStates();
  void StartFrom(Camera* source);

 private:
  // The point the middle button orbits, in the camera frame.
  D3DXVECTOR3 GetOrbitCentre();
  // Held in the cursor block, or on its letter while the letters are on.
  bool IsHeld(int key, int letter);

  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);

  UINT_PTR m_uTimer = 0;
};

// Adds the free camera's start-up row (destroyed at exit, saving its views).
void AddFreeCameraRows();
