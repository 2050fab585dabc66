// Grids of quads for the benchmarks: the index list of a grid, and a grid of cells x cells quads
// over the whole target, facing the camera, with a checkered texture (the mesh the renderer's
// benchmarks draw).
#pragma once

#include <d3d9.h>

#include <algorithm>
#include <vector>

// The triangles of a grid of columns x rows quads over (columns + 1) x (rows + 1) vertices in rows:
// two per quad, a-b-c and c-b-d, with a the quad's first corner and d the one across from it.
template <typename Index>
std::vector<Index> QuadGridIndices(unsigned columns, unsigned rows) {
  std::vector<Index> indices;
  indices.reserve(size_t(columns) * rows * 6);
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < columns; ++x) {
      const Index a = Index(y * (columns + 1) + x), b = Index(a + 1), c = Index(a + columns + 1), d = Index(c + 1);
      indices.insert(indices.end(), {a, b, c, c, b, d});
    }
  return indices;
}

struct GridVertex {
  float x, y, z, nx, ny, nz, u, v;
};

struct GridMesh {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DTexture9* texture = nullptr;
  UINT vertices = 0, triangles = 0;

  // `levels` 0 makes a full mip chain.
  GridMesh(IDirect3DDevice9* device, UINT cells, UINT textureSize, UINT levels) {
    vertices = (cells + 1) * (cells + 1), triangles = cells * cells * 2;
    device->CreateVertexBuffer(vertices * sizeof(GridVertex), 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
    device->CreateIndexBuffer(triangles * 3 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr);
    device->CreateTexture(textureSize, textureSize, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    GridVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    for (UINT y = 0; y <= cells; ++y)
      for (UINT x = 0; x <= cells; ++x)
        *v++ = {-1.f + 2.f * x / cells, 1.f - 2.f * y / cells, 0.5f, 0.f, 0.f, -1.f, 4.f * x / cells, 4.f * y / cells};
    vb->Unlock();
    UINT* index = nullptr;
    ib->Lock(0, 0, reinterpret_cast<void**>(&index), 0);
    const std::vector<UINT> indices = QuadGridIndices<UINT>(cells, cells);
    std::copy(indices.begin(), indices.end(), index);
    ib->Unlock();
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
      D3DLOCKED_RECT lr;
      D3DSURFACE_DESC desc;
      texture->GetLevelDesc(level, &desc);
      texture->LockRect(level, &lr, nullptr, 0);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
              ((x ^ y) & 8) ? 0xFFC08040 : 0xFF4080C0;
      texture->UnlockRect(level);
    }
    device->SetTexture(0, texture);
    device->SetStreamSource(0, vb, 0, sizeof(GridVertex));
    device->SetIndices(ib);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    m_device = device;
  }
  ~GridMesh() {
    m_device->SetTexture(0, nullptr);
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
    texture->Release();
    vb->Release();
    ib->Release();
  }
  GridMesh(const GridMesh&) = delete;
  GridMesh& operator=(const GridMesh&) = delete;

 private:
  IDirect3DDevice9* m_device = nullptr;
};
