// A texture described once and created on first use; a default-pool one is dropped when the
// device is lost and made again on the next request. Shared through its reference count.
#pragma once

#include <d3d9.h>

#include "ComRef.h"
#include "DeviceObject.h"
#include "RefCounter.h"

class CManagedTexture : public CDeviceObject, public RefCounter {
 public:
  CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool);
  ~CManagedTexture() override;

  // Creates the texture when none is held; null when that fails. The caller gets no reference.
  IDirect3DTexture9* GetTexture();
  HRESULT GetLastResult() const { return m_hrLastResult; }
  void OnLostDevice() override;

  UINT GetWidth() const { return m_nWidth; }
  UINT GetHeight() const { return m_nHeight; }
  D3DFORMAT GetFormat() const { return m_Format; }

 private:
  ComRef<IDirect3DTexture9> m_pTexture;
  UINT m_nWidth;
  UINT m_nHeight;
  UINT m_nMipLevels = 1;
  D3DFORMAT m_Format;
  DWORD m_nUsage;
  D3DPOOL m_Pool;
  bool m_bSurvivesDeviceLoss;
  HRESULT m_hrLastResult = S_OK;
};
