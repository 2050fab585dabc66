// The headless device: its life, the journal, device loss, queries and presenting.
#include "d3d9/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/state.h"
#include "d3d9/formats.h"

namespace layer {
namespace d3d {
namespace {
std::mutex g_devicesMutex;
std::set<Device*> g_devices;

}  // namespace

// Packs the sampler numbers into consecutive slots: 0 to 15 stay as they are, and D3DDMAPSAMPLER
// (256) to D3DVERTEXTEXTURESAMPLER3 (260) become 16 to 20. Other numbers, such as 16 or 300, give
// -1, which must be tested for before the result is used as an index.
int SamplerSlot(DWORD sampler) {
  if (sampler < 16) return static_cast<int>(sampler);
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return static_cast<int>(16 + sampler - 256);
  return -1;
}

// Copies the set under the lock, so the caller can walk its own list while devices come and go.
// The copy takes no references and does not keep a device alive.
std::vector<Device*> AllDevices() {
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  return std::vector<Device*>(g_devices.begin(), g_devices.end());
}

// Refills the caller's vector, so one that is reused keeps its capacity. Journalled() runs with
// g_devicesMutex held.
void JournalledDevices(std::vector<Device*>* out) {
  out->clear();
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  for (Device* d : g_devices)
    if (d->Journalled()) out->push_back(d);
}

void RegisterDevice(Device* device) {
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  g_devices.insert(device);
}

void UnregisterDevice(Device* device) {
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  g_devices.erase(device);
}

// A null pointer, or a device that is not a Device, gives null.
Device* AsDevice(IDirect3DDevice9* device) { return dynamic_cast<Device*>(device); }

// ---- life ----

Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
               const std::vector<D3DPRESENT_PARAMETERS>& params)
    : m_d3d(d3d), m_adapter(adapter), m_type(type), m_focus(focus), m_behavior(behavior), m_params(params) {
  // The device keeps this reference until the end of its destructor. The steps below depend on
  // their order: SetDefaultStates binds the surfaces that CreateImplicitObjects makes, and
  // RegisterDevice comes last so that AllDevices does not hand out a half-built device. params
  // needs at least one entry, as m_params[0] is read without a test.
  m_d3d->AddRef();
  m_d3d->GetDeviceCaps(adapter, type, &m_caps);
  m_renderer = CreateDrawing(this);
  CreateImplicitObjects();
  SetDefaultStates();
  RegisterDevice(this);
}

Device::~Device() {
  // Leaves the registry first, so that AllDevices no longer finds a device that is being taken
  // apart. The bindings go before the implicit objects because they can point at them.
  UnregisterDevice(this);
  ReleaseBindings();
  DestroyImplicitObjects();
  // Objects kept only by a binding are gone now; anything left was leaked by the program.
  for (Child* child : std::vector<Child*>(m_children.begin(), m_children.end())) delete child;
  // The renderer goes after the children, so that a ForgetGpu call made while they are deleted
  // still finds it.
  m_renderer.reset();
  m_d3d->Release();
}

// Reads the surface back when the GPU holds the newer contents and otherwise returns at once. If
// DrawingUse tests false, the surface stays as it is.
void Device::FetchSurface(const Surface* surface) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!surface->gpu().gpuNewer) return;
  if (DrawingUse gl(m_renderer.get()); gl) gl->ReadBack(surface);
}

// Unlike FetchSurface this does not look at gpuNewer; PresentToFront tests it before the call.
void Device::FetchFront(SwapChain* chain) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (DrawingUse gl(m_renderer.get()); gl) gl->ReadFront(chain);
}

void ForgetShaderPrograms(Device* device, uint64_t serial) {
  std::lock_guard<std::recursive_mutex> lock(device->mutex());
  if (Drawing* r = device->renderer()) r->ForgetShader(serial);
}

void Device::ForgetGpu(unsigned name, bool buffer) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_renderer) m_renderer->Forget(name, buffer);
}

// A successful query hands out a new reference. A failed one clears *ppv, so the caller is not
// left with a stale pointer.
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
  // DropReference gives the count from before the drop: 2 returns 1, while 1 deletes the device
  // and returns 0. The result is worked out from the local because m_refs is gone after the
  // delete, and a count of 0 returns 0 instead of wrapping round.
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
    // Without public references a child is held internally, by the device or a binding, and is not
    // the program's to release.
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

// Makes one swap chain per entry of m_params, on consecutive adapters from m_adapter up, and a
// depth surface if the first entry asks for one. m_params must therefore be set before the call.
// No AddRefChild here, in contrast to CreateAdditionalSwapChain: the device itself owns these
// objects.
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

// Deletes without regard to reference counts, so the bindings must be released beforehand; Reset
// also refuses to get this far while the program holds an implicit object. Each object leaves
// m_children before its delete, so that the set keeps no dangling pointer.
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

void Device::ReleaseBindings() {
  ReleaseStates(m_state);
  for (Surface*& rt : m_state.renderTargets) Rebind(rt, static_cast<Surface*>(nullptr));
  Rebind(m_state.depthStencil, static_cast<Surface*>(nullptr));
}

// The platform's documented values after creation and after Reset.
void Device::SetDefaultStates() {
  // The old bindings are released before m_state is overwritten, or the references behind its
  // pointers would be lost.
  ReleaseBindings();
  DeviceState& s = m_state;
  s = DeviceState{};
  auto& rs = s.renderStates;
  // States not named below start at 0, which is FALSE for the switches among them.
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
  // Render states are DWORDs, so a float is stored by its bit pattern: 1.f becomes 0x3F800000, not
  // 1.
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
    // Only stage 0 is active: D3DTOP_DISABLE at stage 1 ends the texture cascade there.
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
  // DeviceState{} has just replaced the streams, so the frequency is set again; 1 means ordinary,
  // non-instanced vertex data.
  for (auto& stream : s.streams) stream.frequency = 1;

  Surface* back = m_swapChains[0]->backBuffer(0);
  Rebind(s.renderTargets[0], back);
  // m_autoDepth is null without EnableAutoDepthStencil, which leaves no depth surface bound, in
  // step with D3DZB_FALSE above.
  Rebind(s.depthStencil, m_autoDepth);
  // Viewport and scissor cover the whole back buffer: at 800 by 600 the viewport is 0, 0, 800, 600
  // with depth from 0 to 1.
  s.viewport = {0, 0, back->desc().Width, back->desc().Height, 0.f, 1.f};
  s.scissor = {0, 0, static_cast<LONG>(back->desc().Width), static_cast<LONG>(back->desc().Height)};
  m_inScene = false;
}

// ---- journal ----

HRESULT Device::Record(const char* name, HRESULT result, std::initializer_list<uint64_t> args) {
  // The result is passed through with or without a journal, so a method can end in return
  // Record(...). Many callers already hold m_mutex when it is locked again below, which is why it
  // has to be recursive.
  if (!Journalled()) return result;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  platform_testing::JournalCall call;
  call.name = name;
  call.args = args;
  call.result = result;
  calls.push_back(std::move(call));
  // Drops the oldest entries and a further quarter of the limit, so that the front erase does not
  // run on every call once the journal is full. With maxCalls 1000, entry 1001 removes 1 + 250 and
  // leaves 750.
  if (calls.size() > maxCalls)
    calls.erase(calls.begin(), calls.begin() + (calls.size() - maxCalls + maxCalls / 4));
  return result;
}

void Device::RecordText(const char* name, const std::string& text, std::initializer_list<uint64_t> args) {
  if (!Journalled()) return;
  // Held across Record and the write to calls.back(), so that no other thread's entry can slip in
  // between and receive the text.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Record(name, S_OK, args);
  calls.back().text = text;
}

// Copies the state as it stands at the draw, so later state changes do not alter the record.
// Objects are stored as plain pointers without a reference. Samplers and textures cover slots 0 to
// 15; the slots from 16 up that SamplerSlot gives are not part of the record.
void Device::FillSnapshot(platform_testing::DrawRecord* r) const {
  const DeviceState& s = m_state;
  r->renderStates = s.renderStates;
  r->stageStates = s.stageStates;
  for (UINT i = 0; i < 16; ++i) {
    r->samplerStates[i] = s.samplerStates[i];
    TextureBase* t = s.textures[i];
    // r->textures wants the COM interface, and the dynamic_cast finds it from the TextureBase side
    // of the object.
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
    // Lights are kept by index in a map, so an index that was not set is simply absent; it is
    // recorded as disabled with a zeroed light.
    auto it = s.lights.find(i);
    r->lightEnabled[i] = it != s.lights.end() && it->second.enabled;
    r->lights[i] = it != s.lights.end() ? it->second.light : D3DLIGHT9{};
  }
  for (UINT i = 0; i < kClipPlanes; ++i) r->clipPlanes[i] = s.clipPlanes[i];
}

// Ties the draw to the newest journal entry, so the draw call must be Recorded before this runs.
// Failed draws leave no record, and hr is returned unchanged.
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
      // Removing draws from the front shifts the indices that calls hold. With maxDraws 100, draw
      // 101 makes drop 1 + 25 = 26: a call that pointed at draw 100 now points at 74, and one that
      // pointed at 25 gets -1 because its record is gone.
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
  // Loss runs from None to Lost here, to NotReset in MakeRestorable, and back to None in a
  // successful Reset. A device already in NotReset stays there.
  if (m_loss == Loss::None) m_loss = Loss::Lost;
}

void Device::MakeRestorable() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Has an effect only on a lost device, so calling it on a working one does not force a Reset.
  if (m_loss == Loss::Lost) m_loss = Loss::NotReset;
}

HRESULT Device::TestCooperativeLevel() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Lost means wait, since Reset would be refused; NotReset means that Reset may now be tried.
  HRESULT hr = m_loss == Loss::None ? S_OK : m_loss == Loss::Lost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
  return Record("TestCooperativeLevel", hr, {});
}

// Does every check before it touches the device, so a refused Reset leaves bindings and implicit
// objects in place. Past the null and Lost tests, a refusal sets NotReset even if the device was
// working, and Present then fails until a Reset succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("Reset", D3DERR_INVALIDCALL, {0});
  if (m_loss == Loss::Lost) return Record("Reset", D3DERR_DEVICELOST, {P(pp)});
  int64_t fault = 0;
  // TakeFault lets a prepared result code stand in for the real outcome.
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
  // For an adapter-group device pp is an array with one entry per head, as many as at creation;
  // otherwise a single entry is read.
  const UINT heads = (m_behavior & D3DCREATE_ADAPTERGROUP_DEVICE) ? static_cast<UINT>(m_params.size()) : 1;
  std::vector<D3DPRESENT_PARAMETERS> params(pp, pp + heads);
  for (UINT head = 0; head < heads; ++head) {
    // Validates a copy, which reaches the caller's structure only after every head has passed.
    if (FAILED(m_d3d->ValidatePresentParameters(m_adapter + head, &params[head], m_focus))) {
      m_loss = Loss::NotReset;
      return Record("Reset", D3DERR_INVALIDCALL, {P(pp)});
    }
  }
  std::copy(params.begin(), params.end(), pp);
  // The order matters: bindings are released before the surfaces they point at are deleted,
  // m_params is replaced before CreateImplicitObjects reads it, and SetDefaultStates then binds
  // the new surfaces.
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
  // Usage above the total gives 0 instead of wrapping.
  const uint64_t free = total > used ? total - used : 0;
  Record("GetAvailableTextureMem", S_OK, {});
  // 0xFFF00000 is the largest whole megabyte count that fits a UINT, so 6 GB free is reported as
  // 4095 MB. The mask clears the low 20 bits: 5.5 MB becomes 5 MB.
  return static_cast<UINT>(std::min<uint64_t>(free, 0xFFF00000ull) & ~0xFFFFFull);  // whole megabytes
}

size_t Device::DefaultPoolBytes() const {
  // The const_cast is there because locking changes the mutex and the method is const.
  std::lock_guard<std::recursive_mutex> lock(const_cast<std::recursive_mutex&>(m_mutex));
  size_t bytes = 0;
  for (Child* child : m_children) {
    D3DPOOL pool;
    DWORD usage;
    D3DFORMAT format;
    UINT w, h, levels;
    child->Describe(&pool, &usage, &format, &w, &h, &levels);
    if (pool != D3DPOOL_DEFAULT) continue;
    // For buffers Describe puts the length in bytes into the width, so w is added as it is. Volume
    // textures work out their own size, and other children of unknown format add nothing. The
    // strcmp below is 0 for a cube texture, which selects the factor 6 for its faces.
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
  // The caller receives its own reference and has to release it.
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
  // A full-screen chain reports the mode it asked for, not the adapter's. A refresh rate of 0
  // means the default, so the adapter's rate stays.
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
  // The bitmap must be one of the layer's surfaces in A8R8G8B8, with the hot spot inside it: for
  // 32 by 32, x and y go up to 31. It is checked and journalled, not kept.
  if (!s || s->desc().Format != D3DFMT_A8R8G8B8 || x >= s->desc().Width || y >= s->desc().Height)
    hr = D3DERR_INVALIDCALL;
  return Record("SetCursorProperties", hr, {x, y, P(bitmap)});
}

void Device::SetCursorPosition(int X, int Y, DWORD Flags) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_cursorPos = {X, Y};
  // Negative coordinates are sign-extended in the journal: -1 is recorded as 0xFFFFFFFFFFFFFFFF.
  Record("SetCursorPosition", S_OK, {static_cast<uint64_t>(X), static_cast<uint64_t>(Y), Flags});
}

BOOL Device::ShowCursor(BOOL bShow) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The return value is the visibility before this call.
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
  // An additional chain has to be windowed; full-screen parameters are refused before validation.
  if (!pp->Windowed || FAILED(m_d3d->ValidatePresentParameters(m_adapter, pp, m_focus)))
    return Record("CreateAdditionalSwapChain", D3DERR_INVALIDCALL, {P(pp)});
  D3DDISPLAYMODE mode{};
  m_d3d->AdapterMode(m_adapter, &mode);
  // This chain is registered as a child but not added to m_swapChains, so Device::Present,
  // GetSwapChain and the chain count pass over it. AddRefChild gives the program the reference it
  // must release; it presents through PresentSwapChain.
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
  // The reference is the caller's, and while it is held Reset refuses, because the chain is
  // implicit.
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
  // Both loss states answer D3DERR_DEVICELOST here; TestCooperativeLevel is what tells them apart.
  if (m_loss != Loss::None)
    return Record("Present", D3DERR_DEVICELOST, {P(src), P(dst), P(window), P(dirty)});
  int64_t fault = 0;
  if (TakeFault("IDirect3DDevice9::Present", &fault))
    return Record("Present", static_cast<HRESULT>(fault), {P(src), P(dst), P(window), P(dirty)});
  // Presents the implicit chain of every head. The rectangles, window and dirty region go into the
  // journal but do not affect the copy.
  for (SwapChain* chain : m_swapChains) PresentToFront(chain);
  return Record("Present", S_OK, {P(src), P(dst), P(window), P(dirty), m_params[0].PresentationInterval});
}

// Tries the renderer first and falls back to a copy in CPU memory. DrawingUse lives only for the
// if statement, so it has ended before FetchFront opens its own.
void Device::PresentToFront(SwapChain* chain) {
  if (DrawingUse gl(m_renderer.get()); gl && gl->Present(chain)) return;
  if (chain->frontGpu().gpuNewer) FetchFront(chain);
  chain->CopyToFront();
  // Marks the CPU side of the front as the newer one, since the copy above bypassed the GPU.
  chain->frontGpu().cpuNewer = true;
}

HRESULT Device::PresentSwapChain(SwapChain* chain, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_loss != Loss::None)
    return Record("IDirect3DSwapChain9::Present", D3DERR_DEVICELOST, {P(chain), flags});
  int64_t fault = 0;
  if (TakeFault("IDirect3DSwapChain9::Present", &fault))
    return Record("IDirect3DSwapChain9::Present", static_cast<HRESULT>(fault), {P(chain), flags});
  // Touches this chain alone, whereas Device::Present goes through all the implicit ones.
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
  // Just the chain index is checked here; status is passed on untested to the chain, whose result
  // is journalled and returned.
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
  // The method returns nothing, so a null ramp or a bad index is ignored, yet the call is still
  // journalled as S_OK.
  if (ramp && iSwapChain < m_swapChains.size()) m_swapChains[iSwapChain]->gamma = *ramp;
  Record("SetGammaRamp", S_OK, {iSwapChain, flags, P(ramp)});
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* ramp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // On a null ramp or a bad index nothing is written, and the caller's structure keeps its old
  // contents.
  if (ramp && iSwapChain < m_swapChains.size()) *ramp = m_swapChains[iSwapChain]->gamma;
  Record("GetGammaRamp", S_OK, {iSwapChain, P(ramp)});
}

}  // namespace d3d
}  // namespace layer
