#include "shader/hlsl_glsl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "render/shader_code.h"
#include "shader/tokens.h"

namespace shader {

const char* const kInstructionMath =
    "const float INF = uintBitsToFloat(0x7F800000u);\n"
    "const float FLT_MAX = uintBitsToFloat(0x7F7FFFFFu);\n"
    "float Rcp(float x) { return x == 1.0 ? 1.0 : x == 0.0 ? INF : 1.0 / x; }\n"
    "float Rsq(float x) { float a = abs(x); return a == 1.0 ? 1.0 : a == 0.0 ? INF : inversesqrt(a); }\n"
    "float Log(float x) { float a = abs(x); return a == 0.0 ? -FLT_MAX : log2(a); }\n"
    "float Pow(float x, float y) { float a = abs(x); return a == 0.0 ? (y == 0.0 ? 1.0 : y > 0.0 ? 0.0 : INF)"
    " : exp2(y * log2(a)); }\n";

namespace {

using layer::render::ShaderCode;

enum : int {
  E_UNDECLARED = 3004,
  E_ARGUMENTS = 3013,
  E_CONVERT = 3017,
  E_SUBSCRIPT = 3018,
  E_LVALUE = 3025,
  E_UNSUPPORTED = 3086,
  E_RECURSION = 3500,
  E_STAGE = 3533,
  E_SEMANTIC = 4502,
};

constexpr uint32_t kFourCCProgram = 0x4C534C48u;  // "HLSL"

std::string N(long i) { return std::to_string(i); }

// The type of a value as the translator sees it.
struct Ty {
  enum Base { Void, Bool, Int, Float, Sampler, Struct, Other } base = Void;
  int rows = 1, cols = 1;  // a vector has one row; a matrix has `matrix` set
  bool matrix = false;
  int elements = 0;         // arrays
  const Type* st = nullptr;  // structs
  int samplerType = 0;      // 0 any, 2 2D, 3 cube, 4 volume
  std::string name;         // structs and others: the declared name

  bool Numeric() const { return base >= Bool && base <= Float && !elements; }
  bool Scalar() const { return Numeric() && !matrix && cols == 1; }
  bool Vector() const { return Numeric() && !matrix && cols > 1; }
  int Count() const { return rows * cols; }
  Ty Element() const {
    Ty t = *this;
    t.elements = 0;
    return t;
  }
};

bool Same(const Ty& a, const Ty& b) {
  return a.base == b.base && a.rows == b.rows && a.cols == b.cols && a.matrix == b.matrix &&
         a.elements == b.elements && a.st == b.st;
}

Ty Make(Ty::Base base, int rows = 1, int cols = 1, bool matrix = false) {
  Ty t;
  t.base = base;
  t.rows = rows;
  t.cols = cols;
  t.matrix = matrix;
  return t;
}
Ty Scalar(Ty::Base base) { return Make(base); }
Ty VectorOf(Ty::Base base, int n) { return Make(base, 1, n); }
Ty WithBase(Ty t, Ty::Base base) {
  t.base = t.matrix ? Ty::Float : base;
  return t;
}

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

std::string GlslName(const Ty& t) {
  if (t.base == Ty::Struct) return "S_" + t.name;
  if (t.base == Ty::Void) return "void";
  if (t.matrix) return "mat" + N(t.rows) + "x" + N(t.cols);
  const char* scalar = t.base == Ty::Bool ? "bool" : t.base == Ty::Int ? "int" : "float";
  const char* vec = t.base == Ty::Bool ? "bvec" : t.base == Ty::Int ? "ivec" : "vec";
  return t.cols > 1 ? vec + N(t.cols) : scalar;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A semantic split into its usage and index; false for names that are no usage.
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

struct Value {
  std::string code;
  Ty type;
  bool lvalue = false;
  int sampler = -1;  // the s# register of a sampler
};

struct Symbol {
  Value value;
  bool readOnly = false;
};

struct FunctionInfo {
  const Function* fn = nullptr;
  std::string glslName;
  std::vector<int> samplers;  // a copy per sampler its sampler parameters stand for (s#, -1 for others)
  bool emitted = false, busy = false;
};

class Translator {
 public:
  Translator(const Program& program, uint32_t version, const ConstantTree& table, ShaderCode* out, Diagnostics* diag)
      : m_program(program), m_table(table), m_out(out), m_diag(diag) {
    m_vertex = IsVertexVersion(version);
    m_major = static_cast<int>(MajorOf(version));
    m_minor = static_cast<int>(version & 0xFF);
    m_prefix = m_vertex ? "v" : "p";
    out->vertex = m_vertex;
    out->version = version;
    out->major = m_major;
    out->minor = m_minor;
  }

  bool Run(const std::string& entry) {
    for (size_t i = 0; i < m_program.functions.size(); ++i) {
      FunctionInfo info;
      info.fn = &m_program.functions[i];
      info.glslName = "F" + N(static_cast<long>(i)) + "_" + info.fn->name;
      m_functions.push_back(info);
    }
    const Function* main = nullptr;
    for (const Function& f : m_program.functions)
      if (f.name == entry && f.body) main = &f;
    if (!main) return Fail(Token(), E_ARGUMENTS, "'" + entry + "': entrypoint not found");
    m_scopes.emplace_back();
    if (!Structs() || !Globals()) return false;
    std::string run;
    if (!Entry(*main, &run)) return false;
    Finish(run);
    return !m_failed;
  }

 private:
  // ---- errors ----

  bool Fail(const Token& at, int code, const std::string& message) {
    if (!m_failed) m_diag->Error(at.file.empty() ? std::string("memory") : at.file, at.line ? at.line : 1,
                                 at.col ? at.col : 1, code, message);
    m_failed = true;
    return false;
  }
  Value Bad(const Token& at, int code, const std::string& message) {
    Fail(at, code, message);
    return Value();
  }

  // ---- types ----

  bool TypeOf(const TypePtr& t, UINT elements, const Token& where, Ty* out) {
    Ty r;
    if (!t) return Fail(where, E_UNSUPPORTED, "unknown type");
    r.name = t->name;
    r.elements = static_cast<int>(elements);
    if (t->cls == D3DXPC_STRUCT) {
      r.base = Ty::Struct;
      r.st = t.get();
    } else if (t->cls == D3DXPC_OBJECT) {
      switch (t->type) {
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

  const Type* StructNamed(const std::string& name) const {
    auto it = m_program.structs.find(name);
    return it == m_program.structs.end() ? nullptr : it->second.get();
  }

  // ---- conversions ----

  static std::string FirstOf(const Value& v) {
    if (v.type.matrix) return v.code + "[0][0]";
    if (v.type.cols > 1) return v.code + ".x";
    return v.code;
  }

  // A scalar expression of base `from` as a scalar of `to`.
  static std::string ScalarAs(const std::string& code, Ty::Base from, Ty::Base to) {
    if (from == to) return code;
    return std::string(to == Ty::Bool ? "bool" : to == Ty::Int ? "int" : "float") + "(" + code + ")";
  }

  // A scalar spread over every component of `to`.
  std::string Splat(const Ty& to, const std::string& scalar, const Token& where) {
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
    if (to.matrix) return "(" + GlslName(to) + "(0.0) + " + scalar + ")";
    if (to.cols > 1) return GlslName(to) + "(" + scalar + ")";
    return scalar;
  }

  std::string Convert(const Value& v, const Ty& to, const Token& where) {
    const Ty& from = v.type;
    if (m_failed) return std::string();
    if (Same(from, to)) return v.code;
    auto refuse = [&]() {
      Fail(where, E_CONVERT, "cannot convert from '" + HlslName(from) + "' to '" + HlslName(to) + "'");
      return std::string();
    };
    if (from.Scalar() && (to.base == Ty::Struct || (to.elements && to.Element().Numeric())))
      return Splat(to, ScalarAs(v.code, from.base, Ty::Float), where);
    if (!from.Numeric() || !to.Numeric()) return refuse();
    if (from.Scalar()) return Splat(to, ScalarAs(v.code, from.base, to.matrix ? Ty::Float : to.base), where);
    if (to.Scalar()) return ScalarAs(FirstOf(v), from.base, to.base);
    if (from.Vector() && to.Vector()) return to.cols > from.cols ? refuse() : GlslName(to) + "(" + v.code + ")";
    if (from.matrix && to.matrix)
      return to.rows > from.rows || to.cols > from.cols ? refuse() : GlslName(to) + "(" + v.code + ")";
    if (from.Count() == to.Count()) return GlslName(to) + "(" + v.code + ")";
    return refuse();
  }

  std::string AsBool(const Value& v, const Token& where) {
    if (!v.type.Scalar()) {
      Fail(where, E_CONVERT, "a condition must be a scalar, not '" + HlslName(v.type) + "'");
      return std::string();
    }
    return ScalarAs(v.code, v.type.base, Ty::Bool);
  }

  // The type both operands of an arithmetic operator take (HLSL's promotion and truncation).
  bool Common(const Ty& a, const Ty& b, const Token& where, Ty* out) {
    if (!a.Numeric() || !b.Numeric())
      return Fail(where, E_CONVERT, "operands of type '" + HlslName(a) + "' and '" + HlslName(b) + "' do not mix");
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

  // ---- declarations ----

  bool Structs() {
    for (const TypePtr& t : m_program.structOrder) {
      std::string s = "struct S_" + t->name + " {\n";
      bool ok = true;
      for (const Member& m : t->members) {
        Ty mt;
        if (m.type->cls == D3DXPC_OBJECT || (m.type->cls == D3DXPC_MATRIX_COLUMNS && m.type->columns == 1 && m.type->rows > 1)) {
          ok = false;
          break;
        }
        if (!TypeOf(m.type, m.elements, Token(), &mt)) return false;
        s += "  " + GlslName(mt) + " h_" + m.name + (mt.elements ? "[" + N(mt.elements) + "]" : "") + ";\n";
      }
      if (ok) m_structs += s + "};\n";
      else m_badStructs.insert(t->name);
    }
    return true;
  }

  // The registers of a table node as a value of type `t`.
  std::string Load(const ConstantNode& node, const Ty& t, const Token& where) {
    const D3DXCONSTANT_DESC& d = node.desc;
    const UINT r = d.RegisterIndex;
    if (d.RegisterSet == D3DXRS_FLOAT4) m_floatCount = std::max<uint32_t>(m_floatCount, r + d.RegisterCount);
    const std::string c = m_prefix + "c[", i = m_prefix + "i[", b = m_prefix + "b[";
    auto reg = [&](UINT k) { return c + N(static_cast<long>(r + k)) + "]"; };
    if (t.matrix) {
      if (d.RegisterSet != D3DXRS_FLOAT4) {
        Fail(where, E_UNSUPPORTED, "matrices outside the float registers are not supported");
        return std::string();
      }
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
      for (int k = 0; k < t.cols; ++k) s += (k ? ", " : "") + b + N(static_cast<long>(r + k)) + "] != 0";
      return t.cols > 1 ? GlslName(t) + "(" + s + ")" : ScalarAs("(" + s + ")", Ty::Bool, t.base);
    }
    if (t.cols > 1) return t.cols == 4 && t.base == Ty::Float ? reg(0) : GlslName(t) + "(" + reg(0) + ")";
    return ScalarAs(reg(0) + ".x", Ty::Float, t.base);
  }

  // Statements that fill `target` from the registers of a node.
  bool LoadInto(const std::string& target, size_t node, const Ty& t, const Token& where, std::string* out) {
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

  size_t TableNode(const std::string& name) const {
    for (size_t top : m_table.TopLevel())
      if (m_table.Nodes()[top].name == name) return top;
    return ConstantTree::npos;
  }

  bool Globals() {
    for (const Variable& v : m_program.globals) {
      Ty t;
      if (v.type->cls == D3DXPC_MATRIX_COLUMNS && v.type->columns == 1 && v.type->rows > 1) t.base = Ty::Other;
      else if (!TypeOf(v.type, v.elements, v.where, &t)) return false;
      Symbol sym;
      sym.value.type = t;
      sym.value.code = "h_" + v.name;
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
        if (node != ConstantTree::npos && !LoadInto("h_" + v.name, node, t, v.where, &m_load)) return false;
        m_scopes[0][v.name] = sym;
        continue;
      }
      // Statics: set in declaration order once the uniforms are read.
      sym.value.lvalue = true;
      if (!v.initializer.empty()) {
        ExprPtr init = ParseExpression(v.initializer, m_program, m_diag);
        if (!init) {
          m_failed = true;
          return false;
        }
        std::string value = Initial(*init, t);
        if (m_failed) return false;
        m_load += "  h_" + v.name + " = " + value + ";\n";
      } else {
        m_load += "  h_" + v.name + " = " + Zero(t) + ";\n";
      }
      m_scopes[0][v.name] = sym;
    }
    return true;
  }

  std::string Zero(const Ty& t) {
    Value zero{"0", Scalar(Ty::Int)};
    return Convert(zero, t, Token());
  }

  // An initialiser for type t: an expression or a { } list.
  std::string Initial(const Expr& e, const Ty& t) {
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

  // The scalar parts of every value in a { } list, in order.
  bool Components(const Expr& e, std::vector<std::string>* out) {
    if (e.kind == Expr::InitList) {
      for (const ExprPtr& a : e.args)
        if (!Components(*a, out)) return false;
      return true;
    }
    Value v = Eval(e);
    if (m_failed) return false;
    return Scalars(v, e.where, out);
  }

  bool Scalars(const Value& v, const Token& where, std::vector<std::string>* out) {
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

  std::string Build(const Ty& t, const std::vector<std::string>& parts, size_t* at, const Token& where) {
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

  // ---- names ----

  const Symbol* Find(const std::string& name) const {
    for (size_t i = m_scopes.size(); i-- > 0;) {
      auto it = m_scopes[i].find(name);
      if (it != m_scopes[i].end()) return &it->second;
    }
    return nullptr;
  }

  // ---- expressions ----

  static std::string Literal(const std::string& text, Ty* type) {
    std::string t = text;
    while (!t.empty() && std::strchr("fFhHlLuU", t.back()) && !(t.size() > 2 && (t[1] == 'x' || t[1] == 'X'))) t.pop_back();
    if (t == "true" || t == "false") {
      *type = Scalar(Ty::Bool);
      return t;
    }
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (hex || t.find_first_of(".eE") == std::string::npos) {
      *type = Scalar(Ty::Int);
      long v = std::strtol(t.c_str(), nullptr, hex ? 16 : (t.size() > 1 && t[0] == '0' ? 8 : 10));
      return N(static_cast<int>(v));
    }
    *type = Scalar(Ty::Float);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", std::strtod(t.c_str(), nullptr));
    std::string s = buf;
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
  }

  Value Eval(const Expr& e) {
    if (m_failed) return Value();
    if (++m_depth > 400) return Bad(e.where, E_UNSUPPORTED, "expression too deep");
    Value v = EvalInner(e);
    --m_depth;
    return m_failed ? Value() : v;
  }

  Value EvalInner(const Expr& e) {
    switch (e.kind) {
      case Expr::Literal: {
        Value v;
        v.code = Literal(e.text, &v.type);
        return v;
      }
      case Expr::Name: {
        const Symbol* s = Find(e.text);
        if (!s) return Bad(e.where, E_UNDECLARED, "undeclared identifier '" + e.text + "'");
        if (s->value.type.base == Ty::Other)
          return Bad(e.where, E_UNSUPPORTED, "'" + e.text + "' cannot be used in a shader body");
        Value v = s->value;
        v.lvalue = !s->readOnly && v.type.base != Ty::Sampler;
        return v;
      }
      case Expr::Unary: return Unary(e);
      case Expr::Postfix: {
        Value a = Eval(*e.args[0]);
        if (m_failed) return a;
        if (!a.lvalue) return Bad(e.where, E_LVALUE, "'" + e.text + "' needs an l-value");
        if (!a.type.Numeric() || a.type.base == Ty::Bool) return Bad(e.where, E_CONVERT, "'" + e.text + "' needs a number");
        return Value{"(" + a.code + e.text + ")", a.type};
      }
      case Expr::Binary: return Binary(e);
      case Expr::Assign: return Assign(e);
      case Expr::Ternary: return Ternary(e);
      case Expr::Call: return Call(e);
      case Expr::Member: return MemberOf(e);
      case Expr::Index: return Index(e);
      case Expr::Cast: {
        Value a = Eval(*e.args[0]);
        Ty t;
        if (m_failed || !TypeOf(e.type, 0, e.where, &t)) return Value();
        return Value{Convert(a, t, e.where), t};
      }
      case Expr::InitList:
        return Bad(e.where, E_UNSUPPORTED, "an initializer list is only allowed in a declaration");
      case Expr::Comma: {
        Value a = Eval(*e.args[0]);
        Value b = Eval(*e.args[1]);
        return Value{"(" + a.code + ", " + b.code + ")", b.type};
      }
    }
    return Bad(e.where, E_UNSUPPORTED, "unsupported expression");
  }

  Value Unary(const Expr& e) {
    Value a = Eval(*e.args[0]);
    if (m_failed) return a;
    const std::string& op = e.text;
    if (op == "~") return Bad(e.where, E_UNSUPPORTED, "bitwise operators need shader model 4");
    if (!a.type.Numeric()) return Bad(e.where, E_CONVERT, "'" + op + "' cannot apply to '" + HlslName(a.type) + "'");
    if (op == "!") {
      Ty t = WithBase(a.type, Ty::Bool);
      if (a.type.matrix) return Bad(e.where, E_UNSUPPORTED, "'!' on a matrix is not supported");
      if (t.cols > 1) return Value{"not(" + Convert(a, t, e.where) + ")", t};
      return Value{"(!" + Convert(a, t, e.where) + ")", t};
    }
    if (op == "++" || op == "--") {
      if (!a.lvalue) return Bad(e.where, E_LVALUE, "'" + op + "' needs an l-value");
      return Value{"(" + op + a.code + ")", a.type};
    }
    if (a.type.base == Ty::Bool) {
      Ty t = WithBase(a.type, Ty::Int);
      return Value{"(" + op + Convert(a, t, e.where) + ")", t};
    }
    return Value{"(" + op + a.code + ")", a.type};
  }

  static const char* VectorCompare(const std::string& op) {
    if (op == "<") return "lessThan";
    if (op == ">") return "greaterThan";
    if (op == "<=") return "lessThanEqual";
    if (op == ">=") return "greaterThanEqual";
    if (op == "==") return "equal";
    return "notEqual";
  }

  Value Binary(const Expr& e) {
    Value a = Eval(*e.args[0]);
    Value b = Eval(*e.args[1]);
    if (m_failed) return Value();
    const std::string& op = e.text;
    if (op == "|" || op == "&" || op == "^") return Bad(e.where, E_UNSUPPORTED, "bitwise operators need shader model 4");
    Ty t;
    if (!Common(a.type, b.type, e.where, &t)) return Value();
    if (op == "&&" || op == "||") {
      Ty bt = WithBase(t, Ty::Bool);
      if (bt.matrix) return Bad(e.where, E_UNSUPPORTED, "'" + op + "' on matrices is not supported");
      const std::string x = Convert(a, bt, e.where), y = Convert(b, bt, e.where);
      if (bt.cols > 1) {
        const std::string u = "uvec" + N(bt.cols);
        return Value{GlslName(bt) + "(" + u + "(" + x + ") " + (op == "&&" ? "&" : "|") + " " + u + "(" + y + "))", bt};
      }
      return Value{"(" + x + " " + op + " " + y + ")", bt};
    }
    const bool compare = op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=";
    if (compare) {
      if (t.matrix) return Bad(e.where, E_UNSUPPORTED, "comparing matrices is not supported");
      Ty ct = t;
      if (t.base == Ty::Bool && op != "==" && op != "!=") ct = WithBase(t, Ty::Int);
      const std::string x = Convert(a, ct, e.where), y = Convert(b, ct, e.where);
      Ty rt = WithBase(t, Ty::Bool);
      if (t.cols > 1) return Value{std::string(VectorCompare(op)) + "(" + x + ", " + y + ")", rt};
      return Value{"(" + x + " " + op + " " + y + ")", rt};
    }
    if (t.base == Ty::Bool) t = WithBase(t, Ty::Int);
    // A scalar side stays a scalar: GLSL applies it to every component.
    auto side = [&](const Value& v) {
      if (v.type.Scalar() && !t.Scalar()) return ScalarAs(v.code, v.type.base, t.base);
      return Convert(v, t, e.where);
    };
    const std::string x = side(a), y = side(b);
    if (op == "%") {
      if (t.base == Ty::Int) return Value{"(" + x + " - " + y + " * (" + x + " / " + y + "))", t};
      return Value{"(" + x + " - " + y + " * trunc(" + x + " / " + y + "))", t};
    }
    if (op == "*" && a.type.matrix && b.type.matrix) return Value{"matrixCompMult(" + x + ", " + y + ")", t};
    return Value{"(" + x + " " + op + " " + y + ")", t};
  }

  Value Assign(const Expr& e) {
    Value a = Eval(*e.args[0]);
    if (m_failed) return a;
    if (!a.lvalue) return Bad(e.where, E_LVALUE, "l-value specifies const object or is not assignable");
    if (e.text == "=") {
      const Expr& rhs = *e.args[1];
      std::string v = rhs.kind == Expr::InitList ? Initial(rhs, a.type) : Convert(Eval(rhs), a.type, rhs.where);
      return Value{"(" + a.code + " = " + v + ")", a.type};
    }
    Expr op;
    op.kind = Expr::Binary;
    op.text = e.text.substr(0, 1);
    op.where = e.where;
    op.args = e.args;
    Value r = Binary(op);
    if (m_failed) return r;
    return Value{"(" + a.code + " = " + Convert(r, a.type, e.where) + ")", a.type};
  }

  Value Ternary(const Expr& e) {
    Value c = Eval(*e.args[0]);
    Value a = Eval(*e.args[1]);
    Value b = Eval(*e.args[2]);
    if (m_failed) return Value();
    Ty t;
    if (a.type.base == Ty::Struct || !a.type.Numeric()) {
      if (!Same(a.type, b.type)) return Bad(e.where, E_CONVERT, "both sides of '?:' must have the same type");
      t = a.type;
    } else if (!Common(a.type, b.type, e.where, &t)) {
      return Value();
    }
    if (c.type.Scalar())
      return Value{"(" + AsBool(c, e.where) + " ? " + Convert(a, t, e.where) + " : " + Convert(b, t, e.where) + ")", t};
    if (!c.type.Vector() || t.matrix) return Bad(e.where, E_CONVERT, "condition of '?:' does not fit its values");
    Ty shape = WithBase(c.type, t.base);
    if (t.Vector() && t.cols < shape.cols) shape.cols = t.cols;
    const std::string cond = Convert(c, WithBase(shape, Ty::Bool), e.where);
    return Value{"mix(" + Convert(b, shape, e.where) + ", " + Convert(a, shape, e.where) + ", " + cond + ")", shape};
  }

  Value MemberOf(const Expr& e) {
    Value a = Eval(*e.args[0]);
    if (m_failed) return a;
    const std::string& m = e.text;
    if (a.type.base == Ty::Struct && !a.type.elements) {
      for (const Member& mem : a.type.st->members)
        if (mem.name == m) {
          Ty mt;
          if (!TypeOf(mem.type, mem.elements, e.where, &mt)) return Value();
          Value v{a.code + ".h_" + m, mt, a.lvalue};
          return v;
        }
      return Bad(e.where, E_SUBSCRIPT, "'" + m + "' is not a member of '" + a.type.name + "'");
    }
    if (!a.type.Numeric()) return Bad(e.where, E_SUBSCRIPT, "invalid subscript '" + m + "'");
    if (a.type.matrix) {
      // _m00 (from zero) or _11 (from one), repeated.
      std::vector<std::pair<int, int>> at;
      size_t p = 0;
      while (p < m.size()) {
        if (m[p] != '_') return Bad(e.where, E_SUBSCRIPT, "invalid subscript '" + m + "'");
        int r, c;
        if (p + 1 < m.size() && m[p + 1] == 'm' && p + 4 <= m.size()) {
          r = m[p + 2] - '0';
          c = m[p + 3] - '0';
          p += 4;
        } else if (p + 3 <= m.size() && m[p + 1] != 'm') {
          r = m[p + 1] - '1';
          c = m[p + 2] - '1';
          p += 3;
        } else {
          return Bad(e.where, E_SUBSCRIPT, "invalid subscript '" + m + "'");
        }
        if (r < 0 || c < 0 || r >= a.type.rows || c >= a.type.cols || at.size() >= 4)
          return Bad(e.where, E_SUBSCRIPT, "invalid subscript '" + m + "'");
        at.push_back({r, c});
      }
      if (at.size() == 1) return Value{a.code + "[" + N(at[0].first) + "][" + N(at[0].second) + "]", Scalar(Ty::Float), a.lvalue};
      std::string s = "vec" + N(static_cast<long>(at.size())) + "(";
      for (size_t k = 0; k < at.size(); ++k) s += (k ? ", " : "") + a.code + "[" + N(at[k].first) + "][" + N(at[k].second) + "]";
      return Value{s + ")", VectorOf(Ty::Float, static_cast<int>(at.size()))};
    }
    static const char* kSets[] = {"xyzw", "rgba"};
    std::string norm;
    int set = -1;
    bool repeated = false;
    for (char ch : m) {
      int idx = -1;
      for (int s = 0; s < 2 && idx < 0; ++s) {
        const char* f = std::strchr(kSets[s], ch);
        if (f && ch) {
          if (set >= 0 && set != s) return Bad(e.where, E_SUBSCRIPT, "invalid subscript '" + m + "'");
          set = s;
          idx = static_cast<int>(f - kSets[s]);
        }
      }
      if (idx < 0 || idx >= a.type.cols || norm.size() >= 4) return Bad(e.where, E_SUBSCRIPT, "invalid subscript '" + m + "'");
      repeated |= norm.find("xyzw"[idx]) != std::string::npos;
      norm += "xyzw"[idx];
    }
    Ty t = norm.size() == 1 ? Scalar(a.type.base) : VectorOf(a.type.base, static_cast<int>(norm.size()));
    if (a.type.Scalar()) {
      if (norm.size() == 1) return Value{a.code, t, a.lvalue};
      return Value{GlslName(t) + "(" + a.code + ")", t};
    }
    return Value{a.code + "." + norm, t, a.lvalue && !repeated};
  }

  Value Index(const Expr& e) {
    Value a = Eval(*e.args[0]);
    Value i = Eval(*e.args[1]);
    if (m_failed) return Value();
    if (!i.type.Scalar()) return Bad(e.where, E_SUBSCRIPT, "an index must be a scalar");
    const std::string idx = ScalarAs(i.code, i.type.base, Ty::Int);
    if (a.type.elements) {
      if (a.type.base == Ty::Sampler) return SamplerElement(e, a);
      return Value{a.code + "[" + idx + "]", a.type.Element(), a.lvalue};
    }
    if (a.type.matrix) return Value{a.code + "[" + idx + "]", VectorOf(Ty::Float, a.type.cols), a.lvalue};
    if (a.type.Vector()) return Value{a.code + "[" + idx + "]", Scalar(a.type.base), a.lvalue};
    return Bad(e.where, E_SUBSCRIPT, "'" + HlslName(a.type) + "' cannot be indexed");
  }

  // Each element of a sampler array has a register of its own, so the index must be a literal.
  Value SamplerElement(const Expr& e, const Value& array) {
    const Expr& index = *e.args[1];
    char* end = nullptr;
    const double k = index.kind == Expr::Literal ? std::strtod(index.text.c_str(), &end) : -1;
    if (index.kind != Expr::Literal || k != static_cast<int>(k))
      return Bad(index.where, E_UNSUPPORTED, "a sampler array's index must be a literal");
    if (k < 0 || k >= array.type.elements)
      return Bad(index.where, E_SUBSCRIPT, "sampler index " + index.text + " is out of bounds");
    Value v{"", array.type.Element()};
    v.sampler = array.sampler < 0 ? -1 : array.sampler + static_cast<int>(k);
    return v;
  }

  // ---- calls ----

  Value Call(const Expr& e) {
    std::vector<Value> args;
    for (const ExprPtr& a : e.args) {
      args.push_back(Eval(*a));
      if (m_failed) return Value();
    }
    if (e.type) return Construct(e, args);
    for (const FunctionInfo& f : m_functions)
      if (f.fn->name == e.text) return UserCall(e, args);
    return Intrinsic(e, args);
  }

  Value Construct(const Expr& e, const std::vector<Value>& args) {
    Ty t;
    if (!TypeOf(e.type, 0, e.where, &t)) return Value();
    if (!t.Numeric()) return Bad(e.where, E_UNSUPPORTED, "'" + HlslName(t) + "' has no constructor");
    if (args.size() == 1 && (args[0].type.Scalar() || t.Scalar())) return Value{Convert(args[0], t, e.where), t};
    int count = 0;
    std::string s = GlslName(t) + "(";
    for (size_t k = 0; k < args.size(); ++k) {
      if (!args[k].type.Numeric()) return Bad(e.where, E_CONVERT, "'" + HlslName(args[k].type) + "' in a constructor");
      count += args[k].type.Count();
      s += (k ? ", " : "") + (t.matrix && args[k].type.matrix ? "vec" + N(args[k].type.Count()) + "(" + args[k].code + ")" : args[k].code);
    }
    if (count != t.Count())
      return Bad(e.where, E_ARGUMENTS, "'" + HlslName(t) + "' constructor has " + N(count) + " values, not " + N(t.Count()));
    return Value{s + ")", t};
  }

  // Parameters from `from` on have default values.
  static bool DefaultsFrom(const Function& fn, size_t from) {
    for (size_t k = from; k < fn.params.size(); ++k)
      if (!fn.params[k].defaultValue) return false;
    return true;
  }

  // An argument converts to what the parameter reads and back from what it writes.
  static bool Converts(const Ty& arg, const Ty& param, const Parameter& p) {
    const bool in = param.Count() <= arg.Count() || arg.Scalar();
    const bool out = arg.Count() <= param.Count() || param.Scalar();
    return (!p.in || in) && (!p.out || out);
  }

  Value UserCall(const Expr& e, const std::vector<Value>& args) {
    // The best overload: exact types first, then ones that convert; parameters left out take their
    // default values.
    FunctionInfo* best = nullptr;
    int bestScore = -1;
    for (FunctionInfo& f : m_functions) {
      if (f.fn->name != e.text || !f.fn->body || f.fn->params.size() < args.size() || !DefaultsFrom(*f.fn, args.size()))
        continue;
      int score = 0;
      for (size_t k = 0; k < args.size() && score >= 0; ++k) {
        Ty pt;
        if (!TypeOf(f.fn->params[k].type, f.fn->params[k].elements, e.where, &pt)) return Value();
        if (pt.base == Ty::Sampler || args[k].type.base == Ty::Sampler) score += pt.base == args[k].type.base ? 3 : -1000;
        else if (Same(pt, args[k].type)) score += 3;
        else if (pt.Numeric() && args[k].type.Numeric() && Converts(args[k].type, pt, f.fn->params[k]))
          score += pt.base == args[k].type.base ? 2 : 1;
        else if (pt.base == Ty::Struct && args[k].type.Scalar()) score += 0;
        else score = -1;
      }
      if (score > bestScore) best = &f, bestScore = score;
    }
    if (!best)
      return Bad(e.where, E_ARGUMENTS, "'" + e.text + "': no matching " + N(static_cast<long>(args.size())) + " parameter function");
    if (bestScore < 0)
      return Bad(e.where, E_ARGUMENTS, "'" + e.text + "': no matching " + N(static_cast<long>(args.size())) + " parameter function");
    const Function& fn = *best->fn;
    // Sampler parameters: one copy of the function per set of samplers it is called with.
    std::vector<int> samplers(args.size(), -1);
    bool anySampler = false;
    for (size_t k = 0; k < args.size(); ++k)
      if (args[k].type.base == Ty::Sampler) {
        if (args[k].sampler < 0) return Bad(e.where, E_UNSUPPORTED, "the sampler has no register");
        samplers[k] = args[k].sampler;
        anySampler = true;
      }
    if (anySampler) {
      FunctionInfo* variant = nullptr;
      for (FunctionInfo& v : m_variants)
        if (v.fn == best->fn && v.samplers == samplers) variant = &v;
      if (!variant) {
        m_variants.push_back(*best);
        variant = &m_variants.back();
        variant->samplers = samplers;
        variant->emitted = variant->busy = false;
        for (int reg : samplers)
          if (reg >= 0) variant->glslName += "_s" + N(reg);
      }
      best = variant;
    }
    std::string s = best->glslName + "(";
    // An out or inout argument of another type goes through a wrapper that converts it in and out.
    std::string wrapperHead, wrapperIn, wrapperCall, wrapperOut;
    bool first = true, wrapped = false;
    for (size_t k = 0; k < fn.params.size(); ++k) {
      const Parameter& p = fn.params[k];
      Ty pt;
      if (!TypeOf(p.type, p.elements, e.where, &pt)) return Value();
      if (pt.base == Ty::Sampler) {
        if (k >= args.size()) return Bad(e.where, E_ARGUMENTS, "'" + e.text + "': a sampler parameter needs an argument");
        continue;
      }
      const std::string a = "a" + N(static_cast<long>(k));
      const std::string comma = first ? "" : ", ";
      first = false;
      if (k >= args.size()) {
        // A default value reads the globals only.
        std::vector<std::map<std::string, Symbol>> saved(m_scopes.begin() + 1, m_scopes.end());
        m_scopes.resize(1);
        const std::string code = Initial(*p.defaultValue, pt);
        m_scopes.insert(m_scopes.end(), saved.begin(), saved.end());
        if (m_failed) return Value();
        s += comma + code;
        wrapperHead += comma + GlslName(pt) + " " + a + Dimension(pt);
        wrapperCall += comma + a;
        continue;
      }
      if (!p.out) {
        s += comma + Convert(args[k], pt, e.where);
        wrapperHead += comma + GlslName(pt) + " " + a + Dimension(pt);
        wrapperCall += comma + a;
        continue;
      }
      const Value& arg = args[k];
      if (!arg.lvalue) return Bad(e.where, E_LVALUE, "argument " + N(static_cast<long>(k + 1)) + " of '" + e.text + "' must be an l-value");
      s += comma + arg.code;
      const std::string mode = p.in ? "inout " : "out ";
      if (Same(pt, arg.type)) {
        wrapperHead += comma + mode + GlslName(pt) + " " + a + Dimension(pt);
        wrapperCall += comma + a;
        continue;
      }
      wrapped = true;
      const std::string t = "t" + N(static_cast<long>(k));
      const std::string in = p.in ? Convert(Value{a, arg.type}, pt, e.where) : Zero(pt);
      const std::string out = Convert(Value{t, pt}, arg.type, e.where);
      if (m_failed) return Value();
      wrapperHead += comma + mode + GlslName(arg.type) + " " + a + Dimension(arg.type);
      wrapperIn += "  " + GlslName(pt) + " " + t + Dimension(pt) + " = " + in + ";\n";
      wrapperCall += comma + t;
      wrapperOut += "  " + a + " = " + out + ";\n";
    }
    if (!EmitFunction(best, e.where)) return Value();
    Ty rt;
    if (!TypeOf(fn.returnType, 0, e.where, &rt)) return Value();
    if (!wrapped) return Value{s + ")", rt};
    const std::string name = "W" + N(static_cast<long>(++m_wrappers)) + "_" + best->glslName;
    const std::string head = GlslName(rt) + " " + name + "(" + wrapperHead + ")";
    const std::string call = best->glslName + "(" + wrapperCall + ")";
    const bool returns = rt.base != Ty::Void;
    m_prototypes += head + ";\n";
    m_functionText += head + "\n{\n" + wrapperIn + (returns ? "  " + GlslName(rt) + " r = " : "  ") + call + ";\n" +
                      wrapperOut + (returns ? "  return r;\n" : "") + "}\n";
    return Value{name + s.substr(best->glslName.size()) + ")", rt};
  }

  static std::string Dimension(const Ty& t) { return t.elements ? "[" + N(t.elements) + "]" : std::string(); }

  // A float type of the common shape of the arguments.
  bool FloatShape(const Expr& e, const std::vector<Value>& args, size_t count, Ty* t, bool keepInt = false) {
    if (args.size() != count)
      return Fail(e.where, E_ARGUMENTS, "'" + e.text + "': no matching " + N(static_cast<long>(args.size())) + " parameter intrinsic function");
    Ty r = args[0].type;
    for (size_t k = 1; k < args.size(); ++k)
      if (!Common(r, args[k].type, e.where, &r)) return false;
    if (!r.Numeric()) return Fail(e.where, E_CONVERT, "'" + e.text + "' needs numbers");
    *t = WithBase(r, keepInt && r.base == Ty::Int ? Ty::Int : Ty::Float);
    return true;
  }

  std::string Args(const std::vector<Value>& args, const Ty& t, const Token& where) {
    std::string s;
    for (size_t k = 0; k < args.size(); ++k) s += (k ? ", " : "") + Convert(args[k], t, where);
    return s;
  }

  Value Sample(const Expr& e, const std::vector<Value>& args) {
    // tex1D, tex2D, tex3D, texCUBE with "", "proj", "lod", "bias" or "grad".
    const std::string& name = e.text;
    const std::string dim = name.substr(3, name.compare(3, 4, "CUBE") == 0 ? 4 : 2);
    const std::string kind = name.substr(3 + dim.size());
    const int type = dim == "CUBE" ? 3 : dim == "3D" ? 4 : 2;
    const int coords = dim == "1D" ? 1 : dim == "2D" ? 2 : 3;
    if (args.empty() || args[0].type.base != Ty::Sampler)
      return Bad(e.where, E_ARGUMENTS, "'" + name + "': the first argument must be a sampler");
    const int reg = args[0].sampler;
    if (reg < 0) return Bad(e.where, E_UNSUPPORTED, "'" + name + "': the sampler has no register");
    if (m_vertex && reg >= 4) return Bad(e.where, E_UNSUPPORTED, "vertex samplers are s0 to s3");
    if (m_vertex && m_major < 3) return Bad(e.where, E_STAGE, "vertex shaders below 3.0 cannot sample textures");
    const bool plain = kind.empty() && args.size() == 2, grad = (kind.empty() && args.size() == 4) || kind == "grad";
    if (!plain && !grad && args.size() != 2) return Bad(e.where, E_ARGUMENTS, "'" + name + "': wrong number of arguments");
    if ((kind == "proj" || kind == "bias") && m_vertex) return Bad(e.where, E_STAGE, "'" + name + "' is not available in vertex shaders");
    auto widen = [&](const Value& v, int n) {
      const std::string c = Convert(v, n == 1 ? Scalar(Ty::Float) : VectorOf(Ty::Float, n), e.where);
      return n == 4 ? c : n == 3 ? "vec4(" + c + ", 0.0)" : n == 2 ? "vec4(" + c + ", 0.0, 0.0)" : "vec4(" + c + ", 0.0, 0.0, 0.0)";
    };
    std::string call;
    if (grad) {
      if (args.size() != 4) return Bad(e.where, E_ARGUMENTS, "'" + name + "': wrong number of arguments");
      call = "TexGrad" + N(reg) + "(" + widen(args[1], coords) + ", " + widen(args[2], coords) + ", " + widen(args[3], coords) + ")";
    } else if (kind.empty()) {
      call = "Tex" + N(reg) + "(" + widen(args[1], coords) + ")";
    } else if (kind == "proj" || kind == "lod" || kind == "bias") {
      call = std::string(kind == "proj" ? "TexProj" : kind == "lod" ? "TexLod" : "TexBias") + N(reg) + "(" + widen(args[1], 4) + ")";
    } else {
      return Bad(e.where, E_UNDECLARED, "undeclared identifier '" + name + "'");
    }
    m_out->samplersUsed |= static_cast<uint16_t>(1u << reg);
    if (!m_out->samplerType[reg]) m_out->samplerType[reg] = static_cast<uint8_t>(args[0].type.samplerType ? args[0].type.samplerType : type);
    return Value{call, VectorOf(Ty::Float, 4)};
  }

  Value Mul(const Expr& e, const std::vector<Value>& args) {
    if (args.size() != 2) return Bad(e.where, E_ARGUMENTS, "'mul': no matching " + N(static_cast<long>(args.size())) + " parameter intrinsic function");
    Ty a = args[0].type, b = args[1].type;
    if (!a.Numeric() || !b.Numeric()) return Bad(e.where, E_CONVERT, "'mul' needs numbers");
    if (a.Scalar() || b.Scalar()) {
      Ty t = WithBase(a.Scalar() ? b : a, Ty::Float);
      const std::string x = ScalarAs(a.Scalar() ? args[0].code : Convert(args[0], t, e.where), a.base, Ty::Float);
      const std::string y = b.Scalar() ? ScalarAs(args[1].code, b.base, Ty::Float) : Convert(args[1], t, e.where);
      return Value{"(" + (a.Scalar() ? x : Convert(args[0], t, e.where)) + " * " + y + ")", t};
    }
    if (!a.matrix && !b.matrix) {
      const int n = std::min(a.cols, b.cols);
      const Ty v = VectorOf(Ty::Float, n);
      return Value{"dot(" + Convert(args[0], v, e.where) + ", " + Convert(args[1], v, e.where) + ")", Scalar(Ty::Float)};
    }
    // A matrix of rows x cols is a GLSL matrix whose columns are its rows, so mul(x, y) is y * x.
    if (!a.matrix) {
      const int k = std::min(a.cols, b.rows);
      const std::string v = Convert(args[0], VectorOf(Ty::Float, k), e.where);
      const std::string m = Convert(args[1], Make(Ty::Float, k, b.cols, true), e.where);
      return Value{"(" + m + " * " + v + ")", VectorOf(Ty::Float, b.cols)};
    }
    if (!b.matrix) {
      const int k = std::min(a.cols, b.cols);
      const std::string m = Convert(args[0], Make(Ty::Float, a.rows, k, true), e.where);
      const std::string v = Convert(args[1], VectorOf(Ty::Float, k), e.where);
      return Value{"(" + v + " * " + m + ")", VectorOf(Ty::Float, a.rows)};
    }
    const int k = std::min(a.cols, b.rows);
    const std::string x = Convert(args[0], Make(Ty::Float, a.rows, k, true), e.where);
    const std::string y = Convert(args[1], Make(Ty::Float, k, b.cols, true), e.where);
    return Value{"(" + y + " * " + x + ")", Make(Ty::Float, a.rows, b.cols, true)};
  }

  Value Intrinsic(const Expr& e, const std::vector<Value>& args) {
    const std::string& n = e.text;
    Ty t;
    auto noMatrix = [&](const Ty& x) {
      if (x.matrix) Fail(e.where, E_UNSUPPORTED, "'" + n + "' on a matrix is not supported");
      return !x.matrix;
    };
    if (n.compare(0, 3, "tex") == 0 && n.size() > 4 &&
        (n.compare(3, 2, "1D") == 0 || n.compare(3, 2, "2D") == 0 || n.compare(3, 2, "3D") == 0 || n.compare(3, 4, "CUBE") == 0))
      return Sample(e, args);
    if (n == "mul") return Mul(e, args);
    // pow, sqrt, rsqrt, log2 and log compile to instructions that take |x|.
    if (n == "sqrt" || n == "rsqrt" || n == "log" || n == "log2") {
      if (!FloatShape(e, args, 1, &t) || !noMatrix(t)) return Value();
      const std::string a = Args(args, t, e.where);
      if (n == "sqrt" || n == "rsqrt") return Value{(n == "sqrt" ? "sqrt(abs(" : "inversesqrt(abs(") + a + "))", t};
      m_usesMath = true;
      return Value{n == "log" ? "(Log(" + a + ") * 0.6931471805599453)" : "Log(" + a + ")", t};
    }
    static const std::map<std::string, std::string> kUnary = {
        {"exp", "exp"},   {"exp2", "exp2"},
        {"frac", "fract"}, {"floor", "floor"}, {"ceil", "ceil"}, {"sin", "sin"},
        {"cos", "cos"},   {"tan", "tan"},   {"asin", "asin"},   {"acos", "acos"}, {"atan", "atan"},
        {"ddx", "dFdx"},  {"ddy", "dFdy"},  {"radians", "radians"}, {"degrees", "degrees"}, {"round", "round"},
        {"trunc", "trunc"}};
    auto unary = kUnary.find(n);
    if (unary != kUnary.end()) {
      if (!FloatShape(e, args, 1, &t) || !noMatrix(t)) return Value();
      if ((n == "ddx" || n == "ddy") && m_vertex) return Bad(e.where, E_STAGE, "'" + n + "' is not available in vertex shaders");
      return Value{unary->second + "(" + Args(args, t, e.where) + ")", t};
    }
    if (n == "abs" || n == "saturate" || n == "sign") {
      if (!FloatShape(e, args, 1, &t, n != "saturate")) return Value();
      if (!noMatrix(t)) return Value();
      const std::string a = Args(args, t, e.where);
      if (n == "saturate") return Value{"clamp(" + a + ", 0.0, 1.0)", t};
      if (n == "abs") return Value{"abs(" + a + ")", t};
      Ty it = WithBase(t, Ty::Int);
      return Value{t.base == Ty::Int ? "sign(" + a + ")" : GlslName(it) + "(sign(" + a + "))", it};
    }
    static const std::map<std::string, std::string> kBinary = {
        {"pow", "Pow"}, {"min", "min"}, {"max", "max"}, {"step", "step"}, {"atan2", "atan"}};
    auto binary = kBinary.find(n);
    if (binary != kBinary.end()) {
      const bool ints = n == "min" || n == "max";
      if (!FloatShape(e, args, 2, &t, ints) || !noMatrix(t)) return Value();
      m_usesMath |= n == "pow";
      return Value{binary->second + "(" + Args(args, t, e.where) + ")", t};
    }
    if (n == "fmod") {
      if (!FloatShape(e, args, 2, &t) || !noMatrix(t)) return Value();
      const std::string x = Convert(args[0], t, e.where), y = Convert(args[1], t, e.where);
      return Value{"(" + x + " - " + y + " * trunc(" + x + " / " + y + "))", t};
    }
    if (n == "lerp" || n == "clamp" || n == "smoothstep" || n == "mad") {
      if (!FloatShape(e, args, 3, &t, n == "clamp" || n == "mad") || !noMatrix(t)) return Value();
      if (n == "mad") {
        return Value{"(" + Convert(args[0], t, e.where) + " * " + Convert(args[1], t, e.where) + " + " +
                         Convert(args[2], t, e.where) + ")", t};
      }
      return Value{std::string(n == "lerp" ? "mix" : n) + "(" + Args(args, t, e.where) + ")", t};
    }
    if (n == "dot" || n == "distance" || n == "cross" || n == "reflect") {
      if (!FloatShape(e, args, 2, &t) || !noMatrix(t)) return Value();
      if (n == "cross" && t.cols != 3) return Bad(e.where, E_ARGUMENTS, "'cross' takes float3 arguments");
      const Ty rt = n == "dot" || n == "distance" ? Scalar(Ty::Float) : t;
      return Value{n + "(" + Args(args, t, e.where) + ")", rt};
    }
    if (n == "length" || n == "normalize") {
      if (!FloatShape(e, args, 1, &t) || !noMatrix(t)) return Value();
      return Value{n + "(" + Args(args, t, e.where) + ")", n == "length" ? Scalar(Ty::Float) : t};
    }
    if (n == "refract") {
      if (args.size() != 3) return Bad(e.where, E_ARGUMENTS, "'refract': no matching intrinsic function");
      std::vector<Value> vectors(args.begin(), args.begin() + 2);
      if (!FloatShape(e, vectors, 2, &t) || !noMatrix(t)) return Value();
      return Value{"refract(" + Args(vectors, t, e.where) + ", " + Convert(args[2], Scalar(Ty::Float), e.where) + ")", t};
    }
    if (n == "any" || n == "all") {
      if (args.size() != 1 || !args[0].type.Numeric() || args[0].type.matrix) return Bad(e.where, E_ARGUMENTS, "'" + n + "' takes a scalar or vector");
      t = WithBase(args[0].type, Ty::Bool);
      const std::string b = Convert(args[0], t, e.where);
      return Value{t.cols > 1 ? n + "(" + b + ")" : b, Scalar(Ty::Bool)};
    }
    if (n == "clip") {
      if (m_vertex) return Bad(e.where, E_STAGE, "'clip' is not available in vertex shaders");
      if (!FloatShape(e, args, 1, &t) || !noMatrix(t)) return Value();
      const std::string a = Args(args, t, e.where);
      m_usesClip = true;
      return Value{"Clip(" + a + ")", Scalar(Ty::Void)};
    }
    if (n == "transpose") {
      if (args.size() != 1 || !args[0].type.Numeric()) return Bad(e.where, E_ARGUMENTS, "'transpose' takes a matrix");
      Ty a = args[0].type;
      if (!a.matrix) return args[0];
      t = Make(Ty::Float, a.cols, a.rows, true);
      return Value{"transpose(" + args[0].code + ")", t};
    }
    if (n == "determinant") {
      if (args.size() != 1 || !args[0].type.matrix || args[0].type.rows != args[0].type.cols)
        return Bad(e.where, E_ARGUMENTS, "'determinant' takes a square matrix");
      return Value{"determinant(" + args[0].code + ")", Scalar(Ty::Float)};
    }
    if (n == "sincos") {
      if (args.size() != 3) return Bad(e.where, E_ARGUMENTS, "'sincos': no matching intrinsic function");
      std::vector<Value> one(args.begin(), args.begin() + 1);
      if (!FloatShape(e, one, 1, &t) || !noMatrix(t)) return Value();
      if (!args[1].lvalue || !args[2].lvalue) return Bad(e.where, E_LVALUE, "'sincos' writes to l-values");
      const std::string x = Convert(args[0], t, e.where);
      return Value{"(" + args[1].code + " = " + Convert(Value{"sin(" + x + ")", t}, args[1].type, e.where) + ", " + args[2].code +
                       " = " + Convert(Value{"cos(" + x + ")", t}, args[2].type, e.where) + ")",
                   Scalar(Ty::Void)};
    }
    if (n == "lit") {
      if (args.size() != 3) return Bad(e.where, E_ARGUMENTS, "'lit': no matching intrinsic function");
      std::string s = "Lit(";
      for (size_t k = 0; k < 3; ++k) s += (k ? ", " : "") + Convert(args[k], Scalar(Ty::Float), e.where);
      return Value{s + ")", VectorOf(Ty::Float, 4)};
    }
    return Bad(e.where, E_UNDECLARED, "undeclared identifier '" + n + "'");
  }

  // ---- statements ----

  void Line(std::string* out, int indent, const std::string& s) { *out += std::string(2 * indent, ' ') + s + "\n"; }

  bool Declare(const Stmt& s, std::string* out, int indent, bool bare) {
    std::string text;
    for (const LocalVar& v : s.vars) {
      Ty t;
      if (!TypeOf(v.type, v.elements, v.where, &t)) return false;
      if (t.base == Ty::Sampler || t.base == Ty::Other || t.base == Ty::Void)
        return Fail(v.where, E_UNSUPPORTED, "local variables of type '" + HlslName(t) + "' are not supported");
      if (t.base == Ty::Struct && m_badStructs.count(t.name)) return Fail(v.where, E_UNSUPPORTED, "struct '" + t.name + "' cannot be used in a shader body");
      std::string init = v.init ? Initial(*v.init, t) : (t.elements > 64 ? std::string() : Zero(t));
      if (m_failed) return false;
      Symbol sym;
      sym.value = Value{"h_" + v.name, t, true};
      if (m_scopes.back().count(v.name)) return Fail(v.where, E_UNDECLARED, "redefinition of '" + v.name + "'");
      m_scopes.back()[v.name] = sym;
      std::string decl = GlslName(t) + " h_" + v.name + (t.elements ? "[" + N(t.elements) + "]" : "") + (init.empty() ? "" : " = " + init);
      if (bare) text += (text.empty() ? "" : ", ") + (text.empty() ? decl : decl.substr(decl.find(' ') + 1));
      else Line(out, indent, decl + ";");
    }
    if (bare) *out += text;
    return true;
  }

  bool Statement(const Stmt& s, std::string* out, int indent) {
    if (m_failed) return false;
    switch (s.kind) {
      case Stmt::Empty: return true;
      case Stmt::Block: {
        Line(out, indent, "{");
        m_scopes.emplace_back();
        for (const StmtPtr& b : s.body)
          if (!b || !Statement(*b, out, indent + 1)) return false;
        m_scopes.pop_back();
        Line(out, indent, "}");
        return true;
      }
      case Stmt::Declare: return Declare(s, out, indent, false);
      case Stmt::Expression: {
        Value v = Eval(*s.expr);
        if (m_failed) return false;
        Line(out, indent, v.code + ";");
        return true;
      }
      case Stmt::If: {
        Value c = Eval(*s.expr);
        const std::string cond = AsBool(c, s.expr->where);
        if (m_failed) return false;
        Line(out, indent, "if (" + cond + ")");
        if (!Nested(*s.body[0], out, indent)) return false;
        if (s.body.size() > 1) {
          Line(out, indent, "else");
          if (!Nested(*s.body[1], out, indent)) return false;
        }
        return true;
      }
      case Stmt::For: {
        m_scopes.emplace_back();
        std::string init;
        const Stmt& first = *s.body[0];
        if (first.kind == Stmt::Declare) {
          if (first.vars.size() > 1) {
            // Several declarators of one type in GLSL's form.
          }
          if (!Declare(first, &init, 0, true)) return false;
        } else if (first.kind == Stmt::Expression) {
          init = Eval(*first.expr).code;
        }
        std::string cond, step;
        if (s.expr) cond = AsBool(Eval(*s.expr), s.expr->where);
        if (s.step) step = Eval(*s.step).code;
        if (m_failed) return false;
        Line(out, indent, "for (" + init + "; " + cond + "; " + step + ")");
        ++m_loops;
        const bool ok = Nested(*s.body[1], out, indent);
        --m_loops;
        m_scopes.pop_back();
        return ok;
      }
      case Stmt::While: {
        const std::string cond = AsBool(Eval(*s.expr), s.expr->where);
        if (m_failed) return false;
        Line(out, indent, "while (" + cond + ")");
        ++m_loops;
        const bool ok = Nested(*s.body[0], out, indent);
        --m_loops;
        return ok;
      }
      case Stmt::Do: {
        Line(out, indent, "do");
        ++m_loops;
        const bool ok = Nested(*s.body[0], out, indent);
        --m_loops;
        if (!ok) return false;
        const std::string cond = AsBool(Eval(*s.expr), s.expr->where);
        if (m_failed) return false;
        Line(out, indent, "while (" + cond + ");");
        return true;
      }
      case Stmt::Break:
      case Stmt::Continue:
        if (!m_loops) return Fail(s.where, E_UNSUPPORTED, std::string(s.kind == Stmt::Break ? "break" : "continue") + " outside a loop");
        Line(out, indent, s.kind == Stmt::Break ? "break;" : "continue;");
        return true;
      case Stmt::Discard:
        if (m_vertex) return Fail(s.where, E_STAGE, "'discard' is not available in vertex shaders");
        Line(out, indent, "discard;");
        return true;
      case Stmt::Return: {
        if (!s.expr) {
          if (m_return.base != Ty::Void) return Fail(s.where, E_CONVERT, "the function must return a value");
          Line(out, indent, "return;");
          return true;
        }
        if (m_return.base == Ty::Void) return Fail(s.where, E_CONVERT, "a void function returns no value");
        const std::string v = s.expr->kind == Expr::InitList ? Initial(*s.expr, m_return) : Convert(Eval(*s.expr), m_return, s.expr->where);
        if (m_failed) return false;
        Line(out, indent, "return " + v + ";");
        return true;
      }
    }
    return Fail(s.where, E_UNSUPPORTED, "unsupported statement");
  }

  // A statement that is the body of an if or a loop, with its own scope.
  bool Nested(const Stmt& s, std::string* out, int indent) {
    if (s.kind == Stmt::Block) return Statement(s, out, indent);
    Line(out, indent, "{");
    m_scopes.emplace_back();
    const bool ok = Statement(s, out, indent + 1);
    m_scopes.pop_back();
    Line(out, indent, "}");
    return ok;
  }

  bool EmitFunction(FunctionInfo* info, const Token& where) {
    if (info->emitted) return true;
    if (info->busy) return Fail(where, E_RECURSION, "'" + info->fn->name + "': recursive functions are not allowed");
    info->busy = true;
    const Function& fn = *info->fn;
    // A fresh scope over the globals.
    std::vector<std::map<std::string, Symbol>> saved(m_scopes.begin() + 1, m_scopes.end());
    m_scopes.resize(1);
    const Ty savedReturn = m_return;
    const int savedLoops = m_loops;
    m_loops = 0;
    if (!TypeOf(fn.returnType, 0, fn.where, &m_return)) return false;
    if (m_return.base == Ty::Sampler || m_return.base == Ty::Other)
      return Fail(fn.where, E_UNSUPPORTED, "functions cannot return '" + HlslName(m_return) + "'");
    std::string head = GlslName(m_return) + " " + info->glslName + "(";
    m_scopes.emplace_back();
    bool first = true;
    for (size_t k = 0; k < fn.params.size(); ++k) {
      const Parameter& p = fn.params[k];
      Ty pt;
      if (!TypeOf(p.type, p.elements, p.where, &pt)) return false;
      if (pt.base == Ty::Sampler && k < info->samplers.size() && info->samplers[k] >= 0 && !pt.elements) {
        Symbol sym;
        sym.value = Value{"", pt};
        sym.value.sampler = info->samplers[k];
        sym.readOnly = true;
        m_scopes.back()[p.name] = sym;
        continue;
      }
      if (pt.base == Ty::Sampler || pt.base == Ty::Other)
        return Fail(p.where, E_UNSUPPORTED, "parameters of type '" + HlslName(pt) + "' are not supported");
      head += std::string(first ? "" : ", ") + (p.out ? (p.in ? "inout " : "out ") : "") + GlslName(pt) + " h_" + p.name +
              (pt.elements ? "[" + N(pt.elements) + "]" : "");
      first = false;
      Symbol sym;
      sym.value = Value{"h_" + p.name, pt, true};
      m_scopes.back()[p.name] = sym;
    }
    head += ")";
    std::string body;
    if (!Statement(*fn.body, &body, 0)) return false;
    // Values fall off the end of a function as zero, so GLSL sees a return on every path.
    if (m_return.base != Ty::Void) body.insert(body.rfind('}'), "  return " + Zero(m_return) + ";\n");
    m_scopes.resize(1);
    m_scopes.insert(m_scopes.end(), saved.begin(), saved.end());
    m_return = savedReturn;
    m_loops = savedLoops;
    m_prototypes += head + ";\n";
    m_functionText += head + "\n" + body;
    info->busy = false;
    info->emitted = true;
    return !m_failed;
  }

  // ---- the entry point ----

  struct Port {
    std::string name, semantic;
    Ty type;
    Token where;
  };

  // The leaves of a parameter or return value with their semantics, struct members expanded.
  bool Ports(const TypePtr& type, UINT elements, const std::string& semantic, const std::string& path, const Token& where,
             std::vector<Port>* out, int depth = 0) {
    Ty t;
    if (!TypeOf(type, elements, where, &t)) return false;
    if (t.base == Ty::Struct && !t.elements && depth < 8) {
      for (const Member& m : t.st->members)
        if (!Ports(m.type, m.elements, m.semantic, path + ".h_" + m.name, where, out, depth + 1)) return false;
      return true;
    }
    if (semantic.empty()) return Fail(where, E_SEMANTIC, "'" + path.substr(path.rfind('_') + 1) + "': missing semantic");
    if (!t.Numeric() || t.matrix) return Fail(where, E_SEMANTIC, "a value of type '" + HlslName(t) + "' cannot carry a semantic");
    out->push_back({path, semantic, t, where});
    return true;
  }

  // The vec4 a stage input of a semantic reads.
  std::string InputOf(const Port& p) {
    uint32_t usage = 0, index = 0;
    std::string name;
    const bool known = Usage(p.semantic, &usage, &index, &name);
    if (m_vertex) {
      if (!known) {
        Fail(p.where, E_SEMANTIC, "invalid input semantic '" + p.semantic + "'");
        return std::string();
      }
      for (const ShaderCode::Semantic& s : m_out->inputs)
        if (s.usage == usage && s.index == index) return "v" + N(s.reg);
      const uint32_t reg = static_cast<uint32_t>(m_out->inputs.size());
      if (reg >= 16) {
        Fail(p.where, E_SEMANTIC, "too many vertex inputs");
        return std::string();
      }
      m_out->inputs.push_back({usage, index, reg});
      m_inputDecls += "layout(location = " + N(reg) + ") in vec4 v" + N(reg) + ";\n";
      return "v" + N(reg);
    }
    if (name == "VPOS") return "vec4(floor(gl_FragCoord.xy), 0.0, 0.0)";
    if (name == "VFACE") return "vec4(gl_FrontFacing ? 1.0 : -1.0)";
    if (!known) {
      Fail(p.where, E_SEMANTIC, "invalid input semantic '" + p.semantic + "'");
      return std::string();
    }
    if (usage == D3DDECLUSAGE_FOG) return "vec4(v_fog)";
    bool listed = false;
    for (const ShaderCode::Semantic& s : m_out->inputs) listed |= s.usage == usage && s.index == index;
    if (!listed) m_out->inputs.push_back({usage, index, static_cast<uint32_t>(m_out->inputs.size())});
    return layer::render::VaryingName(usage, index);
  }

  // Where an output of a semantic goes.
  std::string OutputOf(const Port& p) {
    uint32_t usage = 0, index = 0;
    std::string name;
    const bool known = Usage(p.semantic, &usage, &index, &name);
    auto refuse = [&]() {
      Fail(p.where, E_SEMANTIC, "invalid output semantic '" + p.semantic + "'");
      return std::string();
    };
    if (!known) return refuse();
    if (!m_vertex) {
      if (usage == D3DDECLUSAGE_COLOR && index < 4) return "o_c" + N(index);
      if (usage == D3DDECLUSAGE_DEPTH && index == 0) return m_out->writesDepth = true, "o_depth";
      return refuse();
    }
    m_out->outputs.push_back({usage, index, static_cast<uint32_t>(m_out->outputs.size())});
    if (usage == D3DDECLUSAGE_POSITION && index == 0) return "o_pos";
    if (usage == D3DDECLUSAGE_COLOR && index < 2) return "o_d" + N(index);
    if (usage == D3DDECLUSAGE_FOG) return m_out->writesFog = true, "o_fog";
    if (usage == D3DDECLUSAGE_PSIZE) return m_out->writesPointSize = true, "o_pts";
    return layer::render::VaryingName(usage, index);
  }

  static std::string Pad(const Value& v) {
    const int n = v.type.cols;
    const std::string f = v.type.base == Ty::Float ? v.code : (n > 1 ? "vec" + N(n) : std::string("float")) + "(" + v.code + ")";
    return n == 4 ? f : n == 3 ? "vec4(" + f + ", 1.0)" : n == 2 ? "vec4(" + f + ", 0.0, 1.0)" : "vec4(" + f + ", 0.0, 0.0, 1.0)";
  }

  bool Entry(const Function& fn, std::string* run) {
    FunctionInfo* info = nullptr;
    for (FunctionInfo& f : m_functions)
      if (f.fn == &fn) info = &f;
    std::string call = info->glslName + "(", before, after;
    for (size_t k = 0; k < fn.params.size(); ++k) {
      const Parameter& p = fn.params[k];
      Ty t;
      if (!TypeOf(p.type, p.elements, p.where, &t)) return false;
      const std::string local = "a" + N(static_cast<long>(k));
      call += (k ? ", " : "") + local;
      if (t.base == Ty::Sampler) return Fail(p.where, E_UNSUPPORTED, "sampler parameters are not supported");
      before += "  " + GlslName(t) + " " + local + (t.elements ? "[" + N(t.elements) + "]" : "") + ";\n";
      if (p.uniform) {
        const size_t node = TableNode("$" + p.name);
        if (node != ConstantTree::npos && !LoadInto(local, node, t, p.where, &before)) return false;
        if (node == ConstantTree::npos) before += "  " + local + " = " + Zero(t) + ";\n";
        continue;
      }
      std::vector<Port> ports;
      if (!Ports(p.type, p.elements, p.semantic, local, p.where, &ports)) return false;
      if (!p.out || p.in) {
        if (t.base == Ty::Struct) before += "  " + local + " = " + Zero(t) + ";\n";
        for (const Port& port : ports) {
          const std::string src = InputOf(port);
          if (m_failed) return false;
          before += "  " + port.name + " = " + Convert(Value{src, VectorOf(Ty::Float, 4)}, port.type, port.where) + ";\n";
        }
      } else {
        before += "  " + local + " = " + Zero(t) + ";\n";
      }
      if (p.out)
        for (const Port& port : ports) {
          const std::string dst = OutputOf(port);
          if (m_failed) return false;
          after += "  " + dst + " = " + Pad(Value{port.name, port.type}) + ";\n";
        }
    }
    call += ")";
    Ty rt;
    if (!TypeOf(fn.returnType, 0, fn.where, &rt)) return false;
    if (rt.base != Ty::Void) {
      std::vector<Port> ports;
      if (!Ports(fn.returnType, 0, fn.semantic, "result", fn.where, &ports)) return false;
      before += "  " + GlslName(rt) + " result = " + call + ";\n";
      for (const Port& port : ports) {
        const std::string dst = OutputOf(port);
        if (m_failed) return false;
        after += "  " + dst + " = " + Pad(Value{port.name, port.type}) + ";\n";
      }
    } else {
      before += "  " + call + ";\n";
    }
    if (!EmitFunction(info, fn.where)) return false;
    *run = before + after;
    return true;
  }

  void Finish(const std::string& run) {
    std::string g;
    m_out->floatCount = std::max<uint32_t>(1, m_floatCount);
    g += "uniform vec4 " + m_prefix + "c[" + N(m_out->floatCount) + "];\n";
    g += "uniform ivec4 " + m_prefix + "i[16];\n";
    g += "uniform int " + m_prefix + "b[16];\n";
    g += "vec4 Lit(float l, float h, float m) {\n"
         "  return vec4(1.0, max(l, 0.0), l < 0.0 || h < 0.0 ? 0.0 : pow(max(h, 0.0), m), 1.0);\n"
         "}\n";
    if (m_usesMath) {
      g += kInstructionMath;
      for (int k = 2; k <= 4; ++k) {
        const std::string t = "vec" + N(k);
        std::string pow = t + " Pow(" + t + " x, " + t + " y) { return " + t + "(";
        std::string log = t + " Log(" + t + " x) { return " + t + "(";
        for (int c = 0; c < k; ++c) {
          const std::string x = std::string("x.") + "xyzw"[c], y = std::string("y.") + "xyzw"[c];
          pow += (c ? ", " : "") + std::string("Pow(") + x + ", " + y + ")";
          log += (c ? ", " : "") + std::string("Log(") + x + ")";
        }
        g += pow + "); }\n" + log + "); }\n";
      }
    }
    if (m_usesClip)
      for (int k = 1; k <= 4; ++k) {
        const std::string t = k == 1 ? "float" : "vec" + N(k);
        g += "void Clip(" + t + " x) { if (" + (k == 1 ? std::string("x < 0.0") : "any(lessThan(x, " + t + "(0.0)))") +
             ") discard; }\n";
      }
    std::string epilogue;
    if (m_vertex) {
      g += m_inputDecls;
      g += "vec4 o_pos = vec4(0.0, 0.0, 0.0, 1.0), o_fog = vec4(1.0), o_pts = vec4(0.0);\n"
           "vec4 o_d0 = vec4(1.0), o_d1 = vec4(0.0);\n";
      epilogue = m_major < 3 ? "  v_diffuse = clamp(o_d0, 0.0, 1.0);\n  v_specular = clamp(o_d1, 0.0, 1.0);\n"
                             : "  v_diffuse = o_d0;\n  v_specular = o_d1;\n";
    } else {
      g += "vec4 o_c0 = vec4(0.0), o_c1 = vec4(0.0), o_c2 = vec4(0.0), o_c3 = vec4(0.0), o_depth = vec4(0.0);\n";
      epilogue = "  o0 = o_c0; o1 = o_c1; o2 = o_c2; o3 = o_c3;\n";
      if (m_out->writesDepth) epilogue += "  gl_FragDepth = clamp(o_depth.x, 0.0, 1.0);\n";
    }
    std::string body = g + m_structs + m_globals + m_prototypes + m_functionText;
    body += "void Run() {\n" + m_load + run + "}\n";
    body += "void Epilogue() {\n" + epilogue + "}\n";
    m_out->body = body;
  }

  const Program& m_program;
  const ConstantTree& m_table;
  ShaderCode* m_out;
  Diagnostics* m_diag;
  bool m_vertex = false, m_failed = false, m_usesClip = false, m_usesMath = false;
  int m_major = 0, m_minor = 0, m_depth = 0, m_loops = 0;
  std::string m_prefix;
  uint32_t m_floatCount = 0;
  std::vector<std::map<std::string, Symbol>> m_scopes;
  std::vector<FunctionInfo> m_functions;
  std::deque<FunctionInfo> m_variants;
  int m_wrappers = 0;
  std::set<std::string> m_badStructs;
  Ty m_return;
  std::string m_structs, m_globals, m_load, m_prototypes, m_functionText, m_inputDecls;
};

}  // namespace

bool TranslateHlsl(const Program& program, const std::string& entry, uint32_t version, const ConstantTree& table,
                   ShaderCode* out, Diagnostics* diag) {
  *out = ShaderCode();
  Translator t(program, version, table, out, diag);
  return t.Run(entry);
}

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
    out.push_back(OP_COMMENT | static_cast<uint32_t>((words + 1) << 16));
    out.push_back(kFourCCProgram);
    const size_t base = out.size();
    out.resize(base + words, 0);
    std::memcpy(&out[base], text.data() + at, n);
  }
  return out;
}

bool TranslateCarriedProgram(const uint32_t* tokens, size_t count, ShaderCode* out, std::string* error) {
  error->clear();
  std::string text;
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
    if (!table.Read(reinterpret_cast<const DWORD*>(tokens))) table = ConstantTree();
    TranslateHlsl(program, entry, tokens[0], table, out, &diag);
  }
  if (diag.Failed()) *error = diag.Text();
  return true;
}

}  // namespace shader
