// Bitmap fonts in the "fnt0" format (one glyph texture, per-glyph rectangles,
// offsets, advances and kerning) and text cached as pooled screen quads.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "ComHolder.h"

class DeviceStateManager;

// Four float channels (red, green, blue, alpha) as an ARGB colour: 255 from
// 1 up, (int)(c * 255 + 0.5) between 0 and 1, else 0.
D3DCOLOR ConvertColor(const D3DXCOLOR& colour);

class Font {
 public:
  struct Glyph {
    std::map<signed char, int> m_Kerning;  // following character -> pixels
    bool m_bDefined = false;
    D3DXVECTOR2 m_TexCoords[4];  // top-left, top-right, bottom-right, bottom-left
    float m_Width = 0, m_Height = 0;
    float m_TexWidth = 0, m_TexHeight = 0;
    float m_XOffset = 0, m_YOffset = 0;
    float m_Advance = 0;
  };
  struct KerningPair {
    WORD first, second;
    int amount;
  };

  Font() = default;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Parses a "fnt0" image and creates the texture. Data whose counts or
  // image size reach past its end is refused and the font stays as it was.
  bool LoadFromMemory(const void* data, unsigned int size);
  bool LoadFromFile(const char* path);
  // The executable's RT_RCDATA resource of that name; false when it is
  // missing or does not parse.
  bool LoadFromResource(const char* name);

  float GetTextWidth(const std::string& text, float scale) const;
  // A filled, blended rectangle in screen pixels; uses no data of the font.
  static void DrawRect(int left, int top, int right, int bottom, const D3DXCOLOR& colour);

  // The glyph of a character; an undefined one before any load.
  const Glyph& GetGlyph(unsigned char c) const;
  static int Kerning(const Glyph& glyph, char next);

  ComHolder<IDirect3DTexture9> m_pTexture;
  std::vector<Glyph> m_Glyphs;  // 256 slots once loaded
  std::vector<KerningPair> m_KerningPairs;
  int m_LineHeight = 0;
};

// Text items turned into screen-space quads once, kept in pooled ranges until
// cleared and drawn with one indexed draw per batch.
class CachedText {
 public:
  // Quads one indexed draw can address with 16-bit indices.
  enum { kMaxCharacters = 16384 };

  struct Item {
    std::string text;
    float x, y;
    D3DXCOLOR colour;
    float scale;
  };
  // x, y, z, rhw, colour, u, v.
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };
  static const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

  CachedText() = default;
  CachedText(const CachedText&) = delete;
  CachedText& operator=(const CachedText&) = delete;

  // Width of the text in whole pixels. The item is placed at the pixel
  // centre below and left of (x, y).
  int AddText(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float scale);
  // Alignment (0, 0) anchors the top-left corner, (1, 1) the bottom-right.
  void AddAlignedText(const std::string& text, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                      const D3DXCOLOR& colour, float scale);
  void Draw();
  void Clear();

  // Both clip rectangles; quads are drawn whole or not at all.
  void SetClipRect(int left, int top, int right, int bottom);

  void CreateBuffers(unsigned int characters);
  void BuildVertices();
  bool IsQuadVisible(const D3DXVECTOR2 corners[4]) const;
  int ClipCode(const D3DXVECTOR2& point) const;

  std::vector<Item> m_Items;
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  IDirect3DDevice9* m_pDevice = nullptr;
  DeviceStateManager* m_pStateManager = nullptr;
  unsigned int m_VertexCapacity = 0;
  unsigned int m_IndexCapacity = 0;
  unsigned int m_Capacity = 0;
  Font* m_pFont = nullptr;
  unsigned int m_CharacterCount = 0;
  bool m_bBuilt = false;
  unsigned int m_QuadCount = 0;
  struct {
    int left = INT_MIN, right = 0, top = 0, bottom = 0;
  } m_ClipA;
  struct {
    int left = 0, top = 0, right = 0, bottom = 0;
  } m_ClipB;
  bool m_bLinearFiltering = true;

 private:
  int ClipCodeA(const D3DXVECTOR2& point) const;
  // Uploads the quads of one batch into the vertex range and draws them.
  void DrawBatch(unsigned int quads);

  // Every kept quad of the last build, when they do not fit the ranges at once.
  std::vector<Vertex> m_Overflow;
};

// The process-wide set of debug labels: a font from "NewFont.fnt" beside the
// program and a text over it.
class Object;
struct CDebugFont {
  CDebugFont();
  Font m_Font;
  CachedText m_Text;
  // Selected scene object: the free camera's orbit centre (none by default).
  Object* m_pSelectedObject = nullptr;
};

CDebugFont* GetDebugFont();
// Deletes the set (process exit); the next GetDebugFont makes a new one.
void DestroyDebugFont();

// Adds the start-up rows of the debug font pointer and the debug overlay
// pointer (both empty until first use, deleted at exit).
void AddFontRows();
