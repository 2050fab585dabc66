// The desktop renderers of the wallpaper copy mode. Each takes one frame of 32-bit X8R8G8B8 pixels,
// top row first, rows `pitch` bytes apart, as rendered or already converted to YUV by the overlay
// shader (Y in red, V in green, U in blue).
#pragma once

#include <ddraw.h>
#include <windows.h>

#include <vector>

#include "DirectDrawHelpers.h"

class DesktopRenderer {
 public:
  virtual HRESULT Render(const BYTE* pFirstRow, INT pitch) = 0;
  virtual HRESULT ShowOverlay(COLORREF) { return 0; }
  virtual bool IsInitialised() { return m_bInitialised; }
  // True: the frame arrives converted by the overlay shader.
  virtual void SetShaderMode(bool bShaderMode) { m_bShaderMode = bShaderMode; }

 protected:
  // The owner deletes a renderer as its own class.
  ~DesktopRenderer() = default;

  bool m_bInitialised = false;
  bool m_bShaderMode = false;
};

// Writes the frame into a DirectDraw overlay in a YUV 4:2:2 format, shown wherever the screen shows
// the key colour.
class OverlayRenderer final : public DesktopRenderer {
 public:
  OverlayRenderer();
  ~OverlayRenderer();
  OverlayRenderer(const OverlayRenderer&) = delete;
  OverlayRenderer& operator=(const OverlayRenderer&) = delete;

  // DirectDraw, the primary surface and the overlay; the texts of each failure are logged.
  HRESULT Init(INT width, INT height);
  HRESULT Render(const BYTE* pFirstRow, INT pitch) override;
  HRESULT ShowOverlay(COLORREF keyColor) override;
  // Releases the DirectDraw object and the surfaces.
  HRESULT ReleaseSurfaces();
  // DirectDraw, cooperative level, primary surface and its pixel format, without an overlay.
  HRESULT InitDirectDraw();
  // Writes a bottom-up frame straight into the overlay surface with floating-point coefficients
  // (no flip).
  HRESULT WriteFrameToOverlay(const BYTE* pFirstRow, INT pitch);

  bool IsYuy2() const { return m_PixelFormat.format.dwFourCC == kFourCCYUY2; }
  COLORREF GetKeyColor() const { return m_KeyColor; }
  const OverlayCaps& GetCaps() const { return m_Caps; }

 private:
  HRESULT OpenDirectDraw();
  HRESULT CreateOverlay();

  INT m_nWidth = 0;
  INT m_nHeight = 0;
  INT m_nScreenWidth = 0;
  INT m_nScreenHeight = 0;
  OverlayCaps m_Caps;
  SurfacePixelFormat m_PixelFormat;
  IDirectDraw7* m_pDirectDraw = nullptr;
  IDirectDrawSurface7* m_pPrimary = nullptr;
  IDirectDrawSurface7* m_pOverlay = nullptr;
  IDirectDrawSurface7* m_pBackBuffer = nullptr;
  COLORREF m_KeyColor = 0;
};

// Composes the frame with the desktop icons through GDI and draws it into the desktop's icon list.
class BitBltRenderer final : public DesktopRenderer {
 public:
  BitBltRenderer() = default;
  ~BitBltRenderer();
  BitBltRenderer(const BitBltRenderer&) = delete;
  BitBltRenderer& operator=(const BitBltRenderer&) = delete;

  HRESULT Init(INT width, INT height);
  HRESULT Render(const BYTE* pFirstRow, INT pitch) override;
  // Deletes the contexts and bitmaps.
  void Release();

  HWND GetListWindow() const { return m_hList; }

 private:
  INT m_nWidth = 0;
  INT m_nHeight = 0;
  HWND m_hList = nullptr;
  HDC m_hCopyDC = nullptr;
  HBITMAP m_hCopyBitmap = nullptr;
  HDC m_hComposeDC = nullptr;
  HBITMAP m_hComposeBitmap = nullptr;
  HDC m_hFrameDC = nullptr;
  HBITMAP m_hFrameBitmap = nullptr;
  std::vector<BYTE> m_Packed;  // the frame's rows made contiguous when the pitch has padding
};
