// Shadow volumes: darkening by distance to spheres around markers.
#include <Material.h>
#include <ShadowVolumes.h>
#include <TuningControl.h>

#include "MeshTestSupport.h"

namespace {

// Places one-mesh objects with known material colours around marker objects, runs a shadow volume
// controller over them and compares the material colours afterwards with the lit ones times an
// expected factor. Place builds the objects, Set writes tuning keys, and ExpectScaled does the
// comparison. The lit colours have to be copied before Update, because Update writes its result
// into the material that the mesh wears. The tests cover the distance formula, the choice between
// several volumes, the tuning keys and the naming of material copies.
class ShadowVolumes : public MeshDeviceTest {
 protected:
  // A one-mesh object at (x, y, z) wearing a material of known colours.
  GeomObject* Place(const std::string& name, float x, float y, float z) {
    GeomObject* object = Make(name, {GridMesh(1, 1)});
    object->m_World = Translation(x, y, z);
    // The vector owns the materials through pointers, so the address given to a mesh stays valid
    // when a later call makes the vector grow.
    materials_.emplace_back(new Material());
    Material* material = materials_.back().get();
    material->m_Name = name + "_mat";
    material->m_Material.Diffuse = {0.8f, 0.6f, 0.4f, 0.5f};
    material->m_Material.Ambient = {0.2f, 0.4f, 0.6f, 0.7f};
    material->m_Material.Specular = {1, 1, 1, 0.9f};
    material->m_Material.Emissive = {0.1f, 0.2f, 0.3f, 0.4f};
    material->m_Material.Power = 12;
    object->GetMesh(0)->SetMaterial(material);
    return object;
  }
  void Set(const std::string& name, float value) {
    *tuning_.Get(name, value) = value;
    // Writing the value alone tells nobody about it; this call passes the change to whatever is
    // linked to the key.
    tuning_.CallLinks(name);
  }
  // Only red, green and blue are scaled. Alpha and the specular power must come through unchanged,
  // whatever the factor is.
  static void ExpectScaled(const D3DMATERIAL9& lit, const D3DMATERIAL9& colors, float factor) {
    const D3DCOLORVALUE* a[] = {&lit.Diffuse, &lit.Ambient, &lit.Specular, &lit.Emissive};
    const D3DCOLORVALUE* b[] = {&colors.Diffuse, &colors.Ambient, &colors.Specular, &colors.Emissive};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(a[i]->r * factor, b[i]->r, 1e-5f) << i;
      EXPECT_NEAR(a[i]->g * factor, b[i]->g, 1e-5f) << i;
      EXPECT_NEAR(a[i]->b * factor, b[i]->b, 1e-5f) << i;
      EXPECT_FLOAT_EQ(a[i]->a, b[i]->a) << i;
    }
    EXPECT_FLOAT_EQ(lit.Power, colors.Power);
  }

  TuningControl tuning_;
  std::vector<std::unique_ptr<Material>> materials_;
};

TEST_F(ShadowVolumes, CarNearATunnelMarkerIsDarkenedByTheControllersLightFactor) {
  GeomObject* marker = Place("Tunnel_shadow_car_01", 10, 20, 0);
  // The volume's centre is the marker plus its displacement, (10, 20, 0) + (1, 2, 3) = (11, 22,
  // 3). The car at (23.5, 22, 3) is therefore exactly 12.5 away along x.
  GeomObject* car = Place("CarClone_01", 1 + 10 + 12.5f, 2 + 20, 3);
  GeomObject* far = Place("CarClone_02", 1000, 0, 0);
  CShadowVolumeController cars(false);
  // With a null first argument both calls must add nothing, even though the pattern matches every
  // name. The lists are filled by hand below.
  cars.AddVolumes(nullptr, ".*");
  cars.AddShadowedObjects(nullptr, ".*", false);
  EXPECT_TRUE(cars.m_Volumes.empty());
  EXPECT_TRUE(cars.m_ShadowedObjects.empty());
  cars.m_Volumes.emplace_back(new CSphericalShadowVolume(marker));
  cars.m_ShadowedObjects.emplace_back(new CShadowedObject(car, car, nullptr, false));
  cars.m_ShadowedObjects.emplace_back(new CShadowedObject(far, far, nullptr, false));
  // The keys get their values before BindTuning, so binding has to pick up what is already there
  // instead of putting defaults over it.
  Set("ShadowVolumes.Cars.LightFactor", 0.05f);
  Set("ShadowVolumes.Cars.Tunnel_shadow_car_01.Displacement.x", 1);
  Set("ShadowVolumes.Cars.Tunnel_shadow_car_01.Displacement.y", 2);
  Set("ShadowVolumes.Cars.Tunnel_shadow_car_01.Displacement.z", 3);
  Set("ShadowVolumes.Cars.Tunnel_shadow_car_01.DarkeningStart", 20);
  Set("ShadowVolumes.Cars.Tunnel_shadow_car_01.DarkeningEnd", 5);
  cars.BindTuning(&tuning_, "ShadowVolumes.Cars");
  const D3DMATERIAL9 lit = car->GetMesh(0)->GetMaterial()->m_Material;
  const D3DMATERIAL9 farLit = far->GetMesh(0)->GetMaterial()->m_Material;
  // Spoils the colour after the shadowed object was made. Update must bring back 0.8 from the
  // colours the object kept, not scale what it finds in the material.
  far->GetMesh(0)->GetMaterial()->m_Material.Diffuse.r = 0.01f;
  cars.Update();
  // Light falls from 1 at the start distance to the light factor at the end distance: 0.05 + 0.95
  // * (12.5 - 5) / (20 - 5) = 0.525.
  ExpectScaled(lit, car->GetMesh(0)->GetMaterial()->m_Material, 0.525f);
  // Far from every volume: the lit colours are written back.
  ExpectScaled(farLit, far->GetMesh(0)->GetMaterial()->m_Material, 1.0f);
}

TEST_F(ShadowVolumes, FactorCasesByDistance) {
  // perVolume chooses between the volume's own light factor and the controller's. In the second
  // row the own factor gives 0.05 + 0.95 * (25.5 - 20) / (31 - 20) = 0.525; the controller's 0.9
  // would give 0.95.
  struct Case {
    bool perVolume;
    float start, end, volumeFactor, controllerFactor, distance, expected;
  } const cases[] = {
      {true, 31, 20, 0.05f, 0.9f, 0, 0.05f},    // own factor only, never the controller's
      {true, 31, 20, 0.05f, 0.9f, 25.5f, 0.525f},
      {false, 0, 0, 0, 0.1f, 0.5f, 1.0f},       // start = end: no darkening at a positive distance
      {false, 0, 0, 0, 0.1f, 0, 0.1f},          // and the light factor at exactly 0
      {false, 20, 5, 0, 0.2f, 100, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    GeomObject* marker = Place("Marker", 0, 0, 0);
    // The marker sits at the origin with no displacement set, so the x coordinate is the distance
    // itself.
    GeomObject* object = Place("Object", c.distance, 0, 0);
    CShadowVolumeController controller(c.perVolume);
    controller.m_fLightFactor = c.controllerFactor;
    auto* volume = new CSphericalShadowVolume(marker);
    volume->m_bUseOwnLightFactor = c.perVolume;
    volume->m_fDarkeningStart = c.start;
    volume->m_fDarkeningEnd = c.end;
    volume->m_fLightFactor = c.volumeFactor;
    controller.m_Volumes.emplace_back(volume);
    controller.m_ShadowedObjects.emplace_back(new CShadowedObject(object, object, nullptr, false));
    const D3DMATERIAL9 lit = object->GetMesh(0)->GetMaterial()->m_Material;
    controller.Update();
    ExpectScaled(lit, object->GetMesh(0)->GetMaterial()->m_Material, c.expected);
  }
}

TEST_F(ShadowVolumes, DarkestVolumeWinsAndAVolumeWithoutMarkerNeverDarkens) {
  GeomObject* a = Place("A", 0, 0, 0);
  GeomObject* b = Place("B", 10, 0, 0);
  GeomObject* object = Place("Object", 4, 0, 0);
  CShadowVolumeController controller(false);
  // The cast gives the null entry the same type as the other two, without which the list's type
  // could not be deduced.
  for (GeomObject* marker : {a, b, static_cast<GeomObject*>(nullptr)}) {
    auto* volume = new CSphericalShadowVolume(marker);
    volume->m_fDarkeningStart = 10;
    volume->m_fDarkeningEnd = 0;
    controller.m_Volumes.emplace_back(volume);
  }
  // Without a marker the distance is the largest float, which lies beyond the start distance of
  // 10, so this volume leaves the light at 1.
  EXPECT_FLOAT_EQ(3.4028235e38f, controller.m_Volumes[2]->Distance(D3DXVECTOR3(0, 0, 0)));
  controller.m_ShadowedObjects.emplace_back(new CShadowedObject(object, object, nullptr, false));
  const D3DMATERIAL9 lit = object->GetMesh(0)->GetMaterial()->m_Material;
  controller.Update();
  // The object is 4 from A and 6 from B. With a range of 10 to 0 and a light factor of 0 these
  // give 0.4 and 0.6, and the lower one wins; the factors are not multiplied.
  ExpectScaled(lit, object->GetMesh(0)->GetMaterial()->m_Material, 0.4f);
}

TEST_F(ShadowVolumes, CopiesCountAcrossControllersAndMissingKeysGetTheirDefaults) {
  // The copy counter is shared by the whole process and other tests may have raised it, so the
  // expected names are built from its current value.
  const unsigned long before = ShadowVolumeCopyCount();
  GeomObject* person = Place("Unit_01", 0, 0, 0);
  CShadowedObject first(person, person, nullptr, true);
  Material* copy = person->GetMesh(0)->GetMaterial();
  EXPECT_EQ("Unit_01_mat_ShadVol" + std::to_string(before + 1), copy->GetName());
  if (before == 0) {
    EXPECT_EQ("Unit_01_mat_ShadVol1", copy->GetName());
  }
  // The mesh already wears the first copy, so the second copy is made from that one and the
  // suffixes add up.
  CShadowedObject second(person, person, nullptr, true);
  EXPECT_EQ("Unit_01_mat_ShadVol" + std::to_string(before + 1) + "_ShadVol" + std::to_string(before + 2),
            person->GetMesh(0)->GetMaterial()->GetName());

  GeomObject* marker = Place("In_Dummy41", 0, 0, 0);
  CShadowVolumeController units(false);
  units.m_Volumes.emplace_back(new CSphericalShadowVolume(marker));
  units.BindTuning(&tuning_, "ShadowVolumes.Units");
  // The -1 would come back if binding had not created the key, so reading 2 shows that the default
  // was stored in the tuning as well as in the volume.
  EXPECT_FLOAT_EQ(2.0f, *tuning_.Get("ShadowVolumes.Units.In_Dummy41.DarkeningStart", -1));
  EXPECT_FLOAT_EQ(1.0f, *tuning_.Get("ShadowVolumes.Units.In_Dummy41.DarkeningEnd", -1));
  EXPECT_FLOAT_EQ(2.0f, units.m_Volumes[0]->m_fDarkeningStart);
  EXPECT_FLOAT_EQ(1.0f, units.m_Volumes[0]->m_fDarkeningEnd);
  // This controller uses its own light factor, so binding makes no such key for the single volume.
  EXPECT_FALSE(tuning_.Exists("ShadowVolumes.Units.In_Dummy41.LightFactor"));
}

}  // namespace
