// D3DX textures and images: creating textures from DDS, TGA, BMP, PNG and JPEG files (on disk, in
// memory or in the program's resources), loading surfaces with format conversion and scaling,
// mip-map filtering, and saving surfaces and textures as BMP, JPG, TGA, PNG or DDS files.
// Damaged or unsupported image data gives D3DXERR_INVALIDDATA, never a crash.
#pragma once

#include <d3d9.h>

// Shared with the other D3DX headers, each defined once.
#ifndef D3DX_DEFAULT
#define D3DX_DEFAULT ((UINT)-1)
#endif
#ifndef D3DX_DEFAULT_NONPOW2
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#endif
#ifndef D3DX_DEFAULT_FLOAT
#define D3DX_DEFAULT_FLOAT 3.402823466e+38F
#endif
#ifndef D3DX_FROM_FILE
#define D3DX_FROM_FILE ((UINT)-3)
#endif
#ifndef D3DFMT_FROM_FILE
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)
#endif

#ifndef D3DXERR_INVALIDDATA
#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59)
#endif

#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
#define D3DX_FILTER_MIRROR (7 << 16)
#define D3DX_FILTER_DITHER (1 << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
#define D3DX_FILTER_SRGB (3 << 21)

// In a mip filter: drop the first `levels` levels of a DDS file.
#define D3DX_SKIP_DDS_MIP_LEVELS_MASK 0x1F
#define D3DX_SKIP_DDS_MIP_LEVELS_SHIFT 26
#define D3DX_SKIP_DDS_MIP_LEVELS(levels, filter)                                  \
  ((((levels)&D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) | \
   ((filter) == D3DX_DEFAULT ? D3DX_FILTER_BOX : (filter)))

typedef enum _D3DXIMAGE_FILEFORMAT {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
  D3DXIFF_PPM = 5,
  D3DXIFF_DIB = 6,
  D3DXIFF_HDR = 7,
  D3DXIFF_PFM = 8,
  D3DXIFF_FORCE_DWORD = 0x7fffffff
} D3DXIMAGE_FILEFORMAT;

typedef struct _D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
} D3DXIMAGE_INFO;

// Palettes are not used: palette arguments are accepted and ignored.
typedef struct tagPALETTEENTRY PALETTEENTRY;

// Reads the image's description. The stand-in reads the header and checks the file's structure (a
// file cut short fails here) but decodes no pixel: the cost follows the file's size, not the image's,
// and damaged pixel data shows only when a texture is made from it.
HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo);
// RT_RCDATA resources hold a whole file; RT_BITMAP resources a bitmap without its file header.
HRESULT WINAPI D3DXGetImageInfoFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource,
                                             D3DXIMAGE_INFO* pSrcInfo);

// Adjusts the size, level count and format to what the device can create: a D3DX_DEFAULT size is
// 256 and 0 is 1; powers of two and square textures when its caps ask for them (scratch textures
// excepted), its largest size, a full chain for 0 or D3DX_DEFAULT levels, and the closest format
// CheckDeviceFormat accepts (A8R8G8B8 for D3DFMT_UNKNOWN); D3DERR_NOTAVAILABLE when none is.
HRESULT WINAPI D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                            UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat,
                                            D3DPOOL Pool);
HRESULT WINAPI D3DXCheckCubeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pSize, UINT* pNumMipLevels,
                                                DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool);

HRESULT WINAPI D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels,
                                 DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture);

// Width/Height: 0 or D3DX_DEFAULT take the file's size rounded up to powers of two;
// D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE keep the file's size where the device allows it.
// MipLevels: 0 or D3DX_DEFAULT a full chain, D3DX_FROM_FILE the file's levels. Format: D3DFMT_UNKNOWN
// the file's (or the closest the device takes), D3DFMT_FROM_FILE exactly the file's. Filter
// default: TRIANGLE | DITHER; mip filter default: BOX. Levels the file has are taken from it; the
// others are filtered down. Pixels equal to a non-zero ColorKey become transparent black.
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                   UINT SrcDataSize, UINT Width, UINT Height, UINT MipLevels,
                                                   DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                   DWORD MipFilter, D3DCOLOR ColorKey,
                                                   D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                   IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, IDirect3DTexture9** ppTexture);
// A missing or unreadable file gives D3DXERR_INVALIDDATA.
HRESULT WINAPI D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                          IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateTextureFromResourceExA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                                LPCSTR pSrcResource, UINT Width, UINT Height, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateTextureFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                              LPCSTR pSrcResource, IDirect3DTexture9** ppTexture);

// The file must hold a cube map (a DDS file with six faces).
HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                       UINT SrcDataSize, UINT Size, UINT MipLevels,
                                                       DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                       IDirect3DCubeTexture9** ppCubeTexture);
HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                     UINT SrcDataSize, IDirect3DCubeTexture9** ppCubeTexture);
HRESULT WINAPI D3DXCreateCubeTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                              IDirect3DCubeTexture9** ppCubeTexture);

// Surface loading: the source rectangle (whole source when NULL) is converted and scaled with
// Filter (D3DX_DEFAULT: TRIANGLE | DITHER) into the destination rectangle (whole surface when
// NULL). DITHER is accepted and not applied; edges wrap unless MIRROR flags say otherwise.
// Destinations the CPU cannot lock are filled through a system-memory copy and UpdateSurface;
// render-target sources are read through GetRenderTargetData.
HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                          const RECT* pDestRect, IDirect3DSurface9* pSrcSurface,
                                          const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect, DWORD Filter,
                                          D3DCOLOR ColorKey);
// pSrcRect is required: it gives the size of the source pixels.
HRESULT WINAPI D3DXLoadSurfaceFromMemory(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                         const RECT* pDestRect, LPCVOID pSrcMemory, D3DFORMAT SrcFormat,
                                         UINT SrcPitch, const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect,
                                         DWORD Filter, D3DCOLOR ColorKey);
HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface,
                                               const PALETTEENTRY* pDestPalette, const RECT* pDestRect,
                                               LPCVOID pSrcData, UINT SrcData, const RECT* pSrcRect,
                                               DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo);
HRESULT WINAPI D3DXLoadSurfaceFromFileA(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                        const RECT* pDestRect, LPCSTR pSrcFile, const RECT* pSrcRect,
                                        DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo);

// Rebuilds every level below SrcLevel (D3DX_DEFAULT: 0) from the one above it with Filter
// (D3DX_DEFAULT: BOX), for 2D and cube textures.
HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* pBaseTexture, const PALETTEENTRY* pPalette,
                                 UINT SrcLevel, DWORD Filter);

// BMP, JPG, TGA and PNG files hold the surface as A8R8G8B8 or X8R8G8B8 (JPG and 24-bit BMP drop
// alpha); DDS files keep its format. Other file formats give D3DERR_INVALIDCALL.
HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* pSrcPalette,
                                      const RECT* pSrcRect);
// DDS files hold every level (and face); the others the top level (of the +X face).
HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DBaseTexture9* pSrcTexture, const PALETTEENTRY* pSrcPalette);
