/*
 * Blends one or two texture layers into a target texture by drawing a full-size quad with the
 * Direct3D 9 fixed-function pipeline. Render drives the work: it settles on a blending technique
 * the device accepts, advances the quad's texture coordinates, redirects the device to the target,
 * draws, and puts the previous surfaces back. The quad carries separate coordinates for each
 * layer, and scrolling and rotation accumulate in those vertices from one frame to the next.
 * Stage, sampler and render states go through the shared DeviceStateManager between a push and a
 * pop, while textures, shaders and surfaces are set on the device directly.
 */
#include "TextureMixer.h"

#include <d3dx9.h>
#include <dxerr.h>

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "Log.h"

namespace {

// A disabled colour operation ends the stage cascade, so the stages after this one take no part
// either.
void DisableStage(DeviceStateManager* m, DWORD stage) {
  m->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// The line comes in as an argument because __LINE__ used in here would name this function instead
// of the failing call.
void FailedAt(unsigned line) { LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, line); }

// Stage 0 takes colour and alpha from `texture`.
void TextureStage0(DeviceStateManager* m, IDirect3DDevice9* device, IDirect3DTexture9* texture) {
  m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // Validate can get here without a device; the states are still set, and ValidateOn then turns
  // the missing device into E_FAIL.
  if (device) device->SetTexture(0, texture);
}

// Stage 0 takes colour from `texture` and alpha from the texture factor.
void FactorAlphaStage0(DeviceStateManager* m, IDirect3DDevice9* device, IDirect3DTexture9* texture, DWORD factor) {
  m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // Movement is already written into the vertex coordinates, so no texture matrix may be applied
  // on top.
  m->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  if (device) device->SetTexture(0, texture);
}

}  // namespace

// The viewport starts at zero size with the vertex list empty, so SetTarget builds the quad for
// the first usable target. The six indices split its four corners into two triangles that share
// the diagonal from corner 0 to corner 2.
TextureMixer::TextureMixer(IDirect3DTexture9* layerA, IDirect3DTexture9* layerB, IDirect3DTexture9* target)
    : m_pLayerA(layerA), m_pLayerB(layerB), m_pTarget(nullptr), m_Viewport{0, 0, 0, 0, 0.0f, 1.0f} {
  SetSpeed(1.0f);
  m_Indices = {0, 1, 2, 2, 3, 0};
  SetTarget(target);
}

// Accepts null or an unreadable texture: the emptied vertex list is what makes Render refuse to
// draw until a usable target arrives.
void TextureMixer::SetTarget(IDirect3DTexture9* target) {
  m_pTarget = target;
  D3DSURFACE_DESC desc;
  if (!target || FAILED(target->GetLevelDesc(0, &desc))) {
    m_Vertices.clear();
    return;
  }
  // A target of the same size keeps the existing quad, and with it the scroll and rotation reached
  // so far. The emptiness test forces a rebuild after a null target, even if the size is
  // unchanged.
  if (desc.Width == m_Viewport.Width && desc.Height == m_Viewport.Height && !m_Vertices.empty()) return;
  m_Viewport.Width = desc.Width;
  m_Viewport.Height = desc.Height;
  BuildQuad();
}

// Lays the corners out clockwise from the top left in target pixels. A tiling of 2 gives the
// right-hand corners u = 2 and the bottom ones v = 2, so the layer repeats twice each way.
// Rebuilding discards accumulated movement.
void TextureMixer::BuildQuad() {
  const float w = static_cast<float>(m_Viewport.Width), h = static_cast<float>(m_Viewport.Height);
  const float a = m_fTilingA, b = m_fTilingB;
  m_Vertices = {
      {0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
      {w, 0, 0, 1, 0xFFFFFFFF, 0, a, 0, b, 0},
      {w, h, 0, 1, 0xFFFFFFFF, 0, a, a, b, b},
      {0, h, 0, 1, 0xFFFFFFFF, 0, 0, a, 0, b},
  };
}

// Mode 1 asks for technique 4 and mode 2 for technique 5; other values return the choice to
// ChooseTechnique's own order. The choice is only made at the next Render.
void TextureMixer::ForceTechnique(int mode) {
  m_nForcedTechnique = mode;
  m_bChooseTechnique = 1;
}

void TextureMixer::SetMoveSpeed1(float u, float v) {
  m_fMoveSpeedAU = u;
  m_fMoveSpeedAV = v;
}

void TextureMixer::SetMoveSpeed2(float u, float v) {
  m_fMoveSpeedBU = u;
  m_fMoveSpeedBV = v;
}

// A forced or preferred technique has no fallback; only the default path tries 1 and then 2. On
// failure the choose flag stays set and the old technique number is kept, so the next Render tries
// again.
bool TextureMixer::ChooseTechnique() {
  int chosen = 0;
  if (m_nForcedTechnique == 2) {
    if (Validate(5)) chosen = 5;
  } else if (m_nForcedTechnique == 1) {
    if (Validate(4)) chosen = 4;
  } else if (m_bPreferTechnique3) {
    if (Validate(3)) chosen = 3;
  } else if (Validate(1)) {
    chosen = 1;
  } else if (Validate(2)) {
    chosen = 2;
  }
  if (!chosen) return false;
  m_nTechnique = chosen;
  m_bChooseTechnique = 0;
  return true;
}

// ValidateDevice judges the textures and states set at that moment, so the caller must have set up
// the whole technique first. The pass count is required by the call but not used.
HRESULT TextureMixer::ValidateOn(IDirect3DDevice9* device) {
  if (!device) return E_FAIL;
  DWORD passes = 0;
  return device->ValidateDevice(&passes);
}

bool TextureMixer::Validate(int technique) {
  // With a single layer the drawing code skips the second stage or pass, so there is no
  // combination to test.
  if (!m_pLayerB) return true;
  DeviceStateManager* m = DeviceStateManager::Instance();
  ComHolder<IDirect3DDevice9> held;
  if (technique == 4) {
    held.Share(m->m_pDevice);
  } else {
    // GetDevice hands over a reference, which the holder releases on return.
    m_pLayerB->GetDevice(held.Out());
  }
  IDirect3DDevice9* device = held.Get();

  bool valid = true;
  // With withError the message is a format string and must contain exactly one %s for the error
  // name; otherwise it is printed as plain text.
  auto check = [&](const char* message, bool withError) {
    const HRESULT hr = ValidateOn(device);
    if (SUCCEEDED(hr)) return true;
    if (withError)
      LogPrintf(MainLog, message, DXGetErrorString(hr));
    else
      LogPrintf(MainLog, "%s", message);
    return false;
  };

  // The trial settings are undone by the PopStates at the end, so each case must leave through
  // break and not return.
  m->PushStates();
  switch (technique) {
    case 1:
      FactorAlphaStage0(m, device, m_pLayerA, Factor());
      m->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
      m->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      m->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
      m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
      m->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
      m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
      if (device) device->SetTexture(1, m_pLayerA);
      DisableStage(m, 2);
      valid = check("TextureMixer: ValidateDevice on tech 1 failed(Error: %s)\n", true);
      break;
    case 2:
      m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
      m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      m->SetRenderState(D3DRS_TEXTUREFACTOR, Factor());
      m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
      m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      if (device) device->SetTexture(0, m_pLayerA);
      DisableStage(m, 1);
      valid = check("TextureMixer: this device doesn't support mix two textures in two stages\n", false);
      if (valid) {
        if (device) device->SetTexture(1, m_pLayerB);
        valid = check("TextureMixer: ValidateDevice on tech 2 failed(Error: %s)\n", true);
      }
      break;
    case 3:
    case 4:
      TextureStage0(m, device, m_pLayerA);
      m->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
      m->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      if (technique == 3) {
        m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
      } else {
        m->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
      }
      m->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      if (device) device->SetTexture(1, m_pLayerB);
      DisableStage(m, 2);
      valid = check(technique == 3 ? "TextureMixer: ValidateDevice on tech 3 failed(Error: %s)\n"
                                   : "TextureMixer: ValidateDevice on tech 4 failed(Error: %s)\n",
                    true);
      break;
    case 5:
      // Both passes must be accepted. The second is set up on top of the first without a reset,
      // just as when drawing, because SetupPass2 changes only what differs.
      SetupPass1(device);
      valid = check("TextureMixer: ValidateDevice on tech 5 failed(Error: %s)\n", true);
      if (valid) {
        SetupPass2(device, true);
        valid = check("TextureMixer: ValidateDevice on tech 5 failed(Error: %s)\n", true);
      }
      break;
  }
  m->PopStates();
  return valid;
}

// Advances the coordinates by speed times elapsed time: at 0.5 per second, a 0.1 second frame adds
// 0.05. The vertices hold the running position, so Render must call this once per drawn frame and
// only with a built quad.
void TextureMixer::Move() {
  const float dt = GetElapsedTime();
  const float speeds[4] = {m_fMoveSpeedAU, m_fMoveSpeedAV, m_fMoveSpeedBU, m_fMoveSpeedBV};
  float MixerVertex::*coords[4] = {&MixerVertex::uA, &MixerVertex::vA, &MixerVertex::uB, &MixerVertex::vB};
  for (int c = 0; c < 4; ++c) {
    float MixerVertex::*coord = coords[c];
    // Corner 1 holds the far u and corner 3 the far v, while corner 0 is the near end of both.
    const MixerVertex& far = m_Vertices[c % 2 == 0 ? 1 : 3];
    float shift = 0.0f;
    // Keeps the coordinates from growing without limit. Five whole repeats look the same under
    // wrap addressing: a layer spanning 4.02 to 5.02 goes back to -0.98 to 0.02 before the frame's
    // step is added. The shift must stay a whole number and apply to all four corners, or the
    // picture would jump.
    if (far.*coord > 5.0f) shift -= 5.0f;
    if (m_Vertices[0].*coord < -5.0f) shift += 5.0f;
    for (MixerVertex& v : m_Vertices) v.*coord = v.*coord + dt * speeds[c] + shift;
  }

  if (m_fRotationSpeedA <= 0.0f) return;
  // Turns one layer's coordinates about a centre by moving the centre to the origin, rotating, and
  // moving back. The angle is this frame's increment in radians, since the result is stored over
  // the previous coordinates.
  auto rotate = [&](float MixerVertex::*u, float MixerVertex::*v, float cu, float cv, float angle) {
    D3DXMATRIX r;
    D3DXMatrixRotationZ(&r, angle);
    for (MixerVertex& vertex : m_Vertices) {
      const D3DXVECTOR2 p(vertex.*u - cu, vertex.*v - cv);
      D3DXVECTOR4 out;
      D3DXVec2Transform(&out, &p, &r);
      vertex.*u = out.x + cu;
      vertex.*v = out.y + cv;
    }
  };
  rotate(&MixerVertex::uA, &MixerVertex::vA, m_fRotationCentreAU, m_fRotationCentreAV, m_fRotationSpeedA * dt);
  if (m_pLayerB)
    rotate(&MixerVertex::uB, &MixerVertex::vB, m_fRotationCentreBU, m_fRotationCentreBV, m_fRotationSpeedB * dt);
}

// Draws layer A alone through stage 0, with stage 1 switched off so that a texture still bound
// there cannot contribute.
void TextureMixer::SetupPass1(IDirect3DDevice9* device) {
  DeviceStateManager* m = DeviceStateManager::Instance();
  m->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
  m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  DisableStage(m, 1);
  if (device) device->SetTexture(0, m_pLayerA);
}

// Relies on SetupPass1 having run: the colour source, colour operation and disabled stage 1 carry
// over. Layer B is then blended over the first pass, weighted by the alpha of Factor(). At an
// alpha of 51 (0.2), the normal blend gives 20% B and 80% A, and the swapped one 80% B and 20% A.
void TextureMixer::SetupPass2(IDirect3DDevice9* device, bool swappedBlend) {
  DeviceStateManager* m = DeviceStateManager::Instance();
  // Without the swap, the source and destination factors are the ones Render set beforehand.
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  if (swappedBlend) {
    m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
  }
  // Layer B is drawn through stage 0 here but keeps its own coordinates, which are the second set
  // in the vertex.
  m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  m->SetRenderState(D3DRS_TEXTUREFACTOR, Factor());
  m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  if (device) device->SetTexture(0, m_pLayerB);
}

// Vertices and indices are read straight from the vectors, so the indices must be 16 bits wide and
// the counts must match the vector sizes. Direct3D clears stream 0 and the index buffer after such
// a call, so later buffered drawing has to bind them again.
void TextureMixer::Draw(IDirect3DDevice9* device) {
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m_nVertexCount, m_nIndexCount / 3, m_Indices.data(),
                                 D3DFMT_INDEX16, m_Vertices.data(), sizeof(MixerVertex));
}

void TextureMixer::DrawTechnique(IDirect3DDevice9* device) {
  DeviceStateManager* m = DeviceStateManager::Instance();
  // Tiling and movement take coordinates outside 0 to 1, so both layers must wrap.
  for (DWORD sampler = 0; sampler < 2; ++sampler) {
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  switch (m_nTechnique) {
    case 1:
      FactorAlphaStage0(m, device, m_pLayerA, Factor());
      DisableStage(m, 1);
      if (m_pLayerB) {
        m->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        m->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        m->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        DisableStage(m, 2);
        device->SetTexture(1, m_pLayerB);
      }
      m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      Draw(device);
      break;
    case 3:
      TextureStage0(m, device, m_pLayerA);
      // Stage 1 is off by default and comes back on only for a second layer, so a single layer is
      // drawn by stage 0 alone.
      DisableStage(m, 1);
      if (m_pLayerB) {
        m->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        m->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        // Layer A's own alpha decides the mix per pixel: where it is 51 (0.2), the result is 20% B
        // and 80% A.
        m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        m->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        DisableStage(m, 2);
        device->SetTexture(1, m_pLayerB);
      }
      Draw(device);
      break;
    case 2:
    // These techniques use two passes instead of two stages; 2 and 4 draw alike, and only 5 swaps
    // the blend factors. With one layer the first pass is the whole result.
    case 4:
    case 5:
      SetupPass1(device);
      Draw(device);
      if (m_pLayerB) {
        SetupPass2(device, m_nTechnique == 5);
        Draw(device);
      }
      break;
  }
}

// Returns E_FAIL without touching the device's surfaces when there is no quad or no accepted
// technique. Movement advances before the surfaces are switched, so a later failure still counts
// as a moved frame.
HRESULT TextureMixer::Render(IDirect3DDevice9* device) {
  if (m_Vertices.empty()) return E_FAIL;
  if (m_bChooseTechnique) {
    if (!ChooseTechnique()) return E_FAIL;
  } else if (!m_nTechnique) {
    return E_FAIL;
  }
  Move();

  D3DVIEWPORT9 savedViewport;
  // Must be read before the target changes, because SetRenderTarget resets the viewport to the
  // whole new surface.
  device->GetViewport(&savedViewport);
  ComHolder<IDirect3DSurface9> savedTarget;
  ComHolder<IDirect3DSurface9> savedDepth;
  ComHolder<IDirect3DSurface9> surface;
  // Used by the failures that happen after the switch has begun but before PushStates, so there
  // are no states to pop.
  auto putBack = [&]() {
    device->SetRenderTarget(0, savedTarget.Get());
    device->SetDepthStencilSurface(savedDepth.Get());
  };

  if (FAILED(device->GetRenderTarget(0, savedTarget.Out()))) {
    FailedAt(__LINE__);
    return E_FAIL;
  }
  // A device without a depth-stencil surface has none to put back.
  const HRESULT depth = device->GetDepthStencilSurface(savedDepth.Out());
  if (FAILED(depth) && depth != D3DERR_NOTFOUND) {
    FailedAt(__LINE__);
    return E_FAIL;
  }
  if (FAILED(m_pTarget->GetSurfaceLevel(0, surface.Out()))) {
    FailedAt(__LINE__);
    return E_FAIL;
  }
  // The mix needs no depth test, and a depth surface smaller than the target would not be valid
  // with it, so it is detached.
  if (FAILED(device->SetRenderTarget(0, surface.Get())) || FAILED(device->SetDepthStencilSurface(nullptr))) {
    FailedAt(__LINE__);
    putBack();
    return E_FAIL;
  }
  // Has to follow SetRenderTarget, which would otherwise overwrite it.
  if (FAILED(device->SetViewport(&m_Viewport))) {
    FailedAt(__LINE__);
    putBack();
    return E_FAIL;
  }

  DeviceStateManager* m = DeviceStateManager::Instance();
  m->PushStates();
  m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // The first pass replaces the target's old content. The blend factors below take effect only
  // once SetupPass2 enables blending.
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetFVF(kFVF);
  // With no shaders bound, the fixed-function stage states set by DrawTechnique decide the output.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  DrawTechnique(device);

  // The viewport goes last because restoring the render target resets it. Both outcomes pop the
  // states, which keeps the push balanced.
  if (FAILED(device->SetRenderTarget(0, savedTarget.Get())) || FAILED(device->SetDepthStencilSurface(savedDepth.Get())) ||
      FAILED(device->SetViewport(&savedViewport))) {
    m->PopStates();
    FailedAt(__LINE__);
    return E_FAIL;
  }
  m->PopStates();
  return S_OK;
}
