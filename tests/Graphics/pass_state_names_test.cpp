/*
 * Checks the tables that turn state names and value texts into Direct3D 9 numbers, together with
 * the lists of accepted words handed back when a text is refused. The first test goes from a name
 * to a state constant, the second from a state and a text to the number to set, and the third
 * compares the tables themselves with the platform's constants. Lookups and parsers share one
 * convention: the result is the return value, and a refusal gives 0 and puts the accepted forms
 * into the caller's string.
 */
#include "PassStateNames.h"

#include <gtest/gtest.h>

#include <cstring>

#include "MathUtils.h"

namespace {

// A name is matched after upper-casing, so ColorOp, colorop and COLOROP find the same entry.
// Nothing else is normalised: the blank in "Color Op" stays and makes the name unknown. "Constant"
// is refused too, although Direct3D has a D3DTSS_CONSTANT, because the table holds just the 17
// names listed in the refusal text.
TEST(PassStateNames, StateNamesCompareUpperCasedAndWhole) {
  const struct {
    const char* name;
    // The state constant, or 0 for a refused name. The texture stage states start at 1 with
    // D3DTSS_COLOROP, so 0 is free to mean not found.
    DWORD value;
    // Empty for a name that is found. After a refusal it is the complete list in alphabetical
    // order, joined by a comma and a blank, so a name added to the table changes both long
    // strings.
    const char* expected;
  } cases[] = {
      {"ColorOp", D3DTSS_COLOROP, ""},
      {"colorop", D3DTSS_COLOROP, ""},
      {"COLOROP", D3DTSS_COLOROP, ""},
      {"Color Op", 0, "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, "
                      "BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, "
                      "RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS"},
      {"Constant", 0, "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, "
                      "BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, "
                      "RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS"},
  };
  for (const auto& c : cases) {
    // A new string for each row, because a lookup appends to what it is given and the list left by
    // one row would show up in the next.
    std::string expected;
    EXPECT_EQ(static_cast<DWORD>(LookupTextureStageState(c.name, expected)), c.value) << c.name;
    EXPECT_EQ(expected, c.expected) << c.name;
  }
  // Text already in the string shows that a refusal appends and does not overwrite, so a caller
  // can put its own message in front of the list.
  std::string expected = "before: ";
  // World is refused because the transform table holds just VIEW, PROJECTION and TEXTURE0 to
  // TEXTURE7.
  EXPECT_EQ(LookupTransform("World", expected), 0);
  EXPECT_EQ(expected, "before: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, "
                      "TEXTURE7, VIEW");
  // Emptied so that the last check speaks for the two lookups that follow and not for the World
  // text.
  expected.clear();
  EXPECT_EQ(LookupSamplerState("maxanisotropy", expected), D3DSAMP_MAXANISOTROPY);
  // Table names leave out the underscore of the constant: PointSizeMin becomes POINTSIZEMIN, which
  // stands for D3DRS_POINTSIZE_MIN. As whole names are compared, POINTSIZE_MIN would not match.
  EXPECT_EQ(LookupRenderState("PointSizeMin", expected), D3DRS_POINTSIZE_MIN);
  EXPECT_EQ(expected, "");
}

// The state decides how its text is read: as a name from a table, a number, a float kept as its
// bit pattern, or TRUE and FALSE. The same text can therefore be good for one state and refused by
// another. "True" gives D3DZB_TRUE for ZENABLE and 1 for ALPHABLENDENABLE but is refused by
// ALPHAREF, while "1" is refused by both ZENABLE and ALPHABLENDENABLE.
TEST(PassStateNames, ValuesAreReadInTheFormOfTheirState) {
  // The argument names in the order a refusal lists them. Modifiers such as D3DTA_COMPLEMENT are
  // not among them and cannot be joined on, so Texture|Complement is refused as a whole rather
  // than read as Texture.
  const char* const kArgs = "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR";
  const struct {
    // Chooses the parser in the loop below. A row with another letter would call none of them and
    // keep the value 0 and the empty string.
    char kind;  // t: texture stage, s: sampler, r: render state
    // A plain DWORD because the three kinds of state have different enum types; the loop casts it
    // back to the type its parser takes.
    DWORD state;
    // Combined flags match as one name in a fixed order: Count2|Projected is an entry of its
    // table, Projected|Count2 is not. Numbers for ALPHAREF follow the C prefixes, so "010" is
    // octal and gives 8, while "0x80" and "128" both give 128. A number can also say what the
    // names cannot: "0x10001" for TEXCOORDINDEX joins D3DTSS_TCI_CAMERASPACENORMAL, 0x10000, with
    // coordinate set 1.
    const char* text;
    // Float states hold the bits of the float, not a rounded number: -0.5 has sign 1, exponent
    // field 126 and no fraction, which makes 0xBF000000. MAXANISOTROPY is an integer state, so
    // "4.5" loses its fraction and gives 4.
    DWORD value;
    // The accepted forms after a refusal, otherwise empty. The last row expects 0 with an empty
    // text, so an empty string alone does not prove that the text was understood.
    const char* expected;
  } cases[] = {
      {'t', D3DTSS_COLOROP, "modulate2x", D3DTOP_MODULATE2X, ""},
      {'t', D3DTSS_COLORARG1, "Texture", D3DTA_TEXTURE, ""},
      {'t', D3DTSS_COLORARG1, "Texture|Complement", 0, kArgs},
      {'t', D3DTSS_TEXTURETRANSFORMFLAGS, "Count2|Projected", D3DTTFF_COUNT2 | D3DTTFF_PROJECTED, ""},
      {'t', D3DTSS_TEXTURETRANSFORMFLAGS, "Projected|Count2", 0,
       "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, COUNT4|PROJECTED, "
       "DISABLE, PROJECTED"},
      {'t', D3DTSS_TEXCOORDINDEX, "0x10001", 0x10001, ""},
      {'t', D3DTSS_TEXCOORDINDEX, "2", 2, ""},
      {'t', D3DTSS_TEXCOORDINDEX, "CameraSpaceReflectionVector", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, ""},
      {'t', D3DTSS_TEXCOORDINDEX, "x", 0,
       "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
      {'t', D3DTSS_BUMPENVMAT00, "0.25", FloatBits(0.25f), ""},
      {'t', D3DTSS_BUMPENVMAT00, "quarter", 0, "float number"},
      {'s', D3DSAMP_MIPMAPLODBIAS, "-0.5", 0xBF000000, ""},
      {'s', D3DSAMP_BORDERCOLOR, "0xFF000000", 0xFF000000, ""},
      {'s', D3DSAMP_MAXANISOTROPY, "4.5", 4, ""},
      {'s', D3DSAMP_ADDRESSU, "Clamp", D3DTADDRESS_CLAMP, ""},
      {'s', D3DSAMP_MINFILTER, "Bilinear", 0, "ANISOTROPIC, LINEAR, NONE, POINT"},
      {'r', D3DRS_ZENABLE, "True", D3DZB_TRUE, ""},
      {'r', D3DRS_ZENABLE, "1", 0, "FALSE, TRUE, USEW"},
      {'r', D3DRS_ALPHABLENDENABLE, "1", 0, "TRUE or FALSE"},
      {'r', D3DRS_ALPHABLENDENABLE, "true", 1, ""},
      {'r', D3DRS_ALPHAREF, "010", 8, ""},
      {'r', D3DRS_ALPHAREF, "0x80", 128, ""},
      {'r', D3DRS_ALPHAREF, "128", 128, ""},
      {'r', D3DRS_ALPHAREF, "True", 0, "dec or hex number"},
      {'r', D3DRS_DEPTHBIAS, "-0.0001", FloatBits(-0.0001f), ""},
      {'r', D3DRS_SRCBLEND, "InvSrcAlpha", D3DBLEND_INVSRCALPHA, ""},
      {'r', D3DRS_SRCBLEND, "Half", 0,
       "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, INVSRCALPHA, INVSRCCOLOR, "
       "ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO"},
      {'r', D3DRS_VERTEXBLEND, "0Weights", D3DVBF_0WEIGHTS, ""},
      {'r', D3DRS_SEPARATEALPHABLENDENABLE, "True", 0, ""},  // a state without a form
  };
  for (const auto& c : cases) {
    std::string expected;
    // Zero is also a proper result, for example for D3DTA_DIFFUSE or D3DTTFF_DISABLE, so the value
    // alone cannot show a refusal and the string has to be checked with it.
    DWORD value = 0;
    if (c.kind == 't') value = ParseTextureStageValue(static_cast<D3DTEXTURESTAGESTATETYPE>(c.state), c.text, expected);
    if (c.kind == 's') value = ParseSamplerValue(static_cast<D3DSAMPLERSTATETYPE>(c.state), c.text, expected);
    if (c.kind == 'r') value = ParseRenderStateValue(static_cast<D3DRENDERSTATETYPE>(c.state), c.text, expected);
    // A failing row is named by kind, state number and text, because several rows share a state
    // and differ just in the text.
    EXPECT_EQ(value, c.value) << c.kind << c.state << " " << c.text;
    EXPECT_EQ(expected, c.expected) << c.kind << c.state << " " << c.text;
  }
}

// Every name of every table against the platform's constant of that name.
TEST(PassStateNames, EveryEntryHasTheValueOfItsConstant) {
// Writes one row. The cast to int64_t brings constants of many enum types and macros to one type,
// and its parentheses keep a pair such as D3DTTFF_COUNT1 | D3DTTFF_PROJECTED together. The name is
// spelled out and not made from the constant, as the two can differ: MODULATEALPHAADDCOLOR stands
// for D3DTOP_MODULATEALPHA_ADDCOLOR.
#define E(table, name, constant) {table, name, static_cast<int64_t>(constant)}
  const struct {
    // Needed beside the name, since one name can have different values in different tables:
    // DISABLE is 1 in kTextureOps but 0 in kTextureTransformFlags.
    StateTable table;
    // Must be the key exactly as stored, in upper case, because this test searches the table
    // directly and bypasses the upper-casing of the lookups.
    const char* name;
    int64_t value;
  } entries[] = {
      E(kTextureStageStates, "COLOROP", D3DTSS_COLOROP), E(kTextureStageStates, "COLORARG1", D3DTSS_COLORARG1),
      E(kTextureStageStates, "COLORARG2", D3DTSS_COLORARG2), E(kTextureStageStates, "ALPHAOP", D3DTSS_ALPHAOP),
      E(kTextureStageStates, "ALPHAARG1", D3DTSS_ALPHAARG1), E(kTextureStageStates, "ALPHAARG2", D3DTSS_ALPHAARG2),
      E(kTextureStageStates, "BUMPENVMAT00", D3DTSS_BUMPENVMAT00),
      E(kTextureStageStates, "BUMPENVMAT01", D3DTSS_BUMPENVMAT01),
      E(kTextureStageStates, "BUMPENVMAT10", D3DTSS_BUMPENVMAT10),
      E(kTextureStageStates, "BUMPENVMAT11", D3DTSS_BUMPENVMAT11),
      E(kTextureStageStates, "TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX),
      E(kTextureStageStates, "BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE),
      E(kTextureStageStates, "BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET),
      E(kTextureStageStates, "TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS),
      E(kTextureStageStates, "COLORARG0", D3DTSS_COLORARG0), E(kTextureStageStates, "ALPHAARG0", D3DTSS_ALPHAARG0),
      E(kTextureStageStates, "RESULTARG", D3DTSS_RESULTARG),
      E(kSamplerStates, "ADDRESSU", D3DSAMP_ADDRESSU), E(kSamplerStates, "ADDRESSV", D3DSAMP_ADDRESSV),
      E(kSamplerStates, "ADDRESSW", D3DSAMP_ADDRESSW), E(kSamplerStates, "BORDERCOLOR", D3DSAMP_BORDERCOLOR),
      E(kSamplerStates, "MAGFILTER", D3DSAMP_MAGFILTER), E(kSamplerStates, "MINFILTER", D3DSAMP_MINFILTER),
      E(kSamplerStates, "MIPFILTER", D3DSAMP_MIPFILTER), E(kSamplerStates, "MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS),
      E(kSamplerStates, "MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL), E(kSamplerStates, "MAXANISOTROPY", D3DSAMP_MAXANISOTROPY),
      E(kRenderStates, "ZENABLE", D3DRS_ZENABLE), E(kRenderStates, "FILLMODE", D3DRS_FILLMODE),
      E(kRenderStates, "SHADEMODE", D3DRS_SHADEMODE), E(kRenderStates, "ZWRITEENABLE", D3DRS_ZWRITEENABLE),
      E(kRenderStates, "ALPHATESTENABLE", D3DRS_ALPHATESTENABLE), E(kRenderStates, "LASTPIXEL", D3DRS_LASTPIXEL),
      E(kRenderStates, "SRCBLEND", D3DRS_SRCBLEND), E(kRenderStates, "DESTBLEND", D3DRS_DESTBLEND),
      E(kRenderStates, "CULLMODE", D3DRS_CULLMODE), E(kRenderStates, "ZFUNC", D3DRS_ZFUNC),
      E(kRenderStates, "ALPHAREF", D3DRS_ALPHAREF), E(kRenderStates, "ALPHAFUNC", D3DRS_ALPHAFUNC),
      E(kRenderStates, "DITHERENABLE", D3DRS_DITHERENABLE),
      E(kRenderStates, "ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE), E(kRenderStates, "FOGENABLE", D3DRS_FOGENABLE),
      E(kRenderStates, "SPECULARENABLE", D3DRS_SPECULARENABLE), E(kRenderStates, "FOGCOLOR", D3DRS_FOGCOLOR),
      E(kRenderStates, "FOGTABLEMODE", D3DRS_FOGTABLEMODE), E(kRenderStates, "FOGSTART", D3DRS_FOGSTART),
      E(kRenderStates, "FOGEND", D3DRS_FOGEND), E(kRenderStates, "FOGDENSITY", D3DRS_FOGDENSITY),
      E(kRenderStates, "RANGEFOGENABLE", D3DRS_RANGEFOGENABLE), E(kRenderStates, "STENCILENABLE", D3DRS_STENCILENABLE),
      E(kRenderStates, "STENCILFAIL", D3DRS_STENCILFAIL), E(kRenderStates, "STENCILZFAIL", D3DRS_STENCILZFAIL),
      E(kRenderStates, "STENCILPASS", D3DRS_STENCILPASS), E(kRenderStates, "STENCILFUNC", D3DRS_STENCILFUNC),
      E(kRenderStates, "STENCILREF", D3DRS_STENCILREF), E(kRenderStates, "STENCILMASK", D3DRS_STENCILMASK),
      E(kRenderStates, "STENCILWRITEMASK", D3DRS_STENCILWRITEMASK),
      E(kRenderStates, "TEXTUREFACTOR", D3DRS_TEXTUREFACTOR), E(kRenderStates, "WRAP0", D3DRS_WRAP0),
      E(kRenderStates, "WRAP1", D3DRS_WRAP1), E(kRenderStates, "WRAP2", D3DRS_WRAP2),
      E(kRenderStates, "WRAP3", D3DRS_WRAP3), E(kRenderStates, "WRAP4", D3DRS_WRAP4),
      E(kRenderStates, "WRAP5", D3DRS_WRAP5), E(kRenderStates, "WRAP6", D3DRS_WRAP6),
      E(kRenderStates, "WRAP7", D3DRS_WRAP7), E(kRenderStates, "CLIPPING", D3DRS_CLIPPING),
      E(kRenderStates, "LIGHTING", D3DRS_LIGHTING), E(kRenderStates, "AMBIENT", D3DRS_AMBIENT),
      E(kRenderStates, "FOGVERTEXMODE", D3DRS_FOGVERTEXMODE), E(kRenderStates, "COLORVERTEX", D3DRS_COLORVERTEX),
      E(kRenderStates, "LOCALVIEWER", D3DRS_LOCALVIEWER), E(kRenderStates, "NORMALIZENORMALS", D3DRS_NORMALIZENORMALS),
      E(kRenderStates, "DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE),
      E(kRenderStates, "SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE),
      E(kRenderStates, "AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE),
      E(kRenderStates, "EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE),
      E(kRenderStates, "VERTEXBLEND", D3DRS_VERTEXBLEND), E(kRenderStates, "CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE),
      E(kRenderStates, "POINTSIZE", D3DRS_POINTSIZE), E(kRenderStates, "POINTSIZEMIN", D3DRS_POINTSIZE_MIN),
      E(kRenderStates, "POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE),
      E(kRenderStates, "POINTSCALEENABLE", D3DRS_POINTSCALEENABLE), E(kRenderStates, "POINTSCALEA", D3DRS_POINTSCALE_A),
      E(kRenderStates, "POINTSCALEB", D3DRS_POINTSCALE_B), E(kRenderStates, "POINTSCALEC", D3DRS_POINTSCALE_C),
      E(kRenderStates, "MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS),
      E(kRenderStates, "MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK), E(kRenderStates, "PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE),
      E(kRenderStates, "DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN),
      E(kRenderStates, "POINTSIZEMAX", D3DRS_POINTSIZE_MAX),
      E(kRenderStates, "INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE),
      E(kRenderStates, "COLORWRITEENABLE", D3DRS_COLORWRITEENABLE), E(kRenderStates, "TWEENFACTOR", D3DRS_TWEENFACTOR),
      E(kRenderStates, "BLENDOP", D3DRS_BLENDOP), E(kRenderStates, "DEPTHBIAS", D3DRS_DEPTHBIAS),
      E(kTransforms, "VIEW", D3DTS_VIEW), E(kTransforms, "PROJECTION", D3DTS_PROJECTION),
      E(kTransforms, "TEXTURE0", D3DTS_TEXTURE0), E(kTransforms, "TEXTURE1", D3DTS_TEXTURE1),
      E(kTransforms, "TEXTURE2", D3DTS_TEXTURE2), E(kTransforms, "TEXTURE3", D3DTS_TEXTURE3),
      E(kTransforms, "TEXTURE4", D3DTS_TEXTURE4), E(kTransforms, "TEXTURE5", D3DTS_TEXTURE5),
      E(kTransforms, "TEXTURE6", D3DTS_TEXTURE6), E(kTransforms, "TEXTURE7", D3DTS_TEXTURE7),
      E(kTextureOps, "DISABLE", D3DTOP_DISABLE), E(kTextureOps, "SELECTARG1", D3DTOP_SELECTARG1),
      E(kTextureOps, "SELECTARG2", D3DTOP_SELECTARG2), E(kTextureOps, "MODULATE", D3DTOP_MODULATE),
      E(kTextureOps, "MODULATE2X", D3DTOP_MODULATE2X), E(kTextureOps, "MODULATE4X", D3DTOP_MODULATE4X),
      E(kTextureOps, "ADD", D3DTOP_ADD), E(kTextureOps, "ADDSIGNED", D3DTOP_ADDSIGNED),
      E(kTextureOps, "ADDSIGNED2X", D3DTOP_ADDSIGNED2X), E(kTextureOps, "SUBTRACT", D3DTOP_SUBTRACT),
      E(kTextureOps, "ADDSMOOTH", D3DTOP_ADDSMOOTH), E(kTextureOps, "BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA),
      E(kTextureOps, "BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA),
      E(kTextureOps, "BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA),
      E(kTextureOps, "BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM),
      E(kTextureOps, "BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA), E(kTextureOps, "PREMODULATE", D3DTOP_PREMODULATE),
      E(kTextureOps, "MODULATEALPHAADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR),
      E(kTextureOps, "MODULATECOLORADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA),
      E(kTextureOps, "MODULATEINVALPHAADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR),
      E(kTextureOps, "MODULATEINVCOLORADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA),
      E(kTextureOps, "BUMPENVMAP", D3DTOP_BUMPENVMAP), E(kTextureOps, "BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE),
      E(kTextureOps, "DOTPRODUCT3", D3DTOP_DOTPRODUCT3), E(kTextureOps, "MULTIPLYADD", D3DTOP_MULTIPLYADD),
      E(kTextureOps, "LERP", D3DTOP_LERP),
      E(kTextureArgs, "DIFFUSE", D3DTA_DIFFUSE), E(kTextureArgs, "CURRENT", D3DTA_CURRENT),
      E(kTextureArgs, "TEXTURE", D3DTA_TEXTURE), E(kTextureArgs, "TFACTOR", D3DTA_TFACTOR),
      E(kTextureArgs, "SPECULAR", D3DTA_SPECULAR), E(kTextureArgs, "TEMP", D3DTA_TEMP),
      E(kTextureArgs, "SELECTMASK", D3DTA_SELECTMASK),
      E(kTexCoordGeneration, "CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL),
      E(kTexCoordGeneration, "CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION),
      E(kTexCoordGeneration, "CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR),
      E(kTextureTransformFlags, "DISABLE", D3DTTFF_DISABLE), E(kTextureTransformFlags, "COUNT1", D3DTTFF_COUNT1),
      E(kTextureTransformFlags, "COUNT2", D3DTTFF_COUNT2), E(kTextureTransformFlags, "COUNT3", D3DTTFF_COUNT3),
      E(kTextureTransformFlags, "COUNT4", D3DTTFF_COUNT4), E(kTextureTransformFlags, "PROJECTED", D3DTTFF_PROJECTED),
      E(kTextureTransformFlags, "COUNT1|PROJECTED", D3DTTFF_COUNT1 | D3DTTFF_PROJECTED),
      E(kTextureTransformFlags, "COUNT2|PROJECTED", D3DTTFF_COUNT2 | D3DTTFF_PROJECTED),
      E(kTextureTransformFlags, "COUNT3|PROJECTED", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED),
      E(kTextureTransformFlags, "COUNT4|PROJECTED", D3DTTFF_COUNT4 | D3DTTFF_PROJECTED),
      E(kTextureAddress, "WRAP", D3DTADDRESS_WRAP), E(kTextureAddress, "MIRROR", D3DTADDRESS_MIRROR),
      E(kTextureAddress, "CLAMP", D3DTADDRESS_CLAMP), E(kTextureAddress, "BORDER", D3DTADDRESS_BORDER),
      E(kTextureAddress, "MIRRORONCE", D3DTADDRESS_MIRRORONCE),
      E(kTextureFilter, "NONE", D3DTEXF_NONE), E(kTextureFilter, "POINT", D3DTEXF_POINT),
      E(kTextureFilter, "LINEAR", D3DTEXF_LINEAR), E(kTextureFilter, "ANISOTROPIC", D3DTEXF_ANISOTROPIC),
      E(kZBufferType, "FALSE", D3DZB_FALSE), E(kZBufferType, "TRUE", D3DZB_TRUE), E(kZBufferType, "USEW", D3DZB_USEW),
      E(kFillMode, "POINT", D3DFILL_POINT), E(kFillMode, "WIREFRAME", D3DFILL_WIREFRAME),
      E(kFillMode, "SOLID", D3DFILL_SOLID),
      E(kShadeMode, "FLAT", D3DSHADE_FLAT), E(kShadeMode, "GOURAUD", D3DSHADE_GOURAUD),
      E(kShadeMode, "PHONG", D3DSHADE_PHONG),
      E(kBlend, "ZERO", D3DBLEND_ZERO), E(kBlend, "ONE", D3DBLEND_ONE), E(kBlend, "SRCCOLOR", D3DBLEND_SRCCOLOR),
      E(kBlend, "INVSRCCOLOR", D3DBLEND_INVSRCCOLOR), E(kBlend, "SRCALPHA", D3DBLEND_SRCALPHA),
      E(kBlend, "INVSRCALPHA", D3DBLEND_INVSRCALPHA), E(kBlend, "DESTALPHA", D3DBLEND_DESTALPHA),
      E(kBlend, "INVDESTALPHA", D3DBLEND_INVDESTALPHA), E(kBlend, "DESTCOLOR", D3DBLEND_DESTCOLOR),
      E(kBlend, "INVDESTCOLOR", D3DBLEND_INVDESTCOLOR), E(kBlend, "SRCALPHASAT", D3DBLEND_SRCALPHASAT),
      E(kBlend, "BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA), E(kBlend, "BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA),
      E(kCull, "NONE", D3DCULL_NONE), E(kCull, "CW", D3DCULL_CW), E(kCull, "CCW", D3DCULL_CCW),
      E(kCompare, "NEVER", D3DCMP_NEVER), E(kCompare, "LESS", D3DCMP_LESS), E(kCompare, "EQUAL", D3DCMP_EQUAL),
      E(kCompare, "LESSEQUAL", D3DCMP_LESSEQUAL), E(kCompare, "GREATER", D3DCMP_GREATER),
      E(kCompare, "NOTEQUAL", D3DCMP_NOTEQUAL), E(kCompare, "GREATEREQUAL", D3DCMP_GREATEREQUAL),
      E(kCompare, "ALWAYS", D3DCMP_ALWAYS),
      E(kFogMode, "NONE", D3DFOG_NONE), E(kFogMode, "EXP", D3DFOG_EXP), E(kFogMode, "EXP2", D3DFOG_EXP2),
      E(kFogMode, "LINEAR", D3DFOG_LINEAR),
      E(kStencilOp, "KEEP", D3DSTENCILOP_KEEP), E(kStencilOp, "ZERO", D3DSTENCILOP_ZERO),
      E(kStencilOp, "REPLACE", D3DSTENCILOP_REPLACE), E(kStencilOp, "INCRSAT", D3DSTENCILOP_INCRSAT),
      E(kStencilOp, "DECRSAT", D3DSTENCILOP_DECRSAT), E(kStencilOp, "INVERT", D3DSTENCILOP_INVERT),
      E(kStencilOp, "INCR", D3DSTENCILOP_INCR), E(kStencilOp, "DECR", D3DSTENCILOP_DECR),
      E(kMaterialColorSource, "MATERIAL", D3DMCS_MATERIAL), E(kMaterialColorSource, "COLOR1", D3DMCS_COLOR1),
      E(kMaterialColorSource, "COLOR2", D3DMCS_COLOR2),
      E(kVertexBlend, "DISABLE", D3DVBF_DISABLE), E(kVertexBlend, "1WEIGHTS", D3DVBF_1WEIGHTS),
      E(kVertexBlend, "2WEIGHTS", D3DVBF_2WEIGHTS), E(kVertexBlend, "3WEIGHTS", D3DVBF_3WEIGHTS),
      E(kVertexBlend, "TWEENING", D3DVBF_TWEENING), E(kVertexBlend, "0WEIGHTS", D3DVBF_0WEIGHTS),
      E(kPatchEdgeStyle, "DISCRETE", D3DPATCHEDGE_DISCRETE), E(kPatchEdgeStyle, "CONTINUOUS", D3DPATCHEDGE_CONTINUOUS),
      E(kDebugMonitorToken, "ENABLE", D3DDMT_ENABLE), E(kDebugMonitorToken, "DISABLE", D3DDMT_DISABLE),
      E(kBlendOp, "ADD", D3DBLENDOP_ADD), E(kBlendOp, "SUBTRACT", D3DBLENDOP_SUBTRACT),
      E(kBlendOp, "REVSUBTRACT", D3DBLENDOP_REVSUBTRACT), E(kBlendOp, "MIN", D3DBLENDOP_MIN),
      E(kBlendOp, "MAX", D3DBLENDOP_MAX),
  };
#undef E
  // Counts the rows found per table, starting at zero. StateTable values serve as indexes, so they
  // have to run from 0 to kStateTableCount - 1.
  size_t perTable[kStateTableCount] = {};
  for (const auto& e : entries) {
    const StateNameTable& table = GetStateNameTable(e.table);
    const auto it = table.find(e.name);
    // Has to be fatal, because the next line reads through the iterator, which is undefined at
    // end(). A missing name therefore ends the test before the sizes are compared.
    ASSERT_NE(it, table.end()) << e.table << " " << e.name;
    EXPECT_EQ(it->second, e.value) << e.table << " " << e.name;
    // Each counted row was found in its table, so a count equal to the table's size means that the
    // table holds no further name, as long as no row is listed twice. For kTransforms that is 2 +
    // 8 = 10 rows against 10 entries. A new table entry needs its row above, or the size check
    // fails.
    ++perTable[e.table];
  }
  // Nothing in a table that the list above does not name.
  for (int t = 0; t < kStateTableCount; ++t)
    EXPECT_EQ(GetStateNameTable(static_cast<StateTable>(t)).size(), perTable[t]) << t;
}

}  // namespace
