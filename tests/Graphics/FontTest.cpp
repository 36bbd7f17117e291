/*
 * Loads bitmap fonts from memory, files and resources and checks the glyphs, the kerning, the
 * texture and the text widths that result. Most tests build a small font file in memory, change a
 * field or a count in it and pass its bytes to the loader. Data that fails the size checks must
 * leave a loaded font as it was, while a texture that can't be made is a later failure that keeps
 * the new glyphs. The final test loads the two embedded fonts and checks that their character sets
 * are complete.
 */
#include "Font.h"
#include "FontTestSupport.h"
#include "TestSupport.h"

#include <platform/resources.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace FontTest;

namespace {

class FontLoad : public TextDeviceFixture {
 protected:
  void SetUp() override {
    TextDeviceFixture::SetUp();
    CreateTextDevice(64, 64);
  }
  // The string holds binary data with zero bytes in it, so the length is passed along and no
  // terminator is relied on.
  static bool Load(Font& font, const std::string& bytes) {
    return font.LoadFromMemory(bytes.data(), unsigned(bytes.size()));
  }
};

TEST_F(FontLoad, KernedPairIsTwoAdvancesMinusTheKerning) {
  Font font;
  ASSERT_TRUE(Load(font, SmallFont().Bytes()));
  EXPECT_EQ(10, font.m_LineHeight);
  // The apostrophe advances 5, the A advances 7 and the pair is kerned by -2, giving 10. The scale
  // applies to the kerning as well, so a scale of 2 gives 20.
  EXPECT_FLOAT_EQ(5 + 7 - 2, font.GetTextWidth("'A", 1.0f));
  EXPECT_FLOAT_EQ(2 * (5 + 7 - 2), font.GetTextWidth("'A", 2.0f));
  // No pair the other way round; an empty text and undefined codes add nothing.
  EXPECT_FLOAT_EQ(7 + 5, font.GetTextWidth("A'", 1.0f));
  EXPECT_FLOAT_EQ(0, font.GetTextWidth("", 1.0f));
  EXPECT_FLOAT_EQ(7, font.GetTextWidth("zAz", 1.0f));
  // Codes above 127 are negative where char is signed, so the lookup must go through unsigned char
  // to find this glyph.
  EXPECT_FLOAT_EQ(6, font.GetTextWidth("\xC4", 1.0f));
}

// Width and quads treat a gap differently. In 'zA the width finds no pair for ' and z and stays at
// 12, while the quads skip z and still kern the A against the apostrophe, so it's drawn 2 units
// further left.
TEST_F(FontLoad, UndefinedCodeBetweenKernedNeighbours) {
  Font font;
  ASSERT_TRUE(Load(font, SmallFont().Bytes()));
  // The width looks at the next character of the text, which is undefined.
  EXPECT_FLOAT_EQ(5 + 7, font.GetTextWidth("'zA", 1.0f));

  // The quads kern against the previous defined character.
  CachedText text;
  text.m_pFont = &font;
  text.AddText("'zA", D3DXVECTOR2(20.0f, 10.0f), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  text.CreateBuffers(16);
  text.BuildVertices();
  // The undefined z makes no quad. Each quad takes four vertices, so the A starts at v[4].
  ASSERT_EQ(2u, text.m_QuadCount);
  const CachedText::Vertex* v = reinterpret_cast<const CachedText::Vertex*>(text.m_pVertices->Lock(false));
  // Positions are shifted by half a pixel, so the start at 20 becomes 20.5 before the glyph offset
  // is added.
  EXPECT_FLOAT_EQ(20.5f + 1, v[0].x);           // apostrophe: x offset 1
  EXPECT_FLOAT_EQ(20.5f + 5 + 0 - 2, v[4].x);   // 'A': pen 5, offset 0, kerning -2
  EXPECT_FLOAT_EQ(10.5f + 2, v[4].y);           // y offset 2
  EXPECT_FLOAT_EQ(20.5f + 3 + 4, v[5].x);       // width 4
  EXPECT_FLOAT_EQ(10.5f + 2 + 6, v[6].y);       // height 6
  // The glyph is 4 x 6 texels and the texture 64 x 16, so its right edge is at 4 / 64 and its
  // bottom at 6 / 16.
  EXPECT_FLOAT_EQ(4.0f / 64, v[5].u);
  EXPECT_FLOAT_EQ(6.0f / 16, v[6].v);
}

TEST_F(FontLoad, DataBeyondItsSizeIsRefusedAndTheFontStaysAsItWas) {
  Font font;
  ASSERT_TRUE(Load(font, SmallFont().Bytes()));
  IDirect3DTexture9* texture = font.m_pTexture.Get();

  FontFile other = SmallFont();
  // Height, advances and pairs all differ from the loaded font, so a load that stored anything
  // before refusing the data would be noticed.
  other.lineHeight = 99;
  for (GlyphRecord& g : other.glyphs) g.advance = 50;
  other.pairs.push_back({65, 39, 7});
  const std::string good = other.Bytes();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated by one byte", good.substr(0, good.size() - 1)},
      {"truncated inside the glyphs", good.substr(0, 40)},
      {"header only", good.substr(0, 32)},
      {"shorter than the header", good.substr(0, 31)},
      {"glyph count beyond the data", other.Bytes(4)},
      {"glyph count near 2^31", other.Bytes(0x7FFFFFFF)},
      {"negative glyph count", other.Bytes(0xFFFFFFFF)},
      {"pair count beyond the data", other.Bytes(-1, 1000)},
      {"image size beyond the data", other.Bytes(-1, -1, int64_t(other.image.size()) + 1)},
      {"image size near 2^32", other.Bytes(-1, -1, 0xFFFFFFF0)},
      {"wrong magic", "fnt1" + good.substr(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Load(font, c.bytes));
    EXPECT_EQ(10, font.m_LineHeight);
    EXPECT_EQ(texture, font.m_pTexture);
    EXPECT_FLOAT_EQ(7, font.GetGlyph('A').m_Advance);
    EXPECT_EQ(1u, font.m_KerningPairs.size());
    EXPECT_FLOAT_EQ(5 + 7 - 2, font.GetTextWidth("'A", 1.0f));
  }
  EXPECT_FALSE(font.LoadFromMemory(nullptr, 100));
  // The whole file, with an image of no extra bytes, still loads.
  EXPECT_TRUE(Load(font, good));
  EXPECT_EQ(99, font.m_LineHeight);
}

// With this encoding the file holds UTF-16 codes, which are mapped to code page 1252 slots: 0x20AC
// goes to 0x80. The euro glyph is a copy of the A, so the width below is 7 + 6.
TEST_F(FontLoad, EncodingOneReadsUtf16Codes) {
  FontFile file = SmallFont();
  file.encoding = '1';
  file.glyphs[2].code = 0x00C4;             // A with diaeresis: 0xC4 in code page 1252
  file.glyphs.push_back(file.glyphs[1]);
  file.glyphs.back().code = 0x20AC;         // the euro sign: 0x80
  Font font;
  ASSERT_TRUE(Load(font, file.Bytes()));
  EXPECT_TRUE(font.GetGlyph(0xC4).m_bDefined);
  EXPECT_TRUE(font.GetGlyph(0x80).m_bDefined);
  EXPECT_TRUE(font.GetGlyph('A').m_bDefined);
  EXPECT_FALSE(font.GetGlyph(0x20).m_bDefined);
  EXPECT_FLOAT_EQ(7 + 6, font.GetTextWidth("\x80\xC4", 1.0f));
}

TEST_F(FontLoad, LoadingTwiceReplacesSlotBySlotAndReleasesTheOldTexture) {
  Font font;
  ASSERT_TRUE(Load(font, SmallFont().Bytes()));
  IDirect3DTexture9* first = font.m_pTexture.Get();
  // The extra reference keeps the old texture valid after the font lets go of it. When Release
  // then returns 0, the font had kept no reference of its own.
  first->AddRef();
  FontFile second = SmallFont();
  second.glyphs = {{65, 0, 0, 0, 0, 4, 6, 11}};
  second.pairs.clear();
  ASSERT_TRUE(Load(font, second.Bytes()));
  EXPECT_NE(first, font.m_pTexture);
  EXPECT_EQ(0u, first->Release());
  EXPECT_FLOAT_EQ(11, font.GetGlyph('A').m_Advance);
  EXPECT_TRUE(font.GetGlyph('\'').m_bDefined);  // kept from the first load
  // Glyph slots missing from the second file survive, but the kerning pairs are replaced as a
  // whole.
  EXPECT_EQ(0u, font.m_KerningPairs.size());
}

// The sizes in this file are right, so it passes the checks and the glyphs are stored before the
// image turns out to be unreadable. A false result therefore doesn't mean that the font is
// unchanged, and nothing is counted for it.
TEST_F(FontLoad, ATextureThatCannotBeMadeFailsButKeepsTheGlyphs) {
  FontFile file = SmallFont();
  file.image = std::string(64, 'z');  // no image format
  Font font;
  EXPECT_FALSE(Load(font, file.Bytes()));
  EXPECT_EQ(nullptr, font.m_pTexture);
  EXPECT_TRUE(font.GetGlyph('A').m_bDefined);
  EXPECT_EQ(0u, DeviceStateManager::Instance()->m_Counters[DeviceStateManager::kLoadedTextures]);

  // Here the image is good and the device refuses to create the texture, which must give the same
  // result.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(Load(font, SmallFont().Bytes()));
  EXPECT_EQ(nullptr, font.m_pTexture);
}

TEST_F(FontLoad, TextureBytesAreCounted) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const DWORD total = manager->m_Counters[DeviceStateManager::kTotal];
  Font font;
  ASSERT_TRUE(Load(font, SmallFont().Bytes()));
  D3DSURFACE_DESC desc;
  font.m_pTexture->GetLevelDesc(0, &desc);
  EXPECT_EQ(64u, desc.Width);
  EXPECT_EQ(16u, desc.Height);
  EXPECT_EQ(1u, font.m_pTexture->GetLevelCount());
  // One level of 64 x 16 texels at 4 bytes adds 4096. More mip levels would raise the sum.
  EXPECT_EQ(total + 64 * 16 * 4, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(64u * 16 * 4, manager->m_Counters[DeviceStateManager::kLoadedTextures]);
}

TEST_F(FontLoad, FileAndResource) {
  const std::string bytes = SmallFont().Bytes();
  const std::string folder = TestSupport::MakeScratchFolder("fonts");
  TestSupport::WriteFile(folder + "/Small.fnt", bytes);
  Font font;
  EXPECT_FALSE(font.LoadFromFile((folder + "/Missing.fnt").c_str()));
  EXPECT_TRUE(font.LoadFromFile((folder + "/Small.fnt").c_str()));

  const std::string corrupt = bytes.substr(0, bytes.size() / 2);
  const auto* good = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* bad = reinterpret_cast<const unsigned char*>(corrupt.data());
  // A row of nulls ends the table. Each entry gives the start of its data and the address just
  // past the end.
  const PlatformResourceEntry table[] = {
      {10, nullptr, 0, "GOOD.FNT", good, good + bytes.size()},
      {10, nullptr, 0, "BAD.FNT", bad, bad + corrupt.size()},
      {0, nullptr, 0, nullptr, nullptr, nullptr},
  };
  Platform::SetResourceTable(table);
  Font fromResource;
  EXPECT_FALSE(fromResource.LoadFromResource("BAD.FNT"));
  EXPECT_FALSE(fromResource.LoadFromResource("NOPE.FNT"));
  // The name is found although its case differs from the entry in the table.
  EXPECT_TRUE(fromResource.LoadFromResource("good.fnt"));
  // The table and its bytes are local, so they are withdrawn before the function returns.
  Platform::SetResourceTable(nullptr);
}

TEST(FontColour, ChannelsConvertAndPackAsArgb) {
  const struct {
    D3DXCOLOR colour;
    D3DCOLOR expected;
  } cases[] = {
      {{1, 0, 0, 0.5f}, 0x80FF0000},
      {{2, -1, 0.25f, 1}, 0xFFFF0040},
      {{0.002f, 0.001f, 0.999f, 0}, 0x000100FF},
      {{0, 1, 0, 1}, 0xFF00FF00},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, ConvertColor(c.colour));
}

// The fonts the build generates and embeds.
class FontGenerated : public FontLoad {};

TEST_F(FontGenerated, BothFontsDefineTheirWholeSet) {
  std::vector<int> latin, cyrillic;
  for (int c = 32; c <= 126; ++c) latin.push_back(c), cyrillic.push_back(c);
  for (int c = 0x80; c <= 0xFF; ++c) {
    // These five codes have no character in code page 1252, so the Latin font isn't expected to
    // define them.
    if (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) latin.push_back(c);
  }
  for (int c = 0xC0; c <= 0xFF; ++c) cyrillic.push_back(c);
  // In code page 1251 the letter Ё and its small form lie outside the block from 0xC0 to 0xFF, so
  // they are added one by one.
  cyrillic.push_back(0xA8);
  cyrillic.push_back(0xB8);

  const struct {
    const char* name;
    const std::vector<int>& codes;
    std::string word;
  } fonts[] = {
      {"NEWFONT.FNT", latin, "Aus"},
      {"RUSFONT.FNT", cyrillic, "\xC2\xFB\xEA\xEB"},  // "Выкл" in code page 1251
  };
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.name);
    Font font;
    ASSERT_TRUE(font.LoadFromResource(f.name));
    EXPECT_EQ(43, font.m_LineHeight);
    for (int code : f.codes) EXPECT_TRUE(font.GetGlyph((unsigned char)code).m_bDefined) << code;
    D3DSURFACE_DESC desc;
    font.m_pTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(512u, desc.Width);
    EXPECT_EQ(512u, desc.Height);
    EXPECT_GT(font.GetTextWidth(f.word, 1.0f), 0.0f);
    // Kerning pairs among ASCII characters only.
    for (const Font::KerningPair& pair : font.m_KerningPairs) {
      EXPECT_LT(pair.first, 128);
      EXPECT_LT(pair.second, 128);
    }
  }
  Font latinFont;
  ASSERT_TRUE(latinFont.LoadFromResource("NEWFONT.FNT"));
  EXPECT_FALSE(latinFont.GetGlyph(0x81).m_bDefined);
}

}  // namespace
