#pragma once

#include <dshow.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/files_stall.h"

namespace platform_testing {

// What a filter graph of the layer holds and does now (its position read at the layer's clock).
struct FilterGraphState {
  std::string file;         // the native path RenderFile rendered; empty before
  int state = 0;            // 0 stopped, 1 paused, 2 running
  double position = 0;      // seconds
  double duration = 0;      // seconds: the decoder's, exact once decoding has ended
  LONG volume = 0;          // hundredths of a decibel (IBasicAudio)
  bool decoded = false;     // decoding has ended (decoding starts at the first Run)
  // Seconds of sound the decoder delivered so far, taken before the duration: a duration of 0
  // beside it was still unknown when that much was delivered.
  double decodedSeconds = 0;
  // The last RenderFile's probe of its file: what ended it ("sound", "error", "no streams", "failed
  // read", "no sound", "read whole", "read limit", "time-out", "abort", "no start", "no pipeline";
  // for a MIDI file "sound", "damaged MIDI", "no instruments", "failed read" or "abort"; empty
  // before), and how many of its reads brought the demuxer something (a read refused past a limit
  // brings nothing; none for a MIDI file).
  std::string probeEnd;
  uint64_t probeReads = 0;
  // While RecordFilterGraphOutput is on: what the headless output played, 16-bit stereo at
  // 44,100 Hz, each sample at the volume in force when it played.
  std::vector<int16_t> heard;
};

// The name of a graph's decoding thread, made as its file renders.
constexpr char kFilterGraphDecoderThread[] = "graph decoder";

// Every live graph, in creation order. While output is recorded this waits (at most 20 s) for
// started decodes to end, so `heard` is complete up to the position.
std::vector<FilterGraphState> FilterGraphs();
// Keeps what the graphs play (off by default, so nothing is kept outside tests); ResetAll turns it off.
void RecordFilterGraphOutput(bool on);
// Every live graph stops streaming and queues EC_ERRORABORT (with E_FAIL), as after a decoding
// error. Refused files: FailNext("IGraphBuilder::RenderFile", n, VFW_E_UNSUPPORTED_STREAM).
void AbortFilterGraphs();
// While on, RenderFile waits at the first read of its file, as on a stalled disk, until it is turned
// off, the graph's Abort or the probe's 2 s time-out; ResetAll turns it off. The held thread sleeps
// until then, without waking in between.
void HoldFilterGraphReads(bool on);
// While on, graphs rendered from then on read their files as a stream that cannot be read at will:
// the file's source pushes its reads to the demuxer, where it otherwise answers the demuxer's own
// (GStreamer's push and pull modes). ResetAll turns it off.
void StreamFilterGraphReads(bool on);
// While not 0, each graph's file brings at most this many bytes a second from its first read on, as
// a slow share: a read waits, as a read that waits for its file, until its bytes are due, or its
// pipeline stops. With StreamFilterGraphReads the decoder is paced by it. 0 turns it off, as does
// ResetAll. Only reads that end within the first `upTo` bytes read wait (a share that answers its
// first requests slowly and then from its cache).
void MeterFilterGraphReads(uint64_t bytesPerSecond, uint64_t upTo = UINT64_MAX);
// While `core` is 0 or more, the streaming threads of graphs run on that processor alone from when
// each enters its loop until it leaves it, and the first of each graph does `workMs` of processor
// work there first, as a demuxer busy with its file (with `afterWholeRead`, the thread whose read
// brings the count of bytes read to the file's size does it, in that read, before the reader gets
// it): beside busy threads of the test on that processor, the probe's threads stand waiting for it
// as on a busy machine. -1 turns it off, as does ResetAll. A wait (at most `ms`) until `count`
// threads were pinned since it was last turned on, and how many graphs did their work since then:
void PinFilterGraphThreads(int core, int workMs, bool afterWholeRead = false);
bool WaitForPinnedFilterGraphThreads(int count, int ms);
int PinnedFilterGraphWork();
// A thread of a probe kept from a processor, as the probe's looks at its threads find it: while
// armed, the next read of a graph's file on a streaming thread (with `afterWholeRead`, the one
// that brings the count of bytes read to the file's size) waits, asleep,
// until released or its pipeline stops; from then on the looks find `starved` (0: that streaming
// thread) runnable and not running, its count of waits for a processor standing still as the
// kernel's does until a wait ends. Once the wait ends (the next thread is starved, or the held one
// released) the count has grown by its length. While the thread is held the looks find no other
// waits: those of the machine's own load neither add to the reported ones nor stand in for them.
// ResetAll disarms it and lets a held thread go.
void StarveFilterGraphThread(bool afterWholeRead, pid_t starved = 0);
// The held streaming thread's id once it waits (at most `ms`), or 0.
pid_t WaitForStarvedFilterGraphThread(int ms);
// While a streaming thread is held: the wait found now ends and `tid`'s begins (0: the held thread).
void StarveFilterGraphThreadNext(pid_t tid);
// Waits (at most `ms`) until a look at the thread starved now comes `afterMs` or more after its wait
// began; false when none came before the held thread was let go (its pipeline stopped).
bool WaitForStarvedFilterGraphLook(int afterMs, int ms);
// The held thread goes on; the wait found now ends.
void ReleaseStarvedFilterGraphThread();

}  // namespace platform_testing
