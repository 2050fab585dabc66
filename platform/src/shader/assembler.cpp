/*
 * Turns preprocessed lines of Direct3D shader assembly into the DWORD token stream of a vertex or
 * pixel shader. AssembleText preprocesses the source and passes the lines to Assemble, which feeds
 * them one at a time to a LineAssembler and then lets it append the end token. The first line with
 * content must name the version; it fixes a version class that later register, modifier and
 * instruction checks test against. Errors gather in a shared Diagnostics, and assembly goes on
 * after a bad line so that one run can report several. The caller gets either the tokens or the
 * error text.
 */
#include "shader/assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shader/buffer.h"
#include "shader/tokens.h"

namespace shader {
namespace {

// Version classes an instruction or register belongs to.
enum : uint32_t {
  // Each class is one bit, so a single AND tells whether an instruction or register exists in the
  // current version. The combined masks differ in small ways that matter: FLOW takes in vs_2_0 but
  // not ps_2_0, and DYNFLOW takes in neither.
  VS1 = 1, VS2 = 2, VS2X = 4, VS3 = 8, PS1 = 16, PS14 = 32, PS2 = 64, PS2X = 128, PS3 = 256,
  VSALL = VS1 | VS2 | VS2X | VS3, VS2UP = VS2 | VS2X | VS3, PS2UP = PS2 | PS2X | PS3,
  PS1ALL = PS1 | PS14, PSALL = PS1ALL | PS2UP, ALL = VSALL | PSALL,
  FLOW = VS2UP | PS2X | PS3, DYNFLOW = VS2X | VS3 | PS2X | PS3,
};

// Error numbers of the assembler.
enum : int {
  E_SYNTAX = 5000, E_VERSION = 5001, E_UNKNOWN = 5002, E_OPERANDS = 5003, E_REGISTER = 5004,
  E_NOTINVERSION = 5005, E_MODIFIER = 5006, E_NUMBER = 5007, E_RANGE = 5008,
};

// The counts of dests and sources say how many operands must be written. The dcl and def families
// are checked by Declaration and Definition instead, which have their own counts.
struct InstructionInfo {
  const char* name;
  uint32_t opcode;
  int dests;
  int sources;
  uint32_t versions;
};

// A name may have several rows when its operands depend on the version; the lookup takes the first
// row whose versions include the current class. So texld wants two operands in ps_1_4 and three
// from ps_2_0 on, and sincos drops from three sources to one in shader model 3. The rows of one
// name must therefore not overlap in versions.
const InstructionInfo kInstructions[] = {
    {"nop", OP_NOP, 0, 0, ALL},          {"mov", OP_MOV, 1, 1, ALL},
    {"add", OP_ADD, 1, 2, ALL},          {"sub", OP_SUB, 1, 2, ALL},
    {"mad", OP_MAD, 1, 3, ALL},          {"mul", OP_MUL, 1, 2, ALL},
    {"rcp", OP_RCP, 1, 1, VSALL | PS2UP}, {"rsq", OP_RSQ, 1, 1, VSALL | PS2UP},
    {"dp3", OP_DP3, 1, 2, ALL},          {"dp4", OP_DP4, 1, 2, ALL},
    {"min", OP_MIN, 1, 2, VSALL | PS2UP}, {"max", OP_MAX, 1, 2, VSALL | PS2UP},
    {"slt", OP_SLT, 1, 2, VSALL},        {"sge", OP_SGE, 1, 2, VSALL},
    {"exp", OP_EXP, 1, 1, VSALL | PS2UP}, {"log", OP_LOG, 1, 1, VSALL | PS2UP},
    {"lit", OP_LIT, 1, 1, VSALL},        {"dst", OP_DST, 1, 2, VSALL},
    {"lrp", OP_LRP, 1, 3, VS2UP | PSALL}, {"frc", OP_FRC, 1, 1, VSALL | PS2UP},
    {"m4x4", OP_M4x4, 1, 2, VSALL | PS2UP}, {"m4x3", OP_M4x3, 1, 2, VSALL | PS2UP},
    {"m3x4", OP_M3x4, 1, 2, VSALL | PS2UP}, {"m3x3", OP_M3x3, 1, 2, VSALL | PS2UP},
    {"m3x2", OP_M3x2, 1, 2, VSALL | PS2UP}, {"call", OP_CALL, 0, 1, FLOW},
    {"callnz", OP_CALLNZ, 0, 2, FLOW},   {"loop", OP_LOOP, 0, 2, VS2UP | PS3},
    {"ret", OP_RET, 0, 0, FLOW},         {"endloop", OP_ENDLOOP, 0, 0, VS2UP | PS3},
    {"label", OP_LABEL, 0, 1, FLOW},     {"pow", OP_POW, 1, 2, VS2UP | PS2UP},
    {"crs", OP_CRS, 1, 2, VS2UP | PS2UP}, {"sgn", OP_SGN, 1, 3, VS2 | VS2X},
    {"sgn", OP_SGN, 1, 1, VS3},          {"abs", OP_ABS, 1, 1, VS2UP | PS2UP},
    {"nrm", OP_NRM, 1, 1, VS2UP | PS2UP}, {"sincos", OP_SINCOS, 1, 3, VS2 | VS2X | PS2 | PS2X},
    {"sincos", OP_SINCOS, 1, 1, VS3 | PS3}, {"rep", OP_REP, 0, 1, FLOW},
    {"endrep", OP_ENDREP, 0, 0, FLOW},   {"if", OP_IF, 0, 1, FLOW},
    {"else", OP_ELSE, 0, 0, FLOW},       {"endif", OP_ENDIF, 0, 0, FLOW},
    {"break", OP_BREAK, 0, 0, DYNFLOW},  {"breakp", OP_BREAKP, 0, 1, DYNFLOW},
    {"mova", OP_MOVA, 1, 1, VS2UP},      {"texcoord", OP_TEXCOORD, 1, 0, PS1},
    {"texcrd", OP_TEXCOORD, 1, 1, PS14}, {"texkill", OP_TEXKILL, 1, 0, PSALL},
    {"tex", OP_TEX, 1, 0, PS1},          {"texld", OP_TEX, 1, 1, PS14},
    {"texld", OP_TEX, 1, 2, PS2UP},      {"texldp", OP_TEX, 1, 2, PS2UP},
    {"texldb", OP_TEX, 1, 2, PS2UP},     {"texbem", OP_TEXBEM, 1, 1, PS1},
    {"texbeml", OP_TEXBEML, 1, 1, PS1},  {"texreg2ar", OP_TEXREG2AR, 1, 1, PS1},
    {"texreg2gb", OP_TEXREG2GB, 1, 1, PS1}, {"texm3x2pad", OP_TEXM3x2PAD, 1, 1, PS1},
    {"texm3x2tex", OP_TEXM3x2TEX, 1, 1, PS1}, {"texm3x3pad", OP_TEXM3x3PAD, 1, 1, PS1},
    {"texm3x3tex", OP_TEXM3x3TEX, 1, 1, PS1}, {"texm3x3spec", OP_TEXM3x3SPEC, 1, 2, PS1},
    {"texm3x3vspec", OP_TEXM3x3VSPEC, 1, 1, PS1}, {"expp", OP_EXPP, 1, 1, VSALL},
    {"logp", OP_LOGP, 1, 1, VSALL},      {"cnd", OP_CND, 1, 3, PS1ALL},
    {"texreg2rgb", OP_TEXREG2RGB, 1, 1, PS1}, {"texdp3tex", OP_TEXDP3TEX, 1, 1, PS1},
    {"texm3x2depth", OP_TEXM3x2DEPTH, 1, 1, PS1}, {"texdp3", OP_TEXDP3, 1, 1, PS1},
    {"texm3x3", OP_TEXM3x3, 1, 1, PS1},  {"texdepth", OP_TEXDEPTH, 1, 0, PS14},
    {"cmp", OP_CMP, 1, 3, PSALL},        {"bem", OP_BEM, 1, 2, PS14},
    {"dp2add", OP_DP2ADD, 1, 3, PS2UP},  {"dsx", OP_DSX, 1, 1, PS2X | PS3},
    {"dsy", OP_DSY, 1, 1, PS2X | PS3},   {"texldd", OP_TEXLDD, 1, 4, PS2X | PS3},
    {"setp", OP_SETP, 1, 2, DYNFLOW},    {"texldl", OP_TEXLDL, 1, 2, VS3 | PS3},
    {"phase", OP_PHASE, 0, 0, PS14},     {"def", OP_DEF, 1, 4, ALL},
    {"defi", OP_DEFI, 1, 4, VS2UP | PS2UP}, {"defb", OP_DEFB, 1, 1, VS2UP | PS2UP},
    {"dcl", OP_DCL, 1, 0, VSALL | PS2UP},
};

struct RegisterName {
  const char* name;
  bool numbered;  // takes an index
};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for non-ASCII text.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text made of blanks alone gives an empty string, which callers test for as a missing operand or
// term.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\f\v");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\f\v");
  return s.substr(b, e - b + 1);
}

// At most six digits are taken, so the value stays at or below 999999 and the sum cannot overflow
// 32 bits. On failure the output is left as it was. Signs and blanks are refused, so callers trim
// first.
bool ParseUnsigned(const std::string& s, uint32_t* value) {
  if (s.empty() || s.size() > 6) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *value = v;
  return true;
}

// The column counts from 1 in the source line and is kept so that errors can point at the operand
// rather than at the instruction.
struct Operand {
  std::string text;
  int col = 1;
};

// Use it for one shader: call Line for each source line in order, stop once Abandoned is true,
// then call Finish once. An instruction's tokens are gathered aside and appended when it has
// parsed completely, so a bad line leaves no partial instruction in the output.
class LineAssembler {
 public:
  // Both pointers are borrowed and must outlive the object.
  LineAssembler(std::vector<uint32_t>* tokens, Diagnostics* diag) : m_tokens(tokens), m_diag(diag) {}

  void Line(const SourceLine& line) {
    m_line = &line;
    // ";" comments also inside effect asm blocks, where the preprocessor left them.
    std::string text = line.text.substr(0, line.text.find(';'));
    // Leading blanks are skipped by index instead of being trimmed away, so that columns in
    // messages still match the source line.
    size_t start = text.find_first_not_of(" \t\r\f\v");
    if (start == std::string::npos) return;
    m_lineFailed = false;
    // The whole line has to be the version name. Anything after it, such as an instruction on the
    // same line, makes ParseVersionName return 0.
    if (!m_version) {
      std::string word = Trim(text);
      m_version = ParseVersionName(Lower(word));
      if (!m_version) {
        Error(static_cast<int>(start) + 1, E_VERSION, "shader version expected (vs_x_y or ps_x_y), found '" + word + "'");
        m_version = 0;
        // Without a version there is no class to check anything against, so the remaining lines
        // would yield nothing but follow-on errors.
        m_abandon = true;
        return;
      }
      m_class = ClassOf(m_version);
      m_tokens->push_back(m_version);
      return;
    }
    Instruction(text, start);
  }

  // Must come after the last line. The end token is appended even when there were errors;
  // AssembleText then discards the tokens.
  void Finish(const std::string& name) {
    if (!m_version && !m_abandon)
      m_diag->Error(m_line ? m_line->file : name, m_line ? m_line->line : 1, 1, E_VERSION,
                    "shader version expected (vs_x_y or ps_x_y)");
    m_tokens->push_back(OP_END);
  }

  bool Abandoned() const { return m_abandon; }

 private:
  // Yields exactly one class bit. In shader model 2 a nonzero minor number means the extended
  // class, so both vs_2_x (minor 1) and vs_2_sw (minor 0xFF) become VS2X. ps_1_0 to ps_1_3 share
  // PS1, while ps_1_4 has its own bit because its registers and texture instructions differ.
  static uint32_t ClassOf(uint32_t version) {
    uint32_t major = MajorOf(version), minor = version & 0xFF;
    if (IsVertexVersion(version)) return major < 2 ? VS1 : major == 2 ? (minor ? VS2X : VS2) : VS3;
    if (major < 2) return minor >= 4 ? PS14 : PS1;
    return major == 2 ? (minor ? PS2X : PS2) : PS3;
  }
  bool Vertex() const { return IsVertexVersion(m_version); }
  bool Sm2() const { return MajorOf(m_version) >= 2; }

  // The first error of a line wins. The innermost parser reports first and has the most exact
  // cause, so outer functions just return false.
  void Error(int col, int code, const std::string& msg) {
    if (m_lineFailed) return;  // one error a line is enough
    m_lineFailed = true;
    m_diag->Error(m_line ? m_line->file : "memory", m_line ? m_line->line : 1, col, code, msg);
  }

  // Splits "a, b[x, y], c" at top-level commas.
  std::vector<Operand> SplitOperands(const std::string& text, size_t from) {
    std::vector<Operand> ops;
    int level = 0;
    size_t begin = from;
    for (size_t i = from; i <= text.size(); ++i) {
      // The position just past the end acts as a comma, so the last operand is closed by the same
      // branch as the others. For "add r0, r1" split from index 3, the first piece is " r0"; its
      // one leading blank gives column 3 + 1 + 1 = 5.
      char c = i < text.size() ? text[i] : ',';
      if (c == '[' || c == '(') ++level;
      if (c == ']' || c == ')') --level;
      // A stray closing bracket takes the level below zero, and commas still split there. An
      // unclosed '[' keeps the level above zero, so the final piece is dropped; Instruction
      // compares the bracket counts to report that case.
      if (c == ',' && level <= 0) {
        std::string piece = text.substr(begin, i - begin);
        size_t lead = piece.find_first_not_of(" \t");
        Operand op;
        op.text = Trim(piece);
        op.col = static_cast<int>(begin + (lead == std::string::npos ? 0 : lead)) + 1;
        ops.push_back(op);
        begin = i + 1;
      }
    }
    // An instruction without operands, such as nop, yields one empty piece and must count as zero
    // operands. In "mov r0," the empty second piece stays and Source reports it as a missing
    // operand.
    if (ops.size() == 1 && ops[0].text.empty()) ops.clear();
    return ops;
  }

  // The index is the constant part of the address. When relative is set, relToken names the
  // address register that is added to it at run time; it is filled in below shader model 2 as
  // well, though Source emits it from model 2 on.
  struct Register {
    uint32_t type = 0, index = 0;
    bool relative = false;
    uint32_t relToken = 0;  // SM2+ relative-address token
  };

  // A register name with its index and optional relative addressing, e.g. "c[a0.x + 4]", "oT2".
  bool ParseRegister(const std::string& text, int col, Register* reg, size_t* used) {
    // The names are lower case because the text is lowered before the comparison, so "oPos" and
    // "aL" match.
    static const RegisterName names[] = {{"opos", false}, {"ofog", false}, {"opts", false}, {"odepth", false},
                                         {"vpos", false}, {"vface", false}, {"al", false},  {"oc", true},
                                         {"od", true},    {"ot", true},     {"r", true},     {"v", true},
                                         {"c", true},     {"a", true},      {"t", true},     {"o", true},
                                         {"i", true},     {"s", true},      {"b", true},     {"p", true},
                                         {"l", true}};
    std::string lower = Lower(text);
    const RegisterName* found = nullptr;
    for (const RegisterName& n : names) {
      size_t len = std::strlen(n.name);
      if (lower.compare(0, len, n.name) != 0) continue;
      // The character after the name settles the match. A numbered register needs a digit or '['
      // there, and any other must not run on into a letter or digit. So "odepth" is not taken for
      // "od", and "oposx" is refused.
      char next = len < lower.size() ? lower[len] : '\0';
      if (n.numbered ? (std::isdigit(static_cast<unsigned char>(next)) || next == '[')
                     : !std::isalnum(static_cast<unsigned char>(next))) {
        found = &n;
        break;
      }
    }
    if (!found) {
      Error(col, E_REGISTER, "invalid register '" + text + "'");
      return false;
    }
    size_t p = std::strlen(found->name);
    std::string digits;
    while (p < lower.size() && std::isdigit(static_cast<unsigned char>(lower[p]))) digits += lower[p++];
    uint32_t index = 0;
    if (!digits.empty() && !ParseUnsigned(digits, &index)) {
      Error(col, E_RANGE, "register index out of range in '" + text + "'");
      return false;
    }
    bool hasIndex = !digits.empty();
    if (p < lower.size() && lower[p] == '[') {
      size_t close = lower.find(']', p);
      if (close == std::string::npos) {
        Error(col, E_SYNTAX, "missing ']' in '" + text + "'");
        return false;
      }
      // Numbers in the brackets are added to digits before them, so "c4[a0.x + 3]" has index 7. A
      // plain "c[5]" is index 5 without relative addressing.
      if (!ParseRelative(lower.substr(p + 1, close - p - 1), col, reg, &index)) return false;
      hasIndex = true;
      p = close + 1;
    }
    if (found->numbered && !hasIndex) {
      Error(col, E_REGISTER, "register index expected in '" + text + "'");
      return false;
    }
    std::string n = found->name;
    const bool vs = Vertex();
    // With the default limit of 1, registers that set no limit of their own accept index 0 alone:
    // a0 and p0 pass, a1 and p1 are out of range.
    uint32_t type = 0, limit = 1;
    uint32_t c = m_class;
    // Captures p by reference, so the message shows the register without its mask, swizzle or
    // modifier.
    auto bad = [&] {
      Error(col, E_REGISTER, "register '" + text.substr(0, p) + "' is not available in this shader version");
      return false;
    };
    // The last value, 12, covers vs_1_x, vs_2_0 and ps_2_0, the classes not named in the tests
    // before it.
    if (n == "r") {
      type = REG_TEMP;
      limit = c & (VS3 | VS2X | PS2X | PS3) ? 32 : c & PS1 ? 2 : c & PS14 ? 6 : 12;
    } else if (n == "v") {
      type = REG_INPUT;
      limit = vs ? 16 : c & PS3 ? 10 : 2;
    } else if (n == "c") {
      // For vertex shaders this is the ceiling of software vertex processing. A device with fewer
      // constants is not considered here.
      type = REG_CONST;
      limit = vs ? 8192 : c & PS1ALL ? 8 : c & PS3 ? 224 : 32;
    } else if (n == "a") {
      if (!vs) return bad();
      type = REG_ADDR;
    } else if (n == "t") {
      if (vs || (c & PS3)) return bad();
      type = REG_TEXTURE;
      limit = c & PS1 ? 4 : c & PS14 ? 6 : 8;
    } else if (n == "o") {
      if (!(c & VS3)) return bad();
      type = REG_OUTPUT;
      limit = 12;
    } else if (n == "opos" || n == "ofog" || n == "opts") {
      if (!vs || (c & VS3)) return bad();
      // Position, fog and point size share one register type and differ by index alone, which is
      // why the names take no number in the source. vPos and vFace are handled the same way under
      // REG_MISCTYPE.
      type = REG_RASTOUT;
      index = n == "opos" ? 0 : n == "ofog" ? 1 : 2;
      limit = 3;
    } else if (n == "od") {
      if (!vs || (c & VS3)) return bad();
      type = REG_ATTROUT;
      limit = 2;
    } else if (n == "ot") {
      if (!vs || (c & VS3)) return bad();
      type = REG_TEXCRDOUT;
      limit = 8;
    } else if (n == "oc") {
      if (vs || (c & PS1ALL)) return bad();
      type = REG_COLOROUT;
      limit = 4;
    } else if (n == "odepth") {
      if (vs || (c & PS1ALL)) return bad();
      type = REG_DEPTHOUT;
    } else if (n == "i" || n == "b") {
      if (!(c & (VS2UP | PS2UP))) return bad();
      type = n == "i" ? REG_CONSTINT : REG_CONSTBOOL;
      limit = 16;
    } else if (n == "s") {
      // Vertex shaders have samplers from vs_3_0 on, and just four of them; pixel shaders have
      // sixteen from ps_2_0 on.
      if (!(c & (PS2UP | VS3))) return bad();
      type = REG_SAMPLER;
      limit = vs ? 4 : 16;
    } else if (n == "al") {
      if (!(c & (VS2UP | PS3))) return bad();
      type = REG_LOOP;
    } else if (n == "p") {
      if (!(c & DYNFLOW)) return bad();
      type = REG_PREDICATE;
    } else if (n == "l") {
      if (!(c & FLOW)) return bad();
      type = REG_LABEL;
      limit = 2048;
    } else if (n == "vpos" || n == "vface") {
      if (!(c & PS3)) return bad();
      type = REG_MISCTYPE;
      index = n == "vpos" ? 0 : 1;
      limit = 2;
    }
    // With relative addressing just the constant part can be checked: "c[a0.x + 9000]" fails
    // against 8192, but the sum formed at run time is not known here.
    if (index >= limit) {
      Error(col, E_RANGE, "register index out of range in '" + text.substr(0, p) + "'");
      return false;
    }
    // The type and index are stored once every check has passed. The count in used tells the
    // caller where a mask, swizzle or modifier begins.
    reg->type = type;
    reg->index = index;
    *used = p;
    return true;
  }

  // "a0.x + 4", "4 + a0.x", "aL", "a0.y" inside brackets.
  bool ParseRelative(const std::string& inside, int col, Register* reg, uint32_t* index) {
    // Splits at '+' and accepts the terms in either order: numbers add up into the index, and at
    // most one term may be a register. There is no subtraction, so "a0.x - 1" is refused for its
    // component. The text arrives in lower case, hence the comparison with "al" below.
    std::string rest = inside;
    std::vector<std::string> terms;
    size_t plus;
    while ((plus = rest.find('+')) != std::string::npos) {
      terms.push_back(Trim(rest.substr(0, plus)));
      rest = rest.substr(plus + 1);
    }
    terms.push_back(Trim(rest));
    for (const std::string& term : terms) {
      if (term.empty()) {
        Error(col, E_SYNTAX, "bad relative address '" + inside + "'");
        return false;
      }
      uint32_t number;
      if (ParseUnsigned(term, &number)) {
        *index += number;
        continue;
      }
      // A second address register, as in "a0.x + a0.y", cannot be expressed because a parameter
      // has room for one address token.
      if (reg->relative) {
        Error(col, E_SYNTAX, "bad relative address '" + inside + "'");
        return false;
      }
      uint32_t relType, component = 0;
      std::string name = term, swz;
      size_t dot = term.find('.');
      if (dot != std::string::npos) {
        name = Trim(term.substr(0, dot));
        swz = Trim(term.substr(dot + 1));
      }
      if (name == "a0" && Vertex()) relType = REG_ADDR;
      else if (name == "al" && (m_class & (VS2UP | PS3))) relType = REG_LOOP;
      else {
        Error(col, E_REGISTER, "invalid relative address register '" + name + "'");
        return false;
      }
      if (!swz.empty()) {
        const char* comps = "xyzw";
        // Colour letters are not accepted here, unlike in swizzles and masks. Since strchr can
        // also match the terminating zero, the next test checks the character found as well.
        const char* hit = swz.size() == 1 ? std::strchr(comps, swz[0]) : nullptr;
        if (!hit || !*hit) {
          Error(col, E_MODIFIER, "relative address needs one component, found '" + swz + "'");
          return false;
        }
        component = static_cast<uint32_t>(hit - comps);
      }
      reg->relative = true;
      // The address token uses the swizzle layout with one component in all four two-bit fields.
      // For a0.y the component is 1 and the result is 1 + 4 + 16 + 64 = 0x55. Without a suffix it
      // is x, which is 0.
      uint32_t replicate = component | component << 2 | component << 4 | component << 6;
      reg->relToken = kParamBit | RegisterBits(relType, 0) | replicate << 16;
    }
    return true;
  }

  // ".xyzw" write mask; "" is the full mask.
  bool ParseMask(const std::string& letters, int col, uint32_t* mask) {
    if (letters.empty()) {
      *mask = 0xF;
      return true;
    }
    *mask = 0;
    int last = -1;
    for (char ch : letters) {
      int comp = ComponentOf(ch);
      // One test catches three mistakes: an unknown letter (-1), a repeated letter and letters out
      // of order such as ".yx". A valid ".xz" sets bits 0 and 2, giving 5.
      if (comp <= last) {
        Error(col, E_MODIFIER, "invalid write mask '." + letters + "'");
        return false;
      }
      *mask |= 1u << comp;
      last = comp;
    }
    return true;
  }

  // Position and colour letters map to the same numbers, so a mask or swizzle may use either set,
  // in either case. An unknown letter gives -1, which both callers rely on.
  static int ComponentOf(char ch) {
    switch (std::tolower(static_cast<unsigned char>(ch))) {
      case 'x': case 'r': return 0;
      case 'y': case 'g': return 1;
      case 'z': case 'b': return 2;
      case 'w': case 'a': return 3;
      default: return -1;
    }
  }

  bool ParseSwizzle(const std::string& letters, int col, uint32_t* swizzle) {
    if (letters.empty() || letters.size() > 4) {
      Error(col, E_MODIFIER, "invalid swizzle '." + letters + "'");
      return false;
    }
    uint32_t s = 0;
    int comp = 0;
    // A short swizzle repeats its last letter, because comp keeps its value once the letters run
    // out. ".xy" becomes x, y, y, y: 0 + 4 + 16 + 64 = 0x54. Any order and repetition is allowed,
    // unlike in a mask.
    for (size_t i = 0; i < 4; ++i) {
      if (i < letters.size()) {
        comp = ComponentOf(letters[i]);
        if (comp < 0) {
          Error(col, E_MODIFIER, "invalid swizzle '." + letters + "'");
          return false;
        }
      }
      s |= static_cast<uint32_t>(comp) << (2 * i);
    }
    *swizzle = s;
    return true;
  }

  // Builds the destination parameter: register bits, write mask from bit 16, and the result
  // modifiers, which are passed in because they are written on the instruction word. Declaration
  // uses it too, so a declared register can carry a mask.
  bool Destination(const Operand& op, uint32_t resultMods, std::vector<uint32_t>* out) {
    Register reg;
    size_t used = 0;
    if (op.text.empty()) {
      Error(op.col, E_SYNTAX, "operand expected");
      return false;
    }
    if (!ParseRegister(op.text, op.col, &reg, &used)) return false;
    std::string rest = op.text.substr(used);
    uint32_t mask = 0xF;
    if (!rest.empty()) {
      if (rest[0] != '.' || !ParseMask(rest.substr(1), op.col, &mask)) {
        // ParseMask has already reported a bad mask. This message is for text that does not start
        // with a dot, such as "r0_x".
        if (!m_lineFailed) Error(op.col, E_MODIFIER, "invalid destination '" + op.text + "'");
        return false;
      }
    }
    if (reg.relative && !(m_class & VS3)) {
      Error(op.col, E_REGISTER, "relative addressing of a destination needs vs_3_0");
      return false;
    }
    out->push_back(kParamBit | RegisterBits(reg.type, reg.index) | mask << 16 | resultMods |
                   (reg.relative ? kRelativeBit : 0));
    // The address token must directly follow the parameter it belongs to.
    if (reg.relative) out->push_back(reg.relToken);
    return true;
  }

  // Reads an optional prefix, the register, then swizzle and modifier suffixes. The prefix and the
  // named suffix end up in a single modifier field, so they are collected first and combined after
  // the register is known. Predicates in front of an instruction are parsed here as well.
  bool Source(const Operand& op, std::vector<uint32_t>* out) {
    std::string text = op.text;
    uint32_t mod = SRC_NONE;
    bool negate = false, complement = false, logicalNot = false;
    if (!text.empty() && text[0] == '-') {
      negate = true;
      text = Trim(text.substr(1));
    } else if (!text.empty() && text[0] == '!') {
      logicalNot = true;
      text = Trim(text.substr(1));
    } else if (text.size() > 1 && text[0] == '1' && Trim(text.substr(1)).compare(0, 1, "-") == 0) {
      // Recognises the complement "1-r0", with blanks allowed around the minus sign. The '1' could
      // not start a register name, so there is no ambiguity.
      complement = true;
      text = Trim(Trim(text.substr(1)).substr(1));
    }
    if (text.empty()) {
      Error(op.col, E_SYNTAX, "operand expected");
      return false;
    }
    Register reg;
    size_t used = 0;
    if (!ParseRegister(text, op.col, &reg, &used)) return false;
    uint32_t swizzle = kSwizzleIdentity;
    std::string rest = text.substr(used);
    std::string suffix;
    // Pieces start at '.' or '_' and may come in either order, so "r0_bx2.x" and "r0.x_bx2" give
    // the same token. The search starts at 1 to skip the piece's own first character. If a kind is
    // repeated, the last one counts.
    while (!rest.empty()) {
      size_t next = rest.find_first_of("._", 1);
      std::string piece = rest.substr(0, next);
      rest = next == std::string::npos ? std::string() : rest.substr(next);
      if (piece[0] == '.') {
        if (!ParseSwizzle(piece.substr(1), op.col, &swizzle)) return false;
      } else {
        suffix = Lower(piece.substr(1));
      }
    }
    if (!suffix.empty()) {
      if (suffix == "bias") mod = SRC_BIAS;
      else if (suffix == "bx2") mod = SRC_SIGN;
      else if (suffix == "x2" && (m_class & PS14)) mod = SRC_X2;
      else if ((suffix == "dz" || suffix == "db") && (m_class & PS14)) mod = SRC_DZ;
      else if ((suffix == "dw" || suffix == "da") && (m_class & PS14)) mod = SRC_DW;
      else if (suffix == "abs" && (m_class & (PS2UP | VS3))) mod = SRC_ABS;
      else {
        Error(op.col, E_MODIFIER, "invalid source modifier '_" + suffix + "'");
        return false;
      }
      // These two suffixes are recognised in every version and refused here outside ps_1_x, which
      // gives a clearer message than an unknown modifier would.
      if ((mod == SRC_BIAS || mod == SRC_SIGN) && !(m_class & PS1ALL)) {
        Error(op.col, E_MODIFIER, "source modifier '_" + suffix + "' is not available in this shader version");
        return false;
      }
    }
    // The complement fills the modifier field by itself, so "1-r0_bias" is refused.
    if (complement) {
      if (!(m_class & PS1ALL) || mod != SRC_NONE) {
        Error(op.col, E_MODIFIER, "complement modifier is not available here");
        return false;
      }
      mod = SRC_COMP;
    }
    if (negate) {
      // Negation has no bit of its own; each modifier that can be negated has a second code for
      // it, so "-r0_bx2" turns SRC_SIGN into SRC_SIGNNEG. The ps_1_4 divide modifiers have no such
      // code and end in the error.
      switch (mod) {
        case SRC_NONE: mod = SRC_NEG; break;
        case SRC_BIAS: mod = SRC_BIASNEG; break;
        case SRC_SIGN: mod = SRC_SIGNNEG; break;
        case SRC_X2: mod = SRC_X2NEG; break;
        case SRC_ABS: mod = SRC_ABSNEG; break;
        default:
          Error(op.col, E_MODIFIER, "negation cannot combine with this modifier");
          return false;
      }
    }
    if (logicalNot) {
      // Checked after ParseRegister because the prefix is read before the register type is known.
      if (reg.type != REG_PREDICATE && reg.type != REG_CONSTBOOL) {
        Error(op.col, E_MODIFIER, "'!' applies only to boolean and predicate registers");
        return false;
      }
      mod = SRC_NOT;
    }
    if (reg.relative && !(Vertex() || (m_class & PS3))) {
      Error(op.col, E_REGISTER, "relative addressing is not available in this shader version");
      return false;
    }
    out->push_back(kParamBit | RegisterBits(reg.type, reg.index) | swizzle << 16 | mod << 24 |
                   (reg.relative ? kRelativeBit : 0));
    // Below shader model 2 the relative bit alone stands for the address register, and a further
    // token would be read as the next parameter.
    if (reg.relative && Sm2()) out->push_back(reg.relToken);
    return true;
  }

  // Accepts a C-style trailing f, as in "1.0f", and stores the raw bits of the float, so 1.0
  // becomes 0x3F800000. The text must be used up entirely. Values too large for a float turn
  // infinite and are refused, as are "nan" and "inf" in words.
  bool ParseFloatToken(const Operand& op, uint32_t* bits) {
    std::string t = op.text;
    if (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.pop_back();
    char* end = nullptr;
    errno = 0;
    float f = std::strtof(t.c_str(), &end);
    if (t.empty() || *end || !std::isfinite(f) || std::isalpha(static_cast<unsigned char>(t[0]))) {
      Error(op.col, E_NUMBER, "number expected, found '" + op.text + "'");
      return false;
    }
    std::memcpy(bits, &f, 4);
    return true;
  }

  bool ParseIntToken(const Operand& op, uint32_t* bits) {
    char* end = nullptr;
    errno = 0;
    // Base 0 follows C notation: "0x10" is 16 and "010" is 8. A long may have 64 bits, so the
    // 32-bit range is tested separately; errno, cleared beforehand, catches what does not fit a
    // long.
    long v = std::strtol(op.text.c_str(), &end, 0);
    if (op.text.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) {
      Error(op.col, E_NUMBER, "integer expected, found '" + op.text + "'");
      return false;
    }
    *bits = static_cast<uint32_t>(static_cast<int32_t>(v));
    return true;
  }

  // Reads a line from left to right: co-issue sign, predicate, instruction word with its suffixes,
  // operands. It then finds the table row, encodes the parameters and finally builds the
  // instruction token, which needs the parameter count. Each failure returns before anything is
  // appended to the output.
  void Instruction(const std::string& text, size_t start) {
    if (m_abandon) return;
    size_t p = start;
    uint32_t extra = 0;
    if (text[p] == '+') {
      if (!(m_class & PS1ALL)) {
        Error(static_cast<int>(p) + 1, E_SYNTAX, "co-issue is available only in ps_1_x");
        return;
      }
      extra |= kCoissueBit;
      // After the sign, p moves to the instruction word, so columns from here on refer to that
      // word.
      p = text.find_first_not_of(" \t", p + 1);
      if (p == std::string::npos) {
        Error(static_cast<int>(start) + 1, E_SYNTAX, "instruction expected after '+'");
        return;
      }
    }
    std::vector<uint32_t> predicate;
    if (text[p] == '(') {
      size_t close = text.find(')', p);
      if (close == std::string::npos || !(m_class & DYNFLOW)) {
        Error(static_cast<int>(p) + 1, E_SYNTAX, "unexpected '('");
        return;
      }
      Operand op{Trim(text.substr(p + 1, close - p - 1)), static_cast<int>(p) + 2};
      // Going through Source lets "(!p0.x)" carry its negation and component. The register type is
      // then read back from the token produced, because Source accepts other registers too.
      if (!Source(op, &predicate)) return;
      if (RegisterTypeOf(predicate[0]) != REG_PREDICATE) {
        Error(op.col, E_REGISTER, "predicate register expected");
        return;
      }
      extra |= kPredicatedBit;
      p = text.find_first_not_of(" \t", close + 1);
      if (p == std::string::npos) {
        Error(static_cast<int>(start) + 1, E_SYNTAX, "instruction expected after predicate");
        return;
      }
    }
    size_t wordEnd = text.find_first_of(" \t", p);
    if (wordEnd == std::string::npos) wordEnd = text.size();
    std::string word = Lower(text.substr(p, wordEnd - p));
    int col = static_cast<int>(p) + 1;
    std::vector<std::string> parts;
    size_t from = 0, us;
    // Underscores separate the name from its suffixes: "mul_x2_sat" gives mul, x2 and sat. What a
    // suffix means depends on the instruction, so it is decided further down.
    while ((us = word.find('_', from)) != std::string::npos) {
      parts.push_back(word.substr(from, us - from));
      from = us + 1;
    }
    parts.push_back(word.substr(from));
    std::string base = parts[0];
    std::vector<Operand> ops = SplitOperands(text, wordEnd);
    long opens = std::count(text.begin(), text.end(), '['), closes = std::count(text.begin(), text.end(), ']');
    // Checked before the operand count, because an unclosed '[' makes SplitOperands lose operands
    // and would otherwise show up as a misleading count error.
    if (opens != closes) {
      Error(col, E_SYNTAX, opens > closes ? "missing ']'" : "unexpected ']'");
      return;
    }

    // Comparison suffixes: if_gt, break_lt, setp_eq.
    uint32_t comparison = 0;
    if ((base == "if" || base == "break" || base == "setp") && parts.size() == 2) {
      // The position in the list is the code stored in the token, so the order is fixed. "if_lt"
      // finds 4, which goes into the token as 4 << 16.
      static const char* comps[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
      for (uint32_t i = 1; i < 7; ++i)
        if (parts[1] == comps[i]) comparison = i;
      if (!comparison) {
        Error(col, E_MODIFIER, "invalid comparison '_" + parts[1] + "'");
        return;
      }
      // The suffix is removed so that the modifier loop below does not see it. The new base names
      // mark the comparing forms, which have opcodes of their own.
      parts.pop_back();
      if (base == "if") base = "ifc";
      if (base == "break") base = "breakc";
    } else if (base == "setp") {
      Error(col, E_MODIFIER, "setp needs a comparison (setp_gt, ...)");
      return;
    }

    // Two results are kept apart: known says the name exists in some version, info is the row for
    // this one. That allows different messages for a misspelt instruction and one the version
    // lacks.
    const InstructionInfo* info = nullptr;
    bool known = false;
    for (const InstructionInfo& i : kInstructions) {
      std::string name = i.name;
      if (base == "ifc" && name == "if") name = "ifc";
      if (base == "breakc" && name == "break") name = "breakc";
      if (name != base) continue;
      known = true;
      if (i.versions & m_class) {
        info = &i;
        break;
      }
    }
    if (!known) {
      Error(col, E_UNKNOWN, "unknown instruction '" + word + "'");
      return;
    }
    if (!info) {
      Error(col, E_NOTINVERSION, "instruction '" + base + "' is not supported in this shader version");
      return;
    }
    uint32_t opcode = info->opcode;
    int sources = info->sources;
    // The comparing forms borrow the rows of if and break for their versions, but they take the
    // two values to compare, so the row's opcode and source count are replaced.
    if (base == "ifc") opcode = OP_IFC, sources = 2;
    if (base == "breakc") opcode = OP_BREAKC, sources = 2;

    std::vector<uint32_t> params;
    uint32_t control = comparison << 16;
    // texld, texldp and texldb share one opcode, and these control bits are what tells them apart
    // in the token.
    if (base == "texldp") control |= kTexldProject;
    if (base == "texldb") control |= kTexldBias;

    if (opcode == OP_DCL) {
      // The suffixes of dcl are usages and texture types rather than result modifiers, so the
      // parts are handed over unread.
      if (!Declaration(parts, ops, col, &params)) return;
    } else if (opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB) {
      if (parts.size() > 1) {
        Error(col, E_MODIFIER, "'" + base + "' takes no modifiers");
        return;
      }
      if (!Definition(opcode, ops, col, &params)) return;
    } else {
      uint32_t resultMods = 0;
      for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& m = parts[i];
        // The shift is a four-bit two's complement number stored from bit 24: _x4 is 2, while _d2
        // is -1 and so 0xF. Zero means no shift was given.
        uint32_t shift = 0;
        if (m == "sat") resultMods |= kResultSaturate;
        else if (m == "pp" && !(m_class & PS1ALL)) resultMods |= kResultPartial;
        else if (m == "centroid" && (m_class & PS2UP)) resultMods |= kResultCentroid;
        else if (m == "x2") shift = 1;
        else if (m == "x4") shift = 2;
        else if (m == "x8") shift = 3;
        else if (m == "d2") shift = 0xF;
        else if (m == "d4") shift = 0xE;
        else if (m == "d8") shift = 0xD;
        else {
          Error(col, E_MODIFIER, "invalid instruction modifier '_" + m + "'");
          return;
        }
        if (shift) {
          if (!(m_class & PS1ALL)) {
            Error(col, E_MODIFIER, "instruction modifier '_" + m + "' is available only in ps_1_x");
            return;
          }
          resultMods |= shift << 24;
        }
      }
      // The platform's vertex assembly writes sub as add with the second source negated.
      if (opcode == OP_SUB && Vertex()) opcode = OP_ADD;
      // texkill and the ps_1_x texture instructions without a source name their register as
      // the destination.
      int want = info->dests + sources;
      // From here on the operands can be indexed without further checks, since there are exactly
      // as many as the instruction needs.
      if (static_cast<int>(ops.size()) != want) {
        Error(col, E_OPERANDS, "'" + base + "' takes " + std::to_string(want) + " operand" + (want == 1 ? "" : "s") +
                                   ", found " + std::to_string(ops.size()));
        return;
      }
      size_t next = 0;
      if (info->dests) {
        if (!Destination(ops[0], resultMods, &params)) return;
        // Result modifiers live in the destination parameter, so an instruction without one has
        // nowhere to put them.
        next = 1;
      } else if (resultMods) {
        Error(col, E_MODIFIER, "'" + base + "' takes no modifiers");
        return;
      }
      for (size_t i = next; i < ops.size(); ++i) {
        // Remembers where this operand's parameter starts, because a relative address may add a
        // second token after it.
        size_t before = params.size();
        if (!Source(ops[i], &params)) return;
        // The table row still says sub although opcode has become add, and that pair marks the
        // rewritten case. Operand 2 is the second source.
        if (info->opcode == OP_SUB && opcode == OP_ADD && i == 2) {
          uint32_t& t = params[before];
          uint32_t mod = (t >> 24) & 0xF;
          // Flips the sign inside the modifier field. "sub r0, r1, c0" becomes an add with -c0,
          // and "sub r0, r1, -c0" an add with plain c0; an absolute value gains or loses its
          // negation likewise.
          uint32_t flipped = mod == SRC_NONE ? SRC_NEG : mod == SRC_NEG ? SRC_NONE : mod == SRC_ABS ? SRC_ABSNEG
                                                                                 : mod == SRC_ABSNEG ? SRC_ABS : mod;
          t = (t & ~(0xFu << 24)) | flipped << 24;
        }
      }
    }
    params.insert(params.end(), predicate.begin(), predicate.end());
    uint32_t token = opcode | control | extra;
    if (Sm2()) {
      // From shader model 2 on, the token holds the number of parameter tokens in four bits, so 15
      // is the most that fits. The token itself is not counted: "add r0, r1, r2" stores 3.
      // D3DXGetShaderSize relies on this count to step over parameters.
      if (params.size() > 15) {
        Error(col, E_OPERANDS, "instruction too long");
        return;
      }
      token |= static_cast<uint32_t>(params.size()) << 24;
    }
    m_tokens->push_back(token);
    m_tokens->insert(m_tokens->end(), params.begin(), params.end());
  }

  // Writes the constant's register followed by raw values: four floats for def, four integers for
  // defi, one flag for defb. The values are not parameter tokens and carry no parameter bit, so a
  // reader has to know the opcode or length to step over them.
  bool Definition(uint32_t opcode, const std::vector<Operand>& ops, int col, std::vector<uint32_t>* params) {
    size_t want = opcode == OP_DEFB ? 2 : 5;
    if (ops.size() != want) {
      Error(col, E_OPERANDS, std::string(opcode == OP_DEF ? "def" : opcode == OP_DEFI ? "defi" : "defb") +
                                 " takes " + std::to_string(want) + " operands, found " + std::to_string(ops.size()));
      return false;
    }
    Register reg;
    size_t used = 0;
    if (!ParseRegister(ops[0].text, ops[0].col, &reg, &used)) return false;
    uint32_t needed = opcode == OP_DEF ? REG_CONST : opcode == OP_DEFI ? REG_CONSTINT : REG_CONSTBOOL;
    // Each definition has its own register type, so def with i0 fails. The length comparison
    // refuses anything after the register, as in "c0.x", because a definition sets the whole
    // register and gets the full mask.
    if (reg.type != needed || reg.relative || used != ops[0].text.size()) {
      Error(ops[0].col, E_REGISTER, "invalid register for a definition: '" + ops[0].text + "'");
      return false;
    }
    params->push_back(kParamBit | RegisterBits(reg.type, reg.index) | 0xFu << 16);
    for (size_t i = 1; i < ops.size(); ++i) {
      uint32_t bits = 0;
      if (opcode == OP_DEF) {
        if (!ParseFloatToken(ops[i], &bits)) return false;
      } else if (opcode == OP_DEFI) {
        if (!ParseIntToken(ops[i], &bits)) return false;
      } else {
        std::string v = Lower(ops[i].text);
        // Either spelling is accepted, in any letter case. When neither branch reports an error,
        // bits keeps its initial 0 for false.
        if (v == "true" || v == "1") bits = 1;
        else if (v != "false" && v != "0") {
          Error(ops[i].col, E_NUMBER, "true or false expected, found '" + ops[i].text + "'");
          return false;
        }
      }
      params->push_back(bits);
    }
    return true;
  }

  bool Declaration(const std::vector<std::string>& parts, const std::vector<Operand>& ops, int col,
                   std::vector<uint32_t>* params) {
    // The position in this list is the usage number written into the token and matches
    // D3DDECLUSAGE, so entries must not be moved: texcoord is 5 and color is 10.
    static const char* usages[] = {"position", "blendweight", "blendindices", "normal",    "psize",
                                   "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                   "color",    "fog",         "depth",        "sample"};
    if (ops.size() != 1) {
      Error(col, E_OPERANDS, "dcl takes 1 operand, found " + std::to_string(ops.size()));
      return false;
    }
    int usage = -1;
    uint32_t usageIndex = 0, textureType = 0, resultMods = 0;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& s = parts[i];
      if (s == "2d") textureType = 2;
      else if (s == "cube") textureType = 3;
      else if (s == "volume") textureType = 4;
      else if (s == "pp") resultMods |= kResultPartial;
      else if (s == "centroid") resultMods |= kResultCentroid;
      else if (s == "sat") resultMods |= kResultSaturate;
      else {
        // Splits a usage from its number: "texcoord3" gives usage 5 and index 3, and without
        // digits the index stays 0. The index has four bits in the token, hence the limit of 15.
        size_t d = s.find_first_of("0123456789");
        std::string name = s.substr(0, d);
        bool matched = false;
        for (int u = 0; u < 14; ++u)
          if (name == usages[u]) usage = u, matched = true;
        if (!matched || (d != std::string::npos && !ParseUnsigned(s.substr(d), &usageIndex)) || usageIndex > 15) {
          Error(col, E_MODIFIER, "invalid declaration 'dcl_" + s + "'");
          return false;
        }
      }
    }
    std::vector<uint32_t> dest;
    // Parsing the register as a destination also takes care of its mask and modifiers. Its type,
    // read back from the token, decides which kinds of suffix are allowed.
    if (!Destination(ops[0], resultMods, &dest)) return false;
    uint32_t type = RegisterTypeOf(dest[0]);
    const bool vs = Vertex();
    uint32_t dclToken = kParamBit;
    bool ok;
    // A sampler needs a texture type and must not have a usage; the type goes in from bit 27.
    if (type == REG_SAMPLER) {
      ok = textureType != 0 && usage < 0;
      dclToken |= textureType << 27;
    } else if (vs) {
      // Vertex shaders declare inputs, and from vs_3_0 outputs too, each with a usage. A missing
      // usage leaves -1 in the token, but ok is then false and the token is dropped.
      // "dcl_texcoord3 v1" adds 5 and 3 << 16 to the parameter bit.
      ok = textureType == 0 && usage >= 0 && (type == REG_INPUT || (type == REG_OUTPUT && (m_class & VS3)));
      dclToken |= static_cast<uint32_t>(usage) | usageIndex << 16;
    } else if (m_class & PS3) {
      // In ps_3_0 inputs are matched by usage and need one, whereas vPos and vFace have a fixed
      // meaning and take none.
      ok = textureType == 0 && ((type == REG_INPUT && usage >= 0) || (type == REG_MISCTYPE && usage < 0));
      if (usage >= 0) dclToken |= static_cast<uint32_t>(usage) | usageIndex << 16;
    } else {
      // Left here are ps_2_0 and ps_2_x, where the register itself says what it holds, so v and t
      // registers are declared without a usage.
      ok = textureType == 0 && usage < 0 && (type == REG_INPUT || type == REG_TEXTURE);
    }
    if (!ok) {
      Error(col, E_REGISTER, "invalid declaration of '" + ops[0].text + "' in this shader version");
      return false;
    }
    // The usage token comes first, then the register it describes.
    params->push_back(dclToken);
    params->insert(params->end(), dest.begin(), dest.end());
    return true;
  }

  std::vector<uint32_t>* m_tokens;
  Diagnostics* m_diag;
  // Points into the caller's lines, which must stay in place until Finish. It is set for blank
  // lines too, so Finish can name the last line seen.
  const SourceLine* m_line = nullptr;
  // Zero until the version line has been read; Line uses that to tell the first line with content
  // from instructions.
  uint32_t m_version = 0;
  uint32_t m_class = 0;
  bool m_abandon = false;
  bool m_lineFailed = false;
};

}  // namespace

// Expects lower case and fixed positions, with the same separator twice: "vs_1_1" or "vs.1.1".
// Returns the version token, or 0 if the name is not valid: "ps_2_x" gives 0xFFFF0201 and
// "vs_3_sw" gives 0xFFFE03FF. The length test must stay first, as it guards the characters indexed
// after it.
uint32_t ParseVersionName(const std::string& name) {
  if (name.size() < 6 || name[2] != name[4] || (name[2] != '_' && name[2] != '.')) return 0;
  std::string kind = name.substr(0, 2);
  uint32_t prefix = kind == "vs" ? 0xFFFE0000u : kind == "ps" ? 0xFFFF0000u : 0;
  if (!prefix) return 0;
  std::string major = name.substr(3, 1), minor = name.substr(5);
  uint32_t mj = major[0] >= '1' && major[0] <= '3' ? static_cast<uint32_t>(major[0] - '0') : 0;
  if (!mj) return 0;
  uint32_t mn;
  // An x counts as minor 1, so "vs_2_x" and "vs_2_1" produce the same token. The software versions
  // use 0xFF.
  if (minor == "x" && mj == 2) mn = 1;
  else if (minor == "sw" && mj >= 2) mn = 0xFF;
  else if (minor.size() == 1 && std::isdigit(static_cast<unsigned char>(minor[0]))) mn = static_cast<uint32_t>(minor[0] - '0');
  else return 0;
  bool vs = prefix == 0xFFFE0000u;
  // Besides the software versions this admits vs_1_0 and vs_1_1, ps_1_0 to ps_1_4, 2_0, 2_1 and
  // 3_0 for both kinds.
  bool valid = mn == 0xFF || (mj == 1 && (vs ? mn <= 1 : mn <= 4)) || (mj == 2 && mn <= 1) || (mj == 3 && mn == 0);
  return valid ? prefix | mj << 8 | mn : 0;
}

// Replaces whatever tokens held before. A bad instruction does not stop the loop, but a missing
// version does. The result comes from diag, and on failure the tokens must not be used, since bad
// lines are left out of them.
bool Assemble(const std::vector<SourceLine>& lines, std::vector<uint32_t>* tokens, Diagnostics* diag,
              const std::string& name) {
  tokens->clear();
  LineAssembler as(tokens, diag);
  for (const SourceLine& line : lines) {
    as.Line(line);
    if (as.Abandoned()) break;
  }
  as.Finish(name);
  return !diag->Failed();
}

// Both outputs are cleared first, so whichever one is not filled is null. On failure the caller
// gets the text alone, and on success the shader alone.
HRESULT AssembleText(const SourceText& source, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrors) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  Diagnostics diag;
  std::vector<SourceLine> lines;
  std::vector<uint32_t> tokens;
  // Assemble's result can be ignored because its errors go into the same diag that is tested next,
  // together with those of the preprocessor.
  if (Preprocess(source, &lines, &diag)) Assemble(lines, &tokens, &diag, source.name);
  if (diag.Failed()) {
    HandBackText(ppErrors, diag.Text());
    return D3DXERR_INVALIDDATA;
  }
  HandBack(ppShader, tokens.data(), tokens.size() * sizeof(uint32_t));
  return S_OK;
}

}  // namespace shader
