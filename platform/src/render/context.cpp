#include "render/context.h"

#include <platform_testing.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/layer.h"
#include "render/gl.h"

namespace layer {
namespace render {

std::atomic<uint64_t> g_glCalls{0};

namespace {

std::once_flag g_displayOnce;
EGLDisplay g_display = EGL_NO_DISPLAY;
std::once_flag g_failureLogged;

void LogOnce(const std::string& why, bool toStandardError = true) {
  std::call_once(g_failureLogged, [&] {
    const std::string line = "Direct3D device: OpenGL renderer unavailable (" + why + "); drawing nothing\n";
    if (toStandardError) std::fputs(line.c_str(), stderr);
    layer::Notice(line);
  });
}

EGLDisplay Display() {
  std::call_once(g_displayOnce, [] {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) g_display = display;
  });
  return g_display;
}

bool HasExtension(EGLDisplay display, const char* name) {
  const char* list = eglQueryString(display, EGL_EXTENSIONS);
  if (!list) return false;
  const size_t length = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + length, name))
    if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
  return false;
}

// The context current on this thread, as this file made it: asking EGL costs a system call
// (the dispatch library checks for a fork on every entry).
thread_local void* t_current = nullptr;

}  // namespace

bool RendererDisabled() {
  const char* value = std::getenv("VELLIN_RENDERER");
  return value && std::strcmp(value, "none") == 0;
}

std::unique_ptr<GlContext> GlContext::Create() {
  if (RendererDisabled()) {
    LogOnce("switched off by VELLIN_RENDERER=none", false);
    return nullptr;
  }
  EGLDisplay display = Display();
  if (display == EGL_NO_DISPLAY) {
    LogOnce("no EGL surfaceless display");
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    LogOnce("EGL offers no OpenGL");
    return nullptr;
  }
  // A thread lets the context go after every call outside a scene and at the end of each scene;
  // the commands stay with the context, so letting go need not flush them (a flush makes the
  // software rasteriser finish every draw so far, and that sync point would then come once a scene).
  std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
  if (HasExtension(display, "EGL_KHR_context_flush_control"))
    attributes.insert(attributes.end(), {EGL_CONTEXT_RELEASE_BEHAVIOR_KHR, EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR});
  attributes.push_back(EGL_NONE);
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
  if (context == EGL_NO_CONTEXT) {
    LogOnce("no OpenGL 4.5 context, EGL error " + std::to_string(eglGetError()));
    return nullptr;
  }
  return std::unique_ptr<GlContext>(new GlContext(context));
}

GlContext::~GlContext() {
  if (IsCurrent()) Release();
  eglDestroyContext(g_display, static_cast<EGLContext>(m_context));
}

bool GlContext::IsCurrent() const { return t_current == m_context; }

bool GlContext::MakeCurrent() {
  if (IsCurrent()) return true;
  if (eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(m_context)) != EGL_TRUE)
    return false;
  t_current = m_context;
  return true;
}

void GlContext::Release() {
  if (!IsCurrent()) return;
  eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  t_current = nullptr;
}

}  // namespace render
}  // namespace layer

uint64_t platform_testing::GlCalls() { return layer::render::g_glCalls.load(std::memory_order_relaxed); }
