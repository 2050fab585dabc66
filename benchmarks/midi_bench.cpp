// MIDI through the filter graph: the processor cost of a turn on the real clock (RenderFile, Run
// and the piece to its end) of a plain MIDI file beside damaged ones: a 2 s stretch of an hour's
// rest, a file whose delta time lasts hours (refused), 100 MB of notes (refused), the most notes
// played at once (1,000) and 100 times as many (refused); and a MIDI entry's cost while no instrument
// set is installed (refused). The processor time counts every thread of the process.
#include <benchmark/benchmark.h>
#include <dshow.h>
#include <platform_testing.h>
#include <testing/clock.h>
#include <windows.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "check_run.h"
#include "support/midi_file.h"

namespace {

using test_midi::Track;

struct Graph {
  Graph() {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&builder));
    if (builder) builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (builder) builder->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  }
  ~Graph() {
    for (IUnknown* p : {static_cast<IUnknown*>(events), static_cast<IUnknown*>(control),
                        static_cast<IUnknown*>(builder)})
      if (p) p->Release();
  }
  HRESULT Render(const std::string& path) {
    std::u16string wide(path.begin(), path.end());
    return builder ? builder->RenderFile(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr) : E_FAIL;
  }
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
};

enum Kind { kPlain, kHourRest, kDeltaOfHours, kHundredMegabytes, kAllAtOnce, kTooManyAtOnce, kNoSet };

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> Piece(Kind kind) {
  Track t;
  t.Tempo(0, 500000).Program(0, 16);
  switch (kind) {
    case kPlain:  // a chord for 2 s, a note over it each half second
      t.On(0, 48).On(0, 55);
      for (int i = 0; i < 4; ++i) t.On(i ? 240 : 0, static_cast<uint8_t>(60 + 2 * i)).Off(240, static_cast<uint8_t>(60 + 2 * i));
      t.Off(0, 48).Off(0, 55).End();
      break;
    case kHourRest:
      t.On(0, 60).Off(480, 60).End(480 * 7200);
      break;
    case kDeltaOfHours:
      t.On(0, 60).Off(0x0FFFFFFF, 60).End();
      break;
    case kHundredMegabytes:
      break;
    case kNoSet:
      t.On(0, 60).Off(480, 60).End();
      break;
    case kAllAtOnce:  // the most notes played within a second, at a tempo of 1 microsecond a quarter note
    case kTooManyAtOnce: {  // and 100 times as many
      const int notes = kind == kAllAtOnce ? 1000 : 100000;
      t.Tempo(0, 1).On(0, 60);
      for (int i = 1; i < 2 * notes; ++i)
        t.Event(1, {static_cast<uint8_t>(36 + i / 2 % 60), static_cast<uint8_t>(i & 1 ? 0 : 100)});
      t.End();
      break;
    }
  }
  return test_midi::File({t});
}

// Argument: the Kind. A refused file's turn is its RenderFile; a played one runs to its end, but
// the hour's rest, which is let go after 2 s.
void BM_MidiTurn(benchmark::State& state) {
  const std::string root = platform_testing::UseFreshRoot();
  platform_testing::UseRealClock();
  CoInitialize(nullptr);
  const Kind kind = static_cast<Kind>(state.range(0));
  const std::string path = root + "/piece.mid";
  bool made = WriteFile(path, Piece(kind));
  if (kind == kHundredMegabytes) made = made && truncate(path.c_str(), 100 << 20) == 0;
  if (!made) {
    state.SkipWithError("the file could not be made");
    return;
  }
  const bool refused = kind == kDeltaOfHours || kind == kHundredMegabytes || kind == kTooManyAtOnce || kind == kNoSet;
  // Without a set: the search finds nothing where it looks.
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string savedDirs = dirs ? dirs : "";
  if (kind == kNoSet) setenv("XDG_DATA_DIRS", (root + "/nothing").c_str(), 1);
  if (kind != kNoSet) {
    // The instrument set is loaded once for the process, before the turns.
    Graph warm;
    WriteFile(root + "/warm.mid", Piece(kPlain));
    if (warm.Render(root + "/warm.mid") != S_OK) {
      state.SkipWithError("no instrument set (is timgm6mb-soundfont installed?)");
      return;
    }
  }
  for (auto _ : state) {
    Graph graph;
    const HRESULT hr = graph.Render(path);
    if (refused != FAILED(hr)) {
      state.SkipWithError(refused ? "the damaged file rendered" : "the file did not render");
      break;
    }
    if (refused) continue;
    graph.control->Run();
    LONG code = 0;
    const HRESULT end = graph.events->WaitForCompletion(kind == kHourRest ? 2000 : 20000, &code);
    if (kind != kHourRest && (end != S_OK || code != EC_COMPLETE)) {
      state.SkipWithError("the piece did not end");
      break;
    }
  }
  if (kind == kNoSet) dirs ? setenv("XDG_DATA_DIRS", savedDirs.c_str(), 1) : unsetenv("XDG_DATA_DIRS");
  CoUninitialize();
}
BENCHMARK(BM_MidiTurn)
    ->Arg(kPlain)
    ->Arg(kHourRest)
    ->Arg(kDeltaOfHours)
    ->Arg(kHundredMegabytes)
    ->Arg(kAllAtOnce)
    ->Arg(kTooManyAtOnce)
    ->Arg(kNoSet)
    ->Iterations(FixedIterations(2))
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
