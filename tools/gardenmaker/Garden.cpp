// The garden archive: a walled water garden around a pond fed by a waterfall, with bridges, a moon
// gate, a pavilion, rocks and plants, the sun-ray billboards, the shadow boxes, the leaf markers and
// templates, one sun and 22 camera flights.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "Archives.h"
#include "Framing.h"
#include "LightMaps.h"
#include "Meshes.h"
#include "Noise.h"
#include "Pictures.h"

namespace garden {

namespace {

constexpr uint32_t kFvfLit = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;                   // 0x212
constexpr uint32_t kFvfPlain = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;                 // 0x112
constexpr uint32_t kFvfColoured = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2;  // 0x252
constexpr uint32_t kFvfBare = D3DFVF_XYZ | D3DFVF_NORMAL;                                // 0x12
constexpr float kExtent = 3000.0f;  // the ground covers [-kExtent, kExtent]^2 (centimetres)
constexpr float kSunDistance = 60000.0f;
constexpr UINT kObjectAtlas = 1024, kGroundAtlas = 1024;
// The ground's grid: kGroundCells cells each way over [-kExtent, kExtent]^2.
constexpr int kGroundCells = 100;
constexpr float kGroundCell = 2 * kExtent / kGroundCells;
// The gorge the stream comes down from the waterfall, on the ground's own grid: its steep banks
// take a finer light map of their own.
constexpr float kGorgeX0 = -840.0f, kGorgeX1 = 840.0f, kGorgeY0 = 1620.0f;


// The leaf cards' materials, their atlases and the alpha test they are drawn with.
struct LeafMaterial {
  const char* material;
  const char* image;
  Foliage kind;
  int alphaRef;
};
constexpr LeafMaterial kLeafMaterials[] = {
    {"MapleLeaves", "Maple.dds", Foliage::Maple, 150},          {"BroadLeaves", "Broadleaf.dds", Foliage::Broadleaf, 150},
    {"PineNeedles", "Needles.dds", Foliage::Needles, 200},      {"CypressLeaves", "Cypress.dds", Foliage::Cypress, 200},
    {"HeatherFlowers", "Heather.dds", Foliage::Heather, 150},   {"FernFronds", "Fern.dds", Foliage::Fern, 150},
    {"BambooLeaves", "BambooLeaves.dds", Foliage::BambooLeaves, 150}, {"VellinBlossom", "Blossom.dds", Foliage::Blossom, 150},
    {"BoxLeaves", "Box.dds", Foliage::Box, 200}};

std::string Numbered(const char* format, int n) {
  char text[64];
  std::snprintf(text, sizeof(text), format, n);
  return text;
}

D3DXMATRIX Place(float x, float y, float z, float turn = 0.0f, float scale = 1.0f) {
  D3DXMATRIX s, r, t;
  D3DXMatrixScaling(&s, scale, scale, scale);
  D3DXMatrixRotationZ(&r, turn);
  D3DXMatrixTranslation(&t, x, y, z);
  return s * r * t;
}

// The water: a pond (an ellipse) and the stream that feeds it, coming straight down from the
// waterfall in the north with a gentle swing. Each distance is below 1 inside. The surface lies
// low enough that the fish, which keep between 90 and 110 under z = 0, swim 30 to 50 under it.
constexpr float kStreamTop = 2380.0f, kStreamFoot = 950.0f, kStreamHalfWidth = 160.0f;
constexpr float kWaterLevel = -60.0f;
constexpr float kFallTop = 300.0f;  // the waterfall drops from here to the water
// The channel that feeds the fall runs level through the hill from kChannelEnd south to the lip's
// edge at kLipY; the rock face stands kRecess behind that edge, under the lip.
constexpr float kLipY = 2400.0f, kChannelEnd = 2780.0f, kChannelHalfWidth = 150.0f, kRecess = 140.0f;

float PondDistance(float x, float y) {
  return std::hypot(x / 1300.0f, y / 1150.0f) + 0.05f * Fractal(x / 700.0f, y / 700.0f, 2, 7);
}
float StreamCentre(float y) { return 50.0f * std::sin((y - kStreamFoot) / 380.0f); }
// The fall's line across the garden.
const float kFallX = 50.0f * std::sin((kLipY - kStreamFoot) / 380.0f);
float StreamDistance(float x, float y) {
  const float beyond = std::max(0.0f, y - kStreamTop) + std::max(0.0f, kStreamFoot - y);
  return std::hypot((x - StreamCentre(y)) / kStreamHalfWidth, beyond / 60.0f);
}

// The land without the water cut into it: rolling ground, higher away from the pond, and the hill
// the stream comes down from.
float LandHeight(float x, float y) {
  const float rolling = 60.0f * Fractal(x / 1500.0f, y / 1500.0f, 3, 5) + 40.0f;
  const float rise = SmoothStep(1.0f, 2.4f, PondDistance(x, y)) * 120.0f;
  const float north = SmoothStep(2000.0f, 2550.0f, y) * (kFallTop + 20.0f);
  return 20.0f + rolling + rise + north;
}

float GroundHeight(float x, float y) {
  // 0 in the water, 1 on land; the stream's banks are steeper where the hill is high.
  const float hill = SmoothStep(1900.0f, 2400.0f, y);  // the valley opens wider up the hill
  const float bank =
      std::min(SmoothStep(0.84f, 1.12f, PondDistance(x, y)), SmoothStep(0.9f, 1.7f + 2.5f * hill, StreamDistance(x, y)));
  // The land near the water is carved down with it, so the banks stay low over the surface.
  const float shore = std::max(SmoothStep(1.9f, 1.05f, PondDistance(x, y)), SmoothStep(4.0f, 1.6f, StreamDistance(x, y)));
  const float carved = Lerp(-320.0f, LandHeight(x, y) + kWaterLevel * shore, bank);
  // The channel's cut through the hill, below its stone bed, with the walls along it.
  const float cut = SmoothStep(kChannelHalfWidth + 160.0f, kChannelHalfWidth + 60.0f, std::fabs(x - kFallX)) *
                    SmoothStep(kLipY, kLipY + 60.0f, y) * SmoothStep(kChannelEnd + 120.0f, kChannelEnd + 40.0f, y);
  return std::min(carved, Lerp(carved, kFallTop - 60.0f, cut));
}
// The ground, or the water's surface where the ground lies under it.
float DryHeight(float x, float y) { return std::max(GroundHeight(x, y), kWaterLevel); }

// The floor under the water: deepest in the middle of the pond, shallow in the stream.
float FloorHeight(float x, float y) {
  const float pond = -175.0f - 25.0f * SmoothStep(0.9f, 0.3f, PondDistance(x, y));
  const float stream = SmoothStep(-0.3f, 0.3f, PondDistance(x, y) - StreamDistance(x, y));
  return Lerp(pond, -150.0f, stream) + 10.0f * Fractal(x / 300, y / 300, 2, 9);
}

// Catmull-Rom through the points, t in [0, 1] over the whole path.
D3DXVECTOR3 Spline(const std::vector<D3DXVECTOR3>& p, float t) {
  const int segments = int(p.size()) - 1;
  const float s = std::min(t * float(segments), float(segments) - 1e-4f);
  const int i = int(s);
  const float f = s - float(i);
  const D3DXVECTOR3& p0 = p[std::max(i - 1, 0)];
  const D3DXVECTOR3& p3 = p[std::min(i + 2, segments)];
  D3DXVECTOR3 out;
  D3DXVec3CatmullRom(&out, &p0, &p[i], &p[i + 1], &p3, f);
  return out;
}

class GardenBuilder {
 public:
  GardenBuilder(IDirect3DDevice9* device, const std::string& workPath)
      : m_Content(device, &m_Scene, workPath), m_Random(2024) {}

  ScenePack::Scene Build(bool* ok) {
    Images();
    Ground();
    WaterAndWaterfall();
    Structures();
    Enclosure();
    Stones();
    Plants();
    SunRays();
    ShadowBoxes();
    LeafMarkers();
    ReflectionOnly();
    Sun();
    AddOccluders();
    Cameras();
    BakeLight();
    Materials();
    WriteMeshes();
    SetWhiteAmbient(&m_Scene);
    *ok = !m_Content.Failed();
    return std::move(m_Scene);
  }

 private:
  // ---- images and materials ----
  void Images() {
    const UINT s = 256;
    m_Content.AddDds("Grass.dds", SurfacePicture(Surface::Grass, s), D3DFMT_DXT1);
    m_Content.AddDds("PondFloor.dds", SurfacePicture(Surface::PondFloor, s), D3DFMT_DXT1);
    m_Content.AddDds("Stone.dds", SurfacePicture(Surface::Stone, s), D3DFMT_DXT1);
    m_Content.AddDds("Rock.dds", SurfacePicture(Surface::Rock, s), D3DFMT_DXT1);
    m_Content.AddDds("WoodRed.dds", SurfacePicture(Surface::WoodRed, s), D3DFMT_DXT1);
    m_Content.AddDds("WoodGrey.dds", SurfacePicture(Surface::WoodGrey, s), D3DFMT_DXT1);
    m_Content.AddDds("Bark.dds", SurfacePicture(Surface::Bark, s), D3DFMT_DXT1);
    m_Content.AddDds("Bamboo.dds", SurfacePicture(Surface::Bamboo, s), D3DFMT_DXT1);
    m_Content.AddDds("Roof.dds", SurfacePicture(Surface::Roof, s), D3DFMT_DXT1);
    m_Content.AddDds("Mountain.dds", SurfacePicture(Surface::Mountain, s), D3DFMT_DXT1);
    m_Content.AddDds("Water.dds", SurfacePicture(Surface::Water, s), D3DFMT_DXT1);
    m_Content.AddDds("Plaster.dds", SurfacePicture(Surface::Plaster, s), D3DFMT_DXT1);
    m_Content.AddDds("Granite.dds", SurfacePicture(Surface::Granite, s), D3DFMT_DXT1);
    for (const LeafMaterial& f : kLeafMaterials) m_Content.AddAlphaTested(f.image, FoliagePicture(f.kind, s), f.alphaRef);
    m_Content.AddAlphaTested("Blossoms.dds", BlossomSprayPicture(128), 150);
    // The falling blossoms' light: even and bright, whichever way a spray turns as it tumbles.
    m_Content.AddDds("LightBlossoms.dds", Picture{8, 8, std::vector<D3DCOLOR>(64, 0xFFA4A4A0)}, D3DFMT_DXT1);
    m_Content.AddAlphaTested("WaterLeaf.dds", SingleLeafPicture(64, 0.9f), 150);
    m_Content.AddDds("Waterfall.dds", WaterfallPicture(s), D3DFMT_DXT5);
    m_Content.AddDds("Foam.dds", FoamPicture(128), D3DFMT_DXT1);
    // The foam's light: even, a little brighter than the surface (its texture sets run over the card).
    m_Content.AddDds("LightFoam.dds", Picture{8, 8, std::vector<D3DCOLOR>(64, 0xFFA8A8A4)}, D3DFMT_DXT1);
    m_Content.AddDds("FoamAlpha.dds", FoamAlphaPicture(128), D3DFMT_DXT3);
    m_Content.AddDds("Ray.dds", RayPicture(64, 256), D3DFMT_DXT5);
    m_Content.AddDds("RayDust.dds", RayDustPicture(64, 256), D3DFMT_DXT5);
  }

  // Surface material: a diffuse map and a light map on set 1, clamped.
  void Lit(const std::string& name, const std::string& image, const std::string& light = "LightObjects.dds") {
    ScenePack::Material* m = m_Content.AddMaterial(name, 1.0f, 0, false);
    m_Content.AddMap(m, "Diffuse", image, 0, 0);
    m_Content.AddMap(m, "Light", light, 1, kClamp);
  }
  // Foliage: alpha-tested leaf cards seen from both sides.
  void Leafy(const std::string& name, const std::string& image, int alphaRef) {
    ScenePack::Material* m = m_Content.AddMaterial(name, 1.0f, alphaRef, true);
    m_Content.AddMap(m, "DiffuseAlpha", image, 0, 0);
    m_Content.AddMap(m, "Light", "LightObjects.dds", 1, kClamp);
  }

  void Materials() {
    Lit("Grass", "Grass.dds", "LightGround.dds");
    Lit("PondFloor", "PondFloor.dds", "LightGround.dds");
    Lit("GroundStone", "Rock.dds", "LightGround.dds");
    Lit("FarGrass", "Grass.dds");
    Lit("Stone", "Stone.dds");
    Lit("Rock", "Rock.dds");
    Lit("WoodRed", "WoodRed.dds");
    Lit("WoodGrey", "WoodGrey.dds");
    Lit("Bark", "Bark.dds");
    Lit("Bamboo", "Bamboo.dds");
    Lit("Roof", "Roof.dds");
    Lit("Mountain", "Mountain.dds");
    Lit("Plaster", "Plaster.dds");
    Lit("Granite", "Granite.dds");
    for (const LeafMaterial& f : kLeafMaterials) Leafy(f.material, f.image, f.alphaRef);
    ScenePack::Material* blossoms = m_Content.AddMaterial("FallingBlossom", 1.0f, 150, true);
    m_Content.AddMap(blossoms, "DiffuseAlpha", "Blossoms.dds", 0, 0);
    m_Content.AddMap(blossoms, "Light", "LightBlossoms.dds", 1, kClamp);
    Leafy("WaterLeaf", "WaterLeaf.dds", 150);
    // The pond's surface: the water draws it with its own effect and reads this diffuse map.
    ScenePack::Material* water = m_Content.AddMaterial("Water", 1.0f, 0, false);
    m_Content.AddMap(water, "Diffuse", "Water.dds", 0, 0);
    // The fall: the garden trades its diffuse map for the view behind, its depth, the cube and the
    // bump map; a map beyond those would leave no effect to select.
    ScenePack::Material* fall = m_Content.AddMaterial("Waterfall", 1.0f, 10, true);
    m_Content.AddMap(fall, "Diffuse", "Waterfall.dds", 0, 0);
    // The foam: colour, a separate alpha map and a light map (what the two foam effects select on).
    for (const char* name : {"Foam01", "Foam02"}) {
      ScenePack::Material* foam = m_Content.AddMaterial(name, 1.0f, 10, true);
      m_Content.AddMap(foam, "Diffuse", "Foam.dds", 0, 0);
      m_Content.AddMap(foam, "Alpha", "FoamAlpha.dds", 1, 0);
      m_Content.AddMap(foam, "Light", "LightFoam.dds", 1, kClamp);
    }
    // The rays: the shaft and the dust in its light, which select the additive light-shaft effect;
    // the rays' opacity goes to the DiffuseAlpha map.
    ScenePack::Material* ray = m_Content.AddMaterial("SunRay", 1.0f, 10, true);
    m_Content.AddMap(ray, "DiffuseAlpha", "Ray.dds", 0, kClamp);
    m_Content.AddMap(ray, "Diffuse2", "RayDust.dds", 0, 0);
  }

  // ---- objects ----
  ScenePack::GeomObject* Object(const std::string& name, const D3DXMATRIX& placement) {
    ScenePack::GeomObject* object = m_Scene.add_geomobject();
    scenepack::SetObject(object->mutable_object(), name, "Scene Root", {{0, placement}});
    return object;
  }
  void Locator(const std::string& name, float x, float y, float z) { Object(name, Place(x, y, z)); }
  struct PendingMesh {
    std::string name;
    ScenePack::MeshFrame* frame;
    MeshBuilder mesh;
    std::string material;
    uint32_t format;
    D3DXMATRIX placement;
  };
  struct Part {
    MeshBuilder* mesh;
    std::string material;
    uint32_t format;
  };
  // The object's meshes are written once the light maps are baked.
  void Meshes(const std::string& name, const D3DXMATRIX& placement, const std::vector<Part>& parts) {
    ScenePack::MeshFrame* frame = Object(name, placement)->add_meshframe();
    frame->set_time(0);
    for (const Part& part : parts) m_Pending.push_back({name, frame, *part.mesh, part.material, part.format, placement});
  }
  void Solid(const std::string& name, const D3DXMATRIX& placement, MeshBuilder mesh, const std::string& material) {
    Meshes(name, placement, {{&mesh, material, kFvfLit}});
  }

  // ---- light ----
  static bool IsFoliage(const std::string& material) {
    for (const LeafMaterial& f : kLeafMaterials)
      if (material == f.material) return true;
    return false;
  }
  static bool GroundCopy(const std::string& name) {
    return name == "Landscape01_reflect" || name == "Cylinder01_reflect";
  }
  // What throws shadow: the solid garden and the foliage (which lets some light through); not the
  // water, the effects' objects, the leaf templates or the far scenery.
  static bool Occludes(const PendingMesh& p) {
    static const std::set<std::string> clear = {"Water",  "Waterfall", "Foam01",     "Foam02",   "SunRay",
                                                "ShadowBox", "Mountain", "FallingBlossom", "WaterLeaf"};
    return clear.count(p.material) == 0 && !GroundCopy(p.name);
  }
  // Each object's occluders carry its index in m_Occluders, so that a sight test can name it.
  void AddOccluders() {
    for (PendingMesh& p : m_Pending)
      if (Occludes(p)) {
        if (m_Occluders.empty() || m_Occluders.back() != p.name) m_Occluders.push_back(p.name);
        m_Baker.AddOccluder(p.mesh, p.placement, IsFoliage(p.material) ? 0.45f : 0.0f,
                            p.name == "Landscape01" || p.name == "Landscape_bottom01", int(m_Occluders.size()) - 1);
      }
    m_Baker.BuildTree();
  }
  void BakeLight() {
    LightBaker& baker = m_Baker;
    for (PendingMesh& p : m_Pending) {
      const unsigned sets = (p.format & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
      if (p.material == "Foam01" || p.material == "Foam02" || p.material == "FallingBlossom") {  // even light
        for (Vertex& v : p.mesh.Vertices()) {
          v.u1 = v.u0;
          v.v1 = v.v0;
        }
        continue;
      }
      if (sets < 2 || GroundCopy(p.name)) continue;
      if (p.name == "Landscape01") {
        // The ground and, about 2.5 times finer, its gorge share their atlas.
        const bool gorge = p.mesh.Charts().front().columns != kGroundCells + 1;
        baker.AddReceiver(&p.mesh, p.placement, 1, gorge ? 1.0f / 4.25f : 1.0f / 10, false, int(kGroundAtlas));
        continue;
      }
      baker.AddReceiver(&p.mesh, p.placement, 0, IsFoliage(p.material) ? 1.0f / 30 : 1.0f / 14,
                        IsFoliage(p.material) || p.material == "WaterLeaf");
    }
    const std::vector<Picture> atlases = baker.Bake({kObjectAtlas, kGroundAtlas});
    m_Content.AddDds("LightObjects.dds", atlases[0], D3DFMT_DXT1);
    m_Content.AddDds("LightGround.dds", atlases[1], D3DFMT_DXT1);
    // The coarse copies of the ground read the ground's map where they lie: its chart's corners
    // span the whole ground.
    const std::vector<Vertex>& ground = m_Pending.front().mesh.Vertices();
    const Vertex &low = ground.front(), &high = ground[size_t(kGroundCells + 1) * (kGroundCells + 1) - 1];
    for (PendingMesh& p : m_Pending)
      if (GroundCopy(p.name))
        for (Vertex& v : p.mesh.Vertices()) {
          v.u1 = Lerp(low.u1, high.u1, (v.position.x + kExtent) / (2 * kExtent));
          v.v1 = Lerp(low.v1, high.v1, (v.position.y + kExtent) / (2 * kExtent));
        }
  }
  // How stony the ground is at each point of its grid: stone where it is steep and where it meets
  // the water, grass elsewhere, softened over each point's neighbours, so that no lone point makes a
  // speck of stone or a notch in the edge. The ground and its gorge read the same values where they
  // meet.
  std::vector<float> GroundStoniness() const {
    const std::vector<Vertex>& ground = m_Pending.front().mesh.Vertices();
    const int n = kGroundCells + 1;
    std::vector<float> stony;
    for (int k = 0; k < n * n; ++k) {
      const Vertex& v = ground[size_t(k)];
      const float steep = SmoothStep(0.8f, 0.64f, v.normal.z);
      const float shore = SmoothStep(kWaterLevel + 24.0f, kWaterLevel + 4.0f, v.position.z);
      stony.push_back(std::max(steep, shore) + 0.3f * Fractal(v.position.x / 300.0f, v.position.y / 300.0f, 2, 31));
    }
    std::vector<float> soft = stony;
    for (int j = 1; j + 1 < n; ++j)
      for (int i = 1; i + 1 < n; ++i) {
        float sum = 0.0f;
        for (int dj = -1; dj <= 1; ++dj)
          for (int di = -1; di <= 1; ++di) sum += stony[size_t((j + dj) * n + i + di)] * (di || dj ? 1.0f : 2.0f);
        soft[size_t(j * n + i)] = sum / 10.0f;
      }
    return soft;
  }
  void WriteMeshes() {
    const std::vector<float> stoniness = GroundStoniness();
    // The ground and its gorge go into one grass and one stone mesh: they share material and atlas.
    MeshBuilder grass, stone;
    for (const PendingMesh& p : m_Pending) {
      if (p.name != "Landscape01") {
        p.mesh.Write(p.frame->add_mesh(), p.material, p.format);
        continue;
      }
      // The edge between grass and stone follows a smooth, noisy line cut through the triangles.
      std::vector<float> soft;
      for (const Vertex& v : p.mesh.Vertices()) {
        const int i = std::clamp(int(std::lround((v.position.x + kExtent) / kGroundCell)), 0, kGroundCells);
        const int j = std::clamp(int(std::lround((v.position.y + kExtent) / kGroundCell)), 0, kGroundCells);
        soft.push_back(stoniness[size_t(j * (kGroundCells + 1) + i)]);
      }
      MeshBuilder below, above;
      p.mesh.SplitAt(soft, 0.5f, &below, &above);
      Append(below, &grass);
      Append(above, &stone);
    }
    const PendingMesh& ground = m_Pending.front();
    grass.Write(ground.frame->add_mesh(), ground.material, ground.format);
    stone.Write(ground.frame->add_mesh(), "GroundStone", ground.format);
  }
  // Adds the vertices and triangles of `from` to `to`.
  static void Append(const MeshBuilder& from, MeshBuilder* to) {
    const uint16_t first = uint16_t(to->VertexCount());
    for (const Vertex& v : from.Vertices()) to->Add(v);
    const std::vector<uint16_t>& index = from.Indices();
    for (size_t i = 0; i + 2 < index.size(); i += 3)  // stored the other way round, as Triangle stores them
      to->Triangle(uint16_t(first + index[i]), uint16_t(first + index[i + 2]), uint16_t(first + index[i + 1]));
  }

  // The ground is the first mesh made: the light maps' copies and the stoniness read it.
  void Ground() {
    MeshBuilder field;
    field.Field(-kExtent, -kExtent, kExtent, kExtent, kGroundCells, kGroundCells, 400.0f, GroundHeight);
    // The gorge is cut out of the ground and made again on the same grid, so that the two meet
    // vertex for vertex.
    auto InGorge = [](const Vertex& a, const Vertex& b, const Vertex& c) {
      const D3DXVECTOR3 middle = (a.position + b.position + c.position) / 3.0f;
      return middle.x > kGorgeX0 && middle.x < kGorgeX1 && middle.y > kGorgeY0;
    };
    MeshBuilder land = field.Subset([&](const Vertex& a, const Vertex& b, const Vertex& c) { return !InGorge(a, b, c); });
    land.AddChart(0, kGroundCells + 1, kGroundCells + 1);
    MeshBuilder gorge;
    gorge.Field(kGorgeX0, kGorgeY0, kGorgeX1, kExtent, int((kGorgeX1 - kGorgeX0) / kGroundCell),
                int((kExtent - kGorgeY0) / kGroundCell), 400.0f, GroundHeight);
    Meshes("Landscape01", scenepack::Identity(), {{&land, "Grass", kFvfLit}, {&gorge, "Grass", kFvfLit}});
    MeshBuilder floor;
    floor.Field(-1450, -1300, 1450, kStreamTop + 60, 36, 46, 300.0f, FloorHeight);
    Meshes("Landscape_bottom01", scenepack::Identity(), {{&floor, "PondFloor", kFvfLit}});
  }

  void WaterAndWaterfall() {
    MeshBuilder water;
    // Up to the rock face behind the fall, under the lip.
    water.Field(-1500, -1350, 1500, kStreamTop + 160, 30, 40, 500.0f, [](float, float) { return 0.0f; });
    // The water takes its plane from the object's place.
    Meshes("Water01", Place(0, 0, kWaterLevel), {{&water, "Water", kFvfPlain}});

    // The fall: the channel's water running south over the lip and falling from its edge in an arc
    // to the pool, as one sheet. Its texture runs down with the flow, 7 m to a repeat (so the
    // scrolled normal map moves at the speed of falling water) and 40 cm across (tall streaks).
    const float x0 = kFallX, lipEdge = kLipY;
    std::vector<D3DXVECTOR2> profile;  // (y, z) along the flow
    for (int k = 0; k <= 4; ++k) profile.push_back({Lerp(kChannelEnd - 30.0f, lipEdge + 20.0f, float(k) / 4), kFallTop + 6});
    const float launch = 120.0f, gravity = 981.0f, drop = kFallTop + 6 - (kWaterLevel - 6);
    const float flight = std::sqrt(2.0f * drop / gravity);
    for (int k = 0; k <= 14; ++k) {
      const float t = flight * float(k) / 14;
      profile.push_back({lipEdge - launch * t, kFallTop + 6 - 0.5f * gravity * t * t});
    }
    const D3DXVECTOR3 middle(x0, 0.5f * (profile.front().x + profile.back().x), 0.5f * (profile.front().y + profile.back().y));
    MeshBuilder fall;
    const int columns = 10;
    float along = 0.0f;
    for (size_t j = 0; j < profile.size(); ++j) {
      if (j) {
        const D3DXVECTOR2 step = profile[j] - profile[j - 1];
        along += D3DXVec2Length(&step);
      }
      const D3DXVECTOR2 tangent = profile[std::min(j + 1, profile.size() - 1)] - profile[j ? j - 1 : 0];
      D3DXVECTOR3 normal(0, tangent.y, -tangent.x);
      D3DXVec3Normalize(&normal, &normal);
      // A little wider as it falls.
      const float half = kChannelHalfWidth - 10.0f + 0.06f * std::max(0.0f, kFallTop - profile[j].y);
      for (int i = 0; i <= columns; ++i) {
        const float u = float(i) / columns;
        Vertex vertex;
        vertex.position = D3DXVECTOR3((u - 0.5f) * 2.0f * half, profile[j].x, profile[j].y) - middle;
        vertex.normal = normal;
        vertex.u0 = vertex.position.x / 40.0f;
        vertex.v0 = along / 700.0f;
        fall.Add(vertex);
      }
    }
    for (int j = 0; j + 1 < int(profile.size()); ++j)
      for (int i = 0; i < columns; ++i) {
        const uint16_t a = uint16_t(j * (columns + 1) + i);
        fall.Quad(uint16_t(a + columns + 1), uint16_t(a + columns + 2), uint16_t(a + 1), a);
      }
    fall.AddChart(0, columns + 1, int(profile.size()));
    Meshes("Waterfall01", Place(middle.x, middle.y, middle.z), {{&fall, "Waterfall", kFvfLit}});

    // Foam where the fall meets the pool: a flat ring of it and a splash standing across it.
    const float footY = profile.back().x;
    MeshBuilder pool;
    pool.FlatCard(scenepack::Identity(), 2.0f * kChannelHalfWidth + 80.0f, 220);
    Meshes("WaterfallFoam01", Place(x0, footY - 20.0f, kWaterLevel + 2), {{&pool, "Foam01", kFvfLit}});
    MeshBuilder splash;
    splash.Card(scenepack::Identity(), 2.0f * kChannelHalfWidth + 40.0f, 70);
    Meshes("WaterfallFoam02", Place(x0, footY - 15.0f, kWaterLevel - 10), {{&splash, "Foam02", kFvfLit}});
    Locator("Dummy_sound_waterfall01", x0, footY, kWaterLevel + 60);

    // What the fall shows behind it (the refracted stone): the lip, a slab that the channel's bed
    // runs out to, overhanging a rock face well back under it, and the pool's stone floor.
    MeshBuilder crest;
    crest.Box(Place(0, 0.5f * (kChannelEnd - lipEdge) + 20.0f, 0), 2.0f * kChannelHalfWidth + 100.0f,
              kChannelEnd - lipEdge + 40.0f, 45.0f, 150);
    crest.Box(Place(0, kChannelEnd - lipEdge + 20.0f, 0), 2.0f * kChannelHalfWidth + 100.0f, 40, 70.0f, 150);
    const float face = lipEdge + kRecess;
    for (int k = 0; k < 6; ++k) {
      const float x = (float(k) - 2.5f) * 85.0f, height = 150.0f + 25.0f * float(k % 3);
      crest.Lump(Place(x, face + 45.0f - lipEdge, kWaterLevel - 40.0f - (kFallTop - 45.0f) + height), 70, 55,
                 height, 0.25f, 40U + uint32_t(k), 120);
    }
    crest.Box(Place(0, face + 90.0f - lipEdge, kWaterLevel - 60.0f - (kFallTop - 45.0f)), 2.0f * kChannelHalfWidth + 160.0f,
              60, kFallTop + 40.0f - kWaterLevel, 150);
    crest.Box(Place(0, 0.5f * kRecess - 60.0f, kWaterLevel - 45.0f - (kFallTop - 45.0f)), 2.0f * kChannelHalfWidth + 200.0f,
              kRecess + 200.0f, 20, 150);
    Solid("Stonewall01", Place(x0, lipEdge, kFallTop - 45.0f), crest, "Rock");
    // The rock holding the hill on either side of the channel and the fall.
    MeshBuilder sides;
    for (float side : {-1.0f, 1.0f})
      sides.Box(Place(side * (kChannelHalfWidth + 50.0f), 0.5f * (kChannelEnd + lipEdge) - lipEdge + 40.0f, 0), 60,
                kChannelEnd - lipEdge + 100.0f, kFallTop + 50.0f - kWaterLevel + 80.0f, 150);
    Solid("Stone_wall02", Place(x0, lipEdge, kWaterLevel - 80.0f), sides, "Rock");
  }

  // A red wooden bridge from (x0, y0) to (x1, y1), its deck `base` above the water at the ends.
  void Bridge(const std::string& name, float x0, float y0, float x1, float y1, float arch, float base) {
    const float length = std::hypot(x1 - x0, y1 - y0), turn = std::atan2(y1 - y0, x1 - x0);
    MeshBuilder deck;
    const int pieces = 12;
    for (int i = 0; i < pieces; ++i) {
      const float t0 = float(i) / pieces, t1 = float(i + 1) / pieces;
      const float z0 = 40.0f + arch * std::sin(3.1415927f * t0), z1 = 40.0f + arch * std::sin(3.1415927f * t1);
      D3DXMATRIX tilt;
      D3DXMatrixRotationY(&tilt, -std::atan2(z1 - z0, length / pieces));
      const float piece = std::hypot(length / pieces, z1 - z0) + 2.0f;
      deck.Box(tilt * Place((t0 + t1) * 0.5f * length - length / 2, 0, (z0 + z1) * 0.5f), piece, 200, 12, 120);
      for (float side : {-95.0f, 95.0f}) {
        deck.Box(Place((t0 + t1) * 0.5f * length - length / 2, side, (z0 + z1) * 0.5f), 8, 8, 90, 60);
        deck.Box(tilt * Place((t0 + t1) * 0.5f * length - length / 2, side, (z0 + z1) * 0.5f + 90.0f), piece, 10, 8, 60);
      }
    }
    for (int i = 0; i <= 4; ++i)  // posts down into the water
      for (float side : {-90.0f, 90.0f})
        deck.Tube(Place((float(i) / 4 - 0.5f) * length, side, -250 - base), 10, 10,
                  290 + base + arch * std::sin(3.1415927f * i / 4.0f), 8, 60);
    Solid(name, Place((x0 + x1) / 2, (y0 + y1) / 2, base - 40.0f, turn), deck, "WoodRed");
  }

  void Structures() {
    // One bridge over the stream, one over the pond's east arm, the arched one over its south end.
    const float streamBridgeY = 1500.0f, cx = StreamCentre(streamBridgeY);
    Bridge("Bridge01", cx - 360, streamBridgeY, cx + 360, streamBridgeY, 30,
           std::min(GroundHeight(cx - 360, streamBridgeY), GroundHeight(cx + 360, streamBridgeY)) + 5.0f);
    Bridge("Bridge02", 900, -780, 900, 780, 0, kWaterLevel + 40);
    Bridge("MoongateBridge01", -620, -1000, 620, -1000, 140, kWaterLevel + 40);

    // The moon gate: a wall across the path east of the arched bridge (running north-south) with a
    // round opening that faces along the path. MoonGate01 is the square of wall round the opening
    // (both faces and the opening's reveal), the stone wall the rest.
    const float gateBase = GroundHeight(760, -1000) - 20.0f, hole = 210.0f, square = 260.0f, centre = 230.0f;
    const float half = 30.0f;  // half the wall's thickness
    const int steps = 32;
    MeshBuilder ring;
    for (float side : {half, -half}) {
      const uint16_t first = uint16_t(ring.VertexCount());
      for (int edge = 0; edge < 2; ++edge)
        for (int i = 0; i <= steps; ++i) {
          const float a = 6.2831853f * float(i % steps) / steps, c = std::cos(a), sn = std::sin(a);
          const float r = edge ? square / std::max(std::fabs(c), std::fabs(sn)) : hole;
          Vertex v;
          v.position = {side, r * c, centre + r * sn};
          v.normal = {side > 0 ? 1.0f : -1.0f, 0, 0};
          v.u0 = v.position.y / 150.0f;
          v.v0 = -v.position.z / 150.0f;
          ring.Add(v);
        }
      for (int i = 0; i < steps; ++i) {
        const uint16_t c0 = uint16_t(first + i), c1 = uint16_t(c0 + 1), s0 = uint16_t(c0 + steps + 1), s1 = uint16_t(s0 + 1);
        if (side > 0)
          ring.Quad(c0, s0, s1, c1);
        else
          ring.Quad(c1, s1, s0, c0);
      }
      ring.AddChart(first, steps + 1, 2);
    }
    const uint16_t reveal = uint16_t(ring.VertexCount());
    for (float side : {half, -half})
      for (int i = 0; i <= steps; ++i) {
        const float a = 6.2831853f * float(i % steps) / steps;
        Vertex v;
        v.position = {side, hole * std::cos(a), centre + hole * std::sin(a)};
        v.normal = {0, -std::cos(a), -std::sin(a)};
        v.u0 = float(i) / steps * 6.0f;
        v.v0 = side / 150.0f;
        ring.Add(v);
      }
    for (int i = 0; i < steps; ++i) {
      const uint16_t f0 = uint16_t(reveal + i), f1 = uint16_t(f0 + 1), b0 = uint16_t(f0 + steps + 1), b1 = uint16_t(b0 + 1);
      ring.Quad(f0, f1, b1, b0);
    }
    ring.AddChart(reveal, steps + 1, 2);
    Solid("MoonGate01", Place(760, -1000, gateBase), ring, "Plaster");
    MeshBuilder gateWall, footing, coping;
    for (float y : {-1.0f, 1.0f}) gateWall.Box(Place(0, y * (square + 180.0f), centre - square), 2 * half, 360, 2 * square, 300);
    gateWall.Box(Place(0, 0, centre + square), 2 * half + 10.0f, 2 * square + 730.0f, 12, 300);  // the band under the tiles
    D3DXMATRIX northSouth;
    D3DXMatrixRotationZ(&northSouth, 1.5707963f);
    GableRoof(&coping, northSouth * Place(0, 0, centre + square + 40.0f), 2 * square + 760.0f, {{55, 26}}, 6, 200);
    for (float y : {-1.0f, 1.0f}) footing.Box(Place(0, y * (square + 180.0f), centre - square - 60.0f), 2 * half + 14, 360, 70, 120);
    Meshes("Moongate_Stonewall01", Place(760, -1000, gateBase),
           {{&gateWall, "Plaster", kFvfLit}, {&footing, "Stone", kFvfLit}, {&coping, "Roof", kFvfLit}});

    // The pavilion east of the pond: a floor, six red posts, a roof.
    MeshBuilder frame;
    frame.Box(scenepack::Identity(), 420, 420, 40, 150);
    for (int i = 0; i < 6; ++i) {
      const float a = 6.2831853f * float(i) / 6;
      frame.Tube(Place(170 * std::cos(a), 170 * std::sin(a), 40), 12, 12, 260, 8, 80);
    }
    MeshBuilder roof;
    roof.Tube(Place(0, 0, 290), 300, 30, 140, 6, 200, true);
    D3DXMATRIX under;  // the ceiling, seen from below
    D3DXMatrixRotationX(&under, 3.1415927f);
    roof.FlatCard(under * Place(0, 0, 292), 420, 420);
    frame.Box(Place(0, 0, 290), 360, 360, 12, 120);  // the beam ring the roof rests on
    Meshes("Gazebo01", Place(1750, 450, GroundHeight(1750, 450)), {{&frame, "WoodRed", kFvfLit}, {&roof, "Roof", kFvfLit}});

    Shrine();
    Lanterns();
    Guardians();
    SouthWall();
  }

  // A roof over a ridge along local x at the origin: on each side slabs of `length` that run out and
  // down from the ridge, one after the other at the given (run, fall) steps, so that the eaves can
  // turn flatter; a ridge beam on top.
  static void GableRoof(MeshBuilder* roof, const D3DXMATRIX& m, float length, const std::vector<D3DXVECTOR2>& steps,
                        float thick, float tile) {
    for (const float side : {-1.0f, 1.0f}) {
      D3DXVECTOR2 at(0, 0);  // (out, down) from the ridge
      for (const D3DXVECTOR2& step : steps) {
        const float slant = std::hypot(step.x, step.y), angle = std::atan2(step.y, step.x);
        D3DXMATRIX tilt;
        D3DXMatrixRotationX(&tilt, -side * angle);
        roof->Box(Place(0, side * slant / 2, -thick) * tilt * Place(0, side * at.x, -at.y) * m, length, slant + 1.0f, thick,
                  tile);
        at += step;
      }
    }
    roof->Box(Place(0, 0, -thick * 0.5f) * m, length + 8.0f, thick * 2.2f, thick * 1.8f, tile);
  }

  // The shrine west of the pond: a wooden hall with a gable roof on a stone plinth, its entrance in
  // the gable end under the roof's overhang, crossed boards over the ridge's ends.
  void Shrine() {
    const float x = -1850, y = 1250, width = 210, depth = 250, wall = 175, plinth = 55;
    MeshBuilder stone, wood, frame, roof;
    stone.Box(scenepack::Identity(), width + 150, depth + 190, plinth - 25, 120);  // sunk a little
    stone.Box(Place(0, 0, -25), width + 150, depth + 190, 25, 120);
    stone.Box(Place(0, 0, plinth - 25), width + 90, depth + 130, 25, 120);
    for (int k = 0; k < 3; ++k)  // steps up to the entrance
      stone.Box(Place(0, -(depth + 130) / 2 - 22 - 26 * float(2 - k), 0), 110, 26, plinth * float(k + 1) / 3.0f, 120);
    // The hall: plank walls rising into the gables.
    const float top = plinth + wall, ridge = top + 0.45f * width;
    wood.Prism(Place(0, 0, 0), {{-width / 2, plinth}, {width / 2, plinth}, {width / 2, top}, {0, ridge}, {-width / 2, top}},
               depth, 120);
    // Red posts at the corners and before the entrance, the beams along the walls' tops, the door.
    for (const float px : {-1.0f, 1.0f})
      for (const float py : {-1.0f, 1.0f, -1.6f})
        frame.Tube(Place(px * (width / 2 + 4), py * (depth / 2 + 4), plinth), 9, 8, wall + 8, 8, 60);
    for (const float px : {-1.0f, 1.0f}) frame.Box(Place(px * (width / 2 + 6), -depth * 0.15f, top - 16), 16, depth * 1.3f + 10, 20, 80);
    frame.Box(Place(0, -depth / 2 - 4, top - 16), width + 24, 16, 20, 80);
    frame.Box(Place(0, -depth * 0.8f - 4, top - 16), width + 24, 16, 20, 80);
    frame.Box(Place(0, -depth / 2 - 3, plinth), 104, 8, 140, 60);  // the doors, lattice red
    // The roof: its ridge along the hall, the slabs steep at the top and flatter at the eaves, out
    // over the entrance; crossed boards and logs on the ridge.
    D3DXMATRIX along;
    D3DXMatrixRotationZ(&along, 1.5707963f);
    const float rise = ridge - top;
    GableRoof(&roof, along * Place(0, -depth * 0.17f, ridge + 14), depth * 1.55f,
              {{width * 0.42f, rise * 0.82f}, {width * 0.2f, rise * 0.3f}, {32, 8}}, 9, 200);
    for (const float py : {-depth * 0.945f + 5.0f, depth * 0.605f - 5.0f})
      for (const float lean : {-0.5f, 0.5f}) {
        D3DXMATRIX cross;
        D3DXMatrixRotationY(&cross, lean);
        frame.Box(cross * Place(0, py, ridge + 10), 6, 10, 95, 60);
      }
    for (int k = 0; k < 3; ++k) {
      D3DXMATRIX across;
      D3DXMatrixRotationY(&across, 1.5707963f);
      frame.Tube(across * Place(-26, depth * 0.4f * float(k - 1) - depth * 0.17f, ridge + 34), 7, 7, 52, 8, 60, true);
    }
    Meshes("Shrine01", Place(x, y, GroundHeight(x, y) - 12, 2.85f),
           {{&stone, "Stone", kFvfLit}, {&wood, "WoodGrey", kFvfLit}, {&frame, "WoodRed", kFvfLit}, {&roof, "Roof", kFvfLit}});
  }

  // Stone lanterns round the pond: a hexagonal foot, a round pillar, a platform, a fire box open on
  // its four sides, a curved roof turned up at its corners and a jewel on top.
  void Lanterns() {
    MeshBuilder lanterns;
    const float spots[][2] = {{-1350, 500}, {1350, -400}, {-500, 1450}, {400, -1400}, {1400, 900}};
    for (const auto& s : spots) {
      const D3DXMATRIX at = Place(s[0], s[1], GroundHeight(s[0], s[1]) - 6, std::atan2(-s[1], -s[0]));
      lanterns.Tube(at, 34, 28, 22, 6, 60, true);
      lanterns.Tube(Place(0, 0, 22) * at, 12, 10, 78, 10, 60);
      lanterns.Tube(Place(0, 0, 96) * at, 24, 32, 14, 6, 60, true);
      lanterns.Box(Place(0, 0, 110) * at, 50, 50, 7, 60);
      for (const float cx : {-1.0f, 1.0f})
        for (const float cy : {-1.0f, 1.0f}) lanterns.Box(Place(cx * 19, cy * 19, 117) * at, 11, 11, 34, 60);
      lanterns.Box(Place(0, 0, 151) * at, 52, 52, 6, 60);
      // The roof: a thin brim that flares out, then the curved crown rising to the top.
      lanterns.Tube(Place(0, 0, 155, 0.5236f) * at, 44, 56, 5, 6, 60);
      lanterns.Tube(Place(0, 0, 160, 0.5236f) * at, 56, 30, 10, 6, 60);
      lanterns.Tube(Place(0, 0, 170, 0.5236f) * at, 30, 8, 20, 6, 60, true);
      lanterns.Lump(Place(0, 0, 196) * at, 8, 8, 10, 0.0f, 1, 60);
    }
    Solid("Lanterns01", scenepack::Identity(), lanterns, "Granite");
  }

  // Seated guardian lions on either side of the moon gate's path, on plinths, looking east along it:
  // haunches, a raised chest on straight fore legs, a maned head with a broad muzzle, a curled tail.
  void Guardians() {
    for (int i = 0; i < 2; ++i) {
      MeshBuilder guardian;
      const uint32_t seed = 70 + uint32_t(i) * 10;
      guardian.Box(Place(0, 0, -20), 80, 105, 70, 80);                 // the plinth
      guardian.Box(Place(0, 0, 50), 92, 115, 10, 80);                  // its cap
      guardian.Lump(Place(0, 18, 92), 30, 34, 30, 0.08f, seed, 80);     // haunches
      guardian.Lump(Place(0, -8, 122), 24, 22, 38, 0.06f, seed + 1, 80);  // chest
      for (const float side : {-1.0f, 1.0f}) {
        guardian.Tube(Place(side * 12, -24, 60), 8, 7, 64, 8, 80);       // fore legs
        guardian.Lump(Place(side * 12, -30, 62), 9, 12, 5, 0.0f, seed + 2, 80);  // paws
        guardian.Lump(Place(side * 22, 14, 70), 12, 22, 14, 0.05f, seed + 3, 80);  // hind legs
        guardian.Lump(Place(side * 17, -8, 184), 7, 5, 8, 0.0f, seed + 4, 80);     // ears
      }
      guardian.Lump(Place(0, -2, 160), 30, 20, 30, 0.18f, seed + 5, 80);   // mane
      guardian.Lump(Place(0, -18, 166), 22, 20, 21, 0.05f, seed + 6, 80);  // head
      guardian.Lump(Place(0, -38, 158), 13, 12, 10, 0.03f, seed + 7, 80);  // muzzle
      guardian.Lump(Place(0, 44, 118), 10, 10, 22, 0.2f, seed + 8, 80);    // tail
      const float y = i ? -1280.0f : -720.0f;
      Solid(Numbered("Guardian%02d", i + 1), Place(880, y, GroundHeight(880, y), 1.5707963f), guardian, "Granite");
    }
  }

  // A garden wall along local x, `length` long, from z = 0 up: a stone footing to `footing` (none
  // when 0), plaster to `height` and a tiled coping. The meshes are added to the ones given, placed
  // by m.
  static void PlasterWall(const D3DXMATRIX& m, float length, float footing, float height, MeshBuilder* stone,
                          MeshBuilder* plaster, MeshBuilder* roof) {
    if (footing > 0.0f) stone->Box(m, length, 82, footing, 120);
    plaster->Box(Place(0, 0, footing) * m, length, 66, height - footing, 300);
    plaster->Box(Place(0, 0, height) * m, length + 6, 80, 10, 300);  // the band under the tiles
    GableRoof(roof, Place(0, 0, height + 36) * m, length + 30, {{62, 26}}, 6, 200);
  }

  // The garden's south wall with its gate: two stretches of plaster wall, red posts and lintel, a
  // small tiled roof over the gate, and the two leaves of the gate standing open.
  void SouthWall() {
    const D3DXMATRIX at = Place(0, -2500, GroundHeight(0, -2500) - 30);
    MeshBuilder stone, plaster, coping;
    for (const float side : {-1.0f, 1.0f}) PlasterWall(Place(side * 1400, 0, -40), 2300, 75, 320, &stone, &plaster, &coping);
    Meshes("Gatewall01", at, {{&plaster, "Plaster", kFvfLit}, {&stone, "Stone", kFvfLit}, {&coping, "Roof", kFvfLit}});
    MeshBuilder gate, gateRoof;
    gate.Tube(Place(-260, 0, 0), 18, 18, 380, 8, 80);
    gate.Tube(Place(260, 0, 0), 18, 18, 380, 8, 80);
    gate.Box(Place(0, 0, 360), 640, 40, 30, 80);
    gate.Box(Place(0, 0, 300), 560, 24, 18, 80);
    gate.Box(Place(0, 0, 390), 600, 16, 55, 80);  // under the ridge
    GableRoof(&gateRoof, Place(0, 0, 455), 760, {{90, 55}, {50, 14}}, 8, 200);
    Meshes("Gate01", at, {{&gate, "WoodRed", kFvfLit}, {&gateRoof, "Roof", kFvfLit}});
    MeshBuilder doors;
    doors.Box(Place(-200, -60, 0, -1.2f), 10, 240, 300, 80);
    doors.Box(Place(200, -60, 0, 1.2f), 10, 240, 300, 80);
    Solid("Gates01", Place(0, -2500, GroundHeight(0, -2500) - 20), doors, "WoodGrey");
  }

  // The garden wall on the west, north and east, meeting the south wall with its gate: stretches
  // that step with the ground (each sunk at its lowest point and standing its height over its
  // highest), plaster over a stone footing under a coping of tiles, as the south wall.
  void Enclosure() {
    constexpr float kHeight = 260.0f, kThick = 70.0f, kStretch = 300.0f, kSide = 2550.0f, kNorth = 2800.0f;
    constexpr float kSouth = -2500.0f - kThick / 2;
    const struct {
      const char* name;
      float x0, y0, x1, y1;
    } walls[] = {{"Gardenwall_west01", -kSide, kSouth, -kSide, kNorth + kThick / 2},
                 {"Gardenwall_north01", -kSide - kThick / 2, kNorth, kSide + kThick / 2, kNorth},
                 {"Gardenwall_east01", kSide, kNorth + kThick / 2, kSide, kSouth}};
    for (const auto& w : walls) {
      const float length = std::hypot(w.x1 - w.x0, w.y1 - w.y0), turn = std::atan2(w.y1 - w.y0, w.x1 - w.x0);
      const int stretches = int(std::ceil(length / kStretch));
      const float piece = length / float(stretches);
      MeshBuilder none, wall, coping;
      for (int i = 0; i < stretches; ++i) {
        float low = 1e9f, high = -1e9f;
        for (int k = 0; k <= 4; ++k) {  // the ground along the stretch and on both faces
          const float t = (float(i) + float(k) / 4) / float(stretches);
          for (float side : {-kThick, kThick}) {
            const float x = Lerp(w.x0, w.x1, t) - side * std::sin(turn), y = Lerp(w.y0, w.y1, t) + side * std::cos(turn);
            low = std::min(low, GroundHeight(x, y));
            high = std::max(high, GroundHeight(x, y));
          }
        }
        const float top = std::round((high + kHeight) / 20.0f) * 20.0f, base = low - 40.0f;
        const D3DXMATRIX at = Place((float(i) + 0.5f) * piece, 0, 0);
        // Each stretch a little longer than its share, so that stepped ends close.
        // No footing on these long runs, which keeps their light maps small.
        PlasterWall(Place(0, 0, base) * at, piece + 2.0f, 0.0f, top - base, &none, &wall, &coping);
      }
      Meshes(w.name, Place(w.x0, w.y0, 0, turn), {{&wall, "Plaster", kFvfLit}, {&coping, "Roof", kFvfLit}});
    }
  }

  // A rock of a few lumps sunk into the ground at (x, y).
  void Rocks(const std::string& name, float x, float y, int lumps, float size) {
    MeshBuilder rock;
    for (int i = 0; i < lumps; ++i) {
      const float dx = i ? m_Random.Range(-size, size) : 0.0f, dy = i ? m_Random.Range(-size, size) : 0.0f;
      const float s = size * m_Random.Range(0.5f, 1.0f) * (i ? 0.7f : 1.0f);
      rock.Lump(Place(dx, dy, 0, m_Random.Range(0, 6.28f)), s, s * 0.8f, s * 0.6f, 0.25f, m_Random.Next(), 150);
    }
    Solid(name, Place(x, y, GroundHeight(x, y) - size * 0.2f), rock, "Rock");
  }

  void Stones() {
    // Stones along the water's edge: three stretches of the shore.
    const float stretches[3][2] = {{2.3f, 3.3f}, {-0.2f, 0.9f}, {3.8f, 5.3f}};
    for (int b = 0; b < 3; ++b) {
      MeshBuilder bank;
      for (int i = 0; i < 14; ++i) {
        const float a = Lerp(stretches[b][0], stretches[b][1], float(i) / 13);
        const float x = 1300.0f * 1.02f * std::cos(a), y = 1150.0f * 1.02f * std::sin(a);
        const float s = m_Random.Range(50, 90);
        bank.Lump(Place(x, y, kWaterLevel - 25, a), s, s * 0.8f, s * 0.7f, 0.25f, m_Random.Next(), 150);
      }
      Solid(Numbered("River_bank%02d", b + 1), scenepack::Identity(), bank, "Rock");
    }
    const struct {
      const char* name;
      float x, y;
      int lumps;
      float size;
    } rocks[] = {{"Rock01", -1500, -700, 1, 110},  {"Rock02", 1550, 1200, 1, 90},   {"Rock03", -300, 1700, 1, 130},
                 {"Rocks01", -1200, 1050, 3, 80},  {"Rocks01b", -1100, 1150, 2, 60}, {"Rocks02", 1200, -900, 3, 70},
                 {"Rocks03", -700, -1350, 4, 60},  {"Rocks04", 500, 1550, 3, 90},   {"Rocks05", 1600, -1100, 3, 70},
                 {"Rocks06", -1650, 300, 4, 65},   {"Rocks07", 300, 300, 3, 55}};
    for (const auto& r : rocks) Rocks(r.name, r.x, r.y, r.lumps, r.size);

    // The mountains around the garden: foothills, shoulders and a ridge of noise round the circle,
    // tinted by vertex colour from green foothills to peaks pale with haze. The texture lies on the
    // slopes with square texels: u by the way round, v by the way up the slope, both in tiles of
    // about 20 m.
    MeshBuilder mountains;
    const int segments = 180, rows = 6;
    const float radii[rows] = {20000.0f, 21000.0f, 22200.0f, 23400.0f, 24700.0f, 26000.0f};
    const D3DCOLOR tints[rows] = {0xFF7E9A86, 0xFF88A08E, 0xFF95AA9E, 0xFFA4B6B2, 0xFFB4C3CA, 0xFFC4D0DA};
    const float turns = 72.0f;  // tiles round the ring
    const float tile = 6.2831853f * 23000.0f / turns;
    for (int i = 0; i <= segments; ++i) {
      const float a = 6.2831853f * float(i % segments) / segments, c = std::cos(a), sn = std::sin(a);
      // Noise along a circle, so the ring closes without a seam; finer noise higher up for the
      // rock's detail.
      auto Ring = [&](float scale, int octaves, uint32_t seed) {
        return 0.5f + 0.5f * Fractal(scale * c + 9.0f, scale * sn + 9.0f, octaves, seed);
      };
      const float ridge = Ring(5.0f, 5, 111), shoulder = Ring(7.0f, 4, 112), foot = Ring(11.0f, 3, 113);
      const float crags = Ring(23.0f, 3, 114);
      const float heights[rows] = {-200.0f,
                                   300.0f + 600.0f * foot,
                                   900.0f + 1500.0f * shoulder,
                                   1300.0f + 2600.0f * shoulder * (0.7f + 0.3f * ridge),
                                   1600.0f + 4200.0f * ridge * ridge + 500.0f * crags,
                                   1800.0f + 5200.0f * ridge * ridge + 700.0f * crags * ridge};
      float up = 0.0f;
      for (int k = 0; k < rows; ++k) {
        if (k) up += std::hypot(radii[k] - radii[k - 1], heights[k] - heights[k - 1]);
        Vertex v;
        v.position = {radii[k] * c, radii[k] * sn, heights[k]};
        v.normal = {-c, -sn, 0.4f + 0.6f * float(k) / float(rows - 1)};
        D3DXVec3Normalize(&v.normal, &v.normal);
        v.u0 = float(i) / float(segments) * turns;
        v.v0 = -up / tile;
        v.colour = tints[k];
        mountains.Add(v);
      }
    }
    for (int i = 0; i < segments; ++i)
      for (int k = 0; k + 1 < rows; ++k) {
        const uint16_t a = uint16_t(rows * i + k);
        mountains.Quad(a, uint16_t(a + 1), uint16_t(a + rows + 1), uint16_t(a + rows));  // facing the garden
      }
    std::vector<uint16_t> grid;
    for (int k = 0; k < rows; ++k)
      for (int i = 0; i <= segments; ++i) grid.push_back(uint16_t(rows * i + k));
    mountains.AddChart(segments + 1, rows, grid);
    // A plain runs out from under the garden's edge to the foothills.
    MeshBuilder plain;
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i <= segments; ++i) {
        const float a = 6.2831853f * float(i % segments) / segments, r = k ? radii[0] : 2900.0f;
        Vertex v;
        v.position = {r * std::cos(a), r * std::sin(a), k ? -200.0f : -40.0f};
        v.normal = {0, 0, 1};
        v.u0 = float(i) * 2.0f;
        v.v0 = float(k) * 40.0f;
        plain.Add(v);
      }
    for (int i = 0; i < segments; ++i) {
      const uint16_t a = uint16_t(i), b = uint16_t(i + segments + 1);
      plain.Quad(a, b, uint16_t(b + 1), uint16_t(a + 1));
    }
    plain.AddChart(0, segments + 1, 2);
    Meshes("Mountain01", scenepack::Identity(),
           {{&mountains, "Mountain", kFvfColoured}, {&plain, "FarGrass", kFvfLit}});
  }

  // ---- plants ----
  // The garden's trees: trunk and crown objects, crown material, place, height and crown radius. A
  // tree on the shore may lean out over the pond (its trunk tilted by `lean` towards `heading`), its
  // crown wide over the water, and hold leaf-fall markers there.
  struct Tree {
    const char* trunk;
    const char* crownName;
    const char* leaves;
    float x, y, height, crown;
    float lean = 0.0f, heading = 0.0f;
    int markers = 0;
  };
  // Where the leaning trees point their crowns: the middle of the pond's open water.
  static constexpr float kLeanTowardX = -250.0f, kLeanTowardY = -100.0f;
  // The maple, back from the west shore.
  static constexpr float kMapleX = -1950.0f, kMapleY = -450.0f;
  static Tree Leaning(Tree t, int markers) {
    t.lean = 0.75f;
    t.heading = std::atan2(kLeanTowardY - t.y, kLeanTowardX - t.x);
    t.crown *= 1.3f;
    t.markers = markers;
    return t;
  }
  // The trunk's tilt (local z along the trunk).
  static D3DXMATRIX LeanOf(const Tree& t) {
    D3DXMATRIX tilt, turn;
    D3DXMatrixRotationX(&tilt, -t.lean);  // towards local +y
    D3DXMatrixRotationZ(&turn, t.heading - 1.5707963f);
    return tilt * turn;
  }
  // The middle of the crown, relative to the foot of the trunk.
  static D3DXVECTOR3 CrownOffset(const Tree& t) {
    const float reach = (0.75f * t.height + 0.4f * t.crown) * std::sin(t.lean);
    return {reach * std::cos(t.heading), reach * std::sin(t.heading), 0.75f * t.height * std::cos(t.lean)};
  }
  static D3DXVECTOR3 CrownCentre(const Tree& t) {
    return D3DXVECTOR3(t.x, t.y, GroundHeight(t.x, t.y)) + CrownOffset(t);
  }
  static std::vector<Tree> Trees() {
    // Those not reflected stand back from the water, so that none stands at it unmirrored.
    std::vector<Tree> trees = {
        {"Acer_palmatum01", "Acer_palmatum_leaves01", "MapleLeaves", kMapleX, kMapleY, 520, 300},
        {"Arbutus_unedo01", "Arbutus_unedo_leaves01", "BroadLeaves", 1750, -900, 450, 260},
        {"Pine01", "Pine_needles01", "PineNeedles", -750, 1800, 750, 320},
        {"Pine02", "Pine_needles04", "PineNeedles", 1900, 1500, 700, 300},
        {"Pinea01", "Pinea01_needle02", "PineNeedles", -2100, -1300, 800, 380},
        {"Pinea02", "Pinea01_needle03", "PineNeedles", 2200, -1600, 760, 350},
    };
    // The garden's own flowering trees ring the pond; each moves round the shore until it stands
    // clear of the stream, the bridges and the buildings. Six stand on the banks, their crowns over
    // the water (the four on the west shore at the water's edge, leaning out over it): the trunks and
    // crowns that the water reflects. The other six stand back.
    const float keepOut[][3] = {{620, -1000, 380}, {-620, -1000, 380}, {760, -1000, 450}, {900, 780, 320},
                                {900, -780, 320},  {1750, 450, 450},   {-1750, 600, 380}, {kMapleX, kMapleY, 450}};
    // Trunk and crown numbers round the pond, from the east.
    const int trunks[12] = {11, 1, 2, 4, 6, 9, 10, 3, 5, 12, 7, 8};
    const int crowns[12] = {3, 2, 5, 4, 1, 9, 10, 6, 8, 7, 11, 12};
    static char trunkNames[12][16], crownNames[12][24];
    for (int i = 0; i < 12; ++i) {
      std::snprintf(trunkNames[i], sizeof(trunkNames[i]), "Vellin%02d", trunks[i]);
      std::snprintf(crownNames[i], sizeof(crownNames[i]), "Vellin_leaves%02d", crowns[i]);
      const bool leaning = i >= 3 && i <= 6, atWater = leaning || i == 0 || i == 9;
      const float r = leaning ? 1.04f : atWater ? 1.1f : 1.5f + 0.05f * float(i % 3);
      float a = 6.2831853f * (float(i) + 0.3f) / 12.0f, x = 0, y = 0;
      for (int step = 0; step < 40; ++step, a += 0.05f) {
        x = 1300.0f * r * std::cos(a);
        y = 1150.0f * r * std::sin(a);
        bool clear = StreamDistance(x, y) > 2.6f;
        for (const auto& k : keepOut) clear = clear && std::hypot(x - k[0], y - k[1]) > k[2];
        if (clear) break;
      }
      const Tree tree = {trunkNames[i], crownNames[i], "VellinBlossom", x, y, 420.0f + 40.0f * float(i % 4),
                         220.0f + 20.0f * float(i % 3)};
      // Most of the leaf-fall markers lie at the eastern edges of the north-western crowns, where
      // both the flights over the pavilion and those towards the leaning crowns see them.
      const int markers[4] = {5, 4, 2, 2};
      trees.push_back(leaning ? Leaning(tree, markers[i - 3]) : tree);
    }
    return trees;
  }

  // The bamboo grove north-west of the pond: jointed stems, slightly leaning, with sprays of leaves
  // on short twigs all along their upper two thirds and a drooping tuft at the top.
  void Bamboo() {
    MeshBuilder stems, sprays;
    for (int i = 0; i < 24; ++i) {
      const float x = m_PlantRandom.Range(-260, 260), y = m_PlantRandom.Range(-160, 160), h = m_PlantRandom.Range(480, 760);
      const float leanTo = m_PlantRandom.Range(0, 6.2832f), lean = m_PlantRandom.Range(0.0f, 0.08f);
      D3DXMATRIX tilt, turn;
      D3DXMatrixRotationX(&tilt, lean);
      D3DXMatrixRotationZ(&turn, leanTo);
      const D3DXMATRIX stem = tilt * turn * Place(x, y, -10);
      const float thick = m_PlantRandom.Range(5.5f, 8.0f);
      stems.Tube(stem, thick, thick * 0.7f, h + 10, 8, 120);
      for (float z = h * 0.35f; z < h * 0.95f; z += m_PlantRandom.Range(45, 70)) {
        D3DXVECTOR3 node;
        const D3DXVECTOR3 local(0, 0, z + 10);
        D3DXVec3TransformCoord(&node, &local, &stem);
        const float a = m_PlantRandom.Range(0, 6.2832f), size = m_PlantRandom.Range(60, 85);
        for (int side = 0; side < 2; ++side) {
          const D3DXVECTOR3 out(std::cos(a + 3.1416f * float(side)), std::sin(a + 3.1416f * float(side)), -0.15f);
          OutwardCard(&sprays, node + out * (size * 0.45f), out, size);
        }
      }
      D3DXVECTOR3 tip;
      const D3DXVECTOR3 top(0, 0, h);
      D3DXVec3TransformCoord(&tip, &top, &stem);
      for (int k = 0; k < 3; ++k) {
        const float a = m_PlantRandom.Range(0, 6.2832f);
        const D3DXVECTOR3 out(std::cos(a), std::sin(a), 0.3f);
        OutwardCard(&sprays, tip + out * 30.0f - D3DXVECTOR3(0, 0, 25), out, 95);
      }
    }
    const float bx = -1750, by = 600, bz = GroundHeight(bx, by);
    Solid("Bamboo01", Place(bx, by, bz), stems, "Bamboo");
    Meshes("Bamboo_leaves01", Place(bx, by, bz), {{&sprays, "BambooLeaves", kFvfLit}});
  }

  // A leaf card of `size` centred on `at`, its face turned along `out` (upwards only partly, so that
  // no card lies flat), a little jittered; texture set 0 takes a random quarter of the atlas.
  void OutwardCard(MeshBuilder* leaves, const D3DXVECTOR3& at, const D3DXVECTOR3& out, float size) {
    const float heading = std::atan2(out.x, -out.y) + m_PlantRandom.Range(-0.35f, 0.35f);
    const float up = out.z / std::max(D3DXVec3Length(&out), 1e-3f);
    const float pitch = -std::asin(Clamp01(0.5f + 0.5f * up) * 1.4f - 0.7f) + m_PlantRandom.Range(-0.25f, 0.25f);
    D3DXMATRIX tilt, spin;
    D3DXMatrixRotationX(&tilt, pitch);  // the face (local -y) tips up for a positive `up`
    D3DXMatrixRotationY(&spin, m_PlantRandom.Range(-3.1416f, 3.1416f));  // turned in its own plane
    const float u = float(m_PlantRandom.Below(2)) * 0.5f, v = float(m_PlantRandom.Below(2)) * 0.5f;
    leaves->Card(Place(0, 0, -size / 2) * spin * tilt * Place(at.x, at.y, at.z, heading), size, size, u, v, 0.5f, 0.5f);
  }

  // Leaf cards of a crown: `count` cards at random points of an ellipsoid around (0, 0, z), each
  // turned outward from the crown's middle, so that from outside they are seen face on.
  MeshBuilder CrownCards(float z, float rx, float rz, int count, float card) {
    MeshBuilder leaves;
    for (int i = 0; i < count; ++i) {
      D3DXVECTOR3 p;
      do p = {m_PlantRandom.Range(-1, 1), m_PlantRandom.Range(-1, 1), m_PlantRandom.Range(-1, 1)};
      while (D3DXVec3LengthSq(&p) > 1.0f);
      // Most cards lie in the outer shell, where they are seen.
      const float shell = 0.55f + 0.45f * std::sqrt(D3DXVec3Length(&p));
      const D3DXVECTOR3 at(p.x * rx * shell, p.y * rx * shell, z + p.z * rz * shell);
      OutwardCard(&leaves, at, {p.x / rx, p.y / rx, p.z / rz}, card);
    }
    return leaves;
  }

  // A pine's crown: flat pads of needle tufts at the ends of branches, in tiers up the trunk, each
  // pad's cards turned out from its own middle and mostly upwards; the branches go into `trunk`.
  MeshBuilder PineCrown(const Tree& t, MeshBuilder* trunk) {
    MeshBuilder pads;
    const int tiers = 6;
    for (int k = 0; k < tiers; ++k) {
      const float f = float(k) / float(tiers - 1), height = t.height * (0.42f + 0.5f * f);
      const float angle = 2.4f * float(k) + m_PlantRandom.Range(-0.3f, 0.3f);
      const float reach = t.crown * (0.75f - 0.55f * f), radius = t.crown * (0.5f - 0.2f * f);
      const D3DXVECTOR3 middle(reach * std::cos(angle), reach * std::sin(angle), height);
      // The branch: from the trunk, rising gently to the pad's middle.
      const D3DXVECTOR3 from(0, 0, height - 0.3f * reach);
      const D3DXVECTOR3 along = middle - from;
      D3DXMATRIX rise, turn;
      D3DXMatrixRotationY(&rise, std::atan2(std::hypot(along.x, along.y), along.z));
      D3DXMatrixRotationZ(&turn, std::atan2(along.y, along.x));
      trunk->Tube(rise * turn * Place(from.x, from.y, from.z), t.crown * 0.045f, t.crown * 0.02f, D3DXVec3Length(&along), 6, 120);
      for (int i = 0; i < 30; ++i) {
        const float a = m_PlantRandom.Range(0, 6.2832f), r = std::sqrt(m_PlantRandom.Unit());
        const float dz = m_PlantRandom.Range(-0.5f, 1.0f) * radius * 0.3f;
        const D3DXVECTOR3 at = middle + D3DXVECTOR3(r * radius * std::cos(a), r * radius * std::sin(a), dz);
        OutwardCard(&pads, at, {r * std::cos(a), r * std::sin(a), 0.6f + dz / radius}, radius * 0.6f);
      }
    }
    return pads;
  }

  void Plants() {
    for (const Tree& t : Trees()) {
      const float z = GroundHeight(t.x, t.y);
      const D3DXMATRIX lean = LeanOf(t);
      const bool pine = std::string(t.leaves) == "PineNeedles";
      const float thick = t.lean > 0.0f ? 0.15f : 0.12f;  // a leaning trunk is an old one
      MeshBuilder trunk;
      // Sunk a little, so that a leaning trunk's foot stays in the ground.
      trunk.Tube(lean * Place(0, 0, -20), t.crown * thick, t.crown * 0.05f, t.height * (pine ? 0.95f : 0.8f) + 20.0f, 8, 120);
      const D3DXVECTOR3 middle = CrownOffset(t);
      MeshBuilder crown;
      if (pine) {
        // The pads hang round the trunk; the crown object keeps its place in the crown's middle.
        const MeshBuilder pads = PineCrown(t, &trunk);
        crown = pads;
        for (Vertex& v : crown.Vertices()) v.position -= D3DXVECTOR3(middle.x, middle.y, 0);
      } else {
        for (int b = 0; b < 3; ++b) {  // three branches into the crown
          D3DXMATRIX spread;
          D3DXMatrixRotationX(&spread, 0.7f);
          trunk.Tube(spread * Place(0, 0, t.height * 0.45f, 2.1f * float(b) + 0.4f) * lean, t.crown * 0.05f,
                     t.crown * 0.02f, t.crown * 0.8f, 6, 120);
        }
        // A leaning tree's crown spreads wide and flat over the water.
        crown = t.lean > 0.0f ? CrownCards(middle.z, t.crown, t.crown * 0.45f, 100, 120)
                              : CrownCards(middle.z, t.crown, t.crown * 0.6f, 70, 120);
      }
      Solid(t.trunk, Place(t.x, t.y, z), trunk, "Bark");
      Meshes(t.crownName, Place(t.x + middle.x, t.y + middle.y, z), {{&crown, t.leaves, kFvfLit}});
    }
    Bamboo();
    const struct {
      const char* name;
      const char* material;
      float x, y, radius, height;
      int cards;
      float card;
    } shrubs[] = {
        {"Bush01", "BroadLeaves", 1750, -200, 140, 90, 40, 90},
        {"Bixa_orellana01", "BroadLeaves", -2300, 1300, 160, 110, 45, 100},
        {"Calluna_vulgaris01", "HeatherFlowers", -800, -1450, 220, 30, 60, 60},
        {"Buxus_sempervirens01", "BoxLeaves", 1100, -1450, 200, 60, 50, 70},
        {"Fern01", "FernFronds", -620, 1370, 120, 20, 18, 90},
        {"Fern02", "FernFronds", 450, 1320, 120, 20, 18, 90},
    };
    for (const auto& s : shrubs) {
      MeshBuilder shrub = CrownCards(s.height, s.radius, s.height * 0.7f, s.cards, s.card);
      Meshes(s.name, Place(s.x, s.y, GroundHeight(s.x, s.y)), {{&shrub, s.material, kFvfLit}});
    }
    // Columnar cypresses: cards stacked in a narrow cone.
    const float cypresses[3][2] = {{-2300, 300}, {-2250, 650}, {2350, 100}};
    const char* cypressNames[3] = {"Cupressus01", "Cupressus02", "Cupressus03"};
    for (int i = 0; i < 3; ++i) {
      MeshBuilder cone;
      for (int k = 0; k < 40; ++k) {
        const float h = float(k) / 40 * 900.0f, r = 90.0f * (1.0f - float(k) / 44);
        const float a = m_PlantRandom.Range(0, 6.28f);
        OutwardCard(&cone, {r * 0.55f * std::cos(a), r * 0.55f * std::sin(a), h + 80.0f}, {std::cos(a), std::sin(a), 0.2f},
                    std::max(r * 2.0f, 90.0f));
      }
      const float x = cypresses[i][0], y = cypresses[i][1];
      Meshes(cypressNames[i], Place(x, y, GroundHeight(x, y)), {{&cone, "CypressLeaves", kFvfLit}});
    }
  }

  // ---- effects' objects ----
  void SunRays() {
    // 95 billboards slanting down from the sun through the crowns; each turns about its own axis
    // (local z) to face the camera. The shaft starts in the lower part of a crown and reaches the
    // ground: the origin is where it lands, the card rising from there towards the sun.
    const D3DXVECTOR3 sun = SunDirection();
    const float pitch = std::acos(sun.z), heading = std::atan2(sun.y, sun.x);
    const std::vector<Tree> trees = Trees();
    const float cardLength = 1000.0f;
    MeshBuilder ray;
    ray.Card(scenepack::Identity(), 60, cardLength);
    for (int i = 0; i < 95; ++i) {
      const Tree& t = trees[size_t(i) % trees.size()];
      const float reach = t.crown * 0.7f;
      const D3DXVECTOR3 crown = CrownCentre(t);
      D3DXVECTOR3 top(crown.x + m_Random.Range(-reach, reach), crown.y + m_Random.Range(-reach, reach),
                      crown.z - t.height * 0.15f);
      D3DXVECTOR3 foot = top;
      for (int k = 0; k < 4; ++k) {  // down along the light until the ground
        const float drop = top.z - DryHeight(foot.x, foot.y);
        foot = top - sun * (drop / sun.z);
      }
      const D3DXVECTOR3 shaft = top - foot;
      D3DXMATRIX lean, turn, scale;
      D3DXMatrixRotationY(&lean, pitch);  // local z leans towards +x, then turns towards the sun
      D3DXMatrixRotationZ(&turn, heading);
      D3DXMatrixScaling(&scale, m_Random.Range(0.6f, 1.6f), 1, D3DXVec3Length(&shaft) / cardLength);
      Meshes(Numbered("bb_Ray%02d", i + 1), scale * lean * turn * Place(foot.x, foot.y, foot.z),
             {{&ray, "SunRay", kFvfPlain}});
    }
  }

  void ShadowBoxes() {
    // Prisms where the stream and the fish pass into shade: under the bridges, at the foot of the
    // waterfall's wall and under the crowns that reach over the water (on their side over it). The
    // mesh names a material that does not exist.
    std::vector<std::array<float, 4>> boxes = {
        {StreamCentre(1500), 1500, 420, 260},                 // the stream under its bridge
        {StreamCentre(kStreamTop - 150), kStreamTop - 150, 420, 240},  // the stream below the wall
        {900, -400, 260, 420}, {900, 400, 260, 420},         // the east bridge
        {0, -1000, 1250, 240}};                              // the arched bridge
    for (const Tree& t : Trees()) {
      if (boxes.size() == 16) break;
      if (PondDistance(t.x, t.y) > 1.7f) continue;
      // Under an upright crown on its side over the water; under the whole of a leaning one.
      const D3DXVECTOR3 crown = CrownCentre(t);
      const float toward = std::atan2(-t.y, -t.x), shift = t.lean > 0.0f ? 0.0f : 0.6f * t.crown;
      boxes.push_back({crown.x + shift * std::cos(toward), crown.y + shift * std::sin(toward), 1.2f * t.crown,
                       1.2f * t.crown});
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      MeshBuilder box;
      box.Box(scenepack::Identity(), boxes[i][2], boxes[i][3], 400, 100);
      Meshes(Numbered("Shadow_Box%02d", int(i) + 1), Place(boxes[i][0], boxes[i][1], -300), {{&box, "ShadowBox", kFvfBare}});
    }
  }

  void LeafMarkers() {
    // Where leaves fall: in the crowns of the trees leaning over the pond, spread across their outer
    // halves, so that the leaves start over open water.
    int marker = 0;
    for (const Tree& t : Trees())
      for (int k = 0; k < t.markers; ++k) {
        const D3DXVECTOR3 crown = CrownCentre(t);
        const float across = (float(k) - 0.5f * float(t.markers - 1)) * 0.25f * t.crown;
        const float out = (0.9f + 0.08f * float(k % 2)) * t.crown;
        const float c = std::cos(t.heading), sn = std::sin(t.heading);
        Locator(Numbered("Leaffall_Vellin%02d", ++marker), crown.x + out * c - across * sn, crown.y + out * sn + across * c,
                crown.z + 0.4f * t.crown);
      }
    if (marker != 13) std::fprintf(stderr, "gardenmaker: %d leaf-fall markers instead of 13\n", marker);
    // The drift down the stream: from across its upper end, below the waterfall's foam, to its
    // mouth in the pond; one unit under the water, which the flow adds back.
    const float top = kStreamTop - 260.0f;
    Locator("Leafstream_start01", StreamCentre(top) - 0.6f * kStreamHalfWidth, top, kWaterLevel - 1);
    Locator("Leafstream_start02", StreamCentre(top) + 0.6f * kStreamHalfWidth, top, kWaterLevel - 1);
    Locator("Leafstream_end01", StreamCentre(kStreamFoot), kStreamFoot, kWaterLevel - 1);
    // Leaf templates, kept out of sight under the ground (the leaf fall and the drift place their
    // copies): sprays of blossom that read across the pond, three cards crossed about their upright
    // middle so that a tumbling spray never turns edge on; and the drift's leaf, upright in the local
    // x-z plane.
    const float sprays[5] = {44, 50, 56, 48, 52};
    for (int i = 0; i < 5; ++i) {
      MeshBuilder spray;
      for (int c = 0; c < 3; ++c) spray.Card(Place(0, 0, -sprays[i] / 2, 1.0471976f * float(c)), sprays[i], sprays[i]);
      Meshes(Numbered("Leaf_Vellin%02d", i + 1), Place(-2500.0f + 60.0f * float(i), -2800, -1500),
             {{&spray, "FallingBlossom", kFvfLit}});
    }
    MeshBuilder leaf;
    leaf.Card(Place(0, 0, -6), 16.0f, 12.0f);
    Meshes("Leaf_water01", Place(-2200, -2800, -1500), {{&leaf, "WaterLeaf", kFvfLit}});
  }

  void ReflectionOnly() {
    // Seen only in the water (the reflection draws Cylinder01_reflect; the far hills are the
    // mountains themselves): the banks round the pond and the stream and the hill behind the
    // waterfall, a coarse copy of the ground in its light, out to the garden's edge. Under the
    // water it is cut away by the reflection's clip plane.
    MeshBuilder banks;
    banks.Field(-kExtent, -kExtent, kExtent, kExtent, 48, 48, 400.0f, GroundHeight);
    Meshes("Cylinder01_reflect", scenepack::Identity(), {{&banks, "Grass", kFvfLit}});
    MeshBuilder land;
    land.Field(-kExtent, -kExtent, kExtent, kExtent, 16, 16, 400.0f, GroundHeight);
    Meshes("Landscape01_reflect", scenepack::Identity(), {{&land, "Grass", kFvfLit}});
    MeshBuilder band;
    band.Tube(scenepack::Identity(), 8000, 8000, 2500, 24, 2500);
    Meshes("Panorama01_reflect", Place(0, 0, -300), {{&band, "Mountain", kFvfLit}});
  }

  void Sun() {
    const D3DXVECTOR3 at = SunDirection() * kSunDistance;
    ScenePack::Light* light = scenepack::AddLight(&m_Scene, "Sun01", ScenePack::Light::POINT, Place(at.x, at.y, at.z));
    light->mutable_object()->set_parentname("Scene Root");
    scenepack::SetColor(light->mutable_diffuse(), 1.0f, 0.96f, 0.88f, 1);
    scenepack::SetColor(light->mutable_specular(), 1, 1, 1, 1);
    light->set_range(1000000.0f);
    light->set_attenconst(1.0f);
    light->set_attenlinear(0.0f);
    light->set_attenquad(0.0f);
  }

  // How well a camera at `eye` sees `target`: 0 when it stands below the ground or water, outside
  // the garden, near something or with the target hidden; else the part of the light that passes
  // from the target and from the lower part of the view (nothing solid right before the lens).
  float Viewpoint(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) const {
    if (std::fabs(eye.x) > kExtent - 300.0f || std::fabs(eye.y) > kExtent - 300.0f) return 0.0f;
    if (eye.z < DryHeight(eye.x, eye.y) + 50.0f) return 0.0f;
    const D3DXVECTOR3 around[6] = {{150, 0, 0}, {-150, 0, 0}, {0, 150, 0}, {0, -150, 0}, {0, 0, 100}, {0, 0, -45}};
    for (const D3DXVECTOR3& step : around)
      if (m_Baker.Visibility(eye, eye + step) < 1.0f) return 0.0f;
    D3DXVECTOR3 forward, right, up;
    LookAxes(eye, target, &forward, &right, &up);
    float seen = m_Baker.Visibility(eye, target);
    for (float sx : {-0.45f, 0.0f, 0.45f})
      for (float sy : {-0.3f, 0.0f}) {
        D3DXVECTOR3 d = forward + right * sx + up * sy;
        D3DXVec3Normalize(&d, &d);
        seen = std::min(seen, m_Baker.Visibility(eye, eye + d * 400.0f, false));
      }
    return seen;
  }

  void Cameras() {
    // Groups 1 to 9 of 2, 4, 2, 4, 2, 2, 2, 2, 2 flights, each group about its own focal point.
    // Each flight sweeps part of the way round the focal point, looking at it, from a side where the
    // view is open; a flight is drawn again until every key stands free, sees the focal point and,
    // where the group asks, looks down on it at a pitch in its range.
    const int groupSizes[9] = {2, 4, 2, 4, 2, 2, 2, 2, 2};
    const int durations[9] = {30, 40, 25, 35, 50, 20, 45, 60, 80};
    auto Above = [](float x, float y, float dz) { return D3DXVECTOR3(x, y, DryHeight(x, y) + dz); };
    const std::vector<Tree> trees = Trees();
    const D3DXVECTOR3 leaning = CrownCentre(trees[11]);  // the third of the leaning trees
    struct Group {
      D3DXVECTOR3 focal;
      float side, spread;  // the flights start within side +- spread (radians, 0 = east of the focal point)
      float nearest, farthest, low, high;  // distance and eye height ranges
      float minPitch = -90.0f, maxPitch = 90.0f;  // degrees below the horizon towards the focal point
      float sweep = 1.0f, closing = 0.12f;  // the part of the usual sweep; how much nearer a flight ends
    };
    const Group groups[9] = {
        {Above(1750, 450, 150), 3.25f, 0.05f, 2250, 2400, 170, 230},  // the pavilion across the pond and the blossoms
        {{kFallX, kLipY - 60.0f, 140}, -1.5708f, 0.5f, 1000, 1300, 200, 250},  // waterfall
        {Above(-1600, 1050, 130), 1.6f, 0.35f, 900, 1200, 200, 300},  // the shrine from the north, the pond beyond
        {{900, 0, kWaterLevel + 80}, 0, 0, 700, 1100, 90, 320},      // the east bridge: each flight its own side
        {{Lerp(leaning.x, kLeanTowardX, 0.3f), Lerp(leaning.y, kLeanTowardY, 0.3f), kWaterLevel + 80}, -0.3f, 0.6f, 800,
         1200, 120, 250},  // leaves falling onto the water from the leaning crowns
        {{650, 290, -100}, 0.0f, 3.1416f, 350, 500, 180, 400, 30.0f, 45.0f},  // the koi of a fish area, from above
        {Above(760, -1000, 190), 2.1f, 0.3f, 1700, 2300, 130, 230},  // the moon gate across the pond
        {Above(kMapleX + 250, kMapleY, 150), 0.2f, 0.7f, 1000, 1400, 70, 150},  // the maple, low under the leaning crowns
        {Above(StreamCentre(1500), 1500, 100), -1.5708f, 0.4f, 700, 1100, 60, 110},  // the stream's bridge, low over the water
    };
    // The east bridge's flights: from across the pond, from the east bank, from the south-west and
    // the north-west over the water, low and high in turn.
    const float bridgeSides[4] = {3.1416f, 0.0f, -2.6f, 2.3f};
    const float bridgeLow[4] = {90, 250, 100, 260}, bridgeHigh[4] = {140, 330, 150, 320};
    // The waterfall's flights: from the west bank down into the gorge, high from the south-east over
    // the crest into the channel, near and low over the stream (between its bridge and the fall), and
    // low from the east bank.
    const struct {
      float side, nearest, farthest, low, high, focalZ;
    } fallFlights[4] = {{-2.05f, 800, 1000, 280, 340, 160},
                        {-1.05f, 1000, 1250, 380, 460, kFallTop - 40.0f},
                        {-1.5708f, 520, 640, 150, 210, 120},
                        {-0.75f, 850, 1050, 110, 160, 140}};
    const float fovs[3] = {48.75f, 52.5f, 56.25f};
    int index = 0;
    for (int g = 0; g < 9; ++g)
      for (int k = 0; k < groupSizes[g]; ++k, ++index) {
        char name[48];
        if (g == 0)
          std::snprintf(name, sizeof(name), "Camera01_30c200_%02d", k + 1);
        else
          std::snprintf(name, sizeof(name), "Camera%02d_%d_%02d", g + 1, durations[g], k + 1);
        Group group = groups[g];
        if (g == 0) {  // slow drifts behind the blossoms that fall from the leaning crowns' edges
          group.side = k ? 3.28f : 3.22f;
          group.sweep = 0.3f;
          group.closing = 0.03f;
        }
        if (g == 1) {
          group.side = fallFlights[k].side;
          group.spread = 0.15f;
          group.nearest = fallFlights[k].nearest;
          group.farthest = fallFlights[k].farthest;
          group.low = fallFlights[k].low;
          group.high = fallFlights[k].high;
          group.focal.z = fallFlights[k].focalZ;
        }
        if (g == 3) {
          group.side = bridgeSides[k];
          group.spread = 0.35f;
          group.low = bridgeLow[k];
          group.high = bridgeHigh[k];
        }
        const D3DXVECTOR3& target = group.focal;
        const float fov = D3DXToRadian(fovs[index % 3]);
        // Each flight draws from its own stream, so that redrawing one moves no other.
        Random random(2024U + 7919U * uint32_t(index));
        std::vector<D3DXVECTOR3> path, best, bestRefused;
        float bestScore = -1.0f, bestRefusedScore = -1.0f;
        Framing refused;  // the best flight refused for its framing
        for (int attempt = 0; attempt < 5000 && bestScore < 0.5f; ++attempt) {
          const float start = group.side + random.Range(-group.spread, group.spread);
          const float sweep = random.Range(0.25f, 0.6f) * (k % 2 ? -1.0f : 1.0f) * group.sweep;
          const float radius = random.Range(group.nearest, group.farthest);
          const float low = random.Range(group.low, group.high), high = random.Range(group.low, group.high);
          std::vector<D3DXVECTOR3> way;
          for (int w = 0; w < 4; ++w) {
            const float t = float(w) / 3.0f, a = start + sweep * t, r = radius * (1.0f - group.closing * t);
            const float x = target.x + r * std::cos(a), y = target.y + r * std::sin(a);
            way.push_back({x, y, DryHeight(x, y) + Lerp(low, high, t)});
          }
          // A flight is as good as its worst key.
          path.clear();
          float score = 1.0f;
          for (int key = 0; key < 101 && score > bestScore; ++key) {
            path.push_back(Spline(way, float(key) / 100.0f));
            const D3DXVECTOR3 toward = target - path.back();
            const float pitch = D3DXToDegree(std::asin(-toward.z / D3DXVec3Length(&toward)));
            score = pitch < group.minPitch || pitch > group.maxPitch ? 0.0f
                                                                      : std::min(score, Viewpoint(path.back(), target));
          }
          if (score > bestScore && path.size() == 101) {
            const Framing framing = CheckFraming(m_Baker, path, target, fov);
            if (framing.refused) {
              if (score > bestRefusedScore) {
                bestRefusedScore = score;
                bestRefused = path;
                refused = framing;
              }
              continue;
            }
            bestScore = score;
            best = path;
          }
        }
        if (bestScore < 0.5f) std::fprintf(stderr, "gardenmaker: %s sees its focal point only %.2f\n", name, bestScore);
        if (bestScore < 0.5f && refused.refused)
          std::fprintf(stderr, "gardenmaker: %s: near objects crowd %d of %d pictures (%s fills %.0f %%)\n", name,
                       refused.crowdedKeys, refused.keys, m_Occluders[size_t(refused.worst.owner)].c_str(),
                       100.0f * refused.worst.share);
        path = best.empty() ? bestRefused : best;  // a flight of its keys, reported above, rather than none
        std::vector<scenepack::Key> keys;
        for (int key = 0; key < int(path.size()); ++key) {
          const D3DXVECTOR3 eye = path[size_t(key)];
          D3DXVECTOR3 forward, right, up;
          LookAxes(eye, target, &forward, &right, &up);
          // Rows: right, up, minus the view direction, position.
          const D3DXMATRIX m(right.x, right.y, right.z, 0, up.x, up.y, up.z, 0, -forward.x, -forward.y, -forward.z, 0,
                             eye.x, eye.y, eye.z, 1);
          keys.push_back({key * 33, m});
        }
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, fov, 4.0f / 3.0f, 0.01f, 1000.0f);
        ScenePack::Camera* camera = scenepack::AddCamera(&m_Scene, name, keys, projection);
        camera->mutable_object()->set_parentname("Scene Root");
      }
  }

  std::deque<PendingMesh> m_Pending;
  std::vector<std::string> m_Occluders;  // the objects whose meshes throw shadow, by owner index
  LightBaker m_Baker{SunDirection() * kSunDistance};
  ScenePack::Scene m_Scene;
  ArchiveContent m_Content;
  Random m_Random;
  // The plants draw from their own stream, so that a change of the other content does not move them.
  Random m_PlantRandom{2025};
};

}  // namespace

ScenePack::Scene MakeGardenArchive(IDirect3DDevice9* device, const std::string& workPath, bool* ok) {
  return GardenBuilder(device, workPath).Build(ok);
}

}  // namespace garden
