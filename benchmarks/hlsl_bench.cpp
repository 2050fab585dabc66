// What HLSL costs: compiling a shader (reading it, placing its constants and translating its
// program, which is checked at this point), creating it on the device (the translation the device
// runs), and the built-in effect documents loaded with all their shaders compiled and created.
#include <d3d9.h>
#include <d3dx9.h>

#include <benchmark/benchmark.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "EffectDescriptionLoader.h"
#include "Engine/Effect.h"

namespace {

// One HLSL source together with what the compiler needs to build it. The benchmarks pick an entry
// by its index in kShaders, and each text must name its entry function main, because Compile asks
// for that name.
struct Shader {
  const char* name;
  // The first letter also selects the creation call in BM_HlslCreateOnDevice: 'v' makes a vertex
  // shader, any other letter a pixel shader.
  const char* profile;
  const char* text;
};

// Shaders of the kinds the garden draws with.
const Shader kShaders[] = {
    {"lit textured vertex", "vs_2_0", R"(
float4x4 WorldViewProj : register(c0);
float4x4 World : register(c4);
float4 LightDirection : register(c8);
float4 Diffuse : register(c9);
float4 Ambient : register(c10);
struct Output { float4 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
Output main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  Output o;
  o.position = mul(float4(position, 1), WorldViewProj);
  float3 n = normalize(mul(float4(normal, 0), World).xyz);
  o.color = Diffuse * saturate(dot(n, -LightDirection.xyz)) + Ambient;
  o.uv = uv;
  return o;
}
)"},
    {"water vertex", "vs_2_0", R"(
float4x4 WorldViewProj; float4x4 World; float4x4 WorldView; float4x4 TextureMatrix;
float4 EyePosition; float4 Time; float4 Flow : register(c18);
struct Output { float4 position : POSITION; float2 bumpUV : TEXCOORD0; float4 projection : TEXCOORD1;
                float3 reflection : TEXCOORD2; float2 uv : TEXCOORD3; };
Output main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  Output o;
  float4 p = float4(position, 1);
  o.position = mul(p, WorldViewProj);
  o.bumpUV = uv + Flow.xy * Time.x;
  float4 world = mul(p, World);
  float3 n = normalize(mul(float4(normal, 0), World).xyz);
  o.reflection = reflect(world.xyz - EyePosition.xyz, n);
  o.projection = mul(TextureMatrix, mul(p, WorldView));
  o.uv = uv;
  return o;
}
)"},
    {"water pixel", "ps_2_0", R"(
sampler Projection : register(s0); sampler Environment : register(s1);
sampler EnvironmentAlpha : register(s2); sampler Bump : register(s3);
float4 Refraction : register(c0);
float4 main(float2 bumpUV : TEXCOORD0, float4 projection : TEXCOORD1, float3 reflection : TEXCOORD2,
            float2 uv : TEXCOORD3) : COLOR {
  float3 n = tex2D(Bump, bumpUV).xyz * 2 - 1;
  float3 refracted = tex2Dproj(Projection, projection + float4(n.xy * Refraction.xy, 0, 0)).rgb;
  float3 reflected = texCUBE(Environment, reflection + n).rgb;
  return float4(lerp(refracted, reflected, tex2D(EnvironmentAlpha, uv).a), 1);
}
)"},
    {"skinned grass vertex", "vs_3_0", R"(
float4x4 ViewProj;
float4x3 Bones[24];
float4 Wind;
struct Output { float4 position : POSITION; float2 uv : TEXCOORD0; float fog : FOG; };
Output main(float4 position : POSITION, float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES,
            float2 uv : TEXCOORD0) {
  Output o;
  float3 p = 0;
  for (int i = 0; i < 4; i++) p += mul(position, Bones[(int)indices[i]]) * weights[i];
  float s, c;
  sincos(Wind.x + p.x * Wind.y, s, c);
  p.xz += float2(s, c) * Wind.z * uv.y;
  o.position = mul(float4(p, 1), ViewProj);
  o.uv = uv;
  o.fog = saturate(1 - o.position.z * Wind.w);
  return o;
}
)"},
};

// Compiles one shader and returns its program as DWORD tokens. A failed compile gives an empty
// vector and no message, since the error buffer is not requested.
std::vector<DWORD> Compile(const Shader& s) {
  LPD3DXBUFFER code = nullptr;
  std::vector<DWORD> tokens;
  // The temporary string only measures the text, so the length passed leaves out the terminating
  // zero.
  if (SUCCEEDED(D3DXCompileShader(s.text, static_cast<UINT>(std::string(s.text).size()), nullptr, nullptr, "main",
                                  s.profile, 0, &code, nullptr, nullptr))) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    // The buffer size is in bytes and a token takes four, so 400 bytes give 100 tokens. The copy
    // has to come before Release, which may free the memory p points to.
    tokens.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
  }
  return tokens;
}

void BM_HlslCompile(benchmark::State& state) {
  const Shader& s = kShaders[state.range(0)];
  // The time includes copying the tokens and freeing the vector. DoNotOptimize keeps the otherwise
  // unused result alive.
  for (auto _ : state) benchmark::DoNotOptimize(Compile(s));
  state.SetLabel(s.name);
}
// Both ends of the range are included, so 0 to 3 covers the four entries of kShaders; a shader
// added there needs a higher upper end here and in BM_HlslCreateOnDevice.
BENCHMARK(BM_HlslCompile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A small device that lives as long as one benchmark run. Unlike HeadlessDevice it leaves the
// journal switch and the state manager alone, so a benchmark that needs the manager sets it up
// itself.
struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  Device() {
    platform_testing::UseFreshRoot();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(16, 16);
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~Device() {
    device->Release();
    d3d->Release();
  }
};

// Creating the shader: the device finds the program in the stream and translates it.
void BM_HlslCreateOnDevice(benchmark::State& state) {
  const Shader& s = kShaders[state.range(0)];
  Device d;
  // Compiled once before the loop, so that only creation and release on the device are timed.
  const std::vector<DWORD> tokens = Compile(s);
  const bool vertex = s.profile[0] == 'v';
  for (auto _ : state) {
    // Both shader interfaces derive from IUnknown, so one pointer serves either kind. It starts as
    // null in each iteration, which lets the check below skip a creation that gave nothing.
    IUnknown* shader = nullptr;
    if (vertex) d.device->CreateVertexShader(tokens.data(), reinterpret_cast<IDirect3DVertexShader9**>(&shader));
    else d.device->CreatePixelShader(tokens.data(), reinterpret_cast<IDirect3DPixelShader9**>(&shader));
    // Released inside the loop so that shaders do not pile up over the iterations; the release is
    // part of the measured time.
    if (shader) shader->Release();
  }
  state.SetLabel(s.name);
}
BENCHMARK(BM_HlslCreateOnDevice)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Every built-in effect document read, its HLSL compiled and its shaders created on the device.
void BM_BuiltInEffectDocuments(benchmark::State& state) {
  Device d;
  // Drops any manager an earlier benchmark left behind, so the instance made next starts fresh
  // with this device.
  CDeviceStateManager::DestroyInstance();
  CDeviceStateManager::Instance()->SetDevice(d.device);
  static const char* const kDocuments[] = {
      "ALPHAPROJECTION.XML", "BUMPENVIRONMENT.XML", "DIFFUSE.XML", "DIFFUSEALPHA.XML", "DIFFUSEALPHALIGHT.XML",
      "DIFFUSEBUMPPROJECTION.XML", "DIFFUSEBUMPSPECULAR.XML", "DIFFUSEENVIRONMENT.XML",
      "DIFFUSEENVIRONMENTALPHA.XML", "DIFFUSEENVIRONMENTSPECULAR.XML", "DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML",
      "DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML", "DIFFUSELIGHT.XML", "DIFFUSELIGHTENVIRONMENT.XML",
      "DIFFUSELIGHTENVIRONMENTALPHA.XML", "DIFFUSELIGHTPROJECTION.XML", "DIFFUSEPROJECTION.XML",
      "DIFFUSEPROJECTIONENVIRONMENTALPHA.XML", "DIFFUSEREFRACTIONBUMP.XML", "DIFFUSESPECBUMP.XML", "EMPTY.XML",
      "ENVIRONMENT.XML", "PROJECTION.XML", "WATERDEPTH.XML", "WATERFALL.XML", "WATERFALLDEPTH.XML",
      "WATERFALLFOAM.XML", "WATERFALLFOAM2.XML"};
  int techniques = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter reports the techniques of one pass and not a sum: 30 per
    // pass stays 30 after three iterations.
    techniques = 0;
    for (const char* name : kDocuments) {
      // A new effect and loader for each document, so their destruction is timed too.
      Effect effect;
      EffectDescriptionLoader loader;
      loader.LoadFromFile(std::string(EFFECT_DIR "/") + name, &effect);
      techniques += effect.GetTechniqueCount();
    }
  }
  state.counters["techniques"] = techniques;
  // Must run while d still exists: d releases the device when the function returns, and the
  // manager was given that device.
  CDeviceStateManager::DestroyInstance();
}
// One iteration loads the whole list, so the time shown is for all the documents together.
BENCHMARK(BM_BuiltInEffectDocuments)->Unit(benchmark::kMillisecond);

}  // namespace
