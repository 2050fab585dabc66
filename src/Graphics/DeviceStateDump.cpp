/*
 * Writes the current Direct3D 9 device state to text files and bitmaps in one folder, and turns
 * single states and values into readable text. DumpDeviceState is the way in for a whole dump: it
 * settles the folder name, creates the folder and then runs one function per kind of state, each
 * opening its own file. Names and value words come from lookup tables, which the dump functions
 * and the single-state getters share through ValueText, so both print a value the same way. Most
 * values are read from the device itself, but the matrices come through the device-state manager.
 * Text goes out through CDumpTextFile, which turns into a no-op when its file can't be opened.
 */
#include "DeviceStateDump.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ComRef.h"
#include "DeviceStateManager.h"
#include "RenderStateTable.h"
#include "StringFormat.h"

namespace {

struct TDumpName {
  DWORD m_nValue;
  const char* m_szName;
};

// A view of a word table that doesn't own it; the rows must outlive the view, which holds here
// because the tables have static storage.
struct TValueTable {
  const TDumpName* m_pEntries;
  size_t m_nCount;
};

// The row count is deduced from the array type, so adding a row to a table needs no change
// elsewhere.
template <size_t N>
constexpr TValueTable Table(const TDumpName (&entries)[N]) {
  return {entries, N};
}

// In this and the following tables the number is the Direct3D value itself and is compared, not
// used as an index. Rows may therefore start at 1 or leave gaps, but must not be renumbered.
const TDumpName kBlendWords[] = {{1, "Zero"},
                              {2, "One"},
                              {3, "SrcColor"},
                              {4, "InvSrcColor"},
                              {5, "SrcAlpha"},
                              {6, "InvSrcAlpha"},
                              {7, "DestAlpha"},
                              {8, "InvDestAlpha"},
                              {9, "DestColor"},
                              {10, "InvDestColor"},
                              {11, "SrcAlphaSat"},
                              {12, "BothSrcAlpha"},
                              {13, "BothInvSrcAlpha"}};
const TDumpName kFillWords[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const TDumpName kShadeWords[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
// Direct3D names values 2 and 3 after the winding that is culled, clockwise and counter-clockwise;
// the dump uses face words instead.
const TDumpName kCullWords[] = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const TDumpName kCompareWords[] = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                                {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
const TDumpName kFogWords[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const TDumpName kStencilWords[] = {{1, "Keep"},    {2, "Zero"},   {3, "Replace"}, {4, "IncrSat"},
                                {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
const TDumpName kSourceWords[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
// The values jump from 3 to 255, one reason why the words are searched for rather than indexed.
const TDumpName kVertexBlendWords[] = {{0, "Disable"},  {1, "1Weights"},   {2, "2Weights"},
                                    {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
const TDumpName kPatchEdgeWords[] = {{0, "Discrete"}, {1, "Continuous"}};
const TDumpName kBlendOpWords[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};
const TDumpName kOperationWords[] = {{1, "Disable"},
                                  {2, "SelectArg1"},
                                  {3, "SelectArg2"},
                                  {4, "Modulate"},
                                  {5, "Modulate2x"},
                                  {6, "Modulate4x"},
                                  {7, "Add"},
                                  {8, "AddSigned"},
                                  {9, "AddSigned2x"},
                                  {10, "Subtract"},
                                  {11, "AddSmooth"},
                                  {12, "BlendDiffuseAlpha"},
                                  {13, "BlendTextureAlpha"},
                                  {14, "BlendFactorAlpha"},
                                  {15, "BlendTextureAlphaPM"},
                                  {16, "BlendCurrentAlpha"},
                                  {17, "Premodulate"},
                                  {18, "ModulateAlpha_AddColor"},
                                  {19, "ModulateAlpha_AddAlpha"},
                                  {20, "ModulateInvAlpha_AddColor"},
                                  {21, "ModulateInvColor_AddAlpha"},
                                  {22, "BumpenvMap"},
                                  {23, "BumpenvMapLuminance"},
                                  {24, "DotProduct3"},
                                  {25, "MultiplyAdd"},
                                  {26, "Lerp"}};
// The whole value is looked up: an argument with modifier bits has no name.
const TDumpName kArgumentWords[] = {{0, "Diffuse"},     {1, "Current"},     {2, "Texture"},
                                 {3, "TFactor"},     {4, "Specular"},    {5, "Temp"},
                                 {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
// Matched as a whole value too: Count3 combined with Projected is 3 + 256 = 259, which has no row
// and so gives an empty word.
const TDumpName kTransformFlagsWords[] = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                                       {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};
const TDumpName kAddressWords[] = {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
const TDumpName kFilterWords[] = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};

// Selects the branch of ValueText that prints a value: True or False, hexadecimal, a float, or a
// word from the state's table.
enum EValueKind { kFlag, kRaw, kFloatState, kNamed };

// m_Values matters only for kNamed; the other kinds carry kNone.
struct TDumpState {
  DWORD m_nState;
  const char* m_szName;
  EValueKind m_Kind;
  TValueTable m_Values;
};

// The zero count keeps the search loop in ValueText from running, so the null pointer is never
// read.
constexpr TValueTable kNone = {nullptr, 0};

// Kinds without a case of their own end up as kRaw, so their values still appear, in hexadecimal.
EValueKind KindOf(EDumpValue value) {
  switch (value) {
    case kDumpFlag: return kFlag;
    case kDumpFloat: return kFloatState;
    case kDumpNamed: return kNamed;
    default: return kRaw;
  }
}

// The dump's words for the value tables of the effect documents.
TValueTable DumpWords(StateTable values) {
  switch (values) {
    case kFillMode: return Table(kFillWords);
    case kShadeMode: return Table(kShadeWords);
    case kBlend: return Table(kBlendWords);
    case kCull: return Table(kCullWords);
    case kCompare: return Table(kCompareWords);
    case kFogMode: return Table(kFogWords);
    case kStencilOp: return Table(kStencilWords);
    case kMaterialColorSource: return Table(kSourceWords);
    case kVertexBlend: return Table(kVertexBlendWords);
    case kPatchEdgeStyle: return Table(kPatchEdgeWords);
    case kBlendOp: return Table(kBlendOpWords);
    // A named state whose table has no words here prints an empty value instead of failing.
    default: return kNone;
  }
}

// The named render states in the dump's order: the low states up to "FogDensity", then "DepthBias",
// then the rest.
const std::vector<TDumpState>& RenderStateEntries() {
  // Built once, on the first call, and kept for the rest of the program, so the returned reference
  // stays valid and later calls cost nothing.
  static const std::vector<TDumpState> s_Entries = [] {
    std::vector<TDumpState> entries;
    const TRenderStateRow* rows = GetRenderStateRows();
    const auto add = [&](const TRenderStateRow& row) {
      // The dump's own name wins when the row has one; otherwise the general name is used. Only
      // the pointers are stored, so the row strings must live as long as this list.
      entries.push_back({static_cast<DWORD>(row.m_State), row.m_szDumpName ? row.m_szDumpName : row.m_szName,
                         KindOf(row.m_DumpValue), row.m_DumpValue == kDumpNamed ? DumpWords(row.m_Values) : kNone});
    };
    const size_t named = GetNamedRenderStateCount();
    for (size_t i = 0; i < named; ++i)
      if (rows[i].m_State <= D3DRS_FOGDENSITY) add(rows[i]);
    // The result is dereferenced without a test, so the render-state table has to keep a row for
    // D3DRS_DEPTHBIAS.
    add(*FindRenderState(D3DRS_DEPTHBIAS));
    // Takes the states the first pass left out. "DepthBias" is skipped because it was added just
    // above and would otherwise be listed twice.
    for (size_t i = 0; i < named; ++i)
      if (rows[i].m_State > D3DRS_FOGDENSITY && rows[i].m_State != D3DRS_DEPTHBIAS) add(rows[i]);
    return entries;
  }();
  return s_Entries;
}

// The numbers are D3DTEXTURESTAGESTATETYPE values, with gaps: 12, for instance, has no row, so
// looking it up gives "Undefined: 12". DumpTextureStageStates prints in this order.
const TDumpState kStageStateEntries[] = {
    {1, "ColorOp", kNamed, Table(kOperationWords)},
    {2, "ColorArg1", kNamed, Table(kArgumentWords)},
    {3, "ColorArg2", kNamed, Table(kArgumentWords)},
    {4, "AlphaOp", kNamed, Table(kOperationWords)},
    {5, "AlphaArg1", kNamed, Table(kArgumentWords)},
    {6, "AlphaArg2", kNamed, Table(kArgumentWords)},
    {7, "BumpenvMat00", kFloatState, kNone},
    {8, "BumpenvMat01", kFloatState, kNone},
    {9, "BumpenvMat10", kFloatState, kNone},
    {10, "BumpenvMat11", kFloatState, kNone},
    {11, "TexcoordIndex", kRaw, kNone},
    {22, "BumpenvScale", kFloatState, kNone},
    {23, "BumpenvLoffSet", kFloatState, kNone},
    {24, "TextureTransformFlags", kNamed, Table(kTransformFlagsWords)},
    {26, "ColorArg0", kNamed, Table(kArgumentWords)},
    {27, "AlphaArg0", kNamed, Table(kArgumentWords)},
    {28, "ResultArg", kNamed, Table(kArgumentWords)},
};

// Serves the two sampler lookups further down; the numbers are D3DSAMPLERSTATETYPE values.
const TDumpState kSamplerStateEntries[] = {
    {1, "AddressU", kNamed, Table(kAddressWords)}, {2, "AddressV", kNamed, Table(kAddressWords)},
    {3, "AddressW", kNamed, Table(kAddressWords)}, {4, "BorderColor", kRaw, kNone},
    {5, "MagFilter", kNamed, Table(kFilterWords)}, {6, "MinFilter", kNamed, Table(kFilterWords)},
    {7, "MipFilter", kNamed, Table(kFilterWords)}, {8, "MipMapLodBias", kFloatState, kNone},
    {9, "MaxMipLevel", kRaw, kNone},          {10, "MaxAnisotropy", kRaw, kNone},
};

// In the order of D3DCUBEMAP_FACES, so one face index selects both the surface and its name.
const char* const kCubeFaceNames[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

// A template because the render states are a vector while the other tables are arrays. The array
// has to arrive by reference, or its length would be lost to the loop. Returns null when the state
// has no row.
template <class Entries>
const TDumpState* FindEntry(const Entries& table, DWORD state) {
  for (const TDumpState& entry : table)
    if (entry.m_nState == state) return &entry;
  return nullptr;
}

std::string Undefined(DWORD state) { return FormatString("Undefined: %u", state); }

// Expects the entry that belongs to the value's state: the same DWORD reads quite differently
// under another kind.
std::string ValueText(const TDumpState& entry, DWORD value) {
  switch (entry.m_Kind) {
    case kFlag:
      return value ? "True" : "False";
    case kRaw:
      return FormatString("0x%08x", value);
    case kFloatState: {
      float f;
      // Direct3D passes float states as raw bits in a DWORD, so the bits are copied, not
      // converted: 0x3F800000 prints as 1.000000, where a cast would give 1065353216.
      std::memcpy(&f, &value, sizeof(f));
      return FormatString("%f", f);
    }
    case kNamed:
      for (size_t i = 0; i < entry.m_Values.m_nCount; ++i)
        if (entry.m_Values.m_pEntries[i].m_nValue == value) return entry.m_Values.m_pEntries[i].m_szName;
      // No row matched; the caller gets an empty string, and in a dump the line ends after the
      // equals sign.
      return std::string();
  }
  // Reached only if m_Kind holds none of the four enumerators.
  return std::string();
}

template <class Entries>
std::string NameOf(const Entries& table, DWORD state) {
  const TDumpState* entry = FindEntry(table, state);
  return entry ? entry->m_szName : Undefined(state);
}

// For an unknown state the value is dropped and the text carries the state's number, just as
// NameOf does.
template <class Entries>
std::string ValueOf(const Entries& table, DWORD state, DWORD value) {
  const TDumpState* entry = FindEntry(table, state);
  return entry ? ValueText(*entry, value) : Undefined(state);
}

std::string PathIn(const std::string& folder, const char* fileName) { return folder + "\\" + fileName; }

// The platform prints pointers as zero-padded upper-case hexadecimal.
std::string FormatPointer(const void* p) {
  // Two digits per byte give 8 digits in a 32-bit build and 16 in a 64-bit one; null comes out as
  // all zeros. The cast makes the argument fit %llX in both.
  return FormatString("%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}

// Writes one bitmap per mip level, so level 2 of stage 0 becomes Texture_0_2.bmp. A level whose
// surface can't be fetched is passed over and the rest are still saved.
void SaveTextureLevels(IDirect3DTexture9* pTexture, DWORD stage, const std::string& folder) {
  const DWORD levels = pTexture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    ComRef<IDirect3DSurface9> pSurface;
    if (FAILED(pTexture->GetSurfaceLevel(level, pSurface.Out())) || !pSurface) continue;
    SaveSurfaceAsBmp(pSurface.Get(), PathIn(folder, FormatString("Texture_%u_%u.bmp", stage, level).c_str()));
  }
}

// Writes six bitmaps per mip level with the face in the name: stage 1, face 1, level 0 becomes
// Texture_1_NegX_0.bmp.
void SaveCubeTextureLevels(IDirect3DCubeTexture9* pTexture, DWORD stage, const std::string& folder) {
  const DWORD levels = pTexture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level)
    for (int face = 0; face < 6; ++face) {
      ComRef<IDirect3DSurface9> pSurface;
      if (FAILED(pTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, pSurface.Out())) ||
          !pSurface)
        continue;
      const std::string name = FormatString("Texture_%u_%s_%u.bmp", stage, kCubeFaceNames[face], level);
      SaveSurfaceAsBmp(pSurface.Get(), PathIn(folder, name.c_str()));
    }
}

void WriteColor(CDumpTextFile* pFile, const char* label, const D3DCOLORVALUE& c) {
  pFile->Printf("%s: R:%f G:%f B:%f A:%f\n", label, c.r, c.g, c.b, c.a);
}

}  // namespace

// Keeps ASCII letters, digits, underscore, hyphen and lone inner dots, and puts an underscore for
// every other byte, so path separators can't survive. "../a b" becomes "___a_b".
std::string MakeSafeFileName(const std::string& name) {
  const size_t kMaxLength = 128;
  const std::string cut = name.substr(0, kMaxLength);
  // Replacements go into a second copy while the tests keep reading the unchanged one. In "a..b"
  // both dots see each other and the result is "a__b"; testing the edited string would hide the
  // first dot from the second and leave "a_.b".
  std::string safe = cut;
  for (size_t i = 0; i < cut.size(); ++i) {
    const char c = cut[i];
    const bool bSafe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    // No "..": a dot next to another dot, and a leading dot, go too.
    const bool bBadDot =
        c == '.' && (i == 0 || cut[i - 1] == '.' || (i + 1 < cut.size() && cut[i + 1] == '.'));
    if (!bSafe || bBadDot) safe[i] = '_';
  }
  // An empty name would make PathIn build paths such as "\Matrices.txt", at the root of the
  // current drive.
  if (safe.empty()) safe = "_";
  return safe;
}

// Returns just the state's name, or the "Undefined" text with its number.
std::string DescribeRenderStates(DWORD state) { return NameOf(RenderStateEntries(), state); }
std::string GetRenderStateValueText(DWORD state, DWORD value) { return ValueOf(RenderStateEntries(), state, value); }
std::string GetTextureStageStateName(DWORD state) { return NameOf(kStageStateEntries, state); }
// Takes the value first and the state second, the reverse of GetRenderStateValueText. Both are
// DWORDs, so swapped arguments compile without complaint.
std::string GetTextureStageStateValueText(DWORD value, DWORD state) {
  return ValueOf(kStageStateEntries, state, value);
}
std::string GetSamplerStateName(DWORD state) { return NameOf(kSamplerStateEntries, state); }
// Value first here as well.
std::string GetSamplerStateValueText(DWORD value, DWORD state) {
  return ValueOf(kSamplerStateEntries, state, value);
}

// Texture transforms are numbered from 16, so state 18 is "Texture2". Of the world matrices, 256
// is plain "World" and 257 to 259 are "World1" to "World3". Unlike the other lookups, an unknown
// state comes back without its number.
std::string GetTransformStateName(DWORD state) {
  if (state == D3DTS_VIEW) return "View";
  if (state == D3DTS_PROJECTION) return "Projection";
  if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) return FormatString("Texture%u", state - D3DTS_TEXTURE0);
  if (state == 256) return "World";
  if (state >= 257 && state <= 259) return FormatString("World%u", state - 256);
  return "Undefined";
}

std::string FormatMatrix(const D3DMATRIX& matrix) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dividing by 4 gives the row and the remainder gives the column: i = 6 is row 1, column 2,
    // followed by a comma, and i = 7 closes that row with a newline. The last row ends in a
    // newline too.
    text += FormatString("%f", matrix.m[i / 4][i % 4]);
    text += (i % 4 == 3) ? "\n" : ", ";
  }
  return text;
}

std::string GetRenderStateText(IDirect3DDevice9* pDevice, D3DRENDERSTATETYPE state) {
  // Stays 0 without a device, so the text is then whatever 0 means for that state, "False" for a
  // flag.
  DWORD value = 0;
  if (pDevice) pDevice->GetRenderState(state, &value);
  return GetRenderStateValueText(state, value);
}

std::string GetTextureStageStateText(IDirect3DDevice9* pDevice, DWORD stage, D3DTEXTURESTAGESTATETYPE state) {
  DWORD value = 0;
  if (pDevice) pDevice->GetTextureStageState(stage, state, &value);
  // The value goes first in this call, as the getter's parameter order demands.
  return GetTextureStageStateValueText(value, state);
}

// CREATE_ALWAYS empties a file left by an earlier dump, and the share mode of 0 keeps others from
// opening it until the destructor closes it. INVALID_HANDLE_VALUE is not null, so it must be kept
// out of m_hFile, which Printf and the destructor test against null.
CDumpTextFile::CDumpTextFile(const std::string& path) {
  HANDLE hFile =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile != INVALID_HANDLE_VALUE) m_hFile = hFile;
}

CDumpTextFile::~CDumpTextFile() {
  if (m_hFile) CloseHandle(m_hFile);
}

void CDumpTextFile::Printf(const char* format, ...) {
  if (!m_hFile) return;
  // One call writes at most 511 characters before line-end expansion; anything longer is cut, so
  // long text has to be split over several calls.
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // Covers both a formatting error, which is negative, and an empty result.
  if (length <= 0) return;
  std::string text;
  // Runs to the terminator and not to length, because vsnprintf returns the size the full text
  // would have had, which can exceed the buffer. WriteFile does no line-end translation, so "\n"
  // is widened to "\r\n" here; callers should pass a bare "\n".
  for (const char* p = buffer; *p; ++p) {
    if (*p == '\n') text += '\r';
    text += *p;
  }
  DWORD written = 0;
  WriteFile(m_hFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// One line per row, with a space after each number, unlike the commas of FormatMatrix.
void WriteMatrixRows(CDumpTextFile* pFile, const D3DMATRIX& matrix) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) pFile->Printf("%f ", matrix.m[row][column]);
    pFile->Printf("\n");
  }
}

// The two null arguments mean no palette and no sub-rectangle, so the whole surface is saved. The
// texture savers ignore the result, and one failed bitmap doesn't stop the others.
HRESULT SaveSurfaceAsBmp(IDirect3DSurface9* pSurface, const std::string& fileName) {
  return D3DXSaveSurfaceToFileA(fileName.c_str(), D3DXIFF_BMP, pSurface, nullptr, nullptr);
}

// Doesn't test the device pointer; DumpDeviceState has done so before calling.
void DumpRenderStates(IDirect3DDevice9* pDevice, const std::string& path) {
  CDumpTextFile file(path);
  if (!file.IsOpen()) return;
  for (const TDumpState& entry : RenderStateEntries()) {
    DWORD value = 0;
    pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(entry.m_nState), &value);
    file.Printf("%s = %s\n", entry.m_szName, ValueText(entry, value).c_str());
  }
}

void DumpTextureStageStates(IDirect3DDevice9* pDevice, const std::string& path) {
  CDumpTextFile file(path);
  if (!file.IsOpen()) return;
  for (DWORD stage = 0; stage < 8; ++stage) {
    file.Printf("Stage: %u\n", stage);
    for (const TDumpState& entry : kStageStateEntries) {
      // Reset for every state, so one state's value can't carry over into the next line.
      DWORD value = 0;
      pDevice->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(entry.m_nState), &value);
      file.Printf("\t%s = %s\n", entry.m_szName, ValueText(entry, value).c_str());
    }
  }
}

// Needs no device parameter, as it asks the state manager. Each pointer from GetTransform is
// dereferenced at once, so the manager must have a matrix for every transform named here.
void DumpMatrices(const std::string& path) {
  CDumpTextFile file(path);
  if (!file.IsOpen()) return;
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  file.Printf("World:\n");
  WriteMatrixRows(&file, *pManager->GetTransform(D3DTS_WORLD));
  file.Printf("View:\n");
  WriteMatrixRows(&file, *pManager->GetTransform(D3DTS_VIEW));
  file.Printf("Projections:\n");
  WriteMatrixRows(&file, *pManager->GetTransform(D3DTS_PROJECTION));
  for (int i = 0; i < 8; ++i) {
    file.Printf("Texture%02i:\n", i);
    // The eight texture transforms have consecutive numbers, 16 to 23, so adding i reaches each of
    // them.
    WriteMatrixRows(&file, *pManager->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i)));
  }
}

void DumpTextures(IDirect3DDevice9* pDevice, const std::string& folder) {
  for (DWORD stage = 0; stage < 8; ++stage) {
    ComRef<IDirect3DBaseTexture9> pTexture;
    // The first stage without a texture ends the walk: with stages 0 and 1 bound and 2 empty,
    // stages 3 to 7 aren't queried.
    if (FAILED(pDevice->GetTexture(stage, pTexture.Out())) || !pTexture) break;
    // The reported type decides which interface the base pointer may be cast to. Other kinds, such
    // as volume textures, match neither branch and write nothing.
    const D3DRESOURCETYPE type = pTexture->GetType();
    if (type == D3DRTYPE_TEXTURE)
      SaveTextureLevels(static_cast<IDirect3DTexture9*>(pTexture.Get()), stage, folder);
    else if (type == D3DRTYPE_CUBETEXTURE)
      SaveCubeTextureLevels(static_cast<IDirect3DCubeTexture9*>(pTexture.Get()), stage, folder);
  }
}

void DumpMaterial(IDirect3DDevice9* pDevice, const std::string& path) {
  CDumpTextFile file(path);
  if (!file.IsOpen()) return;
  // Zeroed first, so a failed query prints zeros and not stray memory.
  D3DMATERIAL9 material{};
  pDevice->GetMaterial(&material);
  WriteColor(&file, "Ambient", material.Ambient);
  WriteColor(&file, "Diffuse", material.Diffuse);
  WriteColor(&file, "Emissive", material.Emissive);
  WriteColor(&file, "Specular", material.Specular);
  file.Printf("Power: %f\n", material.Power);
}

// Records only the addresses of the bound shaders, not their code. That is enough to tell whether
// two dumps from one run used the same objects; all zeros means no shader was bound.
void DumpShaders(IDirect3DDevice9* pDevice, const std::string& path) {
  CDumpTextFile file(path);
  if (!file.IsOpen()) return;
  ComRef<IDirect3DVertexShader9> pVertexShader;
  ComRef<IDirect3DPixelShader9> pPixelShader;
  pDevice->GetVertexShader(pVertexShader.Out());
  pDevice->GetPixelShader(pPixelShader.Out());
  file.Printf("VertexShader: 0x%s\n", FormatPointer(pVertexShader.Get()).c_str());
  file.Printf("PixelShader: 0x%s\n", FormatPointer(pPixelShader.Get()).c_str());
}

void DumpDeviceState(const char* folderName) {
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  if (!pDevice || !folderName) return;
  // The argument is treated as a single name, not a path: "dumps/a" becomes the folder "dumps_a"
  // in the current directory.
  const std::string folder = MakeSafeFileName(folderName);
  // The result is ignored because the call also fails when the folder already exists, and the text
  // files are then overwritten. If the folder can't be made at all, the text files don't open and
  // their functions return early.
  CreateDirectoryA(folder.c_str(), nullptr);
  DumpRenderStates(pDevice, PathIn(folder, "RenderStates.txt"));
  DumpTextureStageStates(pDevice, PathIn(folder, "TextureStageStates.txt"));
  DumpMatrices(PathIn(folder, "Matrices.txt"));
  DumpTextures(pDevice, folder);
  DumpMaterial(pDevice, PathIn(folder, "Material.txt"));
  DumpShaders(pDevice, PathIn(folder, "Shaders.txt"));
}
