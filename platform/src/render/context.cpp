#include "render/context.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "render/gl.h"

namespace layer {
namespace render {
namespace {

std::once_flag g_displayOnce;
EGLDisplay g_display = EGL_NO_DISPLAY;
std::once_flag g_failureLogged;

void LogOnce(const std::string& why) {
  std::call_once(g_failureLogged, [&] {
    const std::string line = "Direct3D device: OpenGL renderer unavailable (" + why + "); drawing nothing\n";
    std::fputs(line.c_str(), stderr);
    OutputDebugStringA(line.c_str());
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

}  // namespace

bool RendererDisabled() {
  const char* value = std::getenv("VELLIN_RENDERER");
  return value && std::strcmp(value, "none") == 0;
}

std::unique_ptr<GlContext> GlContext::Create() {
  if (RendererDisabled()) return nullptr;
  EGLDisplay display = Display();
  if (display == EGL_NO_DISPLAY) {
    LogOnce("no EGL surfaceless display");
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    LogOnce("EGL offers no OpenGL");
    return nullptr;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                               EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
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

bool GlContext::IsCurrent() const { return eglGetCurrentContext() == static_cast<EGLContext>(m_context); }

bool GlContext::MakeCurrent() {
  if (IsCurrent()) return true;
  return eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(m_context)) ==
         EGL_TRUE;
}

void GlContext::Release() {
  if (IsCurrent()) eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace render
}  // namespace layer
