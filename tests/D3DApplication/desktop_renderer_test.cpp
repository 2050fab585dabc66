// The overlay renderer's set-up against drivers it cannot use, the 4:2:2 packing at the frame's
// edge, the DirectDraw helpers and the .bmp writer's byte layout.
#include <fstream>
#include <iterator>

#include "DesktopRenderer.h"
#include "DirectDrawHelpers.h"
#include "app_fixture.h"
#include "support/ddraw_double.h"

using ddraw_double::Dd;

namespace {

// The double is in place before a test body creates its renderer, and is removed afterwards so
// that it does not reach later tests.
class DesktopRendererTest : public AppFixture {
 protected:
  DesktopRendererTest() { ddraw_double::Install(); }
  ~DesktopRendererTest() override { platform_testing::RemoveLibraryDouble("ddraw.dll"); }
};

TEST_F(DesktopRendererTest, DriverWithoutStretchOrDestinationKeyIsRefusedWithItsCapabilities) {
  struct Case {
    DWORD caps, ckeyCaps;
    const char *enabled, *stretch, *destKey;
  };
  // The first driver lacks stretching, the second offers a source key in place of a destination
  // key, and the third has no overlay at all.
  for (const Case& c : {Case{DDCAPS_OVERLAY, DDCKEYCAPS_DESTOVERLAY, "true", "false", "true"},
                        Case{DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH, DDCKEYCAPS_SRCOVERLAY, "true", "true", "false"},
                        Case{0, 0, "false", "false", "false"}}) {
    // Clearing the log for each case keeps the search below from finding the refusal line of the
    // case before.
    ResetMainLog();
    Dd().caps = c.caps;
    Dd().ckeyCaps = c.ckeyCaps;
    OverlayRenderer renderer;
    EXPECT_EQ(renderer.Init(8, 2), E_FAIL);
    EXPECT_FALSE(renderer.IsInitialised());
    const std::vector<std::string> lines = LogLines();
    const auto bad = std::find(lines.begin(), lines.end(), "Bad overlay caps.");
    ASSERT_NE(bad, lines.end());
    // The refusal line and the three capability lines after it must exist before bad[1] to bad[3]
    // are read.
    ASSERT_GE(lines.end() - bad, 4);
    EXPECT_EQ(bad[1], std::string("Overlay.Enabled (") + c.enabled + ").");
    EXPECT_EQ(bad[2], std::string("Overlay.Stretch(") + c.stretch + ").");
    EXPECT_EQ(bad[3], std::string("Overlay.DestCKey(") + c.destKey + ").");
  }
}

TEST_F(DesktopRendererTest, DriverWithoutYuvOverlayFormatsIsRefused) {
  // The only format offered is an RGB one, so set-up gets past the capability check and fails when
  // it creates the overlay.
  Dd().fourCCs = {MAKEFOURCC('R', 'G', 'B', '5')};
  OverlayRenderer renderer;
  EXPECT_EQ(renderer.Init(8, 2), E_FAIL);
  EXPECT_TRUE(HasLine("Error while creating overlay no overlay formats support."));
  EXPECT_TRUE(HasLine("Failed to create overaly."));
  EXPECT_FALSE(HasLine("Overlay initialized correctly."));
  // Two rows of eight 4-byte pixels need 2 x 32 = 64 bytes, so the source is large enough and the
  // failure comes from the missing overlay.
  EXPECT_EQ(renderer.Render(std::vector<BYTE>(64).data(), 32), E_FAIL);  // nothing to draw into
}

TEST_F(DesktopRendererTest, ReleasedRendererLeavesNoDirectDrawObjects) {
  {
    // The inner scope runs the renderer's destructor before the final count. The check for live
    // objects inside it shows that there was something to release.
    OverlayRenderer renderer;
    ASSERT_EQ(renderer.Init(8, 2), S_OK);
    EXPECT_TRUE(HasLine("Direct draw initialized correctly."));
    EXPECT_EQ(Dd().cooperativeFlags, static_cast<DWORD>(DDSCL_NORMAL));
    EXPECT_GT(Dd().liveObjects, 0);
  }
  EXPECT_EQ(Dd().liveObjects, 0);
}

TEST(YuvPacking, OddLastPixelWritesOnlyItsHalfWord) {
  // One row of three white pixels, then a guard byte pattern after the packed bytes.
  std::vector<BYTE> src(12, 0xFF), dst(8, 0xEE);
  // Three pixels pack into six bytes: the first pair fills a whole word, U Y V Y, and the last
  // pixel writes only its U and Y, 129 and 233. Byte 6 would be that word's V and must keep the
  // guard value.
  PackYuv422(src.data(), 12, dst.data(), 8, 3, 1, false, false);
  EXPECT_EQ(std::vector<BYTE>(dst.begin(), dst.begin() + 6), (std::vector<BYTE>{129, 233, 129, 233, 129, 233}));
  EXPECT_EQ(dst[6], 0xEE);
  // The last argument selects luma first, so the odd pixel becomes 233 129. The buffer is reused,
  // and its guard byte is still 0xEE.
  PackYuv422(src.data(), 12, dst.data(), 8, 3, 1, false, true);
  EXPECT_EQ(std::vector<BYTE>(dst.begin() + 4, dst.begin() + 7), (std::vector<BYTE>{233, 129, 0xEE}));
}

TEST(DirectDrawHelpers, BitsShiftsAndClamps) {
  struct Case {
    DWORD value;
    BYTE lowest, count;
  };
  // Zero and one both give 0 as the lowest set bit; only the bit count tells them apart. 0xF800
  // has bits 11 to 15 set, hence 11 and 5.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0xFF0000, 16, 8}, Case{0x80000000u, 31, 1},
                        Case{0xF800, 11, 5}, Case{0xFFFFFFFFu, 0, 32}}) {
    EXPECT_EQ(LowestSetBit(c.value), c.lowest) << c.value;
    EXPECT_EQ(CountBits(c.value), c.count) << c.value;
  }
  // The lower bound is fixed at 0, and the second argument is the upper bound, itself included.
  EXPECT_EQ(ClampRange(-5, 10), 0);
  EXPECT_EQ(ClampRange(50, 10), 10);
  // The smaller side sets the length of the chain, which ends at 2 and not at 1.
  EXPECT_EQ(MipChainLevels(256, 64), 6u);  // 64 32 16 8 4 2
  EXPECT_EQ(MipChainLevels(2, 2), 1u);
  const INT a[3] = {1, 2, 3}, b[3] = {1, 2, 4};
  // The points differ only in the third coordinate, so comparing just the first two would miss it.
  EXPECT_TRUE(PointsDiffer(a, b));
  EXPECT_FALSE(PointsDiffer(a, a));
  EXPECT_TRUE(HasAllFlags(0x4800, DDOVER_SHOW));
  // 0x4800 consists of the bits 0x4000 and 0x0800; having one of them is not enough.
  EXPECT_FALSE(HasAllFlags(0x4000, 0x4800));
}

TEST_F(DesktopRendererTest, ColourControlStepsAreClampedAndWrittenAlone) {
  OverlayRenderer renderer;
  ASSERT_EQ(renderer.Init(8, 2), S_OK);
  IDirectDrawSurface7* overlay = Dd().overlay;
  // The steps are large enough to run past the ends of the range: brightness stops at 10000 and
  // gamma at 0. The return value is the same whether or not anything is written.
  EXPECT_EQ(StepColorControl(overlay, DDCOLOR_BRIGHTNESS, 100), 0x3Fu);
  EXPECT_EQ(StepColorControl(overlay, DDCOLOR_GAMMA, -100), 0x3Fu);
  EXPECT_EQ(StepColorControl(overlay, DDCOLOR_SHARPNESS, 0), 0x3Fu);  // no step: nothing written
  ASSERT_EQ(Dd().colorControlWrites.size(), 2u);
  // Each write carries the flag of the stepped control alone, so the other fields of the structure
  // are not marked as valid.
  EXPECT_EQ(Dd().colorControlWrites[0].dwFlags, static_cast<DWORD>(DDCOLOR_BRIGHTNESS));
  EXPECT_EQ(Dd().colorControlWrites[0].lBrightness, 10000);
  EXPECT_EQ(Dd().colorControlWrites[1].dwFlags, static_cast<DWORD>(DDCOLOR_GAMMA));
  EXPECT_EQ(Dd().colorControlWrites[1].lGamma, 0);
}

TEST_F(DesktopRendererTest, BitmapFileOfThreePixelsHasPaddedTwelveByteRows) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 3, 2);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Two opposite corners with three different channel values each make a swapped row order or
  // channel order visible in the bytes.
  SetPixel(dc, 0, 0, RGB(1, 2, 3));     // top left
  SetPixel(dc, 2, 1, RGB(10, 20, 30));  // bottom right
  // The bitmap must leave the device context first, because GDI does not read the bits of a
  // selected bitmap reliably, nor delete one.
  SelectObject(dc, old);
  char temp[MAX_PATH] = "";
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + "three.bmp";
  ASSERT_TRUE(WriteBitmapFile(dc, path.c_str(), bitmap, 3, 2));
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);

  std::ifstream in(path, std::ios::binary);
  const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The headers take 14 + 40 = 54 bytes. A row of three 3-byte pixels is 9 bytes, padded to 12,
  // and two rows make 24.
  ASSERT_EQ(bytes.size(), 54u + 24u);
  auto u32 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(u32(2), 78u);   // file size
  EXPECT_EQ(u32(6), 0u);    // reserved
  EXPECT_EQ(u32(10), 54u);  // pixel offset
  EXPECT_EQ(u32(14), 40u);  // information header
  EXPECT_EQ(u32(18), 3u);
  EXPECT_EQ(u32(22), 2u);  // bottom-up
  EXPECT_EQ(bytes[28], 24);
  // Bottom row first: its last pixel (blue, green, red), then 3 bytes of padding.
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 54 + 6, bytes.begin() + 54 + 9), (std::vector<BYTE>{30, 20, 10}));
  // The top row comes second in the file, 12 bytes after the first, and RGB(1, 2, 3) is stored as
  // 3, 2, 1.
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 54 + 12, bytes.begin() + 54 + 15), (std::vector<BYTE>{3, 2, 1}));
}

}  // namespace
