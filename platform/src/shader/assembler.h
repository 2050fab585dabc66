// Shader assembly (vs 1.0-3.0, ps 1.0-3.0) into the platform's token format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader/preprocess.h"

namespace shader {

// Assembles preprocessed lines; false with errors in diag. Instructions, registers, modifiers and
// operand counts are checked against the version the text declares.
bool Assemble(const std::vector<SourceLine>& lines, std::vector<uint32_t>* tokens, Diagnostics* diag,
              const std::string& name);

// Preprocesses and assembles text; the shader and error buffers as D3DXAssembleShader returns them.
HRESULT AssembleText(const SourceText& source, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrors);

// "vs_2_0", "ps.1.4", "vs_2_x", ... to a version token; 0 when not a version name.
uint32_t ParseVersionName(const std::string& name);

}  // namespace shader
