/*
 * Cuts a triangle mesh down to what a camera's frustum shows. Init sizes the buffers from the
 * source; Clip, which needs a camera from SetCamera first, can then run again for each new
 * placement, rebuilding the output from the unchanged source. The source vertices are copied to
 * the front of the output, so source indices stay valid there and cut vertices simply follow. New
 * vertices and indices first go through EnsureRoom, which may swap a buffer for a larger one, so a
 * handle fetched from a getter before Clip can be outdated afterwards.
 */
#include "FrustumClipping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Camera.h"

namespace {

const char kBufferName[] = "FrustumClipping";
// 16-bit indices reach no further.
const uint32_t kMaxVertices = 65536;

// A copy of the handle's bytes in a new range of at least `size` bytes from the same pool.
template <class Handle>
std::shared_ptr<Handle> Regrow(const std::shared_ptr<Handle>& pOld, UINT size) {
  std::shared_ptr<Handle> pNew = Handle::Manager::Instance()->Allocate(
      size, pOld->GetKey(), pOld->GetUsage(), pOld->GetPool(), pOld->IsDedicated(), pOld->GetName().c_str());
  if (pNew) std::memcpy(pNew->GetData(true), pOld->GetData(false), std::min(pOld->GetSize(), pNew->GetSize()));
  return pNew;
}

// Room for `needed` elements: the capacity doubles (at least to `needed`) and the buffer is copied
// into a larger range. False when no larger range can be had.
template <class Handle>
bool EnsureRoom(std::shared_ptr<Handle>* ppHandle, int32_t* pCapacity, uint32_t needed, UINT elementSize) {
  if (needed <= static_cast<uint32_t>(*pCapacity)) return true;
  // Doubling keeps repeated one-vertex growth from copying the buffer each time: capacity 6 with 7
  // needed gives 12, while capacity 0 gives just what is needed.
  const uint32_t capacity = std::max<uint32_t>(needed, static_cast<uint32_t>(*pCapacity) * 2);
  std::shared_ptr<Handle> pGrown = Regrow(*ppHandle, capacity * elementSize);
  // On failure the old handle and capacity stay in force, so what was written so far is still
  // usable.
  if (!pGrown) return false;
  *ppHandle = pGrown;
  *pCapacity = static_cast<int32_t>(capacity);
  return true;
}

void Lerp(float* pOut, const float* a, const float* b, float t, int n) {
  for (int i = 0; i < n; ++i) pOut[i] = a[i] + t * (b[i] - a[i]);
}

}  // namespace

void FrustumClipping::Init(const VertexHandle& pVertices, const IndexHandle& pIndices) {
  m_pSourceVertices = pVertices;
  m_pOutVertices = nullptr;
  m_pOutIndices = nullptr;
  m_SourceIndices.clear();
  m_nSourceVertexCount = m_nSourceIndexCount = m_nOutVertexCount = m_nOutIndexCount = 0;
  m_nVertexCapacity = m_nIndexCapacity = 0;
  // Only 16-bit index lists are taken; leaving here keeps both outputs null, which turns Clip into
  // a no-op.
  if (!pVertices || !pIndices || pIndices->GetKey() != D3DFMT_INDEX16) return;
  const DWORD fvf = pVertices->GetKey();
  m_Layout = ParseFvfLayout(fvf);
  m_nStride = pVertices->GetElementSize();
  m_nSourceVertexCount = pVertices->GetElementCount();
  m_nSourceIndexCount = pIndices->GetElementCount();
  // Counted in elements, not bytes, and rounded down: 5 vertices give 7.
  m_nVertexCapacity = static_cast<int32_t>(m_nSourceVertexCount * 1.5);
  m_nIndexCapacity = static_cast<int32_t>(m_nSourceIndexCount * 1.5);
  m_pOutVertices = CVertexBufferManager::Instance()->Allocate(m_nVertexCapacity * m_nStride, fvf, D3DUSAGE_DYNAMIC,
                                                              D3DPOOL_SYSTEMMEM, true, kBufferName);
  m_pOutIndices = CIndexBufferManager::Instance()->Allocate(m_nIndexCapacity * 2, D3DFMT_INDEX16, D3DUSAGE_DYNAMIC,
                                                            D3DPOOL_SYSTEMMEM, true, kBufferName);
  const uint16_t* pSource = static_cast<const uint16_t*>(pIndices->GetData(false));
  m_SourceIndices.assign(pSource, pSource + m_nSourceIndexCount);
}

uint8_t* FrustumClipping::Vertex(uint32_t index) const {
  return static_cast<uint8_t*>(m_pOutVertices->GetData(false)) + static_cast<size_t>(index) * m_nStride;
}

D3DXVECTOR3 FrustumClipping::Position(uint32_t index) const {
  D3DXVECTOR3 p;
  std::memcpy(&p, Vertex(index), sizeof(p));
  return p;
}

bool FrustumClipping::AppendVertex(uint16_t a, uint16_t b, float t, uint16_t* pIndex) {
  if (m_nOutVertexCount >= kMaxVertices ||
      !EnsureRoom(&m_pOutVertices, &m_nVertexCapacity, m_nOutVertexCount + 1, m_nStride))
    return false;
  // The addresses are taken only now, since EnsureRoom may have moved everything to a new buffer.
  uint8_t* pOut = Vertex(m_nOutVertexCount);
  const uint8_t* pA = Vertex(a);
  const uint8_t* pB = Vertex(b);
  // What is not interpolated (colours, further coordinates) is taken from a.
  std::memcpy(pOut, pA, m_nStride);
  const auto lerpAt = [&](uint32_t offset, int n) {
    // An attribute that would run past the stride is left as copied from a.
    if (offset + n * sizeof(float) > m_nStride) return;
    float va[3], vb[3], out[3];
    std::memcpy(va, pA + offset, n * sizeof(float));
    std::memcpy(vb, pB + offset, n * sizeof(float));
    Lerp(out, va, vb, t, n);
    std::memcpy(pOut + offset, out, n * sizeof(float));
  };
  lerpAt(0, 3);
  if (m_Layout.hasNormal) lerpAt(m_Layout.normalOffset, 3);
  for (uint32_t k = 0; k < std::min<uint32_t>(m_Layout.texCoordCount, 3); ++k)
    lerpAt(m_Layout.texCoordOffset + k * 2 * sizeof(float), 2);
  *pIndex = static_cast<uint16_t>(m_nOutVertexCount++);
  return true;
}

// Writes unchecked; callers reserve three places with EnsureRoom first.
void FrustumClipping::AppendIndex(uint16_t index) {
  static_cast<uint16_t*>(m_pOutIndices->GetData(false))[m_nOutIndexCount++] = index;
}

void FrustumClipping::Clip(const D3DXMATRIX& world) {
  if (!m_pCamera || !m_pSourceVertices || !m_pOutVertices || !m_pOutIndices) return;
  // With world included, the planes come out in the source's own space, so positions are tested
  // without being transformed.
  D3DXMATRIX m = world * m_pCamera->GetView() * m_pCamera->GetProjection();
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, m);

  m_nOutVertexCount = m_nSourceVertexCount;
  m_nOutIndexCount = 0;
  if (m_nSourceVertexCount == 0 || m_pSourceVertices->GetSize() == 0) return;
  std::memcpy(m_pOutVertices->GetData(true), m_pSourceVertices->GetData(false),
              static_cast<size_t>(m_nSourceVertexCount) * m_nStride);
  m_pOutIndices->GetData(true);

  std::vector<uint16_t> polygon, clipped;
  for (uint32_t t = 0; t + 3 <= m_SourceIndices.size(); t += 3) {
    const uint16_t* triangle = &m_SourceIndices[t];
    // An index past the source count would reach a cut vertex or stale bytes, so its triangle is
    // dropped.
    if (std::any_of(triangle, triangle + 3, [this](uint16_t i) { return i >= m_nSourceVertexCount; })) continue;
    if (std::all_of(triangle, triangle + 3, [&](uint16_t i) { return PointInsideFrustum(planes, Position(i)); })) {
      if (!EnsureRoom(&m_pOutIndices, &m_nIndexCapacity, m_nOutIndexCount + 3, 2)) return;
      for (int k = 0; k < 3; ++k) AppendIndex(triangle[k]);
      continue;
    }
    polygon.assign(triangle, triangle + 3);
    bool bComplete = true;
    for (const D3DXPLANE& plane : planes) {
      clipped.clear();
      for (size_t k = 0; k < polygon.size() && bComplete; ++k) {
        const uint16_t a = polygon[k], b = polygon[(k + 1) % polygon.size()];
        const float da = PlaneDotCoord(plane, Position(a)), db = PlaneDotCoord(plane, Position(b));
        // A point exactly on the plane counts as outside. So when the two ends differ, one
        // distance is above zero and the division below cannot be by zero.
        const bool aIn = da > 0.0f, bIn = db > 0.0f;
        // Pushing a before the crossing walks the outline in order, which keeps the triangle's
        // winding.
        if (aIn) clipped.push_back(a);
        if (aIn == bIn) continue;
        // |da| / (|da| + |db|) is the crossing's share of the edge from a.
        uint16_t crossing = 0;
        // With da = 3 and db = -1, t is 3/4: the new vertex lies three quarters of the way to b.
        bComplete = AppendVertex(a, b, std::fabs(da) / (std::fabs(da) + std::fabs(db)), &crossing);
        clipped.push_back(crossing);
      }
      polygon.swap(clipped);
      if (polygon.empty() || !bComplete) break;
    }
    // A polygon whose new vertices found no room is left out.
    if (!bComplete || polygon.size() < 3) continue;
    // Cutting a convex outline leaves it convex, so a fan from its first corner covers it: 5
    // corners give 3 triangles.
    for (size_t k = 1; k + 1 < polygon.size(); ++k) {
      if (!EnsureRoom(&m_pOutIndices, &m_nIndexCapacity, m_nOutIndexCount + 3, 2)) return;
      AppendIndex(polygon[0]);
      AppendIndex(polygon[k]);
      AppendIndex(polygon[k + 1]);
    }
  }
}
