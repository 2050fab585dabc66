// The garden started through the framework with its built-in archives: what loading sets up, by
// the graphics quality, and what a frame has in force at its draws (found in the device journal).
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Leaves.h"
#include "LeavesManager.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ResourceManager.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Storage.h"
#include "SystemUtils.h"
#include "TexMap.h"
#include "VellinGarden.h"
#include "GeomObjectPart.h"
#include "DXUtil.h"
#include "ShallowWater.h"
#include "fish/Boid.h"
#include "fish/BoidsFlock.h"
#include "fish/FishGroups.h"
#include "leaves_fixture.h"
#include "garden_fixture.h"
#include "started_garden.h"
#include "support/renderer.h"

namespace {

class LoadedGarden : public StartedGarden {
 public:
  // One frame of the scene, in the journal.
  std::vector<platform_testing::DrawRecord> Frame(platform_testing::Journal& journal) {
    GetGlobalTimer()->Update();
    journal.Clear();
    m_pd3dDevice->BeginScene();
    RenderScene();
    m_pd3dDevice->EndScene();
    return journal.Draws();
  }
  using CVellinGarden::m_dwClearColor;
  using CVellinGarden::m_fFadeLevel;
  using CVellinGarden::m_nLoadingCount;
  using CVellinGarden::m_nLoadingTotal;
  using CVellinGarden::m_pd3dDevice;
  using CVellinGarden::m_pMainScene;
  using CVellinGarden::m_Tuning;
  using CVellinGarden::RenderLeaves;
  using CVellinGarden::RenderSkybox;
};

DWORD Bits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The values given to SetRenderState for a state before the journal's first draw, in order.
std::vector<DWORD> StateValues(const platform_testing::Journal& journal, D3DRENDERSTATETYPE state) {
  std::vector<DWORD> values;
  for (const platform_testing::JournalCall& call : journal.Calls()) {
    if (call.draw >= 0) break;
    if (call.name == "SetRenderState" && call.args.size() >= 2 && call.args[0] == state)
      values.push_back(static_cast<DWORD>(call.args[1]));
  }
  return values;
}

// The sky box's draws: its projection puts every vertex at one depth.
bool IsSkyboxDraw(const platform_testing::DrawRecord& draw) {
  return draw.Transform(D3DTS_PROJECTION)._33 == 0.0f;
}

class GardenLoadingTest : public StartedGardenFixture {
 protected:
  static void Store(const char* name, const char* text) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver", name,
                                  text, true),
              S_OK);
  }
  // The garden made and started at this graphics quality on a small desktop.
  static std::unique_ptr<LoadedGarden> Start(int quality) {
    platform_testing::DisplayConfiguration display;
    display.adapters[0].monitors[0].current.width = 640;
    display.adapters[0].monitors[0].current.height = 480;
    platform_testing::SetDisplayConfiguration(display);
    Store("UseDesktopRes0", "2: 1");
    Store("GraphicsQuality", ("2: " + std::to_string(quality)).c_str());
    auto pGarden = std::make_unique<LoadedGarden>();
    EXPECT_EQ(pGarden->Create(nullptr), S_OK);
    // As the main loop does after its first frame.
    GetGlobalTimer()->Resume();
    return pGarden;
  }
  // The log's lines without their time stamps.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = GetMainLog()->GetText();
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
      const std::string line = text.substr(start, end - start);
      const size_t stamp = line.find(" - ");
      lines.push_back(stamp == 13 ? line.substr(16) : line);
    }
    return lines;
  }
  // The lines of `wanted` that the log holds, in the log's order.
  static std::vector<std::string> LoggedOf(const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    for (const std::string& line : LogLines())
      for (const std::string& w : wanted)
        if (line == w) found.push_back(line);
    return found;
  }
  static int ItemsOf(const char* archive) {
    Scene scene(nullptr);
    return scene.Parse(archive);
  }
};

TEST_F(GardenLoadingTest, LoadingRunsItsStepsInOrderAndTheQualityPicksTheSkyBox) {
  const std::vector<std::string> steps = {
      "Loading scene...",    "Init cameras",      "Init sounds",          "Init skybox",
      "Loading Skybox2048.sss", "Loading Skybox1024.sss", "Init water", "Init sun rays",
      "Init leaves",         "Init shadow volumes", "Init leaffall",      "Init leaf flow", "Init boids"};
  const struct {
    int quality;
    bool disableSound;
    const char* skybox;
    UINT skyboxWidth;
    bool leavesAndRays;
  } cases[] = {
      {3, false, "Skybox2048", 2048, true},
      {2, true, "Skybox1024", 1024, true},
      // Halved textures, but the sky box at full size.
      {1, false, "Skybox1024", 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    ResetMainLog();
    Store("DisableSound", c.disableSound ? "2: 1" : "2: 0");
    const int texturesBefore = CDeviceStateManager::Instance()->GetLoadedTextureMemory();
    std::unique_ptr<LoadedGarden> garden = Start(c.quality);
    std::vector<std::string> expected = {"Loading scene...", "Init cameras", "Init sounds", "Init skybox",
                                         std::string("Loading ") + c.skybox + ".sss", "Init water",
                                         "Init sun rays"};
    if (c.leavesAndRays) expected.push_back("Init leaves");
    for (const char* line : {"Init shadow volumes", "Init leaffall", "Init leaf flow", "Init boids"})
      expected.push_back(line);
    EXPECT_EQ(LoggedOf(steps), expected);
    // The loading screen is told every step it expects: the steps reach the total before the
    // closing step of 100000, so its bar fills evenly to the end.
    EXPECT_EQ(garden->m_nLoadingTotal, ItemsOf("vellingarden.SSS") + ItemsOf("Skybox2048.sss") +
                                           (c.disableSound ? 0 : CVellinGarden::SoundLoadingSteps()));
    EXPECT_EQ(garden->m_nLoadingCount - 100000, garden->m_nLoadingTotal);
    EXPECT_EQ(GetMainLog()->GetText().find("Loading index"), std::string::npos);

    // The sky box: full size, one level.
    IDirect3DTexture9* pSky = garden->GetSky().GetScene()->GetTexture(std::string(c.skybox) + ".tga", 0);
    ASSERT_NE(pSky, nullptr);
    D3DSURFACE_DESC desc{};
    pSky->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.skyboxWidth);
    EXPECT_EQ(pSky->GetLevelCount(), 1u);
    // Later loads get the tuned levels ("MipMapNumber" 0: all of them) and the garden's size again.
    for (int32_t levels : {g_nDiffuseMipLevels, g_nLightMapMipLevels, g_nDiffuseAlphaMipLevels, g_nAlphaMipLevels})
      EXPECT_EQ(levels, 0);
    EXPECT_EQ(g_pTextureSizeModifier, static_cast<Map::CTextureSizeModifier*>(garden.get()));

    // The environment cube, counted with the loaded textures.
    IDirect3DCubeTexture9* pCube = garden->GetWater().GetEnvironmentTexture();
    ASSERT_NE(pCube, nullptr);
    CDeviceStateManager* pStates = CDeviceStateManager::Instance();
    const int before = pStates->GetLoadedTextureMemory();
    const int size = static_cast<int>(GetCubeTextureMemorySize(pCube));
    EXPECT_GT(size, 0);
    IDirect3DTexture9* pBump = garden->GetWater().GetBumpTexture();
    const int bumpSize = pBump ? static_cast<int>(GetTextureMemorySize(pBump)) : 0;
    garden->GetWater().Release();
    EXPECT_EQ(garden->GetWater().GetEnvironmentTexture(), nullptr);
    EXPECT_EQ(pStates->GetLoadedTextureMemory(), before - size - bumpSize);

    // Sun rays: below quality 2 every ray is hidden and out of the queue.
    Scene* pScene = garden->m_pMainScene;
    RenderQueue& queue = pScene->GetRenderQueue();
    auto queued = [&queue](GeomObject* pObject) {
      for (unsigned i = 0; i < queue.GetCount(); ++i)
        for (unsigned p = 0; p < pObject->GetPartCount(); ++p)
          if (queue.GetPart(i) == pObject->GetPart(p)) return true;
      return false;
    };
    // From quality 2 the sun rays hold them and draw their parts after the rest of the scene.
    int rays = 0, parts = 0;
    for (Scene::GeomObjectIterator it(pScene->GetObjects("bb_Ray.*")); !it.AtEnd(); ++it, ++rays) {
      if (!c.leavesAndRays) {
        EXPECT_FALSE((*it)->IsVisible()) << (*it)->GetName();
      }
      EXPECT_FALSE(queued(*it)) << (*it)->GetName();
      parts += static_cast<int>((*it)->GetPartCount());
    }
    EXPECT_GT(rays, 0);
    EXPECT_EQ(static_cast<int>(garden->GetSunRayParts().size()), c.leavesAndRays ? parts : 0);
    // Reflection-only objects stay in the scene, out of its queue.
    int reflected = 0;
    for (Scene::GeomObjectIterator it(pScene->GetObjects(".*_reflect")); !it.AtEnd(); ++it, ++reflected)
      EXPECT_FALSE(queued(*it)) << (*it)->GetName();
    EXPECT_EQ(reflected, 3);
    EXPECT_TRUE(queued(pScene->GetGeomObject("Rock01")));

    // Every texture counted while loading, the cube among them, is uncounted once when the garden goes.
    garden.reset();
    EXPECT_EQ(CDeviceStateManager::Instance()->GetLoadedTextureMemory(), texturesBefore);
  }
}

TEST_F(GardenLoadingTest, AFrameHasTheGardensStatesInForceAtItsDraws) {
  std::unique_ptr<LoadedGarden> garden = Start(3);
  // The shipped background, truncated channel by channel.
  EXPECT_EQ(garden->m_dwClearColor, 0xFF657C98u);
  // Each turn of the sky box starts from the matrix it had before the first.
  GeomObject* pSkybox = garden->GetSky().GetScene()->GetGeomObject("Skybox01");
  ASSERT_NE(pSkybox, nullptr);
  D3DXMATRIX unturn, base, expected;
  D3DXMatrixRotationZ(&unturn, -0.0000986234f);
  D3DXMatrixMultiply(&base, &unturn, &pSkybox->m_mLocal);
  for (float angle : {0.5f, 0.25f}) {
    *garden->m_Tuning.GetValue("Skybox.RotationAngle") = angle;
    garden->m_Tuning.CallChangeHandlers("Skybox.RotationAngle");
  }
  D3DXMatrixRotationZ(&expected, 0.25f);
  D3DXMatrixMultiply(&expected, &expected, &base);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(pSkybox->m_mLocal[i], expected[i], 1e-5f) << i;

  TuningControl& tuning = garden->m_Tuning;
  *tuning.GetValue("MipMapLODBias") = -0.5f;
  *tuning.GetValue("Fog.Mode") = 3.0f;
  *tuning.GetValue("Fog.Color.r") = 0.2f;
  *tuning.GetValue("Fog.Color.g") = 0.4f;
  *tuning.GetValue("Fog.Color.b") = 0.6f;
  // The garden's own leaves, from its list.
  ASSERT_NE(garden->GetFoliage().GetLeavesManager(), nullptr);

  platform_testing::Journal journal(garden->m_pd3dDevice);
  std::srand(3);  // the first camera sees foliage leaves and rays
  const std::vector<platform_testing::DrawRecord> draws = garden->Frame(journal);
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(StateValues(journal, D3DRS_AMBIENT).front(), 0xFF99ABCFu);
  // Fog on in its colour, each channel times 255 and rounded: 51, 102 and 153.
  const std::vector<DWORD> fogOn = StateValues(journal, D3DRS_FOGENABLE);
  const std::vector<DWORD> fogColour = StateValues(journal, D3DRS_FOGCOLOR);
  ASSERT_FALSE(fogOn.empty());
  ASSERT_FALSE(fogColour.empty());
  EXPECT_EQ(fogOn.front(), DWORD(TRUE));
  EXPECT_EQ(fogColour.front(), 0xFF336699u);
  // Linear fog: start and end, no density.
  EXPECT_EQ(StateValues(journal, D3DRS_FOGSTART), (std::vector<DWORD>{Bits(14000.0f)}));
  EXPECT_EQ(StateValues(journal, D3DRS_FOGEND), (std::vector<DWORD>{Bits(46000.0f)}));
  EXPECT_TRUE(StateValues(journal, D3DRS_FOGDENSITY).empty());
  EXPECT_EQ(StateValues(journal, D3DRS_FOGVERTEXMODE).front(), static_cast<DWORD>(D3DFOG_LINEAR));

  // The picture's draws (the water's passes draw into their own targets first).
  IDirect3DSurface9* pBackBuffer = nullptr;
  garden->m_pd3dDevice->GetRenderTarget(0, &pBackBuffer);
  pBackBuffer->Release();
  std::vector<platform_testing::DrawRecord> picture;
  for (const platform_testing::DrawRecord& draw : draws)
    if (draw.renderTargets[0] == pBackBuffer) picture.push_back(draw);
  const D3DXMATRIX projection = garden->m_pMainScene->GetCamera()->GetProjection();
  size_t skyDraws = 0, lastSky = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    const platform_testing::DrawRecord& draw = picture[i];
    for (int sampler : {0, 1})
      EXPECT_EQ(draw.samplerStates[sampler][D3DSAMP_MIPMAPLODBIAS], Bits(-0.5f)) << i;
    if (IsSkyboxDraw(draw)) {
      ++skyDraws;
      lastSky = i;
      const D3DMATRIX p = draw.Transform(D3DTS_PROJECTION);
      EXPECT_EQ(p._43, 0.9999989867f);
      EXPECT_EQ(p._11, projection._11);
      EXPECT_EQ(draw.renderStates[D3DRS_FOGENABLE], 0u);
    } else {
      EXPECT_GT(skyDraws, 0u) << "the sky box comes first";
      EXPECT_EQ(draw.Transform(D3DTS_PROJECTION)._33, projection._33) << "the projection is restored";
      // The water's quality turns the fog off for the scene.
      EXPECT_EQ(draw.renderStates[D3DRS_FOGENABLE], 0u) << i;
    }
  }
  EXPECT_GT(skyDraws, 0u);
  EXPECT_EQ(lastSky + 1, skyDraws);
  // The sun rays come last, added to the picture; the leaves before them, with their four states.
  size_t rays = 0;
  for (; !picture.empty() && picture.back().renderStates[D3DRS_DESTBLEND] == static_cast<DWORD>(D3DBLEND_ONE);
       ++rays) {
    EXPECT_EQ(picture.back().renderStates[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(picture.back().renderStates[D3DRS_ZWRITEENABLE], 0u);
    picture.pop_back();
  }
  ASSERT_FALSE(picture.empty());
  const platform_testing::DrawRecord& leaf = picture.back();
  EXPECT_EQ(leaf.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(leaf.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(leaf.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(leaf.renderStates[D3DRS_ALPHATESTENABLE], 1u);
  EXPECT_NE(leaf.vertexShader, nullptr) << "the leaves sway in their vertex shader";

  // Every ray, shown, adds its light without writing depth.
  journal.Clear();
  garden->m_pd3dDevice->BeginScene();
  for (RenderQueueObjectPart* pPart : garden->GetSunRayParts()) {
    auto* pRayPart = dynamic_cast<GeomObjectPart*>(pPart);
    ASSERT_NE(pRayPart, nullptr);
    GeomObject* pRay = pRayPart->m_pOwner;
    pRay->SetVisible(true, true);
    pRay->SetOctreeCulled(false);
    pRay->GetMesh(0)->SetFrustumCulling(false);
    pPart->Render();
  }
  garden->m_pd3dDevice->EndScene();
  EXPECT_EQ(journal.Draws().size(), garden->GetSunRayParts().size());
  for (const platform_testing::DrawRecord& draw : journal.Draws()) {
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], 0u);
  }

  // A leaf on the stream, a clone of a shipped leaf with its material, draws without depth writes.
  ASSERT_NE(garden->GetLeavesFlow(), nullptr);
  garden->GetLeavesFlow()->EmitLeaf();
  GeomObject* pStreamLeaf = nullptr;
  for (const FlowLeaf& leaf : garden->GetLeavesFlow()->GetLeaves())
    if (leaf.IsActive()) pStreamLeaf = leaf.GetLeafObject();
  ASSERT_NE(pStreamLeaf, nullptr);
  ASSERT_NE(pStreamLeaf->GetMesh(0)->GetMaterial(), nullptr);
  pStreamLeaf->SetVisible(true, true);
  pStreamLeaf->GetMesh(0)->SetFrustumCulling(false);
  journal.Clear();
  garden->m_pd3dDevice->BeginScene();
  pStreamLeaf->GetPart(0)->Render();
  garden->m_pd3dDevice->EndScene();
  ASSERT_FALSE(journal.Draws().empty());
  for (const platform_testing::DrawRecord& draw : journal.Draws())
    EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], 0u) << pStreamLeaf->GetName();

  int plants = 0;
  // The plants draw without blending, whatever their materials say.
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  for (const char* name : {"Arbutus_unedo_leaves01", "Bush01", "Pine_needles04", "Acer_palmatum_leaves01",
                           "Bamboo_leaves01", "Bixa_orellana01", "Pine_needles01", "Cupressus02", "Cupressus01",
                           "Cupressus03", "Calluna_vulgaris01", "Buxus_sempervirens01", "Fern02", "Fern01",
                           "Pinea01_needle03", "Pinea01_needle02"}) {
    GeomObject* pPlant = garden->m_pMainScene->GetGeomObject(name);
    if (!pPlant) continue;  // the garden's leaves took it
    ++plants;
    pPlant->GetMesh(0)->SetFrustumCulling(false);
    pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    journal.Clear();
    device->BeginScene();
    pPlant->RenderMesh(device, 0);
    device->EndScene();
    ASSERT_FALSE(journal.Draws().empty()) << name;
    for (const platform_testing::DrawRecord& draw : journal.Draws())
      EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 0u) << name;
  }
  EXPECT_GT(plants, 0);
}

TEST_F(GardenLoadingTest, ValuesReadOnTheFirstFrameStayWhileTheBlackTimeActsOnTheNextFrame) {
  std::unique_ptr<LoadedGarden> garden = Start(3);
  TuningControl& tuning = garden->m_Tuning;
  platform_testing::Journal journal(garden->m_pd3dDevice);
  garden->Frame(journal);  // the first camera: its fade starts
  for (const char* name : {"Ambient.r", "Fog.Density", "Fog.Mode", "MipMapLODBias"}) {
    *tuning.GetValue(name) = 0.75f;
    tuning.OnValueChanged(name, 0.75f);
  }
  platform_testing::AdvanceClockMs(1500);
  garden->Frame(journal);
  EXPECT_NEAR(garden->m_fFadeLevel, 0.5f, 1e-3f);  // 1.5 s into a black time of 3 s
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  DWORD ambient = 0, density = 0, mode = 0, bias = 0;
  device->GetRenderState(D3DRS_AMBIENT, &ambient);
  device->GetRenderState(D3DRS_FOGDENSITY, &density);
  device->GetRenderState(D3DRS_FOGVERTEXMODE, &mode);
  device->GetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, &bias);
  EXPECT_EQ(ambient, 0xFF99ABCFu);
  EXPECT_EQ(density, Bits(0.0f));
  EXPECT_EQ(mode, static_cast<DWORD>(D3DFOG_EXP));
  EXPECT_EQ(bias, Bits(0.0f));

  *tuning.GetValue("CameraSelector.BlackTime") = 6.0f;
  platform_testing::AdvanceClockMs(1500);
  garden->Frame(journal);
  EXPECT_NEAR(garden->m_fFadeLevel, 0.5f, 1e-3f);  // 3 s into a black time of 6 s
}

TEST_F(GardenLoadingTest, WithoutTheSkyBoxObjectOrACameraTheFrameSkipsTheirSteps) {
  // Archives of one triangle in place of the garden and the large sky box: no camera, no "Skybox01".
  const std::string folder = std::string(std::getenv("VELLIN_ROOT")) + "/archives";
  std::filesystem::create_directory(folder);
  for (const char* name : {"vellingarden.SSS", "Skybox2048.sss"})
    ASSERT_TRUE(scenepack::WriteArchive(scenepack::SmallestScene(), folder + "/" + name));
  Storage::CDiskStorage disk;
  disk.SetRoot(folder.c_str());
  GetMainStorage()->AddStorage(&disk, true);
  {
    std::unique_ptr<LoadedGarden> garden = Start(3);
    ASSERT_NE(garden->GetSky().GetScene()->GetGeomObject("Obj"), nullptr);
    EXPECT_EQ(garden->GetSky().GetScene()->GetGeomObject("Skybox01"), nullptr);
    garden->m_Tuning.OnValueChanged("Skybox.RotationAngle", 1.0f);
    platform_testing::Journal journal(garden->m_pd3dDevice);
    for (int frame = 0; frame < 2; ++frame) {
      for (const platform_testing::DrawRecord& draw : garden->Frame(journal)) EXPECT_FALSE(IsSkyboxDraw(draw));
      EXPECT_EQ(garden->m_pMainScene->GetCamera(), nullptr);
    }
  }
  GetMainStorage()->RemoveStorage(&disk);
}

// The leaves fixture tells a leaf shader's kind from what it computes.
struct GardenLeafShaders : LeavesFixture {
  using LeavesFixture::ShaderKind;
};

std::vector<DWORD> PixelShaderCode(IDirect3DPixelShader9* pShader) {
  UINT size = 0;
  std::vector<DWORD> code;
  if (!pShader) return code;
  pShader->GetFunction(nullptr, &size);
  code.resize(size / sizeof(DWORD));
  pShader->GetFunction(code.data(), &size);
  return code;
}

// The pixel shaders of every pass of an effect file, compiled with each set of the water's options.
std::set<std::vector<DWORD>> EffectPixelShaders(IDirect3DDevice9* device, const char* file) {
  std::set<std::vector<DWORD>> shaders;
  std::vector<BYTE> text;
  if (!ReadStorageFile(file, &text)) return shaders;
  const char* options[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE", "USE_REFRACTION_TEXTURE",
                           "USE_REFLECTION_DEPTH_TEXTURE"};
  for (int set = 0; set < 16; ++set) {
    std::vector<D3DXMACRO> macros;
    for (int i = 0; i < 4; ++i)
      if (set & (1 << i)) macros.push_back({options[i], ""});
    macros.push_back({nullptr, nullptr});
    ID3DXEffect* effect = nullptr;
    if (FAILED(D3DXCreateEffect(device, text.data(), UINT(text.size()), macros.data(), nullptr, 0, nullptr, &effect,
                                nullptr)))
      continue;
    D3DXEFFECT_DESC effectDesc;
    effect->GetDesc(&effectDesc);
    for (UINT t = 0; t < effectDesc.Techniques; ++t) {
      D3DXHANDLE technique = effect->GetTechnique(t);
      D3DXTECHNIQUE_DESC techniqueDesc;
      effect->GetTechniqueDesc(technique, &techniqueDesc);
      for (UINT pass = 0; pass < techniqueDesc.Passes; ++pass) {
        D3DXPASS_DESC desc;
        effect->GetPassDesc(effect->GetPass(technique, pass), &desc);
        if (!desc.pPixelShaderFunction) continue;
        const DWORD* end = desc.pPixelShaderFunction;
        while (*end != D3DPS_END()) ++end;
        shaders.insert(std::vector<DWORD>(desc.pPixelShaderFunction, end + 1));
      }
    }
    effect->Release();
  }
  return shaders;
}

bool GardenSameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs(a.m[i][j] - b.m[i][j]) > 1e-3f * (1.0f + std::fabs(a.m[i][j]))) return false;
  return true;
}

// Whether a draw shows one of the object's meshes (same vertices and world matrix).
bool DrawShows(const platform_testing::DrawRecord& draw, GeomObject* pObject, Mesh** ppMesh = nullptr) {
  for (unsigned m = 0; m < pObject->GetMeshCount(); ++m) {
    Mesh* pMesh = pObject->GetMesh(m);
    if (pMesh->GetVertexBuffer() == draw.streams[0].buffer && draw.numVertices == pMesh->GetVertexCount() &&
        GardenSameMatrix(draw.Transform(D3DTS_WORLD), pObject->m_mWorld)) {
      if (ppMesh) *ppMesh = pMesh;
      return true;
    }
  }
  return false;
}

// A camera like `model` that looks at `target` from above and to the side (the world is z-up).
void AimCamera(Camera* pCamera, const Camera& model, const D3DXVECTOR3& target, float distance) {
  pCamera->CopyFrom(model);
  D3DXMATRIX view;
  const D3DXVECTOR3 eye = target + D3DXVECTOR3(0.0f, -distance, distance), up(0, 0, 1);
  D3DXMatrixLookAtRH(&view, &eye, &target, &up);
  D3DXMatrixInverse(&pCamera->m_mLocal, nullptr, &view);
  pCamera->m_mWorld = pCamera->m_mLocal;
}

TEST_F(GardenLoadingTest, AFrameDrawsThePondFishLeavesLightAndRaysEachTheirWay) {
  std::unique_ptr<LoadedGarden> garden = Start(4);
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  Scene* pScene = garden->m_pMainScene;
  ShallowWater& water = garden->GetWater().Surface();
  CFishGroups* pFish = garden->GetFishGroups();
  ASSERT_NE(pFish, nullptr);
  platform_testing::Journal journal(device);
  std::srand(3);  // the first camera sees the pond, foliage leaves, the lit ground and rays
  const std::vector<platform_testing::DrawRecord> draws = garden->Frame(journal);
  IDirect3DSurface9* pBackBuffer = nullptr;
  device->GetRenderTarget(0, &pBackBuffer);
  pBackBuffer->Release();
  std::vector<platform_testing::DrawRecord> picture;
  for (const platform_testing::DrawRecord& draw : draws)
    if (draw.renderTargets[0] == pBackBuffer) picture.push_back(draw);

  // The pond: its surface drawn into the picture with the garden's own water effect.
  WaterSurfaceObject& surface = water.GetPond().GetSurface();
  const std::set<std::vector<DWORD>> gardenWater = EffectPixelShaders(device, "GardenWater.fx");
  const std::set<std::vector<DWORD>> plainWater = EffectPixelShaders(device, "water.fx");
  ASSERT_FALSE(gardenWater.empty());
  int pondDraws = 0;
  for (const platform_testing::DrawRecord& draw : picture) {
    if (draw.streams[0].buffer != surface.GetVertexBuffer()->GetBuffer() ||
        draw.numVertices != surface.GetVertexCount())
      continue;
    ++pondDraws;
    const std::vector<DWORD> code = PixelShaderCode(draw.pixelShader);
    EXPECT_EQ(gardenWater.count(code), 1u);
    EXPECT_EQ(plainWater.count(code), 0u);
  }
  EXPECT_GE(pondDraws, 1);

  // The scene's light-mapped meshes: the light map at stage 1, with the garden's point light on
  // (the waterfall's shaders bind textures of their own).
  int lightMapped = 0;
  bool groundLit = false;
  for (const platform_testing::DrawRecord& draw : picture)
    for (const auto& entry : pScene->GetObjects()) {
      if (!entry.second || entry.second->GetType() != Object::kGeomObject) continue;
      GeomObject* pObject = static_cast<GeomObject*>(entry.second);
      Mesh* pMesh = nullptr;
      if (draw.pixelShader || !DrawShows(draw, pObject, &pMesh) || !pMesh->GetMaterial()) continue;
      IDirect3DBaseTexture9* pLightMap = pMesh->GetMaterial()->GetMaterialEffect().GetLightMap().GetTexture();
      if (!pLightMap) continue;
      ++lightMapped;
      groundLit |= pObject->GetName() == "Landscape01";
      EXPECT_EQ(draw.textures[1], pLightMap) << pObject->GetName();
      bool pointLight = false;
      for (int slot = 0; slot < 8; ++slot)
        pointLight |= draw.lightEnabled[slot] && draw.lights[slot].Type == D3DLIGHT_POINT;
      EXPECT_TRUE(pointLight) << pObject->GetName();
      break;
    }
  EXPECT_GT(lightMapped, 0);
  EXPECT_TRUE(groundLit);

  // The rays: every draw of their billboards adds to the picture, after everything else.
  std::vector<GeomObject*> rays;
  for (RenderQueueObjectPart* pPart : garden->GetSunRayParts())
    rays.push_back(dynamic_cast<GeomObjectPart*>(pPart)->m_pOwner);
  size_t firstRay = picture.size(), lastOther = 0, rayDraws = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    const bool ray = std::any_of(rays.begin(), rays.end(),
                                 [&](GeomObject* pRay) { return DrawShows(picture[i], pRay); });
    if (!ray) {
      lastOther = i;
      continue;
    }
    ++rayDraws;
    firstRay = std::min(firstRay, i);
    EXPECT_EQ(picture[i].renderStates[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(picture[i].renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
  }
  EXPECT_GT(rayDraws, 0u);
  EXPECT_GT(firstRay, lastOther);

  // A camera of its own for each feature below, so that what it checks is in view.
  Camera probe("Probe");
  ASSERT_NE(pScene->GetCamera(), nullptr);
  const Camera& model = *pScene->GetCamera();

  // The fish: each group's first fish is drawn into the refraction target by the water's pass.
  IDirect3DSurface9* pRefraction = nullptr;
  ASSERT_EQ(water.GetRefractionTarget().GetTexture()->GetSurfaceLevel(0, &pRefraction), S_OK);
  pRefraction->Release();
  ASSERT_FALSE(pFish->GetFishGroups().empty());
  for (const auto& pGroup : pFish->GetFishGroups()) {
    GeomObject* pFishObject = pGroup->flock->GetBoid(0)->GetAnimatedObject();
    SCOPED_TRACE(pFishObject->GetName());
    const float* at = pFishObject->GetWorldPosition();
    AimCamera(&probe, model, D3DXVECTOR3(at[0], at[1], at[2]), 300.0f);
    journal.Clear();
    device->BeginScene();
    water.RenderWaterTextures(&probe);
    device->EndScene();
    int refracted = 0;
    for (const platform_testing::DrawRecord& draw : journal.Draws())
      if (DrawShows(draw, pFishObject)) {
        EXPECT_EQ(draw.renderTargets[0], pRefraction);
        ++refracted;
      }
    EXPECT_GE(refracted, 1);
  }

  // The foliage leaves: each leaves object sways in a leaf vertex shader with the garden's fog.
  ASSERT_NE(garden->GetFoliage().GetLeavesManager(), nullptr);
  ASSERT_GT(garden->GetFoliage().GetLeavesManager()->GetLeavesCount(), 0u);
  for (unsigned i = 0; i < garden->GetFoliage().GetLeavesManager()->GetLeavesCount(); ++i) {
    Leaves* pLeaves = garden->GetFoliage().GetLeavesManager()->GetLeaves(i);
    SCOPED_TRACE(pLeaves->GetName());
    const float* at = pLeaves->GetObject()->GetWorldPosition();
    AimCamera(&probe, model, D3DXVECTOR3(at[0], at[1], at[2]), 500.0f);
    probe.Apply();
    journal.Clear();
    device->BeginScene();
    pLeaves->Render();
    device->EndScene();
    ASSERT_FALSE(journal.Draws().empty());
    for (const platform_testing::DrawRecord& draw : journal.Draws()) {
      const std::string kind = GardenLeafShaders::ShaderKind(draw.vertexShader);
      EXPECT_TRUE(kind == "LeavesFogExp" || kind == "LeavesNoLightingFogExp") << kind;
    }
  }
}

TEST_F(GardenLoadingTest, TheSkyBoxLeavesTheDepthBufferToTheScene) {
  std::unique_ptr<LoadedGarden> garden = Start(4);
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  SKIP_UNLESS_DEVICE_DRAWS(device);
  std::srand(3);
  platform_testing::Journal journal(device);
  garden->Frame(journal);  // the first frame finds the sky box and a camera
  ASSERT_NE(garden->m_pMainScene->GetCamera(), nullptr);
  IDirect3DSurface9* pDepth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&pDepth), S_OK);
  D3DSURFACE_DESC desc;
  pDepth->GetDesc(&desc);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  journal.Clear();
  device->BeginScene();
  garden->RenderSkybox();
  device->EndScene();
  ASSERT_FALSE(journal.Draws().empty());
  // Its depth of 0.999999 / w would lie in front of everything: the whole buffer stays at the far
  // value, over sky and horizon alike.
  for (UINT y : {desc.Height / 8, desc.Height / 2, desc.Height * 7 / 8})
    for (UINT x : {desc.Width / 8, desc.Width / 2, desc.Width * 7 / 8})
      EXPECT_EQ(platform_testing::SurfacePixel(pDepth, x, y) >> 16 & 0xFF, 255u) << x << ", " << y;
  pDepth->Release();
}

}  // namespace
