// The walk grid on a 6 x 6 surface of unit cells with a hole at row 2,
// column 2.
#include <WalkSurface.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using Place = std::pair<int, int>;

class WalkGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    UseAltPathFinding = false;
    net().Init(0.0f, 0.0f, 5.0f, 5.0f, 6, 6);
    for (int row = 0; row < 6; ++row)
      for (int column = 0; column < 6; ++column)
        if (Place(row, column) != Place(2, 2)) net().AddNode(row, column, 0.0f);
    net().LinkNeighbours();
    surface_.m_bReady = true;
  }
  void TearDown() override { UseAltPathFinding = false; }

  RegularNet& net() { return surface_.m_Net; }
  NetNode* node(int row, int column) { return net().GetNode(row, column); }
  Place PlaceOf(const NetNode* n) { return Place(static_cast<int>(n->y), static_cast<int>(n->x)); }
  std::vector<Place> Places(const std::vector<NetNode*>& nodes) {
    std::vector<Place> places;
    for (const NetNode* n : nodes) places.push_back(PlaceOf(n));
    return places;
  }

  WalkSurface surface_;
};

TEST_F(WalkGrid, LinksGoAroundTheHoleAndWeighTowardTheEdges) {
  EXPECT_EQ(35u, net().NodeCount());
  struct Link {
    Place place;
    float weight;
  };
  const struct {
    Place node;
    std::vector<Link> links;
  } cases[] = {
      // Beside the hole: no diagonal across the missing right side.
      {{2, 1}, {{{1, 1}, 2}, {{3, 1}, 2}, {{2, 0}, 4}, {{1, 0}, 4}, {{3, 0}, 4}}},
      // A corner: two sides and the diagonal between them.
      {{0, 0}, {{{0, 1}, 4}, {{1, 0}, 4}, {{1, 1}, 2}}},
      // Inside, away from the hole: every neighbour has all eight links.
      {{4, 4}, {{{3, 4}, 1}, {{4, 5}, 4}, {{5, 4}, 4}, {{4, 3}, 1},
                {{3, 3}, 2}, {{3, 5}, 4}, {{5, 3}, 4}, {{5, 5}, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node.first << "," << c.node.second);
    const NetNode* n = node(c.node.first, c.node.second);
    ASSERT_EQ(c.links.size(), n->m_Links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(c.links[i].place, PlaceOf(n->m_Links[i].m_pNode)) << "link " << i;
      EXPECT_EQ(c.links[i].weight, n->m_Links[i].m_fWeight) << "link " << i;
    }
  }
}

TEST_F(WalkGrid, PathsStartAndEndOnTheirNodes) {
  std::vector<NetNode*> path;
  EXPECT_FALSE(net().FindPath(node(3, 3), node(3, 3), &path, false));
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(net().FindPathFromPosition(D3DXVECTOR3(3.4f, 3.4f, 0.0f), node(3, 3), &path, false));
  EXPECT_EQ(std::vector<Place>{Place(3, 3)}, Places(path));
  EXPECT_FALSE(net().FindPath(nullptr, node(3, 3), &path, false));
}

TEST_F(WalkGrid, OfEquallyShortPathsTheOneAwayFromTheEdgeWins) {
  std::vector<NetNode*> path;
  ASSERT_TRUE(net().FindPath(node(0, 0), node(0, 2), &path, false));
  EXPECT_EQ((std::vector<Place>{{0, 0}, {1, 1}, {0, 2}}), Places(path));
  // Around the hole, never across a corner of it; of the two equal ways
  // back from the end the first link wins.
  path.clear();
  ASSERT_TRUE(net().FindPath(node(2, 1), node(2, 3), &path, false));
  EXPECT_EQ((std::vector<Place>{{2, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 3}}), Places(path));
}

TEST_F(WalkGrid, ThinningKeepsBothEnds) {
  std::vector<NetNode*> raw, thinned;
  ASSERT_TRUE(net().FindPath(node(5, 0), node(5, 5), &raw, false));
  ASSERT_TRUE(net().FindPath(node(5, 0), node(5, 5), &thinned, true));
  EXPECT_EQ(6u, raw.size());
  EXPECT_LT(thinned.size(), raw.size());
  EXPECT_EQ(Place(5, 0), PlaceOf(thinned.front()));
  EXPECT_EQ(Place(5, 5), PlaceOf(thinned.back()));
  // A three-node path within reach of its start thins to its ends.
  std::vector<NetNode*> line;
  ASSERT_TRUE(net().FindPath(node(5, 3), node(5, 5), &line, true));
  EXPECT_EQ((std::vector<Place>{{5, 3}, {5, 5}}), Places(line));
}

TEST_F(WalkGrid, AlternativeSmoothing) {
  // Two nodes stay as they are.
  std::vector<NetNode*> two{node(0, 0), node(5, 5)};
  net().SmoothPathAlt(&two);
  EXPECT_EQ((std::vector<Place>{{0, 0}, {5, 5}}), Places(two));
  // A climb steeper than 5 degrees keeps its node.
  node(4, 3)->z = 1.0f;
  std::vector<NetNode*> climb{node(4, 0), node(4, 1), node(4, 2), node(4, 3), node(4, 4), node(4, 5)};
  net().SmoothPathAlt(&climb);
  EXPECT_EQ((std::vector<Place>{{4, 0}, {4, 3}, {4, 5}}), Places(climb));
  // A sight line through the hole keeps the nodes around the block; those
  // appended after it reach the end, which then stands twice.
  std::vector<NetNode*> blocked{node(2, 0), node(1, 1), node(2, 3), node(3, 4), node(3, 5)};
  net().SmoothPathAlt(&blocked);
  EXPECT_EQ((std::vector<Place>{{2, 0}, {1, 1}, {2, 3}, {3, 4}, {3, 5}, {3, 5}}), Places(blocked));
  // The switch picks it for smoothed searches.
  UseAltPathFinding = true;
  std::vector<NetNode*> path;
  ASSERT_TRUE(net().FindPath(node(4, 0), node(4, 5), &path, true));
  EXPECT_EQ(Place(4, 0), PlaceOf(path.front()));
  EXPECT_EQ(Place(4, 5), PlaceOf(path.back()));
}

TEST_F(WalkGrid, StartNodes) {
  // On a node: that node whatever the target.
  for (const Place& target : {Place(0, 0), Place(5, 5), Place(0, 5)})
    EXPECT_EQ(node(3, 3), net().FindStartNode(node(3, 3)->Position(), node(target.first, target.second)));
  // Between nodes: the corner of the cell facing the target.
  EXPECT_EQ(node(4, 4), net().FindStartNode(D3DXVECTOR3(3.5f, 3.5f, 0.0f), node(5, 5)));
  EXPECT_EQ(node(3, 3), net().FindStartNode(D3DXVECTOR3(3.5f, 3.5f, 0.0f), node(0, 0)));
  // Standing on the target: none.
  EXPECT_EQ(nullptr, net().FindStartNode(node(1, 1)->Position(), node(1, 1)));
}

TEST_F(WalkGrid, NearestNodesOutsideTheGrid) {
  net().GetRandomNode();  // lists the nodes
  // Six cells out (6 x 6 >= 35 nodes): the nearest node by a full search.
  EXPECT_EQ(node(3, 0), net().FindNearestNode(D3DXVECTOR3(-6.0f, 3.0f, 0.0f)));
  // One cell out: the first node of the rings, the low row first.
  EXPECT_EQ(node(2, 0), net().FindNearestNode(D3DXVECTOR3(-1.0f, 3.0f, 0.0f)));
  // In the hole: the ring around it.
  EXPECT_EQ(node(1, 1), net().FindNearestNode(D3DXVECTOR3(2.2f, 2.2f, 0.0f)));
}

TEST_F(WalkGrid, RandomNodes) {
  srand(1);
  EXPECT_EQ(net().m_AllNodes.size(), 0u);
  NetNode* n = net().GetRandomNode();
  ASSERT_EQ(35u, net().m_AllNodes.size());
  EXPECT_EQ(net().m_AllNodes[41 % 35], n);
  EXPECT_EQ(nullptr, net().GetRandomNodeAround(node(3, 3)->Position(), 2.0f, 1.0f));
  // Exactly one cell away: the four sides.
  for (int i = 0; i < 20; ++i) {
    NetNode* around = net().GetRandomNodeAround(node(3, 3)->Position(), 1.0f, 1.0f);
    ASSERT_NE(nullptr, around);
    const D3DXVECTOR3 d = around->Position() - node(3, 3)->Position();
    EXPECT_EQ(1.0f, d.x * d.x + d.y * d.y);
  }
  RegularNet empty;
  EXPECT_EQ(nullptr, empty.GetRandomNode());
}

TEST_F(WalkGrid, NodesNearAPlace) {
  EXPECT_EQ(node(3, 3), surface_.FindNodeNear(3.5f, 3.5f));
  // In the hole: the cell above it first.
  EXPECT_EQ(node(3, 2), surface_.FindNodeNear(2.5f, 2.5f));
  // Past the last row and column: places outside count as missing.
  EXPECT_EQ(node(5, 5), surface_.FindNodeNear(6.2f, 6.2f));
  EXPECT_EQ(nullptr, surface_.FindNodeNear(9.0f, 9.0f));
}

TEST_F(WalkGrid, NodeCollections) {
  net().GetRandomNode();
  net().m_Collections.emplace_back(new NodeCollection(&net(), "Square"));
  NodeCollection* square = net().FindCollection("Square");
  ASSERT_NE(nullptr, square);
  EXPECT_EQ(nullptr, net().FindCollection("square"));
  square->AddNodes(node(4, 4)->Position(), 1.0f);
  EXPECT_EQ(5u, square->m_Nodes.size());
  square->AddNodes(node(4, 4)->Position(), 1.0f);
  EXPECT_EQ(10u, square->m_Nodes.size());
}

}  // namespace
