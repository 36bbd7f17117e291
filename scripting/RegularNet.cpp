/*
 * Keeps a grid of walkable nodes, loads it from a surface file and finds routes over it. The nodes
 * must be in place before LinkNeighbours joins them, and the links must exist before FindPath can
 * spread waves from the start, trace the way back from the end and thin the result. Grid places
 * may be empty, and GetNode returns null for these and for places outside, so callers can probe
 * freely. The rows own the nodes; lists, links, fronts and paths hold plain pointers that end with
 * Clear. Search marks live in the nodes themselves, so one net can run only one search at a time.
 */
#include "RegularNet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "Storage.h"

// Selects SmoothPathAlt instead of Thin in FindPath, and makes CPath::DrawDebug show the route's
// nodes.
bool UseAltPathFinding = false;

namespace {

// Converts to an index that is sure to fit: NaN gives -1, which no grid has, and huge values are
// clamped because casting them would be undefined. It rounds towards zero, so -0.5 becomes 0 and a
// position less than one cell before the origin counts as the first cell.
long long TruncateIndex(float value) {
  if (std::isnan(value)) return -1;
  const double limit = 1e15;
  const double clamped = std::max(-limit, std::min(limit, static_cast<double>(value)));
  return static_cast<long long>(clamped);
}

float Distance(const NetNode* a, const NetNode* b) {
  const D3DXVECTOR3 d = a->Position() - b->Position();
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

template <typename T>
T ReadAt(const uint8_t* data, size_t offset) {
  // Copying the bytes avoids a misaligned read. The caller must have checked that the value lies
  // within the data.
  T value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

}  // namespace

// Reads the net's flat node list, so nothing is added while that is empty. Nodes are appended
// without a check for duplicates, so overlapping calls can list one twice.
void NodeCollection::AddNodes(const D3DXVECTOR3& position, float radius) {
  for (NetNode* node : m_pNet->m_AllNodes) {
    const D3DXVECTOR3 d = node->Position() - position;
    if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= radius) m_Nodes.push_back(node);
  }
}

void RegularNet::Init(float originX, float originY, float extentX, float extentY, int columns, int rows) {
  Clear();
  m_fOriginX = originX;
  m_fOriginY = originY;
  m_fExtentX = extentX;
  m_fExtentY = extentY;
  // Nodes sit on the edges of the area, so there is one cell fewer than columns: 11 columns over
  // an extent of 100 are 10 apart.
  m_fCellWidth = extentX / static_cast<float>(columns - 1);
  m_fCellHeight = extentY / static_cast<float>(rows - 1);
  m_LastColumn = columns - 1;
  m_LastRow = rows - 1;
  // A grid needs at least one whole cell. Otherwise no rows are made, and GetNode finds nothing.
  if (columns >= 2 && rows >= 2) {
    m_Rows.resize(rows);
    for (auto& row : m_Rows) row.resize(columns);
  }
}

// Indices outside the grid are ignored. Nodes should be added before GetRandomNode makes its list,
// because the list is not extended here.
void RegularNet::AddNode(int row, int column, float z) {
  if (row < 0 || row >= static_cast<int>(m_Rows.size())) return;
  auto& places = m_Rows[row];
  if (column < 0 || column >= static_cast<int>(places.size())) return;
  // Each place is filled once; a repeated record keeps the first node.
  if (places[column]) return;
  places[column].reset(new NetNode(column * m_fCellWidth + m_fOriginX, row * m_fCellHeight + m_fOriginY, z));
}

bool RegularNet::Load(const std::string& fileName, const Key& key) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(fileName.c_str());
  if (!file) return false;
  std::vector<uint8_t> data(file->GetSize());
  const unsigned read = data.empty() ? 0 : file->Read(data.data(), static_cast<unsigned>(data.size()));
  // After a short read only the bytes received are kept, so the size checks in LoadFromMemory see
  // the real amount.
  data.resize(read);
  storage->Close(file);
  return LoadFromMemory(data.data(), data.size(), key);
}

// Every check comes before Init, so refused data leaves the present grid untouched. A load makes
// nodes but no links.
bool RegularNet::LoadFromMemory(const uint8_t* data, size_t size, const Key& key) {
  // A header cut short is no walk-surface file.
  if (size < kHeaderSize || ReadAt<uint32_t>(data, 0) != 0) {
    LogPrintf(MainLog, "Error while loading surface, bad surface format. \n");
    return false;
  }
  if (ReadAt<uint32_t>(data, 4) != 1) {
    LogPrintf(MainLog, "Error while loading surface, bad surface file header version. \n");
    return false;
  }
  // The key ties the file to the object it was made from; a file made from another object is
  // refused.
  if (ReadAt<uint32_t>(data, 8) != key.x || ReadAt<uint32_t>(data, 12) != key.y || ReadAt<uint32_t>(data, 16) != key.z) {
    LogPrintf(MainLog,
              "Warning trying to load surface, while object (to generate surface from) is different from hashed. \n");
    return false;
  }
  const int lastColumn = ReadAt<int32_t>(data, 44);
  const int lastRow = ReadAt<int32_t>(data, 48);
  // Limits the memory that Init would reserve on the word of the file, and keeps the + 1 below
  // from overflowing.
  if (lastColumn > kMaxLastIndex || lastRow > kMaxLastIndex) {
    LogPrintf(MainLog, "Error while loading surface, bad surface format. \n");
    return false;
  }
  // Cell sizes are recomputed from the extents; negative counts make no rows.
  Init(ReadAt<float>(data, 36), ReadAt<float>(data, 40), ReadAt<float>(data, 20), ReadAt<float>(data, 24),
       std::max(lastColumn, -1) + 1, std::max(lastRow, -1) + 1);
  // Row, column and height are taken from each record, while x and y follow from the grid. An
  // incomplete record at the end is skipped.
  for (size_t offset = kHeaderSize; offset + kRecordSize <= size; offset += kRecordSize)
    AddNode(ReadAt<int32_t>(data, offset), ReadAt<int32_t>(data, offset + 4), ReadAt<float>(data, offset + 16));
  return true;
}

NetNode* RegularNet::GetNode(long long row, long long column) const {
  if (row < 0 || row >= static_cast<long long>(m_Rows.size())) return nullptr;
  const auto& places = m_Rows[row];
  if (column < 0 || column >= static_cast<long long>(places.size())) return nullptr;
  return places[column].get();
}

// The result may lie outside the grid; GetNode accepts that and returns null.
long long RegularNet::RowOf(float y) const { return TruncateIndex((y - m_fOriginY) / m_fCellHeight); }

long long RegularNet::ColumnOf(float x) const { return TruncateIndex((x - m_fOriginX) / m_fCellWidth); }

// Counts in the grid itself, because the flat list may not have been made yet.
size_t RegularNet::NodeCount() const {
  size_t count = 0;
  for (const auto& row : m_Rows)
    for (const auto& node : row) count += node ? 1 : 0;
  return count;
}

// Call this once, after the nodes are added, as links are appended. A diagonal needs both of the
// nodes beside it, so a route cannot cut across the corner of a gap. The same rule holds seen from
// either end, so links run both ways, which TracePath needs to walk back.
void RegularNet::LinkNeighbours() {
  for (size_t r = 0; r < m_Rows.size(); ++r) {
    for (size_t c = 0; c < m_Rows[r].size(); ++c) {
      NetNode* node = m_Rows[r][c].get();
      if (!node) continue;
      const long long row = r, column = c;
      NetNode* up = GetNode(row - 1, column);
      NetNode* right = GetNode(row, column + 1);
      NetNode* down = GetNode(row + 1, column);
      NetNode* left = GetNode(row, column - 1);
      NetNode* candidates[8] = {up, right, down, left,
                                up && left ? GetNode(row - 1, column - 1) : nullptr,
                                up && right ? GetNode(row - 1, column + 1) : nullptr,
                                down && left ? GetNode(row + 1, column - 1) : nullptr,
                                down && right ? GetNode(row + 1, column + 1) : nullptr};
      for (NetNode* neighbour : candidates)
        if (neighbour) node->m_Links.push_back(NetLink{0.0f, neighbour});
    }
  }
  // Weights need the final link counts, hence a second pass. A neighbour with 8 links costs 1 and
  // one with 3 links costs 6, which draws routes away from edges.
  for (auto& row : m_Rows)
    for (auto& node : row)
      if (node)
        for (NetLink& link : node->m_Links) link.m_fWeight = 9.0f - static_cast<float>(link.m_pNode->m_Links.size());
}

// Finds a route with the fewest steps, then thins it if asked. Equal ends count as no route;
// FindPathFromPosition deals with that case before calling.
bool RegularNet::FindPath(NetNode* start, NetNode* end, std::vector<NetNode*>* out, bool smooth) {
  if (!start || !end || start == end) return false;
  m_bPathFound = false;
  // INT_MAX marks a node as not reached. The flat list saves a walk over empty places when it
  // exists.
  if (m_bAllNodesListed) {
    for (NetNode* node : m_AllNodes) node->m_Wave = INT_MAX;
  } else {
    for (auto& row : m_Rows)
      for (auto& node : row)
        if (node) node->m_Wave = INT_MAX;
  }
  m_Front.clear();
  m_NextFront.clear();
  m_Front.push_back(start);
  // Any value but INT_MAX keeps the waves from entering the start again. Its neighbours get wave
  // 1, theirs 2, and so on.
  start->m_Wave = -1;
  int wave = 0;
  while (!m_Front.empty()) ExpandWave(++wave, end);
  if (!m_bPathFound) return false;
  if (!TracePath(start, end, out)) return false;
  if (!smooth) return true;
  if (UseAltPathFinding)
    SmoothPathAlt(out);
  else
    Thin(out);
  return true;
}

void RegularNet::ExpandWave(int wave, NetNode* end) {
  for (NetNode* node : m_Front) {
    for (const NetLink& link : node->m_Links) {
      NetNode* neighbour = link.m_pNode;
      if (neighbour->m_Wave != INT_MAX) continue;
      neighbour->m_Wave = wave;
      m_NextFront.push_back(neighbour);
      if (neighbour == end) {
        // Empty fronts end the loop in FindPath, and m_bPathFound tells this from a search that
        // ran dry. The return must follow at once, since the vector being looped over has just
        // been cleared.
        m_Front.clear();
        m_NextFront.clear();
        m_bPathFound = true;
        return;
      }
    }
  }
  m_Front.swap(m_NextFront);
  m_NextFront.clear();
}

// Steps from the end to a neighbour one wave lower until the start is linked, taking the lowest
// weight among the choices. The nodes are appended to `out` and only that part is reversed, so
// earlier contents stay; on failure they are all that remains.
bool RegularNet::TracePath(NetNode* start, NetNode* end, std::vector<NetNode*>* out) {
  const size_t first = out->size();
  out->push_back(end);
  NetNode* current = end;
  for (;;) {
    NetNode* choice = nullptr;
    float weight = 0.0f;
    for (const NetLink& link : current->m_Links) {
      if (link.m_pNode == start) {
        out->push_back(start);
        std::reverse(out->begin() + first, out->end());
        return true;
      }
      if (link.m_pNode->m_Wave == current->m_Wave - 1 && (!choice || link.m_fWeight < weight)) {
        choice = link.m_pNode;
        weight = link.m_fWeight;
      }
    }
    // The waves guarantee a way back; guard against a broken grid anyway.
    if (!choice) {
      out->resize(first);
      return false;
    }
    out->push_back(choice);
    current = choice;
  }
}

void RegularNet::Thin(std::vector<NetNode*>* path) {
  if (path->size() < 3) return;
  // Three times the mean cell side. With cells of 10 by 10 the reach is 30, and a straight row at
  // 0, 10, 20, 30, 40 thins to 0, 20, 40.
  const float reach = 1.5f * (m_fCellWidth + m_fCellHeight);
  // One pass: a node goes when the node after it is within reach of the
  // last node kept.
  std::vector<NetNode*>& p = *path;
  size_t kept = 0, candidate = 1;
  for (size_t next = 2; next < p.size(); ++next) {
    if (!(Distance(p[next], p[kept]) < reach)) {
      // Writing in place is possible because the kept index never passes the candidate, so no
      // unread node is lost.
      p[++kept] = p[candidate];
    }
    candidate = next;
  }
  // The candidate is now the last node, so the route still ends where it did.
  p[++kept] = p[candidate];
  p.resize(kept + 1);
}

// Drops nodes as long as the straight line from the last kept node stays on walkable cells and is
// not too steep. Paths of fewer than three nodes have nothing to drop.
void RegularNet::SmoothPathAlt(std::vector<NetNode*>* path) {
  const std::vector<NetNode*>& p = *path;
  const size_t n = p.size();
  if (n < 3) return;
  const float diagonal = std::sqrt(m_fCellWidth * m_fCellWidth + m_fCellHeight * m_fCellHeight);
  std::vector<NetNode*> q{p[0]};
  size_t lastKept = 0, i = 2;
  while (i < n - 1) {
    const D3DXVECTOR3 last = q.back()->Position();
    const D3DXVECTOR3 d = p[i]->Position() - last;
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (dist <= diagonal) {
      ++i;
      continue;
    }
    const D3DXVECTOR3 u = d / dist;
    // The z part of a unit vector measures the slope in either direction. On steep ground the node
    // is kept, so the route follows the height.
    if (std::fabs(u.z) > 0.0871557f) {
      q.push_back(p[i]);
      lastKept = i;
      ++i;
      continue;
    }
    // Test points lie at most one cell diagonal apart. With a diagonal of 14.1 and a distance of
    // 40, k is 3 and the line is tested at 13.3 and 26.7.
    const int k = static_cast<int>(std::ceil(dist / diagonal));
    bool free = true;
    for (int v = 1; v < k && free; ++v) free = IsCellFree(last + u * (dist / k) * static_cast<float>(v));
    if (free) {
      ++i;
      continue;
    }
    // The line meets a gap, so the nodes around this spot stay to lead the route past it. The
    // comparisons with lastKept leave out earlier nodes that are already in the list.
    if (i - 2 > lastKept) q.push_back(p[i - 2]);
    if (i - 1 > lastKept) q.push_back(p[i - 1]);
    q.push_back(p[i]);
    if (i + 1 < n) q.push_back(p[i + 1]);
    if (i + 2 < n) q.push_back(p[i + 2]);
    lastKept = i + 2;
    i += 3;
  }
  q.push_back(p[n - 1]);
  path->swap(q);
}

bool RegularNet::FindPathFromPosition(const D3DXVECTOR3& position, NetNode* end, std::vector<NetNode*>* out,
                                      bool smooth) {
  NetNode* start = FindStartNode(position, end);
  if (!start) return false;
  if (start == end) {
    // Replaces the list with the one node, whereas FindPath appends to it.
    out->assign(1, start);
    return true;
  }
  return FindPath(start, end, out, smooth);
}

// Picks the corner of the surrounding cell that lies most nearly in the target's direction, so
// that a unit does not begin by stepping back. It returns null when the position is exactly the
// target's.
NetNode* RegularNet::FindStartNode(const D3DXVECTOR3& position, NetNode* target) {
  if (!target) return nullptr;
  const D3DXVECTOR3 t = target->Position() - position;
  if (t.x == 0.0f && t.y == 0.0f && t.z == 0.0f) return nullptr;
  const long long r = RowOf(position.y), c = ColumnOf(position.x);
  NetNode* const places[4] = {GetNode(r, c), GetNode(r, c + 1), GetNode(r + 1, c + 1), GetNode(r + 1, c)};
  NetNode* choice = nullptr;
  float best = 0.0f;
  for (NetNode* node : places) {
    if (!node) continue;
    const D3DXVECTOR3 v = node->Position() - position;
    // A node right at the position has no direction, and the cosine would divide by zero.
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) return node;
    const float vv = v.x * v.x + v.y * v.y + v.z * v.z, tt = t.x * t.x + t.y * t.y + t.z * t.z;
    const float cosine = (v.x * t.x + v.y * t.y + v.z * t.z) / std::sqrt(vv * tt);
    // Starting from 0 rules out corners more than 90 degrees off the way. If none is left, the
    // nearest node is used.
    if (cosine >= best) {
      best = cosine;
      choice = node;
    }
  }
  return choice ? choice : FindNearestNode(position);
}

// Far outside the grid it compares the distance to each listed node; otherwise it searches square
// rings round the cell.
NetNode* RegularNet::FindNearestNode(const D3DXVECTOR3& position) {
  const long long r = RowOf(position.y), c = ColumnOf(position.x);
  if (r < 0 || r >= m_LastRow || c < 0 || c >= m_LastColumn) {
    const long long overRow = r < 0 ? -r : r - m_LastRow;
    const long long overColumn = c < 0 ? -c : c - m_LastColumn;
    // The number of cells by which the position lies outside. Rings would visit about k squared
    // places before meeting the grid, so with 100 listed nodes the scan takes over from k = 10.
    const long long k = std::max(overRow, overColumn);
    // k is at most 1e15 + 2048: its square stays within a double's range.
    if (static_cast<double>(k) * static_cast<double>(k) >= static_cast<double>(m_AllNodes.size())) {
      NetNode* nearest = nullptr;
      float best = 0.0f;
      for (NetNode* node : m_AllNodes) {
        const D3DXVECTOR3 d = node->Position() - position;
        const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
        if (!nearest || distance < best) {
          nearest = node;
          best = distance;
        }
      }
      return nearest;
    }
  }
  if (NetNode* node = GetNode(r, c)) return node;
  const long long rings = std::max(m_LastColumn, m_LastRow);
  // The first node met on the innermost ring that has one is returned; distances within a ring are
  // not compared.
  for (long long i = 0; i <= rings; ++i) {
    const long long low = r - 1 - i, high = r + 1 + i, left = c - 1 - i, right = c + 1 + i;
    for (long long column = left; column <= right; ++column) {
      if (NetNode* node = GetNode(low, column)) return node;
      if (NetNode* node = GetNode(high, column)) return node;
    }
    // The rows above already covered the corners, so only the places between them are tried.
    for (long long row = low + 1; row < high; ++row) {
      if (NetNode* node = GetNode(row, left)) return node;
      if (NetNode* node = GetNode(row, right)) return node;
    }
  }
  return nullptr;
}

// A cell is free only if all four of its corners have nodes, so positions beyond the grid are not
// free.
bool RegularNet::IsCellFree(const D3DXVECTOR3& position) {
  const long long r = RowOf(position.y), c = ColumnOf(position.x);
  return GetNode(r, c) && GetNode(r, c + 1) && GetNode(r + 1, c + 1) && GetNode(r + 1, c);
}

NetNode* RegularNet::GetRandomNode() {
  // The list is made on first use and kept until Clear. FindPath and FindNearestNode use it too.
  if (!m_bAllNodesListed) {
    m_AllNodes.clear();
    for (auto& row : m_Rows)
      for (auto& node : row)
        if (node) m_AllNodes.push_back(node.get());
    m_bAllNodesListed = true;
  }
  if (m_AllNodes.empty()) return nullptr;
  return m_AllNodes[static_cast<size_t>(rand()) % m_AllNodes.size()];
}

NetNode* RegularNet::GetRandomNodeAround(const D3DXVECTOR3& position, float inner, float outer) {
  const long long r0 = RowOf(position.y), c0 = ColumnOf(position.x);
  const long long spanColumns = TruncateIndex(inner / m_fCellWidth);
  const long long spanRows = TruncateIndex(inner / m_fCellHeight);
  const long long firstColumn = std::max(0LL, c0 - spanColumns);
  const long long lastColumn = std::min(c0 + spanColumns, static_cast<long long>(m_LastColumn) - 1);
  const long long firstRow = std::max(0LL, r0 - spanRows);
  const long long lastRow = std::min(r0 + spanRows, static_cast<long long>(m_LastRow) - 1);
  std::vector<NetNode*> candidates;
  for (long long column = firstColumn; column <= lastColumn; ++column) {
    for (long long row = firstRow; row <= lastRow; ++row) {
      NetNode* node = GetNode(row, column);
      if (!node) continue;
      // Distances run between grid places, from the place of the position's cell, not from the
      // position itself.
      const float dy = static_cast<float>(r0 - row) * m_fCellHeight;
      const float dx = static_cast<float>(c0 - column) * m_fCellWidth;
      const float d = std::sqrt(dy * dy + dx * dx);
      if (inner <= d && d <= outer) candidates.push_back(node);
    }
  }
  if (candidates.empty()) return nullptr;
  return candidates[static_cast<size_t>(rand()) % candidates.size()];
}

// The net keeps ownership, so the pointer is good only until Clear.
NodeCollection* RegularNet::FindCollection(const std::string& name) {
  for (auto& collection : m_Collections)
    if (collection->m_Name == name) return collection.get();
  return nullptr;
}

// Destroys the nodes, so pointers handed out before, such as those in CPath::m_Nodes, must not be
// used afterwards. Resetting the flag makes GetRandomNode list the next grid afresh.
void RegularNet::Clear() {
  m_Collections.clear();
  m_Rows.clear();
  m_AllNodes.clear();
  m_bAllNodesListed = false;
  m_Front.clear();
  m_NextFront.clear();
}
