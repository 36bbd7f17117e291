/*
 * Samples a mesh from above into a regular grid of nodes and answers height and placement queries
 * from that grid alone. Generate must finish before queries mean anything: until m_bReady is set,
 * the height and placement calls accept every point unchanged and FindNodeNear finds nothing.
 * PlaceOnSurface builds on GetHeightAt and falls back to the nearest node.
 */
#include "WalkSurface.h"

#include <cmath>

#include "GeomObject.h"
#include "Log.h"

bool WalkSurface::Generate(GeomObject* surfaceObject, int widthCells, int heightCells) {
  if (!surfaceObject) {
    LogPrintf(MainLog, "Error while generating surface. Object to generate surface does not exist.\n");
    return false;
  }
  const D3DXVECTOR3 min = surfaceObject->GetBoundingBoxMin(false);
  const D3DXVECTOR3 max = surfaceObject->GetBoundingBoxMax(false);
  m_pSurfaceObject = surfaceObject;
  // Points bound the cells, so 10 cells need 11 points per direction.
  m_Net.Init(min.x, min.y, max.x - min.x, max.y - min.y, widthCells + 1, heightCells + 1);
  const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
  for (int r = 0; r <= heightCells; ++r) {
    for (int c = 0; c <= widthCells; ++c) {
      // Starting one unit above the box lets the ray meet even its highest point. Where it misses,
      // the grid keeps a gap.
      const D3DXVECTOR3 origin(c * m_Net.m_fCellWidth + min.x, r * m_Net.m_fCellHeight + min.y, max.z + 1.0f);
      D3DXVECTOR3 hit;
      if (surfaceObject->IntersectRay(&hit, &origin, &down)) m_Net.AddNode(r, c, hit.z);
    }
  }
  m_Net.LinkNeighbours();
  m_Net.GetRandomNode();
  m_bReady = true;
  return true;
}

bool WalkSurface::GetHeightAt(float x, float y, D3DXVECTOR3* point) {
  if (!m_bReady) return true;
  const long long row = m_Net.RowOf(y), column = m_Net.ColumnOf(x);
  NetNode* a = m_Net.GetNode(row, column);
  NetNode* b = m_Net.GetNode(row, column + 1);
  NetNode* c = m_Net.GetNode(row + 1, column + 1);
  NetNode* d = m_Net.GetNode(row + 1, column);
  if (!a || !b || !c || !d) return false;
  // The cell is split along its diagonal A-C.
  NetNode* t = std::fabs(a->x - x) >= std::fabs(a->y - y) * m_Net.m_fCellWidth / m_Net.m_fCellHeight ? b : d;
  const D3DXVECTOR3 ct = c->Position() - t->Position(), at = a->Position() - t->Position();
  D3DXVECTOR3 n;
  D3DXVec3Cross(&n, &ct, &at);
  D3DXVec3Normalize(&n, &n);
  // Solves the triangle's plane for z, starting from corner t.
  const float z = t->z - ((x - t->x) * n.x + (y - t->y) * n.y) / n.z;
  *point = D3DXVECTOR3(x, y, z);
  return true;
}

bool WalkSurface::PlaceOnSurface(D3DXVECTOR3* point, float x, float y) {
  if (!m_bReady) return true;
  if (GetHeightAt(x, y, point)) return true;
  // A grid without any node has nothing to be near.
  NetNode* nearest = m_Net.FindNearestNode(*point);
  if (!nearest) return false;
  const D3DXVECTOR3 d = nearest->Position() - *point;
  // Near the grid's edge the point is accepted but keeps its own z, which also counts in the
  // distance.
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= m_Net.m_fCellWidth + m_Net.m_fCellHeight;
}

NetNode* WalkSurface::FindNodeNear(float x, float y) {
  if (!m_bReady) return nullptr;
  const long long row = m_Net.RowOf(y), column = m_Net.ColumnOf(x);
  // The point's own grid index comes first, then the eight around it; the first node found wins,
  // not the nearest.
  static const int kOrder[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (const auto& step : kOrder)
    if (NetNode* node = m_Net.GetNode(row + step[0], column + step[1])) return node;
  return nullptr;
}
