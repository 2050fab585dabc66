// RegularNet: a regular grid of navigation nodes over the x-y plane (z up), with links between
// neighbours, a breadth-first path search, nearest-node queries, named node sets and the surface
// file the grid is saved in.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RegularNet;

// The 3D distance between two points of a net.
inline float NodeDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// One grid point: its position (x, y, height), the search wave that reached it and its links.
class NetNode {
 public:
  struct Link {
    float cost;
    NetNode* target;
  };
  enum : int32_t { kUnvisited = 2147483647, kStart = -1 };

  NetNode(float x, float y, float height);

  // Appends a link costing the 3D distance to the target; nothing for a null target.
  void AddLink(NetNode* target);
  unsigned GetLinkCount() const { return static_cast<unsigned>(m_Links.size()); }
  // Null past the last link.
  const Link* GetLink(unsigned i) const { return i < m_Links.size() ? &m_Links[i] : nullptr; }
  void SetLinkCost(unsigned i, float cost) {
    if (i < m_Links.size()) m_Links[i].cost = cost;
  }
  // Drops every link into the target.
  void RemoveLinksTo(const NetNode* target);
  const D3DXVECTOR3& GetPosition() const { return m_vPosition; }

  D3DXVECTOR3 m_vPosition;  // x, y, height
  int32_t m_nWave = 0;
  std::vector<Link> m_Links;
  float m_fCost;
};

typedef std::vector<NetNode*> NetPath;

// A named list of nodes of a net; a node may be in it more than once.
class NodeSet {
 public:
  NodeSet(RegularNet* pOwner, const std::string& name) : m_pOwner(pOwner), m_Name(name) {}
  void AddNode(NetNode* pNode) { m_Nodes.push_back(pNode); }
  // Every listed node of the net within the 3D radius of the centre, in listed order.
  void AddNodesInRadius(const D3DXVECTOR3& centre, float radius);
  // rand() picks one; null when empty.
  NetNode* GetRandomNode() const;
  const std::string& GetName() const { return m_Name; }
  const std::vector<NetNode*>& GetNodes() const { return m_Nodes; }

 private:
  RegularNet* m_pOwner;
  std::string m_Name;
  std::vector<NetNode*> m_Nodes;
};

class GeomObject;

// The node sets of a net, found by exact name.
class NodeCollection {
 public:
  explicit NodeCollection(RegularNet* pOwner) : m_pOwner(pOwner) {}
  NodeSet* FindSet(const std::string& name) const;
  // Appends a new set, even when one of that name exists.
  NodeSet* CreateSet(const std::string& name);
  void AddNode(const std::string& name, NetNode* pNode);
  void AddNodesByPosition(const std::string& name, const D3DXVECTOR3& centre, float radius);
  // Sets by area are not supported: makes the set and logs so.
  void AddNodes(const std::string& name, GeomObject* pArea);
  NetNode* GetRandomNode(const std::string& name) const;
  void Clear() { m_Sets.clear(); }
  unsigned GetSetCount() const { return static_cast<unsigned>(m_Sets.size()); }

 private:
  NodeSet* FindOrCreate(const std::string& name);

  RegularNet* m_pOwner;
  std::vector<std::unique_ptr<NodeSet>> m_Sets;
};

// The hash of the geometry a surface file was made from: three words.
struct SurfaceHash {
  uint32_t words[3];
  bool operator==(const SurfaceHash& other) const {
    return words[0] == other.words[0] && words[1] == other.words[1] && words[2] == other.words[2];
  }
  bool operator!=(const SurfaceHash& other) const { return !(*this == other); }
};

class CDebugInfo;

class RegularNet {
 public:
  enum : uint32_t { kHeaderBytes = 52, kRecordBytes = 20 };
  // A file whose grid would hold more slots than this is damaged: no garden grid comes near it.
  static const int64_t kMaxSlots = int64_t(1) << 22;

  RegularNet();
  RegularNet(const RegularNet&) = delete;
  RegularNet& operator=(const RegularNet&) = delete;
  ~RegularNet();

  // A grid of points x by points y empty slots from the minimum over the sizes; no slots for fewer
  // than two points in a direction.
  void Init(float minX, float minY, float sizeX, float sizeY, int pointsX, int pointsY);
  // Puts a new node into the slot, replacing its node; nothing outside the grid.
  void AddNode(int row, int column, float height);
  // Deletes the node of the slot and every link and list entry that refers to it.
  void RemoveNode(int row, int column);
  // Null outside the grid or for an empty slot.
  NetNode* GetNode(int row, int column) const;

  // Links every node to its existing neighbours (diagonals only beside two existing orthogonal
  // neighbours), then costs each link 9 minus its target's link count. Once per grid.
  void BuildLinks();
  // Gathers the listed nodes once, in row order; then a random one (rand()), null without nodes.
  NetNode* GetAllNodes();
  // Gathers the listed nodes and sets every node's cost to 0.
  void PrepareNodes();
  void ResetWaves();

  // Breadth-first search; the path runs from `from` to `to`, thinned when smooth. The path should
  // be empty on entry and is untouched on failure.
  bool FindPath(NetNode* from, NetNode* to, NetPath* path, bool smooth);
  bool FindPathFromPoint(const D3DXVECTOR3& point, NetNode* to, NetPath* path, bool smooth);
  // The corner of the point's cell most nearly toward the target, else the nearest node.
  NetNode* GetNodeAt(const D3DXVECTOR3& point, NetNode* target);
  // The ring search around the point's slot; a scan of all listed nodes from far outside.
  NetNode* FindNearestNode(const D3DXVECTOR3& point);
  bool IsCellComplete(const D3DXVECTOR3& point) const;
  bool IsSegmentOnNet(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int samples) const;
  // A random node whose planar grid distance from the centre's cell lies between the bounds; the
  // cells scanned reach the lower bound, and never the last row or column.
  NetNode* CollectNodesAround(const D3DXVECTOR3& centre, float lower, float upper);
  // Whether the first listed node reaches every other; logs why not.
  bool AllNodeReachable();
  void DebugRender(CDebugInfo* pDebug) const;

  // The surface file. Load reads through the main storage; wanted cell counts of 0 take the file's.
  bool Load(const std::string& name, const SurfaceHash& expected, int wantedCellsX, int wantedCellsY);
  // Writes the file through the platform's file calls; false, and no file left, when that fails.
  bool Save(const std::string& path, const SurfaceHash& hash) const;

  // Grid indices of a point: truncation toward zero; false where the quotient is no int (a point
  // far outside, a zero step, not a number).
  bool GetCell(float x, float y, int* pRow, int* pColumn) const;

  float GetMinX() const { return m_fMinX; }
  float GetMinY() const { return m_fMinY; }
  float GetMaxX() const { return m_fMinX + m_fSizeX; }
  float GetMaxY() const { return m_fMinY + m_fSizeY; }
  float GetStepX() const { return m_fStepX; }
  float GetStepY() const { return m_fStepY; }
  float GetSizeX() const { return m_fSizeX; }
  float GetSizeY() const { return m_fSizeY; }
  int GetCellsX() const { return m_nCellsX; }
  int GetCellsY() const { return m_nCellsY; }
  float GetLowestHeight() const { return m_fLowest; }
  float GetHighestHeight() const { return m_fHighest; }
  unsigned GetListedCount() const { return static_cast<unsigned>(m_Listed.size()); }
  NetNode* GetListedNode(unsigned i) const { return i < m_Listed.size() ? m_Listed[i] : nullptr; }
  // Every existing node, counted over the slots.
  unsigned CountNodes() const;
  bool WasFound() const { return m_bFound; }
  NodeCollection& GetCollection() { return m_Collection; }

 private:
  void ListNodes();
  NetNode* Slot(int64_t row, int64_t column) const;
  NetNode* ScanListed(const D3DXVECTOR3& point) const;
  void ThinPath(NetPath* path) const;

  std::vector<std::vector<std::unique_ptr<NetNode>>> m_Rows;
  bool m_bListed = false;
  std::vector<NetNode*> m_Listed;
  float m_fSizeX = 0.0f, m_fSizeY = 0.0f;
  float m_fStepY = 0.0f, m_fStepX = 0.0f;
  float m_fMinX = 0.0f, m_fMinY = 0.0f;
  int32_t m_nCellsY = 0, m_nCellsX = 0;
  float m_fLowest, m_fHighest;
  std::vector<NetNode*> m_Current;
  std::vector<NetNode*> m_Next;
  bool m_bFound = false;
  NodeCollection m_Collection;

  friend class NodeSet;
};
