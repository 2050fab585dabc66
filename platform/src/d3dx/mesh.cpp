// Vertex sizes of flexible vertex formats and vertex-cache ordering of triangle lists.
#include <d3dx9mesh.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/process_end.h"
#include "base/state.h"

UINT D3DXGetFVFVertexSize(DWORD fvf) {
  UINT size = 0;
  switch (fvf & 0x400E) {  // D3DFVF_POSITION_MASK
    case 0x002:
      size = 12;
      break;  // XYZ
    case 0x004:
      size = 16;
      break;  // XYZRHW
    case 0x006:
      size = 16;
      break;  // XYZB1
    case 0x008:
      size = 20;
      break;  // XYZB2
    case 0x00A:
      size = 24;
      break;  // XYZB3
    case 0x00C:
      size = 28;
      break;  // XYZB4
    case 0x00E:
      size = 32;
      break;  // XYZB5
    case 0x4002:
      size = 16;
      break;  // XYZW
    default:
      break;
  }
  if (fvf & 0x10) size += 12;  // NORMAL
  if (fvf & 0x20) size += 4;   // PSIZE
  if (fvf & 0x40) size += 4;   // DIFFUSE
  if (fvf & 0x80) size += 4;   // SPECULAR
  UINT texCount = std::min<UINT>((fvf >> 8) & 0xF, 8);
  static const UINT kTexCoordFloats[4] = {2, 3, 4, 1};
  for (UINT i = 0; i < texCount; ++i) size += 4 * kTexCoordFloats[(fvf >> (16 + 2 * i)) & 3];
  return size;
}

namespace {

constexpr int kCacheSize = 32;
// Faces ordered between two looks at the process's end.
constexpr UINT kEndLookFaces = 1024;

bool ReadIndices(LPCVOID data, UINT faces, UINT vertices, BOOL is32, std::vector<UINT>* out) {
  if (!data) return false;
  out->resize(static_cast<size_t>(faces) * 3);
  for (size_t i = 0; i < out->size(); ++i) {
    UINT v = is32 ? static_cast<const uint32_t*>(data)[i] : static_cast<const uint16_t*>(data)[i];
    if (v >= vertices) return false;
    (*out)[i] = v;
  }
  return true;
}

// Favours the vertices just used (the last triangle's three equally) and vertices with few faces
// left, so that lone vertices are finished off before they fall out of the cache.
float PositionScore(int cachePos) {
  return cachePos < 3 ? 0.75f : std::pow(1.0f - static_cast<float>(cachePos - 3) / (kCacheSize - 3), 1.5f);
}
float FacesLeftScore(UINT facesLeft) { return 2.0f / std::sqrt(static_cast<float>(facesLeft)); }

}  // namespace

HRESULT D3DXOptimizeFaces(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                          DWORD* pFaceRemap) {
  int64_t fault = 0;
  if (layer::TakeFault("D3DXOptimizeFaces", &fault)) return static_cast<HRESULT>(fault);
  std::vector<UINT> idx;
  if (!pFaceRemap || !ReadIndices(pIndices, NumFaces, NumVertices, Indices32Bit, &idx))
    return D3DERR_INVALIDCALL;

  // Faces of each vertex, packed.
  std::vector<UINT> start(NumVertices + 1, 0), facesLeft(NumVertices, 0);
  for (UINT v : idx) ++start[v + 1];
  for (UINT v = 0; v < NumVertices; ++v) {
    facesLeft[v] = start[v + 1];
    start[v + 1] += start[v];
  }
  std::vector<UINT> vertexFaces(idx.size()), fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < idx.size(); ++i) vertexFaces[fill[idx[i]]++] = static_cast<UINT>(i / 3);

  // A vertex's score: its cache position's part (none outside the cache) and its faces left's,
  // both from tables; -1 for a vertex with no face left.
  float positionScore[kCacheSize], leftScore[64];
  for (int i = 0; i < kCacheSize; ++i) positionScore[i] = PositionScore(i);
  leftScore[0] = 0.0f;  // never read: no face left scores -1
  for (UINT i = 1; i < 64; ++i) leftScore[i] = FacesLeftScore(i);
  auto score = [&](int pos, UINT left) {
    if (left == 0) return -1.0f;
    return (pos >= 0 ? positionScore[pos] : 0.0f) + (left < 64 ? leftScore[left] : FacesLeftScore(left));
  };
  std::vector<int> cachePos(NumVertices, -1);
  std::vector<float> vertexScore(NumVertices);
  for (UINT v = 0; v < NumVertices; ++v) vertexScore[v] = score(-1, facesLeft[v]);
  std::vector<bool> emitted(NumFaces, false);
  // The step at which a vertex last joined `next` (plus one): membership without a search.
  std::vector<UINT> inNext(NumVertices, 0);

  std::vector<UINT> cache, next;
  UINT cursor = 0;
  long best = -1;
  for (UINT n = 0; n < NumFaces; ++n) {
    // A large mesh takes seconds in a slow build: once the process's end began, the faces left keep
    // their order, so that the loading that called this hears the end at its next item.
    if (n % kEndLookFaces == 0 && layer::ProcessEndBegun(0)) {
      for (UINT f = 0; f < NumFaces; ++f)
        if (!emitted[f]) pFaceRemap[n++] = f;
      break;
    }
    if (best < 0) {  // nothing in the cache helps: take the next face in the old order
      while (emitted[cursor]) ++cursor;
      best = cursor;
    }
    UINT face = static_cast<UINT>(best);
    pFaceRemap[n] = face;
    emitted[face] = true;

    next.clear();
    const UINT stamp = n + 1;
    for (int k = 0; k < 3; ++k) {
      UINT v = idx[3 * face + k];
      if (inNext[v] != stamp) {
        inNext[v] = stamp;
        next.push_back(v);
      }
      --facesLeft[v];
    }
    for (UINT v : cache)
      if (inNext[v] != stamp) {
        inNext[v] = stamp;
        next.push_back(v);
      }
    for (size_t i = 0; i < next.size(); ++i) {
      UINT v = next[i];
      cachePos[v] = i < static_cast<size_t>(kCacheSize) ? static_cast<int>(i) : -1;
      vertexScore[v] = score(cachePos[v], facesLeft[v]);
    }
    // The best face with a vertex in the cache goes next.
    best = -1;
    float bestScore = -1.0f;
    for (UINT v : next) {
      for (UINT i = start[v]; i < start[v + 1]; ++i) {
        UINT f = vertexFaces[i];
        if (emitted[f]) continue;
        float s = vertexScore[idx[3 * f]] + vertexScore[idx[3 * f + 1]] + vertexScore[idx[3 * f + 2]];
        if (cachePos[v] >= 0 && s > bestScore) {
          bestScore = s;
          best = f;
        }
      }
    }
    if (next.size() > static_cast<size_t>(kCacheSize)) next.resize(kCacheSize);
    cache.swap(next);
  }
  return D3D_OK;
}

HRESULT D3DXOptimizeVertices(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                             DWORD* pVertexRemap) {
  int64_t fault = 0;
  if (layer::TakeFault("D3DXOptimizeVertices", &fault)) return static_cast<HRESULT>(fault);
  std::vector<UINT> idx;
  if (!pVertexRemap || !ReadIndices(pIndices, NumFaces, NumVertices, Indices32Bit, &idx))
    return D3DERR_INVALIDCALL;
  std::vector<bool> placed(NumVertices, false);
  UINT n = 0;
  for (UINT v : idx) {
    if (placed[v]) continue;
    placed[v] = true;
    pVertexRemap[n++] = v;
  }
  for (UINT v = 0; v < NumVertices; ++v)
    if (!placed[v]) pVertexRemap[n++] = v;
  return D3D_OK;
}
