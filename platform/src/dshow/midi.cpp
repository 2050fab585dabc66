// MIDI files through FluidSynth: a bounded check of the file (its tempo map's length, and what the
// player would choke on), the process's instrument set, and each song's synthesizer and MIDI file
// player. The player runs on the synthesizer's sample time, so a song renders exactly at its tempo
// map however fast it is asked for. The set is read once, on a thread of its own, through the
// layer's notes of file requests; every song's synthesizer takes it as its one SoundFont. Sharing
// it leaves the synthesizers' counts on its samples unguarded, so one lock serialises every call on
// any of them.
#include "dshow/midi.h"

#include <dshow.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"
#include "layer/file_reads.h"

namespace layer {
namespace midi {
namespace {

// FluidSynth's player plays at most this many tracks (it plays nothing of a file with more).
const unsigned kMostTracks = 127;
// Ticks are ints in the player: a sum of deltas is kept well short of their end.
const uint64_t kMostTicks = 1ull << 30;
// The most notes that begin within a second: the player's work grows with each, and a burst of many
// thousands at once costs a processor for a while.
const size_t kMostNotesASecond = 1000;
// How long a request of the set's load may wait without answer before MIDI files are refused for
// it: the time the music player gives any music file's request.
const int64_t kSetAnswerMs = 1800;
const auto kWaitSlice = std::chrono::milliseconds(20);
// The set's reads: small ones are served from a window of the file this large.
const size_t kWindowBytes = 256 << 10;
// The release's last stretch fades out, so notes cut at its bound do not click.
const int kFadeFrames = kRate / 50;
const int kReleaseFrames = static_cast<int>(kMostReleaseSeconds * kRate);

// Every call on a synthesizer or player that may share the set.
std::mutex g_render;

uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// FluidSynth's own lines: its last error on this thread is kept for a refusal's line.
thread_local std::string t_lastError;
void KeepError(int level, const char* message, void*) {
  if ((level == FLUID_PANIC || level == FLUID_ERR) && message) t_lastError = message;
}
void QuietFluidSynth() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, &KeepError, nullptr);
  });
}

// Reads the variable-length quantity at *at, below `end`: at most four bytes.
enum class Read { kOk, kShort, kBad };
Read VarLen(const uint8_t* bytes, size_t end, size_t* at, uint32_t* value) {
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    if (*at >= end) return Read::kShort;
    const uint8_t b = bytes[(*at)++];
    *value = (*value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return Read::kOk;
  }
  return Read::kBad;
}

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

}  // namespace

Scan ScanFile(const uint8_t* bytes, size_t size) {
  Scan scan;
  auto refuse = [&scan](std::string why) {
    scan.refused = std::move(why);
    return scan;
  };
  if (size < 14 || std::memcmp(bytes, "MThd", 4) != 0) return refuse("it has no MIDI header");
  const uint32_t headerBytes = BigEndian(bytes + 4, 4);
  const unsigned format = BigEndian(bytes + 8, 2), tracks = BigEndian(bytes + 10, 2);
  const unsigned division = BigEndian(bytes + 12, 2);
  if (headerBytes < 6 || headerBytes > size - 8) return refuse("its header's length is wrong");
  if (format == 2) return refuse("it is of format 2 (independent patterns), which is not played");
  if (format > 2) return refuse(Text("its format %u is no MIDI file format", format));
  if (tracks == 0) return refuse("it holds no track");
  if (tracks > kMostTracks) return refuse(Text("it has %u tracks, more than the %u played", tracks, kMostTracks));
  if (division == 0) return refuse("its time division is 0");
  if (division & 0x8000) return refuse("it counts time in SMPTE frames, which is not played");
  // Tempo changes (tick, microseconds a quarter note) of every track, and the last track's end.
  std::vector<std::pair<uint64_t, uint32_t>> tempos;
  std::vector<uint64_t> notes;  // the ticks where notes begin
  uint64_t at = 8ull + headerBytes;
  for (unsigned track = 1; track <= tracks; ++track) {
    // Chunks of other kinds are passed over.
    uint64_t dataAt = 0, chunkEnd = 0;
    for (;;) {
      if (at + 8 > size) return refuse(Text("track %u of %u is missing: the file is cut short", track, tracks));
      dataAt = at + 8;
      chunkEnd = dataAt + BigEndian(bytes + at + 4, 4);
      if (std::memcmp(bytes + at, "MTrk", 4) == 0) break;
      at = chunkEnd;
    }
    const size_t end = static_cast<size_t>(std::min<uint64_t>(chunkEnd, size));
    size_t pos = static_cast<size_t>(dataAt);
    uint64_t tick = 0;
    uint8_t running = 0;
    for (;;) {
      // A track without its end event ends with its chunk; one whose chunk the file cuts is cut short.
      if (pos >= end) {
        if (chunkEnd > size) return refuse(Text("track %u is cut short", track));
        break;
      }
      uint32_t delta = 0;
      Read read = VarLen(bytes, end, &pos, &delta);
      if (read == Read::kShort) return refuse(Text("track %u is cut short", track));
      if (read == Read::kBad) return refuse(Text("track %u has a delta time longer than four bytes", track));
      tick += delta;
      if (tick > kMostTicks) return refuse(Text("track %u lasts more ticks than are played", track));
      if (pos >= end) return refuse(Text("track %u is cut short", track));
      uint8_t status = bytes[pos];
      if (status & 0x80) {
        ++pos;
        if (status < 0xF0) running = status;
      } else if (running) {
        status = running;
      } else {
        return refuse(Text("track %u has an event without a status", track));
      }
      if (++scan.events > kMostEvents)
        return refuse(Text("it holds more than %llu events", static_cast<unsigned long long>(kMostEvents)));
      uint32_t length = 0;
      if (status == 0xFF || status == 0xF0 || status == 0xF7) {
        uint8_t type = 0;
        if (status == 0xFF) {
          if (pos >= end) return refuse(Text("track %u is cut short", track));
          type = bytes[pos++];
        }
        read = VarLen(bytes, end, &pos, &length);
        if (read != Read::kOk || length > end - pos) return refuse(Text("track %u is cut short", track));
        // FluidSynth's player divides by the tempo.
        if (status == 0xFF && type == 0x51 && length == 3) {
          tempos.emplace_back(tick, BigEndian(bytes + pos, 3));
          if (tempos.back().second == 0) return refuse(Text("track %u sets a tempo of 0", track));
        }
        pos += length;
        if (status == 0xFF && type == 0x2F) break;
        continue;
      }
      if (status > 0xF0) return refuse(Text("track %u holds a system message, which a file cannot", track));
      length = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure take one byte
      if (length > end - pos) return refuse(Text("track %u is cut short", track));
      if ((status & 0xF0) == 0x90 && bytes[pos + 1] != 0) notes.push_back(tick);
      pos += length;
    }
    scan.ticks = std::max(scan.ticks, tick);
    at = chunkEnd;
  }
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
                     return a.first < b.first;
                   });
  // Seconds at each tick asked for, in order (the ticks where notes begin, then the end).
  std::sort(notes.begin(), notes.end());
  notes.push_back(scan.ticks);
  std::vector<double> seconds;
  seconds.reserve(notes.size());
  double micros = 0;
  uint64_t from = 0;
  uint32_t tempo = 500000;  // 120 quarter notes a minute until the first change
  size_t change = 0;
  for (const uint64_t tick : notes) {
    for (; change < tempos.size() && tempos[change].first <= tick; ++change) {
      micros += static_cast<double>(tempos[change].first - from) * tempo / division;
      from = tempos[change].first;
      tempo = tempos[change].second;
    }
    seconds.push_back((micros + static_cast<double>(tick - from) * tempo / division) / 1e6);
  }
  scan.seconds = seconds.back();
  if (scan.seconds > kMostSeconds)
    return refuse(Text("its tempo map lasts %.1f hours, longer than any piece, so a delta time is damaged",
                       scan.seconds / 3600));
  seconds.pop_back();
  for (size_t first = 0, last = 0; last < seconds.size(); ++last) {
    while (seconds[last] - seconds[first] >= 1.0) ++first;
    if (last - first + 1 > kMostNotesASecond)
      return refuse(Text("more than %zu of its notes begin within a second", kMostNotesASecond));
  }
  return scan;
}

bool IsMidi(int fd, const std::string& path) {
  // A look at the type, noted as the open is: not one of the reads of the file's decoding.
  uint8_t head[4] = {};
  ssize_t n = -1;
  {
    FileRequest request(path.c_str(), FileCall::kRead);
    do n = pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
  }
  return n == 4 && std::memcmp(head, "MThd", 4) == 0;
}

namespace {

// The process's instrument set: the SoundFont loaded into a synthesizer of its own, which owns it.
struct Set {
  std::string path;
  fluid_settings_t* settings = nullptr;  // every song's synthesizer's too
  fluid_synth_t* holder = nullptr;
  fluid_sfont_t* sfont = nullptr;
  ~Set() {
    std::lock_guard<std::mutex> lock(g_render);
    if (holder) delete_fluid_synth(holder);
    if (settings) delete_fluid_settings(settings);
  }
};

// The set's load, once a process (a test's reset forgets it; a load left waiting keeps its own).
struct SetLoad {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::shared_ptr<Set> set;   // loaded
  std::string path;           // the file the load is at
  std::string why;            // why there is none
  bool saidStalled = false;
};
std::mutex g_setMutex;
std::shared_ptr<SetLoad> g_setLoad;

void ForgetSet() {
  std::lock_guard<std::mutex> lock(g_setMutex);
  g_setLoad.reset();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ForgetSet); }
} g_registrar;

// Where installed packages put the General MIDI set: sounds/sf3/default-GM.sf3 and
// sounds/sf2/default-GM.sf2 of each folder of XDG_DATA_DIRS.
std::vector<std::string> SetPlaces() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::vector<std::string> places;
  size_t from = 0;
  while (from <= list.size()) {
    size_t to = list.find(':', from);
    if (to == std::string::npos) to = list.size();
    std::string dir = list.substr(from, to - from);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty()) {
      places.push_back(dir + "/sounds/sf3/default-GM.sf3");
      places.push_back(dir + "/sounds/sf2/default-GM.sf2");
    }
    from = to + 1;
  }
  return places;
}

// The set's file as FluidSynth reads it: through one open descriptor, each read a noted request.
struct SetFile {
  std::string path;
  int fd = -1;
  uint64_t size = 0, pos = 0, read = 0;
  std::vector<uint8_t> window;
  uint64_t windowAt = 0;
  bool Fill(uint8_t* out, uint64_t at, size_t count) {
    if (!FileReadGoesOn(path.c_str(), read)) return false;
    FileRequest request(path.c_str(), FileCall::kRead);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    read += done;
    return true;
  }
};

void* SetOpen(const char* filename) {
  bool notFile = false;
  const int fd = OpenFileDescriptorForReading(filename, &notFile);
  if (fd < 0) return nullptr;
  auto* file = new SetFile;
  file->path = filename;
  file->fd = fd;
  struct stat st {};
  file->size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return file;
}

int SetRead(void* buffer, fluid_long_long_t count, void* handle) {
  auto* file = static_cast<SetFile*>(handle);
  if (count < 0 || file->pos + static_cast<uint64_t>(count) > file->size) return FLUID_FAILED;
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t n = static_cast<size_t>(count);
  if (n >= kWindowBytes) {
    if (!file->Fill(out, file->pos, n)) return FLUID_FAILED;
  } else {
    if (file->pos < file->windowAt || file->pos + n > file->windowAt + file->window.size()) {
      file->window.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, file->size - file->pos)));
      file->windowAt = file->pos;
      if (!file->Fill(file->window.data(), file->pos, file->window.size())) {
        file->window.clear();
        return FLUID_FAILED;
      }
    }
    std::memcpy(out, file->window.data() + (file->pos - file->windowAt), n);
  }
  file->pos += n;
  return FLUID_OK;
}

int SetSeek(void* handle, fluid_long_long_t offset, int origin) {
  auto* file = static_cast<SetFile*>(handle);
  const int64_t base = origin == SEEK_CUR   ? static_cast<int64_t>(file->pos)
                       : origin == SEEK_END ? static_cast<int64_t>(file->size)
                                            : 0;
  const int64_t to = base + offset;
  if (to < 0 || static_cast<uint64_t>(to) > file->size) return FLUID_FAILED;
  file->pos = static_cast<uint64_t>(to);
  return FLUID_OK;
}

fluid_long_long_t SetTell(void* handle) { return static_cast<fluid_long_long_t>(static_cast<SetFile*>(handle)->pos); }

int SetClose(void* handle) {
  auto* file = static_cast<SetFile*>(handle);
  {
    FileRequest request(file->path.c_str(), FileCall::kClose);
    close(file->fd);
  }
  delete file;
  return FLUID_OK;
}

fluid_settings_t* NewSettings() {
  fluid_settings_t* settings = new_fluid_settings();
  if (!settings) return nullptr;
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  return settings;
}

// The load, on its thread: the first place that holds a set is loaded, or why none is said once.
void LoadSet(std::shared_ptr<SetLoad> load) {
  QuietFluidSynth();
  const std::vector<std::string> places = SetPlaces();
  std::string found;
  for (const std::string& place : places) {
    {
      std::lock_guard<std::mutex> lock(load->mutex);
      load->path = place;
    }
    bool notFile = false;
    const int fd = OpenFileDescriptorForReading(place.c_str(), &notFile);
    if (fd < 0) continue;
    {
      FileRequest request(place.c_str(), FileCall::kClose);
      close(fd);
    }
    found = place;
    break;
  }
  auto set = std::make_shared<Set>();
  std::string why;
  if (found.empty()) {
    std::string list;
    for (const std::string& place : places) list += (list.empty() ? "" : ", ") + place;
    why = "no General MIDI instrument set (SoundFont) is installed";
    layer::Notice("MIDI: no General MIDI instrument set (SoundFont) was found (looked for " + list +
                  "), so MIDI files are not played; the package timgm6mb-soundfont, or another General MIDI "
                  "SoundFont, installs one\n");
  } else {
    // Nothing shares the set before it is loaded: the load holds no lock (its reads may not answer).
    set->path = found;
    set->settings = NewSettings();
    set->holder = set->settings ? new_fluid_synth(set->settings) : nullptr;
    fluid_sfloader_t* loader = set->settings ? new_fluid_defsfloader(set->settings) : nullptr;
    int id = FLUID_FAILED;
    if (set->holder && loader) {
      fluid_sfloader_set_callbacks(loader, &SetOpen, &SetRead, &SetSeek, &SetTell, &SetClose);
      fluid_synth_add_sfloader(set->holder, loader);
      loader = nullptr;
      t_lastError.clear();
      id = fluid_synth_sfload(set->holder, found.c_str(), 0);
    }
    if (loader) delete_fluid_sfloader(loader);
    set->sfont = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(set->holder, id);
    if (!set->sfont) {
      why = "the instrument set " + found + " could not be loaded";
      layer::Notice("MIDI: the General MIDI instrument set " + found + " could not be loaded" +
                    (t_lastError.empty() ? std::string() : " (" + t_lastError + ")") +
                    ", so MIDI files are not played\n");
    }
  }
  if (!why.empty()) {
    layer::FlushNotices();
    set.reset();
  }
  std::lock_guard<std::mutex> lock(load->mutex);
  load->set = std::move(set);
  load->why = why;
  load->done = true;
  load->changed.notify_all();
}

// The process's set, loaded on the first call; S_OK, VFW_E_CANNOT_RENDER (`why` says why) or E_ABORT.
// A load whose request waits kSetAnswerMs without answer refuses every caller until it answers.
HRESULT TakeSet(const std::atomic<bool>& aborted, std::shared_ptr<Set>* set, std::string* why) {
  std::shared_ptr<SetLoad> load;
  {
    std::lock_guard<std::mutex> lock(g_setMutex);
    if (!g_setLoad) {
      g_setLoad = std::make_shared<SetLoad>();
      std::thread(&LoadSet, g_setLoad).detach();
    }
    load = g_setLoad;
  }
  std::unique_lock<std::mutex> lock(load->mutex);
  while (!load->done) {
    if (aborted) return E_ABORT;
    const std::string path = load->path;
    lock.unlock();
    const int64_t waitedMs = FileRequestWaitingMs(path.c_str());
    lock.lock();
    if (load->done) break;
    if (waitedMs >= kSetAnswerMs) {
      *why = "the instrument set " + path + " does not answer";
      if (!load->saidStalled) {
        load->saidStalled = true;
        // Its thread may never come back: the exit does not wait for it.
        NoteThreadLeftBehind();
        layer::Notice("MIDI: the General MIDI instrument set " + path +
                      " did not answer, so MIDI files are not played while it does not\n");
        lock.unlock();
        layer::FlushNotices();
        lock.lock();
      }
      return VFW_E_CANNOT_RENDER;
    }
    load->changed.wait_for(lock, kWaitSlice);
  }
  if (!load->set) {
    *why = load->why;
    return VFW_E_CANNOT_RENDER;
  }
  *set = load->set;
  return S_OK;
}

}  // namespace

class Song {
 public:
  ~Song() {
    std::lock_guard<std::mutex> lock(g_render);
    if (player) delete_fluid_player(player);
    if (synth) {
      if (set && set->sfont) fluid_synth_remove_sfont(synth, set->sfont);
      delete_fluid_synth(synth);
    }
  }
  std::shared_ptr<Set> set;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;
  uint64_t ticks = 0;  // the tempo map's end
  bool releasing = false;
  int released = 0;  // frames of the release rendered
  bool ended = false;
};

Opened Open(int fd, const std::string& path, const std::atomic<bool>& aborted) {
  Opened opened;
  const auto say = [&path](const std::string& why) {
    layer::Notice("MIDI: " + path + " is refused: " + why + "\n");
    layer::FlushNotices();
  };
  // The file, read whole: a valid one is small.
  std::vector<uint8_t> bytes;
  struct stat st {};
  bool readWhole = false;
  {
    FileRequest request(path.c_str(), FileCall::kRead);
    readWhole = fstat(fd, &st) == 0;
  }
  const uint64_t size = readWhole ? static_cast<uint64_t>(st.st_size) : 0;
  std::string damage;
  if (readWhole && size > kMostBytes) {
    damage = Text("it is %.1f MB, more than any piece needs (%llu MB)", size / 1048576.0,
                  static_cast<unsigned long long>(kMostBytes >> 20));
  } else if (readWhole) {
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (readWhole && done < bytes.size() && !aborted) {
      const size_t count = std::min<size_t>(bytes.size() - done, 1 << 20);
      if (!FileReadGoesOn(path.c_str(), done)) {
        readWhole = false;
        break;
      }
      FileRequest request(path.c_str(), FileCall::kRead);
      const ssize_t n = pread(fd, bytes.data() + done, count, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) readWhole = false;
      else done += static_cast<size_t>(n);
    }
  }
  {
    FileRequest request(path.c_str(), FileCall::kClose);
    close(fd);
  }
  if (aborted) {
    opened.hr = E_ABORT;
    opened.ended = "abort";
    return opened;
  }
  if (!readWhole) {
    opened.hr = VFW_E_UNSUPPORTED_STREAM;
    opened.ended = "failed read";
    return opened;
  }
  const Scan scan = damage.empty() ? ScanFile(bytes.data(), bytes.size()) : Scan{damage};
  if (!scan.refused.empty()) {
    say(scan.refused);
    opened.hr = VFW_E_UNSUPPORTED_STREAM;
    opened.ended = "damaged MIDI";
    return opened;
  }
  std::shared_ptr<Set> set;
  std::string why;
  opened.hr = TakeSet(aborted, &set, &why);
  if (opened.hr == E_ABORT) {
    opened.ended = "abort";
    return opened;
  }
  if (FAILED(opened.hr)) {
    opened.ended = "no instruments";
    return opened;
  }
  auto song = std::make_shared<Song>();
  song->set = set;
  song->ticks = scan.ticks;
  {
    std::lock_guard<std::mutex> lock(g_render);
    song->synth = new_fluid_synth(set->settings);
    if (song->synth && fluid_synth_add_sfont(song->synth, set->sfont) != FLUID_FAILED) {
      fluid_synth_program_reset(song->synth);
      song->player = new_fluid_player(song->synth);
    }
    t_lastError.clear();
    if (!song->player || fluid_player_add_mem(song->player, bytes.data(), bytes.size()) != FLUID_OK ||
        fluid_player_play(song->player) != FLUID_OK) {
      why = "FluidSynth's player did not take it" + (t_lastError.empty() ? std::string() : " (" + t_lastError + ")");
      song->ended = true;
    }
  }
  if (song->ended) {
    say(why);
    opened.hr = VFW_E_UNSUPPORTED_STREAM;
    opened.ended = "damaged MIDI";
    return opened;
  }
  opened.hr = S_OK;
  opened.song = std::move(song);
  opened.seconds = scan.seconds;
  opened.ended = "sound";
  return opened;
}

int Render(Song& song, int16_t* pcm, int frames) {
  std::lock_guard<std::mutex> lock(g_render);
  if (song.ended || frames <= 0) return 0;
  if (song.releasing) {
    if (fluid_synth_get_active_voice_count(song.synth) == 0 || song.released >= kReleaseFrames) {
      song.ended = true;
      return 0;
    }
    frames = std::min(frames, kReleaseFrames - song.released);
  }
  fluid_synth_write_s16(song.synth, frames, pcm, 0, 2, pcm, 1, 2);
  if (song.releasing) {
    for (int i = 0; i < frames; ++i) {
      const int left = kReleaseFrames - (song.released + i);
      if (left >= kFadeFrames) continue;
      pcm[2 * i] = static_cast<int16_t>(pcm[2 * i] * left / kFadeFrames);
      pcm[2 * i + 1] = static_cast<int16_t>(pcm[2 * i + 1] * left / kFadeFrames);
    }
    song.released += frames;
    return frames;
  }
  // The player's end comes a while after the tempo map's (it waits for the voices): the map ends
  // at its last tick, where the notes still held are let go.
  const int tick = fluid_player_get_current_tick(song.player);
  if (fluid_player_get_status(song.player) == FLUID_PLAYER_DONE || (tick >= 0 && static_cast<uint64_t>(tick) >= song.ticks)) {
    song.releasing = true;
    for (int channel = 0; channel < 16; ++channel) {
      fluid_synth_cc(song.synth, channel, 64, 0);  // the sustain and sostenuto pedals
      fluid_synth_cc(song.synth, channel, 66, 0);
    }
    fluid_synth_all_notes_off(song.synth, -1);
  }
  return frames;
}

bool Releasing(const Song& song) {
  std::lock_guard<std::mutex> lock(g_render);
  return song.releasing;
}

}  // namespace midi
}  // namespace layer
