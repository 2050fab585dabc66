/*
 * Builds image, material and map entries for scene archives, then uses them for the fish and sky
 * box archives; the environment cube and water bump map are encoded straight to bytes. The image
 * functions all end in AddImage, which notes each picture's size under its name, and AddMap looks
 * that size up, so an image has to be added before a map names it. A failure does not stop the
 * work: it prints a message and sets a flag, which the archive functions turn into `*ok` at the
 * end. Meshes refer to materials by name alone.
 */
#include "Archives.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Meshes.h"
#include "Noise.h"
#include "Pictures.h"

namespace garden {

bool ArchiveContent::AddDds(const std::string& name, const scenepack::Picture& picture, D3DFORMAT format) {
  return AddImage(name, picture, scenepack::EncodeDds(m_pDevice, picture, format, true, m_WorkPath));
}

bool ArchiveContent::AddAlphaTested(const std::string& name, const scenepack::Picture& picture, int alphaRef) {
  std::vector<scenepack::Picture> levels = CoverageMips(picture, alphaRef);
  levels.insert(levels.begin(), picture);
  return AddImage(name, picture, scenepack::EncodeDdsLevels(m_pDevice, levels, D3DFMT_DXT5, m_WorkPath));
}

bool ArchiveContent::AddTga(const std::string& name, const scenepack::Picture& picture) {
  return AddImage(name, picture, scenepack::EncodeTga(m_pDevice, picture, m_WorkPath));
}

// An empty `bytes` marks the archive as failed, but the entry and its size are stored all the
// same, so later maps of this image do not report a second failure. Adding a name twice appends a
// second entry, while the later size replaces the first.
bool ArchiveContent::AddImage(const std::string& name, const scenepack::Picture& picture, const std::string& bytes) {
  if (bytes.empty()) Fail("cannot encode image " + name);
  ScenePack::TextureImage* image = m_pScene->add_textureimage();
  image->set_name(name);
  image->set_data(bytes);
  m_Sizes[name] = {picture.width, picture.height};
  return !bytes.empty();
}

ScenePack::Material* ArchiveContent::AddMaterial(const std::string& name, float grey, int alphaRef, bool twoSided) {
  ScenePack::Material* material = scenepack::AddMaterial(m_pScene, name);
  scenepack::SetColor(material->mutable_diffuse(), grey, grey, grey, 1);  // opaque: alpha tests read it
  scenepack::SetColor(material->mutable_ambient(), 1, 1, 1, 0);
  material->set_twosided(twoSided);
  material->set_alpharef(alphaRef);
  return material;
}

void ArchiveContent::AddMap(ScenePack::Material* material, const std::string& typeName, const std::string& image,
                            int channel, int addressModes) {
  // The map joins the material before the size is looked up, so with an unknown image it stays
  // there without width and height, and the archive counts as failed. The lookup needs the exact
  // entry name, extension included.
  ScenePack::TextureMap* map = scenepack::AddTextureMap(material, typeName, image, channel, addressModes);
  const auto size = m_Sizes.find(image);
  if (size == m_Sizes.end()) {
    Fail("material " + material->name() + " names no image " + image);
    return;
  }
  map->set_width(int32_t(size->second.first));
  map->set_height(int32_t(size->second.second));
}

// The flag is never cleared, so one failure is enough to fail the archive, while carrying on lets
// a single run print all its failures.
void ArchiveContent::Fail(const std::string& what) {
  std::fprintf(stderr, "gardenmaker: %s\n", what.c_str());
  m_bFailed = true;
}

void SetWhiteAmbient(ScenePack::Scene* scene) {
  scenepack::SetColor(scene->mutable_environment()->mutable_ambient(), 255, 255, 255, 1);
}

// Unit length matters to the callers: the garden multiplies the result by the sun's distance and
// takes the acos of z for the slant of its rays. Here z comes to about 0.82, a sun some 55 degrees
// above the horizon.
D3DXVECTOR3 SunDirection() {
  D3DXVECTOR3 sun(-0.45f, -0.35f, 0.82f);
  D3DXVec3Normalize(&sun, &sun);
  return sun;
}

namespace {

// One fish: a body of revolution along +y (nose at +y), a forked tail fin and two side fins. The
// body bends sideways (x) in a wave that travels towards the tail; `phase` is the wave's phase.
MeshBuilder FishBody(float phase) {
  const float length = 300.0f;
  const int rings = 14, segments = 10;
  // The swing grows with the square of the distance from the nose: 0 at the nose, at most 5.5
  // halfway and 22 at the tail. Since `along` is subtracted, a larger phase moves each crest
  // towards the tail.
  auto Bend = [&](float along) {  // along: 0 at the nose, 1 at the tail
    return 22.0f * along * along * std::sin(phase - along * 5.0f);
  };
  // The sine's argument runs from 0.04 to 0.96 of a half turn, which keeps it positive for the
  // fractional power. The radius is 34 halfway along and about 6.5 at both ends, so nose and tail
  // are blunt.
  auto Radius = [](float along) { return 34.0f * std::pow(std::sin(3.1415927f * std::min(0.98f, along * 0.92f + 0.04f)), 0.8f); };
  MeshBuilder mesh;
  for (int j = 0; j <= rings; ++j) {
    const float along = float(j) / float(rings), y = length * (0.5f - along);
    const float r = Radius(along), x0 = Bend(along);
    // Each ring has 11 vertices for 10 segments: the last repeats the first one's place but has v
    // 1.5 instead of 0.5. Sharing one vertex would squeeze the whole skin backwards into the last
    // segment.
    for (int i = 0; i <= segments; ++i) {
      const float a = 6.2831853f * float(i) / float(segments);
      Vertex v;
      // Slightly taller than wide; v of the skin is 0.5 on the back (+z).
      v.position = {x0 + r * 0.8f * std::sin(a), y, r * std::cos(a)};
      v.normal = {std::sin(a), 0, std::cos(a)};
      v.u0 = along;
      v.v0 = 0.5f + float(i) / float(segments);  // the skin wraps around
      mesh.Add(v);
    }
  }
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const uint16_t a = uint16_t(j * (segments + 1) + i);
      // Rings run towards -y; around each ring the angle turns from +z towards +x.
      mesh.Quad(a, uint16_t(a + segments + 1), uint16_t(a + segments + 2), uint16_t(a + 1));
    }
  // Tail fin: a fork of two triangles behind the last ring, in the body's bending plane (y-z).
  const float tailX = Bend(1.0f) * 1.3f, tailY = -length * 0.5f;
  // Fins are single layers of triangles with one normal. They show from both sides only because
  // MakeFishArchive makes the koi materials two-sided.
  auto FinVertex = [&](float x, float y, float z, float u, float v) {
    Vertex fin;
    fin.position = {x, y, z};
    fin.normal = {1, 0, 0};
    fin.u0 = u;
    fin.v0 = v;
    return mesh.Add(fin);
  };
  // The fin's root lies at y = -130, 20 inside the last ring at -150, so no gap opens between body
  // and tail. The tips reach -220 and swing 1.3 times as far as the body's end.
  const uint16_t root = FinVertex(Bend(0.95f), tailY + 20.0f, 0, 0.97f, 0.5f);
  const uint16_t upper = FinVertex(tailX, tailY - 70.0f, 45.0f, 1.0f, 0.0f);
  const uint16_t middle = FinVertex(tailX * 0.9f, tailY - 45.0f, 0, 1.0f, 0.5f);
  const uint16_t lower = FinVertex(tailX, tailY - 70.0f, -45.0f, 1.0f, 1.0f);
  mesh.Triangle(root, upper, middle);
  mesh.Triangle(root, middle, lower);
  // Side fins behind the head, sloping down and back.
  for (float side : {-1.0f, 1.0f}) {
    // Bend(0.3) carries the fins sideways with the body at about the place where they sit, so they
    // do not drift off as it sways.
    const float x = Bend(0.3f) + side * 26.0f;
    const uint16_t a = FinVertex(x, length * 0.22f, -12.0f, 0.3f, 0.9f);
    const uint16_t b = FinVertex(x + side * 45.0f, length * 0.12f, -30.0f, 0.35f, 1.0f);
    const uint16_t c = FinVertex(x, length * 0.1f, -14.0f, 0.4f, 0.9f);
    mesh.Triangle(a, b, c);
  }
  // Drawn at the garden's fish scale (0.1 to 0.12), a koi 50 to 60 long.
  for (Vertex& v : mesh.Vertices()) v.position *= 1.7f;
  return mesh;
}

}  // namespace

// The first loop makes the images and materials, the second the animated objects. They are tied
// together only by the names "Koi01" to "Koi06", which both loops format for themselves, so a
// change to one format string must be made in the other.
ScenePack::Scene MakeFishArchive(IDirect3DDevice9* device, const std::string& workPath, bool* ok) {
  ScenePack::Scene scene;
  ArchiveContent content(device, &scene, workPath);
  const int fishCount = 6, frames = 21, frameStep = 100;
  for (int f = 0; f < fishCount; ++f) {
    char name[32];
    std::snprintf(name, sizeof(name), "Koi%02d.dds", f + 1);
    content.AddDds(name, KoiPicture(128, 64, f), D3DFMT_DXT5);
    std::snprintf(name, sizeof(name), "Koi%02d", f + 1);
    ScenePack::Material* material = content.AddMaterial(name, 1.0f, 0, true);
    // This must spell the entry added above, "Koi01.dds" for the first fish, or AddMap finds no
    // size and fails the archive.
    content.AddMap(material, "Diffuse", std::string(name) + ".dds", 0, 0);
  }
  for (int f = 0; f < fishCount; ++f) {
    char name[32];
    std::snprintf(name, sizeof(name), "Fish%02d", f + 1);
    ScenePack::GeomObject* object = scene.add_geomobject();
    scenepack::SetObject(object->mutable_object(), name, "Scene Root", {{0, scenepack::Identity()}});
    char material[32];
    std::snprintf(material, sizeof(material), "Koi%02d", f + 1);
    // One swim cycle over the 21 frames, so the looped animation joins up; each fish starts at its
    // own phase.
    for (int k = 0; k < frames; ++k) {
      ScenePack::MeshFrame* frame = object->add_meshframe();
      frame->set_time(k * frameStep);
      // Dividing by frames - 1 makes frame 20 a full turn after frame 0 and so the same shape;
      // each step is about 0.31 radians. Dividing by `frames` would leave a jump where the loop
      // closes.
      const float phase = 6.2831853f * float(k) / float(frames - 1) + float(f);
      FishBody(phase).Write(frame->add_mesh(), material, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    }
  }
  SetWhiteAmbient(&scene);
  *ok = !content.Failed();
  return scene;
}

ScenePack::Scene MakeSkyboxArchive(IDirect3DDevice9* device, const scenepack::Picture& panorama,
                                   const std::string& workPath, bool* ok) {
  ScenePack::Scene scene;
  ArchiveContent content(device, &scene, workPath);
  const std::string image = "Skybox" + std::to_string(panorama.width) + ".tga";
  content.AddTga(image, panorama);
  // One-sided, so the winding of the dome's faces decides whether the sky is seen from within.
  ScenePack::Material* material = content.AddMaterial("Sky", 1.0f, 0, false);
  content.AddMap(material, "Diffuse", image, 0, 0);

  // A dome seen from inside, from the zenith down to the panorama's lowest elevation.
  const float radius = 200000.0f;
  const int rings = 12, segments = 32;
  MeshBuilder dome;
  for (int j = 0; j <= rings; ++j) {
    const float v = float(j) / float(rings);
    // Elevation falls evenly with v, from 90 degrees at v = 0 to the panorama's lowest at v = 1,
    // so every ring takes an equal band of the picture's rows.
    const float elevation = D3DXToRadian(90.0f - v * (90.0f - kPanoramaLowestElevation));
    // As on the fish, the last vertex of a ring repeats the first one's place, here with u = 1, so
    // the panorama closes without running backwards. With 13 rings of 33 the dome has 429
    // vertices, well within 16-bit indices.
    for (int i = 0; i <= segments; ++i) {
      const float u = float(i) / float(segments), azimuth = u * 6.2831853f;
      Vertex vertex;
      const D3DXVECTOR3 d(std::cos(azimuth) * std::cos(elevation), std::sin(azimuth) * std::cos(elevation),
                          std::sin(elevation));
      vertex.position = d * radius;
      vertex.normal = -d;
      vertex.u0 = u;
      vertex.v0 = v;
      dome.Add(vertex);
    }
  }
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const uint16_t a = uint16_t(j * (segments + 1) + i);
      // Faces turned inwards: the viewer is inside the dome.
      dome.Quad(a, uint16_t(a + 1), uint16_t(a + segments + 2), uint16_t(a + segments + 1));
    }
  ScenePack::GeomObject* object = scene.add_geomobject();
  scenepack::SetObject(object->mutable_object(), "Skybox01", "Scene Root", {{0, scenepack::Identity()}});
  ScenePack::MeshFrame* frame = object->add_meshframe();
  frame->set_time(0);
  dome.Write(frame->add_mesh(), "Sky", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  SetWhiteAmbient(&scene);
  *ok = !content.Failed();
  return scene;
}

// The sky is drawn with the same sun direction as the garden's light, so the sun in reflections
// agrees with the shading.
std::string MakeEnvironmentCube(IDirect3DDevice9* device, const std::string& workPath) {
  return scenepack::EncodeCubeDds(device, SkyCube(128, SunDirection()), D3DFMT_DXT1, true, workPath);
}

// Uncompressed, because block compression would leave visible steps in the normals. Nothing is
// reported here when encoding fails: the caller has to check for an empty result, as AddImage
// does.
std::string MakeWaterBump(IDirect3DDevice9* device, const std::string& workPath) {
  return scenepack::EncodeDds(device, WaterNormalPicture(256), D3DFMT_A8R8G8B8, true, workPath);
}

}  // namespace garden
