#include "Meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "Noise.h"

namespace garden {

namespace {

Vertex Placed(const D3DXMATRIX& m, const D3DXVECTOR3& p, const D3DXVECTOR3& n, float u, float v) {
  Vertex out;
  D3DXVec3TransformCoord(&out.position, &p, &m);
  D3DXVec3TransformNormal(&out.normal, &n, &m);
  D3DXVec3Normalize(&out.normal, &out.normal);
  out.u0 = u;
  out.v0 = v;
  return out;
}

}  // namespace

uint16_t MeshBuilder::Add(const Vertex& v) {
  m_Vertices.push_back(v);
  return uint16_t(m_Vertices.size() - 1);
}

void MeshBuilder::Triangle(uint16_t a, uint16_t b, uint16_t c) { m_Indices.insert(m_Indices.end(), {a, c, b}); }

void MeshBuilder::Quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  Triangle(a, b, c);
  Triangle(a, c, d);
}

void MeshBuilder::Box(const D3DXMATRIX& m, float sx, float sy, float sz, float tile) {
  const float x = sx / 2, y = sy / 2;
  // Each face: its outward normal and two edge directions that span it counter-clockwise.
  const struct {
    D3DXVECTOR3 n, origin, e1, e2;
    float l1, l2;
  } faces[] = {
      {{0, 0, 1}, {-x, -y, sz}, {1, 0, 0}, {0, 1, 0}, sx, sy},  {{0, 0, -1}, {-x, y, 0}, {1, 0, 0}, {0, -1, 0}, sx, sy},
      {{1, 0, 0}, {x, -y, 0}, {0, 1, 0}, {0, 0, 1}, sy, sz},    {{-1, 0, 0}, {-x, y, 0}, {0, -1, 0}, {0, 0, 1}, sy, sz},
      {{0, 1, 0}, {x, y, 0}, {-1, 0, 0}, {0, 0, 1}, sx, sz},    {{0, -1, 0}, {-x, -y, 0}, {1, 0, 0}, {0, 0, 1}, sx, sz},
  };
  for (const auto& f : faces) {
    uint16_t corner[4];
    for (int k = 0; k < 4; ++k) {
      const float a = (k == 1 || k == 2) ? f.l1 : 0.0f, b = k >= 2 ? f.l2 : 0.0f;
      corner[k] = Add(Placed(m, f.origin + f.e1 * a + f.e2 * b, f.n, a / tile, -b / tile));
    }
    Quad(corner[0], corner[1], corner[2], corner[3]);
    AddChart(2, 2, {corner[0], corner[1], corner[3], corner[2]});
  }
}

void MeshBuilder::Tube(const D3DXMATRIX& m, float r0, float r1, float h, int segments, float tile, bool capped) {
  const uint16_t first = uint16_t(m_Vertices.size());
  const float slope = (r0 - r1) / h, circumference = 6.2831853f * std::max(r0, r1);
  const float uRepeat = std::max(1.0f, std::round(circumference / tile));
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i <= segments; ++i) {
      const float a = 6.2831853f * float(i) / float(segments), c = std::cos(a), s = std::sin(a);
      const float r = ring ? r1 : r0, z = ring ? h : 0.0f;
      Add(Placed(m, {c * r, s * r, z}, {c, s, slope}, uRepeat * float(i) / float(segments), -z / tile));
    }
  for (int i = 0; i < segments; ++i) {
    const uint16_t a = uint16_t(first + i), b = uint16_t(a + 1), c = uint16_t(a + segments + 2), d = uint16_t(a + segments + 1);
    Quad(a, b, c, d);
  }
  AddChart(first, segments + 1, 2);
  if (!capped) return;
  // The cap: a rim row and a row of centre points, so that it is a chart like the side.
  const uint16_t rim = uint16_t(m_Vertices.size());
  for (int i = 0; i <= segments; ++i) {
    const float a = 6.2831853f * float(i) / float(segments);
    Add(Placed(m, {std::cos(a) * r1, std::sin(a) * r1, h}, {0, 0, 1}, 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
  }
  for (int i = 0; i <= segments; ++i) Add(Placed(m, {0, 0, h}, {0, 0, 1}, 0.5f, 0.5f));
  for (int i = 0; i < segments; ++i)
    Triangle(uint16_t(rim + segments + 1 + i), uint16_t(rim + i), uint16_t(rim + i + 1));
  AddChart(rim, segments + 1, 2);
}

void MeshBuilder::Card(const D3DXMATRIX& m, float w, float h, float u, float v, float du, float dv) {
  const D3DXVECTOR3 n(0, -1, 0);
  const uint16_t a = Add(Placed(m, {-w / 2, 0, 0}, n, u, v + dv)), b = Add(Placed(m, {w / 2, 0, 0}, n, u + du, v + dv));
  const uint16_t c = Add(Placed(m, {w / 2, 0, h}, n, u + du, v)), d = Add(Placed(m, {-w / 2, 0, h}, n, u, v));
  Quad(a, b, c, d);
  AddChart(2, 2, {a, b, d, c});
}

void MeshBuilder::FlatCard(const D3DXMATRIX& m, float w, float h) {
  const D3DXVECTOR3 n(0, 0, 1);
  const uint16_t a = Add(Placed(m, {-w / 2, -h / 2, 0}, n, 0, 1)), b = Add(Placed(m, {w / 2, -h / 2, 0}, n, 1, 1));
  const uint16_t c = Add(Placed(m, {w / 2, h / 2, 0}, n, 1, 0)), d = Add(Placed(m, {-w / 2, h / 2, 0}, n, 0, 0));
  Quad(a, b, c, d);
  AddChart(2, 2, {a, b, d, c});
}

void MeshBuilder::Prism(const D3DXMATRIX& m, const std::vector<D3DXVECTOR2>& outline, float depth, float tile) {
  const size_t n = outline.size();
  const float h = depth / 2;
  D3DXVECTOR2 centre(0, 0);
  for (const D3DXVECTOR2& p : outline) centre += p / float(n);
  for (size_t i = 0; i < n; ++i) {  // the sides, each facing away from the outline
    const D3DXVECTOR2 &p = outline[i], &q = outline[(i + 1) % n];
    const D3DXVECTOR2 d = q - p;
    const float length = D3DXVec2Length(&d);
    const D3DXVECTOR3 normal(d.y / length, 0, -d.x / length);
    const uint16_t a = Add(Placed(m, {p.x, h, p.y}, normal, 0, 0));
    const uint16_t b = Add(Placed(m, {q.x, h, q.y}, normal, length / tile, 0));
    const uint16_t c = Add(Placed(m, {q.x, -h, q.y}, normal, length / tile, depth / tile));
    const uint16_t e = Add(Placed(m, {p.x, -h, p.y}, normal, 0, depth / tile));
    Quad(a, b, c, e);
    AddChart(2, 2, {a, b, e, c});
  }
  for (const float side : {-h, h}) {  // the ends: a rim row and a row of centre points
    const D3DXVECTOR3 normal(0, side < 0 ? -1.0f : 1.0f, 0);
    const uint16_t rim = uint16_t(VertexCount());
    for (size_t i = 0; i <= n; ++i) {
      const D3DXVECTOR2& p = outline[i % n];
      Add(Placed(m, {p.x, side, p.y}, normal, p.x / tile, -p.y / tile));
    }
    for (size_t i = 0; i <= n; ++i) Add(Placed(m, {centre.x, side, centre.y}, normal, centre.x / tile, -centre.y / tile));
    for (size_t i = 0; i < n; ++i) {
      const uint16_t o = uint16_t(rim + n + 1 + i), p = uint16_t(rim + i), q = uint16_t(rim + i + 1);
      if (side < 0)
        Triangle(o, p, q);
      else
        Triangle(o, q, p);
    }
    AddChart(rim, int(n) + 1, 2);
  }
}

void MeshBuilder::Lump(const D3DXMATRIX& m, float rx, float ry, float rz, float rough, uint32_t seed, float tile) {
  const int rings = 8, segments = 12;
  const uint16_t first = uint16_t(m_Vertices.size());
  for (int j = 0; j <= rings; ++j)
    for (int i = 0; i <= segments; ++i) {
      const float theta = 3.1415927f * float(j) / float(rings), phi = 6.2831853f * float(i % segments) / float(segments);
      const D3DXVECTOR3 d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      const float k = 1.0f + rough * Fractal(d.x * 2 + 5, d.y * 2 + d.z * 3 + 5, 3, seed);
      const D3DXVECTOR3 p(d.x * rx * k, d.y * ry * k, d.z * rz * k);
      Add(Placed(m, p, d, float(i) / float(segments) * (rx + ry) * 3.0f / tile, float(j) / float(rings) * rz * 3.0f / tile));
    }
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const uint16_t a = uint16_t(first + j * (segments + 1) + i);
      // From the top down, the rings turn counter-clockwise seen from outside when taken this way.
      Quad(a, uint16_t(a + segments + 1), uint16_t(a + segments + 2), uint16_t(a + 1));
    }
  AddChart(first, segments + 1, rings + 1);
}

void MeshBuilder::AddChart(uint16_t first, int columns, int rows) {
  std::vector<uint16_t> vertices(size_t(columns) * size_t(rows));
  for (size_t k = 0; k < vertices.size(); ++k) vertices[k] = uint16_t(first + k);
  AddChart(columns, rows, std::move(vertices));
}

void MeshBuilder::AddChart(int columns, int rows, std::vector<uint16_t> vertices) {
  Chart chart;
  chart.columns = columns;
  chart.rows = rows;
  chart.vertices = std::move(vertices);
  m_Charts.push_back(std::move(chart));
}

void MeshBuilder::SplitAt(const std::vector<float>& values, float level, MeshBuilder* below, MeshBuilder* above) const {
  std::vector<Vertex> vertices = m_Vertices;
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> cuts;  // by the edge's ends, smaller first
  auto Cut = [&](uint16_t a, uint16_t b) {
    if (a > b) std::swap(a, b);
    const auto found = cuts.find({a, b});
    if (found != cuts.end()) return found->second;
    const float t = (level - values[a]) / (values[b] - values[a]);
    const Vertex &p = m_Vertices[a], &q = m_Vertices[b];
    Vertex v = p;
    v.position = p.position + (q.position - p.position) * t;
    v.normal = p.normal + (q.normal - p.normal) * t;
    D3DXVec3Normalize(&v.normal, &v.normal);
    v.u0 = Lerp(p.u0, q.u0, t);
    v.v0 = Lerp(p.v0, q.v0, t);
    v.u1 = Lerp(p.u1, q.u1, t);
    v.v1 = Lerp(p.v1, q.v1, t);
    vertices.push_back(v);
    return cuts[{a, b}] = uint16_t(vertices.size() - 1);
  };
  below->m_Indices.clear();
  above->m_Indices.clear();
  for (size_t i = 0; i + 2 < m_Indices.size(); i += 3) {
    const uint16_t corner[3] = {m_Indices[i], m_Indices[i + 1], m_Indices[i + 2]};
    bool high[3];
    for (int k = 0; k < 3; ++k) high[k] = values[corner[k]] >= level;
    if (high[0] == high[1] && high[1] == high[2]) {
      (high[0] ? above : below)->m_Indices.insert((high[0] ? above : below)->m_Indices.end(), corner, corner + 3);
      continue;
    }
    // The corner alone on its side, then the other two in the stored order.
    const int lone = high[0] == high[1] ? 2 : high[0] == high[2] ? 1 : 0;
    const uint16_t l = corner[lone], b = corner[(lone + 1) % 3], c = corner[(lone + 2) % 3];
    const uint16_t lb = Cut(l, b), lc = Cut(l, c);
    MeshBuilder* own = high[lone] ? above : below;
    MeshBuilder* other = high[lone] ? below : above;
    own->m_Indices.insert(own->m_Indices.end(), {l, lb, lc});
    other->m_Indices.insert(other->m_Indices.end(), {lb, b, c, lb, c, lc});
  }
  below->m_Vertices = vertices;
  above->m_Vertices = std::move(vertices);
}

void MeshBuilder::Write(ScenePack::Mesh* mesh, const std::string& material, uint32_t vertexFormat) const {
  const unsigned sets = (vertexFormat & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  std::vector<float> data;
  for (const Vertex& v : m_Vertices) {
    data.insert(data.end(), {v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z});
    if (vertexFormat & D3DFVF_DIFFUSE) {
      float word;
      std::memcpy(&word, &v.colour, 4);
      data.push_back(word);
    }
    if (sets >= 1) data.insert(data.end(), {v.u0, v.v0});
    if (sets >= 2) data.insert(data.end(), {v.u1, v.v1});
  }
  scenepack::SetMesh(mesh, material, vertexFormat, int32_t(m_Vertices.size()), data.data(), data.size() * sizeof(float),
                     m_Indices);
}

}  // namespace garden
