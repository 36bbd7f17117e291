// The water surface's planes, object lists and reflection clones, all made
// before the water is set up.
#include <Material.h>
#include <ShallowWater.h>

#include "MeshTestSupport.h"

namespace {

class WaterSurface : public MeshDeviceTest {
 protected:
  // A material with the given maps present.
  Material* MakeMaterial(const std::string& name, std::initializer_list<int> slots) {
    materials_.emplace_back(new Material());
    Material* material = materials_.back().get();
    material->m_Name = name;
    for (int slot : slots) material->m_Effect.m_Slots[slot].present = true;
    return material;
  }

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
  surface->m_World = Translation(5, -3, 2);
  // No water object: nothing changes.
  water.SetClipPlaneShift(0.3f);
  ExpectPlane(D3DXPLANE(0, 0, 0, 0), water.m_WaterPlane);
  water.m_pWaterObject = surface;
  water.SetClipPlaneShift(0.3f);
  ExpectPlane(D3DXPLANE(0, 0, 1, -2), water.m_WaterPlane);
  // Keeps z > 1.7 and z < 2.3.
  ExpectPlane(D3DXPLANE(0, 0, 1, -1.7f), water.m_ReflectionClipPlane);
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
  ASSERT_EQ(1u, water.m_ReflectedEntries.size());
  EXPECT_EQ(bridge, water.m_ReflectedEntries[0].object);
  EXPECT_TRUE(water.m_Pond.GetReflectionDepthObjects().empty());

  water.m_bReflectedObjectsToReflectionDepth = true;
  water.AddReflectedObject(tree, false);
  EXPECT_EQ(std::vector<GeomObject*>{tree}, water.m_Pond.GetReflectionDepthObjects());

  water.AddUnderwaterObject(stone);
  water.AddObjectEntry(water.MakeReflectionClone(weed, false));
  ASSERT_EQ(2u, water.m_UnderwaterEntries.size());
  EXPECT_EQ(stone, water.m_UnderwaterEntries[0].object);
  EXPECT_TRUE(water.m_UnderwaterEntries[0].cloneMaterials.empty());
  EXPECT_EQ(weed, water.m_UnderwaterEntries[1].object);
  EXPECT_EQ(1u, water.m_UnderwaterEntries[1].cloneMaterials.size());
  EXPECT_EQ(std::vector<GeomObject*>{stone}, water.m_Pond.GetDepthObjects());
}

TEST_F(WaterSurface, SwitchingTextureSpaceOptimisationOffResetsTheProjection) {
  ShallowWater water;
  water.m_Pond.SetProjectionScale(D3DXVECTOR4(1.7241f, 1.7241f, 1, 1));
  water.m_Pond.SetProjectionShift(D3DXVECTOR2(0.5f, -0.5f));
  water.SetUseTextureSpaceOptimization(true);
  EXPECT_FLOAT_EQ(1.7241f, water.m_Pond.GetProjectionScale().x);
  water.SetUseTextureSpaceOptimization(false);
  EXPECT_FALSE(water.m_bUseTextureSpaceOptimization);
  EXPECT_EQ(D3DXVECTOR4(1, 1, 1, 1), water.m_Pond.GetProjectionScale());
  EXPECT_EQ(D3DXVECTOR2(0, 0), water.m_Pond.GetProjectionShift());
}

}  // namespace
