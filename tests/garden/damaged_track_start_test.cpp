// The scene program with a playlist whose first Ogg track breaks off into 5 GB of zeros (a download
// cut off in a file made to its full length), and a whole track after it: the start does not wait
// on the broken track, the log names it, and a signal while the tracks are opened ends the program
// through its release.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>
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
  // The log's lines end with CR LF. The tracks are opened beside the frames: the refusal has a line
  // of its own, and the whole track after it is opened and kept open while it plays.
  const std::string refused = "m_pOggStream->Open 0 " + broken_ + " FAILED: 80004005\r\n";
  ASSERT_TRUE(child.WaitForLog(refused)) << child.Log();
  ASSERT_TRUE(child.WaitForLog("Total video memory used")) << child.Log();
  ASSERT_TRUE(child.WaitForOpenFile(whole_)) << child.Log();
  const std::string log = child.Log();
  EXPECT_NE(log.find(NoOggPageAtTheEnd(broken_) + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(refused, log.find(refused) + 1), std::string::npos) << "named twice\n" << log;
  EXPECT_EQ(log.find("m_pOggStream->Open 0 " + whole_), std::string::npos) << log;
  ExpectEndThroughTheRelease(child, SIGTERM);
}

TEST_F(DamagedTrackStart, ASignalWhileTheTracksOpenEndsTheProgramThroughItsRelease) {
  // Held just before the sounds and the tracks are opened, and in the broken track's open (the
  // music's thread writes why it is refused).
  for (const std::string& line : {std::string("Init sounds"), NoOggPageAtTheEnd(broken_)}) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(line + ", signal " + std::to_string(signal));
      std::unique_ptr<ChildProgram> child = StartHeldAt(root_, {}, "none", line);
      ASSERT_TRUE(child);
      ExpectEndThroughTheRelease(*child, signal);
    }
  }
}

}  // namespace
