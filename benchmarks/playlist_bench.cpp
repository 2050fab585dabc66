// The scene program's memory with a long playlist: the most it held (its peak resident set) two
// seconds into the music of a plain start and of starts whose playlist holds 10,000 entries of an
// Ogg file (through libvorbis) or of a WAVE file (through the filter graph), stored as the settings
// store it. Each start runs in a process of its own; the counters give the peak and what the list
// added to a plain start's. Also the frames and the signal's end of a start whose playlist holds
// damaged entries and one that blocks, beside a plain start's.
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SystemUtils.h"
#include "check_run.h"
#include "wave_bytes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10000;
constexpr char kFirstFrame[] = "Total video memory used";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The most memory the process held (VmHWM), in MB.
double PeakMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024;
    }
  return 0;
}

// A second of 16-bit stereo silence as a WAVE file.
bool WriteWave(const std::string& path) {
  const std::vector<char> bytes = WaveBytes(1.0, 0);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The playlist of `file` and 9,999 hard links to it, stored in the root's registry; false when a
// link cannot be made.
bool StoreLongPlaylist(const std::string& file) {
  const std::string folder = file + ".links";
  fs::create_directories(folder);
  std::string text = file + "\n";
  for (int i = 1; i < kEntries; ++i) {
    const std::string name = folder + "/" + std::to_string(i) + fs::path(file).extension().string();
    if (link(file.c_str(), name.c_str()) != 0) return false;
    text += name + "\n";
  }
  const char* key = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
  return WriteRegistryString(HKEY_LOCAL_MACHINE, key, "UsePlaylist", "2: 1", true) == S_OK &&
         WriteRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", text, true) == S_OK;
}

// The scene program on a root of its own, drawing nothing: started, watched to its first frame and
// ended by SIGTERM. Its moments (layer/test_hold.h) go to the root's "test-moments".
class GardenRun {
 public:
  // False when it could not be started.
  bool Start(const std::string& root, const std::vector<std::string>& extra = {}) {
    root_ = root;
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("VELLIN_ROOT=", 0) != 0 && entry.rfind("VELLIN_RENDERER=", 0) != 0 &&
          entry.rfind("VELLIN_TEST_", 0) != 0)
        environment.push_back(entry);
    }
    environment.push_back("VELLIN_ROOT=" + root);
    environment.push_back("VELLIN_RENDERER=none");
    environment.push_back("VELLIN_TEST_HOLD_FILE=" + MomentsPath());
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = GARDEN_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    std::remove(LogPath().c_str());
    std::remove(MomentsPath().c_str());
    return posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, envp.data()) == 0;
  }
  // Until its log shows the first frame, at most a minute.
  bool WaitForFirstFrame() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find(kFirstFrame) == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Log().find(kFirstFrame) != std::string::npos;
  }
  // SIGTERM, and its end waited for.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  ~GardenRun() { End(); }

  pid_t Pid() const { return pid_; }
  std::string Log() const { return ReadAll(LogPath()); }
  // From the signal's arrival to the end's steps done, by the program's own clock; -1 when it did
  // not record both.
  double SignalToEnd() const {
    const std::string moments = ReadAll(MomentsPath());
    const size_t at = moments.find("end ");
    long long end = 0, real = 0, arrival = 0;
    int count = 0, first = 0;
    if (at == std::string::npos ||
        std::sscanf(moments.c_str() + at, "end %lld %lld signals %d first %d %lld", &end, &real, &count, &first,
                    &arrival) != 5 ||
        count == 0)
      return -1;
    return double(end - arrival) / 1e9;
  }
  // What it logged as its longest time between two frames, in seconds; -1 when nothing.
  double LongestFrame() const {
    const std::string log = Log(), label = "Longest time between two frames: ";
    const size_t at = log.find(label);
    return at == std::string::npos ? -1 : std::atof(log.c_str() + at + label.size());
  }

 private:
  std::string LogPath() const { return root_ + "/windows/system32/Vellin Garden.log"; }
  std::string MomentsPath() const { return root_ + "/test-moments"; }

  std::string root_;
  pid_t pid_ = -1;
};

// Runs the program on the root to two seconds past its first frame; its peak memory in MB, 0 when
// it did not get there within a minute.
double PeakOfARun(const std::string& root) {
  GardenRun run;
  if (!run.Start(root) || !run.WaitForFirstFrame()) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return PeakMb(run.Pid());
}

// Argument 0: a plain start; 1: 10,000 entries of an Ogg file; 2: of a WAVE file.
void BM_LongPlaylistPeakMemory(benchmark::State& state) {
  const std::string root = platform_testing::UseFreshRoot();
  const std::string plainRoot = root + "/plain";
  fs::create_directories(plainRoot);
  const int kind = static_cast<int>(state.range(0));
  if (kind != 0) {
    const std::string file = root + (kind == 1 ? "/music.ogg" : "/music.wav");
    const bool written = kind == 1 ? fs::copy_file(MUSIC_FILE, file) : WriteWave(file);
    if (!written || !StoreLongPlaylist(file)) {
      state.SkipWithError("the playlist was not made");
      return;
    }
  }
  double peak = 0, plain = 0;
  for (auto _ : state) {
    plain = PeakOfARun(plainRoot);
    peak = kind == 0 ? plain : PeakOfARun(root);
  }
  if (peak == 0 || plain == 0) {
    state.SkipWithError("the program did not reach its first frame");
    return;
  }
  state.counters["peak_MB"] = peak;
  state.counters["more_than_plain_MB"] = peak - plain;
  platform_testing::ResetAll();
}
BENCHMARK(BM_LongPlaylistPeakMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

// The frames and the ends of a start whose playlist comes to ten damaged WAVE entries (a track's
// head, then zeros to 20 MB) and to one whose reads block for good (as a file on a share that
// stopped answering) before a whole track, beside a plain start run at the same time, each four
// seconds past its first frame: the longest time between two frames of each, and the time from
// the signal's arrival to the end's steps done by each one's own clock. The most over the runs.
void BM_FramesWithDamagedAndBlockedEntries(benchmark::State& state) {
  const std::string root = platform_testing::UseFreshRoot();
  const std::string plainRoot = root + "/plain";
  fs::create_directories(plainRoot);
  std::string text;
  std::vector<char> head = WaveBytes(1.0, 8000);
  head.resize(8192);
  for (int i = 0; i < 10; ++i) {
    const std::string path = root + "/damaged" + std::to_string(i) + ".wav";
    std::ofstream(path, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    if (truncate(path.c_str(), 20 << 20) != 0) {
      state.SkipWithError("a damaged entry was not made");
      return;
    }
    text += path + "\n";
  }
  const std::string blocked = root + "/blocked.wav", whole = root + "/whole.wav";
  if (!WriteWave(blocked) || !WriteWave(whole)) {
    state.SkipWithError("the playlist was not made");
    return;
  }
  text += blocked + "\n" + whole + "\n";
  const char* key = "Software\\Quorvantix\\Vellin Garden 3D Screensaver";
  if (WriteRegistryString(HKEY_LOCAL_MACHINE, key, "UsePlaylist", "2: 1", true) != S_OK ||
      WriteRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", text, true) != S_OK) {
    state.SkipWithError("the playlist was not stored");
    return;
  }
  double longest = 0, plainLongest = 0, end = 0, plainEnd = 0;
  for (auto _ : state) {
    GardenRun run, plain;
    if (!plain.Start(plainRoot) ||
        !run.Start(root, {"VELLIN_TEST_STALL_FILE=" + blocked, "VELLIN_TEST_STALL_AFTER=0"}) ||
        !plain.WaitForFirstFrame() || !run.WaitForFirstFrame()) {
      state.SkipWithError("the program did not reach its first frame");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    run.End();
    plain.End();
    if (run.Log().find("CMusicPlayer: playing " + whole) == std::string::npos) {
      state.SkipWithError("the music did not come to the whole track past the damaged and blocked entries");
      return;
    }
    if (run.LongestFrame() < 0 || plain.LongestFrame() < 0 || run.SignalToEnd() < 0 || plain.SignalToEnd() < 0) {
      state.SkipWithError("a run logged no longest frame or recorded no end");
      return;
    }
    longest = std::max(longest, run.LongestFrame());
    plainLongest = std::max(plainLongest, plain.LongestFrame());
    end = std::max(end, run.SignalToEnd());
    plainEnd = std::max(plainEnd, plain.SignalToEnd());
  }
  state.counters["longest_frame_s"] = longest;
  state.counters["plain_longest_frame_s"] = plainLongest;
  state.counters["signal_end_s"] = end;
  state.counters["plain_signal_end_s"] = plainEnd;
  platform_testing::ResetAll();
}
BENCHMARK(BM_FramesWithDamagedAndBlockedEntries)->Iterations(FixedIterations(2))->Unit(benchmark::kSecond);

}  // namespace
