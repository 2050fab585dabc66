// fontmaker: rasterises a TrueType font with FreeType into an "fnt0" bitmap font: a 32-byte header,
// glyph records for the byte codes of one Windows code page, kerning pairs as UTF-16 code units
// and a 32-bit TGA page (white, coverage in alpha, top-left origin).
//
//   fontmaker --font FILE.ttf --codepage 1252|1251 --size PIXELS --page EDGE --out FILE.fnt
#include <ft2build.h>
#include FT_FREETYPE_H
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The character of one byte of the code page, through the layer's conversion; 0 where the page
// has none (those bytes map to C1 controls).
uint16_t ToUnicode(int codepage, int code) {
  // One byte goes in and one UTF-16 unit comes out. Byte 0x80 in 1252 gives U+20AC, while 0x81
  // gives U+0081, which the range test below turns into 0. The caller relies on that 0 to skip the
  // byte.
  const char byte = static_cast<char>(code);
  WCHAR wide = 0;
  if (MultiByteToWideChar(static_cast<UINT>(codepage), 0, &byte, 1, &wide, 1) != 1) return 0;
  return wide >= 0x80 && wide < 0xA0 ? 0 : static_cast<uint16_t>(wide);
}

// A glyph without pixels, such as a space, keeps width and height 0 and an empty coverage; only
// its advance counts. The packing loop fills in x and y later.
struct Glyph {
  int code = 0;  // byte code
  uint16_t unicode = 0;
  int xoffset = 0, yoffset = 0, x = 0, y = 0, width = 0, height = 0, xadvance = 0;
  std::vector<uint8_t> coverage;  // width x height, padding included
};

// Low byte first, whatever the machine's own order. Negative numbers arrive converted to uint32_t,
// so -1 is written as four 0xFF bytes.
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
    if (key == "--font")
      fontPath = value;
    else if (key == "--out")
      outPath = value;
    else if (key == "--codepage")
      codepage = std::atoi(value);
    else if (key == "--size")
      size = std::atoi(value);
    else if (key == "--page")
      page = std::atoi(value);
    else
      return Fail("unknown option");
  }
  // atoi gives 0 for text that is not a number, and 0 fails each of the three numeric checks here.
  if (fontPath.empty() || outPath.empty() || (codepage != 1252 && codepage != 1251) || size < 4 || page < 16)
    return Fail("usage: fontmaker --font F.ttf --codepage 1252|1251 --size PX --page EDGE --out F.fnt");

  FT_Library library;
  FT_Face face;
  // FreeType calls return 0 on success, so a non-zero result takes the error path.
  if (FT_Init_FreeType(&library)) return Fail("FreeType did not start");
  if (FT_New_Face(library, fontPath.c_str(), 0, &face)) return Fail("cannot open the font");
  if (FT_Set_Pixel_Sizes(face, 0, size)) return Fail("cannot set the size");
  // FreeType's metrics are in 1/64 pixel, and adding 63 before the shift rounds up: 2128 (33.25
  // pixels) becomes 34.
  const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const int lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);

  // Printable ASCII and every character of the upper half, but no-break and soft hyphen spaces.
  std::vector<Glyph> glyphs;
  for (int code = 32; code < 256; ++code) {
    if (code == 127) continue;
    const uint16_t unicode = ToUnicode(codepage, code);
    if (code >= 128 && (unicode == 0 || unicode == 0xA0 || unicode == 0xAD)) continue;
    const FT_UInt index = FT_Get_Char_Index(face, unicode);
    if (index == 0 && code != 32) continue;  // the font lacks it
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
      return Fail("cannot render a glyph");
    // The slot's bitmap is overwritten by the next FT_Load_Glyph, so the pixels are copied into
    // the Glyph within this pass.
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    Glyph g;
    g.code = code;
    g.unicode = unicode;
    // Rounded to the nearest pixel: 1184 (18.5 pixels) becomes 19.
    g.xadvance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    if (bitmap.width > 0 && bitmap.rows > 0) {
      // One transparent pixel around each picture keeps filtering from bleeding in neighbours.
      g.width = static_cast<int>(bitmap.width) + 2;
      g.height = static_cast<int>(bitmap.rows) + 2;
      // Both offsets step back one pixel for the padding. yoffset counts down from the line's top:
      // with ascender 34 and bitmap_top 25 it is 8, so the first drawn row lands on 9.
      g.xoffset = face->glyph->bitmap_left - 1;
      g.yoffset = ascender - face->glyph->bitmap_top - 1;
      g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
      // Source rows are pitch bytes apart, which may exceed the width; the +1 on row and column
      // leaves the zeroed border untouched.
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c)
          g.coverage[(r + 1) * g.width + c + 1] = bitmap.buffer[r * bitmap.pitch + c];
    }
    glyphs.push_back(std::move(g));
  }

  // Shelf packing in code order.
  int penX = 0, penY = 0, shelf = 0;
  // Glyphs fill a row from left to right. On a 512 page, a glyph 20 wide at penX 500 would end at
  // 520, so it starts a new row below the tallest glyph of the current one.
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
    // Order matters in a pair, so both (a, b) and (b, a) are asked for, as is each glyph with
    // itself.
    for (const Glyph& a : glyphs)
      for (const Glyph& b : glyphs) {
        FT_Vector k;
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, a.unicode), FT_Get_Char_Index(face, b.unicode),
                           FT_KERNING_DEFAULT, &k))
          continue;
        // The sign is taken off before the shift so that halves round away from zero on both
        // sides: 96 gives 2 and -96 gives -2, where a plain shift would give -1.
        const int amount = static_cast<int>(k.x >= 0 ? (k.x + 32) >> 6 : -((-k.x + 32) >> 6));
        if (amount != 0) pairs.push_back({a.unicode, b.unicode, amount});
      }
  }

  // TGA: type 2, 32 bits, 8 alpha bits, top-left origin.
  std::vector<uint8_t> image;
  const uint8_t tga[18] = {0,
                           0,
                           2,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           static_cast<uint8_t>(page),
                           static_cast<uint8_t>(page >> 8),
                           static_cast<uint8_t>(page),
                           static_cast<uint8_t>(page >> 8),
                           32,
                           0x28};
  image.assign(tga, tga + 18);
  // For a 512 page this is 18 + 512 x 512 x 4 = 1,048,594 bytes, the size the font's header also
  // records.
  const size_t pixels = 18 + static_cast<size_t>(page) * page * 4;
  image.resize(pixels, 0);
  // Transparent pixels are white too, so filtering at a glyph's edge blends alpha without pulling
  // in a dark colour. Alpha stays 0 until the next loop.
  for (size_t i = 18; i < pixels; i += 4) image[i] = image[i + 1] = image[i + 2] = 0xFF;
  for (const Glyph& g : glyphs)
    for (int r = 0; r < g.height; ++r)
      for (int c = 0; c < g.width; ++c)
        image[18 + ((static_cast<size_t>(g.y) + r) * page + g.x + c) * 4 + 3] = g.coverage[r * g.width + c];

  std::vector<uint8_t> out;
  // These 8 bytes and the six 32-bit values after them make up the 32-byte header. A glyph record
  // is also 32 bytes and a pair 8, so with 200 glyphs and 50 pairs the image starts at 32 + 6400 +
  // 400 = 6832.
  out.insert(out.end(), {'f', 'n', 't', '0', '0', 0xCC, 0xCC, 0xCC});
  Put32(out, lineHeight);
  Put32(out, page);
  Put32(out, page);
  Put32(out, static_cast<uint32_t>(image.size()));
  Put32(out, static_cast<uint32_t>(glyphs.size()));
  Put32(out, static_cast<uint32_t>(pairs.size()));
  for (const Glyph& g : glyphs) {
    out.insert(out.end(), {static_cast<uint8_t>(g.code), 0xCC, 0xCC, 0xCC});
    for (int v : {g.xoffset, g.yoffset, g.x, g.y, g.width, g.height, g.xadvance})
      Put32(out, static_cast<uint32_t>(v));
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
  // fclose comes first in the test so that the file is closed even after a short write; it also
  // reports buffered data that could not be flushed.
  if (std::fclose(file) != 0 || !ok) return Fail("cannot write the output");
  std::printf("fontmaker: %s: %zu glyphs, %zu kerning pairs, line height %d\n", outPath.c_str(),
              glyphs.size(), pairs.size(), lineHeight);
  // The face goes before the library, which would otherwise destroy it and leave this handle
  // invalid.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
