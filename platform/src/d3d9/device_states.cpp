// The headless device's states and bindings (targets, transforms, lights, render, stage and
// sampler states, vertex input, shader constants) and its draws.
#include <algorithm>
#include <cstring>

#include "base/state.h"
#include "d3d9/device.h"
#include "d3d9/formats.h"

namespace layer {
namespace d3d {
namespace {

// Checks Direct3D 9 calls, stores what they set in m_state and reads it back for the getters and
// the draws. The public methods lock m_mutex first, test their arguments, change m_state only once
// the tests pass, and give the outcome to Record under the method's name. Bound objects are
// swapped into their slots through Rebind. A draw needs an open scene, and its vertex input is
// checked against the bound buffers before Render hands it to the renderer; it is then recorded a
// second time through RecordDraw with its own details.
const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// Accepts the view and projection matrices, the eight texture matrices, and 256 to 511, which are
// the 256 world matrices that D3DTS_WORLDMATRIX(0) to D3DTS_WORLDMATRIX(255) name. The transform
// methods call this before touching the map, so no other key gets in.
bool ValidTransform(DWORD state) {
  return state == D3DTS_VIEW || state == D3DTS_PROJECTION ||
         (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) || (state >= 256 && state <= 511);
}

// Turns a primitive count into the number of vertices, or of indices for an indexed draw. Ten
// triangles take 30 as a list but 12 as a strip or fan, since each triangle after the first adds
// one vertex. An unknown type gives 0, which the draws refuse.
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

// Bytes taken by one vertex element, with the table in D3DDECLTYPE order: entry 2 is FLOAT3 with
// 12 bytes, entry 16 is FLOAT16_4 with 8. Types past the table, such as D3DDECLTYPE_UNUSED, count
// as 0 bytes, so the order of the entries must not change.
UINT DeclTypeSize(BYTE type) {
  static const UINT kSizes[17] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < 17 ? kSizes[type] : 0;
}

}  // namespace

// ---- render targets ----

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
  // The mutex is recursive, so a thread that already holds it can enter another device method
  // without blocking itself.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Surface* s = Mine(target);
  HRESULT hr = S_OK;
  // Target 0 may be replaced but not cleared, while the other slots accept null to unbind. A
  // surface that Mine does not return, or one created without render target usage, is refused.
  // SetViewport reads target 0 without a null test and relies on this rule.
  if (index >= m_caps.NumSimultaneousRTs || (index == 0 && !target) || (target && !s) ||
      (s && !(s->desc().Usage & D3DUSAGE_RENDERTARGET)))
    hr = D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr)) {
    // Past the check above, s is null only for an index other than 0, so the size can be read
    // below without another test.
    Rebind(m_state.renderTargets[index], s);
    if (index == 0) {
      // A new first target resets the viewport and the scissor rectangle to its size.
      m_state.viewport = {0, 0, s->desc().Width, s->desc().Height, 0.f, 1.f};
      m_state.scissor = {0, 0, static_cast<LONG>(s->desc().Width), static_cast<LONG>(s->desc().Height)};
    }
  }
  return Record("SetRenderTarget", hr, {index, P(target)});
}

// Hands out the bound surface with an added reference that the caller must release. An empty slot
// sets *pp to null and returns D3DERR_NOTFOUND, so a caller can tell it from a bad index or a null
// pp, which leave *pp unwritten.
HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp || index >= kRenderTargets) return Record("GetRenderTarget", D3DERR_INVALIDCALL, {index});
  *pp = m_state.renderTargets[index];
  if (!*pp) return Record("GetRenderTarget", D3DERR_NOTFOUND, {index});
  (*pp)->AddRef();
  return Record("GetRenderTarget", S_OK, {index, P(*pp)});
}

// Null is valid here and leaves the device without a depth buffer. Any other surface must come
// back from Mine and carry depth-stencil usage. Unlike a new first render target, a new depth
// surface leaves the viewport and scissor rectangle alone.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Surface* s = Mine(surface);
  HRESULT hr = S_OK;
  if ((surface && !s) || (s && !(s->desc().Usage & D3DUSAGE_DEPTHSTENCIL))) hr = D3DERR_INVALIDCALL;
  if (SUCCEEDED(hr)) Rebind(m_state.depthStencil, s);
  return Record("SetDepthStencilSurface", hr, {P(surface)});
}

// Same contract as GetRenderTarget: the caller owns the added reference, and with nothing bound
// *pp becomes null and the result is D3DERR_NOTFOUND.
HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** pp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!pp) return Record("GetDepthStencilSurface", D3DERR_INVALIDCALL, {0});
  *pp = m_state.depthStencil;
  if (!*pp) return Record("GetDepthStencilSurface", D3DERR_NOTFOUND, {});
  (*pp)->AddRef();
  return Record("GetDepthStencilSurface", S_OK, {P(*pp)});
}

// Scenes do not nest. A second BeginScene fails but leaves the first scene open, so draws go on
// working until EndScene. The result is taken from m_inScene before the flag is set; swapping
// those two lines would make every call fail.
HRESULT Device::BeginScene() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = m_inScene ? D3DERR_INVALIDCALL : S_OK;
  m_inScene = true;
  return Record("BeginScene", hr, {});
}

// As in BeginScene, the result is read before the flag changes. An EndScene without a scene
// reports D3DERR_INVALIDCALL, yet the renderer, when there is one, hears SceneEnded either way.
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
  // The null test comes first because the matrix is copied out of *m below. The caller's matrix
  // can change or go away once the call returns.
  if (!m || !ValidTransform(state))
    return Record("SetTransform", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  m_state.transforms[state] = *m;
  return Record("SetTransform", S_OK, {static_cast<uint64_t>(state), P(m)});
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m || !ValidTransform(state))
    return Record("GetTransform", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  // Looks the matrix up with find rather than operator[], so reading a transform that was never
  // set answers identity and adds no entry to the map.
  auto it = m_state.transforms.find(state);
  *m = it == m_state.transforms.end() ? kIdentity : it->second;
  return Record("GetTransform", S_OK, {static_cast<uint64_t>(state), P(m)});
}

// Combines the given matrix with the stored one, or with identity if none was set, in which case
// the result is simply m.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m || !ValidTransform(state))
    return Record("MultiplyTransform", D3DERR_INVALIDCALL, {static_cast<uint64_t>(state)});
  auto it = m_state.transforms.find(state);
  // A copy, not a reference into the map: each result element needs a whole column of the old
  // matrix, so the product is built in r from unchanged inputs and stored at the end.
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
  // Bound at all times once set, because SetRenderTarget refuses null for index 0.
  const Surface* rt = m_state.renderTargets[0];
  // The rectangle must have an area and lie inside target 0, with 0 <= MinZ <= MaxZ <= 1. The sums
  // are made in 64 bits because X = 0xFFFFFFFF with Width = 2 would wrap to 1 in 32 bits and pass.
  // On a 640 wide target, X = 600 allows a Width of up to 40.
  if (!vp || !vp->Width || !vp->Height || static_cast<uint64_t>(vp->X) + vp->Width > rt->desc().Width ||
      static_cast<uint64_t>(vp->Y) + vp->Height > rt->desc().Height || vp->MinZ < 0.f || vp->MaxZ > 1.f ||
      vp->MinZ > vp->MaxZ)
    return Record("SetViewport", D3DERR_INVALIDCALL, {P(vp)});
  m_state.viewport = *vp;
  return Record("SetViewport", S_OK, {vp->X, vp->Y, vp->Width, vp->Height});
}

// Returns the last accepted viewport, or the full size of target 0 if that target was set after
// it.
HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!vp) return Record("GetViewport", D3DERR_INVALIDCALL, {0});
  *vp = m_state.viewport;
  return Record("GetViewport", S_OK, {P(vp)});
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!material) return Record("SetMaterial", D3DERR_INVALIDCALL, {0});
  // The colours and power are stored as given, without a range check.
  m_state.material = *material;
  return Record("SetMaterial", S_OK, {P(material)});
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!material) return Record("GetMaterial", D3DERR_INVALIDCALL, {0});
  *material = m_state.material;
  return Record("GetMaterial", S_OK, {P(material)});
}

// Stores the light's properties without turning it on. Indices are map keys, so they can be sparse
// and are not limited by MaxActiveLights; that limit counts enabled lights and is applied in
// LightEnable.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int64_t fault = 0;
  // A fault from TakeFault becomes the result before the arguments are looked at, and no light is
  // stored. The state getters use the other order and test the arguments first.
  if (TakeFault("IDirect3DDevice9::SetLight", &fault))
    return Record("SetLight", static_cast<HRESULT>(fault), {index, P(light)});
  // D3DLIGHT_POINT to D3DLIGHT_DIRECTIONAL are the values 1 to 3, so a zeroed D3DLIGHT9 is refused
  // for its type.
  if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL || light->Range < 0.f)
    return Record("SetLight", D3DERR_INVALIDCALL, {index});
  // A new light starts disabled. For a known one only the properties are replaced, so a light that
  // is on stays on when the program updates it; overwriting the whole slot would switch it off.
  auto it = m_state.lights.find(index);
  if (it == m_state.lights.end())
    m_state.lights[index] = {*light, FALSE};
  else
    it->second.light = *light;
  return Record("SetLight", S_OK, {index, P(light)});
}

// Fails for an index that was never set, with *light left as it was. An index that was only passed
// to LightEnable does have a light, the default one made there.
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
  // The slot is added before the limit is checked, and for disabling as well as enabling. A
  // refused LightEnable on an unknown index therefore still leaves a disabled default light that
  // GetLight can read.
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
    // The light itself is left out of the count, so enabling one that is already on succeeds at
    // the limit. With a limit of 8 and eight lights on, repeating the call for one of them counts
    // 7 and passes, while a ninth light counts 8 and fails.
    for (const auto& l : m_state.lights) active += (l.second.enabled && l.first != index) ? 1 : 0;
    if (active >= m_caps.MaxActiveLights) return Record("LightEnable", D3DERR_INVALIDCALL, {index, 1});
  }
  // Stores exactly TRUE or FALSE whatever nonzero value came in; GetLightEnable returns this
  // stored form.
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
  // Two bounds apply: kClipPlanes keeps the index inside the array, and the caps value keeps a
  // program to the planes the device reports.
  if (!plane || index >= std::min<DWORD>(kClipPlanes, m_caps.MaxUserClipPlanes))
    return Record("SetClipPlane", D3DERR_INVALIDCALL, {index});
  std::copy(plane, plane + 4, m_state.clipPlanes[index].begin());
  // Records the bits of the four coefficients, because the argument list holds integers and a
  // plain conversion would drop the fractions.
  return Record("SetClipPlane", S_OK,
                {index, FloatBits(plane[0]), FloatBits(plane[1]), FloatBits(plane[2]), FloatBits(plane[3])});
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Only the array bound matters for reading, so a plane that the caps keep from being set can
  // still be read.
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
  // The cast to DWORD turns a negative enum value into a very large one, so a single comparison
  // keeps both ends of the array index in range.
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
  // Asked only after the arguments have passed, so a bad call gets D3DERR_INVALIDCALL whatever
  // fault is pending. On a fault *value stays unwritten, and a caller must look at the result
  // before using it.
  if (TakeFault("IDirect3DDevice9::GetRenderState", &fault))
    return Record("GetRenderState", static_cast<HRESULT>(fault), {static_cast<uint64_t>(state)});
  *value = m_state.renderStates[state];
  return Record("GetRenderState", S_OK, {static_cast<uint64_t>(state), *value});
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Both indices of the two-dimensional array are checked here; a stage of kStages or more never
  // reaches it.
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
  // Same order as in GetRenderState: arguments first, then the fault, and *value is written only
  // on success.
  if (TakeFault("IDirect3DDevice9::GetTextureStageState", &fault))
    return Record("GetTextureStageState", static_cast<HRESULT>(fault), {stage, static_cast<uint64_t>(type)});
  *value = m_state.stageStates[stage][type];
  return Record("GetTextureStageState", S_OK, {stage, static_cast<uint64_t>(type), *value});
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Sampler numbers are not used as array indices directly. SamplerSlot maps them to a slot, and a
  // negative answer means the number has none. Textures use the same mapping, so a texture and its
  // sampler states share a slot number.
  const int slot = SamplerSlot(sampler);
  // D3DSAMP_ADDRESSU is 1, the first real state, so type 0 is refused here.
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

// Binds a texture to a stage, or clears the stage when the pointer is null.
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int slot = SamplerSlot(stage);
  TextureBase* t = AsTexture(texture);
  // A texture must be one that AsTexture recognises, belong to this device, and live in a pool the
  // device can draw from. System memory and scratch textures are only sources for copies in
  // Direct3D 9, so they are refused.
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
  // The slot holds a TextureBase pointer, and dynamic_cast gets the COM interface back from the
  // same object. An empty stage is not an error, unlike an empty render target: the caller gets
  // null and S_OK.
  TextureBase* t = m_state.textures[slot];
  *pp = t ? dynamic_cast<IDirect3DBaseTexture9*>(t) : nullptr;
  if (*pp) (*pp)->AddRef();
  return Record("GetTexture", S_OK, {stage, P(*pp)});
}

HRESULT Device::ValidateDevice(DWORD* passes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int64_t fault = 0;
  // ValidateAnswer works out the real answer first. TakeFault is reached only if that succeeded,
  // because && stops at a failure; a fault then replaces the result and sets the pass count to 0.
  HRESULT hr = ValidateAnswer(passes);
  if (SUCCEEDED(hr) && TakeFault("IDirect3DDevice9::ValidateDevice", &fault)) {
    hr = static_cast<HRESULT>(fault);
    *passes = 0;
  }
  return Record("ValidateDevice", hr, {P(passes)});
}

HRESULT Device::SetScissorRect(const RECT* r) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Equal edges are allowed and give an empty rectangle. The rectangle is not compared with the
  // render target, so it may reach past it. A later change of target 0 replaces it.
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
  // A device created for software processing answers TRUE whatever is stored, since
  // SetSoftwareVertexProcessing refuses to change anything unless the device is in mixed mode.
  return (m_behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : m_state.softwareVertexProcessing;
}

// Accepts any float and keeps it for GetNPatchMode; the recorded argument holds its bits.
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
  // The cast gives null both for a null argument and for an object of another class. The next line
  // tells them apart and refuses only the second.
  auto* d = dynamic_cast<VertexDeclaration*>(decl);
  if (decl && !d) return Record("SetVertexDeclaration", D3DERR_INVALIDCALL, {P(decl)});
  Rebind(m_state.declaration, d);
  // A declaration and an FVF code exclude each other, so setting a declaration clears the code,
  // and SetFVF does the reverse. Passing null unbinds the declaration and leaves the code as it
  // is.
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
  // Only a nonzero code displaces the declaration. SetFVF(0) clears the code and keeps a bound
  // declaration, so the draws still have a vertex format. ValidateStreams looks at the declaration
  // first and depends on the two not being set together.
  if (fvf) Rebind(m_state.declaration, static_cast<VertexDeclaration*>(nullptr));
  return Record("SetFVF", S_OK, {fvf});
}

HRESULT Device::GetFVF(DWORD* fvf) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!fvf) return Record("GetFVF", D3DERR_INVALIDCALL, {0});
  *fvf = m_state.fvf;
  return Record("GetFVF", S_OK, {*fvf});
}

// Null unbinds the shader and succeeds; an object that is not a VertexShader is refused and the
// bound one stays. SetPixelShader follows the same rule.
HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto* s = dynamic_cast<VertexShader*>(shader);
  if (shader && !s) return Record("SetVertexShader", D3DERR_INVALIDCALL, {P(shader)});
  Rebind(m_state.vertexShader, s);
  return Record("SetVertexShader", S_OK, {P(shader)});
}

// With no shader bound the caller gets null and S_OK. Otherwise the caller must release the added
// reference.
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

// Number of float registers a program may address. For vertex shaders it is the caps value raised
// to at least 96 and then cut to kFloatConstants. For pixel shaders the major version decides: 3
// and up gives 224, 2 gives 32, and anything lower gives 8.
UINT Device::FloatConstantLimit(bool pixel) const {
  if (!pixel) return std::min<UINT>(kFloatConstants, std::max<DWORD>(m_caps.MaxVertexShaderConst, 96));
  const DWORD major = D3DSHADER_VERSION_MAJOR(m_caps.PixelShaderVersion);
  return major >= 3 ? 224 : major == 2 ? 32 : 8;
}

namespace {

// Copies count registers of perRegister values each into the store. With start = 2, count = 3 and
// perRegister = 4, 12 values land at positions 8 to 19. The range is checked as a whole, so a call
// that runs past the limit writes nothing, and the 64-bit sum keeps a huge start from wrapping
// round. The store must hold at least limit * perRegister values.
template <class T>
HRESULT SetConstants(std::vector<T>& store, UINT perRegister, UINT limit, UINT start, const T* data,
                     UINT count) {
  if (!data || static_cast<uint64_t>(start) + count > limit) return D3DERR_INVALIDCALL;
  std::copy(data, data + static_cast<size_t>(count) * perRegister,
            store.begin() + static_cast<size_t>(start) * perRegister);
  return S_OK;
}

// The mirror of SetConstants. The 32-bit start + count below cannot wrap, because the check has
// already shown the sum to be no more than limit.
template <class T>
HRESULT GetConstants(const std::vector<T>& store, UINT perRegister, UINT limit, UINT start, T* data,
                     UINT count) {
  if (!data || static_cast<uint64_t>(start) + count > limit) return D3DERR_INVALIDCALL;
  std::copy(store.begin() + static_cast<size_t>(start) * perRegister,
            store.begin() + static_cast<size_t>(start + count) * perRegister, data);
  return S_OK;
}

}  // namespace

// Float and integer registers hold four values each, so data must point to count * 4 of them.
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
// Integer registers have the fixed limit kIntConstants for both shader kinds, while the float
// limit follows the caps.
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
// A boolean register is a single BOOL, hence 1 value per register, and count is the number of
// BOOLs read from data.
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
// Pixel constants live in their own stores, so setting one never alters the vertex constant of the
// same number.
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
  // A buffer of another device is treated like one of the wrong class: vb becomes null while
  // buffer is not, and the check below refuses the call.
  if (vb && vb->device() != this) vb = nullptr;
  // A nonzero offset needs the stream offset capability and must be a multiple of 4. Null buffers
  // pass and unbind the stream, with their offset and stride still stored. If any test fails, the
  // stream keeps its buffer, offset and stride.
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
  // All three outputs are required, and none is written unless the call succeeds. A non-null
  // buffer comes back with a reference the caller must release.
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
  // The top two bits are the flags D3DSTREAMSOURCE_INDEXEDDATA and D3DSTREAMSOURCE_INSTANCEDATA;
  // the mask leaves the count, which must not be 0. So INSTANCEDATA | 1 passes and INSTANCEDATA
  // alone fails. The whole setting is stored, flags included, for ValidateStreams to test.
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
  // As in SetStreamSource, a buffer from another device is turned into null here so that the next
  // line refuses it, while a null argument unbinds the indices.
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
  // The renderer draws only if the DrawingUse object tests true, and it stays in scope for the
  // whole Draw call. Nothing is returned, so whether anything was drawn does not affect the result
  // the program sees.
  if (DrawingUse gl(m_renderer.get()); gl)
    gl->Draw(type, baseVertex, firstVertex, vertexCount, startIndex, primitives, vertexData, stride, indexData,
             indexFormat);
}

// Each stream the vertex input reads must be bound and hold vertices firstVertex .. + count.
HRESULT Device::ValidateStreams(UINT firstVertex, UINT vertexCount, bool upDraw) {
  // Stays 0 for streams the format does not read, and those are skipped below whether or not a
  // buffer is bound to them.
  std::array<UINT, kStreams> needed{};  // bytes one vertex reads from each stream
  if (m_state.declaration) {
    // The furthest byte any element reaches decides the need, not the sum of the sizes, as
    // elements may overlap or leave gaps. A FLOAT3 at offset 0 and a D3DCOLOR at offset 12 give
    // max(12, 16) = 16.
    for (const D3DVERTEXELEMENT9& e : m_state.declaration->elements())
      needed[e.Stream] = std::max(needed[e.Stream], static_cast<UINT>(e.Offset) + DeclTypeSize(e.Type));
  } else if (m_state.fvf) {
    needed[0] = FvfSize(m_state.fvf);
  } else {
    return D3DERR_INVALIDCALL;  // no vertex format
  }
  for (UINT s = 0; s < kStreams; ++s) {
    // A draw from user memory takes stream 0 from the caller's pointer, so no buffer is needed
    // there. The other streams must still be bound.
    if (!needed[s] || (upDraw && s == 0)) continue;
    const DeviceState::Stream& stream = m_state.streams[s];
    if (!stream.buffer) return D3DERR_INVALIDCALL;
    const bool instanceData = (stream.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    // Instance data does not advance with each vertex, so only its first element is checked. For
    // other streams this is the last vertex read; callers pass a vertexCount of at least 1, or the
    // subtraction would go wrong.
    const uint64_t last = instanceData ? 0 : static_cast<uint64_t>(firstVertex) + vertexCount - 1;
    // The last vertex needs only the bytes it reads, not a full stride. Three vertices with stride
    // 16 that read 12 bytes each need 2 * 16 + 12 = 44 bytes, not 48. Working in 64 bits keeps
    // large products from wrapping.
    if (stream.offset + last * stream.stride + needed[s] > stream.buffer->size()) return D3DERR_INVALIDCALL;
  }
  return S_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitives) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = S_OK;
  const UINT vertices = VertexCount(type, primitives);
  // A vertex count of 0 catches unknown primitive types. These cheap tests come before
  // ValidateStreams, which relies on the count not being 0.
  if (!m_inScene || !vertices || primitives > m_caps.MaxPrimitiveCount)
    hr = D3DERR_INVALIDCALL;
  else
    hr = ValidateStreams(startVertex, vertices, false);
  // ~0u stands in for the start index where a draw has no bound index range, and the null pointers
  // mean that no data comes from user memory.
  if (SUCCEEDED(hr)) Render(type, 0, startVertex, vertices, ~0u, primitives, nullptr, 0, nullptr, D3DFMT_UNKNOWN);
  // Two records are made: the plain call here, and the draw with its details through RecordDraw.
  // Failed draws go through both as well, with their error.
  Record("DrawPrimitive", hr, {static_cast<uint64_t>(type), startVertex, primitives});
  return RecordDraw("DrawPrimitive", type, hr, [&](platform_testing::DrawRecord& r) {
    r.startVertex = startVertex;
    r.primitiveCount = primitives;
    r.numVertices = vertices;
  });
}

// Checks the bytes of the index range first, then the vertices those indices lead to. The index
// buffer must already be set through SetIndices.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT primitives) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  HRESULT hr = S_OK;
  const UINT indexCount = VertexCount(type, primitives);
  IndexBuffer* ib = m_state.indices;
  // baseVertex may be negative as long as baseVertex + minIndex is not: -4 with minIndex 4 passes
  // and with minIndex 3 fails. The sum is signed and 64 bits wide so that the unsigned minIndex
  // does not hide the sign.
  if (!m_inScene || !indexCount || !numVertices || !ib || primitives > m_caps.MaxPrimitiveCount ||
      static_cast<int64_t>(baseVertex) + minIndex < 0) {
    hr = D3DERR_INVALIDCALL;
  } else {
    const UINT indexSize = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
    // Must pass before Range is called, so that only indices inside the buffer are asked for.
    // Twelve 16-bit indices from index 6 need (6 + 12) * 2 = 36 bytes.
    if ((static_cast<uint64_t>(startIndex) + indexCount) * indexSize > ib->size()) hr = D3DERR_INVALIDCALL;
    // Every index, moved by the base vertex, must name a vertex inside the bound streams.
    if (SUCCEEDED(hr)) {
      // Takes the larger of the highest index used and the end of the range the caller declared.
      // With baseVertex 10, minIndex 0, numVertices 4 and a highest index of 7, the last vertex is
      // 10 + max(7, 3) = 17.
      const UINT maxIndex = ib->Range(startIndex, indexCount).highest;
      const int64_t lastVertex =
          static_cast<int64_t>(baseVertex) +
          std::max<int64_t>(maxIndex, static_cast<int64_t>(minIndex) + numVertices - 1);
      if (lastVertex < 0) hr = D3DERR_INVALIDCALL;
      // Checked from vertex 0, so the count is the last vertex plus one: 18 in that example.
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

// Draws from vertices in the caller's memory, laid out stride bytes apart. The pointer is used
// only during the call: Render draws from it and the record takes a copy.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const UINT vertices = VertexCount(type, primitives);
  HRESULT hr = S_OK;
  if (!m_inScene || !vertices || !data || !stride || primitives > m_caps.MaxPrimitiveCount)
    hr = D3DERR_INVALIDCALL;
  else
    hr = ValidateStreams(0, vertices, true);
  // Has to come before stream 0 is reset below, as drawing uses the state as the program left it.
  if (SUCCEEDED(hr)) Render(type, 0, 0, vertices, ~0u, primitives, data, stride, nullptr, D3DFMT_UNKNOWN);
  Record("DrawPrimitiveUP", hr, {static_cast<uint64_t>(type), primitives, P(data), stride});
  if (SUCCEEDED(hr)) {
    // The platform leaves stream 0 unbound after a draw from user memory.
    Rebind(m_state.streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
    // The stream's frequency is kept; the record further down reads it.
    m_state.streams[0].offset = m_state.streams[0].stride = 0;
  }
  hr = RecordDraw("DrawPrimitiveUP", type, hr, [&](platform_testing::DrawRecord& r) {
    r.primitiveCount = primitives;
    r.numVertices = vertices;
    r.upStride = stride;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Copies whole strides, the last vertex included, so data must hold vertices * stride bytes: 3
    // vertices of 20 bytes make 60. The cast makes the product size_t before it can wrap in 32
    // bits.
    r.vertexData.assign(bytes, bytes + static_cast<size_t>(vertices) * stride);
  });
  // Stream 0 was already unbound when the draw was recorded, so its entry is filled in here with
  // the stride that was really used and no buffer. The tests make sure there is a last record to
  // change.
  if (SUCCEEDED(hr) && Journalled() && !draws.empty()) draws.back().streams[0] = {nullptr, 0, stride, m_state.streams[0].frequency};
  return hr;
}

// Indices count from the start of vertexData, not from minIndex, so the caller's memory must reach
// back to vertex 0 even if the low ones go unused. The format of the indices comes as an argument
// because no index buffer is involved.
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
  // Set outside the branch because the record's copy of the indices needs it too.
  const UINT indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  if (SUCCEEDED(hr)) {
    const uint8_t* ip = static_cast<const uint8_t*>(indexData);
    const IndexRange range = IndexRangeOf(ip, indexCount, indexSize);
    // Every index must lie in the range the caller declared. With minIndex 2 and numVertices 4,
    // indices 2 to 5 pass, and 1 or 6 fails the draw before anything is rendered.
    if (range.lowest < minIndex || range.highest >= static_cast<uint64_t>(minIndex) + numVertices)
      hr = D3DERR_INVALIDCALL;
  }
  // The vertex count passed on includes the vertices below minIndex: 2 + 4 = 6 in that example.
  // The record copies the same number, so its indices still match its vertex data.
  if (SUCCEEDED(hr))
    Render(type, 0, 0, minIndex + numVertices, ~0u, primitives, vertexData, stride, indexData, indexFormat);
  Record("DrawIndexedPrimitiveUP", hr,
         {static_cast<uint64_t>(type), minIndex, numVertices, primitives, P(indexData),
          static_cast<uint64_t>(indexFormat), P(vertexData), stride});
  if (SUCCEEDED(hr)) {
    // The platform leaves stream 0 and the indices unbound after a draw from user memory.
    Rebind(m_state.streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
    m_state.streams[0].offset = m_state.streams[0].stride = 0;
    // An indexed draw from user memory costs the program its index buffer as well, so SetIndices
    // is needed again before the next DrawIndexedPrimitive. A failed draw leaves both bindings in
    // place.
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
  // Same correction as in DrawPrimitiveUP, needed because the reset came before the record was
  // made.
  if (SUCCEEDED(hr) && Journalled() && !draws.empty()) draws.back().streams[0] = {nullptr, 0, stride, m_state.streams[0].frequency};
  return hr;
}

}  // namespace d3d
}  // namespace layer
