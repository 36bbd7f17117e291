/*
 * Fills textures and surfaces with colours pixel by pixel, and rewrites their alpha or colour bits
 * in place. The fills share one path: WriterFor turns the format into shifts and maxima, the level
 * or surface is locked whole, and FillLocked asks a colour function for four floats per pixel and
 * packs them with PixelWriter::Put. Merging two textures takes another path, with masks from
 * GetPixelFormatInfo, so its formats are not tied to those WriterFor knows. Nothing is kept
 * between calls, and a lock that succeeds is released before the function returns.
 */
#include "PixelFills.h"

#include <cstring>

#include "Log.h"
#include "PixelTools.h"

namespace {

// Where the channels of one format lie: bytes per pixel, and for red, green,
// blue and alpha the shift and the largest value (0: no such channel).
struct PixelWriter {
  UINT bytes;
  DWORD shift[4];
  DWORD maximum[4];

  // Builds the value lowest byte first, so a 3-byte pixel never touches its neighbour and p needs
  // no alignment.
  DWORD Read(const BYTE* p) const {
    DWORD value = 0;
    for (UINT i = 0; i < bytes; ++i) value |= static_cast<DWORD>(p[i]) << (8 * i);
    return value;
  }
  void Write(BYTE* p, DWORD value) const {
    for (UINT i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
  }
  bool HasAlpha() const { return maximum[3] != 0; }
  // Sets channel c to truncate(v x maximum), masked into its bits.
  DWORD Put(DWORD pixel, int c, float v) const {
    // A channel the format lacks leaves the pixel unchanged, so callers can pass all four channels
    // for every format.
    if (!maximum[c]) return pixel;
    const float scaled = v * static_cast<float>(maximum[c]);
    // Truncation of what an int holds; anything else (NaN, huge) as 0.
    const int whole = scaled > -2147483520.0f && scaled < 2147483520.0f ? static_cast<int>(scaled) : 0;
    const DWORD mask = maximum[c] << shift[c];
    // The mask wraps and does not clamp: with maximum 255, 1.5 gives 382 and is stored as 126. A
    // negative value keeps its two's complement bits, -0.5 giving -127, stored as 129.
    return (pixel & ~mask) | ((static_cast<DWORD>(whole) & maximum[c]) << shift[c]);
  }
  // The inverse of Put, scaled to 0..1. The channel must exist in the format, since a maximum of 0
  // would divide by zero.
  float Get(DWORD pixel, int c) const {
    return static_cast<float>((pixel >> shift[c]) & maximum[c]) / static_cast<float>(maximum[c]);
  }
};

// The writer of a format, or null. R8G8B8 has 3-byte pixels.
const PixelWriter* WriterFor(D3DFORMAT format) {
  static const PixelWriter k8888 = {4, {16, 8, 0, 24}, {255, 255, 255, 255}};
  static const PixelWriter k888 = {3, {16, 8, 0, 0}, {255, 255, 255, 0}};
  static const PixelWriter k565 = {2, {11, 5, 0, 0}, {31, 63, 31, 0}};
  static const PixelWriter k1555 = {2, {10, 5, 0, 15}, {31, 31, 31, 1}};
  static const PixelWriter k4444 = {2, {8, 4, 0, 12}, {15, 15, 15, 15}};
  static const PixelWriter k8332 = {2, {5, 2, 0, 8}, {7, 7, 3, 255}};
  // Red goes to the low byte and green to the high one; blue has maximum 0 and is dropped.
  static const PixelWriter kV8U8 = {2, {0, 8, 0, 0}, {255, 255, 0, 0}};
  static const PixelWriter kL6V5U5 = {2, {0, 5, 10, 0}, {31, 31, 63, 0}};
  switch (format) {
    case D3DFMT_R8G8B8:
      return &k888;
    case D3DFMT_A8R8G8B8:
    // The X formats share the writer of their alpha twin, so their unused bits receive the alpha
    // value too.
    case D3DFMT_X8R8G8B8:
      return &k8888;
    case D3DFMT_R5G6B5:
      return &k565;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      return &k1555;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      return &k4444;
    case D3DFMT_A8R3G3B2:
      return &k8332;
    case D3DFMT_V8U8:
      return &kV8U8;
    case D3DFMT_L6V5U5:
      return &kL6V5U5;
    default:
      return nullptr;
  }
}

// Writes every pixel of a locked area; the colour function answers false to
// leave a pixel as it is.
template <class Colour>
void FillLocked(const PixelWriter& writer, const D3DLOCKED_RECT& locked, UINT width, UINT height, Colour colour) {
  for (UINT y = 0; y < height; ++y) {
    // Rows are stepped by the lock's pitch, which can be larger than width times pixel size.
    BYTE* row = static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
    for (UINT x = 0; x < width; ++x) {
      float rgba[4];
      if (!colour(x, y, rgba)) continue;
      BYTE* p = row + static_cast<size_t>(x) * writer.bytes;
      DWORD pixel = writer.Read(p);
      for (int c = 0; c < 4; ++c) pixel = writer.Put(pixel, c, rgba[c]);
      writer.Write(p, pixel);
    }
  }
}

// Alpha is the plain mean, without luminance weights. For inputs in 0..1 a one-bit alpha is set
// only by full white, because Put truncates anything below 1 to 0.
bool MeanColour(const D3DXVECTOR3& colour, float* rgba) {
  rgba[0] = colour.x;
  rgba[1] = colour.y;
  rgba[2] = colour.z;
  rgba[3] = (colour.x + colour.y + colour.z) * 0.33333334f;
  return true;
}

// The outer index is the column, and each column is checked against its own length, so columns may
// differ in size. With a table of 4 columns on a surface 8 wide, pixels from x = 4 on stay as they
// were.
bool TableColour(const ColourTable& table, UINT x, UINT y, float* rgba) {
  if (x >= table.size() || y >= table[x].size()) return false;
  return MeanColour(table[x][y], rgba);
}

// Runs the fill on every level that can be locked. The writer is picked once from level 0, since
// all levels of a texture have the same format.
template <class Colour>
void FillLevels(IDirect3DTexture9* texture, Colour colour) {
  D3DSURFACE_DESC desc;
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return;
  const PixelWriter* writer = WriterFor(desc.Format);
  if (!writer) return;
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC levelDesc;
    D3DLOCKED_RECT locked;
    // The lock is tried only after the description was read, so a failure of either leaves nothing
    // to unlock, and the remaining levels are still filled.
    if (FAILED(texture->GetLevelDesc(level, &levelDesc)) || FAILED(texture->LockRect(level, &locked, nullptr, 0)))
      continue;
    FillLocked(*writer, locked, levelDesc.Width, levelDesc.Height,
               [&](UINT x, UINT y, float* rgba) { return colour(level, x, y, rgba); });
    texture->UnlockRect(level);
  }
}

// The single-surface counterpart of FillLevels, which also reports a result: a null surface or an
// unreadable description gives D3DERR_INVALIDCALL, otherwise the lock decides.
template <class Colour>
HRESULT FillSurface(IDirect3DSurface9* surface, Colour colour) {
  D3DSURFACE_DESC desc;
  if (!surface || FAILED(surface->GetDesc(&desc))) return D3DERR_INVALIDCALL;
  const PixelWriter* writer = WriterFor(desc.Format);
  if (!writer) return 0;
  D3DLOCKED_RECT locked;
  const HRESULT hr = surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  FillLocked(*writer, locked, desc.Width, desc.Height, colour);
  surface->UnlockRect();
  return hr;
}

}  // namespace

void FillTextureLevels(IDirect3DTexture9* texture, const PixelColourFunction& colour) {
  // The function gets coordinates of the level itself, not of level 0, so it must scale by level
  // if the picture is to match across the chain.
  FillLevels(texture, [&](UINT level, UINT x, UINT y, float* rgba) { return MeanColour(colour(level, x, y), rgba); });
}

void FillTextureLevelsFromTable(IDirect3DTexture9* texture, const ColourTable& table) {
  // The level is ignored and the table is not scaled: each smaller level takes the table's first
  // columns and rows.
  FillLevels(texture, [&](UINT, UINT x, UINT y, float* rgba) { return TableColour(table, x, y, rgba); });
}

HRESULT FillSurfaceFromTable(IDirect3DSurface9* surface, const ColourTable& table) {
  return FillSurface(surface, [&](UINT x, UINT y, float* rgba) { return TableColour(table, x, y, rgba); });
}

HRESULT FillSurfaceWithColor(IDirect3DSurface9* surface, float red, float green, float blue, float alpha) {
  return FillSurface(surface, [&](UINT, UINT, float* rgba) {
    rgba[0] = red;
    rgba[1] = green;
    rgba[2] = blue;
    rgba[3] = alpha;
    return true;
  });
}

void AlphaFromLuminanceSurface(IDirect3DSurface9* surface) {
  D3DSURFACE_DESC desc;
  if (!surface || FAILED(surface->GetDesc(&desc))) return;
  const PixelWriter* writer = WriterFor(desc.Format);
  // Leaves before locking when there are no alpha bits. Each writer that has alpha also has red,
  // green and blue, so the Get calls below never divide by zero.
  if (!writer || !writer->HasAlpha()) return;
  D3DLOCKED_RECT locked;
  if (FAILED(surface->LockRect(&locked, nullptr, 0))) return;
  for (UINT y = 0; y < desc.Height; ++y) {
    BYTE* row = static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
    for (UINT x = 0; x < desc.Width; ++x) {
      BYTE* p = row + static_cast<size_t>(x) * writer->bytes;
      const DWORD pixel = writer->Read(p);
      // Each channel is scaled by its own maximum first, so channels of different widths weigh the
      // same. In A8R8G8B8, pure red gives a mean of one third and an alpha of 85.
      const float mean = (writer->Get(pixel, 0) + writer->Get(pixel, 1) + writer->Get(pixel, 2)) * 0.33333334f;
      writer->Write(p, writer->Put(pixel, 3, mean));
    }
  }
  surface->UnlockRect();
}

namespace {

// Copies through memcpy because a row pointer promises no alignment for the wider types. Sizes
// other than 8, 16 and 32 bits read as 0.
DWORD ReadPixel(const BYTE* row, UINT x, UINT bits) {
  switch (bits) {
    case 32: {
      DWORD value;
      std::memcpy(&value, row + 4 * x, 4);
      return value;
    }
    case 16: {
      WORD value;
      std::memcpy(&value, row + 2 * x, 2);
      return value;
    }
    case 8:
      return row[x];
    default:
      return 0;
  }
}

void WritePixel(BYTE* row, UINT x, UINT bits, DWORD value) {
  if (bits == 32) {
    std::memcpy(row + 4 * x, &value, 4);
  } else if (bits == 16) {
    const WORD word = static_cast<WORD>(value);
    std::memcpy(row + 2 * x, &word, 2);
  }
}

// Compares masks rather than format codes, so two different formats with the same bit layout count
// as equal.
bool SameLayout(const PixelFormatInfo& a, const PixelFormatInfo& b) {
  return a.bits == b.bits && a.alphaMask == b.alphaMask && a.redMask == b.redMask && a.greenMask == b.greenMask &&
         a.blueMask == b.blueMask;
}

// One level: each side walked row by row by its own pitch and pixel size.
void CombineLevel(const D3DLOCKED_RECT& to, const PixelFormatInfo& t, const D3DLOCKED_RECT& from,
                  const PixelFormatInfo& f, UINT width, UINT height) {
  const bool same = SameLayout(t, f);
  // WritePixel stores only these two sizes, so other destinations are left untouched.
  if (t.bits != 16 && t.bits != 32) return;
  const DWORD fromMasks[3] = {f.redMask, f.greenMask, f.blueMask}, fromShifts[3] = {f.redShift, f.greenShift,
                                                                                     f.blueShift};
  const DWORD toMasks[3] = {t.redMask, t.greenMask, t.blueMask}, toShifts[3] = {t.redShift, t.greenShift, t.blueShift};
  float scale[3], toMaximum[3];
  for (int c = 0; c < 3; ++c) {
    const DWORD fromMaximum = fromMasks[c] >> fromShifts[c];
    // A channel missing from the source gets scale 0 and so becomes 0 in the destination, without
    // a division by zero.
    scale[c] = fromMaximum ? 1.0f / static_cast<float>(fromMaximum) : 0.0f;
    toMaximum[c] = static_cast<float>(toMasks[c] >> toShifts[c]);
  }
  for (UINT y = 0; y < height; ++y) {
    const BYTE* in = static_cast<const BYTE*>(from.pBits) + static_cast<size_t>(y) * from.Pitch;
    BYTE* out = static_cast<BYTE*>(to.pBits) + static_cast<size_t>(y) * to.Pitch;
    for (UINT x = 0; x < width; ++x) {
      const DWORD source = ReadPixel(in, x, f.bits), target = ReadPixel(out, x, t.bits);
      // Starts from the destination's own alpha bits; everything else in the pixel is rebuilt from
      // the source.
      DWORD result = target & t.alphaMask;
      if (same) {
        // With equal layouts the bits are copied as they are, which avoids the rounding loss of
        // the float path.
        result |= source & ~f.alphaMask;
      } else {
        for (int c = 0; c < 3; ++c) {
          // Rescales between channel widths and truncates: a 5-bit 16 becomes 16 / 31 x 255 = 131
          // in 8 bits.
          const float value = static_cast<float>((source & fromMasks[c]) >> fromShifts[c]) * scale[c] * toMaximum[c];
          result |= (static_cast<DWORD>(value) << toShifts[c]) & toMasks[c];
        }
      }
      WritePixel(out, x, t.bits, result);
    }
  }
}

}  // namespace

void CombineDiffuseAndAlpha(const std::string& diffuseName, const std::string& alphaName,
                            IDirect3DTexture9* destination, IDirect3DTexture9* source) {
  if (!destination || !source) return;
  // The source's level count leads. A destination with fewer levels fails GetLevelDesc and ends in
  // the size message, with the levels before it already merged.
  for (DWORD level = 0; level < source->GetLevelCount(); ++level) {
    D3DSURFACE_DESC from, to;
    if (FAILED(source->GetLevelDesc(level, &from)) || FAILED(destination->GetLevelDesc(level, &to)) ||
        from.Width != to.Width || from.Height != to.Height) {
      LogPrintf(MainLog, "Error: Diffuse and alpha surfaces has not equal size!\n");
      LogPrintf(MainLog, "\tAlpha: %s\n", alphaName.c_str());
      LogPrintf(MainLog, "\tDiffuse: %s\n", diffuseName.c_str());
      return;
    }
    const PixelFormatInfo f = GetPixelFormatInfo(from.Format);
    if (!f.bits) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      return;
    }
    const PixelFormatInfo t = GetPixelFormatInfo(to.Format);
    if (!t.bits) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      return;
    }
    D3DLOCKED_RECT in, out;
    if (FAILED(source->LockRect(level, &in, nullptr, 0))) {
      LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      continue;
    }
    if (FAILED(destination->LockRect(level, &out, nullptr, 0))) {
      // The source level is already locked here and must be released before moving on to the next
      // level.
      source->UnlockRect(level);
      continue;
    }
    CombineLevel(out, t, in, f, to.Width, to.Height);
    destination->UnlockRect(level);
    source->UnlockRect(level);
  }
}
