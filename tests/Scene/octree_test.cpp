// The octree of static geometry: which objects it takes, the shape of the tree, and the culled
// marks it leaves for a camera, read back from the objects and from what they draw.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DebugInfo.h"
#include "Octree.h"
#include "mesh_fixture.h"

namespace {

using platform_testing::Journal;

// Position, blend weights and indices, normal: the archive's skinned layout (FVF 0x101C).
struct OctreeVertex {
  float x, y, z;
  float weights[3];
  uint8_t bones[4];
  float nx, ny, nz;
};

std::vector<std::string> EntryNames(const COctreeManager& octree) {
  std::vector<std::string> names;
  for (const StaticObjectBounds* pEntry : octree.GetEntries()) names.push_back(pEntry->pObject->Object::GetName());
  return names;
}

bool HasEntry(const OctreeNode* pNode, const GeomObject* pObject) {
  for (const StaticObjectBounds* pEntry : pNode->GetEntries())
    if (pEntry->pObject == pObject) return true;
  return false;
}

}  // namespace

class OctreeTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    octree = std::make_unique<COctreeManager>(scene.get());
    // At the origin looking down -Z: at 50 units ahead the view is about 20 units to either side.
    camera = new Camera("Camera01");
    scene->AddObject(camera);
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    camera->Apply();
  }
  void TearDown() override {
    // Objects point at the manager; it goes before the scene deletes them, as in the scene.
    for (const auto& named : scene->GetObjects())
      if (named.second->GetType() == Object::kGeomObject) static_cast<GeomObject*>(named.second)->SetOctree(nullptr);
    octree.reset();
    MeshFixture::TearDown();
  }
  // A registered geometry object with one box mesh from lo to hi (world = identity), drawn without
  // a material; under parent when given.
  GeomObject* Box(const std::string& name, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, Object* pParent = nullptr) {
    GeomObject* pObject = new GeomObject(name);
    pObject->AddMesh(new Mesh(BoxMesh(lo, hi), scene.get(), pObject, 0, true));
    pObject->GetMesh(0)->SetMaterial(nullptr);
    if (pParent) pParent->AddChild(pObject);
    scene->AddObject(pObject);
    return pObject;
  }
  // A box 2 units across at (x, y) 50 units ahead of the camera.
  GeomObject* Ahead(const std::string& name, float x, float y) {
    return Box(name, D3DXVECTOR3(x - 1, y - 1, -52), D3DXVECTOR3(x + 1, y + 1, -50));
  }
  size_t Draws(GeomObject* pObject) {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pObject->RenderMesh(device, 0);
    device->EndScene();
    return journal.Draws().size();
  }

  std::unique_ptr<COctreeManager> octree;
  Camera* camera = nullptr;
};

TEST_F(OctreeTest, CollectTakesStillGeometryWithoutBonesUnlessExcludedOrMoving) {
  GeomObject* pRock = Ahead("Rock", 0, 0);
  GeomObject* pLeaf = Ahead("Leaf", 3, 0);
  pLeaf->SetBillboard();
  GeomObject empty("Empty");
  // A skinned mesh names its bone object "Arm", which must move with it.
  GeomObject* pArm = Ahead("Arm", 6, 0);
  GeomObject* pSkin = new GeomObject("Skin");
  {
    std::vector<OctreeVertex> v;
    for (int i = 0; i < 3; ++i) v.push_back({float(i), float(i % 2), -50, {1, 0, 0}, {0, 255, 255, 255}, 0, 0, 1});
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "M", 0x101C, 3, v.data(), v.size() * sizeof(OctreeVertex), {0, 1, 2});
    message.add_bone()->set_name("Arm");
    pSkin->AddMesh(new Mesh(message, scene.get(), pSkin, 0, true));
    scene->AddObject(pSkin);
  }
  Ahead("Fence", 9, 0);
  // A moving group takes its children along; a group the loader marked static keeps them.
  Object* pCart = new Object("Cart");
  scene->AddObject(pCart);
  GeomObject* pWheel = Box("Wheel", D3DXVECTOR3(0, 0, -50), D3DXVECTOR3(1, 1, -49), pCart);
  Object* pHill = new Object("Hill");
  pHill->SetStatic(true);
  scene->AddObject(pHill);
  GeomObject* pTree = Box("Tree", D3DXVECTOR3(0, 0, -50), D3DXVECTOR3(1, 1, -49), pHill);

  octree->AddExcludedStaticObject("Fence");
  octree->AddExcludedStaticObject("Nowhere");
  EXPECT_EQ(CountLogged("Error at function COctreeManager::AddExcludedStaticObject no object with name Nowhere\n"), 1);
  ASSERT_EQ(octree->GetExcludedObjects().size(), 1u);

  octree->CollectStaticObjects();
  EXPECT_EQ(EntryNames(*octree), (std::vector<std::string>{"Rock", "Tree"}));
  EXPECT_TRUE(pRock->IsStatic());
  EXPECT_TRUE(pTree->IsStatic());
  EXPECT_FALSE(pArm->IsStatic());
  EXPECT_FALSE(pWheel->IsStatic());
  EXPECT_FALSE(pSkin->IsStatic());
  // Every geometry object of the scene points to the manager, taken or not.
  for (GeomObject* pObject : {pRock, pLeaf, pArm, pSkin, pWheel, pTree}) EXPECT_EQ(pObject->GetOctree(), octree.get());
  EXPECT_EQ(empty.GetOctree(), nullptr);  // not in the scene

  // Collecting again takes nobody twice.
  octree->CollectStaticObjects();
  EXPECT_EQ(octree->GetEntries().size(), 2u);

  octree->DumpStaticObjects();
  EXPECT_EQ(CountLogged("= Scene static objects (2)\n"), 1);
  EXPECT_EQ(CountLogged("(   1) Static object: \"Rock\"\n"), 1);
  EXPECT_EQ(CountLogged("(   2) Static object: \"Tree\"\n"), 1);
  EXPECT_EQ(CountLogged("==================================================\n"), 2);
}

TEST_F(OctreeTest, NothingIsMarkedBeforeTheTreeIsBuilt) {
  GeomObject* pAway = Ahead("Away", 0, 0);
  pAway->m_mWorld._43 = 500;  // behind the camera
  octree->Cull();
  EXPECT_FALSE(pAway->IsOctreeCulled());
  // Collected but not built: the root holds nobody.
  octree->CollectStaticObjects();
  octree->Cull();
  EXPECT_FALSE(pAway->IsOctreeCulled());
  EXPECT_EQ(octree->GetCulledCount(), 0);
}

TEST_F(OctreeTest, AnObjectInViewIsDrawnAndOneOutsideAPlaneIsNot) {
  const struct {
    const char* what;
    float x, y, dz;
    bool culled;
  } cases[] = {
      {"ahead", 0, 0, 0, false},
      {"far right", 500, 0, 0, true},
      {"far left", -500, 0, 0, true},
      {"above", 0, 500, 0, true},
      {"behind", 0, 0, 100, true},
      {"past the far plane", 0, 0, -2000, true},
  };
  for (const auto& c : cases) {
    GeomObject* pObject = Ahead(c.what, c.x, c.y);
    pObject->m_mWorld._43 = c.dz;
    octree = std::make_unique<COctreeManager>(scene.get());
    octree->CollectAndBuild(OctreeNode::kOctree, 2);
    // Only the octree keeps the object from drawing.
    octree->SetMeshCulling(false);
    EXPECT_FALSE(pObject->GetMesh(0)->GetFrustumCulling()) << c.what;
    octree->Cull();
    EXPECT_EQ(octree->GetRoot()->IsInside(), !c.culled) << c.what;
    EXPECT_EQ(octree->GetRoot()->IsVisible(), !c.culled) << c.what;
    EXPECT_EQ(pObject->IsOctreeCulled(), c.culled) << c.what;
    EXPECT_EQ(octree->GetCulledCount(), c.culled ? 1 : 0) << c.what;
    EXPECT_EQ(Draws(pObject), c.culled ? 0u : 1u) << c.what;
    // Switched off, the marks go and the per-frame step leaves them so.
    octree->SetEnabled(false);
    EXPECT_FALSE(pObject->IsOctreeCulled()) << c.what;
    octree->Cull();
    EXPECT_FALSE(pObject->IsOctreeCulled()) << c.what;
    EXPECT_EQ(Draws(pObject), 1u) << c.what;
    scene->RemoveObject(pObject);
    scene->GetRoot()->RemoveChild(pObject);
    delete pObject;
  }
}

TEST_F(OctreeTest, ANodeAcrossAPlaneDescendsAndObjectsAcrossItsChildrenStayDrawn) {
  // A quadtree over x in [-2, 500], y in [0.5, 3]: the split at x = 249 and y = 1.75.
  GeomObject* pNear = Box("Near", D3DXVECTOR3(-2, 0.5f, -52), D3DXVECTOR3(-1, 1.5f, -50));
  GeomObject* pFar = Box("Far", D3DXVECTOR3(499, 0.5f, -52), D3DXVECTOR3(500, 1.5f, -50));
  // Out of view too, but across the x split, so only the root holds it.
  GeomObject* pAcross = Box("Across", D3DXVECTOR3(248, 0.5f, -52), D3DXVECTOR3(250, 1.5f, -50));
  GeomObject* pTop = Box("Top", D3DXVECTOR3(-2, 2, -52), D3DXVECTOR3(-1, 3, -50));
  octree->CollectAndBuild(OctreeNode::kQuadtree, 1);
  const OctreeNode* pRoot = octree->GetRoot();
  ASSERT_EQ(pRoot->GetChildren().size(), 4u);
  EXPECT_TRUE(HasEntry(pRoot->GetChildren()[2], pNear));  // x lower, y lower
  EXPECT_TRUE(HasEntry(pRoot->GetChildren()[3], pFar));   // x upper, y lower
  EXPECT_TRUE(HasEntry(pRoot->GetChildren()[0], pTop));   // x lower, y upper
  for (const OctreeNode* pChild : pRoot->GetChildren()) EXPECT_FALSE(HasEntry(pChild, pAcross));

  pAcross->SetOctreeCulled(true);  // the frame's step clears every mark first
  octree->Cull();
  EXPECT_TRUE(pRoot->IsVisible());
  EXPECT_FALSE(pRoot->IsInside());
  EXPECT_FALSE(pNear->IsOctreeCulled());
  EXPECT_FALSE(pTop->IsOctreeCulled());
  EXPECT_TRUE(pFar->IsOctreeCulled());
  EXPECT_FALSE(pAcross->IsOctreeCulled());
  EXPECT_FALSE(pRoot->GetChildren()[3]->IsVisible());
  // The child without entries was not tested.
  EXPECT_TRUE(pRoot->GetChildren()[1]->IsVisible());
  EXPECT_TRUE(pRoot->GetChildren()[1]->GetEntries().empty());

  // Turned away, the root lies wholly outside and marks every object, the one across too.
  D3DXMatrixRotationY(&camera->m_mWorld, 3.1415927f);
  camera->Apply();
  octree->Cull();
  EXPECT_FALSE(pRoot->IsVisible());
  EXPECT_EQ(octree->GetCulledCount(), 4);
  EXPECT_TRUE(pAcross->IsOctreeCulled());
}

TEST_F(OctreeTest, ModeAndDepthShapeTheTree) {
  // Wholly inside the lower-x, upper-y, upper-z eighth of the box [0, 8]^3.
  GeomObject* pCorner = Box("Corner", D3DXVECTOR3(0, 5, 5), D3DXVECTOR3(3, 8, 8));
  Box("Opposite", D3DXVECTOR3(7, 0, 0), D3DXVECTOR3(8, 1, 1));
  const struct {
    int mode, depth;
    size_t children, grandchildren;
  } cases[] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 2, 0, 0}, {0, 1, 0, 0}, {1, 1, 8, 0}, {2, 2, 4, 4}, {1, -1, 0, 0}};
  for (const auto& c : cases) {
    octree = std::make_unique<COctreeManager>(scene.get());
    octree->CollectAndBuild(c.mode, c.depth);
    const OctreeNode* pRoot = octree->GetRoot();
    EXPECT_EQ(pRoot->GetMin(), D3DXVECTOR3(0, 0, 0)) << c.mode << c.depth;
    EXPECT_EQ(pRoot->GetMax(), D3DXVECTOR3(8, 8, 8)) << c.mode << c.depth;
    EXPECT_EQ(pRoot->GetCorners()[0], D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(pRoot->GetCorners()[1], D3DXVECTOR3(8, 8, 8));
    EXPECT_EQ(pRoot->GetCorners()[3], D3DXVECTOR3(0, 8, 8));
    EXPECT_EQ(pRoot->GetEntries().size(), 2u);
    ASSERT_EQ(pRoot->GetChildren().size(), c.children) << c.mode << c.depth;
    for (const OctreeNode* pChild : pRoot->GetChildren())
      EXPECT_EQ(pChild->GetChildren().size(), c.grandchildren) << c.mode << c.depth;
    if (c.children) {
      // Child 0 is the lower-x, upper-y half (and upper z in the octree); the quadtree keeps all of z.
      const OctreeNode* pFirst = pRoot->GetChildren()[0];
      EXPECT_EQ(pFirst->GetMin(), D3DXVECTOR3(0, 4, c.mode == 1 ? 4.0f : 0.0f)) << c.mode << c.depth;
      EXPECT_EQ(pFirst->GetMax(), D3DXVECTOR3(4, 8, 8)) << c.mode << c.depth;
      ASSERT_EQ(pFirst->GetEntries().size(), 1u);
      EXPECT_EQ(pFirst->GetEntries()[0]->pObject, pCorner);
      const OctreeNode* pLast = pRoot->GetChildren().back();
      EXPECT_EQ(pLast->GetMin(), D3DXVECTOR3(4, 0, 0)) << c.mode << c.depth;
      EXPECT_EQ(pLast->GetMax(), D3DXVECTOR3(8, 4, c.mode == 1 ? 4.0f : 8.0f)) << c.mode << c.depth;
    }
    for (const StaticObjectBounds* pEntry : octree->GetEntries()) pEntry->pObject->SetOctree(nullptr);
  }
}

TEST_F(OctreeTest, ObjectsThatStartToMoveLeaveEveryNode) {
  GeomObject* pStill = Box("Still", D3DXVECTOR3(0, 0, -52), D3DXVECTOR3(1, 1, -50));
  GeomObject* pMover = Box("Mover", D3DXVECTOR3(-9, -9, -52), D3DXVECTOR3(-8, -8, -50));
  octree->CollectAndBuild(OctreeNode::kQuadtree, 2);
  const OctreeNode* pRoot = octree->GetRoot();
  const auto inNodes = [pRoot](const GeomObject* pObject) {
    int n = HasEntry(pRoot, pObject);
    for (const OctreeNode* pChild : pRoot->GetChildren()) {
      n += HasEntry(pChild, pObject);
      for (const OctreeNode* pGrandchild : pChild->GetChildren()) n += HasEntry(pGrandchild, pObject);
    }
    return n;
  };
  ASSERT_EQ(inNodes(pMover), 3);

  // Objects without an entry change nothing.
  GeomObject stranger("Stranger");
  Camera other("Camera02");
  octree->RemoveStaticObject(&stranger);
  octree->RemoveStaticObject(static_cast<Object*>(&other));
  octree->RemoveStaticObject(static_cast<Object*>(nullptr));
  EXPECT_EQ(EntryNames(*octree), (std::vector<std::string>{"Mover", "Still"}));
  EXPECT_EQ(inNodes(pMover), 3);
  EXPECT_EQ(inNodes(pStill), 3);

  // A new transform makes the static object dynamic, which takes it out of the tree.
  pMover->SetOctreeCulled(true);
  D3DXMATRIX moved;
  D3DXMatrixTranslation(&moved, 0, 0, 1);
  pMover->SetTransform(moved);
  EXPECT_FALSE(pMover->IsStatic());
  EXPECT_FALSE(pMover->IsOctreeCulled());
  EXPECT_EQ(pMover->GetOctree(), octree.get());
  EXPECT_EQ(EntryNames(*octree), (std::vector<std::string>{"Still"}));
  EXPECT_EQ(inNodes(pMover), 0);
  EXPECT_EQ(inNodes(pStill), 3);
  // Through the geometry overload as well.
  octree->RemoveStaticObject(static_cast<Object*>(pStill));
  EXPECT_TRUE(octree->GetEntries().empty());
  EXPECT_TRUE(pRoot->GetEntries().empty());
}

TEST_F(OctreeTest, AnEntryThatLostItsMeshesGetsAZeroBox) {
  GeomObject* pObject = Box("Bare", D3DXVECTOR3(2, 2, 2), D3DXVECTOR3(3, 3, 3));
  octree->CollectAndBuild(OctreeNode::kOctree, 1);
  EXPECT_EQ(octree->GetEntries()[0]->vMax, D3DXVECTOR3(3, 3, 3));
  pObject->RemoveMesh(pObject->GetMesh(0));
  octree->Build(OctreeNode::kOctree, 1);
  EXPECT_EQ(CountLogged("Error while updating bounding points for static object Bare, object doesn't contain meshes.\n"),
            1);
  EXPECT_EQ(octree->GetEntries()[0]->vMax, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(octree->GetEntries()[0]->vMin, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(octree->GetRoot()->GetMax(), D3DXVECTOR3(0, 0, 0));
}

TEST_F(OctreeTest, DebugDrawingOutlinesEmptyLeavesAndEntries) {
  Box("Corner", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1));
  Box("Other", D3DXVECTOR3(7, 7, 0), D3DXVECTOR3(8, 8, 1));
  octree->CollectAndBuild(OctreeNode::kQuadtree, 1);
  CDebugInfo* pDebug = GetDebugInfo();
  pDebug->NewFrame();
  octree->DrawDebug();
  // Two of the four leaves are empty: 24 red edges, then 12 white ones per entry.
  const auto& lines = pDebug->GetWorldLines().GetVertices();
  ASSERT_EQ(lines.size(), 2u * (24 + 24));
  const DWORD red = D3DXCOLOR(1, 0, 0, 1), white = D3DXCOLOR(1, 1, 1, 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [red](const auto& v) { return v.color == red; }), 48);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [white](const auto& v) { return v.color == white; }), 48);
  // Every edge runs along one axis of its box.
  for (size_t i = 0; i < lines.size(); i += 2) {
    const int changed = (lines[i].x != lines[i + 1].x) + (lines[i].y != lines[i + 1].y) + (lines[i].z != lines[i + 1].z);
    EXPECT_EQ(changed, 1) << i;
  }
  DestroyDebugInfo();
}
