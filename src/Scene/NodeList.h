// The path points a unit keeps: 16-byte point records, a second list emptied with them, and a flag
// that says new points were appended.
#pragma once

#include <cstdint>
#include <vector>

struct NodeListPoint {
  int32_t tag;  // 0 for points of a walkable surface's path
  float x;
  float y;
  float height;
};
static_assert(sizeof(NodeListPoint) == 16, "a point record is 16 bytes");

class NodeList {
 public:
  // Empties both lists and keeps their storage.
  void Reset() {
    m_Points.clear();
    m_Second.clear();
  }
  // Empties both lists and releases their storage.
  void Clear() {
    std::vector<NodeListPoint>().swap(m_Points);
    std::vector<NodeListPoint>().swap(m_Second);
  }

  std::vector<NodeListPoint> m_Points;
  std::vector<NodeListPoint> m_Second;
  bool m_bChanged = false;
};
