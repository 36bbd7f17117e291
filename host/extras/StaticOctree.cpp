// Building, drawing and reporting of the static-object culler's tree.
#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "OccluderManager.h"
#include "Scene.h"

namespace {

const D3DXCOLOR kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const D3DXCOLOR kRed(1.0f, 0.0f, 0.0f, 1.0f);

// The comparisons include equality, so an entry that touches a face still fits. A flat entry lying
// exactly on the plane between two children is therefore held by both.
bool Holds(const StaticObjectCuller::Node& node, const StaticObjectCuller::Entry& entry) {
  return node.max.x >= entry.max.x && node.max.y >= entry.max.y && node.max.z >= entry.max.z &&
         entry.min.x >= node.min.x && entry.min.y >= node.min.y && entry.min.z >= node.min.z;
}

}  // namespace

void DrawBoxEdges(const D3DXVECTOR3& min, const D3DXVECTOR3& max, const D3DXCOLOR& colour) {
  // The pairs follow the corner order of GetBoxCorners: two loops, 7-3-1-6 and 0-2-4-5, and the
  // four edges joining them. If that order changes, this table must change too, or diagonals are
  // drawn.
  static const int kEdges[12][2] = {{7, 3}, {3, 1}, {1, 6}, {6, 7}, {0, 2}, {2, 4},
                                    {4, 5}, {5, 0}, {7, 0}, {3, 2}, {1, 4}, {6, 5}};
  D3DXVECTOR3 c[8];
  GetBoxCorners(min, max, c);
  CDebugInfo* info = CDebugInfo::Instance();
  for (const auto& edge : kEdges) info->AddLine(c[edge[0]], c[edge[1]], colour);
}

// ---- Entries ----

void StaticObjectCuller::Entry::UpdateBoundingPoints() {
  // An object without meshes keeps its entry but gets a point at the origin as its box, which also
  // stretches the root's box to the origin.
  if (object->GetNumMeshes() == 0) {
    LogPrintf(MainLog, "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
              object->GetName().c_str());
    max = min = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return;
  }
  max = object->GetBoundingBoxMax(false);
  min = object->GetBoundingBoxMin(false);
}

void StaticObjectCuller::Entry::Draw() { DrawBoxEdges(min, max, kWhite); }

// ---- Nodes ----

int StaticObjectCuller::Node::GetChildCount(int splitMode) {
  // Any mode other than 1 or 2 gives no children, so the root stays a single leaf with all
  // entries, whatever the depth.
  if (splitMode == 1) return 8;
  if (splitMode == 2) return 4;
  return 0;
}

void StaticObjectCuller::Node::GetChildBox(int splitMode, int index, D3DXVECTOR3* childMax,
                                           D3DXVECTOR3* childMin) const {
  *childMax = max;
  *childMin = min;
  // Neighbouring children share the centre plane as a face. With mode 1 and a box from 0 to 10 on
  // each axis, index 5 gives x 5 to 10, y 5 to 10 and z 0 to 5.
  const D3DXVECTOR3 centre = (min + max) * 0.5f;
  // Children 0, 1 upper y; odd ones upper x; 0-3 upper z (octants only).
  const bool upper[3] = {(index & 1) != 0, (index & 2) == 0, (index & 4) == 0};
  // Mode 2 splits x and y only; its four children keep the full z range of the parent.
  const int axes = splitMode == 1 ? 3 : 2;
  for (int a = 0; a < axes; ++a) {
    // Stepping from x by the axis number relies on x, y and z lying next to each other as floats
    // in D3DXVECTOR3.
    float* lo = &childMin->x + a;
    float* hi = &childMax->x + a;
    if (upper[a]) {
      *lo = (&centre.x)[a];
    } else {
      *hi = (&centre.x)[a];
    }
  }
}

// The root takes all entries and fits its box around them, while a child keeps those of its
// parent's members that lie wholly inside its given box. Members also stay in the parent, so an
// entry is listed in the nodes along its path, and one that crosses a centre plane goes no deeper.
// Empty children are split as well: mode 1 with depth 2 makes 1 + 8 + 64 = 73 nodes.
void StaticObjectCuller::Node::Build(const std::vector<Entry*>& entries, int splitMode, Node* parent, int depth) {
  for (Node* child : children) delete child;
  children.clear();
  // The list passed in must not be this node's own member list, because that is emptied here
  // before it is read.
  members.clear();
  if (!parent) {
    members = entries;
    // The box starts inside out so that the first entry sets both corners. Without entries it
    // stays that way.
    max = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const Entry* entry : entries) {
      D3DXVec3Maximize(&max, &max, &entry->max);
      D3DXVec3Minimize(&min, &min, &entry->min);
    }
  } else {
    for (Entry* entry : entries)
      if (Holds(*this, *entry)) members.push_back(entry);
  }
  corners.resize(8);
  GetBoxCorners(min, max, corners.data());
  if (depth <= 0) return;
  const int count = GetChildCount(splitMode);
  for (int i = 0; i < count; ++i) {
    Node* child = new Node();
    children.push_back(child);
    // The child's box has to be set before its Build, which tests the entries against it.
    GetChildBox(splitMode, i, &child->max, &child->min);
    child->Build(members, splitMode, this, depth - 1);
  }
}

// A red box marks a leaf that holds no entry; a node with children draws nothing itself.
void StaticObjectCuller::Node::DrawEmptyLeaves() {
  if (children.empty() && members.empty()) DrawBoxEdges(min, max, kRed);
  for (Node* child : children) child->DrawEmptyLeaves();
}

// ---- The culler ----

void StaticObjectCuller::FreeEntries() {
  // The culled flags sit on the objects, not on the entries, so they are reset while the entries
  // still lead to the objects.
  ClearCulledFlags();
  for (Node* child : m_pRoot->children) delete child;
  m_pRoot->children.clear();
  // The root node itself is reused. Its members point to the entries deleted next, so the list
  // must not outlive them.
  m_pRoot->members.clear();
  for (Entry* entry : m_Entries) delete entry;
  m_Entries.clear();
}

void StaticObjectCuller::CollectStaticObjects() {
  std::vector<GeomObject*> bones;
  for (GeomObject* object : m_pScene->GetGeomObjects(".*")) {
    // Set on every object found, including those the tests below leave out of the tree.
    object->m_pStaticCuller = this;
    if (object->GetNumMeshes() == 0 || object->m_bBillboard) continue;
    // One bone in any mesh makes the whole object skinned and keeps it out. The loops still run to
    // the end to gather all its bones.
    bool skinned = false;
    for (Mesh* mesh : object->m_Meshes) {
      for (const BoneRef& bone : mesh->m_Bones) {
        skinned = true;
        // The look-up answers a later node for a name of another kind: only
        // the bone's own object counts.
        GeomObject* found = m_pScene->FindGeomObject(bone.name);
        if (found && found->GetName() == bone.name && std::find(bones.begin(), bones.end(), found) == bones.end())
          bones.push_back(found);
      }
    }
    if (skinned || std::find(m_Excluded.begin(), m_Excluded.end(), object) != m_Excluded.end()) continue;
    object->m_bFrozen = true;
    m_Entries.push_back(new Entry{object});
  }
  // Done after the loop, because a bone's object may itself have been frozen there, before or
  // after the skinned object that uses it was met.
  for (GeomObject* bone : bones) bone->Unfreeze();
  // A copy: unfreezing may not change the root's children, but stays safe if it did.
  const std::vector<Object*> topLevel = m_pScene->GetRoot()->m_Children;
  for (Object* node : topLevel)
    if (!node->m_bFrozen) node->Unfreeze();
}

// Collects the objects anew. Rebuild keeps the present entries and only reads their boxes again,
// so it suits moved objects but does not pick up added ones.
void StaticObjectCuller::Build(int splitMode, int depth) {
  FreeEntries();
  CollectStaticObjects();
  Rebuild(splitMode, depth);
}

void StaticObjectCuller::Rebuild(int splitMode, int depth) {
  // The boxes come first, since the tree is fitted to them.
  for (Entry* entry : m_Entries) entry->UpdateBoundingPoints();
  m_pRoot->Build(m_Entries, splitMode, nullptr, depth);
}

void StaticObjectCuller::SetEnabled(bool enabled) {
  // Objects culled by the last update would otherwise keep their flag with nothing left to clear
  // it.
  if (m_bEnabled && !enabled) ClearCulledFlags();
  m_bEnabled = enabled;
}

int StaticObjectCuller::GetCulledCount() const {
  return static_cast<int>(
      std::count_if(m_Entries.begin(), m_Entries.end(), [](const Entry* entry) { return entry->object->m_bCulled; }));
}

void StaticObjectCuller::SetMeshFrustumTests(bool enabled) {
  // Reaches only objects that have an entry now; those collected by a later Build keep the setting
  // of their meshes.
  for (Entry* entry : m_Entries)
    for (Mesh* mesh : entry->object->m_Meshes) mesh->m_bFrustumTest = enabled;
}

// The list is read while objects are collected, so an exclusion takes effect at the next Build. It
// survives FreeEntries and applies to later builds too.
void StaticObjectCuller::AddExcludedStaticObject(GeomObject* object) { m_Excluded.push_back(object); }

void StaticObjectCuller::AddExcludedStaticObject(const std::string& name) {
  GeomObject* object = m_pScene->FindGeomObject(name);
  if (!object) {
    LogPrintf(MainLog, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
              name.c_str());
    return;
  }
  m_Excluded.push_back(object);
}

void StaticObjectCuller::OnObjectRemoved(Object* object) {
  // The type test makes the cast valid; other kinds of node have no entry here and are ignored.
  if (object->GetType() == Object::kGeomObject) RemoveObject(static_cast<GeomObject*>(object));
}

void StaticObjectCuller::DrawStatistics() {
  CDebugInfo* info = CDebugInfo::Instance();
  char text[64];
  snprintf(text, sizeof(text), "Total object count: %zu", m_Entries.size());
  info->AddText(200, 100, text, kWhite, false);
  snprintf(text, sizeof(text), "Cctree occluded count: %d", GetCulledCount());
  info->AddText(200, 120, text, kWhite, false);
}

void StaticObjectCuller::DrawDebug() {
  DrawStatistics();
  m_pRoot->DrawEmptyLeaves();
  for (Entry* entry : m_Entries) entry->Draw();
}

void StaticObjectCuller::DumpStaticObjects() {
  const char* rule = "==================================================\n";
  LogPrintf(MainLog, "%s", rule);
  LogPrintf(MainLog, "= Scene static objects (%d)\n", static_cast<int>(m_Entries.size()));
  int number = 0;
  for (Entry* entry : m_Entries) LogPrintf(MainLog, "(% 4i) Static object: \"%s\"\n", ++number, entry->object->GetName().c_str());
  LogPrintf(MainLog, "%s", rule);
}

// ---- Scene forwarding ----

void Scene::BuildStaticObjectTree(int splitMode, int depth) { m_pStaticCuller->Build(splitMode, depth); }
// The forwards use the culler without a null test, so the scene must own one before they are
// called.
void Scene::RemoveStaticObject(GeomObject* object) { m_pStaticCuller->RemoveObject(object); }
void Scene::OnStaticObjectRemoved(Object* object) { m_pStaticCuller->OnObjectRemoved(object); }
void Scene::AddExcludedStaticObject(GeomObject* object) { m_pStaticCuller->AddExcludedStaticObject(object); }
void Scene::AddExcludedStaticObject(const std::string& name) { m_pStaticCuller->AddExcludedStaticObject(name); }
void Scene::DrawStaticObjectTree() { m_pStaticCuller->DrawDebug(); }
void Scene::SetStaticObjectCulling(bool enabled) { m_pStaticCuller->SetEnabled(enabled); }
void Scene::UpdateStaticObjects() { m_pStaticCuller->Update(); }
int Scene::GetStaticCulledCount() { return m_pStaticCuller->GetCulledCount(); }
void Scene::DumpStaticObjects() { m_pStaticCuller->DumpStaticObjects(); }
