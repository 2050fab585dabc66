// The drawing side behind one Direct3D 9 device, as the device calls it. The device keeps
// validation, states and CPU memory; the drawing side (the OpenGL renderer in render/) is called
// under the device's lock and moves memory between CPU and GL lazily.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace layer {
namespace d3d {

class Device;
class Surface;
class SwapChain;

class Drawing {
 public:
  virtual ~Drawing() = default;

  // Makes the context current for a device call; false when it cannot be (held by another thread
  // inside a scene), and the call then does its work without GL.
  virtual bool Enter() = 0;
  // Ends a device call: the context stays current inside a scene, else the thread lets it go.
  virtual void Leave() = 0;
  // The scene ended: the thread lets the context go unless a call is still using it.
  virtual void SceneEnded() = 0;

  // GL to CPU memory.
  virtual void ReadBack(const Surface* surface) = 0;
  virtual void ReadFront(SwapChain* chain) = 0;
  // Deletes a GL object at the next chance (its resource is going away).
  virtual void Forget(unsigned name, bool buffer) = 0;
  // Deletes the programs of a shader at the next chance (the shader is going away).
  virtual void ForgetShader(uint64_t serial) = 0;

  // Clear of the bound targets over the given areas.
  virtual void Clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  // Fills a rectangle of a colour surface; false when GL cannot hold the surface.
  virtual bool Fill(Surface* surface, const RECT& rect, D3DCOLOR color) = 0;
  // Copies between two surfaces (stretching, converting); false when GL cannot do it.
  virtual bool Blit(Surface* src, const RECT& sr, Surface* dst, const RECT& dr, bool linear) = 0;
  // Back buffer 0 of the chain into its front buffer; false when the CPU copy should do it.
  virtual bool Present(SwapChain* chain) = 0;

  // The draw of the device's states in force. `startIndex` is ~0u for draws without indices;
  // `vertexData` and `indexData` are the caller's memory for draws from user memory (else null).
  virtual void Draw(D3DPRIMITIVETYPE type, INT baseVertex, UINT firstVertex, UINT vertexCount, UINT startIndex,
                    UINT primitiveCount, const void* vertexData, UINT upStride, const void* indexData,
                    D3DFORMAT indexFormat) = 0;
};

// The OpenGL renderer of a device (defined in render/); null when drawing is off or EGL cannot
// start (logged once per process).
std::unique_ptr<Drawing> CreateDrawing(Device* device);

// The drawing side's context for the length of one device call; false when there is no drawing
// side or its context cannot be had.
class DrawingUse {
 public:
  explicit DrawingUse(Drawing* drawing) : m_drawing(drawing), m_ok(drawing && drawing->Enter()) {}
  ~DrawingUse() {
    if (m_drawing) m_drawing->Leave();
  }
  DrawingUse(const DrawingUse&) = delete;
  DrawingUse& operator=(const DrawingUse&) = delete;
  explicit operator bool() const { return m_ok; }
  Drawing* operator->() const { return m_drawing; }

 private:
  Drawing* m_drawing;
  bool m_ok;
};

}  // namespace d3d
}  // namespace layer
