// The garden application's names.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include "Log.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "garden_fixture.h"

namespace {

class VellinGardenTest : public GardenFixture {};

TEST_F(VellinGardenTest, NamesTheProduct) {
  CVellinGarden garden("");
  EXPECT_EQ(garden.GetApplicationName(), "Vellin Garden");
  EXPECT_EQ(garden.GetApplicationId(), "vellingarden");
  EXPECT_EQ(garden.GetVersionString(), "1.0");
  EXPECT_EQ(garden.FrameMove(), S_OK);
}

}  // namespace
