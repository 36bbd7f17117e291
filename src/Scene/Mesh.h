// Meshes of geometry objects: vertices, 16-bit triangle lists, material,
// bounds, bone weights and the pool ranges that hold them on the device.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <Engine/EffectVariable.h>
#include <Engine/RefCounter.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "Scene.pb.h"

class GeomObject;
class Material;
class Object;
class OccluderManager;
class Scene;
class Technique;
struct TangentGeneratorVertex;
struct MeshOctreeNode;

// Three weights and four bone indices of one skinned vertex; index 255 marks
// an empty slot, the fourth weight is 1 - w0 - w1 - w2.
struct VertexBoneWeights {
  float weights[3];
  BYTE indices[4];
};
static_assert(sizeof(VertexBoneWeights) == 16, "one bone-info vertex");

struct BoneRef {
  std::string name;
  BYTE index;
};

// Positions and normals of one mesh of a later mesh frame.
class SoftwareMesh : public RefCounter {
 public:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };

  explicit SoftwareMesh(const ScenePack::Mesh& record);

  std::vector<Vertex> m_Vertices;
};

class Mesh : public RefCounter {
 public:
  Mesh(const ScenePack::Mesh& record, Scene* scene, GeomObject* owner, unsigned meshIndex, bool optimise);
  // Shares the vertex bytes, the indices and the device buffers.
  Mesh(const Mesh& source) = default;
  ~Mesh() override;

  void CopyFrom(const Mesh& source);
  // A copy with its own vertex bytes and vertex buffer ("_mesh%02u_clone").
  Mesh* Clone();

  Material* GetMaterial() { return m_pMaterial; }
  // Stores the material, its transparency, and forgets the technique seen last.
  void SetMaterial(Material* material);
  void SetEnableHardwareSkinning(bool on);

  // Draws the mesh once per pass of its material.
  void RenderPasses(IDirect3DDevice9* device);
  // Recomputes the in-frustum flag when the planes or the world matrix changed.
  void UpdateFrustumFlag();
  // Sets and returns the occluded flag.
  bool IsOccluded(IDirect3DDevice9* device);

  // Nearest hit of the line with the triangles under `world`.
  bool IntersectRay(D3DXVECTOR3* hit, unsigned* triangle, const D3DXVECTOR3* origin,
                    const D3DXVECTOR3* direction, const D3DXMATRIX* world);
  // Copies the vertices; a format other than 0 or the mesh's converts them.
  void GetVertices(void* destination, unsigned byteCount, DWORD format);
  // Re-creates the vertex buffer (and the current tangent buffer) with `usage`.
  void SetVertexBufferUsage(DWORD usage);
  void AddSuffixToBoneNames(const std::string& suffix);
  // Fills the smoothed copy: one normal per quantised position.
  void ComputeSmoothNormals();
  void DrawDebugVectors();

  // Tangent frames: the cache pair or the generator, then the split vertices,
  // the new triangles and the 32-byte frames of the mode's slot.
  void InitTangentSpace();
  bool LoadTangentCache(bool smoothing);
  void BuildTangentSpace(bool smoothing, bool cacheLoaded);
  // New vertex i copies old vertex remap[i] (of the `previousCount`).
  void RebuildVertexBuffer(unsigned previousCount);
  // 16-bit indices, or a 32-bit range when the split passes 65535 vertices.
  void RebuildIndexBuffer();
  void RemapVertices();
  void CreateTangentBuffer(bool smoothing, const std::vector<TangentGeneratorVertex>& mended);
  // The smoothed copy in smoothing mode (built first), else the vertex bytes.
  const std::vector<BYTE>& GetTangentSourceVertices();
  std::vector<TangentGeneratorVertex> MakeGeneratorVertices();
  // Generator records of `count` vertices of `source` (vertex remap[i] for
  // record i when the list is not empty); a vertex beyond the bytes gives a
  // zero record with the normal (0, 0, 1).
  std::vector<TangentGeneratorVertex> ReadGeneratorVertices(const BYTE* source, size_t size,
                                                            const std::vector<uint32_t>& remap, unsigned count);

  // Construction steps.
  void SplitBoneWeights();
  void Optimize(bool optimise);
  void UploadVertices(bool smoothed);

  // Hardware skinning.
  void CreateBoneInfoBuffer();
  void ResolveBones();
  // Uploads "BoneMatrices" and binds the bone-info stream; the next free stream.
  int SetBoneMatrices(IDirect3DDevice9* device, int stream);

  // Usage of a new vertex buffer: the override, else dynamic for skinned
  // meshes; always write-only.
  DWORD GetVertexBufferUsage() const;
  // owner name + "_mesh%02u".
  std::string GetBufferName() const;
  bool IsSkinned() const { return !m_BoneWeights.empty(); }

  unsigned GetNumVertices() const { return m_nVertices; }
  unsigned GetNumFaces() const { return m_nFaces; }
  unsigned GetVertexSize() const { return m_nVertexSize; }
  DWORD GetFVF() const { return m_FVF; }
  const std::vector<BYTE>& GetVertexBytes() const { return *m_pVertices; }
  const std::vector<uint16_t>& GetIndices() const { return *m_pIndices; }
  const D3DXVECTOR3& GetBoundingBoxMin() const { return m_BoxMin; }
  const D3DXVECTOR3& GetBoundingBoxMax() const { return m_BoxMax; }
  const D3DXVECTOR3* GetCorners() const { return m_Corners; }
  bool IsTransparent() const { return m_bTransparent; }
  bool IsInFrustum() const { return m_bInFrustum; }
  bool IsOccludedFlag() const { return m_bOccluded; }

  // Identity.
  GeomObject* m_pOwner;
  unsigned m_nMeshIndex;
  Scene* m_pScene;
  bool m_bSmoothingMode = false;

  // Vertex data.
  DWORD m_FVF = 0;
  unsigned m_nVertexSize = 0;
  unsigned m_nVertices = 0;
  std::shared_ptr<std::vector<BYTE>> m_pVertices;
  std::vector<BYTE> m_SmoothedVertices;
  bool m_bSmoothedBuilt = false;
  bool m_bUploadedSmoothed = false;

  // Index data.
  unsigned m_nFaces = 0;
  std::shared_ptr<std::vector<uint16_t>> m_pIndices;

  // Skinning.
  std::vector<VertexBoneWeights> m_BoneWeights;
  std::vector<BoneRef> m_Bones;
  bool m_bHardwareSkinning = false;
  std::vector<Object*> m_BoneObjects;
  std::vector<D3DXMATRIX> m_BoneOffsets;
  std::vector<D3DXVECTOR4> m_BoneMatrixArray;
  bool m_bBonesResolved = false;
  Material* m_pBoneMatrixMaterial = nullptr;
  std::weak_ptr<EffectVariable> m_BoneMatrixVariable;

  // Material.
  Material* m_pMaterial = nullptr;
  std::shared_ptr<Material> m_pDefaultMaterial;  // made for a missing name
  Technique* m_pLastTechnique = nullptr;
  bool m_bOmni = false;
  bool m_bTransparent = false;

  // Device buffers.
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  // Tangent frames, indexed by the smoothing mode.
  std::shared_ptr<CManagedVertexBuffer> m_pTangentBuffers[2];
  std::shared_ptr<CManagedVertexBuffer> m_pBoneInfoBuffer;
  bool m_bUsageOverride = false;
  DWORD m_UsageOverride = 0;

  // Bounds: min, max, then the other six corners.
  D3DXVECTOR3 m_BoxMin;
  D3DXVECTOR3 m_BoxMax;
  D3DXVECTOR3 m_Corners[8];

  // Visibility.
  bool m_bInFrustum = true;
  D3DXPLANE m_FrustumPlanes[6];
  D3DXMATRIX m_FrustumWorld;
  OccluderManager* m_pOccluderManager = nullptr;
  bool m_bOccluded = false;

  // Tangent frames: vertex remap and 32-bit indices of the build or cache.
  std::vector<uint32_t> m_TangentVertexRemap;
  std::vector<uint32_t> m_TangentIndices;

  // Switches other parts set directly.
  bool m_bFrustumTest = true;
  bool m_bSetFVF = true;
  // Off: the mesh draws once, leaving effect and states to the caller.
  bool m_bUseMaterialEffect = true;
  DWORD m_CullModeOverride = 0;

  // Host only (defined in host/extras; the renderer calls none of these).
  // Sorts the triangles into an octree of cubes in local space.
  void BuildTriangleOctree();
  // The cubes that hold triangles, as white lines on the debug overlay.
  void DrawTriangleOctree(const D3DXMATRIX& world);

  // The two tangent cache files of the variant (1: smoothing) in the
  // tangents folder beside the program; unsafe owner names are refused.
  void SaveTangentCache(int variant);
  // Generator records of the tangent-space vertices (through the remap list)
  // from the vertex array as loaded, or from the buffer's current data.
  void ExportTangentVertices(bool useLoaded, std::vector<TangentGeneratorVertex>* out);
  // Copies the vertices into the buffer, converting to its layout when its
  // FVF differs, never past its size.
  HRESULT FillVertexBuffer(IDirect3DVertexBuffer9* buffer);
  void RefreshFrustumFlag();
  bool IsInFrustum(const D3DXPLANE planes[6]);
  // Reorders the triangles by their mean distance from the eye.
  void SortTriangles(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool farthestFirst);
  // An oriented box around each bone object and its children.
  void DrawBoneBoxes();

  // The vertex positions when the octree was built, and its root.
  std::vector<D3DXVECTOR3> m_OctreePositions;
  std::shared_ptr<MeshOctreeNode> m_pTriangleOctree;

 private:
  Mesh& operator=(const Mesh&) = default;
};

// False when every corner, moved by `world`, lies on the outer side of one
// of the six planes.
bool BoxInFrustum(const D3DXVECTOR3 localCorners[8], const D3DXMATRIX& world, const D3DXPLANE planes[6]);

// Intersection of the line o + t d with the triangle; t of either sign.
bool IntersectRayTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* point);

// The material's Alpha or DiffuseAlpha map slot is in use.
bool IsMaterialTransparent(Material* material);

// The node's frame-0 matrix times those of its ancestors up to the root.
D3DXMATRIX GetBindPoseMatrix(Object* object);

// Length of the meshes' debug normal and tangent lines; 0 draws none.
void SetDebugVectorsLength(float length);
float GetDebugVectorsLength();

// A missing tangent-frame buffer is first looked for in the caches.
extern bool UseTangentCaches;

// Frame statistics of the mesh draws; the frame's owner resets them.
extern unsigned g_nTrianglesDrawn;
extern unsigned g_nDrawCalls;
