// MIDI files through the filter graph: each played at its tempo map to its end on the real clock,
// with the release of its last notes; damaged ones refused with their reason or played as far as
// they hold, at little cost; the instrument set found, loaded once, missing or not answering.
#include <dshow.h>
#include <gtest/gtest.h>
#include <layer/notices.h>
#include <platform_testing.h>
#include <testing/dshow.h>
#include <windows.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graph_under_test.h"
#include "support/environment.h"
#include "support/midi_file.h"
#include "support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_midi::Track;

constexpr int kRate = 44100;
constexpr double kMostRelease = 1.5;  // how long the notes sounding at a piece's end ring on
// The system's set, where timgm6mb-soundfont puts it.
const char kSystemSet[] = "/usr/share/sounds/sf2/default-GM.sf2";

using test_dshow::GraphUnderTest;

// RenderFile on a thread of its own, held to a hang guard: its result, or kStillBusy when it hangs
// (the call is then left running).
const HRESULT kStillBusy = static_cast<HRESULT>(0x8000000A);
HRESULT RenderWithin(GraphUnderTest& graph, const std::string& path, std::chrono::milliseconds promise) {
  auto call = std::make_shared<std::future<HRESULT>>(std::async(std::launch::async, [&graph, path] {
    return graph.Render(path);
  }));
  if (call->wait_for(HangGuard(promise)) != std::future_status::ready) {
    new std::shared_ptr<std::future<HRESULT>>(call);
    return kStillBusy;
  }
  return call->get();
}

platform_testing::FilterGraphState StateOf(const std::string& path) {
  for (const platform_testing::FilterGraphState& state : platform_testing::FilterGraphs())
    if (state.file == path) return state;
  return {};
}

// The notices of the layer since the last look that hold `text`.
std::vector<std::string> NoticesSaying(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : TakeLayerNotices())
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// The loudness of each 10 ms of stereo PCM.
std::vector<double> Loudness(const std::vector<int16_t>& pcm) {
  const size_t window = kRate / 100;
  std::vector<double> out;
  for (size_t f = 0; (f + window) * 2 <= pcm.size(); f += window) {
    double sum = 0;
    for (size_t i = f * 2; i < (f + window) * 2; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    out.push_back(std::sqrt(sum / (window * 2)));
  }
  return out;
}

// Where notes begin: 10 ms that sound after a quarter second of near silence.
std::vector<double> Onsets(const std::vector<int16_t>& pcm) {
  std::vector<double> onsets;
  int quiet = 25;
  const std::vector<double> loudness = Loudness(pcm);
  for (size_t i = 0; i < loudness.size(); ++i) {
    if (loudness[i] > 300 && quiet >= 25) onsets.push_back(i / 100.0);
    quiet = loudness[i] < 60 ? quiet + 1 : 0;
  }
  return onsets;
}

class MidiGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    platform_testing::UseRealClock();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TakeLayerNotices();
  }
  void TearDown() override { CoUninitialize(); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = root + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // A folder of data whose sounds/sf2/default-GM.sf2 is the system's set (through a link): the
  // search pointed there, its path is the set's that the layer notes.
  std::string LinkedSet() {
    const std::string dir = root + "/share/sounds/sf2";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string link = dir + "/default-GM.sf2";
    EXPECT_EQ(symlink(kSystemSet, link.c_str()), 0);
    return link;
  }
  // A short WAVE file of a tone.
  std::string Wave(const std::string& name) {
    const uint32_t frames = kRate / 2, bytes = frames * 4;
    std::vector<uint8_t> wave = {'R', 'I', 'F', 'F'};
    auto put = [&wave](uint32_t value, int n) {
      for (int i = 0; i < n; ++i) wave.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(36 + bytes, 4);
    for (char c : std::string("WAVEfmt ")) wave.push_back(static_cast<uint8_t>(c));
    put(16, 4), put(1, 2), put(2, 2), put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2);
    for (char c : std::string("data")) wave.push_back(static_cast<uint8_t>(c));
    put(bytes, 4);
    for (uint32_t f = 0; f < frames; ++f) {
      const auto s = static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(f * 0.06)));
      put(s, 2), put(s, 2);
    }
    return Write(name, wave);
  }

  std::string root;
};

// One piece of the table: its file, its tempo map's length, where its notes begin, and whether a
// note sounds at its end.
struct Piece {
  const char* name;
  std::vector<uint8_t> bytes;
  double seconds;
  std::vector<double> onsets;
  bool soundsAtEnd;
};

std::vector<Piece> Pieces() {
  std::vector<Piece> pieces;
  {
    // Format 0: a quarter note is 0.5 s, then 0.25 s, then 1 s; an eighth note sounds at each beat.
    Track t;
    t.Tempo(0, 500000).Program(0, 16).On(0, 60).Off(240, 60);
    t.Tempo(720, 250000).On(0, 62).Off(480, 62);
    t.Tempo(960, 1000000).On(0, 64).Off(240, 64).End();
    pieces.push_back({"tempo-changes.mid", test_midi::File({t}), 2.25, {0, 1.0, 1.75}, false});
  }
  {
    // Format 1: a tempo track of its own, 1 s a quarter note and from the second beat 0.25 s.
    Track tempo, notes;
    tempo.Tempo(0, 1000000).Tempo(480, 250000).End();
    notes.Program(0, 16).On(0, 60).Off(240, 60).On(240, 62).Off(120, 62).On(1320, 64).Off(240, 64).End();
    pieces.push_back({"tempo-track.mid", test_midi::File({tempo, notes}), 1.875, {0, 1.0, 1.75}, false});
  }
  {
    // A second's rest before its one note, at the default tempo (0.5 s a quarter note).
    Track t;
    t.Program(0, 16).On(960, 60).Off(480, 60).End();
    pieces.push_back({"rest-first.mid", test_midi::File({t}), 1.5, {1.0}, false});
  }
  {
    // A note still held where the track ends.
    Track t;
    t.Tempo(0, 500000).Program(0, 16).On(0, 60).End(960);
    pieces.push_back({"held-at-end.mid", test_midi::File({t}), 1.0, {0}, true});
  }
  {
    // Running status: a chord and its end as note-ons of velocity 0, then a note, after one status.
    Track t;
    t.Program(0, 16).On(0, 60).Event(0, {64, 100}).Event(480, {60, 0}).Event(0, {64, 0});
    t.Event(480, {67, 100}).Event(240, {67, 0}).End();
    pieces.push_back({"running-status.mid", test_midi::File({t}), 1.25, {0, 1.0}, false});
  }
  {
    // Several tracks, of two channels, the last of them a rest that ends last.
    Track tempo, first, second, rest;
    tempo.Tempo(0, 500000).End();
    first.Program(0, 16).On(0, 60).Off(240, 60).End();
    second.Program(0, 16, 1).On(960, 67, 1).Off(480, 67, 1).End();
    rest.End(1680);
    pieces.push_back({"several-tracks.mid", test_midi::File({tempo, first, second, rest}), 1.75, {0, 1.0}, false});
  }
  return pieces;
}

}  // namespace

TEST_F(MidiGraphTest, PiecesPlayAtTheirTempoMapToTheirEndWithTheReleaseOfTheirLastNotes) {
  platform_testing::RecordFilterGraphOutput(true);
  std::vector<Piece> pieces = Pieces();
  std::vector<std::unique_ptr<GraphUnderTest>> graphs;
  std::vector<std::string> paths;
  std::vector<double> announced;
  for (const Piece& piece : pieces) {
    SCOPED_TRACE(piece.name);
    paths.push_back(Write(piece.name, piece.bytes));
    graphs.push_back(std::make_unique<GraphUnderTest>());
    ASSERT_EQ(RenderWithin(*graphs.back(), paths.back(), std::chrono::seconds(2)), S_OK);
    // Announced from the open: the tempo map's length.
    announced.push_back(graphs.back()->Duration());
    EXPECT_NEAR(announced.back(), piece.seconds, 0.002);
  }
  // All at once, each to its end on the real clock. Every moment is seconds since `start`, read so
  // that it brackets what it stands for: a graph's run began between the two reads around its Run;
  // its decoder ended before the end of the look that found its duration changed to what it
  // delivered; its turn came before the end of the look that found it complete and after the start
  // of the look before. The only bound on time as such catches one that never ends.
  const auto start = Clock::now();
  const auto since = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const size_t n = graphs.size();
  std::vector<double> runBefore(n), runAfter(n);
  for (size_t i = 0; i < n; ++i) {
    runBefore[i] = since();
    ASSERT_EQ(graphs[i]->control->Run(), S_OK);
    runAfter[i] = since();
  }
  std::vector<double> turns(n, -1), turnGaps(n, 0), decodedBy(n, -1), lastLook(runBefore);
  const auto bound = start + HangGuard(std::chrono::milliseconds(4000));
  while (std::count(turns.begin(), turns.end(), -1.0) > 0 && Clock::now() < bound) {
    for (size_t i = 0; i < n; ++i) {
      if (turns[i] >= 0) continue;
      const double lookStart = since();
      const bool complete = graphs[i]->Completion() == EC_COMPLETE;
      const bool decoded = graphs[i]->Duration() != announced[i];
      const double lookEnd = since();
      if (decoded && decodedBy[i] < 0) decodedBy[i] = lookEnd;
      if (complete) turns[i] = lookEnd, turnGaps[i] = lookEnd - lastLook[i];
      lastLook[i] = lookStart;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    SCOPED_TRACE(piece.name);
    ASSERT_GE(turns[i], 0) << "never completed";
    const platform_testing::FilterGraphState state = StateOf(paths[i]);
    // What it rendered: the tempo map, then the release of what still sounds.
    const double release = state.duration - piece.seconds;
    EXPECT_GE(release, -0.02);
    EXPECT_LE(release, kMostRelease + 0.02);
    const double expected = piece.seconds + std::max(0.0, release);
    const double turn = turns[i] - runBefore[i];
    std::printf("%-20s tempo map %.3f s, release %.3f s, turn %.3f s (%+.1f %%, within 3 %% promised), "
                "decoder done by %.3f s\n",
                piece.name, piece.seconds, release, turn, 100 * (turn / expected - 1), decodedBy[i] - runBefore[i]);
    // Never before its sound has played out, load or not (the clocks read apart by a few ms at most).
    EXPECT_GE(turn, expected - 0.005) << "its turn, early";
    // Late only by as much as its decoder was (the graphs' threads kept from a processor): the turn
    // comes at the later of the sound's end and the decoder's, as a look finds it. The allowance is
    // the gap between that look and the one before, which the test's own waits for a processor
    // make, and 10 ms for the clocks: a turn a tenth of its length late is past it unless the test
    // itself was kept from a processor that long.
    ASSERT_GE(decodedBy[i], 0) << "its duration never became what its decoder delivered";
    const double latest = std::max(runAfter[i] + expected, decodedBy[i]) + turnGaps[i] + 0.01;
    EXPECT_LE(turns[i], latest) << "its turn, late: " << turns[i] - std::max(runAfter[i] + expected, decodedBy[i])
                                << " s past its sound's and its decoder's end";
    EXPECT_NEAR(state.heard.size() / 2.0 / kRate, state.duration, 0.02) << "what was heard";
    const std::vector<double> onsets = Onsets(state.heard);
    ASSERT_EQ(onsets.size(), piece.onsets.size()) << "notes heard, the first at " << (onsets.empty() ? -1 : onsets[0]);
    for (size_t n = 0; n < onsets.size(); ++n) EXPECT_NEAR(onsets[n], piece.onsets[n], 0.03) << "note " << n;
    if (piece.soundsAtEnd) {
      const std::vector<double> loudness = Loudness(state.heard);
      const size_t end = static_cast<size_t>(piece.seconds * 100);
      ASSERT_LT(end, loudness.size());
      EXPECT_GT(loudness[end - 2], 300) << "the held note at the tempo map's end";
      EXPECT_GT(release, 0.1) << "the held note rings on";
    }
  }
}

TEST_F(MidiGraphTest, DamagedFilesAreRefusedWithTheirReasonOrPlayWhatTheyHold) {
  Track note;
  note.Program(0, 16).On(0, 60).Off(480, 60).End();
  const std::vector<uint8_t> plain = test_midi::File({note});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* refused;  // what the notice says; null: it plays, within `seconds` and its release
    double seconds;
  };
  auto with = [](std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  Track longDelta, tempo0, tempo1, noStatus, cutMidEvent;
  longDelta.Program(0, 16).On(0, 60).Off(0x0FFFFFFF, 60).End();
  tempo0.Tempo(0, 0).Program(0, 16).On(0, 60).Off(480, 60).End(480);
  tempo1.Tempo(0, 1).Program(0, 16).On(0, 60).Off(480000, 60).End();
  noStatus.Event(0, {60, 100}).End();
  std::vector<uint8_t> cut = test_midi::File({note});
  cut.resize(cut.size() - 5);
  std::vector<uint8_t> longChunk = with(test_midi::Header(0, 1, 480), test_midi::Chunk(note, 0x7FFFFFFF));
  Track burst;
  burst.Tempo(0, 1).Program(0, 16);
  for (int i = 0; i < 1001; ++i) burst.On(1, static_cast<uint8_t>(36 + i % 60)).Off(0, static_cast<uint8_t>(36 + i % 60));
  burst.End();
  Track many;
  many.Program(0, 16).On(0, 60);
  for (int i = 0; i < 1000001; ++i) many.Event(0, {60, static_cast<uint8_t>(i & 1 ? 0 : 100)});
  many.End();
  std::vector<Case> cases = {
      {"delta-of-hours.mid", test_midi::File({longDelta}), "tempo map lasts 77.7 hours", 0},
      {"tempo-0.mid", test_midi::File({tempo0}), "a tempo of 0", 0},
      {"tempo-1.mid", test_midi::File({tempo1}), nullptr, 0.001},
      {"truncated.mid", cut, "track 1 is cut short", 0},
      {"chunk-past-end.mid", longChunk, nullptr, 0.5},
      {"no-tracks.mid", test_midi::Header(1, 0, 480), "no track", 0},
      {"65535-tracks.mid", with(test_midi::Header(1, 65535, 480), test_midi::Chunk(note)), "65535 tracks", 0},
      {"division-0.mid", with(test_midi::Header(0, 1, 0), test_midi::Chunk(note)), "division is 0", 0},
      {"smpte.mid", with(test_midi::Header(0, 1, 0xE728), test_midi::Chunk(note)), "SMPTE", 0},
      {"format-2.mid", with(test_midi::Header(2, 1, 480), test_midi::Chunk(note)), "format 2", 0},
      {"no-status.mid", test_midi::File({noStatus}), "without a status", 0},
      {"many-events.mid", test_midi::File({many}), "more than 1000000 events", 0},
      {"notes-at-once.mid", test_midi::File({burst}), "more than 1000 of its notes begin within a second", 0},
  };
  // 100 MB of notes: the check never reads past the size.
  {
    const std::string path = root + "/100-mb.mid";
    std::vector<uint8_t> head = with(test_midi::Header(0, 1, 480), test_midi::Chunk(note, 100 << 20));
    Write("100-mb.mid", head);
    ASSERT_EQ(truncate(path.c_str(), (100 << 20) + 22), 0);
    cases.push_back({"100-mb.mid", {}, "is 100.0 MB", 0});
  }
  platform_testing::RecordFilterGraphOutput(true);
  struct Played {
    std::unique_ptr<GraphUnderTest> graph;
    const Case* c;
    std::string path;
  };
  std::vector<Played> played;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.bytes.empty() ? root + "/" + c.name : Write(c.name, c.bytes);
    auto graph = std::make_unique<GraphUnderTest>();
    const HRESULT hr = RenderWithin(*graph, path, std::chrono::seconds(2));
    if (c.refused) {
      EXPECT_EQ(hr, VFW_E_UNSUPPORTED_STREAM);
      const std::vector<std::string> said = NoticesSaying(path + " is refused: ");
      ASSERT_EQ(said.size(), 1u);
      EXPECT_NE(said[0].find(c.refused), std::string::npos) << said[0];
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_NEAR(graph->Duration(), c.seconds, 0.002);
    ASSERT_EQ(graph->control->Run(), S_OK);
    played.push_back({std::move(graph), &c, path});
  }
  // What plays comes to its end, after the release of its notes at most.
  const auto bound = Clock::now() + HangGuard(std::chrono::milliseconds(2000));
  for (Played& p : played) {
    SCOPED_TRACE(p.c->name);
    while (p.graph->Completion() != EC_COMPLETE && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(p.graph->Completion(), EC_COMPLETE);
    EXPECT_LE(StateOf(p.path).duration, p.c->seconds + kMostRelease + 0.02);
  }
}

// An hour's rest costs its blocks of silence as it plays: its song renders little ahead of the
// position, at a small part of a processor.
TEST_F(MidiGraphTest, ALongRestIsRenderedAsItPlays) {
  Track t;
  t.Tempo(0, 500000).Program(0, 16).On(0, 60).Off(480, 60).End(480 * 7200);
  const std::string path = Write("hour.mid", test_midi::File({t}));
  platform_testing::RecordFilterGraphOutput(true);
  GraphUnderTest graph;
  ASSERT_EQ(RenderWithin(graph, path, std::chrono::seconds(2)), S_OK);
  EXPECT_NEAR(graph.Duration(), 3600.5, 0.01);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  ASSERT_EQ(graph.control->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  getrusage(RUSAGE_SELF, &after);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                     seconds(before.ru_stime);
  std::printf("an hour's rest: %.3f s of processor in %.3f s\n", cpu, wall);
  // Rendered flat out, the rest would keep a processor busy all along.
  EXPECT_LT(cpu, 0.5 * wall);
  platform_testing::FilterGraphState state = StateOf(path);
  const double read = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(state.decoded);
  EXPECT_GT(state.position, wall - 0.2);
  EXPECT_LT(state.position, read + 0.2);
  EXPECT_EQ(Onsets(state.heard), std::vector<double>{0});
  // Paused, it holds its place; sought a minute on, it renders up to there and plays on from it.
  ASSERT_EQ(graph.control->Pause(), S_OK);
  const double held = graph.Position();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(graph.Position(), held);
  ASSERT_EQ(graph.position->put_CurrentPosition(60.0), S_OK);
  const auto resumed = Clock::now();
  ASSERT_EQ(graph.control->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  state = StateOf(path);
  // Never further on than the time since (the test may wait for a processor long after its sleep).
  const double since = std::chrono::duration<double>(Clock::now() - resumed).count();
  EXPECT_GT(state.position, 60.05);
  EXPECT_LT(state.position, 60.0 + since + ScaledSeconds(2));
  EXPECT_NE(graph.Completion(), EC_COMPLETE);
}

TEST_F(MidiGraphTest, TheInstrumentSetIsLoadedOnceAndSharedByEverySong) {
  ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", nullptr);
  const std::string set = LinkedSet();
  dirs.Set((root + "/share").c_str());
  const std::string path = Write("notes.mid", test_midi::HeldChord());
  GraphUnderTest first;
  ASSERT_EQ(RenderWithin(first, path, std::chrono::seconds(2)), S_OK);
  // From now on a read of the set would wait for ever: the next songs read nothing of it.
  platform_testing::StallFileReads(set, 0);
  GraphUnderTest second, third;
  EXPECT_EQ(RenderWithin(second, path, std::chrono::seconds(1)), S_OK);
  EXPECT_EQ(RenderWithin(third, path, std::chrono::seconds(1)), S_OK);
  EXPECT_EQ(platform_testing::StalledFileReads(), 0);
  platform_testing::StallFileReads("", 0);
}

TEST_F(MidiGraphTest, AMissingSetIsSaidOnceAndRefusesOnlyMidiFiles) {
  ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", (root + "/nothing").c_str());
  const std::string midi = Write("notes.mid", test_midi::HeldChord());
  for (int i = 0; i < 2; ++i) {
    GraphUnderTest graph;
    EXPECT_EQ(RenderWithin(graph, midi, std::chrono::seconds(2)), VFW_E_CANNOT_RENDER);
  }
  const std::vector<std::string> said = NoticesSaying("no General MIDI instrument set");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(root + "/nothing/sounds/sf2/default-GM.sf2"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("timgm6mb-soundfont"), std::string::npos) << said[0];
  GraphUnderTest wave;
  EXPECT_EQ(RenderWithin(wave, Wave("tone.wav"), std::chrono::seconds(2)), S_OK);
}

TEST_F(MidiGraphTest, ASetThatStopsAnsweringRefusesMidiFilesOnceItWaited) {
  ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", nullptr);
  const std::string set = LinkedSet();
  dirs.Set((root + "/share").c_str());
  platform_testing::StallFileReads(set, 8192);
  const std::string midi = Write("notes.mid", test_midi::HeldChord());
  GraphUnderTest first, second;
  EXPECT_EQ(RenderWithin(first, midi, std::chrono::seconds(2)), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(platform_testing::StalledFileReads(), 1);
  const std::vector<std::string> said = NoticesSaying(set + " did not answer");
  EXPECT_EQ(said.size(), 1u);
  // The next is refused at once, and said no more.
  const auto start = Clock::now();
  EXPECT_EQ(RenderWithin(second, midi, std::chrono::seconds(2)), VFW_E_CANNOT_RENDER);
  EXPECT_LT(Clock::now() - start, HangGuard(std::chrono::milliseconds(100)));
  EXPECT_TRUE(NoticesSaying("did not answer").empty());
  GraphUnderTest wave;
  EXPECT_EQ(RenderWithin(wave, Wave("tone.wav"), std::chrono::seconds(2)), S_OK);
  platform_testing::StallFileReads("", 0);
}
