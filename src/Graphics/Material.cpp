// Materials: construction (plain, copied, from an archive record), the update that chooses the
// effect and evaluates its meta text, the per-pass application and the loading of texture maps.
#include "Material.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "DeviceStateDump.h"
#include "DeviceStateManager.h"
#include "Engine/Effect.h"
#include "FileUtils.h"
#include "Log.h"
#include "Scene.pb.h"
#include "ScenePackConvert.h"
#include "Storage.h"

float g_fMultipassDepthBias = 0.001f;

void SetMultipassDepthBias(float value) { g_fMultipassDepthBias = value; }

namespace {

// Holds only types that were switched; a type with no entry counts as enabled.
std::map<MapId, uint8_t> g_MapTypeFilter;
bool g_bDumpCompiledMetaEffects = false;

const std::map<std::string, int32_t>& ColorMixModes() {
  static const std::map<std::string, int32_t> modes = {
      {"MULTIPLY", ColorMixMultiply}, {"OVERLAY", ColorMixOverlay}, {"ADD", ColorMixAdd},
      {"COLOR", ColorMixColor},       {"SCREEN", ColorMixScreen},
  };
  return modes;
}

// The order must follow MapId, because MapIdFromTypeName casts the index and Dump indexes by id.
const char* const kMapTypeNames[MapCount] = {"Diffuse", "Diffuse2",     "Diffuse3", "Bump",       "Environment", "Alpha",
                                             "Light",   "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};

// The zero initialization leaves specular, emissive and power at 0.
D3DMATERIAL9 WhiteMaterial() {
  D3DMATERIAL9 material{};
  material.Diffuse = {1.f, 1.f, 1.f, 1.f};
  material.Ambient = {1.f, 1.f, 1.f, 1.f};
  return material;
}

// The "diffuseMixIndex" value: booleans give 0 or 1, numbers are cut toward zero (and held to the
// 32-bit range); anything else raises the library's type error.
int32_t MixIndexOf(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // The parser stores non-negative integers as unsigned, so 5 goes through the double below while
  // -5 is handled here.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const int64_t n = value.get<int64_t>();
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, n)));
  }
  // Doubles are clamped before the cast, since casting one out of range is undefined: -2.7 gives
  // -2, and 3000000000 gives 2147483647.
  const double d = value.get<double>();
  // NaN fails each comparison, so the clamp below would turn it into the upper bound.
  if (std::isnan(d)) return 0;
  return static_cast<int32_t>(std::max(-2147483648.0, std::min(2147483647.0, std::trunc(d))));
}

}  // namespace

// These three spellings match keys of ColorMixModes, whose lookup is exact and case-sensitive.
const char* ColorMixMultiplyName() { return "MULTIPLY"; }
const char* ColorMixAddName() { return "ADD"; }
const char* ColorMixScreenName() { return "SCREEN"; }

// The match is exact. MapCount is the answer for an unknown name, which LoadMaps then reports in
// its default case.
MapId MapIdFromTypeName(const std::string& typeName) {
  for (int i = 0; i < MapCount; ++i)
    if (typeName == kMapTypeNames[i]) return static_cast<MapId>(i);
  return MapCount;
}

// ---- Construction ----

Material::Material() : m_D3DMaterial(WhiteMaterial()), m_Effect(this) {}

// The assignment copies and repairs the pointers; then the effect is selected for this object. The
// dirty flag is set even if the source was up to date, so the first use runs Update.
Material::Material(const Material& source, const std::string& name)
    : EffectUpdateObserver(source), m_Effect(this) {
  *this = source;
  m_Effect.InitDeviceAndSelectEffect();
  m_Effect.SetOwner(this);
  m_Effect.InitMapList();
  m_strName = name;
  m_bDirty = 1;
}

Material::Material(const ScenePack::Material& message, const TextureImageIndex& images, Scene* pScene)
    : m_Effect(this) {
  m_strName = message.name();
  m_D3DMaterial.Diffuse = ColorFromPack(message.diffuse());
  m_D3DMaterial.Ambient = ColorFromPack(message.ambient());
  m_D3DMaterial.Specular = ColorFromPack(message.specular());
  m_D3DMaterial.Emissive = ColorFromPack(message.emissive());
  m_D3DMaterial.Power = message.power();
  if (message.has_metadata()) {
    // Metadata that does not parse costs only the properties: they become null, SetupColorMix then
    // finds no object and returns, and the maps are still loaded.
    try {
      m_Properties = nlohmann::json::parse(message.metadata());
    } catch (const nlohmann::json::exception& e) {
      LogPrintf(GetMainLog(), "ERROR: material %s, metadata is not JSON: %s\n", m_strName.c_str(), e.what());
      m_Properties = nullptr;
    }
  }
  m_nAlphaRef = message.has_alpharef() ? static_cast<uint32_t>(message.alpharef()) : 0;
  m_bTwoSided = message.has_twosided() && message.twosided() ? 1 : 0;
  LoadMaps(message, images, pScene);
}

// Copies the state and then cuts the ties to the other material, since both the overrides and the
// meta variables hold pointers that would otherwise lead back to it.
Material& Material::operator=(const Material& other) {
  if (this == &other) return *this;
  m_D3DMaterial = other.m_D3DMaterial;
  m_strName = other.m_strName;
  m_bTwoSided = other.m_bTwoSided;
  m_Effect = other.m_Effect;
  m_nAlphaRef = other.m_nAlphaRef;
  m_Overrides = other.m_Overrides;
  // A technique's variable is looked up again in this material's own technique; a meta override gets
  // its own marker.
  for (auto& entry : m_Overrides) {
    VariableOverride& item = entry.second;
    if (item.m_bMeta && item.m_pVariable) {
      item.m_pVariable = std::make_shared<EffectVariable>("", "");
    } else {
      item.m_pVariable.reset();
    }
  }
  // After this copy the values still point into the other material. RepointMetaVariables has to
  // come after both m_Overrides and m_Effect are copied, as it looks for the new targets there.
  m_MetaVariables = other.m_MetaVariables;
  m_bDirty = other.m_bDirty;
  m_Properties = other.m_Properties;
  m_Effect.SetOwner(this);
  m_Effect.InitMapList();
  RepointMetaVariables(other);
  return *this;
}

// A meta variable points either at the value of the override with the same name or at a value in
// the effect's texture coordinate record. The address tells which, and the pointer moves to the
// matching element of this material.
void Material::RepointMetaVariables(const Material& source) {
  for (auto& entry : m_MetaVariables) {
    if (!entry.second) continue;
    const auto sourceOverride = source.m_Overrides.find(entry.first);
    if (sourceOverride != source.m_Overrides.end() && entry.second == &sourceOverride->second.m_nValue) {
      entry.second = &m_Overrides[entry.first].m_nValue;
      continue;
    }
    bool found = false;
    for (const auto& record : source.m_Effect.GetTexCoordRecord()) {
      if (entry.second != &record.second) continue;
      // The copied record is expected to hold the same keys; at throws on a missing one instead of
      // adding it.
      entry.second = &m_Effect.GetTexCoordRecord().at(record.first);
      found = true;
      break;
    }
    // Nothing of the source's may be read once the source is gone.
    if (!found) entry.second = nullptr;
  }
}

// ---- Update ----

void Material::Update() {
  // The order matters: SetupColorMix checks the name of the selected effect and may select
  // another, and EvaluateMetaEffect needs the final effect and override values and may drop the
  // technique, which is then selected again. The dirty flag is cleared last because
  // SetVariableOverride can set it on the way.
  m_Effect.InitDeviceAndSelectEffect();
  SetupColorMix();
  EvaluateMetaEffect();
  if (!m_Effect.IsTechniqueValid()) m_Effect.SelectTechnique();
  m_bDirty = 0;
}

// Turns the metadata into two overrides: diffuseMixMode "ADD" with diffuseMixIndex 1 gives
// MatDiffMixType the value ColorMixAdd and MatDiffMixIndex the value 1. Metadata of the wrong type
// is logged, keeps the current effect and gives multiply with index 0.
void Material::SetupColorMix() {
  if (!m_Properties.is_object() || !m_Properties.contains("diffuseMixMode")) return;
  std::string mode;
  int32_t index = 0;
  bool bValid = true;
  try {
    mode = m_Properties.at("diffuseMixMode").get<std::string>();
    if (m_Properties.contains("diffuseMixIndex")) index = MixIndexOf(m_Properties.at("diffuseMixIndex"));
  } catch (const nlohmann::json::exception& e) {
    LogPrintf(GetMainLog(), "Error: material %s, bad color mix metadata: %s\n", m_strName.c_str(), e.what());
    bValid = false;
    index = 0;
  }

  // An effect that already has this text in its name is kept. Otherwise the pattern changes and
  // the effect is selected at once, so that EvaluateMetaEffect works on the new one.
  if (bValid && m_Effect.GetEffect().GetName().find("MatDiffMix") == std::string::npos) {
    m_Effect.SetEffectNamePattern("MatDiffMix.*");
    m_Effect.InitDeviceAndSelectEffect();
  }
  // The mark comes first because SetVariableOverride raises the dirty flag and fills the variable
  // slot only for marked entries.
  for (const char* name : {"MatDiffMixType", "MatDiffMixIndex"}) m_Overrides[name].m_bMeta = 1;

  int32_t value = ColorMixMultiply;
  if (bValid) {
    const auto found = ColorMixModes().find(mode);
    if (found != ColorMixModes().end()) {
      value = found->second;
    } else {
      LogPrintf(GetMainLog(), "Error: Unknown color mix mode: %s in material %s.\n", mode.c_str(), m_strName.c_str());
    }
  }
  SetVariableOverride("MatDiffMixType", value);
  SetVariableOverride("MatDiffMixIndex", index);
}

// The value is stored in place, so a meta variable pointing at it sees the change.
void Material::SetVariableOverride(const std::string& name, int32_t value) {
  VariableOverride& entry = m_Overrides[name];
  const int32_t old = entry.m_nValue;
  entry.m_nValue = value;
  // An override without the meta mark needs no Update: the next BindVariableOverrides writes its
  // value to the technique's variable.
  if (!entry.m_bMeta || old == value) return;
  m_bDirty = 1;
  // With the slot filled, BindVariableOverrides does not look the name up in the technique, and
  // its value goes to this unnamed variable.
  if (!entry.m_pVariable) entry.m_pVariable = std::make_shared<EffectVariable>("", "");
}

void Material::BindVariableOverrides() {
  // Updated before the walk: an update may erase the overrides.
  if (m_bDirty && std::any_of(m_Overrides.begin(), m_Overrides.end(),
                              [](const OverrideMap::value_type& entry) { return !entry.second.m_pVariable; }))
    Update();
  for (auto& entry : m_Overrides) {
    VariableOverride& item = entry.second;
    if (!item.m_pVariable) {
      // The variable found is kept in the entry, so later calls skip the lookup until the slot is
      // emptied, as OnEffectUpdated does.
      Technique* pTechnique = m_Effect.GetTechnique();
      if (m_Effect.IsTechniqueValid() && pTechnique) item.m_pVariable = pTechnique->GetVariable(entry.first);
    }
    if (item.m_pVariable) item.m_pVariable->SetDWORD(static_cast<DWORD>(item.m_nValue));
  }
}

// The overrides keep their values and lose only the mark; EvaluateMetaEffect marks again the names
// that the new effect's text asks for.
void Material::ResetMetaVariables() {
  m_MetaVariables.clear();
  for (auto& entry : m_Overrides) entry.second.m_bMeta = 0;
  m_Effect.ClearEffectChanged();
}

// Works in stages: evaluate the text until its variables are known, look for an effect already
// compiled from the same file with the same values, and compile only when there is none. For an
// effect without meta text the overrides are dropped, including those SetupColorMix has just set.
void Material::EvaluateMetaEffect() {
  Effect& effect = m_Effect.GetEffect();
  if (!effect.IsMeta()) {
    m_Overrides.clear();
    return;
  }
  if (m_Effect.IsEffectChanged()) ResetMetaVariables();

  CLuaMetaText& text = effect.GetMetaText();
  if (!text.IsUpdated()) {
    // The text is about to change, so an earlier compile must not satisfy the IsCompiled check
    // below.
    effect.ResetCompiled();
    SetCurrentSourceName(effect.GetFileName());
    // Evaluation is repeated because a value supplied in one round can make the text ask for more.
    // If A is missing at first and B only once A is known, the third round finds nothing missing
    // and ends the loop. Each repeat needs at least one new name.
    for (;;) {
      const std::set<std::string> missing = text.Update(m_MetaVariables);
      bool bAdded = false;
      for (const std::string& name : missing) {
        VariableOverride& item = m_Overrides[name];
        item.m_bMeta = 1;
        const auto inserted = m_MetaVariables.emplace(name, nullptr);
        bAdded = bAdded || inserted.second;
        // A name not bound as a texture coordinate index reads its value from the override, so one
        // set earlier, such as MatDiffMixType, reaches the text. The stored address relies on
        // m_Overrides keeping its elements in place while others are added.
        if (!m_Effect.BindTexCoordIndexVariable(*inserted.first)) inserted.first->second = &item.m_nValue;
      }
      // Names the map already holds are not asked for again; nothing new means nothing to redo.
      if (missing.empty() || !bAdded) break;
    }
  }

  if (g_bDumpCompiledMetaEffects) {
    // The call fails when the directory exists, and that result is ignored. The path is relative
    // to the working directory.
    CreateDirectoryA("CompiledMetaEffects", nullptr);
    WriteStringToFile("CompiledMetaEffects\\" + MakeSafeFileName(effect.GetName()) + ".xml", text.GetResult());
  }
  if (effect.IsCompiled()) return;

  // File name and values together form the key, so materials with equal values share one compile,
  // while MatDiffMixIndex 0 and 1 lead to two. Variables with a null pointer are left out.
  EffectManager::VariableValues values;
  for (const auto& entry : m_MetaVariables)
    if (entry.second) values[entry.first] = *entry.second;
  EffectManager* pManager = EffectManager::GetInstance(GetMainStorage());
  const std::string fileName = effect.GetFileName();
  // Dropped before the effect's contents are replaced, so that Update selects a technique from the
  // new contents.
  m_Effect.DropTechnique();
  if (Effect* pCompiled = pManager->FindCompiledEffect(fileName, values)) {
    // effect is a reference, so this overwrites the effect that m_Effect holds and does not merely
    // redirect a local name.
    effect = *pCompiled;
  } else {
    effect.Compile();
    pManager->AddCompiledEffect(fileName, values, effect);
  }
}

// ---- Use ----

HRESULT Material::Apply(IDirect3DDevice9* pDevice, int pass) {
  if (m_bDirty) Update();
  // Without a technique the call ends before any device state is touched.
  if (!m_Effect.IsTechniqueValid()) return E_FAIL;
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  if (!pDevice) pDevice = pManager->GetDevice();
  if (pDevice) pDevice->SetMaterial(&m_D3DMaterial);
  pManager->SetRenderState(D3DRS_ALPHAREF, m_nAlphaRef);
  pManager->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  // The overrides are written before ApplyPass so that the pass starts with their current values.
  BindVariableOverrides();
  m_Effect.ApplyPass(pass);
  // Meta variables can point into the texture coordinate record, so a change there outdates the
  // evaluated text. Its result is cleared and the material marked; the new evaluation waits for
  // the next call that runs Update, and this pass stays as applied.
  if (m_Effect.IsTexCoordChanged()) {
    m_Effect.GetEffect().GetMetaText().ClearResult();
    m_Effect.ClearTexCoordChanged();
    m_bDirty = 1;
  }
  return S_OK;
}

// May run a whole Update. It gives 0 without a valid technique, so a loop over the passes does
// nothing.
int Material::GetPassCount() {
  if (m_bDirty) Update();
  return m_Effect.IsTechniqueValid() ? m_Effect.GetPassCount() : 0;
}

Technique* Material::GetTechnique() {
  if (m_bDirty) Update();
  return m_Effect.IsTechniqueValid() ? m_Effect.GetTechnique() : nullptr;
}

// The validity asked for is that of the main technique; without it there is no ambient one either.
Technique* Material::GetAmbientTechnique() {
  if (m_bDirty) Update();
  return m_Effect.IsTechniqueValid() ? &m_Effect.GetAmbientTechnique() : nullptr;
}

void Material::BindTuning(TuningControl* pTuning, const char* prefix) {
  if (m_bDirty) Update();
  if (!m_Effect.IsTechniqueValid() || !m_Effect.GetTechnique() || !pTuning) return;
  // The scope is a local object, so it spans the BindTuningValues call below and ends on return.
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  m_Effect.GetTechnique()->BindTuningValues(this, pTuning, prefix ? prefix : "");
}

void Material::SetMapPresent(MapId id, bool bPresent) {
  // An unchanged state returns early, so repeated calls do not cost an Update each.
  if (m_Effect.IsMapPresent(id) == bPresent) return;
  m_Effect.SetMapPresent(id, bPresent);
  m_bDirty = 1;
}

void Material::SetEffectNamePattern(const char* pattern) {
  // The pattern is only stored here; the effect is chosen in the next Update, which follows even
  // if the pattern is the same.
  m_Effect.SetEffectNamePattern(pattern);
  m_bDirty = 1;
}

void Material::SetAmbientEffectNamePattern(const char* pattern) {
  m_Effect.SetAmbientEffectNamePattern(pattern);
  m_bDirty = 1;
}

void Material::OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) {
  if (!pEffect) return;
  // The ambient effect is known by name: a reload may have replaced the effect it pointed at.
  const std::string name = pEffect->GetName();
  if (name != m_Effect.GetEffect().GetName() && name != m_Effect.GetAmbientEffectName()) return;
  m_bDirty = 1;
  // Variables bound so far may belong to the replaced technique, so all links are cut and the next
  // binding finds them anew.
  for (auto& entry : m_Overrides) entry.second.m_pVariable.reset();
}

// ---- Archive maps ----

void Material::LoadMaps(const ScenePack::Material& message, const TextureImageIndex& images, Scene* pScene) {
  // Entries are handled in archive order, which matters for alpha maps. Presence is set directly
  // on m_Effect, so unlike SetMapPresent this does not raise the dirty flag.
  for (const ScenePack::TextureMap& entry : message.texturemap()) {
    const MapId id = MapIdFromTypeName(entry.typename_());
    if (!IsMapTypeEnabled(id)) continue;
    switch (id) {
      case MapDiffuse:
      case MapDiffuse2:
      case MapDiffuse3:
      case MapBump:
      case MapLight:
      case MapEnvironmentAlpha: {
        Map* pMap = m_Effect.GetMap(id);
        pMap->Load(entry, images, pScene, "");
        // Presence follows the result of the load: a map that ended up without textures counts as
        // absent when the effect is chosen.
        m_Effect.SetMapPresent(id, !pMap->GetTextures().empty());
        break;
      }
      case MapEnvironment: {
        EnvironmentMap& map = m_Effect.GetEnvironmentMap();
        map.Load(entry, images, pScene, "");
        // An environment map may have an empty texture list and still hold a texture of its own,
        // so either is enough.
        m_Effect.SetMapPresent(id, !map.GetTextures().empty() || map.GetTexture() != nullptr);
        break;
      }
      case MapAlpha:
        // Alpha is merged only if a diffuse map was loaded earlier in the loop and its address
        // mode bits include 2: bits 2 or 3 merge, 0 or 1 do not. The merged map then replaces the
        // diffuse one, which is marked absent.
        if (m_Effect.IsMapPresent(MapDiffuse) && (m_Effect.GetDiffuseMap().GetAddressModeBits() & 2)) {
          DiffuseAlphaMap& combined = m_Effect.GetDiffuseAlphaMap();
          combined.LoadCombined(entry, images, pScene, &m_Effect.GetDiffuseMap());
          m_Effect.SetMapPresent(MapDiffuse, false);
          m_Effect.SetMapPresent(MapDiffuseAlpha, !combined.GetTextures().empty());
        } else {
          m_Effect.GetAlphaMap().Load(entry, images, pScene, "");
          m_Effect.SetMapPresent(MapAlpha, !m_Effect.GetAlphaMap().GetTextures().empty());
        }
        break;
      case MapDiffuseAlpha: {
        DiffuseAlphaMap& combined = m_Effect.GetDiffuseAlphaMap();
        // The null argument means no separate diffuse map takes part, unlike the merge above.
        combined.LoadCombined(entry, images, pScene, nullptr);
        m_Effect.SetMapPresent(MapDiffuseAlpha, !combined.GetTextures().empty());
        break;
      }
      // Reached by unknown names and also by Projection and Specular, which are in the name table
      // but have no case here.
      default:
        LogPrintf(GetMainLog(), "ERROR: material %s, unknown map id %s\n", message.name().c_str(),
                  entry.typename_().c_str());
        break;
    }
  }
}

// ---- Dump and process-wide switches ----

void Material::Dump() const {
  LogPrintf(GetMainLog(), "Material: %s\n", m_strName.c_str());
  LogPrintf(GetMainLog(), "Maps: ");
  std::vector<std::string> names;
  for (int i = 0; i < MapCount; ++i)
    if (m_Effect.IsMapPresent(static_cast<MapId>(i))) names.push_back(kMapTypeNames[i]);
  // Sorting makes the output independent of the MapId order, for example "Bump, Diffuse, Light".
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) LogPrintf(GetMainLog(), i ? ", %s" : "%s", names[i].c_str());
  LogPrintf(GetMainLog(), "\n");
}

void Material::SetDumpCompiledMetaEffects(bool bDump) { g_bDumpCompiledMetaEffects = bDump; }
bool Material::IsDumpingCompiledMetaEffects() { return g_bDumpCompiledMetaEffects; }

// The filter is shared by all materials and read while maps load, so a change does not affect maps
// already loaded.
void Material::SetMapKindEnabled(MapId id, bool bEnabled) { g_MapTypeFilter[id] = bEnabled ? 1 : 0; }

bool Material::IsMapTypeEnabled(MapId id) {
  const auto found = g_MapTypeFilter.find(id);
  return found == g_MapTypeFilter.end() || found->second != 0;
}

void Material::DisableBumpMaps() { SetMapKindEnabled(MapBump, false); }

// An empty filter enables every type again, bump maps included.
void Material::ResetMapTypeFilter() { g_MapTypeFilter.clear(); }
