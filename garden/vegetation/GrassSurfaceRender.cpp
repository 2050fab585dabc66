// Drawing a grass surface: distances, culling against the camera's planes, the four drawing ways with
// their stage tables, the shader constants, the per-sub-area draws, depth sorting and debug lines.
#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "FogParameters.h"
#include "GeomObject.h"
#include "Geometry.h"
#include "GrassController.h"
#include "GrassSurface.h"
#include "Log.h"
#include "Material.h"
#include "Scene.h"
#include "TriangleTree.h"
#include "WalkableSurface.h"

namespace {

// Outside when every corner lies on the outer side (or on) of one of the camera's culling planes.
bool IsBoxInView(const D3DXVECTOR3* corners) {
  const D3DXPLANE* planes = Camera::GetCullingPlanes();
  // The test errs towards visible: a box beside a corner of the view, outside it but not wholly
  // behind one single plane, still counts as in view. A corner exactly on a plane does not count
  // as inside.
  for (int p = 0; p < 6; ++p) {
    bool bInside = false;
    for (int i = 0; i < 8 && !bInside; ++i) bInside = PlaneDotCoord(planes[p], corners[i]) > 0.f;
    if (!bInside) return false;
  }
  return true;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// A fog colour's red, green and blue as 0..1, alpha 1.
void ColourVector(D3DCOLOR colour, float* pOut) {
  // D3DCOLOR packs alpha, red, green and blue from the top byte down, and the factor is 1/255, so
  // a red byte of 128 becomes about 0.502. The colour's own alpha byte is ignored.
  pOut[0] = static_cast<float>((colour >> 16) & 0xFF) * 0.003921569f;
  pOut[1] = static_cast<float>((colour >> 8) & 0xFF) * 0.003921569f;
  pOut[2] = static_cast<float>(colour & 0xFF) * 0.003921569f;
  pOut[3] = 1.f;
}

// The twelve edges of a box in corner order.
void AddBoxLines(CDebugInfo* pDebug, const D3DXVECTOR3* c, const float* colour) {
  // The table relies on the corner numbering: 0 to 3 go round one face, 4 to 7 round the opposite
  // one in the same order, so corner i and corner i + 4 share an edge. Corners filled in another
  // order would draw diagonals.
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& edge : kEdges) pDebug->AddLine(c[edge[0]], c[edge[1]], colour);
}

}  // namespace

// The comparison is strict, so two areas at the same distance compare false both ways, as a
// standard sort requires. It reads stored distances, so UpdateDistance has to run first.
bool GrassSubAreaFartherFirst(const GrassSubArea* a, const GrassSubArea* b) { return a->GetDistance() > b->GetDistance(); }

bool GrassSubArea::TestFrustum() { return m_bVisible = IsBoxInView(m_Corners); }

// Only the corners are measured, not the faces or the inside. An eye at the centre of a cube with
// sides of 10 gets about 8.66, not 0, and it is this value that DrawSubAreas holds against the
// draw distance.
void GrassSubArea::UpdateDistance(const D3DXVECTOR3& eye) {
  m_fDistance = FLT_MAX;
  for (const D3DXVECTOR3& corner : m_Corners) m_fDistance = std::min(m_fDistance, Distance(eye, corner));
}

bool GrassSurface::TestFrustum() { return m_bInView = IsBoxInView(m_Corners); }

// Call this before Render whenever the eye or the ground moves. Drawing uses what is stored here:
// the sub-area distances choose what is drawn, the eye goes into c32 and the surface position into
// c20. Until the first call the distances are 0, so no sub-area is dropped for being too far under
// a positive draw distance.
void GrassSurface::UpdateDistances(const D3DXVECTOR3& eye) {
  m_vEye = eye;
  const float* pPosition = m_Params.m_pSurface->GetWorldPosition();
  m_vSurfacePosition = D3DXVECTOR3(pPosition[0], pPosition[1], pPosition[2]);
  m_fDistance = Distance(eye, m_vSurfacePosition);
  for (GrassSubArea* pArea : m_SubAreas) pArea->UpdateDistance(eye);
}

void GrassSurface::Render() {
  if (!m_bCreated) return;
  // A pending change switches drawing on. The flag starts out true, so the first Render after
  // creation enables the surface, and changing the shadow or double-pass setting later does so
  // again, even after SetEnabled(false).
  if (m_bChanged) m_bEnabled = true, m_bChanged = false;
  if (!m_bEnabled) return;
  // Reset before the culling test, so that a surface out of view reports 0 drawn sub-areas and not
  // the number of an earlier frame.
  m_nRenderedSubAreas = 0;
  // The in-view flag is refreshed here only while frustum culling is on; otherwise IsInView keeps
  // its last value.
  if (m_bFrustumCulling && !TestFrustum()) return;
  if (m_pController) {
    // The fog is copied at every draw, so a change in the controller shows up in the next frame.
    // Without a controller the surface keeps the values it has.
    m_Fog = m_pController->GetFog();
    m_SecondaryFog = m_pController->GetSecondaryFog();
  }
  m_fTime = static_cast<float>(m_Timer.GetTime());
  // Projected shadows need both the switch and a texture. With either one absent, the choice falls
  // to the grass shader, and to the fixed-function way when there is no controller or shader.
  if (m_pProjectionShadowTexture && m_bProjectedShadows) {
    RenderWithProjectedShadows();
    return;
  }
  if (!m_pController || !m_pController->GetGrassShader()) {
    RenderFixedFunction();
    return;
  }
  RenderWithGrassShader();
}

void GrassSurface::BeginPass() {
  // Each caller must end with one PopStates, or its states leak into whatever is drawn next and
  // the state stack goes out of balance.
  StateManager()->PushStates();
  StateManager()->SetRenderState(D3DRS_LIGHTING, TRUE);
  StateManager()->SetRenderState(D3DRS_AMBIENT, m_pScene->GetAmbient());
}

void GrassSurface::RenderWithGrassShader() {
  BeginPass();
  // Applied before the stage table, so that the settings below win wherever both touch the same
  // state.
  if (m_pInstanceMaterial) m_pInstanceMaterial->Apply(Device(), 0);
  LightMap* pLightMap = m_pSurfaceMaterial ? &m_pSurfaceMaterial->GetLightMap() : nullptr;
  Device()->SetTexture(1, pLightMap ? pLightMap->GetTexture() : nullptr);
  CDeviceStateManager& s = *StateManager();
  // At stage 0 CURRENT means the vertex colour, so the two stages give texture × vertex colour ×
  // 4, then × light map × 2. With texture 0.5, vertex colour 0.25 and light map 0.5, stage 0
  // yields 0.5 and stage 1 again 0.5.
  s.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  s.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  s.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
  s.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  s.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  s.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  s.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  s.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  s.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  // The light map's alpha is passed over, so the alpha test sees only the blade texture's alpha
  // times the vertex alpha.
  s.SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  s.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  s.SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, pLightMap ? pLightMap->GetTransformFlags() : 0);
  s.SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  s.SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  s.SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  s.SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  s.SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass ? TRUE : FALSE);
  s.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  s.SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  SetShaderConstants(m_pController ? m_pController->GetGrassShader() : nullptr,
                     m_pController ? m_pController->GetVertexDeclaration() : nullptr);
  DrawSubAreas();
  s.PopStates();
}

void GrassSurface::RenderWithProjectedShadows() {
  IDirect3DVertexShader9* pShadow = m_pController ? m_pController->GetShadowShader() : nullptr;
  if (m_bDoublePass) {
    IDirect3DVertexShader9* pGrass = m_pController ? m_pController->GetGrassShader() : nullptr;
    // Two passes need both shaders, the single pass only the shadow one. These fallbacks return
    // before BeginPass, so there is nothing to pop here.
    if (!pGrass || !pShadow) {
      RenderFixedFunction();
      return;
    }
    RenderDiffusePass();
    RenderShadowPass();
    return;
  }
  if (!pShadow) {
    RenderFixedFunction();
    return;
  }
  // The single shadowed pass.
  BeginPass();
  CDeviceStateManager& s = *StateManager();
  const DWORD alphaRef = m_pInstanceMaterial ? m_pInstanceMaterial->GetAlphaRef() : 0;
  s.SetRenderState(D3DRS_ALPHAREF, alphaRef);
  s.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  if (m_pInstanceMaterial) Device()->SetMaterial(&m_pInstanceMaterial->m_D3DMaterial);
  SetShadowStages();
  DiffuseAlphaMap* pBlade = m_pInstanceMaterial ? &m_pInstanceMaterial->GetDiffuseAlphaMap() : nullptr;
  // SetShadowStages has filled stages 0 to 2. Stage 3 multiplies their light by the blade texture
  // and takes over its alpha; stage 4 brings in the vertex colour and hands that alpha on
  // unchanged for the alpha test.
  SetBladeStage(3, pBlade, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT);
  s.SetTextureStageState(4, D3DTSS_COLORARG1, D3DTA_CURRENT);
  s.SetTextureStageState(4, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  s.SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
  s.SetTextureStageState(4, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  s.SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  s.SetTextureStageState(5, D3DTSS_COLOROP, D3DTOP_DISABLE);
  s.SetTextureStageState(5, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  s.SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass ? TRUE : FALSE);
  s.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // The blend factors are set in either case but take effect only with soft grass, which turns
  // blending on.
  s.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  s.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // The controller needs no null check here: a non-null shadow shader can only have come from it.
  SetShadowShader(pShadow, m_pController->GetVertexDeclaration());
  DrawSubAreas();
  s.PopStates();
}

void GrassSurface::RenderDiffusePass() {
  BeginPass();
  CDeviceStateManager& s = *StateManager();
  SetShaderConstants(m_pController ? m_pController->GetGrassShader() : nullptr,
                     m_pController ? m_pController->GetVertexDeclaration() : nullptr);
  if (m_pInstanceMaterial) Device()->SetMaterial(&m_pInstanceMaterial->m_D3DMaterial);
  DiffuseAlphaMap* pBlade = m_pInstanceMaterial ? &m_pInstanceMaterial->GetDiffuseAlphaMap() : nullptr;
  // This pass writes blade texture times vertex colour without any light map; RenderShadowPass
  // then multiplies light and shadow into the result, so it has to follow.
  SetBladeStage(0, pBlade, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
  s.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  s.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  SetBlendStates(m_bSoftGrass, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  DrawSubAreas();
  s.PopStates();
}

void GrassSurface::RenderShadowPass() {
  BeginPass();
  CDeviceStateManager& s = *StateManager();
  SetShadowShader(m_pController ? m_pController->GetShadowShader() : nullptr,
                  m_pController ? m_pController->GetVertexDeclaration() : nullptr);
  if (m_pInstanceMaterial) Device()->SetMaterial(&m_pInstanceMaterial->m_D3DMaterial);
  SetShadowStages();
  DiffuseAlphaMap* pBlade = m_pInstanceMaterial ? &m_pInstanceMaterial->GetDiffuseAlphaMap() : nullptr;
  // Colour passes through from the shadow stages untouched, and only the blade's alpha is taken
  // from the texture. The alpha test can thus cut out the blade shape, and light does not darken
  // the whole triangle.
  SetBladeStage(3, pBlade, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
  s.SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
  s.SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // These factors add source × destination twice, giving 2 × source × destination. A light value
  // of 0.5 therefore leaves the first pass as it is, 0.25 halves it and 1 doubles it up to the
  // limit. Blending must be on here whatever the soft-grass setting.
  SetBlendStates(true, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR);
  DrawSubAreas();
  s.PopStates();
}

// With light map L and shadow texture S the stages compute L, then L - S, then L - (L - S), each
// clamped at 0, which comes to the smaller of L and S. For L 0.6 and S 0.2 the steps are 0.6, 0.4,
// 0.2; for S 0.9 they are 0.6, 0, 0.6, so a bright shadow texel leaves the light map unchanged.
void GrassSurface::SetShadowStages() {
  CDeviceStateManager& s = *StateManager();
  LightMap* pLightMap = m_pSurfaceMaterial ? &m_pSurfaceMaterial->GetLightMap() : nullptr;
  IDirect3DBaseTexture9* pLight = pLightMap ? pLightMap->GetTexture() : nullptr;
  const DWORD lightFlags = pLightMap ? pLightMap->GetTransformFlags() : 0;
  // Stages 0 and 2 read the light map, mirrored; stage 1 takes the projected shadow off.
  for (DWORD stage : {0u, 2u}) {
    Device()->SetTexture(stage, pLight);
    s.SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    if (stage == 2) s.SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // SUBTRACT takes the second argument from the first. Stage 2 has the texture first and stage 1
    // has CURRENT first; swapping either pair changes the result.
    s.SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_SUBTRACT);
    s.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    s.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    s.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, lightFlags);
    s.SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    s.SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    if (stage != 0) continue;
    Device()->SetTexture(1, m_pProjectionShadowTexture);
    s.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    s.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    s.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    s.SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    s.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Clamping stretches the border texels outwards, so the shadow picture does not repeat across
    // the grass outside its projection.
    s.SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    s.SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
}

void GrassSurface::SetBlendStates(bool bBlend, DWORD source, DWORD destination) {
  CDeviceStateManager& s = *StateManager();
  s.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  s.SetRenderState(D3DRS_ALPHAREF, m_pInstanceMaterial ? m_pInstanceMaterial->GetAlphaRef() : 0);
  s.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  s.SetRenderState(D3DRS_ALPHABLENDENABLE, bBlend ? TRUE : FALSE);
  s.SetRenderState(D3DRS_SRCBLEND, source);
  s.SetRenderState(D3DRS_DESTBLEND, destination);
}

void GrassSurface::SetBladeStage(DWORD stage, DiffuseAlphaMap* pMap, DWORD colourOp, DWORD colourArg1,
                                 DWORD colourArg2) {
  CDeviceStateManager& s = *StateManager();
  Device()->SetTexture(stage, pMap ? pMap->GetTexture() : nullptr);
  s.SetTextureStageState(stage, D3DTSS_COLORARG1, colourArg1);
  // SELECTARG1 never reads the second argument, so it is left alone and the value passed for it
  // has no effect.
  if (colourOp != D3DTOP_SELECTARG1) s.SetTextureStageState(stage, D3DTSS_COLORARG2, colourArg2);
  s.SetTextureStageState(stage, D3DTSS_COLOROP, colourOp);
  s.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  s.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  s.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, pMap ? pMap->GetTransformFlags() : 0);
  s.SetSamplerState(stage, D3DSAMP_ADDRESSU, pMap ? pMap->GetAddressU() : D3DTADDRESS_WRAP);
  s.SetSamplerState(stage, D3DSAMP_ADDRESSV, pMap ? pMap->GetAddressV() : D3DTADDRESS_WRAP);
}

void GrassSurface::RenderFixedFunction() {
  BeginPass();
  if (m_pInstanceMaterial) m_pInstanceMaterial->Apply(Device(), 0);
  // Soft grass keeps the blending that the material has set up; only hard-edged grass forces it
  // off.
  if (!m_bSoftGrass) StateManager()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // The fixed pipeline needs the vertex format and no vertex shader, otherwise a shader bound by
  // an earlier draw would go on running. The ground's world matrix is set because it is the one
  // that places the vertices.
  Device()->SetFVF(m_dwVertexFormat);
  Device()->SetVertexShader(nullptr);
  StateManager()->SetTransform(D3DTS_WORLD, &m_Params.m_pSurface->m_mWorld);
  DrawSubAreas();
  StateManager()->PopStates();
}

void GrassSurface::SetShaderConstants(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration) {
  SetShaderConstants();
  Device()->SetVertexShader(pShader);
  Device()->SetVertexDeclaration(pDeclaration);
}

void GrassSurface::SetShadowShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration) {
  // This must come before the matrix upload. It writes c27 to c30 with its own values, among them
  // the fog ranges and the first fog colour, and the four matrix registers then replace them for
  // the shadow shader. In the opposite order the projection would be lost.
  SetShaderConstants();
  D3DXMATRIX projection;
  // D3DX matrices are made for row vectors. Transposed, each register holds what one output
  // component needs for a single dot product.
  D3DXMatrixTranspose(&projection, &m_mProjectionTexture);
  Device()->SetVertexShaderConstantF(27, projection, 4);
  Device()->SetVertexShader(pShader);
  Device()->SetVertexDeclaration(pDeclaration);
}

void GrassSurface::SetShaderConstants() {
  GeomObject* pGround = m_Params.m_pSurface;
  const D3DXMATRIX& world = pGround->m_mWorld;
  D3DXMATRIX wv, wvp, w;
  // The order matters: the full product is built from world × view before that matrix is
  // transposed in place. Transposing first would spoil the projection result.
  D3DXMatrixMultiply(&wv, &world, StateManager()->GetTransform(D3DTS_VIEW));
  D3DXMatrixMultiply(&wvp, &wv, StateManager()->GetTransform(D3DTS_PROJECTION));
  D3DXMatrixTranspose(&wv, &wv);
  D3DXMatrixTranspose(&wvp, &wvp);
  D3DXMatrixTranspose(&w, &world);

  RegularNet& net = m_pWalkableSurface->GetNet();
  const float* pPosition = pGround->GetWorldPosition();
  const float pi = D3DX_PI;
  const float c0[4] = {0.f, 0.5f, 1.f, 2.f};
  const float c1[4] = {m_fTime, 0.f, 0.f, 0.f};
  const float c8[4] = {-0.161616161f, 0.00833330024f, -0.000198409994f, 0.00000275573097f};
  const float c10[4] = {1.07f, 0.f, 0.f, 0.f};
  const float c17[4] = {4.f, pi / 2, pi, 2 * pi};
  // The reciprocals spare the shader a division when it scales a position by the grid size. The
  // third value is the ground's top above the surface position plus 1: a top at 350 over a
  // position at 100 gives 251. That position is the one stored by UpdateDistances, not read
  // afresh.
  const float c20[4] = {1.f / net.GetSizeX(), 1.f / net.GetSizeY(),
                        m_pWalkableSurface->GetMaxHeight() - m_vSurfacePosition.z + 1.f, 0.f};
  // The offset from the ground's origin to the grid's far edge: with a maximum x of 1500 and an
  // origin at 1000 it is 500.
  const float c21[4] = {m_pWalkableSurface->GetMaxX() - pPosition[0], m_pWalkableSurface->GetMaxY() - pPosition[1], 0.f,
                        0.f};
  const float slope = FogRangeReciprocal(m_Fog.m_fLinearStart, m_Fog.m_fLinearEnd);
  const float c22[4] = {m_Fog.m_fLinearStart, m_Fog.m_fLinearEnd, slope, m_Fog.m_fDensity};
  const float c27[4] = {0.f, 0.f, 1.f, 0.f};
  const float c28[4] = {0.999f, m_Fog.m_fLinearEnd, slope, 1.f};
  const float c29[4] = {0.999f, m_SecondaryFog.m_fLinearEnd,
                        FogRangeReciprocal(m_SecondaryFog.m_fLinearStart, m_SecondaryFog.m_fLinearEnd), 0.f};
  float c30[4], c31[4];
  ColourVector(m_Fog.m_dwColor, c30);
  ColourVector(m_SecondaryFog.m_dwColor, c31);
  const float c32[4] = {m_vEye.x, m_vEye.y, m_vEye.z, 0.f};
  // The first two values describe a band over the last 1000 units before the draw distance, 0.001
  // being the reciprocal of its width. For a limit of 5000 the band starts at 4000, and (4500 -
  // 4000) × 0.001 gives 0.5 halfway through.
  const float c37[4] = {m_fMaxDrawDistance - 1000.f, 0.001f, m_fMaxDrawDistance, m_fMaxDrawDistance};

  IDirect3DDevice9* d = Device();
  d->SetVertexShaderConstantF(0, c0, 1);
  d->SetVertexShaderConstantF(1, c1, 1);
  // A matrix takes four registers, so this one fills c4 to c7, and those below fill c23 to c26 and
  // c33 to c36. c2, c3 and c9 are not written here.
  d->SetVertexShaderConstantF(4, wvp, 4);
  d->SetVertexShaderConstantF(8, c8, 1);
  d->SetVertexShaderConstantF(10, c10, 1);
  d->SetVertexShaderConstantF(11, m_vWaveDistortX, 1);
  d->SetVertexShaderConstantF(12, m_vWaveDistortY, 1);
  d->SetVertexShaderConstantF(13, m_vWaveDistortZ, 1);
  d->SetVertexShaderConstantF(14, m_vWaveDirX, 1);
  d->SetVertexShaderConstantF(15, m_vWaveDirY, 1);
  d->SetVertexShaderConstantF(16, m_vWaveSpeed, 1);
  d->SetVertexShaderConstantF(17, c17, 1);
  d->SetVertexShaderConstantF(18, m_vLightingWaveScale, 1);
  d->SetVertexShaderConstantF(19, m_vLightingScaleBias, 1);
  d->SetVertexShaderConstantF(20, c20, 1);
  d->SetVertexShaderConstantF(21, c21, 1);
  d->SetVertexShaderConstantF(22, c22, 1);
  d->SetVertexShaderConstantF(23, wv, 4);
  d->SetVertexShaderConstantF(27, c27, 1);
  d->SetVertexShaderConstantF(28, c28, 1);
  d->SetVertexShaderConstantF(29, c29, 1);
  d->SetVertexShaderConstantF(30, c30, 1);
  d->SetVertexShaderConstantF(31, c31, 1);
  d->SetVertexShaderConstantF(32, c32, 1);
  d->SetVertexShaderConstantF(33, w, 4);
  d->SetVertexShaderConstantF(37, c37, 1);
  d->SetVertexShaderConstantF(38, m_vAmbient, 1);
  // The texture stage tables work only without a pixel shader; one left bound would bypass them.
  d->SetPixelShader(nullptr);
}

void GrassSurface::DrawSubAreas() {
  // Each stage reads the coordinate set of its own number, whatever mapping an earlier draw left
  // behind.
  for (DWORD stage = 0; stage < 4; ++stage) StateManager()->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  bool bBound = false;
  // Counts the blades of the sub-areas already passed. The index buffer holds the blades area
  // after area, so this gives the start of the next range: with 12 indices per blade and 100
  // blades in the first area, the second starts at index 1200. The list must therefore keep the
  // order in which the buffer was packed.
  int k = 0;
  for (GrassSubArea* pArea : m_SubAreas) {
    const int blades = pArea->GetBladeCount();
    if (pArea->GetDistance() < m_fMaxDrawDistance) {
      if (m_bFrustumCulling) pArea->TestFrustum();
      // With culling off the visible flag may be stale from an earlier frame, so it is ignored.
      if (pArea->IsVisible() || !m_bFrustumCulling) {
        // Binding waits for the first sub-area that passes the tests, so a surface with nothing to
        // draw leaves the device's buffers alone.
        if (!bBound) {
          m_pIndexBuffer->Update();
          Device()->SetIndices(m_pIndexBuffer->GetBuffer());
          m_pVertexBuffer->Update();
          // The surface's place in the pooled vertex buffer goes in as the stream offset. Indices
          // can then count from the surface's own first vertex, and the base vertex below stays 0.
          Device()->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(),
                                     static_cast<UINT>(m_nVertexSize));
          bBound = true;
        }
        m_pIndexBuffer->Update();
        Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_nTotalVertices),
                                        m_pIndexBuffer->GetStartElement() + static_cast<UINT>(m_nTemplateIndexCount * k),
                                        static_cast<UINT>(m_nTrianglesPerBlade * blades));
        ++m_nRenderedSubAreas;
      }
    }
    // Skipped sub-areas count too, otherwise every later one would draw its neighbour's blades.
    k += blades;
  }
}

void GrassSurface::SortTriangles(const D3DXVECTOR3& eye, bool order) {
  if (!m_pIndexBuffer || !m_pVertexBuffer) return;
  if (m_nOutputIndexSize != 2) {
    LogPrintf(GetMainLog(), "Grass surface \"%s\" has 32-bit indices: its triangles are not sorted.\n",
              GetName().c_str());
    return;
  }
  // The 16-bit view is valid only because the index size was checked above.
  uint16_t* pIndices = static_cast<uint16_t*>(m_pIndexBuffer->GetData(true));
  const void* pVertices = m_pVertexBuffer->GetData(false);
  // Counts triangles, hence the factor 3 for the index position: 100 blades of 4 triangles put the
  // next area at triangle 400, index 1200. Sorting stays within each area's own range, so the
  // ranges DrawSubAreas computes still hold afterwards.
  unsigned first = 0;
  for (GrassSubArea* pArea : m_SubAreas) {
    const unsigned count = static_cast<unsigned>(m_nTrianglesPerBlade * pArea->GetBladeCount());
    ::SortTrianglesByDepth(eye, m_Params.m_pSurface->m_mWorld, order, pVertices,
                           static_cast<unsigned>(m_nTotalVertices), static_cast<unsigned>(m_nVertexSize),
                           pIndices + size_t(first) * 3, count);
    first += count;
  }
}

void GrassSurface::DebugRender() {
  CDebugInfo* pDebug = GetDebugInfo();
  if (m_pWalkableSurface && m_pWalkableSurface->IsInitialised()) m_pWalkableSurface->GetNet().DebugRender(pDebug);
  const float colour[4] = {255.f, 255.f, 0.f, 0.f};
  AddBoxLines(pDebug, m_Corners, colour);
  // Each sub-area box is drawn regardless of distance and visibility, so culled areas can be seen
  // as well.
  for (GrassSubArea* pArea : m_SubAreas) AddBoxLines(pDebug, pArea->GetCorners(), colour);
}
