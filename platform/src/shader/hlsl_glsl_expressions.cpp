// The HLSL-to-GLSL translator: expressions, calls and intrinsics.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shader/hlsl_translator.h"
#include "shader/tokens.h"

namespace shader {
namespace hlsl_glsl {

// Suffixes such as f, h, l and u are cut off first, but not from hexadecimal numbers, where F is a
// digit. Text without a point or exponent is an int, read as octal after a leading zero, so "010"
// becomes 8. Nine significant digits are enough to bring back the same 32-bit float.
std::string Translator::Literal(const std::string& text, Ty* type) {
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
  // Keeps a float literal from turning into a GLSL int: 2.0 prints as "2" and becomes "2.0", while
  // "1e+10" already reads as a float.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

// Entry point for translating any expression. The depth limit stops deeply nested input from
// exhausting the stack, and after a failure an empty value comes back so that no half-built code
// is used.
Value Translator::Eval(const Expr& e) {
  if (m_failed) return Value();
  if (++m_depth > 400) return Bad(e.where, E_UNSUPPORTED, "expression too deep");
  Value v = EvalInner(e);
  --m_depth;
  return m_failed ? Value() : v;
}

Value Translator::EvalInner(const Expr& e) {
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
      // Uniforms are read-only and samplers cannot be assigned, so neither may be the target of an
      // assignment or an out argument.
      v.lvalue = !s->readOnly && v.type.base != Ty::Sampler;
      return v;
    }
    case Expr::Unary: return Unary(e);
    case Expr::Postfix: {
      Value a = Eval(*e.args[0]);
      if (m_failed) return a;
      if (!a.lvalue) return Bad(e.where, E_LVALUE, "'" + e.text + "' needs an l-value");
      if (!a.type.Numeric() || a.type.base == Ty::Bool) return Bad(e.where, E_CONVERT, "'" + e.text + "' needs a number");
      // The parentheses here and in the other operators keep HLSL's own grouping once the text is
      // placed inside a larger GLSL expression.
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
    // Initial takes care of lists in declarations, plain assignments and default values before
    // Eval sees them, so a list that gets here stands inside another expression.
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

// Translates the prefix operators; ++ and -- also need an assignable operand.
Value Translator::Unary(const Expr& e) {
  Value a = Eval(*e.args[0]);
  if (m_failed) return a;
  const std::string& op = e.text;
  if (op == "~") return Bad(e.where, E_UNSUPPORTED, "bitwise operators need shader model 4");
  if (!a.type.Numeric()) return Bad(e.where, E_CONVERT, "'" + op + "' cannot apply to '" + HlslName(a.type) + "'");
  if (op == "!") {
    Ty t = WithBase(a.type, Ty::Bool);
    if (a.type.matrix) return Bad(e.where, E_UNSUPPORTED, "'!' on a matrix is not supported");
    // GLSL's "!" takes a single bool, so a vector goes through not(), which works on each
    // component.
    if (t.cols > 1) return Value{"not(" + Convert(a, t, e.where) + ")", t};
    return Value{"(!" + Convert(a, t, e.where) + ")", t};
  }
  if (op == "++" || op == "--") {
    if (!a.lvalue) return Bad(e.where, E_LVALUE, "'" + op + "' needs an l-value");
    return Value{"(" + op + a.code + ")", a.type};
  }
  // GLSL has no arithmetic on bools, so the operand becomes int first: -true is translated as
  // (-int(true)), which is -1.
  if (a.type.base == Ty::Bool) {
    Ty t = WithBase(a.type, Ty::Int);
    return Value{"(" + op + Convert(a, t, e.where) + ")", t};
  }
  return Value{"(" + op + a.code + ")", a.type};
}

// GLSL's relational operators do not compare vectors component by component, and these functions
// do. Anything not listed counts as "!=", so callers must pass a comparison operator.
const char* Translator::VectorCompare(const std::string& op) {
  if (op == "<") return "lessThan";
  if (op == ">") return "greaterThan";
  if (op == "<=") return "lessThanEqual";
  if (op == ">=") return "greaterThanEqual";
  if (op == "==") return "equal";
  return "notEqual";
}

// Both sides are brought to the common type before the operator is chosen, and the result type
// depends on the operator: bool for logic and comparisons, otherwise the common type.
Value Translator::Binary(const Expr& e) {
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
    // GLSL's && and || take single bools only. For vectors both sides become unsigned vectors of 0
    // and 1, are joined bit by bit and go back to a bool vector.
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
    // Bools can be tested for equality as they are, but GLSL does not order them, so "<" and the
    // like compare them as 0 and 1.
    if (t.base == Ty::Bool && op != "==" && op != "!=") ct = WithBase(t, Ty::Int);
    const std::string x = Convert(a, ct, e.where), y = Convert(b, ct, e.where);
    Ty rt = WithBase(t, Ty::Bool);
    if (t.cols > 1) return Value{std::string(VectorCompare(op)) + "(" + x + ", " + y + ")", rt};
    return Value{"(" + x + " " + op + " " + y + ")", rt};
  }
  // Arithmetic on two bools is done in int, so true + true is 2.
  if (t.base == Ty::Bool) t = WithBase(t, Ty::Int);
  // A scalar side stays a scalar: GLSL applies it to every component.
  auto side = [&](const Value& v) {
    if (v.type.Scalar() && !t.Scalar()) return ScalarAs(v.code, v.type.base, t.base);
    return Convert(v, t, e.where);
  };
  const std::string x = side(a), y = side(b);
  if (op == "%") {
    // The remainder is written out with a division that drops the fraction, so it takes the sign
    // of the left side: -7 % 3 is -7 - 3 * -2 = -1. GLSL leaves its own % undefined for negative
    // operands and does not offer it for floats.
    if (t.base == Ty::Int) return Value{"(" + x + " - " + y + " * (" + x + " / " + y + "))", t};
    return Value{"(" + x + " - " + y + " * trunc(" + x + " / " + y + "))", t};
  }
  // HLSL's "*" multiplies matrices element by element, while GLSL's would give the matrix product,
  // which belongs to mul.
  if (op == "*" && a.type.matrix && b.type.matrix) return Value{"matrixCompMult(" + x + ", " + y + ")", t};
  return Value{"(" + x + " " + op + " " + y + ")", t};
}

// The value is converted to the target's type, so assigning a float4 to a float3 drops the last
// component and the opposite direction is an error.
Value Translator::Assign(const Expr& e) {
  Value a = Eval(*e.args[0]);
  if (m_failed) return a;
  if (!a.lvalue) return Bad(e.where, E_LVALUE, "l-value specifies const object or is not assignable");
  if (e.text == "=") {
    const Expr& rhs = *e.args[1];
    std::string v = rhs.kind == Expr::InitList ? Initial(rhs, a.type) : Convert(Eval(rhs), a.type, rhs.where);
    return Value{"(" + a.code + " = " + v + ")", a.type};
  }
  // A compound assignment is rebuilt as a binary operation on the same operands, and its result is
  // converted back to the target's type. For an int n, "n *= 0.5" multiplies as float and stores
  // int(...) of the product.
  Expr op;
  op.kind = Expr::Binary;
  op.text = e.text.substr(0, 1);
  op.where = e.where;
  op.args = e.args;
  Value r = Binary(op);
  if (m_failed) return r;
  return Value{"(" + a.code + " = " + Convert(r, a.type, e.where) + ")", a.type};
}

// The two values meet in a common type as in a binary operation. Types that are not numeric, such
// as structs, have no common type and must match exactly.
Value Translator::Ternary(const Expr& e) {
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
  // A scalar condition chooses one whole value, which GLSL's own ?: can do.
  if (c.type.Scalar())
    return Value{"(" + AsBool(c, e.where) + " ? " + Convert(a, t, e.where) + " : " + Convert(b, t, e.where) + ")", t};
  if (!c.type.Vector() || t.matrix) return Bad(e.where, E_CONVERT, "condition of '?:' does not fit its values");
  // A vector condition chooses per component, so the result takes its width, or that of the values
  // if they are narrower vectors. A bool3 condition with float4 values gives float3, and scalar
  // values spread to the condition's width.
  Ty shape = WithBase(c.type, t.base);
  if (t.Vector() && t.cols < shape.cols) shape.cols = t.cols;
  const std::string cond = Convert(c, WithBase(shape, Ty::Bool), e.where);
  // mix with a bool vector takes its second argument where the condition is true, which is why b
  // comes before a.
  return Value{"mix(" + Convert(b, shape, e.where) + ", " + Convert(a, shape, e.where) + ", " + cond + ")", shape};
}

// Handles struct members, matrix elements and swizzles, told apart by the type on the left. The
// result can be assigned to only if the left side can.
Value Translator::MemberOf(const Expr& e) {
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
    // Each pass reads one element, and the two spellings may be mixed: "_m00_m11" and "_11_22"
    // both name the first two diagonal elements. At most four are accepted, since they have to fit
    // in one vector.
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
    // A single element stays assignable. Several are gathered into a new vector, which GLSL cannot
    // assign through, so that result is read-only.
    if (at.size() == 1) return Value{a.code + "[" + N(at[0].first) + "][" + N(at[0].second) + "]", Scalar(Ty::Float), a.lvalue};
    std::string s = "vec" + N(static_cast<long>(at.size())) + "(";
    for (size_t k = 0; k < at.size(); ++k) s += (k ? ", " : "") + a.code + "[" + N(at[k].first) + "][" + N(at[k].second) + "]";
    return Value{s + ")", VectorOf(Ty::Float, static_cast<int>(at.size()))};
  }
  static const char* kSets[] = {"xyzw", "rgba"};
  std::string norm;
  int set = -1;
  bool repeated = false;
  // Letters from the rgba set are rewritten to xyzw, so "bgr" becomes "zyx". Mixing the two sets,
  // naming a component the vector lacks or using more than four letters is an error.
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
    // A swizzle that names a component twice, such as v.xx, can be read but not written, because
    // the target would be ambiguous.
    repeated |= norm.find("xyzw"[idx]) != std::string::npos;
    norm += "xyzw"[idx];
  }
  Ty t = norm.size() == 1 ? Scalar(a.type.base) : VectorOf(a.type.base, static_cast<int>(norm.size()));
  // A scalar may be swizzled in HLSL, but has no components in GLSL: f.x becomes f itself and
  // f.xxx becomes vec3(f).
  if (a.type.Scalar()) {
    if (norm.size() == 1) return Value{a.code, t, a.lvalue};
    return Value{GlslName(t) + "(" + a.code + ")", t};
  }
  return Value{a.code + "." + norm, t, a.lvalue && !repeated};
}

// The index is turned into an int because HLSL accepts other scalars and GLSL does not.
Value Translator::Index(const Expr& e) {
  Value a = Eval(*e.args[0]);
  Value i = Eval(*e.args[1]);
  if (m_failed) return Value();
  if (!i.type.Scalar()) return Bad(e.where, E_SUBSCRIPT, "an index must be a scalar");
  const std::string idx = ScalarAs(i.code, i.type.base, Ty::Int);
  if (a.type.elements) {
    if (a.type.base == Ty::Sampler) return SamplerElement(e, a);
    return Value{a.code + "[" + idx + "]", a.type.Element(), a.lvalue};
  }
  // Indexing a matrix gives an HLSL row. That is a GLSL column here, so the plain index works and
  // the vector is as wide as the matrix has columns.
  if (a.type.matrix) return Value{a.code + "[" + idx + "]", VectorOf(Ty::Float, a.type.cols), a.lvalue};
  if (a.type.Vector()) return Value{a.code + "[" + idx + "]", Scalar(a.type.base), a.lvalue};
  return Bad(e.where, E_SUBSCRIPT, "'" + HlslName(a.type) + "' cannot be indexed");
}

// Samplers are known by register number during translation, so the element must be settled now and
// the index has to be a literal whole number within bounds. An array that starts at s4 gives s6
// for index 2.
Value Translator::SamplerElement(const Expr& e, const Value& array) {
  const Expr& index = *e.args[1];
  char* end = nullptr;
  const double k = index.kind == Expr::Literal ? std::strtod(index.text.c_str(), &end) : -1;
  if (index.kind != Expr::Literal || k != static_cast<int>(k))
    return Bad(index.where, E_UNSUPPORTED, "a sampler array's index must be a literal");
  if (k < 0 || k >= array.type.elements)
    return Bad(index.where, E_SUBSCRIPT, "sampler index " + index.text + " is out of bounds");
  Value v{"", array.type.Element()};
  // An array without a register gives elements without one, and the error comes when such an
  // element is sampled or passed on.
  v.sampler = array.sampler < 0 ? -1 : array.sampler + static_cast<int>(k);
  return v;
}

// Arguments are translated first, since overloads are chosen by their types.
Value Translator::Call(const Expr& e) {
  std::vector<Value> args;
  for (const ExprPtr& a : e.args) {
    args.push_back(Eval(*a));
    if (m_failed) return Value();
  }
  if (e.type) return Construct(e, args);
  // A function of the program hides an intrinsic of the same name, even when none of its overloads
  // fits; UserCall then reports the error.
  for (const FunctionInfo& f : m_functions)
    if (f.fn->name == e.text) return UserCall(e, args);
  return Intrinsic(e, args);
}

// Translates a type name used as a function, such as float4(v.xyz, 1).
Value Translator::Construct(const Expr& e, const std::vector<Value>& args) {
  Ty t;
  if (!TypeOf(e.type, 0, e.where, &t)) return Value();
  if (!t.Numeric()) return Bad(e.where, E_UNSUPPORTED, "'" + HlslName(t) + "' has no constructor");
  // A single scalar fills the whole type, and a scalar type takes the first element of its
  // argument. Both are conversions and have no element count to check.
  if (args.size() == 1 && (args[0].type.Scalar() || t.Scalar())) return Value{Convert(args[0], t, e.where), t};
  int count = 0;
  std::string s = GlslName(t) + "(";
  for (size_t k = 0; k < args.size(); ++k) {
    if (!args[k].type.Numeric()) return Bad(e.where, E_CONVERT, "'" + HlslName(args[k].type) + "' in a constructor");
    count += args[k].type.Count();
    s += (k ? ", " : "") + (t.matrix && args[k].type.matrix ? "vec" + N(args[k].type.Count()) + "(" + args[k].code + ")" : args[k].code);
  }
  // HLSL wants exactly as many elements as the type has: float4(v3, 1) has 3 + 1 = 4. GLSL would
  // let surplus parts of a last argument pass, so the count is checked here.
  if (count != t.Count())
    return Bad(e.where, E_ARGUMENTS, "'" + HlslName(t) + "' constructor has " + N(count) + " values, not " + N(t.Count()));
  return Value{s + ")", t};
}

// Tells whether a call may stop before parameter from: each one from there on needs a default
// value.
bool Translator::DefaultsFrom(const Function& fn, size_t from) {
  for (size_t k = from; k < fn.params.size(); ++k)
    if (!fn.params[k].defaultValue) return false;
  return true;
}

// Checks the direction the data flows. Going in, the argument may be larger than the parameter and
// gets cut; coming out, the parameter may be the larger one. A scalar source fits either way, so a
// float4 can be passed to an in float3 but not to an out float3.
bool Translator::Converts(const Ty& arg, const Ty& param, const Parameter& p) {
  const bool in = param.Count() <= arg.Count() || arg.Scalar();
  const bool out = arg.Count() <= param.Count() || param.Scalar();
  return (!p.in || in) && (!p.out || out);
}

Value Translator::UserCall(const Expr& e, const std::vector<Value>& args) {
  // The best overload: exact types first, then ones that convert; parameters left out take their
  // default values.
  FunctionInfo* best = nullptr;
  int bestScore = -1;
  for (FunctionInfo& f : m_functions) {
    // Skips declarations without a body, functions with too few parameters and those whose
    // remaining parameters lack defaults.
    if (f.fn->name != e.text || !f.fn->body || f.fn->params.size() < args.size() || !DefaultsFrom(*f.fn, args.size()))
      continue;
    // Each argument adds 3 for the same type, 2 for a conversion that keeps the base type, 1 for
    // one that changes it and 0 for a scalar that fills a struct. With a float argument, f(float)
    // scores 3 and beats f(int) at 1. A mismatch makes the score negative and rules the function
    // out.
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
    // On a tie the function declared first is kept.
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
    // A call with the same registers shares the copy made earlier, so its body is not written
    // again.
    for (FunctionInfo& v : m_variants)
      if (v.fn == best->fn && v.samplers == samplers) variant = &v;
    if (!variant) {
      m_variants.push_back(*best);
      variant = &m_variants.back();
      variant->samplers = samplers;
      // The copy is taken from the general function and brings its flags along. They are cleared
      // so that the variant counts as not yet written.
      variant->emitted = variant->busy = false;
      // The registers go into the name: F0_f called with s2 and s5 becomes F0_f_s2_s5.
      for (int reg : samplers)
        if (reg >= 0) variant->glslName += "_s" + N(reg);
    }
    best = variant;
  }
  std::string s = best->glslName + "(";
  // An out or inout argument of another type goes through a wrapper that converts it in and out.
  std::string wrapperHead, wrapperIn, wrapperCall, wrapperOut;
  bool first = true, wrapped = false;
  // The direct call and the pieces of a possible wrapper are built side by side, because whether a
  // wrapper is needed is known only after the last parameter.
  for (size_t k = 0; k < fn.params.size(); ++k) {
    const Parameter& p = fn.params[k];
    Ty pt;
    if (!TypeOf(p.type, p.elements, e.where, &pt)) return Value();
    // Samplers do not appear in the GLSL argument list, since the chosen variant already stands
    // for their registers.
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
      // The caller's locals are hidden so that a name in the default value cannot pick one of them
      // up. They are put back before the failure check, so the scopes are whole on either path.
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
    // GLSL too needs something assignable for an out argument, because the result is written back
    // to it.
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
    // An inout parameter starts from the converted argument. A pure out parameter has no incoming
    // value, so its temporary starts at zero.
    const std::string in = p.in ? Convert(Value{a, arg.type}, pt, e.where) : Zero(pt);
    const std::string out = Convert(Value{t, pt}, arg.type, e.where);
    if (m_failed) return Value();
    wrapperHead += comma + mode + GlslName(arg.type) + " " + a + Dimension(arg.type);
    wrapperIn += "  " + GlslName(pt) + " " + t + Dimension(pt) + " = " + in + ";\n";
    wrapperCall += comma + t;
    wrapperOut += "  " + a + " = " + out + ";\n";
  }
  // The function's own text is requested before the wrapper's, so the function comes first in the
  // output.
  if (!EmitFunction(best, e.where)) return Value();
  Ty rt;
  if (!TypeOf(fn.returnType, 0, e.where, &rt)) return Value();
  if (!wrapped) return Value{s + ")", rt};
  // For an int passed to an inout float, the wrapper takes "inout int a0", sets "float t0 =
  // float(a0)", calls the function with t0 and ends with "a0 = int(t0)". The counter keeps wrapper
  // names apart when one function is called with several argument types.
  const std::string name = "W" + N(static_cast<long>(++m_wrappers)) + "_" + best->glslName;
  const std::string head = GlslName(rt) + " " + name + "(" + wrapperHead + ")";
  const std::string call = best->glslName + "(" + wrapperCall + ")";
  const bool returns = rt.base != Ty::Void;
  m_prototypes += head + ";\n";
  m_functionText += head + "\n{\n" + wrapperIn + (returns ? "  " + GlslName(rt) + " r = " : "  ") + call + ";\n" +
                    wrapperOut + (returns ? "  return r;\n" : "") + "}\n";
  // The argument list built for the direct call fits the wrapper as well, so only the function
  // name at its start is replaced.
  return Value{name + s.substr(best->glslName.size()) + ")", rt};
}

std::string Translator::Dimension(const Ty& t) { return t.elements ? "[" + N(t.elements) + "]" : std::string(); }

// Finds the one type that all arguments of an intrinsic are converted to, which is float unless
// keepInt allows int. Vectors shrink to the shortest and scalars spread, so max(float4, float3)
// works on float3. The count is checked first because the first argument is read without a further
// test.
bool Translator::FloatShape(const Expr& e, const std::vector<Value>& args, size_t count, Ty* t, bool keepInt) {
  if (args.size() != count)
    return Fail(e.where, E_ARGUMENTS, "'" + e.text + "': no matching " + N(static_cast<long>(args.size())) + " parameter intrinsic function");
  Ty r = args[0].type;
  for (size_t k = 1; k < args.size(); ++k)
    if (!Common(r, args[k].type, e.where, &r)) return false;
  if (!r.Numeric()) return Fail(e.where, E_CONVERT, "'" + e.text + "' needs numbers");
  *t = WithBase(r, keepInt && r.base == Ty::Int ? Ty::Int : Ty::Float);
  return true;
}

std::string Translator::Args(const std::vector<Value>& args, const Ty& t, const Token& where) {
  std::string s;
  for (size_t k = 0; k < args.size(); ++k) s += (k ? ", " : "") + Convert(args[k], t, where);
  return s;
}

// The sampler's register is part of the helper's name, so tex2D on s3 becomes a call to Tex3.
Value Translator::Sample(const Expr& e, const std::vector<Value>& args) {
  // tex1D, tex2D, tex3D, texCUBE with "", "proj", "lod", "bias" or "grad".
  const std::string& name = e.text;
  // The name is cut after the dimension: "tex2Dproj" gives "2D" and "proj", "texCUBE" gives "CUBE"
  // and an empty kind.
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
  // Gradients can be asked for by name or by passing four arguments to the plain form; both end up
  // in the same helper.
  const bool plain = kind.empty() && args.size() == 2, grad = (kind.empty() && args.size() == 4) || kind == "grad";
  if (!plain && !grad && args.size() != 2) return Bad(e.where, E_ARGUMENTS, "'" + name + "': wrong number of arguments");
  if ((kind == "proj" || kind == "bias") && m_vertex) return Bad(e.where, E_STAGE, "'" + name + "' is not available in vertex shaders");
  // The helpers take four components whatever the dimension, so missing ones are filled with zero:
  // a 2D coordinate becomes vec4(uv, 0.0, 0.0).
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
    // These forms need the full float4, because w carries the divisor, the level or the bias.
    call = std::string(kind == "proj" ? "TexProj" : kind == "lod" ? "TexLod" : "TexBias") + N(reg) + "(" + widen(args[1], 4) + ")";
  } else {
    return Bad(e.where, E_UNDECLARED, "undeclared identifier '" + name + "'");
  }
  m_out->samplersUsed |= static_cast<uint16_t>(1u << reg);
  // The first use settles the texture type of a register, and a type given in the sampler's
  // declaration goes before the one in the intrinsic's name.
  if (!m_out->samplerType[reg]) m_out->samplerType[reg] = static_cast<uint8_t>(args[0].type.samplerType ? args[0].type.samplerType : type);
  return Value{call, VectorOf(Ty::Float, 4)};
}

// Chooses the product by the shapes of both sides. Where the inner sizes differ, both are cut to
// the smaller one, as HLSL does when it truncates.
Value Translator::Mul(const Expr& e, const std::vector<Value>& args) {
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
    // Two vectors give a dot product over the shorter length.
    const int n = std::min(a.cols, b.cols);
    const Ty v = VectorOf(Ty::Float, n);
    return Value{"dot(" + Convert(args[0], v, e.where) + ", " + Convert(args[1], v, e.where) + ")", Scalar(Ty::Float)};
  }
  // A matrix of rows x cols is a GLSL matrix whose columns are its rows, so mul(x, y) is y * x.
  if (!a.matrix) {
    // The vector on the left is a row. A float4 times a float4x3 becomes mat4x3 * vec4 and gives a
    // float3.
    const int k = std::min(a.cols, b.rows);
    const std::string v = Convert(args[0], VectorOf(Ty::Float, k), e.where);
    const std::string m = Convert(args[1], Make(Ty::Float, k, b.cols, true), e.where);
    return Value{"(" + m + " * " + v + ")", VectorOf(Ty::Float, b.cols)};
  }
  if (!b.matrix) {
    // The vector on the right is a column, and with the matrix stored by rows GLSL has to put the
    // vector first. A float3x4 times a float4 becomes vec4 * mat3x4 and gives a float3.
    const int k = std::min(a.cols, b.cols);
    const std::string m = Convert(args[0], Make(Ty::Float, a.rows, k, true), e.where);
    const std::string v = Convert(args[1], VectorOf(Ty::Float, k), e.where);
    return Value{"(" + v + " * " + m + ")", VectorOf(Ty::Float, a.rows)};
  }
  // A float2x3 times a float3x4 becomes mat3x4 * mat2x3, which is a mat2x4 and matches the
  // float2x4 that HLSL expects.
  const int k = std::min(a.cols, b.rows);
  const std::string x = Convert(args[0], Make(Ty::Float, a.rows, k, true), e.where);
  const std::string y = Convert(args[1], Make(Ty::Float, k, b.cols, true), e.where);
  return Value{"(" + y + " * " + x + ")", Make(Ty::Float, a.rows, b.cols, true)};
}

// Matches the name against groups of intrinsics that share a shape rule, and the first match
// returns. A name that no group knows is reported as undeclared. Most groups refuse matrices,
// because the GLSL functions they map to take only scalars and vectors.
Value Translator::Intrinsic(const Expr& e, const std::vector<Value>& args) {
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
    // The natural logarithm is log2 scaled by ln 2, so it treats negative and zero input just as
    // log2 does.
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
    // abs and sign keep int arguments as int, while saturate works in float because its result
    // lies between 0 and 1.
    if (!FloatShape(e, args, 1, &t, n != "saturate")) return Value();
    if (!noMatrix(t)) return Value();
    const std::string a = Args(args, t, e.where);
    if (n == "saturate") return Value{"clamp(" + a + ", 0.0, 1.0)", t};
    if (n == "abs") return Value{"abs(" + a + ")", t};
    // HLSL's sign returns int even for float input, whereas GLSL's returns the input's type.
    Ty it = WithBase(t, Ty::Int);
    return Value{t.base == Ty::Int ? "sign(" + a + ")" : GlslName(it) + "(sign(" + a + "))", it};
  }
  static const std::map<std::string, std::string> kBinary = {
      {"pow", "Pow"}, {"min", "min"}, {"max", "max"}, {"step", "step"}, {"atan2", "atan"}};
  auto binary = kBinary.find(n);
  if (binary != kBinary.end()) {
    // Only min and max may stay in int; the others are defined on floats.
    const bool ints = n == "min" || n == "max";
    if (!FloatShape(e, args, 2, &t, ints) || !noMatrix(t)) return Value();
    m_usesMath |= n == "pow";
    return Value{binary->second + "(" + Args(args, t, e.where) + ")", t};
  }
  if (n == "fmod") {
    if (!FloatShape(e, args, 2, &t) || !noMatrix(t)) return Value();
    const std::string x = Convert(args[0], t, e.where), y = Convert(args[1], t, e.where);
    // The result takes the sign of x, as HLSL defines it: fmod(-7, 3) is -1. GLSL's mod rounds
    // down and would give 2.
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
    // The width tested is the common one, so a float3 with a float4 passes, while two float4
    // arguments are refused.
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
    // The third argument is the ratio of refraction, a scalar, so it is kept out of the search for
    // the vectors' common type.
    std::vector<Value> vectors(args.begin(), args.begin() + 2);
    if (!FloatShape(e, vectors, 2, &t) || !noMatrix(t)) return Value();
    return Value{"refract(" + Args(vectors, t, e.where) + ", " + Convert(args[2], Scalar(Ty::Float), e.where) + ")", t};
  }
  if (n == "any" || n == "all") {
    if (args.size() != 1 || !args[0].type.Numeric() || args[0].type.matrix) return Bad(e.where, E_ARGUMENTS, "'" + n + "' takes a scalar or vector");
    t = WithBase(args[0].type, Ty::Bool);
    const std::string b = Convert(args[0], t, e.where);
    // GLSL's any and all take bool vectors only, so a scalar is simply returned as a bool.
    return Value{t.cols > 1 ? n + "(" + b + ")" : b, Scalar(Ty::Bool)};
  }
  if (n == "clip") {
    if (m_vertex) return Bad(e.where, E_STAGE, "'clip' is not available in vertex shaders");
    if (!FloatShape(e, args, 1, &t) || !noMatrix(t)) return Value();
    const std::string a = Args(args, t, e.where);
    // Records that the program needs the Clip helper.
    m_usesClip = true;
    return Value{"Clip(" + a + ")", Scalar(Ty::Void)};
  }
  if (n == "transpose") {
    if (args.size() != 1 || !args[0].type.Numeric()) return Bad(e.where, E_ARGUMENTS, "'transpose' takes a matrix");
    Ty a = args[0].type;
    // A vector or scalar comes back as it is; only a matrix has its rows and columns swapped.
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
    // Both assignments are joined by a comma so that the call stays one expression. Each result is
    // converted to its own target's type, which need not be that of the angle.
    return Value{"(" + args[1].code + " = " + Convert(Value{"sin(" + x + ")", t}, args[1].type, e.where) + ", " + args[2].code +
                     " = " + Convert(Value{"cos(" + x + ")", t}, args[2].type, e.where) + ")",
                 Scalar(Ty::Void)};
  }
  if (n == "lit") {
    if (args.size() != 3) return Bad(e.where, E_ARGUMENTS, "'lit': no matching intrinsic function");
    std::string s = "Lit(";
    // The three arguments are converted to single floats, so a vector passed here contributes its
    // first component.
    for (size_t k = 0; k < 3; ++k) s += (k ? ", " : "") + Convert(args[k], Scalar(Ty::Float), e.where);
    return Value{s + ")", VectorOf(Ty::Float, 4)};
  }
  return Bad(e.where, E_UNDECLARED, "undeclared identifier '" + n + "'");
}

}  // namespace hlsl_glsl
}  // namespace shader
