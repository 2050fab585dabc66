// Drawing geometry objects (overrides, lights, the debug overlay) and the render queue's order.
#include <cmath>
#include <limits>
#include <memory>

#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "FarObject.h"
#include "GeomObjectPart.h"
#include "Light.h"
#include "ObjectInfoOverlay.h"
#include "RenderQueue.h"
#include "mesh_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

class RenderQueueTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    GeomObjectPart::ResetBufferNumbers();
    device->GetViewport(&viewport);
  }
  void TearDown() override {
    lights.reset();
    MeshFixture::TearDown();
    ObjectInfoOverlay::DestroyInstance();
  }

  // A registered object with one triangle mesh per entry of fvfs, drawn without a material (one pass)
  // and without frustum culling, placed at x. Bit i of transparent marks mesh i transparent.
  GeomObject* Place(const std::string& name, float x, std::vector<DWORD> fvfs = {0x112}, unsigned transparent = 0) {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = message.add_meshframe();
    for (DWORD fvf : fvfs) *frame->add_mesh() = Triangle(fvf);
    GeomObject* pObject = new GeomObject(message, scene.get());
    for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) {
      pObject->GetMesh(i)->SetMaterial(nullptr);
      pObject->GetMesh(i)->SetFrustumCulling(false);
      pObject->GetMesh(i)->SetTransparent((transparent >> i) & 1);
    }
    D3DXMatrixTranslation(&pObject->m_mWorld, x, 0, 0);
    scene->AddObject(pObject);
    return pObject;
  }
  // One triangle of zero-filled vertices in the format (its size decides the pool buffer).
  static ScenePack::Mesh Triangle(DWORD fvf) {
    const std::vector<uint8_t> bytes(3 * D3DXGetFVFVertexSize(fvf), 0);
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "", fvf, 3, bytes.data(), bytes.size(), {0, 1, 2});
    return message;
  }
  // The world x of each draw: which object drew.
  static std::vector<float> DrawnAt(const Journal& journal) {
    std::vector<float> xs;
    for (const DrawRecord& draw : journal.Draws()) xs.push_back(draw.Transform(D3DTS_WORLD)._41);
    return xs;
  }
  std::vector<DrawRecord> Draw(GeomObject* pObject, unsigned mesh = 0) {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pObject->RenderMesh(device, mesh);
    device->EndScene();
    return journal.Draws();
  }
  // An applied camera at world (x, y, z).
  Camera* Eye(float x, float y, float z) {
    Camera* pEye = new Camera("Eye");
    scene->AddObject(pEye);
    D3DXMatrixTranslation(&pEye->m_mWorld, x, y, z);
    pEye->Apply();
    return pEye;
  }
  Light* NewLight(const std::string& name, float x, float range) {
    ScenePack::Scene archive;
    Light* pLight = new Light(*scenepack::AddLight(&archive, name, ScenePack::Light::POINT, scenepack::Identity()));
    scene->AddObject(pLight);
    D3DXMatrixTranslation(&pLight->m_mWorld, x, 0, 0);
    pLight->SetShaderRange(range);
    pLight->Enable();
    return pLight;
  }

  D3DVIEWPORT9 viewport{};
  std::unique_ptr<LightList> lights;
};

// Fixed keys, for the order among parts of other kinds.
struct FixedPart : RenderQueueObjectPart {
  FixedPart(int priority, float distance, std::vector<const FixedPart*>* pLog) : log(pLog) {
    m_nPriority = priority;
    m_fDistance = distance;
  }
  void Render() override { log->push_back(this); }
  void UpdateSortKey() override {}
  std::vector<const FixedPart*>* log;
};

TEST_F(RenderQueueTest, OverridesGoInTheirOrderThenFurtherStatesAscendingAndAllComeBack) {
  GeomObject* pPlain = Place("Plain", 0);
  GeomObject* pDressed = Place("Dressed", 1);
  pDressed->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  pDressed->SetRenderState(D3DRS_CLIPPING, 0);
  pDressed->SetFogDensity(0.25f);
  pDressed->SetAlphaBlendEnable(true);
  pDressed->SetDepthBias(0.5f);
  pDressed->SetFogEnable(true);
  pDressed->DisableAlphaTest();
  pDressed->SetFogColor(0xFF102030);
  pDressed->SetDestBlendOne();
  pDressed->SetSourceBlendAlpha();
  pDressed->SetAmbient(0xFF404040);
  pDressed->SetZWrite(0);
  pDressed->SetRenderState(D3DRS_STENCILENABLE, 1);
  pDressed->RemoveRenderState(D3DRS_STENCILENABLE);
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  manager->SetRenderState(D3DRS_FOGENABLE, 0);
  manager->SetRenderState(D3DRS_ZWRITEENABLE, 1);

  // Without overrides nothing reaches the device but the draw (depth writes are already on).
  {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pPlain->RenderMesh(device, 0);
    device->EndScene();
    EXPECT_TRUE(journal.CallsNamed("SetRenderState").empty());
    ASSERT_EQ(journal.Draws().size(), 1u);
  }
  Journal journal(device);
  journal.Clear();
  device->BeginScene();
  pDressed->RenderMesh(device, 0);
  device->EndScene();
  const DWORD bias = 0x3F000000, density = 0x3E800000;
  const std::vector<std::pair<DWORD, DWORD>> expected = {
      {D3DRS_ZWRITEENABLE, 0},        {D3DRS_AMBIENT, 0xFF404040},    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_ONE}, {D3DRS_FOGCOLOR, 0xFF102030},  {D3DRS_ALPHATESTENABLE, 0},
      {D3DRS_FOGENABLE, 1},           {D3DRS_DEPTHBIAS, bias},        {D3DRS_ALPHABLENDENABLE, 1},
      {D3DRS_FOGDENSITY, density},    {D3DRS_CLIPPING, 0},            {D3DRS_COLORWRITEENABLE, 0x7},
  };
  std::vector<std::pair<DWORD, DWORD>> before;
  for (const auto& call : journal.Calls()) {
    if (call.name == "DrawIndexedPrimitive") break;
    if (call.name == "SetRenderState") before.emplace_back(DWORD(call.args[0]), DWORD(call.args[1]));
  }
  EXPECT_EQ(before, expected);
  ASSERT_EQ(journal.Draws().size(), 1u);
  for (const auto& state : expected) EXPECT_EQ(journal.Draws()[0].renderStates[state.first], state.second);
  // Popped: every state as it was.
  EXPECT_EQ(DeviceRenderState(D3DRS_ZWRITEENABLE), 1u);
  EXPECT_EQ(DeviceRenderState(D3DRS_ALPHATESTENABLE), 1u);
  EXPECT_EQ(DeviceRenderState(D3DRS_FOGENABLE), 0u);
  EXPECT_EQ(DeviceRenderState(D3DRS_COLORWRITEENABLE), 0xFu);
  EXPECT_EQ(manager->GetPushDepth(), 0);
  EXPECT_EQ(GeomObject::GetRenderingObject(), pDressed);
}

TEST_F(RenderQueueTest, ExcludedAndOutOfReachLightsAreOffAtTheDrawAndOnAfterIt) {
  GeomObject* pObject = Place("Lit", 0);
  Light* pExcluded = NewLight("Excluded", 0, 1000);
  Light* pNear = NewLight("Near", 5, 10);
  Light* pFar = NewLight("Far", 500, 10);
  Light* pOff = NewLight("Off", 0, 1000);
  pObject->AddExcludedLight(pExcluded);
  pObject->AddExcludedLight(pOff);
  lights.reset(new LightList);
  for (Light* pLight : {pExcluded, pNear, pFar, pOff}) lights->Add(pLight, true);
  lights->Apply();
  pOff->Disable();
  manager->LightEnable(pOff->GetDeviceIndex(), FALSE);

  Material* pPerLight = new Material;
  pPerLight->SetName("PerLight");
  scene->SetMaterial("PerLight", pPerLight);
  pObject->GetMesh(0)->SetMaterial(pPerLight);
  pObject->GetMesh(0)->SetUseMaterial(false);  // drawn once, without the material's passes
  struct Case {
    bool perLight;
    bool rangeCulling;
    bool farOn;
  } cases[] = {{false, true, true}, {true, true, false}, {true, false, true}};
  for (const Case& c : cases) {
    if (c.perLight) pPerLight->GetMaterialEffect().EnablePerLightMode();
    pObject->SetLightRangeCulling(c.rangeCulling);
    const std::vector<DrawRecord> draws = Draw(pObject);
    ASSERT_EQ(draws.size(), 1u);
    const auto& on = draws[0].lightEnabled;
    EXPECT_FALSE(on[pExcluded->GetDeviceIndex()]);
    EXPECT_TRUE(on[pNear->GetDeviceIndex()]);
    EXPECT_EQ(bool(on[pFar->GetDeviceIndex()]), c.farOn) << c.perLight << c.rangeCulling;
    for (Light* pLight : {pExcluded, pNear, pFar}) EXPECT_TRUE(manager->IsLightEnabled(pLight->GetDeviceIndex()));
    EXPECT_FALSE(manager->IsLightEnabled(pOff->GetDeviceIndex()));  // a disabled light is left alone
  }
}

TEST_F(RenderQueueTest, HiddenAndCulledObjectsDrawOnlyTheirDebugOverlay) {
  GeomObject* pObject = Place("Crate", 0, {0x112, 0x112});
  D3DXMATRIX world;
  D3DXMatrixRotationZ(&world, 1.5707964f);
  world._41 = 7;
  pObject->m_mWorld = world;
  pObject->SetDebugFlags(0x0B);  // axes, box, label
  GeomObject::SetDebugAxisLength(2.0f);
  CDebugInfo* pDebug = GetDebugInfo();
  for (int variant = 0; variant < 2; ++variant) {
    pObject->SetVisible(variant != 0, false);
    pObject->SetOctreeCulled(variant != 0);
    pDebug->NewFrame();
    EXPECT_TRUE(Draw(pObject, 0).empty());
    EXPECT_TRUE(Draw(pObject, 1).empty());
    // Three axes and twelve box edges per mesh index; the label once.
    const auto& lines = pDebug->GetWorldLines().GetVertices();
    ASSERT_EQ(lines.size(), 2u * 2 * 15);
    // The X axis turned by the object: from (7, 0, 0) to (7, 2, 0), red.
    EXPECT_NEAR(lines[0].x, 7.0f, 1e-5);
    EXPECT_NEAR(lines[1].x, 7.0f, 1e-5);
    EXPECT_NEAR(lines[1].y, 2.0f, 1e-5);
    EXPECT_EQ(lines[0].color, DWORD(D3DXCOLOR(1, 0, 0, 1)));
    EXPECT_EQ(manager->GetPushDepth(), 0);
  }
  // The normals bit draws the mesh's wireframe and normals, still nothing of the mesh itself.
  pObject->ClearDebugFlags(0xFF);
  pObject->SetDebugFlags(0x20);
  const std::vector<DrawRecord> normals = Draw(pObject, 1);
  ASSERT_EQ(normals.size(), 1u);
  EXPECT_EQ(normals[0].renderStates[D3DRS_FILLMODE], DWORD(D3DFILL_WIREFRAME));
  GeomObject::SetDebugAxisLength(30.0f);
  pObject->ClearDebugFlags(0xFF);
  pObject->SetOctreeCulling(false);
  pDebug->NewFrame();
  EXPECT_EQ(Draw(pObject, 0).size(), 1u);  // the verdict is not obeyed
}

TEST_F(RenderQueueTest, LabelsPrintOnScreenAndPinToTheEdgeWhenAsked) {
  GeomObject* pObject = Place("Sign", 0);
  D3DXMATRIX view, projection;
  const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, float(viewport.Width) / viewport.Height, 1.0f, 100.0f);
  manager->SetTransform(D3DTS_VIEW, &view);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  CDebugInfo* pDebug = GetDebugInfo();
  struct Case {
    DWORD flags;
    float x;  // world x of the object
    bool printed;
    float red, green;
  } cases[] = {
      {0x08, 0, true, 1, 1},        // in view: white at its pixel
      {0x10, 0, false, 0, 0},       // pinned only: nothing while on screen
      {0x08, 1000, false, 0, 0},    // off screen, not pinned
      {0x10, 1000, true, 1, 0.7f},  // pinned to the right edge
  };
  for (const Case& c : cases) {
    pObject->ClearDebugFlags(0xFF);
    pObject->SetDebugFlags(c.flags);
    pObject->m_mWorld._41 = c.x;
    pDebug->NewFrame();
    Draw(pObject);
    const auto& queue = pDebug->GetQueuedText().GetQueue();
    ASSERT_EQ(queue.size(), c.printed ? 1u : 0u) << c.flags << " " << c.x;
    if (!c.printed) continue;
    EXPECT_EQ(queue[0].m_strText, "Sign");
    EXPECT_EQ(queue[0].m_Color[0], c.red);
    EXPECT_EQ(queue[0].m_Color[1], c.green);
    if (c.x == 0) {
      EXPECT_NEAR(queue[0].m_fX, viewport.Width / 2 + 0.5f, 1.0f);
    }
  }
}

TEST_F(RenderQueueTest, PartsAreMadeOnceAtTheirMeshIndex) {
  GeomObject* pObject = Place("Pair", 0, {0x112, 0x112}, 0x2);
  EXPECT_EQ(pObject->GetPartCount(), 2u);
  RenderQueueObjectPart* pSecond = pObject->GetPart(1);
  EXPECT_EQ(pObject->GetPart(0), pObject->GetPart(0));
  EXPECT_EQ(pObject->GetPart(1), pSecond);
  EXPECT_EQ(static_cast<GeomObjectPart*>(pSecond)->m_nMesh, 1u);
  EXPECT_EQ(pSecond->m_nPriority, 200000);
  EXPECT_EQ(pObject->GetPart(0)->m_nPriority, 100000);
  EXPECT_EQ(pObject->GetPart(2), nullptr);
  // A copy makes its own parts.
  GeomObject copy(*pObject, "Copy", false);
  EXPECT_NE(copy.GetPart(0), pObject->GetPart(0));
  scene->GetRoot()->RemoveChild(&copy);
}

TEST_F(RenderQueueTest, OpaquePartsGroupByBufferFrontToBackAndTransparentOnesComeLastBackToFront) {
  // Two buffers: 0x112 meshes share one, the 0x152 mesh lies in another numbered after it.
  GeomObject* pFar = Place("Far", 10);
  GeomObject* pNear = Place("Near", 5);
  GeomObject* pOther = Place("Other", 1, {0x152});
  Place("GlassFar", 10, {0x112}, 1);
  GeomObject* pGlassNear = Place("GlassNear", 5, {0x112}, 1);
  // Queued by AddObject in name order; the first opaque part keyed numbers its buffer first.
  RenderQueue& queue = scene->GetRenderQueue();
  ASSERT_EQ(queue.GetCount(), 5u);
  Eye(0, 0, 0);
  pFar->GetPart(0)->UpdateSortKey();
  Journal journal(device);
  journal.Clear();
  device->BeginScene();
  queue.Render();
  device->EndScene();
  EXPECT_EQ(DrawnAt(journal), (std::vector<float>{5, 10, 1, 10, 5}));
  EXPECT_EQ(pOther->GetPart(0)->m_nPriority, 100001);
  EXPECT_EQ(GeomObjectPart::GetNumberedBufferCount(), 2u);
  // The part's own states: blending on for the transparent ones, which stays for the next part.
  EXPECT_EQ(journal.Draws()[3].renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(journal.Draws()[3].renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(DeviceRenderState(D3DRS_ALPHATESTENABLE), 1u);

  // An object's override wins over the part's states.
  pGlassNear->SetAlphaBlendEnable(false);
  Journal again(device);
  again.Clear();
  device->BeginScene();
  queue.Render();
  device->EndScene();
  ASSERT_EQ(again.Draws().size(), 5u);
  EXPECT_EQ(again.Draws()[4].renderStates[D3DRS_ALPHABLENDENABLE], 0u);

  // Leaving: the scene takes the object's parts out; removing it twice changes nothing more.
  scene->RemoveObject(pNear);
  scene->RemoveObject(pNear);
  EXPECT_EQ(queue.GetCount(), 4u);
  scene->AddObject(pNear);
  GeomObject empty("Empty");
  queue.Add(&empty);
  queue.Remove(&empty);
  EXPECT_EQ(queue.GetCount(), 5u);
}

TEST_F(RenderQueueTest, MeshesOfOneObjectKeepTheirOrderAndOddDistancesBecomeZero) {
  GeomObject* pOpaque = Place("Opaque", 3, {0x112, 0x112});
  GeomObject* pGlass = Place("Glass", 3, {0x112, 0x112}, 0x3);
  RenderQueue& queue = scene->GetRenderQueue();

  // No camera applied yet: distance 0 plus the mesh term.
  pOpaque->GetPart(1)->UpdateSortKey();
  EXPECT_FLOAT_EQ(pOpaque->GetPart(1)->m_fDistance, 0.0001f);
  Eye(3, 0, 0);  // at the objects
  std::vector<RenderQueueObjectPart*> order;
  queue.Render();
  for (unsigned i = 0; i < queue.GetCount(); ++i) order.push_back(queue.GetPart(i));
  const std::vector<RenderQueueObjectPart*> expected = {pOpaque->GetPart(0), pOpaque->GetPart(1), pGlass->GetPart(1),
                                                        pGlass->GetPart(0)};
  EXPECT_EQ(order, expected);
  EXPECT_FLOAT_EQ(pGlass->GetPart(1)->m_fDistance, -0.0001f);

  // A NaN world position sorts as distance 0.
  pOpaque->m_mWorld._41 = std::numeric_limits<float>::quiet_NaN();
  pOpaque->GetPart(0)->UpdateSortKey();
  EXPECT_EQ(pOpaque->GetPart(0)->m_fDistance, 0.0f);
}

TEST_F(RenderQueueTest, FarObjectsComeFirstAndLeavesSortAmongTheTransparentParts) {
  std::vector<const FixedPart*> log;
  FixedPart opaque(100000, 1, &log), opaqueLater(100003, 0, &log), glassFar(200000, -50, &log),
      leaves(200000, -20, &log), glassNear(200000, -5, &log), sky(99002, 0, &log), mountains(99001, 0, &log);
  RenderQueue queue;
  for (FixedPart* pPart : {&glassNear, &opaqueLater, &leaves, &opaque, &sky, &glassFar, &mountains})
    queue.AddPart(pPart);
  queue.Render();
  const std::vector<const FixedPart*> expected = {&mountains, &sky, &opaque, &opaqueLater, &glassFar, &leaves, &glassNear};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(RenderQueue::ComparePartsLess(&sky, &opaque));
  EXPECT_FALSE(RenderQueue::ComparePartsLess(&opaque, &opaque));

  // A NaN key from a part of another kind sorts as 0 instead of breaking the sort.
  log.clear();
  FixedPart odd(100000, std::numeric_limits<float>::quiet_NaN(), &log);
  queue.AddPart(&odd);
  queue.Render();
  EXPECT_EQ(log.size(), 8u);
  EXPECT_EQ(odd.m_fDistance, 0.0f);
}

TEST_F(RenderQueueTest, BufferNumbersGrowAcrossScenes) {
  GeomObject* pFirst = Place("First", 0, {0x152});
  Scene other(device);
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Second");
  *message.add_meshframe()->add_mesh() = Triangle(0x112);
  GeomObject* pSecond = new GeomObject(message, &other);
  other.AddObject(pSecond);
  other.GetRenderQueue().Render();
  scene->GetRenderQueue().Render();
  EXPECT_EQ(pSecond->GetPart(0)->m_nPriority, 100000);
  EXPECT_EQ(pFirst->GetPart(0)->m_nPriority, 100001);
  // Keyed once: a later frame keeps it.
  GeomObjectPart::ResetBufferNumbers();
  scene->GetRenderQueue().Render();
  EXPECT_EQ(pFirst->GetPart(0)->m_nPriority, 100001);
}

TEST_F(RenderQueueTest, FarObjectsDrawGeometryObjectsAndTheBindingNamesTheObjectBeingDrawn) {
  GeomObject* pSky = Place("Sky", 2, {0x112, 0x112});
  FarObject far(pSky);
  Journal journal(device);
  journal.Clear();
  device->BeginScene();
  far.Render();
  device->EndScene();
  EXPECT_EQ(DrawnAt(journal), (std::vector<float>{2, 2}));

  Material* pLost = NewMaterial("Lost", {MapDiffuse});
  pLost->GetMaterialEffect().SelectEffect();
  ResetMainLog();
  pLost->GetMaterialEffect().ApplyPass(0);
  EXPECT_TRUE(Logged("Sky: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse\n"));
}

}  // namespace
