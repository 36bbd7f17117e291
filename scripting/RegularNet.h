// The walk grid: a regular net of walk nodes with links to their neighbours,
// a breadth-first path search, smoothing and node queries.
#pragma once

#include <d3dx9.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RegularNet;
struct NetNode;

// The path-search variant: off at start; the town's tuning link writes it.
extern bool UseAltPathFinding;

struct NetLink {
  float m_fWeight = 0.0f;
  NetNode* m_pNode = nullptr;
};

struct NetNode {
  NetNode(float x, float y, float z) : x(x), y(y), z(z) { m_Links.reserve(8); }
  D3DXVECTOR3 Position() const { return D3DXVECTOR3(x, y, z); }

  float x, y, z;
  // INT_MAX: untouched by the current search; -1: its start; 1, 2, ...:
  // the wave that reached it.
  int m_Wave = 0;
  std::vector<NetLink> m_Links;
};

// A named set of nodes of one grid; a node may be listed more than once.
class NodeCollection {
 public:
  NodeCollection(RegularNet* net, const std::string& name) : m_pNet(net), m_Name(name) {}
  // Appends every listed node of the grid within `radius` of the position.
  void AddNodes(const D3DXVECTOR3& position, float radius);

  RegularNet* m_pNet;
  std::string m_Name;
  std::vector<NetNode*> m_Nodes;
};

class RegularNet {
 public:
  // Three 32-bit words identifying the geometry a saved grid was made from.
  struct Key {
    uint32_t x, y, z;
  };
  // A walk-surface file: a 52-byte header, then 20-byte node records.
  static const unsigned kHeaderSize = 52;
  static const unsigned kRecordSize = 20;
  // Files naming a larger last column or row are refused.
  static const int kMaxLastIndex = 2048;

  RegularNet() = default;
  ~RegularNet() { Clear(); }
  RegularNet(const RegularNet&) = delete;
  RegularNet& operator=(const RegularNet&) = delete;

  void Init(float originX, float originY, float extentX, float extentY, int columns, int rows);
  void AddNode(int row, int column, float z);
  // Reads a walk-surface file through the main storage.
  bool Load(const std::string& fileName, const Key& key);
  // Reads a walk-surface file held in memory.
  bool LoadFromMemory(const uint8_t* data, size_t size, const Key& key);
  void LinkNeighbours();
  bool FindPath(NetNode* start, NetNode* end, std::vector<NetNode*>* out, bool smooth);
  bool FindPathFromPosition(const D3DXVECTOR3& position, NetNode* end, std::vector<NetNode*>* out, bool smooth);
  NetNode* FindStartNode(const D3DXVECTOR3& position, NetNode* target);
  NetNode* FindNearestNode(const D3DXVECTOR3& position);
  bool IsCellFree(const D3DXVECTOR3& position);
  NetNode* GetRandomNode();
  NetNode* GetRandomNodeAround(const D3DXVECTOR3& position, float inner, float outer);
  NodeCollection* FindCollection(const std::string& name);
  void SmoothPathAlt(std::vector<NetNode*>* path);
  void Clear();

  // The node of a place, none outside the grid or where it holds none.
  NetNode* GetNode(long long row, long long column) const;
  // Grid indices of a position, truncated toward zero.
  long long RowOf(float y) const;
  long long ColumnOf(float x) const;
  size_t NodeCount() const;

  std::vector<std::vector<std::unique_ptr<NetNode>>> m_Rows;
  bool m_bAllNodesListed = false;
  std::vector<NetNode*> m_AllNodes;
  float m_fExtentX = 0.0f, m_fExtentY = 0.0f;
  float m_fCellWidth = 0.0f, m_fCellHeight = 0.0f;
  float m_fOriginX = 0.0f, m_fOriginY = 0.0f;
  int m_LastColumn = 0, m_LastRow = 0;
  std::vector<NetNode*> m_Front, m_NextFront;
  bool m_bPathFound = false;
  std::vector<std::unique_ptr<NodeCollection>> m_Collections;

 private:
  void ExpandWave(int wave, NetNode* end);
  bool TracePath(NetNode* start, NetNode* end, std::vector<NetNode*>* out);
  void Thin(std::vector<NetNode*>* path);
};
