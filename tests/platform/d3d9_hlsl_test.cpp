// HLSL shaders on the device's renderer: compiled streams carry their program, the device runs it,
// and the values drawn are checked against values worked out by hand or with D3DX maths.
#include <d3dx9.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace {

::testing::AssertionResult Near(const Vec4& actual, const Vec4& expected, float tolerance = 2e-4f) {
  // The tolerance is absolute up to a magnitude of 1 and relative above it: at 2e-4, an expected
  // 1000 may be off by 0.2. The negated comparison makes a NaN fail, since a NaN compares false
  // with everything.
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(actual[i] - expected[i]) <= tolerance * std::max(1.f, std::fabs(expected[i]))))
      return ::testing::AssertionFailure() << "component " << i << ": got (" << actual[0] << ", " << actual[1] << ", "
                                           << actual[2] << ", " << actual[3] << "), expected (" << expected[0] << ", "
                                           << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
  return ::testing::AssertionSuccess();
}

// Most tests take one path: HLSL text goes through Compile to a token stream, Create turns the
// stream into a shader on the device, Cover draws with it, and Result or Pixel32 reads back what
// was drawn. Vs and Ps join the first two steps and differ in the default profile and the device
// method that makes the shader.
class HlslTest : public ShaderDrawTest {
 protected:
  // When a table is asked for, the pointer is written before the shader is created, and it is null
  // if compilation gave none. Tests that depend on the table therefore assert it first.
  IDirect3DVertexShader9* Vs(const std::string& text, const char* profile = "vs_3_0", LPD3DXCONSTANTTABLE* table = nullptr,
                             const char* entry = "main", DWORD flags = 0) {
    return Create(Compile(text, profile, entry, flags, table), text, &IDirect3DDevice9::CreateVertexShader);
  }
  IDirect3DPixelShader9* Ps(const std::string& text, const char* profile = "ps_3_0", LPD3DXCONSTANTTABLE* table = nullptr,
                            const char* entry = "main", DWORD flags = 0) {
    return Create(Compile(text, profile, entry, flags, table), text, &IDirect3DDevice9::CreatePixelShader);
  }
  // The stream of HLSL text; its constant table stays with the test.
  std::vector<DWORD> Compile(const std::string& text, const char* profile, const char* entry, DWORD flags,
                             LPD3DXCONSTANTTABLE* table) {
    LPD3DXCONSTANTTABLE t = nullptr;
    CompiledHlsl c = CompileHlsl(text, entry, profile, nullptr, flags, &t);
    // The helper returns a value, so a failed compile is recorded and the code goes on with
    // whatever tokens came back. The message carries the compiler's errors and the source.
    EXPECT_EQ(c.hr, S_OK) << c.errors << text;
    // The list keeps the reference; a caller that receives the table through the out parameter
    // must not release it.
    if (t) resources.push_back(t);
    if (table) *table = t;
    return c.tokens;
  }

  // A vertex shader that passes positions through unchanged, for tests that care about the pixel
  // shader alone. It is compiled on first use and then shared by the draws of the same test.
  IDirect3DVertexShader9* Position() {
    if (!m_position) m_position = Vs("float4 main(float4 p : POSITION) : POSITION { return p; }");
    return m_position;
  }

  // Runs the statements of a pixel shader body that leave their value in r.
  Vec4 RunPixel(const std::string& statements, const std::string& globals = std::string()) {
    // r starts at zero, so components a snippet leaves alone are expected to be 0. Globals go
    // before main, which lets a snippet call helper functions defined there. The VPOS input named
    // pixel needs profile 3.0, the default of Ps.
    const std::string text = globals + "\nfloat4 main(float2 pixel : VPOS) : COLOR {\n  float4 r = 0;\n" + statements +
                             "\n  return r;\n}\n";
    Cover(Position(), Ps(text));
    return Result();
  }

  IDirect3DVertexShader9* m_position = nullptr;
};

// One snippet for the body of RunPixel, and the four components it should leave in r.
struct Case {
  const char* code;
  Vec4 expected;
};

TEST_F(HlslTest, IntrinsicsComputeTheirValues) {
  // Some values need working out. The refract case has k = 1 - 0.25 x (1 - 0.5) = 0.875, so y is
  // -sqrt(0.875) = -0.9354. smoothstep(0, 2, 0.5) has t = 0.25 and gives 0.0625 x 2.5 = 0.15625.
  // fmod keeps the sign of its first argument. The dot of a float2 and a float4 uses two
  // components: 3 + 8 = 11. Names such as _m10 count from 0 and names such as _31 from 1.
  const Case cases[] = {
      {"r = abs(float4(-1, 2, -3, 0.5));", {1, 2, 3, 0.5f}},
      {"r = saturate(float4(-1, 0.5, 2, 1));", {0, 0.5f, 1, 1}},
      {"r = lerp(float4(0, 1, 2, 3), float4(4, 5, 6, 7), 0.25);", {1, 2, 3, 4}},
      {"r.x = dot(float3(1, 2, 3), float3(4, 5, 6)); r.y = dot(float2(1, 2), float4(3, 4, 5, 6));", {32, 11, 0, 0}},
      {"r.xyz = cross(float3(1, 0, 0), float3(0, 1, 0));", {0, 0, 1, 0}},
      {"r = normalize(float3(3, 0, 4)).xyzz;", {0.6f, 0, 0.8f, 0.8f}},
      {"r = float4(length(float2(3, 4)), distance(float3(1, 1, 1), float3(1, 4, 5)), 0, 0);", {5, 5, 0, 0}},
      {"r.xyz = reflect(float3(1, -1, 0), float3(0, 1, 0));", {1, 1, 0, 0}},
      {"r.xyz = refract(normalize(float3(1, -1, 0)), float3(0, 1, 0), 0.5);", {0.3535534f, -0.9354143f, 0, 0}},
      {"r = float4(pow(2, 3), exp(1), exp2(3), log(exp(2)));", {8, 2.7182818f, 8, 2}},
      {"r = float4(log2(8), sqrt(16), rsqrt(4), frac(2.75));", {3, 4, 0.5f, 0.75f}},
      {"r = float4(floor(-1.5), ceil(-1.5), fmod(-7, 3), fmod(7.5, 2));", {-2, -1, -1, 1.5f}},
      {"r = float4(min(2, 3), max(2, 3), clamp(5, 0, 1), clamp(-1, 0, 1));", {2, 3, 1, 0}},
      {"r = float4(step(0.5, 0.4), step(0.5, 0.5), smoothstep(0, 1, 0.5), smoothstep(0, 2, 0.5));", {0, 1, 0.5f, 0.15625f}},
      {"r = float4(sin(0.5), cos(0.5), tan(0.5), atan2(1, -1));", {0.4794255f, 0.8775826f, 0.5463025f, 2.3561945f}},
      {"r = float4(asin(0.5), acos(0.5), atan(1), 0);", {0.5235988f, 1.0471976f, 0.7853982f, 0}},
      {"float s, c; sincos(0.5, s, c); r = float4(s, c, 0, 0);", {0.4794255f, 0.8775826f, 0, 0}},
      {"r = sign(float4(-2, 0, 3, -0.1));", {-1, 0, 1, -1}},
      {"r = float4(any(float3(0, 0, 1)), all(float3(1, 1, 0)), any(0), all(float2(2, 3)));", {1, 0, 0, 1}},
      {"float2x2 m = {1, 2, 3, 4}; r = float4(transpose(m)[0], determinant(m), m._m10);", {1, 3, -2, 3}},
      {"float3x3 m = {2, 0, 0, 0, 3, 0, 1, 0, 4}; r = float4(determinant(m), m._31_22_13);", {24, 1, 3, 0}},
      {"r = float4(mad(2, 3, 4), mad(float2(1, 2), float2(3, 4), 1), 0);", {10, 4, 9, 0}},
      {"r = lit(0.5, 0.5, 2);", {1, 0.5f, 0.25f, 1}},
      {"r = lit(-0.5, 0.5, 2);", {1, 0, 0, 1}},
      // The target is one pixel: its position is (0, 0) and moves by one from pixel to pixel.
      {"r = float4(pixel, ddx(pixel.x), ddy(pixel.y));", {0, 0, 1, 1}},
  };
  // The renderer's inverse trigonometry is good to about 1e-4.
  for (const Case& c : cases) EXPECT_TRUE(Near(RunPixel(c.code), c.expected, 1e-3f)) << c.code;
}

// pow, sqrt, rsqrt and the logarithms compile to instructions that take |x|; the logarithm of 0 is
// -FLT_MAX.
TEST_F(HlslTest, PowRootsAndLogarithmsTakeTheMagnitudeOfTheirArgument) {
  // The natural logarithm is the base-2 one times ln 2, so log(0) is expected to be -FLT_MAX
  // scaled by this factor.
  const float ln = 0.6931472f;
  // The magnitude rule makes pow(-2, 3) equal 8 rather than -8, and sqrt(-4) equal 2 rather than
  // NaN. A finite logarithm of 0 also fits pow(0, 0) = 1: 0 x -FLT_MAX is 0 and exp2(0) is 1,
  // while 0 times infinity would be NaN.
  const Case cases[] = {
      {"r = float4(pow(-2, 3), sqrt(-4), log2(-8), log(-exp(2)));", {8, 2, 3, 2}},
      {"r.xyz = pow(float3(-3, -1, 4), float3(2, 0.5, 0.5)); r.w = rsqrt(-4);", {9, 1, 2, 0.5f}},
      {"r = float4(log2(float2(-0.5, 0)), log(float2(-1, 0)));", {-1, -FLT_MAX, 0, -FLT_MAX * ln}},
      {"r = float4(pow(0, 0), pow(0, 2), sqrt(0), 0);", {1, 0, 0, 0}},
  };
  // The relative tolerance leaves room around -FLT_MAX yet still rejects minus infinity, whose
  // distance from any finite value is infinite.
  for (const Case& c : cases) EXPECT_TRUE(Near(RunPixel(c.code), c.expected, 1e-3f)) << c.code;
}

TEST_F(HlslTest, ArithmeticFollowsHlslPromotionTruncationAndCasts) {
  // Writes through a swizzle follow the order of its letters: r.wx = float2(5, 6) puts 5 in w and
  // 6 in x, so r.y becomes 10. The * operator on matrices multiplies component by component, which
  // is why m * m gives 1, 4, 9, 16 and not a matrix product. In the last case j takes the old i,
  // 5, then i goes 6, 5 and 8.
  const Case cases[] = {
      // Integer division truncates; a float side makes the operation float.
      {"int a = 7, b = 2; r = float4(a / b, a % b, 7 / 2.0, -7 % 2);", {3, 1, 3.5f, -1}},
      // A scalar spreads over every component; a wider vector is truncated to the narrower.
      {"float3 v = float3(1, 2, 3); float4 w = float4(10, 20, 30, 40); r.xyz = v + w;", {11, 22, 33, 0}},
      {"r = 2 * float4(1, 2, 3, 4) - 1;", {1, 3, 5, 7}},
      {"float4 v = float4(1.75, -1.75, 2.5, 0); int4 i = (int4)v; r = i;", {1, -1, 2, 0}},
      {"r = (float4)0.5;", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"float f = float4(9, 8, 7, 6); r.x = f; r.yzw = float3(1, 2, 3).zyx;", {9, 3, 2, 1}},
      {"r.wx = float2(5, 6); r.y = r.w * 2; r.z += 1;", {6, 10, 1, 5}},
      {"bool2 b = bool2(true, false); r = float4(b, !b);", {1, 0, 0, 1}},
      {"float3 a = float3(1, 5, 3); r.xyz = a > 2 ? a : -a;", {-1, 5, 3, 0}},
      {"float4 v = {1, 2, 3, 4}; r = v * v; r /= 2; r -= float4(0.5, 1, 1.5, 2);", {0, 1, 3, 6}},
      {"float2x2 m = {1, 2, 3, 4}; float2x2 n = m * m; r = float4(n[0], n[1]);", {1, 4, 9, 16}},
      {"float4 a[3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; r = a[2] - a[1].x;", {4, 5, 6, 7}},
      {"int i = 5; int j = i++; r.x = j; r.y = i; r.z = --i; i += 3; r.w = i;", {5, 6, 5, 8}},
  };
  for (const Case& c : cases) EXPECT_TRUE(Near(RunPixel(c.code), c.expected)) << c.code;
}

TEST_F(HlslTest, LoopsBranchesAndFunctionsRunAsWritten) {
  // Helpers placed ahead of main for the cases below. Count leaves its loop by break and skips odd
  // numbers by continue, so both jumps affect its result. The default of Biased is an expression
  // over a static constant, not a plain literal.
  const std::string functions = R"(
struct Pair { float a; float2 b; };
float Twice(float x) { return 2 * x; }
void Split(float4 v, out float2 lo, inout float2 hi) { lo = v.xy; hi += v.zw; }
Pair MakePair(float a) { Pair p; p.a = a; p.b = float2(a, -a); return p; }
static const float kBias = 0.5;
float Scale(float x, float by = 3, float2 shift = float2(1, 2)) { return x * by + shift.y; }
float Biased(float x, float bias = kBias * 2) { return x + bias; }
float Fill(out float4 v) { v = float4(1, 2, 3, 4); return 10; }
void Raise(inout float x) { x += 1.75; }
int Count(int n) {
  int c = 0;
  for (int i = 0; i < 10; ++i) {
    if (i == n) break;
    if (i % 2 == 1) continue;
    c++;
  }
  return c;
}
)";
  // Count(7) counts 0, 2, 4 and 6 and gives 4; Count(2) counts 0 and stops at 2, giving 1.
  // Scale(2) is 2 x 3 + 2 = 8, since shift.y defaults to 2. Raise(v.y) passes one component as an
  // inout argument, and the others must stay as they were.
  const Case cases[] = {
      {"float s = 0; for (int i = 1; i <= 4; i++) s += i; r.x = s;", {10, 0, 0, 0}},
      {"r.x = Count(7); r.y = Count(2);", {4, 1, 0, 0}},
      {"float x = 1; while (x < 100) x *= 3; r.x = x;", {243, 0, 0, 0}},
      {"int k = 0; do { k += 2; } while (k < 5); r.x = k;", {6, 0, 0, 0}},
      {"r.x = Twice(Twice(1.5));", {6, 0, 0, 0}},
      {"float2 lo, hi = float2(1, 1); Split(float4(1, 2, 3, 4), lo, hi); r = float4(lo, hi);", {1, 2, 4, 5}},
      {"Pair p = MakePair(3); r = float4(p.a, p.b, 0);", {3, 3, -3, 0}},
      // Arguments left out take the parameters' defaults, read at the call.
      {"r.x = Scale(2); r.y = Scale(2, 1); r.z = Scale(2, 1, float2(0, 0)); r.w = Biased(1);", {8, 4, 2, 2}},
      // Out and inout arguments of other types convert in and out: float4 to float3 truncates,
      // int 2 goes in as 2.0 and 3.75 comes back as 3.
      {"float3 v; float t = Fill(v); int k = 2; Raise(k); r = float4(v.z, v.x, k, t);", {3, 1, 3, 10}},
      {"float4 v = 0; Raise(v.y); Raise(v.w); r = v;", {0, 1.75f, 0, 1.75f}},
      {"if (pixel.x > 5) r = 1; else if (pixel.x < -5) r = 2; else r = 3;", {3, 3, 3, 3}},
      {"[unroll] for (int i = 0; i < 3; i++) { [branch] if (i == 1) r.y = i; else r.x += 1; }", {2, 1, 0, 0}},
  };
  // The whole helper text is compiled with each case, so a helper that no longer compiles fails
  // all of them, not just those that call it.
  for (const Case& c : cases) EXPECT_TRUE(Near(RunPixel(c.code, functions), c.expected)) << c.code;
}

// Matrices in constants: column-major by default, row-major by keyword, by pragma or by flag; mul in
// every order, against D3DX maths with the matrix set through the constant table.
TEST_F(HlslTest, MulOrdersAndMatrixPackingAgreeWithD3DXMaths) {
  // The matrices are not symmetric, so a swapped order or packing shows in the result: the first
  // component of v times m is 1 + 2 + 0 + 0.5 = 3.5, that of m times v is 1 - 4 + 1.5 + 8 = 6.5.
  D3DXMATRIX m(1, 2, 3, 4, -1, 0.5f, 2, 0, 0, 1, -2, 3, 0.25f, 0, 1, 2);
  D3DXMATRIX n(2, 0, 1, 0, 0, 1, 0, -1, 3, 0, 1, 0, 0, 2, 0, 1);
  const D3DXVECTOR4 v(1, -2, 0.5f, 2);
  D3DXVECTOR4 vm, mv;
  D3DXVec4Transform(&vm, &v, &m);
  D3DXMATRIX mt, mn;
  D3DXMatrixTranspose(&mt, &m);
  // D3DXVec4Transform treats the vector as a row on the left. Transforming by the transpose gives
  // the product with the vector on the right, which is what mul(M, V) means.
  D3DXVec4Transform(&mv, &v, &mt);
  D3DXMatrixMultiply(&mn, &m, &n);
  const Vec4 expectVm{vm.x, vm.y, vm.z, vm.w}, expectMv{mv.x, mv.y, mv.z, mv.w};
  // Indexing a matrix in HLSL yields a row, so [1] is compared with the second row of the product.
  const Vec4 expectMn{mn._21, mn._22, mn._23, mn._24};
  D3DXVECTOR3 v3(v.x, v.y, v.z);
  // mul(float3, float4x3): the first three rows and columns.
  const Vec4 expect43{v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
                      v.x * m._13 + v.y * m._23 + v.z * m._33, 0};
  struct Packing {
    const char* prefix;
    DWORD flags;
  };
  const Packing packings[] = {{"", 0}, {"row_major ", 0}, {"#pragma pack_matrix(row_major)\n", 0},
                              {"", D3DXSHADER_PACKMATRIX_ROWMAJOR}};
  // The two casts share one expected value because mul with a float3 leaves out the fourth row of
  // a float4x3. That row would add 2 x 0.25 to x, so x is 3 here and 3.5 in the full transform.
  const struct {
    const char* expr;
    Vec4 expected;
  } cases[] = {{"mul(V, M)", expectVm},
               {"mul(M, V)", expectMv},
               {"mul(M, N)[1]", expectMn},
               {"float4(mul(V.xyz, (float3x3)M), 0)", expect43},
               {"float4(mul(V.xyz, (float4x3)M), 0)", expect43},
               {"mul(2, V)", {2, -4, 1, 4}}};
  for (const Packing& p : packings) {
    for (const auto& c : cases) {
      const bool pragma = p.prefix[0] == '#';
      const std::string qualifier = pragma ? "" : p.prefix;
      const std::string text = std::string(pragma ? p.prefix : "") + qualifier + "float4x4 M;\n" + qualifier +
                               "float4x4 N;\nfloat4 V;\nfloat4 main() : COLOR { return " + c.expr + "; }\n";
      LPD3DXCONSTANTTABLE table = nullptr;
      IDirect3DPixelShader9* ps = Ps(text, "ps_3_0", &table, "main", p.flags);
      ASSERT_TRUE(ps && table) << text;
      // SetMatrix takes the matrix in D3DX's row order and lays it out as the table says the
      // shader wants it, so the same m serves all four packings. The results are not checked: an
      // expression uses just some of M, N and V, and an unused constant need not be in the table.
      table->SetMatrix(device, "M", &m);
      table->SetMatrix(device, "N", &n);
      table->SetVector(device, "V", &v);
      Cover(Position(), ps);
      EXPECT_TRUE(Near(Result(), c.expected, 1e-4f)) << text;
    }
  }
  // Registers set directly: a column-major matrix holds a column in each register, a row-major one a row.
  const float registers[16] = {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400, 1000, 2000, 3000, 4000};
  const float one[4] = {1, 0, 0, 0};
  for (const char* prefix : {"", "row_major "}) {
    const std::string text = std::string(prefix) + "float4x4 M : register(c0);\nfloat4 V : register(c4);\n"
                                                   "float4 main() : COLOR { return mul(V, M); }\n";
    IDirect3DPixelShader9* ps = Ps(text);
    // The count is in registers of four floats, so 4 covers the whole matrix, and V follows at c4.
    device->SetPixelShaderConstantF(0, registers, 4);
    device->SetPixelShaderConstantF(4, one, 1);
    Cover(Position(), ps);
    // The vector (1, 0, 0, 0) picks the first row of M. Stored by rows that is all of c0; stored
    // by columns it is the x component of each of the four registers.
    const Vec4 expected = prefix[0] ? Vec4{1, 2, 3, 4} : Vec4{1, 10, 100, 1000};
    EXPECT_TRUE(Near(Result(), expected)) << text;
  }
}

// Constants reach the program from the registers the table gives them: explicit registers, table
// handles, integer and boolean registers, arrays and structs, and uniform parameters.
TEST_F(HlslTest, ConstantsSetByRegisterHandleOrTableReachTheProgram) {
  const char* text = R"(
float4 Explicit : register(c7);
float4 ByHandle;
int Count;
bool Flip;
float4 Items[3];
struct Light { float4 color; float scale; };
Light Lamp;
float4 main(uniform float4 Bias) : COLOR {
  float4 acc = 0;
  for (int i = 0; i < Count; i++) acc += Items[i];
  if (Flip) acc = -acc;
  return acc + Explicit + ByHandle + Lamp.color * Lamp.scale + Bias;
}
)";
  LPD3DXCONSTANTTABLE table = nullptr;
  IDirect3DPixelShader9* ps = Ps(text, "ps_3_0", &table);
  ASSERT_TRUE(ps && table);
  const float explicitValue[4] = {1000, 0, 0, 0};
  // The register is written directly, without the table, so this value arrives only if the
  // compiler honoured register(c7).
  device->SetPixelShaderConstantF(7, explicitValue, 1);
  // The items are powers of two, so the sum tells which elements were added: 3 means the first
  // two, 7 all three.
  const D3DXVECTOR4 byHandle(0, 100, 0, 0), items[3] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
  table->SetVector(device, table->GetConstantByName(nullptr, "ByHandle"), &byHandle);
  table->SetInt(device, "Count", 2);
  table->SetBool(device, "Flip", TRUE);
  table->SetVectorArray(device, "Items", items, 3);
  const D3DXVECTOR4 lampColor(0, 0, 1, 0), bias(0, 0, 0, 0.5f);
  table->SetVector(device, "Lamp.color", &lampColor);
  table->SetFloat(device, "Lamp.scale", 3);
  // A uniform parameter of the entry function is listed in the table with a dollar sign before its
  // name.
  table->SetVector(device, "$Bias", &bias);
  Cover(Position(), ps);
  // With Count at 2 and Flip set, x is -(1 + 2) + 1000 = 997. The blue of 3 is the lamp's colour
  // times its scale, and the other two components come from ByHandle and Bias.
  EXPECT_TRUE(Near(Result(), {1000 - 3, 100, 3, 0.5f}));
  table->SetInt(device, "Count", 3);
  table->SetBool(device, "Flip", FALSE);
  // The shader and the remaining constants are not set again; constants stay on the device between
  // draws, so just the loop count and the sign change.
  Cover(Position(), ps);
  EXPECT_TRUE(Near(Result(), {1000 + 7, 100, 3, 0.5f}));
}

// Structs in and out, semantics matched between stages (texture coordinates, colours and other
// usages), an out parameter, and static globals.
TEST_F(HlslTest, StructsAndSemanticsCarryValuesFromStageToStage) {
  const char* vs = R"(
struct VIn { float4 pos : POSITION; };
struct VOut {
  float4 pos : POSITION;
  float2 uv : TEXCOORD0;
  float3 extra : TEXCOORD3;
  float4 color : COLOR0;
};
static const float Quarter = 0.25;
VOut main(VIn i, out float3 n : NORMAL) {
  VOut o = (VOut)0;
  o.pos = i.pos;
  o.uv = float2(Quarter, 0.5);
  o.extra = float3(1, 2, 3) / 8;
  o.color = float4(0.5, 0.25, 0.75, 0.125);
  n = float3(7, 8, 9);
  return o;
}
)";
  // The inputs are matched by semantic, not by position or name: TEXCOORD3 has no TEXCOORD1 or 2
  // before it, and the normal leaves the vertex shader as an out parameter beside the returned
  // struct.
  const char* ps = R"(
struct PIn { float2 uv : TEXCOORD0; float3 extra : TEXCOORD3; float4 color : COLOR0; };
float4 main(PIn i, float3 n : NORMAL) : COLOR {
  return float4(i.uv.x + i.extra.z, i.uv.y, i.color.a + n.y, i.color.g);
}
)";
  Cover(Vs(vs), Ps(ps));
  // x is 0.25 + 3/8 = 0.625 and z is 0.125 + 8 = 8.125. The fractions are exact in binary, so no
  // rounding comes from the inputs.
  EXPECT_TRUE(Near(Result(), {0.625f, 0.5f, 8.125f, 0.25f}));
  // The same vertex shader at 2.0 clamps its colour; the pixel shader at 2.0 reads the same values.
  Cover(Vs(vs, "vs_2_0"), Ps("float4 main(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR { return float4(uv, c.xy); }",
                             "ps_2_0"));
  // The colour's components lie between 0 and 1, so clamping leaves them as they were.
  EXPECT_TRUE(Near(Result(), {0.25f, 0.5f, 0.5f, 0.25f}));
}

TEST_F(HlslTest, ClipDiscardsPixelsBelowZero) {
  UseTarget(2, 1, D3DFMT_A8R8G8B8);
  // clip drops the pixel if any component is negative. The first is always 1, so the second
  // decides: 0.5 for pixel 0, which stays, and -0.5 for pixel 1.
  const char* text = R"(
float4 main(float2 p : VPOS) : COLOR {
  clip(float2(1, 0.5 - p.x));
  return float4(1, 0, 0, 1);
}
)";
  Cover(Position(), Ps(text));
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFFFF0000u);
  // A discarded pixel writes neither colour nor alpha, so the target keeps the zero it held before
  // the draw.
  EXPECT_EQ(Pixel32(target, 1, 0), 0x00000000u);
}

// The water's reflection: positions projected in the vertex shader, the texture read with
// tex2Dproj and its rows mirrored.
TEST_F(HlslTest, AProjectiveReflectionLookupReadsTheMirroredTexel) {
  UseTarget(2, 2, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* t = Texture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Scaling the position by 2 with w = 2 leaves the drawn place unchanged but makes the divide
  // matter: a lookup that skipped the division by w would use coordinates twice too large.
  const char* vs = R"(
float4x4 Reflect;
void main(float4 p : POSITION, out float4 pos : POSITION, out float4 proj : TEXCOORD0) {
  pos = float4(p.xyz * 2, 2);
  proj = mul(pos, Reflect);
}
)";
  const char* ps = R"(
sampler2D Reflection : register(s0);
float4 main(float4 proj : TEXCOORD0) : COLOR { return tex2Dproj(Reflection, proj); }
)";
  LPD3DXCONSTANTTABLE table = nullptr;
  IDirect3DVertexShader9* v = Vs(vs, "vs_2_0", &table);
  ASSERT_TRUE(table);
  // Clip space to texture space, rows mirrored: u = x/2w + 1/2, v = y/2w + 1/2.
  const D3DXMATRIX reflect(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  table->SetMatrix(device, "Reflect", &reflect);
  Cover(v, Ps(ps, "ps_2_0"));
  // A point at (-1/2, 1/2) after the divide leaves the shader as (-1, 1) with w = 2. The matrix
  // gives (0.5, 1.5), and dividing by 2 gives u = 0.25, v = 0.75: the lower-left texel, blue, in
  // the upper-left pixel.
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(Pixel32(target, 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel32(target, 0, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel32(target, 1, 1), 0xFF00FF00u);
  // The device holds a reference to a bound texture; unbinding drops it, so the texture can go
  // once the test's own reference is released.
  device->SetTexture(0, nullptr);
}

// Helper functions that take samplers read the sampler each call passes.
TEST_F(HlslTest, FunctionsTakingSamplersReadTheOnesTheyAreGiven) {
  UseTarget(2, 1, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* a = Texture(1, 1, {0xFF402010});
  IDirect3DTexture9* b = Texture(1, 1, {0xFF000030});
  device->SetTexture(0, a);
  device->SetTexture(3, b);
  // The samplers sit at registers 0 and 3, so an implementation that numbered them in sequence
  // would read an empty stage. Textures of one texel make the coordinates irrelevant.
  const char* text = R"(
sampler2D First : register(s0);
sampler2D Second : register(s3);
float4 Twice(sampler2D s, float2 uv) { return tex2D(s, uv) * 2; }
float4 main(float2 p : VPOS) : COLOR { return p.x < 0.5 ? Twice(First, 0.5) : Twice(Second, 0.5) + tex2D(First, 0.5); }
)";
  Cover(Position(), Ps(text));
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFF804020u);
  // Twice the second texture is 0x000060, and adding the first, 0x402010, gives 0x402070. Alpha
  // adds up to 3 and is clamped to 1 on the way to the target.
  EXPECT_EQ(Pixel32(target, 1, 0), 0xFF402070u);
  device->SetTexture(0, nullptr);
  device->SetTexture(3, nullptr);
}

TEST_F(HlslTest, EachElementOfASamplerArrayReadsItsOwnRegister) {
  UseTarget(1, 1, D3DFMT_A8R8G8B8);
  device->SetTexture(2, Texture(1, 1, {0xFF402010}));
  device->SetTexture(3, Texture(1, 1, {0xFF000030}));
  // The array starts at s2, so Maps[1] is s3. It reaches tex2D through a function parameter while
  // Maps[0] is read directly; the doubling tells the two apart in the sum.
  const char* text = R"(
sampler2D Maps[2] : register(s2);
float4 Twice(sampler2D s) { return tex2D(s, 0.5) * 2; }
float4 main() : COLOR { return tex2D(Maps[0], 0.5) + Twice(Maps[1]); }
)";
  Cover(Position(), Ps(text));
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFF402070u);
  device->SetTexture(2, nullptr);
  device->SetTexture(3, nullptr);
}

// An effect whose passes compile HLSL: parameters set on the effect, a literal argument of the
// compile statement and a sampler_state reach the program.
TEST_F(HlslTest, AnEffectPassCompilingHlslDrawsItsPixels) {
  // The 0.5 in the compile statement fills VS's uniform parameter, so it is fixed in the pass and
  // not set by the test. A vertex position of (-1/2, 1/2) gives (0.25, 0.25) x 0.5 = 0.125, the
  // centre of the first of four texels.
  const char* text = R"(
float4x4 WorldViewProj;
float4 Tint = {1, 1, 1, 1};
texture BaseTex;
sampler2D Base = sampler_state { Texture = <BaseTex>; MinFilter = POINT; MagFilter = POINT; };
struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VOut VS(float4 p : POSITION, uniform float scale) {
  VOut o;
  o.pos = mul(p, WorldViewProj);
  o.uv = (p.xy * float2(0.5, -0.5) + 0.5) * scale;
  return o;
}
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(Base, uv) * Tint; }
technique T { pass P { VertexShader = compile vs_2_0 VS(0.5); PixelShader = compile ps_2_0 PS(); } }
)";
  ID3DXEffect* effect = nullptr;
  LPD3DXBUFFER errors = nullptr;
  ASSERT_EQ(D3DXCreateEffect(device, text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, nullptr, &effect,
                             &errors),
            S_OK)
      << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  if (errors) errors->Release();
  resources.push_back(effect);
  UseTarget(2, 2, D3DFMT_A8R8G8B8);
  // The texture's top-left quarter is what a scale of one half reaches: four texels of 4 x 4.
  std::vector<DWORD> texels(16, 0xFF000000);
  // With rows of four texels, indices 0, 1, 4 and 5 are the top-left 2 x 2 block. The rest stay
  // black, so a wrong scale would bring black into the picture.
  texels[0] = 0xFFFF0000, texels[1] = 0xFF00FF00, texels[4] = 0xFF0000FF, texels[5] = 0xFFFFFFFF;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  const D3DXVECTOR4 tint(0.5f, 1, 1, 1);
  effect->SetMatrix("WorldViewProj", &identity);
  effect->SetVector("Tint", &tint);
  effect->SetTexture("BaseTex", Texture(4, 4, texels));
  CoverWithEffectPass(effect);
  const DWORD expected[4] = {0xFF800000, 0xFF00FF00, 0xFF0000FF, 0xFF80FFFF};
  for (UINT i = 0; i < 4; ++i) {
    const DWORD pixel = Pixel32(target, i % 2, i / 2);
    // Channels are compared one by one with a margin of 1, because a tint of 0.5 gives 127.5,
    // which may round either way. Comparing whole DWORDs could not allow for that.
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), static_cast<int>((expected[i] >> shift) & 0xFF), 1)
          << "pixel " << i;
  }
  // The effect keeps a reference to a texture set on it, so the parameter is cleared before the
  // test ends.
  effect->SetTexture("BaseTex", nullptr);
}

// Vertex shader 3.0 reads textures at a level; a bone-style matrix array is indexed by a loop.
TEST_F(HlslTest, VertexShadersSampleTexturesAndIndexMatrixArrays) {
  IDirect3DTexture9* t = Texture(2, 1, {0xFF336699, 0xFFFFFFFF});
  // Vertex samplers have their own numbers on the device: D3DVERTEXTEXTURESAMPLER0 is what the
  // vertex shader calls s0, apart from the pixel shader's stage 0.
  device->SetTexture(D3DVERTEXTEXTURESAMPLER0, t);
  device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // A vertex shader has no screen derivatives to choose a mip level from, so tex2Dlod names the
  // level in w. u = 0.25 is the centre of the left of two texels. The weights 1, 10 and 100 fold
  // three sums into the one component left beside the colour.
  const char* vs = R"(
sampler2D Height : register(s0);
float4x3 Bones[3];
struct VOut { float4 pos : POSITION; float4 value : TEXCOORD0; };
VOut main(float4 p : POSITION) {
  VOut o;
  o.pos = p;
  float3 sum = 0;
  for (int i = 0; i < 3; i++) sum += mul(float4(1, 1, 1, 1), Bones[i]);
  o.value = float4(tex2Dlod(Height, float4(0.25, 0.5, 0, 0)).rgb, sum.x + sum.y * 10 + sum.z * 100);
  return o;
}
)";
  LPD3DXCONSTANTTABLE table = nullptr;
  IDirect3DVertexShader9* v = Vs(vs, "vs_3_0", &table);
  ASSERT_TRUE(table);
  // Bone i moves by (i, 2i, 3i); its other rows are the identity's.
  for (int i = 0; i < 3; ++i) {
    D3DXMATRIX bone;
    D3DXMatrixTranslation(&bone, static_cast<float>(i), 2.f * i, 3.f * i);
    // Elements are set by name, one at a time. The source is 4 x 4 while the shader declares
    // float4x3, so the fourth column is dropped and the translation in the fourth row is kept.
    table->SetMatrix(device, ("Bones[" + std::to_string(i) + "]").c_str(), &bone);
  }
  // The vertices all output the same value, so interpolation across the primitive does not change
  // it.
  Cover(v, Ps("float4 main(float4 v : TEXCOORD0) : COLOR { return v; }"));
  // sum = 3 x (1, 1, 1) + (0 + 1 + 2) x (1, 2, 3) = (6, 9, 12): 6 + 90 + 1200.
  EXPECT_TRUE(Near(Result(), {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 1296}, 1e-3f));
  device->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
}


// What the language outside the translator's reach looks like: an error with its place.
TEST(HlslErrors, UnsupportedConstructsAreRefusedWithLineAndColumn) {
  // The expected text is a fragment of the message: place and code, and the wording in some cases.
  // Lines and columns count from 1 and point at the offending token, so in 'return a & 2;' after
  // two spaces the operator is at column 12.
  const struct {
    const char* text;
    const char* profile;
    const char* expected;
  } cases[] = {
      {"float4 main() : COLOR {\n  int a = 1;\n  return a & 2;\n}\n", "ps_3_0", "memory(3,12): error X3086: "},
      {"float4 main() : COLOR {\n  return Missing;\n}\n", "ps_2_0", "memory(2,10): error X3004: undeclared identifier 'Missing'"},
      {"float4 main() : COLOR {\n  return noise(1);\n}\n", "ps_2_0", "memory(2,10): error X3004: "},
      {"float4 main(float4 p : POSITION) : POSITION {\n  clip(p);\n  return p;\n}\n", "vs_3_0", "memory(2,3): error X3533: "},
      {"float4 main() : COLOR {\n  float3 v = 1;\n  float4 w = v;\n  return w;\n}\n", "ps_2_0",
       "memory(3,14): error X3017: cannot convert from 'float3' to 'float4'"},
      {"float4 main() : COLOR {\n  float4 v = 1;\n  v.xq = 2;\n  return v;\n}\n", "ps_2_0", "memory(3,4): error X3018: "},
      {"float4 main() : COLOR {\n  (1 + 2) = 3;\n  return 0;\n}\n", "ps_2_0", "memory(2,11): error X3025: "},
      {"float F(float x) { return F(x); }\nfloat4 main() : COLOR { return F(1); }\n", "ps_2_0", "memory(1,27): error X3500: "},
      {"float4 main(float4 p) : COLOR { return p; }\n", "ps_2_0", "memory(1,13): error X4502: "},
      {"float4 Get(float4 a) { return a; }\nsampler2D S;\nfloat4 main() : COLOR { return Get(S); }\n", "ps_2_0",
       "memory(3,32): error X3013: "},
      {"float4 main() : COLOR {\n  struct S { float a; };\n  return 0;\n}\n", "ps_2_0", "memory(2,3): error X3086: "},
      // An out argument that the parameter's type cannot convert to; a call short of an argument
      // without a default.
      {"void Three(out float3 v) { v = 1; }\nfloat4 main() : COLOR {\n  float4 w;\n  Three(w);\n  return w;\n}\n",
       "ps_2_0", "memory(4,3): error X3013: 'Three': no matching 1 parameter function"},
      {"float F(float a, float b = 2) { return a + b; }\nfloat4 main() : COLOR { return F(); }\n", "ps_2_0",
       "memory(2,32): error X3013: "},
      // Matrices of one column, local and uniform.
      {"float4 main() : COLOR {\n  float4x1 m = 0;\n  return m._m00;\n}\n", "ps_2_0",
       "memory(2,12): error X3086: matrices of one column are not supported"},
      {"float4x1 M;\nfloat4 main() : COLOR {\n  return M._m00;\n}\n", "ps_2_0", "memory(3,10): error X3086: "},
      // A sampler array indexed by a variable, and past its end.
      {"sampler2D Maps[2];\nfloat4 main(float2 p : TEXCOORD0) : COLOR {\n  int k = p.x;\n  return tex2D(Maps[k], p);\n}\n",
       "ps_2_0", "memory(4,21): error X3086: a sampler array's index must be a literal"},
      {"sampler2D Maps[2];\nfloat4 main(float2 p : TEXCOORD0) : COLOR {\n  return tex2D(Maps[2], p);\n}\n", "ps_2_0",
       "memory(3,21): error X3018: "},
  };
  for (const auto& c : cases) {
    // Compilation needs no device, so this is a plain TEST outside the fixture. The profile
    // matters to the result: clip is refused here because the text is compiled as a vertex shader.
    CompiledHlsl out = CompileHlsl(c.text, "main", c.profile);
    EXPECT_EQ(out.hr, D3DXERR_INVALIDDATA) << c.text;
    // The fragment is searched for anywhere in the output, so further errors after the first do
    // not fail the case.
    EXPECT_NE(out.errors.find(c.expected), std::string::npos) << c.text << "\n" << out.errors;
  }
}

}  // namespace
