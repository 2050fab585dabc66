/*
 * Loads whole sounds into static DirectSound buffers and plays them, either plainly or placed in
 * 3D. Creation opens a reader for the file type, sizes a buffer from it, copies the decoded bytes
 * in and closes the reader; a lost buffer is refilled later by opening the same source again.
 * Every sound enters a shared list on construction and leaves it on destruction, and the free
 * functions walk that list to mute, move or find sounds. Counted repeats advance only while
 * UpdatePosition keeps being called. Positions are kept in scene axes and have y and z swapped on
 * their way to DirectSound and back.
 */
#include "SoundObject.h"

#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "DirectSoundDevice.h"
#include "Log.h"
#include "OggSoundRead.h"
#include "WaveSoundRead.h"

SoundObject::CLoadingProgressHandler* SoundObject::s_pLoadingProgressHandler = nullptr;

namespace {

// Bytes asked of the reader at a time. FillBuffer reports progress once per read and LoadingSteps
// predicts the number of reports, so both must use this same size.
const UINT kFillPiece = 100000;
// With the pause below this bounds the wait for a lost buffer: 100 pauses of 10 ms make one
// second.
const int kRestoreTries = 100;
const DWORD kRestorePauseMs = 10;

// Read by ScalePosition and changed only through SetPositionScale, which also repositions the
// existing sounds.
float g_fPositionScale = 1.0f;

// The comparison is false for NaN, which is how NaN reaches the fallback; 0.5 passes through
// unchanged.
float SmallestMinimum(float fMinDistance) {
  // Zero, negative and NaN minimums become FLT_EPSILON.
  return fMinDistance > FLT_EPSILON ? fMinDistance : FLT_EPSILON;
}

// The format must hold two %s, first for the sound's name and then for the error text.
void LogError(const char* format, const std::string& strName, HRESULT hr) {
  LogPrintf(GetMainLog(), format, strName.c_str(), DXGetErrorStringA(hr));
}

// A reader of the type; null for an unknown type.
CSoundRead* NewReader(int nType) {
  if (nType == SoundObject::WaveFile) return new CWaveSoundRead();
  if (nType == SoundObject::OggFile) return new COggSoundRead();
  return nullptr;
}

}  // namespace

// The list is built at the first call, so sounds constructed during static initialisation can
// already enter it. It holds plain pointers and owns nothing. Creating or destroying a sound
// changes the vector, so neither may happen inside a loop over it.
std::vector<SoundObject*>& GetSoundObjects() {
  static std::vector<SoundObject*> sounds;
  return sounds;
}

// Attenuation is in hundredths of a decibel, with 100 percent giving 0 and 50 giving 5000 *
// log10(0.5), rounded to -1505. Zero is handled apart because its logarithm is minus infinity.
int PercentToAttenuation(UINT uPercent) {
  if (uPercent == 0) return DSBVOLUME_MIN;
  return static_cast<int>(std::floor(5000.0f * std::log10(static_cast<float>(uPercent) * 0.01f) + 0.5f));
}

// The inverse of PercentToAttenuation: -1505 gives 100 * 10^-0.301, rounded to 50. One percent
// already maps to -10000, which is DSBVOLUME_MIN, so it reads back as 0.
UINT AttenuationToPercent(int nAttenuation) {
  if (nAttenuation == DSBVOLUME_MIN) return 0;
  return static_cast<UINT>(
      std::floor(100.0f * std::pow(10.0f, static_cast<float>(nAttenuation) * 0.0002f) + 0.5f));
}

// Flips each sound on its own: one that was already muted becomes audible while the others fall
// silent.
void ToggleMuteAllSounds() {
  for (SoundObject* pSound : GetSoundObjects()) pSound->ToggleMute();
}

SoundObject::SoundObject() { GetSoundObjects().push_back(this); }

void RemoveFromSoundList(SoundObject* pSound) {
  std::vector<SoundObject*>& sounds = GetSoundObjects();
  sounds.erase(std::remove(sounds.begin(), sounds.end(), pSound), sounds.end());
}

SoundObject::~SoundObject() {
  // Leaving the list keeps ToggleMuteAllSounds and the frame update away from a freed sound.
  RemoveFromSoundList(this);
  // The sound owns its reader and one reference on each of the two buffer interfaces, so all three
  // are given up here.
  delete m_pSoundRead;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  if (m_pDSBuffer) m_pDSBuffer->Release();
}

SoundObject::CLoadingProgressHandler::~CLoadingProgressHandler() {
  // Only the registered handler clears the pointer; destroying another one leaves the current
  // registration in place.
  if (s_pLoadingProgressHandler == this) s_pLoadingProgressHandler = nullptr;
}

void SoundObject::SetLoadingProgressHandler(CLoadingProgressHandler* pHandler) {
  s_pLoadingProgressHandler = pHandler;
}

HRESULT SoundObject::Create(UINT uResourceId, const std::string& strName, int nType, bool b3D,
                            bool bFrequencyControl) {
  if (!g_pDS) {
    LogPrintf(GetMainLog(), "  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  if (!strName.empty()) {
    m_strName = strName;
  } else {
    // The made-up name serves the log messages only; the reader still gets the empty strName along
    // with the resource id.
    char szName[32];
    std::snprintf(szName, sizeof(szName), "Sound id %u", uResourceId);
    m_strName = szName;
  }
  HRESULT hr = CreateStaticBuffer(uResourceId, strName, nType, b3D, bFrequencyControl);
  if (FAILED(hr)) return hr;
  FillBuffer();
  m_pSoundRead->Close();
  return S_OK;
}

HRESULT SoundObject::CreateStaticBuffer(UINT uResourceId, const std::string& strName, int nType, bool b3D,
                                        bool bFrequencyControl) {
  if (!g_pDS || !g_pDSListener) {
    LogPrintf(GetMainLog(), "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  // A repeated call starts from nothing: the old reader and buffers go first, and the pointers are
  // nulled so that an early return below leaves none dangling.
  delete m_pSoundRead;
  m_pSoundRead = nullptr;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  m_pDS3DBuffer = nullptr;
  if (m_pDSBuffer) m_pDSBuffer->Release();
  m_pDSBuffer = nullptr;

  m_pSoundRead = NewReader(nType);
  if (!m_pSoundRead) return E_FAIL;
  // Kept so that RestoreBuffers can open the same source again after the buffer's contents are
  // lost.
  m_uResourceId = uResourceId;
  m_strSource = strName;
  HRESULT hr = m_pSoundRead->Open(uResourceId, strName.c_str());
  if (FAILED(hr)) return hr;

  WAVEFORMATEX wfx = {};
  m_pSoundRead->GetFormat(&wfx);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(DSBUFFERDESC);
  // Global focus: sounds keep playing while another program has the focus.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | (b3D ? DSBCAPS_CTRL3D : 0) |
                 (bFrequencyControl ? DSBCAPS_CTRLFREQUENCY : 0) | DSBCAPS_GLOBALFOCUS;
  desc.dwBufferBytes = m_pSoundRead->GetSize();
  desc.lpwfxFormat = &wfx;
  desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  // Checked ahead of CreateSoundBuffer so that the log names the sound and its size.
  if (desc.dwBufferBytes > DSBSIZE_MAX) {
    LogPrintf(
        GetMainLog(),
        "  SoundObject::CreateStaticBuffer error: %s is %u bytes of sound, more than the %u a buffer holds\n",
        m_strName.c_str(), static_cast<unsigned>(desc.dwBufferBytes), static_cast<unsigned>(DSBSIZE_MAX));
    return DSERR_INVALIDPARAM;
  }
  hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
  if (FAILED(hr)) {
    LogError("  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
             m_strName, hr);
    return hr;
  }
  m_dwSize = desc.dwBufferBytes;
  // Bytes over bytes per second: 882000 bytes at 176400 a second last 5 seconds. A format with no
  // byte rate gets duration 0, and SetPlayPosition then refuses every position from 0 up.
  m_fDuration =
      wfx.nAvgBytesPerSec ? static_cast<float>(m_dwSize) / static_cast<float>(wfx.nAvgBytesPerSec) : 0.0f;
  m_pDSBuffer->GetFrequency(&m_dwBaseFrequency);

  if (b3D) {
    // DS_NO_VIRTUALIZATION is a success code, so it passed the FAILED test above. It must be
    // looked at before hr is overwritten by QueryInterface.
    if (hr == DS_NO_VIRTUALIZATION)
      LogPrintf(
          GetMainLog(),
          "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr)) {
      LogError("  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n", m_strName, hr);
      return hr;
    }
    // DirectSound requires dwSize to be filled in before the call. The record read here becomes
    // the cache that SendDistances later sends back whole. Failures from here on are logged but do
    // not fail the creation.
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    hr = m_pDS3DBuffer->GetAllParameters(&m_dsBufferParams);
    if (FAILED(hr))
      LogError("  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n", m_strName,
               hr);
    m_dsBufferParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
      LogError("  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n", m_strName,
               hr);
  }
  return S_OK;
}

// Opens a temporary reader just to learn the decoded size, then counts pieces rounded up: 250000
// bytes make 2 full pieces and a rest, so 3. The count matches FillBuffer's reports as long as
// each read returns a full piece.
int SoundObject::LoadingSteps(UINT uResourceId, const std::string& strName, int nType) {
  // Nothing to open: Create says so when it tries.
  if (!FindSoundResource(uResourceId, strName.c_str()) &&
      GetFileAttributesA(strName.c_str()) == INVALID_FILE_ATTRIBUTES)
    return 0;
  std::unique_ptr<CSoundRead> pReader(NewReader(nType));
  UINT uSize = 0;
  if (pReader && SUCCEEDED(pReader->Open(uResourceId, strName.c_str()))) uSize = pReader->GetSize();
  return static_cast<int>(uSize / kFillPiece + (uSize % kFillPiece != 0 ? 1 : 0));
}

// Decodes everything into memory first and locks the buffer only afterwards, so a failed read
// leaves the buffer untouched. The reader must be open.
HRESULT SoundObject::FillBuffer() {
  const UINT uSize = m_pSoundRead->GetSize();
  std::vector<BYTE> block(uSize);
  UINT uDone = 0;
  while (uDone < uSize) {
    UINT uRead = 0;
    HRESULT hr = m_pSoundRead->Read(std::min(kFillPiece, uSize - uDone), block.data() + uDone, &uRead);
    if (FAILED(hr)) return hr;
    if (s_pLoadingProgressHandler) s_pLoadingProgressHandler->OnProgress(0, 0);
    // A reader that ends before its stated size would otherwise loop here forever; the rest of the
    // block stays zero bytes.
    if (uRead == 0) break;
    uDone += uRead;
  }
  m_pSoundRead->Reset();

  void* pLocked = nullptr;
  DWORD dwLocked = 0;
  // The lock starts at offset 0 and spans the whole size, so it cannot wrap and no second region
  // is asked for.
  HRESULT hr = m_pDSBuffer->Lock(0, uSize, &pLocked, &dwLocked, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    LogError("  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n", m_strName, hr);
    return hr;
  }
  std::memcpy(pLocked, block.data(), std::min<DWORD>(dwLocked, uSize));
  m_pDSBuffer->Unlock(pLocked, dwLocked, nullptr, 0);
  return S_OK;
}

// Does nothing for a buffer that is not lost. Restore brings back only the buffer's memory, not
// its sound, hence the refill from the source. The loop makes at most 101 attempts with 100 pauses
// between them.
HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD dwStatus = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&dwStatus);
  if (FAILED(hr)) {
    LogError("  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n", m_strName,
             hr);
    return hr;
  }
  if (!(dwStatus & DSBSTATUS_BUFFERLOST)) return S_OK;
  // The device may stay taken for a while: wait about a second for it, 10 ms apart, so that the
  // render thread never hangs here. Other failures are not waited out.
  for (int nTry = 0;; ++nTry) {
    hr = m_pDSBuffer->Restore();
    if (hr != DSERR_BUFFERLOST || nTry == kRestoreTries) break;
    Sleep(kRestorePauseMs);
  }
  if (FAILED(hr)) {
    LogError("  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for %s returned %s\n", m_strName, hr);
    return hr;
  }
  // The reader was closed after creation: open it again for the refill.
  if (!m_pSoundRead || FAILED(hr = m_pSoundRead->Open(m_uResourceId, m_strSource.c_str())))
    return FAILED(hr) ? hr : E_FAIL;
  hr = FillBuffer();
  m_pSoundRead->Close();
  return FAILED(hr) ? hr : S_OK;
}

// Starts the buffer, or for one already playing asks SetPlayPosition for the beginning. That call
// acts only on 3D sounds, so a plain one simply plays on. Lost buffers are restored first, which
// can delay the call by about a second.
HRESULT SoundObject::PlayBuffer(bool bLooped) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD dwStatus = 0;
  if (FAILED(hr = m_pDSBuffer->GetStatus(&dwStatus))) {
    LogError("  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n", m_strName, hr);
    return hr;
  }
  if (!(dwStatus & DSBSTATUS_PLAYING)) {
    if (FAILED(hr = m_pDSBuffer->Play(0, 0, bLooped ? DSBPLAY_LOOPING : 0))) return hr;
  } else {
    SetPlayPosition(0.0f);
  }
  m_nRemainingPlays = 1;
  m_bLooped = bLooped;
  m_bPlaying = TRUE;
  return S_OK;
}

HRESULT SoundObject::PlayBufferRepeated(int nCount) {
  HRESULT hr = PlayBuffer(false);
  // Set after PlayBuffer, which resets the count to 1. The count includes the play just started.
  if (SUCCEEDED(hr)) m_nRemainingPlays = nCount;
  return hr;
}

HRESULT SoundObject::Stop() {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = m_pDSBuffer->Stop();
  if (FAILED(hr)) return hr;
  m_bPlaying = FALSE;
  // DirectSound's Stop leaves the cursor where it was, so it is moved back for the next play to
  // begin at the start.
  return m_pDSBuffer->SetCurrentPosition(0);
}

// Remembers the requested percent before anything can fail, so a volume set while muted returns
// E_FAIL yet takes effect on unmuting. A narrowed range rescales it: with 20 to 80, a request of
// 25 becomes 0.25 * 60 + 20 = 35.
HRESULT SoundObject::SetVolume(UINT uPercent) {
  m_uVolume = uPercent;
  if (!m_pDSBuffer) return E_FAIL;
  if (!(m_uMinVolume == 0 && m_uMaxVolume == 100))
    uPercent = static_cast<UINT>(static_cast<float>(uPercent) * 0.01f *
                                     static_cast<float>(m_uMaxVolume - m_uMinVolume) +
                                 static_cast<float>(m_uMinVolume));
  if (m_bMuted) return E_FAIL;
  HRESULT hr = m_pDSBuffer->SetVolume(PercentToAttenuation(uPercent));
  if (FAILED(hr)) LogError("  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_strName, hr);
  return hr;
}

// Reads the buffer rather than m_uVolume, so the answer is the volume after range scaling, and 0
// while muted.
UINT SoundObject::GetVolume() {
  if (!m_pDSBuffer) return 0;
  LONG lVolume = 0;
  HRESULT hr = m_pDSBuffer->GetVolume(&lVolume);
  if (FAILED(hr)) {
    LogError("  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_strName, hr);
    return 0;
  }
  return AttenuationToPercent(lVolume);
}

void SoundObject::ToggleMute() {
  if (m_bMuted) {
    // The flag must be cleared first, because SetVolume refuses to touch the buffer of a muted
    // sound.
    m_bMuted = FALSE;
    SetVolume(m_uVolume);
  } else {
    // Goes straight to the buffer, so m_uVolume keeps the volume to return to.
    if (m_pDSBuffer) m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = TRUE;
  }
}

// SetPosition, SetVelocity and UpdatePosition move the buffer without updating the cached record.
// Position and velocity are therefore read back first, or sending the whole record would put the
// sound back at an old place.
HRESULT SoundObject::SetObjectProperties(float fMinDistance, float fMaxDistance) {
  if (m_pDS3DBuffer) {
    m_pDS3DBuffer->GetPosition(&m_dsBufferParams.vPosition);
    m_pDS3DBuffer->GetVelocity(&m_dsBufferParams.vVelocity);
  }
  return SendDistances(fMinDistance, fMaxDistance);
}

HRESULT SoundObject::SetObjectProperties(const D3DVECTOR& vPosition, const D3DVECTOR& vVelocity,
                                         float fMinDistance, float fMaxDistance) {
  // Kept in scene axes, unlike the cached record, which holds DirectSound's order.
  m_vLastPosition = vPosition;
  m_dsBufferParams.vPosition = SwapYZ(vPosition);
  m_dsBufferParams.vVelocity = SwapYZ(vVelocity);
  return SendDistances(fMinDistance, fMaxDistance);
}

// Takes only the two distances from params; its position, velocity and cone are ignored.
void SoundObject::SetObjectProperties(const DS3DBUFFER& params) {
  SendDistances(params.flMinDistance, params.flMaxDistance);
}

// The distances are cached even without a 3D buffer, so GetMinMaxDistance reports them although
// E_FAIL is returned.
HRESULT SoundObject::SendDistances(float fMinDistance, float fMaxDistance) {
  m_dsBufferParams.flMaxDistance = fMaxDistance;
  m_dsBufferParams.flMinDistance = SmallestMinimum(fMinDistance);
  if (!m_pDS3DBuffer) return E_FAIL;
  HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogError("  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n", m_strName,
             hr);
  return hr;
}

HRESULT SoundObject::GetObjectProperties(DS3DBUFFER* pParams) {
  if (!m_pDS3DBuffer || !pParams) return E_FAIL;
  pParams->dwSize = sizeof(DS3DBUFFER);
  return m_pDS3DBuffer->GetAllParameters(pParams);
}

void SoundObject::GetMinMaxDistance(float* pfMin, float* pfMax) const {
  if (pfMin) *pfMin = m_dsBufferParams.flMinDistance;
  if (pfMax) *pfMax = m_dsBufferParams.flMaxDistance;
}

HRESULT SoundObject::SetConeAngles(DWORD dwInside, DWORD dwOutside) {
  if (!m_pDS3DBuffer) return E_FAIL;
  HRESULT hr = m_pDS3DBuffer->SetConeAngles(dwInside, dwOutside, DS3D_IMMEDIATE);
  // The cached record is sent whole later on; it keeps the cone the buffer took.
  if (SUCCEEDED(hr)) {
    m_dsBufferParams.dwInsideConeAngle = dwInside;
    m_dsBufferParams.dwOutsideConeAngle = dwOutside;
  }
  return hr;
}

HRESULT SoundObject::SetPosition(const D3DVECTOR& vPosition) {
  m_vLastPosition = vPosition;
  if (!m_pDS3DBuffer) return E_FAIL;
  return m_pDS3DBuffer->SetPosition(vPosition.x, vPosition.z, vPosition.y, DS3D_IMMEDIATE);
}

// Returns the origin when there is no 3D buffer or the call fails, so a caller cannot tell that
// from a sound really at the origin.
D3DVECTOR SoundObject::GetPosition() {
  D3DVECTOR v = {0, 0, 0};
  if (!m_pDS3DBuffer || FAILED(m_pDS3DBuffer->GetPosition(&v))) return {0, 0, 0};
  return SwapYZ(v);
}

HRESULT SoundObject::SetVelocity(float x, float y, float z) {
  if (!m_pDS3DBuffer) return E_FAIL;
  return m_pDS3DBuffer->SetVelocity(x, z, y, DS3D_IMMEDIATE);
}

D3DVECTOR SoundObject::GetVelocity() {
  D3DVECTOR v = {0, 0, 0};
  if (!m_pDS3DBuffer || FAILED(m_pDS3DBuffer->GetVelocity(&v))) return {0, 0, 0};
  return SwapYZ(v);
}

// Scales a copy and leaves m_vLastPosition unscaled, so repeated calls do not compound the factor.
// With scale 2, (1, 2, 3) becomes (2, 4, 6) and reaches the buffer as (2, 6, 4).
void SoundObject::ApplyPosition() {
  if (m_pAttachedObject) {
    const float* p = m_pAttachedObject->GetWorldPosition();
    m_vLastPosition = {p[0], p[1], p[2]};
  }
  const D3DVECTOR v = ScalePosition(m_vLastPosition);
  if (m_pDS3DBuffer) m_pDS3DBuffer->SetPosition(v.x, v.z, v.y, DS3D_IMMEDIATE);
}

HRESULT SoundObject::GetCaps(DSBCAPS* pCaps) {
  if (!pCaps) return E_FAIL;
  pCaps->dwSize = sizeof(DSBCAPS);
  if (!m_pDSBuffer) return E_FAIL;
  return m_pDSBuffer->GetCaps(pCaps);
}

// Also resets the lower bound to 0, then applies the remembered volume again under the new range.
HRESULT SoundObject::SetMaxVolume(UINT uMax) {
  SetVolumeRange(0, uMax);
  return SetVolume(m_uVolume);
}

// Nothing is heard until the next SetVolume. uMin must not exceed uMax, since SetVolume subtracts
// them as unsigned numbers.
void SoundObject::SetVolumeRange(UINT uMin, UINT uMax) {
  m_uMinVolume = uMin;
  m_uMaxVolume = uMax;
}

// False also when the capabilities cannot be read, so false does not prove a hardware buffer.
bool SoundObject::IsInSoftware() {
  DSBCAPS caps = {};
  if (FAILED(GetCaps(&caps))) return false;
  return !(caps.dwFlags & DSBCAPS_LOCHARDWARE);
}

DWORD SoundObject::GetFrequency() {
  DWORD dwFrequency = 0;
  if (!m_pDSBuffer || FAILED(m_pDSBuffer->GetFrequency(&dwFrequency))) return 0;
  return dwFrequency;
}

// Clamps to the device's range before setting; a reported maximum of 0 is taken as no upper limit.
// DirectSound accepts the change only on a buffer created with frequency control.
HRESULT SoundObject::SetFrequency(DWORD dwFrequency) {
  if (!m_pDSBuffer) return E_FAIL;
  const DSCAPS& caps = GetSoundDeviceCaps();
  dwFrequency = std::max<DWORD>(dwFrequency, caps.dwMinSecondarySampleRate);
  if (caps.dwMaxSecondarySampleRate) dwFrequency = std::min<DWORD>(dwFrequency, caps.dwMaxSecondarySampleRate);
  return m_pDSBuffer->SetFrequency(dwFrequency);
}

void UpdateAllSoundPositions() {
  for (SoundObject* pSound : GetSoundObjects()) pSound->UpdatePosition();
}

// Returns the first match in order of construction. Null is turned away so that it cannot match a
// sound attached to nothing.
SoundObject* FindSoundByObject(const IWorldPosition* pObject) {
  if (!pObject) return nullptr;
  for (SoundObject* pSound : GetSoundObjects())
    if (pSound->GetAttachedObject() == pObject) return pSound;
  return nullptr;
}

void SetPositionScale(float fScale) {
  g_fPositionScale = fScale;
  for (SoundObject* pSound : GetSoundObjects()) pSound->ApplyPosition();
}

D3DVECTOR ScalePosition(const D3DVECTOR& v) {
  return {v.x * g_fPositionScale, v.y * g_fPositionScale, v.z * g_fPositionScale};
}

// The object is borrowed, not owned, and is asked for its position at each later update, so it
// must outlive the attachment. Null is ignored and does not detach.
void SoundObject::AttachToObject(IWorldPosition* pObject) {
  if (!pObject) return;
  m_pAttachedObject = pObject;
  UpdatePosition();
}

void SoundObject::UpdatePosition() {
  if (m_pAttachedObject) {
    const float* p = m_pAttachedObject->GetWorldPosition();
    m_vLastPosition = {p[0], p[1], p[2]};
    // Scene z-up to DirectSound y-up.
    if (m_pDS3DBuffer) m_pDS3DBuffer->SetPosition(p[0], p[2], p[1], DS3D_IMMEDIATE);
  }
  // Counts a play off once the buffer has stopped and starts the next. For a count of 3, the first
  // end leaves 2 and restarts, the second leaves 1 and restarts, the third leaves 0 and the sound
  // stays silent. A failed restart keeps the lowered count and is tried again, one lower, at the
  // next update.
  if (m_nRemainingPlays > 0 && (!m_pDSBuffer || !IsPlaying())) {
    --m_nRemainingPlays;
    if (m_nRemainingPlays > 0) PlayBufferRepeated(m_nRemainingPlays);
  }
}

bool SoundObject::IsPlaying() {
  if (!m_pDSBuffer) return false;
  DWORD dwStatus = 0;
  return SUCCEEDED(m_pDSBuffer->GetStatus(&dwStatus)) && (dwStatus & DSBSTATUS_PLAYING);
}

// Only a 3D sound moves its cursor here, although the cursor is the main buffer's.
HRESULT SoundObject::SetPlayPosition(float fSeconds) {
  // Written as a negated less-than so that NaN is refused along with positions at or past the end.
  if (!m_pDS3DBuffer || !(fSeconds < m_fDuration)) return E_FAIL;
  // Scales time to bytes: 2.5 of 5 seconds in an 882000-byte buffer is byte 441000. fSeconds must
  // not be negative, as the cast to DWORD is undefined for it.
  return m_pDSBuffer->SetCurrentPosition(
      static_cast<DWORD>(fSeconds / m_fDuration * static_cast<float>(m_dwSize)));
}

float SoundObject::GetPlayPosition() {
  DWORD dwPlay = 0;
  // The size test guards the division below; -1 marks the absence of a position, since 0 is a
  // valid one.
  if (!m_pDS3DBuffer || m_dwSize == 0 || FAILED(m_pDSBuffer->GetCurrentPosition(&dwPlay, nullptr)))
    return -1.0f;
  return static_cast<float>(dwPlay) / static_cast<float>(m_dwSize) * m_fDuration;
}
