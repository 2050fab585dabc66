// The OpenGL renderer behind one Direct3D 9 device: GL copies of surfaces, textures and buffers,
// clears, fills, copies and draws. The device keeps validation, states and CPU memory; the
// renderer is called under the device's lock and moves memory between CPU and GL lazily.
#pragma once

#include <d3d9.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/context.h"
#include "render/formats.h"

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

// One vertex element as a draw reads it (a declaration's, or one of a flexible vertex format).
struct VertexElement {
  UINT stream, offset;
  BYTE type, usage, index;
};

// The GL winding that is clockwise on the render target (rows top first, clip origin upper left).
constexpr unsigned kClockwiseFront = 0x0900;  // GL_CW

class Renderer {
 public:
  // Null when the renderer is off or EGL cannot start (logged once per process).
  static std::unique_ptr<Renderer> Create(d3d::Device* device);
  ~Renderer();

  // Makes the context current for a device call; false when it cannot be (held by another thread
  // inside a scene), and the call then does its work without GL.
  bool Enter();
  // Ends a device call: the context stays current inside a scene, else the thread lets it go.
  void Leave();
  // The scene ended: the thread lets the context go unless a call is still using it.
  void SceneEnded();

  // GL to CPU memory.
  void ReadBack(const d3d::Surface* surface);
  void ReadFront(d3d::SwapChain* chain);
  // Deletes a GL object at the next chance (its resource is going away).
  void Forget(unsigned name, bool buffer);
  // Deletes the programs of a shader at the next chance (the shader is going away).
  void ForgetShader(uint64_t serial) { m_forgottenShaders.push_back(serial); }

  // Clear of the bound targets over the given areas.
  void Clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
  // Fills a rectangle of a colour surface; false when GL cannot hold the surface.
  bool Fill(d3d::Surface* surface, const RECT& rect, D3DCOLOR color);
  // Copies between two surfaces (stretching, converting); false when GL cannot do it.
  bool Blit(d3d::Surface* src, const RECT& sr, d3d::Surface* dst, const RECT& dr, bool linear);
  // Back buffer 0 of the chain into its front buffer; false when the CPU copy should do it.
  bool Present(d3d::SwapChain* chain);

  // The draw of the device's states in force (fixed function; the device skips draws with
  // shaders). `startIndex` is ~0u for draws without indices; `vertexData` and `indexData` are the
  // caller's memory for draws from user memory (else null).
  void Draw(D3DPRIMITIVETYPE type, INT baseVertex, UINT firstVertex, UINT vertexCount, UINT startIndex,
            UINT primitiveCount, const void* vertexData, UINT upStride, const void* indexData,
            D3DFORMAT indexFormat);

 private:
  explicit Renderer(d3d::Device* device, std::unique_ptr<GlContext> context);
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
  bool m_ready = false;
  int m_depth = 0;
};

}  // namespace render
}  // namespace layer

namespace layer {
namespace render {

// The renderer's context for the length of one device call; false when there is no renderer or
// its context cannot be had.
class GlUse {
 public:
  explicit GlUse(Renderer* renderer) : m_renderer(renderer), m_ok(renderer && renderer->Enter()) {}
  ~GlUse() {
    if (m_renderer) m_renderer->Leave();
  }
  GlUse(const GlUse&) = delete;
  GlUse& operator=(const GlUse&) = delete;
  explicit operator bool() const { return m_ok; }
  Renderer* operator->() const { return m_renderer; }

 private:
  Renderer* m_renderer;
  bool m_ok;
};

}  // namespace render
}  // namespace layer
