/*
 * Reads "fnt0" bitmap fonts, measures text with them and draws text and filled rectangles as
 * pre-transformed Direct3D 9 quads. Loading fills a glyph table indexed by character byte, which
 * both measuring and quad building consult. CachedText queues items, turns them into quads on the
 * first Draw and reuses those until Clear; a text too long for its vertex range is kept in memory
 * and drawn in batches. Drawing saves the device states first and restores them afterwards. A
 * shared debug font and its text are made on first request.
 */
#include "Font.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "StartupGlobals.h"
#include "Storage.h"

namespace {

const unsigned int kHeaderSize = 32;
const unsigned int kGlyphRecordSize = 32;
const unsigned int kKerningPairSize = 8;

int32_t ReadInt(const BYTE* p) {
  // Builds the little-endian value byte by byte, so the record needs no alignment: 01 02 00 00
  // gives 513. The unsigned casts keep the top byte's shift out of the sign bit.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

WORD ReadWord(const BYTE* p) { return WORD(p[0] | p[1] << 8); }

// One UTF-16 code unit as a character of the ANSI code page.
char ToAnsi(WORD wide) {
  WCHAR w = wide;
  char c = 0;
  WideCharToMultiByte(CP_ACP, 0, &w, 1, &c, 1, nullptr, nullptr);
  return c;
}

// For example 0.5 gives 127.5 + 0.5 = 128. A NaN fails both comparisons and gives 0.
BYTE ChannelByte(float c) {
  if (c >= 1.0f) return 255;
  if (c > 0.0f) return BYTE(int(c * 255.0f + 0.5f));
  return 0;
}

// Returned by reference when no font is loaded; its m_bDefined is false, so measuring and building
// skip it.
const Font::Glyph kUndefinedGlyph{};

}  // namespace

D3DCOLOR ConvertColor(const D3DXCOLOR& colour) {
  return D3DCOLOR(ChannelByte(colour.a)) << 24 | D3DCOLOR(ChannelByte(colour.r)) << 16 |
         D3DCOLOR(ChannelByte(colour.g)) << 8 | ChannelByte(colour.b);
}

// Font ------------------------------------------------------------------------

Font::~Font() = default;

bool Font::LoadFromMemory(const void* data, unsigned int size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  // The size is tested before the tag and header are read, so short data is never read past its
  // end.
  if (!bytes || size < kHeaderSize || std::memcmp(bytes, "fnt0", 4) != 0) return false;

  // The added zero makes the single byte a string for atoi. Anything but a digit gives 0, and only
  // 1 selects 16-bit character codes below.
  const char digit[2] = {char(bytes[4]), 0};
  const int encoding = std::atoi(digit);
  const int lineHeight = ReadInt(bytes + 8);
  const int textureWidth = ReadInt(bytes + 12);
  const int textureHeight = ReadInt(bytes + 16);
  // Sizes go through uint32_t into 64 bits, so a negative count turns into a huge one and the sums
  // below cannot wrap around: a count of -1 becomes 4294967295 and fails the size check.
  const uint64_t imageSize = uint32_t(ReadInt(bytes + 20));
  const uint64_t glyphCount = uint32_t(ReadInt(bytes + 24));
  const uint64_t pairCount = uint32_t(ReadInt(bytes + 28));
  // Every count and the image must lie within the data.
  const uint64_t glyphsAt = kHeaderSize;
  // With 2 glyphs and 3 pairs, the pairs start at 32 + 64 = 96 and the image at 96 + 24 = 120, so
  // a 100-byte image needs at least 220 bytes of data.
  const uint64_t pairsAt = glyphsAt + glyphCount * kGlyphRecordSize;
  const uint64_t imageAt = pairsAt + pairCount * kKerningPairSize;
  if (imageAt + imageSize > size) return false;

  // Nothing above this line touches the font, which is what leaves it unchanged when the data is
  // refused.
  m_LineHeight = lineHeight;
  // One slot for each unsigned char value, so GetGlyph can index without a range check.
  m_Glyphs.resize(256);
  const float width = float(textureWidth), height = float(textureHeight);
  for (uint64_t i = 0; i < glyphCount; ++i) {
    const BYTE* record = bytes + glyphsAt + i * kGlyphRecordSize;
    // If two records end up with the same byte, which can happen when the code page lacks their
    // characters, the later one overwrites the earlier.
    const unsigned char code = encoding == 1 ? (unsigned char)ToAnsi(ReadWord(record)) : record[0];
    Glyph& glyph = m_Glyphs[code];
    const int w = ReadInt(record + 20), h = ReadInt(record + 24);
    // Texel positions become fractions of the texture size: x 64 and width 16 in a texture 256
    // wide give 0.25 on the left and 0.3125 on the right.
    const float uL = float(ReadInt(record + 12)) / width;
    const float vT = float(ReadInt(record + 16)) / height;
    const float du = float(w) / width, dv = float(h) / height;
    glyph.m_Width = float(w);
    glyph.m_Height = float(h);
    glyph.m_TexWidth = du;
    glyph.m_TexHeight = dv;
    // BuildVertices pairs these four with its corners by index, so both must keep the same order.
    glyph.m_TexCoords[0] = D3DXVECTOR2(uL, vT);
    glyph.m_TexCoords[1] = D3DXVECTOR2(uL + du, vT);
    glyph.m_TexCoords[2] = D3DXVECTOR2(uL + du, vT + dv);
    glyph.m_TexCoords[3] = D3DXVECTOR2(uL, vT + dv);
    glyph.m_XOffset = float(ReadInt(record + 4));
    glyph.m_YOffset = float(ReadInt(record + 8));
    glyph.m_Advance = float(ReadInt(record + 28));
    glyph.m_bDefined = true;
  }

  m_KerningPairs.clear();
  for (uint64_t i = 0; i < pairCount; ++i) {
    const BYTE* record = bytes + pairsAt + i * kKerningPairSize;
    const KerningPair pair = {ReadWord(record), ReadWord(record + 2), ReadInt(record + 4)};
    m_KerningPairs.push_back(pair);
    // Stored with the first character's glyph under the second as signed char, the same cast
    // Kerning uses; with another cast, characters above 127 would not be found.
    m_Glyphs[(unsigned char)ToAnsi(pair.first)].m_Kerning[(signed char)ToAnsi(pair.second)] = pair.amount;
  }

  DeviceStateManager* manager = DeviceStateManager::Instance();
  IDirect3DTexture9* texture = nullptr;
  // The managed pool lets the texture survive a device reset without loading the font again.
  const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      manager->m_pDevice, bytes + imageAt, UINT(imageSize), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
      D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr, &texture);
  if (FAILED(hr) || !texture) return false;
  m_pTexture.Reset(texture);
  const UINT textureBytes = GetTextureByteSize(texture);
  manager->m_Counters[DeviceStateManager::kTotal] += textureBytes;
  manager->m_Counters[DeviceStateManager::kLoadedTextures] += textureBytes;
  return true;
}

bool Font::LoadFromFile(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::vector<BYTE> data;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) {
      data.resize(size_t(size));
      std::fseek(file, 0, SEEK_SET);
      // Trims the data to what was really read. An empty or unreadable file leaves no data, which
      // LoadFromMemory refuses.
      data.resize(std::fread(data.data(), 1, data.size(), file));
    }
  }
  std::fclose(file);
  return LoadFromMemory(data.data(), unsigned(data.size()));
}

bool Font::LoadFromResource(const char* name) {
  HRSRC info = FindResourceA(nullptr, name, RT_RCDATA);
  if (!info) return false;
  // Resource memory belongs to the module and needs no release. A failed lock gives null, which
  // LoadFromMemory refuses.
  const void* data = LockResource(LoadResource(nullptr, info));
  return LoadFromMemory(data, SizeofResource(nullptr, info));
}

const Font::Glyph& Font::GetGlyph(unsigned char c) const {
  return m_Glyphs.empty() ? kUndefinedGlyph : m_Glyphs[c];
}

int Font::Kerning(const Glyph& glyph, char next) {
  const auto found = glyph.m_Kerning.find((signed char)next);
  return found == glyph.m_Kerning.end() ? 0 : found->second;
}

// Adds each defined glyph's advance and its kerning with the next character, then scales. Advances
// 10 and 12 with kerning -1 at scale 2 give (9 + 12) * 2 = 42.
float Font::GetTextWidth(const std::string& text, float scale) const {
  float width = 0.0f;
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& glyph = GetGlyph((unsigned char)text[i]);
    if (!glyph.m_bDefined) continue;
    const int k = i + 1 < text.size() ? Kerning(glyph, text[i + 1]) : 0;
    width += (glyph.m_Advance + float(k)) * scale;
  }
  return width;
}

void Font::DrawRect(int left, int top, int right, int bottom, const D3DXCOLOR& colour) {
  struct RectVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  // Shared by all calls: the indices are written once per buffer, the vertices on each call.
  static std::shared_ptr<CManagedVertexBuffer> s_pVertices;
  static std::shared_ptr<CManagedIndexBuffer> s_pIndices;

  DeviceStateManager* manager = DeviceStateManager::Instance();
  IDirect3DDevice9* device = manager->m_pDevice;
  if (!device) return;
  // Made on first use, and again when the pools were destroyed since.
  if (!s_pVertices || s_pVertices->m_pBufferInfo.expired() || s_pIndices->m_pBufferInfo.expired()) {
    s_pVertices = CVertexBufferManager::Instance()->CreateBuffer(4 * sizeof(RectVertex), fvf,
                                                                 D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                 D3DPOOL_DEFAULT, false, "Font::DrawRect");
    s_pIndices = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                               false, "Font::DrawRect");
    // Two triangles over vertices ordered top-left, top-right, bottom-left, bottom-right, an order
    // that differs from the quads of CachedText.
    const WORD indices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(s_pIndices->Lock(true), indices, sizeof(indices));
  }

  const D3DCOLOR c = ConvertColor(colour);
  const RectVertex vertices[4] = {
      {float(left), float(top), 0.0f, 1.0f, c},
      {float(right), float(top), 0.0f, 1.0f, c},
      {float(left), float(bottom), 0.0f, 1.0f, c},
      {float(right), float(bottom), 0.0f, 1.0f, c},
  };
  std::memcpy(s_pVertices->Lock(true), vertices, sizeof(vertices));
  // The buffer pointers and offsets are read only after both updates.
  s_pVertices->Update();
  s_pIndices->Update();

  manager->PushStates();
  device->SetStreamSource(0, s_pVertices->m_pBuffer, s_pVertices->m_Offset, sizeof(RectVertex));
  device->SetIndices(s_pIndices->m_pBuffer);
  // No vertex shader: the vertices already hold screen positions.
  device->SetVertexShader(nullptr);
  device->SetFVF(fvf);
  for (DWORD stage = 0; stage < 3; ++stage) device->SetTexture(stage, nullptr);
  // With no texture bound, colour and alpha both come from the vertex alone.
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage < 3; ++stage) {
    manager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Without the depth test the rectangle covers whatever was drawn before it.
  manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  manager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  if (s_pVertices->m_pBuffer && s_pIndices->m_pBuffer) {
    // The range sits at a byte offset in its buffer while the draw wants an index number: offset
    // 120 with 2-byte indices starts at index 60.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_pIndices->m_Offset / s_pIndices->m_ElementSize, 2);
  }
  manager->PopStates();
}

// CachedText --------------------------------------------------------------------

int CachedText::AddText(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour,
                        float scale) {
  // Position (10.7, 20.2) becomes (10.5, 20.5). Queue all items between Clear and the first Draw,
  // since adding one does not trigger a rebuild.
  const Item item = {text, std::floor(position.x) + 0.5f, std::floor(position.y) + 0.5f, colour, scale};
  m_Items.push_back(item);
  // Counts bytes, including those without a glyph, so it is an upper bound for the quads.
  // BuildVertices sizes its output by it.
  m_CharacterCount += unsigned(text.size());
  return m_pFont ? int(m_pFont->GetTextWidth(text, scale)) : 0;
}

void CachedText::AddAlignedText(const std::string& text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                                const D3DXCOLOR& colour, float scale) {
  D3DXVECTOR2 p = position;
  if (m_pFont) {
    // A text 40 pixels wide at x 100 with alignment 0.5 starts at 80, before AddText snaps it to
    // the pixel grid. Without a font the position is not shifted.
    p.x -= m_pFont->GetTextWidth(text, scale) * alignment.x;
    p.y -= float(m_pFont->m_LineHeight) * scale * alignment.y;
  }
  AddText(text, p, colour, scale);
}

// The buffers stay for the next text; resetting m_bBuilt makes the next Draw build again.
void CachedText::Clear() {
  m_Items.clear();
  m_CharacterCount = 0;
  m_bBuilt = false;
}

// Clipping is off until this is called, because IsQuadVisible takes a left of INT_MIN to mean no
// rectangle. Quads are tested only while being built, so set it before the first Draw.
void CachedText::SetClipRect(int left, int top, int right, int bottom) {
  m_ClipA.left = m_ClipB.left = left;
  m_ClipA.top = m_ClipB.top = top;
  m_ClipA.right = m_ClipB.right = right;
  m_ClipA.bottom = m_ClipB.bottom = bottom;
}

void CachedText::CreateBuffers(unsigned int characters) {
  m_pStateManager = DeviceStateManager::Instance();
  m_pDevice = m_pStateManager->m_pDevice;
  // 16384 quads use 65536 vertices, whose highest index 65535 is the largest a WORD holds.
  characters = std::min<unsigned int>(characters, kMaxCharacters);
  m_Capacity = characters;
  m_VertexCapacity = 4 * characters;
  m_IndexCapacity = 6 * characters;
  if (!characters || !m_pDevice) return;
  m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(4 * sizeof(Vertex) * characters, kFVF,
                                                               D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                               D3DPOOL_DEFAULT, true, "CachedText");
  m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD) * characters, D3DFMT_INDEX16,
                                                             D3DUSAGE_WRITEONLY, true, "CachedText");
  // The index pattern depends only on the quad's number, so it is written once here and serves any
  // text. Quad 2 gets 8, 9, 10, 10, 11, 8.
  WORD* index = reinterpret_cast<WORD*>(m_pIndices->Lock(true));
  for (unsigned int k = 0; k < characters; ++k) {
    const WORD first = WORD(4 * k);
    const WORD quad[6] = {first, WORD(first + 1), WORD(first + 2), WORD(first + 2), WORD(first + 3), first};
    std::memcpy(index + 6 * k, quad, sizeof(quad));
  }
}

int CachedText::ClipCode(const D3DXVECTOR2& point) const {
  // Adds 8 for left, 4 for right, 2 for above and 1 for below; 0 means inside, edges included. A
  // point left of and above the rectangle gives 10.
  int code = point.x < float(m_ClipB.left) ? 8 : point.x > float(m_ClipB.right) ? 4 : 0;
  code += point.y < float(m_ClipB.top) ? 2 : point.y > float(m_ClipB.bottom) ? 1 : 0;
  return code;
}

int CachedText::ClipCodeA(const D3DXVECTOR2& point) const {
  int code = point.x < float(m_ClipA.left) ? 8 : point.x > float(m_ClipA.right) ? 4 : 0;
  code += point.y < float(m_ClipA.top) ? 2 : point.y > float(m_ClipA.bottom) ? 1 : 0;
  return code;
}

// When all corners share one code, the quad is wholly inside or wholly beyond the same side.
// Otherwise each corner must lie inside the second rectangle. With both set to 0..100, a quad from
// x 90 to 110 has codes 0 and 4 and is dropped.
bool CachedText::IsQuadVisible(const D3DXVECTOR2 corners[4]) const {
  if (m_ClipA.left == INT_MIN) return true;
  const int first = ClipCodeA(corners[0]);
  bool same = true;
  for (int i = 1; i < 4; ++i) same = same && ClipCodeA(corners[i]) == first;
  if (same) return first == 0;
  for (int i = 0; i < 4; ++i) {
    if (ClipCode(corners[i]) != 0) return false;
  }
  return true;
}

void CachedText::BuildVertices() {
  m_QuadCount = 0;
  m_Overflow.clear();
  if (!m_pFont) return;
  // The quads go straight into the range when they fit it, else they are
  // kept here and drawn in batches.
  const bool fits = m_CharacterCount <= m_Capacity && m_pVertices;
  if (!fits) m_Overflow.resize(size_t(m_CharacterCount) * 4);
  Vertex* out = fits ? reinterpret_cast<Vertex*>(m_pVertices->Lock(true)) : m_Overflow.data();

  for (const Item& item : m_Items) {
    const D3DCOLOR colour = ConvertColor(item.colour);
    const float s = item.scale;
    float pen = 0.0f;
    const Font::Glyph* previous = nullptr;
    for (char ch : item.text) {
      const Font::Glyph& glyph = m_pFont->GetGlyph((unsigned char)ch);
      if (!glyph.m_bDefined) continue;
      // Kerning belongs to the pair, so it is looked up on the last defined glyph and shifts this
      // one.
      const float k = previous ? float(Font::Kerning(*previous, ch)) : 0.0f;
      // Pen 10, offset 2 and kerning -1 at scale 2 for an item at 100.5 give 11 * 2 + 100.5 =
      // 122.5.
      const float x0 = (pen + glyph.m_XOffset + k) * s + item.x;
      const float y0 = glyph.m_YOffset * s + item.y;
      const float x1 = x0 + glyph.m_Width * s;
      const float y1 = y0 + glyph.m_Height * s;
      const D3DXVECTOR2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
      Vertex* quad = out + 4 * m_QuadCount;
      for (int i = 0; i < 4; ++i) {
        quad[i] = {corners[i].x, corners[i].y, 0.0f, 1.0f, colour, glyph.m_TexCoords[i].x, glyph.m_TexCoords[i].y};
      }
      // The quad is already written; only counting it keeps it. A clipped quad's slot is reused by
      // the next one.
      if (IsQuadVisible(corners)) ++m_QuadCount;
      // The pen stays unscaled and moves on for clipped glyphs too, so the rest of the text keeps
      // its place.
      pen += k + glyph.m_Advance;
      previous = &glyph;
    }
  }
  // Draw reads an empty vector as a sign that the quads are already in the vertex range, so it
  // must be emptied when they fit.
  m_Overflow.resize(fits ? 0 : size_t(m_QuadCount) * 4);
}

void CachedText::Draw() {
  if (!m_CharacterCount) return;
  if (!m_bBuilt) {
    const unsigned int needed = std::min<unsigned int>(m_CharacterCount, kMaxCharacters);
    // The spare 1000 lets a somewhat longer text reuse the buffers: 200 characters give room for
    // 1200. Capping the need at the maximum keeps a longer text from recreating them on each
    // build.
    if (!m_pVertices || m_Capacity < needed) CreateBuffers(m_CharacterCount + 1000);
    BuildVertices();
    m_bBuilt = true;
  }
  if (!m_pDevice || !m_pVertices || !m_pIndices || !m_QuadCount) return;

  DeviceStateManager* manager = m_pStateManager;
  manager->PushStates();
  // Vertex colour times texture, for colour and alpha alike, so one font texture serves text of
  // any colour.
  manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  manager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  manager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  manager->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  manager->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  manager->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  manager->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  for (DWORD stage = 1; stage < 3; ++stage) {
    manager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  manager->SetRenderState(D3DRS_LIGHTING, FALSE);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

  m_pDevice->SetTexture(0, m_pFont ? m_pFont->m_pTexture.Get() : nullptr);
  m_pDevice->SetTexture(1, nullptr);
  m_pDevice->SetTexture(2, nullptr);
  m_pDevice->SetFVF(kFVF);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  if (m_Overflow.empty()) {
    DrawBatch(m_QuadCount);
  } else {
    // With 20000 quads and a capacity of 16384, two batches of 16384 and 3616 are drawn. Each
    // starts at the front of the vertex range, so the same indices fit both.
    for (unsigned int first = 0; first < m_QuadCount; first += m_Capacity) {
      const unsigned int quads = std::min(m_Capacity, m_QuadCount - first);
      std::memcpy(m_pVertices->Lock(true), &m_Overflow[size_t(first) * 4], size_t(quads) * 4 * sizeof(Vertex));
      DrawBatch(quads);
    }
  }
  manager->PopStates();
}

// Expects the quads at the start of the vertex range. Three quads draw 12 vertices as 6 triangles.
void CachedText::DrawBatch(unsigned int quads) {
  m_pVertices->Update();
  m_pIndices->Update();
  if (!m_pVertices->m_pBuffer || !m_pIndices->m_pBuffer) return;
  m_pDevice->SetStreamSource(0, m_pVertices->m_pBuffer, m_pVertices->m_Offset, sizeof(Vertex));
  m_pDevice->SetIndices(m_pIndices->m_pBuffer);
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * quads, m_pIndices->m_Offset / sizeof(WORD),
                                  2 * quads);
}

// Debug labels ------------------------------------------------------------------

namespace {
CDebugFont* g_pDebugFont = nullptr;
}  // namespace

void DestroyDebugFont() {
  delete g_pDebugFont;
  g_pDebugFont = nullptr;
}

CDebugFont::CDebugFont() {
  // Beside the program, never in the working folder.
  m_Font.LoadFromFile((GetProgramFolder() + "NewFont.fnt").c_str());
  // The text points at the font in the same object, so the two live and die together. If the file
  // did not load, no glyph is defined and labels have width 0 and draw nothing.
  m_Text.m_pFont = &m_Font;
}

CDebugFont* GetDebugFont() {
  // Created without a lock, so first calls must not race on several threads.
  if (!g_pDebugFont) g_pDebugFont = new CDebugFont();
  return g_pDebugFont;
}

void AddFontRows() {
  Startup::AddRow(Startup::DebugOverlayPointer, nullptr, CDebugInfo::Destroy);
  Startup::AddRow(Startup::DebugFontPointer, nullptr, DestroyDebugFont);
}
