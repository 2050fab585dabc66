// The HLSL-to-GLSL translator's parts shared by its sources (hlsl_glsl.cpp: types, conversions and
// declarations; hlsl_glsl_expressions.cpp: expressions and calls; hlsl_glsl_statements.cpp:
// statements and the entry point).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shader/hlsl_glsl.h"
#include "shader/token_glsl.h"

namespace shader {
namespace hlsl_glsl {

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

inline std::string N(long i) { return std::to_string(i); }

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

bool Same(const Ty& a, const Ty& b);
Ty Make(Ty::Base base, int rows = 1, int cols = 1, bool matrix = false);
Ty Scalar(Ty::Base base);
Ty VectorOf(Ty::Base base, int n);
Ty WithBase(Ty t, Ty::Base base);
std::string HlslName(const Ty& t);
std::string GlslName(const Ty& t);
std::string Upper(std::string s);
// A semantic split into its usage and index; false for names that are no usage.
bool Usage(const std::string& semantic, uint32_t* usage, uint32_t* index, std::string* name);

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
  Translator(const Program& program, uint32_t version, const ConstantTree& table, ShaderCode* out, Diagnostics* diag);

  bool Run(const std::string& entry);

 private:
  // ---- errors ----

  bool Fail(const Token& at, int code, const std::string& message);
  Value Bad(const Token& at, int code, const std::string& message);

  // ---- types ----

  bool TypeOf(const TypePtr& t, UINT elements, const Token& where, Ty* out);

  const Type* StructNamed(const std::string& name) const;

  // ---- conversions ----

  static std::string FirstOf(const Value& v);

  // A scalar expression of base `from` as a scalar of `to`.
  static std::string ScalarAs(const std::string& code, Ty::Base from, Ty::Base to);

  // A scalar spread over every component of `to`.
  std::string Splat(const Ty& to, const std::string& scalar, const Token& where);

  std::string Convert(const Value& v, const Ty& to, const Token& where);

  std::string AsBool(const Value& v, const Token& where);

  // The type both operands of an arithmetic operator take (HLSL's promotion and truncation).
  bool Common(const Ty& a, const Ty& b, const Token& where, Ty* out);

  // ---- declarations ----

  bool Structs();

  // The registers of a table node as a value of type `t`.
  std::string Load(const ConstantNode& node, const Ty& t, const Token& where);

  // Statements that fill `target` from the registers of a node.
  bool LoadInto(const std::string& target, size_t node, const Ty& t, const Token& where, std::string* out);

  size_t TableNode(const std::string& name) const;

  bool Globals();

  std::string Zero(const Ty& t);

  // An initialiser for type t: an expression or a { } list.
  std::string Initial(const Expr& e, const Ty& t);

  // The scalar parts of every value in a { } list, in order.
  bool Components(const Expr& e, std::vector<std::string>* out);

  bool Scalars(const Value& v, const Token& where, std::vector<std::string>* out);

  std::string Build(const Ty& t, const std::vector<std::string>& parts, size_t* at, const Token& where);

  // ---- names ----

  const Symbol* Find(const std::string& name) const;

  // ---- expressions ----

  static std::string Literal(const std::string& text, Ty* type);

  Value Eval(const Expr& e);

  Value EvalInner(const Expr& e);

  Value Unary(const Expr& e);

  static const char* VectorCompare(const std::string& op);

  Value Binary(const Expr& e);

  Value Assign(const Expr& e);

  Value Ternary(const Expr& e);

  Value MemberOf(const Expr& e);

  Value Index(const Expr& e);

  // Each element of a sampler array has a register of its own, so the index must be a literal.
  Value SamplerElement(const Expr& e, const Value& array);

  // ---- calls ----

  Value Call(const Expr& e);

  Value Construct(const Expr& e, const std::vector<Value>& args);

  // Parameters from `from` on have default values.
  static bool DefaultsFrom(const Function& fn, size_t from);

  // An argument converts to what the parameter reads and back from what it writes.
  static bool Converts(const Ty& arg, const Ty& param, const Parameter& p);

  Value UserCall(const Expr& e, const std::vector<Value>& args);

  static std::string Dimension(const Ty& t);

  // A float type of the common shape of the arguments.
  bool FloatShape(const Expr& e, const std::vector<Value>& args, size_t count, Ty* t, bool keepInt = false);

  std::string Args(const std::vector<Value>& args, const Ty& t, const Token& where);

  Value Sample(const Expr& e, const std::vector<Value>& args);

  Value Mul(const Expr& e, const std::vector<Value>& args);

  Value Intrinsic(const Expr& e, const std::vector<Value>& args);

  // ---- statements ----

  void Line(std::string* out, int indent, const std::string& s);

  bool Declare(const Stmt& s, std::string* out, int indent, bool bare);

  bool Statement(const Stmt& s, std::string* out, int indent);

  // A statement that is the body of an if or a loop, with its own scope.
  bool Nested(const Stmt& s, std::string* out, int indent);

  bool EmitFunction(FunctionInfo* info, const Token& where);

  // ---- the entry point ----

  struct Port {
    std::string name, semantic;
    Ty type;
    Token where;
  };

  // The leaves of a parameter or return value with their semantics, struct members expanded.
  bool Ports(const TypePtr& type, UINT elements, const std::string& semantic, const std::string& path, const Token& where,
             std::vector<Port>* out, int depth = 0);

  // The vec4 a stage input of a semantic reads.
  std::string InputOf(const Port& p);

  // Where an output of a semantic goes.
  std::string OutputOf(const Port& p);

  static std::string Pad(const Value& v);

  bool Entry(const Function& fn, std::string* run);

  void Finish(const std::string& run);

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

}  // namespace hlsl_glsl
}  // namespace shader
