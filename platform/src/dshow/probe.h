// What a pipeline reads of its file, and the probe that prerolls it: whether a file gives sound, and
// how long that may take of the probe's own time.
#pragma once

#include <gst/gst.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "dshow/file_source.h"
#include "dshow/processor_waits.h"

namespace layer::dshow {

// What a pipeline may read of its file without finding sound (see FileReads). A valid file
// prerolls after a few dozen reads (a WAVE file reads each chunk's header once).
const uint64_t kMostBytesWithoutSound = 64ull << 20;
const uint64_t kMostReadsWithoutSound = 2048;
// A busy machine's waits for a processor (ProcessorWaits) do not count against the probe's time, up
// to this: a machine starved for longer gives up the probe.
const int64_t kMostProcessorWaitsNs = 10 * 1000000000ll;
// A file that cannot be opened for want of a descriptor (dshow.h).
const HRESULT kTooManyOpenFiles = HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);

// What a pipeline has read of its file. Demuxers search a damaged file for long in pull mode:
// wavparse reads on past the data in 8-byte chunk headers through whatever zeros follow it, oggdemux
// searches a stretch without pages over and over for where its streams end. A valid file prerolls
// after a few reads, so a probe that reads more than this fails at once; and a decoder that reads
// this much without delivering a sample (an MP3 followed by zeros) is at the end of the sound.
struct FileReads {
  std::string path;  // for the layer's stalled reads (testing/files_stall.h)
  std::atomic<uint64_t> bytes{0}, reads{0};
  // Reads that brought the demuxer something (the ones refused past a limit bring nothing).
  std::atomic<uint64_t> delivered{0};
  // A demuxer found no stream in the file: GStreamer may then wait for ever rather than fail.
  std::atomic<bool> noStreams{false};
  // The file's size, and when the last read came (steady clock): a file read whole that gives
  // neither sound nor an error long after its last read never will (decodebin keeps the error of
  // a demuxer it was still setting up to itself).
  uint64_t size = 0;
  std::atomic<int64_t> lastRead{0};
  // A read that stalled and was released: this open's reads bring nothing from then on.
  std::atomic<bool> failed{false};
  // While the probe runs, reads past its limits bring nothing, so the demuxer gives up at once.
  std::atomic<bool> probing{false};
  // A read was refused: the probe is told at once (a message on the bus), so that the demuxer's
  // emptied reads end soon.
  std::atomic<bool> refused{false};
  FileWaits waits;
  // The probe's threads (the probing thread and each streaming thread from when it enters its loop)
  // and their waits for a processor.
  layer::ProcessorWaits processorWaits;
  // The time during which one of them stood waiting, up to the probe's last look, at most the bound.
  int64_t ProcessorWaitsNs() { return std::min(processorWaits.WaitedNs(), kMostProcessorWaitsNs); }
  // When the first metered read came (MeterFilterGraphReads; steady clock, 0 before).
  std::atomic<int64_t> meteredFrom{0};
  // A streaming thread did the processor work of PinFilterGraphThreads.
  std::atomic<bool> pinnedWork{false};
  std::mutex mutex;  // with `ended`, for a held or metered read (HoldFilterGraphReads)
  std::condition_variable changed;
  bool ended = false;
  bool Spent() const { return bytes > kMostBytesWithoutSound || reads > kMostReadsWithoutSound; }
};

// Counts the reads of the pipeline's file and watches its demuxers and streaming threads into `count`, which must outlive the pipeline.
void WatchReads(GstElement* pipeline, GstElement* decodebin, FileReads* count);

// Lets a held read go on: the pipeline is about to stop.
void EndReads(FileReads* count);

// Prerolls the pipeline: S_OK when it decodes to sound, E_ABORT when `aborted` is set first,
// VFW_E_INVALID_FILE_FORMAT when it reads more than a valid file needs (FileReads),
// kTooManyOpenFiles when an open of the pipeline's found no descriptor free, else
// VFW_E_UNSUPPORTED_STREAM; *seconds gets the decoder's duration (0 when it does not know one), and
// *ended what ended the probe (FilterGraphState::probeEnd). The bus is watched in short slices so
// that an abort from another thread is seen soon. The pipeline stays paused at its first sample.
HRESULT Probe(GstElement* pipeline, FileReads& count, const std::atomic<bool>& aborted, double* seconds,
              const char** ended);

// The debug category of the probe's lines (vellingraph), as GStreamer starts.
void StartProbeLines();

}  // namespace layer::dshow
