/*
 * Draws bitmap-font text and plain rectangles as screen-space quads through the fixed-function
 * pipeline of Direct3D 9. Loading creates the buffers and the texture, turns the descriptor text
 * into a table of glyph metrics, and writes the index pattern once. Drawing then looks up each
 * byte of the string in that table, writes four vertices for it and issues one call for the whole
 * string. A font has to be loaded before its height is set, because the scale is derived from the
 * descriptor's base value. Render and stage states are changed between a push and a pop on the
 * shared state manager.
 */
#include "Font.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "CachedText.h"
#include "DeviceStateManager.h"
#include "FileUtils.h"

namespace {

// The device reads this layout as kFVF describes it, so the fields and that constant have to
// change together. With rhw the position is already in screen pixels and no matrix is applied.
struct TFontVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};

}  // namespace

// Multiplies texture by vertex colour, for colour and alpha alike, so the text takes on the colour
// packed into its vertices. Nothing is restored here: the caller wraps it in PushStates and
// PopStates, as DrawText does.
void SetTextStages(CDeviceStateManager* sm) {
  sm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  sm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  sm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  sm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  sm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  sm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    sm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    sm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
}

Font::~Font() { CDeviceStateManager::ReleaseLoadedTexture(&m_pTexture); }

HRESULT Font::CreateBuffers() {
  m_pVertexBuffer = CVertexBufferManager::Instance()->Allocate(m_nVertexCapacity * sizeof(TFontVertex), kFVF,
                                                               D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                                               D3DPOOL_DEFAULT, false, "Font");
  m_pIndexBuffer = CIndexBufferManager::Instance()->Allocate(
      m_nIndexCapacity * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Font");
  return m_pVertexBuffer && m_pIndexBuffer ? S_OK : E_FAIL;
}

// Writes the part of the buffers that stays the same. DrawText later replaces just the vertices,
// so the indices written here must cover the full character capacity.
void Font::FillBuffers() {
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  const DWORD color = PackColor(m_TextColor[0], m_TextColor[1], m_TextColor[2], m_TextColor[3]);
  TFontVertex* vertices = static_cast<TFontVertex*>(m_pVertexBuffer->GetData(true));
  for (uint32_t i = 0; i < m_nVertexCapacity; ++i) vertices[i] = {0, 0, 0, 1, color, 0, 0};
  WORD* indices = static_cast<WORD*>(m_pIndexBuffer->GetData(true));
  for (uint32_t q = 0; q < m_nCharCapacity; ++q) {
    // Indices are 16 bits wide, so 4 * q + 3 has to stay within 65535, which allows at most 16384
    // characters.
    const WORD b = static_cast<WORD>(4 * q);
    // Corners are ordered top left, top right, bottom left, bottom right, as DrawText writes them.
    // Character 1 gives 4, 5, 6 and 5, 7, 6: two triangles sharing the diagonal.
    const WORD quad[6] = {b, WORD(b + 1), WORD(b + 2), WORD(b + 1), WORD(b + 3), WORD(b + 2)};
    std::memcpy(indices + 6 * q, quad, sizeof(quad));
  }
}

// Takes the texture and the descriptor from the program's own resources. The new texture is
// created before the old one is released, so a failure there keeps the old one.
HRESULT Font::LoadFromResource(IDirect3DDevice9* pDevice, int pageId, int descriptorId) {
  m_pd3dDevice = pDevice;
  CreateBuffers();
  IDirect3DTexture9* pTexture = nullptr;
  const HRESULT hr = CDeviceStateManager::Instance()->CreateTextureFromResourceEx(MAKEINTRESOURCE(pageId),
                                                                                  nullptr, &pTexture);
  if (FAILED(hr)) return hr;
  CDeviceStateManager::ReleaseLoadedTexture(&m_pTexture);
  m_pTexture = pTexture;
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCE(descriptorId), RT_RCDATA);
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const char* pText = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!pText) return E_FAIL;
  // Resource data has no terminating zero, so the length has to come from SizeofResource.
  std::istringstream stream(std::string(pText, SizeofResource(module, resource)));
  ParseDescriptor(stream);
  FillBuffers();
  return S_OK;
}

// Loads the pair of files that share a base name: "Arial" stands for Arial.tga and Arial.fnt. The
// steps follow LoadFromResource, with a size limit passed to the descriptor read.
HRESULT Font::LoadFromFile(IDirect3DDevice9* pDevice, const std::string& strBaseName) {
  m_pd3dDevice = pDevice;
  CreateBuffers();
  IDirect3DTexture9* pTexture = nullptr;
  const HRESULT hr = CDeviceStateManager::Instance()->CreateTextureFromFileEx((strBaseName + ".tga").c_str(),
                                                                              nullptr, &pTexture);
  if (FAILED(hr)) return hr;
  CDeviceStateManager::ReleaseLoadedTexture(&m_pTexture);
  m_pTexture = pTexture;
  std::string text;
  if (!ReadFileToString(strBaseName + ".fnt", text, kMaxFontDescriptorBytes)) return E_FAIL;
  std::istringstream stream(text);
  ParseDescriptor(stream);
  FillBuffers();
  return S_OK;
}

// Reads the text form of a font descriptor line by line and ignores lines it does not know. The
// "common" line has to precede the "char" lines, because the glyph rectangles are divided by the
// texture size it sets.
void Font::ParseDescriptor(std::istream& stream) {
  std::string line;
  while (std::getline(stream, line)) {
    if (line.size() > 1024) line.resize(1024);
    if (line.compare(0, 4, "char") == 0) {
      int id, x, y, w, h, xo, yo, xa, page;
      // A "chars count=..." line also starts with "char", but it fails at the "s" and yields no
      // fields. The id test keeps the write inside a table that is looked up by single bytes.
      if (std::sscanf(line.c_str(),
                      "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i",
                      &id, &x, &y, &w, &h, &xo, &yo, &xa, &page) == 9 &&
          id >= 0 && id <= 255) {
        // A glyph row holds left, top, width and height as texture fractions, then width, height,
        // x offset, y offset and advance in pixels. With a texture 256 wide, x=64 and width=16
        // give 0.25 and 0.0625.
        const float sw = static_cast<float>(m_nScaleW), sh = static_cast<float>(m_nScaleH);
        const float glyph[9] = {x / sw,   y / sh,    w / sw,        h / sh,   float(w),
                                float(h), float(xo), float(yo - 7), float(xa)};
        std::memcpy(m_Glyphs[id], glyph, sizeof(glyph));
      }
    } else if (line.compare(0, 4, "comm") == 0) {
      unsigned lineHeight, base, scaleW, scaleH;
      int pages;
      if (std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lineHeight,
                      &base, &scaleW, &scaleH, &pages) == 5) {
        m_nLineHeight = lineHeight;
        m_nBase = base - 6;
        m_nScaleW = scaleW;
        m_nScaleH = scaleH;
        // The height at which the glyphs are unscaled; SetTextHeight divides by the same value.
        m_fTextHeight = static_cast<float>(m_nBase);
      }
    }
  }
}

// Needs a loaded descriptor with a base other than 0. If m_nBase is 24, a height of 12 gives a
// scale of 0.5, which then applies to glyph sizes, offsets and advances.
void Font::SetTextHeight(float fHeight) {
  m_fTextHeight = fHeight;
  m_fScale = fHeight / static_cast<float>(m_nBase);
}

// Splits a packed colour into fractions, stored as red, green, blue, alpha. 0x80FF0000 gives red 1
// and alpha about 0.5; an alpha of 0 makes DrawText leave the background out.
void Font::SetBackgroundColor(DWORD argb) {
  const int shifts[4] = {16, 8, 0, 24};  // r, g, b, a
  for (int i = 0; i < 4; ++i)
    m_BackgroundColor[i] = static_cast<float>((argb >> shifts[i]) & 0xFF) * 0.003921569f;
}

// Adds up the unscaled advances and scales once at the end, dropping the fraction: advances of 10
// and 11 at scale 0.5 give 10, not 10.5.
int Font::GetTextWidth(const std::string& strText) const {
  int width = 0;
  for (char c : strText)
    width = static_cast<int>(static_cast<float>(width) + m_Glyphs[static_cast<uint8_t>(c)][8]);
  return static_cast<int>(static_cast<float>(width) * m_fScale);
}

void Font::DrawText(float x, float y, const std::string& strText) {
  CDeviceStateManager* sm = CDeviceStateManager::Instance();
  if (!m_pd3dDevice || !m_pVertexBuffer || !m_pIndexBuffer) return;
  // The background comes first, so that the text blends over it, and DrawRect binds its own
  // buffers, which the calls below replace. It extends 2 pixels sideways and 1 up and down: text
  // 30 wide at x = 10 is backed from 8 to 42.
  if (m_BackgroundColor[3] > 0.000001f)
    DrawRect(m_pd3dDevice, static_cast<int>(x - 2), static_cast<int>(y - 1),
             static_cast<int>(x + GetTextWidth(strText) + 2), static_cast<int>(y + m_fTextHeight + 1),
             m_BackgroundColor[0], m_BackgroundColor[1], m_BackgroundColor[2], m_BackgroundColor[3]);
  // Characters beyond the capacity are not drawn, since the buffers have no room for them.
  const size_t count = std::min<size_t>(strText.size(), m_nCharCapacity);
  if (count == 0) return;
  const DWORD color = PackColor(m_TextColor[0], m_TextColor[1], m_TextColor[2], m_TextColor[3]);
  TFontVertex* v = static_cast<TFontVertex*>(m_pVertexBuffer->GetData(true));
  const float s = m_fScale;
  float px = x;
  for (size_t i = 0; i < count; ++i, v += 4) {
    const float* g = m_Glyphs[static_cast<uint8_t>(strText[i])];
    // Offsets move the quad away from the pen position without changing it; the pen advances by
    // its own amount below, so neighbouring glyphs may overlap or leave a gap.
    const float left = px + g[6] * s, right = px + (g[6] + g[4]) * s;
    const float top = y + g[7] * s, bottom = y + (g[7] + g[5]) * s;
    v[0] = {left, top, 0, 1, color, g[0], g[1]};
    v[1] = {right, top, 0, 1, color, g[0] + g[2], g[1]};
    v[2] = {left, bottom, 0, 1, color, g[0], g[1] + g[3]};
    v[3] = {right, bottom, 0, 1, color, g[0] + g[2], g[1] + g[3]};
    px += g[8] * s;
  }
  sm->PushStates();
  SetTextStages(sm);
  // With a reference of 0 and "greater", fully transparent texels are dropped and the rest are
  // blended by their alpha.
  sm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  sm->SetRenderState(D3DRS_ALPHAREF, 0);
  sm->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  sm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  sm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  sm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  sm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  sm->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  sm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  sm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  m_pd3dDevice->SetTexture(0, m_pTexture);
  m_pd3dDevice->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(),
                                sizeof(TFontVertex));
  m_pd3dDevice->SetIndices(m_pIndexBuffer->GetBuffer());
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetFVF(kFVF);
  // The stream offset already points to this font's vertices, so the base vertex is 0, while the
  // indices are located by their start element.
  m_pd3dDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(4 * count),
                                     m_pIndexBuffer->GetStartElement(), static_cast<UINT>(2 * count));
  sm->PopStates();
}

void Font::DrawTextAligned(float x, float y, float alignX, float alignY, const std::string& strText) {
  DrawText(static_cast<float>(static_cast<int>(x - static_cast<float>(GetTextWidth(strText)) * alignX)),
           static_cast<float>(static_cast<int>(y - alignY * m_fTextHeight)), strText);
}

namespace {
struct TColorRectVertex {
  float x, y, z, rhw;
  DWORD color;
};
}  // namespace

// Fills a rectangle with one blended colour. A null device means the state manager's, and without
// either nothing is drawn.
void Font::DrawRect(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom, float r, float g,
                    float b, float a) {
  CDeviceStateManager* sm = CDeviceStateManager::Instance();
  if (!pDevice) pDevice = sm->GetDevice();
  if (!pDevice) return;
  // Kept for the run; handles whose pool went away (device shutdown) are made again.
  static std::shared_ptr<CManagedVertexBuffer> s_pVertices;
  static std::shared_ptr<CManagedIndexBuffer> s_pIndices;
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  // The 80 bytes are four vertices of 20 bytes each: four floats and a colour.
  if (!IsLivePoolHandle(s_pVertices))
    s_pVertices = CVertexBufferManager::Instance()->Allocate(80, fvf, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                                             D3DPOOL_DEFAULT, false, "Font::DrawRect");
  // The indices never change, so they are written just once, when the buffer is made; the vertices
  // are rewritten on each call.
  if (!IsLivePoolHandle(s_pIndices)) {
    s_pIndices = CIndexBufferManager::Instance()->Allocate(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                           D3DPOOL_DEFAULT, false, "Font::DrawRect");
    if (s_pIndices) {
      const WORD indices[6] = {0, 1, 2, 1, 3, 2};
      std::memcpy(s_pIndices->GetData(true), indices, sizeof(indices));
    }
  }
  if (!s_pVertices || !s_pIndices) return;
  const DWORD color = PackColor(r, g, b, a);
  const float l = static_cast<float>(left), t = static_cast<float>(top);
  const float rt = static_cast<float>(right), bt = static_cast<float>(bottom);
  const TColorRectVertex vertices[4] = {
      {l, t, 0, 1, color}, {rt, t, 0, 1, color}, {l, bt, 0, 1, color}, {rt, bt, 0, 1, color}};
  std::memcpy(s_pVertices->GetData(true), vertices, sizeof(vertices));

  sm->PushStates();
  pDevice->SetStreamSource(0, s_pVertices->GetBuffer(), s_pVertices->GetOffset(), sizeof(TColorRectVertex));
  pDevice->SetIndices(s_pIndices->GetBuffer());
  pDevice->SetVertexShader(nullptr);
  pDevice->SetFVF(fvf);
  for (DWORD stage = 0; stage < 3; ++stage) pDevice->SetTexture(stage, nullptr);
  // The colour is taken from the vertices alone, so no texture is needed and those bound to the
  // stages are removed above.
  sm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  sm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  sm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  sm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    sm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    sm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  sm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  sm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  sm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  sm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  sm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  sm->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  sm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  sm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  sm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_pIndices->GetStartElement(), 2);
  sm->PopStates();
}
