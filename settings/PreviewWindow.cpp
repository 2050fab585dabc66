/*
 * Draws a picture from the module's resources into a child window, stretched to the client area.
 * Create makes the window and ties it to the object, LoadPicture supplies the picture, and
 * WindowProc passes paint messages to OnPaint. The object owns the picture and releases it when
 * another is loaded or the object ends. Destroying the window posts the quit message that ends the
 * thread's message loop.
 */
#include "PreviewWindow.h"

#include <cstring>

namespace {

const char kClassName[] = "VellinGardenPreview";

}  // namespace

CPreviewWnd::~CPreviewWnd() {
  if (m_pPicture) m_pPicture->Release();
}

HWND CPreviewWnd::Create(HWND parent, const RECT& rect) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CPreviewWnd::WindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClassName;
  WNDCLASSEXA existing = {};
  // A class name can be registered once per module, so a second Create reuses the class already
  // there.
  if (!GetClassInfoExA(wc.hInstance, kClassName, &existing)) RegisterClassExA(&wc);
  m_hWnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, wc.hInstance, this);
  return m_hWnd;
}

void CPreviewWnd::LoadPicture(HINSTANCE instance) {
  if (m_pPicture) m_pPicture->Release();
  m_pPicture = nullptr;
  m_nWidth = m_nHeight = 0;
  HRSRC info = FindResourceA(instance, MAKEINTRESOURCEA(150), "JPEGFILE");
  if (!info) return;
  HGLOBAL resource = LoadResource(instance, info);
  const DWORD size = SizeofResource(instance, info);
  if (!resource || size == 0) return;
  // The stream works on a movable global block, so the read-only resource bytes are copied into
  // one.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return;
  void* bytes = GlobalLock(block);
  const void* source = LockResource(resource);
  if (!bytes || !source) {
    GlobalFree(block);
    return;
  }
  std::memcpy(bytes, source, size);
  GlobalUnlock(block);
  FreeResource(resource);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it at its last release; the block is freed
  // here just when no stream was made.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  IPicture* picture = nullptr;
  if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                               reinterpret_cast<void**>(&picture)))) {
    m_pPicture = picture;
    m_pPicture->get_Width(&m_nWidth);
    m_pPicture->get_Height(&m_nHeight);
  }
  stream->Release();
}

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The object pointer passed to CreateWindowExA arrives with this message and is stored in the
  // window, where later messages find it. Earlier messages see null and take the default handling.
  if (uMsg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CPreviewWnd*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
  switch (uMsg) {
    case WM_PAINT:
      if (self) {
        self->OnPaint();
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

void CPreviewWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT client = {};
  GetClientRect(m_hWnd, &client);
  // Without a picture the paint region is still validated.
  if (m_pPicture && dc)
    m_pPicture->Render(dc, 0, 0, client.right - client.left, client.bottom - client.top, 0, m_nHeight, m_nWidth,
                       -m_nHeight, nullptr);
  EndPaint(m_hWnd, &ps);
}
