// The fog colour by view direction: eight key colours around the horizon,
// blended by heading, then toward a high or low band by pitch.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

class Camera;
class TuningControl;

struct FogKeyPoint {
  float angle = 0;  // radians, wrapped into [0, 2 pi]
  D3DXCOLOR color = D3DXCOLOR(0, 0, 0, 0);
  float density = 0;
};

class FogController {
 public:
  // Eight key points, then the links of the start angle, the points and the
  // two bands; a key the tree lacks starts at 0.
  void Init(TuningControl* tuning, const std::string& prefix, const std::string& suffix);
  void SetStartAngle(float angle);
  void SetPoint(unsigned index, float angle, const D3DXCOLOR& color, float density);
  // Angles in degrees.
  void SetHorizHiAngle(float minAngle, float maxAngle, const D3DXCOLOR& color);
  void SetHorizLowAngle(float minAngle, float maxAngle, const D3DXCOLOR& color);
  // Heading and pitch of the camera's view direction, radians.
  void GetCameraAngles(float* yaw, float* pitch);
  void Interpolate(float yaw, float pitch);

  static float DegToRad(float degrees);
  // Forward distance from a to b, in [0, 2 pi).
  static float AngleDistance(float a, float b);
  static float Wrap(float angle);

  std::vector<FogKeyPoint> m_KeyPoints;
  float m_fLowMinAngle = 0;
  float m_fHighMinAngle = 0;
  float m_fLowMaxAngle = 0;
  D3DXCOLOR m_LowColor = D3DXCOLOR(0, 0, 0, 0);
  float m_fLowDensity = 0;
  float m_fHighMaxAngle = 0;
  D3DXCOLOR m_HighColor = D3DXCOLOR(0, 0, 0, 0);
  float m_fHighDensity = 0;
  Camera* m_pCamera = nullptr;
  D3DXCOLOR m_OutColor = D3DXCOLOR(0, 0, 0, 0);
  float m_fOutDensity = 0;
  float m_fStartAngle = 0;
};

// The fixed-function fog colour word: per channel 255 at 1 or more, the
// integer part of c x 255 + 0.5 above 0, else 0.
D3DCOLOR FogColorWord(const D3DXCOLOR& color);
