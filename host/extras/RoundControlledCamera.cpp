/*
 * Steers a camera around a centre point, with up being the direction from the centre to the eye.
 * ProcessInput changes the eye, the look direction and the roll from mouse and keys, and
 * UpdateView turns them into the view and world matrices; the setters and Recall change the same
 * fields without rebuilding the matrices, so UpdateView has to run after them. Ten digit keys
 * address stored views, which live in the free camera's records with the round camera's own values
 * packed in at fixed offsets.
 */
#include "RoundControlledCamera.h"

#include <cmath>
#include <cstring>

#include "NumericHelpers.h"

namespace {

// Where the round camera keeps its own values inside a free-camera record.
const size_t kCentreOffset = 12;
// The centre takes bytes 12 to 23 and the look direction starts right behind it. Moving an offset
// would make records saved earlier read back wrongly.
const size_t kLookOffset = 24;
const size_t kRollOffset = 124;

// The high bit of GetKeyState means held down; the low bit is only the toggle state and is masked
// out.
bool IsDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return c;
}

// A positive angle turns v towards axis x v.
D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationAxis(&rotation, &axis, angle);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &rotation);
  return out;
}

bool IsFinite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void Put(ControlledCameraState& state, size_t offset, const void* value, size_t size) {
  std::memcpy(reinterpret_cast<unsigned char*>(&state) + offset, value, size);
}

void Get(const ControlledCameraState& state, size_t offset, void* value, size_t size) {
  std::memcpy(value, reinterpret_cast<const unsigned char*>(&state) + offset, size);
}

}  // namespace

// The eye starts 20000 above the centre on z, so the default look along y is level. A usable
// record in slot 1 replaces that start, and UpdateView runs last so the matrices match whichever
// view won.
CRoundControlledCamera::CRoundControlledCamera(bool saveStates) {
  m_Position = D3DXVECTOR3(0.0f, 0.0f, 20000.0f);
  m_bSaveStates = saveStates;
  if (saveStates) {
    LoadStates();
    if (m_States[1].valid && Recall(m_States[1])) m_bStateRecalled = true;
  }
  UpdateView();
}

// The free camera's destructor writes the records when asked to.
CRoundControlledCamera::~CRoundControlledCamera() = default;

CControlledCamera* GetRoundControlledCamera(bool saveStates) {
  // An existing camera is returned as it is; saveStates then has no effect.
  if (CControlledCamera* existing = CControlledCamera::Existing()) return existing;
  CRoundControlledCamera* camera = new CRoundControlledCamera(saveStates);
  CRoundControlledCamera::SetInstance(camera);
  return camera;
}

const D3DXVECTOR3* CRoundControlledCamera::GetPosition() {
  if (!m_bZUp) return &m_Position;
  // The swapped copy is static, so the next call overwrites what an earlier pointer shows. A
  // position of (1, 2, 3) is returned as (1, 3, 2).
  static D3DXVECTOR3 swapped;
  swapped = D3DXVECTOR3(m_Position.x, m_Position.z, m_Position.y);
  return &swapped;
}

// Two cross products make the axes square to each other: side from look and the rolled up, then up
// again from side and look. The look must not be parallel to the line from centre to eye, or the
// cross product is zero and gives no side.
void CRoundControlledCamera::UpdateView() {
  const D3DXVECTOR3 up0 = Turned(Normalized(m_Position - m_Centre), m_Look, m_fRoll);
  const D3DXVECTOR3 side = Normalized(Cross(m_Look, up0));
  const D3DXVECTOR3 up = Normalized(Cross(side, m_Look));
  m_UpVector = up;
  BuildViewMatrix(&m_View, side, up, m_Look, m_Position);
  D3DXMatrixTranslation(&m_World, m_Position.x, m_Position.y, m_Position.z);
}

bool CRoundControlledCamera::IsControlKey(int key) {
  switch (key) {
    case VK_LBUTTON:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
      return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
      return m_bLetterKeys;
    case VK_NEXT:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
      return !m_bLetterKeys;
  }
  return key >= '0' && key <= '9';
}

void CRoundControlledCamera::SetPitchLimits(float minimum, float maximum) {
  m_fMinPitch = minimum;
  m_fMaxPitch = maximum;
  const D3DXVECTOR3 r = Normalized(m_Position - m_Centre);
  // The angle counts from straight down, and the old look only supplies the plane to tilt in. The
  // default limits of 30 and 120 degrees give a tilt of 75.
  m_Look = Turned(-r, Normalized(Cross(r, m_Look)), (minimum + maximum) * 0.5f);
}

void CRoundControlledCamera::SetDistance(float distance) {
  m_Position = Normalized(m_Position - m_Centre) * distance;
}

void CRoundControlledCamera::SetPositionAndDirection(const D3DXVECTOR3& eye, const D3DXVECTOR3& direction) {
  // The eye must be set first, because r below depends on it. Only the heading of the direction
  // survives; its pitch is replaced by the limits' mean.
  m_Position = eye;
  m_Look = direction;
  const D3DXVECTOR3 r = Normalized(m_Position - m_Centre);
  m_Look = Turned(-r, Normalized(Cross(m_Look, r)), (m_fMinPitch + m_fMaxPitch) * 0.5f);
}

void CRoundControlledCamera::SetOptions(bool mouseWithLeftButton, bool rollKeys, bool heightKeys, bool pitchLimit) {
  m_bMouseWithLeftButton = mouseWithLeftButton;
  m_bRollKeys = rollKeys;
  m_bHeightKeys = heightKeys;
  m_bPitchLimit = pitchLimit;
}

void CRoundControlledCamera::Store(ControlledCameraState& state) const {
  state.nearPlane = m_fNearPlane;
  state.farPlane = m_fFarPlane;
  std::memcpy(state.position, &m_Position.x, sizeof(state.position));
  Put(state, kLookOffset, &m_Look.x, sizeof(m_Look));
  Put(state, kCentreOffset, &m_Centre.x, sizeof(m_Centre));
  Put(state, kRollOffset, &m_fRoll, sizeof(m_fRoll));
  state.fov = m_fFov;
  state.valid = 1;
}

bool CRoundControlledCamera::Recall(const ControlledCameraState& state) {
  // Everything is read into locals and checked before the first member changes, so a rejected
  // record leaves the current view whole.
  D3DXVECTOR3 eye(state.position[0], state.position[1], state.position[2]);
  D3DXVECTOR3 centre;
  D3DXVECTOR3 look;
  float roll;
  Get(state, kCentreOffset, &centre.x, sizeof(centre));
  Get(state, kLookOffset, &look.x, sizeof(look));
  Get(state, kRollOffset, &roll, sizeof(roll));
  // A record of the free camera, or a damaged one, is no round view.
  if (!IsFinite(eye) || !IsFinite(centre) || !IsFinite(look) || !std::isfinite(roll) ||
      !std::isfinite(state.nearPlane) || !std::isfinite(state.farPlane) || !std::isfinite(state.fov))
    return false;
  m_fNearPlane = state.nearPlane;
  m_fFarPlane = state.farPlane;
  m_Position = eye;
  m_Look = look;
  m_Centre = centre;
  m_fRoll = roll;
  m_fFov = state.fov;
  return true;
}

void CRoundControlledCamera::Orbit(const D3DXVECTOR3& axis, float angle) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationAxis(&rotation, &axis, angle);
  // Eye and a point 1000 ahead are turned by the same rotation, and their difference gives the new
  // look, so the view keeps its angle to the ground during a move around the origin. Normalizing
  // stops length errors from adding up over many ticks.
  const D3DXVECTOR3 target = m_Position + m_Look * 1000.0f;
  D3DXVECTOR3 eye;
  D3DXVECTOR3 turnedTarget;
  D3DXVec3TransformCoord(&eye, &m_Position, &rotation);
  D3DXVec3TransformCoord(&turnedTarget, &target, &rotation);
  m_Position = eye;
  m_Look = Normalized(turnedTarget - eye);
}

void CRoundControlledCamera::ProcessInput() {
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  // Without this the first tick would count the whole cursor position as movement.
  if (!m_bCursorKnown) {
    m_PreviousCursor = cursor;
    m_bCursorKnown = true;
  }
  const bool letters = m_bLetterKeys;
  const bool left = IsDown(letters ? 'A' : VK_LEFT);
  const bool right = IsDown(letters ? 'D' : VK_RIGHT);
  const bool forward = IsDown(letters ? 'W' : VK_UP);
  const bool back = IsDown(letters ? 'S' : VK_DOWN);
  const bool higher = IsDown(letters ? 'R' : VK_END);
  const bool lower = IsDown(letters ? 'F' : VK_INSERT);

  if (!m_bMouseWithLeftButton || IsDown(VK_LBUTTON)) {
    // ShowCursor keeps a counter, so the flag makes sure each hide is matched by one show.
    if (!m_bCursorHidden) {
      ShowCursor(FALSE);
      m_bCursorHidden = true;
      m_HiddenCursor = cursor;
    }
    // Near the edges the cursor is put back at 200, keeping the movement.
    if (cursor.x < 10 || cursor.x > 400) {
      // The previous position shifts by the same amount as the cursor. Going from 398 to 405, it
      // becomes 193 and the cursor 200, so dx is still 7.
      m_PreviousCursor.x += 200 - cursor.x;
      cursor.x = 200;
    }
    if (cursor.y < 10 || cursor.y > 400) {
      m_PreviousCursor.y += 200 - cursor.y;
      cursor.y = 200;
    }
    SetCursorPos(cursor.x, cursor.y);
    const int dx = cursor.x - m_PreviousCursor.x;
    const int dy = cursor.y - m_PreviousCursor.y;
    if (dx != 0 || dy != 0) {
      const D3DXVECTOR3 oldUp = Normalized(m_Position - m_Centre);
      const D3DXVECTOR3 r = Turned(oldUp, m_Look, m_fRoll);
      m_Look = Turned(m_Look, r, dx * -0.002f);
      // Kept so that a pitch beyond the limits is undone without losing the turn to the side.
      const D3DXVECTOR3 yawed = m_Look;
      m_Look = Turned(m_Look, Normalized(Cross(m_Look, r)), dy * -0.0003f);
      if (m_bPitchLimit) {
        m_Look = Normalized(m_Look);
        // Pitch is 0 looking straight down and a right angle when level. It is measured against
        // the unrolled up, so roll does not shift the limits.
        const float pitch = std::acos(-D3DXVec3Dot(&oldUp, &m_Look));
        if (pitch < m_fMinPitch || pitch > m_fMaxPitch) m_Look = yawed;
      }
    }
  } else if (m_bCursorHidden) {
    SetCursorPos(m_HiddenCursor.x, m_HiddenCursor.y);
    ShowCursor(TRUE);
    m_bCursorHidden = false;
  }
  // Updated on ticks without steering too, so movement made with the button up is not applied at
  // the next press.
  m_PreviousCursor = cursor;

  const D3DXVECTOR3 r0 = Normalized(m_Position - m_Centre);
  const D3DXVECTOR3 s = Cross(m_Look, r0);
  // Cross(r0, s) is the heading along the ground; turning about it moves the eye sideways, and
  // turning about s moves it forward or back. One step of 0.01 radians is 200 units at a radius of
  // 20000. Left wins over right, and forward over back.
  if (left || right) Orbit(Normalized(Cross(r0, s)), left ? -0.01f : 0.01f);
  if (forward || back) Orbit(Normalized(s), forward ? -0.01f : 0.01f);

  if (m_bHeightKeys && (higher || lower)) m_Position += Normalized(m_Position - m_Centre) * (higher ? 100.0f : -100.0f);
  if (m_bRollKeys) {
    if (IsDown(VK_DELETE)) {
      m_fRoll -= 0.01f;
    } else if (IsDown(VK_NEXT)) {
      m_fRoll += 0.01f;
    }
  }

  const bool control = IsDown(VK_CONTROL);
  const bool shift = IsDown(VK_SHIFT);
  for (int k = 0; k < kStateCount; ++k) {
    if (!IsDown('0' + k)) continue;
    ControlledCameraState& state = m_States[k];
    // Control stores, shift clears and the bare digit recalls; with both modifiers held, storing
    // wins.
    if (control) {
      Store(state);
    } else if (shift) {
      state.valid = 0;
    } else if (state.valid) {
      Recall(state);
    }
  }
}
