// The platform's shader token format: version, instruction, parameter, comment and end tokens.
#pragma once

#include <d3d9.h>

#include <cstdint>

namespace shader {

// Numbers and bit tests for reading a Direct3D 9 shader token stream, with names for opcodes,
// register types and source modifiers. A version token tells pixel from vertex shaders. That
// choice also settles register types that share a number, such as 3, which is the address register
// in vertex shaders and a texture register in pixel shaders. RegisterBits packs a type and index,
// and RegisterTypeOf and RegisterIndexOf take them apart again.
enum Opcode : uint32_t {
  OP_NOP = 0, OP_MOV, OP_ADD, OP_SUB, OP_MAD, OP_MUL, OP_RCP, OP_RSQ, OP_DP3, OP_DP4, OP_MIN, OP_MAX, OP_SLT,
  OP_SGE, OP_EXP, OP_LOG, OP_LIT, OP_DST, OP_LRP, OP_FRC, OP_M4x4, OP_M4x3, OP_M3x4, OP_M3x3, OP_M3x2, OP_CALL,
  OP_CALLNZ, OP_LOOP, OP_RET, OP_ENDLOOP, OP_LABEL, OP_DCL, OP_POW, OP_CRS, OP_SGN, OP_ABS, OP_NRM, OP_SINCOS,
  OP_REP, OP_ENDREP, OP_IF, OP_IFC, OP_ELSE, OP_ENDIF, OP_BREAK, OP_BREAKC, OP_MOVA, OP_DEFB, OP_DEFI,
  OP_TEXCOORD = 64, OP_TEXKILL, OP_TEX, OP_TEXBEM, OP_TEXBEML, OP_TEXREG2AR, OP_TEXREG2GB, OP_TEXM3x2PAD,
  OP_TEXM3x2TEX, OP_TEXM3x3PAD, OP_TEXM3x3TEX, OP_RESERVED0, OP_TEXM3x3SPEC, OP_TEXM3x3VSPEC, OP_EXPP, OP_LOGP,
  OP_CND, OP_DEF, OP_TEXREG2RGB, OP_TEXDP3TEX, OP_TEXM3x2DEPTH, OP_TEXDP3, OP_TEXM3x3, OP_TEXDEPTH, OP_CMP,
  OP_BEM, OP_DP2ADD, OP_DSX, OP_DSY, OP_TEXLDD, OP_SETP, OP_TEXLDL, OP_BREAKP,
  OP_PHASE = 0xFFFD, OP_COMMENT = 0xFFFE, OP_END = 0xFFFF,
};

enum RegisterType : uint32_t {
  REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_ADDR = 3, REG_TEXTURE = 3, REG_RASTOUT = 4, REG_ATTROUT = 5,
  REG_TEXCRDOUT = 6, REG_OUTPUT = 6, REG_CONSTINT = 7, REG_COLOROUT = 8, REG_DEPTHOUT = 9, REG_SAMPLER = 10,
  REG_CONST2 = 11, REG_CONST3 = 12, REG_CONST4 = 13, REG_CONSTBOOL = 14, REG_LOOP = 15, REG_TEMPFLOAT16 = 16,
  REG_MISCTYPE = 17, REG_LABEL = 18, REG_PREDICATE = 19,
};

// Plain numbers, not yet shifted: a source parameter token holds its modifier in bits 24 to 27.
enum SourceModifier : uint32_t {
  SRC_NONE = 0, SRC_NEG, SRC_BIAS, SRC_BIASNEG, SRC_SIGN, SRC_SIGNNEG, SRC_COMP, SRC_X2, SRC_X2NEG, SRC_DZ,
  SRC_DW, SRC_ABS, SRC_ABSNEG, SRC_NOT,
};

constexpr uint32_t kParamBit = 0x80000000u;
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kPredicatedBit = 1u << 28;
constexpr uint32_t kCoissueBit = 1u << 30;
constexpr uint32_t kTexldProject = 1u << 16;
constexpr uint32_t kTexldBias = 2u << 16;
// Two bits per component, x lowest: 0xE4 is 11 10 01 00, so x, y, z and w select 0, 1, 2 and 3.
constexpr uint32_t kSwizzleIdentity = 0xE4u;  // .xyzw
constexpr uint32_t kResultSaturate = 1u << 20;
constexpr uint32_t kResultPartial = 2u << 20;
constexpr uint32_t kResultCentroid = 4u << 20;
constexpr uint32_t kFourCCTable = 0x42415443u;  // "CTAB"

// The five-bit type is split: its low three bits go to bits 28-30, its high two to bits 11-12.
// Sampler 3 (type 10) gives 0x20000803. kParamBit is left for the caller to add.
inline uint32_t RegisterBits(uint32_t type, uint32_t index) {
  return ((type & 7u) << 28) | ((type & 0x18u) << 8) | (index & 0x7FFu);
}
inline uint32_t RegisterTypeOf(uint32_t token) { return ((token >> 28) & 7u) | ((token >> 8) & 0x18u); }
inline uint32_t RegisterIndexOf(uint32_t token) { return token & 0x7FFu; }

// Tests the upper half alone, so 0xFFFF0200 passes and the end token 0x0000FFFF does not.
inline bool IsPixelVersion(uint32_t version) { return (version & 0xFFFF0000u) == 0xFFFF0000u; }
inline bool IsVertexVersion(uint32_t version) { return (version & 0xFFFF0000u) == 0xFFFE0000u; }
inline uint32_t MajorOf(uint32_t version) { return (version >> 8) & 0xFFu; }

}  // namespace shader
