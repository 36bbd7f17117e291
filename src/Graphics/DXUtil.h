// Drawing, gamma and texture-loading helpers shared by the renderer.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <string>

namespace DXUtil {

// Draws the texture over the screen rectangle (pixel sides); all states it
// sets are pushed and popped, the texture, FVF and shaders stay set. Source
// blend D3DBLEND_DESTCOLOR with destination blend D3DBLEND_SRCCOLOR is the
// multiplying mode: transparent texels leave the destination nearly unchanged.
void DrawTexturedRect(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                      D3DBLEND sourceBlend, D3DBLEND destinationBlend, bool alphaBlending, D3DCOLOR color);

// Draws the texture over (0, 0)-(width, height) with alpha blending from two
// pool ranges of its own; the states it sets stay set.
void DrwaRect(IDirect3DDevice9* device, UINT width, UINT height, IDirect3DBaseTexture9* texture);

}  // namespace DXUtil

// A gamma curve: the new 16-bit entry for a saved entry and a factor.
typedef int (*GammaCurve)(WORD entry, double factor);

// entry x factor, truncated.
int GammaScale(WORD entry, double factor);
// (entry / 65535) ^ (1 / factor) x 65535, truncated.
int GammaPower(WORD entry, double factor);

// Sets the gamma ramp of swap chain 0 from the ramp read at the first call,
// each entry from 2 to 255 mapped through the curve.
void ApplyGammaRamp(IDirect3DDevice9* device, double factor, GammaCurve curve);

// Textures created from files of the main storage (managed pool); null when
// the name is not found or the image cannot be read.
IDirect3DTexture9* LoadTextureFromStorage(const std::string& name);
IDirect3DTexture9* LoadTextureFromStorageEx(const std::string& name, UINT width, UINT height, UINT mipLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* imageInfo);
IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const std::string& name);

// Screen position of a world point through the cached view and projection;
// z is the projected z, not divided by w.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* out, const D3DXVECTOR3& point);
