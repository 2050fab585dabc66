// The sky box: its scene, load, turn and draw; the garden's fog.
#include "GardenSky.h"

#include "CachedText.h"
#include "Camera.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "MathUtils.h"
#include "Mesh.h"
#include "TexMap.h"

namespace {

// Clip-space z of every sky-box vertex: just inside the far plane, however large the box.
const float kSkyboxDepth = 0.9999989867f;

}  // namespace

// Release runs first because the rotation handler holds a raw pointer to the box in the old scene.
// Load uses the new scene without a null check, so this call has to come before it.
Scene* CGardenSky::CreateScene(IDirect3DDevice9* pDevice) {
  Release();
  m_pSkyboxScene = std::make_unique<Scene>(pDevice);
  return m_pSkyboxScene.get();
}

void CGardenSky::Load(Scene::CLoadingProgressHandler* pProgress) {
  const char* szArchive = m_bHiResSkybox ? "Skybox2048.sss" : "Skybox1024.sss";
  {
    // Nothing reads this variable; it works through its lifetime, which the block ends right after
    // the load.
    CTextureLoadOptions fullSize(1, nullptr);
    m_pSkyboxScene->Load(szArchive, pProgress);
    LogPrintf(GetMainLog(), "Loading %s\n", szArchive);
  }
  if (GeomObject* pSkybox = m_pSkyboxScene->GetGeomObject("Skybox01")) {
    pSkybox->SetZWrite(FALSE);
    // Render replaces the box's depth, so a mesh beyond the camera's far plane must still be
    // drawn; a frustum test could drop it.
    for (unsigned i = 0; i < pSkybox->GetMeshCount(); ++i) pSkybox->GetMesh(i)->SetFrustumCulling(false);
  }
}

void CGardenSky::BindRotation(TuningControl* pTuning) {
  Object* pSkybox = m_pSkyboxScene ? m_pSkyboxScene->GetObject("Skybox01", Object::kObject) : nullptr;
  if (!pSkybox) return;
  TuningControl::COwnerScope scope(pTuning, &m_handlers);
  // The handler turns this copy, not the current matrix, so angles do not add up: 0.5 and then 0.7
  // leaves the box at 0.7, not 1.2.
  auto pBase = std::make_shared<D3DXMATRIX>(pSkybox->m_mLocal);
  pTuning->AddChangeHandler("Skybox.RotationAngle", [pSkybox, pBase](float angle) {
    D3DXMATRIX rotation, turned;
    D3DXMatrixRotationZ(&rotation, angle);
    // With row vectors the left factor acts first, so the box turns about its own z axis before
    // its original placement applies.
    D3DXMatrixMultiply(&turned, &rotation, pBase.get());
    pSkybox->SetTransform(turned);
  });
}

void CGardenSky::ReadFrameValues(TuningControl* pTuning) {
  m_fogColor[0] = *pTuning->GetValue("Fog.Color.r");
  m_fogColor[1] = *pTuning->GetValue("Fog.Color.g");
  m_fogColor[2] = *pTuning->GetValue("Fog.Color.b");
  m_fog.m_nMode = SaturatingInt(*pTuning->GetValue("Fog.Mode"));
  m_fog.m_fDensity = *pTuning->GetValue("Fog.Density");
  m_fog.m_fLinearStart = *pTuning->GetValue("Fog.LinearStart");
  m_fog.m_fLinearEnd = *pTuning->GetValue("Fog.LinearEnd");
  m_fog.m_dwColor = PackColor(m_fogColor[0], m_fogColor[1], m_fogColor[2], 1.0f);
  // Render draws nothing until this pointer is set, so the box must be loaded before this call.
  m_pSkybox = m_pSkyboxScene ? m_pSkyboxScene->GetGeomObject("Skybox01") : nullptr;
}

void CGardenSky::ApplyFog() const { ApplyVertexFog(m_fog); }

void CGardenSky::Render(IDirect3DDevice9* pDevice, Camera* pCamera) {
  if (!m_pSkybox || !pCamera) return;
  m_pSkyboxScene->GetRoot()->UpdateHierarchy();
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // Its depth (0.999999 / w) lies in front of the whole scene: it must neither test nor write it,
  // whatever its material's pass sets for depth writes.
  pStates->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCamera->Apply();
  D3DXMATRIX projection = pCamera->GetProjection();
  // Clip z no longer depends on distance. With a perspective projection, a vertex at w = 5000 gets
  // z = 0.999999, inside 0..w, so the far plane cannot clip it.
  projection._33 = 0.0f;
  projection._43 = kSkyboxDepth;
  // A copy by value, since the next call replaces the current projection.
  const D3DXMATRIX saved = *pStates->GetTransform(D3DTS_PROJECTION);
  pStates->SetTransform(D3DTS_PROJECTION, &projection);
  for (unsigned i = 0; i < m_pSkybox->GetMeshCount(); ++i) m_pSkybox->RenderMesh(pDevice, i);
  pStates->SetTransform(D3DTS_PROJECTION, &saved);
  pStates->PopStates();
}

void CGardenSky::Release() {
  m_handlers.Release();
  m_pSkybox = nullptr;
  m_pSkyboxScene.reset();
}
