/*
 * Draws through GDI and OLE calls on a platform whose window pixels the tests can read back. The
 * fixture makes one small window; the drawing tests paint it through device contexts, then take a
 * fresh WindowSurface and compare single pixels as 0xRRGGBB. Colours that pass through COLORREF
 * have red in the low byte instead, so the two forms must not be mixed. The last tests encode a
 * small picture, load it through a stream over global memory, and check who owns that memory.
 * Bitmaps and fonts have to leave their device context before they can be deleted, which fixes the
 * order of the cleanup.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>

namespace {

// Gives each test a visible 8 by 6 popup whose class has a white background brush. A popup has no
// frame, so positions in the window equal positions in its surface.
class Gdi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fresh root comes before registration because the same class name is registered again for
    // each test.
    platform_testing::UseFreshRoot();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "Direct3D Window";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassExA(&wc);
    hwnd_ = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP | WS_VISIBLE, 0, 0, 8, 6, nullptr, nullptr,
                            nullptr, nullptr);
  }
  void TearDown() override { platform_testing::ResetAll(); }
  // Reads one pixel from rows stored top to bottom without padding: (7, 5) on the 8 wide surface
  // is index 5 * 8 + 7 = 47, the last of 48. There is no bounds check, so callers must stay inside
  // the surface.
  static uint32_t At(const platform_testing::WindowSurface& s, int x, int y) {
    return s.pixels[static_cast<size_t>(y) * s.width + x];
  }
  HWND hwnd_ = nullptr;
};

// Builds an uncompressed header without colour table entries, which suits 24 and 32 bits a pixel.
// The sign of the height sets the row order: positive means the bottom row comes first in memory,
// negative means the top row does.
BITMAPINFO Info(int width, int height, int bits) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = static_cast<WORD>(bits);
  bmi.bmiHeader.biCompression = BI_RGB;
  return bmi;
}

TEST_F(Gdi, PaintingErasesTheWindowWithItsClassBrush) {
  // Painting happens inside DispatchMessageA, where DefWindowProcA erases with the class brush. It
  // also validates the window, without which WM_PAINT would keep coming and this loop would not
  // end.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  auto s = platform_testing::GetWindowSurface(hwnd_);
  ASSERT_EQ(s.width, 8);
  ASSERT_EQ(s.height, 6);
  EXPECT_EQ(At(s, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(At(s, 7, 5), 0xFFFFFFu);
}

TEST_F(Gdi, DibSectionPixelsReachTheWindowThroughBitBlt) {
  BITMAPINFO bmi = Info(3, 2, 24);  // bottom-up: the first row in memory is the image's bottom
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  // Bytes within a 24-bit pixel run blue, green, red, so 0x30, 0x20, 0x10 reads back as 0x102030.
  auto* p = static_cast<uint8_t*>(bits);
  const int stride = 12;                                       // 9 bytes padded to 4
  p[0] = 0x30, p[1] = 0x20, p[2] = 0x10;                       // bottom-left: RGB(0x10, 0x20, 0x30)
  // The second row in memory is the top of the image, and its third pixel starts 2 * 3 = 6 bytes
  // in.
  p[stride + 6] = 0xFF, p[stride + 7] = 0, p[stride + 8] = 0;  // top-right: blue

  BITMAP bm{};
  // For a bitmap, GetObjectA returns the number of bytes it filled in, not just a success flag.
  ASSERT_EQ(GetObjectA(dib, sizeof(bm), &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  EXPECT_EQ(bm.bmWidthBytes, stride);
  // The section reports the same memory the test wrote to, so pixels stored through the pointer
  // need no extra copy into the bitmap.
  EXPECT_EQ(bm.bmBits, bits);

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // The previous bitmap is kept so that it can be put back later; that is what frees the section
  // for deletion.
  HGDIOBJ old = SelectObject(memory, dib);
  ASSERT_NE(old, nullptr);
  HDC window = GetDC(hwnd_);
  // The 3 by 2 picture lands on columns 1 to 3 and rows 1 to 2, so its bottom-left pixel is at (1,
  // 2) and its top-right at (3, 1).
  ASSERT_TRUE(BitBlt(window, 1, 1, 3, 2, memory, 0, 0, SRCCOPY));
  auto s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 1, 2), 0x102030u);  // bottom-left of the picture at the window's (1, 2)
  EXPECT_EQ(At(s, 3, 1), 0x0000FFu);
  // GetPixel answers with a COLORREF, where blue is 0xFF0000, while the surface holds the same
  // pixel as 0x0000FF.
  EXPECT_EQ(GetPixel(window, 3, 1), RGB(0, 0, 255));
  EXPECT_FALSE(DeleteObject(dib));  // still selected
  SelectObject(memory, old);
  EXPECT_TRUE(DeleteObject(dib));
  DeleteDC(memory);
  ReleaseDC(hwnd_, window);
  ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, StretchingAndDibTransfersKeepOrientation) {
  HDC window = GetDC(hwnd_);
  // A 2x2 top-down 32-bit picture: red green / blue white.
  BITMAPINFO bmi = Info(2, -2, 32);
  uint32_t picture[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  // The result counts source rows, hence 2 although 4 rows are painted. Each source pixel becomes
  // a 2 by 2 block: (1, 1) falls in the red one, (2, 1) in the green and (3, 3) in the white.
  EXPECT_EQ(StretchDIBits(window, 0, 0, 4, 4, 0, 0, 2, 2, picture, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
  auto s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 1, 1), 0xFF0000u);
  EXPECT_EQ(At(s, 2, 1), 0x00FF00u);
  EXPECT_EQ(At(s, 3, 3), 0xFFFFFFu);

  HDC memory = CreateCompatibleDC(window);
  HBITMAP target = CreateCompatibleBitmap(window, 2, 2);
  SelectObject(memory, target);
  // A width of -2 starting at x = 1 fills column 1 and then column 0. The window's red left half
  // therefore ends up on the right of the bitmap and green on the left.
  ASSERT_TRUE(StretchBlt(memory, 1, 0, -2, 2, window, 0, 0, 4, 4, SRCCOPY));  // mirrored and halved
  BITMAPINFO out = Info(2, -2, 32);
  uint32_t read[4] = {};
  // The header asks for top-down rows, so read[0] and read[1] are the top row and read[2] starts
  // the bottom one.
  EXPECT_EQ(GetDIBits(memory, target, 0, 2, read, &out, DIB_RGB_COLORS), 2);
  EXPECT_EQ(read[0], 0x00FF00u);
  EXPECT_EQ(read[1], 0xFF0000u);
  EXPECT_EQ(read[2], 0xFFFFFFu);

  // With a bit count of zero and no buffer, GetDIBits copies no pixels and describes the bitmap in
  // the header instead.
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(GetDIBits(memory, target, 0, 0, nullptr, &header, DIB_RGB_COLORS), 2);
  EXPECT_EQ(header.bmiHeader.biWidth, 2);
  EXPECT_EQ(header.bmiHeader.biBitCount, 32);

  // Bottom-up rows through SetDIBitsToDevice: the first row in memory lands at the bottom.
  BITMAPINFO up = Info(1, 2, 32);
  uint32_t column[2] = {0x111111, 0x222222};
  // Column 6 lies outside the 4 by 4 area painted earlier, so the values checked below can come
  // only from this call.
  EXPECT_EQ(SetDIBitsToDevice(window, 6, 0, 1, 2, 0, 0, 0, 2, column, &up, DIB_RGB_COLORS), 2);
  // The surface is fetched again because the earlier one was taken before this drawing.
  s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 6, 0), 0x222222u);
  EXPECT_EQ(At(s, 6, 1), 0x111111u);
  // The bitmap is still selected here, so the device context has to go first or DeleteObject would
  // refuse it.
  DeleteDC(memory);
  DeleteObject(target);
  ReleaseDC(hwnd_, window);
}

TEST_F(Gdi, BrushesFillRectanglesClippedToTheSurface) {
  HDC window = GetDC(hwnd_);
  HBRUSH key = CreateSolidBrush(RGB(16, 0, 16));
  // The rectangle sticks out on the left, right and bottom. Clipped to the 8 by 6 surface it
  // covers columns 0 to 7 and rows 4 to 5, which leaves the top-left corner free for the next
  // fill.
  RECT r{-5, 4, 100, 100};
  EXPECT_EQ(FillRect(window, &r, key), 1);
  RECT corner{0, 0, 1, 1};
  // FillRect accepts a system colour index plus one in place of a brush handle; the added one
  // keeps index 0 apart from a null handle.
  EXPECT_EQ(FillRect(window, &corner, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BACKGROUND + 1))),
            1);
  auto s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 0, 5), 0x100010u);
  EXPECT_EQ(At(s, 0, 0), GetSysColor(COLOR_BACKGROUND) & 0xFFFFFF);
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectA(key, sizeof(lb), &lb), static_cast<int>(sizeof(lb)));
  EXPECT_EQ(lb.lbColor, RGB(16, 0, 16));
  EXPECT_TRUE(DeleteObject(key));
  // The handle died with the first delete, so a second one must report failure.
  EXPECT_FALSE(DeleteObject(key));
  // Deleting a stock object reports success but does nothing, and the brush can still be fetched
  // afterwards.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
  // Both setters return the previous value, which shows the defaults of a new device context:
  // opaque background and black text.
  EXPECT_EQ(SetBkMode(window, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetTextColor(window, RGB(1, 2, 3)), 0u);
  ReleaseDC(hwnd_, window);
}

TEST_F(Gdi, DrawTextMeasuresItsBox) {
  HDC dc = CreateCompatibleDC(nullptr);
  // A negative height asks for a character height of 20 without the internal leading. The sizes
  // expected below are 20 for a line and 10 for a character.
  HFONT font = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, "Arial");
  SelectObject(dc, font);
  // The box starts empty at (10, 10). DT_CALCRECT draws nothing and moves its right and bottom
  // edges to fit the text.
  RECT r{10, 10, 10, 10};
  // Two lines of 20 give 40. The longer line, "F1 - Help", has 9 characters, so the right edge
  // moves to 10 + 90 = 100 and the bottom to 10 + 40 = 50.
  EXPECT_EQ(DrawTextA(dc, "Help\nF1 - Help", -1, &r, DT_CALCRECT | DT_LEFT), 40);
  EXPECT_EQ(r.right, 10 + 9 * 10);
  EXPECT_EQ(r.bottom, 50);
  RECT narrow{0, 0, 50, 0};
  // A width of 50 holds 5 characters, too few for "one two" with its 7, so each of the three words
  // gets its own line: 3 * 20 = 60.
  EXPECT_EQ(DrawTextA(dc, "one two three", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 60);
  LOGFONTA lf{};
  ASSERT_EQ(GetObjectA(font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
  EXPECT_STREQ(lf.lfFaceName, "Arial");
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  // The font is still selected, so the device context is deleted first to let DeleteObject
  // succeed.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(font));
}

TEST_F(Gdi, IconsAndCursorsAreRecordsWithBitmaps) {
  HICON stock = LoadIconA(nullptr, IDI_APPLICATION);
  ASSERT_NE(stock, nullptr);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  ICONINFO info{};
  // GetIconInfo hands out bitmaps that the caller must delete, which is why both are deleted below
  // while the cursor itself stays.
  ASSERT_TRUE(GetIconInfo(arrow, &info));
  EXPECT_FALSE(info.fIcon);
  BITMAP bm{};
  GetObjectA(info.hbmColor, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_TRUE(DeleteObject(info.hbmColor));
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  // Loaded without LR_SHARED, this icon belongs to the caller, so destroying it works once and
  // fails the second time.
  HANDLE small = LoadImageA(nullptr, IDI_APPLICATION, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                            GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
  ASSERT_NE(small, nullptr);
  ASSERT_TRUE(GetIconInfo(static_cast<HICON>(small), &info));
  GetObjectA(info.hbmColor, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCE(100)), nullptr);  // not a stock icon
  EXPECT_TRUE(DestroyIcon(static_cast<HICON>(small)));
  EXPECT_FALSE(DestroyIcon(static_cast<HICON>(small)));
  EXPECT_TRUE(DestroyIcon(stock));  // shared icons stay
  EXPECT_TRUE(GetIconInfo(stock, &info));
}

}  // namespace

namespace {

TEST_F(Gdi, TransparentBltSkipsTheKeyColourAndPrintWindowCopiesTheSurface) {
  HDC window = GetDC(hwnd_);
  RECT all{0, 0, 8, 6};
  HBRUSH grey = CreateSolidBrush(RGB(50, 50, 50));
  // The whole window is painted grey first so that a skipped pixel shows up as the old background.
  FillRect(window, &all, grey);
  // One row, top-down: the first value in memory is the left pixel.
  BITMAPINFO bmi = Info(2, -1, 32);
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(window, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  static_cast<uint32_t*>(bits)[0] = 0x100010;  // the key colour
  static_cast<uint32_t*>(bits)[1] = 0xABCDEF;
  HDC memory = CreateCompatibleDC(window);
  HGDIOBJ old = SelectObject(memory, picture);
  // The key is a COLORREF while the picture holds 0xRRGGBB, but 0x100010 has equal red and blue
  // and so reads the same in both. The left pixel is skipped and keeps its grey, 50 = 0x32.
  ASSERT_TRUE(TransparentBlt(window, 0, 0, 2, 1, memory, 0, 0, 2, 1, 0x100010));
  auto s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 0, 0), 0x323232u);
  EXPECT_EQ(At(s, 1, 0), 0xABCDEFu);

  HBITMAP copy = CreateCompatibleBitmap(window, 8, 6);
  // Selecting the copy also takes the picture out of the device context, so one context serves
  // both steps.
  SelectObject(memory, copy);
  ASSERT_TRUE(PrintWindow(hwnd_, memory, 0));
  // The copy must show both what TransparentBlt drew and the grey around it, up to the far corner.
  EXPECT_EQ(GetPixel(memory, 1, 0), RGB(0xAB, 0xCD, 0xEF));
  EXPECT_EQ(GetPixel(memory, 7, 5), RGB(50, 50, 50));
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(copy);
  DeleteObject(picture);
  DeleteObject(grey);
  ReleaseDC(hwnd_, window);
}

}  // namespace

#include <olectl.h>

#include "d3dx/image.h"

namespace {

// A 2x2 picture: red, green on top; blue, white below.
std::vector<BYTE> PictureFile(bool jpeg) {
  // Runs four known pixels through the project's own encoder, so the loading tests need no picture
  // files on disk.
  layer::d3dx::Image image;
  image.width = image.height = 2;
  image.format = D3DFMT_X8R8G8B8;
  image.Allocate();
  const uint32_t pixels[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  // Rows are copied one at a time because the image's pitch, not the row's 8 bytes, sets the
  // distance between them; pixels + y * 2 moves on by two 32-bit values.
  for (UINT y = 0; y < 2; ++y) std::memcpy(image.Level(0, 0) + y * image.Pitch(0), pixels + y * 2, 8);
  std::vector<BYTE> out;
  std::string error;
  bool ok =
      jpeg ? layer::d3dx::EncodeJpeg(image, 95, &out, &error) : layer::d3dx::EncodeBmp(image, &out, &error);
  // A failed encode marks the test as failed with the encoder's message but does not stop it; the
  // caller still gets whatever is in the buffer.
  EXPECT_TRUE(ok) << error;
  return out;
}

// Copies the bytes into global memory, wraps that in a stream and has OLE decode it. The caller
// owns the returned picture and must release it; when loading fails the result code is in hr and
// the pointer is expected to be null.
IPicture* LoadPicture(const std::vector<BYTE>& bytes, HRESULT* hr) {
  HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(global), bytes.data(), bytes.size());
  GlobalUnlock(global);
  IStream* stream = nullptr;
  // TRUE gives the block to the stream, which frees it on its last release, so there is no
  // GlobalFree here.
  EXPECT_EQ(CreateStreamOnHGlobal(global, TRUE, &stream), S_OK);
  IPicture* picture = nullptr;
  *hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                       reinterpret_cast<void**>(&picture));
  stream->Release();
  return picture;
}

TEST_F(Gdi, OlePictureRendersUprightWithTheFlippedHimetricSource) {
  HRESULT hr;
  IPicture* picture = LoadPicture(PictureFile(false), &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(picture, nullptr);
  OLE_XSIZE_HIMETRIC hmWidth = 0;
  OLE_YSIZE_HIMETRIC hmHeight = 0;
  picture->get_Width(&hmWidth);
  picture->get_Height(&hmHeight);
  // A HIMETRIC unit is 0.01 mm, or 2540 to the inch: 2 * 2540 / 96 = 52.9, rounded to 53.
  EXPECT_EQ(hmWidth, 53);  // 2 pixels at 96 an inch
  HDC window = GetDC(hwnd_);
  // HIMETRIC heights run upwards from the bottom of the picture, so an upright image starts at
  // hmHeight and goes down by a negative height.
  ASSERT_EQ(picture->Render(window, 0, 0, 4, 4, 0, hmHeight, hmWidth, -hmHeight, nullptr), S_OK);
  auto s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 0, 0), 0xFF0000u);
  EXPECT_EQ(At(s, 3, 0), 0x00FF00u);
  EXPECT_EQ(At(s, 0, 3), 0x0000FFu);
  // Starting at 0 with a positive height reads from the bottom up, which puts the blue pixel at
  // the top of columns 4 to 7.
  ASSERT_EQ(picture->Render(window, 4, 0, 4, 4, 0, 0, hmWidth, hmHeight, nullptr), S_OK);  // upside down
  s = platform_testing::GetWindowSurface(hwnd_);
  EXPECT_EQ(At(s, 4, 0), 0x0000FFu);
  ReleaseDC(hwnd_, window);
  // A count of zero shows that rendering left no reference behind.
  EXPECT_EQ(picture->Release(), 0u);

  IPicture* photo = LoadPicture(PictureFile(true), &hr);
  ASSERT_EQ(hr, S_OK);
  photo->Release();
  // A hundred equal bytes match no picture format, so the load must give both a null pointer and
  // the specific error code.
  std::vector<BYTE> garbage(100, 0x5A);
  EXPECT_EQ(LoadPicture(garbage, &hr), nullptr);
  EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
}

TEST_F(Gdi, StreamsReadSeekAndGrowOnlyWhenTheyOwnTheirMemory) {
  IStream* own = nullptr;
  // A null handle makes the stream allocate its own block, which can grow as it is written.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &own), S_OK);
  ULONG n = 0;
  EXPECT_EQ(own->Write("garden", 6, &n), S_OK);
  LARGE_INTEGER zero{};
  // Writing left the position at 6; without going back to the start, the read would find nothing.
  own->Seek(zero, STREAM_SEEK_SET, nullptr);
  char text[8] = {};
  // Eight bytes are asked for and six are there, so the read is short: S_FALSE with n = 6. The
  // zeroed buffer supplies the terminator for the string comparison.
  EXPECT_EQ(own->Read(text, 8, &n), S_FALSE);
  EXPECT_EQ(n, 6u);
  EXPECT_STREQ(text, "garden");
  own->Release();

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  IStream* fixed = nullptr;
  // FALSE leaves the block with the caller, so it outlives the stream and has to be freed at the
  // end.
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &fixed), S_OK);
  // Five bytes do not fit in four. The refused write must not move the position either, or the
  // four-byte write after it would fail too.
  EXPECT_EQ(fixed->Write("12345", 5, &n), STG_E_MEDIUMFULL);
  EXPECT_EQ(fixed->Write("1234", 4, &n), S_OK);
  fixed->Release();
  EXPECT_EQ(std::memcmp(GlobalLock(block), "1234", 4), 0);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace
