// fontmaker: rasterises a TrueType font with FreeType into an "fnt0" bitmap font: a 32-byte header,
// glyph records for the byte codes of one Windows code page, kerning pairs as UTF-16 code units
// and a 32-bit TGA page (white, coverage in alpha, top-left origin).
//
//   fontmaker --font FILE.ttf --codepage 1252|1251 --size PIXELS --page EDGE --out FILE.fnt
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Code points of the bytes 0x80-0xFF; 0 where the code page has no character.
const uint16_t kCp1252High[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    // 0xA0-0xFF: Latin-1
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC,
    0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9,
    0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6,
    0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0,
    0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED,
    0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA,
    0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

const uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0-0xFF: U+0410-U+044F
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

struct Glyph {
  int code = 0;        // byte code
  uint16_t unicode = 0;
  int xoffset = 0, yoffset = 0, x = 0, y = 0, width = 0, height = 0, xadvance = 0;
  std::vector<uint8_t> coverage;  // width x height, padding included
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

int Fail(const char* what) {
  std::fprintf(stderr, "fontmaker: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fontPath, outPath;
  int codepage = 1252, size = 36, page = 512;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--font") fontPath = value;
    else if (key == "--out") outPath = value;
    else if (key == "--codepage") codepage = std::atoi(value);
    else if (key == "--size") size = std::atoi(value);
    else if (key == "--page") page = std::atoi(value);
    else return Fail("unknown option");
  }
  if (fontPath.empty() || outPath.empty() || (codepage != 1252 && codepage != 1251) || size < 4 || page < 16)
    return Fail("usage: fontmaker --font F.ttf --codepage 1252|1251 --size PX --page EDGE --out F.fnt");
  const uint16_t* high = codepage == 1251 ? kCp1251High : kCp1252High;

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) return Fail("FreeType did not start");
  if (FT_New_Face(library, fontPath.c_str(), 0, &face)) return Fail("cannot open the font");
  if (FT_Set_Pixel_Sizes(face, 0, size)) return Fail("cannot set the size");
  const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const int lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);

  // Printable ASCII and every character of the upper half, but no-break and soft hyphen spaces.
  std::vector<Glyph> glyphs;
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;
    const uint16_t unicode = code < 128 ? static_cast<uint16_t>(code) : high[code - 128];
    if (code >= 128 && (unicode == 0 || unicode == 0xA0 || unicode == 0xAD)) continue;
    const FT_UInt index = FT_Get_Char_Index(face, unicode);
    if (index == 0 && code != 32) continue;  // the font lacks it
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
      return Fail("cannot render a glyph");
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    Glyph g;
    g.code = code;
    g.unicode = unicode;
    g.xadvance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    if (bitmap.width > 0 && bitmap.rows > 0) {
      // One transparent pixel around each picture keeps filtering from bleeding in neighbours.
      g.width = static_cast<int>(bitmap.width) + 2;
      g.height = static_cast<int>(bitmap.rows) + 2;
      g.xoffset = face->glyph->bitmap_left - 1;
      g.yoffset = ascender - face->glyph->bitmap_top - 1;
      g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c)
          g.coverage[(r + 1) * g.width + c + 1] = bitmap.buffer[r * bitmap.pitch + c];
    }
    glyphs.push_back(std::move(g));
  }

  // Shelf packing in code order.
  int penX = 0, penY = 0, shelf = 0;
  for (Glyph& g : glyphs) {
    if (g.width == 0) continue;
    if (penX + g.width > page) {
      penX = 0;
      penY += shelf;
      shelf = 0;
    }
    if (penY + g.height > page) return Fail("the glyphs do not fit the page; use a smaller size");
    g.x = penX;
    g.y = penY;
    penX += g.width;
    shelf = std::max(shelf, g.height);
  }

  struct Pair {
    uint16_t first, second;
    int32_t amount;
  };
  std::vector<Pair> pairs;
  if (FT_HAS_KERNING(face)) {
    for (const Glyph& a : glyphs)
      for (const Glyph& b : glyphs) {
        FT_Vector k;
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, a.unicode), FT_Get_Char_Index(face, b.unicode),
                           FT_KERNING_DEFAULT, &k))
          continue;
        const int amount = static_cast<int>(k.x >= 0 ? (k.x + 32) >> 6 : -((-k.x + 32) >> 6));
        if (amount != 0) pairs.push_back({a.unicode, b.unicode, amount});
      }
  }

  // TGA: type 2, 32 bits, 8 alpha bits, top-left origin.
  std::vector<uint8_t> image;
  const uint8_t tga[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8),
                           static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8), 32, 0x28};
  image.assign(tga, tga + 18);
  const size_t pixels = 18 + static_cast<size_t>(page) * page * 4;
  image.resize(pixels, 0);
  for (size_t i = 18; i < pixels; i += 4) image[i] = image[i + 1] = image[i + 2] = 0xFF;
  for (const Glyph& g : glyphs)
    for (int r = 0; r < g.height; ++r)
      for (int c = 0; c < g.width; ++c)
        image[18 + ((static_cast<size_t>(g.y) + r) * page + g.x + c) * 4 + 3] = g.coverage[r * g.width + c];

  std::vector<uint8_t> out;
  out.insert(out.end(), {'f', 'n', 't', '0', '0', 0xCC, 0xCC, 0xCC});
  Put32(out, lineHeight);
  Put32(out, page);
  Put32(out, page);
  Put32(out, static_cast<uint32_t>(image.size()));
  Put32(out, static_cast<uint32_t>(glyphs.size()));
  Put32(out, static_cast<uint32_t>(pairs.size()));
  for (const Glyph& g : glyphs) {
    out.insert(out.end(), {static_cast<uint8_t>(g.code), 0xCC, 0xCC, 0xCC});
    for (int v : {g.xoffset, g.yoffset, g.x, g.y, g.width, g.height, g.xadvance}) Put32(out, static_cast<uint32_t>(v));
  }
  for (const Pair& p : pairs) {
    Put16(out, p.first);
    Put16(out, p.second);
    Put32(out, static_cast<uint32_t>(p.amount));
  }
  out.insert(out.end(), image.begin(), image.end());

  FILE* file = std::fopen(outPath.c_str(), "wb");
  if (!file) return Fail("cannot write the output");
  const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !ok) return Fail("cannot write the output");
  std::printf("fontmaker: %s: %zu glyphs, %zu kerning pairs, line height %d\n", outPath.c_str(), glyphs.size(),
              pairs.size(), lineHeight);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
