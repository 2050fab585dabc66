// Loading scene archives: the stream over a storage file, the ambient colour of the environment.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Camera.h"
#include "GeomObject.h"
#include "Graphics/material_fixture.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Scene.h"
#include "Utils/tuning_test_log.h"
#include "../fuzz/scene_inputs.h"
#include "archive_fixture.h"
#include "../fuzz/seed_files.h"

#include "Scene.pb.h"
#include "SceneLoad.h"
#include "ScenePackBuilder.h"
#include "ScenePackConvert.h"
#include "Storage.h"

namespace {

// A file over bytes in memory that delivers at most `deliver` of them in all, as a file that ends
// early or fails part way does; its size still says the whole length.
class ShortFile : public Storage::IStorageFile {
 public:
  // The limit is capped at the real length, so the default means the whole file. m_Bytes is
  // declared before m_nDeliver and therefore initialised first; swapping the two members would
  // take the size of a string not yet constructed.
  explicit ShortFile(std::string bytes, uint32_t deliver = UINT32_MAX)
      : m_Bytes(std::move(bytes)), m_nDeliver(std::min<uint32_t>(deliver, uint32_t(m_Bytes.size()))) {}
  // Keeps to the full length even when `deliver` is smaller. This gap between the promised size
  // and the bytes that come is what lets a stream notice a short read.
  uint32_t GetSize() override { return uint32_t(m_Bytes.size()); }
  uint32_t Read(void* destination, uint32_t count) override {
    // Compares before subtracting because both values are unsigned: after a Seek beyond m_nDeliver
    // the difference would wrap to a huge count. With 100 bytes, a limit of 10 and a position of
    // 4, a request for 50 copies 6, and the next one copies 0.
    const uint32_t copied = m_nPosition < m_nDeliver ? std::min(count, m_nDeliver - m_nPosition) : 0;
    std::memcpy(destination, m_Bytes.data() + m_nPosition, copied);
    m_nPosition += copied;
    return copied;
  }
  uint32_t Tell() override { return m_nPosition; }
  void Seek(uint32_t position) override { m_nPosition = position; }
  const void* GetData(uint32_t) override { return m_Bytes.data() + m_nPosition; }
  void ReleaseData() override {}

 private:
  std::string m_Bytes;
  uint32_t m_nDeliver;
  uint32_t m_nPosition = 0;
};

// Bytes that depend on their offset, so a block read from the wrong place shows up in a
// comparison. i * 7 alone repeats every 256 bytes; the i / 251 term shifts each round. Offset 0
// holds 0, while offset 256 holds 1792 + 1, which is 1 as a byte.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
  return bytes;
}

// Copies the block of a single Next call, so the result outlives the stream's buffer. The marker
// "<end>" stands for a Next that returned false, which keeps the end of the stream distinct from a
// block of zero bytes.
std::string Take(StorageFileInputStream* stream) {
  const void* data = nullptr;
  int size = 0;
  if (!stream->Next(&data, &size)) return "<end>";
  return std::string(static_cast<const char*>(data), size_t(size));
}

TEST(StorageFileInputStreamTest, HandsOutTheFileInAlignedBlocksOfTheBuffer) {
  // One full buffer and 100 bytes more, so the file needs exactly two blocks, the second only
  // partly filled.
  const uint32_t kSize = StorageFileInputStream::kBufferSize + 100;
  const std::string bytes = Pattern(kSize);
  ShortFile file(bytes);
  StorageFileInputStream stream(&file);
  EXPECT_EQ(stream.GetRemaining(), kSize);
  const void* data = nullptr;
  int size = 0;
  // Next is called directly here, not through Take, because the alignment of the stream's own
  // pointer is checked and Take hands back a copy.
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 32, 0u);
  ASSERT_EQ(uint32_t(size), StorageFileInputStream::kBufferSize);
  // Compared before the next call on the stream, since a block from Next is only promised to stay
  // valid until then.
  EXPECT_EQ(std::memcmp(data, bytes.data(), size_t(size)), 0);
  EXPECT_EQ(Take(&stream), bytes.substr(StorageFileInputStream::kBufferSize));
  EXPECT_EQ(Take(&stream), "<end>");
  EXPECT_EQ(stream.ByteCount(), int64_t(kSize));
  EXPECT_EQ(stream.GetRemaining(), 0u);
  // Reaching the true end is not a short read: the file delivered all the bytes its size
  // announced.
  EXPECT_FALSE(stream.ReadShort());
}

// After every move three views must agree: the file's own position, the stream's ByteCount and
// GetRemaining. Position and remainder add up to the 100 bytes of the file throughout.
TEST(StorageFileInputStreamTest, BackUpAndSkipMoveTheFileAndBothCounts) {
  const std::string bytes = Pattern(100);
  {
    ShortFile file(bytes);
    StorageFileInputStream stream(&file);
    ASSERT_EQ(Take(&stream).size(), 100u);
    // Of the 100 bytes handed out 30 go back, so the count falls to 70 and the file itself is
    // moved back to 70. The next block is then read from there.
    stream.BackUp(30);
    EXPECT_EQ(stream.ByteCount(), 70);
    EXPECT_EQ(stream.GetRemaining(), 30u);
    EXPECT_EQ(file.Tell(), 70u);
    EXPECT_EQ(Take(&stream), bytes.substr(70));  // the backed-up bytes come again
  }
  const struct Case {
    int first, second;          // two skips from the start
    bool firstOk, secondOk;
    uint32_t position, remaining;
  } cases[] = {
      {101, 0, false, true, 0, 100},   // past the end: nothing moves
      {100, 1, true, false, 100, 0},   // exactly the rest, then nothing is left
      {40, 60, true, true, 100, 0},
      {40, 61, true, false, 40, 60},
  };
  // Each case gets a new file and stream, so both skips count from position 0. For {40, 61} the
  // first skip leaves 60 bytes, the second asks for one too many and is refused whole: the
  // position stays 40, not 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    ShortFile file(bytes);
    StorageFileInputStream stream(&file);
    EXPECT_EQ(stream.Skip(c.first), c.firstOk);
    EXPECT_EQ(stream.Skip(c.second), c.secondOk);
    EXPECT_EQ(file.Tell(), c.position);
    EXPECT_EQ(stream.ByteCount(), int64_t(c.position));
    EXPECT_EQ(stream.GetRemaining(), c.remaining);
    // With nothing remaining the substring would be an empty string, whereas Take answers "<end>",
    // hence the choice. In the other cases the read proves that the data really continues at the
    // position reported.
    EXPECT_EQ(Take(&stream), c.remaining ? bytes.substr(c.position) : "<end>");
  }
}

TEST(StorageFileInputStreamTest, AShortReadEndsTheStreamWithTheBytesThatCame) {
  // The second block comes short: 10 bytes of the 100 the size promised. Handing out 100 would
  // repeat 90 bytes of the first block.
  const uint32_t kSize = StorageFileInputStream::kBufferSize + 100;
  // The patterned content matters here: bytes left in the buffer from the first block differ from
  // those that belong in the second, so handing out stale ones would fail the comparison.
  const std::string bytes = Pattern(kSize);
  ShortFile file(bytes, StorageFileInputStream::kBufferSize + 10);
  StorageFileInputStream stream(&file);
  EXPECT_EQ(Take(&stream).size(), size_t(StorageFileInputStream::kBufferSize));
  // The first block came complete, so the flag must still be down; it may rise only with the read
  // that actually falls short.
  EXPECT_FALSE(stream.ReadShort());
  EXPECT_EQ(Take(&stream), bytes.substr(StorageFileInputStream::kBufferSize, 10));
  EXPECT_TRUE(stream.ReadShort());
  EXPECT_EQ(Take(&stream), "<end>");
  EXPECT_EQ(stream.ByteCount(), int64_t(StorageFileInputStream::kBufferSize + 10));

  // The extreme case: the size promises bytes but the very first read delivers none. The stream
  // ends at once, and the flag is what tells this from a file that is really empty.
  ShortFile nothing(bytes, 0);
  StorageFileInputStream empty(&nothing);
  EXPECT_EQ(Take(&empty), "<end>");
  EXPECT_TRUE(empty.ReadShort());
  EXPECT_EQ(empty.ByteCount(), 0);
}

// Parses the same bytes twice, once delivered whole and once cut, so the failure can only come
// from the missing tail and not from the archive itself.
TEST(StorageFileInputStreamTest, AnArchiveReadShortDoesNotParse) {
  ScenePack::Scene archive = scenepack::SmallestScene();
  const std::string bytes = scenepack::Serialize(archive);
  {
    ShortFile file(bytes);
    StorageFileInputStream stream(&file);
    ScenePack::Scene parsed;
    EXPECT_TRUE(ParseScenePack(&stream, &parsed));
    EXPECT_EQ(parsed.geomobject_size(), 1);
  }
  // The last 20 bytes never arrive although GetSize still counts them. Both results are checked:
  // the parse fails, and the stream says that the file was the cause.
  ShortFile file(bytes, uint32_t(bytes.size() - 20));
  StorageFileInputStream stream(&file);
  ScenePack::Scene parsed;
  EXPECT_FALSE(ParseScenePack(&stream, &parsed));
  EXPECT_TRUE(stream.ReadShort());
}

TEST(AmbientSettingsTest, PacksTheColourWithFullAlphaAndExcludesListedNamesOnly) {
  const struct Case {
    float r, g, b, a;
    D3DCOLOR packed;
  } colours[] = {
      {0.5f, 1.5f, -0.2f, 0.0f, 0xFF80FF00},  // red 128, green clamped to 255, blue to 0
      {1.0f, 0.0f, 0.25f, 0.3f, 0xFFFF0040},  // the archive's alpha is not used
      {0.0f, 0.0f, 0.0f, 1.0f, 0xFF000000},
      {0.998f, 0.002f, 1.0f, 2.0f, 0xFFFE01FF},
  };
  for (const Case& c : colours) {
    ScenePack::Environment environment;
    scenepack::SetColor(environment.mutable_ambient(), c.r, c.g, c.b, c.a);
    EXPECT_EQ(AmbientSettings(environment).GetPackedColor(), c.packed) << c.r << ", " << c.g << ", " << c.b;
  }

  ScenePack::Environment environment;
  scenepack::SetColor(environment.mutable_ambient(), 1, 1, 1, 1);
  environment.add_ambientexcludedobject("Rock01");
  environment.add_ambientexcludedobject("Tree 2");
  AmbientSettings settings(environment);
  EXPECT_TRUE(settings.m_bHasColor);
  // The names keep the order in which the archive lists them, and a space inside a name is part of
  // it.
  EXPECT_EQ(settings.m_ExcludedNames, (std::vector<std::string>{"Rock01", "Tree 2"}));
  EXPECT_TRUE(settings.IsExcluded("Rock01"));
  EXPECT_TRUE(settings.IsExcluded("Tree 2"));
  EXPECT_FALSE(settings.IsExcluded("rock01"));  // case counts
  EXPECT_FALSE(settings.IsExcluded("Rock0"));   // the whole name
  EXPECT_FALSE(settings.IsExcluded("Bush"));

  // Only the colour is cleared; both excluded names are still in the message. The false answer for
  // "Rock01" below therefore comes from the missing colour and not from an empty list.
  environment.clear_ambient();
  AmbientSettings noColour(environment);
  EXPECT_FALSE(noColour.m_bHasColor);
  EXPECT_FALSE(noColour.IsExcluded("Rock01"));  // nothing is excluded without a colour
}

using ArchiveBuilderTest = GraphicsFixture;

// The colour of texel (0, 0) and of the last texel of an image file, decoded to A8R8G8B8.
std::pair<D3DCOLOR, D3DCOLOR> DecodedCorners(IDirect3DDevice9* device, const std::string& bytes, UINT* width) {
  // On failure the function returns two zero colours and leaves *width as the caller set it, so
  // callers start their width at 0 and see the failure there too.
  IDirect3DTexture9* texture = nullptr;
  // Asking for A8R8G8B8 makes D3DX decompress the DXT formats, so all formats can be read as plain
  // texels. One mip level and no filtering keep the stored values from being blended, and the
  // managed pool allows the lock below.
  if (FAILED(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                 D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture)))
    return {0, 0};
  D3DSURFACE_DESC desc{};
  texture->GetLevelDesc(0, &desc);
  *width = desc.Width;
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
  const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
  const D3DCOLOR first = *reinterpret_cast<const D3DCOLOR*>(bits);
  // Pitch counts bytes and may be larger than the width times four, so the row is found on the
  // byte pointer and only then read as colours. For a 16 by 8 image this is row 7, texel 15.
  const D3DCOLOR last = reinterpret_cast<const D3DCOLOR*>(bits + (desc.Height - 1) * locked.Pitch)[desc.Width - 1];
  texture->UnlockRect(0);
  texture->Release();
  return {first, last};
}

// Compares alpha, red, green and blue separately, since a difference of the packed values would
// let one channel carry into the next. The casts to int keep the subtraction signed: 0x77 against
// 0x80 is -9, so 9 after abs, and no wrapped unsigned number.
bool Near(D3DCOLOR a, D3DCOLOR b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// Writes one solid colour in each format and decodes it again. Checking the first and the last
// texel shows that the image is filled to its far corner, across all of its compressed blocks.
TEST_F(ArchiveBuilderTest, DdsImagesAreWrittenAndReadBackAsTheirColour) {
  const std::string root = EnterFreshRoot();
  const D3DCOLOR colour = 0x80C06030;
  const struct Case {
    D3DFORMAT format;
    const char* fourCC;  // at byte 84 of the header; empty for plain pixels
    D3DCOLOR expected;
    int tolerance;       // 5:6:5 end colours and 4-bit alphas lose low bits
  } cases[] = {
      {D3DFMT_A8R8G8B8, "", colour, 0},
      {D3DFMT_DXT1, "DXT1", 0xFF000000 | (colour & 0xFFFFFF), 8},
      {D3DFMT_DXT3, "DXT3", colour, 8},
      {D3DFMT_DXT5, "DXT5", colour, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourCC);
    const std::string bytes = scenepack::WriteDdsImage(device, 16, 8, c.format, colour, root + "/image.dds");
    // The four magic bytes and the 124-byte header make 128, so anything longer carries pixel
    // data.
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(0, 4), "DDS ");
    if (*c.fourCC) {
      EXPECT_EQ(bytes.substr(84, 4), c.fourCC);
    }
    UINT width = 0;
    const auto corners = DecodedCorners(device, bytes, &width);
    EXPECT_EQ(width, 16u);
    // The tolerance is tight for DXT3 alpha: 0x80 lies between the four-bit steps 0x77 and 0x88.
    // The nearer one, 0x88, is 8 off and just passes; 0x77 would be 9 off and fail. DXT1 is
    // expected opaque, so its alpha is compared with 0xFF.
    EXPECT_TRUE(Near(corners.first, c.expected, c.tolerance)) << std::hex << corners.first;
    EXPECT_TRUE(Near(corners.second, c.expected, c.tolerance)) << std::hex << corners.second;
  }
}

TEST_F(ArchiveBuilderTest, GeneratedArchiveHasTheProportionsAskedFor) {
  const std::string root = EnterFreshRoot();
  const std::string loose = root + "/loose";
  // The folder has to exist before the generator is given it as the place for the loose images.
  CreateDirectoryA(loose.c_str(), nullptr);
  scenepack::ArchiveProportions p;
  // The numbers are chosen so that nothing divides evenly. Of 5 images 2 are loose, leaving 3
  // inside the archive; 6 materials share 5 images, so the last one wraps; of 7 objects 2 are
  // locators, leaving 5 to carry 8 meshes, the first three with two each and the last two with
  // one.
  p.images = 5, p.imageSize = 8, p.looseImages = 2, p.materials = 6, p.geomObjects = 7, p.locators = 2;
  p.meshes = 8, p.meshCells = 2, p.pointLights = 1, p.cameras = 2, p.cameraKeys = 3;
  const ScenePack::Scene archive = scenepack::GenerateArchive(device, p, root, loose);

  ASSERT_EQ(archive.textureimage_size(), 3);
  EXPECT_EQ(archive.textureimage(2).name(), "Image002.dds");
  EXPECT_EQ(archive.textureimage(0).data().substr(84, 4), "DXT5");
  for (const char* name : {"Image003.dds", "Image004.dds"}) EXPECT_TRUE(std::ifstream(loose + "/" + name).good()) << name;
  EXPECT_FALSE(std::ifstream(root + "/Image000.dds").good());  // the work copies are gone
  EXPECT_EQ(archive.material_size(), 6);
  EXPECT_EQ(archive.material(3).texturemap(0).typename_(), "DiffuseAlpha");
  EXPECT_EQ(archive.material(5).texturemap(0).texture(0), "Image000.dds");  // images wrap round
  EXPECT_EQ(archive.material(1).texturemap(1).typename_(), "Light");
  EXPECT_EQ(archive.material(1).texturemap(1).texcoordchannel(), 1);
  ASSERT_EQ(archive.geomobject_size(), 7);
  // Meshes are summed over all frames of all objects, because the proportion asked for is a total
  // and not a number per object.
  int meshes = 0;
  for (const ScenePack::GeomObject& object : archive.geomobject())
    for (const ScenePack::MeshFrame& frame : object.meshframe()) meshes += frame.mesh_size();
  EXPECT_EQ(meshes, 8);
  EXPECT_EQ(archive.geomobject(0).meshframe_size(), 0);  // a locator
  EXPECT_EQ(archive.geomobject(2).meshframe(0).mesh_size(), 2);  // 8 meshes over 5 objects
  EXPECT_EQ(archive.geomobject(6).meshframe(0).mesh_size(), 1);
  EXPECT_EQ(archive.geomobject(5).object().parentname(), "Object001");
  // Two cells a side give 3 by 3 = 9 vertices, and 4 cells of two triangles give 4 * 2 * 3 = 24
  // indices. A vertex takes 12 bytes of position, 12 of normal and two texture sets of 8, which
  // makes 40.
  const ScenePack::Mesh& mesh = archive.geomobject(6).meshframe(0).mesh(0);
  EXPECT_EQ(mesh.numvertices(), 9);
  EXPECT_EQ(mesh.vertices().size(), 9u * 40u);  // position, normal, two texture sets
  EXPECT_EQ(mesh.numindices(), 24);
  ASSERT_EQ(archive.light_size(), 1);
  ASSERT_EQ(archive.camera_size(), 2);
  EXPECT_EQ(archive.camera(1).object().matrixframe_size(), 3);
  EXPECT_TRUE(archive.has_environment());

  ASSERT_TRUE(scenepack::WriteArchive(archive, root + "/generated.sss"));
  // Opened as binary: in text mode Windows would turn line-end pairs into single characters and
  // stop at a 0x1A byte, both of which can occur in archive data.
  std::ifstream in(root + "/generated.sss", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ScenePack::Scene parsed;
  ASSERT_TRUE(ParseScenePack(bytes.data(), bytes.size(), &parsed));
  // Compares serialised bytes, so any field lost on the way to disk and back shows up, not just
  // those checked above.
  EXPECT_EQ(parsed.SerializeAsString(), archive.SerializeAsString());
}

// The fixture's archives, with the byte limit put back after each test.
class SceneLoadTest : public ArchiveFixture {
 protected:
  // The limit is global to the process. gtest runs TearDown even when an ASSERT leaves a test
  // early, so a limit lowered in one test cannot reach the next.
  void TearDown() override {
    SetScenePackByteLimit(671088640);
    ArchiveFixture::TearDown();
  }

  // A geometry object of one triangle at a place, under a parent (none when empty).
  static ScenePack::GeomObject* AddObject(ScenePack::Scene* archive, const std::string& name,
                                          const std::string& parent = "", D3DXVECTOR3 at = {0, 0, 0}) {
    // The triangle names the material "M", so archives using this helper start from WithMaterial.
    // Matrix frames set by AddTriangleObject are cleared so that none remains beside the key for
    // `at`.
    ScenePack::GeomObject* object = scenepack::AddTriangleObject(archive, name, "M");
    object->mutable_object()->clear_matrixframe();
    scenepack::SetObject(object->mutable_object(), name, parent, {{0, scenepack::Translation(at.x, at.y, at.z)}});
    return object;
  }
  // The material counts as one item in Parse results and progress reports, which is why the
  // expected totals are one higher than the lights, objects and cameras suggest.
  static ScenePack::Scene WithMaterial() {
    ScenePack::Scene archive;
    scenepack::AddMaterial(&archive, "M");
    return archive;
  }
  // The static cast relies on the type passed to GetObject. For a name that is not in the scene
  // the result is null, so tests assert on it before using it where the object may be absent.
  GeomObject* Geom(const std::string& name) {
    return static_cast<GeomObject*>(scene->GetObject(name, Object::kGeomObject));
  }
};

// The big archive has 1 material, 2 images, 3 lights, 4 geometry objects and 1 camera, which makes
// 11 reports; the ambient colour adds none. The small one has 1 material and 2 objects, so 3.
TEST_F(SceneLoadTest, ProgressCountsEveryItemOfTheArchiveBeingLoaded) {
  ScenePack::Scene big = WithMaterial();
  for (const char* image : {"a.dds", "b.dds"})
    scenepack::AddDdsImage(&big, device, image, 4, 4, D3DFMT_A8R8G8B8, 0xFF808080, m_strRoot);
  for (const char* light : {"L1", "L2", "L3"})
    scenepack::AddLight(&big, light, ScenePack::Light::POINT, scenepack::Identity());
  for (const char* object : {"G1", "G2", "G3", "G4"}) AddObject(&big, object);
  scenepack::AddCamera(&big, "Cam", {{0, scenepack::Identity()}}, scenepack::Identity());
  scenepack::SetColor(big.mutable_environment()->mutable_ambient(), 1, 1, 1, 1);  // no report
  Save("big.sss", big);
  ScenePack::Scene small = WithMaterial();
  AddObject(&small, "S1");
  AddObject(&small, "S2");
  Save("small.sss", small);

  // Not parsed before: the load parses it.
  Progress progress;
  scene->Load("big.sss", &progress);
  EXPECT_EQ(progress.reports, Counting(11));
  // Only lights, geometry objects and cameras are entries of the scene: 3 + 4 + 1 = 8. The
  // material and the images are counted as progress but not here.
  EXPECT_EQ(scene->GetObjects().size(), 8u);
  EXPECT_EQ(scene->GetName(), "big.sss");
  EXPECT_EQ(scene->GetFirstFileName(), "big.sss");

  // Parsed in turn before loading: each load counts its own archive.
  Scene other(device);
  // Both archives are parsed before either is loaded. If the scene kept just one total, the load
  // of big.sss would count to the 3 of small.sss.
  EXPECT_EQ(other.Parse("big.sss"), 11);
  EXPECT_EQ(other.Parse("small.sss"), 3);
  Progress first, second;
  other.Load("big.sss", &first);
  other.Load("small.sss", &second);
  EXPECT_EQ(first.reports, Counting(11));
  EXPECT_EQ(second.reports, Counting(3));
  // GetName follows the latest load, while GetFirstFileName stays with the first.
  EXPECT_EQ(other.GetName(), "small.sss");
  EXPECT_EQ(other.GetFirstFileName(), "big.sss");
  other.Load("small.sss", nullptr);  // no handler; the names are taken now
  // Still 8 + 2: the repeated load of small.sss adds no object, as S1 and S2 already exist.
  EXPECT_EQ(other.GetObjects().size(), 10u);
}

// The archive holds 6 items, made in the order material, light, geometry objects, camera. Stopping
// after 4 therefore leaves G3 and the camera unmade, while G2 must still hang under G1.
TEST_F(SceneLoadTest, ALoadToldToStopMakesNoFurtherItemAndKeepsWhatItMade) {
  ScenePack::Scene archive = WithMaterial();
  scenepack::AddLight(&archive, "L1", ScenePack::Light::POINT, scenepack::Identity());
  AddObject(&archive, "G1");
  AddObject(&archive, "G2", "G1");
  AddObject(&archive, "G3");
  scenepack::AddCamera(&archive, "Cam", {{0, scenepack::Identity()}}, scenepack::Identity());
  Save("stopped.sss", archive);
  struct Case {
    size_t stopAfter;
    std::vector<std::string> objects;
  } cases[] = {
      {0, {}},
      {4, {"G1", "G2", "L1"}},  // the material, the light and two objects
      {6, {"Cam", "G1", "G2", "G3", "L1"}},
  };
  for (const Case& c : cases) {
    // Log and scene are both fresh for each case, because the whole list of messages and the whole
    // set of objects are compared.
    ResetMainLog();
    Scene stopped(device);
    Progress progress;
    progress.stopAfter = c.stopAfter;
    stopped.Load("stopped.sss", &progress);
    EXPECT_EQ(progress.reports.size(), std::min<size_t>(c.stopAfter, 6)) << c.stopAfter;
    std::vector<std::string> names;
    // The entries come out sorted by name and not in the order they were made, so the expected
    // lists are alphabetical.
    for (const auto& entry : stopped.GetObjects()) names.push_back(entry.first);
    EXPECT_EQ(names, c.objects) << c.stopAfter;
    // What was made is in place: the child under its parent.
    if (Object* pChild = stopped.GetObject("G2", Object::kGeomObject)) {
      ASSERT_NE(pChild->GetParent(), nullptr);
      EXPECT_EQ(pChild->GetParent()->GetName(), "G1");
    }
    std::vector<std::string> said;
    // With a stop after 6 the last item is already done: nothing was left out, so no message is
    // expected. A stop at 0 or 4 is logged, but is not a failed load.
    if (c.stopAfter < 6) said.push_back("Loading of stopped.sss stopped after " + std::to_string(c.stopAfter) + " of 6 items\n");
    EXPECT_EQ(LogMessages(), said);
    EXPECT_FALSE(stopped.LoadFailed());
  }
}

// Both archives have the same content; only the name differs. garden.sss finds loose.dds through
// the folder garden.textures beside it, and other.sss has no such folder, so its "Stone" stays
// without a texture.
TEST_F(SceneLoadTest, TheTextureFolderServesTheLoadAndNoLonger) {
  CreateDirectoryA((m_strRoot + "/garden.textures").c_str(), nullptr);
  scenepack::WriteDdsImage(device, 4, 4, D3DFMT_A8R8G8B8, 0xFF102030, m_strRoot + "/garden.textures/loose.dds");
  ScenePack::Scene archive;
  scenepack::AddTextureMap(scenepack::AddMaterial(&archive, "Stone"), "Diffuse", "loose.dds", 0);
  scenepack::AddTextureMap(scenepack::AddMaterial(&archive, "Moss"), "Diffuse", "inside.dds", 0);
  scenepack::AddDdsImage(&archive, device, "inside.dds", 4, 4, D3DFMT_A8R8G8B8, 0xFF405060, m_strRoot);
  Save("garden.sss", archive);
  Save("other.sss", archive);

  scene->Load("garden.sss", nullptr);
  ASSERT_NE(scene->GetMaterial("Stone"), nullptr);
  EXPECT_NE(scene->GetMaterial("Stone")->GetDiffuseMap().GetTexture(), nullptr);
  EXPECT_NE(scene->GetMaterial("Moss")->GetDiffuseMap().GetTexture(), nullptr);
  // Has to be checked before other.sss is loaded, since that load logs this very line.
  EXPECT_FALSE(Logged("FAILED to find and load texture: loose.dds\n"));
  // The folder must be out of the main storage again once Load returns, or its files would be
  // found by later loads of other archives.
  EXPECT_EQ(GetMainStorage()->OpenFile("loose.dds"), nullptr);

  // Another archive has no folder of its own.
  Scene other(device);
  other.Load("other.sss", nullptr);
  EXPECT_EQ(other.GetMaterial("Stone")->GetDiffuseMap().GetTexture(), nullptr);
  EXPECT_TRUE(Logged("FAILED to find and load texture: loose.dds\n"));
}

// The two images called leaf.dds differ in size and colour, so either property shows which was
// taken: 8 texels wide and 0xFF20A040 for the later one. The bark between them keeps the pair from
// being neighbours.
TEST_F(SceneLoadTest, OfTwoImagesWithOneNameTheLaterIsUsed) {
  const std::string work = m_strRoot + "/work";
  CreateDirectoryA(work.c_str(), nullptr);
  ScenePack::Scene archive;
  scenepack::AddTextureMap(scenepack::AddMaterial(&archive, "Leaf"), "Diffuse", "leaf.dds", 0);
  scenepack::AddDdsImage(&archive, device, "leaf.dds", 4, 4, D3DFMT_A8R8G8B8, 0xFFC02010, work);
  scenepack::AddDdsImage(&archive, device, "bark.dds", 4, 4, D3DFMT_A8R8G8B8, 0xFF402010, work);
  scenepack::AddDdsImage(&archive, device, "leaf.dds", 8, 8, D3DFMT_A8R8G8B8, 0xFF20A040, work);
  Save("garden.sss", archive);

  scene->Load("garden.sss", nullptr);
  ASSERT_NE(scene->GetMaterial("Leaf"), nullptr);
  IDirect3DBaseTexture9* base = scene->GetMaterial("Leaf")->GetDiffuseMap().GetTexture();
  ASSERT_NE(base, nullptr);
  // The type is asserted before the cast to a 2D texture, and the format before the texel is read
  // as a D3DCOLOR; with another type or format these reads would be meaningless.
  ASSERT_EQ(base->GetType(), D3DRTYPE_TEXTURE);
  auto* texture = static_cast<IDirect3DTexture9*>(base);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), S_OK);
  EXPECT_EQ(desc.Width, 8u);
  ASSERT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
  const D3DCOLOR texel = *static_cast<const D3DCOLOR*>(locked.pBits);
  texture->UnlockRect(0);
  EXPECT_EQ(texel, 0xFF20A040u) << std::hex << texel;
}

// Loads three archives into one scene: one with a colour, one whose environment has none, one
// without an environment. The later two must neither reset the scene's ambient nor pass the
// earlier colour on to their own objects.
TEST_F(SceneLoadTest, TheEnvironmentsAmbientGoesToTheSceneAndEveryObjectNotExcluded) {
  ScenePack::Scene lit = WithMaterial();
  for (const char* object : {"Rock", "Bush", "Tree"}) AddObject(&lit, object);
  scenepack::SetColor(lit.mutable_environment()->mutable_ambient(), 0.5f, 1.5f, -0.2f, 0.0f);
  lit.mutable_environment()->add_ambientexcludedobject("Rock");
  Save("lit.sss", lit);
  ScenePack::Scene plain = WithMaterial();  // an environment without a colour
  AddObject(&plain, "Fern");
  plain.mutable_environment()->add_ambientexcludedobject("Fern");
  Save("plain.sss", plain);
  ScenePack::Scene none = WithMaterial();  // no environment at all
  AddObject(&none, "Moss");
  Save("none.sss", none);

  scene->Load("lit.sss", nullptr);
  EXPECT_EQ(scene->GetAmbient(), 0xFF80FF00u);
  EXPECT_FALSE(Geom("Rock")->HasAmbient());
  for (const char* name : {"Bush", "Tree"}) {
    ASSERT_TRUE(Geom(name)->HasAmbient()) << name;
    EXPECT_EQ(Geom(name)->GetAmbient(), 0xFF80FF00u) << name;
  }
  scene->Load("plain.sss", nullptr);
  scene->Load("none.sss", nullptr);
  // Still the colour of lit.sss: 0.5 became 0x80, 1.5 was clamped to 0xFF and -0.2 to 0.
  EXPECT_EQ(scene->GetAmbient(), 0xFF80FF00u);
  EXPECT_FALSE(Geom("Fern")->HasAmbient());
  EXPECT_FALSE(Geom("Moss")->HasAmbient());
}

// The archive stores the exclusion at the light, the scene at the object, so loading has to turn
// the relation round. L1 names B, L2 names C and B; the result is none for A, both for B and L2
// for C.
TEST_F(SceneLoadTest, ALightsExcludedNamesReachOnlyThoseObjects) {
  ScenePack::Scene archive = WithMaterial();
  ScenePack::Light* first = scenepack::AddLight(&archive, "L1", ScenePack::Light::POINT, scenepack::Identity());
  first->add_excludedobject("B");
  ScenePack::Light* second = scenepack::AddLight(&archive, "L2", ScenePack::Light::POINT, scenepack::Identity());
  second->add_excludedobject("C");
  // A name that matches no object is passed over and does not keep the following name, "B", from
  // taking effect.
  second->add_excludedobject("Nobody");
  second->add_excludedobject("B");
  for (const char* object : {"A", "B", "C"}) AddObject(&archive, object);
  Save("lights.sss", archive);

  scene->Load("lights.sss", nullptr);
  Light* l1 = static_cast<Light*>(scene->GetObject("L1", Object::kLight));
  Light* l2 = static_cast<Light*>(scene->GetObject("L2", Object::kLight));
  ASSERT_TRUE(l1 && l2);
  EXPECT_TRUE(Geom("A")->GetExcludedLights().empty());
  // The order follows the lights in the archive, not the place of "B" in each light's list.
  EXPECT_EQ(Geom("B")->GetExcludedLights(), (std::vector<Light*>{l1, l2}));
  EXPECT_EQ(Geom("C")->GetExcludedLights(), std::vector<Light*>{l2});
}

TEST_F(SceneLoadTest, ParentsAreFoundInTheArchiveThenTheSceneElseTheRoot) {
  ScenePack::Scene earlier = WithMaterial();
  AddObject(&earlier, "Base", "", {1, 0, 0});
  Save("earlier.sss", earlier);
  ScenePack::Scene archive = WithMaterial();
  AddObject(&archive, "Child", "Later", {0, 0, 3});  // its parent comes later in the file
  AddObject(&archive, "Later", "Base", {0, 2, 0});   // of the earlier archive
  AddObject(&archive, "Loose", "Scene Root");
  AddObject(&archive, "Orphan", "Nowhere");
  AddObject(&archive, "Self", "Self");  // damaged archives: no object becomes its own ancestor
  // P is put under Q first, which is still allowed. Q under P would then close the ring, so Q goes
  // to the root and P keeps its parent; only Q is reported.
  AddObject(&archive, "P", "Q");
  AddObject(&archive, "Q", "P");
  scenepack::SetObject(scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity())
                           ->mutable_object(),
                       "Lamp", "Child", {{0, scenepack::Identity()}});
  Save("archive.sss", archive);

  scene->Load("earlier.sss", nullptr);
  scene->Load("archive.sss", nullptr);
  Object* root = scene->GetRoot();
  const struct Case {
    const char* name;
    Object* parent;
  } cases[] = {
      {"Child", Geom("Later")}, {"Later", Geom("Base")}, {"Lamp", Geom("Child")}, {"Loose", root},
      {"Orphan", root},         {"Self", root},           {"P", Geom("Q")},       {"Q", root},
  };
  for (const Case& c : cases) {
    // Looked up as kObject, which matches the light "Lamp" as well as the geometry objects.
    Object* object = scene->GetObject(c.name, Object::kObject);
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(object->GetParent(), c.parent) << c.name;
    // The link is checked from both ends, since a parent pointer without the matching child entry
    // would leave the hierarchy inconsistent.
    EXPECT_TRUE(c.parent->HasChild(object)) << c.name;
  }
  for (const char* name : {"Self", "Q"})  // Q closes the ring P - Q
    EXPECT_TRUE(Logged("ERROR: object \"" + std::string(name) + "\" would be its own ancestor; it goes under the root\n"));
  // The hierarchy was updated once: world places follow the chain.
  const float* at = Geom("Child")->GetWorldPosition();
  // The chain Base, Later, Child adds up (1, 0, 0), (0, 2, 0) and (0, 0, 3). Small whole numbers
  // are exact in floats, so an exact comparison works. It also shows that a child read before its
  // parent still gets the right place.
  EXPECT_EQ(D3DXVECTOR3(at[0], at[1], at[2]), D3DXVECTOR3(1, 2, 3));
}

TEST_F(SceneLoadTest, TheFirstCameraOfTheFirstArchiveWithCamerasStaysCurrent) {
  ScenePack::Scene without = WithMaterial();
  AddObject(&without, "Rock");
  Save("without.sss", without);
  ScenePack::Scene two;
  for (const char* camera : {"Zeta", "Alpha"})
    scenepack::AddCamera(&two, camera, {{0, scenepack::Identity()}}, scenepack::Identity());
  Save("two.sss", two);
  ScenePack::Scene more;
  scenepack::AddCamera(&more, "Beta", {{0, scenepack::Identity()}}, scenepack::Identity());
  Save("more.sss", more);

  // The order of loads is the point: an archive without cameras leaves the current camera null,
  // the next sets it, and the third, with a camera of its own, must not take over.
  scene->Load("without.sss", nullptr);
  EXPECT_EQ(scene->GetCamera(), nullptr);
  scene->Load("two.sss", nullptr);
  ASSERT_NE(scene->GetCamera(), nullptr);
  EXPECT_EQ(scene->GetCamera(), scene->GetCamera("Zeta"));  // file order, not name order
  scene->Load("more.sss", nullptr);
  EXPECT_EQ(scene->GetCamera(), scene->GetCamera("Zeta"));
}

TEST_F(SceneLoadTest, ArchivesThatCannotBeOpenedOrDoNotParseAreReported) {
  EXPECT_EQ(scene->Parse("missing.sss"), 0);
  Progress progress;
  scene->Load("missing.sss", &progress);
  scene->Load("missing.sss", &progress);
  // One Parse and two Loads of the missing file leave two lines, not three.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"FAILED to load scene file: missing.sss\n",
                                                     "FAILED to load scene file: missing.sss\n"}));
  EXPECT_TRUE(progress.reports.empty());
  EXPECT_TRUE(scene->GetObjects().empty());

  // Cut inside the second object's mesh: what was read loads all the same.
  ScenePack::Scene archive = WithMaterial();
  AddObject(&archive, "First");
  AddObject(&archive, "Second");
  const std::string bytes = scenepack::Serialize(archive);
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before Parse opens it.
  std::ofstream(m_strRoot + "/cut.sss", std::ios::binary) << bytes.substr(0, bytes.size() - 30);
  ResetMainLog();
  // The material, the first object and the cut second one make 3: protobuf keeps what it had read
  // into the message when the parse failed, including the unfinished last entry.
  EXPECT_EQ(scene->Parse("cut.sss"), 3);
  scene->Load("cut.sss", &progress);
  EXPECT_EQ(LogMessages().front(), "FAILED to parse scene file: cut.sss\n");
  ASSERT_NE(Geom("First"), nullptr);
  EXPECT_EQ(Geom("First")->GetMeshCount(), 1u);
  EXPECT_NE(Geom("Second"), nullptr);
  // The same handler was given to the loads of the missing file. Those reported nothing, so the
  // list holds the 3 reports of this load alone.
  EXPECT_EQ(progress.reports, Counting(3));

  // Past the total-bytes limit.
  Save("whole.sss", scenepack::SmallestScene());
  SetScenePackByteLimit(150);  // inside the object
  ResetMainLog();
  Scene other(device);
  EXPECT_EQ(other.Parse("whole.sss"), 2);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"FAILED to parse scene file: whole.sss\n"});
  SetScenePackByteLimit(671088640);
  // The count is 2 with either limit, because the partly read object counts too. What tells the
  // two parses apart is the log, which gains no second line.
  EXPECT_EQ(other.Parse("whole.sss"), 2);
  EXPECT_EQ(LogMessages().size(), 1u);
}

// A zero byte reads as the end of a message: an archive overwritten with zeros, or one with zeros
// after its last entry, parses as nothing or as its start. Neither may pass for a loaded archive.
TEST_F(SceneLoadTest, ZeroedOrZeroPaddedArchivesAreReportedAndMarkTheSceneAsFailed) {
  // The zeroed file has the length of a real archive, and the padded one begins with a complete
  // one. So neither its size nor the entries at its start can give the damage away.
  const std::string bytes = scenepack::Serialize(scenepack::SmallestScene());
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"zeroed.sss", std::string(bytes.size(), '\0')},
               {"padded.sss", bytes + std::string(64, '\0')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(m_strRoot + "/" + c.name, std::ios::binary) << c.content;
    ResetMainLog();
    Scene other(device);
    // Checked before the load as well, so that the true afterwards is known to come from it.
    EXPECT_FALSE(other.LoadFailed());
    other.Load(c.name, nullptr);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{std::string("FAILED to parse scene file: ") + c.name + "\n"});
    EXPECT_TRUE(other.LoadFailed());
  }
  // A whole archive, and one that could not be opened at all.
  Save("whole.sss", scenepack::SmallestScene());
  Scene whole(device);
  whole.Load("whole.sss", nullptr);
  EXPECT_FALSE(whole.LoadFailed());
  // The same scene had just loaded a whole archive; a later file that cannot be opened still turns
  // the state to failed.
  whole.Load("missing.sss", nullptr);
  EXPECT_TRUE(whole.LoadFailed());
}

// Serves one archive through a file that delivers only part of it.
struct ShortStorage : Storage::IStorage {
  ShortStorage(std::string bytes, uint32_t deliver) : bytes(std::move(bytes)), deliver(deliver) {}
  Storage::IStorageFile* OpenFile(const char* name) override {
    // Every open gives a new file that starts at position 0, so parsing can be repeated. The
    // caller owns it until CloseFile, which deletes it.
    return std::string(name) == "short.sss" ? new ShortFile(bytes, deliver) : nullptr;
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool FindFiles(const char*, std::vector<std::string>*) override { return false; }
  std::string bytes;
  uint32_t deliver;
};

TEST_F(SceneLoadTest, AFileThatReadsShortIsReportedEvenWhenItEndsBetweenEntries) {
  ScenePack::Scene archive = WithMaterial();
  AddObject(&archive, "First");
  AddObject(&archive, "Second");
  const std::string bytes = scenepack::Serialize(archive);
  const std::string withoutLast = scenepack::Serialize([&] {
    ScenePack::Scene shorter = archive;
    shorter.mutable_geomobject()->RemoveLast();
    return shorter;
  }());
  // Cut exactly between two entries, the bytes that arrive are a well-formed message, and the
  // parser alone would accept them. Only the comparison with the promised size shows that an
  // object is missing.
  ShortStorage storage(bytes, uint32_t(withoutLast.size()));  // ends where the last object starts
  GetMainStorage()->AddStorage(&storage, true);
  EXPECT_EQ(scene->Parse("short.sss"), 2);
  scene->Load("short.sss", nullptr);
  // The storage lives on this test's stack, so it must be taken out before the test returns. For
  // that reason no ASSERT, which could return early, stands between adding and removing it.
  GetMainStorage()->RemoveStorage(&storage);
  // Parse and the Load after it leave one line between them, so the same failure is not reported
  // twice.
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"FAILED to parse scene file: short.sss\n"});
  EXPECT_NE(Geom("First"), nullptr);
}

// The first object of a name wins, within one archive and across loads. Pointers taken after the
// first load are compared after the second, which shows that the old objects were kept and not
// replaced by equal ones.
TEST_F(SceneLoadTest, ObjectsWhoseNamesAreTakenAreFreedAndTheirChildrenKept) {
  ScenePack::Scene archive = WithMaterial();
  scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity())->add_excludedobject("Rock");
  AddObject(&archive, "Rock", "", {1, 0, 0});
  AddObject(&archive, "Pebble", "Rock", {0, 1, 0});
  AddObject(&archive, "Pebble", "", {5, 5, 5});  // twice in one archive
  scenepack::AddCamera(&archive, "Cam", {{0, scenepack::Identity()}}, scenepack::Identity());
  Save("garden.sss", archive);
  ScenePack::Scene again = archive;
  AddObject(&again, "Grit", "Rock", {0, 0, 1});  // new, under a name of the first load
  Save("again.sss", again);

  scene->Load("garden.sss", nullptr);
  Material* firstMaterial = scene->GetMaterial("M");
  Object* rock = Geom("Rock");
  Object* pebble = Geom("Pebble");
  Camera* camera = scene->GetCamera();
  ASSERT_TRUE(rock && pebble && camera);
  EXPECT_EQ(pebble->GetParent(), rock);
  // Lamp, Rock, one Pebble and Cam; the second Pebble was refused.
  EXPECT_EQ(scene->GetObjects().size(), 4u);
  EXPECT_TRUE(Logged("ERROR: object \"Pebble\" already exists in the scene!\n"));

  scene->Load("again.sss", nullptr);
  EXPECT_EQ(scene->GetObjects().size(), 5u);
  EXPECT_EQ(Geom("Rock"), rock);
  EXPECT_EQ(scene->GetCamera(), camera);
  EXPECT_NE(scene->GetMaterial("M"), firstMaterial);  // replaced; the first stays alive for Rock's mesh
  ASSERT_NE(Geom("Grit"), nullptr);
  // The second archive brings a Rock of its own, which is refused. Grit must end up under the Rock
  // that stayed, not under the one that was freed.
  EXPECT_EQ(Geom("Grit")->GetParent(), rock);
  EXPECT_EQ(rock->GetChildCount(), 2u);  // Pebble and Grit: the refused ones left
  EXPECT_EQ(scene->GetRoot()->GetChildCount(), 3u);  // Lamp, Rock and Cam of the first load
  // The refused second Lamp also names Rock as excluded. A count of 2 would mean that a light not
  // in the scene had been entered in Rock's list.
  EXPECT_EQ(static_cast<GeomObject*>(rock)->GetExcludedLights().size(), 1u);
  const float* at = Geom("Grit")->GetWorldPosition();
  // Rock's (1, 0, 0) plus Grit's (0, 0, 1): the world place is worked out through the Rock of the
  // first load.
  EXPECT_EQ(D3DXVECTOR3(at[0], at[1], at[2]), D3DXVECTOR3(1, 0, 1));
}

}  // namespace

// Runs the seed inputs of the fuzz target through its own entry function as an ordinary test, on
// the fixture's device. Afterwards "fuzz.sss" must no longer open from the main storage, so that
// later tests do not find it there.
TEST_F(SceneLoadTest, FuzzSeedsLoadAndLeaveNothingBehind) {
  EXPECT_TRUE(fuzz_inputs::ReplaySeeds("scene", [&](const uint8_t* data, size_t size) {
    fuzz_inputs::SceneArchive(device, data, size);
  }));
  EXPECT_EQ(GetMainStorage()->OpenFile("fuzz.sss"), nullptr);
}
