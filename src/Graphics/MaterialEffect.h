// The effect state of a material: its eleven texture maps, its own copy of the effect that the
// present maps choose, the technique in use, and the bindings that carry the maps and the engine's
// values (matrices, eye, fog, ambient, lights, time) into the technique's variables before a pass.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Engine/Effect.h"
#include "LuaEnvironment.h"
#include "TexMap.h"
#include "Timer.h"

class CDeviceStateManager;
class Material;

// The material's map slots.
enum MapId : int {
  MapDiffuse = 0,
  MapDiffuse2 = 1,
  MapDiffuse3 = 2,
  MapBump = 3,
  MapEnvironment = 4,
  MapAlpha = 5,
  MapLight = 6,
  MapDiffuseAlpha = 7,
  MapEnvironmentAlpha = 8,
  MapProjection = 9,
  MapSpecular = 10,
  MapCount = 11,
};

// The engine values a technique can read by name.
enum StandardVariable : int32_t {
  SVWorldViewProjectionMatrix = 0,
  SVViewProjectionMatrix = 1,
  SVWorldViewMatrix = 2,
  SVWorldMatrix = 3,
  SVInverseWorldMatrix = 4,
  SVEyePosition = 5,
  SVTextureFactor = 6,
  SVInverseTransposeWorldMatrix = 7,
  SVNormalizationCubeMap = 8,
  SVLightPosition = 9,
  SVLightRangeValues = 10,
  SVLightMaterialAmbient = 11,
  SVLightMaterialDiffuse = 12,
  SVLightMaterialSpecular = 13,
  SVMaterialDiffuse = 14,
  SVEnvironmentType = 15,
  SVInverseTransposeWorldViewMatrix = 16,
  SVSpecularType = 17,
  SVInverseTransposeViewMatrix = 18,
  SVFogColor = 20,
  SVFogDensity = 21,
  SVFogLinearParameters = 22,
  SVAmbient = 23,
  SVAmbientColor = 24,
  SVLightRange = 25,
  SVLightDirection = 26,
  SVShaderLightParameters = 27,
  SVTime = 28,
  SVProjectionMatrix = 29,
  SVViewMatrix = 30,
  SVDepthBias = 31,
  SVClipPlane = 32,
};

// Up to six variables of a technique that one map slot writes: its texture, texture-coordinate
// index, matrix, transform flags and address modes. Only variables some pass reads are bound.
struct MapVariableBinding {
  enum { kTexture, kTexCoordIndex, kTransformMatrix, kTransformFlags, kAddressU, kAddressV, kCount };

  void Bind(Technique* pTechnique, const std::string& name);
  // Writes the bound variables when the map is animated or changed, or when forced.
  void Apply(Map* pMap, bool bForce);

  uint8_t m_nBits = 0;
  EffectVariable* m_pVariables[kCount] = {};
};

struct StandardVariableBinding {
  EffectVariablePtr m_pVariable;
  int32_t m_nCode = 0;
};

class MaterialEffect {
 public:
  struct MapSlot {
    std::string m_Name;
    Map* m_pMap = nullptr;
    bool m_bPresent = false;
  };

  explicit MaterialEffect(Material* pOwner);
  MaterialEffect(const MaterialEffect& other);
  // Copies the effect deeply and every map; the slots and the bindings of the current technique are
  // this copy's own (the owner stays the source's until SetOwner).
  MaterialEffect& operator=(const MaterialEffect& other);
  ~MaterialEffect() = default;

  // The slot names and map pointers; present flags stay as they are.
  void InitMapList();
  Map* GetMap(MapId id) { return m_MapList[id].m_pMap; }
  DiffuseMap& GetDiffuseMap() { return m_DiffuseMap; }
  DiffuseMap& GetDiffuse2Map() { return m_Diffuse2Map; }
  DiffuseMap& GetDiffuse3Map() { return m_Diffuse3Map; }
  DiffuseMap& GetBumpMap() { return m_BumpMap; }
  EnvironmentMap& GetEnvironmentMap() { return m_EnvironmentMap; }
  AlphaMap& GetAlphaMap() { return m_AlphaMap; }
  LightMap& GetLightMap() { return m_LightMap; }
  DiffuseAlphaMap& GetDiffuseAlphaMap() { return m_DiffuseAlphaMap; }
  AlphaMap& GetEnvironmentAlphaMap() { return m_EnvironmentAlphaMap; }
  ProjectionMap& GetProjectionMap() { return m_ProjectionMap; }
  EnvironmentMap& GetSpecularMap() { return m_SpecularMap; }
  const std::vector<MapSlot>& GetMapList() const { return m_MapList; }
  void SetMapPresent(MapId id, bool bPresent) { m_MapList[id].m_bPresent = bPresent; }
  bool IsMapPresent(MapId id) const { return m_MapList[id].m_bPresent; }
  bool HasAlphaMap() const { return IsMapPresent(MapDiffuseAlpha) || IsMapPresent(MapAlpha); }
  uint32_t GetMapMask() const;
  void SetMapAnimationSpeed(unsigned framesPerSecond, MapId id);

  void SetEffectNamePattern(const char* pattern) { m_strEffectNamePattern = pattern; }
  const std::string& GetEffectNamePattern() const { return m_strEffectNamePattern; }
  void SetOwner(Material* pOwner) { m_pOwner = pOwner; }
  Technique* GetTechnique() const { return m_pTechnique; }
  const Effect& GetEffect() const { return m_Effect; }
  Effect& GetEffect() { return m_Effect; }
  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  CLocalTimer& GetTimer() { return m_Timer; }
  bool IsEffectFound() const { return m_bEffectFound != 0; }
  bool IsTechniqueValid() const { return m_bTechniqueValid != 0; }
  void ClearTechniqueValid() { m_bTechniqueValid = 0; }
  // Technique not valid and no current technique: the effect's techniques are about to be remade.
  void DropTechnique() {
    m_bTechniqueValid = 0;
    m_pTechnique = nullptr;
  }
  bool IsEffectChanged() const { return m_bEffectChanged != 0; }
  void ClearEffectChanged() { m_bEffectChanged = 0; }
  bool IsTexCoordChanged() const { return m_bTexCoordChanged != 0; }
  void ClearTexCoordChanged() { m_bTexCoordChanged = 0; }
  bool IsPerLightMode() const { return m_bPerLight != 0; }
  // Sets the flag only.
  void EnablePerLightMode() { m_bPerLight = 1; }
  void SetAmbientEffectNamePattern(const char* pattern) { m_strAmbientEffectNamePattern = pattern; }
  const std::string& GetAmbientEffectNamePattern() const { return m_strAmbientEffectNamePattern; }
  // The manager's effect, shared by every material that found it; null when none was found.
  Effect* GetAmbientEffect() const { return m_pAmbientEffect; }
  // The name of the ambient effect found last (empty when none): kept apart from the pointer, whose
  // effect a reload of its file replaces.
  const std::string& GetAmbientEffectName() const { return m_strAmbientEffectName; }
  Technique& GetAmbientTechnique() { return m_AmbientTechnique; }

  // Finds the effect for the present maps and the pattern and takes a copy of it.
  void SelectEffect();
  void InitDeviceAndSelectEffect();
  // Takes the first technique, binds it and applies each pass once with the states put back.
  void SelectTechnique();
  bool SelectTechniqueByName(const char* name);

  int GetPassCount();
  void ApplyPass(int pass);
  bool NeedsTangents() const;

  void BindMapVariables();
  void ApplyMapsAndStandardVariables(int light);
  void BindStandardVariables(Technique* pTechnique, std::vector<StandardVariableBinding>* pBindings);
  void UpdateStandardVariables(int light);
  const std::vector<StandardVariableBinding>& GetStandardBindings() const { return m_StandardBindings; }
  const std::vector<MapVariableBinding>& GetMapBindings() const { return m_MapBindings; }

  // The device light slot that pass n lights, or -1; the pass of the technique that pass n applies.
  int LightForPass(int pass) const;
  int PassIndexInTechnique(int pass) const;

  // Points a meta-text variable named after a present slot's texture-coordinate index at the
  // slot's recorded index; true when some slot matched.
  bool BindTexCoordIndexVariable(LuaVariableMap::value_type& entry);
  // Reads every recorded slot's index again, raising texture-coordinates changed on a change.
  void RefreshTexCoordIndices();
  const std::map<int, int32_t>& GetTexCoordRecord() const { return m_TexCoordIndices; }

  // Per-light mode: the light variables of the technique, the ambient effect and its bindings, the
  // constants of one device light slot, and the body of ApplyPass.
  void BindLightVariables();
  void SelectAmbientEffect();
  void BindAmbientMaps();
  void SetLightConstants(int slot);
  void SetupAdvancedLighting(int pass);
  void ApplyAmbientPass(CDeviceStateManager* pManager, int pass);

  static bool FirstEnabledLight(CDeviceStateManager* pManager, D3DLIGHT9* pLight);
  // The process-wide cube of unit directions, made on first need; null while creation failed.
  static IDirect3DCubeTexture9* GetNormalizationCubeMap();
  static bool CreateNormalizationCubeMap();
  static bool FillNormalizationCubeMap();
  // Tests: releases the cube and forgets a failure.
  static void ReleaseNormalizationCubeMap();
  void SetFixedFunctionFallback();

 private:
  // The current manager, read at every use: a reset or a test may replace it.
  static CDeviceStateManager* Manager();
  void SetStandardVariable(const StandardVariableBinding& binding, int light);

  Effect m_Effect;
  uint8_t m_bEffectFound = 0;
  uint8_t m_bEffectChanged = 0;
  uint8_t m_bWarnOnce = 1;
  std::string m_strEffectNamePattern = "Basic.*";
  Technique* m_pTechnique = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  Material* m_pOwner = nullptr;
  CLocalTimer m_Timer;
  std::vector<MapSlot> m_MapList;
  DiffuseMap m_DiffuseMap;
  DiffuseMap m_Diffuse2Map;
  DiffuseMap m_Diffuse3Map;
  AlphaMap m_AlphaMap;
  LightMap m_LightMap;
  EnvironmentMap m_EnvironmentMap;
  DiffuseAlphaMap m_DiffuseAlphaMap;
  AlphaMap m_EnvironmentAlphaMap;
  ProjectionMap m_ProjectionMap;
  DiffuseMap m_BumpMap;
  EnvironmentMap m_SpecularMap;
  std::vector<MapVariableBinding> m_MapBindings;
  std::vector<StandardVariableBinding> m_StandardBindings;
  std::map<std::string, int32_t> m_StandardTable;
  uint8_t m_bPerLight = 0;
  Effect* m_pAmbientEffect = nullptr;
  std::string m_strAmbientEffectName;
  Technique m_AmbientTechnique;
  enum { kLightPosition, kLightMaterialDiffuse, kLightMaterialAmbient, kLightMaterialSpecular, kLightRangeValues,
         kLightAttenuations, kLightRange, kShaderLightParameters, kLightVariableCount };
  EffectVariablePtr m_LightVariables[kLightVariableCount];
  MapVariableBinding m_AmbientDiffuse;
  MapVariableBinding m_AmbientLight;
  EffectVariablePtr m_pAmbientTextureFactor;
  MapVariableBinding m_AmbientEnvironment;
  MapVariableBinding m_AmbientBump;
  MapVariableBinding m_AmbientEnvironmentAlpha;
  std::string m_strAmbientEffectNamePattern = "Basic.*";
  // Light arrays point into these (SetVectorArray keeps the pointer).
  std::vector<D3DXVECTOR4> m_LightArrays[8];
  int32_t m_nPassCount = 0;
  uint8_t m_bTechniqueValid = 0;
  uint8_t m_bTexCoordChanged = 0;
  std::map<int, int32_t> m_TexCoordIndices;
  std::string m_strTechniqueName;
};
