/*
 * Checks the D3DX shader assembler from source text to token stream and error text. Most tests go
 * through Assemble(), which gathers the result code, tokens and errors of one D3DXAssembleShader
 * call into an Assembled value; the file, resource and buffer tests call D3DX directly and release
 * what they get themselves. Two parameterised suites give breadth, checking only the frame of
 * valid shaders and the first message of invalid ones. The ShaderTokens tests give depth by
 * comparing whole streams word for word, so a change in encoding shows up there first.
 */
#include <d3dx9shader.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace {

struct Assembled {
  // Starts as a failure, so a result that was never filled in cannot pass for S_OK.
  HRESULT hr = E_FAIL;
  std::vector<DWORD> tokens;
  std::string errors;
};

Assembled Assemble(const std::string& text, const D3DXMACRO* defines = nullptr, ID3DXInclude* include = nullptr) {
  Assembled out;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  // The length is passed explicitly, so the empty text of one invalid case arrives as zero bytes
  // of source. Defines and include may both be null, which is how most tests call this.
  out.hr = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), defines, include, 0, &code, &errors);
  TakeOutput(code, errors, &out.tokens, &out.errors);
  return out;
}

struct ValidCase {
  const char* text;
  // The expected first token: 0xFFFE for a vertex or 0xFFFF for a pixel shader in the high half,
  // then major and minor version, so ps.1.4 gives 0xFFFF0104. The 2_x profiles count as minor
  // version 1, as in 0xFFFE0201.
  DWORD version;
};

class ValidShaders : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidShaders, AssembleWithTheirVersionTokenAndEndToken) {
  Assembled a = Assemble(GetParam().text);
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  EXPECT_TRUE(a.errors.empty());
  // Fatal, because front(), back() and the two D3DX queries below need a version token and an end
  // token to read.
  ASSERT_GE(a.tokens.size(), 2u);
  EXPECT_EQ(a.tokens.front(), GetParam().version);
  EXPECT_EQ(a.tokens.back(), 0x0000FFFFu);
  EXPECT_EQ(D3DXGetShaderVersion(a.tokens.data()), GetParam().version);
  // D3DXGetShaderSize answers in bytes and counts both the version and the end token, hence the
  // whole vector times four.
  EXPECT_EQ(D3DXGetShaderSize(a.tokens.data()), a.tokens.size() * sizeof(DWORD));
}

// The bodies are picked for variety of syntax: both version spellings (vs.1.1, vs_2_0), flow
// control, predicates, relative addressing, modifiers and co-issue. Only the version, end token
// and size are checked for them, so a wrongly encoded operand passes here unless it upsets the
// size; exact encodings belong in the ShaderTokens tests.
INSTANTIATE_TEST_SUITE_P(
    EachVersion, ValidShaders,
    ::testing::Values(
        ValidCase{"vs.1.0\nmov oPos, v0\n", 0xFFFE0100},
        ValidCase{"vs.1.1\ndcl_position v0\ndcl_texcoord0 v7\nm4x4 oPos, v0, c4\nmov oT0.xy, v7\n"
                  "mov r0, c[a0.x + 8]\nexpp r1, v0.x\nlogp r1, v0.x\nlit oD0, r1\nmov oFog, r0.x\n",
                  0xFFFE0101},
        ValidCase{"vs_2_0\ndcl_position v0\ndefi i0, 4, 0, 1, 0\nloop aL, i0\nadd r0, r0, c[aL + 2]\nendloop\n"
                  "if b0\nmov oPos, v0\nelse\nmov oPos, r0\nendif\nrep i0\nendrep\ncall l1\nret\nlabel l1\nret\n",
                  0xFFFE0200},
        ValidCase{"vs_2_x\ndcl_position v0\nsetp_gt p0, v0.x, c0.x\n(p0) mov oPos, v0\n(!p0.y) mov oPos, c0\n"
                  "break_lt r0.x, c0.x\nsgn r1, v0, r2, r3\n",
                  0xFFFE0201},
        ValidCase{"vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord3 o3.xy\ndcl_2d s0\n"
                  "texldl r0, v0, s0\nmov o0, r0\nmov o[aL + 3].xy, v0\nsincos r1.xy, v0.x\n",
                  0xFFFE0300},
        ValidCase{"ps.1.0\ntex t0\nmov r0, t0\n", 0xFFFF0100},
        ValidCase{"ps.1.1\ntex t0\ntexbem t1, t0\ntexm3x3pad t2, t0_bx2\ntexm3x3pad t3, t0_bx2\n"
                  "texm3x3vspec t3, t0_bx2\nmul_x2 r0, t0, 1-v0\n+mov r0.a, c0\n",
                  0xFFFF0101},
        ValidCase{"ps.1.2\ntexcoord t0\ncnd r0, r0.a, t0, v0\ncmp r1, r0, c0, c1\nmov r0, r1_bias\n", 0xFFFF0102},
        ValidCase{"ps.1.3\ntex t0\ntexreg2rgb t1, t0\ndp4 r0, t1, c0\n", 0xFFFF0103},
        ValidCase{"ps.1.4\ntexcrd r0.xyz, t0\ntexld r1, t1_dw.xyw\nphase\ntexld r2, r0\n"
                  "bem r3.xy, r1, r2\nmov_sat r0, r1_x2\n",
                  0xFFFF0104},
        ValidCase{"ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\ntexldp r1, t0, s1\n"
                  "dp2add r2, r0, r1, c0.x\ntexkill r2\nrsq r3, r0.x\nmad_pp oC0, r0, -r1_abs, c1\nmov oDepth, r0.x\n",
                  0xFFFF0200},
        ValidCase{"ps_2_x\ndcl t0\ndcl_2d s0\ndsx r0, t0\ntexldd r1, t0, s0, r0, r0\ncallnz l0, b0\nmov oC0, r1\n"
                  "ret\nlabel l0\nret\n",
                  0xFFFF0201},
        ValidCase{"ps_3_0\ndcl_texcoord0 v0.xy\ndcl_color1 v1\ndcl vFace\ndcl vPos.xy\ndcl_volume s2\n"
                  "texld_pp r0, v0, s2\nif_ge vFace, c0.x\nmov oC0, r0\nendif\nmov oC1, v[aL]\n",
                  0xFFFF0300}));

TEST(ShaderTokens, VertexShaderOneOneMatchesHandComputedStream) {
  Assembled a = Assemble("vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c4\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  // Version 1 instruction tokens carry no length, so m4x4 is plain 0x00000014. In a register token
  // the type sits in bits 28 to 30 and the number in the low bits: v0 is 0x9..., c4 is 0xA...4. A
  // destination has its write mask in bits 16 to 19 (F for all four), a source its swizzle in bits
  // 16 to 23 (E4 for xyzw).
  std::vector<DWORD> expected = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014, 0xC00F0000,
                                 0x90E40000, 0xA0E40000, 0x00000001, 0xD00F0000, 0xA0E40004, 0x0000FFFF};
  EXPECT_EQ(a.tokens, expected);
}

TEST(ShaderTokens, PixelShaderTwoZeroCarriesLengthsSamplerTypeAndSaturate) {
  Assembled a = Assemble("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul_sat oC0, r0, c0.x\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  // From version 2 on, bits 24 to 27 of an instruction count the tokens after it: texld with three
  // operands is 0x03000042. The 2D sampler type is 2 shifted left by 27, giving 0x90000000 with
  // the top bit. Register types above 7 spill into bit 11, hence 0x0800 for s0 and oC0, and _sat
  // adds 0x00100000 to the destination.
  std::vector<DWORD> expected = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x90000000,
                                 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x03000005,
                                 0x801F0800, 0x80E40000, 0xA0000000, 0x0000FFFF};
  EXPECT_EQ(a.tokens, expected);
}

TEST(ShaderTokens, VertexShaderTwoZeroEncodesDefinitionsRelativeAddressingAndSubtraction) {
  Assembled a = Assemble(
      "vs_2_0\ndef c10, 1.0, 0.5, 0, -2\ndcl_position v0\ndcl_texcoord1 v8\nmova a0.x, v8.x\n"
      "mov r0, c[a0.x + 12]\nsub oT0.xy, v0, -r0.yz\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  // The relative operand c[a0.x + 12] takes two tokens: 0xA0E4200C, with 0x2000 marking relative
  // addressing and 0xC the offset, then 0xB0000000 for a0.x. That makes the length of this mov 3
  // instead of 2. The short swizzle .yz repeats its last component to y, z, z, z, which is 1 + 2*4
  // + 2*16 + 2*64 = 0xA9. In 0x80010005 the usage is 5 (texcoord) and the index 1 sits at bit 16.
  std::vector<DWORD> expected = {0xFFFE0200,
                                 0x05000051, 0xA00F000A, 0x3F800000, 0x3F000000, 0x00000000, 0xC0000000,
                                 0x0200001F, 0x80000000, 0x900F0000,
                                 0x0200001F, 0x80010005, 0x900F0008,
                                 0x0200002E, 0xB0010000, 0x90000008,
                                 0x03000001, 0x800F0000, 0xA0E4200C, 0xB0000000,
                                 // sub is written as add with the second source negated (here: un-negated)
                                 0x03000002, 0xE0030000, 0x90E40000, 0x80A90000,
                                 0x0000FFFF};
  EXPECT_EQ(a.tokens, expected);
}

TEST(ShaderTokens, PixelShaderOneOneTextureInstructionsModifiersAndCoissue) {
  Assembled a = Assemble("ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\nmul_x2 r0, t0, 1-v0\n+mov r0.a, c0\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  // Source modifiers sit in bits 24 to 27: _bx2 is 4 (0xB4E40000) and 1-v0 is 6 (0x96E40000). On a
  // destination the same bits hold the result shift, so _x2 turns 0x800F0000 into 0x810F0000. The
  // leading + sets 0x40000000 on the instruction, and the mask .a alone is 8.
  std::vector<DWORD> expected = {0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000049, 0xB00F0001, 0xB4E40000,
                                 0x00000005, 0x810F0000, 0xB0E40000, 0x96E40000, 0x40000001, 0x80080000,
                                 0xA0E40000, 0x0000FFFF};
  EXPECT_EQ(a.tokens, expected);
}

TEST(ShaderTokens, PredicatedInstructionEndsWithItsPredicateToken) {
  // In the expected instruction token 0x13000001, 0x10000000 flags the predicate and the length 3
  // includes the predicate token. The .y selector is replicated to all four components, giving the
  // swizzle 0x55.
  Assembled a = Assemble("vs_2_x\n(!p0.y) mov r0, c0\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  // Predicate p0 (type 19 = 3 + 16): low type bits 3, high bits 0x1000; NOT modifier 13.
  std::vector<DWORD> expected = {0xFFFE0201, 0x13000001, 0x800F0000, 0xA0E40000, 0xBD551000, 0x0000FFFF};
  EXPECT_EQ(a.tokens, expected);
}

struct InvalidCase {
  const char* text;
  // Counted from 1, with blank lines and directives included: the case of two empty lines before
  // vs_4_0 expects 3.
  int line;
  const char* code;
  // A fragment of the message, looked for anywhere in the error text, so the rest of the wording
  // may change freely.
  const char* words;
};

class InvalidShaders : public ::testing::TestWithParam<InvalidCase> {};

// A failure must leave no tokens behind. The pattern fixes the form memory(line,column): error
// Xnnnn: message, ended by a newline; the column must be a number, but its value is not compared
// here.
TEST_P(InvalidShaders, FailWithThePlatformErrorForm) {
  Assembled a = Assemble(GetParam().text);
  EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
  EXPECT_TRUE(a.tokens.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a.errors, m, std::regex(R"(^memory\((\d+),(\d+)\): error (X\d{4}): ([^\n]*)\n)")))
      << a.errors;
  EXPECT_EQ(std::stoi(m[1]), GetParam().line) << a.errors;
  EXPECT_EQ(m[3].str(), GetParam().code) << a.errors;
  EXPECT_NE(a.errors.find(GetParam().words), std::string::npos) << a.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidShaders,
    ::testing::Values(InvalidCase{"vs.1.1\nmov oPos, v0\nfrobnicate r0, r1\n", 3, "X5002", "unknown instruction"},
                      InvalidCase{"vs.1.1\nmov oPos, q0\n", 2, "X5004", "invalid register"},
                      InvalidCase{"ps_2_0\nmov oC0, t12\n", 2, "X5008", "out of range"},
                      InvalidCase{"vs_2_0\nadd r0, r1\n", 2, "X5003", "takes 3 operands"},
                      InvalidCase{"vs.1.1\nmov r0\n", 2, "X5003", "takes 2 operands"},
                      InvalidCase{"ps.1.1\ntexld r0, t0, s0\n", 2, "X5005", "not supported in this shader version"},
                      InvalidCase{"vs_2_0\ntexkill r0\n", 2, "X5005", "not supported"},
                      InvalidCase{"ps_2_0\nmov oC0, c0.xq\n", 2, "X5006", "swizzle"},
                      InvalidCase{"vs_1_1\nmov oPos.yx, v0\n", 2, "X5006", "write mask"},
                      InvalidCase{"ps_2_0\nmov_x2 oC0, c0\n", 2, "X5006", "only in ps_1_x"},
                      InvalidCase{"mov r0, r1\n", 1, "X5001", "version"},
                      InvalidCase{"", 1, "X5001", "version"},
                      InvalidCase{"\n\nvs_4_0\n", 3, "X5001", "version"},
                      InvalidCase{"ps_2_0\ndef c0, 1, 2, x, 4\n", 2, "X5007", "number expected"},
                      InvalidCase{"vs_1_1\nmov oPos, c[a0.x + 5\n", 2, "X5000", "missing ']'"},
                      InvalidCase{"ps_2_0\nmov oC0, r0\n#ifdef X\n", 3, "X1004", "conditional"}));

TEST(ShaderAssembler, ReportsEveryBadLineNotJustTheFirst) {
  Assembled a = Assemble("vs.1.1\nfoo r0\nmov r0, r1\nbar r1\n");
  EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
  EXPECT_NE(a.errors.find("memory(2,1): error X5002"), std::string::npos) << a.errors;
  EXPECT_NE(a.errors.find("memory(4,1): error X5002"), std::string::npos) << a.errors;
}

// Serves a single include file from a constant string and records how it is used.
class MemoryInclude : public ID3DXInclude {
 public:
  STDMETHODIMP Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
    // Recorded before the name is checked, so refused names are listed too.
    opened.push_back(name);
    if (std::string(name) != "common.inc") return E_FAIL;
    *data = kText;
    *bytes = static_cast<UINT>(std::strlen(kText));
    return S_OK;
  }
  STDMETHODIMP Close(LPCVOID) override {
    // Nothing to free, since the data handed out is a static string; the count only shows that a
    // successful Open was paired with a Close.
    ++closed;
    return S_OK;
  }
  static constexpr const char* kText = "#define WORLD c4\n#define SCALE(r) mul r, r, c8\n";
  std::vector<std::string> opened;
  int closed = 0;
};

TEST(ShaderAssembler, MacrosAndIncludesShapeTheAssembledCode) {
  MemoryInclude include;
  // The pair of null pointers ends the list; D3DX takes no count.
  D3DXMACRO defines[] = {{"USE_FOG", "1"}, {nullptr, nullptr}};
  Assembled a = Assemble(
      "vs.1.1\n#include \"common.inc\"\nm4x4 oPos, v0, WORLD\n#if defined(USE_FOG) && USE_FOG > 0\n"
      "mov oFog, v0.x\n#else\nmov oD0, v0\n#endif\nSCALE(r1)\n",
      defines, &include);
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  EXPECT_EQ(include.opened, std::vector<std::string>{"common.inc"});
  EXPECT_EQ(include.closed, 1);
  // WORLD becomes c4 (0xA0E40004) and SCALE(r1) becomes mul r1, r1, c8. With USE_FOG at 1 the
  // first branch is taken, so the stream has the oFog move and no trace of the oD0 one.
  std::vector<DWORD> expected = {0xFFFE0101, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40004,
                                 0x00000001, 0xC00F0001, 0x90000000,  // oFog from v0.x
                                 0x00000005, 0x800F0001, 0x80E40001, 0xA0E40008, 0x0000FFFF};
  EXPECT_EQ(a.tokens, expected);

  // The handler refuses this name, and the error must point at the line of the #include directive.
  Assembled missing = Assemble("vs.1.1\n#include \"other.inc\"\n", nullptr, &include);
  EXPECT_EQ(missing.hr, D3DXERR_INVALIDDATA);
  EXPECT_NE(missing.errors.find("memory(2,1): error X1507"), std::string::npos) << missing.errors;
}

TEST(ShaderAssembler, CommentsOfEveryKindAreIgnored) {
  // Covers the semicolon, the double slash and the block form. The block runs over a line end and
  // an instruction follows it on its closing line; the version statement also has a comment before
  // it.
  Assembled a = Assemble("; leading\nvs.1.1 // version\n/* block\n comment */ mov oPos, v0 ; trailing\n");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  EXPECT_EQ(a.tokens, (std::vector<DWORD>{0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}));
}

class ShaderFiles : public ::testing::Test {
 protected:
  // A fresh root before each test keeps the shader files of one test out of another's include
  // lookup.
  void SetUp() override { m_root = platform_testing::UseFreshRoot(); }
  std::string m_root;
};

TEST_F(ShaderFiles, FileAssemblyNamesTheFileInErrorsAndFindsIncludesBesideIt) {
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the assembler opens the file.
  std::ofstream(m_root + "/fog.inc") << "mov oFog, v0.x\n";
  std::ofstream(m_root + "/good.vsh") << "vs.1.1\n#include \"fog.inc\"\n";
  std::ofstream(m_root + "/bad.vsh") << "vs.1.1\nmov oPos\n";
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  std::string good = m_root + "/good.vsh", bad = m_root + "/bad.vsh";
  // No include handler is given, so fog.inc can only be found through the location of good.vsh.
  ASSERT_EQ(D3DXAssembleShaderFromFileA(good.c_str(), nullptr, nullptr, 0, &code, &errors), S_OK);
  ASSERT_NE(code, nullptr);
  // Five tokens: version, mov, oFog, v0.x and end. This shows that the included line was
  // assembled.
  EXPECT_EQ(code->GetBufferSize(), 5 * sizeof(DWORD));
  code->Release();
  ASSERT_EQ(D3DXAssembleShaderFromFileA(bad.c_str(), nullptr, nullptr, 0, &code, &errors), D3DXERR_INVALIDDATA);
  // The variable still held the released buffer from the call before, so the failing call itself
  // must have set it to null.
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(errors, nullptr);
  // rfind with start 0 tests for a prefix: the message must begin with the path as it was passed,
  // where text from memory says "memory".
  EXPECT_EQ(std::string(static_cast<const char*>(errors->GetBufferPointer())).rfind(bad + "(2,1): error X5003", 0), 0u);
  errors->Release();
  std::string missing = m_root + "/missing.vsh";
  // The error pointer is null here, so a caller may leave out the messages even when the call
  // fails. An absent file gives the same code as bad source.
  EXPECT_EQ(D3DXAssembleShaderFromFileA(missing.c_str(), nullptr, nullptr, 0, &code, nullptr), D3DXERR_INVALIDDATA);
}

TEST(ShaderAssembler, BuiltInResourcesAssembleAndMissingOnesFail) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  // A null module name yields the running executable, so Overlay.psh must be linked into the test
  // program as a resource.
  ASSERT_EQ(D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &code,
                                            &errors),
            S_OK);
  // Points into the buffer, so the tokens are read before the Release below.
  const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
  EXPECT_EQ(tokens[0], 0xFFFF0104u);
  EXPECT_EQ(tokens[1], 0x00000042u);  // texld
  code->Release();
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Missing.psh", nullptr, nullptr, 0, &code,
                                            &errors),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(code, nullptr);
}

TEST(ShaderBuffer, CreatedBufferIsZeroedAndSized) {
  LPD3DXBUFFER buffer = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(16, &buffer), S_OK);
  EXPECT_EQ(buffer->GetBufferSize(), 16u);
  const unsigned char* p = static_cast<const unsigned char*>(buffer->GetBufferPointer());
  EXPECT_EQ(std::count(p, p + 16, 0), 16);
  // Release returns the remaining count; 0 shows that the creator held the only reference.
  EXPECT_EQ(buffer->Release(), 0u);
}

}  // namespace
