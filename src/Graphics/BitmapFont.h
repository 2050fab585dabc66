// A bitmap font read from an "fnt0" block: one page texture, the glyph metrics of the 256 byte
// codes and the kerning pairs. It draws nothing by itself; CachedText makes quads with it.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Largest font file read: its page picture (up to 1024 x 1024 at 32 bits) and the glyph records.
constexpr uint64_t kMaxFontFileBytes = 8u << 20;

class BitmapFont {
 public:
  struct TCorner {
    float u, v;
  };
  struct TGlyph {
    std::map<uint8_t, int32_t> m_Kerning;  // right character -> pixels
    bool m_bValid = false;
    std::vector<TCorner> m_Corners;  // top-left, top-right, bottom-right, bottom-left
    float m_fWidth = 0, m_fHeight = 0;
    float m_fDu = 0, m_fDv = 0;
    float m_fXOffset = 0, m_fYOffset = 0, m_fXAdvance = 0;
  };
#pragma pack(push, 1)
  struct TKerningRecord {
    uint16_t first, second;
    int32_t amount;
  };
#pragma pack(pop)

  BitmapFont() = default;
  ~BitmapFont();
  BitmapFont(const BitmapFont&) = delete;
  BitmapFont& operator=(const BitmapFont&) = delete;

  // Parses one "fnt0" block and creates the page texture; a block whose counts claim more than it
  // holds is refused before anything changes. Every refusal is logged.
  bool LoadFromMemory(const void* pData, size_t size);
  // Reads the file by the path given (the current folder for relative paths).
  bool LoadFromFile(const std::string& strPath);
  // An RT_RCDATA resource of the program's own module.
  bool LoadFromResource(const std::string& strName);

  // The page texture goes before its device; the metrics stay until the next load.
  void ReleaseTexture();

  const TGlyph& GetGlyph(unsigned code) const;
  IDirect3DTexture9* GetTexture() const { return m_pTexture; }
  uint32_t GetLineHeight() const { return m_nLineHeight; }
  const std::vector<TKerningRecord>& GetKerningList() const { return m_KerningList; }

 private:
  // `strSource` names the block in log lines: the file or resource it came from.
  bool LoadBlock(const void* pData, size_t size, const std::string& strSource);

  IDirect3DTexture9* m_pTexture = nullptr;
  std::vector<TGlyph> m_Glyphs;
  std::vector<TKerningRecord> m_KerningList;
  uint32_t m_nLineHeight = 0;
};
