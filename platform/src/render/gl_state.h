// The GL states, bindings and sampler parameters the renderer last sent, so that a value goes to GL
// only when it differs from the one in force. Every state change of the renderer goes through
// here; what the cache cannot vouch for (a context set up afresh, a deleted program) it forgets,
// and the next request is sent whatever it holds.
#pragma once

#include <cstdint>

#include "render/gl.h"

namespace layer {
namespace render {

// The parameters of one sampler object, as the renderer sets them.
struct SamplerParams {
  GLenum wrapS = GL_REPEAT, wrapT = GL_REPEAT, wrapR = GL_REPEAT;
  GLenum magFilter = GL_LINEAR, minFilter = GL_NEAREST_MIPMAP_LINEAR;
  float lodBias = 0.f, minLod = -1000.f, maxAnisotropy = 1.f;
  float border[4] = {0.f, 0.f, 0.f, 0.f};
};

class GlState {
 public:
  static constexpr int kUnits = 21;  // texture units the draws use (pixel 0-15, displacement, vertex 0-3)

  GlState() { Forget(); }
  // Nothing is known: the next request of each state is sent.
  void Forget();
  // A texture, program or sampler object went away: what referred to it is no longer vouched for.
  void TextureDeleted(GLuint texture);
  void ProgramsDeleted() { m_program = kUnknown; }

  // Capabilities the renderer switches: scissor, culling, depth, polygon offsets, stencil,
  // blending, clip distances 0-5, point sprites.
  void Enable(GLenum cap, bool on);
  void Viewport(GLint x, GLint y, GLsizei w, GLsizei h);
  void DepthRange(double nearZ, double farZ);
  void Scissor(GLint x, GLint y, GLsizei w, GLsizei h);
  void FrontFace(GLenum mode);
  void CullFace(GLenum mode);
  void PolygonMode(GLenum mode);  // front and back
  void ProvokingVertex(GLenum mode);
  void DepthFunc(GLenum func);
  void DepthMask(bool write);
  void PolygonOffset(float factor, float units);
  // `back` false: front faces; true: back faces.
  void StencilFunc(bool back, GLenum func, GLint ref, GLuint mask);
  void StencilOp(bool back, GLenum fail, GLenum depthFail, GLenum pass);
  void StencilMask(GLuint mask);  // front and back
  void BlendEquation(GLenum rgb, GLenum alpha);
  void BlendFunc(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha);
  void BlendColor(const float rgba[4]);
  void ColorMask(GLuint buffer, bool r, bool g, bool b, bool a);
  void ColorMaskAll(bool r, bool g, bool b, bool a);  // every draw buffer
  void UseProgram(GLuint program);
  void BindVertexArray(GLuint array);
  void BindDrawFramebuffer(GLuint framebuffer);
  void BindTexture(int unit, GLuint texture);
  void BindSampler(int unit, GLuint sampler);
  // Parameters of the sampler object `sampler`, whose slot in the cache is `slot` (< kUnits).
  void SetSampler(int slot, GLuint sampler, const SamplerParams& p);

 private:
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr int kCaps = 15;
  int8_t m_caps[kCaps];  // -1 unknown, 0 off, 1 on
  GLint m_viewport[4];
  double m_depthRange[2];
  GLint m_scissor[4];
  uint32_t m_frontFace, m_cullFace, m_polygonMode, m_provoking, m_depthFunc, m_depthMask;
  float m_polygonOffset[2];
  bool m_polygonOffsetKnown;
  uint32_t m_stencilFunc[2][3], m_stencilOp[2][3], m_stencilMask;
  uint32_t m_blendEquation[2], m_blendFunc[4];
  float m_blendColor[4];
  bool m_blendColorKnown;
  uint32_t m_colorMask[4];  // bits r g b a; kUnknown
  uint32_t m_program, m_vertexArray, m_drawFramebuffer;
  uint32_t m_textures[kUnits], m_samplerBindings[kUnits];
  SamplerParams m_samplers[kUnits];
  bool m_samplerKnown[kUnits];
};

}  // namespace render
}  // namespace layer
