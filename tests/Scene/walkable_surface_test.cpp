/*
 * Tests the grid beneath walkable surfaces without a mesh: RegularNet is filled by hand, and
 * WalkableSurface receives such a net through a file. The usual path is Fill, then Build, then a
 * search or query. For a surface, LoadInto saves the net and loads it back, and the surface makes
 * its own links. Results are compared as (row, column) pairs worked out from node positions, while
 * points are given as (x, y), so the two read in opposite order. Log, storage and injected faults
 * are shared state that the fixture clears.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Log.h"
#include "NodeList.h"
#include "RegularNet.h"
#include "Storage.h"
#include "WalkableSurface.h"
#include "../fuzz/seed_files.h"
#include "../fuzz/surface_inputs.h"

namespace {

typedef std::set<std::pair<int, int>> Holes;  // (row, column)
typedef std::function<float(int, int)> HeightOf;

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    ResetMainLog();
    ResetMainStorage();
    disk.SetRoot(root.c_str());
    GetMainStorage()->AddStorage(&disk, true);
  }
  void TearDown() override {
    GetMainStorage()->RemoveStorage(&disk);
    ResetMainStorage();
    // A fault left over from a failed test would otherwise hit a file call in the next one.
    platform_testing::ClearFaults();
    ResetMainLog();
    platform_testing::ResetAll();
  }

  // pointsX by pointsY grid points from (minX, minY), every slot filled but the holes.
  static void Fill(RegularNet& net, int pointsX, int pointsY, float stepX = 1.0f, float stepY = 1.0f,
                   const HeightOf& height = nullptr, const Holes& holes = {}, float minX = 0.0f, float minY = 0.0f) {
    // Init takes the extent first, then the number of points, which is one more than the number of
    // cells: 4 points at step 2 span 6.
    net.Init(minX, minY, stepX * float(pointsX - 1), stepY * float(pointsY - 1), pointsX, pointsY);
    for (int r = 0; r < pointsY; ++r)
      for (int c = 0; c < pointsX; ++c)
        if (!holes.count({r, c})) net.AddNode(r, c, height ? height(r, c) : 0.0f);
  }
  // A built net: links and the listed nodes.
  static void Build(RegularNet& net) {
    // A link's cost comes from the number of links at its target, so the links have to be complete
    // before the costs can be right.
    net.BuildLinks();
    net.PrepareNodes();
  }
  std::string Path(const std::string& name) const { return root + "/" + name; }
  static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static bool Logged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }
  // The net saved for a source-less surface and loaded into it.
  bool LoadInto(WalkableSurface& surface, const RegularNet& net) {
    // The hash in the file must equal the one Load computes for its source, here null; a file with
    // another hash would be refused.
    if (!net.Save(Path("s.bin"), WalkableSurface::ComputeSourceHash(nullptr))) return false;
    return surface.Load("s.bin", nullptr, 0, 0);
  }
  static std::pair<int, int> Cell(const RegularNet& net, const NetNode* pNode) {
    // A missing node turns into a pair that no grid has, so a comparison fails instead of the test
    // crashing.
    if (!pNode) return {-1, -1};
    const D3DXVECTOR3& p = pNode->GetPosition();
    return {int(std::lround((p.y - net.GetMinY()) / net.GetStepY())),
            int(std::lround((p.x - net.GetMinX()) / net.GetStepX()))};
  }
  static std::vector<std::pair<int, int>> Cells(const RegularNet& net, const NetPath& path) {
    std::vector<std::pair<int, int>> out;
    for (const NetNode* pNode : path) out.push_back(Cell(net, pNode));
    return out;
  }

  std::string root;
  Storage::CDiskStorage disk;
};

TEST_F(SurfaceTest, LinksReachExistingNeighboursAndCostByTheirTargetsLinkCount) {
  RegularNet net;
  Fill(net, 3, 3);
  Build(net);
  // Straight neighbours come first, in the order row above, right, row below, left, then the
  // diagonals. The costs are 9 less the target's link count: the middle has 8 links and costs 1,
  // an edge node with 5 costs 4, a corner with 3 costs 6.
  struct Case {
    int row, column;
    std::vector<std::pair<int, int>> targets;  // in link order
    std::vector<float> costs;
  } cases[] = {
      {1, 1, {{0, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 0}, {0, 2}, {2, 0}, {2, 2}}, {4, 4, 4, 4, 6, 6, 6, 6}},
      {0, 1, {{0, 2}, {1, 1}, {0, 0}, {1, 0}, {1, 2}}, {6, 1, 6, 4, 4}},
      {0, 0, {{0, 1}, {1, 0}, {1, 1}}, {4, 4, 1}},
  };
  for (const Case& c : cases) {
    const NetNode* pNode = net.GetNode(c.row, c.column);
    ASSERT_EQ(pNode->GetLinkCount(), c.targets.size()) << c.row << "," << c.column;
    for (unsigned i = 0; i < pNode->GetLinkCount(); ++i) {
      EXPECT_EQ(Cell(net, pNode->GetLink(i)->target), c.targets[i]) << c.row << "," << c.column << " link " << i;
      EXPECT_EQ(pNode->GetLink(i)->cost, c.costs[i]) << c.row << "," << c.column << " link " << i;
    }
    EXPECT_EQ(pNode->GetLink(pNode->GetLinkCount()), nullptr);
  }

  // Without (0, 1), (0, 0) keeps only its link down: no diagonal past the missing neighbour.
  RegularNet gap;
  Fill(gap, 3, 3, 1, 1, nullptr, {{0, 1}});
  Build(gap);
  const NetNode* corner = gap.GetNode(0, 0);
  ASSERT_EQ(corner->GetLinkCount(), 1u);
  EXPECT_EQ(Cell(gap, corner->GetLink(0)->target), std::make_pair(1, 0));
  // Every connection is stored at both ends.
  for (unsigned i = 0; i < gap.GetListedCount(); ++i) {
    const NetNode* a = gap.GetListedNode(i);
    for (unsigned k = 0; k < a->GetLinkCount(); ++k) {
      const NetNode* b = a->GetLink(k)->target;
      bool back = false;
      for (unsigned j = 0; j < b->GetLinkCount(); ++j) back = back || b->GetLink(j)->target == a;
      EXPECT_TRUE(back);
    }
  }

  // A plain link costs the 3D distance until the costs are built; null targets add nothing.
  NetNode a(0, 0, 0), b(3, 0, 4);
  // The nodes are 3 apart in x and 4 in z, so height counts too: the distance is 5.
  a.AddLink(&b);
  a.AddLink(nullptr);
  ASSERT_EQ(a.GetLinkCount(), 1u);
  EXPECT_FLOAT_EQ(a.GetLink(0)->cost, 5.0f);
}

TEST_F(SurfaceTest, PathSearchFailsBetweenIslandsAndToItself) {
  RegularNet net;
  Fill(net, 5, 2, 1, 1, nullptr, {{0, 2}, {1, 2}});
  Build(net);
  NetNode* left = net.GetNode(0, 0);
  NetNode* right = net.GetNode(1, 4);
  // The marker shows whether a failed search touches the caller's path; it does not belong to the
  // net.
  NetNode marker(9, 9, 9);
  NetPath path{&marker};
  EXPECT_FALSE(net.FindPath(left, right, &path, false));
  EXPECT_FALSE(net.WasFound());
  EXPECT_EQ(path, NetPath{&marker});
  EXPECT_FALSE(net.FindPath(left, left, &path, false));
  EXPECT_FALSE(net.FindPath(nullptr, left, &path, false));
  EXPECT_EQ(path, NetPath{&marker});

  // From a point: the corner toward the target is the target itself, or the start of a search.
  path.clear();
  // The start node found here is the target itself. FindPath refuses such a pair, but from a point
  // it is a success with a path of one node.
  EXPECT_TRUE(net.FindPathFromPoint(D3DXVECTOR3(0.1f, 0.1f, 0), left, &path, false));
  EXPECT_EQ(path, NetPath{left});
  EXPECT_FALSE(net.FindPathFromPoint(D3DXVECTOR3(0.1f, 0.9f, 0), right, &path, false));
  RegularNet full;
  Fill(full, 4, 4);
  Build(full);
  NetPath fromPoint;
  // The corner toward (0, 3) is (0, 1). The way on dips to (1, 2), whose eight links make it cost
  // 1, where (0, 2) with five links would cost 4.
  EXPECT_TRUE(full.FindPathFromPoint(D3DXVECTOR3(0.2f, 0.2f, 0), full.GetNode(0, 3), &fromPoint, false));
  EXPECT_EQ(Cells(full, fromPoint), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {0, 3}}));
}

TEST_F(SurfaceTest, TraceBackTakesTheCheapestNeighbourAndTheFirstOnEqualCosts) {
  // From (0, 0) to (0, 2): (0, 1) and (1, 1) are both one wave nearer the start; (1, 1) has eight
  // links (cost 1) and (0, 1) five (cost 4).
  struct Case {
    bool equalCosts;
    std::vector<std::pair<int, int>> path;
  } cases[] = {{false, {{0, 0}, {1, 1}, {0, 2}}}, {true, {{0, 0}, {0, 1}, {0, 2}}}};
  for (const Case& c : cases) {
    RegularNet net;
    Fill(net, 4, 4);
    Build(net);
    NetNode* to = net.GetNode(0, 2);
    // The path is traced back from the target, so levelling the costs of its own links is enough
    // to remove the difference. The first in link order then wins: (0, 1) is the link to the left,
    // ahead of the diagonal to (1, 1).
    if (c.equalCosts)
      for (unsigned i = 0; i < to->GetLinkCount(); ++i) to->SetLinkCost(i, 2.0f);
    NetPath path;
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), to, &path, false));
    EXPECT_TRUE(net.WasFound());
    EXPECT_EQ(Cells(net, path), c.path) << c.equalCosts;
  }
}

TEST_F(SurfaceTest, SmoothingThinsAStraightPathWithinOneAndAHalfSteps) {
  // Column 1 is one step from the kept column 0, within 1.5 steps, and goes; column 2 is two steps
  // away and stays. Column 5 is one step from column 4 but stays as the end of the path.
  struct Case {
    bool smooth;
    std::vector<int> columns;
  } cases[] = {{false, {0, 1, 2, 3, 4, 5}}, {true, {0, 2, 4, 5}}};
  for (const Case& c : cases) {
    RegularNet net;
    // With two rows the inner nodes all have five links, so their costs are equal and the straight
    // link, which comes before the diagonal, keeps the path in row 0.
    Fill(net, 6, 2);
    Build(net);
    NetPath path;
    ASSERT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 5), &path, c.smooth));
    std::vector<int> columns;
    for (const auto& cell : Cells(net, path)) {
      EXPECT_EQ(cell.first, 0);
      columns.push_back(cell.second);
    }
    EXPECT_EQ(columns, c.columns) << c.smooth;
  }
}

TEST_F(SurfaceTest, NodeAtAPointIsTheCornerTowardTheTarget) {
  RegularNet net;
  // With the middle four points missing, each cell lacks at least one corner and the middle cell
  // lacks all four.
  Fill(net, 4, 4, 1, 1, nullptr, {{1, 1}, {2, 2}, {2, 1}, {1, 2}});
  Build(net);
  // Corners are judged by their direction from the point. For (0.5, 0.5) and a target at (3, 3), B
  // at (1, 0) and D at (0, 1) both give 0.5 x 2.5 - 0.5 x 2.5 = 0, A points away and C is missing.
  // D is looked at after B and takes the tie.
  struct Case {
    const char* what;
    D3DXVECTOR3 point;
    std::pair<int, int> target;
    std::pair<int, int> expected;
  } cases[] = {
      {"B and D both at right angles to the target: the later wins", {0.5f, 0.5f, 0}, {3, 3}, {1, 0}},
      {"the corner most nearly toward the target", {2.5f, 2.5f, 0}, {0, 3}, {2, 3}},
      {"a corner at the point, whatever the target", {3, 2, 0}, {0, 0}, {2, 3}},
      {"a cell without corners: the nearest node", {1.5f, 1.5f, 0}, {3, 3}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cell(net, net.GetNodeAt(c.point, net.GetNode(c.target.first, c.target.second))), c.expected) << c.what;
  EXPECT_EQ(net.GetNodeAt(D3DXVECTOR3(3, 3, 0), net.GetNode(3, 3)), nullptr);  // target at the point
  EXPECT_EQ(net.GetNodeAt(D3DXVECTOR3(0.5f, 0.5f, 0), nullptr), nullptr);
}

TEST_F(SurfaceTest, NearestNodeSearchesRingsNearTheGridAndScansFromFarAway) {
  RegularNet net;
  Fill(net, 6, 6, 2, 2, [](int r, int c) { return float(r + c); }, {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {1, 2}});
  Build(net);
  // A negative offset is cut toward zero, so -1 / 2 = -0.5 gives column 0. At x = 10.5 the column
  // is 5, the last, which starts no cell and is therefore treated as outside.
  struct Case {
    const char* what;
    D3DXVECTOR3 point;
    std::pair<int, int> expected;
  } cases[] = {
      {"own slot", {2.1f, 2.1f, 0}, {1, 1}},
      {"empty slot: first of ring 0 (row above, left to right)", {4.5f, 4.5f, 0}, {1, 1}},
      {"empty slot in the middle: ring 0 takes each column above, then below", {6.5f, 6.5f, 0}, {4, 2}},
      {"half a step below minimum x maps to column 0", {-1.0f, 4.5f, 0}, {2, 0}},
      {"last column counts as outside, one cell away", {10.5f, 4.5f, 0}, {2, 5}},
      {"far outside: the nearest listed node in 3D", {-1000.0f, 4.1f, 0}, {2, 0}},
      {"beyond any int: a scan, not a conversion", {-3e38f, 4.0f, 0}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Cell(net, net.FindNearestNode(c.point)), c.expected) << c.what;
  // NaN compares false with any number, so it belongs to no slot and is nearest to no node; the
  // answer is null.
  EXPECT_EQ(net.FindNearestNode(D3DXVECTOR3(std::nanf(""), 1, 0)), nullptr);

  // A net without steps (zero sizes) answers every point as outside.
  RegularNet flat;
  // Both steps become 0, so a division by the step gives no usable index. The list of nodes can
  // still answer, while the grid lookups have to refuse.
  flat.Init(0, 0, 0, 0, 3, 3);
  flat.AddNode(1, 1, 0);
  flat.PrepareNodes();
  EXPECT_NE(flat.FindNearestNode(D3DXVECTOR3(0, 0, 0)), nullptr);
  EXPECT_FALSE(flat.IsCellComplete(D3DXVECTOR3(0, 0, 0)));
  EXPECT_EQ(flat.CollectNodesAround(D3DXVECTOR3(0, 0, 0), 0, 10), nullptr);
}

TEST_F(SurfaceTest, CollectedNodesLieBetweenTheBoundsAndNeverOnTheLastRowOrColumn) {
  RegularNet net;
  Fill(net, 7, 7);
  Build(net);
  // A lower bound of 1 scans one cell each way. The straight neighbours are 1 away and the
  // diagonal ones 1.414, so an upper bound of 1.5 takes eight nodes and one of 1 takes four.
  // Around (6, 6) the neighbours in row 6 or column 6 are left out, which leaves (5, 5).
  struct Case {
    D3DXVECTOR3 centre;
    float lower, upper;
    std::set<std::pair<int, int>> possible;
  } cases[] = {
      // The scan reaches the lower bound only: a larger upper bound adds nothing.
      {{3, 3, 0}, 1.0f, 1.5f, {{2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 4}, {4, 2}, {4, 3}, {4, 4}}},
      {{3, 3, 0}, 1.0f, 100.0f, {{2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 4}, {4, 2}, {4, 3}, {4, 4}}},
      {{3, 3, 0}, 1.0f, 1.0f, {{2, 3}, {3, 2}, {3, 4}, {4, 3}}},
      {{6, 6, 0}, 1.0f, 10.0f, {{5, 5}}},
      {{0, 0, 0}, 0.0f, 0.0f, {{0, 0}}},
  };
  for (const Case& c : cases) {
    std::set<std::pair<int, int>> seen;
    // The choice is made with rand(), so many seeds are tried, and the answers together must equal
    // the candidates exactly, with none missing and none extra.
    for (unsigned seed = 1; seed <= 200; ++seed) {
      srand(seed);
      const NetNode* pNode = net.CollectNodesAround(c.centre, c.lower, c.upper);
      ASSERT_NE(pNode, nullptr);
      seen.insert(Cell(net, pNode));
    }
    EXPECT_EQ(seen, c.possible) << c.centre.x << "," << c.centre.y << " " << c.lower << ".." << c.upper;
  }
  // The scan still reaches one cell, where the farthest nodes are 1.414 away, below the lower
  // bound.
  EXPECT_EQ(net.CollectNodesAround(D3DXVECTOR3(3, 3, 0), 1.5f, 1.9f), nullptr);
  // Neither these bounds nor the coordinate below fit an int, and converting such a float is
  // undefined, so null has to be returned before any conversion.
  EXPECT_EQ(net.CollectNodesAround(D3DXVECTOR3(3, 3, 0), 1e30f, 1e30f), nullptr);
  EXPECT_EQ(net.CollectNodesAround(D3DXVECTOR3(-3e38f, 3, 0), 1, 2), nullptr);
}

TEST_F(SurfaceTest, SurfaceFileRoundTripsItsNodesColumnByColumn) {
  RegularNet net;
  const HeightOf height = [](int r, int c) { return 0.5f * float(r) - float(c); };
  Fill(net, 4, 3, 2.0f, 0.5f, height, {{0, 1}, {2, 3}}, -3.0f, 7.0f);
  const SurfaceHash hash = {{1, 2, 3}};
  ASSERT_TRUE(net.Save(Path("grid.bin"), hash));
  const std::string bytes = Bytes(Path("grid.bin"));
  // 12 points less two holes leave 10 records of 20 bytes, after a header of 52.
  ASSERT_EQ(bytes.size(), 52u + 20u * 10u);
  int32_t header[13];
  std::memcpy(header, bytes.data(), 52);
  // Format, version and the three words of the hash, in the order in which the file stores them.
  const int32_t expectedInts[] = {0, 1, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(header, expectedInts, sizeof expectedInts));
  float floats[6];
  std::memcpy(floats, bytes.data() + 20, 24);
  // The extent 6 x 1, the two steps and the minimum corner. The header then ends with the cell
  // counts 3 and 2, each one less than the points.
  const float expectedFloats[] = {6.0f, 1.0f, 2.0f, 0.5f, -3.0f, 7.0f};
  EXPECT_EQ(0, std::memcmp(floats, expectedFloats, sizeof floats));
  EXPECT_EQ(header[11], 3);
  EXPECT_EQ(header[12], 2);
  // Records column by column: column 0 rows 0..2, then column 1 rows 1..2, ...
  int32_t first[2], second[2], fourth[2];
  std::memcpy(first, bytes.data() + 52, 8);
  std::memcpy(second, bytes.data() + 72, 8);
  // Offset 112 is 52 + 3 x 20. Column 0 fills the first three records, and (0, 1) is a hole, so
  // the fourth holds row 1 of column 1.
  std::memcpy(fourth, bytes.data() + 112, 8);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(second[0], 1);
  EXPECT_EQ(second[1], 0);
  EXPECT_EQ(fourth[0], 1);
  EXPECT_EQ(fourth[1], 1);

  // A wanted count of 0 accepts whatever the file has on that axis. Otherwise 4 against the stored
  // 3 is refused, with the same message as a foreign hash.
  struct Case {
    int wantedX, wantedY;
    bool loads;
  } cases[] = {{0, 0, true}, {3, 2, true}, {3, 0, true}, {20, 20, false}, {0, 20, false}, {4, 2, false}};
  for (const Case& c : cases) {
    ResetMainLog();
    RegularNet loaded;
    EXPECT_EQ(loaded.Load("grid.bin", hash, c.wantedX, c.wantedY), c.loads) << c.wantedX << "x" << c.wantedY;
    EXPECT_EQ(Logged("is different from hashed"), !c.loads);
    if (!c.loads) {
      EXPECT_EQ(loaded.CountNodes(), 0u);
      continue;
    }
    EXPECT_EQ(loaded.CountNodes(), 10u);
    EXPECT_FLOAT_EQ(loaded.GetStepX(), 2.0f);
    EXPECT_FLOAT_EQ(loaded.GetMaxY(), 8.0f);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 4; ++col) {
        const NetNode* a = net.GetNode(r, col);
        const NetNode* b = loaded.GetNode(r, col);
        ASSERT_EQ(a == nullptr, b == nullptr) << r << "," << col;
        if (a) {
          EXPECT_EQ(a->GetPosition(), b->GetPosition());
        }
      }
    EXPECT_FLOAT_EQ(loaded.GetLowestHeight(), -3.0f + 0.0f);
    EXPECT_FLOAT_EQ(loaded.GetHighestHeight(), 1.0f);
  }
}

TEST_F(SurfaceTest, DamagedOrForeignSurfaceFilesAreRefusedWithTheirMessage) {
  RegularNet net;
  Fill(net, 3, 3);
  const SurfaceHash hash = {{7, 8, 9}};
  ASSERT_TRUE(net.Save(Path("good.bin"), hash));
  const std::string good = Bytes(Path("good.bin"));
  // Patches four bytes of a good file, so a case differs in one field: the format at 0, the
  // version at 4, the third hash word at 16 and the cell counts at 44 and 48.
  auto with = [&](size_t offset, int32_t value) {
    std::string bytes = good;
    std::memcpy(&bytes[offset], &value, 4);
    return bytes;
  };
  // With 2147483647 cells the number of points no longer fits a 32-bit int, so the size has to be
  // checked before that sum is used. A file that breaks off after its header is still accepted.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // null: loads
  } cases[] = {
      {"bad format", with(0, 5), "Error while loading surface, bad surface format. \n"},
      {"bad version", with(4, 2), "Error while loading surface, bad surface file header version. \n"},
      {"other hash", with(16, 10), "is different from hashed"},
      {"shorter than its header", good.substr(0, 51), "shorter than its header"},
      {"empty", "", "shorter than its header"},
      {"a huge grid", with(44, 1 << 30), "is too large"},
      {"huge both ways", with(48, 2147483647), "is too large"},
      {"header only", good.substr(0, 52), nullptr},
      {"a torn last record", good.substr(0, good.size() - 3), nullptr},
  };
  for (const Case& c : cases) {
    ResetMainLog();
    WriteBytes(Path("damaged.bin"), c.bytes);
    RegularNet loaded;
    EXPECT_EQ(loaded.Load("damaged.bin", hash, 0, 0), c.message == nullptr) << c.what;
    if (c.message) {
      EXPECT_TRUE(Logged(c.message)) << c.what << ": " << GetMainLog()->GetText();
    }
  }
  // A missing file is refused without a word.
  ResetMainLog();
  RegularNet none;
  EXPECT_FALSE(none.Load("missing.bin", hash, 0, 0));
  EXPECT_EQ(GetMainLog()->GetText(), "");

  // Records outside the grid are skipped; a later record for a slot replaces the earlier one.
  std::string bytes = good.substr(0, 52);
  auto record = [&](int32_t row, int32_t column, float h) {
    // The loaded position has to be (1, 1), so x and y follow from the slot and the 99s in the
    // record are ignored.
    const float xy[2] = {99, 99};
    bytes.append(reinterpret_cast<const char*>(&row), 4);
    bytes.append(reinterpret_cast<const char*>(&column), 4);
    bytes.append(reinterpret_cast<const char*>(xy), 8);
    bytes.append(reinterpret_cast<const char*>(&h), 4);
  };
  record(1, 1, 5.0f);
  record(3, 0, 1.0f);
  record(-1, 0, 1.0f);
  record(1, 1, 6.0f);
  WriteBytes(Path("records.bin"), bytes);
  RegularNet loaded;
  ASSERT_TRUE(loaded.Load("records.bin", hash, 0, 0));
  EXPECT_EQ(loaded.CountNodes(), 1u);
  EXPECT_EQ(loaded.GetNode(1, 1)->GetPosition(), D3DXVECTOR3(1, 1, 6));
}

TEST_F(SurfaceTest, FailedSaveReturnsFalseAndLeavesNoFile) {
  RegularNet net;
  Fill(net, 3, 3);
  const SurfaceHash hash = {{1, 1, 1}};
  // One fault strikes before the file exists and one after. In the second case the file has
  // already been created and has to be removed again.
  struct Case {
    const char* entry;
    int64_t error;
  } cases[] = {{"CreateFileA", ERROR_ACCESS_DENIED}, {"WriteFile", ERROR_DISK_FULL}};
  for (const Case& c : cases) {
    platform_testing::FailNext(c.entry, 1, c.error);
    EXPECT_FALSE(net.Save(Path("failed.bin"), hash)) << c.entry;
    EXPECT_FALSE(Exists(Path("failed.bin"))) << c.entry;
    platform_testing::ClearFaults();
  }
  // "\" separators reach the file.
  EXPECT_TRUE(net.Save(root + "\\saved.bin", hash));
  EXPECT_TRUE(Exists(Path("saved.bin")));
}

TEST_F(SurfaceTest, HeightsComeFromTheCellTriangleOnEachSideOfItsDiagonal) {
  // One cell 2 wide and 1 deep: A (0, 0) 0, B (2, 0) 0, C (2, 1) 1, D (0, 1) 0. Below the diagonal
  // the height is y, above it x / 2.
  RegularNet net;
  Fill(net, 3, 3, 2.0f, 1.0f, [](int r, int c) { return r == 1 && c == 1 ? 1.0f : 0.0f; }, {{2, 0}});
  WalkableSurface surface;
  ASSERT_TRUE(LoadInto(surface, net));
  // The side is decided in fractions of the cell. The point (1, 0.75) is 0.5 across and 0.75 up,
  // so above the diagonal with height 1 / 2 = 0.5. The point (1.5, 0.25) is 0.75 across and 0.25
  // up, so below it with height 0.25.
  struct Case {
    float x, y;
    bool found;
    float height;
  } cases[] = {
      {1.5f, 0.25f, true, 0.25f},  // below the diagonal
      {1.0f, 0.75f, true, 0.5f},   // above it, though nearer x than y in plain units
      {1.0f, 0.5f, true, 0.5f},    // on it
      {2.0f, 1.0f, true, 1.0f},    // at a grid point
      {-1.0f, 0.5f, true, 0.5f},   // half a step below minimum x: column 0, the same plane
      {1.0f, 1.5f, false, 0.0f},   // a cell with a missing corner
      {1e30f, 0.5f, false, 0.0f},  // no grid index at all
  };
  for (const Case& c : cases) {
    D3DXVECTOR3 point(-7, -7, -7);
    EXPECT_EQ(surface.GetHeightAt(c.x, c.y, &point), c.found) << c.x << "," << c.y;
    if (c.found) {
      EXPECT_EQ(point.x, c.x);
      EXPECT_EQ(point.y, c.y);
      EXPECT_NEAR(point.z, c.height, 1e-6f) << c.x << "," << c.y;
    }
  }
  // Off the complete cells, a point counts as near within step x + step y of the nearest node.
  struct Near {
    D3DXVECTOR3 point;
    bool near;
  } nears[] = {{{1.0f, 1.5f, 0.5f}, true}, {{1.0f, 1.5f, 4.0f}, false}};
  for (const Near& n : nears) {
    D3DXVECTOR3 point = n.point;
    EXPECT_EQ(surface.IsNearSurface(point.x, point.y, &point), n.near) << n.point.z;
  }
  D3DXVECTOR3 point;
  EXPECT_TRUE(surface.IsNearSurface(1.5f, 0.25f, &point));
  EXPECT_FLOAT_EQ(point.z, 0.25f);
  EXPECT_FLOAT_EQ(surface.GetMinHeight(), 0.0f);
  EXPECT_FLOAT_EQ(surface.GetMaxHeight(), 1.0f);

  // A net without nodes has nothing to be near.
  RegularNet empty;
  empty.Init(0, 0, 2, 2, 3, 3);
  WalkableSurface bare;
  // A file without records loads, so an initialised surface may still have no nodes.
  ASSERT_TRUE(LoadInto(bare, empty));
  EXPECT_TRUE(bare.IsInitialised());
  point = D3DXVECTOR3(1, 1, 0);
  EXPECT_FALSE(bare.IsNearSurface(1, 1, &point));
  EXPECT_EQ(bare.GetRandomNode(), nullptr);
}

TEST_F(SurfaceTest, UninitialisedSurfaceAnswersWithoutAGrid) {
  WalkableSurface surface;
  D3DXVECTOR3 point(1, 2, 3);
  // Without a grid the height query succeeds and leaves the point alone, so the caller keeps the
  // height it had.
  EXPECT_TRUE(surface.GetHeightAt(5, 5, &point));
  EXPECT_EQ(point, D3DXVECTOR3(1, 2, 3));
  EXPECT_TRUE(surface.IsNearSurface(5, 5, &point));
  EXPECT_EQ(surface.GetMinHeight(), 0.0f);
  EXPECT_EQ(surface.GetMaxHeight(), 0.0f);
  EXPECT_EQ(surface.GetNearestNode(0, 0), nullptr);
  EXPECT_EQ(surface.GetNode(0, 0), nullptr);
  EXPECT_EQ(surface.GetRandomNode(), nullptr);
  EXPECT_EQ(surface.GetRandomNodeAround(point, 0, 1), nullptr);
  NetPath path;
  NetNode a(0, 0, 0), b(1, 0, 0);
  EXPECT_FALSE(surface.FindPath(&a, &b, &path, false));
  EXPECT_FALSE(surface.FindPathFromPoint(point, &b, &path, false));
  EXPECT_FALSE(surface.Save(Path("never.bin")));
  EXPECT_TRUE(Logged("Error while saving surface. Trying to save uninitialized surface.\n"));
  EXPECT_FALSE(Exists(Path("never.bin")));
}

TEST_F(SurfaceTest, SurfaceQueriesFindNodesAndFillPathPoints) {
  RegularNet net;
  // With 10 x row + column each height names its slot: the 23 at the end of the path below is row
  // 2, column 3.
  Fill(net, 4, 3, 1, 1, [](int r, int c) { return float(r * 10 + c); }, {{1, 1}});
  WalkableSurface surface;
  ASSERT_TRUE(LoadInto(surface, net));
  ASSERT_EQ(surface.GetNet().GetListedCount(), 11u);
  for (unsigned i = 0; i < surface.GetNet().GetListedCount(); ++i)
    EXPECT_EQ(surface.GetNet().GetListedNode(i)->m_fCost, 0.0f);

  // The nearest node: own slot first, then the neighbours in a fixed turn.
  struct Case {
    float x, y;
    std::pair<int, int> expected;
  } cases[] = {{0.5f, 0.5f, {0, 0}}, {1.5f, 1.5f, {2, 1}}, {1.2f, 0.2f, {0, 1}}, {-0.5f, 0.2f, {0, 0}}};
  for (const Case& c : cases) EXPECT_EQ(Cell(net, surface.GetNearestNode(c.x, c.y)), c.expected) << c.x << "," << c.y;
  EXPECT_EQ(surface.GetNearestNode(50, 50), nullptr);

  NodeList points;
  points.m_Points.push_back({7, 7, 7, 7});
  points.m_Second.push_back({1, 1, 1, 1});
  NetNode* from = surface.GetNode(0, 0);
  NetNode* to = surface.GetNode(2, 3);
  ASSERT_TRUE(surface.FindPathPoints(from, to, &points, false));
  EXPECT_TRUE(points.m_bChanged);
  EXPECT_TRUE(points.m_Second.empty());
  // On a full grid four nodes would do, but the diagonals beside the hole are not linked, which
  // costs a fifth.
  ASSERT_EQ(points.m_Points.size(), 5u);  // round the missing (1, 1)
  EXPECT_EQ(points.m_Points.front().tag, 0);
  EXPECT_EQ(points.m_Points.front().x, 0.0f);
  EXPECT_EQ(points.m_Points.back().x, 3.0f);
  EXPECT_EQ(points.m_Points.back().y, 2.0f);
  EXPECT_EQ(points.m_Points.back().height, 23.0f);

  // Failure leaves the list as it was.
  NodeList kept;
  kept.m_Points.push_back({7, 7, 7, 7});
  EXPECT_FALSE(surface.FindPathPoints(from, from, &kept, false));
  EXPECT_FALSE(kept.m_bChanged);
  EXPECT_EQ(kept.m_Points.size(), 1u);

  // Surface paths are emptied first.
  NetNode marker(0, 0, 0);
  NetPath path{&marker};
  ASSERT_TRUE(surface.FindPath(from, to, &path, false));
  EXPECT_EQ(path.front(), from);
  path.assign(1, &marker);
  ASSERT_TRUE(surface.FindPathFromPoint(D3DXVECTOR3(2.5f, 1.5f, 12), to, &path, false));
  EXPECT_EQ(path.back(), to);
  EXPECT_NE(path.front(), &marker);
}

TEST_F(SurfaceTest, NodeSetsByNameAndReachability) {
  RegularNet net;
  Fill(net, 3, 3);
  Build(net);
  NodeCollection& sets = net.GetCollection();
  sets.AddNode("Gate", net.GetNode(0, 0));
  // Added twice, counted twice: a set keeps duplicates, which gives the node more weight in a
  // random draw.
  sets.AddNode("Gate", net.GetNode(0, 0));
  // The radius takes in the centre and the four straight neighbours, which lie exactly 1 away; the
  // corners at 1.414 stay out.
  sets.AddNodesByPosition("Ring", D3DXVECTOR3(1, 1, 0), 1.0f);
  ASSERT_NE(sets.FindSet("Ring"), nullptr);
  EXPECT_EQ(sets.FindSet("ring"), nullptr);
  EXPECT_EQ(sets.FindSet("Gate")->GetNodes().size(), 2u);
  std::vector<std::pair<int, int>> ring;
  for (const NetNode* pNode : sets.FindSet("Ring")->GetNodes()) ring.push_back(Cell(net, pNode));
  EXPECT_EQ(ring, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}}));
  srand(11);
  const int r = rand();
  // Seeding again with the same value replays the number just taken, so the expected index is
  // known: rand() modulo the set's size of 5.
  srand(11);
  EXPECT_EQ(sets.GetRandomNode("Ring"), sets.FindSet("Ring")->GetNodes()[size_t(r) % 5]);
  EXPECT_EQ(sets.GetRandomNode("None"), nullptr);
  // Creating a set under a name in use adds a second one, and FindSet goes on returning the first.
  NodeSet* twin = sets.CreateSet("Gate");
  EXPECT_NE(twin, sets.FindSet("Gate"));
  EXPECT_EQ(twin->GetRandomNode(), nullptr);
  sets.AddNodes("Area", nullptr);
  EXPECT_TRUE(Logged("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n"));
  EXPECT_NE(sets.FindSet("Area"), nullptr);
  sets.Clear();
  EXPECT_EQ(sets.GetSetCount(), 0u);

  EXPECT_TRUE(net.AllNodeReachable());
  RegularNet islands;
  Fill(islands, 5, 2, 1, 1, nullptr, {{0, 2}, {1, 2}});
  Build(islands);
  EXPECT_FALSE(islands.AllNodeReachable());
  EXPECT_TRUE(Logged("Warning not all nodes are reachable.\n"));
  RegularNet empty;
  EXPECT_FALSE(empty.AllNodeReachable());
  EXPECT_TRUE(Logged("Error at RegularNet::AllNodeReachable nodes list is empty.\n"));
}

TEST_F(SurfaceTest, RemovedNodeLeavesNoLinkOrListEntryBehind) {
  RegularNet net;
  Fill(net, 3, 3);
  Build(net);
  net.RemoveNode(1, 1);
  EXPECT_EQ(net.GetListedCount(), 8u);
  for (unsigned i = 0; i < net.GetListedCount(); ++i) {
    const NetNode* pNode = net.GetListedNode(i);
    for (unsigned k = 0; k < pNode->GetLinkCount(); ++k) EXPECT_NE(Cell(net, pNode->GetLink(k)->target), std::make_pair(1, 1));
  }
  NetPath path;
  EXPECT_TRUE(net.FindPath(net.GetNode(0, 0), net.GetNode(2, 2), &path, false));
  // The path is (0, 0), one node beside the middle on each of two sides, then (2, 2). The diagonal
  // between those two was linked while the middle existed and stays after the removal. Links built
  // anew without the middle would lack it, and the path would need five nodes.
  EXPECT_EQ(path.size(), 4u);
  // Replacing a linked node is a removal too.
  net.AddNode(0, 1, 4.0f);
  EXPECT_EQ(net.GetNode(0, 1)->GetLinkCount(), 0u);
  EXPECT_FALSE(net.FindPath(net.GetNode(0, 0), net.GetNode(0, 1), &path, false));
}

TEST_F(SurfaceTest, FuzzSeedsLoadSearchAndSaveAgain) {
  // Runs the stored fuzz inputs as an ordinary test, with this test's root as the place for their
  // files.
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("surface", [&](const uint8_t* data, size_t size) {
    fuzz_inputs::SurfaceFile(root, data, size);
  }));
}

}  // namespace
