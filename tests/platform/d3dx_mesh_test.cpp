#include <d3dx9mesh.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include "base/process_end.h"

namespace {

// Triangles of an n x n vertex grid, in an order shuffled with a fixed sequence.
std::vector<uint16_t> ShuffledGrid(int n) {
  std::vector<uint16_t> tris;
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      uint16_t a = static_cast<uint16_t>(y * n + x), b = a + 1, c = a + n, d = c + 1;
      tris.insert(tris.end(), {a, c, b, b, c, d});
    }
  size_t faces = tris.size() / 3;
  uint32_t seed = 12345;
  for (size_t i = faces - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    size_t j = (seed >> 8) % (i + 1);
    for (int k = 0; k < 3; ++k) std::swap(tris[3 * i + k], tris[3 * j + k]);
  }
  return tris;
}

// Vertex-cache misses per triangle with a 16-entry FIFO cache.
double AverageCacheMissRatio(const std::vector<uint16_t>& indices) {
  std::deque<uint16_t> cache;
  size_t misses = 0;
  for (uint16_t v : indices) {
    if (std::find(cache.begin(), cache.end(), v) != cache.end()) continue;
    ++misses;
    cache.push_back(v);
    if (cache.size() > 16) cache.pop_front();
  }
  return static_cast<double>(misses) / (indices.size() / 3);
}

bool IsPermutation(const std::vector<DWORD>& remap) {
  std::vector<DWORD> sorted = remap;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i) return false;
  return true;
}

}  // namespace

TEST(D3DXMesh, FVFVertexSizes) {
  struct Case {
    DWORD fvf;
    UINT size;
  } cases[] = {
      {0x12, 24},     // XYZ | NORMAL
      {0x42, 16},     // XYZ | DIFFUSE
      {0x112, 32},    // + one 2D texture set
      {0x212, 40},    // two sets
      {0x252, 44},    // XYZ | NORMAL | DIFFUSE | TEX2
      {0x2C4, 40},    // XYZRHW | DIFFUSE | SPECULAR | TEX2
      {0x312, 48},    // three sets
      {0x10102, 24},  // one 3D set
      {0xA0200, 32},  // two 4D sets, no position
      {0x44, 20},     // XYZRHW | DIFFUSE
      {0x144, 28},    // XYZRHW | DIFFUSE | TEX1
      {0x100A, 24},   // XYZB3 | LASTBETA_UBYTE4
      {0x000E, 32},   // XYZB5
      {0x4002, 16},   // XYZW
      {0x22, 16},     // XYZ | PSIZE
      {0x30102, 16},  // one 1D set
  };
  for (const auto& c : cases) EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

TEST(D3DXMesh, OptimizedFaceOrderIsAPermutationAndUsesTheCacheBetter) {
  const int n = 40;
  std::vector<uint16_t> indices = ShuffledGrid(n);
  UINT faces = static_cast<UINT>(indices.size() / 3);
  std::vector<DWORD> remap(faces);
  ASSERT_EQ(D3DXOptimizeFaces(indices.data(), faces, n * n, FALSE, remap.data()), D3D_OK);
  ASSERT_TRUE(IsPermutation(remap));

  std::vector<uint16_t> reordered;
  for (DWORD f : remap) reordered.insert(reordered.end(), &indices[3 * f], &indices[3 * f + 3]);
  double before = AverageCacheMissRatio(indices), after = AverageCacheMissRatio(reordered);
  EXPECT_LT(after, before);
  EXPECT_LT(after, 0.8) << "a grid can be drawn with about 0.6 misses per triangle";

  // The same answer through 32-bit indices.
  std::vector<uint32_t> wide(indices.begin(), indices.end());
  std::vector<DWORD> remap32(faces);
  ASSERT_EQ(D3DXOptimizeFaces(wide.data(), faces, n * n, TRUE, remap32.data()), D3D_OK);
  EXPECT_EQ(remap32, remap);
}

namespace {

// The face order of a shuffled grid once the process's end began; exits 0 when the faces kept their
// old order.
[[noreturn]] void OrderFacesAfterTheEndBegan() {
  const int n = 40;
  const std::vector<uint16_t> indices = ShuffledGrid(n);
  const UINT faces = static_cast<UINT>(indices.size() / 3);
  std::vector<DWORD> remap(faces);
  std::vector<DWORD> kept(faces);
  std::iota(kept.begin(), kept.end(), 0u);
  layer::NoteProcessEndBegun();
  const HRESULT hr = D3DXOptimizeFaces(indices.data(), faces, n * n, FALSE, remap.data());
  std::_Exit(hr == D3D_OK && remap == kept ? 0 : 1);
}

}  // namespace

// Once the process's end began (an end signal came), the order stops where it is and the faces
// left keep their old order: a long load hears the end at its next item. In a process of its own,
// since the end's start cannot be taken back.
TEST(D3DXMesh, FaceOrderingStopsOnceTheProcessEndBegan) {
  EXPECT_EXIT(OrderFacesAfterTheEndBegan(), ::testing::ExitedWithCode(0), "");
}

TEST(D3DXMesh, OptimizedVertexOrderFollowsFirstUse) {
  // Vertex 4 is never used and goes last.
  const uint16_t indices[] = {3, 1, 0, 0, 1, 2, 5, 3, 2};
  std::vector<DWORD> remap(6);
  ASSERT_EQ(D3DXOptimizeVertices(indices, 3, 6, FALSE, remap.data()), D3D_OK);
  EXPECT_EQ(remap, (std::vector<DWORD>{3, 1, 0, 2, 5, 4}));
}

TEST(D3DXMesh, OptimizeRefusesIndicesOutOfRangeAndNullBuffers) {
  const uint16_t indices[] = {0, 1, 7};
  DWORD remap[8];
  EXPECT_EQ(D3DXOptimizeFaces(indices, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(indices, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(nullptr, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(indices, 1, 8, FALSE, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(indices, 0, 0, FALSE, remap), D3D_OK);
}

TEST(D3DXMesh, InjectedFaultsFailBothOptimisationsOnValidIndicesOnce) {
  const uint16_t indices[] = {0, 1, 2};
  DWORD remap[3];
  for (const char* entry : {"D3DXOptimizeFaces", "D3DXOptimizeVertices"}) {
    SCOPED_TRACE(entry);
    platform_testing::FailNext(entry, 1, E_OUTOFMEMORY);
    auto optimise = [&] {
      return std::string(entry) == "D3DXOptimizeFaces" ? D3DXOptimizeFaces(indices, 1, 3, FALSE, remap)
                                                       : D3DXOptimizeVertices(indices, 1, 3, FALSE, remap);
    };
    EXPECT_EQ(optimise(), E_OUTOFMEMORY);
    EXPECT_EQ(optimise(), D3D_OK);
  }
}
