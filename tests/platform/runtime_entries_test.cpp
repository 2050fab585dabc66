// What sits in the runtime folder under a name the layer uses: something other than a plain file
// (a named pipe, socket, folder or link) is told once and left alone, and the start's clean-up
// takes only the names the layer itself makes, in the exact shape it makes them.
#include <windows.h>

#include <gtest/gtest.h>
#include <layer/notices.h>
#include <platform_testing.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/bounded_child.h"
#include "support/runtime_names.h"
#include "support/time_scale.h"

extern char** environ;

namespace runtime_entries {

namespace fs = std::filesystem;

class RuntimeEntries : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  std::string root_;
};

std::string ContentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t NoticesContaining(const std::string& text) {
  size_t count = 0;
  for (const std::string& line : TakeLayerNotices()) count += line.find(text) != std::string::npos;
  return count;
}

// A socket file at path, as a bound and closed Unix socket leaves it.
bool MakeSocketFile(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof(addr.sun_path)) return false;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return bound;
}

// What an entry is, to see it unchanged: its kind and inode, a link's target and the content of
// what it points at, a folder's files.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string text = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_ino);
  if (S_ISLNK(st.st_mode)) {
    text += " -> " + fs::read_symlink(path).string() + ": " + ContentOf(path);
  } else if (S_ISDIR(st.st_mode)) {
    for (const auto& [name, content] : runtime_names::FilesUnder(path)) text += " " + name + "=" + content;
  }
  return text;
}

// A synchronisation child's exit code: it starts (cleaning up), makes its mutex, event and message
// name, and ends as soon as one cannot be made or once told to go. -1 after 30 s (it is killed).
int RunEntriesChild(const std::string& mutex, const std::string& event) {
  std::vector<std::string> args = {SYNCHILD_PATH, "hold-entries", mutex, event, "child message",
                                   "entries ready", "entries go", "return"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "entries ready");
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, "entries go");
  pid_t pid = -1;
  if (!ready || !go || posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -2;
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (WaitForSingleObject(ready, 0) == WAIT_OBJECT_0) SetEvent(go);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      CloseHandle(ready);
      CloseHandle(go);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    Sleep(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  CloseHandle(ready);
  CloseHandle(go);
  return -1;
}

// What a test run in a process of its own may take (under a second here), scaled.
const std::chrono::milliseconds kOwnProcessBound = Scaled(std::chrono::seconds(10));

const char kMutexName[] = "Quorvantix Screensaver mutex";
const char kEventName[] = "Quorvantix Screensaver event";

// Something other than a plain file in the place of a named object's file or of the message
// names: the layer says so once with its path and goes on as without a usable folder (the object
// cannot be made, as in a refused folder; the message names are this process's own), and the entry
// stays as it is through this process's start and end, a child's start and end, and the next
// start's clean-up.
TEST_F(RuntimeEntries, AnEntryThatIsNotAPlainFileIsToldOnceAndLeftAlone) {
  // In a process of its own with a bound: an open that followed a link in the file's place would
  // find the name never holding what it opened, and try again for ever.
  if (!InOwnProcess()) {
    ReportOwnProcessRun(RunCurrentTestInOwnProcess(kOwnProcessBound));
    return;
  }
  enum class Place { kEvent, kMutex, kMessages };
  const struct {
    const char* name;
    Place place;
    const char* file;  // in the runtime folder
  } places[] = {
      {"event", Place::kEvent, "objects/Quorvantix Screensaver event"},
      {"mutex", Place::kMutex, "objects/Quorvantix Screensaver mutex"},
      {"messages", Place::kMessages, "windows/messages"},
  };
  const struct {
    const char* name;
    const char* reason;
  } kinds[] = {
      {"named pipe", "it is a named pipe, not a plain file"},
      {"socket", "it is a socket, not a plain file"},
      {"folder", "it is a folder, not a plain file"},
      {"link", "it is a link, not a plain file"},
  };
  for (const auto& place : places) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + " as " + place.name);
      root_ = platform_testing::UseFreshRoot();
      TakeLayerNotices();
      const std::string path = root_ + "/runtime/" + place.file;
      fs::create_directories(fs::path(path).parent_path());
      const std::string kindName = kind.name;
      if (kindName == "named pipe") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      } else if (kindName == "socket") {
        ASSERT_TRUE(MakeSocketFile(path));
      } else if (kindName == "folder") {
        fs::create_directory(path);
        std::ofstream(path + "/inside") << "the user's";
      } else {
        std::ofstream(root_ + "/target") << "the user's notes";
        ASSERT_EQ(symlink((root_ + "/target").c_str(), path.c_str()), 0);
      }
      const std::string before = Describe(path);

      for (int attempt = 0; attempt < 2; ++attempt) {
        if (place.place == Place::kMessages) {
          const UINT reload = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
          EXPECT_GE(reload, 0xC000u);
          EXPECT_EQ(RegisterWindowMessageA("Other message"), reload + 1);
          EXPECT_EQ(RegisterWindowMessageA("QuorvantixReloadSettingsMessage"), reload);
        } else {
          SetLastError(ERROR_SUCCESS);
          HANDLE made = place.place == Place::kEvent ? CreateEventA(nullptr, FALSE, FALSE, kEventName)
                                                     : CreateMutexA(nullptr, TRUE, kMutexName);
          EXPECT_EQ(made, nullptr);
          EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
          EXPECT_EQ(place.place == Place::kEvent ? OpenEventA(SYNCHRONIZE, FALSE, kEventName)
                                                 : OpenMutexA(SYNCHRONIZE, FALSE, kMutexName),
                    nullptr);
        }
      }
      EXPECT_EQ(NoticesContaining("Runtime file " + path + " is not used: " + kind.reason +
                                  "; the program goes on without it"),
                1u);
      EXPECT_EQ(Describe(path), before);

      // A child that starts, makes what it can and ends: the objects' names stop it at once.
      EXPECT_EQ(RunEntriesChild(kMutexName, kEventName), place.place == Place::kMessages ? 0 : 3);
      EXPECT_EQ(Describe(path), before);
      // This process's end, and the next start's clean-up.
      platform_testing::ResetAll();
      HANDLE started = CreateEventA(nullptr, FALSE, FALSE, "started");
      EXPECT_NE(started, nullptr);
      CloseHandle(started);
      EXPECT_EQ(Describe(path), before);
    }
  }
}

// The names a start's clean-up finds in real runtime folders: the layer's own kinds (named objects'
// files with plain, escaped and shortened names, the message names, window entries of a process
// that is gone) go; names the layer never makes stay, even empty and nobody's.
TEST_F(RuntimeEntries, AStartTakesOnlyNamesTheLayerMakesAsItMakesThem) {
  const std::string gone = runtime_names::kGonePid, hash = "#0123456789abcdef";
  const std::vector<std::string> taken = {
      "objects/Quorvantix Screensaver mutex",
      "objects/slashes%2Fand%3Acolons",
      "objects/" + std::string(180, 'a'),                  // the longest name kept whole
      "objects/" + std::string(160, 'a') + hash,           // shortened
      "objects/" + std::string(159, 'a') + "%" + hash,     // shortened within an escape
      "objects/" + std::string(158, 'a') + "%2" + hash,
      "objects/" + std::string(157, 'a') + "%2F" + hash,
      "windows/messages",
      "windows/" + gone + ".windows",
      "windows/" + gone + ".windows.tmp",
  };
  const std::vector<std::string> kept = {
      "objects/" + std::string(181, 'a'),  // long names are shortened, never kept whole
      "objects/" + std::string(200, 'a'),
      "objects/" + std::string(255, 'a'),
      "objects/%41",                       // a letter is never escaped
      "objects/a%2f",                      // escapes are written in capitals
      "objects/a%00",                      // a name never holds a zero byte
      "objects/a%2",                       // an escape cut short in a name kept whole
      "objects/a%",
      "objects/a%ZZ",
      "objects/a#b",
      "objects/.hidden",
      "objects/" + std::string(160, 'a') + "#0123456789ABCDEF",  // the hash in capitals
      "objects/" + std::string(160, 'a') + "#0123456789abcde",   // a short hash
      "objects/" + std::string(159, 'a') + "%a" + hash,          // a cut escape in lower case
      "objects/" + std::string(157, 'a') + "%41" + hash,
      "objects/" + std::string(161, 'a') + hash,
      "windows/0" + gone + ".windows",  // a leading zero
      "windows/0.windows",
      "windows/+" + gone + ".windows",
      "windows/" + gone + ".windows.old",
      "windows/" + gone + ".sock",   // a plain file where a socket is made
      "windows/messages.tmp",
      "windows/Messages",
  };
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    fs::create_directories(fs::path(root_ + "/runtime/" + name).parent_path());
    std::ofstream(root_ + "/runtime/" + name) << "";
  }
  for (const std::string& name : kept) std::ofstream(root_ + "/runtime/" + name) << "";
  // A socket a killed process left, beside a plain file that has a socket's name.
  ASSERT_TRUE(MakeSocketFile(root_ + "/runtime/windows/" + gone + "1.sock"));
  const std::string killedSocket = "windows/" + gone + "1.sock";

  HANDLE started = CreateEventA(nullptr, FALSE, FALSE, "started");
  ASSERT_NE(started, nullptr);
  std::set<std::string> left;
  for (const char* folder : {"objects", "windows"})
    for (const auto& entry : fs::directory_iterator(root_ + "/runtime/" + folder))
      left.insert(std::string(folder) + "/" + entry.path().filename().string());
  for (const std::string& name : taken) EXPECT_EQ(left.count(name), 0u) << name;
  for (const std::string& name : kept) EXPECT_EQ(left.count(name), 1u) << name;
  EXPECT_EQ(left.count(killedSocket), 0u);
  CloseHandle(started);
}

}  // namespace runtime_entries
