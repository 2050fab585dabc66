// The headless device's objects: surfaces, textures, buffers, declarations, shaders, swap chains.
#pragma once

#include <d3d9.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shader/token_glsl.h"

namespace layer {
namespace d3d {

class Device;

// Lowers a reference count that never goes below zero (an extra Release is ignored rather than
// freeing twice). Returns the count before the call.
inline ULONG DropReference(std::atomic<ULONG>& refs) {
  ULONG current = refs.load();
  while (current != 0 && !refs.compare_exchange_weak(current, current - 1)) {
  }
  return current;
}

// Lifetime shared by every object a device makes. The program's references (AddRef/Release) and
// the device's bindings (a texture set on a stage, a surface set as render target) are counted
// apart, as on the platform: Release returns 0 while a binding keeps the object alive. The object
// holds a reference on its device while the program holds one on it. Objects inside a container
// (texture levels, back buffers) forward their counts to the container. Implicit objects (the
// device's own swap chains and depth surface) are never deleted by Release; the device owns them.
class Child {
 public:
  Child(Device* device, const char* kind, bool implicit);
  virtual ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ULONG AddRefChild();
  ULONG ReleaseChild();
  void Bind();
  void Unbind();
  ULONG PublicRefs() const { return m_container ? m_container->PublicRefs() : m_refs.load(); }
  Child* Root() { return m_container ? m_container->Root() : this; }

  virtual IUnknown* Unknown() = 0;
  // True for objects that keep Reset from succeeding while the program holds them.
  virtual bool BlocksReset() const { return false; }
  // Fills the description fields of a live-resource entry.
  virtual void Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                        UINT* levels) const;

  Device* device() const { return m_device; }
  const char* kind() const { return m_kind; }
  bool implicit() const { return m_implicit; }
  void SetContainer(Child* container) { m_container = container; }
  Child* container() const { return m_container; }

 protected:
  // GetContainer of a surface or volume: its texture or swap chain, else the device.
  HRESULT ContainerInterface(REFIID riid, void** ppContainer);
  Device* m_device;
  const char* m_kind;
  Child* m_container = nullptr;
  std::atomic<ULONG> m_refs{0};
  ULONG m_binds = 0;
  bool m_implicit;
};

// IUnknown for one interface chain.
#define LAYER_D3D_UNKNOWN_METHODS                                  \
  STDMETHOD_(ULONG, AddRef)() override { return AddRefChild(); }   \
  STDMETHOD_(ULONG, Release)() override { return ReleaseChild(); } \
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {    \
    if (!ppv) return E_POINTER;                                    \
    if (IsInterface(riid)) {                                       \
      *ppv = Unknown();                                            \
      AddRefChild();                                               \
      return S_OK;                                                 \
    }                                                              \
    *ppv = nullptr;                                                \
    return E_NOINTERFACE;                                          \
  }                                                                \
  STDMETHOD(GetDevice)(IDirect3DDevice9 * *ppDevice) override;

// The parts of IDirect3DResource9 every resource shares.
class ResourceData {
 public:
  DWORD priority = 0;
  std::vector<std::pair<GUID, std::vector<uint8_t>>> privateData;
  HRESULT SetPrivate(REFGUID guid, const void* data, DWORD size, DWORD flags);
  HRESULT GetPrivate(REFGUID guid, void* data, DWORD* size) const;
  HRESULT FreePrivate(REFGUID guid);
};

#define LAYER_D3D_RESOURCE_METHODS(type)                                                                  \
  STDMETHOD(SetPrivateData)(REFGUID g, const void* d, DWORD s, DWORD f) override {                        \
    return m_data.SetPrivate(g, d, s, f);                                                                 \
  }                                                                                                       \
  STDMETHOD(GetPrivateData)(REFGUID g, void* d, DWORD* s) override { return m_data.GetPrivate(g, d, s); } \
  STDMETHOD(FreePrivateData)(REFGUID g) override { return m_data.FreePrivate(g); }                        \
  STDMETHOD_(DWORD, SetPriority)(DWORD p) override {                                                      \
    DWORD old = m_data.priority;                                                                          \
    m_data.priority = p;                                                                                  \
    return old;                                                                                           \
  }                                                                                                       \
  STDMETHOD_(DWORD, GetPriority)() override { return m_data.priority; }                                   \
  STDMETHOD_(void, PreLoad)() override {}                                                                 \
  STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return type; }

// The renderer's copy of a resource's memory. CPU memory is what Lock returns; the GL copy follows
// it lazily, and drawing makes the GL copy newer until something on the CPU side reads it.
struct GpuLink {
  unsigned name = 0;      // GL texture or buffer, 0 until the renderer makes one
  bool gpuNewer = false;  // GL holds drawing that CPU memory lacks
  bool cpuNewer = true;   // CPU memory changed since the last upload
  // Buffers: the bytes that changed since the last upload, while cpuNewer (all of them unless a
  // lock said which).
  UINT dirtyFrom = 0, dirtyTo = ~0u;
  void MarkDirty(UINT from, UINT to) {
    if (cpuNewer) {
      dirtyFrom = std::min(dirtyFrom, from);
      dirtyTo = std::max(dirtyTo, to);
    } else {
      dirtyFrom = from;
      dirtyTo = to;
    }
    cpuNewer = true;
  }
  // Uploaded: the next change says again what it touched.
  void Uploaded() {
    cpuNewer = false;
    dirtyFrom = 0;
    dirtyTo = ~0u;
  }
};

// Writes one packed pixel of `bytes` bytes over a rectangle of rows `pitch` apart.
void FillPixels(uint8_t* base, UINT pitch, const RECT& r, const uint8_t* pixel, UINT bytes);

class Surface final : public IDirect3DSurface9, public Child {
 public:
  // A surface with its own memory. `lockable` says whether the CPU may lock it.
  Surface(Device* device, const D3DSURFACE_DESC& desc, bool lockable, bool implicit);
  ~Surface() override;
  LAYER_D3D_UNKNOWN_METHODS
  LAYER_D3D_RESOURCE_METHODS(D3DRTYPE_SURFACE)
  STDMETHOD(GetContainer)(REFIID riid, void** ppContainer) override;
  STDMETHOD(GetDesc)(D3DSURFACE_DESC* pDesc) override;
  STDMETHOD(LockRect)(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  STDMETHOD(UnlockRect)() override;
  STDMETHOD(GetDC)(HDC* phdc) override;
  STDMETHOD(ReleaseDC)(HDC hdc) override;

  IUnknown* Unknown() override { return static_cast<IDirect3DSurface9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9;
  }
  bool BlocksReset() const override { return m_desc.Pool == D3DPOOL_DEFAULT; }
  void Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                UINT* levels) const override;

  const D3DSURFACE_DESC& desc() const { return m_desc; }
  // CPU memory, brought up to date with the renderer's drawing first; the writable form marks it
  // for upload.
  uint8_t* bits() {
    Fetch();
    m_gpu.cpuNewer = true;
    return Memory();
  }
  const uint8_t* bits() const {
    Fetch();
    return Memory();
  }
  // CPU memory as it stands, for the renderer's transfers.
  uint8_t* raw() {
    ApplyFill();
    return Memory();
  }
  // Nothing was ever written: every byte is zero and the CPU memory is not made yet.
  bool Untouched() const { return m_bits.empty() && !m_fillBytes; }
  GpuLink& gpu() const { return m_gpu; }
  void Fetch() const {
    ApplyFill();
    if (m_gpu.gpuNewer) FetchFromGpu();
  }
  // Fills every pixel with one packed value of `bytes` bytes. The memory is written when something
  // next reads or writes it, so a surface cleared frame after frame and never read costs nothing.
  void FillWhole(const uint8_t* pixel, UINT bytes);
  // True when every pixel is one pending fill (nothing was written since): its packed pixel.
  bool WholeFill(const uint8_t** pixel) const {
    *pixel = m_fill;
    return m_fillBytes != 0 && !m_gpu.gpuNewer;
  }
  UINT pitch() const { return m_pitch; }
  bool locked() const { return m_locked; }
  bool lockable() const { return m_lockable; }
  void SetUsage(DWORD usage) { m_desc.Usage = usage; }
  // Reads and writes one pixel as floats (formats.h rules); false for block formats.
  bool ReadPixel(UINT x, UINT y, float rgba[4]) const;
  bool WritePixel(UINT x, UINT y, const float rgba[4]);

 private:
  D3DSURFACE_DESC m_desc;
  bool m_lockable;
  bool m_locked = false;
  UINT m_pitch;
  // Made (zeroed) when something first reads or writes the CPU side: a target only drawn into and
  // sampled never needs it.
  mutable std::vector<uint8_t> m_bits;
  size_t m_bytes;
  ResourceData m_data;
  mutable GpuLink m_gpu;
  mutable UINT m_fillBytes = 0;  // size of the pending fill's pixel, 0 when none is pending
  uint8_t m_fill[16] = {};
  void FetchFromGpu() const;
  uint8_t* Memory() const {
    if (m_bits.empty()) m_bits.assign(m_bytes, 0);
    return m_bits.data();
  }
  void ApplyFill() const {
    if (m_fillBytes) WriteFill();
  }
  void WriteFill() const;
};

// Surfaces by face and level, for 2D and cube textures; volume textures keep volumes instead (no
// faces).
class TextureBase : public Child {
 public:
  TextureBase(Device* device, const char* kind, UINT edgeW, UINT edgeH, UINT levels, UINT faces, DWORD usage,
              D3DFORMAT format, D3DPOOL pool);
  ~TextureBase() override;
  UINT levels() const { return m_levels; }
  UINT faces() const { return m_faces; }
  bool volume() const { return m_faces == 0; }
  D3DPOOL pool() const { return m_pool; }
  DWORD usage() const { return m_usage; }
  D3DFORMAT format() const { return m_format; }
  Surface* surface(UINT face, UINT level) const {
    return face < m_faces && level < m_levels ? m_surfaces[face * m_levels + level].get() : nullptr;
  }
  // A level the program may reach: generated mip levels stay hidden, as on the platform.
  Surface* visible(UINT face, UINT level) const {
    return (m_usage & D3DUSAGE_AUTOGENMIPMAP) && level > 0 ? nullptr : surface(face, level);
  }
  bool BlocksReset() const override { return m_pool == D3DPOOL_DEFAULT; }
  void Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                UINT* levels) const override;
  // Box-filters every level below the top one from the level above.
  void FillMipLevels();
  // The renderer's texture object (its name; the levels keep their own dirty flags).
  GpuLink& gpu() { return m_gpu; }

 protected:
  UINT m_levels, m_faces;
  DWORD m_usage;
  D3DFORMAT m_format;
  D3DPOOL m_pool;
  DWORD m_lod = 0;
  D3DTEXTUREFILTERTYPE m_autoGenFilter = D3DTEXF_LINEAR;
  std::vector<std::unique_ptr<Surface>> m_surfaces;
  ResourceData m_data;
  GpuLink m_gpu;
};

#define LAYER_D3D_BASETEXTURE_METHODS                                                                       \
  STDMETHOD_(DWORD, SetLOD)(DWORD lod) override {                                                           \
    DWORD old = m_lod;                                                                                      \
    if (m_pool == D3DPOOL_MANAGED) m_lod = lod < m_levels ? lod : m_levels - 1;                             \
    return old;                                                                                             \
  }                                                                                                         \
  STDMETHOD_(DWORD, GetLOD)() override { return m_lod; }                                                    \
  STDMETHOD_(DWORD, GetLevelCount)() override { return (m_usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : m_levels; } \
  STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE f) override {                                        \
    if (f != D3DTEXF_POINT && f != D3DTEXF_LINEAR && f != D3DTEXF_NONE) return D3DERR_INVALIDCALL;          \
    m_autoGenFilter = f;                                                                                    \
    return S_OK;                                                                                            \
  }                                                                                                         \
  STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() override { return m_autoGenFilter; }             \
  STDMETHOD_(void, GenerateMipSubLevels)() override {                                                       \
    if (m_usage & D3DUSAGE_AUTOGENMIPMAP) FillMipLevels();                                                  \
  }

class Texture final : public IDirect3DTexture9, public TextureBase {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  LAYER_D3D_UNKNOWN_METHODS
  LAYER_D3D_RESOURCE_METHODS(D3DRTYPE_TEXTURE)
  LAYER_D3D_BASETEXTURE_METHODS
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) override;
  STDMETHOD(GetSurfaceLevel)(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  STDMETHOD(LockRect)(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  STDMETHOD(UnlockRect)(UINT Level) override;
  STDMETHOD(AddDirtyRect)(const RECT*) override { return S_OK; }
  IUnknown* Unknown() override { return static_cast<IDirect3DTexture9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
           riid == IID_IDirect3DTexture9;
  }
};

class CubeTexture final : public IDirect3DCubeTexture9, public TextureBase {
 public:
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  LAYER_D3D_UNKNOWN_METHODS
  LAYER_D3D_RESOURCE_METHODS(D3DRTYPE_CUBETEXTURE)
  LAYER_D3D_BASETEXTURE_METHODS
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) override;
  STDMETHOD(GetCubeMapSurface)(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppSurface) override;
  STDMETHOD(LockRect)
  (D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
   DWORD Flags) override;
  STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES FaceType, UINT Level) override;
  STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES, const RECT*) override { return S_OK; }
  IUnknown* Unknown() override { return static_cast<IDirect3DCubeTexture9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
           riid == IID_IDirect3DCubeTexture9;
  }
};

// One level of a volume texture: `Depth` slices of rows, packed one after another.
class Volume final : public IDirect3DVolume9, public Child {
 public:
  Volume(Device* device, const D3DVOLUME_DESC& desc, bool lockable);
  LAYER_D3D_UNKNOWN_METHODS
  STDMETHOD(SetPrivateData)(REFGUID g, const void* d, DWORD s, DWORD f) override {
    return m_data.SetPrivate(g, d, s, f);
  }
  STDMETHOD(GetPrivateData)(REFGUID g, void* d, DWORD* s) override { return m_data.GetPrivate(g, d, s); }
  STDMETHOD(FreePrivateData)(REFGUID g) override { return m_data.FreePrivate(g); }
  STDMETHOD(GetContainer)(REFIID riid, void** ppContainer) override;
  STDMETHOD(GetDesc)(D3DVOLUME_DESC* pDesc) override;
  STDMETHOD(LockBox)(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
  STDMETHOD(UnlockBox)() override;
  IUnknown* Unknown() override { return static_cast<IDirect3DVolume9*>(this); }
  bool IsInterface(REFIID riid) const { return riid == IID_IUnknown || riid == IID_IDirect3DVolume9; }

  const D3DVOLUME_DESC& desc() const { return m_desc; }
  UINT rowPitch() const { return m_rowPitch; }
  UINT slicePitch() const { return m_slicePitch; }
  bool locked() const { return m_locked; }
  // CPU memory; the writable form marks it for upload (nothing draws into a volume).
  uint8_t* bits() {
    m_gpu.cpuNewer = true;
    return m_bits.data();
  }
  const uint8_t* raw() const { return m_bits.data(); }
  GpuLink& gpu() { return m_gpu; }

 private:
  D3DVOLUME_DESC m_desc;
  bool m_lockable;
  bool m_locked = false;
  UINT m_rowPitch, m_slicePitch;
  std::vector<uint8_t> m_bits;
  ResourceData m_data;
  GpuLink m_gpu;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public TextureBase {
 public:
  VolumeTexture(Device* device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                D3DPOOL pool);
  LAYER_D3D_UNKNOWN_METHODS
  LAYER_D3D_RESOURCE_METHODS(D3DRTYPE_VOLUMETEXTURE)
  LAYER_D3D_BASETEXTURE_METHODS
  STDMETHOD(GetLevelDesc)(UINT Level, D3DVOLUME_DESC* pDesc) override;
  STDMETHOD(GetVolumeLevel)(UINT Level, IDirect3DVolume9** ppVolumeLevel) override;
  STDMETHOD(LockBox)(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
  STDMETHOD(UnlockBox)(UINT Level) override;
  STDMETHOD(AddDirtyBox)(const D3DBOX*) override { return S_OK; }
  IUnknown* Unknown() override { return static_cast<IDirect3DVolumeTexture9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
           riid == IID_IDirect3DVolumeTexture9;
  }
  void Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                UINT* levels) const override;
  Volume* level(UINT i) const { return i < m_volumes.size() ? m_volumes[i].get() : nullptr; }
  // Bytes of every level.
  size_t Bytes() const;

 private:
  std::vector<std::unique_ptr<Volume>> m_volumes;
};

struct IndexRange {
  UINT lowest, highest;
};
// The lowest and highest of `count` indices of `indexSize` bytes (2 or 4).
IndexRange IndexRangeOf(const uint8_t* indices, UINT count, UINT indexSize);

// Memory shared by vertex and index buffers.
class BufferBase : public Child {
 public:
  BufferBase(Device* device, const char* kind, UINT length, DWORD usage, D3DPOOL pool, D3DFORMAT format,
             DWORD fvf);
  ~BufferBase() override;
  GpuLink& gpu() { return m_gpu; }
  HRESULT LockBuffer(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT UnlockBuffer();
  bool BlocksReset() const override { return m_pool == D3DPOOL_DEFAULT; }
  void Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                UINT* levels) const override;
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  UINT size() const { return static_cast<UINT>(m_bytes.size()); }
  D3DFORMAT format() const { return m_format; }
  D3DPOOL pool() const { return m_pool; }

 protected:
  std::vector<uint8_t> m_bytes;
  uint64_t m_writes = 0;  // locks that may write, so far
  DWORD m_usage;
  D3DPOOL m_pool;
  D3DFORMAT m_format;
  DWORD m_fvf;
  int m_locks = 0;
  ResourceData m_data;
  GpuLink m_gpu;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public BufferBase {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : BufferBase(device, "VertexBuffer", length, usage, pool, D3DFMT_VERTEXDATA, fvf) {}
  LAYER_D3D_UNKNOWN_METHODS
  LAYER_D3D_RESOURCE_METHODS(D3DRTYPE_VERTEXBUFFER)
  STDMETHOD(Lock)(UINT o, UINT s, void** p, DWORD f) override { return LockBuffer(o, s, p, f); }
  STDMETHOD(Unlock)() override { return UnlockBuffer(); }
  STDMETHOD(GetDesc)(D3DVERTEXBUFFER_DESC* pDesc) override;
  IUnknown* Unknown() override { return static_cast<IDirect3DVertexBuffer9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DVertexBuffer9;
  }
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public BufferBase {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : BufferBase(device, "IndexBuffer", length, usage, pool, format, 0) {}
  LAYER_D3D_UNKNOWN_METHODS
  LAYER_D3D_RESOURCE_METHODS(D3DRTYPE_INDEXBUFFER)
  STDMETHOD(Lock)(UINT o, UINT s, void** p, DWORD f) override { return LockBuffer(o, s, p, f); }
  STDMETHOD(Unlock)() override { return UnlockBuffer(); }
  STDMETHOD(GetDesc)(D3DINDEXBUFFER_DESC* pDesc) override;
  IUnknown* Unknown() override { return static_cast<IDirect3DIndexBuffer9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DIndexBuffer9;
  }
  // The index range of `count` indices from index `start` (inside the buffer). Every range asked
  // for is kept until the buffer is next locked for writing: a buffer drawn from every frame, in
  // however many parts, reads its indices once.
  IndexRange Range(UINT start, UINT count);

 private:
  struct KeptRange {
    UINT start = 0, count = 0;
    IndexRange range{};
  };
  std::vector<KeptRange> m_kept;  // by start, then count; valid for m_keptWrites
  uint64_t m_keptWrites = ~uint64_t{0};
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Child {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
      : Child(device, "VertexDeclaration", false), m_elements(std::move(elements)) {}
  LAYER_D3D_UNKNOWN_METHODS
  STDMETHOD(GetDeclaration)(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
  IUnknown* Unknown() override { return static_cast<IDirect3DVertexDeclaration9*>(this); }
  bool IsInterface(REFIID riid) const {
    return riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9;
  }
  // Elements without the end marker.
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return m_elements; }

 private:
  std::vector<D3DVERTEXELEMENT9> m_elements;
};

// The renderer's programs of a shader that is going away.
void ForgetShaderPrograms(Device* device, uint64_t serial);

template <class Interface>
class Shader final : public Interface, public Child {
 public:
  Shader(Device* device, const char* kind, const GUID& iid, std::vector<DWORD> tokens)
      : Child(device, kind, false), m_iid(iid), m_tokens(std::move(tokens)) {}
  ~Shader() override;
  LAYER_D3D_UNKNOWN_METHODS
  STDMETHOD(GetFunction)(void* pData, UINT* pSizeOfData) override {
    if (!pSizeOfData) return D3DERR_INVALIDCALL;
    const UINT bytes = static_cast<UINT>(m_tokens.size() * sizeof(DWORD));
    if (!pData) {
      *pSizeOfData = bytes;
      return S_OK;
    }
    if (*pSizeOfData < bytes) return D3DERR_MOREDATA;
    std::memcpy(pData, m_tokens.data(), bytes);
    *pSizeOfData = bytes;
    return S_OK;
  }
  IUnknown* Unknown() override { return static_cast<Interface*>(this); }
  bool IsInterface(REFIID riid) const { return riid == IID_IUnknown || riid == m_iid; }
  DWORD version() const { return m_tokens.empty() ? 0 : m_tokens[0]; }
  const std::vector<DWORD>& tokens() const { return m_tokens; }
  // The stream as GLSL for the renderer.
  const ::shader::ShaderCode* code() const { return m_code.get(); }
  void SetCode(std::shared_ptr<const ::shader::ShaderCode> code) { m_code = std::move(code); }

 private:
  GUID m_iid;
  std::vector<DWORD> m_tokens;
  std::shared_ptr<const ::shader::ShaderCode> m_code;
};
template <class Interface>
Shader<Interface>::~Shader() {
  if (m_code) ForgetShaderPrograms(m_device, m_code->serial);
}
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

class SwapChain final : public IDirect3DSwapChain9, public Child {
 public:
  // Makes the back buffers and the front buffer for `params` (already validated) on the monitor
  // whose display mode is `mode`.
  SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params, const D3DDISPLAYMODE& mode, bool implicit);
  ~SwapChain() override;
  LAYER_D3D_UNKNOWN_METHODS
  STDMETHOD(Present)
  (const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion,
   DWORD dwFlags) override;
  STDMETHOD(GetFrontBufferData)(IDirect3DSurface9* pDestSurface) override;
  STDMETHOD(GetBackBuffer)
  (UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
  STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS* pRasterStatus) override;
  STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE* pMode) override;
  STDMETHOD(GetPresentParameters)(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  IUnknown* Unknown() override { return static_cast<IDirect3DSwapChain9*>(this); }
  bool IsInterface(REFIID riid) const { return riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9; }
  bool BlocksReset() const override { return !m_implicit; }
  void Describe(D3DPOOL* pool, DWORD* usage, D3DFORMAT* format, UINT* width, UINT* height,
                UINT* levels) const override;

  Surface* backBuffer(UINT i) const { return i < m_backBuffers.size() ? m_backBuffers[i].get() : nullptr; }
  const D3DPRESENT_PARAMETERS& params() const { return m_params; }
  // Copies back buffer 0 into the front buffer (converted to A8R8G8B8 at the desktop's origin).
  void CopyToFront();
  HRESULT ReadFront(Surface* dest);
  D3DGAMMARAMP gamma;
  // The front buffer's pixels and the renderer's copy of them.
  std::vector<uint32_t>& front() {
    if (m_frontFillPending) {
      std::fill(m_front.begin(), m_front.end(), m_frontFill);
      m_frontFillPending = false;
    }
    return m_front;
  }
  GpuLink& frontGpu() { return m_frontGpu; }
  const D3DDISPLAYMODE& mode() const { return m_mode; }

 private:
  D3DPRESENT_PARAMETERS m_params;
  D3DDISPLAYMODE m_mode;
  std::vector<std::unique_ptr<Surface>> m_backBuffers;
  std::vector<uint32_t> m_front;  // m_mode.Width x m_mode.Height A8R8G8B8 pixels
  // A back buffer presented while it was one pending fill: the front is that colour, written
  // when something reads it.
  bool m_frontFillPending = false;
  uint32_t m_frontFill = 0;
  GpuLink m_frontGpu;
};

class Query final : public IDirect3DQuery9, public Child {
 public:
  Query(Device* device, D3DQUERYTYPE type) : Child(device, "Query", false), m_type(type) {}
  LAYER_D3D_UNKNOWN_METHODS
  STDMETHOD_(D3DQUERYTYPE, GetType)() override { return m_type; }
  STDMETHOD_(DWORD, GetDataSize)() override { return sizeof(BOOL); }
  STDMETHOD(Issue)(DWORD) override { return S_OK; }
  STDMETHOD(GetData)(void* pData, DWORD dwSize, DWORD) override {
    if (pData && dwSize >= sizeof(BOOL)) *static_cast<BOOL*>(pData) = TRUE;
    return S_OK;
  }
  IUnknown* Unknown() override { return static_cast<IDirect3DQuery9*>(this); }
  bool IsInterface(REFIID riid) const { return riid == IID_IUnknown || riid == IID_IDirect3DQuery9; }

 private:
  D3DQUERYTYPE m_type;
};

// The implementation behind an interface pointer, or null for an object the layer did not make.
Surface* AsSurface(IDirect3DSurface9* surface);
TextureBase* AsTexture(IDirect3DBaseTexture9* texture);
VolumeTexture* AsVolumeTexture(TextureBase* texture);

// A rectangle clipped to nothing: left >= right or top >= bottom.
inline bool RectInside(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<UINT>(r.right) <= width && static_cast<UINT>(r.bottom) <= height;
}

}  // namespace d3d
}  // namespace layer
