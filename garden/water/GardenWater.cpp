// The garden's water and waterfall: the water surface's set-up from the scene and the object lists,
// the waterfall's materials and its two targets (the walls behind the fall and their depth), drawn
// again each frame, and the waterfall effects bound again after a reload.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectListMatch.h"
#include "Scene.h"
#include "TexMap.h"
#include "VellinGarden.h"

namespace {

// The prefix of the waterfall effects' tuning keys and of the effects' names.
const char kWaterfallPrefix[] = "Waterfall.";
const char kWaterfallEffect[] = "Waterfall";

// The first mesh's material; null without one.
Material* FirstMaterial(GeomObject* pObject) {
  Mesh* pMesh = pObject ? pObject->GetMesh(0) : nullptr;
  return pMesh ? pMesh->GetMaterial() : nullptr;
}

// The texture alone in the map.
void ShowTexture(Map& map, IDirect3DTexture9* pTexture) {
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

void CVellinGarden::InitWater() {
  Scene* pScene = m_pMainScene;
  GeomObject* pWater = pScene ? pScene->GetGeomObject("Water01") : nullptr;
  if (!pWater) {
    LogPrintf(GetMainLog(), "FAILED to find water object: Water01\n");
    return;
  }
  const int quality = m_waterQuality;
  if (quality != ShallowWater::kModeSimple) {
    // A second load gives the first one's texture back before it takes a new one.
    CDeviceStateManager::ReleaseLoadedTexture(&m_pBumpTexture);
    m_pBumpTexture = LoadBumpTexture();
    // Out of the scene's names and queue, so that only the water draws it; the scene still frees it.
    pScene->AdoptObject(pWater);
  }
  m_water.SetMode(quality);
  m_water.SetWaterObjects(pWater, pWater);
  m_water.SetEnvironmentTexture(m_pEnvironmentTexture);
  m_water.SetBumpTexture(m_pBumpTexture);
  m_water.SetLightList(pScene->GetLightList());
  m_water.SetEffectFileName("GardenWater.fx");
  m_water.EnableReflectionDepth();
  m_water.Init(&m_Tuning);
  if (quality == ShallowWater::kModeSimple) return;
  m_water.LoadPassLists(pScene, m_pSkyboxScene.get());
}

void CVellinGarden::InitWaterfall() {
  m_pWaterfall = m_pMainScene ? m_pMainScene->GetGeomObject("Waterfall01") : nullptr;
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
  m_waterfallDepth.Create(pDevice, true, 1024, 1024, D3DFMT_R16F, nullptr);
  m_bWaterfallTexturesSeen = false;
  if (m_pWaterfallMaterial) {
    ShowTexture(m_pWaterfallMaterial->GetProjectionMap(), m_waterfallRefraction.GetTexture());
    ShowTexture(m_pWaterfallMaterial->GetEnvironmentAlphaMap(), m_waterfallDepth.GetTexture());
    m_pWaterfallMaterial->GetEnvironmentMap().SetCubeTexture(m_pEnvironmentTexture);
    ShowTexture(m_pWaterfallMaterial->GetBumpMap(), m_pBumpTexture);
  }

  m_waterfallRefracted.clear();
  for (const char* pattern : {"Stonewall01", "Stone_wall02"})
    ForEachGeomObjectMatching(*m_pMainScene, pattern, [this](GeomObject* o) { m_waterfallRefracted.push_back(o); });

  m_pWaterfallDepthMaterial = std::make_unique<Material>();
  m_pWaterfallDepthMaterial->SetEffectNamePattern("WaterfallDepth");

  m_pWaterfallFoamMaterial = nullptr;
  if (GeomObject* pFoam = m_pMainScene->GetGeomObject("WaterfallFoam01")) {
    m_pWaterfallFoamMaterial = FirstMaterial(pFoam);
  } else {
    LogPrintf(GetMainLog(), "FAILED to find waterfall foam object: WaterfallFoam01.\n");
  }
  if (m_pWaterfallFoamMaterial) {
    m_pWaterfallFoamMaterial->SetMapPresent(MapProjection, true);
    m_pWaterfallFoamMaterial->SetEffectNamePattern("WaterfallFoam");
    ShowTexture(m_pWaterfallFoamMaterial->GetProjectionMap(), m_waterfallDepth.GetTexture());
    BindWaterfallTuning(m_pWaterfallFoamMaterial, &m_Tuning);
  }
  BindWaterfallTuning(m_pWaterfallDepthMaterial.get(), &m_Tuning);
  BindWaterfallTuning(m_pWaterfallMaterial, &m_Tuning);

  if (GeomObject* pFoam2 = m_pMainScene->GetGeomObject("WaterfallFoam02")) {
    if (Material* pMaterial = FirstMaterial(pFoam2)) {
      pMaterial->SetEffectNamePattern("WaterfallFoam2");
      BindWaterfallTuning(pMaterial, &m_Tuning);
    }
  } else {
    LogPrintf(GetMainLog(), "FAILED to find WaterfallFoam02 object.\n");
  }

  m_waterfallRadius = LargestVertexLength(m_pWaterfall) * 1.1f;
}

void CVellinGarden::UpdateWaterfall() {
  Camera* pCamera = m_pMainScene ? m_pMainScene->GetCamera() : nullptr;
  if (!m_pWaterfall || !pCamera) return;
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();

  // The fall's depth in the view, and the depth range of the sphere around it mapped to 0..1.
  const float* position = m_pWaterfall->GetWorldPosition();
  const D3DXVECTOR3 world(position[0], position[1], position[2]);
  D3DXVECTOR4 view;
  D3DXVec3Transform(&view, &world, &pCamera->GetView());
  const float radius = m_waterfallRadius;
  const float fadeFactor = *m_Tuning.GetValueWithDefault("Waterfall.ReflectDepthFadeFactor", 250.0f);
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
        Material* pOwn = pMesh->GetMaterial();
        pMesh->SetMaterial(m_pWaterfallDepthMaterial.get());
        pObject->RenderMesh(pDevice, i);
        pMesh->SetMaterial(pOwn);
      }
    }
    m_waterfallDepth.EndRender();
  }

  // After a device reset the targets' textures are new: the maps show them from now on.
  IDirect3DTexture9* pRefraction = m_waterfallRefraction.GetTexture();
  IDirect3DTexture9* pDepth = m_waterfallDepth.GetTexture();
  if (!m_bWaterfallTexturesSeen) {
    m_bWaterfallTexturesSeen = true;
  } else if (pRefraction != m_pWaterfallRefractionSeen || pDepth != m_pWaterfallDepthSeen) {
    if (m_pWaterfallMaterial) {
      ShowTexture(m_pWaterfallMaterial->GetProjectionMap(), pRefraction);
      ShowTexture(m_pWaterfallMaterial->GetEnvironmentAlphaMap(), pDepth);
    }
    if (m_pWaterfallFoamMaterial) ShowTexture(m_pWaterfallFoamMaterial->GetProjectionMap(), pDepth);
  }
  m_pWaterfallRefractionSeen = pRefraction;
  m_pWaterfallDepthSeen = pDepth;

  if (m_bWaterfallEffectsReloaded) {
    m_Tuning.CallAllChangeHandlers();
    m_bWaterfallEffectsReloaded = false;
  }
}

void CVellinGarden::ReleaseWaterfall() {
  if (m_pWaterfallMaterial) {
    ShowTexture(m_pWaterfallMaterial->GetProjectionMap(), nullptr);
    ShowTexture(m_pWaterfallMaterial->GetEnvironmentAlphaMap(), nullptr);
  }
  if (m_pWaterfallFoamMaterial) ShowTexture(m_pWaterfallFoamMaterial->GetProjectionMap(), nullptr);
  m_waterfallRefraction.Release();
  m_waterfallDepth.Release();
  m_pWaterfallRefractionSeen = nullptr;
  m_pWaterfallDepthSeen = nullptr;
  m_bWaterfallTexturesSeen = false;
  m_pWaterfallMaterial = nullptr;
  m_pWaterfallFoamMaterial = nullptr;
  m_pWaterfallDepthMaterial.reset();
  m_waterfallRefracted.clear();
  m_pWaterfall = nullptr;
  m_waterfallRadius = 0.0f;
}

void CVellinGarden::OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) {
  if (pEffect && pEffect->GetName().compare(0, sizeof(kWaterfallEffect) - 1, kWaterfallEffect) == 0)
    m_bWaterfallEffectsReloaded = true;
}
