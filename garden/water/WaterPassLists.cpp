// The water's pass lists: the objects each off-screen pass draws, the clones of their materials,
// and the garden's filling of the lists from its object-list files.
#include <algorithm>

#include "FarObject.h"
#include "GeomObject.h"
#include "Material.h"
#include "NameList.h"
#include "ObjectListMatch.h"
#include "Scene.h"
#include "ShallowWater.h"

namespace {

// Every geometry object of the scene matched by a line of the list file, line by line.
void ForEachListed(Scene& scene, const char* listFile, const std::function<void(GeomObject*)>& f) {
  for (const std::string& line : LoadStringsFile(listFile))
    if (!line.empty()) ForEachGeomObjectMatching(scene, line, f);
}

}  // namespace

WaterPassEntry ShallowWater::MakePassEntry(GeomObject* pObject) {
  WaterPassEntry entry(pObject);
  for (Material* pClone : entry.m_CloneMaterials)
    if (pClone) m_OwnedCloneMaterials.emplace_back(pClone);
  return entry;
}

void ShallowWater::AddUnderwaterObject(GeomObject* pObject) {
  m_RefractionEntries.push_back(MakePassEntry(pObject));
  m_Pond.AddDepthObject(pObject);
}

void ShallowWater::AddReflectedObject(GeomObject* pObject) {
  m_ReflectionQueue.Add(pObject);
  WaterPassEntry entry = MakePassEntry(pObject);
  if (entry.HasClones()) m_ReflectionEntries.push_back(std::move(entry));
}

void ShallowWater::AddAbovewaterObject(GeomObject* pObject) {
  AddReflectedObject(pObject);
  if (m_bAddReflectedToPondDepth) m_Pond.AddReflectionDepthObject(pObject);
}

void ShallowWater::AddUnderwaterObjects(Scene* pScene, const std::string& pattern) {
  if (pScene) ForEachGeomObjectMatching(*pScene, pattern, [this](GeomObject* o) { AddUnderwaterObject(o); });
}

void ShallowWater::AddAbovewaterObjects(Scene* pScene, const std::string& pattern) {
  // The queue and the entries only: these do not reach the pond's reflection-depth list.
  if (pScene) ForEachGeomObjectMatching(*pScene, pattern, [this](GeomObject* o) { AddReflectedObject(o); });
}

void ShallowWater::AddToReflectionQueue(RenderQueueObject* pObject) { m_ReflectionQueue.Add(pObject); }

void ShallowWater::RemoveUnderwaterObject(GeomObject* pObject) {
  auto it = std::find_if(m_RefractionEntries.begin(), m_RefractionEntries.end(),
                         [pObject](const WaterPassEntry& e) { return e.m_pObject == pObject; });
  if (it != m_RefractionEntries.end()) m_RefractionEntries.erase(it);
  m_Pond.RemoveDepthObject(pObject);
}

void ShallowWater::RemoveAbovewaterObject(GeomObject* pObject) { m_ReflectionQueue.Remove(pObject); }

void ShallowWater::AddReflectionCallback(const std::function<void()>& callback, bool bAfter) {
  (bAfter ? m_PostReflectionCallbacks : m_PreReflectionCallbacks).push_back(callback);
}

void ShallowWater::SetReflectionSkyBox(GeomObject* pSkyBox) {
  if (m_pSkyBoxFarObject) m_ReflectionQueue.Remove(m_pSkyBoxFarObject.get());
  m_pSkyBoxFarObject.reset();
  if (!pSkyBox) return;
  // Drawn behind the mirrored objects and never cut by the pass's clip plane.
  m_pSkyBoxFarObject.reset(new FarObject(pSkyBox, true));
  m_pSkyBoxFarObject->SetLayer(0);
  m_ReflectionQueue.Add(m_pSkyBoxFarObject.get());
}

void ShallowWater::LoadPassLists(Scene* pGarden, Scene* pSkyScene) {
  if (!pGarden) return;
  if (m_nMode != kModeSimple) {
    ForEachListed(*pGarden, "UnderwaterObjects.txt", [this](GeomObject* o) { AddUnderwaterObject(o); });
    ForEachListed(*pGarden, "AbovewaterObjects.txt", [this](GeomObject* o) { AddAbovewaterObject(o); });
    Object* pSky = pSkyScene ? pSkyScene->GetObject("Skybox01", Object::kGeomObject) : nullptr;
    SetReflectionSkyBox(static_cast<GeomObject*>(pSky));
  }
  ForEachListed(*pGarden, "SpecularOccluders.txt", [this](GeomObject* o) { m_SpecularOccluders.push_back(o); });
}
