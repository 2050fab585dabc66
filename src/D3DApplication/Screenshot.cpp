/*
 * Saves the current screen contents as a JPEG file. Screenshot settles the path first, searching
 * for a free numbered name when the caller gives none, then sizes a scratch surface by the
 * adapter's display mode, copies the front buffer into it and has D3DX write the file. The surface
 * is released on each way out after its creation, before a throw as well.
 */
#include "Screenshot.h"

#include <d3dx9tex.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>

std::string NextScreenshotFileName(const std::string& prefix) {
  char pictures[MAX_PATH] = "";
  std::string folder = SHGetSpecialFolderPathA(nullptr, pictures, CSIDL_MYPICTURES, FALSE)
                           ? std::string(pictures) + "\\"
                           : std::string("C:\\");
  for (int n = 1; n < 1000; ++n) {
    // The prefix is text, never a format.
    char number[32];
    // At least two digits: 7 gives " Screenshot 07.jpg", 123 gives " Screenshot 123.jpg".
    std::snprintf(number, sizeof(number), " Screenshot %02i.jpg", n);
    std::string name = folder + prefix + number;
    if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
  return {};
}

void ThrowScreenshotWriteError(const std::string& path) {
  throw std::runtime_error("Function \"Screenshot\": Could not write all data to file \"" + path + "\".");
}

void Screenshot(UINT adapter, bool perAdapterSwapChain, IDirect3DDevice9* pDevice, const char* prefix,
                const char* fileName) {
  if (!pDevice) throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  std::string path = fileName ? std::string(fileName) : NextScreenshotFileName(prefix ? prefix : "");
  if (path.empty())
    throw std::runtime_error(
        "Function \"Screenshot\": Every screenshot number is taken; nothing was written.");

  D3DDISPLAYMODE mode{};
  IDirect3D9* d3d = nullptr;
  if (SUCCEEDED(pDevice->GetDirect3D(&d3d)) && d3d) {
    d3d->GetAdapterDisplayMode(adapter, &mode);
    // GetDirect3D added a reference, which is given back here.
    d3d->Release();
  }
  IDirect3DSurface9* surface = nullptr;
  // GetFrontBufferData delivers A8R8G8B8 whatever the display format, and the target must lie in
  // system or scratch memory, at screen size.
  if (FAILED(pDevice->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                  &surface, nullptr)) ||
      !surface)
    throw std::runtime_error(
        "Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  if (FAILED(pDevice->GetFrontBufferData(perAdapterSwapChain ? adapter : 0, surface))) {
    surface->Release();
    throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
  }
  if (FAILED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr))) {
    surface->Release();
    throw std::runtime_error("Function \"Screenshot\": The file \"" + path + "\" could not be created.");
  }
  surface->Release();
}
