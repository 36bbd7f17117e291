// D3DX texture creation, loading, filtering and saving.
#include "Image.h"

#include <algorithm>
#include <functional>

using namespace D3DXImage;

namespace {

// Counts levels by halving the longer side down to 1, so 256 x 64 gives 9. A size of zero still
// counts as one level.
UINT FullChain(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

// Rounds up and leaves powers of two alone: 100 becomes 128, 128 stays, and 0 becomes 1.
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v) p <<= 1;
  return p;
}

// True where the device insists on power-of-two sizes. A device with the conditional capability
// accepts other sizes under restrictions and so counts as not needing them, as does a device whose
// caps cannot be read.
bool DeviceNeedsPow2(IDirect3DDevice9* device) {
  D3DCAPS9 caps = {};
  return SUCCEEDED(device->GetDeviceCaps(&caps)) && (caps.TextureCaps & D3DPTEXTURECAPS_POW2) &&
         !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
}

bool IsDefault(UINT v) { return v == 0 || v == D3DX_DEFAULT; }

// The texture format that stands for a file's format.
D3DFORMAT TextureFormatFor(D3DFORMAT fileFormat) {
  // 24-bit pixels are widened to 32 bits with an unused top byte. The texture format then differs
  // from the file's, which sends such images through the decode path in FillFace instead of the
  // raw copy.
  return fileFormat == D3DFMT_R8G8B8 ? D3DFMT_X8R8G8B8 : fileFormat;
}

// The ways a caller can leave the format open; the cast is needed because D3DX_DEFAULT is an
// unsigned number, not a D3DFORMAT value.
bool IsFormatFromSource(D3DFORMAT format) {
  return format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE || (UINT)format == D3DX_DEFAULT;
}

// Copies rows from one locked layout into another.
void CopyRows(const Surface& raw, const D3DLOCKED_RECT& lr) {
  UINT rowBytes = RowPitch(raw.format, raw.width);
  // Rows are counted from the byte total instead of the height, so formats that store several
  // pixel lines in one row of blocks go through the same loop. Source and target advance by their
  // own pitch, since a locked surface may pad its rows.
  UINT rows = SurfaceBytes(raw.format, raw.width, raw.height) / rowBytes;
  for (UINT y = 0; y < rows; ++y)
    std::copy_n(raw.bits.data() + size_t(y) * raw.pitch, rowBytes, static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch);
}

// Writes through a lock, or, for a surface that cannot be locked, through a
// system-memory copy and UpdateSurface.
HRESULT WriteSurface(IDirect3DSurface9* dst, const RECT* rect, const std::function<HRESULT(const D3DLOCKED_RECT&)>& fill) {
  D3DLOCKED_RECT lr;
  // A failed lock is not an error yet; it is the signal to take the staging route below.
  if (SUCCEEDED(dst->LockRect(&lr, rect, 0))) {
    HRESULT hr = fill(lr);
    dst->UnlockRect();
    return hr;
  }
  D3DSURFACE_DESC desc;
  IDirect3DDevice9* device = nullptr;
  HRESULT hr = dst->GetDesc(&desc);
  if (SUCCEEDED(hr)) hr = dst->GetDevice(&device);
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* staging = nullptr;
  // UpdateSurface needs a source in system memory with the same format as the target. The staging
  // surface has the target's full size, so the same rect is valid on both.
  hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &staging, nullptr);
  if (SUCCEEDED(hr)) hr = staging->LockRect(&lr, rect, 0);
  if (SUCCEEDED(hr)) {
    hr = fill(lr);
    staging->UnlockRect();
  }
  if (SUCCEEDED(hr)) {
    // The destination is given as a point, since UpdateSurface takes the size from the source
    // rectangle. Using the same corner on both sides puts the area where the caller asked.
    POINT at = {rect ? rect->left : 0, rect ? rect->top : 0};
    hr = device->UpdateSurface(staging, rect, dst, rect ? &at : nullptr);
  }
  // The cleanup runs on success and failure alike: staging stays null if its creation failed, and
  // GetDevice added a reference that has to be given back.
  if (staging) staging->Release();
  device->Release();
  return hr;
}

// Converts straight into the locked memory. The pixels must have the size of rect, or of the
// surface when rect is null, because nothing here scales them.
HRESULT WritePixels(IDirect3DSurface9* dst, const RECT* rect, const Pixels& pixels, D3DFORMAT format) {
  return WriteSurface(dst, rect, [&](const D3DLOCKED_RECT& lr) {
    return Encode(pixels, format, static_cast<BYTE*>(lr.pBits), lr.Pitch);
  });
}

// Copies bytes without conversion, so the caller has to make sure that format and size equal those
// of the surface; FillFace compares both first.
HRESULT WriteRaw(IDirect3DSurface9* dst, const Surface& raw) {
  return WriteSurface(dst, nullptr, [&](const D3DLOCKED_RECT& lr) {
    CopyRows(raw, lr);
    return D3D_OK;
  });
}

// The whole surface in its own format; render targets are read through
// GetRenderTargetData.
HRESULT ReadSurface(IDirect3DSurface9* src, Surface& out) {
  D3DSURFACE_DESC desc;
  HRESULT hr = src->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  out.width = desc.Width;
  out.height = desc.Height;
  out.format = desc.Format;
  // The copy is stored with its own tight pitch, independent of the pitch the lock reports.
  out.pitch = RowPitch(desc.Format, desc.Width);
  out.bits.assign(SurfaceBytes(desc.Format, desc.Width, desc.Height), 0);
  // Shared by both routes: it is tried on the surface itself first and on the staging copy if that
  // fails.
  auto copyOut = [&](IDirect3DSurface9* s) {
    D3DLOCKED_RECT lr;
    HRESULT h = s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    if (FAILED(h)) return h;
    UINT rows = out.bits.size() / out.pitch;
    for (UINT y = 0; y < rows; ++y)
      std::copy_n(static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, out.pitch, out.bits.data() + size_t(y) * out.pitch);
    s->UnlockRect();
    return D3D_OK;
  };
  if (SUCCEEDED(copyOut(src))) return D3D_OK;
  IDirect3DDevice9* device = nullptr;
  hr = src->GetDevice(&device);
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* staging = nullptr;
  hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &staging, nullptr);
  // GetRenderTargetData wants a system-memory target of the same size and format, which is why
  // staging is created from the source's description.
  if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(src, staging);
  if (SUCCEEDED(hr)) hr = copyOut(staging);
  if (staging) staging->Release();
  device->Release();
  return hr;
}

// Fills the levels of one face from a read file: levels the file holds in
// the right size and format are copied, the others resized from the file's
// top level or built from the level above.
HRESULT FillFace(const File& file, UINT face, UINT levels, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                 const std::function<HRESULT(UINT, IDirect3DSurface9**)>& getLevel) {
  // Returns the file's own image for a level, or null when the file has no such level or its size
  // differs from the texture's, as happens when the texture was rounded up to a power of two.
  auto fileLevel = [&](UINT level, const D3DSURFACE_DESC& desc) -> const Surface* {
    if (level >= file.info.MipLevels) return nullptr;
    const Surface& s = file.At(face, level);
    return s.width == desc.Width && s.height == desc.Height ? &s : nullptr;
  };
  // The decoded pixels of the level above, valid while havePrevious is set. They already have the
  // color key applied, so levels built from them do not need it again.
  Pixels previous;
  bool havePrevious = false;
  for (UINT level = 0; level < levels; ++level) {
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = getLevel(level, &surface);
    if (FAILED(hr)) return hr;
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    const Surface* source = fileLevel(level, desc);
    // Copying the bytes avoids a decode and encode round trip, which would lose quality in
    // compressed formats. A nonzero color key rules this out, because the key has to change
    // pixels.
    if (source && source->format == desc.Format && !colorKey) {
      hr = WriteRaw(surface, *source);
      havePrevious = false;
      // The copied level is decoded just when the next one is beyond the file's chain and must be
      // built from it. For a 64 x 64 file with one level and a texture with seven, level 0 is
      // copied and decoded here, and levels 1 to 6 follow from it.
      if (level + 1 < levels && level + 1 >= file.info.MipLevels) {
        Decode(*source, previous);
        havePrevious = true;
      }
    } else {
      Pixels pixels;
      if (source) {
        Decode(*source, pixels);
        ApplyColorKey(pixels, colorKey);
      } else if (level == 0 || !havePrevious) {
        Pixels top;
        Decode(file.At(face, 0), top);
        // Keyed before scaling, so the comparison sees the file's exact colors and not blends made
        // by the filter.
        ApplyColorKey(top, colorKey);
        pixels.Resize(desc.Width, desc.Height);
        Resample(top, pixels, filter);
      } else {
        NextMipLevel(previous, pixels, mipFilter);
        // Level sizes come from the surface, so a halved image of another size is resampled to fit
        // before it is written.
        if (pixels.width != desc.Width || pixels.height != desc.Height) {
          Pixels sized;
          sized.Resize(desc.Width, desc.Height);
          Resample(pixels, sized, filter);
          pixels = std::move(sized);
        }
      }
      hr = WritePixels(surface, nullptr, pixels, desc.Format);
      // Kept after writing and in uncompressed form, so the next level is built from
      // full-precision pixels and not from what the texture format retained.
      previous = std::move(pixels);
      havePrevious = true;
    }
    surface->Release();
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}

// Block-compressed textures start at whole 4 x 4 blocks.
void RoundToBlocks(D3DFORMAT format, UINT& width, UINT& height) {
  if (format != D3DFMT_DXT1 && format != D3DFMT_DXT2 && format != D3DFMT_DXT3 && format != D3DFMT_DXT4 &&
      format != D3DFMT_DXT5)
    return;
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 10 x 6 becomes 12 x 8.
  // Sizes that are already multiples stay as they are.
  width = (width + 3) & ~3u;
  height = (height + 3) & ~3u;
}

// Size, levels and format of a texture made from an image of the given
// size and format, following the D3DX_DEFAULT rules.
void ChooseLayout(IDirect3DDevice9* device, UINT fileWidth, UINT fileHeight, UINT fileLevels, D3DFORMAT fileFormat,
                  UINT& width, UINT& height, UINT& levels, D3DFORMAT& format) {
  bool pow2 = DeviceNeedsPow2(device);
  // A default or zero request rounds the file's size up to a power of two on any device, so a 100
  // pixel image gives 128. The two other special values keep 100 unless the device needs a power
  // of two, and an explicit size follows the same device rule.
  auto size = [&](UINT asked, UINT fromFile) {
    if (IsDefault(asked)) return NextPow2(fromFile);
    if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) return pow2 ? NextPow2(fromFile) : fromFile;
    return pow2 ? NextPow2(asked) : asked;
  };
  width = size(width, fileWidth);
  height = size(height, fileHeight);
  if (IsFormatFromSource(format)) format = TextureFormatFor(fileFormat);
  RoundToBlocks(format, width, height);
  // Whatever was asked, the level count never exceeds this. A 12 x 8 texture has room for 4
  // levels, so a request for 10 becomes 4.
  UINT full = FullChain(width, height);
  if (IsDefault(levels)) levels = full;
  else if (levels == D3DX_FROM_FILE) levels = std::min(fileLevels, full);
  else levels = std::min(levels, full);
}

// Replaces D3DX_DEFAULT alone; a filter value of zero is passed on as given.
DWORD DefaultFilter(DWORD filter, DWORD fallback) { return filter == D3DX_DEFAULT ? fallback : filter; }

// Turns a null or empty source into an invalid call, which keeps it apart from the errors ReadFile
// reports for data it cannot read.
HRESULT ReadSource(LPCVOID data, UINT size, File& file) {
  if (!data || !size) return D3DERR_INVALIDCALL;
  return ReadFile(data, size, file);
}

}  // namespace

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
  if (!pSrcData || !SrcDataSize || !pSrcInfo) return D3DERR_INVALIDCALL;
  File file;
  HRESULT hr = ReadFile(pSrcData, SrcDataSize, file, true);
  // The caller's structure is written on success alone, so it keeps its old content after a
  // failure.
  if (SUCCEEDED(hr)) *pSrcInfo = file.info;
  return hr;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<BYTE> bytes;
  // A file that cannot be loaded is reported as invalid data; the check of pSrcInfo is left to the
  // in-memory function.
  if (!LoadFile(pSrcFile, bytes)) return D3DXERR_INVALIDDATA;
  return D3DXGetImageInfoFromFileInMemory(bytes.data(), (UINT)bytes.size(), pSrcInfo);
}

HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                 D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  // A missing size takes the other one, both missing 256.
  auto missing = [](UINT v) { return IsDefault(v) || v == D3DX_DEFAULT_NONPOW2; };
  // The order of the three tests matters: the first handles both sizes missing, so the other two
  // can rely on the remaining one being real. A width of 64 with no height gives 64 x 64.
  if (missing(Width) && missing(Height)) Width = Height = 256;
  else if (missing(Width)) Width = Height;
  else if (missing(Height)) Height = Width;
  if (DeviceNeedsPow2(pDevice)) {
    Width = NextPow2(Width);
    Height = NextPow2(Height);
  }
  // There is no file to take a format from, so an open format becomes 32-bit color with alpha.
  if (IsFormatFromSource(Format)) Format = D3DFMT_A8R8G8B8;
  RoundToBlocks(Format, Width, Height);
  UINT full = FullChain(Width, Height);
  UINT levels = IsDefault(MipLevels) ? full : std::min(MipLevels, full);
  // Direct3D generates the lower levels itself with this usage and accepts no explicit chain of
  // several levels, so one level is requested whatever the caller asked.
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
  return pDevice->CreateTexture(Width, Height, levels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  // A cube has a single edge length, so there is no second size to borrow from and a missing one
  // becomes 256 directly.
  if (IsDefault(Size) || Size == D3DX_DEFAULT_NONPOW2) Size = 256;
  if (DeviceNeedsPow2(pDevice)) Size = NextPow2(Size);
  if (IsFormatFromSource(Format)) Format = D3DFMT_A8R8G8B8;
  UINT full = FullChain(Size, Size);
  UINT levels = IsDefault(MipLevels) ? full : std::min(MipLevels, full);
  return pDevice->CreateCubeTexture(Size, levels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                   UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                   D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                   D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                   LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  File file;
  HRESULT hr = ReadSource(pSrcData, SrcDataSize, file);
  if (FAILED(hr)) return hr;
  // Width, Height, MipLevels and Format are overwritten with the final layout here; the code below
  // no longer sees the caller's requests.
  ChooseLayout(pDevice, file.info.Width, file.info.Height, file.info.MipLevels, file.info.Format, Width, Height,
               MipLevels, Format);
  // Set after ChooseLayout so that it overrides the computed chain. FillFace then writes level 0,
  // and the rest is left to the device.
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) MipLevels = 1;
  // Held in a local until the image is in place, so a failure while filling releases the texture
  // and leaves *ppTexture untouched.
  IDirect3DTexture9* texture = nullptr;
  hr = pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, &texture, nullptr);
  if (FAILED(hr)) return hr;
  hr = FillFace(file, 0, MipLevels, DefaultFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER),
                DefaultFilter(MipFilter, D3DX_FILTER_BOX), ColorKey,
                [&](UINT level, IDirect3DSurface9** s) { return texture->GetSurfaceLevel(level, s); });
  if (FAILED(hr)) {
    texture->Release();
    return hr;
  }
  if (pSrcInfo) *pSrcInfo = file.info;
  *ppTexture = texture;
  return D3D_OK;
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE9* ppTexture) {
  // With these defaults both sides are rounded up to powers of two, the full mip chain is built
  // and the format follows the file. The managed pool can be locked, so the levels are normally
  // written directly without a staging copy.
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !pSrcFile || !ppTexture) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  // An empty file counts as invalid data here, where the in-memory function would call it an
  // invalid call.
  if (!LoadFile(pSrcFile, bytes) || bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), (UINT)bytes.size(), Width, Height, MipLevels,
                                             Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette,
                                             ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                      nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                                UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                LPDIRECT3DTEXTURE9* ppTexture) {
  if (!pDevice || !pSrcResource || !ppTexture) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  // Same rule as for files: a resource that is missing or empty is invalid data. The bytes live in
  // a local vector, which is enough because the texture is complete when the call below returns.
  if (!LoadResource(hSrcModule, pSrcResource, bytes) || bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), (UINT)bytes.size(), Width, Height, MipLevels,
                                             Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette,
                                             ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                              LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromResourceExA(pDevice, hSrcModule, pSrcResource, D3DX_DEFAULT, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                     LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  File file;
  HRESULT hr = ReadSource(pSrcData, SrcDataSize, file);
  if (FAILED(hr)) return hr;
  // Checked before anything is created, since the loop below asks the file for six faces.
  if (file.info.ResourceType != D3DRTYPE_CUBETEXTURE || file.faces != 6) return D3DXERR_INVALIDDATA;
  // The size goes in as an explicit request, so ChooseLayout rounds it just when the device needs
  // a power of two, while the open level count gives a full chain: 256 leads to 9 levels.
  UINT size = std::max(file.info.Width, file.info.Height), height = size, levels = D3DX_DEFAULT;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  ChooseLayout(pDevice, size, size, file.info.MipLevels, file.info.Format, size, height, levels, format);
  IDirect3DCubeTexture9* cube = nullptr;
  hr = pDevice->CreateCubeTexture(size, levels, 0, format, D3DPOOL_MANAGED, &cube, nullptr);
  if (FAILED(hr)) return hr;
  // The loop stops at the first face that fails, and hr carries that error to the cleanup, which
  // drops the partly filled cube.
  for (UINT face = 0; face < 6 && SUCCEEDED(hr); ++face)
    hr = FillFace(file, face, levels, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0,
                  [&](UINT level, IDirect3DSurface9** s) {
                    return cube->GetCubeMapSurface((D3DCUBEMAP_FACES)face, level, s);
                  });
  if (FAILED(hr)) {
    cube->Release();
    return hr;
  }
  *ppCubeTexture = cube;
  return D3D_OK;
}

namespace {

// Crops, keys and resizes source pixels into a rectangle of the surface.
HRESULT LoadPixelsIntoSurface(IDirect3DSurface9* dst, const RECT* pDestRect, const Pixels& source,
                              const RECT* pSrcRect, DWORD filter, D3DCOLOR colorKey) {
  D3DSURFACE_DESC desc;
  HRESULT hr = dst->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  // A missing rectangle means the whole image or surface. Right and bottom are exclusive, so they
  // may equal the width and height, but an empty or reversed rectangle is rejected below.
  RECT srcRect = pSrcRect ? *pSrcRect : RECT{0, 0, (LONG)source.width, (LONG)source.height};
  RECT dstRect = pDestRect ? *pDestRect : RECT{0, 0, (LONG)desc.Width, (LONG)desc.Height};
  if (srcRect.left < 0 || srcRect.top < 0 || srcRect.right > (LONG)source.width ||
      srcRect.bottom > (LONG)source.height || srcRect.left >= srcRect.right || srcRect.top >= srcRect.bottom ||
      dstRect.left < 0 || dstRect.top < 0 || dstRect.right > (LONG)desc.Width || dstRect.bottom > (LONG)desc.Height ||
      dstRect.left >= dstRect.right || dstRect.top >= dstRect.bottom)
    return D3DERR_INVALIDCALL;
  // The crop is made before scaling, so the filter cannot blend in pixels from outside the source
  // rectangle. A pixel is four components, hence the count of 4 in the copy.
  Pixels cropped;
  cropped.Resize(srcRect.right - srcRect.left, srcRect.bottom - srcRect.top);
  for (UINT y = 0; y < cropped.height; ++y)
    for (UINT x = 0; x < cropped.width; ++x)
      std::copy_n(source.At(srcRect.left + x, srcRect.top + y), 4, cropped.At(x, y));
  ApplyColorKey(cropped, colorKey);
  // Sized after the destination rectangle, so a source area of another size is stretched or shrunk
  // to fill it.
  Pixels sized;
  sized.Resize(dstRect.right - dstRect.left, dstRect.bottom - dstRect.top);
  Resample(cropped, sized, DefaultFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER));
  // A rectangle that covers the surface is passed on as null, so the lock and a possible upload
  // address the surface as a whole.
  bool whole = dstRect.left == 0 && dstRect.top == 0 && dstRect.right == (LONG)desc.Width &&
               dstRect.bottom == (LONG)desc.Height;
  return WritePixels(dst, whole ? nullptr : &dstRect, sized, desc.Format);
}

}  // namespace

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*,
                                               const RECT* pDestRect, LPCVOID pSrcData, UINT SrcDataSize,
                                               const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
                                               D3DXIMAGE_INFO* pSrcInfo) {
  if (!pDestSurface) return D3DERR_INVALIDCALL;
  File file;
  HRESULT hr = ReadSource(pSrcData, SrcDataSize, file);
  if (FAILED(hr)) return hr;
  Pixels source;
  // Takes face 0, level 0 of the file; further faces and mip levels do not matter for a single
  // surface.
  Decode(file.At(0, 0), source);
  hr = LoadPixelsIntoSurface(pDestSurface, pDestRect, source, pSrcRect, Filter, ColorKey);
  // As in the texture loader, the image information is handed out after the pixels have been
  // written successfully.
  if (SUCCEEDED(hr) && pSrcInfo) *pSrcInfo = file.info;
  return hr;
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                          LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY*, const RECT* pSrcRect,
                                          DWORD Filter, D3DCOLOR ColorKey) {
  if (!pDestSurface || !pSrcSurface) return D3DERR_INVALIDCALL;
  Surface raw;
  // The source is copied out completely before the destination is touched, so both may be the same
  // surface, even with overlapping rectangles.
  HRESULT hr = ReadSurface(pSrcSurface, raw);
  if (FAILED(hr)) return hr;
  Pixels source;
  Decode(raw, source);
  return LoadPixelsIntoSurface(pDestSurface, pDestRect, source, pSrcRect, Filter, ColorKey);
}

HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY*, UINT SrcLevel,
                                 DWORD Filter) {
  if (!pBaseTexture) return D3DERR_INVALIDCALL;
  if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
  Filter = DefaultFilter(Filter, D3DX_FILTER_BOX);
  DWORD levels = pBaseTexture->GetLevelCount();
  // The last level is a valid source; the loop over lower levels then has nothing to do and the
  // call succeeds.
  if (SrcLevel >= levels) return D3DERR_INVALIDCALL;
  D3DRESOURCETYPE type = pBaseTexture->GetType();
  UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  // Rejects volume textures before the lambda below casts the base pointer, as it knows just the
  // two remaining types.
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
  auto getLevel = [&](UINT face, UINT level, IDirect3DSurface9** s) {
    if (type == D3DRTYPE_CUBETEXTURE)
      return static_cast<IDirect3DCubeTexture9*>(pBaseTexture)->GetCubeMapSurface((D3DCUBEMAP_FACES)face, level, s);
    return static_cast<IDirect3DTexture9*>(pBaseTexture)->GetSurfaceLevel(level, s);
  };
  for (UINT face = 0; face < faces; ++face) {
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = getLevel(face, SrcLevel, &surface);
    if (FAILED(hr)) return hr;
    Surface raw;
    hr = ReadSurface(surface, raw);
    // Released before the result is looked at, so a failed read does not leak the reference; the
    // level loop below does the same after writing.
    surface->Release();
    if (FAILED(hr)) return hr;
    Pixels previous;
    Decode(raw, previous);
    // Rebuilds the levels below SrcLevel and leaves the ones above it alone. The chain continues
    // from decoded pixels in memory and not from what was written, so conversion losses do not add
    // up from level to level.
    for (UINT level = SrcLevel + 1; level < levels; ++level) {
      Pixels next;
      NextMipLevel(previous, next, Filter);
      hr = getLevel(face, level, &surface);
      if (FAILED(hr)) return hr;
      D3DSURFACE_DESC desc;
      surface->GetDesc(&desc);
      hr = WritePixels(surface, nullptr, next, desc.Format);
      surface->Release();
      if (FAILED(hr)) return hr;
      previous = std::move(next);
    }
  }
  return D3D_OK;
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY*, const RECT* pSrcRect) {
  if (!pDestFile || !pSrcSurface) return D3DERR_INVALIDCALL;
  Surface raw;
  HRESULT hr = ReadSurface(pSrcSurface, raw);
  if (FAILED(hr)) return hr;
  // Without a rectangle the surface bytes go to the writer as read. With one, the area is decoded,
  // cut out and encoded back into the surface's own format, so the writers below get the same kind
  // of input either way.
  if (pSrcRect) {
    const RECT& r = *pSrcRect;
    if (r.left < 0 || r.top < 0 || r.right > (LONG)raw.width || r.bottom > (LONG)raw.height || r.left >= r.right ||
        r.top >= r.bottom)
      return D3DERR_INVALIDCALL;
    Pixels all, part;
    Decode(raw, all);
    part.Resize(r.right - r.left, r.bottom - r.top);
    for (UINT y = 0; y < part.height; ++y)
      for (UINT x = 0; x < part.width; ++x) std::copy_n(all.At(r.left + x, r.top + y), 4, part.At(x, y));
    raw = EncodeSurface(part, raw.format);
  }
  std::vector<BYTE> bytes;
  // The file image is built in memory first. An unsupported format or a failed conversion returns
  // before CreateFileA, so an existing file is not truncated for nothing.
  switch (DestFormat) {
    case D3DXIFF_BMP: hr = WriteBmp(raw, bytes); break;
    case D3DXIFF_JPG: hr = WriteJpeg(raw, bytes); break;
    case D3DXIFF_PNG: hr = WritePng(raw, bytes); break;
    case D3DXIFF_DDS: hr = WriteDds(raw, bytes); break;
    default: return D3DERR_INVALIDCALL;
  }
  if (FAILED(hr)) return hr;
  HANDLE h = CreateFileA(pDestFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return D3DERR_INVALIDCALL;
  DWORD written = 0;
  // WriteFile can succeed with fewer bytes than asked, so the count is compared too. The handle is
  // closed before the result is returned in either case.
  BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size();
  CloseHandle(h);
  return ok ? D3D_OK : E_FAIL;
}
