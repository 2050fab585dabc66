// HLSL programs translated to GLSL for the drawing device, against the same register model as
// assembled streams: each uniform is read from the registers (c#, i#, b#, s#) the constant table
// gives it, inputs and outputs go by semantic.
//
// A compiled stream carries its program (the preprocessed source, the entry point and the
// profile) in comment blocks after the constant table; the device translates that program when
// the shader is created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader/ctab.h"
#include "shader/hlsl.h"
#include "shader/preprocess.h"

namespace shader {

struct ShaderCode;

// GLSL of the instruction set's scalar maths, shared by assembled streams and HLSL programs: INF,
// FLT_MAX, Rcp, Rsq, Log (log2 of |x|, -FLT_MAX at 0) and Pow (of |x|).
extern const char* const kInstructionMath;

// Translates `entry` of a read program (bodies included) for a profile version. False with errors
// in the platform's form for anything outside the language the translator reads.
bool TranslateHlsl(const Program& program, const std::string& entry, uint32_t version, const ConstantTree& table,
                   ShaderCode* out, Diagnostics* diag);

// The comment blocks that carry a program, comment tokens included.
std::vector<uint32_t> ProgramBlocks(const std::vector<SourceLine>& source, const std::string& entry,
                                    const std::string& profile);

// True when the stream carries a program; then `error` is empty on success and names the fault
// otherwise.
bool TranslateCarriedProgram(const uint32_t* tokens, size_t count, ShaderCode* out,
                             std::string* error);

}  // namespace shader
