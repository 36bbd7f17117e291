/*
 * Checks the manager that caches Direct3D 9 render, texture stage and sampler states and
 * transforms, and the helpers that count texture memory. Most tests run on a stub device that logs
 * the calls it gets, so a test can compare what the manager answers from its cache with what it
 * really sent. The manager is a singleton: the fixtures destroy it, create it again and bind it to
 * their device with ResetStateCache before a test touches it. The tests near the end use a real
 * software device instead, where cached and device values can be compared state by state.
 */
#include "DeviceObject.h"
#include <platform/d3d9_testing.h>

#include "DeviceStateManager.h"
#include "Log.h"
#include "MemoryTexture.h"
#include "StartupGlobals.h"
#include "StubD3D9.h"
#include "TestSupport.h"

#include <platform/paths.h>
#include <platform/testing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Direct3D 9 passes float render states as a DWORD with the same bits, so the value must be copied
// and not converted: 1.0f becomes 0x3F800000, while a cast would give 1. The memcpy does this
// without breaking the aliasing rules.
DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// A device that records the state calls the manager makes.
struct CountingDevice : StubDevice9 {
  // For texture stage and sampler calls a is the stage or sampler and b the type. Render states
  // have no second index, so there a is the state and b stays 0.
  struct Call {
    std::string kind;
    DWORD a, b, value;
  };
  std::vector<Call> calls;
  // Kept by value, one per SetClipPlane call, so a test can look at earlier planes after later
  // calls.
  std::vector<D3DXPLANE> clipPlanes;
  int transformCalls = 0;
  // What GetVertexShader reports. Null means that the fixed function pipeline is in use, and tests
  // switch this field to move between the two cases of ApplyClipPlane.
  IDirect3DVertexShader9* vertexShader = nullptr;
  // Lets a test make Reset fail, for instance with D3DERR_DEVICELOST.
  HRESULT resetResult = D3D_OK;
  int resets = 0;

  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    calls.push_back({"rs", (DWORD)state, 0, value});
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    calls.push_back({"tss", stage, (DWORD)type, value});
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    calls.push_back({"samp", sampler, (DWORD)type, value});
    return D3D_OK;
  }
  // Transforms are counted apart from calls, so setting matrices doesn't disturb tests that check
  // the size of that list.
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
    ++transformCalls;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** shader) override {
    *shader = vertexShader;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float* plane) override {
    EXPECT_EQ(0u, index);
    clipPlanes.push_back(D3DXPLANE(plane));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS*) override {
    ++resets;
    return resetResult;
  }

  // Returns the values sent for one state, oldest first. Tests compare the whole sequence, which
  // also catches a redundant or missing call that the final value would hide.
  std::vector<DWORD> RenderStateValues(D3DRENDERSTATETYPE state) const {
    std::vector<DWORD> values;
    for (const Call& c : calls)
      if (c.kind == "rs" && c.a == (DWORD)state) values.push_back(c.value);
    return values;
  }
};

class DeviceStateTest : public ::testing::Test {
 protected:
  // Destroying first drops whatever an earlier test left in the singleton. ResetStateCache then
  // gives the new manager its device and fills the caches with the start values, which the tests
  // below take as known.
  void SetUp() override {
    DeviceStateManager::Destroy();
    manager = DeviceStateManager::Instance();
    manager->ResetStateCache(&device);
    device.calls.clear();  // the table written by the reset
  }
  // Runs while the device member is still alive, so the manager never outlasts the device it
  // points to.
  void TearDown() override { DeviceStateManager::Destroy(); }

  CountingDevice device;
  DeviceStateManager* manager = nullptr;
};

// The second Instance call must return the object that SetUp bound, device pointer included, and
// not a fresh one.
TEST_F(DeviceStateTest, InstanceIsCreatedOnceOnFirstUse) {
  EXPECT_EQ(manager, DeviceStateManager::Instance());
  EXPECT_EQ(&device, manager->m_pDevice);
}

// The state starts at 0. Three changes inside one level leave a single record, since only the
// value from before the push has to come back: the device sees 1, 0, 1 and then the restoring 0
// from PopStates.
TEST_F(DeviceStateTest, PushSetsAndPopRestoreWithOneRecord) {
  manager->PushStates();
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  EXPECT_EQ(1u, manager->m_RenderStateTop[1]);
  manager->PopStates();
  EXPECT_EQ((std::vector<DWORD>{1, 0, 1, 0}), device.RenderStateValues(D3DRS_ALPHABLENDENABLE));
  EXPECT_EQ(0u, manager->GetRenderState(D3DRS_ALPHABLENDENABLE));
  EXPECT_EQ(0, manager->GetPushLevel());
}

// Each level restores the value that was current when it was pushed. The device gets SELECTARG1,
// ADD and MODULATE2X from the sets, then ADD and SELECTARG1 from the two pops, which are entries 3
// and 4 of the five calls.
TEST_F(DeviceStateTest, NestedLevelsRestoreMiddleThenFirstValue) {
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  manager->PushStates();
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  manager->PushStates();
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  manager->PopStates();
  EXPECT_EQ((DWORD)D3DTOP_ADD, manager->GetTextureStageState(1, D3DTSS_COLOROP));
  manager->PopStates();
  EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, manager->GetTextureStageState(1, D3DTSS_COLOROP));
  ASSERT_EQ(5u, device.calls.size());
  EXPECT_EQ((DWORD)D3DTOP_ADD, device.calls[3].value);
  EXPECT_EQ((DWORD)D3DTOP_SELECTARG1, device.calls[4].value);
}

// These values equal the ones ResetStateCache has put in the cache, so each set is dropped before
// it reaches the device. Without a record at level 1 the pop has nothing to restore and stays
// silent too.
TEST_F(DeviceStateTest, RedundantSetsMakeNoDeviceCallAndNoRecord) {
  manager->PushStates();
  manager->SetRenderState(D3DRS_ZENABLE, 1);
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  manager->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(0u, manager->m_RenderStateTop[1]);
  EXPECT_EQ(0u, manager->m_TextureStageTop[1]);
  EXPECT_EQ(0u, manager->m_SamplerTop[1]);
  manager->PopStates();
  EXPECT_TRUE(device.calls.empty());
}

// With no cache entry there is nothing to compare against, so even the repeated set of state 300
// is sent again: two render state calls, one sampler call and one stage call make 4.
TEST_F(DeviceStateTest, StatesBeyondTheTablesGoToTheDeviceUncached) {
  manager->SetRenderState((D3DRENDERSTATETYPE)300, 5);
  manager->SetRenderState((D3DRENDERSTATETYPE)300, 5);
  manager->SetSamplerState(D3DDMAPSAMPLER, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  manager->SetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)40, 1);
  EXPECT_EQ(4u, device.calls.size());
}

// The filter starts as POINT, goes to LINEAR and back. A record exists for it, but by the time of
// the pop the current value already matches the saved one, so no call is made.
TEST_F(DeviceStateTest, PopSkipsStatesSetBackByHand) {
  manager->PushStates();
  manager->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  manager->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  size_t before = device.calls.size();
  manager->PopStates();
  EXPECT_EQ(before, device.calls.size());
}

// Samples the values that ResetStateCache loads. Code that relies on a state being redundant, or
// on a pop returning to a default, depends on these numbers.
TEST_F(DeviceStateTest, ResetStateCacheTable) {
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } cases[] = {
      {D3DRS_ZENABLE, 1}, {D3DRS_FILLMODE, 3}, {D3DRS_SHADEMODE, 2}, {D3DRS_SRCBLEND, 2}, {D3DRS_DESTBLEND, 1},
      {D3DRS_CULLMODE, 3}, {D3DRS_ZFUNC, 4}, {D3DRS_ALPHAFUNC, 8}, {D3DRS_STENCILMASK, 0xFFFFFFFF},
      {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE}, {D3DRS_FOGSTART, 0x3F800000},
      {D3DRS_POINTSCALE_C, 0x3F800000}, {D3DRS_POINTSIZE_MAX, 0}, {D3DRS_SPECULARMATERIALSOURCE, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, manager->GetRenderState(c.state)) << c.state;
  EXPECT_EQ((DWORD)D3DTOP_MODULATE, manager->GetTextureStageState(0, D3DTSS_COLOROP));
  EXPECT_EQ((DWORD)D3DTOP_DISABLE, manager->GetTextureStageState(5, D3DTSS_ALPHAOP));
  // The texture coordinate index defaults to the number of its own stage, so it's 5 here and not a
  // constant shared by the stages.
  EXPECT_EQ(5u, manager->GetTextureStageState(5, D3DTSS_TEXCOORDINDEX));
  EXPECT_EQ(0u, manager->GetTextureStageState(5, D3DTSS_CONSTANT));
  EXPECT_EQ((DWORD)D3DTEXF_NONE, manager->GetSamplerState(7, D3DSAMP_MIPFILTER));

  // Float states hold float bits; the anisotropy is the bits of 1.0f too.
  manager->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
  // The cached fog start is already 1.0f, so that set made no call; 0.0f differs and makes the
  // first one.
  EXPECT_TRUE(device.calls.empty());
  manager->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  EXPECT_EQ(1u, device.calls.size());
  // The integer 1 is not equal to the cached 0x3F800000, so this counts as a change and makes the
  // second call.
  manager->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 1);
  EXPECT_EQ(2u, device.calls.size());
}

// Unlike the other states, a matrix isn't compared with the cached one: setting the same matrix
// twice gives two device calls. The cache serves reading back, which GetTransform does without
// asking the device.
TEST_F(DeviceStateTest, TransformsAreAlwaysPassedOnAndCachedBySlot) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  manager->SetTransform(D3DTS_WORLD, &m);
  manager->SetTransform(D3DTS_WORLD, &m);
  EXPECT_EQ(2, device.transformCalls);
  EXPECT_EQ(0, std::memcmp(&m, &manager->GetTransform(D3DTS_WORLD), sizeof(m)));

  D3DXMATRIX t;
  D3DXMatrixScaling(&t, 2, 2, 2);
  manager->SetTransform(D3DTS_TEXTURE3, &t);
  // Texture transforms take consecutive slots from kTexture0, so D3DTS_TEXTURE3 lands at offset 3.
  EXPECT_EQ(0, std::memcmp(&t, &manager->m_Transforms[DeviceStateManager::kTexture0 + 3], sizeof(t)));
  manager->SetTransform(D3DTS_WORLDMATRIX(9), &t);  // no slot of its own
  // Type 1 was never set, yet it returns the matrix given for world matrix 9. Transform types
  // without a slot share one entry, so a read through such a type gives the last matrix stored by
  // any of them.
  EXPECT_EQ(0, std::memcmp(&t, &manager->GetTransform((D3DTRANSFORMSTATETYPE)1), sizeof(t)));
}

class DeviceStateClipPlane : public DeviceStateTest {
 protected:
  // The numbers are chosen so that world space and clip space planes differ. The view is the
  // identity and the projection moves points by 1 along z, so the world plane z = 0 becomes z = 1,
  // written as (0, 0, 1, -1).
  void SetUp() override {
    DeviceStateTest::SetUp();
    manager->m_WorldClipPlane = D3DXPLANE(0, 0, 1, 0);  // z = 0
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixTranslation(&projection, 0, 0, 1);
    manager->SetTransform(D3DTS_VIEW, &view);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
  }
  // Serves only as a non-null shader pointer for the device to report.
  StubVertexShader9 shader;
};

// SetUp leaves D3DRS_CLIPPLANEENABLE at its start value, with no plane enabled, so ApplyClipPlane
// must return before it sends anything.
TEST_F(DeviceStateClipPlane, DisabledPlaneDoesNothing) {
  EXPECT_FALSE(manager->ApplyClipPlane());
  EXPECT_TRUE(device.clipPlanes.empty());
}

// Without a vertex shader Direct3D 9 expects clip planes in world space, so the plane goes out
// untransformed although a view and a projection are set. The result is false, as no shader plane
// came into use.
TEST_F(DeviceStateClipPlane, FixedFunctionGetsTheWorldPlane) {
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  EXPECT_FALSE(manager->ApplyClipPlane());
  ASSERT_EQ(1u, device.clipPlanes.size());
  EXPECT_EQ(D3DXPLANE(0, 0, 1, 0), device.clipPlanes[0]);
  EXPECT_TRUE(manager->m_bWorldPlaneSet);
}

// With a vertex shader Direct3D 9 expects the plane in clip space, so it has to be transformed by
// view and projection. The result is true when the shader plane comes into use, not each time a
// plane is sent.
TEST_F(DeviceStateClipPlane, ShaderGetsClipSpacePlaneComputedOnceAndTrueOnce) {
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  device.vertexShader = &shader;
  EXPECT_TRUE(manager->ApplyClipPlane());
  ASSERT_EQ(1u, device.clipPlanes.size());
  EXPECT_EQ(D3DXPLANE(0, 0, 1, -1), device.clipPlanes[0]);  // z = 1 after the projection

  // No view change: the same plane, not recomputed from the new world plane.
  manager->m_WorldClipPlane = D3DXPLANE(1, 0, 0, 0);
  // The plane is sent again, but from the stored clip space copy. Changing m_WorldClipPlane alone
  // therefore has no effect on the shader plane until a view is set.
  EXPECT_FALSE(manager->ApplyClipPlane());
  ASSERT_EQ(2u, device.clipPlanes.size());
  EXPECT_EQ(D3DXPLANE(0, 0, 1, -1), device.clipPlanes[1]);

  // A view change makes it recompute.
  D3DXMATRIX view;
  D3DXMatrixIdentity(&view);
  manager->SetTransform(D3DTS_VIEW, &view);
  // The result stays false although the plane was recomputed. The plane x = 0 is not affected by a
  // move along z, so it comes out as (1, 0, 0, 0).
  EXPECT_FALSE(manager->ApplyClipPlane());
  EXPECT_EQ(D3DXPLANE(1, 0, 0, 0), device.clipPlanes[2]);

  // Back to fixed function and to the shader: true once more.
  device.vertexShader = nullptr;
  // This call sends the world plane again, which is what makes the next call with a shader return
  // true.
  manager->ApplyClipPlane();
  device.vertexShader = &shader;
  EXPECT_TRUE(manager->ApplyClipPlane());
}

// Sizes are summed over the mip levels. DXT1 takes 8 bytes for a block of 4 x 4 texels and DXT5
// takes 16: 8 x 8 in DXT1 is 4 blocks, so 32, the 4 x 4 level adds 8, and the levels of 2 x 2 and
// 1 x 1 add 0. Formats for which BytesPerPixel gives 0, such as A16B16G16R16F, also count as 0.
TEST(DeviceStateByteSize, LevelsAndFormats) {
  struct Case {
    UINT width, height, levels;
    D3DFORMAT format;
    UINT bytes;
  } cases[] = {
      {4, 4, 1, D3DFMT_DXT1, 8},
      {2, 2, 1, D3DFMT_DXT1, 0},
      {8, 8, 4, D3DFMT_DXT1, 32 + 8 + 0 + 0},
      {8, 4, 1, D3DFMT_DXT5, 32},
      {256, 256, 1, D3DFMT_A16B16G16R16F, 0},
      {16, 16, 2, D3DFMT_A8R8G8B8, 1024 + 256},
      {16, 8, 1, D3DFMT_R5G6B5, 256},
  };
  for (const Case& c : cases) {
    MemoryTexture texture(c.width, c.height, c.levels, c.format);
    EXPECT_EQ(c.bytes, GetTextureByteSize(&texture)) << c.width << "x" << c.height << " " << c.format;
  }
  // Six faces, each with a level of 16 x 16 and one of 8 x 8 at 4 bytes per texel.
  MemoryCubeTexture cube(16, 2, D3DFMT_A8R8G8B8);
  EXPECT_EQ(6u * (1024 + 256), GetCubeTextureByteSize(&cube));
  EXPECT_EQ(0u, GetTextureByteSize(nullptr));
  EXPECT_EQ(0u, GetCubeTextureByteSize(nullptr));
}

// A result of 0 means that the format isn't counted, not that it takes no memory: D16 has 2 bytes
// per pixel and still gives 0. Callers that add up sizes get nothing for such formats.
TEST(DeviceStateByteSize, BytesPerPixel) {
  struct Case {
    D3DFORMAT format;
    UINT bytes;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 4}, {D3DFMT_X8R8G8B8, 4}, {D3DFMT_D24S8, 4}, {D3DFMT_D24X8, 4}, {D3DFMT_G16R16F, 4},
      {D3DFMT_R5G6B5, 2},   {D3DFMT_A1R5G5B5, 2}, {D3DFMT_A4R4G4B4, 2}, {D3DFMT_R16F, 2}, {D3DFMT_D16, 0},
      {D3DFMT_R8G8B8, 0},   {D3DFMT_L8, 0},       {D3DFMT_A16B16G16R16F, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, BytesPerPixel(c.format)) << c.format;
}

// Writes its id to a shared list when it's told that the device is lost, which shows both who was
// told and in which order. The list is not owned and must outlive the object.
struct RecordingObject : CDeviceObject {
  explicit RecordingObject(std::vector<int>* order, int id) : order(order), id(id) {}
  void OnLostDevice() override { order->push_back(id); }
  std::vector<int>* order;
  int id;
};

TEST_F(DeviceStateTest, FailedResetReleasesObjectsLogsAndReturnsFalse) {
  std::vector<int> order;
  RecordingObject first(&order, 1), second(&order, 2);
  {
    // Destroyed at the end of this block, before the reset. Its id must not turn up in the list,
    // so a destroyed object has to be gone from the set that gets notified.
    RecordingObject gone(&order, 3);
  }
  // Differs from the start value 1, so the checks below can tell a cache that was left alone from
  // one that was filled again.
  manager->SetRenderState(D3DRS_ZENABLE, 0);
  device.resetResult = D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS pp = {};
  // The objects are told before the outcome of Reset is known, so they get OnLostDevice even
  // though the reset fails.
  EXPECT_FALSE(manager->ResetDevice(&pp));
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_NE(std::string::npos, MainLog->GetText().find("FAILED to reset device: D3DERR_DEVICELOST\n"));
  EXPECT_EQ(0u, manager->GetRenderState(D3DRS_ZENABLE));  // caches left as they are

  device.resetResult = D3D_OK;
  EXPECT_TRUE(manager->ResetDevice(&pp));
  // A successful reset puts the start values back, so the 0 set above is gone.
  EXPECT_EQ(1u, manager->GetRenderState(D3DRS_ZENABLE));
  EXPECT_EQ(2, device.resets);
}

TEST_F(DeviceStateTest, PushAndPopBeyondTheLimitsAreRefused) {
#ifdef NDEBUG
  // Ten levels are the limit. One more push is logged and leaves the level at 10, so ten pops
  // bring it back to 0 and the eleventh is logged and ignored in turn.
  for (int i = 0; i < 10; ++i) manager->PushStates();
  EXPECT_EQ(10, manager->GetPushLevel());
  manager->PushStates();
  EXPECT_EQ(10, manager->GetPushLevel());
  EXPECT_NE(std::string::npos, MainLog->GetText().find("PushStates beyond 10 levels ignored"));
  for (int i = 0; i < 10; ++i) manager->PopStates();
  manager->PopStates();
  EXPECT_EQ(0, manager->GetPushLevel());
  EXPECT_NE(std::string::npos, MainLog->GetText().find("PopStates at the base level ignored"));
#else
  // The statement of a death test runs in a child process, so the level here is still 0 afterwards
  // and the ten pushes below fill the stack exactly.
  EXPECT_DEATH(manager->PopStates(), "base level");
  for (int i = 0; i < 10; ++i) manager->PushStates();
  EXPECT_DEATH(manager->PushStates(), "10 levels");
#endif
}

TEST_F(DeviceStateTest, CountersFollowCreatedAndReleasedMemory) {
  // The counters are written directly to have known starting points. Releasing 100 and 50 bytes
  // lowers the matching counter and the total: 1000 - 100 - 50 = 850. The release functions are
  // static and act on the current instance.
  manager->m_Counters[DeviceStateManager::kTotal] = 1000;
  manager->m_Counters[DeviceStateManager::kVertexBuffers] = 600;
  manager->m_Counters[DeviceStateManager::kIndexBuffers] = 400;
  DeviceStateManager::ReleaseVertexBufferMemory(100);
  DeviceStateManager::ReleaseIndexBufferMemory(50);
  EXPECT_EQ(850u, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(500u, manager->m_Counters[DeviceStateManager::kVertexBuffers]);
  EXPECT_EQ(350u, manager->m_Counters[DeviceStateManager::kIndexBuffers]);

  // The stub device refuses textures: nothing is counted.
  IDirect3DTexture9* texture = nullptr;
  EXPECT_TRUE(FAILED(manager->CreateRenderTargetTexture(64, 64, D3DFMT_A8R8G8B8, &texture)));
  EXPECT_EQ(850u, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(0u, manager->m_Counters[DeviceStateManager::kCreatedTextures]);
}

}  // namespace

namespace {

// Run and Shutdown bracket the manager's life here. After Shutdown the call to Instance must
// create a new manager, recognisable by its null device pointer, and the last Destroy removes that
// one so it doesn't leak into other tests.
TEST(DeviceStateStartup, RowDeletesTheManagerAtShutdown) {
  CountingDevice device;
  DeviceStateManager::Destroy();
  AddDeviceStateManagerRow();
  Startup::Run();
  DeviceStateManager::Instance()->ResetStateCache(&device);
  Startup::Shutdown();
  EXPECT_EQ(nullptr, DeviceStateManager::Instance()->m_pDevice);  // a new, empty manager
  DeviceStateManager::Destroy();
}

}  // namespace

namespace {

// The manager on the software device.
class DeviceStateRealDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(D3D_OK, Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device));
    DeviceStateManager::Destroy();
    manager = DeviceStateManager::Instance();
    manager->ResetStateCache(device);
  }
  // Runs even when SetUp stopped at a failed assertion, hence the null checks. The logo texture
  // and the manager go before the device, and the device before the Direct3D object that made it.
  // The program folder is a global setting and is put back for later tests.
  void TearDown() override {
    if (g_pLogoTexture) g_pLogoTexture->Release();
    g_pLogoTexture = nullptr;
    Platform::SetProgramFolder("");
    DeviceStateManager::Destroy();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }

  // Writes a w x h JPEG into the folder (Linux path).
  void WriteLogo(const std::string& folder, UINT w, UINT h) {
    IDirect3DSurface9* surface = nullptr;
    // The pixels are left unset, since the tests look at the size of the picture only. A failed
    // assertion here leaves this helper, not the test that called it.
    ASSERT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr));
    std::string path = Platform::WindowsPath(folder) + "\\logo.jpg";
    ASSERT_EQ(D3D_OK, D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr));
    surface->Release();
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  DeviceStateManager* manager = nullptr;
};

TEST_F(DeviceStateRealDevice, CacheAndDeviceAgreeAfterStartAndEveryReset) {
  // Every cached render state is the device's; each value set through the
  // manager reaches the device (1.0 as the fog start among them).
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "start" : "after a reset");
    if (pass == 1) {
      // Reset returns the device to its own defaults, this state included. If the manager refilled
      // just the states in its table, the cache would still say SRCALPHA while the device had gone
      // back.
      manager->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_SRCALPHA);  // outside the table
      D3DPRESENT_PARAMETERS params = {};
      params.BackBufferWidth = params.BackBufferHeight = 8;
      params.BackBufferFormat = D3DFMT_X8R8G8B8;
      params.SwapEffect = D3DSWAPEFFECT_DISCARD;
      params.Windowed = TRUE;
      ASSERT_TRUE(manager->ResetDevice(&params));
    }
    for (DWORD state = 0; state < DeviceStateManager::kRenderStates; ++state) {
      const D3DRENDERSTATETYPE type = static_cast<D3DRENDERSTATETYPE>(state);
      DWORD onDevice = 0;
      // Some numbers in this range may not be readable states; those the device refuses are
      // skipped.
      if (FAILED(device->GetRenderState(type, &onDevice))) continue;
      const DWORD cached = manager->GetRenderState(type);
      EXPECT_EQ(onDevice, cached) << "state " << state;
      manager->SetRenderState(type, cached);
      device->GetRenderState(type, &onDevice);
      EXPECT_EQ(cached, onDevice) << "state " << state;
    }
    DWORD fogStart = 0;
    device->GetRenderState(D3DRS_FOGSTART, &fogStart);
    // The device's own default for the fog start is 0.0f, so finding 1.0f proves that the table
    // was written to the device and not just to the cache.
    EXPECT_EQ(FloatBits(1.0f), fogStart);
  }
}

TEST_F(DeviceStateRealDevice, LogoComesFromTheProgramFolderNotTheWorkingFolder) {
  std::string program = TestSupport::MakeScratchFolder("program");
  std::string working = TestSupport::MakeScratchFolder("working");
  Platform::SetProgramFolder(Platform::WindowsPath(program));
  WriteLogo(working, 8, 8);
  ASSERT_TRUE(SetCurrentDirectoryA(Platform::WindowsPath(working).c_str()));
  D3DXIMAGE_INFO info = {};
  // A logo.jpg exists in the current directory but not in the program folder. The load must fail
  // and leave the pointer null and the counters at zero.
  EXPECT_TRUE(FAILED(manager->LoadLogoTexture(&info)));
  EXPECT_EQ(nullptr, g_pLogoTexture);
  EXPECT_EQ(0u, manager->m_Counters[DeviceStateManager::kTotal]);

  WriteLogo(program, 48, 30);
  ASSERT_EQ(D3D_OK, manager->LoadLogoTexture(&info));
  ASSERT_NE(nullptr, g_pLogoTexture);
  EXPECT_EQ(48u, info.Width);
  EXPECT_EQ(30u, info.Height);
  D3DSURFACE_DESC desc;
  g_pLogoTexture->GetLevelDesc(0, &desc);
  EXPECT_EQ(48u, desc.Width);  // not stretched to a power of two
  EXPECT_EQ(1u, g_pLogoTexture->GetLevelCount());
  // 48 x 30 texels at 4 bytes make 5760. A rounded size or extra mip levels would change this
  // number.
  EXPECT_EQ(48u * 30 * 4, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(48u * 30 * 4, manager->m_Counters[DeviceStateManager::kLoadedTextures]);
}

// Two bytes per texel and a single level give 64 x 32 x 2 = 4096, added to the created textures
// and to the total. Being in the default pool, such a texture has to be released before the device
// can be reset.
TEST_F(DeviceStateRealDevice, RenderTargetTexturesAreCounted) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, manager->CreateRenderTargetTexture(64, 32, D3DFMT_R5G6B5, &texture));
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
  EXPECT_EQ((DWORD)D3DUSAGE_RENDERTARGET, desc.Usage);
  EXPECT_EQ(1u, texture->GetLevelCount());
  EXPECT_EQ(64u * 32 * 2, manager->m_Counters[DeviceStateManager::kCreatedTextures]);
  EXPECT_EQ(64u * 32 * 2, manager->m_Counters[DeviceStateManager::kTotal]);
  texture->Release();
}

}  // namespace
