// Device contexts and their pixels.
#include <map>
#include <mutex>

#include "base/layer.h"
#include "window/window_state.h"

namespace winlayer {

void DropWindowSurface(HWND) {}
void EraseWindowBackground(HWND, HBRUSH) {}

}  // namespace winlayer

extern "C" HDC WINAPI GetDC(HWND hwnd) { return reinterpret_cast<HDC>(hwnd ? hwnd : reinterpret_cast<HWND>(1)); }
extern "C" HDC WINAPI GetWindowDC(HWND hwnd) { return GetDC(hwnd); }
extern "C" int WINAPI ReleaseDC(HWND, HDC) { return 1; }
