// window_peer <class> <title> <message name> <window count> [embed]
// Makes the windows (with "embed" the first one goes behind the desktop icons, a child of the
// shell's worker window, as an embedded wallpaper is), writes "<registered number>" to <root>/peer_ready.txt, then pumps messages:
// the registered message is logged to <root>/peer_received.txt as "<window index> <wParam> <lParam>";
// wParam 0xDEAD ends the process. WM_USER+5 answers wParam+1; WM_USER+6 hangs 300 ms first.
// Gives up after 20 s.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

UINT g_message = 0;
std::vector<HWND> g_windows;
std::string g_root;

LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == g_message && g_message) {
    size_t index = 0;
    while (index < g_windows.size() && g_windows[index] != hwnd) ++index;
    std::ofstream(g_root + "/peer_received.txt", std::ios::app)
        << index << " " << static_cast<unsigned long>(wParam) << " " << static_cast<long>(lParam) << "\n";
    if (wParam == 0xDEAD) PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_USER + 5) return static_cast<LRESULT>(wParam + 1);
  if (msg == WM_USER + 6) {  // a window that hangs for a while
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 6;
  }
  if (msg == WM_TIMER) {
    PostQuitMessage(3);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

BOOL CALLBACK FindIconsWorker(HWND hwnd, LPARAM lParam) {
  if (!FindWindowExA(hwnd, nullptr, "SHELLDLL_DefView", nullptr)) return TRUE;
  *reinterpret_cast<HWND*>(lParam) = FindWindowExA(nullptr, hwnd, "WorkerW", nullptr);
  return FALSE;
}

bool EmbedBehindIcons(HWND hwnd) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(FindWindowA("Progman", nullptr), 0x052C, 0xD, 1, SMTO_NORMAL, 1000, &answer);
  HWND worker = nullptr;
  EnumWindows(&FindIconsWorker, reinterpret_cast<LPARAM>(&worker));
  if (!worker) return false;
  SetWindowLongA(hwnd, GWL_STYLE, WS_CHILD | WS_VISIBLE);
  return SetParent(hwnd, worker) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || !std::getenv("VELLIN_ROOT")) return 2;
  g_root = std::getenv("VELLIN_ROOT");
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &PeerProc;
  wc.lpszClassName = argv[1];
  if (!RegisterClassExA(&wc)) return 4;
  g_message = RegisterWindowMessageA(argv[3]);
  int count = std::atoi(argv[4]);
  for (int i = 0; i < count; ++i)
    g_windows.push_back(
        CreateWindowExA(0, argv[1], argv[2], WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  if (argc > 5 && std::string(argv[5]) == "embed" && !EmbedBehindIcons(g_windows.front())) return 5;
  SetTimer(g_windows.front(), 1, 20000, nullptr);
  {
    std::ofstream(g_root + "/peer_ready.tmp") << g_message << "\n";
    std::rename((g_root + "/peer_ready.tmp").c_str(), (g_root + "/peer_ready.txt").c_str());
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return static_cast<int>(msg.wParam);
}
