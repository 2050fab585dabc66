// The HLSL stand-in's "compiler": a token stream of the profile with the constant table of the
// uniforms the entry point reaches and a body that moves inputs to outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader/hlsl.h"
#include "shader/preprocess.h"

namespace shader {

// "vs_2_0", "ps_2_b", ... to a version token; 0 for an unknown profile.
uint32_t ProfileVersion(const std::string& profile);

// Compiles `entry` of a read program. `where` locates errors that have no place in the text.
bool CompileEntry(const Program& program, const std::string& entry, const std::string& profile, DWORD flags,
                  const Token& where, std::vector<uint32_t>* tokens, Diagnostics* diag);

HRESULT CompileText(const SourceText& source, LPCSTR entry, LPCSTR profile, DWORD flags, LPD3DXBUFFER* ppShader,
                    LPD3DXBUFFER* ppErrors, LPD3DXCONSTANTTABLE* ppTable);

}  // namespace shader
