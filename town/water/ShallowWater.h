// The river's surface: the objects it mirrors and the ones under it, with
// the simplified materials they wear in the water's passes, and the planes
// that cut the scene at the water's height.
#pragma once

#include <RenderQueue.h>

#include <d3dx9.h>

#include <functional>
#include <memory>
#include <vector>

#include "WaterfallPond.h"

class GeomObject;
class Material;

enum WaterQuality { WaterSimple = 0, WaterLow = 1, WaterHigh = 2 };

// One object of the reflected or under-water list: per mesh its own
// material and its reflection clone (null where the mesh keeps its own);
// both empty when no mesh needed a clone.
struct WaterObjectEntry {
  GeomObject* object = nullptr;
  std::vector<Material*> savedMaterials;
  std::vector<Material*> cloneMaterials;
};

class ShallowWater {
 public:
  ShallowWater();
  ~ShallowWater();

  // Recomputes the water plane and the two clip planes from the water
  // object's position and the clip plane shift; z is vertical.
  void UpdateClipPlane();
  void SetClipPlaneShift(float shift);
  void SetUseTextureSpaceOptimization(bool on);

  // Neither needs the device: the town hands objects over before Init.
  void AddReflectedObject(GeomObject* object, bool keepMaterials);
  void AddUnderwaterObject(GeomObject* object);
  WaterObjectEntry MakeReflectionClone(GeomObject* object, bool keepMaterials);
  void AddObjectEntry(WaterObjectEntry&& entry);

  int m_Quality = WaterHigh;
  CWaterfallPond m_Pond;
  GeomObject* m_pWaterObject = nullptr;
  GeomObject* m_pSimpleWaterObject = nullptr;
  std::vector<WaterObjectEntry> m_ReflectedEntries;
  RenderQueue m_ReflectionQueue;
  std::vector<std::function<void()>> m_PostReflectionCallbacks;
  std::vector<std::function<void()>> m_PreReflectionCallbacks;
  std::vector<WaterObjectEntry> m_UnderwaterEntries;
  bool m_bFogInReflection = false;
  bool m_bRefractionEnabled = true;
  D3DXPLANE m_ReflectionClipPlane;
  D3DXPLANE m_RefractionClipPlane;
  D3DXPLANE m_WaterPlane;
  float m_ClipPlaneShift = 0.0f;
  bool m_bUseTextureSpaceOptimization = true;
  bool m_bReflectedObjectsToReflectionDepth = false;

 private:
  // The reflection clones, freed with the water.
  std::vector<std::unique_ptr<Material>> m_Clones;
};
