/*
 * Implements the objects a headless Direct3D 9 device hands out, keeping pixels, vertices and
 * indices in ordinary memory. Lifetime rests on two counts in Child, references held by the
 * application and binds; surfaces and volumes inside a texture or swap chain pass both on to that
 * container. Locks return pointers into the memory and note what changed through the m_gpu state,
 * which the device uses to match it with the renderer's copies. Whole-surface fills are kept as
 * one pixel and written out later. Presenting copies back buffer 0 to a front buffer, from which
 * ReadFront serves screenshots.
 */
#include "d3d9/objects.h"

#include <platform_testing.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "base/layer.h"
#include "base/state.h"
#include "d3d9/device.h"
#include "d3d9/formats.h"

namespace layer {
namespace d3d {

// ---- Child ----

Child::Child(Device* device, const char* kind, bool implicit)
    : m_device(device), m_kind(kind), m_implicit(implicit) {}

Child::~Child() = default;

// A contained object has no count of its own in use: its container counts for it, so holding one
// mip level keeps the whole texture alive. The step from 0 to 1 takes one device reference, which
// ReleaseChild gives back on the step from 1 to 0, however many references came between.
ULONG Child::AddRefChild() {
  if (m_container) return m_container->AddRefChild();
  ULONG refs = ++m_refs;
  if (refs == 1) m_device->AddRef();
  return refs;
}

// Drops one application reference and returns what is left; a release at zero changes nothing and
// returns 0. An object that is still bound outlives its last reference and is deleted by Unbind
// instead. Implicit objects are not deleted here at all.
ULONG Child::ReleaseChild() {
  if (m_container) return m_container->ReleaseChild();
  const ULONG before = DropReference(m_refs);
  if (before == 0) return 0;
  const ULONG refs = before - 1;
  if (refs == 0) {
    // Copied to a local because the object, and m_device with it, may be gone after the delete
    // below.
    Device* device = m_device;
    {
      // The lock covers the bind check, the unregistering and the delete as one step. Its scope
      // has to close before the device is released, since the mutex belongs to the device.
      std::lock_guard<std::recursive_mutex> lock(device->mutex());
      if (!m_implicit && m_binds == 0) {
        device->Unregister(this);
        delete this;
      }
    }
    device->Release();  // last: may destroy the device and with it the implicit objects
  }
  return refs;
}

// Counts a use that is not an application reference. It takes no device reference, so a bound
// object alone does not keep the device alive.
void Child::Bind() {
  if (m_container) return m_container->Bind();
  ++m_binds;
}

// Undoes one Bind; an Unbind with no bind left is ignored. Example: a texture with m_refs 1 and
// m_binds 1 is released, stays because it is bound, and is deleted here when m_binds reaches 0.
// The device is not released, because ReleaseChild did that already when m_refs fell to 0.
void Child::Unbind() {
  if (m_container) return m_container->Unbind();
  if (m_binds > 0 && --m_binds == 0 && m_refs == 0 && !m_implicit) {
    m_device->Unregister(this);
    delete this;
  }
}

// Fallback for kinds that have no pool, format or size to report; the kinds that have them
// override it.
void Child::Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                     UINT* levels) const {
  *pool = D3DPOOL_DEFAULT;
  *usage = 0;
  *format = D3DFMT_UNKNOWN;
  *width = *height = *levels = 0;
}

// Defines GetDevice for one class. The returned pointer carries a new device reference, which the
// caller has to release.
#define LAYER_D3D_GETDEVICE(Class)                        \
  HRESULT Class::GetDevice(IDirect3DDevice9** ppDevice) { \
    if (!ppDevice) return D3DERR_INVALIDCALL;             \
    *ppDevice = m_device;                                 \
    m_device->AddRef();                                   \
    return S_OK;                                          \
  }
LAYER_D3D_GETDEVICE(Surface)
LAYER_D3D_GETDEVICE(Texture)
LAYER_D3D_GETDEVICE(CubeTexture)
LAYER_D3D_GETDEVICE(VolumeTexture)
LAYER_D3D_GETDEVICE(Volume)
LAYER_D3D_GETDEVICE(VertexBuffer)
LAYER_D3D_GETDEVICE(IndexBuffer)
LAYER_D3D_GETDEVICE(VertexDeclaration)
LAYER_D3D_GETDEVICE(SwapChain)
LAYER_D3D_GETDEVICE(Query)
LAYER_D3D_GETDEVICE(StateBlock)
template <>
HRESULT VertexShader::GetDevice(IDirect3DDevice9** ppDevice) {
  // Written out by hand because the shader classes are template instances, and a specialisation
  // needs the template prefix the macro does not emit. Keep it in step with the macro.
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = m_device;
  m_device->AddRef();
  return S_OK;
}
template <>
HRESULT PixelShader::GetDevice(IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = m_device;
  m_device->AddRef();
  return S_OK;
}

// ---- private data ----

HRESULT ResourceData::SetPrivate(REFGUID guid, const void* data, DWORD size, DWORD flags) {
  // Both checks come before the old entry is freed, so a rejected call leaves the earlier data in
  // place.
  if (!data && size) return D3DERR_INVALIDCALL;
  // Interface pointers (D3DSPD_IUNKNOWN) are kept as bytes; the stand-in holds no reference.
  if ((flags & D3DSPD_IUNKNOWN) && size != sizeof(IUnknown*)) return D3DERR_INVALIDCALL;
  // Removing the old entry first keeps at most one entry per GUID, which the searches below rely
  // on when they stop at the first match.
  FreePrivate(guid);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  privateData.emplace_back(guid, std::vector<uint8_t>(bytes, bytes + size));
  return S_OK;
}

// On input size is the room in data, on output the bytes stored. Example with 16 bytes stored:
// null data gives 16 and success, a size of 8 gives 16 and D3DERR_MOREDATA with nothing copied,
// and a size of 20 copies 16 and gives 16.
HRESULT ResourceData::GetPrivate(REFGUID guid, void* data, DWORD* size) const {
  if (!size) return D3DERR_INVALIDCALL;
  for (const auto& entry : privateData) {
    if (entry.first != guid) continue;
    const DWORD needed = static_cast<DWORD>(entry.second.size());
    if (!data) {
      *size = needed;
      return S_OK;
    }
    if (*size < needed) {
      *size = needed;
      return D3DERR_MOREDATA;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (needed) std::memcpy(data, entry.second.data(), needed);
    *size = needed;
    return S_OK;
  }
  return D3DERR_NOTFOUND;
}

HRESULT ResourceData::FreePrivate(REFGUID guid) {
  for (auto it = privateData.begin(); it != privateData.end(); ++it) {
    if (it->first == guid) {
      privateData.erase(it);
      return S_OK;
    }
  }
  return D3DERR_NOTFOUND;
}

// ---- Surface ----

namespace {

// Row alignment of system-memory surfaces (0: rows packed), as some drivers pad them.
std::atomic<UINT> g_systemMemoryRowAlignment{0};

// Its constructor runs at program start and registers a callback that sets the alignment back to
// 0, so one test's padding does not carry over past a reset.
struct RowAlignmentRegistrar {
  RowAlignmentRegistrar() {
    RegisterReset([] { g_systemMemoryRowAlignment = 0; });
  }
} g_rowAlignmentRegistrar;

}  // namespace

Surface::Surface(Device* device, const D3DSURFACE_DESC& desc, bool lockable, bool implicit)
    : Child(device, "Surface", implicit), m_desc(desc), m_lockable(lockable) {
  // Pitch and size are fixed here for the life of the surface. With padding on, the packed pitch
  // is rounded up to a multiple of the alignment: a row of 5 four-byte pixels is 20 bytes, and
  // alignment 16 makes it (20 + 15) / 16 * 16 = 32. Block formats stay packed.
  m_pitch = RowPitch(desc.Format, desc.Width);
  // Read once, so that the test and the rounding use the same value even if another thread changes
  // the setting.
  const UINT align = g_systemMemoryRowAlignment;
  if (align && desc.Pool == D3DPOOL_SYSTEMMEM && !IsBlockFormat(desc.Format))
    m_pitch = (m_pitch + align - 1) / align * align;
  m_bytes = static_cast<size_t>(m_pitch) * RowCount(desc.Format, desc.Height);
}

Surface::~Surface() {
  // A non-zero name means the renderer holds a counterpart to be dropped. The second argument is
  // true for buffers and false for images.
  if (m_gpu.name) m_device->ForgetGpu(m_gpu.name, false);
}

void Surface::FetchFromGpu() const { m_device->FetchSurface(this); }

// Records a clear of the whole surface without touching its memory; WriteFill does the writing
// later. The pixel must already be in the surface's format. A size of 0, or one larger than
// m_fill, is ignored.
void Surface::FillWhole(const uint8_t* pixel, UINT bytes) {
  if (bytes == 0 || bytes > sizeof(m_fill)) return;
  std::memcpy(m_fill, pixel, bytes);
  m_fillBytes = bytes;
  // Every pixel is replaced: drawing the renderer holds is of no more use.
  m_gpu.gpuNewer = false;
  m_gpu.cpuNewer = true;
  if (m_locked) WriteFill();  // a lock's pointer already handed out sees the fill at once
}

// Turns the pending fill into real pixels. The pending mark is cleared before the memory is asked
// for, which is why the size is first saved in a local.
void Surface::WriteFill() const {
  const UINT bytes = m_fillBytes;
  m_fillBytes = 0;
  // The memory is the surface's own; only its view through const members is read-only.
  FillPixels(Memory(), m_pitch,
             {0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)}, m_fill, bytes);
}

// Fills a rectangle whose right and bottom edges are exclusive. The base is the start of the
// surface, not of the rectangle: with pitch 64 and 2-byte pixels, left 3 and top 2 start at 2 * 64
// + 3 * 2 = 134. The caller must pass a rectangle that is in order and inside the surface, as
// nothing is checked here.
void FillPixels(uint8_t* base, UINT pitch, const RECT& r, const uint8_t* pixel, UINT bytes) {
  const size_t width = static_cast<size_t>(r.right - r.left);
  for (LONG y = r.top; y < r.bottom; ++y) {
    uint8_t* row = base + static_cast<size_t>(y) * pitch + static_cast<size_t>(r.left) * bytes;
    // Four-byte pixels are written as whole words; other sizes are copied pixel by pixel.
    if (bytes == 4) {
      uint32_t v;
      std::memcpy(&v, pixel, 4);
      std::fill_n(reinterpret_cast<uint32_t*>(row), width, v);
    } else {
      for (size_t x = 0; x < width; ++x) std::memcpy(row + x * bytes, pixel, bytes);
    }
  }
}

// An object without a container names the device as its container. QueryInterface decides whether
// the asked interface exists.
HRESULT Child::ContainerInterface(REFIID riid, void** ppContainer) {
  if (!ppContainer) return D3DERR_INVALIDCALL;
  if (m_container) return m_container->Unknown()->QueryInterface(riid, ppContainer);
  return m_device->QueryInterface(riid, ppContainer);
}

namespace {

// Where a lock's corner starts in rows `pitch` apart; false for a corner off the 4x4 blocks of a
// block format (those lock whole blocks).
bool PixelOffset(D3DFORMAT format, UINT pitch, UINT left, UINT top, size_t* offset) {
  if (const FormatInfo* info = GetFormatInfo(format); info && info->blockBytes) {
    // Only the top left corner is tested. For DXT1, with 8-byte blocks and pitch 128, left 8 and
    // top 4 give 1 * 128 + 2 * 8 = 144, while left 6 is refused.
    if (left % 4 || top % 4) return false;
    *offset = static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * info->blockBytes;
    return true;
  }
  *offset = static_cast<size_t>(top) * pitch + RowPitch(format, left);
  return true;
}

}  // namespace

HRESULT Surface::GetContainer(REFIID riid, void** ppContainer) { return ContainerInterface(riid, ppContainer); }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = m_desc;
  return S_OK;
}

// Allows one lock at a time per surface. The checks all come before m_locked is set, so a refused
// call leaves the surface unlocked. The pitch returned is that of the whole surface even for a
// partial rectangle.
HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (!pLockedRect || !m_lockable || m_locked) return D3DERR_INVALIDCALL;
  RECT r = {0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)};
  if (pRect) {
    if (!RectInside(*pRect, m_desc.Width, m_desc.Height)) return D3DERR_INVALIDCALL;
    r = *pRect;
  }
  size_t offset;
  if (!PixelOffset(m_desc.Format, m_pitch, static_cast<UINT>(r.left), static_cast<UINT>(r.top), &offset))
    return D3DERR_INVALIDCALL;
  pLockedRect->Pitch = static_cast<INT>(m_pitch);
  // A read-only lock goes through the const overload of bits() and other locks through the
  // non-const one. Keep the two apart, so that reading is not treated as writing.
  pLockedRect->pBits = ((Flags & D3DLOCK_READONLY) ? const_cast<uint8_t*>(std::as_const(*this).bits()) : bits()) + offset;
  m_locked = true;
  return S_OK;
}

// Unlocking a surface that is not locked is an error here, unlike UnlockBuffer, which accepts it.
HRESULT Surface::UnlockRect() {
  if (!m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  return S_OK;
}

// No GDI drawing onto surfaces here.
HRESULT Surface::GetDC(HDC*) { return D3DERR_INVALIDCALL; }
HRESULT Surface::ReleaseDC(HDC) { return D3DERR_INVALIDCALL; }

void Surface::Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                       UINT* levels) const {
  *pool = m_desc.Pool;
  *usage = m_desc.Usage;
  *format = m_desc.Format;
  *width = m_desc.Width;
  *height = m_desc.Height;
  *levels = 1;
}

// Fails for coordinates outside the surface and for block formats, whose BytesPerPixel is 0.
// FillMipLevels relies on that failure to leave compressed textures alone.
bool Surface::ReadPixel(UINT x, UINT y, float rgba[4]) const {
  const UINT bpp = BytesPerPixel(m_desc.Format);
  if (!bpp || x >= m_desc.Width || y >= m_desc.Height) return false;
  return UnpackPixel(m_desc.Format, bits() + static_cast<size_t>(y) * m_pitch + x * bpp, rgba);
}

// Takes the same limits as ReadPixel, but reaches the memory through the non-const bits().
bool Surface::WritePixel(UINT x, UINT y, const float rgba[4]) {
  const UINT bpp = BytesPerPixel(m_desc.Format);
  if (!bpp || x >= m_desc.Width || y >= m_desc.Height) return false;
  return PackPixel(m_desc.Format, rgba, bits() + static_cast<size_t>(y) * m_pitch + x * bpp);
}

// ---- textures ----

TextureBase::TextureBase(Device* device, const char* kind, UINT width, UINT height, UINT levels, UINT faces,
                         DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Child(device, kind, false),
      m_levels(levels),
      m_faces(faces),
      m_usage(usage),
      m_format(format),
      m_pool(pool) {
  // Default-pool textures are hidden from the CPU unless dynamic; render and depth targets always.
  const bool lockable = !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) &&
                        (pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC));
  // Surfaces are stored face by face, with the levels of one face together. A volume texture
  // passes 0 faces and gets no surfaces from this loop.
  for (UINT face = 0; face < faces; ++face) {
    for (UINT level = 0; level < levels; ++level) {
      D3DSURFACE_DESC desc{};
      desc.Format = format;
      desc.Type = D3DRTYPE_SURFACE;
      desc.Usage = usage;
      desc.Pool = pool;
      desc.MultiSampleType = D3DMULTISAMPLE_NONE;
      // Each level halves the size, rounding down but never below 1: 8x2 gives 8x2, 4x1, 2x1 and
      // 1x1.
      desc.Width = std::max(1u, width >> level);
      desc.Height = std::max(1u, height >> level);
      auto surface = std::make_unique<Surface>(device, desc, lockable, false);
      // The texture owns the surface, so the surface's reference and bind calls are sent to the
      // texture instead of counting towards its own deletion.
      surface->SetContainer(this);
      m_surfaces.push_back(std::move(surface));
    }
  }
}

TextureBase::~TextureBase() {
  if (m_gpu.name) m_device->ForgetGpu(m_gpu.name, false);
}

// Needs at least one surface, since the size comes from level 0 of the first face. VolumeTexture
// has none and overrides this.
void TextureBase::Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                           UINT* levels) const {
  *pool = m_pool;
  *usage = m_usage;
  *format = m_format;
  *width = m_surfaces[0]->desc().Width;
  *height = m_surfaces[0]->desc().Height;
  *levels = m_levels;
}

// Builds each level from the one just above it, so the levels must be made in rising order. A
// pixel is the plain average of a 2x2 group, taken in floats on the stored values. Level 0 is only
// read.
void TextureBase::FillMipLevels() {
  for (UINT face = 0; face < m_faces; ++face) {
    for (UINT level = 1; level < m_levels; ++level) {
      const Surface* src = surface(face, level - 1);
      Surface* dst = surface(face, level);
      const UINT sw = src->desc().Width, sh = src->desc().Height;
      for (UINT y = 0; y < dst->desc().Height; ++y) {
        for (UINT x = 0; x < dst->desc().Width; ++x) {
          float sum[4] = {0, 0, 0, 0}, px[4];
          int n = 0;
          // Clamping to the last column and row handles sources one pixel wide or high. With sw =
          // 1, both columns read column 0, so four samples are still taken and the average stays
          // right.
          for (UINT dy = 0; dy < 2; ++dy)
            for (UINT dx = 0; dx < 2; ++dx)
              if (src->ReadPixel(std::min(sw - 1, 2 * x + dx), std::min(sh - 1, 2 * y + dy), px)) {
                for (int i = 0; i < 4; ++i) sum[i] += px[i];
                ++n;
              }
          // Success depends on the format alone, as the coordinates are clamped, so n is 0 or 4.
          // Leaving here also avoids dividing by zero.
          if (!n) return;  // block formats are not filtered here
          for (float& s : sum) s /= n;
          dst->WritePixel(x, y, sum);
        }
      }
    }
  }
}

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : TextureBase(device, "Texture", width, height, levels, 1, usage, format, pool) {}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  Surface* s = visible(0, Level);
  if (!s || !pDesc) return D3DERR_INVALIDCALL;
  *pDesc = s->desc();
  return S_OK;
}

// The surface is returned with one reference added for the caller. That reference is counted on
// the texture, its container.
HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
  Surface* s = visible(0, Level);
  if (!s || !ppSurfaceLevel) return D3DERR_INVALIDCALL;
  s->AddRef();
  *ppSurfaceLevel = s;
  return S_OK;
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  Surface* s = visible(0, Level);
  return s ? s->LockRect(pLockedRect, pRect, Flags) : D3DERR_INVALIDCALL;
}

HRESULT Texture::UnlockRect(UINT Level) {
  Surface* s = visible(0, Level);
  return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureBase(device, "CubeTexture", edge, edge, levels, 6, usage, format, pool) {}

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  Surface* s = visible(0, Level);
  if (!s || !pDesc) return D3DERR_INVALIDCALL;
  *pDesc = s->desc();
  return S_OK;
}

// The face value is used directly as the face index, 0 to 5. A face or level for which visible()
// gives null is refused.
HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppSurface) {
  Surface* s = visible(static_cast<UINT>(FaceType), Level);
  if (!s || !ppSurface) return D3DERR_INVALIDCALL;
  s->AddRef();
  *ppSurface = s;
  return S_OK;
}

// The lock state lives in the single surface, so different faces and levels can be locked at the
// same time.
HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                              const RECT* pRect, DWORD Flags) {
  Surface* s = visible(static_cast<UINT>(FaceType), Level);
  return s ? s->LockRect(pLockedRect, pRect, Flags) : D3DERR_INVALIDCALL;
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
  Surface* s = visible(static_cast<UINT>(FaceType), Level);
  return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

// ---- volumes ----

Volume::Volume(Device* device, const D3DVOLUME_DESC& desc, bool lockable)
    : Child(device, "Volume", false),
      m_desc(desc),
      m_lockable(lockable),
      m_rowPitch(RowPitch(desc.Format, desc.Width)),
      m_slicePitch(m_rowPitch * RowCount(desc.Format, desc.Height)) {
  // Slices follow one another in one zeroed block. The slice pitch above is computed from
  // m_rowPitch, so m_rowPitch must stay declared before m_slicePitch in the class.
  m_bits.assign(static_cast<size_t>(m_slicePitch) * desc.Depth, 0);
}

HRESULT Volume::GetContainer(REFIID riid, void** ppContainer) { return ContainerInterface(riid, ppContainer); }

HRESULT Volume::GetDesc(D3DVOLUME_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = m_desc;
  return S_OK;
}

// Locks the whole volume or a box whose right, bottom and back edges are exclusive. As with
// surfaces, a second lock is refused until UnlockBox.
HRESULT Volume::LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
  if (!pLockedVolume || !m_lockable || m_locked) return D3DERR_INVALIDCALL;
  D3DBOX b = {0, 0, m_desc.Width, m_desc.Height, 0, m_desc.Depth};
  if (pBox) {
    b = *pBox;
    // The fields are unsigned, so order and upper limits are enough to keep the box inside. Empty
    // boxes are refused.
    if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > m_desc.Width ||
        b.Bottom > m_desc.Height || b.Back > m_desc.Depth)
      return D3DERR_INVALIDCALL;
  }
  size_t offset;
  if (!PixelOffset(m_desc.Format, m_rowPitch, b.Left, b.Top, &offset)) return D3DERR_INVALIDCALL;
  // Example for a 4x4x4 volume with 4-byte pixels, so row pitch 16 and slice pitch 64: left 1, top
  // 2, front 3 give 2 * 16 + 4 = 36, then 36 + 3 * 64 = 228.
  offset += static_cast<size_t>(b.Front) * m_slicePitch;
  pLockedVolume->RowPitch = static_cast<INT>(m_rowPitch);
  pLockedVolume->SlicePitch = static_cast<INT>(m_slicePitch);
  pLockedVolume->pBits = ((Flags & D3DLOCK_READONLY) ? m_bits.data() : bits()) + offset;
  m_locked = true;
  return S_OK;
}

HRESULT Volume::UnlockBox() {
  if (!m_locked) return D3DERR_INVALIDCALL;
  m_locked = false;
  return S_OK;
}

VolumeTexture::VolumeTexture(Device* device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool)
    : TextureBase(device, "VolumeTexture", width, height, levels, 0, usage, format, pool) {
  const bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  // Depth shrinks along with width and height, each stopping at 1: 16x8x4 is followed by 8x4x2,
  // 4x2x1 and 2x1x1.
  for (UINT level = 0; level < levels; ++level) {
    D3DVOLUME_DESC desc{};
    desc.Format = format;
    desc.Type = D3DRTYPE_VOLUME;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.Width = std::max(1u, width >> level);
    desc.Height = std::max(1u, height >> level);
    desc.Depth = std::max(1u, depth >> level);
    auto volume = std::make_unique<Volume>(device, desc, lockable);
    volume->SetContainer(this);
    m_volumes.push_back(std::move(volume));
  }
}

void VolumeTexture::Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                             UINT* levels) const {
  *pool = m_pool;
  *usage = m_usage;
  *format = m_format;
  *width = m_volumes[0]->desc().Width;
  *height = m_volumes[0]->desc().Height;
  *levels = m_levels;
}

// Sums all levels. Two levels of a 4x4x2 texture with 4-byte pixels take 64 * 2 + 16 * 1 = 144
// bytes.
size_t VolumeTexture::Bytes() const {
  size_t bytes = 0;
  for (const auto& v : m_volumes) bytes += static_cast<size_t>(v->slicePitch()) * v->desc().Depth;
  return bytes;
}

HRESULT VolumeTexture::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) {
  Volume* v = level(Level);
  if (!v || !pDesc) return D3DERR_INVALIDCALL;
  return v->GetDesc(pDesc);
}

HRESULT VolumeTexture::GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) {
  Volume* v = level(Level);
  if (!v || !ppVolumeLevel) return D3DERR_INVALIDCALL;
  v->AddRef();
  *ppVolumeLevel = v;
  return S_OK;
}

HRESULT VolumeTexture::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
  Volume* v = level(Level);
  return v ? v->LockBox(pLockedVolume, pBox, Flags) : D3DERR_INVALIDCALL;
}

HRESULT VolumeTexture::UnlockBox(UINT Level) {
  Volume* v = level(Level);
  return v ? v->UnlockBox() : D3DERR_INVALIDCALL;
}

// ---- buffers ----

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "indices are read in the host's byte order");

namespace {

// Finds the smallest and largest index: 7, 3, 9 give {3, 9}. A count of 0 leaves the start values,
// so the lowest is above the highest. Copying with memcpy lets the indices start at an unaligned
// address.
template <class Index>
IndexRange IndexRangeOfType(const uint8_t* indices, UINT count) {
  Index lowest = std::numeric_limits<Index>::max(), highest = 0;
  for (UINT i = 0; i < count; ++i) {
    Index index;
    std::memcpy(&index, indices + static_cast<size_t>(i) * sizeof(Index), sizeof(Index));
    lowest = std::min(lowest, index);
    highest = std::max(highest, index);
  }
  return {lowest, highest};
}

}  // namespace

// A size other than 4 is read as 16-bit indices.
IndexRange IndexRangeOf(const uint8_t* indices, UINT count, UINT indexSize) {
  return indexSize == 4 ? IndexRangeOfType<uint32_t>(indices, count) : IndexRangeOfType<uint16_t>(indices, count);
}

BufferBase::BufferBase(Device* device, const char* kind, UINT length, DWORD usage, D3DPOOL pool,
                       D3DFORMAT format, DWORD fvf)
    : Child(device, kind, false),
      m_bytes(length, 0),
      m_usage(usage),
      m_pool(pool),
      m_format(format),
      m_fvf(fvf) {}

BufferBase::~BufferBase() {
  if (m_gpu.name) m_device->ForgetGpu(m_gpu.name, true);
}

// Hands out a pointer into the buffer and records the call, whether it succeeds or not. Unlike
// surfaces, a buffer may be locked several times at once, with m_locks counting the open locks.
HRESULT BufferBase::LockBuffer(UINT offset, UINT size, void** data, DWORD flags) {
  const char* name =
      std::strcmp(m_kind, "VertexBuffer") == 0 ? "IDirect3DVertexBuffer9::Lock" : "IDirect3DIndexBuffer9::Lock";
  // Captures by reference, so it records the values at the time of return: a successful lock with
  // size 0 is recorded with the real size worked out below.
  auto done = [&](HRESULT hr) {
    return m_device->Record(name, hr, {reinterpret_cast<uint64_t>(Unknown()), offset, size, flags});
  };
  if (!data) return done(D3DERR_INVALIDCALL);
  *data = nullptr;
  // A fault set up under this call's name ends the call with that result, before the dirty range
  // or the counters change.
  int64_t fault = 0;
  if (TakeFault(name, &fault)) return done(static_cast<HRESULT>(fault));
  const size_t total = m_bytes.size();
  if (offset > total) return done(D3DERR_INVALIDCALL);
  if (size == 0) size = static_cast<UINT>(total - offset);  // 0: to the end
  // Widening before the addition keeps a large offset plus size from wrapping where size_t has 64
  // bits. In a 100-byte buffer, offset 40 with size 0 becomes 60 bytes, and offset 40 with size 61
  // is refused.
  if (static_cast<size_t>(offset) + size > total) return done(D3DERR_INVALIDCALL);
  *data = m_bytes.data() + offset;
  if (!(flags & D3DLOCK_READONLY)) {
    // The range is marked when the lock is taken, since writes through the pointer cannot be seen.
    // Raising m_writes makes IndexBuffer::Range drop its kept results.
    m_gpu.MarkDirty(offset, offset + size);
    ++m_writes;
  }
  ++m_locks;
  return done(S_OK);
}

// Closes one lock and succeeds even when none is open; the count does not go below 0.
HRESULT BufferBase::UnlockBuffer() {
  if (m_locks > 0) --m_locks;
  return S_OK;
}

void BufferBase::Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                          UINT* levels) const {
  *pool = m_pool;
  *usage = m_usage;
  *format = m_format;
  *width = static_cast<UINT>(m_bytes.size());
  *height = 1;
  *levels = 1;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  pDesc->Format = D3DFMT_VERTEXDATA;
  pDesc->Type = D3DRTYPE_VERTEXBUFFER;
  pDesc->Usage = m_usage;
  pDesc->Pool = m_pool;
  pDesc->Size = size();
  pDesc->FVF = m_fvf;
  return S_OK;
}

// Returns the lowest and highest index among count indices from start, both in indices rather than
// bytes. Results are kept until the next writing lock, so repeated draws need no new scan. The
// caller must make sure the range lies inside the buffer.
IndexRange IndexBuffer::Range(UINT start, UINT count) {
  const UINT indexSize = m_format == D3DFMT_INDEX32 ? 4 : 2;
  const uint8_t* indices = m_bytes.data() + static_cast<size_t>(start) * indexSize;
  // While a lock is open the contents can change without m_writes moving, so the result is worked
  // out afresh and not kept.
  if (m_locks > 0) return IndexRangeOf(indices, count, indexSize);  // may be changing under us
  if (m_keptWrites != m_writes) {
    m_kept.clear();  // keeps its room
    m_keptWrites = m_writes;
  }
  // The list is sorted by start, then count, as in (0, 6), (0, 12), (6, 6). The search gives the
  // match or the place where a new entry keeps that order.
  auto at = std::lower_bound(m_kept.begin(), m_kept.end(), std::make_pair(start, count),
                             [](const KeptRange& k, const std::pair<UINT, UINT>& key) {
                               return k.start != key.first ? k.start < key.first : k.count < key.second;
                             });
  if (at != m_kept.end() && at->start == start && at->count == count) return at->range;
  return m_kept.insert(at, {start, count, IndexRangeOf(indices, count, indexSize)})->range;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  pDesc->Format = m_format;
  pDesc->Type = D3DRTYPE_INDEXBUFFER;
  pDesc->Usage = m_usage;
  pDesc->Pool = m_pool;
  pDesc->Size = size();
  return S_OK;
}

// ---- declarations ----

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
  if (!pNumElements) return D3DERR_INVALIDCALL;
  // The stored elements lack the end marker, so three elements are reported as 4. With a null
  // pElement only the count is returned; otherwise the array must have room for that many, which
  // is not checked.
  const UINT count = static_cast<UINT>(m_elements.size()) + 1;  // with the end marker
  if (pElement) {
    std::copy(m_elements.begin(), m_elements.end(), pElement);
    pElement[count - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *pNumElements = count;
  return S_OK;
}

// ---- swap chains ----

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, const D3DDISPLAYMODE& mode,
                     bool implicit)
    : Child(device, "SwapChain", implicit), m_params(params), m_mode(mode) {
  // A straight ramp: multiplying by 257 spreads 0..255 over the full 16 bits, with 128 giving
  // 32896 and 255 giving 65535.
  for (int i = 0; i < 256; ++i) gamma.red[i] = gamma.green[i] = gamma.blue[i] = static_cast<WORD>(i * 257);
  D3DSURFACE_DESC desc{};
  desc.Format = params.BackBufferFormat;
  desc.Type = D3DRTYPE_SURFACE;
  desc.Usage = D3DUSAGE_RENDERTARGET;
  desc.Pool = D3DPOOL_DEFAULT;
  desc.MultiSampleType = params.MultiSampleType;
  desc.MultiSampleQuality = params.MultiSampleQuality;
  desc.Width = params.BackBufferWidth;
  desc.Height = params.BackBufferHeight;
  const bool lockable = (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // A requested count of 0 still makes one back buffer, which CopyToFront needs. The surfaces are
  // not marked implicit even in an implicit chain, because their counts go to the chain.
  for (UINT i = 0; i < std::max(1u, params.BackBufferCount); ++i) {
    auto surface = std::make_unique<Surface>(device, desc, lockable, false);
    surface->SetContainer(this);
    m_backBuffers.push_back(std::move(surface));
  }
  // The front buffer has the size of the display mode, not of the back buffers, and starts as
  // opaque black.
  m_front.assign(static_cast<size_t>(mode.Width) * mode.Height, 0xFF000000u);
}

SwapChain::~SwapChain() {
  if (m_frontGpu.name) m_device->ForgetGpu(m_frontGpu.name, false);
}

// Only the flags are passed on; the rectangles, window and dirty region have no effect.
HRESULT SwapChain::Present(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD dwFlags) {
  return m_device->PresentSwapChain(this, dwFlags);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface) {
  Surface* dest = AsSurface(pDestSurface);
  return dest ? ReadFront(dest) : D3DERR_INVALIDCALL;
}

// The output is cleared before the index is checked, so a bad index leaves null. The buffer type
// is ignored.
HRESULT SwapChain::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE, IDirect3DSurface9** ppBackBuffer) {
  if (!ppBackBuffer) return D3DERR_INVALIDCALL;
  *ppBackBuffer = nullptr;
  Surface* s = backBuffer(iBackBuffer);
  if (!s) return D3DERR_INVALIDCALL;
  s->AddRef();
  *ppBackBuffer = s;
  return S_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) {
  if (!pRasterStatus) return D3DERR_INVALIDCALL;
  pRasterStatus->InVBlank = FALSE;
  pRasterStatus->ScanLine = 0;
  return S_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
  if (!pMode) return D3DERR_INVALIDCALL;
  *pMode = m_mode;
  return S_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_params;
  return S_OK;
}

void SwapChain::Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                         UINT* levels) const {
  *pool = D3DPOOL_DEFAULT;
  *usage = D3DUSAGE_RENDERTARGET;
  *format = m_params.BackBufferFormat;
  *width = m_params.BackBufferWidth;
  *height = m_params.BackBufferHeight;
  *levels = m_params.BackBufferCount;
}

// Copies back buffer 0 to the top left of the front buffer without scaling, cut to the smaller of
// the two sizes. When the back buffer is one pending fill and covers the whole screen, only its
// colour is kept and no pixels are copied.
void SwapChain::CopyToFront() {
  const Surface* back = m_backBuffers[0].get();
  const UINT w = std::min(back->desc().Width, m_mode.Width), h = std::min(back->desc().Height, m_mode.Height);
  const D3DFORMAT format = back->desc().Format;
  const uint8_t* fill = nullptr;
  float px[4];
  if (w == m_mode.Width && h == m_mode.Height && back->WholeFill(&fill) && UnpackPixel(format, fill, px)) {
    px[3] = 1.f;  // the screen has no alpha
    m_frontFill = FloatsToColor(px);
    m_frontFillPending = true;
    return;
  }
  front();  // a pending fill first: the copy may not cover the whole front buffer
  const bool argb = format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8;
  for (UINT y = 0; y < h; ++y) {
    uint32_t* front = &m_front[static_cast<size_t>(y) * m_mode.Width];
    if (argb) {
      std::memcpy(front, back->bits() + static_cast<size_t>(y) * back->pitch(), w * 4);
      for (UINT x = 0; x < w; ++x) front[x] |= 0xFF000000u;  // the screen has no alpha
      continue;
    }
    // Slow path for other formats, pixel by pixel through floats. A format that cannot be read
    // ends the copy at the first pixel.
    for (UINT x = 0; x < w; ++x) {
      if (!back->ReadPixel(x, y, px)) return;
      px[3] = 1.f;
      front[x] = FloatsToColor(px);
    }
  }
}

// The destination must be A8R8G8B8 in system or scratch memory, unlocked and at least as large as
// the screen. Pixels beyond the screen's size are left as they were.
HRESULT SwapChain::ReadFront(Surface* dest) {
  const D3DSURFACE_DESC& d = dest->desc();
  if (d.Format != D3DFMT_A8R8G8B8 || (d.Pool != D3DPOOL_SYSTEMMEM && d.Pool != D3DPOOL_SCRATCH) ||
      d.Width < m_mode.Width || d.Height < m_mode.Height || dest->locked())
    return D3DERR_INVALIDCALL;
  // Drawing that so far exists only in the renderer has to be fetched before front() is read, or
  // the old picture would be returned.
  if (m_frontGpu.gpuNewer) m_device->FetchFront(this);
  const std::vector<uint32_t>& pixels = front();
  // Copied row by row because the destination's pitch may be wider than the screen's packed rows.
  for (UINT y = 0; y < m_mode.Height; ++y)
    std::memcpy(dest->bits() + static_cast<size_t>(y) * dest->pitch(), &pixels[static_cast<size_t>(y) * m_mode.Width],
                m_mode.Width * 4);
  return S_OK;
}

// ---- casts ----

Surface* AsSurface(IDirect3DSurface9* surface) { return dynamic_cast<Surface*>(surface); }

// Gives null for a null pointer and for an object that is not one of this layer's textures.
TextureBase* AsTexture(IDirect3DBaseTexture9* texture) { return dynamic_cast<TextureBase*>(texture); }

// volume() tells whether the static_cast is valid, so it must be true for VolumeTexture objects
// only.
VolumeTexture* AsVolumeTexture(TextureBase* texture) {
  return texture && texture->volume() ? static_cast<VolumeTexture*>(texture) : nullptr;
}

}  // namespace d3d
}  // namespace layer

// Affects only surfaces created afterwards, as the pitch is fixed in the constructor; 0 goes back
// to packed rows.
void platform_testing::SetSystemMemoryRowAlignment(UINT bytes) { layer::d3d::g_systemMemoryRowAlignment = bytes; }
