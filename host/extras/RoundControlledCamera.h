// A free camera for a round world: up points from a centre to the eye, the
// keys move the eye over the sphere around the centre, the mouse turns the
// look direction. Shares the free camera's singleton, timer and states file.
#pragma once

#include "ControlledCamera.h"

class CRoundControlledCamera : public CControlledCamera {
 public:
  // With `saveStates` the stored views are read from the states file now and
  // written back when the camera goes.
  explicit CRoundControlledCamera(bool saveStates);
  ~CRoundControlledCamera() override;

  // The eye; y and z exchanged in Z-up mode.
  const D3DXVECTOR3* GetPosition() override;
  // Up from the centre through the eye, rolled about the look direction.
  void UpdateView() override;
  // One 20 ms tick: mouse steering, movement over the sphere, height, roll
  // and the stored views.
  void ProcessInput() override;
  bool IsControlKey(int key) override;

  void GetLookDirection(D3DXVECTOR3* look) const { *look = m_Look; }
  // Stores the limits and looks down tilted by their mean.
  void SetPitchLimits(float minimum, float maximum);
  // The eye at that distance from the origin, along its direction from the centre.
  void SetDistance(float distance);
  // The eye, and straight down tilted by the limits' mean towards the heading.
  void SetPositionAndDirection(const D3DXVECTOR3& eye, const D3DXVECTOR3& direction);
  void SetOptions(bool mouseWithLeftButton, bool rollKeys, bool heightKeys, bool pitchLimit);

  D3DXVECTOR3 m_Centre = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  D3DXVECTOR3 m_Look = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  float m_fRoll = 0.0f;
  float m_fMinPitch = 0.5235988f;
  float m_fMaxPitch = 2.0943952f;
  bool m_bMouseWithLeftButton = true;
  bool m_bRollKeys = true;
  bool m_bPitchLimit = false;
  bool m_bHeightKeys = true;

 private:
  friend CControlledCamera* GetRoundControlledCamera(bool saveStates);

  void Store(ControlledCameraState& state) const;
  // False, changing nothing, for a record that is not a finite view.
  bool Recall(const ControlledCameraState& state);
  // Turns eye and look about an axis through the world origin.
  void Orbit(const D3DXVECTOR3& axis, float angle);

  bool m_bCursorKnown = false;
  POINT m_PreviousCursor = {0, 0};
  bool m_bCursorHidden = false;
  POINT m_HiddenCursor = {0, 0};
};

// The free-camera singleton when one exists (whatever its class: check it
// before using round-camera members), else a new round camera made the
// singleton with its input timer.
CControlledCamera* GetRoundControlledCamera(bool saveStates);
