#include "LightMaps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "Noise.h"

namespace garden {

namespace {

// Rays start off the surface by this part of the triangle's longest edge (within the bounds): far
// enough that a large triangle's rounding does not shadow itself, near enough for small ones.
constexpr float kBiasPerEdge = 0.02f, kMinBias = 0.25f, kMaxBias = 12.0f;
constexpr float kSkyReach = 1200.0f;  // how far a sky ray looks for what hides the sky
constexpr int kSkyRays = 6;
// A texel is inside geometry when this many of its sky rays meet a surface from behind first.
constexpr int kInsideRays = 2;
// How far outside its triangle a texel's centre may lie (in barycentric terms) and still be on it.
constexpr float kEdgeTolerance = 0.02f;

struct Colour {
  float r, g, b;
};
const Colour kSun = {1.0f, 0.94f, 0.82f};
const Colour kSky = {0.60f, 0.70f, 0.88f};
const Colour kBounce = {0.48f, 0.52f, 0.47f};  // off grass and grey stone
constexpr float kSunStrength = 0.46f, kSkyStrength = 0.34f, kBounceStrength = 0.20f;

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

void LightBaker::AddOccluder(const MeshBuilder& mesh, const D3DXMATRIX& world, float transmit, bool ground,
                             int owner) {
  const std::vector<Vertex>& v = mesh.Vertices();
  const std::vector<uint16_t>& index = mesh.Indices();
  for (size_t i = 0; i + 2 < index.size(); i += 3) {
    const D3DXVECTOR3 a = Transform(v[index[i]].position, world), b = Transform(v[index[i + 1]].position, world),
                      c = Transform(v[index[i + 2]].position, world);
    m_Triangles.push_back({a, b - a, c - a, transmit, ground, owner});
  }
}

void LightBaker::AddReceiver(MeshBuilder* mesh, const D3DXMATRIX& world, int atlas, float texelsPerUnit,
                             bool twoSided, int maxTexels) {
  m_Receivers.push_back({mesh, world, atlas, texelsPerUnit, twoSided, maxTexels});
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

template <typename F>
void LightBaker::Walk(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, const float* reach, F visit) const {
  if (m_Nodes.empty()) return;
  const D3DXVECTOR3 inverse(1.0f / (std::fabs(direction.x) > 1e-9f ? direction.x : 1e-9f),
                            1.0f / (std::fabs(direction.y) > 1e-9f ? direction.y : 1e-9f),
                            1.0f / (std::fabs(direction.z) > 1e-9f ? direction.z : 1e-9f));
  // Where the ray enters a node's box, or -1 when it misses it within the reach.
  auto Enter = [&](const Node& node) {
    float t0 = 0.0f, t1 = *reach;
    for (int a = 0; a < 3; ++a) {
      const float o = (&from.x)[a], inv = (&inverse.x)[a];
      float near = ((&node.low.x)[a] - o) * inv, far = ((&node.high.x)[a] - o) * inv;
      if (near > far) std::swap(near, far);
      t0 = std::max(t0, near);
      t1 = std::min(t1, far);
    }
    return t0 > t1 ? -1.0f : t0;
  };
  // Nodes to look at, with where the ray enters them: the nearer child is looked at first, so that
  // a reach that visit shortens skips more of the farther.
  int stack[64];
  float entry[64];
  int top = 0;
  entry[top] = Enter(m_Nodes[0]);
  stack[top++] = 0;
  while (top > 0) {
    --top;
    if (entry[top] < 0.0f || entry[top] > *reach) continue;
    const Node& node = m_Nodes[size_t(stack[top])];
    if (node.left >= 0) {
      if (top + 2 > 64) continue;
      const float left = Enter(m_Nodes[size_t(node.left)]), right = Enter(m_Nodes[size_t(node.right)]);
      const bool leftFirst = right < 0.0f || (left >= 0.0f && left <= right);
      entry[top] = leftFirst ? right : left;
      stack[top++] = leftFirst ? node.right : node.left;
      entry[top] = leftFirst ? left : right;
      stack[top++] = leftFirst ? node.left : node.right;
      continue;
    }
    for (int i = node.first; i < node.first + node.count; ++i) {
      const Triangle& t = m_Triangles[size_t(i)];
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
      if (hit <= 0.0f || hit >= *reach) continue;
      if (!visit(t, hit, det)) return;
    }
  }
}

float LightBaker::Transmittance(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length,
                                bool withGround) const {
  float light = 1.0f;
  Walk(from, direction, &length, [&](const Triangle& t, float, float) {
    if (t.ground && !withGround) return true;
    light *= t.transmit;
    if (light >= 0.02f) return true;
    light = 0.0f;
    return false;
  });
  return light;
}

LightBaker::Hit LightBaker::Trace(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length) const {
  // Leaves met on the way, kept until the nearest solid surface is known.
  constexpr int kLeaves = 16;
  float leafDistance[kLeaves], leafTransmit[kLeaves];
  int leaves = 0;
  float nearest = length;  // the walk looks no further than the nearest solid surface found
  bool solid = false, fromInside = false;
  Walk(from, direction, &nearest, [&](const Triangle& t, float hit, float det) {
    if (t.transmit > 0.0f) {
      if (leaves < kLeaves) {
        leafDistance[leaves] = hit;
        leafTransmit[leaves++] = t.transmit;
      }
      return true;
    }
    // det is the ray's direction along the triangle's outward normal: above 0 it leaves a solid.
    nearest = hit;
    solid = true;
    fromInside = det > 0.0f;
    return true;
  });
  float light = solid ? 0.0f : 1.0f;
  for (int k = 0; k < leaves && light > 0.0f; ++k)
    if (leafDistance[k] < nearest) light *= leafTransmit[k];
  return {light, fromInside};
}

LightBaker::Solid LightBaker::NearestSolid(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length) const {
  Solid nearest{-1, length};
  Walk(from, direction, &nearest.distance, [&](const Triangle& t, float hit, float) {
    if (t.transmit == 0.0f) nearest = {t.ground ? -2 : t.owner, hit};
    return true;
  });
  return nearest;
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
      const int width = std::clamp(int(across * density) + 1, 2, receiver.maxTexels);
      const int height = std::clamp(int(down * density) + 1, 2, receiver.maxTexels);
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

void LightBaker::Rasterize(const Placement& placement, ChartTexels* out) const {
  const Receiver& receiver = m_Receivers[placement.receiver];
  const Chart& chart = receiver.mesh->Charts()[placement.chart];
  const std::vector<Vertex>& v = receiver.mesh->Vertices();
  const std::vector<uint16_t>& index = receiver.mesh->Indices();
  const int w = placement.width, h = placement.height;
  out->samples.assign(size_t(w) * size_t(h), Sample());
  // Where each of the chart's vertices lies on its texels.
  std::vector<int> cell(v.size(), -1);
  for (size_t k = 0; k < chart.vertices.size(); ++k) cell[chart.vertices[k]] = int(k);
  auto Spot = [&](uint16_t vertex) {
    const int k = cell[vertex], i = k % chart.columns, j = k / chart.columns;
    return D3DXVECTOR2(float(i) / float(chart.columns - 1) * float(w - 1), float(j) / float(chart.rows - 1) * float(h - 1));
  };
  for (size_t t = 0; t + 2 < index.size(); t += 3) {
    const uint16_t corner[3] = {index[t], index[t + 1], index[t + 2]};
    if (cell[corner[0]] < 0 || cell[corner[1]] < 0 || cell[corner[2]] < 0) continue;
    const D3DXVECTOR2 s0 = Spot(corner[0]), s1 = Spot(corner[1]), s2 = Spot(corner[2]);
    const float area = (s1.x - s0.x) * (s2.y - s0.y) - (s2.x - s0.x) * (s1.y - s0.y);
    if (std::fabs(area) < 1e-6f) continue;
    D3DXVECTOR3 p[3], n[3];
    for (int c = 0; c < 3; ++c) {
      p[c] = Transform(v[corner[c]].position, receiver.world);
      n[c] = TransformDirection(v[corner[c]].normal, receiver.world);
    }
    // Stored triangles turn the other way round: (p1 - p0) x (p2 - p0) points inward.
    const D3DXVECTOR3 e1 = p[1] - p[0], e2 = p[2] - p[0];
    D3DXVECTOR3 face;
    D3DXVec3Cross(&face, &e2, &e1);
    if (D3DXVec3LengthSq(&face) < 1e-12f) continue;
    D3DXVec3Normalize(&face, &face);
    const float edge = std::max({D3DXVec3Length(&e1), D3DXVec3Length(&e2), Distance(p[1], p[2])});
    const float bias = std::clamp(kBiasPerEdge * edge, kMinBias, kMaxBias);
    const int x0 = std::max(0, int(std::floor(std::min({s0.x, s1.x, s2.x}) - 0.5f)));
    const int x1 = std::min(w - 1, int(std::ceil(std::max({s0.x, s1.x, s2.x}) + 0.5f)));
    const int y0 = std::max(0, int(std::floor(std::min({s0.y, s1.y, s2.y}) - 0.5f)));
    const int y1 = std::min(h - 1, int(std::ceil(std::max({s0.y, s1.y, s2.y}) + 0.5f)));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = float(x) - s0.x, py = float(y) - s0.y;
        const float b1 = (px * (s2.y - s0.y) - (s2.x - s0.x) * py) / area;
        const float b2 = ((s1.x - s0.x) * py - px * (s1.y - s0.y)) / area;
        const float b0 = 1.0f - b1 - b2, fit = std::min({b0, b1, b2});
        Sample& sample = out->samples[size_t(y) * size_t(w) + size_t(x)];
        // A texel on an edge belongs to the triangle it lies deepest in (the first on a tie).
        if (fit < -kEdgeTolerance || fit <= sample.fit) continue;
        sample.fit = fit;
        sample.position = p[0] * b0 + p[1] * b1 + p[2] * b2;
        sample.normal = n[0] * b0 + n[1] * b1 + n[2] * b2;
        if (D3DXVec3LengthSq(&sample.normal) < 1e-8f) sample.normal = face;
        D3DXVec3Normalize(&sample.normal, &sample.normal);
        sample.face = face;
        sample.bias = bias;
      }
  }
}

void LightBaker::BakeRows(const Placement& placement, int first, int last, ChartTexels* chart) const {
  const Receiver& receiver = m_Receivers[placement.receiver];
  const int w = placement.width;
  for (int ty = first; ty < last; ++ty)
    for (int tx = 0; tx < w; ++tx) {
      const size_t at = size_t(ty) * size_t(w) + size_t(tx);
      const Sample& sample = chart->samples[at];
      if (sample.fit < -kEdgeTolerance) continue;  // on no triangle: its neighbours give it light
      const D3DXVECTOR3 p = sample.position;
      D3DXVECTOR3 n = sample.normal, face = sample.face;

      D3DXVECTOR3 toLight = m_Light - p;
      const float lightDistance = D3DXVec3Length(&toLight);
      toLight /= lightDistance;
      float facing = D3DXVec3Dot(&n, &toLight);
      if (receiver.twoSided && facing < 0.0f) {
        n = -n;
        face = -face;
        facing = -facing;
      }
      if (receiver.twoSided) facing = 0.35f + 0.65f * facing;  // leaves let light through
      // Off the triangle's own plane, on the side the texel's normal shows.
      const D3DXVECTOR3 origin = p + face * (D3DXVec3Dot(&face, &n) < 0.0f ? -sample.bias : sample.bias);
      const float sun = facing > 0.0f ? facing * Transmittance(origin, toLight, lightDistance) : 0.0f;

      // Cosine-weighted hemisphere rays, stratified, jittered by the texel's own hash.
      D3DXVECTOR3 tangent, bitangent;
      const D3DXVECTOR3 helper = std::fabs(n.z) < 0.9f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(1, 0, 0);
      D3DXVec3Cross(&tangent, &helper, &n);
      D3DXVec3Normalize(&tangent, &tangent);
      D3DXVec3Cross(&bitangent, &n, &tangent);
      const uint32_t seed = Hash(uint32_t(placement.x + tx) * 7919U + uint32_t(placement.y + ty) * 104729U + uint32_t(placement.atlas));
      float sky = 0.0f, bounce = 0.0f;
      int inside = 0;
      for (int k = 0; k < kSkyRays; ++k) {
        const uint32_t r = Hash(seed + uint32_t(k));
        const float u1 = (float(k) + float(r & 0xFFFF) / 65536.0f) / float(kSkyRays);
        const float u2 = float(r >> 16) / 65536.0f + float(k) * 0.618034f;
        const float radius = std::sqrt(u1), angle = 6.2831853f * u2;
        D3DXVECTOR3 d = tangent * (radius * std::cos(angle)) + bitangent * (radius * std::sin(angle)) +
                        n * std::sqrt(std::max(0.0f, 1.0f - u1));
        D3DXVec3Normalize(&d, &d);
        // Leaves are never inside anything (they hang in the crowns' other cards): the cheaper
        // walk that stops at the first solid surface is enough for them.
        const Hit hit = receiver.twoSided ? Hit{Transmittance(origin, d, kSkyReach), false} : Trace(origin, d, kSkyReach);
        inside += hit.fromInside;
        if (inside >= kInsideRays) break;  // its neighbours will give it light
        if (d.z >= 0.0f)
          sky += hit.light * (0.55f + 0.45f * d.z);
        else
          bounce += hit.light;
        bounce += 1.0f - hit.light;  // what hides the sky throws back some of its light
      }
      chart->valid[at] = inside < kInsideRays;
      sky /= float(kSkyRays);
      bounce /= float(kSkyRays);
      if (receiver.twoSided) sky = 0.45f + 0.55f * sky;  // light scattered through the foliage
      for (int c = 0; c < 3; ++c) {
        const float sunColour = (&kSun.r)[c], skyColour = (&kSky.r)[c], bounceColour = (&kBounce.r)[c];
        (&chart->light[at].x)[c] =
            sunColour * kSunStrength * sun + skyColour * kSkyStrength * sky + bounceColour * kBounceStrength * bounce;
      }
    }
}

void LightBaker::Finish(const Placement& placement, ChartTexels* chart, scenepack::Picture* picture) const {
  const int w = placement.width, h = placement.height;
  // Texels that do not count take the mean of the neighbours that do, ring by ring outward, until
  // every texel has light (a chart with no texel that counts keeps what it baked).
  std::vector<D3DXVECTOR3>& light = chart->light;
  std::vector<uint8_t>& valid = chart->valid;
  for (bool grew = true; grew;) {
    grew = false;
    const std::vector<uint8_t> before = valid;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = size_t(y) * size_t(w) + size_t(x);
        if (before[at]) continue;
        D3DXVECTOR3 sum(0, 0, 0);
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !before[size_t(ny) * size_t(w) + size_t(nx)]) continue;
            sum += light[size_t(ny) * size_t(w) + size_t(nx)];
            ++count;
          }
        if (!count) continue;
        light[at] = sum / float(count);
        valid[at] = 1;
        grew = true;
      }
  }
  auto Texel = [&](int x, int y) {
    const D3DXVECTOR3& l = light[size_t(y) * size_t(w) + size_t(x)];
    auto Channel = [](float value) { return uint32_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); };
    return D3DCOLOR(0xFF000000U | Channel(l.x) << 16 | Channel(l.y) << 8 | Channel(l.z));
  };
  const bool fill = placement.width == int(picture->width) && placement.x == 0;
  const int x0 = fill ? 0 : placement.x - 1, y0 = fill ? 0 : placement.y - 1;
  const int x1 = fill ? w : x0 + RoundUp4(w + 2), y1 = fill ? h : y0 + RoundUp4(h + 2);
  for (int y = y0; y < y1 && y < int(picture->height); ++y)
    for (int x = x0; x < x1 && x < int(picture->width); ++x)
      picture->At(UINT(x), UINT(y)) = Texel(std::clamp(x - placement.x, 0, w - 1), std::clamp(y - placement.y, 0, h - 1));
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
  // Every step works on charts or bands of a few texel rows that are independent of each other:
  // threads take the next until none is left, so the result does not depend on their number or speed.
  auto Parallel = [](size_t jobs, const auto& job) {
    std::atomic<size_t> next{0};
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (size_t j = next++; j < jobs; j = next++) job(j);
      });
    for (std::thread& worker : workers) worker.join();
  };
  std::vector<ChartTexels> charts(m_Placements.size());
  Parallel(charts.size(), [&](size_t i) {
    Rasterize(m_Placements[i], &charts[i]);
    charts[i].light.assign(charts[i].samples.size(), D3DXVECTOR3(0, 0, 0));
    charts[i].valid.assign(charts[i].samples.size(), 0);
  });
  struct Band {
    size_t placement;
    int first, last;
  };
  std::vector<Band> bands;
  for (size_t i = 0; i < m_Placements.size(); ++i)
    for (int row = 0; row < m_Placements[i].height; row += 8)
      bands.push_back({i, row, std::min(row + 8, m_Placements[i].height)});
  Parallel(bands.size(), [&](size_t b) {
    BakeRows(m_Placements[bands[b].placement], bands[b].first, bands[b].last, &charts[bands[b].placement]);
  });
  Parallel(charts.size(), [&](size_t i) {
    Finish(m_Placements[i], &charts[i], &atlases[size_t(m_Placements[i].atlas)]);
    charts[i] = ChartTexels();
  });
  return atlases;
}

}  // namespace garden
