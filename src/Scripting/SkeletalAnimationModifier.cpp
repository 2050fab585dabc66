/*
 * Skins meshes on the CPU: each vertex is blended from up to four bone matrices with SSE and
 * written into the mesh's vertex buffer. Binding copies the vertices into records in world space,
 * fills the bone slots and then settles each record's weights against the bones that were found.
 * Apply drives everything: it binds when needed, sets the object's world matrix to identity
 * because the records already contain it, rebuilds the matrix palette and skins each bound mesh.
 * The blending relies on settled records, whose used influences come first and whose weights add
 * up to one.
 */
#include "SkeletalAnimationModifier.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "Scene.h"

namespace {

// Shared by all modifiers; while it is false Apply returns before it even binds.
bool g_bSkinningGloballyEnabled = true;

const DWORD kTwoSetFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;  // 0x312
// 12 bytes of position, 12 of normal and three texture sets of 8 bytes make 48.
const unsigned kTwoSetStride = 48;
// Two vectors of four floats for each vertex.
const unsigned kTangentBytes = 32;

// Loads unaligned, since a D3DXMATRIX in the palette need not start on a 16-byte boundary.
inline void AddWeightedRows(__m128 rows[4], const D3DXMATRIX& matrix, float weight) {
  const __m128 w = _mm_set1_ps(weight);
  for (int r = 0; r < 4; ++r) rows[r] = _mm_add_ps(rows[r], _mm_mul_ps(w, _mm_loadu_ps(&matrix._11 + 4 * r)));
}

// The blended matrix of a record as four rows; identity for a record without influences.
inline void BlendRows(const SkinVertexRecord& record, const D3DXMATRIX* palette, __m128 rows[4]) {
  if (record.influences <= 0) {
    // _mm_set_ps takes the highest lane first, so the 1 written last lands in lane 0.
    rows[0] = _mm_set_ps(0, 0, 0, 1);
    rows[1] = _mm_set_ps(0, 0, 1, 0);
    rows[2] = _mm_set_ps(0, 1, 0, 0);
    rows[3] = _mm_set_ps(1, 0, 0, 0);
    return;
  }
  // Indices are used unchecked: SettleInfluences has moved the used ones to the front, and entries
  // past the influence count hold filler that must not reach the palette.
  const float* m = &palette[record.indices[0]]._11;
  __m128 w = _mm_set1_ps(record.weights[0]);
  for (int r = 0; r < 4; ++r) rows[r] = _mm_mul_ps(w, _mm_loadu_ps(m + 4 * r));
  // Enters at the last used influence and falls through to the second: with three influences it
  // adds entries 2 and 1 to entry 0, already in the rows.
  switch (record.influences) {
    default:
      AddWeightedRows(rows, palette[record.indices[3]], record.weights[3]);
      [[fallthrough]];
    case 3:
      AddWeightedRows(rows, palette[record.indices[2]], record.weights[2]);
      [[fallthrough]];
    case 2:
      AddWeightedRows(rows, palette[record.indices[1]], record.weights[1]);
      [[fallthrough]];
    case 1:
      break;
  }
}

// x * r0 + y * r1 + z * r2 of the first three lanes of v.
inline __m128 TurnByRows(__m128 v, const __m128 rows[4]) {
  // Vectors are rows, as in D3DX. The translation in rows[3] is left out so that normals and
  // tangents can use this too; WriteVertex adds it for positions.
  __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
  __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, rows[0]), _mm_mul_ps(y, rows[1])), _mm_mul_ps(z, rows[2]));
}

// Position, normal and the texture sets of one record into the output vertex.
inline void WriteVertex(const SkinVertexRecord& record, bool wide, const __m128 rows[4], uint8_t* pOut) {
  // With affine palette matrices the blended m44 equals the sum of the weights, so dividing by it
  // takes rounding in that sum out of the position.
  const __m128 m44 = _mm_shuffle_ps(rows[3], rows[3], _MM_SHUFFLE(3, 3, 3, 3));
  // _mm_load_ps faults on an unaligned address, so the record storage and stride must keep
  // position and normal on 16-byte boundaries; the strides 64 and 80 are both multiples of 16.
  const __m128 position = _mm_div_ps(_mm_add_ps(TurnByRows(_mm_load_ps(record.position), rows), rows[3]), m44);
  const __m128 normal = TurnByRows(_mm_load_ps(record.normal), rows);
  // Each store's spare lane is overwritten by the next one, all within the first 32 bytes.
  _mm_storeu_ps(reinterpret_cast<float*>(pOut), position);
  _mm_storeu_ps(reinterpret_cast<float*>(pOut + 12), normal);
  std::memcpy(pOut + 24, record.texture0, 8);
  // Fills bytes 32 to 47, so wide records need an output stride of at least 48.
  if (wide) std::memcpy(pOut + 32, static_cast<const WideSkinVertexRecord&>(record).texture1, 16);
}

// v turned by the rows, its fourth lane kept.
inline __m128 TurnKeepingW(__m128 v, const __m128 rows[4]) {
  // All bits set in lane 3 only: the mask takes that lane from v and the other three from the
  // turned vector.
  const __m128 lastLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  return _mm_or_ps(_mm_andnot_ps(lastLane, TurnByRows(v, rows)), _mm_and_ps(lastLane, v));
}

// The loop behind both SSE entry points. The record stride alone decides whether the further
// texture sets are copied, so it must match how the records were built. Output memory is only
// written, never read back, which suits write-only buffers.
template <bool kTangents>
void Skin(unsigned count, const void* records, unsigned stride, const void* tangentsIn, void* out, unsigned outStride,
          void* tangentsOut, const D3DXMATRIX* palette) {
  const uint8_t* pRecord = static_cast<const uint8_t*>(records);
  uint8_t* pOut = static_cast<uint8_t*>(out);
  const float* pTangentIn = static_cast<const float*>(tangentsIn);
  float* pTangentOut = static_cast<float*>(tangentsOut);
  const bool wide = stride >= sizeof(WideSkinVertexRecord);
  __m128 rows[4];
  for (unsigned i = 0; i < count; ++i) {
    const SkinVertexRecord& record = *reinterpret_cast<const SkinVertexRecord*>(pRecord);
    BlendRows(record, palette, rows);
    WriteVertex(record, wide, rows, pOut);
    if (kTangents) {
      _mm_storeu_ps(pTangentOut, TurnKeepingW(_mm_loadu_ps(pTangentIn), rows));
      _mm_storeu_ps(pTangentOut + 4, TurnKeepingW(_mm_loadu_ps(pTangentIn + 4), rows));
      pTangentIn += 8;
      pTangentOut += 8;
    }
    pRecord += stride;
    pOut += outStride;
  }
}

// The default constructor of D3DXMATRIX leaves its elements unset, hence this helper for initial
// values.
D3DXMATRIX IdentityMatrix() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

// Works out offsets from the fixed order of FVF elements. For position, normal and two sets of two
// floats the normal is at 12, the sets at 24 and 32, and the stride is 40. Any position type other
// than plain XYZ counts as no position, and CanTakeSkinnedVertices then refuses the layout.
VertexLayout VertexLayout::FromFVF(DWORD fvf) {
  VertexLayout layout;
  layout.stride = D3DXGetFVFVertexSize(fvf);
  layout.hasPosition = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ;
  layout.hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  layout.hasDiffuse = (fvf & D3DFVF_DIFFUSE) != 0;
  layout.hasSpecular = (fvf & D3DFVF_SPECULAR) != 0;
  layout.normalOffset = layout.hasPosition ? 12 : 0;
  layout.diffuseOffset = layout.normalOffset + (layout.hasNormal ? 12 : 0);
  layout.specularOffset = layout.diffuseOffset + (layout.hasDiffuse ? 4 : 0);
  unsigned offset = layout.specularOffset + (layout.hasSpecular ? 4 : 0);
  layout.textureSetCount = std::min<unsigned>((fvf >> 8) & 15, kMaxTextureSets);
  // An FVF codes each set's float count in two bits from bit 16 up: 0 means two floats, 1 three, 2
  // four and 3 one.
  const unsigned sizes[4] = {2, 3, 4, 1};
  for (unsigned k = 0; k < layout.textureSetCount; ++k) {
    layout.textureSetSize[k] = sizes[(fvf >> (16 + 2 * k)) & 3];
    layout.textureSetOffset[k] = offset;
    offset += 4 * layout.textureSetSize[k];
  }
  return layout;
}

// Accepts only layouts that match the fixed offsets of WriteVertex, with the first texture set at
// byte 24. Colours would sit there, so they are accepted only with exactly two sets, where
// BindMesh supplies a new buffer without colours.
bool VertexLayout::CanTakeSkinnedVertices() const {
  if (!hasPosition || !hasNormal || textureSetCount == 0) return false;
  // Sets after the third are not written by the skinning, so their size does not matter.
  const unsigned carried = std::min(textureSetCount, 3u);
  for (unsigned k = 0; k < carried; ++k) {
    if (textureSetSize[k] != 2) return false;
  }
  // Two sets are written into a buffer of the skinning's own format.
  return textureSetCount == 2 || (!hasDiffuse && !hasSpecular);
}

void SkinPositionsNormals(unsigned count, const void* records, unsigned stride, void* out, unsigned outStride,
                          const D3DXMATRIX* palette) {
  Skin<false>(count, records, stride, nullptr, out, outStride, nullptr, palette);
}

// Tangents are packed at 32 bytes a vertex on both sides, independent of the two strides.
void SkinWithTangents(unsigned count, const void* records, unsigned stride, const void* tangentsIn, void* out,
                      unsigned outStride, void* tangentsOut, const D3DXMATRIX* palette) {
  Skin<true>(count, records, stride, tangentsIn, out, outStride, tangentsOut, palette);
}

// The same calculation as Skin in plain floats, equal up to rounding. It needs no alignment for
// SSE, and a null tangentsIn leaves the tangents out.
void SkinVerticesScalar(unsigned count, const void* records, unsigned stride, const void* tangentsIn, void* out,
                        unsigned outStride, void* tangentsOut, const D3DXMATRIX* palette) {
  for (unsigned i = 0; i < count; ++i) {
    const SkinVertexRecord& record =
        *reinterpret_cast<const SkinVertexRecord*>(static_cast<const uint8_t*>(records) + size_t(i) * stride);
    D3DXMATRIX m = IdentityMatrix();
    if (record.influences > 0) {
      // Identity is kept only for a record without influences; otherwise the weighted sum has to
      // start from zero.
      for (int e = 0; e < 16; ++e) m[e] = 0.0f;
      for (int k = 0; k < record.influences && k < 4; ++k) {
        for (int e = 0; e < 16; ++e) m[e] += record.weights[k] * palette[record.indices[k]][e];
      }
    }
    float vertex[8];
    for (int c = 0; c < 3; ++c) {
      vertex[c] = (record.position[0] * m(0, c) + record.position[1] * m(1, c) + record.position[2] * m(2, c) +
                   m(3, c)) /
                  m._44;
      vertex[3 + c] = record.normal[0] * m(0, c) + record.normal[1] * m(1, c) + record.normal[2] * m(2, c);
    }
    vertex[6] = record.texture0[0];
    vertex[7] = record.texture0[1];
    uint8_t* pOut = static_cast<uint8_t*>(out) + size_t(i) * outStride;
    std::memcpy(pOut, vertex, sizeof vertex);
    if (stride >= sizeof(WideSkinVertexRecord))
      std::memcpy(pOut + 32, static_cast<const WideSkinVertexRecord&>(record).texture1, 16);
    if (!tangentsIn) continue;
    const float* pIn = static_cast<const float*>(tangentsIn) + size_t(i) * 8;
    float* pTangent = static_cast<float*>(tangentsOut) + size_t(i) * 8;
    for (int half = 0; half < 2; ++half) {
      const float* v = pIn + 4 * half;
      for (int c = 0; c < 3; ++c) pTangent[4 * half + c] = v[0] * m(0, c) + v[1] * m(1, c) + v[2] * m(2, c);
      pTangent[4 * half + 3] = v[3];
    }
  }
}

// Both arrays get their full size here and do not grow, so an index must be checked against
// kBoneSlots before it is used.
SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* pScene)
    : m_pScene(pScene),
      m_Bones(kBoneSlots),
      m_Palette(kBoneSlots, IdentityMatrix()),
      m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

void SkeletalAnimationModifierSSE::SetGloballyEnabled(bool bEnabled) { g_bSkinningGloballyEnabled = bEnabled; }

// Needs a non-null bone and an index below kBoneSlots; the callers check both. A slot that is
// taken keeps its first bone.
bool SkeletalAnimationModifierSSE::SetBone(Object* pBone, unsigned index) {
  // A geometry object that serves as a bone is not drawn.
  if (pBone->IsGeometry()) static_cast<GeomObject*>(pBone)->SetVisible(false, false);
  BoneSlot& slot = m_Bones[index];
  if (slot.pBone) {
    LogPrintf(GetMainLog(), "Error: bone %s with index %i is already present!\n", pBone->GetName().c_str(),
              static_cast<int>(index));
    return false;
  }
  // One past the highest index used, not the number of bones: slots 0 and 5 give 6. Gaps are
  // possible, so Apply tests each slot.
  m_nBoneCount = std::max(m_nBoneCount, static_cast<int>(index) + 1);
  // The bone's pose at this moment becomes its bind pose, so bones must stand where the mesh was
  // fitted to them. With a bone at x = 5 now and x = 7 later, a vertex at 6 goes to 1 relative to
  // the bone and then to 8.
  D3DXMatrixInverse(&slot.inverseBind, nullptr, &pBone->m_mWorld);
  slot.pBone = pBone;
  return true;
}

// Wraps the index to the eight bits a vertex record can hold, so 257 means slot 1. BindBones
// empties all slots, so bones given here have to be added after it.
void SkeletalAnimationModifierSSE::AddBone(Object* pBone, unsigned index) {
  index %= 256;
  if (!pBone || index >= kBoneSlots) {
    LogPrintf(GetMainLog(), "Error: bone index %u is past the last bone slot\n", index);
    return;
  }
  SetBone(pBone, index);
}

// Records are not settled again: vertices tied to this slot keep using its last palette matrix,
// which Apply no longer updates.
void SkeletalAnimationModifierSSE::RemoveBone(unsigned index) {
  if (index < kBoneSlots) m_Bones[index].pBone = nullptr;
}

// The order matters: BindMesh stores raw weights and indices, SetBone then fills the slots, and
// only after that can SettleInfluences tell which influences have a bone.
void SkeletalAnimationModifierSSE::BindBones(GeomObject* pObject) {
  for (BoneSlot& slot : m_Bones) slot.pBone = nullptr;
  m_Skins.clear();
  // Set even if no mesh can be bound, so that Apply does not repeat a failing bind on each call.
  m_bBound = true;
  for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) BindMesh(pObject, pObject->GetMesh(i), i);

  // The bone names of the first mesh that has any.
  Mesh* pFirst = nullptr;
  // One mesh supplies the bones for the whole object, so all its meshes must use the same bone
  // numbering.
  for (unsigned i = 0; i < pObject->GetMeshCount() && !pFirst; ++i) {
    if (pObject->GetMesh(i) && pObject->GetMesh(i)->GetBoneCount() > 0) pFirst = pObject->GetMesh(i);
  }
  const unsigned boneNames = pFirst ? pFirst->GetBoneCount() : 0;
  for (unsigned b = 0; b < boneNames; ++b) {
    const Mesh::Bone& bone = pFirst->GetBone(b);
    Object* pBone = m_pScene ? m_pScene->GetObject(bone.name, Object::kObject) : nullptr;
    if (!pBone) {
      LogPrintf(GetMainLog(), "Error: can't find bone object %s\n", bone.name.c_str());
      // The slot stays empty, and SettleInfluences later shares this bone's weight among the
      // vertex's other bones.
      continue;
    }
    if (bone.index >= kBoneSlots) {
      LogPrintf(GetMainLog(), "Error: bone %s has index %u, past the last bone slot\n", bone.name.c_str(),
                static_cast<unsigned>(bone.index));
      continue;
    }
    SetBone(pBone, bone.index);
  }
  for (Skin& skin : m_Skins) SettleInfluences(skin);
}

void SkeletalAnimationModifierSSE::BindMesh(GeomObject* pObject, Mesh* pMesh, unsigned meshIndex) {
  if (!pMesh) return;
  const char* objectName = pObject->GetName().c_str();
  pMesh->UpdateTangents();
  if (pMesh->GetBoneCount() == 0) {
    LogPrintf(GetMainLog(), "Error: mesh %u of object %s doesn't contain bones!\n", meshIndex, objectName);
    return;
  }
  const unsigned count = pMesh->GetVertexCount();
  const std::vector<Mesh::SkinRecord>& blends = pMesh->GetSkinRecords();
  if (blends.empty()) {
    LogPrintf(GetMainLog(), "Error: mesh %u of object %s doesn't contain bone weights!\n", meshIndex, objectName);
    return;
  }
  VertexLayout layout = VertexLayout::FromFVF(pMesh->GetFVF());
  const std::vector<uint8_t>& vertices = pMesh->GetVertexData();
  // The cast only satisfies the layout's pointer type; this method just reads through it.
  layout.data = const_cast<uint8_t*>(vertices.data());
  layout.stride = pMesh->GetStride();
  const Mesh::VertexHandle& pTangentStream = pMesh->GetTangentHandle();
  // A tangent stream too short for all vertices is ignored, and the mesh is skinned without
  // tangents.
  const bool bTangents = pTangentStream && pTangentStream->GetSize() >= count * kTangentBytes;
  if (!layout.CanTakeSkinnedVertices() || blends.size() < count || vertices.size() < size_t(count) * layout.stride) {
    // insert reports whether the index is new, so repeated binding logs each refused mesh once.
    if (m_RefusedMeshes.insert(meshIndex).second)
      LogPrintf(GetMainLog(),
                "Error: mesh %u of object %s has vertices the skinning cannot write (format 0x%x); it stays "
                "unskinned\n",
                meshIndex, objectName, static_cast<unsigned>(pMesh->GetFVF()));
    return;
  }

  const D3DXMATRIX& W = pObject->m_mWorld;
  // The inverse transpose keeps normals perpendicular under uneven scaling: a scale of 2 along x
  // multiplies a normal's x by 0.5.
  D3DXMATRIX N;
  D3DXMatrixInverse(&N, nullptr, &W);
  D3DXMatrixTranspose(&N, &N);

  Mesh::VertexHandle pNewBuffer;
  // Wide records write 48 bytes a vertex, but two plain sets take only 40, so such a mesh gets a
  // larger buffer. It is allocated before the skin is added, so that a failure leaves no
  // half-filled entry.
  if (layout.textureSetCount == 2) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "mesh%02u_skeletal", meshIndex);
    const std::string name = pObject->GetName() + suffix;
    pNewBuffer = CVertexBufferManager::Instance()->Allocate(count * kTwoSetStride, kTwoSetFormat,
                                                            D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT,
                                                            false, name.c_str());
    if (!pNewBuffer) {
      LogPrintf(GetMainLog(), "Error: no vertex buffer for the skinned mesh %u of object %s\n", meshIndex, objectName);
      return;
    }
  }

  m_Skins.push_back(Skin{});
  Skin& skin = m_Skins.back();
  skin.meshIndex = meshIndex;
  skin.vertexCount = count;
  skin.stride = layout.textureSetCount < 2 ? 64 : 80;
  // Zero filling gives the third texture set a defined value when the mesh has only two.
  skin.records.assign(size_t(count) * skin.stride, 0);
  if (bTangents) skin.tangents.assign(size_t(count) * kTangentBytes, 0);
  const float* pTangentIn = bTangents ? static_cast<const float*>(pTangentStream->GetData(false)) : nullptr;
  uint8_t* pNew = pNewBuffer ? static_cast<uint8_t*>(pNewBuffer->GetData(true)) : nullptr;

  for (unsigned j = 0; j < count; ++j) {
    WideSkinVertexRecord& record = *reinterpret_cast<WideSkinVertexRecord*>(&skin.records[size_t(j) * skin.stride]);
    D3DXVECTOR3 position, normal, turned;
    std::memcpy(&position, layout.Vertex(j), 12);
    std::memcpy(&normal, layout.Normal(j), 12);
    D3DXVec3TransformCoord(&turned, &position, &W);
    std::memcpy(record.position, &turned, 12);
    record.position[3] = 1.0f;
    D3DXVec3TransformNormal(&turned, &normal, &N);
    std::memcpy(record.normal, &turned, 12);
    record.normal[3] = 0.0f;
    const Mesh::SkinRecord& blend = blends[j];
    record.weights[0] = blend.weights[0];
    record.weights[1] = blend.weights[1];
    record.weights[2] = blend.weights[2];
    // The mesh stores three weights and the fourth is the rest: 0.5, 0.3 and 0.1 leave 0.1.
    record.weights[3] = 1.0f - (blend.weights[0] + blend.weights[1] + blend.weights[2]);
    std::memcpy(record.indices, blend.indices, 4);
    std::memcpy(record.texture0, layout.TextureSet(j, 0), 8);
    if (skin.stride == 80) std::memcpy(record.texture1, layout.TextureSet(j, 1), 8);
    if (skin.stride == 80 && layout.textureSetCount >= 3) std::memcpy(record.texture2, layout.TextureSet(j, 2), 8);
    if (bTangents) {
      float* pTangent = reinterpret_cast<float*>(&skin.tangents[size_t(j) * kTangentBytes]);
      for (int half = 0; half < 2; ++half) {
        D3DXVECTOR3 v(pTangentIn + 8 * j + 4 * half);
        D3DXVec3TransformNormal(&turned, &v, &N);
        std::memcpy(pTangent + 4 * half, &turned, 12);
        pTangent[4 * half + 3] = pTangentIn[8 * j + 4 * half + 3];
      }
    }
    // The new buffer starts with the untransformed vertices, so the mesh still fits its own world
    // matrix if Apply stops after binding because the modifier is disabled.
    if (pNew) {
      uint8_t* pVertex = pNew + size_t(j) * kTwoSetStride;
      std::memcpy(pVertex, &position, 12);
      std::memcpy(pVertex + 12, &normal, 12);
      std::memcpy(pVertex + 24, record.texture0, 8);
      std::memcpy(pVertex + 32, record.texture1, 8);
    }
  }
  // Comes after the loop, which still reads the mesh's old vertices through the layout.
  if (pNewBuffer) pMesh->ReplaceVertexBuffer(pNewBuffer, kTwoSetFormat);
}

void SkeletalAnimationModifierSSE::SettleInfluences(Skin& skin) const {
  for (unsigned j = 0; j < skin.vertexCount; ++j) {
    SkinVertexRecord& record = *reinterpret_cast<SkinVertexRecord*>(&skin.records[size_t(j) * skin.stride]);
    float weights[4] = {0, 0, 0, 0};
    uint8_t indices[4] = {255, 255, 255, 255};
    int used = 0;
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const uint8_t index = record.indices[k];
      if (index >= kBoneSlots || !m_Bones[index].pBone) continue;  // no influence
      weights[used] = record.weights[k];
      indices[used] = index;
      sum += record.weights[k];
      ++used;
    }
    // Written as a negation so that a NaN sum is caught along with zero, negative and infinite
    // ones before the division below.
    if (used > 0 && !(std::isfinite(sum) && sum > 0.0f)) {
      // Weights that cannot be normalised: the vertex follows its first bone.
      used = 1;
      weights[0] = sum = 1.0f;
    }
    for (int k = 0; k < 4; ++k) {
      record.weights[k] = k < used ? weights[k] / sum : 0.0f;
      record.indices[k] = indices[k];
    }
    // Zero when no bone was found; BlendRows then uses identity and the vertex stays at its bound
    // position.
    record.influences = used;
  }
}

// Looks only at meshes that were bound, so a refused mesh does not cause binding again and again.
// A missing mesh or a changed vertex count does, since the records would no longer match the
// buffer.
bool SkeletalAnimationModifierSSE::NeedsBinding(GeomObject* pObject) const {
  if (!m_bBound) return true;
  for (const Skin& skin : m_Skins) {
    Mesh* pMesh = pObject->GetMesh(skin.meshIndex);
    if (!pMesh || pMesh->GetVertexCount() != skin.vertexCount) return true;
  }
  return false;
}

void SkeletalAnimationModifierSSE::Apply(Object* pObject) {
  if (!g_bSkinningGloballyEnabled || !pObject || !pObject->IsGeometry()) return;
  GeomObject* pGeom = static_cast<GeomObject*>(pObject);
  if (NeedsBinding(pGeom)) BindBones(pGeom);
  if (!m_bEnabled) return;
  // The skinned vertices are in world space; any other matrix here would transform them twice.
  D3DXMatrixIdentity(&pGeom->m_mWorld);
  if (pGeom->IsStatic()) pGeom->MakeDynamic();
  // The timer is set back to zero at each skinning, so another call before it has moved on returns
  // here and keeps the vertices already written.
  if (m_Timer.GetTime() < 1.1920928955078125e-7) return;
  m_Timer.SetTime(0.0f);

  for (int i = 0; i < m_nBoneCount; ++i) {
    // With row vectors the left matrix acts first: out of the bind pose, then into the bone's
    // current pose.
    if (m_Bones[i].pBone) D3DXMatrixMultiply(&m_Palette[i], &m_Bones[i].inverseBind, &m_Bones[i].pBone->m_mWorld);
  }
  for (Skin& skin : m_Skins) {
    // Not null here: NeedsBinding has checked the bound meshes, or BindBones has just collected
    // them.
    Mesh* pMesh = pGeom->GetMesh(skin.meshIndex);
    const Mesh::VertexHandle& pBuffer = pMesh->GetVertexHandle();
    // Skips a mesh whose current buffer is too small, since skinning would write past its end.
    if (!pBuffer || pBuffer->GetSize() < size_t(skin.vertexCount) * pMesh->GetStride()) continue;
    void* pOut = pBuffer->GetData(true);
    const Mesh::VertexHandle& pTangents = pMesh->GetTangentHandle();
    // Without a large enough tangent stream the mesh still gets its positions and normals.
    if (!skin.tangents.empty() && pTangents && pTangents->GetSize() >= skin.tangents.size()) {
      SkinWithTangents(skin.vertexCount, skin.records.data(), skin.stride, skin.tangents.data(), pOut,
                       pMesh->GetStride(), pTangents->GetData(true), m_Palette.data());
    } else {
      SkinPositionsNormals(skin.vertexCount, skin.records.data(), skin.stride, pOut, pMesh->GetStride(),
                           m_Palette.data());
    }
  }
}
