// CWaveSoundRead: RIFF/WAVE data through the multimedia file functions, from a resource or a file.
#pragma once

#include "SoundRead.h"

class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead();
  ~CWaveSoundRead() override;

  HRESULT Open(UINT uResourceId, const char* szName) override;
  HRESULT Reset() override;
  HRESULT Read(UINT uSize, BYTE* pbData, UINT* puRead) override;
  HRESULT Close() override;
  // The unread bytes of the "data" chunk: the whole chunk right after Open or Reset.
  UINT GetSize() override { return m_ckIn.cksize; }
  void GetFormat(WAVEFORMATEX* pwfx) override;
  UINT GetRemaining() override { return 0; }

  WAVEFORMATEX* m_pwfx;  // 18 bytes plus cbSize extra bytes; null before Open
  HMMIO m_hmmioIn;
  MMCKINFO m_ckIn;      // the "data" chunk; its size counts the bytes still unread
  MMCKINFO m_ckInRiff;  // the "RIFF" chunk
};

// The WAVE steps of the reader.
HRESULT ReadMMIO(HMMIO hmmioIn, MMCKINFO* pckInRIFF, WAVEFORMATEX** ppwfxInfo);
HRESULT WaveOpenFile(UINT uResourceId, const char* szName, HMMIO* phmmioIn, WAVEFORMATEX** ppwfxInfo,
                     MMCKINFO* pckInRIFF);
HRESULT WaveStartDataRead(HMMIO hmmioIn, MMCKINFO* pckIn, MMCKINFO* pckInRIFF);
HRESULT WaveReadFile(HMMIO hmmioIn, UINT cbRead, BYTE* pbDest, MMCKINFO* pckIn, UINT* cbActualRead);
