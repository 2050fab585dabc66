/*
 * Keeps the nodes of a grid in slots that own them, links neighbours, and answers path and
 * position queries over them. Everything else (links, the gathered list, node sets, paths) holds
 * raw pointers into those slots. The usual order is Init, AddNode for the filled slots (Load does
 * both), BuildLinks once, then ListNodes through one of its callers, because the random pick, the
 * radius sets, the far nearest-node scan and the reachability test see only gathered nodes.
 * FindPath writes its wave numbers into the nodes themselves, so searches on one net cannot
 * overlap.
 */
#include "RegularNet.h"

#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "DebugInfo.h"
#include "FileUtils.h"
#include "Log.h"
#include "Storage.h"
#include "MathUtils.h"

namespace {

// Truncation toward zero, refused where the value is no int.
bool ToIndex(float value, int* out) {
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
  // well. Casting such a value to int would be undefined; on refusal the output keeps its old
  // value.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return false;
  *out = static_cast<int>(value);
  return true;
}

// Little-endian 4-byte fields of the surface file.
template <class T>
T ReadField(const uint8_t* p) {
  // The copy avoids a misaligned read, as fields are addressed by byte offset. T has to be a
  // 4-byte type.
  T v;
  std::memcpy(&v, p, 4);
  return v;
}
template <class T>
void AppendField(std::vector<uint8_t>* out, T v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
  out->insert(out->end(), p, p + 4);
}

// Shared by two refusals in Load: a hash that differs and a cell count other than the wanted one.
const char* const kHashWarning =
    "Warning trying to load surface, while object (to generate surface from) is different from hashed. \n";

}  // namespace

// NetNode

NetNode::NetNode(float x, float y, float height) : m_vPosition(x, y, height), m_fCost(FLT_MAX) { m_Links.reserve(8); }

void NetNode::AddLink(NetNode* target) {
  if (!target) return;
  // This distance is a first cost only; BuildLinks replaces it with one based on the target's link
  // count.
  m_Links.push_back({NodeDistance(m_vPosition, target->m_vPosition), target});
}

void NetNode::RemoveLinksTo(const NetNode* target) {
  m_Links.erase(std::remove_if(m_Links.begin(), m_Links.end(), [&](const Link& l) { return l.target == target; }),
                m_Links.end());
}

// NodeSet and NodeCollection

void NodeSet::AddNodesInRadius(const D3DXVECTOR3& centre, float radius) {
  // Only gathered nodes are considered, so the net has to be filled before the first call. Nodes
  // are appended without a duplicate check: two overlapping circles put the shared nodes in twice,
  // which makes GetRandomNode favour them.
  m_pOwner->ListNodes();
  for (NetNode* pNode : m_pOwner->m_Listed)
    if (NodeDistance(pNode->m_vPosition, centre) <= radius) m_Nodes.push_back(pNode);
}

NetNode* NodeSet::GetRandomNode() const {
  if (m_Nodes.empty()) return nullptr;
  return m_Nodes[static_cast<size_t>(rand()) % m_Nodes.size()];
}

// With several sets of one name the earliest wins, so a second set made through CreateSet is
// reachable only by the pointer it returned.
NodeSet* NodeCollection::FindSet(const std::string& name) const {
  for (const std::unique_ptr<NodeSet>& pSet : m_Sets)
    if (pSet->GetName() == name) return pSet.get();
  return nullptr;
}

NodeSet* NodeCollection::CreateSet(const std::string& name) {
  m_Sets.emplace_back(new NodeSet(m_pOwner, name));
  // The sets are held by unique_ptr, so this pointer stays valid while the vector grows, until
  // Clear.
  return m_Sets.back().get();
}

NodeSet* NodeCollection::FindOrCreate(const std::string& name) {
  NodeSet* pSet = FindSet(name);
  return pSet ? pSet : CreateSet(name);
}

void NodeCollection::AddNode(const std::string& name, NetNode* pNode) { FindOrCreate(name)->AddNode(pNode); }

void NodeCollection::AddNodesByPosition(const std::string& name, const D3DXVECTOR3& centre, float radius) {
  FindOrCreate(name)->AddNodesInRadius(centre, radius);
}

void NodeCollection::AddNodes(const std::string& name, GeomObject*) {
  FindOrCreate(name);
  LogPrintf(GetMainLog(), "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
}

NetNode* NodeCollection::GetRandomNode(const std::string& name) const {
  NodeSet* pSet = FindSet(name);
  return pSet ? pSet->GetRandomNode() : nullptr;
}

// RegularNet: building

RegularNet::RegularNet() : m_fLowest(FLT_MAX), m_fHighest(-FLT_MAX), m_Collection(this) {}

// The sets hold raw node pointers, so they are dropped before the rows that own the nodes.
RegularNet::~RegularNet() { m_Collection.Clear(); }

void RegularNet::Init(float minX, float minY, float sizeX, float sizeY, int pointsX, int pointsY) {
  // Points are the posts and cells the gaps between them: 5 points over a size of 8 give 4 cells
  // with a step of 2.
  m_nCellsX = pointsX - 1;
  m_nCellsY = pointsY - 1;
  m_fSizeX = sizeX;
  m_fSizeY = sizeY;
  m_fMinX = minX;
  m_fMinY = minY;
  m_fStepX = sizeX / float(m_nCellsX);
  m_fStepY = sizeY / float(m_nCellsY);
  // A grid made again drops the old nodes, and with them everything that referred to them.
  m_Rows.clear();
  // The flag is reset together with the list; if it stayed set, ListNodes would never gather the
  // nodes of the new grid.
  m_Listed.clear();
  m_bListed = false;
  m_Collection.Clear();
  if (m_nCellsX <= 0 || m_nCellsY <= 0) return;
  m_Rows.resize(size_t(pointsY));
  for (auto& row : m_Rows) row.resize(size_t(pointsX));
}

// Indices are 64-bit so that callers can ask for row - 1 or column + 1 of any int index without
// overflow. The neighbour tests rely on getting null outside the grid.
NetNode* RegularNet::Slot(int64_t row, int64_t column) const {
  if (row < 0 || row >= int64_t(m_Rows.size())) return nullptr;
  const auto& slots = m_Rows[size_t(row)];
  if (column < 0 || column >= int64_t(slots.size())) return nullptr;
  return slots[size_t(column)].get();
}

NetNode* RegularNet::GetNode(int row, int column) const { return Slot(row, column); }

void RegularNet::AddNode(int row, int column, float height) {
  if (row < 0 || size_t(row) >= m_Rows.size() || column < 0 || size_t(column) >= m_Rows[size_t(row)].size()) return;
  // The old node has to go through RemoveNode, not just be overwritten, because its neighbours and
  // the list still point to it.
  RemoveNode(row, column);
  m_Rows[size_t(row)][size_t(column)].reset(
      new NetNode(float(column) * m_fStepX + m_fMinX, float(row) * m_fStepY + m_fMinY, height));
  // The height range only widens here; RemoveNode does not narrow it again.
  if (height < m_fLowest) m_fLowest = height;
  if (height > m_fHighest) m_fHighest = height;
}

void RegularNet::RemoveNode(int row, int column) {
  NetNode* pNode = Slot(row, column);
  if (!pNode) return;
  // Links are symmetric: the node's own links name every node that links back.
  for (const NetNode::Link& link : pNode->m_Links) link.target->RemoveLinksTo(pNode);
  m_Listed.erase(std::remove(m_Listed.begin(), m_Listed.end(), pNode), m_Listed.end());
  // Resetting the slot frees the node, so this comes last, after the neighbours' links and the
  // list entry are gone.
  m_Rows[size_t(row)][size_t(column)].reset();
}

// Runs in two passes, since a link's cost needs the final link count of its target. A second call
// would append every link again and so spoil the counts.
void RegularNet::BuildLinks() {
  const int64_t rows = int64_t(m_Rows.size());
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t columns = int64_t(m_Rows[size_t(r)].size());
    for (int64_t c = 0; c < columns; ++c) {
      NetNode* pNode = Slot(r, c);
      if (!pNode) continue;
      NetNode* up = Slot(r - 1, c);
      NetNode* right = Slot(r, c + 1);
      NetNode* down = Slot(r + 1, c);
      NetNode* left = Slot(r, c - 1);
      // Orthogonal links go in before diagonal ones, and FindPath keeps the first of equally cheap
      // links, so straight steps win ties.
      pNode->AddLink(up);
      pNode->AddLink(right);
      pNode->AddLink(down);
      pNode->AddLink(left);
      // A diagonal needs both orthogonal neighbours, so a path never cuts the corner of a hole.
      // The far node sees the same two nodes as its own neighbours and links back, which keeps
      // links symmetric as RemoveNode expects.
      if (up) {
        if (left) pNode->AddLink(Slot(r - 1, c - 1));
        if (right) pNode->AddLink(Slot(r - 1, c + 1));
      }
      if (down) {
        if (left) pNode->AddLink(Slot(r + 1, c - 1));
        if (right) pNode->AddLink(Slot(r + 1, c + 1));
      }
    }
  }
  // In a full 3 x 3 grid the centre has 8 links and costs 1 to enter, an edge node has 5 and costs
  // 4, a corner has 3 and costs 6. Paths are thus drawn away from borders and holes.
  for (auto& row : m_Rows)
    for (auto& pNode : row)
      if (pNode)
        for (NetNode::Link& link : pNode->m_Links) link.cost = float(9 - int(link.target->m_Links.size()));
}

void RegularNet::ListNodes() {
  // The list is gathered once per grid. A node added after that stays out of it until Init clears
  // the flag.
  if (m_bListed) return;
  for (auto& row : m_Rows)
    for (auto& pNode : row)
      if (pNode) m_Listed.push_back(pNode.get());
  m_bListed = true;
}

NetNode* RegularNet::GetAllNodes() {
  ListNodes();
  if (m_Listed.empty()) return nullptr;
  return m_Listed[static_cast<size_t>(rand()) % m_Listed.size()];
}

void RegularNet::PrepareNodes() {
  // Called for its gathering; the random node it returns is ignored, though rand() still advances
  // when nodes exist.
  GetAllNodes();
  for (NetNode* pNode : m_Listed) pNode->m_fCost = 0.0f;
}

void RegularNet::ResetWaves() {
  for (auto& row : m_Rows)
    for (auto& pNode : row)
      if (pNode) pNode->m_nWave = NetNode::kUnvisited;
}

unsigned RegularNet::CountNodes() const {
  unsigned n = 0;
  for (const auto& row : m_Rows)
    for (const auto& pNode : row) n += pNode ? 1 : 0;
  return n;
}

// RegularNet: queries

bool RegularNet::GetCell(float x, float y, int* pRow, int* pColumn) const {
  // Truncation toward zero puts a point less than one step below the minimum into index 0: with
  // minimum 0 and step 2, y = -1 gives -0.5 and so row 0.
  return ToIndex((y - m_fMinY) / m_fStepY, pRow) && ToIndex((x - m_fMinX) / m_fStepX, pColumn);
}

// Waves spread from the start until the target is met, then the path is read backwards along
// falling wave numbers. The number of steps is therefore minimal, and link costs only choose among
// neighbours of the same wave. Equal ends count as failure; FindPathFromPoint handles that case
// itself.
bool RegularNet::FindPath(NetNode* from, NetNode* to, NetPath* path, bool smooth) {
  if (!from || !to || from == to) return false;
  m_bFound = false;
  ResetWaves();
  m_Current.clear();
  m_Next.clear();
  m_Current.push_back(from);
  // Any value other than kUnvisited keeps the waves from entering the start again.
  from->m_nWave = NetNode::kStart;

  int32_t generation = 0;
  while (!m_Current.empty() && !m_bFound) {
    ++generation;
    for (size_t i = 0; i < m_Current.size() && !m_bFound; ++i) {
      for (const NetNode::Link& link : m_Current[i]->m_Links) {
        NetNode* target = link.target;
        if (target->m_nWave != NetNode::kUnvisited) continue;
        // Marked when queued, not when expanded, so a node reached from several neighbours enters
        // the next wave once.
        target->m_nWave = generation;
        m_Next.push_back(target);
        if (target == to) {
          m_bFound = true;
          break;
        }
      }
    }
    m_Current.swap(m_Next);
    m_Next.clear();
  }
  m_Current.clear();
  m_Next.clear();
  if (!m_bFound) return false;

  // Back from the target: the cheapest neighbour one wave nearer the start, the first on ties.
  NetPath back;
  NetNode* node = to;
  for (;;) {
    back.push_back(node);
    // A target reached in wave 3 looks for a neighbour of wave 2, then one of wave 1. No node
    // carries wave 0, so the last step is recognised by the start pointer instead.
    const int32_t wanted = node->m_nWave - 1;
    NetNode* choice = nullptr;
    float best = FLT_MAX;
    for (const NetNode::Link& link : node->m_Links) {
      if (link.target == from) {
        choice = from;
        break;
      }
      if (link.target->m_nWave == wanted && link.cost < best) {
        choice = link.target;
        best = link.cost;
      }
    }
    if (!choice) return false;  // a one-way link left by hand; the waves cannot lead back
    node = choice;
    if (choice == from) break;
  }
  back.push_back(from);
  // The nodes were gathered from target to start, so they are appended in reverse. Thinning then
  // works on the whole vector, including anything the caller left in it.
  path->insert(path->end(), back.rbegin(), back.rend());
  if (smooth) ThinPath(path);
  return true;
}

// Drops a node when its kept predecessor and its successor are closer than the threshold. With
// steps of 1 the threshold is 3: a straight path at 0, 1, 2, 3, 4 becomes 0, 2, 4. The first and
// last nodes always stay.
void RegularNet::ThinPath(NetPath* path) const {
  if (path->size() < 3) return;
  const float threshold = 1.5f * (m_fStepX + m_fStepY);
  size_t a = 0, m = 1;
  while (m + 1 < path->size()) {
    if (NodeDistance((*path)[a]->m_vPosition, (*path)[m + 1]->m_vPosition) < threshold) {
      path->erase(path->begin() + std::ptrdiff_t(m));
    } else {
      a = m;
      ++m;
    }
  }
}

bool RegularNet::FindPathFromPoint(const D3DXVECTOR3& point, NetNode* to, NetPath* path, bool smooth) {
  NetNode* start = GetNodeAt(point, to);
  if (!start) return false;
  // The start node is already the goal, which FindPath would report as a failure, so the path is
  // this one node.
  if (start == to) {
    path->push_back(start);
    return true;
  }
  return FindPath(start, to, path, smooth);
}

NetNode* RegularNet::GetNodeAt(const D3DXVECTOR3& point, NetNode* target) {
  if (!target) return nullptr;
  const D3DXVECTOR3 d = target->m_vPosition - point;
  if (IsZero(d)) return nullptr;
  int row = 0, column = 0;
  NetNode* choice = nullptr;
  if (GetCell(point.x, point.y, &row, &column)) {
    const float dLength = D3DXVec3Length(&d);
    NetNode* corners[4] = {Slot(row, column), Slot(row, int64_t(column) + 1), Slot(int64_t(row) + 1, int64_t(column) + 1),
                           Slot(int64_t(row) + 1, column)};
    // Starting at 0 rejects corners that lie behind the point as seen toward the target.
    float best = 0.0f;
    for (NetNode* corner : corners) {
      if (!corner) continue;
      const D3DXVECTOR3 v = corner->m_vPosition - point;
      if (IsZero(v)) return corner;
      const float cosine = D3DXVec3Dot(&v, &d) / (D3DXVec3Length(&v) * dLength);
      // On ties the later corner wins. At (0.5, 0.5) in a flat unit grid with the target at (5,
      // 0.5), corners (1, 0) and (1, 1) both give about 0.707, and (1, 1) is returned.
      if (cosine >= best) {
        choice = corner;
        best = cosine;
      }
    }
  }
  return choice ? choice : FindNearestNode(point);
}

NetNode* RegularNet::ScanListed(const D3DXVECTOR3& point) const {
  NetNode* nearest = nullptr;
  float best = 0.0f;
  for (NetNode* pNode : m_Listed) {
    const float d = NodeDistance(pNode->m_vPosition, point);
    // A NaN taken as the first candidate would win for good, as no later distance compares less
    // than it.
    if (std::isnan(d)) continue;
    if (!nearest || d < best) {
      nearest = pNode;
      best = d;
    }
  }
  return nearest;
}

NetNode* RegularNet::FindNearestNode(const D3DXVECTOR3& point) {
  int row = 0, column = 0;
  if (!GetCell(point.x, point.y, &row, &column)) return ScanListed(point);
  // Outside the cells, ring search costs more with distance, so it is used only while the squared
  // distance in cells is below the listed count. With 100 listed nodes, 9 cells past the edge
  // still walks rings and 10 scans the list.
  if (row < 0 || row >= m_nCellsY || column < 0 || column >= m_nCellsX) {
    const int64_t dr = row < 0 ? -int64_t(row) : int64_t(row) - m_nCellsY;
    const int64_t dc = column < 0 ? -int64_t(column) : int64_t(column) - m_nCellsX;
    const int64_t m = std::max(dr, dc);
    // Beyond this the square itself would overflow; it exceeds any node count anyway.
    if (m >= 3037000499 || m * m >= int64_t(m_Listed.size())) return ScanListed(point);
  }
  // Grid order decides here, not measured distance: the point's own slot wins, then the first node
  // met on the smallest ring. Height plays no part, unlike in ScanListed.
  if (NetNode* pNode = Slot(row, column)) return pNode;
  // Each ring is walked only where it crosses the grid, so that a long thin grid costs no more
  // than its slots; skipping slots outside changes nothing, as they hold no node.
  const int64_t r = row, c = column;
  const int64_t rows = int64_t(m_Rows.size()), columns = rows ? int64_t(m_Rows[0].size()) : 0;
  const int64_t reach = std::max(m_nCellsX, m_nCellsY);
  auto inside = [](int64_t v, int64_t n) { return v >= 0 && v < n; };
  for (int64_t l = 0;; ++l) {
    // The side length of the ring in slots: 3 for the first ring, 5 for the second.
    const int64_t k = 3 + 2 * l;
    const int64_t top = r - 1 - l, bottom = r + 1 + l, left = c - 1 - l, right = c + 1 + l;
    if (inside(top, rows) || inside(bottom, rows)) {
      // Clips the walk to real columns. Around column 0 the second ring has left = -2, so i starts
      // at 2, which is column 0.
      const int64_t first = std::max<int64_t>(0, -left), last = std::min<int64_t>(k - 1, columns - 1 - left);
      for (int64_t i = first; i <= last; ++i) {
        if (NetNode* pNode = Slot(top, left + i)) return pNode;
        if (NetNode* pNode = Slot(bottom, left + i)) return pNode;
      }
    }
    if (inside(left, columns) || inside(right, columns)) {
      // Starts at 1 and ends at k - 2 because the row walk above has already covered the ring's
      // corners.
      const int64_t first = std::max<int64_t>(1, -top), last = std::min<int64_t>(k - 2, rows - 1 - top);
      for (int64_t i = first; i <= last; ++i) {
        if (NetNode* pNode = Slot(top + i, left)) return pNode;
        if (NetNode* pNode = Slot(top + i, right)) return pNode;
      }
    }
    // Past every edge of the grid no later ring can meet a node.
    if (l + 1 > reach || (top < 0 && bottom >= rows && left < 0 && right >= columns)) return nullptr;
  }
}

bool RegularNet::IsCellComplete(const D3DXVECTOR3& point) const {
  int row = 0, column = 0;
  if (!GetCell(point.x, point.y, &row, &column)) return false;
  const int64_t r = row, c = column;
  return Slot(r, c) && Slot(r, c + 1) && Slot(r + 1, c + 1) && Slot(r + 1, c);
}

// Tests the cells under evenly spaced points, the end included but the start not: 4 samples look
// at 25, 50, 75 and 100 percent of the way. Gaps narrower than the spacing can be missed, and zero
// samples give true.
bool RegularNet::IsSegmentOnNet(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int samples) const {
  for (int k = 1; k <= samples; ++k)
    if (!IsCellComplete(from + float(k) * (to - from) / float(samples))) return false;
  return true;
}

NetNode* RegularNet::CollectNodesAround(const D3DXVECTOR3& centre, float lower, float upper) {
  int cy = 0, cx = 0;
  if (!ToIndex((centre.y - m_fMinY) * (1.0f / m_fStepY), &cy) || !ToIndex((centre.x - m_fMinX) * (1.0f / m_fStepX), &cx))
    return nullptr;
  // The scanned square reaches the lower bound; it is kept inside the grid before any conversion.
  auto clampIndex = [](float v, int64_t last) -> int64_t {
    // Also catches NaN. An end index of -1 leaves the loop below empty, while a first index of -1
    // is raised to 0 there.
    if (!(v > -1.0f)) return -1;
    return v < float(last) ? int64_t(v) : last;
  };
  const int64_t lastColumn = int64_t(m_nCellsX) - 1, lastRow = int64_t(m_nCellsY) - 1;
  const int64_t firstC = clampIndex(float(cx) - lower / m_fStepX, lastColumn);
  const int64_t endC = clampIndex(float(cx) + lower / m_fStepX, lastColumn);
  const int64_t firstR = clampIndex(float(cy) - lower / m_fStepY, lastRow);
  const int64_t endR = clampIndex(float(cy) + lower / m_fStepY, lastRow);
  std::vector<NetNode*> accepted;
  for (int64_t column = std::max<int64_t>(firstC, 0); column <= endC; ++column)
    for (int64_t row = std::max<int64_t>(firstR, 0); row <= endR; ++row) {
      NetNode* pNode = Slot(row, column);
      if (!pNode) continue;
      const float dy = float(cy - row) * m_fStepY, dx = float(cx - column) * m_fStepX;
      // Measured between grid indices, not from the exact centre. With steps of 1 and bounds 2 to
      // 3, an offset of (2, 2) gives 2.83 and is accepted, while (1, 1) gives 1.41 and is not.
      const float d = std::sqrt(dy * dy + dx * dx);
      if (lower <= d && d <= upper) accepted.push_back(pNode);
    }
  if (accepted.empty()) return nullptr;
  return accepted[static_cast<size_t>(rand()) % accepted.size()];
}

// Reads the gathered list without filling it, so GetAllNodes or PrepareNodes has to come first. It
// runs a full search per node and leaves the last search's waves behind.
bool RegularNet::AllNodeReachable() {
  if (m_Listed.empty()) {
    LogPrintf(GetMainLog(), "Error at RegularNet::AllNodeReachable nodes list is empty.\n");
    return false;
  }
  NetNode* first = m_Listed[0];
  for (size_t i = 1; i < m_Listed.size(); ++i) {
    NetPath path;
    if (!FindPath(first, m_Listed[i], &path, false)) {
      LogPrintf(GetMainLog(), "Warning not all nodes are reachable.\n");
      return false;
    }
  }
  return true;
}

// A pair linked both ways is drawn as two lines, one from each end.
void RegularNet::DebugRender(CDebugInfo* pDebug) const {
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (const auto& row : m_Rows)
    for (const auto& pNode : row)
      if (pNode)
        for (const NetNode::Link& link : pNode->m_Links)
          pDebug->AddLine(pNode->m_vPosition, link.target->m_vPosition, kWhite);
}

// RegularNet: the surface file

bool RegularNet::Save(const std::string& path, const SurfaceHash& hash) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(kHeaderBytes + size_t(CountNodes()) * kRecordBytes);
  // The order and width of these fields must match the offsets in Load: 2 leading ints, 3 hash
  // words, 6 floats and 2 cell counts make 13 fields of 4 bytes, the 52 of kHeaderBytes.
  AppendField<int32_t>(&bytes, 0);
  AppendField<int32_t>(&bytes, 1);
  for (uint32_t word : hash.words) AppendField(&bytes, word);
  for (float v : {m_fSizeX, m_fSizeY, m_fStepX, m_fStepY, m_fMinX, m_fMinY}) AppendField(&bytes, v);
  AppendField(&bytes, m_nCellsX);
  AppendField(&bytes, m_nCellsY);
  // Column by column, each column from row 0.
  for (int64_t column = 0; column <= m_nCellsX; ++column)
    for (int64_t row = 0; row <= m_nCellsY; ++row) {
      const NetNode* pNode = Slot(row, column);
      if (!pNode) continue;
      // Five fields make the 20 bytes of kRecordBytes. Links are not stored, so BuildLinks has to
      // run after a load.
      AppendField(&bytes, int32_t(row));
      AppendField(&bytes, int32_t(column));
      AppendField(&bytes, pNode->m_vPosition.x);
      AppendField(&bytes, pNode->m_vPosition.y);
      AppendField(&bytes, pNode->m_vPosition.z);
    }
  return WriteBytesToFile(path, bytes.data(), bytes.size());
}

bool RegularNet::Load(const std::string& name, const SurfaceHash& expected, int wantedCellsX, int wantedCellsY) {
  Storage::CMainStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(name.c_str());
  if (!pFile) return false;
  const uint32_t size = pFile->GetSize();
  // The extra byte keeps the buffer non-empty for a file of size 0, which the header check then
  // refuses.
  std::vector<uint8_t> buffer(size_t(size) + 1, 0);
  pFile->Read(buffer.data(), size);
  pStorage->CloseFile(pFile);

  auto refuse = [](const char* message) {
    LogPrintf(GetMainLog(), "%s", message);
    return false;
  };
  if (size < kHeaderBytes) return refuse("Error while loading surface, file is shorter than its header. \n");
  const uint8_t* p = buffer.data();
  if (ReadField<int32_t>(p) != 0) return refuse("Error while loading surface, bad surface format. \n");
  if (ReadField<int32_t>(p + 4) != 1) return refuse("Error while loading surface, bad surface file header version. \n");
  // Up to and including this check a refusal leaves the net as it was; the members are overwritten
  // from here on.
  for (int i = 0; i < 3; ++i)
    if (ReadField<uint32_t>(p + 8 + 4 * i) != expected.words[i]) return refuse(kHashWarning);

  m_fSizeX = ReadField<float>(p + 20);
  m_fSizeY = ReadField<float>(p + 24);
  m_fStepX = ReadField<float>(p + 28);
  m_fStepY = ReadField<float>(p + 32);
  m_fMinX = ReadField<float>(p + 36);
  m_fMinY = ReadField<float>(p + 40);
  m_nCellsX = ReadField<int32_t>(p + 44);
  m_nCellsY = ReadField<int32_t>(p + 48);
  if ((wantedCellsX != 0 && wantedCellsX != m_nCellsX) || (wantedCellsY != 0 && wantedCellsY != m_nCellsY))
    return refuse(kHashWarning);
  // Computed in 64 bits, where even two maximal counts give only 2^62. 2047 x 2047 cells make
  // exactly 4194304 slots and still pass. The limit also keeps the + 1 in the Init call from
  // overflowing.
  const int64_t slots = (std::max<int64_t>(m_nCellsX, 0) + 1) * (std::max<int64_t>(m_nCellsY, 0) + 1);
  if (slots > kMaxSlots) {
    LogPrintf(GetMainLog(), "Error while loading surface, a grid of %d x %d cells is too large. \n", m_nCellsX,
              m_nCellsY);
    return false;
  }

  Init(m_fMinX, m_fMinY, m_fSizeX, m_fSizeY, m_nCellsX + 1, m_nCellsY + 1);
  // Only row, column and height are used; x and y at offsets 8 and 12 are derived again by
  // AddNode. Records outside the grid are ignored, a repeated slot keeps the last record, and an
  // incomplete record at the end is skipped.
  for (size_t offset = kHeaderBytes; offset + kRecordBytes <= size; offset += kRecordBytes)
    AddNode(ReadField<int32_t>(p + offset), ReadField<int32_t>(p + offset + 4), ReadField<float>(p + offset + 16));
  return true;
}
