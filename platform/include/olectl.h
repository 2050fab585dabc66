// OLE pictures: OleLoadPicture decodes a JPEG, PNG or BMP image from a stream into a picture
// that renders into a device context.
#pragma once
#include "win/base.h"
#include "win/com.h"
#include "objidl.h"

DEFINE_GUID(IID_IPicture, 0x7BF80980, 0xBF32, 0x101A, 0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);

typedef UINT OLE_HANDLE;
typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1
#define CTL_E_INVALIDPICTURE ((HRESULT)0x800A01E1L)

struct IPicture : public IUnknown {
  // The HBITMAP (a 32-bit DIB section) that holds the picture.
  STDMETHOD(get_Handle)(OLE_HANDLE* pHandle) PURE;
  STDMETHOD(get_Type)(SHORT* pType) PURE;
  // Sizes in HIMETRIC units (0.01 mm; 96 pixels an inch).
  STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* pWidth) PURE;
  STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* pHeight) PURE;
  // The source rectangle is in HIMETRIC with y growing upwards from the picture's bottom: a source
  // of (0, height, width, -height) draws the picture upright.
  STDMETHOD(Render)
  (HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT pRcWBounds) PURE;
};
typedef IPicture* LPPICTURE;

extern "C" {
// Reads lSize bytes (0: the rest of the stream); CTL_E_INVALIDPICTURE for data that is no picture.
// Fault name "OleLoadPicture" (nothing is read).
HRESULT WINAPI OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, LPVOID* lplpvObj);
}
