// Small "fnt0" blocks made in the test: glyph and kerning records and a TGA page.
#pragma once

#include <platform_testing.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct FontGlyphSpec {
  uint32_t code;  // byte code, or a UTF-16 unit for version "1"
  int32_t xoffset, yoffset, x, y, width, height, xadvance;
};
struct FontKerningSpec {
  uint16_t first, second;
  int32_t amount;
};

struct FontBlock {
  char version = '0';
  uint32_t lineHeight = 10;
  uint32_t page = 16;
  std::vector<FontGlyphSpec> glyphs;
  std::vector<FontKerningSpec> kerning;
  std::string image;  // empty: a page x page 32-bit TGA

  static void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  }

  std::string Tga() const {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = static_cast<char>(page);
    tga[13] = static_cast<char>(page >> 8);
    tga[14] = static_cast<char>(page);
    tga[15] = static_cast<char>(page >> 8);
    tga[16] = 32;
    tga[17] = 0x28;
    tga.append(static_cast<size_t>(page) * page * 4, '\x7f');
    return tga;
  }

  std::string Bytes() const {
    const std::string page_image = image.empty() ? Tga() : image;
    std::string out = "fnt0";
    out += version;
    out += "\xCC\xCC\xCC";
    Put32(out, lineHeight);
    Put32(out, page);
    Put32(out, page);
    Put32(out, static_cast<uint32_t>(page_image.size()));
    Put32(out, static_cast<uint32_t>(glyphs.size()));
    Put32(out, static_cast<uint32_t>(kerning.size()));
    for (const FontGlyphSpec& g : glyphs) {
      Put32(out, g.code | (version == '1' ? 0xCCCC0000u : 0xCCCCCC00u));
      for (int32_t v : {g.xoffset, g.yoffset, g.x, g.y, g.width, g.height, g.xadvance})
        Put32(out, static_cast<uint32_t>(v));
    }
    for (const FontKerningSpec& k : kerning) {
      out += static_cast<char>(k.first);
      out += static_cast<char>(k.first >> 8);
      out += static_cast<char>(k.second);
      out += static_cast<char>(k.second >> 8);
      Put32(out, static_cast<uint32_t>(k.amount));
    }
    return out + page_image;
  }
};

// 'A', 'V' and 'B' on a 16 x 16 page; (A, V) kerns by -2.
inline FontBlock SmallFontBlock() {
  FontBlock f;
  f.glyphs = {{'A', 1, 2, 0, 0, 4, 8, 5}, {'V', 0, 2, 4, 0, 4, 8, 6}, {'B', 0, 1, 8, 8, 3, 7, 4}};
  f.kerning = {{'A', 'V', -2}};
  return f;
}

// The first vertices of a draw, read back from the vertex buffer bound to stream 0.
template <class Vertex>
std::vector<Vertex> ReadDrawnVertices(const platform_testing::DrawRecord& draw, size_t count) {
  const platform_testing::StreamBinding& s = draw.streams[0];
  std::vector<Vertex> out(count);
  void* p = nullptr;
  if (FAILED(s.buffer->Lock(s.offset, static_cast<UINT>(count * sizeof(Vertex)), &p, D3DLOCK_READONLY)))
    return {};
  std::memcpy(out.data(), p, count * sizeof(Vertex));
  s.buffer->Unlock();
  return out;
}
