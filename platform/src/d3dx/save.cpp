// Saving surfaces and textures as image files.
#include <d3dx9tex.h>
#include <windows.h>

#include <cstring>

#include "base/layer.h"
#include "d3d9/formats.h"
#include "d3dx/image.h"
#include "d3dx/pixels.h"
#include "d3dx/surfaces.h"
#include "files/paths.h"

using layer::d3dx::Held;
using layer::d3dx::Image;

namespace {

constexpr int kJpegQuality = 90;

// Copies the reader's pixels into level `level` of `face` as they are.
void CopyLevel(const layer::d3dx::PixelRect& src, Image* img, UINT face, UINT level) {
  // The row size comes from the image, so `src` must have the same format and at least the level's
  // size. Its own pitch may be larger, which is why rows are copied one by one. For DXT formats a
  // row is a row of blocks.
  UINT rowBytes = img->Pitch(level), rows = layer::d3d::RowCount(img->format, img->LevelHeight(level));
  BYTE* dst = img->Level(face, level);
  for (UINT y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * rowBytes, src.bits + static_cast<size_t>(y) * src.pitch,
                rowBytes);
}

// The reason for a failed write goes only to the debugger output; the caller sees
// D3DERR_INVALIDCALL, the same as for a null name.
HRESULT WriteFileBytes(LPCSTR name, const std::vector<BYTE>& bytes) {
  if (!name) return D3DERR_INVALIDCALL;
  std::string error;
  if (layer::WritePlainFile(layer::NativePath(name), bytes.data(), bytes.size(), &error)) return D3D_OK;
  OutputDebugStringA(("D3DX: " + error + "\n").c_str());
  return D3DERR_INVALIDCALL;
}

// BMP, JPG, TGA and PNG: the pixels as A8R8G8B8 (X8R8G8B8 for formats without alpha).
HRESULT EncodePicture(D3DXIMAGE_FILEFORMAT format, const layer::d3dx::PixelRect& src,
                      std::vector<BYTE>* out) {
  // A format without an entry gives a null pointer here and falls to X8R8G8B8, leaving CopyPixels
  // to decide whether it can be read.
  const layer::d3d::FormatInfo* info = layer::d3d::GetFormatInfo(src.format);
  Image img;
  img.width = src.width;
  img.height = src.height;
  img.format = info && info->hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  img.Allocate();
  // This rectangle points into the image's own bytes, so it can only be built after Allocate and
  // the bytes must not be resized while it is in use.
  layer::d3dx::PixelRect dst{img.bytes.data(), img.Pitch(0), img.format, img.width, img.height};
  // Both sides have the same size, so no filtering takes place and the call only converts the
  // format.
  HRESULT hr = layer::d3dx::CopyPixels(dst, src, D3DX_FILTER_NONE, 0);
  if (FAILED(hr)) return hr;
  std::string error;
  bool ok = false;
  switch (format) {
    case D3DXIFF_BMP:
      ok = layer::d3dx::EncodeBmp(img, out, &error);
      break;
    case D3DXIFF_JPG:
      ok = layer::d3dx::EncodeJpeg(img, kJpegQuality, out, &error);
      break;
    case D3DXIFF_TGA:
      ok = layer::d3dx::EncodeTga(img, out, &error);
      break;
    case D3DXIFF_PNG:
      ok = layer::d3dx::EncodePng(img, out, &error);
      break;
    default:
      // DDS passes Supported but is not encoded here; the callers build it themselves, without
      // converting pixels.
      return D3DERR_INVALIDCALL;
  }
  if (!ok) OutputDebugStringA(("D3DX: " + error + "\n").c_str());
  return ok ? D3D_OK : D3DERR_INVALIDCALL;
}

// Checked by both save functions before they touch the surface, so an unsupported type costs no
// lock or copy.
bool Supported(D3DXIMAGE_FILEFORMAT f) {
  return f == D3DXIFF_BMP || f == D3DXIFF_JPG || f == D3DXIFF_TGA || f == D3DXIFF_PNG || f == D3DXIFF_DDS;
}

}  // namespace

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* /*pSrcPalette*/,
                                      const RECT* pSrcRect) {
  if (!pDestFile || !pSrcSurface || !Supported(DestFormat)) return D3DERR_INVALIDCALL;
  // The reader keeps its lock until this function returns, so its pixels stay valid through the
  // encoding. They may be used only after result() has reported success.
  layer::d3dx::SurfaceReader reader(pSrcSurface, pSrcRect);
  if (FAILED(reader.result())) return reader.result();
  std::vector<BYTE> bytes;
  // DDS stores the surface's own format, so DXT blocks go into the file as they are instead of
  // being decoded and compressed again.
  if (DestFormat == D3DXIFF_DDS) {
    Image img;
    img.width = reader.pixels().width;
    img.height = reader.pixels().height;
    img.format = reader.pixels().format;
    img.Allocate();
    CopyLevel(reader.pixels(), &img, 0, 0);
    std::string error;
    if (!layer::d3dx::EncodeDds(img, &bytes, &error)) return D3DERR_INVALIDCALL;
  } else {
    HRESULT hr = EncodePicture(DestFormat, reader.pixels(), &bytes);
    if (FAILED(hr)) return hr;
  }
  return WriteFileBytes(pDestFile, bytes);
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DBaseTexture9* pSrcTexture, const PALETTEENTRY* pSrcPalette) {
  if (!pDestFile || !pSrcTexture || !Supported(DestFormat)) return D3DERR_INVALIDCALL;
  // The picture formats get a single image: the top level of the first face. The surface function
  // then does the checks and the conversion.
  if (DestFormat != D3DXIFF_DDS) {
    Held<IDirect3DSurface9> top;
    HRESULT hr = layer::d3dx::GetTextureSurface(pSrcTexture, 0, 0, &top);
    if (FAILED(hr)) return hr;
    return D3DXSaveSurfaceToFileA(pDestFile, DestFormat, top, pSrcPalette, nullptr);
  }
  Image img;
  // Any type other than a cube counts as one face here; a volume texture is turned away by
  // GetTextureSurface on the first pass.
  img.faces = pSrcTexture->GetType() == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  img.mipLevels = pSrcTexture->GetLevelCount();
  for (UINT face = 0; face < img.faces; ++face) {
    for (UINT level = 0; level < img.mipLevels; ++level) {
      Held<IDirect3DSurface9> surface;
      HRESULT hr = layer::d3dx::GetTextureSurface(pSrcTexture, face, level, &surface);
      if (FAILED(hr)) return hr;
      // Declared inside the loop so that each level is unlocked before the next is locked.
      layer::d3dx::SurfaceReader reader(surface, nullptr);
      if (FAILED(reader.result())) return reader.result();
      // Size and format are known only once the first surface has been read. The storage is
      // therefore allocated on the first pass, with the face and level counts already set, and
      // later passes only fill it.
      if (face == 0 && level == 0) {
        img.width = reader.desc().Width;
        img.height = reader.desc().Height;
        img.format = reader.desc().Format;
        img.Allocate();
      }
      CopyLevel(reader.pixels(), &img, face, level);
    }
  }
  std::vector<BYTE> bytes;
  std::string error;
  // Encoding starts only after all levels have been copied, so a failure in the loop leaves no
  // file behind.
  if (!layer::d3dx::EncodeDds(img, &bytes, &error)) return D3DERR_INVALIDCALL;
  return WriteFileBytes(pDestFile, bytes);
}
