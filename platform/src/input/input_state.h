// The process-wide input state that injection feeds and DirectInput devices read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <windows.h>

namespace inputlayer {

// Receives relative motion and wheel of injected mouse input (DirectInput mice).
struct MouseListener {
  virtual ~MouseListener() = default;
  virtual void OnMouseMotion(int dx, int dy, int dz) = 0;
};
void AddMouseListener(MouseListener* listener);
void RemoveMouseListener(MouseListener* listener);

std::array<BYTE, 256> KeyStates();
// United States set-1 scan code of a virtual key; bit 0x100 marks an extended key. 0 when none.
UINT ScanCodeOf(UINT vk);

}  // namespace inputlayer
