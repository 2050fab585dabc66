// Triangle meshes for the garden maker: vertices with a normal, two texture sets and a colour,
// primitives placed by a matrix, and the packing into an archive mesh of a chosen vertex format.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ScenePackBuilder.h"

namespace garden {

struct Vertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  float u0 = 0, v0 = 0;  // surface texture
  float u1 = 0, v1 = 0;  // light map
  D3DCOLOR colour = 0xFFFFFFFF;
};

// A grid of the mesh's vertices (columns x rows, row by row) that spans one piece of surface: the
// light maps give each chart a rectangle of texels and bake it cell by cell.
struct Chart {
  int columns = 0, rows = 0;
  std::vector<uint16_t> vertices;
  uint16_t At(int i, int j) const { return vertices[size_t(j) * size_t(columns) + size_t(i)]; }
};

class MeshBuilder {
 public:
  uint16_t Add(const Vertex& v);
  // Corners counter-clockwise seen from the front, as in a right-handed world. They are stored the
  // other way round: the cameras see the world unmirrored through a left-handed view, where front
  // faces turn clockwise on screen (and (p1 - p0) x (p2 - p0) of a stored triangle points inward).
  void Triangle(uint16_t a, uint16_t b, uint16_t c);
  void Quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

  // Primitives, placed by m (points are row vectors: p * m). Texture set 0 repeats every `tile`
  // units of the surface.
  // Box from (-sx/2, -sy/2, 0) to (sx/2, sy/2, sz).
  void Box(const D3DXMATRIX& m, float sx, float sy, float sz, float tile);
  // Tapering tube along +z from radius r0 at z = 0 to r1 at z = h; closed at the top when capped.
  void Tube(const D3DXMATRIX& m, float r0, float r1, float h, int segments, float tile, bool capped = false);
  // Upright card in the local x-z plane, w wide, from z = 0 to h; texture set 0 covers the card
  // once, or the [u, u + du] x [v, v + dv] part of the texture.
  void Card(const D3DXMATRIX& m, float w, float h, float u = 0, float v = 0, float du = 1, float dv = 1);
  // Flat card in the local x-y plane centred on the origin, facing +z.
  void FlatCard(const D3DXMATRIX& m, float w, float h);
  // Straight prism: a convex outline in the local x-z plane (counter-clockwise seen from -y, x to the
  // right and z up) run from y = -depth/2 to depth/2, closed at both ends.
  void Prism(const D3DXMATRIX& m, const std::vector<D3DXVECTOR2>& outline, float depth, float tile);
  // Ellipsoid of radii (rx, ry, rz) around the origin, its surface displaced by `rough` noise.
  void Lump(const D3DXMATRIX& m, float rx, float ry, float rz, float rough, uint32_t seed, float tile);
  // Height field over [x0, x1] x [y0, y1] of nx x ny cells; texture set 0 by position / tile.
  template <typename F>
  void Field(float x0, float y0, float x1, float y1, int nx, int ny, float tile, F height);

  // A chart of `columns` x `rows` vertices from `first` on, row by row (or of the listed vertices).
  void AddChart(uint16_t first, int columns, int rows);
  void AddChart(int columns, int rows, std::vector<uint16_t> vertices);
  const std::vector<Chart>& Charts() const { return m_Charts; }

  size_t VertexCount() const { return m_Vertices.size(); }
  const std::vector<Vertex>& Vertices() const { return m_Vertices; }
  std::vector<Vertex>& Vertices() { return m_Vertices; }
  const std::vector<uint16_t>& Indices() const { return m_Indices; }
  // The same vertices with only the triangles that keep(a, b, c) accepts.
  template <typename F>
  MeshBuilder Subset(F keep) const {
    MeshBuilder out;
    out.m_Vertices = m_Vertices;
    for (size_t i = 0; i + 2 < m_Indices.size(); i += 3)
      if (keep(m_Vertices[m_Indices[i]], m_Vertices[m_Indices[i + 1]], m_Vertices[m_Indices[i + 2]]))
        out.m_Indices.insert(out.m_Indices.end(), {m_Indices[i], m_Indices[i + 1], m_Indices[i + 2]});
    return out;
  }
  // The mesh cut along the line where the per-vertex `values` cross `level`: the parts below and
  // above it, each with every vertex (the cut's new ones, interpolated, appended to the old). A
  // triangle that the line crosses is split along it, so the boundary follows the line rather than
  // the triangles' edges.
  void SplitAt(const std::vector<float>& values, float level, MeshBuilder* below, MeshBuilder* above) const;
  // The mesh in the vertex format (position and normal, then the diffuse colour and the texture sets
  // the format names).
  void Write(ScenePack::Mesh* mesh, const std::string& material, uint32_t vertexFormat) const;

 private:
  std::vector<Vertex> m_Vertices;
  std::vector<uint16_t> m_Indices;
  std::vector<Chart> m_Charts;
};

template <typename F>
void MeshBuilder::Field(float x0, float y0, float x1, float y1, int nx, int ny, float tile, F height) {
  const uint16_t first = uint16_t(m_Vertices.size());
  const float dx = (x1 - x0) / float(nx), dy = (y1 - y0) / float(ny);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const float x = x0 + dx * float(i), y = y0 + dy * float(j);
      Vertex v;
      v.position = {x, y, height(x, y)};
      D3DXVECTOR3 n(height(x - dx, y) - height(x + dx, y), height(x, y - dy) - height(x, y + dy), 2.0f * dx);
      D3DXVec3Normalize(&v.normal, &n);
      v.u0 = x / tile;
      v.v0 = -y / tile;
      Add(v);
    }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const uint16_t a = uint16_t(first + j * (nx + 1) + i);
      Quad(a, uint16_t(a + 1), uint16_t(a + nx + 2), uint16_t(a + nx + 1));
    }
  AddChart(first, nx + 1, ny + 1);
}

}  // namespace garden
