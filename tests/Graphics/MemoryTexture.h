// Textures held in plain memory for the pixel and byte-count tests: each
// level a surface whose rows can carry guard bytes after the pixels.
#pragma once

#include "StubD3D9.h"

#include <algorithm>
#include <memory>
#include <vector>

// Backs the Direct3D 9 texture stubs with ordinary vectors, so that pixel code can run without a
// device. A MemoryTexture builds its whole chain of levels up front, and LockRect exposes a
// level's own bytes, so a test can fill or inspect the same memory through Row without locking.
// Setting failLock refuses later locks but leaves the bytes readable. The cube texture answers its
// level queries from a single MemoryTexture.
struct MemorySurface : StubSurface9 {
  D3DSURFACE_DESC desc = {};
  UINT pitch = 0;
  std::vector<BYTE> bytes;
  bool failLock = false;

  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* d) override {
    *d = desc;
    return D3D_OK;
  }
  // The rectangle and flags are ignored: the pointer is to the first byte of the whole surface.
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* rect, const RECT*, DWORD) override {
    if (failLock) return D3DERR_INVALIDCALL;
    rect->Pitch = (INT)pitch;
    rect->pBits = bytes.data();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override { return D3D_OK; }
  BYTE* Row(UINT y) { return bytes.data() + size_t(y) * pitch; }
};

// Formats not listed count as two bytes, so a DXT surface gets that size too, not its block size.
inline UINT TestBytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A16B16G16R16F: return 8;
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R8G8B8: return 3;
    default: return 2;
  }
}

struct MemoryTexture : StubTexture9 {
  std::vector<std::unique_ptr<MemorySurface>> levels;

  // Rows of `guard` extra bytes holding 0xEE.
  MemoryTexture(UINT width, UINT height, UINT levelCount, D3DFORMAT format, UINT guard = 0) {
    for (UINT i = 0; i < levelCount; ++i) {
      auto s = std::make_unique<MemorySurface>();
      s->desc.Format = format;
      s->desc.Type = D3DRTYPE_SURFACE;
      s->desc.Pool = D3DPOOL_MANAGED;
      s->desc.Width = std::max(1u, width >> i);
      s->desc.Height = std::max(1u, height >> i);
      // A width of 3 in R8G8B8 with guard 5 gives a pitch of 14: pixels in bytes 0 to 8, guard in
      // 9 to 13.
      s->pitch = s->desc.Width * TestBytesPerPixel(format) + guard;
      s->bytes.assign(size_t(s->pitch) * s->desc.Height, 0xEE);
      levels.push_back(std::move(s));
    }
  }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return (DWORD)levels.size(); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    *desc = levels[level]->desc;
    return D3D_OK;
  }
  // The surface stays owned by levels, and no reference is added here.
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    *surface = levels[level].get();
    return D3D_OK;
  }
  MemorySurface& Level(UINT level) { return *levels[level]; }
};

struct MemoryCubeTexture : StubCubeTexture9 {
  MemoryTexture face;
  MemoryCubeTexture(UINT size, UINT levelCount, D3DFORMAT format) : face(size, size, levelCount, format) {}
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return face.GetLevelCount(); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    return face.GetLevelDesc(level, desc);
  }
};
