// CSoundRead: a source of PCM in pieces, from a built-in resource or a file.
#pragma once

#include <windows.h>
#include <mmsystem.h>

class CSoundRead {
 public:
  virtual ~CSoundRead() = default;
  // The RT_RCDATA resource of that number (when not 0) or name, else the file of that name.
  virtual HRESULT Open(UINT uResourceId, const char* szName) = 0;
  // Back to the first sample.
  virtual HRESULT Reset() = 0;
  virtual HRESULT Read(UINT uSize, BYTE* pbData, UINT* puRead) = 0;
  virtual HRESULT Close() = 0;
  // Bytes of PCM data.
  virtual UINT GetSize() = 0;
  // Fills the caller's 18-byte record, cbSize included.
  virtual void GetFormat(WAVEFORMATEX* pwfx) = 0;
  // How much is left to read; only whether it is 0 counts.
  virtual UINT GetRemaining() = 0;
};

// The program's RT_RCDATA resource of that number (low 16 bits, when not 0) or name.
HRSRC FindSoundResource(UINT uResourceId, const char* szName);
