#include "OggSoundRead.h"

#include <layer/file_reads.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Reads up to `want` bytes at `offset` (fewer only at the end of the file or on an error, with
// errno set), or with `once` what one read brings. pread takes no lock on the file's position: a
// read left blocked on a file system that stopped answering holds nothing that another thread, or
// the process's exit, waits for.
size_t ReadAt(int fd, const char* szPath, void* pDest, size_t want, off_t offset, bool once = false) {
  layer::FileRequest request(szPath, layer::FileCall::kRead);
  size_t done = 0;
  while (done < want) {
    const ssize_t n = pread(fd, static_cast<char*>(pDest) + done, want - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    if (once) break;
  }
  return done;
}

// Fills pDest from the file at the source's position, through its piece: one read of the file
// brings up to kReadPiece bytes, which the decoder's next small reads take. A read the file answers
// short (a share that answers up to where it stops) brings what it brought; the next read goes on.
size_t ReadThroughPiece(COggSoundRead::FileSource* source, char* pDest, size_t want) {
  size_t done = 0;
  while (done < want) {
    const off_t at = source->position + static_cast<off_t>(done);
    if (at >= source->pieceAt && at < source->pieceAt + static_cast<off_t>(source->pieceLen)) {
      const size_t skip = static_cast<size_t>(at - source->pieceAt);
      const size_t n = std::min(want - done, source->pieceLen - skip);
      std::memcpy(pDest + done, source->piece.data() + skip, n);
      done += n;
      continue;
    }
    if (want - done >= COggSoundRead::kReadPiece) {
      const size_t n = ReadAt(source->fd, source->szPath, pDest + done, want - done, at, true);
      if (n == 0) break;
      done += n;
      continue;
    }
    source->piece.resize(COggSoundRead::kReadPiece);
    source->pieceAt = at;
    source->pieceLen = ReadAt(source->fd, source->szPath, source->piece.data(), source->piece.size(), at, true);
    if (source->pieceLen == 0) break;
  }
  return done;
}

// A file the reader opened itself; the reader closes it after ov_clear. A read after an abort fails
// (vorbisfile takes a read of nothing with errno set for an error). During a call of the reader, a
// read past the call's budget fails, and so does every read after it, until the call gave up.
size_t FileRead(void* pDest, size_t size, size_t count, void* pSource) {
  auto* source = static_cast<COggSoundRead::FileSource*>(pSource);
  if (size == 0) return 0;
  if (source->pAborted->load()) {
    errno = EINTR;
    return 0;
  }
  if (!layer::FileReadGoesOn(source->szPath, source->uRead)) return 0;
  if (source->bBudgeted) {
    const unsigned long long items = source->uBudget / size;
    if (items == 0) {
      source->bBudgetSpent = true;
      errno = EIO;
      return 0;
    }
    count = static_cast<size_t>(std::min<unsigned long long>(count, items));
  }
  errno = 0;
  const size_t bytes = ReadThroughPiece(source, static_cast<char*>(pDest), size * count);
  source->position += static_cast<off_t>(bytes);
  source->uRead += bytes;
  if (source->bBudgeted) source->uBudget -= bytes;
  return bytes / size;
}
int FileSeek(void* pSource, ogg_int64_t offset, int whence) {
  auto* source = static_cast<COggSoundRead::FileSource*>(pSource);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = source->position;
  } else if (whence == SEEK_END) {
    struct stat st {};
    layer::FileRequest request(source->szPath, layer::FileCall::kRead);
    if (fstat(source->fd, &st) != 0) return -1;
    base = st.st_size;
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  source->position = base + static_cast<off_t>(offset);
  // What is read after a seek comes from the file as it is now (a rewind sees a file written over).
  source->pieceLen = 0;
  return 0;
}
long FileTell(void* pSource) { return static_cast<long>(static_cast<COggSoundRead::FileSource*>(pSource)->position); }

// Whether a file that begins as an Ogg file does not end as one: no whole page, its checksum right,
// lies in its last bytes (a download cut off in a file made to its full length, zeros or other bytes
// after the music). Adds the bytes read to *pRead.
bool BeginsOggButEndsOtherwise(int fd, const char* szName, unsigned long long* pRead) {
  char capture[4] = {};
  const bool begins = layer::FileReadGoesOn(szName, *pRead) && ReadAt(fd, szName, capture, 4, 0) == 4 &&
                      std::memcmp(capture, "OggS", 4) == 0;
  *pRead += 4;
  struct stat st {};
  if (!begins) return false;
  {
    layer::FileRequest request(szName, layer::FileCall::kRead);
    if (fstat(fd, &st) != 0) return false;
  }
  const off_t size = st.st_size;
  const off_t start = std::max<off_t>(0, size - COggSoundRead::kTailBytes);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  const long want = static_cast<long>(size - start);
  char* buffer = ogg_sync_buffer(&sync, want);
  const size_t got =
      buffer && layer::FileReadGoesOn(szName, *pRead) ? ReadAt(fd, szName, buffer, static_cast<size_t>(want), start) : 0;
  *pRead += got;
  ogg_sync_wrote(&sync, static_cast<long>(got));
  ogg_page page;
  bool found = false;
  // Negative: bytes skipped to the next capture pattern; 0: no whole page in what is left.
  for (long step; !found && (step = ogg_sync_pageseek(&sync, &page)) != 0;) found = step > 0;
  ogg_sync_clear(&sync);
  return !found;
}

// A file only: opening a playlist entry that names a FIFO or a device would wait for a writer for
// ever, and a folder holds no music. The open that checks is the one read, so a name swapped after
// it reaches nothing.
int OpenPlainFile(const char* szName) {
  bool notFile = false;
  const int fd = layer::OpenFileDescriptorForReading(szName, &notFile);
  if (notFile) NamesNonFile(szName);  // its line in the log
  return fd;
}

}  // namespace

bool OggFileBreaksOff(const char* szName) {
  const int fd = OpenPlainFile(szName);
  if (fd < 0) return false;
  unsigned long long read = 0;
  const bool broken = BeginsOggButEndsOtherwise(fd, szName, &read);
  layer::FileRequest request(szName, layer::FileCall::kClose);
  close(fd);
  return broken;
}

void LogBrokenOffOgg(const char* szWho, const char* szName) {
  LogPrintf(GetMainLog(),
            "%s error: %s is refused: no whole Ogg page in its last %ld KB, so the file is damaged or was "
            "not written to its end\n",
            szWho, szName, COggSoundRead::kTailBytes >> 10);
}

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
      m_File(),
      m_bOpen(false) {}

COggSoundRead::~COggSoundRead() { Close(); }

HRESULT COggSoundRead::Open(UINT uResourceId, const char* szName) {
  Close();
  m_uPcmSize = 0;
  m_bSaidHole = false;
  if (m_bAborted) return E_FAIL;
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
    m_File = {};
    m_File.pAborted = &m_bAborted;
    if (!szName || !*szName || (m_File.fd = OpenPlainFile(szName)) < 0) {
      if (szName && *szName && (errno == EMFILE || errno == ENFILE))
        LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: %s cannot be opened: too many open files\n", szName);
      else
        LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    m_strFileName = szName;
    m_File.szPath = m_strFileName.c_str();
    if (BeginsOggButEndsOtherwise(m_File.fd, szName, &m_File.uRead)) {
      LogBrokenOffOgg("  CCOggSoundRead::Open", szName);
      Close();
      return E_FAIL;
    }
    // The file's own callbacks without a close: the reader closes the file itself after ov_clear.
    const ov_callbacks file = {&FileRead, &FileSeek, nullptr, &FileTell};
    BeginBudget();
    int result = ov_open_callbacks(&m_File, &m_Decoder, nullptr, 0, file);
    EndBudget();
    if (m_bAborted) {
      Close();
      return E_FAIL;
    }
    if (result < 0) {
      if (m_File.bBudgetSpent)
        LogPrintf(GetMainLog(),
                  "  CCOggSoundRead::Open error: %s is refused: its Ogg pages were not found in %llu MB "
                  "of reading, so the file is damaged\n",
                  szName, kCallReadBudget >> 20);
      else
        LogPrintf(GetMainLog(), "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
      Close();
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
  if (m_bFileLetGo) return Reopen();
  m_Memory.uPosition = 0;
  m_bEndOfStream = false;
  m_File.position = 0;
  m_File.pieceLen = 0;
  if (m_bAborted) return E_FAIL;
  if (!m_bOpen) return S_OK;
  // A decoder left where it was would hand the rest of the sound, or nothing, to the next read.
  BeginBudget();
  const int result = ov_pcm_seek(&m_Decoder, 0);
  EndBudget();
  if (m_bAborted) return E_FAIL;
  if (result != 0) {
    LogPrintf(GetMainLog(), "  COggSoundRead::Reset error: ov_pcm_seek returned %i\n", result);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT COggSoundRead::Reopen() {
  const WAVEFORMATEX was = m_wfx;
  const std::string strName = m_strFileName;
  const HRESULT hr = Open(0, strName.c_str());
  if (SUCCEEDED(hr) && (m_wfx.nChannels != was.nChannels || m_wfx.nSamplesPerSec != was.nSamplesPerSec)) {
    LogPrintf(GetMainLog(),
              "  COggSoundRead::Reset error: %s is refused: it now holds %u Hz in %u channels, where it was "
              "opened with %u Hz in %u channels\n",
              strName.c_str(), static_cast<unsigned>(m_wfx.nSamplesPerSec), static_cast<unsigned>(m_wfx.nChannels),
              static_cast<unsigned>(was.nSamplesPerSec), static_cast<unsigned>(was.nChannels));
    Close();
  } else if (SUCCEEDED(hr)) {
    return S_OK;
  }
  // Tried again at the next Reset, in the format the stream plays.
  m_strFileName = strName;
  m_wfx = was;
  m_bFileLetGo = true;
  return E_FAIL;
}

int COggSoundRead::LetGoFileAtEnd() {
  if (!m_bOpen || m_File.fd < 0 || GetRemaining() != 0) return -1;
  const int fd = m_File.fd;
  m_File.fd = -1;
  m_File.pieceLen = 0;
  m_bFileLetGo = true;
  return fd;
}

HRESULT COggSoundRead::Read(UINT uSize, BYTE* pbData, UINT* puRead) {
  *puRead = 0;
  if (!m_bOpen || m_bAborted) return E_FAIL;
  int section = 0;
  HRESULT hr = S_OK;
  BeginBudget();
  while (uSize > 0) {
    long n = ov_read(&m_Decoder, reinterpret_cast<char*>(pbData),
                     static_cast<int>(std::min<UINT>(uSize, 4096)), 0, 2, 1, &section);
    if (n > 0) {
      *puRead += static_cast<UINT>(n);
      pbData += n;
      uSize -= static_cast<UINT>(n);
    }
    if (m_bAborted) {
      hr = E_FAIL;
      break;
    }
    if (m_File.bBudgetSpent) {
      // A stretch without a page, longer than a call may read: what was decoded goes out, and the
      // next call goes on through the stretch (vorbisfile took the refused read for the end).
      if (*puRead == 0) {
        if (!m_File.bSaidSpent)
          LogPrintf(GetMainLog(),
                    "  COggSoundRead::Read error: %s holds no Ogg page in %llu MB of reading, so the file "
                    "is damaged\n",
                    m_strFileName.c_str(), kCallReadBudget >> 20);
        m_File.bSaidSpent = true;
        hr = E_FAIL;
      }
      break;
    }
    if (n == 0) {
      m_bEndOfStream = true;
      break;
    }
    // A gap in the pages (one lost, or pages that repeat) is said once an open; decoding goes on
    // behind it.
    if (n < 0 && (n != OV_HOLE || !m_bSaidHole))
      LogPrintf(GetMainLog(), "  COggSoundRead::Read error: error in the stream\n");
    if (n == OV_HOLE) {
      m_bSaidHole = true;
    } else if (n < 0) {
      hr = E_FAIL;
      break;
    }
  }
  EndBudget();
  return hr;
}

void COggSoundRead::BeginBudget() {
  m_File.bBudgeted = true;
  m_File.bBudgetSpent = false;
  m_File.uBudget = kCallReadBudget;
}

void COggSoundRead::EndBudget() { m_File.bBudgeted = false; }

HRESULT COggSoundRead::Close() {
  // A failed open has cleared the decoder already.
  if (m_bOpen) ov_clear(&m_Decoder);
  m_bOpen = false;
  m_bEndOfStream = false;
  if (m_hResource) {
    FreeResource(m_hResource);
    m_hResource = nullptr;
  }
  if (m_File.fd >= 0) {
    layer::FileRequest request(m_strFileName.c_str(), layer::FileCall::kClose);
    close(m_File.fd);
    m_File.fd = -1;
  }
  m_File.pieceLen = 0;
  m_bFileLetGo = false;
  return S_OK;
}

UINT COggSoundRead::GetRemaining() {
  if (!m_bOpen || m_bEndOfStream) return 0;
  const ogg_int64_t total = ov_pcm_total(&m_Decoder, -1);
  const ogg_int64_t tell = ov_pcm_tell(&m_Decoder);
  if (tell < total) return static_cast<UINT>(total - tell);
  // Past what the stream announced (pages that repeat decode again): something is left while the
  // decoder holds samples or packets, or the file pages it has not read.
  const bool more =
      ov_raw_tell(&m_Decoder) < ov_raw_total(&m_Decoder, -1) ||
      (m_Decoder.ready_state == INITSET && (vorbis_synthesis_pcmout(&m_Decoder.vd, nullptr) > 0 ||
                                            ogg_stream_packetpeek(&m_Decoder.os, nullptr) == 1));
  return more ? 1 : 0;
}

float COggSoundRead::GetTimeTotal() {
  return m_bOpen ? static_cast<float>(ov_time_total(&m_Decoder, -1)) : 0.0f;
}
float COggSoundRead::GetTimeTell() { return m_bOpen ? static_cast<float>(ov_time_tell(&m_Decoder)) : 0.0f; }
