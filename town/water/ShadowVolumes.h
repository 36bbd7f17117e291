// Shadow volumes: spheres around marker objects that darken the material
// colours of cars, the train and people by distance, the darkest winning.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Material;
class Object;
class Scene;
class TuningControl;

class CShadowVolume {
 public:
  virtual float Distance(const D3DXVECTOR3& point) = 0;
  virtual ~CShadowVolume() = default;
  virtual void BindTuning(TuningControl* tuning, const std::string& prefix) = 0;

  float m_fDarkeningStart = 1.0f;
  float m_fDarkeningEnd = 0.0f;
  bool m_bUseOwnLightFactor = false;
  float m_fLightFactor = 0.0f;
};

class CSphericalShadowVolume : public CShadowVolume {
 public:
  explicit CSphericalShadowVolume(Object* marker) : m_pMarker(marker) {}
  // The largest float without a marker: such a volume never darkens.
  float Distance(const D3DXVECTOR3& point) override;
  void BindTuning(TuningControl* tuning, const std::string& prefix) override;

  Object* m_pMarker;
  D3DXVECTOR3 m_Displacement = D3DXVECTOR3(0, 0, 0);
};

class CShadowedObject {
 public:
  // Takes the lit colours of the first mesh's material; with copies, every
  // mesh gets its own "<material>_ShadVol<n>" copy (entered in the scene's
  // material table when a scene is given).
  CShadowedObject(Object* positionSource, GeomObject* geometry, Scene* scene, bool copyMaterials);
  virtual ~CShadowedObject();

  D3DMATERIAL9 m_LitColors;
  Object* m_pPositionSource;
  GeomObject* m_pGeometry;

 private:
  // Copies made without a scene to hold them.
  std::vector<std::unique_ptr<Material>> m_OwnedCopies;
};

class CShadowVolumeController {
 public:
  explicit CShadowVolumeController(bool perVolumeLightFactors) : m_bPerVolumeLightFactors(perVolumeLightFactors) {}
  virtual ~CShadowVolumeController() = default;

  void AddVolumes(Scene* scene, const std::string& pattern);
  void AddShadowedObjects(Scene* scene, const std::string& pattern, bool copyMaterials);
  void AddShadowedObjectList(Scene* scene, const std::vector<GeomObject*>& objects);
  void AddShadowedObject(Scene* scene, GeomObject* object, bool copyMaterials);
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  // Darkens every shadowed object's materials by its darkest volume.
  void Update();

  std::vector<std::unique_ptr<CShadowVolume>> m_Volumes;
  std::vector<std::unique_ptr<CShadowedObject>> m_ShadowedObjects;
  bool m_bPerVolumeLightFactors;
  float m_fLightFactor = 0.0f;
};

// The number of the last material copy made for a shadowed object.
unsigned long ShadowVolumeCopyCount();
