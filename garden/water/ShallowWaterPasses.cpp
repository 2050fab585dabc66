// The water's passes of each frame: the mirrored scene, the specular highlights and the scene below
// the water rendered into their targets, then the blurs and the pond's draw.
#include <d3d9.h>

#include <cstring>

#include "Camera.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Material.h"
#include "MathUtils.h"
#include "Mesh.h"
#include "ShallowWater.h"
#include "TuningControl.h"

namespace {

const D3DCOLOR kEventColour = 0xFFFFFFFF;

// Maps a channel from 0..1 to 0..255, rounded to nearest: 0.5 gives 127.5 + 0.5, so 128. The two
// early returns clamp, so an out-of-range value can't spill into the neighbouring byte when
// PackColour shifts it.
DWORD PackChannel(float c) {
  if (c >= 1.f) return 255;
  if (c <= 0.f) return 0;
  return static_cast<DWORD>(static_cast<int>(c * 255.f + 0.5f));
}

// Packs in D3DCOLOR order, alpha in the top byte, then red, green and blue: opaque (1, 0.5, 0)
// becomes 0xFFFF8000.
D3DCOLOR PackColour(const D3DXCOLOR& colour) {
  return (PackChannel(colour.a) << 24) | (PackChannel(colour.r) << 16) | (PackChannel(colour.g) << 8) |
         PackChannel(colour.b);
}

void ClipPlaneOn(CDeviceStateManager* pManager, const D3DXPLANE& plane) {
  // The render state is a bit mask with one bit per plane, so 1 turns on plane 0 alone, the one
  // set below. Each pass writes 0 again when it is done.
  pManager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  pManager->SetClipPlane(0, plane);
}

}  // namespace

int ShallowWater::RenderWaterTextures(Camera* pCamera) {
  if (m_nMode != kModeSimple) {
    m_Pond.SetCamera(pCamera);
    D3DVIEWPORT9 viewport{};
    // Read before a pass binds its target, because setting a render target in Direct3D 9 resets
    // the viewport to that target's size.
    m_pDevice->GetViewport(&viewport);
    const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
    if (m_bUseTextureSpaceOptimization && m_pWaterObject) {
      float minX, minY, maxX, maxY;
      m_pWaterObject->GetScreenBounds(pCamera, &minX, &minY, &maxX, &maxY);
      // Screen bounds as fractions of the viewport, widened by 0.04 on each side. They are not
      // clamped, so water reaching past the screen edge gives values below 0 or above 1.
      const float x0 = minX / w - 0.04f, x1 = maxX / w + 0.04f;
      const float y0 = minY / h - 0.04f, y1 = maxY / h + 0.04f;
      // Scale and shift stretch the water's rectangle over the whole target, so no texels go to
      // parts of the screen without water. With x0 = 0.2 and x1 = 0.6 the scale is 2.5 and the
      // shift 0.2: the edges lie at -0.6 and 0.2 in clip space, move to -0.4 and 0.4, and end at
      // -1 and 1.
      m_Pond.SetProjectionScale(1.f / (x1 - x0), 1.f / (y1 - y0), 1.f, 1.f);
      m_Pond.SetProjectionShift(1.f - x0 - x1, 1.f - y0 - y1);
    }
    CDeviceStateManager* pManager = CDeviceStateManager::Instance();
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    if (m_ReflectionTarget.IsValid()) {
      D3DPERF_BeginEvent(kEventColour, u"Render_water_reflection_texture");
      RenderReflection(pCamera);
      D3DPERF_EndEvent();
    }
    if (m_SpecularTarget.IsValid()) {
      D3DPERF_BeginEvent(kEventColour, u"Render_water_specular_texture");
      RenderSpecular(pCamera);
      D3DPERF_EndEvent();
    }
    if (m_RefractionTarget.IsValid()) {
      D3DPERF_BeginEvent(kEventColour, u"Render_water_refraction_texture");
      RenderRefraction(pCamera);
      D3DPERF_EndEvent();
    }
  }
  if (m_pTextureMixer) RenderTextureMixer();
  // Hidden only after the passes, and only in the shader modes, where the pond draws the surface
  // in Render.
  if (m_nMode != kModeSimple && m_pWaterObject) m_pWaterObject->SetVisible(false, true);
  return 0;
}

// Crops the camera to the rectangle held in the pond's scale and shift. Plane and mirror flag must
// be set on the camera beforehand, since the Apply at the end covers them too. The caller keeps
// pSaved for EndPassProjection.
void ShallowWater::BeginPassProjection(Camera* pCamera, bool bMirrored, D3DXMATRIX* pSaved) {
  *pSaved = pCamera->GetProjection();
  const D3DXVECTOR4& scale = m_Pond.m_vProjectionScale;
  const D3DXVECTOR4& shift = m_Pond.m_vProjectionShift;
  D3DXMATRIX s, t, projection;
  // Screen y runs down while clip space y runs up, hence the negated y shift in the plain pass.
  // The mirrored passes take it with the opposite sign, which fits an image flipped top to bottom.
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  if (bMirrored)
    D3DXMatrixTranslation(&t, shift.x, shift.y, 0.f);
  else
    D3DXMatrixTranslation(&t, shift.x, -shift.y, shift.z);
  // The shift comes after the projection and is therefore multiplied by w, which makes it a
  // constant offset after the perspective divide. The scale must follow the shift, as the shift is
  // measured in unscaled clip units.
  D3DXMatrixMultiply(&projection, pSaved, &t);
  D3DXMatrixMultiply(&projection, &projection, &s);
  pCamera->SetProjection(projection);
  pCamera->Apply();
}

// Clears the mirror flag for every pass; for the refraction, which never sets it, this changes
// nothing.
void ShallowWater::EndPassProjection(Camera* pCamera, const D3DXMATRIX& saved) {
  pCamera->SetProjection(saved);
  pCamera->SetMirror(false);
  pCamera->Apply();
}

void ShallowWater::RenderReflection(Camera* pCamera) {
  // Leaves before states are pushed or the camera is changed, so a failed begin has nothing to
  // undo.
  if (FAILED(m_ReflectionTarget.BeginRender(true))) return;
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  pManager->PushStates();
  pCamera->SetReflectionPlane(m_WaterPlane);
  pCamera->SetMirror(true);
  ClipPlaneOn(pManager, m_ReflectionClipPlane);
  D3DXMATRIX saved;
  BeginPassProjection(pCamera, true, &saved);
  if (m_bReflectionFog) {
    pManager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    pManager->SetRenderState(D3DRS_FOGCOLOR, PackColour(m_ReflectionFogColor));
    // Render states take a DWORD, so the float's bit pattern is passed rather than its converted
    // value.
    pManager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fReflectionFogDensity));
  }
  // These callbacks run with the mirrored camera, clip plane and fog in place, but before the
  // clone materials are swapped in.
  for (const std::function<void()>& callback : m_PreReflectionCallbacks) callback();
  // The queue draws the objects itself, so all clones must be in place before it runs and stay
  // until it returns. Saved materials are written by index, so that list must be at least as long
  // as the clone list. A null clone leaves the mesh's material alone.
  for (WaterPassEntry& entry : m_ReflectionEntries) {
    for (size_t i = 0; i < entry.m_CloneMaterials.size(); ++i) {
      Mesh* pMesh = entry.m_pObject->GetMesh(static_cast<unsigned>(i));
      if (!pMesh || !entry.m_CloneMaterials[i]) continue;
      entry.m_SavedMaterials[i] = pMesh->GetMaterial();
      pMesh->SetMaterial(entry.m_CloneMaterials[i]);
    }
  }
  m_ReflectionQueue.Render();
  // Back in the reverse order: an object with two entries saved its first clone in the second.
  for (auto it = m_ReflectionEntries.rbegin(); it != m_ReflectionEntries.rend(); ++it) {
    WaterPassEntry& entry = *it;
    for (size_t i = 0; i < entry.m_SavedMaterials.size(); ++i) {
      Mesh* pMesh = entry.m_pObject->GetMesh(static_cast<unsigned>(i));
      if (pMesh && entry.m_SavedMaterials[i]) pMesh->SetMaterial(entry.m_SavedMaterials[i]);
    }
  }
  // Run with the meshes' materials already restored, while the reflection target is still bound.
  for (const std::function<void()>& callback : m_PostReflectionCallbacks) callback();
  m_ReflectionTarget.EndRender();
  pManager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  EndPassProjection(pCamera, saved);
  pManager->PopStates();
}

void ShallowWater::RenderSpecular(Camera* pCamera) {
  if (FAILED(m_SpecularTarget.BeginRender(false))) return;
  // Clears colour only, to zero, so whatever no highlight reaches adds nothing.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  pManager->PushStates();
  pCamera->SetReflectionPlane(m_WaterPlane);
  pCamera->SetMirror(true);
  D3DXMATRIX saved;
  BeginPassProjection(pCamera, true, &saved);
  // The light is drawn first, before the clip plane is enabled, and the occluders then paint black
  // over it where they cover it. Its parts are drawn directly in index order, without a queue.
  if (m_pSpecularLight) {
    for (unsigned i = 0; i < m_pSpecularLight->GetPartCount(); ++i) {
      RenderQueueObjectPart* pPart = m_pSpecularLight->GetPart(i);
      pPart->UpdateSortKey();
      pPart->Render();
    }
  }
  // Made on first use and kept for later frames.
  if (!m_pOccluderMaterial) {
    m_pOccluderMaterial.reset(new Material());
    m_pOccluderMaterial->m_D3DMaterial = D3DMATERIAL9{};  // black in every colour, power 0
  }
  ClipPlaneOn(pManager, m_WaterPlane);
  // Fog would tint the black occluders, and blending or alpha testing could drop them because the
  // material's alpha is zero. All three are off so that they cover the light completely.
  pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  DrawWithMaterial(m_SpecularOccluders, m_pOccluderMaterial.get());
  m_SpecularTarget.EndRender();
  pManager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  EndPassProjection(pCamera, saved);
  pManager->PopStates();
}

void ShallowWater::RenderRefraction(Camera* pCamera) {
  if (FAILED(m_RefractionTarget.BeginRender(true))) return;
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  pManager->PushStates();
  D3DXMATRIX saved;
  BeginPassProjection(pCamera, false, &saved);
  ClipPlaneOn(pManager, m_RefractionClipPlane);
  for (WaterPassEntry& entry : m_RefractionEntries) {
    GeomObject* pObject = entry.m_pObject;
    const unsigned meshes = pObject->GetMeshCount();
    // One mesh with frustum culling enabled is enough to skip the whole object when it is outside
    // the frustum; without such a mesh it is never tested.
    bool bCulled = false;
    for (unsigned i = 0; i < meshes && !bCulled; ++i)
      if (pObject->GetMesh(i)->GetFrustumCulling()) bCulled = !pObject->IsInFrustum();
    if (bCulled || !pObject->IsVisible()) continue;
    const bool bClones = !entry.m_CloneMaterials.empty();
    for (unsigned i = 0; i < meshes; ++i) {
      Mesh* pMesh = pObject->GetMesh(i);
      // Both sides are drawn in this pass, so the mesh's own cull mode is put back right after its
      // draw.
      const DWORD cull = pMesh->GetCullMode();
      pMesh->SetCullMode(D3DCULL_NONE);
      // Here the swap surrounds a single draw, unlike the reflection's swap around its queue. A
      // non-empty clone list needs a slot for each mesh, as it is indexed by mesh number.
      if (bClones && entry.m_CloneMaterials[i]) pMesh->SetMaterial(entry.m_CloneMaterials[i]);
      pObject->RenderMesh(m_pDevice, i);
      if (bClones && entry.m_SavedMaterials[i]) pMesh->SetMaterial(entry.m_SavedMaterials[i]);
      pMesh->SetCullMode(cull);
    }
  }
  m_RefractionTarget.EndRender();
  pManager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  EndPassProjection(pCamera, saved);
  pManager->PopStates();
}

void ShallowWater::DrawWithMaterial(const std::vector<GeomObject*>& objects, Material* pMaterial) {
  for (GeomObject* pObject : objects) {
    // Objects are shown for this draw even if hidden in the scene, then get their earlier
    // visibility back.
    const bool bVisible = pObject->IsVisible();
    pObject->SetVisible(true, true);
    for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) {
      Mesh* pMesh = pObject->GetMesh(i);
      if (!pMaterial) {
        pObject->RenderMesh(m_pDevice, i);
        continue;
      }
      Material* pOwn = pMesh->GetMaterial();
      pMesh->SetMaterial(pMaterial);
      pObject->RenderMesh(m_pDevice, i);
      if (pOwn) pMesh->SetMaterial(pOwn);
    }
    pObject->SetVisible(bVisible, true);
  }
}

// Needs the targets filled by RenderWaterTextures earlier in the frame. Each blur is optional;
// without one the raw target texture goes to the pond.
int ShallowWater::Render() {
  if (m_nMode == kModeSimple) return 0;
  IDirect3DTexture9* pSpecular = nullptr;
  if (m_SpecularTarget.IsValid()) {
    pSpecular = m_SpecularTarget.GetTexture();
    if (m_pSpecularBlur) {
      m_pSpecularBlur->SetSource(pSpecular);
      D3DPERF_BeginEvent(kEventColour, u"Blur_water_specular");
      pSpecular = m_pSpecularBlur->Render();
      D3DPERF_EndEvent();
    }
  }
  // Null when there is no specular target, which also replaces a texture set earlier.
  m_Pond.SetSpecularTexture(pSpecular);
  IDirect3DTexture9* pReflection = m_ReflectionTarget.GetTexture();
  if (m_pReflectionBlur) {
    m_pReflectionBlur->SetSource(pReflection);
    D3DPERF_BeginEvent(kEventColour, u"Blur_water_reflection");
    pReflection = m_pReflectionBlur->Render();
    D3DPERF_EndEvent();
  }
  // Kept so that DrawTexturePreviews can show the result beside the raw target.
  m_pReflectionTexture = pReflection;
  m_Pond.SetReflectionTexture(pReflection);
  // With refraction off the pond keeps the texture it was last given.
  if (m_bUseRefraction) m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
  D3DPERF_BeginEvent(kEventColour, u"Render_water");
  m_Pond.Render();
  D3DPERF_EndEvent();
  return 0;
}

void ShallowWater::UpdatePond(float r, float g, float b) { m_Pond.SetFogColor(r, g, b); }

// Alpha is left as it was, 1 by default.
void ShallowWater::SetReflectionFogColor(float r, float g, float b) {
  m_ReflectionFogColor.r = r;
  m_ReflectionFogColor.g = g;
  m_ReflectionFogColor.b = b;
}

void ShallowWater::DrawTexturePreviews(TuningControl* pTuning) {
  // The low quality mode has its own keys, such as "Water.Textures.LowQuality.Depth.Preview.";
  // other modes use "Water.Textures.Depth.Preview.".
  const std::string prefix = std::string("Water.Textures.") + (m_nMode == kModeLowQuality ? "LowQuality." : "");
  DrawTexturePreview(pTuning, m_RefractionTarget.GetTexture(), prefix + "Refraction.Preview.");
  DrawTexturePreview(pTuning, m_pReflectionTexture, prefix + "ReflectionSmooth.Preview.");
  DrawTexturePreview(pTuning, m_ReflectionTarget.GetTexture(), prefix + "Reflection.Preview.");
  DrawTexturePreview(pTuning, m_Pond.GetDepthTexture(), prefix + "Depth.Preview.");
  if (m_SpecularTarget.IsValid())
    DrawTexturePreview(pTuning, m_SpecularTarget.GetTexture(), prefix + "Specular.Preview.");
  DrawTexturePreview(pTuning, m_Pond.GetReflectionDepthTexture(), prefix + "ReflectionDepth.Preview.");
}
