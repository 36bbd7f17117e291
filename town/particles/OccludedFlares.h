// Flares tied to points of the world, each with its own occlusion test,
// timed fade, distance fade and jitter; or, without occlusion, quads in
// world space turned about z toward the camera.
#pragma once

#include "BillBoard.h"

#include <Timer.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Camera;
class Object;

class OccludedFlare {
 public:
  // `image`: the flare's texture through the main storage.
  OccludedFlare(IDirect3DDevice9* device, const std::string& image);

  BillBoardVertex m_Point = {};
  BillBoardVertex m_FlooredPoint = {};
  bool m_bVisible = false;
  CLocalTimer m_Timer;  // seconds; its time x 1000 is the flare's clock
  bool m_bEnabled = true;
  bool m_bDistanceTest = false;
  bool m_bJitter = false;
  int m_nMaxAlpha = 255;
  int m_nAlpha = 0;
  int m_nFadeOutTime = 500;  // milliseconds
  int m_nFadeInTime = 500;
  uint32_t m_nLastUpdate = 0;
  uint32_t m_nLastJitter = 0;
  float m_fMaxDistance = 1000;
  float m_fJitterStrength = 1;
  float m_fRotationRate = 0;  // degrees per pixel of screen x
  float m_fSizeJitterRange = 0;
  float m_fOffsetJitterRangeX = 0;
  float m_fOffsetJitterRangeY = 0;
  float m_fSizeJitter = 0, m_fPreviousSizeJitter = 0;
  float m_OffsetJitter[2] = {0, 0};
  float m_PreviousOffsetJitter[2] = {0, 0};
  float m_fInterpolation = 0;
  uint32_t m_nSize = 0;  // pixels, or world units without occlusion
  D3DXMATRIX m_Matrix;   // its translation row is the flare's place
  Object* m_pSource = nullptr;
  // The map and pass: the texture with the alpha, drawn additively.
  std::unique_ptr<BillBoard> m_pMap;
  BillBoardVertex m_Vertices[4] = {};
  uint16_t m_Indices[6] = {0, 1, 2, 3, 2, 1};
  float m_fRotationOffset = 0;  // radians
};

class OccludedFlareSet {
 public:
  OccludedFlareSet(IDirect3DDevice9* device, bool occlusion);

  // This frame's tests, then every flare's draw.
  void Render(Camera* camera);
  void Test(Camera* camera);
  void DrawScreen(OccludedFlare& flare, Camera* camera);
  void DrawWorld(OccludedFlare& flare, Camera* camera);

  std::vector<std::unique_ptr<OccludedFlare>> m_Flares;
  IDirect3DDevice9* m_pDevice;
  std::map<std::string, uintptr_t> m_Names;
  bool m_bOcclusion;
};
