// The waterfall: its materials and its two targets (the walls behind the fall and their depth), drawn
// again each frame, shown again after a device reset, and the waterfall effects bound again after a
// reload.
#include "GardenWaterfall.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectListMatch.h"
#include "Scene.h"
#include "TexMap.h"

namespace {

// The prefix of the waterfall effects' tuning keys and of the effects' names.
const char kWaterfallPrefix[] = "Waterfall.";
// Serves twice: as the name pattern of the fall's own effect and as the prefix OnEffectUpdated
// looks for, so changing it changes which reloads are noticed. It is an array, not a pointer,
// because its length is taken with sizeof.
const char kWaterfallEffect[] = "Waterfall";

// The first mesh's material; null without one.
Material* FirstMaterial(GeomObject* pObject) {
  Mesh* pMesh = pObject ? pObject->GetMesh(0) : nullptr;
  return pMesh ? pMesh->GetMaterial() : nullptr;
}

// The texture alone in the map.
void ShowTexture(Map& map, IDirect3DTexture9* pTexture) {
  // Cleared first, so that showing a target again after a device reset replaces the old texture
  // instead of adding a second one. A null texture leaves the map empty, which is how Release
  // detaches the targets.
  map.ClearTextures();
  if (pTexture) map.AddTexture(pTexture);
}

// The material brought up to date, then its technique's tuned variables below the waterfall prefix.
void BindWaterfallTuning(Material* pMaterial, TuningControl* pTuning) {
  if (pMaterial) pMaterial->BindTuning(pTuning, kWaterfallPrefix);
}

// The vector into the material's current technique; a technique without the variable is named in
// the log.
void SetDistanceParams(Material* pMaterial, const D3DXVECTOR4& value) {
  static const char kName[] = "DistanceParams";
  Technique* pTechnique = pMaterial ? pMaterial->GetTechnique() : nullptr;
  if (!pTechnique) return;
  if (!pTechnique->GetVariables().count(kName)) {
    LogPrintf(GetMainLog(), "Error: Can't find variable \"%s\" in effect \"%s\"\n", kName,
              pTechnique->GetName().c_str());
    return;
  }
  pTechnique->GetVariable(kName)->SetVector(value);
}

// The largest distance of a vertex of the first mesh from the object's origin.
float LargestVertexLength(GeomObject* pObject) {
  const Mesh* pMesh = pObject->GetMesh(0);
  if (!pMesh || pMesh->GetVertexCount() == 0) return 0.0f;
  std::vector<D3DXVECTOR3> positions(pMesh->GetVertexCount());
  const unsigned count = pMesh->CopyVertices(positions.data(), static_cast<unsigned>(positions.size() * sizeof(D3DXVECTOR3)),
                                             D3DFVF_XYZ);
  float largest = 0.0f;
  for (unsigned i = 0; i < count && i < positions.size(); ++i) largest = std::max(largest, D3DXVec3Length(&positions[i]));
  return largest;
}

}  // namespace

CGardenWaterfall::CGardenWaterfall() = default;

CGardenWaterfall::~CGardenWaterfall() { Release(); }

// The order counts: map flags and effect names come before the tuning is bound, since binding
// works on the technique they lead to, and the targets are created before their textures go into
// the maps. Without the fall it stops early, and Update then does nothing.
void CGardenWaterfall::Init(Scene* pScene, TuningControl* pTuning, IDirect3DCubeTexture9* pEnvironment,
                            IDirect3DTexture9* pBump) {
  m_pTuning = pTuning;
  m_pWaterfall = pScene ? pScene->GetGeomObject("Waterfall01") : nullptr;
  if (!m_pWaterfall) {
    LogPrintf(GetMainLog(), "FAILED to find Waterfall01 object.\n");
    return;
  }
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  m_pWaterfallMaterial = FirstMaterial(m_pWaterfall);
  if (m_pWaterfallMaterial) {
    for (MapId id : {MapProjection, MapEnvironmentAlpha, MapEnvironment, MapBump})
      m_pWaterfallMaterial->SetMapPresent(id, true);
    for (MapId id : {MapDiffuse, MapDiffuseAlpha}) m_pWaterfallMaterial->SetMapPresent(id, false);
    m_pWaterfallMaterial->SetEffectNamePattern(kWaterfallEffect);
  }

  m_waterfallRefraction.Create(pDevice, true, 1024, 1024, D3DFMT_UNKNOWN, nullptr);
  // A single 16-bit float channel, since this target holds depth and not colour. Neither result is
  // looked at here; Update asks each target whether it is valid before drawing into it.
  m_waterfallDepth.Create(pDevice, true, 1024, 1024, D3DFMT_R16F, nullptr);
  if (m_pWaterfallMaterial) {
    ShowTexture(m_pWaterfallMaterial->GetProjectionMap(), m_waterfallRefraction.GetTexture());
    ShowTexture(m_pWaterfallMaterial->GetEnvironmentAlphaMap(), m_waterfallDepth.GetTexture());
    m_pWaterfallMaterial->GetEnvironmentMap().SetCubeTexture(pEnvironment);
    ShowTexture(m_pWaterfallMaterial->GetBumpMap(), pBump);
  }

  m_waterfallRefracted.clear();
  for (const char* pattern : {"Stonewall01", "Stone_wall02"})
    ForEachGeomObjectMatching(*pScene, pattern, [this](GeomObject* o) { m_waterfallRefracted.push_back(o); });

  // Owned here because it belongs to no object of the scene: Update lends it to the walls' meshes
  // during the depth pass.
  m_pWaterfallDepthMaterial = std::make_unique<Material>();
  m_pWaterfallDepthMaterial->SetEffectNamePattern("WaterfallDepth");

  // Reset first, so a scene without the foam does not leave the pointer of an earlier set-up for
  // Update and Release to use.
  m_pWaterfallFoamMaterial = nullptr;
  if (GeomObject* pFoam = pScene->GetGeomObject("WaterfallFoam01")) {
    m_pWaterfallFoamMaterial = FirstMaterial(pFoam);
  } else {
    LogPrintf(GetMainLog(), "FAILED to find waterfall foam object: WaterfallFoam01.\n");
  }
  if (m_pWaterfallFoamMaterial) {
    m_pWaterfallFoamMaterial->SetMapPresent(MapProjection, true);
    m_pWaterfallFoamMaterial->SetEffectNamePattern("WaterfallFoam");
    ShowTexture(m_pWaterfallFoamMaterial->GetProjectionMap(), m_waterfallDepth.GetTexture());
    BindWaterfallTuning(m_pWaterfallFoamMaterial, m_pTuning);
  }
  BindWaterfallTuning(m_pWaterfallDepthMaterial.get(), m_pTuning);
  BindWaterfallTuning(m_pWaterfallMaterial, m_pTuning);

  if (GeomObject* pFoam2 = pScene->GetGeomObject("WaterfallFoam02")) {
    if (Material* pMaterial = FirstMaterial(pFoam2)) {
      pMaterial->SetEffectNamePattern("WaterfallFoam2");
      BindWaterfallTuning(pMaterial, m_pTuning);
    }
  } else {
    LogPrintf(GetMainLog(), "FAILED to find WaterfallFoam02 object.\n");
  }

  // A tenth more than the farthest vertex, so the fall lies inside the sphere with a margin: a
  // largest length of 100 gives 110. A mesh without vertices gives 0, which Update handles on its
  // own.
  m_waterfallRadius = LargestVertexLength(m_pWaterfall) * 1.1f;
}

void CGardenWaterfall::Update(Camera* pCamera) {
  if (!m_pWaterfall || !pCamera) return;
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();

  // The fall's depth in the view, and the depth range of the sphere around it mapped to 0..1.
  const float* position = m_pWaterfall->GetWorldPosition();
  const D3DXVECTOR3 world(position[0], position[1], position[2]);
  D3DXVECTOR4 view;
  D3DXVec3Transform(&view, &world, &pCamera->GetView());
  const float radius = m_waterfallRadius;
  const float fadeFactor = *m_pTuning->GetValueWithDefault("Waterfall.ReflectDepthFadeFactor", 250.0f);
  // x is the near side of the sphere and y the inverse of its diameter. With view.z 500 and radius
  // 110, x is 390 and y about 0.00455, so (depth - x) * y gives 0 at 390, 0.5 at 500 and 1 at 610.
  // A radius of 0 gives a scale of 0 instead of a division by zero.
  const D3DXVECTOR4 distanceParams(view.z - radius, radius > 0.0f ? 0.5f / radius : 0.0f, fadeFactor, 0.0f);
  for (Material* pMaterial : {m_pWaterfallMaterial, m_pWaterfallDepthMaterial.get(), m_pWaterfallFoamMaterial})
    SetDistanceParams(pMaterial, distanceParams);

  if (m_waterfallRefraction.IsValid() && SUCCEEDED(m_waterfallRefraction.BeginRender(true))) {
    for (GeomObject* pObject : m_waterfallRefracted)
      for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) pObject->RenderMesh(pDevice, i);
    m_waterfallRefraction.EndRender();
  }
  if (m_waterfallDepth.IsValid() && SUCCEEDED(m_waterfallDepth.BeginRender(true))) {
    for (GeomObject* pObject : m_waterfallRefracted) {
      for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) {
        Mesh* pMesh = pObject->GetMesh(i);
        // Put back right after the draw: the mesh is the scene's and must not keep a material that
        // Release deletes, and the next refraction pass needs the wall's own look.
        Material* pOwn = pMesh->GetMaterial();
        pMesh->SetMaterial(m_pWaterfallDepthMaterial.get());
        pObject->RenderMesh(pDevice, i);
        pMesh->SetMaterial(pOwn);
      }
    }
    m_waterfallDepth.EndRender();
  }

  // Set by OnEffectUpdated. However many effects were reloaded since the last update, the handlers
  // run once, after this frame's targets are drawn.
  if (m_bWaterfallEffectsReloaded) {
    m_pTuning->CallAllChangeHandlers();
    m_bWaterfallEffectsReloaded = false;
  }
}

void CGardenWaterfall::OnDeviceReset() {
  if (m_pWaterfall) ShowTargets();
}

void CGardenWaterfall::ShowTargets() {
  IDirect3DTexture9* pRefraction = m_waterfallRefraction.GetTexture();
  IDirect3DTexture9* pDepth = m_waterfallDepth.GetTexture();
  if (m_pWaterfallMaterial) {
    ShowTexture(m_pWaterfallMaterial->GetProjectionMap(), pRefraction);
    ShowTexture(m_pWaterfallMaterial->GetEnvironmentAlphaMap(), pDepth);
  }
  if (m_pWaterfallFoamMaterial) ShowTexture(m_pWaterfallFoamMaterial->GetProjectionMap(), pDepth);
}

// Also run by the destructor, so it can come twice: the pointers cleared below keep the second
// call away from the scene's materials. The first call needs those materials still alive, so it
// must come before the scene is deleted.
void CGardenWaterfall::Release() {
  if (m_pWaterfallMaterial) {
    ShowTexture(m_pWaterfallMaterial->GetProjectionMap(), nullptr);
    ShowTexture(m_pWaterfallMaterial->GetEnvironmentAlphaMap(), nullptr);
  }
  if (m_pWaterfallFoamMaterial) ShowTexture(m_pWaterfallFoamMaterial->GetProjectionMap(), nullptr);
  m_waterfallRefraction.Release();
  m_waterfallDepth.Release();
  m_pWaterfallMaterial = nullptr;
  m_pWaterfallFoamMaterial = nullptr;
  m_pWaterfallDepthMaterial.reset();
  m_waterfallRefracted.clear();
  m_pWaterfall = nullptr;
  m_waterfallRadius = 0.0f;
}

void CGardenWaterfall::OnEffectUpdated(const Effect* pEffect) {
  // sizeof less one leaves out the terminating zero, so nine characters are compared:
  // "WaterfallFoam2" matches, "Water" does not.
  if (pEffect && pEffect->GetName().compare(0, sizeof(kWaterfallEffect) - 1, kWaterfallEffect) == 0)
    m_bWaterfallEffectsReloaded = true;
}
