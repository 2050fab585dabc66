// The effect state names (ZEnable, SrcBlend, ColorOp, MinFilter, ...) and their symbolic values.
#pragma once

#include <d3d9.h>

#include <string>

namespace effect {

enum class StateKind { Render, Stage, Sampler, Texture, SamplerObject, VertexShader, PixelShader, VertexConstF,
                       PixelConstF, Transform };
enum class ValueKind { Int, Float, Bool, ZBuffer, Fill, Shade, Blend, Cull, Cmp, Fog, StencilOp, MaterialSource,
                       BlendOp, ColorWrite, TextureOp, TextureArg, TexCoordIndex, TransformFlags, Address, Filter, VertexBlend,
                       Shader, Object, Matrix, Vector };

struct StateInfo {
  const char* name;
  StateKind kind;
  DWORD state;
  ValueKind value;
};

// Case-insensitive; null when the name is no state.
const StateInfo* FindState(const std::string& name);
// A symbolic value of the kind ("SrcAlpha", "None", "Linear", "True", ...); false when unknown.
bool NamedValue(ValueKind kind, const std::string& name, DWORD* value);

}  // namespace effect
