// One OpenGL context per device on EGL's surfaceless platform (Mesa's software rasteriser: no
// display, no GPU). The EGL display is initialised once per process and never terminated:
// terminating it unloads the driver, and the sanitizer build then reports the driver's memory.
#pragma once

#include <memory>

namespace layer {
namespace render {

class GlContext {
 public:
  // Null when VELLIN_RENDERER is "none" or EGL cannot give a 4.5 compatibility context; the
  // failure is logged once per process.
  static std::unique_ptr<GlContext> Create();
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes the context current on the calling thread; false when another thread holds it.
  bool MakeCurrent();
  // Leaves the calling thread without a context when this one is current on it.
  void Release();
  bool IsCurrent() const;

 private:
  explicit GlContext(void* context) : m_context(context) {}
  void* m_context;
};

// Whether the renderer is switched off for this process (VELLIN_RENDERER=none).
bool RendererDisabled();

}  // namespace render
}  // namespace layer
