// A batch of screen texts drawn with one bitmap font: queued strings become textured quads in a
// pooled vertex buffer once, and are drawn with one call until the queue is cleared.
#pragma once

#include <d3d9.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "Font.h"

class BitmapFont;
class CDeviceStateManager;

// Colour channels 0..1 as ARGB.
DWORD PackColor(float r, float g, float b, float a);

class CachedText {
 public:
  struct TTextRecord {
    std::string m_strText;
    float m_fX, m_fY;
    float m_Color[4];
    float m_fScale;
  };
  // x, y, z, rhw, ARGB, u, v
  struct TVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
  };
  enum : DWORD { kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 };
  static const int32_t kNoClip = INT32_MIN;

  CachedText() = default;
  ~CachedText();
  CachedText(const CachedText&) = delete;
  CachedText& operator=(const CachedText&) = delete;

  void SetFont(BitmapFont* pFont) { m_pFont = pFont; }
  BitmapFont* GetFont() const { return m_pFont; }

  void CreateBuffers(uint32_t nCapacity);
  void Reserve(uint32_t nCapacity);

  // Queues the text at the pixel centre of (x, y); returns its width in whole pixels.
  int AddText(const std::string& strText, float x, float y, float r, float g, float b, float a, float fScale);
  // (ax, ay) = (0, 0) top-left, (0.5, 0.5) centred, (1, 1) bottom-right.
  int AddTextAligned(const std::string& strText, float x, float y, float ax, float ay, float r, float g,
                     float b, float a, float fScale);
  float GetTextWidth(const std::string& strText, float fScale) const;

  void Clear();
  void Build();
  void Render();

  void SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetInnerRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetPointFiltering() { m_bLinearFiltering = false; }

  const std::vector<TTextRecord>& GetQueue() const { return m_Queue; }
  uint32_t GetQueuedChars() const { return m_nQueuedChars; }
  uint32_t GetCapacity() const { return m_nCapacity; }
  uint32_t GetQuadCount() const { return m_nQuadCount; }
  bool IsBuilt() const { return m_bBuilt; }
  const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_pVertexBuffer; }
  const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pIndexBuffer; }

  bool m_bLinearFiltering = true;

 private:
  bool AcceptQuad(const TVertex* quad) const;

  std::vector<TTextRecord> m_Queue;
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  CDeviceStateManager* m_pStateManager = nullptr;
  uint32_t m_nVertexCount = 0, m_nIndexCount = 0, m_nCapacity = 0;
  BitmapFont* m_pFont = nullptr;
  uint32_t m_nQueuedChars = 0;
  bool m_bBuilt = false;
  uint32_t m_nQuadCount = 0;
  int32_t m_ClipLeft = kNoClip, m_ClipRight = kNoClip, m_ClipTop = kNoClip, m_ClipBottom = kNoClip;
  int32_t m_InnerLeft = kNoClip, m_InnerTop = kNoClip, m_InnerRight = kNoClip, m_InnerBottom = kNoClip;
};
