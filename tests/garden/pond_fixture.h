// The pond over the headless device: a water object of the scene, a camera, effect files written to
// the main storage, the manual clock, and readers of the values that reached the compiled effect.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "Light.h"
#include "Scene/mesh_fixture.h"
#include "Timer.h"
#include "WaterfallPond.h"

// An effect that declares every semantic the pond knows, drawn by one fixed-function pass.
inline std::string EveryParameterEffect() {
  std::string text;
  // Parameter i is named p<i> and tied to its semantic, and its type follows from how the semantic
  // begins: "Texture" gives texture, "Matrix" gives float4x4 and anything else float4. Scalars are
  // therefore float4 too, which lets Vector read them all alike.
  for (int i = 0; i < CWaterfallPond::kParameterCount; ++i) {
    const std::string semantic = CWaterfallPond::GetSemantic(static_cast<CWaterfallPond::Parameter>(i));
    const char* type = semantic.compare(0, 7, "Texture") == 0  ? "texture"
                       : semantic.compare(0, 6, "Matrix") == 0 ? "float4x4"
                                                               : "float4";
    text += std::string(type) + " p" + std::to_string(i) + " : " + semantic + ";\n";
  }
  // The pass uses none of the parameters, so what the pond writes stays in the effect to be read
  // back.
  return text + "technique main { pass p0 { TextureFactor = 0x11; } }\n";
}

// Puts a pond over the mesh fixture's scene and device. Tests change the pond, draw with Frame and
// then read the effect's parameters through Vector, TextureOf and Matrix. Those three use the
// pond's effect without a null check, so it must be loaded by then.
class PondFixture : public MeshFixture {
 protected:
  typedef CWaterfallPond P;

  void SetUp() override {
    MeshFixture::SetUp();
    // The manual clock is installed before the timers are reset and updated, so they start from
    // its time and move only when NextFrame advances it.
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    GetGlobalTimer()->Update();
    water = new GeomObject("Water");
    scene->AddObject(water);
    water->AddMesh(new Mesh(Grid(2, 2), scene.get(), water, 0, false));
    // The water level of 1.5 is the base of the clip planes and water positions the tests expect.
    D3DXMatrixTranslation(&water->m_mWorld, 0, 0, 1.5f);
    camera = new Camera("Eye");
    scene->AddObject(camera);
    camera->SetPosition(D3DXVECTOR3(1, -20, 10));
    camera->SetTargetPoint(D3DXVECTOR3(1, 1, 1.5f));
    D3DXMATRIX root;
    D3DXMatrixIdentity(&root);
    // The camera takes its place from this update; the identity stands for a parent without a
    // transform.
    camera->UpdateWorldMatrix(&root);
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetRefractionEnabled(false);  // the depth passes are not drawn here
  }
  void TearDown() override {
    // The pond goes first, because it was given raw pointers to the light list, the camera and the
    // water. The textures and lights follow, and the base class takes down the rest last.
    pond.reset();
    for (IUnknown* p : textures) p->Release();
    textures.clear();
    lights.reset();
    ResetGlobalTimers();
    MeshFixture::TearDown();
  }

  // The draws of one frame.
  std::vector<platform_testing::DrawRecord> Frame() {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pond->Render();
    device->EndScene();
    return journal.Draws();
  }
  // Clock first, then timer: the timer picks up the new time only when it is updated.
  void NextFrame(double ms) {
    platform_testing::AdvanceClockMs(ms);
    GetGlobalTimer()->Update();
  }
  // A 1 x 1 texture of one colour. The list keeps its reference until TearDown, so callers must
  // not release it.
  IDirect3DTexture9* Texture(DWORD colour) {
    IDirect3DTexture9* t = FilledTexture(1, 1, {colour});
    textures.push_back(t);
    return t;
  }
  IDirect3DCubeTexture9* Cube() {
    IDirect3DCubeTexture9* t = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    textures.push_back(t);
    return t;
  }
  // A light list holding one light with its position and specular colour.
  LightList* OneLight() {
    // Later calls return the same list, so the scene gets only one such light.
    if (lights) return lights.get();
    lights.reset(new LightList());
    ScenePack::Scene archive;
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    Light* light = new Light(*scenepack::AddLight(&archive, "Sun", ScenePack::Light::POINT, world));
    scene->AddObject(light);
    light->GetD3DLight().Position = {4, 5, 6};
    // Three different values, so exchanged colour channels would show.
    light->SetSpecular(0.25f, 0.5f, 0.75f);
    lights->Add(light, true);
    return lights.get();
  }

  D3DXVECTOR4 Vector(P::Parameter p) {
    // Starts at -1 in each component, so a read that writes nothing doesn't pass for a zero.
    D3DXVECTOR4 v(-1, -1, -1, -1);
    EXPECT_EQ(pond->GetEffect()->GetVector(pond->GetParameterHandle(p), &v), S_OK) << P::GetSemantic(p);
    return v;
  }
  IDirect3DBaseTexture9* TextureOf(P::Parameter p) {
    IDirect3DBaseTexture9* t = nullptr;
    EXPECT_EQ(pond->GetEffect()->GetTexture(pond->GetParameterHandle(p), &t), S_OK) << P::GetSemantic(p);
    // GetTexture adds a reference, which is given back at once. The returned pointer is for
    // comparing and carries no ownership.
    if (t) t->Release();
    return t;
  }
  D3DXMATRIX Matrix(P::Parameter p) {
    D3DXMATRIX m;
    EXPECT_EQ(pond->GetEffect()->GetMatrix(pond->GetParameterHandle(p), &m), S_OK) << P::GetSemantic(p);
    return m;
  }
  static void ExpectVector(const D3DXVECTOR4& actual, const D3DXVECTOR4& expected, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << " [" << i << "]";
  }
  // Allows 1e-5 per element, since matrices are products with rounding; ExpectVector allows only a
  // few units in the last place.
  static void ExpectMatrix(const D3DXMATRIX& actual, const D3DXMATRIX& expected, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " [" << i << "]";
  }
  // Times the text stands in the log (a message may span lines).
  static int Occurrences(const std::string& text) {
    const std::string log = GetMainLog()->GetText();
    int n = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" stands twice
    // in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Counts messages equal to the whole text, line end included, unlike Occurrences, which also
  // finds parts.
  static int CountLines(const std::string& text) {
    int n = 0;
    for (const std::string& line : LogMessages())
      if (line == text) ++n;
    return n;
  }

  GeomObject* water = nullptr;
  Camera* camera = nullptr;
  std::unique_ptr<CWaterfallPond> pond;
  std::unique_ptr<LightList> lights;
  // One reference each, released in TearDown.
  std::vector<IUnknown*> textures;
};
