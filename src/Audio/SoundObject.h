// SoundObject: one sound effect held whole in a static DirectSound buffer, 2D or positioned in 3D.
#pragma once

#include <dsound.h>

#include <string>
#include <vector>

#include "SoundRead.h"
#include "WorldPosition.h"


class SoundObject {
 public:
  // Told while sounds decode at load time, so that the loading screen keeps redrawing.
  class CLoadingProgressHandler {
   public:
    // An installed handler that goes away uninstalls itself: sounds made later find none.
    virtual ~CLoadingProgressHandler();
    virtual void OnProgress(int nItem, int nTotal) = 0;
  };

  // Reader types of Create.
  enum { WaveFile = 0, OggFile = 1 };

  SoundObject();
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // Creates and fills the buffer from the resource of that number or, for 0, the file of that
  // name (type 0 WAVE, 1 Ogg Vorbis), with a 3D buffer when positioned.
  HRESULT Create(UINT uResourceId, const std::string& strName, int nType, bool b3D, bool bFrequencyControl);
  HRESULT PlayBuffer(bool bLooped);
  HRESULT PlayBufferRepeated(int nCount);
  HRESULT Stop();
  // Remembers the percent; applies it inside the volume range unless the sound is muted.
  HRESULT SetVolume(UINT uPercent);
  UINT GetVolume();
  // The per-object step of ToggleMuteAllSounds.
  void ToggleMute();
  HRESULT SetObjectProperties(float fMinDistance, float fMaxDistance);
  // Position (kept as the last position) and velocity in scene coordinates, then the distances.
  HRESULT SetObjectProperties(const D3DVECTOR& vPosition, const D3DVECTOR& vVelocity, float fMinDistance,
                              float fMaxDistance);
  // Takes only the record's distances.
  void SetObjectProperties(const DS3DBUFFER& params);
  // The 3D buffer's parameters as DirectSound holds them (y up); E_FAIL for a 2D sound.
  HRESULT GetObjectProperties(DS3DBUFFER* pParams);
  void GetMinMaxDistance(float* pfMin, float* pfMax) const;
  HRESULT SetConeAngles(DWORD dwInside, DWORD dwOutside);
  // Scene coordinates; zero for a 2D sound.
  HRESULT SetPosition(const D3DVECTOR& vPosition);
  D3DVECTOR GetPosition();
  HRESULT SetVelocity(float x, float y, float z);
  D3DVECTOR GetVelocity();
  // The attached object's position, or the last one, to the 3D buffer (multiplied by the position
  // scale).
  void ApplyPosition();
  HRESULT GetCaps(DSBCAPS* pCaps);
  // The range becomes 0..uMax and the stored volume is applied again.
  HRESULT SetMaxVolume(UINT uMax);
  void SetVolumeRange(UINT uMin, UINT uMax);
  bool IsInSoftware();
  DWORD GetFrequency();
  DWORD GetBaseFrequency() const { return m_dwBaseFrequency; }
  // Clamped to the device's secondary sample-rate range.
  HRESULT SetFrequency(DWORD dwFrequency);
  // Follows the attached object and plays a repeated sound once more when it has ended.
  void UpdatePosition();
  // Ignores a null object; otherwise follows it from now on.
  void AttachToObject(IWorldPosition* pObject);
  IWorldPosition* GetAttachedObject() const { return m_pAttachedObject; }
  void Detach() { m_pAttachedObject = nullptr; }
  bool IsPlaying();
  bool Is3D() const { return m_pDS3DBuffer != nullptr; }
  std::string GetName() const { return m_strName; }
  float GetDuration() const { return m_fDuration; }
  HRESULT SetPlayPosition(float fSeconds);
  float GetPlayPosition();

  static void SetLoadingProgressHandler(CLoadingProgressHandler* pHandler);
  // The progress reports that Create of this sound gives while it fills the buffer, one for each
  // piece it decodes; 0 when there is nothing to open.
  static int LoadingSteps(UINT uResourceId, const std::string& strName, int nType);

  HRESULT CreateStaticBuffer(UINT uResourceId, const std::string& strName, int nType, bool b3D,
                             bool bFrequencyControl);
  HRESULT FillBuffer();
  HRESULT RestoreBuffers();
  // Sets the cached distances (the smallest minimum FLT_EPSILON) and sends the cached record.
  HRESULT SendDistances(float fMinDistance, float fMaxDistance);

  IDirectSoundBuffer* m_pDSBuffer = nullptr;
  IDirectSound3DBuffer* m_pDS3DBuffer = nullptr;
  DS3DBUFFER m_dsBufferParams = {};
  DWORD m_dwSize = 0;
  float m_fDuration = 0.0f;
  CSoundRead* m_pSoundRead = nullptr;
  BOOL m_bPlaying = FALSE;
  std::string m_strName;
  UINT m_uMinVolume = 0;
  UINT m_uMaxVolume = 100;
  UINT m_uVolume = 100;
  BOOL m_bMuted = FALSE;
  int m_nRemainingPlays = 0;
  D3DVECTOR m_vLastPosition = {0, 0, 0};
  IWorldPosition* m_pAttachedObject = nullptr;  // a scene object, not owned
  DWORD m_dwBaseFrequency = 0;
  BOOL m_bLooped = FALSE;
  // Where the sound came from, to refill a lost buffer.
  UINT m_uResourceId = 0;
  std::string m_strSource;

  static CLoadingProgressHandler* s_pLoadingProgressHandler;
};

// Every sound object alive, in construction order. A sound leaves the list when it is deleted.
std::vector<SoundObject*>& GetSoundObjects();
// Takes the sound out of the list (a music track's sound, which its track mutes).
void RemoveFromSoundList(SoundObject* pSound);

// Mutes every unmuted sound of the list and unmutes (with its remembered volume) every muted one.
void ToggleMuteAllSounds();
// Percent to hundredths of a decibel: -10000 for 0, else 5000 x log10(percent / 100) rounded.
int PercentToAttenuation(UINT uPercent);
// The inverse: 0 for -10000, else 100 x 10^(attenuation / 5000) rounded.
UINT AttenuationToPercent(int nAttenuation);

// UpdatePosition on every sound of the list.
void UpdateAllSoundPositions();
// The first sound of the list attached to the object, or null.
SoundObject* FindSoundByObject(const IWorldPosition* pObject);
// Stores the process-wide position scale (1 at start) and applies every sound's position again.
void SetPositionScale(float fScale);
D3DVECTOR ScalePosition(const D3DVECTOR& v);
