// COggSoundRead: decodes Ogg Vorbis to 16-bit PCM through vorbisfile, from a resource or a file.
#pragma once

#include <vorbis/vorbisfile.h>

#include <atomic>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SoundRead.h"

// Whether the file begins as an Ogg file but holds no whole Ogg page in its last
// COggSoundRead::kTailBytes: cut off while it was written, or followed by what is not Ogg. Reads only
// its first and last bytes; false for what cannot be opened or is not a file.
bool OggFileBreaksOff(const char* szName);
// Logs "<who> error: <name> is refused: ...", why such a file is not opened.
void LogBrokenOffOgg(const char* szWho, const char* szName);

class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead();
  ~COggSoundRead() override;

  HRESULT Open(UINT uResourceId, const char* szName) override;
  HRESULT Reset() override;
  HRESULT Read(UINT uSize, BYTE* pbData, UINT* puRead) override;
  HRESULT Close() override;
  UINT GetSize() override { return m_uPcmSize; }
  void GetFormat(WAVEFORMATEX* pwfx) override { *pwfx = m_wfx; }
  // Samples per channel still to decode; 0 exactly at the end. Past the length the stream announced
  // (it decodes more), 1 until the decoder reaches the end of the stream.
  UINT GetRemaining() override;
  float GetTimeTotal();
  float GetTimeTell();
  // Thread-safe: an Open, Read or Reset in progress on another thread fails at its next read of the
  // file, and every later one fails at once, without a line in the log. For the end of the program.
  void Abort() { m_bAborted = true; }
  // A file read to the end of its stream is needed no more until the next Reset: its descriptor
  // goes to the caller, who closes it (a close may wait on the file system), and that Reset opens
  // the file again with the checks of Open, refusing it when its format changed. -1 for a
  // resource, a stream not at its end, or a file let go already.
  int LetGoFileAtEnd();
  // The file was let go and not opened again since.
  bool FileLetGo() const { return m_bFileLetGo; }
  const std::string& FileName() const { return m_strFileName; }

  OggVorbis_File* GetDecoder() { return m_bOpen ? &m_Decoder : nullptr; }

  // The resource bytes that the memory callbacks read.
  struct MemorySource {
    const BYTE* pData;
    size_t uSize;
    size_t uPosition;
  };

  // A file the reader opened itself. Each call of the reader (open, read, reset) reads it on a
  // budget of its own: vorbisfile looks for a file's last page by reading from each step back
  // towards the end again, which over a long stretch that holds no page takes time that grows with
  // its square, and a read or seek that meets such a stretch goes through all of it, while the
  // track's lock keeps a stop waiting.
  struct FileSource {
    int fd = -1;         // read with pread only, at `position`
    off_t position = 0;  // where the next read begins
    const char* szPath;                 // its name, for the layer's reads (layer/file_reads.h)
    const std::atomic<bool>* pAborted;  // reads fail once it is set
    bool bBudgeted;     // reads draw on uBudget (during a call of the reader)
    bool bBudgetSpent;  // a read was refused since the call began
    bool bSaidSpent;    // the read's line for a spent budget was written since the open
    unsigned long long uBudget;  // bytes the call may still read
    unsigned long long uRead;    // bytes read since the file was opened
    // What one read of the file brought that the decoder has not taken yet: vorbisfile asks for
    // 2 KB at a time, and each read of the file is a request the layer notes.
    std::vector<char> piece;
    off_t pieceAt = 0;    // the file's offset of its first byte
    size_t pieceLen = 0;  // its bytes
  };
  // The most one read of the file asks for.
  static constexpr size_t kReadPiece = 64 << 10;

  // What one call of the reader may read of a file, and how much of a file's end shows that it
  // ends as an Ogg file does: a whole page (one is at most 65,307 bytes) ends there, or, cut short
  // while it was written, the page before the cut lies whole within it.
  static constexpr unsigned long long kCallReadBudget = 64ull << 20;
  static constexpr long kTailBytes = 128 << 10;

  // Bytes read from the file since it was opened (0 for a resource).
  unsigned long long GetFileBytesRead() const { return m_File.uRead; }

 private:
  OggVorbis_File m_Decoder;
  ov_callbacks m_Callbacks;
  MemorySource m_Memory;
  UINT m_uPcmSize;
  WAVEFORMATEX m_wfx;
  HGLOBAL m_hResource;
  // Opens the file let go again, as Open does.
  HRESULT Reopen();
  // A call's budget for reading the file: from its start to its end.
  void BeginBudget();
  void EndBudget();

  FileSource m_File;
  std::string m_strFileName;  // the open file's name, for the log
  bool m_bOpen;  // the decoder holds a stream that ov_clear must release
  bool m_bEndOfStream = false;  // a read met the end of the stream since the open or reset
  bool m_bSaidHole = false;     // the line for a gap in the pages was written since the open
  bool m_bFileLetGo = false;    // the file was handed over at the stream's end
  std::atomic<bool> m_bAborted{false};
};
