// Time-based three-axis noise, the noise modifiers that sway and shift scene
// nodes, and the gradient noise function behind them.
#pragma once

#include <d3dx9.h>

#include <Engine/ObjectModifier.h>

#include <string>

#include "Timer.h"

class Object;

// Improved gradient noise; about [-1, 1], 0 at every integer point.
float PerlinNoise3(float x, float y, float z);
// A noise argument from a long-running clock: reduced by the noise's period
// of 256 in double, so it keeps its fine steps after days.
float NoiseArgument(double a);

class CNoiseCoord {
 public:
  CNoiseCoord();

  // Ranged, unsigned noise from low (noise 0) to high (noise 1); enables
  // every axis whose high or low is not 0.
  void SetRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low);
  // Signed noise scaled per axis; enables every axis with a strength.
  void SetStrength(float x, float y, float z);
  // Speeds of the three axis clocks; 0 holds an axis where it is.
  void SetFrequency(float x, float y, float z);

  // The noise vector now, in one record shared by every generator and
  // overwritten by the next call.
  const D3DXVECTOR3* GetValue();

  CLocalTimer m_TimeX;
  CLocalTimer m_TimeY;
  CLocalTimer m_TimeZ;
  D3DXVECTOR3 m_Offset;  // FLT_MIN until the first evaluation seeds it
  D3DXVECTOR3 m_Position;
  D3DXVECTOR3 m_Frequency;
  D3DXVECTOR3 m_SeedOffset;
  D3DXVECTOR3 m_RangeHigh;  // the scale when not in range mode
  D3DXVECTOR3 m_RangeLow;
  BYTE m_bSigned = 1;
  BYTE m_bRangeMode = 0;
  BYTE m_bEnableX = 0;
  BYTE m_bEnableY = 0;
  BYTE m_bEnableZ = 0;
  float m_fStrength = 1.0f;
  BYTE m_bFading = 0;
  CLocalTimer m_FadeTimer;
  float m_fFadeFrom = 0.0f;
  float m_fFadeTo = 0.0f;

 private:
  void Enable(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
};

// Turns a node about its own axes by noise angles (radians).
class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object* object) override;
  std::string GetName() override { return "NoiseRotation"; }
};

// Shifts a node along the world axes by a noise vector.
class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object* object) override;
  std::string GetName() override { return "NoiseTranslation"; }
};
