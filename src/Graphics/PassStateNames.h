// The words of effect documents for Direct3D states and their values. Names compare upper-cased
// and whole; a failed lookup or read fills the expected text, which stays empty on success.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>

// Upper-case name to value, in byte order of the names.
typedef std::map<std::string, int32_t> StateNameTable;

// The 23 tables, each built on its first use.
enum StateTable {
  kTextureStageStates,
  kSamplerStates,
  kRenderStates,
  kTransforms,
  kTextureOps,
  kTextureArgs,
  kTexCoordGeneration,
  kTextureTransformFlags,
  kTextureAddress,
  kTextureFilter,
  kZBufferType,
  kFillMode,
  kShadeMode,
  kBlend,
  kCull,
  kCompare,
  kFogMode,
  kStencilOp,
  kMaterialColorSource,
  kVertexBlend,
  kPatchEdgeStyle,
  kDebugMonitorToken,
  kBlendOp,
  kStateTableCount,
};
const StateNameTable& GetStateNameTable(StateTable table);

D3DTEXTURESTAGESTATETYPE LookupTextureStageState(const std::string& name, std::string& expected);
D3DSAMPLERSTATETYPE LookupSamplerState(const std::string& name, std::string& expected);
D3DRENDERSTATETYPE LookupRenderState(const std::string& name, std::string& expected);
D3DTRANSFORMSTATETYPE LookupTransform(const std::string& name, std::string& expected);

DWORD ParseTextureStageValue(D3DTEXTURESTAGESTATETYPE state, const std::string& text, std::string& expected);
DWORD ParseSamplerValue(D3DSAMPLERSTATETYPE state, const std::string& text, std::string& expected);
DWORD ParseRenderStateValue(D3DRENDERSTATETYPE state, const std::string& text, std::string& expected);
