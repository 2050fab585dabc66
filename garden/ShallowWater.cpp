// The water surface's object, its clip planes and the inputs it hands to the pond.
#include "ShallowWater.h"

#include "GeomObject.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "Material.h"
#include "Mesh.h"
#include "TexMap.h"

// Derives the water's clip planes from the place of its object and passes textures, lights, fog
// and bump settings on to m_Pond. The planes are worked out when the object or the shift is set,
// so a water object that moves later needs one of those calls again. ReleaseResources leaves its
// pointers null and can therefore run before the destructor calls it once more.
ShallowWater::ShallowWater() = default;

ShallowWater::~ShallowWater() { ReleaseResources(); }

void ShallowWater::ReleaseResources() {
  m_pReflectionBlur.reset();
  m_pSpecularBlur.reset();
  // The mixer draws into the target's texture: it goes first.
  m_pTextureMixer.reset();
  if (m_pMixerTarget) m_pMixerTarget->Release();
  m_pMixerTarget = nullptr;
}

void ShallowWater::UpdateClipPlanes() {
  if (!m_pWaterObject) return;
  const float* position = m_pWaterObject->GetWorldPosition();
  const D3DXVECTOR3 up(0.f, 0.f, 1.f), down(0.f, 0.f, -1.f);
  const D3DXVECTOR3 surface(position[0], position[1], position[2]);
  // With a positive shift the two passes overlap around the surface. For a surface at z = 0 and a
  // shift of 0.5, the reflection keeps what lies above -0.5 and the refraction what lies below
  // 0.5, which leaves no gap at the water line.
  const D3DXVECTOR3 below(position[0], position[1], position[2] - m_fClipPlaneShift);
  const D3DXVECTOR3 above(position[0], position[1], position[2] + m_fClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_WaterPlane, &surface, &up);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlanes();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool bUse) {
  m_bUseTextureSpaceOptimization = bUse;
  // Switching off puts back the neutral scale and shift, since the pond would otherwise keep the
  // last ones it was given.
  if (bUse) return;
  m_Pond.SetProjectionScale(1.f, 1.f, 1.f, 1.f);
  m_Pond.SetProjectionShift(0.f, 0.f);
}

void ShallowWater::SetWaterObjects(GeomObject* pWaterObject, GeomObject* pSimpleWaterObject) {
  m_pWaterObject = pWaterObject;
  m_pSimpleWaterObject = pSimpleWaterObject;
  UpdateClipPlanes();
}

void ShallowWater::SetEnvironmentTexture(IDirect3DCubeTexture9* pTexture) {
  m_pEnvironmentTexture = pTexture;
  m_Pond.SetEnvironmentTexture(pTexture);
}

void ShallowWater::SetBumpTexture(IDirect3DTexture9* pTexture) {
  m_pBumpTextures[0] = pTexture;
  m_Pond.SetBumpTexture(0, pTexture);
}

void ShallowWater::SetLightList(LightList* pLights) {
  m_Pond.SetLightList(pLights);
  m_Pond.EnableSpecularLightSource();
}

void ShallowWater::SetSpecularLevel(float level) { m_Pond.SetSpecularLevel(level); }

void ShallowWater::SetFogDensity(float density) { m_Pond.SetFogDensity(density); }

void ShallowWater::SetBumpScrollSpeed(int layer, float x, float y) { m_Pond.SetBumpSpeed(layer, x, y); }

void ShallowWater::EnableReflectionDepth() {
  m_Pond.EnableReflectionDepth();
  m_bAddReflectedToPondDepth = true;
}

IDirect3DTexture9* ShallowWater::GetDiffuseTexture(GeomObject* pObject, DiffuseMap** ppMap) {
  if (!pObject) {
    LogPrintf(GetMainLog(), "Failed to setup diffuse texture to water: Can't find water object!\n");
    return nullptr;
  }
  Mesh* pMesh = pObject->GetMesh(0);
  Material* pMaterial = pMesh ? pMesh->GetMaterial() : nullptr;
  if (!pMaterial) return nullptr;
  DiffuseMap* maps[] = {&pMaterial->GetDiffuseMap(), &pMaterial->GetDiffuseAlphaMap()};
  for (DiffuseMap* pMap : maps) {
    // The plain diffuse map wins over the alpha one. *ppMap is written only when a texture is
    // found, so the caller has to set it beforehand.
    if (pMap->GetTextures().empty()) continue;
    if (ppMap) *ppMap = pMap;
    return pMap->GetTextures()[0];
  }
  return nullptr;
}
