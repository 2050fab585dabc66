// The graphics readers of whole files by name measure the open file first: one over its kind's
// limit is not read, the log names it and its size, and the reader fails as for a missing file.
// One of just the limit's size is still read. The files are sparse: padding costs no disk.

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BitmapFont.h"
#include "EffectDescriptionLoader.h"
#include "Engine/Effect.h"
#include "Font.h"
#include "font_fixture.h"
#include "graphics_fixture.h"
#include "sparse_file.h"

namespace {

using FileLimitsTest = GraphicsFixture;

}  // namespace

TEST_F(FileLimitsTest, EachKindIsReadUpToItsLimitAndRefusedPastIt) {
  EnterFreshRoot();
  std::ofstream("page.tga", std::ios::binary) << FontBlock().Tga();
  struct Case {
    const char* kind;
    const char* name;
    uint64_t limit;
    std::string text;  // what the file begins with
    // True when the reader used the file.
    std::function<bool()> read;
  };
  const std::vector<Case> cases = {
      {"picture", "logo.tga", kMaxPictureFileBytes, FontBlock().Tga(),
       [this] {
         IDirect3DTexture9* texture = nullptr;
         const bool made = SUCCEEDED(manager->CreateTextureFromFileEx("logo.tga", nullptr, &texture)) && texture;
         CDeviceStateManager::ReleaseLoadedTexture(&texture);
         return made;
       }},
      {"bitmap font", "NewFont.fnt", kMaxFontFileBytes, SmallFontBlock().Bytes(),
       [] {
         BitmapFont font;
         return font.LoadFromFile("NewFont.fnt") && font.GetLineHeight() == 10u;
       }},
      {"font descriptor", "page.fnt", kMaxFontDescriptorBytes,
       "common lineHeight=20 base=16 scaleW=16 scaleH=16 pages=1\n",
       [this] { return Font().LoadFromFile(device, "page") == S_OK; }},
      {"effect document", "effect.xml", kMaxEffectDocumentBytes,
       "<Effect><Name>FromFile</Name><Technique><Pass/></Technique></Effect>",
       [] {
         Effect effect;
         return EffectDescriptionLoader().LoadFromFile("effect.xml", &effect) && effect.GetName() == "FromFile";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const uint64_t size : {c.limit, c.limit + 1, uint64_t{5} << 30}) {
      SCOPED_TRACE(size);
      ResetMainLog();
      ASSERT_TRUE(MakeSparseFile(c.name, size, c.text));
      const bool over = size > c.limit;
      EXPECT_EQ(c.read(), !over);
      const std::string line = "ERROR: '" + std::string(c.name) + "' is " + std::to_string(size) +
                               " bytes, more than the " + std::to_string(c.limit) + " it may have; not used\n";
      const std::string log = GetMainLog()->GetText();
      EXPECT_EQ(log.find(line) != std::string::npos, over) << log;
    }
  }
}
