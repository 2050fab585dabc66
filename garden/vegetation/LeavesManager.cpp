/*
 * Creates the Leaves of a scene, supplies them with shaders and fog, links them to tuning values
 * and draws them from far to near. A list file sorts scene objects into named sections by pattern;
 * each object found gets a Leaves, and the section name becomes part of its tuning keys. Shaders
 * sit in a cache indexed by fog mode and, for the normal variant, by lighting; SetFog fills it on
 * demand and hands the entries out. The manager owns the Leaves and the cached shaders, while the
 * geometry objects still belong to the scene.
 */
#include "LeavesManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Leaves.h"
#include "Log.h"
#include "NameList.h"
#include "Scene.h"
#include "Storage.h"
#include "TuningControl.h"
#include "VegetationTuning.h"
#include "VertexShaderFile.h"

namespace {

// Position, normal and two texture-coordinate pairs: the 40-byte vertices of the leaf meshes.
const D3DVERTEXELEMENT9 kLeafVertexElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END(),
};

// The index of a fog mode in the shader cache: 1 exponential, 2 squared exponential, else linear.
int FogModeIndex(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

// The table follows the order of FogModeIndex, so an unknown mode such as 5 becomes index 0 and
// yields "FogLinear.vsh".
const char* FogFileSuffix(int mode) {
  static const char* const kSuffixes[] = {"FogLinear.vsh", "FogExp.vsh", "FogExp2.vsh"};
  return kSuffixes[FogModeIndex(mode)];
}

// On success the caller receives both interfaces and must release them. On failure the two output
// pointers are left untouched, so a cache entry that was empty stays empty.
bool LoadLeafShader(IDirect3DVertexShader9** ppShader, IDirect3DVertexDeclaration9** ppDeclaration, const char* file,
                    const char* noFileMessage, const char* createMessage) {
  const VertexShaderFileMessages messages = {
      noFileMessage, "Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n", createMessage};
  IDirect3DVertexDeclaration9* pDeclaration = nullptr;
  // The declaration is captured by reference, so it is still at hand after the loader returns and
  // can be released if the shader failed.
  IDirect3DVertexShader9* pShader = LoadVertexShaderFile(file, messages, [&pDeclaration]() {
    IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
    if (FAILED(pDevice->CreateVertexDeclaration(kLeafVertexElements, &pDeclaration)) || !pDeclaration) {
      LogPrintf(GetMainLog(), "Error while initializing leafs. Failed to create vertex declaration.\n");
      return false;
    }
    return true;
  });
  if (!pShader) {
    // The declaration may already exist when a later step of the loading fails; without this
    // release it would leak.
    if (pDeclaration) pDeclaration->Release();
    return false;
  }
  *ppShader = pShader;
  *ppDeclaration = pDeclaration;
  return true;
}

}  // namespace

bool LoadLeavesVertexShader(IDirect3DVertexShader9** ppShader, IDirect3DVertexDeclaration9** ppDeclaration,
                            const char* file) {
  return LoadLeafShader(ppShader, ppDeclaration, file, "Error while initializing leafs. No file with shader.\n",
                        "Error while initializing leafs. Failed to create vertex shader.\n");
}

// Differs from the normal loader only in its messages; both variants read the same vertex layout.
bool LoadLeavesProjShadowsVertexShader(IDirect3DVertexShader9** ppShader,
                                       IDirect3DVertexDeclaration9** ppDeclaration, const char* file) {
  return LoadLeafShader(ppShader, ppDeclaration, file,
                        "Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
                        "Error while initializing leafs. Failed to create vertex shader with projection shadows.\n");
}

LeavesManager::LeavesManager(Scene* pScene) : m_pScene(pScene) {}

LeavesManager::LeavesManager(Scene* pScene, TuningControl* pTuning, const std::string& prefix,
                             const std::string& listFile)
    : m_pTuning(pTuning), m_strPrefix(prefix), m_pScene(pScene) {
  // The list must be loaded first: binding walks the sections and looks up the Leaves that loading
  // creates.
  LoadList(listFile);
  BindAllTuning();
}

// The order matters. The tuning handlers hold raw Leaves pointers, so they go before the Leaves
// do, and the Leaves borrow the cached shaders, so those are released last.
LeavesManager::~LeavesManager() {
  m_TuningHandlers.Release();
  for (Leaves* pLeaves : m_Leaves) delete pLeaves;
  m_Leaves.clear();
  m_Sections.clear();
  // No Leaves is left to draw with the cached shaders.
  auto release = [](ShaderEntry& entry) {
    if (entry.m_pShader) entry.m_pShader->Release();
    if (entry.m_pDeclaration) entry.m_pDeclaration->Release();
    // Resetting the entry leaves no pointer behind to a released interface.
    entry = ShaderEntry();
  };
  for (auto& modes : m_NormalShaders)
    for (ShaderEntry& entry : modes) release(entry);
  for (ShaderEntry& entry : m_ProjectedShadowShaders) release(entry);
}

// Returns null, after logging, when the object is missing or has no meshes. The new Leaves joins
// the list only after Init has succeeded, so a failure leaves both the list and the scene as they
// were.
Leaves* LeavesManager::AddLeaves(const std::string& name) {
  GeomObject* pObject = m_pScene->GetGeomObject(name);
  if (!pObject) {
    LogPrintf(GetMainLog(), "Error while adding leaves. No object with name \"%s\"\n", name.c_str());
    return nullptr;
  }
  // The linear-fog shaders until SetFog hands out those of the fog in force.
  Leaves* pLeaves = new Leaves(this);
  // Nothing is loaded here: the entry is empty unless SetFog has already filled the linear slot.
  // With a null shader the meshes draw in their own vertex format until a later SetFog supplies
  // one.
  const ShaderEntry& normal = NormalShader(0, m_bLighting);
  if (!pLeaves->Init(m_pScene, pObject, normal.m_pShader, normal.m_pDeclaration)) {
    LogPrintf(GetMainLog(), "Error while adding leaves. Failed to init leaves based on object \"%s\"\n", name.c_str());
    delete pLeaves;
    return nullptr;
  }
  // Drawn by the leaves from now on; the scene still moves it and deletes it.
  m_pScene->AdoptObject(pObject);
  m_Leaves.push_back(pLeaves);
  const ShaderEntry& shadow = ProjectedShadowShader(0);
  pLeaves->SetProjectedShadowShader(shadow.m_pShader);
  pLeaves->SetProjectedShadowDeclaration(shadow.m_pDeclaration);
  // The manager's current switches are copied, so leaves added late behave like those that were
  // present when the switches were set.
  pLeaves->SetLighting(m_bLighting);
  pLeaves->SetUseMaterialEffect(m_bUseMaterialEffect);
  return pLeaves;
}

// Returns a reference to the cache slot itself, which lets SetFog load straight into it. The
// second index is 1 for lit and 0 for unlit.
LeavesManager::ShaderEntry& LeavesManager::NormalShader(int mode, bool bLighting) {
  return m_NormalShaders[FogModeIndex(mode)][bLighting ? 1 : 0];
}

LeavesManager::ShaderEntry& LeavesManager::ProjectedShadowShader(int mode) {
  return m_ProjectedShadowShaders[FogModeIndex(mode)];
}

// Must be called again after leaves are added or the lighting or effect switch changes, because
// the choice of shader and the fog overrides are made only here.
void LeavesManager::SetFog(const FogParameters& fog) {
  // Stored for the leaves too: they read it back through GetFog whenever they upload their wave
  // constants.
  m_Fog = fog;
  for (Leaves* pLeaves : m_Leaves) {
    // Leaves drawn with their material's effect take the fog as their object's render-state
    // overrides; the effect does its own linear fog, so start and end are not passed.
    if (pLeaves->GetUseMaterialEffect()) {
      GeomObject* pObject = pLeaves->GetObject();
      pObject->SetFogEnable(fog.m_nMode != 0);
      pObject->SetFogColor(fog.m_dwColor);
      pObject->SetFogDensity(fog.m_fDensity);
      continue;
    }
    // Lit and unlit leaves have their own texts, so the cache keeps one shader of each.
    ShaderEntry& normal = NormalShader(fog.m_nMode, pLeaves->GetLighting());
    // Loaded at the first need and then shared by all leaves with the same fog mode and lighting.
    // A failed load leaves the slot empty, so the next leaves that need it, or the next call, try
    // again.
    if (!normal.m_pShader) {
      // Unlit leaves in fog mode 2, for example, load "LeavesNoLightingFogExp2.vsh".
      const std::string file = std::string("Leaves") + (pLeaves->GetLighting() ? "" : "NoLighting") +
                               FogFileSuffix(fog.m_nMode);
      LoadLeavesVertexShader(&normal.m_pShader, &normal.m_pDeclaration, file.c_str());
    }
    ShaderEntry& shadow = ProjectedShadowShader(fog.m_nMode);
    if (!shadow.m_pShader) {
      const std::string file = std::string("LeavesProjShadows") + FogFileSuffix(fog.m_nMode);
      LoadLeavesProjShadowsVertexShader(&shadow.m_pShader, &shadow.m_pDeclaration, file.c_str());
    }
    // After a failed load these pointers are null, and the leaves then draw with the vertex format
    // of their meshes.
    pLeaves->SetVertexShader(normal.m_pShader);
    pLeaves->SetVertexDeclaration(normal.m_pDeclaration);
    pLeaves->SetProjectedShadowShader(shadow.m_pShader);
    pLeaves->SetProjectedShadowDeclaration(shadow.m_pDeclaration);
  }
}

// Reads a list in which a line such as "[Trees]" opens the section "Trees" and each other
// non-empty line is a regular expression matched against the names of the scene's objects. Matches
// collect under the section opened last.
void LeavesManager::LoadList(const std::string& listFile) {
  std::vector<std::string> lines;
  LoadStringsFile(listFile.c_str(), lines);
  std::string name;  // of the section being gathered; objects before the first section line have none
  std::vector<GeomObject*> gathered;
  // A section is stored only if something matched, so m_Sections holds no empty ones.
  auto store = [&]() {
    if (!gathered.empty()) m_Sections.push_back(Section{name, gathered});
    gathered.clear();
  };
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // A bracket line needs at least one character between its ends. A shorter one, such as "[]",
      // is skipped, and the section before it stays open.
      if (line.size() < 3) continue;
      store();
      // Drops the first and last characters: "[Trees]" has 7, so the 5 from index 1 remain.
      name = line.substr(1, line.size() - 2);
      continue;
    }
    const CRegularExpression pattern(line);
    if (!pattern.IsValid()) {
      LogPrintf(GetMainLog(), "Error while reading leaves list. Bad pattern \"%.200s\"\n", line.c_str());
      // A bad pattern costs only its own line; the rest of the section is still gathered.
      continue;
    }
    for (const auto& entry : m_pScene->GetObjects())
      if (entry.second && entry.second->IsGeometry() && pattern.Match(entry.first))
        gathered.push_back(static_cast<GeomObject*>(entry.second));
  }
  // No section line follows the last section, so it has to be stored here.
  store();
  // Adding waits until the patterns are done, because AddLeaves hands objects to the scene's
  // AdoptObject and that should not happen while the scene's object list is being walked.
  for (const Section& section : m_Sections)
    for (GeomObject* pObject : section.m_Objects) AddLeaves(pObject->GetName());
}

// Creates the tuning keys with their defaults and adds handlers that pass changes on to one
// Leaves. Objects of a section share its keys, each with handlers of its own: with prefix "Garden"
// and section "Trees", all of them listen to "Garden.Trees.WaveFrequency". An object whose Leaves
// could not be created is skipped silently.
void LeavesManager::BindTuning(const std::string& section, const std::string& objectName) {
  Leaves* pLeaves = FindLeaves(objectName);
  if (!pLeaves || !m_pTuning) return;
  TuningControl& tuning = *m_pTuning;
  // Names m_TuningHandlers as the owner of the handlers added below; the destructor releases it
  // before deleting the Leaves they point to.
  TuningControl::COwnerScope scope(m_pTuning, &m_TuningHandlers);
  const std::string prefix = m_strPrefix + "." + section;

  const std::string frequency = prefix + ".WaveFrequency", change = prefix + ".Wind.ChangeFrequency",
                    maxScale = prefix + ".Wind.MaxScale", minScale = prefix + ".Wind.MinScale";
  tuning.GetValueWithDefault(frequency, 0.02f);
  tuning.GetValueWithDefault(change, 1.0f);
  tuning.GetValueWithDefault(maxScale, 0.5f);
  tuning.GetValueWithDefault(minScale, 0.1f);
  tuning.AddChangeHandler(frequency, [pLeaves](float f) { pLeaves->SetWaveFrequency(f); });
  tuning.AddChangeHandler(change, [pLeaves](float f) { pLeaves->SetWindChangeFrequency(f); });
  tuning.AddChangeHandler(maxScale, [pLeaves](float f) { pLeaves->SetWindMaxScale(f); });
  tuning.AddChangeHandler(minScale, [pLeaves](float f) { pLeaves->SetWindMinScale(f); });

  const std::string distort = prefix + ".WaveDistort";
  for (const char* lane : {".X", ".Y", ".Z"}) tuning.GetValueWithDefault(distort + lane, 1.0f);
  tuning.AddChangeHandler3(distort + ".X", distort + ".Y", distort + ".Z", [pLeaves](float x, float y, float z) {
    pLeaves->SetWaveDistort(D3DXVECTOR3(x, y, z));
  });

  // The four-lane rows: keys ".X" to ".W" under the name, created with their defaults, then bound.
  typedef void (Leaves::*Setter)(const D3DXVECTOR4&);
  // The outer lambda runs only within this call and may capture by reference. The handler inside
  // it outlives the call, so it copies the pointer and the setter.
  auto bind4 = [&](const std::string& key, const D3DXVECTOR4& defaults, Setter setter) {
    BindTuningVector4(tuning, key, defaults, [pLeaves, setter](const D3DXVECTOR4& v) { (pLeaves->*setter)(v); });
  };
  bind4(prefix + ".WaveDirX", D3DXVECTOR4(-0.004f, 0.001f, 0.005f, 0.008f), &Leaves::SetWaveDirX);
  bind4(prefix + ".WaveDirY", D3DXVECTOR4(0.004f, 0.001f, 0.005f, -0.002f), &Leaves::SetWaveDirY);
  bind4(prefix + ".WaveSpeed", D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f), &Leaves::SetWaveSpeed);
  bind4(prefix + ".LightingWaveScale", D3DXVECTOR4(0.1f, 0.1f, 0.1f, 0.1f), &Leaves::SetLightingWaveScale);
  bind4(prefix + ".LightingScaleBias", D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f), &Leaves::SetLightingScaleBias);

  // The ambient is per object, outside the prefix; blue fills the fourth lane too.
  const std::string ambient = "Ambient.Leaves." + objectName;
  for (const char* channel : {".R", ".G", ".B"}) tuning.GetValueWithDefault(ambient + channel, 1.0f);
  tuning.AddChangeHandler4(ambient + ".R", ambient + ".G", ambient + ".B", ambient + ".B",
                           [pLeaves](float r, float g, float b, float a) {
                             pLeaves->SetCustomAmbient(D3DXVECTOR4(r, g, b, a));
                           });
}

void LeavesManager::BindAllTuning() {
  if (!m_pTuning) return;
  for (const Section& section : m_Sections)
    for (GeomObject* pObject : section.m_Objects) BindTuning(section.m_strName, pObject->GetName());
}

// The value is not kept by the manager, so leaves added later start from their own default, unlike
// with the lighting and effect switches.
void LeavesManager::SetWaveFrequency(float frequency) {
  for (Leaves* pLeaves : m_Leaves) pLeaves->SetWaveFrequency(frequency);
}

// Takes effect at once on the upload of the lighting constants, but the matching lit or unlit
// shader is assigned by the next SetFog.
void LeavesManager::SetLighting(bool bLighting) {
  m_bLighting = bLighting;
  for (Leaves* pLeaves : m_Leaves) pLeaves->SetLighting(bLighting);
}

// Leaves switched to the effect get their fog as object overrides from the next SetFog on.
void LeavesManager::SetUseMaterialEffect(bool bUse) {
  m_bUseMaterialEffect = bUse;
  for (Leaves* pLeaves : m_Leaves) pLeaves->SetUseMaterialEffect(bUse);
}

void LeavesManager::UpdateSortDistances() {
  for (Leaves* pLeaves : m_Leaves) pLeaves->UpdateSortDistance();
}

// A strict comparison, as std::sort requires: two leaves at equal distance compare false both
// ways, and their relative order is unspecified.
bool LeavesManager::CompareSortDistance(const Leaves* a, const Leaves* b) {
  return a->GetSortDistance() < b->GetSortDistance();
}

// Reorders the owning list itself, so positions in m_Leaves do not reflect the order of adding and
// should not be stored.
void LeavesManager::SortByDistance() { std::sort(m_Leaves.begin(), m_Leaves.end(), CompareSortDistance); }

// Distances are refreshed before sorting because camera and objects may have moved. Far leaves
// must come first, since source-alpha blending mixes each one with what is already drawn behind
// it.
void LeavesManager::RenderAll() {
  UpdateSortDistances();
  SortByDistance();
  for (Leaves* pLeaves : m_Leaves) pLeaves->Render();
}

// A linear search by the name copied from the object at Init; null when no Leaves has it.
Leaves* LeavesManager::FindLeaves(const std::string& name) const {
  for (Leaves* pLeaves : m_Leaves)
    if (pLeaves->GetName() == name) return pLeaves;
  return nullptr;
}
