/*
 * Turns Direct3D 9 effect state names and their symbolic values, given as text, into the numbers
 * the D3D9 API takes. A state name is matched against one static table, whose row gives the kind
 * of state, its D3D constant and the kind of value it takes. That value kind then picks the name
 * table in which a word such as LESSEQUAL is resolved. The second step needs the kind from the
 * first because the same word has different numbers in different tables. Both searches are linear,
 * ignore case and report a miss through the return value, and the tables are constant, so no state
 * is carried between calls.
 */
#include "effect/states.h"

#include <strings.h>

#include <utility>

namespace effect {
namespace {

using SK = StateKind;
using VK = ValueKind;

// A row holds the effect-file name, the state category, the D3D constant and the value kind.
// "ZFunc", for example, yields D3DRS_ZFUNC with kind Cmp, under which "LESSEQUAL" resolves to 4.
// Constants overlap between categories, since render, stage and sampler states are separate D3D
// enums, so the number means nothing without its category. Rows for textures, samplers, shaders
// and shader constants carry 0 because the category alone identifies them. The three spellings of
// each shader constant state are aliases with identical contents. D3DTS_TEXTURE0 is the first of
// eight consecutive texture transforms.
const StateInfo kStates[] = {
    {"ZEnable", SK::Render, D3DRS_ZENABLE, VK::ZBuffer},
    {"FillMode", SK::Render, D3DRS_FILLMODE, VK::Fill},
    {"ShadeMode", SK::Render, D3DRS_SHADEMODE, VK::Shade},
    {"ZWriteEnable", SK::Render, D3DRS_ZWRITEENABLE, VK::Bool},
    {"AlphaTestEnable", SK::Render, D3DRS_ALPHATESTENABLE, VK::Bool},
    {"LastPixel", SK::Render, D3DRS_LASTPIXEL, VK::Bool},
    {"SrcBlend", SK::Render, D3DRS_SRCBLEND, VK::Blend},
    {"DestBlend", SK::Render, D3DRS_DESTBLEND, VK::Blend},
    {"CullMode", SK::Render, D3DRS_CULLMODE, VK::Cull},
    {"ZFunc", SK::Render, D3DRS_ZFUNC, VK::Cmp},
    {"AlphaRef", SK::Render, D3DRS_ALPHAREF, VK::Int},
    {"AlphaFunc", SK::Render, D3DRS_ALPHAFUNC, VK::Cmp},
    {"DitherEnable", SK::Render, D3DRS_DITHERENABLE, VK::Bool},
    {"AlphaBlendEnable", SK::Render, D3DRS_ALPHABLENDENABLE, VK::Bool},
    {"FogEnable", SK::Render, D3DRS_FOGENABLE, VK::Bool},
    {"SpecularEnable", SK::Render, D3DRS_SPECULARENABLE, VK::Bool},
    {"FogColor", SK::Render, D3DRS_FOGCOLOR, VK::Int},
    {"FogTableMode", SK::Render, D3DRS_FOGTABLEMODE, VK::Fog},
    {"FogStart", SK::Render, D3DRS_FOGSTART, VK::Float},
    {"FogEnd", SK::Render, D3DRS_FOGEND, VK::Float},
    {"FogDensity", SK::Render, D3DRS_FOGDENSITY, VK::Float},
    {"RangeFogEnable", SK::Render, D3DRS_RANGEFOGENABLE, VK::Bool},
    {"StencilEnable", SK::Render, D3DRS_STENCILENABLE, VK::Bool},
    {"StencilFail", SK::Render, D3DRS_STENCILFAIL, VK::StencilOp},
    {"StencilZFail", SK::Render, D3DRS_STENCILZFAIL, VK::StencilOp},
    {"StencilPass", SK::Render, D3DRS_STENCILPASS, VK::StencilOp},
    {"StencilFunc", SK::Render, D3DRS_STENCILFUNC, VK::Cmp},
    {"StencilRef", SK::Render, D3DRS_STENCILREF, VK::Int},
    {"StencilMask", SK::Render, D3DRS_STENCILMASK, VK::Int},
    {"StencilWriteMask", SK::Render, D3DRS_STENCILWRITEMASK, VK::Int},
    {"TextureFactor", SK::Render, D3DRS_TEXTUREFACTOR, VK::Int},
    {"Wrap0", SK::Render, D3DRS_WRAP0, VK::Int},
    {"Wrap1", SK::Render, D3DRS_WRAP1, VK::Int},
    {"Wrap2", SK::Render, D3DRS_WRAP2, VK::Int},
    {"Wrap3", SK::Render, D3DRS_WRAP3, VK::Int},
    {"Clipping", SK::Render, D3DRS_CLIPPING, VK::Bool},
    {"Lighting", SK::Render, D3DRS_LIGHTING, VK::Bool},
    {"Ambient", SK::Render, D3DRS_AMBIENT, VK::Int},
    {"FogVertexMode", SK::Render, D3DRS_FOGVERTEXMODE, VK::Fog},
    {"ColorVertex", SK::Render, D3DRS_COLORVERTEX, VK::Bool},
    {"LocalViewer", SK::Render, D3DRS_LOCALVIEWER, VK::Bool},
    {"NormalizeNormals", SK::Render, D3DRS_NORMALIZENORMALS, VK::Bool},
    {"DiffuseMaterialSource", SK::Render, D3DRS_DIFFUSEMATERIALSOURCE, VK::MaterialSource},
    {"SpecularMaterialSource", SK::Render, D3DRS_SPECULARMATERIALSOURCE, VK::MaterialSource},
    {"AmbientMaterialSource", SK::Render, D3DRS_AMBIENTMATERIALSOURCE, VK::MaterialSource},
    {"EmissiveMaterialSource", SK::Render, D3DRS_EMISSIVEMATERIALSOURCE, VK::MaterialSource},
    {"VertexBlend", SK::Render, D3DRS_VERTEXBLEND, VK::VertexBlend},
    {"ClipPlaneEnable", SK::Render, D3DRS_CLIPPLANEENABLE, VK::Int},
    {"PointSize", SK::Render, D3DRS_POINTSIZE, VK::Float},
    {"PointSize_Min", SK::Render, D3DRS_POINTSIZE_MIN, VK::Float},
    {"PointSpriteEnable", SK::Render, D3DRS_POINTSPRITEENABLE, VK::Bool},
    {"PointScaleEnable", SK::Render, D3DRS_POINTSCALEENABLE, VK::Bool},
    {"PointScale_A", SK::Render, D3DRS_POINTSCALE_A, VK::Float},
    {"PointScale_B", SK::Render, D3DRS_POINTSCALE_B, VK::Float},
    {"PointScale_C", SK::Render, D3DRS_POINTSCALE_C, VK::Float},
    {"MultiSampleAntialias", SK::Render, D3DRS_MULTISAMPLEANTIALIAS, VK::Bool},
    {"MultiSampleMask", SK::Render, D3DRS_MULTISAMPLEMASK, VK::Int},
    {"PointSize_Max", SK::Render, D3DRS_POINTSIZE_MAX, VK::Float},
    {"IndexedVertexBlendEnable", SK::Render, D3DRS_INDEXEDVERTEXBLENDENABLE, VK::Bool},
    {"ColorWriteEnable", SK::Render, D3DRS_COLORWRITEENABLE, VK::ColorWrite},
    {"ColorWriteEnable1", SK::Render, D3DRS_COLORWRITEENABLE1, VK::ColorWrite},
    {"ColorWriteEnable2", SK::Render, D3DRS_COLORWRITEENABLE2, VK::ColorWrite},
    {"ColorWriteEnable3", SK::Render, D3DRS_COLORWRITEENABLE3, VK::ColorWrite},
    {"TweenFactor", SK::Render, D3DRS_TWEENFACTOR, VK::Float},
    {"BlendOp", SK::Render, D3DRS_BLENDOP, VK::BlendOp},
    {"ScissorTestEnable", SK::Render, D3DRS_SCISSORTESTENABLE, VK::Bool},
    {"SlopeScaleDepthBias", SK::Render, D3DRS_SLOPESCALEDEPTHBIAS, VK::Float},
    {"AntialiasedLineEnable", SK::Render, D3DRS_ANTIALIASEDLINEENABLE, VK::Bool},
    {"TwoSidedStencilMode", SK::Render, D3DRS_TWOSIDEDSTENCILMODE, VK::Bool},
    {"BlendFactor", SK::Render, D3DRS_BLENDFACTOR, VK::Int},
    {"SRGBWriteEnable", SK::Render, D3DRS_SRGBWRITEENABLE, VK::Bool},
    {"DepthBias", SK::Render, D3DRS_DEPTHBIAS, VK::Float},
    {"SeparateAlphaBlendEnable", SK::Render, D3DRS_SEPARATEALPHABLENDENABLE, VK::Bool},
    {"SrcBlendAlpha", SK::Render, D3DRS_SRCBLENDALPHA, VK::Blend},
    {"DestBlendAlpha", SK::Render, D3DRS_DESTBLENDALPHA, VK::Blend},
    {"BlendOpAlpha", SK::Render, D3DRS_BLENDOPALPHA, VK::BlendOp},
    {"ColorOp", SK::Stage, D3DTSS_COLOROP, VK::TextureOp},
    {"ColorArg0", SK::Stage, D3DTSS_COLORARG0, VK::TextureArg},
    {"ColorArg1", SK::Stage, D3DTSS_COLORARG1, VK::TextureArg},
    {"ColorArg2", SK::Stage, D3DTSS_COLORARG2, VK::TextureArg},
    {"AlphaOp", SK::Stage, D3DTSS_ALPHAOP, VK::TextureOp},
    {"AlphaArg0", SK::Stage, D3DTSS_ALPHAARG0, VK::TextureArg},
    {"AlphaArg1", SK::Stage, D3DTSS_ALPHAARG1, VK::TextureArg},
    {"AlphaArg2", SK::Stage, D3DTSS_ALPHAARG2, VK::TextureArg},
    {"ResultArg", SK::Stage, D3DTSS_RESULTARG, VK::TextureArg},
    {"BumpEnvMat00", SK::Stage, D3DTSS_BUMPENVMAT00, VK::Float},
    {"BumpEnvMat01", SK::Stage, D3DTSS_BUMPENVMAT01, VK::Float},
    {"BumpEnvMat10", SK::Stage, D3DTSS_BUMPENVMAT10, VK::Float},
    {"BumpEnvMat11", SK::Stage, D3DTSS_BUMPENVMAT11, VK::Float},
    {"BumpEnvLScale", SK::Stage, D3DTSS_BUMPENVLSCALE, VK::Float},
    {"BumpEnvLOffset", SK::Stage, D3DTSS_BUMPENVLOFFSET, VK::Float},
    {"TexCoordIndex", SK::Stage, D3DTSS_TEXCOORDINDEX, VK::TexCoordIndex},
    {"TextureTransformFlags", SK::Stage, D3DTSS_TEXTURETRANSFORMFLAGS, VK::TransformFlags},
    {"AddressU", SK::Sampler, D3DSAMP_ADDRESSU, VK::Address},
    {"AddressV", SK::Sampler, D3DSAMP_ADDRESSV, VK::Address},
    {"AddressW", SK::Sampler, D3DSAMP_ADDRESSW, VK::Address},
    {"BorderColor", SK::Sampler, D3DSAMP_BORDERCOLOR, VK::Int},
    {"MagFilter", SK::Sampler, D3DSAMP_MAGFILTER, VK::Filter},
    {"MinFilter", SK::Sampler, D3DSAMP_MINFILTER, VK::Filter},
    {"MipFilter", SK::Sampler, D3DSAMP_MIPFILTER, VK::Filter},
    {"MipMapLodBias", SK::Sampler, D3DSAMP_MIPMAPLODBIAS, VK::Float},
    {"MaxMipLevel", SK::Sampler, D3DSAMP_MAXMIPLEVEL, VK::Int},
    {"MaxAnisotropy", SK::Sampler, D3DSAMP_MAXANISOTROPY, VK::Int},
    {"SRGBTexture", SK::Sampler, D3DSAMP_SRGBTEXTURE, VK::Bool},
    {"Texture", SK::Texture, 0, VK::Object},
    {"Sampler", SK::SamplerObject, 0, VK::Object},
    {"VertexShader", SK::VertexShader, 0, VK::Shader},
    {"PixelShader", SK::PixelShader, 0, VK::Shader},
    {"VertexShaderConstantF", SK::VertexConstF, 0, VK::Vector},
    {"VertexShaderConstant", SK::VertexConstF, 0, VK::Vector},
    {"VertexShaderConstant4", SK::VertexConstF, 0, VK::Vector},
    {"PixelShaderConstantF", SK::PixelConstF, 0, VK::Vector},
    {"PixelShaderConstant", SK::PixelConstF, 0, VK::Vector},
    {"PixelShaderConstant4", SK::PixelConstF, 0, VK::Vector},
    {"WorldTransform", SK::Transform, D3DTS_WORLD, VK::Matrix},
    {"ViewTransform", SK::Transform, D3DTS_VIEW, VK::Matrix},
    {"ProjectionTransform", SK::Transform, D3DTS_PROJECTION, VK::Matrix},
    {"TextureTransform", SK::Transform, D3DTS_TEXTURE0, VK::Matrix},
};

using Names = std::pair<const char*, DWORD>;

// Scans in order and stops at the first match, so a duplicate name later in a table would be
// unreachable. On a miss *value is left as it was, which lets a caller preset a default, but also
// means the result must be checked before the value is read. The pointer is written without a null
// check.
bool Lookup(const Names* names, size_t count, const std::string& name, DWORD* value) {
  // The comparison covers the whole word, so a prefix such as "SRC" does not match "SRCCOLOR", and
  // an expression such as "RED|GREEN" matches nothing.
  for (size_t i = 0; i < count; ++i)
    if (strcasecmp(names[i].first, name.c_str()) == 0) {
      *value = names[i].second;
      return true;
    }
  return false;
}

// Takes name and value from the scope where it is expanded, so it works only inside a function
// that has both. The argument must be a real array: with a pointer, sizeof would give the
// pointer's size and the count would be wrong. For the cull table the count comes to 3.
#define LOOKUP(table) Lookup(table, sizeof(table) / sizeof(table[0]), name, value)

}  // namespace

// The returned pointer refers to a row of the static table, so it stays valid for the life of the
// program and must not be freed. An unknown or empty name gives null, which callers have to test
// for.
const StateInfo* FindState(const std::string& name) {
  // Iterating by reference matters here: with a by-value loop variable, &s would point at a local
  // copy that is gone after the return.
  for (const StateInfo& s : kStates)
    if (strcasecmp(s.name, name.c_str()) == 0) return &s;
  return nullptr;
}

// Resolves a single word per call, so a combination of flags has to be split by the caller and the
// results ORed together. Success is told by the return value, not by *value, because 0 is a valid
// result for names such as FALSE or the fog mode NONE.
bool NamedValue(ValueKind kind, const std::string& name, DWORD* value) {
  // Serves both the Bool kind and the fallback at the end of the switch.
  static const Names boolean[] = {{"TRUE", 1}, {"FALSE", 0}};
  static const Names zbuffer[] = {{"TRUE", 1}, {"FALSE", 0}, {"USEW", 2}};
  static const Names fill[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
  static const Names shade[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
  // ZERO is 1 here but 2 among the stencil operations, one of the clashes that rule out a single
  // merged table.
  static const Names blend[] = {{"ZERO", 1},         {"ONE", 2},          {"SRCCOLOR", 3},     {"INVSRCCOLOR", 4},
                                {"SRCALPHA", 5},     {"INVSRCALPHA", 6},  {"DESTALPHA", 7},    {"INVDESTALPHA", 8},
                                {"DESTCOLOR", 9},    {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                                {"BOTHINVSRCALPHA", 13}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}};
  // NONE is 1 for culling, while for fog and filters it is 0.
  static const Names cull[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
  static const Names cmp[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                              {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
  static const Names fog[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
  static const Names stencil[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                  {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
  static const Names material[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
  static const Names blendOp[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
  // These are bits, not consecutive codes: RED, GREEN and BLUE ORed together give 7, and adding
  // ALPHA gives 15.
  static const Names colorWrite[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8}};
  // DISABLE is 1 for a texture operation, but 0 for transform flags and vertex blending.
  static const Names textureOp[] = {
      {"DISABLE", 1},           {"SELECTARG1", 2},          {"SELECTARG2", 3},
      {"MODULATE", 4},          {"MODULATE2X", 5},          {"MODULATE4X", 6},
      {"ADD", 7},               {"ADDSIGNED", 8},           {"ADDSIGNED2X", 9},
      {"SUBTRACT", 10},         {"ADDSMOOTH", 11},          {"BLENDDIFFUSEALPHA", 12},
      {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},  {"BLENDTEXTUREALPHAPM", 15},
      {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17},       {"MODULATEALPHA_ADDCOLOR", 18},
      {"MODULATECOLOR_ADDALPHA", 19}, {"MODULATEINVALPHA_ADDCOLOR", 20}, {"MODULATEINVCOLOR_ADDALPHA", 21},
      {"BUMPENVMAP", 22},       {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24},
      {"MULTIPLYADD", 25},      {"LERP", 26}};
  // The entries up to CONSTANT select a source, while COMPLEMENT and ALPHAREPLICATE are modifier
  // bits to be ORed onto one. TEXTURE with COMPLEMENT is 2 | 16 = 18.
  static const Names textureArg[] = {{"DIFFUSE", 0}, {"CURRENT", 1},  {"TEXTURE", 2},       {"TFACTOR", 3},
                                     {"SPECULAR", 4}, {"TEMP", 5},    {"CONSTANT", 6},      {"COMPLEMENT", 16},
                                     {"ALPHAREPLICATE", 32}};
  // The generation modes sit above the low 16 bits, which leaves those free for a texture
  // coordinate set index. CAMERASPACENORMAL combined with index 1 is 0x10001.
  static const Names texCoord[] = {{"PASSTHRU", 0}, {"CAMERASPACENORMAL", 0x10000},
                                   {"CAMERASPACEPOSITION", 0x20000}, {"CAMERASPACEREFLECTIONVECTOR", 0x30000},
                                   {"SPHEREMAP", 0x40000}};
  // PROJECTED is a flag added to a count, so COUNT3 with PROJECTED is 3 | 256 = 259.
  static const Names transformFlags[] = {{"DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3},
                                         {"COUNT4", 4},  {"PROJECTED", 256}};
  static const Names address[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
  // The numbers jump from 3 to 6, so a value must not be derived from an entry's position in the
  // table.
  static const Names filter[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3},
                                 {"PYRAMIDALQUAD", 6}, {"GAUSSIANQUAD", 7}};
  // 0WEIGHTS is 256 because 0 already means DISABLE. Several of these names start with a digit, so
  // they are not valid C identifiers, and the caller must pass them in as one whole word.
  static const Names vertexBlend[] = {{"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2}, {"3WEIGHTS", 3},
                                      {"TWEENING", 255}, {"0WEIGHTS", 256}};
  switch (kind) {
    case ValueKind::Bool: return LOOKUP(boolean);
    case ValueKind::ZBuffer: return LOOKUP(zbuffer);
    case ValueKind::Fill: return LOOKUP(fill);
    case ValueKind::Shade: return LOOKUP(shade);
    case ValueKind::Blend: return LOOKUP(blend);
    case ValueKind::Cull: return LOOKUP(cull);
    case ValueKind::Cmp: return LOOKUP(cmp);
    case ValueKind::Fog: return LOOKUP(fog);
    case ValueKind::StencilOp: return LOOKUP(stencil);
    case ValueKind::MaterialSource: return LOOKUP(material);
    case ValueKind::BlendOp: return LOOKUP(blendOp);
    case ValueKind::ColorWrite: return LOOKUP(colorWrite);
    case ValueKind::TextureOp: return LOOKUP(textureOp);
    case ValueKind::TextureArg: return LOOKUP(textureArg);
    case ValueKind::TexCoordIndex: return LOOKUP(texCoord);
    case ValueKind::TransformFlags: return LOOKUP(transformFlags);
    case ValueKind::Address: return LOOKUP(address);
    case ValueKind::Filter: return LOOKUP(filter);
    case ValueKind::VertexBlend: return LOOKUP(vertexBlend);
    // Kinds without a name table, such as Int, Float, Vector and Object, accept just TRUE and
    // FALSE here. The result is the integer 1 or 0 even for Float, not the bit pattern of 1.0f. A
    // newly added kind also lands here until it gets its own case, and the default label keeps the
    // usual compiler warning about unhandled enum values from appearing.
    default: return LOOKUP(boolean);
  }
}

}  // namespace effect
