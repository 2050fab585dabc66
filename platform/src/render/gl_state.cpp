/*
 * Keeps a copy of the OpenGL state the renderer sets and calls GL only when a request differs from
 * that copy. Most setters pass the request through Differs, which updates the copy and reports
 * whether the GL call is needed. Forget overwrites the copies with markers for unknown values, and
 * TextureDeleted mirrors an unbinding that GL does by itself. The copies stay right only while
 * state changes go through this class; after GL calls made elsewhere, Forget has to run before the
 * setters are relied on again.
 */
#include "render/gl_state.h"

#include <cstring>

namespace layer {
namespace render {
namespace {

// The position here is the index into m_caps, so the list and kCaps have to agree in length.
const GLenum kCapList[] = {GL_SCISSOR_TEST,        GL_CULL_FACE,           GL_DEPTH_TEST,  GL_POLYGON_OFFSET_FILL,
                           GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT, GL_STENCIL_TEST, GL_BLEND,
                           GL_CLIP_DISTANCE0,      GL_CLIP_DISTANCE1,       GL_CLIP_DISTANCE2, GL_CLIP_DISTANCE3,
                           GL_CLIP_DISTANCE4,      GL_CLIP_DISTANCE5,       GL_POINT_SPRITE};

// Sets `kept` to the values and answers true when they differ from it (or it was not known).
template <class T, size_t N>
bool Differs(T (&kept)[N], const T (&values)[N]) {
  // Compares bytes, not numbers: 0.0 and -0.0 count as different, which costs at most a redundant
  // GL call, while a NaN with the same bits counts as equal.
  if (std::memcmp(kept, values, sizeof kept) == 0) return false;
  std::memcpy(kept, values, sizeof kept);
  return true;
}

bool Differs(uint32_t& kept, uint32_t value) {
  if (kept == value) return false;
  kept = value;
  return true;
}

}  // namespace

void GlState::Forget() {
  // Enable stores 0 or 1, so -1 matches neither and the next request for each listed capability
  // reaches GL.
  std::memset(m_caps, -1, sizeof m_caps);
  // Values no request makes (negative sizes, NaN depths) stand for "not known".
  for (GLint& v : m_viewport) v = -1;
  for (GLint& v : m_scissor) v = -1;
  m_depthRange[0] = m_depthRange[1] = -1.0;
  m_frontFace = m_cullFace = m_polygonMode = m_provoking = m_depthFunc = m_depthMask = kUnknown;
  // Any pair of floats may be a real offset, so a flag rather than a marker value says whether the
  // copy holds. The blend colour works the same way.
  m_polygonOffsetKnown = false;
  // All bits set is no valid GL enum, so the function field alone makes the next StencilFunc
  // differ, whatever its reference and mask.
  std::memset(m_stencilFunc, 0xFF, sizeof m_stencilFunc);
  std::memset(m_stencilOp, 0xFF, sizeof m_stencilOp);
  m_stencilMask = kUnknown;
  std::memset(m_blendEquation, 0xFF, sizeof m_blendEquation);
  std::memset(m_blendFunc, 0xFF, sizeof m_blendFunc);
  m_blendColorKnown = false;
  for (uint32_t& m : m_colorMask) m = kUnknown;
  m_program = m_vertexArray = m_drawFramebuffer = kUnknown;
  for (int i = 0; i < kUnits; ++i) {
    m_textures[i] = m_samplerBindings[i] = kUnknown;
    // Makes the next SetSampler for this slot send all its parameters, not just the changed ones.
    m_samplerKnown[i] = false;
  }
}

// Call this when a texture is deleted. GL may hand out the same name again, and a stale entry
// would make BindTexture skip binding the new texture.
void GlState::TextureDeleted(GLuint texture) {
  // GL unbinds a deleted texture from the units of the current context.
  for (uint32_t& t : m_textures)
    if (t == texture) t = 0;
}

// A capability missing from kCapList runs through the loop without a match and goes to GL on each
// call, uncached.
void GlState::Enable(GLenum cap, bool on) {
  for (int i = 0; i < kCaps; ++i) {
    if (kCapList[i] != cap) continue;
    if (m_caps[i] == (on ? 1 : 0)) return;
    m_caps[i] = on ? 1 : 0;
    break;
  }
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
}

void GlState::Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (Differs(m_viewport, {x, y, w, h})) glViewport(x, y, w, h);
}

void GlState::DepthRange(double nearZ, double farZ) {
  if (Differs(m_depthRange, {nearZ, farZ})) glDepthRange(nearZ, farZ);
}

void GlState::Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (Differs(m_scissor, {x, y, w, h})) glScissor(x, y, w, h);
}

void GlState::FrontFace(GLenum mode) {
  if (Differs(m_frontFace, mode)) glFrontFace(mode);
}

void GlState::CullFace(GLenum mode) {
  if (Differs(m_cullFace, mode)) glCullFace(mode);
}

void GlState::PolygonMode(GLenum mode) {
  if (Differs(m_polygonMode, mode)) glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GlState::ProvokingVertex(GLenum mode) {
  if (Differs(m_provoking, mode)) glProvokingVertex(mode);
}

void GlState::DepthFunc(GLenum func) {
  if (Differs(m_depthFunc, func)) glDepthFunc(func);
}

void GlState::DepthMask(bool write) {
  if (Differs(m_depthMask, write ? 1u : 0u)) glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void GlState::PolygonOffset(float factor, float units) {
  const float v[2] = {factor, units};
  // The flag is tested first because m_polygonOffset means nothing until a first call has filled
  // it.
  if (m_polygonOffsetKnown && std::memcmp(v, m_polygonOffset, sizeof v) == 0) return;
  std::memcpy(m_polygonOffset, v, sizeof v);
  m_polygonOffsetKnown = true;
  glPolygonOffset(factor, units);
}

void GlState::StencilFunc(bool back, GLenum func, GLint ref, GLuint mask) {
  // back indexes the array: 0 holds the front face, 1 the back face. The cast gives the three
  // values one type, as the braced list needs.
  if (Differs(m_stencilFunc[back], {func, static_cast<uint32_t>(ref), mask}))
    glStencilFuncSeparate(back ? GL_BACK : GL_FRONT, func, ref, mask);
}

void GlState::StencilOp(bool back, GLenum fail, GLenum depthFail, GLenum pass) {
  if (Differs(m_stencilOp[back], {fail, depthFail, pass}))
    glStencilOpSeparate(back ? GL_BACK : GL_FRONT, fail, depthFail, pass);
}

void GlState::StencilMask(GLuint mask) {
  if (Differs(m_stencilMask, mask)) glStencilMask(mask);
}

void GlState::BlendEquation(GLenum rgb, GLenum alpha) {
  if (Differs(m_blendEquation, {rgb, alpha})) glBlendEquationSeparate(rgb, alpha);
}

void GlState::BlendFunc(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha) {
  if (Differs(m_blendFunc, {src, dst, srcAlpha, dstAlpha})) glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
}

void GlState::BlendColor(const float rgba[4]) {
  if (m_blendColorKnown && std::memcmp(rgba, m_blendColor, sizeof m_blendColor) == 0) return;
  std::memcpy(m_blendColor, rgba, sizeof m_blendColor);
  m_blendColorKnown = true;
  glBlendColor(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void GlState::ColorMask(GLuint buffer, bool r, bool g, bool b, bool a) {
  // One bit per channel, red lowest: writing red, green and blue but not alpha gives 1 + 2 + 4 =
  // 7. buffer must be a valid index into m_colorMask, as it is not checked.
  const uint32_t bits = (r ? 1u : 0u) | (g ? 2u : 0u) | (b ? 4u : 0u) | (a ? 8u : 0u);
  if (Differs(m_colorMask[buffer], bits)) glColorMaski(buffer, r, g, b, a);
}

void GlState::ColorMaskAll(bool r, bool g, bool b, bool a) {
  const uint32_t bits = (r ? 1u : 0u) | (g ? 2u : 0u) | (b ? 4u : 0u) | (a ? 8u : 0u);
  // Skips the call only when all four buffers already agree, because ColorMask may have changed
  // one on its own. glColorMask then sets every draw buffer at once, so each copy takes the same
  // bits.
  if (m_colorMask[0] == bits && m_colorMask[1] == bits && m_colorMask[2] == bits && m_colorMask[3] == bits) return;
  for (uint32_t& m : m_colorMask) m = bits;
  glColorMask(r, g, b, a);
}

void GlState::UseProgram(GLuint program) {
  if (Differs(m_program, program)) glUseProgram(program);
}

void GlState::BindVertexArray(GLuint array) {
  if (Differs(m_vertexArray, array)) glBindVertexArray(array);
}

void GlState::BindDrawFramebuffer(GLuint framebuffer) {
  if (Differs(m_drawFramebuffer, framebuffer)) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
}

void GlState::BindTexture(int unit, GLuint texture) {
  // glBindTextureUnit takes the unit directly, so the active texture unit is neither needed nor
  // changed.
  if (Differs(m_textures[unit], texture)) glBindTextureUnit(static_cast<GLuint>(unit), texture);
}

void GlState::BindSampler(int unit, GLuint sampler) {
  if (Differs(m_samplerBindings[unit], sampler)) glBindSampler(static_cast<GLuint>(unit), sampler);
}

// Sampler parameters belong to the sampler object, but the copy is kept by slot. A slot therefore
// has to be used with the same sampler object until Forget runs; otherwise parameters equal to the
// old object's would not be sent to the new one.
void GlState::SetSampler(int slot, GLuint sampler, const SamplerParams& p) {
  SamplerParams& k = m_samplers[slot];
  // Read before the flag is set on the next line, so a first call still sees the slot as unknown
  // and ignores what k holds.
  const bool all = !m_samplerKnown[slot];
  m_samplerKnown[slot] = true;
  auto i = [&](GLenum name, GLenum& kept, GLenum value) {
    if (!all && kept == value) return;
    kept = value;
    glSamplerParameteri(sampler, name, static_cast<GLint>(value));
  };
  auto f = [&](GLenum name, float& kept, float value) {
    // Bytewise like Differs, so a NaN is not sent again on each call.
    if (!all && std::memcmp(&kept, &value, sizeof value) == 0) return;
    kept = value;
    glSamplerParameterf(sampler, name, value);
  };
  i(GL_TEXTURE_WRAP_S, k.wrapS, p.wrapS);
  i(GL_TEXTURE_WRAP_T, k.wrapT, p.wrapT);
  i(GL_TEXTURE_WRAP_R, k.wrapR, p.wrapR);
  i(GL_TEXTURE_MAG_FILTER, k.magFilter, p.magFilter);
  i(GL_TEXTURE_MIN_FILTER, k.minFilter, p.minFilter);
  f(GL_TEXTURE_LOD_BIAS, k.lodBias, p.lodBias);
  f(GL_TEXTURE_MIN_LOD, k.minLod, p.minLod);
  f(GL_TEXTURE_MAX_ANISOTROPY_EXT, k.maxAnisotropy, p.maxAnisotropy);
  // The border colour is four floats and needs the vector call, so it is compared and sent as a
  // whole.
  if (all || std::memcmp(k.border, p.border, sizeof p.border) != 0) {
    std::memcpy(k.border, p.border, sizeof p.border);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, p.border);
  }
}

}  // namespace render
}  // namespace layer
