// The common open-file dialog. Headless: nobody picks a file unless a test answers the next
// request (testing/dialog.h); without an answer the user cancels (FALSE, CommDlgExtendedError 0).
// One file comes back as its full path. Several files (only with OFN_ALLOWMULTISELECT |
// OFN_EXPLORER) come as the folder, then each name, each ending with a zero, then one more zero.
// An answer that does not fit nMaxFile characters fails with FNERR_BUFFERTOOSMALL, the size needed
// in the buffer's first two bytes.
#pragma once
#include "win/base.h"
#include "win/window.h"

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of display text and pattern, each zero-ended, then a second zero
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEA, *LPOPENFILENAMEA;

#define OFN_READONLY 0x1
#define OFN_OVERWRITEPROMPT 0x2
#define OFN_HIDEREADONLY 0x4
#define OFN_NOCHANGEDIR 0x8
#define OFN_ALLOWMULTISELECT 0x200
#define OFN_PATHMUSTEXIST 0x800
#define OFN_FILEMUSTEXIST 0x1000
#define OFN_EXPLORER 0x80000

#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003

extern "C" {
// FALSE for a cancel, a null or wrongly sized structure (CDERR_STRUCTSIZE), a missing buffer
// (CDERR_INITIALIZATION) or a buffer too small (FNERR_BUFFERTOOSMALL).
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA lpofn);
// The fault of this thread's last common dialog call; 0 after a success or a cancel.
DWORD WINAPI CommDlgExtendedError();
}

#define OPENFILENAME OPENFILENAMEA
#define GetOpenFileName GetOpenFileNameA
