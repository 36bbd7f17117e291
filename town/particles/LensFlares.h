// The sun's lens flares: sprites along the line from the sun's screen
// position through the screen centre, shown while an occlusion query finds
// the sun visible, faded in and out over time.
#pragma once

#include "BillBoard.h"

#include <Timer.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

class Camera;
class OccludedFlareSet;
class TuningControl;

class LensFlare {
 public:
  explicit LensFlare(BillBoard* billboard) : m_pBillBoard(billboard) {}
  void SetSize(int size);
  void SetPosition(float position) { m_fPosition = position; }
  void SetAlpha(float alpha) { m_fAlpha = alpha; }

  std::unique_ptr<BillBoard> m_pBillBoard;
  int m_nSize = 0;
  float m_fPosition = 0;
  float m_fAlpha = 1;
};

class LensFlaresSystem {
 public:
  LensFlaresSystem(const D3DXMATRIX& sunMatrix, IDirect3DDevice9* device, unsigned centreX, unsigned centreY);
  ~LensFlaresSystem();

  void Init(const std::string& prefix, TuningControl* tuning, float sizeScale);
  void Render(Camera* camera);
  // The fade after this frame's occlusion test of the sun point.
  float QueryVisibility(const BillBoardVertex& sunPoint);
  // The fade machine's step for a visible or hidden sun.
  float UpdateFade(bool visible);

  void SetShowHideTime(float hide, float show);
  void SetHideAngles(float minDegrees, float maxDegrees);
  void SetShowDebugInfo(float show) { m_bShowDebugInfo = show != 0; }

  D3DXMATRIX m_SunMatrix;
  float m_fHideTime = 0;
  float m_fShowTime = 0;
  unsigned m_CentreX, m_CentreY;
  std::vector<std::unique_ptr<LensFlare>> m_Flares;
  CLocalTimer m_Timer;
  bool m_bFirst = true;
  bool m_bHiding = false;
  bool m_bShowing = false;
  float m_fFade = 1;
  bool m_bAlphaFromLuminance = true;
  IDirect3DDevice9* m_pDevice;
  float m_fHideAngleMin = 0.05235988f;
  float m_fHideAngleMax = 0.17453293f;
  bool m_bShowDebugInfo = false;
  // Optional flares of their own, updated and drawn before the sun's.
  std::unique_ptr<OccludedFlareSet> m_pOccludedSet;
};

// Draws the point in an occlusion query and waits for its pixel count;
// false when the query cannot be made.
bool DrawOcclusionPoint(IDirect3DDevice9* device, const BillBoardVertex& point, DWORD* pixels);
