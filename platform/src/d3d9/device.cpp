// The headless device: states, bindings, resource creation, draws and the journal.
#include "d3d9/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/state.h"
#include "d3d9/formats.h"
#include "render/renderer.h"
#include "render/shader_code.h"

namespace layer {
namespace d3d {
namespace {

uint64_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

bool ValidTransform(DWORD state) {
  return state == D3DTS_VIEW || state == D3DTS_PROJECTION ||
         (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) || (state >= 256 && state <= 511);
}

UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST:
      return primitives;
    case D3DPT_LINELIST:
      return primitives * 2;
    case D3DPT_LINESTRIP:
      return primitives + 1;
    case D3DPT_TRIANGLELIST:
      return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return primitives + 2;
    default:
      return 0;
  }
}

// Bytes of one vertex of a flexible vertex format.
UINT FvfSize(DWORD fvf) {
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
      size = 16;
      break;
    case D3DFVF_XYZB1:
      size = 16;
      break;
    case D3DFVF_XYZB2:
      size = 20;
      break;
    case D3DFVF_XYZB3:
      size = 24;
      break;
    case D3DFVF_XYZB4:
      size = 28;
      break;
    case D3DFVF_XYZB5:
      size = 32;
      break;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  static const UINT kCoordBytes[4] = {8, 12, 16, 4};
  for (UINT i = 0; i < sets && i < 8; ++i) size += kCoordBytes[(fvf >> (16 + 2 * i)) & 3];
  return size;
}

UINT DeclTypeSize(BYTE type) {
  static const UINT kSizes[17] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < 17 ? kSizes[type] : 0;
}

// Full mip chain length of a size.
UINT FullChain(UINT w, UINT h) {
  UINT levels = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++levels;
  }
  return levels;
}

bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

std::mutex g_devicesMutex;
std::set<Device*> g_devices;

}  // namespace

int SamplerSlot(DWORD sampler) {
  if (sampler < 16) return static_cast<int>(sampler);
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return static_cast<int>(16 + sampler - 256);
  return -1;
}

std::vector<Device*> AllDevices() {
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  return std::vector<Device*>(g_devices.begin(), g_devices.end());
}

void RegisterDevice(Device* device) {
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  g_devices.insert(device);
}

void UnregisterDevice(Device* device) {
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  g_devices.erase(device);
}

Device* AsDevice(IDirect3DDevice9* device) { return dynamic_cast<Device*>(device); }

// ---- life ----

Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
               const std::vector<D3DPRESENT_PARAMETERS>& params)
    : m_d3d(d3d), m_adapter(adapter), m_type(type), m_focus(focus), m_behavior(behavior), m_params(params) {
  m_d3d->AddRef();
  m_d3d->GetDeviceCaps(adapter, type, &m_caps);
  m_renderer = render::Renderer::Create(this);
  CreateImplicitObjects();
  SetDefaultStates();
  RegisterDevice(this);
}

Device::~Device() {
  UnregisterDevice(this);
  ReleaseBindings();
  DestroyImplicitObjects();
  // Objects kept only by a binding are gone now; anything left was leaked by the program.
  for (Child* child : std::vector<Child*>(m_children.begin(), m_children.end())) delete child;
  m_renderer.reset();
  m_d3d->Release();
}

void Device::FetchSurface(const Surface* surface) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!surface->gpu().gpuNewer) return;
  if (render::GlUse gl(m_renderer.get()); gl) gl->ReadBack(surface);
}

void Device::FetchFront(SwapChain* chain) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (render::GlUse gl(m_renderer.get()); gl) gl->ReadFront(chain);
}

void ForgetShaderPrograms(Device* device, uint64_t serial) {
  std::lock_guard<std::recursive_mutex> lock(device->mutex());
  if (render::Renderer* r = device->renderer()) r->ForgetShader(serial);
}

void Device::ForgetGpu(unsigned name, bool buffer) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_renderer) m_renderer->Forget(name, buffer);
}

HRESULT Device::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    *ppv = static_cast<IDirect3DDevice9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++m_refs; }

ULONG Device::Release() {
  const ULONG before = DropReference(m_refs);
  if (before == 1) delete this;
  return before ? before - 1 : 0;
}

void Device::Register(Child* child) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_children.insert(child);
}

void Device::Unregister(Child* child) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_children.erase(child);
}

std::vector<platform_testing::LiveResource> Device::LiveResources() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<platform_testing::LiveResource> live;
  for (Child* child : m_children) {
    if (child->PublicRefs() == 0) continue;
    platform_testing::LiveResource r;
    r.kind = child->kind();
    r.object = child->Unknown();
    child->Describe(&r.pool, &r.usage, &r.format, &r.width, &r.height, &r.levels);
    r.references = child->PublicRefs();
    live.push_back(r);
  }
  return live;
}

void Device::CreateImplicitObjects() {
  for (size_t head = 0; head < m_params.size(); ++head) {
    D3DDISPLAYMODE mode{};
    m_d3d->AdapterMode(m_adapter + static_cast<UINT>(head), &mode);
    auto* chain = new SwapChain(this, m_params[head], mode, true);
    m_swapChains.push_back(chain);
    Register(chain);
  }
  const D3DPRESENT_PARAMETERS& pp = m_params[0];
  if (pp.EnableAutoDepthStencil) {
    D3DSURFACE_DESC desc{};
    desc.Format = pp.AutoDepthStencilFormat;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = D3DUSAGE_DEPTHSTENCIL;
    desc.Pool = D3DPOOL_DEFAULT;
    desc.MultiSampleType = pp.MultiSampleType;
    desc.MultiSampleQuality = pp.MultiSampleQuality;
    desc.Width = pp.BackBufferWidth;
    desc.Height = pp.BackBufferHeight;
    const bool lockable = pp.AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE ||
                          pp.AutoDepthStencilFormat == D3DFMT_D32F_LOCKABLE ||
                          pp.AutoDepthStencilFormat == D3DFMT_D32_LOCKABLE;
    m_autoDepth = new Surface(this, desc, lockable, true);
    Register(m_autoDepth);
  }
}

void Device::DestroyImplicitObjects() {
  for (SwapChain* chain : m_swapChains) {
    Unregister(chain);
    delete chain;
  }
  m_swapChains.clear();
  if (m_autoDepth) {
    Unregister(m_autoDepth);
    delete m_autoDepth;
    m_autoDepth = nullptr;
  }
}

template <class T>
void Device::Rebind(T*& slot, T* object) {
  if (slot == object) return;
  if (object) object->Bind();
  T* old = slot;
  slot = object;
  if (old) old->Unbind();
}

void Device::ReleaseBindings() {
  ReleaseStates(m_state);
  for (Surface*& rt : m_state.renderTargets) Rebind(rt, static_cast<Surface*>(nullptr));
  Rebind(m_state.depthStencil, static_cast<Surface*>(nullptr));
}

// The platform's documented values after creation and after Reset.
void Device::SetDefaultStates() {
  ReleaseBindings();
  DeviceState& s = m_state;
  s = DeviceState{};
  auto& rs = s.renderStates;
  rs.fill(0);
  rs[D3DRS_ZENABLE] = m_params[0].EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGSTART] = FloatBits(0.f);
  rs[D3DRS_FOGEND] = FloatBits(1.f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = FloatBits(1.f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.f);
  rs[D3DRS_POINTSCALE_B] = FloatBits(0.f);
  rs[D3DRS_POINTSCALE_C] = FloatBits(0.f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
  rs[D3DRS_DEBUGMONITORTOKEN] = D3DDMT_ENABLE;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.f);
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_TWEENFACTOR] = FloatBits(0.f);
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(1.f);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.f);
  rs[D3DRS_ADAPTIVETESS_W] = FloatBits(1.f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] = rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (UINT stage = 0; stage < kStages; ++stage) {
    auto& ts = s.stageStates[stage];
    ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    ts[D3DTSS_TEXCOORDINDEX] = stage;
    ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (auto& ss : s.samplerStates) {
    ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    ss[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (auto& stream : s.streams) stream.frequency = 1;

  Surface* back = m_swapChains[0]->backBuffer(0);
  Rebind(s.renderTargets[0], back);
  Rebind(s.depthStencil, m_autoDepth);
  s.viewport = {0, 0, back->desc().Width, back->desc().Height, 0.f, 1.f};
  s.scissor = {0, 0, static_cast<LONG>(back->desc().Width), static_cast<LONG>(back->desc().Height)};
  m_inScene = false;
}

// ---- journal ----

HRESULT Device::Record(const char* name, HRESULT result, std::initializer_list<uint64_t> args) {
  if (!Journalled()) return result;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  platform_testing::JournalCall call;
  call.name = name;
  call.args = args;
  call.result = result;
  calls.push_back(std::move(call));
  if (calls.size() > maxCalls)
    calls.erase(calls.begin(), calls.begin() + (calls.size() - maxCalls + maxCalls / 4));
  return result;
}

void Device::RecordText(const char* name, const std::string& text, std::initializer_list<uint64_t> args) {
  if (!Journalled()) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Record(name, S_OK, args);
  calls.back().text = text;
}

void Device::FillSnapshot(platform_testing::DrawRecord* r) const {
  const DeviceState& s = m_state;
  r->renderStates = s.renderStates;
  r->stageStates = s.stageStates;
  for (UINT i = 0; i < 16; ++i) {
    r->samplerStates[i] = s.samplerStates[i];
    TextureBase* t = s.textures[i];
    r->textures[i] =
        t ? static_cast<IDirect3DBaseTexture9*>(dynamic_cast<IDirect3DBaseTexture9*>(t)) : nullptr;
  }
  r->vertexShader = s.vertexShader;
  r->pixelShader = s.pixelShader;
  r->declaration = s.declaration;
  r->fvf = s.fvf;
  for (UINT i = 0; i < kStreams; ++i)
    r->streams[i] = {s.streams[i].buffer, s.streams[i].offset, s.streams[i].stride, s.streams[i].frequency};
  r->indices = s.indices;
  for (UINT i = 0; i < kRenderTargets; ++i) r->renderTargets[i] = s.renderTargets[i];
  r->depthStencil = s.depthStencil;
  r->viewport = s.viewport;
  r->scissor = s.scissor;
  r->vertexConstantsF = s.vsF;
  r->pixelConstantsF = s.psF;
  r->vertexConstantsI = s.vsI;
  r->pixelConstantsI = s.psI;
  r->vertexConstantsB = s.vsB;
  r->pixelConstantsB = s.psB;
  r->transforms = s.transforms;
  r->material = s.material;
  for (UINT i = 0; i < 8; ++i) {
    auto it = s.lights.find(i);
    r->lightEnabled[i] = it != s.lights.end() && it->second.enabled;
    r->lights[i] = it != s.lights.end() ? it->second.light : D3DLIGHT9{};
  }
  for (UINT i = 0; i < kClipPlanes; ++i) r->clipPlanes[i] = s.clipPlanes[i];
}

HRESULT Device::RecordDraw(const char* call, D3DPRIMITIVETYPE type, HRESULT hr,
                           platform_testing::DrawRecord&& record) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (SUCCEEDED(hr) && Journalled() && !calls.empty()) {
    record.call = call;
    record.primitiveType = type;
    FillSnapshot(&record);
    draws.push_back(std::move(record));
    calls.back().draw = static_cast<int>(draws.size() - 1);
    if (draws.size() > maxDraws) {
      const size_t drop = draws.size() - maxDraws + maxDraws / 4;
      draws.erase(draws.begin(), draws.begin() + drop);
      for (auto& c : calls) c.draw = c.draw >= static_cast<int>(drop) ? c.draw - static_cast<int>(drop) : -1;
    }
  }
  return hr;
}

// ---- loss ----

void Device::Lose() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_loss == Loss::None) m_loss = Loss::Lost;
}

void Device::MakeRestorable() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_loss == Loss::Lost) m_loss = Loss::NotReset;
}

HRESULT Device::TestCooperativeLevel() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = m_loss == Loss::None ? S_OK : m_loss == Loss::Lost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
  return Record("TestCooperativeLevel", hr, {});
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("Reset", D3DERR_INVALIDCALL, {0});
  if (m_loss == Loss::Lost) return Record("Reset", D3DERR_DEVICELOST, {P(pp)});
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::Reset", &fault)) {
    m_loss = Loss::NotReset;
    return Record("Reset", static_cast<HRESULT>(fault), {P(pp)});
  }
  // Every default-pool resource, additional swap chain and held implicit surface must be gone.
  for (Child* child : m_children) {
    if (child->PublicRefs() > 0 && (child->BlocksReset() || child->implicit())) {
      m_loss = Loss::NotReset;
      return Record("Reset", D3DERR_INVALIDCALL, {P(pp)});
    }
  }
  const UINT heads = (m_behavior & D3DCREATE_ADAPTERGROUP_DEVICE) ? static_cast<UINT>(m_params.size()) : 1;
  std::vector<D3DPRESENT_PARAMETERS> params(pp, pp + heads);
  for (UINT head = 0; head < heads; ++head) {
    if (FAILED(m_d3d->ValidatePresentParameters(m_adapter + head, &params[head], m_focus))) {
      m_loss = Loss::NotReset;
      return Record("Reset", D3DERR_INVALIDCALL, {P(pp)});
    }
  }
  std::copy(params.begin(), params.end(), pp);
  ReleaseBindings();
  DestroyImplicitObjects();
  m_params = params;
  CreateImplicitObjects();
  SetDefaultStates();
  m_loss = Loss::None;
  return Record("Reset", S_OK, {P(pp)});
}

// ---- simple queries ----

UINT Device::GetAvailableTextureMem() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const uint64_t total = m_d3d->VideoMemory(m_adapter);
  const uint64_t used = DefaultPoolBytes();
  const uint64_t free = total > used ? total - used : 0;
  Record("GetAvailableTextureMem", S_OK, {});
  return static_cast<UINT>(std::min<uint64_t>(free, 0xFFF00000ull) & ~0xFFFFFull);  // whole megabytes
}

size_t Device::DefaultPoolBytes() const {
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_mutex));
  size_t bytes = 0;
  for (Child* child : m_children) {
    D3DPOOL pool;
    DWORD usage;
    D3DFORMAT format;
    UINT w, h, levels;
    child->Describe(&pool, &usage, &format, &w, &h, &levels);
    if (pool != D3DPOOL_DEFAULT) continue;
    if (std::strcmp(child->kind(), "VertexBuffer") == 0 || std::strcmp(child->kind(), "IndexBuffer") == 0)
      bytes += w;
    else if (const auto* volume = dynamic_cast<const VolumeTexture*>(child))
      bytes += volume->Bytes();
    else if (format != D3DFMT_UNKNOWN)
      bytes += SurfaceBytes(format, w, h) * std::max(1u, levels) *
               (std::strcmp(child->kind(), "CubeTexture") ? 1 : 6);
  }
  return bytes;
}

HRESULT Device::EvictManagedResources() { return Record("EvictManagedResources", S_OK, {}); }

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!ppD3D9) return Record("GetDirect3D", D3DERR_INVALIDCALL, {0});
  *ppD3D9 = m_d3d;
  m_d3d->AddRef();
  return Record("GetDirect3D", S_OK, {P(ppD3D9)});
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pCaps) return Record("GetDeviceCaps", D3DERR_INVALIDCALL, {0});
  *pCaps = m_caps;
  return Record("GetDeviceCaps", S_OK, {P(pCaps)});
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pMode || iSwapChain >= m_swapChains.size())
    return Record("GetDisplayMode", D3DERR_INVALIDCALL, {iSwapChain});
  m_swapChains[iSwapChain]->GetDisplayMode(pMode);
  const D3DPRESENT_PARAMETERS& pp = m_swapChains[iSwapChain]->params();
  if (!pp.Windowed) {
    pMode->Width = pp.BackBufferWidth;
    pMode->Height = pp.BackBufferHeight;
    if (pp.FullScreen_RefreshRateInHz) pMode->RefreshRate = pp.FullScreen_RefreshRateInHz;
  }
  return Record("GetDisplayMode", S_OK, {iSwapChain});
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!p) return Record("GetCreationParameters", D3DERR_INVALIDCALL, {0});
  *p = {m_adapter, m_type, m_focus, m_behavior};
  return Record("GetCreationParameters", S_OK, {P(p)});
}

HRESULT Device::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Surface* s = AsSurface(bitmap);
  HRESULT hr = S_OK;
  if (!s || s->desc().Format != D3DFMT_A8R8G8B8 || x >= s->desc().Width || y >= s->desc().Height)
    hr = D3DERR_INVALIDCALL;
  return Record("SetCursorProperties", hr, {x, y, P(bitmap)});
}

void Device::SetCursorPosition(int X, int Y, DWORD Flags) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_cursorPos = {X, Y};
  Record("SetCursorPosition", S_OK, {static_cast<uint64_t>(X), static_cast<uint64_t>(Y), Flags});
}

BOOL Device::ShowCursor(BOOL bShow) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  BOOL old = m_cursorVisible;
  m_cursorVisible = bShow ? TRUE : FALSE;
  Record("ShowCursor", S_OK, {static_cast<uint64_t>(bShow)});
  return old;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppChain) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp || !ppChain) return Record("CreateAdditionalSwapChain", D3DERR_INVALIDCALL, {P(pp)});
  *ppChain = nullptr;
  if (HRESULT fault = CheckCreate("CreateAdditionalSwapChain"); FAILED(fault))
    return Record("CreateAdditionalSwapChain", fault, {P(pp)});
  if (!pp->Windowed || FAILED(m_d3d->ValidatePresentParameters(m_adapter, pp, m_focus)))
    return Record("CreateAdditionalSwapChain", D3DERR_INVALIDCALL, {P(pp)});
  D3DDISPLAYMODE mode{};
  m_d3d->AdapterMode(m_adapter, &mode);
  auto* chain = new SwapChain(this, *pp, mode, false);
  chain->AddRefChild();
  Register(chain);
  *ppChain = chain;
  return Record("CreateAdditionalSwapChain", S_OK, {P(pp), P(chain)});
}

HRESULT Device::GetSwapChain(UINT i, IDirect3DSwapChain9** ppChain) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!ppChain) return Record("GetSwapChain", D3DERR_INVALIDCALL, {i});
  *ppChain = nullptr;
  if (i >= m_swapChains.size()) return Record("GetSwapChain", D3DERR_INVALIDCALL, {i});
  m_swapChains[i]->AddRefChild();
  *ppChain = m_swapChains[i];
  return Record("GetSwapChain", S_OK, {i});
}

UINT Device::GetNumberOfSwapChains() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Record("GetNumberOfSwapChains", S_OK, {});
  return static_cast<UINT>(m_swapChains.size());
}

HRESULT Device::Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA* dirty) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_loss != Loss::None)
    return Record("Present", D3DERR_DEVICELOST, {P(src), P(dst), P(window), P(dirty)});
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::Present", &fault))
    return Record("Present", static_cast<HRESULT>(fault), {P(src), P(dst), P(window), P(dirty)});
  for (SwapChain* chain : m_swapChains) PresentToFront(chain);
  return Record("Present", S_OK, {P(src), P(dst), P(window), P(dirty), m_params[0].PresentationInterval});
}

void Device::PresentToFront(SwapChain* chain) {
  if (render::GlUse gl(m_renderer.get()); gl && gl->Present(chain)) return;
  if (chain->frontGpu().gpuNewer) FetchFront(chain);
  chain->CopyToFront();
  chain->frontGpu().cpuNewer = true;
}

HRESULT Device::PresentSwapChain(SwapChain* chain, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_loss != Loss::None)
    return Record("IDirect3DSwapChain9::Present", D3DERR_DEVICELOST, {P(chain), flags});
  int64_t fault = 0;
  if (TakeFault("IDirect3DSwapChain9::Present", &fault))
    return Record("IDirect3DSwapChain9::Present", static_cast<HRESULT>(fault), {P(chain), flags});
  PresentToFront(chain);
  return Record("IDirect3DSwapChain9::Present", S_OK,
                {P(chain), flags, chain->params().PresentationInterval});
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp || iSwapChain >= m_swapChains.size())
    return Record("GetBackBuffer", D3DERR_INVALIDCALL, {iSwapChain});
  HRESULT hr = m_swapChains[iSwapChain]->GetBackBuffer(iBackBuffer, type, pp);
  return Record("GetBackBuffer", hr, {iSwapChain, iBackBuffer, static_cast<uint64_t>(type)});
}

HRESULT Device::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* status) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (iSwapChain >= m_swapChains.size()) return Record("GetRasterStatus", D3DERR_INVALIDCALL, {iSwapChain});
  return Record("GetRasterStatus", m_swapChains[iSwapChain]->GetRasterStatus(status), {iSwapChain});
}

HRESULT Device::SetDialogBoxMode(BOOL enable) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Needs a lockable back buffer, as on the platform.
  HRESULT hr =
      (!enable || (m_params[0].Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) ? S_OK : D3DERR_INVALIDCALL;
  return Record("SetDialogBoxMode", hr, {static_cast<uint64_t>(enable)});
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD flags, const D3DGAMMARAMP* ramp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (ramp && iSwapChain < m_swapChains.size()) m_swapChains[iSwapChain]->gamma = *ramp;
  Record("SetGammaRamp", S_OK, {iSwapChain, flags, P(ramp)});
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* ramp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (ramp && iSwapChain < m_swapChains.size()) *ramp = m_swapChains[iSwapChain]->gamma;
  Record("GetGammaRamp", S_OK, {iSwapChain, P(ramp)});
}

// ---- creation ----

Surface* Device::Mine(IDirect3DSurface9* surface) const {
  Surface* s = AsSurface(surface);
  return s && s->device() == this ? s : nullptr;
}

HRESULT Device::CheckCreate(const char* method) {
  int64_t fault = 0;
  std::string name = std::string("IDirect3DDevice9::") + method;
  if (TakeFault(name.c_str(), &fault)) return static_cast<HRESULT>(fault);
  return S_OK;
}

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateTexture", hr,
                  {w, h, levels, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateTexture"); FAILED(fault)) return done(fault, nullptr);
  if (!w || !h || w > m_caps.MaxTextureWidth || h > m_caps.MaxTextureHeight)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool > D3DPOOL_SCRATCH) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool != D3DPOOL_SCRATCH &&
      !FormatSupported(m_caps, format, usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP),
                       D3DRTYPE_TEXTURE))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (!GetFormatInfo(format)) return done(D3DERR_INVALIDCALL, nullptr);
  const UINT full = FullChain(w, h);
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (levels > 1) return done(D3DERR_INVALIDCALL, nullptr);
    levels = full;
  } else if (levels == 0 || levels > full) {
    if (levels > full) return done(D3DERR_INVALIDCALL, nullptr);
    levels = full;
  }
  if (pool != D3DPOOL_SCRATCH && (!IsPow2(w) || !IsPow2(h))) {
    const bool pow2 = (m_caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    const bool conditional = (m_caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    if (pow2 && (!conditional || levels > 1)) return done(D3DERR_INVALIDCALL, nullptr);
  }
  if ((m_caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && w != h && pool != D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, w, h) * 4 / 3 > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* texture = new Texture(this, w, h, levels, usage, format, pool);
  texture->AddRefChild();
  Register(texture);
  *pp = texture;
  return done(S_OK, texture);
}

HRESULT Device::CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateVolumeTexture", hr,
                  {w, h, d, levels, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVolumeTexture"); FAILED(fault)) return done(fault, nullptr);
  if (!(m_caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)) return done(D3DERR_INVALIDCALL, nullptr);
  const UINT extent = m_caps.MaxVolumeExtent;
  if (!w || !h || !d || w > extent || h > extent || d > extent) return done(D3DERR_INVALIDCALL, nullptr);
  // Volumes are never targets and get no generated levels.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool > D3DPOOL_SCRATCH || !GetFormatInfo(format)) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool != D3DPOOL_SCRATCH &&
      !FormatSupported(m_caps, format, usage & ~D3DUSAGE_DYNAMIC, D3DRTYPE_VOLUMETEXTURE))
    return done(D3DERR_INVALIDCALL, nullptr);
  const UINT full = FullChain(std::max(w, h), d);
  if (levels > full) return done(D3DERR_INVALIDCALL, nullptr);
  if (levels == 0) levels = full;
  if (pool != D3DPOOL_SCRATCH) {
    if (levels > 1 && !(m_caps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP)) return done(D3DERR_INVALIDCALL, nullptr);
    if ((m_caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP_POW2) && (!IsPow2(w) || !IsPow2(h) || !IsPow2(d)))
      return done(D3DERR_INVALIDCALL, nullptr);
  }
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, w, h) * d * 8 / 7 > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* texture = new VolumeTexture(this, w, h, d, levels, usage, format, pool);
  texture->AddRefChild();
  Register(texture);
  *pp = texture;
  return done(S_OK, texture);
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateCubeTexture", hr,
                  {edge, levels, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateCubeTexture"); FAILED(fault)) return done(fault, nullptr);
  if (!(m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return done(D3DERR_INVALIDCALL, nullptr);
  if (!edge || edge > m_caps.MaxTextureWidth) return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool > D3DPOOL_SCRATCH || !GetFormatInfo(format)) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool != D3DPOOL_SCRATCH &&
      !FormatSupported(m_caps, format, usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP),
                       D3DRTYPE_CUBETEXTURE))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (!IsPow2(edge) && (m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) && pool != D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  const UINT full = FullChain(edge, edge);
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (levels > 1) return done(D3DERR_INVALIDCALL, nullptr);
    levels = full;
  } else if (levels > full) {
    return done(D3DERR_INVALIDCALL, nullptr);
  } else if (levels == 0) {
    levels = full;
  }
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, edge, edge) * 8 > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* cube = new CubeTexture(this, edge, levels, usage, format, pool);
  cube->AddRefChild();
  Register(cube);
  *pp = cube;
  return done(S_OK, cube);
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateVertexBuffer", hr, {length, usage, fvf, static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVertexBuffer"); FAILED(fault)) return done(fault, nullptr);
  // The platform refuses a buffer too small for one vertex of its format.
  if (!length || (fvf && length < FvfSize(fvf)) || pool > D3DPOOL_SCRATCH || pool == D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool == D3DPOOL_DEFAULT && DefaultPoolBytes() + length > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* vb = new VertexBuffer(this, length, usage, fvf, pool);
  vb->AddRefChild();
  Register(vb);
  *pp = vb;
  return done(S_OK, vb);
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateIndexBuffer", hr,
                  {length, usage, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateIndexBuffer"); FAILED(fault)) return done(fault, nullptr);
  if (!length || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || pool >= D3DPOOL_SCRATCH)
    return done(D3DERR_INVALIDCALL, nullptr);
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return done(D3DERR_INVALIDCALL, nullptr);
  if (pool == D3DPOOL_DEFAULT && DefaultPoolBytes() + length > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* ib = new IndexBuffer(this, length, usage, format, pool);
  ib->AddRefChild();
  Register(ib);
  *pp = ib;
  return done(S_OK, ib);
}

namespace {

D3DSURFACE_DESC SurfaceDesc(D3DFORMAT format, DWORD usage, D3DPOOL pool, UINT w, UINT h,
                            D3DMULTISAMPLE_TYPE ms, DWORD quality) {
  D3DSURFACE_DESC desc{};
  desc.Format = format;
  desc.Type = D3DRTYPE_SURFACE;
  desc.Usage = usage;
  desc.Pool = pool;
  desc.MultiSampleType = ms;
  desc.MultiSampleQuality = quality;
  desc.Width = w;
  desc.Height = h;
  return desc;
}

}  // namespace

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateRenderTarget", hr,
                  {w, h, static_cast<uint64_t>(format), static_cast<uint64_t>(ms), quality,
                   static_cast<uint64_t>(lockable), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateRenderTarget"); FAILED(fault)) return done(fault, nullptr);
  if (!w || !h || !FormatSupported(m_caps, format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (ms != D3DMULTISAMPLE_NONE && lockable) return done(D3DERR_INVALIDCALL, nullptr);
  if (DefaultPoolBytes() + SurfaceBytes(format, w, h) > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  auto* s = new Surface(this, SurfaceDesc(format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, w, h, ms, quality),
                        lockable != FALSE, false);
  s->AddRefChild();
  Register(s);
  *pp = s;
  return done(S_OK, s);
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                          DWORD quality, BOOL discard, IDirect3DSurface9** pp,
                                          HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateDepthStencilSurface", hr,
                  {w, h, static_cast<uint64_t>(format), static_cast<uint64_t>(ms), quality,
                   static_cast<uint64_t>(discard), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateDepthStencilSurface"); FAILED(fault)) return done(fault, nullptr);
  if (!w || !h || !IsDepthFormat(format) ||
      !FormatSupported(m_caps, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (DefaultPoolBytes() + SurfaceBytes(format, w, h) > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  const bool lockable =
      format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE || format == D3DFMT_D32_LOCKABLE;
  auto* s = new Surface(this, SurfaceDesc(format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, w, h, ms, quality),
                        lockable, false);
  s->AddRefChild();
  Register(s);
  *pp = s;
  return done(S_OK, s);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** pp, HANDLE* shared) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateOffscreenPlainSurface", hr,
                  {w, h, static_cast<uint64_t>(format), static_cast<uint64_t>(pool), P(obj)});
  };
  if (!pp || shared) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateOffscreenPlainSurface"); FAILED(fault)) return done(fault, nullptr);
  if (!w || !h || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH || !GetFormatInfo(format) ||
      IsDepthFormat(format))
    return done(D3DERR_INVALIDCALL, nullptr);
  if (pool == D3DPOOL_DEFAULT &&
      DefaultPoolBytes() + SurfaceBytes(format, w, h) > m_d3d->VideoMemory(m_adapter))
    return done(D3DERR_OUTOFVIDEOMEMORY, nullptr);
  // Offscreen plain surfaces are lockable in every pool.
  auto* s = new Surface(this, SurfaceDesc(format, 0, pool, w, h, D3DMULTISAMPLE_NONE, 0), true, false);
  s->AddRefChild();
  Register(s);
  *pp = s;
  return done(S_OK, s);
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) {
    return Record("CreateVertexDeclaration", hr, {P(elements), P(obj)});
  };
  if (!elements || !pp) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVertexDeclaration"); FAILED(fault)) return done(fault, nullptr);
  std::vector<D3DVERTEXELEMENT9> list;
  for (UINT i = 0; elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    if (i >= MAXD3DDECLLENGTH || e.Stream >= kStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Offset % 4 ||
        e.UsageIndex > MAXD3DDECLUSAGEINDEX)
      return done(D3DERR_INVALIDCALL, nullptr);
    for (const D3DVERTEXELEMENT9& other : list)
      if (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex)
        return done(D3DERR_INVALIDCALL, nullptr);
    list.push_back(e);
  }
  auto* decl = new VertexDeclaration(this, std::move(list));
  decl->AddRefChild();
  Register(decl);
  *pp = decl;
  return done(S_OK, decl);
}

namespace {

// Copies a shader token stream up to and including its end token; empty when it is malformed or
// longer than any shader can be.
std::vector<DWORD> ShaderTokens(const DWORD* function, DWORD versionPrefix) {
  std::vector<DWORD> tokens;
  if (!function || (function[0] & 0xFFFF0000u) != versionPrefix) return tokens;
  constexpr size_t kMaxTokens = 1 << 20;
  size_t i = 1;
  while (i < kMaxTokens) {
    const DWORD t = function[i];
    if (t == D3DSIO_END) {
      tokens.assign(function, function + i + 1);
      return tokens;
    }
    if ((t & 0xFFFF) == D3DSIO_COMMENT) i += (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
    ++i;
  }
  return tokens;
}

// The stream as GLSL, once per shader; null when the device cannot run it (logged, as a driver
// refuses a shader).
std::shared_ptr<const render::ShaderCode> Translate(const std::vector<DWORD>& tokens, float ps1xMax) {
  static std::atomic<uint64_t> serial{0};
  auto code = std::make_shared<render::ShaderCode>();
  std::string error;
  if (!render::TranslateShader(tokens.data(), tokens.size(), ps1xMax, code.get(), &error)) {
    const std::string line = "Direct3D device: shader refused: " + error + "\n";
    std::fputs(line.c_str(), stderr);
    OutputDebugStringA(line.c_str());
    return nullptr;
  }
  code->serial = ++serial;
  return code;
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) { return Record("CreateVertexShader", hr, {P(function), P(obj)}); };
  if (!function || !pp) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreateVertexShader"); FAILED(fault)) return done(fault, nullptr);
  std::vector<DWORD> tokens = ShaderTokens(function, 0xFFFE0000u);
  // Software vertex processing runs every vertex shader model; hardware only what the caps say.
  const bool software =
      (m_behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) || m_state.softwareVertexProcessing;
  const DWORD supported = software ? D3DVS_VERSION(3, 0) : m_caps.VertexShaderVersion;
  if (tokens.empty() || (tokens[0] & 0xFFFF) > (supported & 0xFFFF)) return done(D3DERR_INVALIDCALL, nullptr);
  auto code = Translate(tokens, m_caps.PixelShader1xMaxValue);
  if (!code) return done(D3DERR_INVALIDCALL, nullptr);
  auto* shader = new VertexShader(this, "VertexShader", IID_IDirect3DVertexShader9, std::move(tokens));
  shader->SetCode(std::move(code));
  shader->AddRefChild();
  Register(shader);
  *pp = shader;
  return done(S_OK, shader);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto done = [&](HRESULT hr, void* obj) { return Record("CreatePixelShader", hr, {P(function), P(obj)}); };
  if (!function || !pp) return done(D3DERR_INVALIDCALL, nullptr);
  *pp = nullptr;
  if (HRESULT fault = CheckCreate("CreatePixelShader"); FAILED(fault)) return done(fault, nullptr);
  std::vector<DWORD> tokens = ShaderTokens(function, 0xFFFF0000u);
  if (tokens.empty() || (tokens[0] & 0xFFFF) > (m_caps.PixelShaderVersion & 0xFFFF))
    return done(D3DERR_INVALIDCALL, nullptr);
  auto code = Translate(tokens, m_caps.PixelShader1xMaxValue);
  if (!code) return done(D3DERR_INVALIDCALL, nullptr);
  auto* shader = new PixelShader(this, "PixelShader", IID_IDirect3DPixelShader9, std::move(tokens));
  shader->SetCode(std::move(code));
  shader->AddRefChild();
  Register(shader);
  *pp = shader;
  return done(S_OK, shader);
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A null pointer asks whether the type is supported.
  if (type != D3DQUERYTYPE_EVENT) {
    if (pp) *pp = nullptr;
    return Record("CreateQuery", D3DERR_NOTAVAILABLE, {static_cast<uint64_t>(type)});
  }
  if (!pp) return Record("CreateQuery", S_OK, {static_cast<uint64_t>(type)});
  auto* query = new Query(this, type);
  query->AddRefChild();
  Register(query);
  *pp = query;
  return Record("CreateQuery", S_OK, {static_cast<uint64_t>(type), P(query)});
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("CreateStateBlock", D3DERR_INVALIDCALL, {static_cast<uint64_t>(type)});
  *pp = nullptr;
  // Only whole-device blocks are offered; pixel and vertex subsets are not.
  if (type != D3DSBT_ALL) return Record("CreateStateBlock", E_NOTIMPL, {static_cast<uint64_t>(type)});
  if (HRESULT fault = CheckCreate("CreateStateBlock"); FAILED(fault))
    return Record("CreateStateBlock", fault, {static_cast<uint64_t>(type)});
  auto* block = new StateBlock(this);
  block->AddRefChild();
  Register(block);
  block->Capture();
  *pp = block;
  return Record("CreateStateBlock", S_OK, {static_cast<uint64_t>(type), P(block)});
}

HRESULT Device::BeginStateBlock() { return Record("BeginStateBlock", E_NOTIMPL, {}); }

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** pp) {
  if (pp) *pp = nullptr;
  return Record("EndStateBlock", E_NOTIMPL, {});
}

void CopyStates(DeviceState& to, const DeviceState& from) {
  auto rebind = [](auto*& slot, auto* object) {
    if (slot == object) return;
    if (object) object->Bind();
    auto* old = slot;
    slot = object;
    if (old) old->Unbind();
  };
  for (UINT i = 0; i < kSamplerSlots; ++i) rebind(to.textures[i], from.textures[i]);
  for (UINT i = 0; i < kStreams; ++i) {
    rebind(to.streams[i].buffer, from.streams[i].buffer);
    to.streams[i].offset = from.streams[i].offset;
    to.streams[i].stride = from.streams[i].stride;
    to.streams[i].frequency = from.streams[i].frequency;
  }
  rebind(to.indices, from.indices);
  rebind(to.declaration, from.declaration);
  rebind(to.vertexShader, from.vertexShader);
  rebind(to.pixelShader, from.pixelShader);
  to.renderStates = from.renderStates;
  to.stageStates = from.stageStates;
  to.samplerStates = from.samplerStates;
  to.transforms = from.transforms;
  to.viewport = from.viewport;
  to.scissor = from.scissor;
  to.material = from.material;
  to.lights = from.lights;
  to.clipPlanes = from.clipPlanes;
  to.clipStatus = from.clipStatus;
  to.fvf = from.fvf;
  to.vsF = from.vsF;
  to.psF = from.psF;
  to.vsI = from.vsI;
  to.psI = from.psI;
  to.vsB = from.vsB;
  to.psB = from.psB;
  to.nPatchSegments = from.nPatchSegments;
}

void ReleaseStates(DeviceState& state) {
  DeviceState empty;
  CopyStates(state, empty);
}

StateBlock::StateBlock(Device* device) : Child(device, "StateBlock", false) {}

StateBlock::~StateBlock() { ReleaseStates(m_state); }

HRESULT StateBlock::Capture() {
  std::lock_guard<std::recursive_mutex> lock(m_device->mutex());
  CopyStates(m_state, m_device->state());
  return m_device->Record("IDirect3DStateBlock9::Capture", S_OK, {P(this)});
}

HRESULT StateBlock::Apply() {
  std::lock_guard<std::recursive_mutex> lock(m_device->mutex());
  CopyStates(m_device->state(), m_state);
  return m_device->Record("IDirect3DStateBlock9::Apply", S_OK, {P(this)});
}

// ---- render targets ----

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Surface* s = Mine(target);
  HRESULT hr = S_OK;
  if (index >= m_caps.NumSimultaneousRTs || (index == 0 && !target) || (target && !s) ||
      (s && !(s->desc().Usage & D3DUSAGE_RENDERTARGET)))
    hr = D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr)) {
    Rebind(m_state.renderTargets[index], s);
    if (index == 0) {
      // A new first target resets the viewport and the scissor rectangle to its size.
      m_state.viewport = {0, 0, s->desc().Width, s->desc().Height, 0.f, 1.f};
      m_state.scissor = {0, 0, static_cast<LONG>(s->desc().Width), static_cast<LONG>(s->desc().Height)};
    }
  }
  return Record("SetRenderTarget", hr, {index, P(target)});
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp || index >= kRenderTargets) return Record("GetRenderTarget", D3DERR_INVALIDCALL, {index});
  *pp = m_state.renderTargets[index];
  if (!*pp) return Record("GetRenderTarget", D3DERR_NOTFOUND, {index});
  (*pp)->AddRef();
  return Record("GetRenderTarget", S_OK, {index, P(*pp)});
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Surface* s = Mine(surface);
  HRESULT hr = S_OK;
  if ((surface && !s) || (s && !(s->desc().Usage & D3DUSAGE_DEPTHSTENCIL))) hr = D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr)) Rebind(m_state.depthStencil, s);
  return Record("SetDepthStencilSurface", hr, {P(surface)});
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("GetDepthStencilSurface", D3DERR_INVALIDCALL, {0});
  *pp = m_state.depthStencil;
  if (!*pp) return Record("GetDepthStencilSurface", D3DERR_NOTFOUND, {});
  (*pp)->AddRef();
  return Record("GetDepthStencilSurface", S_OK, {P(*pp)});
}

HRESULT Device::BeginScene() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = m_inScene ? D3DERR_INVALIDCALL : S_OK;
  m_inScene = true;
  return Record("BeginScene", hr, {});
}

HRESULT Device::EndScene() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = m_inScene ? S_OK : D3DERR_INVALIDCALL;
  m_inScene = false;
  if (m_renderer) m_renderer->SceneEnded();
  return Record("EndScene", hr, {});
}

// ---- transforms, viewport, material, lights, clip planes ----

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m || !ValidTransform(state))
    return Record("SetTransform", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  m_state.transforms[state] = *m;
  return Record("SetTransform", S_OK, {static_cast<uint64_t>(state), P(m)});
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m || !ValidTransform(state))
    return Record("GetTransform", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  auto it = m_state.transforms.find(state);
  *m = it == m_state.transforms.end() ? kIdentity : it->second;
  return Record("GetTransform", S_OK, {static_cast<uint64_t>(state), P(m)});
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m || !ValidTransform(state))
    return Record("MultiplyTransform", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  auto it = m_state.transforms.find(state);
  const D3DMATRIX a = it == m_state.transforms.end() ? kIdentity : it->second;
  D3DMATRIX r;
  // The new matrix goes first: result = m * current.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] =
          m->m[i][0] * a.m[0][j] + m->m[i][1] * a.m[1][j] + m->m[i][2] * a.m[2][j] + m->m[i][3] * a.m[3][j];
  m_state.transforms[state] = r;
  return Record("MultiplyTransform", S_OK, {static_cast<uint64_t>(state), P(m)});
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const Surface* rt = m_state.renderTargets[0];
  if (!vp || !vp->Width || !vp->Height || static_cast<uint64_t>(vp->X) + vp->Width > rt->desc().Width ||
      static_cast<uint64_t>(vp->Y) + vp->Height > rt->desc().Height || vp->MinZ < 0.f || vp->MaxZ > 1.f ||
      vp->MinZ > vp->MaxZ)
    return Record("SetViewport", D3DERR_INVALIDCALL, {P(vp)});
  m_state.viewport = *vp;
  return Record("SetViewport", S_OK, {vp->X, vp->Y, vp->Width, vp->Height});
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!vp) return Record("GetViewport", D3DERR_INVALIDCALL, {0});
  *vp = m_state.viewport;
  return Record("GetViewport", S_OK, {P(vp)});
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!material) return Record("SetMaterial", D3DERR_INVALIDCALL, {0});
  m_state.material = *material;
  return Record("SetMaterial", S_OK, {P(material)});
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!material) return Record("GetMaterial", D3DERR_INVALIDCALL, {0});
  *material = m_state.material;
  return Record("GetMaterial", S_OK, {P(material)});
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::SetLight", &fault))
    return Record("SetLight", static_cast<HRESULT>(fault), {index, P(light)});
  if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL || light->Range < 0.f)
    return Record("SetLight", D3DERR_INVALIDCALL, {index});
  auto it = m_state.lights.find(index);
  if (it == m_state.lights.end())
    m_state.lights[index] = {*light, FALSE};
  else
    it->second.light = *light;
  return Record("SetLight", S_OK, {index, P(light)});
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_state.lights.find(index);
  if (!light || it == m_state.lights.end()) return Record("GetLight", D3DERR_INVALIDCALL, {index});
  *light = it->second.light;
  return Record("GetLight", S_OK, {index, P(light)});
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::LightEnable", &fault))
    return Record("LightEnable", static_cast<HRESULT>(fault), {index, static_cast<uint64_t>(enable)});
  auto it = m_state.lights.find(index);
  if (it == m_state.lights.end()) {
    // Enabling a light never set gives it the platform's default: white, directional along +z.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.f, 1.f, 1.f, 0.f};
    light.Direction = {0.f, 0.f, 1.f};
    it = m_state.lights.emplace(index, LightSlot{light, FALSE}).first;
  }
  if (enable) {
    UINT active = 0;
    for (const auto& l : m_state.lights) active += (l.second.enabled && l.first != index) ? 1 : 0;
    if (active >= m_caps.MaxActiveLights) return Record("LightEnable", D3DERR_INVALIDCALL, {index, 1});
  }
  it->second.enabled = enable ? TRUE : FALSE;
  return Record("LightEnable", S_OK, {index, static_cast<uint64_t>(enable)});
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_state.lights.find(index);
  if (!enable || it == m_state.lights.end()) return Record("GetLightEnable", D3DERR_INVALIDCALL, {index});
  *enable = it->second.enabled;
  return Record("GetLightEnable", S_OK, {index});
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!plane || index >= std::min<DWORD>(kClipPlanes, m_caps.MaxUserClipPlanes))
    return Record("SetClipPlane", D3DERR_INVALIDCALL, {index});
  std::copy(plane, plane + 4, m_state.clipPlanes[index].begin());
  return Record("SetClipPlane", S_OK,
                {index, FloatBits(plane[0]), FloatBits(plane[1]), FloatBits(plane[2]), FloatBits(plane[3])});
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!plane || index >= kClipPlanes) return Record("GetClipPlane", D3DERR_INVALIDCALL, {index});
  std::copy(m_state.clipPlanes[index].begin(), m_state.clipPlanes[index].end(), plane);
  return Record("GetClipPlane", S_OK, {index});
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* status) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!status) return Record("SetClipStatus", D3DERR_INVALIDCALL, {0});
  m_state.clipStatus = *status;
  return Record("SetClipStatus", S_OK, {status->ClipUnion, status->ClipIntersection});
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* status) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!status) return Record("GetClipStatus", D3DERR_INVALIDCALL, {0});
  *status = m_state.clipStatus;
  return Record("GetClipStatus", S_OK, {});
}

// ---- states ----

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (static_cast<DWORD>(state) >= D3DRS_COUNT)
    return Record("SetRenderState", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state), value});
  m_state.renderStates[state] = value;
  return Record("SetRenderState", S_OK, {static_cast<uint64_t>(state), value});
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!value || static_cast<DWORD>(state) >= D3DRS_COUNT)
    return Record("GetRenderState", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::GetRenderState", &fault))
    return Record("GetRenderState", static_cast<HRESULT>(fault), {static_cast<uint64_t>(state)});
  *value = m_state.renderStates[state];
  return Record("GetRenderState", S_OK, {static_cast<uint64_t>(state), *value});
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (stage >= kStages || static_cast<DWORD>(type) >= D3DTSS_COUNT)
    return Record("SetTextureStageState", D3DERR_INVALIDCALL, {stage, static_cast<uint64_t>(type), value});
  m_state.stageStates[stage][type] = value;
  return Record("SetTextureStageState", S_OK, {stage, static_cast<uint64_t>(type), value});
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!value || stage >= kStages || static_cast<DWORD>(type) >= D3DTSS_COUNT)
    return Record("GetTextureStageState", D3DERR_INVALIDCALL, {stage, static_cast<uint64_t>(type)});
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::GetTextureStageState", &fault))
    return Record("GetTextureStageState", static_cast<HRESULT>(fault), {stage, static_cast<uint64_t>(type)});
  *value = m_state.stageStates[stage][type];
  return Record("GetTextureStageState", S_OK, {stage, static_cast<uint64_t>(type), *value});
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int slot = SamplerSlot(sampler);
  if (slot < 0 || type < D3DSAMP_ADDRESSU || static_cast<DWORD>(type) >= D3DSAMP_COUNT)
    return Record("SetSamplerState", D3DERR_INVALIDCALL, {sampler, static_cast<uint64_t>(type), value});
  m_state.samplerStates[slot][type] = value;
  return Record("SetSamplerState", S_OK, {sampler, static_cast<uint64_t>(type), value});
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int slot = SamplerSlot(sampler);
  if (!value || slot < 0 || static_cast<DWORD>(type) >= D3DSAMP_COUNT)
    return Record("GetSamplerState", D3DERR_INVALIDCALL, {sampler, static_cast<uint64_t>(type)});
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::GetSamplerState", &fault))
    return Record("GetSamplerState", static_cast<HRESULT>(fault), {sampler, static_cast<uint64_t>(type)});
  *value = m_state.samplerStates[slot][type];
  return Record("GetSamplerState", S_OK, {sampler, static_cast<uint64_t>(type), *value});
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int slot = SamplerSlot(stage);
  TextureBase* t = AsTexture(texture);
  if (slot < 0 || (texture && !t) || (t && t->device() != this) || (t && t->pool() == D3DPOOL_SYSTEMMEM) ||
      (t && t->pool() == D3DPOOL_SCRATCH))
    return Record("SetTexture", D3DERR_INVALIDCALL, {stage, P(texture)});
  Rebind(m_state.textures[slot], t);
  return Record("SetTexture", S_OK, {stage, P(texture)});
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int slot = SamplerSlot(stage);
  if (!pp || slot < 0) return Record("GetTexture", D3DERR_INVALIDCALL, {stage});
  TextureBase* t = m_state.textures[slot];
  *pp = t ? dynamic_cast<IDirect3DBaseTexture9*>(t) : nullptr;
  if (*pp) (*pp)->AddRef();
  return Record("GetTexture", S_OK, {stage, P(*pp)});
}

HRESULT Device::ValidateDevice(DWORD* passes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int64_t fault = 0;
  HRESULT hr = ValidateAnswer(passes);
  if (SUCCEEDED(hr) && TakeFault("IDirect3DDevice9::ValidateDevice", &fault)) {
    hr = static_cast<HRESULT>(fault);
    *passes = 0;
  }
  return Record("ValidateDevice", hr, {P(passes)});
}

HRESULT Device::SetScissorRect(const RECT* r) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!r || r->left > r->right || r->top > r->bottom)
    return Record("SetScissorRect", D3DERR_INVALIDCALL, {P(r)});
  m_state.scissor = *r;
  return Record("SetScissorRect", S_OK,
                {static_cast<uint64_t>(r->left), static_cast<uint64_t>(r->top),
                 static_cast<uint64_t>(r->right), static_cast<uint64_t>(r->bottom)});
}

HRESULT Device::GetScissorRect(RECT* r) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!r) return Record("GetScissorRect", D3DERR_INVALIDCALL, {0});
  *r = m_state.scissor;
  return Record("GetScissorRect", S_OK, {P(r)});
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Only a mixed-mode device may switch.
  if (!(m_behavior & D3DCREATE_MIXED_VERTEXPROCESSING))
    return Record("SetSoftwareVertexProcessing", D3DERR_INVALIDCALL, {static_cast<uint64_t>(software)});
  m_state.softwareVertexProcessing = software ? TRUE : FALSE;
  return Record("SetSoftwareVertexProcessing", S_OK, {static_cast<uint64_t>(software)});
}

BOOL Device::GetSoftwareVertexProcessing() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Record("GetSoftwareVertexProcessing", S_OK, {});
  return (m_behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : m_state.softwareVertexProcessing;
}

HRESULT Device::SetNPatchMode(float segments) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_state.nPatchSegments = segments;
  return Record("SetNPatchMode", S_OK, {FloatBits(segments)});
}

float Device::GetNPatchMode() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Record("GetNPatchMode", S_OK, {});
  return m_state.nPatchSegments;
}

// ---- vertex input ----

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* d = dynamic_cast<VertexDeclaration*>(decl);
  if (decl && !d) return Record("SetVertexDeclaration", D3DERR_INVALIDCALL, {P(decl)});
  Rebind(m_state.declaration, d);
  if (d) m_state.fvf = 0;
  return Record("SetVertexDeclaration", S_OK, {P(decl)});
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("GetVertexDeclaration", D3DERR_INVALIDCALL, {0});
  *pp = m_state.declaration;
  if (*pp) (*pp)->AddRef();
  return Record("GetVertexDeclaration", S_OK, {P(*pp)});
}

HRESULT Device::SetFVF(DWORD fvf) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_state.fvf = fvf;
  if (fvf) Rebind(m_state.declaration, static_cast<VertexDeclaration*>(nullptr));
  return Record("SetFVF", S_OK, {fvf});
}

HRESULT Device::GetFVF(DWORD* fvf) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!fvf) return Record("GetFVF", D3DERR_INVALIDCALL, {0});
  *fvf = m_state.fvf;
  return Record("GetFVF", S_OK, {*fvf});
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* s = dynamic_cast<VertexShader*>(shader);
  if (shader && !s) return Record("SetVertexShader", D3DERR_INVALIDCALL, {P(shader)});
  Rebind(m_state.vertexShader, s);
  return Record("SetVertexShader", S_OK, {P(shader)});
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("GetVertexShader", D3DERR_INVALIDCALL, {0});
  *pp = m_state.vertexShader;
  if (*pp) (*pp)->AddRef();
  return Record("GetVertexShader", S_OK, {P(*pp)});
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* s = dynamic_cast<PixelShader*>(shader);
  if (shader && !s) return Record("SetPixelShader", D3DERR_INVALIDCALL, {P(shader)});
  Rebind(m_state.pixelShader, s);
  return Record("SetPixelShader", S_OK, {P(shader)});
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("GetPixelShader", D3DERR_INVALIDCALL, {0});
  *pp = m_state.pixelShader;
  if (*pp) (*pp)->AddRef();
  return Record("GetPixelShader", S_OK, {P(*pp)});
}

UINT Device::FloatConstantLimit(bool pixel) const {
  if (!pixel) return std::min<UINT>(kFloatConstants, std::max<DWORD>(m_caps.MaxVertexShaderConst, 96));
  const DWORD major = D3DSHADER_VERSION_MAJOR(m_caps.PixelShaderVersion);
  return major >= 3 ? 224 : major == 2 ? 32 : 8;
}

namespace {

template <class T>
HRESULT SetConstants(std::vector<T>& store, UINT perRegister, UINT limit, UINT start, const T* data,
                     UINT count) {
  if (!data || static_cast<uint64_t>(start) + count > limit) return D3DERR_INVALIDCALL;
  std::copy(data, data + static_cast<size_t>(count) * perRegister,
            store.begin() + static_cast<size_t>(start) * perRegister);
  return S_OK;
}

template <class T>
HRESULT GetConstants(const std::vector<T>& store, UINT perRegister, UINT limit, UINT start, T* data,
                     UINT count) {
  if (!data || static_cast<uint64_t>(start) + count > limit) return D3DERR_INVALIDCALL;
  std::copy(store.begin() + static_cast<size_t>(start) * perRegister,
            store.begin() + static_cast<size_t>(start + count) * perRegister, data);
  return S_OK;
}

}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("SetVertexShaderConstantF",
                SetConstants(m_state.vsF, 4, FloatConstantLimit(false), start, data, count),
                {start, P(data), count});
}
HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("GetVertexShaderConstantF",
                GetConstants(m_state.vsF, 4, FloatConstantLimit(false), start, data, count),
                {start, P(data), count});
}
HRESULT Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("SetVertexShaderConstantI", SetConstants(m_state.vsI, 4, kIntConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("GetVertexShaderConstantI", GetConstants(m_state.vsI, 4, kIntConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("SetVertexShaderConstantB", SetConstants(m_state.vsB, 1, kBoolConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("GetVertexShaderConstantB", GetConstants(m_state.vsB, 1, kBoolConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("SetPixelShaderConstantF",
                SetConstants(m_state.psF, 4, FloatConstantLimit(true), start, data, count),
                {start, P(data), count});
}
HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("GetPixelShaderConstantF",
                GetConstants(m_state.psF, 4, FloatConstantLimit(true), start, data, count),
                {start, P(data), count});
}
HRESULT Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("SetPixelShaderConstantI", SetConstants(m_state.psI, 4, kIntConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("GetPixelShaderConstantI", GetConstants(m_state.psI, 4, kIntConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("SetPixelShaderConstantB", SetConstants(m_state.psB, 1, kBoolConstants, start, data, count),
                {start, P(data), count});
}
HRESULT Device::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return Record("GetPixelShaderConstantB", GetConstants(m_state.psB, 1, kBoolConstants, start, data, count),
                {start, P(data), count});
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* vb = dynamic_cast<VertexBuffer*>(buffer);
  if (vb && vb->device() != this) vb = nullptr;
  if (stream >= std::min<DWORD>(kStreams, m_caps.MaxStreams) || (buffer && !vb) ||
      stride > m_caps.MaxStreamStride || (offset && !(m_caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) ||
      offset % 4)
    return Record("SetStreamSource", D3DERR_INVALIDCALL, {stream, P(buffer), offset, stride});
  Rebind(m_state.streams[stream].buffer, vb);
  m_state.streams[stream].offset = offset;
  m_state.streams[stream].stride = stride;
  return Record("SetStreamSource", S_OK, {stream, P(buffer), offset, stride});
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** pp, UINT* offset, UINT* stride) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp || !offset || !stride || stream >= kStreams)
    return Record("GetStreamSource", D3DERR_INVALIDCALL, {stream});
  *pp = m_state.streams[stream].buffer;
  if (*pp) (*pp)->AddRef();
  *offset = m_state.streams[stream].offset;
  *stride = m_state.streams[stream].stride;
  return Record("GetStreamSource", S_OK, {stream});
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (stream >= kStreams || (setting & 0x3FFFFFFF) == 0)
    return Record("SetStreamSourceFreq", D3DERR_INVALIDCALL, {stream, setting});
  m_state.streams[stream].frequency = setting;
  return Record("SetStreamSourceFreq", S_OK, {stream, setting});
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!setting || stream >= kStreams) return Record("GetStreamSourceFreq", D3DERR_INVALIDCALL, {stream});
  *setting = m_state.streams[stream].frequency;
  return Record("GetStreamSourceFreq", S_OK, {stream});
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* ib = dynamic_cast<IndexBuffer*>(buffer);
  if (ib && ib->device() != this) ib = nullptr;
  if (buffer && !ib) return Record("SetIndices", D3DERR_INVALIDCALL, {P(buffer)});
  Rebind(m_state.indices, ib);
  return Record("SetIndices", S_OK, {P(buffer)});
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("GetIndices", D3DERR_INVALIDCALL, {0});
  *pp = m_state.indices;
  if (*pp) (*pp)->AddRef();
  return Record("GetIndices", S_OK, {P(*pp)});
}

// ---- draws ----

void Device::Render(D3DPRIMITIVETYPE type, INT baseVertex, UINT firstVertex, UINT vertexCount, UINT startIndex,
                    UINT primitives, const void* vertexData, UINT stride, const void* indexData,
                    D3DFORMAT indexFormat) {
  if (render::GlUse gl(m_renderer.get()); gl)
    gl->Draw(type, baseVertex, firstVertex, vertexCount, startIndex, primitives, vertexData, stride, indexData,
             indexFormat);
}

// Each stream the vertex input reads must be bound and hold vertices firstVertex .. + count.
HRESULT Device::ValidateStreams(UINT firstVertex, UINT vertexCount, bool upDraw) {
  std::array<UINT, kStreams> needed{};  // bytes one vertex reads from each stream
  if (m_state.declaration) {
    for (const D3DVERTEXELEMENT9& e : m_state.declaration->elements())
      needed[e.Stream] = std::max(needed[e.Stream], static_cast<UINT>(e.Offset) + DeclTypeSize(e.Type));
  } else if (m_state.fvf) {
    needed[0] = FvfSize(m_state.fvf);
  } else {
    return D3DERR_INVALIDCALL;  // no vertex format
  }
  for (UINT s = 0; s < kStreams; ++s) {
    if (!needed[s] || (upDraw && s == 0)) continue;
    const DeviceState::Stream& stream = m_state.streams[s];
    if (!stream.buffer) return D3DERR_INVALIDCALL;
    const bool instanceData = (stream.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    const uint64_t last = instanceData ? 0 : static_cast<uint64_t>(firstVertex) + vertexCount - 1;
    if (stream.offset + last * stream.stride + needed[s] > stream.buffer->size()) return D3DERR_INVALIDCALL;
  }
  return S_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitives) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = S_OK;
  const UINT vertices = VertexCount(type, primitives);
  if (!m_inScene || !vertices || primitives > m_caps.MaxPrimitiveCount)
    hr = D3DERR_INVALIDCALL;
  else
    hr = ValidateStreams(startVertex, vertices, false);
  if (SUCCEEDED(hr)) Render(type, 0, startVertex, vertices, ~0u, primitives, nullptr, 0, nullptr, D3DFMT_UNKNOWN);
  Record("DrawPrimitive", hr, {static_cast<uint64_t>(type), startVertex, primitives});
  return RecordDraw("DrawPrimitive", type, hr, [&](platform_testing::DrawRecord& r) {
    r.startVertex = startVertex;
    r.primitiveCount = primitives;
    r.numVertices = vertices;
  });
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT primitives) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = S_OK;
  const UINT indexCount = VertexCount(type, primitives);
  IndexBuffer* ib = m_state.indices;
  if (!m_inScene || !indexCount || !numVertices || !ib || primitives > m_caps.MaxPrimitiveCount ||
      static_cast<int64_t>(baseVertex) + minIndex < 0) {
    hr = D3DERR_INVALIDCALL;
  } else {
    const UINT indexSize = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
    if ((static_cast<uint64_t>(startIndex) + indexCount) * indexSize > ib->size()) hr = D3DERR_INVALIDCALL;
    // Every index, moved by the base vertex, must name a vertex inside the bound streams.
    if (SUCCEEDED(hr)) {
      const UINT maxIndex = ib->Range(startIndex, indexCount).highest;
      const int64_t lastVertex =
          static_cast<int64_t>(baseVertex) +
          std::max<int64_t>(maxIndex, static_cast<int64_t>(minIndex) + numVertices - 1);
      if (lastVertex < 0) hr = D3DERR_INVALIDCALL;
      if (SUCCEEDED(hr)) hr = ValidateStreams(0, static_cast<UINT>(lastVertex + 1), false);
    }
  }
  if (SUCCEEDED(hr)) Render(type, baseVertex, 0, 0, startIndex, primitives, nullptr, 0, nullptr, D3DFMT_UNKNOWN);
  Record("DrawIndexedPrimitive", hr,
         {static_cast<uint64_t>(type), static_cast<uint64_t>(baseVertex), minIndex, numVertices, startIndex,
          primitives});
  return RecordDraw("DrawIndexedPrimitive", type, hr, [&](platform_testing::DrawRecord& r) {
    r.baseVertexIndex = baseVertex;
    r.minVertexIndex = minIndex;
    r.numVertices = numVertices;
    r.startIndex = startIndex;
    r.primitiveCount = primitives;
  });
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const UINT vertices = VertexCount(type, primitives);
  HRESULT hr = S_OK;
  if (!m_inScene || !vertices || !data || !stride || primitives > m_caps.MaxPrimitiveCount)
    hr = D3DERR_INVALIDCALL;
  else
    hr = ValidateStreams(0, vertices, true);
  if (SUCCEEDED(hr)) Render(type, 0, 0, vertices, ~0u, primitives, data, stride, nullptr, D3DFMT_UNKNOWN);
  Record("DrawPrimitiveUP", hr, {static_cast<uint64_t>(type), primitives, P(data), stride});
  if (SUCCEEDED(hr)) {
    // The platform leaves stream 0 unbound after a draw from user memory.
    Rebind(m_state.streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
    m_state.streams[0].offset = m_state.streams[0].stride = 0;
  }
  hr = RecordDraw("DrawPrimitiveUP", type, hr, [&](platform_testing::DrawRecord& r) {
    r.primitiveCount = primitives;
    r.numVertices = vertices;
    r.upStride = stride;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    r.vertexData.assign(bytes, bytes + static_cast<size_t>(vertices) * stride);
  });
  if (SUCCEEDED(hr) && Journalled() && !draws.empty()) draws.back().streams[0] = {nullptr, 0, stride, m_state.streams[0].frequency};
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                       UINT primitives, const void* indexData, D3DFORMAT indexFormat,
                                       const void* vertexData, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const UINT indexCount = VertexCount(type, primitives);
  HRESULT hr = S_OK;
  if (!m_inScene || !indexCount || !indexData || !vertexData || !stride || !numVertices ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) ||
      primitives > m_caps.MaxPrimitiveCount)
    hr = D3DERR_INVALIDCALL;
  else
    hr = ValidateStreams(0, minIndex + numVertices, true);
  const UINT indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  if (SUCCEEDED(hr)) {
    const uint8_t* ip = static_cast<const uint8_t*>(indexData);
    const IndexRange range = IndexRangeOf(ip, indexCount, indexSize);
    if (range.lowest < minIndex || range.highest >= static_cast<uint64_t>(minIndex) + numVertices)
      hr = D3DERR_INVALIDCALL;
  }
  if (SUCCEEDED(hr))
    Render(type, 0, 0, minIndex + numVertices, ~0u, primitives, vertexData, stride, indexData, indexFormat);
  Record("DrawIndexedPrimitiveUP", hr,
         {static_cast<uint64_t>(type), minIndex, numVertices, primitives, P(indexData),
          static_cast<uint64_t>(indexFormat), P(vertexData), stride});
  if (SUCCEEDED(hr)) {
    // The platform leaves stream 0 and the indices unbound after a draw from user memory.
    Rebind(m_state.streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
    m_state.streams[0].offset = m_state.streams[0].stride = 0;
    Rebind(m_state.indices, static_cast<IndexBuffer*>(nullptr));
  }
  hr = RecordDraw("DrawIndexedPrimitiveUP", type, hr, [&](platform_testing::DrawRecord& r) {
    r.minVertexIndex = minIndex;
    r.numVertices = numVertices;
    r.primitiveCount = primitives;
    r.upStride = stride;
    const uint8_t* ip = static_cast<const uint8_t*>(indexData);
    r.indexData.assign(ip, ip + static_cast<size_t>(indexCount) * indexSize);
    const uint8_t* vp = static_cast<const uint8_t*>(vertexData);
    r.vertexData.assign(vp, vp + static_cast<size_t>(minIndex + numVertices) * stride);
  });
  if (SUCCEEDED(hr) && Journalled() && !draws.empty()) draws.back().streams[0] = {nullptr, 0, stride, m_state.streams[0].frequency};
  return hr;
}

}  // namespace d3d
}  // namespace layer
