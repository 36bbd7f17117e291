// Occluders: invisible quads that hide what lies wholly behind them, and the
// static-object culler.
#pragma once

#include <d3dx9.h>

#include <vector>

class Camera;
class GeomObject;
class Scene;

// An occluder quad (corners in its owner's space, zero planes) or an
// occlusion frustum (world-space corners; the hidden region lies on the
// non-positive side of all five planes).
struct OcclusionRecord {
  D3DXVECTOR3 corners[4];
  GeomObject* owner;
  D3DXPLANE planes[5];
};

class OccluderManager {
 public:
  OccluderManager();

  // Registers the quad of the object's first mesh; a degenerate quad (or an
  // object without meshes) is refused with a log line. True when registered.
  bool AddOccluder(GeomObject* object);
  // Drops the object's quad and frustum.
  void RemoveOccluder(GeomObject* object);
  // Rebuilds the frusta for the activated camera.
  void Update(Camera* camera);

  const std::vector<OcclusionRecord>& GetFrusta() const { return m_Frusta; }

  std::vector<OcclusionRecord> m_Occluders;
  std::vector<OcclusionRecord> m_Frusta;
  bool m_bHasOccluders = false;
  const D3DXPLANE* m_pViewPlanes;
  D3DXVECTOR3 m_Eye;
  Camera* m_pCamera = nullptr;
};

// Hierarchical view-frustum culler of static geometry objects.
class StaticObjectCuller {
 public:
  struct Entry {
    GeomObject* object;
  };
  struct Node {
    Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    std::vector<Node*> children;
    std::vector<Entry*> members;
    std::vector<D3DXVECTOR3> corners;
    bool intersects = true;
    bool inside = false;
  };

  explicit StaticObjectCuller(Scene* scene);
  StaticObjectCuller(const StaticObjectCuller&) = delete;
  StaticObjectCuller& operator=(const StaticObjectCuller&) = delete;
  ~StaticObjectCuller();

  // The per-frame test of a node and, where needed, its children.
  void Update(Node* node);
  void RemoveObject(GeomObject* object);

  Scene* m_pScene;
  std::vector<Entry*> m_Entries;
  Node* m_pRoot;
  bool m_bEnabled = true;
};
