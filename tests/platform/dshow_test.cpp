#include <dshow.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <platform_testing.h>
#include <testing/dshow.h>
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dshow/processor_waits.h"
#include "graph_under_test.h"
#include "sound_encode.h"
#include "sparse_file.h"
#include "support/bounded_child.h"
#include "support/busy_processor.h"
#include "support/descriptors_taken.h"
#include "support/glib_lines.h"
#include "support/mp3_encode.h"
#include "support/process_counts.h"
#include "support/time_scale.h"

namespace {

using test_dshow::GraphUnderTest;

// A damaged file is refused within this (the read limits refuse one in milliseconds; one that
// neither prerolls nor fails is refused after the probe's 2 s): the tests wait its hang guard.
const auto kRefusedWithin = std::chrono::seconds(2);
// On a machine starved for processors, a probe's 2 s do not count up to this much of its threads'
// waits for one; a file that never sounds is then refused within the sum.
const auto kMostWaitsForAProcessor = std::chrono::seconds(10);
const auto kRefusedOnABusyMachineWithin = kRefusedWithin + kMostWaitsForAProcessor;
// An abort ends a RenderFile in progress within this; the tests wait its hang guard.
const auto kAbortedWithin = std::chrono::seconds(1);
// How many reads of its file a probe may count without finding sound.
const uint64_t kMostReadsWithoutSound = 2048;

// An Ogg file's last page, moved to another stream: after a stretch without pages it keeps oggdemux
// searching backwards for where the file's own stream ends.
std::vector<uint8_t> LastPageOfAnotherStream(const std::vector<uint8_t>& ogg) {
  std::vector<uint8_t> page;
  for (size_t at = ogg.size() - 27; page.empty(); --at)
    if (std::memcmp(&ogg[at], "OggS", 4) == 0) page.assign(ogg.begin() + static_cast<long>(at), ogg.end());
  page[14] ^= 0x5A;
  ogg_page moved = {page.data(), 27 + page[26], page.data() + 27 + page[26],
                    static_cast<long>(page.size()) - 27 - page[26]};
  ogg_page_checksum_set(&moved);
  return page;
}

// A filter graph of the layer with its interfaces.
// Whether the call on another thread ended within `bound`. One that did not is left running (its
// future never destroyed), so the test fails rather than waits on it; what each thread was doing
// then is printed.
template <class T>
bool EndsWithin(std::future<T>& call, std::chrono::milliseconds bound) {
  if (call.wait_for(bound) == std::future_status::ready) return true;
  std::printf("still busy after %lld ms; the threads:\n%s", static_cast<long long>(bound.count()),
              ThreadStates().c_str());
  new std::future<T>(std::move(call));
  return false;
}

class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    platform_testing::UseManualClock();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override { CoUninitialize(); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = root + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // A stereo 44,100 Hz WAVE file of the tone, `seconds` long; its samples in *pcm.
  std::string Wave(const std::string& name, double seconds, std::vector<int16_t>* pcm = nullptr) {
    const std::vector<int16_t> tone = MakeTone(static_cast<size_t>(seconds * 44100), 2, 44100);
    if (pcm) *pcm = tone;
    WaveSpec spec;
    spec.channels = 2;
    spec.rate = 44100;
    return Write(name, MakeWave(Bytes(tone), spec));
  }
  // Whether the newest graph's decoding ends within the bound.
  static bool DecodedWithin(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!platform_testing::FilterGraphs().back().decoded && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return platform_testing::FilterGraphs().back().decoded;
  }

  std::string root;
};

}  // namespace

TEST_F(FilterGraphTest, FilesPlayPauseSeekAndCompleteAtTheirRealDurationsOnTheClock) {
  struct Case {
    const char* kind;
    double seconds;
    double tolerance;  // MP3 frames round the length
  } cases[] = {{"wav", 1.5, 1e-6}, {"ogg", 1.0, 1e-6}, {"mp3", 1.2, 0.06}, {"flac", 0.8, 1e-6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string path;
    const std::string kind = c.kind;
    if (kind == "wav") {
      path = Wave("music.wav", c.seconds);
    } else if (kind == "ogg") {
      path = Write("music.ogg", EncodeOgg(MakeTone(static_cast<size_t>(c.seconds * 22050), 1, 22050), 1, 22050));
    } else if (kind == "flac") {
      path = root + "/music.flac";
      const std::string wave = Wave("for_flac.wav", c.seconds);
      GstElement* encode = gst_parse_launch(
          ("filesrc location=\"" + wave + "\" ! wavparse ! flacenc ! filesink location=\"" + path + "\"").c_str(),
          nullptr);
      ASSERT_TRUE(encode);
      GstBus* bus = gst_element_get_bus(encode);
      gst_element_set_state(encode, GST_STATE_PLAYING);
      GstMessage* done = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                    static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      const bool encoded = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
      if (done) gst_message_unref(done);
      gst_element_set_state(encode, GST_STATE_NULL);
      gst_object_unref(bus);
      gst_object_unref(encode);
      ASSERT_TRUE(encoded) << "flacenc";
    } else {
      path = root + "/music.mp3";
      if (!Mp3EncoderReady()) {
        std::printf("[  SKIPPED ] MP3: %s\n", test_mp3::kMissing);
        continue;
      }
      ASSERT_TRUE(EncodeMp3(Wave("for_mp3.wav", c.seconds), path));
    }
    GraphUnderTest graph;
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_EQ(graph.Render(path), S_OK);
    EXPECT_NEAR(graph.Duration(), c.seconds, c.tolerance);
    LONGLONG duration100ns = 0;
    ASSERT_EQ(graph.seeking->GetDuration(&duration100ns), S_OK);
    EXPECT_NEAR(duration100ns / 1e7, c.seconds, c.tolerance);

    ASSERT_EQ(graph.control->Run(), S_OK);
    platform_testing::AdvanceClockMs(400);
    EXPECT_NEAR(graph.Position(), 0.4, 1e-6);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    platform_testing::AdvanceClockMs(300);  // paused: the position stays
    EXPECT_NEAR(graph.Position(), 0.4, 1e-6);
    ASSERT_EQ(graph.control->Run(), S_OK);
    platform_testing::AdvanceClockMs(100);
    EXPECT_NEAR(graph.Position(), 0.5, 1e-6);
    LONGLONG at = 2000000;  // 0.2 s
    ASSERT_EQ(graph.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_NEAR(graph.Position(), 0.2, 1e-6);
    EXPECT_EQ(graph.Completion(), 0);

    // Just before the end nothing is queued; at the end EC_COMPLETE, once, and the event handle. The
    // end is the end of what the decoder delivered, all of it long before the clock gets there.
    ASSERT_TRUE(DecodedWithin(Scaled(std::chrono::milliseconds(20000)))) << "still decoding";
    const double end = graph.Duration();
    platform_testing::AdvanceClockMs((end - 0.2) * 1000 - 10);
    OAEVENT handle = 0;
    ASSERT_EQ(graph.events->GetEventHandle(&handle), S_OK);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(graph.Completion(), 0);
    platform_testing::AdvanceClockMs(20);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(graph.Completion(), EC_COMPLETE);
    EXPECT_NEAR(graph.Position(), end, 1e-6);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_EQ(graph.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(graph.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_TIMEOUT));

    // Rewound, it plays to the end again.
    ASSERT_EQ(graph.position->put_CurrentPosition(0.0), S_OK);
    EXPECT_EQ(graph.Completion(), 0);
    platform_testing::AdvanceClockMs(end * 1000 + 1);
    EXPECT_EQ(graph.Completion(), EC_COMPLETE);
    ASSERT_EQ(graph.control->Stop(), S_OK);
    EXPECT_EQ(platform_testing::FilterGraphs().back().state, 0);
  }
}

TEST_F(FilterGraphTest, OutputCarriesTheDecodedSoundAtTheVolumeSet) {
  platform_testing::RecordFilterGraphOutput(true);
  std::vector<int16_t> pcm;
  GraphUnderTest graph;
  ASSERT_EQ(graph.Render(Wave("tone.wav", 1.0, &pcm)), S_OK);
  EXPECT_EQ(graph.audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(graph.audio->put_Volume(-10001), E_INVALIDARG);
  ASSERT_EQ(graph.control->Run(), S_OK);
  platform_testing::AdvanceClockMs(250);
  ASSERT_EQ(graph.audio->put_Volume(-600), S_OK);  // about half the amplitude
  platform_testing::AdvanceClockMs(250);
  ASSERT_EQ(graph.audio->put_Volume(-10000), S_OK);  // silent
  platform_testing::AdvanceClockMs(100);
  LONG volume = 0;
  graph.audio->get_Volume(&volume);
  EXPECT_EQ(volume, -10000);

  const platform_testing::FilterGraphState state = platform_testing::FilterGraphs().back();
  EXPECT_TRUE(state.decoded);
  EXPECT_EQ(state.file, root + "/tone.wav");
  ASSERT_EQ(state.heard.size(), size_t(0.6 * 44100) * 2);
  const size_t quarter = size_t(0.25 * 44100) * 2;
  const double half = std::pow(10.0, -600 / 2000.0);
  for (size_t i = 0; i < state.heard.size(); ++i) {
    const double expected = i < quarter ? pcm[i] : i < 2 * quarter ? std::lround(pcm[i] * half) : 0;
    ASSERT_EQ(state.heard[i], expected) << i;
  }
}

TEST_F(FilterGraphTest, MissingUnreadableRefusedAndAbortedFilesFailAsThePlatformDoes) {
  GraphUnderTest missing;
  EXPECT_EQ(missing.Render(root + "/missing.mp3"), VFW_E_NOT_FOUND);
  GraphUnderTest text;
  EXPECT_EQ(text.Render(Write("notes.mp3", std::vector<uint8_t>(3000, 'a'))), VFW_E_UNSUPPORTED_STREAM);

  const std::string wave = Wave("fine.wav", 0.5);
  platform_testing::FailNext("IGraphBuilder::RenderFile", 1, VFW_E_UNSUPPORTED_STREAM);
  GraphUnderTest refused;
  EXPECT_EQ(refused.Render(wave), VFW_E_UNSUPPORTED_STREAM);

  GraphUnderTest aborted;
  ASSERT_EQ(aborted.Render(wave), S_OK);
  ASSERT_EQ(aborted.control->Run(), S_OK);
  platform_testing::AdvanceClockMs(100);
  platform_testing::AbortFilterGraphs();
  EXPECT_EQ(aborted.Completion(), EC_ERRORABORT);
  platform_testing::AdvanceClockMs(100);
  EXPECT_NEAR(aborted.Position(), 0.1, 1e-6);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(aborted.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_FAIL);
  // Nothing else of a graph waits for completion that never comes: the time-out answers.
  GraphUnderTest idle;
  EXPECT_EQ(idle.events->WaitForCompletion(20, &code), E_ABORT);
  EXPECT_EQ(code, 0);
}

// A RenderFile held at its first read of the file (a stalled disk): Abort from another thread ends
// it soon with E_ABORT, and a later RenderFile fails at once; another graph is not touched.
TEST_F(FilterGraphTest, AbortEndsARenderFileInProgressAndRefusesLaterOnes) {
  const std::string wave = Wave("fine.wav", 0.5);
  platform_testing::HoldFilterGraphReads(true);
  GraphUnderTest graph;
  std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(wave); });
  EXPECT_EQ(render.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_EQ(graph.builder->Abort(), S_OK);
  ASSERT_EQ(render.wait_for(HangGuard(kAbortedWithin)), std::future_status::ready) << "RenderFile went on";
  EXPECT_EQ(render.get(), E_ABORT);
  platform_testing::HoldFilterGraphReads(false);
  EXPECT_EQ(graph.Render(wave), E_ABORT);
  EXPECT_EQ(platform_testing::FilterGraphs().back().file, "");
  GraphUnderTest other;
  EXPECT_EQ(other.Render(wave), S_OK);
}

// Files that go on far past what they hold keep GStreamer's demuxers searching them (a WAVE's chunk
// headers read through the zeros after its data, an Ogg stream's end searched for over a stretch
// without pages): each is refused soon, as a damaged file, while the valid ones, and an MP3 followed
// by zeros, render and decode soon with the lengths of their sound.
TEST_F(FilterGraphTest, FilesThatGoOnFarPastWhatTheyHoldAreRefusedSoon) {
  const std::vector<int16_t> tone = MakeTone(44100 * 3 / 2, 2, 44100);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  const std::vector<uint8_t> wave = MakeWave(Bytes(tone), spec);
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050);
  const std::vector<uint8_t> foreignPage = LastPageOfAnotherStream(ogg);
  const std::string mp3 = root + "/tone.mp3";
  const bool haveMp3 = Mp3EncoderReady();
  std::vector<uint8_t> mp3Bytes;
  if (haveMp3) {
    ASSERT_TRUE(EncodeMp3(Write("for_mp3.wav", wave), mp3));
    FILE* f = std::fopen(mp3.c_str(), "rb");
    mp3Bytes.resize(1 << 20);
    mp3Bytes.resize(std::fread(mp3Bytes.data(), 1, mp3Bytes.size(), f));
    std::fclose(f);
  }
  // The file's bytes, zeros up to `size` (never written), then `after`.
  auto make = [this](const std::string& name, const std::vector<uint8_t>& bytes, uint64_t size,
                     const std::vector<uint8_t>& after = {}) {
    const std::string path = root + "/" + name;
    EXPECT_TRUE(MakeSparseFile(path, size, std::string(bytes.begin(), bytes.end())));
    FILE* f = std::fopen(path.c_str(), "ab");
    std::fwrite(after.data(), 1, after.size(), f);
    std::fclose(f);
    return path;
  };
  const std::vector<uint8_t> waveStart(wave.begin(), wave.begin() + 8192);
  struct Case {
    const char* kind;
    std::string path;
    HRESULT result;
    double seconds;
  } cases[] = {
      {"WAVE start, zeros to 20 MB", make("a.wav", waveStart, 20ull << 20), VFW_E_INVALID_FILE_FORMAT, 0},
      {"WAVE start, zeros to 5 GB", make("b.wav", waveStart, 5ull << 30), VFW_E_INVALID_FILE_FORMAT, 0},
      {"whole WAVE, zeros to 200 MB", make("c.wav", wave, 200ull << 20), VFW_E_INVALID_FILE_FORMAT, 0},
      {"Ogg, 1 GB without pages, a page of another stream",
       make("d.OGG", ogg, 1ull << 30, foreignPage), VFW_E_INVALID_FILE_FORMAT, 0},
      {"Ogg, 5 GB without pages, a page of another stream",
       make("e.OGG", ogg, 5ull << 30, foreignPage), VFW_E_INVALID_FILE_FORMAT, 0},
      {"whole WAVE", make("f.wav", wave, wave.size()), S_OK, 1.5},
      {"whole Ogg", make("g.OGG", ogg, ogg.size()), S_OK, 1.0},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (haveMp3) {
    all.push_back({"MP3, zeros to 1 GB", make("h.mp3", mp3Bytes, 1ull << 30), S_OK, 1.5});
    all.push_back({"whole MP3", mp3, S_OK, 1.5});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.kind);
    GraphUnderTest graph;
    std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(c.path); });
    ASSERT_EQ(render.wait_for(HangGuard(kRefusedWithin)), std::future_status::ready)
        << "RenderFile still busy";
    EXPECT_EQ(render.get(), c.result);
    if (c.result != S_OK) {
      // Refused at the probe's limit of reads: a damaged file costs no more reads than that.
      const platform_testing::FilterGraphState refused = platform_testing::FilterGraphs().back();
      EXPECT_EQ(refused.probeEnd, "read limit");
      EXPECT_LE(refused.probeReads, 2 * kMostReadsWithoutSound);
      continue;
    }
    EXPECT_NEAR(graph.Duration(), c.seconds, 0.07);
    // Decoded to the end of its sound soon, what follows it not searched through.
    ASSERT_EQ(graph.control->Run(), S_OK);
    EXPECT_TRUE(DecodedWithin(HangGuard(kRefusedWithin))) << "still decoding";
    EXPECT_NEAR(graph.Duration(), c.seconds, 0.07);
  }
}

// Files that hold a picture and no sound, made by GStreamer's encoders and named as music: the graph
// decodes sound only, so each is refused at once for its stream (GStreamer's error on a stream it
// cannot make sound of), not after the probe waited on a file read whole.
TEST_F(FilterGraphTest, VideoOnlyFilesAreRefusedForTheirStreamNotAfterTheProbesWait) {
  for (const char* coder : {"jpegenc ! avimux", "vp8enc ! webmmux", "theoraenc ! oggmux", "avenc_mpeg4 ! qtmux"}) {
    SCOPED_TRACE(coder);
    const std::string path = root + "/video.mp3";
    ASSERT_TRUE(RunGstPipelineToItsEnd(std::string("videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! ") +
                                       coder + " ! filesink location=\"" + path + "\""));
    GraphUnderTest graph;
    std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(path); });
    ASSERT_TRUE(EndsWithin(render, HangGuard(kRefusedWithin))) << "RenderFile still busy";
    EXPECT_EQ(render.get(), VFW_E_UNSUPPORTED_STREAM);
    EXPECT_EQ(platform_testing::FilterGraphs().back().probeEnd, "error");
  }
}

// A streaming thread's waits for a processor before it enters a pipeline's loop count for that
// pipeline: a new thread's from its start (on a busy machine its first run may come long after it
// was made, while its pipeline waits for it), a thread back from another loop's only from its leave
// of that one.
TEST(ProcessorWaitsTest, AThreadsWaitsBeforeItEntersCountFromItsStartOrItsLastLeave) {
  layer::ProcessorWaits first, second;
  // This thread looks, as a probing thread does.
  first.Join();
  second.Join();
  const int core = LastAllowedCore();
  int64_t before = 0, between = 0;  // the streaming thread's waits as it enters each loop
  {
    BusyProcessor busy(core, 3);
    // Kept from a processor by the busy threads for a while as it works, as a busy machine keeps one.
    const auto workBeside = [] {
      const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000000000ll + t.tv_nsec;
      };
      for (const int64_t until = cpu() + 100 * 1000000ll; cpu() < until;) {
      }
      layer::ThreadLook look;
      return layer::ReadThreadLook(gettid(), &look) ? look.waited : -1;
    };
    std::thread streaming([&] {
      PinTo(core);
      before = workBeside();
      first.JoinAsItEnters();
      first.Leave();
      between = workBeside() - before;
      second.JoinAsItEnters();
      second.Leave();
    });
    streaming.join();
  }
  ASSERT_GT(before, 0) << "the kernel keeps no count of waits for a processor";
  // Past the looks' spacing, so each looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  first.Look(0);
  second.Look(0);
  std::printf("[ waits ] %.0f ms before it entered the first loop, counted %.0f ms; %.0f ms between the two, "
              "counted %.0f ms\n",
              before / 1e6, first.WaitedNs() / 1e6, between / 1e6, second.WaitedNs() / 1e6);
  EXPECT_GE(first.WaitedNs(), before * 8 / 10) << "a new thread's waits before it entered were not counted";
  EXPECT_GE(second.WaitedNs(), between * 8 / 10) << "its waits since it left the first loop were not counted";
  EXPECT_LT(second.WaitedNs(), between + before / 2) << "its waits before it left the first loop were counted again";
}

// Valid files whose probes stand waiting for a processor for longer than the probe's 2 s (a busy
// machine: the probing and streaming threads on one processor beside fifteen busy threads, the
// first streaming thread of each with work to do there as it enters its loop) are accepted once
// they get one, and play: the probe's time counts what the file and its decoding cost, not the
// machine's load.
TEST_F(FilterGraphTest, ValidFilesAreAcceptedHoweverLongTheirProbesWaitForAProcessor) {
  {
    GraphUnderTest started;  // GStreamer started
    ASSERT_EQ(started.Render(Wave("start.wav", 0.1)), S_OK);
  }
  struct File {
    std::string path;
    double seconds, tolerance;
  };
  const int core = LastAllowedCore();
  std::vector<File> files = {
      {Wave("tone.wav", 1.0), 1.0, 1e-6},
      {Write("tone.ogg", EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050)), 1.0, 1e-3},  // resampled
  };
  if (Mp3EncoderReady()) {
    files.push_back({root + "/tone.mp3", 1.2, 0.06});
    ASSERT_TRUE(EncodeMp3(Wave("for_mp3.wav", 1.2), files.back().path));
  } else {
    std::printf("[  SKIPPED ] MP3: %s\n", test_mp3::kMissing);
  }
  BusyProcessor busy(core, 15);
  platform_testing::PinFilterGraphThreads(core, 300);
  std::vector<std::unique_ptr<GraphUnderTest>> graphs;
  std::vector<std::future<std::pair<HRESULT, double>>> renders;
  for (const File& file : files) {
    graphs.push_back(std::make_unique<GraphUnderTest>());
    GraphUnderTest* graph = graphs.back().get();
    const std::string path = file.path;
    renders.push_back(std::async(std::launch::async, [graph, path, core] {
      PinTo(core);
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = graph->Render(path);
      return std::make_pair(hr, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }));
  }
  ASSERT_TRUE(platform_testing::WaitForPinnedFilterGraphThreads(static_cast<int>(files.size()),
                                                                 static_cast<int>(HangGuard(kRefusedWithin).count())));
  // Longer than the probe's own time.
  std::this_thread::sleep_for(kRefusedWithin + std::chrono::milliseconds(500));
  busy.Stop();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    // The machine may still be busy beside the test: its probe counts the waits that go on.
    ASSERT_TRUE(EndsWithin(renders[i], HangGuard(kRefusedOnABusyMachineWithin))) << "RenderFile still busy";
    const auto [hr, seconds] = renders[i].get();
    std::printf("[ %s ] %s after %.2f s, its threads kept from a processor for %.1f s\n",
                files[i].path.substr(files[i].path.rfind('/') + 1).c_str(), SUCCEEDED(hr) ? "accepted" : "refused",
                seconds, std::chrono::duration<double>(kRefusedWithin).count() + 0.5);
    EXPECT_EQ(hr, S_OK);
  }
  EXPECT_EQ(platform_testing::PinnedFilterGraphWork(), static_cast<int>(files.size()));
  platform_testing::PinFilterGraphThreads(-1, 0);
  // Each plays its whole sound.
  platform_testing::RecordFilterGraphOutput(true);
  for (const auto& graph : graphs) ASSERT_EQ(graph->control->Run(), S_OK);
  platform_testing::AdvanceClockMs(1500);
  const std::vector<platform_testing::FilterGraphState> states = platform_testing::FilterGraphs();
  ASSERT_EQ(states.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    EXPECT_EQ(states[i].probeEnd, "sound");
    EXPECT_TRUE(states[i].decoded);
    EXPECT_NEAR(states[i].duration, files[i].seconds, files[i].tolerance);
    EXPECT_NEAR(states[i].heard.size() / 2 / 44100.0, files[i].seconds, files[i].tolerance);
  }
  platform_testing::RecordFilterGraphOutput(false);
}

// Valid files whose probe's threads stand runnable without a processor, as the probe's looks at its
// threads find them (a seam holds the streaming thread in a read and has the looks find it, or the
// probing thread, waiting for a processor, the kernel's count of the wait standing still until it
// ends), are accepted once those waits end, and play. The time during which one of the probe's
// threads stood waiting, a wait in progress too, is not the probe's own: not of its 2 s, nor of a
// file read whole's idle second, where waits of two threads one after the other both count.
TEST_F(FilterGraphTest, ValidFilesAreAcceptedWhileTheirProbesThreadsStandRunnableWithoutAProcessor) {
  {
    GraphUnderTest started;  // GStreamer started
    ASSERT_EQ(started.Render(Wave("start.wav", 0.1)), S_OK);
  }
  struct Wait {
    bool probingThread;  // else the streaming thread held in its read
    int ms;
  };
  struct Row {
    const char* what;
    std::string path;
    double seconds, tolerance;
    bool afterWholeRead;
    std::vector<Wait> waits;
  };
  std::vector<Row> rows = {
      // Each wait longer than the idle second, both together less than one of them and that second.
      {"an Ogg file read whole, its probing and then its streaming thread waiting for a processor",
       Write("starved.ogg", EncodeOgg(MakeTone(4410, 1, 22050), 1, 22050)), 0.2, 1e-3, true, {{true, 1100}, {false, 1400}}},
      {"a WAVE file, its streaming thread waiting for a processor from its first read past the probe's 2 s",
       Wave("starved.wav", 1.0), 1.0, 1e-6, false, {{false, 2300}}},
  };
  if (Mp3EncoderReady()) {
    rows.push_back({"an MP3 file read whole, its streaming thread waiting for a processor past the idle second",
                    root + "/starved.mp3", 0.4, 0.06, true, {{false, 1300}}});
    ASSERT_TRUE(EncodeMp3(Wave("starved_for_mp3.wav", 0.4), rows.back().path));
  }
  const auto guard = static_cast<int>(HangGuard(kRefusedOnABusyMachineWithin).count());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GraphUnderTest graph;
    std::atomic<pid_t> probing{0};
    const auto start = std::chrono::steady_clock::now();
    std::future<HRESULT> render = std::async(std::launch::async, [&] {
      probing = gettid();
      platform_testing::StarveFilterGraphThread(row.afterWholeRead, row.waits[0].probingThread ? gettid() : 0);
      return graph.Render(row.path);
    });
    const pid_t held = platform_testing::WaitForStarvedFilterGraphThread(guard);
    EXPECT_NE(held, 0) << "no streaming thread read the file";
    for (size_t i = 0; i < row.waits.size() && held; ++i) {
      if (i > 0) platform_testing::StarveFilterGraphThreadNext(row.waits[i].probingThread ? probing.load() : 0);
      EXPECT_TRUE(platform_testing::WaitForStarvedFilterGraphLook(row.waits[i].ms, guard))
          << "refused while its thread waited for a processor: " << platform_testing::FilterGraphs().back().probeEnd;
    }
    platform_testing::ReleaseStarvedFilterGraphThread();
    ASSERT_TRUE(EndsWithin(render, HangGuard(kRefusedOnABusyMachineWithin))) << "RenderFile still busy";
    const HRESULT hr = render.get();
    const std::string end = platform_testing::FilterGraphs().back().probeEnd;
    std::printf("[ %s ] %s after %.2f s\n", row.path.substr(row.path.rfind('/') + 1).c_str(), end.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(end, "sound");
    if (hr != S_OK) continue;
    platform_testing::RecordFilterGraphOutput(true);
    ASSERT_EQ(graph.control->Run(), S_OK);
    platform_testing::AdvanceClockMs(static_cast<int>(row.seconds * 1000) + 500);
    const platform_testing::FilterGraphState played = platform_testing::FilterGraphs().back();
    EXPECT_NEAR(played.heard.size() / 2 / 44100.0, row.seconds, row.tolerance);
    platform_testing::RecordFilterGraphOutput(false);
  }
}

// Valid small files whose opening works for over a second once their bytes were read (the decoder's
// setup on a slow or busy machine, its threads running rather than waiting for a processor) are
// accepted and play: a second without reads is taken for a file that will never sound only while
// the graph does nothing.
TEST_F(FilterGraphTest, ValidSmallFilesAreAcceptedWhateverTheirOpeningWorksAfterTheirLastRead) {
  {
    GraphUnderTest started;  // GStreamer started
    ASSERT_EQ(started.Render(Wave("start.wav", 0.1)), S_OK);
  }
  std::vector<std::string> files = {
      Wave("slow.wav", 0.2),
      Write("slow.ogg", EncodeOgg(MakeTone(4410, 1, 22050), 1, 22050)),
  };
  if (Mp3EncoderReady()) {
    files.push_back(root + "/slow.mp3");
    ASSERT_TRUE(EncodeMp3(Wave("slow_for_mp3.wav", 0.4), files.back()));
  }
  // Longer than a second without reads, shorter than the probe's own 2 s.
  const double work = 1.3;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The same file opened plainly just before, beside the same load; the second of two, once its
    // decoder's plug-ins are loaded.
    platform_testing::PinFilterGraphThreads(-1, 0);
    double plain = 0;
    for (int i = 0; i < 2; ++i) {
      const auto plainStart = std::chrono::steady_clock::now();
      GraphUnderTest opened;
      ASSERT_EQ(opened.Render(file), S_OK);
      plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - plainStart).count();
    }
    platform_testing::PinFilterGraphThreads(LastAllowedCore(), static_cast<int>(work * 1000), true);
    GraphUnderTest graph;
    const auto start = std::chrono::steady_clock::now();
    std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(file); });
    ASSERT_TRUE(EndsWithin(render, HangGuard(kRefusedOnABusyMachineWithin))) << "RenderFile still busy";
    const HRESULT hr = render.get();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string end = platform_testing::FilterGraphs().back().probeEnd;
    EXPECT_EQ(platform_testing::PinnedFilterGraphWork(), 1);
    // Never taken for a file that will never sound while its thread works. A machine so busy that
    // the work and the opening's own time pass the probe's 2 s, or its waits for a processor the
    // most the probe takes off, gets the probe's time-out; one with room for both (its plain opening
    // took a small part of what the work leaves, and the whole took less than those waits) accepts it.
    EXPECT_TRUE(end == "sound" || end == "time-out") << end;
    EXPECT_EQ(hr == S_OK, end == "sound");
    const double room = std::chrono::duration<double>(kRefusedWithin).count() - work;
    std::printf("[ %s ] %s after %.2f s: its plain opening took %.2f s, the work %.1f s\n",
                file.substr(file.rfind('/') + 1).c_str(), end.c_str(), std::chrono::duration<double>(took).count(),
                plain, work);
    if (plain < room / 4 && took < kMostWaitsForAProcessor) {
      EXPECT_EQ(end, "sound");
    }
  }
  platform_testing::PinFilterGraphThreads(-1, 0);
}

// A small file read whole in one read whose streaming thread then sleeps (held after that read, as a
// decoder waiting for something that is neither its file nor a processor) will never sound: it is
// refused as read whole after a second without reads or threads going on, not at the probe's 2 s. A
// thread asleep is no thread going on. The time it took is printed beside that second.
TEST_F(FilterGraphTest, ASmallFileReadWholeWhoseThreadSleepsIsRefusedAfterItsIdleSecond) {
  {
    GraphUnderTest started;  // GStreamer started, the plug-ins a WAVE file needs loaded
    ASSERT_EQ(started.Render(Wave("start.wav", 0.1)), S_OK);
  }
  const std::string path = Wave("asleep.wav", 0.01);  // fewer bytes than the first read asks for
  platform_testing::HoldFilterGraphReads(true);
  GraphUnderTest graph;
  const auto start = std::chrono::steady_clock::now();
  std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(path); });
  ASSERT_TRUE(EndsWithin(render, HangGuard(kRefusedOnABusyMachineWithin))) << "RenderFile still busy";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  platform_testing::HoldFilterGraphReads(false);
  EXPECT_EQ(render.get(), VFW_E_UNSUPPORTED_STREAM);
  const platform_testing::FilterGraphState refused = platform_testing::FilterGraphs().back();
  EXPECT_EQ(refused.probeEnd, "read whole") << "a sleeping thread was taken for one going on";
  EXPECT_EQ(refused.probeReads, 1u);
  std::printf("[ asleep.wav ] refused (%s) after %.2f s; its bound: 1 s without reads or threads going on\n",
              refused.probeEnd.c_str(), took);
}

// A small valid file whose read waits over a second for the file (a slow share; its bytes metered)
// once the probe counted its whole size is accepted and plays: the idle second that refuses a file
// read whole counts the graph's own time, never the file's.
TEST_F(FilterGraphTest, ASmallFileWhoseReadWaitsForItsFileOnceReadWholeIsAccepted) {
  {
    GraphUnderTest started;  // GStreamer started, the plug-ins a WAVE file needs loaded
    ASSERT_EQ(started.Render(Wave("start.wav", 0.1)), S_OK);
  }
  std::vector<int16_t> pcm;
  const std::string path = Wave("slow_share.wav", 0.01, &pcm);  // read whole in its first read
  // Its first read waits about 1.5 s for the file; the demuxer's reads of it again come at once.
  const uint64_t bytesPerSecond = 1200;
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  platform_testing::MeterFilterGraphReads(bytesPerSecond, static_cast<uint64_t>(file.st_size));
  GraphUnderTest graph;
  const auto start = std::chrono::steady_clock::now();
  std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(path); });
  ASSERT_TRUE(EndsWithin(render, HangGuard(kRefusedOnABusyMachineWithin + std::chrono::seconds(2))))
      << "RenderFile still busy";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  platform_testing::MeterFilterGraphReads(0);
  const platform_testing::FilterGraphState state = platform_testing::FilterGraphs().back();
  EXPECT_EQ(render.get(), S_OK) << "refused (" << state.probeEnd << ") while its read waited for the file";
  EXPECT_EQ(state.probeEnd, "sound");
  std::printf("[ slow_share.wav ] %s after %.2f s, its read metered at %llu bytes/s\n", state.probeEnd.c_str(), took,
              static_cast<unsigned long long>(bytesPerSecond));
  platform_testing::RecordFilterGraphOutput(true);
  ASSERT_EQ(graph.control->Run(), S_OK);
  platform_testing::AdvanceClockMs(500);
  EXPECT_TRUE(platform_testing::FilterGraphs().back().decoded);
  EXPECT_EQ(platform_testing::FilterGraphs().back().heard.size(), pcm.size());
  platform_testing::RecordFilterGraphOutput(false);
}

// A header-less VBR MP3 streamed from a slow share (its bytes metered at twice its own rate): its
// length is known only once GStreamer's parser estimates it from the frames it has read, after about
// a second and a half of them. The graph announces that estimate within half a second of sound, and
// each length announced, and the length at the end, is within 2 % of the file's real length.
TEST_F(FilterGraphTest, ALengthKnownOnlyWhileDecodingIsAnnouncedWithinHalfASecondOfSound) {
  if (!Mp3EncoderReady()) GTEST_SKIP() << test_mp3::kMissing;
  const double seconds = 3.0;
  const std::string path = root + "/bare.mp3";
  // Noise: its bit rate, and so GStreamer's estimate from it, stays even from the first frames.
  std::vector<int16_t> noise(static_cast<size_t>(seconds * 44100) * 2);
  uint32_t seed = 12345;
  for (int16_t& sample : noise) sample = static_cast<int16_t>(static_cast<int32_t>((seed = seed * 1103515245u + 12345u) >> 16) % 8000 - 4000);
  WaveSpec spec;
  spec.channels = 2;
  spec.rate = 44100;
  ASSERT_TRUE(EncodeWave(Write("for_bare.wav", MakeWave(Bytes(noise), spec)), path, "lamemp3enc target=quality quality=4"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // When GStreamer's parser first estimates the length of such a stream, in seconds of its frames.
  const double estimatedAfter = 1.5;
  platform_testing::StreamFilterGraphReads(true);
  platform_testing::MeterFilterGraphReads(static_cast<uint64_t>(2 * st.st_size / seconds));
  GraphUnderTest graph;
  ASSERT_EQ(graph.Render(path), S_OK);
  EXPECT_EQ(graph.Duration(), 0) << "known at the open";
  ASSERT_EQ(graph.control->Run(), S_OK);
  // The most sound decoded while the length was still unknown, and the lengths announced.
  double unknownUntil = 0, shortest = 1e9, longest = 0;
  const auto until = std::chrono::steady_clock::now() + HangGuard(std::chrono::seconds(5));
  platform_testing::FilterGraphState now;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = platform_testing::FilterGraphs().back();
    if (now.duration == 0) unknownUntil = std::max(unknownUntil, now.decodedSeconds);
    if (now.duration > 0) shortest = std::min(shortest, now.duration), longest = std::max(longest, now.duration);
  } while (!now.decoded && std::chrono::steady_clock::now() < until);
  platform_testing::MeterFilterGraphReads(0);
  ASSERT_TRUE(now.decoded) << "still decoding";
  std::printf("[ bare.mp3 ] length unknown until %.2f s of sound (GStreamer's estimate after %.1f s); announced "
              "%.3f to %.3f s, %.3f s at the end, of %.1f s\n",
              unknownUntil, estimatedAfter, shortest, longest, now.duration, seconds);
  EXPECT_LT(unknownUntil, estimatedAfter + 0.5) << "the length followed GStreamer's late";
  EXPECT_NEAR(shortest, seconds, 0.02 * seconds);
  EXPECT_NEAR(longest, seconds, 0.02 * seconds);
  EXPECT_NEAR(now.duration, seconds, 0.02 * seconds);
}

// A file whose reads stop answering (a share that went away): RenderFile waits in the read whatever
// Abort says until the stall is released, then the read fails and so does RenderFile; a read of
// another file, and the file once released, go on.
TEST_F(FilterGraphTest, AStalledReadWaitsUntilReleasedAndThenFails) {
  const std::string wave = Wave("stalled.wav", 0.5);
  const std::string other = Wave("other.wav", 0.5);
  platform_testing::StallFileReads("stalled.wav", 0);
  GraphUnderTest graph;
  std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(wave); });
  ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
  GraphUnderTest beside;
  EXPECT_EQ(beside.Render(other), S_OK);
  EXPECT_EQ(platform_testing::StalledFileReads(), 1);
  platform_testing::StallFileReads("", 0);
  ASSERT_EQ(render.wait_for(HangGuard(kRefusedWithin)), std::future_status::ready) << "RenderFile still busy";
  EXPECT_TRUE(FAILED(render.get()));
  EXPECT_EQ(platform_testing::StalledFileReads(), 0);
  GraphUnderTest again;
  EXPECT_EQ(again.Render(wave), S_OK);
}

// The file RenderFile checked is the file that plays: its name swapped afterwards for a FIFO (whose
// open would wait for a writer for ever) or for another file reaches nothing.
TEST_F(FilterGraphTest, ATrackPlaysTheFileItWasCheckedAsWhateverItsNameBecomes) {
  platform_testing::RecordFilterGraphOutput(true);
  std::vector<int16_t> pcm;
  const std::string other = Wave("other.wav", 0.25);
  for (const char* swap : {"fifo", "file"}) {
    SCOPED_TRACE(swap);
    const std::string path = Wave("music.wav", 0.5, &pcm);
    auto* graph = new GraphUnderTest;  // left alive when its decoding hangs
    ASSERT_EQ(graph->Render(path), S_OK);
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (std::string(swap) == "fifo")
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    else
      ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(graph->control->Run(), S_OK);
    platform_testing::AdvanceClockMs(600);
    std::future<platform_testing::FilterGraphState> state =
        std::async(std::launch::async, [] { return platform_testing::FilterGraphs().back(); });
    ASSERT_TRUE(EndsWithin(state, HangGuard(kRefusedWithin))) << "decoding still busy";
    const platform_testing::FilterGraphState s = state.get();
    EXPECT_TRUE(s.decoded);
    EXPECT_NEAR(s.duration, 0.5, 1e-6);
    EXPECT_EQ(s.heard, pcm);
    delete graph;
    unlink(path.c_str());
    Wave("other.wav", 0.25);
  }
}

// A decoder whose read stalls (a share that stopped answering while the track plays) holds
// neither the graph's release nor any other graph: the release returns within its bound, and a
// graph rendered afterwards plays.
namespace {

// The ids of this process's threads with the filter graph's decoder's name.
std::vector<std::string> DecoderThreads() {
  std::vector<std::string> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == platform_testing::kFilterGraphDecoderThread)
      ids.push_back(it->path().filename());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// A rendered file's decoding thread is made as it renders and waits for the first Run, so a Run
// makes no thread (on a busy machine a new one may wait long for its first run while the clock
// plays on, and the end waits with it). Released, run or not, the graph ends that thread and its
// file is closed.
TEST_F(FilterGraphTest, ARenderedFilesDecoderWaitsForTheFirstRunAndEndsWithTheGraph) {
  const std::string path = Wave("ahead.wav", 0.25);
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "run" : "never run");
    const std::vector<std::string> before = DecoderThreads();
    auto graph = std::make_unique<GraphUnderTest>();
    ASSERT_EQ(graph->Render(path), S_OK);
    std::vector<std::string> made;
    const std::vector<std::string> rendered = DecoderThreads();
    std::set_difference(rendered.begin(), rendered.end(), before.begin(), before.end(), std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u) << "no decoding thread waits for the first Run";
    if (run) {
      ASSERT_EQ(graph->control->Run(), S_OK);
      const std::vector<std::string> running = DecoderThreads();
      std::vector<std::string> madeByRun;
      std::set_difference(running.begin(), running.end(), rendered.begin(), rendered.end(),
                          std::back_inserter(madeByRun));
      EXPECT_TRUE(madeByRun.empty()) << "the Run made a thread of its own";
      ASSERT_TRUE(DecodedWithin(HangGuard(std::chrono::seconds(1)))) << "the waiting thread never decoded";
    }
    graph.reset();
    EXPECT_FALSE(HoldsFile(path));
    // Joined by the release: its entry goes as the kernel reaps it.
    const auto until = std::chrono::steady_clock::now() + HangGuard(std::chrono::seconds(1));
    std::vector<std::string> after = DecoderThreads();
    while (std::count(after.begin(), after.end(), made[0]) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      after = DecoderThreads();
    }
    EXPECT_EQ(std::count(after.begin(), after.end(), made[0]), 0) << "the decoding thread outlived its graph";
  }
}

TEST_F(FilterGraphTest, ReleasingAGraphWhoseDecoderIsHeldInAReadReturnsSoon) {
  // Past what the probe reads, so the probe passes and the decoder meets the stall.
  const std::string path = Wave("long.wav", 20.0);
  const std::string other = Wave("other.wav", 0.25);
  platform_testing::StallFileReads("long.wav", 1 << 20);
  auto* graph = new GraphUnderTest;
  ASSERT_EQ(graph->Render(path), S_OK);
  ASSERT_EQ(graph->control->Run(), S_OK);
  ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
  std::future<void> release = std::async(std::launch::async, [graph] { delete graph; });
  ASSERT_TRUE(EndsWithin(release, HangGuard(std::chrono::seconds(1)))) << "the release waits";
  EXPECT_EQ(platform_testing::StalledFileReads(), 1);  // left behind, still in its read
  GraphUnderTest next;
  EXPECT_EQ(next.Render(other), S_OK);
  platform_testing::StallFileReads("", 0);  // the thread left behind ends
}

// A decoder whose read stalls while the graph runs starves the output, as a renderer runs dry: the
// position stops at what was decoded before the stall and no EC_COMPLETE comes, however far the
// clock goes; the read let go fails, and the graph stops with EC_ERRORABORT as on a decoding error.
TEST_F(FilterGraphTest, ARunningGraphWhoseReadStallsStopsAtWhatWasDecodedAndAbortsWhenReleased) {
  const std::string path = Wave("long.wav", 10.0);
  // Past what the probe reads: about 3 s of the stereo 44,100 Hz sound.
  const uint64_t stallAfter = 512 << 10;
  const double stallSeconds = static_cast<double>(stallAfter) / (44100 * 4);
  platform_testing::StallFileReads("long.wav", stallAfter);
  auto* graph = new GraphUnderTest;  // left alive if its decoding hangs
  ASSERT_EQ(graph->Render(path), S_OK);
  ASSERT_EQ(graph->control->Run(), S_OK);
  ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
  // The clock runs on in steps, each after a real wait: the decoder has long waited for its file
  // when the clock comes to where the sound ran dry.
  for (int ms = 10; ms <= (stallSeconds + 1.0) * 1000; ms += 10) {
    platform_testing::AdvanceClockMs(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What was read is decoded in part: the pipeline holds the rest.
  const double stopped = graph->Position();
  EXPECT_GT(stopped, 0);
  EXPECT_LE(stopped, stallSeconds);
  platform_testing::AdvanceClockMs(20000);
  EXPECT_EQ(graph->Position(), stopped);
  EXPECT_EQ(graph->Completion(), 0);
  EXPECT_EQ(platform_testing::FilterGraphs().back().state, 2);  // running
  platform_testing::StallFileReads("", 0);
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  ASSERT_EQ(graph->events->GetEvent(&code, &param1, &param2, static_cast<LONG>(ScaledSeconds(5) * 1000)), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(graph->Position(), stopped);
  delete graph;
}

// A RenderFile whose first read stalls returns on Abort, and without one at the probe's bound,
// though the read stays blocked: nothing it left behind waits on it.
TEST_F(FilterGraphTest, ARenderFileHeldInAStalledReadReturnsOnAbortOrAtItsBound) {
  const std::string path = Wave("stalled.wav", 0.5);
  platform_testing::StallFileReads("stalled.wav", 0);
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "bound");
    auto* graph = new GraphUnderTest;  // left alive when RenderFile hangs
    const int blocked = platform_testing::StalledFileReads();
    std::future<HRESULT> render = std::async(std::launch::async, [graph, &path] { return graph->Render(path); });
    ASSERT_TRUE(platform_testing::WaitForStalledFileReads(blocked + 1, static_cast<int>(ScaledSeconds(5) * 1000)));
    if (abort) {
      ASSERT_EQ(graph->builder->Abort(), S_OK);
    }
    // The probe's bound is 2 s; an abort is seen within 20 ms; the release waits at most 300 ms.
    ASSERT_TRUE(EndsWithin(render, HangGuard(kRefusedWithin))) << "RenderFile still busy";
    EXPECT_EQ(render.get(), abort ? E_ABORT : VFW_E_UNSUPPORTED_STREAM);
    EXPECT_EQ(platform_testing::StalledFileReads(), blocked + 1);
    delete graph;
  }
  platform_testing::StallFileReads("", 0);
}

namespace {

// The 44-byte header of a 16-bit stereo 44,100 Hz WAVE file whose data chunk holds `dataBytes`,
// after `chunks` empty chunks of another kind.
std::string WaveHeader(uint32_t dataBytes, int chunks = 0) {
  std::string h;
  auto put32 = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&h](uint16_t v) {
    h.push_back(static_cast<char>(v));
    h.push_back(static_cast<char>(v >> 8));
  };
  h += "RIFF";
  put32(36 + 8u * static_cast<uint32_t>(chunks) + dataBytes);
  h += "WAVEfmt ";
  put32(16), put16(1), put16(2), put32(44100), put32(44100 * 4), put16(4), put16(16);
  for (int i = 0; i < chunks; ++i) h += "junk", put32(0);
  h += "data";
  put32(dataBytes);
  return h;
}

}  // namespace

// A valid WAVE file far longer than what the decoder reads without finding sound (64 MB: about six
// minutes) decodes to its end: the limit counts from the last sound, not from the file's start. Its
// silence is never written to disk.
TEST_F(FilterGraphTest, AWaveFileLongerThanTheReadLimitDecodesWhole) {
  const uint32_t bytes = 100u << 20;  // 594.4 s
  const std::string path = root + "/long.wav";
  ASSERT_TRUE(MakeSparseFile(path, 44 + uint64_t{bytes}, WaveHeader(bytes)));
  GraphUnderTest graph;
  ASSERT_EQ(graph.Render(path), S_OK);
  ASSERT_EQ(graph.control->Run(), S_OK);
  const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(20));
  while (!platform_testing::FilterGraphs().back().decoded && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(platform_testing::FilterGraphs().back().decoded) << "still decoding";
  EXPECT_DOUBLE_EQ(graph.Duration(), bytes / 4 / 44100.0);
}

// A valid WAVE file with many chunks before its sound (each read on its own) is no damaged file:
// the probe's limit of reads lets it through.
TEST_F(FilterGraphTest, AWaveFileWithManyChunksBeforeItsSoundPlays) {
  const std::string path = root + "/chunks.wav";
  ASSERT_TRUE(MakeSparseFile(path, 44 + 8 * 1000 + 44100 * 4, WaveHeader(44100 * 4, 1000)));
  GraphUnderTest graph;
  ASSERT_EQ(graph.Render(path), S_OK);
  EXPECT_NEAR(graph.Duration(), 1.0, 1e-6);
}

// WaitForCompletion waits its whole time-out, never a fraction of a millisecond less, however often
// the layer's waiters are woken meanwhile (each wake looks at the time left again).
TEST_F(FilterGraphTest, WaitForCompletionWaitsItsWholeTimeOut) {
  GraphUnderTest graph;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) SetEvent(event);
  });
  for (int i = 0; i < 20; ++i) {
    LONG code = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(graph.events->WaitForCompletion(3, &code), E_ABORT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(3)) << std::chrono::duration<double, std::milli>(took).count() << " ms";
  }
  stop = true;
  waker.join();
  CloseHandle(event);
}

namespace {

// The GStreamer buffers alive in this process, as GStreamer's leaks tracer counts them (GST_TRACERS
// named it before GStreamer started); -1 without the tracer. A buffer never freed stays counted,
// where LeakSanitizer may find a stale pointer to it on a streaming thread's stack and keep quiet.
int LiveBuffers() {
  int live = -1;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* t = tracers; t; t = t->next) {
    if (live >= 0 || std::strcmp(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") != 0) continue;
    GstStructure* objects = nullptr;
    g_signal_emit_by_name(t->data, "get-live-objects", &objects);
    if (!objects) continue;
    live = 0;
    const GValue* list = gst_structure_get_value(objects, "live-objects-list");
    for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
      const GValue* object = gst_structure_get_value(gst_value_get_structure(gst_value_list_get_value(list, i)), "object");
      if (object && G_VALUE_HOLDS(object, GST_TYPE_BUFFER)) ++live;
    }
    gst_structure_free(objects);
  }
  g_list_free_full(tracers, gst_object_unref);
  return live;
}

}  // namespace

// A read the graph refuses (past the probe's limits, or any after a stalled read was let go) comes
// back empty, and its buffer stays whoever's it is: the demuxer's, which may have handed in one of
// its own to be filled, when it asks for each read (pull mode), or the source's, which then stops,
// when the file streams (push mode). Damaged files are refused, a valid one plays its sound, and a
// read let go fails the probe or aborts the graph as ever, without a line of misuse from GStreamer.
TEST_F(FilterGraphTest, RefusedReadsLeaveTheirBuffersToTheirOwnersInPullAndPushMode) {
  if (!InOwnProcess()) return RunCurrentTestWithoutGLibMisuse(std::chrono::seconds(120));
  // Each buffer is counted from its making to its freeing (GStreamer starts in this process later).
  setenv("GST_TRACERS", "leaks(filters=GstBuffer)", 1);
  std::vector<int16_t> pcm;
  const std::string wave = Wave("fine.wav", 0.5, &pcm);
  // Files whose reads go past the probe's limits as the demuxer searches what follows the sound (an
  // Ogg stream with zeros to 1 GB and a page of another stream, which oggdemux searches backwards
  // from in buffers of its own; a WAVE file's start with zeros to 20 MB): in push mode nothing
  // searches, and the sound at their start plays.
  const std::vector<uint8_t> ogg = EncodeOgg(MakeTone(22050, 1, 22050), 1, 22050);
  const std::vector<uint8_t> foreignPage = LastPageOfAnotherStream(ogg);
  const std::string oggZeros = root + "/zeros.OGG";
  ASSERT_TRUE(MakeSparseFile(oggZeros, 1ull << 30, std::string(ogg.begin(), ogg.end())));
  {
    FILE* f = std::fopen(oggZeros.c_str(), "ab");
    ASSERT_TRUE(f && std::fwrite(foreignPage.data(), 1, foreignPage.size(), f) == foreignPage.size());
    std::fclose(f);
  }
  const std::string waveZeros = root + "/zeros.wav";
  std::vector<uint8_t> waveStart;
  {
    const std::string path = Wave("long.wav", 1.5);
    FILE* f = std::fopen(path.c_str(), "rb");
    waveStart.resize(8192);
    waveStart.resize(std::fread(waveStart.data(), 1, waveStart.size(), f));
    std::fclose(f);
  }
  ASSERT_TRUE(MakeSparseFile(waveZeros, 20ull << 20, std::string(waveStart.begin(), waveStart.end())));
  const struct {
    std::string path;
    HRESULT pull, push;
  } files[] = {{oggZeros, VFW_E_INVALID_FILE_FORMAT, S_OK}, {waveZeros, VFW_E_INVALID_FILE_FORMAT, S_OK}};
  const std::string stalled = Wave("stalled.wav", 10.0);
  platform_testing::RecordFilterGraphOutput(true);
  for (const bool push : {false, true}) {
    SCOPED_TRACE(push ? "push mode" : "pull mode");
    platform_testing::StreamFilterGraphReads(push);
    for (const auto& file : files) {
      SCOPED_TRACE(file.path);
      GraphUnderTest graph;
      std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(file.path); });
      ASSERT_EQ(render.wait_for(HangGuard(kRefusedWithin)), std::future_status::ready) << "RenderFile still busy";
      EXPECT_EQ(render.get(), push ? file.push : file.pull);
    }
    // A read of the probe's let go: it and every later one fail, and so does RenderFile.
    platform_testing::StallFileReads("fine.wav", 0);
    {
      GraphUnderTest graph;
      std::future<HRESULT> render = std::async(std::launch::async, [&] { return graph.Render(wave); });
      ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
      platform_testing::StallFileReads("", 0);
      ASSERT_EQ(render.wait_for(HangGuard(kRefusedWithin)), std::future_status::ready) << "RenderFile still busy";
      EXPECT_EQ(render.get(), VFW_E_UNSUPPORTED_STREAM);
    }
    {
      GraphUnderTest graph;
      ASSERT_EQ(graph.Render(wave), S_OK);
      ASSERT_EQ(graph.control->Run(), S_OK);
      platform_testing::AdvanceClockMs(600);
      EXPECT_EQ(platform_testing::FilterGraphs().back().heard, pcm);
    }
    // Past what the probe reads, so the decoder meets the stall.
    platform_testing::StallFileReads("stalled.wav", 512 << 10);
    auto* graph = new GraphUnderTest;  // left alive if its decoding hangs
    ASSERT_EQ(graph->Render(stalled), S_OK);
    ASSERT_EQ(graph->control->Run(), S_OK);
    ASSERT_TRUE(platform_testing::WaitForStalledFileReads(1, static_cast<int>(ScaledSeconds(5) * 1000)));
    platform_testing::StallFileReads("", 0);
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    ASSERT_EQ(graph->events->GetEvent(&code, &param1, &param2, static_cast<LONG>(ScaledSeconds(5) * 1000)), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    delete graph;
    // Every graph released: no buffer of theirs lives on, a refused one least of all.
    EXPECT_EQ(LiveBuffers(), 0);
  }
}

// A file the process has no descriptor left to open, or too few beside it for GStreamer's own
// opens, fails as too many open files, not as a file not found, and GStreamer is not left to fail
// halfway (no line of misuse); with descriptors free again the same file renders.
TEST_F(FilterGraphTest, AFileThatFindsTooFewDescriptorsFreeFailsAsTooManyOpenFiles) {
  if (!InOwnProcess()) return RunCurrentTestWithoutGLibMisuse(std::chrono::seconds(60));
  const std::string wave = Wave("fine.wav", 0.5);
  {
    GraphUnderTest started;  // GStreamer started, the plug-ins a WAVE file needs loaded
    ASSERT_EQ(started.Render(wave), S_OK);
  }
  const struct {
    int left;  // descriptors free
    HRESULT result;
  } cases[] = {{0, HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)},
               {1, HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)},
               {4, HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)},
               {24, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " descriptors free");
    GraphUnderTest graph;
    HRESULT result;
    {
      DescriptorsTaken taken(c.left);
      ASSERT_TRUE(taken.ok());
      result = graph.Render(wave);
    }
    EXPECT_EQ(result, c.result);
  }
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), HRESULT(0x80070004));
  GraphUnderTest again;
  EXPECT_EQ(again.Render(wave), S_OK);
}

// GLib's and GStreamer's lines of a misuse in a process whose standard error its test keeps to
// itself reach the test launcher all the same: the layer writes each, and only those, to a file of
// that process's where VELLIN_TEST_GLIB_LOG asks (tests/glib_lines_check.sh), and to the standard
// error as ever.
TEST(GLibLines, AProcessWritesItsLinesOfMisuseWhereTheTestRunAsks) {
  if (InOwnProcess()) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    g_message("a message");
    gst_object_unref(nullptr);
    g_object_unref(nullptr);
    return;
  }
  const GLibLinesRun run = RunCurrentTestKeepingGLibLines(std::chrono::seconds(60));
  ASSERT_TRUE(run.run.ended) << run.run.Describe();
  ASSERT_EQ(run.misuse.size(), 2u) << run.Misuse();
  EXPECT_NE(run.misuse[0].find("GStreamer-CRITICAL **: "), std::string::npos) << run.misuse[0];
  EXPECT_NE(run.misuse[0].find(": gst_object_unref: assertion 'object != NULL' failed"), std::string::npos);
  EXPECT_NE(run.misuse[1].find("GLib-GObject-CRITICAL **: "), std::string::npos) << run.misuse[1];
  for (const std::string& line : run.misuse) EXPECT_NE(run.run.output.find(line), std::string::npos) << line;
}

