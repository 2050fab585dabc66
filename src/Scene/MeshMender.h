// MeshMender: tangent-space generation for bump-mapped meshes. Per-triangle tangents and binormals
// from the texture coordinates, averaged over the triangles at a vertex position that may be
// smoothed together (edge-sharing neighbours whose vectors are close enough), vertices split where
// neighbours may not be smoothed, and the basis made orthonormal with the normal.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

// One working vertex; created zero-filled.
struct MenderVertex {
  D3DXVECTOR3 pos;
  D3DXVECTOR3 normal;
  float s, t;
  D3DXVECTOR3 tangent;
  D3DXVECTOR3 binormal;
  uint32_t last;  // written by no step; goes into the tangent record as it is
};

struct MenderTriangle {
  uint32_t indices[3];
  D3DXVECTOR3 normal;
  D3DXVECTOR3 tangent;
  D3DXVECTOR3 binormal;
  bool handled;
  int32_t group;  // -1: none
  uint32_t identifier;
};

class MeshMender {
 public:
  typedef std::vector<uint32_t> TriangleList;

  class CanSmoothChecker {
   public:
    virtual ~CanSmoothChecker() = default;
    // True when the vectors, normalised, are at least threshold apart in cosine, or both zero.
    virtual bool CanSmooth(const MenderTriangle& a, const MenderTriangle& b, const float& threshold) const = 0;
  };
  class CanSmoothNormalsChecker : public CanSmoothChecker {
   public:
    bool CanSmooth(const MenderTriangle& a, const MenderTriangle& b, const float& threshold) const override;
  };
  class CanSmoothTangentsChecker : public CanSmoothChecker {
   public:
    bool CanSmooth(const MenderTriangle& a, const MenderTriangle& b, const float& threshold) const override;
  };
  class CanSmoothBinormalsChecker : public CanSmoothChecker {
   public:
    bool CanSmooth(const MenderTriangle& a, const MenderTriangle& b, const float& threshold) const override;
  };

  // Exact positions: the hash of the three bit patterns, equal when neither is lower.
  struct PositionHash {
    size_t operator()(const D3DXVECTOR3& p) const;
  };
  struct PositionEqual {
    bool operator()(const D3DXVECTOR3& a, const D3DXVECTOR3& b) const;
  };
  typedef std::unordered_map<D3DXVECTOR3, TriangleList, PositionHash, PositionEqual> PositionTable;

  MeshMender();
  ~MeshMender();

  void SetSettings(float normalThreshold, float tangentThreshold, float binormalThreshold, float weight,
                   int32_t edgeRule);

  // Builds the triangles with their bases and the position table; the map gets the identity.
  void Prepare(std::vector<MenderVertex>& vertices, const std::vector<uint32_t>& indices,
               std::vector<uint32_t>& newToOld);
  // One position's smoothing step: groups, shared vectors, and copies of vertices reached by a
  // second group.
  void SmoothTangents(const TriangleList& list, std::vector<MenderVertex>& vertices, std::vector<uint32_t>& newToOld,
                      const D3DXVECTOR3& position);
  void SmoothBinormals(const TriangleList& list, std::vector<MenderVertex>& vertices,
                       std::vector<uint32_t>& newToOld, const D3DXVECTOR3& position);
  void SmoothNormals(const TriangleList& list, std::vector<MenderVertex>& vertices, std::vector<uint32_t>& newToOld,
                     const D3DXVECTOR3& position);

  void GrowSmoothingGroup(MenderTriangle* t, const TriangleList& list, std::vector<TriangleList>& groups,
                          const std::vector<MenderVertex>& vertices, const CanSmoothChecker& checker,
                          float threshold);
  // The first and second triangle of the list, other than t, that share an edge with it (null when
  // missing).
  void FindEdgeNeighbours(const MenderTriangle* t, const TriangleList& list, MenderTriangle** ppFirst,
                          MenderTriangle** ppSecond, const std::vector<MenderVertex>& vertices);
  bool HaveCommonEdge(const MenderTriangle& a, const MenderTriangle& b,
                      const std::vector<MenderVertex>& vertices) const;
  void ReplaceVertexIndex(uint32_t oldIndex, uint32_t newIndex, const TriangleList& list);
  // Unnormalised vectors; a triangle without texture extent (zero determinant) gives zero vectors.
  static void TriangleBasis(const MenderVertex& c0, const MenderVertex& c1, const MenderVertex& c2,
                            D3DXVECTOR3* pTangent, D3DXVECTOR3* pBinormal);
  static void FinishBasis(std::vector<MenderVertex>& vertices);
  // Settings (0, 0, 0, 1, 0), prepare, smooth every position, rewrite the indices, finish.
  bool Mend(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& newToOld);
  // Splits vertices where s or t wraps from 1 back to 0 along a triangle edge.
  void SplitWrappedSeams(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& indices,
                         std::vector<uint32_t>& newToOld);

  // Smooths tangents, then binormals, at every position; then the triangles' corners in order.
  void SmoothAll(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& newToOld);
  void WriteIndices(std::vector<uint32_t>& indices) const;

  const std::vector<MenderTriangle>& GetTriangles() const { return m_Triangles; }
  const PositionTable& GetPositionTable() const { return m_Positions; }

 private:
  // The smoothing step over one vector of triangles and vertices.
  void SmoothVectors(const TriangleList& list, std::vector<MenderVertex>& vertices, std::vector<uint32_t>& newToOld,
                     const D3DXVECTOR3& position, D3DXVECTOR3 MenderTriangle::*triangleVector,
                     D3DXVECTOR3 MenderVertex::*vertexVector, const CanSmoothChecker& checker, float threshold);
  // The entry the map gets for a copy of vertex v.
  uint32_t OriginalOf(uint32_t v, const std::vector<uint32_t>& newToOld) const;

  float m_fNormalThreshold = 0.3f;
  float m_fTangentThreshold = 0.0f;
  float m_fBinormalThreshold = 0.0f;
  float m_fWeight = 0.0f;
  int32_t m_nEdgeRule = 0;
  std::vector<MenderTriangle> m_Triangles;
  PositionTable m_Positions;
  uint32_t m_nPreparedCount = 0;
  // For each prepared triangle's corners, the position-table entry of the corner's position.
  std::vector<const TriangleList*> m_CornerLists;
  // Working lists of one smoothing step.
  std::vector<TriangleList> m_Groups;
  std::vector<uint32_t> m_Used;
  std::vector<uint32_t> m_Touched;
};
