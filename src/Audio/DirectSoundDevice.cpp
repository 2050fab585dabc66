/*
 * Opens and closes the process's one DirectSound device and keeps its shared state in globals.
 * InitDirectSound works in a fixed order: COM, the device, its capabilities, the cooperative
 * level, the primary buffer, the listener and finally the primary format. The listener functions
 * then work on a cached parameter record, which SetListenerParameters sends as a whole. The query
 * functions also answer without a device, with empty or default results. ReleaseDirectSound
 * restores the volume, releases the interfaces and closes COM last.
 */
#include "DirectSoundDevice.h"

#include <dxerr.h>
#include <windows.h>

#include "Log.h"

IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener* g_pDSListener = nullptr;
LONG g_lPrimaryVolume = 0;
BOOL g_bPrimaryVolumeChanged = FALSE;

namespace {

DSCAPS g_dsCaps = {};
// The last known listener state. Distance and rolloff factors have to be kept here too, because
// SetListenerParameters overwrites the listener with the whole record.
DS3DLISTENER g_dsListenerParams = {};

BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR szDescription, LPCSTR szModule, LPVOID) {
  LogPrintf(GetMainLog(), " Sound device: %s\n", szDescription);
  LogPrintf(GetMainLog(), " Device module: %s\n", szModule);
  // TRUE asks for the next device; FALSE would end the enumeration early.
  return TRUE;
}

// Logs the code as text and hands it back unchanged, so a caller can log and return in one
// statement. The format must hold exactly one %s.
HRESULT Fail(const char* format, HRESULT hr) {
  LogPrintf(GetMainLog(), format, DXGetErrorStringA(hr));
  return hr;
}

}  // namespace

// For example, (1, 2, 3) becomes (1, 3, 2).
D3DVECTOR SwapYZ(const D3DVECTOR& v) { return {v.x, v.z, v.y}; }

const DSCAPS& GetSoundDeviceCaps() { return g_dsCaps; }
IDirectSound8* GetDirectSound() { return g_pDS; }

HRESULT InitDirectSound(HWND hWnd) {
  // What a failed earlier call left behind would be overwritten and leak.
  if (g_pDSListener) g_pDSListener->Release();
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  if (g_pDS) g_pDS->Release();
  g_pDSListener = nullptr;
  g_pDSBPrimary = nullptr;
  g_pDS = nullptr;

  // S_FALSE, meaning that COM was already initialised on this thread, passes as success and also
  // counts towards the CoUninitialize in ReleaseDirectSound. A thread already set up as
  // multithreaded fails here.
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return Fail("  InitDirectSound error: CoInitialize returned %s\n", hr);

  DirectSoundEnumerateA(&LogSoundDevice, nullptr);

  if (FAILED(hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr)))
    return Fail("  InitDirectSound error: DirectSoundCreate8 returned %s\n", hr);

  DSCAPS caps;
  // The function fills the local record and returns a reference to it; the assignment copies it
  // into the global that GetSoundDeviceCaps hands out.
  g_dsCaps = GetSoundDeviceBufferCaps(caps);
  CLogFile* log = GetMainLog();
  LogPrintf(log, " Sound device parameters:\n");
  if (g_dsCaps.dwFlags & DSCAPS_EMULDRIVER)
    LogPrintf(log, "  is being emulated through the waveform-audio functions\n");
  if (g_dsCaps.dwFlags & DSCAPS_PRIMARY16BIT)
    LogPrintf(log, "  supports primary sound buffers with 16-bit samples\n");
  if (g_dsCaps.dwFlags & DSCAPS_PRIMARYSTEREO) LogPrintf(log, "  supports stereo primary buffers\n");
  if (g_dsCaps.dwFlags & DSCAPS_SECONDARY16BIT)
    LogPrintf(log, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n");
  if (g_dsCaps.dwFlags & DSCAPS_SECONDARYSTEREO)
    LogPrintf(log, "  supports hardware-mixed stereo secondary buffers\n");
  LogPrintf(log, "  supports sample rates from %u Hz to %u Hz\n", (unsigned)g_dsCaps.dwMinSecondarySampleRate,
            (unsigned)g_dsCaps.dwMaxSecondarySampleRate);
  LogPrintf(log, "  number of unallocated static buffers %u\n",
            (unsigned)g_dsCaps.dwFreeHwMixingStaticBuffers);
  LogPrintf(log, "  maximum number of static buffers %u\n", (unsigned)g_dsCaps.dwMaxHwMixingStaticBuffers);
  LogPrintf(log, "  number of unallocated 3-D buffers %u\n", (unsigned)g_dsCaps.dwFreeHw3DStaticBuffers);
  LogPrintf(log, "  maximum number of static 3-D buffers %u\n", (unsigned)g_dsCaps.dwMaxHw3DStaticBuffers);
  LogPrintf(log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

  // The priority level is what permits the SetFormat call on the primary buffer further down; at
  // the normal level DirectSound refuses it.
  if (FAILED(hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY)))
    return Fail("  InitDirectSound error: SetCooperativeLevel returned %s\n", hr);

  // The size and the format pointer stay zero, as DirectSound requires for a primary buffer; its
  // format is set separately below.
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  if (FAILED(hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr))) {
    // Fail serves only to log here: its result is dropped and the creation is tried again with
    // fewer flags.
    Fail("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n", hr);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    if (FAILED(hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr)))
      return Fail("  InitDirectSound error: CreateSoundBuffer returned %s\n", hr);
  }

  // The listener is an interface of the primary buffer and is available because both descriptions
  // ask for DSBCAPS_CTRL3D.
  if (FAILED(hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener,
                                                reinterpret_cast<void**>(&g_pDSListener))))
    return Fail("  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n", hr);

  g_dsListenerParams = {};
  g_dsListenerParams.dwSize = sizeof(DS3DLISTENER);
  // Starts the cache from the listener's real values, so that the first SetListenerParameters does
  // not send zeros for the distance and rolloff factors. The size has to be set before the call.
  g_pDSListener->GetAllParameters(&g_dsListenerParams);

  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  // The derived fields must agree with each other: 2 channels of 2 bytes make a block of 4, and
  // 44100 blocks a second make 176400 bytes.
  wfx.nAvgBytesPerSec = 176400;
  wfx.nBlockAlign = 4;
  wfx.wBitsPerSample = 16;
  if (FAILED(hr = g_pDSBPrimary->SetFormat(&wfx)))
    return Fail("  InitDirectSound error: SetFormat returned %s\n", hr);

  // Without volume control GetVolume fails: the volume saved stays 0, so un-muting gives full volume.
  g_lPrimaryVolume = 0;
  g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
  return S_OK;
}

HRESULT ReleaseDirectSound() {
  // Has to come before the buffer is released, while there is still something to set the volume
  // on.
  if (g_bPrimaryVolumeChanged && g_pDSBPrimary) g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
  // Cleared so that a later InitDirectSound starts out unmuted.
  g_bPrimaryVolumeChanged = FALSE;
  LogPrintf(GetMainLog(), " Release g_pDSBPrimary\n");
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  g_pDSBPrimary = nullptr;
  LogPrintf(GetMainLog(), " Release g_pDSListener\n");
  if (g_pDSListener) g_pDSListener->Release();
  g_pDSListener = nullptr;
  LogPrintf(GetMainLog(), " Release g_pDS\n");
  if (g_pDS) g_pDS->Release();
  g_pDS = nullptr;
  // Comes last, because the interfaces must be released while COM is still open.
  CoUninitialize();
  return 0;
}

HRESULT SetListenerParameters(const D3DVECTOR& vPosition, const D3DVECTOR& vVelocity, const D3DVECTOR& vFront,
                              const D3DVECTOR& vTop, float fDopplerFactor) {
  if (!g_pDSListener) return E_FAIL;
  g_dsListenerParams.vPosition = SwapYZ(vPosition);
  g_dsListenerParams.vVelocity = SwapYZ(vVelocity);
  g_dsListenerParams.vOrientFront = SwapYZ(vFront);
  g_dsListenerParams.vOrientTop = SwapYZ(vTop);
  g_dsListenerParams.flDopplerFactor = fDopplerFactor;
  // DS3D_IMMEDIATE applies the record at once instead of holding it for a later commit.
  return g_pDSListener->SetAllParameters(&g_dsListenerParams, DS3D_IMMEDIATE);
}

HRESULT SetDistanceFactor(float fFactor) {
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetDistanceFactor(fFactor, DS3D_IMMEDIATE);
  if (FAILED(hr)) Fail("  SetDistanceFactor error: SetDistanceFactor returned %s\n", hr);
  // Without this the next SetListenerParameters would put the old factor back.
  g_dsListenerParams.flDistanceFactor = fFactor;
  return hr;
}

HRESULT SetRolloffFactor(float fFactor) {
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetRolloffFactor(fFactor, DS3D_IMMEDIATE);
  if (FAILED(hr)) Fail("  SetRolloffFactor error: SetRolloffFactor returned %s\n", hr);
  g_dsListenerParams.flRolloffFactor = fFactor;
  return hr;
}

// Asks DirectSound rather than the cache; 0 means that there is no listener or that the query
// failed.
float GetDistanceFactor() {
  if (!g_pDSListener) return 0.0f;
  float fFactor = 0.0f;
  HRESULT hr = g_pDSListener->GetDistanceFactor(&fFactor);
  if (FAILED(hr)) {
    Fail("  GetDistanceFactor error: GetDistanceFactor returned %s\n", hr);
    return 0.0f;
  }
  return fFactor;
}

DSCAPS& GetSoundDeviceBufferCaps(DSCAPS& caps) {
  caps = {};
  // GetCaps rejects a record whose size is not filled in. Without a device the caller gets the
  // record back with everything else zero.
  caps.dwSize = sizeof(DSCAPS);
  if (g_pDS) {
    HRESULT hr = g_pDS->GetCaps(&caps);
    if (FAILED(hr)) Fail("  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", hr);
  }
  return caps;
}

std::string GetSoundDeviceSpeakerConfig() {
  const std::string unknown = "unknown speaker config";
  if (!g_pDS) return unknown;
  DWORD dwConfig = 0;
  HRESULT hr = g_pDS->GetSpeakerConfig(&dwConfig);
  if (FAILED(hr)) {
    Fail("  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n", hr);
    return unknown;
  }
  // The value packs the arrangement into its low byte and the stereo angle into its third byte, so
  // each needs its own macro: 0x00140004 is stereo with an angle of 20 degrees.
  switch (DSSPEAKER_CONFIG(dwConfig)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(dwConfig)) {
        case DSSPEAKER_GEOMETRY_MIN:
          return text + "The speakers are directed over an arc of 5 degrees.";
        case DSSPEAKER_GEOMETRY_NARROW:
          return text + "The speakers are directed over an arc of 10 degrees.";
        case DSSPEAKER_GEOMETRY_WIDE:
          return text + "The speakers are directed over an arc of 20 degrees.";
        case DSSPEAKER_GEOMETRY_MAX:
          return text + "The speakers are directed over an arc of 180 degrees.";
        default:
          return text;
      }
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
      return unknown;
  }
}

// The flag doubles as the mute state. Un-muting goes back to the volume that InitDirectSound read,
// not to whatever was set just before the mute.
void ToggleMutePrimaryBuffer() {
  if (!g_pDSBPrimary) return;
  if (!g_bPrimaryVolumeChanged) {
    g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
    g_bPrimaryVolumeChanged = TRUE;
  } else {
    g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
    g_bPrimaryVolumeChanged = FALSE;
  }
}
