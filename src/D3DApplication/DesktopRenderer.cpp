/*
 * Draws frames behind the desktop icons in two ways. OverlayRenderer packs each frame as YUV 4:2:2
 * into the back buffer of a DirectDraw overlay and flips it; the overlay shows only where the
 * primary surface has the key colour. BitBltRenderer composes frame and icons off screen with GDI
 * and copies the result into the desktop's list window. In both, Init must succeed before Render
 * is called for each frame, with 32-bit rows and their pitch.
 */
#include "DesktopRenderer.h"

#include <cstring>
#include <utility>

#include "Log.h"
#include "ModuleProc.h"

namespace {

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Takes the pointer by reference so that it is null afterwards; a second release then does
// nothing.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Restores a lost surface; false when it stays lost. *pRestored tells whether it was lost.
bool RestoreIfLost(IDirectDrawSurface7* pSurface, bool* pRestored) {
  // *pRestored is not touched for a surface that was not lost, so several calls can share one
  // flag, as Render does for the primary and the overlay.
  if (pSurface->IsLost() != DDERR_SURFACELOST) return true;
  if (FAILED(pSurface->Restore())) return false;
  *pRestored = true;
  return true;
}

}  // namespace

// ---- OverlayRenderer ----

OverlayRenderer::OverlayRenderer() {
  std::memset(&m_Caps, 0, sizeof(m_Caps));
  std::memset(&m_PixelFormat, 0, sizeof(m_PixelFormat));
}

OverlayRenderer::~OverlayRenderer() { ReleaseSurfaces(); }

HRESULT OverlayRenderer::OpenDirectDraw() {
  // Loaded at run time; the library stays loaded for the life of the process.
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  if (!ddraw) {
    LogPrintf(GetMainLog(), "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
    return E_FAIL;
  }
  LPDIRECTDRAWCREATEEX create = GetModuleProc<LPDIRECTDRAWCREATEEX>(ddraw, "DirectDrawCreateEx");
  if (!create) {
    LogPrintf(GetMainLog(), "Error failed to load function DirectDrawCreateEx from dll.\n");
    return E_FAIL;
  }
  void* pObject = nullptr;
  HRESULT hr = create(nullptr, &pObject, IID_IDirectDraw7, nullptr);
  if (FAILED(hr) || !pObject) {
    LogPrintf(GetMainLog(), "Error failed to creat IID_IDirectDraw7.\n");
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The former object is let go only once the new one exists, so a failed creation leaves the old
  // pointer in place.
  ReleaseInterface(m_pDirectDraw);
  m_pDirectDraw = static_cast<IDirectDraw7*>(pObject);
  // Normal level takes no exclusive control of the screen, so the desktop and other windows go on
  // working.
  hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "Error failed to set cooperative level to DDSCL_NORMAL.\n");
    return hr;
  }
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = 124;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  ReleaseInterface(m_pPrimary);
  hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr);
  if (FAILED(hr) || !m_pPrimary) {
    LogPrintf(GetMainLog(), "Failed to creat surface.\n");
    return FAILED(hr) ? hr : E_FAIL;
  }
  // CreateOverlay later hands this format to CreateOverlaySurface, so it has to be read from the
  // primary surface first.
  hr = DecodeSurfacePixelFormat(m_pPrimary, &m_PixelFormat);
  if (FAILED(hr)) LogPrintf(GetMainLog(), "Failed to get pixel format from surface.\n");
  return hr;
}

HRESULT OverlayRenderer::InitDirectDraw() { return OpenDirectDraw(); }

// m_bInitialised is cleared at the start and set only after both steps succeed. DirectDraw has to
// be opened first, since CreateOverlay uses its object.
HRESULT OverlayRenderer::Init(INT width, INT height) {
  LogPrintf(GetMainLog(), "Initializing overlay desktop renderer.\n");
  m_nWidth = width;
  m_nHeight = height;
  m_nScreenWidth = GetSystemMetrics(SM_CXFULLSCREEN);
  m_nScreenHeight = GetSystemMetrics(SM_CYFULLSCREEN);
  m_bInitialised = false;
  HRESULT hr = OpenDirectDraw();
  if (FAILED(hr)) return hr;
  LogPrintf(GetMainLog(), "Direct draw initialized correctly.\n");
  hr = CreateOverlay();
  if (FAILED(hr)) return hr;
  LogPrintf(GetMainLog(), "Overlay initialized correctly.\n");
  m_bInitialised = true;
  return S_OK;
}

HRESULT OverlayRenderer::CreateOverlay() {
  DDCAPS caps;
  HRESULT hr = GetDriverCaps(m_pDirectDraw, &caps);
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "Failed to get overlay caps.\n");
    return hr;
  }
  FillOverlayCaps(caps, &m_Caps);
  // All three abilities are needed: the overlay itself, stretching because the frame is scaled to
  // the whole primary surface, and the destination colour key because the overlay may appear only
  // where the key colour is.
  if (!m_Caps.bOverlay || !m_Caps.bStretch || !m_Caps.bDestColorKey) {
    LogPrintf(GetMainLog(), "Bad overlay caps.\n");
    LogPrintf(GetMainLog(), "Overlay.Enabled (%s).\n", TrueFalse(m_Caps.bOverlay));
    LogPrintf(GetMainLog(), "Overlay.Stretch(%s).\n", TrueFalse(m_Caps.bStretch));
    LogPrintf(GetMainLog(), "Overlay.DestCKey(%s).\n", TrueFalse(m_Caps.bDestColorKey));
    return E_FAIL;
  }
  // The back buffer belongs to the overlay's flip chain, so it is released before the overlay.
  ReleaseInterface(m_pBackBuffer);
  ReleaseInterface(m_pOverlay);
  if (CreateOverlaySurface(m_pDirectDraw, static_cast<DWORD>(m_nWidth), static_cast<DWORD>(m_nHeight), &m_pOverlay,
                           &m_PixelFormat.format) < 0) {
    LogPrintf(GetMainLog(), "Failed to create overaly.\n");
    return E_FAIL;
  }
  DDSCAPS2 back;
  std::memset(&back, 0, sizeof(back));
  back.dwCaps = DDSCAPS_BACKBUFFER;
  // Render writes into this attached surface and flips it to the front, so a frame is not seen
  // half drawn.
  return m_pOverlay->GetAttachedSurface(&back, &m_pBackBuffer);
}

HRESULT OverlayRenderer::ShowOverlay(COLORREF keyColor) {
  HRESULT hr = E_FAIL;
  if (m_pOverlay && m_pPrimary) {
    RECT source = {0, 0, m_nWidth, m_nHeight};
    DDOVERLAYFX fx;
    std::memset(&fx, 0, sizeof(fx));
    fx.dwSize = 56;
    // Equal low and high values make the key a single colour. The COLORREF goes in unconverted,
    // which works for kKeyColor since its red and blue are both 16.
    fx.dckDestColorkey.dwColorSpaceLowValue = keyColor;
    fx.dckDestColorkey.dwColorSpaceHighValue = keyColor;
    // The null destination rectangle stands for the whole primary surface.
    hr = m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
  }
  // Remembered even when the call fails, so that Render can show the overlay again with the same
  // key after a restore.
  m_KeyColor = keyColor;
  return hr;
}

HRESULT OverlayRenderer::Render(const BYTE* pFirstRow, INT pitch) {
  if (!m_pPrimary || !m_pOverlay || !m_pBackBuffer || !pFirstRow) return E_FAIL;
  bool bFrontRestored = false, bBackRestored = false;
  // Surfaces are lost on events such as a change of display mode. If one cannot be restored yet,
  // this frame is given up and the next call tries again.
  if (!RestoreIfLost(m_pPrimary, &bFrontRestored) || !RestoreIfLost(m_pOverlay, &bFrontRestored) ||
      !RestoreIfLost(m_pBackBuffer, &bBackRestored))
    return E_FAIL;
  // Restoring brings back the surface memory but not the overlay's display state, so it is shown
  // again.
  if (bBackRestored || bFrontRestored) ShowOverlay(m_KeyColor);

  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = 124;
  if (FAILED(m_pBackBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr)) || !desc.lpSurface) return E_FAIL;
  PackYuv422(pFirstRow, pitch, static_cast<BYTE*>(desc.lpSurface), desc.lPitch, m_nWidth, m_nHeight,
             m_bShaderMode, IsYuy2());
  // A locked surface cannot be flipped, so the unlock has to come first.
  m_pBackBuffer->Unlock(nullptr);
  m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
  return S_OK;
}

// Writes straight into the overlay surface without a flip, converting BGRX pixels in pairs to the
// byte order U, Y0, V, Y1.
HRESULT OverlayRenderer::WriteFrameToOverlay(const BYTE* pFirstRow, INT pitch) {
  if (!m_pOverlay || !pFirstRow) return E_FAIL;
  LONG dstPitch = 0;
  BYTE* pDst = LockForWriting(m_pOverlay, &dstPitch);
  if (!pDst) return E_FAIL;
  auto toByte = [](float f) { return static_cast<BYTE>(static_cast<int>(f)); };
  for (INT row = 0; row < m_nHeight; ++row) {
    const BYTE* s = pFirstRow + static_cast<ptrdiff_t>(row) * pitch;
    BYTE* d = pDst + static_cast<ptrdiff_t>(m_nHeight - 1 - row) * dstPitch;
    // Each pair takes 8 source bytes and gives 4. With an odd width the last column is not
    // written.
    for (INT i = 0; i + 1 < m_nWidth; i += 2, s += 8, d += 4) {
      // Each pixel has its own Y, while U and V are shared: they start at 128 and each pixel adds
      // half its share, which averages the two. A pair of pure blue pixels (255, 0, 0 in memory)
      // gives U 239.9, Y 40.99 and V 109.9, cut to the bytes 239, 40, 109, 40.
      float u = 128.0f, v = 128.0f, y[2];
      for (int k = 0; k < 2; ++k) {
        const float b = s[4 * k], g = s[4 * k + 1], r = s[4 * k + 2];
        y[k] = 0.257f * r + 0.504f * g + 0.098f * b + 16.0f;
        u += 0.2195f * b - 0.074f * r - 0.1455f * g;
        v += 0.2195f * r - 0.184f * g - 0.0355f * b;
      }
      d[0] = toByte(u), d[1] = toByte(y[0]), d[2] = toByte(v), d[3] = toByte(y[1]);
    }
  }
  m_pOverlay->Unlock(nullptr);
  return S_OK;
}

// Surfaces go before the DirectDraw object that created them. Null pointers are skipped, so this
// may be called repeatedly.
HRESULT OverlayRenderer::ReleaseSurfaces() {
  ReleaseInterface(m_pBackBuffer);
  ReleaseInterface(m_pOverlay);
  ReleaseInterface(m_pPrimary);
  ReleaseInterface(m_pDirectDraw);
  return 0;
}

// ---- BitBltRenderer ----

BitBltRenderer::~BitBltRenderer() { Release(); }

void BitBltRenderer::Release() {
  // Each bitmap is deleted after its context, which lets go of it.
  for (auto pair : {std::make_pair(&m_hCopyDC, &m_hCopyBitmap), std::make_pair(&m_hComposeDC, &m_hComposeBitmap),
                    std::make_pair(&m_hFrameDC, &m_hFrameBitmap)}) {
    if (*pair.first) DeleteDC(*pair.first);
    if (*pair.second) DeleteObject(*pair.second);
    *pair.first = nullptr;
    *pair.second = nullptr;
  }
  m_bInitialised = false;
}

HRESULT BitBltRenderer::Init(INT width, INT height) {
  Release();
  m_nWidth = width;
  m_nHeight = height;
  // The desktop icons live in a list view nested in the shell's program manager window. If one
  // link of the chain is not found, m_hList stays null and Init fails.
  HWND progman = FindWindowA("ProgMan", nullptr);
  HWND defView = progman ? FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr) : nullptr;
  m_hList = defView ? FindWindowExA(defView, nullptr, "SysListView32", nullptr) : nullptr;
  HDC hWindowDC = m_hList ? GetWindowDC(m_hList) : nullptr;
  if (!hWindowDC) return E_FAIL;
  RECT client = {};
  GetClientRect(m_hList, &client);
  const int cx = client.right - client.left, cy = client.bottom - client.top;

  bool ok = false;
  // A loop that runs once: each break leads to the common cleanup, which returns the window DC
  // and, on failure, releases whatever was created so far.
  do {
    m_hCopyDC = CreateCompatibleDC(hWindowDC);
    m_hCopyBitmap = CreateCompatibleBitmap(hWindowDC, cx, cy);
    if (!m_hCopyDC || !m_hCopyBitmap) break;
    SelectObject(m_hCopyDC, m_hCopyBitmap);
    m_hComposeDC = CreateCompatibleDC(hWindowDC);
    m_hComposeBitmap = CreateCompatibleBitmap(hWindowDC, cx, cy);
    if (!m_hComposeDC || !m_hComposeBitmap) break;
    SelectObject(m_hComposeDC, m_hComposeBitmap);
    // The frame must fit into the list window's client area; a 1920 x 1080 frame is refused when
    // the area is only 1280 pixels wide.
    if (cx < width || cy < height) break;

    BITMAPINFO info = RgbBitmapInfo(width, height, 24);
    m_hFrameDC = CreateCompatibleDC(hWindowDC);
    void* pBits = nullptr;
    m_hFrameBitmap = m_hFrameDC ? CreateDIBSection(hWindowDC, &info, DIB_RGB_COLORS, &pBits, nullptr, 0) : nullptr;
    if (!m_hFrameBitmap) break;
    SelectObject(m_hFrameDC, m_hFrameBitmap);
    ok = true;
  } while (false);
  ReleaseDC(m_hList, hWindowDC);
  if (!ok) {
    Release();
    return E_FAIL;
  }
  m_bInitialised = true;
  return 0;
}

HRESULT BitBltRenderer::Render(const BYTE* pFirstRow, INT pitch) {
  if (!m_bInitialised || !pFirstRow) return E_FAIL;
  // The frame's 32-bit rows, top first, go into the 24-bit bottom-up section; GDI converts.
  const size_t rowBytes = static_cast<size_t>(m_nWidth) * 4;
  const BYTE* pRows = pFirstRow;
  // SetDIBits expects rows without gaps. A frame 1366 pixels wide has 5464 bytes per row; with a
  // pitch of 5632 the rows are first copied together into m_Packed.
  if (pitch != static_cast<INT>(rowBytes)) {
    m_Packed.resize(rowBytes * static_cast<size_t>(m_nHeight));
    for (INT row = 0; row < m_nHeight; ++row)
      std::memcpy(&m_Packed[row * rowBytes], pFirstRow + static_cast<ptrdiff_t>(row) * pitch, rowBytes);
    pRows = m_Packed.data();
  }
  // The negative height marks the rows as top first.
  BITMAPINFO info = RgbBitmapInfo(m_nWidth, -m_nHeight, 32);
  SetDIBits(m_hFrameDC, m_hFrameBitmap, 0, static_cast<UINT>(m_nHeight), pRows, &info, DIB_RGB_COLORS);

  RECT client = {};
  GetClientRect(m_hList, &client);
  const int cx = client.right - client.left, cy = client.bottom - client.top;
  HDC hWindowDC = GetWindowDC(m_hList);
  if (!hWindowDC) return E_FAIL;
  // The icons are captured first, then the frame is laid into the compose bitmap and the capture
  // drawn over it with the key colour left out, so the frame appears wherever the list shows that
  // colour. The transparent value must equal DesktopOutput::kKeyColor.
  PrintWindow(m_hList, m_hCopyDC, 0);
  BitBlt(m_hComposeDC, client.left, client.top, cx, cy, m_hFrameDC, 0, 0, SRCCOPY);
  TransparentBlt(m_hComposeDC, client.left, client.top, cx, cy, m_hCopyDC, client.left, client.top, cx, cy,
                 0x100010);
  // The window receives only the finished picture in a single copy, so the icons do not flicker.
  BitBlt(hWindowDC, client.left, client.top, cx, cy, m_hComposeDC, 0, 0, SRCCOPY);
  ReleaseDC(m_hList, hWindowDC);
  return 0;
}
