// COggSoundRead: decodes Ogg Vorbis to 16-bit PCM through vorbisfile, from a resource or a file.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdio>

#include "SoundRead.h"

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
  // Samples per channel still to decode; 0 exactly at the end.
  UINT GetRemaining() override;
  float GetTimeTotal();
  float GetTimeTell();

  OggVorbis_File* GetDecoder() { return m_bOpen ? &m_Decoder : nullptr; }

  // The resource bytes that the memory callbacks read.
  struct MemorySource {
    const BYTE* pData;
    size_t uSize;
    size_t uPosition;
  };

 private:
  OggVorbis_File m_Decoder;
  ov_callbacks m_Callbacks;
  MemorySource m_Memory;
  UINT m_uPcmSize;
  WAVEFORMATEX m_wfx;
  HGLOBAL m_hResource;
  FILE* m_pFile;
  bool m_bOpen;  // the decoder holds a stream that ov_clear must release
};
