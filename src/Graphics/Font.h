// The older bitmap font: a text descriptor with a separate page picture, drawing strings at once.
// Only its rectangle fill is in use; the rest is offered.
#pragma once

#include <d3d9.h>
// Before the class: DrawText is a macro of the platform header, as everywhere the font is used.
#include <windows.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "BufferManager.h"

class CDeviceStateManager;

// Stage 0 modulates the page by the vertex colour, stages 1 and 2 off: the states of text quads.
void SetTextStages(CDeviceStateManager* pManager);

// Largest descriptor text read: a few lines for each of the 256 characters.
constexpr uint64_t kMaxFontDescriptorBytes = 1u << 20;

class Font {
 public:
  enum : DWORD { kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 };

  Font() = default;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The page from a resource picture, the descriptor from an RT_RCDATA resource.
  HRESULT LoadFromResource(IDirect3DDevice9* pDevice, int pageId, int descriptorId);
  // The page from baseName + ".tga", the descriptor from baseName + ".fnt".
  HRESULT LoadFromFile(IDirect3DDevice9* pDevice, const std::string& strBaseName);
  void ParseDescriptor(std::istream& stream);

  void SetTextHeight(float fHeight);
  float GetTextHeight() const { return m_fTextHeight; }
  void SetBackgroundColor(DWORD argb);
  int GetTextWidth(const std::string& strText) const;
  // At most the buffers' 200 characters are drawn.
  void DrawText(float x, float y, const std::string& strText);
  void DrawTextAligned(float x, float y, float alignX, float alignY, const std::string& strText);

  // Fills a screen rectangle with a translucent colour, at once; every state is restored.
  static void DrawRect(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom, float r, float g,
                       float b, float a);

  float m_TextColor[4] = {1, 1, 1, 1};
  float m_BackgroundColor[4] = {0, 0, 0, 0};
  float m_fScale = 1.f;
  uint32_t m_nScaleW = 0, m_nScaleH = 0, m_nBase = 0, m_nLineHeight = 0;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  uint32_t m_nVertexCapacity = 800, m_nIndexCapacity = 1200, m_nCharCapacity = 200;
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  // u, v, du, dv, width, height, xoffset, yoffset, xadvance
  float m_Glyphs[256][9] = {};
  float m_fTextHeight = 0.f;

 private:
  HRESULT CreateBuffers();
  void FillBuffers();
};
