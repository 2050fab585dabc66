// CPU skinning: every vertex of a geometry object's meshes follows a weighted blend of up to four
// bone matrices, the bones being scene objects found by the bone names of the object's first mesh.
// The blended vertices are written in world space into the meshes' vertex-buffer copies each time
// step, and the object's own world matrix is held at identity.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "Object.h"
#include "Timer.h"

class GeomObject;
class Mesh;
class Scene;

// Element offsets of a flexible vertex format; only plain XYZ positions are understood.
struct VertexLayout {
  static constexpr unsigned kMaxTextureSets = 8;

  uint8_t* data = nullptr;
  unsigned stride = 0;
  bool hasPosition = false;
  bool hasNormal = false;
  bool hasDiffuse = false;
  bool hasSpecular = false;
  unsigned normalOffset = 0;
  unsigned diffuseOffset = 0;
  unsigned specularOffset = 0;
  unsigned textureSetCount = 0;
  unsigned textureSetSize[kMaxTextureSets] = {};  // floats
  unsigned textureSetOffset[kMaxTextureSets] = {};

  static VertexLayout FromFVF(DWORD fvf);
  uint8_t* Vertex(unsigned i) const { return data + static_cast<size_t>(i) * stride; }
  uint8_t* Normal(unsigned i) const { return Vertex(i) + normalOffset; }
  uint8_t* TextureSet(unsigned i, unsigned k) const { return Vertex(i) + textureSetOffset[k]; }
  // Whether the skinning's output (position, normal, texture set 0, and with three sets or more
  // sets 1 and 2) lands on the format's own elements; records of two sets or more carry sets 1
  // and 2.
  bool CanTakeSkinnedVertices() const;
};

// One vertex of a skin: the bind-time world position and normal, the blend and the texture sets
// that the skinning copies through. 64 bytes, or 80 with texture sets 1 and 2.
struct alignas(16) SkinVertexRecord {
  float position[4];  // w 1
  float normal[4];    // w 0
  float weights[4];   // of the used influences, summing to 1
  float texture0[2];
  int32_t influences;  // 0 to 4; a vertex without one keeps its bind position
  uint8_t indices[4];  // bone slots, the used ones first; 255 marks an unused influence
};
struct alignas(16) WideSkinVertexRecord : SkinVertexRecord {
  float texture1[2];
  float texture2[2];
};
static_assert(sizeof(SkinVertexRecord) == 64, "skin record layout");
static_assert(sizeof(WideSkinVertexRecord) == 80, "wide skin record layout");

// Per vertex: M = the weighted sum of the palette matrices of its influences; the position is
// (record position . M) / M44, the normal record normal . upper 3x3 of M. Each output vertex gets
// position, normal and texture set 0 (32 bytes), with 80-byte records also sets 1 and 2 (16 more).
// Records are 16-byte aligned; strides in bytes.
void SkinPositionsNormals(unsigned count, const void* records, unsigned stride, void* out, unsigned outStride,
                          const D3DXMATRIX* palette);
// The same, and each 32-byte tangent pair (tangent, binormal; their fourth floats kept) turned by the
// upper 3x3 of M into tangentsOut.
void SkinWithTangents(unsigned count, const void* records, unsigned stride, const void* tangentsIn, void* out,
                      unsigned outStride, void* tangentsOut, const D3DXMATRIX* palette);
// The plain reference of the two above, one float at a time; tangents may be null.
void SkinVerticesScalar(unsigned count, const void* records, unsigned stride, const void* tangentsIn, void* out,
                        unsigned outStride, void* tangentsOut, const D3DXMATRIX* palette);

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  static constexpr unsigned kBoneSlots = 255;

  explicit SkeletalAnimationModifierSSE(Scene* pScene);
  virtual ~SkeletalAnimationModifierSSE() = default;

  void Apply(Object* pObject) override;
  std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

  // Builds the skins of the object's meshes and the bone slots from the scene's objects, in the
  // pose they have now.
  void BindBones(GeomObject* pObject);
  void AddBone(Object* pBone, unsigned index);
  void RemoveBone(unsigned index);
  void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }
  bool IsEnabled() const { return m_bEnabled; }
  static void SetGloballyEnabled(bool bEnabled);

  // Inspection.
  bool IsBound() const { return m_bBound; }
  int GetBoneCount() const { return m_nBoneCount; }
  Object* GetBone(unsigned index) const { return index < kBoneSlots ? m_Bones[index].pBone : nullptr; }
  unsigned GetSkinCount() const { return static_cast<unsigned>(m_Skins.size()); }
  // The records of skin k and their stride.
  const uint8_t* GetSkinRecords(unsigned k) const { return m_Skins[k].records.data(); }
  unsigned GetSkinStride(unsigned k) const { return m_Skins[k].stride; }
  const D3DXMATRIX* GetPalette() const { return m_Palette.data(); }

 private:
  typedef std::vector<uint8_t, TAligned16Allocator<uint8_t>> ByteVector;
  struct Skin {
    unsigned meshIndex;
    unsigned vertexCount;
    unsigned stride;  // 64 or 80
    ByteVector records;
    ByteVector tangents;  // 32 bytes a vertex; empty without a tangent stream
  };
  struct BoneSlot {
    D3DXMATRIX inverseBind;
    Object* pBone = nullptr;
  };

  // Puts the bone into the slot; false (logged) when the slot is taken.
  bool SetBone(Object* pBone, unsigned index);
  // Drops the influences of empty slots and weights that cannot be normalised.
  void SettleInfluences(Skin& skin) const;
  void BindMesh(GeomObject* pObject, Mesh* pMesh, unsigned meshIndex);
  bool NeedsBinding(GeomObject* pObject) const;

  Scene* m_pScene;
  std::vector<Skin> m_Skins;
  std::vector<BoneSlot> m_Bones;
  std::vector<D3DXMATRIX, TAligned16Allocator<D3DXMATRIX>> m_Palette;
  int m_nBoneCount = 0;
  bool m_bBound = false;
  bool m_bEnabled = true;
  CLocalTimer m_Timer;
  // Indices of meshes already reported as having a format the skinning cannot write.
  std::set<unsigned> m_RefusedMeshes;
};
