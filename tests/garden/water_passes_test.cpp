// The water's passes of a frame, read from the device journal by their markers: the targets, clip
// planes, mirrored views and scaled projections in force at each draw, what the passes leave
// behind, and the screen mapping the pond gets.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "ShallowWater.h"
#include "TuningControl.h"
#include "pond_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;
using platform_testing::JournalCall;

class WaterPassesTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    pond.reset();
    WriteEffect("every.fx", EveryParameterEffect());
    WriteEffect("PLAIN.XML", Document("BasicDiffuse", {"Diffuse"},
                                      TechniqueText("T", {Stage("Diffuse") + RenderState("TEXTUREFACTOR", "0x22")})));
    WriteEffect("NONE.XML", Document("BasicNone", {}, TechniqueText("T", {RenderState("TEXTUREFACTOR", "0x33")})));
    rock = AddObject("Rock", 0x11);
    D3DXMatrixTranslation(&rock->m_mWorld, 0, 0, 4);
    SmallTargets();
  }
  static std::string Stage(const std::string& map) {
    return "<Stage><Texture Value=\"Variable:" + map + "\"/></Stage>";
  }
  void SmallTargets() {
    for (const char* key : {"Reflection", "Refraction", "Depth", "Specular"}) {
      Set(std::string("Water.") + key + "Texture.Hi.Width", 32);
      Set(std::string("Water.") + key + "Texture.Hi.Height", 32);
    }
  }
  void TearDown() override {
    surface.reset();
    PondFixture::TearDown();
  }
  // A scene object of one 1 x 1 mesh whose material shows a texture of the colour.
  GeomObject* AddObject(const char* name, DWORD colour) {
    GeomObject* object = new GeomObject(name);
    scene->AddObject(object);
    Mesh* mesh = new Mesh(Grid(1, 1), scene.get(), object, 0, false);
    object->AddMesh(mesh);
    Material* material = NewMaterial(name, {MapDiffuse});
    material->GetDiffuseMap().AddTexture(Texture(0xFF000000 | colour));
    mesh->SetMaterial(material);
    return object;
  }
  void Set(const std::string& name, float value) {
    *tuning->GetValue(name) = value;
    tuning->CallChangeHandlers(name);
  }
  // The water set up in the mode, with the rock in its reflection queue.
  void SetUpWater(int mode = 2, GeomObject* object = nullptr, RenderQueueObject* light = nullptr) {
    surface.reset(new ShallowWater());
    surface->SetMode(mode);
    surface->SetWaterObjects(object ? object : water, object ? object : water);
    surface->SetSpecularLightObject(light);
    surface->SetEffectFileName("every.fx");
    surface->Init(tuning.get());
    surface->m_ReflectionQueue.Add(rock);
  }
  // One frame as the garden runs it; the journal keeps its calls.
  void RunFrame(Journal& journal) {
    journal.Clear();
    device->BeginScene();
    surface->RenderWaterTextures(camera);
    surface->UpdatePond(0.25f, 0.5f, 0.75f);
    surface->Render();
    device->EndScene();
  }
  // The draws between the named marker and its end.
  static std::vector<DrawRecord> PassDraws(Journal& journal, const std::string& marker) {
    std::vector<DrawRecord> draws;
    bool inside = false;
    for (const JournalCall& call : journal.Calls()) {
      if (call.name == "D3DPERF_BeginEvent") inside = call.text == marker;
      if (call.name == "D3DPERF_EndEvent") inside = false;
      if (inside && call.draw >= 0) draws.push_back(journal.Draws()[call.draw]);
    }
    return draws;
  }
  static std::vector<std::string> Markers(Journal& journal) {
    std::vector<std::string> markers;
    for (const JournalCall& call : journal.Calls())
      if (call.name == "D3DPERF_BeginEvent") markers.push_back(call.text);
    return markers;
  }
  static IDirect3DSurface9* Surface(IDirect3DTexture9* texture) {
    IDirect3DSurface9* s = nullptr;
    if (texture && texture->GetSurfaceLevel(0, &s) == S_OK) s->Release();
    return s;
  }
  // The camera's view x projection x the pass's shift and scale.
  D3DXMATRIX PassProjection(const D3DXMATRIX& projection, float scaleX, float scaleY, float shiftX, float shiftY) {
    D3DXMATRIX s, t, out;
    D3DXMatrixScaling(&s, scaleX, scaleY, 1);
    D3DXMatrixTranslation(&t, shiftX, shiftY, 0);
    D3DXMatrixMultiply(&out, &projection, &t);
    D3DXMatrixMultiply(&out, &out, &s);
    return out;
  }
  // The camera's view mirrored about the water plane z = 1.5, turned upside down.
  D3DXMATRIX MirroredView() const {
    D3DXMATRIX reflect, flip, view;
    const D3DXPLANE waterPlane(0, 0, 1, -1.5f);
    D3DXMatrixReflect(&reflect, &waterPlane);
    D3DXMatrixScaling(&flip, 1, -1, 1);
    D3DXMatrixMultiply(&view, &reflect, &camera->GetView());
    D3DXMatrixMultiply(&view, &view, &flip);
    return view;
  }
  static void ExpectPlane(const std::array<float, 4>& actual, const D3DXPLANE& expected, const char* what) {
    EXPECT_NEAR(actual[0], expected.a, 1e-5f) << what;
    EXPECT_NEAR(actual[1], expected.b, 1e-5f) << what;
    EXPECT_NEAR(actual[2], expected.c, 1e-5f) << what;
    EXPECT_NEAR(actual[3], expected.d, 1e-5f) << what;
  }

  std::unique_ptr<TuningControl> tuning{new TuningControl()};
  std::unique_ptr<ShallowWater> surface;
  GeomObject* rock = nullptr;
};

TEST_F(WaterPassesTest, AFrameRunsReflectionRefractionBlurAndThePondInOrder) {
  Set("Water.ReflectionTexture.Smooth.TotalBlur", 5);
  Set("Water.ReflectionTexture.Smooth.Size", 32);
  SetUpWater();
  Journal journal(device);
  RunFrame(journal);
  EXPECT_EQ(Markers(journal),
            (std::vector<std::string>{"Render_water_reflection_texture", "Render_water_refraction_texture",
                                      "Blur_water_reflection", "Render_water"}));
  EXPECT_FALSE(water->IsVisible()) << "the scene's queue never draws the water itself";
  EXPECT_EQ(surface->GetReflectionTexture(), surface->GetReflectionBlur()->Render());
  EXPECT_FALSE(PassDraws(journal, "Render_water").empty());

  // The blend and alpha-test states stay set after the passes; the rest is popped.
  CDeviceStateManager* states = CDeviceStateManager::Instance();
  EXPECT_EQ(states->GetPushDepth(), 0);
  EXPECT_EQ(states->GetRenderState(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(states->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(states->GetRenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(states->GetRenderState(D3DRS_ALPHATESTENABLE), 1u);
  EXPECT_EQ(states->GetRenderState(D3DRS_CLIPPLANEENABLE), 0u);
}

TEST_F(WaterPassesTest, TheSimpleModeRendersNoPass) {
  SetUpWater(0);
  Journal journal(device);
  RunFrame(journal);
  EXPECT_TRUE(Markers(journal).empty());
  EXPECT_TRUE(journal.Draws().empty());
  EXPECT_TRUE(water->IsVisible()) << "the scene draws the water itself";
}

// The reflection draws its queue mirrored about the water plane, cut a shift below the surface,
// into its target, with the pond's screen mapping; the camera comes back as it was.
TEST_F(WaterPassesTest, TheReflectionMirrorsAboutTheWaterPlaneWhateverTheShift) {
  Set("Water.ProjectionScale.X", 0.9f);
  Set("Water.ProjectionScale.Y", 0.9f);
  Set("Water.ProjectionScale.Z", 1);
  Set("Water.ProjectionScale.W", 1);
  SetUpWater();
  const D3DXMATRIX projection = camera->GetProjection();
  for (const float shift : {0.f, 2.f}) {
    SCOPED_TRACE(shift);
    Set("Water.ClipPlaneShift", shift);
    Journal journal(device);
    RunFrame(journal);
    const std::vector<DrawRecord> draws = PassDraws(journal, "Render_water_reflection_texture");
    ASSERT_EQ(draws.size(), 1u);
    const DrawRecord& d = draws[0];
    EXPECT_EQ(d.renderTargets[0], Surface(surface->GetReflectionTarget().GetTexture()));
    EXPECT_EQ(d.renderStates[D3DRS_CLIPPLANEENABLE], 1u);
    ExpectPlane(d.clipPlanes[0], D3DXPLANE(0, 0, 1, -1.5f + shift), "clip plane");

    ExpectMatrix(D3DXMATRIX(d.transforms.at(D3DTS_VIEW)), MirroredView(), "mirrored view");
    ExpectMatrix(D3DXMATRIX(d.transforms.at(D3DTS_PROJECTION)), PassProjection(projection, 0.9f, 0.9f, 0, 0),
                 "projection scaled by the pond's (0.9, 0.9)");

    EXPECT_FALSE(camera->GetMirror());
    ExpectMatrix(camera->GetProjection(), projection, "camera projection after the frame");
    ExpectMatrix(*CDeviceStateManager::Instance()->GetTransform(D3DTS_PROJECTION), projection,
                 "device projection after the frame");
  }
}

// The specular pass draws the light, then the occluders black over it, mirrored and cut at the water
// plane itself whatever the shift; an invisible occluder is drawn and hidden again.
TEST_F(WaterPassesTest, TheSpecularPassDrawsTheLightThenTheOccludersBlack) {
  GeomObject* lamp = AddObject("Lamp", 0x44);
  D3DXMatrixTranslation(&lamp->m_mWorld, 0, 0, 6);
  GeomObject* screen = AddObject("Screen", 0x55);
  D3DXMatrixTranslation(&screen->m_mWorld, 0, 0, 5);
  GeomObject* child = AddObject("ScreenChild", 0x66);
  screen->AddChild(child);
  screen->SetVisible(false, true);
  Set("Water.ClipPlaneShift", 2);
  SetUpWater(2, nullptr, lamp);
  surface->AddSpecularOccluder(screen);
  Journal journal(device);
  RunFrame(journal);
  const std::vector<DrawRecord> draws = PassDraws(journal, "Render_water_specular_texture");
  ASSERT_EQ(draws.size(), 2u);
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.renderTargets[0], Surface(surface->GetSpecularTarget().GetTexture()));
    ExpectMatrix(D3DXMATRIX(d.transforms.at(D3DTS_VIEW)), MirroredView(), "mirrored about the water, not the shift");
  }
  EXPECT_EQ(draws[0].material.Diffuse.r, 1.f) << "the light with its own material";
  const DrawRecord& occluder = draws[1];
  const float black[] = {occluder.material.Diffuse.r, occluder.material.Diffuse.a, occluder.material.Ambient.g,
                         occluder.material.Emissive.b, occluder.material.Specular.r, occluder.material.Power};
  for (float value : black) EXPECT_EQ(value, 0.f);
  EXPECT_EQ(occluder.renderStates[D3DRS_CLIPPLANEENABLE], 1u);
  ExpectPlane(occluder.clipPlanes[0], D3DXPLANE(0, 0, 1, -1.5f), "the unshifted water plane");
  EXPECT_EQ(occluder.renderStates[D3DRS_FOGENABLE], 0u);
  EXPECT_EQ(occluder.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(occluder.renderStates[D3DRS_ALPHATESTENABLE], 0u);
  EXPECT_FALSE(screen->IsVisible());
  EXPECT_FALSE(child->IsVisible());
  // The pond samples the target's texture.
  CWaterfallPond& p = surface->GetPond();
  ASSERT_NE(p.GetEffect(), nullptr);
  IDirect3DBaseTexture9* specular = nullptr;
  EXPECT_EQ(p.GetEffect()->GetTexture(p.GetParameterHandle(CWaterfallPond::kTextureSpecular), &specular), S_OK);
  if (specular) specular->Release();
  EXPECT_EQ(specular, surface->GetSpecularTarget().GetTexture());
}

// With the mapping on, the passes spend their textures on the water's screen rectangle and a
// margin of 0.04: a water filling the view, and one in its upper quarter.
TEST_F(WaterPassesTest, TheScreenMappingCoversTheWatersRectangle) {
  camera->SetPosition(D3DXVECTOR3(1, -20, 1.5f));  // looking level along +y
  D3DXMATRIX root;
  D3DXMatrixIdentity(&root);
  camera->UpdateWorldMatrix(&root);
  camera->UpdateViewMatrix();
  // The height at y = 0 that shows a quarter down the view.
  D3DXMATRIX viewProjection, inverse;
  D3DXMatrixMultiply(&viewProjection, &camera->GetView(), &camera->GetProjection());
  D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  D3DXVECTOR3 nearPoint, farPoint;
  const D3DXVECTOR3 nearNdc(0, 0.5f, 0), farNdc(0, 0.5f, 1);
  D3DXVec3TransformCoord(&nearPoint, &nearNdc, &inverse);
  D3DXVec3TransformCoord(&farPoint, &farNdc, &inverse);
  const float quarter = nearPoint.z + (farPoint.z - nearPoint.z) * (0 - nearPoint.y) / (farPoint.y - nearPoint.y);

  struct Case {
    const char* name;
    float bottom;
    float scaleY, shiftY;
  } const cases[] = {
      {"whole view", -1000, 1 / 1.08f, 0},
      {"upper quarter", quarter, 1 / 0.33f, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A tree of its own for each water: the handlers hold the water they were registered for.
    tuning.reset(new TuningControl());
    SmallTargets();
    Set("Water.UseTextureSpaceOptimization", 1);
    GeomObject* sheet = new GeomObject(std::string("Sheet") + c.name);
    scene->AddObject(sheet);
    sheet->AddMesh(new Mesh(BoxMesh(D3DXVECTOR3(-1000, 0, c.bottom), D3DXVECTOR3(1000, 0, 1000)), scene.get(),
                            sheet, 0, false));
    SetUpWater(2, sheet);
    Journal journal(device);
    RunFrame(journal);  // the pond's first draw binds its own scale keys again
    RunFrame(journal);
    CWaterfallPond& p = surface->GetPond();
    EXPECT_NEAR(p.m_vProjectionScale.x, 1 / 1.08f, 1e-3f);
    EXPECT_NEAR(p.m_vProjectionScale.y, c.scaleY, c.scaleY * 1e-3f);
    EXPECT_NEAR(p.m_vProjectionShift.x, 0, 1e-3f);
    EXPECT_NEAR(p.m_vProjectionShift.y, c.shiftY, 1e-3f);
    D3DXVECTOR4 shift(9, 9, 9, 9);
    ASSERT_NE(p.GetEffect(), nullptr);
    EXPECT_EQ(p.GetEffect()->GetVector(p.GetParameterHandle(CWaterfallPond::kProjectionShift), &shift), S_OK);
    EXPECT_NEAR(shift.y, -c.shiftY, 1e-3f) << "the effect's shift is upside down";
  }

  // Switched off: the whole screen again from the next frame.
  Set("Water.UseTextureSpaceOptimization", 0);
  const D3DXMATRIX projection = camera->GetProjection();
  Journal journal(device);
  RunFrame(journal);
  const std::vector<DrawRecord> draws = PassDraws(journal, "Render_water_reflection_texture");
  ASSERT_EQ(draws.size(), 1u);
  ExpectMatrix(D3DXMATRIX(draws[0].transforms.at(D3DTS_PROJECTION)), projection, "unscaled projection");
}

// The refraction draws its entries upright, cut a shift above the water, both faces; an entry out of
// view is skipped unless frustum culling is off for all its meshes; an invisible one is skipped.
TEST_F(WaterPassesTest, TheRefractionDrawsVisibleEntriesInViewWithBothFaces) {
  GeomObject* bottom = AddObject("Bottom", 0x11);
  D3DXMatrixTranslation(&bottom->m_mWorld, 0, 0, -1);
  GeomObject* behind = AddObject("Behind", 0x22);  // behind the eye
  D3DXMatrixTranslation(&behind->m_mWorld, 1, -40, 0);
  GeomObject* behindUnculled = AddObject("BehindUnculled", 0x33);
  D3DXMatrixTranslation(&behindUnculled->m_mWorld, 1, -40, 0);
  behindUnculled->GetMesh(0)->SetFrustumCulling(false);
  GeomObject* hidden = AddObject("Hidden", 0x44);
  D3DXMatrixTranslation(&hidden->m_mWorld, 0, 0, -1);
  hidden->SetVisible(false, false);
  bottom->GetMesh(0)->SetCullMode(D3DCULL_CW);
  Set("Water.ClipPlaneShift", 0.5f);
  SetUpWater();
  for (GeomObject* object : {bottom, behind, behindUnculled, hidden})
    surface->m_RefractionEntries.push_back(WaterPassEntry(object));
  const D3DXMATRIX projection = camera->GetProjection();
  Journal journal(device);
  RunFrame(journal);
  const std::vector<DrawRecord> draws = PassDraws(journal, "Render_water_refraction_texture");
  ASSERT_EQ(draws.size(), 2u) << "the bottom and the unculled object behind the eye";
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.renderTargets[0], Surface(surface->GetRefractionTarget().GetTexture()));
    EXPECT_EQ(d.renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(d.renderStates[D3DRS_CLIPPLANEENABLE], 1u);
    ExpectPlane(d.clipPlanes[0], D3DXPLANE(0, 0, -1, 1.5f + 0.5f), "keeps what lies below the water + 0.5");
    ExpectMatrix(D3DXMATRIX(d.transforms.at(D3DTS_VIEW)), camera->GetView(), "upright view");
    ExpectMatrix(D3DXMATRIX(d.transforms.at(D3DTS_PROJECTION)), projection, "projection");
  }
  ExpectMatrix(D3DXMATRIX(draws[0].transforms.at(D3DTS_WORLD)), bottom->m_mWorld, "the bottom first");
  ExpectMatrix(D3DXMATRIX(draws[1].transforms.at(D3DTS_WORLD)), behindUnculled->m_mWorld, "then the unculled");
  EXPECT_EQ(bottom->GetMesh(0)->GetCullMode(), static_cast<DWORD>(D3DCULL_CW)) << "the override comes back";
}

// An object listed for both passes (as the river banks are): at each of its draws the pass's clone
// is in force, with the plain effect and without the bump map; the other mesh keeps its material; the
// original is back after the frame, also for an object listed twice for the reflection.
TEST_F(WaterPassesTest, ClonesAreInForceAtThePassDrawsAndTheOriginalsComeBack) {
  WriteEffect("BUMP.XML", Document("GardenBump", {"Diffuse", "Bump"},
                                   TechniqueText("T", {Stage("Diffuse") + Stage("Bump") +
                                                       RenderState("TEXTUREFACTOR", "0x44")})));
  IDirect3DTexture9* stone = Texture(0xFF101010);
  IDirect3DTexture9* bump = Texture(0xFF808080);
  IDirect3DTexture9* moss = Texture(0xFF00FF00);
  GeomObject* bank = new GeomObject("Bank");
  scene->AddObject(bank);
  D3DXMatrixTranslation(&bank->m_mWorld, 0, 0, 1);
  Material* bumpy = NewMaterial("Stone", {MapDiffuse, MapBump});
  bumpy->SetEffectNamePattern("Garden.*");
  bumpy->GetDiffuseMap().AddTexture(stone);
  bumpy->GetBumpMap().AddTexture(bump);
  Material* plain = NewMaterial("Moss", {MapDiffuse});
  plain->GetDiffuseMap().AddTexture(moss);
  for (Material* material : {bumpy, plain}) {
    Mesh* mesh = new Mesh(Grid(1, 1), scene.get(), bank, bank->GetMeshCount(), false);
    bank->AddMesh(mesh);
    mesh->SetMaterial(material);
  }
  SetUpWater();
  surface->AddAbovewaterObject(bank);
  surface->AddUnderwaterObject(bank);
  ASSERT_EQ(surface->GetReflectionEntries().size(), 1u);
  ASSERT_TRUE(surface->GetRefractionEntries()[0].HasClones());

  // The bank's draws in a pass, told apart by the diffuse texture they show; TEXTUREFACTOR is the
  // technique's own state (0x22 the plain effect, 0x44 the bump effect).
  auto expectBankDraws = [&](Journal& journal, const std::string& pass, size_t listed) {
    SCOPED_TRACE(pass);
    size_t stones = 0, mosses = 0;
    for (const DrawRecord& d : PassDraws(journal, pass)) {
      if (d.textures[0] == stone) {
        ++stones;
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0x22u) << "the clone's plain effect";
        EXPECT_EQ(d.textures[1], nullptr) << "no bump map";
      } else if (d.textures[0] == moss) {
        ++mosses;
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0x22u) << "its own material";
      }
    }
    EXPECT_EQ(stones, listed);
    EXPECT_EQ(mosses, listed);
  };
  auto expectOriginals = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(bank->GetMesh(0)->GetMaterial(), bumpy);
    EXPECT_EQ(bank->GetMesh(1)->GetMaterial(), plain);
    // The scene's own draw of the bank shows the bump effect again.
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    bank->RenderMesh(device, 0);
    device->EndScene();
    ASSERT_EQ(journal.Draws().size(), 1u);
    EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_TEXTUREFACTOR], 0x44u);
    EXPECT_EQ(journal.Draws()[0].textures[0], stone);
    EXPECT_EQ(journal.Draws()[0].textures[1], bump);
  };

  Journal journal(device);
  RunFrame(journal);
  expectBankDraws(journal, "Render_water_reflection_texture", 1);
  expectBankDraws(journal, "Render_water_refraction_texture", 1);
  expectOriginals("after a frame");

  // Matched by a second line of the reflection's list (and no longer in the refraction, whose own
  // swap would hide the fault): two entries swap in turn; the first material still comes back.
  surface->RemoveUnderwaterObject(bank);
  surface->AddAbovewaterObject(bank);
  ASSERT_EQ(surface->GetReflectionEntries().size(), 2u);
  RunFrame(journal);
  expectBankDraws(journal, "Render_water_reflection_texture", 2);
  expectOriginals("after a frame with the bank listed twice");
}

}  // namespace
