// The unit manager's named custom paths and node collections.
#include <algorithm>
#include <cmath>

#include "GeomObject.h"
#include "Log.h"
#include "LuaArgs.h"
#include "Scene.h"
#include "UnitManager.h"
#include "WalkSurface.h"

namespace {

// Turns points queued by a script into named paths, and gathers nodes of the walk surface into
// named collections. A script adds points one by one, may reverse them, and then asks for a build,
// where BuildNamedPath checks the arguments and picks a builder by type. The queue m_PathPoints is
// shared by these calls, and a builder empties it once it has tried to make a path. Lua arguments
// are popped from the top of the stack, so the last one comes first, and bad ones are logged
// instead of raising a Lua error.
bool Equal(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// The map keeps ownership. Null comes back for an unknown name and also for an entry whose path
// has been moved out.
CPath* UnitManager::GetCustomPath(const std::string& name) {
  auto found = m_CustomPaths.find(name);
  return found == m_CustomPaths.end() ? nullptr : found->second.get();
}

// Expects x, y, z. A bad argument queues nothing. The 0 returned here, as in the other script
// calls, is the number of Lua results.
int UnitManager::AddCustomPathPoint(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  double x, y, z;
  if (!PopNumber(L, &z)) {
    LogPrintf(MainLog, "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n");
    return 0;
  }
  if (!PopNumber(L, &y)) {
    LogPrintf(MainLog, "Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n");
    return 0;
  }
  if (!PopNumber(L, &x)) {
    LogPrintf(MainLog, "Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n");
    return 0;
  }
  CheckStackSize(L, height - 3, "UnitManager::AddCustomPathPoint");
  self->m_PathPoints.push_back(D3DXVECTOR3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
  return 0;
}

int UnitManager::BuildCustomPath(UnitManager* self, lua_State* L) {
  self->BuildNamedPath(L, false, "BuildCustomPath");
  return 0;
}

int UnitManager::RebuildCustomPath(UnitManager* self, lua_State* L) {
  self->BuildNamedPath(L, true, "RebuildCustomPath");
  return 0;
}

// With reuse false an existing name is refused; with reuse true its path is rebuilt, or a new one
// made if there is none. An empty or refused name drops the queued points, while a bad argument or
// an unknown type leaves them for the next call.
void UnitManager::BuildNamedPath(lua_State* L, bool reuse, const char* method) {
  const int height = lua_gettop(L);
  std::string name, type;
  if (!PopString(L, &type)) {
    LogPrintf(MainLog, "Error at function UnitManager::%s bad parameter 2, string expected. \n", method);
    return;
  }
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error at function UnitManager::%s bad parameter 1, string expected. \n", method);
    return;
  }
  CheckStackSize(L, height - 2, FormatString("UnitManager::%s", method).c_str());
  if (name.empty()) {
    LogPrintf(MainLog, "Error at function UnitManager::%s failed to build new path, path name is empty string.\n",
              method);
    m_PathPoints.clear();
    return;
  }
  if (!reuse && m_CustomPaths.count(name)) {
    LogPrintf(MainLog,
              "Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s already "
              "exist.\n",
              name.c_str());
    m_PathPoints.clear();
    return;
  }
  if (m_PathPoints.empty()) {
    LogPrintf(MainLog, "Error at function UnitManager::%s failed to build new path, no added path points.\n", method);
    return;
  }
  if (type == "Points")
    BuildCustomPathPoints(name, reuse);
  else if (type == "Polyline")
    BuildCustomPathPolyline(name, reuse);
  else if (type == "PointsSurface")
    BuildCustomPathPointsSurface(name, reuse);
  else if (type == "FilletRect")
    BuildCustomPathFilletRect(name, reuse);
  else
    LogPrintf(MainLog, "Error at function UnitManager::%s failed to build new path, bad path type.\n", method);
}

// With reuse the stored path is moved out and its map entry stays behind empty, so the builder has
// to put the path back. It is then the same object, and pointers to it remain valid. Without reuse
// the map isn't touched.
std::unique_ptr<CPath> UnitManager::TakePath(const std::string& name, bool reuse) {
  if (reuse) {
    std::unique_ptr<CPath>& stored = m_CustomPaths[name];
    if (stored) return std::move(stored);
  }
  return std::unique_ptr<CPath>(new CPath());
}

void UnitManager::BuildCustomPathPoints(const std::string& name, bool reuse) {
  std::unique_ptr<CPath> path = TakePath(name, reuse);
  path->m_pSurface = m_pSurface;
  if (path->BuildCustomPath(m_PathPoints))
    m_CustomPaths[name] = std::move(path);
  else
    LogPrintf(MainLog, "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n");
  // Emptied after success and failure alike, so the next path doesn't start with these points.
  m_PathPoints.clear();
}

void UnitManager::BuildCustomPathPolyline(const std::string& name, bool reuse) {
  std::unique_ptr<CPath> path = TakePath(name, reuse);
  path->m_pSurface = m_pSurface;
  if (path->BuildCustomPathPolyline(m_PathPoints))
    m_CustomPaths[name] = std::move(path);
  else
    LogPrintf(MainLog, "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n");
  m_PathPoints.clear();
}

// Each neighbouring pair of points is one leg routed over the net: A, B, C give A to B and B to C,
// and the node positions of both are joined. A leg whose destination has no node is skipped with a
// warning, but one without a route abandons the whole path.
void UnitManager::BuildCustomPathPointsSurface(const std::string& name, bool reuse) {
  if (m_PathPoints.size() < 2) {
    LogPrintf(MainLog, "Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
    return;
  }
  std::unique_ptr<CPath> path = TakePath(name, reuse);
  path->m_pSurface = m_pSurface;
  std::vector<D3DXVECTOR3> joined;
  for (size_t k = 1; k < m_PathPoints.size(); ++k) {
    // Without a surface each destination is null, so the loop skips the leg before m_pSurface is
    // used below.
    NetNode* destination = m_pSurface ? m_pSurface->FindNodeNear(m_PathPoints[k].x, m_PathPoints[k].y) : nullptr;
    if (!destination) {
      LogPrintf(MainLog, "Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
      continue;
    }
    RegularNet& net = m_pSurface->m_Net;
    NetNode* start = net.FindStartNode(m_PathPoints[k - 1], destination);
    std::vector<NetNode*> nodes;
    bool found = start != nullptr;
    // Both ends can fall on the same node; the leg is then that single node and no search is run.
    if (start == destination)
      nodes.push_back(destination);
    else if (start)
      found = net.FindPath(start, destination, &nodes, true);
    if (!found) {
      LogPrintf(MainLog, "Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
      m_PathPoints.clear();
      if (reuse) m_CustomPaths[name] = std::move(path);  // a reused path stays as it was
      return;
    }
    for (const NetNode* node : nodes) joined.push_back(node->Position());
  }
  // When the script's first and last points are equal the route is meant as a ring, yet its end
  // nodes may differ, so the first position is added again. Exact comparison is enough because the
  // values are copies, and it avoids doubling a point that already closes the ring.
  if (Equal(m_PathPoints.front(), m_PathPoints.back()) && !joined.empty() && !Equal(joined.back(), joined.front()))
    joined.push_back(joined.front());
  if (path->BuildCustomPath(joined))
    m_CustomPaths[name] = std::move(path);
  else
    LogPrintf(MainLog, "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n");
  m_PathPoints.clear();
}

// Builds a closed lane around the segment from point 0 to point 1: two straight sides joined by
// half circles. The third point is no position: its x is the radius and its y the number of
// divisions.
void UnitManager::BuildCustomPathFilletRect(const std::string& name, bool reuse) {
  if (m_PathPoints.size() < 3) {
    LogPrintf(MainLog,
              "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points for "
              "fillet rect path must be 3.\n");
    return;
  }
  const D3DXVECTOR3 a = m_PathPoints[0], b = m_PathPoints[1];
  const float radius = m_PathPoints[2].x;
  // Limits the float first, since converting one outside int's range is undefined. At least 5
  // divisions are used: 8.9 gives 8, and 2 gives 5.
  const int n = std::max(5, static_cast<int>(std::max(-1e9f, std::min(1e9f, m_PathPoints[2].y))));
  // The three inputs are copied by now, and the same vector is refilled below with the lane's
  // points.
  m_PathPoints.clear();
  const D3DXVECTOR3 d = b - a;
  const float length = D3DXVec3Length(&d);
  // A lane around a segment of no length has no direction.
  if (!(length > 0.0f)) {
    LogPrintf(MainLog, "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n");
    return;
  }
  // The normal points left of the direction from a to b. For a (0,0) and b (10,0), u is (1,0),
  // normal (0,1) and centre (5,0).
  const D3DXVECTOR3 u = d / length, centre = (a + b) * 0.5f, normal(-u.y, u.x, 0.0f);
  const int h = n / 2;
  // A half circle is cut into n + 2 steps; with n = 6 each is 22.5 degrees.
  const float c = static_cast<float>(D3DX_PI) / static_cast<float>(n + 2);
  const float s = length / static_cast<float>(2 * h);
  const float planar = std::sqrt(u.x * u.x + u.y * u.y);
  std::vector<D3DXVECTOR3>& points = m_PathPoints;
  // Starts in the middle of the left side and runs to the point beside b: with radius 1 in the
  // example above, from (5,1) to (10,1).
  for (int i = 0; i <= h; ++i) points.push_back(centre + radius * normal + s * static_cast<float>(i) * u);
  // The angle of the normal, where the arc around b begins. asin covers only the half with u.y at
  // or below 0, so the other half is mirrored: u (1,0) gives 90 degrees, and u (0,1) gives 0,
  // turned into 180.
  float thetaB = std::asin(u.x / planar);
  if (u.y > 0.0f) thetaB = static_cast<float>(D3DX_PI) - thetaB;
  // A vertical segment has a planar length of 0, and 0/0 gives NaN.
  if (std::isnan(thetaB)) thetaB = 0.0f;
  // Runs clockwise. Step 0 is the last point already added and step n + 2 is the first point of
  // the next side, so both are left out.
  for (int j = 1; j <= n + 1; ++j)
    points.push_back(D3DXVECTOR3(b.x + radius * std::cos(thetaB - j * c), b.y + radius * std::sin(thetaB - j * c), b.z));
  for (int k = 0; k <= n; ++k)
    points.push_back(b - radius * normal - (length / static_cast<float>(n)) * static_cast<float>(k) * u);
  // The same for the opposite normal, with the signs turned, because the arc around a begins on
  // the right side.
  float thetaA = std::asin(-u.x / planar);
  if (u.y < 0.0f) thetaA = static_cast<float>(D3DX_PI) - thetaA;
  if (std::isnan(thetaA)) thetaA = 0.0f;
  // Unlike the first arc this one includes step n + 2, as the side that follows starts at 1.
  for (int j = 1; j <= n + 2; ++j)
    points.push_back(D3DXVECTOR3(a.x + radius * std::cos(thetaA - j * c), a.y + radius * std::sin(thetaA - j * c), a.z));
  // Stops one step short of the centre, which the copied first point then supplies. With n = 6 the
  // lane has 4 + 7 + 7 + 8 + 2 + 1 = 29 points.
  for (int i = 1; i <= h - 1; ++i) points.push_back(a + radius * normal + s * static_cast<float>(i) * u);
  points.push_back(points.front());
  BuildCustomPathPoints(name, reuse);
}

int UnitManager::SetPathLoop(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  bool loop = false;
  std::string name;
  if (!PopBoolean(L, &loop)) {
    LogPrintf(MainLog, "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
    return 0;
  }
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStackSize(L, height - 2, "UnitManager::SetPathLoop");
  // An unknown name is passed over without a message.
  if (CPath* path = self->GetCustomPath(name)) path->m_bLoop = loop;
  return 0;
}

int UnitManager::GetCustomPathLength(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStackSize(L, height - 1, "UnitManager::GetCustomPathLength");
  CPath* path = self->GetCustomPath(name);
  if (!path) LogPrintf(MainLog, "Error at function UnitManager::GetCustomPathLength no path with name %s\n", name.c_str());
  // An unknown name still yields a number, 0, besides the log entry; a bad argument returns no
  // result at all.
  lua_pushnumber(L, path ? path->GetLength() : 0.0);
  return 1;
}

// Needs m_pSurface to be set. The net owns the collection, and the pointer survives growth of the
// list because each collection is allocated on its own.
NodeCollection* UnitManager::FindOrCreateCollection(const std::string& name) {
  RegularNet& net = m_pSurface->m_Net;
  if (NodeCollection* found = net.FindCollection(name)) return found;
  net.m_Collections.emplace_back(new NodeCollection(&net, name));
  return net.m_Collections.back().get();
}

int UnitManager::AddNodesToCollectionByPosition(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  double radius, x, y, z;
  std::string name;
  // Arguments are name, x, y, z, radius. The first bad one ends the chain, leaving the rest on the
  // stack.
  if (!PopNumber(L, &radius) || !PopNumber(L, &z) || !PopNumber(L, &y) || !PopNumber(L, &x) || !PopString(L, &name))
    return 0;
  if (self->m_pSurface)
    self->FindOrCreateCollection(name)->AddNodes(
        D3DXVECTOR3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)), static_cast<float>(radius));
  CheckStackSize(L, height - 5, "UnitManager::AddNodesToCollectionByPosition");
  return 0;
}

int UnitManager::AddNodesToCollectionByBoundingBox(UnitManager* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string objectName, name;
  if (!PopString(L, &objectName) || !PopString(L, &name)) return 0;
  // Having no scene is handled like an unknown object name.
  GeomObject* object = self->m_pScene ? self->m_pScene->GetGeomObject(objectName) : nullptr;
  if (!object) {
    LogPrintf(MainLog, "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
              objectName.c_str());
  } else if (self->m_pSurface) {
    self->FindOrCreateCollection(name);
    LogPrintf(MainLog, "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
  }
  CheckStackSize(L, height - 2, "UnitManager::AddNodesToCollectionByBoundingBox");
  return 0;
}

// Affects only points still queued, not finished paths, so it has to come before the build. The
// order also matters to FilletRect, which reads its radius from the third point.
int UnitManager::ReversePathPoints(UnitManager* self, lua_State*) {
  std::reverse(self->m_PathPoints.begin(), self->m_PathPoints.end());
  return 0;
}
