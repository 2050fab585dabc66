/*
 * Three Direct3D 9 effects built from fixed-function texture stages. CRandomBlur averages slightly
 * displaced copies of a texture over several passes, swapping between two targets.
 * CBrillianceSelector keeps the bright parts of a picture and blackens the rest. CGlowEffect
 * captures a scene, optionally runs the selector on a reduced copy, smears it sideways and then
 * vertically, and lays the result over the scene; its BeginCapture must come before the scene is
 * drawn and Render after. Each effect saves the caller's render target, depth surface and viewport
 * and binds them again. Blur offsets and level parameters are shared by all blurs.
 */
#include "BlurRender.h"

#include <dxerr.h>

#include <cmath>
#include <cstdlib>

#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "MathUtils.h"
#include "PixelConversion.h"

// A macro rather than a function, so that the line logged is that of the failure.
#define BLUR_LOG_FAILURE() \
  LogPrintf(GetMainLog(), "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__))

namespace {

// Shared by every blur: the offsets of the latest construction and the level parameters.
struct TBlurShared {
  std::vector<D3DXVECTOR2> m_Offsets =
      std::vector<D3DXVECTOR2>(CRandomBlur::kOffsetCount, D3DXVECTOR2(0.f, 0.f));
  int m_nThreshold = 5;
  int m_nFullPasses = 5;
  int m_nFullSamples = 4;
  float m_fRadiusStep = 0.0001f;
};

TBlurShared& Shared() {
  static TBlurShared s_Shared;
  return s_Shared;
}

// Two independent standard normal numbers per entry (Box-Muller).
void RefillOffsets() {
  const float kTwoPi = 6.2831855f;
  for (D3DXVECTOR2& offset : Shared().m_Offsets) {
    // The logarithm's argument starts above zero to keep it finite; at 0.0001 the distance is
    // sqrt(-2 ln 0.0001), about 4.29, the largest factor the blur radius meets.
    const float a = RandomRange(0.0001f, 0.9999f);
    const float b = RandomRange(0.f, 1.f);
    const float c = RandomRange(0.0001f, 0.9999f);
    const float d = RandomRange(0.f, 1.f);
    offset.x = std::cos(kTwoPi * d) * std::sqrt(-2.f * std::log(c));
    offset.y = std::cos(kTwoPi * b) * std::sqrt(-2.f * std::log(a));
  }
}

// Runs in each blur's construction, so values from SetLevelParameters last only until the next
// blur is made. Existing blurs keep the counts they have already derived.
void ResetLevelParameters() {
  TBlurShared& shared = Shared();
  shared.m_nThreshold = 5;
  shared.m_nFullPasses = 5;
  shared.m_nFullSamples = 4;
  shared.m_fRadiusStep = 0.0001f;
}

DWORD WeightChannel(float weight) {
  // Rounds to the nearest step: 0.25 gives 63.75 + 0.5, hence 64. The limits are tested before the
  // cast because converting a float outside DWORD's range is undefined.
  const float value = weight * 255.f + 0.5f;
  return value <= 0.f ? 0u : value >= 255.f ? 255u : static_cast<DWORD>(value);
}

// Out of line: inlined next to the `new`, g++ warns about the deleting destructor it cannot see.
__attribute__((noinline)) void DropTarget(RefCounter* pTarget) { pTarget->Release(); }

}  // namespace

// Height comes before width here. A zero in either takes the source's size for both.
CRandomBlur::CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int height, int width,
                         bool bUseWeightFactor)
    : m_bUseWeightFactor(bUseWeightFactor) {
  Construct(pDevice, pSource, height, width);
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int size,
                         bool bUseWeightFactor)
    : m_bUseWeightFactor(bUseWeightFactor) {
  Construct(pDevice, pSource, size, size);
}

void CRandomBlur::Construct(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int height, int width) {
  CDeviceStateManager::Instance();
  m_pd3dDevice = pDevice;
  m_pSource = pSource;

  UINT targetWidth = 0, targetHeight = 0;
  D3DFORMAT format = D3DFMT_A8R8G8B8;
  if (pDevice && pSource) {
    // Only checked here; Render takes them afresh each time, so no reference is kept.
    ComRef<IDirect3DSurface9> pSurface;
    // A failure of these probes is only logged; the blur stays enabled until Render meets the same
    // failure in SaveRenderTarget.
    if (FAILED(pDevice->GetRenderTarget(0, pSurface.Out()))) BLUR_LOG_FAILURE();
    pSurface.Reset();
    if (FAILED(pDevice->GetDepthStencilSurface(pSurface.Out()))) BLUR_LOG_FAILURE();
    pSurface.Reset();
    D3DSURFACE_DESC desc{};
    if (FAILED(pSource->GetLevelDesc(0, &desc))) BLUR_LOG_FAILURE();
    targetWidth = desc.Width;
    targetHeight = desc.Height;
    format = desc.Format;
    if (!targetWidth || !targetHeight)
      LogPrintf(GetMainLog(), "CRandomBlur constructor. Width: %u; Height: %u\n", targetWidth, targetHeight);
    // Both sizes must be given to replace the source's; a negative one counts by its magnitude.
    if (height && width) {
      targetWidth = static_cast<UINT>(std::abs(width));
      targetHeight = static_cast<UINT>(std::abs(height));
    }
  }
  if (!targetWidth || !targetHeight) {
    LogPrintf(GetMainLog(), "CRandomBlur constructor. Width: %u; Height: %u\n", targetWidth, targetHeight);
    m_bOk = false;  // nothing to draw into
  }

  // Made even when the blur is already disabled, so GetTarget can dereference the entries without
  // a test. The reference added here is the one DropTarget gives back in the destructor.
  for (CManagedTexture*& pTarget : m_pTargets) {
    pTarget = new CManagedTexture(targetWidth, targetHeight, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    pTarget->AddRef();
  }
  m_QuadRect = {0, 0, static_cast<LONG>(targetWidth), static_cast<LONG>(targetHeight)};
  m_PassViewport = {0, 0, targetWidth, targetHeight, 0.f, 1.f};

  // This rewrites the offsets for the existing blurs as well; they use the new ones the next time
  // they draw a pass.
  RefillOffsets();
  ResetLevelParameters();

  D3DCAPS9 caps{};
  if (pDevice && SUCCEEDED(pDevice->GetDeviceCaps(&caps)))
    m_nTextureUnits = static_cast<int>(caps.MaxSimultaneousTextures);
  // A vertex carries at most 8 coordinate sets.
  if (m_nTextureUnits < 1) m_nTextureUnits = 1;
  if (m_nTextureUnits > 8) m_nTextureUnits = 8;
  // Each vertex holds x, y, z, rhw and a u, v pair per texture unit: 4 units make 12 floats or 48
  // bytes.
  m_nStrideFloats = 4 + 2 * m_nTextureUnits;
  m_nStrideBytes = m_nStrideFloats * sizeof(float);
  m_Vertices.assign(6 * m_nStrideFloats, 0.f);

  if (!pDevice || !pSource) m_bOk = false;
}

CRandomBlur::~CRandomBlur() {
  ReleaseSaved();
  for (CManagedTexture*& pTarget : m_pTargets) {
    if (pTarget) DropTarget(pTarget);
    pTarget = nullptr;
  }
}

// Derives passes, samples and radius from one number. With the default parameters (threshold 5, 5
// passes, 4 samples) level 3 gives 3 passes of 2 samples, 2.4 being cut down; level 8 gives all 5
// passes of 4 samples with radius 3 x 0.0001 + 0.000001 = 0.000301. Level 1 comes to 0 samples,
// for which Render returns the source itself.
void CRandomBlur::SetBlurLevel(int level) {
  if (level != m_nCurrentLevel) m_bValid = false;
  m_nCurrentLevel = level;
  const TBlurShared& shared = Shared();
  if (level <= 0) {
    m_nPasses = m_nSamples = 0;
    m_fRadius = 0.f;
  } else if (level < shared.m_nThreshold) {
    const float fraction = 1.f / static_cast<float>(shared.m_nThreshold);
    m_nPasses = static_cast<int>(static_cast<float>(shared.m_nFullPasses * level) * fraction);
    m_nSamples = static_cast<int>(static_cast<float>(shared.m_nFullSamples * level) * fraction);
    // Ten times the limit under which Render takes the radius for zero, so these levels still run
    // their passes although the copies nearly coincide.
    m_fRadius = 0.000001f;
  } else {
    m_nPasses = shared.m_nFullPasses;
    m_nSamples = shared.m_nFullSamples;
    m_fRadius = static_cast<float>(level - shared.m_nThreshold) * shared.m_fRadiusStep + 0.000001f;
  }
}

// Sets the three values directly instead of through a level. Negative counts become 0, which means
// no blur; a cached result stays valid only if all three values are unchanged.
void CRandomBlur::SetParameters(int passes, int samples, float radius) {
  if (passes < 0) passes = 0;
  if (samples < 0) samples = 0;
  if (passes != m_nPasses || samples != m_nSamples || radius != m_fRadius) m_bValid = false;
  m_nPasses = passes;
  m_nSamples = samples;
  m_fRadius = radius;
}

// Affects all blurs, but each one only when its SetBlurLevel is next called, since the derived
// counts live in the object.
void CRandomBlur::SetLevelParameters(int passes, int samples, float radiusStep, int threshold) {
  TBlurShared& shared = Shared();
  shared.m_nFullPasses = passes;
  shared.m_nFullSamples = samples;
  shared.m_fRadiusStep = radiusStep;
  // The level divides by it.
  shared.m_nThreshold = threshold > 0 ? threshold : 1;
}

void CRandomBlur::SetSource(IDirect3DTexture9* pSource) {
  m_pSource = pSource;
  // Set even for the same pointer, so passing a texture again also makes Render redraw one whose
  // content has changed. The targets keep the size chosen at construction.
  m_bSourceChanged = true;
}

DWORD CRandomBlur::GetTextureFVF(int count) {
  if (count < 0 || count > 8) {
    LogPrintf(GetMainLog(), "CRandomBlur::GetTextureFVF bad texture count %d.\n", count);
    return 0;
  }
  // A count of 4 becomes 0x400, D3DFVF_TEX4. Without further size bits each set has two floats,
  // which is what FillQuad writes.
  return static_cast<DWORD>(count) << D3DFVF_TEXCOUNT_SHIFT;
}

const D3DXVECTOR2& CRandomBlur::GetOffset(int index) {
  return Shared().m_Offsets[static_cast<size_t>(index) % kOffsetCount];
}

// Even passes use target 0 and odd ones target 1, so GetTarget(pass + 1) is also the target of the
// pass before.
IDirect3DTexture9* CRandomBlur::GetTarget(int index) { return m_pTargets[index & 1]->GetTexture(); }

bool CRandomBlur::SaveRenderTarget() {
  ReleaseSaved();
  // All three are needed. Direct3D reports an error when no depth surface is bound, so Render must
  // be called with one in place.
  if (FAILED(m_pd3dDevice->GetRenderTarget(0, m_pSavedTarget.Out())) ||
      FAILED(m_pd3dDevice->GetDepthStencilSurface(m_pSavedDepth.Out())) ||
      FAILED(m_pd3dDevice->GetViewport(&m_SavedViewport))) {
    BLUR_LOG_FAILURE();
    ReleaseSaved();
    return false;
  }
  return true;
}

void CRandomBlur::ReleaseSaved() {
  m_pSavedTarget.Reset();
  m_pSavedDepth.Reset();
}

HRESULT CRandomBlur::RestoreRenderTarget() {
  if (!m_pd3dDevice || !m_pSavedTarget) return E_FAIL;
  // The viewport must come last, because SetRenderTarget resets it to the whole target.
  HRESULT hr = m_pd3dDevice->SetRenderTarget(0, m_pSavedTarget.Get());
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepth.Get());
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetViewport(&m_SavedViewport);
  if (FAILED(hr)) {
    BLUR_LOG_FAILURE();
    m_bOk = false;
  }
  ReleaseSaved();
  return hr;
}

// Returns the blurred texture, the source itself when there is nothing to blur, or null on
// failure. The texture still belongs to the blur or to the source's owner and is overwritten by
// later passes. A failure clears m_bOk, after which calls return null at once.
IDirect3DTexture9* CRandomBlur::Render() {
  if (!m_bOk) return nullptr;
  if (!SaveRenderTarget()) {
    m_bOk = false;
    return nullptr;
  }
  if (m_nSamples <= 0 || m_nPasses <= 0 || std::fabs(m_fRadius) < 0.0000001f) {
    RestoreRenderTarget();
    return m_pSource;
  }
  // The last result is reused only if caching is on, the parameters are unchanged and no source
  // was set since the last drawing.
  if (m_bCache && m_bValid && !m_bSourceChanged) {
    ReleaseSaved();  // nothing was bound
    return GetTarget(m_nPasses - 1);
  }
  m_bSourceChanged = false;
  for (int pass = 0; pass < m_nPasses; ++pass) {
    // Three passes run source to target 0, 0 to 1, then 1 to 0, and the result is GetTarget(2),
    // target 0. Input and output thus differ in each pass.
    IDirect3DTexture9* pInput = pass == 0 ? m_pSource : GetTarget(pass + 1);
    IDirect3DTexture9* pTarget = GetTarget(pass);
    if (!pInput || !pTarget || FAILED(RenderPass(pInput, pTarget, pass))) {
      BLUR_LOG_FAILURE();
      m_bOk = false;
      RestoreRenderTarget();
      return nullptr;
    }
  }
  if (FAILED(RestoreRenderTarget())) return nullptr;
  m_bValid = true;
  return GetTarget(m_nPasses - 1);
}

HRESULT CRandomBlur::RenderPass(IDirect3DTexture9* pInput, IDirect3DTexture9* pTarget, int pass) {
  if (!pInput || !pTarget || !m_pd3dDevice) return E_FAIL;
  ComRef<IDirect3DSurface9> pSurface;
  HRESULT hr = pTarget->GetSurfaceLevel(0, pSurface.Out());
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, pSurface.Get());
  pSurface.Reset();
  // Depth is not used here, and a depth surface smaller than the target would not be valid
  // together with it.
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(nullptr);
  if (FAILED(hr)) {
    BLUR_LOG_FAILURE();
    m_bOk = false;
    return hr;
  }
  hr = m_pd3dDevice->SetViewport(&m_PassViewport);
  if (FAILED(hr)) {
    D3DSURFACE_DESC desc{};
    pInput->GetLevelDesc(0, &desc);
    LogPrintf(GetMainLog(), "ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(m_PassViewport.Width),
              static_cast<int>(m_PassViewport.Height));
    LogPrintf(GetMainLog(), " Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width),
              static_cast<int>(desc.Height));
    BLUR_LOG_FAILURE();
    m_bOk = false;
    return hr;
  }
  // The copies are added to what the target holds, so it has to start black.
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);

  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // Paired with PopStates at the end; a return added in between would leave the stack unbalanced.
  m->PushStates();
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // One plus one lets successive batches add up, which is needed when there are more samples than
  // texture units.
  m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  m->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);

  // The pass's offsets, centred on their mean, scaled, moved by half a texel.
  const int samples = m_nSamples;
  // Each pass takes its own run of the table: with 4 samples pass 2 starts at offset 8, wrapping
  // round at the table's end.
  const size_t first = static_cast<size_t>(pass) * static_cast<size_t>(samples);
  D3DXVECTOR2 mean(0.f, 0.f);
  for (int j = 0; j < samples; ++j) mean += GetOffset(static_cast<int>((first + j) % kOffsetCount));
  // Subtracting the mean leaves the displacements summing to zero, so the picture does not drift
  // from pass to pass. A single sample ends up with no displacement at all.
  mean /= static_cast<float>(samples);
  // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. Without this
  // shift, 0.5 / 512 for a width of 512, each pass would move the picture by half a pixel.
  const D3DXVECTOR2 halfTexel(0.5f / static_cast<float>(m_PassViewport.Width),
                              0.5f / static_cast<float>(m_PassViewport.Height));
  std::vector<D3DXVECTOR2>& offsets = m_PassOffsets;
  offsets.resize(samples);
  for (int j = 0; j < samples; ++j)
    offsets[j] = (GetOffset(static_cast<int>((first + j) % kOffsetCount)) - mean) * m_fRadius + halfTexel;
  // Four samples weigh 0.25 each, so the brightness is kept in total; the optional factor raises
  // or lowers it on purpose.
  float weight = 1.f / static_cast<float>(samples);
  if (m_bUseWeightFactor) weight *= m_fWeightFactor;

  for (int done = 0; done < samples;) {
    const int remaining = samples - done;
    // Seven samples on 4 units are drawn as 4 and then 3; five as 4 and then a single quad. With
    // one unit each sample is a quad of its own.
    if (remaining >= 2 && m_nTextureUnits >= 2) {
      const int count = remaining < m_nTextureUnits ? remaining : m_nTextureUnits;
      DrawMultiQuad(pInput, &offsets[done], count, weight);
      done += count;
    } else {
      DrawSingleQuad(pInput, offsets[done], weight);
      ++done;
    }
  }
  m->PopStates();
  return S_OK;
}

// Writes two pretransformed triangles covering the target. The stride follows `sets`, not `count`:
// sets beyond `count` stay zero but keep their room, so the vertices match the format that
// SetQuadStates declares for the same `sets`.
void CRandomBlur::FillQuad(const D3DXVECTOR2* pOffsets, int count, int sets) {
  const float left = static_cast<float>(m_QuadRect.left), top = static_cast<float>(m_QuadRect.top);
  const float right = static_cast<float>(m_QuadRect.right), bottom = static_cast<float>(m_QuadRect.bottom);
  // Top-left, top-right, bottom-right; top-left, bottom-right, bottom-left: (x, y, corner u, corner v).
  const float corners[6][4] = {{left, top, 0.f, 0.f}, {right, top, 1.f, 0.f},    {right, bottom, 1.f, 1.f},
                               {left, top, 0.f, 0.f}, {right, bottom, 1.f, 1.f}, {left, bottom, 0.f, 1.f}};
  const UINT stride = 4 + 2 * sets;
  m_Vertices.assign(6 * stride, 0.f);
  for (int i = 0; i < 6; ++i) {
    float* v = &m_Vertices[i * stride];
    v[0] = corners[i][0];
    v[1] = corners[i][1];
    v[2] = 0.f;
    v[3] = 1.f;
    for (int j = 0; j < count; ++j) {
      v[4 + 2 * j] = pOffsets[j].x + corners[i][2];
      v[5 + 2 * j] = pOffsets[j].y + corners[i][3];
    }
  }
}

// What every blur quad has in force: the stage after the used ones off, no fog, no depth, no
// shaders, and the vertex format of `sets` coordinate sets.
void CRandomBlur::SetQuadStates(int usedStages, int sets) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // A disabled stage ends the texture cascade. With 8 stages in use there is no further one to
  // switch off.
  if (usedStages < 8) {
    m->SetTextureStageState(static_cast<DWORD>(usedStages), D3DTSS_COLOROP, D3DTOP_DISABLE);
    m->SetTextureStageState(static_cast<DWORD>(usedStages), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  m->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);
  m->SetRenderState(D3DRS_DEPTHBIAS, 0);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | GetTextureFVF(sets));
}

void CRandomBlur::DrawSingleQuad(IDirect3DTexture9* pInput, const D3DXVECTOR2& offset, float weight) {
  FillQuad(&offset, 1, 1);
  const DWORD channel = WeightChannel(weight);
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  // Displaced coordinates run past 0 and 1 at the borders; mirroring brings in neighbouring texels
  // there instead of the opposite edge.
  m->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  m->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  // The weight goes into a grey factor: 0.25 becomes 0xFF404040.
  m->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u | channel << 16 | channel << 8 | channel);
  // At full weight the texture is taken as it is, with no multiplication by the factor.
  if (std::fabs(1.f - weight) < 0.00001f) {
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  } else {
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  }
  m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  SetQuadStates(1, 1);
  m_pd3dDevice->SetTexture(0, pInput);
  m_pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), 6 * sizeof(float));
  // This texture may be the render target of the next pass, and a target must not be bound for
  // sampling at the same time.
  m_pd3dDevice->SetTexture(0, nullptr);
  m->PopStates();
}

// Stage 0 takes w x copy 0; each later stage adds w x its copy: current + current alpha x texture.
void CRandomBlur::DrawMultiQuad(IDirect3DTexture9* pInput, const D3DXVECTOR2* pOffsets, int count,
                                float weight) {
  // Filled for all texture units even when `count` is smaller, so that the fixed stride
  // m_nStrideBytes fits the last, shorter batch too.
  FillQuad(pOffsets, count, m_nTextureUnits);
  const DWORD channel = WeightChannel(weight);
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  // The weight is in the alpha byte as well, because the later stages multiply by alpha.
  m->SetRenderState(D3DRS_TEXTUREFACTOR, channel << 24 | channel << 16 | channel << 8 | channel);
  for (int stage = 0; stage < count; ++stage) {
    const DWORD s = static_cast<DWORD>(stage);
    if (stage == 0) {
      m->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
      m->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      m->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    } else {
      m->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
      m->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
      m->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    }
    // Each stage passes the factor's alpha on, so the next one again finds the weight in the
    // current alpha. Taking alpha from the texture would scale the next copy by the picture's own
    // alpha.
    m->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    m->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    m->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    m->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    m_pd3dDevice->SetTexture(s, pInput);
  }
  SetQuadStates(count, m_nTextureUnits);
  m_pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), m_nStrideBytes);
  for (int stage = 0; stage < count; ++stage) m_pd3dDevice->SetTexture(static_cast<DWORD>(stage), nullptr);
  m->PopStates();
}

CBrillianceSelector::CBrillianceSelector(IDirect3DDevice9* pDevice, IDirect3DTexture9* pInput,
                                         IDirect3DTexture9* pOutput)
    : m_pd3dDevice(pDevice), m_pInput(pInput), m_pOutput(pOutput) {
  if (!pDevice) return;
  ComRef<IDirect3DSurface9> pBackBuffer;
  if (FAILED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, pBackBuffer.Out())) ||
      FAILED(pBackBuffer->GetDesc(&m_BackBufferDesc))) {
    BLUR_LOG_FAILURE();
    return;
  }
  // One texel is enough for a constant, as it reads the same at any coordinate. The managed pool
  // lets it be filled by the CPU and outlive a device reset. If creation fails, Render returns
  // E_FAIL.
  if (FAILED(pDevice->CreateTexture(1, 1, 1, 0, m_BackBufferDesc.Format, D3DPOOL_MANAGED, m_pThreshold.Out(),
                                    nullptr))) {
    BLUR_LOG_FAILURE();
    m_pThreshold.Detach();
  }
}

CBrillianceSelector::~CBrillianceSelector() = default;

void CBrillianceSelector::SetThreshold(const D3DXCOLOR& color, const D3DXVECTOR3& point) {
  m_Color = color;
  if (!m_pThreshold) return;
  // DOTPRODUCT3 reads 0.5 as zero, so the stored value is 0.5 lower: a point of 0.75 is stored as
  // 0.25, and an input of 0.75 leaves exactly 0.5, no contribution. Points below 0.5 are stored as
  // 0.
  const auto lowered = [](float v) { return v - 0.5f > 0.f ? v - 0.5f : 0.f; };
  const ColorColumns columns(
      1, std::vector<D3DXVECTOR3>(1, D3DXVECTOR3(lowered(point.x), lowered(point.y), lowered(point.z))));
  FillTextureFromColors(m_pThreshold.Get(), columns);
}

// (input + colour - threshold) . white, times 4 four times, then times the input.
void CBrillianceSelector::SetStages() {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  const auto stage = [m](DWORD s, DWORD op, DWORD arg1, DWORD arg2) {
    m->SetTextureStageState(s, D3DTSS_COLOROP, op);
    m->SetTextureStageState(s, D3DTSS_COLORARG1, arg1);
    m->SetTextureStageState(s, D3DTSS_COLORARG2, arg2);
    m->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    m->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
  };
  // White serves twice: as the second vector of the dot product and as the neutral operand that
  // makes MODULATE4X a plain times 4.
  m->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  stage(0, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  stage(1, D3DTOP_SUBTRACT, D3DTA_CURRENT, D3DTA_TEXTURE);
  stage(2, D3DTOP_DOTPRODUCT3, D3DTA_CURRENT, D3DTA_TFACTOR);
  // Together a factor of 256, so even a small positive dot product saturates to white and the
  // result acts as a mask, which the last stage multiplies with the input's colour.
  for (DWORD s = 3; s <= 6; ++s) stage(s, D3DTOP_MODULATE4X, D3DTA_CURRENT, D3DTA_TFACTOR);
  stage(7, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
  m->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m_pd3dDevice->SetTexture(0, m_pInput);
  m_pd3dDevice->SetTexture(1, m_pThreshold.Get());
  m_pd3dDevice->SetTexture(7, m_pInput);
}

bool CBrillianceSelector::IsSupported() {
  // A negative value means not asked yet. The device is asked with the real stages and textures in
  // place, since the answer depends on them, and the answer is kept for later calls.
  if (m_nSupported < 0) {
    CDeviceStateManager* m = CDeviceStateManager::Instance();
    m->PushStates();
    SetStages();
    DWORD passes = 0;
    m_nSupported = SUCCEEDED(m_pd3dDevice->ValidateDevice(&passes)) ? 1 : 0;
    for (DWORD s : {0u, 1u, 7u}) m_pd3dDevice->SetTexture(s, nullptr);
    m->PopStates();
  }
  return m_nSupported == 1;
}

HRESULT CBrillianceSelector::Render() {
  if (!m_pd3dDevice || !m_pThreshold || !m_pInput || !m_pOutput) return E_FAIL;
  if (!IsSupported()) return E_FAIL;
  ComRef<IDirect3DSurface9> pSavedTarget;
  ComRef<IDirect3DSurface9> pSavedDepth;
  ComRef<IDirect3DSurface9> pOutput;
  D3DVIEWPORT9 savedViewport{};
  m_pd3dDevice->GetViewport(&savedViewport);
  m_pd3dDevice->GetRenderTarget(0, pSavedTarget.Out());
  // The result may be empty: CGlowEffect calls this with no depth surface bound, and setting null
  // at the end restores just that.
  m_pd3dDevice->GetDepthStencilSurface(pSavedDepth.Out());
  HRESULT hr = m_pOutput->GetSurfaceLevel(0, pOutput.Out());
  // This also sets the viewport to the whole output, which is why none is set for the quad and the
  // caller's is put back last.
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, pOutput.Get());
  if (FAILED(hr)) {
    LogPrintf(GetMainLog(), "Failed to set render target in %s: %s\n", "CBrillianceSelector::Render",
              DXGetErrorStringA(hr));
  } else {
    D3DSURFACE_DESC desc{};
    pOutput->GetDesc(&desc);
    m_pd3dDevice->SetDepthStencilSurface(nullptr);
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    struct TVertex {
      float x, y, z, rhw;
      D3DCOLOR color;
      float u, v;
    };
    const float w = static_cast<float>(desc.Width), h = static_cast<float>(desc.Height);
    // The colour added in stage 0 travels as the vertices' diffuse colour, the same at all six.
    const TVertex quad[6] = {{0.f, 0.f, 0.f, 1.f, m_Color, 0.f, 0.f}, {w, 0.f, 0.f, 1.f, m_Color, 1.f, 0.f},
                             {w, h, 0.f, 1.f, m_Color, 1.f, 1.f},     {0.f, 0.f, 0.f, 1.f, m_Color, 0.f, 0.f},
                             {w, h, 0.f, 1.f, m_Color, 1.f, 1.f},     {0.f, h, 0.f, 1.f, m_Color, 0.f, 1.f}};
    CDeviceStateManager* m = CDeviceStateManager::Instance();
    m->PushStates();
    SetStages();
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    hr = m_pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TVertex));
    for (DWORD s : {0u, 1u, 7u}) m_pd3dDevice->SetTexture(s, nullptr);
    m->PopStates();
  }
  if (pSavedTarget) m_pd3dDevice->SetRenderTarget(0, pSavedTarget.Get());
  m_pd3dDevice->SetDepthStencilSurface(pSavedDepth.Get());
  m_pd3dDevice->SetViewport(&savedViewport);
  return hr;
}

CGlowEffect::CGlowEffect(IDirect3DDevice9* pDevice, bool bAdditive, bool bSelector, UINT width, UINT height)
    : m_pd3dDevice(pDevice), m_bAdditive(bAdditive), m_bSelector(bSelector) {
  ComRef<IDirect3DSurface9> pBackBuffer;
  D3DSURFACE_DESC backBuffer{};
  if (!pDevice || FAILED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, pBackBuffer.Out())) ||
      FAILED(pBackBuffer->GetDesc(&backBuffer))) {
    BLUR_LOG_FAILURE();
    m_bOk = false;
    return;
  }
  pBackBuffer.Reset();

  // The first format the adapter takes as a render-target texture in the current display mode.
  m_Format = backBuffer.Format;
  ComRef<IDirect3D9> pD3D;
  D3DDEVICE_CREATION_PARAMETERS creation{};
  D3DDISPLAYMODE mode{};
  if (SUCCEEDED(pDevice->GetDirect3D(pD3D.Out())) && SUCCEEDED(pDevice->GetCreationParameters(&creation)) &&
      SUCCEEDED(pD3D->GetAdapterDisplayMode(creation.AdapterOrdinal, &mode))) {
    // The first match wins, so 32-bit formats are preferred to 16-bit ones; if none fits or a
    // query fails, the back buffer's format stays.
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5})
      if (SUCCEEDED(pD3D->CheckDeviceFormat(creation.AdapterOrdinal, creation.DeviceType, mode.Format,
                                            D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format))) {
        m_Format = format;
        break;
      }
  }
  pD3D.Reset();

  // Zero means the back buffer's size, separately for each dimension.
  m_nWidth = width ? width : backBuffer.Width;
  m_nHeight = height ? height : backBuffer.Height;
  m_pScene = new CManagedTexture(m_nWidth, m_nHeight, m_Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  m_pScene->AddRef();
  for (CManagedTexture*& pWork : m_pWork) {
    // Fixed at 512 x 512 whatever the scene's size: the scene is squeezed in and stretched again
    // at the end, which bounds the cost of the smear.
    pWork = new CManagedTexture(512, 512, m_Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    pWork->AddRef();
    if (!pWork->GetTexture()) {
      BLUR_LOG_FAILURE();
      m_bOk = false;
    }
  }
  if (m_bOk && m_bSelector) UpdateSelector();
}

CGlowEffect::~CGlowEffect() {
  ReleaseSaved();
  // The selector was built on the work textures, so it goes before them.
  delete m_pSelector;
  if (m_pScene) DropTarget(m_pScene);
  for (CManagedTexture* pWork : m_pWork)
    if (pWork) DropTarget(pWork);
}

void CGlowEffect::UpdateSelector() {
  IDirect3DTexture9* pInput = GetWorkTexture(0);
  // The selector works with the textures it was built on, so it is made anew once work texture 0
  // is a different object.
  if (m_pSelector && m_pSelectorInput == pInput) return;
  delete m_pSelector;
  m_pSelector = new CBrillianceSelector(m_pd3dDevice, pInput, GetWorkTexture(1));
  // Black adds nothing and 0.5 is stored as 0, so a pixel passes when its three channels sum to
  // more than 1.5. Pure red, with a sum of 1, comes out black.
  m_pSelector->SetThreshold(D3DXCOLOR(0.f, 0.f, 0.f, 1.f), D3DXVECTOR3(0.5f, 0.5f, 0.5f));
  m_pSelectorInput = pInput;
}

IDirect3DTexture9* CGlowEffect::GetSceneTexture() { return m_pScene ? m_pScene->GetTexture() : nullptr; }

IDirect3DTexture9* CGlowEffect::GetWorkTexture(int index) {
  return m_pWork[index & 3] ? m_pWork[index & 3]->GetTexture() : nullptr;
}

void CGlowEffect::SetParameters(DWORD startAlpha, DWORD endAlpha, int steps, DWORD finalAlpha,
                                int stepPixels) {
  if (!m_bOk) return;
  m_nStartAlpha = startAlpha;
  m_nEndAlpha = endAlpha;
  // Smear divides by the number of steps, so it is at least 1.
  m_nSteps = steps < 1 ? 1 : steps;
  m_nFinalAlpha = finalAlpha;
  m_nStepPixels = stepPixels;
}

void CGlowEffect::ReleaseSaved() {
  m_pSavedTarget.Reset();
  m_pSavedDepth.Reset();
}

// Binds level 0 of the texture with the given depth surface, null for none. A failure can come
// after the target has already changed, so callers put the saved surfaces back themselves.
HRESULT CGlowEffect::BindTarget(IDirect3DTexture9* pTexture, IDirect3DSurface9* pDepth) {
  ComRef<IDirect3DSurface9> pSurface;
  HRESULT hr = pTexture ? pTexture->GetSurfaceLevel(0, pSurface.Out()) : E_FAIL;
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, pSurface.Get());
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(pDepth);
  pSurface.Reset();
  if (FAILED(hr)) BLUR_LOG_FAILURE();
  return hr;
}

HRESULT CGlowEffect::BeginCapture() {
  if (!m_bOk) return E_FAIL;
  ReleaseSaved();
  // Read before the target changes, because binding one resets the viewport.
  m_pd3dDevice->GetViewport(&m_SavedViewport);
  if (FAILED(m_pd3dDevice->GetRenderTarget(0, m_pSavedTarget.Out()))) {
    BLUR_LOG_FAILURE();
    return E_FAIL;
  }
  m_pd3dDevice->GetDepthStencilSurface(m_pSavedDepth.Out());
  // The caller's depth surface stays in use while the scene is drawn, so the scene texture must
  // not be larger than it.
  const HRESULT hr = BindTarget(GetSceneTexture(), m_pSavedDepth.Get());
  if (FAILED(hr)) {
    m_pd3dDevice->SetRenderTarget(0, m_pSavedTarget.Get());
    m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepth.Get());
    // With nothing saved, a Render after a failed capture returns E_FAIL instead of drawing.
    ReleaseSaved();
  }
  return hr;
}

// Adds copies shifted both ways, the farthest first and, when the end alpha is the larger, the
// faintest. Start 0, end 100, 4 steps of 2 pixels: alpha 0 at 8 pixels, 25 at 6, 50 at 4, 75 at 2,
// then the unshifted copy at 100.
void CGlowEffect::Smear(IDirect3DTexture9* pInput, bool bVertical) {
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  const float alphaStep =
      static_cast<float>(static_cast<int>(m_nEndAlpha) - static_cast<int>(m_nStartAlpha)) /
      static_cast<float>(m_nSteps);
  for (int i = m_nSteps; i >= 1; --i) {
    const DWORD alpha = static_cast<DWORD>(static_cast<float>(m_nStartAlpha) + alphaStep * (m_nSteps - i));
    const LONG shift = static_cast<LONG>(m_nStepPixels * i);
    for (LONG sign : {1, -1}) {
      RECT rect = m_WorkRect;
      if (bVertical) {
        rect.top += sign * shift;
        rect.bottom += sign * shift;
      } else {
        rect.left += sign * shift;
        rect.right += sign * shift;
      }
      DrawScreenQuad(m_pd3dDevice, rect, pInput, alpha, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, 0xFFFFFFFF);
    }
  }
  DrawScreenQuad(m_pd3dDevice, m_WorkRect, pInput, m_nEndAlpha, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true,
                 0xFFFFFFFF);
}

HRESULT CGlowEffect::Render() {
  if (!m_bOk || !m_pSavedTarget) return E_FAIL;
  IDirect3DTexture9* pScene = GetSceneTexture();
  HRESULT hr = BindTarget(GetWorkTexture(0), nullptr);
  if (SUCCEEDED(hr)) {
    const RECT sceneRect = {0, 0, 511, 511};
    DrawScreenQuad(m_pd3dDevice, sceneRect, pScene, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF);
    IDirect3DTexture9* pSelected = GetWorkTexture(0);
    if (m_bSelector) {
      UpdateSelector();
      // If the device cannot run the selector, the whole scene glows instead of only its bright
      // parts.
      if (SUCCEEDED(m_pSelector->Render())) pSelected = GetWorkTexture(1);
    }
    hr = BindTarget(GetWorkTexture(2), nullptr);
    if (SUCCEEDED(hr)) Smear(pSelected, false);
    if (SUCCEEDED(hr)) hr = BindTarget(GetWorkTexture(3), nullptr);
    // Smearing the already smeared picture in the other direction spreads each point over an area
    // with two line passes.
    if (SUCCEEDED(hr)) Smear(GetWorkTexture(2), true);
  }
  // Reached on failure as well, so the caller's surfaces come back in either case. The final quads
  // also need them, as they are drawn into the caller's target.
  m_pd3dDevice->SetRenderTarget(0, m_pSavedTarget.Get());
  m_pd3dDevice->SetDepthStencilSurface(m_pSavedDepth.Get());
  m_pd3dDevice->SetViewport(&m_SavedViewport);
  if (SUCCEEDED(hr)) {
    const RECT screen = {0, 0, static_cast<LONG>(m_SavedViewport.Width),
                         static_cast<LONG>(m_SavedViewport.Height)};
    // The scene went into a texture, so it is first copied over unchanged; a failed return means
    // that it did not reach the caller's target.
    DrawScreenQuad(m_pd3dDevice, screen, pScene, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF);
    // Additive glow only brightens the scene. Otherwise the two are mixed: a final alpha of 128
    // gives about half glow and half scene.
    DrawScreenQuad(m_pd3dDevice, screen, GetWorkTexture(3), m_nFinalAlpha, D3DBLEND_SRCALPHA,
                   m_bAdditive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF);
  }
  // Dropping the saved surfaces makes each Render need a BeginCapture of its own.
  ReleaseSaved();
  return hr;
}
