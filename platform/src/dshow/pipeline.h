// The GStreamer pipeline that decodes one open file to PCM (uridecodebin of that open file !
// audioconvert ! audioresample ! appsink of 16-bit stereo at 44,100 Hz), and how it is let go.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dshow/probe.h"

namespace layer::dshow {

const int kRate = 44100;
const int kChannels = 2;
// How long a release waits for a pipeline to stop: one stops in a few milliseconds, even on a busy
// machine under the sanitizer; one that has not by then has a streaming thread held in a read of
// a file that does not answer, and is left behind. Two releases (the track playing and the one
// opened ahead) still leave most of the program's 2 s for its end.
const auto kStopWait = std::chrono::milliseconds(300);

// GStreamer starts once per process, on the first file rendered.
bool StartGStreamer();

// One open of a file and the pipeline that decodes it, shared by the graph and its decoding
// thread: a thread left behind in a read that does not return frees nothing under the other.
struct Source {
  FileReads count;
  GstElement* pipeline = nullptr;
  int fd = -1;  // the open file the pipeline reads
  ~Source() {
    if (pipeline) gst_object_unref(pipeline);
    CloseFile();
  }
  // Stops the pipeline, waiting for its streaming threads, so for a read in progress; then closes
  // the file.
  void Stop() {
    EndReads(&count);
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    CloseFile();
  }
  void CloseFile() {
    if (fd >= 0) CloseNoted(fd, count.path.c_str());
    fd = -1;
  }
};

// A pipeline that decodes the open file `fd` (of `path`, for the reads' seam and the notes of its
// requests) into `source`, which takes the descriptor; its source reads that open file, so the name
// is never looked at again. Null pipeline when GStreamer cannot make one.
void MakePipeline(Source* source, const std::string& path, int fd, uint64_t size);

// Stops and lets go of a pipeline that no decoding thread holds, waiting at most kStopWait: a
// pipeline still stopping then (a streaming thread held in a read) stops on a thread of its own.
void LetGo(std::shared_ptr<Source> source);

// Whether enough descriptors are free beside the file's for GStreamer's own opens.
bool SpareDescriptors();

GstAppSink* SinkOf(GstElement* pipeline);

}  // namespace layer::dshow
