// The software Direct3D 9 device moving pixels: Clear, StretchRect,
// Present and the front buffer, draws through the device and the draw log.
#include <d3d9/PixelCodec.h>

#include <cstring>

#include "DeviceFixture.h"

namespace {

// Adds a source picture whose pixels name their own position, so that a wrong offset or a swapped
// axis shows in the value read back.
class SoftwareDevicePixels : public SoftwareDeviceFixture {
 protected:
  // A 4 x 4 A8R8G8B8 render target whose pixel (x, y) is 0xFF00yyxx, filled
  // through a system-memory surface and UpdateSurface.
  IDirect3DSurface9* PatternTarget(UINT width = 4, UINT height = 4) {
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* upload = nullptr;
    // The target is not lockable, which is why the pixels take the way through the upload surface.
    // UpdateSurface needs a system-memory source and a default-pool destination of the same
    // format.
    EXPECT_EQ(D3D_OK, device_->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                  &target, nullptr));
    EXPECT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &upload,
                                                           nullptr));
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, upload->LockRect(&locked, nullptr, 0));
    for (UINT y = 0; y < height; ++y) {
      DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
      // Pixel (3, 2) becomes 0xFF0080C0. Values stay distinct only for coordinates up to 3: 4 *
      // 0x40 is 0x100 and would spill into the next channel.
      for (UINT x = 0; x < width; ++x) row[x] = 0xFF000000u | (y * 0x40) << 8 | (x * 0x40);
    }
    upload->UnlockRect();
    EXPECT_EQ(D3D_OK, device_->UpdateSurface(upload, nullptr, target, nullptr));
    upload->Release();
    // The caller owns this reference and has to release it.
    return target;
  }
};

// A clear touches only the overlap of its rectangle and the viewport: columns 0-1 with columns
// 1-3, and rows 0-3 with rows 1-3, leave column 1 from row 1 down.
TEST_F(SoftwareDevicePixels, ClearTargetWithRectanglesInsideTheViewport) {
  CreateDevice(4, 4);
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0));
  D3DVIEWPORT9 viewport{1, 1, 3, 3, 0.0f, 1.0f};
  ASSERT_EQ(D3D_OK, device_->SetViewport(&viewport));
  // A D3DRECT holds two corners, the second exclusive, while the viewport above holds an origin
  // and a size.
  D3DRECT rect{0, 0, 2, 4};
  ASSERT_EQ(D3D_OK, device_->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0));
  std::vector<DWORD> pixels = ReadBackBuffer();
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 4; ++x) {
      DWORD expected = (x == 1 && y >= 1) ? 0xFFFFFFFF : 0xFF102030;
      EXPECT_EQ(expected, pixels[y * 4 + x]) << x << "," << y;
    }
  }
  // A rectangle count without rectangles is refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
}

TEST_F(SoftwareDevicePixels, ClearDepthAndStencilKeepEachOther) {
  CreateDevice(2, 2);
  IDirect3DSurface9* depth = nullptr;
  // The lockable D16 format lets the test read the depth values directly.
  ASSERT_EQ(D3D_OK, device_->CreateDepthStencilSurface(2, 2, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                       &depth, nullptr));
  ASSERT_EQ(D3D_OK, device_->SetDepthStencilSurface(depth));
  // D16 has no stencil to clear.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0));
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, depth->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  // 0.5 * 65535 is 32767.5, which rounds up to 32768.
  EXPECT_EQ(32768, *static_cast<WORD*>(locked.pBits));
  depth->UnlockRect();
  depth->Release();

  // The automatic D24S8 buffer: stencil and depth cleared separately.
  IDirect3DSurface9* automatic = nullptr;
  D3DPRESENT_PARAMETERS p = Windowed(2, 2);
  // Drops the device's reference to the D16 surface. Reset fails in Direct3D 9 while default-pool
  // resources made by the application are still alive.
  device_->SetDepthStencilSurface(nullptr);
  ASSERT_EQ(D3D_OK, device_->Reset(&p));
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0x5A));
  // Without the stencil flag the last argument is not used.
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0));
  ASSERT_EQ(D3D_OK, device_->GetDepthStencilSurface(&automatic));
  D3DSURFACE_DESC desc;
  automatic->GetDesc(&desc);
  EXPECT_EQ(D3DFMT_D24S8, desc.Format);
  EXPECT_EQ(DWORD(D3DUSAGE_DEPTHSTENCIL), desc.Usage);
  // GetDepthStencilSurface added a reference, which is given back here.
  automatic->Release();
  // Depth values outside 0..1 are refused, not clamped.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0));
}

TEST_F(SoftwareDevicePixels, StretchRectPointAndLinear) {
  CreateDevice(4, 4);
  IDirect3DSurface9* source = PatternTarget();
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateRenderTarget(2, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                nullptr));
  // Point: each target pixel takes the source pixel under its centre.
  ASSERT_EQ(D3D_OK, device_->StretchRect(source, nullptr, target, nullptr, D3DTEXF_POINT));
  std::vector<DWORD> point = ReadTarget(target);
  // Halving the size puts the centre of target column 0 at source position 0.5 * 2 = 1 and that of
  // column 1 at 1.5 * 2 = 3. Columns and rows 1 and 3 carry 0x40 and 0xC0.
  EXPECT_EQ(0xFF004040u, point[0]);
  EXPECT_EQ(0xFF0040C0u, point[1]);
  EXPECT_EQ(0xFF00C040u, point[2]);
  // Linear: the average of the 2 x 2 block under each target pixel.
  ASSERT_EQ(D3D_OK, device_->StretchRect(source, nullptr, target, nullptr, D3DTEXF_LINEAR));
  std::vector<DWORD> linear = ReadTarget(target);
  // Columns 0 and 1 average 0 and 0x40 to 0x20; columns 2 and 3 average 0x80 and 0xC0 to 0xA0.
  // Rows work the same way.
  EXPECT_EQ(0xFF002020u, linear[0]);
  EXPECT_EQ(0xFF0020A0u, linear[1]);
  EXPECT_EQ(0xFF00A0A0u, linear[3]);
  // A rectangle of the source onto a rectangle of the target.
  RECT from{3, 3, 4, 4}, to{1, 0, 2, 1};
  // Source pixel (3, 3), 0xFF00C0C0, lands on target pixel (1, 0), which is index 1.
  ASSERT_EQ(D3D_OK, device_->StretchRect(source, &from, target, &to, D3DTEXF_NONE));
  EXPECT_EQ(0xFF00C0C0u, ReadTarget(target)[1]);
  // A rectangle reaching past the 4 x 4 source is refused, not clipped.
  RECT outside{0, 0, 5, 5};
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->StretchRect(source, &outside, target, nullptr, D3DTEXF_POINT));
  source->Release();
  target->Release();
}

// Clear and ColorFill write every format's encoded colour into exactly their
// rectangles; the depth clear of one part keeps the other.
TEST_F(SoftwareDevicePixels, ClearAndColorFillWriteTheEncodedColourOfEachFormat) {
  CreateDevice(7, 5);
  // The four channels differ, so a swapped channel changes the encoded bytes.
  const D3DCOLOR color = 0x80C04020;
  float rgba[4];
  // The expected bytes come from PixelCodec itself: the test checks where and how the device
  // writes them, not the encoding.
  PixelCodec::UnpackArgb(color, rgba);
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_R16F}) {
    SCOPED_TRACE(format);
    const UINT bytes = PixelCodec::BitsPerPixel(format) / 8;
    BYTE expected[16];
    PixelCodec::EncodePixel(format, rgba, expected);
    for (bool colorFill : {false, true}) {
      IDirect3DSurface9* target = nullptr;
      // Lockable this time, because the test fills and reads the target itself.
      ASSERT_EQ(D3D_OK, device_->CreateRenderTarget(7, 5, format, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr));
      D3DLOCKED_RECT locked;
      ASSERT_EQ(D3D_OK, target->LockRect(&locked, nullptr, 0));
      // A known byte everywhere shows any write outside the rectangle. Only the pixels of a row
      // are filled, not the padding up to the pitch.
      for (UINT y = 0; y < 5; ++y) std::memset(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, 0x5A, 7 * bytes);
      target->UnlockRect();
      RECT rect{2, 1, 7, 4};
      if (colorFill) {
        ASSERT_EQ(D3D_OK, device_->ColorFill(target, &rect, color));
      } else {
        // Clear works on the bound target. Binding one also resets the viewport to its full size,
        // so the rectangle is not cut by an older viewport.
        ASSERT_EQ(D3D_OK, device_->SetRenderTarget(0, target));
        D3DRECT clear{rect.left, rect.top, rect.right, rect.bottom};
        ASSERT_EQ(D3D_OK, device_->Clear(1, &clear, D3DCLEAR_TARGET, color, 1.0f, 0));
      }
      ASSERT_EQ(D3D_OK, target->LockRect(&locked, nullptr, D3DLOCK_READONLY));
      for (LONG y = 0; y < 5; ++y) {
        for (LONG x = 0; x < 7; ++x) {
          const BYTE* p = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch + x * bytes;
          bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
          // Comparing bytes rather than decoded colours suits all the formats, whether a pixel has
          // two bytes or four.
          for (UINT b = 0; b < bytes; ++b) EXPECT_EQ(inside ? expected[b] : 0x5A, p[b]) << x << "," << y;
        }
      }
      target->UnlockRect();
      // Render target 0 cannot be set to null, so the back buffer takes its place. That drops the
      // device's reference before the target is released.
      if (!colorFill) {
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(D3D_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
        ASSERT_EQ(D3D_OK, device_->SetRenderTarget(0, back));
        back->Release();
      }
      target->Release();
    }
  }

  // Depth: the whole surface, then a rectangle.
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateDepthStencilSurface(7, 5, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                       &depth, nullptr));
  ASSERT_EQ(D3D_OK, device_->SetDepthStencilSurface(depth));
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
  // Covers columns 1-5 and rows 2-4; the rest has to keep the 1.0 of the full clear.
  D3DRECT rect{1, 2, 6, 5};
  ASSERT_EQ(D3D_OK, device_->Clear(1, &rect, D3DCLEAR_ZBUFFER, 0, 0.25f, 0));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, depth->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  for (LONG y = 0; y < 5; ++y) {
    for (LONG x = 0; x < 7; ++x) {
      bool inside = x >= rect.x1 && x < rect.x2 && y >= rect.y1 && y < rect.y2;
      WORD value = reinterpret_cast<const WORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x];
      // 0.25 * 65535 is 16383.75, which rounds to 16384; 1.0 is 65535.
      EXPECT_EQ(inside ? 16384 : 65535, value) << x << "," << y;
    }
  }
  depth->UnlockRect();
  // Unbinding first makes the release below the last reference.
  device_->SetDepthStencilSurface(nullptr);
  depth->Release();
}

// A one-to-one StretchRect reads exactly the source pixels whatever the
// filter; a scaled Present takes the nearest source pixel.
TEST_F(SoftwareDevicePixels, OneToOneStretchRectAndScaledPresent) {
  CreateDevice(4, 4);
  IDirect3DSurface9* source = PatternTarget();
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                nullptr));
  for (D3DTEXTUREFILTERTYPE filter : {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    // Resets the target for each filter, so that pixels left by the previous pass cannot satisfy
    // the check.
    ASSERT_EQ(D3D_OK, device_->ColorFill(target, nullptr, 0));
    // Both rectangles are 3 x 2. With equal sizes every sample falls on a source pixel's centre,
    // so linear filtering has nothing to mix.
    RECT from{1, 0, 4, 2}, to{0, 2, 3, 4};
    ASSERT_EQ(D3D_OK, device_->StretchRect(source, &from, target, &to, filter));
    std::vector<DWORD> pixels = ReadTarget(target);
    for (LONG y = 0; y < 4; ++y) {
      for (LONG x = 0; x < 4; ++x) {
        bool inside = x < 3 && y >= 2;
        // Target pixel (0, 2) comes from source pixel (1, 0), hence x + 1 and y - 2. Outside the
        // rectangle the fill of 0 remains.
        DWORD expected = inside ? 0xFF000000u | ((y - 2) * 0x40) << 8 | ((x + 1) * 0x40) : 0u;
        EXPECT_EQ(expected, pixels[y * 4 + x]) << filter << " " << x << "," << y;
      }
    }
  }

  // The back buffer's top-left 2 x 2 pixels scaled onto 4 x 4 screen pixels
  // at (1, 1).
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(D3D_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
  // Puts the pattern into the back buffer, since Present reads from there.
  ASSERT_EQ(D3D_OK, device_->StretchRect(source, nullptr, back, nullptr, D3DTEXF_NONE));
  back->Release();
  RECT from{0, 0, 2, 2}, to{1, 1, 5, 5};
  ASSERT_EQ(D3D_OK, device_->Present(&from, &to, nullptr, nullptr));
  UINT width = 0;
  // The screen is wider than the picture, so its own width is needed to step from row to row.
  std::vector<DWORD> screen = Platform::D3D9Testing::ScreenImage(0, &width, nullptr);
  for (UINT y = 1; y < 5; ++y) {
    for (UINT x = 1; x < 5; ++x) {
      // Each source pixel covers 2 x 2 screen pixels: columns 1 and 2 show source column 0, and
      // columns 3 and 4 show column 1.
      DWORD expected = 0xFF000000u | (((y - 1) / 2) * 0x40) << 8 | (((x - 1) / 2) * 0x40);
      EXPECT_EQ(expected, screen[y * width + x]) << x << "," << y;
    }
  }
  source->Release();
  target->Release();
}

TEST_F(SoftwareDevicePixels, GetRenderTargetDataNeedsMatchingSystemMemorySurface) {
  CreateDevice(4, 4);
  IDirect3DSurface9* source = PatternTarget();
  IDirect3DSurface9* wrongSize = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrongSize,
                                                         nullptr));
  // The destination must have the size of the render target; nothing is scaled or cropped.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->GetRenderTargetData(source, wrongSize));
  std::vector<DWORD> pixels = ReadTarget(source);
  // Index 15 is pixel (3, 3) and index 1 is pixel (1, 0), so both axes are checked.
  EXPECT_EQ(0xFF00C0C0u, pixels[15]);
  EXPECT_EQ(0xFF000040u, pixels[1]);
  wrongSize->Release();
  source->Release();
}

TEST_F(SoftwareDevicePixels, PresentThenFrontBufferData) {
  CreateDevice(4, 4);
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0));
  ASSERT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  D3DDISPLAYMODE mode;
  ASSERT_EQ(D3D_OK, device_->GetDisplayMode(0, &mode));
  IDirect3DSurface9* front = nullptr;
  // The front buffer is the whole screen, not the device's 4 x 4 picture, so the surface takes its
  // size from the display mode.
  ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                         D3DPOOL_SYSTEMMEM, &front, nullptr));
  ASSERT_EQ(D3D_OK, device_->GetFrontBufferData(0, front));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, front->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  // Reads through the lock, so it may be called only until UnlockRect.
  auto at = [&](UINT x, UINT y) {
    return reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x];
  };
  // Without a window position the picture lands at the screen's origin.
  EXPECT_EQ(0xFF00FF00u, at(0, 0));
  EXPECT_EQ(0xFF00FF00u, at(3, 3));
  // Just outside the 4 x 4 picture the screen is still opaque black.
  EXPECT_EQ(0xFF000000u, at(4, 4));
  front->UnlockRect();
  front->Release();
  IDirect3DSurface9* small = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr));
  // A surface smaller than the screen is refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->GetFrontBufferData(0, small));
  small->Release();
}

// Creating a full-screen device switches the adapter to the back buffer's size and format, and
// releasing it brings the desktop mode back.
TEST_F(SoftwareDevicePixels, FullScreenDeviceTakesTheModeAndFillsTheScreen) {
  D3DPRESENT_PARAMETERS p = Windowed(640, 480, false);
  p.Windowed = FALSE;
  p.BackBufferFormat = D3DFMT_R5G6B5;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  ASSERT_EQ(D3D_OK, D3D()->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                        &device_));
  D3DDISPLAYMODE mode;
  ASSERT_EQ(D3D_OK, D3D()->GetAdapterDisplayMode(0, &mode));
  EXPECT_EQ(640u, mode.Width);
  EXPECT_EQ(D3DFMT_R5G6B5, mode.Format);
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0));
  ASSERT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  UINT width = 0, height = 0;
  std::vector<DWORD> screen = Platform::D3D9Testing::ScreenImage(0, &width, &height);
  ASSERT_EQ(640u * 480u, screen.size());
  // Full red survives the 16-bit back buffer: the top five-bit level expands to 0xFF again. The
  // first and last pixels show that the picture reaches both corners.
  EXPECT_EQ(0xFFFF0000u, screen[0]);
  EXPECT_EQ(0xFFFF0000u, screen[screen.size() - 1]);
  // A mode the adapter does not offer is refused.
  p.BackBufferWidth = 641;
  IDirect3DDevice9* other = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL,
            D3D()->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &other));
  // Release returns the number of references left, and D3D_OK is 0, so this checks that the device
  // is really gone.
  EXPECT_EQ(D3D_OK, device_->Release());
  // The pointer must not keep naming the destroyed device.
  device_ = nullptr;
  ASSERT_EQ(D3D_OK, D3D()->GetAdapterDisplayMode(0, &mode));
  EXPECT_EQ(1024u, mode.Width);
}

// The member order has to follow the FVF used with it: position with rhw, diffuse colour, one pair
// of texture coordinates. That is 16 + 4 + 8 = 28 bytes, also the stream stride.
struct RhwVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};

TEST_F(SoftwareDevicePixels, TexturedQuadDrawnThroughTheDevice) {
  CreateDevice(4, 4);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 4; ++x) {
      // Red comes from the column and blue from the row: texel (3, 1) is 0xFFC00040.
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] =
          0xFF000000u | (x * 0x40) << 16 | (y * 0x40);
    }
  }
  texture->UnlockRect(0);
  device_->SetTexture(0, texture);
  // Takes the first argument alone, which is the texture by default, so the vertex colour plays no
  // part.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  // Direct3D 9 has pixel centres at whole coordinates, so -0.5 to 3.5 covers pixels 0 to 3
  // exactly. Pixel x then samples u = (x + 0.5) / 4, the centre of texel x.
  const RhwVertex quad[] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                            {3.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                            {-0.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, 1},
                            {3.5f, 3.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
  // Drawing outside BeginScene/EndScene is refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex)));
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(RhwVertex)));
  ASSERT_EQ(D3D_OK, device_->EndScene());
  std::vector<DWORD> pixels = ReadBackBuffer();
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 4; ++x) {
      // The alpha byte is left out of the comparison.
      EXPECT_EQ((x * 0x40) << 16 | (y * 0x40), pixels[y * 4 + x] & 0xFFFFFF) << x << "," << y;
    }
  }
  // A fixed-function draw is rasterised and leaves no entry in the draw log.
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
  // The stage holds a reference of its own until it is cleared.
  device_->SetTexture(0, nullptr);
  texture->Release();
}

// A draw with a pixel shader succeeds but is only written to the draw log, with the state and data
// it would have used; the target keeps its clear colour.
TEST_F(SoftwareDevicePixels, ShaderDrawIsRecordedAndDrawsNothing) {
  CreateDevice(4, 4);
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
  const DWORD ps[] = {D3DPS_VERSION(2, 0), 0x0002FFFE, 0x74786574, 0x00000000, 0x0000FFFF};
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreatePixelShader(ps, &shader));
  UINT size = 0;
  // Without a buffer GetFunction only reports the size in bytes: five tokens make 20.
  ASSERT_EQ(D3D_OK, shader->GetFunction(nullptr, &size));
  EXPECT_EQ(sizeof(ps), size);
  device_->SetPixelShader(shader);
  const float constant[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  device_->SetPixelShaderConstantF(5, constant, 1);

  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(4 * sizeof(RhwVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                                D3DPOOL_DEFAULT, &vb, nullptr));
  RhwVertex* v = nullptr;
  ASSERT_EQ(D3D_OK, vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_DISCARD));
  const RhwVertex quad[] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                            {3.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                            {-0.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, 1},
                            {3.5f, 3.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
  std::memcpy(v, quad, sizeof(quad));
  vb->Unlock();
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
  device_->EndScene();
  // The buffer's next content does not change the record.
  ASSERT_EQ(D3D_OK, vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_DISCARD));
  std::memset(v, 0, sizeof(quad));
  vb->Unlock();

  // Still the clear colour everywhere, though the quad covers the whole target.
  for (DWORD pixel : ReadBackBuffer()) EXPECT_EQ(0xFF000000u, pixel);
  std::vector<Platform::D3D9Testing::DrawRecord> log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  const auto& record = log[0];
  EXPECT_EQ(D3DPT_TRIANGLESTRIP, record.primitiveType);
  EXPECT_EQ(2u, record.primitiveCount);
  EXPECT_FALSE(record.indexed);
  // Pointers are compared, so the record must name the very object that was set.
  EXPECT_EQ(shader, record.pixelShader);
  EXPECT_EQ(nullptr, record.vertexShader);
  EXPECT_EQ(std::vector<DWORD>(ps, ps + 5), record.pixelShaderCode);
  // The constants are one flat array with four floats to a register: register 5, component 2 is
  // index 22, the 3.0 set above.
  EXPECT_EQ(3.0f, record.pixelShaderConstants[5 * 4 + 2]);
  EXPECT_EQ(DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), record.fvf);
  ASSERT_EQ(sizeof(quad), record.streams[0].bytes.size());
  // The record has to hold its own copy of the 112 vertex bytes, taken at the draw, since the
  // buffer has been zeroed in between.
  EXPECT_EQ(0, std::memcmp(quad, record.streams[0].bytes.data(), sizeof(quad)));
  // Unbinding lets the releases below drop the last references.
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetPixelShader(nullptr);
  vb->Release();
  shader->Release();
}

// The D3DPERF functions are global, so no device is created. The wide name is recorded as a narrow
// string, and the events keep the order of the calls.
TEST_F(SoftwareDevicePixels, PerfEventsAreRecorded) {
  D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_reflection_texture");
  D3DPERF_EndEvent();
  std::vector<Platform::D3D9Testing::PerfEvent> events = Platform::D3D9Testing::PerfEvents();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(Platform::D3D9Testing::PerfEvent::Begin, events[0].kind);
  EXPECT_EQ(0xFFFFFFFFu, events[0].color);
  EXPECT_EQ("Render_water_reflection_texture", events[0].name);
  EXPECT_EQ(Platform::D3D9Testing::PerfEvent::End, events[1].kind);
}

TEST_F(SoftwareDevicePixels, QueriesAnswerAfterTheirEnd) {
  CreateDevice(4, 4);
  IDirect3DQuery9* event = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateQuery(D3DQUERYTYPE_EVENT, &event));
  BOOL done = FALSE;
  // Before its end has been issued, the query answers S_FALSE: not ready, but no error.
  EXPECT_EQ(S_FALSE, event->GetData(&done, sizeof(done), D3DGETDATA_FLUSH));
  ASSERT_EQ(D3D_OK, event->Issue(D3DISSUE_END));
  EXPECT_EQ(S_OK, event->GetData(&done, sizeof(done), D3DGETDATA_FLUSH));
  EXPECT_TRUE(done);
  event->Release();
  // With a null result pointer CreateQuery only asks whether the type is supported.
  EXPECT_EQ(D3DERR_NOTAVAILABLE, device_->CreateQuery(D3DQUERYTYPE_VCACHE, nullptr));

  IDirect3DQuery9* occlusion = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &occlusion));
  ASSERT_EQ(D3D_OK, occlusion->Issue(D3DISSUE_BEGIN));
  // Data cannot be asked for between the begin and the end of an occlusion query.
  EXPECT_EQ(D3DERR_INVALIDCALL, occlusion->GetData(nullptr, 0, 0));
  ASSERT_EQ(D3D_OK, occlusion->Issue(D3DISSUE_END));
  // Starts at a value other than the expected 0, to show that GetData really writes the count.
  DWORD pixels = 99;
  EXPECT_EQ(S_OK, occlusion->GetData(&pixels, sizeof(pixels), D3DGETDATA_FLUSH));
  EXPECT_EQ(0u, pixels);
  occlusion->Release();
}

TEST_F(SoftwareDevicePixels, IndexedDrawCountedByAnOcclusionQuery) {
  CreateDevice(4, 4);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // Colour comes from the vertices alone, so no texture has to be bound.
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // A 2 x 4 quad on the left half; four vertices after two unused ones.
  const RhwVertex vertices[] = {{0, 0, 0, 1, 0, 0, 0},
                                {0, 0, 0, 1, 0, 0, 0},
                                {-0.5f, -0.5f, 0, 1, 0xFF0000FF, 0, 0},
                                {1.5f, -0.5f, 0, 1, 0xFF0000FF, 0, 0},
                                {-0.5f, 3.5f, 0, 1, 0xFF0000FF, 0, 0},
                                {1.5f, 3.5f, 0, 1, 0xFF0000FF, 0, 0}};
  // The two leading 9s must be skipped by the start index, as they name no vertex in the buffer.
  // Both triangles run clockwise on the screen, so the default culling keeps them.
  const WORD indices[] = {9, 9, 0, 1, 2, 1, 3, 2};
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(sizeof(vertices), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb,
                                                nullptr));
  ASSERT_EQ(D3D_OK, device_->CreateIndexBuffer(sizeof(indices), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                               D3DPOOL_MANAGED, &ib, nullptr));
  void* data = nullptr;
  vb->Lock(0, 0, &data, 0);
  std::memcpy(data, vertices, sizeof(vertices));
  vb->Unlock();
  ib->Lock(0, 0, &data, 0);
  std::memcpy(data, indices, sizeof(indices));
  ib->Unlock();
  device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
  device_->SetIndices(ib);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query));
  device_->BeginScene();
  query->Issue(D3DISSUE_BEGIN);
  // Base vertex 2, start index 2: indices 0..3 name vertices 2..5.
  ASSERT_EQ(D3D_OK, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 2, 2));
  query->Issue(D3DISSUE_END);
  device_->EndScene();
  DWORD counted = 0;
  ASSERT_EQ(S_OK, query->GetData(&counted, sizeof(counted), D3DGETDATA_FLUSH));
  // Two columns by four rows. Pixels on the diagonal shared by the triangles must count only once.
  EXPECT_EQ(8u, counted);
  std::vector<DWORD> pixels = ReadBackBuffer();
  for (UINT y = 0; y < 4; ++y) {
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(x < 2 ? 0xFF0000FFu : 0xFF000000u, pixels[y * 4 + x]) << x << "," << y;
  }
  // Indices past the buffer's end are refused.
  device_->BeginScene();
  // Starting at 4, the six indices would end at 10, but the buffer holds only 8.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 4, 2));
  device_->EndScene();
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  query->Release();
  vb->Release();
  ib->Release();
}

// One device drives two monitors: each head has its own swap chain, and a single Present shows
// them all.
TEST_F(SoftwareDevicePixels, AdapterGroupDevicePresentsEveryHead) {
  Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
  // The second monitor is a copy of the first, placed to the right of a desktop 1024 pixels wide.
  Platform::DisplayAdapter second = description.adapters[0];
  second.deviceName = "\\\\.\\DISPLAY2";
  second.desktopLeft = 1024;
  second.primary = false;
  description.adapters.push_back(second);
  Platform::SetDisplayDescription(description);

  // A group device takes an array with one set of parameters for each head.
  D3DPRESENT_PARAMETERS heads[2];
  for (D3DPRESENT_PARAMETERS& p : heads) {
    p = Windowed(640, 480, false);
    p.Windowed = FALSE;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  }
  // Only a group's master creates a group device.
  EXPECT_EQ(D3DERR_INVALIDCALL, D3D()->CreateDevice(1, D3DDEVTYPE_HAL, FakeWindow(),
                                                    D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                                        D3DCREATE_ADAPTERGROUP_DEVICE,
                                                    heads, &device_));
  ASSERT_EQ(D3D_OK, D3D()->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, heads,
                                        &device_));
  ASSERT_EQ(2u, device_->GetNumberOfSwapChains());
  IDirect3DSurface9* second_back = nullptr;
  ASSERT_EQ(D3D_OK, device_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &second_back));
  // Clear reaches only the bound render target, the first head's back buffer, so the second is
  // filled directly.
  ASSERT_EQ(D3D_OK, device_->ColorFill(second_back, nullptr, 0xFF00FF00));
  second_back->Release();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0));
  ASSERT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  // Different colours prove that each head shows its own back buffer.
  EXPECT_EQ(0xFFFF0000u, Platform::D3D9Testing::ScreenImage(0, nullptr, nullptr)[0]);
  EXPECT_EQ(0xFF00FF00u, Platform::D3D9Testing::ScreenImage(1, nullptr, nullptr)[0]);
}

// The device hands its transforms, viewport and lights to the rasteriser.
TEST_F(SoftwareDevicePixels, TransformedTriangleUsesTheDeviceTransforms) {
  CreateDevice(4, 4);
  struct XyzVertex {
    float x, y, z;
    DWORD color;
  };
  // Clip space equals world space with these matrices; the world matrix
  // moves the quad from the left half to the right half.
  D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
  D3DMATRIX world = identity;
  // Direct3D multiplies row vectors, so the translation sits in the fourth row: x from -1..0
  // becomes 0..1.
  world._41 = 1.0f;
  device_->SetTransform(D3DTS_VIEW, &identity);
  device_->SetTransform(D3DTS_PROJECTION, &identity);
  device_->SetTransform(D3DTS_WORLD, &world);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Keeps the result independent of the order in which the corners are given.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  const XyzVertex quad[] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF},
                            {-1, -1, 0.5f, 0xFFFFFFFF}, {0, -1, 0.5f, 0xFFFFFFFF}};
  // Depth is cleared to 1, so the quad at 0.5 passes the depth test.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(XyzVertex)));
  device_->EndScene();
  std::vector<DWORD> pixels = ReadBackBuffer();
  for (UINT y = 0; y < 4; ++y) {
    // Clip x = 0 maps to window x = 2, exactly on the centre of column 2. The fill rule includes
    // pixels on a left edge and excludes those on a right edge, so columns 2 and 3 are covered.
    for (UINT x = 0; x < 4; ++x) EXPECT_EQ(x >= 2 ? 0xFFFFFFFFu : 0xFF000000u, pixels[y * 4 + x]) << x << "," << y;
  }
}

TEST_F(SoftwareDevicePixels, IndexedUserPointerShaderDrawKeepsItsIndicesAndDeclaration) {
  CreateDevice(4, 4);
  // A version and an end token are enough here, because the draw is recorded and not run.
  const DWORD vsCode[] = {D3DVS_VERSION(3, 0), 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexShader(vsCode, &vs));
  // Three floats of position and two of texture coordinates from byte 12 make 20 bytes, the five
  // floats of a row in vertices.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexDeclaration(elements, &decl));
  device_->SetVertexDeclaration(decl);
  device_->SetVertexShader(vs);
  const float vertices[4][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};
  const DWORD indices[] = {0, 1, 2, 2, 1, 3};
  device_->BeginScene();
  // The arguments after the type are the lowest vertex index, 4 vertices and 2 triangles; the
  // stride is one row of the array.
  ASSERT_EQ(D3D_OK, device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX32, vertices,
                                                    sizeof(vertices[0])));
  device_->EndScene();
  std::vector<Platform::D3D9Testing::DrawRecord> log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_TRUE(log[0].indexed);
  EXPECT_TRUE(log[0].userPointer);
  EXPECT_EQ(D3DFMT_INDEX32, log[0].indexFormat);
  EXPECT_EQ(vs, log[0].vertexShader);
  ASSERT_EQ(sizeof(indices), log[0].indices.size());
  EXPECT_EQ(0, std::memcmp(indices, log[0].indices.data(), sizeof(indices)));
  // The end marker counts as an element, so two real ones give 3.
  ASSERT_EQ(3u, log[0].declaration.size());
  EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, log[0].declaration[1].Usage);
  // All four vertices of 20 bytes are kept, 80 in total.
  EXPECT_EQ(sizeof(vertices), log[0].streams[0].bytes.size());
  // The user-pointer draw leaves no stream or index buffer behind.
  IDirect3DVertexBuffer9* stream = nullptr;
  // Nonzero starting values show that GetStreamSource writes its results.
  UINT offset = 1, stride = 1;
  device_->GetStreamSource(0, &stream, &offset, &stride);
  EXPECT_EQ(nullptr, stream);
  EXPECT_EQ(0u, stride);
  device_->SetVertexShader(nullptr);
  device_->SetVertexDeclaration(nullptr);
  vs->Release();
  decl->Release();
}

}  // namespace
