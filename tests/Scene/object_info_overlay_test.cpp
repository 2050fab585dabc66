/*
 * Checks the overlay that lists scene objects, lets one be picked at a pixel and prints its
 * description to the debug console. Objects enter the overlay's list when constructed and leave it
 * when destroyed, and a pick walks that list using each object's hit test. The overlay is a single
 * shared instance, so the fixtures destroy it to start or end with none. The last part builds
 * meshes and materials and compares the printed layout and description text exactly.
 */
#include <windows.h>

#include <filesystem>

#include "Camera.h"
#include "DebugInfo.h"
#include "GeomObject.h"
#include "Graphics/graphics_fixture.h"
#include "ObjectInfoOverlay.h"
#include "mesh_fixture.h"

namespace {

class ObjectInfoOverlayTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    root = EnterFreshRoot();
    // The overlay loads its font when it is created, so the old instance must go after the folder
    // is switched and before a test asks for a new one.
    ObjectInfoOverlay::DestroyInstance();
  }
  std::string root;
};

// The smallest object that can register with the overlay. It is not a GeomObject and its hit test
// always misses, so it can sit in the list without affecting a pick.
struct Pickable : CObjectInformation {
  const std::string& GetName() override { return name; }
  unsigned GetVertexCount() override { return 0; }
  unsigned GetTriangleCount() override { return 0; }
  const float* GetPosition() override { return position; }
  bool HitTest(int, int, float*) override { return false; }
  bool IsVisible() override { return true; }
  std::string name;
  float position[3] = {};
};

TEST_F(ObjectInfoOverlayTest, DefaultFontIsOneOverlayWithAnEmptyFontWithoutTheFile) {
  ObjectInfoOverlay* overlay = GetDefaultFont();
  EXPECT_EQ(GetDefaultFont(), overlay);
  EXPECT_EQ(ObjectInfoOverlay::Instance(), overlay);
  EXPECT_EQ(overlay->m_Font.GetTexture(), nullptr);
  EXPECT_EQ(overlay->m_Font.GetLineHeight(), 0u);
  EXPECT_EQ(overlay->m_Text.GetFont(), &overlay->m_Font);
  // -1 marks that no entry of a pick cycle is current.
  EXPECT_EQ(overlay->m_nSelected, -1);
  EXPECT_TRUE(overlay->m_Objects.empty());
  EXPECT_EQ(overlay->GetSelected(), nullptr);
}

TEST_F(ObjectInfoOverlayTest, FontComesFromNewFontInTheCurrentFolder) {
  // The file has to be in place before the first GetDefaultFont call, which creates the overlay.
  std::filesystem::copy_file(FONT_DIR "/NewFont.fnt", root + "/NewFont.fnt");
  ObjectInfoOverlay* overlay = GetDefaultFont();
  EXPECT_NE(overlay->m_Font.GetTexture(), nullptr);
  EXPECT_GT(overlay->m_Font.GetLineHeight(), 0u);
}

TEST_F(ObjectInfoOverlayTest, ObjectsRegisterPerConstructionAndLeaveOnDestruction) {
  ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
  {
    Pickable a;
    EXPECT_TRUE(a.m_bPickable);
    // A copy must register itself under its own address, not just take over the fields of a.
    Pickable b = a;
    Pickable c;
    ASSERT_EQ(overlay->m_Objects.size(), 3u);
    EXPECT_EQ(overlay->m_Objects[1], &b);
    { Pickable d(b); }
    // Ends and restarts the lifetime in the same storage. The address stays the same but the place
    // in the list moves from second to last, and the normal destructor at the end of the scope
    // still has a live object to destroy.
    b.~Pickable();
    new (&b) Pickable();  // re-registers at the end
    const std::vector<CObjectInformation*> expected = {&a, &c, &b};
    EXPECT_EQ(overlay->m_Objects, expected);
  }
  EXPECT_TRUE(overlay->m_Objects.empty());
}

}  // namespace

// Picks and the selection with geometry objects whose hit test answers a fixed distance at one pixel.
namespace {

// A geometry object whose hit distance the test chooses. Zero or a negative value places the hit
// at or behind the eye, and a miss leaves the output distance unwritten.
struct Target : GeomObject {
  Target(const std::string& name, float distance) : GeomObject(name), distance(distance) {}
  bool HitTest(int x, int y, float* pDistance) override {
    if (x != 100 || y != 100) return false;
    *pDistance = distance;
    return true;
  }
  float distance;
};

TEST_F(ObjectInfoOverlayTest, PicksAtOnePixelCycleFromTheNearestAndSkipUnpickableAndBehindTheEye) {
  ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
  Target far("Far", 9), near("Near", 5), middle("Middle", 7), hidden("Hidden", 1), behind("Behind", -3),
      onEye("OnEye", 0);
  hidden.m_bPickable = false;
  Pickable other;  // no geometry: never hit here

  // Repeated picks at one pixel go by distance, 5, 7, 9, and then wrap to the nearest. The order
  // of construction, with far first, plays no part.
  const GeomObject* expected[] = {&near, &middle, &far, &near};
  for (const GeomObject* pObject : expected) {
    overlay->Pick(0, 100, 100);
    EXPECT_EQ(overlay->GetSelected(), pObject) << pObject->GetName();
    EXPECT_EQ(pObject->GetDebugFlags(), 0x3Fu);
  }
  // Selecting the next object clears the debug flags of the one before.
  EXPECT_EQ(far.GetDebugFlags(), 0u);
  EXPECT_EQ(overlay->m_nLastX, 100);

  // A miss elsewhere keeps the selection and the last pixel but restarts the cycle.
  overlay->Pick(0, 100, 100);  // middle
  overlay->Pick(0, 300, 300);
  EXPECT_EQ(overlay->GetSelected(), &middle);
  EXPECT_EQ(overlay->m_nLastX, 100);
  // With the cycle restarted, the next hit at the old pixel gives the nearest object again instead
  // of moving on from middle to far.
  EXPECT_EQ(overlay->m_nSelected, -1);
  overlay->Pick(0, 100, 100);
  EXPECT_EQ(overlay->GetSelected(), &near);
  overlay->Pick(7, 100, 100);  // not a mode
  EXPECT_EQ(overlay->GetSelected(), &near);
  overlay->SetSelected(nullptr);
  EXPECT_EQ(near.GetDebugFlags(), 0u);
}

TEST_F(ObjectInfoOverlayTest, SingleObjectTogglesTheSelectionAndModeOneTogglesVisibility) {
  ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
  overlay->Pick(1, 0, 0);  // nothing selected: nothing happens
  Target only("Only", 4);
  GeomObject child("Child");
  only.AddChild(&child);
  overlay->Pick(0, 100, 100);
  EXPECT_EQ(overlay->GetSelected(), &only);
  // With a single hit there is nothing to cycle to, so a second pick at the same pixel clears the
  // selection.
  overlay->Pick(0, 100, 100);
  EXPECT_EQ(overlay->GetSelected(), nullptr);
  EXPECT_EQ(only.GetDebugFlags(), 0u);
  overlay->Pick(0, 100, 100);
  EXPECT_EQ(overlay->GetSelected(), &only);

  // Mode 1 works on the selected object and ignores the pixel: the target's hit test would miss at
  // (0, 0).
  overlay->Pick(1, 0, 0);
  EXPECT_FALSE(only.IsVisible());
  // Hiding and showing reach down to the children.
  EXPECT_FALSE(child.IsVisible());
  overlay->Pick(1, 0, 0);
  EXPECT_TRUE(only.IsVisible());
  EXPECT_TRUE(child.IsVisible());
  only.RemoveChild(&child);
}

TEST_F(ObjectInfoOverlayTest, DestroyingTheSelectedObjectClearsTheSelection) {
  ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
  GeomObject* pObject = new GeomObject("Doomed");
  GeomObject other("Other");
  overlay->SetSelected(pObject);
  // The overlay keeps a plain pointer to the selected object, so destruction has to clear it. The
  // next SetSelected would otherwise touch freed memory when it resets the old flags.
  delete pObject;
  EXPECT_EQ(overlay->GetSelected(), nullptr);
  overlay->SetSelected(&other);
  EXPECT_EQ(other.GetDebugFlags(), 0x3Fu);
  EXPECT_EQ(overlay->m_Objects.size(), 1u);
}

}  // namespace

// The description lines and the vertex layout of meshes built from archive messages.
namespace {

class ObjectDescriptionTest : public MeshFixture {
 protected:
  void TearDown() override {
    MeshFixture::TearDown();
    // The overlay goes last, so that objects destroyed by the base teardown can still take
    // themselves off its list.
    ObjectInfoOverlay::DestroyInstance();
  }
  // Three zero vertices of the format, one triangle.
  static ScenePack::Mesh Zeroes(DWORD fvf) {
    // The buffer size follows from the format, so the same helper serves each layout in the table.
    const std::vector<uint8_t> bytes(3 * D3DXGetFVFVertexSize(fvf), 0);
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "M", fvf, 3, bytes.data(), bytes.size(), {0, 1, 2});
    return message;
  }
  std::vector<std::string> Console() const {
    const auto& lines = GetDebugInfo()->GetConsoleLines();
    return std::vector<std::string>(lines.begin(), lines.end());
  }
};

TEST_F(ObjectDescriptionTest, VertexLayoutNamesEveryStream) {
  // In a D3D vertex format the bits from 16 up give the size of each texture coordinate set: 0
  // means two values, 3 means one and 1 means three. So 0x30112 prints TEXCOORD0(1) and 0x10212
  // prints TEXCOORD0(3).
  struct Case {
    DWORD fvf;
    bool skinned;
    const char* text;
  } cases[] = {
      {0x112, false, "S: POSITION NORMAL TEXCOORD0(2) "},
      {0x252, false, "S: POSITION NORMAL COLOR0 TEXCOORD0(2) TEXCOORD1(2) "},
      {0x30112, false, "S: POSITION NORMAL TEXCOORD0(1) "},
      {0x10212, true, "S: POSITION NORMAL TEXCOORD0(3) TEXCOORD1(2)  S: TEXCOORD0(3) BLENDINDICES "},
  };
  for (const Case& c : cases) {
    Mesh* pMesh = Build(Zeroes(c.fvf));
    pMesh->SetSkinned(c.skinned);
    EXPECT_EQ(FormatVertexLayout(*pMesh), c.text) << std::hex << c.fvf;
  }
  // 0.125 is exact in binary, so two decimals are a tie, which goes to the even digit: 0.12.
  EXPECT_EQ(FormatColor({0.5f, 0.25f, 1.0f, 0.125f}), "0.50 0.25 1.00 0.12");
}

TEST_F(ObjectDescriptionTest, DescriptionOfAnObjectWithTwoMeshes) {
  Material* pBark = new Material;
  pBark->SetName("Bark");
  pBark->SetMapPresent(MapDiffuse, true);
  pBark->SetMapPresent(MapBump, true);
  pBark->SetMapPresent(MapDiffuseAlpha, true);
  pBark->m_D3DMaterial.Ambient = {0.1f, 0.2f, 0.3f, 1.0f};
  pBark->m_D3DMaterial.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  pBark->SetProperties(nlohmann::json::parse(R"({"wind":2})"));
  // The material must be in the scene before the object is built, because the meshes refer to it
  // by name.
  scene->SetMaterial("Bark", pBark);
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Tree");
  ScenePack::MeshFrame* frame = message.add_meshframe();
  *frame->add_mesh() = Grid(2, 2, "Bark");
  *frame->add_mesh() = Grid(1, 1, "Bark");
  GeomObject* pTree = new GeomObject(message, scene.get());
  scene->AddObject(pTree);
  // Without a material, the second mesh prints no material, maps, effect or metadata.
  pTree->GetMesh(1)->SetMaterial(nullptr);
  // (3, 4, 0) is 5 away from the eye at the origin, which gives the distance line below.
  D3DXMatrixTranslation(&pTree->m_mWorld, 3, 4, 0);
  Camera eye("Eye");

  GetDebugInfo()->NewFrame();
  ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
  overlay->ShowSelectedInfo();  // nothing selected
  EXPECT_TRUE(Console().empty());
  overlay->SetSelected(pTree);
  overlay->SetCamera(&eye);
  overlay->SetCamera(nullptr);
  // Passing null keeps the camera set before.
  EXPECT_EQ(overlay->m_pCamera, &eye);
  overlay->ShowSelectedInfo();
  // The 2 x 2 grid has 4 cells of two triangles and 3 x 3 vertices, hence 8 faces and 9 vertices.
  // The maps DBDa are diffuse, bump and diffuse alpha joined without separators.
  const std::vector<std::string> expected = {
      "Object: Tree",
      "Position: 3.000000, 4.000000, 0.000000",
      "Animation time: 0.000000",
      "Distance from camera: 5.000000",
      "Parent: SceneRoot",
      "Visible: true",
      "Mesh 0: [faces: 8   vertices: 9   material: Bark   maps: DBDa",
      "   effect: ",
      "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
      "   material props: (D 0.10 0.20 0.30 1.00, A 1.00 0.50 0.25 1.00, S 0.00 0.00 0.00 0.00)",
      "   metadata: {\"wind\":2}]",
      "Mesh 1: [faces: 2   vertices: 4",
      "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
      "Mesh 1: [faces: 2   vertices: 4]",
  };
  EXPECT_EQ(Console(), expected);
}

}  // namespace
