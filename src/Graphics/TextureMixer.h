// Blends two scrolling, optionally rotating texture layers into a
// render-target texture with the fixed-function pipeline.
#pragma once

#include <d3d9.h>

#include <vector>

#include "Timer.h"

struct MixerVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
  float uA, vA;
  float uB, vB;
};
static_assert(sizeof(MixerVertex) == 40, "MixerVertex is 40 bytes");

class TextureMixer : public CLocalTimer {
 public:
  static const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

  // Layer B may be null; without a target nothing is drawn.
  TextureMixer(IDirect3DTexture9* layerA, IDirect3DTexture9* layerB, IDirect3DTexture9* target);

  // Rebuilds the quad, restarting the layers, only when the size changes.
  void SetTarget(IDirect3DTexture9* target);
  // 0 chooses by validation, 1 forces technique 4, 2 technique 5.
  void ForceTechnique(int mode);
  void SetMoveSpeed1(float u, float v);
  void SetMoveSpeed2(float u, float v);

  // Moves the layers by the clock's last frame and draws them into the
  // target; E_FAIL when nothing could be drawn.
  HRESULT Render(IDirect3DDevice9* device);

  IDirect3DTexture9* m_pLayerA;
  IDirect3DTexture9* m_pLayerB;
  IDirect3DTexture9* m_pTarget;
  D3DVIEWPORT9 m_Viewport;
  std::vector<MixerVertex> m_Vertices;
  WORD m_nVertexCount = 4;
  std::vector<WORD> m_Indices;
  WORD m_nIndexCount = 6;
  float m_fMoveSpeedAU = 0.0f, m_fMoveSpeedAV = 0.0f;
  float m_fMoveSpeedBU = 0.0f, m_fMoveSpeedBV = 0.0f;
  float m_fRotationSpeedA = 0.0f;
  float m_fRotationSpeedB = 0.0f;
  float m_fRotationCentreAU = 0.0f, m_fRotationCentreAV = 0.0f;
  float m_fRotationCentreBU = 0.0f, m_fRotationCentreBV = 0.0f;
  float m_fTilingA = 1.0f;
  float m_fTilingB = 1.0f;
  BYTE m_nBlendFactor = 128;
  BYTE m_bPreferTechnique3 = 0;
  BYTE m_bChooseTechnique = 1;
  int m_nTechnique = 0;
  int m_nForcedTechnique = 0;

 private:
  void BuildQuad();
  bool ChooseTechnique();
  bool Validate(int technique);
  HRESULT ValidateOn(IDirect3DDevice9* device);
  void Move();
  void DrawTechnique(IDirect3DDevice9* device);
  void SetupPass1(IDirect3DDevice9* device);
  void SetupPass2(IDirect3DDevice9* device, bool swappedBlend);
  void Draw(IDirect3DDevice9* device);
  DWORD Factor() const { return static_cast<DWORD>(m_nBlendFactor) << 24; }
};
