// Flares of an occluded flare set: which are tested, their timed fades,
// the distance cut and fade, and the world-space quads.
#include <Camera.h>
#include <DeviceStateManager.h>
#include <LensFlares.h>
#include <OccludedFlares.h>

#include "PackWriter.h"
#include "SceneTestSupport.h"
#include "TargetPixel.h"
#include "ScratchStorage.h"

#include <fstream>
#include <memory>

namespace {

// Draws flares on a 16 by 16 software target and checks visibility, fading, size and pixels. The
// fixture sets a camera at the origin looking along +y, binds a depth buffer and opens a scene, so
// that a test only has to add flares, move the clock with Advance and call Render. Render tests a
// flare against the depth buffer and then moves its alpha by the time since its last update, which
// is why the tests call it again after each step of the clock.
class OccludedFlaresTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    data_.reset(new TestSupport::ScratchStorage("occluded"));
    std::ofstream(data_->Folder() + "/flare.tga", std::ios::binary) << PackWriter::Tga(4, 4, 0xFFFFFFFF);
    // Looking north from the origin.
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 500.0f);
    DeviceStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    DeviceStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
    ASSERT_EQ(D3D_OK, device_->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth_,
                                                         nullptr));
    device_->SetDepthStencilSurface(depth_);
    DeviceStateManager::Instance()->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device_->BeginScene();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    D3DXMatrixIdentity(&camera_.m_World);
  }
  // The scene must end before its resources go. The set is freed while the device still exists,
  // and the depth surface is unbound before the fixture drops its own reference.
  void TearDown() override {
    device_->EndScene();
    set_.reset();
    data_.reset();
    device_->SetDepthStencilSurface(nullptr);
    if (depth_) depth_->Release();
    SoftwareDeviceTest::TearDown();
  }
  // Makes the set on first use, so `occlusion` counts only when no set exists yet. The returned
  // pointer stays good when more flares are added, as the list holds pointers and not the flares
  // themselves.
  OccludedFlare* Add(float y, unsigned size, bool occlusion = true) {
    if (!set_) set_.reset(new OccludedFlareSet(device_, occlusion));
    set_->m_Flares.emplace_back(new OccludedFlare(device_, "flare.tga"));
    OccludedFlare* flare = set_->m_Flares.back().get();
    D3DXMatrixTranslation(&flare->m_Matrix, 0, y, 0);
    flare->m_nSize = size;
    return flare;
  }
  // Drops the top byte, so that comparisons look at colour alone.
  DWORD Pixel(UINT x, UINT y) { return TargetPixel(device_, x, y) & 0xFFFFFF; }


  std::unique_ptr<TestSupport::ScratchStorage> data_;
  std::unique_ptr<OccludedFlareSet> set_;
  IDirect3DSurface9* depth_ = nullptr;
  Camera camera_{"Camera"};
};

TEST_F(OccludedFlaresTest, SizesZeroAndOneAreNeverTestedAndOnlyFadeOut) {
  for (unsigned size : {0u, 1u}) {
    OccludedFlare* flare = Add(100, size);
    flare->m_nAlpha = 200;
    flare->m_nFadeOutTime = 1000;
  }
  set_->Render(&camera_);
  // Half of a 1000 ms fade is 255 * 500 / 1000 = 127.5. The step is cut to 127 before it is
  // subtracted, so 200 becomes 73 and not 72.
  Advance(0.5);
  set_->Render(&camera_);
  for (const auto& flare : set_->m_Flares) {
    EXPECT_FALSE(flare->m_bVisible);
    EXPECT_EQ(73, flare->m_nAlpha);  // 200 - 127.5, truncated
  }
}

TEST_F(OccludedFlaresTest, AVisibleFlareFadesInInProportionToTheTime) {
  OccludedFlare* flare = Add(100, 8);
  flare->m_nFadeInTime = 500;
  set_->Render(&camera_);
  EXPECT_TRUE(flare->m_bVisible);
  // The clock still stands at the last update time, so the first frame makes the flare visible
  // without raising its alpha.
  EXPECT_EQ(0, flare->m_nAlpha);
  // A step of 100 ms in a 500 ms fade adds 255 / 5 = 51.
  const int expected[5] = {51, 102, 153, 204, 255};
  for (int step = 0; step < 5; ++step) {
    Advance(0.1);
    set_->Render(&camera_);
    EXPECT_NEAR(expected[step], flare->m_nAlpha, 1) << step;
  }
  // A sixth step would reach 306; alpha stops at 255.
  Advance(0.1);
  set_->Render(&camera_);
  EXPECT_EQ(255, flare->m_nAlpha);
  // The flare's quad, 8 pixels square round the screen centre, added to the picture.
  EXPECT_EQ(0xFFFFFFu, Pixel(8, 8));
  EXPECT_EQ(0xFFFFFFu, Pixel(5, 5));
  EXPECT_EQ(0u, Pixel(1, 1));
  EXPECT_EQ(8.0f, flare->m_Vertices[3].x - flare->m_Vertices[0].x);
  // Left plus right is twice the centre, so 16 means the quad is centred on x = 8.
  EXPECT_EQ(16.0f, flare->m_Vertices[3].x + flare->m_Vertices[0].x);
}

TEST_F(OccludedFlaresTest, AHiddenOrOffScreenFlareIsNotVisible) {
  OccludedFlare* hidden = Add(100, 8);
  // The camera looks along +y, which puts this one behind it.
  OccludedFlare* behind = Add(-100, 8);
  OccludedFlare* free = Add(100, 8);
  set_->Render(&camera_);
  EXPECT_TRUE(free->m_bVisible);
  EXPECT_FALSE(behind->m_bVisible);
  // The depth cleared below would hide this flare too, so its result agrees with both causes.
  free->m_bEnabled = false;
  // Everything nearer than the far plane hides the point.
  device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
  set_->Render(&camera_);
  EXPECT_FALSE(hidden->m_bVisible);
  EXPECT_FALSE(free->m_bVisible);
}

TEST_F(OccludedFlaresTest, AFlareOutOfRangeKeepsItsLastUpdateTime) {
  OccludedFlare* flare = Add(100, 8);
  flare->m_bDistanceTest = true;
  flare->m_fMaxDistance = 50;
  flare->m_nAlpha = 100;
  flare->m_nFadeOutTime = 1000;
  flare->m_nFadeInTime = 2000;
  Advance(0.2);
  set_->Render(&camera_);
  EXPECT_FALSE(flare->m_bVisible);
  EXPECT_EQ(0u, flare->m_nLastUpdate);
  // 200 ms of a 1000 ms fade takes 255 / 5 = 51.
  EXPECT_EQ(100 - 51, flare->m_nAlpha);
  // Back in range a second later: the first step spans the whole time away.
  D3DXMatrixTranslation(&flare->m_Matrix, 0, 40, 0);
  Advance(1.0);
  set_->Render(&camera_);
  EXPECT_TRUE(flare->m_bVisible);
  EXPECT_EQ(1200u, flare->m_nLastUpdate);
  // The last update stayed at 0, so 1200 ms count: 255 * 1200 / 2000 = 153. Counted from the frame
  // at 200 ms, the step would be about 127.
  EXPECT_EQ(49 + 153, flare->m_nAlpha);
  // Beyond half the range the flare shrinks: at 40 of 50, 8 x (2 - 40 / 25).
  EXPECT_NEAR(3.2f, flare->m_Vertices[3].x - flare->m_Vertices[0].x, 0.05f);
}

TEST_F(OccludedFlaresTest, WorldSpaceFlaresFaceTheCameraAboutZ) {
  // A quad 4 wide and 4 high 10 ahead: edge-on it would light nothing.
  Add(10, 2, false);
  set_->Render(&camera_);
  EXPECT_EQ(0xFFFFFFu, Pixel(8, 8));
  // At distance 10 the view reaches 10 * tan(0.5), about 5.5, to each side, so 2 units cover about
  // 3 of 8 pixels. Pixel 6 is inside the quad and pixel 1 well outside.
  EXPECT_EQ(0xFFFFFFu, Pixel(6, 8));
  EXPECT_EQ(0xFFFFFFu, Pixel(8, 6));
  EXPECT_EQ(0u, Pixel(1, 8));
  EXPECT_FALSE(set_->m_Flares[0]->m_bVisible);  // never tested
}

TEST_F(OccludedFlaresTest, ALensFlareSystemDrawsItsSetBeforeTheSun) {
  D3DXMATRIX sun;
  D3DXMatrixTranslation(&sun, 0, 100, 0);
  LensFlaresSystem system(sun, device_, 8, 8);
  set_.reset(new OccludedFlareSet(device_, true));
  OccludedFlare* flare = Add(100, 8);
  // Only the owning pointer moves, so `flare` still points at the same object. From here the set
  // is freed with the local system, before TearDown runs.
  system.m_pOccludedSet = std::move(set_);
  Advance(0.3);
  system.Render(&camera_);
  EXPECT_TRUE(flare->m_bVisible);
  // 300 ms on the clock shows that the system's Render reached the set.
  EXPECT_EQ(300u, flare->m_nLastUpdate);
}

}  // namespace
