/*
 * Checks render targets, their shared depth buffers, lazily created textures and texture byte
 * counting against a Direct3D 9 test device whose faults, video memory and log the tests can
 * steer. A test configures the adapter first if it needs to, creates the device, runs the target
 * through Create, BeginRender and EndRender, and then reads back surface descriptions, pixels,
 * reference counts or log text. The depth buffer cache and the resource manager are reached
 * through global accessors, so they live longer than a single target. Several tests therefore use
 * inner scopes to fix when a target dies relative to a Release, a reference count or a device
 * reset.
 */
#include "DeviceStateManager.h"
#include "GraphicsDeviceFixture.h"
#include "ManagedTexture.h"
#include "RenderToTexture.h"
#include "ResourceManager.h"
#include "StubD3D9.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class RenderTargetTest : public GraphicsDeviceTest {
 protected:
  // Log text written since the last call.
  std::string NewLog() {
    // The mark is clamped to the text's length because substr throws when its start lies past the
    // end, which would happen if the log had become shorter since the last call. Each call moves
    // the mark, so a bare NewLog() discards what was logged so far.
    std::string text = LogText();
    std::string fresh = text.substr(std::min(logMark_, text.size()));
    logMark_ = text.size();
    return fresh;
  }

  static D3DSURFACE_DESC LevelDesc(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    return desc;
  }

  // A lockable 16-bit depth surface cleared to `depth`.
  IDirect3DSurface9* LockableDepth(UINT width, UINT height, float depth) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(D3D_OK, device_->CreateDepthStencilSurface(width, height, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE,
                                                         0, FALSE, &surface, nullptr));
    // Clear works on the bound depth surface, so the new one is bound for a moment and the
    // previous one put back. GetDepthStencilSurface adds a reference, which is dropped once the
    // old surface is bound again. The returned surface belongs to the caller, who must release it.
    IDirect3DSurface9* previous = nullptr;
    device_->GetDepthStencilSurface(&previous);
    device_->SetDepthStencilSurface(surface);
    device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, depth, 0);
    device_->SetDepthStencilSurface(previous);
    if (previous) previous->Release();
    return surface;
  }

  // Reads the top left value as a 16-bit word, so the surface must be D3DFMT_D16_LOCKABLE; other
  // depth formats have a different layout or refuse the lock.
  static WORD FirstDepth(IDirect3DSurface9* surface) {
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, surface->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    WORD value = *static_cast<WORD*>(locked.pBits);
    surface->UnlockRect();
    return value;
  }

  size_t logMark_ = 0;
};

// The exponent is rounded, not the number, so the switch from 512 to 1024 lies at 512 times the
// square root of 2, about 724.08. 724 therefore goes down and 725 up, although both are nearer to
// 512. Zero has no logarithm and is expected to give 1.
TEST(NearestPowerOfTwoTest, RoundsTheLogarithmHalvesUp) {
  struct Case {
    unsigned n, expected;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {600, 512}, {724, 512}, {725, 1024}, {768, 1024}, {1000, 1024},
               {1024, 1024}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, NearestPowerOfTwo(c.n)) << c.n;
}

// D3DFMT_UNKNOWN is itself a listed format and yields its own name. "UNKNOWN FORMAT" is the answer
// for values without an entry, such as D3DFMT_D24FS8.
TEST(D3DFormatNameTest, NamesListedFormatsOnly) {
  EXPECT_STREQ("D3DFMT_X8R8G8B8", D3DFormatName(D3DFMT_X8R8G8B8));
  EXPECT_STREQ("D3DFMT_D24S8", D3DFormatName(D3DFMT_D24S8));
  EXPECT_STREQ("D3DFMT_DXT3", D3DFormatName(D3DFMT_DXT3));
  EXPECT_STREQ("D3DFMT_UNKNOWN", D3DFormatName(D3DFMT_UNKNOWN));
  EXPECT_STREQ("UNKNOWN FORMAT", D3DFormatName(D3DFMT_A2R10G10B10));
  EXPECT_STREQ("UNKNOWN FORMAT", D3DFormatName(D3DFMT_D24FS8));
}

// Each side is rounded to its nearest power of two by logarithm: 1000 x 600 becomes 1024 x 512,
// one side up and the other down, while 768 goes up to 1024. The target's m_Width and m_Height
// must hold the rounded size, the same as the texture's level 0.
TEST_F(RenderTargetTest, PowerOfTwoDeviceRoundsBothSidesTogether) {
  ConfigureAdapter(true, true);
  CreateDevice();
  struct Case {
    UINT width, height, realWidth, realHeight;
  } cases[] = {{1000, 600, 1024, 512}, {1024, 768, 1024, 1024}, {256, 128, 256, 128}};
  for (const Case& c : cases) {
    CRenderToTexture target;
    ASSERT_EQ(S_OK, target.Create(device_, false, c.width, c.height, D3DFMT_UNKNOWN, nullptr));
    EXPECT_EQ(c.realWidth, target.m_Width);
    EXPECT_EQ(c.realHeight, target.m_Height);
    D3DSURFACE_DESC desc = LevelDesc(target.GetTexture());
    EXPECT_EQ(c.realWidth, desc.Width);
    EXPECT_EQ(c.realHeight, desc.Height);
  }
}

// A zero width or height and D3DFMT_UNKNOWN are requests for the back buffer's values. The log
// line names the resolved 64 x 48 size, not the zeros that were passed in.
TEST_F(RenderTargetTest, ZeroSizeAndFormatTakeTheBackBuffers) {
  CreateDevice(64, 48);
  CRenderToTexture target;
  ASSERT_EQ(S_OK, target.Create(device_, false, 0, 0, D3DFMT_UNKNOWN, nullptr));
  EXPECT_EQ(64u, target.m_Width);
  EXPECT_EQ(48u, target.m_Height);
  EXPECT_EQ(D3DFMT_X8R8G8B8, target.m_Format);
  EXPECT_NE(std::string::npos, NewLog().find(" RenderToTexture: Creating render target 64 x 48 x D3DFMT_X8R8G8B8... "
                                             "real params 64 x 48\n"));
}

TEST_F(RenderTargetTest, TargetsOfOneSizeShareTheirDepthBuffer) {
  CreateDevice();
  // Drops the text logged during device creation, so that the searches below see only what the
  // targets write.
  NewLog();
  CRenderToTexture first, second, other;
  ASSERT_EQ(S_OK, first.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
  EXPECT_NE(std::string::npos,
            NewLog().find(" RenderToTexture:  creating depth buffer 32 x 32 x D3DFMT_D24S8... real params 32 x 32\n"));
  // The second target asks for the same size and format and must receive the very same surface
  // from the cache. Its stencil flag has to be set on this path too, not just when a depth buffer
  // is newly created.
  ASSERT_EQ(S_OK, second.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
  EXPECT_NE(std::string::npos,
            NewLog().find(" RenderToTexture:  creating depth buffer 32 x 32 x D3DFMT_D24S8... found in cache\n"));
  EXPECT_EQ(first.m_pDepthBuffer, second.m_pDepthBuffer);
  EXPECT_TRUE(second.m_bDepthHasStencil);

  // A different size must miss the cache, otherwise a 16 x 16 target would be paired with the 32 x
  // 32 depth buffer.
  ASSERT_EQ(S_OK, other.Create(device_, true, 16, 16, D3DFMT_UNKNOWN, nullptr));
  EXPECT_NE(first.m_pDepthBuffer, other.m_pDepthBuffer);
}

TEST_F(RenderTargetTest, ExternalDepthBufferIsUsedOnlyAtTheTargetsSize) {
  CreateDevice();
  // Neither surface comes from the cache: the test owns both and releases them after the inner
  // scope, when the targets that may refer to them are gone.
  IDirect3DSurface9* small = LockableDepth(16, 16, 0.5f);
  IDirect3DSurface9* fitting = LockableDepth(32, 32, 0.5f);
  {
    CRenderToTexture own, shared;
    // A 16 x 16 surface does not fit a 32 x 32 target, so it is passed over without an error and
    // the target gets a depth buffer of its own.
    ASSERT_EQ(S_OK, own.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, small));
    EXPECT_FALSE(own.m_bExternalDepth);
    EXPECT_NE(small, own.m_pDepthBuffer);

    NewLog();
    // By now the cache holds a 32 x 32 depth buffer made for the first target, yet a fitting
    // external surface takes precedence over it.
    ASSERT_EQ(S_OK, shared.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, fitting));
    EXPECT_TRUE(shared.m_bExternalDepth);
    EXPECT_EQ(fitting, shared.m_pDepthBuffer);
    EXPECT_NE(std::string::npos, NewLog().find(" RenderToTexture: using external depth buffer  32 x 32 x D3DFMT_D24S8\n"));
  }
  small->Release();
  fitting->Release();
}

TEST_F(RenderTargetTest, BeginRenderClearsColourAndOnlyItsOwnDepth) {
  // The device is created with a lockable 16-bit depth format so that the target's own depth
  // buffer can be read by FirstDepth as well; the assertion on m_DepthFormat guards this.
  CreateDevice(64, 64, D3DFMT_D16_LOCKABLE);
  IDirect3DSurface9* external = LockableDepth(32, 32, 0.25f);
  {
    CRenderToTexture own, shared;
    ASSERT_EQ(S_OK, own.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
    ASSERT_EQ(S_OK, shared.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, external));
    ASSERT_EQ(D3DFMT_D16_LOCKABLE, own.m_DepthFormat);

    struct Case {
      CRenderToTexture* target;
      WORD depth;
    } cases[] = {{&shared, 0x3FFF}, {&own, 0xFFFF}};
    for (const Case& c : cases) {
      // Fill the depth buffer with 0.25 first.
      device_->SetDepthStencilSurface(c.target->m_pDepthBuffer);
      device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
      c.target->SetClearColor(D3DXCOLOR(1.0f, 0.5f, 0.0f, 1.0f));
      ASSERT_EQ(S_OK, c.target->BeginRender(true));
      ASSERT_EQ(S_OK, c.target->EndRender());
      EXPECT_NEAR(c.depth, FirstDepth(c.target->m_pDepthBuffer), 1);
      IDirect3DSurface9* surface = nullptr;
      c.target->GetTexture()->GetSurfaceLevel(0, &surface);
      std::vector<DWORD> pixels = ReadTarget(surface);
      surface->Release();
      // The clear colour 1.0, 0.5, 0.0 becomes FF, 80, 00, and the mask leaves out the top byte,
      // which carries no colour. Checking the first and last pixel shows that the clear reached
      // both ends of the surface.
      EXPECT_EQ(0xFF8000u, pixels[0] & 0xFFFFFF);
      EXPECT_EQ(0xFF8000u, pixels.back() & 0xFFFFFF);
    }
  }
  external->Release();
}

// The back buffer is 64 x 48 and the target 32 x 16, so a viewport that was not switched, or not
// restored, shows up in both dimensions. The surfaces are compared by pointer, which works because
// the test keeps its own references to them throughout.
TEST_F(RenderTargetTest, EndRenderRestoresTargetDepthAndViewport) {
  CreateDevice(64, 48);
  CRenderToTexture target;
  ASSERT_EQ(S_OK, target.Create(device_, true, 32, 16, D3DFMT_UNKNOWN, nullptr));
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* depth = nullptr;
  device_->GetRenderTarget(0, &back);
  device_->GetDepthStencilSurface(&depth);

  ASSERT_EQ(S_OK, target.BeginRender(false));
  D3DVIEWPORT9 viewport;
  device_->GetViewport(&viewport);
  EXPECT_EQ(32u, viewport.Width);
  EXPECT_EQ(16u, viewport.Height);
  ASSERT_EQ(S_OK, target.EndRender());

  IDirect3DSurface9* current = nullptr;
  device_->GetRenderTarget(0, &current);
  EXPECT_EQ(back, current);
  // Every getter call adds a reference, so it is released before the variable is used again.
  current->Release();
  device_->GetDepthStencilSurface(&current);
  EXPECT_EQ(depth, current);
  current->Release();
  device_->GetViewport(&viewport);
  EXPECT_EQ(64u, viewport.Width);
  EXPECT_EQ(48u, viewport.Height);
  back->Release();
  depth->Release();
}

TEST_F(RenderTargetTest, FailedTextureCreationIsLoggedAndLeavesTheTargetNotReady) {
  CreateDevice();
  CRenderToTexture target;
  NewLog();
  // Arms one failure for the next resource creation; the target's texture is what runs into it,
  // and Create hands the device's code on unchanged.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, target.Create(device_, false, 32, 32, D3DFMT_UNKNOWN, nullptr));
  EXPECT_FALSE(target.m_bReady);
  std::string log = NewLog();
  EXPECT_NE(std::string::npos, log.find("... error 8007000e - E_OUTOFMEMORY\n"));
  EXPECT_NE(std::string::npos, log.find("Error in src\\Graphics\\RenderToTexture, line 559\n"));
  // A target that is not ready refuses both calls with E_FAIL. BeginRender logs the refusal, but
  // EndRender stays silent, so a caller that ignores the first result does not get a second
  // message.
  EXPECT_EQ(E_FAIL, target.BeginRender(true));
  EXPECT_NE(std::string::npos, NewLog().find("Error in src\\Graphics\\RenderToTexture, line 368\n"));
  EXPECT_EQ(E_FAIL, target.EndRender());
  EXPECT_EQ("", NewLog());
}

TEST_F(RenderTargetTest, FailedCreationAndAnUnfinishedRenderGiveTheDevicesSurfacesBack) {
  CreateDevice();
  IDirect3DSurface9 *back = nullptr, *depth = nullptr;
  ASSERT_EQ(D3D_OK, device_->GetRenderTarget(0, &back));
  ASSERT_EQ(D3D_OK, device_->GetDepthStencilSurface(&depth));
  // The counts are compared with these starting values rather than with fixed numbers, since the
  // device holds references of its own.
  const ULONG backReferences = References(back), depthReferences = References(depth);
  {
    // The first case fails inside Create. Whatever references to the device's surfaces were taken
    // on the way must already be given back when it returns, not only when the target is
    // destroyed.
    CRenderToTexture target;
    Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, target.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
    EXPECT_EQ(backReferences, References(back));
    EXPECT_EQ(depthReferences, References(depth));
  }
  {
    CRenderToTexture target;
    ASSERT_EQ(S_OK, target.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
    EXPECT_EQ(backReferences, References(back));
    EXPECT_EQ(depthReferences, References(depth));
    // BeginRender is deliberately left without its EndRender. The target then still holds the two
    // saved surfaces, and its destructor has to let go of them at the end of the scope.
    ASSERT_EQ(S_OK, target.BeginRender(false));
    EXPECT_EQ(backReferences + 1, References(back));  // kept for EndRender
    EXPECT_EQ(depthReferences + 1, References(depth));
  }
  EXPECT_EQ(backReferences, References(back));
  EXPECT_EQ(depthReferences, References(depth));
  back->Release();
  depth->Release();
  // Nothing of the device's is held any more: the reset goes through.
  EXPECT_TRUE(ResetDevice());
}

TEST_F(RenderTargetTest, AfterAResetTexturesComeBackAtTheirSizeAndSharedDepthIsFoundAgain) {
  ConfigureAdapter(true, true);
  CreateDevice();
  CRenderToTexture owner, borrower, sized;
  ASSERT_EQ(S_OK, owner.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
  // The borrower is given the owner's depth buffer as an external surface. After a reset that
  // surface no longer exists, so the borrower has to find a replacement by itself.
  ASSERT_EQ(S_OK, borrower.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, owner.m_pDepthBuffer));
  ASSERT_EQ(S_OK, sized.Create(device_, false, 1000, 600, D3DFMT_UNKNOWN, nullptr));
  ASSERT_TRUE(borrower.m_bExternalDepth);

  // Reset fails while default-pool resources are alive, so targets and cache must drop their
  // surfaces first. The null pointers and the empty cache checked below show that they did, and
  // that nothing is created again before it is needed.
  ASSERT_TRUE(ResetDevice());
  EXPECT_EQ(nullptr, sized.m_pTexture);
  EXPECT_EQ(nullptr, owner.m_pDepthBuffer);
  EXPECT_TRUE(GetDepthBufferCache()->m_Surfaces.empty());

  // GetTexture creates the texture on demand, and at the size worked out earlier: 1000 x 600 still
  // means 1024 x 512.
  D3DSURFACE_DESC desc = LevelDesc(sized.GetTexture());
  EXPECT_EQ(1024u, desc.Width);
  EXPECT_EQ(512u, desc.Height);

  // The order matters: the owner renders first and thereby puts a new depth buffer into the cache,
  // where the borrower then finds it and ends up sharing it once more.
  ASSERT_EQ(S_OK, owner.BeginRender(true));
  ASSERT_EQ(S_OK, owner.EndRender());
  NewLog();
  ASSERT_EQ(S_OK, borrower.BeginRender(true));
  ASSERT_EQ(S_OK, borrower.EndRender());
  EXPECT_NE(std::string::npos, NewLog().find("found in cache\n"));
  ASSERT_NE(nullptr, borrower.m_pDepthBuffer);
  EXPECT_EQ(owner.m_pDepthBuffer, borrower.m_pDepthBuffer);
  EXPECT_TRUE(ResetDevice());
}

TEST_F(RenderTargetTest, CachedDepthOutlivesItsTargetUntilTheNextReset) {
  CreateDevice();
  IDirect3DSurface9* depth = nullptr;
  {
    CRenderToTexture target;
    ASSERT_EQ(S_OK, target.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
    // The pointer is kept without a reference and only compared later. The cache's own hold on the
    // surface is what keeps it alive between the two scopes.
    depth = target.m_pDepthBuffer;
  }
  {
    CRenderToTexture later;
    ASSERT_EQ(S_OK, later.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
    EXPECT_EQ(depth, later.m_pDepthBuffer);
  }
  ASSERT_EQ(1u, GetDepthBufferCache()->m_Surfaces.size());
  // No render target is alive: the cache alone gives its surface up.
  EXPECT_TRUE(ResetDevice());
  EXPECT_TRUE(GetDepthBufferCache()->m_Surfaces.empty());
}

// Creation is put off until GetTexture is called, and a failed attempt returns null without being
// remembered, so the next call tries again.
TEST_F(RenderTargetTest, ManagedTextureIsCreatedOnUseAndTriesAgainAfterAFailure) {
  CreateDevice();
  CManagedTexture* texture = new CManagedTexture(32, 16, D3DFMT_X8R8G8B8);
  texture->AddRef();
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY);
  EXPECT_EQ(nullptr, texture->GetTexture());
  IDirect3DTexture9* created = texture->GetTexture();
  ASSERT_NE(nullptr, created);
  D3DSURFACE_DESC desc = LevelDesc(created);
  EXPECT_EQ(32u, desc.Width);
  EXPECT_EQ(16u, desc.Height);
  EXPECT_EQ(static_cast<DWORD>(D3DUSAGE_RENDERTARGET), desc.Usage);

  // This pair leaves the first AddRef outstanding, so the object must survive the Release and
  // still be there to take part in the reset.
  texture->AddRef();
  texture->Release();  // another holder lets go
  ASSERT_TRUE(ResetDevice());
  EXPECT_EQ(nullptr, texture->m_pTexture);
  EXPECT_NE(nullptr, texture->GetTexture());
  texture->Release();  // the last holder deletes it and its texture
}

// Video memory left for a 32 x 32 target: its texture takes 4096 bytes, a
// D24S8 depth buffer 4096 more, a D16 one 2048.
TEST_F(RenderTargetTest, RefusedDepthFormatFallsBackToD16) {
  // The limited memory has to be described before the device is created from it. 1 << 20 bytes is
  // 1 MiB, small enough to fill up with surfaces of 16 * 16 * 4 = 1024 bytes.
  Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
  description.adapters[0].memoryBytes = 1 << 20;
  Platform::SetDisplayDescription(description);
  CreateDevice();
  // Fill the video memory in 1024-byte steps, then free what the case needs
  // (each case's target gives its memory back).
  std::vector<IDirect3DSurface9*> fillers;
  // The loop ends at the first refused allocation, when less than one 1024-byte step is left.
  for (IDirect3DSurface9* filler = nullptr;
       SUCCEEDED(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &filler, nullptr));)
    fillers.push_back(filler);
  ASSERT_GT(fillers.size(), 8u);

  struct Case {
    int freedKiB;
    HRESULT result;
    bool ready;
  } cases[] = {{5, D3DERR_OUTOFVIDEOMEMORY, false}, {1, S_OK, true}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.freedKiB; ++i) {
      fillers.back()->Release();
      fillers.pop_back();
    }
    CRenderToTexture target;
    NewLog();
    EXPECT_EQ(c.result, target.Create(device_, true, 32, 32, D3DFMT_UNKNOWN, nullptr));
    EXPECT_EQ(c.ready, target.m_bReady);
    std::string log = NewLog();
    EXPECT_NE(std::string::npos, log.find("creating depth buffer 32 x 32 x D3DFMT_D24S8... error 8876017c\n"));
    if (c.ready) {
      EXPECT_NE(std::string::npos, log.find("creating depth buffer 32 x 32 x D3DFMT_D16... real params 32 x 32\n"));
      EXPECT_FALSE(target.m_bDepthHasStencil);
    } else {
      EXPECT_NE(std::string::npos, log.find("D3DFMT_D16... error 8876017c\n"));
      EXPECT_NE(std::string::npos, log.find("Error in src\\Graphics\\RenderToTexture, line 333\n"));
      // The texture was created before the depth buffer failed, so Create has to release it again.
      EXPECT_EQ(nullptr, target.m_pTexture);
    }
    // The cache keeps a depth buffer alive beyond its target, so it is emptied here to return that
    // memory as well.
    DestroyDepthBufferCache();
  }
  for (IDirect3DSurface9* filler : fillers) filler->Release();
}

TEST_F(RenderTargetTest, ResourceManagerCountsTexturesAndCubesOnly) {
  CreateDevice();
  CResourceManager* manager = CResourceManager::Instance();
  EXPECT_EQ(manager, CResourceManager::Instance());
  // The manager is a single shared instance and may already have counted textures, so the test
  // looks only at the increase.
  unsigned before = manager->m_TextureBytes;

  CRenderToTexture target;  // adds its texture itself
  ASSERT_EQ(S_OK, target.Create(device_, false, 16, 8, D3DFMT_A8R8G8B8, nullptr));
  EXPECT_EQ(before + 16 * 8 * 4, manager->m_TextureBytes);

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr));
  manager->AddTexture(cube);
  // The render target accounts for 16 * 8 * 4 = 512 bytes and the cube for 6 faces of 4 * 4 * 4
  // bytes, 384 in total. The sum is expected to stay the same after the cube has been released.
  EXPECT_EQ(before + 16 * 8 * 4 + 6 * 4 * 4 * 4, manager->m_TextureBytes);
  cube->Release();

  // A stub that reports the volume type, value 4, is enough to reach the branch for other types,
  // which logs the number and adds nothing.
  struct VolumeTexture : StubTexture9 {
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  } volume;
  NewLog();
  manager->AddTexture(&volume);
  EXPECT_EQ(before + 16 * 8 * 4 + 6 * 4 * 4 * 4, manager->m_TextureBytes);
  EXPECT_NE(std::string::npos, NewLog().find("CResourceManager: unknown texture type: 4\n"));
}

}  // namespace
