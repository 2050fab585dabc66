// The D3DX shader entry points: assembly, compilation, versions and sizes.
#include <d3dx9shader.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "base/layer.h"
#include "shader/assembler.h"
#include "shader/buffer.h"
#include "shader/compile.h"
#include "shader/preprocess.h"
#include "shader/tokens.h"

using namespace shader;

namespace {

// Leaves baseDir and semicolonComments at SourceText's defaults. Callers set them afterwards where
// they apply: baseDir when the source is a file on disk, semicolonComments when it is assembly.
SourceText Text(const char* data, size_t size, const std::string& name, const D3DXMACRO* defines,
                ID3DXInclude* include) {
  SourceText source;
  source.data = data;
  source.size = size;
  source.name = name;
  source.defines = defines;
  source.include = include;
  return source;
}

// The file name serves as both the message's location and its subject, with position (0,0) because
// no line was read: "a.vsh(0,0): error X1507: failed to open source file: 'a.vsh'". A constant
// table pointer is not known here, so a caller that has one must clear it itself.
HRESULT Missing(const std::string& what, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrors) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  HandBackText(ppErrors, what + "(0,0): error X1507: failed to open source file: '" + what + "'\n");
  return D3DXERR_INVALIDDATA;
}

}  // namespace

extern "C" {

// The unnamed DWORD, the flags, has no effect. A null source returns before the output pointers
// are touched, so they keep what the caller had in them.
HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                  LPD3DXINCLUDE pInclude, DWORD, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (!pSrcData) return D3DERR_INVALIDCALL;
  SourceText source = Text(pSrcData, SrcDataLen, "memory", pDefines, pInclude);
  // In assembly a ';' starts a comment. The compile entry points leave this unset because in HLSL
  // the same character ends a statement.
  source.semicolonComments = true;
  return AssembleText(source, ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                           DWORD, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  std::string bytes;
  if (!ReadWholeFile(pSrcFile, &bytes)) return Missing(pSrcFile, ppShader, ppErrorMsgs);
  SourceText source = Text(bytes.data(), bytes.size(), pSrcFile, pDefines, pInclude);
  // Messages keep the caller's spelling of the path, while the base folder is taken from the
  // native path.
  source.baseDir = FolderOf(layer::NativePath(pSrcFile));
  source.semicolonComments = true;
  return AssembleText(source, ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                               LPD3DXINCLUDE pInclude, DWORD, LPD3DXBUFFER* ppShader,
                                               LPD3DXBUFFER* ppErrorMsgs) {
  std::string bytes;
  // Unlike an unreadable file, a resource that cannot be read gives no error text, just null
  // outputs and the failure code.
  if (!ReadResource(hSrcModule, pSrcResource, &bytes)) {
    if (ppShader) *ppShader = nullptr;
    if (ppErrorMsgs) *ppErrorMsgs = nullptr;
    return D3DXERR_INVALIDDATA;
  }
  SourceText source = Text(bytes.data(), bytes.size(), pSrcResource, pDefines, pInclude);
  source.semicolonComments = true;
  return AssembleText(source, ppShader, ppErrorMsgs);
}

// The version is the first token of the stream, so nothing else is read; null gives 0.
DWORD WINAPI D3DXGetShaderVersion(const DWORD* pFunction) { return pFunction ? pFunction[0] : 0; }

// Walks the tokens up to the end token and returns bytes, counting both the version and the end
// token. A vs_1_1 shader with a single mov is version, mov, destination, source, end: the end is
// found at i = 4, giving 5 * 4 = 20.
UINT WINAPI D3DXGetShaderSize(const DWORD* pFunction) {
  if (!pFunction) return 0;
  // Instruction lengths (shader model 2 and up) and def's four values are stepped over, so no
  // operand is taken for an end or comment token.
  const bool lengths = MajorOf(pFunction[0]) >= 2;
  // Bounds the walk when no end token turns up; the result is then 0.
  constexpr size_t kMaxTokens = 1 << 20;
  for (size_t i = 1; i < kMaxTokens; ++i) {
    DWORD t = pFunction[i];
    if (t == OP_END) return static_cast<UINT>((i + 1) * sizeof(DWORD));
    // A comment token carries its length in DWORDs in bits 16 to 30. With a length of 3 at i = 1,
    // i becomes 4 and the loop's own step moves on to 5, the first token after the comment.
    if ((t & 0xFFFF) == OP_COMMENT) i += (t >> 16) & 0x7FFF;
    else if (lengths) i += (t >> 24) & 0xF;
    else if ((t & 0xFFFF) == OP_DEF) i += 5;
  }
  return 0;
}

}  // extern "C"

extern "C" {

HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT srcDataLen, const D3DXMACRO* pDefines,
                                 LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                 LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                 LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (!pSrcData) return D3DERR_INVALIDCALL;
  // The text goes to the compiler under the name "memory", since there is no file to name and no
  // base folder to set.
  return CompileText(Text(pSrcData, srcDataLen, "memory", pDefines, pInclude), pFunctionName, pProfile, Flags,
                     ppShader, ppErrorMsgs, ppConstantTable);
}

HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                          LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                          LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  std::string bytes;
  if (!ReadWholeFile(pSrcFile, &bytes)) {
    // Missing clears just the shader and error pointers, so the constant table is cleared before
    // calling it.
    if (ppConstantTable) *ppConstantTable = nullptr;
    return Missing(pSrcFile, ppShader, ppErrorMsgs);
  }
  SourceText source = Text(bytes.data(), bytes.size(), pSrcFile, pDefines, pInclude);
  source.baseDir = FolderOf(layer::NativePath(pSrcFile));
  return CompileText(source, pFunctionName, pProfile, Flags, ppShader, ppErrorMsgs, ppConstantTable);
}

HRESULT WINAPI D3DXCompileShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                              LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile,
                                              DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                              LPD3DXCONSTANTTABLE* ppConstantTable) {
  std::string bytes;
  if (!ReadResource(hSrcModule, pSrcResource, &bytes)) {
    if (ppShader) *ppShader = nullptr;
    if (ppErrorMsgs) *ppErrorMsgs = nullptr;
    // All three outputs are cleared by hand because CompileText is not reached on this path.
    if (ppConstantTable) *ppConstantTable = nullptr;
    return D3DXERR_INVALIDDATA;
  }
  return CompileText(Text(bytes.data(), bytes.size(), pSrcResource, pDefines, pInclude), pFunctionName, pProfile,
                     Flags, ppShader, ppErrorMsgs, ppConstantTable);
}

}  // extern "C"
