/*
 * Flies a camera from polled keys and mouse movement. A 20 ms timer calls ProcessInput, which
 * changes m_Rotation and m_Position; UpdateView later turns these into the view matrix. Both are
 * kept in a frame with y up, while the scene has z up, so positions swap y and z when they cross
 * over. The single instance is reached through g_pFreeCamera, loads its stored views when created
 * and writes them back when destroyed.
 */
#include "ControlledCamera.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DirectInputMouse.h"
#include "Font.h"
#include "NumericHelpers.h"
#include "StartupGlobals.h"
#include "Storage.h"

namespace {

const char kStatesFileName[] = "ControlledCameraStates.bin";

CControlledCamera* g_pFreeCamera = nullptr;

bool IsDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// Exchanges y and z: the camera frame (y up) to the scene (z up) and back.
D3DXMATRIX AxisSwap() {
  // The swap is its own inverse: (1, 2, 3) becomes (1, 3, 2), and a second pass restores it.
  D3DXMATRIX s;
  D3DXMatrixIdentity(&s);
  s._22 = 0.0f;
  s._23 = 1.0f;
  s._32 = 1.0f;
  s._33 = 0.0f;
  return s;
}

// A record that is empty, or a view of finite numbers.
bool IsUsable(const ControlledCameraState& state) {
  // Numbers in an empty record are not checked, because nothing reads them until the record is
  // stored anew.
  if (state.valid == 0) return true;
  if (state.valid != 1) return false;
  for (float v : state.position)
    if (!std::isfinite(v)) return false;
  for (float v : state.rotation)
    if (!std::isfinite(v)) return false;
  return std::isfinite(state.fov);
}

}  // namespace

// Starts with a 60 degree field of view (1.0471976 rad) and a 4:3 picture. The rotation is set
// explicitly because a default D3DXMATRIX holds undefined values; the ten records start zeroed,
// thus empty.
CControlledCamera::CControlledCamera() : Camera("ControlledCamera") {
  m_fFov = 1.0471976f;
  m_fAspect = 1.3333334f;
  m_fNearPlane = 2.0f;
  m_fFarPlane = 70000.0f;
  UpdateProjection();
  D3DXMatrixIdentity(&m_Rotation);
  m_States.assign(kStateCount, ControlledCameraState());
}

CControlledCamera* CControlledCamera::GetInstance(Camera* source) {
  // Once the camera exists, source is ignored.
  if (g_pFreeCamera) return g_pFreeCamera;
  CControlledCamera* camera = new CControlledCamera();
  camera->LoadStates();
  const ControlledCameraState& start = camera->m_States[1];
  if (start.valid) {
    std::memcpy(&camera->m_Rotation._11, start.rotation, sizeof(start.rotation));
    camera->UpdateView();
    camera->m_Position = D3DXVECTOR3(start.position[0], start.position[1], start.position[2]);
    // A stored field of view of 0 keeps the constructor's value.
    if (start.fov > 0.0f) camera->m_fFov = start.fov;
    camera->m_fMoveStep = camera->m_fFarPlane * 0.0025f;
  } else if (source) {
    camera->StartFrom(source);
  } else {
    camera->m_fNearPlane = 100.0f;
    camera->UpdateProjection();
    camera->m_fFarPlane = 260000.0f;
    camera->UpdateProjection();
  }
  // Comes last, so the input timer starts only when the opening view is set up.
  SetInstance(camera);
  return camera;
}

void CControlledCamera::SetInstance(CControlledCamera* camera) {
  g_pFreeCamera = camera;
  // With no window, Windows picks the timer id, which is kept for KillTimer. Ticks arrive through
  // this thread's message loop, so input stops while no messages are dispatched.
  camera->m_uTimer = SetTimer(nullptr, 0, 20, &CControlledCamera::OnTimer);
}

CControlledCamera* CControlledCamera::Existing() { return g_pFreeCamera; }

void CControlledCamera::DestroyInstance() {
  delete g_pFreeCamera;
  g_pFreeCamera = nullptr;
}

std::string CControlledCamera::GetStatesFilePath() { return GetProgramFolder() + kStatesFileName; }

CControlledCamera::~CControlledCamera() {
  // The timer ends before the views are saved, and the global pointer is cleared only if it refers
  // to this object.
  if (m_uTimer) KillTimer(nullptr, m_uTimer);
  if (g_pFreeCamera == this) g_pFreeCamera = nullptr;
  if (m_bSaveStates) SaveStates();
}

void CALLBACK CControlledCamera::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  // A timer message already queued can still arrive after KillTimer, hence the null check.
  if (g_pFreeCamera) g_pFreeCamera->ProcessInput();
}

void CControlledCamera::LoadStates() {
  FILE* file = fopen(GetStatesFilePath().c_str(), "rb");
  if (!file) return;
  // Whole records only: a file of another size is damaged and gives no
  // views; a shorter one of whole records fills the records it covers.
  const size_t capacity = m_States.size() * sizeof(ControlledCameraState);
  // The spare byte exposes oversized files: ten records take 1280 bytes, so reading 1281 means the
  // file is too long. A file of 384 bytes fills records 0 to 2.
  std::vector<unsigned char> bytes(capacity + 1);
  const size_t length = fread(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  if (length > capacity || length % sizeof(ControlledCameraState) != 0) return;
  std::memcpy(m_States.data(), bytes.data(), length);
  // Records are judged one by one, so a bad one is emptied and the others survive.
  for (ControlledCameraState& state : m_States) {
    if (!IsUsable(state)) state = ControlledCameraState();
  }
}

void CControlledCamera::SaveStates() {
  FILE* file = fopen(GetStatesFilePath().c_str(), "wb");
  if (!file) return;
  // Records are written as raw memory, so the struct layout is the file format; changing it makes
  // existing files unreadable or misread.
  fwrite(m_States.data(), sizeof(ControlledCameraState), m_States.size(), file);
  fclose(file);
}

void CControlledCamera::StartFrom(Camera* source) {
  source->UpdateView();
  const D3DXMATRIX& p = source->m_Projection;
  m_Projection = p;
  // Solves the left-handed perspective terms for the planes: near 2 and far 10 give _33 = 1.25 and
  // _43 = -2.5, which lead back to 2.5 / 1.25 = 2 and 1.25 x 2 / 0.25 = 10.
  m_fNearPlane = -p._43 / p._33;
  m_fFarPlane = p._33 * m_fNearPlane / (p._33 - 1.0f);
  const D3DXMATRIX& w = source->m_World;
  m_Position = D3DXVECTOR3(w._41, w._43, w._42);
  float yaw;
  float pitch;
  // At _13 = 1 or -1 the terms used in the general case are all zero in a rotation and give no
  // angle, so yaw comes from the second row and pitch is set to 0.
  if (w._13 >= 1.0f) {
    yaw = std::atan2(w._21, w._22);
    pitch = 0.0f;
  } else if (w._13 <= -1.0f) {
    yaw = -std::atan2(w._21, w._22);
    pitch = 0.0f;
  } else {
    yaw = std::atan2(-w._23, w._33);
    pitch = std::atan2(-w._12, w._11);
  }
  UpdateView();
  m_fYaw = yaw + kPi / 2.0f;
  m_fPitch = pitch;
  m_fMoveStep = m_fFarPlane * 0.005f;
}

const D3DXVECTOR3* CControlledCamera::GetPosition() { return &m_Position; }

// Changes no matrix; the move shows after the next UpdateView.
void CControlledCamera::SetPosition(const D3DXVECTOR3& position) { m_Position = position; }

void CControlledCamera::UpdateView() {
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, m_Position.x, m_Position.y, m_Position.z);
  // Row vectors apply the factors from left to right: turn, move, then swap axes. The inverse of
  // that placement is the view.
  const D3DXMATRIX m = m_Rotation * translation * AxisSwap();
  D3DXMatrixInverse(&m_View, nullptr, &m);
  if (m_bMirrored) m_View = m_MirrorReflection * m_View * m_MirrorScaling;
  // Read from the view's columns after mirroring, so both vectors match the picture shown.
  m_UpVector = D3DXVECTOR3(m_View._12, m_View._22, m_View._32);
  m_RightVector = D3DXVECTOR3(m_View._11, m_View._21, m_View._31);
  D3DXMatrixTranslation(&m_World, m_Position.x, m_Position.z, m_Position.y);
}

// Must agree with the keys ProcessInput polls. Letters count only while m_bLetterKeys is set,
// digits at any time because they address the stored views.
bool CControlledCamera::IsControlKey(int key) {
  switch (key) {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
      return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
      return m_bLetterKeys;
  }
  return key >= '0' && key <= '9';
}

// Both are borrowed: the mouse is polled on each tick, so it must stay alive until replaced here.
void CControlledCamera::TakeInput(HWND window, CDirectInputMouse* mouse) {
  m_hWindow = window;
  m_pMouse = mouse;
}

void CControlledCamera::GetRotationAngles(float* yaw, float* pitch) {
  *yaw = m_fYaw;
  *pitch = m_fPitch;
}

D3DXVECTOR3 CControlledCamera::GetOrbitCentre() {
  // The centre is the selected object, or the origin when none is selected.
  Object* selected = GetDebugFont()->m_pSelectedObject;
  if (!selected) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  const D3DXVECTOR3 scene = *selected->GetPosition();
  return D3DXVECTOR3(scene.x, scene.z, scene.y);
}

bool CControlledCamera::IsHeld(int key, int letter) { return IsDown(key) || (m_bLetterKeys && IsDown(letter)); }

void CControlledCamera::ProcessInput() {
  // Without a mouse the sums stay at the baseline: keys only.
  const LONG* sums = m_pMouse ? m_pMouse->Poll() : m_MouseBaseline;
  if (m_hWindow) {
    POINT cursor;
    RECT area;
    if (GetCursorPos(&cursor) && GetWindowRect(m_hWindow, &area) &&
        (cursor.x < area.left || cursor.x >= area.right || cursor.y < area.top || cursor.y >= area.bottom)) {
      // Movement made outside the window is absorbed into the baseline, so the view does not jump
      // when the cursor returns. memmove is needed because sums may be the baseline itself.
      std::memmove(m_MouseBaseline, sums, sizeof(m_MouseBaseline));
      return;
    }
  }
  // The low bit is the Caps Lock toggle: while on, a step of 40 becomes 8.
  const float step = (GetKeyState(VK_CAPITAL) & 1) ? m_fMoveStep * 0.2f : m_fMoveStep;

  // The mouse delivers running totals, so each tick uses the difference from the last one.
  const float dx = static_cast<float>(sums[0] - m_MouseBaseline[0]);
  const float dy = static_cast<float>(sums[1] - m_MouseBaseline[1]);
  const float dw = static_cast<float>(sums[2] - m_MouseBaseline[2]);
  std::memmove(m_MouseBaseline, sums, sizeof(m_MouseBaseline));

  const bool left = IsDown(VK_LBUTTON);
  const bool middle = IsDown(VK_MBUTTON);
  const D3DXVECTOR3 ahead(0.0f, 0.0f, 1.0f);
  D3DXVECTOR3 f;
  if (left || middle) {
    D3DXVec3TransformNormal(&f, &ahead, &m_Rotation);
    f = Normalized(f);
    float a = dy * 0.002f;
    // Pitch stops short of straight up and straight down.
    const float tilt = std::acos(f.y) + a;
    // Tilt is the angle from straight up, held between 0.01 and pi - 0.01. At the vertical, the
    // axis below would have zero length. Only the tilt is dropped; yaw still turns.
    if (tilt < 0.01f || tilt > 3.1315928f) a = 0.0f;
    const D3DXVECTOR3 axis = Normalized(D3DXVECTOR3(f.z, 0.0f, -f.x));
    D3DXMATRIX tiltTurn;
    D3DXMATRIX yawTurn;
    D3DXMatrixRotationAxis(&tiltTurn, &axis, a);
    D3DXMatrixRotationY(&yawTurn, dx * 0.002f);
    const D3DXMATRIX q = tiltTurn * yawTurn;
    // Multiplying on the right turns about the frame's fixed vertical and the level side axis, so
    // no roll builds up.
    m_Rotation = m_Rotation * q;
    if (middle) {
      const D3DXVECTOR3 centre = GetOrbitCentre();
      const D3DXVECTOR3 offset = m_Position - centre;
      D3DXVECTOR3 turned;
      // Turning the offset by the same q as the view keeps the centre at the same place in the
      // picture.
      D3DXVec3TransformCoord(&turned, &offset, &q);
      m_Position = centre + turned;
    }
    if (!m_bDragging) {
      GetCursorPos(&m_ptDragCursor);
      m_bDragging = true;
    }
    // The cursor is pinned where the drag began so it cannot leave the window; movement comes from
    // the mouse sums.
    SetCursorPos(m_ptDragCursor.x, m_ptDragCursor.y);
  } else if (m_bDragging) {
    m_bDragging = false;
    SetCursorPos(m_ptDragCursor.x, m_ptDragCursor.y);
  }

  // Computed again because the look step may have changed m_Rotation.
  D3DXVec3TransformNormal(&f, &ahead, &m_Rotation);
  f = Normalized(f);
  const D3DXVECTOR3 r = Normalized(D3DXVECTOR3(f.z, 0.0f, -f.x));
  if (IsDown(VK_RBUTTON)) {
    D3DXVECTOR3 up;
    // This vector points down: r = (1, 0, 0) and f = (0, 0, 1) give (0, -1, 0), so positive dy
    // lowers the camera.
    D3DXVec3Cross(&up, &r, &f);
    up = Normalized(up);
    m_Position += r * (step * dx * 0.3f) + up * (step * dy * 0.3f);
  }
  if (IsHeld(VK_LEFT, 'A')) {
    m_Position -= r * step;
  } else if (IsHeld(VK_RIGHT, 'D')) {
    m_Position += r * step;
  }
  // Wheel movement replaces the forward and back keys for this tick; a dw of 120 moves 6 steps.
  if (dw != 0.0f) {
    m_Position += f * (step * dw * 0.05f);
  } else if (IsHeld(VK_UP, 'W')) {
    m_Position += f * step;
  } else if (IsHeld(VK_DOWN, 'S')) {
    m_Position -= f * step;
  }
  if (IsHeld(VK_END, 'R')) m_Position.y += step;
  if (IsHeld(VK_INSERT, 'F')) m_Position.y -= step;

  const bool control = IsDown(VK_CONTROL);
  const bool shift = IsDown(VK_SHIFT);
  // Control stores, Shift empties, a bare digit recalls, and Control wins over Shift. A held digit
  // repeats on each tick. Changes stay in memory until the destructor saves them.
  for (int k = 0; k < kStateCount; ++k) {
    if (!IsDown('0' + k)) continue;
    ControlledCameraState& state = m_States[k];
    if (control) {
      std::memcpy(state.rotation, &m_Rotation._11, sizeof(state.rotation));
      state.farPlane = m_fFarPlane;
      state.nearPlane = m_fNearPlane;
      std::memcpy(state.position, &m_Position.x, sizeof(state.position));
      state.fov = m_fFov;
      state.valid = 1;
    } else if (shift) {
      state.valid = 0;
    } else if (state.valid) {
      // Recall leaves the clip planes and the move step as they are.
      std::memcpy(&m_Rotation._11, state.rotation, sizeof(state.rotation));
      m_Position = D3DXVECTOR3(state.position[0], state.position[1], state.position[2]);
      if (state.fov > 0.0f) m_fFov = state.fov;
    }
  }
}

void AddFreeCameraRows() {
  // The clean-up also works if the camera was never created, since deleting null does nothing.
  Startup::AddRow(Startup::FreeCameraPointer, nullptr, &CControlledCamera::DestroyInstance);
}
