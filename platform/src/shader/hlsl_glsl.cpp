/*
 * Turns one entry function of a parsed HLSL program into GLSL text, and packs such a program into
 * comment blocks and reads it back. Run names the functions, emits the structs, fills scope 0 with
 * the globals and their load statements, then translates the entry and hands its text to Finish;
 * structs go first because globals ask which of them could not be emitted. Values travel as GLSL
 * text paired with an HLSL type, and Convert turns one type into another. The first error sets
 * m_failed, and callers may test that flag late.
 */
#include "shader/hlsl_glsl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shader/hlsl_translator.h"
#include "shader/token_glsl.h"
#include "shader/tokens.h"

namespace shader {

// The special cases give exact results where plain GLSL maths may not: Rcp(1) is exactly 1, Rcp(0)
// is INF and Log(0) is a finite -FLT_MAX. Pow(0, 0) is 1, Pow(0, 2) is 0, Pow(0, -1) is INF, and
// Pow(-2, 3) is 8 because the sign of x is dropped. The constants are built from bit patterns
// since GLSL has no literal for infinity.
const char* const kInstructionMath =
    "const float INF = uintBitsToFloat(0x7F800000u);\n"
    "const float FLT_MAX = uintBitsToFloat(0x7F7FFFFFu);\n"
    "float Rcp(float x) { return x == 1.0 ? 1.0 : x == 0.0 ? INF : 1.0 / x; }\n"
    "float Rsq(float x) { float a = abs(x); return a == 1.0 ? 1.0 : a == 0.0 ? INF : inversesqrt(a); }\n"
    "float Log(float x) { float a = abs(x); return a == 0.0 ? -FLT_MAX : log2(a); }\n"
    "float Pow(float x, float y) { float a = abs(x); return a == 0.0 ? (y == 0.0 ? 1.0 : y > 0.0 ? 0.0 : INF)"
    " : exp2(y * log2(a)); }\n";

namespace hlsl_glsl {

// Structs are equal only when they point at the same declaration; the written type name and the
// sampler's texture type do not count. Convert emits no code for types that pass this test.
bool Same(const Ty& a, const Ty& b) {
  return a.base == b.base && a.rows == b.rows && a.cols == b.cols && a.matrix == b.matrix &&
         a.elements == b.elements && a.st == b.st;
}

Ty Make(Ty::Base base, int rows, int cols, bool matrix) {
  Ty t;
  t.base = base;
  t.rows = rows;
  t.cols = cols;
  t.matrix = matrix;
  return t;
}
Ty Scalar(Ty::Base base) { return Make(base); }
Ty VectorOf(Ty::Base base, int n) { return Make(base, 1, n); }
// A matrix stays float whatever base is asked for, since GLSL matrices used here have float
// elements only. Asking for the int form of a float3x3 gives float3x3 back.
Ty WithBase(Ty t, Ty::Base base) {
  t.base = t.matrix ? Ty::Float : base;
  return t;
}

// Spells a type for error messages as HLSL writes it, rows first: a 3 by 4 matrix array of two is
// "float3x4[2]".
std::string HlslName(const Ty& t) {
  std::string s;
  switch (t.base) {
    case Ty::Void: s = "void"; break;
    case Ty::Bool: s = "bool"; break;
    case Ty::Int: s = "int"; break;
    case Ty::Float: s = "float"; break;
    case Ty::Sampler: s = "sampler"; break;
    default: s = t.name; break;
  }
  if (t.Numeric() || (t.base >= Ty::Bool && t.base <= Ty::Float)) {
    if (t.matrix) s += N(t.rows) + "x" + N(t.cols);
    else if (t.cols > 1) s += N(t.cols);
  }
  if (t.elements) s += "[" + N(t.elements) + "]";
  return s;
}

// GLSL names a matrix by columns first, so an HLSL float3x4 becomes mat3x4, three columns of four.
// Each GLSL column therefore holds one HLSL row, and m[r][c] means the same element in both
// languages. An array's dimension is left out and callers append it.
std::string GlslName(const Ty& t) {
  if (t.base == Ty::Struct) return "S_" + t.name;
  if (t.base == Ty::Void) return "void";
  if (t.matrix) return "mat" + N(t.rows) + "x" + N(t.cols);
  const char* scalar = t.base == Ty::Bool ? "bool" : t.base == Ty::Int ? "int" : "float";
  const char* vec = t.base == Ty::Bool ? "bvec" : t.base == Ty::Int ? "ivec" : "vec";
  return t.cols > 1 ? vec + N(t.cols) : scalar;
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits a semantic into its upper-case name and trailing number: "TexCoord12" gives TEXCOORD and
// 12, "COLOR" gives index 0. A number of four digits or more also gives 0, which keeps stoul
// within range. For an unknown name the result is false, with name and index filled in but usage
// left untouched.
bool Usage(const std::string& semantic, uint32_t* usage, uint32_t* index, std::string* name) {
  const std::string upper = Upper(semantic);
  size_t d = upper.find_last_not_of("0123456789") + 1;
  *name = upper.substr(0, d);
  *index = d < upper.size() && upper.size() - d < 4 ? static_cast<uint32_t>(std::stoul(upper.substr(d))) : 0;
  static const std::pair<const char*, uint32_t> kUsages[] = {
      {"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
      {"PSIZE", D3DDECLUSAGE_PSIZE}, {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TANGENT", D3DDECLUSAGE_TANGENT},
      {"BINORMAL", D3DDECLUSAGE_BINORMAL}, {"TESSFACTOR", D3DDECLUSAGE_TESSFACTOR},
      {"POSITIONT", D3DDECLUSAGE_POSITIONT}, {"COLOR", D3DDECLUSAGE_COLOR}, {"FOG", D3DDECLUSAGE_FOG},
      {"DEPTH", D3DDECLUSAGE_DEPTH}, {"SAMPLE", D3DDECLUSAGE_SAMPLE}};
  for (const auto& u : kUsages)
    if (*name == u.first) {
      *usage = u.second;
      return true;
    }
  return false;
}

Translator::Translator(const Program& program, uint32_t version, const ConstantTree& table, ShaderCode* out, Diagnostics* diag)
    : m_program(program), m_table(table), m_out(out), m_diag(diag) {
  m_vertex = IsVertexVersion(version);
  m_major = static_cast<int>(MajorOf(version));
  m_minor = static_cast<int>(version & 0xFF);
  // The prefix starts the names of the register arrays, so constant register 5 is read as vc[5] in
  // a vertex shader and pc[5] in a pixel shader.
  m_prefix = m_vertex ? "v" : "p";
  out->vertex = m_vertex;
  out->version = version;
  out->major = m_major;
  out->minor = m_minor;
}

bool Translator::Run(const std::string& entry) {
  for (size_t i = 0; i < m_program.functions.size(); ++i) {
    FunctionInfo info;
    info.fn = &m_program.functions[i];
    // The position in the program makes overloads distinct: two functions named f at positions 0
    // and 3 become F0_f and F3_f.
    info.glslName = "F" + N(static_cast<long>(i)) + "_" + info.fn->name;
    m_functions.push_back(info);
  }
  const Function* main = nullptr;
  // Declarations without a body are passed over, and when several functions with a body share the
  // entry's name the last one is taken.
  for (const Function& f : m_program.functions)
    if (f.name == entry && f.body) main = &f;
  if (!main) return Fail(Token(), E_ARGUMENTS, "'" + entry + "': entrypoint not found");
  // Scope 0 holds the globals and must exist before Globals writes into it.
  m_scopes.emplace_back();
  if (!Structs() || !Globals()) return false;
  std::string run;
  if (!Entry(*main, &run)) return false;
  Finish(run);
  return !m_failed;
}

bool Translator::Fail(const Token& at, int code, const std::string& message) {
  if (!m_failed) m_diag->Error(at.file.empty() ? std::string("memory") : at.file, at.line ? at.line : 1,
                               at.col ? at.col : 1, code, message);
  m_failed = true;
  return false;
}

Value Translator::Bad(const Token& at, int code, const std::string& message) {
  Fail(at, code, message);
  return Value();
}

// Works out the translator's type from a declared one and writes it to out only on success.
// One-row matrices are treated as vectors, so float1x4 is the same as float4. One-column matrices
// are refused because GLSL matrices have at least two columns and two rows, and integer or bool
// matrices become float.
bool Translator::TypeOf(const TypePtr& t, UINT elements, const Token& where, Ty* out) {
  Ty r;
  if (!t) return Fail(where, E_UNSUPPORTED, "unknown type");
  r.name = t->name;
  r.elements = static_cast<int>(elements);
  if (t->cls == D3DXPC_STRUCT) {
    r.base = Ty::Struct;
    r.st = t.get();
  } else if (t->cls == D3DXPC_OBJECT) {
    switch (t->type) {
      // A plain sampler leaves samplerType unset, and Sample then takes the texture type from the
      // intrinsic's name. One-dimensional samplers share the value of two-dimensional ones.
      case D3DXPT_SAMPLER: r.base = Ty::Sampler; break;
      case D3DXPT_SAMPLER1D:
      case D3DXPT_SAMPLER2D: r.base = Ty::Sampler, r.samplerType = 2; break;
      case D3DXPT_SAMPLER3D: r.base = Ty::Sampler, r.samplerType = 4; break;
      case D3DXPT_SAMPLERCUBE: r.base = Ty::Sampler, r.samplerType = 3; break;
      default: r.base = Ty::Other; break;
    }
  } else if (t->type == D3DXPT_VOID) {
    r.base = Ty::Void;
  } else {
    r.base = t->type == D3DXPT_BOOL ? Ty::Bool : t->type == D3DXPT_INT ? Ty::Int : Ty::Float;
    r.rows = static_cast<int>(t->rows);
    r.cols = static_cast<int>(t->columns);
    if (r.rows > 1 && r.cols == 1) return Fail(where, E_UNSUPPORTED, "matrices of one column are not supported");
    if (r.rows > 1) {
      r.matrix = true;
      r.base = Ty::Float;
    }
  }
  *out = r;
  return true;
}

const Type* Translator::StructNamed(const std::string& name) const {
  auto it = m_program.structs.find(name);
  return it == m_program.structs.end() ? nullptr : it->second.get();
}

// HLSL turns a vector or matrix into a scalar by taking its first element.
std::string Translator::FirstOf(const Value& v) {
  if (v.type.matrix) return v.code + "[0][0]";
  if (v.type.cols > 1) return v.code + ".x";
  return v.code;
}

std::string Translator::ScalarAs(const std::string& code, Ty::Base from, Ty::Base to) {
  if (from == to) return code;
  return std::string(to == Ty::Bool ? "bool" : to == Ty::Int ? "int" : "float") + "(" + code + ")";
}

// Spreads one scalar over a whole type. The scalar must already have the target's base type,
// except for a struct, where it must be float and each member converts it for itself. For a
// float3, "x" becomes vec3(x).
std::string Translator::Splat(const Ty& to, const std::string& scalar, const Token& where) {
  if (to.base == Ty::Struct) {
    std::string s = GlslName(to) + "(";
    bool first = true;
    for (const Member& m : to.st->members) {
      Ty mt;
      if (!TypeOf(m.type, m.elements, where, &mt)) return std::string();
      Value v{scalar, Scalar(Ty::Float)};
      s += (first ? "" : ", ") + Convert(v, mt, where);
      first = false;
    }
    return s + ")";
  }
  if (to.elements) {
    std::string s = GlslName(to) + "[" + N(to.elements) + "](";
    const std::string one = Splat(to.Element(), scalar, where);
    for (int i = 0; i < to.elements; ++i) s += (i ? ", " : "") + one;
    return s + ")";
  }
  // A GLSL matrix built from one scalar sets only the diagonal, so the scalar is added to a zero
  // matrix to reach every element.
  if (to.matrix) return "(" + GlslName(to) + "(0.0) + " + scalar + ")";
  if (to.cols > 1) return GlslName(to) + "(" + scalar + ")";
  return scalar;
}

// Applies HLSL's implicit conversions. A scalar spreads over the target, a scalar target takes the
// first element, and vectors and matrices may shrink but not grow: float4 to float3 gives vec3(v),
// while float3 to float4 is an error. Callers rely on the empty string after a failure and check
// m_failed themselves.
std::string Translator::Convert(const Value& v, const Ty& to, const Token& where) {
  const Ty& from = v.type;
  if (m_failed) return std::string();
  if (Same(from, to)) return v.code;
  auto refuse = [&]() {
    Fail(where, E_CONVERT, "cannot convert from '" + HlslName(from) + "' to '" + HlslName(to) + "'");
    return std::string();
  };
  // This is what makes "(S)0" and zeroed arrays work; the scalar goes through float because Splat
  // expects that for struct members.
  if (from.Scalar() && (to.base == Ty::Struct || (to.elements && to.Element().Numeric())))
    return Splat(to, ScalarAs(v.code, from.base, Ty::Float), where);
  if (!from.Numeric() || !to.Numeric()) return refuse();
  if (from.Scalar()) return Splat(to, ScalarAs(v.code, from.base, to.matrix ? Ty::Float : to.base), where);
  if (to.Scalar()) return ScalarAs(FirstOf(v), from.base, to.base);
  if (from.Vector() && to.Vector()) return to.cols > from.cols ? refuse() : GlslName(to) + "(" + v.code + ")";
  if (from.matrix && to.matrix)
    return to.rows > from.rows || to.cols > from.cols ? refuse() : GlslName(to) + "(" + v.code + ")";
  // A vector and a matrix with equal element counts convert both ways, such as float4 and
  // float2x2. The order is row by row, because GLSL columns hold HLSL rows.
  if (from.Count() == to.Count()) return GlslName(to) + "(" + v.code + ")";
  return refuse();
}

std::string Translator::AsBool(const Value& v, const Token& where) {
  if (!v.type.Scalar()) {
    Fail(where, E_CONVERT, "a condition must be a scalar, not '" + HlslName(v.type) + "'");
    return std::string();
  }
  return ScalarAs(v.code, v.type.base, Ty::Bool);
}

// Finds the type two operands meet in. A scalar takes the other side's shape, and two vectors or
// two matrices shrink to the smaller size: float4 with float3 gives float3. A vector and a matrix
// of equal count meet in the matrix.
bool Translator::Common(const Ty& a, const Ty& b, const Token& where, Ty* out) {
  if (!a.Numeric() || !b.Numeric())
    return Fail(where, E_CONVERT, "operands of type '" + HlslName(a) + "' and '" + HlslName(b) + "' do not mix");
  // Taking the maximum relies on the enum order Bool, Int, Float, so int with bool gives int and
  // anything with float gives float.
  Ty::Base base = std::max(a.base, b.base);
  Ty r;
  if (a.Scalar()) r = b;
  else if (b.Scalar()) r = a;
  else if (a.Vector() && b.Vector()) r = VectorOf(base, std::min(a.cols, b.cols));
  else if (a.matrix && b.matrix) r = Make(Ty::Float, std::min(a.rows, b.rows), std::min(a.cols, b.cols), true);
  else if (a.Count() == b.Count()) r = a.matrix ? a : b;
  else return Fail(where, E_CONVERT, "operands of type '" + HlslName(a) + "' and '" + HlslName(b) + "' do not mix");
  *out = WithBase(r, base);
  return true;
}

bool Translator::Structs() {
  for (const TypePtr& t : m_program.structOrder) {
    std::string s = "struct S_" + t->name + " {\n";
    bool ok = true;
    for (const Member& m : t->members) {
      Ty mt;
      // A struct that GLSL cannot hold is noted rather than reported, so a program that merely
      // declares it still translates. A global of that type fails only when a body names it.
      if (m.type->cls == D3DXPC_OBJECT || (m.type->cls == D3DXPC_MATRIX_COLUMNS && m.type->columns == 1 && m.type->rows > 1)) {
        ok = false;
        break;
      }
      if (!TypeOf(m.type, m.elements, Token(), &mt)) return false;
      // The h_ prefix keeps HLSL names clear of GLSL keywords and built-in names, and member
      // access has to add the same prefix.
      s += "  " + GlslName(mt) + " h_" + m.name + (mt.elements ? "[" + N(mt.elements) + "]" : "") + ";\n";
    }
    if (ok) m_structs += s + "};\n";
    else m_badStructs.insert(t->name);
  }
  return true;
}

// Builds the expression that reads one numeric value, neither array nor struct, from the registers
// its table entry names.
std::string Translator::Load(const ConstantNode& node, const Ty& t, const Token& where) {
  const D3DXCONSTANT_DESC& d = node.desc;
  const UINT r = d.RegisterIndex;
  // Keeps the count of float registers in use: a matrix at register 4 that takes four registers
  // raises it to 8.
  if (d.RegisterSet == D3DXRS_FLOAT4) m_floatCount = std::max<uint32_t>(m_floatCount, r + d.RegisterCount);
  const std::string c = m_prefix + "c[", i = m_prefix + "i[", b = m_prefix + "b[";
  auto reg = [&](UINT k) { return c + N(static_cast<long>(r + k)) + "]"; };
  if (t.matrix) {
    if (d.RegisterSet != D3DXRS_FLOAT4) {
      Fail(where, E_UNSUPPORTED, "matrices outside the float registers are not supported");
      return std::string();
    }
    // With row-major storage each register is a row and fits a GLSL column directly. With
    // column-major storage each register is a column, so a float4x3 is read as mat3x4 from three
    // registers and then transposed to the mat4x3 that its type calls for.
    const bool rows = d.Class == D3DXPC_MATRIX_ROWS;
    const int outer = rows ? t.rows : t.cols, inner = rows ? t.cols : t.rows;
    std::string s = "mat" + N(outer) + "x" + N(inner) + "(";
    for (int k = 0; k < outer; ++k) s += (k ? ", " : "") + std::string("vec") + N(inner) + "(" + reg(k) + ")";
    s += ")";
    return rows ? s : "transpose(" + s + ")";
  }
  if (d.RegisterSet == D3DXRS_INT4) {
    std::string v = i + N(static_cast<long>(r)) + "]";
    return t.cols > 1 ? GlslName(t) + "(" + v + ")" : ScalarAs(v + ".x", Ty::Int, t.base);
  }
  if (d.RegisterSet == D3DXRS_BOOL) {
    std::string s;
    // Each bool component has a register of its own, while the int and float forms take all their
    // components from one.
    for (int k = 0; k < t.cols; ++k) s += (k ? ", " : "") + b + N(static_cast<long>(r + k)) + "] != 0";
    return t.cols > 1 ? GlslName(t) + "(" + s + ")" : ScalarAs("(" + s + ")", Ty::Bool, t.base);
  }
  if (t.cols > 1) return t.cols == 4 && t.base == Ty::Float ? reg(0) : GlslName(t) + "(" + reg(0) + ")";
  return ScalarAs(reg(0) + ".x", Ty::Float, t.base);
}

// Walks the type and the table's tree side by side and appends one assignment per numeric leaf,
// such as "h_lights[1].h_color = ...". Element and member counts must match, or values would be
// read from the wrong registers.
bool Translator::LoadInto(const std::string& target, size_t node, const Ty& t, const Token& where, std::string* out) {
  const ConstantNode& n = m_table.Nodes()[node];
  if (t.elements) {
    if (n.elements.size() != static_cast<size_t>(t.elements)) return Fail(where, E_UNSUPPORTED, "array does not match its table entry");
    for (size_t k = 0; k < n.elements.size(); ++k)
      if (!LoadInto(target + "[" + N(static_cast<long>(k)) + "]", n.elements[k], t.Element(), where, out)) return false;
    return true;
  }
  if (t.base == Ty::Struct) {
    if (n.members.size() != t.st->members.size()) return Fail(where, E_UNSUPPORTED, "struct does not match its table entry");
    for (size_t k = 0; k < n.members.size(); ++k) {
      const Member& m = t.st->members[k];
      Ty mt;
      if (!TypeOf(m.type, m.elements, where, &mt) || !LoadInto(target + ".h_" + m.name, n.members[k], mt, where, out))
        return false;
    }
    return true;
  }
  std::string v = Load(n, t, where);
  *out += "  " + target + " = " + v + ";\n";
  return !m_failed;
}

size_t Translator::TableNode(const std::string& name) const {
  for (size_t top : m_table.TopLevel())
    if (m_table.Nodes()[top].name == name) return top;
  return ConstantTree::npos;
}

bool Translator::Globals() {
  for (const Variable& v : m_program.globals) {
    Ty t;
    // A one-column matrix is marked as unusable here instead of going through TypeOf, which would
    // fail the whole program even if no body uses it.
    if (v.type->cls == D3DXPC_MATRIX_COLUMNS && v.type->columns == 1 && v.type->rows > 1) t.base = Ty::Other;
    else if (!TypeOf(v.type, v.elements, v.where, &t)) return false;
    Symbol sym;
    sym.value.type = t;
    sym.value.code = "h_" + v.name;
    // Samplers get no GLSL variable; only the register number travels with the value. Without a
    // table entry that number stays unset, and sampling through it is an error.
    if (t.base == Ty::Sampler) {
      sym.readOnly = true;
      const size_t node = TableNode(v.name);
      if (node != ConstantTree::npos && m_table.Nodes()[node].desc.RegisterSet == D3DXRS_SAMPLER)
        sym.value.sampler = static_cast<int>(m_table.Nodes()[node].desc.RegisterIndex);
      m_scopes[0][v.name] = sym;
      continue;
    }
    if (t.base == Ty::Other || (t.base == Ty::Struct && m_badStructs.count(t.name))) {
      sym.value.type.base = Ty::Other;
      m_scopes[0][v.name] = sym;
      continue;
    }
    m_globals += GlslName(t) + " h_" + v.name + (t.elements ? "[" + N(t.elements) + "]" : "") + ";\n";
    if (!v.isStatic) {
      sym.readOnly = true;
      const size_t node = TableNode(v.name);
      // A uniform that the table does not list is still declared, but gets no load statement.
      if (node != ConstantTree::npos && !LoadInto("h_" + v.name, node, t, v.where, &m_load)) return false;
      m_scopes[0][v.name] = sym;
      continue;
    }
    // Statics: set in declaration order once the uniforms are read.
    sym.value.lvalue = true;
    if (!v.initializer.empty()) {
      ExprPtr init = ParseExpression(v.initializer, m_program, m_diag);
      if (!init) {
        // ParseExpression reports to the diagnostics directly and not through Fail, so the flag
        // has to be set by hand.
        m_failed = true;
        return false;
      }
      std::string value = Initial(*init, t);
      if (m_failed) return false;
      m_load += "  h_" + v.name + " = " + value + ";\n";
    } else {
      m_load += "  h_" + v.name + " = " + Zero(t) + ";\n";
    }
    // The symbol is added after its initialiser is translated, so an initialiser sees only the
    // globals declared before it.
    m_scopes[0][v.name] = sym;
  }
  return true;
}

std::string Translator::Zero(const Ty& t) {
  Value zero{"0", Scalar(Ty::Int)};
  return Convert(zero, t, Token());
}

// A braced list is flattened to scalars and then dealt out by the target's layout, so inner braces
// do not matter: a float2 array of two accepts {1, 2, float2(3, 4)}. Build reports too few values,
// and the check after it reports too many.
std::string Translator::Initial(const Expr& e, const Ty& t) {
  if (e.kind != Expr::InitList) {
    Value v = Eval(e);
    return m_failed ? std::string() : Convert(v, t, e.where);
  }
  std::vector<std::string> parts;
  if (!Components(e, &parts)) return std::string();
  size_t at = 0;
  std::string s = Build(t, parts, &at, e.where);
  if (!m_failed && at != parts.size())
    Fail(e.where, E_CONVERT, "initializer has " + N(static_cast<long>(parts.size())) + " values for '" + HlslName(t) + "'");
  return s;
}

bool Translator::Components(const Expr& e, std::vector<std::string>* out) {
  if (e.kind == Expr::InitList) {
    for (const ExprPtr& a : e.args)
      if (!Components(*a, out)) return false;
    return true;
  }
  Value v = Eval(e);
  if (m_failed) return false;
  return Scalars(v, e.where, out);
}

// Takes a value apart into float scalars, matrices row by row, in the same order in which Build
// puts them back together.
bool Translator::Scalars(const Value& v, const Token& where, std::vector<std::string>* out) {
  const Ty& t = v.type;
  if (t.elements) {
    for (int k = 0; k < t.elements; ++k)
      if (!Scalars(Value{v.code + "[" + N(k) + "]", t.Element()}, where, out)) return false;
    return true;
  }
  if (t.base == Ty::Struct) {
    for (const Member& m : t.st->members) {
      Ty mt;
      if (!TypeOf(m.type, m.elements, where, &mt) || !Scalars(Value{v.code + ".h_" + m.name, mt}, where, out))
        return false;
    }
    return true;
  }
  if (!t.Numeric()) return Fail(where, E_CONVERT, "'" + HlslName(t) + "' cannot go in an initializer");
  const std::string base = t.base == Ty::Bool ? "float" : "";
  for (int r = 0; r < t.rows; ++r)
    for (int c = 0; c < t.cols; ++c) {
      std::string part = t.matrix ? v.code + "[" + N(r) + "][" + N(c) + "]" : t.cols > 1 ? v.code + "[" + N(c) + "]" : v.code;
      out->push_back(t.base == Ty::Float ? part : "float(" + part + ")");
    }
  return true;
}

// The position in at is shared through the recursion, so each array element or member continues
// where the one before it stopped. The GLSL constructor turns the float parts into the target's
// own base type.
std::string Translator::Build(const Ty& t, const std::vector<std::string>& parts, size_t* at, const Token& where) {
  if (t.elements) {
    std::string s = GlslName(t) + "[" + N(t.elements) + "](";
    for (int k = 0; k < t.elements; ++k) s += (k ? ", " : "") + Build(t.Element(), parts, at, where);
    return s + ")";
  }
  if (t.base == Ty::Struct) {
    std::string s = GlslName(t) + "(";
    bool first = true;
    for (const Member& m : t.st->members) {
      Ty mt;
      if (!TypeOf(m.type, m.elements, where, &mt)) return std::string();
      s += (first ? "" : ", ") + Build(mt, parts, at, where);
      first = false;
    }
    return s + ")";
  }
  if (!t.Numeric()) {
    Fail(where, E_CONVERT, "'" + HlslName(t) + "' cannot be initialized from a list");
    return std::string();
  }
  const size_t n = static_cast<size_t>(t.Count());
  if (*at + n > parts.size()) {
    Fail(where, E_CONVERT, "too few values in the initializer for '" + HlslName(t) + "'");
    return std::string();
  }
  std::string s = GlslName(t) + "(";
  for (size_t k = 0; k < n; ++k) s += (k ? ", " : "") + parts[*at + k];
  *at += n;
  return s + ")";
}

// Searches from the innermost scope outwards, so a local hides a global of the same name. The
// pointer lasts only as long as its scope, which is why EvalInner copies the value.
const Symbol* Translator::Find(const std::string& name) const {
  for (size_t i = m_scopes.size(); i-- > 0;) {
    auto it = m_scopes[i].find(name);
    if (it != m_scopes[i].end()) return &it->second;
  }
  return nullptr;
}

}  // namespace hlsl_glsl

using hlsl_glsl::N;
using hlsl_glsl::Translator;

namespace {

constexpr uint32_t kFourCCProgram = 0x4C534C48u;  // "HLSL"

}  // namespace

// The result is cleared first, and after a failure it may be partly filled, since the constructor
// writes the stage and version before Run starts.
bool TranslateHlsl(const Program& program, const std::string& entry, uint32_t version, const ConstantTree& table,
                   ShaderCode* out, Diagnostics* diag) {
  *out = ShaderCode();
  Translator t(program, version, table, out, diag);
  return t.Run(entry);
}

// Packs the profile, a zero byte, the entry name, a zero byte and then the source text.
// TranslateCarriedProgram reads this exact layout, so both must change together.
std::vector<uint32_t> ProgramBlocks(const std::vector<SourceLine>& source, const std::string& entry,
                                    const std::string& profile) {
  std::string text = profile + '\0' + entry + '\0';
  int line = 0;
  std::string file;
  for (const SourceLine& l : source) {
    if (l.line != line + 1 || l.file != file) text += "#line " + N(l.line) + " " + l.file + "\n";
    text += l.text + "\n";
    line = l.line;
    file = l.file;
  }
  // Blocks of at most 0x7FFF tokens, the first of each the tag.
  constexpr size_t kChunk = (0x7FFF - 1) * 4;
  std::vector<uint32_t> out;
  for (size_t at = 0; at < text.size(); at += kChunk) {
    const size_t n = std::min(kChunk, text.size() - at);
    const size_t words = (n + 3) / 4;
    // The length field counts the tag word as well: 10 bytes of text take 3 words, so the length
    // is 4 and two zero bytes pad the end.
    out.push_back(OP_COMMENT | static_cast<uint32_t>((words + 1) << 16));
    out.push_back(kFourCCProgram);
    const size_t base = out.size();
    out.resize(base + words, 0);
    std::memcpy(&out[base], text.data() + at, n);
  }
  return out;
}

// The result tells whether a program is present, not whether it translated; a failure still
// returns true with error set. A count of 0 returns false before the version token is read for
// translation.
bool TranslateCarriedProgram(const uint32_t* tokens, size_t count, ShaderCode* out, std::string* error) {
  error->clear();
  std::string text;
  // Starts after the version token and joins the tagged blocks in order, stepping over other
  // comments. The first token that is not a comment ends the search, as does a block whose length
  // runs past count.
  for (size_t i = 1; i < count;) {
    const uint32_t t = tokens[i];
    if ((t & 0xFFFF) != OP_COMMENT) break;
    const size_t length = (t >> 16) & 0x7FFF;
    if (i + 1 + length > count) break;
    if (length >= 1 && tokens[i + 1] == kFourCCProgram)
      text.append(reinterpret_cast<const char*>(&tokens[i + 2]), (length - 1) * 4);
    i += 1 + length;
  }
  if (text.empty()) return false;
  const size_t p1 = text.find('\0'), p2 = p1 == std::string::npos ? p1 : text.find('\0', p1 + 1);
  if (p2 == std::string::npos) {
    *error = "damaged program block";
    return true;
  }
  const std::string entry = text.substr(p1 + 1, p2 - p1 - 1);
  std::vector<SourceLine> lines;
  std::string file = "memory";
  int line = 1;
  size_t at = p2 + 1;
  // The first zero byte after the entry name is the padding of the last block and ends the text.
  while (at < text.size() && text[at] != '\0') {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    if (l.compare(0, 6, "#line ") == 0) {
      char* rest = nullptr;
      line = static_cast<int>(std::strtol(l.c_str() + 6, &rest, 10));
      file = rest && *rest == ' ' ? std::string(rest + 1) : std::string();
      continue;
    }
    lines.push_back({l, file, line++});
  }
  Diagnostics diag;
  Program program;
  ConstantTree table;
  std::vector<Token> list = Tokenize(lines, &diag);
  if (!diag.Failed() && ParseProgram(list, &program, &diag)) {
    // Without a readable constant table translation goes on with an empty one, so uniforms get no
    // loads and samplers have no register.
    if (!table.Read(reinterpret_cast<const DWORD*>(tokens))) table = ConstantTree();
    TranslateHlsl(program, entry, tokens[0], table, out, &diag);
  }
  if (diag.Failed()) *error = diag.Text();
  return true;
}

}  // namespace shader
