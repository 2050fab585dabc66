// DirectSound on a headless software device: buffers keep real PCM, cursors follow the layer's
// clock, nothing is mixed or heard.
#include <dsound.h>
#include <platform_testing.h>
#include <testing/dsound_3d.h>
#include <testing/dsound_plays.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/layer.h"
#include "base/state.h"

namespace {

// The headless device's GUID in the enumeration.
constexpr GUID kHeadlessDevice = {
    0x5E11A0D1, 0x7A3C, 0x4B6E, {0x9D, 0x41, 0x0C, 0x56, 0xA2, 0x3F, 0x18, 0x77}};
constexpr DWORD kDefaultSpeakers = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);

// One lock for the whole area: buffers are used from the main thread and the music's workers.
std::mutex g_mutex;
// Read only when devices are enumerated or created, so a Device made while it was true keeps
// working after it turns false.
bool g_present = true;
DWORD g_speakerConfig = kDefaultSpeakers;

class Buffer;
// The list owns nothing: the Buffer constructor adds the pointer and the destructor takes it out,
// both under g_mutex.
std::vector<Buffer*> g_buffers;  // live buffers, creation order
bool g_noVirtualizationNext = false;  // the next 3D secondary buffer answers DS_NO_VIRTUALIZATION
std::vector<platform_testing::SoundPlayRecord> g_plays;  // secondary buffers' plays, oldest first

// Buffers still alive are forgotten here, not deleted, because their callers' references own them.
// When such a buffer is released later, the erase in its destructor simply finds nothing.
void ResetDirectSound() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_present = true;
  g_speakerConfig = kDefaultSpeakers;
  g_noVirtualizationNext = false;
  g_buffers.clear();
  g_plays.clear();
}

// The constructor registers the reset during static initialisation, before any test can run.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetDirectSound); }
} g_registrar;

// When a result is set for `name`, stores it in `*hr` and returns true, and the caller returns it
// at once, before it changes any state. On false `*hr` is left as it was, so callers that declare
// it uninitialised must not read it then. The methods here ask before they take g_mutex.
bool Fault(const char* name, HRESULT* hr) {
  int64_t result = 0;
  if (!layer::TakeFault(name, &result)) return false;
  *hr = static_cast<HRESULT>(result);
  return true;
}

// Plain 8- or 16-bit PCM with one or two channels whose derived fields agree.
HRESULT CheckPcmFormat(const WAVEFORMATEX* f) {
  // A kind of sound the device does not take answers DSERR_BADFORMAT; a rate out of range or a
  // derived field that disagrees answers DSERR_INVALIDPARAM. For 44,100 Hz, 16-bit stereo the
  // block must be 2 * 16 / 8 = 4 bytes and the byte rate 44,100 * 4 = 176,400.
  if (f->wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return DSERR_BADFORMAT;
  if (f->nChannels < 1 || f->nChannels > 2) return DSERR_BADFORMAT;
  if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return DSERR_INVALIDPARAM;
  if (f->nAvgBytesPerSec != f->nSamplesPerSec * f->nBlockAlign) return DSERR_INVALIDPARAM;
  return DS_OK;
}

// Takes one reference and returns how many are left. A failed exchange reloads `current` and the
// loop tries again; after a successful one `current` still holds the old count, hence the `current
// - 1`: from 2 it returns 1. A count of 0 stays 0 instead of wrapping round to a huge value.
ULONG Drop(std::atomic<ULONG>& refs) {
  ULONG current = refs.load();
  while (current != 0 && !refs.compare_exchange_weak(current, current - 1)) {
  }
  return current == 0 ? 0 : current - 1;
}

// What a Device and its buffers have in common. Each holds it through a shared_ptr, so a buffer
// that outlives its Device can still check the cooperative level. The fields are guarded by
// g_mutex.
struct DeviceShared {
  // 0 until SetCooperativeLevel is called, which is below each real level, so SetFormat is refused
  // until then.
  DWORD cooperativeLevel = 0;
  // Holds no reference; the primary buffer's destructor clears it, so the next request makes a new
  // one.
  Buffer* primary = nullptr;
};

// A buffer whose playback is computed, not run: no thread moves a cursor. Play notes the time and
// position it started from, and each query works out the present position from the clock and the
// frequency. The end of a buffer played once is therefore noticed only when a later call runs
// Settle. State is guarded by g_mutex, apart from the atomic reference count and the members fixed
// at construction.
class Buffer : public IDirectSoundBuffer {
 public:
  // The caller holds g_mutex, since this adds to g_buffers, and has already checked the
  // description: a secondary buffer's format pointer is followed here without a test.
  Buffer(std::shared_ptr<DeviceShared> device, const DSBUFFERDESC& desc, bool primary)
      : m_device(std::move(device)), m_primary(primary), m_flags(desc.dwFlags) {
    // A primary buffer gets no memory, so Size() is 0 for it, GetCaps reports 0 bytes and its
    // cursors stay at 0.
    if (primary) {
      // The documented start format of the primary buffer: 22,050 Hz, 8-bit stereo.
      m_format = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
    } else {
      std::memcpy(&m_format, desc.lpwfxFormat, sizeof(WAVEFORMATEX));
      // Only the plain structure is copied, so the count of extra bytes after it must be 0 too.
      m_format.cbSize = 0;
      // Filled with silence: 8-bit PCM is unsigned with its middle at 0x80, 16-bit PCM is signed
      // with its middle at 0.
      m_data.assign(desc.dwBufferBytes, m_format.wBitsPerSample == 8 ? 0x80 : 0);
    }
    m_frequency = m_format.nSamplesPerSec;
    // Both parameter blocks are filled in whatever the kind of buffer, but QueryInterface opens
    // the listener only on a primary buffer and the 3D block only on a secondary one.
    m_listener = {sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f, 1.0f};
    m_3d = {sizeof(DS3DBUFFER),
            {0, 0, 0},
            {0, 0, 0},
            DS3D_DEFAULTCONEANGLE,
            DS3D_DEFAULTCONEANGLE,
            {0, 0, 1},
            DS3D_DEFAULTCONEOUTSIDEVOLUME,
            DS3D_DEFAULTMINDISTANCE,
            DS3D_DEFAULTMAXDISTANCE,
            DS3DMODE_NORMAL};
    g_buffers.push_back(this);
  }
  // Takes g_mutex itself, and the mutex is not recursive, so the last reference must not be
  // released by code that already holds it.
  ~Buffer() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), this), g_buffers.end());
    if (m_device->primary == this) m_device->primary = nullptr;
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = Drop(m_refs);
    if (left == 0) delete this;
    return left;
  }

  STDMETHOD(GetCaps)(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    caps->dwFlags = m_flags | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = Size();
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }

  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override {
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::GetCurrentPosition", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (play) *play = PlayCursor();
    if (write) *write = WriteCursor();
    return DS_OK;
  }

  // With no `format` this only reports the size the caller should allocate. Otherwise it copies at
  // most `allocated` bytes, so a smaller block receives the leading part of the structure, and
  // `written` tells how much that was.
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD allocated, LPDWORD written) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!format) {
      if (!written) return DSERR_INVALIDPARAM;
      *written = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    const DWORD n = std::min<DWORD>(allocated, sizeof(WAVEFORMATEX));
    std::memcpy(format, &m_format, n);
    if (written) *written = n;
    return DS_OK;
  }

  STDMETHOD(GetVolume)(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::GetVolume", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = m_volume;
    return DS_OK;
  }

  STDMETHOD(GetFrequency)(LPDWORD frequency) override {
    if (!frequency) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    *frequency = m_frequency;
    return DS_OK;
  }

  STDMETHOD(GetStatus)(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::GetStatus", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Without this a buffer that has run past its end would still be reported as playing.
    Settle();
    *status = (m_playing ? DSBSTATUS_PLAYING : 0) | (m_playing && m_looping ? DSBSTATUS_LOOPING : 0) |
              (m_lost ? DSBSTATUS_BUFFERLOST : 0);
    return DS_OK;
  }

  // Hands out pointers straight into m_data, as two pieces when the range runs over the end. With
  // a 1,000-byte buffer, offset 900 and 300 bytes, the first piece is the 100 bytes from 900 and
  // the second the 200 bytes from 0.
  STDMETHOD(Lock)
  (DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2, LPDWORD bytes2,
   DWORD flags) override {
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::Lock", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_primary) return DSERR_PRIOLEVELNEEDED;  // only DSSCL_WRITEPRIMARY may write the mix
    if (m_lost) return DSERR_BUFFERLOST;
    const DWORD size = Size();
    // The flags replace the caller's arguments before the range check, so an offset or length that
    // a flag overrides may hold anything.
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = WriteCursor();
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size - offset);
    *ptr1 = m_data.data() + offset;
    *bytes1 = first;
    if (ptr2) *ptr2 = bytes > first ? m_data.data() : nullptr;
    // A caller that passes no second pointer is told of no second piece, even where the range
    // wraps; it gets only the part up to the end of the buffer.
    if (bytes2) *bytes2 = ptr2 ? bytes - first : 0;
    return DS_OK;
  }

  STDMETHOD(Play)(DWORD reserved, DWORD, DWORD flags) override {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::Play", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_lost) return DSERR_BUFFERLOST;
    // The primary buffer can only be played looping.
    if (m_primary && !(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    // Must come before the test of m_playing: a buffer that has already run out is then seen as
    // stopped at 0 and starts afresh.
    Settle();
    // A buffer that is still playing keeps its start time and position, so a second Play changes
    // only the looping flag and the cursor runs on.
    if (!m_playing) {
      m_playing = true;
      m_startTime = layer::NowMonotonic100ns();
      m_startPos = m_pos;
    }
    m_looping = (flags & DSBPLAY_LOOPING) != 0;
    // Each successful Play of a secondary buffer is recorded, including one on a buffer already
    // playing.
    if (!m_primary) g_plays.push_back({this, m_volume, m_pos, m_looping});
    return DS_OK;
  }

  STDMETHOD(SetCurrentPosition)(DWORD position) override {
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::SetCurrentPosition", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_primary) return DSERR_INVALIDCALL;
    if (position >= Size()) return DSERR_INVALIDPARAM;
    // Rounds down to the start of a sample block, so that a cursor never falls inside a sample:
    // with 4-byte blocks 1,003 becomes 1,000.
    position -= position % m_format.nBlockAlign;
    Settle();
    // Both are set so that the move holds in either state: m_pos counts while stopped, m_startPos
    // with a fresh start time while playing.
    m_pos = m_startPos = position;
    m_startTime = layer::NowMonotonic100ns();
    return DS_OK;
  }

  STDMETHOD(SetFormat)(LPCWAVEFORMATEX format) override {
    if (!format) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::SetFormat", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!m_primary) return DSERR_INVALIDCALL;
    // Only the primary buffer's format can change, and only once the device has been given at
    // least DSSCL_PRIORITY.
    if (m_device->cooperativeLevel < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    // Checked before anything is copied, so a refused format leaves the old one in place.
    if ((hr = CheckPcmFormat(format)) != DS_OK) return hr;
    std::memcpy(&m_format, format, sizeof(WAVEFORMATEX));
    m_format.cbSize = 0;
    m_frequency = m_format.nSamplesPerSec;
    return DS_OK;
  }

  STDMETHOD(SetVolume)(LONG volume) override {
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::SetVolume", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The control must have been asked for when the buffer was created. The value is only stored,
    // for GetVolume, the play records and the tests' view of the state; the PCM is not scaled.
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    m_volume = volume;
    return DS_OK;
  }

  STDMETHOD(SetFrequency)(DWORD frequency) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_primary || !(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // DSBFREQUENCY_ORIGINAL is 0 and would fail the range check below, so it is turned into the
    // format's own rate first.
    if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_format.nSamplesPerSec;
    if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
    // The cursor keeps its place; from here on it moves at the new rate.
    Settle();
    // Advance applies the present frequency to all the time since the start, so the start is moved
    // to now before the rate changes. Otherwise the past would be scaled as well: an 8-bit mono
    // buffer of 20,000 bytes that played from 0 at 8,000 Hz for half a second stands at 4,000, and
    // a change to 16,000 Hz would make it jump to 8,000.
    if (m_playing) {
      m_startPos = PlayCursor();
      m_startTime = layer::NowMonotonic100ns();
    }
    m_frequency = frequency;
    return DS_OK;
  }

  // Keeps the place reached, so the next Play resumes there; a buffer that had already run out is
  // put back to 0 by Settle.
  STDMETHOD(Stop)() override {
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::Stop", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    Settle();
    // Read before m_playing is cleared, because PlayCursor returns the old m_pos once the buffer
    // is stopped.
    if (m_playing) m_pos = PlayCursor();
    m_playing = false;
    return DS_OK;
  }

  // Nothing is copied, as the caller wrote directly into m_data; the call only checks that the
  // pieces lie within the buffer.
  STDMETHOD(Unlock)(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Inside(ptr1, bytes1) || (ptr2 && !Inside(ptr2, bytes2))) return DSERR_INVALIDPARAM;
    return DS_OK;
  }

  STDMETHOD(Restore)() override {
    HRESULT hr;
    if (Fault("IDirectSoundBuffer::Restore", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A buffer that was not lost keeps its contents, position and playing state.
    if (m_lost) {
      // The memory comes back without its contents.
      std::fill(m_data.begin(), m_data.end(), m_format.wBitsPerSample == 8 ? 0x80 : 0);
      m_lost = false;
      m_pos = m_startPos = 0;
    }
    return DS_OK;
  }

  // Under g_mutex.
  void Lose() {
    // Only secondary buffers are lost. Until Restore is called, Lock and Play answer
    // DSERR_BUFFERLOST.
    if (m_primary) return;
    Settle();
    m_playing = false;
    m_lost = true;
  }
  // A copy of the whole state, PCM included, for the tests. The caller holds g_mutex; Settle runs
  // first so that the flags and the cursors describe the same moment.
  platform_testing::SoundBufferState State() {
    Settle();
    platform_testing::SoundBufferState s;
    s.primary = m_primary;
    s.flags = m_flags;
    s.format = m_format;
    s.pcm = m_data;
    s.volume = m_volume;
    s.frequency = m_frequency;
    s.playCursor = PlayCursor();
    s.writeCursor = WriteCursor();
    s.playing = m_playing;
    s.looping = m_playing && m_looping;
    s.lost = m_lost;
    // The 3D parameters mean something only for a secondary buffer created with DSBCAPS_CTRL3D.
    s.has3D = !m_primary && (m_flags & DSBCAPS_CTRL3D);
    s.params3D = m_3d;
    return s;
  }
  bool primary() const { return m_primary; }

  DS3DLISTENER m_listener;
  DS3DBUFFER m_3d;

 private:
  DWORD Size() const { return static_cast<DWORD>(m_data.size()); }
  // The cursor's advance since play started, in whole sample blocks at the current frequency.
  uint64_t Advance() const {
    // In units of 100 ns, 10,000,000 a second. Half a second of 22,050 Hz, 16-bit mono gives
    // 5,000,000 * 22,050 / 10,000,000 = 11,025 blocks, or 22,050 bytes. The division comes before
    // the block size is applied, so the result is always a whole number of blocks.
    const uint64_t elapsed = layer::NowMonotonic100ns() - m_startTime;
    const uint64_t blocks = elapsed * m_frequency / 10000000ull;
    return blocks * m_format.nBlockAlign;
  }
  // A buffer played once stops at its end and its cursor goes back to the start.
  void Settle() {
    // Looping buffers have no end to reach, and the primary buffer has no data, so its size of 0
    // would count as reached at once.
    if (!m_playing || m_primary || m_looping) return;
    // A 1,000-byte buffer started at 400 ends once it has advanced 600 bytes.
    if (m_startPos + Advance() >= Size()) {
      m_playing = false;
      m_pos = 0;
    }
  }
  DWORD PlayCursor() const {
    if (m_primary || Size() == 0) return 0;
    if (!m_playing) return m_pos;
    // Wraps for looping: started at 900 in a 1,000-byte buffer and advanced by 300, the cursor is
    // at 200. The test for an empty buffer above keeps this from dividing by 0.
    return static_cast<DWORD>((m_startPos + Advance()) % Size());
  }
  // The write cursor leads the play cursor by 10 ms while playing.
  DWORD WriteCursor() const {
    const DWORD play = PlayCursor();
    if (!m_playing || Size() == 0) return play;
    // A hundredth of the bytes per second, cut to whole blocks: 11,025 Hz, 16-bit stereo gives
    // 44,100 / 100 = 441, cut to 440 for 4-byte blocks. The lead is never less than one block, and
    // the sum wraps at the end of the buffer.
    DWORD lead = m_format.nAvgBytesPerSec / 100;
    lead -= lead % m_format.nBlockAlign;
    return static_cast<DWORD>((play + std::max<DWORD>(lead, m_format.nBlockAlign)) % Size());
  }
  bool Inside(const void* p, DWORD n) const {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= m_data.data() && b + n <= m_data.data() + m_data.size();
  }

  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceShared> m_device;
  bool m_primary;
  DWORD m_flags;
  WAVEFORMATEX m_format = {};
  // Sized once in the constructor and never resized, so the pointers Lock hands out stay valid
  // while the buffer lives.
  std::vector<uint8_t> m_data;
  LONG m_volume = 0;
  DWORD m_frequency = 0;
  bool m_playing = false, m_looping = false, m_lost = false;
  // When the present run started, on the layer's monotonic clock; it means something only while
  // playing.
  uint64_t m_startTime = 0;
  // m_startPos is where the present run started, m_pos where the buffer stands while stopped; both
  // are byte offsets on a block boundary.
  DWORD m_startPos = 0, m_pos = 0;
};

// The listener and 3D interfaces are objects of their own that hold a reference on their buffer.
template <class Interface>
class BufferPart : public Interface {
 public:
  // Starts with one reference, which belongs to whoever asked for the interface, and takes one on
  // the buffer, so the buffer cannot go away before its part does.
  BufferPart(Buffer* buffer, const IID& iid) : m_buffer(buffer), m_iid(iid) { m_buffer->AddRef(); }
  // May delete the buffer, whose destructor takes g_mutex, so a part must not be released with
  // that mutex held.
  ~BufferPart() override { m_buffer->Release(); }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == m_iid) {
      AddRef();
      *ppv = static_cast<Interface*>(this);
      return S_OK;
    }
    // Other interfaces are the buffer's to answer, so a caller can get from a part back to
    // IDirectSoundBuffer.
    return m_buffer->QueryInterface(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = Drop(m_refs);
    if (left == 0) delete this;
    return left;
  }

 protected:
  Buffer* m_buffer;

 private:
  const IID m_iid;
  std::atomic<ULONG> m_refs{1};
};

// Holds no settings of its own: they live in the buffer's m_listener, so listeners obtained by
// separate queries on one primary buffer see the same values.
class Listener : public BufferPart<IDirectSound3DListener> {
 public:
  explicit Listener(Buffer* buffer) : BufferPart(buffer, IID_IDirectSound3DListener) {}

  STDMETHOD(GetAllParameters)(LPDS3DLISTENER p) override {
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    *p = m_buffer->m_listener;
    return DS_OK;
  }
  STDMETHOD(GetDistanceFactor)(D3DVALUE* f) override {
    if (!f) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSound3DListener::GetDistanceFactor", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    *f = m_buffer->m_listener.flDistanceFactor;
    return DS_OK;
  }
  // Deferred settings take effect at once: there is no mix to commit them to.
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER p, DWORD) override {
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSound3DListener::SetAllParameters", &hr)) return hr;
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // The whole set is checked first; one bad field leaves all the old settings in force.
    if (!(p->flDistanceFactor > 0) || !ValidFactor(p->flRolloffFactor) || !ValidFactor(p->flDopplerFactor))
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_listener = *p;
    return DS_OK;
  }
  STDMETHOD(SetDistanceFactor)(D3DVALUE f, DWORD) override {
    HRESULT hr;
    if (Fault("IDirectSound3DListener::SetDistanceFactor", &hr)) return hr;
    if (!(f > 0)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_listener.flDistanceFactor = f;
    return DS_OK;
  }
  STDMETHOD(SetRolloffFactor)(D3DVALUE f, DWORD) override {
    HRESULT hr;
    if (Fault("IDirectSound3DListener::SetRolloffFactor", &hr)) return hr;
    if (!ValidFactor(f)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_listener.flRolloffFactor = f;
    return DS_OK;
  }

 private:
  static bool ValidFactor(float f) { return f >= DS3D_MINROLLOFFFACTOR && f <= DS3D_MAXROLLOFFFACTOR; }
};

// Works on the buffer's m_3d under g_mutex, so separate 3D interfaces on one buffer share their
// values. The settings are kept and read back but do not alter the PCM.
class Buffer3D : public BufferPart<IDirectSound3DBuffer> {
 public:
  explicit Buffer3D(Buffer* buffer) : BufferPart(buffer, IID_IDirectSound3DBuffer) {}

  STDMETHOD(GetAllParameters)(LPDS3DBUFFER p) override {
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSound3DBuffer::GetAllParameters", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    *p = m_buffer->m_3d;
    return DS_OK;
  }
  STDMETHOD(GetPosition)(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    *v = m_buffer->m_3d.vPosition;
    return DS_OK;
  }
  STDMETHOD(GetVelocity)(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    *v = m_buffer->m_3d.vVelocity;
    return DS_OK;
  }
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER p, DWORD) override {
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSound3DBuffer::SetAllParameters", &hr)) return hr;
    // As for the listener, the negated comparisons also refuse NaN, and nothing is stored unless
    // every checked field passes.
    if (!(p->flMinDistance > 0) || !(p->flMaxDistance > 0) || p->dwInsideConeAngle > DS3D_MAXCONEANGLE ||
        p->dwOutsideConeAngle > DS3D_MAXCONEANGLE || p->dwMode > DS3DMODE_DISABLE ||
        p->lConeOutsideVolume < DSBVOLUME_MIN || p->lConeOutsideVolume > DSBVOLUME_MAX)
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_3d = *p;
    return DS_OK;
  }
  STDMETHOD(SetConeAngles)(DWORD inside, DWORD outside, DWORD) override {
    if (inside > DS3D_MAXCONEANGLE || outside > DS3D_MAXCONEANGLE) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_3d.dwInsideConeAngle = inside;
    m_buffer->m_3d.dwOutsideConeAngle = outside;
    return DS_OK;
  }
  STDMETHOD(SetMaxDistance)(D3DVALUE d, DWORD) override {
    if (!(d > 0)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_3d.flMaxDistance = d;
    return DS_OK;
  }
  STDMETHOD(SetMinDistance)(D3DVALUE d, DWORD) override {
    if (!(d > 0)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_3d.flMinDistance = d;
    return DS_OK;
  }
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override {
    HRESULT hr;
    if (Fault("IDirectSound3DBuffer::SetPosition", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_3d.vPosition = {x, y, z};
    return DS_OK;
  }
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_buffer->m_3d.vVelocity = {x, y, z};
    return DS_OK;
  }
};

HRESULT Buffer::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The buffer's own interfaces are answered before the fault is looked up, so a set fault affects
  // only requests for other interfaces.
  if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
    AddRef();
    *ppv = static_cast<IDirectSoundBuffer*>(this);
    return S_OK;
  }
  HRESULT hr;
  if (Fault("IDirectSoundBuffer::QueryInterface", &hr)) return hr;
  if (!(m_flags & DSBCAPS_CTRL3D)) return E_NOINTERFACE;
  // The listener belongs to the primary buffer and the 3D interface to secondary ones, each only
  // with DSBCAPS_CTRL3D. A new object already carries the caller's reference, so no AddRef
  // follows.
  if (m_primary && riid == IID_IDirectSound3DListener) {
    *ppv = static_cast<IDirectSound3DListener*>(new Listener(this));
    return S_OK;
  }
  if (!m_primary && riid == IID_IDirectSound3DBuffer) {
    *ppv = static_cast<IDirectSound3DBuffer*>(new Buffer3D(this));
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Makes the buffers and keeps the cooperative level they check. Its buffers hold the shared state,
// not the Device, so releasing the Device does not end them.
class Device : public IDirectSound8 {
 public:
  Device() : m_shared(std::make_shared<DeviceShared>()) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirectSound8) {
      AddRef();
      *ppv = static_cast<IDirectSound8*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = Drop(m_refs);
    if (left == 0) delete this;
    return left;
  }

  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN outer) override {
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || !out || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    *out = nullptr;
    HRESULT hr;
    if (Fault("IDirectSound8::CreateSoundBuffer", &hr)) return hr;
    // Held to the end, because the Buffer constructor adds to g_buffers and the primary pointer
    // and g_noVirtualizationNext are used below.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer is described without size or format: it starts with a fixed format, which
      // SetFormat changes later.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat || (desc->dwFlags & DSBCAPS_CTRLFREQUENCY))
        return DSERR_INVALIDPARAM;
      // The device has one primary buffer; asking again hands it out with the new description.
      if (Buffer* primary = m_shared->primary) {
        // Each caller owns a reference of its own to the one buffer and must release it.
        primary->AddRef();
        *out = primary;
        return DS_OK;
      }
      auto* primary = new Buffer(m_shared, *desc, true);
      m_shared->primary = primary;
      *out = primary;
      return DS_OK;
    }
    if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    if ((hr = CheckPcmFormat(desc->lpwfxFormat)) != DS_OK) return hr;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    // 3D buffers take mono sound only.
    if ((desc->dwFlags & DSBCAPS_CTRL3D) && desc->lpwfxFormat->nChannels != 1) return DSERR_INVALIDPARAM;
    *out = new Buffer(m_shared, *desc, false);
    // A 3D buffer the device cannot virtualise still exists; the success code says so.
    if ((desc->dwFlags & DSBCAPS_CTRL3D) && g_noVirtualizationNext) {
      // Used up by the first 3D secondary buffer that is created; plain buffers and refused
      // requests leave it set. DS_NO_VIRTUALIZATION is a success code, so the caller still owns
      // the buffer in `*out`.
      g_noVirtualizationNext = false;
      return DS_NO_VIRTUALIZATION;
    }
    return DS_OK;
  }

  STDMETHOD(GetCaps)(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSound8::GetCaps", &hr)) return hr;
    // Clears all but the leading dwSize, which the caller filled in; the fields not set below,
    // such as the hardware buffer counts, thus read 0.
    std::memset(reinterpret_cast<BYTE*>(caps) + sizeof(DWORD), 0, sizeof(DSCAPS) - sizeof(DWORD));
    // A software device: the mix is emulated, nothing is mixed in hardware.
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_EMULDRIVER | DSCAPS_SECONDARYMONO |
                    DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }

  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD level) override {
    HRESULT hr;
    if (Fault("IDirectSound8::SetCooperativeLevel", &hr)) return hr;
    if (!hwnd || !IsWindow(hwnd) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    m_shared->cooperativeLevel = level;
    return DS_OK;
  }

  STDMETHOD(GetSpeakerConfig)(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    HRESULT hr;
    if (Fault("IDirectSound8::GetSpeakerConfig", &hr)) return hr;
    std::lock_guard<std::mutex> lock(g_mutex);
    *config = g_speakerConfig;
    return DS_OK;
  }

 private:
  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<DeviceShared> m_shared;
};

}  // namespace

extern "C" HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  {
    // The lock is let go before the callback runs: a callback that creates a device at once would
    // otherwise block on g_mutex in DirectSoundCreate8.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_present) return DS_OK;
  }
  // The default device comes first, with a null GUID; a callback that returns FALSE ends the
  // enumeration there.
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  // The callback takes a pointer to a GUID it could write to, so it gets a copy and the constant
  // stays as it is.
  GUID device = kHeadlessDevice;
  callback(&device, "Headless Audio Device", "vellin-audio", context);
  return DS_OK;
}

extern "C" HRESULT WINAPI DirectSoundCreate8(LPCGUID guid, LPDIRECTSOUND8* out, LPUNKNOWN outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  HRESULT hr;
  if (Fault("DirectSoundCreate8", &hr)) return hr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_present) return DSERR_NODRIVER;
  }
  // No GUID and GUID_NULL both mean the default device; apart from them only the GUID handed out
  // by the enumeration is accepted.
  if (guid && *guid != GUID_NULL && *guid != kHeadlessDevice) return DSERR_NODRIVER;
  *out = new Device();
  return DS_OK;
}

namespace platform_testing {

std::vector<SoundBufferState> SoundBuffers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<SoundBufferState> states;
  for (Buffer* b : g_buffers) states.push_back(b->State());
  return states;
}

// Looks the pointer up among the live buffers without following it, so one that is null or already
// freed gives an empty state.
SoundBufferState SoundBufferOf(IDirectSoundBuffer* buffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Buffer* b : g_buffers)
    if (b == buffer) return b->State();
  return SoundBufferState();
}

DS3DLISTENER SoundListener() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Searches from the newest buffer back, since each Device can have a primary buffer of its own;
  // with none alive the result is all zeros.
  for (auto it = g_buffers.rbegin(); it != g_buffers.rend(); ++it)
    if ((*it)->primary()) return (*it)->m_listener;
  return DS3DLISTENER{};
}

void SetSoundDevicePresent(bool present) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_present = present;
}

void SetSoundSpeakerConfig(DWORD config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_speakerConfig = config;
}

void AnswerNoVirtualizationNext() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_noVirtualizationNext = true;
}

std::vector<SoundPlayRecord> SoundPlays() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_plays;
}

// Marks each live secondary buffer as lost and stopped; buffers created afterwards are not
// affected.
void LoseSoundBuffers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Buffer* b : g_buffers) b->Lose();
}

}  // namespace platform_testing
