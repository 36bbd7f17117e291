// A screen-space sprite: a textured square of pre-transformed vertices,
// turned about the screen normal, drawn additively.
#pragma once

#include <ComHolder.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <string>

// Pre-transformed vertex, FVF XYZRHW | DIFFUSE | SPECULAR | TEX1.
struct BillBoardVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse, specular;
  float u, v;
};
static_assert(sizeof(BillBoardVertex) == 32, "billboard vertex");

class BillBoard {
 public:
  // The texture as A8R8G8B8 in the managed pool; ".jpg" and ".bmp" images
  // take their alpha from their luminance when asked.
  BillBoard(IDirect3DDevice9* device, const std::string& textureName, const D3DXMATRIX& matrix,
            bool alphaFromLuminance);
  virtual ~BillBoard();
  BillBoard(const BillBoard&) = delete;
  BillBoard& operator=(const BillBoard&) = delete;

  void Render();
  void SetRenderStates();
  // Four pre-transformed corners with this billboard's texture and alpha.
  void DrawQuad(const BillBoardVertex vertices[4]);
  // The screen position of the translation row of `matrix` through the
  // cached view and projection; always 0.
  static int ScreenPosition(IDirect3DDevice9* device, const D3DXMATRIX& matrix, BillBoardVertex* out);

  ComHolder<IDirect3DTexture9> m_pTexture;
  bool m_bVisible = true;
  unsigned m_nSize = 256;
  D3DXMATRIX m_Matrix;
  uint8_t m_Alpha = 255;
  bool m_bDepthTest = false;
  float m_fAngle = 0;
  BillBoardVertex m_Vertices[4];
  uint16_t m_Indices[6] = {0, 1, 2, 3, 2, 1};
  IDirect3DDevice9* m_pDevice;
};

const DWORD kBillBoardFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
