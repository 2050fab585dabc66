// The garden's images, drawn from code: tileable surface textures, leaf atlases with alpha, the sky (panorama and cube faces from one sky function), the water's normal map and the koi
// skins. Every picture depends only on its arguments.
#pragma once

#include <d3dx9.h>

#include <vector>

#include "ScenePackBuilder.h"

namespace garden {

using scenepack::Picture;

// Opaque surface textures, tileable.
enum class Surface { Grass, PondFloor, Stone, Rock, WoodRed, WoodGrey, Bark, Bamboo, Roof, Mountain, Water, Plaster, Granite };
Picture SurfacePicture(Surface kind, UINT size);

// Leaf cards: leaves of one kind scattered over a transparent background.
enum class Foliage { Maple, Broadleaf, Needles, Cypress, Heather, Fern, BambooLeaves, Blossom, Box };
Picture FoliagePicture(Foliage kind, UINT size);
// The mip chain of an alpha-tested picture below level 0: each level the 2 x 2 average of the one
// above, its alpha then scaled so that the share of texels at or over alphaRef stays that of level 0.
std::vector<Picture> CoverageMips(const Picture& top, int alphaRef);
// The share of the picture's texels whose alpha is at least alphaRef.
float AlphaCoverage(const Picture& picture, int alphaRef);
// One leaf filling the picture (the falling and drifting leaves).
Picture SingleLeafPicture(UINT size, float hue);
// A spray of blossoms filling the picture (what the flowering trees shed).
Picture BlossomSprayPicture(UINT size);

// The waterfall sheet (streaks with alpha), the foam colour and the foam's alpha map, a sun ray.
Picture WaterfallPicture(UINT size);
Picture FoamPicture(UINT size);
Picture FoamAlphaPicture(UINT size);
Picture RayPicture(UINT width, UINT height);
// The dust a sun ray's light catches: faint streaks along the shaft and bright motes.
Picture RayDustPicture(UINT width, UINT height);

// The sky seen along a direction (z up): haze at the horizon, blue zenith, cumulus, warm sun glow.
D3DCOLOR SkyColour(const D3DXVECTOR3& direction, const D3DXVECTOR3& sun);
// The panorama that the sky box's dome maps: u is the azimuth (x towards +x at u = 0, turning
// towards +y), v runs from the zenith (0) to 10 degrees below the horizon (1).
Picture SkyPanorama(UINT width, UINT height, const D3DXVECTOR3& sun);
constexpr float kPanoramaLowestElevation = -10.0f;  // degrees at v = 1
// Half-size copy (2 x 2 box average).
Picture HalfSize(const Picture& picture);
// The six faces +X, -X, +Y, -Y, +Z, -Z of a cube map of the same sky, in the cube map's directions.
std::vector<Picture> SkyCube(UINT size, const D3DXVECTOR3& sun);

// A tileable normal map of small water waves, RGB = normal * 0.5 + 0.5 (z out of the surface).
Picture WaterNormalPicture(UINT size);

// A koi skin: u along the body (0 nose, 1 tail), v around it; white, orange and black patches.
Picture KoiPicture(UINT width, UINT height, int pattern);

}  // namespace garden
