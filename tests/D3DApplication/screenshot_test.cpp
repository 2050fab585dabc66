#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <shlobj.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Screenshot.h"
#include "local_server_fixture.h"

namespace {

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    char folder[MAX_PATH] = "";
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE));
    pictures = folder;
  }
  void TearDown() override {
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
  std::ofstream(pictures + "/Garden Screenshot 01.jpg") << "user's picture";
  // A "%" in the prefix is text.
  std::ofstream(pictures + "/100%s Screenshot 01.jpg") << "user's picture";
  Screenshot(0, false, device, "Garden", nullptr);
  std::string jpeg = ReadNative(pictures + "/Garden Screenshot 02.jpg");
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(ReadNative(pictures + "/Garden Screenshot 01.jpg"), "user's picture");
  EXPECT_EQ(NextScreenshotFileName("100%s"), pictures + "\\100%s Screenshot 02.jpg");
}

TEST_F(ScreenshotTest, FullNumberRangeOverwritesNothing) {
  CreateDevice();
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
  EXPECT_EQ(NextScreenshotFileName("Garden"), pictures + "\\Garden Screenshot 01.jpg");
}

}  // namespace
