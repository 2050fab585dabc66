// The effect state of a material: choosing the effect and technique, binding maps and engine
// values to the technique's variables, applying passes, and the normalization cube map.
#include "MaterialEffect.h"

#include <d3dx9math.h>
#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "ComRef.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Storage.h"

namespace {

// Indexed by MapId, in the same order as the map list in InitMapList. Each name is both the map
// name given to the effect search and the prefix of the slot's effect variables. Entries 0 and 7
// are both "Diffuse": the diffuse and the diffuse-alpha map feed the same variables, so an effect
// need not know which of them is present.
const char* const kMapSlotNames[MapCount] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump",     "Environment", "Alpha",
                                             "Light",   "Diffuse",  "EnvironmentAlpha", "Projection", "Specular"};

// Entry i belongs to bit i of m_nBits and to m_pVariables[i], so the order must follow the
// binding's index constants. With the slot name "Light" the last entry gives "LightAddressV".
const char* const kMapVariableSuffixes[MapVariableBinding::kCount] = {
    "", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV"};

// The names an effect may use for values the engine supplies. BindStandardVariables copies them
// into m_StandardTable and binds those the technique reads; a new entry also needs a case in
// SetStandardVariable, or it is bound and then left unset.
const struct {
  const char* name;
  StandardVariable code;
} kStandardVariables[] = {
    {"WorldViewProjectionMatrix", SVWorldViewProjectionMatrix},
    {"ViewProjectionMatrix", SVViewProjectionMatrix},
    {"WorldViewMatrix", SVWorldViewMatrix},
    {"WorldMatrix", SVWorldMatrix},
    {"InverseWorldMatrix", SVInverseWorldMatrix},
    {"EyePosition", SVEyePosition},
    {"TextureFactor", SVTextureFactor},
    {"InverseTransposeWorldMatrix", SVInverseTransposeWorldMatrix},
    {"NormalizationCubeMap", SVNormalizationCubeMap},
    {"LightPosition", SVLightPosition},
    {"LightRangeValues", SVLightRangeValues},
    {"LightMaterialAmbient", SVLightMaterialAmbient},
    {"LightMaterialDiffuse", SVLightMaterialDiffuse},
    {"LightMaterialSpecular", SVLightMaterialSpecular},
    {"MaterialDiffuse", SVMaterialDiffuse},
    {"EnvironmentType", SVEnvironmentType},
    {"InverseTransposeWorldViewMatrix", SVInverseTransposeWorldViewMatrix},
    {"SpecularType", SVSpecularType},
    {"InverseTransposeViewMatrix", SVInverseTransposeViewMatrix},
    {"FogColor", SVFogColor},
    {"FogDensity", SVFogDensity},
    {"FogLinearParameters", SVFogLinearParameters},
    {"Ambient", SVAmbient},
    {"AmbientColor", SVAmbientColor},
    {"LightRange", SVLightRange},
    {"LightDirection", SVLightDirection},
    {"ShaderLightParameters", SVShaderLightParameters},
    {"Time", SVTime},
    {"ProjectionMatrix", SVProjectionMatrix},
    {"ViewMatrix", SVViewMatrix},
    {"DepthBias", SVDepthBias},
    {"ClipPlane", SVClipPlane},
};

// The scratch vector of each light-array variable.
int LightArraySlot(int32_t code) {
  // The results index m_LightArrays, which has eight entries. The -1 also tells
  // SetStandardVariable that a code is not a light variable and belongs to its second switch.
  switch (code) {
    case SVLightRange: return 0;
    case SVLightDirection: return 1;
    case SVShaderLightParameters: return 2;
    case SVLightPosition: return 3;
    case SVLightMaterialDiffuse: return 4;
    case SVLightMaterialSpecular: return 5;
    case SVLightMaterialAmbient: return 6;
    case SVLightRangeValues: return 7;
    default: return -1;
  }
}

// One cube serves all materials. It is made on first use, and the flag keeps a failed attempt from
// being repeated at every pass until ReleaseNormalizationCubeMap clears it.
IDirect3DCubeTexture9* g_pNormalizationCube = nullptr;
bool g_bNormalizationCubeFailed = false;

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// D3DXMatrixInverse returns null for a singular matrix, for example a world matrix with a zero
// scale. The identity then stands in, so callers always get a defined matrix.
D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m)) D3DXMatrixIdentity(&inverse);
  return inverse;
}

// D3DCOLOR keeps alpha in the top byte, then red, green and blue; the result is ordered red,
// green, blue, alpha. The factor is 1/255, so 0xFF804000 becomes about (0.502, 0.251, 0, 1).
D3DXVECTOR4 ColourOf(DWORD argb) {
  const float k = 0.003921569f;
  return D3DXVECTOR4(((argb >> 16) & 0xFF) * k, ((argb >> 8) & 0xFF) * k, (argb & 0xFF) * k, ((argb >> 24) & 0xFF) * k);
}

// Direct3D passes float render states such as fog and depth bias as their bit pattern in a DWORD.
// The bits must be copied; a numeric cast would give a different value.
float FloatOf(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

BYTE ToByte(float x) {
  if (x >= 1.f) return 255;
  if (x <= 0.f) return 0;
  return static_cast<BYTE>(x * 255.f + 0.5f);
}

}  // namespace

// ---- Map bindings ----

void MapVariableBinding::Bind(Technique* pTechnique, const std::string& name) {
  // Starting from zero drops whatever an earlier technique left behind. With a null technique the
  // binding stays empty and Apply does nothing. The stored pointers are raw and do not keep the
  // variables alive, so a binding must be taken again whenever its technique is replaced.
  m_nBits = 0;
  for (int i = 0; i < kCount; ++i) {
    m_pVariables[i] = nullptr;
    const std::string variable = name + kMapVariableSuffixes[i];
    if (!pTechnique || !pTechnique->IsVariableAccessed(variable)) continue;
    m_nBits |= static_cast<uint8_t>(1u << i);
    m_pVariables[i] = pTechnique->GetVariable(variable).get();
  }
}

void MapVariableBinding::Apply(Map* pMap, bool bForce) {
  // An unchanged map costs nothing here. Callers force the write when the variables may not hold
  // this map's values, as right after binding. Only variables the technique reads are written: one
  // that reads just the texture and the transform matrix has bits 0 and 2 set, so m_nBits is 5.
  if (!pMap->IsChanged() && !bForce) return;
  if (m_nBits & (1u << kTexture)) m_pVariables[kTexture]->SetTexture(pMap->GetTexture());
  if (m_nBits & (1u << kTexCoordIndex)) m_pVariables[kTexCoordIndex]->SetDWORD(pMap->GetTexCoordIndex());
  if (m_nBits & (1u << kTransformMatrix)) m_pVariables[kTransformMatrix]->SetMatrix(pMap->GetMatrix());
  if (m_nBits & (1u << kTransformFlags)) m_pVariables[kTransformFlags]->SetDWORD(pMap->GetTransformFlags());
  if (m_nBits & (1u << kAddressU)) m_pVariables[kAddressU]->SetDWORD(pMap->GetAddressU());
  if (m_nBits & (1u << kAddressV)) m_pVariables[kAddressV]->SetDWORD(pMap->GetAddressV());
}

// ---- Construction ----

CDeviceStateManager* MaterialEffect::Manager() { return CDeviceStateManager::Instance(); }

// The slots point at this object's own member maps, so the list is filled here, before any call
// can go through a slot.
MaterialEffect::MaterialEffect(Material* pOwner)
    : m_pOwner(pOwner), m_Timer(1.f, 0.f, GetGlobalTimer()) {
  InitMapList();
}

// Everything but the timer is left to the assignment, which holds the rules for redirecting
// pointers into the new object.
MaterialEffect::MaterialEffect(const MaterialEffect& other) : m_Timer(other.m_Timer) { *this = other; }

MaterialEffect& MaterialEffect::operator=(const MaterialEffect& other) {
  // Needed for more than speed: the technique pointer is cleared below before it is compared with
  // the source's, so assigning to itself would lose the current technique.
  if (this == &other) return *this;
  m_Effect = other.m_Effect;
  m_bEffectFound = other.m_bEffectFound;
  m_bEffectChanged = other.m_bEffectChanged;
  m_bWarnOnce = other.m_bWarnOnce;
  m_strEffectNamePattern = other.m_strEffectNamePattern;
  // The current technique is the same one of this copy's own effect.
  m_pTechnique = nullptr;
  // The source's pointer is an address inside its own effect, so it is turned into an index and
  // looked up again in this effect. If nothing matches, the pointer stays null and no bindings are
  // taken at the end.
  for (int i = 0; i < other.m_Effect.GetTechniqueCount() && i < m_Effect.GetTechniqueCount(); ++i)
    if (other.m_pTechnique == &other.m_Effect.GetTechnique(i)) m_pTechnique = &m_Effect.GetTechnique(i);
  m_pDevice = other.m_pDevice;
  m_pOwner = other.m_pOwner;
  m_Timer = other.m_Timer;
  // Brings over the present flags, but also pointers to the source's maps. InitMapList below
  // replaces the names and pointers and leaves the flags alone.
  m_MapList = other.m_MapList;
  m_DiffuseMap = other.m_DiffuseMap;
  m_Diffuse2Map = other.m_Diffuse2Map;
  m_Diffuse3Map = other.m_Diffuse3Map;
  m_AlphaMap = other.m_AlphaMap;
  m_LightMap = other.m_LightMap;
  m_EnvironmentMap = other.m_EnvironmentMap;
  m_DiffuseAlphaMap = other.m_DiffuseAlphaMap;
  m_EnvironmentAlphaMap = other.m_EnvironmentAlphaMap;
  m_ProjectionMap = other.m_ProjectionMap;
  m_BumpMap = other.m_BumpMap;
  m_SpecularMap = other.m_SpecularMap;
  m_StandardTable = other.m_StandardTable;
  m_bPerLight = other.m_bPerLight;
  m_pAmbientEffect = other.m_pAmbientEffect;
  m_strAmbientEffectName = other.m_strAmbientEffectName;
  m_AmbientTechnique = other.m_AmbientTechnique;
  // The light variables and ambient bindings are taken again below.
  for (EffectVariablePtr& variable : m_LightVariables) variable.reset();
  for (MapVariableBinding* pBinding :
       {&m_AmbientDiffuse, &m_AmbientLight, &m_AmbientEnvironment, &m_AmbientBump, &m_AmbientEnvironmentAlpha})
    *pBinding = MapVariableBinding();
  m_pAmbientTextureFactor.reset();
  m_strAmbientEffectNamePattern = other.m_strAmbientEffectNamePattern;
  for (int i = 0; i < 8; ++i) m_LightArrays[i] = other.m_LightArrays[i];
  m_nPassCount = other.m_nPassCount;
  m_bTechniqueValid = other.m_bTechniqueValid;
  m_bTexCoordChanged = other.m_bTexCoordChanged;
  m_TexCoordIndices = other.m_TexCoordIndices;
  m_strTechniqueName = other.m_strTechniqueName;
  // Every slot and binding reaches this copy's own maps and variables, never the source's, which may
  // change or go while the copy draws.
  InitMapList();
  m_MapBindings.clear();
  m_StandardBindings.clear();
  // Comes after InitMapList, because binding also pushes map values through the slots. The ambient
  // maps go last, since BindAmbientMaps appends to the standard bindings that the main technique
  // has just filled.
  if (m_pTechnique) {
    BindMapVariables();
    BindStandardVariables(m_pTechnique, &m_StandardBindings);
    if (m_bPerLight) {
      BindLightVariables();
      if (m_pAmbientEffect) BindAmbientMaps();
    }
  }
  return *this;
}

void MaterialEffect::InitMapList() {
  // The order must match MapId and kMapSlotNames. Resizing a list that already has MapCount
  // entries keeps its present flags, which is what lets the assignment operator call this on a
  // copied list.
  Map* const maps[MapCount] = {&m_DiffuseMap,      &m_Diffuse2Map, &m_Diffuse3Map,         &m_BumpMap,
                               &m_EnvironmentMap,  &m_AlphaMap,    &m_LightMap,            &m_DiffuseAlphaMap,
                               &m_EnvironmentAlphaMap, &m_ProjectionMap, &m_SpecularMap};
  m_MapList.resize(MapCount);
  for (int i = 0; i < MapCount; ++i) {
    m_MapList[i].m_Name = kMapSlotNames[i];
    m_MapList[i].m_pMap = maps[i];
  }
}

uint32_t MaterialEffect::GetMapMask() const {
  // Bit i stands for slot i: with slots 0 and 6 present the mask is 1 + 64 = 65.
  uint32_t mask = 0;
  for (int i = 0; i < MapCount; ++i)
    if (m_MapList[i].m_bPresent) mask |= 1u << i;
  return mask;
}

void MaterialEffect::SetMapAnimationSpeed(unsigned framesPerSecond, MapId id) {
  m_MapList[id].m_pMap->SetFrameRate(static_cast<float>(framesPerSecond));
}

// ---- Selection ----

void MaterialEffect::SelectEffect() {
  // Only SelectTechnique turns per-light mode on, so it has to be cleared here or it would carry
  // over to an effect without an "OmniPass" technique.
  m_bPerLight = 0;
  std::vector<std::string> names;
  // Names come in slot order, and "Diffuse" appears twice when both the diffuse and the
  // diffuse-alpha map are present.
  for (const MapSlot& slot : m_MapList)
    if (slot.m_bPresent) names.push_back(slot.m_Name);
  Effect* pFound = EffectManager::GetInstance(GetMainStorage())->FindMetaEffect(names, m_strEffectNamePattern);
  // If nothing is found, the previous effect and technique stay in place; only m_bTechniqueValid
  // is cleared, as it is on success, until SelectTechnique sets it again.
  if (pFound) {
    m_bEffectFound = 1;
    m_bEffectChanged = 1;
    // The technique pointed into the effect that the copy replaces.
    m_pTechnique = nullptr;
    m_Effect = *pFound;
    // The meta text is split here so that it is ready to be evaluated with the material's
    // variables before a technique is chosen.
    if (m_Effect.IsMeta()) m_Effect.GetMetaText().Split();
    // SelectTechniqueByName ignores a request for the name it already holds. Forgetting the name
    // lets the same technique be asked for again on the new effect.
    m_strTechniqueName.clear();
  } else {
    LogPrintf(GetMainLog(), "%s: FAILED to find suitable effect \"%s\" with maps:",
              m_pOwner ? m_pOwner->GetName().c_str() : "", m_strEffectNamePattern.c_str());
    for (const std::string& name : names) LogPrintf(GetMainLog(), " %s", name.c_str());
    LogPrintf(GetMainLog(), "\n");
  }
  m_bTechniqueValid = 0;
}

void MaterialEffect::InitDeviceAndSelectEffect() {
  if (!m_pDevice) m_pDevice = Manager()->GetDevice();
  SelectEffect();
}

void MaterialEffect::SelectTechnique() {
  if (!m_bEffectFound) return;
  // Selecting a technique runs its passes, which changes device states. Every return after this
  // push needs a matching pop, or the state stack is left one level too deep.
  Manager()->PushStates();
  if (m_Effect.GetTechniqueCount() == 0) {
    LogPrintf(GetMainLog(), "Can't find valid technique in selected effect %s\n%s", m_Effect.GetName().c_str(), "");
    m_bTechniqueValid = 0;
    Manager()->PopStates();
    return;
  }
  // The first technique is the default. Its maps and standard variables are bound before the
  // "OmniPass" test, because the per-light branch adds the ambient technique's bindings to the
  // same list.
  m_pTechnique = &m_Effect.GetTechnique(0);
  BindMapVariables();
  m_StandardBindings.clear();
  BindStandardVariables(m_pTechnique, &m_StandardBindings);
  // The technique's name alone switches on per-light mode, where the passes of the ambient
  // technique come first and this technique's passes are then repeated for each enabled light.
  if (m_pTechnique->GetName() == "OmniPass") {
    m_bPerLight = 1;
    BindLightVariables();
    SelectAmbientEffect();
    LightList* pList = Manager()->GetLightList();
    if (pList && !pList->GetAppliedLights().empty()) SetLightConstants(0);
  } else {
    m_AmbientTechnique.Clear();
  }
  UpdateStandardVariables(0);
  // Called for its side effect: it stores m_nPassCount, which the loop below reads. It has to
  // follow the per-light setup, since the count depends on the mode and on the ambient technique.
  GetPassCount();
  ApplyMapsAndStandardVariables(0);
  // Every pass once without drawing: first uses are paid now; the pop puts the states back.
  for (int i = 0; i < m_nPassCount; ++i) m_pTechnique->ApplyPass(i);
  // Set last, so the technique counts as valid only once its bindings are complete and its passes
  // have been run.
  m_bTechniqueValid = 1;
  Manager()->PopStates();
}

bool MaterialEffect::SelectTechniqueByName(const char* name) {
  // False means that nothing was switched, which covers an unknown name, a missing effect and a
  // technique that was already selected by this name. The default chosen by SelectTechnique is not
  // recorded as a name, so asking for it by name the first time binds it again and returns true.
  if (!m_bEffectFound || !name || m_strTechniqueName == name) return false;
  for (int i = 0; i < m_Effect.GetTechniqueCount(); ++i) {
    Technique& technique = m_Effect.GetTechnique(i);
    if (technique.GetName() != name) continue;
    m_pTechnique = &technique;
    BindMapVariables();
    m_StandardBindings.clear();
    BindStandardVariables(m_pTechnique, &m_StandardBindings);
    m_strTechniqueName = name;
    return true;
  }
  return false;
}

// ---- Passes ----

int MaterialEffect::GetPassCount() {
  // Without a technique there is still one pass, which ApplyPass draws with the fixed-function
  // fallback. In per-light mode a one-pass technique with three enabled lights and one ambient
  // pass gives 1 * 3 + 1 = 4. The count follows the enabled lights, so it must be asked for again
  // when they change.
  if (!m_pTechnique) return m_nPassCount = 1;
  int count = m_pTechnique->GetPassCount();
  if (m_bPerLight) count = count * Manager()->GetEnabledLightCount() + m_AmbientTechnique.GetPassCount();
  return m_nPassCount = count;
}

bool MaterialEffect::NeedsTangents() const { return m_pTechnique && m_pTechnique->NeedsTangents(); }

int MaterialEffect::LightForPass(int pass) const {
  // Returns a device light slot, or -1 when there are fewer enabled lights than the pass asks for.
  // Example: with one ambient pass, two passes per light and slots 0 and 3 enabled, pass 3 gives
  // (3 - 1) / 2 = 1, the second enabled light, so the result is slot 3.
  const int ambient = m_bPerLight ? m_AmbientTechnique.GetPassCount() : 0;
  const int perLight = m_pTechnique ? m_pTechnique->GetPassCount() : 0;
  if (perLight <= 0) return -1;
  const int k = (pass - ambient) / perLight;
  int seen = 0;
  for (int slot = 0; slot < 8; ++slot) {
    if (!Manager()->IsLightEnabled(static_cast<DWORD>(slot))) continue;
    if (seen++ == k) return slot;
  }
  return -1;
}

int MaterialEffect::PassIndexInTechnique(int pass) const {
  // Maps a pass of the whole material to a pass of the technique that draws it. With one ambient
  // pass and two passes per light, pass 4 gives (4 - 1) % 2 = 1, the second pass for its light.
  // Ambient passes keep their number, and the test on perLight also prevents a division by zero.
  if (!m_bPerLight) return pass;
  const int ambient = m_AmbientTechnique.GetPassCount();
  const int perLight = m_pTechnique ? m_pTechnique->GetPassCount() : 0;
  if (pass < ambient || perLight <= 0) return pass;
  return (pass - ambient) % perLight;
}

void MaterialEffect::SetFixedFunctionFallback() {
  // Stage 0 passes the interpolated vertex or lit colour and alpha through untouched, and
  // disabling stage 1 ends the texture cascade. The object is still drawn, only untextured.
  Manager()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  Manager()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Manager()->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  Manager()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Manager()->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  Manager()->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void MaterialEffect::ApplyPass(int pass) {
  // This runs at every pass, so the flag limits the message to one. It names the object being
  // drawn, whereas SelectEffect names the material.
  if (!m_bEffectFound && m_bWarnOnce) {
    GeomObject* pObject = GeomObject::GetRenderingObject();
    LogPrintf(GetMainLog(), "%s: FAILED to find suitable effect \"%s\" with maps:",
              pObject ? pObject->GetName().c_str() : "", m_strEffectNamePattern.c_str());
    for (const MapSlot& slot : m_MapList)
      if (slot.m_bPresent) LogPrintf(GetMainLog(), " %s", slot.m_Name.c_str());
    LogPrintf(GetMainLog(), "\n");
    m_bWarnOnce = 0;
  }
  if (!m_pTechnique) {
    SetFixedFunctionFallback();
    return;
  }
  const int p = PassIndexInTechnique(pass);
  // The order matters: texture-coordinate changes are noted first, then maps and standard
  // variables are written, and only then is the pass applied, so that it works with current
  // values. In per-light mode SetupAdvancedLighting applies the pass itself and adds the light's
  // constants before it.
  RefreshTexCoordIndices();
  ApplyMapsAndStandardVariables(LightForPass(pass));
  if (m_bPerLight) {
    SetupAdvancedLighting(pass);
    return;
  }
  m_pTechnique->ApplyPass(p);
}

// ---- Per-light passes ----

void MaterialEffect::BindLightVariables() {
  // Indexed by the kLight constants that SetLightConstants uses, so the order must stay the same
  // as theirs. Without a technique the pointers are cleared, and SetLightConstants skips null
  // entries.
  static const char* const kNames[kLightVariableCount] = {
      "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
      "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};
  for (int i = 0; i < kLightVariableCount; ++i)
    m_LightVariables[i] = m_pTechnique ? m_pTechnique->GetVariable(kNames[i]) : nullptr;
}

void MaterialEffect::SelectAmbientEffect() {
  std::vector<std::string> names;
  // Bump and environment-alpha maps count only together with an environment map. BindAmbientMaps
  // repeats these conditions and ApplyAmbientPass follows them for all but the diffuse map, so a
  // change here has to be carried into both.
  if (IsMapPresent(MapDiffuse) || IsMapPresent(MapDiffuseAlpha)) names.push_back("Diffuse");
  if (IsMapPresent(MapLight)) names.push_back("Light");
  if (IsMapPresent(MapEnvironment)) {
    names.push_back("Environment");
    if (IsMapPresent(MapBump)) names.push_back("Bump");
    if (IsMapPresent(MapEnvironmentAlpha)) names.push_back("EnvironmentAlpha");
  }
  Effect* pFound = EffectManager::GetInstance(GetMainStorage())->FindMetaEffect(names, m_strAmbientEffectNamePattern);
  if (pFound && pFound->IsMeta()) {
    // The variable map holds pointers, not values, so these integers must stay alive until the
    // text has been evaluated.
    const int32_t indices[3] = {static_cast<int32_t>(m_BumpMap.GetTexCoordIndex()),
                                static_cast<int32_t>(m_LightMap.GetTexCoordIndex()),
                                static_cast<int32_t>(m_EnvironmentAlphaMap.GetTexCoordIndex())};
    const LuaVariableMap variables = {{"BumpTexCoordIndex", &indices[0]},
                                      {"LightTexCoordIndex", &indices[1]},
                                      {"EnvironmentAlphaTexCoordIndex", &indices[2]}};
    // Unlike in SelectEffect, the text evaluated here belongs to the effect the manager returned,
    // not to a copy. It is therefore evaluated and compiled afresh with the indices of each
    // material that selects it.
    CLuaMetaText& text = pFound->GetMetaText();
    text.Split();
    text.Update(variables);
    pFound->Compile();
  }
  // An ambient effect without techniques is no ambient effect.
  if (!pFound || pFound->GetTechniqueCount() == 0) {
    m_pAmbientEffect = nullptr;
    m_strAmbientEffectName.clear();
    LogPrintf(GetMainLog(), "%s: FAILED to find suitable ambient effect \"%s\" with maps:",
              m_pOwner ? m_pOwner->GetName().c_str() : "", m_strAmbientEffectNamePattern.c_str());
    for (const std::string& name : names) LogPrintf(GetMainLog(), " %s", name.c_str());
    LogPrintf(GetMainLog(), "\n");
    return;
  }
  m_pAmbientEffect = pFound;
  m_strAmbientEffectName = pFound->GetName();
  // Held by value, so BindAmbientMaps takes its variables from this member and not from the
  // effect's technique.
  m_AmbientTechnique = pFound->GetTechnique(0);
  BindAmbientMaps();
}

void MaterialEffect::BindAmbientMaps() {
  // All ambient bindings are emptied first, so a map that is no longer present does not stay bound
  // from an earlier selection.
  Technique* pAmbient = &m_AmbientTechnique;
  for (MapVariableBinding* pBinding :
       {&m_AmbientDiffuse, &m_AmbientLight, &m_AmbientEnvironment, &m_AmbientBump, &m_AmbientEnvironmentAlpha})
    *pBinding = MapVariableBinding();
  m_pAmbientTextureFactor.reset();
  if (IsMapPresent(MapDiffuseAlpha) || IsMapPresent(MapDiffuse)) m_AmbientDiffuse.Bind(pAmbient, "Diffuse");
  if (IsMapPresent(MapLight)) m_AmbientLight.Bind(pAmbient, "Light");
  if (pAmbient->IsVariableAccessed("TextureFactor")) m_pAmbientTextureFactor = pAmbient->GetVariable("TextureFactor");
  if (IsMapPresent(MapEnvironment)) {
    m_AmbientEnvironment.Bind(pAmbient, "Environment");
    if (IsMapPresent(MapBump)) m_AmbientBump.Bind(pAmbient, "Bump");
    if (IsMapPresent(MapEnvironmentAlpha)) m_AmbientEnvironmentAlpha.Bind(pAmbient, "EnvironmentAlpha");
  }
  // Appends to the main technique's bindings, so one UpdateStandardVariables call serves both
  // techniques. Callers must have cleared and refilled the list beforehand. "TextureFactor" can be
  // bound twice, here and above; ApplyAmbientPass writes the ambient colour after the standard
  // update, so that value wins in ambient passes.
  BindStandardVariables(pAmbient, &m_StandardBindings);
}

// Takes a device light slot, not an index into the applied lights. The material colours are read
// back from the device, so they must have been set there before the pass is set up. For example, a
// diffuse red of 0.5 under a light of 0.8 gives 0.4.
void MaterialEffect::SetLightConstants(int slot) {
  D3DLIGHT9 light{};
  Manager()->GetLight(static_cast<DWORD>(slot), &light);
  D3DMATERIAL9 material{};
  if (IDirect3DDevice9* pDevice = Manager()->GetDevice()) pDevice->GetMaterial(&material);
  const auto product = [](const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
    return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
  };
  const auto set = [this](int index, const D3DXVECTOR4& value) {
    if (m_LightVariables[index]) m_LightVariables[index]->SetVector(value);
  };
  set(kLightPosition, D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0.f));
  set(kLightMaterialAmbient, product(material.Ambient, light.Ambient));
  set(kLightMaterialDiffuse, product(material.Diffuse, light.Diffuse));
  set(kLightMaterialSpecular, product(material.Specular, light.Specular));
  set(kLightRangeValues, D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                                     static_cast<float>(0.04 / light.Attenuation1)));
  set(kLightAttenuations, D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.f));
}

void MaterialEffect::SetupAdvancedLighting(int pass) {
  // Passes below the ambient count belong to the ambient technique, the others to a light. With
  // one ambient pass and two lights at one pass each, pass 0 is ambient, pass 1 draws the first
  // enabled light and pass 2 the second.
  const int ambient = m_AmbientTechnique.GetPassCount();
  if (pass < ambient) {
    ApplyAmbientPass(Manager(), pass);
  } else {
    const int slot = LightForPass(pass);
    // The pass is still applied without a light; it then uses the light constants left from an
    // earlier call.
    if (slot < 0) {
      LogPrintf(GetMainLog(),
                "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                m_pOwner ? m_pOwner->GetName().c_str() : "");
    } else {
      SetLightConstants(slot);
    }
    m_pTechnique->ApplyPass(PassIndexInTechnique(pass));
  }
  // Set after the pass has been applied, so these values override what the pass itself chose. Pass
  // 0 lays down depth, whether it is ambient or, without ambient passes, the first light's; later
  // passes only add to it. Pass 0 also puts the bias back to 0, which undoes the bias of the
  // previous multipass draw.
  Manager()->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  DWORD bias = 0;
  if (pass != 0) std::memcpy(&bias, &g_fMultipassDepthBias, sizeof(bias));
  Manager()->SetRenderState(D3DRS_DEPTHBIAS, bias);
}

void MaterialEffect::ApplyAmbientPass(CDeviceStateManager* pManager, int pass) {
  // The diffuse-alpha map takes precedence, and the test is on loaded textures rather than on the
  // present flag. The writes are forced because the same maps also feed the main technique: their
  // change flag says nothing about what the ambient technique's variables hold.
  if (!m_DiffuseAlphaMap.GetTextures().empty()) {
    m_AmbientDiffuse.Apply(&m_DiffuseAlphaMap, true);
  } else if (!m_DiffuseMap.GetTextures().empty()) {
    m_AmbientDiffuse.Apply(&m_DiffuseMap, true);
  }
  if (IsMapPresent(MapLight)) m_AmbientLight.Apply(&m_LightMap, true);
  if (IsMapPresent(MapEnvironment)) {
    m_AmbientEnvironment.Apply(&m_EnvironmentMap, true);
    if (IsMapPresent(MapBump)) m_AmbientBump.Apply(&m_BumpMap, true);
    if (IsMapPresent(MapEnvironmentAlpha)) m_AmbientEnvironmentAlpha.Apply(&m_EnvironmentAlphaMap, true);
  }
  if (m_pAmbientTextureFactor) m_pAmbientTextureFactor->SetDWORD(pManager->GetRenderState(D3DRS_AMBIENT));
  m_AmbientTechnique.ApplyPass(pass);
  // These follow ApplyPass so that they override the pass's own states. Stage 0 takes its second
  // colour argument from the texture factor, and fixed-function lighting is off because the
  // ambient colour already arrives that way.
  pManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// ---- Binding ----

void MaterialEffect::BindMapVariables() {
  m_MapBindings.resize(m_MapList.size());
  for (size_t i = 0; i < m_MapList.size(); ++i) {
    // Absent slots are bound too, but only present ones write values. Slots 0 and 7 share the
    // "Diffuse" variables, so if both are present the diffuse-alpha map, written later, is the one
    // that stays.
    m_MapBindings[i].Bind(m_pTechnique, m_MapList[i].m_Name);
    if (!m_MapList[i].m_bPresent) continue;
    m_MapList[i].m_pMap->UpdateTransform();
    m_MapBindings[i].Apply(m_MapList[i].m_pMap, true);
  }
}

void MaterialEffect::ApplyMapsAndStandardVariables(int light) {
  // The second bound covers the time before a technique is chosen, when there are no bindings yet.
  // The transform is updated before Apply so that an animated matrix is sent in the same pass.
  // Standard variables have no change test and are rewritten each time, since transforms and
  // lights differ from draw to draw.
  for (size_t i = 0; i < m_MapList.size() && i < m_MapBindings.size(); ++i) {
    if (!m_MapList[i].m_bPresent) continue;
    m_MapList[i].m_pMap->UpdateTransform();
    m_MapBindings[i].Apply(m_MapList[i].m_pMap, false);
  }
  UpdateStandardVariables(light);
}

void MaterialEffect::BindStandardVariables(Technique* pTechnique, std::vector<StandardVariableBinding>* pBindings) {
  // Filling the table again only overwrites equal entries. The binding list is appended to and
  // never cleared here; that is the caller's task and is what lets two techniques share one list.
  for (const auto& entry : kStandardVariables) m_StandardTable[entry.name] = entry.code;
  if (!pTechnique) return;
  for (const auto& entry : m_StandardTable) {
    if (!pTechnique->IsVariableAccessed(entry.first)) continue;
    StandardVariableBinding binding;
    binding.m_pVariable = pTechnique->GetVariable(entry.first);
    binding.m_nCode = entry.second;
    pBindings->push_back(binding);
  }
}

void MaterialEffect::UpdateStandardVariables(int light) {
  for (const StandardVariableBinding& binding : m_StandardBindings) SetStandardVariable(binding, light);
}

bool MaterialEffect::FirstEnabledLight(CDeviceStateManager* pManager, D3DLIGHT9* pLight) {
  // When no light is enabled, the output is left untouched. SetStandardVariable passes a zeroed
  // light, so its colour products then come out black.
  for (DWORD slot = 0; slot < 8; ++slot) {
    if (!pManager->IsLightEnabled(slot)) continue;
    pManager->GetLight(slot, pLight);
    return true;
  }
  return false;
}

void MaterialEffect::SetStandardVariable(const StandardVariableBinding& binding, int light) {
  EffectVariable* v = binding.m_pVariable.get();
  CDeviceStateManager* m = Manager();
  const D3DXMATRIX& world = *m->GetTransform(D3DTS_WORLD);
  const D3DXMATRIX& view = *m->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& projection = *m->GetTransform(D3DTS_PROJECTION);
  IDirect3DDevice9* pDevice = m->GetDevice();

  // Light variables are handled in this block, in an array or a single form according to the
  // variable's type, and return from it. Everything else reaches the switch further down.
  const int slot = LightArraySlot(binding.m_nCode);
  if (slot >= 0) {
    LightList* pList = m->GetLightList();
    const std::vector<Light*>* pLights = pList ? &pList->GetAppliedLights() : nullptr;
    // At most eight lights are used, the number of light slots this class works with. A missing
    // list counts as no lights.
    const unsigned count = pLights ? static_cast<unsigned>(std::min<size_t>(pLights->size(), 8)) : 0;
    D3DMATERIAL9 material{};
    if (pDevice) pDevice->GetMaterial(&material);
    const D3DXVECTOR4 ambient = ColourOf(m->GetRenderState(D3DRS_AMBIENT));
    const auto shaderParameters = [](Light* pLight) {
      // With a range of 100 and a smoothing of 25 this gives (-0.01, -0.04, 5, 0.2). The divisions
      // are done here once instead of in the shader; both values are divisors and must not be
      // zero.
      const float r = pLight->GetShaderRange(), s = pLight->GetShaderAttenuationSmooth();
      return D3DXVECTOR4(-1.f / r, -1.f / s, r / s + 1.f, 1.f / (r / s + 1.f));
    };

    if (v->m_Type == TVVectorArray) {
      if (!pLights) return;
      const unsigned capacity = v->m_MaxArraySize;
      std::vector<D3DXVECTOR4>& out = m_LightArrays[slot];
      // The vector is a member, so clearing it keeps its memory and later passes need no new
      // allocation.
      out.clear();
      switch (binding.m_nCode) {
        case SVLightPosition:
          // Filled up to the declared array size, so a shader that loops over the whole array
          // never reads a stale light. With room for four and two lights applied, entries 2 and 3
          // lie at FLT_MAX, out of reach.
          for (unsigned i = 0; i < capacity; ++i) {
            if (i < count) {
              const float* p = (*pLights)[i]->GetWorldPosition();
              out.emplace_back(p[0], p[1], p[2], p[3]);
            } else {
              out.emplace_back(FLT_MAX, FLT_MAX, FLT_MAX, 0.f);
            }
          }
          break;
        case SVLightRangeValues:
          for (unsigned i = 0; i < count; ++i) {
            const D3DLIGHT9& l = (*pLights)[i]->GetD3DLight();
            out.emplace_back(l.Attenuation0, l.Attenuation1, l.Attenuation2, static_cast<float>(0.04 / l.Attenuation1));
          }
          break;
        case SVLightMaterialAmbient:
          for (unsigned i = 0; i < count; ++i) {
            const D3DLIGHT9& l = (*pLights)[i]->GetD3DLight();
            out.emplace_back(material.Ambient.r * (l.Ambient.r + ambient.x), material.Ambient.g * (l.Ambient.g + ambient.y),
                             material.Ambient.b * (l.Ambient.b + ambient.z), 0.f);
          }
          break;
        case SVLightMaterialDiffuse:
          // Unused entries are black with zero alpha, so they add nothing; used ones have an alpha
          // of 1.
          for (unsigned i = 0; i < capacity; ++i) {
            if (i < count) {
              const D3DLIGHT9& l = (*pLights)[i]->GetD3DLight();
              out.emplace_back(material.Diffuse.r * l.Diffuse.r, material.Diffuse.g * l.Diffuse.g,
                               material.Diffuse.b * l.Diffuse.b, 1.f);
            } else {
              out.emplace_back(0.f, 0.f, 0.f, 0.f);
            }
          }
          break;
        case SVLightMaterialSpecular:
          // Bounded by both the array size and the number of lights, without padding: entries past
          // the last light keep what they held.
          for (unsigned i = 0; i < std::min(capacity, count); ++i) {
            const D3DLIGHT9& l = (*pLights)[i]->GetD3DLight();
            out.emplace_back(material.Specular.r * l.Specular.r, material.Specular.g * l.Specular.g,
                             material.Specular.b * l.Specular.b, material.Specular.a * l.Specular.a);
          }
          break;
        case SVLightRange:
          for (unsigned i = 0; i < capacity; ++i) {
            const float r = i < count ? (*pLights)[i]->GetShaderRange() : 0.f;
            out.emplace_back(r, r, r, 0.f);
          }
          break;
        case SVLightDirection:
          for (unsigned i = 0; i < capacity; ++i) {
            if (i < count) {
              const D3DVECTOR d = (*pLights)[i]->GetD3DLight().Direction;
              out.emplace_back(d.x, d.y, d.z, 0.f);
            } else {
              out.emplace_back(0.f, 0.f, 0.f, 0.f);
            }
          }
          break;
        case SVShaderLightParameters:
          for (unsigned i = 0; i < std::min(capacity, count); ++i) out.push_back(shaderParameters((*pLights)[i]));
          break;
        default:
          break;
      }
      // An empty list is not sent, so the variable keeps its earlier contents when no light is
      // applied and the case does no padding.
      if (!out.empty()) v->SetVectorArray(out.data(), static_cast<unsigned>(out.size()));
      return;
    }

    // Single forms.
    D3DLIGHT9 first{};
    // Position, range values and colours below come from the first enabled device light. Range,
    // direction and shader parameters come from the applied light at the given index, and stay as
    // they were when there is none.
    const bool enabled = FirstEnabledLight(m, &first);
    // The light at the light index among the applied lights; nothing past the list is read.
    Light* pIndexed = pLights && light >= 0 && static_cast<unsigned>(light) < count ? (*pLights)[light] : nullptr;
    // In per-light mode the position, range values and colours are left to SetLightConstants.
    // SelectTechnique calls that before the standard update, so writing them here would overwrite
    // the light's constants.
    switch (binding.m_nCode) {
      case SVLightPosition:
        if (!m_bPerLight && enabled) v->SetVector(D3DXVECTOR4(first.Position.x, first.Position.y, first.Position.z, 0.f));
        break;
      case SVLightRangeValues:
        if (!m_bPerLight && enabled)
          v->SetVector(D3DXVECTOR4(first.Attenuation0, first.Attenuation1, first.Attenuation2,
                                   static_cast<float>(0.04 / first.Attenuation1)));
        break;
      case SVLightMaterialAmbient:
        // Written even without an enabled light: the light's part is then zero and the device
        // ambient remains, so a material ambient of 0.5 under a device ambient of 0.2 gives 0.1.
        if (!m_bPerLight)
          v->SetVector(D3DXVECTOR4(material.Ambient.r * (first.Ambient.r + ambient.x),
                                   material.Ambient.g * (first.Ambient.g + ambient.y),
                                   material.Ambient.b * (first.Ambient.b + ambient.z), 0.f));
        break;
      case SVLightMaterialDiffuse:
        if (!m_bPerLight)
          v->SetVector(D3DXVECTOR4(material.Diffuse.r * first.Diffuse.r, material.Diffuse.g * first.Diffuse.g,
                                   material.Diffuse.b * first.Diffuse.b, 1.f));
        break;
      case SVLightMaterialSpecular:
        if (!m_bPerLight)
          v->SetVector(D3DXVECTOR4(material.Specular.r * first.Specular.r * 3.3f,
                                   material.Specular.g * first.Specular.g * 3.3f,
                                   material.Specular.b * first.Specular.b * 3.3f,
                                   material.Specular.a * first.Specular.a * 3.3f));
        break;
      case SVLightRange:
        if (pIndexed) {
          const float r = pIndexed->GetShaderRange();
          v->SetVector(D3DXVECTOR4(r, r, r, r));
        }
        break;
      case SVLightDirection:
        if (pIndexed) {
          const D3DVECTOR d = pIndexed->GetDirection();
          v->SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0.f));
        }
        break;
      case SVShaderLightParameters:
        if (pIndexed) v->SetVector(shaderParameters(pIndexed));
        break;
      default:
        break;
    }
    return;
  }

  // D3DX matrices work on row vectors, hence the order world, view, projection. They are sent
  // transposed, so each row holds one column of the product and a shader gets each output
  // component from a single dot product.
  switch (binding.m_nCode) {
    case SVWorldViewProjectionMatrix:
      v->SetMatrix(Transposed(world * view * projection));
      break;
    case SVViewProjectionMatrix:
      v->SetMatrix(Transposed(view * projection));
      break;
    case SVWorldViewMatrix:
      v->SetMatrix(Transposed(world * view));
      break;
    case SVWorldMatrix:
      v->SetMatrix(Transposed(world));
      break;
    case SVInverseWorldMatrix:
      v->SetMatrix(Transposed(Inverse(world)));
      break;
    case SVEyePosition: {
      Camera* pCamera = Camera::GetActiveCamera();
      if (pCamera) {
        const float* p = pCamera->GetWorldPosition();
        v->SetVector(D3DXVECTOR4(p[0], p[1], p[2], 0.f));
      } else {
        v->SetVector(D3DXVECTOR4(0.f, 0.f, 0.f, 0.f));
      }
      break;
    }
    case SVTextureFactor: {
      // Opacity comes from the first present map in the order diffuse, projection, with
      // diffuse-alpha as the last resort. It lands in the alpha byte and leaves the colour zero:
      // an opacity of 128 becomes 0x80000000.
      DiffuseMap* pSource = IsMapPresent(MapDiffuse)      ? &m_DiffuseMap
                            : IsMapPresent(MapProjection) ? static_cast<DiffuseMap*>(&m_ProjectionMap)
                                                          : static_cast<DiffuseMap*>(&m_DiffuseAlphaMap);
      v->SetDWORD(static_cast<DWORD>(pSource->GetOpacity()) << 24);
      break;
    }
    case SVInverseTransposeWorldMatrix:
      // No Transposed call is missing here: the inverse transpose, transposed again for the
      // shader, is the plain inverse. The same holds for the world-view and view variants below.
      v->SetMatrix(Inverse(world));
      break;
    case SVNormalizationCubeMap:
      if (IDirect3DCubeTexture9* pCube = GetNormalizationCubeMap()) v->SetTexture(pCube);
      break;
    case SVMaterialDiffuse: {
      D3DMATERIAL9 material{};
      if (pDevice) pDevice->GetMaterial(&material);
      v->SetVector(D3DXVECTOR4(material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a));
      break;
    }
    case SVEnvironmentType:
      v->SetDWORD(m_EnvironmentMap.GetCubeTexture() ? 3 : 2);
      break;
    case SVInverseTransposeWorldViewMatrix:
      v->SetMatrix(Inverse(world * view));
      break;
    case SVSpecularType:
      v->SetDWORD(m_SpecularMap.GetCubeTexture() ? 3 : 2);
      break;
    case SVInverseTransposeViewMatrix:
      v->SetMatrix(Inverse(view));
      break;
    case SVFogColor:
      v->SetVector(ColourOf(m->GetRenderState(D3DRS_FOGCOLOR)));
      break;
    case SVFogDensity: {
      const float density = FloatOf(m->GetRenderState(D3DRS_FOGDENSITY));
      v->SetVector(D3DXVECTOR4(density, density, density, density));
      break;
    }
    case SVFogLinearParameters: {
      const float start = FloatOf(m->GetRenderState(D3DRS_FOGSTART));
      const float end = FloatOf(m->GetRenderState(D3DRS_FOGEND));
      // Lets a shader compute linear fog as (end - distance) * x. With start 10 and end 110, x is
      // 0.01, and a point at distance 60 gets a factor of 0.5.
      v->SetVector(D3DXVECTOR4(1.f / (end - start), end, 0.f, 0.f));
      break;
    }
    case SVAmbient:
      v->SetDWORD(m->GetRenderState(D3DRS_AMBIENT));
      break;
    case SVAmbientColor:
      v->SetVector(ColourOf(m->GetRenderState(D3DRS_AMBIENT)));
      break;
    case SVTime: {
      const float t = static_cast<float>(m_Timer.GetTime());
      v->SetVector(D3DXVECTOR4(t, t, t, t));
      break;
    }
    case SVProjectionMatrix:
      v->SetMatrix(Transposed(projection));
      break;
    case SVViewMatrix:
      v->SetMatrix(Transposed(view));
      break;
    case SVDepthBias:
      v->SetVector(D3DXVECTOR4(FloatOf(m->GetRenderState(D3DRS_DEPTHBIAS)), 0.f, 0.f, 0.f));
      break;
    case SVClipPlane: {
      // The default plane yields 1 for every point with w = 1, so a shader that clips negative
      // distances removes nothing while plane 0 is disabled.
      D3DXVECTOR4 plane(0.f, 0.f, 0.f, 1.f);
      if ((m->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && pDevice) pDevice->GetClipPlane(0, &plane.x);
      v->SetVector(plane);
      break;
    }
    default:
      break;
  }
}

// ---- Texture-coordinate indices ----

bool MaterialEffect::BindTexCoordIndexVariable(LuaVariableMap::value_type& entry) {
  // Points a meta variable such as "BumpTexCoordIndex" at the record kept for that slot. Later
  // refreshes write to the same integer, so the meta text sees the new index without being bound
  // again. The pointer leads into this object, so a copied variable map has to be redirected to
  // the copy's own record.
  bool matched = false;
  for (int i = 0; i < static_cast<int>(m_MapList.size()); ++i) {
    const MapSlot& slot = m_MapList[i];
    if (!slot.m_bPresent || slot.m_Name + "TexCoordIndex" != entry.first) continue;
    int32_t& recorded = m_TexCoordIndices[i];
    recorded = static_cast<int32_t>(slot.m_pMap->GetTexCoordIndex());
    entry.second = &recorded;
    matched = true;
  }
  return matched;
}

void MaterialEffect::RefreshTexCoordIndices() {
  // Covers only slots recorded by BindTexCoordIndexVariable, that is, those a meta variable asked
  // for. The flag is only ever raised here, so a change seen in one pass is not lost when the next
  // pass finds the indices equal.
  for (auto& entry : m_TexCoordIndices) {
    const int32_t index = static_cast<int32_t>(m_MapList[entry.first].m_pMap->GetTexCoordIndex());
    if (index != entry.second) m_bTexCoordChanged = 1;
    entry.second = index;
  }
}

// ---- The normalization cube map ----

IDirect3DCubeTexture9* MaterialEffect::GetNormalizationCubeMap() {
  if (!g_pNormalizationCube && !g_bNormalizationCubeFailed && !CreateNormalizationCubeMap())
    g_bNormalizationCubeFailed = true;
  // The answer depends on the flag, not on what creation returned, because
  // CreateNormalizationCubeMap reports a failed allocation through the flag alone.
  return g_bNormalizationCubeFailed ? nullptr : g_pNormalizationCube;
}

bool MaterialEffect::CreateNormalizationCubeMap() {
  if (!g_pNormalizationCube) {
    // The edge of 256 must match the loops in FillNormalizationCubeMap, and the format must match
    // its packing of red, green and blue into a DWORD.
    const HRESULT hr = CDeviceStateManager::Instance()->CreateCubeTexture(256, D3DFMT_X8R8G8B8, &g_pNormalizationCube);
    if (FAILED(hr) || !g_pNormalizationCube) {
      LogPrintf(GetMainLog(), "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
      g_pNormalizationCube = nullptr;
      g_bNormalizationCubeFailed = true;
      return true;
    }
  }
  return FillNormalizationCubeMap();
}

bool MaterialEffect::FillNormalizationCubeMap() {
  if (!g_pNormalizationCube) return false;
  for (UINT face = 0; face < 6; ++face) {
    ComRef<IDirect3DSurface9> pSurface;
    HRESULT hr = g_pNormalizationCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, pSurface.Out());
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(hr)) hr = pSurface->LockRect(&locked, nullptr, 0);
    // Covers both a missing surface and a failed lock. Faces already filled stay filled, but the
    // flag keeps the half-finished cube from being handed out.
    if (FAILED(hr)) {
      LogPrintf(GetMainLog(), "FAILED to lock normalization cube map face %u: %s\n", face, DXGetErrorString(hr));
      g_bNormalizationCubeFailed = true;
      return false;
    }
    for (int r = 0; r < 256; ++r) {
      // The pitch is in bytes and can be larger than the 1024 bytes of 256 texels, so each row is
      // located through a byte pointer.
      DWORD* pRow = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + r * locked.Pitch);
      // Maps 0..255 to the range from -1 up to just below 1: row 0 gives -1, row 128 gives 0 and
      // row 255 gives about 0.992.
      const float v = r / 256.f * 2.f - 1.f;
      for (int c = 0; c < 256; ++c) {
        const float u = c / 256.f * 2.f - 1.f;
        D3DXVECTOR3 d;
        // Direction through the texel by the Direct3D cube-face layout. Rows run downwards, so v
        // is negated on the four side faces to make the top row point up.
        switch (face) {
          case D3DCUBEMAP_FACE_POSITIVE_X: d = D3DXVECTOR3(1.f, -v, -u); break;
          case D3DCUBEMAP_FACE_NEGATIVE_X: d = D3DXVECTOR3(-1.f, -v, u); break;
          case D3DCUBEMAP_FACE_POSITIVE_Y: d = D3DXVECTOR3(u, 1.f, v); break;
          case D3DCUBEMAP_FACE_NEGATIVE_Y: d = D3DXVECTOR3(u, -1.f, -v); break;
          case D3DCUBEMAP_FACE_POSITIVE_Z: d = D3DXVECTOR3(u, -v, 1.f); break;
          default: d = D3DXVECTOR3(-u, -v, -1.f); break;
        }
        D3DXVec3Normalize(&d, &d);
        // Packs each component from -1..1 into a byte, which a shader undoes with c * 2 - 1. The
        // centre of the positive X face is (1, 0, 0) and is stored as 0x00FF8080.
        pRow[c] = static_cast<DWORD>(ToByte(d.x * 0.5f + 0.5f)) << 16 |
                  static_cast<DWORD>(ToByte(d.y * 0.5f + 0.5f)) << 8 | ToByte(d.z * 0.5f + 0.5f);
      }
    }
    pSurface->UnlockRect();
  }
  return true;
}

void MaterialEffect::ReleaseNormalizationCubeMap() {
  CDeviceStateManager::ReleaseCreatedTexture(&g_pNormalizationCube);
  // A failure is remembered only until this point, so the next request may try to create the cube
  // again.
  g_bNormalizationCubeFailed = false;
}
