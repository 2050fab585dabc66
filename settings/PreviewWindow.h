// The preview: the module's garden picture stretched into the Display control panel's little
// monitor until Windows destroys it.
#pragma once

#include <olectl.h>
#include <windows.h>

class CPreviewWnd {
 public:
  CPreviewWnd() = default;
  ~CPreviewWnd();
  CPreviewWnd(const CPreviewWnd&) = delete;
  CPreviewWnd& operator=(const CPreviewWnd&) = delete;

  // A child of parent (styles child and visible, empty title) in rect; null when it cannot be made.
  HWND Create(HWND parent, const RECT& rect);
  // The "JPEGFILE" resource 150 of the module as an OLE picture; any failure leaves no picture.
  void LoadPicture(HINSTANCE instance);
  HWND GetHandle() const { return m_hWnd; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnPaint();

  HWND m_hWnd = nullptr;
  IPicture* m_pPicture = nullptr;
  OLE_XSIZE_HIMETRIC m_nWidth = 0;
  OLE_YSIZE_HIMETRIC m_nHeight = 0;
};
