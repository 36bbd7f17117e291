// The software Direct3D 9 device: adapters, caps, lifetime, Reset, faults
// and resources.
#include <dxerr.h>
#include <platform/paths.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DeviceFixture.h"

namespace {

using Platform::D3D9Testing::Fault;

// The derived fixture adds nothing of its own. TEST_F takes the suite name from the class, so an
// empty subclass gives this group a separate name in test output and filters while sharing the
// base setup.
class SoftwareDeviceAdapters : public SoftwareDeviceFixture {};

TEST_F(SoftwareDeviceAdapters, DefaultMachineHasOneShaderModel3Adapter) {
  IDirect3D9* d3d = D3D();
  ASSERT_NE(nullptr, d3d);
  EXPECT_EQ(1u, d3d->GetAdapterCount());

  D3DDISPLAYMODE mode;
  ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &mode));
  EXPECT_EQ(1024u, mode.Width);
  EXPECT_EQ(768u, mode.Height);
  EXPECT_EQ(60u, mode.RefreshRate);
  EXPECT_EQ(D3DFMT_X8R8G8B8, mode.Format);

  D3DADAPTER_IDENTIFIER9 id;
  // With flags 0 the identifier call must leave WHQLLevel at 0. The second call below passes
  // D3DENUM_WHQL_LEVEL into the same struct and expects 1, so the pair shows that the flag makes
  // the difference.
  ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
  EXPECT_STREQ("\\\\.\\DISPLAY1", id.DeviceName);
  EXPECT_NE(0u, id.VendorId);
  EXPECT_NE(0u, id.DeviceId);
  EXPECT_EQ(0u, id.WHQLLevel);  // looked up only on request
  ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, D3DENUM_WHQL_LEVEL, &id));
  EXPECT_EQ(1u, id.WHQLLevel);

  D3DCAPS9 caps;
  ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
  EXPECT_EQ(D3DPS_VERSION(3, 0), caps.PixelShaderVersion);
  EXPECT_EQ(D3DVS_VERSION(3, 0), caps.VertexShaderVersion);
  // A clear POW2 bit means texture sizes need not be powers of two.
  // ConfiguredDescriptionChangesAdaptersAndCaps turns the bit on and checks that creation then
  // follows it.
  EXPECT_EQ(0u, caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  EXPECT_NE(0u, caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
  EXPECT_EQ(8u, caps.MaxSimultaneousTextures);
  EXPECT_EQ(1u, caps.NumberOfAdaptersInGroup);
  EXPECT_NE(0u, caps.Caps & D3DCAPS_READ_SCANLINE);
  EXPECT_NE(nullptr, d3d->GetAdapterMonitor(0));
  // There is one adapter, so ordinal 1 is past the end and gives a null monitor instead of falling
  // back to adapter 0.
  EXPECT_EQ(nullptr, d3d->GetAdapterMonitor(1));
}

// The mode list is split by format: the count and the index both belong to the format passed in,
// so the whole check runs once for 16-bit and once for 32-bit modes.
TEST_F(SoftwareDeviceAdapters, ModesSpan640x480To1920x1080InBothFormats) {
  IDirect3D9* d3d = D3D();
  for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
    UINT count = d3d->GetAdapterModeCount(0, format);
    ASSERT_GT(count, 0u);
    // The two flags collect over the loop because the order of modes is not part of the contract.
    // The bounds inside the loop limit the widths, and the flags prove that both end modes are
    // really present.
    bool smallest = false, largest = false;
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE mode;
      ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, format, i, &mode));
      EXPECT_EQ(format, mode.Format);
      EXPECT_GE(mode.Width, 640u);
      EXPECT_LE(mode.Width, 1920u);
      smallest = smallest || (mode.Width == 640 && mode.Height == 480);
      largest = largest || (mode.Width == 1920 && mode.Height == 1080);
    }
    EXPECT_TRUE(smallest && largest);
    D3DDISPLAYMODE mode;
    // Valid indices run from 0 to count - 1, so an index equal to count is the first one that must
    // be refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->EnumAdapterModes(0, format, count, &mode));
  }
  // A8R8G8B8 carries an alpha channel and is not a display format, so the adapter answers with
  // zero modes.
  EXPECT_EQ(0u, d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8));
}

// Every caps field the system tests or writes to its log is set.
TEST_F(SoftwareDeviceAdapters, DefaultCapsHaveNoZeroDumpedField) {
  D3DCAPS9 c;
  ASSERT_EQ(D3D_OK, D3D()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &c));
  // Integer and float fields share one double column. A double holds a 32-bit integer exactly, so
  // a nonzero field cannot turn into zero on conversion. The name is kept to identify the field
  // when a check fails.
  const struct {
    const char* name;
    double value;
  } fields[] = {
      {"Caps", double(c.Caps)},
      {"Caps2", double(c.Caps2)},
      {"Caps3", double(c.Caps3)},
      {"CursorCaps", double(c.CursorCaps)},
      {"DevCaps", double(c.DevCaps)},
      {"PrimitiveMiscCaps", double(c.PrimitiveMiscCaps)},
      {"RasterCaps", double(c.RasterCaps)},
      {"ZCmpCaps", double(c.ZCmpCaps)},
      {"SrcBlendCaps", double(c.SrcBlendCaps)},
      {"DestBlendCaps", double(c.DestBlendCaps)},
      {"AlphaCmpCaps", double(c.AlphaCmpCaps)},
      {"ShadeCaps", double(c.ShadeCaps)},
      {"TextureCaps", double(c.TextureCaps)},
      {"TextureFilterCaps", double(c.TextureFilterCaps)},
      {"CubeTextureFilterCaps", double(c.CubeTextureFilterCaps)},
      {"VolumeTextureFilterCaps", double(c.VolumeTextureFilterCaps)},
      {"TextureAddressCaps", double(c.TextureAddressCaps)},
      {"VolumeTextureAddressCaps", double(c.VolumeTextureAddressCaps)},
      {"LineCaps", double(c.LineCaps)},
      {"MaxTextureWidth", double(c.MaxTextureWidth)},
      {"MaxTextureHeight", double(c.MaxTextureHeight)},
      {"MaxVolumeExtent", double(c.MaxVolumeExtent)},
      {"MaxTextureRepeat", double(c.MaxTextureRepeat)},
      {"MaxTextureAspectRatio", double(c.MaxTextureAspectRatio)},
      {"MaxAnisotropy", double(c.MaxAnisotropy)},
      {"MaxVertexW", double(c.MaxVertexW)},
      {"GuardBandLeft", double(c.GuardBandLeft)},
      {"GuardBandTop", double(c.GuardBandTop)},
      {"GuardBandRight", double(c.GuardBandRight)},
      {"GuardBandBottom", double(c.GuardBandBottom)},
      {"ExtentsAdjust", double(c.ExtentsAdjust)},
      {"StencilCaps", double(c.StencilCaps)},
      {"FVFCaps", double(c.FVFCaps)},
      {"TextureOpCaps", double(c.TextureOpCaps)},
      {"MaxTextureBlendStages", double(c.MaxTextureBlendStages)},
      {"MaxSimultaneousTextures", double(c.MaxSimultaneousTextures)},
      {"VertexProcessingCaps", double(c.VertexProcessingCaps)},
      {"MaxActiveLights", double(c.MaxActiveLights)},
      {"MaxUserClipPlanes", double(c.MaxUserClipPlanes)},
      {"MaxVertexBlendMatrices", double(c.MaxVertexBlendMatrices)},
      {"MaxVertexBlendMatrixIndex", double(c.MaxVertexBlendMatrixIndex)},
      {"MaxPointSize", double(c.MaxPointSize)},
      {"MaxPrimitiveCount", double(c.MaxPrimitiveCount)},
      {"MaxVertexIndex", double(c.MaxVertexIndex)},
      {"MaxStreams", double(c.MaxStreams)},
      {"MaxStreamStride", double(c.MaxStreamStride)},
      {"VertexShaderVersion", double(c.VertexShaderVersion)},
      {"MaxVertexShaderConst", double(c.MaxVertexShaderConst)},
      {"PixelShaderVersion", double(c.PixelShaderVersion)},
      {"PixelShader1xMaxValue", double(c.PixelShader1xMaxValue)},
      {"DevCaps2", double(c.DevCaps2)},
      {"NumberOfAdaptersInGroup", double(c.NumberOfAdaptersInGroup)},
      {"DeclTypes", double(c.DeclTypes)},
      {"NumSimultaneousRTs", double(c.NumSimultaneousRTs)},
      {"StretchRectFilterCaps", double(c.StretchRectFilterCaps)},
      {"VS20Caps.Caps", double(c.VS20Caps.Caps)},
      {"VS20Caps.DynamicFlowControlDepth", double(c.VS20Caps.DynamicFlowControlDepth)},
      {"VS20Caps.NumTemps", double(c.VS20Caps.NumTemps)},
      {"VS20Caps.StaticFlowControlDepth", double(c.VS20Caps.StaticFlowControlDepth)},
      {"PS20Caps.Caps", double(c.PS20Caps.Caps)},
      {"PS20Caps.DynamicFlowControlDepth", double(c.PS20Caps.DynamicFlowControlDepth)},
      {"PS20Caps.NumTemps", double(c.PS20Caps.NumTemps)},
      {"PS20Caps.StaticFlowControlDepth", double(c.PS20Caps.StaticFlowControlDepth)},
      {"PS20Caps.NumInstructionSlots", double(c.PS20Caps.NumInstructionSlots)},
      {"VertexTextureFilterCaps", double(c.VertexTextureFilterCaps)},
      {"MaxVShaderInstructionsExecuted", double(c.MaxVShaderInstructionsExecuted)},
      {"MaxPShaderInstructionsExecuted", double(c.MaxPShaderInstructionsExecuted)},
      {"MaxVertexShader30InstructionSlots", double(c.MaxVertexShader30InstructionSlots)},
      {"MaxPixelShader30InstructionSlots", double(c.MaxPixelShader30InstructionSlots)},
  };
  // EXPECT keeps the loop going after a failure, so one run lists each zero field by name instead
  // of stopping at the first.
  for (const auto& field : fields) EXPECT_NE(0.0, field.value) << field.name;
  // The table above would accept any nonzero filter mask. These two checks require linear
  // filtering for StretchRect in both directions, shrinking and enlarging.
  EXPECT_NE(0u, c.StretchRectFilterCaps & D3DPTFILTERCAPS_MINFLINEAR);
  EXPECT_NE(0u, c.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR);
}

// Tests describe other machines: a two-head group with POW2 textures, no
// stream offsets, ps_2_0 and another description.
TEST_F(SoftwareDeviceAdapters, ConfiguredDescriptionChangesAdaptersAndCaps) {
  Platform::DisplayDescription description = Platform::DefaultDisplayDescription();
  // This is a copy of the default adapter, not a reference, so the edits below have to be applied
  // to both objects.
  Platform::DisplayAdapter second = description.adapters[0];
  // The loop holds a pointer into the adapters vector. It must finish before the push_back below,
  // which may reallocate the vector and leave such a pointer dangling.
  for (Platform::DisplayAdapter* a : {&description.adapters[0], &second}) {
    a->description = "NVIDIA PerfHUD";
    a->pow2Textures = true;
    a->streamOffset = false;
    // Major version 2 sits in the high byte and minor 0 in the low byte, the layout used by the
    // low word of D3DPS_VERSION(2, 0), which the caps are compared with further down.
    a->pixelShaderVersion = 0x0200;
  }
  // These fields make the copy a second head: its own device name, a desktop that starts at x =
  // 1024, just right of the default 1024-wide one, and adapter 0 as the master of its group.
  second.deviceName = "\\\\.\\DISPLAY2";
  second.desktopLeft = 1024;
  second.primary = false;
  second.masterAdapter = 0;
  description.adapters.push_back(second);
  // The description is installed before D3D() is called in this test, so the adapters and caps
  // read below are those of the new machine.
  Platform::SetDisplayDescription(description);

  IDirect3D9* d3d = D3D();
  ASSERT_EQ(2u, d3d->GetAdapterCount());
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(1, 0, &id));
  EXPECT_STREQ("NVIDIA PerfHUD", id.Description);
  EXPECT_STREQ("\\\\.\\DISPLAY2", id.DeviceName);
  EXPECT_NE(d3d->GetAdapterMonitor(0), d3d->GetAdapterMonitor(1));

  D3DCAPS9 master, subordinate;
  ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &master));
  ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &subordinate));
  // The master reports the size of the group, 2, and the subordinate reports 0. The subordinate is
  // placed by its ordinals instead: master adapter 0, position 1 within the group.
  EXPECT_EQ(2u, master.NumberOfAdaptersInGroup);
  EXPECT_EQ(0u, subordinate.NumberOfAdaptersInGroup);
  EXPECT_EQ(0u, subordinate.MasterAdapterOrdinal);
  EXPECT_EQ(1u, subordinate.AdapterOrdinalInGroup);
  EXPECT_NE(0u, master.TextureCaps & D3DPTEXTURECAPS_POW2);
  EXPECT_EQ(0u, master.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
  EXPECT_EQ(D3DPS_VERSION(2, 0), master.PixelShaderVersion);

  CreateDevice();
  IDirect3DTexture9* texture = nullptr;
  // Width 6 is not a power of two, so the device refuses it once the POW2 cap is set. The 8 by 8
  // request that follows differs only in width and succeeds, which pins the refusal on the size.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateTexture(6, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  ASSERT_EQ(D3D_OK, device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  texture->Release();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr));
  // Offset 16 lies well inside the 64-byte buffer, so the range is not the reason for the refusal.
  // Without the stream offset cap a nonzero offset is invalid, and the same call with offset 0
  // passes.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->SetStreamSource(0, vb, 16, 16));
  EXPECT_EQ(D3D_OK, device_->SetStreamSource(0, vb, 0, 16));
  // The stream is cleared before the buffer is released so that the device does not stay bound to
  // an object the test has given up.
  device_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
  // ps_3_0 code is refused by a ps_2_0 device.
  const DWORD ps30[] = {D3DPS_VERSION(3, 0), 0x0000FFFF};
  // This is the smallest program the device accepts here: a version token followed by the end
  // token. The two arrays differ only in the version, so the version alone decides between refusal
  // and success.
  const DWORD ps20[] = {D3DPS_VERSION(2, 0), 0x0000FFFF};
  IDirect3DPixelShader9* shader = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreatePixelShader(ps30, &shader));
  ASSERT_EQ(D3D_OK, device_->CreatePixelShader(ps20, &shader));
  shader->Release();
}

TEST_F(SoftwareDeviceAdapters, FormatChecksFollowTheDevice) {
  IDirect3D9* d3d = D3D();
  // The answer depends on usage as well as format. DXT1 is fine as a plain texture but not as a
  // render target, and D32 works as depth while D32F_LOCKABLE does not. D3DOK_NOAUTOGEN is a
  // success code: a DXT5 texture can be made, but its mipmaps will not be generated.
  const struct {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R16F, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32F_LOCKABLE, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3DOK_NOAUTOGEN},
  };
  for (const auto& c : cases) {
    // The adapter format stays at X8R8G8B8 throughout, so the differences between cases come from
    // usage, type and format.
    EXPECT_EQ(c.expected, d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format))
        << c.format;
  }
  EXPECT_EQ(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE));
  // The formats match and are ordinary, so it is the reference device type that is not available
  // here.
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE));
  EXPECT_EQ(D3D_OK,
            d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16));
}

// Checks three things in turn: a stored description reads back, the Direct3D interface reports it,
// and an unreadable file on disk gives the default machine instead of an error.
TEST_F(SoftwareDeviceAdapters, DescriptionRoundTripsAndFallsBackToTheDefault) {
  Platform::DisplayDescription description;
  // The adapter is built from defaults and only three fields are changed. The mode list is left
  // alone, and the check below expects it to read back with as many entries as the default list.
  description.adapters.emplace_back();
  description.adapters[0].description = "Second Machine";
  // The shift gives 128 MB, which is 134217728 bytes. The value is compared exactly after the
  // round trip, so the stored form may not round it.
  description.adapters[0].memoryBytes = 128ull << 20;
  description.adapters[0].desktopMode = {800, 600, 75, D3DFMT_R5G6B5};
  Platform::SetDisplayDescription(description);
  Platform::DisplayDescription read = Platform::GetDisplayDescription();
  ASSERT_EQ(1u, read.adapters.size());
  EXPECT_EQ("Second Machine", read.adapters[0].description);
  EXPECT_EQ(128ull << 20, read.adapters[0].memoryBytes);
  EXPECT_EQ(800u, read.adapters[0].desktopMode.width);
  EXPECT_EQ(Platform::DefaultDisplayModes().size(), read.adapters[0].modes.size());
  D3DDISPLAYMODE mode;
  ASSERT_EQ(D3D_OK, D3D()->GetAdapterDisplayMode(0, &mode));
  EXPECT_EQ(D3DFMT_R5G6B5, mode.Format);
  EXPECT_EQ(75u, mode.RefreshRate);

  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next read. An ofstream does not create directories, so Hardware has to exist by now, or
  // the old description would still be read.
  std::ofstream(Platform::MachineRoot() + "/Hardware/display.json") << "{ not json";
  read = Platform::GetDisplayDescription();
  ASSERT_EQ(1u, read.adapters.size());
  // Width 1024 belongs to the default desktop mode; the description stored earlier had 800. The
  // adapter count is 1 in both, so it could not tell the two apart.
  EXPECT_EQ(1024u, read.adapters[0].desktopMode.width);
  // Handle and ordinal convert back and forth even though the current description has a single
  // adapter, so the mapping does not depend on the adapter count. A null handle gives -1, which
  // cannot be mistaken for adapter 0.
  EXPECT_EQ(1, Platform::DisplayAdapterOfMonitor(Platform::DisplayMonitorHandle(1)));
  EXPECT_EQ(-1, Platform::DisplayAdapterOfMonitor(nullptr));
}

// ---- Lifetime ----------------------------------------------------------------

class SoftwareDeviceLifetime : public SoftwareDeviceFixture {};

TEST_F(SoftwareDeviceLifetime, ReferencesCountAndLevelsKeepTheirTexture) {
  CreateDevice();
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks for the full mip chain. For 16 by 16 that is 16, 8, 4, 2 and 1, hence
  // the 5 levels expected next.
  ASSERT_EQ(D3D_OK, device_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  EXPECT_EQ(5u, texture->GetLevelCount());
  // AddRef and Release return the count after the change: 1 goes to 2 and back to 1. The later
  // Release checks rely on this.
  EXPECT_EQ(2u, texture->AddRef());
  EXPECT_EQ(1u, texture->Release());

  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(D3D_OK, texture->GetSurfaceLevel(2, &level));
  IDirect3DTexture9* container = nullptr;
  ASSERT_EQ(D3D_OK, level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)));
  EXPECT_EQ(texture, container);
  // GetContainer handed out a counted reference. It has to be returned here, or the texture's own
  // Release further down would not give 1.
  container->Release();
  D3DSURFACE_DESC desc;
  level->GetDesc(&desc);
  // Level 2 halves the width twice: 16, 8, 4.
  EXPECT_EQ(4u, desc.Width);

  IDirect3DBaseTexture9* base = nullptr;
  ASSERT_EQ(D3D_OK, texture->QueryInterface(IID_IDirect3DBaseTexture9, reinterpret_cast<void**>(&base)));
  base->Release();
  void* none = nullptr;
  // A failed QueryInterface adds no reference, so there is nothing to release for it.
  EXPECT_EQ(E_NOINTERFACE, texture->QueryInterface(IID_IDirect3DCubeTexture9, &none));

  // The level's reference counts on its texture and keeps it alive.
  EXPECT_EQ(1u, texture->Release());
  D3DLOCKED_RECT locked;
  // The test no longer owns the texture at this point. Locking and writing through the level shows
  // that the storage is still there, held by the level's reference alone.
  ASSERT_EQ(D3D_OK, level->LockRect(&locked, nullptr, 0));
  static_cast<DWORD*>(locked.pBits)[0] = 0x12345678;
  level->UnlockRect();
  // This drops the last reference, to the level and through it to the texture, so neither pointer
  // may be used afterwards.
  level->Release();
}

TEST_F(SoftwareDeviceLifetime, BoundObjectsAreHeldInternally) {
  CreateDevice();
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  // The stage now keeps the texture alive, but the count visible to the caller is unchanged, so
  // the Release that follows reports 0 although the object still exists.
  ASSERT_EQ(D3D_OK, device_->SetTexture(0, texture));
  // Binding is not an external reference.
  EXPECT_EQ(0u, texture->Release());
  IDirect3DBaseTexture9* bound = nullptr;
  // GetTexture returns a new counted reference to the object whose external count had reached 0.
  // The test continues through this pointer, not through the one it has released.
  ASSERT_EQ(D3D_OK, device_->GetTexture(0, &bound));
  ASSERT_NE(nullptr, bound);
  EXPECT_EQ(D3DRTYPE_TEXTURE, bound->GetType());
  bound->Release();
  // Clearing the stage removes the last hold on the texture. The variable bound still contains the
  // old address, so the next GetTexture must overwrite it with null for the final check to pass.
  device_->SetTexture(0, nullptr);
  ASSERT_EQ(D3D_OK, device_->GetTexture(0, &bound));
  EXPECT_EQ(nullptr, bound);
}

// ---- Reset and device loss -------------------------------------------------------

class SoftwareDeviceReset : public SoftwareDeviceFixture {};

// Walks through what blocks a Reset: a live default-pool texture first, then a back buffer the
// caller still holds. Once these are released the same parameters are accepted.
TEST_F(SoftwareDeviceReset, RefusedWhileDefaultPoolResourcesLive) {
  CreateDevice();
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           &target, nullptr));
  ASSERT_EQ(D3D_OK, device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr));
  D3DPRESENT_PARAMETERS p = Windowed(16, 16);
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));
  // Only the default-pool texture is released. The managed one stays alive across the Reset that
  // now succeeds, so managed resources do not block it.
  target->Release();
  ASSERT_EQ(D3D_OK, device_->Reset(&p));
  // The managed texture survives; the back buffer has the new size.
  EXPECT_EQ(1u, managed->GetLevelCount());
  managed->Release();
  IDirect3DSurface9* back = nullptr;
  // GetBackBuffer adds a reference to a surface owned by the swap chain, and Reset has to replace
  // that surface. That is why the next Reset fails until back is released.
  ASSERT_EQ(D3D_OK, device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  EXPECT_EQ(16u, desc.Width);
  // A held back buffer blocks the next Reset.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));
  back->Release();
  EXPECT_EQ(D3D_OK, device_->Reset(&p));
}

TEST_F(SoftwareDeviceReset, RefusedWhileAdditionalSwapChainLives) {
  CreateDevice();
  D3DPRESENT_PARAMETERS extra = Windowed(4, 4, false);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateAdditionalSwapChain(&extra, &chain));
  D3DPRESENT_PARAMETERS p = Windowed(8, 8);
  // No default-pool texture exists in this test, so the extra swap chain is what stops the Reset.
  // Releasing it is enough for the identical call to succeed.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&p));
  chain->Release();
  EXPECT_EQ(D3D_OK, device_->Reset(&p));
}

TEST_F(SoftwareDeviceReset, ResetRestoresDefaultStates) {
  CreateDevice();
  // One value of each kind, render state, texture stage state and sampler state, is moved away
  // from its default. Otherwise the checks after Reset could pass without anything having been
  // restored.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  D3DPRESENT_PARAMETERS p = Windowed(8, 8);
  ASSERT_EQ(D3D_OK, device_->Reset(&p));
  // Render states are DWORDs, so a float state is stored by its bit pattern: 0x3F800000 is 1.0f,
  // the default end of fog.
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } renderStates[] = {{D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_ZENABLE, D3DZB_TRUE},
                      {D3DRS_CULLMODE, D3DCULL_CCW},    {D3DRS_LIGHTING, TRUE},
                      {D3DRS_COLORWRITEENABLE, 0xF},    {D3DRS_FOGEND, 0x3F800000},
                      {D3DRS_STENCILMASK, 0xFFFFFFFF},  {D3DRS_SRCBLEND, D3DBLEND_ONE}};
  for (const auto& c : renderStates) {
    // The marker matches none of the expected values, so a GetRenderState that returned success
    // without writing would be caught.
    DWORD value = 0xDEAD;
    ASSERT_EQ(D3D_OK, device_->GetRenderState(c.state, &value));
    EXPECT_EQ(c.value, value) << c.state;
  }
  DWORD value = 0;
  device_->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(DWORD(D3DTOP_DISABLE), value);
  // The default coordinate index of a stage is its own number. Stage 3 is used because stage 0
  // could not tell this rule from a plain zero.
  device_->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &value);
  EXPECT_EQ(3u, value);
  device_->GetSamplerState(0, D3DSAMP_MAGFILTER, &value);
  EXPECT_EQ(DWORD(D3DTEXF_POINT), value);
}

// Follows one loss from start to recovery. The device moves from lost to not reset by being
// polled, and a successful Reset is what makes it usable again.
TEST_F(SoftwareDeviceReset, InjectedLossSequence) {
  CreateDevice();
  EXPECT_EQ(D3D_OK, device_->TestCooperativeLevel());
  // The 2 is the number of TestCooperativeLevel calls that still answer DEVICELOST. Below, the
  // first and second poll report lost and the third reports DEVICENOTRESET; the Present and Reset
  // in between do not use up the count.
  Platform::D3D9Testing::LoseDevice(2);
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  D3DPRESENT_PARAMETERS p = Windowed(8, 8);
  // A Reset while the device is still lost fails with the same code and does not shorten the loss.
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Reset(&p));
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device_->TestCooperativeLevel());
  // Asking again changes nothing: the device stays in the not-reset state until Reset succeeds.
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device_->TestCooperativeLevel());
  // Present keeps returning DEVICELOST even when polling already says DEVICENOTRESET, so a caller
  // learns from TestCooperativeLevel, not from Present, that it may reset.
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(D3D_OK, device_->Reset(&p));
  EXPECT_EQ(D3D_OK, device_->TestCooperativeLevel());
  EXPECT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SoftwareDeviceReset, FaultFileInTheMachineRootReachesARunningDevice) {
  CreateDevice();
  const std::string path = Platform::MachineRoot() + "/Hardware/d3d9-faults.txt";
  // The stream below cannot create missing directories, so the parent is made first. If it already
  // exists this call does nothing.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The file holds one command per line. A bare lose gives a single lost poll, and the fail line
  // names the operation and the HRESULT to return. The temporary stream closes at the end of the
  // statement, so the file is complete before the device looks for it.
  std::ofstream(path) << "lose\nfail CreateResource 0x8876017C\n";
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  // The file is removed once it has been read, so the same faults are not applied again on the
  // next poll.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device_->TestCooperativeLevel());
  IDirect3DTexture9* texture = nullptr;
  // The code written in the file comes back unchanged, 0x8876017C being D3DERR_OUTOFVIDEOMEMORY.
  // The fault covers one creation, so the identical call after it succeeds, even though the device
  // has not been reset yet.
  EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY,
            device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  EXPECT_EQ(nullptr, texture);
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  texture->Release();
}

// ---- Injected refusals ----------------------------------------------------------------

class SoftwareDeviceFaults : public SoftwareDeviceFixture {};

TEST_F(SoftwareDeviceFaults, RefusedCreateDevice) {
  // FailNext arms a fault for the next matching operation, so it has to come directly before the
  // call under test. An earlier creation would use it up.
  Platform::D3D9Testing::FailNext(Fault::CreateDevice, D3DERR_NOTAVAILABLE);
  D3DPRESENT_PARAMETERS p = Windowed(8, 8);
  IDirect3DDevice9* device = nullptr;
  EXPECT_EQ(D3DERR_NOTAVAILABLE,
            D3D()->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device));
  EXPECT_EQ(nullptr, device);
  // The fixture's own creation goes through afterwards, which shows that the fault was spent on
  // the first attempt.
  CreateDevice();
}

TEST_F(SoftwareDeviceFaults, RefusedLockShaderAndDeclaration) {
  CreateDevice();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                                                nullptr));
  // The fault is armed after the buffer exists and before the first Lock. WASSTILLDRAWING is a
  // result a caller is expected to retry, and the identical second Lock succeeds.
  Platform::D3D9Testing::FailNext(Fault::Lock, D3DERR_WASSTILLDRAWING);
  void* data = nullptr;
  EXPECT_EQ(D3DERR_WASSTILLDRAWING, vb->Lock(0, 0, &data, D3DLOCK_DISCARD));
  EXPECT_EQ(D3D_OK, vb->Lock(0, 0, &data, D3DLOCK_DISCARD));
  // One Unlock is enough, because the refused Lock did not open a lock.
  vb->Unlock();
  vb->Release();

  const DWORD vs[] = {D3DVS_VERSION(2, 0), 0x0000FFFF};
  IDirect3DVertexShader9* shader = nullptr;
  Platform::D3D9Testing::FailNext(Fault::CreateShader, E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, device_->CreateVertexShader(vs, &shader));
  ASSERT_EQ(D3D_OK, device_->CreateVertexShader(vs, &shader));
  shader->Release();

  // One position element and the terminator. GetDeclaration counts the terminator too, so the
  // expected count is 2.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  Platform::D3D9Testing::FailNext(Fault::CreateDeclaration, E_FAIL);
  EXPECT_EQ(E_FAIL, device_->CreateVertexDeclaration(elements, &decl));
  ASSERT_EQ(D3D_OK, device_->CreateVertexDeclaration(elements, &decl));
  // GetDeclaration is not told how large the array is, so it is sized for the longest declaration
  // Direct3D allows.
  D3DVERTEXELEMENT9 back[MAXD3DDECLLENGTH];
  UINT count = 0;
  ASSERT_EQ(D3D_OK, decl->GetDeclaration(back, &count));
  EXPECT_EQ(2u, count);
  decl->Release();
}

TEST_F(SoftwareDeviceFaults, InvalidShadersAndDeclarationsAreRefused) {
  CreateDevice();
  IDirect3DVertexShader9* vs = nullptr;
  // The code is well formed but carries a pixel shader version, so the version token is the reason
  // CreateVertexShader refuses it.
  const DWORD pixelCode[] = {D3DPS_VERSION(2, 0), 0x0000FFFF};
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateVertexShader(pixelCode, &vs));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateVertexShader(nullptr, &vs));
  // The second element starts at byte 12, right after the first three floats, so the two do not
  // overlap. What makes the declaration invalid is that both claim POSITION with usage index 0.
  const D3DVERTEXELEMENT9 duplicate[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         D3DDECL_END()};
  // Offset 2 is not a multiple of 4, which Direct3D requires of element offsets.
  const D3DVERTEXELEMENT9 misaligned[] = {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateVertexDeclaration(duplicate, &decl));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateVertexDeclaration(misaligned, &decl));
}

// ---- Resources ---------------------------------------------------------------------------

class SoftwareDeviceResources : public SoftwareDeviceFixture {};

TEST_F(SoftwareDeviceResources, PitchOfEveryFormatFamily) {
  CreateDevice();
  // Uncompressed rows are rounded up to 4 bytes: three R5G6B5 pixels take 6 bytes and give 8,
  // three R8G8B8 pixels take 9 and give 12. Compressed pitch counts a row of 4 by 4 blocks, 8
  // bytes each for DXT1 and 16 for DXT5, so width 16 gives 32 and 64. Width 2 still needs one
  // whole block, 8 bytes.
  const struct {
    D3DFORMAT format;
    UINT width;
    INT pitch;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 5, 20},      {D3DFMT_R5G6B5, 3, 8},  {D3DFMT_R8G8B8, 3, 12},
      {D3DFMT_L8, 6, 8},             {D3DFMT_A16B16G16R16F, 2, 16},
      {D3DFMT_DXT1, 16, 32},         {D3DFMT_DXT5, 16, 64},  {D3DFMT_DXT1, 2, 8},
  };
  for (const auto& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3D_OK, device_->CreateTexture(c.width, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr))
        << c.format;
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    EXPECT_EQ(c.pitch, locked.Pitch) << c.format;
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, nullptr, 0));  // already locked
    texture->UnlockRect(0);
    texture->Release();
  }
}

TEST_F(SoftwareDeviceResources, LockRulesOfPoolsAndRectangles) {
  CreateDevice();
  IDirect3DTexture9* fixed = nullptr;
  IDirect3DTexture9* dynamic = nullptr;
  // The two textures differ only in D3DUSAGE_DYNAMIC. In the default pool that flag decides
  // whether LockRect is allowed, as the checks below show.
  ASSERT_EQ(D3D_OK, device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &fixed, nullptr));
  ASSERT_EQ(D3D_OK,
            device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr));
  D3DLOCKED_RECT whole, part;
  EXPECT_EQ(D3DERR_INVALIDCALL, fixed->LockRect(0, &whole, nullptr, 0));
  // The full lock supplies the base address and pitch for the next check. They are used after
  // UnlockRect for address arithmetic only, not to touch memory, and the comparison needs the
  // second lock to land in the same storage.
  ASSERT_EQ(D3D_OK, dynamic->LockRect(0, &whole, nullptr, D3DLOCK_DISCARD));
  dynamic->UnlockRect(0);
  // The members are left, top, right, bottom. The pointer must therefore move 3 rows down and 2
  // pixels of 4 bytes across: with a pitch of 32 that is 96 + 8 = 104 bytes.
  RECT r{2, 3, 4, 5};
  ASSERT_EQ(D3D_OK, dynamic->LockRect(0, &part, &r, 0));
  EXPECT_EQ(static_cast<BYTE*>(whole.pBits) + 3 * whole.Pitch + 2 * 4, part.pBits);
  dynamic->UnlockRect(0);
  // The right edge 9 is one past the width of 8, so the rectangle is refused and not clipped.
  RECT outside{0, 0, 9, 1};
  EXPECT_EQ(D3DERR_INVALIDCALL, dynamic->LockRect(0, &part, &outside, 0));
  fixed->Release();
  dynamic->Release();

  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr));
  ASSERT_EQ(D3D_OK, dxt->LockRect(0, &whole, nullptr, 0));
  dxt->UnlockRect(0);
  // For DXT1 the rectangle is turned into blocks: x = 4 is block column 1 and y = 8 is block row
  // 2. The pitch spans a row of blocks, 32 bytes here, so the offset is 2 * 32 + 8 = 72. Using the
  // pixel row 8 would land far too deep.
  RECT block{4, 8, 8, 12};
  ASSERT_EQ(D3D_OK, dxt->LockRect(0, &part, &block, 0));
  EXPECT_EQ(static_cast<BYTE*>(whole.pBits) + 2 * whole.Pitch + 8, part.pBits);
  dxt->UnlockRect(0);
  dxt->Release();
}

TEST_F(SoftwareDeviceResources, BuffersLockRangesAndDescribeThemselves) {
  CreateDevice();
  IDirect3DVertexBuffer9* vb = nullptr;
  // The format is a transformed position of 16 bytes plus one texture coordinate pair of 8, so a
  // vertex takes 24 bytes and the buffer holds four.
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(96, D3DUSAGE_WRITEONLY, D3DFVF_XYZRHW | D3DFVF_TEX1, D3DPOOL_DEFAULT,
                                                &vb, nullptr));
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(D3D_OK, vb->GetDesc(&desc));
  EXPECT_EQ(96u, desc.Size);
  EXPECT_EQ(DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1), desc.FVF);
  EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
  BYTE* whole = nullptr;
  BYTE* part = nullptr;
  // Offset 0 with size 0 locks the whole buffer.
  ASSERT_EQ(D3D_OK, vb->Lock(0, 0, reinterpret_cast<void**>(&whole), 0));
  // A second lock is accepted while the first is still open, unlike the texture level in
  // PitchOfEveryFormatFamily. Locks are counted: the two Unlock calls below balance them and a
  // third is refused. Byte 24 is the start of the second vertex.
  ASSERT_EQ(D3D_OK, vb->Lock(24, 24, reinterpret_cast<void**>(&part), D3DLOCK_NOOVERWRITE));
  EXPECT_EQ(whole + 24, part);
  vb->Unlock();
  vb->Unlock();
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Unlock());
  // The range would end at 90 + 12 = 102, beyond the 96 bytes. The start alone is valid, so the
  // check has to cover offset plus size.
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Lock(90, 12, reinterpret_cast<void**>(&part), D3DLOCK_READONLY));
  vb->Release();

  IDirect3DIndexBuffer9* ib = nullptr;
  // A colour format is not an index format. The next call changes nothing but the format and
  // succeeds.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateIndexBuffer(12, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr));
  ASSERT_EQ(D3D_OK, device_->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr));
  D3DINDEXBUFFER_DESC idesc;
  ib->GetDesc(&idesc);
  EXPECT_EQ(D3DFMT_INDEX16, idesc.Format);
  ib->Release();
}

TEST_F(SoftwareDeviceResources, DefaultPoolMemoryIsCountedAgainstTheAdapter) {
  CreateDevice();
  // The baseline is read after the device has been created, so whatever the device itself uses is
  // already taken off and the later differences come from the texture alone.
  const UINT before = device_->GetAvailableTextureMem();
  EXPECT_LE(before, 512u * 1024 * 1024);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           &texture, nullptr));
  // 1024 * 1024 pixels of 4 bytes with a single level make exactly 4 MB. The comparison is exact,
  // so the count may include no padding or overhead.
  EXPECT_EQ(before - 4u * 1024 * 1024, device_->GetAvailableTextureMem());
  texture->Release();
  EXPECT_EQ(before, device_->GetAvailableTextureMem());
}

TEST_F(SoftwareDeviceResources, CubeTexturesHaveSixFacesOfLevels) {
  CreateDevice();
  IDirect3DCubeTexture9* cube = nullptr;
  // Edge 8 with a level count of 0 gives the full chain 8, 4, 2, 1, so each face has 4 levels,
  // numbered 0 to 3.
  ASSERT_EQ(D3D_OK, device_->CreateCubeTexture(8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr));
  EXPECT_EQ(4u, cube->GetLevelCount());
  IDirect3DSurface9* a = nullptr;
  IDirect3DSurface9* b = nullptr;
  ASSERT_EQ(D3D_OK, cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 1, &a));
  ASSERT_EQ(D3D_OK, cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, &b));
  // The same level of two different faces must be two separate surfaces. Level 1 halves the edge
  // from 8 to 4, which the description of b confirms.
  EXPECT_NE(a, b);
  D3DSURFACE_DESC desc;
  b->GetDesc(&desc);
  EXPECT_EQ(4u, desc.Width);
  a->Release();
  b->Release();
  // Level 4 equals the level count and is the first index out of range.
  EXPECT_EQ(D3DERR_INVALIDCALL, cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 4, &a));
  cube->Release();
}

// ---- Error names ---------------------------------------------------------------------------

TEST(SoftwareDeviceErrorNames, NamesOfLoggedResults) {
  // Raw codes are cast because values with the top bit set do not fit a signed HRESULT and could
  // not be used in braces without a cast. DS_NO_VIRTUALIZATION has that bit clear: it is a success
  // code and still has its own name. The last entry matches nothing and must give the text
  // Unknown, not a null pointer.
  const struct {
    HRESULT result;
    const char* name;
  } cases[] = {
      {D3D_OK, "S_OK"},
      {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
      {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
      {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
      {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
      {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
      {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING"},
      {static_cast<HRESULT>(0x88760B59), "D3DXERR_INVALIDDATA"},
      {static_cast<HRESULT>(0x88780096), "DSERR_BUFFERLOST"},
      {static_cast<HRESULT>(0x0878000A), "DS_NO_VIRTUALIZATION"},
      {static_cast<HRESULT>(0x887601C2), "DDERR_SURFACELOST"},
      {E_FAIL, "E_FAIL"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {static_cast<HRESULT>(0x12345678), "Unknown"},
  };
  // The strings are compared by content, so the returned pointer need not be the same literal.
  for (const auto& c : cases) EXPECT_STREQ(c.name, DXGetErrorString(c.result));
}

}  // namespace
