// Object grouping: static geometry objects picked by a name pattern, merged
// per material into one pre-transformed vertex range and one 32-bit index
// range, drawn with one call each; the originals leave the scene.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BufferManager.h"

class GeomObject;
class Material;
class Object;
class Scene;

// The merged meshes of one material.
struct ObjectGroup {
  // One merged mesh: the object and the index of its mesh.
  typedef std::pair<GeomObject*, unsigned> Part;

  // Transforms the listed meshes to world space and fills the ranges. All
  // listed meshes share one vertex format.
  ObjectGroup(Material* material, const std::vector<Part>& parts);

  DWORD m_nIndexCount = 0;
  DWORD m_nVertexCount = 0;
  DWORD m_FVF = 0;
  DWORD m_nVertexSize = 0;
  // Vertex and index ranges of the shared pools; null for an empty group.
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  Material* m_pMaterial;
  // Keeps a mesh's own stand-in material alive after its object is gone.
  std::shared_ptr<Material> m_pOwnedMaterial;
};

class ObjectGrouping {
 public:
  ObjectGrouping() = default;
  ObjectGrouping(const ObjectGrouping&) = delete;
  ObjectGrouping& operator=(const ObjectGrouping&) = delete;
  ~ObjectGrouping();

  // Merges the geometry objects whose whole name matches the pattern and
  // removes them, with their subtrees, from the scene.
  void Build(Scene* scene, const std::string& pattern);
  // Draws pass 0 of each group's material with an identity world transform.
  void Render();
  // The groups' materials in group order.
  std::vector<Material*> GetMaterials() const;

  const std::vector<ObjectGroup>& GetGroups() const { return m_Groups; }

 private:
  std::vector<ObjectGroup> m_Groups;
};
