/*
 * Keeps the scene's registry and runs its frame. AddObject enters an object in the name map and,
 * by type, in the render queue, the occluders or the light list; Unregister undoes this for
 * RemoveObject, which hands the object back, and for AdoptObject, which keeps it for deletion.
 * Between these calls an object moves from the name map to the adopted list or back, and the
 * destructor relies on that to delete it once. Pattern queries walk the sorted maps. Tuning
 * handlers hold plain light pointers, so their owners must let go before a light is freed.
 */
#include "Scene.h"

#include <algorithm>
#include <set>

#include "Camera.h"
#include "ControlledCamera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "NoiseModifiers.h"
#include "Object.h"
#include "OccluderList.h"
#include "Octree.h"
#include "Scene.pb.h"
#include "Storage.h"
#include "TexMap.h"
#include "TuningControl.h"

// The root is not entered in m_Objects, so name queries do not find it and the destructor deletes
// it separately. The octree manager receives this while the members declared after m_pOctree, such
// as the render queue, are not yet constructed; its constructor must not use them.
Scene::Scene(IDirect3DDevice9* pDevice)
    : m_pRoot(new GeomObject("SceneRoot")),
      m_pDevice(pDevice),
      m_bOwnsLightList(true),
      m_pLightList(new LightList()),
      m_pOccluders(new OccluderList()),
      m_pOctree(new COctreeManager(this)) {}

Scene::~Scene() {
  // Nothing the tree calls, nor a light list shared with another scene, may reach what goes below.
  m_LightTuning.clear();
  m_TuningLink.Release();
  // A shared list outlives this scene, so the lights have to leave it while they still exist. An
  // owned list is simply deleted further down.
  if (!m_bOwnsLightList) {
    for (Light* pLight : m_Lights) m_pLightList->Remove(pLight);
  }
  for (auto& entry : m_Objects) delete entry.second;
  m_Objects.clear();
  // Refused objects may hang below registered ones or hold them as children; neither destructor
  // touches the other, so they go once everything registered has gone.
  for (Object* pObject : m_UnregisteredObjects) delete pObject;
  m_UnregisteredObjects.clear();
  m_nHeldNameBytes = 0;
  // A material may sit under several names and on the retired list; each goes once.
  std::set<Material*> materials(m_RetiredMaterials.begin(), m_RetiredMaterials.end());
  // The set removes repeats. Storing A, then B, then A again under one name retires A and B while
  // A is also the current entry, so A is seen twice here but deleted once.
  for (auto& entry : m_Materials) materials.insert(entry.second);
  for (Material* pMaterial : materials) delete pMaterial;
  m_Materials.clear();
  m_RetiredMaterials.clear();
  // The maps counted their loaded textures; the cache gives the bytes back as it lets go.
  for (auto& entry : m_Textures) CDeviceStateManager::ReleaseLoadedTexture(&entry.second);
  m_Textures.clear();
  if (m_bOwnsLightList) delete m_pLightList;
  m_pLightList = nullptr;
  delete m_pRoot;
  delete m_pOccluders;
  delete m_pOctree;
}

// The cache takes over the caller's reference; no reference is added here. A new key starts with a
// null slot, so there is nothing to release the first time.
void Scene::SetTexture(const std::string& name, int index, IDirect3DTexture9* pTexture) {
  IDirect3DTexture9*& pSlot = m_Textures[std::make_pair(name, index)];
  // Storing the same texture again must stop here: releasing the slot first could free the very
  // texture that is about to be kept.
  if (pSlot == pTexture) return;
  if (pSlot) CDeviceStateManager::ReleaseLoadedTexture(&pSlot);
  pSlot = pTexture;
}

// The returned pointer is borrowed, as no reference is added for the caller. Using find rather
// than the index operator keeps a miss from creating an empty slot.
IDirect3DTexture9* Scene::GetTexture(const std::string& name, int index) const {
  auto it = m_Textures.find(std::make_pair(name, index));
  return it == m_Textures.end() ? nullptr : it->second;
}

void Scene::AddObject(Object* pObject) {
  if (!pObject) return;
  const std::string& name = pObject->GetName();
  // The map is a multimap and would accept a second entry, so this check is what keeps names
  // unique for objects added here. It comes before any other change, so a refused object is left
  // as it was.
  if (m_Objects.count(name)) {
    LogPrintf(GetMainLog(), "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    return;
  }
  m_Objects.emplace(name, pObject);
  m_nHeldNameBytes += name.size();
  // An adopted object given again is registered instead: it is deleted once, as a registered one.
  ForgetAdopted(pObject);
  if (name.compare(0, 3, "bb_") == 0) pObject->SetBillboard();
  // The two prefixes exclude each other: "bb2_tree" starts with "bb2", which differs from "bb_",
  // so the test above does not catch it and the billboard flag has to be set here as well.
  if (name.compare(0, 4, "bb2_") == 0) {
    pObject->SetBillboard();
    pObject->SetBillboardFree();
  }
  // An object that already has a parent keeps its place in the hierarchy.
  if (!pObject->GetParent()) m_pRoot->AddChild(pObject);
  switch (pObject->GetType()) {
    case Object::kGeomObject: {
      GeomObject* pGeom = static_cast<GeomObject*>(pObject);
      // Geometry without meshes serves only as a node: it stays in the names and the hierarchy but
      // has nothing to queue.
      if (pGeom->GetMeshCount() == 0) break;
      m_RenderQueue.Add(pGeom);
      for (Mesh* pMesh : pGeom->GetMeshes()) pMesh->SetOccluders(m_pOccluders);
      // Occluders hide what lies behind them without being drawn themselves.
      if (name.find("Occluder") != std::string::npos) {
        m_pOccluders->AddOccluder(pGeom);
        // The occluder list now includes this object, so leaving the test on would check it
        // against volumes that include its own.
        pGeom->DisableOcclusionTest();
        pGeom->SetVisible(false, false);
      }
      break;
    }
    case Object::kLight: {
      Light* pLight = static_cast<Light*>(pObject);
      pLight->Enable();
      m_pLightList->Add(pLight, true);
      // The scene keeps its own record of its lights besides the light list, so that UseLightList
      // can enter them all in another list and the destructor can take them out of a shared one.
      m_Lights.push_back(pLight);
      break;
    }
    default:
      break;
  }
}

bool Scene::Unregister(Object* pObject) {
  bool bRegistered = false;
  // The search goes by pointer, not by name, because the key is the name the object had when it
  // was registered. For the same reason the byte count is reduced by the key's length.
  for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it) {
    if (it->second == pObject) {
      // Taking the smaller value keeps the unsigned total from wrapping round: with 4 bytes held
      // and a length of 6, it drops to 0.
      m_nHeldNameBytes -= std::min(m_nHeldNameBytes, it->first.size());
      m_Objects.erase(it);
      bRegistered = true;
      break;
    }
  }
  if (pObject->GetType() == Object::kGeomObject) m_RenderQueue.Remove(static_cast<GeomObject*>(pObject));
  m_pOctree->RemoveStaticObject(pObject);
  m_pOccluders->RemoveOccluder(pObject);
  if (pObject->GetType() == Object::kLight) {
    Light* pLight = static_cast<Light*>(pObject);
    m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), pLight), m_Lights.end());
    m_pLightList->Remove(pLight);
    m_LightTuning.erase(pLight);
  }
  return bRegistered;
}

// Both lists are tried, since the object may be registered or adopted. An object found in neither
// keeps its parent and children.
void Scene::RemoveObject(Object* pObject) {
  if (!pObject) return;
  const bool bAdopted = ForgetAdopted(pObject);
  if (!Unregister(pObject) && !bAdopted) return;
  // The caller owns it from now on: no frame may reach it after it is freed.
  Object* pParent = pObject->GetParent() ? pObject->GetParent() : m_pRoot;
  // The object leaves its parent first, then its children move up one level. The loop below always
  // takes child 0 and ends only because AddChild removes the child from its former parent.
  pParent->RemoveChild(pObject);
  while (pObject->GetChildCount() > 0) pParent->AddChild(pObject->GetChild(0));
  if (m_pCamera == pObject) m_pCamera = nullptr;
}

void Scene::AdoptObject(Object* pObject) {
  if (!pObject) return;
  // A registered object leaves the names and the queue, but not the hierarchy.
  Unregister(pObject);
  // Adopting twice must not list the object twice, or the destructor would delete it twice and its
  // name would be counted again.
  if (std::find(m_UnregisteredObjects.begin(), m_UnregisteredObjects.end(), pObject) ==
      m_UnregisteredObjects.end()) {
    m_UnregisteredObjects.push_back(pObject);
    m_nHeldNameBytes += pObject->GetName().size();
  }
}

bool Scene::ForgetAdopted(Object* pObject) {
  const auto adopted = std::find(m_UnregisteredObjects.begin(), m_UnregisteredObjects.end(), pObject);
  if (adopted == m_UnregisteredObjects.end()) return false;
  m_UnregisteredObjects.erase(adopted);
  m_nHeldNameBytes -= std::min(m_nHeldNameBytes, pObject->GetName().size());
  return true;
}

Object* Scene::GetObject(const std::string& name, int type) {
  auto range = m_Objects.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    // Passing kObject accepts any type; otherwise an entry of another type is passed over, and a
    // name held only by such an entry gives null.
    if (type == Object::kObject || it->second->GetType() == type) return it->second;
  }
  return nullptr;
}

GeomObject* Scene::GetGeomObject(const std::string& name) {
  // The cast is valid because GetObject has already compared the type; a null result stays null.
  return static_cast<GeomObject*>(GetObject(name, Object::kGeomObject));
}

Camera* Scene::GetCamera(const std::string& name) {
  return static_cast<Camera*>(GetObject(name, Object::kCamera));
}

Light* Scene::GetLight(const std::string& name) {
  return static_cast<Light*>(GetObject(name, Object::kLight));
}

Scene::ObjectRange Scene::GetObjects(const std::string& pattern) const {
  return ObjectRange(&m_Objects, CRegularExpression(pattern));
}

// The map pointer and the pattern are copied out of the range, so the range may be a temporary.
// The map itself must outlive the iterator, and erasing the entry it stands on invalidates it.
Scene::ObjectIterator::ObjectIterator(const ObjectRange& range, int type)
    : m_pObjects(range.GetObjectMap()), m_Pattern(range.GetPattern()), m_nType(type) {
  if (!m_pObjects) return;
  m_Position = m_pObjects->begin();
  SkipToMatch();
}

bool Scene::ObjectIterator::operator==(const ObjectIterator& other) const {
  // A default-made iterator has no map and its position must not be compared, so the end is
  // settled first: two iterators at the end are equal, and one at the end differs from one that is
  // not.
  if (AtEnd() || other.AtEnd()) return AtEnd() == other.AtEnd();
  return m_Position == other.m_Position;
}

void Scene::ObjectIterator::Advance() {
  if (AtEnd()) return;
  ++m_Position;
  SkipToMatch();
}

// Needs a non-null map, which both callers check. It tests the current entry before moving, so
// Advance must step once first or it would stay on the same match. The cheap type test comes
// before the pattern match.
void Scene::ObjectIterator::SkipToMatch() {
  for (; m_Position != m_pObjects->end(); ++m_Position) {
    Object* pObject = m_Position->second;
    if (pObject && pObject->GetType() == m_nType && m_Pattern.Match(m_Position->first)) return;
  }
}

Scene::GeomObjectIterator::GeomObjectIterator(const ObjectRange& range)
    : ObjectIterator(range, Object::kGeomObject) {}

GeomObject* Scene::GeomObjectIterator::operator*() const { return static_cast<GeomObject*>(Current()); }

Scene::CameraIterator::CameraIterator(const ObjectRange& range) : ObjectIterator(range, Object::kCamera) {}

Camera* Scene::CameraIterator::operator*() const { return static_cast<Camera*>(Current()); }

// The function must not remove or adopt the object it is given: either erases the map entry on
// which this loop stands.
void Scene::ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*, void*)>& f,
                                  void* pUserData) {
  const CRegularExpression expression(pattern);
  for (auto& entry : m_Objects) {
    if (expression.Match(entry.first)) f(entry.second, pUserData);
  }
}

void Scene::ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& f) {
  ForEachObjectMatching(pattern, [&f](Object* pObject, void*) { f(pObject); }, nullptr);
}

void Scene::SwitchToControlledCamera() { m_pCamera = CControlledCamera::Instance(m_pCamera); }

Material* Scene::GetMaterial(const std::string& name) const {
  auto it = m_Materials.find(name);
  return it == m_Materials.end() ? nullptr : it->second;
}

void Scene::SetMaterial(const std::string& name, Material* pMaterial) {
  Material*& pSlot = m_Materials[name];
  // Meshes built earlier may still draw with the material it replaces.
  if (pSlot && pSlot != pMaterial) m_RetiredMaterials.push_back(pSlot);
  pSlot = pMaterial;
}

Material* Scene::GetMaterialByIndex(unsigned index) const {
  if (index >= m_Materials.size()) return nullptr;
  // Walks the map from its start, so the cost grows with the index. Indices are positions in name
  // order and shift when a new name sorts before them.
  return std::next(m_Materials.begin(), index)->second;
}

void Scene::ForEachMaterialMatching(const std::string& pattern, void (*f)(Material*, void*), void* pUserData) {
  // A null function raises std::bad_function_call when a material is due.
  const std::function<void(Material*, void*)> fn(f);
  VisitMaterials(pattern, [&fn, pUserData](Material* pMaterial) { fn(pMaterial, pUserData); });
}

void Scene::ForEachMaterialMatching(const std::string& pattern, void (*f)(Material*)) {
  VisitMaterials(pattern, std::function<void(Material*)>(f));
}

void Scene::VisitMaterials(const std::string& pattern, const std::function<void(Material*)>& f) {
  const CRegularExpression expression(pattern);
  for (auto& entry : m_Materials) {
    if (expression.Match(entry.first)) f(entry.second);
  }
}

void Scene::AdoptMaterial(Material* pMaterial) {
  if (pMaterial) m_RetiredMaterials.push_back(pMaterial);
}

void Scene::AddMeshPattern(const std::string& pattern) { m_MeshPatterns.emplace_back(pattern); }

bool Scene::MatchesMeshPattern(const std::string& name) const {
  for (const CRegularExpression& pattern : m_MeshPatterns)
    if (pattern.Match(name)) return true;
  return false;
}

void Scene::SetLoadHook(const std::string& pattern, const std::function<void(bool)>& hook) {
  // The pattern's text is the key, so only identical text replaces a hook. Two different patterns
  // that match the same name both run.
  m_LoadHooks[pattern] = CLoadHook{CRegularExpression(pattern), hook};
}

void Scene::RunLoadHooks(const std::string& name, bool beginning) {
  for (auto& entry : m_LoadHooks)
    if (entry.second.pattern.Match(name)) entry.second.hook(beginning);
}

size_t Scene::Fnv1aHash::operator()(const std::string& name) const {
  uint32_t h = 2166136261u;
  // The byte is read as unsigned so that values above 127 are not sign-extended before the
  // exclusive or. The 32-bit product wraps by design: the name "a" hashes to 0xE40C292C.
  for (unsigned char byte : name) h = (h ^ byte) * 16777619u;
  return h;
}

void Scene::UseLightList(LightList* pList) {
  // Passing the list already in use must change nothing, since an owned list would otherwise be
  // deleted and then filled.
  if (!pList || pList == m_pLightList) return;
  if (m_bOwnsLightList) delete m_pLightList;
  // With the flag cleared, the destructor takes the lights out of the list instead of deleting it.
  m_bOwnsLightList = false;
  m_pLightList = pList;
  for (Light* pLight : m_Lights) m_pLightList->Add(pLight, false);
  m_pLightList->Renumber();
}

void Scene::EnableAllLights() {
  for (Light* pLight : m_Lights) pLight->Enable();
  m_pLightList->Renumber();
}

void Scene::DisableAllLights() {
  for (Light* pLight : m_Lights) pLight->Disable();
  m_pLightList->Renumber();
}

// A full stop separates the levels of a tuning key, so one inside a name would add a level. "Key
// light.001" becomes "Key_light_001". Different names can meet in one key: "a b" and "a.b" both
// give "a_b".
std::string Scene::MakeTuningKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c == ' ' || c == '.') c = '_';
  return key;
}

void Scene::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  EffectManager* pManager = EffectManager::GetInstance(GetMainStorage());
  // Removing before adding leaves a single registration however often the scene is bound. With a
  // null tree the scene stays an observer, but the released link makes OnEffectUpdated return
  // early.
  pManager->RemoveObserver(this);
  pManager->AddObserver(this);
  if (!pTuning) {
    m_TuningLink.Release();
    return;
  }
  { TuningControl::COwnerScope link(pTuning, &m_TuningLink); }
  BindLightTuning(prefix, pTuning);
  BindMaterialTuning(prefix, pTuning);
}

void Scene::BindLightTuning(const std::string& prefix, TuningControl* pTuning) {
  for (Light* pLight : m_Lights) {
    // Bound again: the light's earlier handlers go first.
    std::unique_ptr<TuningControl::CHandlerOwner>& pOwner = m_LightTuning[pLight];
    if (pOwner) {
      pOwner->Release();
    } else {
      pOwner = std::make_unique<TuningControl::CHandlerOwner>();
    }
    // Handlers added while this scope lives belong to the light's owner, which is how they can be
    // removed together when the light goes or is bound again.
    TuningControl::COwnerScope scope(pTuning, pOwner.get());
    // With the prefix "Scene." and a light named "Key light", the range key is
    // "Scene.Key_light.Range".
    const std::string base = prefix + MakeTuningKey(pLight->GetName()) + ".";
    const D3DLIGHT9 defaults = pLight->GetD3DLight();
    const std::string constant = base + "AttenuationConst", linear = base + "AttenuationLinear",
                      quadratic = base + "AttenuationQuadratic";
    // The results are dropped: these calls are made to give the keys the light's present values as
    // defaults.
    pTuning->GetValueWithDefault(constant, defaults.Attenuation0);
    pTuning->GetValueWithDefault(linear, defaults.Attenuation1);
    pTuning->GetValueWithDefault(quadratic, defaults.Attenuation2);
    pTuning->GetValueWithDefault(base + "Range", pLight->GetShaderRange());
    pTuning->GetValueWithDefault(base + "Enable", 1.0f);
    // The three factors share one handler because SetAttenuation takes them together. The handlers
    // capture the bare light pointer, so the owner in m_LightTuning has to be erased before the
    // light is freed; Unregister and the destructor do so.
    pTuning->AddChangeHandler3(constant, linear, quadratic,
                               [pLight](float c, float l, float q) { pLight->SetAttenuation(c, l, q); });
    pTuning->AddChangeHandler(base + "Range", [pLight](float range) { pLight->SetShaderRange(range); });
    pTuning->AddChangeHandler(base + "ShaderAttenuationSmooth",
                              [pLight](float smooth) { pLight->SetShaderAttenuationSmooth(smooth); });
    pTuning->AddChangeHandler(base + "Enable", [pLight](float on) {
      // The tree holds floats, so the switch is a threshold: 1.0 enables, while 0.0 and exactly
      // 0.5 disable.
      if (on > 0.5f) {
        pLight->Enable();
      } else {
        pLight->Disable();
      }
    });
    const std::string r = base + "Color.r", g = base + "Color.g", b = base + "Color.b";
    pTuning->GetValueWithDefault(r, defaults.Diffuse.r);
    pTuning->GetValueWithDefault(g, defaults.Diffuse.g);
    pTuning->GetValueWithDefault(b, defaults.Diffuse.b);
    // One colour drives both terms. The defaults come from the diffuse colour alone, and the
    // specular colour takes the same value when the handler runs.
    pTuning->AddChangeHandler3(r, g, b, [pLight](float red, float green, float blue) {
      pLight->SetDiffuse(red, green, blue);
      pLight->SetSpecular(red, green, blue);
    });
  }
}

// The alias at the end maps "Scene.Materials.Bump_Wall_Left.Gloss" to "BumpMaterials.Wall.Gloss".
// The group match is lazy, so it stops at the first underscore that lets the rest match:
// "Bump_Wall_Left_Top" also belongs to "Wall". A name without a second underscore, such as
// "Bump_Wall", is not aliased by that key.
void Scene::BindMaterialTuning(const std::string& prefix, TuningControl* pTuning) {
  for (auto& entry : m_Materials) {
    if (!entry.second) continue;
    // The key comes from the material's own name, not from the name it is stored under, so one
    // material stored under two names is bound to the same keys.
    const std::string base = prefix + "Materials." + MakeTuningKey(entry.second->GetName()) + ".";
    entry.second->BindTuning(pTuning, base.c_str());
  }
  // One value drives every material of a bump group: "Bump_<group>_<rest>" shares "BumpMaterials.<group>.<key>".
  // The tree keeps the rule once, however often the effects are read again.
  pTuning->AddRegexAliases(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

void Scene::OnEffectUpdated(const std::shared_ptr<Effect>&) {
  TuningControl* pTuning = GetTuning();
  if (!pTuning) return;
  pTuning->CallAllChangeHandlers();
  BindMaterialTuning("Scene.", pTuning);
}

void Scene::SetFrameCameras(Camera* pCamera) {
  SetCurrentCamera(pCamera);
  MaxNoiseModifier::SetCamera(pCamera);
  EnvironmentMap::SetCamera(pCamera);
  ProjectionMap::SetViewerCamera(pCamera);
}

void Scene::Render() {
  // Without a camera the process-wide pointers keep what was set last, possibly by another scene.
  // Prepare differs here: it also passes on a null camera.
  if (m_pCamera) SetFrameCameras(m_pCamera);
  // World matrices are updated before the camera is applied, since a registered camera hangs in
  // this hierarchy. Culling and the occluder volumes follow the camera, and drawing comes last
  // because it depends on all of them.
  m_pRoot->UpdateHierarchy();
  if (m_pCamera) m_pCamera->Apply();
  m_pOctree->Cull();
  m_pOccluders->BuildVolumes(m_pCamera);
  m_pLightList->Apply();
  m_RenderQueue.Render();
}

void Scene::Prepare() {
  SetFrameCameras(m_pCamera);
  m_pRoot->UpdateHierarchy();
  if (m_pCamera) {
    m_pCamera->Apply();
    m_pOctree->Cull();
  }
  m_pLightList->Apply();
  m_pOccluders->BuildVolumes(m_pCamera);
}

// AddObject puts nothing into the octree, so call this once the static objects are registered.
void Scene::BuildOctree(int mode, int depth) { m_pOctree->CollectAndBuild(mode, depth); }

void Scene::RemoveStaticObject(GeomObject* pObject) { m_pOctree->RemoveStaticObject(pObject); }

void Scene::RemoveStaticObject(Object* pObject) { m_pOctree->RemoveStaticObject(pObject); }

void Scene::AddExcludedStaticObject(GeomObject* pObject) { m_pOctree->AddExcludedStaticObject(pObject); }

void Scene::AddExcludedStaticObject(const std::string& name) { m_pOctree->AddExcludedStaticObject(name); }

void Scene::SetOctreeCulling(bool bOn) { m_pOctree->SetEnabled(bOn); }

void Scene::CullStaticObjects() { m_pOctree->Cull(); }

int Scene::GetCulledStaticObjectCount() const { return m_pOctree->GetCulledCount(); }

void Scene::DrawOctreeStatistics() { m_pOctree->DrawDebug(); }

void Scene::DumpStaticObjects() { m_pOctree->DumpStaticObjects(); }

void Scene::EnableOccluders() { m_pOccluders->Enable(); }

void Scene::DisableOccluders() { m_pOccluders->Disable(); }
