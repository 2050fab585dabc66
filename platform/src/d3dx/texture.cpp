// D3DX texture creation and image loading onto device textures.
#include <d3dx9tex.h>
#include <windows.h>


#include "base/layer.h"
#include "d3d9/formats.h"
#include "d3dx/image.h"
#include "d3dx/pixels.h"
#include "d3dx/surfaces.h"
#include "files/paths.h"

using layer::d3dx::Held;
using layer::d3dx::Image;
using layer::d3dx::PixelRect;

namespace {

// Side length CheckRequirements uses when a size pointer is null or holds one of the D3DX default
// markers. Image loads don't reach it, because ResolveSize has already turned the markers into
// sizes taken from the file.
constexpr UINT kDefaultSize = 256;
// Stands in for D3DX_DEFAULT when picture pixels are copied to a surface. Mip levels built from
// the level above default to a box filter instead.
constexpr DWORD kDefaultFilter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;

// What one requirements check needs to know about the device. The Held member releases the
// IDirect3D9 reference when the struct goes out of scope, so an early return in CheckRequirements
// leaks nothing.
struct DeviceFacts {
  D3DCAPS9 caps{};
  Held<IDirect3D9> d3d;
  D3DDEVICE_CREATION_PARAMETERS creation{};
  D3DFORMAT adapterFormat = D3DFMT_X8R8G8B8;
};

// Collects the facts step by step, where a failure skips the remaining calls and becomes the
// result. The display mode is the exception: if it can't be read, adapterFormat keeps its X8R8G8B8
// default and the call still succeeds.
HRESULT GetFacts(IDirect3DDevice9* device, DeviceFacts* facts) {
  if (!device) return D3DERR_INVALIDCALL;
  HRESULT hr = device->GetDeviceCaps(&facts->caps);
  // Held overloads operator&, so this passes the address of the inner pointer. GetDirect3D adds a
  // reference, which Held later gives back.
  if (SUCCEEDED(hr)) hr = device->GetDirect3D(&facts->d3d);
  if (SUCCEEDED(hr)) hr = device->GetCreationParameters(&facts->creation);
  D3DDISPLAYMODE mode;
  if (SUCCEEDED(hr) && SUCCEEDED(device->GetDisplayMode(0, &mode))) facts->adapterFormat = mode.Format;
  return hr;
}

// Asks Direct3D whether this adapter can make such a texture while in its current display format.
// Needs a DeviceFacts that GetFacts has filled, since d3d is used without a null check.
bool Accepted(const DeviceFacts& f, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
  // Just these three usage bits take part in the query; others the caller set are dropped from it.
  // A device that takes the format but can't generate mipmaps for it answers with a success code,
  // so it counts as accepted.
  DWORD checked = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP);
  return SUCCEEDED(f.d3d->CheckDeviceFormat(f.creation.AdapterOrdinal, f.creation.DeviceType, f.adapterFormat,
                                            checked, type, format));
}

// Formats tried after the requested one: no fewer channels, no new channels where it can be
// helped, bits per channel kept, 24-bit and block formats only when asked for.
std::vector<D3DFORMAT> Alternatives(D3DFORMAT f) {
  // Order matters: CheckRequirements takes the first entry the device accepts. A refused R5G6B5,
  // for example, tries X1R5G5B5 first, then X8R8G8B8, and falls to A8R8G8B8 last.
  switch (f) {
    case D3DFMT_R8G8B8:
      return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    case D3DFMT_X8R8G8B8:
      return {D3DFMT_A8R8G8B8};
    case D3DFMT_A8R8G8B8:
      return {D3DFMT_A8B8G8R8};
    case D3DFMT_X8B8G8R8:
      return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    case D3DFMT_A8B8G8R8:
      return {D3DFMT_A8R8G8B8};
    case D3DFMT_R5G6B5:
      return {D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    case D3DFMT_X1R5G5B5:
      return {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    case D3DFMT_A1R5G5B5:
      return {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
    case D3DFMT_A4R4G4B4:
      return {D3DFMT_A8R8G8B8};
    case D3DFMT_X4R4G4B4:
      return {D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8};
    case D3DFMT_L8:
      return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    case D3DFMT_A8L8:
      return {D3DFMT_A8R8G8B8};
    case D3DFMT_A4L4:
      return {D3DFMT_A8L8, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
    case D3DFMT_A8:
      return {D3DFMT_A8L8, D3DFMT_A8R8G8B8};
    case D3DFMT_V8U8:
      return {D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16};
    case D3DFMT_R16F:
      return {D3DFMT_R32F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F};
    case D3DFMT_G16R16F:
      return {D3DFMT_G32R32F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
    case D3DFMT_R32F:
      return {D3DFMT_R16F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F};
    case D3DFMT_DXT1:
      return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    default:
      break;
  }
  // Formats without a case of their own end in 32-bit colour. Those known to lack alpha try
  // X8R8G8B8 first; those with alpha, or without an entry in the format table, try A8R8G8B8 first
  // so that alpha isn't lost needlessly.
  const layer::d3d::FormatInfo* info = layer::d3d::GetFormatInfo(f);
  if (info && !info->hasAlpha) return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  return {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
}

// True for both ways of leaving the format open. D3DFMT_FROM_FILE is not among them, because
// CreateFromImage treats it as a demand for the file's exact format.
bool IsDefaultFormat(D3DFORMAT f) { return f == D3DFMT_UNKNOWN || static_cast<UINT>(f) == D3DX_DEFAULT; }

// Smallest power of two not below v: 256 stays 256, 257 gives 512, and 0 gives 1. The loop stops
// at 0x80000000 because one more shift would make p zero and the loop would never end; larger
// values therefore return 0x80000000.
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Counts the levels down to 1x1, following the longer side. For 256x64, shifting 256 right by 8
// still leaves 1 and by 9 leaves 0, so the result is 9.
UINT FullChain(UINT w, UINT h) {
  UINT levels = 1;
  while ((std::max(w, h) >> levels) > 0) ++levels;
  return levels;
}

// Turns a request into one the device can create. Size is settled first, then the level count that
// depends on it, then the format. Null pointers are allowed and mean the default; the parameters
// are written back only on success, so a failed call leaves the caller's values as they were.
HRESULT CheckRequirements(IDirect3DDevice9* device, UINT* pWidth, UINT* pHeight, UINT* pLevels, DWORD usage,
                          D3DFORMAT* pFormat, D3DPOOL pool, D3DRESOURCETYPE type) {
  DeviceFacts facts;
  HRESULT hr = GetFacts(device, &facts);
  if (FAILED(hr)) return hr;
  // Null and the D3DX markers become kDefaultSize, while an explicit 0 becomes 1, the smallest
  // legal side.
  auto size = [](UINT* p) {
    if (!p || *p == D3DX_DEFAULT || *p == D3DX_DEFAULT_NONPOW2 || *p == D3DX_FROM_FILE) return kDefaultSize;
    return *p == 0 ? 1u : *p;
  };
  bool cube = type == D3DRTYPE_CUBETEXTURE;
  // A cube face is square, so the height pointer is ignored for cubes and callers may pass null.
  UINT w = size(pWidth), h = cube ? w : size(pHeight);
  // From here on 0 means a full chain. It has to stay distinct from an explicit 1, which the
  // power-of-two test below looks for.
  UINT levels = pLevels && *pLevels != D3DX_DEFAULT ? *pLevels : 0;
  const DWORD caps = facts.caps.TextureCaps;

  // Scratch textures are plain memory: the device's limits do not apply.
  if (pool != D3DPOOL_SCRATCH) {
    // With the conditional capability, a 2D texture may keep an odd size if exactly one level was
    // asked for. On such a device 300x200 with one level stays as it is, but with a full chain it
    // becomes 512x256. Cubes have their own capability bit and no such exception.
    bool pow2 =
        cube ? (caps & D3DPTEXTURECAPS_CUBEMAP_POW2) != 0
             : (caps & D3DPTEXTURECAPS_POW2) && !((caps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) && levels == 1);
    if (pow2) w = NextPow2(w), h = NextPow2(h);
    // Takes the longer side after rounding, so 512x256 becomes 512x512 and no picture detail is
    // dropped to make it square.
    if (caps & D3DPTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
    // A reported maximum of 0 is treated as no limit; clamping to it would produce a zero-sized
    // texture.
    if (facts.caps.MaxTextureWidth) w = std::min<UINT>(w, facts.caps.MaxTextureWidth);
    if (facts.caps.MaxTextureHeight) h = std::min<UINT>(h, facts.caps.MaxTextureHeight);
    // Mipmap support is a separate capability for cubes and 2D textures. Without it the request
    // shrinks to a single level instead of failing.
    if (!(caps & (cube ? D3DPTEXTURECAPS_MIPCUBEMAP : D3DPTEXTURECAPS_MIPMAP))) levels = 1;
  }
  UINT chain = FullChain(w, h);
  // Must follow the size adjustments, as they change the chain length. A 4x4 texture has 3 levels,
  // so a request for 10 is cut to 3, and 0 becomes 3 as well.
  if (levels == 0 || levels > chain) levels = chain;

  D3DFORMAT format = pFormat && !IsDefaultFormat(*pFormat) ? *pFormat : D3DFMT_A8R8G8B8;
  // The requested format wins if the device takes it. Otherwise the first accepted alternative
  // replaces it, and if there is none the call fails before anything is written back.
  if (pool != D3DPOOL_SCRATCH && !Accepted(facts, usage, type, format)) {
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    for (D3DFORMAT alt : Alternatives(format))
      if (Accepted(facts, usage, type, alt)) {
        chosen = alt;
        break;
      }
    if (chosen == D3DFMT_UNKNOWN) return D3DERR_NOTAVAILABLE;
    format = chosen;
  }
  if (pWidth) *pWidth = w;
  if (pHeight) *pHeight = h;
  if (pLevels) *pLevels = levels;
  if (pFormat) *pFormat = format;
  return D3D_OK;
}

// Reports the picture as decoded, not the texture made from it, whose size and format may differ.
// A null info is allowed, as the pointer is optional in the public functions. The cast relies on
// Image numbering its file formats as D3DXIMAGE_FILEFORMAT does.
void FillInfo(const Image& img, D3DXIMAGE_INFO* info) {
  if (!info) return;
  info->Width = img.width;
  info->Height = img.height;
  info->Depth = 1;
  info->MipLevels = img.mipLevels;
  info->Format = img.format;
  info->ResourceType = img.faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
  info->ImageFileFormat = static_cast<D3DXIMAGE_FILEFORMAT>(img.fileFormat);
}

// Folds every decoding failure into D3DXERR_INVALIDDATA and sends the decoder's reason to the
// debug output. Null or empty data is refused before the decoder runs, so the message then carries
// no reason. With headerOnly the caller wants just what FillInfo reads, not the pixels.
HRESULT DecodeOrFail(LPCVOID data, UINT size, Image* img, bool headerOnly = false) {
  std::string error;
  if (!data || !size || !layer::d3dx::DecodeImage(data, size, img, &error, headerOnly)) {
    OutputDebugStringA(("D3DX: " + error + "\n").c_str());
    return D3DXERR_INVALIDDATA;
  }
  return D3D_OK;
}

// The largest picture file read by name: far above any texture the programs use, and small
// enough that its size passes as a 32-bit count.
constexpr uint64_t kMaxPictureFileBytes = 64u << 20;
static_assert(kMaxPictureFileBytes <= UINT32_MAX, "a picture's size is passed on as a UINT");

// Loads a picture file whole, up to kMaxPictureFileBytes. A null name fails silently; a failed
// read is explained in the debug output, since callers return the same D3DXERR_INVALIDDATA for
// either.
bool ReadFileBytes(LPCSTR name, std::vector<BYTE>* bytes) {
  if (!name) return false;
  std::string error;
  if (layer::ReadPlainFile(layer::NativePath(name), bytes, &error, kMaxPictureFileBytes)) return true;
  OutputDebugStringA(("D3DX: " + error + "\n").c_str());
  return false;
}

// A resource's bytes as a file: RT_RCDATA holds a whole file, RT_BITMAP a bitmap without its
// 14-byte file header, which is put back here.
bool ReadResourceBytes(HMODULE module, LPCSTR name, std::vector<BYTE>* bytes) {
  // RT_RCDATA is tried first, so it wins when a name exists under both types.
  for (LPCSTR type : {RT_RCDATA, RT_BITMAP}) {
    HRSRC found = FindResourceA(module, name, type);
    if (!found) continue;
    HGLOBAL loaded = LoadResource(module, found);
    // The pointer refers to memory that belongs to the loaded module, so there is nothing to free;
    // the bytes are copied out below.
    const BYTE* p = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    DWORD size = SizeofResource(module, found);
    if (!p) return false;
    bytes->clear();
    // The RT_ constants are small integers cast to pointers, so comparing the pointers compares
    // the types.
    if (type == RT_BITMAP) {
      // 40 bytes is the size of a BITMAPINFOHEADER. The reads below reach up to offset 35 and need
      // at least that much.
      if (size < 40) return false;
      // BITMAPINFOHEADER fields: header size at offset 0, bits per pixel at 14, compression at 16
      // and the number of palette colours used at 32.
      DWORD infoSize = layer::d3dx::Read32(p), bits = layer::d3dx::Read16(p + 14),
            used = layer::d3dx::Read32(p + 32);
      DWORD compression = layer::d3dx::Read32(p + 16);
      // Bytes between the info header and the pixels. Up to 8 bits per pixel there is a palette of
      // 4-byte entries, and a count of 0 means a full one: 256 * 4 = 1024 for 8 bits. Compression
      // 3 (bit fields) puts three 4-byte masks, 12 bytes, after a 40-byte header; longer headers
      // contain the masks themselves.
      DWORD palette =
          bits <= 8 ? (used ? used : (1u << bits)) * 4 : (compression == 3 && infoSize == 40 ? 12 : 0);
      // The rebuilt file header: the "BM" signature, the total file size, a reserved zero and the
      // offset of the pixels.
      layer::d3dx::Put16(bytes, 0x4D42);
      layer::d3dx::Put32(bytes, size + 14);
      layer::d3dx::Put32(bytes, 0);
      // For an 8-bit bitmap with a 40-byte header and a full palette this is 14 + 40 + 1024 =
      // 1078.
      layer::d3dx::Put32(bytes, 14 + infoSize + palette);
    }
    bytes->insert(bytes->end(), p, p + size);
    return true;
  }
  return false;
}

// The file's size where the request leaves it to the file; D3DX_DEFAULT rounds up to a power of two.
UINT ResolveSize(UINT requested, UINT fromFile) {
  // A request of 0 is handled like D3DX_DEFAULT. For a picture 300 wide, both give 512,
  // D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE give 300, and an explicit 64 stays 64.
  // CheckRequirements may still change the result to suit the device.
  if (requested == 0 || requested == D3DX_DEFAULT) return NextPow2(fromFile);
  if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE) return fromFile;
  return requested;
}

// Describes one level of the image without copying it, so the Image must outlive the result. The
// const_cast is needed because PixelRect serves for destinations too; the result is used here
// purely as a copy source.
PixelRect ImageLevel(const Image& img, UINT face, UINT level) {
  PixelRect p;
  p.bits = const_cast<BYTE*>(img.Level(face, level));
  p.pitch = img.Pitch(level);
  p.format = img.format;
  p.width = img.LevelWidth(level);
  p.height = img.LevelHeight(level);
  return p;
}

// The common last step of the loading functions: open the destination, convert into it, then
// commit. CopyPixels gets both rectangles with their own size and format, so scaling and
// conversion happen there.
HRESULT LoadSurfaceFrom(IDirect3DSurface9* surface, const RECT* destRect, const PixelRect& src, DWORD filter,
                        D3DCOLOR key) {
  layer::d3dx::SurfaceWriter writer(surface, destRect);
  if (FAILED(writer.result())) return writer.result();
  HRESULT hr =
      layer::d3dx::CopyPixels(writer.pixels(), src, filter == D3DX_DEFAULT ? kDefaultFilter : filter, key);
  if (FAILED(hr)) return hr;
  // Needed even though the pixels are written: for a surface the CPU can't lock they are still in
  // a system-memory copy until Commit sends them. A failed copy returns earlier and is never
  // committed.
  return writer.Commit();
}

// Fills every face and level of `texture` from the image: the file's own levels where their sizes
// match, the others filtered down from the level above.
HRESULT FillTexture(IDirect3DBaseTexture9* texture, const Image& img, UINT firstFileLevel, DWORD filter,
                    DWORD mipFilter, D3DCOLOR key) {
  UINT faces = texture->GetType() == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  // Uses the count the created texture really has, which may differ from the one requested.
  UINT levels = texture->GetLevelCount();
  for (UINT face = 0; face < faces; ++face) {
    for (UINT level = 0; level < levels; ++level) {
      Held<IDirect3DSurface9> surface;
      HRESULT hr = layer::d3dx::GetTextureSurface(texture, face, level, &surface);
      if (FAILED(hr)) return hr;
      D3DSURFACE_DESC desc;
      surface->GetDesc(&desc);
      // With firstFileLevel 2, texture level 0 pairs with file level 2, level 1 with file level 3,
      // and so on.
      UINT fileLevel = firstFileLevel + level;
      // Both sides must match exactly. A 512x512 file loaded into a 256x256 texture pairs 256 with
      // 512, 128 with 256 and so on, so no file level is used as is: level 0 is scaled from the
      // file and the rest are filtered from it.
      bool fromFile = fileLevel < img.mipLevels && img.LevelWidth(fileLevel) == desc.Width &&
                      img.LevelHeight(fileLevel) == desc.Height;
      // Level 0 has no level above to filter from, so it always comes from the image, scaled from
      // firstFileLevel if the sizes differ.
      if (level == 0 || fromFile) {
        hr = LoadSurfaceFrom(surface, nullptr, ImageLevel(img, face, fromFile ? fileLevel : firstFileLevel),
                             filter, key);
        if (FAILED(hr)) return hr;
        continue;
      }
      // The low byte holds the filter kind and the higher bits hold flags such as dithering. With
      // no filter, levels the file can't supply are left unwritten.
      if ((mipFilter & 0xFF) == D3DX_FILTER_NONE) continue;
      // Reads the level written in the previous pass, which is why levels must be filled in
      // ascending order.
      Held<IDirect3DSurface9> upper;
      hr = layer::d3dx::GetTextureSurface(texture, face, level - 1, &upper);
      if (FAILED(hr)) return hr;
      // Declared after upper, so it is destroyed first and ends its access before the surface
      // reference is released.
      layer::d3dx::SurfaceReader reader(upper, nullptr);
      if (FAILED(reader.result())) return reader.result();
      // The caller's colour key isn't passed on: it applies to colours of the picture, and this
      // source is a texture level already loaded.
      hr = LoadSurfaceFrom(surface, nullptr, reader.pixels(), mipFilter, 0);
      if (FAILED(hr)) return hr;
    }
  }
  return D3D_OK;
}

// Creates the texture (2D or cube) and fills it. Default-pool textures the CPU cannot lock are
// filled in a system-memory twin and sent with UpdateTexture.
HRESULT CreateFromImage(IDirect3DDevice9* device, const Image& img, bool cube, UINT width, UINT height,
                        UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                        DWORD mipFilter, D3DCOLOR key, IDirect3DBaseTexture9** out) {
  // Number of leading DDS levels to leave out, packed by the caller into the high bits of
  // mipFilter. D3DX_DEFAULT has all bits set and would read as a huge skip, so it is excluded
  // first. The bits are then cleared to leave a plain filter value.
  UINT skip = 0;
  if (mipFilter != D3DX_DEFAULT) {
    skip = (mipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
    mipFilter &= ~(static_cast<DWORD>(D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT);
  }
  // Skipping applies to DDS files alone and must leave at least one level; otherwise the request
  // is ignored rather than refused.
  if (img.fileFormat != layer::d3dx::kFileDds || skip >= img.mipLevels) skip = 0;
  // Sizes are taken after the skip, so a 1024x1024 file with a skip of 2 counts as 256x256 from
  // here on.
  UINT fileW = img.LevelWidth(skip), fileH = img.LevelHeight(skip);
  UINT w = ResolveSize(width, fileW), h = cube ? w : ResolveSize(height, fileH);
  // D3DX_FROM_FILE asks for the levels that remain: 10 in the file with a skip of 2 give 8.
  // D3DX_DEFAULT becomes 0, which CheckRequirements expands to a full chain.
  UINT levels =
      mipLevels == D3DX_FROM_FILE ? img.mipLevels - skip : (mipLevels == D3DX_DEFAULT ? 0 : mipLevels);
  // With D3DFMT_FROM_FILE the check gets a null format pointer, so it can't replace f with an
  // alternative. Creation itself then accepts or refuses the file's format.
  bool exactFormat = format == D3DFMT_FROM_FILE;
  D3DFORMAT f = IsDefaultFormat(format) || exactFormat ? img.format : format;
  HRESULT hr = CheckRequirements(device, &w, cube ? nullptr : &h, &levels, usage, exactFormat ? nullptr : &f,
                                 pool, cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE);
  if (FAILED(hr)) return hr;
  if (cube) h = w;
  // Defaults are resolved after the skip bits are extracted and before FillTexture, which tests
  // the low byte of mipFilter.
  if (filter == D3DX_DEFAULT) filter = kDefaultFilter;
  if (mipFilter == D3DX_DEFAULT) mipFilter = D3DX_FILTER_BOX;

  // Captures size, level count and format by reference, so the texture and its system-memory twin
  // come out identical in shape, as UpdateTexture requires. Pool and usage are the parameters that
  // vary.
  auto create = [&](D3DPOOL p, DWORD u, IDirect3DBaseTexture9** t) {
    if (cube)
      return device->CreateCubeTexture(w, levels, u, f, p, reinterpret_cast<IDirect3DCubeTexture9**>(t),
                                       nullptr);
    return device->CreateTexture(w, h, levels, u, f, p, reinterpret_cast<IDirect3DTexture9**>(t), nullptr);
  };
  Held<IDirect3DBaseTexture9> texture;
  hr = create(pool, usage, &texture);
  if (FAILED(hr)) return hr;
  // Dynamic textures can be locked even in the default pool, so they and the other pools are
  // filled directly below. The twin is made with usage 0, since usages such as render target are
  // not valid in system memory.
  if (pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)) {
    Held<IDirect3DBaseTexture9> staging;
    hr = create(D3DPOOL_SYSTEMMEM, 0, &staging);
    if (SUCCEEDED(hr)) hr = FillTexture(staging, img, skip, filter, mipFilter, key);
    // A new texture starts out entirely dirty, so this sends all the levels without marking any
    // region first.
    if (SUCCEEDED(hr)) hr = device->UpdateTexture(staging, texture);
  } else {
    hr = FillTexture(texture, img, skip, filter, mipFilter, key);
  }
  if (FAILED(hr)) return hr;
  *out = texture.p;
  // The caller now owns the reference. Clearing the holder keeps its destructor from releasing it,
  // while on the error paths above that same destructor frees the texture.
  texture.p = nullptr;
  return D3D_OK;
}

}  // namespace

// Decodes the header alone, so no pixels are unpacked to answer a question about size and format.
HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize,
                                                D3DXIMAGE_INFO* pSrcInfo) {
  Image img;
  HRESULT hr = DecodeOrFail(pSrcData, SrcDataSize, &img, true);
  if (SUCCEEDED(hr)) FillInfo(img, pSrcInfo);
  return hr;
}

// Reads the whole file even though just its header is decoded. A missing or oversized file gives
// the same D3DXERR_INVALIDDATA as an unreadable picture.
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<BYTE> bytes;
  if (!ReadFileBytes(pSrcFile, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), pSrcInfo);
}

HRESULT WINAPI D3DXGetImageInfoFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource,
                                             D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<BYTE> bytes;
  if (!ReadResourceBytes(hSrcModule, pSrcResource, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), pSrcInfo);
}

HRESULT WINAPI D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                            UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat,
                                            D3DPOOL Pool) {
  return CheckRequirements(pDevice, pWidth, pHeight, pNumMipLevels, Usage, pFormat, Pool, D3DRTYPE_TEXTURE);
}

// Passes no height pointer, because CheckRequirements uses the edge length for both sides of a
// cube.
HRESULT WINAPI D3DXCheckCubeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pSize, UINT* pNumMipLevels,
                                                DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool) {
  return CheckRequirements(pDevice, pSize, nullptr, pNumMipLevels, Usage, pFormat, Pool,
                           D3DRTYPE_CUBETEXTURE);
}

// The check adjusts the by-value parameters in place, so the texture created may differ from the
// request in size, levels or format, and the caller must query it to find out.
HRESULT WINAPI D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels,
                                 DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture) {
  if (!ppTexture) return D3DERR_INVALIDCALL;
  HRESULT hr = D3DXCheckTextureRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, Pool);
  if (FAILED(hr)) return hr;
  // pDevice needs no test of its own here: GetFacts refuses a null device, and that failure has
  // already returned.
  return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT WINAPI D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture) {
  if (!ppCubeTexture) return D3DERR_INVALIDCALL;
  HRESULT hr = D3DXCheckCubeTextureRequirements(pDevice, &Size, &MipLevels, Usage, &Format, Pool);
  if (FAILED(hr)) return hr;
  return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

// The file and resource variants for 2D textures end up here. pSrcInfo is filled as soon as
// decoding succeeds, so it holds valid data even if creating the texture then fails. The palette
// argument is ignored.
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                   UINT SrcDataSize, UINT Width, UINT Height, UINT MipLevels,
                                                   DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                   DWORD MipFilter, D3DCOLOR ColorKey,
                                                   D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* /*pPalette*/,
                                                   IDirect3DTexture9** ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  Image img;
  HRESULT hr = DecodeOrFail(pSrcData, SrcDataSize, &img);
  if (FAILED(hr)) return hr;
  FillInfo(img, pSrcInfo);
  return CreateFromImage(pDevice, img, false, Width, Height, MipLevels, Usage, Format, Pool, Filter,
                         MipFilter, ColorKey, reinterpret_cast<IDirect3DBaseTexture9**>(ppTexture));
}

// The defaults give a managed texture with sides rounded up to powers of two, a full mip chain and
// the file's format or the nearest one the device accepts.
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture) {
  // Tested before the file is read, although the in-memory function tests again, so a bad call
  // costs no disk access.
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  if (!ReadFileBytes(pSrcFile, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), static_cast<UINT>(bytes.size()), Width,
                                             Height, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                             ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                          IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                      nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                                LPCSTR pSrcResource, UINT Width, UINT Height, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  if (!ReadResourceBytes(hSrcModule, pSrcResource, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), static_cast<UINT>(bytes.size()), Width,
                                             Height, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                             ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                              LPCSTR pSrcResource, IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromResourceExA(pDevice, hSrcModule, pSrcResource, D3DX_DEFAULT, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                       UINT SrcDataSize, UINT Size, UINT MipLevels,
                                                       DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* /*pPalette*/,
                                                       IDirect3DCubeTexture9** ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  Image img;
  HRESULT hr = DecodeOrFail(pSrcData, SrcDataSize, &img);
  if (FAILED(hr)) return hr;
  // FillTexture reads six faces of the image for a cube texture, so a flat picture has to be
  // refused here. pSrcInfo stays untouched in that case.
  if (img.faces != 6) {
    OutputDebugStringA("D3DX: the file holds no cube map\n");
    return D3DXERR_INVALIDDATA;
  }
  FillInfo(img, pSrcInfo);
  return CreateFromImage(pDevice, img, true, Size, Size, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                         ColorKey, reinterpret_cast<IDirect3DBaseTexture9**>(ppCubeTexture));
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                     UINT SrcDataSize,
                                                     IDirect3DCubeTexture9** ppCubeTexture) {
  return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                                 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                 D3DX_DEFAULT, 0, nullptr, nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                              IDirect3DCubeTexture9** ppCubeTexture) {
  std::vector<BYTE> bytes;
  if (!ReadFileBytes(pSrcFile, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXCreateCubeTextureFromFileInMemory(pDevice, bytes.data(), static_cast<UINT>(bytes.size()),
                                               ppCubeTexture);
}

// The memory carries no size of its own, so the source rectangle is mandatory, and the caller must
// guarantee that the memory covers it at the given pitch. The filter scales it to the destination
// rectangle.
HRESULT WINAPI D3DXLoadSurfaceFromMemory(IDirect3DSurface9* pDestSurface,
                                         const PALETTEENTRY* /*pDestPalette*/, const RECT* pDestRect,
                                         LPCVOID pSrcMemory, D3DFORMAT SrcFormat, UINT SrcPitch,
                                         const PALETTEENTRY* /*pSrcPalette*/, const RECT* pSrcRect,
                                         DWORD Filter, D3DCOLOR ColorKey) {
  if (!pDestSurface || !pSrcMemory || !pSrcRect) return D3DERR_INVALIDCALL;
  RECT r = *pSrcRect;
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom) return D3DERR_INVALIDCALL;
  // The format must be in the table, since SubRect has to work out where the rectangle starts from
  // it.
  if (!layer::d3d::GetFormatInfo(SrcFormat)) return D3DERR_INVALIDCALL;
  PixelRect src =
      layer::d3dx::SubRect(static_cast<BYTE*>(const_cast<void*>(pSrcMemory)), SrcPitch, SrcFormat, r);
  return LoadSurfaceFrom(pDestSurface, pDestRect, src, Filter, ColorKey);
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface,
                                          const PALETTEENTRY* /*pDestPalette*/, const RECT* pDestRect,
                                          IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* /*pSrcPalette*/,
                                          const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey) {
  if (!pDestSurface || !pSrcSurface) return D3DERR_INVALIDCALL;
  // Read the source into memory first: source and destination may be the same surface.
  std::vector<float> rgba;
  PixelRect copy;
  {
    // The block ends the reader's access to the source before LoadSurfaceFrom opens the
    // destination. Without it, loading a surface from itself would try to open it while it is
    // still in use.
    layer::d3dx::SurfaceReader reader(pSrcSurface, pSrcRect);
    if (FAILED(reader.result())) return reader.result();
    if (!layer::d3dx::ReadPixels(reader.pixels(), &rgba)) return D3DERR_INVALIDCALL;
    copy.width = reader.pixels().width;
    copy.height = reader.pixels().height;
  }
  // ReadPixels yields four floats per pixel, so a row takes 16 bytes per pixel: 1024 for a width
  // of 64. The vector is declared outside the block because copy points into it until the load is
  // done.
  copy.format = D3DFMT_A32B32G32R32F;
  copy.pitch = copy.width * 16;
  copy.bits = reinterpret_cast<BYTE*>(rgba.data());
  return LoadSurfaceFrom(pDestSurface, pDestRect, copy, Filter, ColorKey);
}

// Takes its pixels from face 0, level 0; other faces and levels in the file are ignored. pSrcInfo
// is filled before the source rectangle is checked, so a caller can learn the picture's size from
// a call that fails on the rectangle.
HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface,
                                               const PALETTEENTRY* /*pDestPalette*/, const RECT* pDestRect,
                                               LPCVOID pSrcData, UINT SrcData, const RECT* pSrcRect,
                                               DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo) {
  if (!pDestSurface) return D3DERR_INVALIDCALL;
  Image img;
  HRESULT hr = DecodeOrFail(pSrcData, SrcData, &img);
  if (FAILED(hr)) return hr;
  FillInfo(img, pSrcInfo);
  RECT r;
  if (!layer::d3dx::CheckRect(pSrcRect, img.width, img.height, img.format, &r)) return D3DERR_INVALIDCALL;
  PixelRect src = layer::d3dx::SubRect(img.Level(0, 0), img.Pitch(0), img.format, r);
  return LoadSurfaceFrom(pDestSurface, pDestRect, src, Filter, ColorKey);
}

HRESULT WINAPI D3DXLoadSurfaceFromFileA(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                        const RECT* pDestRect, LPCSTR pSrcFile, const RECT* pSrcRect,
                                        DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<BYTE> bytes;
  if (!ReadFileBytes(pSrcFile, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXLoadSurfaceFromFileInMemory(pDestSurface, pDestPalette, pDestRect, bytes.data(),
                                         static_cast<UINT>(bytes.size()), pSrcRect, Filter, ColorKey,
                                         pSrcInfo);
}

HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* pBaseTexture, const PALETTEENTRY* /*pPalette*/,
                                 UINT SrcLevel, DWORD Filter) {
  if (!pBaseTexture) return D3DERR_INVALIDCALL;
  // Defaults are replaced before the range test, because the low byte of D3DX_DEFAULT is 0xFF and
  // would be refused as an unknown filter.
  if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
  if (Filter == D3DX_DEFAULT) Filter = D3DX_FILTER_BOX;
  // Valid kinds run from D3DX_FILTER_NONE to D3DX_FILTER_BOX, so a low byte of 0 is an error. NONE
  // itself succeeds without touching the texture.
  if ((Filter & 0xFF) < D3DX_FILTER_NONE || (Filter & 0xFF) > D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;
  if ((Filter & 0xFF) == D3DX_FILTER_NONE) return D3D_OK;
  return layer::d3dx::FilterLevels(pBaseTexture, SrcLevel, Filter);
}
