// The static light halos: groups from placeholder names, the quads' bytes,
// one draw on the software device and a device reset.
#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <HaloRenderer.h>
#include <Log.h>
#include <Scene.h>
#include <Storage.h>
#include <TuningControl.h>

#include <Engine/EffectManager.h>

#include "SceneTestSupport.h"
#include "TargetPixel.h"

#include <cstring>

namespace {

// Every test runs inside an open BeginScene. A test that resets the device has to end the scene
// and begin it again, so that the EndScene in TearDown has its partner.
class HalosTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    EffectManager::Destroy();
    scene_.reset(new Scene(device_));
    device_->BeginScene();
  }
  // The renderer goes first, then the scene, and the shared index buffers and effects after them,
  // all while the device of the base class still exists.
  void TearDown() override {
    device_->EndScene();
    halos_.reset();
    scene_.reset();
    CIndexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SoftwareDeviceTest::TearDown();
  }
  GeomObject* Add(const std::string& name, float x, float y, float z) {
    auto* object = new GeomObject(name);
    D3DXMatrixTranslation(&object->m_World, x, y, z);
    scene_->AddObject(object);
    return object;
  }
  // Get creates the missing key and returns a pointer through which the value is written. The
  // tests call this before Build, which puts the values into the vertices.
  void Tune(const std::string& group, float r, float g, float b, float a, float size, float shift, float unity) {
    const std::string key = "Halo." + group + ".";
    *tuning_.Get(key + "color.r", 0) = r;
    *tuning_.Get(key + "color.g", 0) = g;
    *tuning_.Get(key + "color.b", 0) = b;
    *tuning_.Get(key + "color.a", 0) = a;
    *tuning_.Get(key + "size", 0) = size;
    *tuning_.Get(key + "shift", 0) = shift;
    *tuning_.Get(key + "unityDistance", 0) = unity;
  }
  CHaloRenderer* Build() {
    halos_.reset(new CHaloRenderer);
    halos_->Build("Halo", scene_.get(), &tuning_);
    return halos_.get();
  }
  // Camera at `eye` looking at the origin; view and projection on the
  // state manager.
  void Look(Object* camera, const D3DXVECTOR3& eye) {
    // The eye is set twice: as the camera's position and inside the view matrix. Both must agree,
    // as the renderer is given the camera while the matrices come from the state manager. An eye
    // straight above the origin would be parallel to `up` and give no valid view.
    D3DXMatrixTranslation(&camera->m_World, eye.x, eye.y, eye.z);
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 0.1f, 500.0f);
    DeviceStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    DeviceStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
  }
  DWORD Pixel(UINT x, UINT y) { return TargetPixel(device_, x, y); }


  std::unique_ptr<Scene> scene_;
  std::unique_ptr<CHaloRenderer> halos_;
  TuningControl tuning_;
};

TEST_F(HalosTest, WholeNamesMakeGroupsInNameOrderAndThePlaceholdersGo) {
  Add("Halo_road_01", 1, 0, 0);
  Add("Halo_road_02", 2, 0, 0);
  Add("Halo_star_01", 3, 0, 0);
  // The group name ends at the last underscore, so this one belongs to "road_1" and not to "road".
  Add("Halo_road_1_2", 4, 0, 0);
  // Neither this name nor the next is a placeholder: here the prefix is not at the start, and
  // "Halo_road" has no number. Both objects must stay in the scene.
  Add("bb2_Halo_road_01", 5, 0, 0);
  Add("Halo_road", 6, 0, 0);
  Tune("road", 1.2f, -0.1f, 0.5f, 1, 2, 0.7f, 15);
  CHaloRenderer* halos = Build();
  ASSERT_EQ(3u, halos->m_Groups.size());
  EXPECT_EQ(2u, halos->m_Groups["road"].positions.size());
  EXPECT_EQ(1u, halos->m_Groups["road_1"].positions.size());
  EXPECT_EQ(1u, halos->m_Groups["star"].positions.size());
  EXPECT_EQ(4u, halos->InstanceCount());
  for (const char* gone : {"Halo_road_01", "Halo_road_02", "Halo_star_01", "Halo_road_1_2"})
    EXPECT_EQ(nullptr, scene_->GetObject(gone, 3)) << gone;
  for (const char* kept : {"bb2_Halo_road_01", "Halo_road"}) EXPECT_NE(nullptr, scene_->GetObject(kept, 3)) << kept;
  // road's two quads, then road_1's, then star's.
  const std::vector<HaloVertex>& v = halos->m_Vertices;
  ASSERT_EQ(16u, v.size());
  // The x of each quad shows the order: road has 1 and 2, road_1 has 4 and star has 3, though star
  // was added before road_1. The four corners of a quad share its position.
  const float xs[4] = {1, 2, 4, 3};
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(xs[q], v[4 * q + c].x) << q;
  EXPECT_EQ(0xFFFF0080u, v[0].colour);  // 1.2 -> 255, -0.1 -> 0, 0.5 -> 128
  EXPECT_EQ(1.0f, v[1].u);
  EXPECT_EQ(0.0f, v[1].v);
  EXPECT_EQ(1.0f, v[2].v);
  EXPECT_EQ(2.0f, v[0].size);
  EXPECT_FLOAT_EQ(0.7f, v[0].shift);
  EXPECT_EQ(15.0f, v[0].unityDistance);
  // An untuned group has zero size and colour; its keys are now there.
  EXPECT_EQ(0u, v[12].colour);
  EXPECT_EQ(0.0f, v[12].size);
  EXPECT_TRUE(tuning_.Exists("Halo.star.unityDistance"));
}

TEST_F(HalosTest, NoPlaceholderBuildsNothingAndDrawsNothing) {
  Add("Lamp_01", 0, 0, 0);
  CHaloRenderer* halos = Build();
  EXPECT_EQ(0u, halos->InstanceCount());
  EXPECT_EQ(nullptr, halos->m_pVertexBuffer);
  Platform::D3D9Testing::ClearDrawLog();
  // A null camera is enough here, because with no instance nothing is drawn.
  halos->Render(nullptr);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
}

TEST_F(HalosTest, OneAdditiveDrawLightsThePixelsRoundTheHalo) {
  Add("Halo_road_01", 0, 0, 0);
  Tune("road", 1, 0.5f, 0.25f, 1, 4, 0, 1);
  CHaloRenderer* halos = Build();
  ASSERT_TRUE(halos->m_bEffectLoaded);
  // A white texture and no fog.
  ASSERT_EQ(D3D_OK,
            device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, halos->m_pTexture.Out(), nullptr));
  D3DLOCKED_RECT locked;
  halos->m_pTexture->LockRect(0, &locked, nullptr, 0);
  // Fills the 4 by 4 texture as one run of 16 texels, which relies on rows that follow each other
  // without padding.
  for (int i = 0; i < 16; ++i) static_cast<DWORD*>(locked.pBits)[i] = 0xFFFFFFFF;
  halos->m_pTexture->UnlockRect(0);
  const float noFog = 0;
  DWORD bits;
  // Render states are DWORDs, so the bits of the float are copied. A cast would convert the value
  // instead.
  std::memcpy(&bits, &noFog, sizeof bits);
  DeviceStateManager::Instance()->SetRenderState(D3DRS_FOGDENSITY, bits);
  Object camera("Camera");
  Look(&camera, D3DXVECTOR3(0, -10, 0));
  // The draw adds to what is there, so on black the pixels show the halo's own colour.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  const size_t start = MainLog->GetText().size();
  // Both logs start here, so what Build did is not counted as part of the draw.
  Platform::D3D9Testing::ClearDrawLog();
  halos->Render(&camera);
  const auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(4u, log[0].numVertices);
  EXPECT_EQ(2u, log[0].primitiveCount);
  EXPECT_EQ(36u, log[0].streams[0].stride);
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), log[0].renderStates[D3DRS_DESTBLEND]);
  // The constants are a flat list with four floats per register. Elements 32 to 35 are register
  // c8, so 33 is the eye's y and 35 its w.
  ASSERT_GE(log[0].vertexShaderConstants.size(), 40u);
  EXPECT_EQ(-10.0f, log[0].vertexShaderConstants[33]);
  EXPECT_EQ(1.0f, log[0].vertexShaderConstants[35]);
  // Each state pushed for the draw has been popped again.
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());
  EXPECT_EQ(MainLog->GetText().size(), start) << MainLog->GetText().substr(start);
  // The centre gets the colour itself; the corner stays black.
  const DWORD centre = Pixel(8, 8);
  EXPECT_EQ(0xFFu, centre >> 16 & 0xFF);
  // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75, close to 0x80 and 0x40. The margin of 2 allows for
  // rounding on the way to the target.
  EXPECT_NEAR(0x80, static_cast<int>(centre >> 8 & 0xFF), 2);
  EXPECT_NEAR(0x40, static_cast<int>(centre & 0xFF), 2);
  EXPECT_EQ(0u, Pixel(0, 0) & 0xFFFFFF);
}

TEST_F(HalosTest, AfterADeviceResetTheNextDrawHoldsTheSameBytes) {
  Add("Halo_road_01", 1, 2, 3);
  Add("Halo_road_02", 4, 5, 6);
  Tune("road", 1, 0.6f, 0.4f, 0.6f, 2, 0.7f, 15);
  CHaloRenderer* halos = Build();
  Object camera("Camera");
  Look(&camera, D3DXVECTOR3(0, -10, 0));
  Platform::D3D9Testing::ClearDrawLog();
  halos->Render(&camera);
  const auto before = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, before.size());
  Platform::D3D9Testing::LoseDevice();
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  // The scene opened in SetUp must not be open during the reset. It is begun again afterwards.
  device_->EndScene();
  D3DPRESENT_PARAMETERS params = WindowedParameters(16);
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&params)) << MainLog->GetText();
  device_->BeginScene();
  // The reset dropped the vertex buffer. The next Render makes it again, and its bytes must equal
  // those of the first draw.
  EXPECT_EQ(nullptr, halos->m_pVertexBuffer);
  Platform::D3D9Testing::ClearDrawLog();
  halos->Render(&camera);
  const auto after = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(1u, after.size());
  EXPECT_NE(nullptr, halos->m_pVertexBuffer);
  EXPECT_EQ(before[0].streams[0].bytes, after[0].streams[0].bytes);
  EXPECT_EQ(before[0].indices, after[0].indices);
  // Two halos with four corners each, at 36 bytes per vertex.
  EXPECT_EQ(8u * 36u, after[0].streams[0].bytes.size());
}

TEST_F(HalosTest, AMissingEffectLogsItsVariablesEveryFrameAndSkipsTheDraw) {
  Add("Halo_road_01", 0, 0, 0);
  EffectManager::Instance(Storage::GetMainStorage())->m_Effects.clear();
  halos_.reset(new CHaloRenderer);
  // The list is empty but not reloaded: no effect of that name.
  EffectManager::Instance(Storage::GetMainStorage())->GetEffect("none");
  // Cleared again after the lookup, so that anything the lookup loaded is gone when Build asks for
  // its effect.
  EffectManager::Instance(Storage::GetMainStorage())->m_Effects.clear();
  halos_->Build("Halo", scene_.get(), &tuning_);
  ASSERT_FALSE(halos_->m_bEffectLoaded);
  Platform::D3D9Testing::ClearDrawLog();
  const size_t start = MainLog->GetText().size();
  // Two frames, so that the loop below can look for each line a second time after its first place.
  // The null camera also shows that the failed effect is noticed before the camera is needed.
  halos_->Render(nullptr);
  halos_->Render(nullptr);
  const std::string log = MainLog->GetText().substr(start);
  for (const char* name : {"Diffuse", "ViewMatrix", "ProjectionMatrix", "EyePosition"}) {
    const std::string line = std::string("Error: Can't find variable \"") + name + "\" in effect \"InstHalos\"\n";
    const size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(line, first + 1)) << name;
  }
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());
}

}  // namespace
