// CRandomBlur: its parameters, sample table, passes and the copies each
// pass draws on devices of different stage counts.
#include "BlurRender.h"
#include "GraphicsDeviceFixture.h"
#include "RecordingDevice.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>

namespace {

// Runs CRandomBlur over a small striped texture and checks its settings, its sample table, the
// texture it returns and the device state it leaves. SetUp wraps the software device in a
// RecordingDevice and points the state cache at the wrapper. Tests of results and references pass
// device_ to the blur, while tests of drawing pass recorder_ and read the vertex strides and calls
// it collected. Passes are drawn between BeginScene and EndScene, which the tests call themselves.
class RandomBlur : public GraphicsDeviceTest {
 protected:
  void SetUp() override {
    GraphicsDeviceTest::SetUp();
    CreateDevice(32, 32);
    recorder_.reset(new RecordingDevice(device_));
    DeviceStateManager::Instance()->ResetStateCache(recorder_.get());
    ASSERT_EQ(D3D_OK, device_->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source_, nullptr));
    D3DLOCKED_RECT locked;
    // Red changes every two columns: x of 0 and 1 gives 0, x of 2 and 3 gives 255. Green rises by
    // 16 a row up to 240, and blue stays at 128.
    ASSERT_EQ(D3D_OK, source_->LockRect(0, &locked, nullptr, 0));
    // Stripes and a gradient, with alpha 0x80.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] =
            D3DCOLOR_ARGB(0x80, (x / 2) % 2 ? 255 : 0, y * 16, 128);
    source_->UnlockRect(0);
  }
  void TearDown() override {
    if (source_) source_->Release();
    recorder_.reset();
    GraphicsDeviceTest::TearDown();
  }

  // The pixels of a render-target texture.
  std::vector<DWORD> Read(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    IDirect3DSurface9 *surface = nullptr, *copy = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    // The target's pixels are read through a system-memory copy, which GetRenderTargetData needs
    // to have the same size and format.
    device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    std::vector<DWORD> pixels;
    // A failure here yields an empty vector, so callers check the size before comparing pixels.
    if (surface && copy && SUCCEEDED(device_->GetRenderTargetData(surface, copy))) {
      D3DLOCKED_RECT locked;
      copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          pixels.push_back(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x]);
      copy->UnlockRect();
    }
    if (surface) surface->Release();
    if (copy) copy->Release();
    return pixels;
  }

  std::unique_ptr<RecordingDevice> recorder_;
  IDirect3DTexture9* source_ = nullptr;
};

TEST_F(RandomBlur, TotalBlurLevelsAndParameters) {
  CRandomBlur blur(device_, source_, 0, 0, true);
  // Iterations follow the level up to 5 and steps stay one behind, up to 4. Beyond level 5 only
  // the displacement grows, by 0.0001 a level: level 30 gives 0.000001 + 25 * 0.0001 = 0.002501. A
  // negative level acts as 0.
  struct Case {
    int level, iterations, steps;
    float displacement;
  } cases[] = {{0, 0, 0, 0.0f},         {1, 1, 0, 0.000001f},     {2, 2, 1, 0.000001f}, {3, 3, 2, 0.000001f},
               {4, 4, 3, 0.000001f},    {5, 5, 4, 0.000001f},     {6, 5, 4, 0.000101f}, {30, 5, 4, 0.002501f},
               {-2, 0, 0, 0.0f}};
  for (const Case& c : cases) {
    blur.SetTotalBlur(c.level);
    EXPECT_EQ(c.iterations, blur.GetIterations()) << c.level;
    EXPECT_EQ(c.steps, blur.GetSteps()) << c.level;
    EXPECT_NEAR(c.displacement, blur.GetDisplacement(), 1e-9f) << c.level;
  }
  // Negative counts become 0 while the displacement is taken as given.
  blur.SetParameters(-3, -1, 0.01f);
  EXPECT_EQ(0, blur.GetIterations());
  EXPECT_EQ(0, blur.GetSteps());
  EXPECT_FLOAT_EQ(0.01f, blur.GetDisplacement());
  EXPECT_EQ(D3DFVF_XYZRHW | D3DFVF_TEX8, CRandomBlur::GetTextureFVF(8));
  EXPECT_EQ((DWORD)D3DFVF_XYZRHW, CRandomBlur::GetTextureFVF(0));
  EXPECT_EQ((DWORD)D3DFVF_XYZRHW, CRandomBlur::GetTextureFVF(9));
  EXPECT_NE(std::string::npos, LogText().find("CRandomBlur::GetTextureFVF bad texture count 9.\n"));
}

TEST_F(RandomBlur, SamplesFollowTheRunTimeRandomNumbersOfTheLatestConstruction) {
  // The expected numbers below hold for this seed only, and for a run-time library whose rand
  // starts 41, 18467, 6334, 26500.
  srand(1);
  CRandomBlur first(device_, source_, 0, 0, true);
  ASSERT_EQ(10000u, CRandomBlur::GetSampleCount());
  const float pi = 3.14159265358979f;
  // Maps 0..32767 to 0.0001..0.9999, so the logarithm never gets 0. The longest sample is then
  // sqrt(-2 * ln(0.0001)), about 4.29, hence the limit of 4.3 below.
  auto u = [](int r) { return r * 0.9998f / 32767.0f + 0.0001f; };
  auto a = [pi](int r) { return r * 2.0f * pi / 32767.0f; };
  // Kept by value, because the second construction refills the table that GetSample reads.
  const D3DXVECTOR2 sample = CRandomBlur::GetSample(0);
  // Each component takes two random numbers, first the radius and then the angle. y uses the first
  // pair and x the second, so swapping the order of the draws would break both checks.
  EXPECT_FLOAT_EQ(std::cos(a(26500)) * std::sqrt(-2.0f * std::log(u(6334))), sample.x);
  EXPECT_FLOAT_EQ(std::cos(a(18467)) * std::sqrt(-2.0f * std::log(u(41))), sample.y);
  for (size_t i = 0; i < CRandomBlur::GetSampleCount(); i += 97) {
    EXPECT_LE(std::fabs(CRandomBlur::GetSample(i).x), 4.3f);
    EXPECT_LE(std::fabs(CRandomBlur::GetSample(i).y), 4.3f);
  }
  CRandomBlur second(device_, source_, 0, 0, false);
  EXPECT_NE(sample.x, CRandomBlur::GetSample(0).x);
}

TEST_F(RandomBlur, PassesAlternateWorkTexturesAndTinyDisplacementGivesTheSource) {
  CRandomBlur blur(device_, source_, 0, 0, true);
  ASSERT_TRUE(blur.IsValid());
  // These getters add references, as do the two after the blur, so all four pointers are released
  // at the end.
  IDirect3DSurface9 *target = nullptr, *depth = nullptr;
  device_->GetRenderTarget(0, &target);
  device_->GetDepthStencilSurface(&depth);
  D3DVIEWPORT9 before;
  device_->GetViewport(&before);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  // The first pass draws into work texture 0 and later ones alternate, so two passes end in
  // texture 1 and three in texture 0.
  blur.SetParameters(2, 2, 0.01f);
  EXPECT_EQ(blur.GetWorkTexture(1), blur.Apply());
  blur.SetParameters(3, 2, 0.01f);
  EXPECT_EQ(blur.GetWorkTexture(0), blur.Apply());
  // A displacement this small counts as no blur: the source itself comes back, whatever the number
  // of passes.
  blur.SetParameters(3, 2, 5e-8f);
  EXPECT_EQ(source_, blur.Apply());
  device_->EndScene();
  IDirect3DSurface9 *targetAfter = nullptr, *depthAfter = nullptr;
  device_->GetRenderTarget(0, &targetAfter);
  device_->GetDepthStencilSurface(&depthAfter);
  D3DVIEWPORT9 after;
  device_->GetViewport(&after);
  EXPECT_EQ(target, targetAfter);
  EXPECT_EQ(depth, depthAfter);
  EXPECT_EQ(before.Width, after.Width);
  EXPECT_EQ(before.Height, after.Height);
  for (IDirect3DSurface9* s : {target, depth, targetAfter, depthAfter})
    if (s) s->Release();
}

TEST_F(RandomBlur, ManyStagesDrawOneQuadPerPassAndAgreeWithSingleCopies) {
  std::vector<DWORD> results[2];
  const DWORD stages[2] = {8, 1};
  for (int run = 0; run < 2; ++run) {
    recorder_->maxStages = stages[run];
    recorder_->upDrawStrides.clear();
    // The same seed gives both runs the same samples, so only the number of stages differs.
    srand(7);
    CRandomBlur blur(recorder_.get(), source_, 0, 0, true);
    blur.SetParameters(2, 4, 0.01f);
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    IDirect3DTexture9* result = blur.Apply();
    device_->EndScene();
    ASSERT_NE(nullptr, result);
    // The pixels are copied out while the blur that returned the texture is still alive.
    results[run] = Read(result);
    if (run == 0) {
      // A vertex has a 16-byte XYZRHW position and 8 bytes per coordinate pair. Eight pairs make
      // 80, drawn once for each of the two passes.
      EXPECT_EQ((std::vector<UINT>{80, 80}), recorder_->upDrawStrides);
    } else {
      // One pair makes 24 bytes, and two passes of four steps take eight separate draws.
      EXPECT_EQ(std::vector<UINT>(8, 24), recorder_->upDrawStrides);
    }
  }
  ASSERT_EQ(256u, results[0].size());
  ASSERT_EQ(results[0].size(), results[1].size());
  int worst = 0;
  // Compares blue, green and red but not alpha. A difference of 2 is allowed, since blending
  // copies one at a time can round differently from combining them in one draw.
  for (size_t i = 0; i < results[0].size(); ++i)
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(int((results[0][i] >> shift) & 0xFF) - int((results[1][i] >> shift) & 0xFF)));
  EXPECT_LE(worst, 2);
  // The stripes come through blurred: some red, never all of it.
  int reddest = 0, palest = 255;
  for (DWORD pixel : results[0]) {
    reddest = std::max(reddest, int((pixel >> 16) & 0xFF));
    palest = std::min(palest, int((pixel >> 16) & 0xFF));
  }
  EXPECT_GT(reddest, 100);
  EXPECT_LT(palest, reddest);
}

TEST_F(RandomBlur, FiveStepsOnFourStagesDrawFourCopiesThenOneAndQuarterWeightsAreByte64) {
  recorder_->maxStages = 4;
  CRandomBlur blur(recorder_.get(), source_, 0, 0, true);
  blur.SetParameters(1, 5, 0.01f);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  EXPECT_NE(nullptr, blur.Apply());
  // Five steps split into 4 + 1: the strides are 16 + 4 * 8 = 48 and 16 + 8 = 24.
  EXPECT_EQ((std::vector<UINT>{48, 24}), recorder_->upDrawStrides);
  // Four steps: w = 0.25 is the byte 64 in every channel of the factor.
  recorder_->calls.clear();
  blur.SetParameters(1, 4, 0.01f);
  EXPECT_NE(nullptr, blur.Apply());
  device_->EndScene();
  // Calls are recorded as text, so this string has to match the recorder's format exactly.
  const std::string factor = FormatString("SetRenderState(%d, %lu)", (int)D3DRS_TEXTUREFACTOR, 0x40404040ul);
  EXPECT_NE(recorder_->calls.end(), std::find(recorder_->calls.begin(), recorder_->calls.end(), factor));
}

TEST_F(RandomBlur, BlursThatWorkOrFailLeaveTheDevicesTargetAndDepthWithTheirReferences) {
  IDirect3DSurface9 *target = nullptr, *depth = nullptr;
  ASSERT_EQ(D3D_OK, device_->GetRenderTarget(0, &target));
  ASSERT_EQ(D3D_OK, device_->GetDepthStencilSurface(&depth));
  // The baseline includes the references this test has just taken, so it must be read before a
  // blur exists.
  const ULONG targetReferences = References(target), depthReferences = References(depth);
  for (bool workTexturesFail : {false, true}) {
    CRandomBlur blur(device_, source_, 0, 0, false);
    // Construction alone must not leave an extra reference on either surface.
    EXPECT_EQ(targetReferences, References(target));
    EXPECT_EQ(depthReferences, References(depth));
    blur.SetParameters(2, 2, 0.01f);
    // Armed after construction, so the fault hits the resources that Apply creates.
    if (workTexturesFail)
      Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY, 2);
    ASSERT_EQ(D3D_OK, device_->BeginScene());
    IDirect3DTexture9* result = blur.Apply();
    device_->EndScene();
    // Cleared at once, so that an unused fault cannot reach later resource creation.
    Platform::D3D9Testing::ClearFaults();
    EXPECT_EQ(workTexturesFail, result == nullptr);
    // The blur is still alive here, so a reference it kept after Apply would be counted.
    EXPECT_EQ(targetReferences, References(target)) << workTexturesFail;
    EXPECT_EQ(depthReferences, References(depth)) << workTexturesFail;
  }
  target->Release();
  depth->Release();
}

TEST_F(RandomBlur, NullSourceMakesAnInertBlur) {
  CRandomBlur blur(device_, nullptr, 0, 0, true);
  EXPECT_FALSE(blur.IsValid());
  // These settings would normally draw two passes, so the null result comes from the missing
  // source and not from an empty blur.
  blur.SetParameters(2, 4, 0.01f);
  EXPECT_EQ(nullptr, blur.Apply());
}

}  // namespace
