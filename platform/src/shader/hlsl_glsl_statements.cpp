// The HLSL-to-GLSL translator: statements, functions and the entry point.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shader/hlsl_translator.h"
#include "shader/tokens.h"

namespace shader {
namespace hlsl_glsl {

// Turns a parsed HLSL function tree into GLSL text, rejecting constructs it does not support.
// Entry maps the entry point's parameters and result to stage inputs and outputs through Ports,
// InputOf and OutputOf, then calls EmitFunction, which walks the body with Statement and Nested.
// Symbols live in m_scopes, where index 0 holds the globals and inner scopes come and go with
// blocks. The text gathers in m_prototypes, m_functionText and m_inputDecls, and Finish joins it
// with the text Entry produced, so it has to run after Entry. Once m_failed is set, Statement
// refuses further work and the error travels up as false.
void Translator::Line(std::string* out, int indent, const std::string& s) { *out += std::string(2 * indent, ' ') + s + "\n"; }

// Registers each variable in the innermost scope and writes its GLSL declaration. With bare set,
// the declarators are joined into one string without a semicolon or newline, which is the form a
// for header needs; indent is then ignored.
bool Translator::Declare(const Stmt& s, std::string* out, int indent, bool bare) {
  std::string text;
  for (const LocalVar& v : s.vars) {
    Ty t;
    if (!TypeOf(v.type, v.elements, v.where, &t)) return false;
    if (t.base == Ty::Sampler || t.base == Ty::Other || t.base == Ty::Void)
      return Fail(v.where, E_UNSUPPORTED, "local variables of type '" + HlslName(t) + "' are not supported");
    if (t.base == Ty::Struct && m_badStructs.count(t.name)) return Fail(v.where, E_UNSUPPORTED, "struct '" + t.name + "' cannot be used in a shader body");
    // The initializer is translated before the name enters the scope, so a name used inside it
    // resolves to an outer variable, not to the one being declared. Without an initializer a
    // variable starts as zero, except that arrays of more than 64 elements are left without one.
    std::string init = v.init ? Initial(*v.init, t) : (t.elements > 64 ? std::string() : Zero(t));
    if (m_failed) return false;
    Symbol sym;
    sym.value = Value{"h_" + v.name, t, true};
    // Only the innermost scope is searched, so hiding a variable of an outer scope is allowed
    // while a second declaration in the same scope is an error.
    if (m_scopes.back().count(v.name)) return Fail(v.where, E_UNDECLARED, "redefinition of '" + v.name + "'");
    m_scopes.back()[v.name] = sym;
    std::string decl = GlslName(t) + " h_" + v.name + (t.elements ? "[" + N(t.elements) + "]" : "") + (init.empty() ? "" : " = " + init);
    // In the bare form only the first declarator keeps its type; later ones are cut after the
    // first space. So "int h_i = A" and "int h_j = B" become "int h_i = A, h_j = B".
    if (bare) text += (text.empty() ? "" : ", ") + (text.empty() ? decl : decl.substr(decl.find(' ') + 1));
    else Line(out, indent, decl + ";");
  }
  if (bare) *out += text;
  return true;
}

// Appends one statement to out and recurses for nested ones. Expression translation returns text
// and not a status, so m_failed is tested after it and before that text is written.
bool Translator::Statement(const Stmt& s, std::string* out, int indent) {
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
      // Both branches go through Nested and are always braced. In "if (a) if (b) x; else y;" the
      // else therefore stays with the inner if, as it was parsed.
      if (!Nested(*s.body[0], out, indent)) return false;
      if (s.body.size() > 1) {
        Line(out, indent, "else");
        if (!Nested(*s.body[1], out, indent)) return false;
      }
      return true;
    }
    case Stmt::For: {
      // This scope spans the header and the body, so a variable declared in the initializer is
      // visible to the condition, step and body, and disappears after the loop.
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
      // A missing condition or step leaves an empty string, which GLSL accepts in a for header;
      // with no condition the loop runs until something leaves it. Both are translated before the
      // body, so they cannot see names declared in it.
      if (s.expr) cond = AsBool(Eval(*s.expr), s.expr->where);
      if (s.step) step = Eval(*s.step).code;
      if (m_failed) return false;
      Line(out, indent, "for (" + init + "; " + cond + "; " + step + ")");
      // The count is raised only while a loop body is translated. Break and continue are accepted
      // when it is above zero, and a counter rather than a flag keeps them valid in the outer loop
      // after an inner one ends.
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
      // The condition is translated after the body to match its place in the output. The body's
      // scope is already gone, so variables declared inside the loop are not visible here.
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
      // A braced list has no type of its own and is built directly for the return type; other
      // expressions are evaluated first and then converted to it.
      const std::string v = s.expr->kind == Expr::InitList ? Initial(*s.expr, m_return) : Convert(Eval(*s.expr), m_return, s.expr->where);
      if (m_failed) return false;
      Line(out, indent, "return " + v + ";");
      return true;
    }
  }
  return Fail(s.where, E_UNSUPPORTED, "unsupported statement");
}

// Writes a branch or loop body with its own braces and scope. A Block already provides both, so it
// is passed on as it is to avoid doubling them.
bool Translator::Nested(const Stmt& s, std::string* out, int indent) {
  if (s.kind == Stmt::Block) return Statement(s, out, indent);
  Line(out, indent, "{");
  m_scopes.emplace_back();
  const bool ok = Statement(s, out, indent + 1);
  m_scopes.pop_back();
  Line(out, indent, "}");
  return ok;
}

// Translates a function once, on first demand. The busy flag stays set while the body is being
// translated, so a request for the same function in that time means it calls itself, directly or
// through others, which GLSL forbids.
bool Translator::EmitFunction(FunctionInfo* info, const Token& where) {
  if (info->emitted) return true;
  if (info->busy) return Fail(where, E_RECURSION, "'" + info->fn->name + "': recursive functions are not allowed");
  info->busy = true;
  const Function& fn = *info->fn;
  // A fresh scope over the globals.
  std::vector<std::map<std::string, Symbol>> saved(m_scopes.begin() + 1, m_scopes.end());
  // Only the globals remain, so the body cannot pick up locals of a function that is still being
  // translated. Those scopes, the return type and the loop count are put back after the body
  // succeeds.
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
    // A sampler parameter already bound to a sampler index is dropped from the GLSL signature; the
    // body reaches it through a read-only symbol carrying that index. This is why the comma
    // depends on first and not on k: with (sampler s, float x), x is the second parameter but the
    // first one written.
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
    // A parameter that is only an input gets no qualifier, because GLSL treats that as "in".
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
  // The text is appended only after the body is done, so functions emitted during it come earlier.
  // Prototypes are collected separately and placed ahead of all the definitions, which makes the
  // order of definitions irrelevant to calls.
  m_prototypes += head + ";\n";
  m_functionText += head + "\n" + body;
  info->busy = false;
  info->emitted = true;
  return !m_failed;
}

// Flattens a parameter or result into leaf values that each carry one semantic. A struct is
// expanded member by member using the members' own semantics, so parameter a0 with a member uv
// yields the path "a0.h_uv".
bool Translator::Ports(const TypePtr& type, UINT elements, const std::string& semantic, const std::string& path, const Token& where,
           std::vector<Port>* out, int depth) {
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

// Returns a vec4 GLSL expression for an input semantic and records the input in m_out. On failure
// it returns an empty string, so callers must check m_failed before using the result.
std::string Translator::InputOf(const Port& p) {
  uint32_t usage = 0, index = 0;
  std::string name;
  const bool known = Usage(p.semantic, &usage, &index, &name);
  if (m_vertex) {
    if (!known) {
      Fail(p.where, E_SEMANTIC, "invalid input semantic '" + p.semantic + "'");
      return std::string();
    }
    // Ports with the same usage and index share one register, so a second one adds no declaration.
    // New registers are numbered in order of first use, from 0 to 15, and the number is also the
    // attribute location.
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
  // gl_FragCoord lies at pixel centres, so floor turns 10.5 into the whole pixel position 10.0.
  // This and VFACE are matched by name before the test of known.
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
  return VaryingName(usage, index);
}

std::string Translator::OutputOf(const Port& p) {
  uint32_t usage = 0, index = 0;
  std::string name;
  const bool known = Usage(p.semantic, &usage, &index, &name);
  // Records the error and yields an empty string in one step, so each rejected semantic can return
  // directly.
  auto refuse = [&]() {
    Fail(p.where, E_SEMANTIC, "invalid output semantic '" + p.semantic + "'");
    return std::string();
  };
  if (!known) return refuse();
  if (!m_vertex) {
    if (usage == D3DDECLUSAGE_COLOR && index < 4) return "o_c" + N(index);
    // The comma expression sets the flag and then returns the name. Finish reads writesDepth to
    // decide whether gl_FragDepth is written.
    if (usage == D3DDECLUSAGE_DEPTH && index == 0) return m_out->writesDepth = true, "o_depth";
    return refuse();
  }
  m_out->outputs.push_back({usage, index, static_cast<uint32_t>(m_out->outputs.size())});
  if (usage == D3DDECLUSAGE_POSITION && index == 0) return "o_pos";
  if (usage == D3DDECLUSAGE_COLOR && index < 2) return "o_d" + N(index);
  if (usage == D3DDECLUSAGE_FOG) return m_out->writesFog = true, "o_fog";
  if (usage == D3DDECLUSAGE_PSIZE) return m_out->writesPointSize = true, "o_pts";
  return VaryingName(usage, index);
}

// Widens a value of one to four columns to a vec4, filling the gaps from (0, 0, 0, 1). A float2 p
// becomes "vec4(p, 0.0, 1.0)"; an int3 is first cast to vec3 and then gets 1.0 as its last
// component.
std::string Translator::Pad(const Value& v) {
  const int n = v.type.cols;
  const std::string f = v.type.base == Ty::Float ? v.code : (n > 1 ? "vec" + N(n) : std::string("float")) + "(" + v.code + ")";
  return n == 4 ? f : n == 3 ? "vec4(" + f + ", 1.0)" : n == 2 ? "vec4(" + f + ", 0.0, 1.0)" : "vec4(" + f + ", 0.0, 0.0, 1.0)";
}

// Builds the statements that call the entry function. For "float4 f(float2 uv : TEXCOORD0) :
// COLOR0" in a pixel shader, they declare a0, fill it from the varying, store the call in result
// and copy that to o_c0. The function must be an element of m_functions, as it is found by
// address.
bool Translator::Entry(const Function& fn, std::string* run) {
  FunctionInfo* info = nullptr;
  for (FunctionInfo& f : m_functions)
    if (f.fn == &fn) info = &f;
  // The before text holds declarations, loads and finally the call; after holds the copies to the
  // outputs, which need the values the call produced.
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
      // Uniform parameters are looked up in the constant table under their name with a leading
      // "$". One that is not in the table is set to zero.
      const size_t node = TableNode("$" + p.name);
      if (node != ConstantTree::npos && !LoadInto(local, node, t, p.where, &before)) return false;
      if (node == ConstantTree::npos) before += "  " + local + " = " + Zero(t) + ";\n";
      continue;
    }
    std::vector<Port> ports;
    if (!Ports(p.type, p.elements, p.semantic, local, p.where, &ports)) return false;
    // An inout parameter takes both paths, being filled from the inputs here and copied to the
    // outputs below. A pure out parameter is only zeroed before the call.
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

// Assembles the GLSL body in an order where declarations precede their uses: uniforms, helpers,
// stage variables, structs, globals, prototypes, functions, and then Run and Epilogue.
void Translator::Finish(const std::string& run) {
  std::string g;
  // GLSL does not allow arrays of size zero, so a shader without float constants still declares
  // one element.
  m_out->floatCount = std::max<uint32_t>(1, m_floatCount);
  g += "uniform vec4 " + m_prefix + "c[" + N(m_out->floatCount) + "];\n";
  g += "uniform ivec4 " + m_prefix + "i[16];\n";
  g += "uniform int " + m_prefix + "b[16];\n";
  // The third component is zero if l or h is negative. For l = 0.5, h = 0.5, m = 2 the result is
  // (1, 0.5, 0.25, 1).
  g += "vec4 Lit(float l, float h, float m) {\n"
       "  return vec4(1.0, max(l, 0.0), l < 0.0 || h < 0.0 ? 0.0 : pow(max(h, 0.0), m), 1.0);\n"
       "}\n";
  if (m_usesMath) {
    g += kInstructionMath;
    // Adds vector overloads that call the scalar versions per component, so the scalar text has to
    // come first. For k = 2 the result is "return vec2(Pow(x.x, y.x), Pow(x.y, y.y));".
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
      // One negative component is enough to discard the pixel. The scalar case is written
      // separately because lessThan takes only vectors.
      g += "void Clip(" + t + " x) { if (" + (k == 1 ? std::string("x < 0.0") : "any(lessThan(x, " + t + "(0.0)))") +
           ") discard; }\n";
    }
  std::string epilogue;
  if (m_vertex) {
    g += m_inputDecls;
    // These values stand for outputs the shader never assigns: the first colour defaults to ones,
    // the second to zeros.
    g += "vec4 o_pos = vec4(0.0, 0.0, 0.0, 1.0), o_fog = vec4(1.0), o_pts = vec4(0.0);\n"
         "vec4 o_d0 = vec4(1.0), o_d1 = vec4(0.0);\n";
    // Below major version 3 the two colours are clamped to 0..1 before interpolation; from 3 on
    // they pass unchanged.
    epilogue = m_major < 3 ? "  v_diffuse = clamp(o_d0, 0.0, 1.0);\n  v_specular = clamp(o_d1, 0.0, 1.0);\n"
                           : "  v_diffuse = o_d0;\n  v_specular = o_d1;\n";
  } else {
    g += "vec4 o_c0 = vec4(0.0), o_c1 = vec4(0.0), o_c2 = vec4(0.0), o_c3 = vec4(0.0), o_depth = vec4(0.0);\n";
    epilogue = "  o0 = o_c0; o1 = o_c1; o2 = o_c2; o3 = o_c3;\n";
    // Written only on request, because a shader that assigns gl_FragDepth replaces the depth of
    // the rasterizer.
    if (m_out->writesDepth) epilogue += "  gl_FragDepth = clamp(o_depth.x, 0.0, 1.0);\n";
  }
  std::string body = g + m_structs + m_globals + m_prototypes + m_functionText;
  // The m_load text runs first, ahead of the input setup and the call to the entry function.
  body += "void Run() {\n" + m_load + run + "}\n";
  body += "void Epilogue() {\n" + epilogue + "}\n";
  m_out->body = body;
}

}  // namespace hlsl_glsl
}  // namespace shader
