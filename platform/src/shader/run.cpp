// The CPU shader runner of the testing seams (testing/shader_run.h).
#include "testing/shader_run.h"

#include <d3dx9shader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shader/tokens.h"

using namespace shader;

namespace platform_testing {

namespace {

using Vec = ShaderVector;

const char kLanes[] = "xyzw";

// Reinterprets the bit pattern through memcpy, since reading a uint32_t through a float pointer
// would break the aliasing rules. Bits(0x3F800000) gives 1.0f; BitsOf is the inverse.
float Bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Keeps the top 16 mantissa bits: the reduced precision of vs_1_x expp and logp.
float Reduced(float f) { return Bits(BitsOf(f) & 0xFFFFFF00u); }

// Handles zero apart from the division so that both 0 and -0 give positive infinity; a plain 1/f
// would give negative infinity for -0.
float Rcp(float f) {
  if (f == 0.0f) return std::numeric_limits<float>::infinity();
  return f == 1.0f ? 1.0f : 1.0f / f;
}

// Works on the absolute value, so a negative input gives a number instead of NaN: 4 and -4 both
// give 0.5. Zero gives infinity.
float Rsq(float f) {
  f = std::fabs(f);
  if (f == 0.0f) return std::numeric_limits<float>::infinity();
  return f == 1.0f ? 1.0f : 1.0f / std::sqrt(f);
}

// Takes the logarithm of the absolute value. Zero gives the lowest finite float rather than minus
// infinity, so a later multiply by 0 still gives zero and not NaN.
float Log2(float f) {
  f = std::fabs(f);
  return f == 0.0f ? -std::numeric_limits<float>::max() : std::log2(f);
}

// Gives the vs_1_x expp result, a different value in each component: 2 to the whole part, the
// fraction, the reduced-precision 2^v, and 1. For 2.5 that is (4, 0.5, about 5.657, 1). The floor
// keeps the fraction non-negative: -1.25 splits into -2 and 0.75.
Vec Expp1(float v) {
  const float whole = std::floor(v);
  return {std::exp2(whole), v - whole, Reduced(std::exp2(v)), 1.0f};
}

// Gives the vs_1_x logp result: exponent, mantissa, reduced-precision log2 and 1. For 10, which is
// 1.25 * 2^3, that is (3, 1.25, about 3.32, 1).
Vec Logp1(float v) {
  v = std::fabs(v);
  if (v == 0.0f) {
    const float lowest = -std::numeric_limits<float>::max();
    return {lowest, 1.0f, lowest, 1.0f};
  }
  // The sign was removed by fabs, so the bits above the mantissa are the exponent alone, stored
  // with a bias of 127. Putting the mantissa under the exponent field of 1.0 gives a value from 1
  // up to but not including 2.
  const uint32_t bits = BitsOf(v);
  const float exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
  const float mantissa = Bits((bits & 0x7FFFFFu) | 0x3F800000u);
  return {exponent, mantissa, Reduced(std::log2(v)), 1.0f};
}

// Computes lighting factors from x (diffuse), y (specular base) and w (power); z is not read. The
// specular term stays 0 unless both x and y are positive, so pow gets no zero or negative base.
// (0.5, 0.5, any, 2) gives (1, 0.5, 0.25, 1).
Vec Lit(const Vec& s) {
  Vec d{1.0f, 0.0f, 0.0f, 1.0f};
  const float power = std::clamp(s[3], -127.9961f, 127.9961f);
  if (s[0] > 0.0f) {
    d[1] = s[0];
    if (s[1] > 0.0f) d[2] = std::pow(s[1], power);
  }
  return d;
}

float Dot(const Vec& a, const Vec& b, int n) {
  float d = 0.0f;
  for (int i = 0; i < n; ++i) d += a[i] * b[i];
  return d;
}

Vec Splat(float f) { return {f, f, f, f}; }

// One operand token with its bit fields. Bits 16 and up mean different things by role: a
// destination is read through mask(), a source through swizzle(), so call only the one that fits
// the operand.
struct Param {
  uint32_t token = 0;
  uint32_t relative = 0;  // 2.x: the relative-address register token
  uint32_t type() const { return RegisterTypeOf(token); }
  uint32_t index() const { return RegisterIndexOf(token); }
  uint32_t mask() const { return (token >> 16) & 0xF; }
  uint32_t swizzle() const { return (token >> 16) & 0xFF; }
  uint32_t modifier() const { return (token >> 24) & 0xF; }
  // Gives the source component that feeds result lane i, two bits per lane from the lowest up. A
  // swizzle byte of 0x1B gives 3, 2, 1, 0 for lanes 0 to 3, which is .wzyx.
  int lane(int i) const { return static_cast<int>((swizzle() >> (2 * i)) & 3); }
};

// A decoded instruction. For def and dcl, dest and sources stay empty and the operands are reached
// through raw, which points into the runner's token array and is valid only as long as that array.
struct Instruction {
  uint32_t opcode = 0;
  uint32_t token = 0;
  Param dest;
  std::vector<Param> sources;
  const uint32_t* raw = nullptr;  // def and dcl: their tokens after the instruction
};

// Returns null for an opcode outside the table; Run then puts the opcode number in the error text
// instead.
const char* OpcodeName(uint32_t op) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {OP_NOP, "nop"}, {OP_MOV, "mov"}, {OP_ADD, "add"}, {OP_SUB, "sub"}, {OP_MAD, "mad"}, {OP_MUL, "mul"},
      {OP_RCP, "rcp"}, {OP_RSQ, "rsq"}, {OP_DP3, "dp3"}, {OP_DP4, "dp4"}, {OP_MIN, "min"}, {OP_MAX, "max"},
      {OP_SLT, "slt"}, {OP_SGE, "sge"}, {OP_EXP, "exp"}, {OP_LOG, "log"}, {OP_LIT, "lit"}, {OP_DST, "dst"},
      {OP_LRP, "lrp"}, {OP_FRC, "frc"}, {OP_M4x4, "m4x4"}, {OP_M4x3, "m4x3"}, {OP_M3x4, "m3x4"},
      {OP_M3x3, "m3x3"}, {OP_M3x2, "m3x2"}, {OP_POW, "pow"}, {OP_ABS, "abs"}, {OP_MOVA, "mova"},
      {OP_TEXCOORD, "texcoord"}, {OP_TEX, "tex"}, {OP_EXPP, "expp"}, {OP_LOGP, "logp"}, {OP_CND, "cnd"},
      {OP_CMP, "cmp"}, {OP_DEF, "def"}, {OP_DCL, "dcl"}, {OP_PHASE, "phase"}};
  for (const auto& n : kNames)
    if (n.first == op) return n.second;
  return nullptr;
}

// Interprets a shader token stream for one vertex or pixel. Run walks the tokens, Decode splits
// the operands, Execute computes a result from values read through Source, and Store merges it
// into the registers by write mask. Results are collected first and stored afterwards, so that
// paired pixel instructions see the same register state. The first failure is kept in m_error and
// ends the run. Registers live in members and are not reset, so each Runner is good for one Run.
class Runner {
 public:
  Runner(const uint32_t* tokens, size_t count, const ShaderRunInput& input)
      : m_tokens(tokens), m_count(count), m_input(input) {}

  ShaderRunResult Run() {
    ShaderRunResult result;
    if (m_count < 2 || !(IsVertexVersion(m_tokens[0]) || IsPixelVersion(m_tokens[0]))) {
      result.error = "no shader version token";
      return result;
    }
    m_version = m_tokens[0];
    m_vertex = IsVertexVersion(m_version);
    m_major = MajorOf(m_version);
    // The caller's constants go in first, so a def in the shader replaces the caller's value for
    // the same register once the walk reaches it.
    for (const auto& c : m_input.constants) m_constants[c.first] = c.second;
    std::vector<std::pair<Param, Vec>> held;  // writes of the instruction a co-issued one pairs with
    size_t at = 1;
    int number = 0;
    while (at < m_count && m_error.empty()) {
      const uint32_t token = m_tokens[at];
      const uint32_t op = token & 0xFFFF;
      if (op == OP_END) break;
      if (op == OP_COMMENT) {
        // The comment's length in tokens sits in bits 16 to 30. A length of 2 moves on by 3,
        // counting the comment token itself.
        at += 1 + ((token >> 16) & 0x7FFF);
        continue;
      }
      Instruction in;
      in.opcode = op;
      in.token = token;
      size_t next = at + 1;
      // def and dcl have a fixed length: def has a destination and four floats, dcl a usage token
      // and a register. The scan for kParamBit used for other opcodes would not work for def,
      // because a raw float such as 1.0 (0x3F800000) has its top bit clear and would end the
      // instruction early.
      if (op == OP_DEF) {
        next += 5;
      } else if (op == OP_DCL) {
        next += 2;
      } else {
        while (next < m_count && (m_tokens[next] & kParamBit)) ++next;
      }
      // Only the fixed lengths of def and dcl can pass the end, since the scan stops at m_count.
      // The check must come before Execute, which reads the four floats of def through raw.
      if (next > m_count) {
        m_error = "stream ends inside an instruction";
        break;
      }
      in.raw = m_tokens + at + 1;
      // Counts def and dcl as well but not comments, so the number in an error is the position
      // among the instructions, starting at 1.
      ++number;
      m_where = std::string(OpcodeName(op) ? OpcodeName(op) : "opcode " + std::to_string(op)) + " (instruction " +
                std::to_string(number) + ")";
      if (op != OP_DEF && op != OP_DCL && !Decode(&in, at + 1, next)) break;
      at = next;

      std::vector<std::pair<Param, Vec>> writes;
      if (!Execute(in, &writes)) break;
      // The co-issue bit is on the second instruction of a pair, so the first has to look ahead at
      // the next token. Its writes then wait in held until the partner has executed. With a pair
      // writing r0.xyz and r0.w, the second still reads the old r0.
      const bool coissued = at < m_count && (m_tokens[at] & kCoissueBit) && !m_vertex;
      held.insert(held.end(), writes.begin(), writes.end());
      if (coissued) continue;  // the pair reads the registers as they were before either wrote
      // Stores in stream order, so where both halves of a pair write the same component the second
      // one wins.
      for (const auto& w : held) Store(w.first, w.second);
      held.clear();
    }
    // Stores writes still waiting for a partner when the loop ended before that partner executed.
    // After an error the outputs are not returned, so this has no effect on the result.
    for (const auto& w : held) Store(w.first, w.second);
    if (!m_error.empty()) {
      result.error = m_error;
      return result;
    }
    result.ok = true;
    result.outputs = m_outputs;
    // Pixel 1.x gives its colour in r0.
    if (!m_vertex && m_major < 2 && m_temps.count(0)) result.outputs["oC0"] = m_temps[0];
    return result;
  }

 private:
  // Splits the parameters after the instruction token into the destination and the sources.
  bool Decode(Instruction* in, size_t begin, size_t end) {
    std::vector<Param> params;
    for (size_t i = begin; i < end; ++i) {
      Param p;
      p.token = m_tokens[i];
      // From version 2 on, a relative operand is followed by a token naming the address register.
      // It is consumed here so that it does not count as a source of its own.
      if (m_major >= 2 && (p.token & kRelativeBit) && i + 1 < end) p.relative = m_tokens[++i];
      params.push_back(p);
    }
    if (in->opcode == OP_NOP || in->opcode == OP_PHASE) return true;
    if (params.empty()) return Fail("has no operands");
    in->dest = params[0];
    in->sources.assign(params.begin() + 1, params.end());
    return true;
  }

  // Records only the first error, prefixed with the instruction in m_where, and returns false so
  // that a caller can fail with a single return statement.
  bool Fail(const std::string& why) {
    if (m_error.empty()) m_error = m_where + ": " + why;
    return false;
  }

  // The raw value of a source register, before swizzle and modifier.
  bool Fetch(const Param& p, Vec* out) {
    const uint32_t index = p.index();
    switch (p.type()) {
      case REG_TEMP: {
        // Uses find rather than operator[], because reading must not create an entry: Run takes
        // the presence of r0 in m_temps as proof that it was written.
        auto it = m_temps.find(index);
        *out = it == m_temps.end() ? Vec{} : it->second.value;
        return true;
      }
      case REG_INPUT: {
        auto it = m_input.inputs.find(index);
        *out = it == m_input.inputs.end() ? Vec{} : it->second;
        return true;
      }
      case REG_CONST: {
        // The index is signed because the address register can be negative. Version 1 uses a0.x;
        // later versions take the component from the low swizzle bits of the extra token. c[a0.y +
        // 3] with a0.y = 2 reads c5.
        int reg = static_cast<int>(index);
        if (p.token & kRelativeBit) {
          const int lane = m_major >= 2 ? static_cast<int>((p.relative >> 16) & 3) : 0;
          reg += m_address[lane];
        }
        if (reg < 0) return Fail("relative constant index below 0");
        auto it = m_constants.find(static_cast<UINT>(reg));
        *out = it == m_constants.end() ? Vec{} : it->second;
        // Pixel 1.x constants are limited to -1..1 on reading, which covers both the caller's
        // values and those set by def.
        if (!m_vertex && m_major < 2)
          for (float& f : *out) f = std::clamp(f, -1.0f, 1.0f);
        return true;
      }
      case REG_TEXTURE:  // vertex: a0
        if (m_vertex) {
          for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<float>(m_address[i]);
        } else {
          // In a pixel shader, a t# already written by an instruction gives that result; until
          // then it gives the caller's texture coordinate. After tex t0, a read of t0 therefore
          // gives the sample.
          auto it = m_textures.find(index);
          if (it != m_textures.end()) {
            *out = it->second.value;
          } else {
            auto t = m_input.texcoords.find(index);
            *out = t == m_input.texcoords.end() ? Vec{} : t->second;
          }
        }
        return true;
      default:
        return Fail("cannot read register type " + std::to_string(p.type()));
    }
  }

  // A source after swizzle and modifier; `lanes` are the components the instruction uses (bit per
  // result lane), which must have been written when the register is a temporary.
  bool Source(const Instruction& in, size_t k, unsigned lanes, Vec* out) {
    if (k >= in.sources.size()) return Fail("missing operand");
    const Param& p = in.sources[k];
    Vec raw;
    if (!Fetch(p, &raw)) return false;
    // Checks the components after the swizzle, and only for lanes in use. mov r0.x, r1.y needs
    // r1.y alone to have been written; the other lanes are still computed but are masked off on
    // storing.
    if (p.type() == REG_TEMP) {
      auto it = m_temps.find(p.index());
      const unsigned written = it == m_temps.end() ? 0 : it->second.written;
      for (int i = 0; i < 4; ++i)
        if ((lanes & (1u << i)) && !(written & (1u << p.lane(i))))
          return Fail(std::string("reads r") + std::to_string(p.index()) + "." + kLanes[p.lane(i)] +
                      " before it is written");
    }
    Vec v;
    for (int i = 0; i < 4; ++i) v[i] = raw[p.lane(i)];
    if (p.modifier() == SRC_DZ || p.modifier() == SRC_DW) {  // ps 1.4: x and y over z or w, 1 over 0
      const float d = v[p.modifier() == SRC_DZ ? 2 : 3];
      v[0] = d == 0.0f ? 1.0f : v[0] / d;
      v[1] = d == 0.0f ? 1.0f : v[1] / d;
      *out = v;
      return true;
    }
    // The modifier applies to the swizzled value, so it acts on each result lane. SRC_SIGN maps
    // 0..1 to -1..1: 0.75 becomes 0.5.
    for (float& f : v) {
      switch (p.modifier()) {
        case SRC_NONE: break;
        case SRC_NEG: f = -f; break;
        case SRC_BIAS: f = f - 0.5f; break;
        case SRC_BIASNEG: f = -(f - 0.5f); break;
        case SRC_SIGN: f = 2.0f * (f - 0.5f); break;
        case SRC_SIGNNEG: f = -2.0f * (f - 0.5f); break;
        case SRC_COMP: f = 1.0f - f; break;
        case SRC_X2: f = 2.0f * f; break;
        case SRC_X2NEG: f = -2.0f * f; break;
        case SRC_ABS: f = std::fabs(f); break;
        case SRC_ABSNEG: f = -std::fabs(f); break;
        default: return Fail("source modifier " + std::to_string(p.modifier()) + " is not run");
      }
    }
    *out = v;
    return true;
  }

  // The one component a scalar instruction reads: w without a swizzle, else the first selected.
  bool Scalar(const Instruction& in, size_t k, float* out) {
    if (k >= in.sources.size()) return Fail("missing operand");
    // 8 is the bit for lane w, 1 the bit for lane x. A replicated swizzle such as .yyyy puts the
    // wanted component in lane x; the identity swizzle means none was written.
    const unsigned lane = in.sources[k].swizzle() == kSwizzleIdentity ? 8u : 1u;
    Vec v;
    if (!Source(in, k, lane, &v)) return false;
    *out = lane == 8u ? v[3] : v[0];
    return true;
  }

  // vs_1_x reads at most one constant and one input register per instruction.
  bool CheckReadPorts(const Instruction& in) {
    if (!m_vertex || m_major >= 2) return true;
    std::set<uint32_t> constants, inputs;
    for (const Param& p : in.sources) {
      // The relative bit is part of the key, so c5 and c[a0.x + 5] count as two registers, while
      // naming c5 twice counts as one.
      if (p.type() == REG_CONST) constants.insert(p.index() | (p.token & kRelativeBit));
      if (p.type() == REG_INPUT) inputs.insert(p.index());
    }
    if (constants.size() > 1) return Fail("reads more than one constant register");
    if (inputs.size() > 1) return Fail("reads more than one input register");
    return true;
  }

  // A matrix product: `rows` dot products of `width` components against consecutive registers.
  bool Matrix(const Instruction& in, int rows, int width, Vec* out) {
    if (in.sources.size() < 2) return Fail("missing operand");
    Vec a;
    if (!Source(in, 0, width == 4 ? 0xFu : 0x7u, &a)) return false;
    *out = Vec{};
    for (int r = 0; r < rows; ++r) {
      Instruction row = in;
      // Moves only the register number in the low 11 bits, so each row keeps the swizzle, modifier
      // and relative addressing of the operand. m4x3 against c4 uses c4, c5 and c6 and leaves w of
      // the result as it was initialised. The extra rows do not count in CheckReadPorts, which has
      // already looked at the operand as written.
      row.sources[1].token = (row.sources[1].token & ~0x7FFu) | ((row.sources[1].index() + r) & 0x7FFu);
      Vec m;
      if (!Source(row, 1, width == 4 ? 0xFu : 0x7u, &m)) return false;
      (*out)[r] = Dot(a, m, width);
    }
    return true;
  }

  // Computes one instruction. Register results go into writes for Run to store later, while def
  // and the address register change state at once and return early, skipping Modify. Componentwise
  // operations pass the destination mask as the lanes they read; the others name the lanes they
  // need.
  bool Execute(const Instruction& in, std::vector<std::pair<Param, Vec>>* writes) {
    const unsigned mask = in.dest.mask();
    Vec a{}, b{}, c{}, r{};
    float s = 0.0f, t = 0.0f;
    auto unary = [&]() { return Source(in, 0, mask, &a); };
    auto binary = [&]() { return Source(in, 0, mask, &a) && Source(in, 1, mask, &b); };
    auto ternary = [&]() { return Source(in, 0, mask, &a) && Source(in, 1, mask, &b) && Source(in, 2, mask, &c); };
    if (!CheckReadPorts(in)) return false;
    switch (in.opcode) {
      case OP_NOP:
      case OP_PHASE:
        return true;
      case OP_DCL:
        return true;
      case OP_DEF: {
        // raw[0] is the destination token and raw[1] to raw[4] are the bits of the four floats.
        Vec v;
        for (int i = 0; i < 4; ++i) v[i] = Bits(in.raw[1 + i]);
        m_constants[RegisterIndexOf(in.raw[0])] = v;
        return true;
      }
      case OP_MOV:
        if (!unary()) return false;
        // The m_vertex test is needed because address and texture registers share one register
        // type number; without it, a pixel shader's mov to t# would be taken as a write to a0.
        if (m_vertex && in.dest.type() == REG_ADDR) {
          if (m_major < 2) {  // vs_1_x rounds to the nearest into a0, as mova does
            for (int i = 0; i < 4; ++i)
              if (mask & (1u << i)) m_address[i] = static_cast<int>(std::floor(a[i] + 0.5f));
            return true;
          }
          return Fail("mov to a0 needs mova in this version");
        }
        r = a;
        break;
      case OP_MOVA:
        if (!unary()) return false;
        // Rounds to the nearest integer with halves going up: 2.5 gives 3 and -2.5 gives -2.
        // Components outside the mask keep their old address.
        for (int i = 0; i < 4; ++i)
          if (mask & (1u << i)) m_address[i] = static_cast<int>(std::floor(a[i] + 0.5f));
        return true;
      case OP_ADD:
        if (!binary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = a[i] + b[i];
        break;
      case OP_SUB:
        if (!binary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = a[i] - b[i];
        break;
      case OP_MUL:
        if (!binary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = a[i] * b[i];
        break;
      case OP_MAD:
        if (!ternary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = a[i] * b[i] + c[i];
        break;
      case OP_LRP:
        if (!ternary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = a[i] * b[i] + (1.0f - a[i]) * c[i];
        break;
      case OP_MIN:
      case OP_MAX:
        if (!binary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = in.opcode == OP_MIN ? std::min(a[i], b[i]) : std::max(a[i], b[i]);
        break;
      case OP_SLT:
      case OP_SGE:
        if (!binary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = (in.opcode == OP_SLT ? a[i] < b[i] : a[i] >= b[i]) ? 1.0f : 0.0f;
        break;
      case OP_CMP:
        if (!ternary()) return false;
        // Zero selects the second operand, and so does -0.
        for (int i = 0; i < 4; ++i) r[i] = a[i] >= 0.0f ? b[i] : c[i];
        break;
      case OP_CND:
        if (!ternary()) return false;
        // The comparison is strict, so exactly 0.5 selects the third operand.
        for (int i = 0; i < 4; ++i) r[i] = a[i] > 0.5f ? b[i] : c[i];
        break;
      case OP_ABS:
        if (!unary()) return false;
        for (int i = 0; i < 4; ++i) r[i] = std::fabs(a[i]);
        break;
      case OP_FRC:
        if (m_vertex && m_major < 2 && mask != 0x2u && mask != 0x3u) return Fail("vs_1_x frc writes only .y or .xy");
        if (!unary()) return false;
        // Subtracting the floor keeps the result non-negative: -0.25 gives 0.75.
        for (int i = 0; i < 4; ++i) r[i] = a[i] - std::floor(a[i]);
        break;
      case OP_DP3:
      case OP_DP4: {
        const int n = in.opcode == OP_DP3 ? 3 : 4;
        // dp3 asks for x, y and z only, so a temporary whose w was not written is accepted.
        const unsigned lanes = n == 3 ? 0x7u : 0xFu;
        if (!Source(in, 0, lanes, &a) || !Source(in, 1, lanes, &b)) return false;
        r = Splat(Dot(a, b, n));
        break;
      }
      case OP_RCP:
        if (!Scalar(in, 0, &s)) return false;
        r = Splat(Rcp(s));
        break;
      case OP_RSQ:
        if (!Scalar(in, 0, &s)) return false;
        r = Splat(Rsq(s));
        break;
      case OP_EXP:
        if (!Scalar(in, 0, &s)) return false;
        r = Splat(std::exp2(s));
        break;
      case OP_LOG:
        if (!Scalar(in, 0, &s)) return false;
        r = Splat(Log2(s));
        break;
      case OP_EXPP:
        if (!Scalar(in, 0, &s)) return false;
        // Only vs_1_x gives the four partial results; other versions put the full-precision value
        // in all components. logp below follows the same rule.
        r = m_vertex && m_major < 2 ? Expp1(s) : Splat(std::exp2(s));
        break;
      case OP_LOGP:
        if (!Scalar(in, 0, &s)) return false;
        r = m_vertex && m_major < 2 ? Logp1(s) : Splat(Log2(s));
        break;
      case OP_POW:
        if (!Scalar(in, 0, &s) || !Scalar(in, 1, &t)) return false;
        // The base loses its sign, so (-2)^3 gives 8, and a negative base with a fractional power
        // does not give NaN.
        r = Splat(std::pow(std::fabs(s), t));
        break;
      case OP_LIT:
        // 0xB is x, y and w, the components Lit reads.
        if (!Source(in, 0, 0xBu, &a)) return false;
        r = Lit(a);
        break;
      case OP_DST:
        // Reads y and z of the first operand and y and w of the second. With (any, d*d, d*d, any)
        // and (any, 1/d, any, 1/d) the result is (1, d, d*d, 1/d); d = 2 gives (1, 2, 4, 0.5).
        if (!Source(in, 0, 0x6u, &a) || !Source(in, 1, 0xAu, &b)) return false;
        r = {1.0f, a[1] * b[1], a[2], b[3]};
        break;
      case OP_M4x4:
        if (!Matrix(in, 4, 4, &r)) return false;
        break;
      case OP_M4x3:
        if (!Matrix(in, 3, 4, &r)) return false;
        break;
      case OP_M3x4:
        if (!Matrix(in, 4, 3, &r)) return false;
        break;
      case OP_M3x3:
        if (!Matrix(in, 3, 3, &r)) return false;
        break;
      case OP_M3x2:
        if (!Matrix(in, 2, 3, &r)) return false;
        break;
      case OP_TEX:
        if (m_vertex) return Fail("tex in a vertex shader");
        if (m_major >= 2) {  // texld r, coordinates, s#
          if (in.sources.size() < 2) return Fail("missing operand");
          // The sample is the caller's fixed value for the stage, so the coordinates are not
          // evaluated. texld r0, t0, s1 takes stage 1.
          r = Sample(in.sources[1].index());
        } else {  // tex t# / texld r#, t#: the stage of the destination
          r = Sample(in.dest.index());
        }
        break;
      case OP_TEXCOORD:
        if (m_vertex) return Fail("texcoord in a vertex shader");
        // The low byte of the version token is the minor version, so this branch is for ps_1_4
        // only. Earlier 1.x versions name the coordinate set by the destination register and clamp
        // it to 0..1.
        if (m_major == 1 && (m_version & 0xFF) == 4) {  // texcrd r#, t#: unclamped, w = 1
          if (!Source(in, 0, 0x7u, &r)) return false;
          r[3] = 1.0f;
        } else {
          r = TexCoord(in.dest.index());
          r[3] = 1.0f;
          for (float& f : r) f = std::clamp(f, 0.0f, 1.0f);
        }
        break;
      default:
        return Fail("not run by the testing runner");
    }
    return Modify(in, &r) && (writes->push_back({in.dest, r}), true);
  }

  Vec Sample(UINT stage) const {
    auto it = m_input.samples.find(stage);
    return it == m_input.samples.end() ? Vec{} : it->second;
  }

  Vec TexCoord(UINT set) const {
    auto it = m_input.texcoords.find(set);
    return it == m_input.texcoords.end() ? Vec{} : it->second;
  }

  // Result shift and saturation, and the pixel 1.x range.
  bool Modify(const Instruction& in, Vec* r) {
    const uint32_t shift = (in.dest.token >> 24) & 0xF;
    if (shift) {
      // The shift is a signed 4-bit power of two: 1, 2 and 3 multiply by 2, 4 and 8, while 15, 14
      // and 13 divide by 2, 4 and 8.
      const float scale = shift < 8 ? static_cast<float>(1u << shift) : 1.0f / static_cast<float>(1u << (16 - shift));
      for (float& f : *r) f *= scale;
    }
    if (in.dest.token & kResultSaturate)
      for (float& f : *r) f = std::clamp(f, 0.0f, 1.0f);
    if (!m_vertex && m_major < 2)
      for (float& f : *r) f = std::clamp(f, -m_input.pixel1xMaxValue, m_input.pixel1xMaxValue);
    return true;
  }

  // Finds the register by type and merges the result into it. Outputs are keyed by assembly name,
  // and these names are what callers look up in the result.
  void Store(const Param& dest, const Vec& v) {
    const unsigned mask = dest.mask();
    ShaderOutput* reg = nullptr;
    const uint32_t index = dest.index();
    switch (dest.type()) {
      case REG_TEMP:
        reg = &m_temps[index];
        break;
      case REG_TEXTURE:
        if (!m_vertex) reg = &m_textures[index];
        break;
      case REG_RASTOUT:
        reg = &m_outputs[index == 0 ? "oPos" : index == 1 ? "oFog" : "oPts"];
        break;
      case REG_ATTROUT:
        reg = &m_outputs["oD" + std::to_string(index)];
        break;
      case REG_TEXCRDOUT:
        // Vertex shader 3.0 has one set of general outputs under the type that earlier versions
        // use for texture coordinates, so index 1 is named o1 there and oT1 before.
        reg = &m_outputs[(m_vertex && m_major >= 3 ? "o" : "oT") + std::to_string(index)];
        break;
      case REG_COLOROUT:
        reg = &m_outputs["oC" + std::to_string(index)];
        break;
      case REG_DEPTHOUT:
        reg = &m_outputs["oDepth"];
        break;
      default:
        break;
    }
    if (reg) Merge(reg, v, mask);
  }

  // Replaces only the masked components and adds them to the written bits. Writing .xy and then .w
  // leaves z untouched and written at 0xB, which the read check in Source relies on.
  static void Merge(ShaderOutput* reg, const Vec& v, unsigned mask) {
    for (int i = 0; i < 4; ++i)
      if (mask & (1u << i)) reg->value[i] = v[i];
    reg->written |= mask;
  }

  const uint32_t* m_tokens;
  size_t m_count;
  // Held by reference, so the caller's input must outlive the Runner.
  const ShaderRunInput& m_input;
  uint32_t m_version = 0;
  bool m_vertex = true;
  uint32_t m_major = 1;
  std::string m_where, m_error;
  std::map<UINT, Vec> m_constants;
  std::map<UINT, ShaderOutput> m_temps;
  std::map<UINT, ShaderOutput> m_textures;  // pixel t# written by an instruction
  // Whole numbers, already rounded when written; Fetch adds them to constant indices.
  std::array<int, 4> m_address{};
  std::map<std::string, ShaderOutput> m_outputs;
};

}  // namespace

// Copies the code into 32-bit tokens, so the input needs no alignment. Bytes after the last full
// token are dropped: 10 bytes give 2 tokens. Empty code skips the copy and ends in the missing
// version token error.
ShaderRunResult RunShader(const void* code, size_t bytes, const ShaderRunInput& input) {
  std::vector<uint32_t> tokens(bytes / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), code, tokens.size() * 4);
  return Runner(tokens.data(), tokens.size(), input).Run();
}

namespace {

// Takes over both buffers and releases them on either path. The error text is copied into the
// result first, and RunShader works on its own copy of the code, so nothing returned points into a
// released buffer.
ShaderRunResult RunAssembled(HRESULT hr, LPD3DXBUFFER code, LPD3DXBUFFER errors, const ShaderRunInput& input) {
  ShaderRunResult result;
  if (SUCCEEDED(hr) && code) {
    result = RunShader(code->GetBufferPointer(), code->GetBufferSize(), input);
  } else {
    result.error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "assembly failed";
  }
  if (code) code->Release();
  if (errors) errors->Release();
  return result;
}

}  // namespace

ShaderRunResult RunShaderText(const std::string& text, const ShaderRunInput& input) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  const HRESULT hr =
      D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
  return RunAssembled(hr, code, errors, input);
}

// Looks the resource up in the module of the running executable, not in a DLL this code may be
// linked into.
ShaderRunResult RunShaderResource(const std::string& name, const ShaderRunInput& input) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  const HRESULT hr =
      D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), name.c_str(), nullptr, nullptr, 0, &code, &errors);
  return RunAssembled(hr, code, errors, input);
}

}  // namespace platform_testing
