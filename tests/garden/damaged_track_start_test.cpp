// The scene program with a playlist whose first Ogg track breaks off into 5 GB of zeros (a download
// cut off in a file made to its full length), and a whole track after it: the start does not wait
// on the broken track, the log names it, and a signal while the tracks are opened ends the program
// through its release.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "Audio/wave_fixture.h"
#include "SystemUtils.h"
#include "child_program.h"

namespace {

class DamagedTrackStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform_testing::UseFreshRoot();
    broken_ = root_ + "/broken.ogg";
    whole_ = root_ + "/whole.ogg";
    ASSERT_TRUE(MakeBrokenOffOgg(broken_, 5ull << 30));
    WriteBytes(whole_, EncodeOgg(MakeTone(22050, 2, 22050), 2, 22050));
    // The playlist as the settings store it.
    const char* key = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "UsePlaylist", "2: 1", true), S_OK);
    const std::string playlist = broken_ + "\n" + whole_ + "\n";
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", playlist, true), S_OK);
  }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string root_, broken_, whole_;
};

TEST_F(DamagedTrackStart, TheBrokenTrackIsRefusedByNameAndTheGardenStarts) {
  ChildProgram child(root_);
  ASSERT_TRUE(child.Start({}, "none"));
  ASSERT_TRUE(child.WaitForLog("Total video memory used")) << child.Log();
  // The log's lines end with CR LF.
  const std::string log = child.Log();
  EXPECT_NE(log.find(NoOggPageAtTheEnd(broken_) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("m_pOggStream->Open 0 " + broken_ + " FAILED: 80004005\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("m_pOggStream->Open 0 " + whole_), std::string::npos) << log;
  ExpectEndThroughTheRelease(child, SIGTERM);
}

TEST_F(DamagedTrackStart, ASignalWhileTheTracksOpenEndsTheProgramThroughItsRelease) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::remove((root_ + "/windows/system32/Vellin Garden.log").c_str());
    ChildProgram child(root_);
    ASSERT_TRUE(child.Start({}, "none"));
    // Written just before the sounds and the tracks are opened.
    ASSERT_TRUE(child.WaitForLog("Init sounds")) << child.Log();
    ExpectEndThroughTheRelease(child, signal);
  }
}

}  // namespace
