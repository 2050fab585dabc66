/*
 * Queues strings with position, colour and scale, lays them out as textured screen quads in a
 * dynamic vertex buffer, and draws the batch with one indexed call. AddText only records; Render
 * calls Build when no build is held or a buffer's pool is gone, and Build counts the quads that
 * pass the clip test. The index buffer is filled once on allocation, since the quads share one
 * fixed pattern. Glyph metrics and clip rectangles are read during Build, so set them before the
 * first Render after a Clear.
 */
#include "CachedText.h"

#include <cmath>
#include <cstring>

#include "BitmapFont.h"
#include "DeviceStateManager.h"

// Clamping comes before the cast because converting an out-of-range float to an integer is
// undefined. Adding 0.5 rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128.
DWORD PackColor(float r, float g, float b, float a) {
  auto channel = [](float c) -> DWORD {
    if (c >= 1.f) return 255;
    if (!(c > 0.f)) return 0;  // NaN too
    return static_cast<DWORD>(c * 255.f + 0.5f);
  };
  return channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

CachedText::~CachedText() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

void CachedText::CreateBuffers(uint32_t n) {
  m_pStateManager = CDeviceStateManager::Instance();
  m_pd3dDevice = m_pStateManager->GetDevice();
  m_nCapacity = n;
  m_nVertexCount = 4 * n;
  m_nIndexCount = 6 * n;
  if (n == 0) return;
  // Sizes are in bytes: four 28-byte vertices make 112 per quad, and six 16-bit indices make 12.
  m_pVertexBuffer = CVertexBufferManager::Instance()->Allocate(
      112 * n, kFVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true, "CachedText");
  m_pIndexBuffer = CIndexBufferManager::Instance()->Allocate(12 * n, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                             D3DPOOL_DEFAULT, true, "CachedText");
  if (!m_pIndexBuffer) return;
  WORD* indices = static_cast<WORD*>(m_pIndexBuffer->GetData(true));
  // Both triangles share the diagonal between corners 0 and 2: quad 0 uses 0, 1, 2, 2, 3, 0 and
  // quad 1 uses 4, 5, 6, 6, 7, 4. Build has to write its corners in the same circular order.
  for (uint32_t q = 0; q < n; ++q) {
    const WORD base = static_cast<WORD>(4 * q);
    const WORD quad[6] = {base, WORD(base + 1), WORD(base + 2), WORD(base + 2), WORD(base + 3), base};
    std::memcpy(indices + 6 * q, quad, sizeof(quad));
  }
}

void CachedText::Reserve(uint32_t nCapacity) {
  CreateBuffers(nCapacity);
  m_nCapacity = nCapacity;
}

int CachedText::AddText(const std::string& strText, float x, float y, float r, float g, float b, float a,
                        float fScale) {
  // The fraction is dropped before the half is added, so x = 10.2 and x = 10.7 both start at 10.5.
  m_Queue.push_back({strText, std::floor(x) + 0.5f, std::floor(y) + 0.5f, {r, g, b, a}, fScale});
  // Counts bytes, whether or not the font has a glyph for them, so it is an upper bound on the
  // quads Build needs.
  m_nQueuedChars += static_cast<uint32_t>(strText.size());
  return static_cast<int>(GetTextWidth(strText, fScale));
}

int CachedText::AddTextAligned(const std::string& strText, float x, float y, float ax, float ay, float r,
                               float g, float b, float a, float fScale) {
  // The width already includes fScale but the line height does not, hence the extra factor below.
  // A width of 80 with ax = 0.5 moves x = 100 to 60.
  const float width = GetTextWidth(strText, fScale);
  const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.f;
  return AddText(strText, x - width * ax, y - lineHeight * fScale * ay, r, g, b, a, fScale);
}

float CachedText::GetTextWidth(const std::string& strText, float fScale) const {
  if (strText.empty() || !m_pFont) return 0.f;
  float width = 0.f;
  for (size_t i = 0; i < strText.size(); ++i) {
    const BitmapFont::TGlyph& g = m_pFont->GetGlyph(static_cast<uint8_t>(strText[i]));
    if (!g.m_bValid) continue;
    int kerning = 0;
    if (i + 1 < strText.size()) {
      auto it = g.m_Kerning.find(static_cast<uint8_t>(strText[i + 1]));
      if (it != g.m_Kerning.end()) kerning = it->second;
    }
    // Kerning is in unscaled font units, like the advance. Advances 10 and 8 with kerning -1 at
    // scale 2 give (10 - 1) * 2 + 8 * 2 = 34.
    width += (g.m_fXAdvance + kerning) * fScale;
  }
  return width;
}

// The buffers are kept for the next batch. The old quad count may stay, because Render returns
// early on an empty queue and Build resets it.
void CachedText::Clear() {
  m_Queue.clear();
  m_nQueuedChars = 0;
  m_bBuilt = false;
}

// A left edge of kNoClip switches clipping off. The values are only tested while quads are built,
// so a change does not affect quads already in the buffer.
void CachedText::SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  m_ClipLeft = left;
  m_ClipTop = top;
  m_ClipRight = right;
  m_ClipBottom = bottom;
}

void CachedText::SetInnerRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  m_InnerLeft = left;
  m_InnerTop = top;
  m_InnerRight = right;
  m_InnerBottom = bottom;
}

// Keeps or drops whole quads; nothing is trimmed at the edge. With clip x 0..100 and inner x
// -10..110, a glyph from 95 to 105 is kept and one from 105 to 115 is dropped.
bool CachedText::AcceptQuad(const TVertex* quad) const {
  if (m_ClipLeft == kNoClip) return true;
  auto outcode = [](const TVertex& v, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    int code = v.x < left ? 8 : v.x > right ? 4 : 0;
    code |= v.y < top ? 2 : v.y > bottom ? 1 : 0;
    return code;
  };
  int codes[4];
  for (int i = 0; i < 4; ++i) codes[i] = outcode(quad[i], m_ClipLeft, m_ClipTop, m_ClipRight, m_ClipBottom);
  // Equal codes mean the corners lie in one region: 0 is inside, edges included, and another value
  // is wholly outside on the same side.
  if (codes[0] == codes[1] && codes[1] == codes[2] && codes[2] == codes[3]) return codes[0] == 0;
  for (int i = 0; i < 4; ++i)
    if (outcode(quad[i], m_InnerLeft, m_InnerTop, m_InnerRight, m_InnerBottom) != 0) return false;
  return true;
}

void CachedText::Build() {
  // The extra 1000 quads leave room for the batch to grow without a new allocation.
  if (!IsLivePoolHandle(m_pVertexBuffer) || !IsLivePoolHandle(m_pIndexBuffer) || m_nCapacity < m_nQueuedChars)
    Reserve(m_nQueuedChars + 1000);
  m_nQuadCount = 0;
  if (m_pVertexBuffer && m_pFont) {
    TVertex* vertices = static_cast<TVertex*>(m_pVertexBuffer->GetData(true));
    const uint32_t maxQuads = m_pVertexBuffer->GetSize() / (4 * sizeof(TVertex));
    for (const TTextRecord& record : m_Queue) {
      const DWORD color =
          PackColor(record.m_Color[0], record.m_Color[1], record.m_Color[2], record.m_Color[3]);
      const float s = record.m_fScale;
      float pen = 0.f;
      const BitmapFont::TGlyph* pPrevious = nullptr;
      for (char ch : record.m_strText) {
        const uint8_t c = static_cast<uint8_t>(ch);
        const BitmapFont::TGlyph& g = m_pFont->GetGlyph(c);
        // A skipped character leaves pen and pPrevious alone, so the next glyph kerns against the
        // last one laid out.
        if (!g.m_bValid || m_nQuadCount >= maxQuads) continue;
        float k = 0.f;
        if (pPrevious) {
          auto it = pPrevious->m_Kerning.find(c);
          if (it != pPrevious->m_Kerning.end()) k = static_cast<float>(it->second);
        }
        // The pen runs in font units and is scaled here: x 10.5, pen 20, offset 1, kerning -1 and
        // scale 2 give 10.5 + 20 * 2 = 50.5.
        const float left = record.m_fX + (pen + g.m_fXOffset + k) * s;
        const float top = record.m_fY + g.m_fYOffset * s;
        const float right = left + g.m_fWidth * s, bottom = top + g.m_fHeight * s;
        const float xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
        TVertex* quad = vertices + 4 * m_nQuadCount;
        for (int i = 0; i < 4; ++i)
          quad[i] = {xs[i], ys[i], 0.f, 1.f, color, g.m_Corners[i].u, g.m_Corners[i].v};
        // The pen moves even for a glyph that is then clipped, so the visible rest of the string
        // keeps its place.
        pen += k + g.m_fXAdvance;
        pPrevious = &g;
        // A rejected quad does not advance the count, so the next glyph overwrites its slot and
        // the accepted quads stay contiguous for the single draw.
        if (AcceptQuad(quad)) ++m_nQuadCount;
      }
    }
  }
  m_bBuilt = true;
}

void CachedText::Render() {
  if (m_nQueuedChars == 0) return;
  // Built quads whose buffers went with their pools are built again into new ones.
  if (!m_bBuilt || !IsLivePoolHandle(m_pVertexBuffer) || !IsLivePoolHandle(m_pIndexBuffer)) Build();
  if (!m_pVertexBuffer || !m_pIndexBuffer || m_nQuadCount == 0) return;
  CDeviceStateManager* sm = m_pStateManager;
  IDirect3DDevice9* device = sm->GetDevice();
  if (!device) return;
  // The early returns all come before this push, which keeps it paired with the PopStates at the
  // end.
  sm->PushStates();
  SetTextStages(sm);
  sm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  sm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  sm->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  sm->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  sm->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  sm->SetRenderState(D3DRS_LIGHTING, FALSE);
  sm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  sm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  sm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  sm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  sm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  sm->SetRenderState(D3DRS_COLORVERTEX, TRUE);

  device->SetTexture(0, m_pFont ? m_pFont->GetTexture() : nullptr);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  m_pVertexBuffer->Update();
  m_pIndexBuffer->Update();
  device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(), sizeof(TVertex));
  device->SetIndices(m_pIndexBuffer->GetBuffer());
  device->SetFVF(kFVF);
  // Null shaders select the fixed-function pipeline, which takes the pretransformed XYZRHW
  // vertices as screen positions.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // The start index counts indices, so the byte offset is halved; the vertex offset already went
  // into SetStreamSource. Three quads draw 12 vertices and 6 triangles.
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_nQuadCount, m_pIndexBuffer->GetOffset() / 2,
                               2 * m_nQuadCount);
  sm->PopStates();
}
