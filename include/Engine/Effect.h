// Effects: named, typed variables, the passes that read them, techniques of passes and effects of
// techniques. A pass reads every value from a variable when it is applied, so one loaded effect
// draws differently as its variables change.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComRef.h"
#include "LuaMetaText.h"

class Effect;
class Material;
class TuningControl;

enum VariableType : uint32_t {
  TVUndefined = 0,
  TVDWORD = 1,
  TVVector = 2,
  TVMatrix = 3,
  TVTexture = 4,
  TVMatrixArray = 5,
  TVVectorArray = 6,
};

// One named value that passes read. Array values and textures belong to the writer: the variable
// keeps their pointers only.
class EffectVariable {
 public:
  EffectVariable(const char* name, const char* effectName);
  EffectVariable(const EffectVariable&) = default;
  EffectVariable& operator=(const EffectVariable& other) = default;

  // Typed sets: an undefined variable takes the type; one of another type is left alone.
  void SetDWORD(DWORD value) { if (Take(TVDWORD)) m_dwValue = value; }
  void SetVector(const D3DXVECTOR4& value) { if (Take(TVVector)) m_vValue = value; }
  void SetMatrix(const D3DXMATRIX& value) { if (Take(TVMatrix)) m_mValue = value; }
  void SetTexture(IDirect3DBaseTexture9* pTexture) { if (Take(TVTexture)) m_pTexture = pTexture; }
  // Array sets always take their type; a count above the capacity is logged and clamped.
  void SetVectorArray(const D3DXVECTOR4* pData, unsigned count);
  void SetMatrixArray(const D3DXMATRIX* pData, unsigned count);

  // Writes the value to the main log.
  void Print() const;

  DWORD m_dwValue = 0;
  D3DXVECTOR4 m_vValue{0.f, 0.f, 0.f, 0.f};
  D3DXMATRIX m_mValue;
  IDirect3DBaseTexture9* m_pTexture = nullptr;
  VariableType m_Type = TVUndefined;
  std::string m_Name;
  std::string m_EffectName;
  const D3DXMATRIX* m_pMatrixArray = nullptr;
  unsigned m_MatrixCount = 0;
  const D3DXVECTOR4* m_pVectorArray = nullptr;
  unsigned m_VectorCount = 0;
  unsigned m_MaxArraySize = 0;

 private:
  bool Take(VariableType type) {
    if (m_Type == TVUndefined) m_Type = type;
    return m_Type == type;
  }
};

typedef std::shared_ptr<EffectVariable> EffectVariablePtr;

// A named variable of a technique with the tuning names of its x, y, z and w (empty: not tuned).
struct TechniqueVariable {
  EffectVariablePtr m_pVariable;
  std::string m_Params[4];
};
typedef std::unordered_map<std::string, TechniqueVariable> VariableTable;

enum ShaderConstantType : uint32_t {
  SCFloat4 = 0,
  SCMatrix = 1,
  SCMatrixArray = 2,
  SCMatrixArray4x3 = 3,
  SCFloat4Array = 4,
};

enum VertexElementBit : uint32_t {
  VEPosition = 0,
  VENormal = 1,
  VETexCoord = 2,
  VETangent = 3,
  VEBinormal = 4,
};

// One set of states, textures, transforms, shaders and constants, applied as a whole.
class EffectPass {
 public:
  struct StageState {
    DWORD m_Stage;
    DWORD m_State;
    EffectVariablePtr m_pVariable;
  };
  struct RenderState {
    D3DRENDERSTATETYPE m_State;
    EffectVariablePtr m_pVariable;
  };
  struct Texture {
    DWORD m_Stage;
    EffectVariablePtr m_pVariable;
  };
  struct Transform {
    D3DTRANSFORMSTATETYPE m_Transform;
    EffectVariablePtr m_pVariable;
  };
  struct PixelShader {
    DWORD m_Match;
    EffectVariablePtr m_pVariable;
    ComRef<IDirect3DPixelShader9> m_pShader;
  };
  struct VertexShader {
    DWORD m_Match;
    EffectVariablePtr m_pVariable;
    ComRef<IDirect3DVertexShader9> m_pShader;
    ComRef<IDirect3DVertexDeclaration9> m_pDeclaration;
  };
  struct ShaderConstant {
    DWORD m_Register;
    ShaderConstantType m_Type;
    EffectVariablePtr m_pVariable;
    DWORD m_Count;
  };

  void AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                            const EffectVariablePtr& pVariable);
  void AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value, const EffectVariablePtr& pVariable);
  void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, const EffectVariablePtr& pVariable);
  void AddTexture(DWORD stage, const EffectVariablePtr& pVariable);
  void AddTransform(D3DTRANSFORMSTATETYPE transform, const EffectVariablePtr& pVariable);
  void AddPixelShader(IDirect3DPixelShader9* pShader, DWORD match, const EffectVariablePtr& pCondition);
  void AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration, DWORD match,
                       const EffectVariablePtr& pCondition);
  void AddPixelShaderConstant(DWORD reg, ShaderConstantType type, DWORD count, const EffectVariablePtr& pVariable);
  void AddPixelShaderConstant(DWORD reg, ShaderConstantType type, const EffectVariable& value);
  void AddVertexShaderConstant(DWORD reg, ShaderConstantType type, DWORD count,
                               const EffectVariablePtr& pVariable);
  void AddVertexShaderConstant(DWORD reg, ShaderConstantType type, const EffectVariable& value);

  // Marks the vertex components that the pass's declaration uses; unknown names mark Position.
  void SetVertexElements(const std::vector<std::string>& names);
  bool NeedsTangents() const { return (m_VertexElements >> VETangent) & 1; }
  uint32_t GetVertexElements() const { return m_VertexElements; }

  void Clear();
  // Entries whose variable's name is in the table read the table's variable from now on.
  void RebindVariables(const VariableTable& table);
  // Sets everything on the device; unchanged states are filtered by the device-state manager.
  void Apply() const;

  std::vector<StageState> m_TextureStageStates;
  std::vector<StageState> m_SamplerStates;
  std::vector<RenderState> m_RenderStates;
  std::vector<Texture> m_Textures;
  std::vector<Transform> m_Transforms;
  std::vector<PixelShader> m_PixelShaders;
  std::vector<VertexShader> m_VertexShaders;
  std::vector<ShaderConstant> m_PixelShaderConstants;
  std::vector<ShaderConstant> m_VertexShaderConstants;
  uint32_t m_VertexElements = 0;
};

// One way of drawing: passes and the named variables they read.
class Technique {
 public:
  typedef std::function<void(Technique*)> ApplyCallback;

  Technique();
  Technique(const Technique& other);
  // A deep copy: new named variables, shared anonymous ones, a new serial number.
  Technique& operator=(const Technique& other);
  // A move keeps the variables (so what is bound to them stays valid) and the serial number; a
  // growing list of techniques moves them.
  Technique(Technique&& other) noexcept = default;
  Technique& operator=(Technique&& other) noexcept = default;

  void Clear();
  void SetName(const std::string& name) { m_Name = name; }
  std::string GetName() const { return m_Name; }
  // Renames the effect in every variable of the table too.
  void SetEffectName(const char* name);
  const std::string& GetEffectName() const { return m_EffectName; }
  int GetId() const { return m_Id; }

  void AddPass(const EffectPass& pass) { m_Passes.push_back(pass); }
  int GetPassCount() const { return static_cast<int>(m_Passes.size()); }
  EffectPass& GetPass(int index) { return m_Passes[index]; }
  const EffectPass& GetPass(int index) const { return m_Passes[index]; }
  // Calls the callback, then applies the pass when the index is one.
  void ApplyPass(int index);
  void SetApplyCallback(const ApplyCallback& callback) { m_ApplyCallback = callback; }
  bool NeedsTangents() const;

  // The variable of that name, created undefined when missing; never fails.
  EffectVariablePtr GetVariable(const std::string& name);
  // Records that the pass reads the variable; the first reference decides the tuning names.
  void AddVariableAccess(const std::string& name, unsigned pass, const std::string& paramX = std::string(),
                         const std::string& paramY = std::string(), const std::string& paramZ = std::string(),
                         const std::string& paramW = std::string());
  bool IsVariableAccessed(const std::string& name) const;
  bool IsVariableAccessed(unsigned pass, const std::string& name) const;
  const VariableTable& GetVariables() const { return m_Variables; }

  // Sets an existing variable; a missing name is logged and nothing is created.
  void SetDWORD(const std::string& name, DWORD value);
  void SetVector(const std::string& name, const D3DXVECTOR4& value);
  void SetMatrix(const std::string& name, const D3DXMATRIX& value);
  void SetTexture(const std::string& name, IDirect3DBaseTexture9* pTexture);
  void SetMatrixArray(const std::string& name, const D3DXMATRIX* pData, unsigned count);
  void SetVectorArray(const std::string& name, const D3DXVECTOR4* pData, unsigned count);

  void PrintVariables() const;
  // Binds every tuned component to the tuning value "<prefix><param>"; the stored value applies at once.
  void BindTuningValues(Material* pMaterial, TuningControl* pTuning, const std::string& prefix);
  void BindTuningValues(TuningControl* pTuning, const std::string& prefix);

  // Tests: the serial numbers start again at 1.
  static void ResetSerialNumbers();

 private:
  // One tuned component: its tuning key "<prefix><param>", the variable and the component index.
  struct TunedComponent {
    std::string m_Key;
    std::string m_Variable;
    int m_nComponent;
  };
  std::vector<TunedComponent> GetTunedComponents(const std::string& prefix) const;
  EffectVariable* Find(const std::string& name);

  int m_Id;
  std::vector<EffectPass> m_Passes;
  VariableTable m_Variables;
  std::unordered_map<std::string, std::set<unsigned>> m_AccessedVariables;
  std::string m_Name;
  std::string m_EffectName;
  ApplyCallback m_ApplyCallback;

  friend void SetTechniqueVariableComponent(Technique* pTechnique, const std::string& name, int component,
                                            float value);
};

// One component of a variable that some pass of the technique reads, as tuning changes it.
void SetTechniqueVariableComponent(Technique* pTechnique, const std::string& name, int component, float value);
// The same through the material's current technique, bringing the material up to date first.
void SetMaterialVariableComponent(Material* pMaterial, std::string name, int component, float value);

struct EffectCondition {
  std::string m_MapName;
  std::string m_Type;
};

// Reads one header block ("Name" or "Condition") of a one-line form from the raw text.
void LoadMetaEffect(Effect* pEffect, const std::string& block);
// Evaluates (with the values, or none) and compiles a meta-effect whose blocks read no variables.
void MakeMetaEffectWithoutStaticVariables(Effect* pEffect, const LuaVariableMap* pValues = nullptr);

// Techniques in order of preference, the condition block and the source text.
class Effect {
 public:
  Effect() = default;
  Effect(const Effect& other) { *this = other; }
  Effect& operator=(const Effect& other);

  // Appends a copy that takes the effect's name.
  void AddTechnique(const Technique& technique);
  int GetTechniqueCount() const { return static_cast<int>(m_Techniques.size()); }
  Technique& GetTechnique(int index) { return m_Techniques[index]; }
  const Technique& GetTechnique(int index) const { return m_Techniques[index]; }
  std::string GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }
  std::string GetFileName() const { return m_FileName; }
  void SetFileName(const std::string& name) { m_FileName = name; }
  bool IsMeta() const { return m_bMeta != 0; }
  bool IsCompiled() const { return m_bCompiled != 0; }
  void ResetCompiled() { m_bCompiled = 0; }
  CLuaMetaText& GetMetaText() { return m_MetaText; }

  // Takes the text as the effect's source; false when it holds no Lua block. A meta-effect keeps
  // only its Name and Condition blocks until it is compiled.
  bool Load(const char* text, size_t length);
  // Reads the evaluated text into the conditions and techniques and marks the effect compiled.
  void Compile();
  // Reads a plain effect document from a file; its messages are not logged.
  bool LoadFromFile(const std::string& fileName);

  // A null type is stored empty.
  void AddCondition(const char* mapName, const char* type);
  // Same count and every condition's map among the names.
  bool MatchesConditions(const std::vector<std::string>& maps) const;
  void GetConditionMaps(std::vector<std::string>& maps) const;
  const std::vector<EffectCondition>& GetConditions() const { return m_Conditions; }

  // The first technique whose passes all validate on the device, else an empty technique.
  Technique& ValidateTechniques();

 protected:
  std::vector<Technique> m_Techniques;
  std::string m_Name;
  std::vector<EffectCondition> m_Conditions;
  CLuaMetaText m_MetaText;
  uint8_t m_bMeta = 0;
  uint8_t m_bCompiled = 0;
  std::string m_FileName;
};
