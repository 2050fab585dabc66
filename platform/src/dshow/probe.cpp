// What a pipeline reads of its file and the probe that prerolls it. The probe's bound is its own
// time: from the time since it began it takes off
// - the file's waits (FileWaits): a slow share gets the same time to decode as a local disk; whether
//   a file stopped answering is the music player's to judge, from the layer's notes of its requests;
// - the time during which one of its threads stood waiting for a processor (ProcessorWaits), found
//   by a look at its threads each slice: a busy machine's time, not the work's.
// A file read whole is refused after a second of idle time, less the processor waits of that
// second: a thread that stands runnable without running is kept by the machine, not standing
// still. A read waiting for its file is not idle either.
#include "dshow/probe.h"

#include <dshow.h>
#include <gst/app/gstappsink.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <unistd.h>

#include "dshow/pipeline.h"
#include "dshow/seams.h"
#include "layer/file_reads.h"

namespace layer::dshow {
namespace {

// One line for each probe's end, for a person looking into a refused file.
GST_DEBUG_CATEGORY_STATIC(g_probeLines);

// Real-time bounds: a file that neither prerolls nor fails within this, less the time its reads
// waited for the file and its threads for a processor, is refused.
const int kProbeSeconds = 2;
const GstClockTime kProbeSliceMs = 20;  // how often a probe looks for an abort
// A probe that read its whole file and then nothing for this long of its own time gets no sound from
// it: a valid file prerolls within milliseconds of its last read.
const int64_t kIdleAfterWholeReadNs = 1000 * 1000000ll;

// Each streaming thread tells the pipeline's bus as it enters and leaves its loop, on that thread.
GstBusSyncReply StreamStatus(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
  auto* count = static_cast<FileReads*>(data);
  GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (type == GST_STREAM_STATUS_TYPE_ENTER) {
    count->processorWaits.JoinAsItEnters();
    PinStreamingThread(*count);
  } else if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
    count->processorWaits.Leave();
    UnpinStreamingThread();
  }
  return GST_BUS_PASS;
}

GstPadProbeReturn CountRead(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* count = static_cast<FileReads*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer) return GST_PAD_PROBE_OK;
  const uint64_t size = gst_buffer_get_size(buffer);
  const uint64_t before = count->bytes.fetch_add(size);
  ++count->reads;
  count->lastRead = SteadyNs();
  // A read past the probe's limits, or one that stalled and was let go (and every later one of
  // its open), brings nothing, and the graph stops at it (Probe, Decode). The buffer is never the
  // probe's to free or swap. A pulled one stays its puller's (it may be one the puller handed in to
  // be filled), so it comes back emptied, as a short read at the end of a file does. Dropping it
  // would have GStreamer answer the puller GST_FLOW_EOS short of the file's length, which sends
  // oggdemux round its search for where its streams end for ever, holding its stream lock so that
  // the pipeline never stops; a pulled buffer the probe says it handled is answered as a success
  // without data.
  const bool spent = count->probing && count->Spent();
  if (spent || count->failed || !layer::FileReadGoesOn(count->path.c_str(), before)) {
    if (!spent) count->failed = true;
    GstElement* source = GST_ELEMENT(GST_PAD_PARENT(pad));
    if (source && !count->refused.exchange(true)) {
      gst_element_post_message(source, gst_message_new_application(GST_OBJECT(source),
                                                                   gst_structure_new_empty("refused-read")));
    }
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL) {
      // One the puller shares with someone else is left as it is: the graph stops all the same.
      if (gst_buffer_is_writable(buffer)) gst_buffer_set_size(buffer, 0);
      return GST_PAD_PROBE_OK;
    }
    // A pushed one the probe frees once it says it handled it: the source is answered GST_FLOW_EOS
    // and reads no further (dropped, it would be answered GST_FLOW_OK and read on).
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = nullptr;
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_EOS;
    return GST_PAD_PROBE_HANDLED;
  }
  ++count->delivered;
  MeterRead(*count, before + size);
  PinnedWorkInRead(*count, before, size);
  StarveInRead(*count, before, size);
  HoldRead(*count);
  return GST_PAD_PROBE_OK;
}

void CountReadsOf(GstElement*, GstElement* source, gpointer data) {
  auto* count = static_cast<FileReads*>(data);
  SetFileSourceNotes(source, count->path, &count->waits);
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (!pad) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PULL |
                                                 GST_PAD_PROBE_TYPE_PUSH),
                    &CountRead, data, nullptr);
  PushOnlyWhereAsked(pad);
  gst_object_unref(pad);
}

// A demuxer that has added all its streams without one (a video container's header, a stream
// cut before its first) is a file without sound: say so at once.
void NoMorePads(GstElement* demuxer, gpointer data) {
  if (demuxer->numsrcpads == 0) static_cast<FileReads*>(data)->noStreams = true;
}

void WatchDemuxer(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (klass && std::strstr(klass, "Demux")) g_signal_connect(element, "no-more-pads", G_CALLBACK(&NoMorePads), data);
}

// Whether a pipeline's error is an open that found no descriptor free (the source's open of the
// file again, say): GStreamer gives the system's text for the error.
bool OutOfDescriptors(GstMessage* error) {
  GError* what = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(error, &what, &debug);
  const bool out = debug && (std::strstr(debug, g_strerror(EMFILE)) || std::strstr(debug, g_strerror(ENFILE)));
  if (what) g_error_free(what);
  g_free(debug);
  return out;
}

}  // namespace

void WatchReads(GstElement* pipeline, GstElement* decodebin, FileReads* count) {
  g_signal_connect(decodebin, "source-setup", G_CALLBACK(&CountReadsOf), count);
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&WatchDemuxer), count);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, &StreamStatus, count, nullptr);
  gst_object_unref(bus);
}

void EndReads(FileReads* count) {
  {
    std::lock_guard<std::mutex> lock(count->mutex);
    count->ended = true;
  }
  count->changed.notify_all();
}

HRESULT Probe(GstElement* pipeline, FileReads& count, const std::atomic<bool>& aborted, double* seconds,
              const char** ended) {
  *seconds = 0;
  GstBus* bus = gst_element_get_bus(pipeline);
  HRESULT hr = VFW_E_UNSUPPORTED_STREAM;
  const char* why = "no start";
  const int64_t began = SteadyNs();  // for the line at the end
  count.probing = true;
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // The source's open failed at once: its error says why.
    if (GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      if (OutOfDescriptors(error)) hr = kTooManyOpenFiles;
      gst_message_unref(error);
    }
  } else {
    why = "time-out";
    // The time the file took to answer is the file's, not the probe's: a slow share gets the same
    // time to decode as a local disk (whether the file stopped answering is the caller's to judge,
    // from the layer's notes). So is a busy machine's time: while the probing thread or a streaming
    // thread stood waiting for a processor.
    const int64_t start = SteadyNs();
    const pid_t self = gettid();
    int64_t wentOn = 0;  // when the streaming threads were last seen going on
    count.processorWaits.Join();
    bool threadsWentOn = false;
    const auto inTime = [&] {
      threadsWentOn = count.processorWaits.Look(self);
      const int64_t now = SteadyNs();
      const int64_t own = now - start - count.waits.WaitedNs(now) - count.ProcessorWaitsNs();
      return own < kProbeSeconds * 1000000000ll;
    };
    while (hr == VFW_E_UNSUPPORTED_STREAM && inTime()) {
      if (aborted) {
        hr = E_ABORT;
        why = "abort";
        break;
      }
      // A read that stalled and was let go, or failed: nothing more comes of the file, and the
      // demuxer may wait for more rather than fail.
      if (count.failed) {
        why = "failed read";
        break;
      }
      if (count.Spent()) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        why = "read limit";
        break;
      }
      if (count.noStreams) {
        why = "no streams";
        break;
      }
      // Idle since its last read or since its streaming threads last went on (a decoder set up on a
      // slow machine works for a while after a small file's last read), less the machine's waits for
      // a processor since then. A read waiting for its file is the file's time, as in the probe's
      // bound, never idle time: a slow share's read of a file read whole (again, by the demuxer) is
      // not taken for a graph that will never sound.
      if (count.bytes >= count.size) {
        if (count.waits.sinceNs != 0 || threadsWentOn) wentOn = SteadyNs();
        const int64_t from = std::max<int64_t>(count.lastRead, wentOn);
        const int64_t waited = std::min(count.processorWaits.WaitedSinceNs(from), kMostProcessorWaitsNs);
        if (SteadyNs() - from - waited > kIdleAfterWholeReadNs) {
          why = "read whole";
          break;
        }
      }
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, kProbeSliceMs * GST_MSECOND,
          static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                      GST_MESSAGE_APPLICATION));
      if (!message) continue;
      // A refused read: what ends the probe is looked at again.
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_APPLICATION) {
        gst_message_unref(message);
        continue;
      }
      const bool failed = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
      if (failed && OutOfDescriptors(message)) hr = kTooManyOpenFiles;
      gst_message_unref(message);
      if (failed) {
        why = "error";
        break;
      }
      // Prerolled on the end of a stream that held no sound: nothing to play.
      GstAppSink* sink = SinkOf(pipeline);
      GstSample* first = gst_app_sink_try_pull_preroll(sink, 0);
      gst_object_unref(sink);
      if (!first) {
        why = "no sound";
        break;
      }
      gst_sample_unref(first);
      hr = S_OK;
      why = "sound";
    }
  }
  count.processorWaits.Leave();
  // A refused file's reads stay refused while its pipeline stops.
  if (hr == S_OK) count.probing = false;
  if (hr == VFW_E_UNSUPPORTED_STREAM && count.Spent()) {
    hr = VFW_E_INVALID_FILE_FORMAT;
    why = "read limit";
  }
  {
    // Only where the line is asked for (GST_DEBUG=vellingraph:4).
    const int64_t now = SteadyNs();
    GST_CAT_INFO(g_probeLines,
                 "%s: probe ended by %s after %.3f s (file waits %.3f s, processor waits %.3f s), %d reads, %llu bytes",
                 count.path.c_str(), why, (now - began) / 1e9, count.waits.WaitedNs(now) / 1e9,
                 count.ProcessorWaitsNs() / 1e9,
                 static_cast<int>(count.reads), static_cast<unsigned long long>(count.bytes));
  }
  *ended = why;
  gint64 duration = 0;
  if (hr == S_OK && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
    *seconds = static_cast<double>(duration) / GST_SECOND;
  gst_object_unref(bus);
  return hr;
}

void StartProbeLines() { GST_DEBUG_CATEGORY_INIT(g_probeLines, "vellingraph", 0, "how each file's probe ended"); }

}  // namespace layer::dshow
