/*
 * Computes textures pixel by pixel from seeded noise and simple shapes, with no state kept between
 * calls, so the same arguments give the same picture. Draw hands a colour function the centre of
 * each pixel; the function blends Rgb values on a 0 to 255 scale, and Pack turns them into a
 * D3DCOLOR. Cut-out pictures mark their shapes in the alpha channel, and CoverageMips shrinks such
 * a picture through HalfSize while holding the share of texels that pass an alpha test.
 * SkyPanorama and SkyCube both take their colours from SkyColour, so they agree for the same sun
 * direction.
 */
#include "Pictures.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Noise.h"

namespace garden {

namespace {

// Channels run from 0 to 255 as floats and may leave that range while colours are mixed and
// scaled; only Byte clamps them, at the very end.
struct Rgb {
  float r, g, b;
};
Rgb Mix(Rgb a, Rgb b, float t) { return {Lerp(a.r, b.r, t), Lerp(a.g, b.g, t), Lerp(a.b, b.b, t)}; }
Rgb Scale(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }

// Clamps before rounding, so a channel scaled past 255 saturates instead of spilling into the
// neighbouring channel when Pack shifts it into place.
uint32_t Byte(float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }
D3DCOLOR Pack(Rgb c, float alpha = 255.0f) {
  return D3DCOLOR(Byte(alpha) << 24 | Byte(c.r) << 16 | Byte(c.g) << 8 | Byte(c.b));
}

Picture Blank(UINT width, UINT height, D3DCOLOR colour = 0) {
  Picture p;
  p.width = width;
  p.height = height;
  // Widening to size_t first keeps the product from being computed in 32 bits where size_t is
  // larger.
  p.pixels.assign(size_t(width) * height, colour);
  return p;
}

// Calls f(u, v) for every pixel centre, u and v in [0, 1), and stores its colour.
template <typename F>
Picture Draw(UINT width, UINT height, F f) {
  // The half-pixel offset keeps u and v strictly between 0 and 1, so a cell index such as int(v *
  // 5) stays within 0 to 4. f runs before Draw returns, which is why callers may capture their
  // locals by reference.
  Picture p = Blank(width, height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) p.At(x, y) = f((float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height));
  return p;
}

// Periodic fractal noise over the unit square with `cells` lattice cells across, in [0, 1].
float Tile(float u, float v, int cells, int octaves, uint32_t seed) {
  // The period equals the number of cells across, so the lattice at u = 1 is the one at u = 0 and
  // the edges meet. Fractal doubles the period with the frequency, which keeps the finer octaves
  // seamless too. Code that calls Fractal directly has to make both coordinate scales whole
  // multiples of the period to get the same effect.
  return 0.5f + 0.5f * Fractal(u * float(cells), v * float(cells), octaves, seed, cells);
}

}  // namespace

Picture SurfacePicture(Surface kind, UINT size) {
  switch (kind) {
    case Surface::Grass:
      return Draw(size, size, [](float u, float v) {
        const float n = Tile(u, v, 8, 5, 11), patch = Tile(u, v, 3, 3, 12);
        Rgb c = Mix({70, 110, 45}, {120, 150, 70}, n);
        // Bare earth shows only where the coarse patch noise exceeds 0.62, and at most 60% of it
        // is mixed in, so some grass colour remains.
        c = Mix(c, {110, 85, 60}, SmoothStep(0.62f, 0.8f, patch) * 0.6f);
        return Pack(Scale(c, 0.85f + 0.3f * Tile(u, v, 64, 2, 13)));
      });
    case Surface::PondFloor:
      return Draw(size, size, [](float u, float v) {
        const float pebble = CellDistance(u * 16, v * 16, 21, 16);
        // Light sand and pebbles, so that what swims over it stands out through the water.
        Rgb c = Mix({96, 98, 70}, {132, 128, 94}, Tile(u, v, 6, 4, 22));
        // Brightness is 0.8 within 0.15 cells of a pebble's point and rises to 1.2 from half a
        // cell away.
        return Pack(Scale(c, 0.8f + 0.4f * SmoothStep(0.15f, 0.5f, pebble)));
      });
    case Surface::Stone:
      // Dressed stone laid in courses: five rows of blocks, each row shifted by half a block, each
      // block its own shade, dark mortar between.
      return Draw(size, size, [](float u, float v) {
        const float rowAt = v * 5.0f;
        const int row = int(rowAt);
        // Odd rows start half a block in, so their last half block has column 3. Taking column % 3
        // for the shade makes it the same block as column 0 across the seam: in row 1, u = 0.9
        // gives 3.2, hence column 3 and the shade of column 0.
        const float columnAt = u * 3.0f + (row % 2) * 0.5f;
        const int column = int(columnAt);
        const float fx = columnAt - float(column), fy = rowAt - float(row);
        const float edge = std::min(std::min(fx, 1.0f - fx) * 3.0f / 5.0f, std::min(fy, 1.0f - fy));
        const float shade = float(Hash(column % 3, row, 33) & 0xFF) / 255.0f, n = Tile(u, v, 16, 4, 32);
        Rgb c = Mix({118, 112, 102}, {172, 166, 150}, 0.55f * shade + 0.45f * n);
        // Mortar is the block colour at 45% brightness where edge is below 0.02, reaching full
        // brightness at 0.07.
        return Pack(Scale(c, 0.45f + 0.55f * SmoothStep(0.02f, 0.07f, edge)));
      });
    case Surface::Rock:
      return Draw(size, size, [](float u, float v) {
        // The absolute value folds the noise at zero, so its zero crossings become thin connected
        // lines; the last step of this case darkens those below 0.08 as cracks.
        const float n = Tile(u, v, 4, 6, 41), crack = std::fabs(Fractal(u * 8, v * 8, 3, 42, 8));
        Rgb c = Mix({95, 92, 85}, {160, 155, 140}, n);
        c = Mix(c, {80, 100, 60}, SmoothStep(0.6f, 0.85f, Tile(u, v, 5, 3, 43)) * 0.5f);  // moss
        return Pack(Scale(c, 0.7f + 0.3f * SmoothStep(0.0f, 0.08f, crack)));
      });
    case Surface::WoodRed:
    case Surface::WoodGrey: {
      const Rgb base = kind == Surface::WoodRed ? Rgb{150, 40, 30} : Rgb{120, 108, 95};
      return Draw(size, size, [base](float u, float v) {
        // Gives 24 stripes across u; the noise is added to the phase before the sine, which bends
        // the stripes instead of blurring them.
        const float grain = 0.5f + 0.5f * std::sin((u * 24.0f + 3.0f * Fractal(u * 4, v * 2, 3, 51, 4)) * 6.2831853f);
        return Pack(Scale(base, 0.8f + 0.2f * grain + 0.1f * Fractal(u * 32, v * 4, 2, 52, 4)));
      });
    }
    case Surface::Bark:
      return Draw(size, size, [](float u, float v) {
        // Twelve cells across against two along stretch the ridges sixfold along v. Both scales
        // are multiples of the period 2, so the edges meet, and the ridge pattern itself recurs
        // six times across.
        const float ridge = std::fabs(Fractal(u * 12, v * 2, 4, 61, 2));
        return Pack(Scale(Rgb{90, 70, 55}, 0.55f + 0.8f * ridge + 0.2f * Tile(u, v, 32, 2, 62)));
      });
    case Surface::Bamboo:
      return Draw(size, size, [](float u, float v) {
        // The absolute sine peaks four times over the height, at v = 1/8, 3/8, 5/8 and 7/8; only
        // values above 0.9 count, which leaves narrow dark rings there.
        const float joint = SmoothStep(0.9f, 0.97f, std::fabs(std::sin(v * 3.1415927f * 4.0f)));
        Rgb c = Mix({110, 150, 60}, {150, 170, 80}, Tile(u, v, 8, 3, 71));
        return Pack(Scale(c, 1.0f - 0.35f * joint));
      });
    case Surface::Roof:
      // Fired clay tiles in rows running down the slope (v): rounded cover tiles lit on their crown,
      // dark channels between them, and the lap of each course a thin shadow across.
      return Draw(size, size, [](float u, float v) {
        const float across = std::fmod(u * 8.0f, 1.0f), course = std::fmod(v * 10.0f, 1.0f);
        // Height profile of a rounded tile. The factor 1.6 makes the round narrower than its
        // column, leaving a channel at each side: at across = 0 the term is 1 - 1.6 = -0.6, and
        // the max turns it into 0 before the square root.
        const float roll = std::sqrt(std::max(0.0f, 1.0f - std::pow(2.0f * across - 1.0f, 2.0f) * 1.6f));
        // Each course starts at 55% brightness and is fully lit after 18% of its length, which
        // draws the shadow of the lap.
        const float lap = 0.55f + 0.45f * SmoothStep(0.0f, 0.18f, course);
        const float shade = (0.35f + 0.75f * roll) * lap * (0.9f + 0.2f * Tile(u, v, 16, 2, 81));
        return Pack(Scale(Mix({64, 66, 72}, {84, 84, 88}, Tile(u, v, 4, 2, 82)), shade));
      });
    case Surface::Plaster:
      // Lime plaster: warm white, mottled by weather, with the faint marks of the trowel.
      return Draw(size, size, [](float u, float v) {
        const float mottle = Tile(u, v, 4, 4, 121), trowel = Tile(u, v, 24, 2, 122);
        Rgb c = Mix({232, 226, 212}, {246, 242, 232}, mottle);
        c = Mix(c, {196, 188, 170}, SmoothStep(0.7f, 0.92f, Tile(u, v, 3, 3, 123)) * 0.3f);  // weather stains
        return Pack(Scale(c, 0.95f + 0.08f * trowel));
      });
    case Surface::Granite:
      // Carved granite: grey with black and white grains and a little lichen.
      return Draw(size, size, [size](float u, float v) {
        // u * size falls in the middle of a texel, so the hash gives every texel its own
        // independent grain; the grains therefore stay one texel wide whatever the size.
        const float grain = float(Hash(int(u * float(size)), int(v * float(size)), 131) & 0xFF) / 255.0f;
        Rgb c = Mix({128, 124, 116}, {168, 163, 150}, Tile(u, v, 6, 4, 132));
        // About 12% of the texels become dark grains and 10% bright ones; the rest vary only
        // between 0.94 and 1.03.
        c = Scale(c, grain < 0.12f ? 0.62f : grain > 0.9f ? 1.18f : 0.94f + 0.1f * grain);
        c = Mix(c, {118, 126, 84}, SmoothStep(0.66f, 0.86f, Tile(u, v, 4, 3, 133)) * 0.45f);
        return Pack(c);
      });
    case Surface::Mountain:
      return Draw(size, size, [](float u, float v) {
        Rgb c = Mix({120, 140, 130}, {185, 195, 200}, Tile(u, v, 6, 5, 91));
        return Pack(c);
      });
    case Surface::Water:
      return Draw(size, size, [](float u, float v) {
        return Pack(Mix({38, 70, 92}, {58, 96, 118}, Tile(u, v, 4, 4, 101)));
      });
  }
  // Reached only for a value outside the cases above, which all return: plain opaque grey.
  return Blank(size, size, 0xFF808080);
}

namespace {

// Coverage (0..1) of one leaf shape at the point (x, y) of the leaf's own frame: base at the
// origin, tip at (0, 1).
float LeafShape(Foliage kind, float x, float y) {
  // The result is either 0 or 1, with no soft edge. This cut also limits a leaf to one unit of
  // length, which FoliagePicture depends on when it searches only the adjacent cells.
  if (y < 0.0f || y > 1.0f) return 0.0f;
  switch (kind) {
    case Foliage::Maple: {
      const float angle = std::atan2(x, y - 0.35f), r = std::hypot(x, y - 0.35f);
      // |cos(2.5 * angle)| repeats every 72 degrees, giving five lobes with one towards the tip.
      // The radius runs from 0.38 in the notches to 0.60 at the lobes, so the top lobe ends at
      // 0.35 + 0.60 = 0.95, just inside the cut at y = 1.
      const float lobes = 0.38f + 0.22f * std::pow(std::fabs(std::cos(angle * 2.5f)), 3.0f);
      return r < lobes ? 1.0f : 0.0f;
    }
    case Foliage::Needles: {  // a tuft: needles fanning out of a short twig
      if (std::fabs(x) < 0.018f && y < 0.35f) return 1.0f;
      const float dy = y - 0.25f, angle = std::atan2(x, dy), r = std::hypot(x, dy);
      if (dy < -0.05f || r > 0.75f) return 0.0f;
      // Snaps the direction to the closest needle axis, one every 0.16 radians. The limit of 0.85
      // on the snapped value keeps axes up to 5 * 0.16 = 0.80 on either side, eleven needles in
      // all.
      const float spacing = 0.16f, nearest = std::round(angle / spacing) * spacing;
      if (std::fabs(nearest) > 0.85f) return 0.0f;
      // r * |sin| is the distance from the needle's axis, so the needle keeps a nearly constant
      // thickness instead of widening like a wedge; 0.01 * r adds a slight spread outwards.
      return r * std::fabs(std::sin(angle - nearest)) < 0.016f + 0.01f * r ? 1.0f : 0.0f;
    }
    case Foliage::Cypress: {  // overlapping scale-like sprays
      // An ellipse around (0, 0.5): 0.42 half-height, and 0.42 / 1.6, about 0.26, half-width.
      const float r = std::hypot(x * 1.6f, y - 0.5f);
      return r < 0.42f ? 1.0f : 0.0f;
    }
    case Foliage::Fern: {
      // The sine closes the outline at base and tip; the faster sine below cuts the margin back to
      // as little as 60% of this width, which makes the teeth.
      const float width = 0.35f * std::sin(y * 3.1415927f);
      const float tooth = 0.5f + 0.5f * std::sin(y * 60.0f);
      return std::fabs(x) < width * (0.6f + 0.4f * tooth) ? 1.0f : 0.0f;
    }
    case Foliage::Heather: {
      const float r = std::hypot(x, y - 0.5f);
      return r < 0.45f ? 1.0f : 0.0f;
    }
    case Foliage::Blossom: {  // five petals round a centre
      const float angle = std::atan2(x, y - 0.5f), r = std::hypot(x, y - 0.5f);
      return r < 0.22f + 0.2f * std::fabs(std::cos(angle * 2.5f)) ? 1.0f : 0.0f;
    }
    case Foliage::BambooLeaves:
      return std::fabs(x) < 0.12f * std::sin(y * 3.1415927f) ? 1.0f : 0.0f;
    case Foliage::Broadleaf:
    case Foliage::Box:
      return std::fabs(x) < 0.3f * std::sin(y * 3.1415927f) ? 1.0f : 0.0f;
  }
  return 0.0f;
}

// Blends from the kind's dark colour at t = 0 to its light one at t = 1; t is not clamped here.
Rgb FoliageColour(Foliage kind, float t) {
  switch (kind) {
    case Foliage::Maple: return Mix({200, 70, 30}, {230, 140, 40}, t);
    case Foliage::Needles: return Mix({30, 60, 35}, {55, 85, 45}, t);
    case Foliage::Cypress: return Mix({30, 62, 38}, {45, 80, 45}, t);
    case Foliage::Heather: return Mix({130, 70, 140}, {170, 100, 170}, t);
    case Foliage::Fern: return Mix({70, 120, 45}, {100, 150, 60}, t);
    case Foliage::BambooLeaves: return Mix({90, 140, 50}, {130, 170, 70}, t);
    case Foliage::Blossom: return Mix({225, 150, 175}, {252, 228, 236}, t);
    case Foliage::Broadleaf: return Mix({55, 100, 40}, {95, 140, 55}, t);
    case Foliage::Box: return Mix({40, 80, 35}, {70, 110, 45}, t);
  }
  return {128, 128, 128};
}

}  // namespace

Picture FoliagePicture(Foliage kind, UINT size) {
  // Every pixel looks at the leaves of its own and the neighbouring cells of a jittered grid; the
  // grid wraps, so the atlas tiles.
  const int cells = kind == Foliage::Blossom                                                       ? 14
                    : kind == Foliage::Heather || kind == Foliage::Cypress                           ? 10
                    : kind == Foliage::Needles                                                       ? 4
                                                                                                     : 6;
  // Leaf length in grid cells. Only adjacent cells are searched, so no part of a leaf may lie more
  // than one cell from its centre; the longest, the needles, reach 0.575 cells along their axis. A
  // much larger value would cut leaves off at cell borders.
  const float leafSize = kind == Foliage::Needles ? 1.15f : kind == Foliage::Cypress ? 0.9f : 0.75f;
  return Draw(size, size, [=](float u, float v) {
    const float gx = u * float(cells), gy = v * float(cells);
    const int x0 = int(std::floor(gx)), y0 = int(std::floor(gy));
    float cover = 0.0f, shade = 0.0f;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        for (int k = 0; k < 2; ++k) {
          const int cx = x0 + i, cy = y0 + j;
          // Only the hash sees the wrapped cell; the position below uses the unwrapped one. With 6
          // cells, cell -1 draws the leaves of cell 5 but places them left of the picture's edge,
          // so a leaf crossing the seam continues on the other side. k selects one of two leaves
          // per cell.
          const uint32_t h = Hash(((cx % cells) + cells) % cells, ((cy % cells) + cells) % cells, 1000U + uint32_t(k));
          // One hash supplies everything about a leaf, a byte each: x offset, y offset, angle and,
          // from the top byte, shade.
          const float px = float(cx) + float(h & 0xFF) / 256.0f, py = float(cy) + float((h >> 8) & 0xFF) / 256.0f;
          const float angle = float((h >> 16) & 0xFF) / 256.0f * 6.2831853f;
          const float dx = gx - px, dy = gy - py, c = std::cos(angle), s = std::sin(angle);
          // Rotates the pixel into the leaf's frame and scales it to leaf lengths. Adding 0.5 puts
          // the middle of the leaf, not its base, on the jittered point, so it turns about its
          // middle.
          const float lx = (dx * c + dy * s) / leafSize, ly = (-dx * s + dy * c) / leafSize + 0.5f;
          if (LeafShape(kind, lx, ly) > 0.0f) {
            cover = 1.0f;
            // A later hit overwrites an earlier one, so the last leaf in loop order lies on top.
            // The loops follow the grid's rows and columns, so neighbouring pixels agree on that
            // order and leaves overlap cleanly. The shade also falls off from the midrib to the
            // sides.
            shade = float(h >> 24) / 255.0f * (0.8f + 0.2f * (1.0f - std::fabs(lx) * 2.0f));
          }
        }
    if (cover == 0.0f) return Pack(FoliageColour(kind, 0.3f), 0.0f);  // the colour bleeds into the edges
    return Pack(FoliageColour(kind, shade), 255.0f);
  });
}

// Share of pixels whose alpha is at least alphaRef, the reference value itself included; 0 for an
// empty picture.
float AlphaCoverage(const Picture& picture, int alphaRef) {
  size_t passing = 0;
  for (const D3DCOLOR c : picture.pixels) passing += int(c >> 24) >= alphaRef;
  return picture.pixels.empty() ? 0.0f : float(passing) / float(picture.pixels.size());
}

// Returns the levels below top, down to 1 x 1, without top itself; a 1 x 1 picture gives an empty
// list. Plain averaging would change how many texels reach alphaRef, making cut-out foliage thin
// out or fill in with distance, so each level's alpha is rescaled to the coverage of top.
std::vector<Picture> CoverageMips(const Picture& top, int alphaRef) {
  const float coverage = AlphaCoverage(top, alphaRef);
  std::vector<Picture> levels;
  Picture plain = top;  // each level is averaged from the unscaled one above
  while (plain.width > 1 || plain.height > 1) {
    plain = HalfSize(plain);
    // The scale that lets the right number of texels pass: the alpha of the last one that should
    // pass (by falling alpha) is lifted to alphaRef.
    std::vector<uint8_t> alphas;
    for (const D3DCOLOR c : plain.pixels) alphas.push_back(uint8_t(c >> 24));
    // With a coverage of 0.25, a level of 16 texels should have 4 passing. If this rounds to 0,
    // the scale stays 1 and the averaged alpha is kept.
    const size_t passing = size_t(std::lround(coverage * float(alphas.size())));
    float scale = 1.0f;
    if (passing > 0) {
      // Puts the alpha of rank `passing`, counted from the highest, at index passing - 1 without a
      // full sort. If the fourth highest is 64 and alphaRef is 128, the scale is 2 and that texel
      // lands on 128. The scale may also be below 1, and the lower bound of 1 avoids a division by
      // zero.
      std::nth_element(alphas.begin(), alphas.begin() + (passing - 1), alphas.end(), std::greater<uint8_t>());
      scale = float(alphaRef) / float(std::max<uint8_t>(alphas[passing - 1], 1));
    }
    Picture level = plain;
    // Byte rounds, so the chosen texel returns to alphaRef despite float error, and it clamps, so
    // lifted alphas stop at 255.
    for (D3DCOLOR& c : level.pixels) c = (c & 0xFFFFFF) | Byte(float(c >> 24) * scale) << 24;
    levels.push_back(std::move(level));
  }
  return levels;
}

Picture SingleLeafPicture(UINT size, float hue) {
  const Rgb colour = Mix({200, 70, 30}, {220, 170, 50}, hue);
  return Draw(size, size, [&](float u, float v) {
    // v runs downwards, so flipping it puts the tip of the leaf at the top of the picture.
    const float x = (u - 0.5f) * 1.1f, y = 1.0f - v;
    const float vein = std::fabs(x) < 0.015f ? 0.75f : 1.0f;
    return LeafShape(Foliage::Maple, x, y) > 0.0f ? Pack(Scale(colour, vein)) : Pack(colour, 0.0f);
  });
}

Picture BlossomSprayPicture(UINT size) {
  // Flowers of five petals crowded on a twig, two leaves showing between them: pale at the heart,
  // pink to the petals' tips, a yellow eye.
  struct Flower {
    float x, y, radius, turn;
  };
  // Position and radius are fractions of the picture, turn is in radians. The first flower that
  // covers a pixel wins, so earlier entries lie in front of later ones.
  static const Flower flowers[] = {{0.50f, 0.50f, 0.17f, 0.1f},  {0.74f, 0.42f, 0.15f, 0.9f}, {0.28f, 0.38f, 0.15f, 1.7f},
                                   {0.60f, 0.75f, 0.15f, 2.3f},  {0.33f, 0.70f, 0.14f, 0.5f}, {0.77f, 0.68f, 0.12f, 1.2f},
                                   {0.52f, 0.24f, 0.14f, 2.9f},  {0.20f, 0.56f, 0.11f, 2.0f}, {0.78f, 0.20f, 0.10f, 0.3f}};
  return Draw(size, size, [](float u, float v) {
    for (const Flower& f : flowers) {
      const float dx = u - f.x, dy = v - f.y, r = std::hypot(dx, dy) / f.radius;
      // Five petals, with the outline between 0.55 and 1 times the flower's radius. Where atan2
      // jumps by a full turn the cosine only changes sign, and the absolute value hides that, so
      // no seam shows.
      const float petals = 0.55f + 0.45f * std::fabs(std::cos(2.5f * (std::atan2(dy, dx) + f.turn)));
      if (r >= petals) continue;
      if (r < 0.2f) return Pack({245, 205, 90});
      // Dividing by the outline's radius in this direction makes the pink reach its full strength
      // exactly at the edge, in the notches as well as at the tips.
      return Pack(Mix({253, 240, 244}, {236, 128, 168}, SmoothStep(0.2f, 1.0f, r / petals)));
    }
    for (const float side : {-1.0f, 1.0f}) {  // the leaves, out from the middle towards two corners
      // Coordinates along and across a diagonal, 0.7071 being the cosine of 45 degrees. v runs
      // downwards, so the leaves point to the two lower corners; they are tested after the flowers
      // and thus lie behind them.
      const float along = ((u - 0.5f) * side + (v - 0.5f)) * 0.7071f, across = ((u - 0.5f) - side * (v - 0.5f)) * 0.7071f;
      if (along > 0.1f && along < 0.48f && std::fabs(across) < 0.07f * std::sin((along - 0.1f) / 0.38f * 3.1415927f))
        return Pack({80, 130, 55});
    }
    return Pack({236, 160, 185}, 0.0f);  // the colour bleeds into the edges
  });
}

Picture WaterfallPicture(UINT size) {
  // Falling water: thin bright streaks across, slowly broken up along the fall; it tiles both ways.
  return Draw(size, size, [](float u, float v) {
    // 48 cells across against 3 along make streaks 16 times as long as wide; both scales are
    // multiples of the period 3, as the scales of the sheet noise are of 2.
    const float streak = 0.5f + 0.5f * Fractal(u * 48.0f, v * 3.0f, 3, 201, 3);
    const float sheet = 0.5f + 0.5f * Fractal(u * 12.0f, v * 2.0f, 2, 202, 2);
    const float white = SmoothStep(0.35f, 0.8f, 0.65f * streak + 0.35f * sheet);
    const Rgb c = Mix({150, 185, 195}, {248, 252, 252}, white);
    // Alpha follows whiteness, from 150 to 250, so the thin parts of the fall let more show
    // through than the bright streaks.
    return Pack(c, 150.0f + 100.0f * white);
  });
}

Picture FoamPicture(UINT size) {
  return Draw(size, size, [](float u, float v) { return Pack(Scale(Rgb{235, 240, 240}, 0.85f + 0.15f * Tile(u, v, 8, 3, 211))); });
}

Picture FoamAlphaPicture(UINT size) {
  return Draw(size, size, [](float u, float v) {
    // Noise below 0.35 leaves clear gaps and noise above 0.7 is solid foam; the colour stays white
    // throughout and only alpha carries the pattern.
    const float a = SmoothStep(0.35f, 0.7f, Tile(u, v, 6, 4, 221));
    return Pack({255, 255, 255}, a * 255.0f);
  });
}

Picture RayPicture(UINT width, UINT height) {
  return Draw(width, height, [](float u, float v) {
    const float across = std::pow(std::sin(u * 3.1415927f), 2.0f);
    // The second step has its limits reversed, so it falls: 1 up to v = 0.6 and 0 at v = 1. The
    // ray thus fades in over the first quarter, and the squared sine takes it to nothing at both
    // sides.
    const float along = SmoothStep(0.0f, 0.25f, v) * SmoothStep(1.0f, 0.6f, v);
    return Pack({255, 245, 215}, 255.0f * across * along);
  });
}

Picture RayDustPicture(UINT width, UINT height) {
  return Draw(width, height, [](float u, float v) {
    const float streaks = 0.5f + 0.5f * Fractal(u * 6.0f, v * 1.5f, 3, 501);
    // Reversed limits again: a mote is full within 0.02 cells of its point and gone beyond 0.09.
    const float motes = SmoothStep(0.09f, 0.02f, CellDistance(u * 6.0f, v * 24.0f, 502));
    // The terms can add up to 1.25, hence the cap. The result goes into both colour and alpha.
    const float light = std::min(1.0f, 0.45f + 0.45f * streaks + 0.35f * motes);
    return Pack({255.0f * light, 250.0f * light, 235.0f * light}, 255.0f * light);
  });
}

// Sky colour in direction d, with z up. d must have unit length, because d.z is read as the sine
// of the elevation; sun must have it too for the glow to peak at 1.
D3DCOLOR SkyColour(const D3DXVECTOR3& d, const D3DXVECTOR3& sun) {
  const float elevation = d.z;
  Rgb c;
  if (elevation < 0.0f) {
    // Starts from the same horizon colour as the upper half, so the two meet without a line at z =
    // 0.
    c = Mix({200, 215, 225}, {120, 130, 120}, SmoothStep(0.0f, 0.3f, -elevation));
  } else {
    // The exponent below 1 brings the blue in quickly: at z = 0.3 the blend is already about 0.49.
    c = Mix({200, 215, 225}, {80, 130, 200}, std::pow(Clamp01(elevation), 0.6f));
    // Clouds on a plane above the viewer: the direction meets it at (x, y) / z.
    const float scale = 1.0f / std::max(elevation, 0.08f);
    // The floor of 0.08 on the elevation keeps these coordinates finite near the horizon, where
    // the cloud plane recedes to infinity.
    const float cx = d.x * scale * 1.5f, cy = d.y * scale * 1.5f;
    const float cloud = SmoothStep(0.1f, 0.5f, Fractal(cx, cy, 5, 401) + 0.15f);
    const float underside = 0.75f + 0.25f * SmoothStep(-0.2f, 0.4f, Fractal(cx + 0.3f, cy + 0.3f, 3, 402));
    // Clouds fade out between elevations 0.3 and 0.04, before their stretched pattern would show
    // at the horizon.
    c = Mix(c, Scale({245, 245, 245}, underside), cloud * SmoothStep(0.04f, 0.3f, elevation) * 0.9f);
  }
  // The max matters: an even power of a negative dot product is positive, so without it a second
  // glow would appear opposite the sun.
  const float glow = std::pow(std::max(0.0f, D3DXVec3Dot(&d, &sun)), 64.0f);
  c = Mix(c, {255, 245, 220}, glow * 0.8f);
  return Pack(c);
}

Picture SkyPanorama(UINT width, UINT height, const D3DXVECTOR3& sun) {
  return Draw(width, height, [&](float u, float v) {
    const float azimuth = u * 6.2831853f;
    // Rows run from the zenith at v = 0 down to kPanoramaLowestElevation, in degrees, at v = 1.
    // The azimuth makes a full turn from +x towards +y, so the left and right edges meet.
    const float elevation = D3DXToRadian(90.0f - v * (90.0f - kPanoramaLowestElevation));
    const D3DXVECTOR3 d(std::cos(azimuth) * std::cos(elevation), std::sin(azimuth) * std::cos(elevation),
                        std::sin(elevation));
    return SkyColour(d, sun);
  });
}

Picture HalfSize(const Picture& picture) {
  Picture half = Blank(std::max(1u, picture.width / 2), std::max(1u, picture.height / 2));
  for (UINT y = 0; y < half.height; ++y)
    for (UINT x = 0; x < half.width; ++x) {
      uint32_t sum[4] = {};
      for (UINT k = 0; k < 4; ++k) {
        // k walks the 2 x 2 block. The clamp serves a side of length 1, which stays 1 and counts
        // its only row or column twice. Colour is averaged without regard to alpha, so transparent
        // texels weigh in fully, which is why the cut-out pictures give them a matching colour.
        const D3DCOLOR c = picture.At(std::min(2 * x + (k & 1), picture.width - 1), std::min(2 * y + (k >> 1), picture.height - 1));
        for (int i = 0; i < 4; ++i) sum[i] += (c >> (8 * i)) & 0xFF;
      }
      D3DCOLOR out = 0;
      // Adding 2 rounds the quarter to the nearest value: a sum of 7 gives 2, not 1, so repeated
      // halving does not steadily darken the picture.
      for (int i = 0; i < 4; ++i) out |= ((sum[i] + 2) / 4) << (8 * i);
      half.At(x, y) = out;
    }
  return half;
}

std::vector<Picture> SkyCube(UINT size, const D3DXVECTOR3& sun) {
  std::vector<Picture> faces;
  for (int face = 0; face < 6; ++face)
    faces.push_back(Draw(size, size, [&](float u, float v) {
      const float s = 2.0f * u - 1.0f, t = 2.0f * v - 1.0f;
      D3DXVECTOR3 d;
      // Faces in Direct3D cube map order, +x, -x, +y, -y, +z, -z, each with Direct3D's orientation
      // of s and t. The order of the returned list and these signs belong together; since z is up,
      // face 4 holds the zenith.
      switch (face) {
        case 0: d = {1, -t, -s}; break;
        case 1: d = {-1, -t, s}; break;
        case 2: d = {s, 1, t}; break;
        case 3: d = {s, -1, -t}; break;
        case 4: d = {s, -t, 1}; break;
        default: d = {-s, -t, -1}; break;
      }
      // The raw vector is up to 1.73 long at a corner, while SkyColour needs unit length.
      D3DXVec3Normalize(&d, &d);
      return SkyColour(d, sun);
    }));
  return faces;
}

Picture WaterNormalPicture(UINT size) {
  // Four cells with period 4, so the samples one step beyond an edge read the opposite side and
  // the normals tile.
  auto Height = [](float u, float v) { return Fractal(u * 4.0f, v * 4.0f, 4, 501, 4, 0.45f); };
  // The height differences below are not divided by the step, so strength goes with size: doubling
  // the size roughly halves the slopes.
  const float step = 1.0f / float(size), strength = 6.0f;
  return Draw(size, size, [&](float u, float v) {
    const float dx = (Height(u + step, v) - Height(u - step, v)) * strength;
    const float dy = (Height(u, v + step) - Height(u, v - step)) * strength;
    D3DXVECTOR3 n(-dx, -dy, 1.0f);
    D3DXVec3Normalize(&n, &n);
    // Maps each component from [-1, 1] to [0, 255]; a flat spot (0, 0, 1) becomes (128, 128, 255).
    return Pack({(n.x * 0.5f + 0.5f) * 255.0f, (n.y * 0.5f + 0.5f) * 255.0f, (n.z * 0.5f + 0.5f) * 255.0f});
  });
}

Picture KoiPicture(UINT width, UINT height, int pattern) {
  // Patterns are 7 seeds apart, so the spots' seed + 1 never equals another pattern's base seed.
  const uint32_t seed = 600U + uint32_t(pattern) * 7U;
  return Draw(width, height, [&](float u, float v) {
    const float n = 0.5f + 0.5f * Fractal(u * 5.0f, v * 3.0f, 3, seed, 3);
    const float spots = 0.5f + 0.5f * Fractal(u * 9.0f, v * 5.0f, 2, seed + 1, 5);
    Rgb c = {240, 238, 230};
    if (pattern % 3 != 2) c = Mix(c, {235, 110, 30}, SmoothStep(0.45f, 0.55f, n));
    // Black goes over the orange. Pattern 0 has orange only, 1 and 3 have both, and 2 has black
    // only.
    if (pattern % 2 == 1 || pattern == 2) c = Mix(c, {25, 25, 28}, SmoothStep(0.68f, 0.74f, spots));
    // Paleness begins 0.35 from the back, at v = 0.15 and 0.85, and covers up to 70% of the
    // markings at the edges.
    const float belly = SmoothStep(0.35f, 0.5f, std::fabs(v - 0.5f));  // v = 0.5 is the back
    return Pack(Mix(c, {235, 232, 220}, belly * 0.7f));
  });
}

}  // namespace garden
