// The pipeline that decodes a filter graph's open file, and its release, which never waits long on
// a streaming thread held in a read of a file that does not answer.
#include "dshow/pipeline.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dshow/file_source.h"
#include "layer/file_reads.h"
#include "layer/held_calls.h"

namespace layer::dshow {
namespace {

const char kPipeline[] =
    "uridecodebin name=source ! audioconvert ! audioresample ! "
    "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2 ! "
    "appsink name=sink sync=false max-buffers=64";

// GStreamer opens a few descriptors of its own for a file (its bus, its source's open of the file
// again, a plug-in it loads: 4 at most when measured); short of them it fails halfway, with lines of
// misuse on the standard error. A file is not rendered with fewer than this free.
const int kSpareDescriptors = 16;

// GStreamer's MIDI elements are never picked: they ignore a file's tempo changes, and MIDI files play
// through FluidSynth's own player (midi.h).
void SetMidiElementsAside() {
  GstCaps* notes = gst_caps_from_string("audio/midi; audio/x-midi-event");
  GList* factories = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ANY, GST_RANK_NONE);
  for (GList* each = factories; each; each = each->next) {
    auto* factory = static_cast<GstElementFactory*>(each->data);
    for (const GList* t = gst_element_factory_get_static_pad_templates(factory); t; t = t->next) {
      auto* pad = static_cast<GstStaticPadTemplate*>(t->data);
      if (pad->direction != GST_PAD_SINK) continue;
      GstCaps* caps = gst_static_caps_get(&pad->static_caps);
      const bool takesNotes = !gst_caps_is_any(caps) && gst_caps_can_intersect(caps, notes);
      gst_caps_unref(caps);
      if (!takesNotes) continue;
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), GST_RANK_NONE);
      break;
    }
  }
  gst_plugin_feature_list_free(factories);
  gst_caps_unref(notes);
}

}  // namespace

bool StartGStreamer() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error) && RegisterFileSource();
    if (error) g_error_free(error);
    if (ok) StartProbeLines();
    if (ok) SetMidiElementsAside();
  });
  return ok;
}

GstAppSink* SinkOf(GstElement* pipeline) {
  return GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
}

void MakePipeline(Source* source, const std::string& path, int fd, uint64_t size) {
  source->fd = fd;
  source->count.path = path;
  source->count.size = size;
  const std::string uri = FileSourceUri(fd);
  GError* error = nullptr;
  source->pipeline = gst_parse_launch(kPipeline, &error);
  if (error) g_error_free(error);
  if (!source->pipeline) return;
  GstElement* decode = gst_bin_get_by_name(GST_BIN(source->pipeline), "source");
  // Sound only: a stream of another kind is left aside at once rather than exposed unlinked.
  GstCaps* audio = gst_caps_from_string("audio/x-raw");
  g_object_set(decode, "uri", uri.c_str(), "caps", audio, nullptr);
  gst_caps_unref(audio);
  WatchReads(source->pipeline, decode, &source->count);
  gst_object_unref(decode);
}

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

// Whether kSpareDescriptors descriptors are free: each is taken and given back at once. They are
// copies of a descriptor of no file system, never of the file's: each copy of a share's file closed
// is a request to the share (a flush), which one that answers late would make 16 times as long, and
// one that stopped answering would hold unnoted.
bool SpareDescriptors() {
  int taken[kSpareDescriptors];
  int n = 0;
  taken[0] = eventfd(0, EFD_CLOEXEC);
  if (taken[0] >= 0)
    for (n = 1; n < kSpareDescriptors && (taken[n] = fcntl(taken[0], F_DUPFD_CLOEXEC, 0)) >= 0;) ++n;
  for (int i = 0; i < n; ++i) close(taken[i]);
  return n == kSpareDescriptors;
}

}  // namespace layer::dshow
