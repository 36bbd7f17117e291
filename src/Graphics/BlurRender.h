// CRandomBlur: blurs a texture with fixed-function stages only. Each pass
// clears a work target and adds `steps` copies of its input, each shifted
// by a random Gaussian offset times the displacement and weighted one over
// the steps; the passes chain through two work textures.
#pragma once

#include <d3dx9.h>

#include <vector>

#include "ComHolder.h"

class CManagedTexture;

// The start-up row of the blur's sample table.
void AddBlurRenderRows();

class CRandomBlur {
 public:
  // Height and width both non-zero set the size, else the source's.
  CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, bool useModulate);
  ~CRandomBlur();
  CRandomBlur(const CRandomBlur&) = delete;
  CRandomBlur& operator=(const CRandomBlur&) = delete;

  // Negative counts become 0.
  void SetParameters(int iterations, int steps, float displacement);
  // One-number strength: off at 0 and below, full from level 5 on.
  void SetTotalBlur(int level);
  // Every pass between BeginScene and EndScene: the blurred texture, the
  // source when the blur is off, null after a failure. Render target,
  // depth-stencil surface and viewport come back as found.
  IDirect3DTexture9* Apply();

  static D3DXVECTOR2 GetSample(size_t index);
  static size_t GetSampleCount();
  static DWORD GetTextureFVF(int count);

  bool IsValid() const { return m_bValid; }
  int GetIterations() const { return m_nIterations; }
  int GetSteps() const { return m_nSteps; }
  float GetDisplacement() const { return m_fDisplacement; }
  IDirect3DTexture9* GetWorkTexture(int index);

  IDirect3DTexture9* m_pSource = nullptr;
  float m_fModulateFactor = 1.0f;

 private:
  HRESULT Blur(IDirect3DTexture9* source, IDirect3DTexture9* destination, int pass);
  void DrawSingleTextureQuad(const D3DXVECTOR2& offset, IDirect3DTexture9* source, float weight);
  HRESULT DrawMultiTextureQuad(int first, int count, int pass, IDirect3DTexture9* source, float weight);
  HRESULT RestoreTarget();
  HRESULT SaveTarget();
  void ReleaseSaved();
  D3DXVECTOR2 Offset(int pass, int copy, const D3DXVECTOR2& mean) const;
  D3DXVECTOR2 PassMean(int pass) const;
  float Weight() const;
  void Fail(unsigned line);

  RECT m_Quad = {0, 0, 0, 0};
  bool m_bValid = true;
  int m_nIterations = 1;
  int m_nSteps = 1;
  float m_fDisplacement = 0.0f;
  IDirect3DDevice9* m_pDevice = nullptr;
  ComHolder<CManagedTexture> m_pWork[2];
  ComHolder<IDirect3DSurface9> m_pSavedTarget;
  ComHolder<IDirect3DSurface9> m_pSavedDepth;
  D3DVIEWPORT9 m_SavedViewport = {};
  D3DVIEWPORT9 m_Viewport = {};
  bool m_bModulate = false;
  int m_nStages = 1;
  std::vector<float> m_Vertices;
  int m_nStride = 24;
  int m_nFloatsPerVertex = 6;
  UINT m_Width = 0, m_Height = 0;
};
