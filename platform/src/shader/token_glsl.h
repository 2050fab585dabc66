// Shader token streams (vertex and pixel, versions 1.1 to 3.0) translated into GLSL: the body of
// each shader once at creation, the declarations around it when a vertex/pixel pair is linked.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace shader {

// The varying a vertex output or pixel input of a usage and usage index travels in.
std::string VaryingName(uint32_t usage, uint32_t index);

struct ShaderCode {
  bool vertex = false;
  uint32_t version = 0;  // the version token
  int major = 0, minor = 0;
  std::string body;  // globals, functions and `void Run()`, the shader itself

  struct Semantic {
    uint32_t usage = 0, index = 0, reg = 0;
  };
  std::vector<Semantic> inputs;   // vertex v# by usage; pixel 3.0 v# by usage
  std::vector<Semantic> outputs;  // vertex 3.0 o# by usage
  // Sampler types from dcl (D3DSAMPLER_TEXTURE_TYPE >> 27: 2 2D, 3 cube, 4 volume; 0 undeclared)
  std::array<uint8_t, 16> samplerType{};
  uint16_t samplersUsed = 0;  // bit per s#
  uint16_t stagesRead = 0;    // pixel 1.x/2.0: texture-coordinate sets read (t#)
  // Pixel 1.1-1.3: stages whose tex reads its coordinates through ProjectedN, which the program
  // defines from the stage's D3DTTFF_PROJECTED.
  uint16_t projectedStages = 0;
  // Constants the stream defines; they override the ones set on the device.
  struct DefF {
    uint32_t reg;
    float v[4];
  };
  struct DefI {
    uint32_t reg;
    int v[4];
  };
  std::vector<DefF> defF;
  std::vector<DefI> defI;
  std::vector<std::pair<uint32_t, int>> defB;
  uint32_t floatCount = 1;  // length of the float constant array the program declares
  bool writesDepth = false, writesPointSize = false, writesFog = false;
  uint64_t serial = 0;  // tells programs apart in the link cache
};

// Translates a stream (version token first, end token last). False with the reason, naming the
// instruction, in `error`. `ps1xMax` is the value range of pixel 1.x registers.
bool TranslateShader(const DWORD* tokens, size_t count, float ps1xMax, ShaderCode* out, std::string* error);

}  // namespace shader
