// The water surface's planes, object lists and reflection clones, all made
// before the water is set up.
#include <BlurRender.h>
#include <Material.h>
#include <ManagedTexture.h>
#include <ShallowWater.h>
#include <TuningControl.h>

#include <algorithm>

#include "WaterTestSupport.h"

namespace {

// Exercises the water surface in two stages. This fixture works on a ShallowWater that is never
// initialised and checks the clip planes, the object lists and the material clones for the
// reflection. WaterSetUp further down adds tuning, a diffuse texture and an orthographic camera,
// then runs Init in the different quality modes and renders whole frames. There the quality, the
// surface object and the effect file must be set before Init, and RenderTextures comes before
// Render within one scene.
class WaterSurface : public MeshDeviceTest {
 protected:
  // A material with the given maps present.
  Material* MakeMaterial(const std::string& name, std::initializer_list<int> slots) {
    materials_.emplace_back(new Material());
    Material* material = materials_.back().get();
    material->m_Name = name;
    // Only the presence flag is set and no texture is put behind it, which is enough for tests
    // that look at flags alone.
    for (int slot : slots) material->m_Effect.m_Slots[slot].present = true;
    return material;
  }

  // Makes one mesh for each material in the same order, so mesh i wears material i and the indices
  // in a clone entry can be compared directly.
  GeomObject* MakeWithMaterials(const std::string& name, std::initializer_list<Material*> materials) {
    std::vector<ScenePack::Mesh> meshes(materials.size(), GridMesh(2, 1));
    GeomObject* object = Make(name, meshes);
    unsigned i = 0;
    for (Material* material : materials) object->GetMesh(i++)->SetMaterial(material);
    return object;
  }

  std::vector<std::unique_ptr<Material>> materials_;
};

void ExpectPlane(const D3DXPLANE& expected, const D3DXPLANE& plane) {
  EXPECT_NEAR(expected.a, plane.a, 1e-6f);
  EXPECT_NEAR(expected.b, plane.b, 1e-6f);
  EXPECT_NEAR(expected.c, plane.c, 1e-6f);
  EXPECT_NEAR(expected.d, plane.d, 1e-6f);
}

TEST_F(WaterSurface, ClipShiftCutsAboveAndBelowTheWaterHeight) {
  ShallowWater water;
  GeomObject* surface = Make("Water_01", {GridMesh(2, 1)});
  // Only the height of 2 should show up in the planes; the x and y offsets are there to prove that
  // they have no influence.
  surface->m_World = Translation(5, -3, 2);
  // No water object: nothing changes.
  water.SetClipPlaneShift(0.3f);
  // The planes are still zero because their height comes from the water object.
  ExpectPlane(D3DXPLANE(0, 0, 0, 0), water.m_WaterPlane);
  water.m_pWaterObject = surface;
  water.SetClipPlaneShift(0.3f);
  // A point is on the plane when a*x + b*y + c*z + d = 0, so height 2 gives d = -2.
  ExpectPlane(D3DXPLANE(0, 0, 1, -2), water.m_WaterPlane);
  // Keeps z > 1.7 and z < 2.3.
  ExpectPlane(D3DXPLANE(0, 0, 1, -1.7f), water.m_ReflectionClipPlane);
  // The normal points down here, so d is the positive limit 2 + 0.3. The two kept halves overlap
  // by 0.6 around the water height.
  ExpectPlane(D3DXPLANE(0, 0, -1, 2.3f), water.m_RefractionClipPlane);
}

TEST_F(WaterSurface, ReflectionCloneDropsTheFiveMapsAndUsesTheBasicTemplate) {
  ShallowWater water;
  Material* shiny = MakeMaterial("Roof", {kSlotDiffuse, kSlotSpecular});
  Material* plain = MakeMaterial("Wall", {kSlotDiffuse, kSlotAlpha});
  GeomObject* house = MakeWithMaterials("House", {plain, shiny});
  WaterObjectEntry entry = water.MakeReflectionClone(house, false);
  EXPECT_EQ(house, entry.object);
  ASSERT_EQ(2u, entry.cloneMaterials.size());
  ASSERT_EQ(2u, entry.savedMaterials.size());
  // The wall has none of the five maps, so there is nothing to swap. Its place is kept with null
  // so that the index still matches the mesh.
  EXPECT_EQ(nullptr, entry.cloneMaterials[0]);
  EXPECT_EQ(nullptr, entry.savedMaterials[0]);
  EXPECT_EQ(shiny, entry.savedMaterials[1]);
  Material* clone = entry.cloneMaterials[1];
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ("Roof_clone", clone->GetName());
  EXPECT_TRUE(clone->m_Effect.m_Slots[kSlotDiffuse].present);
  for (int slot : {kSlotBump, kSlotEnvironment, kSlotEnvironmentAlpha, kSlotProjection, kSlotSpecular})
    EXPECT_FALSE(clone->m_Effect.m_Slots[slot].present) << slot;
  EXPECT_EQ("Basic.*", clone->m_Effect.m_EffectNameTemplate);
  EXPECT_TRUE(clone->m_bDirty);
  // The source keeps its maps; keeping materials makes no clone.
  EXPECT_TRUE(shiny->m_Effect.m_Slots[kSlotSpecular].present);
  // With the second argument true the entry has no clone list at all, not a list of nulls.
  EXPECT_TRUE(water.MakeReflectionClone(house, true).cloneMaterials.empty());
}

TEST_F(WaterSurface, ObjectsHandedOverBeforeSetUpAreListed) {
  ShallowWater water;
  Material* bumpy = MakeMaterial("Bridge", {kSlotDiffuse, kSlotBump});
  Material* plain = MakeMaterial("Tree", {kSlotDiffuse});
  GeomObject* bridge = MakeWithMaterials("Abovewater_bridge", {bumpy});
  GeomObject* tree = MakeWithMaterials("Abovewater_tree", {plain, plain});
  GeomObject* kept = MakeWithMaterials("Abovewater_kept", {bumpy});
  GeomObject* stone = MakeWithMaterials("Underwater_stone", {plain});
  GeomObject* weed = MakeWithMaterials("Underwater_weed", {bumpy});

  water.AddReflectedObject(bridge, false);
  water.AddReflectedObject(tree, false);
  water.AddReflectedObject(kept, true);
  // Every part is drawn in the reflection; only the bridge swaps materials.
  EXPECT_EQ(4u, water.m_ReflectionQueue.size());
  // The tree has no map to drop and the kept object asked to keep its materials, so neither needs
  // an entry for swapping.
  ASSERT_EQ(1u, water.m_ReflectedEntries.size());
  EXPECT_EQ(bridge, water.m_ReflectedEntries[0].object);
  EXPECT_TRUE(water.m_Pond.GetReflectionDepthObjects().empty());

  // The flag is looked at when an object is added. The objects handed over earlier are not picked
  // up afterwards, so only the tree added next is in the depth list.
  water.m_bReflectedObjectsToReflectionDepth = true;
  water.AddReflectedObject(tree, false);
  EXPECT_EQ(std::vector<GeomObject*>{tree}, water.m_Pond.GetReflectionDepthObjects());

  water.AddUnderwaterObject(stone);
  water.AddObjectEntry(water.MakeReflectionClone(weed, false));
  // Under the water an object is listed even when it has no materials to swap, unlike the
  // reflected entries above.
  ASSERT_EQ(2u, water.m_UnderwaterEntries.size());
  EXPECT_EQ(stone, water.m_UnderwaterEntries[0].object);
  EXPECT_TRUE(water.m_UnderwaterEntries[0].cloneMaterials.empty());
  EXPECT_EQ(weed, water.m_UnderwaterEntries[1].object);
  EXPECT_EQ(1u, water.m_UnderwaterEntries[1].cloneMaterials.size());
  // AddUnderwaterObject also passes the object to the pond's depth pass. AddObjectEntry only
  // stores the entry, so the weed is not there.
  EXPECT_EQ(std::vector<GeomObject*>{stone}, water.m_Pond.GetDepthObjects());
}

TEST_F(WaterSurface, SwitchingTextureSpaceOptimisationOffResetsTheProjection) {
  ShallowWater water;
  water.m_Pond.SetProjectionScale(D3DXVECTOR4(1.7241f, 1.7241f, 1, 1));
  water.m_Pond.SetProjectionShift(D3DXVECTOR2(0.5f, -0.5f));
  water.SetUseTextureSpaceOptimization(true);
  // Switching on leaves the stored scale alone; only switching off puts it back to one and the
  // shift to zero.
  EXPECT_FLOAT_EQ(1.7241f, water.m_Pond.GetProjectionScale().x);
  water.SetUseTextureSpaceOptimization(false);
  EXPECT_FALSE(water.m_bUseTextureSpaceOptimization);
  EXPECT_EQ(D3DXVECTOR4(1, 1, 1, 1), water.m_Pond.GetProjectionScale());
  EXPECT_EQ(D3DXVECTOR2(0, 0), water.m_Pond.GetProjectionShift());
}

// The water set up on the software device with the built-in tuning file.
class WaterSetUp : public WaterDeviceTest {
 protected:
  void SetUp() override {
    // The base class has to run first because the texture below is created on its device.
    WaterDeviceTest::SetUp();
    tuning_.LoadControlFile();
    // The uncommon size of 8 by 4 lets a later test recognise a render target that was sized after
    // this texture.
    ASSERT_EQ(D3D_OK, device_->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &diffuse_, nullptr));
    material_.m_Name = "Water";
    material_.m_Effect.m_Slots[kSlotDiffuse].present = true;
    material_.m_Effect.m_Slots[kSlotDiffuse].map->AddTexture(diffuse_);
    // The water over x -1..0, y -1..0 at height 2, seen from above by an
    // orthographic camera whose 2 x 2 view fills the 64 x 64 viewport.
    surface_ = Make("Water_01", {GridMesh(1, 1, -1, -1)});
    surface_->m_World = Translation(0, 0, 2);
    surface_->GetMesh(0)->SetMaterial(&material_);
    camera_.m_bOrthographic = true;
    // Two units across 64 pixels make 32 pixels a unit. The water from -1 to 0 therefore fills the
    // left half and, since screen y runs downwards, the lower half.
    camera_.m_fOrthoWidth = camera_.m_fOrthoHeight = 2;
    camera_.m_fNearPlane = 1;
    camera_.m_fFarPlane = 100;
    camera_.UpdateProjection();
    camera_.m_World = Translation(0, 0, 10);
    camera_.UpdateView();
  }
  void TearDown() override {
    // The water goes first, while the device and the diffuse texture it was set up with still
    // exist.
    water_.reset();
    if (diffuse_) diffuse_->Release();
    WaterDeviceTest::TearDown();
  }

  // The returned reference is good until the next call or TearDown, since both destroy the water
  // it refers to.
  ShallowWater& MakeWater(int quality) {
    water_.reset(new ShallowWater());
    water_->m_Quality = quality;
    water_->m_pWaterObject = water_->m_pSimpleWaterObject = surface_;
    water_->m_Pond.SetEffectFile("JapaneseWater.fx");
    water_->m_Pond.m_bUseReflectionDepth = false;
    // Comes after the water object is assigned, because the planes are taken from that object's
    // height.
    water_->UpdateClipPlane();
    return *water_;
  }

  static UINT Width(IDirect3DTexture9* texture) {
    // The description starts zeroed, so a null texture reports width 0 and fails the comparison
    // instead of crashing.
    D3DSURFACE_DESC desc = {};
    if (texture) texture->GetLevelDesc(0, &desc);
    return desc.Width;
  }

  TuningControl tuning_;
  IDirect3DTexture9* diffuse_ = nullptr;
  Material material_;
  GeomObject* surface_ = nullptr;
  Camera camera_{"Camera01"};
  std::unique_ptr<ShallowWater> water_;
};

TEST_F(WaterSetUp, HighModeWithTheBuiltInFileMakesLargeTargetsAndTheAdvancedBlur) {
  ShallowWater& water = MakeWater(WaterHigh);
  water.Init(&tuning_);
  EXPECT_EQ(WaterHigh, water.m_Quality);
  EXPECT_EQ(1024u, water.m_ReflectionTarget.m_Width);
  EXPECT_EQ(1024u, water.m_RefractionTarget.m_Width);
  EXPECT_EQ(1024, water.m_SpecularWidth);
  // The specular width is filled in although no target is made for it; the missing blur and the
  // empty specular slot below belong to the same state.
  EXPECT_FALSE(water.m_bSpecularTargetCreated);
  EXPECT_EQ(512u, water.m_Pond.m_DepthTarget.m_Width);
  EXPECT_EQ(512u, water.m_Pond.m_DepthTarget.m_Height);
  EXPECT_EQ(D3DFMT_R16F, water.m_Pond.m_DepthTarget.m_Format);
  ASSERT_NE(nullptr, water.m_pReflectionBlur);
  EXPECT_EQ(2, water.m_pReflectionBlur->GetIterations());
  EXPECT_EQ(4, water.m_pReflectionBlur->GetSteps());
  EXPECT_FLOAT_EQ(0.0030002291f, water.m_pReflectionBlur->GetDisplacement());
  // The blur's work texture has the size of the reflection target it works on.
  EXPECT_EQ(1024u, Width(water.m_pReflectionBlur->GetWorkTexture(0)));
  EXPECT_EQ(nullptr, water.m_pSpecularBlur);
  // The pond's slots: the water's own diffuse texture, the first results.
  EXPECT_EQ(diffuse_, water.m_Pond.GetTexture(CWaterfallPond::TextureDiffuse));
  EXPECT_NE(nullptr, water.m_Pond.GetTexture(CWaterfallPond::TextureReflection));
  EXPECT_EQ(water.m_RefractionTarget.m_pTexture, water.m_Pond.GetTexture(CWaterfallPond::TextureRefraction));
  EXPECT_EQ(nullptr, water.m_Pond.GetTexture(CWaterfallPond::TextureSpecular));
  EXPECT_TRUE(water.m_Pond.m_bPlanarSpecular);
  // The reflection's clear colour follows its keys.
  EXPECT_NEAR(0.4361505508f, water.m_ReflectionTarget.m_ClearColor.r, 1e-6f);
  EXPECT_FLOAT_EQ(1.0f, water.m_ReflectionTarget.m_ClearColor.a);
  EXPECT_FLOAT_EQ(0.3000000119f, water.m_ClipPlaneShift);
}

TEST_F(WaterSetUp, LowModeHasSmallTargetsAndNoBlur) {
  ShallowWater& water = MakeWater(WaterLow);
  water.Init(&tuning_);
  EXPECT_EQ(WaterLow, water.m_Quality);
  EXPECT_EQ(512u, water.m_ReflectionTarget.m_Width);
  EXPECT_EQ(512u, water.m_RefractionTarget.m_Width);
  EXPECT_EQ(512u, water.m_Pond.m_DepthTarget.m_Width);
  EXPECT_EQ(nullptr, water.m_pReflectionBlur);
  // The low mode's blur settings exist in the tuning even though no blur object is made.
  EXPECT_TRUE(tuning_.Exists("Water.ReflectionTexture.Smooth.Low.IterNum"));
  EXPECT_EQ(1u, water.m_Pond.m_LowQuality);
  // Without a blur the target itself is the final result, so the slot holds its texture directly.
  EXPECT_EQ(water.m_ReflectionTarget.m_pTexture, water.m_Pond.GetTexture(CWaterfallPond::TextureReflection));
}

TEST_F(WaterSetUp, RefusedTargetsFallBackToTheMixedDiffuseTexture) {
  // Two refused creations in a row bring the high mode down to simple; for the low mode one is
  // enough.
  struct Case {
    int quality;
    UINT failures;
  } const cases[] = {{WaterHigh, 2}, {WaterLow, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    // The previous case left the mixer's target in the material and its water is about to be
    // destroyed, so the original texture goes back in first.
    material_.m_Effect.m_Diffuse.m_Textures.assign(1, diffuse_);
    surface_->m_bVisible = true;
    ShallowWater& water = MakeWater(c.quality);
    Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY, c.failures);
    water.Init(&tuning_);
    // A count of 0 cancels refusals that were not used up, so they can't hit a later creation.
    Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY, 0);
    EXPECT_EQ(WaterSimple, water.m_Quality);
    ASSERT_NE(nullptr, water.m_pMixerTarget);
    IDirect3DTexture9* target = water.m_pMixerTarget->GetTexture();
    D3DSURFACE_DESC desc = {};
    target->GetLevelDesc(0, &desc);
    // The size follows the 8 by 4 diffuse texture, while the format is the one without alpha,
    // although the source has alpha.
    EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
    EXPECT_EQ(8u, desc.Width);
    EXPECT_EQ(4u, desc.Height);
    // The surface's material now shows the mixer's target in place of its own texture, so the
    // ordinary scene drawing displays the mixed result.
    EXPECT_EQ(std::vector<IDirect3DBaseTexture9*>{target}, material_.m_Effect.m_Diffuse.m_Textures);
    // Simple mode: only the mixer draws, and the surface stays the scene's.
    device_->BeginScene();
    water.RenderTextures(&camera_);
    EXPECT_EQ(0, water.Render());
    device_->EndScene();
    EXPECT_TRUE(surface_->m_bVisible);
    // No effect is loaded in this mode, so the pond has nothing to draw with.
    EXPECT_EQ(nullptr, water.m_Pond.GetEffect());
  }
}

TEST_F(WaterSetUp, TextureSpaceRectangleWidensThePassesOntoTheWater) {
  *tuning_.Get("Water.UseTextureSpaceOptimization", 1) = 1;
  // The key is written before Init, which reads it while setting up. The change near the end of
  // the test comes after Init and needs CallLinks.
  ShallowWater& water = MakeWater(WaterHigh);
  water.Init(&tuning_);
  ASSERT_TRUE(water.m_bUseTextureSpaceOptimization);
  device_->BeginScene();
  water.RenderTextures(&camera_);
  water.Render();
  device_->EndScene();
  // The water covers x 0..32 and y 32..64 of the 64 x 64 viewport.
  EXPECT_NEAR(1.7241f, water.m_Pond.GetProjectionScale().x, 1e-4f);
  // Fitting the half-covered viewport exactly would give a scale of 2. The expected 1.7241 is 1 /
  // 0.58, so the rectangle is taken a little larger than the water.
  EXPECT_NEAR(1.7241f, water.m_Pond.GetProjectionScale().y, 1e-4f);
  EXPECT_NEAR(0.5f, water.m_Pond.GetProjectionShift().x, 1e-5f);
  EXPECT_NEAR(-0.5f, water.m_Pond.GetProjectionShift().y, 1e-5f);
  ID3DXEffect* effect = water.m_Pond.GetEffect();
  ASSERT_NE(nullptr, effect);
  D3DXVECTOR4 scale, shift;
  effect->GetVector(effect->GetParameterBySemantic(nullptr, "ProjectionScale"), &scale);
  effect->GetVector(effect->GetParameterBySemantic(nullptr, "ProjectionShift"), &shift);
  // The effect gets half of the pond's scale, 1.7241 / 2 = 0.8621.
  EXPECT_NEAR(0.8621f, scale.x, 1e-4f);
  EXPECT_NEAR(0.8621f, scale.y, 1e-4f);
  EXPECT_NEAR(0.5f, shift.x, 1e-5f);
  EXPECT_NEAR(0.5f, shift.y, 1e-5f);
  // Off resets both at once.
  *tuning_.Get("Water.UseTextureSpaceOptimization", 0) = 0;
  // Nothing is rendered after this call, so the reset must happen in the link itself and not in
  // the next frame.
  tuning_.CallLinks("Water.UseTextureSpaceOptimization");
  EXPECT_EQ(D3DXVECTOR4(1, 1, 1, 1), water.m_Pond.GetProjectionScale());
  EXPECT_EQ(D3DXVECTOR2(0, 0), water.m_Pond.GetProjectionShift());
}

TEST_F(WaterSetUp, OneFrameRendersThePassesInOrderAndRestoresTheCamera) {
  ShallowWater& water = MakeWater(WaterHigh);
  // A box above the water in the reflection queue, one below it under the
  // water, and an above-water object wrongly listed under the water, which
  // the refraction's clip plane cuts away.
  GeomObject* above = Make("Abovewater_box", {GridMesh(1, 1, -1, -1, 4)});
  GeomObject* below = Make("Underwater_box", {GridMesh(1, 1, -1, -1, 0)});
  // This object lies over x 0 to 1, the right half of the view, while the other two are on the
  // left. Pixels in the right half of the refraction can thus only come from it.
  GeomObject* wrong = Make("Underwater_wrong", {GridMesh(1, 1, 0, 0, 5)});
  for (GeomObject* object : {above, below, wrong})
    for (Mesh* mesh : object->m_Meshes) {
      // With the frustum test off, a missing object in the refraction is the work of the clip
      // plane and not of culling.
      mesh->m_bFrustumTest = false;
      // Mirroring the view reverses the winding of the triangles, which would cull the box in the
      // reflection or in the normal view.
      mesh->m_CullModeOverride = D3DCULL_NONE;
    }
  water.Init(&tuning_);
  water.AddReflectedObject(above, false);
  water.AddUnderwaterObject(below);
  water.AddUnderwaterObject(wrong);
  DeviceStateManager* states = DeviceStateManager::Instance();
  // The boxes have no material: they draw in their opaque vertex colour.
  states->SetRenderState(D3DRS_LIGHTING, FALSE);
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // A copy for the comparison after the frame, since the passes may change the camera's projection
  // while they run.
  const D3DXMATRIX projection = camera_.m_Projection;
  // Both logs are emptied after Init so that only the events and draws of this frame are counted.
  Platform::D3D9Testing::ClearPerfEvents();
  Platform::D3D9Testing::ClearDrawLog();
  device_->BeginScene();
  camera_.Activate();
  water.RenderTextures(&camera_);
  water.Render();
  device_->EndScene();

  std::vector<std::string> begun;
  for (const auto& event : Platform::D3D9Testing::PerfEvents())
    if (event.kind == Platform::D3D9Testing::PerfEvent::Begin) begun.push_back(event.name);
  // Only begin events are collected, so this is the order in which the passes open. The blur has
  // to come between the reflection and the water, because the water samples the blurred result.
  EXPECT_EQ((std::vector<std::string>{"Render_water_reflection_texture", "Render_water_refraction_texture",
                                      "Blur_water_reflection", "Render_water", "Render_water_depth_texture"}),
            begun);
  EXPECT_EQ(projection, camera_.m_Projection);
  EXPECT_FALSE(camera_.m_bMirrored);
  EXPECT_EQ(0u, states->GetRenderState(D3DRS_CLIPPLANEENABLE));
  // The pond has drawn the surface itself, so the scene's own object stays hidden, in contrast to
  // the simple mode.
  EXPECT_FALSE(surface_->m_bVisible);

  const auto draws = Platform::D3D9Testing::DrawLog();
  // The boxes have no material and so no effect pass; the first draw with this pass name is the
  // water surface.
  auto surfaceDraw = std::find_if(draws.begin(), draws.end(), [](const auto& d) { return d.pass == "p0"; });
  ASSERT_NE(draws.end(), surfaceDraw);
  EXPECT_EQ(water.m_pReflectionResult, surfaceDraw->effectTextures.at("TextureReflection"));
  // The blur leaves its result in another texture than the target, and the surface must use that
  // one.
  EXPECT_NE(water.m_ReflectionTarget.m_pTexture, water.m_pReflectionResult);
  const std::vector<float>& wvp = surfaceDraw->effectValues.at("MatrixWorldViewProjection");
  // The expected product has no world part, although the surface object is moved to height 2.
  const D3DXMATRIX vp = camera_.m_View * camera_.m_Projection;
  ASSERT_EQ(16u, wvp.size());
  // The matrix is 16 floats in a row starting at _11, so it can be walked with one index.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&vp._11)[i], wvp[i], 1e-5f) << i;

  // Pixels: the reflection holds the mirrored box, the refraction the box
  // under the water and nothing of the object above it.
  auto drawnPixels = [&](CRenderToTexture& target, D3DCOLOR clear) {
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* copy = nullptr;
    target.m_pTexture->GetSurfaceLevel(0, &surface);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    // A render target can't be read directly here. GetRenderTargetData needs a system memory
    // surface of the same size and format to copy into.
    device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    device_->GetRenderTargetData(surface, copy);
    D3DLOCKED_RECT locked;
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    int left = 0, right = 0;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        // Pitch is in bytes and may be larger than the row, so it is divided by 4 to step in
        // pixels. The mask drops alpha, leaving only the colour to be compared with the clear
        // colour.
        const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] & 0xFFFFFF;
        if (pixel != (clear & 0xFFFFFF)) ++(x < desc.Width / 2 ? left : right);
      }
    copy->UnlockRect();
    copy->Release();
    surface->Release();
    return std::make_pair(left, right);
  };
  const D3DXCOLOR background = water.m_ReflectionTarget.m_ClearColor;
  const auto reflected = drawnPixels(water.m_ReflectionTarget, D3DCOLOR(background));
  // Mirroring turns the height around but not x, so the box is still in the left half.
  EXPECT_GT(reflected.first, 0);
  const auto refracted = drawnPixels(water.m_RefractionTarget, D3DCOLOR(water.m_RefractionTarget.m_ClearColor));
  EXPECT_GT(refracted.first, 0);
  // The wrongly listed object is at height 5, above the refraction plane's limit of 2.3, so none
  // of it may be left on the right.
  EXPECT_EQ(0, refracted.second);
}

}  // namespace
