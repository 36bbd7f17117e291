/*
 * Draws screen-space textured rectangles, bends the display's gamma ramp, loads textures from the
 * main storage and projects points to the screen. DrawTexturedRect sends its vertices straight
 * from the stack and brackets its state changes with PushStates and PopStates, while DrwaRect
 * keeps pooled vertex and index ranges between calls and leaves its states set. The gamma ramp is
 * saved on the first ApplyGammaRamp and each later call starts from that copy. The loaders share
 * one path that opens a file, creates the texture from its bytes and adds its size to the memory
 * counters.
 */
#include "DXUtil.h"

#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "Storage.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The member order must follow the FVF layout: transformed position, diffuse colour, then texture
// coordinates.
struct TexturedRectVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
const DWORD kTexturedRectFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct RectVertex {
  float x, y, z, rhw;
  float u, v;
};
const DWORD kRectFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Kept across calls. After a device loss the ranges stay usable, since Update uploads their
// system-memory copies again; only the end of their pool makes them stale.
std::shared_ptr<CManagedVertexBuffer> s_pRectVertices;
std::shared_ptr<CManagedIndexBuffer> s_pRectIndices;

D3DGAMMARAMP s_SavedGammaRamp;
bool s_bGammaRampSaved = false;

template <class Range>
bool NeedsRange(const std::shared_ptr<Range>& range) {
  // A range outlives its pool when the application rebuilds the pools.
  return !range || range->m_pBufferInfo.expired();
}

}  // namespace

namespace DXUtil {

void DrawTexturedRect(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                      D3DBLEND sourceBlend, D3DBLEND destinationBlend, bool alphaBlending, D3DCOLOR color) {
  // Direct3D 9 puts pixel centres at whole coordinates, so edges move by half a pixel to map
  // texels exactly onto pixels. A rectangle from 0 to 64 spans -0.5 to 63.5.
  float l = static_cast<float>(rect.left) - 0.5f;
  float t = static_cast<float>(rect.top) - 0.5f;
  float r = static_cast<float>(rect.right) - 0.5f;
  float b = static_cast<float>(rect.bottom) - 0.5f;
  // Both triangles run clockwise on screen, the winding that the default cull mode keeps; this
  // function does not set a cull mode itself.
  const TexturedRectVertex vertices[6] = {
      {l, t, 0, 1, color, 0, 0}, {r, t, 0, 1, color, 1, 0}, {r, b, 0, 1, color, 1, 1},
      {l, t, 0, 1, color, 0, 0}, {r, b, 0, 1, color, 1, 1}, {l, b, 0, 1, color, 0, 1},
  };

  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  // Clamping keeps filtering at the edges from mixing in texels of the opposite side.
  states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  states->SetRenderState(D3DRS_ZENABLE, FALSE);
  states->SetRenderState(D3DRS_DEPTHBIAS, 0);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlending ? TRUE : FALSE);
  states->SetRenderState(D3DRS_SRCBLEND, sourceBlend);
  states->SetRenderState(D3DRS_DESTBLEND, destinationBlend);
  states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);

  // These factors give source times destination twice over, so a source of 0x7F, about one half,
  // leaves the destination nearly unchanged. That makes mid grey the neutral colour to fade
  // towards.
  if (sourceBlend == D3DBLEND_DESTCOLOR && destinationBlend == D3DBLEND_SRCCOLOR) {
    // Multiplying: transparent texels become mid grey.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24 | 0x7F7F7F);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // The texture's alpha is scaled by the alpha argument held in the top byte of the texture
    // factor; the next stage uses the product as its blend weight.
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // Blends the tinted texel with the grey factor by the alpha of stage 0: full alpha keeps the
    // texel, zero alpha yields grey and so hardly any visible effect.
    states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  } else {
    // Here the colour comes from the texture alone; the vertex colour matters only in the
    // multiplying branch. The alpha argument scales the texel's alpha, so 128 turns an opaque
    // texel into alpha 128, which shows only if the blend factors use it.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }

  device->SetTexture(0, texture);
  device->SetFVF(kTexturedRectFVF);
  // The texture stages set above take effect only with the fixed-function pipeline, so both
  // shaders are unbound.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // Drawing from user memory leaves stream 0 unset, so later code must bind its vertex buffer
  // again.
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(TexturedRectVertex));
  states->PopStates();
}

// Draws the texture alpha-blended over an area of width by height pixels from the top left corner.
// A null device draws nothing, and the pixel shader stays as the caller set it.
void DrwaRect(IDirect3DDevice9* device, UINT width, UINT height, IDirect3DBaseTexture9* texture) {
  if (!device) return;
  if (NeedsRange(s_pRectVertices)) {
    s_pRectVertices = CVertexBufferManager::Instance()->CreateBuffer(
        4 * sizeof(RectVertex), kRectFVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true,
        "DXUtil::DrwaRect");
  }
  float w = static_cast<float>(width) - 0.5f;
  float h = static_cast<float>(height) - 0.5f;
  // Corner order is top left, top right, bottom left, bottom right; the index list below depends
  // on it.
  const RectVertex corners[4] = {
      {-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
  // Written on every call because the size may differ. Lock(true) marks the range as changed,
  // without which Update would skip the upload.
  std::memcpy(s_pRectVertices->Lock(true), corners, sizeof(corners));

  if (NeedsRange(s_pRectIndices)) {
    s_pRectIndices = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16,
                                                                   D3DUSAGE_WRITEONLY, true, "DXUtil::DrwaRect");
    // The indices never change, so they are written only when the range is created. The two
    // triangles share the diagonal between corners 1 and 2.
    const WORD indices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(s_pRectIndices->Lock(true), indices, sizeof(indices));
  }

  // Both updates come before binding, since they may replace the device buffers and set the
  // offset. A null buffer afterwards means creation failed, and nothing is drawn.
  s_pRectVertices->Update();
  s_pRectIndices->Update();
  if (!s_pRectVertices->m_pBuffer || !s_pRectIndices->m_pBuffer) return;
  device->SetStreamSource(0, s_pRectVertices->m_pBuffer, s_pRectVertices->m_Offset, sizeof(RectVertex));
  device->SetIndices(s_pRectIndices->m_pBuffer);
  device->SetFVF(kRectFVF);
  device->SetVertexShader(nullptr);
  device->SetTexture(0, texture);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);

  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Without culling the winding of the triangles does not matter.
  states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  states->SetRenderState(D3DRS_ZENABLE, FALSE);
  states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  states->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  // The start index can be 0 because the index range was created as separate and is therefore
  // first in its device buffer.
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
}

}  // namespace DXUtil

// Scales linearly: 65280 with factor 0.5 gives 32640. ApplyGammaRamp stores the result in a WORD,
// so the product should stay within 65535.
int GammaScale(WORD entry, double factor) { return static_cast<int>(entry * factor); }

// Maps the entry to 0..1, raises it to one over the factor and scales back. With factor 2, 16384
// becomes 32767, so factors above 1 brighten the middle tones; the factor must not be 0.
int GammaPower(WORD entry, double factor) {
  return static_cast<int>(std::pow(entry * (1.0 / 65535), 1.0 / factor) * 65535);
}

void ApplyGammaRamp(IDirect3DDevice9* device, double factor, GammaCurve curve) {
  // Read once and kept for the life of the process, so calls do not build on each other: scaling
  // by 0.5 twice still gives half, not a quarter.
  if (!s_bGammaRampSaved) {
    device->GetGammaRamp(0, &s_SavedGammaRamp);
    for (int i = 0; i < 256; ++i) {
      s_SavedGammaRamp.red[i] = static_cast<WORD>(s_SavedGammaRamp.red[i] << 8);
      s_SavedGammaRamp.green[i] = static_cast<WORD>(s_SavedGammaRamp.green[i] << 8);
      s_SavedGammaRamp.blue[i] = static_cast<WORD>(s_SavedGammaRamp.blue[i] << 8);
    }
    s_bGammaRampSaved = true;
  }
  D3DGAMMARAMP ramp = s_SavedGammaRamp;
  // Entries 0 and 1 keep their saved values whatever the curve.
  for (int i = 2; i < 256; ++i) {
    ramp.red[i] = static_cast<WORD>(curve(s_SavedGammaRamp.red[i], factor));
    ramp.green[i] = static_cast<WORD>(curve(s_SavedGammaRamp.green[i], factor));
    ramp.blue[i] = static_cast<WORD>(curve(s_SavedGammaRamp.blue[i], factor));
  }
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

namespace {

// Reads a whole file of the main storage and hands its bytes to `create`;
// false when the name is not found.
template <class Create>
void WithStorageFile(const std::string& name, Create create) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(name.c_str());
  if (!file) return;
  std::vector<BYTE> data(file->GetSize());
  // The callback gets the count returned by Read, not the size asked for. An empty file still
  // reaches it, with size 0, so it has to cope with that.
  UINT size = data.empty() ? 0 : file->Read(data.data(), static_cast<unsigned>(data.size()));
  // The bytes live only until this function returns, so the callback must finish with them before
  // it ends.
  create(data.data(), size);
  storage->Close(file);
}

void AddLoadedTextureBytes(UINT bytes) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->m_Counters[DeviceStateManager::kTotal] += bytes;
  manager->m_Counters[DeviceStateManager::kLoadedTextures] += bytes;
}

// Creates a texture from the bytes of a file of the main storage and counts
// its bytes among the loaded textures; null when either fails.
template <class Texture, class ByteSize, class Create>
Texture* CreateFromStorage(const std::string& name, ByteSize byteSize, Create create) {
  Texture* texture = nullptr;
  // The callback runs before WithStorageFile returns, so capturing the local pointer by reference
  // works. If the name is not found it never runs and the pointer stays null.
  WithStorageFile(name, [&](const BYTE* data, UINT size) {
    if (SUCCEEDED(create(data, size, &texture)) && texture)
      AddLoadedTextureBytes(byteSize(texture));
    else
      texture = nullptr;
  });
  return texture;
}

}  // namespace

// The caller receives the reference made by D3DX and has to release it. D3DX picks size, mip
// levels and format from the file.
IDirect3DTexture9* LoadTextureFromStorage(const std::string& name) {
  return CreateFromStorage<IDirect3DTexture9>(
      name, GetTextureByteSize, [](const BYTE* data, UINT size, IDirect3DTexture9** texture) {
        return D3DXCreateTextureFromFileInMemory(DeviceStateManager::Instance()->m_pDevice, data, size, texture);
      });
}

// The managed pool lets the texture survive a device reset without reloading. If the file is
// missing, imageInfo is left untouched.
IDirect3DTexture9* LoadTextureFromStorageEx(const std::string& name, UINT width, UINT height, UINT mipLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* imageInfo) {
  return CreateFromStorage<IDirect3DTexture9>(
      name, GetTextureByteSize, [&](const BYTE* data, UINT size, IDirect3DTexture9** texture) {
        return D3DXCreateTextureFromFileInMemoryEx(DeviceStateManager::Instance()->m_pDevice, data, size, width,
                                                   height, mipLevels, 0, format, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                   D3DX_DEFAULT, 0, imageInfo, nullptr, texture);
      });
}

// Differs from the flat loader in the D3DX call and the byte-size function, but adds to the same
// loaded-texture counter.
IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const std::string& name) {
  return CreateFromStorage<IDirect3DCubeTexture9>(
      name, GetCubeTextureByteSize, [](const BYTE* data, UINT size, IDirect3DCubeTexture9** texture) {
        return D3DXCreateCubeTextureFromFileInMemory(DeviceStateManager::Instance()->m_pDevice, data, size, texture);
      });
}

D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* out, const D3DXVECTOR3& point) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  D3DVIEWPORT9 viewport;
  manager->m_pDevice->GetViewport(&viewport);
  D3DXMATRIX viewProjection;
  // Direct3D multiplies row vectors from the left, so the view matrix comes first. No world matrix
  // takes part: the point must already be in world space.
  D3DXMatrixMultiply(&viewProjection, static_cast<const D3DXMATRIX*>(&manager->GetTransform(D3DTS_VIEW)),
                     static_cast<const D3DXMATRIX*>(&manager->GetTransform(D3DTS_PROJECTION)));
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, &point, &viewProjection);
  // Divides by w and maps -1..1 to pixels, flipping y because screen rows grow downwards. In an
  // 800 by 600 viewport, 0.5 on both axes gives x 600 and y 150. The viewport's own origin is not
  // added, and w must not be 0, as it is for a point in the camera plane of a perspective
  // projection.
  out->x = (p.x / p.w + 1.0f) * 0.5f * viewport.Width;
  out->y = (0.5f - (p.y / p.w) * 0.5f) * viewport.Height;
  // Depth is the value before the division by w, so it is not in the 0..1 range of the depth
  // buffer.
  out->z = p.z;
  return out;
}
