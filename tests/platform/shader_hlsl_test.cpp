/*
 * Compiles small HLSL programs through CompileHlsl and checks three results: the token stream, the
 * constant table embedded in it, and the error text for bad source. The plain tests need no device
 * and read register placements through ConstantsOf, which flattens a table into a map by name. The
 * ConstantTableTest cases add a device: a table is loaded from compiled tokens, values are set
 * through it by name or handle, and the device registers are read back. Register numbers in the
 * expectations follow from the declaration order in the shader texts, so inserting or reordering a
 * uniform moves them.
 */
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace {

// Where the compiler put one constant: the register file, the first register in it and how many
// registers it takes.
struct Placed {
  D3DXREGISTER_SET set;
  UINT index, count;
};

// Reads the table embedded in a token stream into a map by constant name. A stream whose table
// can't be read gives an empty map, so a failure shows up as missing names in the caller's checks.
std::map<std::string, Placed> ConstantsOf(const std::vector<DWORD>& tokens) {
  std::map<std::string, Placed> out;
  LPD3DXCONSTANTTABLE table = nullptr;
  if (D3DXGetShaderConstantTable(tokens.data(), &table) != S_OK) return out;
  D3DXCONSTANTTABLE_DESC td{};
  table->GetDesc(&td);
  for (UINT i = 0; i < td.Constants; ++i) {
    D3DXCONSTANT_DESC d{};
    // Goes in as the room for descriptions and comes back as the number filled in, so it is set to
    // 1 again for each constant.
    UINT n = 1;
    table->GetConstantDesc(table->GetConstant(nullptr, i), &d, &n);
    out[d.Name] = {d.RegisterSet, d.RegisterIndex, d.RegisterCount};
  }
  // The names live in the table's memory; the map keys are copies, so they outlast this release.
  table->Release();
  return out;
}

// Lights is reached only through Shade, while Unused is read by nothing and Half is a compile-time
// constant. That leaves five uniforms for the table. The fixed c10 lies above the seven registers
// that WorldViewProj and Lights need, so they can be packed from c0 without meeting it.
const char* kHlslVertexShader = R"(
// Transforms and colours.
#define LIGHTS 3
float4x4 WorldViewProj;
float4 Color : register(c10);
float Unused;
float4 Lights[LIGHTS];
bool UseFog;
int Count;
static const float Half = 0.5;
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };

float4 Shade(float3 n) {
  return Lights[0] * dot(n, Lights[1].xyz) + Half;
}

VS_OUT main(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  VS_OUT o;
  o.pos = mul(pos, WorldViewProj);
  o.uv = uv;
  o.col = Color * Shade(normal);
  if (UseFog) o.col.a = Count;
  return o;
}
)";

TEST(ShaderCompile, ConstantTableHoldsTheUniformsTheEntryPointReaches) {
  CompiledHlsl c = CompileHlsl(kHlslVertexShader, "main", "vs_2_0");
  ASSERT_EQ(c.hr, S_OK) << c.errors;
  // The version token carries the shader kind in its high word (0xFFFE for vertex) and major and
  // minor version in the low bytes, here 2 and 0. The last token is the end marker.
  EXPECT_EQ(c.tokens.front(), 0xFFFE0200u);
  EXPECT_EQ(c.tokens.back(), 0x0000FFFFu);
  EXPECT_EQ(c.tokens[2], 0x42415443u) << "the CTAB comment follows the version token";
  std::map<std::string, Placed> constants = ConstantsOf(c.tokens);
  EXPECT_EQ(constants.count("Unused"), 0u);
  EXPECT_EQ(constants.count("Half"), 0u);
  // Asserted before the bracket lookups below, because operator[] adds a zeroed entry for a
  // missing name.
  ASSERT_EQ(constants.size(), 5u);
  // Explicit registers first, then the first free run in declaration order.
  EXPECT_EQ(constants["Color"].index, 10u);
  EXPECT_EQ(constants["WorldViewProj"].index, 0u);
  EXPECT_EQ(constants["WorldViewProj"].count, 4u);
  EXPECT_EQ(constants["Lights"].index, 4u);
  EXPECT_EQ(constants["Lights"].count, 3u);
  EXPECT_EQ(constants["UseFog"].set, D3DXRS_BOOL);
  EXPECT_EQ(constants["Count"].set, D3DXRS_INT4);

  // Without integer and boolean registers, they take float registers.
  std::map<std::string, Placed> old = ConstantsOf(CompileHlsl(kHlslVertexShader, "main", "vs_1_1").tokens);
  // WorldViewProj fills c0 to c3 and Lights c4 to c6, so the next free float registers are c7 for
  // UseFog and c8 for Count.
  EXPECT_EQ(old["UseFog"].set, D3DXRS_FLOAT4);
  EXPECT_EQ(old["UseFog"].index, 7u);
  EXPECT_EQ(old["Count"].index, 8u);
}

TEST(ShaderCompile, PreprocessorConditionsChooseTheDeclarations) {
  const char* text = R"(
#ifdef USE_SPECULAR
float4 Specular;
#elif defined(USE_DIFFUSE) && DIFFUSE_LEVEL >= 2
float4 Diffuse;
#else
float4 Plain;
#endif
#ifndef USE_SPECULAR
float4 NotSpecular;
#endif
#define SCALE(x) ((x) * 2)
float4 main(float2 uv : TEXCOORD0) : COLOR {
#if defined(USE_SPECULAR)
  return Specular;
#elif DIFFUSE_LEVEL >= 2
  return SCALE(Diffuse) + NotSpecular;
#else
  return Plain + NotSpecular;
#endif
}
)";
  // Macro lists end with a pair of nulls. The null definition here still has to count as defined
  // for #ifdef and defined().
  D3DXMACRO specular[] = {{"USE_SPECULAR", nullptr}, {nullptr, nullptr}};
  D3DXMACRO diffuse[] = {{"USE_DIFFUSE", ""}, {"DIFFUSE_LEVEL", "2"}, {nullptr, nullptr}};
  // Joins the names in the map's alphabetical order with a space after each, which is why
  // NotSpecular comes before Plain although it is declared later.
  auto names = [](const CompiledHlsl& c) {
    std::string all;
    for (const auto& kv : ConstantsOf(c.tokens)) all += kv.first + " ";
    return all;
  };
  CompiledHlsl a = CompileHlsl(text, "main", "ps_2_0", specular);
  CompiledHlsl b = CompileHlsl(text, "main", "ps_2_0", diffuse);
  // With no macros, DIFFUSE_LEVEL is an unknown identifier and counts as 0 in the condition, so 0
  // >= 2 fails and the #else branches are taken.
  CompiledHlsl p = CompileHlsl(text, "main", "ps_2_0");
  ASSERT_EQ(a.hr, S_OK) << a.errors;
  ASSERT_EQ(b.hr, S_OK) << b.errors;
  ASSERT_EQ(p.hr, S_OK) << p.errors;
  EXPECT_EQ(names(a), "Specular ");
  EXPECT_EQ(names(b), "Diffuse NotSpecular ");
  EXPECT_EQ(names(p), "NotSpecular Plain ");
}

// One source that must not compile. The place is the exact start of the error text, and the words
// may stand anywhere in it.
struct BadSource {
  const char* text;
  const char* entry;
  const char* profile;
  const char* place;
  const char* words;
};

class BadHlsl : public ::testing::TestWithParam<BadSource> {};

TEST_P(BadHlsl, FailsWithThePlatformErrorForm) {
  CompiledHlsl c = CompileHlsl(GetParam().text, GetParam().entry, GetParam().profile);
  EXPECT_EQ(c.hr, D3DXERR_INVALIDDATA);
  EXPECT_TRUE(c.tokens.empty());
  EXPECT_TRUE(std::regex_search(c.errors, std::regex(R"(^memory\(\d+,\d+\): error X\d{4}: )"))) << c.errors;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(c.errors.rfind(GetParam().place, 0), 0u) << c.errors;
  EXPECT_NE(c.errors.find(GetParam().words), std::string::npos) << c.errors;
}

// Lines and columns count from 1. An unclosed block is reported at its opening brace, column 23 in
// the first case, and a register conflict at the name of the later declaration. Faults of the
// profile or entry point have no place of their own and give (1,1). Big asks for 40 registers
// where ps_2_0 has 32 float constants.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadHlsl,
    ::testing::Values(
        BadSource{"float4 main() : COLOR {\n  return 1;\n", "main", "ps_2_0", "memory(1,23)", "not closed"},
        BadSource{"float4 main() : COLOR { return 1; }\n}\n", "main", "ps_2_0", "memory(2,1)", "unexpected token '}'"},
        BadSource{"float4 main() : COLOR { return 1; }\n", "main", "ps_9_9", "memory(1,1)", "invalid target"},
        BadSource{"float4 main() : COLOR { return 1; }\n", "other", "ps_2_0", "memory(1,1)", "entrypoint not found"},
        BadSource{"floot4 Color;\nfloat4 main() : COLOR { return Color; }\n", "main", "ps_2_0", "memory(1,1)",
                  "unrecognized identifier 'floot4'"},
        BadSource{"float4 A : register(c0);\nfloat4 B : register(c0);\nfloat4 main() : COLOR { return A + B; }\n",
                  "main", "ps_2_0", "memory(2,8)", "overlaps"},
        BadSource{"float4 Big[40];\nfloat4 main() : COLOR { return Big[0]; }\n", "main", "ps_2_0", "memory(1,8)",
                  "does not fit"},
        BadSource{"#if 1 +\n#endif\n", "main", "ps_2_0", "memory(1,1)", "expression"}));

TEST(ShaderCompile, PixelShaderDeclaresItsInputsAndSamplers) {
  const char* text = R"(
sampler2D Base : register(s2);
samplerCUBE Env;
float4 main(float2 uv : TEXCOORD1, float4 tint : COLOR0) : COLOR0 {
  return tex2D(Base, uv) * texCUBE(Env, uv.xyy) * tint;
}
)";
  CompiledHlsl c = CompileHlsl(text, "main", "ps_2_0");
  ASSERT_EQ(c.hr, S_OK) << c.errors;
  std::map<std::string, Placed> constants = ConstantsOf(c.tokens);
  EXPECT_EQ(constants["Base"].set, D3DXRS_SAMPLER);
  EXPECT_EQ(constants["Base"].index, 2u);
  // Base is fixed at s2, so the first free sampler register for Env is s0.
  EXPECT_EQ(constants["Env"].index, 0u);
  // Body after the comment blocks (table, program): dcl t1, dcl v0, dcl_2d s2, dcl_cube s0, mov oC0, t1.
  size_t body = 1;
  while (body < c.tokens.size() && (c.tokens[body] & 0xFFFF) == 0xFFFE) body += 1 + ((c.tokens[body] >> 16) & 0x7FFF);
  // Each declaration is three tokens: the opcode, the usage or sampler type, and the register with
  // its write mask. Four of them, a three-token mov and the end token make 16.
  std::vector<DWORD> expected = {0x0200001F, 0x80000000, 0xB00F0001, 0x0200001F, 0x80000000, 0x900F0000,
                                 0x0200001F, 0x90000000, 0xA00F0802, 0x0200001F, 0x98000000, 0xA00F0800,
                                 0x02000001, 0x800F0800, 0xB0E40001, 0x0000FFFF};
  EXPECT_EQ(std::vector<DWORD>(c.tokens.begin() + body, c.tokens.end()), expected);
}

// Adds a constant table to the device fixture. The table is released before the base class tears
// down.
class ConstantTableTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(Create(), S_OK);
  }
  void TearDown() override {
    if (table) table->Release();
    D3D9Test::TearDown();
  }
  // Leaves the table in the fixture, which owns it. Call it once per test: a second call would
  // overwrite the pointer without releasing the first table.
  void Load(const char* text, const char* profile) {
    CompiledHlsl c = CompileHlsl(text, "main", profile);
    ASSERT_EQ(c.hr, S_OK) << c.errors;
    ASSERT_EQ(D3DXGetShaderConstantTable(c.tokens.data(), &table), S_OK);
  }
  // Reads back float registers from the device, four values for each, starting at reg.
  std::vector<float> Vertex(UINT reg, UINT count) {
    std::vector<float> v(count * 4);
    device->GetVertexShaderConstantF(reg, v.data(), count);
    return v;
  }
  LPD3DXCONSTANTTABLE table = nullptr;
};

// With no explicit registers, the float constants are packed in declaration order: ColumnMajor c0
// to c3, RowMajor c4 to c7, Columns c8 to c10, Scalars c11 and c12, Tint c13, Lamps c14 to c17.
// Flag goes to the separate boolean registers as b0.
const char* kMatrices = R"(
float4x4 ColumnMajor;
row_major float4x3 RowMajor;
float4x3 Columns;
float Scalars[2];
float4 Tint = {0.25, 0.5, 0.75, 1};
struct Light { float4 pos; float range; };
Light Lamps[2];
bool Flag;
float4 main(float4 p : POSITION) : POSITION {
  return mul(p, ColumnMajor) + mul(p, RowMajor).xyzz + mul(p, Columns).xyzz + Scalars[1] + Tint + Lamps[1].pos + Flag;
}
)";

TEST_F(ConstantTableTest, MatricesGoInByColumnsOrRowsAsTheirClassSays) {
  Load(kMatrices, "vs_2_0");
  D3DXMATRIX m;
  // Each element names its own position: 23 is row 2, column 3. A swapped or shifted register is
  // then visible in the values.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(10 * r + c);
  ASSERT_EQ(table->SetMatrix(device, "ColumnMajor", &m), S_OK);
  ASSERT_EQ(table->SetMatrix(device, table->GetConstantByName(nullptr, "RowMajor"), &m), S_OK);
  ASSERT_EQ(table->SetMatrix(device, "Columns", &m), S_OK);
  // Column-major: register c holds column c.
  EXPECT_EQ(Vertex(0, 1), (std::vector<float>{0, 10, 20, 30}));
  EXPECT_EQ(Vertex(3, 1), (std::vector<float>{3, 13, 23, 33}));
  // A row-major 4x3 takes 4 registers of 3 values.
  EXPECT_EQ(Vertex(4, 1), (std::vector<float>{0, 1, 2, 0}));
  EXPECT_EQ(Vertex(7, 1), (std::vector<float>{30, 31, 32, 0}));
  // A column-major 4x3 takes 3 registers of 4 values.
  EXPECT_EQ(Vertex(8, 1), (std::vector<float>{0, 10, 20, 30}));
  EXPECT_EQ(Vertex(10, 1), (std::vector<float>{2, 12, 22, 32}));
  // Transposing first turns register c0 from column 0 of the matrix (0, 10, 20, 30) into its row
  // 0.
  ASSERT_EQ(table->SetMatrixTranspose(device, "ColumnMajor", &m), S_OK);
  EXPECT_EQ(Vertex(0, 1), (std::vector<float>{0, 1, 2, 3}));
}

TEST_F(ConstantTableTest, ArraysMembersScalarsAndDefaultsReachTheDevice) {
  Load(kMatrices, "vs_2_0");
  const float scalars[] = {1.5f, 2.5f};
  // Array elements don't share registers: each float takes the x of its own register, with the
  // other three lanes zero.
  ASSERT_EQ(table->SetFloatArray(device, "Scalars", scalars, 2), S_OK);
  EXPECT_EQ(Vertex(11, 2), (std::vector<float>{1.5f, 0, 0, 0, 2.5f, 0, 0, 0}));
  D3DXVECTOR4 pos(1, 2, 3, 4);
  // An element's handle serves as the parent for a member lookup. The range below is reached by
  // its full path instead, and both must land in the same element.
  D3DXHANDLE lamp1 = table->GetConstantByName(nullptr, "Lamps[1]");
  ASSERT_NE(lamp1, nullptr);
  ASSERT_EQ(table->SetVector(device, table->GetConstantByName(lamp1, "pos"), &pos), S_OK);
  ASSERT_EQ(table->SetFloat(device, "Lamps[1].range", 9.0f), S_OK);
  // Tint c13, Lamps c14..c17: element 1 starts at c16.
  EXPECT_EQ(Vertex(16, 2), (std::vector<float>{1, 2, 3, 4, 9, 0, 0, 0}));
  D3DXCONSTANT_DESC d{};
  UINT n = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantElement("Lamps", 1), &d, &n), S_OK);
  EXPECT_EQ(d.Class, D3DXPC_STRUCT);
  EXPECT_EQ(d.RegisterIndex, 16u);
  // One register for pos and one for range, which is padded to a whole register.
  EXPECT_EQ(d.RegisterCount, 2u);
  EXPECT_EQ(d.StructMembers, 2u);

  ASSERT_EQ(table->SetDefaults(device), S_OK);
  EXPECT_EQ(Vertex(13, 1), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  ASSERT_EQ(table->SetBool(device, "Flag", TRUE), S_OK);
  BOOL flag = FALSE;
  device->GetVertexShaderConstantB(0, &flag, 1);
  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(table->SetFloat(device, "NoSuchConstant", 1.0f), D3DERR_INVALIDCALL);
  // Lamps has two elements, so index 2 is one past the end.
  EXPECT_EQ(table->GetConstantByName(nullptr, "Lamps[2]"), nullptr);
}

TEST_F(ConstantTableTest, PixelShaderTablesWritePixelConstantsAndTheShaderIsAccepted) {
  const char* text = "float4 Fog : register(c3);\nfloat4 main() : COLOR { return Fog; }\n";
  CompiledHlsl c = CompileHlsl(text, "main", "ps_2_0");
  ASSERT_EQ(c.hr, S_OK) << c.errors;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(c.tokens.data(), &ps), S_OK);
  ASSERT_EQ(D3DXGetShaderConstantTable(c.tokens.data(), &table), S_OK);
  D3DXVECTOR4 fog(0.1f, 0.2f, 0.3f, 0.4f);
  ASSERT_EQ(table->SetVector(device, "Fog", &fog), S_OK);
  float got[4] = {};
  device->GetPixelShaderConstantF(3, got, 1);
  // Exact comparison is right here, since the floats are stored and read back without arithmetic.
  EXPECT_EQ(std::vector<float>(got, got + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  ps->Release();

  IDirect3DVertexShader9* vs = nullptr;
  CompiledHlsl v = CompileHlsl(kHlslVertexShader, "main", "vs_3_0");
  ASSERT_EQ(v.hr, S_OK) << v.errors;
  EXPECT_EQ(device->CreateVertexShader(v.tokens.data(), &vs), S_OK);
  if (vs) vs->Release();
}

// Assembled text carries no CTAB comment, so there is nothing to build a table from, and the
// output pointer must stay null.
TEST(ShaderConstantTable, StreamsWithoutATableAreRefused) {
  std::string text = "vs.1.1\nmov oPos, v0\n";
  LPD3DXBUFFER code = nullptr;
  ASSERT_EQ(D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, nullptr), S_OK);
  LPD3DXCONSTANTTABLE table = nullptr;
  EXPECT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &table),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(table, nullptr);
  code->Release();
}

}  // namespace
