/*
 * Keeps a copy of the Direct3D 9 device's render, stage and sampler states and light switches, so
 * that a set of a value already held can be dropped. SetDevice fills that copy and has to come
 * first, because sets are refused while no device is stored. Between PushStates and PopStates the
 * first change of a state saves its old value in the top frame, and the pop writes the saved
 * values back. View and projection matrices feed a clip-space copy of the user clip plane,
 * recomputed only once it is marked dirty. Reset tells the registered objects, resets the device
 * and then runs SetDevice again, since the device's states have changed underneath the copy.
 */
#include "DeviceStateManager.h"

#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ComRef.h"
#include "DeviceObject.h"
#include "Log.h"
#include "MathUtils.h"
#include "RenderStateTable.h"

namespace {

CDeviceStateManager* g_pDeviceStateManager = nullptr;

struct TKnownStageState {
  D3DTEXTURESTAGESTATETYPE m_Type;
  const char* m_szName;
};

// Serves both DescribeStageState and the self-test: a type left out here gets an empty name and is
// never drawn by CheckStates.
const TKnownStageState g_KnownStageStates[] = {
    {D3DTSS_COLOROP, "ColorOp"},
    {D3DTSS_COLORARG1, "ColorArg1"},
    {D3DTSS_COLORARG2, "ColorArg2"},
    {D3DTSS_ALPHAOP, "AlphaOp"},
    {D3DTSS_ALPHAARG1, "AlphaArg1"},
    {D3DTSS_ALPHAARG2, "AlphaArg2"},
    {D3DTSS_BUMPENVMAT00, "BumpEnvMat00"},
    {D3DTSS_BUMPENVMAT01, "BumpEnvMat01"},
    {D3DTSS_BUMPENVMAT10, "BumpEnvMat10"},
    {D3DTSS_BUMPENVMAT11, "BumpEnvMat11"},
    {D3DTSS_TEXCOORDINDEX, "TexCoordIndex"},
    {D3DTSS_BUMPENVLSCALE, "BumpEnvLScale"},
    {D3DTSS_BUMPENVLOFFSET, "BumpEnvLOffset"},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags"},
    {D3DTSS_COLORARG0, "ColorArg0"},
    {D3DTSS_ALPHAARG0, "AlphaArg0"},
    {D3DTSS_RESULTARG, "ResultArg"},
};
const int kKnownStageStates = sizeof(g_KnownStageStates) / sizeof(g_KnownStageStates[0]);

// Gives 0 to 1 inclusive where RAND_MAX is 32767; a larger RAND_MAX would give values above 1.
float RandomUnit() { return static_cast<float>(rand()) / 32767.f; }

// A value that the self-test sends for a render state, by the kind of the state.
// clang-format off
DWORD RandomRenderStateValue(DWORD state) {
  // The ranges follow what each state accepts: switches get 0 or 1, while enumerations that begin
  // at 1 get the "+ 1" so that 0 is never sent.
  switch (state) {
    case 7: case 14: case 15: case 16: case 26: case 27: case 28: case 29: case 48: case 52: case 136:
    case 137: case 141: case 142: case 143: case 156: case 157: case 161: case 163: case 165: case 167:
    case 168:
      return rand() % 2;
    case 8: case 9: case 22:
      return rand() % 3 + 1;
    case 19: case 20:
      return rand() % 13 + 1;
    case 23: case 25: case 53: case 54: case 55: case 56:
      return rand() % 8 + 1;
    case 24: case 34: case 57: case 58: case 59: case 60: case 139: case 152: case 162: {
      const DWORD low = rand();
      const DWORD high = rand();
      return low & (high << 16);
    }
    case 36: case 37: case 38: case 154: case 155: case 158: case 159: case 160: case 166: case 170:
      // Direct3D 9 takes a float state as a DWORD with the same bits, so the number must not be
      // converted to an integer.
      return FloatBits(RandomUnit());
    case 145: case 146: case 147: case 148:
      return rand() % 3;
    case 151:
      // Two ranges with a gap between them: half the draws give 255 or 256, the other half 0 to 3.
      return rand() % 2 ? 255 + rand() % 2 : rand() % 4;
    case 35: case 140:
      return rand() % 4;
    case 171:
      return rand() % 5 + 1;
    case 195:
      return rand() % 17;
    default:
      return 0;  // Wrap0 to Wrap7
  }
}
// clang-format on

DWORD RandomStageValue(D3DTEXTURESTAGESTATETYPE type) {
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      // 1 to 24, that is D3DTOP_DISABLE to D3DTOP_DOTPRODUCT3; 0 is not an operation.
      return rand() % 24 + 1;
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
      return FloatBits(RandomUnit());
    case D3DTSS_TEXCOORDINDEX:
      // Plain coordinate set numbers 0 to 7, without the generation flags that live in the high
      // word.
      return rand() % 8;
    default:
      return rand() % 5;
  }
}

}  // namespace

CDeviceStateManager* CDeviceStateManager::Instance() {
  if (!g_pDeviceStateManager) g_pDeviceStateManager = new CDeviceStateManager();
  return g_pDeviceStateManager;
}

CDeviceStateManager* CDeviceStateManager::PeekInstance() { return g_pDeviceStateManager; }

// The pointer is cleared so that PeekInstance reports null and the next Instance builds a new
// manager. The device is not released here, as the manager holds no reference of its own.
void CDeviceStateManager::DestroyInstance() {
  delete g_pDeviceStateManager;
  g_pDeviceStateManager = nullptr;
}

// The arrays have no initialisers in the class, so they are cleared here. Frame 0 depends on it:
// it takes the changes made outside any push, and PushStates clears only the frames it opens.
// Until SetDevice runs, the state getters return these zeros and not Direct3D's defaults.
CDeviceStateManager::CDeviceStateManager() {
  std::memset(m_StageStates, 0, sizeof(m_StageStates));
  std::memset(m_StageFrames, 0, sizeof(m_StageFrames));
  std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
  std::memset(m_SamplerFrames, 0, sizeof(m_SamplerFrames));
  std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
  std::memset(m_RenderStateFrames, 0, sizeof(m_RenderStateFrames));
  for (D3DXMATRIX& m : m_Transforms) D3DXMatrixIdentity(&m);
  std::memset(m_Lights, 0, sizeof(m_Lights));
  m_ClipPlane = D3DXPLANE(0.f, 0.f, 0.f, 0.f);
  m_WorldClipPlane = D3DXPLANE(0.f, 0.f, 0.f, 0.f);
}

// The missing device is tested first, so a number that is also out of range is then logged as "set
// without a device".
void CDeviceStateManager::BadState(const char* kind, DWORD number) {
  if (!m_pd3dDevice)
    LogPrintf(GetMainLog(), "Error: CDeviceStateManager: %s %u set without a device\n", kind, number);
  else
    LogPrintf(GetMainLog(), "Error: CDeviceStateManager: %s %u out of range\n", kind, number);
}

// Takes no reference, so the caller must keep the device alive while it is stored here. The start
// values go in first and the device's answers over them; with a null device the start values
// remain and all lights count as off. Matrices, light data and clip planes are left as they were:
// SetTransform and SetLight do not filter, so an old copy there cannot hold back a later call.
void CDeviceStateManager::SetDevice(IDirect3DDevice9* pDevice) {
  m_pd3dDevice = pDevice;
  WriteStartValues();
  if (m_pd3dDevice) ReadDeviceValues();
}

// The documented values of a new device; they stand where the device does not answer a query.
void CDeviceStateManager::WriteStartValues() {
  std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
  size_t count = 0;
  const TRenderStateRow* rows = GetRenderStateRows(&count);
  // The row's state number is used as an index unchecked, so every row of the table must stay
  // below kRenderStates.
  for (size_t i = 0; i < count; ++i) m_RenderStates[rows[i].m_State] = rows[i].m_nStartValue;

  std::memset(m_StageStates, 0, sizeof(m_StageStates));
  for (DWORD stage = 0; stage < kStages; ++stage) {
    DWORD* s = &m_StageStates[stage * kStageTypes];
    // Only stage 0 starts active; D3DTOP_DISABLE in a stage also ends the processing of the stages
    // after it.
    s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    s[D3DTSS_TEXCOORDINDEX] = stage;
    s[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    s[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }

  std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
  for (DWORD sampler = 0; sampler < kSamplers; ++sampler) {
    DWORD* s = &m_SamplerStates[sampler * kSamplerTypes];
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }

  for (TLight& light : m_Lights) light.m_bEnabled = 0;
  m_nEnabledLights = 0;
}

// The cache must hold exactly what the device holds, or a later set of the device's own value
// would be filtered away. Every state and light flag is read back where the device answers.
void CDeviceStateManager::ReadDeviceValues() {
  DWORD value = 0;
  for (DWORD state = 0; state < kRenderStates; ++state)
    if (SUCCEEDED(m_pd3dDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
      m_RenderStates[state] = value;
  // Stage and sampler types are numbered from 1, so slot 0 of each block is never asked for and
  // stays 0.
  for (DWORD stage = 0; stage < kStages; ++stage)
    for (DWORD type = 1; type < kStageTypes; ++type)
      if (SUCCEEDED(
              m_pd3dDevice->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value)))
        m_StageStates[stage * kStageTypes + type] = value;
  for (DWORD sampler = 0; sampler < kSamplers; ++sampler)
    for (DWORD type = 1; type < kSamplerTypes; ++type)
      if (SUCCEEDED(m_pd3dDevice->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), &value)))
        m_SamplerStates[sampler * kSamplerTypes + type] = value;
  // A light the device has never been given reports failure: it is off.
  m_nEnabledLights = 0;
  for (DWORD i = 0; i < kLights; ++i) {
    BOOL enabled = FALSE;
    if (FAILED(m_pd3dDevice->GetLightEnable(i, &enabled))) enabled = FALSE;
    m_Lights[i].m_bEnabled = enabled ? 1 : 0;
    m_nEnabledLights += m_Lights[i].m_bEnabled;
  }
}

// Frame 0 is the base, so the first push opens frame 1 and the tenth frame 10, the last one.
// Further pushes only raise the depth: after twelve pushes the depth is 12 but frame 10 is still
// on top and goes on collecting changes.
void CDeviceStateManager::PushStates() {
  if (m_nPushDepth++ >= kMaxPushedFrames) {
    LogPrintf(GetMainLog(), "Error: CDeviceStateManager: more than %d state frames pushed\n",
              kMaxPushedFrames);
    return;
  }
  TRenderStateFrame& render = m_RenderStateFrames[++m_nRenderStateFrame];
  std::memset(render.m_Touched, 0, sizeof(render.m_Touched));
  // A zero count is enough to empty the undo list, as PopStates reads only the first m_nCount
  // entries.
  render.m_nCount = 0;
  TStageFrame& stage = m_StageFrames[++m_nStageFrame];
  std::memset(stage.m_Touched, 0, sizeof(stage.m_Touched));
  stage.m_nCount = 0;
  TSamplerFrame& sampler = m_SamplerFrames[++m_nSamplerFrame];
  std::memset(sampler.m_Touched, 0, sizeof(sampler.m_Touched));
  sampler.m_nCount = 0;
}

// Each state appears at most once in a frame, so the order of undoing does not matter. The cache
// and device are written directly and not through SetRenderState and its like, which would record
// the undo as a new change in the frame below.
void CDeviceStateManager::PopStates() {
  if (m_nPushDepth <= 0) {
    LogPrintf(GetMainLog(), "Error: CDeviceStateManager: state frames popped without a push\n");
    return;
  }
  // Pops of pushes that opened no frame. With depth 12 the first two pops bring it to 11 and 10
  // and undo nothing; the third finds 10 and undoes frame 10.
  if (m_nPushDepth-- > kMaxPushedFrames) return;

  const TRenderStateFrame& render = m_RenderStateFrames[m_nRenderStateFrame--];
  for (DWORD i = 0; i < render.m_nCount; ++i) {
    const TRenderStateUndo& u = render.m_Undo[i];
    // A state may be back at its old value already. If it was 1 and the frame set it to 0 and then
    // to 1, the saved value 1 equals the cached one and the device is not called.
    if (m_RenderStates[u.m_nState] != u.m_nValue) {
      if (m_pd3dDevice) m_pd3dDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(u.m_nState), u.m_nValue);
      m_RenderStates[u.m_nState] = u.m_nValue;
    }
  }
  const TStageFrame& stage = m_StageFrames[m_nStageFrame--];
  for (DWORD i = 0; i < stage.m_nCount; ++i) {
    const TStageUndo& u = stage.m_Undo[i];
    DWORD& cached = m_StageStates[u.m_nStage * kStageTypes + u.m_nType];
    if (cached != u.m_nValue) {
      if (m_pd3dDevice)
        m_pd3dDevice->SetTextureStageState(u.m_nStage, static_cast<D3DTEXTURESTAGESTATETYPE>(u.m_nType),
                                           u.m_nValue);
      cached = u.m_nValue;
    }
  }
  const TSamplerFrame& sampler = m_SamplerFrames[m_nSamplerFrame--];
  for (DWORD i = 0; i < sampler.m_nCount; ++i) {
    const TStageUndo& u = sampler.m_Undo[i];
    DWORD& cached = m_SamplerStates[u.m_nStage * kSamplerTypes + u.m_nType];
    if (cached != u.m_nValue) {
      if (m_pd3dDevice)
        m_pd3dDevice->SetSamplerState(u.m_nStage, static_cast<D3DSAMPLERSTATETYPE>(u.m_nType), u.m_nValue);
      cached = u.m_nValue;
    }
  }
}

// clang-format off
int CDeviceStateManager::TransformSlot(D3DTRANSFORMSTATETYPE type) {
  switch (static_cast<DWORD>(type)) {
    case D3DTS_VIEW: return 1;
    case D3DTS_WORLD: return 2;
    case D3DTS_PROJECTION: return 3;
    case D3DTS_WORLD1: return 4;
    case D3DTS_WORLD2: return 5;
    case D3DTS_WORLD3: return 6;
    default:
      if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) return 7 + (type - D3DTS_TEXTURE0);
      return 0;
  }
}
// clang-format on

void CDeviceStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* pMatrix) {
  if (!pMatrix) return;
  D3DXMATRIX& cached = m_Transforms[TransformSlot(type)];
  // The cache keeps the caller's own matrix, never the biased one. SetNearPlaneBias can therefore
  // resend it without one bias piling on another, and the clip plane is computed from the unbiased
  // projection.
  cached = *pMatrix;
  if (m_pd3dDevice) {
    if (type == D3DTS_PROJECTION && m_fNearPlaneBias > FLT_EPSILON && std::fabs(cached._33) > FLT_EPSILON) {
      // Recovers the planes from a centred left-handed perspective matrix, where _33 = far / (far
      // - near) and _43 = -near * _33. For near 1 and far 101, _33 is 1.01 and _43 is -1.01: far =
      // -1.01 / -0.01 = 101 and near = (1 - 1 / 1.01) * 101 = 1. A bias of 0.5 then moves the near
      // plane to 1.5.
      const float farPlane = cached._43 / (1.f - cached._33);
      const float nearPlane = (1.f - 1.f / cached._33) * farPlane;
      const float fov = 2.f * std::atan(1.f / cached._22);
      const float aspect = cached._22 / cached._11;
      D3DXMATRIX biased;
      D3DXMatrixPerspectiveFovLH(&biased, fov, aspect, nearPlane * (1.f + m_fNearPlaneBias), farPlane);
      m_pd3dDevice->SetTransform(type, &biased);
    } else {
      m_pd3dDevice->SetTransform(type, &cached);
    }
  }
  // The world matrix does not count, because the plane is given in world space. The mark is set
  // even without a device.
  if (type == D3DTS_VIEW || type == D3DTS_PROJECTION) m_bClipPlaneDirty = true;
}

void CDeviceStateManager::SetNearPlaneBias(float fBias) {
  if (std::fabs(fBias - m_fNearPlaneBias) <= FLT_EPSILON) return;
  m_fNearPlaneBias = fBias;
  const D3DXMATRIX projection = m_Transforms[TransformSlot(D3DTS_PROJECTION)];
  SetTransform(D3DTS_PROJECTION, &projection);
}

// The index is ignored and plane 0 is always meant. The plane is stored even without a device,
// although the result is then E_FAIL.
HRESULT CDeviceStateManager::SetClipPlane(DWORD /*index*/, const float* pPlane) {
  if (!pPlane) return E_INVALIDARG;
  m_bClipPlaneDirty = true;
  m_WorldClipPlane = D3DXPLANE(pPlane);
  return m_pd3dDevice ? m_pd3dDevice->SetClipPlane(0, m_WorldClipPlane) : E_FAIL;
}

bool CDeviceStateManager::TransformClipPlane() {
  if (!m_bClipPlaneDirty) return false;
  D3DXMATRIX viewProjection;
  D3DXMatrixMultiply(&viewProjection, &m_Transforms[TransformSlot(D3DTS_VIEW)],
                     &m_Transforms[TransformSlot(D3DTS_PROJECTION)]);
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  D3DXMATRIX inverseTranspose;
  // Points are row vectors, so a plane has to go through the inverse transpose to keep holding the
  // same points. If view times projection doubles x, the plane (1, 0, 0, -3), which is x = 3,
  // becomes (0.5, 0, 0, -3), which is x = 6.
  D3DXMatrixTranspose(&inverseTranspose, &inverse);
  const D3DXPLANE world = m_WorldClipPlane;
  D3DXPlaneTransform(&m_ClipPlane, &world, &inverseTranspose);
  m_bClipPlaneDirty = false;
  return true;
}

void CDeviceStateManager::ApplyClipPlane() {
  if (!IsClipPlaneEnabled() || !m_pd3dDevice) return;
  TransformClipPlane();
  m_pd3dDevice->SetClipPlane(0, m_ClipPlane);
  m_bWorldPlaneOnDevice = false;
}

void CDeviceStateManager::ApplyWorldClipPlane() {
  if (!IsClipPlaneEnabled() || !m_pd3dDevice) return;
  m_pd3dDevice->SetClipPlane(0, m_WorldClipPlane);
  m_bWorldPlaneOnDevice = true;
}

// Direct3D 9 reads user clip planes in clip space when a vertex shader is bound and in world space
// for the fixed pipeline, so this must run after the draw's shader is set. The plane is sent on
// every call, even if unchanged.
bool CDeviceStateManager::UpdateClipPlane() {
  if (!IsClipPlaneEnabled() || !m_pd3dDevice) return false;
  ComRef<IDirect3DVertexShader9> pShader;
  // GetVertexShader adds a reference to the shader it returns; the ComRef has to give it back.
  m_pd3dDevice->GetVertexShader(pShader.Out());
  if (pShader) {
    pShader.Reset();
    const bool bWasWorld = m_bWorldPlaneOnDevice;
    TransformClipPlane();
    m_pd3dDevice->SetClipPlane(0, m_ClipPlane);
    m_bWorldPlaneOnDevice = false;
    return bWasWorld;
  }
  m_pd3dDevice->SetClipPlane(0, m_WorldClipPlane);
  m_bWorldPlaneOnDevice = true;
  return false;
}

HRESULT CDeviceStateManager::LightEnable(DWORD index, BOOL bEnable) {
  if (index >= kLights || !m_pd3dDevice) return D3DERR_INVALIDCALL;
  TLight& light = m_Lights[index];
  const DWORD enable = bEnable ? 1 : 0;
  if (light.m_bEnabled == enable) return S_OK;
  const HRESULT hr = m_pd3dDevice->LightEnable(index, bEnable);
  // The flag and the count change only after the device accepts, so a failed call can be repeated
  // and is not filtered out.
  if (FAILED(hr)) return hr;
  light.m_bEnabled = enable;
  m_nEnabledLights += enable ? 1 : -1;
  return hr;
}

HRESULT CDeviceStateManager::SetLight(DWORD index, const D3DLIGHT9* pLight) {
  if (index >= kLights || !pLight || !m_pd3dDevice) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pd3dDevice->SetLight(index, pLight);
  if (SUCCEEDED(hr)) m_Lights[index].m_Light = *pLight;
  return hr;
}

HRESULT CDeviceStateManager::GetLight(DWORD index, D3DLIGHT9* pLight) const {
  if (index >= kLights || !pLight) return D3DERR_INVALIDCALL;
  *pLight = m_Lights[index].m_Light;
  // The light's data has been filled in even when the result is E_FAIL, which here means that the
  // light is off.
  return m_Lights[index].m_bEnabled ? S_OK : E_FAIL;
}

// All callers share the one buffer, and each call with a device overwrites it. Without a device it
// keeps its last contents, zeros at first.
D3DCAPS9* CDeviceStateManager::GetDeviceCaps() {
  static D3DCAPS9 s_Caps;
  if (m_pd3dDevice) m_pd3dDevice->GetDeviceCaps(&s_Caps);
  return &s_Caps;
}

const char* CDeviceStateManager::DescribeRenderState(DWORD state) {
  const TRenderStateRow* pRow = FindRenderState(state);
  return pRow && pRow->m_szName ? pRow->m_szName : "";
}

const char* CDeviceStateManager::DescribeStageState(DWORD type) {
  for (const TKnownStageState& s : g_KnownStageStates)
    if (static_cast<DWORD>(s.m_Type) == type) return s.m_szName;
  return "";
}

// Compares the cache with the device after each random set and logs differences. Sets made while
// none of its own frames is open land in the caller's frame and are still in force on return, so
// the drawing state is not preserved. The defaults make five million sets.
void CDeviceStateManager::CheckStates(int passes, int steps) {
  if (!m_pd3dDevice) return;
  int opened = 0;
  char cached[16], device[16];
  for (int pass = 0; pass < passes; ++pass) {
    for (int step = 0; step < steps; ++step) {
      DWORD value = 0;
      if (rand() % 2) {
        const DWORD stage = rand() % 4;
        const D3DTEXTURESTAGESTATETYPE type = g_KnownStageStates[rand() % kKnownStageStates].m_Type;
        SetTextureStageState(stage, type, RandomStageValue(type));
        m_pd3dDevice->GetTextureStageState(stage, type, &value);
        const DWORD mine = GetTextureStageState(stage, type);
        if (mine != value) {
          snprintf(cached, sizeof(cached), "%i", static_cast<int>(mine));
          snprintf(device, sizeof(device), "%i", static_cast<int>(value));
          LogPrintf(GetMainLog(),
                    "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                    "DeviceValue: %s)\n",
                    stage, DescribeStageState(type), cached, device);
        }
      } else {
        // Draws from the first GetNamedRenderStateCount() rows only, so the named rows must stand
        // at the front of the table.
        const D3DRENDERSTATETYPE state = GetRenderStateRows()[rand() % GetNamedRenderStateCount()].m_State;
        SetRenderState(state, RandomRenderStateValue(state));
        m_pd3dDevice->GetRenderState(state, &value);
        const DWORD mine = GetRenderState(state);
        if (mine != value) {
          snprintf(cached, sizeof(cached), "%i", static_cast<int>(mine));
          snprintf(device, sizeof(device), "%i", static_cast<int>(value));
          LogPrintf(GetMainLog(),
                    "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                    DescribeRenderState(state), cached, device);
        }
      }
    }
    if (rand() % 10 == 0) {
      if (rand() % 2) {
        // Its own frames stop at nine, which fits under kMaxPushedFrames if the caller has at most
        // one open.
        if (opened < 9) {
          PushStates();
          ++opened;
        }
      } else if (opened > 0) {
        PopStates();
        --opened;
      }
    }
  }
  while (opened-- > 0) PopStates();
}

// The pointer is not owned and duplicates are not checked: an object added twice is told twice. It
// must be removed before it is destroyed.
void CDeviceStateManager::AddDeviceObject(CDeviceObject* pObject) { m_DeviceObjects.push_back(pObject); }

void CDeviceStateManager::RemoveDeviceObject(CDeviceObject* pObject) {
  // Walks backwards so that erasing an entry does not shift those still to be visited; every entry
  // of the object goes.
  for (size_t i = m_DeviceObjects.size(); i-- > 0;)
    if (m_DeviceObjects[i] == pObject) m_DeviceObjects.erase(m_DeviceObjects.begin() + i);
}

// Oldest first. An object may unregister itself or others while it is told; those are skipped.
void CDeviceStateManager::NotifyLostDevice() {
  // The walk uses a copy because a change to the list would invalidate its iterators. An object
  // added during the walk is not told.
  const std::vector<CDeviceObject*> objects = m_DeviceObjects;
  for (CDeviceObject* pObject : objects)
    if (std::find(m_DeviceObjects.begin(), m_DeviceObjects.end(), pObject) != m_DeviceObjects.end())
      pObject->OnLostDevice();
}

bool CDeviceStateManager::Reset(D3DPRESENT_PARAMETERS* pPresentParams) {
  // Has to precede the device's Reset, which fails while resources in the default pool are still
  // alive. The objects are told even if no device is stored.
  NotifyLostDevice();
  if (!m_pd3dDevice) {
    LogPrintf(GetMainLog(), "FAILED to reset device: %s\n", "no device");
    return false;
  }
  const HRESULT hr = m_pd3dDevice->Reset(pPresentParams);
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "FAILED to reset device: %s\n", DXGetErrorStringA(hr));
    // Blocks the calling thread for half a second before reporting failure. The cache is left as
    // it was, and a retry tells the objects again, so OnLostDevice must bear repeated calls.
    Sleep(500);
    return false;
  }
  // A successful Reset puts the device's states back to their defaults; without this reread the
  // cache would filter out sets that the device now needs.
  SetDevice(m_pd3dDevice);
  return true;
}
