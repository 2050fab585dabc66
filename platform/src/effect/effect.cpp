// ID3DXEffect: parameters, techniques and passes read from an effect text, applied to the device.
#include <d3dx9effect.h>
#include <strings.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "base/layer.h"
#include "effect/states.h"
#include "shader/assembler.h"
#include "shader/buffer.h"
#include "shader/compile.h"
#include "shader/ctab.h"
#include "shader/hlsl.h"
#include "shader/tokens.h"

using namespace shader;

namespace effect {
namespace {

// Turns effect text into parameters, techniques and passes and applies them to a Direct3D 9
// device. The exported functions fetch the text; CreateEffect preprocesses it and lets
// Effect::Build fill one flat parameter list plus the techniques with their compiled states. These
// records refer to each other by index, and callers receive handles that are addresses in a block
// with one byte per object. Numeric values live in root parameters, where setters write them and
// mark the root dirty. Drawing runs Begin, BeginPass, CommitChanges after changes inside a pass,
// EndPass and End, which puts back the device state Begin recorded.
constexpr size_t npos = static_cast<size_t>(-1);
// Error numbers passed to Diagnostics::Error: E_STATE when the state name itself is wrong, E_VALUE
// when its value or a shader expression is, E_UNDECLARED when an object state names no known
// parameter.
enum : int { E_STATE = 3020, E_VALUE = 3021, E_UNDECLARED = 3004 };

// A shader of a pass or of a shader parameter, with the device object made from it.
struct ShaderObject {
  bool vertex = true;
  // Shader code whose first token holds the version. GetPassDesc hands out a pointer into this
  // vector, so it must not change once the shader is built.
  std::vector<uint32_t> tokens;
  IUnknown* object = nullptr;  // IDirect3DVertexShader9 or IDirect3DPixelShader9; null when refused
  ConstantTree table;
  bool hasTable = false;
  std::map<std::string, std::vector<float>> literalArgs;  // "$name" of uniform parameters
  // Releases the device object held in a raw pointer. A copy of this struct would release it a
  // second time, which is why passes and parameters share one instance through ShaderPtr.
  ~ShaderObject() {
    if (object) object->Release();
  }
};
using ShaderPtr = std::shared_ptr<ShaderObject>;

// Declared early because Param holds a vector of CompiledState while the full type follows further
// down.
struct CompiledState;

// One node of the parameter tree: a global, an annotation, an array element or a struct member.
// Nodes refer to each other by index into m_params, since pointers would break whenever that
// vector grows during the build.
struct Param {
  std::string name, semantic;
  TypePtr type;
  UINT elements = 0;
  // For a root, root is its own index and offset is 0. Elements and members carry the same root
  // and a slice of its data, so writing through any of them changes the one shared copy.
  size_t root = 0, offset = 0, count = 0;  // values: a slice of the root's data
  // Each value takes 32 bits in the form its leaf type asks for: float bits for floats, an integer
  // for the others. ToFloat and FromFloat convert at the edges.
  std::vector<uint32_t> data;              // root only
  // Runs parallel to data, entry for entry, so a struct that mixes float and int members converts
  // each value by its own type.
  std::vector<D3DXPARAMETER_TYPE> leafTypes;  // root only: the type of each value
  std::string text;                        // strings
  IDirect3DBaseTexture9* texture = nullptr;  // texture parameters (a held reference)
  std::vector<CompiledState> samplerStates;   // sampler parameters
  ShaderPtr shader;                        // shader parameters
  // Indices into m_params: members for a struct, items for an array, annotations for a global. An
  // array of structs has items here, and its members hang under each item.
  std::vector<size_t> members, items, annotations;
  D3DXPARAMETER_DESC desc{};
  // Numeric setters set this on the root, not on the element or member they were given. BeginPass
  // and CommitChanges clear it for the whole list once the device has the values.
  bool dirty = false;
};

// The right side of a state assignment. With fromParam the value is read from the parameter each
// time the state is applied, so later changes show up; otherwise literal, floats or shader holds
// what was written in the text.
struct Value {
  bool fromParam = false;
  size_t param = npos;
  DWORD literal = 0;
  std::vector<float> floats;
  ShaderPtr shader;
};

struct CompiledState {
  const StateInfo* info = nullptr;
  // The index written after the state name, as in a texture stage. A negative index means none was
  // given, and Stage then uses 0.
  int index = -1;
  Value value;
};

struct PassData {
  std::string name;
  std::vector<size_t> annotations;
  std::vector<CompiledState> states;
};

struct TechniqueData {
  std::string name;
  std::vector<size_t> annotations;
  std::vector<PassData> passes;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Counts the 32-bit values a type occupies without its own array size, which callers multiply in.
// A struct of float3 and float[2] gives 3 + 1 * 2 = 5. Objects such as textures and strings count
// 0, as they live outside the data array.
size_t ValueCount(const Type& t) {
  if (t.cls == D3DXPC_STRUCT) {
    size_t n = 0;
    for (const Member& m : t.members) n += ValueCount(*m.type) * (m.elements ? m.elements : 1);
    return n;
  }
  if (t.cls == D3DXPC_OBJECT) return 0;
  return t.rows * t.columns;
}

// The number of values, as a double so that nested arrays cannot wrap around.
double ValueCountWide(const Type& t, int depth = 0) {
  if (t.cls == D3DXPC_STRUCT) {
    double n = 0;
    // A struct nested more than 8 levels below the outermost type adds 1e18 per member instead of
    // recursing further, which pushes the total over Build's limit and so refuses the type.
    for (const Member& m : t.members)
      n += depth > 8 ? 1e18 : ValueCountWide(*m.type, depth + 1) * (m.elements ? m.elements : 1);
    return n;
  }
  return t.cls == D3DXPC_OBJECT ? 0 : double(t.rows) * t.columns;
}

// Appends one type per value in the order AddParam assigns offsets. Both must walk elements, then
// members, and skip objects in the same way, or values would be converted by a neighbour's type.
void LeafTypes(const Type& t, UINT elements, std::vector<D3DXPARAMETER_TYPE>* out) {
  for (UINT e = 0; e < (elements ? elements : 1); ++e) {
    if (t.cls == D3DXPC_STRUCT) {
      for (const Member& m : t.members) LeafTypes(*m.type, m.elements, out);
    } else if (t.cls != D3DXPC_OBJECT) {
      out->insert(out->end(), t.rows * t.columns, t.type);
    }
  }
}

// Converts a float to the stored form of one value. For a bool any nonzero input becomes 1; an int
// is cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
uint32_t FromFloat(float v, D3DXPARAMETER_TYPE type) {
  if (type == D3DXPT_FLOAT) {
    uint32_t bits;
    // Copies the bit pattern, since a cast would convert the number: 1.0f must be stored as
    // 0x3F800000, not as 1.
    std::memcpy(&bits, &v, 4);
    return bits;
  }
  if (type == D3DXPT_BOOL) return v != 0.0f;
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

float ToFloat(uint32_t raw, D3DXPARAMETER_TYPE type) {
  if (type == D3DXPT_FLOAT) {
    float f;
    std::memcpy(&f, &raw, 4);
    return f;
  }
  // Goes through a signed type so that a stored 0xFFFFFFFF reads back as -1 and not as a huge
  // positive number.
  return static_cast<float>(static_cast<int32_t>(raw));
}

class Effect : public ComObject<ID3DXEffect> {
 public:
  Effect(IDirect3DDevice9* device, DWORD flags) : m_device(device), m_flags(flags) { m_device->AddRef(); }
  // Releases the saved device objects and the textures while the effect still holds its own
  // reference to the device, and gives up that reference last.
  ~Effect() override {
    ClearSaved();
    for (Param& p : m_params)
      if (p.texture) p.texture->Release();
    m_params.clear();
    m_techniques.clear();
    m_device->Release();
  }

  // Builds the effect from preprocessed lines; false with errors in diag.
  bool Build(const std::vector<SourceLine>& lines, Diagnostics* diag) {
    m_diag = diag;
    std::vector<Token> tokens = Tokenize(lines, diag);
    m_program.source = lines;
    // Tokenizing may report errors and still return tokens, so the diagnostics are checked before
    // the parser sees them.
    if (diag->Failed() || !ParseProgram(tokens, &m_program, diag)) return false;
    for (const Variable& v : m_program.globals) {
      // Static globals get no parameter: callers cannot find them by handle or name, and states
      // cannot refer to them.
      if (v.isStatic) continue;
      // Counts in double before AddParam uses size_t products and allocates the data. The limit is
      // 4,194,304 values: float4 a[2000000] needs 8,000,000 and is refused, float4x4 b[1000] needs
      // 16,000 and passes.
      if (ValueCountWide(*v.type) * (v.elements ? v.elements : 1) > (1 << 22)) {
        diag->Error(v.where.file, v.where.line, v.where.col, E_VALUE, "'" + v.name + "' is too large");
        return false;
      }
      size_t id = AddParam(v.name, v.semantic, v.type, v.elements, npos, 0);
      // Listed before InitParam runs, because names are looked up through m_top. A sampler's
      // states can therefore refer to textures declared above it, but not to ones that follow.
      m_top.push_back(id);
      if (!InitParam(id, v)) return false;
    }
    // Techniques come after the globals so that their states can refer to a parameter declared
    // anywhere in the text.
    for (const Technique& t : m_program.techniques) {
      TechniqueData td;
      td.name = t.name;
      td.annotations = AddAnnotations(t.annotations);
      for (const Pass& p : t.passes) {
        PassData pd;
        pd.name = p.name;
        pd.annotations = AddAnnotations(p.annotations);
        for (const StateAssignment& s : p.states) {
          CompiledState cs;
          if (!CompileState(s, &cs)) return false;
          pd.states.push_back(cs);
        }
        td.passes.push_back(pd);
      }
      m_techniques.push_back(td);
    }
    if (diag->Failed()) return false;
    // Flattens the passes into one numbering for the handles. Techniques with 2 and 1 passes give
    // the pairs (0,0), (0,1), (1,0).
    for (size_t i = 0; i < m_techniques.size(); ++i)
      for (size_t p = 0; p < m_techniques[i].passes.size(); ++p) m_passIndex.push_back({i, p});
    // Name pointers are filled in only now, after the last AddParam. Growth of m_params moves its
    // strings, and a short string keeps its characters inside the object, so an earlier pointer
    // would dangle. The list must not grow after this point.
    for (Param& p : m_params) {
      p.desc.Name = p.name.c_str();
      p.desc.Semantic = p.semantic.empty() ? nullptr : p.semantic.c_str();
    }
    // The bytes are never read or written; only their addresses serve as handles, in the order
    // parameters, techniques, passes. The extra byte keeps the size above zero for an empty
    // effect.
    m_handles.reset(new char[m_params.size() + m_techniques.size() + m_passIndex.size() + 1]);
    // The first technique is current until SetTechnique is called. Without techniques m_current
    // stays npos, and Begin fails.
    if (!m_techniques.empty()) m_current = 0;
    return true;
  }


  // Descriptions
  STDMETHODIMP GetDesc(D3DXEFFECT_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    d->Creator = "Vellin effect stand-in";
    d->Parameters = static_cast<UINT>(m_top.size());
    d->Techniques = static_cast<UINT>(m_techniques.size());
    d->Functions = static_cast<UINT>(m_program.functions.size());
    return S_OK;
  }
  STDMETHODIMP GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override {
    size_t p = ParamOf(h);
    if (p == npos || !d) return D3DERR_INVALIDCALL;
    *d = m_params[p].desc;
    return S_OK;
  }
  STDMETHODIMP GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* d) override {
    size_t t = TechniqueOf(h);
    if (t == npos || !d) return D3DERR_INVALIDCALL;
    d->Name = m_techniques[t].name.c_str();
    d->Passes = static_cast<UINT>(m_techniques[t].passes.size());
    d->Annotations = static_cast<UINT>(m_techniques[t].annotations.size());
    return S_OK;
  }
  // Finds the shaders by scanning the compiled states. If a pass sets the same kind of shader
  // twice, the later one is reported, which matches what applying the states in order leaves on
  // the device. The returned pointers belong to the effect.
  STDMETHODIMP GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* d) override {
    size_t p = PassOf(h);
    if (p == npos || !d) return D3DERR_INVALIDCALL;
    const PassData& pass = PassAt(p);
    d->Name = pass.name.c_str();
    d->Annotations = static_cast<UINT>(pass.annotations.size());
    d->pVertexShaderFunction = d->pPixelShaderFunction = nullptr;
    for (const CompiledState& s : pass.states) {
      if (!s.value.shader) continue;
      const DWORD* f = reinterpret_cast<const DWORD*>(s.value.shader->tokens.data());
      if (s.info->kind == StateKind::VertexShader) d->pVertexShaderFunction = f;
      if (s.info->kind == StateKind::PixelShader) d->pPixelShaderFunction = f;
    }
    return S_OK;
  }

  // Lookups
  STDMETHODIMP_(D3DXHANDLE) GetParameter(D3DXHANDLE parent, UINT index) override {
    if (!parent) return index < m_top.size() ? ParamHandle(m_top[index]) : nullptr;
    size_t p = ParamOf(parent);
    if (p == npos) return nullptr;
    const std::vector<size_t>& list = m_params[p].members;
    return index < list.size() ? ParamHandle(list[index]) : nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (!name) return nullptr;
    size_t p = parent ? ParamOf(parent) : npos;
    // A parent that was given but not found must fail here. Otherwise its npos would be read as
    // the top level and the search would return an unrelated global.
    if (parent && p == npos) return nullptr;
    size_t found = FindPath(p, name);
    return found == npos ? nullptr : ParamHandle(found);
  }
  STDMETHODIMP_(D3DXHANDLE) GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (!semantic) return nullptr;
    size_t p = parent ? ParamOf(parent) : npos;
    if (parent && p == npos) return nullptr;
    // Semantics are compared without regard to case, unlike names, and parameters without a
    // semantic are skipped. The first match in declaration order wins.
    for (size_t c : p == npos ? m_top : m_params[p].members)
      if (!m_params[c].semantic.empty() && strcasecmp(m_params[c].semantic.c_str(), semantic) == 0)
        return ParamHandle(c);
    return nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetParameterElement(D3DXHANDLE h, UINT index) override {
    size_t p = ParamOf(h);
    if (p == npos) return nullptr;
    const std::vector<size_t>& items = m_params[p].items;
    return index < items.size() ? ParamHandle(items[index]) : nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetTechnique(UINT index) override {
    return index < m_techniques.size() ? Handle(m_params.size() + index) : nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (size_t i = 0; i < m_techniques.size(); ++i)
      if (m_techniques[i].name == name) return Handle(m_params.size() + i);
    return nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetPass(D3DXHANDLE tech, UINT index) override {
    size_t t = TechniqueOf(tech);
    if (t == npos || index >= m_techniques[t].passes.size()) return nullptr;
    return PassHandle(t, index);
  }
  STDMETHODIMP_(D3DXHANDLE) GetPassByName(D3DXHANDLE tech, LPCSTR name) override {
    size_t t = TechniqueOf(tech);
    if (t == npos || !name) return nullptr;
    for (size_t i = 0; i < m_techniques[t].passes.size(); ++i)
      if (m_techniques[t].passes[i].name == name) return PassHandle(t, i);
    return nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetAnnotation(D3DXHANDLE object, UINT index) override {
    const std::vector<size_t>* list = AnnotationsOf(object);
    return list && index < list->size() ? ParamHandle((*list)[index]) : nullptr;
  }
  STDMETHODIMP_(D3DXHANDLE) GetAnnotationByName(D3DXHANDLE object, LPCSTR name) override {
    const std::vector<size_t>* list = AnnotationsOf(object);
    if (!list || !name) return nullptr;
    for (size_t a : *list)
      if (m_params[a].name == name) return ParamHandle(a);
    return nullptr;
  }

  // Values
  STDMETHODIMP SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    size_t p = ParamOf(h);
    if (p == npos || !data) return D3DERR_INVALIDCALL;
    Param& param = m_params[p];
    if (param.type->cls == D3DXPC_OBJECT) {
      if (IsTexture(param) && bytes >= sizeof(void*))
        return SetTexture(h, *static_cast<IDirect3DBaseTexture9* const*>(data));
      return D3DERR_INVALIDCALL;
    }
    // Takes whole values and no more than the parameter has. For a float4, 10 bytes write 2 values
    // and 64 bytes write 4; the values beyond the input keep what they had.
    size_t n = std::min<size_t>(bytes / 4, param.count);
    std::memcpy(&Root(p).data[param.offset], data, n * 4);
    Root(p).dirty = true;
    return S_OK;
  }
  STDMETHODIMP GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override {
    size_t p = ParamOf(h);
    if (p == npos || !data) return D3DERR_INVALIDCALL;
    Param& param = m_params[p];
    if (param.type->cls == D3DXPC_OBJECT) {
      if (param.type->type == D3DXPT_STRING && bytes >= sizeof(LPCSTR)) {
        *static_cast<LPCSTR*>(data) = param.text.c_str();
        return S_OK;
      }
      if (IsTexture(param) && bytes >= sizeof(void*)) return GetTexture(h, static_cast<IDirect3DBaseTexture9**>(data));
      return D3DERR_INVALIDCALL;
    }
    // Unlike SetValue, reading demands room for the whole parameter and writes nothing when the
    // buffer is too small.
    if (bytes < param.count * 4) return D3DERR_INVALIDCALL;
    std::memcpy(data, &Root(p).data[param.offset], param.count * 4);
    return S_OK;
  }
  // The scalar setters go through SetFloats, which converts to the stored type. Setting TRUE on a
  // float parameter thus stores 1.0f, and on an int parameter 1.
  STDMETHODIMP SetBool(D3DXHANDLE h, BOOL b) override {
    const float v = b ? 1.0f : 0.0f;
    return SetFloats(h, &v, 1);
  }
  STDMETHODIMP GetBool(D3DXHANDLE h, BOOL* b) override {
    float v = 0.0f;
    HRESULT hr = GetFloats(h, &v, 1);
    if (SUCCEEDED(hr) && b) *b = v != 0.0f;
    return b ? hr : D3DERR_INVALIDCALL;
  }
  STDMETHODIMP SetInt(D3DXHANDLE h, INT n) override {
    const float v = static_cast<float>(n);
    return SetFloats(h, &v, 1);
  }
  STDMETHODIMP GetInt(D3DXHANDLE h, INT* n) override {
    float v = 0.0f;
    HRESULT hr = GetFloats(h, &v, 1);
    if (SUCCEEDED(hr) && n) *n = static_cast<INT>(v);
    return n ? hr : D3DERR_INVALIDCALL;
  }
  STDMETHODIMP SetFloat(D3DXHANDLE h, FLOAT f) override { return SetFloats(h, &f, 1); }
  STDMETHODIMP GetFloat(D3DXHANDLE h, FLOAT* f) override { return f ? GetFloats(h, f, 1) : D3DERR_INVALIDCALL; }
  STDMETHODIMP SetFloatArray(D3DXHANDLE h, const FLOAT* f, UINT count) override {
    return f ? SetFloats(h, f, count) : D3DERR_INVALIDCALL;
  }
  STDMETHODIMP GetFloatArray(D3DXHANDLE h, FLOAT* f, UINT count) override {
    return f ? GetFloats(h, f, count) : D3DERR_INVALIDCALL;
  }
  STDMETHODIMP SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    size_t p = ParamOf(h);
    if (!v || p == npos) return D3DERR_INVALIDCALL;
    // Writes as many components as a scalar or vector has, so a float3 takes x, y and z and
    // ignores w. Other numeric classes are offered four, which SetFloats still limits to the
    // parameter's size.
    UINT columns = m_params[p].type->cls == D3DXPC_VECTOR || m_params[p].type->cls == D3DXPC_SCALAR
                       ? m_params[p].type->columns : 4;
    return SetFloats(h, &v->x, std::min(columns, 4u));
  }
  STDMETHODIMP GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
    if (!v) return D3DERR_INVALIDCALL;
    *v = D3DXVECTOR4(0, 0, 0, 0);
    size_t p = ParamOf(h);
    if (p == npos) return D3DERR_INVALIDCALL;
    return GetFloats(h, &v->x, static_cast<UINT>(std::min<size_t>(4, m_params[p].count)));
  }
  STDMETHODIMP SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override {
    size_t p = ParamOf(h);
    if (!v || p == npos) return D3DERR_INVALIDCALL;
    UINT columns = std::min(m_params[p].type->columns, 4u);
    m_scratch.clear();
    // Packs the vectors tightly, dropping unused components, because array data has no padding.
    // For float3 a[2], two vectors become 6 floats: x, y, z of the first, then x, y, z of the
    // second.
    for (UINT i = 0; i < count; ++i) m_scratch.insert(m_scratch.end(), &v[i].x, &v[i].x + columns);
    return SetFloats(h, m_scratch.data(), m_scratch.size());
  }
  STDMETHODIMP SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return Matrices(h, m, 1, false); }
  STDMETHODIMP GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
    size_t p = ParamOf(h);
    if (!m || p == npos) return D3DERR_INVALIDCALL;
    const Type& t = *m_params[p].type;
    std::vector<float> values(m_params[p].count);
    GetFloats(h, values.data(), static_cast<UINT>(values.size()));
    // Starts from identity so cells outside the parameter's rows and columns have usable values. A
    // float3x3 fills the upper left part and leaves m[3][3] at 1.
    D3DXMatrixIdentity(m);
    for (UINT r = 0; r < t.rows && r < 4; ++r)
      for (UINT c = 0; c < t.columns && c < 4; ++c)
        if (r * t.columns + c < values.size()) m->m[r][c] = values[r * t.columns + c];
    return S_OK;
  }
  STDMETHODIMP SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
    return Matrices(h, m, count, false);
  }
  STDMETHODIMP SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return Matrices(h, m, 1, true); }
  STDMETHODIMP SetString(D3DXHANDLE h, LPCSTR s) override {
    size_t p = ParamOf(h);
    if (p == npos || !s || m_params[p].type->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    m_params[p].text = s;
    return S_OK;
  }
  STDMETHODIMP GetString(D3DXHANDLE h, LPCSTR* s) override {
    size_t p = ParamOf(h);
    if (p == npos || !s || m_params[p].type->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    *s = m_params[p].text.c_str();
    return S_OK;
  }
  STDMETHODIMP SetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 texture) override {
    size_t p = ParamOf(h);
    if (p == npos || !IsTexture(m_params[p])) return D3DERR_INVALIDCALL;
    Param& param = m_params[p];
    // The new texture is referenced before the old one is released. If both are the same object
    // and the effect holds the last reference, the other order would destroy it in between.
    if (texture) texture->AddRef();
    if (param.texture) param.texture->Release();
    param.texture = texture;
    param.dirty = true;
    return S_OK;
  }
  STDMETHODIMP GetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9* texture) override {
    size_t p = ParamOf(h);
    if (p == npos || !texture || !IsTexture(m_params[p])) return D3DERR_INVALIDCALL;
    *texture = m_params[p].texture;
    // The caller receives a reference of its own and has to release it; the effect keeps the one
    // it holds.
    if (*texture) (*texture)->AddRef();
    return S_OK;
  }

  // Techniques
  STDMETHODIMP SetTechnique(D3DXHANDLE h) override {
    size_t t = TechniqueOf(h);
    if (t == npos) return D3DERR_INVALIDCALL;
    m_current = t;
    return S_OK;
  }
  STDMETHODIMP_(D3DXHANDLE) GetCurrentTechnique() override {
    return m_current == npos ? nullptr : Handle(m_params.size() + m_current);
  }
  STDMETHODIMP ValidateTechnique(D3DXHANDLE h) override {
    size_t t = TechniqueOf(h);
    if (t == npos) return D3DERR_INVALIDCALL;
    return Valid(t) ? S_OK : D3DERR_INVALIDCALL;
  }
  // A null handle starts at the first technique, another handle at the one after it. Running out
  // of techniques is not an error: the result is S_OK with next set to null, which callers must
  // test for.
  STDMETHODIMP FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
    if (!next) return D3DERR_INVALIDCALL;
    *next = nullptr;
    size_t start = 0;
    if (h) {
      size_t t = TechniqueOf(h);
      if (t == npos) return D3DERR_INVALIDCALL;
      start = t + 1;
    }
    for (size_t t = start; t < m_techniques.size(); ++t)
      if (Valid(t)) {
        *next = Handle(m_params.size() + t);
        return S_OK;
      }
    return S_OK;
  }
  STDMETHODIMP_(BOOL) IsParameterUsed(D3DXHANDLE h, D3DXHANDLE tech) override {
    size_t p = ParamOf(h), t = TechniqueOf(tech);
    if (p == npos || t == npos) return FALSE;
    // Compares roots, so asking about one element or member answers for the whole global it
    // belongs to.
    size_t root = m_params[p].root;
    for (const PassData& pass : m_techniques[t].passes)
      for (const CompiledState& s : pass.states) {
        if (s.value.fromParam && m_params[s.value.param].root == root) return TRUE;
        // A shader refers to parameters by name through its constant table, so the root's name is
        // looked up there instead of an index being compared.
        if (s.value.shader && s.value.shader->hasTable &&
            s.value.shader->table.Find(ConstantTree::npos, m_params[root].name) != ConstantTree::npos)
          return TRUE;
      }
    return FALSE;
  }

  // Applying
  STDMETHODIMP Begin(UINT* passes, DWORD flags) override {
    // Begin calls do not nest: a second one fails until End, since it would record the effect's
    // own states as the ones to put back.
    if (m_current == npos || m_begun) return D3DERR_INVALIDCALL;
    m_begun = true;
    // Stored before Save runs, because Save reads the flags from m_beginFlags to decide whether
    // shader and sampler states are recorded.
    m_beginFlags = flags;
    ClearSaved();
    if (!(flags & D3DXFX_DONOTSAVESTATE)) Save();
    if (passes) *passes = static_cast<UINT>(m_techniques[m_current].passes.size());
    return S_OK;
  }
  // Applies the states in the order they were written. A failing state does not stop the rest; the
  // last failure is returned, and the pass stays open, so EndPass or End is still needed.
  STDMETHODIMP BeginPass(UINT pass) override {
    if (!m_begun || m_pass != npos || pass >= m_techniques[m_current].passes.size()) return D3DERR_INVALIDCALL;
    m_pass = pass;
    // Forgets the shaders of the previous pass. Otherwise CommitChanges would push constants for
    // them during a pass that sets no shader of its own.
    m_boundVertex.reset();
    m_boundPixel.reset();
    HRESULT result = S_OK;
    for (const CompiledState& s : m_techniques[m_current].passes[pass].states) {
      HRESULT hr = Apply(s);
      if (FAILED(hr)) result = hr;
    }
    // The states just applied read current parameter values, so changes made before this pass need
    // no commit. From here on the flags mark what changes inside the pass.
    for (Param& p : m_params) p.dirty = false;
    return result;
  }
  // Brings the device up to date after parameters change inside a pass. Ordinary states are
  // applied again when their parameter's root is dirty; shaders stay bound, and just their changed
  // constants are written.
  STDMETHODIMP CommitChanges() override {
    if (m_pass == npos) return D3DERR_INVALIDCALL;
    for (const CompiledState& s : m_techniques[m_current].passes[m_pass].states) {
      bool shader = s.info->kind == StateKind::VertexShader || s.info->kind == StateKind::PixelShader;
      if (!shader && s.value.fromParam && m_params[m_params[s.value.param].root].dirty) Apply(s);
    }
    if (m_boundVertex) PushConstants(*m_boundVertex, true);
    if (m_boundPixel) PushConstants(*m_boundPixel, true);
    for (Param& p : m_params) p.dirty = false;
    return S_OK;
  }
  STDMETHODIMP EndPass() override {
    if (m_pass == npos) return D3DERR_INVALIDCALL;
    m_pass = npos;
    return S_OK;
  }
  // Also closes a pass that is still open. When Begin was told not to save state, the saved list
  // is empty and Restore changes nothing on the device.
  STDMETHODIMP End() override {
    if (!m_begun) return D3DERR_INVALIDCALL;
    m_pass = npos;
    m_begun = false;
    Restore();
    return S_OK;
  }
  STDMETHODIMP GetDevice(LPDIRECT3DDEVICE9* device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = m_device;
    m_device->AddRef();
    return S_OK;
  }
  // The effect holds no default-pool resources of its own.
  STDMETHODIMP OnLostDevice() override { return S_OK; }
  STDMETHODIMP OnResetDevice() override { return S_OK; }

 private:
  // ---- building ----
  size_t AddParam(const std::string& name, const std::string& semantic, const TypePtr& type, UINT elements,
                  size_t root, size_t offset, int depth = 0) {
    size_t id = m_params.size();
    m_params.emplace_back();
    {
      // This reference lives in its own block because the recursive calls below grow m_params and
      // would leave it dangling. After the block the parameter is reached through its index.
      Param& p = m_params[id];
      p.name = name;
      p.semantic = semantic;
      p.type = type;
      p.elements = elements;
      p.root = root == npos ? id : root;
      p.offset = offset;
      p.count = ValueCount(*type) * (elements ? elements : 1);
      D3DXPARAMETER_DESC& d = p.desc;
      d.Class = type->cls;
      d.Type = type->type;
      d.Rows = type->cls == D3DXPC_OBJECT ? 0 : type->rows;
      d.Columns = type->cls == D3DXPC_OBJECT ? 0 : type->columns;
      d.Elements = elements;
      d.StructMembers = static_cast<UINT>(type->members.size());
      d.Bytes = static_cast<UINT>(type->cls == D3DXPC_OBJECT ? sizeof(void*) * (elements ? elements : 1) : p.count * 4);
      if (root == npos) {
        p.data.assign(p.count, 0);
        LeafTypes(*type, elements, &p.leafTypes);
      }
    }
    // Limits nesting and the total number of parameters. A parameter at the limit still has its
    // values and can be set as a whole, but gets no element or member handles.
    if (depth > 8 || m_params.size() > 100000) return id;
    size_t per = ValueCount(*type);
    if (elements) {
      for (UINT e = 0; e < elements; ++e) {
        // Example: for struct { float3 a; float b[2]; } s[2], per is 5. Element 1 starts at offset
        // 5, its a covers 5 to 7, and its b starts at 8 with b[1] at 9.
        size_t item = AddParam(name, semantic, type, 0, m_params[id].root, offset + e * per, depth + 1);
        m_params[id].items.push_back(item);
      }
    } else if (type->cls == D3DXPC_STRUCT) {
      size_t at = offset;
      for (const Member& m : type->members) {
        size_t member = AddParam(m.name, m.semantic, m.type, m.elements, m_params[id].root, at, depth + 1);
        m_params[id].members.push_back(member);
        // Moves past the whole member including its array elements. Object members have a count of
        // 0, so the next member keeps the same offset.
        at += ValueCount(*m.type) * (m.elements ? m.elements : 1);
      }
    }
    return id;
  }

  // Each annotation becomes a root parameter with its own data. It is not put in m_top, so a
  // lookup by name at the top level does not find it.
  std::vector<size_t> AddAnnotations(const std::vector<Annotation>& list) {
    std::vector<size_t> ids;
    for (const Annotation& a : list) {
      size_t id = AddParam(a.name, std::string(), a.type, 0, npos, 0);
      m_params[id].desc.Flags = D3DX_PARAMETER_ANNOTATION;
      SetInitial(id, a.value);
      ids.push_back(id);
    }
    return ids;
  }

  // Fills a root's data from initializer tokens. Neighbouring string literals are joined into one
  // text. With fewer numbers than values the rest stay 0, surplus numbers are dropped, and an
  // initializer NumbersOf cannot read leaves the zeros.
  void SetInitial(size_t id, const std::vector<Token>& value) {
    Param& p = m_params[id];
    if (p.type->type == D3DXPT_STRING) {
      for (const Token& t : value)
        if (t.kind == Token::String) p.text += t.text;
      return;
    }
    std::vector<float> numbers;
    if (p.count && NumbersOf(value, &numbers))
      for (size_t i = 0; i < numbers.size() && i < p.data.size(); ++i) p.data[i] = FromFloat(numbers[i], p.leafTypes[i]);
  }

  bool InitParam(size_t id, const Variable& v) {
    // AddAnnotations grows m_params, so it finishes before the loop body indexes the parameter; a
    // reference to it taken earlier would be invalid.
    for (size_t a : AddAnnotations(v.annotations)) m_params[id].annotations.push_back(a);
    m_params[id].desc.Annotations = static_cast<UINT>(m_params[id].annotations.size());
    if (v.isShared) m_params[id].desc.Flags |= D3DX_PARAMETER_SHARED;
    const Type& t = *v.type;
    if (t.type == D3DXPT_VERTEXSHADER || t.type == D3DXPT_PIXELSHADER) {
      // A shader parameter may be declared without a value; its shader pointer then stays null.
      if (v.initializer.empty()) return true;
      ShaderPtr shader;
      if (!CompileShader(v.initializer, t.type == D3DXPT_VERTEXSHADER, v.where, &shader)) return false;
      m_params[id].shader = shader;
      return true;
    }
    if (t.type >= D3DXPT_SAMPLER && t.type <= D3DXPT_SAMPLERCUBE) {
      std::vector<CompiledState> states;
      for (const StateAssignment& s : v.samplerStates) {
        CompiledState cs;
        if (!CompileState(s, &cs)) return false;
        // CompileState accepts states of any kind, so a sampler block has to reject the others
        // here, such as render states. ApplySampler relies on this, as it treats whatever is not a
        // texture as a sampler state.
        if (cs.info->kind != StateKind::Sampler && cs.info->kind != StateKind::Texture) {
          m_diag->Error(s.where.file, s.where.line, s.where.col, E_STATE,
                        "'" + s.name + "' is not a sampler state");
          return false;
        }
        states.push_back(cs);
      }
      m_params[id].samplerStates = states;
      return true;
    }
    SetInitial(id, v.initializer);
    return true;
  }

  size_t FindParamByName(const std::string& name) const {
    for (size_t p : m_top)
      if (m_params[p].name == name) return p;
    return npos;
  }

  // A parameter named by "<name>", "(name)" or "name".
  size_t ReferencedParam(const std::vector<Token>& value) const {
    size_t b = 0, e = value.size();
    while (e - b >= 3 && ((value[b].text == "<" && value[e - 1].text == ">") ||
                          (value[b].text == "(" && value[e - 1].text == ")"))) {
      ++b;
      --e;
    }
    if (e - b != 1 || value[b].kind != Token::Ident) return npos;
    return FindParamByName(value[b].text);
  }

  // Builds a shader from an asm block or a compile expression, then creates its device object.
  // Text errors are reported and return false; a shader the device refuses does not fail the
  // build.
  bool CompileShader(const std::vector<Token>& value, bool vertex, const Token& where, ShaderPtr* out) {
    auto shader = std::make_shared<ShaderObject>();
    shader->vertex = vertex;
    if (value.size() == 1 && value[0].kind == Token::Asm) {
      std::vector<SourceLine> lines;
      size_t pos = 0;
      int line = value[0].line;
      const std::string& text = value[0].text;
      // Splits the asm block into lines numbered from where the block starts, so assembler errors
      // point into the effect text. The condition is <= so that text after the last newline, even
      // if empty, still forms a line.
      while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back({text.substr(pos, end - pos), value[0].file, line++});
        pos = end + 1;
      }
      if (!Assemble(lines, &shader->tokens, m_diag, value[0].file)) return false;
    } else if (!value.empty() && value[0].text == "compile") {
      if (value.size() < 4 || value[1].kind != Token::Ident || value[2].kind != Token::Ident || value[3].text != "(") {
        m_diag->Error(value[0].file, value[0].line, value[0].col, E_VALUE, "compile profile function() expected");
        return false;
      }
      if (!CompileEntry(m_program, value[2].text, value[1].text, m_flags, value[1], &shader->tokens, m_diag))
        return false;
      // Literal arguments give the uniform parameters of the entry point their values.
      const Function* fn = nullptr;
      for (const Function& f : m_program.functions)
        if (f.name == value[2].text) fn = &f;
      // Splits the call's arguments at commas outside inner parentheses. In "compile vs_2_0
      // Main(float2(1, 2), 3)" the comma inside float2 sees depth 1, so there are two arguments.
      // The closing parenthesis met at depth 0 ends the list.
      std::vector<std::vector<Token>> args(1);
      int depth = 0;
      for (size_t i = 4; i < value.size(); ++i) {
        if (value[i].text == "(") ++depth;
        if (value[i].text == ")" && depth-- == 0) break;
        if (value[i].text == "," && depth == 0) args.emplace_back();
        else args.back().push_back(value[i]);
      }
      size_t arg = 0;
      for (const Parameter& p : fn ? fn->params : std::vector<Parameter>()) {
        // Arguments are matched to the uniform parameters alone, in order. For Main(float4 p :
        // POSITION, uniform float k) called with (2), the 2 belongs to k and is stored as "$k".
        if (!p.uniform) continue;
        std::vector<float> numbers;
        if (arg < args.size() && NumbersOf(args[arg], &numbers)) shader->literalArgs["$" + p.name] = numbers;
        // Advances even when the argument is not numeric, so the arguments after it stay lined up
        // with their parameters.
        ++arg;
      }
    } else {
      m_diag->Error(where.file, where.line, where.col, E_VALUE, "shader expected (compile or asm)");
      return false;
    }
    // The version token decides what kind of code this is. The check keeps a pixel shader from
    // being handed to CreateVertexShader and the reverse.
    if ((vertex && !IsVertexVersion(shader->tokens[0])) || (!vertex && !IsPixelVersion(shader->tokens[0]))) {
      m_diag->Error(where.file, where.line, where.col, E_VALUE,
                    std::string("a ") + (vertex ? "vertex" : "pixel") + " shader is expected here");
      return false;
    }
    shader->hasTable = shader->table.Read(reinterpret_cast<const DWORD*>(shader->tokens.data()));
    const DWORD* code = reinterpret_cast<const DWORD*>(shader->tokens.data());
    if (vertex) {
      IDirect3DVertexShader9* vs = nullptr;
      // A refusal leaves object null. The effect still loads, and Valid later reports techniques
      // that use the shader as not valid, which lets a caller pick a fallback technique.
      if (SUCCEEDED(m_device->CreateVertexShader(code, &vs))) shader->object = vs;
    } else {
      IDirect3DPixelShader9* ps = nullptr;
      if (SUCCEEDED(m_device->CreatePixelShader(code, &ps))) shader->object = ps;
    }
    *out = shader;
    return true;
  }

  // Resolves one assignment to a state record and a value. The order of the tests matters: a
  // parameter reference is tried before symbolic names, so a parameter with the same name as a
  // symbolic value takes precedence.
  bool CompileState(const StateAssignment& s, CompiledState* out) {
    const StateInfo* info = FindState(s.name);
    const Token& at = s.value.empty() ? s.where : s.value[0];
    if (!info) {
      m_diag->Error(s.where.file, s.where.line, s.where.col, E_STATE, "unrecognized state '" + s.name + "'");
      return false;
    }
    out->info = info;
    out->index = s.index;
    Value& v = out->value;
    if (s.value.empty()) {
      m_diag->Error(at.file, at.line, at.col, E_VALUE, "value expected for '" + s.name + "'");
      return false;
    }
    if (info->value == ValueKind::Shader) {
      std::string first = Lower(s.value[0].text);
      // Leaves the shader pointer null on purpose. Apply passes that null on to the device, which
      // unbinds the shader.
      if (s.value.size() == 1 && (first == "null" || first == "0")) return true;
      size_t p = ReferencedParam(s.value);
      if (p != npos) {
        // Shares the parameter's compiled shader instead of compiling again. The value does not
        // count as fromParam, so CommitChanges handles it through the bound shader.
        v.shader = m_params[p].shader;
        return true;
      }
      return CompileShader(s.value, info->kind == StateKind::VertexShader, at, &v.shader);
    }
    size_t p = ReferencedParam(s.value);
    if (p != npos) {
      v.fromParam = true;
      v.param = p;
      return true;
    }
    if (info->value == ValueKind::Object) {
      if (s.value.size() == 1 && Lower(s.value[0].text) == "null") return true;
      m_diag->Error(at.file, at.line, at.col, E_UNDECLARED, "undeclared identifier in '" + s.name + "'");
      return false;
    }
    if (info->value == ValueKind::Vector || info->value == ValueKind::Matrix) {
      if (!NumbersOf(s.value, &v.floats) || v.floats.empty()) {
        m_diag->Error(at.file, at.line, at.col, E_VALUE, "numbers or a parameter expected for '" + s.name + "'");
        return false;
      }
      return true;
    }
    // A symbolic value, names joined by "|", or a number.
    DWORD value = 0;
    for (size_t i = 0; i < s.value.size(); ++i) {
      const Token& t = s.value[i];
      if (t.text == "|" || t.text == "(" || t.text == ")") continue;
      DWORD part = 0;
      bool negative = false;
      const Token* n = &t;
      if (t.text == "-" && i + 1 < s.value.size()) {
        negative = true;
        n = &s.value[++i];
      }
      if (n->kind == Token::Ident && NamedValue(info->value, n->text, &part)) {
      } else if (n->kind == Token::Number) {
        std::string text = n->text;
        bool isFloat = text.find_first_of(".eE") != std::string::npos && text.compare(0, 2, "0x") != 0;
        while (!text.empty() && std::strchr("fFhHlLuU", text.back())) text.pop_back();
        // Render and sampler states carry floats as their bit pattern in a DWORD, so 0.5 becomes
        // 0x3F000000.
        if (info->value == ValueKind::Float) {
          float f = std::strtof(text.c_str(), nullptr);
          if (negative) f = -f;
          std::memcpy(&part, &f, 4);
        } else if (isFloat) {
          part = static_cast<DWORD>(static_cast<int64_t>(std::strtof(text.c_str(), nullptr)) * (negative ? -1 : 1));
        } else {
          part = static_cast<DWORD>(std::strtoull(text.c_str(), nullptr, 0));
          if (negative) part = 0u - part;
        }
      } else {
        m_diag->Error(n->file, n->line, n->col, E_VALUE,
                      "invalid value '" + n->text + "' for state '" + s.name + "'");
        return false;
      }
      // Combines flag names: parts 1 and 2 joined by "|" give 3. The separators and parentheses
      // were skipped above, so a single value is just combined with 0.
      value |= part;
    }
    v.literal = value;
    return true;
  }

  // ---- applying ----
  Param& Root(size_t p) { return m_params[m_params[p].root]; }

  // A parameter's values as floats, in room the effect keeps from call to call (valid until the
  // next call).
  const std::vector<float>& FloatsOf(size_t p) {
    const Param& param = m_params[p];
    const Param& root = m_params[param.root];
    m_floats.resize(param.count);
    for (size_t i = 0; i < param.count; ++i)
      m_floats[i] = ToFloat(root.data[param.offset + i], root.leafTypes[param.offset + i]);
    return m_floats;
  }

  // Yields the DWORD for a device state, reading a parameter's first value at the moment of the
  // call. A parameter without values gives 0.
  DWORD StateValue(const CompiledState& s) const {
    if (!s.value.fromParam) return s.value.literal;
    const Param& param = m_params[s.value.param];
    if (!param.count) return 0;
    const Param& root = m_params[param.root];
    uint32_t raw = root.data[param.offset];
    D3DXPARAMETER_TYPE type = root.leafTypes[param.offset];
    if (type != D3DXPT_FLOAT || s.info->value == ValueKind::Float) return raw;
    // An integer state fed by a float parameter gets the truncated number, 2.7 as 2. The step
    // through int64_t matters for negatives: -1.0 becomes 0xFFFFFFFF, while a direct cast to an
    // unsigned type is undefined.
    return static_cast<DWORD>(static_cast<int64_t>(ToFloat(raw, type)));
  }

  static bool IsTexture(const Param& p) { return p.type->type >= D3DXPT_TEXTURE && p.type->type <= D3DXPT_TEXTURECUBE; }

  // The reference stays with the parameter. A state written as null has no parameter and yields a
  // null texture, which clears the stage.
  IDirect3DBaseTexture9* TextureOf(const CompiledState& s) const {
    return s.value.fromParam ? m_params[m_params[s.value.param].root].texture : nullptr;
  }

  // Sets a sampler parameter's states on one stage. The stage comes from the caller, either a pass
  // state's index or a shader's sampler register, so one sampler parameter can serve several
  // stages.
  void ApplySampler(size_t p, DWORD stage) {
    for (const CompiledState& s : m_params[p].samplerStates) {
      if (s.info->kind == StateKind::Texture) m_device->SetTexture(stage, TextureOf(s));
      else m_device->SetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(s.info->state), StateValue(s));
    }
  }

  static DWORD Stage(const CompiledState& s) { return s.index < 0 ? 0 : static_cast<DWORD>(s.index); }

  HRESULT Apply(const CompiledState& s) {
    switch (s.info->kind) {
      case StateKind::Render:
        return m_device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.info->state), StateValue(s));
      case StateKind::Stage:
        return m_device->SetTextureStageState(Stage(s), static_cast<D3DTEXTURESTAGESTATETYPE>(s.info->state),
                                              StateValue(s));
      case StateKind::Sampler:
        return m_device->SetSamplerState(Stage(s), static_cast<D3DSAMPLERSTATETYPE>(s.info->state), StateValue(s));
      case StateKind::Texture: return m_device->SetTexture(Stage(s), TextureOf(s));
      case StateKind::SamplerObject:
        if (s.value.fromParam) ApplySampler(s.value.param, Stage(s));
        return S_OK;
      case StateKind::VertexShader: {
        const ShaderPtr& sh = s.value.shader;
        // Remembered so that CommitChanges can push changed constants to this shader later in the
        // pass. A null shader clears it.
        m_boundVertex = sh;
        HRESULT hr = m_device->SetVertexShader(sh ? static_cast<IDirect3DVertexShader9*>(sh->object) : nullptr);
        // Binding writes the full set of constants, dirty or not, because the registers may still
        // hold another shader's values.
        if (sh) PushConstants(*sh, false);
        return hr;
      }
      case StateKind::PixelShader: {
        const ShaderPtr& sh = s.value.shader;
        m_boundPixel = sh;
        HRESULT hr = m_device->SetPixelShader(sh ? static_cast<IDirect3DPixelShader9*>(sh->object) : nullptr);
        if (sh) PushConstants(*sh, false);
        return hr;
      }
      case StateKind::VertexConstF:
      case StateKind::PixelConstF: {
        const std::vector<float>& from = s.value.fromParam ? FloatsOf(s.value.param) : s.value.floats;
        std::vector<float>& values = m_registers;
        // Copied out of FloatsOf's shared buffer so that padding does not alter it. The device
        // takes whole registers of four floats: 5 values are padded with zeros to 8 and written as
        // 2 registers.
        values.assign(from.begin(), from.end());
        values.resize((values.size() + 3) / 4 * 4, 0.0f);
        if (values.empty()) return S_OK;
        UINT n = static_cast<UINT>(values.size() / 4);
        return s.info->kind == StateKind::VertexConstF ? m_device->SetVertexShaderConstantF(Stage(s), values.data(), n)
                                                       : m_device->SetPixelShaderConstantF(Stage(s), values.data(), n);
      }
      case StateKind::Transform: {
        const std::vector<float>& values = s.value.fromParam ? FloatsOf(s.value.param) : s.value.floats;
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        for (size_t i = 0; i < values.size() && i < 16; ++i) m.m[i / 4][i % 4] = values[i];
        // The index selects a transform counted from the base state, so base 16 with index 2 sets
        // transform 18. Save forms the same sum, and the two must agree for End to put back the
        // right matrix.
        return m_device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(s.info->state + Stage(s)), &m);
      }
    }
    return S_OK;
  }

  // Writes the parameters a shader's constant table names into its registers, and sets up the
  // samplers it uses.
  void PushConstants(const ShaderObject& shader, bool onlyDirty) {
    if (!shader.hasTable) return;
    ConstantTree::Writes& writes = m_writes;
    writes.clear();
    const ConstantTree& table = shader.table;
    for (size_t top : table.TopLevel()) {
      const ConstantNode& node = table.Nodes()[top];
      if (node.name.empty()) continue;
      // Names starting with '$' are uniform parameters of the entry point. Their values were fixed
      // by the compile expression, so they are written when the shader is bound and skipped on a
      // commit.
      if (node.name[0] == '$') {
        auto arg = shader.literalArgs.find(node.name);
        if (arg != shader.literalArgs.end() && !onlyDirty)
          table.Fill(top, arg->second.data(), arg->second.size(), &writes);
        continue;
      }
      size_t p = FindParamByName(node.name);
      if (p == npos || (onlyDirty && !m_params[p].dirty)) continue;
      if (node.desc.RegisterSet == D3DXRS_SAMPLER) {
        // Vertex shader samplers sit in a separate range of device stages. Register 1 of a vertex
        // shader becomes D3DVERTEXTEXTURESAMPLER0 + 1, while register 1 of a pixel shader is stage
        // 1.
        DWORD stage = node.desc.RegisterIndex + (shader.vertex ? D3DVERTEXTEXTURESAMPLER0 : 0);
        ApplySampler(p, stage);
        continue;
      }
      const std::vector<float>& values = FloatsOf(p);
      // The floats lie in the buffer the next parameter overwrites, so Fill has to take what it
      // needs during this call. The writes are gathered first and sent to the device together
      // after the loop.
      table.Fill(top, values.data(), values.size(), &writes);
    }
    table.Send(m_device, writes);
  }

  // Checks a technique against the device without applying it: each shader must have a device
  // object and a version within the limit, and texture stage states must stay below
  // MaxTextureBlendStages.
  bool Valid(size_t t) {
    D3DCAPS9 caps{};
    m_device->GetDeviceCaps(&caps);
    D3DDEVICE_CREATION_PARAMETERS cp{};
    m_device->GetCreationParameters(&cp);
    // With software vertex processing the limit is 3.0 whatever the hardware reports. Just the low
    // 16 bits are compared, as the high part of a version token marks the shader kind: 0xFFFE0200
    // becomes 0x0200.
    DWORD vsLimit = (cp.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? 0x0300 : caps.VertexShaderVersion & 0xFFFF;
    DWORD psLimit = caps.PixelShaderVersion & 0xFFFF;
    for (const PassData& pass : m_techniques[t].passes)
      for (const CompiledState& s : pass.states) {
        const ShaderPtr& sh = s.value.shader;
        if (s.info->kind == StateKind::VertexShader && sh && (!sh->object || (sh->tokens[0] & 0xFFFF) > vsLimit))
          return false;
        if (s.info->kind == StateKind::PixelShader && sh && (!sh->object || (sh->tokens[0] & 0xFFFF) > psLimit))
          return false;
        if (s.info->kind == StateKind::Stage && Stage(s) >= caps.MaxTextureBlendStages) return false;
      }
    return true;
  }

  // A device value Begin saved and End puts back.
  enum class SavedKind { Render, Stage, Sampler, Texture, VertexShader, PixelShader, Transform };
  struct Saved {
    SavedKind kind;
    DWORD stage = 0, state = 0, value = 0;
    D3DMATRIX matrix{};
    IUnknown* object = nullptr;  // the texture or shader, held until it is put back
  };

  // Tells whether a state is already recorded, so that one set by several passes is stored once.
  // Kinds that need no stage or state number use 0 for it, both when saving and when asking.
  bool IsSaved(SavedKind kind, DWORD stage, DWORD state) const {
    for (const Saved& s : m_saved)
      if (s.kind == kind && s.stage == stage && s.state == state) return true;
    return false;
  }

  // Sets the recorded values first and releases the held objects afterwards through ClearSaved, so
  // each texture or shader is still alive when it is handed back to the device.
  void Restore() {
    IDirect3DDevice9* d = m_device;
    for (const Saved& s : m_saved) {
      switch (s.kind) {
        case SavedKind::Render: d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), s.value); break;
        case SavedKind::Stage:
          d->SetTextureStageState(s.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(s.state), s.value);
          break;
        case SavedKind::Sampler: d->SetSamplerState(s.stage, static_cast<D3DSAMPLERSTATETYPE>(s.state), s.value); break;
        case SavedKind::Texture: d->SetTexture(s.stage, static_cast<IDirect3DBaseTexture9*>(s.object)); break;
        case SavedKind::VertexShader: d->SetVertexShader(static_cast<IDirect3DVertexShader9*>(s.object)); break;
        case SavedKind::PixelShader: d->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s.object)); break;
        case SavedKind::Transform: d->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(s.state), &s.matrix); break;
      }
    }
    ClearSaved();
  }

  void ClearSaved() {
    for (Saved& s : m_saved)
      if (s.object) s.object->Release();
    m_saved.clear();  // keeps its room for the next Begin
  }

  // Remembers the device's values of every state the current technique sets; End puts them back.
  void Save() {
    IDirect3DDevice9* d = m_device;
    const bool shaders = !(m_beginFlags & D3DXFX_DONOTSAVESHADERSTATE);
    const bool samplers = !(m_beginFlags & D3DXFX_DONOTSAVESAMPLERSTATE);
    // Covers both sampler states written in a pass and those inside sampler parameters. The
    // sampler flag turns off these states alone; textures are still recorded.
    auto saveSampler = [&](DWORD stage, DWORD state) {
      if (!samplers || IsSaved(SavedKind::Sampler, stage, state)) return;
      Saved v{SavedKind::Sampler, stage, state};
      d->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state), &v.value);
      m_saved.push_back(v);
    };
    auto saveTexture = [&](DWORD stage) {
      if (IsSaved(SavedKind::Texture, stage, 0)) return;
      IDirect3DBaseTexture9* tex = nullptr;
      // The device returns the texture with a reference added. The saved entry keeps it until
      // ClearSaved, so the texture survives even if the application releases it between Begin and
      // End.
      d->GetTexture(stage, &tex);
      Saved v{SavedKind::Texture, stage};
      v.object = tex;
      m_saved.push_back(v);
    };
    auto saveSamplerObject = [&](size_t p, DWORD stage) {
      for (const CompiledState& s : m_params[p].samplerStates) {
        if (s.info->kind == StateKind::Texture) saveTexture(stage);
        else saveSampler(stage, s.info->state);
      }
    };
    // Walks all passes of the technique, not just the first, because Begin runs once for them and
    // End has to undo whatever any of them changed.
    for (const PassData& pass : m_techniques[m_current].passes)
      for (const CompiledState& s : pass.states) {
        DWORD stage = Stage(s), state = s.info->state;
        switch (s.info->kind) {
          case StateKind::Render:
            if (!IsSaved(SavedKind::Render, 0, state)) {
              Saved v{SavedKind::Render, 0, state};
              d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &v.value);
              m_saved.push_back(v);
            }
            break;
          case StateKind::Stage:
            if (!IsSaved(SavedKind::Stage, stage, state)) {
              Saved v{SavedKind::Stage, stage, state};
              d->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), &v.value);
              m_saved.push_back(v);
            }
            break;
          case StateKind::Sampler: saveSampler(stage, state); break;
          case StateKind::Texture: saveTexture(stage); break;
          case StateKind::SamplerObject:
            if (s.value.fromParam) saveSamplerObject(s.value.param, stage);
            break;
          case StateKind::VertexShader:
          case StateKind::PixelShader: {
            bool vertex = s.info->kind == StateKind::VertexShader;
            // PushConstants sets up samplers named in the shader's table, though no state in the
            // pass mentions them, so they are recorded here too. This comes before the test of the
            // shader flag and happens even when the shaders themselves are not saved.
            if (s.value.shader && s.value.shader->hasTable)
              for (size_t top : s.value.shader->table.TopLevel()) {
                const ConstantNode& n = s.value.shader->table.Nodes()[top];
                size_t p = FindParamByName(n.name);
                if (n.desc.RegisterSet == D3DXRS_SAMPLER && p != npos)
                  saveSamplerObject(p, n.desc.RegisterIndex + (vertex ? D3DVERTEXTEXTURESAMPLER0 : 0));
              }
            const SavedKind kind = vertex ? SavedKind::VertexShader : SavedKind::PixelShader;
            if (!shaders || IsSaved(kind, 0, 0)) break;
            Saved v{kind};
            if (vertex) {
              IDirect3DVertexShader9* vs = nullptr;
              d->GetVertexShader(&vs);
              v.object = vs;
            } else {
              IDirect3DPixelShader9* ps = nullptr;
              d->GetPixelShader(&ps);
              v.object = ps;
            }
            m_saved.push_back(v);
            break;
          }
          case StateKind::Transform: {
            // The summed transform number is stored as the state with stage 0, since Restore
            // passes the state to SetTransform as it is.
            const DWORD ts = state + stage;
            if (!IsSaved(SavedKind::Transform, 0, ts)) {
              Saved v{SavedKind::Transform, 0, ts};
              d->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(ts), &v.matrix);
              m_saved.push_back(v);
            }
            break;
          }
          default: break;
        }
      }
  }

  // ---- handles ----
  D3DXHANDLE Handle(size_t i) const { return m_handles.get() + i; }
  D3DXHANDLE ParamHandle(size_t p) const { return Handle(p); }
  // Searches the flat pass list for the technique and pass pair. With 10 parameters, 2 techniques
  // and passes (0,0), (0,1), (1,0), the pass (1,0) has slot 10 + 2 + 2 = 14.
  D3DXHANDLE PassHandle(size_t t, size_t p) const {
    for (size_t i = 0; i < m_passIndex.size(); ++i)
      if (m_passIndex[i] == std::make_pair(t, p)) return Handle(m_params.size() + m_techniques.size() + i);
    return nullptr;
  }
  // Index into the handle space, or npos for a pointer that is not one of ours.
  size_t Slot(D3DXHANDLE h) const {
    // A handle may point to unrelated memory, such as a name string. The built-in < gives no
    // reliable order for such pointers, while std::less does.
    std::less<const char*> before;
    const char* base = m_handles.get();
    size_t total = m_params.size() + m_techniques.size() + m_passIndex.size();
    if (!h || before(h, base) || !before(h, base + total)) return npos;
    return static_cast<size_t>(h - base);
  }
  // D3DXHANDLE is a string pointer, so callers may pass a name or path instead of a handle. A
  // handle that belongs to a technique or pass gives npos at once and must not go on to the name
  // search, because the bytes behind handles are not text.
  size_t ParamOf(D3DXHANDLE h) const {
    size_t s = Slot(h);
    if (s != npos) return s < m_params.size() ? s : npos;
    return h ? FindPath(npos, h) : npos;
  }
  size_t TechniqueOf(D3DXHANDLE h) const {
    size_t s = Slot(h);
    if (s != npos) return s >= m_params.size() && s < m_params.size() + m_techniques.size() ? s - m_params.size() : npos;
    if (!h) return npos;
    for (size_t i = 0; i < m_techniques.size(); ++i)
      if (m_techniques[i].name == h) return i;
    return npos;
  }
  // Passes are accepted by handle alone; a name would be ambiguous, since several techniques may
  // use the same pass names.
  size_t PassOf(D3DXHANDLE h) const {
    size_t s = Slot(h);
    size_t first = m_params.size() + m_techniques.size();
    return s != npos && s >= first ? s - first : npos;
  }
  const PassData& PassAt(size_t i) const {
    return m_techniques[m_passIndex[i].first].passes[m_passIndex[i].second];
  }
  const std::vector<size_t>* AnnotationsOf(D3DXHANDLE h) const {
    size_t s = Slot(h);
    if (s == npos) {
      // Text is tried as a parameter path first and as a technique name second, so a parameter
      // hides a technique of the same name here.
      size_t p = h ? FindPath(npos, h) : npos;
      if (p != npos) return &m_params[p].annotations;
      size_t t = TechniqueOf(h);
      return t == npos ? nullptr : &m_techniques[t].annotations;
    }
    if (s < m_params.size()) return &m_params[s].annotations;
    if (s < m_params.size() + m_techniques.size()) return &m_techniques[s - m_params.size()].annotations;
    return &PassAt(s - m_params.size() - m_techniques.size()).annotations;
  }

  // "name", "s.member", "arr[2]" under a parameter or at the top level.
  size_t FindPath(size_t parent, const std::string& path) const {
    return WalkPath(
        parent, path,
        [&](size_t node, const std::string& name) {
          size_t found = npos;
          for (size_t c : node == npos ? m_top : m_params[node].members)
            if (m_params[c].name == name) found = c;
          return found;
        },
        [&](size_t node, size_t e) { return e < m_params[node].items.size() ? m_params[node].items[e] : npos; });
  }

  // The common path of the numeric setters. Surplus input is ignored and short input leaves the
  // remaining values alone, so four floats given to a float3 write three. Objects are refused
  // because they have no values.
  HRESULT SetFloats(D3DXHANDLE h, const float* values, size_t count) {
    size_t p = ParamOf(h);
    if (p == npos || m_params[p].type->cls == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
    Param& param = m_params[p];
    Param& root = Root(p);
    for (size_t i = 0; i < count && i < param.count; ++i)
      root.data[param.offset + i] = FromFloat(values[i], root.leafTypes[param.offset + i]);
    // The flag goes on the root, since shaders and states look at the whole global. Setting
    // lights[1].pos therefore causes all of lights to be written at the next commit.
    root.dirty = true;
    return S_OK;
  }
  // Copies at most count values. Entries of out beyond the parameter's size are left untouched, so
  // callers that need defaults there set them beforehand, as GetFloat's siblings and GetVector do.
  HRESULT GetFloats(D3DXHANDLE h, float* out, UINT count) {
    size_t p = ParamOf(h);
    if (p == npos || m_params[p].type->cls == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
    const std::vector<float>& values = FloatsOf(p);
    for (UINT i = 0; i < count && i < values.size(); ++i) out[i] = values[i];
    return S_OK;
  }
  // Packs matrices to the parameter's own size. A float4x3 takes 4 rows of 3, so 12 floats per
  // matrix and the fourth column is dropped. With transpose, cell (r, c) is read from (c, r).
  // Other numeric types are offered 16 floats per matrix, cut to size by SetFloats.
  HRESULT Matrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT count, bool transpose) {
    size_t p = ParamOf(h);
    if (!m || p == npos) return D3DERR_INVALIDCALL;
    const Type& t = *m_params[p].type;
    UINT rows = t.cls == D3DXPC_MATRIX_ROWS || t.cls == D3DXPC_MATRIX_COLUMNS ? t.rows : 4;
    UINT columns = t.cls == D3DXPC_MATRIX_ROWS || t.cls == D3DXPC_MATRIX_COLUMNS ? t.columns : 4;
    m_scratch.clear();
    for (UINT i = 0; i < count; ++i)
      for (UINT r = 0; r < rows && r < 4; ++r)
        for (UINT c = 0; c < columns && c < 4; ++c) m_scratch.push_back(transpose ? m[i].m[c][r] : m[i].m[r][c]);
    return SetFloats(h, m_scratch.data(), m_scratch.size());
  }

  IDirect3DDevice9* m_device;
  DWORD m_flags;
  // Points to the caller's diagnostics, a local variable of CreateEffect, so it may be used during
  // Build and not afterwards.
  Diagnostics* m_diag = nullptr;
  Program m_program;
  std::vector<Param> m_params;
  std::vector<size_t> m_top;
  std::vector<TechniqueData> m_techniques;
  std::vector<std::pair<size_t, size_t>> m_passIndex;
  std::unique_ptr<char[]> m_handles;
  // npos in m_current means the effect has no technique, and in m_pass that no pass is open.
  size_t m_current = npos, m_pass = npos;
  bool m_begun = false;
  DWORD m_beginFlags = 0;
  // The shaders of the pass last begun, kept for CommitChanges. They are replaced at the next
  // BeginPass.
  ShaderPtr m_boundVertex, m_boundPixel;
  std::vector<float> m_scratch;  // the values of an array or matrix being set; keeps its room
  std::vector<Saved> m_saved;
  // Room kept from call to call: a parameter's floats, shader registers, a table's writes.
  std::vector<float> m_floats, m_registers;
  ConstantTree::Writes m_writes;
};

// Clears the outputs first, so a failure leaves no stale pointers. If preprocessing or the build
// fails, the unfinished effect is dropped through Release and the collected messages are handed
// back; on success the caller takes over the new effect.
HRESULT CreateEffect(IDirect3DDevice9* device, const SourceText& source, DWORD flags, LPD3DXEFFECT* ppEffect,
                     LPD3DXBUFFER* ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (!device || !ppEffect) return D3DERR_INVALIDCALL;
  *ppEffect = nullptr;
  Diagnostics diag;
  std::vector<SourceLine> lines;
  auto* fx = new Effect(device, flags);
  if (!Preprocess(source, &lines, &diag) || !fx->Build(lines, &diag)) {
    fx->Release();
    HandBackText(ppErrors, diag.Text());
    return D3DXERR_INVALIDDATA;
  }
  *ppEffect = fx;
  return S_OK;
}

// Wraps the bytes without copying them, so the data has to outlive the SourceText and the
// CreateEffect call that uses it.
SourceText Text(const void* data, size_t size, const std::string& name, const D3DXMACRO* defines,
                ID3DXInclude* include) {
  SourceText source;
  source.data = static_cast<const char*>(data);
  source.size = size;
  source.name = name;
  source.defines = defines;
  source.include = include;
  return source;
}

}  // namespace
}  // namespace effect

extern "C" {

HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXEFFECTPOOL,
                                LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors) {
  if (!pSrcData) return D3DERR_INVALIDCALL;
  return effect::CreateEffect(pDevice, effect::Text(pSrcData, SrcDataLen, "memory", pDefines, pInclude), Flags,
                              ppEffect, ppCompilationErrors);
}

HRESULT WINAPI D3DXCreateEffectFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                         LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXEFFECTPOOL,
                                         LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors) {
  // Cleared here as well as in CreateEffect, because the early returns below never get that far.
  if (ppCompilationErrors) *ppCompilationErrors = nullptr;
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  std::string bytes;
  if (!ReadWholeFile(pSrcFile, &bytes)) {
    if (ppEffect) *ppEffect = nullptr;
    // The message follows the file(line,column) form of compiler errors, so a tool that parses
    // those can read it too.
    HandBackText(ppCompilationErrors, std::string(pSrcFile) + "(0,0): error X1507: failed to open source file: '" +
                                          pSrcFile + "'\n");
    return D3DXERR_INVALIDDATA;
  }
  // The source points into bytes, a local that lives until CreateEffect has returned.
  SourceText source = effect::Text(bytes.data(), bytes.size(), pSrcFile, pDefines, pInclude);
  source.baseDir = FolderOf(layer::NativePath(pSrcFile));
  return effect::CreateEffect(pDevice, source, Flags, ppEffect, ppCompilationErrors);
}

HRESULT WINAPI D3DXCreateEffectFromResourceA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                             const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                             LPD3DXEFFECTPOOL, LPD3DXEFFECT* ppEffect,
                                             LPD3DXBUFFER* ppCompilationErrors) {
  if (ppCompilationErrors) *ppCompilationErrors = nullptr;
  std::string bytes;
  // A resource that cannot be read fails with no error text; the error buffer stays null, and
  // callers must allow for that.
  if (!ReadResource(hSrcModule, pSrcResource, &bytes)) {
    if (ppEffect) *ppEffect = nullptr;
    return D3DXERR_INVALIDDATA;
  }
  return effect::CreateEffect(pDevice, effect::Text(bytes.data(), bytes.size(), pSrcResource, pDefines, pInclude),
                              Flags, ppEffect, ppCompilationErrors);
}

}  // extern "C"
