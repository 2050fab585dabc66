/*
 * Draws one object's foliage in the wind, either with a leaf vertex shader set on the device or
 * through variables pushed into the effects of its materials. A draw first scales the wave
 * distortion by noise, then prepares one of three paths, then draws the meshes one by one; the
 * paths read the scaled distortion, so that order is fixed. Transforms come from the state
 * manager, fog from the leaves manager and the wave settings from fields filled by setters. The
 * shaders and declarations are borrowed: nothing here releases them.
 */
#include "Leaves.h"

#include <cfloat>
#include <cmath>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Engine/Effect.h"
#include "GeomObject.h"
#include "GradientNoise.h"
#include "LeavesManager.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene.h"

CDeviceStateManager* Leaves::StateManager() { return CDeviceStateManager::Instance(); }

IDirect3DDevice9* Leaves::Device() { return CDeviceStateManager::Instance()->GetDevice(); }

Leaves::Leaves(LeavesManager* pManager)
    : m_pManager(pManager),
      m_WaveTime(1.0f, 0.0f, GetGlobalTimer()) {
  m_nPriority = 200000;
  // Computed distances are zero or negative, so leaves without one yet sort behind all those that
  // have one.
  m_fDistance = FLT_MAX;
  D3DXMatrixIdentity(&m_mProjection);
}

bool Leaves::Init(Scene* pScene, GeomObject* pObject, IDirect3DVertexShader9* pShader,
                  IDirect3DVertexDeclaration9* pDeclaration) {
  if (!pObject || pObject->GetMeshCount() == 0) {
    LogPrintf(GetMainLog(), "Error while initializing leaves. Leaves object contain 0 meshes. \n");
    return false;
  }
  m_pScene = pScene;
  m_pObject = pObject;
  m_strName = pObject->GetName();
  m_pVertexShader = pShader;
  m_pVertexDeclaration = pDeclaration;
  // Render sets this flag again around each mesh it draws, from the shader held at that moment,
  // because the shader can be replaced after Init.
  if (pShader)
    for (Mesh* pMesh : pObject->GetMeshes()) pMesh->SetOwnVertexShader(true);
  m_bInitialized = true;
  return true;
}

void Leaves::SetWaveDistort(const D3DXVECTOR3& v) {
  m_vWaveDistortX = D3DXVECTOR4(v.x, v.x, v.x, v.x);
  m_vWaveDistortY = D3DXVECTOR4(v.y, v.y, v.y, v.y);
  m_vWaveDistortZ = D3DXVECTOR4(v.z, v.z, v.z, v.z);
}

void Leaves::UpdateSortDistance() {
  Camera* pCamera = m_pScene ? m_pScene->GetCamera() : nullptr;
  if (!pCamera || !m_pObject) return;
  const float* eye = pCamera->GetWorldPosition();
  const float* at = m_pObject->GetWorldPosition();
  const float dx = eye[0] - at[0], dy = eye[1] - at[1], dz = eye[2] - at[2];
  // With the eye at the origin, an object at (3,4,0) gets -5 and one at (6,8,0) gets -10, so the
  // farther one sorts first.
  m_fDistance = -std::sqrt(dx * dx + dy * dy + dz * dz);
}

void Leaves::Render() {
  // The flag also guards m_pObject, which is null until Init succeeds. Culled leaves skip the wind
  // update and keep their last distortion; the wave does not fall behind, since its phase comes
  // from the timer and not from a count of frames.
  if (!m_bInitialized || !m_pObject->IsInFrustum()) return;
  UpdateWind();
  // The material effect takes precedence: with it on, the projected-shadow flag has no influence.
  if (m_bUseMaterialEffect)
    SetupEffectVariables();
  else if (m_bProjectedShadows)
    SetupProjectedShadowShader();
  else
    SetupWindShader();
  // Without a leaf shader (or with the material's effect) the meshes set their own vertex format.
  const bool bOwnFormat = m_bUseMaterialEffect || !m_pVertexShader;
  for (unsigned i = 0; i < m_pObject->GetMeshCount(); ++i) {
    Mesh* pMesh = m_pObject->GetMesh(i);
    pMesh->SetOwnVertexShader(!bOwnFormat);
    m_pObject->RenderMesh(Device(), i);
    // Cleared straight after the draw, so the mesh goes back to setting its own vertex format for
    // whoever draws it next.
    pMesh->SetOwnVertexShader(false);
  }
}

// Samples the noise along its diagonal, with time times change frequency as all three coordinates,
// and maps the value n linearly: 0 gives the minimum scale and 1 the maximum. With a minimum of
// 0.1 and a maximum of 0.5, n = 0.5 gives 0.1 + 0.5 * 0.4 = 0.3. A change frequency of 0 keeps the
// sample point at the origin, so the strength stays constant.
void Leaves::UpdateWind() {
  const float t = static_cast<float>(m_WaveTime.GetTime() * m_fWindChangeFrequency);
  const float n = GradientNoise3(t, t, t);
  const float scale = m_fWindMinScale + n * (m_fWindMaxScale - m_fWindMinScale);
  m_vCurrentDistortX = m_vWaveDistortX * scale;
  m_vCurrentDistortY = m_vWaveDistortY * scale;
  m_vCurrentDistortZ = m_vWaveDistortZ * scale;
}

// Needs UpdateWind to have run for this draw, and the view and projection transforms to have been
// set through the state manager, which is where they are read.
void Leaves::SetWaveConstants(bool bLightingConstants) {
  const float time = static_cast<float>(m_WaveTime.GetTime());
  D3DXMATRIX wv, wvp;
  D3DXMatrixMultiply(&wv, &m_pObject->m_mWorld, StateManager()->GetTransform(D3DTS_VIEW));
  D3DXMatrixMultiply(&wvp, &wv, StateManager()->GetTransform(D3DTS_PROJECTION));
  // D3DX matrices are laid out for row vectors; transposing puts each column in one register, so
  // the shader gets a coordinate from one dot product per register.
  D3DXMatrixTranspose(&wv, &wv);
  D3DXMatrixTranspose(&wvp, &wvp);

  const FogParameters& fog = m_pManager->GetFog();
  const float slope = FogRangeReciprocal(fog.m_fLinearStart, fog.m_fLinearEnd);
  const float pi = D3DX_PI;
  const float c0[4] = {0.f, 0.5f, 1.f, 2.f};
  const float c1[4] = {time, 0.f, 0.f, 0.f};
  const float c8[4] = {-0.16161616f, 0.0083333f, -0.00019841f, 0.000002755731f};
  const float c10[4] = {1.07f, 0.f, 0.f, 0.f};
  const float c17[4] = {4.f, pi / 2, pi, 2 * pi};
  const float c20[4] = {fog.m_fLinearStart, fog.m_fLinearEnd, slope, fog.m_fDensity};
  // Only the first lane varies: the shader path passes the wave frequency on its own, while
  // SetupEffectVariables multiplies it into the directions beforehand.
  const float c25[4] = {m_fWaveFrequency, 0.01f, 0.001f, 0.0001f};

  IDirect3DDevice9* d = Device();
  d->SetVertexShaderConstantF(0, c0, 1);
  d->SetVertexShaderConstantF(1, c1, 1);
  d->SetVertexShaderConstantF(4, wvp, 4);
  d->SetVertexShaderConstantF(8, c8, 1);
  d->SetVertexShaderConstantF(10, c10, 1);
  d->SetVertexShaderConstantF(11, m_vCurrentDistortX, 1);
  d->SetVertexShaderConstantF(12, m_vCurrentDistortY, 1);
  d->SetVertexShaderConstantF(13, m_vCurrentDistortZ, 1);
  d->SetVertexShaderConstantF(14, m_vWaveDirX, 1);
  d->SetVertexShaderConstantF(15, m_vWaveDirY, 1);
  d->SetVertexShaderConstantF(16, m_vWaveSpeed, 1);
  d->SetVertexShaderConstantF(17, c17, 1);
  // Without lighting, c18 and c19 keep whatever was uploaded before, so a shader run that way must
  // not depend on them.
  if (bLightingConstants) {
    d->SetVertexShaderConstantF(18, m_vLightingWaveScale, 1);
    d->SetVertexShaderConstantF(19, m_vLightingScaleBias, 1);
  }
  d->SetVertexShaderConstantF(20, c20, 1);
  d->SetVertexShaderConstantF(21, wv, 4);
  d->SetVertexShaderConstantF(25, c25, 1);
}

void Leaves::SetupWindShader() {
  if (m_pVertexShader) {
    SetWaveConstants(m_bLighting);
    // Register c26 is shared between the variants: the ambient here, the first row of the
    // projection matrix in the projected-shadow path. Each path uploads its own value before
    // drawing.
    Device()->SetVertexShaderConstantF(26, m_vCustomAmbient, 1);
    Device()->SetVertexDeclaration(m_pVertexDeclaration);
    Device()->SetVertexShader(m_pVertexShader);
    // A null pixel shader selects the fixed-function texture stages.
    Device()->SetPixelShader(nullptr);
  }
  // Through the manager's cache, so that the garden's pop restores them.
  for (DWORD stage = 0; stage < 8; ++stage) StateManager()->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  // Blending and alpha test are set even when there is no leaf shader, since the meshes are then
  // still drawn as leaves, only with their own vertex format.
  StateManager()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  StateManager()->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  StateManager()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  StateManager()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void Leaves::SetupProjectedShadowShader() {
  if (!m_pProjShadowShader) return;
  // Asks for the lighting constants whatever m_bLighting says, unlike the wind path.
  SetWaveConstants(true);
  D3DXMATRIX projection;
  D3DXMatrixTranspose(&projection, &m_mProjection);
  Device()->SetVertexShaderConstantF(26, projection, 4);
  Device()->SetVertexDeclaration(m_pProjShadowDeclaration);
  Device()->SetVertexShader(m_pProjShadowShader);
  Device()->SetPixelShader(nullptr);
}

void Leaves::SetupEffectVariables() {
  for (Mesh* pMesh : m_pObject->GetMeshes()) {
    Material* pMaterial = pMesh->GetMaterial();
    if (!pMaterial) continue;
    // The update comes before the technique is fetched, so the variables go to the technique of
    // the refreshed material.
    if (pMaterial->IsDirty()) pMaterial->Update();
    Technique* pTechnique = pMaterial->GetTechnique();
    // This one variable stands for the whole set: a technique that does not access it gets none of
    // the six.
    if (!pTechnique || !pTechnique->IsVariableAccessed("waveDistortx")) continue;
    // A missing variable is logged by the technique, and the next one follows.
    pTechnique->SetVector("waveDistortx", m_vCurrentDistortX);
    pTechnique->SetVector("waveDistorty", m_vCurrentDistortY);
    pTechnique->SetVector("waveDistortz", m_vCurrentDistortZ);
    // The frequency is folded in here: a direction lane of 0.005 with a frequency of 0.02 arrives
    // as 0.0001.
    pTechnique->SetVector("waveDirx", m_vWaveDirX * m_fWaveFrequency);
    pTechnique->SetVector("waveDiry", m_vWaveDirY * m_fWaveFrequency);
    pTechnique->SetVector("waveSpeed", m_vWaveSpeed);
  }
}
