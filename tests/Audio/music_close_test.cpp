// A playlist entry on a share (the tests' user-space file system) whose last close never answers,
// in a playlist that comes round: a filter graph makes that close once it decoded the file, an Ogg
// stream once its decoding met the end. The entry is named as the music passes it over, the next
// entry sounds at once, the entry is never opened or played again, and the call it left behind
// counts among the calls held.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <layer/held_calls.h>

#include "MusicPlayer.h"
#include "MusicTrack.h"
#include "audio_fixture.h"
#include "player_frames.h"
#include "support/share_mount.h"
#include "support/time_scale.h"

namespace {

struct Kind {
  const char* name;
  const char* file;
  int type;  // the playlist's kind of entry
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class UnansweredCloseTest : public AudioTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    platform_testing::UseRealClock();
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
  }

  static int LinesStarting(const std::string& start) {
    int n = 0;
    for (const std::string& m : LogMessages()) n += m.rfind(start, 0) == 0;
    return n;
  }
};

TEST_P(UnansweredCloseTest, TheEntryIsNamedAsItIsPassedOverAndNeverOpenedAgain) {
  const Kind& kind = GetParam();
  const std::string source = Path("source");
  ASSERT_TRUE(std::filesystem::create_directories(source));
  // Long enough that its close, made once its decoding is done, has waited past the rule when the
  // next entry's first second ends.
  const double length = 2.0;
  const std::vector<int16_t> tone = MakeTone(static_cast<size_t>(length * 22050), 1, 22050);
  const std::string name = kind.file;
  WriteBytes(source + "/" + name, kind.type == CMusicPlayer::kOggStream ? EncodeOgg(tone, 1, 22050)
                                                                        : MakeWave(Bytes(tone)));
  const std::string local = File("local.ogg", EncodeOgg(MakeTone(22050 / 2, 1, 22050), 1, 22050));
  // Declared before the share, the player ends after it: its end meets a share that answers.
  CMusicPlayer player;
  ShareMount share(source);
  SKIP_UNLESS_SHARE(share);
  const std::string path = share.PathOf(name);
  ASSERT_TRUE(player.AddPlaylistEntry(local, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(path, kind.type, 0, 100));
  CMusicTrack* held = player.m_Tracks[1];
  const double hang = HangGuardSeconds(10);
  // Once a list's end, then from its start again, as the garden plays a playlist.
  player.Play(false, false);
  // Opened ahead while the local entry plays, its open's own requests answered: the close held is
  // the one made once its decoding is done.
  ASSERT_GE(FramesUntil(player, [&] { return held->HoldsBackEnd() || held->HasFailed(); }, hang), 0);
  ASSERT_FALSE(held->HasFailed()) << GetMainLog()->GetText();
  ASSERT_TRUE(share.HoldClose(name));
  ASSERT_GE(FramesUntil(player, [&] { return TrackSounds(player, 1); }, hang), 0) << GetMainLog()->GetText();
  const auto sounded = std::chrono::steady_clock::now();
  ASSERT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(10))) << GetMainLog()->GetText();
  ASSERT_GE(FramesUntil(player, [&] { return TrackSounds(player, 0); }, HangGuardSeconds(length + 2)), 0)
      << "the list did not come round\n" << GetMainLog()->GetText();
  const double turn = std::chrono::duration<double>(std::chrono::steady_clock::now() - sounded).count();
  // The promise is before the next entry's first second has played (printed); the bound catches
  // an entry named only later, or at the player's end.
  const std::string naming = "CMusicPlayer: " + path + " did not answer within";
  const double named = FramesUntil(player, [&] { return LinesStarting(naming) > 0; }, HangGuardSeconds(1));
  std::printf("[ %s, its close held ] the next entry %.2f s after its %.1f s; named %.2f s after the next began\n",
              kind.name, turn - length, length, named);
  ASSERT_GE(named, 0) << "not named as it was passed over\n" << GetMainLog()->GetText();
  // Its close held since its decoding was done, it still plays to its end.
  EXPECT_GE(turn, length - 0.25) << "cut short";
  EXPECT_TRUE(held->HasFailed());
  // What waits in the close (a graph's pipeline, once the graph's stop has waited for it; an Ogg
  // stream's worker) is left behind, a call of the process held until the share answers.
  const auto counted = [&] {
    const std::vector<std::string> calls = layer::HeldCalls();
    return std::find(calls.begin(), calls.end(), path) != calls.end();
  };
  EXPECT_GE(FramesUntil(player, counted, hang), 0) << "its call is not among those held\n" << GetMainLog()->GetText();
  // The list comes round twice more: only the local entry plays.
  const std::string local_plays = "CMusicPlayer: playing " + local;
  const int before = LinesStarting(local_plays);
  ASSERT_GE(FramesUntil(player, [&] { return LinesStarting(local_plays) >= before + 2; }, hang), 0)
      << GetMainLog()->GetText();
  EXPECT_EQ(LinesStarting("CMusicPlayer: playing " + path), 1) << GetMainLog()->GetText();
  EXPECT_EQ(LinesStarting("CMusicPlayer: " + path + " did not answer"), 1) << GetMainLog()->GetText();
  EXPECT_EQ(share.HeldCount(), 1) << "opened again, and its close held again";
}

INSTANTIATE_TEST_SUITE_P(Share, UnansweredCloseTest,
                         ::testing::Values(Kind{"WAVE", "held.wav", CMusicPlayer::kDirectShow},
                                           Kind{"Ogg", "held.ogg", CMusicPlayer::kOggStream}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
