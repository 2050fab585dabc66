// The OpenGL renderer behind one Direct3D 9 device: GL copies of surfaces, textures and buffers,
// clears, fills, copies and draws.
#pragma once

#include <d3d9.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "d3d9/drawing.h"
#include "render/context.h"
#include "render/formats.h"
#include "render/gl_state.h"

namespace layer {
namespace d3d {
class Device;
class Surface;
class SwapChain;
class TextureBase;
class VolumeTexture;
class BufferBase;
}  // namespace d3d

namespace render {

class Programs;
struct Program;

// One vertex element as a draw reads it (a declaration's, or one of a flexible vertex format).
struct VertexElement {
  UINT stream, offset;
  BYTE type, usage, index;
};

// The GL winding that is clockwise on the render target (rows top first, clip origin upper left).
constexpr unsigned kClockwiseFront = 0x0900;  // GL_CW

class Renderer : public d3d::Drawing {
 public:
  explicit Renderer(d3d::Device* device, std::unique_ptr<GlContext> context);
  ~Renderer() override;

  bool Enter() override;
  void Leave() override;
  void SceneEnded() override;
  void ReadBack(const d3d::Surface* surface) override;
  void ReadFront(d3d::SwapChain* chain) override;
  void Forget(unsigned name, bool buffer) override;
  void ForgetShader(uint64_t serial) override { m_forgottenShaders.push_back(serial); }
  void Clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  bool Fill(d3d::Surface* surface, const RECT& rect, D3DCOLOR color) override;
  bool Blit(d3d::Surface* src, const RECT& sr, d3d::Surface* dst, const RECT& dr, bool linear) override;
  bool Present(d3d::SwapChain* chain) override;
  // Fixed function, shaders translated to GLSL, or both.
  void Draw(D3DPRIMITIVETYPE type, INT baseVertex, UINT firstVertex, UINT vertexCount, UINT startIndex,
            UINT primitiveCount, const void* vertexData, UINT upStride, const void* indexData,
            D3DFORMAT indexFormat) override;

 private:
  // The sections of a draw, in order.
  struct DrawSetup;
  bool BindVertexInput(DrawSetup& d, UINT firstVertex, UINT vertexCount, const void* vertexData, UINT upStride);
  Program* ChooseProgram(DrawSetup& d);
  bool BindDrawTargets(DrawSetup& d);
  void SetUniforms(Program& p, const DrawSetup& d);
  void BindSamplers(const DrawSetup& d);
  void SetFixedStates(const DrawSetup& d);
  void Submit(const DrawSetup& d, INT baseVertex, UINT firstVertex, UINT startIndex, UINT primitiveCount,
              const void* vertexData, const void* indexData, D3DFORMAT indexFormat);
  void DeleteForgotten();
  // The vertex array's set-up for a draw: attribute formats, the values of attributes without an
  // array, stream bindings. The vertex array keeps the last one and GL is told only what differs
  // (a changed vertex array makes GL set up its vertex input anew at the draw).
  struct VertexInput {
    struct Attrib {
      int size = 0;
      unsigned type = 0;
      unsigned char normalized = 0;
      unsigned offset = 0, binding = 0;
      bool operator==(const Attrib& o) const {
        return size == o.size && type == o.type && normalized == o.normalized && offset == o.offset &&
               binding == o.binding;
      }
    };
    struct Stream {
      unsigned buffer = 0;
      UINT offset = 0, stride = 0, divisor = 0;
      bool operator==(const Stream& o) const {
        return buffer == o.buffer && offset == o.offset && stride == o.stride && divisor == o.divisor;
      }
    };
    uint32_t enabled = 0;
    Attrib attribs[16];
    std::array<std::array<float, 4>, 16> constants = Unset();  // NaN: left as it is
    Stream streams[16];
    static std::array<std::array<float, 4>, 16> Unset() {
      std::array<std::array<float, 4>, 16> c;
      for (auto& v : c) v.fill(std::numeric_limits<float>::quiet_NaN());
      return c;
    }
  };
  void SetVertexInput(const VertexInput& input, const bool (&usedStreams)[16]);
  void SetElementBuffer(unsigned buffer);
  // The GL buffer of a vertex or index buffer, with what changed on the CPU uploaded.
  unsigned Buffer(d3d::BufferBase* buffer);
  // After buffers were deleted: GL unbinds them from the vertex array, and their names may come back.
  void ForgetVertexBuffers();
  // The GL texture of a standalone surface or of a texture level, with CPU changes uploaded.
  unsigned Texture(d3d::Surface* surface, bool upload = true);
  unsigned Texture(d3d::TextureBase* texture);
  unsigned Volume(d3d::VolumeTexture* texture);
  void Upload(d3d::Surface* surface);
  // Pixels of `format` into a level of a GL texture: `depth` slices from layer `z` on (cube faces
  // and volume slices; `layered`), rows `pitch` bytes apart, slices packed; blocks of a format GL
  // holds uncompressed are decoded.
  void Put(unsigned name, bool layered, const GlFormat& f, D3DFORMAT format, GLint level, GLint z, UINT width,
           UINT height, UINT depth, const uint8_t* bits, UINT pitch);
  // Binds the framebuffer for colour targets and a depth surface (nulls allowed).
  bool BindTargets(d3d::Surface* const* colours, int count, d3d::Surface* depth, bool keepContent);
  void Attach(unsigned fbo, unsigned attachment, d3d::Surface* surface);
  // The draw framebuffer's attachments and draw buffers are kept as last set and changed only
  // where they differ: attaching again makes GL set the framebuffer up anew at the next draw.
  struct Attached {
    unsigned texture = ~0u;  // ~0u: not known
    int level = 0, layer = -1;
    bool operator==(const Attached& o) const {
      return texture == o.texture && level == o.level && layer == o.layer;
    }
  };
  static Attached AttachmentOf(d3d::Surface* surface);  // none for null
  // Slots 0-3 are the colour attachments, 4 the depth-stencil one; true when it changed.
  bool AttachToDraw(int slot, const Attached& what);
  bool SetDrawBuffers(const unsigned (&buffers)[4]);
  // After textures were deleted: their names may come back for others.
  void ForgetDrawTargets();
  void MarkDrawn(d3d::Surface* surface);

  d3d::Device* m_device;
  std::unique_ptr<GlContext> m_context;
  std::vector<std::pair<unsigned, bool>> m_forgotten;
  std::vector<uint64_t> m_forgottenShaders;
  unsigned m_drawFbo = 0, m_readFbo = 0;
  Attached m_drawAttached[5];
  unsigned m_drawBuffers[4] = {~0u, ~0u, ~0u, ~0u};
  int m_drawComplete = -1;  // the draw framebuffer's status for the attachments kept; -1 not known
  std::vector<float> m_floats;  // room for shader constants
  static constexpr int kSamplerUnits = 21;  // pixel samplers 0-15, displacement map, vertex samplers
  unsigned m_samplers[kSamplerUnits] = {};
  unsigned m_vao = 0, m_streamBuffer = 0, m_indexStream = 0;
  VertexInput m_vaoInput;  // as the vertex array holds it
  unsigned m_vaoElements = 0;
  std::vector<VertexElement> m_elements;  // room for a draw's vertex elements
  std::unique_ptr<Programs> m_programs;
  GlState m_gl;  // the states GL holds
  bool m_ready = false;
  int m_depth = 0;
};

}  // namespace render
}  // namespace layer
