// The filter graph: RenderFile opens the file once, takes it only when that open is a file, and
// prerolls it through GStreamer (uridecodebin of that open file ! audioconvert ! audioresample !
// appsink of 16-bit stereo PCM at 44,100 Hz) for its duration; the first Run decodes that same pipeline on a thread of
// its own. Playing runs on the layer's clock, like the DirectSound buffers: the position is the time
// run since the last start or seek, never past the duration, and the end of what the decoder delivered
// queues EC_COMPLETE; as a renderer runs dry, it stops at what the decoder delivered once the decoder
// has waited a while for its file. The duration is GStreamer's, asked again while decoding (a parser
// of a stream without a length header estimates one from its bit rate once it has read a while), 0
// while nobody knows it, and what the decoder delivered once decoding has ended. The headless
// output keeps what was played only while a test records it (testing/dshow.h). No release waits long on GStreamer: a
// pipeline whose streaming thread is held in a read that does not return is left to a thread of
// its own, which holds what it uses.
#include "dshow/graph.h"

#include <dshow.h>
#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"
#include "base/state.h"
#include "dshow/processor_waits.h"
#include "layer/file_reads.h"
#include "layer/held_calls.h"
#include "testing/dshow.h"

namespace {

// One line for each probe's end, for a person looking into a refused file.
GST_DEBUG_CATEGORY_STATIC(g_probeLines);

const int kRate = 44100;
const int kChannels = 2;
// Real-time bounds: a file that neither prerolls nor fails within this, less the time its reads
// waited for the file and its threads for a processor, is refused.
const int kProbeSeconds = 2;
// A busy machine's waits for a processor (ProcessorWaits) do not count against the probe's time, up
// to this: a machine starved for longer gives up the probe.
const int64_t kMostProcessorWaitsNs = 10 * 1000000000ll;
const GstClockTime kProbeSliceMs = 20;  // how often a probe looks for an abort
// What a pipeline may read of its file without finding sound (see FileReads). A valid file
// prerolls after a few dozen reads (a WAVE file reads each chunk's header once).
const uint64_t kMostBytesWithoutSound = 64ull << 20;
const uint64_t kMostReadsWithoutSound = 2048;
// How long a release waits for a pipeline to stop: one stops in a few milliseconds, even on a busy
// machine under the sanitizer; one that has not by then has a streaming thread held in a read of
// a file that does not answer, and is left behind. Two releases (the track playing and the one
// opened ahead) still leave most of the program's 2 s for its end.
const auto kStopWait = std::chrono::milliseconds(300);
// A synthesizer's load of its instruments (FileReads) is not the file's: it does not count against
// the probe's time, up to this. A General MIDI SoundFont of 6 MB loads in 0.3 to 1 s on a busy
// machine, one of 150 MB in a few seconds.
const int64_t kMostInstrumentsLoadNs = 10 * 1000000000ll;
// A probe that read its whole file and then nothing for this long of its own time gets no sound from
// it: a valid file prerolls within milliseconds of its last read, but for a MIDI file's synthesizer
// (FileReads).
const int64_t kIdleAfterWholeReadNs = 1000 * 1000000ll;
// A decoder that has delivered nothing for this long waits for its file: the output runs dry at
// what it delivered. Shorter waits are a busy machine's; decoding runs far ahead of the clock.
const int64_t kDryAfterNs = 200 * 1000000ll;
const char kPipeline[] =
    "uridecodebin name=source ! audioconvert ! audioresample ! "
    "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2 ! "
    "appsink name=sink sync=false max-buffers=64";

enum { kStopped = 0, kPaused = 1, kRunning = 2 };

// A file that cannot be opened for want of a descriptor (dshow.h).
const HRESULT kTooManyOpenFiles = HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
// GStreamer opens a few descriptors of its own for a file (its bus, its source's open of the file
// again, a plug-in it loads: 4 at most when measured); short of them it fails halfway, with lines of
// misuse on the standard error. A file is not rendered with fewer than this free.
const int kSpareDescriptors = 16;

class Graph;
std::mutex g_mutex;  // the list of graphs and the recording switch
std::vector<Graph*> g_graphs;
bool g_record = false;

bool Fault(const char* name, HRESULT* hr) {
  int64_t result = 0;
  if (!layer::TakeFault(name, &result)) return false;
  *hr = static_cast<HRESULT>(result);
  return true;
}

// The pipeline's source ("layerfd://<descriptor>"): reads the graph's own open file at each offset
// asked; the file is closed once the pipeline stopped (Source). Each read is a request the layer
// notes (layer::FileRequest), so a file that stops answering is told from one that answers slowly.
// How long a pipeline's reads waited for the file, and since when the one in progress waits (steady
// clock, 0 for none): a probe's time is its own, not the file's.
struct FileWaits {
  std::atomic<int64_t> waitedNs{0};
  std::atomic<int64_t> sinceNs{0};
  int64_t WaitedNs(int64_t nowNs) const {
    const int64_t since = sinceNs;
    return waitedNs + (since ? nowNs - since : 0);
  }
};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct FdSrc {
  GstBaseSrc parent;
  int fd;            // not its own
  char* path;        // for the notes; set as the pipeline sets its source up
  FileWaits* waits;  // likewise
};
struct FdSrcClass {
  GstBaseSrcClass parent;
};
const char kFdScheme[] = "layerfd";
gpointer g_fdSrcParent = nullptr;

FdSrc* AsFdSrc(gpointer object) { return static_cast<FdSrc*>(object); }

void CloseNoted(int fd, const char* path) {
  layer::FileRequest request(path, layer::FileCall::kClose);
  close(fd);
}

void FdSrcFinalize(GObject* object) {
  g_free(AsFdSrc(object)->path);
  G_OBJECT_CLASS(g_fdSrcParent)->finalize(object);
}

// Started and stopped more than once (a query of how it can be read starts it for a moment).
gboolean FdSrcStop(GstBaseSrc*) { return TRUE; }

gboolean FdSrcStart(GstBaseSrc* base) { return AsFdSrc(base)->fd >= 0; }

gboolean FdSrcSize(GstBaseSrc* base, guint64* size) {
  FdSrc* self = AsFdSrc(base);
  struct stat st {};
  layer::FileRequest request(self->path, layer::FileCall::kRead);
  if (self->fd < 0 || fstat(self->fd, &st) != 0) return FALSE;
  *size = static_cast<guint64>(st.st_size);
  return TRUE;
}

gboolean FdSrcSeekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn FdSrcFill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  FdSrc* self = AsFdSrc(base);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  size_t done = 0;
  bool failed = false;
  const int64_t since = SteadyNs();
  if (self->waits) self->waits->sinceNs = since;
  {
    layer::FileRequest request(self->path, layer::FileCall::kRead);
    while (done < length) {
      const ssize_t n = pread(self->fd, map.data + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  if (self->waits) {
    self->waits->waitedNs += SteadyNs() - since;
    self->waits->sinceNs = 0;
  }
  gst_buffer_unmap(buffer, &map);
  if (done == 0 && failed) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr), ("the file could not be read"));
    return GST_FLOW_ERROR;
  }
  if (done == 0) return GST_FLOW_EOS;
  gst_buffer_resize(buffer, 0, static_cast<gssize>(done));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return GST_FLOW_OK;
}

void FdSrcClassInit(gpointer klass, gpointer) {
  g_fdSrcParent = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = &FdSrcFinalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_static_pad_template(element, &src);
  gst_element_class_set_static_metadata(element, "Open file source", "Source/File",
                                        "Reads a file the filter graph opened", "Vellin Garden");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = &FdSrcStart;
  base->stop = &FdSrcStop;
  base->get_size = &FdSrcSize;
  base->is_seekable = &FdSrcSeekable;
  base->fill = &FdSrcFill;
}

void FdSrcInit(GTypeInstance* instance, gpointer) {
  FdSrc* self = AsFdSrc(instance);
  self->fd = -1;
  self->path = nullptr;
  self->waits = nullptr;
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_BYTES);
}

GstURIType FdSrcUriType(GType) { return GST_URI_SRC; }

const gchar* const* FdSrcProtocols(GType) {
  static const gchar* const protocols[] = {kFdScheme, nullptr};
  return protocols;
}

gchar* FdSrcUri(GstURIHandler* handler) {
  return g_strdup_printf("%s://%d", kFdScheme, AsFdSrc(handler)->fd);
}

gboolean FdSrcSetUri(GstURIHandler* handler, const gchar* uri, GError** error) {
  const std::string prefix = std::string(kFdScheme) + "://";
  char* end = nullptr;
  const long fd = uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0
                      ? std::strtol(uri + prefix.size(), &end, 10)
                      : -1;
  if (fd < 0 || !end || *end || AsFdSrc(handler)->fd >= 0) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not an open file: %s", uri ? uri : "");
    return FALSE;
  }
  AsFdSrc(handler)->fd = static_cast<int>(fd);
  return TRUE;
}

void FdSrcUriInit(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = &FdSrcUriType;
  handler->get_protocols = &FdSrcProtocols;
  handler->get_uri = &FdSrcUri;
  handler->set_uri = &FdSrcSetUri;
}

GType g_fdSrcType = 0;

bool RegisterFdSrc() {
  const GTypeInfo info = {sizeof(FdSrcClass), nullptr, nullptr, &FdSrcClassInit, nullptr, nullptr,
                          sizeof(FdSrc),      0,       &FdSrcInit, nullptr};
  g_fdSrcType = g_type_register_static(GST_TYPE_BASE_SRC, "VellinOpenFileSrc", &info, GTypeFlags(0));
  const GInterfaceInfo uri = {&FdSrcUriInit, nullptr, nullptr};
  g_type_add_interface_static(g_fdSrcType, GST_TYPE_URI_HANDLER, &uri);
  return gst_element_register(nullptr, "vellinopenfilesrc", GST_RANK_PRIMARY, g_fdSrcType);
}

// GStreamer starts once per process, on the first file rendered.
bool StartGStreamer() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error) && RegisterFdSrc();
    if (error) g_error_free(error);
    if (ok) GST_DEBUG_CATEGORY_INIT(g_probeLines, "vellingraph", 0, "how each file's probe ended");
  });
  return ok;
}

std::string Narrow(LPCWSTR text) {
  std::string out;
  if (!text) return out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

GstAppSink* SinkOf(GstElement* pipeline) {
  return GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
}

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
  // A synthesizer plays the file's notes (MIDI): it loads its instruments after the file is read
  // whole, for a second or more on a busy machine.
  std::atomic<bool> synthesizes{false};
  // The synthesizer, and when it was added and when it had loaded its instruments (it was ready).
  std::atomic<GstElement*> synthesizer{nullptr};
  std::atomic<int64_t> synthesizerAdded{0}, synthesizerReady{0};
  // How long the synthesizer has spent loading its instruments by `now`, at most the bound.
  int64_t InstrumentsLoadNs(int64_t now) const {
    if (!synthesizerAdded) return 0;
    const int64_t ready = synthesizerReady;
    return std::min((ready ? ready : now) - synthesizerAdded, kMostInstrumentsLoadNs);
  }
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
  // The longest of those waits so far, at most the bound (each look reads /proc).
  int64_t ProcessorWaitsNs() { return std::min(processorWaits.LongestNs(), kMostProcessorWaitsNs); }
  // A streaming thread did the processor work of PinFilterGraphThreads.
  std::atomic<bool> pinnedWork{false};
  std::mutex mutex;  // with `ended`, for a held read (HoldFilterGraphReads)
  std::condition_variable changed;
  bool ended = false;
  bool Spent() const { return bytes > kMostBytesWithoutSound || reads > kMostReadsWithoutSound; }
};

std::atomic<bool> g_holdReads{false};
std::atomic<bool> g_streamReads{false};
std::atomic<bool> g_holdSynthesizers{false};
std::atomic<int> g_heldSynthesizers{0};

// Streaming threads kept on one processor (PinFilterGraphThreads): the processor (-1: none), the
// work the first of each pipeline does there, and how many were pinned.
struct Pinning {
  std::atomic<int> core{-1};
  std::atomic<int> workMs{0};
  std::atomic<bool> afterWholeRead{false};
  std::atomic<int> worked{0};  // graphs whose work was done
  std::mutex mutex;
  std::condition_variable changed;
  int pinned = 0;
};
// Never destroyed: a streaming thread may enter or leave its loop at the process's end.
Pinning& g_pinning = *new Pinning;
// The processors a pinned streaming thread ran on before (GStreamer reuses its threads).
thread_local bool t_pinned = false;
thread_local cpu_set_t t_pinnedFrom;

// Processor time of the calling thread, ns.
int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000000000ll + t.tv_nsec;
}

// The processor work of PinFilterGraphThreads, once a graph.
void DoPinnedWork(FileReads* count) {
  if (count->pinnedWork.exchange(true)) return;
  ++g_pinning.worked;
  const int64_t until = ThreadCpuNs() + g_pinning.workMs * 1000000ll;
  while (ThreadCpuNs() < until) {
  }
}

void PinCallingThread(FileReads* count) {
  const int core = g_pinning.core;
  if (core < 0 || t_pinned) return;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(core, &only);
  if (sched_getaffinity(0, sizeof t_pinnedFrom, &t_pinnedFrom) != 0 || sched_setaffinity(0, sizeof only, &only) != 0)
    return;
  t_pinned = true;
  {
    std::lock_guard<std::mutex> lock(g_pinning.mutex);
    ++g_pinning.pinned;
  }
  g_pinning.changed.notify_all();
  if (!g_pinning.afterWholeRead) DoPinnedWork(count);
}

void UnpinCallingThread() {
  if (!t_pinned) return;
  sched_setaffinity(0, sizeof t_pinnedFrom, &t_pinnedFrom);
  t_pinned = false;
}

// Each streaming thread tells the pipeline's bus as it enters and leaves its loop, on that thread.
GstBusSyncReply StreamStatus(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
  auto* count = static_cast<FileReads*>(data);
  GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (type == GST_STREAM_STATUS_TYPE_ENTER) {
    count->processorWaits.Join();
    PinCallingThread(count);
  } else if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
    count->processorWaits.Leave();
    UnpinCallingThread();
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
  // Whichever thread reads it (the type is found on the probing thread).
  if (g_pinning.core >= 0 && g_pinning.afterWholeRead && before < count->size && before + size >= count->size)
    DoPinnedWork(count);
  if (!g_holdReads) return GST_PAD_PROBE_OK;
  std::unique_lock<std::mutex> lock(count->mutex);
  while (g_holdReads && !count->ended) count->changed.wait_for(lock, std::chrono::milliseconds(10));
  return GST_PAD_PROBE_OK;
}

// A source that answers that it can only push (StreamFilterGraphReads).
GstPadProbeReturn PushOnly(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING) return GST_PAD_PROBE_OK;
  gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
  gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
  return GST_PAD_PROBE_HANDLED;
}

void CountReadsOf(GstElement*, GstElement* source, gpointer data) {
  auto* count = static_cast<FileReads*>(data);
  if (G_TYPE_CHECK_INSTANCE_TYPE(source, g_fdSrcType)) {
    FdSrc* fdSrc = AsFdSrc(source);
    g_free(fdSrc->path);
    fdSrc->path = g_strdup(count->path.c_str());
    fdSrc->waits = &count->waits;
  }
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (!pad) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PULL |
                                                 GST_PAD_PROBE_TYPE_PUSH),
                    &CountRead, data, nullptr);
  if (g_streamReads) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, &PushOnly, nullptr, nullptr);
  gst_object_unref(pad);
}

// A demuxer that has added all its streams without one (a video container's header, a stream
// cut before its first) is a file without sound: say so at once.
void NoMorePads(GstElement* demuxer, gpointer data) {
  if (demuxer->numsrcpads == 0) static_cast<FileReads*>(data)->noStreams = true;
}

// Whether the element synthesizes sound from notes: its input is MIDI events (an element that
// takes anything, as a queue does, is none).
bool TakesNotes(GstElementFactory* factory) {
  GstCaps* notes = gst_caps_from_string("audio/x-midi-event");
  bool takes = false;
  for (const GList* t = gst_element_factory_get_static_pad_templates(factory); t && !takes; t = t->next) {
    auto* pad = static_cast<GstStaticPadTemplate*>(t->data);
    if (pad->direction != GST_PAD_SINK) continue;
    GstCaps* caps = gst_static_caps_get(&pad->static_caps);
    takes = !gst_caps_is_any(caps) && gst_caps_can_intersect(caps, notes);
    gst_caps_unref(caps);
  }
  gst_caps_unref(notes);
  return takes;
}

void WatchDemuxer(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (klass && std::strstr(klass, "Demux")) g_signal_connect(element, "no-more-pads", G_CALLBACK(&NoMorePads), data);
  if (factory && TakesNotes(factory)) {
    auto* count = static_cast<FileReads*>(data);
    count->synthesizer = element;
    count->synthesizerAdded = SteadyNs();
    count->synthesizes = true;
    // A load of its instruments that takes long (HoldFilterGraphSynthesizers).
    if (!g_holdSynthesizers) return;
    ++g_heldSynthesizers;
    std::unique_lock<std::mutex> lock(count->mutex);
    while (g_holdSynthesizers && !count->ended) count->changed.wait_for(lock, std::chrono::milliseconds(10));
    --g_heldSynthesizers;
  }
}

// Lets a held read go on: the pipeline is about to stop.
void EndReads(FileReads* count) {
  {
    std::lock_guard<std::mutex> lock(count->mutex);
    count->ended = true;
  }
  count->changed.notify_all();
}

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
void MakePipeline(Source* source, const std::string& path, int fd, uint64_t size) {
  source->fd = fd;
  source->count.path = path;
  source->count.size = size;
  const std::string uri = std::string(kFdScheme) + "://" + std::to_string(fd);
  GError* error = nullptr;
  source->pipeline = gst_parse_launch(kPipeline, &error);
  if (error) g_error_free(error);
  if (!source->pipeline) return;
  GstElement* decode = gst_bin_get_by_name(GST_BIN(source->pipeline), "source");
  // Sound only: a stream of another kind is left aside at once rather than exposed unlinked.
  GstCaps* audio = gst_caps_from_string("audio/x-raw");
  g_object_set(decode, "uri", uri.c_str(), "caps", audio, nullptr);
  gst_caps_unref(audio);
  g_signal_connect(decode, "source-setup", G_CALLBACK(&CountReadsOf), &source->count);
  gst_object_unref(decode);
  g_signal_connect(source->pipeline, "deep-element-added", G_CALLBACK(&WatchDemuxer), &source->count);
  GstBus* bus = gst_element_get_bus(source->pipeline);
  gst_bus_set_sync_handler(bus, &StreamStatus, &source->count, nullptr);
  gst_object_unref(bus);
}

// Stops and lets go of a pipeline that no decoding thread holds, waiting at most kStopWait: a
// pipeline still stopping then (a streaming thread held in a read) stops on a thread of its own.
void LetGo(std::shared_ptr<Source> source) {
  if (!source) return;
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool leftBehind = false;  // noted as a held call until it stops
  };
  auto done = std::make_shared<Done>();
  const std::string path = source->count.path;
  EndReads(&source->count);
  std::thread stopper([source, done, path]() mutable {
    source->Stop();
    source.reset();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    if (done->leftBehind) layer::NoteReturnedCall(path);
    done->changed.notify_all();
  });
  source.reset();
  std::unique_lock<std::mutex> lock(done->mutex);
  if (done->changed.wait_for(lock, kStopWait, [&] { return done->done; })) {
    lock.unlock();
    stopper.join();
  } else {
    done->leftBehind = true;
    layer::NoteHeldCall(path);
    stopper.detach();
    layer::NoteThreadLeftBehind();
  }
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

// Whether kSpareDescriptors descriptors are free beside `fd`: each is taken and given back at once.
bool SpareDescriptors(int fd) {
  int taken[kSpareDescriptors];
  int n = 0;
  while (n < kSpareDescriptors && (taken[n] = fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0) ++n;
  for (int i = 0; i < n; ++i) close(taken[i]);
  return n == kSpareDescriptors;
}

// Prerolls the pipeline: S_OK when it decodes to sound, E_ABORT when *aborted is set first,
// VFW_E_INVALID_FILE_FORMAT when it reads more than a valid file needs (FileReads),
// kTooManyOpenFiles when an open of the pipeline's found no descriptor free, else
// VFW_E_UNSUPPORTED_STREAM; *seconds gets the decoder's duration (0 when it does not know one), and
// *ended what ended the probe (FilterGraphState::probeEnd). The
// bus is watched in short slices so that an abort from another thread is seen soon. The pipeline
// stays paused at its first sample.
HRESULT Probe(Source* source, const std::atomic<bool>& aborted, double* seconds, const char** ended) {
  *seconds = 0;
  GstElement* pipeline = source->pipeline;
  GstBus* bus = gst_element_get_bus(pipeline);
  HRESULT hr = VFW_E_UNSUPPORTED_STREAM;
  const char* why = "no start";
  const int64_t began = SteadyNs();  // for the line at the end
  source->count.probing = true;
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
    // from the layer's notes). So is a synthesizer's load of its instruments, and a busy machine's
    // time: the longest that the probing thread or a streaming thread stood waiting for a processor.
    const int64_t start = SteadyNs();
    const pid_t self = gettid();
    int64_t wentOn = 0;  // when the streaming threads were last seen going on
    source->count.processorWaits.Join();
    const auto inTime = [&] {
      const int64_t now = SteadyNs();
      const int64_t bound = kProbeSeconds * 1000000000ll;
      const int64_t own = now - start - source->count.waits.WaitedNs(now) - source->count.InstrumentsLoadNs(now);
      // The threads' counts are read only once the rest is spent: each costs reads of /proc.
      return own < bound || own - source->count.ProcessorWaitsNs() < bound;
    };
    while (hr == VFW_E_UNSUPPORTED_STREAM && inTime()) {
      if (aborted) {
        hr = E_ABORT;
        why = "abort";
        break;
      }
      // A read that stalled and was let go: nothing more comes of the file.
      if (source->count.failed) break;
      if (source->count.Spent()) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        why = "read limit";
        break;
      }
      if (source->count.noStreams) {
        why = "no streams";
        break;
      }
      // A read that failed brings the demuxer nothing, and it may wait for more rather than fail.
      if (source->count.failed) {
        why = "failed read";
        break;
      }
      // Idle since its last read or since its streaming threads last went on (a decoder set up on a
      // slow machine works for a while after a small file's last read), less the machine's waits for
      // a processor (those of the whole probe: on a busy machine a file read whole is refused later,
      // at the latest at the probe's own 2 s).
      FileReads& count = source->count;
      const bool readWhole = count.bytes >= count.size && !count.synthesizes;
      if (readWhole && count.processorWaits.WentOn(self)) wentOn = SteadyNs();
      const int64_t idle = SteadyNs() - std::max<int64_t>(count.lastRead, wentOn);
      if (readWhole && idle > kIdleAfterWholeReadNs && idle - count.ProcessorWaitsNs() > kIdleAfterWholeReadNs) {
        why = "read whole";
        break;
      }
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, kProbeSliceMs * GST_MSECOND,
          static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                      GST_MESSAGE_APPLICATION | GST_MESSAGE_STATE_CHANGED));
      if (!message) continue;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED) {
        // The synthesizer opened (loaded its instruments) on its way to ready.
        GstState from = GST_STATE_VOID_PENDING, to = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, &from, &to, nullptr);
        FileReads& reads = source->count;
        if (reads.synthesizer && GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(reads.synthesizer.load()) &&
            to == GST_STATE_READY && !reads.synthesizerReady)
          reads.synthesizerReady = SteadyNs();
        gst_message_unref(message);
        continue;
      }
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
  source->count.processorWaits.Leave();
  // A refused file's reads stay refused while its pipeline stops.
  if (hr == S_OK) source->count.probing = false;
  if (hr == VFW_E_UNSUPPORTED_STREAM && source->count.Spent()) {
    hr = VFW_E_INVALID_FILE_FORMAT;
    why = "read limit";
  }
  {
    // Read only where the line is asked for (GST_DEBUG=vellingraph:4): the waits cost reads of /proc.
    const int64_t now = SteadyNs();
    GST_CAT_INFO(g_probeLines,
                 "%s: probe ended by %s after %.3f s (file waits %.3f s, instruments %.3f s, processor waits %.3f s), "
                 "%d reads, %llu bytes",
                 source->count.path.c_str(), why, (now - began) / 1e9, source->count.waits.WaitedNs(now) / 1e9,
                 source->count.InstrumentsLoadNs(now) / 1e9, source->count.ProcessorWaitsNs() / 1e9,
                 static_cast<int>(source->count.reads), static_cast<unsigned long long>(source->count.bytes));
  }
  *ended = why;
  gint64 duration = 0;
  if (hr == S_OK && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
    *seconds = static_cast<double>(duration) / GST_SECOND;
  gst_object_unref(bus);
  return hr;
}

// What a graph shares with its decoding thread: the graph while it lives, and the decode's end.
struct DecoderLink {
  std::mutex mutex;  // held while the thread reaches the graph (the lock order is link, then graph)
  Graph* graph = nullptr;
  std::atomic<bool> quit{false};
  std::condition_variable changed;
  bool ended = false;
  std::string heldPath;  // the file of a decoder left behind, noted as a held call until it ends
  // What the decoder delivered, and when it last did (steady clock).
  std::atomic<int64_t> frames{0};
  // The duration GStreamer gave last while decoding, in ns; 0 while it gives none.
  std::atomic<int64_t> announcedNs{0};
  std::atomic<int64_t> lastSampleNs{0};
  // Seconds delivered when the decoder has waited for its file since kDryAfterNs; -1 otherwise.
  double DryAt() const {
    if (SteadyNs() - lastSampleNs < kDryAfterNs) return -1;
    return static_cast<double>(frames) / kRate;
  }
};

int64_t Frames(double seconds) { return static_cast<int64_t>(std::llround(seconds * kRate)); }

// The graph's event handle: signalled while events are queued. Waits poll it, since the clock
// alone can bring the end.
class EventHandle : public layer::KernelObject {
 public:
  explicit EventHandle(Graph* graph) : m_graph(graph) {}
  DWORD TryWait() override;
  bool SignalledFromOutside() const override { return true; }
  void Detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graph = nullptr;
  }

 private:
  std::mutex m_mutex;
  Graph* m_graph;
};

class Graph : public IGraphBuilder,
              public IMediaControl,
              public IMediaPosition,
              public IMediaEventEx,
              public IMediaSeeking,
              public IBasicAudio {
 public:
  Graph() : m_link(std::make_shared<DecoderLink>()) {
    m_link->graph = this;
    m_handleObject = std::make_shared<EventHandle>(this);
    m_hEvent = layer::NewHandle(m_handleObject);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_graphs.push_back(this);
  }
  ~Graph() {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_graphs.erase(std::remove(g_graphs.begin(), g_graphs.end(), this), g_graphs.end());
    }
    {
      std::lock_guard<std::mutex> lock(m_link->mutex);
      m_link->graph = nullptr;
    }
    m_link->quit = true;
    if (m_source) EndReads(&m_source->count);
    if (m_decoder.joinable()) {
      // The decoder stops its pipeline itself; one held in a read is left behind.
      std::unique_lock<std::mutex> lock(m_link->mutex);
      if (m_link->changed.wait_for(lock, kStopWait, [this] { return m_link->ended; })) {
        lock.unlock();
        m_decoder.join();
      } else {
        m_link->heldPath = m_file;
        layer::NoteHeldCall(m_file);
        m_decoder.detach();
        layer::NoteThreadLeftBehind();
      }
    } else {
      LetGo(std::move(m_source));
    }
    m_handleObject->Detach();
    layer::CloseKernelHandle(m_hEvent);
  }

  // IUnknown, shared by every interface.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaPosition)
      *ppv = static_cast<IMediaPosition*>(this);
    else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
      *ppv = static_cast<IMediaEventEx*>(this);
    else if (riid == IID_IMediaSeeking)
      *ppv = static_cast<IMediaSeeking*>(this);
    else if (riid == IID_IBasicAudio)
      *ppv = static_cast<IBasicAudio*>(this);
    else
      return E_NOINTERFACE;  // no video: the graph renders sound only
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // IGraphBuilder
  STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR) override {
    if (!file) return E_POINTER;
    HRESULT hr;
    if (Fault("IGraphBuilder::RenderFile", &hr)) return hr;
    // After Abort the graph is being released: nothing more is built.
    if (m_abortBuild) return E_ABORT;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_file.empty()) return VFW_E_WRONG_STATE;
    }
    const std::string path = layer::NativePath(Narrow(file));
    // One open, which never waits, is checked and read: a name swapped afterwards reaches nothing.
    const int fd = path.empty() ? -1 : layer::OpenFileDescriptorForReading(path.c_str(), nullptr);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? kTooManyOpenFiles : VFW_E_NOT_FOUND;
    if (!SpareDescriptors(fd)) {
      close(fd);
      return kTooManyOpenFiles;
    }
    if (!StartGStreamer()) {
      close(fd);
      return VFW_E_UNSUPPORTED_STREAM;
    }
    auto source = std::make_shared<Source>();
    struct stat st {};
    MakePipeline(source.get(), path, fd, fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
    double seconds = 0;
    const char* ended = "no pipeline";
    hr = source->pipeline ? Probe(source.get(), m_abortBuild, &seconds, &ended) : VFW_E_UNSUPPORTED_STREAM;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_probeEnd = ended;
      m_probeReads = source->count.delivered;
    }
    if (FAILED(hr)) {
      LetGo(std::move(source));
      return hr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file = path;
    m_duration = seconds;
    m_source = std::move(source);
    return S_OK;
  }
  STDMETHOD(Abort)() override {
    m_abortBuild = true;
    return S_OK;
  }

  // IMediaControl
  STDMETHOD(Run)() override {
    HRESULT hr;
    if (Fault("IMediaControl::Run", &hr)) return hr;
    bool record;
    {
      std::lock_guard<std::mutex> list(g_mutex);
      record = g_record;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file.empty() && !m_decodeStarted) {
      m_decodeStarted = true;
      m_keepPcm = record;
      m_link->lastSampleNs = SteadyNs();
      m_decoder = std::thread(&Graph::Decode, m_link, m_source, m_keepPcm);
    }
    if (m_state != kRunning) {
      // Running again after an abort streams again.
      if (m_completion == EC_ERRORABORT) m_completion = 0;
      m_state = kRunning;
      m_runStart = layer::NowMonotonic100ns();
      m_segmentFrom = Frames(m_positionBase);
    }
    UpdateLocked();
    return S_OK;
  }
  STDMETHOD(Pause)() override { return Halt("IMediaControl::Pause", kPaused); }
  STDMETHOD(Stop)() override { return Halt("IMediaControl::Stop", kStopped); }

  // IMediaPosition (seconds)
  STDMETHOD(get_Duration)(REFTIME* length) override {
    if (!length) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *length = DurationLocked();
    return S_OK;
  }
  STDMETHOD(put_CurrentPosition)(REFTIME time) override {
    HRESULT hr;
    if (Fault("IMediaPosition::put_CurrentPosition", &hr)) return hr;
    std::lock_guard<std::mutex> lock(m_mutex);
    SeekLocked(time);
    return S_OK;
  }
  STDMETHOD(get_CurrentPosition)(REFTIME* time) override {
    if (!time) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateLocked();
    *time = PositionLocked();
    return S_OK;
  }

  // IMediaSeeking (100 ns units)
  STDMETHOD(GetDuration)(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *duration = static_cast<LONGLONG>(std::llround(DurationLocked() * 1e7));
    return S_OK;
  }
  STDMETHOD(GetCurrentPosition)(LONGLONG* current) override {
    if (!current) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateLocked();
    *current = static_cast<LONGLONG>(std::llround(PositionLocked() * 1e7));
    return S_OK;
  }
  STDMETHOD(SetPositions)(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) override {
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_FALSE;
    if (!current) return E_POINTER;
    if (how != AM_SEEKING_AbsolutePositioning && how != AM_SEEKING_RelativePositioning) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    const double base = how == AM_SEEKING_RelativePositioning ? PositionLocked() : 0.0;
    SeekLocked(base + static_cast<double>(*current) / 1e7);
    return S_OK;
  }

  // IMediaEvent
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    return WaitFor(msTimeout, [&] {
      if (!m_completion) return false;
      *code = m_completion;
      return true;
    });
  }
  STDMETHOD(GetEventHandle)(OAEVENT* handle) override {
    if (!handle) return E_POINTER;
    *handle = reinterpret_cast<OAEVENT>(m_hEvent);
    return S_OK;
  }
  STDMETHOD(GetEvent)(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    return WaitFor(msTimeout, [&] {
      if (m_events.empty()) return false;
      *code = m_events.front().code;
      *param1 = m_events.front().param1;
      m_events.pop_front();
      return true;
    });
  }
  STDMETHOD(FreeEventParams)(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

  // IBasicAudio
  STDMETHOD(put_Volume)(LONG volume) override {
    HRESULT hr;
    if (Fault("IBasicAudio::put_Volume", &hr)) return hr;
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutex);
    FlushLocked();
    m_volume = volume;
    return S_OK;
  }
  STDMETHOD(get_Volume)(LONG* volume) override {
    if (!volume) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *volume = m_volume;
    return S_OK;
  }

  // Whether an event is queued, after bringing the clock's end in.
  bool HasEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateLocked();
    return !m_events.empty();
  }

  // A decoding error, or an abort a test injected: streaming stops and EC_ERRORABORT is queued.
  void AbortStreaming() {
    std::lock_guard<std::mutex> lock(m_mutex);
    AbortLocked();
  }

  platform_testing::FilterGraphState State(bool waitForDecoding) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (waitForDecoding && m_decodeStarted)
      m_decoded.wait_for(lock, std::chrono::seconds(20), [this] { return m_decodeEnded; });
    UpdateLocked();
    FlushLocked();
    platform_testing::FilterGraphState s;
    s.file = m_file;
    s.state = m_state;
    s.position = PositionLocked();
    s.duration = DurationLocked();
    s.volume = m_volume;
    s.decoded = m_decodeEnded;
    s.probeEnd = m_probeEnd;
    s.probeReads = m_probeReads;
    for (const Segment& segment : m_segments) {
      const double gain = segment.volume <= -10000 ? 0.0 : std::pow(10.0, segment.volume / 2000.0);
      const int64_t to = std::min<int64_t>(segment.to, static_cast<int64_t>(m_pcm.size() / kChannels));
      for (int64_t i = segment.from * kChannels; i < to * kChannels; ++i)
        s.heard.push_back(static_cast<int16_t>(std::lround(m_pcm[static_cast<size_t>(i)] * gain)));
    }
    return s;
  }

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
  };
  struct Segment {
    int64_t from, to;
    LONG volume;
  };

  HRESULT Halt(const char* entryPoint, int state) {
    HRESULT hr;
    if (Fault(entryPoint, &hr)) return hr;
    std::lock_guard<std::mutex> lock(m_mutex);
    UpdateLocked();
    FlushLocked();
    m_positionBase = PositionLocked();
    m_state = state;
    return S_OK;
  }

  // Seconds; 0 while unknown. Until decoding has ended, the latest that GStreamer gave.
  double DurationLocked() const {
    if (m_decodeEnded || !m_decodeStarted) return m_duration;
    const int64_t announced = m_link->announcedNs;
    return announced > 0 ? static_cast<double>(announced) / GST_SECOND : m_duration;
  }

  double PositionLocked() const {
    if (m_state != kRunning) return m_positionBase;
    const double run = static_cast<double>(layer::NowMonotonic100ns() - m_runStart) / 1e7;
    // A duration nobody knows yet bounds nothing: the decoder's end does.
    const double duration = DurationLocked();
    const double position = duration > 0 ? std::min(duration, m_positionBase + run) : m_positionBase + run;
    // Not past what a decoder that waits for its file delivered.
    const double dry = m_decodeStarted && !m_decodeEnded ? m_link->DryAt() : -1;
    return dry < 0 ? position : std::min(position, std::max(dry, m_positionBase));
  }

  bool StreamingLocked() const { return m_state == kRunning && !m_atEnd; }

  // Brings the end in: a running graph that reached the end of what its decoder delivered queues
  // EC_COMPLETE once and stays running at its end. A duration reached while the decoder still
  // delivers is an estimate: the position waits there for the decoder's end.
  void UpdateLocked() {
    if (!StreamingLocked() || !m_decodeEnded || PositionLocked() < m_duration) return;
    FlushLocked();
    m_atEnd = true;
    m_completion = EC_COMPLETE;
    m_events.push_back({EC_COMPLETE, S_OK});
    layer::NotifyWaiters();
  }

  // What played since the last flush goes to the recorded output at the volume in force.
  void FlushLocked() {
    if (!StreamingLocked()) return;
    const int64_t now = Frames(PositionLocked());
    if (m_keepPcm && now > m_segmentFrom) m_segments.push_back({m_segmentFrom, now, m_volume});
    m_segmentFrom = now;
  }

  void SeekLocked(double seconds) {
    UpdateLocked();
    FlushLocked();
    const double duration = DurationLocked();
    m_positionBase = std::max(0.0, duration > 0 ? std::min(seconds, duration) : seconds);
    m_runStart = layer::NowMonotonic100ns();
    m_segmentFrom = Frames(m_positionBase);
    m_atEnd = false;
    m_completion = 0;
  }

  void AbortLocked() {
    UpdateLocked();
    FlushLocked();
    m_positionBase = PositionLocked();
    m_state = kStopped;
    m_completion = EC_ERRORABORT;
    m_events.push_back({EC_ERRORABORT, E_FAIL});
    layer::NotifyWaiters();
  }

  // Waits (real time; INFINITE is -1) until `ready` finds what it waits for under the lock.
  template <class Ready>
  HRESULT WaitFor(LONG msTimeout, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        UpdateLocked();
        if (ready()) return S_OK;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (msTimeout >= 0 && left <= 0) return E_ABORT;
      // The clock moves without telling anyone: look again at least every 5 ms.
      layer::WaitForNotify(static_cast<uint32_t>(msTimeout < 0 ? 5 : std::min<long long>(left, 5)));
    }
  }

  // The decoding thread: the prerolled pipeline runs the whole file to PCM, kept while a test
  // records the output. It reaches the graph only through the link, while the graph lives, and
  // holds the pipeline itself, so a graph released while a read holds the thread frees nothing
  // under it.
  static void Decode(std::shared_ptr<DecoderLink> link, std::shared_ptr<Source> source, bool keepPcm) {
    FileReads& count = source->count;
    GstElement* pipeline = source->pipeline;
    int64_t frames = 0, askAt = 0;
    uint64_t readAtSample = 0;  // bytes read when the last sample came
    GstAppSink* sink = SinkOf(pipeline);
    GstBus* bus = gst_element_get_bus(pipeline);
    bool failed = gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
    while (!failed && !link->quit) {
      if (GstSample* sample = gst_app_sink_try_pull_sample(sink, 50 * GST_MSECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
          const size_t samples = map.size / sizeof(int16_t);
          frames += static_cast<int64_t>(samples / kChannels);
          link->frames = frames;
          // The duration again, every quarter second decoded: a parser estimates it only after a while.
          if (frames >= askAt) {
            askAt = frames + kRate / 4;
            gint64 duration = 0;
            if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
              link->announcedNs = duration;
          }
          if (keepPcm) {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->graph) link->graph->KeepPcm(reinterpret_cast<const int16_t*>(map.data), samples);
          }
          gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        readAtSample = count.bytes;
        link->lastSampleNs = SteadyNs();
      } else if (gst_app_sink_is_eos(sink)) {
        break;
      }
      if (count.bytes - readAtSample > kMostBytesWithoutSound || count.failed) break;
      if (GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_unref(error);
        failed = true;
      }
    }
    // A read that stalled and was let go ends the sound short: a decoding error, not its end.
    if (count.failed) failed = true;
    gst_object_unref(bus);
    gst_object_unref(sink);
    // The graph hears where the sound ends before the last stop, whose close of the file may not
    // answer: the music reaches its end all the same.
    {
      std::lock_guard<std::mutex> lock(link->mutex);
      if (link->graph) link->graph->DecodeEnded(failed, frames);
    }
    source->Stop();
    source.reset();
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!link->heldPath.empty()) layer::NoteReturnedCall(link->heldPath);
    link->ended = true;
    link->changed.notify_all();
  }

  void KeepPcm(const int16_t* pcm, size_t samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pcm.insert(m_pcm.end(), pcm, pcm + samples);
  }

  void DecodeEnded(bool failed, int64_t frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (failed) {
      AbortLocked();
    } else {
      // Seconds the decoder delivered, in place of its estimate: a position held at a shorter
      // estimate goes on with the clock, one past a longer one comes back to the end.
      FlushLocked();
      m_duration = static_cast<double>(frames) / kRate;
      m_decodeEnded = true;
      if (m_state != kRunning) m_positionBase = std::min(m_positionBase, m_duration);
      UpdateLocked();
    }
    m_decodeEnded = true;
    m_decoded.notify_all();
  }

  std::atomic<ULONG> m_refs{1};
  std::atomic<bool> m_abortBuild{false};  // IGraphBuilder::Abort was called
  // The last RenderFile's probe: what ended it, and the reads of the file it counted.
  std::string m_probeEnd;
  uint64_t m_probeReads = 0;
  std::mutex m_mutex;
  std::string m_file;
  double m_duration = 0;
  int m_state = kStopped;
  double m_positionBase = 0;   // seconds, at m_runStart while running
  uint64_t m_runStart = 0;     // the layer's monotonic clock
  bool m_atEnd = false;        // EC_COMPLETE sent since the last start or seek
  LONG m_completion = 0;       // what WaitForCompletion reports
  std::deque<Event> m_events;  // what GetEvent hands out
  LONG m_volume = 0;
  // The recorded output.
  bool m_keepPcm = false;
  std::vector<int16_t> m_pcm;
  std::vector<Segment> m_segments;
  int64_t m_segmentFrom = 0;
  // Decoding.
  std::shared_ptr<DecoderLink> m_link;
  std::shared_ptr<Source> m_source;  // the file RenderFile opened, prerolled
  std::thread m_decoder;
  bool m_decodeStarted = false, m_decodeEnded = false;
  std::condition_variable m_decoded;
  // The event handle.
  std::shared_ptr<EventHandle> m_handleObject;
  HANDLE m_hEvent = nullptr;
};

DWORD EventHandle::TryWait() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_graph && m_graph->HasEvents() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void ResetFilterGraphs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_record = false;
  g_holdReads = false;
  g_streamReads = false;
  g_holdSynthesizers = false;
  g_pinning.core = -1;
  g_pinning.afterWholeRead = false;
}

struct Registrar {
  Registrar() {
    layer::RegisterReset(&ResetFilterGraphs);
    layer::KeepGLibLinesWhereAsked();
  }
} g_registrar;

}  // namespace

// Read by LeakSanitizer in the sanitizer build; any program that can start GStreamer links this.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return
#include "dshow/lsan_suppressions.inc"
      ;
}

namespace layer {

IUnknown* NewFilterGraph() { return static_cast<IGraphBuilder*>(new Graph()); }

}  // namespace layer

namespace platform_testing {

// The list's lock keeps every graph alive while it is read (the lock order is list, then graph).
std::vector<FilterGraphState> FilterGraphs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<FilterGraphState> states;
  for (Graph* graph : g_graphs) states.push_back(graph->State(g_record));
  return states;
}

void RecordFilterGraphOutput(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_record = on;
}

void HoldFilterGraphReads(bool on) { g_holdReads = on; }

void StreamFilterGraphReads(bool on) { g_streamReads = on; }
void HoldFilterGraphSynthesizers(bool on) { g_holdSynthesizers = on; }

int HeldFilterGraphSynthesizers() { return g_heldSynthesizers; }

void PinFilterGraphThreads(int core, int workMs, bool afterWholeRead) {
  {
    std::lock_guard<std::mutex> lock(g_pinning.mutex);
    g_pinning.pinned = 0;
  }
  g_pinning.worked = 0;
  g_pinning.workMs = workMs;
  g_pinning.afterWholeRead = afterWholeRead;
  g_pinning.core = core;
}

int PinnedFilterGraphWork() { return g_pinning.worked; }

bool WaitForPinnedFilterGraphThreads(int count, int ms) {
  std::unique_lock<std::mutex> lock(g_pinning.mutex);
  return g_pinning.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_pinning.pinned >= count; });
}

void AbortFilterGraphs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Graph* graph : g_graphs) graph->AbortStreaming();
}

}  // namespace platform_testing
