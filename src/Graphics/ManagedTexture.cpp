/*
 * Creates a Direct3D texture on demand from a description stored at construction: GetTexture
 * returns the held one or asks the current device for it, and OnLostDevice drops it so that the
 * next request starts over.
 */
#include "ManagedTexture.h"

#include "DeviceStateManager.h"

CManagedTexture::CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : m_nWidth(width),
      m_nHeight(height),
      m_Format(format),
      m_nUsage(usage),
      m_Pool(pool),
      m_bSurvivesDeviceLoss(pool == D3DPOOL_MANAGED) {}

CManagedTexture::~CManagedTexture() = default;

IDirect3DTexture9* CManagedTexture::GetTexture() {
  if (m_pTexture) return m_pTexture.Get();
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  if (!pDevice) {
    m_hrLastResult = D3DERR_INVALIDCALL;
    return nullptr;
  }
  m_hrLastResult = pDevice->CreateTexture(m_nWidth, m_nHeight, m_nMipLevels, m_nUsage, m_Format, m_Pool,
                                          m_pTexture.Out(), nullptr);
  if (FAILED(m_hrLastResult)) m_pTexture.Detach();
  return m_pTexture.Get();
}

void CManagedTexture::OnLostDevice() {
  // Direct3D restores managed-pool textures itself, while default-pool ones must be released
  // before the device can be reset.
  if (m_bSurvivesDeviceLoss) return;
  m_pTexture.Reset();
}
