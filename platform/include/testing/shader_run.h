// Runs an assembled shader token stream on the CPU for one vertex or one pixel, so tests can check
// what a shader text computes without drawing. Tests only.
//
// Vertex shaders 1.x and 2.x without flow control; pixel shaders 1.x and 2.0 without flow control.
// Instructions follow the platform's documented results, special cases included: rcp and rsq of 0
// give +infinity and of 1 exactly 1, rsq and log take the absolute value, log of 0 is -infinity;
// vs_1_x expp and logp give their four-part results with the reduced-precision z; vs_1_x frc writes
// only .y or .xy; a vs_1_x mov to a0 rounds down. Scalar instructions read the w component of a
// source without swizzle, else its first selected component.
// Checks a real card makes and the assembler does not: in vs_1_x an instruction reads at most one
// constant and one input register, and a temporary register is written before it is read.
// Pixel shaders 1.x read constants clamped to [-1, 1] and keep results within
// +-pixel1xMaxValue. Texture instructions do not sample: stage (or sampler) n gives samples[n].
#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <string>

namespace platform_testing {

using ShaderVector = std::array<float, 4>;

struct ShaderRunInput {
  std::map<UINT, ShaderVector> inputs;     // v#: vertex inputs, or pixel colours
  std::map<UINT, ShaderVector> constants;  // c# as set on the device; def in the stream overrides
  std::map<UINT, ShaderVector> samples;    // pixel: what texture stage / sampler # gives
  std::map<UINT, ShaderVector> texcoords;  // pixel: the texture coordinates of set # (t#)
  float pixel1xMaxValue = 65504.f;         // D3DCAPS9::PixelShader1xMaxValue of the default caps
};

struct ShaderOutput {
  ShaderVector value{};
  unsigned written = 0;  // bit per component written (x = 1, y = 2, z = 4, w = 8)
};

struct ShaderRunResult {
  bool ok = false;
  std::string error;  // why the run stopped, naming the instruction
  // Registers written, by name: vertex "oPos", "oFog", "oPts", "oD0", "oD1", "oT0".."oT7" (vs_3_0
  // "o0".."o11"); pixel "oC0".."oC3" and "oDepth" (pixel 1.x: r0 as "oC0").
  std::map<std::string, ShaderOutput> outputs;

  bool Has(const std::string& name) const { return outputs.count(name) != 0; }
  // The register's value; zeros when it was not written.
  ShaderVector Output(const std::string& name) const {
    auto it = outputs.find(name);
    return it == outputs.end() ? ShaderVector{} : it->second.value;
  }
};

// `code` holds the token stream as D3DXAssembleShader gives it (version token first, end token last).
ShaderRunResult RunShader(const void* code, size_t bytes, const ShaderRunInput& input);
// Assembles the text, or the program's resource of that name, with D3DXAssembleShader and runs it;
// an assembly failure is the result's error (the assembler's text).
ShaderRunResult RunShaderText(const std::string& text, const ShaderRunInput& input);
ShaderRunResult RunShaderResource(const std::string& name, const ShaderRunInput& input);

}  // namespace platform_testing
