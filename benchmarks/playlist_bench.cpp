// The scene program's memory with a long playlist: the most it held (its peak resident set) two
// seconds into the music of a plain start and of starts whose playlist holds 10,000 entries of an
// Ogg file (through libvorbis) or of a WAVE file (through the filter graph), stored as the settings
// store it. Each start runs in a process of its own; the counters give the peak and what the list
// added to a plain start's.
#include <benchmark/benchmark.h>
#include <platform_testing.h>
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SystemUtils.h"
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

// Runs the program on the root to two seconds past its first frame; its peak memory in MB, 0 when
// it did not get there within a minute.
double PeakOfARun(const std::string& root) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("VELLIN_ROOT=", 0) != 0 && std::string(*e).rfind("VELLIN_RENDERER=", 0) != 0)
      environment.push_back(*e);
  environment.push_back("VELLIN_ROOT=" + root);
  environment.push_back("VELLIN_RENDERER=none");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = GARDEN_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  const std::string log = root + "/windows/system32/Vellin Garden.log";
  std::remove(log.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) return 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadAll(log).find(kFirstFrame) == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double peak = 0;
  if (ReadAll(log).find(kFirstFrame) != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    peak = PeakMb(pid);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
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

}  // namespace
