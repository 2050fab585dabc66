// The manager's counted creation wrappers and memory counters.
#include "DeviceStateManager.h"

#include <dxerr.h>

#include <string>

#include "FileUtils.h"
#include "Log.h"
#include "ResourceManager.h"

// The vertex buffer is listed and its requested length is counted only when the device reports
// success and has filled the slot. The length is kept nowhere in the entry, so the owner must hand
// the same number to ReleaseVertexBufferMemory later.
HRESULT CDeviceStateManager::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                IDirect3DVertexBuffer9** ppBuffer) {
  // The address of the slot is tested before the call because the success check below dereferences
  // it. On this return the caller's slot keeps whatever it held.
  if (!m_pd3dDevice || !ppBuffer) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pd3dDevice->CreateVertexBuffer(length, usage, fvf, pool, ppBuffer, nullptr);
  if (SUCCEEDED(hr) && *ppBuffer) {
    m_CreatedVertexBuffers.push_back(*ppBuffer);
    m_nTotalMemory += static_cast<int>(length);
    m_nVertexBufferMemory += static_cast<int>(length);
  }
  return hr;
}

// Works as CreateVertexBuffer does, with the index list and index counter;
// ReleaseIndexBufferMemory takes the bytes back.
HRESULT CDeviceStateManager::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DIndexBuffer9** ppBuffer) {
  if (!m_pd3dDevice || !ppBuffer) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pd3dDevice->CreateIndexBuffer(length, usage, format, pool, ppBuffer, nullptr);
  if (SUCCEEDED(hr) && *ppBuffer) {
    m_CreatedIndexBuffers.push_back(*ppBuffer);
    m_nTotalMemory += static_cast<int>(length);
    m_nIndexBufferMemory += static_cast<int>(length);
  }
  return hr;
}

// Direct3D 9 requires default-pool resources to be released before a device reset, so the owner
// must drop this texture first and create it again afterwards. ReleaseCreatedTexture is the
// matching release.
HRESULT CDeviceStateManager::CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format,
                                                       IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pd3dDevice->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                                 D3DPOOL_DEFAULT, ppTexture, nullptr);
  if (SUCCEEDED(hr) && *ppTexture)
    AddCreatedTextureMemory(static_cast<int>(GetTextureMemorySize(*ppTexture)));
  return hr;
}

// One mip level of 256 x 256 at four bytes a pixel on six faces holds 6 * 256 * 256 * 4 = 1572864
// bytes of pixels. The managed pool lets it live through a device reset.
HRESULT CDeviceStateManager::CreateDefaultCubeTexture(IDirect3DCubeTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  const HRESULT hr =
      m_pd3dDevice->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, ppTexture, nullptr);
  if (SUCCEEDED(hr) && *ppTexture)
    AddCreatedTextureMemory(static_cast<int>(GetCubeTextureMemorySize(*ppTexture)));
  return hr;
}

// The TRUE argument allows the driver to discard the depth contents when another depth surface is
// set, so they must not be relied on after a switch. The surface counts as created texture memory
// and goes back through ReleaseCreatedSurface.
HRESULT CDeviceStateManager::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                       IDirect3DSurface9** ppSurface) {
  if (!m_pd3dDevice || !ppSurface) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0,
                                                             TRUE, ppSurface, nullptr);
  if (SUCCEEDED(hr) && *ppSurface)
    AddCreatedTextureMemory(static_cast<int>(GetSurfaceMemorySize(*ppSurface)));
  return hr;
}

// D3DX may adjust the size or format to what the device supports, unlike the direct device call in
// CreateRenderTargetTexture. The memory is therefore estimated from the finished texture and not
// from the arguments.
HRESULT CDeviceStateManager::CreateTexture(UINT width, UINT height, D3DFORMAT format,
                                           IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  const HRESULT hr = D3DXCreateTexture(m_pd3dDevice, width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                       D3DPOOL_DEFAULT, ppTexture);
  if (SUCCEEDED(hr) && *ppTexture)
    AddCreatedTextureMemory(static_cast<int>(GetTextureMemorySize(*ppTexture)));
  return hr;
}

// The cube has one mip level and lies in the managed pool, so it is not lost on a device reset.
// Its size is read from the result because D3DX may change the requested edge or format.
HRESULT CDeviceStateManager::CreateCubeTexture(UINT edge, D3DFORMAT format,
                                               IDirect3DCubeTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  const HRESULT hr = D3DXCreateCubeTexture(m_pd3dDevice, edge, 1, 0, format, D3DPOOL_MANAGED, ppTexture);
  if (SUCCEEDED(hr) && *ppTexture)
    AddCreatedTextureMemory(static_cast<int>(GetCubeTextureMemorySize(*ppTexture)));
  return hr;
}

// Loaded textures count into their own counter.
namespace {
// Reads the result only after the creation has run.
HRESULT CountLoaded(CDeviceStateManager* pManager, HRESULT hr, IDirect3DTexture9** ppTexture) {
  // The slot's address is passed rather than the texture because C++ fixes no order between the
  // arguments of one call: *ppTexture as an argument could be read before the creation beside it
  // had filled it.
  if (SUCCEEDED(hr) && *ppTexture)
    pManager->AddLoadedTextureMemory(static_cast<int>(GetTextureMemorySize(*ppTexture)));
  return hr;
}
}  // namespace

// Size, mip count, format and filters are the caller's choice, while the managed pool is fixed.
// The zero after the filters turns colour keying off, and pInfo may be null when the picture's
// description is not wanted.
HRESULT CDeviceStateManager::CreateTextureFromFileInMemoryEx(LPCVOID pData, UINT size, UINT width,
                                                             UINT height, UINT mipLevels, D3DFORMAT format,
                                                             DWORD filter, DWORD mipFilter,
                                                             D3DXIMAGE_INFO* pInfo,
                                                             IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  return CountLoaded(
      this,
      D3DXCreateTextureFromFileInMemoryEx(m_pd3dDevice, pData, size, width, height, mipLevels, 0, format,
                                          D3DPOOL_MANAGED, filter, mipFilter, 0, pInfo, nullptr, ppTexture),
      ppTexture);
}

HRESULT CDeviceStateManager::CreateTextureFromFileInMemory(LPCVOID pData, UINT size,
                                                           IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  return CountLoaded(this, D3DXCreateTextureFromFileInMemory(m_pd3dDevice, pData, size, ppTexture),
                     ppTexture);
}

// Reads the whole file into memory and hands it to CreateScreenPictureTexture, with the path
// serving as the name in its log lines. The string only has to live until that call returns.
HRESULT CDeviceStateManager::CreateTextureFromFileEx(const char* file, D3DXIMAGE_INFO* pInfo,
                                                     IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture || !file) return D3DERR_INVALIDCALL;
  std::string data;
  // Whatever makes the read fail, the caller gets the same code as for bad picture data.
  if (!ReadFileToString(file, data, kMaxPictureFileBytes)) return D3DXERR_INVALIDDATA;
  return CreateScreenPictureTexture(data.data(), static_cast<UINT>(data.size()), file, pInfo, ppTexture);
}

// The checks run from cheap to costly: header, edge lengths, then the full decode.
// CreateTextureFromFileInMemoryEx already counts the memory, so counting here as well would add it
// twice.
HRESULT CDeviceStateManager::CreateScreenPictureTexture(LPCVOID pData, UINT size, const char* name,
                                                        D3DXIMAGE_INFO* pInfo,
                                                        IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  // The header alone: a small file may describe a picture of gigabytes.
  D3DXIMAGE_INFO info = {};
  // Empty data gets its error code without D3DX being asked, and then takes the same logged path
  // as an unreadable header.
  HRESULT hr = size ? D3DXGetImageInfoFromFileInMemory(pData, size, &info) : D3DXERR_INVALIDDATA;
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "ERROR: '%s' holds no picture that can be read (%u bytes, %s); not used\n", name,
              size, DXGetErrorStringA(hr));
    return hr;
  }
  // One side over the limit is enough to refuse the picture. A side of exactly
  // kMaxScreenPictureEdge passes, one pixel more does not.
  if (info.Width > kMaxScreenPictureEdge || info.Height > kMaxScreenPictureEdge) {
    LogPrintf(GetMainLog(),
              "ERROR: '%s' holds a picture of %u x %u pixels, more than the %u a side it can use; not used\n",
              name, info.Width, info.Height, kMaxScreenPictureEdge);
    return D3DXERR_INVALIDDATA;
  }
  // D3DX_DEFAULT takes the size from the file and rounds each side up to a power of two, so a 640
  // x 480 picture fills a 1024 x 512 texture, and that larger size is what gets counted. The
  // original size reaches the caller only through pInfo.
  hr = CreateTextureFromFileInMemoryEx(pData, size, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_UNKNOWN,
                                       D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, pInfo,
                                       ppTexture);
  if (FAILED(hr))
    LogPrintf(GetMainLog(),
              "ERROR: '%s' holds a %u x %u picture that could not be made a texture (%s); not used\n", name,
              info.Width, info.Height, DXGetErrorStringA(hr));
  return hr;
}

// D3DX opens and decodes the file itself here. The byte limit, edge limit and log lines belong to
// the CreateTextureFromFileEx path.
HRESULT CDeviceStateManager::CreateTextureFromFile(const char* file, IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  return CountLoaded(this, D3DXCreateTextureFromFileA(m_pd3dDevice, file, ppTexture), ppTexture);
}

// The null module makes D3DX look in the executable of the current process;
// CreateTextureFromResource takes the module from its caller. A single mip level is made.
HRESULT CDeviceStateManager::CreateTextureFromResourceEx(const char* resource, D3DXIMAGE_INFO* pInfo,
                                                         IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  return CountLoaded(this,
                     D3DXCreateTextureFromResourceExA(
                         m_pd3dDevice, nullptr, resource, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                         D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, pInfo, nullptr, ppTexture),
                     ppTexture);
}

HRESULT CDeviceStateManager::CreateTextureFromResource(HMODULE module, const char* resource,
                                                       IDirect3DTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  return CountLoaded(this, D3DXCreateTextureFromResourceA(m_pd3dDevice, module, resource, ppTexture),
                     ppTexture);
}

// CountLoaded takes only 2D textures, so the same count after success is written out here for the
// cube.
HRESULT CDeviceStateManager::CreateCubeTextureFromFileInMemory(LPCVOID pData, UINT size,
                                                               IDirect3DCubeTexture9** ppTexture) {
  if (!m_pd3dDevice || !ppTexture) return D3DERR_INVALIDCALL;
  const HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(m_pd3dDevice, pData, size, ppTexture);
  if (SUCCEEDED(hr) && *ppTexture)
    AddLoadedTextureMemory(static_cast<int>(GetCubeTextureMemorySize(*ppTexture)));
  return hr;
}

// The total and one category counter move together in each of these functions, which keeps the
// total equal to the sum of the four categories. A negative amount takes memory off.
void CDeviceStateManager::AddCreatedTextureMemory(int bytes) {
  m_nTotalMemory += bytes;
  m_nCreatedTextureMemory += bytes;
}

void CDeviceStateManager::ReleaseCreatedTextureMemory(int bytes) { AddCreatedTextureMemory(-bytes); }

void CDeviceStateManager::ReleaseLoadedTextureMemory(int bytes) { AddLoadedTextureMemory(-bytes); }

namespace {
// These overloads let ReleaseCounted pick the right estimate from the pointer's static type. A new
// resource type needs its own overload here.
UINT EstimatedBytes(IDirect3DTexture9* pTexture) { return GetTextureMemorySize(pTexture); }
UINT EstimatedBytes(IDirect3DCubeTexture9* pTexture) { return GetCubeTextureMemorySize(pTexture); }
UINT EstimatedBytes(IDirect3DSurface9* pSurface) { return GetSurfaceMemorySize(pSurface); }

// The estimate is taken again from the object: its description has not changed since it was counted.
template <class T>
void ReleaseCounted(T** ppObject, void (CDeviceStateManager::*pfnUncount)(int)) {
  // An empty slot is ignored, and a released one is set to null below, so a second release of the
  // same slot neither uncounts nor releases again.
  if (!ppObject || !*ppObject) return;
  // The estimate has to be taken before Release, which may destroy the object. When PeekInstance
  // gives null the counting is skipped, but the object is still released.
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
    (pManager->*pfnUncount)(static_cast<int>(EstimatedBytes(*ppObject)));
  (*ppObject)->Release();
  *ppObject = nullptr;
}
}  // namespace

// Loaded or created must match the function that made the texture: the FromFile, FromResource and
// screen picture functions count as loaded, the others as created. A mix-up leaves the total right
// but shifts both categories.
void CDeviceStateManager::ReleaseLoadedTexture(IDirect3DTexture9** ppTexture) {
  ReleaseCounted(ppTexture, &CDeviceStateManager::ReleaseLoadedTextureMemory);
}

void CDeviceStateManager::ReleaseLoadedTexture(IDirect3DCubeTexture9** ppTexture) {
  ReleaseCounted(ppTexture, &CDeviceStateManager::ReleaseLoadedTextureMemory);
}

void CDeviceStateManager::ReleaseCreatedTexture(IDirect3DTexture9** ppTexture) {
  ReleaseCounted(ppTexture, &CDeviceStateManager::ReleaseCreatedTextureMemory);
}

void CDeviceStateManager::ReleaseCreatedTexture(IDirect3DCubeTexture9** ppTexture) {
  ReleaseCounted(ppTexture, &CDeviceStateManager::ReleaseCreatedTextureMemory);
}

void CDeviceStateManager::ReleaseCreatedSurface(IDirect3DSurface9** ppSurface) {
  ReleaseCounted(ppSurface, &CDeviceStateManager::ReleaseCreatedTextureMemory);
}

void CDeviceStateManager::AddLoadedTextureMemory(int bytes) {
  m_nTotalMemory += bytes;
  m_nLoadedTextureMemory += bytes;
}

// Changes the counters only: the buffer is neither released nor taken out of
// m_CreatedVertexBuffers. The amount must be the length given at creation.
void CDeviceStateManager::ReleaseVertexBufferMemory(int bytes) {
  m_nTotalMemory -= bytes;
  m_nVertexBufferMemory -= bytes;
}

void CDeviceStateManager::ReleaseIndexBufferMemory(int bytes) {
  m_nTotalMemory -= bytes;
  m_nIndexBufferMemory -= bytes;
}
