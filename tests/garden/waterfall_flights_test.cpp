// The waterfall as the flights of its camera group show it, in the program's own frame: each picture
// drawn again with the fall's sheet hidden and the scene's time held, and compared inside the sheet.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cmath>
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

// How far the pattern of an object's falling part moves down it in the time between two pictures,
// in world units, from three pictures that far apart: what changed from the first to the second is
// matched with what changed from the second to the third, so what stands still drops out. Each
// column's run of pixels in the region that see the object where it falls steeply is laid out by
// the distance down its surface and resampled every `step`; each window of `window` steps of the
// first change is matched (normalised) with the second change shifted by up to `most` steps, its
// best shift refined between its neighbours. The answer is the median of the windows' shifts and
// their quartiles: windows that do not agree mean the pattern moved further than the search or
// too little of it was seen to follow.
struct Shift {
  double median = 0, low = 0, high = 0;
};
Shift ShiftDown(const garden::FramePicture (&pictures)[3], const garden::PictureRegion& region,
                const garden::SurfacePoints& surface, double step, int window, int most) {
  const size_t width = pictures[0].width, height = pictures[0].height;
  std::vector<double> shifts;
  for (size_t x = 0; x < width; ++x) {
    // More than 45 degrees down from this row's point to the next one's.
    auto Falling = [&](size_t y) {
      const size_t i = y * width + x;
      if (!region[i] || !surface.covered[i] || y + 1 >= height || !surface.covered[i + width]) return false;
      const D3DXVECTOR3 d = surface.points[i + width] - surface.points[i];
      return -d.z > 0.7f * D3DXVec3Length(&d);
    };
    for (size_t y = 0; y < height;) {
      if (!Falling(y)) {
        ++y;
        continue;
      }
      // The run: each pixel's distance from its top along the surface, and the two changes.
      std::vector<double> along, first, second;
      for (; y < height && Falling(y); ++y) {
        const size_t i = y * width + x;
        const D3DXVECTOR3 d = surface.points[i] - surface.points[along.empty() ? i : i - width];
        along.push_back((along.empty() ? 0.0 : along.back()) + double(D3DXVec3Length(&d)));
        first.push_back(pictures[1].Luma(i) - pictures[0].Luma(i));
        second.push_back(pictures[2].Luma(i) - pictures[1].Luma(i));
      }
      const int samples = int(along.back() / step);
      auto Resample = [&](const std::vector<double>& values) {
        std::vector<double> out(static_cast<size_t>(std::max(samples, 0)));
        size_t k = 0;
        for (size_t i = 0; i < out.size(); ++i) {
          const double at = double(i) * step;
          while (k + 2 < along.size() && along[k + 1] < at) ++k;
          const double span = along[k + 1] - along[k];
          out[i] = values[k] + (values[k + 1] - values[k]) * (span > 0 ? std::clamp((at - along[k]) / span, 0.0, 1.0) : 0.0);
        }
        return out;
      };
      if (along.size() < 2) continue;
      const std::vector<double> a = Resample(first), b = Resample(second);
      for (int start = most; start + window + most <= samples; start += window / 2) {
        std::vector<double> match(size_t(2 * most + 1), -1.0);
        for (int shift = -most; shift <= most; ++shift) {
          double ab = 0, aa = 0, bb = 0;
          for (int i = start; i < start + window; ++i) {
            ab += a[size_t(i)] * b[size_t(i + shift)];
            aa += a[size_t(i)] * a[size_t(i)];
            bb += b[size_t(i + shift)] * b[size_t(i + shift)];
          }
          if (aa > 0 && bb > 0) match[size_t(shift + most)] = ab / std::sqrt(aa * bb);
        }
        const size_t best = size_t(std::max_element(match.begin(), match.end()) - match.begin());
        double shift = double(best) - most;
        if (best > 0 && best + 1 < match.size()) {
          const double l = match[best - 1], c = match[best], r = match[best + 1], bend = l - 2 * c + r;
          if (bend < 0) shift += 0.5 * (l - r) / bend;
        }
        shifts.push_back(shift * step);
      }
    }
  }
  if (shifts.empty()) return {};
  std::sort(shifts.begin(), shifts.end());
  return {shifts[shifts.size() / 2], shifts[shifts.size() / 4], shifts[shifts.size() * 3 / 4]};
}

// The streaks run down the fall at the speed its content gives them: the normal map scrolls 0.35 of
// its length a second down a texture 7 m long, so 2.45 m/s. Measured in the flight of the group
// that shows the sheet largest, with the camera held, from pictures a twentieth and a tenth of a
// second apart, it is within half again of that both times (the still wall seen through the water
// holds the match back a little: about 2 m/s here, and 24 cm/s when the texture repeats every
// 70 cm), and the middle half of the sheet's windows agree on it (spread less than three quarters
// of their median). Streaks that race move further than the search or, stretched along the fall,
// show too little to follow: their windows scatter and their medians fall anywhere.
TEST_F(WaterfallFlightsTest, TheStreaksRunDownTheSheetAtTheSpeedOfItsWater) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  preview = std::make_unique<garden::GardenPreview>(device, RESOURCE_DIR, GARDEN_CONTENT_DIR);
  ASSERT_TRUE(preview->Load());
  constexpr double kSpeed = 245.0;  // cm/s
  Camera* largest = nullptr;
  size_t most = 0;
  for (Camera* camera : Flights(2)) {
    ASSERT_FALSE(preview->DrawFlight(camera, 0.3f).pixels.empty());
    const garden::PictureRegion sheet = preview->ScreenRegion(camera, kSheet, kFoam);
    const size_t covered = size_t(std::count(sheet.begin(), sheet.end(), 1));
    if (covered > most) {
      most = covered;
      largest = camera;
    }
  }
  ASSERT_GT(most, size_t(kWidth * kHeight / 10)) << "a flight shows the sheet large";
  SCOPED_TRACE(largest->GetName());
  // At 0, 0.05, 0.1 and 0.2 s.
  const garden::FramePicture start = preview->DrawFlight(largest, 0.3f);
  const garden::FramePicture shortly = preview->DrawFlight(largest, 0.3f, {}, 0.05f);
  const garden::FramePicture tenth = preview->DrawFlight(largest, 0.3f, {}, 0.05f);
  const garden::FramePicture fifth = preview->DrawFlight(largest, 0.3f, {}, 0.1f);
  ASSERT_FALSE(fifth.pixels.empty());
  const garden::PictureRegion region = preview->ScreenRegion(largest, kSheet, kFoam);
  const garden::SurfacePoints surface = preview->ScreenPoints(largest, kSheet.front());
  const garden::FramePicture apart[2][3] = {{start, shortly, tenth}, {start, tenth, fifth}};
  for (int i = 0; i < 2; ++i) {
    const double seconds = i ? 0.1 : 0.05;
    const Shift shift = ShiftDown(apart[i], region, surface, 2.0, 50, 40);
    const double speed = shift.median / seconds;
    std::printf("%s, %.2f s apart: the streaks run down at %.0f cm/s (half the windows %.0f to %.0f)\n",
                largest->GetName().c_str(), seconds, speed, shift.low / seconds, shift.high / seconds);
    SCOPED_TRACE(std::to_string(seconds) + " s apart");
    EXPECT_GT(speed, kSpeed / 1.5);
    EXPECT_LT(speed, kSpeed * 1.5);
    EXPECT_LT(shift.high - shift.low, 0.75 * shift.median) << "the windows agree";
  }
}

}  // namespace
