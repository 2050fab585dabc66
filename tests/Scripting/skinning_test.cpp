// CPU skinning: the four-wide blend against a scalar reference, the vertex layouts, and the modifier
// binding bones and writing skinned vertices into the meshes' buffer copies.
#include "SkeletalAnimationModifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "MeshMender.h"
#include "Scene.h"
#include "skinned_scene_fixture.h"
#include "ScenePackBuilder.h"
#include "Timer.h"

namespace {

typedef std::vector<uint8_t, TAligned16Allocator<uint8_t>> SkinBytes;

size_t SkinningLogCount(const std::string& text) {
  const std::string log = GetMainLog()->GetText();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

D3DXMATRIX SkinningTransform(float angleZ, float angleX, float scale, const D3DXVECTOR3& move) {
  D3DXMATRIX z, x, s, t, m;
  D3DXMatrixRotationZ(&z, angleZ);
  D3DXMatrixRotationX(&x, angleX);
  D3DXMatrixScaling(&s, scale, scale, scale);
  D3DXMatrixTranslation(&t, move.x, move.y, move.z);
  m = s * z * x * t;
  return m;
}

// A palette of a keyed chain of four bones: each turned and moved from the one before.
std::vector<D3DXMATRIX> SkinningChainPalette() {
  std::vector<D3DXMATRIX> palette(4);
  D3DXMATRIX chain;
  D3DXMatrixIdentity(&chain);
  for (int k = 0; k < 4; ++k) {
    chain = SkinningTransform(0.4f * k, 0.15f * k, 1.0f + 0.1f * k, D3DXVECTOR3(2.0f * k, 0.5f, -1.0f)) * chain;
    palette[k] = chain;
  }
  return palette;
}

// Records of every influence count 0 to 4, with positions, normals, texture sets and tangents that
// differ from vertex to vertex.
void SkinningRecords(unsigned count, unsigned stride, SkinBytes* records, std::vector<float>* tangents) {
  records->assign(size_t(count) * stride, 0);
  tangents->assign(size_t(count) * 8, 0.0f);
  for (unsigned i = 0; i < count; ++i) {
    WideSkinVertexRecord& r = *reinterpret_cast<WideSkinVertexRecord*>(&(*records)[size_t(i) * stride]);
    const float f = static_cast<float>(i);
    const float position[4] = {std::sin(f) * 3, std::cos(f * 0.7f) * 2, f * 0.1f, 1};
    const float normal[4] = {std::cos(f), std::sin(f), 0.3f, 0};
    std::memcpy(r.position, position, 16);
    std::memcpy(r.normal, normal, 16);
    r.influences = static_cast<int32_t>(i % 5);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      r.indices[k] = k < r.influences ? static_cast<uint8_t>((i + k) % 4) : 255;
      r.weights[k] = k < r.influences ? 1.0f + static_cast<float>((i * 7 + k * 3) % 5) : 0.0f;
      sum += r.weights[k];
    }
    for (int k = 0; k < 4; ++k) r.weights[k] /= sum > 0 ? sum : 1.0f;
    r.texture0[0] = f;
    r.texture0[1] = -f;
    if (stride == 80) {
      r.texture1[0] = 2 * f;
      r.texture1[1] = 3 * f;
      r.texture2[0] = 4 * f;
      r.texture2[1] = 5 * f;
    }
    float* t = &(*tangents)[size_t(i) * 8];
    const float pair[8] = {1, f * 0.2f, 0, 1, 0, 1, f * 0.1f, -1};
    std::memcpy(t, pair, sizeof pair);
  }
}

// The four-wide blend gives the scalar reference's positions, normals, texture sets and tangents,
// for both record sizes, and writes nothing past the vertex's skinned bytes.
TEST(SkinningMaths, FourWideBlendMatchesScalarReference) {
  const std::vector<D3DXMATRIX> palette = SkinningChainPalette();
  for (unsigned stride : {64u, 80u}) {
    const unsigned count = 23, outStride = stride == 64 ? 40 : 52;
    const size_t written = stride == 64 ? 32 : 48;
    SkinBytes records;
    std::vector<float> tangents;
    SkinningRecords(count, stride, &records, &tangents);
    std::vector<uint8_t> fast(count * outStride, 0xCD), plain(count * outStride, 0xCD), untouched(fast);
    std::vector<float> fastTangents(count * 8), plainTangents(count * 8);
    SkinWithTangents(count, records.data(), stride, tangents.data(), fast.data(), outStride, fastTangents.data(),
                     palette.data());
    SkinVerticesScalar(count, records.data(), stride, tangents.data(), plain.data(), outStride,
                       plainTangents.data(), palette.data());
    for (unsigned i = 0; i < count; ++i) {
      const float* a = reinterpret_cast<const float*>(&fast[i * outStride]);
      const float* b = reinterpret_cast<const float*>(&plain[i * outStride]);
      for (size_t c = 0; c < written / 4; ++c)
        EXPECT_NEAR(a[c], b[c], 1e-4f * (1.0f + std::fabs(b[c]))) << "stride " << stride << " vertex " << i << " float " << c;
      for (size_t byte = written; byte < outStride; ++byte)
        EXPECT_EQ(fast[i * outStride + byte], untouched[i * outStride + byte]) << "vertex " << i << " byte " << byte;
      for (int c = 0; c < 8; ++c)
        EXPECT_NEAR(fastTangents[i * 8 + c], plainTangents[i * 8 + c], 1e-4f) << "vertex " << i << " tangent " << c;
    }
    // Without tangents the vertices are the same.
    std::vector<uint8_t> noTangents(count * outStride, 0xCD);
    SkinPositionsNormals(count, records.data(), stride, noTangents.data(), outStride, palette.data());
    EXPECT_EQ(noTangents, fast);
  }
}

// Two used influences blend exactly two matrices and the position is divided by their weight sum;
// the weight of an unused influence does not count. No influence keeps the record's position.
TEST(SkinningMaths, OnlyUsedInfluencesBlend) {
  std::vector<D3DXMATRIX> palette(3);
  D3DXMatrixTranslation(&palette[0], 10, 0, 0);
  D3DXMatrixTranslation(&palette[1], 0, 20, 0);
  D3DXMatrixTranslation(&palette[2], 0, 0, 1000);
  SkinBytes records(128, 0);
  SkinVertexRecord& two = *reinterpret_cast<SkinVertexRecord*>(records.data());
  const float position[4] = {1, 2, 3, 1};
  std::memcpy(two.position, position, 16);
  const float weights[4] = {0.3f, 0.2f, 0.5f, 0.0f};
  std::memcpy(two.weights, weights, 16);
  const uint8_t indices[4] = {0, 1, 2, 255};
  std::memcpy(two.indices, indices, 4);
  two.influences = 2;
  SkinVertexRecord& none = *reinterpret_cast<SkinVertexRecord*>(records.data() + 64);
  none = two;
  none.influences = 0;
  float out[2][8];
  SkinPositionsNormals(2, records.data(), 64, out, 32, palette.data());
  // (p * 0.5 + (3, 4, 0)) / 0.5
  EXPECT_NEAR(out[0][0], 7.0f, 1e-5f);
  EXPECT_NEAR(out[0][1], 10.0f, 1e-5f);
  EXPECT_NEAR(out[0][2], 3.0f, 1e-5f);
  EXPECT_EQ(out[1][0], 1.0f);
  EXPECT_EQ(out[1][1], 2.0f);
  EXPECT_EQ(out[1][2], 3.0f);
}

TEST(SkinningMaths, VertexLayoutsOfFormats) {
  struct Case {
    DWORD fvf;
    unsigned stride, normal, diffuse, specular, sets, set0, set1, set1Size;
    bool skinnable;
  };
  const Case cases[] = {
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32, 12, 24, 24, 1, 24, 0, 0, true},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3, 48, 12, 24, 24, 3, 24, 32, 2, true},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 52, 12,
       24, 28, 2, 32, 40, 3, false},
      // Two sets go into a buffer of their own, so a colour does not matter.
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2, 44, 12, 24, 28, 2, 28, 36, 2, true},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, 36, 12, 24, 28, 1, 28, 0, 0, false},
      {D3DFVF_XYZ | D3DFVF_NORMAL, 24, 12, 24, 24, 0, 0, 0, 0, false},
      {D3DFVF_XYZ | D3DFVF_TEX1, 20, 12, 12, 12, 1, 12, 0, 0, false},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), 28, 12, 24, 24, 1, 24, 0, 0, false},
      {D3DFVF_XYZRHW | D3DFVF_TEX1, 24, 0, 0, 0, 1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    const VertexLayout layout = VertexLayout::FromFVF(c.fvf);
    EXPECT_EQ(layout.stride, c.stride) << std::hex << c.fvf;
    EXPECT_EQ(layout.normalOffset, c.normal) << std::hex << c.fvf;
    EXPECT_EQ(layout.diffuseOffset, c.diffuse) << std::hex << c.fvf;
    EXPECT_EQ(layout.specularOffset, c.specular) << std::hex << c.fvf;
    EXPECT_EQ(layout.textureSetCount, c.sets) << std::hex << c.fvf;
    if (c.sets > 0 && layout.hasPosition) {
      EXPECT_EQ(layout.textureSetOffset[0], c.set0) << std::hex << c.fvf;
    }
    if (c.sets > 1) {
      EXPECT_EQ(layout.textureSetOffset[1], c.set1) << std::hex << c.fvf;
      EXPECT_EQ(layout.textureSetSize[1], c.set1Size) << std::hex << c.fvf;
    }
    EXPECT_EQ(layout.CanTakeSkinnedVertices(), c.skinnable) << std::hex << c.fvf;
  }
}

// One vertex of a hand-made skinned mesh: position, the three stored weights and four indices.
struct SkinningVertex {
  D3DXVECTOR3 p;
  float w[3];
  uint8_t idx[4];
};

class SkinningModifierTest : public SkinnedSceneFixture {
 protected:
  void SetUp() override {
    SkinnedSceneFixture::SetUp();
    SkeletalAnimationModifierSSE::SetGloballyEnabled(true);
  }

  // A skinned mesh message: the vertices in the format XYZB4 | LASTBETA_UBYTE4 | rest (the rest's
  // normal (0, 0, 1), other elements zero), one triangle per three vertices, and the bone names.
  static ScenePack::Mesh SkinnedMessage(DWORD rest, const std::vector<SkinningVertex>& vertices,
                                        const std::vector<std::pair<std::string, int>>& bones) {
    const unsigned restSize = D3DXGetFVFVertexSize(rest | D3DFVF_XYZ) - 12;
    const unsigned stride = 28 + restSize;
    std::vector<uint8_t> bytes(vertices.size() * stride, 0);
    std::vector<uint16_t> indices;
    for (size_t i = 0; i < vertices.size(); ++i) {
      uint8_t* v = &bytes[i * stride];
      std::memcpy(v, &vertices[i].p, 12);
      std::memcpy(v + 12, vertices[i].w, 12);
      std::memcpy(v + 24, vertices[i].idx, 4);
      if (rest & D3DFVF_NORMAL) {
        const float up[3] = {0, 0, 1};
        std::memcpy(v + 28, up, 12);
      }
      indices.push_back(static_cast<uint16_t>(i));
    }
    while (indices.size() % 3) indices.push_back(0);
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "M", D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | rest,
                       static_cast<int32_t>(vertices.size()), bytes.data(), bytes.size(), indices);
    for (const auto& bone : bones) {
      ScenePack::Bone* b = message.add_bone();
      b->set_name(bone.first);
      b->set_index(bone.second);
    }
    return message;
  }

  // A geometry object of the scene made of the meshes.
  GeomObject* AddSkinned(const std::string& name, const std::vector<ScenePack::Mesh>& meshes) {
    ScenePack::GeomObject message;
    scenepack::SetObject(message.mutable_object(), name, "", {{0, scenepack::Identity()}});
    ScenePack::MeshFrame* frame = message.add_meshframe();
    frame->set_time(0);
    for (const ScenePack::Mesh& mesh : meshes) *frame->add_mesh() = mesh;
    GeomObject* pObject = new GeomObject(message, scene.get());
    scene->AddObject(pObject);
    return pObject;
  }
  // A bone object of the scene at a place.
  Object* AddBone(const std::string& name, const D3DXVECTOR3& at) {
    GeomObject* pBone = new GeomObject(name);
    pBone->SetPosition(at);
    scene->AddObject(pBone);
    return pBone;
  }
  static D3DXVECTOR3 BufferPosition(Mesh* pMesh, unsigned i) {
    D3DXVECTOR3 p;
    std::memcpy(&p, static_cast<const uint8_t*>(pMesh->GetVertexHandle()->GetData(false)) + i * pMesh->GetStride(), 12);
    return p;
  }

  std::shared_ptr<SkeletalAnimationModifierSSE> Attach(GeomObject* pObject) {
    auto modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene.get());
    pObject->AddModifier(modifier.get());
    modifiers.push_back(modifier);
    return modifier;
  }

  std::vector<std::shared_ptr<SkeletalAnimationModifierSSE>> modifiers;
};

// The strip of an archive follows its keyed bone chain: at three times every vertex of the mesh's
// buffer copy is the weighted blend of its bones' moves since the bind pose, the tangents are
// turned with them and the object's world matrix stays at identity.
TEST_F(SkinningModifierTest, ArchiveStripFollowsItsKeyedBoneChain) {
  const unsigned bones = kStripBones;
  const float segment = kStripSegment;
  const std::vector<float> angles = {0.0f, 30.0f, 60.0f};
  GeomObject* pStrip = LoadStrip();
  ASSERT_NE(pStrip, nullptr);
  Mesh* pMesh = pStrip->GetMesh(0);
  ASSERT_NE(pMesh, nullptr);
  ASSERT_EQ(pMesh->GetVertexCount(), 2 * (bones + 1));
  // A tangent stream along x, binormal along y.
  std::vector<MenderVertex> tangentSource(pMesh->GetVertexCount());
  for (MenderVertex& v : tangentSource) {
    v.tangent = D3DXVECTOR3(1, 0, 0);
    v.binormal = D3DXVECTOR3(0, 1, 0);
  }
  ASSERT_EQ(pMesh->CreateTangentBuffer(false, tangentSource), S_OK);
  ASSERT_TRUE(pMesh->GetTangentHandle());

  auto modifier = Attach(pStrip);
  UpdateScene();  // binds in the rest pose
  ASSERT_TRUE(modifier->IsBound());
  EXPECT_EQ(modifier->GetBoneCount(), static_cast<int>(bones));
  const std::vector<uint8_t> bindVertices = pMesh->GetVertexData();
  const std::vector<Mesh::SkinRecord> blends = pMesh->GetSkinRecords();
  scene->GetObject("StripBone0", Object::kObject)->StartAnimation(0, 1000, 1.0f, 1, true, false, 0.0f);

  for (float t : {0.25f, 0.5f, 0.75f}) {
    At(t);
    UpdateScene();
    // The bones' world matrices from the builder's own joint matrices, keys blended linearly.
    const float key = t / 0.5f;
    const int below = static_cast<int>(key);
    D3DXMATRIX joint;
    LerpMatrix(scenepack::SkinnedStripJoint(segment, angles[below]),
               scenepack::SkinnedStripJoint(segment, angles[below + 1]), key - below, &joint);
    const D3DXMATRIX rest = scenepack::SkinnedStripJoint(segment, 0.0f);
    D3DXMATRIX moved[bones], bind[bones];
    D3DXMatrixIdentity(&moved[0]);
    D3DXMatrixIdentity(&bind[0]);
    for (unsigned k = 1; k < bones; ++k) {
      moved[k] = joint * moved[k - 1];
      bind[k] = rest * bind[k - 1];
    }
    const float* pTangents = static_cast<const float*>(pMesh->GetTangentHandle()->GetData(false));
    for (unsigned i = 0; i < pMesh->GetVertexCount(); ++i) {
      D3DXVECTOR3 p;
      std::memcpy(&p, &bindVertices[i * pMesh->GetStride()], 12);
      D3DXVECTOR3 expected(0, 0, 0), expectedTangent(0, 0, 0);
      const float w[4] = {blends[i].weights[0], blends[i].weights[1], blends[i].weights[2],
                          1 - blends[i].weights[0] - blends[i].weights[1] - blends[i].weights[2]};
      for (int k = 0; k < 4; ++k) {
        if (blends[i].indices[k] == 255) continue;
        D3DXMATRIX inverse, m;
        D3DXMatrixInverse(&inverse, nullptr, &bind[blends[i].indices[k]]);
        m = inverse * moved[blends[i].indices[k]];
        D3DXVECTOR3 q, tangent, x(1, 0, 0);
        D3DXVec3TransformCoord(&q, &p, &m);
        D3DXVec3TransformNormal(&tangent, &x, &m);
        expected += w[k] * q;
        expectedTangent += w[k] * tangent;
      }
      const D3DXVECTOR3 got = BufferPosition(pMesh, i);
      EXPECT_NEAR(got.x, expected.x, 1e-4f) << "t " << t << " vertex " << i;
      EXPECT_NEAR(got.y, expected.y, 1e-4f) << "t " << t << " vertex " << i;
      EXPECT_NEAR(got.z, expected.z, 1e-4f) << "t " << t << " vertex " << i;
      EXPECT_NEAR(pTangents[i * 8], expectedTangent.x, 1e-4f) << "t " << t << " vertex " << i;
      EXPECT_NEAR(pTangents[i * 8 + 1], expectedTangent.y, 1e-4f) << "t " << t << " vertex " << i;
      EXPECT_EQ(pTangents[i * 8 + 3], 1.0f);
    }
    // The tip has moved off the x axis once the joints turned.
    EXPECT_GT(std::fabs(BufferPosition(pMesh, bones).y), 0.5f) << t;
    EXPECT_TRUE(D3DXMatrixIsIdentity(&pStrip->m_mWorld));
  }
  // The bones are hidden.
  EXPECT_FALSE(scene->GetGeomObject("StripBone1")->IsVisible());
}

// Slots: 254 is the last one, 255 is refused, a doubled index keeps the first bone.
TEST_F(SkinningModifierTest, BoneSlotsAndTheirLimits) {
  AddBone("High", D3DXVECTOR3(0, 0, 0));
  AddBone("Past", D3DXVECTOR3(0, 0, 0));
  AddBone("First", D3DXVECTOR3(0, 0, 0));
  AddBone("Second", D3DXVECTOR3(0, 0, 0));
  const std::vector<SkinningVertex> vertices = {{{0, 0, 0}, {1, 0, 0}, {254, 255, 255, 255}},
                                                {{1, 0, 0}, {1, 0, 0}, {3, 255, 255, 255}},
                                                {{0, 1, 0}, {1, 0, 0}, {3, 255, 255, 255}}};
  GeomObject* pObject = AddSkinned(
      "Skinned", {SkinnedMessage(D3DFVF_NORMAL | D3DFVF_TEX1, vertices,
                                 {{"High", 254}, {"Past", 255}, {"First", 3}, {"Second", 3}, {"Nowhere", 4}})});
  UpdateScene();
  auto modifier = Attach(pObject);
  UpdateScene();
  EXPECT_EQ(modifier->GetBoneCount(), 255);
  EXPECT_EQ(modifier->GetBone(254), scene->GetObject("High", Object::kObject));
  EXPECT_EQ(modifier->GetBone(3), scene->GetObject("First", Object::kObject));
  EXPECT_EQ(SkinningLogCount("Error: bone Second with index 3 is already present!\n"), 1u);
  EXPECT_EQ(SkinningLogCount("Error: bone Past has index 255, past the last bone slot\n"), 1u);
  EXPECT_EQ(SkinningLogCount("Error: can't find bone object Nowhere\n"), 1u);
}

// Influences of empty slots do not count, weights that cannot be normalised make the vertex follow
// its first bone, and a vertex left without influences stays where it was bound.
TEST_F(SkinningModifierTest, UnusableInfluencesAreSettledAtBinding) {
  AddBone("Up", D3DXVECTOR3(0, 0, 0));
  AddBone("Side", D3DXVECTOR3(0, 0, 0));
  const float nan = std::nanf("");
  const std::vector<SkinningVertex> vertices = {
      {{1, 0, 0}, {0.5f, 0.5f, 0}, {0, 7, 255, 255}},      // slot 7 holds no bone
      {{2, 0, 0}, {0, 0, 0}, {0, 1, 255, 255}},            // weights sum to 0
      {{3, 0, 0}, {nan, 0.5f, 0}, {1, 0, 255, 255}},       // not finite
      {{4, 0, 0}, {1, 0, 0}, {7, 255, 255, 255}},          // only an empty slot
      {{5, 0, 0}, {0.25f, 0.25f, 0.25f}, {0, 1, 0, 1}}};   // four influences
  GeomObject* pObject =
      AddSkinned("Skinned", {SkinnedMessage(D3DFVF_NORMAL | D3DFVF_TEX1, vertices, {{"Up", 0}, {"Side", 1}})});
  UpdateScene();
  Attach(pObject);
  UpdateScene();
  scene->GetObject("Up", Object::kObject)->SetPosition(D3DXVECTOR3(0, 0, 10));
  scene->GetObject("Side", Object::kObject)->SetPosition(D3DXVECTOR3(0, 100, 0));
  At(0.1f);
  UpdateScene();
  Mesh* pMesh = pObject->GetMesh(0);
  const D3DXVECTOR3 expected[] = {{1, 0, 10}, {2, 0, 0}, {3, 100, 0}, {4, 0, 0}, {5, 50, 5}};
  // The mesh may have reordered its vertices: find each by its bound x.
  const std::vector<uint8_t>& bound = pMesh->GetVertexData();
  for (unsigned i = 0; i < pMesh->GetVertexCount(); ++i) {
    float x;
    std::memcpy(&x, &bound[i * pMesh->GetStride()], 4);
    const int which = static_cast<int>(std::lround(x)) - 1;
    ASSERT_TRUE(which >= 0 && which < 5);
    D3DXVECTOR3 want = expected[which];
    if (which == 1) want = D3DXVECTOR3(2, 0, 10);  // follows its first bone, "Up"
    const D3DXVECTOR3 got = BufferPosition(pMesh, i);
    EXPECT_NEAR(got.x, want.x, 1e-4f) << which;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << which;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << which;
  }
}

// Skinning runs once per advance of the global time, however often the hierarchy is updated.
TEST_F(SkinningModifierTest, SkinsOncePerTimeStep) {
  AddBone("Up", D3DXVECTOR3(0, 0, 0));
  GeomObject* pObject = AddSkinned(
      "Skinned", {SkinnedMessage(D3DFVF_NORMAL | D3DFVF_TEX1, {{{1, 2, 3}, {1, 0, 0}, {0, 255, 255, 255}}}, {{"Up", 0}})});
  UpdateScene();
  Attach(pObject);
  UpdateScene();
  Mesh* pMesh = pObject->GetMesh(0);
  float* pBuffer = static_cast<float*>(pMesh->GetVertexHandle()->GetData(false));
  At(0.5f);
  UpdateScene();
  EXPECT_EQ(pBuffer[0], 1.0f);
  pBuffer[0] = -99.0f;
  UpdateScene();
  EXPECT_EQ(pBuffer[0], -99.0f);
  At(0.6f);
  UpdateScene();
  EXPECT_EQ(pBuffer[0], 1.0f);
}

// One texture set keeps the mesh's buffer and format; two sets move the mesh to a buffer of
// position, normal and three sets; formats the output would overrun or scramble stay unskinned.
TEST_F(SkinningModifierTest, MeshFormatsAndTheirBuffers) {
  AddBone("Up", D3DXVECTOR3(0, 0, 0));
  const std::vector<SkinningVertex> vertices = {{{1, 2, 3}, {1, 0, 0}, {0, 255, 255, 255}},
                                                {{4, 5, 6}, {1, 0, 0}, {0, 255, 255, 255}},
                                                {{7, 8, 9}, {1, 0, 0}, {0, 255, 255, 255}}};
  struct Case {
    DWORD rest;
    DWORD fvfAfter;
    bool skinned;
  };
  const Case cases[] = {
      {D3DFVF_NORMAL | D3DFVF_TEX1, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, true},
      {D3DFVF_NORMAL | D3DFVF_TEX2, 0x312, true},
      {D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, false},
      {D3DFVF_NORMAL, D3DFVF_XYZ | D3DFVF_NORMAL, false},
      {D3DFVF_TEX1, D3DFVF_XYZ | D3DFVF_TEX1, false},
  };
  std::vector<GeomObject*> objects;
  std::vector<Mesh::VertexHandle> buffers;
  for (const Case& c : cases) {
    objects.push_back(AddSkinned("Skinned" + std::to_string(objects.size()),
                                 {SkinnedMessage(c.rest, vertices, {{"Up", 0}})}));
    buffers.push_back(objects.back()->GetMesh(0)->GetVertexHandle());
  }
  UpdateScene();
  for (GeomObject* pObject : objects) Attach(pObject);
  UpdateScene();
  scene->GetObject("Up", Object::kObject)->SetPosition(D3DXVECTOR3(0, 0, 10));
  At(0.5f);
  UpdateScene();
  UpdateScene();
  for (size_t n = 0; n < objects.size(); ++n) {
    Mesh* pMesh = objects[n]->GetMesh(0);
    EXPECT_EQ(pMesh->GetFVF(), cases[n].fvfAfter) << n;
    EXPECT_EQ(pMesh->GetStride(), D3DXGetFVFVertexSize(cases[n].fvfAfter)) << n;
    EXPECT_EQ(pMesh->GetVertexHandle() == buffers[n], cases[n].fvfAfter != 0x312) << n;
    EXPECT_EQ(pMesh->GetVertexHandle()->GetSize(), 3 * pMesh->GetStride()) << n;
    EXPECT_EQ(pMesh->GetVertexData().size(), 3 * pMesh->GetStride()) << n;
    // The vertex at (4, 5, 6) is raised by the bone's move only when skinned.
    for (unsigned i = 0; i < 3; ++i) {
      const D3DXVECTOR3 got = BufferPosition(pMesh, i);
      if (std::lround(got.x) != 4) continue;
      EXPECT_EQ(got.z, cases[n].skinned ? 16.0f : 6.0f) << n;
    }
  }
  EXPECT_EQ(SkinningLogCount("has vertices the skinning cannot write"), 3u);
}

TEST_F(SkinningModifierTest, MeshesWithoutBonesAreSkipped) {
  ScenePack::Mesh plain;
  scenepack::SetGridMesh(&plain, "M", 0x112, 1, 1);
  AddBone("Up", D3DXVECTOR3(0, 0, 0));
  GeomObject* pObject = AddSkinned(
      "Mixed", {plain, SkinnedMessage(D3DFVF_NORMAL | D3DFVF_TEX1, {{{1, 2, 3}, {1, 0, 0}, {0, 255, 255, 255}}}, {{"Up", 0}})});
  auto modifier = Attach(pObject);
  UpdateScene();
  EXPECT_EQ(SkinningLogCount("Error: mesh 0 of object Mixed doesn't contain bones!\n"), 1u);
  // The skin of mesh 1 writes into mesh 1.
  ASSERT_EQ(modifier->GetSkinCount(), 1u);
  scene->GetObject("Up", Object::kObject)->SetPosition(D3DXVECTOR3(0, 0, 10));
  At(0.5f);
  UpdateScene();
  EXPECT_EQ(BufferPosition(pObject->GetMesh(1), 0), D3DXVECTOR3(1, 2, 13));
  EXPECT_EQ(BufferPosition(pObject->GetMesh(0), 0), D3DXVECTOR3(0, 0, 0));
}


// AddBone takes one bone as the binding does: a geometry object serving as a bone is hidden.
TEST_F(SkinningModifierTest, AddBoneHidesAGeometryBone) {
  GeomObject* pBone = static_cast<GeomObject*>(AddBone("Shown", D3DXVECTOR3(0, 0, 0)));
  Object* pPlain = new Object("Plain");
  scene->AddObject(pPlain);
  ASSERT_TRUE(pBone->IsVisible());
  SkeletalAnimationModifierSSE modifier(scene.get());
  modifier.AddBone(pBone, 7);
  modifier.AddBone(pPlain, 256 + 8);  // the index is taken modulo 256
  EXPECT_EQ(modifier.GetBone(7), pBone);
  EXPECT_EQ(modifier.GetBone(8), pPlain);
  EXPECT_FALSE(pBone->IsVisible());
}
}  // namespace
