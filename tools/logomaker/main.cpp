// logomaker: draws the product logo shown on the loading screen and writes it as a JPEG: a pond
// with ripples under a leaf on black, and the product name beneath, set with FreeType. An output
// ending in ".ico" gets the pond and leaf alone as a 32 x 32 icon of 32-bit pixels.
//
//   logomaker --font FILE.ttf --out FILE.jpg [--width 512 --height 256 --quality 92]
//   logomaker --out FILE.ico
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Colour {
  float r, g, b;
};

// A linear RGB canvas; shapes are drawn with coverage from supersampling.
class Canvas {
 public:
  Canvas(int width, int height) : m_nWidth(width), m_nHeight(height), m_Pixels(width * height, {0, 0, 0}) {}

  // Blends the colour over every pixel by the share of its 4 x 4 subsamples that inside() accepts.
  template <class Inside>
  void Fill(const Colour& c, float alpha, Inside inside) {
    for (int y = 0; y < m_nHeight; ++y)
      for (int x = 0; x < m_nWidth; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (inside(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f)) ++hits;
        if (hits) Blend(x, y, c, alpha * hits / 16.0f);
      }
  }
  void Blend(int x, int y, const Colour& c, float a) {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return;
    Colour& p = m_Pixels[y * m_nWidth + x];
    p.r += (c.r - p.r) * a;
    p.g += (c.g - p.g) * a;
    p.b += (c.b - p.b) * a;
  }
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  const Colour& At(int x, int y) const { return m_Pixels[y * m_nWidth + x]; }

 private:
  int m_nWidth, m_nHeight;
  std::vector<Colour> m_Pixels;
};

// Sets the text centred on cx with its baseline at y, scaled to fit maxWidth.
bool DrawText(Canvas& canvas, FT_Face face, const std::string& text, int pixelSize, float cx, float baseline,
              const Colour& colour) {
  if (FT_Set_Pixel_Sizes(face, 0, pixelSize)) return false;
  int width = 0;
  for (char ch : text) {
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_DEFAULT)) return false;
    width += face->glyph->advance.x >> 6;
  }
  float pen = cx - width / 2.0f;
  for (char ch : text) {
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER)) return false;
    const FT_GlyphSlot g = face->glyph;
    const int left = static_cast<int>(pen) + g->bitmap_left, top = static_cast<int>(baseline) - g->bitmap_top;
    for (unsigned row = 0; row < g->bitmap.rows; ++row)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const unsigned char cover = g->bitmap.buffer[row * g->bitmap.pitch + col];
        if (cover)
          canvas.Blend(left + static_cast<int>(col), top + static_cast<int>(row), colour, cover / 255.0f);
      }
    pen += g->advance.x >> 6;
  }
  return true;
}

void DrawPicture(Canvas& c) {
  const float w = static_cast<float>(c.Width()), h = static_cast<float>(c.Height());
  const float cx = w * 0.5f, cy = h * 0.40f;
  // The pond: ellipses of water, darker outwards, with three thin ripple rings.
  const float rx = w * 0.20f, ry = h * 0.13f;
  for (int ring = 6; ring >= 1; --ring) {
    const float k = ring / 6.0f;
    const Colour water = {0.05f + 0.10f * (1 - k), 0.20f + 0.25f * (1 - k), 0.35f + 0.35f * (1 - k)};
    c.Fill(water, 1.0f, [&](float x, float y) {
      const float dx = (x - cx) / (rx * k), dy = (y - cy - h * 0.08f) / (ry * k);
      return dx * dx + dy * dy <= 1.0f;
    });
  }
  for (int ring = 1; ring <= 3; ++ring) {
    const float k = ring / 3.5f;
    c.Fill({0.75f, 0.88f, 0.95f}, 0.35f, [&](float x, float y) {
      const float dx = (x - cx) / (rx * k), dy = (y - cy - h * 0.08f) / (ry * k);
      const float d = std::sqrt(dx * dx + dy * dy);
      return std::fabs(d - 1.0f) < 0.035f;
    });
  }
  // The leaf: the overlap of two discs, tilted, with a midrib.
  const float angle = -0.6f, cs = std::cos(angle), sn = std::sin(angle);
  const float leafLength = h * 0.26f, bulge = leafLength * 0.9f;
  auto local = [&](float x, float y, float* u, float* v) {
    const float px = x - cx, py = y - (cy - h * 0.06f);
    *u = px * cs - py * sn;
    *v = px * sn + py * cs;
  };
  auto insideLeaf = [&](float u, float v) {
    const float d = bulge - leafLength * 0.35f;
    const float a = u * u + (v - d) * (v - d), b = u * u + (v + d) * (v + d);
    return a <= bulge * bulge && b <= bulge * bulge;
  };
  c.Fill({0.28f, 0.62f, 0.22f}, 1.0f, [&](float x, float y) {
    float u, v;
    local(x, y, &u, &v);
    return insideLeaf(u, v);
  });
  c.Fill({0.70f, 0.90f, 0.45f}, 0.8f, [&](float x, float y) {
    float u, v;
    local(x, y, &u, &v);
    return std::fabs(v) < 1.2f && insideLeaf(u * 1.08f, v);
  });
}

bool WriteJpeg(const Canvas& c, const std::string& path, int quality) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = c.Width();
  info.image_height = c.Height();
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(c.Width() * 3);
  auto channel = [](float v) { return static_cast<JSAMPLE>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (int y = 0; y < c.Height(); ++y) {
    for (int x = 0; x < c.Width(); ++x) {
      const Colour& p = c.At(x, y);
      row[x * 3] = channel(p.r);
      row[x * 3 + 1] = channel(p.g);
      row[x * 3 + 2] = channel(p.b);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

// An icon file holding one 32 x 32 image: the directory, then the image as a bottom-up 32-bit
// bitmap with its (all opaque) mask.
bool WriteIcon(const Canvas& c, const std::string& path) {
  const int size = c.Width();
  std::vector<unsigned char> out;
  auto put16 = [&out](unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto put32 = [&put16](unsigned v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const unsigned pixels = static_cast<unsigned>(size * size * 4);
  const unsigned mask = static_cast<unsigned>((size + 31) / 32 * 4 * size);  // 1 bit a pixel, rows of 32 bits
  const unsigned image = 40 + pixels + mask;
  put16(0), put16(1), put16(1);                                // directory: an icon, one image
  out.push_back(static_cast<unsigned char>(size));            // width
  out.push_back(static_cast<unsigned char>(size));            // height
  out.push_back(0), out.push_back(0);                         // colours, reserved
  put16(1), put16(32), put32(image), put32(22);               // planes, bits, bytes, offset
  put32(40), put32(static_cast<unsigned>(size)), put32(static_cast<unsigned>(size * 2));  // header
  put16(1), put16(32), put32(0), put32(image - 40);
  put32(0), put32(0), put32(0), put32(0);
  auto channel = [](float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const Colour& p = c.At(x, y);
      out.push_back(channel(p.b)), out.push_back(channel(p.g)), out.push_back(channel(p.r)), out.push_back(255);
    }
  out.resize(out.size() + mask, 0);  // the mask: every pixel shown
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written;
}

int Fail(const char* what) {
  std::fprintf(stderr, "logomaker: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fontPath, outPath;
  int width = 512, height = 256, quality = 92;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--font")
      fontPath = value;
    else if (key == "--out")
      outPath = value;
    else if (key == "--width")
      width = std::atoi(value);
    else if (key == "--height")
      height = std::atoi(value);
    else if (key == "--quality")
      quality = std::atoi(value);
    else
      return Fail("unknown option");
  }
  if (outPath.size() > 4 && outPath.compare(outPath.size() - 4, 4, ".ico") == 0) {
    Canvas icon(32, 32);
    DrawPicture(icon);
    return WriteIcon(icon, outPath) ? 0 : Fail("cannot write the icon");
  }
  if (fontPath.empty() || outPath.empty()) return Fail("usage: --font FILE.ttf --out FILE.jpg");
  if (width < 64 || height < 32 || width > 4096 || height > 4096) return Fail("size out of range");
  if (quality < 1 || quality > 100) return Fail("quality out of range");

  Canvas canvas(width, height);
  DrawPicture(canvas);

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) return Fail("FreeType did not start");
  if (FT_New_Face(library, fontPath.c_str(), 0, &face)) return Fail("cannot open the font");
  const bool bText = DrawText(canvas, face, "VELLIN GARDEN", height * 15 / 100, width * 0.5f, height * 0.80f,
                              {0.86f, 0.90f, 0.80f}) &&
                     DrawText(canvas, face, "3D SCREENSAVER", height * 6 / 100, width * 0.5f, height * 0.92f,
                              {0.55f, 0.65f, 0.55f});
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (!bText) return Fail("cannot set the text");

  if (!WriteJpeg(canvas, outPath, quality)) return Fail("cannot write the picture");
  return 0;
}
