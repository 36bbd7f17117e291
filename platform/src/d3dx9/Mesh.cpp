// D3DX mesh helpers.
#include <d3dx9mesh.h>

#include <algorithm>

// Adds up the bytes of one vertex from its format flags; an unknown position type adds nothing.
// Position, normal and one default texture set give 12 + 12 + 8 = 32.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF) {
  UINT size = 0;
  switch (FVF & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    case D3DFVF_XYZW: size = 16; break;
    case D3DFVF_XYZB1: size = 16; break;
    case D3DFVF_XYZB2: size = 20; break;
    case D3DFVF_XYZB3: size = 24; break;
    case D3DFVF_XYZB4: size = 28; break;
    case D3DFVF_XYZB5: size = 32; break;
    default: break;
  }
  if (FVF & D3DFVF_NORMAL) size += 12;
  if (FVF & D3DFVF_PSIZE) size += 4;
  if (FVF & D3DFVF_DIFFUSE) size += 4;
  if (FVF & D3DFVF_SPECULAR) size += 4;
  // A vertex holds at most 8 texture coordinate sets.
  UINT count = std::min<UINT>((FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  for (UINT i = 0; i < count; ++i) {
    // Each set has two bits, starting at bit 16. Two floats are encoded as 0, so a set without
    // format bits counts 8 bytes.
    switch ((FVF >> (16 + 2 * i)) & 3) {
      case D3DFVF_TEXTUREFORMAT1: size += 4; break;
      case D3DFVF_TEXTUREFORMAT2: size += 8; break;
      case D3DFVF_TEXTUREFORMAT3: size += 12; break;
      case D3DFVF_TEXTUREFORMAT4: size += 16; break;
    }
  }
  return size;
}
