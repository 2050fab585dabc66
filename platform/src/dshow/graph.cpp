// The filter graph: RenderFile opens the file once, takes it only when that open is a file, and
// prerolls it through a GStreamer pipeline (pipeline.h, probe.h) for its duration; a thread of its
// own, made then, decodes that same pipeline from the first Run. Playing runs on the layer's clock,
// like the DirectSound buffers: the position is the time run since the last start or seek, never
// past the duration, and the end of what the decoder delivered queues EC_COMPLETE; as a renderer
// runs dry, it stops at what the decoder delivered once the decoder has waited a while for its
// file. The duration is GStreamer's, asked again while decoding (a parser of a stream without a
// length header estimates one from its bit rate once it has read a while), 0 while nobody knows it,
// and what the decoder delivered once decoding has ended. The headless output keeps what was played
// only while a test records it (testing/dshow.h). No release waits long on GStreamer: a pipeline
// whose streaming thread is held in a read that does not return is left to a thread of its own,
// which holds what it uses.
#include "dshow/graph.h"

#include <dshow.h>
#include <gst/app/gstappsink.h>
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

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"
#include "base/state.h"
#include "dshow/midi.h"
#include "dshow/pipeline.h"
#include "dshow/probe.h"
#include "layer/file_reads.h"
#include "layer/held_calls.h"
#include "testing/dshow.h"

namespace {

using namespace layer::dshow;

// A decoder that has delivered nothing for this long waits for its file: the output runs dry at
// what it delivered. Shorter waits are a busy machine's; decoding runs far ahead of the clock.
const int64_t kDryAfterNs = 200 * 1000000ll;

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

// What a graph shares with its decoding thread: the graph while it lives, and the decode's end.
struct DecoderLink {
  std::mutex mutex;  // held while the thread reaches the graph (the lock order is link, then graph)
  Graph* graph = nullptr;
  std::atomic<bool> quit{false};
  // The first Run: the decoding thread, made as the file is rendered, waits for it (or for quit),
  // and whether a test records the output, as it stood at that Run.
  bool run = false;
  bool keepPcm = false;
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
      m_link->quit = true;
    }
    m_link->changed.notify_all();
    if (m_source) EndReads(&m_source->count);
    // A rendered file's decoding thread stops its pipeline itself; one held in a read is left behind.
    if (m_decoder.joinable()) {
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
    if (!SpareDescriptors()) {
      close(fd);
      return kTooManyOpenFiles;
    }
    if (layer::midi::IsMidi(fd, path)) return RenderMidi(path, fd);
    if (!StartGStreamer()) {
      close(fd);
      return VFW_E_UNSUPPORTED_STREAM;
    }
    auto source = std::make_shared<Source>();
    struct stat st {};
    MakePipeline(source.get(), path, fd, fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
    double seconds = 0;
    const char* ended = "no pipeline";
    hr = source->pipeline ? Probe(source->pipeline, source->count, m_abortBuild, &seconds, &ended)
                           : VFW_E_UNSUPPORTED_STREAM;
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
    m_decoder = std::thread(&Graph::Decode, m_link, m_source);
    pthread_setname_np(m_decoder.native_handle(), platform_testing::kFilterGraphDecoderThread);
    return S_OK;
  }
  STDMETHOD(Abort)() override {
    m_abortBuild = true;
    return S_OK;
  }

  // A MIDI file plays through FluidSynth's MIDI file player, never through GStreamer.
  HRESULT RenderMidi(const std::string& path, int fd) {
    const layer::midi::Opened opened = layer::midi::Open(fd, path, m_abortBuild);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_probeEnd = opened.ended;
    m_probeReads = 0;
    if (FAILED(opened.hr)) return opened.hr;
    m_file = path;
    m_duration = opened.seconds;
    m_song = opened.song;
    m_decoder = std::thread(&Graph::DecodeMidi, m_link, m_song);
    pthread_setname_np(m_decoder.native_handle(), platform_testing::kFilterGraphDecoderThread);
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
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_file.empty() && !m_decodeStarted) {
        start = m_decodeStarted = true;
        m_keepPcm = record;
        m_link->lastSampleNs = SteadyNs();
      }
      if (m_state != kRunning) {
        // Running again after an abort streams again.
        if (m_completion == EC_ERRORABORT) m_completion = 0;
        m_state = kRunning;
        m_runStart = layer::NowMonotonic100ns();
        m_segmentFrom = Frames(m_positionBase);
      }
      UpdateLocked();
    }
    // Outside the graph's lock: the lock order is link, then graph.
    if (start) {
      {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->run = true;
        m_link->keepPcm = record;
      }
      m_link->changed.notify_all();
    }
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
    // A song renders only a little ahead of the position: what it rendered covers the position.
    if (waitForDecoding && m_decodeStarted)
      m_decoded.wait_for(lock, std::chrono::seconds(20), [this] {
        return m_decodeEnded || (m_song && m_link->frames >= Frames(PositionLocked()));
      });
    UpdateLocked();
    FlushLocked();
    platform_testing::FilterGraphState s;
    s.file = m_file;
    s.state = m_state;
    s.position = PositionLocked();
    s.decodedSeconds = m_decodeStarted ? static_cast<double>(m_link->frames) / kRate : 0;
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

  // A decoding thread is made as its file is rendered and waits here for the first Run: on a busy
  // machine a new thread may wait long for its first run, where one waiting for work wakes at once.
  // It also stops what it holds at the graph's release, run or not. False when the graph is
  // released before its first Run.
  static bool WaitForRun(DecoderLink& link) {
    std::unique_lock<std::mutex> lock(link.mutex);
    link.changed.wait(lock, [&] { return link.run || link.quit; });
    return !link.quit;
  }

  // The decoding thread: the prerolled pipeline runs the whole file to PCM, kept while a test
  // records the output. It reaches the graph only through the link, while the graph lives, and
  // holds the pipeline itself, so a graph released while a read holds the thread frees nothing
  // under it.
  static void Decode(std::shared_ptr<DecoderLink> link, std::shared_ptr<Source> source) {
    const bool run = WaitForRun(*link);
    const bool keepPcm = link->keepPcm;
    FileReads& count = source->count;
    GstElement* pipeline = source->pipeline;
    int64_t frames = 0, askAt = 0;
    uint64_t readAtSample = 0;  // bytes read when the last sample came
    GstAppSink* sink = SinkOf(pipeline);
    GstBus* bus = gst_element_get_bus(pipeline);
    bool failed = !run || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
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
    if (m_song) m_decoded.notify_all();
  }

  double PositionNow() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return PositionLocked();
  }

  // The decoding thread of a MIDI file: its song rendered no further than kLeadSeconds ahead of the
  // position (a rest of hours costs its blocks of silence as it plays, not at once), but for the
  // release of its last notes, which is short.
  static void DecodeMidi(std::shared_ptr<DecoderLink> link, std::shared_ptr<layer::midi::Song> song) {
    WaitForRun(*link);
    const bool keepPcm = link->keepPcm;
    const int kBlock = 512;
    int16_t pcm[2 * kBlock];
    int64_t frames = 0;
    while (!link->quit) {
      if (!layer::midi::Releasing(*song)) {
        std::unique_lock<std::mutex> lock(link->mutex);
        const double ahead = static_cast<double>(frames) / kRate - (link->graph ? link->graph->PositionNow() : 0.0);
        if (ahead > layer::midi::kLeadSeconds) {
          link->changed.wait_for(lock, std::chrono::milliseconds(50));
          continue;
        }
      }
      const int n = layer::midi::Render(*song, pcm, kBlock);
      if (n <= 0) break;
      frames += n;
      link->frames = frames;
      link->lastSampleNs = SteadyNs();
      if (keepPcm) {
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->graph) link->graph->KeepPcm(pcm, static_cast<size_t>(n) * kChannels);
      }
    }
    song.reset();
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->graph) link->graph->DecodeEnded(false, frames);
    link->ended = true;
    link->changed.notify_all();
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
  std::shared_ptr<layer::midi::Song> m_song;  // or the MIDI file it read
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

void AbortFilterGraphs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Graph* graph : g_graphs) graph->AbortStreaming();
}

}  // namespace platform_testing

