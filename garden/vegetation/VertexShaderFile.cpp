/*
 * Turns an assembly text of the main storage into a vertex shader in one straight pass: device
 * check, read, assemble, the caller's own step, create. A stage that fails ends the load with null
 * after giving back what it holds, so the caller gets either a shader to release or nothing.
 */
#include "VertexShaderFile.h"

#include <d3dx9shader.h>

#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "Log.h"
#include "Storage.h"

IDirect3DVertexShader9* LoadVertexShaderFile(const char* file, const VertexShaderFileMessages& messages,
                                             const std::function<bool()>& beforeCreate) {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  IDirect3DDevice9* pDevice = pStates->GetDevice();
  if (!pDevice || pStates->GetDeviceCaps()->VertexShaderVersion < D3DVS_VERSION(1, 1)) return nullptr;

  Storage::CMainStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(file);
  if (!pFile) {
    LogPrintf(GetMainLog(), messages.noFile, file);
    return nullptr;
  }
  const uint32_t size = pFile->GetSize();
  // The extra byte keeps the text terminated and gives even an empty file a buffer; the assembler
  // gets the size without it.
  std::vector<char> text(size + 1, '\0');
  pFile->Read(text.data(), size);
  pStorage->CloseFile(pFile);

  LPD3DXBUFFER pCode = nullptr, pErrors = nullptr;
  const HRESULT hr = D3DXAssembleShader(text.data(), size, nullptr, nullptr, 0, &pCode, &pErrors);
  std::string errors;
  if (pErrors) {
    errors = static_cast<const char*>(pErrors->GetBufferPointer());
    // For a text of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so all of
    // it is erased.
    errors.erase(errors.find_last_not_of(" \t\r\n") + 1);
    pErrors->Release();
  }
  if (FAILED(hr) || !pCode) {
    if (pCode) pCode->Release();
    LogPrintf(GetMainLog(), messages.assembleFailed, file, errors.c_str());
    return nullptr;
  }
  if (beforeCreate && !beforeCreate()) {
    pCode->Release();
    return nullptr;
  }
  IDirect3DVertexShader9* pShader = nullptr;
  const HRESULT created = pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader);
  pCode->Release();
  if (FAILED(created) || !pShader) {
    LogPrintf(GetMainLog(), messages.createFailed, file);
    return nullptr;
  }
  return pShader;
}
