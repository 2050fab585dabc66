// Scripting bindings and skinning: CPU skinning of 10,000 vertices of four influences each (with
// and without tangents), and 100,000 calls of a bound method from a script.
#include <benchmark/benchmark.h>

#include <d3dx9.h>

#include <cstring>
#include <vector>

#include "LuaBinding.h"
#include "SkeletalAnimationModifier.h"

namespace {

const unsigned kSkinnedVertices = 10000;
const unsigned kOutStride = 32;  // position, normal, one texture set

// The records and the palette use the 16-byte aligned allocator; the tangents and both outputs are
// plain vectors. Inputs and outputs are separate, so each iteration skins the same source data.
struct SkinningInput {
  std::vector<uint8_t, TAligned16Allocator<uint8_t>> records;
  std::vector<float> tangents;
  std::vector<D3DXMATRIX, TAligned16Allocator<D3DXMATRIX>> palette;
  std::vector<uint8_t> out;
  std::vector<float> tangentsOut;
};

SkinningInput MakeSkinningInput() {
  SkinningInput in;
  in.palette.resize(32);
  for (size_t k = 0; k < in.palette.size(); ++k) {
    D3DXMATRIX turn, move;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.1f * k, 0.05f * k, 0.02f * k);
    D3DXMatrixTranslation(&move, 0.5f * k, 0.0f, 1.0f);
    // D3DX multiplies row vectors from the left, so this product rotates first and then
    // translates; the offset in move is not itself rotated.
    in.palette[k] = turn * move;
  }
  in.records.assign(size_t(kSkinnedVertices) * sizeof(SkinVertexRecord), 0);
  in.tangents.assign(size_t(kSkinnedVertices) * 8, 0.5f);
  for (unsigned i = 0; i < kSkinnedVertices; ++i) {
    SkinVertexRecord& r = reinterpret_cast<SkinVertexRecord*>(in.records.data())[i];
    const float position[4] = {0.01f * i, 1.0f, -0.5f, 1.0f};
    const float normal[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    // The weights sum to 1, so a weighted blend of the palette's affine matrices stays affine.
    const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    std::memcpy(r.position, position, 16);
    std::memcpy(r.normal, normal, 16);
    std::memcpy(r.weights, weights, 16);
    r.influences = 4;
    // Steps of 7 modulo the 32 matrices give each vertex four different ones: vertex 30 uses 30,
    // 5, 12 and 19. A palette of 7 would make all four the same.
    for (int k = 0; k < 4; ++k) r.indices[k] = static_cast<uint8_t>((i + k * 7) % in.palette.size());
  }
  in.out.assign(size_t(kSkinnedVertices) * kOutStride, 0);
  in.tangentsOut.assign(in.tangents.size(), 0.0f);
  return in;
}

void BM_SkinPositionsNormals(benchmark::State& state) {
  SkinningInput in = MakeSkinningInput();
  for (auto _ : state) {
    SkinPositionsNormals(kSkinnedVertices, in.records.data(), sizeof(SkinVertexRecord), in.out.data(), kOutStride,
                         in.palette.data());
    // Nothing reads the skinned vertices afterwards, so these two calls keep the optimizer from
    // dropping the writes as dead.
    benchmark::DoNotOptimize(in.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSkinnedVertices);
}
BENCHMARK(BM_SkinPositionsNormals)->Unit(benchmark::kMillisecond);

void BM_SkinWithTangents(benchmark::State& state) {
  SkinningInput in = MakeSkinningInput();
  for (auto _ : state) {
    SkinWithTangents(kSkinnedVertices, in.records.data(), sizeof(SkinVertexRecord), in.tangents.data(),
                     in.out.data(), kOutStride, in.tangentsOut.data(), in.palette.data());
    benchmark::DoNotOptimize(in.out.data());
    benchmark::DoNotOptimize(in.tangentsOut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSkinnedVertices);
}
BENCHMARK(BM_SkinWithTangents)->Unit(benchmark::kMillisecond);

// A bound class with one method that adds its argument.
struct BenchCounter {
  static const char* const kLuaClassName;
  static const LuaMethod<BenchCounter> kLuaMethods[];
  // When PopLuaNumber fails, total stays as it was. The running total is pushed either way, and
  // the returned 1 tells Lua that there is one result.
  int Add(lua_State* L) {
    float n = 0.0f;
    if (PopLuaNumber(L, &n)) total += n;
    lua_pushnumber(L, total);
    return 1;
  }
  double total = 0.0;
};
const char* const BenchCounter::kLuaClassName = "BenchCounter";
const LuaMethod<BenchCounter> BenchCounter::kLuaMethods[] = {{"Add", &BenchCounter::Add}, {nullptr, nullptr}};

void BM_BoundMethodCalls(benchmark::State& state) {
  lua_State* L = InitLuaState();
  RegisterLuaClass<BenchCounter>(L);
  // The class has to be registered before this text runs, because the text constructs a
  // BenchCounter at once. That one counter serves all iterations, so its total keeps growing.
  RunLuaText(L, "counter = BenchCounter() function run() for i = 1, 100000 do counter:Add(1) end end", "bench");
  for (auto _ : state) {
    lua_getglobal(L, "run");
    if (!CallLuaProtected(L, 0, 0)) {
      state.SkipWithError("the script failed");
      // Leaving by break rather than return lets the Lua state still be closed below.
      break;
    }
  }
  // The factor repeats the loop bound in the script text; change both together, or the reported
  // rate per call is off.
  state.SetItemsProcessed(state.iterations() * 100000);
  CloseLuaState(L);
}
BENCHMARK(BM_BoundMethodCalls)->Unit(benchmark::kMillisecond);

}  // namespace
