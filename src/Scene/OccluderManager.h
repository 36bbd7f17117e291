// Occluders: invisible quads that hide what lies wholly behind them, and the
// static-object culler.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

class Camera;
class GeomObject;
class Object;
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
    D3DXVECTOR3 max = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 min = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

    // Host only (defined in host/extras; the renderer calls none of these).
    // The object's world box without its children; a point at the origin
    // (with a log line) when it has no mesh.
    void UpdateBoundingPoints();
    void Draw();
  };
  struct Node {
    Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    std::vector<Node*> children;
    std::vector<Entry*> members;
    std::vector<D3DXVECTOR3> corners;
    D3DXVECTOR3 max = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 min = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    bool intersects = true;
    bool inside = false;

    // The corners against the six published frustum planes: `intersects`
    // unless all lie on the non-positive side of one plane, `inside` when
    // all lie on the positive side of every plane.
    void TestPlanes();

    // Host only (defined in host/extras; the renderer calls none of these).
    // Keeps the entries the box holds whole (the root takes them all and
    // grows around them), then subdivides while depth remains. Split mode 1
    // makes octants, 2 quadrants in x and y, others no children.
    void Build(const std::vector<Entry*>& entries, int splitMode, Node* parent, int depth);
    void GetChildBox(int splitMode, int index, D3DXVECTOR3* childMax, D3DXVECTOR3* childMin) const;
    static int GetChildCount(int splitMode);
    // Red boxes for leaves without entries, through the whole subtree.
    void DrawEmptyLeaves();
  };

  explicit StaticObjectCuller(Scene* scene);
  StaticObjectCuller(const StaticObjectCuller&) = delete;
  StaticObjectCuller& operator=(const StaticObjectCuller&) = delete;
  ~StaticObjectCuller();

  // The per-frame test of a node and, where needed, its children.
  void Update(Node* node);
  // The frame's marking: nothing when empty or disabled.
  void Update();
  void ClearCulledFlags();
  void RemoveObject(GeomObject* object);

  // Host only (defined in host/extras; the renderer calls none of these).
  // Collects the static objects (those of an earlier build let go first),
  // boxes them and builds the tree.
  void Build(int splitMode, int depth);
  // New boxes for the current entries and a new tree.
  void Rebuild(int splitMode, int depth);
  void CollectStaticObjects();
  void SetEnabled(bool enabled);
  int GetCulledCount() const;
  void SetMeshFrustumTests(bool enabled);
  void AddExcludedStaticObject(GeomObject* object);
  void AddExcludedStaticObject(const std::string& name);
  // Removes geometry objects; other nodes are ignored.
  void OnObjectRemoved(Object* object);
  void DrawStatistics();
  void DrawDebug();
  void DumpStaticObjects();

  Scene* m_pScene;
  std::vector<Entry*> m_Entries;
  Node* m_pRoot;
  bool m_bEnabled = true;
  // Never made static.
  std::vector<GeomObject*> m_Excluded;

 private:
  void FreeEntries();
};

// Host only (defined in host/extras; the renderer calls none of these).
// The twelve edges of the box as debug lines.
void DrawBoxEdges(const D3DXVECTOR3& min, const D3DXVECTOR3& max, const D3DXCOLOR& colour);
