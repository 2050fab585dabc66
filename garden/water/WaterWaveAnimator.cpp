/*
 * Animates a mesh by writing new heights and normals into its vertices. The first successful
 * Update takes a snapshot of the vertices and links them to their grid neighbours. Update then
 * ages the waves, sums them into a height per vertex, derives normals from the height differences
 * to the neighbours, and writes both back, in that order. The snapshot's x and y stay fixed, so
 * the waves do not build on their own earlier output.
 */
#include "WaterWaveAnimator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "BufferManager.h"
#include "GeomObject.h"
#include "GradientNoise.h"
#include "MathUtils.h"
#include "Mesh.h"

namespace {

// A neighbour lies on the same row (or column) when its other coordinate differs by less than this.
const float kRowTolerance = 0.1f;

// Where the normal sits in a vertex of this format, or -1 when it has none after an x, y, z position.
int NormalOffset(DWORD fvf) {
  // With a plain x, y, z position the normal follows directly, at byte 12. Other position formats
  // put more data before it, so they count as having none.
  if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || !(fvf & D3DFVF_NORMAL)) return -1;
  return 3 * sizeof(float);
}

}  // namespace

WaterWave::WaterWave() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {
  const float x = RandomRange(-1.f, 1.f);
  const float y = RandomRange(-1.f, 1.f);
  const D3DXVECTOR3 direction(x, y, 0.f);
  D3DXVec3Normalize(&m_vDirection, &direction);
  m_fLength = RandomRange(3.f, 6.f);
  m_fSpeed = RandomRange(4.f, 8.f);
  m_fLifetime = RandomRange(5.f, 10.f);
  m_fNoiseSeed = RandomRange(0.f, 1000.f);
  m_fNoiseScale = RandomRange(0.1f, 0.3f);
  m_fRandom = RandomRange(0.f, 1.f);
  // The seed is the third noise coordinate, so waves with different seeds take different slices.
  // At a scale of 0.2 the 30 samples of a row run from 0 to 5.8.
  for (int i = 0; i < kNoiseSize; ++i)
    for (int j = 0; j < kNoiseSize; ++j)
      m_Noise[i][j] = GradientNoise3(i * m_fNoiseScale, j * m_fNoiseScale, m_fNoiseSeed);
}

void WaterWaveAnimator::Update(Object* pObject) {
  if (!pObject || pObject->GetType() != Object::kGeomObject) return;
  if (m_Vertices.empty() && !TakeVertices(pObject)) return;
  Mesh* pMesh = static_cast<GeomObject*>(pObject)->GetMesh(0);
  if (!pMesh || !pMesh->GetVertexHandle()) return;

  UpdateWaves();
  // Read after UpdateWaves, which may erase and add waves, so that ages[w] belongs to m_Waves[w].
  std::vector<float> ages;
  for (WaterWave& wave : m_Waves) ages.push_back(static_cast<float>(wave.GetAge()));
  for (Vertex& v : m_Vertices) {
    v.height = 0.f;
    for (size_t w = 0; w < m_Waves.size(); ++w) {
      const WaterWave& wave = m_Waves[w];
      const float along = v.position.x * wave.m_vDirection.x + v.position.y * wave.m_vDirection.y;
      // Position 6 along the direction, length 3, age 2 and speed 4 give a phase of 6 / 3 + 2 * 4
      // = 10 radians. As the age grows the crests move against m_vDirection, here at 3 * 4 = 12
      // units a second.
      v.height += wave.m_fFade * wave.m_fAmplitude * std::sin(along / wave.m_fLength + ages[w] * wave.m_fSpeed);
    }
  }
  // A second loop, because a normal needs the neighbours' new heights. Vertices without a
  // neighbour in +x or +y keep the normal from the snapshot.
  for (Vertex& v : m_Vertices) {
    if (v.nextX < 0 || v.nextY < 0) continue;
    const Vertex &x = m_Vertices[v.nextX], &y = m_Vertices[v.nextY];
    const D3DXVECTOR3 toX(x.position.x - v.position.x, x.position.y - v.position.y, x.height - v.height);
    const D3DXVECTOR3 toY(y.position.x - v.position.x, y.position.y - v.position.y, y.height - v.height);
    D3DXVECTOR3 normal;
    // The order x, then y makes a flat surface point to +z. A rise of 0.5 over one unit in x gives
    // (-0.5, 0, 1) before normalizing, leaning away from the rise.
    D3DXVec3Cross(&normal, &toX, &toY);
    D3DXVec3Normalize(&v.normal, &normal);
  }

  // The mesh may have been given other buffers since the first call: write no further than they go.
  const unsigned stride = pMesh->GetStride();
  const size_t count = std::min<size_t>(m_Vertices.size(), pMesh->GetVertexHandle()->GetSize() / stride);
  const int normalOffset = NormalOffset(pMesh->GetFVF());
  uint8_t* pData = static_cast<uint8_t*>(pMesh->GetVertexHandle()->GetData(true));
  for (size_t i = 0; i < count; ++i) {
    uint8_t* pVertex = pData + i * stride;
    // Byte 8 is z. The height replaces it; the resting z is not added.
    std::memcpy(pVertex + 2 * sizeof(float), &m_Vertices[i].height, sizeof(float));
    if (normalOffset >= 0) std::memcpy(pVertex + normalOffset, &m_Vertices[i].normal, sizeof(D3DXVECTOR3));
  }
}

// On failure m_Vertices stays empty, so the next Update tries again. The stride check also rules
// out a division by zero below.
bool WaterWaveAnimator::TakeVertices(Object* pObject) {
  Mesh* pMesh = static_cast<GeomObject*>(pObject)->GetMesh(0);
  if (!pMesh || !pMesh->GetVertexHandle() || !pMesh->GetIndexHandle() || pMesh->GetStride() < 3 * sizeof(float))
    return false;
  // The buffers' copies: the vertices as they are drawn, in the order the indices count them.
  const unsigned stride = pMesh->GetStride();
  const size_t count = pMesh->GetVertexHandle()->GetSize() / stride;
  const uint8_t* pData = static_cast<const uint8_t*>(pMesh->GetVertexHandle()->GetData(false));
  const int normalOffset = NormalOffset(pMesh->GetFVF());
  m_Vertices.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&m_Vertices[i].position, pData + i * stride, sizeof(D3DXVECTOR3));
    m_Vertices[i].normal = D3DXVECTOR3(0.f, 0.f, 1.f);
    if (normalOffset >= 0) std::memcpy(&m_Vertices[i].normal, pData + i * stride + normalOffset, sizeof(D3DXVECTOR3));
  }

  // Every vertex's partners in the triangles it belongs to.
  std::vector<std::vector<int>> partners(count);
  const size_t indexCount = std::min<size_t>(pMesh->GetTriangleCount() * 3u, pMesh->GetIndexHandle()->GetSize() / 2);
  const uint16_t* pIndices = static_cast<const uint16_t*>(pMesh->GetIndexHandle()->GetData(false));
  for (size_t t = 0; t + 3 <= indexCount; t += 3)
    for (int corner = 0; corner < 3; ++corner) {
      const uint16_t a = pIndices[t + corner];
      if (a >= count) continue;
      for (int other = 1; other < 3; ++other) {
        // An edge shared by two triangles lists its partner twice, which does not matter to the
        // nearest-partner search.
        const uint16_t b = pIndices[t + (corner + other) % 3];
        if (b < count && b != a) partners[a].push_back(b);
      }
    }

  // The nearest partner ahead along x on the same row, and along y in the same column.
  for (size_t i = 0; i < count; ++i) {
    Vertex& v = m_Vertices[i];
    float bestX = 0.f, bestY = 0.f;
    for (int p : partners[i]) {
      const D3DXVECTOR3& q = m_Vertices[p].position;
      const float dx = q.x - v.position.x, dy = q.y - v.position.y;
      // Of partners at dx 1 and 2 on the same row the first wins; a diagonal one with dx 1 and dy
      // 1 fails the tolerance.
      if (dx > 0.f && std::fabs(dy) < kRowTolerance && (v.nextX < 0 || dx < bestX)) v.nextX = p, bestX = dx;
      if (dy > 0.f && std::fabs(dx) < kRowTolerance && (v.nextY < 0 || dy < bestY)) v.nextY = p, bestY = dy;
    }
  }
  return true;
}

// The fade rises over the first quarter of the lifetime and falls over the last: with lifetime 8
// it is 0.5 at age 1, 1 from age 2 to 6, and 0.5 again at age 7.
void WaterWaveAnimator::UpdateWaves() {
  for (WaterWave& wave : m_Waves) {
    const float age = static_cast<float>(wave.GetAge());
    const float quarter = wave.m_fLifetime / 4;
    if (age < quarter)
      wave.m_fFade = age / quarter;
    else if (age > 3 * quarter)
      wave.m_fFade = 1.f - (age - 3 * quarter) / quarter;
    else
      wave.m_fFade = 1.f;
  }
  const auto expired = std::find_if(m_Waves.begin(), m_Waves.end(),
                                    [](WaterWave& wave) { return wave.GetAge() > wave.m_fLifetime; });
  // One expired wave is removed per call; a second one waits for the next call.
  if (expired != m_Waves.end()) m_Waves.erase(expired);
  while (m_Waves.size() < kWaveCount) m_Waves.emplace_back();
}
