#include "PixelTools.h"

#include "ComHolder.h"
#include "Log.h"

#include <algorithm>
#include <cstring>

namespace {

WORD Read16(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

void Write16(BYTE* p, WORD v) { std::memcpy(p, &v, 2); }

// (int)(maximum x channel), the channel kept within 0..1 so that no field
// spills into its neighbours.
DWORD Quantise(float channel, DWORD maximum) {
  channel = std::min(1.0f, std::max(0.0f, channel));
  return (DWORD)(int)(maximum * channel);
}

bool IsBlockCompressed(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

// The 16-bit formats with three colour fields: shifts and widths, and the
// field left as it is when encoding.
struct Packed16 {
  D3DFORMAT format;
  int rShift, rBits, gShift, gBits, bShift, bBits;
  WORD keepMask;
  int aShift, aBits;  // alpha field when decoding; 0 bits: alpha 0
};

const Packed16 kPacked16[] = {
    {D3DFMT_R5G6B5, 11, 5, 5, 6, 0, 5, 0x0000, 0, 0},
    {D3DFMT_X1R5G5B5, 10, 5, 5, 5, 0, 5, 0x8000, 15, 1},
    {D3DFMT_A1R5G5B5, 10, 5, 5, 5, 0, 5, 0x8000, 15, 1},
    {D3DFMT_A4R4G4B4, 8, 4, 4, 4, 0, 4, 0xF000, 12, 4},
    {D3DFMT_X4R4G4B4, 8, 4, 4, 4, 0, 4, 0xF000, 12, 4},
    {D3DFMT_A8R3G3B2, 5, 3, 2, 3, 0, 2, 0xFF00, 8, 8},
    {D3DFMT_L6V5U5, 0, 5, 5, 5, 10, 6, 0x0000, 0, 0},
};

const Packed16* FindPacked16(D3DFORMAT format) {
  for (const Packed16& p : kPacked16)
    if (p.format == format) return &p;
  return nullptr;
}

float Field(WORD v, int shift, int bits) {
  DWORD maximum = (1u << bits) - 1;
  return (float)((v >> shift) & maximum) / (float)maximum;
}

WORD PutField(float channel, int shift, int bits) { return (WORD)(Quantise(channel, (1u << bits) - 1) << shift); }

}  // namespace

void DecodePixel(const BYTE* row, D3DFORMAT format, UINT column, D3DXCOLOR& color) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      const BYTE* p = row + column * 4;
      color = D3DXCOLOR(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f);
      return;
    }
    case D3DFMT_R8G8B8: {
      const BYTE* p = row + column * 3;
      color = D3DXCOLOR(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, 0.0f);
      return;
    }
    case D3DFMT_V8U8: {
      const BYTE* p = row + column * 2;
      color = D3DXCOLOR(p[0] / 255.0f, p[1] / 255.0f, 0.0f, 0.0f);
      return;
    }
    default:
      break;
  }
  if (const Packed16* f = FindPacked16(format)) {
    WORD v = Read16(row + column * 2);
    color = D3DXCOLOR(Field(v, f->rShift, f->rBits), Field(v, f->gShift, f->gBits), Field(v, f->bShift, f->bBits),
                      f->aBits ? Field(v, f->aShift, f->aBits) : 0.0f);
  }
}

void EncodePixel(BYTE* row, D3DFORMAT format, UINT column, const D3DXCOLOR& color) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8: {
      BYTE* p = row + column * (format == D3DFMT_R8G8B8 ? 3 : 4);
      p[2] = (BYTE)Quantise(color.r, 255);
      p[1] = (BYTE)Quantise(color.g, 255);
      p[0] = (BYTE)Quantise(color.b, 255);
      return;
    }
    case D3DFMT_V8U8: {
      BYTE* p = row + column * 2;
      p[0] = (BYTE)Quantise(color.r, 255);
      p[1] = (BYTE)Quantise(color.g, 255);
      return;
    }
    default:
      break;
  }
  if (const Packed16* f = FindPacked16(format)) {
    BYTE* p = row + column * 2;
    WORD v = (WORD)((Read16(p) & f->keepMask) | PutField(color.r, f->rShift, f->rBits) |
                    PutField(color.g, f->gShift, f->gBits) | PutField(color.b, f->bShift, f->bBits));
    Write16(p, v);
  }
}

namespace {

// Copies the common part of one level; true when both have the same size.
bool CopyLevel(IDirect3DTexture9* destination, IDirect3DTexture9* source, UINT level) {
  ComHolder<IDirect3DSurface9> dst;
  ComHolder<IDirect3DSurface9> src;
  return SUCCEEDED(destination->GetSurfaceLevel(level, dst.Out())) &&
         SUCCEEDED(source->GetSurfaceLevel(level, src.Out())) && CopySurface(dst.Get(), src.Get());
}

}  // namespace

bool CopySurface(IDirect3DSurface9* destination, IDirect3DSurface9* source) {
  D3DSURFACE_DESC dstDesc, srcDesc;
  if (FAILED(destination->GetDesc(&dstDesc)) || FAILED(source->GetDesc(&srcDesc))) return false;
  D3DLOCKED_RECT dstRect, srcRect;
  if (FAILED(destination->LockRect(&dstRect, nullptr, 0))) {
    LogPrintf(MainLog, "FAILED to lock destination texture!\n");
    return false;
  }
  if (FAILED(source->LockRect(&srcRect, nullptr, 0))) {
    LogPrintf(MainLog, "FAILED to lock source texture!\n");
    destination->UnlockRect();
    return false;
  }
  UINT height = std::min(dstDesc.Height, srcDesc.Height), width = std::min(dstDesc.Width, srcDesc.Width);
  for (UINT y = 0; y < height; ++y) {
    const BYTE* srcRow = static_cast<const BYTE*>(srcRect.pBits) + size_t(y) * srcRect.Pitch;
    BYTE* dstRow = static_cast<BYTE*>(dstRect.pBits) + size_t(y) * dstRect.Pitch;
    for (UINT x = 0; x < width; ++x) {
      D3DXCOLOR color(0.0f, 0.0f, 0.0f, 0.0f);
      DecodePixel(srcRow, srcDesc.Format, x, color);
      EncodePixel(dstRow, dstDesc.Format, x, color);
    }
  }
  source->UnlockRect();
  destination->UnlockRect();
  return dstDesc.Width == srcDesc.Width && dstDesc.Height == srcDesc.Height;
}

bool CopyTextureLevels(IDirect3DTexture9* destination, IDirect3DTexture9* source) {
  D3DSURFACE_DESC desc;
  if (FAILED(source->GetLevelDesc(0, &desc)) || IsBlockCompressed(desc.Format)) {
    LogPrintf(MainLog, "FAILED to read info from DXT texture!\n");
    return false;
  }
  DWORD dstLevels = destination->GetLevelCount(), srcLevels = source->GetLevelCount();
  bool ok = dstLevels == srcLevels;
  UINT levels = std::min(dstLevels, srcLevels);
  for (UINT level = 0; level < levels; ++level) ok = CopyLevel(destination, source, level) && ok;
  return ok;
}

namespace {

// Writes the alpha field of one pixel from m in 0..1.
void WriteAlpha(BYTE* row, D3DFORMAT format, UINT column, float m) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      row[column * 4 + 3] = (BYTE)(int)(m * 255);
      break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      Write16(row + column * 2, (WORD)((Read16(row + column * 2) & 0x7FFF) | ((int)(m * 1) & 1) << 15));
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      Write16(row + column * 2, (WORD)((Read16(row + column * 2) & 0x0FFF) | ((int)(m * 15) & 0xF) << 12));
      break;
    case D3DFMT_A8R3G3B2:
      Write16(row + column * 2, (WORD)((Read16(row + column * 2) & 0x00FF) | ((int)(m * 255) & 0xFF) << 8));
      break;
    default:
      break;
  }
}

bool HasAlphaField(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: case D3DFMT_A8R3G3B2:
      return true;
    default:
      return false;
  }
}

}  // namespace

void AlphaFromLuminance(IDirect3DTexture9* texture) {
  D3DSURFACE_DESC desc;
  if (FAILED(texture->GetLevelDesc(0, &desc)) || !HasAlphaField(desc.Format)) return;
  D3DFORMAT format = desc.Format;
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    ComHolder<IDirect3DSurface9> surface;
    if (FAILED(texture->GetSurfaceLevel(level, surface.Out()))) continue;
    D3DSURFACE_DESC levelDesc;
    D3DLOCKED_RECT rect;
    if (SUCCEEDED(surface->GetDesc(&levelDesc)) && SUCCEEDED(surface->LockRect(&rect, nullptr, 0))) {
      for (UINT y = 0; y < levelDesc.Height; ++y) {
        BYTE* row = static_cast<BYTE*>(rect.pBits) + size_t(y) * rect.Pitch;
        for (UINT x = 0; x < levelDesc.Width; ++x) {
          D3DXCOLOR color(0.0f, 0.0f, 0.0f, 0.0f);
          DecodePixel(row, format, x, color);
          float m = (color.g + color.r + color.b) * 0.33333334f;
          WriteAlpha(row, format, x, m);
        }
      }
      surface->UnlockRect();
    }
  }
}

PixelFormatInfo GetPixelFormatInfo(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return {32, 0xFF000000, 24, 0x00FF0000, 16, 0xFF00, 8, 0xFF, 0};
    case D3DFMT_R5G6B5:
      return {16, 0, 0, 0xF800, 11, 0x07E0, 5, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
      return {16, 0, 0, 0x7C00, 10, 0x03E0, 5, 0x1F, 0};
    case D3DFMT_A4R4G4B4:
      return {16, 0xF000, 12, 0x0F00, 8, 0xF0, 4, 0xF, 0};
    case D3DFMT_A8:
      return {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
      return {16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x3, 0};
    default:
      return {0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
}
