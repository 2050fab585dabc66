#include <windows.h>

#include <filesystem>

#include "Graphics/graphics_fixture.h"
#include "ObjectInfoOverlay.h"

namespace {

class ObjectInfoOverlayTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    root = EnterFreshRoot();
    ObjectInfoOverlay::DestroyInstance();
  }
  void ReleaseSharedObjects() override {
    ObjectInfoOverlay::DestroyInstance();
    GraphicsFixture::ReleaseSharedObjects();
  }
  std::string root;
};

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
  EXPECT_EQ(overlay->m_nSelected, -1);
  EXPECT_TRUE(overlay->m_Objects.empty());
  EXPECT_EQ(overlay->GetSelected(), nullptr);
}

TEST_F(ObjectInfoOverlayTest, FontComesFromNewFontInTheCurrentFolder) {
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
    Pickable b = a;
    Pickable c;
    ASSERT_EQ(overlay->m_Objects.size(), 3u);
    EXPECT_EQ(overlay->m_Objects[1], &b);
    { Pickable d(b); }
    b.~Pickable();
    new (&b) Pickable();  // re-registers at the end
    const std::vector<CObjectInformation*> expected = {&a, &c, &b};
    EXPECT_EQ(overlay->m_Objects, expected);
  }
  EXPECT_TRUE(overlay->m_Objects.empty());
}

}  // namespace
