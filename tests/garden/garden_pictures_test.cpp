// The built-in garden as people first see it: each camera group's flight at its middle, drawn on a
// 1024 x 768 device (the 2048 sky box, then the garden), read back from the pixels and the journal.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Graphics/graphics_fixture.h"
#include "Material.h"
#include "Mesh.h"
#include "Preview.h"
#include "RenderQueueObject.h"
#include "Scene.h"
#include "light/SunRays.h"
#include "support/renderer.h"

namespace {

constexpr D3DCOLOR kPicturesClear = 0xFFFF00FF;

struct PictureFigures {
  double cleared = 0, green = 0, blue = 0, luminanceDeviation = 0;
};

// The back buffer's pixels, row by row.
std::vector<D3DCOLOR> BackBufferPixels(IDirect3DDevice9* device, UINT* width = nullptr) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device->GetRenderTargetData(back, copy);
  D3DLOCKED_RECT locked;
  copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  std::vector<D3DCOLOR> pixels;
  pixels.reserve(size_t(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    const D3DCOLOR* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
    pixels.insert(pixels.end(), row, row + desc.Width);
  }
  copy->UnlockRect();
  copy->Release();
  back->Release();
  if (width) *width = desc.Width;
  return pixels;
}

// Shares of cleared, green-dominant and blue-dominant pixels and the spread of the luminance (0-255).
PictureFigures MeasurePicture(IDirect3DDevice9* device) {
  PictureFigures figures;
  double sum = 0, squares = 0;
  const std::vector<D3DCOLOR> pixels = BackBufferPixels(device);
  const double count = double(pixels.size());
  for (const D3DCOLOR c : pixels) {
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    figures.cleared += (c & 0xFFFFFF) == (kPicturesClear & 0xFFFFFF);
    figures.green += g > r && g > b;
    figures.blue += b > r && b > g;
    const double luminance = 0.299 * r + 0.587 * g + 0.114 * b;
    sum += luminance;
    squares += luminance * luminance;
  }
  figures.cleared /= count;
  figures.green /= count;
  figures.blue /= count;
  figures.luminanceDeviation = std::sqrt(std::max(0.0, squares / count - (sum / count) * (sum / count)));
  return figures;
}

bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs(a.m[i][j] - b.m[i][j]) > 1e-3f * (1.0f + std::fabs(a.m[i][j]))) return false;
  return true;
}

// An object's triangles in world units, asked for the heights (z) straight above or below (x, y).
class WorldSurface {
 public:
  WorldSurface() = default;
  // All the object's meshes, or only the one numbered `only`.
  explicit WorldSurface(GeomObject* object, int only = -1) {
    for (unsigned m = 0; object && m < object->GetMeshCount(); ++m) {
      if (only >= 0 && m != unsigned(only)) continue;
      Mesh* mesh = object->GetMesh(m);
      const std::vector<uint8_t>& data = mesh->GetVertexData();
      const std::vector<uint16_t>& index = mesh->GetIndexData();
      const UINT stride = D3DXGetFVFVertexSize(mesh->GetFVF());
      auto Corner = [&](uint16_t i) {
        D3DXVECTOR3 p;
        std::memcpy(&p, &data[size_t(i) * stride], sizeof(p));
        D3DXVec3TransformCoord(&p, &p, &object->m_mWorld);
        return p;
      };
      for (size_t t = 0; t + 2 < index.size(); t += 3)
        m_Triangles.push_back({Corner(index[t]), Corner(index[t + 1]), Corner(index[t + 2])});
    }
  }
  std::vector<float> HeightsAt(float x, float y) const {
    std::vector<float> heights;
    for (const auto& corners : m_Triangles) {
      const D3DXVECTOR3 &a = corners[0], &b = corners[1], &c = corners[2];
      if ((x < a.x && x < b.x && x < c.x) || (x > a.x && x > b.x && x > c.x) || (y < a.y && y < b.y && y < c.y) ||
          (y > a.y && y > b.y && y > c.y))
        continue;
      const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
      if (std::fabs(area) < 1e-6f) continue;
      const float u = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / area;
      const float v = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / area;
      if (u < 0 || v < 0 || u + v > 1) continue;
      heights.push_back(a.z + u * (b.z - a.z) + v * (c.z - a.z));
    }
    return heights;
  }
  const std::vector<std::array<D3DXVECTOR3, 3>>& Triangles() const { return m_Triangles; }

 private:
  std::vector<std::array<D3DXVECTOR3, 3>> m_Triangles;
};

// The highest of the heights, or far below everything when there are none.
float Highest(const std::vector<float>& heights) {
  return heights.empty() ? -1e30f : *std::max_element(heights.begin(), heights.end());
}

class GardenPicturesTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    EnterFreshRoot();
    RecreateDevice(Windowed(1024, 768));
  }
  void ReleaseSharedObjects() override {
    made.reset();
    preview.reset();
    GraphicsFixture::ReleaseSharedObjects();
  }

  // The garden's mesh that a draw shows (same vertex buffer, vertex count and world matrix), or null.
  Mesh* DrawnMesh(const platform_testing::DrawRecord& draw, GeomObject** owner) const {
    const D3DMATRIX world = draw.Transform(D3DTS_WORLD);
    for (const auto& entry : preview->Garden()->GetObjects()) {
      if (!entry.second || entry.second->GetType() != Object::kGeomObject) continue;
      GeomObject* object = static_cast<GeomObject*>(entry.second);
      for (unsigned i = 0; i < object->GetMeshCount(); ++i) {
        Mesh* mesh = object->GetMesh(i);
        if (mesh->GetVertexBuffer() == draw.streams[0].buffer && draw.numVertices == mesh->GetVertexCount() &&
            SameMatrix(world, object->m_mWorld)) {
          *owner = object;
          return mesh;
        }
      }
    }
    return nullptr;
  }

  // Loads the garden's archive as it was made (the preview finds the content and the effects) and
  // finds its water, pond floor and ground.
  bool LoadGarden() {
    preview = std::make_unique<garden::GardenPreview>(device, RESOURCE_DIR, GARDEN_CONTENT_DIR);
    made = std::make_unique<Scene>(device);
    if (made->Parse("vellingarden.SSS") <= 0) return false;
    made->Load("vellingarden.SSS", nullptr);
    made->GetRoot()->UpdateHierarchy();
    scene = made.get();
    GeomObject* waterObject = scene->GetGeomObject("Water01");
    GeomObject* floorObject = scene->GetGeomObject("Landscape_bottom01");
    GeomObject* groundObject = scene->GetGeomObject("Landscape01");
    if (!waterObject || !floorObject || !groundObject) return false;
    water = WorldSurface(waterObject);
    floor = WorldSurface(floorObject);
    ground = WorldSurface(groundObject);
    return true;
  }

  std::unique_ptr<garden::GardenPreview> preview;
  std::unique_ptr<Scene> made;
  Scene* scene = nullptr;
  WorldSurface water, floor, ground;
};

TEST_F(GardenPicturesTest, EveryCameraGroupSeesAColourfulGardenNearAndFarWithItsLightMaps) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  preview = std::make_unique<garden::GardenPreview>(device, RESOURCE_DIR, GARDEN_CONTENT_DIR);
  ASSERT_TRUE(preview->Load());

  double green = 0, blue = 0;
  for (int group = 1; group <= garden::GardenPreview::kGroups; ++group) {
    SCOPED_TRACE("group " + std::to_string(group));
    platform_testing::Journal journal(device);
    journal.Clear();
    ASSERT_TRUE(preview->Draw(group, kPicturesClear));
    const PictureFigures figures = MeasurePicture(device);
    // The garden's own frame: its water and waterfall drew their pictures first.
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    back->Release();
    EXPECT_GT(std::count_if(journal.Draws().begin(), journal.Draws().end(),
                            [back](const platform_testing::DrawRecord& draw) { return draw.renderTargets[0] != back; }),
              0);
    EXPECT_LE(figures.cleared, 0.05);
    // The koi flights (group 6) look down onto the water, which this drawing shows as its flat map.
    EXPECT_GE(figures.luminanceDeviation, group == 6 ? 15.0 : 20.0);
    green += figures.green / garden::GardenPreview::kGroups;
    blue += figures.blue / garden::GardenPreview::kGroups;

    // What was drawn lies both near the camera and far from it (nearest vertex of each mesh); the ground takes its light map
    // from texture set 1.
    const float* eye = preview->GroupCamera(group)->GetWorldPosition();
    float nearest = 1e30f, farthest = 0.0f;
    int groundDraws = 0;
    for (const platform_testing::DrawRecord& draw : journal.Draws()) {
      GeomObject* object = nullptr;
      Mesh* mesh = DrawnMesh(draw, &object);
      if (!mesh) continue;
      // The distance of the mesh's nearest vertex.
      const std::vector<uint8_t>& data = mesh->GetVertexData();
      const UINT stride = D3DXGetFVFVertexSize(mesh->GetFVF());
      float distance = 1e30f;
      for (size_t at = 0; stride && at + 12 <= data.size(); at += stride) {
        D3DXVECTOR3 p;
        std::memcpy(&p, &data[at], sizeof(p));
        D3DXVec3TransformCoord(&p, &p, &object->m_mWorld);
        const D3DXVECTOR3 apart = p - D3DXVECTOR3(eye[0], eye[1], eye[2]);
        distance = std::min(distance, D3DXVec3Length(&apart));
      }
      nearest = std::min(nearest, distance);
      farthest = std::max(farthest, distance);
      if (object->GetName() != "Landscape01") continue;
      ++groundDraws;
      IDirect3DBaseTexture9* light = mesh->GetMaterial()->GetMaterialEffect().GetLightMap().GetTexture();
      ASSERT_NE(light, nullptr);
      EXPECT_EQ(draw.textures[1], light);
      EXPECT_EQ(draw.stageStates[1][D3DTSS_TEXCOORDINDEX] & 0xFFFF, 1u);
    }
    EXPECT_LT(nearest, 1000.0f);
    EXPECT_GT(farthest, 3000.0f);
    EXPECT_GE(groundDraws, 1);
  }
  // Most flights look over the pond, so the water takes a good part of the pictures from the lawn.
  EXPECT_GE(green, 0.15);
  EXPECT_GE(blue, 0.10);
}

}  // namespace

namespace {

// The fish swim in boxes under the water (the garden's fish areas as its tuning ships them: centre
// and size, z from -110 to -90), near enough under the surface to be seen (their boxes 30 to 50
// under it), and leaves drift down the stream from its start line to its end.
TEST_F(GardenPicturesTest, FishAreasAndTheLeafStreamLieInTheWater) {
  ASSERT_TRUE(LoadGarden());
  const struct {
    float x, y, width, depth;
  } areas[] = {{-550, -500, 450, 450}, {720, -440, 450, 450}, {0, 860, 510, 270}, {650, 290, 400, 260}, {0, -790, 800, 300}};
  for (const auto& area : areas)
    for (int i = 0; i <= 6; ++i)
      for (int j = 0; j <= 6; ++j) {
        const float x = area.x + area.width * (float(i) / 6 - 0.5f), y = area.y + area.depth * (float(j) / 6 - 0.5f);
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const std::vector<float> surface = water.HeightsAt(x, y);
        ASSERT_FALSE(surface.empty());
        EXPECT_GE(surface.front() + 90.0f, 25.0f);
        EXPECT_LE(surface.front() + 110.0f, 55.0f);
        EXPECT_FALSE(floor.HeightsAt(x, y).empty());
        EXPECT_LT(Highest(floor.HeightsAt(x, y)), -110.0f);
        EXPECT_LT(Highest(ground.HeightsAt(x, y)), -110.0f);
      }

  // The markers lie one unit under the water; between them the way is water over a stream bed.
  auto Position = [&](const char* name) {
    Object* marker = scene->GetObject(name, 3);
    EXPECT_NE(marker, nullptr) << name;
    const float* p = marker ? marker->GetWorldPosition() : nullptr;
    return p ? D3DXVECTOR3(p[0], p[1], p[2]) : D3DXVECTOR3(0, 0, 0);
  };
  const D3DXVECTOR3 start1 = Position("Leafstream_start01"), start2 = Position("Leafstream_start02"),
                    end = Position("Leafstream_end01");
  for (const D3DXVECTOR3& marker : {start1, start2, end}) {
    const std::vector<float> surface = water.HeightsAt(marker.x, marker.y);
    ASSERT_FALSE(surface.empty());
    EXPECT_NEAR(marker.z + 1.0f, surface.front(), 0.01f);
  }
  const D3DXVECTOR3 across = start1 - start2;
  EXPECT_GT(D3DXVec3Length(&across), 100.0f);
  for (int k = 0; k <= 20; ++k)
    for (const D3DXVECTOR3& start : {start1, start2}) {
      const D3DXVECTOR3 p = start + (end - start) * (float(k) / 20);
      SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
      EXPECT_FALSE(water.HeightsAt(p.x, p.y).empty());
      EXPECT_LT(Highest(ground.HeightsAt(p.x, p.y)), -20.0f);
    }
}

}  // namespace

namespace {

// Leaves start anywhere on the 13 leaf-fall markers' discs (radius 500, the shipped AreaRadius), fall
// straight down and leave at z -200 (the shipped DestHeight). Every marker sits in a crown, every
// point of its disc lies over water, and over most of the disc the bed under the water lies near
// -200, so the leaves sink into the pond rather than through the banks.
TEST_F(GardenPicturesTest, LeavesFallFromCrownsOverThePond) {
  ASSERT_TRUE(LoadGarden());
  const float radius = 500.0f, destHeight = -200.0f;

  // The world boxes of the crowns.
  std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> crowns;
  for (const auto& entry : scene->GetObjects()) {
    if (!entry.second || entry.second->GetType() != Object::kGeomObject || entry.first.find("_leaves") == std::string::npos)
      continue;
    D3DXVECTOR3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    const WorldSurface crown(static_cast<GeomObject*>(entry.second));
    for (const auto& corners : crown.Triangles())
      for (const D3DXVECTOR3& p : corners) {
        D3DXVec3Minimize(&lo, &lo, &p);
        D3DXVec3Maximize(&hi, &hi, &p);
      }
    crowns.emplace_back(lo, hi);
  }
  ASSERT_GE(crowns.size(), 10u);

  for (int n = 1; n <= 13; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "Leaffall_Vellin%02d", n);
    SCOPED_TRACE(name);
    Object* marker = scene->GetObject(name, 3);
    ASSERT_NE(marker, nullptr);
    const float* at = marker->GetWorldPosition();
    bool inCrown = false;
    for (const auto& box : crowns)
      inCrown = inCrown || (at[0] >= box.first.x && at[0] <= box.second.x && at[1] >= box.first.y &&
                            at[1] <= box.second.y && at[2] >= box.first.z && at[2] <= box.second.z);
    EXPECT_TRUE(inCrown) << at[0] << ", " << at[1] << ", " << at[2];

    int points = 0, dry = 0, nearDest = 0;
    std::string firstDry;
    for (int ring = 0; ring <= 4; ++ring)
      for (int k = 0; k < (ring ? 8 * ring : 1); ++k) {
        const float r = radius * float(ring) / 4 * 0.98f, a = 6.2831853f * float(k) / float(ring ? 8 * ring : 1);
        const float x = at[0] + r * std::cos(a), y = at[1] + r * std::sin(a);
        const std::vector<float> surface = water.HeightsAt(x, y);
        const float bed = std::max(Highest(floor.HeightsAt(x, y)), Highest(ground.HeightsAt(x, y)));
        ++points;
        if (surface.empty() || bed >= surface.front()) {
          if (!dry++) firstDry = std::to_string(x) + ", " + std::to_string(y) + " (bed " + std::to_string(bed) + ")";
        }
        nearDest += std::fabs(bed - destHeight) <= 60.0f;
      }
    EXPECT_EQ(dry, 0) << "first at " << firstDry;
    EXPECT_GE(nearDest, points * 9 / 10) << "of " << points;
    // The leaves start above the water, in the crown.
    EXPECT_GT(at[2], 150.0f);
  }
}

// The blossoms that fall from the leaning crowns are seen where the flights show them: the flights
// over the pavilion (group 1) and towards the leaning crowns (group 5), each at 20, 50 and 80 % of
// its time on the program's testing clock, are drawn again with the clock held and the falling
// sprays hidden. On average over a group's pictures the given share of the pixels changes by more
// than 10 in luma (0-255).
TEST_F(GardenPicturesTest, FallingBlossomsAreSeenInTheFlightsThatShowThem) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  RecreateDevice(Windowed(480, 270));
  preview = std::make_unique<garden::GardenPreview>(device, RESOURCE_DIR, GARDEN_CONTENT_DIR);
  ASSERT_TRUE(preview->Load());
  const std::vector<Camera*> cameras = preview->Cameras();
  ASSERT_FALSE(cameras.empty());
  // The leaf fall's copies of its templates (Leaf_Vellin01 ... and their pool index); the drift on
  // the stream names its own copies differently.
  const std::regex falling("Leaf_Vellin\\d\\d\\d+");
  std::vector<std::string> blossoms;
  for (const auto& entry : preview->Garden()->GetObjects())
    if (entry.second && entry.second->GetType() == Object::kGeomObject && std::regex_match(entry.first, falling))
      blossoms.push_back(entry.first);
  ASSERT_FALSE(blossoms.empty());
  // Six seconds of the garden, so that the leaf fall runs as it does all the time.
  for (int frame = 0; frame < 30; ++frame) ASSERT_FALSE(preview->DrawFlight(cameras.front(), 0.0f, {}, 0.2f).pixels.empty());

  const struct {
    const char* prefix;
    double share;  // of the pixels, on average
  } groups[] = {{"Camera01_", 0.001}, {"Camera05_", 0.0025}};
  double colour[3] = {0, 0, 0}, seen = 0;  // of the sprays' pixels
  for (const auto& group : groups) {
    SCOPED_TRACE(group.prefix);
    double sum = 0.0;
    int pictures = 0;
    for (Camera* camera : cameras) {
      if (camera->GetName().rfind(group.prefix, 0) != 0) continue;
      for (const float part : {0.2f, 0.5f, 0.8f}) {
        SCOPED_TRACE(camera->GetName() + " at " + std::to_string(part));
        // A second on from the last picture, then the picture again without the blossoms.
        garden::FramePicture with;
        for (int frame = 0; frame < 5; ++frame) with = preview->DrawFlight(camera, part, {}, 0.2f);
        const garden::FramePicture without = preview->DrawFlight(camera, part, blossoms);
        ASSERT_FALSE(with.pixels.empty());
        ASSERT_EQ(with.pixels.size(), without.pixels.size());
        const double share = garden::Compare(with, without, {}, 10.0).share;
        std::printf("%s at %.0f %%: %.3f %% of the pixels\n", camera->GetName().c_str(), part * 100, share * 100);
        sum += share;
        ++pictures;
        // The sprays' own pixels: where they lie and the picture changed without them.
        const garden::PictureRegion sprays = preview->ScreenRegion(camera, blossoms);
        for (size_t i = 0; i < with.pixels.size(); ++i) {
          if (!sprays[i] || std::fabs(with.Luma(i) - without.Luma(i)) <= 10.0) continue;
          const D3DCOLOR c = with.pixels[i];
          colour[0] += double(c >> 16 & 0xFF), colour[1] += double(c >> 8 & 0xFF), colour[2] += double(c & 0xFF);
          ++seen;
        }
      }
    }
    ASSERT_EQ(pictures, 6);
    EXPECT_GE(sum / pictures, group.share);
  }
  // They are seen pale pink and bright, as their picture is lit by their own even light: the mean
  // colour of their pixels has a hue between magenta and red (300 to 370 degrees, red 0), is more
  // than a little saturated and has a bright luma.
  ASSERT_GT(seen, 100.0);
  const double r = colour[0] / seen, g = colour[1] / seen, b = colour[2] / seen, luma = 0.299 * r + 0.587 * g + 0.114 * b;
  const double high = std::max({r, g, b}), low = std::min({r, g, b});
  ASSERT_GT(high, low) << "grey";
  double hue = high == r ? 60.0 * (g - b) / (high - low) : high == g ? 120.0 + 60.0 * (b - r) / (high - low)
                                                                    : 240.0 + 60.0 * (r - g) / (high - low);
  if (hue < 10.0) hue += 360.0;
  std::printf("the blossoms' pixels (%.0f): (%.0f, %.0f, %.0f), hue %.0f, saturation %.2f, luma %.0f\n", seen, r, g, b,
              hue, (high - low) / high, luma);
  EXPECT_GE(hue, 300.0);
  EXPECT_LE(hue, 370.0);
  EXPECT_GT((high - low) / high, 0.08);
  EXPECT_GT(luma, 160.0);
}

// Heights of a surface sampled on a square grid (cell `step`) over the ground's square: each
// triangle written into the grid points it covers, the highest kept.
class HeightGrid {
 public:
  static constexpr float kHalf = 3000.0f, kStep = 25.0f;
  static constexpr int kSize = int(2 * kHalf / kStep) + 1;
  explicit HeightGrid(const WorldSurface& surface) : m_Heights(size_t(kSize) * kSize, -1e30f) {
    for (const auto& t : surface.Triangles()) {
      const D3DXVECTOR3 &a = t[0], &b = t[1], &c = t[2];
      const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
      if (std::fabs(area) < 1e-6f) continue;
      const int i0 = std::max(0, Index(std::min({a.x, b.x, c.x})) - 1), i1 = std::min(kSize - 1, Index(std::max({a.x, b.x, c.x})) + 1);
      const int j0 = std::max(0, Index(std::min({a.y, b.y, c.y})) - 1), j1 = std::min(kSize - 1, Index(std::max({a.y, b.y, c.y})) + 1);
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
          const float x = Coordinate(i), y = Coordinate(j);
          const float u = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / area;
          const float v = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / area;
          if (u < -1e-4f || v < -1e-4f || u + v > 1.0001f) continue;
          float& h = m_Heights[size_t(j) * kSize + size_t(i)];
          h = std::max(h, a.z + u * (b.z - a.z) + v * (c.z - a.z));
        }
    }
  }
  static int Index(float coordinate) { return int(std::lround((coordinate + kHalf) / kStep)); }
  static float Coordinate(int index) { return float(index) * kStep - kHalf; }
  // The height at grid point (i, j); far below everything outside the grid or the surface.
  float At(int i, int j) const {
    return i < 0 || j < 0 || i >= kSize || j >= kSize ? -1e30f : m_Heights[size_t(j) * kSize + size_t(i)];
  }

 private:
  std::vector<float> m_Heights;
};

// Where a ray from `from` along `direction` (unit) first meets one of the triangles: its distance,
// or a negative one when it meets none.
float RayDistance(const std::vector<std::array<D3DXVECTOR3, 3>>& triangles, const D3DXVECTOR3& from,
                  const D3DXVECTOR3& direction) {
  float nearest = -1.0f;
  for (const auto& t : triangles) {
    const D3DXVECTOR3 e1 = t[1] - t[0], e2 = t[2] - t[0];
    D3DXVECTOR3 p, q;
    D3DXVec3Cross(&p, &direction, &e2);
    const float det = D3DXVec3Dot(&e1, &p);
    if (std::fabs(det) < 1e-8f) continue;
    const D3DXVECTOR3 s = from - t[0];
    const float u = D3DXVec3Dot(&s, &p) / det;
    D3DXVec3Cross(&q, &s, &e1);
    const float v = D3DXVec3Dot(&direction, &q) / det, distance = D3DXVec3Dot(&e2, &q) / det;
    if (u < 0 || v < 0 || u + v > 1 || distance <= 0) continue;
    if (nearest < 0 || distance < nearest) nearest = distance;
  }
  return nearest;
}

// The fall hangs well clear of the rock face under the lip, so the water shows the shaded rock
// bent far behind it: in the archive as the program loads it, a level ray back from each point of
// the sheet's middle half (towards where its water comes from), more than a metre below its top and
// above its foot, meets the rock (the lip's stone and the walls beside it) between 1 and 3 m away.
TEST_F(GardenPicturesTest, TheFallHangsClearOfTheRockBehindIt) {
  ASSERT_TRUE(LoadGarden());
  GeomObject* fall = scene->GetGeomObject("Waterfall01");
  ASSERT_NE(fall, nullptr);
  const WorldSurface sheet(fall);
  std::vector<std::array<D3DXVECTOR3, 3>> rock;
  for (const char* name : {"Stonewall01", "Stone_wall02"}) {
    GeomObject* object = scene->GetGeomObject(name);
    ASSERT_NE(object, nullptr) << name;
    const WorldSurface surface(object);
    rock.insert(rock.end(), surface.Triangles().begin(), surface.Triangles().end());
  }
  std::vector<D3DXVECTOR3> points;
  float top = -1e30f, foot = 1e30f;
  for (const auto& t : sheet.Triangles())
    for (const D3DXVECTOR3& p : t) {
      points.push_back(p);
      top = std::max(top, p.z);
      foot = std::min(foot, p.z);
    }
  ASSERT_FALSE(points.empty());
  // Back along the fall: level, from the middle of its foot to the middle of its top.
  D3DXVECTOR3 upper(0, 0, 0), lower(0, 0, 0);
  float uppers = 0, lowers = 0;
  for (const D3DXVECTOR3& p : points) {
    if (p.z > top - 10.0f) upper += p, ++uppers;
    if (p.z < foot + 10.0f) lower += p, ++lowers;
  }
  D3DXVECTOR3 back = upper / uppers - lower / lowers;
  back.z = 0;
  D3DXVec3Normalize(&back, &back);
  // The middle half of the sheet across: its edges run into the walls beside it.
  const D3DXVECTOR3 across(back.y, -back.x, 0);
  float left = 1e30f, right = -1e30f;
  for (const D3DXVECTOR3& p : points) {
    left = std::min(left, D3DXVec3Dot(&p, &across));
    right = std::max(right, D3DXVec3Dot(&p, &across));
  }
  float least = 1e30f, most = 0.0f;
  int rays = 0;
  for (const D3DXVECTOR3& p : points) {
    if (p.z > top - 100.0f || p.z < foot + 20.0f) continue;
    if (std::fabs(D3DXVec3Dot(&p, &across) - 0.5f * (left + right)) > 0.25f * (right - left)) continue;
    const float clear = RayDistance(rock, p, back);
    ASSERT_GT(clear, 0.0f) << "rock behind the sheet at " << p.x << ", " << p.y << ", " << p.z;
    least = std::min(least, clear);
    most = std::max(most, clear);
    ++rays;
  }
  std::printf("the sheet hangs %.0f to %.0f clear of the rock (%d points)\n", least, most, rays);
  ASSERT_GT(rays, 20);
  EXPECT_GE(least, 100.0f);
  EXPECT_LE(most, 300.0f);
}

// The water mirrors what stands at it. Every object with a part above the surface within 100 units
// (horizontally) of open water, or over it, is named by the reflection list, the water's own
// objects and the sun rays aside; and a tree's trunk and its crown (the crown that holds the top of
// the trunk) are either both in the list or both out of it, so no reflection shows a crown without
// its trunk or a trunk without its crown.
TEST_F(GardenPicturesTest, EverythingAtTheWaterIsReflectedAndTreesWholly) {
  ASSERT_TRUE(LoadGarden());
  std::vector<std::regex> listed;
  std::ifstream list(RESOURCE_DIR "/water/AbovewaterObjects.txt");
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) listed.emplace_back(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
  ASSERT_GE(listed.size(), 40u);
  auto Listed = [&](const std::string& name) {
    return std::any_of(listed.begin(), listed.end(), [&](const std::regex& re) { return std::regex_match(name, re); });
  };

  // Open water: the surface lies above the ground and the pond's floor.
  const HeightGrid surface(water), groundGrid(ground), floorGrid(floor);
  const float level = water.Triangles().front()[0].z;
  std::vector<char> wet(size_t(HeightGrid::kSize) * HeightGrid::kSize, 0);
  for (int j = 0; j < HeightGrid::kSize; ++j)
    for (int i = 0; i < HeightGrid::kSize; ++i)
      wet[size_t(j) * HeightGrid::kSize + size_t(i)] =
          surface.At(i, j) > -1e29f && std::max(groundGrid.At(i, j), floorGrid.At(i, j)) < surface.At(i, j);
  const float reach = 100.0f;
  const int cells = int(reach / HeightGrid::kStep);
  auto NearWater = [&](const D3DXVECTOR3& p) {
    const int ci = HeightGrid::Index(p.x), cj = HeightGrid::Index(p.y);
    for (int dj = -cells; dj <= cells; ++dj)
      for (int di = -cells; di <= cells; ++di) {
        const int i = ci + di, j = cj + dj;
        if (di * di + dj * dj <= cells * cells && i >= 0 && j >= 0 && i < HeightGrid::kSize && j < HeightGrid::kSize &&
            wet[size_t(j) * HeightGrid::kSize + size_t(i)])
          return true;
      }
    return false;
  };

  const std::regex ownObjects("Landscape.*|Water.*|.*_reflect|bb_Ray\\d+|Shadow_.*|Leaf_.*");
  struct Found {
    GeomObject* object;
    bool trunk, crown;
    D3DXVECTOR3 lo, hi, top;
  };
  std::vector<Found> objects;
  int atWater = 0;
  for (const auto& entry : scene->GetObjects()) {
    if (!entry.second || entry.second->GetType() != Object::kGeomObject || std::regex_match(entry.first, ownObjects))
      continue;
    GeomObject* object = static_cast<GeomObject*>(entry.second);
    if (!object->GetMeshCount()) continue;
    Found found{object, false, false, {1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}, {0, 0, -1e30f}};
    for (unsigned m = 0; m < object->GetMeshCount(); ++m) {
      Material* material = object->GetMesh(m)->GetMaterial();
      found.trunk = found.trunk || (material && material->GetName() == "Bark");
      found.crown = found.crown || (material && material->GetMaterialEffect().IsMapPresent(MapDiffuseAlpha));
    }
    bool near = false;
    const WorldSurface surfaceOfObject(object);
    for (const auto& corners : surfaceOfObject.Triangles())
      for (const D3DXVECTOR3& p : corners) {
        D3DXVec3Minimize(&found.lo, &found.lo, &p);
        D3DXVec3Maximize(&found.hi, &found.hi, &p);
        if (p.z > found.top.z) found.top = p;
        near = near || (p.z > level && NearWater(p));
      }
    if (near) {
      ++atWater;
      EXPECT_TRUE(Listed(entry.first)) << entry.first << " stands at the water unreflected";
    }
    objects.push_back(found);
  }
  EXPECT_GE(atWater, 20);

  int trees = 0;
  for (const Found& trunk : objects) {
    if (!trunk.trunk) continue;
    for (const Found& crown : objects) {
      const D3DXVECTOR3& p = trunk.top;
      if (!crown.crown || crown.trunk || p.x < crown.lo.x || p.x > crown.hi.x || p.y < crown.lo.y || p.y > crown.hi.y ||
          p.z < crown.lo.z || p.z > crown.hi.z)
        continue;
      ++trees;
      EXPECT_EQ(Listed(trunk.object->GetName()), Listed(crown.object->GetName()))
          << trunk.object->GetName() << " and its crown " << crown.object->GetName();
    }
  }
  EXPECT_GE(trees, 12);
}

// Where the ground's grass meets its stone (steep slopes and the shore), the edge runs as a smooth
// line: seen from above, the boundary turns little from one of its pieces to the next, where an edge
// along the terrain's triangles would zigzag through 45 and 90 degree turns.
TEST_F(GardenPicturesTest, GrassMeetsStoneAlongSmoothLines) {
  ASSERT_TRUE(LoadGarden());
  GeomObject* land = scene->GetGeomObject("Landscape01");
  ASSERT_EQ(land->GetMeshCount(), 2u);  // grass, then stone
  // The grass triangles' edges in world xy, keyed by their ends rounded to a hundredth.
  using Point = std::pair<long long, long long>;
  auto Key = [](const D3DXVECTOR3& p) { return Point(std::llround(p.x * 100), std::llround(p.y * 100)); };
  std::map<std::pair<Point, Point>, int> edges;
  const WorldSurface grass(land, 0);
  for (const auto& corners : grass.Triangles())
    for (int k = 0; k < 3; ++k) ++edges[std::minmax(Key(corners[k]), Key(corners[(k + 1) % 3]))];
  // The boundary: edges of one grass triangle only, inside the field's outer border.
  std::map<Point, std::vector<Point>> boundary;
  const long long inside = 290000;  // in hundredths; the field ends at 3000
  for (const auto& entry : edges) {
    const Point &a = entry.first.first, &b = entry.first.second;
    if (entry.second != 1) continue;
    if (std::max({std::llabs(a.first), std::llabs(a.second), std::llabs(b.first), std::llabs(b.second)}) > inside)
      continue;
    boundary[a].push_back(b);
    boundary[b].push_back(a);
  }
  double turning = 0;
  int corners = 0;
  for (const auto& entry : boundary) {
    if (entry.second.size() != 2) continue;
    const Point& p = entry.first;
    const double ax = double(p.first - entry.second[0].first), ay = double(p.second - entry.second[0].second);
    const double bx = double(entry.second[1].first - p.first), by = double(entry.second[1].second - p.second);
    turning += std::fabs(std::atan2(ax * by - ay * bx, ax * bx + ay * by));
    ++corners;
  }
  ASSERT_GT(corners, 200);  // the banks of the pond and the stream and the hill's steep sides
  EXPECT_LT(turning / corners * 180 / 3.14159265, 20.0) << corners << " corners";
}

// A sun ray of the built-in garden, made a ray as the garden makes its rays and at full opacity, seen
// from its side over two backgrounds: it adds its light to whatever lies behind it (the two pictures
// differ by the backgrounds' difference everywhere) and writes no depth.
TEST_F(GardenPicturesTest, ASunRayAddsItsLightToWhatLiesBehindIt) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  ASSERT_TRUE(LoadGarden());
  SunRays rays;
  std::vector<RenderQueueObjectPart*> parts;
  rays.Build(scene, &parts);
  GeomObject* ray = scene->GetGeomObject("bb_Ray01");
  ASSERT_NE(ray, nullptr);
  ray->SetVisible(true, true);
  ray->GetMesh(0)->GetMaterial()->GetDiffuseAlphaMap().SetOpacity(255);

  // The camera 400 units to the side of the shaft's middle (the card rises 1000 local units along z).
  Camera* camera = nullptr;  // the first camera of group 1
  for (const auto& entry : scene->GetObjects())
    if (!camera && entry.second && entry.second->GetType() == Object::kCamera && entry.first.rfind("Camera01_", 0) == 0)
      camera = static_cast<Camera*>(entry.second);
  ASSERT_NE(camera, nullptr);
  const D3DXMATRIX& world = ray->m_mWorld;
  const D3DXVECTOR3 axis(world._31, world._32, world._33), up(0, 0, 1);
  const D3DXVECTOR3 middle = D3DXVECTOR3(world._41, world._42, world._43) + axis * 500.0f;
  D3DXVECTOR3 side, forward, right, cameraUp;
  D3DXVec3Cross(&side, &axis, &up);
  D3DXVec3Normalize(&side, &side);
  const D3DXVECTOR3 eye = middle + side * 400.0f;
  const D3DXVECTOR3 toMiddle = middle - eye;
  D3DXVec3Normalize(&forward, &toMiddle);
  D3DXVec3Cross(&right, &forward, &up);
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Cross(&cameraUp, &right, &forward);
  camera->SetTransform(D3DXMATRIX(right.x, right.y, right.z, 0, cameraUp.x, cameraUp.y, cameraUp.z, 0, -forward.x,
                                  -forward.y, -forward.z, 0, eye.x, eye.y, eye.z, 1));
  camera->SetAspectRatio(1024.0f / 768.0f);
  camera->SetNearPlane(11.0f);
  camera->SetFarPlane(817000.0f);
  scene->SetCamera(camera);
  scene->GetRoot()->UpdateHierarchy();  // the billboard turns to the camera

  platform_testing::Journal journal(device);
  const auto DrawOver = [&](D3DCOLOR background) {
    journal.Clear();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
    device->BeginScene();
    camera->Apply();
    SunRays::RenderParts(parts);
    device->EndScene();
    return BackBufferPixels(device);
  };
  const D3DCOLOR dark = 0xFF102030, light = 0xFF504030;
  const std::vector<D3DCOLOR> overDark = DrawOver(dark);
  // Only the one ray shows; nothing it drew wrote depth.
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE));
  const std::vector<D3DCOLOR> overLight = DrawOver(light);
  ASSERT_EQ(overDark.size(), overLight.size());

  auto Channel = [](D3DCOLOR c, int k) { return int(c >> (8 * k) & 0xFF); };
  size_t lit = 0, kept = 0, darkened = 0;
  for (size_t i = 0; i < overDark.size(); ++i) {
    int added = 0;
    for (int k = 0; k < 3; ++k) {
      // The light added is the same over either background.
      const int overDarkAdds = Channel(overDark[i], k) - Channel(dark, k);
      const int overLightAdds = Channel(overLight[i], k) - Channel(light, k);
      if (Channel(overLight[i], k) < 250) kept += std::abs(overDarkAdds - overLightAdds) <= 2;
      else ++kept;
      darkened += overDarkAdds < -1;
      added += overDarkAdds;
    }
    lit += added >= 30;
  }
  EXPECT_EQ(kept, overDark.size() * 3);
  EXPECT_EQ(darkened, 0u);
  // The shaft crosses the picture: a few per cent of it brightened.
  EXPECT_GT(lit, overDark.size() / 100);
}


// A light map's texels as A8R8G8B8, sampled with bilinear filtering and clamped as the effects
// sample texture set 1.
class LightPicture {
 public:
  LightPicture(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture) {
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (!texture || FAILED(static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &level))) return;
    D3DSURFACE_DESC desc;
    level->GetDesc(&desc);
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
        SUCCEEDED(D3DXLoadSurfaceFromSurface(copy, nullptr, nullptr, level, nullptr, nullptr, D3DX_FILTER_NONE, 0))) {
      D3DLOCKED_RECT locked;
      copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
      for (UINT y = 0; y < desc.Height; ++y) {
        const D3DCOLOR* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
        m_Texels.insert(m_Texels.end(), row, row + desc.Width);
      }
      copy->UnlockRect();
      m_Width = int(desc.Width);
      m_Height = int(desc.Height);
    }
    if (copy) copy->Release();
    level->Release();
  }
  bool Empty() const { return m_Texels.empty(); }
  // The luma (0-255) at texture coordinates (u, v).
  float Luma(float u, float v) const {
    const float x = u * float(m_Width) - 0.5f, y = v * float(m_Height) - 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    auto At = [&](int i, int j) {
      const D3DCOLOR c = m_Texels[size_t(std::clamp(j, 0, m_Height - 1)) * size_t(m_Width) + size_t(std::clamp(i, 0, m_Width - 1))];
      return 0.299f * float(c >> 16 & 0xFF) + 0.587f * float(c >> 8 & 0xFF) + 0.114f * float(c & 0xFF);
    };
    return (At(x0, y0) * (1 - fx) + At(x0 + 1, y0) * fx) * (1 - fy) + (At(x0, y0 + 1) * (1 - fx) + At(x0 + 1, y0 + 1) * fx) * fy;
  }

 private:
  std::vector<D3DCOLOR> m_Texels;
  int m_Width = 0, m_Height = 0;
};

// The light maps at their worst spots: the foot of every wall, where the wall meets the ground, and
// the gorge's steep banks below the waterfall. Wherever the sun reaches a surface (nothing lies
// between the sun and the surface, a light-map texel round) at N.L of at least 0.3, its light,
// sampled as the effects sample it at points every 10 or so over each triangle, is never near black
// (luma below 24 of 255, where 128 is the surface's own colour; the sun alone gives such a spot more
// than 35). Texels left inside geometry, baked off the real triangles or biased too little for the
// triangles' size all show there as black teeth.
TEST_F(GardenPicturesTest, LightMapsHaveNoBlackTeethWhereTheSunReaches) {
  ASSERT_TRUE(LoadGarden());
  Light* sun = scene->GetLight("Sun01");
  ASSERT_NE(sun, nullptr);
  const D3DXVECTOR3 sunAt(sun->m_mWorld._41, sun->m_mWorld._42, sun->m_mWorld._43);
  constexpr float kFacing = 0.3f, kNearBlack = 24.0f;
  const std::regex walls("Stonewall01|Stone_wall02|Gatewall01|Moongate_Stonewall01|Gardenwall_.*");
  // Where the sun reaches: nothing solid and no leaf card lies between the point and the sun. The
  // garden's triangles are kept in columns of 100 x 100 on the ground plan, the sun's ray looked
  // for in the columns it passes until it rises above everything.
  const std::regex clear("Water.*|.*_reflect|bb_Ray\\d+|Shadow_.*|Leaf_.*|Mountain01|Waterfall.*");
  constexpr float kColumn = 100.0f, kPlan = 3200.0f, kTop = 1500.0f;
  constexpr int kColumns = int(2 * kPlan / kColumn);
  std::vector<std::array<D3DXVECTOR3, 3>> solid;
  std::vector<std::vector<int>> columns(size_t(kColumns) * kColumns);
  auto Column = [&](float v) { return std::clamp(int((v + kPlan) / kColumn), 0, kColumns - 1); };
  for (const auto& entry : scene->GetObjects()) {
    if (!entry.second || entry.second->GetType() != Object::kGeomObject || std::regex_match(entry.first, clear)) continue;
    const WorldSurface surface(static_cast<GeomObject*>(entry.second));
    for (const auto& c : surface.Triangles()) {
      const int i0 = Column(std::min({c[0].x, c[1].x, c[2].x})), i1 = Column(std::max({c[0].x, c[1].x, c[2].x}));
      const int j0 = Column(std::min({c[0].y, c[1].y, c[2].y})), j1 = Column(std::max({c[0].y, c[1].y, c[2].y}));
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) columns[size_t(j) * kColumns + size_t(i)].push_back(int(solid.size()));
      solid.push_back(c);
    }
  }
  auto SunReaches = [&](const D3DXVECTOR3& from, const D3DXVECTOR3& toSun) {
    const float reach = std::max(0.0f, kTop - from.z) / toSun.z;
    const float step = 0.5f * kColumn / std::max(1e-3f, std::hypot(toSun.x, toSun.y));
    int last = -1;
    for (float along = 0.0f; along <= reach + step; along += step) {
      const D3DXVECTOR3 at = from + toSun * std::min(along, reach);
      const int column = Column(at.y) * kColumns + Column(at.x);
      if (column == last) continue;
      last = column;
      for (int k : columns[size_t(column)]) {
        const auto& c = solid[size_t(k)];
        const D3DXVECTOR3 e1 = c[1] - c[0], e2 = c[2] - c[0], s = from - c[0];
        D3DXVECTOR3 p, q;
        D3DXVec3Cross(&p, &toSun, &e2);
        const float det = D3DXVec3Dot(&e1, &p);
        if (std::fabs(det) < 1e-9f) continue;
        const float u = D3DXVec3Dot(&s, &p) / det;
        D3DXVec3Cross(&q, &s, &e1);
        const float v = D3DXVec3Dot(&toSun, &q) / det, t = D3DXVec3Dot(&e2, &q) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && t > 0) return false;
      }
    }
    return true;
  };
  const HeightGrid groundGrid(ground), floorGrid(floor);
  std::map<IDirect3DBaseTexture9*, LightPicture> pictures;
  int wallFoot = 0, gorgeRim = 0, dark = 0;
  std::string first;
  for (const auto& entry : scene->GetObjects()) {
    const bool isGround = entry.first == "Landscape01";
    if (!entry.second || entry.second->GetType() != Object::kGeomObject || (!isGround && !std::regex_match(entry.first, walls)))
      continue;
    GeomObject* object = static_cast<GeomObject*>(entry.second);
    for (unsigned m = 0; m < object->GetMeshCount(); ++m) {
      Mesh* mesh = object->GetMesh(m);
      if (!mesh->GetMaterial() || ((mesh->GetFVF() & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) != 2) continue;
      IDirect3DBaseTexture9* texture = mesh->GetMaterial()->GetMaterialEffect().GetLightMap().GetTexture();
      ASSERT_NE(texture, nullptr) << entry.first;
      const LightPicture& picture = pictures.try_emplace(texture, device, texture).first->second;
      ASSERT_FALSE(picture.Empty()) << entry.first;
      const std::vector<uint8_t>& data = mesh->GetVertexData();
      const std::vector<uint16_t>& index = mesh->GetIndexData();
      const UINT stride = D3DXGetFVFVertexSize(mesh->GetFVF());
      struct Corner {
        D3DXVECTOR3 p;
        float u, v;
      };
      auto CornerOf = [&](uint16_t i) {
        Corner c;
        std::memcpy(&c.p, &data[size_t(i) * stride], sizeof(c.p));
        D3DXVec3TransformCoord(&c.p, &c.p, &object->m_mWorld);
        std::memcpy(&c.u, &data[size_t(i) * stride + stride - 8], 4);  // texture set 1 comes last
        std::memcpy(&c.v, &data[size_t(i) * stride + stride - 4], 4);
        return c;
      };
      for (size_t t = 0; t + 2 < index.size(); t += 3) {
        const Corner c[3] = {CornerOf(index[t]), CornerOf(index[t + 1]), CornerOf(index[t + 2])};
        const D3DXVECTOR3 e1 = c[1].p - c[0].p, e2 = c[2].p - c[0].p;
        D3DXVECTOR3 outward;  // stored triangles turn so that e1 x e2 points inward
        D3DXVec3Cross(&outward, &e2, &e1);
        if (D3DXVec3LengthSq(&outward) < 1e-6f) continue;
        D3DXVec3Normalize(&outward, &outward);
        D3DXVECTOR3 tangent, bitangent;
        D3DXVec3Normalize(&tangent, &e1);
        D3DXVec3Cross(&bitangent, &outward, &tangent);
        // Points every 10 or so over the triangle, the outer ones close to its edges and corners.
        const D3DXVECTOR3 e3 = c[2].p - c[1].p;
        const float longest = std::max({D3DXVec3Length(&e1), D3DXVec3Length(&e2), D3DXVec3Length(&e3)});
        const int n = std::clamp(int(std::ceil(longest / 10.0f)), 2, 60);
        std::vector<std::array<float, 3>> spots;
        for (int i = 0; i < n; ++i)
          for (int j = 0; i + j < n; ++j)
            spots.push_back({1.0f - (float(i) + float(j) + 0.67f) / float(n), (float(i) + 0.33f) / float(n), (float(j) + 0.34f) / float(n)});
        for (const auto& b : spots) {
          const D3DXVECTOR3 p = c[0].p * b[0] + c[1].p * b[1] + c[2].p * b[2];
          D3DXVECTOR3 toSun = sunAt - p;
          D3DXVec3Normalize(&toSun, &toSun);
          if (D3DXVec3Dot(&outward, &toSun) < kFacing) continue;
          // On the gorge's banks, or on a wall less than 60 over the ground (or over the pond's
          // floor where that lies higher).
          const int i = HeightGrid::Index(p.x), j = HeightGrid::Index(p.y);
          const float groundZ = std::max(groundGrid.At(i, j), floorGrid.At(i, j));
          const bool foot = !isGround && p.z > groundZ + 5.0f && p.z < groundZ + 60.0f;
          const bool rim = isGround && p.y > 1700.0f && std::fabs(p.x) < 800.0f && outward.z < 0.85f && p.z > groundZ - 5.0f;
          if (!foot && !rim) continue;
          // The sun reaches the point and all round it, a light-map texel or so away, so that the
          // filtered light does not blend in a shadow's edge.
          bool reached = true;
          for (const D3DXVECTOR3& step : {D3DXVECTOR3(0, 0, 0), tangent, -tangent, bitangent, -bitangent})
            reached = reached && SunReaches(p + outward + step * 20.0f, toSun);
          if (!reached) continue;
          wallFoot += foot;
          gorgeRim += rim;
          const float luma = picture.Luma(c[0].u * b[0] + c[1].u * b[1] + c[2].u * b[2], c[0].v * b[0] + c[1].v * b[1] + c[2].v * b[2]);
          if (luma >= kNearBlack) continue;
          if (!dark++)
            first = entry.first + " at (" + std::to_string(int(p.x)) + ", " + std::to_string(int(p.y)) + ", " +
                    std::to_string(int(p.z)) + ") luma " + std::to_string(int(luma));
        }
      }
    }
  }
  EXPECT_GT(wallFoot, 100);
  EXPECT_GT(gorgeRim, 100);
  EXPECT_EQ(dark, 0) << "of " << wallFoot + gorgeRim << " spots; the first: " << first;
}

}  // namespace
