// Multimedia files for reading RIFF data: disk files through a buffer, memory blocks in place.
#include <mmsystem.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/layer.h"
#include "files/paths.h"

namespace {

// The largest sound file read whole by name: minutes of CD-quality sound.
constexpr uint64_t kMaxSoundFileBytes = 64u << 20;

// Holds an open file as one flat range of bytes with a read position, so reads, seeks and chunk
// walks work alike on disk files and memory blocks. The functions that move pos keep it between 0
// and size, which lets size - pos be computed without underflow. The separate buffer matters just
// to callers that read through the pointers of MMIOINFO: mmioGetInfo exposes it, mmioSetInfo takes
// back how far they got, and mmioAdvance moves it on.
struct MmioFile {
  bool memory = false;
  std::string contents;  // a disk file, read whole at open
  char* data = nullptr;  // the bytes: the contents, or the caller's memory block
  size_t size = 0;
  size_t pos = 0;  // the logical read position
  // The I/O buffer: a disk file's window [bufOffset, bufOffset + bufLen) copied into buffer; a
  // memory file's buffer is the block itself.
  std::vector<char> buffer;
  size_t bufOffset = 0, bufLen = 0;
  DWORD flags = 0;
  FOURCC ioProc = 0;

  char* BufferStart() { return memory ? data : buffer.data(); }
  // Starts the window at the read position. Near the end it is shorter than the buffer, and at the
  // end its length is 0.
  void FillBuffer() {
    if (memory) return;
    bufOffset = pos;
    bufLen = std::min(buffer.size(), size - pos);
    std::memcpy(buffer.data(), data + pos, bufLen);
  }
};

std::mutex g_mutex;
std::set<MmioFile*> g_files;

// The handle is the object's address and is only compared with the open set before use, so a null
// or already closed handle gives nullptr without being dereferenced.
MmioFile* Lookup(HMMIO h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* file = reinterpret_cast<MmioFile*>(h);
  return g_files.count(file) ? file : nullptr;
}

// Copies with memcpy because a chunk may start at an unaligned address. On failure the position
// does not move.
bool ReadDword(MmioFile* f, DWORD* value) {
  if (f->size - f->pos < 4) return false;
  std::memcpy(value, f->data + f->pos, 4);
  f->pos += 4;
  return true;
}

// Reads one chunk header at the current position; the position ends on the chunk's data (after
// the form type for RIFF and LIST chunks).
bool ReadChunkHeader(MmioFile* f, MMCKINFO* ck) {
  const size_t start = f->pos;
  if (!ReadDword(f, &ck->ckid) || !ReadDword(f, &ck->cksize)) {
    f->pos = start;
    return false;
  }
  // Taken before the form type is read, since cksize counts those four bytes. The end of a RIFF or
  // LIST chunk is therefore dwDataOffset + cksize as well.
  ck->dwDataOffset = static_cast<DWORD>(f->pos);
  ck->fccType = 0;
  ck->dwFlags = 0;
  if ((ck->ckid == FOURCC_RIFF || ck->ckid == FOURCC_LIST) && !ReadDword(f, &ck->fccType)) {
    f->pos = start;
    return false;
  }
  return true;
}

}  // namespace

// Returns null on failure, with the reason in wErrorRet if info was given. Disk files need no
// info, but without MMIO_ALLOCBUF they have no buffer, and mmioGetInfo and mmioAdvance then answer
// MMIOERR_UNBUFFERED.
extern "C" HMMIO WINAPI mmioOpenA(LPSTR pszFileName, LPMMIOINFO info, DWORD fdwOpen) {
  auto fail = [info](UINT error) -> HMMIO {
    if (info) info->wErrorRet = error;
    return nullptr;
  };
  if (fdwOpen & (MMIO_WRITE | MMIO_CREATE)) {
    // Writing is not offered; a memory file opened read-write is only read.
    if (!(info && info->fccIOProc == FOURCC_MEM && (fdwOpen & MMIO_READWRITE)))
      return fail(MMIOERR_CANNOTOPEN);
  }
  auto file = std::make_unique<MmioFile>();
  file->flags = fdwOpen;
  if (info && info->fccIOProc == FOURCC_MEM) {
    if (!info->pchBuffer || info->cchBuffer <= 0) return fail(MMIOERR_OUTOFMEMORY);
    file->memory = true;
    file->ioProc = FOURCC_MEM;
    // The block is used in place and stays the caller's, so it must remain valid until mmioClose.
    file->data = info->pchBuffer;
    file->size = static_cast<size_t>(info->cchBuffer);
  } else {
    if (!pszFileName) return fail(MMIOERR_FILENOTFOUND);
    std::string error;
    if (!layer::ReadPlainFile(layer::NativePath(pszFileName), &file->contents, &error, kMaxSoundFileBytes))
      return fail(MMIOERR_FILENOTFOUND);
    // Points into the object's own string, which works because the MmioFile stays at one heap
    // address and contents is not changed again.
    file->data = file->contents.data();
    file->size = file->contents.size();
    file->ioProc = FOURCC_DOS;
    if (fdwOpen & MMIO_ALLOCBUF)
      file->buffer.resize(info && info->cchBuffer > 0 ? info->cchBuffer : MMIO_DEFAULTBUFFER);
  }
  if (info) info->wErrorRet = MMSYSERR_NOERROR;
  std::lock_guard<std::mutex> lock(g_mutex);
  MmioFile* raw = file.release();
  g_files.insert(raw);
  return reinterpret_cast<HMMIO>(raw);
}

extern "C" MMRESULT WINAPI mmioClose(HMMIO h, UINT) {
  MmioFile* f = Lookup(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Leaves the set before the delete, so that later lookups of this handle fail.
    g_files.erase(f);
  }
  delete f;
  return MMSYSERR_NOERROR;
}

extern "C" LONG WINAPI mmioRead(HMMIO h, HPSTR pch, LONG cch) {
  MmioFile* f = Lookup(h);
  if (!f || cch < 0 || (!pch && cch > 0)) return -1;
  // A read past the end is cut short: with 10 bytes left a request for 16 returns 10, and the next
  // returns 0. The bytes come from data directly and bypass the buffer.
  const size_t n = std::min(static_cast<size_t>(cch), f->size - f->pos);
  std::memcpy(pch, f->data + f->pos, n);
  f->pos += n;
  return static_cast<LONG>(n);
}

extern "C" LONG WINAPI mmioSeek(HMMIO h, LONG lOffset, int iOrigin) {
  MmioFile* f = Lookup(h);
  if (!f) return -1;
  long long base = iOrigin == SEEK_SET   ? 0
                   : iOrigin == SEEK_CUR ? static_cast<long long>(f->pos)
                   : iOrigin == SEEK_END ? static_cast<long long>(f->size)
                                         : -1;
  if (base < 0) return -1;
  const long long target = base + lOffset;
  // The position just after the last byte is allowed. In a 100 byte file, SEEK_END with -4 gives
  // 96, while SEEK_END with 1 fails and leaves the position alone.
  if (target < 0 || target > static_cast<long long>(f->size)) return -1;
  f->pos = static_cast<size_t>(target);
  return static_cast<LONG>(target);
}

extern "C" MMRESULT WINAPI mmioDescend(HMMIO h, LPMMCKINFO ck, LPCMMCKINFO parent, UINT fuDescend) {
  MmioFile* f = Lookup(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  // A search stays inside the parent chunk (or the file).
  size_t end = f->size;
  if (parent) end = std::min<size_t>(end, static_cast<size_t>(parent->dwDataOffset) + parent->cksize);
  // The caller passes the wanted ids in the same structure that receives the result. It is
  // overwritten only on a match.
  const FOURCC wantedId = ck->ckid, wantedType = ck->fccType;
  const size_t start = f->pos;
  for (;;) {
    if (f->pos + 8 > end) break;
    MMCKINFO found;
    if (!ReadChunkHeader(f, &found)) break;
    // With no find flag the next chunk is accepted, whatever its id.
    bool match = true;
    if (fuDescend & MMIO_FINDCHUNK)
      match = found.ckid == wantedId;
    else if (fuDescend & MMIO_FINDRIFF)
      match = found.ckid == FOURCC_RIFF && found.fccType == wantedType;
    else if (fuDescend & MMIO_FINDLIST)
      match = found.ckid == FOURCC_LIST && found.fccType == wantedType;
    if (match) {
      *ck = found;
      return MMSYSERR_NOERROR;
    }
    // Chunks are padded to an even size.
    const unsigned long long next =
        static_cast<unsigned long long>(found.dwDataOffset) + found.cksize + (found.cksize & 1);
    // A chunk at data offset 20 with size 5 leads on to 20 + 5 + 1 = 26. The 64-bit sum keeps a
    // huge cksize from wrapping back to an earlier offset, so the loop moves forward or stops. A
    // RIFF or LIST chunk that does not match is skipped whole and not searched inside.
    if (next > end) break;
    f->pos = static_cast<size_t>(next);
  }
  // A failed search puts the position back, so the caller can look for another chunk from the same
  // place.
  f->pos = start;
  return MMIOERR_CHUNKNOTFOUND;
}

extern "C" MMRESULT WINAPI mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
  MmioFile* f = Lookup(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  const unsigned long long next =
      static_cast<unsigned long long>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
  // Depends on the chunk and not on how much of it was read. A chunk that claims more than the
  // file holds leaves the position at the end.
  f->pos = static_cast<size_t>(std::min<unsigned long long>(next, f->size));
  return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI mmioGetInfo(HMMIO h, LPMMIOINFO info, UINT) {
  MmioFile* f = Lookup(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  if (!f->memory && f->buffer.empty()) return MMIOERR_UNBUFFERED;
  // The window's end counts as inside, so just after opening, with an empty window at 0, nothing
  // is loaded. pchNext then equals pchEndRead, and the caller has to call mmioAdvance for the
  // first bytes.
  if (!f->memory && (f->pos < f->bufOffset || f->pos > f->bufOffset + f->bufLen)) f->FillBuffer();
  std::memset(info, 0, sizeof(MMIOINFO));
  info->dwFlags = f->flags;
  info->fccIOProc = f->ioProc;
  char* buffer = f->BufferStart();
  const size_t bufOffset = f->memory ? 0 : f->bufOffset;
  const size_t bufLen = f->memory ? f->size : f->bufLen;
  info->cchBuffer = static_cast<LONG>(f->memory ? f->size : f->buffer.size());
  info->pchBuffer = buffer;
  info->pchNext = buffer + (f->pos - bufOffset);
  info->pchEndRead = buffer + bufLen;
  // Leaves no room for writing.
  info->pchEndWrite = buffer;
  info->lBufOffset = static_cast<LONG>(bufOffset);
  info->lDiskOffset = static_cast<LONG>(bufOffset + bufLen);
  info->hmmio = h;
  return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI mmioSetInfo(HMMIO h, LPCMMIOINFO info, UINT) {
  MmioFile* f = Lookup(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  char* buffer = f->BufferStart();
  const size_t bufOffset = f->memory ? 0 : f->bufOffset;
  const size_t bufLen = f->memory ? f->size : f->bufLen;
  // The position is derived from pchNext, so the pointer must lie within the window or exactly at
  // its end.
  if (info->pchNext < buffer || info->pchNext > buffer + bufLen) return MMSYSERR_INVALPARAM;
  f->pos = bufOffset + static_cast<size_t>(info->pchNext - buffer);
  return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI mmioAdvance(HMMIO h, LPMMIOINFO info, UINT fuAdvance) {
  MmioFile* f = Lookup(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  if (!f->memory && f->buffer.empty()) return MMIOERR_UNBUFFERED;
  if (fuAdvance != MMIO_READ) return MMIOERR_CANNOTWRITE;
  // Records how far the caller read before the window moves. With an 8192 byte window from 0 fully
  // used, pos becomes 8192 and the refill starts there.
  MMRESULT result = mmioSetInfo(h, info, 0);
  if (result != MMSYSERR_NOERROR) return result;
  f->FillBuffer();
  // Hands back fresh pointers. If pchNext still equals pchEndRead, the file is exhausted. For a
  // memory file the refill does nothing and the same block is described again.
  return mmioGetInfo(h, info, 0);
}
