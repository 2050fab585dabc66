// Windows of other processes of the same user, through the runtime folder (root/runtime/windows):
//   <pid>.windows  the process's top-level windows and its children of the shared desktop shell's
//                  windows (binary records, rewritten on each change)
//   <pid>.sock     a Unix datagram socket the process reads in its message pumps
//   messages       the registered window message names, held by every process that registered
//                  one (base/runtime_files.h)
// Entries and datagrams that are not well formed or not the user's are refused and logged.
#include <platform_testing.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"
#include "base/process_end.h"
#include "base/runtime_files.h"
#include "window/window_state.h"

namespace winlayer {
namespace {

constexpr uint32_t kEntryMagic = 0x314E5756;   // "VWN1"
constexpr uint32_t kPacketMagic = 0x314D5756;  // "VWM1"
constexpr uint32_t kMaxEntryWindows = 4096;

struct EntryHeader {
  uint32_t magic, version, pid, count;
};
struct EntryRecord {
  uint64_t hwnd;
  // parent: 0 for a top-level window, else the shell window it is a child of (the shell's handles
  // carry no process id, so 32 bits hold them).
  uint32_t tid, style, exStyle, parent;
  char className[256];
  char title[256];
};
static_assert(sizeof(EntryHeader) == 16 && sizeof(EntryRecord) == 536, "runtime entry layout");

enum PacketKind : uint32_t { kPost = 1, kSend = 2, kReply = 3 };
struct Packet {
  uint32_t magic, kind, senderPid, msg;
  uint64_t hwnd, wParam;
  int64_t lParam;
  uint64_t id;
  int64_t result;
};
static_assert(sizeof(Packet) == 56, "runtime packet layout");

std::mutex g_mutex;  // never held while taking Lock()
std::atomic<int> g_fd{-1};
std::string g_endpointDir;  // the path of the folder of this process's socket
int g_endpointDirFd = -1;   // that folder, open
std::atomic<uint64_t> g_nextSendId{1};
std::map<uint64_t, int64_t> g_replies;
std::set<uint64_t> g_pending;  // sends still waiting; a late reply to any other is dropped
std::vector<std::string> g_refusals;
std::atomic<int64_t> g_pretendUid{-1};
std::map<std::string, UINT> g_registeredCache;  // lower-case name -> number, under g_mutex
// The message-name file, held while this process knows numbers from it (under g_mutex).
int g_messagesFd = -1;
int g_messagesDir = -1;
std::string g_messagesPath;
// The folder was refused: the numbers hold in this process only (g_registeredCache).
bool g_messagesLocal = false;
pid_t g_messagesOpener = 0;
// The process's end took its entries away: another thread publishing as the process goes must
// not make them again.
bool g_ended = false;

uint32_t UserId() {
  int64_t pretend = g_pretendUid;
  return pretend >= 0 ? static_cast<uint32_t>(pretend) : static_cast<uint32_t>(geteuid());
}

std::string WindowsPath() { return layer::RootDir() + "/runtime/windows"; }

// runtime/windows, open without following a link; -1 when it is refused (told once).
int OpenWindowsFolder() {
  const int dir = layer::OpenRuntimeFolder("runtime/windows", true);
  if (dir >= 0) fchmod(dir, 0700);
  return dir;
}

struct WindowsFolder {
  int fd = OpenWindowsFolder();
  WindowsFolder() = default;
  WindowsFolder(const WindowsFolder&) = delete;
  WindowsFolder& operator=(const WindowsFolder&) = delete;
  ~WindowsFolder() {
    if (fd >= 0) close(fd);
  }
};


void Refuse(const std::string& what) {
  OutputDebugStringA(("Refused runtime entry: " + what + "\n").c_str());
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_refusals.size() < 1000) g_refusals.push_back(what);
}

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ProcessAlive(DWORD pid) { return layer::ProcessAlive(static_cast<pid_t>(pid)); }

void RemoveOwnEntries(int dir) {
  if (dir < 0) return;
  const std::string base = std::to_string(getpid());
  layer::RemoveEntryOfKind(dir, base + ".windows", S_IFREG);
  layer::RemoveEntryOfKind(dir, base + ".sock", S_IFSOCK);
}

void CloseEndpointLocked() {
  int fd = g_fd.exchange(-1);
  if (fd >= 0) close(fd);
  RemoveOwnEntries(g_endpointDirFd);
  if (g_endpointDirFd >= 0) close(g_endpointDirFd);
  g_endpointDirFd = -1;
  g_endpointDir.clear();
}

void LetGoOfMessagesLocked() {
  layer::LetGoHeldFile(g_messagesFd, g_messagesDir, "messages", g_messagesOpener);
  if (g_messagesDir >= 0) close(g_messagesDir);
  g_messagesFd = -1;
  g_messagesDir = -1;
  g_messagesPath.clear();
  g_messagesLocal = false;
  g_registeredCache.clear();
}

}  // namespace

void TakeAwayWindowEntries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ended = true;
  CloseEndpointLocked();
}

void LetGoOfMessageNames() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ended = true;
  LetGoOfMessagesLocked();
}

namespace {

// The socket of this process in the current root's runtime folder; made on first need.
// A refused folder gives none: the process's windows are then not published to others.
int Endpoint() {
  const std::string dirPath = WindowsPath();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_ended) return -1;
  if (g_fd >= 0 && g_endpointDir == dirPath) return g_fd;
  CloseEndpointLocked();
  layer::RemoveRuntimeLeftovers();
  const int dir = OpenWindowsFolder();
  if (dir < 0) return -1;
  const std::string name = std::to_string(getpid()) + ".sock", path = layer::PathThroughFolder(dir, name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    close(dir);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  layer::RemoveEntryOfKind(dir, name, S_IFSOCK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    OutputDebugStringA(("Cannot bind the runtime socket " + dirPath + "/" + name + "\n").c_str());
    close(fd);
    close(dir);
    return -1;
  }
  fchmodat(dir, name.c_str(), 0600, 0);
  g_endpointDir = dirPath;
  g_endpointDirFd = dir;
  g_fd = fd;
  // The end takes them away (base/process_end.cpp).
  layer::WatchProgramExit();
  return fd;
}

void ResetRemote() {
  std::lock_guard<std::mutex> lock(g_mutex);
  CloseEndpointLocked();
  LetGoOfMessagesLocked();
  g_replies.clear();
  g_pending.clear();
  g_refusals.clear();
  g_pretendUid = -1;
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetRemote); }
} g_registrar;

bool FieldIsText(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

// Reads one process's entry; false (and a logged refusal) when it is not well formed or foreign.
bool ReadEntry(int dir, const std::string& name, DWORD pid, std::vector<PeerWindow>* out) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  std::string reason;
  if (ok && !S_ISREG(st.st_mode)) reason = "not a file";
  if (ok && reason.empty() && st.st_uid != UserId()) reason = "owned by another user";
  if (ok && reason.empty() &&
      (st.st_size < static_cast<off_t>(sizeof(EntryHeader)) ||
       st.st_size > static_cast<off_t>(sizeof(EntryHeader) + kMaxEntryWindows * sizeof(EntryRecord)) ||
       (st.st_size - sizeof(EntryHeader)) % sizeof(EntryRecord) != 0))
    reason = "bad size";
  std::vector<char> bytes;
  if (ok && reason.empty()) {
    bytes.resize(static_cast<size_t>(st.st_size));
    ok = read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  close(fd);
  if (!ok) return false;
  EntryHeader header{};
  if (reason.empty()) {
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (header.magic != kEntryMagic || header.version != 1)
      reason = "not a window list";
    else if (header.pid != pid)
      reason = "process id differs from the name";
    else if (sizeof(EntryHeader) + header.count * sizeof(EntryRecord) != bytes.size())
      reason = "bad size";
  }
  std::vector<PeerWindow> windows;
  for (uint32_t i = 0; reason.empty() && i < header.count; ++i) {
    EntryRecord r;
    std::memcpy(&r, bytes.data() + sizeof(EntryHeader) + i * sizeof(EntryRecord), sizeof(r));
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.hwnd));
    if (ProcessOfHandle(h) != pid || !FieldIsText(r.className, sizeof(r.className)) ||
        !FieldIsText(r.title, sizeof(r.title))) {
      reason = "malformed window record";
      break;
    }
    HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.parent));
    windows.push_back({h, pid, r.tid, r.style, r.exStyle, r.className, r.title, parent});
  }
  if (!reason.empty()) {
    Refuse(name + ": " + reason);
    return false;
  }
  out->insert(out->end(), windows.begin(), windows.end());
  return true;
}

// The socket path of a peer in the open folder dir, when it is a socket of the user.
bool PeerSocket(DWORD pid, int dir, sockaddr_un* addr) {
  const std::string name = std::to_string(pid) + ".sock", path = layer::PathThroughFolder(dir, name);
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != UserId()) {
    Refuse(std::to_string(pid) +
           ".sock: " + (S_ISSOCK(st.st_mode) ? "owned by another user" : "not a socket"));
    return false;
  }
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SendPacket(DWORD pid, const Packet& p) {
  int fd = Endpoint();
  if (fd < 0) return false;
  WindowsFolder folder;
  sockaddr_un addr;
  if (folder.fd < 0 || !PeerSocket(pid, folder.fd, &addr)) return false;
  for (int attempt = 0; attempt < 200; ++attempt) {
    ssize_t n = sendto(fd, &p, sizeof(p), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (n == static_cast<ssize_t>(sizeof(p))) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    layer::WaitForNotify(1);  // the receiver's buffer is full: give it a moment
  }
  return false;
}

bool KnownPeerWindow(HWND hwnd) {
  for (const auto& w : PeerWindows())
    if (w.hwnd == hwnd) return true;
  return false;
}

void Deliver(const Packet& p) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(p.hwnd));
  if (p.kind == kReply) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_pending.count(p.id)) g_replies[p.id] = p.result;
    }
    layer::NotifyWaiters();
    return;
  }
  if (ProcessOfHandle(hwnd) != CurrentProcessId() || CarriesPointer(p.msg, static_cast<LPARAM>(p.lParam))) {
    Refuse("message for a window that is not this process's");
    return;
  }
  std::function<void(LRESULT)> reply;
  if (p.kind == kSend) {
    DWORD sender = p.senderPid;
    uint64_t id = p.id;
    reply = [sender, id](LRESULT r) {
      Packet answer{kPacketMagic, kReply, CurrentProcessId(), 0, 0, 0, 0, id, static_cast<int64_t>(r)};
      SendPacket(sender, answer);
    };
  }
  QueueFromOutside(hwnd, p.msg, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam),
                   std::move(reply));
}

}  // namespace

std::vector<PeerWindow> PeerTopLevelWindows() {
  std::vector<PeerWindow> out;
  for (PeerWindow& w : PeerWindows())
    if (!w.parent) out.push_back(std::move(w));
  return out;
}

std::vector<PeerWindow> PeerChildWindows(HWND shellParent) {
  std::vector<PeerWindow> out;
  for (PeerWindow& w : PeerWindows())
    if (w.parent && w.parent == shellParent) out.push_back(std::move(w));
  return out;
}

std::vector<PeerWindow> PeerWindows() {
  std::vector<PeerWindow> out;
  WindowsFolder folder;
  const int copy = folder.fd < 0 ? -1 : fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = copy < 0 ? nullptr : fdopendir(copy);
  if (!d) {
    if (copy >= 0) close(copy);
    return out;
  }
  std::vector<std::pair<DWORD, std::string>> entries;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    const std::string suffix = ".windows";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const pid_t pid = layer::WindowEntryPid(name);
    if (pid == 0) {
      Refuse(name + ": not a process entry");
      continue;
    }
    if (static_cast<DWORD>(pid) == CurrentProcessId()) continue;
    entries.push_back({static_cast<DWORD>(pid), name});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end());
  for (const auto& [pid, name] : entries) {
    if (!ProcessAlive(pid)) continue;  // left behind by a process that ended
    ReadEntry(folder.fd, name, pid, &out);
  }
  return out;
}

void PublishTopLevelWindows() {
  std::vector<EntryRecord> records;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    std::vector<HWND> published = TopLevelOrder();
    for (HWND h : LocalShellChildren()) published.push_back(h);
    for (HWND h : published) {
      auto w = FindWindowRecord(h);
      if (!w || w->thread == 0 || w->destroying) continue;
      EntryRecord r{};
      r.hwnd = reinterpret_cast<uintptr_t>(h);
      r.tid = w->thread, r.style = w->style, r.exStyle = w->exStyle;
      r.parent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w->parent));
      std::snprintf(r.className, sizeof(r.className), "%s", w->className.c_str());
      std::snprintf(r.title, sizeof(r.title), "%s", w->title.c_str());
      records.push_back(r);
    }
  }
  if (records.empty() && g_fd < 0) return;  // nothing published yet, nothing to take back
  if (Endpoint() < 0) return;
  const std::string name = std::to_string(getpid()) + ".windows", tmp = name + ".tmp";
  EntryHeader header{kEntryMagic, 1, CurrentProcessId(), static_cast<uint32_t>(records.size())};
  std::lock_guard<std::mutex> lock(g_mutex);
  // Beside the socket; none when another thread took it away meanwhile.
  const int dir = g_endpointDirFd;
  if (g_ended || dir < 0) return;
  // Only plain files are written and replaced: a named pipe in their place must not hold it up.
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) return;
  int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  bool ok = write(fd, &header, sizeof(header)) == static_cast<ssize_t>(sizeof(header));
  if (!records.empty())
    ok = ok && write(fd, records.data(), records.size() * sizeof(EntryRecord)) ==
                   static_cast<ssize_t>(records.size() * sizeof(EntryRecord));
  close(fd);
  if (ok)
    renameat(dir, tmp.c_str(), dir, name.c_str());
  else
    layer::RemoveEntryOfKind(dir, tmp, S_IFREG);
}

void ReceiveFromPeers() {
  int fd = g_fd;
  if (fd < 0) return;
  for (int i = 0; i < 256; ++i) {
    Packet p{};
    char control[CMSG_SPACE(sizeof(ucred))];
    // One byte more than a packet tells an oversized datagram from a good one.
    char extra[sizeof(Packet) + 1];
    iovec iov{extra, sizeof(extra)};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return;
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    if (!cred || cred->uid != UserId()) {
      Refuse("datagram from another user");
      continue;
    }
    if (n != static_cast<ssize_t>(sizeof(Packet)) || (mh.msg_flags & MSG_TRUNC)) {
      Refuse("datagram of a bad size");
      continue;
    }
    std::memcpy(&p, extra, sizeof(p));
    if (p.magic != kPacketMagic || p.kind < kPost || p.kind > kReply ||
        p.senderPid != static_cast<uint32_t>(cred->pid)) {
      Refuse("malformed datagram");
      continue;
    }
    Deliver(p);
  }
}

bool PostToPeer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!KnownPeerWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  Packet p{
      kPacketMagic, kPost, CurrentProcessId(), msg, reinterpret_cast<uintptr_t>(hwnd), wParam, lParam, 0, 0};
  if (!SendPacket(ProcessOfHandle(hwnd), p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

bool SendToPeer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result) {
  if (!KnownPeerWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  uint64_t id = g_nextSendId++;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending.insert(id);
  }
  struct Forget {
    uint64_t id;
    ~Forget() {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_pending.erase(id);
      g_replies.erase(id);
    }
  } forget{id};
  Packet p{kPacketMagic, kSend, CurrentProcessId(), msg, reinterpret_cast<uintptr_t>(hwnd), wParam, lParam,
           id,           0};
  if (!SendPacket(ProcessOfHandle(hwnd), p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    ReceiveFromPeers();
    AnswerSentMessages();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_replies.find(id);
      if (it != g_replies.end()) {
        if (result) *result = static_cast<LRESULT>(it->second);
        g_replies.erase(it);
        return true;
      }
    }
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (timeoutMs != INFINITE && elapsed.count() >= timeoutMs) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    if (!ProcessAlive(ProcessOfHandle(hwnd))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    layer::WaitForNotify(2);
  }
}

bool CarriesPointer(UINT msg, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_COPYDATA:
    case WM_NCCALCSIZE:
      return true;
    case WM_SETTINGCHANGE:
    case WM_POWERBROADCAST:
    case WM_DEVICECHANGE:
      return lParam != 0;
    default:
      return false;
  }
}

}  // namespace winlayer

using namespace winlayer;

extern "C" UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name || std::strlen(name) > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = Lower(name);
  const std::string path = WindowsPath() + "/messages";
  std::lock_guard<std::mutex> lock(g_mutex);
  // The numbers of another root do not hold in this one.
  if (g_messagesPath != path) {
    LetGoOfMessagesLocked();
    g_messagesPath = path;
  }
  auto cached = g_registeredCache.find(key);
  if (cached != g_registeredCache.end()) return cached->second;
  // The process's end let go of the file: a thread still registering as the process goes must not
  // make it again.
  if (g_ended) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The numbers this process got stay the same for every process while it holds the file.
  const bool holding = g_messagesFd >= 0;
  int dir = -1, fd = holding ? g_messagesFd : -1;
  if (!holding && !g_messagesLocal) {
    dir = OpenWindowsFolder();
    // Waits while another process changes the file; the end of the process stops the wait (EINTR).
    if (dir >= 0) fd = layer::OpenHeldFile(dir, "messages", true);
    const int error = errno;
    if (dir < 0 || (fd < 0 && error == layer::kNotPlainFile)) {
      // A refused folder, or something else than a file in the file's place (told once).
      if (dir >= 0) close(dir);
      g_messagesLocal = true;
    } else if (fd < 0) {
      close(dir);
      SetLastError(error == EINTR ? ERROR_OPERATION_ABORTED : ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  if (g_messagesLocal) {
    // The names are numbered for this process alone.
    UINT highest = 0xBFFF;
    for (const auto& entry : g_registeredCache) highest = std::max(highest, entry.second);
    if (highest >= 0xFFFF) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return 0;
    }
    return g_registeredCache[key] = highest + 1;
  }
  if (holding && !layer::LockContent(fd)) {
    SetLastError(errno == EINTR ? ERROR_OPERATION_ABORTED : ERROR_ACCESS_DENIED);
    return 0;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != UserId() || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    layer::UnlockContent(fd);
    if (!holding) {
      close(fd);
      close(dir);
    }
    OutputDebugStringA("Refused runtime entry: messages: owned by another user or too large\n");
    g_refusals.push_back("messages: owned by another user or too large");
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (!holding) {
    layer::HoldFile(fd);
    g_messagesFd = fd;
    g_messagesDir = dir;
    g_messagesOpener = getpid();
    layer::WatchProgramExit();
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t got = pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // One "number name" line each; damaged lines are skipped.
  UINT highest = 0xBFFF, found = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    char* stop = nullptr;
    unsigned long number = std::strtoul(line.c_str(), &stop, 16);
    if (stop != line.c_str() + space || number < 0xC000 || number > 0xFFFF) continue;
    std::string lineName = Lower(line.substr(space + 1));
    highest = std::max<UINT>(highest, static_cast<UINT>(number));
    if (lineName == key && !found) found = static_cast<UINT>(number);
  }
  if (!found && highest < 0xFFFF) {
    found = highest + 1;
    char line[300];
    int len = std::snprintf(line, sizeof(line), "%s%04X %s\n",
                            (!text.empty() && text.back() != '\n') ? "\n" : "", found, name);
    if (pwrite(fd, line, static_cast<size_t>(len), static_cast<off_t>(text.size())) != len) found = 0;
  }
  layer::UnlockContent(fd);
  if (!found) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  g_registeredCache[key] = found;
  return found;
}

namespace platform_testing {

void SetRuntimeUserId(int64_t uid) { winlayer::g_pretendUid = uid; }

std::vector<std::string> RefusedRuntimeEntries() {
  std::lock_guard<std::mutex> lock(winlayer::g_mutex);
  return winlayer::g_refusals;
}

}  // namespace platform_testing
