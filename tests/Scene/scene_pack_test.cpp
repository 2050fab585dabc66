/*
 * Checks the byte format of scene archives and the conversion of their colours and matrices. Tests
 * make their input from raw bytes with the small helpers below, field by field with WireWriter, or
 * from filled messages, then parse it and read the result. The byte helpers check the writer and
 * the parser against bytes that neither of them made. Each test builds its own messages and shares
 * no state with the others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ScenePackBuilder.h"
#include "ScenePackConvert.h"

namespace {

// Hand-assembled wire pieces: a field tag byte, then a length (one or two bytes) and the body.
std::string Field(uint8_t tag, const std::string& body) {
  std::string s(1, static_cast<char>(tag));
  size_t n = body.size();
  if (n < 128) {
    s += static_cast<char>(n);
  } else {
    // The low seven bits go first, with the top bit set to say that another byte follows, then the
    // rest. A body of 190 bytes gives 0xbe 0x01: 190 & 0x7f is 0x3e, and 190 >> 7 is 1. Two bytes
    // hold lengths up to 16383.
    s += static_cast<char>(0x80 | (n & 0x7f));
    s += static_cast<char>(n >> 7);
  }
  return s + body;
}
// Copies the float as it lies in memory, which matches the wire format on a little-endian machine.
std::string Float(uint8_t tag, float v) {
  std::string s(1, static_cast<char>(tag));
  s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}
// The value is written as a single varint byte, so it must stay below 128.
std::string Small(uint8_t tag, uint8_t v) { return std::string{static_cast<char>(tag), static_cast<char>(v)}; }

bool Parse(const std::string& bytes, ScenePack::Scene* scene) { return ParseScenePack(bytes.data(), bytes.size(), scene); }

TEST(ScenePackArchive, EmptyFileIsACompleteSceneWithNoEntries) {
  ScenePack::Scene scene;
  ASSERT_TRUE(Parse("", &scene));
  EXPECT_EQ(scene.material_size() + scene.geomobject_size() + scene.light_size() + scene.camera_size() +
                scene.textureimage_size(),
            0);
  EXPECT_FALSE(scene.has_environment());
}

TEST(ScenePackArchive, SmallestArchiveIsTheExpected293Bytes) {
  const std::string color = Float(0x0d, 0) + Float(0x15, 0) + Float(0x1d, 0) + Float(0x25, 0);
  const std::string material = Field(0x0a, "M") + Field(0x12, color) + Field(0x1a, color) + Field(0x22, color) +
                               Field(0x2a, color) + Float(0x35, 0) + Small(0x38, 0);
  std::string identity;
  // One tag per value, the unpacked form: 16 x 5 = 80 bytes. Indices 0, 5, 10 and 15 are the
  // diagonal.
  for (int i = 0; i < 16; ++i) identity += Float(0x0d, i % 5 == 0 ? 1.0f : 0.0f);
  const std::string object = Field(0x0a, "Obj") + Field(0x2a, Small(0x08, 0) + Field(0x12, identity));
  const float vertices[3][6] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}};
  // The index string is given its length, 6, because its first zero byte would end a plain C
  // string. It holds the 16-bit indices 0, 1 and 2.
  const std::string mesh = Field(0x0a, "M") + Small(0x10, 0x12) + Small(0x18, 3) +
                           Field(0x22, std::string(reinterpret_cast<const char*>(vertices), 72)) + Small(0x28, 3) +
                           Field(0x32, std::string("\0\0\1\0\2\0", 6));
  const std::string geom = Field(0x0a, object) + Field(0x1a, Small(0x08, 0) + Field(0x12, mesh));
  // A name of 3 bytes, four colours of 22, a float of 5 and a varint of 2 make 98. The geometry is
  // 93 bytes of object and 97 of mesh frame.
  ASSERT_EQ(material.size(), 98u);
  ASSERT_EQ(geom.size(), 190u);
  // A body of 98 takes a one-byte length and one of 190 a two-byte length: 100 + 193 = 293.
  const std::string expected = Field(0x12, material) + Field(0x1a, geom);

  const std::string bytes = scenepack::Serialize(scenepack::SmallestScene());
  EXPECT_EQ(bytes.size(), 293u);
  EXPECT_EQ(bytes, expected);

  ScenePack::Scene scene;
  ASSERT_TRUE(Parse(bytes, &scene));
  ASSERT_EQ(scene.geomobject_size(), 1);
  const ScenePack::Mesh& parsed = scene.geomobject(0).meshframe(0).mesh(0);
  EXPECT_EQ(parsed.materialname(), scene.material(0).name());
  EXPECT_EQ(parsed.numindices() / 3, 1);
  EXPECT_EQ(D3DXMATRIX(MatrixFromPack(scene.geomobject(0).object().matrixframe(0).matrix())), scenepack::Identity());
}

TEST(ScenePackArchive, PackedMatrixValuesGiveTheSameMatrix) {
  D3DXMATRIX m;
  D3DXMatrixRotationYawPitchRoll(&m, 0.3f, 0.2f, 0.1f);
  m._41 = 5;
  m._42 = -6;
  m._43 = 7;
  // Field 1, wire type 2, 64 bytes of floats.
  std::string packed("\x0a\x40", 2);
  // The sixteen floats lie in a row from _11, so one append copies the whole matrix.
  packed.append(reinterpret_cast<const char*>(&m._11), 64);
  ScenePack::Matrix fromPacked, fromUnpacked;
  ASSERT_TRUE(fromPacked.ParseFromString(packed));
  scenepack::SetMatrix(&fromUnpacked, m);
  // SetMatrix writes a tag per value, 80 bytes against the 66 here, so two different encodings are
  // read below.
  EXPECT_NE(fromUnpacked.SerializeAsString(), packed);
  EXPECT_EQ(D3DXMATRIX(MatrixFromPack(fromPacked)), m);
  EXPECT_EQ(D3DXMATRIX(MatrixFromPack(fromUnpacked)), m);
}

TEST(ScenePackArchive, FieldsOutOfOrderKeepTheOrderOfEachList) {
  ScenePack::Camera first, second;
  first.mutable_object()->set_name("CamA");
  scenepack::SetMatrix(first.mutable_projectionmatrix(), scenepack::Identity());
  second.CopyFrom(first);
  second.mutable_object()->set_name("CamB");
  ScenePack::Scene materials;
  scenepack::AddMaterial(&materials, "Mat");
  scenepack::WireWriter wire;
  wire.Message(5, first);  // cameras and the environment before the materials and objects
  ScenePack::Environment environment;
  scenepack::SetColor(environment.mutable_ambient(), 255, 255, 255, 1);
  wire.Message(6, environment);
  wire.Message(2, materials.material(0));
  // This camera comes after the material, so the two entries of one list are not adjacent in the
  // bytes.
  wire.Message(5, second);
  ScenePack::Scene triangle;
  scenepack::AddTriangleObject(&triangle, "Obj", "Mat");
  wire.Message(3, triangle.geomobject(0));

  ScenePack::Scene scene;
  ASSERT_TRUE(Parse(wire.Data(), &scene));
  ASSERT_EQ(scene.camera_size(), 2);
  EXPECT_EQ(scene.camera(0).object().name(), "CamA");
  EXPECT_EQ(scene.camera(1).object().name(), "CamB");
  EXPECT_EQ(scene.material(0).name(), "Mat");
  EXPECT_EQ(scene.geomobject(0).object().name(), "Obj");
  EXPECT_EQ(scene.environment().ambient().r(), 255.0f);  // unclamped in the archive
}

TEST(ScenePackArchive, RepeatedSingularFieldsTakeTheLastValueAndMessagesMerge) {
  scenepack::WireWriter wire;
  ScenePack::Environment a, b;
  scenepack::SetColor(a.mutable_ambient(), 0.5f, 0.5f, 0.5f, 1);
  a.add_ambientexcludedobject("Rock");
  b.add_ambientexcludedobject("Tree");
  // Green alone is set here, so red has to survive from the first message when the two ambients
  // merge.
  b.mutable_ambient()->set_g(0.25f);
  wire.Message(6, a);
  wire.Message(6, b);
  wire.Bytes(7, "first");
  wire.Bytes(7, "second");
  ScenePack::Scene scene;
  ASSERT_TRUE(Parse(wire.Data(), &scene));
  EXPECT_EQ(scene.metadata(), "second");
  const ScenePack::Environment& merged = scene.environment();
  ASSERT_EQ(merged.ambientexcludedobject_size(), 2);
  EXPECT_EQ(merged.ambientexcludedobject(0), "Rock");
  EXPECT_EQ(merged.ambientexcludedobject(1), "Tree");
  EXPECT_EQ(merged.ambient().r(), 0.5f);
  EXPECT_EQ(merged.ambient().g(), 0.25f);
}

TEST(ScenePackArchive, UnknownFieldsAreSkipped) {
  ScenePack::Scene triangle;
  scenepack::AddTriangleObject(&triangle, "Obj", "M");
  scenepack::WireWriter geom;
  geom.Varint(2, 7);  // the unused field number of GeomObject
  geom.Message(1, triangle.geomobject(0).object());
  // With the varints and the byte string this covers three wire types, each with its own way of
  // telling how far to skip.
  geom.Fixed32(40, 1.5f);
  scenepack::WireWriter wire;
  wire.Varint(99, 12345);
  wire.Bytes(3, geom.Data());
  wire.Bytes(100, "ignored");
  ScenePack::Scene scene;
  ASSERT_TRUE(Parse(wire.Data(), &scene));
  ASSERT_EQ(scene.geomobject_size(), 1);
  EXPECT_EQ(scene.geomobject(0).object().name(), "Obj");
  EXPECT_EQ(scene.geomobject(0).meshframe_size(), 0);
}

TEST(ScenePackArchive, LightTypeOutsideTheEnumerationFailsTheParseAndReadsAsPoint) {
  ScenePack::Scene source;
  ScenePack::Light* light = scenepack::AddLight(&source, "Omni01", ScenePack::Light::SPOT, scenepack::Identity());
  light->clear_type();
  scenepack::WireWriter typed;
  // An enum value that is not listed goes to the unknown fields, so the type stays unset and the
  // parse reports failure, while the fields already read remain.
  typed.Varint(2, 3);
  // The partial form is needed because the type was cleared; it is appended by hand after the
  // other fields.
  const std::string bytes = Field(0x22, light->SerializePartialAsString() + typed.Data());
  ScenePack::Scene scene;
  EXPECT_FALSE(Parse(bytes, &scene));
  ASSERT_EQ(scene.light_size(), 1);
  EXPECT_EQ(scene.light(0).object().name(), "Omni01");
  EXPECT_FALSE(scene.light(0).has_type());
  EXPECT_EQ(scene.light(0).type(), ScenePack::Light::POINT);
}

TEST(ScenePackArchive, DamagedArchivesFail) {
  const std::string bytes = scenepack::Serialize(scenepack::SmallestScene());
  ScenePack::Scene scene;
  // The material takes the first 100 bytes and the geometry's tag and length three more, so 97 of
  // its 190 body bytes are left.
  EXPECT_FALSE(Parse(bytes.substr(0, 200), &scene));  // cut inside the object
  ScenePack::Scene incomplete;
  incomplete.add_material()->set_name("M");  // colours, power and sides missing
  EXPECT_FALSE(Parse(incomplete.SerializePartialAsString(), &scene));
  EXPECT_EQ(scene.material(0).name(), "M");
}

TEST(ScenePackConvert, ColoursCopyUnchangedAndMatricesNeedSixteenValues) {
  ScenePack::Color color;
  scenepack::SetColor(&color, 255.0f, -1.0f, 0.5f, 0.0f);
  D3DCOLORVALUE value = ColorFromPack(color);
  EXPECT_EQ(value.r, 255.0f);
  EXPECT_EQ(value.g, -1.0f);
  EXPECT_EQ(value.b, 0.5f);
  EXPECT_EQ(value.a, 0.0f);

  // Too few and too many values are both refused without a partial copy: the nines would show in
  // the comparison with the identity.
  for (int count : {0, 15, 17, 32}) {
    ScenePack::Matrix matrix;
    for (int i = 0; i < count; ++i) matrix.add_values(9.0f);
    EXPECT_FALSE(IsMatrixPackComplete(matrix)) << count;
    EXPECT_EQ(D3DXMATRIX(MatrixFromPack(matrix)), scenepack::Identity()) << count;
  }
}

}  // namespace
