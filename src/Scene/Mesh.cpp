/*
 * Keeps one triangle mesh both as vertex and index data in memory and as device buffers filled
 * from it. Loading checks the message, splits skin data from the vertices, reorders faces and
 * vertices, uploads them and then finds the material and bones. Bounds, smoothed normals and
 * converted copies are worked out from the memory data. Copied meshes share data and buffers
 * through shared pointers until CloneForObject or ReplaceVertexBuffer gives one its own vertices.
 * The draw counters and the optimise switch are shared by the whole process.
 */
#include "Mesh.h"

#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "DebugVectors.h"
#include "GeomObject.h"
#include "Geometry.h"
#include "Log.h"
#include "Material.h"
#include "Scene.h"
#include "Scene.pb.h"

namespace {

unsigned g_nTriangleCounter = 0;
unsigned g_nDrawCallCounter = 0;
// Read while a mesh is being built; meshes that already exist are not affected by a change.
bool g_bOptimizeMeshes = true;

// Position, 16 bytes of blend data, then the rest of the vertex.
const unsigned kBlendDataEnd = 28;
// Position bits with blend data or a transformed position, and byte-wide bone indices.
const DWORD kSkinBits = 0x100C;

// Relies on the position being the first 12 bytes of a vertex; i is not checked against the count.
const D3DXVECTOR3& PositionAt(const std::vector<uint8_t>& vertices, unsigned stride, unsigned i) {
  return *reinterpret_cast<const D3DXVECTOR3*>(vertices.data() + static_cast<size_t>(i) * stride);
}

// The componentwise minimum or maximum (pick) of the positions under m, from (start, start, start).
D3DXVECTOR3 TransformedBound(const std::vector<uint8_t>& vertices, unsigned stride, uint32_t count,
                             const D3DXMATRIX& m, float start,
                             D3DXVECTOR3* (*pick)(D3DXVECTOR3*, const D3DXVECTOR3*, const D3DXVECTOR3*)) {
  // Without vertices the start value comes back, so an empty mesh has its minimum at FLT_MAX and
  // its maximum at -FLT_MAX, an inverted box.
  D3DXVECTOR3 result(start, start, start);
  for (uint32_t i = 0; i < count; ++i) {
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &PositionAt(vertices, stride, i), &m);
    pick(&result, &result, &p);
  }
  return result;
}

// Locks the whole buffer, lets fill write it knowing the buffer's description, and unlocks; a failed
// lock is returned and nothing is written.
template <class Desc, class Buffer, class Fill>
HRESULT FillLockedBuffer(Buffer* pBuffer, Fill fill) {
  void* pData = nullptr;
  const HRESULT hr = pBuffer->Lock(0, 0, &pData, 0);
  if (FAILED(hr)) return hr;
  Desc desc{};
  pBuffer->GetDesc(&desc);
  fill(pData, desc);
  pBuffer->Unlock();
  return hr;
}

// The bind pose of an object: its first key matrix followed by those of its parents.
D3DXMATRIX BindPose(const Object* pObject) {
  // Built from first key matrices and not from current world matrices, so the pose doesn't depend
  // on where an animation stands. With row vectors the object's own matrix comes first and each
  // parent is multiplied on the right.
  D3DXMATRIX pose = pObject->GetFirstMatrixFrame().matrix;
  for (const Object* p = pObject->GetParent(); p; p = p->GetParent()) {
    const D3DXMATRIX parent = p->GetFirstMatrixFrame().matrix;
    D3DXMatrixMultiply(&pose, &pose, &parent);
  }
  return pose;
}

}  // namespace

Mesh::Mesh(const ScenePack::Mesh& message, Scene* pScene, GeomObject* pOwner, unsigned meshIndex, bool bOptimize)
    : m_pVertices(std::make_shared<std::vector<uint8_t>>()),
      m_pIndices(std::make_shared<std::vector<uint16_t>>()),
      m_pOwner(pOwner),
      m_nMeshIndex(meshIndex),
      m_pScene(pScene) {
  // Must be set before BuildFromPack, which picks the vertex set to upload by it.
  m_bSmoothingWanted = pScene && pOwner && pScene->MatchesMeshPattern(pOwner->GetName());
  BuildFromPack(message, pScene, bOptimize);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The bounds are taken once, in mesh space, from the vertices as loaded, so they have to follow
  // BuildFromPack.
  m_vMin = GetBoundsMin(identity);
  m_vMax = GetBoundsMax(identity);
  const D3DXVECTOR3& a = m_vMin;
  const D3DXVECTOR3& b = m_vMax;
  m_Corners = {a,
               b,
               D3DXVECTOR3(a.x, a.y, b.z),
               D3DXVECTOR3(a.x, b.y, b.z),
               D3DXVECTOR3(b.x, a.y, b.z),
               D3DXVECTOR3(b.x, a.y, a.z),
               D3DXVECTOR3(b.x, b.y, a.z),
               D3DXVECTOR3(a.x, b.y, a.z)};
}

// The members are assigned by hand: a field added to the class must be added here too, or copies
// will start with its default.
Mesh::Mesh(const Mesh& other) : RefCounter(other) {
  // Every field by value (handles and data vectors are shared pointers), then what a copy starts
  // without.
  m_pVertices = other.m_pVertices;
  m_SmoothedVertices = other.m_SmoothedVertices;
  m_bSmoothedBuilt = other.m_bSmoothedBuilt;
  m_nVertexCount = other.m_nVertexCount;
  m_pIndices = other.m_pIndices;
  m_nTriangleCount = other.m_nTriangleCount;
  m_pMaterial = other.m_pMaterial;
  m_pCachedTechnique = other.m_pCachedTechnique;
  m_bPerLight = other.m_bPerLight;
  m_nFVF = other.m_nFVF;
  m_SkinRecords = other.m_SkinRecords;
  m_bTransparent = other.m_bTransparent;
  m_pVertexBuffer = other.m_pVertexBuffer;
  m_nStride = other.m_nStride;
  m_pIndexBuffer = other.m_pIndexBuffer;
  m_nCullMode = other.m_nCullMode;
  m_vMin = other.m_vMin;
  m_vMax = other.m_vMax;
  m_Corners = other.m_Corners;
  m_bFrustumCulling = other.m_bFrustumCulling;
  m_bSetFVF = other.m_bSetFVF;
  m_bUseMaterial = other.m_bUseMaterial;
  m_Bones = other.m_Bones;
  m_bDumpRenderInfo = other.m_bDumpRenderInfo;
  m_pOwner = other.m_pOwner;
  m_nMeshIndex = other.m_nMeshIndex;
  m_bTangentsDone = other.m_bTangentsDone;
  m_pTangents = other.m_pTangents;
  m_pSmoothedTangents = other.m_pSmoothedTangents;
  m_bCurrentVertexSet = other.m_bCurrentVertexSet;
  m_NewToOld = other.m_NewToOld;
  m_MendedIndices = other.m_MendedIndices;
  m_bUsageOverride = other.m_bUsageOverride;
  m_nUsageOverride = other.m_nUsageOverride;
  m_pScene = other.m_pScene;
  m_pBoneInfo = other.m_pBoneInfo;
  m_BoneOffsets = other.m_BoneOffsets;
  m_BoneObjects = other.m_BoneObjects;
  m_BoneRows = other.m_BoneRows;
  m_bSkinned = other.m_bSkinned;
  m_pBoneVariableMaterial = other.m_pBoneVariableMaterial;
  m_pBoneVariable = other.m_pBoneVariable;
  m_bBonesBound = other.m_bBonesBound;
  m_bSmoothingWanted = other.m_bSmoothingWanted;
  m_pOwnedMaterial = other.m_pOwnedMaterial;
  m_MissingBones = other.m_MissingBones;
  std::copy(other.m_FrustumPlanes, other.m_FrustumPlanes + 6, m_FrustumPlanes);
  m_mFrustumWorld = other.m_mFrustumWorld;
  m_bFrustumKeyed = other.m_bFrustumKeyed;
  m_bInFrustum = other.m_bInFrustum;
  m_TreePositions = other.m_TreePositions;
  m_TreeRoot = other.m_TreeRoot;
  m_pOccluders = nullptr;
  m_bOccluded = false;
}

Mesh::~Mesh() = default;

// Gives the clone its own vertex data and vertex buffer, so its vertices can change without
// touching the original. Index data, index buffer and tangent handles stay shared. The clone is
// allocated with new and passes to the caller.
Mesh* Mesh::CloneForObject() {
  Mesh* pClone = new Mesh(*this);
  pClone->m_pVertices = std::make_shared<std::vector<uint8_t>>(*m_pVertices);
  pClone->m_pVertexBuffer = nullptr;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "_mesh%02u_clone", m_nMeshIndex);
  const std::string name = std::string(OwnerName()) + suffix;
  // The bytes come from the present buffer and not from the memory data, so a smoothed set that is
  // loaded there goes along.
  if (m_pVertexBuffer) pClone->m_pVertexBuffer = ReallocateWithUsage(m_pVertexBuffer, VertexUsage(), name.c_str());
  return pClone;
}

void Mesh::ReplaceVertexBuffer(const VertexHandle& pBuffer, DWORD fvf) {
  m_pVertexBuffer = pBuffer;
  m_nFVF = fvf;
  m_nStride = D3DXGetFVFVertexSize(fvf);
  const uint8_t* pBytes = pBuffer ? static_cast<const uint8_t*>(pBuffer->GetData(false)) : nullptr;
  // A new vector is made instead of refilling the old one, which copies of this mesh may share.
  // The vertex count and the bounds are not updated, so the new buffer must hold the same number
  // of vertices.
  m_pVertices = std::make_shared<std::vector<uint8_t>>();
  if (pBytes) m_pVertices->assign(pBytes, pBytes + pBuffer->GetSize());
  // The smoothed set was made in the old format.
  m_SmoothedVertices.clear();
  m_bSmoothedBuilt = false;
}

const char* Mesh::OwnerName() const { return m_pOwner ? m_pOwner->GetName().c_str() : ""; }

std::string Mesh::BufferName() const {
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "_mesh%02u", m_nMeshIndex);
  return std::string(OwnerName()) + suffix;
}

DWORD Mesh::VertexUsage() const {
  // An override wins; otherwise skinned meshes get dynamic buffers. The choice reads
  // m_SkinRecords, so the skin data has to be split before the buffer is allocated.
  const DWORD usage = m_bUsageOverride ? m_nUsageOverride : (m_SkinRecords.empty() ? 0u : DWORD(D3DUSAGE_DYNAMIC));
  return usage | D3DUSAGE_WRITEONLY;
}

// Returns the first damage found as text for the log, or an empty string. The format and stride
// must be set beforehand. Later code indexes vertices without range checks and relies on this
// test.
std::string Mesh::CheckMessage(const ScenePack::Mesh& message) const {
  if (message.numvertices() < 0) return "negative vertex count";
  if (message.numindices() < 0) return "negative index count";
  // Held in 64 bits so that the size product can't wrap: 200,000,000 vertices of 32 bytes are
  // 6,400,000,000 bytes, more than 32 bits can hold.
  const uint64_t vertexCount = static_cast<uint32_t>(message.numvertices());
  if (vertexCount > 0 && m_nStride < 12) return "vertex format without a position";
  if ((m_nFVF & kSkinBits) && vertexCount > 0 && m_nStride < kBlendDataEnd)
    return "vertex format too small for its blend data";
  if (message.vertices().size() < vertexCount * m_nStride) return "too few vertex bytes";
  const uint64_t indexCount = static_cast<uint32_t>(message.numindices());
  if (message.indices().size() < indexCount * 2) return "too few index bytes";
  const std::string& bytes = message.indices();
  // Goes through all the index bytes and not just the declared count, because BuildFromPack stores
  // them all. With no vertices, any index counts as damage.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint16_t index;
    std::memcpy(&index, bytes.data() + i, 2);
    if (index >= vertexCount) return "index past the vertices";
  }
  return std::string();
}

// Format and stride stay as they were. The data is cleared through the shared pointers, which is
// fine during construction, when no copy exists yet.
void Mesh::MakeEmpty() {
  m_nVertexCount = 0;
  m_nTriangleCount = 0;
  m_pVertices->clear();
  m_pIndices->clear();
}

// The steps depend on each other: the check needs the stride, the split needs the raw vertices,
// Optimize needs the split format and the indices, and the vertex set needs the buffer that
// Optimize allocates.
void Mesh::BuildFromPack(const ScenePack::Mesh& message, Scene* pScene, bool bOptimize) {
  m_nFVF = static_cast<DWORD>(message.vertexformat());
  if (m_nFVF & D3DFVF_DIFFUSE) LogPrintf(GetMainLog(), "Object %s[%u] have vertex color.\n", OwnerName(), m_nMeshIndex);
  m_nStride = D3DXGetFVFVertexSize(m_nFVF);
  const std::string damage = CheckMessage(message);
  if (!damage.empty()) {
    LogPrintf(GetMainLog(), "ERROR: Object %s[%u] mesh data damaged (%s); the mesh is left empty\n", OwnerName(),
              m_nMeshIndex, damage.c_str());
    MakeEmpty();
  } else {
    // This is logged but the mesh is still loaded; 16-bit indices can't reach the vertices beyond
    // the first 65536.
    if (message.numvertices() > 65535)
      LogPrintf(GetMainLog(), "ERROR: Object %s contain more than 65535 vertices\n", OwnerName());
    m_nVertexCount = static_cast<uint32_t>(message.numvertices());
    const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(message.vertices().data());
    m_pVertices->assign(pBytes, pBytes + static_cast<size_t>(m_nVertexCount) * m_nStride);
  }
  // Runs for a damaged mesh as well, so that its format loses the blend bits although it has no
  // vertices.
  if (m_nFVF & kSkinBits) SplitSkinData();
  if (damage.empty()) {
    // Whole triangles are counted: 100 indices make 33.
    m_nTriangleCount = static_cast<uint32_t>(message.numindices()) / 3;
    const std::string& indices = message.indices();
    m_pIndices->resize(indices.size() / 2);
    if (!m_pIndices->empty()) std::memcpy(m_pIndices->data(), indices.data(), m_pIndices->size() * 2);
  }
  // Skin records are matched to vertices by position in the array, and Optimize moves just the
  // vertices, so reordering a skinned mesh would give vertices the wrong weights.
  Optimize(m_SkinRecords.empty() && bOptimize && g_bOptimizeMeshes);
  // Optimize has uploaded the plain vertices; this replaces them when smoothing is wanted.
  SelectVertexSet(m_bSmoothingWanted);

  Material* pMaterial = pScene ? pScene->GetMaterial(message.materialname()) : nullptr;
  if (pMaterial) {
    // With a single texture coordinate set there is no second one for the light map, so it reads
    // set 0. The change is made on the scene's material and so reaches other meshes that use it.
    if (pMaterial->IsMapPresent(MapLight) && ((m_nFVF >> 8) & 0xF) == 1)
      pMaterial->GetLightMap().SetTexCoordIndex(0);
  } else {
    // The scene owns the default material; a mesh loaded without one keeps it with its copies.
    pMaterial = new Material();
    pMaterial->SetName(message.materialname());
    if (pScene)
      pScene->AdoptMaterial(pMaterial);
    else
      m_pOwnedMaterial.reset(pMaterial);
  }
  m_pMaterial = pMaterial;
  m_bTransparent = pMaterial->HasAlphaMap();

  // Bones matter just for vertices with skin records; without these the message's bone list is
  // ignored. Bone indices are cut to a byte, the width of the indices in the records.
  if (!m_SkinRecords.empty()) {
    m_Bones.reserve(message.bone_size());
    for (const ScenePack::Bone& bone : message.bone())
      m_Bones.push_back(Bone{bone.name(), static_cast<uint8_t>(bone.index() & 0xFF)});
  }
}

// Moves the 16 blend bytes of each vertex into a record of its own and closes the gap. A 48-byte
// vertex of position, blend data, normal and one texture set becomes 32 bytes: bytes 0 to 11 stay,
// 12 to 27 go to the record and 28 to 47 move to offset 12.
void Mesh::SplitSkinData() {
  if (!(m_nFVF & kSkinBits)) return;
  const DWORD fvf = (m_nFVF & ~kSkinBits) | D3DFVF_XYZ;
  const unsigned stride = D3DXGetFVFVertexSize(fvf);
  const unsigned tail = m_nStride > kBlendDataEnd ? m_nStride - kBlendDataEnd : 0;
  std::vector<uint8_t> vertices(static_cast<size_t>(m_nVertexCount) * stride, 0);
  // Record i belongs to vertex i, an order later steps must keep.
  m_SkinRecords.assign(m_nVertexCount, SkinRecord{});
  for (uint32_t i = 0; i < m_nVertexCount; ++i) {
    const uint8_t* pOld = m_pVertices->data() + static_cast<size_t>(i) * m_nStride;
    uint8_t* pNew = vertices.data() + static_cast<size_t>(i) * stride;
    std::memcpy(pNew, pOld, 12);
    // The smaller size keeps the copy inside both the old and the new vertex; bytes not covered
    // stay zero.
    std::memcpy(pNew + 12, pOld + kBlendDataEnd, std::min(tail, stride - 12));
    std::memcpy(&m_SkinRecords[i], pOld + 12, sizeof(SkinRecord));
  }
  *m_pVertices = std::move(vertices);
  m_nFVF = fvf;
  m_nStride = stride;
}

// Besides reordering, this allocates and fills both device buffers, so it has to run even when
// bOptimize is false. Faces are reordered first because the vertex order is then worked out from
// the final face order.
void Mesh::Optimize(bool bOptimize) {
  const std::string name = BufferName();
  const unsigned indexCount = GetIndexCount();
  std::vector<uint16_t>& indices = *m_pIndices;
  m_pIndexBuffer = CIndexBufferManager::Instance()->Allocate(indexCount * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                              D3DPOOL_DEFAULT, false, name.c_str());
  // Nothing to reorder without triangles.
  if (m_nTriangleCount == 0) bOptimize = false;

  if (bOptimize) {
    std::vector<DWORD> faceRemap(m_nTriangleCount, 0);
    const HRESULT hr = D3DXOptimizeFaces(indices.data(), m_nTriangleCount, m_nVertexCount, FALSE, faceRemap.data());
    if (SUCCEEDED(hr)) {
      std::vector<uint16_t> reordered(indexCount);
      // The remap names the old face for each new place: if faceRemap[0] is 5, indices 15 to 17
      // move to 0 to 2.
      for (uint32_t i = 0; i < m_nTriangleCount; ++i)
        std::copy_n(indices.begin() + faceRemap[i] * 3, 3, reordered.begin() + i * 3);
      std::copy(reordered.begin(), reordered.end(), indices.begin());
    } else {
      LogPrintf(GetMainLog(), "FAILED to optimize mesh (parent object %s) index buffer: %s\n", OwnerName(),
                DXGetErrorStringA(hr));
      // After a failed face pass the vertex pass is skipped too, and the mesh is uploaded in its
      // original order.
      bOptimize = false;
    }
  }

  const size_t vertexBytes = static_cast<size_t>(m_nStride) * m_nVertexCount;
  m_pVertexBuffer = CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(vertexBytes), m_nFVF, VertexUsage(),
                                                               D3DPOOL_DEFAULT, false, name.c_str());
  if (bOptimize) {
    // The remap names, for each new slot, the old vertex that moves there.
    std::vector<DWORD> vertexRemap(m_nVertexCount, 0);
    const HRESULT hr =
        D3DXOptimizeVertices(indices.data(), m_nTriangleCount, m_nVertexCount, FALSE, vertexRemap.data());
    if (SUCCEEDED(hr)) {
      std::vector<uint8_t> vertices(vertexBytes);
      std::vector<uint32_t> newSlot(m_nVertexCount, 0);
      for (uint32_t n = 0; n < m_nVertexCount; ++n) {
        std::memcpy(vertices.data() + static_cast<size_t>(n) * m_nStride,
                    m_pVertices->data() + static_cast<size_t>(vertexRemap[n]) * m_nStride, m_nStride);
        // The indices need the opposite direction, from old to new: if vertexRemap[0] is 7, vertex
        // 7 moves to slot 0 and each index 7 becomes 0.
        newSlot[vertexRemap[n]] = n;
      }
      for (unsigned k = 0; k < indexCount; ++k) indices[k] = static_cast<uint16_t>(newSlot[indices[k]]);
      *m_pVertices = std::move(vertices);
    } else {
      // The reordered faces remain valid, since their indices still name the unmoved vertices.
      LogPrintf(GetMainLog(), "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", OwnerName(),
                DXGetErrorStringA(hr));
    }
  }

  // Uploading comes last, so that both buffers receive the final order; a missing buffer or empty
  // data is passed over.
  if (m_pIndexBuffer && indexCount) std::memcpy(m_pIndexBuffer->GetData(true), indices.data(), indexCount * 2);
  if (m_pVertexBuffer && vertexBytes) std::memcpy(m_pVertexBuffer->GetData(true), m_pVertices->data(), vertexBytes);
}

void Mesh::SelectVertexSet(bool bSmoothed) {
  if (bSmoothed == m_bCurrentVertexSet) return;
  // The smoothed set is built on first need and then kept until ReplaceVertexBuffer discards it.
  if (m_bSmoothingWanted && !m_bSmoothedBuilt) BuildSmoothedVertexSet();
  const std::vector<uint8_t>& source = m_bSmoothingWanted ? m_SmoothedVertices : *m_pVertices;
  if (!m_pVertexBuffer) return;
  void* pData = m_pVertexBuffer->GetData(true);
  if (!pData) return;
  // The smallest of the three sizes keeps the copy inside both the source and the buffer.
  const size_t bytes = std::min<size_t>({source.size(), static_cast<size_t>(m_nStride) * m_nVertexCount,
                                         m_pVertexBuffer->GetSize()});
  if (bytes) std::memcpy(pData, source.data(), bytes);
  // Set after the copy, so a call that found no buffer doesn't count and a later one tries again.
  m_bCurrentVertexSet = bSmoothed;
}

// Gives all vertices at one position the same normal, the normalised sum of the normals of the
// faces that meet there. This hides seams where a position is stored several times, for instance
// with different texture coordinates.
void Mesh::BuildSmoothedVertexSet() {
  m_SmoothedVertices = *m_pVertices;
  typedef std::tuple<int, int, int> Key;
  auto keyOf = [](const D3DXVECTOR3& p) {
    // Positions are cut to steps of 1/10000, so 1.23452 and 1.23456 both give 12345 and are
    // merged. Coordinates must stay below about 214,748 for the product to fit an int.
    return Key(static_cast<int>(p.x * 10000.0f), static_cast<int>(p.y * 10000.0f), static_cast<int>(p.z * 10000.0f));
  };
  std::map<Key, std::vector<uint32_t>> groups;
  for (uint32_t i = 0; i < m_nVertexCount; ++i) groups[keyOf(PositionAt(*m_pVertices, m_nStride, i))].push_back(i);
  std::map<Key, std::vector<D3DXVECTOR3>> faceNormals;
  const std::vector<uint16_t>& indices = *m_pIndices;
  for (uint32_t t = 0; t < m_nTriangleCount; ++t) {
    const D3DXVECTOR3& p0 = PositionAt(*m_pVertices, m_nStride, indices[t * 3]);
    const D3DXVECTOR3& p1 = PositionAt(*m_pVertices, m_nStride, indices[t * 3 + 1]);
    const D3DXVECTOR3& p2 = PositionAt(*m_pVertices, m_nStride, indices[t * 3 + 2]);
    const D3DXVECTOR3 e2 = p2 - p0, e1 = p1 - p0;
    D3DXVECTOR3 n;
    // The order of the factors sets the side the normal points to: for (0,0,0), (1,0,0), (0,1,0)
    // it is (0,0,-1). Swapping them would turn the smoothed normals inside out.
    D3DXVec3Cross(&n, &e2, &e1);
    // Unit length makes each face count the same in the sum, whatever its area.
    D3DXVec3Normalize(&n, &n);
    faceNormals[keyOf(p0)].push_back(n);
    faceNormals[keyOf(p1)].push_back(n);
    faceNormals[keyOf(p2)].push_back(n);
  }
  // Only a format with a normal has one to replace.
  const FvfLayout layout = ParseFvfLayout(m_nFVF);
  const bool bHasNormal = layout.hasNormal && layout.normalOffset + 12u <= m_nStride;
  for (const auto& entry : faceNormals) {
    D3DXVECTOR3 sum(0, 0, 0);
    for (const D3DXVECTOR3& n : entry.second) sum += n;
    D3DXVec3Normalize(&sum, &sum);
    if (!bHasNormal) continue;
    // The key is found in groups because face corners are vertices themselves. Vertices at
    // positions that no triangle touches keep the normal they had.
    for (uint32_t i : groups[entry.first])
      std::memcpy(m_SmoothedVertices.data() + static_cast<size_t>(i) * m_nStride + layout.normalOffset, &sum, 12);
  }
  // Also set for a format without a normal, where the smoothed set is a plain copy.
  m_bSmoothedBuilt = true;
}

void Mesh::SetMaterial(Material* pMaterial) {
  m_pMaterial = pMaterial;
  // Without a material the last known transparency is kept.
  if (pMaterial) m_bTransparent = pMaterial->HasAlphaMap();
}

// Makes a buffer of the same size, key and pool with another usage and copies the contents over.
// The old buffer is left as it was, for other meshes may share it; the result is null when the
// allocation fails.
Mesh::VertexHandle Mesh::ReallocateWithUsage(const VertexHandle& pOld, DWORD usage, const char* name) const {
  VertexHandle pNew = CVertexBufferManager::Instance()->Allocate(pOld->GetSize(), pOld->GetKey(), usage,
                                                                 pOld->GetPool(), pOld->IsDedicated(), name);
  if (pNew && pOld->GetSize()) std::memcpy(pNew->GetData(true), pOld->GetData(false), pOld->GetSize());
  return pNew;
}

void Mesh::SetVertexBufferUsage(DWORD usage) {
  const std::string name = BufferName();
  if (m_pVertexBuffer && m_pVertexBuffer->GetUsage() != usage)
    m_pVertexBuffer = ReallocateWithUsage(m_pVertexBuffer, usage, name.c_str());
  // Just the tangent buffer that goes with the wanted vertex set is converted.
  VertexHandle& tangents = m_bSmoothingWanted ? m_pSmoothedTangents : m_pTangents;
  if (tangents && tangents->GetUsage() != usage) tangents = ReallocateWithUsage(tangents, usage, name.c_str());
  // Remembered even when nothing was reallocated, because VertexUsage takes it for buffers made
  // later, such as a clone's.
  m_bUsageOverride = true;
  m_nUsageOverride = usage;
}

// Gives up this mesh's own handles; copies keep theirs, and the data in memory stays.
void Mesh::ReleaseBuffers() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

IDirect3DVertexBuffer9* Mesh::GetVertexBuffer() { return m_pVertexBuffer ? m_pVertexBuffer->GetBuffer() : nullptr; }

DWORD Mesh::GetVertexBufferUsage() const { return m_pVertexBuffer ? m_pVertexBuffer->GetUsage() : 0; }

bool Mesh::CompareVertexBuffers(const Mesh& other) const {
  IDirect3DVertexBuffer9* a = m_pVertexBuffer ? m_pVertexBuffer->GetBuffer() : nullptr;
  IDirect3DVertexBuffer9* b = other.m_pVertexBuffer ? other.m_pVertexBuffer->GetBuffer() : nullptr;
  // std::less orders unrelated pointers consistently, which the plain operator does not promise.
  // Two meshes without a buffer count as equal.
  return std::less<IDirect3DVertexBuffer9*>()(a, b);
}

// The bone buffer is made the first time skinning is switched on and kept afterwards. Switching
// skinning off does not turn frustum culling back on.
void Mesh::SetSkinned(bool bOn) {
  m_bSkinned = bOn;
  if (!bOn) return;
  if (!m_SkinRecords.empty() && !m_pBoneInfo) {
    CreateBoneInfoBuffer();
    m_bBonesBound = false;
  }
  // The bounds were taken from the unposed vertices, and bones can move the mesh outside them, so
  // culling by them could drop a visible mesh.
  m_bFrustumCulling = false;
}

void Mesh::CreateBoneInfoBuffer() {
  // A record is 16 bytes, three float weights and four byte indices, which matches the size of a
  // position with a diffuse colour.
  m_pBoneInfo = CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(m_SkinRecords.size() * 16),
                                                           D3DFVF_XYZ | D3DFVF_DIFFUSE, 0, D3DPOOL_DEFAULT, false,
                                                           "BoneInfo");
  if (!m_pBoneInfo) return;
  SkinRecord* pOut = static_cast<SkinRecord*>(m_pBoneInfo->GetData(true));
  for (size_t i = 0; i < m_SkinRecords.size(); ++i) {
    SkinRecord record = m_SkinRecords[i];
    for (int k = 0; k < 4; ++k) {
      // Index 255 is treated as an unused slot: its weight becomes 0 and its index 0, so it points
      // at the first table entry without effect. The fourth weight is not stored, so just its
      // index is reset. The change is made on a copy; m_SkinRecords keeps the 255.
      if (record.indices[k] != 255) continue;
      if (k < 3) record.weights[k] = 0.0f;
      record.indices[k] = 0;
    }
    std::memcpy(pOut + i, &record, sizeof(record));
  }
}

void Mesh::BindBones() {
  size_t tableSize = 0;
  // The tables are addressed by bone index, so they reach to the highest one: bones 2 and 7 need 8
  // entries, and the gaps keep a null object and an identity offset.
  for (const Bone& bone : m_Bones) tableSize = std::max<size_t>(tableSize, bone.index + 1u);
  m_BoneObjects.assign(tableSize, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_BoneOffsets.assign(tableSize, identity);
  const D3DXMATRIX ownerPose = m_pOwner ? BindPose(m_pOwner) : identity;
  for (const Bone& bone : m_Bones) {
    Object* pObject = m_pScene ? m_pScene->GetObject(bone.name, Object::kObject) : nullptr;
    m_BoneObjects[bone.index] = pObject;
    // A missing name is logged once per mesh, however often the bones are bound again.
    if (!pObject) {
      // The bone keeps the mesh where it is.
      if (m_MissingBones.insert(bone.name).second)
        LogPrintf(GetMainLog(), "ERROR: Object %s[%u] bone \"%s\" names no object of the scene\n", OwnerName(),
                  m_nMeshIndex, bone.name.c_str());
      m_BoneOffsets[bone.index] = identity;
      continue;
    }
    D3DXMATRIX inverse;
    const D3DXMATRIX pose = BindPose(pObject);
    D3DXMatrixInverse(&inverse, nullptr, &pose);
    // Takes a vertex from mesh space through the owner's bind pose into the bone's space. With the
    // owner at x = 5 and the bone at x = 3 the offset is +2, so a bone still at 3 puts the mesh
    // back at 5.
    D3DXMatrixMultiply(&m_BoneOffsets[bone.index], &ownerPose, &inverse);
  }
  // Set even when bones were missing; they are looked up again once a name change clears the flag.
  m_bBonesBound = true;
}

void Mesh::AddBoneNameSuffix(const std::string& suffix) {
  for (Bone& bone : m_Bones) bone.name += suffix;
  // The bound objects were found under the old names, so the tables have to be rebuilt.
  m_bBonesBound = false;
}

void Mesh::RenameBone(const std::string& from, const std::string& to) {
  for (Bone& bone : m_Bones) {
    if (bone.name != from) continue;
    bone.name = to;
    // Just the first bone of that name is renamed; the binding is cleared whether or not one
    // matched.
    break;
  }
  m_bBonesBound = false;
}

// Writes up to the given number of bytes in the wanted format and returns how many whole vertices
// fit. A format of 0 stands for the mesh's own.
unsigned Mesh::CopyVertices(void* pDst, unsigned bytes, DWORD fvf) const {
  const std::vector<uint8_t>& vertices = *m_pVertices;
  if (fvf == 0 || fvf == m_nFVF) {
    const size_t n = std::min<size_t>(bytes, vertices.size());
    if (n) std::memcpy(pDst, vertices.data(), n);
    // The raw copy may end inside a vertex, which is not counted: 100 bytes at a stride of 32 give
    // 3.
    return m_nStride ? static_cast<unsigned>(n / m_nStride) : 0;
  }
  // Fields the mesh does not have are thus read as 0 in the target.
  std::memset(pDst, 0, bytes);
  const unsigned stride = D3DXGetFVFVertexSize(fvf);
  // Less than 12 bytes can't hold a position, so the target stays zeroed.
  if (stride < 12) return 0;
  const FvfLayout from = ParseFvfLayout(m_nFVF);
  const FvfLayout to = ParseFvfLayout(fvf);
  const unsigned count = std::min<unsigned>(m_nVertexCount, bytes / stride);
  uint8_t* pOut = static_cast<uint8_t*>(pDst);
  // A field is copied when both layouts hold it inside their vertices.
  auto copyField = [&](const uint8_t* pIn, uint8_t* pTarget, unsigned inOffset, unsigned outOffset, unsigned size) {
    if (inOffset + size <= m_nStride && outOffset + size <= stride)
      std::memcpy(pTarget + outOffset, pIn + inOffset, size);
  };
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* pIn = vertices.data() + static_cast<size_t>(i) * m_nStride;
    uint8_t* pTarget = pOut + static_cast<size_t>(i) * stride;
    copyField(pIn, pTarget, 0, 0, 12);
    if (from.hasNormal && to.hasNormal) copyField(pIn, pTarget, from.normalOffset, to.normalOffset, 12);
    if (from.hasDiffuse && to.hasDiffuse) copyField(pIn, pTarget, from.diffuseOffset, to.diffuseOffset, 4);
    // Copies at most three texture coordinate sets, each taken as two floats of 8 bytes.
    for (unsigned set = 0; set < 3 && set < from.texCoordCount && set < to.texCoordCount; ++set)
      copyField(pIn, pTarget, from.texCoordOffset + set * 8, to.texCoordOffset + set * 8, 8);
  }
  return count;
}

HRESULT Mesh::CopyVerticesToBuffer(IDirect3DVertexBuffer9* pBuffer) const {
  // The buffer's own description picks the format; a buffer created without an FVF reports 0 and
  // gets the vertices unconverted.
  return FillLockedBuffer<D3DVERTEXBUFFER_DESC>(
      pBuffer, [this](void* pData, const D3DVERTEXBUFFER_DESC& desc) { CopyVertices(pData, desc.Size, desc.FVF); });
}

void Mesh::CopyIndices(void* pDst, unsigned bytes) const {
  const size_t n = std::min<size_t>(bytes, m_pIndices->size() * 2);
  if (n) std::memcpy(pDst, m_pIndices->data(), n);
}

HRESULT Mesh::CopyIndicesToBuffer(IDirect3DIndexBuffer9* pBuffer) const {
  // Never past the buffer's end.
  return FillLockedBuffer<D3DINDEXBUFFER_DESC>(
      pBuffer, [this](void* pData, const D3DINDEXBUFFER_DESC& desc) { CopyIndices(pData, desc.Size); });
}

// Goes through all vertices on each call, so the box fits the transformed mesh tightly, but the
// cost grows with the vertex count.
D3DXVECTOR3 Mesh::GetBoundsMin(const D3DXMATRIX& m) const {
  return TransformedBound(*m_pVertices, m_nStride, m_nVertexCount, m, FLT_MAX, D3DXVec3Minimize);
}

D3DXVECTOR3 Mesh::GetBoundsMax(const D3DXMATRIX& m) const {
  return TransformedBound(*m_pVertices, m_nStride, m_nVertexCount, m, -FLT_MAX, D3DXVec3Maximize);
}

// Past the end the result is 0, which is also a valid index, so callers need to know the count.
uint16_t Mesh::GetIndex(unsigned i) const { return i < m_pIndices->size() ? (*m_pIndices)[i] : 0; }

unsigned Mesh::GetTriangleCounter() { return g_nTriangleCounter; }
void Mesh::ResetTriangleCounter() { g_nTriangleCounter = 0; }
void Mesh::AddToTriangleCounter(unsigned n) { g_nTriangleCounter += n; }
unsigned Mesh::GetDrawCallCounter() { return g_nDrawCallCounter; }
void Mesh::ResetDrawCallCounter() { g_nDrawCallCounter = 0; }
void Mesh::SetOptimizeMeshes(bool b) { g_bOptimizeMeshes = b; }
bool Mesh::GetOptimizeMeshes() { return g_bOptimizeMeshes; }
// Sets a length shared by all debug vectors, not one for a single mesh.
void Mesh::SetNormalLength(float length) { g_fDebugVectorsLength = length; }

// Meant to be called once per draw call; both counters run on until they are reset.
void Mesh::CountDraw(unsigned triangles) {
  g_nTriangleCounter += triangles;
  ++g_nDrawCallCounter;
}
