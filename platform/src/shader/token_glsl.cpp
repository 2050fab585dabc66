/*
 * Turns a Direct3D 9 shader token stream into GLSL text plus a record of what the shader uses.
 * TranslateShader first offers the stream to the carried-program translator and otherwise runs a
 * Translator, which walks the tokens once: Run cuts out an instruction, Decode splits it into
 * operands, and Emit appends GLSL lines to the current function. On the way the register helpers
 * note which temporaries, constants, inputs and samplers are touched. Finish turns those notes
 * into declarations, so it has to follow the last instruction, and it places them ahead of Run(),
 * the subroutines and Epilogue().
 */
#include "shader/token_glsl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shader/hlsl_glsl.h"
#include "shader/tokens.h"

namespace shader {

// Names the variable that carries a semantic between the stages. The vertex epilogue and the pixel
// input lookup both call it, so the two sides agree on the text without sharing a table. Semantics
// outside the first two colors and first eight texture coordinates get a name built from their
// numbers: NORMAL 0 (usage 3) becomes v_s3_0, and TEXCOORD 8 (usage 5) becomes v_s5_8.
std::string VaryingName(uint32_t usage, uint32_t index) {
  if (usage == D3DDECLUSAGE_COLOR && index < 2) return index ? "v_specular" : "v_diffuse";
  if (usage == D3DDECLUSAGE_TEXCOORD && index < 8) return "v_tc" + std::to_string(index);
  return "v_s" + std::to_string(usage) + "_" + std::to_string(index);
}

namespace {

std::string N(uint32_t i) { return std::to_string(i); }

// Indexed by component number 0 to 3, for swizzle fields as well as for write mask bits.
const char* kComponents = "xyzw";

// An operand: its parameter token and, for relative addressing, the register that offsets it.
struct Operand {
  uint32_t token = 0;
  bool relative = false;
  uint32_t relToken = 0;  // 0 with relative set: a0.x (version 1.x)
  uint32_t type() const { return RegisterTypeOf(token); }
  uint32_t index() const { return RegisterIndexOf(token); }
  // The same bits mean different things in sources and destinations. Bits 16 to 23 are a source's
  // swizzle, but a destination keeps its write mask in 16 to 19; bits 24 to 27 are a source
  // modifier or a result shift. Nothing here checks which kind of operand is being asked.
  uint32_t swizzle() const { return (token >> 16) & 0xFF; }
  uint32_t modifier() const { return (token >> 24) & 0xF; }
  uint32_t mask() const { return (token >> 16) & 0xF; }
  uint32_t shift() const { return (token >> 24) & 0xF; }
  bool saturate() const { return (token & kResultSaturate) != 0; }
};

// One instruction cut out of the stream. Definitions and declarations are read from raw, because
// their parameters are plain data; for other opcodes Decode fills dest, sources and predicate from
// the same tokens.
struct Instruction {
  uint32_t token = 0, opcode = 0;
  std::vector<uint32_t> raw;  // every parameter token
  bool hasDest = false;
  Operand dest;
  std::vector<Operand> sources;
  bool predicated = false;
  Operand predicate;
};

// Tells Decode whether the first parameter is a destination. Opcodes not listed count as having
// one, and that includes texkill: its register is decoded into dest although it is read, so the
// emitter looks for it there.
bool HasDestination(uint32_t op) {
  switch (op) {
    case OP_NOP: case OP_CALL: case OP_CALLNZ: case OP_LOOP: case OP_RET: case OP_ENDLOOP: case OP_LABEL:
    case OP_REP: case OP_ENDREP: case OP_IF: case OP_IFC: case OP_ELSE: case OP_ENDIF: case OP_BREAK:
    case OP_BREAKC: case OP_BREAKP: case OP_PHASE:
      return false;
    default:
      return true;
  }
}

// Gives the mnemonic used in error messages, or null for an opcode outside the table. Translation
// itself does not depend on it.
const char* OpName(uint32_t op) {
  static const struct {
    uint32_t op;
    const char* name;
  } kNames[] = {
      {OP_NOP, "nop"}, {OP_MOV, "mov"}, {OP_ADD, "add"}, {OP_SUB, "sub"}, {OP_MAD, "mad"}, {OP_MUL, "mul"},
      {OP_RCP, "rcp"}, {OP_RSQ, "rsq"}, {OP_DP3, "dp3"}, {OP_DP4, "dp4"}, {OP_MIN, "min"}, {OP_MAX, "max"},
      {OP_SLT, "slt"}, {OP_SGE, "sge"}, {OP_EXP, "exp"}, {OP_LOG, "log"}, {OP_LIT, "lit"}, {OP_DST, "dst"},
      {OP_LRP, "lrp"}, {OP_FRC, "frc"}, {OP_M4x4, "m4x4"}, {OP_M4x3, "m4x3"}, {OP_M3x4, "m3x4"},
      {OP_M3x3, "m3x3"}, {OP_M3x2, "m3x2"}, {OP_CALL, "call"}, {OP_CALLNZ, "callnz"}, {OP_LOOP, "loop"},
      {OP_RET, "ret"}, {OP_ENDLOOP, "endloop"}, {OP_LABEL, "label"}, {OP_DCL, "dcl"}, {OP_POW, "pow"},
      {OP_CRS, "crs"}, {OP_SGN, "sgn"}, {OP_ABS, "abs"}, {OP_NRM, "nrm"}, {OP_SINCOS, "sincos"},
      {OP_REP, "rep"}, {OP_ENDREP, "endrep"}, {OP_IF, "if"}, {OP_IFC, "if_comp"}, {OP_ELSE, "else"},
      {OP_ENDIF, "endif"}, {OP_BREAK, "break"}, {OP_BREAKC, "break_comp"}, {OP_MOVA, "mova"},
      {OP_DEFB, "defb"}, {OP_DEFI, "defi"}, {OP_TEXCOORD, "texcoord"}, {OP_TEXKILL, "texkill"},
      {OP_TEX, "tex"}, {OP_TEXBEM, "texbem"}, {OP_TEXBEML, "texbeml"}, {OP_TEXREG2AR, "texreg2ar"},
      {OP_TEXREG2GB, "texreg2gb"}, {OP_TEXM3x2PAD, "texm3x2pad"}, {OP_TEXM3x2TEX, "texm3x2tex"},
      {OP_TEXM3x3PAD, "texm3x3pad"}, {OP_TEXM3x3TEX, "texm3x3tex"}, {OP_TEXM3x3SPEC, "texm3x3spec"},
      {OP_TEXM3x3VSPEC, "texm3x3vspec"}, {OP_EXPP, "expp"}, {OP_LOGP, "logp"}, {OP_CND, "cnd"},
      {OP_DEF, "def"}, {OP_TEXREG2RGB, "texreg2rgb"}, {OP_TEXDP3TEX, "texdp3tex"},
      {OP_TEXM3x2DEPTH, "texm3x2depth"}, {OP_TEXDP3, "texdp3"}, {OP_TEXM3x3, "texm3x3"},
      {OP_TEXDEPTH, "texdepth"}, {OP_CMP, "cmp"}, {OP_BEM, "bem"}, {OP_DP2ADD, "dp2add"}, {OP_DSX, "dsx"},
      {OP_DSY, "dsy"}, {OP_TEXLDD, "texldd"}, {OP_SETP, "setp"}, {OP_TEXLDL, "texldl"}, {OP_BREAKP, "breakp"},
      {OP_PHASE, "phase"},
  };
  for (const auto& n : kNames)
    if (n.op == op) return n.name;
  return nullptr;
}

// The platform's fixed mapping of vertex registers for version 1.x streams without declarations.
bool ImplicitInput(uint32_t reg, uint32_t* usage, uint32_t* index) {
  // Both tables are indexed by register number and must stay in step. Register 9, for example,
  // yields TEXCOORD with index 2, while registers 5 and 6 are the two colors.
  static const uint32_t kUsage[16] = {
      D3DDECLUSAGE_POSITION, D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_BLENDINDICES, D3DDECLUSAGE_NORMAL,
      D3DDECLUSAGE_PSIZE,    D3DDECLUSAGE_COLOR,       D3DDECLUSAGE_COLOR,        D3DDECLUSAGE_TEXCOORD,
      D3DDECLUSAGE_TEXCOORD, D3DDECLUSAGE_TEXCOORD,    D3DDECLUSAGE_TEXCOORD,     D3DDECLUSAGE_TEXCOORD,
      D3DDECLUSAGE_TEXCOORD, D3DDECLUSAGE_TEXCOORD,    D3DDECLUSAGE_TEXCOORD,     D3DDECLUSAGE_POSITION};
  static const uint32_t kIndex[16] = {0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 1};
  // The outputs stay unset in this case, so the caller may use them only after a true result.
  if (reg >= 16) return false;
  *usage = kUsage[reg];
  *index = kIndex[reg];
  return true;
}

// Vertex 1.x expp and logp keep 15 bits of their z: Reduced.
const char* kHelpers =
    "vec4 Lit(vec4 s) {\n"
    "  vec4 r = vec4(1.0, 0.0, 0.0, 1.0);\n"
    "  if (s.x > 0.0) { r.y = s.x; if (s.y > 0.0) r.z = Pow(s.y, clamp(s.w, -127.9961, 127.9961)); }\n"
    "  return r;\n"
    "}\n"
    "float Reduced(float x) { return uintBitsToFloat(floatBitsToUint(x) & 0xFFFFFF00u); }\n"
    "vec4 Expp1(float x) { float f = floor(x); return vec4(exp2(f), x - f, Reduced(exp2(x)), 1.0); }\n"
    "vec4 Logp1(float x) {\n"
    "  float a = abs(x);\n"
    "  if (a == 0.0) return vec4(-FLT_MAX, 1.0, -FLT_MAX, 1.0);\n"
    "  uint bits = floatBitsToUint(a);\n"
    "  return vec4(float(int(bits >> 23) - 127), uintBitsToFloat((bits & 0x7FFFFFu) | 0x3F800000u),"
    " Reduced(log2(a)), 1.0);\n"
    "}\n"
    // ps 1.4 _dz and _dw: a zero divisor gives x' = y' = 1.
    "vec4 DivZ(vec4 v) { return v.z == 0.0 ? vec4(1.0, 1.0, v.zw) : vec4(v.xy / v.z, v.zw); }\n"
    "vec4 DivW(vec4 v) { return v.w == 0.0 ? vec4(1.0, 1.0, v.zw) : vec4(v.xy / v.w, v.zw); }\n";

// Translates a single stream. The state below accumulates over the whole run and is not reset, so
// an object serves for one call of Run. Generated code goes through m_function, which points at
// the main program until a label redirects it to a subroutine.
class Translator {
 public:
  Translator(const DWORD* tokens, size_t count, float ps1xMax, ShaderCode* out)
      : m_tokens(tokens), m_count(count), m_ps1xMax(ps1xMax), m_out(out) {}

  // Checks the version, then loops over the stream until the end token or the end of the buffer. A
  // failure leaves *out partly filled, so its contents mean something only when this returns true;
  // *error is written on failure alone.
  bool Run(std::string* error) {
    if (m_count < 2) return Fail("empty stream", error);
    const uint32_t version = m_tokens[0];
    m_vs = IsVertexVersion(version);
    if (!m_vs && !IsPixelVersion(version)) return Fail("not a shader version", error);
    m_major = static_cast<int>(MajorOf(version));
    m_minor = static_cast<int>(version & 0xFF);
    // Accepted are 1.0 and 1.1 for vertex shaders, 1.0 to 1.4 for pixel shaders, 2.0 and 2.1 for
    // both, and 3.0. Later code picks behavior by comparing major and minor, relying on this
    // range.
    if (m_major < 1 || m_major > 3 || (m_major == 3 && m_minor != 0) || (m_major == 2 && m_minor > 1) ||
        (m_major == 1 && m_minor > (m_vs ? 1 : 4)))
      return Fail("unsupported version", error);
    m_out->vertex = m_vs;
    m_out->version = version;
    m_out->major = m_major;
    m_out->minor = m_minor;
    // Prefixes the constant arrays, so a vertex shader reads vc, vi and vb and a pixel shader pc,
    // pi and pb. The two stages' uniforms therefore have different names.
    m_prefix = m_vs ? "v" : "p";
    m_function = &m_main;
    size_t i = 1;
    while (i < m_count) {
      const uint32_t token = m_tokens[i];
      if (token == OP_END) break;
      const uint32_t op = token & 0xFFFF;
      if (op == OP_COMMENT) {
        // A comment keeps its length in bits 16 to 30, not counting its own token: length 3
        // advances by 4. The payload has to be jumped over whole, since its words could look like
        // instructions or the end token.
        i += 1 + ((token >> 16) & 0x7FFF);
        continue;
      }
      Instruction in;
      in.token = token;
      in.opcode = op;
      size_t next = i + 1;
      if (m_major >= 2) {
        // From version 2 the instruction token states its parameter count in bits 24 to 27,
        // relative address and predicate tokens included.
        next += (token >> 24) & 0xF;
      } else if (op == OP_DEF) {
        // One register and four raw floats. The count is fixed because the bits of a float need
        // not carry the parameter bit that the scan below relies on: 1.0 is 0x3F800000 and -1.0 is
        // 0xBF800000, which differ in the top bit.
        next += 5;
      } else {
        while (next < m_count && (m_tokens[next] & kParamBit) && m_tokens[next] != OP_END) ++next;
      }
      // Must precede the copy into raw, which would otherwise read past the end of the token
      // buffer.
      if (next > m_count) return Fail(std::string("truncated instruction ") + Name(op), error);
      in.raw.assign(m_tokens + i + 1, m_tokens + next);
      i = next;
      if (!Decode(&in) || !Emit(in)) {
        if (m_error.empty()) m_error = "cannot translate";
        return Fail(m_error + " (instruction " + Name(op) + ")", error);
      }
    }
    // Blocks still open at the end would leave the generated braces unmatched.
    if (m_depth != 0) return Fail("unbalanced flow control", error);
    Finish();
    return true;
  }

 private:
  bool Fail(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }
  // Keeps the first reason and ignores later ones. Callers may thus add a general message after an
  // inner failure, as setp does with \"bad comparison\", without hiding the precise cause.
  bool Bad(const std::string& why) {
    if (m_error.empty()) m_error = why;
    return false;
  }
  // Returns a string by value, so the local buffer is copied before it goes out of scope.
  static std::string Name(uint32_t op) {
    const char* n = OpName(op);
    char buf[32];
    std::snprintf(buf, sizeof buf, "opcode %u", op);
    return n ? n : buf;
  }
  bool Sm1Pixel() const { return !m_vs && m_major == 1; }

  // Splits the raw tokens into destination, sources and predicate by position. It does not judge
  // whether the number of sources suits the opcode; the emitters test that when they ask for a
  // source.
  bool Decode(Instruction* in) {
    const std::vector<uint32_t>& p = in->raw;
    size_t k = 0;
    auto operand = [&](Operand* o) {
      if (k >= p.size()) return false;
      o->token = p[k++];
      if (o->token & kRelativeBit) {
        o->relative = true;
        // From version 2 a relative operand is followed by a second token naming the address
        // register. In version 1.x there is none, so relToken stays 0 and Address falls back to
        // a0.x.
        if (m_major >= 2) {
          if (k >= p.size()) return false;
          o->relToken = p[k++];
        }
      }
      return true;
    };
    if (in->opcode == OP_DCL || in->opcode == OP_DEF || in->opcode == OP_DEFI || in->opcode == OP_DEFB)
      return true;  // read from raw
    in->hasDest = HasDestination(in->opcode);
    if (in->hasDest && !operand(&in->dest)) return Bad("missing destination");
    // The predicate is the last parameter and must not be taken for a source. A predicated mov has
    // three tokens (destination, source, predicate), so end is 2 and one source is read.
    const size_t end = p.size() - ((in->token & kPredicatedBit) && m_major >= 2 ? 1 : 0);
    while (k < end) {
      Operand o;
      if (!operand(&o)) return Bad("missing operand");
      in->sources.push_back(o);
    }
    if ((in->token & kPredicatedBit) && m_major >= 2) {
      if (p.empty()) return Bad("missing predicate");
      in->predicated = true;
      in->predicate.token = p.back();
    }
    return true;
  }

  void Line(const std::string& s) {
    *m_function += std::string(2 * (m_depth + 1), ' ') + s + "\n";
  }

  // ---- registers ----

  void UseTemp(uint32_t i) { m_temps = std::max(m_temps, i + 1); }

  // Gives the integer expression that offsets a relative operand: the loop counter aL, or the a0
  // component chosen by the lowest two swizzle bits of the address token.
  std::string Address(const Operand& o) {
    if (!o.relToken) return "a0.x";
    const uint32_t comp = (o.relToken >> 16) & 3;
    if (RegisterTypeOf(o.relToken) == REG_LOOP) return "aL";
    m_usesA0 = true;
    return std::string("a0.") + kComponents[comp];
  }

  // Maps an input register to a GLSL name. Vertex inputs are noted in m_inputsRead, from which
  // Finish works out missing declarations. Pixel shaders below 3.0 have two fixed color inputs; in
  // 3.0 the name follows from the semantic in m_out->inputs, so the declaration must come before
  // the first read, and an undeclared register reads as zero.
  std::string InputName(uint32_t reg) {
    if (m_vs) {
      m_inputsRead |= 1u << reg;
      return "v" + N(reg);
    }
    if (m_major < 3) return reg ? "v_specular" : "v_diffuse";
    for (const ShaderCode::Semantic& s : m_out->inputs)
      if (s.reg == reg) {
        if (s.usage == D3DDECLUSAGE_FOG) return "vec4(v_fog)";
        return VaryingName(s.usage, s.index);
      }
    return "vec4(0.0)";
  }

  // The value of a register as a vec4, `offset` registers past the one named.
  bool Read(const Operand& o, uint32_t offset, std::string* out) {
    // The offset serves the matrix opcodes, whose rows sit in consecutive registers. Adding it
    // before the range checks means that every row is checked and counted.
    const uint32_t index = o.index() + offset;
    switch (o.type()) {
      case REG_TEMP:
        UseTemp(index);
        *out = "r" + N(index);
        return true;
      case REG_INPUT:
        if (o.relative) return Bad("relative input registers are not supported");
        *out = InputName(index);
        return true;
      case REG_CONST: {
        // Size of the float constant file: 256 registers for vertex shaders, and 224, 32 or 8 for
        // pixel shaders of version 3, 2 and 1.
        const uint32_t limit = m_vs ? 256 : m_major >= 3 ? 224 : m_major == 2 ? 32 : 8;
        if (o.relative) {
          m_relativeConst = true;
          // The index is known only at run time, so the array is declared at its full size. The
          // access goes through the generated C() function, which returns zero outside the array:
          // c[a0.x + 4] in a vertex shader becomes vC(a0.x + 4).
          m_floatCount = limit;
          *out = m_prefix + "C(" + Address(o) + " + " + N(index) + ")";
        } else {
          if (index >= limit) return Bad("constant register out of range");
          // Holds the highest index plus one, which becomes the length of the uniform array.
          // Reading c5 makes it at least 6.
          m_floatCount = std::max(m_floatCount, index + 1);
          *out = m_prefix + "c[" + N(index) + "]";
        }
        // Pixel shader 1.x constants are limited to -1 to 1, so 1.5 reads as 1.0 here whatever the
        // application has set.
        if (Sm1Pixel()) *out = "clamp(" + *out + ", -1.0, 1.0)";
        return true;
      }
      case REG_ADDR:  // REG_TEXTURE in pixel shaders
        if (m_vs) {
          m_usesA0 = true;
          *out = "vec4(a0)";
        } else {
          if (index >= 8) return Bad("texture register out of range");
          m_texturesRead |= 1u << index;
          *out = "t" + N(index);
        }
        return true;
      case REG_CONSTINT:
        if (index >= 16) return Bad("integer constant out of range");
        *out = "vec4(" + m_prefix + "i[" + N(index) + "])";
        return true;
      case REG_CONSTBOOL:
        if (index >= 16) return Bad("boolean constant out of range");
        *out = "vec4(float(" + m_prefix + "b[" + N(index) + "]))";
        return true;
      case REG_LOOP:
        *out = "vec4(float(aL))";
        return true;
      case REG_PREDICATE:
        *out = "vec4(p0)";
        return true;
      case REG_MISCTYPE:
        // gl_FragCoord lies at pixel centers, so floor turns 10.5 into the whole pixel position
        // 10. Any other index in this register file is read as the facing sign.
        if (index == 0) *out = "vec4(floor(gl_FragCoord.xy), 0.0, 0.0)";
        else *out = "vec4(gl_FrontFacing ? 1.0 : -1.0)";
        return true;
      case REG_TEMPFLOAT16:
      default:
        return Bad("register type " + N(o.type()) + " cannot be read");
    }
  }

  // Decodes two bits per component, lowest first. 0x1B gives \".wzyx\": its lowest pair is 3, then
  // 2, 1 and 0. The identity yields no text, which keeps the output short.
  static std::string Swizzle(uint32_t swizzle) {
    if (swizzle == kSwizzleIdentity) return "";
    std::string s = ".";
    for (int c = 0; c < 4; ++c) s += kComponents[(swizzle >> (2 * c)) & 3];
    return s;
  }

  // A source operand with its swizzle and modifier, as a vec4 expression.
  bool Source(const Operand& o, uint32_t offset, std::string* out) {
    std::string v;
    if (!Read(o, offset, &v)) return false;
    if (o.type() == REG_PREDICATE) return Bad("a predicate is not a value");
    // The swizzle comes before the modifier, so DivZ and DivW divide by the component that the
    // swizzle has moved into z or w. Modified values are parenthesized or are function calls,
    // which lets the emitters join them with operators: c3.yyyy negated in a pixel shader reads
    // (-pc[3].yyyy).
    v += Swizzle(o.swizzle());
    switch (o.modifier()) {
      case SRC_NONE: break;
      case SRC_NEG: v = "(-" + v + ")"; break;
      case SRC_BIAS: v = "(" + v + " - 0.5)"; break;
      case SRC_BIASNEG: v = "(0.5 - " + v + ")"; break;
      case SRC_SIGN: v = "(2.0 * " + v + " - 1.0)"; break;
      case SRC_SIGNNEG: v = "(1.0 - 2.0 * " + v + ")"; break;
      case SRC_COMP: v = "(1.0 - " + v + ")"; break;
      case SRC_X2: v = "(2.0 * " + v + ")"; break;
      case SRC_X2NEG: v = "(-2.0 * " + v + ")"; break;
      case SRC_DZ: v = "DivZ(" + v + ")"; break;
      case SRC_DW: v = "DivW(" + v + ")"; break;
      case SRC_ABS: v = "abs(" + v + ")"; break;
      case SRC_ABSNEG: v = "(-abs(" + v + "))"; break;
      // The logical not ends up here too, since it has a meaning for conditions alone, where
      // Condition handles it.
      default: return Bad("source modifier not supported");
    }
    *out = v;
    return true;
  }

  bool Src(const Instruction& in, size_t k, std::string* out, uint32_t offset = 0) {
    if (k >= in.sources.size()) return Bad("missing source");
    return Source(in.sources[k], offset, out);
  }

  // One component of a source: the replicated one, or w when the swizzle is the identity.
  bool Scalar(const Instruction& in, size_t k, std::string* out) {
    if (!Src(in, k, out)) return false;
    *out = "(" + *out + ")" + (in.sources[k].swizzle() == kSwizzleIdentity ? ".w" : ".x");
    return true;
  }

  // A boolean of a predicate or boolean constant source, with '!'.
  bool Condition(const Operand& o, std::string* out) {
    std::string v;
    if (o.type() == REG_PREDICATE) {
      v = std::string("p0.") + kComponents[o.swizzle() & 3];
    } else if (o.type() == REG_CONSTBOOL) {
      if (o.index() >= 16) return Bad("boolean constant out of range");
      v = "(" + m_prefix + "b[" + N(o.index()) + "] != 0)";
    } else {
      return Bad("a condition needs a boolean or predicate register");
    }
    *out = o.modifier() == SRC_NOT ? "!" + v : v;
    return true;
  }

  // Maps the comparison field of an instruction token to a GLSL operator for scalars or a function
  // name for vectors; 3, for instance, is \">=\" or greaterThanEqual. Zero and 7 give null, which
  // callers turn into an error.
  static const char* Compare(uint32_t comparison, bool vector) {
    static const char* kScalar[] = {"", ">", "==", ">=", "<", "!=", "<="};
    static const char* kVector[] = {"", "greaterThan", "equal", "greaterThanEqual", "lessThan", "notEqual",
                                    "lessThanEqual"};
    if (comparison < 1 || comparison > 6) return nullptr;
    return vector ? kVector[comparison] : kScalar[comparison];
  }

  // The destination's register, or empty when it cannot be written.
  std::string DestName(const Operand& d) {
    const uint32_t i = d.index();
    // The message set here survives the general one Write adds for an empty name, because the
    // first error is kept.
    if (d.relative) return Bad("relative destinations are not supported"), "";
    switch (d.type()) {
      case REG_TEMP:
        UseTemp(i);
        return "r" + N(i);
      case REG_ADDR:
        if (m_vs) return m_usesA0 = true, "a0";
        if (i >= 8) return "";
        m_texturesRead |= 1u << i;
        return "t" + N(i);
      case REG_RASTOUT:
        if (i == 0) return "o_pos";
        if (i == 1) return m_out->writesFog = true, "o_fog";
        return m_out->writesPointSize = true, "o_pts";
      case REG_ATTROUT:
        return i < 2 ? "o_d" + N(i) : "";
      case REG_OUTPUT:  // REG_TEXCRDOUT below version 3.0
        if (i >= (m_major >= 3 ? 12u : 8u)) return "";
        m_outputsWritten |= 1u << i;
        return (m_major >= 3 ? "o" : "o_t") + N(i);
      case REG_COLOROUT:
        return i < 4 ? (m_colorsWritten |= 1u << i, "o_c" + N(i)) : "";
      case REG_DEPTHOUT:
        m_out->writesDepth = true;
        return "o_depth";
      case REG_PREDICATE:
        return "p0";
      default:
        return "";
    }
  }

  // Writes a vec4 value through the destination's mask and modifiers (and the predicate).
  bool Write(const Instruction& in, const std::string& value) {
    const Operand& d = in.dest;
    std::string name = DestName(d);
    if (name.empty()) return Bad("register type " + N(d.type()) + " cannot be written");
    std::string v = value;
    switch (d.shift()) {
      case 0: break;
      case 1: v = "(" + v + ") * 2.0"; break;
      case 2: v = "(" + v + ") * 4.0"; break;
      case 3: v = "(" + v + ") * 8.0"; break;
      // The shift is a signed four-bit number, so 0xF, 0xE and 0xD are -1, -2 and -3 and divide by
      // 2, 4 and 8.
      case 0xF: v = "(" + v + ") * 0.5"; break;
      case 0xE: v = "(" + v + ") * 0.25"; break;
      case 0xD: v = "(" + v + ") * 0.125"; break;
      default: return Bad("result shift not supported");
    }
    if (d.saturate()) v = "clamp(" + v + ", 0.0, 1.0)";
    else if (Sm1Pixel()) v = "clamp(" + v + ", -PS1_MAX, PS1_MAX)";
    const uint32_t mask = d.mask();
    // The whole value is computed into a fresh variable before any component is stored, because an
    // instruction may read its own destination. For mov r0, r0.yxzw with r0 starting 1, 2 the
    // result is 2, 1; storing directly would let y read the new x and give 2, 2. The running
    // number keeps these names unique.
    const std::string var = "R" + N(m_results++);
    const std::string compute = "vec4 " + var + " = " + v + ";";
    std::string writes;
    if (name == "a0" && m_major >= 2 && in.opcode != OP_MOVA) return Bad("a0 is written with mova");
    for (int c = 0; c < 4; ++c) {
      if (!(mask & (1u << c))) continue;
      const std::string comp = std::string(".") + kComponents[c];
      std::string assign = name == "a0" ? "a0" + comp + " = int(floor(" + var + comp + " + 0.5));"
                                        : name + comp + " = " + var + comp + ";";
      if (in.predicated) {
        Operand p = in.predicate;
        // Predication works per component. The pair of predicate swizzle bits for component c is
        // moved into the lowest position, where Condition looks, and the modifier bits are kept so
        // that a negated predicate stays negated. A .yyyy swizzle makes all four tests use p0.y.
        p.token = (in.predicate.token & ~(0xFFu << 16)) | (((in.predicate.swizzle() >> (2 * c)) & 3) << 16);
        std::string cond;
        if (!Condition(p, &cond)) return false;
        assign = "if (" + cond + ") " + assign;
      }
      writes += " " + assign;
    }
    // Pixel 1.x writes wait for the next instruction, which may be co-issued and read the old values.
    if (Sm1Pixel()) {
      Line(compute);
      m_held += writes;
    } else {
      Line(compute + writes);
    }
    return true;
  }

  // Emits the stored 1.x assignments. The text starts with the space that Write puts before each
  // assignment, hence substr(1).
  void FlushHeld() {
    if (!m_held.empty()) Line(m_held.substr(1));
    m_held.clear();
  }

  // ---- instructions ----

  bool Emit(const Instruction& in) {
    // An instruction that is not co-issued must see earlier results, so they are stored first. A
    // co-issued one skips this: for a color operation paired with an alpha operation, both values
    // are computed, then both are stored before the next instruction that stands alone.
    if (!(in.token & kCoissueBit)) FlushHeld();
    return EmitOne(in);
  }

  // Builds a call such as TexProj3(...) from the sampling kind and the sampler number, and sets
  // the sampler's bit in samplersUsed so that the caller knows which samplers the body refers to.
  bool Texture(uint32_t sampler, const std::string& kind, const std::string& args, std::string* out) {
    if (sampler >= 16) return Bad("sampler out of range");
    m_out->samplersUsed |= static_cast<uint16_t>(1u << sampler);
    *out = "Tex" + kind + N(sampler) + "(" + args + ")";
    return true;
  }

  // Dot product of the texture coordinate set of stage m with a source, for the ps 1.x matrix steps.
  bool TexDot(const Instruction& in, std::string* out) {
    std::string s;
    if (!Src(in, 0, &s)) return false;
    m_out->stagesRead |= static_cast<uint16_t>(1u << in.dest.index());
    *out = "dot(v_tc" + N(in.dest.index()) + ".xyz, (" + s + ").xyz)";
    return true;
  }

  // Translates one instruction by opcode. The cases rely on short-circuit evaluation: operands are
  // turned into text in order, and the first failure stops before anything is written. Opcodes
  // without a case here go on to FlowControl.
  bool EmitOne(const Instruction& in) {
    std::string a, b, c, d, v;
    const uint32_t op = in.opcode;
    auto src = [&](size_t k, std::string* s) { return Src(in, k, s); };
    // Multiplies source 0 by consecutive registers starting at source 1, a dot product for each
    // row. m4x3 with c4 reads c4, c5 and c6 and yields three dots and 0.0; the filler reaches the
    // register only if the mask includes that component.
    auto matrix = [&](int rows, int width) {
      if (!src(0, &a)) return false;
      std::string parts[4];
      for (int r = 0; r < rows; ++r) {
        if (!Src(in, 1, &b, static_cast<uint32_t>(r))) return false;
        parts[r] = width == 4 ? "dot(" + a + ", " + b + ")" : "dot((" + a + ").xyz, (" + b + ").xyz)";
      }
      v = "vec4(";
      for (int r = 0; r < 4; ++r) v += (r ? ", " : "") + (r < rows ? parts[r] : std::string("0.0"));
      v += ")";
      return Write(in, v);
    };
    switch (op) {
      case OP_NOP:
      case OP_PHASE:
        return true;
      case OP_DCL:
        return Declare(in);
      case OP_DEF:
      case OP_DEFI:
      case OP_DEFB:
        return Define(in);
      case OP_MOV:
      case OP_MOVA:
        return src(0, &a) && Write(in, a);
      case OP_ADD:
        return src(0, &a) && src(1, &b) && Write(in, a + " + " + b);
      case OP_SUB:
        return src(0, &a) && src(1, &b) && Write(in, a + " - " + b);
      case OP_MUL:
        return src(0, &a) && src(1, &b) && Write(in, a + " * " + b);
      case OP_MAD:
        return src(0, &a) && src(1, &b) && src(2, &c) && Write(in, a + " * " + b + " + " + c);
      case OP_RCP:
        return Scalar(in, 0, &a) && Write(in, "vec4(Rcp(" + a + "))");
      case OP_RSQ:
        return Scalar(in, 0, &a) && Write(in, "vec4(Rsq(" + a + "))");
      case OP_EXP:
        return Scalar(in, 0, &a) && Write(in, "vec4(exp2(" + a + "))");
      case OP_LOG:
        return Scalar(in, 0, &a) && Write(in, "vec4(Log(" + a + "))");
      case OP_EXPP:
        // Version 1.x yields a different value in each component (see Expp1 and Logp1), while
        // later versions replicate a single result.
        return Scalar(in, 0, &a) && Write(in, m_major < 2 ? "Expp1(" + a + ")" : "vec4(exp2(" + a + "))");
      case OP_LOGP:
        return Scalar(in, 0, &a) && Write(in, m_major < 2 ? "Logp1(" + a + ")" : "vec4(Log(" + a + "))");
      case OP_POW:
        return Scalar(in, 0, &a) && Scalar(in, 1, &b) && Write(in, "vec4(Pow(" + a + ", " + b + "))");
      case OP_DP3:
        return src(0, &a) && src(1, &b) && Write(in, "vec4(dot((" + a + ").xyz, (" + b + ").xyz))");
      case OP_DP4:
        return src(0, &a) && src(1, &b) && Write(in, "vec4(dot(" + a + ", " + b + "))");
      case OP_MIN:
        return src(0, &a) && src(1, &b) && Write(in, "min(" + a + ", " + b + ")");
      case OP_MAX:
        return src(0, &a) && src(1, &b) && Write(in, "max(" + a + ", " + b + ")");
      case OP_SLT:
        // Converting the boolean vector to vec4 gives 1.0 where the comparison holds and 0.0
        // elsewhere.
        return src(0, &a) && src(1, &b) && Write(in, "vec4(lessThan(" + a + ", " + b + "))");
      case OP_SGE:
        return src(0, &a) && src(1, &b) && Write(in, "vec4(greaterThanEqual(" + a + ", " + b + "))");
      case OP_LIT:
        return src(0, &a) && Write(in, "Lit(" + a + ")");
      case OP_DST:
        return src(0, &a) && src(1, &b) &&
               Write(in, "vec4(1.0, (" + a + ").y * (" + b + ").y, (" + a + ").z, (" + b + ").w)");
      case OP_LRP:
        // mix blends from its first argument to its second, so the sources go in reverse: with
        // source 0 at 0.25 the result is 0.25 of source 1 plus 0.75 of source 2.
        return src(0, &a) && src(1, &b) && src(2, &c) && Write(in, "mix(" + c + ", " + b + ", " + a + ")");
      case OP_FRC:
        return src(0, &a) && Write(in, "fract(" + a + ")");
      case OP_M4x4: return matrix(4, 4);
      // The opcode names the vector width first and the row count second, the opposite of the
      // lambda's arguments: m4x3 is three rows of width four.
      case OP_M4x3: return matrix(3, 4);
      case OP_M3x4: return matrix(4, 3);
      case OP_M3x3: return matrix(3, 3);
      case OP_M3x2: return matrix(2, 3);
      case OP_CRS:
        return src(0, &a) && src(1, &b) && Write(in, "vec4(cross((" + a + ").xyz, (" + b + ").xyz), 0.0)");
      case OP_SGN:
        return src(0, &a) && Write(in, "sign(" + a + ")");
      case OP_ABS:
        return src(0, &a) && Write(in, "abs(" + a + ")");
      case OP_NRM:
        // Scales all four components, w included, by the inverse length of xyz.
        return src(0, &a) && Write(in, "(" + a + ") * Rsq(dot((" + a + ").xyz, (" + a + ").xyz))");
      case OP_SINCOS:
        return Scalar(in, 0, &a) && Write(in, "vec4(cos(" + a + "), sin(" + a + "), 0.0, 0.0)");
      case OP_CMP:
        // With a boolean selector mix picks instead of blending: source 1 where source 0 is at
        // least zero, source 2 elsewhere.
        return src(0, &a) && src(1, &b) && src(2, &c) &&
               Write(in, "mix(" + c + ", " + b + ", greaterThanEqual(" + a + ", vec4(0.0)))");
      case OP_CND:
        return src(0, &a) && src(1, &b) && src(2, &c) &&
               Write(in, "mix(" + c + ", " + b + ", greaterThan(" + a + ", vec4(0.5)))");
      case OP_DP2ADD:
        return src(0, &a) && src(1, &b) && Scalar(in, 2, &c) &&
               Write(in, "vec4(dot((" + a + ").xy, (" + b + ").xy) + " + c + ")");
      case OP_DSX:
        return src(0, &a) && Write(in, "dFdx(" + a + ")");
      case OP_DSY:
        return src(0, &a) && Write(in, "dFdy(" + a + ")");
      case OP_BEM: {
        if (!src(0, &a) || !src(1, &b)) return false;
        const std::string m = "u_bumpMatrix[" + N(in.dest.index() & 7) + "]";
        return Write(in, "vec4((" + a + ").xy + vec2(dot((" + b + ").xy, " + m + ".xz), dot((" + b + ").xy, " + m +
                             ".yw)), 0.0, 0.0)");
      }
      case OP_SETP: {
        const char* f = Compare((in.token >> 16) & 7, true);
        if (!f || !src(0, &a) || !src(1, &b)) return Bad("bad comparison");
        std::string m;
        for (int k = 0; k < 4; ++k)
          if (in.dest.mask() & (1u << k)) m += kComponents[k];
        // Assigns just the masked predicate components. It bypasses Write because the value is a
        // boolean vector and not a vec4.
        if (!m.empty()) Line("p0." + m + " = " + f + "(" + a + ", " + b + ")." + m + ";");
        return true;
      }
      case OP_TEX:
        return TextureLoad(in);
      case OP_TEXLDL:
        if (in.sources.size() < 2 || !src(0, &a)) return Bad("missing operand");
        return Sampled(in.sources[1], "Lod", a, &v) && Write(in, v);
      case OP_TEXLDD:
        if (in.sources.size() < 4 || !src(0, &a) || !src(2, &c) || !src(3, &d)) return Bad("missing operand");
        return Sampled(in.sources[1], "Grad", a + ", " + c + ", " + d, &v) && Write(in, v);
      case OP_TEXCOORD:
        if (m_major == 1 && m_minor >= 4) {  // texcrd
          return src(0, &a) && Write(in, "vec4((" + a + ").xyz, 1.0)");
        }
        m_out->stagesRead |= static_cast<uint16_t>(1u << in.dest.index());
        return Write(in, "vec4(clamp(v_tc" + N(in.dest.index()) + ".xyz, 0.0, 1.0), 1.0)");
      case OP_TEXKILL: {
        std::string value;
        if (!Read(in.dest, 0, &value)) return false;
        // Version 1.x tests x, y and z whatever the mask says. From version 2 the mask decides, so
        // an .xy mask on r0 gives \"if (r0.x < 0.0 || r0.y < 0.0) discard;\".
        const uint32_t mask = m_major < 2 ? 7u : in.dest.mask();
        std::string test;
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) test += std::string(test.empty() ? "" : " || ") + value + "." + kComponents[k] + " < 0.0";
        if (!test.empty()) Line("if (" + test + ") discard;");
        return true;
      }
      case OP_TEXBEM:
      case OP_TEXBEML: {
        if (!src(0, &a)) return false;
        const std::string m = N(in.dest.index());
        m_out->stagesRead |= static_cast<uint16_t>(1u << in.dest.index());
        // The offset is the source's xy times the stage's 2x2 matrix, stored as x, y / z, w. With
        // source (0.5, 0) and matrix (0.2, 0, 0, 0.2) the coordinates move by (0.1, 0).
        const std::string coords = "vec4(v_tc" + m + ".xy + vec2(dot((" + a + ").xy, u_bumpMatrix[" + m +
                                   "].xz), dot((" + a + ").xy, u_bumpMatrix[" + m + "].yw)), 0.0, 1.0)";
        if (!Texture(in.dest.index(), "", coords, &v)) return false;
        // texbeml also scales rgb by a luminance, source z times .x plus .y, clamped to 0 to 1: z
        // 0.5 with (1.0, 0.25) gives 0.75. Alpha is left alone.
        if (op == OP_TEXBEML)
          v = "(" + v + " * vec4(vec3(clamp((" + a + ").z * u_bumpLuminance[" + m + "].x + u_bumpLuminance[" + m +
              "].y, 0.0, 1.0)), 1.0))";
        return Write(in, v);
      }
      case OP_TEXREG2AR:
      case OP_TEXREG2GB:
      case OP_TEXREG2RGB: {
        if (!src(0, &a)) return false;
        const char* sw = op == OP_TEXREG2AR ? ".wx" : op == OP_TEXREG2GB ? ".yz" : ".xy";
        const std::string third = op == OP_TEXREG2RGB ? "(" + a + ").z" : "0.0";
        return Texture(in.dest.index(), "", "vec4((" + a + ")" + sw + ", " + third + ", 1.0)", &v) && Write(in, v);
      }
      case OP_TEXM3x2PAD:
      case OP_TEXM3x3PAD: {
        if (!TexDot(in, &a)) return false;
        // Remembers the stage of the first row, since texm3x3vspec later takes the eye vector from
        // the w of the rows' texture coordinates.
        if (m_padCount == 0) m_padFirst = in.dest.index();
        if (m_padCount > 1) return Bad("too many matrix rows");
        Line(std::string("texm.") + kComponents[m_padCount] + " = " + a + ";");
        ++m_padCount;
        return true;
      }
      case OP_TEXM3x2TEX:
      case OP_TEXM3x2DEPTH:
      case OP_TEXM3x3TEX:
      case OP_TEXM3x3:
      case OP_TEXM3x3SPEC:
      case OP_TEXM3x3VSPEC: {
        const bool three = op != OP_TEXM3x2TEX && op != OP_TEXM3x2DEPTH;
        // The closing instruction supplies the last row itself, so exactly one pad must come
        // before a two-row form and two before a three-row form. Resetting the count lets another
        // matrix sequence follow.
        if (m_padCount != (three ? 2 : 1)) return Bad("matrix rows missing");
        m_padCount = 0;
        if (!TexDot(in, &a)) return false;
        Line(std::string("texm.") + (three ? "z" : "y") + " = " + a + ";");
        if (op == OP_TEXM3x2DEPTH) {
          m_out->writesDepth = true;
          Line("gl_FragDepth = clamp(texm.y == 0.0 ? 1.0 : texm.x / texm.y, 0.0, 1.0);");
          return true;
        }
        if (op == OP_TEXM3x3) return Write(in, "vec4(texm, 1.0)");
        std::string coords = three ? "vec4(texm, 1.0)" : "vec4(texm.xy, 0.0, 1.0)";
        if (op == OP_TEXM3x3SPEC || op == OP_TEXM3x3VSPEC) {
          std::string eye;
          if (op == OP_TEXM3x3SPEC) {
            if (!src(1, &eye)) return false;
            eye = "(" + eye + ").xyz";
          } else {
            const std::string m = N(m_padFirst);
            eye = "vec3(v_tc" + m + ".w, v_tc" + N(m_padFirst + 1) + ".w, v_tc" + N(in.dest.index()) + ".w)";
          }
          // Reflects the eye vector about texm, dividing by its squared length because the rows
          // need not give a unit normal. For texm (0, 0, 2) and eye (1, 0, 1): 2 * texm * 2 / 4 is
          // (0, 0, 2), and subtracting eye leaves (-1, 0, 1).
          coords = "vec4(2.0 * texm * dot(texm, " + eye + ") / dot(texm, texm) - " + eye + ", 1.0)";
        }
        return Texture(in.dest.index(), "", coords, &v) && Write(in, v);
      }
      case OP_TEXDP3TEX:
        return TexDot(in, &a) && Texture(in.dest.index(), "", "vec4(" + a + ", 0.0, 0.0, 1.0)", &v) && Write(in, v);
      case OP_TEXDP3:
        return TexDot(in, &a) && Write(in, "vec4(" + a + ")");
      case OP_TEXDEPTH: {
        std::string r;
        if (!Read(in.dest, 0, &r)) return false;
        m_out->writesDepth = true;
        // Depth is x / y, so 0.25 over 0.5 stores 0.5. A zero y selects the far value 1.0 instead
        // of dividing.
        Line("gl_FragDepth = clamp(" + r + ".y == 0.0 ? 1.0 : " + r + ".x / " + r + ".y, 0.0, 1.0);");
        return true;
      }
      default:
        return FlowControl(in);
    }
  }

  // A sample through a sampler operand s#.
  bool Sampled(const Operand& sampler, const std::string& kind, const std::string& args, std::string* out) {
    if (sampler.type() != REG_SAMPLER) return Bad("sampler register expected");
    if (m_vs) {
      if (sampler.index() >= 4) return Bad("vertex sampler out of range");
      m_out->samplersUsed |= static_cast<uint16_t>(1u << sampler.index());
      *out = "Tex" + kind + N(sampler.index()) + "(" + args + ")";
      return true;
    }
    return Texture(sampler.index(), kind, args, out);
  }

  // The meaning of this opcode changed with the versions. From 2.0 the sampler is an operand of
  // its own and two control bits select projection or bias. In 1.4 the sampler number is that of
  // the destination. Before that the coordinates are implied as well: stage n samples with v_tc n,
  // passed through Projected n, and is marked in projectedStages.
  bool TextureLoad(const Instruction& in) {
    std::string a, v;
    if (m_major >= 2) {
      if (in.sources.size() < 2 || !Src(in, 0, &a)) return Bad("missing operand");
      const uint32_t control = (in.token >> 16) & 3;
      return Sampled(in.sources[1], control == 1 ? "Proj" : control == 2 ? "Bias" : "", a, &v) && Write(in, v);
    }
    if (m_minor >= 4) {  // texld r#, t#/r#: the sampler of the destination's number
      if (!Src(in, 0, &a)) return false;
      return Texture(in.dest.index(), "", a, &v) && Write(in, v);
    }
    const uint32_t stage = in.dest.index();
    m_out->stagesRead |= static_cast<uint16_t>(1u << stage);
    m_out->projectedStages |= static_cast<uint16_t>(1u << stage);
    return Texture(stage, "", "Projected" + N(stage) + "(v_tc" + N(stage) + ")", &v) && Write(in, v);
  }

  // Emits block structure as GLSL braces. m_depth counts the open ones, so each line that opens a
  // block is followed by an increment and each that closes one is preceded by a decrement;
  // indentation and the balance check in Run depend on that.
  bool FlowControl(const Instruction& in) {
    std::string a, b, cond;
    const uint32_t op = in.opcode;
    switch (op) {
      case OP_IF:
        if (in.sources.empty() || !Condition(in.sources[0], &cond)) return false;
        Line("if (" + cond + ") {");
        ++m_depth;
        return true;
      case OP_IFC:
      case OP_BREAKC: {
        const char* f = Compare((in.token >> 16) & 7, false);
        if (!f || !Scalar(in, 0, &a) || !Scalar(in, 1, &b)) return Bad("bad comparison");
        if (op == OP_BREAKC) {
          Line("if (" + a + " " + f + " " + b + ") break;");
          return true;
        }
        Line("if (" + a + " " + f + " " + b + ") {");
        ++m_depth;
        return true;
      }
      case OP_ELSE:
        if (m_depth == 0) return Bad("else without if");
        // The closing brace belongs to the outer level, so depth drops for this line and rises
        // again for the else branch.
        --m_depth;
        Line("} else {");
        ++m_depth;
        return true;
      case OP_ENDIF:
      case OP_ENDREP:
        if (m_depth == 0) return Bad("end without start");
        --m_depth;
        Line("}");
        return true;
      case OP_ENDLOOP:
        if (m_depth == 0 || m_loops.empty()) return Bad("endloop without loop");
        --m_depth;
        Line("}");
        // Restores the outer loop's counter. The line stands after the for block but inside the
        // extra scope, so it also runs when the loop is left by break.
        Line("aL = aL" + N(m_loops.back()) + ";");
        m_loops.pop_back();
        --m_depth;
        Line("}");
        return true;
      case OP_REP: {
        if (in.sources.empty() || in.sources[0].type() != REG_CONSTINT || in.sources[0].index() >= 16)
          return Bad("rep needs an integer constant");
        // rep and loop draw numbers from the same counter, so nested loops do not shadow each
        // other's variable. rep leaves aL alone and therefore pushes nothing on m_loops.
        const std::string n = "n" + N(m_loopCount++);
        Line("for (int " + n + " = 0; " + n + " < clamp(" + m_prefix + "i[" + N(in.sources[0].index()) + "].x, 0, 255); ++" +
             n + ") {");
        ++m_depth;
        return true;
      }
      case OP_LOOP: {
        if (in.sources.size() < 2 || in.sources[1].type() != REG_CONSTINT || in.sources[1].index() >= 16)
          return Bad("loop needs an integer constant");
        const uint32_t k = m_loopCount++;
        const std::string i = m_prefix + "i[" + N(in.sources[1].index()) + "]";
        // Opens two blocks: an outer scope that holds the saved aL, and the for itself. The
        // integer constant gives count, start and step, so (3, 5, 2) runs the body with aL at 5, 7
        // and 9. endloop has to close both.
        Line("{");
        ++m_depth;
        Line("int aL" + N(k) + " = aL; aL = " + i + ".y;");
        Line("for (int n" + N(k) + " = 0; n" + N(k) + " < clamp(" + i + ".x, 0, 255); ++n" + N(k) + ", aL += " + i +
             ".z) {");
        ++m_depth;
        m_loops.push_back(k);
        return true;
      }
      case OP_BREAK:
        Line("break;");
        return true;
      case OP_BREAKP:
        if (in.sources.empty() || !Condition(in.sources[0], &cond)) return false;
        Line("if (" + cond + ") break;");
        return true;
      case OP_CALL:
      case OP_CALLNZ: {
        if (in.sources.empty() || in.sources[0].type() != REG_LABEL) return Bad("label expected");
        const uint32_t label = in.sources[0].index();
        m_called.push_back(label);
        if (op == OP_CALL) {
          Line("L" + N(label) + "();");
          return true;
        }
        if (in.sources.size() < 2 || !Condition(in.sources[1], &cond)) return false;
        Line("if (" + cond + ") L" + N(label) + "();");
        return true;
      }
      case OP_RET:
        // Falling off the end of the function does the same. A ret in the main program becomes a
        // return from Run(), which does not skip the output copies because they live in
        // Epilogue().
        if (m_function != &m_main && m_depth == 0) return true;  // the end of a subroutine
        Line("return;");
        return true;
      case OP_LABEL: {
        if (in.sources.empty() || in.sources[0].type() != REG_LABEL) return Bad("label expected");
        if (m_depth != 0) return Bad("label inside a block");
        const uint32_t label = in.sources[0].index();
        if (std::find(m_labels.begin(), m_labels.end(), label) != m_labels.end()) return Bad("label defined twice");
        m_labels.push_back(label);
        m_subroutines.emplace_back("void L" + N(label) + "() {\n", "");
        // Adding an element can move the earlier ones, so the pointer is taken again right after
        // the insertion. From here on, lines go to this subroutine.
        m_function = &m_subroutines.back().second;
        return true;
      }
      default:
        return Bad("unknown instruction");
    }
  }

  // Reads a usage token and a register token. Usage sits in bits 0 to 4 and its index in bits 16
  // to 19, so 0x80010005 is usage 5 (TEXCOORD), index 1. For samplers bits 27 to 30 hold the
  // texture type: 0x90000000 gives 2.
  bool Declare(const Instruction& in) {
    if (in.raw.size() < 2) return Bad("short declaration");
    const uint32_t dcl = in.raw[0];
    Operand reg;
    reg.token = in.raw[1];
    const uint32_t usage = dcl & 0x1F, index = (dcl >> 16) & 0xF;
    switch (reg.type()) {
      case REG_SAMPLER:
        if (reg.index() >= 16) return Bad("sampler out of range");
        m_out->samplerType[reg.index()] = static_cast<uint8_t>((dcl >> 27) & 0xF);
        return true;
      case REG_INPUT:
        if (m_vs || m_major >= 3) m_out->inputs.push_back({usage, index, reg.index()});
        return true;
      case REG_OUTPUT:
        if (m_vs && m_major >= 3) m_out->outputs.push_back({usage, index, reg.index()});
        return true;
      default:
        return true;  // t#, vPos, vFace need nothing
    }
  }

  // Stores constants embedded in the shader for the caller to apply; no GLSL is emitted for them.
  // The first token names the register and the values follow, a single one for booleans and four
  // for the others.
  bool Define(const Instruction& in) {
    if (in.raw.size() < 2) return Bad("short definition");
    Operand reg;
    reg.token = in.raw[0];
    const uint32_t r = reg.index();
    if (in.opcode == OP_DEFB) {
      if (r >= 16) return Bad("boolean constant out of range");
      m_out->defB.emplace_back(r, static_cast<int>(in.raw[1] != 0));
      return true;
    }
    if (in.raw.size() < 5) return Bad("short definition");
    if (in.opcode == OP_DEFI) {
      if (r >= 16) return Bad("integer constant out of range");
      ShaderCode::DefI def{r, {}};
      for (int k = 0; k < 4; ++k) def.v[k] = static_cast<int>(in.raw[1 + k]);
      m_out->defI.push_back(def);
      return true;
    }
    if (r >= (m_vs ? 256u : 224u)) return Bad("constant register out of range");
    ShaderCode::DefF def{r, {}};
    // The tokens are the bit patterns of floats, so they are copied and not converted: 0x3F800000
    // becomes 1.0.
    std::memcpy(def.v, &in.raw[1], 16);
    m_out->defF.push_back(def);
    // Makes the uniform array long enough for the defined register even if no instruction names
    // it.
    m_floatCount = std::max(m_floatCount, r + 1);
    return true;
  }

  // Assembles the final text from what translation recorded. Declarations come first because GLSL
  // needs names declared before use, then Run() with the main program, the subroutines, and
  // Epilogue(), which copies the shader's registers to the stage outputs and so has to execute
  // after Run().
  void Finish() {
    // The last 1.x instruction has no successor to trigger its store, so its assignments would be
    // lost without this.
    FlushHeld();
    std::string g;
    g += kInstructionMath;
    g += kHelpers;
    g += "#define PS1_MAX " + std::to_string(m_ps1xMax) + "\n";
    // Constants.
    m_out->floatCount = std::max<uint32_t>(1, m_floatCount);
    g += "uniform vec4 " + m_prefix + "c[" + N(m_out->floatCount) + "];\n";
    g += "uniform ivec4 " + m_prefix + "i[16];\n";
    g += "uniform int " + m_prefix + "b[16];\n";
    if (m_relativeConst)
      g += "vec4 " + m_prefix + "C(int n) { return n >= 0 && n < " + N(m_out->floatCount) + " ? " + m_prefix +
           "c[n] : vec4(0.0); }\n";
    // Registers.
    for (uint32_t r = 0; r < m_temps; ++r) g += "vec4 r" + N(r) + " = vec4(0.0);\n";
    g += "int aL = 0;\nbvec4 p0 = bvec4(false);\nvec3 texm = vec3(0.0);\n";
    std::string epilogue;
    if (m_vs) {
      g += "ivec4 a0 = ivec4(0);\n";
      // Inputs by declaration, or by the fixed mapping of version 1.x.
      for (uint32_t r = 0; r < 16; ++r) {
        // Adds the fixed mapping for registers that a 1.x shader reads but does not declare, so
        // that m_out->inputs lists them for the caller as if they had been declared.
        if (!(m_inputsRead & (1u << r))) continue;
        bool declared = false;
        for (const ShaderCode::Semantic& s : m_out->inputs) declared |= s.reg == r;
        uint32_t usage, index;
        if (!declared && m_major < 2 && ImplicitInput(r, &usage, &index)) m_out->inputs.push_back({usage, index, r});
      }
      for (const ShaderCode::Semantic& s : m_out->inputs)
        g += "layout(location = " + N(s.reg) + ") in vec4 v" + N(s.reg) + ";\n";
      // Values an output keeps when the shader never writes it: white diffuse, black specular and
      // fog at 1.0.
      g += "vec4 o_pos = vec4(0.0, 0.0, 0.0, 1.0), o_fog = vec4(1.0), o_pts = vec4(0.0);\n"
           "vec4 o_d0 = vec4(1.0), o_d1 = vec4(0.0);\n";
      if (m_major >= 3) {
        for (uint32_t r = 0; r < 12; ++r) g += "vec4 o" + N(r) + " = vec4(0.0);\n";
        for (const ShaderCode::Semantic& s : m_out->outputs) {
          const std::string o = "o" + N(s.reg);
          // In 3.0 the output registers have no fixed role, so the declared semantic decides where
          // each goes. Position, point size, fog and the two colors join the older outputs; other
          // semantics go straight to their varying.
          if (s.usage == D3DDECLUSAGE_POSITION && s.index == 0) epilogue += "  o_pos = " + o + ";\n";
          else if (s.usage == D3DDECLUSAGE_PSIZE) epilogue += "  o_pts = " + o + ";\n", m_out->writesPointSize = true;
          else if (s.usage == D3DDECLUSAGE_FOG) epilogue += "  o_fog = " + o + ";\n", m_out->writesFog = true;
          else if (s.usage == D3DDECLUSAGE_COLOR && s.index < 2) epilogue += "  o_d" + N(s.index) + " = " + o + ";\n";
          else epilogue += "  " + VaryingName(s.usage, s.index) + " = " + o + ";\n";
        }
        epilogue += "  v_diffuse = o_d0;\n  v_specular = o_d1;\n";
      } else {
        for (uint32_t r = 0; r < 8; ++r) {
          g += "vec4 o_t" + N(r) + " = vec4(0.0);\n";
          epilogue += "  v_tc" + N(r) + " = o_t" + N(r) + ";\n";
        }
        // Below 3.0 the color outputs are limited to 0 to 1; the 3.0 branch passes them on
        // unclamped.
        epilogue += "  v_diffuse = clamp(o_d0, 0.0, 1.0);\n  v_specular = clamp(o_d1, 0.0, 1.0);\n";
      }
    } else {
      if (m_major < 3)
        for (uint32_t r = 0; r < 8; ++r)
          if (m_texturesRead & (1u << r)) {
            g += "vec4 t" + N(r) + ";\n";
            // A touched t register is loaded from its coordinate set at the start of Run(), so its
            // stage counts as read even if a later instruction overwrites the register.
            m_out->stagesRead |= static_cast<uint16_t>(1u << r);
          }
      for (uint32_t r = 0; r < 4; ++r) g += "vec4 o_c" + N(r) + " = vec4(0.0);\n";
      g += "vec4 o_depth = vec4(0.0);\n";
      if (m_major < 2) {
        // Pixel 1.x returns its color in r0. The shader may never have mentioned it, and the loop
        // that declares temporaries has already run, so the count is raised here and the pass
        // below adds the declaration.
        UseTemp(0);
        epilogue += "  o0 = r0;\n";
      } else {
        epilogue += "  o0 = o_c0; o1 = o_c1; o2 = o_c2; o3 = o_c3;\n";
      }
      if (m_out->writesDepth && m_major >= 2) epilogue += "  gl_FragDepth = clamp(o_depth.x, 0.0, 1.0);\n";
    }
    // Temps first met in the epilogue above.
    for (uint32_t r = 0; r < m_temps; ++r)
      if (g.find("vec4 r" + N(r) + " =") == std::string::npos) g = "vec4 r" + N(r) + " = vec4(0.0);\n" + g;
    // Declares the subroutines ahead of Run(), since their bodies come after it. Skipping the six
    // characters of \"void L\" and stopping at the parenthesis leaves the number: \"void L3() {\"
    // gives 3.
    for (const auto& sub : m_subroutines) g += "void L" + sub.first.substr(6, sub.first.find('(') - 6) + "();\n";
    std::string body = g;
    body += "void Run() {\n";
    if (!m_vs && m_major < 3)
      for (uint32_t r = 0; r < 8; ++r)
        if (m_texturesRead & (1u << r)) body += "  t" + N(r) + " = v_tc" + N(r) + ";\n";
    // Starts from the pixel's own depth, because GLSL leaves gl_FragDepth undefined on paths that
    // do not set it once a shader writes it anywhere.
    if (m_out->writesDepth) body += "  gl_FragDepth = gl_FragCoord.z;\n";
    body += m_main + "}\n";
    for (const auto& sub : m_subroutines) body += sub.first + sub.second + "}\n";
    for (uint32_t label : m_called)
      if (std::find(m_labels.begin(), m_labels.end(), label) == m_labels.end())
        body += "void L" + N(label) + "() {}\n", m_labels.push_back(label);
    body += "void Epilogue() {\n" + epilogue + "}\n";
    m_out->body = body;
  }

  const DWORD* m_tokens;
  size_t m_count;
  float m_ps1xMax;
  ShaderCode* m_out;
  bool m_vs = false;
  int m_major = 0, m_minor = 0;
  std::string m_prefix;
  std::string m_error;
  std::string m_main;
  // Subroutines in stream order: the opening line of the function, then the body collected so far.
  // The closing brace is added in Finish.
  std::vector<std::pair<std::string, std::string>> m_subroutines;
  std::string* m_function = nullptr;
  // Number of generated blocks open at this point; zero between functions.
  int m_depth = 0;
  // The first two hold the highest index used plus one; the others are bit masks by register
  // number.
  uint32_t m_temps = 0, m_floatCount = 0, m_inputsRead = 0, m_texturesRead = 0, m_outputsWritten = 0,
           m_colorsWritten = 0;
  bool m_relativeConst = false, m_usesA0 = false;
  uint32_t m_loopCount = 0;
  std::vector<uint32_t> m_loops, m_labels, m_called;
  // Rows collected so far in a 1.x texture matrix sequence, and the stage of its first row.
  uint32_t m_padCount = 0, m_padFirst = 0;
  uint32_t m_results = 0;
  // Component assignments of 1.x pixel instructions that are computed but not yet stored.
  std::string m_held;
};

}  // namespace

// Entry point. *out is reset first, so nothing from an earlier shader remains. Once the
// carried-program translator claims the stream its verdict is final: an empty error string means
// success, and the instruction tokens are not tried afterwards.
bool TranslateShader(const DWORD* tokens, size_t count, float ps1xMax, ShaderCode* out, std::string* error) {
  *out = ShaderCode();
  // A compiled HLSL stream runs its program rather than the stand-in instructions beside it.
  if (count > 1 && TranslateCarriedProgram(reinterpret_cast<const uint32_t*>(tokens), count, out, error))
    return error->empty();
  Translator t(tokens, count, ps1xMax, out);
  return t.Run(error);
}

}  // namespace shader
