#include "Scene.h"

#include <regex>

#include "Camera.h"
#include "ControlledCamera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Object.h"
#include "Scene.pb.h"

Scene::Scene(IDirect3DDevice9* pDevice) : m_pRoot(new Object("SceneRoot")), m_pDevice(pDevice) {}

Scene::~Scene() {
  for (auto& entry : m_Objects) delete entry.second;
  m_Objects.clear();
  for (auto& entry : m_Materials) delete entry.second;
  m_Materials.clear();
  m_AdoptedMaterials.clear();
  // The maps counted their loaded textures; the cache gives the bytes back as it lets go.
  for (auto& entry : m_Textures) CDeviceStateManager::ReleaseLoadedTexture(&entry.second);
  m_Textures.clear();
  delete m_pRoot;
}

void Scene::SetTexture(const std::string& name, int index, IDirect3DTexture9* pTexture) {
  IDirect3DTexture9*& pSlot = m_Textures[std::make_pair(name, index)];
  if (pSlot == pTexture) return;
  if (pSlot) CDeviceStateManager::ReleaseLoadedTexture(&pSlot);
  pSlot = pTexture;
}

IDirect3DTexture9* Scene::GetTexture(const std::string& name, int index) const {
  auto it = m_Textures.find(std::make_pair(name, index));
  return it == m_Textures.end() ? nullptr : it->second;
}

void Scene::AddObject(Object* pObject) {
  if (!pObject) return;
  const std::string& name = pObject->GetName();
  if (m_Objects.count(name)) {
    LogPrintf(GetMainLog(), "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    return;
  }
  m_Objects.emplace(name, pObject);
  if (name.compare(0, 3, "bb_") == 0) pObject->SetBillboard();
  if (name.compare(0, 4, "bb2_") == 0) {
    pObject->SetBillboard();
    pObject->SetBillboardFree();
  }
  if (!pObject->GetParent()) m_pRoot->AddChild(pObject);
  if (pObject->GetType() == Object::kGeomObject) {
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    if (pGeom->GetMeshCount() > 0) m_RenderQueue.Add(pGeom);
  }
}

void Scene::RemoveObject(Object* pObject) {
  if (!pObject) return;
  for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it) {
    if (it->second == pObject) {
      m_Objects.erase(it);
      break;
    }
  }
  if (pObject->GetType() == Object::kGeomObject) m_RenderQueue.Remove(static_cast<GeomObject*>(pObject));
}

Object* Scene::GetObject(const std::string& name, int type) {
  auto range = m_Objects.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (type == Object::kObject || it->second->GetType() == type) return it->second;
  }
  return nullptr;
}

GeomObject* Scene::GetGeomObject(const std::string& name) {
  return static_cast<GeomObject*>(GetObject(name, Object::kGeomObject));
}

Camera* Scene::GetCamera(const std::string& name) {
  return static_cast<Camera*>(GetObject(name, Object::kCamera));
}

Light* Scene::GetLight(const std::string& name) {
  return static_cast<Light*>(GetObject(name, Object::kLight));
}

void Scene::ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*, void*)>& f,
                                  void* pUserData) {
  const std::regex expression(pattern, std::regex::ECMAScript);
  for (auto& entry : m_Objects) {
    if (std::regex_match(entry.first, expression)) f(entry.second, pUserData);
  }
}

void Scene::ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& f) {
  const std::regex expression(pattern, std::regex::ECMAScript);
  for (auto& entry : m_Objects) {
    if (std::regex_match(entry.first, expression)) f(entry.second);
  }
}

void Scene::SwitchToControlledCamera() { m_pCamera = CControlledCamera::Instance(m_pCamera); }

Material* Scene::GetMaterial(const std::string& name) const {
  auto it = m_Materials.find(name);
  return it == m_Materials.end() ? nullptr : it->second;
}

void Scene::SetMaterial(const std::string& name, Material* pMaterial) { m_Materials[name] = pMaterial; }

void Scene::AdoptMaterial(Material* pMaterial) {
  if (pMaterial) m_AdoptedMaterials.emplace_back(pMaterial);
}

void Scene::AddMeshPattern(const std::string& pattern) { m_MeshPatterns.push_back(pattern); }

bool Scene::MatchesMeshPattern(const std::string& name) const {
  for (const std::string& pattern : m_MeshPatterns)
    if (std::regex_match(name, std::regex(pattern, std::regex::ECMAScript))) return true;
  return false;
}

void Scene::SetLoadHook(const std::string& pattern, const std::function<void(bool)>& hook) {
  m_LoadHooks[pattern] = hook;
}

void Scene::RunLoadHooks(const std::string& name, bool beginning) {
  for (auto& entry : m_LoadHooks)
    if (std::regex_match(name, std::regex(entry.first, std::regex::ECMAScript))) entry.second(beginning);
}

size_t Scene::Fnv1aHash::operator()(const std::string& name) const {
  uint32_t h = 2166136261u;
  for (unsigned char byte : name) h = (h ^ byte) * 16777619u;
  return h;
}
