/*
 * Passes the pool templates' buffer creation, byte accounting and capability query on to the
 * device-state manager, so their header needs no knowledge of that class.
 */
#include "BufferManager.h"

#include <d3dx9mesh.h>
#include <dxerr.h>

#include "DeviceStateManager.h"
#include "Log.h"

HRESULT CreatePoolVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** ppBuffer) {
  return CDeviceStateManager::Instance()->CreateVertexBuffer(length, usage, fvf, pool, ppBuffer);
}

HRESULT CreatePoolIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** ppBuffer) {
  return CDeviceStateManager::Instance()->CreateIndexBuffer(length, usage, format, pool, ppBuffer);
}

void ForgetVertexBufferBytes(UINT bytes) {
  // Pools sit in function-local statics and may be destroyed after the manager; then no counter is
  // left to correct.
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
    pManager->ReleaseVertexBufferMemory(static_cast<int>(bytes));
}

void ForgetIndexBufferBytes(UINT bytes) {
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
    pManager->ReleaseIndexBufferMemory(static_cast<int>(bytes));
}

UINT GetIndexSize(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }

// A result of 0 makes Allocate return an empty handle.
UINT TBufferTraits<IDirect3DVertexBuffer9*>::ElementSize(DWORD fvf) { return D3DXGetFVFVertexSize(fvf); }

bool QueryStreamOffsetCaps(bool* pCanOffset) {
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  D3DCAPS9 caps;
  // Failure leaves *pCanOffset unwritten, so test the return value first. A written false makes
  // Allocate give each handle its own buffer, starting at offset 0.
  if (!pDevice || FAILED(pDevice->GetDeviceCaps(&caps))) return false;
  *pCanOffset = (caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) != 0;
  return true;
}

void LogBufferCreationFailure(const char* pass, HRESULT hr) {
  // hr may be a success code, since UpdateManagedBuffers also logs when creation succeeds without
  // yielding a buffer.
  LogPrintf(GetMainLog(), "FAILED to create buffer: %s (%s)\n", pass, DXGetErrorStringA(hr));
}
