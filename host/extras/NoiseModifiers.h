// Modifiers that deform a geometry object's vertices every frame: a drifting
// noise field and a per-vertex jitter towards random targets.
#pragma once

#include <Engine/ObjectModifier.h>
#include <d3dx9math.h>

#include <vector>

#include "Timer.h"

class MaxNoiseModifier : public ObjectModifier {
public:
  struct RestVertex {
    float x, y, z, distance, weight;
  };

  void Apply(Object* object) override;
  // Takes the rest positions; run by the first Apply.
  void Init(Object* object);

  float m_Frequency = 1.0f;
  float m_Speed = 1.0f;
  float m_TimeOffset = 0.0f;
  // No displacement until the owner sets them.
  float m_StrengthX = 0.0f, m_StrengthY = 0.0f, m_StrengthZ = 0.0f;
  std::vector<std::vector<RestVertex>> m_RestData;
  std::vector<std::vector<D3DXVECTOR3>> m_Positions;
  bool m_bInitialised = false;
  bool m_bDistanceWeighting = false;
  float m_Phase = 0.0f;
  CLocalTimer m_Timer;
  bool m_bCameraFade = false;
  float m_NearDistance = 0.0f;
  float m_FarDistance = 100.0f;
  double m_LastTime = 0.0;
  D3DXVECTOR3 m_DriftOffset = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 m_DriftDirection = D3DXVECTOR3(0, 0, 0);
  float m_DriftSpeed = 0.0f;
};

class VertexJitterModifier : public ObjectModifier {
public:
  struct RestVertex {
    float x, y, z, weight, distance;
  };
  struct State {
    float offset[3] = {0, 0, 0};
    int last[3] = {0, 0, 0};
    float speed[3] = {1.0f, 1.0f, 1.0f};
  };

  void Apply(Object* object) override;

  // Every parameter starts at 0: nothing moves until the owner sets them.
  unsigned char m_Enable[3] = {0, 0, 0};
  float m_MinAmplitude[3] = {0, 0, 0}, m_MaxAmplitude[3] = {0, 0, 0};
  float m_MinSpeed[3] = {0, 0, 0}, m_MaxSpeed[3] = {0, 0, 0};
  std::vector<std::vector<RestVertex>> m_Rest;
  std::vector<std::vector<State>> m_States;
  bool m_bInitialised = false;

  // The clock of every jitter modifier, made on first use.
  static CLocalTimer& SharedTimer();
};
