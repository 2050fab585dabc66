// Sun rays: the billboards made into rays, their opacity over a life and by the camera's distance from
// their axis, the set's activations with a seeded generator, the tuning keys, and the additive draw
// in the journal and in pixels.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "RenderQueueObject.h"
#include "TuningControl.h"
#include "light/SunRays.h"
#include "light_fixture.h"
#include "support/renderer.h"
#include "tuning_handlers.h"

namespace sun_rays_test {

using platform_testing::DrawRecord;

class SunRaysTest : public LightFixture {
 protected:
  void SetUp() override {
    LightFixture::SetUp();
    // The ray document: the texture's colour, the map's opacity as alpha through the texture factor.
    WriteEffect("RAY.XML",
                Document("BasicRay", {"Diffuse"},
                         TechniqueText("Simple", {RenderState("TEXTUREFACTOR", "Variable:TextureFactor") +
                                                  "<Stage><Texture Value=\"Variable:Diffuse\"/>"
                                                  "<TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
                                                  "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/>"
                                                  "<TextureStageState State=\"AlphaOp\" Value=\"SelectArg1\"/>"
                                                  "<TextureStageState State=\"AlphaArg1\" Value=\"TFactor\"/>"
                                                  "</Stage>"})));
    texture = FilledTexture(1, 1, {0xFFFFFFFF});
    Material* ray = new Material();
    ray->SetName("SunRay");
    ray->SetMapPresent(MapDiffuseAlpha, true);
    ray->GetDiffuseAlphaMap().AddTexture(texture);
    scene->SetMaterial("SunRay", ray);
  }
  void TearDown() override {
    scene.reset();
    if (texture) texture->Release();
    LightFixture::TearDown();
  }

  // A billboard of one quad of the "SunRay" material at `at` (its axis is its local z).
  GeomObject* AddBillboard(const std::string& name, const D3DXVECTOR3& at) { return AddObject(name, {QuadMessage("SunRay")}, at); }
  struct RayTimes {
    float lifeMin, lifeMax, showMin, showMax, hideMin, hideMax;
  };
  // The set over the scene's billboards (their parts go to `parts`) with its time ranges and counts.
  void Build(SunRays* pRays, const RayTimes& times, int initial, int maximum) {
    pRays->Build(scene.get(), &parts);
    pRays->SetLifeTime(times.lifeMin, times.lifeMax);
    pRays->SetShowTime(times.showMin, times.showMax);
    pRays->SetHideTime(times.hideMin, times.hideMax);
    pRays->SetCounts(initial, maximum);
  }
  static uint8_t Opacity(GeomObject* pObject) {
    return pObject->GetMesh(0)->GetMaterial()->GetDiffuseAlphaMap().GetOpacity();
  }
  void PlaceCamera(const D3DXVECTOR3& at) {
    camera->m_mWorld._41 = at.x;
    camera->m_mWorld._42 = at.y;
    camera->m_mWorld._43 = at.z;
  }
  static int CountActive(const SunRays& rays) {
    int n = 0;
    for (const SunRay& ray : rays.GetRays()) n += ray.IsActive();
    return n;
  }


  IDirect3DTexture9* texture = nullptr;
  std::vector<RenderQueueObjectPart*> parts;
};

TEST_F(SunRaysTest, BuildingMakesRaysOfTheNumberedBillboardsAndTakesEveryRayPartOutOfTheQueue) {
  GeomObject* second = AddBillboard("bb_Ray02", D3DXVECTOR3(0, 20, 0));
  GeomObject* first = AddBillboard("bb_Ray01", D3DXVECTOR3(0, 10, 0));
  GeomObject* glow = AddBillboard("bb_Ray_glow", D3DXVECTOR3(0, 30, 0));
  GeomObject* child = AddBillboard("Ray01_dust", D3DXVECTOR3(0, 10, 0));
  first->AddChild(child);
  GeomObject* tree = AddObject("Tree", {QuadMessage("Bark")}, D3DXVECTOR3(0, 40, 0));
  Material* shared = scene->GetMaterial("SunRay");

  SunRays rays;
  rays.Build(scene.get(), &parts);

  // "bb_Ray.*": every billboard's part leaves the scene's queue for the ray parts.
  ASSERT_EQ(parts.size(), 3u);
  RenderQueue& queue = scene->GetRenderQueue();
  for (unsigned i = 0; i < queue.GetCount(); ++i)
    for (RenderQueueObjectPart* part : parts) EXPECT_NE(queue.GetPart(i), part);
  bool bTreeQueued = false;
  for (unsigned i = 0; i < queue.GetCount(); ++i) bTreeQueued = bTreeQueued || queue.GetPart(i) == tree->GetPart(0);
  EXPECT_TRUE(bTreeQueued);
  // Each has a copy of its own, which keeps the maps.
  for (GeomObject* pObject : {first, second, glow}) {
    Material* copy = pObject->GetMesh(0)->GetMaterial();
    EXPECT_NE(copy, shared);
    EXPECT_EQ(copy->GetName(), "SunRay_" + pObject->Object::GetName());
    EXPECT_TRUE(copy->IsMapPresent(MapDiffuseAlpha));
  }
  first->GetMesh(0)->GetMaterial()->GetDiffuseAlphaMap().SetOpacity(9);
  EXPECT_EQ(Opacity(second), 255);
  EXPECT_EQ(shared->GetDiffuseAlphaMap().GetOpacity(), 255);

  // "bb_Ray\d+": the rays, in name order, hidden with their children.
  ASSERT_EQ(rays.GetRays().size(), 2u);
  EXPECT_EQ(rays.GetRays()[0].GetObject(), first);
  EXPECT_EQ(rays.GetRays()[1].GetObject(), second);
  EXPECT_FALSE(first->IsVisible());
  EXPECT_FALSE(child->IsVisible());
  EXPECT_FALSE(second->IsVisible());
  EXPECT_TRUE(glow->IsVisible());
  for (const SunRay& ray : rays.GetRays()) {
    EXPECT_FALSE(ray.IsActive());
    EXPECT_EQ(ray.GetMaxOpacity(), 1.0f);
    EXPECT_EQ(ray.GetHideDistanceMin(), 0.0f);
    EXPECT_EQ(ray.GetHideDistanceMax(), 0.001f);
  }
  // A scene loaded again: its rays take the place of the old ones.
  Scene again(device);
  AddObject("bb_Ray07", {QuadMessage("SunRay")}, D3DXVECTOR3(0, 10, 0), &again);
  parts.clear();
  rays.Build(&again, &parts);
  ASSERT_EQ(rays.GetRays().size(), 1u);
  EXPECT_EQ(rays.GetRays()[0].GetObject()->Object::GetName(), "bb_Ray07");
  EXPECT_EQ(parts.size(), 1u);
}

// What is in force at each ray's draw, and the order: the farthest first.
TEST_F(SunRaysTest, RaysDrawAdditivelyWithoutDepthWritesFarthestFirst) {
  AddBillboard("bb_Ray01", D3DXVECTOR3(0, 10, 0));
  AddBillboard("bb_Ray02", D3DXVECTOR3(0, 30, 0));
  AddBillboard("bb_Ray03", D3DXVECTOR3(0, 20, 0));
  SunRays rays;
  Build(&rays, {10, 10, 0, 0, 0, 0}, 3, 3);
  rays.Update(camera);
  ASSERT_EQ(rays.GetActiveCount(), 3);

  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  SunRays::RenderParts(parts);
  device->EndScene();
  const std::vector<DrawRecord>& draws = journal.Draws();
  ASSERT_EQ(draws.size(), 3u);
  const float expectedY[3] = {30, 20, 10};
  for (size_t i = 0; i < draws.size(); ++i) {
    const DrawRecord& d = draws[i];
    EXPECT_EQ(d.Transform(D3DTS_WORLD)._42, expectedY[i]) << i;
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE)) << i;
    EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], DWORD(FALSE)) << i;
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA)) << i;
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE)) << i;
    EXPECT_EQ(d.renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE)) << i;
  }
}

// A ray's opacity after `seconds` of a life, with the camera at `eye` (the ray stands at (0, 10, 0),
// its axis upright).
TEST_F(SunRaysTest, OpacityFollowsTheLifeAndTheCameraDistanceFromTheAxis) {
  const D3DXVECTOR3 far(1e4f, 10, 0), side150(150, 10, 500), onAxis(0, 10, 300), atRay(0, 10, 0);
  const struct {
    const char* name;
    float show, hide, life, maxOpacity, hideA, hideB;
    D3DXVECTOR3 eye;
    double seconds;
    int opacity;
    bool active;
  } cases[] = {
      {"fading in", 4, 4, 20, 1, 0, 0.001f, far, 1, 63, true},  // 0.25 x 255
      {"full", 4, 4, 20, 1, 0, 0.001f, far, 10, 255, true},
      {"fading out", 4, 4, 20, 1, 0, 0.001f, far, 18, 127, true},  // 0.5 x 255
      {"past the life", 4, 4, 20, 1, 0, 0.001f, far, 20.5, -1, false},
      {"show time 0 starts full", 0, 4, 20, 1, 0, 0.001f, far, 0, 255, true},
      {"a life shorter than the hide time fades out at once", 0, 10, 4, 1, 0, 0.001f, far, 1, 76, true},
      {"maximum opacity", 4, 4, 20, 0.3999999166f, 0, 0.001f, far, 10, 101, true},
      {"only the low 8 bits", 4, 4, 20, 1.2f, 0, 0.001f, far, 10, 50, true},  // 306
      {"half-way between the hide distances", 4, 4, 20, 1, 100, 200, side150, 10, 127, true},
      {"swapped hide distances", 4, 4, 20, 1, 200, 100, side150, 10, 127, true},
      {"camera on the axis", 4, 4, 20, 1, 0, 100, onAxis, 10, 0, true},
      {"camera at the billboard", 4, 4, 20, 1, 0, 100, atRay, 10, 0, true},
      {"equal hide distances, beyond", 4, 4, 20, 1, 100, 100, side150, 10, 255, true},
      {"equal hide distances, within", 4, 4, 20, 1, 200, 200, side150, 10, 0, true},
  };
  GeomObject* billboard = AddBillboard("bb_Ray01", D3DXVECTOR3(0, 10, 0));
  GeomObject* child = AddBillboard("bb_Ray01_dust", D3DXVECTOR3(0, 10, 0));
  billboard->AddChild(child);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    billboard->SetVisible(false, true);
    billboard->GetMesh(0)->GetMaterial()->GetDiffuseAlphaMap().SetOpacity(222);
    PlaceCamera(c.eye);
    SunRay ray(billboard);
    ray.SetMaxOpacity(c.maxOpacity);
    ray.SetHideCameraDistance(c.hideA, c.hideB);
    ray.Activate(c.show, c.hide, c.life);
    NextFrame(c.seconds * 1000);
    ray.Update(camera);
    EXPECT_EQ(ray.IsActive(), c.active);
    EXPECT_EQ(billboard->IsVisible(), c.active);
    EXPECT_EQ(child->IsVisible(), c.active);
    EXPECT_TRUE(std::isfinite(ray.GetFade()));
    EXPECT_EQ(Opacity(billboard), c.opacity < 0 ? 222 : c.opacity);
  }

  // A slanted ray seen from points along its axis, where rounding can take the cosine past 1.
  D3DXMATRIX slant;
  D3DXMatrixRotationYawPitchRoll(&slant, 0.7f, 0.4f, 0.2f);
  slant._41 = 3, slant._42 = 10, slant._43 = -2;
  billboard->m_mWorld = slant;
  D3DXVECTOR3 axis(slant._31, slant._32, slant._33);
  D3DXVec3Normalize(&axis, &axis);
  for (int k = 1; k <= 60; ++k) {
    PlaceCamera(D3DXVECTOR3(3, 10, -2) + axis * (7.3f * k));
    SunRay ray(billboard);
    ray.SetHideCameraDistance(0, 100);
    ray.Activate(0, 1, 10);
    NextFrame(100);
    ray.Update(camera);
    EXPECT_LE(Opacity(billboard), 1) << k;
  }
}

TEST_F(SunRaysTest, ActivationsDrawLifeThenHideThenShowTime) {
  AddBillboard("bb_Ray01", D3DXVECTOR3(0, 10, 0));
  SunRays rays;
  Build(&rays, {100, 200, 1, 2, 10, 20}, 1, 1);
  srand(5);
  rays.Update(camera);

  srand(5);
  EXPECT_EQ(rand() % 1, 0);  // the ray's index
  const float life = 100 + rand() / 32767.0f * 100, hide = 10 + rand() / 32767.0f * 10, show = 1 + rand() / 32767.0f;
  const float interval = 1 + 2 * (rand() / 32767.0f);
  const SunRay& ray = rays.GetRays()[0];
  EXPECT_FLOAT_EQ(ray.GetLifeTime(), life);
  EXPECT_FLOAT_EQ(ray.GetHideTime(), hide);
  EXPECT_FLOAT_EQ(ray.GetShowTime(), show);
  EXPECT_FLOAT_EQ(rays.GetNextInterval(), interval);
}

// Frames of 100 ms from a seeded generator: which rays start and die in each frame, and when the
// interval fires.
TEST_F(SunRaysTest, TheSetActivatesABatchThenOneRayEveryFewSecondsAndCountsTheDead) {
  for (int i = 1; i <= 10; ++i) AddBillboard("bb_Ray" + std::to_string(100 + i).substr(1), D3DXVECTOR3(0, 10, 0));
  SunRays rays;
  Build(&rays, {6, 6, 1, 1, 1, 1}, 2, 5);

  // The batch and, the interval starting at 0, one timed ray at once.
  rays.Update(camera);
  EXPECT_EQ(rays.GetActiveCount(), 3);
  EXPECT_EQ(CountActive(rays), 3);
  double lastFiring = 0;
  int firings = 0, firingsAtMaximum = 0, deaths = 0;
  for (int frame = 1; frame <= 150; ++frame) {
    SCOPED_TRACE(frame);
    const float interval = rays.GetNextInterval();
    const int before = rays.GetActiveCount();
    std::vector<bool> was;
    for (const SunRay& ray : rays.GetRays()) was.push_back(ray.IsActive());
    NextFrame(100);
    rays.Update(camera);
    const double t = frame * 0.1;
    int started = 0, died = 0;
    for (size_t i = 0; i < was.size(); ++i) {
      started += !was[i] && rays.GetRays()[i].IsActive();
      died += was[i] && !rays.GetRays()[i].IsActive();
    }
    const bool fired = rays.GetNextInterval() != interval;
    const int batch = before == 0 ? 2 : 0;
    EXPECT_EQ(started, batch + (fired && before + batch < 5 ? 1 : 0));
    EXPECT_EQ(rays.GetActiveCount(), before + started - died);
    EXPECT_EQ(rays.GetActiveCount(), CountActive(rays));
    if (fired) {
      EXPECT_GE(t - lastFiring, interval - 1e-4);
      EXPECT_LT(t - lastFiring, interval + 0.1 + 1e-4);
      EXPECT_GE(rays.GetNextInterval(), 1.0f);
      EXPECT_LE(rays.GetNextInterval(), 3.0f);
      lastFiring = t;
      ++firings;
      firingsAtMaximum += before == 5;
    }
    deaths += died;
  }
  EXPECT_GE(firings, 5);
  EXPECT_GT(firingsAtMaximum, 0);
  EXPECT_GT(deaths, 3);
}

TEST_F(SunRaysTest, BatchesStopAtTheRaysAndTimedRaysWaitBelowTheMaximum) {
  for (int i = 1; i <= 3; ++i) AddBillboard("bb_Ray0" + std::to_string(i), D3DXVECTOR3(0, 10, 0));
  SunRays rays;
  Build(&rays, {2, 2, 0, 0, 0, 0}, 10, 10);  // more than there are rays
  rays.Update(camera);
  EXPECT_EQ(rays.GetActiveCount(), 3);
  EXPECT_EQ(CountActive(rays), 3);

  // All die at once: the next frame runs the batch again.
  NextFrame(2100);
  rays.Update(camera);
  EXPECT_EQ(rays.GetActiveCount(), 0);
  NextFrame(100);
  rays.Update(camera);
  EXPECT_EQ(rays.GetActiveCount(), 3);

  // A maximum below the initial count: the batch still activates the initial count, and no timed
  // ray follows while the count is not below the maximum.
  SunRays capped;
  for (int i = 4; i <= 9; ++i) AddBillboard("bb_Ray0" + std::to_string(i), D3DXVECTOR3(0, 10, 0));
  Build(&capped, {100, 100, 0, 0, 0, 0}, 4, 2);
  ASSERT_EQ(capped.GetRays().size(), 9u);
  capped.Update(camera);
  EXPECT_EQ(capped.GetActiveCount(), 4);
  for (int frame = 0; frame < 50; ++frame) {
    NextFrame(100);
    capped.Update(camera);
  }
  EXPECT_EQ(capped.GetActiveCount(), 4);
}

TEST_F(SunRaysTest, TuningKeysGetTheirDefaultsOrTheBuiltInValuesAndGoWithTheSet) {
  AddBillboard("bb_Ray01", D3DXVECTOR3(0, 10, 0));
  AddBillboard("bb_Ray02", D3DXVECTOR3(0, 10, 0));
  {
    TuningControl defaults;
    SunRays rays;
    rays.Build(scene.get(), &parts);
    rays.BindTuning(&defaults);
    const struct {
      const char* key;
      float value;
    } created[] = {{"SunRays.LifeTime.Min", 14},           {"SunRays.LifeTime.Max", 20},
                   {"SunRays.ShowTime.Min", 4},            {"SunRays.ShowTime.Max", 7},
                   {"SunRays.HideTime.Min", 4},            {"SunRays.HideTime.Max", 7},
                   {"SunRays.NumSimulateousRays.Min", 5},  {"SunRays.NumSimulateousRays.Max", 9},
                   {"SunRays.MaxOpacity", 1},              {"SunRays.HideCameraDistance.Min", 1000},
                   {"SunRays.HideCameraDistance.Max", 4000}};
    for (const auto& c : created) {
      ASSERT_TRUE(defaults.Exists(c.key)) << c.key;
      EXPECT_EQ(*defaults.GetValue(c.key), c.value) << c.key;
    }
    EXPECT_EQ(rays.GetInitialCount(), 5);
    EXPECT_EQ(rays.GetMaxCount(), 9);
    for (const SunRay& ray : rays.GetRays()) {
      EXPECT_EQ(ray.GetHideDistanceMin(), 1000.0f);
      EXPECT_EQ(ray.GetHideDistanceMax(), 4000.0f);
    }
  }

  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadFromFile(CONTROL_FILE, 2));
  parts.clear();
  auto rays = std::make_unique<SunRays>();
  rays->Build(scene.get(), &parts);
  rays->BindTuning(&tuning);
  EXPECT_EQ(rays->GetInitialCount(), 55);
  EXPECT_EQ(rays->GetMaxCount(), 85);
  for (const SunRay& ray : rays->GetRays()) {
    EXPECT_EQ(ray.GetMaxOpacity(), 0.3999999166f);
    EXPECT_EQ(ray.GetHideDistanceMin(), 100.0f);
    EXPECT_EQ(ray.GetHideDistanceMax(), 200.0f);
  }
  EditTuning(&tuning, "SunRays.NumSimulateousRays.Min", 2.9f);
  EXPECT_EQ(rays->GetInitialCount(), 2);
  EditTuning(&tuning, "SunRays.HideCameraDistance.Min", 300);
  for (const SunRay& ray : rays->GetRays()) {
    EXPECT_EQ(ray.GetHideDistanceMin(), 200.0f);
    EXPECT_EQ(ray.GetHideDistanceMax(), 300.0f);
  }
  // Bound again, the set keeps one handler per key.
  const std::vector<std::string> keys = {"SunRays.MaxOpacity", "SunRays.LifeTime.Min"};
  rays->BindTuning(&tuning);
  EXPECT_EQ(HandlerCounts(tuning, keys), std::vector<size_t>(keys.size(), 1));
  rays.reset();
  EXPECT_EQ(HandlerCounts(tuning, keys), std::vector<size_t>(keys.size(), 0));
  EditTuning(&tuning, "SunRays.MaxOpacity", 0.5f);  // nothing is left to reach
  EditTuning(&tuning, "SunRays.LifeTime.Max", 50);
}

// In pixels: a white ray over a grey picture adds white times its opacity.
TEST_F(SunRaysTest, ARayAddsItsOpacityTimesItsTextureToThePicture) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  IDirect3DSurface9* target = LockableTarget(16, 16);
  ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
  AddBillboard("bb_Ray01", D3DXVECTOR3(0, 1.5f, 0));  // fills the view's middle
  SunRays rays;
  Build(&rays, {20, 20, 2, 2, 2, 2}, 1, 1);
  const auto frame = [&] {
    rays.Update(camera);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020, 1.f, 0);
    device->BeginScene();
    SunRays::RenderParts(parts);
    device->EndScene();
    return std::make_pair(Pixel32(target, 8, 8) & 0xFFFFFF, Pixel32(target, 0, 0) & 0xFFFFFF);
  };

  rays.Update(camera);
  NextFrame(1000);  // half-way in: opacity 127
  auto pixels = frame();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(int((pixels.first >> (8 * c)) & 0xFF), 0x20 + 127, 3) << std::hex << pixels.first;
  EXPECT_EQ(pixels.second, 0x202020u);

  // A quarter of the maximum opacity once fully in.
  rays.SetMaxOpacity(0.25f);
  NextFrame(2000);
  pixels = frame();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(int((pixels.first >> (8 * c)) & 0xFF), 0x20 + 63, 3) << std::hex << pixels.first;

  // The camera nearer the ray's axis than the smaller hide distance: nothing is added.
  rays.SetHideCameraDistance(10, 20);
  pixels = frame();
  EXPECT_NEAR(int(pixels.first & 0xFF), 0x20, 3) << std::hex << pixels.first;
  target->Release();
}

}  // namespace sun_rays_test
