// keypicture <path>: writes a 64 x 64 picture filled with the copy mode's key colour. The desktop
// shows it stretched, so the overlay covers the whole desktop behind the icons.
#include <windows.h>

#include <cstdio>

#include "DesktopOutput.h"
#include "DirectDrawHelpers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: keypicture <path>\n");
    return 2;
  }
  const int size = 64;
  HDC hScreen = GetDC(nullptr);
  HDC hdc = CreateCompatibleDC(hScreen);
  HBITMAP hBitmap = CreateCompatibleBitmap(hScreen, size, size);
  HGDIOBJ old = SelectObject(hdc, hBitmap);
  HBRUSH hBrush = CreateSolidBrush(DesktopOutput::kKeyColor);
  RECT all = {0, 0, size, size};
  FillRect(hdc, &all, hBrush);
  SelectObject(hdc, old);
  const bool ok = WriteBitmapFile(hdc, argv[1], hBitmap, size, size);
  DeleteObject(hBrush);
  DeleteObject(hBitmap);
  DeleteDC(hdc);
  ReleaseDC(nullptr, hScreen);
  if (!ok) std::fprintf(stderr, "keypicture: cannot write %s\n", argv[1]);
  return ok ? 0 : 1;
}
