/*
 * Runs a second process, the peer, beside the test process and checks that windows, registered
 * messages and posted or sent messages work between the two, as they do on Windows. Both sides
 * meet under one root folder: the peer writes peer_ready.txt when it can be used and
 * peer_received.txt for what reached it, and the tests read those files back. Later tests write
 * entries, datagrams, links and folder modes under runtime by hand, then check which ones the
 * layer refuses, leaves alone or cleans up. Each fixture test starts on a fresh root and ends by
 * killing a remaining peer and resetting the layer.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <layer/notices.h>
#include <platform_testing.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/runtime_names.h"

extern char** environ;

namespace {

const char kReload[] = "QuorvantixReloadSettingsMessage";

// A file that doesn't exist reads as an empty string, so callers can poll for one that the peer
// has yet to write.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 2 ms until done() holds or ms have passed. The condition is tested before the clock,
// so one that already holds succeeds even with a limit of 0. done may have side effects:
// WaitPeerExit reaps the child inside it.
template <typename F>
bool WaitFor(F done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class WindowPeers : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override {
    // The test for a positive pid matters: kill(-1, SIGKILL) would signal every process this user
    // may signal. The child is ended and reaped before the layer is reset.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    platform_testing::ResetAll();
  }

  // Starts the peer and returns once its ready file has content. Since the wait looks just at that
  // file, one left by an earlier peer under the same root would end it at once, so it must be
  // removed before a second start. The ASSERT macros return from this helper alone; the calling
  // test goes on.
  void StartPeer(const char* cls, const char* title, int windows, const char* embed = nullptr) {
    std::string count = std::to_string(windows);
    // The list ends at its first null, so with embed left out the peer gets one argument fewer,
    // not an empty one.
    const char* args[] = {WINDOW_PEER_PATH, cls, title, kReload, count.c_str(), embed, nullptr};
    ASSERT_EQ(posix_spawn(&child_, WINDOW_PEER_PATH, nullptr, nullptr, const_cast<char**>(args), environ), 0);
    ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(root_ + "/peer_ready.txt").empty(); }));
  }

  // Gives the peer's exit code, or -1 if it was ended by a signal or didn't end in time. Polling
  // with WNOHANG keeps a stuck peer from blocking the test for good.
  int WaitPeerExit() {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(child_, &status, WNOHANG) == child_; });
    // The pid is forgotten once reaped, as the system may give it to another process and TearDown
    // would then kill that one.
    child_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string root_;
  pid_t child_ = -1;
};

UINT g_localReceived = 0;
LRESULT CALLBACK LocalProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Registered messages are numbered from 0xC000 to 0xFFFF, so creation and other system messages
  // don't disturb the record. The last one received wins, and tests set it to 0 before the step
  // they check.
  if (m >= 0xC000) g_localReceived = m;
  return DefWindowProcA(h, m, w, l);
}

HWND MakeLocalWindow() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &LocalProc;
  wc.lpszClassName = "Local";
  RegisterClassExA(&wc);
  return CreateWindowExA(0, "Local", "Mine", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

// Follows one peer with two top-level windows of the same class through lookup, posting, sending,
// a timeout, a broadcast and its exit.
TEST_F(WindowPeers, RegisteredMessageReachesAWindowFoundByClassInAnotherProcess) {
  StartPeer("GardenSceneWindow", "Garden", 2);
  UINT reload = RegisterWindowMessageA(kReload);
  EXPECT_GE(reload, 0xC000u);
  EXPECT_EQ(std::to_string(reload) + "\n", ReadWholeFile(root_ + "/peer_ready.txt"));  // same number there
  // Registered message names are compared without regard to case, so this spelling gives the same
  // number.
  EXPECT_EQ(RegisterWindowMessageA("quorvantixreloadsettingsmessage"), reload);
  EXPECT_NE(RegisterWindowMessageA("TaskbarCreated"), reload);

  HWND peer = FindWindowA("GardenSceneWindow", nullptr);
  ASSERT_NE(peer, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(peer, &pid);
  // The owner reported for the window is the real process id that posix_spawn gave.
  EXPECT_EQ(pid, static_cast<DWORD>(child_));
  char title[64];
  EXPECT_EQ(GetWindowTextA(peer, title, sizeof(title)), 6);
  EXPECT_STREQ(title, "Garden");
  EXPECT_TRUE(IsWindow(peer));

  EXPECT_TRUE(PostMessageA(peer, reload, 42, 7));
  DWORD_PTR answer = 0;
  // The peer answers WM_USER + 5 with wParam plus one: 10 gives 11 here, and 20 gives 21 below.
  EXPECT_TRUE(SendMessageTimeoutA(peer, WM_USER + 5, 10, 0, SMTO_NORMAL, 5000, &answer));
  EXPECT_EQ(answer, 11u);
  EXPECT_FALSE(SendMessageTimeoutA(peer, WM_USER + 6, 0, 0, SMTO_NORMAL, 30, &answer));  // hung: gives up
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_TRUE(SendMessageTimeoutA(peer, WM_USER + 5, 20, 0, SMTO_NORMAL, 5000, &answer));
  EXPECT_EQ(answer, 21u);  // not the hung call's late answer
  char text[] = "pointer";
  // WM_SETTEXT carries a pointer, which may no longer be valid when a posted message is handled,
  // so such messages can be sent but not posted.
  EXPECT_FALSE(PostMessageA(peer, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));

  // A broadcast reaches this process's window and both of the peer's.
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &LocalProc;
  wc.lpszClassName = "Local";
  RegisterClassExA(&wc);
  HWND local = CreateWindowExA(0, "Local", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(local, nullptr);
  g_localReceived = 0;
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, reload, 1, 0));
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_localReceived, reload);

  // A wParam of 0xDEAD tells the peer to end; it is still logged, as 57005 in decimal.
  EXPECT_TRUE(PostMessageA(peer, reload, 0xDEAD, 0));
  EXPECT_EQ(WaitPeerExit(), 0);
  // Each line holds which window got the message, then wParam and lParam. The direct post gives "1
  // 42 7", the broadcast gives one line for each of the two windows, and the ending message comes
  // last.
  EXPECT_EQ(ReadWholeFile(root_ + "/peer_received.txt"), "1 42 7\n1 1 0\n0 1 0\n1 57005 0\n");
  // The ended process's windows are gone.
  EXPECT_EQ(FindWindowA("GardenSceneWindow", nullptr), nullptr);
  EXPECT_FALSE(PostMessageA(peer, reload, 1, 0));
}

// Looks for the top-level window that holds the icon view, then takes the next WorkerW after it in
// the window order. Returning TRUE goes on to the next window and FALSE stops the walk.
// EnumWindows then returns FALSE too, so the caller checks the handle it gets back and not that
// result.
BOOL CALLBACK FindIconsWorker(HWND hwnd, LPARAM lParam) {
  if (!FindWindowExA(hwnd, nullptr, "SHELLDLL_DefView", nullptr)) return TRUE;
  *reinterpret_cast<HWND*>(lParam) = FindWindowExA(nullptr, hwnd, "WorkerW", nullptr);
  return FALSE;
}

TEST_F(WindowPeers, WindowEmbeddedBehindTheIconsInAnotherProcessIsFoundByTheShellWalkAndPostedTo) {
  StartPeer("Direct3D Window", "Embedded", 2, "embed");
  UINT reload = RegisterWindowMessageA(kReload);
  // The worker the other process had the shell make is this process's too, with its window inside.
  HWND worker = nullptr;
  EnumWindows(&FindIconsWorker, reinterpret_cast<LPARAM>(&worker));
  ASSERT_NE(worker, nullptr);
  HWND embedded = FindWindowExA(worker, nullptr, "Direct3D Window", nullptr);
  ASSERT_NE(embedded, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(embedded, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child_));
  char title[32];
  EXPECT_EQ(GetWindowTextA(embedded, title, sizeof(title)), 8);
  EXPECT_STREQ(title, "Embedded");
  EXPECT_TRUE(IsWindow(embedded));
  // Only the other window is top-level.
  HWND top = FindWindowA("Direct3D Window", nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_NE(top, embedded);

  EXPECT_TRUE(PostMessageA(embedded, reload, 5, 0));
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, reload, 1, 0));  // top-level windows only
  // The two expected lines, "0 5 0" and "1 1 0", take 6 bytes each with their line ends, hence 12.
  // Waiting for them makes sure the embedded window's message is logged before the other window is
  // told to end the peer.
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(root_ + "/peer_received.txt").size() >= 12; }));
  EXPECT_TRUE(PostMessageA(top, reload, 0xDEAD, 0));
  EXPECT_EQ(WaitPeerExit(), 0);
  EXPECT_EQ(ReadWholeFile(root_ + "/peer_received.txt"), "0 5 0\n1 1 0\n1 57005 0\n");
  // The ended process's embedded window is gone from the shell.
  EXPECT_EQ(FindWindowExA(worker, nullptr, "Direct3D Window", nullptr), nullptr);
}

TEST_F(WindowPeers, PeersOfAnotherUserAreNeitherListedNorHeard) {
  StartPeer("GardenSceneWindow", "Garden", 1);
  ASSERT_NE(FindWindowA("GardenSceneWindow", nullptr), nullptr);
  // Changing the user id this process takes as its own makes the running peer look like another
  // user's, with no second account needed. Setting -1 below undoes it, and the same peer is found
  // again.
  platform_testing::SetRuntimeUserId(static_cast<int64_t>(geteuid()) + 1);
  EXPECT_EQ(FindWindowA("GardenSceneWindow", nullptr), nullptr);
  bool foreign = false;
  for (const auto& r : platform_testing::RefusedRuntimeEntries())
    if (r.find("another user") != std::string::npos) foreign = true;
  EXPECT_TRUE(foreign);
  platform_testing::SetRuntimeUserId(-1);
  EXPECT_NE(FindWindowA("GardenSceneWindow", nullptr), nullptr);
}

// The datagram layout of the runtime sockets, as a hostile or broken peer would write it.
struct Packet {
  uint32_t magic, kind, senderPid, msg;
  uint64_t hwnd, wParam;
  int64_t lParam;
  uint64_t id;
  int64_t result;
};

TEST_F(WindowPeers, MalformedOrForeignEntriesAndDatagramsAreRefusedWithoutACrash) {
  std::string dir = root_ + "/runtime/windows";
  HWND local = MakeLocalWindow();
  ASSERT_NE(local, nullptr);

  // Entries of a live process (pid 1) that are not well formed.
  std::ofstream(dir + "/1.windows") << "garbage that is not a window list";
  // This one fails by its name, as x1 is not a process id, while 1.windows has a proper name and
  // fails by its content.
  std::ofstream(dir + "/x1.windows") << "";
  EXPECT_EQ(FindWindowA("Anything", nullptr), nullptr);
  // Bad entries beside it don't keep this process's own window from being found.
  EXPECT_EQ(FindWindowA("Local", nullptr), local);
  auto refused = platform_testing::RefusedRuntimeEntries();
  EXPECT_NE(std::find(refused.begin(), refused.end(), "1.windows: bad size"), refused.end());
  EXPECT_NE(std::find(refused.begin(), refused.end(), "x1.windows: not a process entry"), refused.end());

  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Each process receives on a socket named after its pid, so this address is the test process's
  // own.
  std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  auto send = [&](const void* data, size_t size) {
    return sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
           static_cast<ssize_t>(size);
  };
  UINT reload = RegisterWindowMessageA(kReload);
  // A well-formed message to the local window. The two copies below change one field each, so a
  // refusal can be traced to that field.
  Packet good{
      0x314D5756, 1, static_cast<uint32_t>(getpid()), reload, reinterpret_cast<uintptr_t>(local), 5, 0, 0, 0};
  Packet badMagic = good;
  badMagic.magic = 0x12345678;
  Packet otherWindow = good;
  otherWindow.hwnd = 0x10010;  // not a window of this process
  ASSERT_TRUE(send("short", 5));
  ASSERT_TRUE(send(&badMagic, sizeof(badMagic)));
  ASSERT_TRUE(send(&otherWindow, sizeof(otherWindow)));
  // 96 bytes against the expected 56, the counterpart of the 5-byte datagram above.
  std::vector<char> big(sizeof(Packet) + 40, 'x');
  ASSERT_TRUE(send(big.data(), big.size()));
  g_localReceived = 0;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_localReceived, 0u);

  platform_testing::SetRuntimeUserId(static_cast<int64_t>(geteuid()) + 1);
  // Sent unchanged, so the sender's user is the one thing left to refuse it for.
  ASSERT_TRUE(send(&good, sizeof(good)));
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_localReceived, 0u);
  platform_testing::SetRuntimeUserId(-1);

  refused = platform_testing::RefusedRuntimeEntries();
  for (const char* reason : {"datagram of a bad size", "malformed datagram",
                             "message for a window that is not this process's", "datagram from another user"})
    EXPECT_NE(std::find(refused.begin(), refused.end(), reason), refused.end()) << reason;

  // The same datagram from the user is delivered.
  ASSERT_TRUE(send(&good, sizeof(good)));
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_localReceived, reload);
  close(fd);
}

// Of the five lines just "C005 TaskbarCreated" counts: the others have no hex number, are empty,
// lie below 0xC000 or contain a G. The next new name therefore gets 0xC006, one above the highest
// number kept, and an empty name gets 0, which means failure.
TEST_F(WindowPeers, DamagedMessageTableLinesAreSkipped) {
  std::string dir = root_ + "/runtime/windows";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/messages") << "zzzz broken\nC005 TaskbarCreated\n\n9999 low\nC00G bad\n";
  EXPECT_EQ(RegisterWindowMessageA("TaskbarCreated"), 0xC005u);
  EXPECT_EQ(RegisterWindowMessageA("Other"), 0xC006u);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

// How many of this process's notices since the last look contain text.
size_t NoticesWith(const std::string& text) {
  size_t count = 0;
  // Adds 1 for a line that contains the text, however often it occurs there. Taking the notices
  // also empties the list, so a call made just to discard them gives a clean start.
  for (const std::string& line : TakeLayerNotices()) count += line.find(text) != std::string::npos;
  return count;
}

// A link in the runtime tree is not followed: what it points at stays as it was through this
// process's start and end and a peer's start, kill, next start and signalled end, and the layer
// goes on without that folder (said once).
TEST_F(WindowPeers, ARuntimeFolderThatIsALinkIsNeitherUsedNorCleaned) {
  for (const std::string place : {"runtime", "runtime/objects", "runtime/windows"}) {
    SCOPED_TRACE(place);
    root_ = platform_testing::UseFreshRoot();
    TakeLayerNotices();
    const std::string user = root_ + "/user", link = root_ + "/" + place;
    // The link's target holds files with the names the layer itself uses, so a start that followed
    // the link would have something to remove.
    runtime_names::FillWithEveryName(user);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    ASSERT_EQ(symlink(user.c_str(), link.c_str()), 0);
    const auto before = runtime_names::FilesUnder(user);

    // Named objects need their folder; message names are this process's own without theirs.
    const bool objectsUsed = place == "runtime/windows", windowsUsed = place == "runtime/objects";
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "ready");
    EXPECT_EQ(event != nullptr, objectsUsed);
    const UINT message = RegisterWindowMessageA(kReload);
    EXPECT_GE(message, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA(kReload), message);
    EXPECT_NE(RegisterWindowMessageA("Other"), message);
    HWND local = MakeLocalWindow();
    ASSERT_NE(local, nullptr);

    StartPeer("GardenSceneWindow", "Garden", 1);
    // With runtime itself a link, neither flag is set, so both named objects and the peer's window
    // must be out of reach.
    EXPECT_EQ(FindWindowA("GardenSceneWindow", nullptr) != nullptr, windowsUsed);
    kill(child_, SIGKILL);
    WaitPeerExit();
    // Otherwise the second StartPeer would see the first peer's file and return before the new one
    // is ready.
    std::filesystem::remove(root_ + "/peer_ready.txt");
    StartPeer("GardenSceneWindow", "Garden", 1);
    kill(child_, SIGTERM);
    WaitPeerExit();

    EXPECT_EQ(NoticesWith("Runtime folder " + link + " is not used: it is a link"), 1u);
    DestroyWindow(local);
    if (event) CloseHandle(event);
    // Resetting before the comparison puts this process's own end under the check as well.
    platform_testing::ResetAll();
    EXPECT_EQ(runtime_names::FilesUnder(user), before);
  }
}

// A start takes from real runtime folders only what the layer makes there and nobody holds: a plain
// file with a socket's name is not one.
TEST_F(WindowPeers, AStartTakesOnlyLeftoversOfTheKindsTheLayerMakes) {
  const std::string runtime = root_ + "/runtime";
  runtime_names::FillWithEveryName(runtime);
  auto expected = runtime_names::FilesUnder(runtime);
  const std::string gone = runtime_names::kGonePid;
  // Requiring each erase to remove one name proves that the file was there before the start, so
  // its absence afterwards means something.
  for (const std::string& taken : std::vector<std::string>{"objects/Quorvantix Screensaver mutex", "objects/ready", "windows/messages",
                                  "windows/" + gone + ".windows", "windows/" + gone + ".windows.tmp"})
    ASSERT_EQ(expected.erase(taken), 1u) << taken;

  // Creating a named object is what starts the layer here, and that one start cleans both the
  // objects and the windows folder.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "started");
  ASSERT_NE(event, nullptr);
  auto left = runtime_names::FilesUnder(runtime);
  EXPECT_EQ(left.erase("objects/started"), 1u);
  EXPECT_EQ(left, expected);
  CloseHandle(event);
}

// A runtime folder another user could change is not used; with the sticky bit (others can add but
// not remove or rename the user's entries) it is.
TEST_F(WindowPeers, ARuntimeFolderOthersCanChangeIsNotUsed) {
  struct Case {
    const char* name;
    mode_t mode;
    bool otherOwner;
    bool used;
  } cases[] = {
      {"the user's", 0700, false, true},
      {"others can write", 0777, false, false},
      {"its group can write", 0770, false, false},
      {"others can write, sticky", 01777, false, true},
      {"another user's", 0700, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = platform_testing::UseFreshRoot();
    TakeLayerNotices();
    const std::string objects = root_ + "/runtime/objects";
    std::filesystem::create_directories(objects);
    std::ofstream(objects + "/ready") << "";  // a named object's file a killed process left
    // The mode is set in a separate step because the umask would strip bits from a mode given at
    // creation.
    ASSERT_EQ(chmod(objects.c_str(), c.mode), 0);
    // A group of -1 leaves the group as it is. Without the right to change owners this case is
    // skipped with a note, and the others still run.
    if (c.otherOwner && chown(objects.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
      std::fprintf(stderr, "Not run: \"%s\" needs to give a folder to another user (root)\n", c.name);
      continue;
    }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "started");
    EXPECT_EQ(event != nullptr, c.used);
    // The leftover file shows whether the folder was touched: a folder in use is cleaned at the
    // start, and a refused one keeps the file.
    EXPECT_EQ(std::filesystem::exists(objects + "/ready"), !c.used);
    EXPECT_EQ(NoticesWith("Runtime folder " + objects + " is not used"), c.used ? 0u : 1u);
    if (event) CloseHandle(event);
  }
}

}  // namespace
