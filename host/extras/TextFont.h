// One line of screen-space text from a bitmap font described in the BMFont
// text format (a ".fnt" descriptor beside a texture).
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <istream>
#include <memory>
#include <string>

#include "BufferManager.h"

class TextFont {
public:
  struct Glyph {
    float u, v, uSize, vSize;
    float width, height, xoffset, yoffset, xadvance;
  };
  enum { kQuads = 200, kVertices = 4 * kQuads, kIndices = 6 * kQuads };

  TextFont();
  ~TextFont();
  TextFont(const TextFont&) = delete;
  TextFont& operator=(const TextFont&) = delete;

  // The descriptor as an RT_RCDATA resource, the texture as an image resource.
  HRESULT CreateFromResources(IDirect3DDevice9* device, int descriptorId, int textureId);
  // name + ".fnt" and name + ".tga"; a relative name is taken from the
  // program's folder.
  HRESULT CreateFromFiles(IDirect3DDevice9* device, const std::string& name);

  unsigned MeasureText(const std::string& text) const;
  // Draws at (x, y), the top of the line; texts longer than kQuads characters
  // are drawn in several batches.
  void DrawText(int x, int y, const std::string& text);
  // At x - width * horizontal, y - height * vertical.
  void DrawTextAligned(int x, int y, float horizontal, float vertical, const std::string& text);

  // Sets the height in pixels; the scale becomes height / base.
  void SetHeight(float height);
  float GetHeight() const { return m_Height; }
  float GetScale() const { return m_Scale; }
  void SetColor(const D3DXCOLOR& colour) { m_Color = colour; }
  // The background box's colour from ARGB; transparent draws no box.
  void SetBackgroundColor(D3DCOLOR argb);
  const Glyph& GetGlyph(unsigned char c) const { return m_Glyphs[c]; }
  IDirect3DTexture9* GetTexture() const { return m_pTexture; }
  const std::shared_ptr<CManagedVertexBuffer>& GetVertices() const { return m_pVertices; }

  // Reads the "common" and "char" lines of a descriptor.
  void ParseDescriptor(std::istream& stream);

private:
  HRESULT CreateBuffers();
  void FillBuffers();
  void CountTexture();
  void DrawBatch(int x, float pen, int y, const std::string& text, size_t first, size_t count);

  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  Glyph m_Glyphs[256] = {};
  unsigned m_ScaleW = 0, m_ScaleH = 0, m_LineHeight = 0;
  float m_Base = 0.0f;
  float m_Height = 0.0f;
  float m_Scale = 1.0f;
  D3DXCOLOR m_Color = D3DXCOLOR(1, 1, 1, 1);
  D3DXCOLOR m_Background = D3DXCOLOR(0, 0, 0, 0);
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
};
