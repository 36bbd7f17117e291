/*
 * Merges the meshes of matching objects into one vertex and index buffer per material, so that
 * many small draws become one. Build gathers the meshes by material, constructs the groups with
 * their vertices already moved to world space, and then deletes the source objects. Render draws
 * the groups with an identity world matrix, so the merged geometry no longer follows a node that
 * moves.
 */
#include "ObjectGrouping.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "OccluderManager.h"
#include "Scene.h"

namespace {

const DWORD kGroupUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;

// Takes what the scene keeps besides its name map and queue: a light from
// the light lists and the objects that exclude it, an occluder's record, a
// culled object's entry, a camera from the scene's current camera (the
// camera's destructor lets go of the process-wide pointers).
void ForgetObject(Scene* scene, Object* object) {
  if (object->GetType() == Object::kLight) {
    Light* light = static_cast<Light*>(object);
    scene->RemoveLight(light);
    // An object that excludes the light would be left with a dangling pointer once the light is
    // deleted.
    for (const auto& entry : scene->GetObjects()) {
      if (entry.second->GetType() != Object::kGeomObject) continue;
      std::vector<Light*>& excluded = static_cast<GeomObject*>(entry.second)->m_ExcludedLights;
      excluded.erase(std::remove(excluded.begin(), excluded.end(), light), excluded.end());
    }
  } else if (object->GetType() == Object::kGeomObject) {
    GeomObject* geom = static_cast<GeomObject*>(object);
    scene->GetOccluderManager()->RemoveOccluder(geom);
    if (geom->m_pStaticCuller) geom->m_pStaticCuller->RemoveObject(geom);
  } else if (object->GetType() == Object::kCamera) {
    Camera* camera = static_cast<Camera*>(object);
    if (scene->GetCurrentCamera() == camera) scene->SetCurrentCamera(nullptr);
  }
}

// Removes and deletes the object with its whole subtree.
void DeleteSubtree(Scene* scene, Object* object, std::set<Object*>& pending) {
  // Works on a copy, because deleting a child takes it out of m_Children. Descendants that joined
  // no group are deleted as well.
  const std::vector<Object*> children = object->m_Children;
  for (Object* child : children) DeleteSubtree(scene, child, pending);
  ForgetObject(scene, object);
  scene->RemoveObject(object);
  if (object->m_pParent) object->m_pParent->RemoveChild(object);
  // An object deleted as another's descendant must leave the set, or Build would delete it a
  // second time.
  pending.erase(object);
  delete object;
}

}  // namespace

ObjectGroup::ObjectGroup(Material* material, const std::vector<Part>& parts) : m_pMaterial(material) {
  if (parts.empty()) return;
  Mesh* first = parts[0].first->GetMesh(parts[0].second);
  // The source object is deleted at the end of Build, so a default material taken from its mesh is
  // held here.
  if (first->m_pDefaultMaterial.get() == material) m_pOwnedMaterial = first->m_pDefaultMaterial;
  m_FVF = first->GetFVF();
  m_nVertexSize = D3DXGetFVFVertexSize(m_FVF);
  for (const Part& part : parts) {
    Mesh* mesh = part.first->GetMesh(part.second);
    m_nVertexCount += mesh->GetNumVertices();
    m_nIndexCount += mesh->GetNumFaces() * 3;
  }
  // A format of 0 gets no buffers; Render skips such a group by its null vertex buffer.
  if (!m_FVF) return;

  // A merged group may hold more vertices than the meshes' 16-bit indices can reach, hence 32-bit
  // ones of 4 bytes.
  m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(m_nIndexCount * 4, D3DFMT_INDEX32, kGroupUsage,
                                                                 false, "ObjectGroup");
  m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(m_nVertexCount * m_nVertexSize, m_FVF, kGroupUsage,
                                                                   D3DPOOL_DEFAULT, false, "ObjectGroup");
  DWORD* indices = reinterpret_cast<DWORD*>(m_pIndexBuffer->Lock(true));
  BYTE* vertices = m_pVertexBuffer->Lock(true);
  const bool hasNormal = (m_FVF & D3DFVF_NORMAL) != 0;

  DWORD base = 0;
  for (const Part& part : parts) {
    const D3DXMATRIX& world = part.first->m_World;
    D3DXMATRIX normalMatrix;
    // Normals need the transposed inverse to stay perpendicular to their surfaces under uneven
    // scale; a world matrix without an inverse leaves them unchanged.
    if (!D3DXMatrixInverse(&normalMatrix, nullptr, &world)) D3DXMatrixIdentity(&normalMatrix);
    D3DXMatrixTranspose(&normalMatrix, &normalMatrix);

    Mesh* mesh = part.first->GetMesh(part.second);
    const unsigned count = mesh->GetNumVertices();
    const std::vector<uint16_t>& meshIndices = mesh->GetIndices();
    // Indices are shifted by the vertices already placed: after a first mesh of 100, index 5 of
    // the second becomes 105.
    for (size_t i = 0; indices && i < size_t(mesh->GetNumFaces()) * 3; ++i) *indices++ = meshIndices[i] + base;

    BYTE* target = vertices ? vertices + size_t(base) * m_nVertexSize : nullptr;
    // Whole vertices are copied, then position and normal are rewritten in place, so the other
    // vertex data passes through unchanged.
    if (target && count) std::memcpy(target, mesh->GetVertexBytes().data(), size_t(count) * m_nVertexSize);
    for (unsigned v = 0; target && v < count; ++v, target += m_nVertexSize) {
      D3DXVECTOR3 p;
      std::memcpy(&p, target, sizeof p);
      D3DXVec3TransformCoord(&p, &p, &world);
      std::memcpy(target, &p, sizeof p);
      if (!hasNormal) continue;
      // The normal follows the three position floats, 12 bytes in, which holds for a plain
      // D3DFVF_XYZ position.
      std::memcpy(&p, target + 12, sizeof p);
      D3DXVec3TransformNormal(&p, &p, &normalMatrix);
      std::memcpy(target + 12, &p, sizeof p);
    }
    base += count;
  }
}

ObjectGrouping::~ObjectGrouping() { m_Groups.clear(); }

void ObjectGrouping::Build(Scene* scene, const std::string& pattern) {
  if (!scene) return;

  // Meshes by material. An object with a mesh whose format differs from its
  // group's (set by the first accepted mesh) stays out altogether.
  std::map<Material*, std::vector<ObjectGroup::Part>> lists;
  std::map<Material*, DWORD> formats;
  for (GeomObject* object : FindGeomObjects(scene, pattern)) {
    // Formats this object would introduce; they are merged once all its meshes fit, so a rejected
    // object cannot fix a material's format.
    std::map<Material*, DWORD> added;
    bool fits = true;
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      auto known = formats.find(mesh->GetMaterial());
      const DWORD format = known != formats.end() ? known->second
                                                  : added.emplace(mesh->GetMaterial(), mesh->GetFVF()).first->second;
      if (mesh->GetFVF() == format) continue;
      LogPrintf(MainLog, "Error: ObjectGrouping: %s[%lu] - invalid vertex format.\n", object->GetName().c_str(),
                static_cast<unsigned long>(i));
      fits = false;
    }
    if (!fits) continue;
    formats.insert(added.begin(), added.end());
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
      lists[object->GetMesh(i)->GetMaterial()].emplace_back(object, i);
    object->SetVisible(false, true);
  }

  // A set, because an object with several meshes is listed once per mesh. The groups are all built
  // before the first deletion, since they copy from the objects' meshes.
  std::set<Object*> pending;
  for (const auto& list : lists) {
    m_Groups.emplace_back(list.first, list.second);
    for (const ObjectGroup::Part& part : list.second) pending.insert(part.first);
  }
  while (!pending.empty()) DeleteSubtree(scene, *pending.begin(), pending);
}

void ObjectGrouping::Render() {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  IDirect3DDevice9* device = manager->m_pDevice;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (ObjectGroup& group : m_Groups) {
    if (!group.m_pVertexBuffer) continue;
    manager->PushStates();
    manager->SetTransform(D3DTS_WORLD, &identity);
    device->SetFVF(group.m_FVF);
    if (group.m_pMaterial) group.m_pMaterial->ApplyPass(device, 0);
    // Comes after ApplyPass so that it overrides blending a material turns on.
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    CManagedIndexBuffer& indices = *group.m_pIndexBuffer;
    CManagedVertexBuffer& vertices = *group.m_pVertexBuffer;
    indices.Update();
    device->SetIndices(indices.m_pBuffer);
    vertices.Update();
    // The stream takes its offset in bytes, while the draw call counts indices: an index buffer
    // offset of 400 bytes becomes start index 100.
    device->SetStreamSource(0, vertices.m_pBuffer, vertices.m_Offset, group.m_nVertexSize);
    // Nothing to draw without device buffers or triangles.
    if (indices.m_pBuffer && vertices.m_pBuffer && group.m_nIndexCount >= 3)
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, group.m_nVertexCount, indices.m_Offset / 4,
                                   group.m_nIndexCount / 3);
    manager->PopStates();
  }
}

// Gives one entry per group in drawing order, null where a group has no material.
std::vector<Material*> ObjectGrouping::GetMaterials() const {
  std::vector<Material*> materials;
  for (const ObjectGroup& group : m_Groups) materials.push_back(group.m_pMaterial);
  return materials;
}
