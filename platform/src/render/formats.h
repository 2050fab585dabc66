// How each Direct3D format is held in OpenGL.
#pragma once

#include <d3d9.h>

#include "render/gl.h"

namespace layer {
namespace render {

struct GlFormat {
  GLenum internal = 0, format = 0, type = 0;
  // Moved through four floats per pixel (the device's pixel conversion) rather than as bytes.
  bool converted = false;
  bool compressed = false;
  bool depth = false;
  bool renderable = true;  // can be a framebuffer attachment
  // Channels the format lacks, read as one when sampled (GL would read zero): green and blue of
  // the one- and two-channel float formats.
  bool oneGreen = false, oneBlue = false;
  // Float formats held as they are: clear colours go through the format's own packing first.
  bool floats = false;
};

GlFormat FormatFor(D3DFORMAT format);

}  // namespace render
}  // namespace layer
