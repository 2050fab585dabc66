#include "SceneLoad.h"

#include <d3dx9math.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "Camera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Object.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackConvert.h"
#include "Storage.h"
#include "TexMap.h"

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* pFile)
    : m_pFile(pFile), m_Storage(new unsigned char[kBufferSize + 31]), m_nRemaining(pFile->GetSize()) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(m_Storage.get());
  m_pBuffer = m_Storage.get() + ((32 - address % 32) % 32);
}

bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_nRemaining == 0) return false;
  const uint32_t wanted = std::min(kBufferSize, m_nRemaining);
  const uint32_t got = std::min(m_pFile->Read(m_pBuffer, wanted), wanted);
  if (got < wanted) {
    // The file ended early or failed: what the buffer held before is not the file's.
    m_bReadShort = true;
    m_nRemaining = 0;
    if (got == 0) return false;
  } else {
    m_nRemaining -= got;
  }
  *data = m_pBuffer;
  *size = static_cast<int>(got);
  m_nByteCount += got;
  return true;
}

void StorageFileInputStream::BackUp(int count) {
  if (count <= 0) return;
  m_pFile->Seek(m_pFile->Tell() - static_cast<uint32_t>(count));
  m_nByteCount -= static_cast<uint32_t>(count);
  m_nRemaining += static_cast<uint32_t>(count);
}

bool StorageFileInputStream::Skip(int count) {
  if (count < 0 || static_cast<uint32_t>(count) > m_nRemaining) return false;
  m_pFile->Seek(m_pFile->Tell() + static_cast<uint32_t>(count));
  m_nByteCount += static_cast<uint32_t>(count);
  m_nRemaining -= static_cast<uint32_t>(count);
  return true;
}

AmbientSettings::AmbientSettings(const ScenePack::Environment& environment) {
  m_bHasColor = environment.has_ambient();
  if (m_bHasColor) {
    m_Color[0] = environment.ambient().r();
    m_Color[1] = environment.ambient().g();
    m_Color[2] = environment.ambient().b();
  }
  m_ExcludedNames.assign(environment.ambientexcludedobject().begin(), environment.ambientexcludedobject().end());
}

bool AmbientSettings::IsExcluded(const std::string& name) const {
  return m_bHasColor && std::find(m_ExcludedNames.begin(), m_ExcludedNames.end(), name) != m_ExcludedNames.end();
}

D3DCOLOR AmbientSettings::GetPackedColor() const {
  return static_cast<DWORD>(D3DXCOLOR(m_Color[0], m_Color[1], m_Color[2], m_Color[3]));
}

// Scene::Parse and Scene::Load.

namespace {

int ItemCount(const ScenePack::Scene& message) {
  return message.textureimage_size() + message.material_size() + message.geomobject_size() + message.camera_size() +
         message.light_size();
}

// The archive's loose-texture folder ("name" without its four-character extension, then
// ".textures"), mounted behind the main storage's other storages; null when there is none.
std::unique_ptr<Storage::CDiskStorage> MountTextureFolder(const std::string& name) {
  const std::string folder = name.substr(0, name.size() >= 4 ? name.size() - 4 : 0) + ".textures";
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  auto pStorage = std::make_unique<Storage::CDiskStorage>();
  pStorage->SetRoot(folder.c_str());
  GetMainStorage()->AddStorage(pStorage.get(), false);
  return pStorage;
}

void UnmountTextureFolder(std::unique_ptr<Storage::CDiskStorage>* ppStorage) {
  if (!*ppStorage) return;
  GetMainStorage()->RemoveStorage(ppStorage->get());
  ppStorage->reset();
}

bool IsAncestorOrSelf(const Object* pCandidate, const Object* pObject) {
  for (const Object* p = pObject; p; p = p->GetParent())
    if (p == pCandidate) return true;
  return false;
}

}  // namespace

int Scene::Parse(const std::string& name) {
  m_nLoadItemCount = 0;
  Storage::CMainStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(name.c_str());
  if (!pFile) return 0;
  auto pMessage = std::make_unique<ScenePack::Scene>();
  bool bParsed;
  {
    StorageFileInputStream stream(pFile);
    // A zero byte reads as the end of the message: bytes left behind it mean a damaged archive.
    bParsed = ParseScenePack(&stream, pMessage.get()) && !stream.ReadShort() && stream.GetRemaining() == 0;
  }
  // What was read is used all the same.
  if (!bParsed) LogPrintf(GetMainLog(), "FAILED to parse scene file: %s\n", name.c_str());
  m_FailedArchives[name] = !bParsed;
  pStorage->CloseFile(pFile);
  m_nLoadItemCount = ItemCount(*pMessage);
  m_ParsedScenes[name] = std::move(pMessage);
  return m_nLoadItemCount;
}

void Scene::Load(const std::string& name, CLoadingProgressHandler* pHandler) {
  m_Name = name;
  if (m_FirstFileName.empty()) m_FirstFileName = name;
  std::unique_ptr<Storage::CDiskStorage> pTextureFolder = MountTextureFolder(name);
  if (!m_ParsedScenes.count(name)) Parse(name);
  // A name that could not be opened stays cached as nothing until it parses.
  ScenePack::Scene* pMessage = m_ParsedScenes[name].get();
  if (!pMessage || m_FailedArchives[name]) m_bLoadFailed = true;
  if (!pMessage) {
    LogPrintf(GetMainLog(), "FAILED to load scene file: %s\n", name.c_str());
    UnmountTextureFolder(&pTextureFolder);
    return;
  }
  const ScenePack::Scene& message = *pMessage;

  // The total is the count of this archive, whichever was parsed last.
  const uint32_t total = static_cast<uint32_t>(ItemCount(message));
  uint32_t index = 0;
  auto Progress = [&]() {
    if (pHandler) pHandler->OnProgress(index, total);
    ++index;
  };
  // What was made up to a stop is put in place below as after a whole load.
  auto Stopped = [&]() { return pHandler && pHandler->LoadingStopped(); };

  TextureImageIndex images;
  for (const ScenePack::TextureImage& image : message.textureimage()) {
    if (Stopped()) break;
    images[image.name()] = &image;
    Progress();
  }

  for (const ScenePack::Material& entry : message.material()) {
    if (Stopped()) break;
    RunLoadHooks(entry.name(), true);
    Material* pMaterial = new Material(entry, images, this);
    // A material of an earlier load stays alive for the meshes that use it.
    if (Material* pOld = GetMaterial(entry.name())) AdoptMaterial(pOld);
    SetMaterial(entry.name(), pMaterial);
    RunLoadHooks(entry.name(), false);
    Progress();
  }

  // Without a colour the scene and its objects keep their ambient.
  std::unique_ptr<AmbientSettings> pAmbient;
  if (message.has_environment()) {
    pAmbient = std::make_unique<AmbientSettings>(message.environment());
    if (pAmbient->m_bHasColor) m_dwAmbient = pAmbient->GetPackedColor();
  }

  // Objects of this archive by name; an earlier entry of a name comes first.
  std::multimap<std::string, Object*> local;
  // Lights and cameras are built between their hooks and go into the name map.
  auto BuildObject = [&](const std::string& objectName, auto make) {
    RunLoadHooks(objectName, true);
    auto* pObject = make();
    local.emplace(objectName, pObject);
    RunLoadHooks(objectName, false);
    Progress();
    return pObject;
  };
  std::vector<Light*> lights;
  for (const ScenePack::Light& entry : message.light()) {
    if (Stopped()) break;
    lights.push_back(BuildObject(entry.object().name(), [&entry] { return new Light(entry); }));
  }
  // A light whose name is taken is refused and freed below; no object may keep it.
  auto WillBeRefused = [&](Light* pLight) {
    return m_Objects.count(pLight->GetName()) || local.find(pLight->GetName())->second != pLight;
  };

  for (const ScenePack::GeomObject& entry : message.geomobject()) {
    if (Stopped()) break;
    const std::string& objectName = entry.object().name();
    RunLoadHooks(objectName, true);
    GeomObject* pGeom = new GeomObject(entry, this);
    RunLoadHooks(objectName, false);
    if (pAmbient && pAmbient->m_bHasColor && !pAmbient->IsExcluded(objectName))
      pGeom->SetAmbient(pAmbient->GetPackedColor());
    for (Light* pLight : lights)
      if (pLight->IsExcluded(objectName) && !WillBeRefused(pLight)) pGeom->AddExcludedLight(pLight);
    local.emplace(objectName, pGeom);
    Progress();
  }

  std::vector<Camera*> cameras;
  for (const ScenePack::Camera& entry : message.camera()) {
    if (Stopped()) break;
    cameras.push_back(BuildObject(entry.object().name(), [&entry] { return new Camera(entry); }));
  }
  if (Stopped() && index < total)
    LogPrintf(GetMainLog(), "Loading of %s stopped after %u of %u items\n", name.c_str(), index, total);

  // Parents by name: this archive first, then the scene, else the root.
  for (auto& entry : local) {
    Object* pObject = entry.second;
    Object* pParent = m_pRoot;
    auto own = local.find(pObject->GetParentName());
    if (own != local.end()) {
      pParent = own->second;
    } else {
      auto registered = m_Objects.find(pObject->GetParentName());
      if (registered != m_Objects.end() && registered->second) pParent = registered->second;
    }
    if (pParent != m_pRoot && IsAncestorOrSelf(pObject, pParent)) {
      LogPrintf(GetMainLog(), "ERROR: object \"%s\" would be its own ancestor; it goes under the root\n",
                entry.first.c_str());
      pParent = m_pRoot;
    }
    pParent->AddChild(pObject);
    AddObject(pObject);
  }

  // The first camera of the first archive with cameras becomes current.
  if (!m_pCamera) {
    for (Camera* pCamera : cameras)
      if (GetObject(pCamera->GetName(), Object::kCamera) == pCamera) {
        m_pCamera = pCamera;
        break;
      }
  }

  // Objects refused for a taken name are the loader's: their children go to the object registered
  // under that name, and they are freed.
  for (auto& entry : local) {
    Object* pObject = entry.second;
    Object* pRegistered = GetObject(entry.first, Object::kObject);
    if (pRegistered == pObject) continue;
    while (pObject->GetChildCount() > 0) {
      Object* pChild = pObject->GetChild(0);
      Object* pParent = pRegistered && !IsAncestorOrSelf(pChild, pRegistered) ? pRegistered : m_pRoot;
      pParent->AddChild(pChild);
    }
    if (pObject->GetParent()) pObject->GetParent()->RemoveChild(pObject);
    entry.second = nullptr;
    delete pObject;
  }

  m_ParsedScenes.erase(name);
  m_pRoot->UpdateHierarchy();
  UnmountTextureFolder(&pTextureFolder);
}
