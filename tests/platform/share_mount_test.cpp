// The tests' own share (support/share_mount.h): it serves the source's bytes, holds an open, a read
// past an offset or a close until released (its caller waiting in the kernel meanwhile), slows
// each, and leaves no mount behind, whether the test leaves with a request held or its server dies.
// The callers run in child processes of their own, bounded, so that a fault fails instead of hanging.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/bounded_child.h"
#include "support/share_mount.h"

namespace {

using std::chrono::milliseconds;

constexpr char kTrack[] = "track one.bin";
constexpr size_t kTrackSize = 300000;
constexpr long long kHeldAt = 100000;
// Long enough for a caller that was not held to go on and say so.
constexpr milliseconds kStillHeld(150);

// Bytes that differ at every offset's neighbourhood, so a misplaced read shows.
std::vector<char> TrackBytes() {
  std::vector<char> bytes(kTrackSize);
  uint32_t x = 12345;
  for (char& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = char(x >> 24);
  }
  return bytes;
}

// A caller of the share in a child process of its own. Its steps, one letter each on its pipe:
// 'o' opened, 'n' read exactly the bytes before kHeldAt as the source holds them, 'r' read the
// whole file as the source holds it, 'c' closed; 'E' for a step that failed with EIO, 'x' for any
// other failure or wrong bytes (then it stops). Everything it needs is made before the fork.
class Caller {
 public:
  Caller() = default;
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() {
    if (pid_ > 0) WatchChild(pid_, out_, milliseconds(0));
  }

  void Start(const std::string& path, const std::vector<char>& expected) {
    path_ = path;
    buffer_.assign(expected.size() + 65536, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      Run(fds[1], expected);
      _exit(0);
    }
    close(fds[1]);
    out_ = fds[0];
  }

  // What it wrote until now, waiting at most `wait` for more.
  std::string Said(milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, int(std::max<long long>(left, 0))) <= 0) break;
      char c;
      if (read(out_, &c, 1) != 1) break;
      said_ += c;
    }
    return said_;
  }

  // Its end, bounded (scaled): what it wrote, whole.
  BoundedChildResult Finish(milliseconds bound) {
    BoundedChildResult result = WatchChild(pid_, out_, bound);
    pid_ = -1;
    result.output = said_ + result.output;
    return result;
  }

 private:
  static void Say(int fd, char c) {
    if (write(fd, &c, 1) != 1) _exit(3);
  }
  static char Failure() { return errno == EIO ? 'E' : 'x'; }

  void Run(int out, const std::vector<char>& expected) {
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return Say(out, Failure());
    Say(out, 'o');
    size_t total = 0;
    for (;;) {
      const ssize_t n = read(fd, buffer_.data() + total, buffer_.size() - total);
      if (n < 0) return Say(out, Failure());
      if (n == 0) break;
      total += size_t(n);
      if (total == size_t(kHeldAt) &&
          std::equal(buffer_.begin(), buffer_.begin() + kHeldAt, expected.begin()))
        Say(out, 'n');
    }
    if (total != expected.size() || !std::equal(expected.begin(), expected.end(), buffer_.begin()))
      return Say(out, 'x');
    Say(out, 'r');
    Say(out, close(fd) == 0 ? 'c' : Failure());
  }

  std::string path_;
  std::vector<char> buffer_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string said_;
};

class ShareMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "share-source-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    source_ = pattern;
    std::ofstream(source_ + "/" + kTrack, std::ios::binary)
        .write(track_.data(), std::streamsize(track_.size()));
    std::ofstream(source_ + "/small.txt") << "a small file\n";
  }
  void TearDown() override { std::filesystem::remove_all(source_); }

  // The whole file as read through the share, in reads of `chunk` bytes.
  static std::vector<char> ReadThrough(const std::string& path, size_t chunk) {
    std::vector<char> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    std::vector<char> buffer(chunk);
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    close(fd);
    return bytes;
  }

  const std::vector<char> track_ = TrackBytes();
  std::string source_;
};

// Through the page cache with its read-ahead, slowed, and without the page cache (a read hold armed
// past the end), in reads of several sizes: the bytes are the source's, and the folder lists its
// files.
TEST_F(ShareMountTest, ServesTheSourceFilesAsTheyAre) {
  ShareMount share(source_);
  SKIP_UNLESS_SHARE(share);
  std::printf("share: max_read %u, read-ahead %u bytes (device %d KiB), %u read-aheads at once\n",
              share.MaxRead(), share.MaxReadahead(), share.ReadAheadKb(), share.MaxBackground());
  EXPECT_GT(share.ReadAheadKb(), 0);

  std::set<std::string> listed;
  if (DIR* dir = opendir(share.Folder().c_str())) {
    while (dirent* d = readdir(dir)) listed.insert(d->d_name);
    closedir(dir);
  }
  EXPECT_EQ(listed, (std::set<std::string>{".", "..", kTrack, "small.txt"}));

  const struct {
    const char* how;
    bool slow, direct;
  } cases[] = {{"page cache", false, false}, {"slowed", true, false}, {"no page cache", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(share.Plain());
    if (c.slow) {
      ASSERT_TRUE(share.SlowReads(5));
    }
    if (c.direct) {
      ASSERT_TRUE(share.HoldReadPast(kTrackSize + 1, kTrack));
    }
    for (size_t chunk : {size_t(1000), size_t(65536), kTrackSize + 10}) {
      SCOPED_TRACE("reads of " + std::to_string(chunk));
      EXPECT_TRUE(ReadThrough(share.PathOf(kTrack), chunk) == track_);
    }
  }
  const std::vector<char> small = ReadThrough(share.PathOf("small.txt"), 4096);
  EXPECT_EQ(std::string(small.begin(), small.end()), "a small file\n");
  EXPECT_EQ(share.HeldCount(), 0);
}

// A held call keeps its caller waiting until it is released; released, the caller goes on with the
// answer, or gets EIO where the release fails it. A held read past an offset first hands over every
// byte before it.
TEST_F(ShareMountTest, AHeldCallHoldsItsCallerUntilReleased) {
  const struct {
    const char* what;
    ShareMount::Call call;
    const char* before;    // what the caller said at the held moment
    const char* answered;  // and at its end, the call answered
    const char* failed;    // or failed
  } cases[] = {
      {"open", ShareMount::Call::kOpen, "", "orc", "E"},
      {"read past an offset", ShareMount::Call::kRead, "on", "onrc", "onE"},
      {"close", ShareMount::Call::kClose, "or", "orc", "orE"},
  };
  for (const auto& c : cases) {
    for (const bool answer : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (answer ? ", answered" : ", failed"));
      Caller caller;
      ShareMount share(source_);  // left before the caller
      SKIP_UNLESS_SHARE(share);
      if (c.call == ShareMount::Call::kOpen) {
        ASSERT_TRUE(share.HoldOpen(kTrack));
      }
      if (c.call == ShareMount::Call::kRead) {
        ASSERT_TRUE(share.HoldReadPast(kHeldAt, kTrack));
      }
      if (c.call == ShareMount::Call::kClose) {
        ASSERT_TRUE(share.HoldClose(kTrack));
      }
      caller.Start(share.PathOf(kTrack), track_);
      long long offset = -1;
      ASSERT_TRUE(share.WaitHeld(c.call, kTrack, milliseconds(10000), &offset));
      if (c.call == ShareMount::Call::kRead) {
        EXPECT_EQ(offset, kHeldAt);
      }
      EXPECT_EQ(caller.Said(kStillHeld), c.before);
      EXPECT_EQ(share.HeldCount(), 1);
      EXPECT_EQ(share.Release(answer), 1);
      const BoundedChildResult end = caller.Finish(milliseconds(10000));
      EXPECT_TRUE(end.ended) << end.Describe();
      EXPECT_EQ(end.output, answer ? c.answered : c.failed);
      EXPECT_EQ(share.HeldCount(), 0);
    }
  }
}

// Each slowed call takes at least its delay, and still answers with the source's bytes.
TEST_F(ShareMountTest, ASlowedCallTakesAtLeastItsDelay) {
  ShareMount share(source_);
  SKIP_UNLESS_SHARE(share);
  constexpr int kDelayMs = 200;
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  for (const char* call : {"open", "read", "close"}) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(share.Plain());
    const std::string which = call;
    if (which == "open") {
      ASSERT_TRUE(share.SlowOpen(kDelayMs, kTrack));
    }
    auto start = std::chrono::steady_clock::now();
    const int fd = open(share.PathOf(kTrack).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (which == "open") {
      EXPECT_GE(since(start), kDelayMs);
    }
    if (which == "read") {
      ASSERT_TRUE(share.SlowReads(kDelayMs, kTrack));
    }
    std::vector<char> first(4096);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(fd, first.data(), first.size()), ssize_t(first.size()));
    if (which == "read") {
      EXPECT_GE(since(start), kDelayMs);
    }
    EXPECT_TRUE(std::equal(first.begin(), first.end(), track_.begin()));
    if (which == "close") {
      ASSERT_TRUE(share.SlowClose(kDelayMs, kTrack));
    }
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(close(fd), 0);
    if (which == "close") {
      EXPECT_GE(since(start), kDelayMs);
    }
  }
}

// Leaving the scope with a request held answers it and unmounts: the caller goes on to its end and
// the folder is gone. A server killed with a request held frees its caller (the call fails) and
// its mount goes with it.
TEST_F(ShareMountTest, NoMountOutlivesTheShareWithARequestHeld) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "server killed" : "scope left");
    Caller caller;
    std::string folder;
    {
      ShareMount share(source_);
      SKIP_UNLESS_SHARE(share);
      folder = share.Folder();
      ASSERT_TRUE(share.HoldOpen());
      caller.Start(share.PathOf(kTrack), track_);
      ASSERT_TRUE(share.WaitHeld(ShareMount::Call::kOpen, kTrack, milliseconds(10000)));
      if (killed) {
        kill(share.ServerPid(), SIGKILL);
        EXPECT_TRUE(test_share::WaitUnmounted(folder, Scaled(milliseconds(10000))));
        const BoundedChildResult end = caller.Finish(milliseconds(10000));
        EXPECT_TRUE(end.ended) << end.Describe();
        EXPECT_EQ(end.output, "x");  // the connection ended
      }
    }
    EXPECT_FALSE(test_share::IsMounted(folder));
    EXPECT_FALSE(std::filesystem::exists(folder));
    if (!killed) {
      const BoundedChildResult end = caller.Finish(milliseconds(10000));
      EXPECT_TRUE(end.ended) << end.Describe();
      // Answered at the scope's end; its reads then met the mount's end or finished first.
      EXPECT_EQ(end.output.substr(0, 1), "o") << end.output;
    }
  }
}

// The test command's switch: without a FUSE device a share test skips and says why, or fails under
// VELLIN_REQUIRE_FUSE. Each case runs this test again in a process of its own.
TEST_F(ShareMountTest, WithoutFuseAShareTestSkipsOrFailsUnderTheSwitch) {
  if (InOwnProcess()) {
    ShareMount share(source_);
    SKIP_UNLESS_SHARE(share);
    ADD_FAILURE() << "a share was mounted without its device";
    return;
  }
  const std::string missing = source_ + "/no fuse";
  const struct {
    const char* required;  // the switch's value, or null for none
    bool fails;
  } cases[] = {{"1", true}, {nullptr, false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.required ? std::string("VELLIN_REQUIRE_FUSE=") + c.required : "no VELLIN_REQUIRE_FUSE");
    const BoundedChildResult run = RunCurrentTestInOwnProcess(
        milliseconds(20000),
        {{test_share::kDeviceVariable, missing.c_str()}, {"VELLIN_REQUIRE_FUSE", c.required}});
    ASSERT_FALSE(run.timedOut) << run.Describe();
    const std::string why = "no FUSE device (" + missing + ") on this machine: No such file or directory";
    if (c.fails) {
      EXPECT_EQ(run.exitCode, 1) << run.Describe();
      EXPECT_NE(run.output.find(why + ", and VELLIN_REQUIRE_FUSE is set"), std::string::npos) << run.output;
    } else {
      EXPECT_TRUE(run.ended && run.skipped) << run.Describe();
      EXPECT_EQ(run.skipReason, why);
    }
  }
}

}  // namespace
