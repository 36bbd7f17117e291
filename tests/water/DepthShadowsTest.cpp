// Projected depth shadows: receivers' effects and variables, the depth passes
// and the MIN merge of depth textures on the software device.
#include <DeviceStateManager.h>
#include <Material.h>
#include <ProjectionDepthShadows.h>
#include <TuningControl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "WaterTestSupport.h"

namespace {

// Half floats of normal magnitude (depths in 0..1), rounded to nearest.
uint16_t ToHalf(float value) {
  // The copy through memcpy reads the float's bit pattern without breaking aliasing rules.
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  // Moves the exponent from the float bias of 127 to the half bias of 15. 0.5f has the stored
  // exponent 126, which becomes 14. The result has to be at least 1, so the smallest input this
  // packing represents is 2^-14.
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  // 13 mantissa bits are dropped below, and 0x1000 is half of the lowest bit kept, so adding it
  // first rounds to nearest. A carry out of the mantissa reaches bit 23 and is added into the
  // exponent, which is why the parts are joined with + and not |. 0.3f gives exponent 13 and
  // mantissa 205, or 0x34CD.
  uint32_t mantissa = (bits & 0x7FFFFF) + 0x1000;
  return static_cast<uint16_t>((exponent << 10) + (mantissa >> 13));
}
float FromHalf(uint16_t half) {
  // The mask drops the sign bit, so the result is not negative. 0x34CD splits into exponent 13 and
  // mantissa 205 and comes back as (1 + 205/1024) / 4, about 0.30005. Exponent 0 has no implied
  // leading 1 and takes the other branch, where a zero half gives 0.
  const int exponent = (half >> 10) & 0x1F;
  const float mantissa = static_cast<float>(half & 0x3FF) / 1024.0f;
  return exponent ? std::ldexp(1.0f + mantissa, exponent - 15) : std::ldexp(mantissa, -14);
}

// Fixture of the tests below: a fixed orthographic shadow camera, an open scene, builders for
// materials and objects, and helpers that write, read and compare depth textures texel by texel.
// The tests own their CProjectionDepthShadows instances; the fixture owns the materials these
// point to.
class DepthShadows : public WaterDeviceTest {
 protected:
  // The base comes first because it provides the device. The 16 by 16 view makes one texel of a 16
  // x 16 target one world unit wide, and with an orthographic projection depth is linear: a
  // distance d is stored as (d - 1) / 99. The scene stays open for the whole test, so passes can
  // draw at any time.
  void SetUp() override {
    WaterDeviceTest::SetUp();
    camera_.m_bOrthographic = true;
    camera_.m_fOrthoWidth = 16;
    camera_.m_fOrthoHeight = 16;
    camera_.m_fNearPlane = 1;
    camera_.m_fFarPlane = 100;
    camera_.UpdateProjection();
    device_->BeginScene();
  }
  // Undoes SetUp in reverse: the scene is closed and the materials are destroyed while the base
  // fixture is still up. Pointers from MakeMaterial are invalid from here on.
  void TearDown() override {
    device_->EndScene();
    materials_.clear();
    WaterDeviceTest::TearDown();
  }

  // Builds a material owned by the fixture and returns a plain pointer, which stays valid until
  // TearDown. The slots matter as much as the template: a template such as "Basic.*" matches
  // several effects, and the slots marked present decide which is chosen, so Diffuse alone leads
  // to a Basic_Diffuse variant.
  Material* MakeMaterial(const std::string& name, const std::string& nameTemplate, std::initializer_list<int> slots) {
    materials_.emplace_back(new Material());
    Material* material = materials_.back().get();
    material->m_Name = name;
    material->SetEffectNameTemplate(nameTemplate);
    for (int slot : slots) material->m_Effect.m_Slots[slot].present = true;
    return material;
  }
  // Makes an object with one mesh and gives it the material. The box spans -2 to 2 in x and y and
  // -6 to -4 in z, so in the fixture's camera it covers the middle 4 by 4 units of the view and
  // its nearest face is at distance 4. Several objects may share one material.
  GeomObject* MakeObject(const std::string& name, Material* material, bool skinned = false) {
    ScenePack::Mesh mesh = skinned ? SkinnedBox() : BoxMesh(D3DXVECTOR3(-2, -2, -6), D3DXVECTOR3(2, 2, -4));
    GeomObject* object = Make(name, {mesh});
    object->GetMesh(0)->SetMaterial(material);
    return object;
  }
  // In fact a single triangle in the plane z = -5, with corners at (0, 0), (1, 1) and (2, 0). Each
  // vertex has the weight 1 first and the index 0, the number Bone01 is listed with. That is
  // enough to make the mesh count as skinned.
  static ScenePack::Mesh SkinnedBox() {
    std::vector<SkinnedVertex> vertices(3);
    for (int i = 0; i < 3; ++i) {
      vertices[i] = {D3DXVECTOR3(float(i), float(i % 2), -5), {1, 0, 0}, {0, 255, 255, 255}, D3DXVECTOR3(0, 0, 1), 0,
                     0};
    }
    return PackMesh(kSkinnedFVF, 3, Bytes(vertices.data(), vertices.size() * sizeof(SkinnedVertex)), {0, 1, 2},
                    {{"Bone01", 0}});
  }

  // Writes half floats into the target's texture through a system-memory copy.
  void Fill(CRenderToTexture& target, float left, float right) {
    // The target must already be created. The ASSERT macros here return from this helper only, so
    // after a failure the calling test goes on with the old contents.
    IDirect3DTexture9* texture = target.GetTexture();
    ASSERT_NE(nullptr, texture);
    IDirect3DSurface9* memory = nullptr;
    // A render target texture in the default pool cannot be locked, so the texels are written to a
    // system-memory surface of the same size and format, which UpdateSurface then uploads.
    ASSERT_EQ(D3D_OK, device_->CreateOffscreenPlainSurface(target.m_Width, target.m_Height, D3DFMT_R16F,
                                                           D3DPOOL_SYSTEMMEM, &memory, nullptr));
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, memory->LockRect(&locked, nullptr, 0));
    for (UINT y = 0; y < target.m_Height; ++y) {
      // Pitch is in bytes and may be larger than the width times two, so each row's address is
      // computed in bytes before the cast.
      auto* row = reinterpret_cast<uint16_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
      // The split is at half the width: with 8 columns, 0 to 3 take the left value and 4 to 7 the
      // right one.
      for (UINT x = 0; x < target.m_Width; ++x) row[x] = ToHalf(x < target.m_Width / 2 ? left : right);
    }
    memory->UnlockRect();
    IDirect3DSurface9* surface = nullptr;
    // GetSurfaceLevel adds a reference, which is released after the upload. A reference left open
    // on a default-pool surface would make a later device reset fail.
    texture->GetSurfaceLevel(0, &surface);
    EXPECT_EQ(D3D_OK, device_->UpdateSurface(memory, nullptr, surface, nullptr));
    surface->Release();
    memory->Release();
  }
  // The red channel of every texel.
  std::vector<float> Read(CRenderToTexture& target) {
    std::vector<float> values;
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* memory = nullptr;
    // A target without a texture gives an empty list, which ExpectHalves reports as a failure
    // instead of comparing nothing.
    if (!target.m_pTexture) return values;
    target.m_pTexture->GetSurfaceLevel(0, &surface);
    // GetRenderTargetData needs a system-memory destination with exactly the size and format of
    // the source.
    device_->CreateOffscreenPlainSurface(target.m_Width, target.m_Height, D3DFMT_R16F, D3DPOOL_SYSTEMMEM, &memory,
                                         nullptr);
    // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions that return
    // void.
    EXPECT_EQ(D3D_OK, device_->GetRenderTargetData(surface, memory));
    D3DLOCKED_RECT locked;
    memory->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    for (UINT y = 0; y < target.m_Height; ++y) {
      auto* row = reinterpret_cast<const uint16_t*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
      // Texels are stored row by row, so the one at (x, y) is found at index y * width + x.
      for (UINT x = 0; x < target.m_Width; ++x) values.push_back(FromHalf(row[x]));
    }
    memory->UnlockRect();
    memory->Release();
    surface->Release();
    return values;
  }
  // Checks the pattern Fill writes. The index modulo the width gives the column. The tolerance of
  // 1e-3 covers the rounding to half floats, whose steps between 0.5 and 1 are about 0.0005. The
  // check for an empty list is needed because the loop would pass without comparing anything.
  void ExpectHalves(const std::vector<float>& values, UINT width, float left, float right) {
    ASSERT_FALSE(values.empty());
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_NEAR(i % width < width / 2 ? left : right, values[i], 1e-3f) << i;
  }
  // Draws of the log made with the material's vertex shader.
  static size_t DrawsWith(Material* material) {
    // Draws are recognised by the first vertex shader of the technique's first pass, so this suits
    // the depth materials. A material without a technique, or one whose pass has no vertex shader,
    // as with the receivers lit by the device, counts as 0.
    Technique* technique = material->GetTechnique();
    if (!technique || technique->m_Passes.empty() || technique->m_Passes[0].m_VertexShaders.empty()) return 0;
    IDirect3DVertexShader9* shader = technique->m_Passes[0].m_VertexShaders[0].shader;
    size_t n = 0;
    // The comparison adds 1 or 0. Everything since the log was last cleared is counted, so a test
    // that wants the draws of one Render clears the log before it.
    for (const auto& draw : Platform::D3D9Testing::DrawLog()) n += draw.vertexShader == shader;
    return n;
  }
  // A missing variable reads as four times -1, which differs from the literal vectors the tests
  // expect, so an unbound handle shows up as a failed comparison and not as a crash.
  static D3DXVECTOR4 Vector(const EffectVariablePtr& v) { return v ? v->m_Vector : D3DXVECTOR4(-1, -1, -1, -1); }

  // Serves as the shadow camera in the tests that render, and in the lighting test as the viewing
  // camera too.
  Camera camera_{"Camera_shadow"};
  // Held by pointer so that growing the vector does not move the materials: meshes and the
  // receiver bindings keep their addresses.
  std::vector<std::unique_ptr<Material>> materials_;
};

void ExpectVector(const D3DXVECTOR4& expected, const D3DXVECTOR4& actual) {
  EXPECT_FLOAT_EQ(expected.x, actual.x);
  EXPECT_FLOAT_EQ(expected.y, actual.y);
  EXPECT_FLOAT_EQ(expected.z, actual.z);
  EXPECT_FLOAT_EQ(expected.w, actual.w);
}

TEST_F(DepthShadows, CreateDepthTargetMakesAnR16FTargetAndTheTwoDepthMaterials) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 32, 16));
  EXPECT_TRUE(shadows.m_bDepthTargetCreated);
  EXPECT_EQ(D3DFMT_R16F, shadows.m_DepthTarget.m_Format);
  EXPECT_EQ(32u, shadows.m_DepthTarget.m_Width);
  EXPECT_EQ(16u, shadows.m_DepthTarget.m_Height);
  EXPECT_TRUE(shadows.m_DepthTarget.m_bUseDepth);
  // 1 is the far end of the depth range. A texel no caster reaches keeps it, and in a MIN merge it
  // gives way to any nearer depth.
  EXPECT_FLOAT_EQ(1.0f, shadows.m_DepthTarget.m_ClearColor.r);
  EXPECT_FLOAT_EQ(1.0f, shadows.m_DepthTarget.m_ClearColor.a);
  ASSERT_NE(nullptr, shadows.m_pDepthMaterial);
  EXPECT_EQ("ProjectionDepthShadows_Depth", shadows.m_pDepthMaterial->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("ProjectionDepthShadows_DepthSkin", shadows.m_pDepthSkinMaterial->m_Effect.m_EffectNameTemplate);
  // Checked before the first GetTechnique below, while no effect has been asked for yet.
  EXPECT_TRUE(shadows.m_pDepthMaterial->m_bDirty);
  // Both depth effects load and compile.
  ASSERT_NE(nullptr, shadows.m_pDepthMaterial->GetTechnique()) << NewLog();
  ASSERT_NE(nullptr, shadows.m_pDepthSkinMaterial->GetTechnique()) << NewLog();
  EXPECT_EQ(1u, shadows.m_pDepthMaterial->GetTechnique()->m_Passes[0].m_PixelShaders.size());
  EXPECT_EQ(1u, shadows.m_pDepthSkinMaterial->GetTechnique()->m_Passes[0].m_VertexShaders.size());

  // A device that refuses R16F leaves the instance without a target.
  Platform::D3D9Testing::RefuseTextureFormats({D3DFMT_R16F});
  CProjectionDepthShadows refused;
  // The checks on the refused instance are EXPECTs, so the test continues to the call that lifts
  // the refusal even if one of them fails.
  EXPECT_TRUE(FAILED(refused.CreateDepthTarget(device_, 32, 16)));
  EXPECT_FALSE(refused.m_bDepthTargetCreated);
  Platform::D3D9Testing::RefuseTextureFormats({});
}

// Every receiver variant compiles its two shaders and declares the nine shadow variables.
TEST_F(DepthShadows, ReceiverVariantsCompileWithTheNineVariables) {
  // Each case pairs an effect name, used as the template, with the map slots that belong to it.
  // The template is a pattern, so the dot in the name ending in 2.0 is escaped to match only
  // itself.
  struct Case {
    const char* name;
    std::initializer_list<int> slots;
  } const cases[] = {
      {"ProjectionDepthShadows_Basic_Material", {}},
      {"ProjectionDepthShadows_Basic_Diffuse", {kSlotDiffuse}},
      {"ProjectionDepthShadows_Basic_DiffuseLight", {kSlotDiffuse, kSlotLight}},
      {"ProjectionDepthShadows_Basic_DiffuseEnvironment", {kSlotDiffuse, kSlotEnvironment}},
      {"ProjectionDepthShadows_Basic_Environment", {kSlotEnvironment}},
      {"ProjectionDepthShadows_Basic_DiffuseBumpLightEnvironmentAlpha2\\.0",
       {kSlotDiffuse, kSlotBump, kSlotLight, kSlotEnvironmentAlpha}},
      {"ProjectionDepthShadows_MatDiffMix_Diffuse", {kSlotDiffuse}},
      {"ProjectionDepthShadows_MatDiffMix_DiffuseLight", {kSlotDiffuse, kSlotLight}},
      {"ProjectionDepthShadows_Skinning_Diffuse", {kSlotDiffuse}},
      {"ProjectionDepthShadows_Skinning_Material", {}},
      {"ProjectionDepthShadows_Ice", {kSlotDiffuse, kSlotEnvironment}},
      {"ProjectionDepthShadows_SpecularGlass", {kSlotDiffuse, kSlotEnvironment}},
      {"ProjectionDepthShadows_WaterSpec", {kSlotDiffuse}},
      {"ProjectionDepthShadows_PointLight_Diffuse", {kSlotDiffuse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Material* material = MakeMaterial("M", c.name, c.slots);
    // AddReceiver would mark this slot. Here it is set by hand, before GetTechnique chooses the
    // effect, because the receiver variants expect the Projection map that holds the depth
    // texture.
    material->m_Effect.m_Slots[kSlotProjection].present = true;
    Technique* technique = material->GetTechnique();
    ASSERT_NE(nullptr, technique) << NewLog();
    ASSERT_EQ(1u, technique->m_Passes.size());
    // Skinned receivers place their vertices themselves; the others are lit
    // by the device as the effects they stand for.
    const bool skinned = std::string(c.name).find("Skinning") != std::string::npos;
    EXPECT_EQ(skinned ? 1u : 0u, technique->m_Passes[0].m_VertexShaders.size());
    EXPECT_EQ(1u, technique->m_Passes[0].m_PixelShaders.size());
    for (const char* variable : {"ShadowWorldViewProjectionMatrix", "ShadowColor", "ShadowColorAlt", "DistanceBias",
                                 "ShadowThreshold", "BlurStrength", "BlurSettings", "ProjectionSize", "TextureSize"})
      EXPECT_TRUE(technique->HasVariable(variable)) << variable;
  }
  EXPECT_EQ(std::string::npos, NewLog().find("Error")) << NewLog();
}

TEST_F(DepthShadows, AddReceiverChoosesTheReceiverVariantOfTheTemplate) {
  // Each case gives the template before AddReceiver, the mesh kind, and the template and effect
  // expected after it. The usual rule is a prefix: "Basic.*" becomes
  // "ProjectionDepthShadows_Basic.*", and the Diffuse slot then selects Basic_Diffuse. On a
  // skinned mesh "Basic.*" goes to the Skinning variants instead, while "MatDiffMix.*" keeps its
  // own family.
  struct Case {
    const char* nameTemplate;
    bool skinned;
    const char* expectedTemplate;
    const char* expectedEffect;
  } const cases[] = {
      {"Basic.*", false, "ProjectionDepthShadows_Basic.*", "ProjectionDepthShadows_Basic_Diffuse"},
      // No receiver variant of this name: any receiver effect of the maps.
      {"MultiMaterial.*", false, "ProjectionDepthShadows_.*", "ProjectionDepthShadows_Basic_Diffuse"},
      {"MatDiffMix.*", true, "ProjectionDepthShadows_MatDiffMix.*", "ProjectionDepthShadows_MatDiffMix_Diffuse"},
      {"Basic.*", true, "ProjectionDepthShadows_Skinning_.*", "ProjectionDepthShadows_Skinning_Diffuse"},
      // Vehicles lit by the point lights, such as a hull shared by boats.
      {"PointLight.*", false, "ProjectionDepthShadows_PointLight.*", "ProjectionDepthShadows_PointLight_Diffuse"},
  };
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nameTemplate) + (c.skinned ? " skinned" : ""));
    Material* material = MakeMaterial("M", c.nameTemplate, {kSlotDiffuse});
    GeomObject* object = MakeObject("Receiver", material, c.skinned);
    shadows.AddReceiver(object);
    EXPECT_EQ(c.expectedTemplate, material->m_Effect.m_EffectNameTemplate);
    EXPECT_EQ(c.expectedEffect, material->m_Effect.m_Name);
    const MapSlot& projection = material->m_Effect.m_Slots[kSlotProjection];
    EXPECT_TRUE(projection.present);
    ASSERT_EQ(1u, projection.map->m_Textures.size());
    // The slot refers to the depth target's own texture and not to a copy, so the receiver sees
    // whatever the depth pass last wrote.
    EXPECT_EQ(shadows.m_DepthTarget.m_pTexture, projection.map->m_Textures[0]);
    // Counted before the subscript below, which would itself insert an empty binding and hide a
    // missing one.
    ASSERT_EQ(1u, shadows.m_ReceiverBindings.count(material));
    ShadowVariableBinding& binding = shadows.m_ReceiverBindings[material];
    ASSERT_NE(nullptr, material->GetTechnique());
    // The id tells BindShadowVariables which technique the handles belong to. If it matches the
    // material's current technique, the lookup is skipped.
    EXPECT_EQ(material->GetTechnique()->GetId(), binding.techniqueId);
    EXPECT_NE(nullptr, binding.shadowWorldViewProjectionMatrix);
    EXPECT_NE(nullptr, binding.textureSize);
    // The template from before the change is remembered, so the material can still be traced to
    // the plain effect it stands for.
    EXPECT_EQ(c.nameTemplate, shadows.ReceiverSource(material));
    // Skinned receivers stand for the skins, whose light limit is tunable.
    EXPECT_EQ(std::string(c.expectedEffect).find("Skinning") != std::string::npos,
              material->GetTechnique()->HasVariable("MaxLightStrength"));

    // A second time: the template stays, one binding.
    shadows.AddReceiver(object);
    // Without a check for materials that are already receivers, the second call would put the
    // prefix on twice, or record the receiver template as the source.
    EXPECT_EQ(c.expectedTemplate, material->m_Effect.m_EffectNameTemplate);
    EXPECT_EQ(c.nameTemplate, shadows.ReceiverSource(material));
    // The depth texture must not be appended a second time either.
    EXPECT_EQ(1u, projection.map->m_Textures.size());
    shadows.m_ReceiverBindings.clear();
  }
  EXPECT_EQ(std::string::npos, NewLog().find("Messages on load effect file")) << NewLog();
  // The point light variant has to be found directly, so its name must not turn up in the log.
  EXPECT_EQ(std::string::npos, NewLog().find("ProjectionDepthShadows_PointLight")) << NewLog();
}

// Car glass and the rink have receivers of their own: no failed choice
// before a fallback, and the glass stays blended without depth writes.
TEST_F(DepthShadows, GlassAndIceFindTheirOwnReceivers) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  Material* glass = MakeMaterial("Car_glass", "SpecularGlass", {kSlotDiffuse, kSlotEnvironment});
  shadows.AddReceiver(MakeObject("Car_glass_01", glass));
  EXPECT_EQ("ProjectionDepthShadows_SpecularGlass", glass->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("ProjectionDepthShadows_SpecularGlass", glass->m_Effect.m_Name);
  Material* ice = MakeMaterial("Ice", "Ice", {kSlotDiffuse, kSlotEnvironment});
  // Takes the material itself, where AddReceiver takes an object and works on the materials of its
  // meshes.
  shadows.AddReceiverIce(ice);
  EXPECT_EQ("ProjectionDepthShadows_Ice", ice->m_Effect.m_Name);
  for (const char* variable : {"EnvironmentFactor", "FresnelPow", "MinReflect", "ReflectFactor", "SpecularFactor",
                               "SpecularPower"})
    EXPECT_TRUE(ice->GetTechnique()->HasVariable(variable)) << variable;
  // Collects the render states of the first pass by state number, so that they can be checked
  // regardless of the order in the effect file.
  std::map<int, DWORD> states;
  for (const Pass::RenderStateEntry& entry : glass->GetTechnique()->m_Passes[0].m_RenderStates)
    states[entry.state] = entry.variable->m_dwValue;
  EXPECT_EQ(TRUE, states[D3DRS_ALPHABLENDENABLE]);
  EXPECT_EQ(FALSE, states[D3DRS_ZWRITEENABLE]);
  EXPECT_EQ(TRUE, states[D3DRS_SPECULARENABLE]);
  EXPECT_EQ(std::string::npos, NewLog().find("FAILED to find suitable effect")) << NewLog();
}

// The water's highlight stays an added layer without depth writes when it
// receives shadows, and keeps its two tuning variables.
TEST_F(DepthShadows, TheWaterHighlightReceiverIsAdditive) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  Material* water = MakeMaterial("Water_01_spec", "WaterSpec", {kSlotDiffuse});
  shadows.AddReceiver(MakeObject("Water_01_spec", water));
  EXPECT_EQ("ProjectionDepthShadows_WaterSpec", water->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("ProjectionDepthShadows_WaterSpec", water->m_Effect.m_Name);
  Technique* technique = water->GetTechnique();
  ASSERT_NE(nullptr, technique) << NewLog();
  for (const char* variable : {"SpecularPower", "SpecularLevel"})
    EXPECT_TRUE(technique->HasVariable(variable)) << variable;
  std::map<int, DWORD> states;
  for (const Pass::RenderStateEntry& entry : technique->m_Passes[0].m_RenderStates)
    states[entry.state] = entry.variable->m_dwValue;
  EXPECT_EQ(TRUE, states[D3DRS_ALPHABLENDENABLE]);
  // With both factors ONE the result is source plus destination: the highlight can only brighten
  // what is already in the picture.
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), states[D3DRS_SRCBLEND]);
  EXPECT_EQ(static_cast<DWORD>(D3DBLEND_ONE), states[D3DRS_DESTBLEND]);
  // The layer must not write depth, or it could hide surfaces drawn after it.
  EXPECT_EQ(FALSE, states[D3DRS_ZWRITEENABLE]);
  EXPECT_EQ(TRUE, states[D3DRS_SPECULARENABLE]);
  EXPECT_EQ(std::string::npos, NewLog().find("FAILED")) << NewLog();
}

// No mesh is passed, so there are no vertices to inspect. "SkinnedBasic.*" leads to the Skinning
// variants by its name. "Rink.*" has no receiver family, so it falls back to any receiver effect,
// and the slots Diffuse and Light then pick Basic_DiffuseLight.
TEST_F(DepthShadows, AddReceiverIceDecidesSkinningByTheTemplate) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  Material* skin = MakeMaterial("Skater", "SkinnedBasic.*", {kSlotDiffuse});
  shadows.AddReceiverIce(skin);
  EXPECT_EQ("ProjectionDepthShadows_Skinning_.*", skin->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("ProjectionDepthShadows_Skinning_Diffuse", skin->m_Effect.m_Name);
  Material* ice = MakeMaterial("Ice", "Rink.*", {kSlotDiffuse, kSlotLight});
  shadows.AddReceiverIce(ice);
  EXPECT_EQ("ProjectionDepthShadows_.*", ice->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("ProjectionDepthShadows_Basic_DiffuseLight", ice->m_Effect.m_Name);
  EXPECT_EQ(2u, shadows.m_ReceiverBindings.size());
}

// The object gets a material of its own in place of the shared one, with the slots carried over
// and a suffix on the name. The second call must recognise the copy as such: otherwise each call
// would add another copy and another suffix. No depth target is needed for this.
TEST_F(DepthShadows, CloneMaterialsCopiesOnce) {
  CProjectionDepthShadows shadows;
  Material* horse = MakeMaterial("Horse_01", "Basic.*", {kSlotDiffuse});
  GeomObject* object = MakeObject("Carousel_horse_01", horse);
  shadows.CloneMaterials(object);
  Material* copy = object->GetMesh(0)->GetMaterial();
  ASSERT_NE(horse, copy);
  EXPECT_EQ("Horse_01_DepthShadows", copy->GetName());
  EXPECT_TRUE(copy->m_Effect.m_Slots[kSlotDiffuse].present);
  shadows.CloneMaterials(object);
  EXPECT_EQ(copy, object->GetMesh(0)->GetMaterial());
  EXPECT_EQ(1u, shadows.m_Copies.size());
}

// A script may ask its own template of a skin that is already a receiver
// (skaters cloned from walkers): renewing makes it a receiver again before it
// is copied, so neither it nor its copy looks for the plain skin with the
// Projection map, and the copy stands for the same template.
TEST_F(DepthShadows, RenewedReceiverIsCopiedAsAReceiver) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  Material* skin = MakeMaterial("Skin_01_ShadVol1", "DiffuseSkin", {kSlotDiffuse});
  Material* plain = MakeMaterial("Plain_01", "DiffuseSkin", {kSlotDiffuse});
  GeomObject* walker = MakeObject("Walker_01", skin, true);
  shadows.AddReceiver(walker);
  ASSERT_EQ("ProjectionDepthShadows_Skinning_.*", skin->m_Effect.m_EffectNameTemplate);
  // Stands for the script: the call overwrites the receiver template, while the Projection slot
  // and the binding from AddReceiver are still there.
  skin->SetEffectNameTemplate("DiffuseSkin");
  shadows.RenewReceiver(skin);
  // Renewing affects only materials that are receivers already. A plain material keeps its
  // template and gets no binding, and a null pointer is accepted.
  shadows.RenewReceiver(plain);
  shadows.RenewReceiver(nullptr);
  EXPECT_EQ("ProjectionDepthShadows_Skinning_.*", skin->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ("DiffuseSkin", shadows.ReceiverSource(skin));
  EXPECT_EQ("DiffuseSkin", plain->m_Effect.m_EffectNameTemplate);
  EXPECT_EQ(0u, shadows.m_ReceiverBindings.count(plain));

  GeomObject* skater = MakeObject("Skater_01", skin, true);
  shadows.CloneMaterials(skater);
  Material* copy = skater->GetMesh(0)->GetMaterial();
  ASSERT_NE(skin, copy);
  // The copy knows its source before it is added as a receiver itself. Without that, AddReceiver
  // below would take the receiver template for the plain one.
  EXPECT_EQ("DiffuseSkin", shadows.ReceiverSource(copy));
  shadows.AddReceiver(skater);
  EXPECT_EQ("ProjectionDepthShadows_Skinning_Diffuse", copy->m_Effect.m_Name);
  EXPECT_EQ(std::string::npos, NewLog().find("FAILED to find suitable effect")) << NewLog();
}

TEST_F(DepthShadows, BindShadowVariablesTakesDeclaredNamesAndLooksUpOnlyOnATechniqueChange) {
  CProjectionDepthShadows shadows;
  Material material;
  Technique technique;
  technique.DeclareVariable("ShadowColor", 0);
  technique.DeclareVariable("TextureSize", 0);
  // The technique is put in by hand and marked valid, with the dirty flag cleared, so that the
  // test decides which technique the material reports and no effect is searched for.
  material.m_Effect.m_pTechnique = &technique;
  material.m_Effect.m_bTechniqueValid = true;
  material.m_bDirty = false;
  ShadowVariableBinding binding;
  shadows.BindShadowVariables(binding, &material);
  EXPECT_EQ(technique.GetId(), binding.techniqueId);
  EXPECT_EQ(technique.GetVariable("ShadowColor"), binding.shadowColor);
  EXPECT_EQ(technique.GetVariable("TextureSize"), binding.textureSize);
  EXPECT_EQ(nullptr, binding.shadowWorldViewProjectionMatrix);
  EXPECT_EQ(nullptr, binding.blurSettings);
  // The binding must ask whether a name is declared before it fetches the variable, so that names
  // the effect lacks stay null and the technique is left unchanged.
  EXPECT_FALSE(technique.HasVariable("DistanceBias"));  // no variable created

  // Same technique: the handles are not looked up again.
  binding.shadowColor.reset();
  shadows.BindShadowVariables(binding, &material);
  // The handle was emptied on purpose. If it is still null, the call returned on the matching id
  // without a new lookup.
  EXPECT_EQ(nullptr, binding.shadowColor);
  // A new technique: all handles again.
  Technique other(technique);
  // A copied technique has the same variables but an id of its own, and this is what makes the
  // next call fetch the handles again.
  ASSERT_NE(technique.GetId(), other.GetId());
  material.m_Effect.m_pTechnique = &other;
  shadows.BindShadowVariables(binding, &material);
  EXPECT_EQ(other.GetVariable("ShadowColor"), binding.shadowColor);
  // No technique: the old handles stay.
  material.m_Effect.m_bTechniqueValid = false;
  shadows.BindShadowVariables(binding, &material);
  EXPECT_EQ(other.GetId(), binding.techniqueId);
  // Detaches the local technique. Locals are destroyed in reverse order, so both techniques are
  // gone before the material that pointed to them.
  material.m_Effect.m_pTechnique = nullptr;
}

TEST_F(DepthShadows, RenderSetsTheShadowVariablesAndDrawsCastersWithTheDepthMaterials) {
  TuningControl tuning;
  tuning.LoadControlFile();
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 1024, 512));
  // The view is widened from the fixture's 16 by 16, and UpdateProjection has to follow, since the
  // matrix expected further down is taken from the camera.
  camera_.m_fOrthoWidth = 512;
  camera_.m_fOrthoHeight = 256;
  camera_.UpdateProjection();
  shadows.m_pShadowCamera = &camera_;

  Material* ground = MakeMaterial("Ground", "Basic.*", {kSlotDiffuse});
  Material* horse = MakeMaterial("Horse", "Basic.*", {kSlotDiffuse});
  GeomObject* groundObject = MakeObject("Ground_01", ground);
  GeomObject* horseObject = MakeObject("Horse_01", horse);
  Material* casterMaterial = MakeMaterial("Stone", "Basic.*", {kSlotDiffuse});
  Material* walkerMaterial = MakeMaterial("Walker", "Basic.*", {kSlotDiffuse});
  GeomObject* stone = MakeObject("Stone_01", casterMaterial);
  GeomObject* walker = MakeObject("Walker_01", walkerMaterial, true);
  GeomObject* house = MakeObject("House_01", casterMaterial);
  // The stone and the house share one material but are in different lists: dynamic casters are
  // drawn by every Render, static ones only by the first. The walker has bones and therefore needs
  // the skinned depth material.
  AddRenderQueueObject(shadows.m_DynamicCasters, stone);
  AddRenderQueueObject(shadows.m_DynamicCasters, walker);
  AddRenderQueueObject(shadows.m_StaticCasters, house);
  shadows.AddReceiver(groundObject);
  shadows.AddReceiver(horseObject);
  // The entry has to exist before BindTuning, which creates a custom key for the materials it
  // finds in the map. The horse has no entry for a threshold, so no such key appears.
  shadows.m_CustomBiases[horse] = 0;
  shadows.BindTuning(&tuning, "DepthShadows.Landscape");
  // The tuning file's values, the custom key for the entry present.
  EXPECT_FLOAT_EQ(0.0003f, shadows.m_fDistanceBias);
  EXPECT_FLOAT_EQ(0.4f, shadows.m_fShadowThreshold);
  EXPECT_FLOAT_EQ(1.75f, shadows.m_fBlurDistFactorPower);
  EXPECT_NEAR(0.325f, shadows.m_ShadowColor.x, 1e-6f);
  EXPECT_FLOAT_EQ(1.0f, shadows.m_ShadowColor.w);
  EXPECT_TRUE(tuning.Exists("DepthShadows.Landscape.CustomDepthBias.Horse"));
  EXPECT_FALSE(tuning.Exists("DepthShadows.Landscape.CustomShadowThreshold.Horse"));
  *tuning.Get("DepthShadows.Landscape.CustomDepthBias.Horse", 0) = 0.0015f;
  // The value was written through the pointer from Get. CallLinks then passes it on to what is
  // bound to this key.
  tuning.CallLinks("DepthShadows.Landscape.CustomDepthBias.Horse");
  *tuning.Get("DepthShadows.Landscape.BlurStrength", 0) = 0.25f;
  tuning.CallLinks("DepthShadows.Landscape.BlurStrength");

  // Disabled: nothing.
  shadows.Render(device_, &camera_);
  // A disabled instance returns before the static pass, so the pass is still due at the first
  // Render after it is enabled.
  EXPECT_FALSE(shadows.m_bStaticPassDone);
  EXPECT_TRUE(Platform::D3D9Testing::DrawLog().empty());

  shadows.m_bEnabled = true;
  Camera viewer("Camera01");
  // A camera other than the shadow camera is made active, so that the check after Render shows
  // whether the previous one was put back.
  Camera::ActiveCamera = &viewer;
  shadows.Render(device_, &viewer);
  EXPECT_TRUE(shadows.m_bStaticPassDone);
  EXPECT_EQ(&viewer, Camera::ActiveCamera);
  // Both components are 1/512, which a float holds exactly.
  ExpectVector(D3DXVECTOR4(0.001953125f, 0.001953125f, 0, 0), shadows.m_ProjectionSize);
  // Casters draw with the depth materials (the skinned one for bones) and get their own back.
  EXPECT_EQ(2u, DrawsWith(shadows.m_pDepthMaterial));  // the static house, the stone
  EXPECT_EQ(1u, DrawsWith(shadows.m_pDepthSkinMaterial));
  // The depth materials are only lent to the meshes for the pass. If they were not returned, the
  // casters would be drawn with a depth effect in the visible picture.
  EXPECT_EQ(casterMaterial, stone->GetMesh(0)->GetMaterial());
  EXPECT_EQ(walkerMaterial, walker->GetMesh(0)->GetMaterial());

  D3DXMATRIX viewProjection, expected;
  // The expected matrix is view times projection of the shadow camera, transposed for the shader's
  // column-major constants.
  D3DXMatrixMultiply(&viewProjection, &camera_.m_View, &camera_.m_Projection);
  D3DXMatrixTranspose(&expected, &viewProjection);
  for (Material* material : {ground, horse}) {
    SCOPED_TRACE(material->GetName());
    ShadowVariableBinding& binding = shadows.m_ReceiverBindings[material];
    ASSERT_NE(nullptr, binding.shadowWorldViewProjectionMatrix);
    EXPECT_EQ(EffectVariable::TVMatrix, binding.shadowWorldViewProjectionMatrix->m_Type);
    // One index runs over all 16 elements: i = 6 is row 1, column 2.
    for (int i = 0; i < 16; ++i)
      EXPECT_FLOAT_EQ(expected.m[i / 4][i % 4], binding.shadowWorldViewProjectionMatrix->m_Matrix.m[i / 4][i % 4]);
    // The texture size comes first and its reciprocals after it, which give the step from one
    // texel to the next.
    ExpectVector(D3DXVECTOR4(1024, 512, 1.0f / 1024, 1.0f / 512), Vector(binding.textureSize));
    ExpectVector(D3DXVECTOR4(0.001953125f, 0.001953125f, 0, 0), Vector(binding.projectionSize));
    // The tuned strength of 0.25 fills both x and y, and the distance power of 1.75 is passed
    // along in z.
    ExpectVector(D3DXVECTOR4(0.25f, 0.25f, 1.75f, 0), Vector(binding.blurStrength));
    ExpectVector(D3DXVECTOR4(0.4f, 0, 0, 0), Vector(binding.shadowThreshold));
    ExpectVector(shadows.m_ShadowColor, Vector(binding.shadowColor));
    ExpectVector(shadows.m_BlurSettings, Vector(binding.blurSettings));
  }
  // The horse's own value takes the place of the general bias, while the ground, which has no
  // entry, keeps 0.0003.
  ExpectVector(D3DXVECTOR4(0.0015f, 0, 0, 0), Vector(shadows.m_ReceiverBindings[horse].distanceBias));
  ExpectVector(D3DXVECTOR4(0.0003f, 0, 0, 0), Vector(shadows.m_ReceiverBindings[ground].distanceBias));

  // The static pass runs once.
  Platform::D3D9Testing::ClearDrawLog();
  shadows.Render(device_, &viewer);
  // Only the stone is left: the house's depth is in the static target from the first Render and is
  // merged from there.
  EXPECT_EQ(1u, DrawsWith(shadows.m_pDepthMaterial));
  // A part that is not a geometry part is skipped.
  struct Other : RenderQueueObjectPart {
    void Render() override { ++renders; }
    void UpdateSortKey() override {}
    int renders = 0;
  } other;
  // The caster lists hold general queue parts. The depth pass needs a mesh whose material it can
  // exchange, so this part is passed over and its Render is not called.
  shadows.m_DynamicCasters.push_back(&other);
  shadows.Render(device_, &viewer);
  EXPECT_EQ(0, other.renders);
}

// No control file is loaded, so the defaults show: 1.75 for the blur power, 0 for the bias and no
// box. A tuning value is a float, and 0.6 already switches the box on, so it is not cut down to a
// whole number first.
TEST_F(DepthShadows, BlurDistFactorPowerDefaultsTo175) {
  TuningControl tuning;
  CProjectionDepthShadows shadows;
  shadows.BindTuning(&tuning, "DepthShadows.Units");
  EXPECT_FLOAT_EQ(1.75f, shadows.m_fBlurDistFactorPower);
  EXPECT_FLOAT_EQ(0.0f, shadows.m_fDistanceBias);
  EXPECT_FALSE(shadows.m_bRenderBox);
  *tuning.Get("DepthShadows.Units.RenderBBox", 0) = 0.6f;
  tuning.CallLinks("DepthShadows.Units.RenderBBox");
  EXPECT_TRUE(shadows.m_bRenderBox);
}

TEST_F(DepthShadows, MergeKeepsTheNearerDepthInPixels) {
  CProjectionDepthShadows units, landscape;
  ASSERT_EQ(D3D_OK, units.CreateDepthTarget(device_, 8, 4));
  ASSERT_EQ(D3D_OK, landscape.CreateDepthTarget(device_, 8, 4));
  // The static target is normally made only when there are static casters. Here it is created by
  // hand so that it can hold known depths.
  ASSERT_EQ(D3D_OK, units.m_StaticDepthTarget.Create(device_, true, 8, 4, D3DFMT_R16F, nullptr));
  Fill(units.m_DepthTarget, 0.5f, 0.8f);
  Fill(units.m_StaticDepthTarget, 0.3f, 0.9f);
  // Started without clearing, because the merge compares with the depths already in the target.
  ASSERT_EQ(D3D_OK, units.m_DepthTarget.BeginRender(false));
  units.DrawQuad(device_, &units.m_StaticDepthTarget);
  units.m_DepthTarget.EndRender();
  // The smaller depth wins in each half: 0.3 of 0.5 and 0.3 on the left, 0.8 of 0.8 and 0.9 on the
  // right.
  ExpectHalves(Read(units.m_DepthTarget), 8, 0.3f, 0.8f);
  // Each state level DrawQuad pushes must be popped again, or its blending would carry over into
  // later draws.
  EXPECT_EQ(0, DeviceStateManager::Instance()->GetPushLevel());

  // The depth pass: cleared to 1, then the static target and the landscape's depth.
  Fill(landscape.m_DepthTarget, 0.6f, 0.2f);
  units.m_pShadowCamera = &camera_;
  units.m_bEnabled = true;
  // Marks the static pass as done, so that the depths filled in by hand are used as they are.
  units.m_bStaticPassDone = true;
  units.m_pExtraDepthSource = &landscape;
  units.RenderDepth(device_);
  // Three sources meet here. On the left 1, 0.3 and 0.6 give 0.3, and on the right 1, 0.9 and 0.2
  // give 0.2, so each half takes its result from a different target.
  ExpectHalves(Read(units.m_DepthTarget), 8, 0.3f, 0.2f);

  // Without static casters no static target is made and the merge changes nothing.
  landscape.m_pShadowCamera = &camera_;
  landscape.m_bEnabled = true;
  landscape.Render(device_, &camera_);
  // The flag is set even when there was nothing to draw, so an empty list is not gone through
  // again every frame.
  EXPECT_TRUE(landscape.m_bStaticPassDone);
  EXPECT_EQ(nullptr, landscape.m_StaticDepthTarget.m_pTexture);
  // The 0.6 and 0.2 filled in earlier are gone: the pass starts by clearing to 1.
  ExpectHalves(Read(landscape.m_DepthTarget), 8, 1.0f, 1.0f);
}

TEST_F(DepthShadows, CastersWriteTheirDepthAndTheStaticTargetIsRefilledAfterAReset) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  shadows.m_pShadowCamera = &camera_;
  shadows.m_bEnabled = true;
  Material* stoneMaterial = MakeMaterial("Stone", "Basic.*", {kSlotDiffuse});
  GeomObject* house = MakeObject("House_01", stoneMaterial);
  AddRenderQueueObject(shadows.m_StaticCasters, house);
  Material* ground = MakeMaterial("Ground", "Basic.*", {kSlotDiffuse});
  shadows.AddReceiver(MakeObject("Ground_01", ground));
  shadows.Render(device_, &camera_);
  // The box covers the middle of the 16 x 16 view at depths 4 to 6 of 1 to 100.
  std::vector<float> depth = Read(shadows.m_DepthTarget);
  ASSERT_EQ(256u, depth.size());
  // The corner lies outside the box and keeps the clear value.
  EXPECT_NEAR(1.0f, depth[0], 1e-3f);
  // The near face is at distance 4, so its linear depth is 3/99, about 0.0303.
  const float nearest = (4.0f - 1.0f) / 99.0f;
  // Index 136 is the texel (8, 8), inside the 4 by 4 texels the box covers.
  EXPECT_NEAR(nearest, depth[8 * 16 + 8], 2e-3f);
  // There are no dynamic casters, so the merged target must equal the static one texel for texel.
  EXPECT_EQ(depth, Read(shadows.m_StaticDepthTarget));

  // A reset empties the targets and the receivers' Projection maps.
  D3DPRESENT_PARAMETERS params = WindowedParameters(64);
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  // The scene is closed for the reset and opened again after it, which also keeps the EndScene in
  // TearDown paired.
  device_->EndScene();
  // Direct3D 9 refuses to reset while default-pool resources are alive, so the depth targets and
  // the references to them in the receivers' maps all have to be released first.
  ASSERT_TRUE(DeviceStateManager::Instance()->ResetDevice(&params));
  device_->BeginScene();
  EXPECT_EQ(nullptr, shadows.m_StaticDepthTarget.m_pTexture);
  EXPECT_TRUE(ground->m_Effect.m_Slots[kSlotProjection].map->m_Textures.empty());
  Platform::D3D9Testing::ClearDrawLog();
  shadows.Render(device_, &camera_);
  // The static depth was lost with its texture. This one draw shows that the reset also cancelled
  // the mark for the finished static pass.
  EXPECT_EQ(1u, DrawsWith(shadows.m_pDepthMaterial));  // the static pass again
  EXPECT_NEAR(nearest, Read(shadows.m_DepthTarget)[8 * 16 + 8], 2e-3f);
  // Render puts the new texture into the receiver's map by itself, so AddReceiver need not be
  // called again.
  ASSERT_EQ(1u, ground->m_Effect.m_Slots[kSlotProjection].map->m_Textures.size());
  EXPECT_EQ(shadows.m_DepthTarget.m_pTexture, ground->m_Effect.m_Slots[kSlotProjection].map->m_Textures[0]);
}

// A receiver stands for the plain effect: lit by the device as that effect
// is, and darkened toward the shadow colour where the depth texture holds
// something nearer to the shadow camera.
TEST_F(DepthShadows, ReceiversAreLitAsThePlainEffectAndShadedWhereTheDepthIsNearer) {
  CProjectionDepthShadows shadows;
  ASSERT_EQ(D3D_OK, shadows.CreateDepthTarget(device_, 16, 16));
  shadows.m_pShadowCamera = &camera_;
  shadows.m_bEnabled = true;
  // A shadow colour of 0.5 makes the expected shaded value simply half of the lit one.
  shadows.m_ShadowColor = D3DXVECTOR4(0.5f, 0.5f, 0.5f, 1);
  shadows.m_fDistanceBias = 0.001f;
  Material* plain = MakeMaterial("Plain", "BasicMaterial", {});
  Material* ground = MakeMaterial("Ground", "Basic.*", {});
  // Both materials get the same colours, and the two boxes have the same place and size, so any
  // difference between the pictures comes from the receiver effect.
  for (Material* material : {plain, ground}) {
    material->m_Material.Diffuse = {0.8f, 0.6f, 0.4f, 1};
    material->m_Material.Ambient = {0.8f, 0.6f, 0.4f, 1};
  }
  GeomObject* plainBox = MakeObject("Plain_01", plain);
  GeomObject* groundBox = MakeObject("Ground_01", ground);
  shadows.AddReceiver(groundBox);
  ASSERT_NE(nullptr, ground->GetTechnique()) << NewLog();
  // Render comes before the depths are filled in by hand: it sets the receiver's shadow variables,
  // but it also clears the depth target and would erase them.
  shadows.Render(device_, &camera_);
  // The left half of the shadow camera's view holds a caster nearer than the
  // box (at depth 0.03 of the shadow camera's range).
  Fill(shadows.m_DepthTarget, 0.01f, 1.0f);

  DeviceStateManager* states = DeviceStateManager::Instance();
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = D3DXVECTOR3(0, 0, -1);
  device_->SetLight(0, &light);
  device_->LightEnable(0, TRUE);
  states->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  CRenderToTexture picture;
  ASSERT_EQ(D3D_OK, picture.Create(device_, true, 16, 16, D3DFMT_A8R8G8B8, nullptr));
  // Draws one box into the cleared picture and returns its 256 pixels row by row. The view is that
  // of the shadow camera, so a column of the picture matches the same column of the depth texture.
  // Each row is copied separately because of the pitch: 16 pixels of 4 bytes are 64 bytes.
  auto draw = [&](GeomObject* box) {
    camera_.Activate();
    EXPECT_EQ(D3D_OK, picture.BeginRender(true));
    box->RenderMesh(device_, 0);
    picture.EndRender();
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* copy = nullptr;
    picture.GetTexture()->GetSurfaceLevel(0, &surface);
    device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    device_->GetRenderTargetData(surface, copy);
    D3DLOCKED_RECT locked;
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    std::vector<DWORD> pixels(256);
    for (int y = 0; y < 16; ++y)
      std::memcpy(&pixels[y * 16], static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch, 64);
    copy->UnlockRect();
    copy->Release();
    surface->Release();
    return pixels;
  };
  auto channel = [](DWORD pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
  const std::vector<DWORD> lit = draw(plainBox);
  const std::vector<DWORD> received = draw(groundBox);
  const DWORD reference = lit[8 * 16 + 8];
  // Red from the ambient term alone: 0.8 x 128/255 x 255 is about 102. This check also makes sure
  // the box was drawn at all, since two black pictures would agree with each other.
  ASSERT_NEAR(102, channel(reference, 16), 3) << std::hex << reference;
  // The shifts pick red, green and blue out of an A8R8G8B8 pixel.
  for (int shift : {16, 8, 0}) {
    SCOPED_TRACE(shift);
    // Outside the caster: the plain effect's colour; under it: half of it.
    EXPECT_NEAR(channel(reference, shift), channel(received[8 * 16 + 8], shift), 2);
    // Column 7 is the last of the left half, where the stored depth is 0.01. Even with the bias of
    // 0.001 the box at 0.03 lies behind it, so red falls from about 102 to 51.
    EXPECT_NEAR(channel(reference, shift) / 2, channel(received[8 * 16 + 7], shift), 2);
  }
  device_->LightEnable(0, FALSE);
}

}  // namespace
