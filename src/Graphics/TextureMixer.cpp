/*
 * Mixes two source textures into level 0 of a target texture by drawing one screen-space quad with
 * the fixed-function pipeline. SetTarget sizes the viewport and the quad; Render then picks a
 * technique the device accepts, moves the texture coordinates, redirects the device to the target,
 * draws in one or two passes and puts surfaces and viewport back. The four vertices carry the
 * animation from frame to frame, so Animate and the offset setters depend on BuildQuad's corner
 * order. Render and stage states go through the state manager between a push and a pop; textures,
 * shaders and vertex format are set on the device directly.
 */
#include "TextureMixer.h"

#include <dxerr.h>

#include "ComRef.h"
#include "DeviceStateManager.h"
#include "Log.h"

// A macro rather than a function, so that __LINE__ gives the line of the failing call.
#define MIXER_LOG_FAILURE() \
  LogPrintf(GetMainLog(), "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__))

namespace {

// Rotates (u, v) about the centre by the angle.
void RotateCoordinates(float* pU, float* pV, const D3DXVECTOR2& centre, float angle) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationZ(&rotation, angle);
  // The rotation matrix turns about the origin, so the centre is subtracted first and added back
  // afterwards. Turning (1, 0) about (0.5, 0.5) by 90 degrees: (0.5, -0.5) becomes (0.5, 0.5),
  // which gives (1, 1).
  const D3DXVECTOR2 point(*pU - centre.x, *pV - centre.y);
  D3DXVECTOR4 rotated;
  D3DXVec2Transform(&rotated, &point, &rotation);
  *pU = rotated.x + centre.x;
  *pV = rotated.y + centre.y;
}

// Whole-unit jumps that keep the coordinates within about +-5; the wrapping sampler hides them.
float WrapOffset(float far, float near) { return (far > 5.f ? -5.f : 0.f) + (near < -5.f ? 5.f : 0.f); }

}  // namespace

TextureMixer::TextureMixer(IDirect3DBaseTexture9* pSourceA, IDirect3DBaseTexture9* pSourceB,
                           IDirect3DTexture9* pTarget)
    : CLocalTimer(1.0f, 0.0f, GetGlobalTimer()),
      m_pSourceA(pSourceA),
      m_pSourceB(pSourceB),
      m_pTarget(nullptr) {
  // An empty viewport until SetTarget reads a real size; without a target there is no quad either,
  // and Render refuses to draw.
  m_TargetViewport = {0, 0, 0, 0, 0.f, 1.f};
  if (pTarget) SetTarget(pTarget);
}

TextureMixer::~TextureMixer() = default;

// A null target, or one whose description can't be read, leaves the old viewport and quad in
// place; Render checks for the null itself.
void TextureMixer::SetTarget(IDirect3DTexture9* pTarget) {
  m_pTarget = pTarget;
  D3DSURFACE_DESC desc;
  if (!pTarget || FAILED(pTarget->GetLevelDesc(0, &desc))) return;
  // A target of the same size keeps the existing quad and with it the scrolling and rotation
  // reached so far. Another size rebuilds the quad, which starts the coordinates from zero again.
  if (!m_Vertices.empty() && desc.Width == m_TargetViewport.Width && desc.Height == m_TargetViewport.Height)
    return;
  m_TargetViewport = {0, 0, desc.Width, desc.Height, 0.f, 1.f};
  BuildQuad(desc.Width, desc.Height);
}

// Corners run top left, top right, bottom right, bottom left, in target pixels. Coordinate set 0
// spans 0 to scale 1 and set 1 spans 0 to scale 2, so a scale of 2 repeats that source twice in
// each direction.
void TextureMixer::BuildQuad(UINT width, UINT height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float s1 = m_fScale1, s2 = m_fScale2;
  m_Vertices = {
      {0.f, 0.f, 0.f, 1.f, 0xFFFFFFFF, 0, 0.f, 0.f, 0.f, 0.f},
      {w, 0.f, 0.f, 1.f, 0xFFFFFFFF, 0, s1, 0.f, s2, 0.f},
      {w, h, 0.f, 1.f, 0xFFFFFFFF, 0, s1, s1, s2, s2},
      {0.f, h, 0.f, 1.f, 0xFFFFFFFF, 0, 0.f, s1, 0.f, s2},
  };
  // Two triangles sharing the diagonal from corner 0 to corner 2.
  m_Indices = {0, 1, 2, 2, 3, 0};
}

// Only marks the technique as unchecked; the device is asked in the next Render, because no device
// is at hand here.
void TextureMixer::SetMode(DWORD mode) {
  m_nMode = mode;
  m_bNeedsValidation = true;
}

// Sets an absolute offset: the coordinates are rebuilt from the scale, so scrolling and rotation
// added by Animate are dropped. With scale 2 and u 0.25 the left edge gets 0.25 and the right edge
// 2.25. Without a quad the call does nothing and the offset is not remembered.
void TextureMixer::SetOffset1(float u, float v) {
  if (m_Vertices.size() != 4) return;
  const float unscrolled[4][2] = {{0.f, 0.f}, {m_fScale1, 0.f}, {m_fScale1, m_fScale1}, {0.f, m_fScale1}};
  for (int i = 0; i < 4; ++i) {
    m_Vertices[i].tu0 = unscrolled[i][0] + u;
    m_Vertices[i].tv0 = unscrolled[i][1] + v;
  }
}

// The same for coordinate set 1, which source B is read with.
void TextureMixer::SetOffset2(float u, float v) {
  if (m_Vertices.size() != 4) return;
  const float unscrolled[4][2] = {{0.f, 0.f}, {m_fScale2, 0.f}, {m_fScale2, m_fScale2}, {0.f, m_fScale2}};
  for (int i = 0; i < 4; ++i) {
    m_Vertices[i].tu1 = unscrolled[i][0] + u;
    m_Vertices[i].tv1 = unscrolled[i][1] + v;
  }
}

// Bypasses the state manager, so each user unbinds with nulls when done instead of relying on
// PopStates.
void TextureMixer::BindTextures(IDirect3DDevice9* pDevice, IDirect3DBaseTexture9* pStage0,
                                IDirect3DBaseTexture9* pStage1) {
  pDevice->SetTexture(0, pStage0);
  pDevice->SetTexture(1, pStage1);
}

void TextureMixer::SetTextureStage(DWORD stage, DWORD colorOp, DWORD colorArg1, DWORD colorArg2,
                                   DWORD alphaOp, DWORD alphaArg1, DWORD alphaArg2, DWORD texCoordIndex) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->SetTextureStageState(stage, D3DTSS_COLOROP, colorOp);
  m->SetTextureStageState(stage, D3DTSS_COLORARG1, colorArg1);
  m->SetTextureStageState(stage, D3DTSS_COLORARG2, colorArg2);
  m->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
  m->SetTextureStageState(stage, D3DTSS_ALPHAARG1, alphaArg1);
  m->SetTextureStageState(stage, D3DTSS_ALPHAARG2, alphaArg2);
  m->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, texCoordIndex);
}

// Direct3D stops at the first stage whose colour operation is disabled, so this ends the chain for
// the higher stages too.
void TextureMixer::DisableStage(DWORD stage) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// The blend factor, stage 2 off; for drawing also wrapping samplers and no texture transforms.
void TextureMixer::SetCommonStates(bool bDraw) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // Moves the blend factor into the alpha byte, where D3DTA_TFACTOR and the blend stage read it:
  // 128 becomes 0x80000000, an alpha of about 0.5. The colour bytes stay zero.
  m->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_nBlendFactor) * 0x1000000u);
  DisableStage(2);
  if (!bDraw) return;
  for (DWORD sampler = 0; sampler < 2; ++sampler) {
    // Scales above 1 and scrolling take the coordinates outside 0 to 1, and the jumps made in
    // Animate are invisible only with wrapping.
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    m->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    m->SetTextureStageState(sampler, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
}

// Copies source A unchanged: blending is off, so whatever the target held is overwritten.
void TextureMixer::SetFirstPassStates() {
  CDeviceStateManager::Instance()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                  D3DTA_CURRENT, 0);
  DisableStage(1);
}

// Source B over the first pass, weighted by the factor, read with coordinate set 1.
void TextureMixer::SetSecondPassStates(DWORD srcBlend, DWORD destBlend) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m->SetRenderState(D3DRS_SRCBLEND, srcBlend);
  m->SetRenderState(D3DRS_DESTBLEND, destBlend);
  // Colour comes from the texture but alpha from the factor, so source B's own alpha has no part
  // in the weighting. Stage 0 must switch to coordinate set 1 here, since the first pass left it
  // on set 0.
  SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
                  D3DTA_CURRENT, 1);
}

// ValidateDevice judges the states and textures set at this moment, so the caller must have both
// in place. The pass count it reports is not used.
bool TextureMixer::ValidateOnDevice(IDirect3DDevice9* pDevice, const char* failureFormat) {
  DWORD passes = 0;
  const HRESULT hr = pDevice->ValidateDevice(&passes);
  if (SUCCEEDED(hr)) return true;
  LogPrintf(GetMainLog(), failureFormat, DXGetErrorStringA(hr));
  return false;
}

// Sets a technique's stages, binds its textures and asks the device, all inside one push and pop.
bool TextureMixer::Validate(IDirect3DDevice9* pDevice, DWORD technique) {
  // With no second source there is nothing to mix, so every technique counts as valid and the
  // device is not asked.
  if (!m_pSourceB) return true;
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  SetCommonStates(false);
  bool bValid = false;
  switch (technique) {
    case 1:
      SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
                      D3DTA_CURRENT, 0);
      SetTextureStage(1, D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE,
                      D3DTA_CURRENT, 1);
      BindTextures(pDevice, m_pSourceA, m_pSourceA);
      bValid = ValidateOnDevice(pDevice, "TextureMixer: ValidateDevice on tech 1 failed(Error: %s)\n");
      break;
    case 2:
      SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                      D3DTA_TFACTOR, 0);
      DisableStage(1);
      BindTextures(pDevice, m_pSourceA, nullptr);
      bValid = ValidateOnDevice(pDevice,
                                "TextureMixer: this device doesn't support mix two textures in two stages\n");
      // The two passes use one texture each, so B is tried alone in the same stage once A has been
      // accepted.
      if (bValid) {
        BindTextures(pDevice, m_pSourceB, nullptr);
        bValid = ValidateOnDevice(pDevice, "TextureMixer: ValidateDevice on tech 2 failed(Error: %s)\n");
      }
      break;
    case 3:
    case 4:
      // A, then B over it by A's alpha (3) or doubled by it (4).
      SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                      D3DTA_CURRENT, 0);
      SetTextureStage(1, technique == 3 ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_MODULATE2X, D3DTA_TEXTURE,
                      D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, 1);
      BindTextures(pDevice, m_pSourceA, m_pSourceB);
      bValid = ValidateOnDevice(pDevice, technique == 3
                                             ? "TextureMixer: ValidateDevice on tech 3 failed(Error: %s)\n"
                                             : "TextureMixer: ValidateDevice on tech 4 failed(Error: %s)\n");
      break;
    case 5:
      // The first-pass setup is still needed although the second overwrites stage 0: it switches
      // stage 1 off. The device is asked once, about the second pass.
      SetFirstPassStates();
      BindTextures(pDevice, m_pSourceA, nullptr);
      SetSecondPassStates(D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA);
      BindTextures(pDevice, m_pSourceB, nullptr);
      bValid = ValidateOnDevice(pDevice, "TextureMixer: ValidateDevice on tech 5 failed(Error: %s)\n");
      break;
  }
  // Reached by each case, so the textures are released and the push is matched whatever the device
  // answered.
  BindTextures(pDevice, nullptr, nullptr);
  m->PopStates();
  return bValid;
}

// Returns the cached choice until SetMode asks for a new check. The two special modes come before
// the technique 3 preference, and none of these three has a fallback; otherwise technique 1 is
// tried and then 2.
bool TextureMixer::ChooseTechnique(IDirect3DDevice9* pDevice) {
  if (!m_bNeedsValidation) return m_nTechnique != 0;
  DWORD technique = 0;
  if (m_nMode == kModeTechnique5)
    technique = Validate(pDevice, 5) ? 5 : 0;
  else if (m_nMode == kModeTechnique4)
    technique = Validate(pDevice, 4) ? 4 : 0;
  else if (m_bPreferTechnique3)
    technique = Validate(pDevice, 3) ? 3 : 0;
  else if (Validate(pDevice, 1))
    technique = 1;
  else if (Validate(pDevice, 2))
    technique = 2;
  if (!technique) return false;  // asked again on the next call
  m_nTechnique = technique;
  m_bNeedsValidation = false;
  return true;
}

// Adds this step's movement to the stored coordinates instead of computing them from a start time.
// A speed of 0.5 with t = 0.02 moves a set by 0.01.
void TextureMixer::Animate(float t) {
  TVertex* v = m_Vertices.data();
  // Taken from the corners before the loop changes them, and added to all four alike so the quad
  // keeps its span. With scale 1, edges at 4.01 and 5.01 both drop by 5 to -0.99 and 0.01, which
  // sample the same texels.
  const float wrapU0 = WrapOffset(v[1].tu0, v[0].tu0), wrapV0 = WrapOffset(v[3].tv0, v[0].tv0);
  const float wrapU1 = WrapOffset(v[1].tu1, v[0].tu1), wrapV1 = WrapOffset(v[3].tv1, v[0].tv1);
  for (TVertex& vertex : m_Vertices) {
    vertex.tu0 += t * m_MoveSpeed1.x + wrapU0;
    vertex.tv0 += t * m_MoveSpeed1.y + wrapV0;
    vertex.tu1 += t * m_MoveSpeed2.x + wrapU1;
    vertex.tv1 += t * m_MoveSpeed2.y + wrapV1;
  }
  if (m_fRotationSpeed1 > 0.f) {
    for (TVertex& vertex : m_Vertices) {
      // Turns the already turned coordinates by this step's angle, so the rotation builds up over
      // the frames.
      RotateCoordinates(&vertex.tu0, &vertex.tv0, m_RotationCentre1, t * m_fRotationSpeed1);
      if (m_pSourceB) RotateCoordinates(&vertex.tu1, &vertex.tv1, m_RotationCentre2, t * m_fRotationSpeed2);
    }
  }
}

// Vertices and indices are passed from memory, with no buffers to create or lose. The indices must
// be 16-bit, and the caller must have set the vertex format.
void TextureMixer::DrawQuad(IDirect3DDevice9* pDevice) {
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(m_Vertices.size()), 2,
                                  m_Indices.data(), D3DFMT_INDEX16, m_Vertices.data(), sizeof(TVertex));
}

// Techniques 1 and 3: one pass over two stages.
void TextureMixer::DrawOnePass(IDirect3DDevice9* pDevice, DWORD technique) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  SetCommonStates(true);
  if (technique == 1) {
    SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
                    D3DTA_CURRENT, 0);
    if (m_pSourceB)
      SetTextureStage(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                      D3DTA_CURRENT, 1);
    else
      DisableStage(1);
  } else {
    // Stage 0 has to hand on A's alpha because stage 1 uses it as the weight: the result is B x
    // alpha + A x (1 - alpha). Where A's alpha is 0.25, a quarter of B covers three quarters of A.
    SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                    D3DTA_CURRENT, 0);
    if (m_pSourceB)
      SetTextureStage(1, D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                      D3DTA_CURRENT, D3DTA_CURRENT, 1);
    else
      DisableStage(1);
  }
  BindTextures(pDevice, m_pSourceA, m_pSourceB);
  DrawQuad(pDevice);
  BindTextures(pDevice, nullptr, nullptr);
  m->PopStates();
}

// A alone, then B blended over it with the factor: techniques 2 and 4 (B x factor + A x (1 - factor))
// and 5 (B x (1 - factor) + A x factor).
void TextureMixer::DrawTwoPasses(IDirect3DDevice9* pDevice, DWORD srcBlend, DWORD destBlend) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  SetCommonStates(true);
  SetFirstPassStates();
  BindTextures(pDevice, m_pSourceA, nullptr);
  DrawQuad(pDevice);
  if (m_pSourceB) {
    SetSecondPassStates(srcBlend, destBlend);
    BindTextures(pDevice, m_pSourceB, nullptr);
    DrawQuad(pDevice);
  }
  BindTextures(pDevice, nullptr, nullptr);
  m->PopStates();
}

// Fails without a device, a quad, a target or an accepted technique. The coordinates move before
// the surfaces are switched, so a failure there still advances the animation.
HRESULT TextureMixer::Render(IDirect3DDevice9* pDevice) {
  if (!pDevice || m_Vertices.size() != 4 || !m_pTarget) return E_FAIL;
  if (!ChooseTechnique(pDevice)) return E_FAIL;

  Animate(static_cast<float>(GetFrameTime()));

  D3DVIEWPORT9 savedViewport;
  ComRef<IDirect3DSurface9> pSavedTarget;
  ComRef<IDirect3DSurface9> pSavedDepth;
  ComRef<IDirect3DSurface9> pTargetSurface;
  // The conditions stop at the first failure and SetRenderTarget comes last, so nothing has to be
  // undone on this path. A depth surface must be bound, as GetDepthStencilSurface fails without
  // one.
  if (FAILED(pDevice->GetViewport(&savedViewport)) || FAILED(pDevice->GetRenderTarget(0, pSavedTarget.Out())) ||
      FAILED(pDevice->GetDepthStencilSurface(pSavedDepth.Out())) ||
      FAILED(m_pTarget->GetSurfaceLevel(0, pTargetSurface.Out())) ||
      FAILED(pDevice->SetRenderTarget(0, pTargetSurface.Get()))) {
    MIXER_LOG_FAILURE();
    return E_FAIL;
  }
  // The quad needs no depth, and Direct3D 9 does not allow a depth surface smaller than the render
  // target.
  pDevice->SetDepthStencilSurface(nullptr);
  if (FAILED(pDevice->SetViewport(&m_TargetViewport))) {
    // The state manager has not been pushed yet, so only the two surfaces go back.
    pDevice->SetRenderTarget(0, pSavedTarget.Get());
    pDevice->SetDepthStencilSurface(pSavedDepth.Get());
    MIXER_LOG_FAILURE();
    return E_FAIL;
  }

  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pDevice->SetFVF(FVF);
  // Without shaders the fixed-function pipeline runs, which is what obeys the texture stage states
  // set below.
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);

  switch (m_nTechnique) {
    case 1:
    case 3:
      DrawOnePass(pDevice, m_nTechnique);
      break;
    case 5:
      // Swapped blend factors: here the blend factor weights A instead of B.
      DrawTwoPasses(pDevice, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA);
      break;
    default:
      DrawTwoPasses(pDevice, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
      break;
  }

  // The target goes back before the viewport, because SetRenderTarget resets the viewport to the
  // whole surface and would undo the saved one.
  pDevice->SetRenderTarget(0, pSavedTarget.Get());
  pDevice->SetDepthStencilSurface(pSavedDepth.Get());
  const HRESULT hr = pDevice->SetViewport(&savedViewport);
  // Comes before the result is checked, so the push is matched on failure too.
  m->PopStates();
  if (FAILED(hr)) {
    MIXER_LOG_FAILURE();
    return E_FAIL;
  }
  return S_OK;
}

// Shows the target at twice its size on the current render target, with its top left corner at
// (600, 0). A 256 x 128 target covers x 600 to 1112 and y 0 to 256.
void TextureMixer::DebugDraw(IDirect3DDevice9* pDevice) {
  if (!pDevice || !m_pTarget) return;
  struct TScreenVertex {
    float x, y, z, rhw, u, v;
  };
  const float left = 600.f, top = 0.f;
  const float right = left + 2.f * m_TargetViewport.Width, bottom = top + 2.f * m_TargetViewport.Height;
  const TScreenVertex quad[6] = {
      {left, top, 0.f, 1.f, 0.f, 0.f},     {right, top, 0.f, 1.f, 1.f, 0.f},
      {right, bottom, 0.f, 1.f, 1.f, 1.f}, {left, top, 0.f, 1.f, 0.f, 0.f},
      {right, bottom, 0.f, 1.f, 1.f, 1.f}, {left, bottom, 0.f, 1.f, 0.f, 1.f},
  };
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->PushStates();
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetTextureStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                  D3DTA_CURRENT, 0);
  DisableStage(1);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  // Must match TScreenVertex: a transformed position with rhw, then one pair of coordinates.
  pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  pDevice->SetTexture(0, m_pTarget);
  pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TScreenVertex));
  // Unbound so that the texture is free to become the render target again in the next Render.
  pDevice->SetTexture(0, nullptr);
  m->PopStates();
}
