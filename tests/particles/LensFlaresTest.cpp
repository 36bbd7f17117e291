// The sun's flares on a small software render target: the billboard's
// pixels, the occlusion test, the fade on the virtual clock and the tuning.
#include <Camera.h>
#include <DeviceStateManager.h>
#include <LensFlares.h>
#include <Log.h>
#include <TuningControl.h>

#include "../Materials/RecordingDevice.h"
#include "PackWriter.h"
#include "SceneTestSupport.h"
#include "TargetPixel.h"
#include "ScratchStorage.h"

#include <cmath>
#include <fstream>

namespace {

// Each test draws on a 16 x 16 target with the sun on the view axis, so the flare lands at pixel
// (8, 8). The depth buffer decides whether the sun is seen, and the tests step the virtual clock
// to move the fade.
class LensFlaresTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    data_.reset(new TestSupport::ScratchStorage("flares"));
    std::ofstream(data_->Folder() + "/flare.tga", std::ios::binary) << PackWriter::Tga(4, 4, 0xFF804020);
    // Looking north from the origin; the sun 100 ahead, on the axis.
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 500.0f);
    DeviceStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    DeviceStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixTranslation(&sun_, 0, 100, 0);
    // A depth buffer, tested as the device's state says.
    ASSERT_EQ(D3D_OK, device_->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth_,
                                                         nullptr));
    // Has to be bound before the clear below, which also clears depth.
    device_->SetDepthStencilSurface(depth_);
    // Set through the state manager so that its cache agrees with the device.
    DeviceStateManager::Instance()->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device_->BeginScene();
    // Depth 1 is the farthest value: nothing hides the sun until a test clears the depth to
    // something nearer.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  }
  // The system goes first because it was built on the device. The depth surface is unbound before
  // its reference is released; the pointer is null if SetUp failed to create it.
  void TearDown() override {
    device_->EndScene();
    system_.reset();
    data_.reset();
    device_->SetDepthStencilSurface(nullptr);
    if (depth_) depth_->Release();
    SoftwareDeviceTest::TearDown();
  }
  // Drops the alpha byte, so that the cleared black target reads as 0.
  DWORD Pixel(UINT x, UINT y) { return TargetPixel(device_, x, y) & 0xFFFFFF; }

  // `device` replaces the device of the system only; the billboard keeps the real one. A test that
  // moves the sun changes sun_ before calling this.
  LensFlaresSystem* MakeSystem(IDirect3DDevice9* device = nullptr) {
    system_.reset(new LensFlaresSystem(sun_, device ? device : device_, 8, 8));
    D3DXMATRIX zero;
    std::memset(&zero, 0, sizeof zero);
    system_->m_Flares.emplace_back(new LensFlare(new BillBoard(device_, "flare.tga", zero, true)));
    // Runs after the flare is added, because Init gives each flare its tuned values, the size
    // among them.
    system_->Init("LensFlares.", &tuning_, 0.02f);  // 200 x 0.02: 4 pixels
    return system_.get();
  }
  BillBoardVertex SunPoint() {
    // ScreenPosition projects the sun with the transforms that SetUp put on the device; the rest
    // of the vertex is filled in here.
    BillBoardVertex point = {0, 0, 0, 0, 0xFF787878, 0xFF787878, 0, 0};
    BillBoard::ScreenPosition(device_, sun_, &point);
    return point;
  }

  std::unique_ptr<TestSupport::ScratchStorage> data_;
  std::unique_ptr<LensFlaresSystem> system_;
  TuningControl tuning_;
  D3DXMATRIX sun_;
  IDirect3DSurface9* depth_ = nullptr;
};

TEST_F(LensFlaresTest, ABillBoardAddsItsTexelTimesAlphaTurnedByItsAngle) {
  D3DXMATRIX at;
  D3DXMatrixTranslation(&at, 8, 8, 0);
  BillBoard billboard(device_, "flare.tga", at, true);
  ASSERT_NE(nullptr, billboard.m_pTexture);
  // Eight pixels around (8, 8) cover 4 to 12, so (4, 4) is just inside and (8, 3) just outside.
  billboard.m_nSize = 8;
  billboard.m_Alpha = 128;
  billboard.Render();
  const DWORD centre = Pixel(8, 8);
  // Red 0x80 x 128 / 255 is about 64, green 0x40 about 32; the tolerance allows for rounding on
  // the way to the target.
  EXPECT_NEAR(0x80 * 128 / 255, static_cast<int>(centre >> 16), 2);
  EXPECT_NEAR(0x40 * 128 / 255, static_cast<int>(centre >> 8 & 0xFF), 2);
  EXPECT_NE(0u, Pixel(4, 4));   // a corner of the upright square
  EXPECT_EQ(0u, Pixel(8, 3));   // above its edge
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
  // The billboard adds to what is there, so the first drawing has to be wiped before the second
  // can be judged.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Turned by 45 degrees the square stands on a corner and reaches 4 x 1.414 = 5.66 pixels up, to
  // about y 2.3. Now (8, 3) is covered and (4, 4) is not.
  billboard.m_fAngle = 3.14159265f / 4;
  billboard.Render();
  EXPECT_EQ(0u, Pixel(4, 4));
  EXPECT_NE(0u, Pixel(8, 3));
}

TEST_F(LensFlaresTest, ABillBoardWithoutItsTextureIsStillDrawnWithoutAMessage) {
  D3DXMATRIX at;
  D3DXMatrixTranslation(&at, 8, 8, 0);
  const size_t start = MainLog->GetText().size();
  BillBoard billboard(device_, "Sun_halo01.dds", at, true);
  EXPECT_EQ(nullptr, billboard.m_pTexture);
  billboard.m_nSize = 4;
  billboard.Render();
  // A missing texture must not stop the draw: the square still leaves colour on the target.
  EXPECT_NE(0u, Pixel(8, 8));
  EXPECT_EQ(MainLog->GetText().size(), start) << MainLog->GetText().substr(start);
}

TEST_F(LensFlaresTest, TheQueryFailsBehindDepthAndPassesInTheOpen) {
  LensFlaresSystem* system = MakeSystem();
  const BillBoardVertex sun = SunPoint();
  EXPECT_NEAR(8.0f, sun.x, 1e-3f);
  EXPECT_NEAR(8.0f, sun.y, 1e-3f);
  EXPECT_EQ(1.0f, system->QueryVisibility(sun));  // seen on the first frame: full
  // Makes the next query count as a first frame again; otherwise the hidden sun would start a
  // fade-out from 1.
  system->m_bFirst = true;
  device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);  // a nearer surface everywhere
  EXPECT_EQ(0.0f, system->QueryVisibility(sun));  // hidden on the first frame: 0 without a fade
  EXPECT_FALSE(system->m_bHiding);
}

TEST_F(LensFlaresTest, TheFadeFollowsTheVirtualClock) {
  LensFlaresSystem* system = MakeSystem();
  // Drives the fade directly with seen or hidden, without a query. Showing and hiding each take
  // one second by default, so the value moves by the seconds that have passed.
  EXPECT_EQ(1.0f, system->UpdateFade(true));
  EXPECT_EQ(1.0f, system->UpdateFade(false));  // the fade-out starts
  Advance(0.5);
  EXPECT_NEAR(0.5f, system->UpdateFade(false), 1e-3f);
  // Seen again halfway: back up from 0.5, full after another 0.5 s.
  EXPECT_NEAR(0.5f, system->UpdateFade(true), 1e-3f);
  Advance(0.25);
  EXPECT_NEAR(0.75f, system->UpdateFade(true), 1e-3f);
  // 0.5 + 0.25 + 0.26 is slightly over 1, so rounding can't leave the fade short of its end; the
  // result is held at 1.
  Advance(0.26);
  EXPECT_EQ(1.0f, system->UpdateFade(true));
  EXPECT_FALSE(system->m_bShowing);
}

TEST_F(LensFlaresTest, AlphaVisibilityThresholdAndTheAngleFactorDecideTheDraw) {
  LensFlaresSystem* system = MakeSystem();
  system->m_Flares[0]->SetPosition(0);
  // Twice the full alpha, to show that the product is capped at 255 and doesn't wrap round in a
  // byte.
  system->m_Flares[0]->SetAlpha(2);
  // Looking straight at the sun: the angle factor is 0.
  Camera camera("Camera");
  camera.m_World = D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);  // looks along -z: north
  system->Render(&camera);
  EXPECT_EQ(0u, Pixel(8, 8));
  // Without the angle test, full visibility and alpha 2 give 255.
  system->Render(nullptr);
  EXPECT_EQ(255u, system->m_Flares[0]->m_pBillBoard->m_Alpha);
  EXPECT_NE(0u, Pixel(8, 8));
  // A visibility of exactly 0.01 draws nothing.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Sets up a fade-in by hand: 1 second into 100 gives a visibility of 1 / 100 = 0.01, exactly the
  // threshold.
  system->m_fShowTime = 100;
  system->m_bShowing = true;
  system->m_Timer.SetTime(1);
  // A marker value: had the flare been drawn, its alpha would have been replaced by about 0.01 x 2
  // x 255 = 5.
  system->m_Flares[0]->m_pBillBoard->m_Alpha = 7;
  system->Render(nullptr);
  EXPECT_EQ(7u, system->m_Flares[0]->m_pBillBoard->m_Alpha);
  EXPECT_EQ(0u, Pixel(8, 8));
}

TEST_F(LensFlaresTest, ASunBehindTheCameraIsHidden) {
  D3DXMatrixTranslation(&sun_, 0, -100, 0);
  LensFlaresSystem* system = MakeSystem();
  system->Render(nullptr);
  EXPECT_EQ(0.0f, system->m_fFade);
  // A point behind the eye on the view axis would still project to the centre after the divide by
  // a negative w, so this is the pixel where a wrongly drawn flare would show.
  EXPECT_EQ(0u, Pixel(8, 8));
}

TEST_F(LensFlaresTest, ARefusedQueryGivesZeroAndKeepsTheState) {
  struct Refusing : RecordingDevice {
    using RecordingDevice::RecordingDevice;
    // Only this call is overridden, so a refused query is the one difference from the recording
    // device.
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return D3DERR_NOTAVAILABLE; }
  } refusing(device_);
  LensFlaresSystem* system = MakeSystem(&refusing);
  // A failed query reports 0 for this frame but is not taken for a hidden sun: the first-frame
  // flag and the fade stay as they were.
  EXPECT_EQ(0.0f, system->QueryVisibility(SunPoint()));
  EXPECT_TRUE(system->m_bFirst);
  EXPECT_EQ(1.0f, system->m_fFade);
}

TEST_F(LensFlaresTest, TheTuningDefaultsRunAndTheSizeIsScaled) {
  system_.reset(new LensFlaresSystem(sun_, device_, 8, 8));
  D3DXMATRIX zero;
  std::memset(&zero, 0, sizeof zero);
  system_->m_Flares.emplace_back(new LensFlare(new BillBoard(device_, "flare.tga", zero, true)));
  // 1080 / 768 = 1.40625, times 0.53333336 gives 0.75, so the default size of 200 becomes 150.
  system_->Init("LensFlares.", &tuning_, (1080.0f / 768) * 0.53333336f);
  EXPECT_EQ(150, system_->m_Flares[0]->m_nSize);
  EXPECT_EQ(150u, system_->m_Flares[0]->m_pBillBoard->m_nSize);
  EXPECT_FLOAT_EQ(0.1f, system_->m_Flares[0]->m_fPosition);
  EXPECT_EQ(1.0f, system_->m_fShowTime);
  EXPECT_EQ(1.0f, system_->m_fHideTime);
  // The tuned angles are in degrees and the stored ones in radians; 0.017453292 is pi / 180.
  EXPECT_FLOAT_EQ(0.5f * 0.017453292f, system_->m_fHideAngleMin);
  EXPECT_FLOAT_EQ(7 * 0.017453292f, system_->m_fHideAngleMax);
  // Init registers its parameters under the given prefix and the flare's two-digit index, so the
  // first flare is Flare00.
  EXPECT_TRUE(tuning_.Exists("LensFlares.Flare00.Alpha"));
}

}  // namespace
