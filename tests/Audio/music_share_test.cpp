// Playlist entries on a share (the tests' user-space file system) that answers slowly, stops
// answering, or holds the close of a track that played to its end: a slow share plays each track
// whole and is never named, one that stops answering is passed over and named once, a held close
// costs the music nothing and is named once, and what the player's end leaves waiting on the share
// is named once with what it was doing.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <layer/held_calls.h>

#include "DirectShowObject.h"
#include "MusicPlayer.h"
#include "MusicTrack.h"
#include "OggStream.h"
#include "audio_fixture.h"
#include "player_frames.h"
#include "support/mp3_encode.h"
#include "support/share_mount.h"
#include "support/time_scale.h"

namespace {

enum class ShareKind { kWave, kMp3, kOgg };

const char* ShareKindName(ShareKind kind) {
  return kind == ShareKind::kWave ? "WAVE" : kind == ShareKind::kMp3 ? "MP3" : "Ogg";
}

class MusicShareTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    // The music plays on the real clock, as the share answers on it.
    platform_testing::UseRealClock();
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
    source = Path("source");
    ASSERT_TRUE(std::filesystem::create_directories(source));
  }

  // A tone of `seconds` of the kind, named `stem` and its kind's ending, in the share's folder.
  std::string Track(ShareKind kind, const std::string& stem, double seconds) {
    const std::vector<int16_t> tone = MakeTone(static_cast<size_t>(seconds * 22050), 1, 22050);
    const std::string wave = source + "/" + stem + ".wav";
    WriteBytes(wave, MakeWave(Bytes(tone)));
    if (kind == ShareKind::kWave) return stem + ".wav";
    if (kind == ShareKind::kOgg) {
      WriteBytes(source + "/" + stem + ".ogg", EncodeOgg(tone, 1, 22050));
      return stem + ".ogg";
    }
    EXPECT_TRUE(EncodeMp3(wave, source + "/" + stem + ".mp3"));
    return stem + ".mp3";
  }
  static int TypeOf(ShareKind kind) {
    return kind == ShareKind::kOgg ? CMusicPlayer::kOggStream : CMusicPlayer::kDirectShow;
  }
  // A local Ogg track.
  std::string LocalOgg(const std::string& name, double seconds) {
    return File(name, EncodeOgg(MakeTone(static_cast<size_t>(seconds * 22050), 1, 22050), 1, 22050));
  }

  static bool Sounds(CMusicPlayer& player, int nIndex) { return TrackSounds(player, nIndex); }
  static double SecondsUntil(CMusicPlayer& player, const std::function<bool()>& condition, double bound) {
    return FramesUntil(player, condition, bound);
  }
  static int LinesNaming(const std::string& file, const std::string& why) {
    int n = 0;
    for (const std::string& m : LogMessages())
      n += m.find("CMusicPlayer: " + file + " did not answer " + why) == 0;
    return n;
  }

  std::string source;
};

// How the share answers the track's requests.
struct Answering {
  const char* name;
  ShareKind kind;
  const char* call;  // open, read or close
  int ms;            // each such request answered after this long
};

class SlowShareTest : public MusicShareTest, public ::testing::WithParamInterface<Answering> {};

// A share whose every request answers, however late (each read after 1.2 s, an open after 1.5 s, a
// close after 1.2 s): the track sounds, plays whole and is never named, and the local entry after it
// follows and plays whole too. Opened ahead while a local track plays, it is open when its turn
// comes, so it starts at once. A call the share answers in several requests (a read larger than one
// request carries, with the kernel's read-ahead) waits only from its last answer; a thread kept from
// a processor by a busy machine is not waiting on its file.
TEST_P(SlowShareTest, PlaysEachTrackWholeAndNeverNamesIt) {
  const Answering& a = GetParam();
  if (a.kind == ShareKind::kMp3) {
    SKIP_UNLESS_MP3_ENCODER();
  }
  const double length = 2.0, afterLength = 0.5;
  const std::string name = Track(a.kind, "slow", length);
  const std::string before = LocalOgg("before.ogg", 30);
  const std::string after = LocalOgg("after.ogg", afterLength);
  ShareMount share(source);
  SKIP_UNLESS_SHARE(share);
  const std::string call = a.call;
  ASSERT_TRUE(call == "open" ? share.SlowOpen(a.ms, name) : call == "read" ? share.SlowReads(a.ms, name)
                                                                          : share.SlowClose(a.ms, name));
  const std::string path = share.PathOf(name);
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "opened ahead" : "at its turn");
    CMusicPlayer player;
    if (ahead) {
      ASSERT_TRUE(player.AddPlaylistEntry(before, CMusicPlayer::kOggStream, 0, 100));
    }
    const int slow = static_cast<int>(player.m_Tracks.size());
    ASSERT_TRUE(player.AddPlaylistEntry(path, TypeOf(a.kind), 0, 100));
    ASSERT_TRUE(player.AddPlaylistEntry(after, CMusicPlayer::kOggStream, 0, 100));
    CMusicTrack* track = player.m_Tracks[slow];
    // Each bound on a time catches a hang only: the promises (the first sound within 10 s of its
    // turn, the next entry 0.2 s after a track's end) are the figures printed. Each turn is judged
    // by the frames that watched it, the machine's load at that moment: whole when it was seen
    // sounding its track's length, less what the frame that saw it start may have missed and a
    // small tolerance; kept no longer than that length, the longest gap between those frames (how
    // late its end may have been seen) and the time its music stood still short of its end (its
    // decoder waiting for the share), with the same tolerance.
    const double hang = HangGuardSeconds(10);
    player.Play(false, false);
    if (ahead) {
      // Its turn comes once the worker opened it ahead, the local track playing meanwhile.
      ASSERT_GE(SecondsUntil(player, [&] { return track->HoldsBackEnd() || track->HasFailed(); }, hang), 0);
      ASSERT_FALSE(track->HasFailed()) << GetMainLog()->GetText();
      player.PlayNext(false, false);
    }
    PlayerFrames frames(player);
    const FramedTurn turn =
        TurnOf(frames, slow, length, hang, HangGuardSeconds(length + 2), [&] { return track->HasFailed(); });
    ASSERT_FALSE(track->HasFailed()) << GetMainLog()->GetText();
    ASSERT_GE(turn.start, 0) << "the track never sounded";
    // An entry whose close alone is slow opens as a local one does: its open closes nothing of it.
    if (call == "close") {
      EXPECT_LE(turn.start, HangGuardSeconds(1)) << "its open waited on closes";
    }
    ASSERT_GE(turn.end, 0) << "it never ended";
    const FramedTurn next =
        TurnOf(frames, slow + 1, afterLength, HangGuardSeconds(2), HangGuardSeconds(afterLength + 2));
    ASSERT_GE(next.start, 0) << "no later track\n" << GetMainLog()->GetText();
    const double silence = next.start - turn.end;
    std::printf("[ %s, %s %d ms%s ] first sound %.2f s after its turn; sounded %.2f s of %.1f s, %+.2f s past its "
                "length with frames up to %.2f s apart and its music standing %.2f s; the next entry %.2f s after its "
                "end, and sounded %.2f s of %.1f s, %+.2f s past its length with frames up to %.2f s apart and its "
                "music standing %.2f s\n",
                ShareKindName(a.kind), a.call, a.ms, ahead ? ", opened ahead" : "", turn.start, turn.Length(), length,
                turn.Overrun(length), turn.longestGap, turn.stood, silence, next.Length(), afterLength,
                next.Overrun(afterLength), std::max(next.startGap, next.longestGap), next.stood);
    const double tolerance = ScaledSeconds(kTurnOverrunSeconds);
    EXPECT_GE(turn.Heard(), length - tolerance) << "cut short\n" << GetMainLog()->GetText();
    EXPECT_LE(turn.Overrun(length), turn.longestGap + turn.stood + tolerance) << "its turn ran past its end";
    // The silence's promise is a fifth of a second on a quiet machine; this bound catches a next
    // entry that waits on the share's track (its close, a stop that reads it).
    EXPECT_LE(silence - next.startGap, HangGuardSeconds(1)) << "the next entry came late";
    ASSERT_GE(next.end, 0) << "the next entry never ended";
    EXPECT_GE(next.Heard(), afterLength - tolerance) << "the next entry cut short\n" << GetMainLog()->GetText();
    EXPECT_LE(next.Overrun(afterLength), next.longestGap + next.stood + tolerance)
        << "the next entry's turn ran past its end";
    EXPECT_FALSE(track->HasFailed());
    // Never passed over. The list goes round and opens the entry again, so the player's end may
    // meet a close that answers late: that one is named as the end's (it waits only half a second).
    EXPECT_EQ(LinesNaming(path, call == "close" ? "within" : ""), 0) << GetMainLog()->GetText();
  }
}

INSTANTIATE_TEST_SUITE_P(Share, SlowShareTest,
                         ::testing::Values(Answering{"WaveReads300ms", ShareKind::kWave, "read", 300},
                                           Answering{"OggReads300ms", ShareKind::kOgg, "read", 300},
                                           Answering{"Mp3Reads300ms", ShareKind::kMp3, "read", 300},
                                           Answering{"WaveReads900ms", ShareKind::kWave, "read", 900},
                                           Answering{"OggReads900ms", ShareKind::kOgg, "read", 900},
                                           Answering{"Mp3Reads900ms", ShareKind::kMp3, "read", 900},
                                           Answering{"OggReads1200ms", ShareKind::kOgg, "read", 1200},
                                           Answering{"WaveOpen1500ms", ShareKind::kWave, "open", 1500},
                                           Answering{"OggOpen1500ms", ShareKind::kOgg, "open", 1500},
                                           Answering{"Mp3Open1500ms", ShareKind::kMp3, "open", 1500},
                                           Answering{"WaveClose1200ms", ShareKind::kWave, "close", 1200},
                                           Answering{"OggClose1200ms", ShareKind::kOgg, "close", 1200}),
                         [](const ::testing::TestParamInfo<Answering>& info) { return std::string(info.param.name); });

// A local Ogg track played once whose stream's workers (its decoder's and its ring's) are held from
// the moment it sounds, as on a busy machine where they wait long for a processor: the music reaches
// its end all the same, so its turn ends at its length, and the entry after it plays whole.
TEST_F(MusicShareTest, AnOggTurnEndsAtItsLengthWhileItsWorkersWait) {
  const double length = 0.5;
  const std::string held = LocalOgg("held.ogg", length);
  const std::string after = LocalOgg("after.ogg", length);
  CMusicPlayer player;
  ASSERT_TRUE(player.AddPlaylistEntry(held, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(after, CMusicPlayer::kOggStream, 0, 100));
  CMusicTrack* track = player.m_Tracks[0];
  player.Play(false, false);
  PlayerFrames frames(player);
  // The back end is the track's from its play until the player's stop, which comes after the turn.
  const auto holdWorkers = [&] {
    COggStream* pStream = track->m_pOggStream;
    pStream->Suspend();
    pStream->m_pStream->Suspend();
  };
  const FramedTurn turn = TurnOf(
      frames, 0, length, HangGuardSeconds(2), HangGuardSeconds(length + 0.5), [] { return false; }, holdWorkers);
  ASSERT_GE(turn.start, 0) << GetMainLog()->GetText();
  ASSERT_GE(turn.end, 0) << "its turn never ended";
  const FramedTurn next = TurnOf(frames, 1, length, HangGuardSeconds(2), HangGuardSeconds(length + 0.5));
  std::printf("[ Ogg, its workers held ] sounded %.2f s of %.1f s, %+.2f s past its length with frames up to %.2f s "
              "apart and its music standing %.2f s; the next entry sounded %.2f s\n",
              turn.Length(), length, turn.Overrun(length), turn.longestGap, turn.stood, next.Length());
  const double tolerance = ScaledSeconds(kTurnOverrunSeconds);
  EXPECT_LE(turn.Overrun(length), turn.longestGap + turn.stood + tolerance) << "its turn ran past its end";
  EXPECT_GE(turn.Heard(), length - tolerance) << "cut short";
  ASSERT_GE(next.end, 0) << "the next entry never sounded or never ended\n" << GetMainLog()->GetText();
  EXPECT_GE(next.Heard(), length - tolerance) << "the next entry cut short";
}

// An entry opened ahead of its turn has its back end's workers made and waiting for work: its play
// makes no thread, which on a busy machine may wait long for its first run while the music plays on
// without it.
TEST_F(MusicShareTest, AnEntryOpenedAheadHasItsWorkersWaiting) {
  const std::string before = LocalOgg("before.ogg", 30);
  const std::string ogg = LocalOgg("ahead.ogg", 0.5);
  const std::string wave = File("ahead.wav", MakeWave(Bytes(MakeTone(22050 / 2, 1, 22050))));
  for (const bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "a graph" : "an Ogg stream");
    CMusicPlayer player;
    ASSERT_TRUE(player.AddPlaylistEntry(before, CMusicPlayer::kOggStream, 0, 100));
    ASSERT_TRUE(player.AddPlaylistEntry(graph ? wave : ogg, graph ? CMusicPlayer::kDirectShow : CMusicPlayer::kOggStream,
                                        0, 100));
    CMusicTrack* track = player.m_Tracks[1];
    player.Play(false, false);
    ASSERT_GE(FramesUntil(player, [&] { return track->HoldsBackEnd() || track->HasFailed(); }, HangGuardSeconds(2)), 0);
    ASSERT_FALSE(track->HasFailed()) << GetMainLog()->GetText();
    // Its back end stays as it opened until its turn, which the local track before it holds back.
    if (graph) {
      EXPECT_NE(track->m_pDirectShowObject->GetHandle(), nullptr);
    } else {
      EXPECT_NE(track->m_pOggStream->GetHandle(), nullptr);
      EXPECT_NE(track->m_pOggStream->m_pStream->GetHandle(), nullptr);
    }
  }
}

class HeldCloseTest : public MusicShareTest, public ::testing::WithParamInterface<ShareKind> {};

// A WAVE or MP3 track whose last stop's close of its file does not answer: it plays to its end, the
// local entry after it follows at once, and the entry is named once, with why.
TEST_P(HeldCloseTest, TheMusicGoesOnAndTheEntryIsNamedOnce) {
  const ShareKind kind = GetParam();
  if (kind == ShareKind::kMp3) {
    SKIP_UNLESS_MP3_ENCODER();
  }
  const double length = 1.0;
  const std::string name = Track(kind, "held", length);
  const std::string before = LocalOgg("before.ogg", 30);
  const std::string after = LocalOgg("after.ogg", 30);
  // Declared before the share, the player ends after it: its end answers what it holds.
  CMusicPlayer player;
  ShareMount share(source);
  SKIP_UNLESS_SHARE(share);
  const std::string path = share.PathOf(name);
  const double hang = HangGuardSeconds(10);
  ASSERT_TRUE(player.AddPlaylistEntry(before, CMusicPlayer::kOggStream, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(path, CMusicPlayer::kDirectShow, 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(after, CMusicPlayer::kOggStream, 0, 100));
  CMusicTrack* track = player.m_Tracks[1];
  player.Play(false, false);
  // Opened ahead, its open's own requests over: the close held is its last stop's.
  ASSERT_GE(SecondsUntil(player, [&] { return track->HoldsBackEnd() || track->HasFailed(); }, hang), 0);
  ASSERT_FALSE(track->HasFailed()) << GetMainLog()->GetText();
  ASSERT_TRUE(share.HoldClose(name));
  player.PlayNext(false, false);
  ASSERT_GE(SecondsUntil(player, [&] { return Sounds(player, 1); }, hang), 0);
  const double next = SecondsUntil(player, [&] { return Sounds(player, 2); }, HangGuardSeconds(length + 2));
  ASSERT_GE(next, 0) << "no later track\n" << GetMainLog()->GetText();
  EXPECT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(10)));
  const double named = SecondsUntil(player, [&] { return LinesNaming(path, "within") > 0; }, HangGuardSeconds(2));
  std::printf("[ %s, its close held ] %.2f s of silence after its %.1f s; named %.2f s after the next began\n",
              ShareKindName(kind), next - length, length, named);
  EXPECT_GE(named, 0) << GetMainLog()->GetText();
  EXPECT_TRUE(track->HasFailed());
  EXPECT_EQ(LinesNaming(path, ""), 1) << GetMainLog()->GetText();
}

INSTANTIATE_TEST_SUITE_P(Share, HeldCloseTest, ::testing::Values(ShareKind::kWave, ShareKind::kMp3),
                         [](const ::testing::TestParamInfo<ShareKind>& info) {
                           return std::string(ShareKindName(info.param));
                         });

// How the share stops answering a track.
struct Holding {
  const char* name;
  ShareKind kind;
  long long readPast;  // a read at or past this offset is held; -1: the open is held
};

class StoppedShareTest : public MusicShareTest, public ::testing::WithParamInterface<Holding> {};

// A share that stops answering at an entry's turn: the music passes to the next entry and the entry
// is named once, with why.
TEST_P(StoppedShareTest, TheEntryIsPassedOverAndNamedOnce) {
  const Holding& h = GetParam();
  if (h.kind == ShareKind::kMp3) {
    SKIP_UNLESS_MP3_ENCODER();
  }
  const std::string name = Track(h.kind, "stopped", 1.0);
  const std::string after = LocalOgg("after.ogg", 30);
  CMusicPlayer player;
  ShareMount share(source);
  SKIP_UNLESS_SHARE(share);
  ASSERT_TRUE(h.readPast < 0 ? share.HoldOpen(name) : share.HoldReadPast(h.readPast, name));
  const std::string path = share.PathOf(name);
  ASSERT_TRUE(player.AddPlaylistEntry(path, TypeOf(h.kind), 0, 100));
  ASSERT_TRUE(player.AddPlaylistEntry(after, CMusicPlayer::kOggStream, 0, 100));
  player.Play(false, false);
  // The promise is the next entry within 2 s of the last answer (printed); the bound catches a hang.
  const double next = SecondsUntil(player, [&] { return Sounds(player, 1); }, HangGuardSeconds(2));
  std::printf("[ %s, %s held ] the next entry %.2f s after its turn\n", ShareKindName(h.kind),
              h.readPast < 0 ? "its open" : "a read", next);
  EXPECT_GE(next, 0) << GetMainLog()->GetText();
  EXPECT_TRUE(player.m_Tracks[0]->HasFailed());
  EXPECT_EQ(LinesNaming(path, "within"), 1) << GetMainLog()->GetText();
}

INSTANTIATE_TEST_SUITE_P(Share, StoppedShareTest,
                         ::testing::Values(Holding{"WaveOpen", ShareKind::kWave, -1},
                                           Holding{"Mp3Read", ShareKind::kMp3, 0},
                                           Holding{"OggRead", ShareKind::kOgg, 4096}),
                         [](const ::testing::TestParamInfo<Holding>& info) { return std::string(info.param.name); });

// What the share holds of an entry when the player ends.
struct HeldAtTheEnd {
  const char* name;
  ShareKind kind;
  bool close;        // its close; else a read of its open
  const char* what;  // what the log says it was doing
  // The close is held while the track plays, before the player ends: the one an Ogg stream makes
  // once its decoding met the end. Else the player's end makes it.
  bool closeWhilePlaying = false;
};

class EndTest : public MusicShareTest, public ::testing::WithParamInterface<HeldAtTheEnd> {};

// The player ends while the share holds a read of the entry's open, or its close while it plays: the
// end's abort frees the player's call or leaves it behind, and the entry is named once, with what it
// left waiting on its file.
TEST_P(EndTest, NamesWhatItLeavesBehind) {
  const HeldAtTheEnd& h = GetParam();
  if (h.kind == ShareKind::kMp3) {
    SKIP_UNLESS_MP3_ENCODER();
  }
  const std::string name = Track(h.kind, "held", h.closeWhilePlaying ? 2 : h.close ? 20 : 1);
  const std::string before = LocalOgg("before.ogg", 30);
  auto player = std::make_unique<CMusicPlayer>();
  ShareMount share(source);
  SKIP_UNLESS_SHARE(share);
  const std::string path = share.PathOf(name);
  if (h.close) {
    ASSERT_TRUE(player->AddPlaylistEntry(before, CMusicPlayer::kOggStream, 0, 100));
  } else {
    ASSERT_TRUE(share.HoldReadPast(h.kind == ShareKind::kOgg ? 4096 : 0, name));
  }
  ASSERT_TRUE(player->AddPlaylistEntry(path, TypeOf(h.kind), 0, 100));
  player->Play(false, false);
  if (h.close) {
    // Opened ahead, its open's own requests over: the close held is its last one, which the filter
    // graph makes once it has decoded the file (far ahead of the clock), the Ogg reader at its end.
    CMusicTrack* track = player->m_Tracks[1];
    ASSERT_GE(SecondsUntil(*player, [&] { return track->HoldsBackEnd() || track->HasFailed(); }, HangGuardSeconds(10)), 0);
    ASSERT_FALSE(track->HasFailed()) << GetMainLog()->GetText();
    ASSERT_TRUE(share.HoldClose(name));
    player->PlayNext(false, false);
    ASSERT_GE(SecondsUntil(*player, [&] { return Sounds(*player, 1); }, HangGuardSeconds(10)), 0)
        << GetMainLog()->GetText();
    if (h.closeWhilePlaying) {
      ASSERT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(10)));
      EXPECT_TRUE(Sounds(*player, 1));
    }
  } else {
    ASSERT_TRUE(share.WaitHeld(ShareMount::Call::kRead, name, std::chrono::seconds(10)));
  }
  player.reset();
  if (h.close && !h.closeWhilePlaying) {
    EXPECT_TRUE(share.WaitHeld(ShareMount::Call::kClose, name, std::chrono::seconds(10)));
  }
  EXPECT_EQ(LinesNaming(path, ""), 1) << GetMainLog()->GetText();
  EXPECT_EQ(LinesNaming(path, std::string("at the end: left behind ") + h.what + "\n"), 1) << GetMainLog()->GetText();
  // What it left waiting on the share counts among the calls held until the share answers.
  const std::vector<std::string> calls = layer::HeldCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), path), calls.end()) << "its call is not among those held";
}

INSTANTIATE_TEST_SUITE_P(Share, EndTest,
                         ::testing::Values(HeldAtTheEnd{"WaveProbeRead", ShareKind::kWave, false, "in a read"},
                                           HeldAtTheEnd{"Mp3ProbeRead", ShareKind::kMp3, false, "in a read"},
                                           HeldAtTheEnd{"OggProbeRead", ShareKind::kOgg, false, "in a read"},
                                           HeldAtTheEnd{"WaveClose", ShareKind::kWave, true, "in its close"},
                                           HeldAtTheEnd{"Mp3Close", ShareKind::kMp3, true, "in its close"},
                                           HeldAtTheEnd{"OggClose", ShareKind::kOgg, true, "in its close"},
                                           HeldAtTheEnd{"OggCloseAtItsEnd", ShareKind::kOgg, true, "in its close", true}),
                         [](const ::testing::TestParamInfo<HeldAtTheEnd>& info) { return std::string(info.param.name); });

}  // namespace
