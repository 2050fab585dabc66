// Material effects: the effect chosen by the present maps, map variables bound only where passes
// read them, the engine's standard values against the headless device and an applied light list,
// the warm-up, the fixed-function fallback and the normalization cube map.
#include <cfloat>
#include <fstream>
#include <memory>

#include "Camera.h"
#include "EffectManager.h"
#include "Light.h"
#include "LuaEnvironment.h"
#include "Material.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "Storage.h"
#include "graphics_fixture.h"

namespace {

using platform_testing::Journal;

// Joins the pieces into one effect document. Each entry of maps becomes its own Texture element,
// so a repeated name asks for that map twice. The passes text goes in as it is and must hold whole
// Technique elements, or nothing for an effect without techniques.
std::string MaterialDocument(const std::string& name, const std::vector<std::string>& maps, const std::string& passes) {
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& map : maps) text += "<Texture>" + map + "</Texture>";
  return text + "</Condition>" + passes + "</Effect>";
}

// Wraps the body in a single pass of a single technique, which is why callers expect a pass count
// of 1.
std::string Technique1(const std::string& body) { return "<Technique><Name>T</Name><Pass>" + body + "</Pass></Technique>"; }

// An arraySize of 0 leaves the attribute out, which gives the single form of the constant; the
// light array test passes 4.
std::string Constant(const std::string& type, const std::string& name, int arraySize = 0) {
  std::string text = "<VertexShaderConstant Type=\"" + type + "\"";
  if (arraySize) text += " ArraySize=\"" + std::to_string(arraySize) + "\"";
  return text + " Value=\"Variable:" + name + "\"/>";
}

class MaterialEffectTest : public GraphicsFixture {
 protected:
  // The effect manager is destroyed before the storage is emptied and pointed at a fresh folder,
  // so no effects loaded by an earlier test remain. The timer is set to 0 because the animation
  // and Time checks rely on absolute times.
  void SetUp() override {
    GraphicsFixture::SetUp();
    ResetGlobalTimers();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.f);
    EffectManager::DestroyInstance();
    ResetLuaTextState();
    ResetMainStorage();
    folder = platform_testing::UseFreshRoot();
    disk.SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(&disk, true);
  }
  // The base teardown goes first, while the effect manager and the storage still exist. The disk
  // is a member of the fixture, so it has to be taken out of the main storage before the fixture
  // is destroyed.
  void TearDown() override {
    GraphicsFixture::TearDown();
    EffectManager::DestroyInstance();
    GetMainStorage()->RemoveStorage(&disk);
    ResetMainStorage();
    ResetLuaTextState();
    ResetGlobalTimers();
  }
  // Drops everything that can hold device resources. The normalization cube map is static and
  // would otherwise carry over from one test to the next, while the test of its failed creation
  // needs to start without one.
  void ReleaseSharedObjects() override {
    GraphicsFixture::ReleaseSharedObjects();
    materials.clear();
    lights.clear();
    lightList.reset();
    for (IUnknown* p : held) p->Release();
    held.clear();
    MaterialEffect::ReleaseNormalizationCubeMap();
  }

  // Binary mode keeps the line ends as given. The tests write their documents before they first
  // ask for an effect.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }

  // Creates a material whose present maps and name pattern are set but whose effect is not yet
  // chosen; the caller runs SelectEffect and SelectTechnique when the rest of the state is ready.
  // The fixture owns it, and the pointer stays good while more materials are added, because the
  // vector holds pointers and not the materials themselves.
  Material* NewMaterial(const std::string& name, std::initializer_list<MapId> present,
                        const char* pattern = "Basic.*") {
    materials.emplace_back(new Material);
    Material* material = materials.back().get();
    material->SetName(name);
    for (MapId id : present) material->GetMaterialEffect().SetMapPresent(id, true);
    material->GetMaterialEffect().SetEffectNamePattern(pattern);
    return material;
  }

  // The reference from CreateTexture goes to held, which releases it at the end, so callers must
  // not release the result.
  IDirect3DTexture9* NewTexture() {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    held.push_back(texture);
    return texture;
  }

  // An enabled point light at the position, applied in list order.
  Light* NewLight(const std::string& name, D3DXVECTOR3 position, D3DCOLORVALUE diffuse, D3DCOLORVALUE specular) {
    ScenePack::Light message;
    message.mutable_object()->set_name(name);
    message.set_type(ScenePack::Light::POINT);
    const auto colour = [](ScenePack::Color* c, D3DCOLORVALUE v) {
      c->set_r(v.r);
      c->set_g(v.g);
      c->set_b(v.b);
      c->set_a(v.a);
    };
    colour(message.mutable_diffuse(), diffuse);
    colour(message.mutable_specular(), specular);
    // Ambient, range and attenuation are the same for every light made here. The expected values
    // further down are worked out from these numbers, so changing one here changes them too.
    colour(message.mutable_ambient(), {0.1f, 0.2f, 0.3f, 1.f});
    message.set_range(20.f);
    message.set_attenconst(1.f);
    message.set_attenlinear(0.5f);
    message.set_attenquad(0.25f);
    lights.emplace_back(new Light(message));
    Light* light = lights.back().get();
    light->Enable();
    // Comes back as -1/4 in the second component of ShaderLightParameters, next to -1/20 from the
    // range.
    light->SetShaderAttenuationSmooth(4.f);
    light->SetPosition(position);
    D3DXMATRIX root;
    D3DXMatrixIdentity(&root);
    // With an identity parent the world position equals the position passed in.
    light->UpdateWorldMatrix(&root);
    if (!lightList) lightList.reset(new LightList);
    lightList->Add(light, true);
    return light;
  }

  // Gives the live variable and not a copy, so a test can plant a value and see whether it gets
  // overwritten. The material must already have a technique, as the pointer is followed without a
  // check.
  static EffectVariable& Variable(Material* material, const std::string& name) {
    return *material->GetMaterialEffect().GetTechnique()->GetVariable(name);
  }

  std::string folder;
  // Main storage is given the address of this member, so it has to be unregistered before it goes.
  Storage::CDiskStorage disk;
  std::vector<std::unique_ptr<Material>> materials;
  std::vector<std::unique_ptr<Light>> lights;
  std::unique_ptr<LightList> lightList;
  // Each entry stands for one reference that is released exactly once.
  std::vector<IUnknown*> held;
};

// Checks the type before the values, and labels each component with its index so that a failure
// shows which one is off.
void ExpectVector(const EffectVariable& v, D3DXVECTOR4 expected, const std::string& what) {
  EXPECT_EQ(v.m_Type, TVVector) << what;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(v.m_vValue[i], expected[i], 1e-5f) << what << " [" << i << "]";
}

// The present maps must match a condition exactly, neither more nor fewer. Diffuse and
// DiffuseAlpha both count as "Diffuse", so having the two together matches the document that lists
// it twice. Diffuse, Bump and Light find nothing, although an effect for Diffuse and Bump exists.
TEST_F(MaterialEffectTest, PresentMapsChooseTheEffect) {
  const std::string pass = Technique1("");
  Write("A_DIFFUSE.XML", MaterialDocument("BasicDiffuse", {"Diffuse"}, pass));
  Write("B_TWICE.XML", MaterialDocument("BasicTwice", {"Diffuse", "Diffuse"}, pass));
  Write("C_BUMP.XML", MaterialDocument("BasicDiffuseBump", {"Diffuse", "Bump"}, pass));
  // Has the same condition as BasicDiffuse, yet it is not picked until the material set is named
  // "Night".
  Write("Z_NIGHT.XML", MaterialDocument("Night.BasicDiffuse", {"Diffuse"}, pass));
  struct Case {
    std::initializer_list<MapId> present;
    const char* found;  // null: none
  } cases[] = {
      {{MapDiffuse}, "BasicDiffuse"},
      {{MapDiffuseAlpha}, "BasicDiffuse"},
      {{MapDiffuse, MapDiffuseAlpha}, "BasicTwice"},
      {{MapDiffuse, MapBump}, "BasicDiffuseBump"},
      {{MapBump}, nullptr},
      {{MapDiffuse, MapBump, MapLight}, nullptr},
  };
  for (const Case& c : cases) {
    Material* material = NewMaterial("Rock", c.present);
    material->GetMaterialEffect().SelectEffect();
    EXPECT_EQ(material->GetMaterialEffect().IsEffectFound(), c.found != nullptr);
    // The effect is only read where one is expected, since a new material has none after a failed
    // search.
    if (c.found) {
      EXPECT_EQ(material->GetMaterialEffect().GetEffect().GetName(), c.found);
    }
    // Each case uses a new material, so finding an effect is a change and finding none is not.
    EXPECT_EQ(material->GetMaterialEffect().IsEffectChanged(), c.found != nullptr);
  }
  EXPECT_TRUE(Logged("Rock: FAILED to find suitable effect \"Basic.*\" with maps: Bump\n"));
  EXPECT_TRUE(Logged("Rock: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Bump Light\n"));

  // A failed search keeps the effect found before; the material set's own effect is preferred.
  Material* material = NewMaterial("Moss", {MapDiffuse});
  MaterialEffect& effect = material->GetMaterialEffect();
  effect.SelectEffect();
  // Diffuse with Light has no document, so this search fails and the earlier choice has to survive
  // it.
  effect.SetMapPresent(MapLight, true);
  effect.SelectEffect();
  EXPECT_EQ(effect.GetEffect().GetName(), "BasicDiffuse");
  EffectManager::GetInstance(GetMainStorage())->SetMaterialSetName("Night");
  // Back to Diffuse alone, which both BasicDiffuse and Night.BasicDiffuse accept; the set name now
  // decides between them.
  effect.SetMapPresent(MapLight, false);
  effect.SelectEffect();
  EXPECT_EQ(effect.GetEffect().GetName(), "Night.BasicDiffuse");
}

// A binding records which of a map's variables the technique reads, and only those are written.
// The pass here reads the texture, the coordinate index and the V address mode, but neither the U
// mode nor the transform matrix.
TEST_F(MaterialEffectTest, MapVariablesAreBoundWherePassesReadThem) {
  Write("DIFFUSE.XML",
        MaterialDocument("BasicDiffuse", {"Diffuse"},
                 Technique1("<Stage><Texture Value=\"Variable:Diffuse\"/>"
                            "<TextureStageState State=\"TEXCOORDINDEX\" Value=\"Variable:DiffuseTexCoordIndex\"/>"
                            "<SamplerState State=\"ADDRESSV\" Value=\"Variable:DiffuseAddressV\"/></Stage>")));
  Material* material = NewMaterial("Bark", {MapDiffuse});
  MaterialEffect& effect = material->GetMaterialEffect();
  IDirect3DTexture9* first = NewTexture();
  effect.GetDiffuseMap().AddTexture(first);
  // The two modes differ, so a mix-up of U and V would show in the DiffuseAddressV check.
  effect.GetDiffuseMap().SetAddressModes(D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP);
  effect.SelectEffect();
  effect.SelectTechnique();
  ASSERT_TRUE(effect.IsTechniqueValid());
  // 0x23 has three bits set, one for each of the three Diffuse variables the pass reads. Bump is
  // not read, so its bits are 0.
  EXPECT_EQ(effect.GetMapBindings()[MapDiffuse].m_nBits, 0x23);
  EXPECT_EQ(effect.GetMapBindings()[MapBump].m_nBits, 0);
  // Nothing is created in the technique by binding.
  EXPECT_EQ(effect.GetTechnique()->GetVariables().count("DiffuseTransformMatrix"), 0u);
  EXPECT_EQ(effect.GetTechnique()->GetVariables().count("DiffuseAddressU"), 0u);
  EXPECT_EQ(Variable(material, "Diffuse").m_pTexture, first);
  EXPECT_EQ(Variable(material, "DiffuseAddressV").m_dwValue, static_cast<DWORD>(D3DTADDRESS_CLAMP));

  // An unchanged map is not written again per pass, but is when the maps are bound again.
  Variable(material, "DiffuseTexCoordIndex").m_dwValue = 77;
  effect.ApplyPass(0);
  EXPECT_EQ(Variable(material, "DiffuseTexCoordIndex").m_dwValue, 77u);
  // Binding writes the values again even though the map has not changed, so the planted 77 gives
  // way to the map's own index 0.
  effect.BindMapVariables();
  EXPECT_EQ(Variable(material, "DiffuseTexCoordIndex").m_dwValue, 0u);
  // A change is written at the next pass; playing frames are written every pass.
  IDirect3DTexture9* second = NewTexture();
  effect.GetDiffuseMap().ClearTextures();
  effect.GetDiffuseMap().AddTexture(second);
  effect.ApplyPass(0);
  EXPECT_EQ(Variable(material, "Diffuse").m_pTexture, second);
  effect.GetDiffuseMap().AddTexture(first);
  // The map now holds second as frame 0 and first as frame 1. At speed 2 and time 0.6 the position
  // is 0.6 * 2 = 1.2, which falls in frame 1.
  effect.SetMapAnimationSpeed(2, MapDiffuse);
  GetGlobalTimer()->SetTime(0.6f);
  Variable(material, "Diffuse").m_pTexture = nullptr;
  effect.ApplyPass(0);
  EXPECT_EQ(Variable(material, "Diffuse").m_pTexture, first);
}

// Every standard variable, single forms: device and scene state in, variable value out.
TEST_F(MaterialEffectTest, StandardVariablesTakeTheDeviceAndSceneState) {
  // Pairs each variable with the way the pass reads it. Matrices and vectors go through shader
  // constants, while plain DWORD values need a render state to carry them; WRAP0 and WRAP1 serve
  // only as such carriers.
  const struct {
    const char* name;
    const char* type;  // "Matrix", "Float4", a render state, or "Texture"
  } reads[] = {
      {"WorldViewProjectionMatrix", "Matrix"}, {"ViewProjectionMatrix", "Matrix"},
      {"WorldViewMatrix", "Matrix"}, {"WorldMatrix", "Matrix"},
      {"InverseWorldMatrix", "Matrix"}, {"InverseTransposeWorldMatrix", "Matrix"},
      {"InverseTransposeWorldViewMatrix", "Matrix"}, {"InverseTransposeViewMatrix", "Matrix"},
      {"ProjectionMatrix", "Matrix"}, {"ViewMatrix", "Matrix"},
      {"EyePosition", "Float4"}, {"MaterialDiffuse", "Float4"},
      {"FogColor", "Float4"}, {"FogDensity", "Float4"},
      {"FogLinearParameters", "Float4"}, {"AmbientColor", "Float4"},
      {"Time", "Float4"}, {"DepthBias", "Float4"},
      {"ClipPlane", "Float4"}, {"LightPosition", "Float4"},
      {"LightRangeValues", "Float4"}, {"LightMaterialAmbient", "Float4"},
      {"LightMaterialDiffuse", "Float4"}, {"LightMaterialSpecular", "Float4"},
      {"LightRange", "Float4"}, {"LightDirection", "Float4"},
      {"ShaderLightParameters", "Float4"}, {"TextureFactor", "TEXTUREFACTOR"},
      {"Ambient", "AMBIENT"}, {"EnvironmentType", "WRAP0"},
      {"SpecularType", "WRAP1"}, {"NormalizationCubeMap", "Texture"},
  };
  std::string body;
  for (const auto& r : reads) {
    const std::string type = r.type;
    if (type == "Matrix" || type == "Float4")
      body += Constant(type, r.name);
    else if (type == "Texture")
      body += std::string("<Stage><Texture Value=\"Variable:") + r.name + "\"/></Stage>";
    else
      body += "<RenderState State=\"" + type + "\" Value=\"Variable:" + r.name + "\"/>";
  }
  // The condition names the two maps that the material below marks as present, so the search finds
  // this effect.
  Write("ALL.XML", MaterialDocument("BasicAll", {"Projection", "Specular"}, Technique1(body)));

  // The state in force.
  Camera camera("eye");
  D3DXMATRIX at;
  D3DXMatrixTranslation(&at, 4.f, 5.f, 6.f);
  camera.SetTransform(at);
  D3DXMATRIX root;
  D3DXMatrixIdentity(&root);
  camera.UpdateWorldMatrix(&root);
  camera.Apply();
  D3DXMATRIX world, view, projection;
  D3DXMatrixTranslation(&world, 1.f, 2.f, 3.f);
  D3DXMatrixScaling(&view, 2.f, 2.f, 2.f);
  D3DXMatrixScaling(&projection, 1.f, 1.f, 0.5f);
  // Set after the camera was applied, so these transforms are the ones in force. EyePosition still
  // gives the camera's (4, 5, 6), which shows that it comes from the camera and not from the view
  // matrix.
  manager->SetTransform(D3DTS_WORLD, &world);
  manager->SetTransform(D3DTS_VIEW, &view);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  manager->SetRenderState(D3DRS_FOGCOLOR, 0x80FF4000);
  // Render states are DWORDs, so float states are passed as the bits of the float and not as a
  // converted number.
  manager->SetRenderState(D3DRS_FOGDENSITY, FloatDword(0.25f));
  manager->SetRenderState(D3DRS_FOGSTART, FloatDword(10.f));
  manager->SetRenderState(D3DRS_FOGEND, FloatDword(110.f));
  manager->SetRenderState(D3DRS_AMBIENT, 0x00336699);
  manager->SetRenderState(D3DRS_DEPTHBIAS, FloatDword(0.125f));
  // Bit 0 enables clip plane 0, the one set just below.
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  const float plane[4] = {0.f, 1.f, 0.f, -2.f};
  device->SetClipPlane(0, plane);
  D3DMATERIAL9 material{};
  material.Diffuse = {0.5f, 0.25f, 1.f, 0.75f};
  material.Ambient = {1.f, 0.5f, 1.f, 1.f};
  material.Specular = {1.f, 1.f, 1.f, 1.f};
  device->SetMaterial(&material);
  NewLight("Sun", {3.f, 4.f, 5.f}, {0.5f, 1.f, 0.25f, 1.f}, {0.5f, 0.5f, 0.5f, 1.f});
  NewLight("Moon", {-1.f, 0.f, 2.f}, {1.f, 1.f, 1.f, 1.f}, {1.f, 1.f, 1.f, 1.f});
  // Puts the lights on the device in list order: Sun in slot 0 and Moon in slot 1. The slot
  // numbers are used again below to switch them off.
  lightList->Apply();

  Material* mat = NewMaterial("Pond", {MapProjection, MapSpecular});
  MaterialEffect& effect = mat->GetMaterialEffect();
  // 128 is 0x80, which turns up as the alpha byte of TextureFactor, 0x80000000.
  effect.GetProjectionMap().SetOpacity(128);
  effect.GetProjectionMap().AddTexture(NewTexture());
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
  held.push_back(cube);
  // Specular gets a cube while Projection has an ordinary texture, so SpecularType is expected to
  // be 3 and EnvironmentType 2.
  effect.GetSpecularMap().SetCubeTexture(cube);
  GetGlobalTimer()->SetTime(2.5f);
  effect.SelectEffect();
  // Selecting the technique also fills the variables, so all the device, light, map and timer
  // state has to be in place before this call.
  effect.SelectTechnique();
  ASSERT_TRUE(effect.IsTechniqueValid());

  // Takes sixteen numbers in memory order, row by row; a shorter list would be read past its end.
  const auto rows = [](std::initializer_list<float> v) { return D3DXMATRIX(v.begin()); };
  // Variables hold the transpose of the Direct3D matrix, so a translation sits in the fourth
  // column. The world moves by (1, 2, 3) and the view scales by 2, giving (2, 4, 6) for WorldView;
  // the projection halves z, giving (2, 4, 3) and a z scale of 1. For the inverse transposes the
  // two transpositions cancel, so the inverse's translation (-1, -2, -3) stays in the last row.
  const struct {
    const char* name;
    D3DXMATRIX value;
  } matrices[] = {
      {"WorldViewProjectionMatrix", rows({2, 0, 0, 2, 0, 2, 0, 4, 0, 0, 1, 3, 0, 0, 0, 1})},
      {"ViewProjectionMatrix", rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
      {"WorldViewMatrix", rows({2, 0, 0, 2, 0, 2, 0, 4, 0, 0, 2, 6, 0, 0, 0, 1})},
      {"WorldMatrix", rows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1})},
      {"InverseWorldMatrix", rows({1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1})},
      {"InverseTransposeWorldMatrix", rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1})},
      {"InverseTransposeWorldViewMatrix", rows({.5f, 0, 0, 0, 0, .5f, 0, 0, 0, 0, .5f, 0, -1, -2, -3, 1})},
      {"InverseTransposeViewMatrix", rows({.5f, 0, 0, 0, 0, .5f, 0, 0, 0, 0, .5f, 0, 0, 0, 0, 1})},
      {"ProjectionMatrix", projection},
      {"ViewMatrix", view},
  };
  for (const auto& m : matrices) {
    const EffectVariable& v = Variable(mat, m.name);
    EXPECT_EQ(v.m_Type, TVMatrix) << m.name;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(v.m_mValue[i], m.value[i], 1e-5f) << m.name << " [" << i << "]";
  }
  // Colours in a DWORD have 0 to 255 per channel, so each byte is scaled to the range 0 to 1.
  const float k = 1.f / 255.f;
  // FogColor 0x80FF4000 splits into alpha 80, red FF, green 40 and blue 00, with alpha last in the
  // vector. The fog scale is 1 / (110 - 10) = 0.01. Light colours are multiplied by the material:
  // red diffuse is 0.5 * 0.5 = 0.25. Ambient adds the global colour to the light's first, so green
  // is 0.5 * (0.2 + 0.4) = 0.3. The single specular form is also scaled by 3.3, so 0.5 becomes
  // 1.65 and alpha 1 becomes 3.3.
  const struct {
    const char* name;
    D3DXVECTOR4 value;
  } vectors[] = {
      {"EyePosition", {4, 5, 6, 0}},
      {"MaterialDiffuse", {0.5f, 0.25f, 1.f, 0.75f}},
      {"FogColor", {1.f, 0x40 * k, 0.f, 0x80 * k}},
      {"FogDensity", {0.25f, 0.25f, 0.25f, 0.25f}},
      {"FogLinearParameters", {0.01f, 110.f, 0.f, 0.f}},
      {"AmbientColor", {0x33 * k, 0x66 * k, 0x99 * k, 0.f}},
      {"Time", {2.5f, 2.5f, 2.5f, 2.5f}},
      {"DepthBias", {0.125f, 0.f, 0.f, 0.f}},
      {"ClipPlane", {0.f, 1.f, 0.f, -2.f}},
      {"LightPosition", {3.f, 4.f, 5.f, 0.f}},  // the first enabled light
      {"LightRangeValues", {1.f, 0.5f, 0.25f, 0.08f}},
      {"LightMaterialAmbient", {1.f * (0.1f + 0x33 * k), 0.5f * (0.2f + 0x66 * k), 1.f * (0.3f + 0x99 * k), 0.f}},
      {"LightMaterialDiffuse", {0.25f, 0.25f, 0.25f, 1.f}},
      {"LightMaterialSpecular", {1.65f, 1.65f, 1.65f, 3.3f}},
      {"LightRange", {20.f, 20.f, 20.f, 20.f}},  // the light of pass 0's slot
      {"LightDirection", {0.f, 0.f, -1.f, 0.f}},
      {"ShaderLightParameters", {-1.f / 20.f, -1.f / 4.f, 6.f, 1.f / 6.f}},
  };
  for (const auto& v : vectors) ExpectVector(Variable(mat, v.name), v.value, v.name);
  const struct {
    const char* name;
    DWORD value;
  } dwords[] = {
      {"TextureFactor", 0x80000000},  // Projection's opacity without a Diffuse map
      {"Ambient", 0x00336699},
      {"EnvironmentType", 2},  // no cube
      {"SpecularType", 3},
  };
  for (const auto& d : dwords) EXPECT_EQ(Variable(mat, d.name).m_dwValue, d.value) << d.name;
  // The getter returns the shared cube map, so the variable must hold that same pointer and not a
  // texture of its own.
  ASSERT_NE(MaterialEffect::GetNormalizationCubeMap(), nullptr);
  EXPECT_EQ(Variable(mat, "NormalizationCubeMap").m_pTexture, MaterialEffect::GetNormalizationCubeMap());

  // The light index picks the applied light; one past the list writes nothing.
  effect.UpdateStandardVariables(1);
  ExpectVector(Variable(mat, "LightRange"), {20.f, 20.f, 20.f, 20.f}, "second light");
  for (const char* name : {"LightRange", "LightDirection", "ShaderLightParameters"})
    Variable(mat, name).m_vValue = D3DXVECTOR4(7.f, 7.f, 7.f, 7.f);
  // Two lights are applied, so 2 is the first index past the end; -1 checks the lower side. The
  // planted sevens would show any write.
  effect.UpdateStandardVariables(2);
  effect.UpdateStandardVariables(-1);
  for (const char* name : {"LightRange", "LightDirection", "ShaderLightParameters"})
    ExpectVector(Variable(mat, name), {7.f, 7.f, 7.f, 7.f}, name);

  // No enabled light: positions and ranges keep their values, the colours count as black.
  Variable(mat, "LightPosition").m_vValue = D3DXVECTOR4(9.f, 9.f, 9.f, 9.f);
  // Both slots have to be off, as the variables otherwise take the first light that is enabled.
  manager->LightEnable(0, FALSE);
  manager->LightEnable(1, FALSE);
  effect.UpdateStandardVariables(0);
  ExpectVector(Variable(mat, "LightPosition"), {9.f, 9.f, 9.f, 9.f}, "no light");
  // Black here means red, green and blue of 0. Diffuse keeps its alpha of 1, while the specular
  // alpha falls to 0 as well.
  ExpectVector(Variable(mat, "LightMaterialDiffuse"), {0.f, 0.f, 0.f, 1.f}, "no light");
  ExpectVector(Variable(mat, "LightMaterialSpecular"), {0.f, 0.f, 0.f, 0.f}, "no light");
}

// Two lights are given to arrays of four. Position, diffuse, range and direction fill the spare
// entries, while specular, the shader parameters, the range values and ambient shorten their count
// to the 2 lights in use.
TEST_F(MaterialEffectTest, LightArraysFillTheirCapacity) {
  std::string body;
  for (const char* name : {"LightPosition", "LightMaterialDiffuse", "LightRange", "LightDirection",
                           "LightMaterialSpecular", "ShaderLightParameters", "LightRangeValues",
                           "LightMaterialAmbient"})
    body += Constant("Float4Array", name, 4);
  Write("ARRAYS.XML", MaterialDocument("BasicArrays", {"Diffuse"}, Technique1(body)));
  D3DMATERIAL9 material{};
  // A white material leaves the light colours as they are, so the expected diffuse and specular
  // entries equal the lights' own colours.
  material.Diffuse = material.Specular = material.Ambient = {1.f, 1.f, 1.f, 1.f};
  device->SetMaterial(&material);
  NewLight("A", {1.f, 2.f, 3.f}, {0.5f, 0.5f, 0.5f, 1.f}, {0.25f, 0.25f, 0.25f, 1.f});
  NewLight("B", {4.f, 5.f, 6.f}, {1.f, 0.f, 0.f, 1.f}, {1.f, 1.f, 1.f, 1.f});
  lightList->Apply();
  Material* mat = NewMaterial("Lamp", {MapDiffuse});
  mat->GetMaterialEffect().SelectEffect();
  mat->GetMaterialEffect().SelectTechnique();
  // Spare positions are put as far away as a float allows, with w at 0 where a real light has 1.
  // The other padded arrays use zeros.
  const D3DXVECTOR4 far(FLT_MAX, FLT_MAX, FLT_MAX, 0.f), zero(0.f, 0.f, 0.f, 0.f);
  // The array forms differ from the single ones: a position has w 1 instead of 0, a range has w 0
  // instead of repeating 20, and specular is not scaled, so 0.25 stays 0.25.
  const struct {
    const char* name;
    std::vector<D3DXVECTOR4> entries;
  } cases[] = {
      {"LightPosition", {{1, 2, 3, 1}, {4, 5, 6, 1}, far, far}},
      {"LightMaterialDiffuse", {{0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, zero, zero}},
      {"LightRange", {{20, 20, 20, 0}, {20, 20, 20, 0}, zero, zero}},
      {"LightDirection", {{0, 0, -1, 0}, {0, 0, -1, 0}, zero, zero}},
      {"LightMaterialSpecular", {{0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}}},
      {"ShaderLightParameters", {{-0.05f, -0.25f, 6, 1.f / 6.f}, {-0.05f, -0.25f, 6, 1.f / 6.f}}},
  };
  for (const auto& c : cases) {
    const EffectVariable& v = Variable(mat, c.name);
    EXPECT_EQ(v.m_Type, TVVectorArray) << c.name;
    // Stops the test if the count is off, because the loop below indexes the array by the expected
    // size.
    ASSERT_EQ(v.m_VectorCount, c.entries.size()) << c.name;
    for (size_t i = 0; i < c.entries.size(); ++i)
      for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(v.m_pVectorArray[i][j], c.entries[i][j]) << c.name << " " << i;
  }
  EXPECT_EQ(Variable(mat, "LightRangeValues").m_VectorCount, 2u);
  EXPECT_EQ(Variable(mat, "LightMaterialAmbient").m_VectorCount, 2u);
}

// Selecting a technique runs its pass once as a warm-up. The pass turns fog on, so fog being off
// afterwards, in the manager's cache as well as on the device, shows that the states were put
// back.
TEST_F(MaterialEffectTest, WarmUpPutsTheCachedStatesBack) {
  Write("FOG.XML", MaterialDocument("BasicFog", {"Diffuse"},
                            Technique1("<RenderState State=\"FOGENABLE\" Value=\"TRUE\"/>"
                                       "<RenderState State=\"AMBIENT\" Value=\"Variable:Ambient\"/>")));
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_AMBIENT, 0x00102030);
  Material* mat = NewMaterial("Fern", {MapDiffuse});
  Journal journal(device);
  // Clearing after the states above are set leaves only the calls made by the selection.
  journal.Clear();
  mat->GetMaterialEffect().SelectEffect();
  mat->GetMaterialEffect().SelectTechnique();
  EXPECT_FALSE(journal.CallsNamed("SetRenderState").empty());  // the pass did run
  EXPECT_EQ(manager->GetRenderState(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));
  EXPECT_EQ(DeviceRenderState(D3DRS_AMBIENT), 0x00102030u);
  // A depth of 0 means that each push made during the warm-up was matched by a pop.
  EXPECT_EQ(manager->GetPushDepth(), 0);
  EXPECT_EQ(mat->GetMaterialEffect().GetPassCount(), 1);
}

TEST_F(MaterialEffectTest, WithoutAnEffectTheFixedFunctionFallbackDraws) {
  Material* mat = NewMaterial("Stone", {MapDiffuse, MapBump});
  MaterialEffect& effect = mat->GetMaterialEffect();
  effect.SelectEffect();
  // The failed SelectEffect logs a warning of its own, so the log is emptied to leave only what
  // ApplyPass writes.
  ResetMainLog();
  // Starts stage 0 on a different operation, so SELECTARG1 in the draw can only come from the
  // fallback.
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Journal journal(device);
  effect.ApplyPass(0);
  // The second pass must not repeat the warning; the log is compared as a whole and may hold just
  // one line.
  effect.ApplyPass(0);
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{": FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Bump\n"});
  // The journal takes a snapshot of the stage states at each draw, so something has to be drawn.
  // Four floats per vertex match XYZRHW, the format for points already in screen space.
  const float triangle[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  device->SetFVF(D3DFVF_XYZRHW);
  ASSERT_EQ(device->BeginScene(), S_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(triangle[0])), S_OK);
  device->EndScene();
  ASSERT_FALSE(journal.Draws().empty());
  const auto& stages = journal.Draws().back().stageStates;
  // Stage 0 passes the diffuse colour and alpha straight through, and stage 1 ends the chain, so
  // no map is needed to draw.
  EXPECT_EQ(stages[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(stages[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_DIFFUSE));
  EXPECT_EQ(stages[0][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(stages[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_DIFFUSE));
  EXPECT_EQ(stages[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(stages[1][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_DISABLE));
}

// The first technique has one pass and reads no map; Shiny has two passes and reads Diffuse.
// Switching has to bind the maps anew, as the set of variables that are read changes with the
// technique.
TEST_F(MaterialEffectTest, TechniqueChosenByNameIsBoundAgain) {
  Write("TWO.XML", MaterialDocument("BasicTwo", {"Diffuse"},
                            Technique1("") +
                                "<Technique><Name>Shiny</Name><Pass><Stage><Texture Value=\"Variable:Diffuse\"/>"
                                "</Stage></Pass><Pass/></Technique>"));
  Material* mat = NewMaterial("Water", {MapDiffuse});
  MaterialEffect& effect = mat->GetMaterialEffect();
  EXPECT_FALSE(effect.SelectTechniqueByName("Shiny"));  // no effect yet
  IDirect3DTexture9* texture = NewTexture();
  effect.GetDiffuseMap().AddTexture(texture);
  effect.SelectEffect();
  effect.SelectTechnique();
  // The default choice is the first technique, which reads nothing, so the map has no bits set
  // although it holds a texture.
  EXPECT_EQ(effect.GetMapBindings()[MapDiffuse].m_nBits, 0);
  EXPECT_EQ(effect.GetPassCount(), 1);
  ASSERT_TRUE(effect.SelectTechniqueByName("Shiny"));
  EXPECT_EQ(effect.GetTechnique()->GetName(), "Shiny");
  EXPECT_EQ(effect.GetMapBindings()[MapDiffuse].m_nBits, 1);
  EXPECT_EQ(Variable(mat, "Diffuse").m_pTexture, texture);
  EXPECT_EQ(effect.GetPassCount(), 2);
  // The result tells whether the technique changed, so false covers both a name already in use and
  // an unknown one. In both cases the current technique stays.
  EXPECT_FALSE(effect.SelectTechniqueByName("Shiny"));  // already the one in use
  EXPECT_FALSE(effect.SelectTechniqueByName("Dull"));
  EXPECT_EQ(effect.GetTechnique()->GetName(), "Shiny");
}

TEST_F(MaterialEffectTest, ReloadedEffectsMarkMaterialsForAnotherChoice) {
  Write("DIFFUSE.XML", MaterialDocument("BasicDiffuse", {"Diffuse"}, Technique1("")));
  Material* mat = NewMaterial("Grass", {MapDiffuse});
  EffectManager* effects = EffectManager::GetInstance(GetMainStorage());
  // Taken after the material was made, so its own registration is included and has to be gone once
  // the material is destroyed.
  const size_t observers = effects->GetObserverCount();
  // Makes the first choice of effect and clears the dirty mark; without it the checks below could
  // not tell a new mark from the initial one.
  mat->Update();
  EXPECT_FALSE(mat->IsDirty());
  // Only the material's own effect (or its ambient one) concerns it.
  auto other = std::make_shared<Effect>();
  other->SetName("BasicBark");
  effects->NotifyObservers(other);
  EXPECT_FALSE(mat->IsDirty());
  // A separate object with the same name, which shows that the material compares effects by name
  // and not by address.
  auto reloaded = std::make_shared<Effect>();
  reloaded->SetName("BasicDiffuse");
  effects->NotifyObservers(reloaded);
  EXPECT_TRUE(mat->IsDirty());
  materials.clear();
  EXPECT_EQ(effects->GetObserverCount(), observers - 1);
}

// The effect itself is found, since its maps match; only the selection of a technique fails. The
// material must then give a null technique, and the push depth must be back at 0 on this path too.
TEST_F(MaterialEffectTest, EffectWithoutTechniquesIsReported) {
  Write("EMPTY.XML", MaterialDocument("BasicEmpty", {"Diffuse"}, ""));
  Material* mat = NewMaterial("Leaf", {MapDiffuse});
  mat->GetMaterialEffect().SelectEffect();
  ResetMainLog();
  mat->GetMaterialEffect().SelectTechnique();
  EXPECT_TRUE(Logged("Can't find valid technique in selected effect BasicEmpty\n"));
  EXPECT_FALSE(mat->GetMaterialEffect().IsTechniqueValid());
  EXPECT_EQ(mat->GetTechnique(), nullptr);
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

// Each texel stores a unit direction as a colour, with x in red, y in green and z in blue. A
// component of -1 becomes 0x00, 0 becomes 0x80 and 1 becomes 0xFF, so (0, -1, 0) reads 0x00800080.
// The alpha byte is 0.
TEST_F(MaterialEffectTest, NormalizationCubeHoldsUnitDirections) {
  ASSERT_TRUE(MaterialEffect::CreateNormalizationCubeMap());
  IDirect3DCubeTexture9* cube = MaterialEffect::GetNormalizationCubeMap();
  ASSERT_NE(cube, nullptr);
  const struct {
    D3DCUBEMAP_FACES face;
    UINT row, column;
    DWORD texel;
  } cases[] = {
      {D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0x00FF8080},  // (1, 0, 0)
      {D3DCUBEMAP_FACE_NEGATIVE_Y, 128, 128, 0x00800080},  // (0, -1, 0)
      {D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128, 0x008080FF},  // (0, 0, 1)
      {D3DCUBEMAP_FACE_NEGATIVE_Z, 128, 128, 0x00808000},  // (0, 0, -1)
  };
  for (const auto& c : cases) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(cube->LockRect(c.face, 0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
    // Pitch counts bytes, so the row offset is added to a byte pointer before the cast; the column
    // then counts whole DWORD texels.
    EXPECT_EQ(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + c.row * locked.Pitch)[c.column],
              c.texel)
        << c.face;
    cube->UnlockRect(c.face, 0);
  }

  // A face held locked: filling again stops there and says so; the texture is kept.
  D3DLOCKED_RECT held{};
  // A level that is already locked cannot be locked again, so the fill gets D3DERR_INVALIDCALL at
  // this face. D3DCUBEMAP_FACE_POSITIVE_Y has the value 2, the number in the message.
  ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 0, &held, nullptr, 0), S_OK);
  EXPECT_FALSE(MaterialEffect::CreateNormalizationCubeMap());
  cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 0);
  EXPECT_TRUE(LoggedLineEnding("FAILED to lock normalization cube map face 2: D3DERR_INVALIDCALL\n"));
}

TEST_F(MaterialEffectTest, NormalizationCubeThatCannotBeMadeIsNotTriedAgain) {
  // Only the first creation is made to fail. A second attempt would succeed, so the second null
  // result, together with the single recorded call, shows that the failure is remembered.
  platform_testing::FailNext("IDirect3DDevice9::CreateCubeTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  Journal journal(device);
  journal.Clear();
  EXPECT_EQ(MaterialEffect::GetNormalizationCubeMap(), nullptr);
  EXPECT_EQ(MaterialEffect::GetNormalizationCubeMap(), nullptr);
  EXPECT_EQ(journal.CallsNamed("CreateCubeTexture").size(), 1u);
  EXPECT_TRUE(Logged("Failed to create normalization cube map: D3DERR_OUTOFVIDEOMEMORY\n"));
}

TEST_F(MaterialEffectTest, TexCoordIndicesFollowTheMaps) {
  Material* mat = NewMaterial("Bush", {MapDiffuse, MapBump});
  MaterialEffect& effect = mat->GetMaterialEffect();
  // The map goes from a script variable name to a pointer to its value. Both entries start at null
  // so that a successful binding can be seen.
  LuaVariableMap variables = {{"BumpTexCoordIndex", nullptr}, {"OtherTexCoordIndex", nullptr}};
  auto bump = variables.find("BumpTexCoordIndex");
  auto other = variables.find("OtherTexCoordIndex");
  // Binding stores a pointer to the material's own index, so later changes are seen through it
  // without binding again. A name that belongs to none of the maps is refused.
  EXPECT_TRUE(effect.BindTexCoordIndexVariable(*bump));
  EXPECT_FALSE(effect.BindTexCoordIndexVariable(*other));
  ASSERT_NE(bump->second, nullptr);
  EXPECT_EQ(*bump->second, 0);
  ScenePack::TextureMap message;
  message.set_typename_("Bump");
  // Moves Bump from coordinate channel 0 to 1, the change that the bound pointer should show after
  // the refresh.
  message.set_texcoordchannel(1);
  Scene scene(device);
  effect.GetBumpMap().Load(message, TextureImageIndex(), &scene, "");
  effect.ApplyPass(0);  // no effect: the fallback, after the warning
  EXPECT_FALSE(effect.IsTexCoordChanged());  // without a technique nothing is read
  // Reads the channels from the maps directly, so the new index arrives even though no technique
  // was ever selected.
  effect.RefreshTexCoordIndices();
  EXPECT_TRUE(effect.IsTexCoordChanged());
  EXPECT_EQ(*bump->second, 1);
}

// A copy made by assignment draws with its own maps and overrides, not through its source's variables,
// and goes on drawing once the source changed and went.
TEST_F(MaterialEffectTest, AnAssignedCopyDrawsOnItsOwnAfterItsSourceChangedAndWent) {
  // The pass exposes two things a draw can record: the Diffuse texture in stage 0 and the Shine
  // override through the texture factor.
  Write("DIFFUSE.XML", MaterialDocument("BasicDiffuse", {"Diffuse"},
                                Technique1("<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"
                                           "<RenderState State=\"TEXTUREFACTOR\" Value=\"Variable:Shine\"/>")));
  auto source = std::make_unique<Material>();
  source->SetName("Bark");
  source->SetMapPresent(MapDiffuse, true);
  IDirect3DTexture9* first = NewTexture();
  IDirect3DTexture9* second = NewTexture();
  source->GetDiffuseMap().AddTexture(first);
  // No selection call comes before this, so asking for the pass count is enough to have the effect
  // and technique chosen.
  ASSERT_EQ(source->GetPassCount(), 1);
  source->SetVariableOverride("Shine", 0x44);
  Journal journal(device);
  // Applies the material, draws one triangle and returns the texture and texture factor in force
  // at that draw. This compares what reached the device, not what the material says about itself.
  const auto draw = [&](Material* material) {
    EXPECT_EQ(material->Apply(device, 0), S_OK);
    const float triangle[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    device->SetFVF(D3DFVF_XYZRHW);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(triangle[0]));
    device->EndScene();
    const platform_testing::DrawRecord& record = journal.Draws().back();
    return std::make_pair(record.textures[0], record.renderStates[D3DRS_TEXTUREFACTOR]);
  };
  // The source draws once before it is copied, so its variables are bound by then and a copy that
  // shared them would show it.
  draw(source.get());

  Material* copy = NewMaterial("Copy", {});
  *copy = *source;
  // Copy and source now differ in both texture and override. If the two still shared variables,
  // one would draw with the other's values: the source is expected to give first with 0x66, the
  // copy second with 0x55.
  copy->SetVariableOverride("Shine", 0x55);
  copy->GetDiffuseMap().ClearTextures();
  copy->GetDiffuseMap().AddTexture(second);
  source->SetVariableOverride("Shine", 0x66);
  EXPECT_EQ(draw(source.get()), std::make_pair(static_cast<IDirect3DBaseTexture9*>(first), DWORD(0x66)));
  EXPECT_EQ(draw(copy), std::make_pair(static_cast<IDirect3DBaseTexture9*>(second), DWORD(0x55)));
  // With the source destroyed, the new override 0x77 must still reach the draw, so the copy cannot
  // depend on anything the source owned.
  source.reset();
  copy->SetVariableOverride("Shine", 0x77);
  EXPECT_EQ(draw(copy), std::make_pair(static_cast<IDirect3DBaseTexture9*>(second), DWORD(0x77)));
}

// A growing list of techniques keeps each technique's variables, and so what was bound to them.
TEST_F(MaterialEffectTest, TechniquesKeepTheirVariablesAsTheListGrows) {
  Effect effect;
  Technique technique;
  technique.GetVariable("Diffuse");
  effect.AddTechnique(technique);
  // Keeps the raw address, because code that has bound a variable holds on to that very object; an
  // equal value at another address would not do.
  const EffectVariable* pBound = effect.GetTechnique(0).GetVariable("Diffuse").get();
  // Sixteen more entries are meant to outgrow the list's first allocation, so the techniques are
  // moved or copied. Technique 0 is then looked up again, as a reference from before might no
  // longer be valid.
  for (int i = 0; i < 16; ++i) effect.AddTechnique(technique);
  EXPECT_EQ(effect.GetTechnique(0).GetVariable("Diffuse").get(), pBound);
}

}  // namespace
