/*
 * Turns the words of a textual pass description into Direct3D 9 numbers: names of states and
 * transforms into their enum values, and the text of a state's value into the DWORD the device
 * takes. A state's value goes through two steps: one of the form functions decides how that
 * state's text is written, then ReadValue reads it that way, through a name table where the form
 * calls for one. The tables are built on first use, keyed in upper case and shared by the whole
 * process. Failure is reported through the expected string, which receives a description of what
 * would have been accepted, while the returned number is 0.
 */
#include "PassStateNames.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "RenderStateTable.h"

namespace {

// One row of a literal name table. The name must be written in upper case, because Lookup raises
// the text it searches for and then compares exactly.
struct Entry {
  const char* name;
  int32_t value;
};

// Raises only the ASCII letters a to z, so the result doesn't depend on the C locale; digits, '|'
// and other bytes pass through unchanged.
std::string Upper(const std::string& text) {
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The array is taken by reference so that N is deduced from the initializer, and a row can be
// added without keeping a count in step. emplace keeps the first row if a name is repeated.
template <size_t N>
StateNameTable Build(const Entry (&entries)[N]) {
  StateNameTable table;
  for (const Entry& e : entries) table.emplace(e.name, e.value);
  return table;
}

// Builds a fresh table at each call; GetStateNameTable is what keeps the result. The numbers are
// the Direct3D 9 enum values themselves, so a value found here can be cast straight to the
// matching D3D type.
StateNameTable BuildTable(StateTable which) {
  switch (which) {
    case kTextureStageStates: {
      static const Entry e[] = {{"COLOROP", 1},        {"COLORARG1", 2},      {"COLORARG2", 3},
                                {"ALPHAOP", 4},        {"ALPHAARG1", 5},      {"ALPHAARG2", 6},
                                {"BUMPENVMAT00", 7},   {"BUMPENVMAT01", 8},   {"BUMPENVMAT10", 9},
                                {"BUMPENVMAT11", 10},  {"TEXCOORDINDEX", 11}, {"BUMPENVLSCALE", 22},
                                {"BUMPENVLOFFSET", 23}, {"TEXTURETRANSFORMFLAGS", 24}, {"COLORARG0", 26},
                                {"ALPHAARG0", 27},     {"RESULTARG", 28}};
      return Build(e);
    }
    case kSamplerStates: {
      static const Entry e[] = {{"ADDRESSU", 1},  {"ADDRESSV", 2},  {"ADDRESSW", 3},      {"BORDERCOLOR", 4},
                                {"MAGFILTER", 5}, {"MINFILTER", 6}, {"MIPFILTER", 7},     {"MIPMAPLODBIAS", 8},
                                {"MAXMIPLEVEL", 9}, {"MAXANISOTROPY", 10}};
      return Build(e);
    }
    case kRenderStates: {
      StateNameTable table;
      const TRenderStateRow* rows = GetRenderStateRows();
      // These names come from the shared render state rows and not from a literal here, so they
      // are raised to upper case to match what Lookup searches for. Only the leading rows within
      // the named count become searchable.
      for (size_t i = 0; i < GetNamedRenderStateCount(); ++i) table.emplace(Upper(rows[i].m_szName), rows[i].m_State);
      return table;
    }
    case kTransforms: {
      // Texture transforms run upward from 16, so TEXTURE3 is 16 + 3 = 19.
      static const Entry e[] = {{"VIEW", 2},      {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17},
                                {"TEXTURE2", 18}, {"TEXTURE3", 19},  {"TEXTURE4", 20}, {"TEXTURE5", 21},
                                {"TEXTURE6", 22}, {"TEXTURE7", 23}};
      return Build(e);
    }
    case kTextureOps: {
      static const Entry e[] = {
          {"DISABLE", 1},           {"SELECTARG1", 2},           {"SELECTARG2", 3},
          {"MODULATE", 4},          {"MODULATE2X", 5},           {"MODULATE4X", 6},
          {"ADD", 7},               {"ADDSIGNED", 8},            {"ADDSIGNED2X", 9},
          {"SUBTRACT", 10},         {"ADDSMOOTH", 11},           {"BLENDDIFFUSEALPHA", 12},
          {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},   {"BLENDTEXTUREALPHAPM", 15},
          {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17},        {"MODULATEALPHAADDCOLOR", 18},
          {"MODULATECOLORADDALPHA", 19}, {"MODULATEINVALPHAADDCOLOR", 20}, {"MODULATEINVCOLORADDALPHA", 21},
          {"BUMPENVMAP", 22},       {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24},
          {"MULTIPLYADD", 25},      {"LERP", 26}};
      return Build(e);
    }
    case kTextureArgs: {
      static const Entry e[] = {{"DIFFUSE", 0},  {"CURRENT", 1}, {"TEXTURE", 2},    {"TFACTOR", 3},
                                {"SPECULAR", 4}, {"TEMP", 5},    {"SELECTMASK", 15}};
      return Build(e);
    }
    case kTexCoordGeneration: {
      static const Entry e[] = {{"CAMERASPACENORMAL", 0x10000},
                                {"CAMERASPACEPOSITION", 0x20000},
                                {"CAMERASPACEREFLECTIONVECTOR", 0x30000}};
      return Build(e);
    }
    case kTextureTransformFlags: {
      // PROJECTED is a flag bit, 256, added to a count: COUNT3|PROJECTED is 3 + 256 = 259. Nothing
      // splits the text at '|', so each combination is a name of its own and matches only in this
      // order and without spaces.
      static const Entry e[] = {{"DISABLE", 0},   {"COUNT1", 1},           {"COUNT2", 2},
                                {"COUNT3", 3},    {"COUNT4", 4},           {"PROJECTED", 256},
                                {"COUNT1|PROJECTED", 257}, {"COUNT2|PROJECTED", 258}, {"COUNT3|PROJECTED", 259},
                                {"COUNT4|PROJECTED", 260}};
      return Build(e);
    }
    case kTextureAddress: {
      static const Entry e[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
      return Build(e);
    }
    case kTextureFilter: {
      static const Entry e[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
      return Build(e);
    }
    case kZBufferType: {
      // Here FALSE and TRUE are ordinary names beside USEW, so a state that uses this table is
      // read by Lookup and not by the boolean form.
      static const Entry e[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
      return Build(e);
    }
    case kFillMode: {
      static const Entry e[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
      return Build(e);
    }
    case kShadeMode: {
      static const Entry e[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
      return Build(e);
    }
    case kBlend: {
      static const Entry e[] = {{"ZERO", 1},         {"ONE", 2},           {"SRCCOLOR", 3},
                                {"INVSRCCOLOR", 4},  {"SRCALPHA", 5},      {"INVSRCALPHA", 6},
                                {"DESTALPHA", 7},    {"INVDESTALPHA", 8},  {"DESTCOLOR", 9},
                                {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                                {"BOTHINVSRCALPHA", 13}};
      return Build(e);
    }
    case kCull: {
      static const Entry e[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
      return Build(e);
    }
    case kCompare: {
      static const Entry e[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                                {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
      return Build(e);
    }
    case kFogMode: {
      static const Entry e[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
      return Build(e);
    }
    case kStencilOp: {
      static const Entry e[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
      return Build(e);
    }
    case kMaterialColorSource: {
      static const Entry e[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
      return Build(e);
    }
    case kVertexBlend: {
      // The values aren't in sequence: 0WEIGHTS is 256, not 0, which belongs to DISABLE.
      static const Entry e[] = {{"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2},
                                {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256}};
      return Build(e);
    }
    case kPatchEdgeStyle: {
      static const Entry e[] = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
      return Build(e);
    }
    case kDebugMonitorToken: {
      static const Entry e[] = {{"ENABLE", 0}, {"DISABLE", 1}};
      return Build(e);
    }
    case kBlendOp: {
      static const Entry e[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
      return Build(e);
    }
    default:
      return StateNameTable();
  }
}

// Adds the names to what the string already holds, separated by commas but with no separator
// before the first one. The order is the table's own iteration order.
void AppendNames(const StateNameTable& table, std::string& expected) {
  bool first = true;
  for (const auto& entry : table) {
    if (!first) expected += ", ";
    expected += entry.first;
    first = false;
  }
}

// Finds a name without regard to ASCII case. A hit leaves expected untouched; a miss appends every
// name of the table and returns 0. Since 0 is also a real value in some tables, such as NONE in
// the fog modes, a caller must start with an empty string and test that string, not the number, to
// tell a miss from a hit.
int32_t Lookup(StateTable which, const std::string& name, std::string& expected) {
  const StateNameTable& table = GetStateNameTable(which);
  const auto it = table.find(Upper(name));
  if (it != table.end()) return it->second;
  AppendNames(table, expected);
  return 0;
}

// "%i", then "0x%x"; false when neither reads a number.
bool ReadInteger(const std::string& text, DWORD& value) {
  // %i takes the base from the prefix, so "16" gives 16, "0x10" gives 16 and "010" gives 8. A
  // negative number wraps when cast: "-1" becomes 0xFFFFFFFF.
  int i = 0;
  if (std::sscanf(text.c_str(), "%i", &i) == 1) {
    value = static_cast<DWORD>(i);
    return true;
  }
  unsigned u = 0;
  if (std::sscanf(text.c_str(), "0x%x", &u) == 1) {
    value = u;
    return true;
  }
  return false;
}

// How the text of a state's value is written. kTexCoordIndex accepts either a number or a
// generation name; kNoForm marks a state whose value isn't read from text.
enum ValueForm { kNoForm, kInteger, kTexCoordIndex, kFloat, kBoolean, kTable };

// The table counts only when form is kTable; the form functions fill it with kStateTableCount
// otherwise.
struct Form {
  ValueForm form;
  StateTable table;
};

// Reads one value in the given form. On failure the result is 0 and expected says what was wanted:
// the table form appends to the string, while the other forms replace its content. kNoForm gives 0
// and leaves expected as it was.
DWORD ReadValue(Form form, const std::string& text, std::string& expected) {
  DWORD value = 0;
  switch (form.form) {
    case kTable:
      return static_cast<DWORD>(Lookup(form.table, text, expected));
    case kInteger:
      if (!ReadInteger(text, value)) expected = "dec or hex number";
      return value;
    case kTexCoordIndex: {
      // The number is tried first, so a plain index such as "1" never reaches the name table. A
      // number can also carry a generation mode in its upper half: "0x20001" is
      // CAMERASPACEPOSITION with index 1.
      if (ReadInteger(text, value)) return value;
      // The names are collected in a separate string so that the text about numbers can be put in
      // front of them. It stays empty on a hit, which is how the test below recognizes a miss.
      std::string names;
      value = static_cast<DWORD>(Lookup(kTexCoordGeneration, text, names));
      if (!names.empty()) expected = "Dec or Hex number or " + names;
      return value;
    }
    case kFloat: {
      float f = 0.f;
      if (std::sscanf(text.c_str(), "%f", &f) != 1) {
        expected = "float number";
        return 0;
      }
      // The device takes float states as the bit pattern of the float in a DWORD, so the bytes are
      // copied and not converted: "1.0" becomes 0x3F800000, where a cast would give 1.
      std::memcpy(&value, &f, sizeof(value));
      return value;
    }
    case kBoolean: {
      // Only the two words are accepted, in either case; "0" and "1" are reported as errors.
      const std::string upper = Upper(text);
      if (upper == "FALSE") return 0;
      if (upper == "TRUE") return 1;
      expected = "TRUE or FALSE";
      return 0;
    }
    default:
      return 0;
  }
}

// Chooses the form for a texture stage state. A state value of 0, as LookupTextureStageState
// returns on a miss, falls to the default, so parsing its value adds no second message.
Form TextureStageForm(D3DTEXTURESTAGESTATETYPE state) {
  switch (state) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      return {kTable, kTextureOps};
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
      return {kTable, kTextureArgs};
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
      return {kFloat, kStateTableCount};
    case D3DTSS_TEXCOORDINDEX:
      return {kTexCoordIndex, kStateTableCount};
    case D3DTSS_TEXTURETRANSFORMFLAGS:
      return {kTable, kTextureTransformFlags};
    default:
      return {kNoForm, kStateTableCount};
  }
}

// Chooses the form for a sampler state. The mipmap bias is the one float among them; the border
// color is read as an integer, not by color name.
Form SamplerForm(D3DSAMPLERSTATETYPE state) {
  switch (state) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
      return {kTable, kTextureAddress};
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
      return {kTable, kTextureFilter};
    case D3DSAMP_BORDERCOLOR:
    case D3DSAMP_MAXMIPLEVEL:
    case D3DSAMP_MAXANISOTROPY:
      return {kInteger, kStateTableCount};
    case D3DSAMP_MIPMAPLODBIAS:
      return {kFloat, kStateTableCount};
    default:
      return {kNoForm, kStateTableCount};
  }
}

// Unlike the stage and sampler forms, this one is driven by the render state rows, so the way a
// render state's value is read is changed in its row.
Form RenderStateForm(D3DRENDERSTATETYPE state) {
  const TRenderStateRow* pRow = FindRenderState(state);
  // A state without a row counts as kDocNone and ends in the default, so the kDocNamed case can
  // use pRow without a null test.
  switch (pRow ? pRow->m_DocumentValue : kDocNone) {
    case kDocBoolean: return {kBoolean, kStateTableCount};
    case kDocInteger: return {kInteger, kStateTableCount};
    case kDocFloat: return {kFloat, kStateTableCount};
    case kDocNamed: return {kTable, pRow->m_Values};
    default: return {kNoForm, kStateTableCount};
  }
}

}  // namespace

// Returns the shared table, building it on first request. The reference stays valid and its
// content unchanged afterwards, because the tables are static and each is assigned only inside its
// call_once.
const StateNameTable& GetStateNameTable(StateTable which) {
  // Each table is filled once, safely against a concurrent first use.
  static StateNameTable s_Tables[kStateTableCount + 1];
  // One flag per table, so asking for one table doesn't build the others.
  static std::once_flag s_Once[kStateTableCount];
  // The extra last slot is never filled and serves as the empty table for a value out of range; a
  // lookup there finds nothing and has no names to list.
  if (which < 0 || which >= kStateTableCount) return s_Tables[kStateTableCount];
  std::call_once(s_Once[which], [which] { s_Tables[which] = BuildTable(which); });
  return s_Tables[which];
}

// The four lookups below share the contract of Lookup. A miss gives 0, which isn't an entry of the
// stage, sampler or transform tables.
D3DTEXTURESTAGESTATETYPE LookupTextureStageState(const std::string& name, std::string& expected) {
  return static_cast<D3DTEXTURESTAGESTATETYPE>(Lookup(kTextureStageStates, name, expected));
}
D3DSAMPLERSTATETYPE LookupSamplerState(const std::string& name, std::string& expected) {
  return static_cast<D3DSAMPLERSTATETYPE>(Lookup(kSamplerStates, name, expected));
}
D3DRENDERSTATETYPE LookupRenderState(const std::string& name, std::string& expected) {
  return static_cast<D3DRENDERSTATETYPE>(Lookup(kRenderStates, name, expected));
}
D3DTRANSFORMSTATETYPE LookupTransform(const std::string& name, std::string& expected) {
  return static_cast<D3DTRANSFORMSTATETYPE>(Lookup(kTransforms, name, expected));
}

// The three parsers differ only in how the state chooses its form. The state must be known before
// its value can be read, since the same word can mean different numbers: DISABLE is 1 as a texture
// operation but 0 as a transform flag.
DWORD ParseTextureStageValue(D3DTEXTURESTAGESTATETYPE state, const std::string& text, std::string& expected) {
  return ReadValue(TextureStageForm(state), text, expected);
}
DWORD ParseSamplerValue(D3DSAMPLERSTATETYPE state, const std::string& text, std::string& expected) {
  return ReadValue(SamplerForm(state), text, expected);
}
DWORD ParseRenderStateValue(D3DRENDERSTATETYPE state, const std::string& text, std::string& expected) {
  return ReadValue(RenderStateForm(state), text, expected);
}
