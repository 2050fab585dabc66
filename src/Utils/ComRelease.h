// Releasing a held COM reference.
#pragma once

// Releases the reference when there is one and clears the pointer.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}
