/*
 * Prepares two kinds of visibility data each frame. OccluderManager turns registered quads into
 * world-space frusta that it leaves in m_Frusta, while StaticObjectCuller walks a tree of boxes
 * and writes m_bCulled straight into the objects. Both read Camera::FrustumPlanes, so the camera
 * has to be activated before either Update runs. Neither owns the objects it points to, so an
 * object has to be taken out of both before it is freed.
 */
#include "OccluderManager.h"

#include <algorithm>
#include <cfloat>

#include "Camera.h"
#include "GeomObject.h"
#include "Log.h"

namespace {

bool SamePoint(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A quad one of whose five planes could not be formed: no vertices, a
// zero-length edge or no area.
bool IsDegenerateQuad(const D3DXVECTOR3* c) {
  // Untouched extremes mean AddOccluder read no vertices. The modulo closes the loop by comparing
  // corner 3 with corner 0.
  for (int i = 0; i < 4; ++i)
    if (c[i].x == FLT_MAX || c[i].x == -FLT_MAX || SamePoint(c[i], c[(i + 1) % 4])) return true;
  D3DXVECTOR3 e1 = c[3] - c[0], e2 = c[1] - c[0], n;
  D3DXVec3Cross(&n, &e1, &e2);
  const float scale = std::max(D3DXVec3LengthSq(&e1), D3DXVec3LengthSq(&e2));
  // The squared cross product grows with the fourth power of the edge length, hence scale squared:
  // with a longest edge of 10, scale is 100 and the limit 1e-8. The negated comparison also
  // refuses NaN.
  return !(D3DXVec3LengthSq(&n) > scale * scale * 1e-12f);
}

bool HasNormal(const D3DXPLANE& p) { return p.a != 0.0f || p.b != 0.0f || p.c != 0.0f; }

}  // namespace

OccluderManager::OccluderManager() : m_pViewPlanes(Camera::FrustumPlanes), m_Eye(0, 0, 0) {}

bool OccluderManager::AddOccluder(GeomObject* object) {
  D3DXVECTOR3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  const Mesh* mesh = object->GetNumMeshes() ? object->GetMesh(0) : nullptr;
  const BYTE* vertices = mesh ? mesh->m_pVertices->data() : nullptr;
  for (unsigned i = 0; mesh && i < mesh->m_nVertices; ++i) {
    // The position must be the first three floats of the vertex, whatever else the stride holds.
    const D3DXVECTOR3* p = reinterpret_cast<const D3DXVECTOR3*>(vertices + size_t(i) * mesh->m_nVertexSize);
    D3DXVec3Minimize(&min, &min, p);
    D3DXVec3Maximize(&max, &max, p);
  }
  OcclusionRecord record = {};
  // These corners outline a mesh whose vertices share one z: x 0 to 4 and y 0 to 3 at z 0 give
  // (0,0,0), (0,3,0), (4,3,0), (4,0,0). A mesh flat in x makes corners 1 and 2 equal and is
  // refused below.
  record.corners[0] = D3DXVECTOR3(min.x, min.y, min.z);
  record.corners[1] = D3DXVECTOR3(min.x, max.y, max.z);
  record.corners[2] = D3DXVECTOR3(max.x, max.y, max.z);
  record.corners[3] = D3DXVECTOR3(max.x, min.y, max.z);
  record.owner = object;
  if (IsDegenerateQuad(record.corners)) {
    LogPrintf(MainLog, "ERROR: occluder \"%s\" is not a quad with four distinct corners, ignored\n",
              object->GetName().c_str());
    return false;
  }
  m_Occluders.push_back(record);
  m_bHasOccluders = true;
  return true;
}

void OccluderManager::RemoveOccluder(GeomObject* object) {
  auto owned = [object](const OcclusionRecord& record) { return record.owner == object; };
  m_Occluders.erase(std::remove_if(m_Occluders.begin(), m_Occluders.end(), owned), m_Occluders.end());
  // Update returns early once no occluder is left, so the last frustum has to be dropped here.
  m_Frusta.erase(std::remove_if(m_Frusta.begin(), m_Frusta.end(), owned), m_Frusta.end());
  m_bHasOccluders = !m_Occluders.empty();
}

void OccluderManager::Update(Camera* camera) {
  if (m_Occluders.empty()) return;
  m_Frusta.clear();
  m_pCamera = camera;
  m_pViewPlanes = Camera::FrustumPlanes;
  if (!camera) return;
  m_Eye = *camera->GetPosition();
  const D3DXVECTOR3& eye = m_Eye;
  for (const OcclusionRecord& occluder : m_Occluders) {
    OcclusionRecord frustum = occluder;
    D3DXVECTOR3* w = frustum.corners;
    // Uses the owner's current world matrix, so the node tree must have moved before this runs.
    for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&w[i], &occluder.corners[i], &occluder.owner->m_World);

    bool outside = false;
    for (int p = 0; p < 6 && !outside; ++p) {
      outside = true;
      // The quad is skipped only when all four corners fail the same plane; one merely near a
      // frustum corner may be kept.
      for (int i = 0; i < 4; ++i) outside = outside && D3DXPlaneDotCoord(&m_pViewPlanes[p], &w[i]) <= 0.0f;
    }
    if (outside) continue;

    D3DXPLANE* planes = frustum.planes;
    D3DXPlaneFromPoints(&planes[0], &w[0], &w[3], &w[1]);
    // With corners 0, 3 and 1 at (0,0,0), (4,0,0) and (0,3,0) the normal is +z, so an eye at z 5
    // is on the positive side and the hidden region is z <= 0. From the other side the point order
    // is reversed in all five planes, which keeps the hidden region non-positive.
    if (D3DXPlaneDotCoord(&planes[0], &eye) > 0.0f) {
      D3DXPlaneFromPoints(&planes[1], &eye, &w[1], &w[0]);
      D3DXPlaneFromPoints(&planes[2], &eye, &w[3], &w[2]);
      D3DXPlaneFromPoints(&planes[3], &eye, &w[2], &w[1]);
      D3DXPlaneFromPoints(&planes[4], &eye, &w[0], &w[3]);
    } else {
      D3DXPlaneFromPoints(&planes[0], &w[0], &w[1], &w[3]);
      D3DXPlaneFromPoints(&planes[1], &eye, &w[2], &w[3]);
      D3DXPlaneFromPoints(&planes[2], &eye, &w[0], &w[1]);
      D3DXPlaneFromPoints(&planes[3], &eye, &w[1], &w[2]);
      D3DXPlaneFromPoints(&planes[4], &eye, &w[3], &w[0]);
    }
    // A plane without a normal (the eye on an edge's line, or a quad
    // squashed by its world matrix) would hide everything.
    if (!std::all_of(planes, planes + 5, HasNormal)) continue;
    m_Frusta.push_back(frustum);
  }
}

StaticObjectCuller::Node::Node() { corners.reserve(8); }

StaticObjectCuller::Node::~Node() {
  // The entries in members are not freed here; the culler owns them through m_Entries.
  for (Node* child : children) delete child;
}

StaticObjectCuller::StaticObjectCuller(Scene* scene) : m_pScene(scene), m_pRoot(new Node()) {}

StaticObjectCuller::~StaticObjectCuller() {
  delete m_pRoot;
  for (Entry* entry : m_Entries) delete entry;
}

void StaticObjectCuller::Node::TestPlanes() {
  intersects = true;
  inside = false;
  int n = 0;
  for (int p = 0; p < 6; ++p) {
    int positive = 0;
    for (const D3DXVECTOR3& corner : corners)
      if (D3DXPlaneDotCoord(&Camera::FrustumPlanes[p], &corner) > 0.0f) ++positive;
    n += positive;
    if (positive == 0) {
      intersects = false;
      break;
    }
  }
  // Six planes times eight corners make 48, so the node needs exactly eight corners. One corner
  // outside one plane gives 47: intersecting, but not inside.
  if (n == 48) inside = true;
}

void StaticObjectCuller::Update(Node* node) {
  // An empty node ends the walk, so entries of a child must also be listed in its parents.
  if (node->members.empty()) return;
  node->TestPlanes();
  if (node->intersects && !node->inside) {
    for (Node* child : node->children) Update(child);
    return;
  }
  // Reached when the box is wholly in or wholly out, so one result serves all members without
  // visiting the children.
  for (Entry* entry : node->members) entry->object->m_bCulled = !node->inside;
}

void StaticObjectCuller::Update() {
  if (m_Entries.empty() || !m_bEnabled) return;
  // Nodes that straddle the frustum write no flags themselves, so without this reset their members
  // would keep last frame's result.
  ClearCulledFlags();
  Update(m_pRoot);
}

void StaticObjectCuller::ClearCulledFlags() {
  for (Entry* entry : m_Entries) entry->object->m_bCulled = false;
}

void StaticObjectCuller::RemoveObject(GeomObject* object) {
  auto found = std::find_if(m_Entries.begin(), m_Entries.end(), [object](Entry* e) { return e->object == object; });
  if (found == m_Entries.end()) return;
  Entry* entry = *found;
  // An entry can be listed at several levels, so the whole tree is searched before the entry is
  // deleted.
  std::vector<Node*> pending{m_pRoot};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    auto member = std::find(node->members.begin(), node->members.end(), entry);
    if (member != node->members.end()) node->members.erase(member);
    pending.insert(pending.end(), node->children.begin(), node->children.end());
  }
  delete entry;
  m_Entries.erase(found);
  object->m_bCulled = false;
}
