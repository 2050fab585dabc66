// Scene: owns the named objects of one or more scene archives under one root node, answers name and
// pattern queries, and keeps the current camera.
#pragma once

#include <d3d9.h>
#include <windows.h>  // GetObject is a macro there; every user sees the same name

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RenderQueue.h"

class Camera;
class GeomObject;
class Light;
class Material;
class Object;
namespace ScenePack {
class Scene;
}

class Scene {
 public:
  // Told of every item (image, material, object, camera, light) that loading creates.
  class CLoadingProgressHandler {
   public:
    virtual void OnProgress(uint32_t index, uint32_t total) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };

  explicit Scene(IDirect3DDevice9* pDevice);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  // Deletes every registered object, releases the cached textures and deletes the root.
  virtual ~Scene();

  // Registers the object under its name and queues the parts of geometry with meshes; a duplicate
  // name is refused with a log line and the caller keeps the object.
  void AddObject(Object* pObject);
  // Unregisters without deleting; geometry also leaves the render queue.
  void RemoveObject(Object* pObject);
  RenderQueue& GetRenderQueue() { return m_RenderQueue; }
  // The object of that name when its type matches (any type for 3); else null.
  Object* GetObject(const std::string& name, int type);
  GeomObject* GetGeomObject(const std::string& name);
  Camera* GetCamera(const std::string& name);
  Light* GetLight(const std::string& name);
  // The objects by name, ordered byte-wise.
  const std::multimap<std::string, Object*>& GetObjects() const { return m_Objects; }
  // Calls f for every object whose whole name matches the ECMAScript pattern, in name order.
  void ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*, void*)>& f,
                             void* pUserData);
  void ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& f);

  // The current camera (not owned: it is registered or is the controlled camera); may be null.
  Camera* GetCamera() const { return m_pCamera; }
  void SetCamera(Camera* pCamera) { m_pCamera = pCamera; }
  // The process-wide controlled camera, started from the current one, becomes current.
  void SwitchToControlledCamera();

  // The texture cache of the texture maps, keyed by texture name and map type. Each texture holds
  // one reference, which the cache owns; storing another texture under a key releases the old one.
  void SetTexture(const std::string& name, int index, IDirect3DTexture9* pTexture);
  // Null when the pair is absent.
  IDirect3DTexture9* GetTexture(const std::string& name, int index) const;

  // Materials by name, owned by the scene. SetMaterial replaces the pointer without deleting the old
  // material.
  Material* GetMaterial(const std::string& name) const;
  void SetMaterial(const std::string& name, Material* pMaterial);
  // Takes a material that is under no name (a mesh's default material) and deletes it with the scene.
  void AdoptMaterial(Material* pMaterial);

  // Names of objects whose meshes build a smoothed vertex set; no pattern matches nothing.
  void AddMeshPattern(const std::string& pattern);
  // Whether some pattern (ECMAScript) matches the whole name.
  bool MatchesMeshPattern(const std::string& name) const;

  // Hooks called with true before and false after each material or object of an archive whose whole
  // name matches the pattern (ECMAScript) is built; a hook under the same pattern is replaced.
  void SetLoadHook(const std::string& pattern, const std::function<void(bool)>& hook);
  // Every hook, in pattern order, whose pattern matches the whole name.
  void RunLoadHooks(const std::string& name, bool beginning);

  Object* GetRoot() const { return m_pRoot; }
  const std::string& GetName() const { return m_Name; }
  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  // The packed ambient colour of the environment loaded last; 0 before.
  D3DCOLOR GetAmbient() const { return m_dwAmbient; }
  // The first archive loaded into the scene.
  const std::string& GetFirstFileName() const { return m_FirstFileName; }
  void SetFirstFileName(const std::string& name) { m_FirstFileName = name; }

  // Archive loading (SceneLoad.cpp). Parse reads the archive of that name from the main storage,
  // keeps it until it is loaded and returns its count of images, materials, objects, cameras and
  // lights (0 when it cannot be opened). Load builds the archive's materials and objects into the
  // scene, parsing first when needed; the handler, when given, hears of every item.
  int Parse(const std::string& name);
  void Load(const std::string& name, CLoadingProgressHandler* pHandler);

  // 32-bit FNV-1a over the name's bytes.
  struct Fnv1aHash {
    size_t operator()(const std::string& name) const;
  };

 private:
  std::string m_Name;
  std::multimap<std::string, Object*> m_Objects;
  Object* m_pRoot = nullptr;
  Camera* m_pCamera = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::map<std::pair<std::string, int>, IDirect3DTexture9*> m_Textures;
  std::map<std::string, Material*> m_Materials;
  std::vector<std::unique_ptr<Material>> m_AdoptedMaterials;
  std::vector<std::string> m_MeshPatterns;
  RenderQueue m_RenderQueue;
  D3DCOLOR m_dwAmbient = 0;
  std::map<std::string, std::function<void(bool)>> m_LoadHooks;
  // Archives parsed and not yet loaded; what is left goes with the scene.
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>, Fnv1aHash> m_ParsedScenes;
  int m_nLoadItemCount = 0;  // of the archive parsed last
  std::string m_FirstFileName;
};
