/*
 * Holds one constant array of Direct3D 9 render states and gives callers the whole array with its
 * length, the length of its named head, and a lookup by state. The order carries meaning: rows
 * with a name come first, so a position tells the two groups apart as well as a null name does.
 * Nothing writes to the table, so the pointers handed out stay good for the whole run and need no
 * release. Float states keep the float's bit pattern in the DWORD start value: 0x3F800000 is 1.0f
 * and 0x42800000 is 64.0f.
 */
#include "RenderStateTable.h"

namespace {

// Columns: state, name, the dump's spelling, start value, the dump's form, the documents' form, the
// value words.
const TRenderStateRow kRows[] = {
    {D3DRS_ZENABLE, "ZEnable", nullptr, 1, kDumpFlag, kDocNamed, kZBufferType},
    {D3DRS_FILLMODE, "FillMode", nullptr, D3DFILL_SOLID, kDumpNamed, kDocNamed, kFillMode},
    {D3DRS_SHADEMODE, "ShadeMode", nullptr, D3DSHADE_GOURAUD, kDumpNamed, kDocNamed, kShadeMode},
    {D3DRS_ZWRITEENABLE, "ZWriteEnable", nullptr, 1, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_ALPHATESTENABLE, "AlphaTestEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_LASTPIXEL, "LastPixel", nullptr, 1, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_SRCBLEND, "SrcBlend", nullptr, D3DBLEND_ONE, kDumpNamed, kDocNamed, kBlend},
    {D3DRS_DESTBLEND, "DestBlend", nullptr, D3DBLEND_ZERO, kDumpNamed, kDocNamed, kBlend},
    {D3DRS_CULLMODE, "CullMode", nullptr, D3DCULL_CCW, kDumpNamed, kDocNamed, kCull},
    {D3DRS_ZFUNC, "ZFunc", nullptr, D3DCMP_LESSEQUAL, kDumpNamed, kDocNamed, kCompare},
    {D3DRS_ALPHAREF, "AlphaRef", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_ALPHAFUNC, "AlphaFunc", nullptr, D3DCMP_ALWAYS, kDumpNamed, kDocNamed, kCompare},
    {D3DRS_DITHERENABLE, "DitherEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_FOGENABLE, "FogEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_SPECULARENABLE, "SpecularEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_FOGCOLOR, "FogColor", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_FOGTABLEMODE, "FogTableMode", nullptr, D3DFOG_NONE, kDumpNamed, kDocNamed, kFogMode},
    {D3DRS_FOGSTART, "FogStart", nullptr, 0, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_FOGEND, "FogEnd", nullptr, 0x3F800000, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_FOGDENSITY, "FogDensity", nullptr, 0x3F800000, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_RANGEFOGENABLE, "RangeFogEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_STENCILENABLE, "StencilEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_STENCILFAIL, "StencilFail", nullptr, D3DSTENCILOP_KEEP, kDumpNamed, kDocNamed, kStencilOp},
    {D3DRS_STENCILZFAIL, "StencilZFail", nullptr, D3DSTENCILOP_KEEP, kDumpNamed, kDocNamed, kStencilOp},
    {D3DRS_STENCILPASS, "StencilPass", nullptr, D3DSTENCILOP_KEEP, kDumpNamed, kDocNamed, kStencilOp},
    {D3DRS_STENCILFUNC, "StencilFunc", nullptr, D3DCMP_ALWAYS, kDumpNamed, kDocNamed, kCompare},
    {D3DRS_STENCILREF, "StencilRef", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_STENCILMASK, "StencilMask", nullptr, 0xFFFFFFFF, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_STENCILWRITEMASK, "StencilWriteMask", nullptr, 0xFFFFFFFF, kDumpHex, kDocInteger,
     kStateTableCount},
    {D3DRS_TEXTUREFACTOR, "TextureFactor", nullptr, 0xFFFFFFFF, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP0, "Wrap0", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP1, "Wrap1", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP2, "Wrap2", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP3, "Wrap3", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP4, "Wrap4", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP5, "Wrap5", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP6, "Wrap6", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_WRAP7, "Wrap7", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_CLIPPING, "Clipping", nullptr, 1, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_LIGHTING, "Lighting", nullptr, 1, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_AMBIENT, "Ambient", nullptr, 0, kDumpHex, kDocInteger, kStateTableCount},
    {D3DRS_FOGVERTEXMODE, "FogVertexMode", nullptr, D3DFOG_NONE, kDumpNamed, kDocNamed, kFogMode},
    {D3DRS_COLORVERTEX, "ColorVertex", nullptr, 1, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_LOCALVIEWER, "LocalViewer", nullptr, 1, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_NORMALIZENORMALS, "NormalizeNormals", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource", nullptr, D3DMCS_COLOR1, kDumpNamed, kDocNamed,
     kMaterialColorSource},
    {D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource", nullptr, D3DMCS_COLOR2, kDumpNamed, kDocNamed,
     kMaterialColorSource},
    {D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource", nullptr, D3DMCS_MATERIAL, kDumpNamed, kDocNamed,
     kMaterialColorSource},
    {D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource", nullptr, D3DMCS_MATERIAL, kDumpNamed, kDocNamed,
     kMaterialColorSource},
    {D3DRS_VERTEXBLEND, "VertexBlend", nullptr, D3DVBF_DISABLE, kDumpNamed, kDocNamed, kVertexBlend},
    {D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable", nullptr, 0, kDumpFlag, kDocInteger, kStateTableCount},
    {D3DRS_POINTSIZE, "PointSize", nullptr, 0x3F800000, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_POINTSIZE_MIN, "PointSizeMin", nullptr, 0x3F800000, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_POINTSPRITEENABLE, "PointSpriteEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_POINTSCALEENABLE, "PointScaleEnable", nullptr, 0, kDumpFlag, kDocBoolean, kStateTableCount},
    {D3DRS_POINTSCALE_A, "PointScaleA", nullptr, 0x3F800000, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_POINTSCALE_B, "PointScaleB", nullptr, 0, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_POINTSCALE_C, "PointScaleC", nullptr, 0, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_MULTISAMPLEANTIALIAS, "MultiSampleAntialias", "MultisampleAntialias", 1, kDumpFlag, kDocBoolean,
     kStateTableCount},
    {D3DRS_MULTISAMPLEMASK, "MultiSampleMask", "MustisampleMask", 0xFFFFFFFF, kDumpHex, kDocInteger,
     kStateTableCount},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle", nullptr, D3DPATCHEDGE_DISCRETE, kDumpNamed, kDocNamed,
     kPatchEdgeStyle},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken", nullptr, D3DDMT_ENABLE, kDumpFlag, kDocNamed,
     kDebugMonitorToken},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax", nullptr, 0x42800000, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable", nullptr, 0, kDumpFlag, kDocBoolean,
     kStateTableCount},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable", nullptr, 0xF, kDumpFlag, kDocInteger, kStateTableCount},
    {D3DRS_TWEENFACTOR, "TweenFactor", nullptr, 0, kDumpFloat, kDocFloat, kStateTableCount},
    {D3DRS_BLENDOP, "BlendOp", nullptr, D3DBLENDOP_ADD, kDumpNamed, kDocNamed, kBlendOp},
    {D3DRS_DEPTHBIAS, "DepthBias", nullptr, 0, kDumpHex, kDocFloat, kStateTableCount},
    {D3DRS_POSITIONDEGREE, nullptr, nullptr, D3DDEGREE_CUBIC, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_NORMALDEGREE, nullptr, nullptr, D3DDEGREE_LINEAR, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_MINTESSELLATIONLEVEL, nullptr, nullptr, 0x3F800000, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_MAXTESSELLATIONLEVEL, nullptr, nullptr, 0x3F800000, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_ADAPTIVETESS_W, nullptr, nullptr, 0x3F800000, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_CCW_STENCILFAIL, nullptr, nullptr, D3DSTENCILOP_KEEP, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_CCW_STENCILZFAIL, nullptr, nullptr, D3DSTENCILOP_KEEP, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_CCW_STENCILPASS, nullptr, nullptr, D3DSTENCILOP_KEEP, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_CCW_STENCILFUNC, nullptr, nullptr, D3DCMP_ALWAYS, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_COLORWRITEENABLE1, nullptr, nullptr, 0xF, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_COLORWRITEENABLE2, nullptr, nullptr, 0xF, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_COLORWRITEENABLE3, nullptr, nullptr, 0xF, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_BLENDFACTOR, nullptr, nullptr, 0xFFFFFFFF, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_SRCBLENDALPHA, nullptr, nullptr, D3DBLEND_ONE, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_DESTBLENDALPHA, nullptr, nullptr, D3DBLEND_ZERO, kDumpHex, kDocNone, kStateTableCount},
    {D3DRS_BLENDOPALPHA, nullptr, nullptr, D3DBLENDOP_ADD, kDumpHex, kDocNone, kStateTableCount},
};

// The split point of the table: indexes 0 to 68 are the named rows, from ZEnable to DepthBias, and
// 69 to 84 the others, from D3DRS_POSITIONDEGREE to D3DRS_BLENDOPALPHA. Nothing computes it, so a
// new named row must go in before D3DRS_POSITIONDEGREE and raise this number by one. A new row
// without a name goes after that point and raises the 16 below instead.
constexpr size_t kNamedRows = 69;
// Stops the build when rows are added or dropped and the numbers do not follow: 69 + 16 must equal
// the array's 85 rows. Only the total is compared, so which rows count as named rests on their
// order.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kNamedRows + 16, "69 named states and 16 start values");

}  // namespace

// The count covers both groups, 85 rows; a caller that needs names stops at
// GetNamedRenderStateCount, because m_szName is null from index 69 on. pCount may be null. The
// dump and document columns are set independently, so each must be read for its own purpose:
// DepthBias pairs kDumpHex with kDocFloat, and ZEnable pairs kDumpFlag with kDocNamed and the
// words of kZBufferType.
const TRenderStateRow* GetRenderStateRows(size_t* pCount) {
  if (pCount) *pCount = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}

// Serves as the exclusive upper bound of a loop over the named rows. It also sorts out a row found
// by state: its pointer minus GetRenderStateRows() is its index, and an index below this count
// means a named row. D3DRS_BLENDOP sits at 67 and has a name, D3DRS_BLENDOPALPHA at 84 and has
// none.
size_t GetNamedRenderStateCount() { return kNamedRows; }

// Returns the first row whose state number matches, so a state must have one row only; a second
// would never be reached. The result points into the static table, not to a copy.
const TRenderStateRow* FindRenderState(DWORD state) {
  // The walk is linear because the array is not sorted as a whole: state numbers rise within each
  // group, but DepthBias, state 195, is followed by D3DRS_POSITIONDEGREE, state 172. A binary
  // search could miss rows.
  for (const TRenderStateRow& row : kRows)
    if (static_cast<DWORD>(row.m_State) == state) return &row;
  // Reached for a Direct3D state without a row, such as D3DRS_SCISSORTESTENABLE, and for a number
  // that is no state at all, so callers must test the result before reading a column.
  return nullptr;
}
