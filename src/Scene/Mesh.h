// Mesh: one drawable triangle list of a geometry object. The vertices in one flexible vertex format,
// 16-bit indices, the material that draws it and the pooled buffers that hold copies of both for the
// device. Meshes are shared between geometry objects through their reference count; copies share
// the vertex and index data and the buffers.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "RefCounter.h"
#include "TriangleTree.h"

class EffectVariable;
class GeomObject;
struct MenderVertex;
class Material;
class Object;
class OccluderList;
class Scene;
class SoftwareMesh;
class Technique;
namespace ScenePack {
class Mesh;
}

class Mesh : public RefCounter {
 public:
  // Blend data of one vertex: three weights and four bone indices (255: unused influence).
  struct SkinRecord {
    float weights[3];
    uint8_t indices[4];
  };
  struct Bone {
    std::string name;
    uint8_t index;
  };
  typedef std::shared_ptr<CManagedVertexBuffer> VertexHandle;
  typedef std::shared_ptr<CManagedIndexBuffer> IndexHandle;
  typedef std::vector<D3DXMATRIX, TAligned16Allocator<D3DXMATRIX>> MatrixVector;

  // Builds the mesh from its archive message. Damaged data (too few vertex or index bytes, an index
  // past the vertices, a format too small for its vertex layout) is logged and the mesh is built
  // empty, so that the object's other meshes keep their positions.
  Mesh(const ScenePack::Mesh& message, Scene* pScene, GeomObject* pOwner, unsigned meshIndex, bool bOptimize);
  // Shares the vertex and index data and every buffer with the source; no occluders.
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh&) = delete;
  ~Mesh() override;

  // A copy with its own vertex data and vertex buffer (index data and buffer stay shared).
  Mesh* CloneForObject();

  // Building; each runs once at construction.
  void BuildFromPack(const ScenePack::Mesh& message, Scene* pScene, bool bOptimize);
  // Moves the 16 blend bytes after each position into the skin records.
  void SplitSkinData();
  // Allocates and fills the index and vertex buffers, reordering for the vertex cache when asked.
  void Optimize(bool bOptimize);
  // Rewrites the vertex buffer's copy when the choice changes; the set written follows smoothing
  // wanted.
  void SelectVertexSet(bool bSmoothed);
  void BuildSmoothedVertexSet();

  // Material and drawing.
  void SetMaterial(Material* pMaterial);
  Material* GetMaterial() const { return m_pMaterial; }
  // Draws the mesh once per pass of its material's technique.
  void RenderPasses(IDirect3DDevice9* pDevice);
  void RenderNormals();
  // Writes "MeshInfo.txt" (the effect and technique in use) into the folder, made safe for a name.
  void DumpInfo(const char* folder);
  void DrawBoneBoxes();

  // Buffers.
  void SetVertexBufferUsage(DWORD usage);
  void ReleaseBuffers();
  IDirect3DVertexBuffer9* GetVertexBuffer();
  DWORD GetVertexBufferUsage() const;
  bool CompareVertexBuffers(const Mesh& other) const;
  const VertexHandle& GetVertexHandle() const { return m_pVertexBuffer; }
  const IndexHandle& GetIndexHandle() const { return m_pIndexBuffer; }
  const VertexHandle& GetBoneInfoHandle() const { return m_pBoneInfo; }
  // Takes a vertex buffer of another format: the buffer, the format and its vertex size, and the
  // system copy (the buffer's bytes) replace the mesh's own; copies keep the old ones.
  void ReplaceVertexBuffer(const VertexHandle& pBuffer, DWORD fvf);

  // Skinning.
  void SetSkinned(bool bOn);
  bool IsSkinned() const { return m_bSkinned; }
  void CreateBoneInfoBuffer();
  void BindBones();
  void SetBoneStream(IDirect3DDevice9* pDevice, unsigned stream);
  void AddBoneNameSuffix(const std::string& suffix);
  void RenameBone(const std::string& from, const std::string& to);
  unsigned GetBoneCount() const { return static_cast<unsigned>(m_Bones.size()); }
  const Bone& GetBone(unsigned i) const { return m_Bones[i]; }
  uint8_t GetBoneIndex(unsigned i) const { return m_Bones[i].index; }
  const std::vector<SkinRecord>& GetSkinRecords() const { return m_SkinRecords; }
  // Indexed by bone index; null where no object of the scene carries the bone's name.
  const std::vector<Object*>& GetBoneObjects() const { return m_BoneObjects; }
  const MatrixVector& GetBoneOffsets() const { return m_BoneOffsets; }
  const std::vector<D3DXVECTOR4>& GetBoneRows() const { return m_BoneRows; }

  // Tangents: the stream of the set in use (the smoothed set's when smoothing is wanted), made by
  // the first draw with a technique that reads tangents. Generation rebuilds the vertex and index
  // buffers and arrays in the mended vertex numbering.
  void PrepareTangents();
  void UpdateTangents();
  void ComputeTangents(bool bSmoothed, bool bLoaded);
  void FillMenderVertices(bool bSmoothed, std::vector<MenderVertex>& out) const;
  // Vertex i of the result is vertex newToOld[i] of the input.
  void RemapVertices(std::vector<uint8_t>& vertices, const std::vector<uint32_t>& newToOld) const;
  HRESULT CreateVertexBuffer(const std::vector<MenderVertex>& working, bool bSmoothed,
                             const std::vector<uint32_t>& newToOld);
  HRESULT CreateIndexBuffer(const std::vector<uint32_t>& indices);
  HRESULT CreateTangentBuffer(bool bSmoothed, const std::vector<MenderVertex>& working);
  const VertexHandle& GetTangentHandle() const { return m_bSmoothingWanted ? m_pSmoothedTangents : m_pTangents; }
  bool AreTangentsDone() const { return m_bTangentsDone; }
  const std::vector<uint32_t>& GetNewToOld() const { return m_NewToOld; }
  // The cache under "Tangents": both files are read and checked before the mesh takes either.
  bool LoadTangents(bool bSmoothed);
  void SaveTangents(bool bSmoothed);
  void WriteMendFile(const std::string& path) const;
  // The map and the mended indices of a ".mend" file of the main storage; false when absent or short.
  bool ReadMendFile(const std::string& name, std::vector<uint32_t>* pNewToOld, std::vector<uint32_t>* pIndices) const;
  static void DisableTangentCache();
  // Tests: the cache is off in the program.
  static void EnableTangentCacheForTests(bool bOn);

  // Vertex and index export. CopyVertices returns the number of vertices written.
  unsigned CopyVertices(void* pDst, unsigned bytes, DWORD fvf) const;
  HRESULT CopyVerticesToBuffer(IDirect3DVertexBuffer9* pBuffer) const;
  void CopyIndices(void* pDst, unsigned bytes) const;
  HRESULT CopyIndicesToBuffer(IDirect3DIndexBuffer9* pBuffer) const;

  // Bounds of the positions under m; the start values for a mesh without vertices.
  D3DXVECTOR3 GetBoundsMin(const D3DXMATRIX& m) const;
  D3DXVECTOR3 GetBoundsMax(const D3DXMATRIX& m) const;

  // Mesh frames: writes (1 - t) * a + t * b of every position and normal into the first 24 bytes of
  // each vertex of the vertex buffer's copy and marks it for upload; other bytes stay. Frames with
  // fewer records than the mesh has vertices leave the vertices as they are (logged once).
  void BlendFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b);

  // Visibility. The box's corners placed by the owner's world matrix against the culling planes the
  // last camera published; the answer is kept until the planes or the device's world transform
  // change. With bTest false the kept answer is returned untested.
  bool IsInFrustum(bool bTest);
  bool IsInFrustumNoFlag();
  // The same corner test against six caller planes; the kept answer stays.
  bool IsInPlanes(const D3DXPLANE planes[6]);
  // Whether a volume of the occluder list hides the box placed by the device's world transform.
  bool IsOccluded(IDirect3DDevice9* pDevice);
  bool IsOccludedOnDevice();
  bool GetOccludedResult() const { return m_bOccluded; }
  // Tests: frees the occlusion test's corner vector and the sort's distance table.
  static void ReleaseQueryTables();

  // Ray tests: the line origin + t * direction in world space against the mesh placed by world. With
  // a triangle tree the first hit of a leaf along the ray (the triangle is not written); without
  // one the hit nearest the origin among all triangles and its number. Either pointer may be null.
  bool IntersectRay(D3DXVECTOR3* pHit, unsigned* pTriangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                    const D3DXMATRIX& world);
  struct RayQuery {
    D3DXVECTOR3 hit;
    unsigned triangle;
    D3DXVECTOR3 origin;
    D3DXVECTOR3 direction;
    D3DXMATRIX world;
  };
  bool IntersectRayPacked(RayQuery& query);
  // Builds the tree over the vertex data as they are now; nothing rebuilds it later.
  void BuildTriangleTree();
  bool HasTriangleTree() const { return !m_TreeRoot.triangles.empty() || !m_TreeRoot.children.empty(); }
  const TriangleTreeNode& GetTriangleTree() const { return m_TreeRoot; }
  const std::vector<D3DXVECTOR3>& GetTreePositions() const { return m_TreePositions; }
  void RenderTriangleTree(const D3DXMATRIX& m) const;

  // Sorts the triangles of the index buffer's copy by depth from the eye (marked for upload).
  void SortTrianglesByDepth(const D3DXVECTOR3& eye, const D3DXMATRIX& m, bool farToNear);

  // Accessors.
  uint16_t GetVertexCount() const { return static_cast<uint16_t>(m_nVertexCount); }
  unsigned GetIndexCount() const { return m_nTriangleCount * 3; }
  unsigned GetTriangleCount() const { return m_nTriangleCount; }
  // 0 past the index data.
  uint16_t GetIndex(unsigned i) const;
  DWORD GetFVF() const { return m_nFVF; }
  unsigned GetStride() const { return m_nStride; }
  const std::vector<uint8_t>& GetVertexData() const { return *m_pVertices; }
  const std::vector<uint16_t>& GetIndexData() const { return *m_pIndices; }
  const std::vector<uint8_t>& GetSmoothedVertexData() const { return m_SmoothedVertices; }
  bool IsSmoothingWanted() const { return m_bSmoothingWanted; }
  bool GetCurrentVertexSet() const { return m_bCurrentVertexSet; }
  bool IsTransparent() const { return m_bTransparent; }
  void SetTransparent(bool b) { m_bTransparent = b; }
  DWORD GetCullMode() const { return m_nCullMode; }
  void SetCullMode(DWORD mode) { m_nCullMode = mode; }
  bool GetFrustumCulling() const { return m_bFrustumCulling; }
  void SetFrustumCulling(bool b) { m_bFrustumCulling = b; }
  void SetUseMaterial(bool b) { m_bUseMaterial = b; }
  void SetOwnVertexShader(bool b) { m_bSetFVF = !b; }
  void SetDumpRenderInfo(bool b) { m_bDumpRenderInfo = b; }
  void SetOwner(GeomObject* pOwner, unsigned index) {
    m_pOwner = pOwner;
    m_nMeshIndex = index;
  }
  GeomObject* GetOwner() const { return m_pOwner; }
  unsigned GetMeshIndex() const { return m_nMeshIndex; }
  void SetOccluders(OccluderList* pOccluders) { m_pOccluders = pOccluders; }
  OccluderList* GetOccluders() const { return m_pOccluders; }
  const std::vector<D3DXVECTOR3>& GetCorners() const { return m_Corners; }
  const D3DXVECTOR3& GetMin() const { return m_vMin; }
  const D3DXVECTOR3& GetMax() const { return m_vMax; }
  Scene* GetScene() const { return m_pScene; }

  // Process-wide counters and switches.
  static unsigned GetTriangleCounter();
  static void ResetTriangleCounter();
  static void AddToTriangleCounter(unsigned n);
  static unsigned GetDrawCallCounter();
  static void ResetDrawCallCounter();
  static void SetOptimizeMeshes(bool b);
  static bool GetOptimizeMeshes();
  // The length of the debug normals; the same value as "Debug.VectorsLength".
  static void SetNormalLength(float length);

 private:
  // The owner's name, or an empty text without an owner.
  const char* OwnerName() const;
  // The buffer name of this mesh: the owner's name and "_mesh%02u".
  std::string BufferName() const;
  // The usage of the mesh's vertex-pool buffers.
  DWORD VertexUsage() const;
  // Empty when the data are sound, else what is wrong.
  std::string CheckMessage(const ScenePack::Mesh& message) const;
  void MakeEmpty();
  // 1 when the material's Bump map reads texture set 1, else 0.
  unsigned TangentTextureSet() const;
  // "<owner><index><ext>" made safe for a file name.
  std::string TangentFileName(bool bSmoothed, const char* plain, const char* smoothed) const;
  // Adds one draw of that many triangles to the counters.
  static void CountDraw(unsigned triangles);
  // The owner's world matrix, the identity without an owner.
  D3DXMATRIX OwnerWorld() const;
  // Whether every one of the six planes has a corner placed by world strictly inside.
  bool CornersInPlanes(const D3DXPLANE* planes, const D3DXMATRIX& world) const;
  // A new vertex-pool buffer like the old one but with the usage, holding its bytes.
  VertexHandle ReallocateWithUsage(const VertexHandle& pOld, DWORD usage, const char* name) const;

  std::shared_ptr<std::vector<uint8_t>> m_pVertices;
  std::vector<uint8_t> m_SmoothedVertices;
  bool m_bSmoothedBuilt = false;
  uint32_t m_nVertexCount = 0;
  std::shared_ptr<std::vector<uint16_t>> m_pIndices;
  uint32_t m_nTriangleCount = 0;
  Material* m_pMaterial = nullptr;
  Technique* m_pCachedTechnique = nullptr;
  bool m_bPerLight = false;
  DWORD m_nFVF = 0;
  std::vector<SkinRecord> m_SkinRecords;
  bool m_bTransparent = false;
  VertexHandle m_pVertexBuffer;
  uint32_t m_nStride = 0;
  IndexHandle m_pIndexBuffer;
  DWORD m_nCullMode = 0;
  D3DXVECTOR3 m_vMin{0, 0, 0};
  D3DXVECTOR3 m_vMax{0, 0, 0};
  std::vector<D3DXVECTOR3> m_Corners;
  bool m_bFrustumCulling = true;
  bool m_bSetFVF = true;
  bool m_bUseMaterial = true;
  std::vector<Bone> m_Bones;
  bool m_bDumpRenderInfo = false;
  GeomObject* m_pOwner = nullptr;
  unsigned m_nMeshIndex = 0;
  bool m_bTangentsDone = false;
  VertexHandle m_pTangents;
  VertexHandle m_pSmoothedTangents;
  bool m_bCurrentVertexSet = false;
  std::vector<uint32_t> m_NewToOld;
  std::vector<uint32_t> m_MendedIndices;
  // Frustum cache: the planes and device world transform of the last test, and its answer.
  D3DXPLANE m_FrustumPlanes[6] = {};
  D3DXMATRIX m_mFrustumWorld{};
  bool m_bFrustumKeyed = false;
  bool m_bInFrustum = true;
  OccluderList* m_pOccluders = nullptr;
  bool m_bOccluded = false;
  bool m_bBlendRefusedLogged = false;
  std::vector<D3DXVECTOR3> m_TreePositions;
  TriangleTreeNode m_TreeRoot;
  bool m_bUsageOverride = false;
  DWORD m_nUsageOverride = 0;
  Scene* m_pScene = nullptr;
  VertexHandle m_pBoneInfo;
  MatrixVector m_BoneOffsets;
  std::vector<Object*> m_BoneObjects;
  std::vector<D3DXVECTOR4> m_BoneRows;
  bool m_bSkinned = false;
  Material* m_pBoneVariableMaterial = nullptr;
  std::weak_ptr<EffectVariable> m_pBoneVariable;
  bool m_bBonesBound = false;
  bool m_bSmoothingWanted = false;
  // The default material made for a name the mesh's scene-less load did not find; shared by copies.
  std::shared_ptr<Material> m_pOwnedMaterial;
  // Bone names already reported as naming no object.
  std::set<std::string> m_MissingBones;
};
