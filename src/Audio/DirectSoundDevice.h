// The process's DirectSound device, its primary buffer and the 3D listener.
#pragma once

#include <dsound.h>

#include <string>

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener* g_pDSListener;
// The primary buffer's volume read at the end of InitDirectSound, and whether it was changed
// since (ToggleMutePrimaryBuffer); the volume is given back before the primary buffer is released.
extern LONG g_lPrimaryVolume;
extern BOOL g_bPrimaryVolumeChanged;

// Scene vectors are z-up, DirectSound's y-up (the exchange is its own inverse).
D3DVECTOR SwapYZ(const D3DVECTOR& v);

// Opens the default device with the priority level for the window, the primary buffer with 3D
// and volume control (without volume control when that is refused) and its listener, and sets
// the primary format to 16-bit stereo PCM at 44,100 Hz. S_OK, or the code of the failing call.
HRESULT InitDirectSound(HWND hWnd);
// Gives the primary buffer its saved volume back and releases the primary buffer, the listener
// and the device. Returns 0.
HRESULT ReleaseDirectSound();

// Vectors in scene coordinates (z up); they reach DirectSound with y and z exchanged. E_FAIL
// without a listener.
HRESULT SetListenerParameters(const D3DVECTOR& vPosition, const D3DVECTOR& vVelocity, const D3DVECTOR& vFront,
                              const D3DVECTOR& vTop, float fDopplerFactor);
// The factor is kept in the cached listener record even when DirectSound refuses it.
HRESULT SetDistanceFactor(float fFactor);
HRESULT SetRolloffFactor(float fFactor);
float GetDistanceFactor();

DSCAPS& GetSoundDeviceBufferCaps(DSCAPS& caps);
std::string GetSoundDeviceSpeakerConfig();
void ToggleMutePrimaryBuffer();
IDirectSound8* GetDirectSound();

// The device capabilities taken by InitDirectSound.
const DSCAPS& GetSoundDeviceCaps();
