// share_fs SOURCE MOUNTPOINT [--hold-limit=SECONDS]
//
// A small read-only user-space file system for the tests: it serves the plain files of the SOURCE
// folder at MOUNTPOINT, and holds or slows the requests the tests name, as a network share does when
// it stops answering or answers slowly. A request it holds keeps its caller waiting in the kernel
// until the test releases it; killing this process frees every caller, and a watcher process of its
// own then unmounts the folder.
//
// Commands, one a line on standard input, each acknowledged with a line on standard output:
//   hold open NAME            an open of NAME is held ("*" for every file)     -> ok
//   slow open MS NAME         an open of NAME is answered after MS ms           -> ok
//   hold read OFFSET NAME     a read of NAME at or past OFFSET is held          -> ok
//   hold read FROM-TO NAME    a read of NAME at or past FROM and before TO is held -> ok
//   slow read MS NAME         every read of NAME is answered after MS ms        -> ok
//   hold close NAME           a close (flush) of NAME is held                   -> ok
//   hold close past N NAME    a close of NAME by an opener that read N bytes or more of it is
//                             held (its opens are then without the page cache)  -> ok
//   slow close MS NAME        a close (flush) of NAME is answered after MS ms   -> ok
//   release answer|fail       every held request answered (or failed with EIO), and the holds
//                             dropped (the slowing stays)                        -> ok released N
//   plain                     every rule dropped, everything waiting answered   -> ok
//   count                     how many requests are held now                    -> holding N
// Lines it writes by itself: "ready max_read=N max_readahead=N max_background=N" once the kernel's
// first request is answered, and "held KIND OFFSET NAME" the moment a request is held (KIND open,
// read or close; OFFSET that of the read, 0 for the others). A request held for longer than the
// hold limit (300 s unless given) is failed with EIO and a line on standard error. At the end of
// standard input, or on SIGTERM, SIGINT or SIGHUP, everything held is failed and the folder is
// unmounted. Errors go to standard error.
//
// Reads reach this process through the kernel's page cache with its read-ahead on, as on a real
// share: a read request may start past what the caller asked for. A file opened while a read hold
// is armed for it is opened without the page cache (direct_io): each request is then the caller's
// own read, and one that reaches past the held offset is answered short, up to the offset, so the
// caller gets every byte before it and its next read is the one held. In page-cache mode a request
// that starts before the offset is answered whole. So is a file opened while a close hold past a
// count of bytes is armed for it: what each opener read is then its own.
#define FUSE_USE_VERSION 31
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../mount_table.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Kind { kOpen, kRead, kClose, kKinds };
const char* const kKindNames[kKinds] = {"open", "read", "close"};

// What is in force for one name (or "*"): -1 for nothing.
struct Rules {
  // open: 0 when held; read: the offset; close: the bytes its opener read at least (0: any close)
  long long holdAt[kKinds] = {-1, -1, -1};
  long long readHeldBefore = -1;  // a held read starts before this offset; -1: anywhere past holdAt
  long long slowMs[kKinds] = {-1, -1, -1};
};

// A request that waits for its answer: held until released, or slowed until its time.
struct Waiting {
  Kind kind;
  std::string name;
  std::function<void()> answer;
  std::function<void()> fail;  // with EIO
};

// An open file of the share.
struct OpenFile {
  int fd;
  std::string name;
  bool direct;
  std::atomic<long long> readTo{0};  // the furthest byte asked by a read of this opener
};

struct Share {
  std::string source;
  double holdLimitSeconds = 300;
  fuse_session* session = nullptr;
  pthread_t loopThread;

  std::mutex lock;
  std::condition_variable timerWake;
  bool ending = false;
  std::map<std::string, Rules> rules;
  std::map<std::string, fuse_ino_t> inodes;
  std::vector<std::string> names;  // by inode - 2
  unsigned long long nextId = 1;
  std::map<unsigned long long, Waiting> held;
  struct Timed {
    Clock::time_point when;
    unsigned long long heldId;  // a hold's limit; 0 for a slowed request
    std::shared_ptr<Waiting> slowed;
  };
  std::multimap<Clock::time_point, Timed> timers;
};

Share g_share;
std::mutex g_outputLock;

// One whole line on standard output, never interleaved with another.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_outputLock);
  const std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The rule of that kind in force for the name: its own, or the one for every file.
long long RuleOf(const std::map<std::string, Rules>& rules, const std::string& name, Kind kind, bool hold) {
  for (const std::string& key : {name, std::string("*")}) {
    const auto it = rules.find(key);
    if (it == rules.end()) continue;
    const long long value = hold ? it->second.holdAt[kind] : it->second.slowMs[kind];
    if (value >= 0) return value;
  }
  return -1;
}

// Answers the request now, holds it, or answers it after its delay, as the rules say. `heldAt` is
// whether a hold of this kind applies to this request.
void Serve(Kind kind, const std::string& name, long long offset, bool holdApplies,
           std::function<void()> answer, std::function<void()> fail) {
  std::unique_lock<std::mutex> guard(g_share.lock);
  if (holdApplies && !g_share.ending) {
    const unsigned long long id = g_share.nextId++;
    g_share.held[id] = Waiting{kind, name, std::move(answer), std::move(fail)};
    const auto limit =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(g_share.holdLimitSeconds * 1000));
    g_share.timers.emplace(limit, Share::Timed{limit, id, nullptr});
    g_share.timerWake.notify_all();
    guard.unlock();
    Say(std::string("held ") + kKindNames[kind] + " " + std::to_string(offset) + " " + name);
    return;
  }
  const long long slowMs = RuleOf(g_share.rules, name, kind, false);
  if (slowMs > 0 && !g_share.ending) {
    const auto when = Clock::now() + std::chrono::milliseconds(slowMs);
    g_share.timers.emplace(
        when, Share::Timed{when, 0, std::make_shared<Waiting>(Waiting{kind, name, answer, fail})});
    g_share.timerWake.notify_all();
    return;
  }
  guard.unlock();
  answer();
}

// Answers (or fails) every held request and drops the holds; with `everything`, also every slowed
// request and every rule. Returns how many were held.
size_t ReleaseAll(bool answer, bool everything) {
  std::vector<Waiting> out;
  size_t heldCount;
  {
    std::lock_guard<std::mutex> guard(g_share.lock);
    for (auto& entry : g_share.held) out.push_back(std::move(entry.second));
    heldCount = out.size();
    g_share.held.clear();
    for (auto it = g_share.timers.begin(); it != g_share.timers.end();) {
      if (it->second.heldId) {
        it = g_share.timers.erase(it);
      } else if (everything) {
        out.push_back(std::move(*it->second.slowed));
        it = g_share.timers.erase(it);
      } else {
        ++it;
      }
    }
    if (everything) {
      g_share.rules.clear();
    } else {
      for (auto& entry : g_share.rules)
        for (long long& at : entry.second.holdAt) at = -1;
    }
  }
  for (Waiting& w : out) (answer ? w.answer : w.fail)();
  return heldCount;
}

// Answers slowed requests at their time and fails holds that outlived the limit.
void RunTimers() {
  std::unique_lock<std::mutex> guard(g_share.lock);
  while (!g_share.ending) {
    if (g_share.timers.empty()) {
      g_share.timerWake.wait(guard);
      continue;
    }
    const auto first = g_share.timers.begin();
    if (first->first > Clock::now()) {
      g_share.timerWake.wait_until(guard, first->first);
      continue;
    }
    Share::Timed timed = std::move(first->second);
    g_share.timers.erase(first);
    Waiting waiting;
    bool expired = false;
    if (timed.heldId) {
      const auto it = g_share.held.find(timed.heldId);
      if (it == g_share.held.end()) continue;
      waiting = std::move(it->second);
      g_share.held.erase(it);
      expired = true;
    } else {
      waiting = std::move(*timed.slowed);
    }
    guard.unlock();
    if (expired) {
      std::fprintf(stderr, "share_fs: a held %s of %s was failed after %g s: nothing released it\n",
                   kKindNames[waiting.kind], waiting.name.c_str(), g_share.holdLimitSeconds);
      waiting.fail();
    } else {
      waiting.answer();
    }
    guard.lock();
  }
}

// The inode number of a name, given on first sight.
fuse_ino_t InodeOf(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_share.lock);
  const auto it = g_share.inodes.find(name);
  if (it != g_share.inodes.end()) return it->second;
  g_share.names.push_back(name);
  return g_share.inodes[name] = g_share.names.size() + 1;
}

// The source file of an inode, or "" for none.
std::string NameOf(fuse_ino_t ino) {
  std::lock_guard<std::mutex> guard(g_share.lock);
  if (ino < 2 || ino - 2 >= g_share.names.size()) return "";
  return g_share.names[ino - 2];
}

bool StatFile(const std::string& name, fuse_ino_t ino, struct stat* st) {
  if (lstat((g_share.source + "/" + name).c_str(), st) != 0 || !S_ISREG(st->st_mode)) return false;
  st->st_ino = ino;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  return true;
}

void RootStat(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = FUSE_ROOT_ID;
  st->st_mode = S_IFDIR | 0555;
  st->st_nlink = 2;
}

void OnInit(void*, fuse_conn_info* conn) {
  // Many held read-aheads (background requests) at once, as with many entries of a share.
  conn->max_background = 1024;
  conn->congestion_threshold = 768;
  Say("ready max_read=" + std::to_string(conn->max_read) + " max_readahead=" +
      std::to_string(conn->max_readahead) + " max_background=" + std::to_string(conn->max_background));
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const fuse_ino_t ino = InodeOf(name);
  fuse_entry_param entry;
  std::memset(&entry, 0, sizeof entry);
  if (!StatFile(name, ino, &entry.attr)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  entry.ino = ino;
  entry.attr_timeout = 1;
  entry.entry_timeout = 1;
  fuse_reply_entry(req, &entry);
}

void OnGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st;
  if (ino == FUSE_ROOT_ID) {
    RootStat(&st);
  } else {
    const std::string name = NameOf(ino);
    if (name.empty() || !StatFile(name, ino, &st)) {
      fuse_reply_err(req, ENOENT);
      return;
    }
  }
  fuse_reply_attr(req, &st, 1);
}

void OnOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  // The listing as it is now, read by offset.
  auto* listing = new std::vector<std::string>{".", ".."};
  if (DIR* dir = opendir(g_share.source.c_str())) {
    while (dirent* d = readdir(dir)) {
      struct stat st;
      if (std::strcmp(d->d_name, ".") && std::strcmp(d->d_name, "..") &&
          lstat((g_share.source + "/" + d->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        listing->push_back(d->d_name);
    }
    closedir(dir);
  }
  fi->fh = reinterpret_cast<uint64_t>(listing);
  fuse_reply_open(req, fi);
}

void OnReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  const auto* listing = reinterpret_cast<const std::vector<std::string>*>(fi->fh);
  std::vector<char> buffer(size);
  size_t used = 0;
  for (size_t i = size_t(offset); i < listing->size(); ++i) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_mode = i < 2 ? S_IFDIR : S_IFREG;
    st.st_ino = i < 2 ? FUSE_ROOT_ID : InodeOf((*listing)[i]);
    const size_t n =
        fuse_add_direntry(req, buffer.data() + used, size - used, (*listing)[i].c_str(), &st, off_t(i + 1));
    if (n > size - used) break;
    used += n;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete reinterpret_cast<std::vector<std::string>*>(fi->fh);
  fuse_reply_err(req, 0);
}

void OnOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const std::string name = NameOf(ino);
  if (name.empty()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  bool holdOpen, direct;
  {
    std::lock_guard<std::mutex> guard(g_share.lock);
    holdOpen = RuleOf(g_share.rules, name, kOpen, true) >= 0;
    direct = RuleOf(g_share.rules, name, kRead, true) >= 0 || RuleOf(g_share.rules, name, kClose, true) > 0;
  }
  fuse_file_info answered = *fi;
  answered.direct_io = direct;
  answered.keep_cache = 0;
  Serve(
      kOpen, name, 0, holdOpen,
      [req, answered, name]() mutable {
        const int fd = open((g_share.source + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          fuse_reply_err(req, errno);
          return;
        }
        answered.fh = reinterpret_cast<uint64_t>(new OpenFile{fd, name, bool(answered.direct_io)});
        if (fuse_reply_open(req, &answered) != 0) {
          close(fd);
          delete reinterpret_cast<OpenFile*>(answered.fh);
        }
      },
      [req] { fuse_reply_err(req, EIO); });
}

// Answers a read with what the source holds there, at most `size` bytes.
void AnswerRead(fuse_req_t req, int fd, size_t size, off_t offset) {
  std::vector<char> buffer(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer.data() + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  fuse_reply_buf(req, buffer.data(), done);
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  auto* file = reinterpret_cast<OpenFile*>(fi->fh);
  const long long end = offset + off_t(size);
  for (long long seen = file->readTo; seen < end && !file->readTo.compare_exchange_weak(seen, end);) {
  }
  long long heldAt, heldBefore = -1;
  {
    std::lock_guard<std::mutex> guard(g_share.lock);
    heldAt = RuleOf(g_share.rules, file->name, kRead, true);
    // The range goes with the rule in force: the name's own, else the one for every file.
    for (const std::string& key : {file->name, std::string("*")}) {
      const auto it = g_share.rules.find(key);
      if (it != g_share.rules.end() && it->second.holdAt[kRead] >= 0) {
        heldBefore = it->second.readHeldBefore;
        break;
      }
    }
  }
  if (heldBefore >= 0 && offset >= heldBefore) heldAt = -1;
  if (heldAt >= 0 && file->direct && offset < heldAt && offset + off_t(size) > heldAt) {
    // The bytes before the held offset, so that the caller's next read is the one held.
    AnswerRead(req, file->fd, size_t(heldAt - offset), offset);
    return;
  }
  const int fd = file->fd;
  Serve(
      kRead, file->name, offset, heldAt >= 0 && offset >= heldAt, [=] { AnswerRead(req, fd, size, offset); },
      [req] { fuse_reply_err(req, EIO); });
}

void OnFlush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  const auto* file = reinterpret_cast<const OpenFile*>(fi->fh);
  bool hold;
  {
    std::lock_guard<std::mutex> guard(g_share.lock);
    const long long past = RuleOf(g_share.rules, file->name, kClose, true);
    hold = past >= 0 && file->readTo >= past;
  }
  Serve(
      kClose, file->name, 0, hold, [req] { fuse_reply_err(req, 0); }, [req] { fuse_reply_err(req, EIO); });
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  auto* file = reinterpret_cast<OpenFile*>(fi->fh);
  close(file->fd);
  delete file;
  fuse_reply_err(req, 0);
}

// Parses "WORD NUMBER REST" / "WORD REST"; false when the number is missing or bad.
bool SplitNumber(const std::string& text, long long* number, std::string* rest) {
  const size_t space = text.find(' ');
  if (space == std::string::npos || space == 0) return false;
  char* end = nullptr;
  const std::string digits = text.substr(0, space);
  *number = std::strtoll(digits.c_str(), &end, 10);
  if (*end != '\0' || *number < 0) return false;
  *rest = text.substr(space + 1);
  return !rest->empty();
}

// Runs one command line; the line it answers with.
std::string Command(const std::string& line) {
  if (line == "count") {
    std::lock_guard<std::mutex> guard(g_share.lock);
    return "holding " + std::to_string(g_share.held.size());
  }
  if (line == "plain") {
    ReleaseAll(true, true);
    return "ok";
  }
  if (line == "release answer" || line == "release fail")
    return "ok released " + std::to_string(ReleaseAll(line == "release answer", false));
  for (int k = 0; k < kKinds; ++k) {
    const Kind kind = Kind(k);
    const std::string holdPrefix = std::string("hold ") + kKindNames[k] + " ";
    const std::string slowPrefix = std::string("slow ") + kKindNames[k] + " ";
    long long number = 0;
    std::string name;
    if (line.compare(0, holdPrefix.size(), holdPrefix) == 0) {
      const std::string rest = line.substr(holdPrefix.size());
      long long before = -1;
      if (kind == kRead) {
        // "FROM-TO": a range.
        const size_t dash = rest.find('-');
        std::string range = rest;
        if (dash != std::string::npos && dash < rest.find(' ')) {
          std::string after;
          if (!SplitNumber(rest.substr(dash + 1), &before, &after) || before <= 0)
            return "error bad range: " + line;
          range = rest.substr(0, dash) + " " + after;
        }
        if (!SplitNumber(range, &number, &name)) return "error no offset and name: " + line;
        if (before >= 0 && before <= number) return "error empty range: " + line;
      } else if (kind == kClose && rest.compare(0, 5, "past ") == 0) {
        if (!SplitNumber(rest.substr(5), &number, &name)) return "error no count and name: " + line;
      } else {
        name = rest;
      }
      if (name.empty()) return "error no name: " + line;
      std::lock_guard<std::mutex> guard(g_share.lock);
      g_share.rules[name].holdAt[kind] = number;
      if (kind == kRead) g_share.rules[name].readHeldBefore = before;
      return "ok";
    }
    if (line.compare(0, slowPrefix.size(), slowPrefix) == 0) {
      if (!SplitNumber(line.substr(slowPrefix.size()), &number, &name))
        return "error no delay and name: " + line;
      std::lock_guard<std::mutex> guard(g_share.lock);
      g_share.rules[name].slowMs[kind] = number;
      return "ok";
    }
  }
  return "error unknown command: " + line;
}

// Reads commands until standard input ends, then ends the file system.
void RunCommands() {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c != '\n') {
      line += c;
      continue;
    }
    Say(Command(line));
    line.clear();
  }
  fuse_session_exit(g_share.session);
  pthread_kill(g_share.loopThread, SIGTERM);
}

// fuse3's own helper (auto_unmount) leaves the mount in place when its look at the folder meets a
// request aborted by this process's end rather than a connection already closed, which a loaded
// machine makes happen. So a watcher of our own, a process that keeps nothing of this one but a
// pipe's end, unmounts the folder (lazily: a caller may still be inside) once this process is gone,
// where the same file system is still mounted there.
void WatchForEnd(const char* mountpoint) {
  const std::string device = mount_table::DeviceAt(mountpoint);
  int ends[2];
  if (device.empty() || pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0) std::fprintf(stderr, "share_fs: no watcher of the mount: %s\n", std::strerror(errno));
    close(ends[0]);
    return;  // the write end stays open here until this process ends
  }
  // The watcher: not the device, nor the test's control socket, nor the write end.
  setsid();
  if (ends[0] != 3) {
    dup2(ends[0], 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
  }
  close_range(4, ~0U, 0);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (null > 3) close(null);
  if (chdir("/") != 0) _exit(1);
  char c;
  while (read(3, &c, 1) < 0 && errno == EINTR) {
  }
  if (mount_table::DeviceAt(mountpoint) != device) _exit(0);
  execlp("fusermount3", "fusermount3", "-u", "-z", "-q", mountpoint, static_cast<char*>(nullptr));
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: share_fs SOURCE MOUNTPOINT [--hold-limit=SECONDS]\n");
    return 2;
  }
  // Nothing of the test's own stays open here (a pipe's end kept would hide its end from its reader).
  close_range(3, ~0U, 0);
  // The share stands for another machine, whose answers keep their time whatever the tests' machine
  // is doing: its threads (each made after this, so each takes it) go before the tests' own and
  // their busy loops where the process may raise its priority, else as the machine lets them.
  setpriority(PRIO_PROCESS, 0, -10);
  g_share.source = argv[1];
  const char* mountpoint = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strncmp(argv[i], "--hold-limit=", 13) == 0) g_share.holdLimitSeconds = std::atof(argv[i] + 13);
  }
  if (!(g_share.holdLimitSeconds > 0)) {
    std::fprintf(stderr, "share_fs: the hold limit is a number of seconds above 0\n");
    return 2;
  }

  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = OnInit;
  ops.lookup = OnLookup;
  ops.getattr = OnGetattr;
  ops.opendir = OnOpendir;
  ops.readdir = OnReaddir;
  ops.releasedir = OnReleasedir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.flush = OnFlush;
  ops.release = OnRelease;

  // auto_unmount: a helper of the mount removes it when this process ends in any way.
  char program[] = "share_fs", o[] = "-o", options[] = "ro,auto_unmount,fsname=share_fs,subtype=share_fs";
  char* args[] = {program, o, options};
  fuse_args fuseArgs = FUSE_ARGS_INIT(3, args);
  g_share.session = fuse_session_new(&fuseArgs, &ops, sizeof ops, nullptr);
  if (!g_share.session) return 1;
  if (fuse_set_signal_handlers(g_share.session) != 0 ||
      fuse_session_mount(g_share.session, mountpoint) != 0) {
    fuse_session_destroy(g_share.session);
    return 1;
  }
  WatchForEnd(mountpoint);
  g_share.loopThread = pthread_self();

  // The signals that end the file system reach the request loop only.
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  std::thread timers(RunTimers);
  std::thread(RunCommands).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  const int result = fuse_session_loop(g_share.session);

  {
    std::lock_guard<std::mutex> guard(g_share.lock);
    g_share.ending = true;
    g_share.timerWake.notify_all();
  }
  timers.join();
  ReleaseAll(false, true);
  fuse_session_unmount(g_share.session);
  fuse_remove_signal_handlers(g_share.session);
  fuse_session_destroy(g_share.session);
  // The command reader may still wait on standard input.
  std::fflush(nullptr);
  _exit(result == 0 || result == -EINTR ? 0 : 1);
}
