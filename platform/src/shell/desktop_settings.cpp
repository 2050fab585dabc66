// Desktop settings: screen-saver switches, the desktop picture, system colours and composition.
// The picture, the colours and composition belong to the session, as on the platform: every process
// of the root sees them, through the file root/session/desktop, read again when another process
// changed it.
#include <platform_testing.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include <dwmapi.h>

#include "base/layer.h"
#include "base/state.h"
#include "files/paths.h"
#include "window/window_state.h"

namespace {

// Answers the system-parameter, system-colour and composition calls from one in-memory State
// guarded by g_mutex, and shares part of it between processes through a small text file. Readers
// first compare the file's stamp (inode, size, modification time) with the one last seen and parse
// the file again when they differ; writers replace the file and remember its new stamp.
// Screen-saver and power-off values are not written there and stay in this process. Calls that
// notify windows let go of the mutex first, because a window procedure may call straight back into
// these functions.
struct SessionStamp {
  uint64_t inode = 0, size = 0, modified = 0;
  bool operator==(const SessionStamp& o) const {
    return inode == o.inode && size == o.size && modified == o.modified;
  }
};

struct State {
  platform_testing::DesktopSettings settings;
  bool wallpaperRead = false;  // the picture comes from the registry until first set or read
  // Holds just the colours that were set or loaded; an index missing here falls back to
  // DefaultColour.
  std::map<int, COLORREF> colours;
  std::vector<std::string> wallpapersSet;
  SessionStamp session;  // the session file as last read or written
};

// Not recursive: code holding it must not call GetDesktopSettings, GetSysColor or anything else
// here that locks it. St() itself takes no lock, so its callers must.
std::mutex g_mutex;
State& St() {
  // Never deleted, so the state stays usable while other static objects are destroyed at exit.
  static auto* state = new State;
  return *state;
}

// The folder is made only when something is written.
std::string SessionFile() { return layer::RootDir() + "/session/desktop"; }

// A picture's path and a few dozen colours: far below this. A larger file is set aside.
constexpr uint64_t kMaxSessionFileBytes = 256u << 10;

// Leaves *stamp untouched when the file can't be examined. The time is in nanoseconds, so two
// writes within one second can still be told apart.
bool StampOf(const std::string& path, SessionStamp* stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *stamp = {static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
            static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec)};
  return true;
}

// Takes the session's values when another process wrote them since. Lines: "wallpaper <path>",
// "colour <index> <value>", "composition <0|1>". Callers hold g_mutex.
void LoadSessionLocked() {
  const std::string path = SessionFile();
  SessionStamp stamp;
  // With no file the values in memory stand. A fresh State has an all-zero stamp, so the first
  // file found is read. The stamp is taken before the contents: if the file is replaced in
  // between, the older stamp is kept and the next call reads again.
  if (!StampOf(path, &stamp) || stamp == St().session) return;
  std::string bytes;
  layer::ReadStateFile(AT_FDCWD, path, path, kMaxSessionFileBytes, &bytes);
  std::istringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "wallpaper") {
      std::string picture;
      // Takes the rest of the line, so a path with spaces stays whole. An empty path leaves
      // `picture` empty and still counts as a picture that was set.
      std::getline(fields >> std::ws, picture);
      St().settings.wallpaper = picture;
      St().wallpaperRead = true;
    } else if (kind == "colour") {
      int index = 0;
      unsigned long value = 0;
      // A line that doesn't parse is skipped. Loaded colours are merged into the map; an index the
      // file doesn't mention keeps its value.
      if (fields >> index >> value) St().colours[index] = static_cast<COLORREF>(value & 0xFFFFFF);
    } else if (kind == "composition") {
      int on = 1;
      if (fields >> on) St().settings.composition = on != 0;
    }
  }
  St().session = stamp;
}

// Writes the session's values (temporary file, then rename). Callers hold g_mutex.
void SaveSessionLocked() {
  const std::string path = layer::RootSubdir("session") + "/desktop";
  // The process id keeps two processes from writing the same temporary file.
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  std::ostringstream out;
  // Left out while the picture is unknown; otherwise other processes would take the empty string
  // for a chosen picture and stop asking the registry.
  if (St().wallpaperRead) out << "wallpaper " << St().settings.wallpaper << "\n";
  for (const auto& colour : St().colours) out << "colour " << colour.first << " " << colour.second << "\n";
  out << "composition " << (St().settings.composition ? 1 : 0) << "\n";
  const std::string text = out.str();
  std::string error;
  if (!layer::WritePlainFile(temp, text.data(), text.size(), &error)) return;
  // Remembering the new stamp keeps the next load from parsing this process's own write. If the
  // rename fails, the old stamp stays.
  if (std::rename(temp.c_str(), path.c_str()) == 0) StampOf(path, &St().session);
}

// The file has to go along with the memory: the cleared stamp would make the next load bring the
// old values back.
void ResetDesktop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  St() = State{};
  std::remove(SessionFile().c_str());
}

// Its constructor registers the reset during static initialisation, so no other code has to.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetDesktop); }
} g_registrar;

const char kDesktopKey[] = "Control Panel\\Desktop";

// A COLORREF holds red in the lowest byte: RGB(153, 180, 209) is 0x00D1B499, which the session
// file would show as 13743257. Indices not listed come out black.
COLORREF DefaultColour(int index) {
  switch (index) {
    case COLOR_BACKGROUND:
      return RGB(0, 0, 0);
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_ACTIVECAPTION:
      return RGB(153, 180, 209);
    default:
      return RGB(0, 0, 0);
  }
}

std::string RegistryWallpaper() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "";
  char value[MAX_PATH] = {};
  // One byte less than the zeroed buffer, so a value stored without its terminator still ends in a
  // zero. A value longer than these 259 bytes makes the query fail and yields an empty path.
  DWORD size = sizeof(value) - 1, type = 0;
  LSTATUS r = RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  // An expandable string is returned as stored, with its environment variables not filled in.
  return (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) ? std::string(value)
                                                                           : std::string();
}

void WriteRegistryWallpaper(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size counts the terminating zero, as string values require. The result isn't reported: the
  // session already holds the picture.
  RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>(path.size() + 1));
  RegCloseKey(key);
}

// The shell tells every top-level window, this process's and the other processes' of the user.
void TellTopLevelWindows(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Waits up to a second for each window. Callers must not hold g_mutex: a handler that asks for a
  // colour would block on it.
  for (HWND h : winlayer::LocalTopLevelWindows())
    SendMessageTimeoutA(h, msg, wParam, lParam, SMTO_NORMAL, 1000, nullptr);
  // A pointer means nothing in another process, so such messages stay local. The others are
  // posted, without waiting for the peers.
  if (!winlayer::CarriesPointer(msg, lParam))
    for (const auto& peer : winlayer::PeerTopLevelWindows()) PostMessageA(peer.hwnd, msg, wParam, lParam);
}

// Cuts the text to fit and always terminates it on success: "abcdef" with size 4 gives "abc". An
// empty text succeeds with an empty string.
BOOL CopyOut(const std::string& text, UINT size, PVOID out) {
  if (!out || size == 0) return FALSE;
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  static_cast<char*>(out)[n] = 0;
  return TRUE;
}

}  // namespace

namespace platform_testing {

void SetDesktopSettings(const DesktopSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  St().settings = settings;
  St().wallpaperRead = true;
  // The colour map, not the settings field, is what readers consult for the background, so the
  // value is copied there before saving.
  St().colours[COLOR_BACKGROUND] = settings.backgroundColour;
  SaveSessionLocked();
}

// Locks twice so that the registry is read without g_mutex held. The returned copy takes its
// background from the colour map, since SetSysColors changes only that.
DesktopSettings GetDesktopSettings() {
  bool read;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    LoadSessionLocked();
    read = St().wallpaperRead;
  }
  std::string fromRegistry = read ? std::string() : RegistryWallpaper();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Checked again because another thread may have set a picture between the two locks; that one
  // wins over the registry's. The registry's picture isn't saved to the session file here.
  if (!St().wallpaperRead) St().settings.wallpaper = fromRegistry, St().wallpaperRead = true;
  DesktopSettings out = St().settings;
  auto it = St().colours.find(COLOR_BACKGROUND);
  out.backgroundColour = it == St().colours.end() ? DefaultColour(COLOR_BACKGROUND) : it->second;
  return out;
}

// Paths passed to SPI_SETDESKWALLPAPER in this process, in call order and with repeats. Pictures
// from SetDesktopSettings or the session file are not added.
std::vector<std::string> WallpapersSet() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return St().wallpapersSet;
}

}  // namespace platform_testing

extern "C" {

BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, PVOID out, UINT winIni) {
  int64_t fault = 0;
  // An injected fault ends the call before any setting is read or changed, with its value as the
  // last error.
  if (layer::TakeFault("SystemParametersInfoA", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return FALSE;
  }
  auto settings = platform_testing::GetDesktopSettings();  // reads the registry picture once
  auto putBool = [&](bool v) {
    if (!out) return FALSE;
    *static_cast<BOOL*>(out) = v ? TRUE : FALSE;
    return TRUE;
  };
  auto putUint = [&](UINT v) {
    if (!out) return FALSE;
    *static_cast<UINT*>(out) = v;
    return TRUE;
  };
  // Taken only after GetDesktopSettings has returned, as that function locks the same mutex. From
  // here `s` is the live state and `settings` the earlier copy.
  std::unique_lock<std::mutex> lock(g_mutex);
  auto& s = St().settings;
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      return putBool(s.screenSaveActive);
    case SPI_SETSCREENSAVEACTIVE:
      s.screenSaveActive = param != 0;
      return TRUE;
    case SPI_GETSCREENSAVETIMEOUT:
      return putUint(s.screenSaveTimeout);
    case SPI_SETSCREENSAVETIMEOUT:
      s.screenSaveTimeout = param;
      return TRUE;
    case SPI_GETPOWEROFFTIMEOUT:
      return putUint(s.powerOffTimeout);
    case SPI_SETPOWEROFFTIMEOUT:
      s.powerOffTimeout = param;
      return TRUE;
    case SPI_GETPOWEROFFACTIVE:
      // No separate switch is kept: a timeout of 0 means off.
      return putBool(s.powerOffTimeout != 0);
    case SPI_GETLOWPOWERTIMEOUT:
      return putUint(0);
    case SPI_GETLOWPOWERACTIVE:
      return putBool(false);
    case SPI_SETSCREENSAVERRUNNING: {
      bool old = s.screenSaverRunning;
      s.screenSaverRunning = param != 0;
      // The previous state is optional output, so a null pointer is accepted here, unlike in the
      // queries.
      if (out) *static_cast<BOOL*>(out) = old ? TRUE : FALSE;
      return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING:
      return putBool(s.screenSaverRunning);
    case SPI_GETWORKAREA: {
      if (!out) return FALSE;
      // The monitor calls need nothing from the state, so they run without the lock.
      lock.unlock();
      HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
      MONITORINFO mi{sizeof(mi), {}, {}, 0};
      if (!GetMonitorInfoA(primary, &mi)) return FALSE;
      *static_cast<RECT*>(out) = mi.rcWork;
      return TRUE;
    }
    case SPI_GETDESKWALLPAPER:
      return CopyOut(settings.wallpaper, param, out);
    case SPI_SETDESKWALLPAPER: {
      // A null pointer is stored as an empty path.
      std::string path = out ? static_cast<const char*>(out) : "";
      s.wallpaper = path;
      St().wallpapersSet.push_back(path);
      SaveSessionLocked();
      // Unlocked before the registry write and the broadcast, which run only when their flags in
      // `winIni` ask for them.
      lock.unlock();
      if (winIni & SPIF_UPDATEINIFILE) WriteRegistryWallpaper(path);
      if (winIni & SPIF_SENDCHANGE) TellTopLevelWindows(WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

DWORD WINAPI GetSysColor(int index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  LoadSessionLocked();
  auto it = St().colours.find(index);
  return it == St().colours.end() ? DefaultColour(index) : it->second;
}

BOOL WINAPI SetSysColors(int count, const INT* elements, const COLORREF* values) {
  // A count of 0 passes even with null arrays; the call then still saves and notifies.
  if (count < 0 || (count && (!elements || !values))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t fault = 0;
  if (layer::TakeFault("SetSysColors", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Loading first keeps colours another process has set from being lost in the save.
    LoadSessionLocked();
    // Drops the top byte, leaving the three colour bytes. If an index appears twice, the later
    // value stays.
    for (int i = 0; i < count; ++i) St().colours[elements[i]] = values[i] & 0xFFFFFF;
    SaveSessionLocked();
  }
  TellTopLevelWindows(WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(g_mutex);
  LoadSessionLocked();
  *enabled = St().settings.composition ? TRUE : FALSE;
  return S_OK;
}

HRESULT WINAPI DwmEnableComposition(UINT action) {
  if (action != DWM_EC_ENABLECOMPOSITION && action != DWM_EC_DISABLECOMPOSITION) return E_INVALIDARG;
  bool changed;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    LoadSessionLocked();
    bool on = action == DWM_EC_ENABLECOMPOSITION;
    // Compared with the freshly loaded value, so asking for the current state neither rewrites the
    // file nor notifies windows.
    changed = St().settings.composition != on;
    St().settings.composition = on;
    if (changed) SaveSessionLocked();
  }
  if (changed) TellTopLevelWindows(WM_DWMCOMPOSITIONCHANGED, 0, 0);
  return S_OK;
}

}  // extern "C"
