/*
 * Checks the picture that Screenshot writes, meaning its name, format, size and colour, and the
 * cases in which it must write nothing. The fixture gives each test a fresh root and looks up the
 * pictures folder inside it; a test that needs a device calls CreateDevice itself before anything
 * else. The tests put a user's pictures into that folder, take a screenshot or ask
 * NextScreenshotFileName for a name, and then read the folder back to see that no existing picture
 * has changed.
 */
#include <d3d9.h>
#include <d3dx9tex.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <shlobj.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Screenshot.h"
#include "support/local_server_fixture.h"

namespace {

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    char folder[MAX_PATH] = "";
    // The last argument creates the folder when it is missing. The root is new and the file
    // streams used below create no folders, so their writes would fail without it.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE));
    pictures = folder;
  }
  void TearDown() override {
    // The device goes before the Direct3D object that made it. Both may be null, since not every
    // test creates a device.
    if (device) device->Release();
    if (d3d) d3d->Release();
    platform_testing::ResetAll();
  }
  void CreateDevice() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &device),
              S_OK);
  }
  std::string pictures;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(ScreenshotTest, SavesTheFrontBufferAsJpegUnderTheNextFreeName) {
  CreateDevice();
  // With number 01 taken, the next free name is 02, which is where the screenshot is expected.
  std::ofstream(pictures + "/Garden Screenshot 01.jpg") << "user's picture";
  // A "%" in the prefix is text.
  std::ofstream(pictures + "/100%s Screenshot 01.jpg") << "user's picture";
  // A frame of one colour on the front buffer.
  const D3DCOLOR kColour = D3DCOLOR_XRGB(200, 40, 90);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kColour, 1.0f, 0), S_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  Screenshot(0, false, device, "Garden", nullptr);
  const std::string path = pictures + "/Garden Screenshot 02.jpg";

  // The picture is a JPEG of the whole screen, and shows the front buffer.
  D3DXIMAGE_INFO info = {};
  ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_EQ(info.Width, 1920u);
  EXPECT_EQ(info.Height, 1080u);
  IDirect3DSurface9 *front = nullptr, *picture = nullptr;
  for (IDirect3DSurface9** surface : {&front, &picture})
    ASSERT_EQ(device->CreateOffscreenPlainSurface(1920, 1080, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, surface, nullptr),
              S_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, front), S_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromFileA(picture, nullptr, nullptr, path.c_str(), nullptr, D3DX_FILTER_NONE, 0,
                                     nullptr),
            S_OK);
  D3DLOCKED_RECT frontBits = {}, pictureBits = {};
  ASSERT_EQ(front->LockRect(&frontBits, nullptr, D3DLOCK_READONLY), S_OK);
  ASSERT_EQ(picture->LockRect(&pictureBits, nullptr, D3DLOCK_READONLY), S_OK);
  // Pitch is the length of a row in bytes and a pixel takes 4, so Pitch / 4 is the step from row
  // to row. With a pitch of 7680, column 5 of row 2 is element 2 * 1920 + 5 = 3845.
  auto pixel = [](const D3DLOCKED_RECT& bits, int x, int y) {
    return static_cast<const DWORD*>(bits.pBits)[y * bits.Pitch / 4 + x];
  };
  // Inside the 64 x 32 frame, away from its edges where the compression blurs.
  int left = -1, top = -1;
  // The window may lie anywhere on the screen, so the frame is searched for by its colour, with
  // the alpha byte masked out. Going row by row, the first hit is the frame's top left corner.
  for (int row = 0; row < 1080 && left < 0; ++row)
    for (int column = 0; column < 1920 && left < 0; ++column)
      if ((pixel(frontBits, column, row) & 0xFFFFFF) == (kColour & 0xFFFFFF)) left = column, top = row;
  ASSERT_GE(left, 0) << "the frame is not on the front buffer";
  const int x = left + 32, y = top + 16;
  const DWORD expected = pixel(frontBits, x, y), got = pixel(pictureBits, x, y);
  // The channels are compared one at a time, with a tolerance of 6 because JPEG does not keep
  // colours exactly.
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), 6)
        << std::hex << got << " " << expected;
  front->UnlockRect();
  picture->UnlockRect();
  front->Release();
  picture->Release();
  EXPECT_EQ(ReadNative(pictures + "/Garden Screenshot 01.jpg"), "user's picture");
  EXPECT_EQ(NextScreenshotFileName("100%s"), pictures + "\\100%s Screenshot 02.jpg");
}

TEST_F(ScreenshotTest, FullNumberRangeOverwritesNothing) {
  CreateDevice();
  // "%02i" pads to at least two digits, so the names run from 01 through 99 to 100 and 999. With
  // all of them taken there is no free name, and Screenshot must throw instead of reusing one.
  for (int n = 1; n <= 999; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "/Garden Screenshot %02i.jpg", n);
    std::ofstream(pictures + name) << "user's picture";
  }
  EXPECT_EQ(NextScreenshotFileName("Garden"), "");
  EXPECT_THROW(Screenshot(0, false, device, "Garden", nullptr), std::runtime_error);
  EXPECT_EQ(ReadNative(pictures + "/Garden Screenshot 999.jpg"), "user's picture");
}

TEST_F(ScreenshotTest, NullDeviceThrowsBeforeAnyFileIsTouched) {
  try {
    Screenshot(0, false, nullptr, "Garden", nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  }
  // Number 01 is still free, which shows that the failed call left no file behind.
  EXPECT_EQ(NextScreenshotFileName("Garden"), pictures + "\\Garden Screenshot 01.jpg");
}

}  // namespace
