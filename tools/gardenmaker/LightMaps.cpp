#include "LightMaps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "Noise.h"

namespace garden {

namespace {

constexpr float kBias = 2.0f;        // rays start this far off the surface
constexpr float kSkyReach = 1200.0f;  // how far a sky ray looks for what hides the sky
constexpr int kSkyRays = 6;
constexpr int kMaxChartTexels = 256;

struct Colour {
  float r, g, b;
};
const Colour kSun = {1.0f, 0.94f, 0.82f};
const Colour kSky = {0.60f, 0.70f, 0.88f};
const Colour kBounce = {0.55f, 0.50f, 0.34f};
constexpr float kSunStrength = 0.46f, kSkyStrength = 0.34f, kBounceStrength = 0.10f;

D3DXVECTOR3 Transform(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}

D3DXVECTOR3 TransformDirection(const D3DXVECTOR3& n, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &n, &m);
  D3DXVec3Normalize(&out, &out);
  return out;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

int RoundUp4(int v) { return (v + 3) & ~3; }

}  // namespace

void LightBaker::AddOccluder(const MeshBuilder& mesh, const D3DXMATRIX& world, float transmit, bool ground) {
  const std::vector<Vertex>& v = mesh.Vertices();
  const std::vector<uint16_t>& index = mesh.Indices();
  for (size_t i = 0; i + 2 < index.size(); i += 3) {
    const D3DXVECTOR3 a = Transform(v[index[i]].position, world), b = Transform(v[index[i + 1]].position, world),
                      c = Transform(v[index[i + 2]].position, world);
    m_Triangles.push_back({a, b - a, c - a, transmit, ground});
  }
}

void LightBaker::AddReceiver(MeshBuilder* mesh, const D3DXMATRIX& world, int atlas, float texelsPerUnit,
                             bool twoSided) {
  m_Receivers.push_back({mesh, world, atlas, texelsPerUnit, twoSided});
}

int LightBaker::BuildNode(int first, int count) {
  Node node;
  node.low = {1e30f, 1e30f, 1e30f};
  node.high = {-1e30f, -1e30f, -1e30f};
  D3DXVECTOR3 centreLow = node.low, centreHigh = node.high;
  for (int i = first; i < first + count; ++i) {
    const Triangle& t = m_Triangles[size_t(i)];
    const D3DXVECTOR3 corners[3] = {t.p0, t.p0 + t.e1, t.p0 + t.e2};
    for (const D3DXVECTOR3& c : corners) {
      D3DXVec3Minimize(&node.low, &node.low, &c);
      D3DXVec3Maximize(&node.high, &node.high, &c);
    }
    const D3DXVECTOR3 centre = t.p0 + (t.e1 + t.e2) / 3.0f;
    D3DXVec3Minimize(&centreLow, &centreLow, &centre);
    D3DXVec3Maximize(&centreHigh, &centreHigh, &centre);
  }
  const int self = int(m_Nodes.size());
  m_Nodes.push_back(node);
  if (count <= 4) {
    m_Nodes[size_t(self)].first = first;
    m_Nodes[size_t(self)].count = count;
    return self;
  }
  const D3DXVECTOR3 extent = centreHigh - centreLow;
  const int axis = extent.x > extent.y ? (extent.x > extent.z ? 0 : 2) : (extent.y > extent.z ? 1 : 2);
  auto Key = [axis](const Triangle& t) {
    const D3DXVECTOR3 centre = t.p0 + (t.e1 + t.e2) / 3.0f;
    return axis == 0 ? centre.x : axis == 1 ? centre.y : centre.z;
  };
  const int half = count / 2;
  std::nth_element(m_Triangles.begin() + first, m_Triangles.begin() + first + half, m_Triangles.begin() + first + count,
                   [&](const Triangle& a, const Triangle& b) { return Key(a) < Key(b); });
  const int left = BuildNode(first, half);
  const int right = BuildNode(first + half, count - half);
  m_Nodes[size_t(self)].left = left;
  m_Nodes[size_t(self)].right = right;
  return self;
}

float LightBaker::Transmittance(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length,
                                bool withGround) const {
  if (m_Nodes.empty()) return 1.0f;
  const D3DXVECTOR3 inverse(1.0f / (std::fabs(direction.x) > 1e-9f ? direction.x : 1e-9f),
                            1.0f / (std::fabs(direction.y) > 1e-9f ? direction.y : 1e-9f),
                            1.0f / (std::fabs(direction.z) > 1e-9f ? direction.z : 1e-9f));
  float light = 1.0f;
  int stack[64];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = m_Nodes[size_t(stack[--top])];
    // Slab test against the node's box.
    float t0 = 0.0f, t1 = length;
    for (int a = 0; a < 3; ++a) {
      const float o = (&from.x)[a], inv = (&inverse.x)[a];
      float near = ((&node.low.x)[a] - o) * inv, far = ((&node.high.x)[a] - o) * inv;
      if (near > far) std::swap(near, far);
      t0 = std::max(t0, near);
      t1 = std::min(t1, far);
    }
    if (t0 > t1) continue;
    if (node.left >= 0) {
      if (top + 2 > 64) continue;
      stack[top++] = node.left;
      stack[top++] = node.right;
      continue;
    }
    for (int i = node.first; i < node.first + node.count; ++i) {
      const Triangle& t = m_Triangles[size_t(i)];
      if (t.ground && !withGround) continue;
      D3DXVECTOR3 p, q;
      D3DXVec3Cross(&p, &direction, &t.e2);
      const float det = D3DXVec3Dot(&t.e1, &p);
      if (std::fabs(det) < 1e-9f) continue;
      const float inv = 1.0f / det;
      const D3DXVECTOR3 s = from - t.p0;
      const float u = D3DXVec3Dot(&s, &p) * inv;
      if (u < 0.0f || u > 1.0f) continue;
      D3DXVec3Cross(&q, &s, &t.e1);
      const float v = D3DXVec3Dot(&direction, &q) * inv;
      if (v < 0.0f || u + v > 1.0f) continue;
      const float hit = D3DXVec3Dot(&t.e2, &q) * inv;
      if (hit <= 0.0f || hit >= length) continue;
      light *= t.transmit;
      if (light < 0.02f) return 0.0f;
    }
  }
  return light;
}

bool LightBaker::Pack(const std::vector<UINT>& atlasSizes, float scale) {
  m_Placements.clear();
  std::vector<Placement> fills, slots;
  for (size_t r = 0; r < m_Receivers.size(); ++r) {
    const Receiver& receiver = m_Receivers[r];
    const std::vector<Vertex>& v = receiver.mesh->Vertices();
    for (size_t c = 0; c < receiver.mesh->Charts().size(); ++c) {
      const Chart& chart = receiver.mesh->Charts()[c];
      const int size = int(atlasSizes[size_t(receiver.atlas)]);
      if (receiver.density <= 0.0f) {
        fills.push_back({r, c, receiver.atlas, 0, 0, size, size});
        continue;
      }
      // The chart's longest run of edges each way, in world units.
      float across = 0.0f, down = 0.0f;
      for (int j = 0; j < chart.rows; ++j) {
        float run = 0.0f;
        for (int i = 0; i + 1 < chart.columns; ++i)
          run += Distance(v[chart.At(i, j)].position, v[chart.At(i + 1, j)].position);
        across = std::max(across, run);
      }
      for (int i = 0; i < chart.columns; ++i) {
        float run = 0.0f;
        for (int j = 0; j + 1 < chart.rows; ++j)
          run += Distance(v[chart.At(i, j)].position, v[chart.At(i, j + 1)].position);
        down = std::max(down, run);
      }
      const float density = receiver.density * scale;
      const int width = std::clamp(int(across * density) + 1, 2, kMaxChartTexels);
      const int height = std::clamp(int(down * density) + 1, 2, kMaxChartTexels);
      slots.push_back({r, c, receiver.atlas, 0, 0, width, height});
    }
  }
  // Shelves, tallest charts first; every slot holds a texel of padding round its chart and starts
  // on a compression block.
  std::stable_sort(slots.begin(), slots.end(), [](const Placement& a, const Placement& b) {
    return a.atlas != b.atlas ? a.atlas < b.atlas : a.height != b.height ? a.height > b.height : a.width > b.width;
  });
  int atlas = -1, x = 0, y = 0, shelf = 0;
  for (Placement& p : slots) {
    if (p.atlas != atlas) {
      atlas = p.atlas;
      x = y = shelf = 0;
    }
    const int size = int(atlasSizes[size_t(atlas)]), w = RoundUp4(p.width + 2), h = RoundUp4(p.height + 2);
    if (x + w > size) {
      x = 0;
      y += shelf;
      shelf = 0;
    }
    if (y + h > size || w > size) return false;
    p.x = x + 1;
    p.y = y + 1;
    x += w;
    shelf = std::max(shelf, h);
  }
  m_Placements = fills;
  m_Placements.insert(m_Placements.end(), slots.begin(), slots.end());
  return true;
}

void LightBaker::BakeChart(const Placement& placement, int first, int last, scenepack::Picture* picture) const {
  const Receiver& receiver = m_Receivers[placement.receiver];
  const Chart& chart = receiver.mesh->Charts()[placement.chart];
  const std::vector<Vertex>& v = receiver.mesh->Vertices();
  std::vector<D3DXVECTOR3> positions, normals;
  for (uint16_t index : chart.vertices) {
    positions.push_back(Transform(v[index].position, receiver.world));
    normals.push_back(TransformDirection(v[index].normal, receiver.world));
  }
  auto Corner = [&](const std::vector<D3DXVECTOR3>& values, int i, int j) {
    return values[size_t(j) * size_t(chart.columns) + size_t(i)];
  };
  const int w = placement.width, h = placement.height;
  std::vector<D3DCOLOR> texels(size_t(w) * size_t(last - first));
  for (int ty = first; ty < last; ++ty)
    for (int tx = 0; tx < w; ++tx) {
      const float pi = float(tx) / float(w - 1) * float(chart.columns - 1);
      const float pj = float(ty) / float(h - 1) * float(chart.rows - 1);
      const int i = std::min(int(pi), chart.columns - 2), j = std::min(int(pj), chart.rows - 2);
      const float fi = pi - float(i), fj = pj - float(j);
      auto Bilinear = [&](const std::vector<D3DXVECTOR3>& values) {
        const D3DXVECTOR3 top = Corner(values, i, j) * (1 - fi) + Corner(values, i + 1, j) * fi;
        const D3DXVECTOR3 bottom = Corner(values, i, j + 1) * (1 - fi) + Corner(values, i + 1, j + 1) * fi;
        return top * (1 - fj) + bottom * fj;
      };
      const D3DXVECTOR3 p = Bilinear(positions);
      D3DXVECTOR3 n = Bilinear(normals);
      if (D3DXVec3LengthSq(&n) < 1e-8f) n = {0, 0, 1};
      D3DXVec3Normalize(&n, &n);

      D3DXVECTOR3 toLight = m_Light - p;
      const float lightDistance = D3DXVec3Length(&toLight);
      toLight /= lightDistance;
      float facing = D3DXVec3Dot(&n, &toLight);
      if (receiver.twoSided && facing < 0.0f) {
        n = -n;
        facing = -facing;
      }
      if (receiver.twoSided) facing = 0.35f + 0.65f * facing;  // leaves let light through
      const D3DXVECTOR3 origin = p + n * kBias;
      const float sun = facing > 0.0f ? facing * Transmittance(origin, toLight, lightDistance) : 0.0f;

      // Cosine-weighted hemisphere rays, stratified, jittered by the texel's own hash.
      D3DXVECTOR3 tangent, bitangent;
      const D3DXVECTOR3 helper = std::fabs(n.z) < 0.9f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(1, 0, 0);
      D3DXVec3Cross(&tangent, &helper, &n);
      D3DXVec3Normalize(&tangent, &tangent);
      D3DXVec3Cross(&bitangent, &n, &tangent);
      const uint32_t seed = Hash(uint32_t(placement.x + tx) * 7919U + uint32_t(placement.y + ty) * 104729U + uint32_t(placement.atlas));
      float sky = 0.0f, bounce = 0.0f;
      for (int k = 0; k < kSkyRays; ++k) {
        const uint32_t r = Hash(seed + uint32_t(k));
        const float u1 = (float(k) + float(r & 0xFFFF) / 65536.0f) / float(kSkyRays);
        const float u2 = float(r >> 16) / 65536.0f + float(k) * 0.618034f;
        const float radius = std::sqrt(u1), angle = 6.2831853f * u2;
        D3DXVECTOR3 d = tangent * (radius * std::cos(angle)) + bitangent * (radius * std::sin(angle)) +
                        n * std::sqrt(std::max(0.0f, 1.0f - u1));
        D3DXVec3Normalize(&d, &d);
        const float open = Transmittance(origin, d, kSkyReach);
        if (d.z >= 0.0f)
          sky += open * (0.55f + 0.45f * d.z);
        else
          bounce += open;
        bounce += (1.0f - open) * 0.4f;
      }
      sky /= float(kSkyRays);
      bounce /= float(kSkyRays);
      if (receiver.twoSided) sky = 0.45f + 0.55f * sky;  // light scattered through the foliage
      auto Channel = [&](float s, float k, float b) {
        const float value = s * kSunStrength * sun + k * kSkyStrength * sky + b * kBounceStrength * bounce;
        return uint32_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
      };
      texels[size_t(ty - first) * size_t(w) + size_t(tx)] = D3DCOLOR(0xFF000000U | Channel(kSun.r, kSky.r, kBounce.r) << 16 |
                                                             Channel(kSun.g, kSky.g, kBounce.g) << 8 |
                                                             Channel(kSun.b, kSky.b, kBounce.b));
    }
  // The slot: the chart and its padding, which repeats the chart's edge texels.
  const bool fill = placement.width == int(picture->width) && placement.x == 0;
  const int x0 = fill ? 0 : placement.x - 1, y0 = fill ? 0 : placement.y - 1;
  const int x1 = fill ? w : x0 + RoundUp4(w + 2), y1 = fill ? h : y0 + RoundUp4(h + 2);
  for (int y = y0; y < y1 && y < int(picture->height); ++y)
    for (int x = x0; x < x1 && x < int(picture->width); ++x) {
      const int tx = std::clamp(x - placement.x, 0, w - 1), ty = std::clamp(y - placement.y, 0, h - 1);
      if (ty < first || ty >= last) continue;
      picture->At(UINT(x), UINT(y)) = texels[size_t(ty - first) * size_t(w) + size_t(tx)];
    }
}

void LightBaker::BuildTree() {
  m_Nodes.clear();
  if (!m_Triangles.empty()) BuildNode(0, int(m_Triangles.size()));
}

float LightBaker::Visibility(const D3DXVECTOR3& from, const D3DXVECTOR3& to, bool withGround) const {
  D3DXVECTOR3 direction = to - from;
  const float length = D3DXVec3Length(&direction);
  if (length <= 0.0f) return 1.0f;
  return Transmittance(from, direction / length, length, withGround);
}

std::vector<scenepack::Picture> LightBaker::Bake(const std::vector<UINT>& atlasSizes) {
  if (m_Nodes.empty()) BuildTree();
  float scale = 1.0f;
  while (!Pack(atlasSizes, scale)) scale *= 0.85f;

  std::vector<scenepack::Picture> atlases(atlasSizes.size());
  for (size_t a = 0; a < atlases.size(); ++a) {
    atlases[a].width = atlases[a].height = atlasSizes[a];
    atlases[a].pixels.assign(size_t(atlasSizes[a]) * atlasSizes[a], 0xFF808080);
  }
  // Texture set 1 of every chart's vertices: the centres of the chart's edge texels.
  for (const Placement& p : m_Placements) {
    const Receiver& receiver = m_Receivers[p.receiver];
    const Chart& chart = receiver.mesh->Charts()[p.chart];
    const float size = float(atlasSizes[size_t(p.atlas)]);
    for (int j = 0; j < chart.rows; ++j)
      for (int i = 0; i < chart.columns; ++i) {
        Vertex& vertex = receiver.mesh->Vertices()[chart.At(i, j)];
        vertex.u1 = (float(p.x) + 0.5f + float(i) / float(chart.columns - 1) * float(p.width - 1)) / size;
        vertex.v1 = (float(p.y) + 0.5f + float(j) / float(chart.rows - 1) * float(p.height - 1)) / size;
      }
  }
  // Bands of a few texel rows are independent: threads take the next band until none is left, so
  // the result does not depend on their number or speed.
  struct Band {
    size_t placement;
    int first, last;
  };
  std::vector<Band> bands;
  for (size_t i = 0; i < m_Placements.size(); ++i)
    for (int row = 0; row < m_Placements[i].height; row += 8)
      bands.push_back({i, row, std::min(row + 8, m_Placements[i].height)});
  std::atomic<size_t> next{0};
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t b = next++; b < bands.size(); b = next++) {
        const Placement& p = m_Placements[bands[b].placement];
        BakeChart(p, bands[b].first, bands[b].last, &atlases[size_t(p.atlas)]);
      }
    });
  for (std::thread& worker : workers) worker.join();
  return atlases;
}

}  // namespace garden
