// DirectShow: the filter graph that plays media files, with its control, event, position, seeking,
// audio and video-window interfaces. CLSID_FilterGraph is a class of the layer: it decodes what the
// installed GStreamer plug-ins decode (WAV, Ogg Vorbis, MP3, ...) and plays it on the layer's clock
// into a headless output (testing/dshow.h). A test may register a class of its own (testing/com.h).
// The control interfaces derive from IUnknown here; the system calls none of their dispatch methods.
#pragma once
#include "win/com.h"

typedef double REFTIME;
typedef LONG OAFilterState;
typedef LONG_PTR OAEVENT;
typedef LONGLONG REFERENCE_TIME;
#define OATRUE (-1)
#define OAFALSE (0)
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216)
// Here from RenderFile of a MIDI file while no General MIDI instrument set (SoundFont) can be had:
// none is installed, the one found does not load, or its file does not answer.
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227)
// Also a damaged MIDI file: a notice for the program's log says why it is refused.
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265)
// Here also from RenderFile for a damaged file: one the decoders read far into without finding its
// sound (64 MB, or 16,384 reads, where a valid file needs a few).
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022F)
// RenderFile of a file the process cannot open for want of a descriptor (its own or the system's
// are all in use) fails with HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), 0x80070004, not with
// VFW_E_NOT_FOUND.
// IMediaSeeking::SetPositions flags.
#define AM_SEEKING_NoPositioning 0x0
#define AM_SEEKING_AbsolutePositioning 0x1
#define AM_SEEKING_RelativePositioning 0x2
#define AM_SEEKING_PositioningBitsMask 0x3

DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);

// The filter graph: builds the graph that renders a file.
DECLARE_INTERFACE_(IGraphBuilder, IUnknown) {
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
  // Asks the graph builder to return as soon as possible from its current task; callable from any
  // thread. Here a RenderFile in progress returns E_ABORT within about 50 ms, and every later one
  // at once (the graph is on its way out).
  STDMETHOD(Abort)() PURE;
};

DECLARE_INTERFACE_(IMediaControl, IUnknown) {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
};

// Times in seconds.
DECLARE_INTERFACE_(IMediaPosition, IUnknown) {
  STDMETHOD(get_Duration)(REFTIME * plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME * pllTime) PURE;
};

DECLARE_INTERFACE_(IMediaEvent, IUnknown) {
  // E_ABORT with *pEvCode 0 when the time runs out first.
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG * pEvCode) PURE;
  // A manual-reset event, signalled while events are queued; the graph owns it (never close it).
  STDMETHOD(GetEventHandle)(OAEVENT * hEvent) PURE;
  // The next queued event; E_ABORT when none comes within the time-out.
  STDMETHOD(GetEvent)(LONG * lEventCode, LONG_PTR * lParam1, LONG_PTR * lParam2, LONG msTimeout) PURE;
  STDMETHOD(FreeEventParams)(LONG lEventCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;
};

DECLARE_INTERFACE_(IMediaEventEx, IMediaEvent){};

// Times in 100 ns units.
DECLARE_INTERFACE_(IMediaSeeking, IUnknown) {
  STDMETHOD(GetDuration)(LONGLONG * pDuration) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG * pCurrent) PURE;
  STDMETHOD(SetPositions)(LONGLONG * pCurrent, DWORD dwCurrentFlags, LONGLONG * pStop, DWORD dwStopFlags) PURE;
};

// Volume in hundredths of a decibel, -10000 to 0.
DECLARE_INTERFACE_(IBasicAudio, IUnknown) {
  STDMETHOD(put_Volume)(LONG lVolume) PURE;
  STDMETHOD(get_Volume)(LONG * plVolume) PURE;
};

DECLARE_INTERFACE_(IVideoWindow, IUnknown) { STDMETHOD(put_AutoShow)(LONG AutoShow) PURE; };
