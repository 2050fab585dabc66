// Input injection: keys, mouse moves, buttons and the wheel. Each arrives as the window messages
// the platform sends (at the capture window, else the focus window for keys, else the active
// window) and as the state that GetKeyState and the DirectInput devices report.
#pragma once

#include <cstdint>

namespace platform_testing {

// A virtual-key press or release (VK_SHIFT also sets VK_LSHIFT, and so on); WM_KEYDOWN/WM_KEYUP
// carry the United States scan code and, for a held key, the repeat bit.
void InjectKey(uint8_t virtualKey, bool down);
// Relative motion in pixels: the cursor moves (kept on the virtual screen), WM_MOUSEMOVE goes out
// with the client position, and acquired DirectInput mice add the motion.
void InjectMouseMove(int dx, int dy);
// Button 0 left, 1 right, 2 middle.
void InjectMouseButton(int button, bool down);
// Wheel motion in the platform's units (120 a notch): WM_MOUSEWHEEL and DirectInput lZ.
void InjectMouseWheel(int delta);

}  // namespace platform_testing
