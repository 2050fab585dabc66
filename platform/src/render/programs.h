// GLSL programs of the fixed-function pipeline, generated from the states in force and cached by
// a key of the states that shape them.
#pragma once

#include <d3d9.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace shader {
struct ShaderCode;
}  // namespace shader

namespace layer {
namespace render {

using ::shader::ShaderCode;

constexpr int kMaxLights = 8;

// Attribute locations of the vertex inputs.
enum Attribute : unsigned {
  kPosition = 0,
  kNormal = 1,
  kDiffuse = 2,
  kSpecular = 3,
  kPointSize = 4,
  kTexCoord0 = 5,  // .. 12
  kAttributeCount = 13
};
// Vertex shader inputs v0..v15 take the locations of their numbers.
constexpr unsigned kShaderInputs = 16;

// What shapes a program. Plain bytes: compared and hashed as a string.
struct PipelineKey {
  uint8_t transformed = 0;  // positions are screen-space XYZRHW
  uint8_t hasNormal = 0, hasDiffuse = 0, hasSpecular = 0, hasPointSize = 0;
  uint8_t coordCount[8] = {};  // components of each texture-coordinate set in the vertex, 0 absent
  uint8_t lighting = 0, localViewer = 0, normalize = 0, colorVertex = 0;
  uint8_t diffuseSource = 0, ambientSource = 0, specularSource = 0, emissiveSource = 0;
  uint8_t lightTypes[kMaxLights] = {};  // D3DLIGHTTYPE of each active light, 0 past the last
  uint8_t fogMode = 0;                  // 0 none, 1 vertex fog, 2 table (pixel) fog, 3 from specular alpha
  uint8_t fogFormula = 0;               // D3DFOG_LINEAR, EXP, EXP2
  uint8_t rangeFog = 0, specularEnable = 0, flat = 0, alphaFunc = 0, pointSprite = 0, pointScale = 0;
  uint8_t clipPlanes = 0;
  struct Stage {
    uint8_t colorOp = 0, alphaOp = 0;
    uint8_t colorArg[3] = {}, alphaArg[3] = {};  // arg0, arg1, arg2 with modifiers
    uint8_t result = 0;
    uint8_t texture = 0;  // 0 none, 1 2D, 2 cube, 3 volume
    uint8_t coordIndex = 0, coordGen = 0;  // D3DTSS_TEXCOORDINDEX: set and generation mode (>> 16)
    uint8_t transformCount = 0, projected = 0;
  } stages[8] = {};
  uint8_t stageCount = 0;

  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(this), sizeof(*this)); }
};

// The values last given to a program's uniforms, by location, so that a draw sets only those that
// changed (each call into GL costs, even one that changes nothing).
class UniformValues {
 public:
  // False when the uniform at `location` holds these bytes already; else keeps them and answers true.
  bool Changed(int location, const void* data, size_t bytes);

 private:
  std::vector<std::vector<uint8_t>> m_values;
};

// Uniform locations of a program.
struct Program {
  unsigned name = 0;
  int worldViewProj = -1, worldView = -1, normalMatrix = -1, world = -1;
  int screen = -1, pixelShift = -1;
  int materialDiffuse = -1, materialAmbient = -1, materialSpecular = -1, materialEmissive = -1, power = -1;
  int globalAmbient = -1;
  int lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightPosition = -1, lightDirection = -1;
  int lightAttenuation = -1, lightSpot = -1;
  int textureMatrix = -1, textureFactor = -1, stageConstant = -1, bumpMatrix = -1, bumpLuminance = -1;
  int fogColor = -1, fogParams = -1, alphaRef = -1;
  int clipPlane = -1, pointParams = -1, pointScale = -1;
  int samplers = -1;
  // Shader constants of each file: float, integer, boolean.
  int vc = -1, vi = -1, vb = -1, pc = -1, pi = -1, pb = -1;
  UniformValues values;
};

// What shapes a program of shaders (a fixed-function side takes its part of `fixed`).
struct ShaderKey {
  uint64_t vertex = 0, pixel = 0;  // serials of the shaders; 0 fixed function
  uint8_t flat = 0, fogMode = 0, fogFormula = 0, alphaFunc = 0, clipPlanes = 0;
  uint8_t samplerTypes[16] = {};       // pixel samplers as drawn: 2 2D, 3 cube, 4 volume
  uint8_t vertexSamplerTypes[4] = {};  // vertex samplers
  // Pixel 1.1-1.3: the D3DTTFF_COUNTn of each stage whose coordinates are projected, 0 not projected
  uint8_t projected[8] = {};
  PipelineKey fixed;

  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(this), sizeof(*this)); }
};

class Programs {
 public:
  Programs() = default;
  ~Programs();
  // The program for a key, built on first use; null when it does not compile (logged).
  Program* Get(const PipelineKey& key);
  static std::string VertexSource(const PipelineKey& key);
  static std::string FragmentSource(const PipelineKey& key);
  // The program of a shader pair (either may be null for the fixed-function side), linked on first
  // use; null when it does not link (logged).
  Program* Get(const ShaderKey& key, const ShaderCode* vertex, const ShaderCode* pixel);
  // Deletes the programs of shaders that are gone.
  void Forget(const std::vector<uint64_t>& serials);
  static std::string VertexSource(const ShaderKey& key, const ShaderCode& vs);
  static std::string FragmentSource(const ShaderKey& key, const ShaderCode& ps, const ShaderCode* vs);

 private:
  Program* Link(const std::string& bytes, const std::string& vertex, const std::string& fragment);
  std::unordered_map<std::string, std::unique_ptr<Program>> m_programs;
  // The key of the last lookup and its answer: draws in a row mostly share a program.
  std::string m_lastKey;
  std::string m_keyBytes;  // room for the key being looked up
  Program* m_last = nullptr;
};

}  // namespace render
}  // namespace layer
