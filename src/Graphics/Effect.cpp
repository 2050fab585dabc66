/*
 * Keeps render effects and sends them to Direct3D 9. An Effect holds techniques, a Technique holds
 * passes and a table of named variables, and the passes share pointers to those same variables. A
 * value set by name on the technique is therefore picked up when ApplyPass next runs the pass, so
 * values must be set before it. Copying a technique clones the table and then points the copied
 * passes at the clones by name. ValidateTechniques tries the techniques in order on the device and
 * returns the first one whose passes it accepts.
 */
#include "Engine/Effect.h"

#include <algorithm>
#include <type_traits>

#include "DeviceStateManager.h"
#include "Log.h"
#include "TuningControl.h"

// ---- EffectVariable ----

EffectVariable::EffectVariable(const char* name, const char* effectName)
    : m_Name(name ? name : ""), m_EffectName(effectName ? effectName : "") {
  // A matrix variable that has not been set yet sends the identity.
  D3DXMatrixIdentity(&m_mValue);
}

namespace {

// The count that fits the variable's capacity; a larger one is logged.
unsigned FittingCount(const EffectVariable& v, const char* kind, unsigned count) {
  // An oversized array is shortened, not refused: with a capacity of 4, a count of 6 is logged and
  // 4 is returned.
  if (count > v.m_MaxArraySize)
    LogPrintf(GetMainLog(), "Error: constant %s array too big (%u > %u) [%s: %s]\n", kind, count, v.m_MaxArraySize,
              v.m_EffectName.c_str(), v.m_Name.c_str());
  return std::min(count, v.m_MaxArraySize);
}

}  // namespace

// Only the pointer is stored. The caller's array must stay alive and in place until the last pass
// that sends it has been applied, and later changes to its contents are sent without another call.
void EffectVariable::SetVectorArray(const D3DXVECTOR4* pData, unsigned count) {
  m_VectorCount = FittingCount(*this, "float4 vector", count);
  m_pVectorArray = pData;
  m_Type = TVVectorArray;
}

// The count is in matrices, and SendConstants turns it into registers. The lifetime rule of
// SetVectorArray holds here too.
void EffectVariable::SetMatrixArray(const D3DXMATRIX* pData, unsigned count) {
  m_MatrixCount = FittingCount(*this, "float4x4 matrix", count);
  m_pMatrixArray = pData;
  m_Type = TVMatrixArray;
}

// Prints the value that m_Type says is current. Arrays are read through the caller's pointer, so
// it must still be valid, and no final line break is written because PrintVariables adds it.
void EffectVariable::Print() const {
  CLog* log = GetMainLog();
  const D3DXMATRIX& m = m_mValue;
  switch (m_Type) {
    case TVUndefined:
      LogPrintf(log, "TVUndefined:?;");
      break;
    case TVDWORD:
      LogPrintf(log, "TVDWORD:%i", static_cast<int>(m_dwValue));
      break;
    case TVVector:
      LogPrintf(log, "TVVector:(%f, %f, %f, %f)", m_vValue.x, m_vValue.y, m_vValue.z, m_vValue.w);
      break;
    case TVMatrix:
      LogPrintf(log, "TVMatrix:(%f, %f, %f, %f\n", m._11, m._12, m._13, m._14);
      LogPrintf(log, "          %f, %f, %f, %f\n", m._21, m._22, m._23, m._24);
      LogPrintf(log, "          %f, %f, %f, %f\n", m._31, m._32, m._33, m._34);
      LogPrintf(log, "          %f, %f, %f, %f)", m._41, m._42, m._43, m._44);
      break;
    case TVTexture:
      LogPrintf(log, "TVTexture:(-----)");
      break;
    case TVMatrixArray:
      for (unsigned i = 0; i < m_MatrixCount; ++i) {
        const D3DXMATRIX& a = m_pMatrixArray[i];
        LogPrintf(log, "TVMatrixArray[%i]:(%f, %f, %f, %f\n", static_cast<int>(i), a._11, a._12, a._13, a._14);
        LogPrintf(log, "                  %f, %f, %f, %f\n", a._21, a._22, a._23, a._24);
        LogPrintf(log, "                  %f, %f, %f, %f\n", a._31, a._32, a._33, a._34);
        LogPrintf(log, "                  %f, %f, %f, %f)", a._41, a._42, a._43, a._44);
      }
      break;
    case TVVectorArray:
      for (unsigned i = 0; i < m_VectorCount; ++i) {
        const D3DXVECTOR4& v = m_pVectorArray[i];
        LogPrintf(log, "TVVectorArray[%i]:(%f, %f, %f, %f)", static_cast<int>(i), v.x, v.y, v.z, v.w);
      }
      break;
    default:
      LogPrintf(log, "Error in %s, line %u\n", "include\\Engine\\Effect", 86u);
      break;
  }
}

// ---- EffectPass ----

namespace {

// Gives each entry a variable even when the caller has none, so Apply can read through the pointer
// without testing it.
EffectVariablePtr Anonymous(const char* name, const EffectVariablePtr& pVariable) {
  return pVariable ? pVariable : std::make_shared<EffectVariable>(name, "");
}

// The literal counts only when no variable is given; otherwise the variable supplies the value at
// each Apply.
EffectVariablePtr AnonymousDWORD(const char* name, DWORD value, const EffectVariablePtr& pVariable) {
  if (pVariable) return pVariable;
  EffectVariablePtr local = std::make_shared<EffectVariable>(name, "");
  local->SetDWORD(value);
  return local;
}

// A literal constant: the parsed value's type, values and arrays under the place's own name.
EffectVariablePtr AnonymousConstant(const char* name, const EffectVariable& value) {
  EffectVariablePtr local = std::make_shared<EffectVariable>(name, "");
  *local = value;
  // The assignment above also brings the parsed value's name. Since RebindEntry looks variables up
  // by name, keeping it could tie this literal to a table variable that happens to share it.
  local->m_Name = name;
  local->m_EffectName.clear();
  return local;
}

// A null entry is a shader without a condition and stays null. A name missing from the table, as
// with the anonymous literals, keeps its present variable, so a copied pass goes on sharing those
// with its source.
void RebindEntry(EffectVariablePtr& pVariable, const VariableTable& table) {
  if (!pVariable) return;
  const auto it = table.find(pVariable->m_Name);
  if (it != table.end()) pVariable = it->second.m_pVariable;
}

template <class Entries>
void RebindList(Entries& entries, const VariableTable& table) {
  for (auto& entry : entries) RebindEntry(entry.m_pVariable, table);
}

// The vertex and pixel constant setters of the device have the same signature, so one loop can
// serve both through this member pointer.
typedef HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*SetConstantsF)(UINT, const float*, UINT);

// Each entry must have a variable, as it is dereferenced untested. The last argument of the setter
// counts registers of four floats, not floats or matrices.
void SendConstants(IDirect3DDevice9* pDevice, SetConstantsF set, const std::vector<EffectPass::ShaderConstant>& list) {
  for (const EffectPass::ShaderConstant& constant : list) {
    const EffectVariable& v = *constant.m_pVariable;
    switch (constant.m_Type) {
      case SCFloat4:
        (pDevice->*set)(constant.m_Register, &v.m_vValue.x, 1);
        break;
      // A matrix fills four registers, one for each stored row: register 8 takes up 8 to 11.
      // Nothing is transposed here, so the matrix must already have the layout the shader expects.
      case SCMatrix:
        (pDevice->*set)(constant.m_Register, &v.m_mValue._11, 4);
        break;
      case SCMatrixArray:
        // Three matrices send 3 * 4 = 12 registers. With an empty or null array nothing is sent,
        // and the registers keep what an earlier pass left there.
        if (v.m_MatrixCount && v.m_pMatrixArray)
          (pDevice->*set)(constant.m_Register, &v.m_pMatrixArray->_11, v.m_MatrixCount * 4);
        break;
      // Matrices of three rows travel as plain vectors, so the count is in rows: ten such matrices
      // need a vector count of 30.
      case SCMatrixArray4x3:
      case SCFloat4Array:
        if (v.m_VectorCount && v.m_pVectorArray)
          (pDevice->*set)(constant.m_Register, &v.m_pVectorArray->x, v.m_VectorCount);
        break;
      default:
        break;
    }
  }
}

// The first fitting candidate wins, and one without a variable always fits, so it must be added
// after the conditional ones. With matches 1 and 2 followed by an unconditional entry, the value 2
// picks the second and 5 picks the third. Null means that nothing fits.
template <class Candidates>
const typename Candidates::value_type* Choose(const Candidates& candidates) {
  for (const auto& candidate : candidates)
    if (!candidate.m_pVariable || candidate.m_pVariable->m_dwValue == candidate.m_Match) return &candidate;
  return nullptr;
}

}  // namespace

// The state is stored as a plain DWORD so that texture stage and sampler states can share one
// entry type; Apply casts it back.
void EffectPass::AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                      const EffectVariablePtr& pVariable) {
  m_TextureStageStates.push_back(
      {stage, static_cast<DWORD>(state), AnonymousDWORD("LocalTextureStageState", value, pVariable)});
}

void EffectPass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value,
                                 const EffectVariablePtr& pVariable) {
  m_SamplerStates.push_back({sampler, static_cast<DWORD>(state), AnonymousDWORD("LocalSamplerState", value, pVariable)});
}

void EffectPass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, const EffectVariablePtr& pVariable) {
  m_RenderStates.push_back({state, AnonymousDWORD("LocalRenderState", value, pVariable)});
}

// Without a variable the stage gets one holding a null texture, so Apply unbinds whatever texture
// was there.
void EffectPass::AddTexture(DWORD stage, const EffectVariablePtr& pVariable) {
  EffectVariablePtr variable = pVariable;
  if (!variable) {
    variable = Anonymous("LocalTexture", nullptr);
    variable->SetTexture(nullptr);
  }
  m_Textures.push_back({stage, variable});
}

// A transform without a variable uses the identity that the EffectVariable constructor sets.
void EffectPass::AddTransform(D3DTRANSFORMSTATETYPE transform, const EffectVariablePtr& pVariable) {
  m_Transforms.push_back({transform, Anonymous("LocalTransformationVariable", pVariable)});
}

// A null condition makes the shader unconditional. The order of these calls is the order in which
// Choose tries them.
void EffectPass::AddPixelShader(IDirect3DPixelShader9* pShader, DWORD match, const EffectVariablePtr& pCondition) {
  m_PixelShaders.push_back({match, pCondition, ComRef<IDirect3DPixelShader9>(pShader)});
}

// The declaration is stored with its shader, so choosing a candidate sets a pair that belongs
// together.
void EffectPass::AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration,
                                 DWORD match, const EffectVariablePtr& pCondition) {
  m_VertexShaders.push_back({match, pCondition, ComRef<IDirect3DVertexShader9>(pShader),
                             ComRef<IDirect3DVertexDeclaration9>(pDeclaration)});
}

void EffectPass::AddPixelShaderConstant(DWORD reg, ShaderConstantType type, DWORD count,
                                        const EffectVariablePtr& pVariable) {
  m_PixelShaderConstants.push_back({reg, type, pVariable, count});
}

// The literal is copied into a variable of its own, so the parsed value may go away after the
// call.
void EffectPass::AddPixelShaderConstant(DWORD reg, ShaderConstantType type, const EffectVariable& value) {
  m_PixelShaderConstants.push_back({reg, type, AnonymousConstant("LocalPixelShaderConstant", value), 0});
}

void EffectPass::AddVertexShaderConstant(DWORD reg, ShaderConstantType type, DWORD count,
                                         const EffectVariablePtr& pVariable) {
  m_VertexShaderConstants.push_back({reg, type, pVariable, count});
}

void EffectPass::AddVertexShaderConstant(DWORD reg, ShaderConstantType type, const EffectVariable& value) {
  m_VertexShaderConstants.push_back({reg, type, AnonymousConstant("LocalVertexShaderConstant", value), 0});
}

// A name's place in kNames is its bit number: "TexCoord" at index 2 sets 1 << 2 = 4. Repeated
// calls add bits, and Clear alone in this class's code here takes them away.
void EffectPass::SetVertexElements(const std::vector<std::string>& names) {
  static const char* const kNames[] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
  for (const std::string& name : names) {
    // A name that is not in the list counts as a position.
    uint32_t bit = VEPosition;
    for (uint32_t i = 0; i < 5; ++i)
      if (name == kNames[i]) bit = i;
    m_VertexElements |= 1u << bit;
  }
}

void EffectPass::Clear() {
  m_TextureStageStates.clear();
  m_SamplerStates.clear();
  m_RenderStates.clear();
  m_Textures.clear();
  m_Transforms.clear();
  m_PixelShaders.clear();
  m_VertexShaders.clear();
  m_PixelShaderConstants.clear();
  m_VertexShaderConstants.clear();
  m_VertexElements = 0;
}

// Copied passes still point at the source technique's variables until this has run. A new list of
// entries with variables must be added here, or the copy would follow the source's values.
void EffectPass::RebindVariables(const VariableTable& table) {
  RebindList(m_TextureStageStates, table);
  RebindList(m_SamplerStates, table);
  RebindList(m_RenderStates, table);
  RebindList(m_Textures, table);
  RebindList(m_Transforms, table);
  RebindList(m_PixelShaderConstants, table);
  RebindList(m_VertexShaderConstants, table);
  RebindList(m_PixelShaders, table);
  RebindList(m_VertexShaders, table);
}

// Render, stage and sampler states and transforms go through the manager, while textures, shaders
// and their constants go straight to the device. Without a device nothing is changed.
void EffectPass::Apply() const {
  CDeviceStateManager* manager = CDeviceStateManager::Instance();
  IDirect3DDevice9* device = manager->GetDevice();
  if (!device) return;

  for (const RenderState& entry : m_RenderStates) manager->SetRenderState(entry.m_State, entry.m_pVariable->m_dwValue);

  // Starts at -1 so that a pass using no stage at all gives 0 as the next one.
  int lastStage = -1;
  for (const StageState& entry : m_TextureStageStates) {
    manager->SetTextureStageState(entry.m_Stage, static_cast<D3DTEXTURESTAGESTATETYPE>(entry.m_State),
                                  entry.m_pVariable->m_dwValue);
    lastStage = std::max(lastStage, static_cast<int>(entry.m_Stage));
  }
  for (const StageState& entry : m_SamplerStates) {
    manager->SetSamplerState(entry.m_Stage, static_cast<D3DSAMPLERSTATETYPE>(entry.m_State),
                             entry.m_pVariable->m_dwValue);
    lastStage = std::max(lastStage, static_cast<int>(entry.m_Stage));
  }
  for (const Texture& entry : m_Textures) {
    device->SetTexture(entry.m_Stage, entry.m_pVariable->m_pTexture);
    lastStage = std::max(lastStage, static_cast<int>(entry.m_Stage));
  }
  // The stage after the last one the pass uses ends the chain.
  if (lastStage < 7) {
    // With stages 0 and 1 in use, stage 2 is switched off and loses its texture; with none in use
    // it is stage 0. Stage 7 is the last of the eight fixed-function stages and has no successor,
    // hence the test above.
    const DWORD next = static_cast<DWORD>(lastStage + 1);
    manager->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(next, nullptr);
  }

  for (const Transform& entry : m_Transforms) manager->SetTransform(entry.m_Transform, &entry.m_pVariable->m_mValue);

  // Constants are sent only when a shader is chosen. A null shader returns to the fixed-function
  // pixel stages, so one left by an earlier pass cannot override the stage states set above.
  if (const PixelShader* chosen = Choose(m_PixelShaders)) {
    SendConstants(device, &IDirect3DDevice9::SetPixelShaderConstantF, m_PixelShaderConstants);
    device->SetPixelShader(chosen->m_pShader.Get());
  } else {
    device->SetPixelShader(nullptr);
  }

  // Without a vertex shader the caller keeps the vertex pipeline it set.
  const VertexShader* chosen = Choose(m_VertexShaders);
  if (!chosen) return;
  SendConstants(device, &IDirect3DDevice9::SetVertexShaderConstantF, m_VertexShaderConstants);
  // Texture coordinate sets must map straight to their stages when a vertex shader runs, and an
  // earlier fixed-function pass may have left other values. This comes after the pass's own stage
  // states and replaces what they gave for these two.
  for (DWORD stage = 0; stage < 8; ++stage) {
    manager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    manager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  device->SetVertexShader(chosen->m_pShader.Get());
  device->SetVertexDeclaration(chosen->m_pDeclaration.Get());
}

// ---- Technique ----

namespace {

// Shared by all techniques and raised without a lock, so techniques must not be created, copied or
// cleared on several threads at once.
int g_nTechniqueSerial = 0;

}  // namespace

// The next id is 1 again, so a technique that lives on across this call can end up with the same
// id as a new one.
void Technique::ResetSerialNumbers() { g_nTechniqueSerial = 0; }

// A growing std::vector copies its elements when their move may throw. A copy here takes a new id
// and clones its variables, so pointers handed out by GetVariable would no longer belong to the
// stored technique.
static_assert(std::is_nothrow_move_constructible<Technique>::value, "growing technique lists must move");

Technique::Technique() : m_Id(++g_nTechniqueSerial) {}

// The assignment takes a serial too, so one copy uses up two: from a counter at 5 the copy ends
// with id 7.
Technique::Technique(const Technique& other) : m_Id(++g_nTechniqueSerial) { *this = other; }

// Makes an independent copy: setting a named variable in one technique does not change the other.
Technique& Technique::operator=(const Technique& other) {
  if (this == &other) return *this;
  m_Passes = other.m_Passes;
  m_Name = other.m_Name;
  m_EffectName = other.m_EffectName;
  m_ApplyCallback = other.m_ApplyCallback;
  m_AccessedVariables = other.m_AccessedVariables;
  m_Variables.clear();
  for (const auto& entry : other.m_Variables) {
    TechniqueVariable& copy = m_Variables[entry.first];
    // A new object is made because copying the shared pointer would leave both techniques writing
    // to one variable.
    copy.m_pVariable = std::make_shared<EffectVariable>(*entry.second.m_pVariable);
    for (int i = 0; i < 4; ++i) copy.m_Params[i] = entry.second.m_Params[i];
  }
  // Must follow the loop above, since the passes are matched by name against the finished table.
  for (EffectPass& pass : m_Passes) pass.RebindVariables(m_Variables);
  // The contents have been replaced, so an id remembered from before no longer matches this
  // technique.
  m_Id = ++g_nTechniqueSerial;
  return *this;
}

// The effect name and the apply callback are kept. Variables obtained earlier stay alive through
// their shared pointers, but later settings by name do not reach them.
void Technique::Clear() {
  m_Name.clear();
  m_Passes.clear();
  m_Variables.clear();
  m_AccessedVariables.clear();
  m_Id = ++g_nTechniqueSerial;
}

// The existing variables carry the name for their log messages and must follow the change; ones
// added later get it on creation.
void Technique::SetEffectName(const char* name) {
  m_EffectName = name ? name : "";
  for (auto& entry : m_Variables) entry.second.m_pVariable->m_EffectName = m_EffectName;
}

// The callback runs first so that it can still set variables for this pass. It also runs when the
// index is out of range and no pass is applied.
void Technique::ApplyPass(int index) {
  if (m_ApplyCallback) m_ApplyCallback(this);
  if (index >= 0 && index < GetPassCount()) m_Passes[index].Apply();
}

bool Technique::NeedsTangents() const {
  return std::any_of(m_Passes.begin(), m_Passes.end(), [](const EffectPass& pass) { return pass.NeedsTangents(); });
}

// A missing variable is created, unlike in Find, so passes can be given a variable before it has a
// value. This does not mark it as accessed.
EffectVariablePtr Technique::GetVariable(const std::string& name) {
  TechniqueVariable& entry = m_Variables[name];
  if (!entry.m_pVariable) entry.m_pVariable = std::make_shared<EffectVariable>(name.c_str(), m_EffectName.c_str());
  return entry.m_pVariable;
}

// The four parameter names are kept only if this call creates the variable; a later access just
// adds its pass. Access from passes 0 and 2 records the set {0, 2}.
void Technique::AddVariableAccess(const std::string& name, unsigned pass, const std::string& paramX,
                                  const std::string& paramY, const std::string& paramZ, const std::string& paramW) {
  TechniqueVariable& entry = m_Variables[name];
  if (!entry.m_pVariable) {
    entry.m_pVariable = std::make_shared<EffectVariable>(name.c_str(), m_EffectName.c_str());
    entry.m_Params[0] = paramX;
    entry.m_Params[1] = paramY;
    entry.m_Params[2] = paramZ;
    entry.m_Params[3] = paramW;
  }
  m_AccessedVariables[name].insert(pass);
}

// Being in the variable table is not enough: only names recorded by AddVariableAccess count.
bool Technique::IsVariableAccessed(const std::string& name) const {
  return m_AccessedVariables.count(name) != 0;
}

bool Technique::IsVariableAccessed(unsigned pass, const std::string& name) const {
  const auto it = m_AccessedVariables.find(name);
  return it != m_AccessedVariables.end() && it->second.count(pass) != 0;
}

// The setters below rely on this: an unknown name is logged and the value dropped, without a
// variable being created. The table owns the returned object, so the pointer should not be kept.
EffectVariable* Technique::Find(const std::string& name) {
  const auto it = m_Variables.find(name);
  if (it != m_Variables.end()) return it->second.m_pVariable.get();
  LogPrintf(GetMainLog(), "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
  return nullptr;
}

void Technique::SetDWORD(const std::string& name, DWORD value) {
  if (EffectVariable* v = Find(name)) v->SetDWORD(value);
}
void Technique::SetVector(const std::string& name, const D3DXVECTOR4& value) {
  if (EffectVariable* v = Find(name)) v->SetVector(value);
}
void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& value) {
  if (EffectVariable* v = Find(name)) v->SetMatrix(value);
}
void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* pTexture) {
  if (EffectVariable* v = Find(name)) v->SetTexture(pTexture);
}
void Technique::SetMatrixArray(const std::string& name, const D3DXMATRIX* pData, unsigned count) {
  if (EffectVariable* v = Find(name)) v->SetMatrixArray(pData, count);
}
void Technique::SetVectorArray(const std::string& name, const D3DXVECTOR4* pData, unsigned count) {
  if (EffectVariable* v = Find(name)) v->SetVectorArray(pData, count);
}

void Technique::PrintVariables() const {
  CLog* log = GetMainLog();
  LogPrintf(log, "Variables========================= \n");
  for (const auto& entry : m_Variables) {
    LogPrintf(log, ">>> %s >>>", entry.first.c_str());
    entry.second.m_pVariable->Print();
    LogPrintf(log, "\n");
  }
  LogPrintf(log, "================================== \n");
}

// Each non-empty parameter name becomes a key, with its index 0 to 3 standing for x to w. The
// prefix "a." with the names "r", "", "b", "" gives "a.r" for component 0 and "a.b" for component
// 2.
std::vector<Technique::TunedComponent> Technique::GetTunedComponents(const std::string& prefix) const {
  std::vector<TunedComponent> components;
  for (const auto& entry : m_Variables)
    for (int i = 0; i < 4; ++i)
      if (!entry.second.m_Params[i].empty()) components.push_back({prefix + entry.second.m_Params[i], entry.first, i});
  return components;
}

void Technique::BindTuningValues(TuningControl* pTuning, const std::string& prefix) {
  // The handler holds this technique's address, so the technique must neither move nor be
  // destroyed while the handler can still be called. The component is captured by value because
  // the temporary list is gone once the loop ends.
  for (const TunedComponent& c : GetTunedComponents(prefix))
    pTuning->AddChangeHandler(c.m_Key, [this, c](float value) {
      SetTechniqueVariableComponent(this, c.m_Variable, c.m_nComponent, value);
    });
}

void SetTechniqueVariableComponent(Technique* pTechnique, const std::string& name, int component, float value) {
  // The access test has to come before GetVariable, which would otherwise add an unknown name to
  // the table.
  if (!pTechnique || component < 0 || component > 3 || !pTechnique->IsVariableAccessed(name)) return;
  EffectVariablePtr variable = pTechnique->GetVariable(name);
  // The whole vector is read, changed in one place and set again, so the other three stay:
  // component 2 set to 0.5 turns (1, 1, 1, 1) into (1, 1, 0.5, 1). The indexing relies on x, y, z
  // and w lying next to each other.
  D3DXVECTOR4 vector = variable->m_vValue;
  (&vector.x)[component] = value;
  variable->SetVector(vector);
}

// ---- Effect ----

Effect& Effect::operator=(const Effect& other) {
  if (this == &other) return *this;
  // Copying the list copies each technique, so the two effects have separate named variables and
  // different technique ids.
  m_Techniques = other.m_Techniques;
  m_Name = other.m_Name;
  m_Conditions = other.m_Conditions;
  m_MetaText = other.m_MetaText;
  m_bMeta = other.m_bMeta;
  m_bCompiled = other.m_bCompiled;
  m_FileName = other.m_FileName;
  return *this;
}

// The list keeps a copy with its own variables, so later changes to the argument do not reach it.
// The copy takes the effect's name as it is at this moment.
void Effect::AddTechnique(const Technique& technique) {
  m_Techniques.push_back(technique);
  m_Techniques.back().SetEffectName(m_Name.c_str());
}

void Effect::AddCondition(const char* mapName, const char* type) {
  m_Conditions.push_back({mapName ? mapName : "", type ? type : ""});
}

// The order of the maps does not matter, but the numbers must agree: conditions {A} do not match
// the maps {A, B}. An effect without conditions matches only an empty list.
bool Effect::MatchesConditions(const std::vector<std::string>& maps) const {
  if (maps.size() != m_Conditions.size()) return false;
  for (const EffectCondition& condition : m_Conditions)
    if (std::find(maps.begin(), maps.end(), condition.m_MapName) == maps.end()) return false;
  return true;
}

// Names are appended, so the caller clears the list first if it wants this effect's maps alone.
void Effect::GetConditionMaps(std::vector<std::string>& maps) const {
  for (const EffectCondition& condition : m_Conditions) maps.push_back(condition.m_MapName);
}

// The result refers into m_Techniques, or to the shared empty technique, and must not be used
// after that list changes. A technique without passes is accepted at once.
Technique& Effect::ValidateTechniques() {
  CDeviceStateManager* manager = CDeviceStateManager::Instance();
  for (Technique& technique : m_Techniques) {
    bool valid = true;
    for (int i = 0; valid && i < technique.GetPassCount(); ++i) {
      // Each pass has its own push and pop. A failed pass ends the loop through its condition and
      // not by a break, so the pop is still reached and the two stay balanced.
      manager->PushStates();
      technique.ApplyPass(i);
      DWORD passes = 0;
      IDirect3DDevice9* device = manager->GetDevice();
      // ValidateDevice judges the states now set on the device, which is why the pass is applied
      // first. A missing device counts as a failure.
      valid = device && SUCCEEDED(device->ValidateDevice(&passes));
      manager->PopStates();
    }
    if (valid) return technique;
  }
  LogPrintf(GetMainLog(), "Error: Can't find valid technique in effect %s\n", m_Name.c_str());
  // Every effect without a valid technique returns this same object, so a change made to it is
  // seen by all of them. It starts with no passes, so applying one does nothing.
  static Technique* s_pEmpty = new Technique;
  return *s_pEmpty;
}
