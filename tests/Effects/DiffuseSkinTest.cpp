// The people's skinned diffuse effect, compiled and drawn on the software device.
#include <Engine/EffectManager.h>

#include "EffectTestSupport.h"
#include "TuningControl.h"

#include <cmath>
#include <cstdlib>

namespace {

// Adds reading back a pixel to the base fixture, which provides the device, the effects and the
// log.
class DiffuseSkin : public EffectContentTest {
 protected:

  // The back buffer's pixel at (x, y) as 0xAARRGGBB.
  DWORD Pixel(int x, int y) {
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(D3D_OK, device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
    if (!back) return 0;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    // A back buffer normally cannot be locked, so it is copied into a system memory surface first.
    // GetRenderTargetData needs the same size and format on both sides, hence the description
    // taken from the back buffer.
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(D3D_OK, device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, nullptr));
    // Stays 0 if the copy or the lock fails.
    DWORD pixel = 0;
    D3DLOCKED_RECT locked;
    if (copy && device->GetRenderTargetData(back, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      // Pitch is the length of a row in bytes and may exceed the visible width, so it is divided
      // by 4 to step in whole pixels.
      pixel = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x];
      copy->UnlockRect();
    }
    if (copy) copy->Release();
    back->Release();
    return pixel;
  }
};

TEST_F(DiffuseSkin, IsChosenForADiffuseMapAndDeclaresBonesAndTheTunableStrength) {
  EffectPtr effect = effects->FindEffect({"Diffuse"}, "DiffuseSkin");
  ASSERT_NE(nullptr, effect) << NewLog();
  EXPECT_EQ("DiffuseSkin", effect->GetName());
  ASSERT_EQ(1u, effect->m_Techniques.size());
  Technique& technique = effect->m_Techniques[0];
  ASSERT_EQ(1u, technique.m_Passes.size());
  const Pass& pass = technique.m_Passes[0];
  ASSERT_EQ(1u, pass.m_VertexShaders.size());
  EXPECT_NE(nullptr, pass.m_VertexShaders[0].shader);
  EXPECT_NE(nullptr, pass.m_VertexShaders[0].declaration);
  EXPECT_EQ(1u, pass.m_PixelShaders.size());
  // Three float4 a bone, room for 60 bones (the people have far fewer).
  ASSERT_TRUE(technique.HasVariable("BoneMatrices"));
  // 60 bones * 3 vectors = 180.
  EXPECT_EQ(180u, technique.GetVariable("BoneMatrices")->m_nCapacity);
  ASSERT_TRUE(technique.HasVariable("MaxLightStrength"));
  EXPECT_EQ("MaxLightStrength", technique.m_Variables.at("MaxLightStrength").tuningNames[0]);
  // The town binds it under "Units.Material.".
  TuningControl tuning;
  // Binding joins the prefix and the variable's tuning name; a change reported under the full name
  // then lands in the x component.
  technique.BindTuningVariables(&tuning, "Units.Material.");
  tuning.OnValueChanged("Units.Material.MaxLightStrength", 1.25f);
  EXPECT_EQ(1.25f, technique.GetVariable("MaxLightStrength")->m_Vector.x);
  // Without a diffuse map, or under another template, it is not chosen.
  EXPECT_EQ(nullptr, effects->FindEffect({}, "DiffuseSkin"));
  // The template is matched as a pattern, so the same map leads to another effect under "Basic.*".
  EXPECT_EQ("BasicDiffuse", effects->FindEffect({"Diffuse"}, "Basic.*")->GetName());
  EXPECT_EQ(std::string::npos, NewLog().find("Error")) << NewLog();
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file")) << NewLog();
}

// A quad on the left half of clip space whose vertices follow bone 1, which
// moves it to the right half; the colour is the texel times the light sum,
// held at MaxLightStrength.
TEST_F(DiffuseSkin, DrawsTheQuadWhereItsBonePutsItLitAndHeldBelowTheStrength) {
  EffectPtr shared = effects->GetEffect("DiffuseSkin");
  ASSERT_NE(nullptr, shared);
  Effect effect = *shared;
  Technique& technique = effect.m_Techniques[0];

  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
  *static_cast<DWORD*>(locked.pBits) = 0xFFFF8040;  // 1.0, 0.502, 0.251
  texture->UnlockRect(0);

  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  } quad[4] = {{-1, -1, 0.5f, 0, 0, 1, 0, 0},
               {0, -1, 0.5f, 0, 0, 1, 1, 0},
               {-1, 1, 0.5f, 0, 0, 1, 0, 1},
               {0, 1, 0.5f, 0, 0, 1, 1, 1}};
  struct BoneInfo {
    float weights[3];
    BYTE indices[4];
  } bones[4];
  // Three float weights take 12 bytes and the four indices 4. Padding would shift the data against
  // the stride of stream 1.
  static_assert(sizeof(BoneInfo) == 16, "the BoneInfo stream is 16 bytes a vertex");
  // The full weight lies on the first index, which is bone 1; the other indices point to bone 0
  // with weight 0.
  for (BoneInfo& b : bones) b = {{1, 0, 0}, {1, 0, 0, 0}};
  IDirect3DVertexBuffer9* positions = nullptr;
  IDirect3DVertexBuffer9* boneInfo = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(sizeof quad, 0, 0, D3DPOOL_MANAGED, &positions, nullptr));
  ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(sizeof bones, 0, 0, D3DPOOL_MANAGED, &boneInfo, nullptr));
  void* data = nullptr;
  ASSERT_EQ(D3D_OK, positions->Lock(0, 0, &data, 0));
  std::memcpy(data, quad, sizeof quad);
  positions->Unlock();
  ASSERT_EQ(D3D_OK, boneInfo->Lock(0, 0, &data, 0));
  std::memcpy(data, bones, sizeof bones);
  boneInfo->Unlock();

  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // With the identity, positions after skinning are already clip coordinates.
  technique.GetVariable("ViewProjectionMatrix")->SetMatrix(identity);
  // Bone 0 stays, bone 1 moves +1 in x.
  const D3DXVECTOR4 matrices[6] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                   {1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // Each bone is three rows whose fourth component is the offset. Bone 1's first row gives x * 1 +
  // 1, so the quad's span from -1 to 0 becomes 0 to 1.
  technique.GetVariable("BoneMatrices")->SetVectorArray(matrices, 6);
  technique.GetVariable("Diffuse")->SetTexture(texture);
  technique.GetVariable("MaterialDiffuse")->SetVector(D3DXVECTOR4(1, 1, 0.5f, 1));
  // One light far out along the normal, in range.
  const D3DXVECTOR4 lightPositions[4] = {{-0.5f, 0, 1000, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  // The light is 1000 away, and 1e7 is above even the square of that, 1e6. The other three lights
  // stay at zero.
  const D3DXVECTOR4 ranges[4] = {{1e7f, 1e7f, 1e7f, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  technique.GetVariable("LightPosition")->SetVectorArray(lightPositions, 4);
  technique.GetVariable("LightRange")->SetVectorArray(ranges, 4);

  // The expected colour is texel * min(light sum, strength). Ambient blue is 0.5 * 0.5 from the
  // material = 0.25, times the texel's 0.251 = 0.0627. With light, red is (0.5 + 0.25) * 1.0 =
  // 0.75. Held at 0.3, blue is 0.3 * 0.251 = 0.0753, so the limit applies after the material
  // colour and not before.
  struct Case {
    const char* what;
    D3DXVECTOR4 ambient, light;
    float strength;
    float want[3];
  } cases[] = {
      {"ambient only", {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0}, 2.0f, {0.5f, 0.251f, 0.0627f}},
      {"ambient and light", {0.5f, 0.5f, 0.5f, 1}, {0.25f, 0.25f, 0, 0}, 2.0f, {0.75f, 0.376f, 0.0627f}},
      {"held at the strength", {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 0}, 0.3f, {0.3f, 0.151f, 0.0753f}},
      {"an unset strength holds nothing", {0.5f, 0.5f, 0.5f, 1}, {0.25f, 0.25f, 0, 0}, 0.0f, {0.75f, 0.376f, 0.0627f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    technique.GetVariable("AmbientColor")->SetVector(c.ambient);
    const D3DXVECTOR4 diffuse[4] = {c.light, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    technique.GetVariable("LightMaterialDiffuse")->SetVectorArray(diffuse, 4);
    technique.GetVariable("MaxLightStrength")->SetVector(D3DXVECTOR4(c.strength, 0, 0, 0));
    // The black background lets the left pixel show whether the quad stayed where its vertices
    // are.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    technique.m_Passes[0].Apply();
    // Set after Apply, so that it holds for the draw whatever states the pass sets.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetStreamSource(0, positions, 0, sizeof(Vertex));
    device->SetStreamSource(1, boneInfo, 0, sizeof(BoneInfo));
    device->BeginScene();
    EXPECT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2));
    device->EndScene();
    // The first pixel is taken from the right half, where bone 1 puts the quad, and the second
    // from the left half it should have left.
    const DWORD moved = Pixel(6, 4), left = Pixel(1, 4);
    EXPECT_EQ(0u, left & 0xFFFFFF) << std::hex << left;
    for (int ch = 0; ch < 3; ++ch) {
      int want = static_cast<int>(std::lround(c.want[ch] * 255));
      // Shifts of 16, 8 and 0 pick red, green and blue, in the order of the expected values.
      int got = static_cast<int>((moved >> (16 - 8 * ch)) & 0xFF);
      // Leaves room for rounding in the shader and in the 8-bit target; 0.376, for example,
      // becomes 96 and may read as 93 to 99.
      EXPECT_LE(std::abs(want - got), 3) << "channel " << ch << " pixel " << std::hex << moved;
    }
  }
  // The device holds references to whatever is bound, so the buffers and the texture are unbound
  // first; otherwise the releases below would not free them.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetStreamSource(1, nullptr, 0, 0);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetTexture(0, nullptr);
  positions->Release();
  boneInfo->Release();
  texture->Release();
  EXPECT_EQ(std::string::npos, NewLog().find("Error")) << NewLog();
}

}  // namespace
