// Walk-surface files. The input is the file; its own key words are the
// expected key, so every input gets past the key test to the grid.
#include <RegularNet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegularNet::Key key = {0, 0, 0};
  if (size >= 20) std::memcpy(&key, data + 8, sizeof key);
  RegularNet net;
  if (!net.LoadFromMemory(data, size, key)) return 0;
  net.LinkNeighbours();
  NetNode* first = net.GetRandomNode();
  if (!first || net.m_AllNodes.empty()) return 0;
  NetNode* last = net.m_AllNodes.back();
  std::vector<NetNode*> path;
  net.FindPath(first, last, &path, true);
  net.FindNearestNode(D3DXVECTOR3(-3.0f, -3.0f, 0.0f));
  net.FindStartNode(D3DXVECTOR3(first->x + 0.5f, first->y + 0.5f, 0.0f), last);
  return 0;
}
