/*
 * Draws a textured square straight in screen pixels through the fixed-function pipeline. Render
 * turns four corners about the sprite's centre, moves them by the translation in m_Matrix and
 * hands them to DrawQuad, which also takes corners built elsewhere. DrawQuad wraps its state
 * changes between PushStates and PopStates, so nothing may return between the two. ScreenPosition
 * stands apart: it projects a world point to pixels with the cached view and projection.
 */
#include "BillBoard.h"

#include <DXUtil.h>
#include <DeviceStateManager.h>
#include <PixelTools.h>

#include <algorithm>
#include <cctype>
#include <cstring>

BillBoard::BillBoard(IDirect3DDevice9* device, const std::string& textureName, const D3DXMATRIX& matrix,
                     bool alphaFromLuminance)
    : m_Matrix(matrix), m_pDevice(device) {
  m_pTexture.Reset(LoadTextureFromStorageEx(textureName, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_A8R8G8B8,
                                            nullptr));
  // The last three characters are compared without looking for a dot: "halo.jpg" gives "JPG", but
  // "halo.jpeg" gives "PEG" and keeps its own alpha. Shorter names are taken whole, because size()
  // - 3 would wrap round.
  std::string tail = textureName.size() >= 3 ? textureName.substr(textureName.size() - 3) : textureName;
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::toupper(c); });
  if (m_pTexture && alphaFromLuminance && (tail == "JPG" || tail == "BMP")) AlphaFromLuminance(m_pTexture.Get());
  std::memset(m_Vertices, 0, sizeof m_Vertices);
  for (BillBoardVertex& v : m_Vertices) v.rhw = 1;
}

BillBoard::~BillBoard() = default;

int BillBoard::ScreenPosition(IDirect3DDevice9* device, const D3DXMATRIX& matrix, BillBoardVertex* out) {
  D3DVIEWPORT9 viewport;
  device->GetViewport(&viewport);
  DeviceStateManager* states = DeviceStateManager::Instance();
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, reinterpret_cast<const D3DXMATRIX*>(&states->GetTransform(D3DTS_VIEW)),
                     reinterpret_cast<const D3DXMATRIX*>(&states->GetTransform(D3DTS_PROJECTION)));
  const float px = matrix._41, py = matrix._42, pz = matrix._43;
  // Multiplies the row vector (px, py, pz, 1) by column j of view times projection; the rest of
  // `matrix` plays no part.
  auto column = [&](int j) { return px * m.m[0][j] + py * m.m[1][j] + pz * m.m[2][j] + m.m[3][j]; };
  const float w = column(3);
  // Maps -1..1 to the viewport: 0.5 in one 800 wide starting at 0 gives 1.5 * 400 = 600. The y
  // line subtracts instead, as screen y grows downwards.
  out->x = (column(0) / w + 1) * static_cast<float>(viewport.Width >> 1) + static_cast<float>(viewport.X);
  out->y = (1 - column(1) / w) * static_cast<float>(viewport.Height >> 1) + static_cast<float>(viewport.Y);
  // Points beyond the far plane are held at the viewport's greatest depth. Colours and texture
  // coordinates of `out` are left untouched.
  out->z = std::min(column(2) / w, viewport.MaxZ);
  out->rhw = 1 / w;
  return 0;
}

void BillBoard::SetRenderStates() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // m_Alpha goes in the top byte, so 128 gives 0x80FFFFFF and roughly halves the texture's alpha.
  // This is the sprite's fade, since the stage ignores the vertex colour.
  states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_Alpha) << 24 | 0xFFFFFF);
  m_pDevice->SetTexture(0, m_pTexture.Get());
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  // The destination is kept whole and the sprite added to it, so black or zero-alpha texels change
  // nothing.
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  states->SetRenderState(D3DRS_ZENABLE, m_bDepthTest ? D3DZB_TRUE : D3DZB_FALSE);
  states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
}

void BillBoard::Render() {
  if (!m_bVisible) return;
  D3DXMATRIX rotation;
  const D3DXVECTOR3 axis(0, 0, 1);
  D3DXMatrixRotationAxis(&rotation, &axis, m_fAngle);
  const float h = static_cast<float>(m_nSize) * 0.5f;
  const D3DXVECTOR3 corners[4] = {{-h, -h, 0}, {-h, h, 0}, {h, -h, 0}, {h, h, 0}};
  const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    D3DXVECTOR3 p;
    // The turn comes before the move, so the square spins about its own centre and not about the
    // screen origin.
    D3DXVec3TransformCoord(&p, &corners[i], &rotation);
    // z stays 0, so a depth-tested sprite lies at the very front. The specular alpha of 255 means
    // no fog where vertex fog applies.
    m_Vertices[i] = {p.x + m_Matrix._41, p.y + m_Matrix._42, p.z, 1, 0xFFFFFFFF, 0xFF000000, uv[i][0], uv[i][1]};
  }
  DrawQuad(m_Vertices);
}

void BillBoard::DrawQuad(const BillBoardVertex vertices[4]) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  SetRenderStates();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  states->SetTransform(D3DTS_WORLD, &identity);
  m_pDevice->SetFVF(kBillBoardFVF);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  // Direct3D clears stream 0 and the index buffer after this call, so later draws must bind their
  // own.
  m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_Indices, D3DFMT_INDEX16, vertices,
                                    sizeof(BillBoardVertex));
  states->PopStates();
}
