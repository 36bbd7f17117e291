// Per-format pixel fills of textures and surfaces, a surface copy, alpha from
// luminance, and the merge of one texture's colour with another's alpha.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <string>
#include <vector>

#include "PixelTools.h"

// Colour tables are indexed [column][row].
typedef std::vector<std::vector<D3DXVECTOR3>> ColourTable;
// (level, column, row) -> red, green, blue in 0..1.
typedef std::function<D3DXVECTOR3(UINT, UINT, UINT)> PixelColourFunction;

// Every level of the texture; alpha is the mean of the three channels.
// Formats without a writer are left untouched.
void FillTextureLevels(IDirect3DTexture9* texture, const PixelColourFunction& colour);
// As above from a table; pixels outside the table are left as they are.
void FillTextureLevelsFromTable(IDirect3DTexture9* texture, const ColourTable& table);
// The lock's result; 0 without locking for a format without a writer.
HRESULT FillSurfaceFromTable(IDirect3DSurface9* surface, const ColourTable& table);
HRESULT FillSurfaceWithColor(IDirect3DSurface9* surface, float red, float green, float blue, float alpha);
// Writes the mean of each pixel's red, green and blue into its alpha bits.
void AlphaFromLuminanceSurface(IDirect3DSurface9* surface);
// CopySurface is the pixel tools' (PixelTools.h).

// Level by level, the destination keeps its alpha bits and takes red, green
// and blue from the source (logged and left alone when sizes or formats do
// not fit). The names only label the size message.
void CombineDiffuseAndAlpha(const std::string& diffuseName, const std::string& alphaName,
                            IDirect3DTexture9* destination, IDirect3DTexture9* source);
