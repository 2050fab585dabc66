// Monitors, display devices and modes, and system metrics from the virtual display configuration.
#include <platform_testing.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/layer.h"
#include "base/state.h"
#include "window/window_state.h"

namespace {

// A monitor with its place in the adapter list. The adapter pointer points into the configuration
// given to Heads, so it is valid only while that configuration lives; the monitor is a copy and
// has no such limit.
struct Head {
  const platform_testing::VirtualAdapter* adapter;
  platform_testing::VirtualMonitor monitor;
  size_t adapterIndex;
};

// Flattens the adapters in order, so a position in the result numbers the monitors across all
// adapters: two adapters with 2 and 1 monitors give heads 0, 1 and 2. Monitor handles, device
// indexes and the keys of g_registryModes all rest on this numbering.
std::vector<Head> Heads(const platform_testing::DisplayConfiguration& config) {
  std::vector<Head> heads;
  for (size_t a = 0; a < config.adapters.size(); ++a)
    for (const auto& m : config.adapters[a].monitors) heads.push_back({&config.adapters[a], m, a});
  return heads;
}

// The right and bottom edges are exclusive: a 1920x1080 monitor at left 1920, top 0 gives {1920,
// 0, 3840, 1080}.
RECT RectOf(const platform_testing::VirtualMonitor& m) {
  return {m.left, m.top, m.left + static_cast<LONG>(m.current.width),
          m.top + static_cast<LONG>(m.current.height)};
}

HMONITOR HandleOf(size_t index) {
  return reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(index));
}

// Takes the first monitor flagged primary, or head 0 when none is flagged; -1 means there are no
// monitors at all.
int PrimaryIndex(const std::vector<Head>& heads) {
  for (size_t i = 0; i < heads.size(); ++i)
    if (heads[i].monitor.primary) return static_cast<int>(i);
  return heads.empty() ? -1 : 0;
}

// Zero for a point inside the rectangle. The + 1 follows from the exclusive edges: with right at
// 1920, x = 1919 is inside and x = 1920 is one pixel away.
long long DistanceSquared(const RECT& r, POINT p) {
  long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// Picks the monitor with the largest overlap, and turns to the flags only when nothing overlaps.
// Equal overlaps go to the lower head, since a later one must be strictly larger. Any flag other
// than the two handled below yields null.
HMONITOR FromRect(const RECT& rc, DWORD flags) {
  auto config = layer::Display();
  auto heads = Heads(config);
  long long bestArea = 0;
  int best = -1;
  for (size_t i = 0; i < heads.size(); ++i) {
    RECT m = RectOf(heads[i].monitor);
    long long w = std::min(rc.right, m.right) - std::max(rc.left, m.left);
    long long h = std::min(rc.bottom, m.bottom) - std::max(rc.top, m.top);
    // An empty rectangle counts by its corner.
    if (rc.right == rc.left || rc.bottom == rc.top) {
      // An empty rectangle has no area and could not win below, so a hit is given an area of 1.
      if (rc.left >= m.left && rc.left < m.right && rc.top >= m.top && rc.top < m.bottom) w = h = 1;
    }
    // Both sides are tested because two negative ones would multiply to a positive area: -10 by
    // -10 gives 100 for a monitor that is not touched.
    if (w > 0 && h > 0 && w * h > bestArea) bestArea = w * h, best = static_cast<int>(i);
  }
  if (best >= 0) return HandleOf(best);
  if (flags == MONITOR_DEFAULTTOPRIMARY && PrimaryIndex(heads) >= 0) return HandleOf(PrimaryIndex(heads));
  if (flags == MONITOR_DEFAULTTONEAREST && !heads.empty()) {
    // Nearness is measured from the middle of the rectangle, not from its edges; at equal distance
    // the lower head stays.
    POINT centre{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    size_t nearest = 0;
    for (size_t i = 1; i < heads.size(); ++i)
      if (DistanceSquared(RectOf(heads[i].monitor), centre) <
          DistanceSquared(RectOf(heads[nearest].monitor), centre))
        nearest = i;
    return HandleOf(nearest);
  }
  return nullptr;
}

// A device name may be an adapter's ("\\.\DISPLAY1") or NULL for the primary one.
int HeadByName(const std::vector<Head>& heads, LPCSTR name) {
  if (!name) return PrimaryIndex(heads);
  // The match is exact, including case.
  for (size_t i = 0; i < heads.size(); ++i)
    if (heads[i].monitor.deviceName == name) return static_cast<int>(i);
  return -1;
}

// Fills the caller's structure for one mode of a monitor. The two size members are input as well
// as output, so they are read before the clearing and put back after it.
void FillMode(DEVMODEA* dm, const platform_testing::VirtualMonitor& m,
              const platform_testing::VirtualMode& mode) {
  // A dmSize of zero is taken to mean the full structure.
  WORD size = dm->dmSize ? dm->dmSize : static_cast<WORD>(sizeof(DEVMODEA));
  WORD extra = dm->dmDriverExtra;
  // The cap keeps a large dmSize from clearing memory past the structure, such as driver data that
  // follows it.
  std::memset(dm, 0, std::min<size_t>(size, sizeof(DEVMODEA)));
  std::snprintf(reinterpret_cast<char*>(dm->dmDeviceName), sizeof(dm->dmDeviceName), "%s",
                m.deviceName.c_str());
  dm->dmSize = size;
  dm->dmDriverExtra = extra;
  dm->dmSpecVersion = 0x0401;
  dm->dmFields =
      DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  // The position belongs to the monitor, so it is the same for whichever mode is reported.
  dm->dmPosition = {m.left, m.top};
  dm->dmBitsPerPel = mode.bitsPerPixel;
  dm->dmPelsWidth = mode.width;
  dm->dmPelsHeight = mode.height;
  dm->dmDisplayFrequency = mode.refreshRate;
}

// Guards g_registryModes only. The functions below work on their own copy of the display
// configuration.
std::mutex g_mutex;
// Keyed by head index. An entry appears with the first change and goes when the mode is restored
// or the layer is reset.
std::map<size_t, platform_testing::VirtualMode> g_registryModes;  // the mode before the first change

void ResetMonitors() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_registryModes.clear();
}

// The global object's constructor registers the reset during static initialisation, so no caller
// has to do it.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetMonitors); }
} g_registrar;

}  // namespace

namespace winlayer {

// The smallest rectangle around all monitors, or all zeros without any. Monitors spanning x from
// -1280 to 0 and from 0 to 1920 give left -1280 and right 1920, a width of 3200.
RECT VirtualScreenRect() {
  auto heads = Heads(layer::Display());
  RECT r{0, 0, 0, 0};
  for (size_t i = 0; i < heads.size(); ++i) {
    RECT m = RectOf(heads[i].monitor);
    // Starting from the first monitor instead of the zero rectangle keeps the origin out of the
    // result when no monitor reaches it.
    if (i == 0) r = m;
    r.left = std::min(r.left, m.left), r.top = std::min(r.top, m.top);
    r.right = std::max(r.right, m.right), r.bottom = std::max(r.bottom, m.bottom);
  }
  return r;
}

}  // namespace winlayer

extern "C" {

// Walks a copy of the configuration with no lock held, so the callback may itself query or change
// the display without disturbing the loop. The hdc is only passed through.
BOOL WINAPI EnumDisplayMonitors(HDC hdc, LPCRECT clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) return FALSE;
  auto config = layer::Display();
  auto heads = Heads(config);
  for (size_t i = 0; i < heads.size(); ++i) {
    RECT r = RectOf(heads[i].monitor);
    if (clip) {
      // The callback gets the visible part, not the whole monitor: a clip from x = 1900 to 2000 on
      // a monitor from 0 to 1920 gives 1900 to 1920. Monitors outside the clip are skipped.
      RECT c{std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
             std::min(r.bottom, clip->bottom)};
      if (c.left >= c.right || c.top >= c.bottom) continue;
      r = c;
    }
    if (!proc(HandleOf(i), hdc, &r, data)) break;
  }
  return TRUE;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT rc, DWORD flags) {
  if (!rc) return nullptr;
  return FromRect(*rc, flags);
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD flags) {
  // A one-pixel rectangle lets the overlap search decide, so x = 1919 falls on a monitor ending at
  // 1920 and x = 1920 on its neighbour.
  RECT r{pt.x, pt.y, pt.x + 1, pt.y + 1};
  return FromRect(r, flags);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  // Without a window rectangle the origin stands in for it. MONITOR_DEFAULTTONULL must be answered
  // here, because FromRect would otherwise return the monitor that holds the origin.
  if (!GetWindowRect(hwnd, &r))
    return flags == MONITOR_DEFAULTTONULL ? nullptr : FromRect(RECT{0, 0, 0, 0}, flags);
  // A minimised window is looked up by the pixel at the origin, whatever rectangle it reports.
  if (IsIconic(hwnd)) r = RECT{0, 0, 1, 1};
  return FromRect(r, flags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  auto config = layer::Display();
  int index = platform_testing::MonitorIndexFromHandleValue(reinterpret_cast<uintptr_t>(monitor), config);
  // The size must be exactly that of one of the two structures, since it alone tells below whether
  // there is room for szDevice.
  if (index < 0 || !info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto heads = Heads(config);
  const auto& m = heads[static_cast<size_t>(index)].monitor;
  // No space is set aside for a taskbar, so the work area is the whole monitor.
  info->rcMonitor = info->rcWork = RectOf(m);
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA))
    std::snprintf(static_cast<MONITORINFOEXA*>(info)->szDevice, CCHDEVICENAME, "%s", m.deviceName.c_str());
  return TRUE;
}

// Works on two levels: a null device lists the heads by index, and a head's name lists the monitor
// attached to it. The output is cleared before the index is checked, so a failing call past the
// end leaves only cb set.
BOOL WINAPI EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA out, DWORD) {
  if (!out || out->cb < sizeof(DISPLAY_DEVICEA)) return FALSE;
  auto config = layer::Display();
  auto heads = Heads(config);
  DWORD cb = out->cb;
  std::memset(out, 0, sizeof(DISPLAY_DEVICEA));
  out->cb = cb;
  if (!device) {
    if (index >= heads.size()) return FALSE;
    const Head& h = heads[index];
    std::snprintf(out->DeviceName, sizeof(out->DeviceName), "%s", h.monitor.deviceName.c_str());
    std::snprintf(out->DeviceString, sizeof(out->DeviceString), "%s", h.adapter->description.c_str());
    out->StateFlags =
        DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (h.monitor.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    // The masks keep the low 16 bits, so each identifier prints as exactly four hex digits.
    std::snprintf(out->DeviceID, sizeof(out->DeviceID), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_A1",
                  h.adapter->vendorId & 0xFFFF, h.adapter->deviceId & 0xFFFF);
    // The part in braces comes from the adapter and the suffix from the head, so heads of one
    // adapter differ only in the suffix: head 2 on adapter 1 gives {00000001-...}\0002.
    std::snprintf(
        out->DeviceKey, sizeof(out->DeviceKey),
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{%08zX-0000-0000-0000-000000000000}"
        "\\%04u",
        h.adapterIndex, index);
    return TRUE;
  }
  int head = HeadByName(heads, device);
  if (head < 0 || index != 0) return FALSE;  // one monitor on each head
  const Head& h = heads[static_cast<size_t>(head)];
  std::snprintf(out->DeviceName, sizeof(out->DeviceName), "%s\\Monitor0", h.monitor.deviceName.c_str());
  std::snprintf(out->DeviceString, sizeof(out->DeviceString), "%s", h.monitor.monitorName.c_str());
  out->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
  // The model part counts from 1 in hex and the suffix from 0 in decimal: head 0 gives VLN0001 and
  // 0000.
  std::snprintf(out->DeviceID, sizeof(out->DeviceID),
                "MONITOR\\VLN%04X\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\%04d", head + 1, head);
  std::snprintf(out->DeviceKey, sizeof(out->DeviceKey),
                "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96e-e325-11ce-bfc1-"
                "08002be10318}\\%04d",
                head);
  return TRUE;
}

BOOL WINAPI EnumDisplaySettingsA(LPCSTR device, DWORD modeNum, DEVMODEA* dm) {
  if (!dm) return FALSE;
  auto config = layer::Display();
  auto heads = Heads(config);
  int head = HeadByName(heads, device);
  if (head < 0) return FALSE;
  const auto& m = heads[static_cast<size_t>(head)].monitor;
  // The two special values lie at the top of the DWORD range, so they must be handled before
  // modeNum is used as an index.
  if (modeNum == ENUM_CURRENT_SETTINGS) {
    FillMode(dm, m, m.current);
    return TRUE;
  }
  if (modeNum == ENUM_REGISTRY_SETTINGS) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registryModes.find(static_cast<size_t>(head));
    // After a change from 1920x1080 to 1280x720 this still reports 1920x1080; with no recorded
    // change it equals the current mode.
    FillMode(dm, m, it == g_registryModes.end() ? m.current : it->second);
    return TRUE;
  }
  // A monitor that lists no modes offers just its current one, so index 0 succeeds and index 1
  // ends the enumeration.
  const auto& modes = m.modes.empty() ? std::vector<platform_testing::VirtualMode>{m.current} : m.modes;
  if (modeNum >= modes.size()) return FALSE;
  FillMode(dm, m, modes[modeNum]);
  return TRUE;
}

// Works out the wanted mode, checks it against the offered ones, records the old mode, publishes
// the new configuration and then tells the windows. Of the flags, only CDS_TEST is looked at.
LONG WINAPI ChangeDisplaySettingsExA(LPCSTR device, DEVMODEA* dm, HWND, DWORD flags, LPVOID) {
  auto config = layer::Display();
  auto heads = Heads(config);
  int head = HeadByName(heads, device);
  if (head < 0) return DISP_CHANGE_BADPARAM;
  const auto& m = heads[static_cast<size_t>(head)].monitor;
  platform_testing::VirtualMode wanted = m.current;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null mode asks for the recorded one back; with nothing recorded there is nothing to undo.
    if (!dm) {
      auto it = g_registryModes.find(static_cast<size_t>(head));
      if (it == g_registryModes.end()) return DISP_CHANGE_SUCCESSFUL;
      wanted = it->second;
    } else {
      // Members not named in dmFields keep their current value, so a request with only
      // DM_BITSPERPEL leaves size and refresh rate alone.
      if (dm->dmFields & DM_PELSWIDTH) wanted.width = dm->dmPelsWidth;
      if (dm->dmFields & DM_PELSHEIGHT) wanted.height = dm->dmPelsHeight;
      if (dm->dmFields & DM_BITSPERPEL) wanted.bitsPerPixel = dm->dmBitsPerPel;
      if (dm->dmFields & DM_DISPLAYFREQUENCY) wanted.refreshRate = dm->dmDisplayFrequency;
    }
  }
  const auto& modes = m.modes.empty() ? std::vector<platform_testing::VirtualMode>{m.current} : m.modes;
  // All four values must match one offered mode. At 60 Hz, asking only for 1280x720 fails if that
  // size is offered at 75 Hz alone.
  bool offered = std::any_of(modes.begin(), modes.end(), [&](const platform_testing::VirtualMode& o) {
    return o.width == wanted.width && o.height == wanted.height && o.bitsPerPixel == wanted.bitsPerPixel &&
           o.refreshRate == wanted.refreshRate;
  });
  if (!offered) return DISP_CHANGE_BADMODE;
  // A test stops here, before anything is recorded or published.
  if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // emplace leaves an existing entry alone, so going from mode A to B to C still keeps A. A
    // restore then drops the entry, and the next change records afresh.
    g_registryModes.emplace(static_cast<size_t>(head), m.current);
    if (!dm) g_registryModes.erase(static_cast<size_t>(head));
  }
  // Counts monitors in the same order as Heads; head would otherwise name a different monitor
  // here.
  size_t n = 0;
  for (auto& a : config.adapters)
    for (auto& mon : a.monitors)
      if (n++ == static_cast<size_t>(head)) mon.current = wanted;
  // Published before the messages go out, so a window handling WM_DISPLAYCHANGE already reads the
  // new mode. The lock is released by then, as such a handler may call back into functions that
  // take it.
  platform_testing::SetDisplayConfiguration(config);
  for (HWND h : winlayer::LocalTopLevelWindows())
    SendMessageTimeoutA(h, WM_DISPLAYCHANGE, wanted.bitsPerPixel, MAKELPARAM(wanted.width, wanted.height),
                        SMTO_NORMAL, 1000, nullptr);
  return DISP_CHANGE_SUCCESSFUL;
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* dm, DWORD flags) {
  return ChangeDisplaySettingsExA(nullptr, dm, nullptr, flags, nullptr);
}

int WINAPI GetSystemMetrics(int index) {
  auto config = layer::Display();
  auto heads = Heads(config);
  int primary = PrimaryIndex(heads);
  RECT p = primary >= 0 ? RectOf(heads[static_cast<size_t>(primary)].monitor) : RECT{0, 0, 0, 0};
  RECT v = winlayer::VirtualScreenRect();
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CXFULLSCREEN:
      // A maximised window is 16 wider than the screen, 8 for the frame on either side: 1920 gives
      // 1936.
      return p.right - p.left + (index == SM_CXMAXIMIZED ? 16 : 0);
    case SM_CYSCREEN:
      return p.bottom - p.top;
    case SM_CYMAXIMIZED:
      return p.bottom - p.top + 16;
    case SM_CYFULLSCREEN:
      return p.bottom - p.top - 23;  // the work area less a caption
    case SM_XVIRTUALSCREEN:
      return v.left;
    case SM_YVIRTUALSCREEN:
      return v.top;
    case SM_CXVIRTUALSCREEN:
      return v.right - v.left;
    case SM_CYVIRTUALSCREEN:
      return v.bottom - v.top;
    case SM_CMONITORS:
      return static_cast<int>(heads.size());
    case SM_SAMEDISPLAYFORMAT: {
      // The first head is read only inside the loop, so an empty list gives 1 without touching it.
      for (const auto& h : heads)
        if (h.monitor.current.bitsPerPixel != heads.front().monitor.current.bitsPerPixel) return 0;
      return 1;
    }
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 8;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYMENU:
      return 20;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
      return 1;
    case SM_CMOUSEBUTTONS:
      return 3;
    case SM_SERVERR2:
    case SM_REMOTESESSION:
      return 0;
    default:
      return 0;
  }
}

}  // extern "C"
