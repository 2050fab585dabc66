// The filter graph: RenderFile probes the file through GStreamer (uridecodebin ! audioconvert !
// audioresample ! appsink of 16-bit stereo PCM at 44,100 Hz) for its duration; the first Run decodes
// it on a thread of its own. Playing runs on the layer's clock, like the DirectSound buffers: the
// position is the time run since the last start or seek, and the end queues EC_COMPLETE. The
// headless output keeps what was played only while a test records it (testing/dshow.h).
#include "dshow/graph.h"

#include <dshow.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "base/handles.h"
#include "base/layer.h"
#include "base/state.h"
#include "layer/file_reads.h"
#include "testing/dshow.h"

namespace {

const int kRate = 44100;
const int kChannels = 2;
// Real-time bounds: a file that neither prerolls nor fails within this is refused.
const int kProbeSeconds = 10;
const GstClockTime kProbeSliceMs = 20;  // how often a probe looks for an abort
// What a pipeline may read of its file without finding sound (see FileReads).
const uint64_t kMostBytesWithoutSound = 64ull << 20;
const uint64_t kMostReadsWithoutSound = 16384;
const char kPipeline[] =
    "uridecodebin name=source ! audioconvert ! audioresample ! "
    "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2 ! "
    "appsink name=sink sync=false max-buffers=64";

enum { kStopped = 0, kPaused = 1, kRunning = 2 };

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

// GStreamer starts once per process, on the first file rendered.
bool StartGStreamer() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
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
  std::mutex mutex;  // with `ended`, for a held read (HoldFilterGraphReads)
  std::condition_variable changed;
  bool ended = false;
  bool Spent() const { return bytes > kMostBytesWithoutSound || reads > kMostReadsWithoutSound; }
};
std::atomic<bool> g_holdReads{false};

GstPadProbeReturn CountRead(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* count = static_cast<FileReads*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const uint64_t before = count->bytes.fetch_add(buffer ? gst_buffer_get_size(buffer) : 0);
  ++count->reads;
  if (!layer::FileReadGoesOn(count->path.c_str(), before)) {
    // A read that stalled and was let go brings nothing, as at the end of the file: nothing
    // decodes what it read.
    if (buffer) {
      gst_buffer_unref(buffer);
      GST_PAD_PROBE_INFO_DATA(info) = gst_buffer_new();
    }
    return GST_PAD_PROBE_OK;
  }
  if (!g_holdReads) return GST_PAD_PROBE_OK;
  std::unique_lock<std::mutex> lock(count->mutex);
  while (g_holdReads && !count->ended) count->changed.wait_for(lock, std::chrono::milliseconds(10));
  return GST_PAD_PROBE_OK;
}

void CountReadsOf(GstElement*, GstElement* source, gpointer data) {
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (!pad) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PULL |
                                                 GST_PAD_PROBE_TYPE_PUSH),
                    &CountRead, data, nullptr);
  gst_object_unref(pad);
}

// A decoding pipeline for the file whose reads `count` counts; null when GStreamer cannot make one.
GstElement* MakePipeline(const std::string& path, FileReads* count) {
  count->path = path;
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &error);
  if (error) g_error_free(error);
  if (!uri) return nullptr;
  error = nullptr;
  GstElement* pipeline = gst_parse_launch(kPipeline, &error);
  if (error) g_error_free(error);
  if (pipeline) {
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "uri", uri, nullptr);
    g_signal_connect(source, "source-setup", G_CALLBACK(&CountReadsOf), count);
    gst_object_unref(source);
  }
  g_free(uri);
  return pipeline;
}

// Lets a held read go on: the pipeline is about to stop.
void EndReads(FileReads* count) {
  {
    std::lock_guard<std::mutex> lock(count->mutex);
    count->ended = true;
  }
  count->changed.notify_all();
}

// Prerolls the file: S_OK when it decodes to audio, E_ABORT when *aborted is set first,
// VFW_E_INVALID_FILE_FORMAT when it reads more than a valid file needs (FileReads), else
// VFW_E_UNSUPPORTED_STREAM; *seconds gets the decoder's duration (0 when it does not know one). The
// bus is watched in short slices so that an abort from another thread is seen soon.
HRESULT Probe(const std::string& path, const std::atomic<bool>& aborted, double* seconds) {
  *seconds = 0;
  FileReads count;
  GstElement* pipeline = MakePipeline(path, &count);
  if (!pipeline) return VFW_E_UNSUPPORTED_STREAM;
  GstBus* bus = gst_element_get_bus(pipeline);
  HRESULT hr = VFW_E_UNSUPPORTED_STREAM;
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProbeSeconds);
    while (hr == VFW_E_UNSUPPORTED_STREAM && std::chrono::steady_clock::now() < deadline) {
      if (aborted) {
        hr = E_ABORT;
        break;
      }
      if (count.Spent()) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        break;
      }
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, kProbeSliceMs * GST_MSECOND,
          static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
      if (!message) continue;
      const bool failed = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
      gst_message_unref(message);
      if (failed) break;
      hr = S_OK;
    }
  }
  gint64 duration = 0;
  if (hr == S_OK && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
    *seconds = static_cast<double>(duration) / GST_SECOND;
  EndReads(&count);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return hr;
}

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
  Graph() {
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
    m_quit = true;
    if (m_decoder.joinable()) m_decoder.join();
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
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VFW_E_NOT_FOUND;
    double seconds = 0;
    if (!StartGStreamer()) return VFW_E_UNSUPPORTED_STREAM;
    if (FAILED(hr = Probe(path, m_abortBuild, &seconds))) return hr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file = path;
    m_duration = seconds;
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
      m_decoder = std::thread(&Graph::Decode, this, m_file);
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
    *length = m_duration;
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
    *duration = static_cast<LONGLONG>(std::llround(m_duration * 1e7));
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
    s.duration = m_duration;
    s.volume = m_volume;
    s.decoded = m_decodeEnded;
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

  double PositionLocked() const {
    if (m_state != kRunning) return m_positionBase;
    const double run = static_cast<double>(layer::NowMonotonic100ns() - m_runStart) / 1e7;
    return std::min(m_duration, m_positionBase + run);
  }

  bool StreamingLocked() const { return m_state == kRunning && !m_atEnd; }

  // Brings the end in: a running graph that reached its duration queues EC_COMPLETE once and stays
  // running at its end.
  void UpdateLocked() {
    if (!StreamingLocked() || PositionLocked() < m_duration) return;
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
    m_positionBase = std::max(0.0, std::min(seconds, m_duration));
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

  // The decoding thread: the whole file to PCM, kept while a test records the output. Its end
  // makes the duration exact.
  void Decode(std::string path) {
    FileReads count;
    GstElement* pipeline = MakePipeline(path, &count);
    bool failed = !pipeline;
    int64_t frames = 0;
    uint64_t readAtSample = 0;  // bytes read when the last sample came
    if (pipeline) {
      GstAppSink* sink = SinkOf(pipeline);
      GstBus* bus = gst_element_get_bus(pipeline);
      failed = gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
      while (!failed && !m_quit) {
        if (GstSample* sample = gst_app_sink_try_pull_sample(sink, 50 * GST_MSECOND)) {
          GstBuffer* buffer = gst_sample_get_buffer(sample);
          GstMapInfo map;
          if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const size_t samples = map.size / sizeof(int16_t);
            frames += static_cast<int64_t>(samples / kChannels);
            if (m_keepPcm) {
              std::lock_guard<std::mutex> lock(m_mutex);
              const auto* pcm = reinterpret_cast<const int16_t*>(map.data);
              m_pcm.insert(m_pcm.end(), pcm, pcm + samples);
            }
            gst_buffer_unmap(buffer, &map);
          }
          gst_sample_unref(sample);
          readAtSample = count.bytes;
          continue;
        }
        if (gst_app_sink_is_eos(sink) || count.bytes - readAtSample > kMostBytesWithoutSound) break;
        if (GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
          gst_message_unref(error);
          failed = true;
        }
      }
      EndReads(&count);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(bus);
      gst_object_unref(sink);
      gst_object_unref(pipeline);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (failed && !m_quit) {
      AbortLocked();
    } else if (!m_quit && frames > 0) {
      // Seconds the decoder delivered, in place of its estimate.
      UpdateLocked();
      FlushLocked();
      const double position = PositionLocked();
      m_duration = static_cast<double>(frames) / kRate;
      if (m_state == kRunning) {
        m_positionBase = std::min(position, m_duration);
        m_runStart = layer::NowMonotonic100ns();
      }
      UpdateLocked();
    }
    m_decodeEnded = true;
    m_decoded.notify_all();
  }

  std::atomic<ULONG> m_refs{1};
  std::atomic<bool> m_abortBuild{false};  // IGraphBuilder::Abort was called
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
  std::thread m_decoder;
  std::atomic<bool> m_quit{false};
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
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetFilterGraphs); }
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

void AbortFilterGraphs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Graph* graph : g_graphs) graph->AbortStreaming();
}

}  // namespace platform_testing
