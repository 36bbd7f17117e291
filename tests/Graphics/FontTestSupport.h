// Small "fnt0" fonts built in memory, and a software device with the
// device-state manager and the buffer pools set up around it.
#pragma once

#include "../d3d9/DeviceFixture.h"
#include "BufferManager.h"
#include "DeviceStateManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace FontTest {

struct GlyphRecord {
  int code;  // a byte, or a UTF-16 code unit with encoding '1'
  int xOffset, yOffset, x, y, width, height, advance;
};

struct PairRecord {
  int first, second, amount;
};

inline void Put32(std::string& out, int32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(char((uint32_t(value) >> (8 * i)) & 0xFF));
}

inline void Put16(std::string& out, int value) {
  out.push_back(char(value & 0xFF));
  out.push_back(char((value >> 8) & 0xFF));
}

// An uncompressed top-left 32-bit TGA; alpha(x, y) gives each texel's alpha
// over white.
inline std::string Tga(int width, int height, const std::function<int(int, int)>& alpha) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = char(width & 0xFF);
  tga[13] = char(width >> 8);
  tga[14] = char(height & 0xFF);
  tga[15] = char(height >> 8);
  tga[16] = 32;
  tga[17] = 0x28;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      tga.append(3, char(0xFF));
      tga.push_back(char(alpha(x, y)));
    }
  }
  return tga;
}

struct FontFile {
  char encoding = '0';
  int lineHeight = 10;
  int textureWidth = 64, textureHeight = 16;
  std::vector<GlyphRecord> glyphs;
  std::vector<PairRecord> pairs;
  std::string image;

  // The file; the counts can be overridden to lie about the data.
  std::string Bytes(int64_t glyphCount = -1, int64_t pairCount = -1, int64_t imageSize = -1) const {
    std::string out = "fnt0";
    out.push_back(encoding);
    out.append(3, '\0');
    Put32(out, lineHeight);
    Put32(out, textureWidth);
    Put32(out, textureHeight);
    Put32(out, int32_t(imageSize >= 0 ? imageSize : int64_t(image.size())));
    Put32(out, int32_t(glyphCount >= 0 ? glyphCount : int64_t(glyphs.size())));
    Put32(out, int32_t(pairCount >= 0 ? pairCount : int64_t(pairs.size())));
    for (const GlyphRecord& g : glyphs) {
      const size_t start = out.size();
      if (encoding == '1') {
        Put16(out, g.code);
      } else {
        out.push_back(char(g.code));
      }
      out.resize(start + 4, '\0');
      for (int v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance}) Put32(out, v);
    }
    for (const PairRecord& p : pairs) {
      Put16(out, p.first);
      Put16(out, p.second);
      Put32(out, p.amount);
    }
    return out + image;
  }
};

// Three glyphs: the apostrophe (39), 'A' (65) and 0xC4, with the pair
// (39, 65, -2). Every glyph rectangle is fully opaque.
inline FontFile SmallFont() {
  FontFile font;
  font.glyphs = {
      {39, 1, 0, 8, 0, 2, 3, 5},
      {65, 0, 2, 0, 0, 4, 6, 7},
      {0xC4, 0, 1, 16, 0, 3, 5, 6},
  };
  font.pairs = {{39, 65, -2}};
  font.image = Tga(64, 16, [](int x, int y) {
    const bool inside = (x < 4 && y < 6) || (x >= 8 && x < 10 && y < 3) || (x >= 16 && x < 19 && y < 5);
    return inside ? 255 : 0;
  });
  return font;
}

// A software device of the given size with the manager's cache on it; the
// pools and the manager are dropped before the device is released.
class TextDeviceFixture : public SoftwareDeviceFixture {
 protected:
  void SetUp() override {
    SoftwareDeviceFixture::SetUp();
    DropManagers();
  }
  void TearDown() override {
    DropManagers();
    SoftwareDeviceFixture::TearDown();
  }
  void CreateTextDevice(UINT width, UINT height) {
    CreateDevice(width, height, false);
    DeviceStateManager::Instance()->ResetStateCache(device_);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device_->BeginScene();
  }
  static void DropManagers() {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    DeviceStateManager::Destroy();
  }
};

}  // namespace FontTest
