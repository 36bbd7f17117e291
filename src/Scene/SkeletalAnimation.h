// Skinning on the processor: a modifier that binds a skinned geometry object
// in world space once and blends up to four bone matrices per vertex every
// frame in which time passed, tangent frames included.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <Engine/ObjectModifier.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Timer.h"

class GeomObject;
class Object;
class Scene;

// A zero-filled array of `count` elements on a 64-byte boundary.
template <class T>
class AlignedArray {
 public:
  AlignedArray() = default;
  explicit AlignedArray(size_t count) { Resize(count); }
  void Resize(size_t count) {
    const size_t bytes = ((count * sizeof(T) + 63) / 64) * 64;
    m_Data.reset(static_cast<T*>(bytes ? std::aligned_alloc(64, bytes) : nullptr));
    if (bytes) std::memset(static_cast<void*>(m_Data.get()), 0, bytes);
    m_Count = count;
  }
  T* data() { return m_Data.get(); }
  const T* data() const { return m_Data.get(); }
  size_t size() const { return m_Count; }
  bool empty() const { return m_Count == 0; }
  T& operator[](size_t i) { return m_Data.get()[i]; }
  const T& operator[](size_t i) const { return m_Data.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> m_Data;
  size_t m_Count = 0;
};

// The 64-byte head of a skin record; 80-byte records add texture sets 1 and 2.
struct SkinRecord {
  float position[4];  // world space at bind time, w = 1
  float normal[4];    // world space at bind time, w = 0
  float weights[4];   // the real influences first, summing to 1
  float texCoord0[2];
  uint32_t influenceCount;
  uint8_t indices[4];
};
static_assert(sizeof(SkinRecord) == 64, "skin record head is 64 bytes");

struct MeshSkinData {
  unsigned meshIndex = 0;       // the mesh these records belong to
  unsigned recordCount = 0;
  uint32_t recordStride = 64;  // 64, or 80 with two or more texture sets
  AlignedArray<uint8_t> records;
  // Tangent and binormal (float4 each) per vertex, world space at bind time;
  // empty when the mesh has no tangent frames.
  AlignedArray<D3DXVECTOR4> tangentSource;
};

struct BoneBinding {
  D3DXMATRIX inverseBindMatrix;
  Object* bone = nullptr;
};

struct VertexLayout {
  unsigned vertexSize = 0;
  bool hasPosition = false;
  bool hasNormal = false;
  bool hasDiffuse = false;
  bool hasSpecular = false;
  unsigned normalOffset = 0;
  unsigned diffuseOffset = 0;
  unsigned specularOffset = 0;
  unsigned texCoordCount = 0;
  unsigned texCoordSize[8] = {};    // floats per set
  unsigned texCoordOffset[8] = {};  // bytes
};

// Blends each record's position and normal with its bones' matrices (64
// bytes each, indexed by bone index) and writes position, normal and texture
// coordinates to `destination`. A record without influences keeps its bind
// position and normal.
void SkinVerticesSSE(unsigned count, const uint8_t* records, unsigned recordStride, uint8_t* destination,
                     unsigned destinationStride, const D3DXMATRIX* matrices);
// The same, also turning each vertex's tangent and binormal (two float4 of
// `tangentSource`) into the 32-byte frames of `tangentDestination`; their
// fourth components are kept.
void SkinVerticesSSE(unsigned count, const uint8_t* records, unsigned recordStride, uint8_t* destination,
                     unsigned destinationStride, const D3DXMATRIX* matrices, const D3DXVECTOR4* tangentSource,
                     uint8_t* tangentDestination);

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  static const int kMaxBones = 255;

  explicit SkeletalAnimationModifierSSE(Scene* scene);

  void Apply(Object* object) override;
  std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

  void Bind(GeomObject* object);
  static void AnalyzeVertexFormat(DWORD fvf, VertexLayout* layout);

  std::vector<MeshSkinData> m_SkinData;
  std::vector<BoneBinding> m_Bindings;
  AlignedArray<D3DXMATRIX> m_Matrices;
  int m_nBoneCount = 0;
  bool m_bBound = false;
  bool m_bEnabled = true;
  Scene* m_pScene;
  CLocalTimer m_Timer;

 private:
  bool BindMesh(GeomObject* object, unsigned meshIndex);
  void BindBones(GeomObject* object);
  void ClearBindings();
};
