/*
 * Reads PCM from a RIFF/WAVE source through the mmio functions. Open picks the source, has
 * ReadMMIO parse the format record and ends with Reset, which places the file at the start of the
 * "data" chunk; Read then takes pieces from there. The RIFF chunk record filled on opening lets
 * Reset find the data again, and the size in the data chunk's record doubles as the count of
 * unread bytes.
 */
#include "WaveSoundRead.h"

#include <algorithm>
#include <cstring>

#include "Log.h"

namespace {

// The record is allocated as a BYTE array, so it must be deleted as one. Clearing the pointer
// makes a second call harmless.
void FreeFormat(WAVEFORMATEX** ppwfx) {
  delete[] reinterpret_cast<BYTE*>(*ppwfx);
  *ppwfx = nullptr;
}

HRESULT Fail(const char* text) {
  LogPrintf(GetMainLog(), "%s", text);
  return E_FAIL;
}

HRESULT FailCode(const char* format, unsigned code) {
  LogPrintf(GetMainLog(), format, code);
  return E_FAIL;
}

// The resource as a memory file, else the named file.
HMMIO OpenSource(UINT uResourceId, const char* szName) {
  if (HRSRC hInfo = FindSoundResource(uResourceId, szName)) {
    HGLOBAL hData = LoadResource(nullptr, hInfo);
    void* pData = hData ? LockResource(hData) : nullptr;
    if (!pData) return nullptr;
    MMIOINFO info = {};
    // With FOURCC_MEM and a given buffer, mmio works straight on the resource's memory; nothing is
    // copied.
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = static_cast<HPSTR>(pData);
    info.cchBuffer = static_cast<LONG>(SizeofResource(nullptr, hInfo));
    return mmioOpenA(nullptr, &info, MMIO_READWRITE);
  }
  return mmioOpenA(const_cast<char*>(szName ? szName : ""), nullptr, MMIO_ALLOCBUF | MMIO_READ);
}

}  // namespace

HRESULT ReadMMIO(HMMIO hmmioIn, MMCKINFO* pckInRIFF, WAVEFORMATEX** ppwfxInfo) {
  *ppwfxInfo = nullptr;
  MMRESULT mr = mmioDescend(hmmioIn, pckInRIFF, nullptr, 0);
  if (mr != 0) return FailCode("  ReadMMIO error: mmioDescend returned %x\n", mr);
  if (pckInRIFF->ckid != FOURCC_RIFF || pckInRIFF->fccType != mmioFOURCC('W', 'A', 'V', 'E'))
    return Fail("  ReadMMIO error: not RIFF/WAVE format\n");

  MMCKINFO ckIn = {};
  ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
  mr = mmioDescend(hmmioIn, &ckIn, pckInRIFF, MMIO_FINDCHUNK);
  if (mr != 0) return FailCode("  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", mr);
  // PCMWAVEFORMAT is 16 bytes; WAVEFORMATEX adds the 2 bytes of cbSize, which a PCM chunk may
  // leave out.
  if (ckIn.cksize < sizeof(PCMWAVEFORMAT))
    return Fail("  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");

  PCMWAVEFORMAT pcmWaveFormat;
  if (mmioRead(hmmioIn, reinterpret_cast<HPSTR>(&pcmWaveFormat), sizeof(pcmWaveFormat)) !=
      sizeof(pcmWaveFormat))
    return Fail("  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");

  if (pcmWaveFormat.wf.wFormatTag == WAVE_FORMAT_PCM) {
    *ppwfxInfo = reinterpret_cast<WAVEFORMATEX*>(new BYTE[sizeof(WAVEFORMATEX)]);
    std::memcpy(*ppwfxInfo, &pcmWaveFormat, sizeof(pcmWaveFormat));
    (*ppwfxInfo)->cbSize = 0;
  } else {
    // Other formats carry a count and that many extra bytes after the first 16. With 32 extra
    // bytes the record takes 18 + 32 = 50 bytes, the extra ones starting at offset 18.
    WORD cbExtraBytes = 0;
    if (mmioRead(hmmioIn, reinterpret_cast<HPSTR>(&cbExtraBytes), sizeof(WORD)) != sizeof(WORD))
      return Fail("  ReadMMIO error: mmioRead returned != size of WORD\n");
    *ppwfxInfo = reinterpret_cast<WAVEFORMATEX*>(new BYTE[sizeof(WAVEFORMATEX) + cbExtraBytes]);
    std::memcpy(*ppwfxInfo, &pcmWaveFormat, sizeof(pcmWaveFormat));
    (*ppwfxInfo)->cbSize = cbExtraBytes;
    if (mmioRead(hmmioIn, reinterpret_cast<HPSTR>(*ppwfxInfo + 1), cbExtraBytes) != cbExtraBytes) {
      FreeFormat(ppwfxInfo);
      return Fail("  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
    }
  }

  mr = mmioAscend(hmmioIn, &ckIn, 0);
  if (mr != 0) {
    FreeFormat(ppwfxInfo);
    return FailCode("  ReadMMIO error: mmioAscend returned %x\n", mr);
  }
  return S_OK;
}

// The caller gets an open handle only on success; when the format cannot be read, the handle is
// closed and comes back null.
HRESULT WaveOpenFile(UINT uResourceId, const char* szName, HMMIO* phmmioIn, WAVEFORMATEX** ppwfxInfo,
                     MMCKINFO* pckInRIFF) {
  *phmmioIn = OpenSource(uResourceId, szName);
  if (!*phmmioIn) return Fail("  WaveOpenFile error: mmioOpen returned NULL\n");
  HRESULT hr = ReadMMIO(*phmmioIn, pckInRIFF, ppwfxInfo);
  if (FAILED(hr)) {
    mmioClose(*phmmioIn, 0);
    *phmmioIn = nullptr;
  }
  return hr;
}

HRESULT WaveStartDataRead(HMMIO hmmioIn, MMCKINFO* pckIn, MMCKINFO* pckInRIFF) {
  // The RIFF chunk's data begins with the 4-byte form type: with that data at offset 8, the search
  // starts at 12. Descending also refills cksize with the whole chunk size, which restarts the
  // unread count.
  if (mmioSeek(hmmioIn, static_cast<LONG>(pckInRIFF->dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1)
    return Fail("  WaveStartDataRead error: mmioSeek returned -1\n");
  pckIn->ckid = mmioFOURCC('d', 'a', 't', 'a');
  MMRESULT mr = mmioDescend(hmmioIn, pckIn, pckInRIFF, MMIO_FINDCHUNK);
  if (mr != 0) return FailCode("  WaveStartDataRead error: mmioDescend returned %x\n", mr);
  return S_OK;
}

HRESULT WaveReadFile(HMMIO hmmioIn, UINT cbRead, BYTE* pbDest, MMCKINFO* pckIn, UINT* cbActualRead) {
  *cbActualRead = 0;
  MMIOINFO mmioinfoIn;
  MMRESULT mr = mmioGetInfo(hmmioIn, &mmioinfoIn, 0);
  if (mr != 0) return FailCode("  WaveReadFile error: mmioGetInfo returned %x\n", mr);
  // A request past the end is cut, not refused: with 1000 bytes left, asking for 4096 delivers
  // 1000, and the next call delivers 0 with S_OK.
  cbRead = std::min<UINT>(cbRead, pckIn->cksize);
  pckIn->cksize -= cbRead;
  // With 100 bytes buffered and 300 wanted, this copies 100, refills the buffer and copies the
  // other 200.
  for (UINT done = 0; done < cbRead;) {
    if (mmioinfoIn.pchNext == mmioinfoIn.pchEndRead) {
      mr = mmioAdvance(hmmioIn, &mmioinfoIn, MMIO_READ);
      if (mr != 0) return FailCode("  WaveReadFile error: mmioAdvance returned %x\n", mr);
      // Still nothing after a refill means that the file ends before the size its data chunk
      // states.
      if (mmioinfoIn.pchNext == mmioinfoIn.pchEndRead)
        return Fail("  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
    }
    // What the buffer holds, in one copy.
    const UINT n =
        std::min<UINT>(cbRead - done, static_cast<UINT>(mmioinfoIn.pchEndRead - mmioinfoIn.pchNext));
    std::memcpy(pbDest + done, mmioinfoIn.pchNext, n);
    mmioinfoIn.pchNext += n;
    done += n;
  }
  // Hands the advanced pchNext back to mmio; otherwise the next read would start at the old
  // position.
  mr = mmioSetInfo(hmmioIn, &mmioinfoIn, 0);
  if (mr != 0) return FailCode("  WaveReadFile error: mmioSetInfo returned %x\n", mr);
  *cbActualRead = cbRead;
  return S_OK;
}

CWaveSoundRead::CWaveSoundRead() : m_pwfx(nullptr), m_hmmioIn(nullptr), m_ckIn(), m_ckInRiff() {}

CWaveSoundRead::~CWaveSoundRead() {
  Close();
  FreeFormat(&m_pwfx);
}

HRESULT CWaveSoundRead::Open(UINT uResourceId, const char* szName) {
  FreeFormat(&m_pwfx);
  Close();
  HMMIO hmmio = nullptr;
  HRESULT hr = WaveOpenFile(uResourceId, szName, &hmmio, &m_pwfx, &m_ckInRiff);
  if (FAILED(hr)) return hr;
  m_hmmioIn = hmmio;
  return Reset();
}

HRESULT CWaveSoundRead::Reset() {
  if (!m_hmmioIn) return E_FAIL;
  return WaveStartDataRead(m_hmmioIn, &m_ckIn, &m_ckInRiff);
}

HRESULT CWaveSoundRead::Read(UINT uSize, BYTE* pbData, UINT* puRead) {
  if (!m_hmmioIn) {
    *puRead = 0;
    return E_FAIL;
  }
  return WaveReadFile(m_hmmioIn, uSize, pbData, &m_ckIn, puRead);
}

HRESULT CWaveSoundRead::Close() {
  if (m_hmmioIn) mmioClose(m_hmmioIn, 0);
  m_hmmioIn = nullptr;
  return S_OK;
}

// Copies only the 18 fixed bytes, so cbSize may count extra bytes that are not delivered. The
// record outlives Close; without one the result is all zeros.
void CWaveSoundRead::GetFormat(WAVEFORMATEX* pwfx) {
  if (m_pwfx)
    std::memcpy(pwfx, m_pwfx, sizeof(WAVEFORMATEX));
  else
    std::memset(pwfx, 0, sizeof(WAVEFORMATEX));
}
