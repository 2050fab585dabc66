#include "OggSoundRead.h"

#include <algorithm>
#include <cstring>

#include "FileUtils.h"
#include "Log.h"

namespace {

size_t MemoryRead(void* pDest, size_t size, size_t count, void* pSource) {
  auto* source = static_cast<COggSoundRead::MemorySource*>(pSource);
  const size_t left = source->uSize - source->uPosition;
  const size_t n = std::min(size * count, left);
  std::memcpy(pDest, source->pData + source->uPosition, n);
  source->uPosition += n;
  return n;
}

// vorbisfile seeks from the current position or the end only by 0.
int MemorySeek(void* pSource, ogg_int64_t offset, int whence) {
  auto* source = static_cast<COggSoundRead::MemorySource*>(pSource);
  if (whence == SEEK_SET)
    source->uPosition = std::min<size_t>(static_cast<uint32_t>(offset), source->uSize);
  else if (whence == SEEK_END)
    source->uPosition = source->uSize;
  return static_cast<int>(source->uPosition);
}

int MemoryClose(void*) { return 0; }

long MemoryTell(void* pSource) {
  return static_cast<long>(static_cast<COggSoundRead::MemorySource*>(pSource)->uPosition);
}

// A file the reader opened itself; the reader closes it after ov_clear.
size_t FileRead(void* pDest, size_t size, size_t count, void* pFile) {
  return std::fread(pDest, size, count, static_cast<FILE*>(pFile));
}
int FileSeek(void* pFile, ogg_int64_t offset, int whence) {
  return std::fseek(static_cast<FILE*>(pFile), static_cast<long>(offset), whence);
}
long FileTell(void* pFile) { return std::ftell(static_cast<FILE*>(pFile)); }

// A file only: opening a playlist entry that names a FIFO or a device would wait for a writer for
// ever, and a folder holds no music.
FILE* OpenPlainFile(const char* szName) {
  if (NamesNonFile(szName)) return nullptr;
  return std::fopen(szName, "rb");
}

}  // namespace

HRSRC FindSoundResource(UINT uResourceId, const char* szName) {
  if (uResourceId != 0) return FindResourceA(nullptr, MAKEINTRESOURCEA(uResourceId & 0xFFFF), RT_RCDATA);
  if (!szName || !*szName) return nullptr;
  return FindResourceA(nullptr, szName, RT_RCDATA);
}

COggSoundRead::COggSoundRead()
    : m_Decoder(),
      m_Callbacks{&MemoryRead, &MemorySeek, &MemoryClose, &MemoryTell},
      m_Memory(),
      m_uPcmSize(0),
      m_wfx(),
      m_hResource(nullptr),
      m_pFile(nullptr),
      m_bOpen(false) {}

COggSoundRead::~COggSoundRead() { Close(); }

HRESULT COggSoundRead::Open(UINT uResourceId, const char* szName) {
  Close();
  m_uPcmSize = 0;
  if (HRSRC hInfo = FindSoundResource(uResourceId, szName)) {
    m_hResource = LoadResource(nullptr, hInfo);
    const void* pData = m_hResource ? LockResource(m_hResource) : nullptr;
    if (!pData) {
      LogPrintf(GetMainLog(), "  CCOggSoundRead::LockResource error: returned NULL\n");
      return E_FAIL;
    }
    m_Memory = {static_cast<const BYTE*>(pData), SizeofResource(nullptr, hInfo), 0};
    int result = ov_open_callbacks(&m_Memory, &m_Decoder, nullptr, 0, m_Callbacks);
    if (result < 0) {
      LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", result);
      return E_FAIL;
    }
  } else {
    if (!szName || !*szName || !(m_pFile = OpenPlainFile(szName))) {
      LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    // The file's own callbacks without a close: the reader closes the file itself after ov_clear.
    const ov_callbacks file = {&FileRead, &FileSeek, nullptr, &FileTell};
    int result = ov_open_callbacks(m_pFile, &m_Decoder, nullptr, 0, file);
    if (result < 0) {
      LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
      return E_FAIL;
    }
  }
  m_bOpen = true;
  vorbis_info* pInfo = ov_info(&m_Decoder, -1);
  const WORD channels = static_cast<WORD>(pInfo->channels);
  m_wfx = {};
  m_wfx.wFormatTag = WAVE_FORMAT_PCM;
  m_wfx.nChannels = channels;
  m_wfx.nSamplesPerSec = static_cast<DWORD>(pInfo->rate);
  m_wfx.wBitsPerSample = 16;
  m_wfx.nBlockAlign = static_cast<WORD>(2 * channels);
  m_wfx.nAvgBytesPerSec = m_wfx.nSamplesPerSec * m_wfx.nBlockAlign;
  m_wfx.cbSize = 0;
  // An unseekable stream has no total, and a total beyond 32 bits of bytes would wrap.
  const ogg_int64_t samples = ov_pcm_total(&m_Decoder, -1);
  if (samples < 0) {
    LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: ov_pcm_total returned %lld\n",
              static_cast<long long>(samples));
    Close();
    return E_FAIL;
  }
  const unsigned long long bytes = static_cast<unsigned long long>(samples) * 2u * channels;
  if (bytes > 0xFFFFFFFFull) {
    LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: %llu bytes of PCM are more than 4 GB\n", bytes);
    Close();
    return E_FAIL;
  }
  m_uPcmSize = static_cast<UINT>(bytes);
  return S_OK;
}

HRESULT COggSoundRead::Reset() {
  m_Memory.uPosition = 0;
  if (m_pFile) std::fseek(m_pFile, 0, SEEK_SET);
  if (!m_bOpen) return S_OK;
  // A decoder left where it was would hand the rest of the sound, or nothing, to the next read.
  const int result = ov_pcm_seek(&m_Decoder, 0);
  if (result != 0) {
    LogPrintf(GetMainLog(), "  COggSoundRead::Reset error: ov_pcm_seek returned %i\n", result);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT COggSoundRead::Read(UINT uSize, BYTE* pbData, UINT* puRead) {
  *puRead = 0;
  if (!m_bOpen) return E_FAIL;
  int section = 0;
  while (uSize > 0) {
    long n = ov_read(&m_Decoder, reinterpret_cast<char*>(pbData),
                     static_cast<int>(std::min<UINT>(uSize, 4096)), 0, 2, 1, &section);
    if (n == 0) return S_OK;
    if (n < 0) {
      LogPrintf(GetMainLog(), "  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    *puRead += static_cast<UINT>(n);
    pbData += n;
    uSize -= static_cast<UINT>(n);
  }
  return S_OK;
}

HRESULT COggSoundRead::Close() {
  // A failed open has cleared the decoder already.
  if (m_bOpen) ov_clear(&m_Decoder);
  m_bOpen = false;
  if (m_hResource) {
    FreeResource(m_hResource);
    m_hResource = nullptr;
  }
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  return S_OK;
}

UINT COggSoundRead::GetRemaining() {
  if (!m_bOpen) return 0;
  return static_cast<UINT>(ov_pcm_total(&m_Decoder, -1) - ov_pcm_tell(&m_Decoder));
}

float COggSoundRead::GetTimeTotal() {
  return m_bOpen ? static_cast<float>(ov_time_total(&m_Decoder, -1)) : 0.0f;
}
float COggSoundRead::GetTimeTell() { return m_bOpen ? static_cast<float>(ov_time_tell(&m_Decoder)) : 0.0f; }
