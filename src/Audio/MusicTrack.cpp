#include "MusicTrack.h"

#include "DirectShowObject.h"
#include "OggStream.h"
#include "SoundObject.h"

void CMusicTrack::Play(bool bLooped) {
  if (m_pSound) {
    m_pSound->PlayBuffer(bLooped);
  } else if (m_pDirectShowObject) {
    if (m_pDirectShowObject->m_pMediaControl) m_pDirectShowObject->Play(bLooped);
  } else if (m_pOggStream) {
    m_pOggStream->Play(bLooped);
  } else if (m_hBassStream) {
    g_Bass.BASS_ChannelFlags(m_hBassStream, bLooped ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
    g_Bass.BASS_ChannelPlay(m_hBassStream, TRUE);
  }
}

void CMusicTrack::Stop() {
  if (m_pSound) {
    if (m_pSound->m_pDSBuffer) m_pSound->Stop();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->Stop();
  } else if (m_pOggStream) {
    m_pOggStream->Stop();
  } else if (m_hBassStream) {
    g_Bass.BASS_ChannelStop(m_hBassStream);
  }
}

void CMusicTrack::SetVolume(int nPercent) {
  int v = nPercent;
  if (!(m_nMinVolume == 0 && m_nMaxVolume == 100))
    v = static_cast<int>(static_cast<float>(m_nMaxVolume - m_nMinVolume) *
                             (static_cast<float>(nPercent) * 0.01f) +
                         static_cast<float>(m_nMinVolume));
  m_nVolume = v;
  if (m_pSound) {
    m_pSound->SetVolume(static_cast<UINT>(v));
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->SetVolume(v);
  } else if (m_pOggStream) {
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->SetVolume(v);
  } else if (m_hBassStream) {
    if (m_bBassMuted)
      m_nSavedBassVolume = v * 100;
    else
      g_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, static_cast<DWORD>(v * 100));
  }
}

bool CMusicTrack::IsPlaying() {
  if (m_pSound) return m_pSound->IsPlaying();
  if (m_pDirectShowObject) return m_pDirectShowObject->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  if (m_hBassStream) return g_Bass.BASS_ChannelIsActive(m_hBassStream) == BASS_ACTIVE_PLAYING;
  return false;
}

void CMusicTrack::ToggleMute() {
  if (m_pSound) {
    m_pSound->ToggleMute();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->ToggleMute();
  } else if (m_pOggStream) {
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->ToggleMute();
  } else if (m_hBassStream) {
    if (!m_bBassMuted) {
      m_nSavedBassVolume = static_cast<int>(g_Bass.BASS_GetConfig(BASS_CONFIG_GVOL_STREAM));
      g_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
      m_bBassMuted = true;
    } else {
      m_bBassMuted = false;
      g_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, static_cast<DWORD>(m_nSavedBassVolume));
    }
  }
}

namespace {

float BassSeconds(HSTREAM hStream, QWORD bytes) {
  if (bytes == static_cast<QWORD>(-1)) return 0.0f;
  const float seconds = static_cast<float>(g_Bass.BASS_ChannelBytes2Seconds(hStream, bytes));
  return seconds > 0.0f ? seconds : 0.0f;
}

}  // namespace

float CMusicTrack::GetPosition() {
  if (m_pSound) return 0.0f;
  if (m_pDirectShowObject) return m_pDirectShowObject->GetPosition();
  if (m_pOggStream) return m_pOggStream->GetPosition();
  if (m_hBassStream)
    return BassSeconds(m_hBassStream, g_Bass.BASS_ChannelGetPosition(m_hBassStream, BASS_POS_BYTE));
  return 0.0f;
}

float CMusicTrack::GetLength() {
  if (m_pSound) return m_pSound->GetDuration();
  if (m_pDirectShowObject) return m_pDirectShowObject->GetLength();
  if (m_pOggStream) return m_pOggStream->GetLength();
  if (m_hBassStream)
    return BassSeconds(m_hBassStream, g_Bass.BASS_ChannelGetLength(m_hBassStream, BASS_POS_BYTE));
  return 0.0f;
}

void CMusicTrack::Release() {
  Stop();
  delete m_pSound;
  m_pSound = nullptr;
  delete m_pDirectShowObject;
  m_pDirectShowObject = nullptr;
  delete m_pOggStream;
  m_pOggStream = nullptr;
  if (m_hBassStream && g_Bass.BASS_StreamFree) g_Bass.BASS_StreamFree(m_hBassStream);
  m_hBassStream = 0;
}
