// The waterfall as the flights of its camera group show it, in the program's own frame: each picture
// drawn again with the fall's sheet hidden and the scene's time held, and compared inside the sheet.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "Graphics/graphics_fixture.h"
#include "Preview.h"
#include "support/renderer.h"

namespace {

// A quarter of 960 x 540 in each direction: the sheet still covers thousands of pixels.
constexpr UINT kWidth = 480, kHeight = 270;
const std::vector<std::string> kSheet = {"Waterfall01"};
const std::vector<std::string> kFoam = {"WaterfallFoam01", "WaterfallFoam02"};

class WaterfallFlightsTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    EnterFreshRoot();
    RecreateDevice(Windowed(kWidth, kHeight));
  }
  void ReleaseSharedObjects() override {
    preview.reset();
    GraphicsFixture::ReleaseSharedObjects();
  }
  // The garden's flights of a camera group, in name order.
  std::vector<Camera*> Flights(int group) const {
    std::vector<Camera*> flights;
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "Camera%02d_", group);
    for (Camera* camera : preview->Cameras())
      if (camera->GetName().rfind(prefix, 0) == 0) flights.push_back(camera);
    return flights;
  }
  std::unique_ptr<garden::GardenPreview> preview;
};

TEST_F(WaterfallFlightsTest, APictureDrawnAgainWithTimeHeldDiffersOnlyByWhatWasHidden) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  preview = std::make_unique<garden::GardenPreview>(device, RESOURCE_DIR, GARDEN_CONTENT_DIR);
  ASSERT_TRUE(preview->Load());
  const std::vector<Camera*> flights = Flights(2);
  ASSERT_FALSE(flights.empty());
  Camera* camera = flights.front();

  const garden::FramePicture first = preview->DrawFlight(camera, 0.3f);
  const garden::FramePicture hidden = preview->DrawFlight(camera, 0.3f, kSheet);
  const garden::FramePicture again = preview->DrawFlight(camera, 0.3f);
  ASSERT_EQ(first.pixels.size(), size_t(kWidth) * kHeight);
  const garden::PictureRegion sheet = preview->ScreenRegion(camera, kSheet);
  // Time held and the sheet shown again: the same picture to the pixel.
  EXPECT_EQ(garden::Compare(first, again, {}, 0.0).share, 0.0);
  // Hidden, it is gone from its own pixels, and the region is where it was drawn.
  const garden::PictureDifference gone = garden::Compare(first, hidden, sheet, 2.0);
  EXPECT_GT(gone.pixels, size_t(1000));
  EXPECT_GT(gone.share, 0.5);
  // Another place of the flight is another picture.
  const garden::FramePicture later = preview->DrawFlight(camera, 0.7f);
  EXPECT_GT(garden::Compare(first, later, {}, 10.0).share, 0.2);
}

// In every picture of the group's flights at 30 % and 70 % of their time, the sheet (less the foam at
// its foot) changes what lies behind it by at least 25 in luma on average and by more than 25 in at
// least 35 % of its pixels, and one second later it has moved.
TEST_F(WaterfallFlightsTest, TheSheetInEveryWaterfallFlightBendsAndWhitensWhatLiesBehindItAndRunsDown) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  preview = std::make_unique<garden::GardenPreview>(device, RESOURCE_DIR, GARDEN_CONTENT_DIR);
  ASSERT_TRUE(preview->Load());
  const std::vector<Camera*> flights = Flights(2);
  ASSERT_EQ(flights.size(), 4u);
  for (Camera* camera : flights)
    for (float fraction : {0.3f, 0.7f}) {
      SCOPED_TRACE(camera->GetName() + " at " + std::to_string(int(fraction * 100)) + " %");
      const garden::FramePicture with = preview->DrawFlight(camera, fraction);
      const garden::PictureRegion sheet = preview->ScreenRegion(camera, kSheet, kFoam);
      const garden::FramePicture without = preview->DrawFlight(camera, fraction, kSheet);
      const garden::PictureDifference difference = garden::Compare(with, without, sheet, 25.0);
      ASSERT_GT(difference.pixels, size_t(kWidth * kHeight / 100)) << "the sheet is in view";
      EXPECT_GE(difference.meanLuma, 25.0);
      EXPECT_GE(difference.share, 0.35);
      if (fraction < 0.5f) {
        const garden::FramePicture later = preview->DrawFlight(camera, fraction, {}, 1.0f);
        EXPECT_GT(garden::Compare(with, later, sheet, 8.0).share, 0.1) << "the sheet runs down";
      }
    }
}

}  // namespace
