// The tangent stream of bump-mapped meshes: generation at the first draw with a tangent technique,
// the buffers rebuilt in the mended vertex numbering, and the cache files.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "DeviceStateDump.h"
#include "GeomObject.h"
#include "Geometry.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "MeshMender.h"
#include "Storage.h"

namespace {

// Governs reading only: PrepareTangents looks for cache files when this is set, while SaveTangents
// does not consult it.
bool g_bTangentCache = false;
// The "Tangents" folder mounted in front of the main storage, once per main storage.
std::unique_ptr<Storage::CDiskStorage> g_pTangentStorage;
// The storage generation at the last mount. A different current value tells LoadTangents to mount
// the folder again.
uint32_t g_nMountedGeneration = 0;

const DWORD kTangentFVF = 0xA0200;
// Eight floats: three of tangent, a constant 1, three of binormal and one more taken from the
// mender. RenderPasses uses the same number as its stride.
const uint32_t kTangentRecord = 32;
// With 65536 vertices the highest index is 65535, the last one a 16-bit index buffer can hold.
const uint32_t kMaxMendedVertices = 65536;

// Reads a whole storage file; false when absent.
bool ReadStorageFile(const std::string& name, std::vector<uint8_t>* pOut) {
  Storage::IStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(name.c_str());
  if (!pFile) return false;
  pOut->assign(pFile->GetSize(), 0);
  if (!pOut->empty()) pFile->Read(pOut->data(), static_cast<uint32_t>(pOut->size()));
  pStorage->CloseFile(pFile);
  return true;
}

// A whole file written through the layer; false when it cannot be created.
bool WriteWholeFile(const std::string& path, const void* pData, size_t bytes) {
  HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Zero bytes count as success and leave an empty file; a short write counts as failure.
  const BOOL ok = bytes ? WriteFile(hFile, pData, static_cast<DWORD>(bytes), &written, nullptr) : TRUE;
  CloseHandle(hFile);
  return ok && written == bytes;
}

}  // namespace

void Mesh::DisableTangentCache() { g_bTangentCache = false; }
void Mesh::EnableTangentCacheForTests(bool bOn) { g_bTangentCache = bOn; }

unsigned Mesh::TangentTextureSet() const {
  // Only two sets are told apart: index 0 or no material gives set 0, and every other index gives
  // set 1.
  return m_pMaterial && m_pMaterial->GetBumpMap().GetTexCoordIndex() != 0 ? 1u : 0u;
}

// A failed load changes nothing in the mesh, so ComputeTangents can then mend from the original
// arrays.
void Mesh::PrepareTangents() {
  const bool bLoaded = g_bTangentCache && LoadTangents(m_bSmoothingWanted);
  ComputeTangents(m_bSmoothingWanted, bLoaded);
}

void Mesh::UpdateTangents() {
  // One existing stream, plain or smoothed, is enough to skip the work.
  if (m_pTangents || m_pSmoothedTangents) return;
  if (m_pMaterial && m_pMaterial->IsDirty()) m_pMaterial->Update();
  if (m_pMaterial && m_pMaterial->NeedsTangents()) PrepareTangents();
}

// Fills as many entries as the caller has sized the list for. The source arrays are still in the
// old numbering here, so a loaded mapping is followed through m_NewToOld, and an empty one means
// entry i is vertex i. The caller must have checked that the texture set lies inside the stride.
void Mesh::FillMenderVertices(bool bSmoothed, std::vector<MenderVertex>& out) const {
  const std::vector<uint8_t>& source = bSmoothed ? m_SmoothedVertices : *m_pVertices;
  const FvfLayout layout = ParseFvfLayout(m_nFVF);
  const unsigned texOffset = layout.texCoordOffset + TangentTextureSet() * 8;
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t from = m_NewToOld.empty() ? i : m_NewToOld[i];
    const uint8_t* pVertex = source.data() + from * m_nStride;
    MenderVertex& v = out[i];
    std::memcpy(&v.pos, pVertex, 12);
    // Stays in place when the format has no normal or the stored one has practically no length, so
    // the mender does not receive a zero normal.
    v.normal = D3DXVECTOR3(0, 0, 1);
    if (layout.hasNormal) {
      D3DXVECTOR3 n;
      std::memcpy(&n, pVertex + layout.normalOffset, 12);
      if (D3DXVec3Length(&n) > 1.1920929e-7f) v.normal = n;
    }
    std::memcpy(&v.s, pVertex + texOffset, 4);
    std::memcpy(&v.t, pVertex + texOffset + 4, 4);
  }
}

// New vertex i is a copy of old vertex newToOld[i], and an old vertex may appear several times.
// The mapping 0, 1, 2, 1 turns three vertices into four, the last a copy of vertex 1.
void Mesh::RemapVertices(std::vector<uint8_t>& vertices, const std::vector<uint32_t>& newToOld) const {
  std::vector<uint8_t> remapped(static_cast<size_t>(m_nStride) * newToOld.size());
  for (size_t i = 0; i < newToOld.size(); ++i)
    std::memcpy(remapped.data() + i * m_nStride, vertices.data() + static_cast<size_t>(newToOld[i]) * m_nStride,
                m_nStride);
  vertices.swap(remapped);
}

// Runs once for a mesh and moves it as a whole to the mended numbering: buffers, counts, both
// vertex sets, skin records and indices. With bLoaded the mapping, the indices, the vertex count
// and the tangent stream already come from LoadTangents, and only the rest is rebuilt.
void Mesh::ComputeTangents(bool bSmoothed, bool bLoaded) {
  if (m_bTangentsDone) return;
  const FvfLayout layout = ParseFvfLayout(m_nFVF);
  const unsigned set = TangentTextureSet();
  // A set takes 8 bytes. Set 1 with coordinates starting at byte 24 ends at 24 + 8 + 8 = 40, so it
  // needs a stride of at least 40.
  if (layout.texCoordCount <= set || layout.texCoordOffset + set * 8 + 8 > m_nStride) {
    // Nothing to take directions from: the technique draws without the stream.
    LogPrintf(GetMainLog(), "ERROR: Object %s[%u] has no texture set %u for its tangents\n", OwnerName(),
              m_nMeshIndex, set);
    // Marked done although nothing was made; otherwise each draw would try again and log the same
    // error.
    m_bTangentsDone = true;
    return;
  }
  // The smoothed vertices must exist before FillMenderVertices and CreateVertexBuffer read them.
  if (bSmoothed && !m_bSmoothedBuilt) BuildSmoothedVertexSet();
  std::vector<MenderVertex> working(m_nVertexCount, MenderVertex{});
  std::vector<uint32_t> newToOld, indices;
  if (bLoaded) {
    newToOld = m_NewToOld;
    indices = m_MendedIndices;
  } else {
    // A mapping left from before would send FillMenderVertices to the wrong vertices; empty makes
    // it read one to one.
    m_NewToOld.clear();
    indices.assign(m_pIndices->begin(), m_pIndices->end());
  }
  FillMenderVertices(bSmoothed, working);
  if (!bLoaded) {
    MeshMender mender;
    mender.Mend(working, indices, newToOld);
  }
  // Checked after mending, when the final size is known, and before the buffers and counts are
  // replaced, so a refused mesh still draws with its old ones.
  if (working.size() > kMaxMendedVertices) {
    LogPrintf(GetMainLog(), "ERROR: Object %s[%u] needs %u vertices for its tangents, more than %u; drawn without them\n",
              OwnerName(), m_nMeshIndex, static_cast<unsigned>(working.size()), kMaxMendedVertices);
    m_bTangentsDone = true;
    return;
  }
  m_NewToOld = newToOld;
  m_MendedIndices = indices;
  // The buffers come before the arrays are remapped, because CreateVertexBuffer reads the old
  // numbering through the mapping. Remapping first would apply it twice.
  CreateVertexBuffer(working, bSmoothed, m_NewToOld);
  CreateIndexBuffer(m_MendedIndices);
  m_nVertexCount = static_cast<uint32_t>(working.size());
  m_nTriangleCount = static_cast<uint32_t>(m_MendedIndices.size() / 3);
  // New arrays: copies of the mesh keep the numbering of their own buffers.
  auto vertices = std::make_shared<std::vector<uint8_t>>(*m_pVertices);
  RemapVertices(*vertices, m_NewToOld);
  m_pVertices = vertices;
  // Both vertex sets are drawn with the same indices, so the one not in use has to follow the new
  // numbering too.
  if (!m_SmoothedVertices.empty()) RemapVertices(m_SmoothedVertices, m_NewToOld);
  m_pIndices = std::make_shared<std::vector<uint16_t>>(m_MendedIndices.begin(), m_MendedIndices.end());
  // A loaded stream was already filled from the cache file, and the working vertices hold no
  // tangents in that case.
  if (!bLoaded) CreateTangentBuffer(bSmoothed, working);
  m_bTangentsDone = true;
}

HRESULT Mesh::CreateVertexBuffer(const std::vector<MenderVertex>& working, bool bSmoothed,
                                 const std::vector<uint32_t>& newToOld) {
  // A copy, because the records are rewritten in place and a slot may be overwritten before a
  // later vertex reads it.
  const std::vector<SkinRecord> oldSkin = m_SkinRecords;
  if (!m_SkinRecords.empty()) m_SkinRecords.resize(working.size());
  const std::string name = BufferName();
  m_pVertexBuffer = CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(m_nStride * working.size()), m_nFVF,
                                                               VertexUsage(), D3DPOOL_DEFAULT, false, name.c_str());
  const std::vector<uint8_t>& source = bSmoothed ? m_SmoothedVertices : *m_pVertices;
  uint8_t* pOut = m_pVertexBuffer ? static_cast<uint8_t*>(m_pVertexBuffer->GetData(true)) : nullptr;
  for (size_t i = 0; i < working.size(); ++i) {
    // Without a buffer the copy is skipped, but the skin records are still renumbered.
    if (pOut) std::memcpy(pOut + i * m_nStride, source.data() + static_cast<size_t>(newToOld[i]) * m_nStride, m_nStride);
    if (!oldSkin.empty()) m_SkinRecords[i] = oldSkin[newToOld[i]];
  }
  if (!m_SkinRecords.empty()) {
    CreateBoneInfoBuffer();
    // Makes SetBoneStream call BindBones again at the next draw.
    m_bBonesBound = false;
  }
  return S_OK;
}

HRESULT Mesh::CreateIndexBuffer(const std::vector<uint32_t>& indices) {
  const std::string name = BufferName();
  m_pIndexBuffer = CIndexBufferManager::Instance()->Allocate(static_cast<UINT>(indices.size() * 2), D3DFMT_INDEX16,
                                                             D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, name.c_str());
  // A failed allocation is not reported through the result; the null handle remains, and
  // RenderPasses then draws nothing.
  if (!m_pIndexBuffer) return S_OK;
  uint16_t* pOut = static_cast<uint16_t*>(m_pIndexBuffer->GetData(true));
  for (size_t k = 0; k < indices.size(); ++k) pOut[k] = static_cast<uint16_t>(indices[k]);
  return S_OK;
}

HRESULT Mesh::CreateTangentBuffer(bool bSmoothed, const std::vector<MenderVertex>& working) {
  const std::string name = BufferName();
  // A reference to the member, so the allocation below replaces the stream of the chosen set and
  // leaves the other alone.
  VertexHandle& stream = bSmoothed ? m_pSmoothedTangents : m_pTangents;
  // Relies on ComputeTangents having already raised m_nVertexCount to the mended size.
  stream = CVertexBufferManager::Instance()->Allocate(m_nVertexCount * kTangentRecord, kTangentFVF, VertexUsage(),
                                                      D3DPOOL_DEFAULT, false, name.c_str());
  if (!stream) return S_OK;
  float* pOut = static_cast<float*>(stream->GetData(true));
  for (size_t i = 0; i < working.size() && i < m_nVertexCount; ++i) {
    float* pRecord = pOut + i * 8;
    std::memcpy(pRecord, &working[i].tangent, 12);
    pRecord[3] = 1.0f;
    std::memcpy(pRecord + 4, &working[i].binormal, 12);
    std::memcpy(pRecord + 7, &working[i].last, 4);
  }
  return S_OK;
}

std::string Mesh::TangentFileName(bool bSmoothed, const char* plain, const char* smoothed) const {
  // Mesh 2 of an object called Wall asks for Wall2.mend, or Wall2.mends when smoothed, so the
  // files of both sets can lie side by side.
  return MakeSafeFileName(std::string(OwnerName()) + std::to_string(m_nMeshIndex) + (bSmoothed ? smoothed : plain));
}

bool Mesh::ReadMendFile(const std::string& name, std::vector<uint32_t>* pNewToOld,
                        std::vector<uint32_t>* pIndices) const {
  std::vector<uint8_t> bytes;
  if (!ReadStorageFile(name, &bytes)) return false;
  // n, n entries, m, m entries: every count is checked against the bytes there are.
  size_t at = 0;
  auto readList = [&](std::vector<uint32_t>* pList) {
    uint32_t count = 0;
    // The position never passes the end, so this unsigned subtraction cannot wrap.
    if (bytes.size() - at < 4) return false;
    std::memcpy(&count, bytes.data() + at, 4);
    at += 4;
    // Dividing the remaining bytes avoids the overflow that multiplying a huge count by 4 could
    // cause. With 16 bytes left, a count of 4 passes and 5 fails.
    if ((bytes.size() - at) / 4 < count) return false;
    pList->resize(count);
    if (count) std::memcpy(pList->data(), bytes.data() + at, size_t(count) * 4);
    at += size_t(count) * 4;
    return true;
  };
  return readList(pNewToOld) && readList(pIndices);
}

bool Mesh::LoadTangents(bool bSmoothed) {
  Storage::CMainStorage* pMain = GetMainStorage();
  if (g_nMountedGeneration != GetMainStorageGeneration()) {
    // The storage object is made once and added again to each new main storage, which is given
    // only a bare pointer to it.
    if (!g_pTangentStorage) {
      g_pTangentStorage.reset(new Storage::CDiskStorage());
      g_pTangentStorage->SetRoot("Tangents");
    }
    pMain->AddStorage(g_pTangentStorage.get(), true);
    g_nMountedGeneration = GetMainStorageGeneration();
  }
  // Both files are read and checked before the mesh takes anything from them.
  std::vector<uint32_t> newToOld, indices;
  if (!ReadMendFile(TangentFileName(bSmoothed, ".mend", ".mends"), &newToOld, &indices)) return false;
  std::vector<uint8_t> records;
  if (!ReadStorageFile(TangentFileName(bSmoothed, ".tbn", ".tbns"), &records)) return false;
  const size_t n = newToOld.size();
  if (n == 0 || n > kMaxMendedVertices || records.size() < n * kTangentRecord) return false;
  // Compared with the count before mending, so this has to stay ahead of the assignment to
  // m_nVertexCount below.
  for (uint32_t from : newToOld)
    if (from >= m_nVertexCount) return false;
  for (uint32_t index : indices)
    if (index >= n) return false;

  // From here on the mesh is changed and the load can no longer fail.
  m_NewToOld = newToOld;
  m_MendedIndices = indices;
  // ComputeTangents sizes its working list by this count, so it must already be the mended one.
  m_nVertexCount = static_cast<uint32_t>(n);
  const std::string name = BufferName();
  VertexHandle& stream = bSmoothed ? m_pSmoothedTangents : m_pTangents;
  stream = CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(n * kTangentRecord), kTangentFVF, VertexUsage(),
                                                      D3DPOOL_DEFAULT, false, name.c_str());
  if (stream) std::memcpy(stream->GetData(true), records.data(), n * kTangentRecord);
  return true;
}

// Writes the layout ReadMendFile expects, in 4-byte words. Four mapping entries and six indices
// make 1 + 4 + 1 + 6 = 12 words, or 48 bytes.
void Mesh::WriteMendFile(const std::string& path) const {
  std::vector<uint32_t> words;
  words.push_back(static_cast<uint32_t>(m_NewToOld.size()));
  words.insert(words.end(), m_NewToOld.begin(), m_NewToOld.end());
  words.push_back(static_cast<uint32_t>(m_MendedIndices.size()));
  words.insert(words.end(), m_MendedIndices.begin(), m_MendedIndices.end());
  WriteWholeFile(path, words.data(), words.size() * 4);
}

void Mesh::SaveTangents(bool bSmoothed) {
  // Both lists are filled by mending or loading, so a mesh that had neither leaves no files.
  if (m_NewToOld.empty() || m_MendedIndices.empty()) return;
  CreateDirectoryA("Tangents", nullptr);
  WriteMendFile("Tangents\\" + TangentFileName(bSmoothed, ".mend", ".mends"));
  const VertexHandle& stream = bSmoothed ? m_pSmoothedTangents : m_pTangents;
  if (!stream) return;
  // The smaller size is written, so neither the end of the buffer is passed nor any bytes after
  // the last vertex record saved.
  WriteWholeFile("Tangents\\" + TangentFileName(bSmoothed, ".tbn", ".tbns"), stream->GetData(false),
                 std::min<size_t>(stream->GetSize(), size_t(m_nVertexCount) * kTangentRecord));
}
