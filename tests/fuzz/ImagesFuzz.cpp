// Image files from memory (DDS, BMP, TGA, PNG, JPEG): the whole file read,
// then, for images of a modest size, a texture made of it.
#include <d3dx9.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "d3dx9/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UINT bytes = static_cast<UINT>(size);
  D3DXImage::File file;
  if (FAILED(D3DXImage::ReadFile(data, bytes, file))) return 0;
  if (static_cast<uint64_t>(file.info.Width) * file.info.Height > 512 * 512) return 0;
  IDirect3DTexture9* texture = nullptr;
  if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(Fuzz::Device(), data, bytes, D3DX_DEFAULT, D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, nullptr, nullptr, &texture)))
    texture->Release();
  return 0;
}
