// D3DXCreateEffect and ID3DXEffect on the software device: the preprocessor,
// parameters by name and semantic, techniques and passes, errors, state
// saving and the draw log's effect fields.
#include <d3dx9.h>

#include "../d3d9/DeviceFixture.h"

#include <string>

namespace {

const char* kEffect = R"(// a test effect
float4x4 WorldViewProjection : WorldViewProjection;
float4 Tint : TintColor = {1, 0.5, 0.25, 1};
float Strength : Strength = 0.75;
texture DiffuseTexture : Diffuse;
sampler2D DiffuseSampler = sampler_state {
  Texture = <DiffuseTexture>;
  AddressU = Wrap;
  AddressV = Mirror;
  MinFilter = Point;
  MagFilter = Point;
};
#ifdef USE_A
float4 Extra : ExtraColor < string UIName = "extra"; >;
#endif
#if defined(USE_A) && !defined(USE_B)
float OnlyA : OnlyA;
#elif defined(USE_B)
float OnlyB : OnlyB;
#else
float Neither : Neither;
#endif

struct VsOut {
  float4 pos : POSITION;
  float2 uv : TEXCOORD0;
};

VsOut mainVS(float4 pos : POSITION, float2 uv : TEXCOORD0) {
  VsOut o;
  o.pos = mul(pos, WorldViewProjection);
  o.uv = uv;
  return o;
}

float4 mainPS(float2 uv : TEXCOORD0) : COLOR {
  float4 c = tex2D(DiffuseSampler, uv) * Tint;
#ifdef USE_A
  c += Extra;
#endif
  return c;
}

technique main {
  pass p0 {
    AlphaBlendEnable = false;
    FogEnable = false;
    VertexShader = compile vs_3_0 mainVS();
    PixelShader = compile ps_3_0 mainPS();
  }
  pass p1 {
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    CullMode = None;
    VertexShader = compile vs_1_1 mainVS();
    PixelShader = compile ps_2_0 mainPS();
  }
}
)";

// Fixture that owns at most one effect at a time. Tests compile through Create, then use effect_
// on success or errors_ on failure.
class D3DXEffect : public SoftwareDeviceFixture {
 protected:
  // A count of 0 proves that the test gave back each reference it took on the effect. The effect
  // was created on device_, so it is released before the base teardown runs.
  void TearDown() override {
    if (effect_) {
      EXPECT_EQ(0u, effect_->Release());
    }
    SoftwareDeviceFixture::TearDown();
  }

  // Compiles text into effect_ and returns the result instead of asserting, since some tests want
  // a failure. The first call creates an 8 x 8 device, and later calls reuse it and replace the
  // effect. No include handler is passed, so an #include in the text cannot be resolved.
  HRESULT Create(const std::string& text, const D3DXMACRO* defines = nullptr) {
    if (!device_) CreateDevice(8, 8);
    if (effect_) effect_->Release();
    // Cleared before compiling, so that after a failed compile TearDown does not release the old
    // effect a second time.
    effect_ = nullptr;
    errors_.clear();
    LPD3DXBUFFER errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device_, text.c_str(), (UINT)text.size(), defines, nullptr, 0, nullptr, &effect_,
                                  &errors);
    // The text is copied before the release, because the buffer owns the memory that
    // GetBufferPointer returns.
    if (errors) {
      errors_ = static_cast<const char*>(errors->GetBufferPointer());
      errors->Release();
    }
    return hr;
  }

  ID3DXEffect* effect_ = nullptr;
  std::string errors_;
};

// Compiles the same text under three define lists and looks up the conditional parameters. With
// USE_A alone, both the #ifdef and the first #if branch hold, giving Extra and OnlyA; with USE_B
// the #elif gives OnlyB; with neither, the #else gives Neither.
TEST_F(D3DXEffect, ParametersUnderDefinesAreFoundBySemanticOnlyWhenDefined) {
  const D3DXMACRO useA[] = {{"USE_A", "1"}, {nullptr, nullptr}};
  // USE_B has an empty body, which still counts as defined. Each list must end with a pair of null
  // pointers, because no length is passed.
  const D3DXMACRO useB[] = {{"USE_B", ""}, {nullptr, nullptr}};
  struct Case {
    const D3DXMACRO* defines;
    bool extra, onlyA, onlyB, neither;
  } cases[] = {
      {nullptr, false, false, false, true},
      {useA, true, true, false, false},
      {useB, false, false, true, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(D3D_OK, Create(kEffect, c.defines)) << errors_;
    EXPECT_EQ(c.extra, effect_->GetParameterBySemantic(nullptr, "ExtraColor") != nullptr);
    EXPECT_EQ(c.onlyA, effect_->GetParameterBySemantic(nullptr, "OnlyA") != nullptr);
    EXPECT_EQ(c.onlyB, effect_->GetParameterBySemantic(nullptr, "OnlyB") != nullptr);
    EXPECT_EQ(c.neither, effect_->GetParameterBySemantic(nullptr, "Neither") != nullptr);
    // The lower-case spelling checks that semantics match without regard to case.
    EXPECT_NE(nullptr, effect_->GetParameterBySemantic(nullptr, "worldviewprojection"));
    // Name and semantic must lead to the same handle, so callers may mix both ways of lookup.
    EXPECT_EQ(effect_->GetParameterByName(nullptr, "Tint"), effect_->GetParameterBySemantic(nullptr, "TintColor"));
  }
}

// Checks the counts and technique handles of the text compiled without defines, and that the one
// technique is current without a call to SetTechnique.
TEST_F(D3DXEffect, TechniqueOfTwoPassesBeginsWithTwo) {
  ASSERT_EQ(D3D_OK, Create(kEffect)) << errors_;
  D3DXEFFECT_DESC desc;
  ASSERT_EQ(D3D_OK, effect_->GetDesc(&desc));
  EXPECT_EQ(1u, desc.Techniques);
  EXPECT_EQ(6u, desc.Parameters);  // matrix, Tint, Strength, texture, sampler, Neither
  D3DXHANDLE main = effect_->GetTechniqueByName("main");
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(main, effect_->GetTechnique(0));
  EXPECT_EQ(nullptr, effect_->GetTechnique(1));
  EXPECT_EQ(main, effect_->GetCurrentTechnique());
  UINT passes = 0;
  ASSERT_EQ(D3D_OK, effect_->Begin(&passes, 0));
  EXPECT_EQ(2u, passes);
  // Pass indices run from 0 to passes - 1, so 2 is the first one refused. The refusal leaves the
  // effect begun, and End must still succeed.
  EXPECT_EQ(D3DERR_INVALIDCALL, effect_->BeginPass(2));
  EXPECT_EQ(D3D_OK, effect_->End());
}

// Each text holds one fault. The compile must fail, leave effect_ null and give a message that
// begins with the position, as in "(44,", and contains ": error".
TEST_F(D3DXEffect, FaultsFailWithPositionedErrors) {
  const std::string base = kEffect;
  struct Case {
    std::string text;
    const char* position;
  } cases[] = {
      {base.substr(0, base.find("technique")) + "technique t { pass p { PixelShader = compile ps_2_0 nothere(); } }",
       "(44,"},
      {base.substr(0, base.find("technique")) + "technique t { pass p { PixelShader = compile ps_9_9 mainPS(); } }",
       "(44,"},
      {base.substr(0, base.find("technique")) + "technique t { pass p { AlphaBlendEnable = true;\n", "("},
      {"float4 a;\n#ifdef X\nfloat4 b;\n", "(2,"},
      {"#include \"other.fx\"\nfloat4 a;\n", "(1,"},
      {"float4 a : A;\nfloat4 f() : COLOR { return a }\ntechnique t { pass p { PixelShader = compile ps_2_0 f(); } }",
       "(2,"},
      {base.substr(0, base.find("technique")) + "technique t { pass p { NoSuchState = 1; } }", "(44,"},
  };
  for (const Case& c : cases) {
    // Shows the last 80 characters, where the fault sits in the texts built from base; shorter
    // texts are shown whole.
    SCOPED_TRACE(c.text.substr(c.text.size() > 80 ? c.text.size() - 80 : 0));
    EXPECT_TRUE(FAILED(Create(c.text)));
    EXPECT_EQ(nullptr, effect_);
    EXPECT_NE(std::string::npos, errors_.find(": error")) << errors_;
    // Comparing with 0 demands that the position opens the message, not merely that it appears
    // somewhere in it.
    EXPECT_EQ(0u, errors_.find(c.position)) << errors_;
  }
}

// Writes parameters of several kinds and reads them back, addressing them both by handle and by
// plain name, which D3DX accepts wherever a handle is expected.
TEST_F(D3DXEffect, SetValuesReadBack) {
  ASSERT_EQ(D3D_OK, Create(kEffect)) << errors_;
  FLOAT f = 0;
  ASSERT_EQ(D3D_OK, effect_->GetFloat("Strength", &f));
  EXPECT_FLOAT_EQ(0.75f, f);  // the initialiser
  D3DXVECTOR4 v;
  ASSERT_EQ(D3D_OK, effect_->GetVector("Tint", &v));
  EXPECT_FLOAT_EQ(0.5f, v.y);
  D3DXHANDLE tint = effect_->GetParameterBySemantic(nullptr, "TintColor");
  D3DXVECTOR4 set(0.1f, 0.2f, 0.3f, 0.4f);
  ASSERT_EQ(D3D_OK, effect_->SetVector(tint, &set));
  ASSERT_EQ(D3D_OK, effect_->GetVector(tint, &v));
  EXPECT_FLOAT_EQ(0.3f, v.z);
  ASSERT_EQ(D3D_OK, effect_->SetFloat("Strength", 2.5f));
  ASSERT_EQ(D3D_OK, effect_->GetFloat("Strength", &f));
  EXPECT_FLOAT_EQ(2.5f, f);
  D3DXMATRIX m, back;
  // Gives each element its own value, row by row, so that a transposed copy would differ: i = 6
  // lands in m[1][2], while m[2][1] holds 9.
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = (float)i;
  ASSERT_EQ(D3D_OK, effect_->SetMatrix("WorldViewProjection", &m));
  ASSERT_EQ(D3D_OK, effect_->GetMatrix("WorldViewProjection", &back));
  EXPECT_EQ(0, memcmp(&m, &back, sizeof(m)));
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  ASSERT_EQ(D3D_OK, effect_->SetTexture("DiffuseTexture", texture));
  LPDIRECT3DBASETEXTURE9 got = nullptr;
  ASSERT_EQ(D3D_OK, effect_->GetTexture("DiffuseTexture", &got));
  EXPECT_EQ(texture, got);
  // GetTexture adds a reference for the caller, which must be given back or the final count below
  // would not reach 0.
  got->Release();
  // Wrong kinds and unknown names are refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, effect_->SetTexture("Tint", texture));
  EXPECT_EQ(D3DERR_INVALIDCALL, effect_->SetMatrix("Tint", &m));
  EXPECT_EQ(D3DERR_INVALIDCALL, effect_->SetFloat("Missing", 1.0f));
  EXPECT_EQ(D3DERR_INVALIDCALL, effect_->SetVector("DiffuseTexture", &set));
  // The effect holds its own reference until it goes.
  EXPECT_EQ(D3D_OK, effect_->SetTexture("DiffuseTexture", nullptr));
  // Clearing the parameter drops the effect's reference, so the one from CreateTexture is the
  // last.
  EXPECT_EQ(0u, texture->Release());
}

// Layout must match the FVF set in the draw test: four position floats, then one pair of texture
// coordinates, 24 bytes in all.
struct Vertex {
  float x, y, z, w;
  float u, v;
};

// Sets device states, draws twice in p0 and once in p1, then checks three things in turn: the
// states are back after End, the log holds the values of each draw, and the target shows the quad
// in its left half.
TEST_F(D3DXEffect, DrawInsidePassIsRecordedAndStatesComeBackAfterEnd) {
  ASSERT_EQ(D3D_OK, Create(kEffect)) << errors_;
  IDirect3DTexture9* white = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white, nullptr));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, white->LockRect(0, &locked, nullptr, 0));
  *static_cast<DWORD*>(locked.pBits) = 0xFFFFFFFF;
  white->UnlockRect(0);
  ASSERT_EQ(D3D_OK, effect_->SetTexture("DiffuseTexture", white));
  // Row vectors: x halved and moved left, so the quad covers the left half.
  D3DXMATRIX m;
  // With row vectors x becomes 0.5x - 0.5, so -1 stays at -1 and 1 moves to 0.
  D3DXMatrixIdentity(&m);
  m._11 = 0.5f;
  m._41 = -0.5f;
  ASSERT_EQ(D3D_OK, effect_->SetMatrix("WorldViewProjection", &m));

  // These values differ from what the passes set, so a state that is not restored shows up: p0
  // turns blending and fog off, p1 sets the cull mode and source blend, and the sampler asks for
  // Wrap.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetFVF(D3DFVF_XYZW | D3DFVF_TEX1);
  DWORD before[4];
  const D3DRENDERSTATETYPE watched[] = {D3DRS_ALPHABLENDENABLE, D3DRS_FOGENABLE, D3DRS_CULLMODE, D3DRS_SRCBLEND};
  for (int i = 0; i < 4; ++i) device_->GetRenderState(watched[i], &before[i]);

  // Emptied here so that the log indices below start at the first draw of this test.
  Platform::D3D9Testing::ClearDrawLog();
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  const Vertex quad[] = {{-1, 1, 0.5f, 1, 0, 0}, {1, 1, 0.5f, 1, 1, 0}, {-1, -1, 0.5f, 1, 0, 1}, {1, -1, 0.5f, 1, 1, 1}};
  UINT passes = 0;
  // Flags of 0 ask the effect to save the device state and put it back in End.
  ASSERT_EQ(D3D_OK, effect_->Begin(&passes, 0));
  ASSERT_EQ(D3D_OK, effect_->BeginPass(0));
  DWORD value = 0;
  // Read inside the pass: BeginPass has already applied the states of p0 and of the sampler.
  device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
  EXPECT_EQ((DWORD)FALSE, value);
  device_->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
  EXPECT_EQ((DWORD)D3DTADDRESS_WRAP, value);
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  // A change reaches the next draw only through CommitChanges.
  D3DXVECTOR4 green(0, 1, 0, 1);
  ASSERT_EQ(D3D_OK, effect_->SetVector("Tint", &green));
  ASSERT_EQ(D3D_OK, effect_->CommitChanges());
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  ASSERT_EQ(D3D_OK, effect_->EndPass());
  ASSERT_EQ(D3D_OK, effect_->BeginPass(1));
  device_->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ((DWORD)D3DCULL_NONE, value);
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  ASSERT_EQ(D3D_OK, effect_->EndPass());
  ASSERT_EQ(D3D_OK, effect_->End());
  ASSERT_EQ(D3D_OK, device_->EndScene());

  for (int i = 0; i < 4; ++i) {
    device_->GetRenderState(watched[i], &value);
    EXPECT_EQ(before[i], value) << "state " << watched[i];
  }
  device_->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
  EXPECT_EQ((DWORD)D3DTADDRESS_CLAMP, value);
  // No shader or texture was bound before Begin, so restoring means null again. A non-null result
  // would carry a reference to release.
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  device_->GetVertexShader(&vs);
  device_->GetPixelShader(&ps);
  EXPECT_EQ(nullptr, vs);
  EXPECT_EQ(nullptr, ps);
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(nullptr, bound);

  // Read after the effect has ended, yet each entry keeps the values of its own draw: Tint's green
  // part is 0.5 in the first and 1 in the second.
  auto log = Platform::D3D9Testing::DrawLog();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(static_cast<const void*>(effect_), log[0].effect);
  EXPECT_EQ("main", log[0].technique);
  EXPECT_EQ("p0", log[0].pass);
  EXPECT_EQ("p0", log[1].pass);
  EXPECT_EQ("p1", log[2].pass);
  EXPECT_FLOAT_EQ(0.5f, log[0].effectValues["Tint"][1]);
  EXPECT_FLOAT_EQ(1.0f, log[1].effectValues["Tint"][1]);
  EXPECT_FLOAT_EQ(0.0f, log[1].effectValues["Tint"][0]);
  // Element 12 of the 16 floats is _41, the first of the fourth row, which holds the shift.
  EXPECT_FLOAT_EQ(-0.5f, log[0].effectValues["WorldViewProjection"][12]);
  EXPECT_EQ(white, log[0].effectTextures["DiffuseTexture"]);
  // The pixels of the last pass (One/One over green over the first colour):
  // the left half lit, the right half still the clear colour.
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(D3D_OK, device_->GetRenderTarget(0, &target));
  // GetRenderTargetData needs a system-memory surface with the size and format of the target.
  ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr));
  EXPECT_EQ(D3D_OK, device_->GetRenderTargetData(target, copy));
  target->Release();
  ASSERT_EQ(D3D_OK, copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
  // Pitch counts bytes, so the step to row 4 is made on a BYTE pointer. The quad covers columns 0
  // to 3 of 8; columns 1 and 6 lie clear of its edge.
  const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + 4 * locked.Pitch);
  // White times the green Tint gives 0x00FF00, and One/One blending cannot raise a full channel
  // further. The mask drops the unused X byte.
  EXPECT_EQ(0x0000FF00u, row[1] & 0x00FFFFFFu) << std::hex << row[0] << " " << row[3] << " " << row[4];
  EXPECT_EQ(0x00000000u, row[6] & 0x00FFFFFFu);
  copy->UnlockRect();
  copy->Release();
  EXPECT_EQ(D3D_OK, effect_->SetTexture("DiffuseTexture", nullptr));
  white->Release();
}

}  // namespace
