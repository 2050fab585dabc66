// Materials: the appearance of a surface (fixed-function colours, culling, alpha test, texture maps
// and the effect chosen for them), a few effect-variable values set by name, and free JSON
// properties from the scene archive.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "EffectManager.h"
#include "LuaEnvironment.h"
#include "MaterialEffect.h"
#include "TexMap.h"
#include "TuningControl.h"

namespace ScenePack {
class Material;
}
class Scene;
class Technique;

// D3DRS_DEPTHBIAS of every per-light pass after the first; the first pass alone writes depth.
extern float g_fMultipassDepthBias;
// The tuning handler of "MultipassDepthBias".
void SetMultipassDepthBias(float value);

// The colour-mix modes of "diffuseMixMode", as "MatDiffMixType" values.
enum ColorMixMode : int32_t {
  ColorMixMultiply = 1,
  ColorMixOverlay = 2,
  ColorMixAdd = 3,
  ColorMixColor = 4,
  ColorMixScreen = 5,
};
const char* ColorMixMultiplyName();
const char* ColorMixAddName();
const char* ColorMixScreenName();

// The slot of an archive map type name; MapCount for a name the materials do not load.
MapId MapIdFromTypeName(const std::string& typeName);

class Material : public EffectUpdateObserver {
 public:
  // An effect variable set by name. A meta override is read by the effect's meta text instead.
  struct VariableOverride {
    EffectVariablePtr m_pVariable;
    uint8_t m_bMeta = 0;
    int32_t m_nValue = 0;
  };
  typedef std::map<std::string, VariableOverride> OverrideMap;

  // White diffuse and ambient, nothing else; two-sided; dirty.
  Material();
  // A copy of the source with its own maps, under the new name; dirty.
  Material(const Material& source, const std::string& name);
  // From an archive record; the maps load from the archive's images. The effect is chosen at the
  // first update.
  Material(const ScenePack::Material& message, const TextureImageIndex& images, Scene* pScene);
  Material(const Material&) = delete;
  Material& operator=(const Material& other);
  ~Material() override = default;

  // Chooses and prepares the effect and technique; clears dirty.
  void Update();
  // Sets up pass n; E_FAIL without a valid technique (nothing is set then).
  HRESULT Apply(IDirect3DDevice9* pDevice, int pass);
  // 0 without a valid technique.
  int GetPassCount();
  // Null without a valid technique.
  Technique* GetTechnique();
  Technique* GetAmbientTechnique();
  // Asked without updating.
  bool NeedsTangents() const { return m_Effect.NeedsTangents(); }
  bool HasAlphaMap() const { return m_Effect.HasAlphaMap(); }
  // Binds the tuned variables of the current technique below the prefix; the handlers go with the
  // material.
  void BindTuning(TuningControl* pTuning, const char* prefix);

  void SetVariableOverride(const std::string& name, int32_t value);
  void BindVariableOverrides();
  const OverrideMap& GetVariableOverrides() const { return m_Overrides; }
  const LuaVariableMap& GetMetaVariables() const { return m_MetaVariables; }

  // Map slots.
  DiffuseMap& GetDiffuseMap() { return m_Effect.GetDiffuseMap(); }
  DiffuseMap& GetDiffuse2Map() { return m_Effect.GetDiffuse2Map(); }
  DiffuseMap& GetDiffuse3Map() { return m_Effect.GetDiffuse3Map(); }
  DiffuseMap& GetBumpMap() { return m_Effect.GetBumpMap(); }
  EnvironmentMap& GetEnvironmentMap() { return m_Effect.GetEnvironmentMap(); }
  AlphaMap& GetAlphaMap() { return m_Effect.GetAlphaMap(); }
  LightMap& GetLightMap() { return m_Effect.GetLightMap(); }
  DiffuseAlphaMap& GetDiffuseAlphaMap() { return m_Effect.GetDiffuseAlphaMap(); }
  AlphaMap& GetEnvironmentAlphaMap() { return m_Effect.GetEnvironmentAlphaMap(); }
  ProjectionMap& GetProjectionMap() { return m_Effect.GetProjectionMap(); }
  EnvironmentMap& GetSpecularMap() { return m_Effect.GetSpecularMap(); }
  Map* GetMap(MapId id) { return m_Effect.GetMap(id); }
  // Marks the material dirty when the flag changes.
  void SetMapPresent(MapId id, bool bPresent);
  bool IsMapPresent(MapId id) const { return m_Effect.IsMapPresent(id); }
  uint32_t GetMapMask() const { return m_Effect.GetMapMask(); }
  void SetMapAnimationSpeed(unsigned framesPerSecond, MapId id) { m_Effect.SetMapAnimationSpeed(framesPerSecond, id); }

  // Both mark the material dirty.
  void SetEffectNamePattern(const char* pattern);
  void SetAmbientEffectNamePattern(const char* pattern);
  const std::string& GetEffectNamePattern() const { return m_Effect.GetEffectNamePattern(); }
  const std::string& GetAmbientEffectNamePattern() const { return m_Effect.GetAmbientEffectNamePattern(); }
  bool SelectTechniqueByName(const char* name) { return m_Effect.SelectTechniqueByName(name); }

  const std::string& GetName() const { return m_strName; }
  void SetName(const std::string& name) { m_strName = name; }
  MaterialEffect& GetMaterialEffect() { return m_Effect; }
  const MaterialEffect& GetMaterialEffect() const { return m_Effect; }
  void SetAlphaRef(uint32_t alphaRef) { m_nAlphaRef = alphaRef; }
  uint32_t GetAlphaRef() const { return m_nAlphaRef; }
  bool IsTwoSided() const { return m_bTwoSided != 0; }
  void SetTwoSided(bool bTwoSided) { m_bTwoSided = bTwoSided ? 1 : 0; }
  bool IsPerLightMode() const { return m_Effect.IsPerLightMode(); }
  CLocalTimer& GetTimer() { return m_Effect.GetTimer(); }
  const nlohmann::json& GetProperties() const { return m_Properties; }
  void SetProperties(const nlohmann::json& properties) { m_Properties = properties; }

  // A reloaded effect that is the material's (or its ambient one) is chosen again at next use.
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override;
  bool IsDirty() const { return m_bDirty != 0; }
  void SetDirty() { m_bDirty = 1; }
  void ClearDirty() { m_bDirty = 0; }

  // The steps of Update.
  void SetupColorMix();
  void EvaluateMetaEffect();
  void ResetMetaVariables();
  void LoadMaps(const ScenePack::Material& message, const TextureImageIndex& images, Scene* pScene);

  // Logs the name and the present maps.
  void Dump() const;
  // Writes every evaluated meta-effect text to "CompiledMetaEffects" in the current folder.
  static void SetDumpCompiledMetaEffects(bool bDump);
  static bool IsDumpingCompiledMetaEffects();

  // The map-type filter of archive loading: a kind set to false is skipped; unknown kinds load.
  static void SetMapKindEnabled(MapId id, bool bEnabled);
  static bool IsMapTypeEnabled(MapId id);
  static void DisableBumpMaps();
  // Tests: every kind loads again.
  static void ResetMapTypeFilter();

  // Colours set on the device at every pass; users may set them directly.
  D3DMATERIAL9 m_D3DMaterial{};

 private:
  // Meta variables that pointed into the source's overrides or texture-coordinate record point
  // into this material's own.
  void RepointMetaVariables(const Material& source);

  std::string m_strName;
  int32_t m_bTwoSided = 1;
  MaterialEffect m_Effect;
  uint32_t m_nAlphaRef = 0;
  OverrideMap m_Overrides;
  LuaVariableMap m_MetaVariables;
  uint8_t m_bDirty = 1;
  nlohmann::json m_Properties;
  // Not copied: a copy binds its own.
  TuningControl::CHandlerOwner m_TuningHandlers;
};
