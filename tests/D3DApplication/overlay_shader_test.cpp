// "Overlay.psh", as the program carries it, assembles through the shader stand-in, and its tokens,
// run on a sampled colour, give the BT.601 studio-range Y, V and U in red, green and blue.
#include <d3dx9shader.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Vec = std::array<float, 4>;

// Runs ps.1.x tokens of the kinds the overlay shader uses (def, tex, dp3, mad, mov, add) with every
// texture stage sampling `sample`; returns r0.
Vec RunPixelShader(const std::vector<DWORD>& tokens, const Vec& sample) {
  std::map<uint32_t, Vec> regs;  // key: type << 16 | index
  auto key = [](DWORD t) { return (((t >> 28) & 7u) | ((t >> 8) & 0x18u)) << 16 | (t & 0x7FFu); };
  auto read = [&](DWORD t) {
    const Vec& v = regs[key(t)];
    const DWORD swizzle = (t >> 16) & 0xFF;
    Vec out;
    for (int i = 0; i < 4; ++i) out[i] = v[(swizzle >> (2 * i)) & 3];
    if (((t >> 24) & 0xF) == 1) for (float& f : out) f = -f;  // negate
    return out;
  };
  auto write = [&](DWORD t, const Vec& v) {
    Vec& r = regs[key(t)];
    for (int i = 0; i < 4; ++i)
      if (t & (1u << (16 + i))) r[i] = v[i];
  };
  for (size_t i = 1; i < tokens.size() && tokens[i] != 0x0000FFFF;) {
    const DWORD op = tokens[i] & 0xFFFF;
    const DWORD* p = &tokens[i + 1];
    if (op == 0x51) {  // def
      Vec v;
      std::memcpy(v.data(), p + 1, 16);
      regs[key(p[0])] = v;
      i += 6;
    } else if (op == 0x42) {  // tex
      write(p[0], sample);
      i += 2;
    } else if (op == 0x08) {  // dp3
      const Vec a = read(p[1]), b = read(p[2]);
      const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      write(p[0], {d, d, d, d});
      i += 4;
    } else if (op == 0x04) {  // mad
      const Vec a = read(p[1]), b = read(p[2]), c = read(p[3]);
      write(p[0], {a[0] * b[0] + c[0], a[1] * b[1] + c[1], a[2] * b[2] + c[2], a[3] * b[3] + c[3]});
      i += 5;
    } else if (op == 0x02 || op == 0x01) {  // add, mov
      const Vec a = read(p[1]), b = op == 0x02 ? read(p[2]) : Vec{0, 0, 0, 0};
      write(p[0], {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]});
      i += op == 0x02 ? 4 : 3;
    } else {
      ADD_FAILURE() << "unexpected opcode " << op;
      break;
    }
  }
  return regs[0];
}

TEST(OverlayShader, BuiltInShaderGivesStudioRangeYuv) {
  platform_testing::UseFreshRoot();
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  ASSERT_EQ(D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &code,
                                            &errors),
            S_OK);
  ASSERT_EQ(errors, nullptr);
  const DWORD* begin = static_cast<const DWORD*>(code->GetBufferPointer());
  const std::vector<DWORD> tokens(begin, begin + code->GetBufferSize() / 4);
  code->Release();
  ASSERT_EQ(tokens[0], 0xFFFF0101u);  // ps.1.1

  for (const Vec& c : {Vec{0, 0, 0, 1}, Vec{1, 1, 1, 1}, Vec{1, 0, 0, 1}, Vec{0.2f, 0.5f, 0.8f, 1}}) {
    const Vec out = RunPixelShader(tokens, c);
    EXPECT_NEAR(out[0], 0.257f * c[0] + 0.504f * c[1] + 0.098f * c[2] + 0.062f, 1e-5f);
    EXPECT_NEAR(out[1], 0.439f * c[0] - 0.368f * c[1] - 0.071f * c[2] + 0.5f, 1e-5f);
    EXPECT_NEAR(out[2], -0.148f * c[0] - 0.291f * c[1] + 0.439f * c[2] + 0.5f, 1e-5f);
    EXPECT_NEAR(out[3], 1.0f, 1e-6f);
  }
}

}  // namespace
