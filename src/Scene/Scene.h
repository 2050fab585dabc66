// Scene: owns the named objects of one or more scene archives under one root node, with their
// materials, lights, occluders and render queue; answers name and pattern queries, binds lights and
// materials to the tuning tree and draws one frame in a fixed order.
#pragma once

#include <d3d9.h>
#include <windows.h>  // GetObject is a macro there; every user sees the same name

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "EffectManager.h"
#include "RegularExpression.h"
#include "RenderQueue.h"
#include "TuningControl.h"

class Camera;
class COctreeManager;
class GeomObject;
class Light;
class LightList;
class Material;
class Object;
class OccluderList;
namespace ScenePack {
class Scene;
}

class Scene : public EffectUpdateObserver {
 public:
  typedef std::multimap<std::string, Object*> ObjectMap;

  // Told of every item (image, material, object, camera, light) that loading creates.
  class CLoadingProgressHandler {
   public:
    virtual void OnProgress(uint32_t index, uint32_t total) = 0;
    // True once the loading is to stop: the items not made yet are left out.
    virtual bool LoadingStopped() const { return false; }

   protected:
    ~CLoadingProgressHandler() = default;
  };

  // The objects whose whole name matches a pattern; the iterators below walk it in name order.
  class ObjectRange {
   public:
    ObjectRange(const ObjectMap* pObjects, CRegularExpression pattern)
        : m_pObjects(pObjects), m_Pattern(std::move(pattern)) {}
    const ObjectMap* GetObjectMap() const { return m_pObjects; }
    const CRegularExpression& GetPattern() const { return m_Pattern; }

   private:
    const ObjectMap* m_pObjects;
    CRegularExpression m_Pattern;
  };

  // Stops at the matching, non-null objects of one type; a default-made iterator is the end.
  class ObjectIterator {
   public:
    typedef std::forward_iterator_tag iterator_category;
    typedef std::ptrdiff_t difference_type;

    bool AtEnd() const { return !m_pObjects || m_Position == m_pObjects->end(); }
    bool operator==(const ObjectIterator& other) const;
    bool operator!=(const ObjectIterator& other) const { return !(*this == other); }

   protected:
    ObjectIterator() = default;
    ObjectIterator(const ObjectRange& range, int type);
    void Advance();
    void SkipToMatch();
    Object* Current() const { return AtEnd() ? nullptr : m_Position->second; }

   private:
    const ObjectMap* m_pObjects = nullptr;
    ObjectMap::const_iterator m_Position;
    CRegularExpression m_Pattern;
    int m_nType = 0;
  };
  class GeomObjectIterator : public ObjectIterator {
   public:
    typedef GeomObject* value_type;
    typedef GeomObject* const* pointer;
    typedef GeomObject* reference;
    GeomObjectIterator() = default;
    explicit GeomObjectIterator(const ObjectRange& range);
    GeomObject* operator*() const;
    GeomObjectIterator& operator++() {
      Advance();
      return *this;
    }
  };
  class CameraIterator : public ObjectIterator {
   public:
    typedef Camera* value_type;
    typedef Camera* const* pointer;
    typedef Camera* reference;
    CameraIterator() = default;
    explicit CameraIterator(const ObjectRange& range);
    Camera* operator*() const;
    CameraIterator& operator++() {
      Advance();
      return *this;
    }
  };

  explicit Scene(IDirect3DDevice9* pDevice);
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  // Deletes every registered object and what the scene kept aside, the materials, the textures'
  // references, its own light list, the root, the occluders and the octree.
  ~Scene() override;

  // Registers the object under its name, hangs it below the root when it has no parent, queues the
  // parts of geometry with meshes (hiding "Occluder" objects, which become occluders) and puts lights
  // into the light list. A duplicate name is refused with a log line and the caller keeps the object.
  void AddObject(Object* pObject);
  // Unregisters without deleting and takes the object out of the hierarchy: the caller owns it and
  // may free it. Geometry leaves the render queue, the octree and the occluders, a light the light
  // list and its tuning; the object's children stay the scene's, hung on its parent.
  void RemoveObject(Object* pObject);
  // Keeps the object in the hierarchy (its world matrix is still updated) and deletes it with the
  // scene, once: an object that was refused under a taken name, or a registered one that a feature
  // takes out of the scene's queue and names to draw it itself.
  void AdoptObject(Object* pObject);
  RenderQueue& GetRenderQueue() { return m_RenderQueue; }
  // The object of that name when its type matches (any type for 3); else null.
  Object* GetObject(const std::string& name, int type);
  GeomObject* GetGeomObject(const std::string& name);
  Camera* GetCamera(const std::string& name);
  Light* GetLight(const std::string& name);
  // The objects by name, ordered byte-wise.
  const ObjectMap& GetObjects() const { return m_Objects; }
  // What the scene holds and deletes, registered or adopted: the objects and the bytes of their
  // names (the names as they were when the scene took them).
  size_t GetHeldObjectCount() const { return m_Objects.size() + m_UnregisteredObjects.size(); }
  size_t GetHeldNameBytes() const { return m_nHeldNameBytes; }
  // The objects whose whole name matches the ECMAScript pattern, for the typed iterators.
  ObjectRange GetObjects(const std::string& pattern) const;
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

  // Materials by name, owned by the scene. A material replaced under its name stays alive (meshes
  // may still use it) until the scene goes.
  Material* GetMaterial(const std::string& name) const;
  void SetMaterial(const std::string& name, Material* pMaterial);
  unsigned GetMaterialCount() const { return static_cast<unsigned>(m_Materials.size()); }
  // In name order; null past the end.
  Material* GetMaterialByIndex(unsigned index) const;
  // Calls f for every material whose whole name matches the ECMAScript pattern, in name order.
  void ForEachMaterialMatching(const std::string& pattern, void (*f)(Material*, void*), void* pUserData);
  void ForEachMaterialMatching(const std::string& pattern, void (*f)(Material*));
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

  // Lights. The scene's lights go into another list (not owned) from now on, renumbered.
  void UseLightList(LightList* pList);
  LightList* GetLightList() const { return m_pLightList; }
  const std::vector<Light*>& GetLights() const { return m_Lights; }
  // Switch every light of the scene, then renumber the list.
  void EnableAllLights();
  void DisableAllLights();

  // Tuning: the lights' keys (with their defaults) and the materials' tuned variables below the
  // prefix; the scene then follows effect reloads.
  void BindTuning(TuningControl* pTuning, const std::string& prefix);
  void BindLightTuning(const std::string& prefix, TuningControl* pTuning);
  void BindMaterialTuning(const std::string& prefix, TuningControl* pTuning);
  // Reruns the tuning handlers and binds the materials again; nothing before BindTuning.
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override;
  // Spaces and full stops become underscores.
  static std::string MakeTuningKey(const std::string& name);

  // One frame: camera pointers, hierarchy, camera, octree, occluders, lights, the queue's draws.
  void Render();
  // The same without drawing; the camera and octree steps only with a camera.
  void Prepare();

  // Occluders and the octree of static objects.
  void EnableOccluders();
  void DisableOccluders();
  OccluderList* GetOccluders() const { return m_pOccluders; }
  // Collects the static objects and builds the tree (mode 1 octree, 2 quadtree).
  void BuildOctree(int mode, int depth);
  void RemoveStaticObject(GeomObject* pObject);
  void RemoveStaticObject(Object* pObject);
  void AddExcludedStaticObject(GeomObject* pObject);
  void AddExcludedStaticObject(const std::string& name);
  // Switching culling off clears every entry's culled mark.
  void SetOctreeCulling(bool bOn);
  // The octree step of a frame on its own.
  void CullStaticObjects();
  int GetCulledStaticObjectCount() const;
  void DrawOctreeStatistics();
  void DumpStaticObjects();
  COctreeManager* GetOctree() const { return m_pOctree; }

  GeomObject* GetRoot() const { return m_pRoot; }
  const std::string& GetName() const { return m_Name; }
  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  // The packed ambient colour of the environment loaded last; 0 before.
  D3DCOLOR GetAmbient() const { return m_dwAmbient; }
  // The first archive loaded into the scene.
  const std::string& GetFirstFileName() const { return m_FirstFileName; }
  void SetFirstFileName(const std::string& name) { m_FirstFileName = name; }
  // Null before BindTuning or after the tree has gone.
  TuningControl* GetTuning() const { return m_TuningLink.GetTuning(); }

  // Archive loading (SceneLoad.cpp). Parse reads the archive of that name from the main storage,
  // keeps it until it is loaded and returns its count of images, materials, objects, cameras and
  // lights (0 when it cannot be opened). Load builds the archive's materials and objects into the
  // scene, parsing first when needed; the handler, when given, hears of every item.
  int Parse(const std::string& name);
  void Load(const std::string& name, CLoadingProgressHandler* pHandler);
  // Whether an archive that Load was given could not be opened or did not parse whole.
  bool LoadFailed() const { return m_bLoadFailed; }

  // 32-bit FNV-1a over the name's bytes.
  struct Fnv1aHash {
    size_t operator()(const std::string& name) const;
  };

 private:
  // The camera in the four process-wide camera pointers.
  static void SetFrameCameras(Camera* pCamera);
  // Takes the object out of the names, the render queue, the octree, the occluders and the lights;
  // true when it was registered.
  bool Unregister(Object* pObject);
  // Takes the object off the adopted list; true when it was there.
  bool ForgetAdopted(Object* pObject);
  void VisitMaterials(const std::string& pattern, const std::function<void(Material*)>& f);

  std::string m_Name;
  ObjectMap m_Objects;
  GeomObject* m_pRoot = nullptr;
  std::map<std::string, Material*> m_Materials;
  std::vector<Light*> m_Lights;
  Camera* m_pCamera = nullptr;
  std::map<std::pair<std::string, int>, IDirect3DTexture9*> m_Textures;
  IDirect3DDevice9* m_pDevice = nullptr;
  bool m_bOwnsLightList = false;
  LightList* m_pLightList = nullptr;
  D3DCOLOR m_dwAmbient = 0;
  struct CLoadHook {
    CRegularExpression pattern;
    std::function<void(bool)> hook;
  };
  std::map<std::string, CLoadHook> m_LoadHooks;
  OccluderList* m_pOccluders = nullptr;
  COctreeManager* m_pOctree = nullptr;
  RenderQueue m_RenderQueue;
  // Archives parsed and not yet loaded; what is left goes with the scene.
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>, Fnv1aHash> m_ParsedScenes;
  int m_nLoadItemCount = 0;  // of the archive parsed last
  bool m_bLoadFailed = false;
  std::map<std::string, bool> m_FailedArchives;  // by name: whether its parse failed
  // Bound to the tree by BindTuning; forgets it when it goes.
  TuningControl::CHandlerOwner m_TuningLink;
  // The change handlers of each light, removed with the light or the scene.
  std::map<Light*, std::unique_ptr<TuningControl::CHandlerOwner>> m_LightTuning;
  std::string m_FirstFileName;
  std::vector<CRegularExpression> m_MeshPatterns;
  // Made by the scene but under no name: replaced or default materials, refused objects of an
  // archive still linked into the hierarchy. Deleted after everything that can reach them.
  std::vector<Material*> m_RetiredMaterials;
  std::vector<Object*> m_UnregisteredObjects;
  size_t m_nHeldNameBytes = 0;
};
