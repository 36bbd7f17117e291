/*
 * Draws strings as textured quads in pixel coordinates, one quad for each byte. One of the two
 * Create calls has to succeed first: it makes the buffers, loads the texture, reads the glyph
 * table from the descriptor and writes the indices. DrawText cuts a string into batches and moves
 * the pen; DrawBatch rewrites the vertices and issues one draw call per batch. Measuring and
 * drawing share the glyph advances and the scale, so alignment and background box follow the drawn
 * text.
 */
#include "TextFont.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DeviceStateManager.h"
#include "Font.h"
#include "Storage.h"

namespace {

// The position is already in screen space, so no matrices apply. FontVertex must keep this order
// of position, colour and texture coordinates, 28 bytes in all.
const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct FontVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};

// Clamping comes first because a float outside the range of BYTE has no defined conversion. The
// result is cut off, not rounded: 0.5 gives 127 and 1.5 gives 255.
BYTE Channel(float value) { return static_cast<BYTE>(std::min(std::max(value, 0.0f), 1.0f) * 255.0f); }

}  // namespace

TextFont::TextFont() {}

TextFont::~TextFont() {
  if (m_pTexture) m_pTexture->Release();
}

HRESULT TextFont::CreateBuffers() {
  m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(kVertices * sizeof(FontVertex), kFVF,
                                                               D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                               D3DPOOL_DEFAULT, true, "Font");
  // 16-bit indices are enough, as 200 quads have 800 vertices and the highest index is 799.
  m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(kIndices * sizeof(WORD), D3DFMT_INDEX16,
                                                             D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
  return m_pVertices && m_pIndices ? S_OK : E_FAIL;
}

void TextFont::FillBuffers() {
  const D3DCOLOR colour = D3DCOLOR_ARGB(Channel(m_Color.a), Channel(m_Color.r), Channel(m_Color.g), Channel(m_Color.b));
  FontVertex* vertices = reinterpret_cast<FontVertex*>(m_pVertices->Lock(true));
  for (int i = 0; i < kVertices; ++i) vertices[i] = {0, 0, 0, 1, colour, 0, 0};
  WORD* indices = reinterpret_cast<WORD*>(m_pIndices->Lock(true));
  // Quad 1 gets 4, 5, 6 and 5, 7, 6, matching the corner order in DrawBatch: upper left, upper
  // right, lower left, lower right. The pattern does not depend on the text, so it is written once
  // and a batch uses just its beginning.
  for (int i = 0; i < kQuads; ++i) {
    const WORD first = static_cast<WORD>(4 * i);
    const WORD quad[6] = {first, WORD(first + 1), WORD(first + 2), WORD(first + 1), WORD(first + 3), WORD(first + 2)};
    std::memcpy(indices + 6 * i, quad, sizeof quad);
  }
}

void TextFont::CountTexture() {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const UINT bytes = GetTextureByteSize(m_pTexture);
  manager->m_Counters[DeviceStateManager::kTotal] += bytes;
  manager->m_Counters[DeviceStateManager::kLoadedTextures] += bytes;
}

HRESULT TextFont::CreateFromResources(IDirect3DDevice9* device, int descriptorId, int textureId) {
  m_pDevice = device;
  HRESULT hr = CreateBuffers();
  if (FAILED(hr)) return hr;
  // One mip level is loaded. The managed pool lets the texture survive a device reset.
  hr = D3DXCreateTextureFromResourceExA(device, NULL, MAKEINTRESOURCEA(textureId), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                        nullptr, &m_pTexture);
  if (FAILED(hr)) return hr;
  CountTexture();
  HRSRC info = FindResourceA(NULL, MAKEINTRESOURCEA(descriptorId), MAKEINTRESOURCEA(10));
  HGLOBAL resource = info ? LoadResource(NULL, info) : NULL;
  const char* data = resource ? static_cast<const char*>(LockResource(resource)) : nullptr;
  if (!data) return E_FAIL;
  // The length comes from the resource, since its data need not end with a zero.
  std::istringstream stream(std::string(data, SizeofResource(NULL, info)));
  ParseDescriptor(stream);
  FreeResource(resource);
  FillBuffers();
  return S_OK;
}

HRESULT TextFont::CreateFromFiles(IDirect3DDevice9* device, const std::string& name) {
  m_pDevice = device;
  HRESULT hr = CreateBuffers();
  if (FAILED(hr)) return hr;
  const std::string path = GetProgramFolderPath(name);
  hr = D3DXCreateTextureFromFileExA(device, (path + ".tga").c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                    D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &m_pTexture);
  if (FAILED(hr)) return hr;
  CountTexture();
  // Read as raw bytes, so lines may end in a carriage return. That does no harm, because the scans
  // stop after their last number.
  FILE* file = fopen((path + ".fnt").c_str(), "rb");
  if (!file) return E_FAIL;
  std::string text;
  char buffer[4096];
  for (size_t read; (read = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, read);
  fclose(file);
  std::istringstream stream(text);
  ParseDescriptor(stream);
  FillBuffers();
  return S_OK;
}

void TextFont::ParseDescriptor(std::istream& stream) {
  // A line that does not fit makes getline fail, which ends the loop and drops the rest of the
  // descriptor.
  char line[1024];
  while (stream.getline(line, sizeof line)) {
    if (std::strncmp(line, "comm", 4) == 0) {
      unsigned lineHeight, base, scaleW, scaleH;
      int pages;
      if (std::sscanf(line, "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lineHeight, &base, &scaleW,
                      &scaleH, &pages) == 5) {
        m_LineHeight = lineHeight;
        // A base of 32 gives 26. This reduced value is the natural height, at which the scale is
        // 1, and the divisor in SetHeight.
        m_Base = static_cast<float>(base) - 6.0f;
        m_ScaleW = scaleW;
        m_ScaleH = scaleH;
        m_Height = m_Base;
      }
    } else if (std::strncmp(line, "char", 4) == 0) {
      int id, x, y, width, height, xoffset, yoffset, xadvance, page;
      // The "common" line must come earlier, because glyphs are skipped while the texture size is
      // 0. The "chars count" line also gets this far but does not match the pattern. Ids above 255
      // have no place in the table.
      if (std::sscanf(line, "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i", &id,
                      &x, &y, &width, &height, &xoffset, &yoffset, &xadvance, &page) == 9 &&
          id >= 0 && id <= 255 && m_ScaleW && m_ScaleH) {
        Glyph& glyph = m_Glyphs[id];
        // Pixels become fractions of the texture size: x = 64 in a width of 256 gives 0.25.
        glyph.u = static_cast<float>(x) / m_ScaleW;
        glyph.v = static_cast<float>(y) / m_ScaleH;
        glyph.uSize = static_cast<float>(width) / m_ScaleW;
        glyph.vSize = static_cast<float>(height) / m_ScaleH;
        glyph.width = static_cast<float>(width);
        glyph.height = static_cast<float>(height);
        glyph.xoffset = static_cast<float>(xoffset);
        glyph.yoffset = static_cast<float>(yoffset - 7);
        glyph.xadvance = static_cast<float>(xadvance);
      }
    }
  }
}

unsigned TextFont::MeasureText(const std::string& text) const {
  unsigned width = 0;
  // The cast to unsigned char keeps bytes above 127 from becoming negative indices. Characters
  // without a glyph add nothing.
  for (unsigned char c : text) width = static_cast<unsigned>(width + m_Glyphs[c].xadvance);
  return static_cast<unsigned>(width * m_Scale);
}

void TextFont::SetHeight(float height) {
  m_Height = height;
  // Before a descriptor is read the base is 0 and the scale stays 1. With a base of 26, a height
  // of 13 gives 0.5.
  m_Scale = m_Base != 0.0f ? height / m_Base : 1.0f;
}

void TextFont::SetBackgroundColor(D3DCOLOR argb) {
  m_Background = D3DXCOLOR(((argb >> 16) & 0xff) / 255.0f, ((argb >> 8) & 0xff) / 255.0f, (argb & 0xff) / 255.0f,
                           ((argb >> 24) & 0xff) / 255.0f);
}

void TextFont::DrawTextAligned(int x, int y, float horizontal, float vertical, const std::string& text) {
  // Factors of 0, 0.5 and 1 put x at the left edge, middle or right edge: x = 400 with a width of
  // 100 and 0.5 starts at 350.
  DrawText(static_cast<int>(x - MeasureText(text) * horizontal), static_cast<int>(y - m_Height * vertical), text);
}

void TextFont::DrawText(int x, int y, const std::string& text) {
  if (!m_pDevice || !m_pVertices || !m_pIndices) return;
  // Drawn before the glyphs so that they lie on top. The box reaches 2 pixels past the text at the
  // sides and 1 above and below.
  if (m_Background.a > 0.000001f)
    Font::DrawRect(x - 2, y - 1, static_cast<int>(x + MeasureText(text) + 2), static_cast<int>(y + m_Height + 1),
                   m_Background);
  float pen = static_cast<float>(x);
  // 450 characters make batches of 200, 200 and 50; an empty text makes none.
  for (size_t first = 0; first < text.size(); first += kQuads) {
    const size_t count = std::min<size_t>(kQuads, text.size() - first);
    DrawBatch(x, pen, y, text, first, count);
    // DrawBatch moves only its own copy of the pen, so the same advances are added here to place
    // the next batch.
    for (size_t i = first; i < first + count; ++i) pen += m_Glyphs[static_cast<unsigned char>(text[i])].xadvance * m_Scale;
  }
}

void TextFont::DrawBatch(int x, float pen, int y, const std::string& text, size_t first, size_t count) {
  (void)x;
  const D3DCOLOR colour = D3DCOLOR_ARGB(Channel(m_Color.a), Channel(m_Color.r), Channel(m_Color.g), Channel(m_Color.b));
  FontVertex* vertex = reinterpret_cast<FontVertex*>(m_pVertices->Lock(true));
  const float top = static_cast<float>(y);
  for (size_t i = first; i < first + count; ++i, vertex += 4) {
    const Glyph& g = m_Glyphs[static_cast<unsigned char>(text[i])];
    // With the pen at 100, an offset of 2, a width of 10 and a scale of 1.5, the quad runs from
    // 103 to 118.
    const float left = pen + g.xoffset * m_Scale, right = pen + (g.xoffset + g.width) * m_Scale;
    const float upper = top + g.yoffset * m_Scale, lower = top + (g.yoffset + g.height) * m_Scale;
    vertex[0] = {left, upper, 0, 1, colour, g.u, g.v};
    vertex[1] = {right, upper, 0, 1, colour, g.u + g.uSize, g.v};
    vertex[2] = {left, lower, 0, 1, colour, g.u, g.v + g.vSize};
    vertex[3] = {right, lower, 0, 1, colour, g.u + g.uSize, g.v + g.vSize};
    pen += g.xadvance * m_Scale;
  }
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // The states set through the manager below belong to this level and end with PopStates. Buffers,
  // shader, format and textures are set on the device directly.
  manager->PushStates();
  m_pVertices->Update();
  m_pIndices->Update();
  m_pDevice->SetStreamSource(0, m_pVertices->m_pBuffer, m_pVertices->m_Offset, sizeof(FontVertex));
  m_pDevice->SetIndices(m_pIndices->m_pBuffer);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetFVF(kFVF);
  m_pDevice->SetTexture(0, m_pTexture);
  m_pDevice->SetTexture(1, nullptr);
  m_pDevice->SetTexture(2, nullptr);
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  for (DWORD stage = 1; stage < 3; ++stage) {
    manager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  // Texels whose final alpha is 0 are dropped; the others are blended by their alpha.
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  manager->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  manager->SetRenderState(D3DRS_ALPHAREF, 0);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Without the depth test the text covers whatever was drawn before it.
  manager->SetRenderState(D3DRS_ZENABLE, FALSE);
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  // The vertex offset went into the stream in bytes, so the base vertex is 0. SetIndices takes no
  // offset, so the index offset becomes a start index: 2400 bytes give 1200. Fifty characters draw
  // 200 vertices and 100 triangles.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(4 * count),
                                  m_pIndices->m_Offset / sizeof(WORD), static_cast<UINT>(2 * count));
  manager->PopStates();
}
