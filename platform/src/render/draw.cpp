// Draws of the fixed-function pipeline: vertex input, the program for the states in force, the
// GL states, then the draw into the bound targets.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/device.h"
#include "d3d9/formats.h"
#include "render/formats.h"
#include "render/gl.h"
#include "render/programs.h"
#include "render/renderer.h"
#include "shader/token_glsl.h"

namespace layer {
namespace render {
namespace {

// What a bound texture is to a shader's sampler: 0 none, 2 2D, 3 cube, 4 volume.
uint8_t SamplerType(const d3d::TextureBase* t) { return !t ? 0 : t->volume() ? 4 : t->faces() == 6 ? 3 : 2; }

using d3d::DeviceState;
using d3d::Surface;

using Element = VertexElement;

// The vertex layout of a flexible vertex format, as declaration elements of stream 0.
void FvfElements(DWORD fvf, std::vector<Element>& e) {
  // The offset runs through the vertex in the fixed order of the format's fields, so the blocks
  // below must stay in this order. Position, normal, diffuse and one 2D texture set give offsets
  // 0, 12, 24 and 28.
  UINT offset = 0;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  // Four floats already in screen space. The POSITIONT usage is what later makes BindVertexInput
  // set key.transformed, which turns off lighting and changes the depth range.
  if (position == D3DFVF_XYZRHW) {
    e.push_back({0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0});
    offset = 16;
  } else if (position == D3DFVF_XYZW) {
    e.push_back({0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0});
    offset = 16;
  } else if (position) {
    e.push_back({0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0});
    offset = 12;
    // Blend weights get no element of their own, but their bytes must be stepped over or every
    // later field would be read from the wrong place. The XYZB codes are two apart: XYZB3 gives 4
    // / 2 + 1 = 3 floats, so the offset becomes 12 + 12 = 24.
    if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5) offset += 4 * ((position - D3DFVF_XYZB1) / 2 + 1);
  }
  if (fvf & D3DFVF_NORMAL) {
    e.push_back({0, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0});
    offset += 12;
  }
  if (fvf & D3DFVF_PSIZE) {
    e.push_back({0, offset, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0});
    offset += 4;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    e.push_back({0, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0});
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    // Both colours share one usage; only the usage index 1 tells BindVertexInput that this one is
    // the specular colour.
    e.push_back({0, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1});
    offset += 4;
  }
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  static const BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
  static const UINT kBytes[4] = {8, 12, 16, 4};
  for (UINT i = 0; i < sets && i < 8; ++i) {
    // Each texture set has a two-bit size code from bit 16 up. Code 0 means two floats, so a
    // format that gives no sizes has 2D coordinates, and code 3 means a single float. Set 1 with
    // code 1 in bits 18 and 19 becomes FLOAT3 and takes 12 bytes.
    const UINT f = (fvf >> (16 + 2 * i)) & 3;
    e.push_back({0, offset, kTypes[f], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i)});
    offset += kBytes[f];
  }
}

// How GL fetches one declaration type. The size is GL's own argument and is not always a component
// count: it is GL_BGRA for a D3DCOLOR, and 4 for the packed types that give the shader three
// values.
struct AttribFormat {
  GLint size;
  GLenum type;
  GLboolean normalized;
  int components;  // what the shader sees
};

// A type without an entry comes back with size 0, which BindVertexInput takes as the sign to leave
// the element out.
AttribFormat DeclFormat(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE, 1};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE, 2};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE, 3};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE, 4};
    // A D3DCOLOR lies in memory as blue, green, red, alpha. GL_BGRA as the size makes GL swap them
    // back, and GL accepts it only with normalized data.
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4};
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE, 4};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE, 2};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE, 4};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE, 4};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE, 2};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE, 4};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE, 2};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE, 4};
    // GL takes the 2_10_10_10 layouts only with four components, so the size is 4 although the
    // declaration type has three.
    case D3DDECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 3};
    case D3DDECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, GL_TRUE, 3};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE, 2};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, GL_FALSE, 4};
    default: return {0, 0, GL_FALSE, 0};
  }
}

// Indexed by the D3DCMP value, which runs from 1 to 8. Zero and anything above 8 let every
// fragment pass.
GLenum Compare(DWORD f) {
  static const GLenum k[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f < 9 ? k[f] : GL_ALWAYS;
}

// Indexed by the D3DSTENCILOP value. The saturating pair (4 and 5) maps to GL_INCR and GL_DECR,
// which clamp; the plain Direct3D pair (7 and 8) wraps and needs the _WRAP forms.
GLenum StencilOp(DWORD op) {
  static const GLenum k[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return op < 9 ? k[op] : GL_KEEP;
}

// The two "both" values are not handled here and would fall to GL_ONE, so source factors must go
// through BlendFactors.
GLenum BlendFactor(DWORD f) {
  switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// The source and destination factors of one blend, with the two "both" shorthands.
void BlendFactors(DWORD src, DWORD dst, GLenum* s, GLenum* d) {
  // Each shorthand sets both factors, so the destination factor passed in is ignored.
  if (src == D3DBLEND_BOTHSRCALPHA) {
    *s = GL_SRC_ALPHA, *d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    *s = GL_ONE_MINUS_SRC_ALPHA, *d = GL_SRC_ALPHA;
  } else {
    *s = BlendFactor(src), *d = BlendFactor(dst);
  }
}

GLenum AddressMode(DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

// Vectors are rows here, so the product applies a first and b second: world times view times
// projection, in that order.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Inverse transpose of the upper 3x3 (normals), in a 4x4.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
  const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // A matrix that flattens space has no inverse. A factor of 0 then gives a zero 3x3 part instead
  // of infinities or NaNs in the uniform. For a scale of 2 along x alone, det is 2 and k is 0.5,
  // so _11 becomes 0.5 and _22 becomes 2 * 0.5 = 1.
  const float k = std::fabs(det) > 1e-20f ? 1.f / det : 0.f;
  D3DMATRIX r{};
  // Cofactors give the inverse transpose directly.
  r._11 = (e * i - f * h) * k, r._12 = -(d * i - f * g) * k, r._13 = (d * h - e * g) * k;
  r._21 = -(b * i - c * h) * k, r._22 = (a * i - c * g) * k, r._23 = -(a * h - b * g) * k;
  r._31 = (b * f - c * e) * k, r._32 = -(a * f - c * d) * k, r._33 = (a * e - b * d) * k;
  r._44 = 1.f;
  return r;
}

// Row vector times matrix. A w of 1 in the input picks up the translation row, a w of 0 leaves it
// out. The input and output must be different arrays, since out is written while in is still being
// read.
void Transform(const D3DMATRIX& m, const float in[4], float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
}

// Direct3D passes float states as the raw bits of a DWORD, so they are copied and not converted:
// 0x3F800000 gives 1.0, where a cast would give about a thousand million.
float F(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void Color4(D3DCOLOR c, float out[4]) { d3d::ColorToFloats(c, out); }

const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// A transform that was never set counts as the identity. The result refers to the map's entry or
// to the constant, so it must not be kept past a change of the transforms.
const D3DMATRIX& TransformOf(const DeviceState& s, DWORD which) {
  auto it = s.transforms.find(which);
  return it == s.transforms.end() ? kIdentity : it->second;
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// The number of vertices or indices that make up the primitives. Four triangles need 12 as a list
// but 6 as a strip or a fan, both of which the default case serves.
UINT IndexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    default: return primitives + 2;
  }
}

// Uniform setters that call GL only when the program's uniform holds other values.
void Set4fv(Program& p, int location, GLsizei count, const float* v) {
  // The glProgramUniform calls name their program, so none of these setters depends on which
  // program is in use.
  if (p.values.Changed(location, v, sizeof(float) * 4 * static_cast<size_t>(count)))
    glProgramUniform4fv(p.name, location, count, v);
}
void Set2fv(Program& p, int location, GLsizei count, const float* v) {
  if (p.values.Changed(location, v, sizeof(float) * 2 * static_cast<size_t>(count)))
    glProgramUniform2fv(p.name, location, count, v);
}
void Set3f(Program& p, int location, float x, float y, float z) {
  const float v[3] = {x, y, z};
  if (p.values.Changed(location, v, sizeof v)) glProgramUniform3fv(p.name, location, 1, v);
}
void Set4f(Program& p, int location, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  Set4fv(p, location, 1, v);
}
void Set1f(Program& p, int location, float x) {
  if (p.values.Changed(location, &x, sizeof x)) glProgramUniform1f(p.name, location, x);
}
// Rows are sent untransposed and GL reads them as columns. A shader that multiplies matrix by
// column vector therefore gets the same result as the row vector products on this side.
void SetMatrices(Program& p, int location, GLsizei count, const D3DMATRIX* m) {
  if (p.values.Changed(location, m, sizeof(D3DMATRIX) * static_cast<size_t>(count)))
    glProgramUniformMatrix4fv(p.name, location, count, GL_FALSE, &m->m[0][0]);
}

// The constants of one shader: those set on the device, then those the stream defines. `floats`
// is room the caller keeps from draw to draw.
void UploadConstants(Program& p, const ShaderCode& code, const std::vector<float>& f, const std::vector<int>& i,
                     const std::vector<BOOL>& b, int fLocation, int iLocation, int bLocation,
                     std::vector<float>& floats) {
  // Registers are four floats each. The upload stops at what the shader uses or what the device
  // holds, whichever is less.
  const size_t count = std::min<size_t>(code.floatCount, f.size() / 4);
  floats.assign(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(count * 4));
  // Constants the shader defines itself win over those set on the device, so they are laid over
  // the copy and the device's own values stay untouched. A definition beyond the uploaded range is
  // skipped, as the buffer has no room for it.
  for (const ShaderCode::DefF& d : code.defF)
    if (d.reg < count) std::memcpy(&floats[d.reg * 4], d.v, 16);
  // Sixteen integer registers of four values and sixteen booleans. The device's arrays must hold
  // at least that many, because the copies below do not check their lengths.
  int ints[64], bools[16];
  std::copy(i.begin(), i.begin() + 64, ints);
  for (const ShaderCode::DefI& d : code.defI) std::memcpy(&ints[d.reg * 4], d.v, 16);
  for (int k = 0; k < 16; ++k) bools[k] = b[k] ? 1 : 0;
  for (const auto& d : code.defB) bools[d.first] = d.second;
  if (count) Set4fv(p, fLocation, static_cast<GLsizei>(count), floats.data());
  if (p.values.Changed(iLocation, ints, sizeof ints)) glProgramUniform4iv(p.name, iLocation, 16, ints);
  if (p.values.Changed(bLocation, bools, sizeof bools)) glProgramUniform1iv(p.name, bLocation, 16, bools);
}

}  // namespace

// Brings the one vertex array object in line with this draw by comparing against m_vaoInput, a
// record of what the object holds, so that unchanged parts cost no GL call. Each GL change to the
// object must also be entered in the record, or later draws would skip calls they need.
void Renderer::SetVertexInput(const VertexInput& input, const bool (&usedStreams)[d3d::kStreams]) {
  VertexInput& vao = m_vaoInput;
  for (unsigned a = 0; a < kShaderInputs; ++a) {
    const uint32_t bit = 1u << a;
    if (input.enabled & bit) {
      if (!(vao.enabled & bit)) glEnableVertexArrayAttrib(m_vao, a);
      const VertexInput::Attrib& f = input.attribs[a];
      // The format of a disabled attribute stays both in GL and in the record, so an attribute
      // that returns with the same format only needs enabling again.
      if (!(vao.attribs[a] == f)) {
        glVertexArrayAttribFormat(m_vao, a, f.size, f.type, f.normalized, f.offset);
        glVertexArrayAttribBinding(m_vao, a, f.binding);
        vao.attribs[a] = f;
      }
    } else if (vao.enabled & bit) {
      glDisableVertexArrayAttrib(m_vao, a);
    }
    // The value an attribute without an array reads.
    const std::array<float, 4>& c = input.constants[a];
    // A NaN in the first component means this draw sets no constant for the attribute, and the
    // last one stays. The rest is compared by bytes, so 0.0 and -0.0 count as different and cost
    // at most an extra call.
    if (!std::isnan(c[0]) && std::memcmp(c.data(), vao.constants[a].data(), sizeof c) != 0) {
      glVertexAttrib4fv(a, c.data());
      vao.constants[a] = c;
    }
  }
  // Taken over only after the loop, which needs the old bits to see which attributes are switched
  // on or off.
  vao.enabled = input.enabled;
  for (UINT i = 0; i < d3d::kStreams; ++i) {
    const VertexInput::Stream& st = input.streams[i];
    // A stream this draw does not read keeps its old binding and its old record, so the two still
    // agree when a later draw uses it.
    if (!usedStreams[i] || vao.streams[i] == st) continue;
    glVertexArrayVertexBuffer(m_vao, i, st.buffer, st.offset, static_cast<GLsizei>(st.stride));
    glVertexArrayBindingDivisor(m_vao, i, st.divisor);
    vao.streams[i] = st;
  }
}

// Returns the GL buffer that mirrors a Direct3D buffer, creating it at first use and uploading
// pending changes before the name is handed out. Callers get current contents only if they ask
// again for each draw.
unsigned Renderer::Buffer(d3d::BufferBase* buffer) {
  d3d::GpuLink& link = buffer->gpu();
  if (!link.name) {
    glCreateBuffers(1, &link.name);
    // Storage without contents. The fields set next mark the whole buffer as changed, so the
    // upload below fills it in this same call; the end of ~0u is cut down to the buffer's size
    // there.
    glNamedBufferData(link.name, buffer->size(), nullptr, GL_DYNAMIC_DRAW);
    link.cpuNewer = true;
    link.dirtyFrom = 0, link.dirtyTo = ~0u;
  }
  if (link.cpuNewer) {
    // Only the bytes the locks since the last upload touched.
    const UINT from = std::min(link.dirtyFrom, buffer->size()), to = std::min(link.dirtyTo, buffer->size());
    // An empty range uploads nothing but is still marked as done. With 1000 bytes and a range of
    // 200 to 300, 100 bytes are sent from offset 200.
    if (to > from) glNamedBufferSubData(link.name, from, to - from, buffer->bytes().data() + from);
    link.Uploaded();
  }
  return link.name;
}

// GL may give the name of a deleted buffer to a new one, and the record would then wrongly look
// current. A name of ~0u matches no real buffer, so the next draw binds afresh. Formats and
// enabled attributes do not depend on buffers and are kept.
void Renderer::ForgetVertexBuffers() {
  for (VertexInput::Stream& st : m_vaoInput.streams) st.buffer = ~0u;
  m_vaoElements = ~0u;
}

void Renderer::SetElementBuffer(unsigned buffer) {
  if (m_vaoElements == buffer) return;
  glVertexArrayElementBuffer(m_vao, buffer);
  m_vaoElements = buffer;
}

// What one draw takes from the states in force, section by section.
struct Renderer::DrawSetup {
  // Holds references and pointers into the device's state, so it is good for one draw only and the
  // state must not change while it is in use.
  DrawSetup(const DeviceState& states, D3DPRIMITIVETYPE primitives) : s(states), type(primitives) {}
  const DeviceState& s;
  D3DPRIMITIVETYPE type;
  // Once Draw has passed its first check, null here means that no shader is set and the fixed
  // pipeline does this half.
  const ShaderCode* vsCode = nullptr;
  const ShaderCode* psCode = nullptr;
  // Filled in two steps: BindVertexInput notes what the vertices carry, then ChooseProgram adds
  // the states and may blank parts that shaders replace.
  PipelineKey key;
  bool lighting = false;
  uint8_t clipPlanes = 0;  // user clip planes, kept whatever the key ends as
  // In the same order as key.lightTypes, so entry i of the light uniforms belongs to entry i of
  // the generated lighting code.
  const D3DLIGHT9* lights[kMaxLights] = {};
  size_t lightCount = 0;
  GLsizei instances = 1;
  // GL texture names by stage, 0 where there is nothing to sample.
  unsigned textures[8] = {};                      // fixed-function stages
  unsigned shaderUnits[d3d::kSamplerSlots] = {};  // shader samplers
  Surface* colours[4] = {};
  Surface* depth = nullptr;
  bool depthTest = false, stencil = false;
};

void Renderer::Draw(D3DPRIMITIVETYPE type, INT baseVertex, UINT firstVertex, UINT vertexCount, UINT startIndex,
                    UINT primitiveCount, const void* vertexData, UINT upStride, const void* indexData,
                    D3DFORMAT indexFormat) {
  // The order of the steps matters. ChooseProgram needs the vertex facts from BindVertexInput,
  // BindSamplers needs the textures ChooseProgram looked up, and SetFixedStates and Submit need
  // the depth and stencil decisions of BindDrawTargets.
  DrawSetup d(m_device->state(), type);
  d.vsCode = d.s.vertexShader ? d.s.vertexShader->code() : nullptr;
  d.psCode = d.s.pixelShader ? d.s.pixelShader->code() : nullptr;
  // A shader that is set but has no code drops the draw. Going on would take the null for "no
  // shader" and draw with the fixed pipeline instead.
  if ((d.s.vertexShader && !d.vsCode) || (d.s.pixelShader && !d.psCode)) return;
  if (!BindVertexInput(d, firstVertex, vertexCount, vertexData, upStride)) return;
  Program* program = ChooseProgram(d);
  if (!program) return;
  if (!BindDrawTargets(d)) return;
  m_gl.UseProgram(program->name);
  SetUniforms(*program, d);
  BindSamplers(d);
  SetFixedStates(d);
  Submit(d, baseVertex, firstVertex, startIndex, primitiveCount, vertexData, indexData, indexFormat);
}

// ---- vertex input ----
bool Renderer::BindVertexInput(DrawSetup& d, UINT firstVertex, UINT vertexCount, const void* vertexData,
                               UINT upStride) {
  // Turns the declaration or vertex format into attributes and stream bindings, and notes in the
  // key what the vertices carry. False means a stream that is needed has no buffer; the vertex
  // array object's attributes and streams are then still as the last draw left them.
  const DeviceState& s = d.s;
  PipelineKey& key = d.key;
  const ShaderCode* vsCode = d.vsCode;
  // A member, so its memory is reused from draw to draw.
  std::vector<Element>& elements = m_elements;
  elements.clear();
  if (s.declaration) {
    for (const D3DVERTEXELEMENT9& e : s.declaration->elements())
      elements.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
  } else {
    FvfElements(s.fvf, elements);
  }
  m_gl.BindVertexArray(m_vao);
  VertexInput input;
  bool usedStream[d3d::kStreams] = {};
  for (const Element& e : elements) {
    int location = -1;
    // A vertex shader names its inputs by usage and index, and the attribute location is the
    // input's register number. Without one, the usages map to the fixed locations the generated
    // programs read.
    if (vsCode) {
      // The shader's input of the element's usage and usage index.
      for (const ShaderCode::Semantic& in : vsCode->inputs)
        if (in.usage == e.usage && in.index == e.index) location = static_cast<int>(in.reg);
      if (e.usage == D3DDECLUSAGE_TEXCOORD && e.index < 8) key.coordCount[e.index] = 4;
    } else switch (e.usage) {
      case D3DDECLUSAGE_POSITION:
        if (e.index == 0) location = kPosition;
        break;
      case D3DDECLUSAGE_POSITIONT:
        location = kPosition, key.transformed = 1;
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.index == 0) location = kNormal, key.hasNormal = 1;
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.index == 0) location = kDiffuse, key.hasDiffuse = 1;
        if (e.index == 1) location = kSpecular, key.hasSpecular = 1;
        break;
      case D3DDECLUSAGE_PSIZE:
        location = kPointSize, key.hasPointSize = 1;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.index < 8) location = kTexCoord0 + e.index;
        break;
      default:
        break;
    }
    const AttribFormat f = DeclFormat(e.type);
    // Elements that nothing reads, or whose type has no GL format, are left out before their
    // stream is marked as used. A stream that only they refer to may therefore have no buffer.
    if (location < 0 || !f.size) continue;
    // The index is below 8 here: without a vertex shader a higher texture coordinate got no
    // location and was skipped above.
    if (e.usage == D3DDECLUSAGE_TEXCOORD && !vsCode) key.coordCount[e.index] = static_cast<uint8_t>(f.components);
    input.enabled |= 1u << location;
    // When two elements reach the same location, the later one in the declaration wins.
    input.attribs[location] = {f.size, f.type, f.normalized, e.offset, e.stream};
    usedStream[e.stream] = true;
  }
  if (vsCode) {
    // Shader inputs the vertices do not supply read as (0, 0, 0, 1). Those with an array ignore
    // the constant.
    for (unsigned a = 0; a < kShaderInputs; ++a) input.constants[a] = {0.f, 0.f, 0.f, 1.f};
  } else {
    // Vertices without a diffuse colour count as opaque white, which leaves a modulated texture
    // unchanged, and a missing specular colour adds nothing.
    if (!key.hasDiffuse) input.constants[kDiffuse] = {1.f, 1.f, 1.f, 1.f};
    if (!key.hasSpecular) input.constants[kSpecular] = {0.f, 0.f, 0.f, 0.f};
  }

  for (UINT i = 0; i < d3d::kStreams; ++i) {
    if (!usedStream[i]) continue;
    const DeviceState::Stream& st = s.streams[i];
    if (vertexData && i == 0) {
      // The caller's vertices are copied from the very start of the data, so that firstVertex
      // keeps its meaning in the draw. First vertex 2, 4 vertices and a stride of 20 copy 120
      // bytes.
      const size_t bytes = static_cast<size_t>(firstVertex + vertexCount) * upStride;
      // New storage for each draw, so earlier draws that GL has not finished still read their own
      // data.
      glNamedBufferData(m_streamBuffer, static_cast<GLsizeiptr>(bytes), vertexData, GL_STREAM_DRAW);
      input.streams[0] = {m_streamBuffer, 0, upStride, 0};
      continue;
    }
    if (!st.buffer) return false;
    // The frequency holds flags in its top two bits and a count in the rest. Instance data with
    // count 1 moves on once per instance. The count is kept at 1 or more because a divisor of 0
    // would mean once per vertex.
    const bool instanceData = (st.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    input.streams[i] = {Buffer(st.buffer), st.offset, st.stride,
                        instanceData ? std::max<UINT>(1, st.frequency & 0x3FFFFFFF) : 0};
    // Stream 0 carries the number of instances: the indexed data flag with count 100 draws the
    // geometry 100 times.
    if ((st.frequency & D3DSTREAMSOURCE_INDEXEDDATA) && i == 0)
      d.instances = static_cast<GLsizei>(std::max<UINT>(1, st.frequency & 0x3FFFFFFF));
  }
  SetVertexInput(input, usedStream);
  return true;
}

// ---- the pipeline's key ----
Program* Renderer::ChooseProgram(DrawSetup& d) {
  // Gathers the states that change the generated code into a key and gets the program for it.
  // Values that only feed uniforms stay out of the key, since each distinct key asks for a program
  // of its own. The textures are looked up here too, as their kind is part of the key.
  const DeviceState& s = d.s;
  const auto& rs = s.renderStates;
  PipelineKey& key = d.key;
  const ShaderCode* vsCode = d.vsCode;
  const ShaderCode* psCode = d.psCode;
  // Vertices already in screen space carry their final colours and are not lit.
  const bool lighting = rs[D3DRS_LIGHTING] && !key.transformed;
  d.lighting = lighting;
  key.lighting = lighting;
  key.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
  key.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
  key.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
  key.diffuseSource = static_cast<uint8_t>(rs[D3DRS_DIFFUSEMATERIALSOURCE]);
  key.ambientSource = static_cast<uint8_t>(rs[D3DRS_AMBIENTMATERIALSOURCE]);
  key.specularSource = static_cast<uint8_t>(rs[D3DRS_SPECULARMATERIALSOURCE]);
  key.emissiveSource = static_cast<uint8_t>(rs[D3DRS_EMISSIVEMATERIALSOURCE]);
  if (lighting)
    for (const auto& [index, slot] : s.lights)
      if (slot.enabled && d.lightCount < kMaxLights) {
        // Only enabled lights take a slot, packed without gaps, and those beyond kMaxLights are
        // left out.
        key.lightTypes[d.lightCount] = static_cast<uint8_t>(slot.light.Type);
        d.lights[d.lightCount++] = &slot.light;
      }
  // Table fog comes before vertex fog. Mode 2 is a table formula, 1 a vertex formula and 3 fog
  // without a formula, which is also where screen-space vertices end up when only a vertex mode is
  // set.
  if (rs[D3DRS_FOGENABLE]) {
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
      key.fogMode = 2, key.fogFormula = static_cast<uint8_t>(rs[D3DRS_FOGTABLEMODE]);
    } else if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !key.transformed) {
      key.fogMode = 1, key.fogFormula = static_cast<uint8_t>(rs[D3DRS_FOGVERTEXMODE]);
      key.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    } else {
      key.fogMode = 3;
    }
  }
  key.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
  key.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  // Zero can stand for "no alpha test" because the D3DCMP values begin at 1.
  key.alphaFunc = rs[D3DRS_ALPHATESTENABLE] ? static_cast<uint8_t>(rs[D3DRS_ALPHAFUNC]) : 0;
  // Tied to point lists so that the state, when left on, does not ask for further programs for
  // lines and triangles.
  key.pointSprite = d.type == D3DPT_POINTLIST && rs[D3DRS_POINTSPRITEENABLE];
  key.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
  key.clipPlanes = static_cast<uint8_t>(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
  d.clipPlanes = key.clipPlanes;
  for (UINT i = 0; i < d3d::kStages; ++i) {
    const auto& ts = s.stageStates[i];
    // The first disabled stage ends the chain, whatever later stages say. With stages 0 and 1
    // active and 2 disabled, stageCount is 2 even if stage 3 is set.
    if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    PipelineKey::Stage& st = key.stages[i];
    st.colorOp = static_cast<uint8_t>(ts[D3DTSS_COLOROP]);
    st.alphaOp = static_cast<uint8_t>(ts[D3DTSS_ALPHAOP]);
    st.colorArg[0] = static_cast<uint8_t>(ts[D3DTSS_COLORARG0]);
    st.colorArg[1] = static_cast<uint8_t>(ts[D3DTSS_COLORARG1]);
    st.colorArg[2] = static_cast<uint8_t>(ts[D3DTSS_COLORARG2]);
    st.alphaArg[0] = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG0]);
    st.alphaArg[1] = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG1]);
    st.alphaArg[2] = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG2]);
    st.result = static_cast<uint8_t>(ts[D3DTSS_RESULTARG]);
    // The low half picks the coordinate set and the high half says how coordinates are generated:
    // 0x00020001 gives set 1 and generation 2.
    st.coordIndex = static_cast<uint8_t>(ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
    st.coordGen = static_cast<uint8_t>(ts[D3DTSS_TEXCOORDINDEX] >> 16);
    // The low byte is the count and the projected flag is the bit above it, so 0x103 means three
    // coordinates with projection.
    st.transformCount = static_cast<uint8_t>(ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF);
    st.projected = (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED) != 0;
    if (d3d::TextureBase* t = s.textures[i]) {
      d.textures[i] = Texture(t);
      // These codes (1 for 2D, 2 cube, 3 volume) differ from those of SamplerType. The field keeps
      // its default when no GL texture could be had.
      if (d.textures[i]) st.texture = t->volume() ? 3 : t->faces() == 6 ? 2 : 1;
    }
    key.stageCount = static_cast<uint8_t>(i + 1);
  }
  if (!vsCode && !psCode) return m_programs->Get(key);

  ShaderKey shaderKey;
  std::memset(static_cast<void*>(&shaderKey), 0, sizeof shaderKey);  // the key is compared as bytes, padding too
  shaderKey.vertex = vsCode ? vsCode->serial : 0;
  shaderKey.pixel = psCode ? psCode->serial : 0;
  // These are copied out of the key because it is blanked below when both shaders are set, while
  // the shader programs still depend on them.
  shaderKey.flat = key.flat;
  shaderKey.fogMode = key.fogMode;
  shaderKey.fogFormula = key.fogFormula;
  shaderKey.alphaFunc = key.alphaFunc;
  shaderKey.clipPlanes = key.clipPlanes;
  if (psCode) {
    // The fixed-function vertex side feeds every stage's coordinates to the shader.
    key.stageCount = 8;
    for (UINT i = 0; i < d3d::kStages; ++i) {
      const auto& ts = s.stageStates[i];
      PipelineKey::Stage& st = key.stages[i];
      // With a pixel shader the stage's colour operations no longer matter. Clearing them keeps
      // states that have no effect from producing separate programs; only the coordinate settings
      // are put back.
      st = PipelineKey::Stage();
      st.coordIndex = static_cast<uint8_t>(ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
      st.coordGen = static_cast<uint8_t>(ts[D3DTSS_TEXCOORDINDEX] >> 16);
      st.transformCount = static_cast<uint8_t>(ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF);
      // A nonzero entry marks the stage as projected, so a flag with a count of 0 is raised to 1
      // to remain visible, while a count of 3 stays 3.
      if ((psCode->projectedStages & (1u << i)) && (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED))
        shaderKey.projected[i] = std::max<uint8_t>(st.transformCount, 1);
      // The pixel shader's textures go through shaderUnits, so the fixed stage's entry is cleared.
      d.textures[i] = 0;
    }
    for (int i = 0; i < 16; ++i) {
      if (!(psCode->samplersUsed & (1u << i))) continue;
      d3d::TextureBase* t = s.textures[i];
      const uint8_t bound = SamplerType(t);
      // The type the shader declares comes first, then that of the bound texture, then 2D when
      // neither is known.
      const uint8_t type = psCode->samplerType[i] ? psCode->samplerType[i] : bound ? bound : 2;
      shaderKey.samplerTypes[i] = type;
      // A texture of another kind than the shader samples is replaced by none: a declared cube (3)
      // with a 2D texture (2) bound gets name 0.
      d.shaderUnits[i] = t && bound == type ? Texture(t) : 0;
    }
  }
  if (vsCode) {
    for (int i = 0; i < 4; ++i) {
      if (!(vsCode->samplersUsed & (1u << i))) continue;
      // The four vertex samplers sit in slots 17 to 20 of the textures and sampler states, and
      // take the same units in GL.
      d3d::TextureBase* t = s.textures[17 + i];
      const uint8_t bound = SamplerType(t);
      const uint8_t type = vsCode->samplerType[i] ? vsCode->samplerType[i] : bound ? bound : 2;
      shaderKey.vertexSamplerTypes[i] = type;
      d.shaderUnits[17 + i] = t && bound == type ? Texture(t) : 0;
    }
  }
  // With both shaders nothing of the fixed pipeline is left (the states below read it so too).
  if (vsCode && psCode) key = PipelineKey();
  // A vertex shader does its own lighting and transform. Clearing the two fields avoids needless
  // programs and makes SetFixedStates use the viewport's depth range.
  if (vsCode) key.lighting = 0, key.transformed = 0;
  // Must come after the last change to the key, since this copy is what the lookup sees.
  shaderKey.fixed = key;
  return m_programs->Get(shaderKey, vsCode, psCode);
}

// ---- targets ----
bool Renderer::BindDrawTargets(DrawSetup& d) {
  const DeviceState& s = d.s;
  const auto& rs = s.renderStates;
  for (int i = 0; i < 4; ++i) d.colours[i] = s.renderTargets[i];
  d.depth = s.depthStencil;
  // Without a depth surface both tests are off, whatever the states say. When neither is in use
  // the surface is not handed to BindTargets at all.
  d.depthTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE && d.depth;
  d.stencil = rs[D3DRS_STENCILENABLE] && d.depth;
  // A texture sampled while it is a target is read as it stood before the draw, as near as GL can.
  return BindTargets(d.colours, 4, d.depthTest || d.stencil ? d.depth : nullptr, true);
}

// ---- uniforms ----
void Renderer::SetUniforms(Program& p, const DrawSetup& d) {
  // Offers the values to the program on each draw and relies on the setters to drop those it
  // already holds, so no record of changed states is needed here.
  const DeviceState& s = d.s;
  const auto& rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  const D3DMATRIX& world = TransformOf(s, D3DTS_WORLDMATRIX(0));
  const D3DMATRIX& view = TransformOf(s, D3DTS_VIEW);
  const D3DMATRIX& proj = TransformOf(s, D3DTS_PROJECTION);
  const D3DMATRIX worldView = Multiply(world, view);
  const D3DMATRIX wvp = Multiply(worldView, proj);
  // Built from world times view because the lights below are brought into view space, and normals
  // must be in the same space to be compared with them.
  const D3DMATRIX normal = NormalMatrix(worldView);
  SetMatrices(p, p.worldViewProj, 1, &wvp);
  SetMatrices(p, p.worldView, 1, &worldView);
  SetMatrices(p, p.normalMatrix, 1, &normal);
  SetMatrices(p, p.world, 1, &world);
  Set4f(p, p.screen, static_cast<float>(vp.X), static_cast<float>(vp.Y), static_cast<float>(vp.Width),
        static_cast<float>(vp.Height));
  // Half a pixel right and down in NDC, less the subpixel step upwards (see kCentre).
  const float shift[2] = {1.f / static_cast<float>(vp.Width), -(1.f - 2.f / 256.f) / static_cast<float>(vp.Height)};
  Set2fv(p, p.pixelShift, 1, shift);
  if (d.lighting) {
    const D3DMATERIAL9& m = s.material;
    // A colour value is four floats in a row, so the address of its first one serves for the whole
    // vector.
    Set4fv(p, p.materialDiffuse, 1, &m.Diffuse.r);
    Set4fv(p, p.materialAmbient, 1, &m.Ambient.r);
    Set4fv(p, p.materialSpecular, 1, &m.Specular.r);
    Set4fv(p, p.materialEmissive, 1, &m.Emissive.r);
    Set1f(p, p.power, m.Power);
    float ambient[4];
    Color4(rs[D3DRS_AMBIENT], ambient);
    Set4fv(p, p.globalAmbient, 1, ambient);
    // Zeroed because all kMaxLights entries are uploaded: slots above lightCount then hold zeros
    // and not stack contents.
    float diffuse[kMaxLights][4] = {}, specular[kMaxLights][4] = {}, amb[kMaxLights][4] = {};
    float position[kMaxLights][4] = {}, direction[kMaxLights][4] = {}, attenuation[kMaxLights][4] = {},
          spot[kMaxLights][4] = {};
    for (size_t i = 0; i < d.lightCount; ++i) {
      const D3DLIGHT9& l = *d.lights[i];
      std::memcpy(diffuse[i], &l.Diffuse.r, 16);
      std::memcpy(specular[i], &l.Specular.r, 16);
      std::memcpy(amb[i], &l.Ambient.r, 16);
      const float pos[4] = {l.Position.x, l.Position.y, l.Position.z, 1.f};
      Transform(view, pos, position[i]);
      // Written after the transform, which fills all four components. The w of a light's position
      // is free and carries its range.
      position[i][3] = l.Range;
      const float dir[4] = {l.Direction.x, l.Direction.y, l.Direction.z, 0.f};
      Transform(view, dir, direction[i]);
      // The view matrix may scale, so the direction is made unit length again. A zero direction
      // stays zero instead of being divided by 0.
      const float len = std::sqrt(direction[i][0] * direction[i][0] + direction[i][1] * direction[i][1] +
                                  direction[i][2] * direction[i][2]);
      for (int c = 0; c < 3 && len > 0.f; ++c) direction[i][c] /= len;
      attenuation[i][0] = l.Attenuation0, attenuation[i][1] = l.Attenuation1, attenuation[i][2] = l.Attenuation2;
      // Cosines of the half angles, so that a shader can compare them with a dot product and needs
      // no arc cosine. An outer angle of 90 degrees gives cos 45, about 0.707.
      spot[i][0] = std::cos(l.Theta / 2.f), spot[i][1] = std::cos(l.Phi / 2.f), spot[i][2] = l.Falloff;
    }
    Set4fv(p, p.lightDiffuse, kMaxLights, diffuse[0]);
    Set4fv(p, p.lightSpecular, kMaxLights, specular[0]);
    Set4fv(p, p.lightAmbient, kMaxLights, amb[0]);
    Set4fv(p, p.lightPosition, kMaxLights, position[0]);
    Set4fv(p, p.lightDirection, kMaxLights, direction[0]);
    Set4fv(p, p.lightAttenuation, kMaxLights, attenuation[0]);
    Set4fv(p, p.lightSpot, kMaxLights, spot[0]);
  }
  D3DMATRIX texMatrices[8];
  float constants[8][4], bump[8][4], luminance[8][2];
  for (int i = 0; i < 8; ++i) {
    texMatrices[i] = TransformOf(s, D3DTS_TEXTURE0 + i);
    const auto& ts = s.stageStates[i];
    Color4(ts[D3DTSS_CONSTANT], constants[i]);
    bump[i][0] = F(ts[D3DTSS_BUMPENVMAT00]), bump[i][1] = F(ts[D3DTSS_BUMPENVMAT01]);
    bump[i][2] = F(ts[D3DTSS_BUMPENVMAT10]), bump[i][3] = F(ts[D3DTSS_BUMPENVMAT11]);
    luminance[i][0] = F(ts[D3DTSS_BUMPENVLSCALE]), luminance[i][1] = F(ts[D3DTSS_BUMPENVLOFFSET]);
  }
  SetMatrices(p, p.textureMatrix, 8, texMatrices);
  Set4fv(p, p.stageConstant, 8, constants[0]);
  Set4fv(p, p.bumpMatrix, 8, bump[0]);
  Set2fv(p, p.bumpLuminance, 8, luminance[0]);
  float factor[4], fog[4];
  Color4(rs[D3DRS_TEXTUREFACTOR], factor);
  Set4fv(p, p.textureFactor, 1, factor);
  Color4(rs[D3DRS_FOGCOLOR], fog);
  Set4fv(p, p.fogColor, 1, fog);
  const float start = F(rs[D3DRS_FOGSTART]), end = F(rs[D3DRS_FOGEND]);
  // The last component is the reciprocal of the fog range, so the shader need not divide: a start
  // of 10 and an end of 60 give 0.02. Equal start and end give 0 instead of infinity.
  Set4f(p, p.fogParams, start, end, F(rs[D3DRS_FOGDENSITY]), end != start ? 1.f / (end - start) : 0.f);
  // Stays on the 0 to 255 scale and is not brought down to 0 to 1.
  Set1f(p, p.alphaRef, static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF));
  Set4fv(p, p.clipPlane, 6, &s.clipPlanes[0][0]);
  // The upper limit is raised to the lower one when they are crossed, so a minimum of 4 and a
  // maximum of 2 clamp to 4 on both sides.
  Set4f(p, p.pointParams, F(rs[D3DRS_POINTSIZE]), F(rs[D3DRS_POINTSIZE_MIN]),
        std::max(F(rs[D3DRS_POINTSIZE_MIN]), F(rs[D3DRS_POINTSIZE_MAX])), static_cast<float>(vp.Height));
  Set3f(p, p.pointScale, F(rs[D3DRS_POINTSCALE_A]), F(rs[D3DRS_POINTSCALE_B]), F(rs[D3DRS_POINTSCALE_C]));

  // Both calls share m_floats. That works because GL has taken the first shader's values before
  // the second call refills it.
  if (d.vsCode) UploadConstants(p, *d.vsCode, s.vsF, s.vsI, s.vsB, p.vc, p.vi, p.vb, m_floats);
  if (d.psCode) UploadConstants(p, *d.psCode, s.psF, s.psI, s.psB, p.pc, p.pi, p.pb, m_floats);
}

// ---- textures and samplers ----
void Renderer::BindSamplers(const DrawSetup& d) {
  const DeviceState& s = d.s;
  const ShaderCode* vsCode = d.vsCode;
  const ShaderCode* psCode = d.psCode;
  // Made all at once at the first draw that gets here; the first name being 0 means they do not
  // exist yet.
  if (!m_samplers[0]) glCreateSamplers(kSamplerUnits, m_samplers);
  auto sampler = [&](int unit, unsigned texture) {
    m_gl.BindTexture(unit, texture);
    // A texture name of 0 has now emptied the unit, and there is nothing for sampler settings to
    // act on.
    if (!texture) return;
    const auto& ss = s.samplerStates[unit];
    m_gl.BindSampler(unit, m_samplers[unit]);
    SamplerParams p;
    p.wrapS = AddressMode(ss[D3DSAMP_ADDRESSU]);
    p.wrapT = AddressMode(ss[D3DSAMP_ADDRESSV]);
    p.wrapR = AddressMode(ss[D3DSAMP_ADDRESSW]);
    // The filter values rise from none and point to linear and anisotropic, so the comparison also
    // treats anisotropic as linear.
    const bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    const DWORD mip = ss[D3DSAMP_MIPFILTER];
    p.minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    // GL joins the filter within a level and between levels in one value. Linear with mip filter
    // point gives GL_LINEAR_MIPMAP_NEAREST; with no mip filter the plain value set above stays and
    // only the base level is read.
    if (mip == D3DTEXF_POINT) p.minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip >= D3DTEXF_LINEAR) p.minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    p.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
    p.lodBias = F(ss[D3DSAMP_MIPMAPLODBIAS]);
    // Direct3D's maximum mip level is the index of the largest level allowed. Level 0 is the
    // largest, so in GL this is a lower bound on the level of detail.
    p.minLod = static_cast<float>(ss[D3DSAMP_MAXMIPLEVEL]);
    const bool anisotropic = ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || ss[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
    p.maxAnisotropy = anisotropic ? static_cast<float>(std::max<DWORD>(1, ss[D3DSAMP_MAXANISOTROPY])) : 1.f;
    Color4(ss[D3DSAMP_BORDERCOLOR], p.border);
    m_gl.SetSampler(unit, m_samplers[unit], p);
  };
  // A unit the shader samples is visited even when its texture is 0, because the texture of an
  // earlier draw would otherwise still be there to read. Units the shaders do not use are left
  // alone.
  if (vsCode || psCode) {
    for (int unit = 0; unit < static_cast<int>(d3d::kSamplerSlots); ++unit)
      if (d.shaderUnits[unit] || (psCode && unit < 16 && (psCode->samplersUsed & (1u << unit))) ||
          (vsCode && unit >= 17 && (vsCode->samplersUsed & (1u << (unit - 17)))))
        sampler(unit, d.shaderUnits[unit]);
  }
  // Also runs when only a vertex shader is set. Its samplers use units from 17 up, so they do not
  // collide with the stages.
  if (!psCode)
    for (int i = 0; i < d.key.stageCount; ++i)
      if (d.textures[i]) sampler(i, d.textures[i]);
}

// ---- fixed states ----
void Renderer::SetFixedStates(const DrawSetup& d) {
  const DeviceState& s = d.s;
  const auto& rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  const D3DPRIMITIVETYPE type = d.type;
  GlState& gl = m_gl;
  gl.Viewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
              static_cast<GLsizei>(vp.Height));
  // The z of screen-space vertices is already the final depth, so the viewport's range must not be
  // applied to it again.
  if (d.key.transformed)
    gl.DepthRange(0.0, 1.0);
  else
    gl.DepthRange(vp.MinZ, vp.MaxZ);
  gl.Enable(GL_SCISSOR_TEST, rs[D3DRS_SCISSORTESTENABLE] != 0);
  // GL refuses negative sizes, so a rectangle whose edges are crossed becomes an empty one that
  // clips everything.
  if (rs[D3DRS_SCISSORTESTENABLE])
    gl.Scissor(s.scissor.left, s.scissor.top, std::max<LONG>(0, s.scissor.right - s.scissor.left),
               std::max<LONG>(0, s.scissor.bottom - s.scissor.top));
  // Front faces are the clockwise ones on the screen.
  gl.FrontFace(kClockwiseFront);
  // Points and lines have no facing, so the cull mode is ignored for them.
  const bool cull = !(rs[D3DRS_CULLMODE] == D3DCULL_NONE || type == D3DPT_POINTLIST || type == D3DPT_LINELIST ||
                      type == D3DPT_LINESTRIP);
  gl.Enable(GL_CULL_FACE, cull);
  if (cull) gl.CullFace(rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK);
  // Fill modes 1, 2 and 3 are point, wireframe and solid; 0 and anything larger fill.
  static const GLenum kFill[] = {GL_FILL, GL_POINT, GL_LINE, GL_FILL};
  gl.PolygonMode(kFill[std::min<DWORD>(rs[D3DRS_FILLMODE], 3)]);
  // Direct3D takes a flat colour from the first vertex of a primitive, while GL's default is the
  // last.
  gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  gl.Enable(GL_DEPTH_TEST, d.depthTest);
  if (d.depthTest) gl.DepthFunc(Compare(rs[D3DRS_ZFUNC]));
  // GL writes no depth while the depth test is off, so the mask follows the test as well as the
  // write state.
  gl.DepthMask(d.depthTest && rs[D3DRS_ZWRITEENABLE]);
  const float bias = F(rs[D3DRS_DEPTHBIAS]), slope = F(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  const bool offset = bias != 0.f || slope != 0.f;
  // GL has one switch for each polygon mode, and setting all three keeps the bias working in
  // wireframe and point fill.
  gl.Enable(GL_POLYGON_OFFSET_FILL, offset);
  gl.Enable(GL_POLYGON_OFFSET_LINE, offset);
  gl.Enable(GL_POLYGON_OFFSET_POINT, offset);
  // Direct3D gives the bias in depth units, GL in smallest depth steps. The factor is 2 to the
  // 24th, the steps of a 24-bit buffer: a bias of 0.0001 becomes about 1678 steps.
  if (offset) gl.PolygonOffset(slope, bias * 16777216.f);
  gl.Enable(GL_STENCIL_TEST, d.stencil);
  if (d.stencil) {
    const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint mask = rs[D3DRS_STENCILMASK] & 0xFF;
    gl.StencilFunc(false, Compare(rs[D3DRS_STENCILFUNC]), ref, mask);
    gl.StencilOp(false, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                 StencilOp(rs[D3DRS_STENCILPASS]));
    // The first argument picks the face: false the clockwise front, true the back. The
    // counterclockwise states apply only in two-sided mode; otherwise the back gets the front's
    // settings, since GL would keep what an earlier draw left there. Reference and mask are common
    // to both.
    if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
      gl.StencilFunc(true, Compare(rs[D3DRS_CCW_STENCILFUNC]), ref, mask);
      gl.StencilOp(true, StencilOp(rs[D3DRS_CCW_STENCILFAIL]), StencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                   StencilOp(rs[D3DRS_CCW_STENCILPASS]));
    } else {
      gl.StencilFunc(true, Compare(rs[D3DRS_STENCILFUNC]), ref, mask);
      gl.StencilOp(true, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                   StencilOp(rs[D3DRS_STENCILPASS]));
    }
    gl.StencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
  }
  gl.Enable(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0);
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    GLenum src, dst, srcAlpha, dstAlpha;
    BlendFactors(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &src, &dst);
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      BlendFactors(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &srcAlpha, &dstAlpha);
      gl.BlendEquation(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[D3DRS_BLENDOPALPHA]));
    } else {
      // Without separate alpha blending, the alpha channel follows the colour factors and the
      // colour operation.
      srcAlpha = src, dstAlpha = dst;
      gl.BlendEquation(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[D3DRS_BLENDOP]));
    }
    gl.BlendFunc(src, dst, srcAlpha, dstAlpha);
    float factor[4];
    Color4(rs[D3DRS_BLENDFACTOR], factor);
    gl.BlendColor(factor);
  }
  static const D3DRENDERSTATETYPE kWriteMasks[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                                    D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
  for (GLuint i = 0; i < 4; ++i) {
    // The bits are red, green, blue and alpha from the lowest up, so 7 writes the colour and
    // leaves the target's alpha alone.
    const DWORD m = rs[kWriteMasks[i]];
    gl.ColorMask(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
  }
  // Read from the setup and not from the key, which is blank by now when both shaders are set. A
  // mask of 5 switches on planes 0 and 2.
  for (int i = 0; i < 6; ++i) gl.Enable(GL_CLIP_DISTANCE0 + i, (d.clipPlanes & (1 << i)) != 0);
  gl.Enable(GL_POINT_SPRITE, d.key.pointSprite != 0);
}

// ---- the draw ----
void Renderer::Submit(const DrawSetup& d, INT baseVertex, UINT firstVertex, UINT startIndex, UINT primitiveCount,
                      const void* vertexData, const void* indexData, D3DFORMAT indexFormat) {
  const DeviceState& s = d.s;
  // Three kinds of draw: indices handed over with the call, indices from the device's index
  // buffer, and no indices.
  const GLenum mode = PrimitiveMode(d.type);
  const GLsizei count = static_cast<GLsizei>(IndexCount(d.type, primitiveCount));
  if (indexData) {
    const size_t size = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    glNamedBufferData(m_indexStream, static_cast<GLsizeiptr>(count * size), indexData, GL_STREAM_DRAW);
    SetElementBuffer(m_indexStream);
    // The base vertex is 0, so the caller's indices count from the start of the vertex data. The
    // null pointer is offset 0 in the element buffer just set.
    glDrawElementsInstancedBaseVertex(mode, count, size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr,
                                      d.instances, 0);
  } else if (s.indices && !vertexData && startIndex != ~0u) {
    // Reached only when a start index was given: ~0u marks a draw without indices, even if an
    // index buffer happens to be set.
    d3d::IndexBuffer* ib = s.indices;
    SetElementBuffer(Buffer(ib));
    const size_t size = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
    // With an element buffer bound, the pointer argument is a byte offset: start index 6 with
    // 16-bit indices is offset 12.
    glDrawElementsInstancedBaseVertex(mode, count, size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void*>(startIndex * size), d.instances, baseVertex);
  } else {
    glDrawArraysInstanced(mode, static_cast<GLint>(firstVertex), count, d.instances);
  }
  // Tells the renderer that the GL copies of these surfaces have been drawn to. Formats GL cannot
  // render to are left out.
  for (Surface* c : d.colours)
    if (c && FormatFor(c->desc().Format).renderable) MarkDrawn(c);
  // Marked even when the depth and stencil writes are masked off, so a test that only reads counts
  // as drawing too.
  if (d.depth && (d.depthTest || d.stencil)) MarkDrawn(d.depth);
}

}  // namespace render
}  // namespace layer
