#include "ScenePackBuilder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace scenepack {

using google::protobuf::internal::WireFormatLite;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

void SetColor(ScenePack::Color* color, float r, float g, float b, float a) {
  color->set_r(r);
  color->set_g(g);
  color->set_b(b);
  color->set_a(a);
}

void SetMatrix(ScenePack::Matrix* matrix, const D3DXMATRIX& m) {
  matrix->clear_values();
  const float* values = &m._11;
  for (int i = 0; i < 16; ++i) matrix->add_values(values[i]);
}

void SetObject(ScenePack::ObjectProperties* object, const std::string& name, const std::string& parentName,
               const std::vector<Key>& keys, int32_t animTimeEnd) {
  object->set_name(name);
  if (!parentName.empty()) object->set_parentname(parentName);
  object->set_animtimestart(0);
  object->set_animtimeend(animTimeEnd);
  for (const Key& key : keys) {
    ScenePack::MatrixFrame* frame = object->add_matrixframe();
    frame->set_time(key.timeMs);
    SetMatrix(frame->mutable_matrix(), key.matrix);
  }
}

void SetObject(ScenePack::ObjectProperties* object, const std::string& name, const std::string& parentName,
               const std::vector<Key>& keys) {
  SetObject(object, name, parentName, keys, keys.empty() ? 0 : keys.back().timeMs);
}

std::vector<Key> EvenKeys(int count, int32_t stepMs) {
  std::vector<Key> keys;
  for (int i = 0; i < count; ++i) keys.push_back({i * stepMs, Translation(static_cast<float>(i), 0.0f, 0.0f)});
  return keys;
}

ScenePack::Material* AddMaterial(ScenePack::Scene* scene, const std::string& name) {
  ScenePack::Material* material = scene->add_material();
  material->set_name(name);
  SetColor(material->mutable_diffuse(), 0, 0, 0, 0);
  SetColor(material->mutable_ambient(), 0, 0, 0, 0);
  SetColor(material->mutable_specular(), 0, 0, 0, 0);
  SetColor(material->mutable_emissive(), 0, 0, 0, 0);
  material->set_power(0.0f);
  material->set_twosided(false);
  return material;
}

ScenePack::TextureMap* AddTextureMap(ScenePack::Material* material, const std::string& typeName,
                                     const std::string& texture, int32_t texCoordChannel, int32_t addressModes) {
  ScenePack::TextureMap* map = material->add_texturemap();
  map->set_typename_(typeName);
  map->set_addressmodes(addressModes);
  map->set_texcoordchannel(texCoordChannel);
  map->add_texture(texture);
  return map;
}

void SetGridMesh(ScenePack::Mesh* mesh, const std::string& materialName, uint32_t vertexFormat, unsigned w,
                 unsigned h) {
  const unsigned sets = (vertexFormat & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  std::vector<float> vertices;
  for (unsigned y = 0; y <= h; ++y)
    for (unsigned x = 0; x <= w; ++x) {
      vertices.insert(vertices.end(), {float(x), float(y), 0.0f});
      if (vertexFormat & D3DFVF_NORMAL) vertices.insert(vertices.end(), {0.0f, 0.0f, 1.0f});
      if (vertexFormat & D3DFVF_DIFFUSE) {
        const DWORD white = 0xFFFFFFFF;
        float word;
        std::memcpy(&word, &white, 4);
        vertices.push_back(word);
      }
      for (unsigned set = 0; set < sets; ++set) vertices.insert(vertices.end(), {float(x) / w, float(y) / h});
    }
  std::vector<uint16_t> indices;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const uint16_t a = uint16_t(y * (w + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + w + 1), d = uint16_t(c + 1);
      indices.insert(indices.end(), {a, b, c, c, b, d});
    }
  SetMesh(mesh, materialName, vertexFormat, int32_t((w + 1) * (h + 1)), vertices.data(), vertices.size() * sizeof(float),
          indices);
}

ScenePack::GeomObject* AddTriangleObject(ScenePack::Scene* scene, const std::string& name,
                                         const std::string& materialName) {
  ScenePack::GeomObject* object = scene->add_geomobject();
  SetObject(object->mutable_object(), name, "", {{0, Identity()}});
  object->mutable_object()->clear_animtimestart();
  object->mutable_object()->clear_animtimeend();
  ScenePack::MeshFrame* frame = object->add_meshframe();
  frame->set_time(0);
  // Position and normal per vertex, little-endian floats.
  const float vertices[3][6] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}};
  SetMesh(frame->add_mesh(), materialName, D3DFVF_XYZ | D3DFVF_NORMAL, 3, vertices, sizeof(vertices), {0, 1, 2});
  return object;
}

void SetMesh(ScenePack::Mesh* mesh, const std::string& materialName, uint32_t vertexFormat, int32_t numVertices,
             const void* vertices, size_t vertexBytes, const std::vector<uint16_t>& indices) {
  mesh->set_materialname(materialName);
  mesh->set_vertexformat(static_cast<int32_t>(vertexFormat));
  mesh->set_numvertices(numVertices);
  mesh->set_vertices(std::string(static_cast<const char*>(vertices), vertexBytes));
  mesh->set_numindices(static_cast<int32_t>(indices.size()));
  mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

D3DXMATRIX SkinnedStripJoint(float segment, float angleDegrees) {
  D3DXMATRIX turn, joint;
  D3DXMatrixRotationZ(&turn, D3DXToRadian(angleDegrees));
  const D3DXMATRIX along = Translation(segment, 0.0f, 0.0f);
  D3DXMatrixMultiply(&joint, &turn, &along);
  return joint;
}

ScenePack::GeomObject* AddSkinnedStrip(ScenePack::Scene* scene, const std::string& name,
                                       const std::string& materialName, unsigned bones, float segment,
                                       const std::vector<int32_t>& timesMs, const std::vector<float>& anglesDegrees) {
  std::string parent;
  for (unsigned k = 0; k < bones; ++k) {
    const std::string bone = name + "Bone" + std::to_string(k);
    std::vector<Key> keys;
    for (size_t i = 0; i < timesMs.size() && i < anglesDegrees.size(); ++i)
      keys.push_back({timesMs[i], k == 0 ? Identity() : SkinnedStripJoint(segment, anglesDegrees[i])});
    SetObject(scene->add_geomobject()->mutable_object(), bone, parent, keys);
    parent = bone;
  }

  // Position, three weights, four byte indices, normal, one texture set.
  struct Vertex {
    float x, y, z;
    float weights[3];
    uint8_t indices[4];
    float nx, ny, nz;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 48, "skinned strip vertex");
  std::vector<Vertex> vertices;
  for (unsigned row = 0; row < 2; ++row) {
    for (unsigned c = 0; c <= bones; ++c) {
      Vertex v{};
      v.x = c * segment;
      v.y = static_cast<float>(row);
      v.nz = 1.0f;
      v.u = static_cast<float>(c) / bones;
      v.v = static_cast<float>(row);
      const bool inner = c > 0 && c < bones;
      v.indices[0] = static_cast<uint8_t>(c == 0 ? 0 : c - 1);
      v.indices[1] = inner ? static_cast<uint8_t>(c) : 255;
      v.indices[2] = v.indices[3] = 255;
      v.weights[0] = inner ? 0.5f : 1.0f;
      v.weights[1] = inner ? 0.5f : 0.0f;
      vertices.push_back(v);
    }
  }
  std::vector<uint16_t> indices;
  const uint16_t columns = static_cast<uint16_t>(bones + 1);
  for (uint16_t c = 0; c < bones; ++c) {
    const uint16_t a = c, b = c + 1, d = columns + c, e = columns + c + 1;
    indices.insert(indices.end(), {a, b, e, a, e, d});
  }

  ScenePack::GeomObject* object = scene->add_geomobject();
  SetObject(object->mutable_object(), name, "", {{0, Identity()}});
  ScenePack::MeshFrame* frame = object->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh* mesh = frame->add_mesh();
  SetMesh(mesh, materialName, D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1,
          static_cast<int32_t>(vertices.size()), vertices.data(), vertices.size() * sizeof(Vertex), indices);
  for (unsigned k = 0; k < bones; ++k) {
    ScenePack::Bone* bone = mesh->add_bone();
    bone->set_name(name + "Bone" + std::to_string(k));
    bone->set_index(static_cast<int32_t>(k));
  }
  return object;
}

ScenePack::Light* AddLight(ScenePack::Scene* scene, const std::string& name, ScenePack::Light::Type type,
                           const D3DXMATRIX& world) {
  ScenePack::Light* light = scene->add_light();
  SetObject(light->mutable_object(), name, "", {{0, world}});
  light->set_type(type);
  SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(light->mutable_specular(), 0, 0, 0, 0);
  SetColor(light->mutable_ambient(), 0, 0, 0, 0);
  return light;
}

ScenePack::Camera* AddCamera(ScenePack::Scene* scene, const std::string& name, const std::vector<Key>& keys,
                             const D3DXMATRIX& projection) {
  ScenePack::Camera* camera = scene->add_camera();
  SetObject(camera->mutable_object(), name, "", keys);
  SetMatrix(camera->mutable_projectionmatrix(), projection);
  return camera;
}

std::string Serialize(const ScenePack::Scene& scene) { return scene.SerializePartialAsString(); }

bool WriteArchive(const ScenePack::Scene& scene, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return out && scene.SerializePartialToOstream(&out) && out.flush();
}

namespace {

// One 4 x 4 block of a DXT format that decodes to the colour everywhere: both end colours the same
// (5:6:5), every index 0; DXT3 adds explicit 4-bit alphas, DXT5 two equal end alphas.
std::string SolidBlock(D3DFORMAT format, D3DCOLOR colour) {
  const unsigned a = colour >> 24, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  const uint16_t c565 = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  std::string block;
  if (format == D3DFMT_DXT3) block.assign(8, char((a >> 4) * 0x11));
  if (format == D3DFMT_DXT5) block = std::string{char(a), char(a)} + std::string(6, '\0');
  for (int i = 0; i < 2; ++i) block += {char(c565 & 0xFF), char(c565 >> 8)};
  return block + std::string(4, '\0');
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::string WriteDdsImage(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format, D3DCOLOR colour,
                          const std::string& path) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr))) return "";
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
    texture->Release();
    return "";
  }
  BYTE* bits = static_cast<BYTE*>(locked.pBits);
  if (format == D3DFMT_A8R8G8B8) {
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x) reinterpret_cast<D3DCOLOR*>(bits + y * locked.Pitch)[x] = colour;
  } else {
    const std::string block = SolidBlock(format, colour);
    for (UINT row = 0; row < (height + 3) / 4; ++row)
      for (UINT column = 0; column < (width + 3) / 4; ++column)
        std::memcpy(bits + row * locked.Pitch + column * block.size(), block.data(), block.size());
  }
  texture->UnlockRect(0);
  const HRESULT hr = D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, texture, nullptr);
  texture->Release();
  if (FAILED(hr)) return "";
  return ReadFileBytes(path);
}

namespace {

std::string ReadBackAndRemove(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  std::remove(path.c_str());
  return bytes;
}

// Level `level` of face `face` (0 for a 2D texture) filled from the picture.
bool FillLevel(IDirect3DBaseTexture9* texture, UINT face, const Picture& picture, UINT level = 0) {
  D3DLOCKED_RECT locked{};
  HRESULT hr;
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
    hr = static_cast<IDirect3DCubeTexture9*>(texture)->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, 0);
  else
    hr = static_cast<IDirect3DTexture9*>(texture)->LockRect(level, &locked, nullptr, 0);
  if (FAILED(hr)) return false;
  for (UINT y = 0; y < picture.height; ++y)
    std::memcpy(static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch, &picture.pixels[size_t(y) * picture.width],
                picture.width * sizeof(D3DCOLOR));
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
    static_cast<IDirect3DCubeTexture9*>(texture)->UnlockRect(D3DCUBEMAP_FACES(face), level);
  else
    static_cast<IDirect3DTexture9*>(texture)->UnlockRect(level);
  return true;
}

IDirect3DSurface9* Level(IDirect3DBaseTexture9* texture, UINT face, UINT level) {
  IDirect3DSurface9* surface = nullptr;
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
    static_cast<IDirect3DCubeTexture9*>(texture)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &surface);
  else
    static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(level, &surface);
  return surface;
}

// Pictures (one, or six cube faces) to a DDS file: A8R8G8B8 levels filtered by D3DX (or, for one
// picture, the lower levels given), then each level converted to the format.
std::string EncodeTexture(IDirect3DDevice9* device, const std::vector<Picture>& faces, D3DFORMAT format, bool mipChain,
                          const std::string& workPath, const std::vector<Picture>& lower = {}) {
  if (faces.empty()) return "";
  const bool cube = faces.size() == 6;
  const UINT width = faces[0].width, height = faces[0].height;
  const UINT levels = lower.empty() ? (mipChain ? 0 : 1) : UINT(lower.size() + 1);
  for (const Picture& face : faces)
    if (face.width != width || face.height != height || face.pixels.size() != size_t(width) * height) return "";
  auto Create = [&](D3DFORMAT f, IDirect3DBaseTexture9** out) {
    HRESULT hr;
    if (cube) {
      IDirect3DCubeTexture9* t = nullptr;
      hr = device->CreateCubeTexture(width, levels, 0, f, D3DPOOL_MANAGED, &t, nullptr);
      *out = t;
    } else {
      IDirect3DTexture9* t = nullptr;
      hr = device->CreateTexture(width, height, levels, 0, f, D3DPOOL_MANAGED, &t, nullptr);
      *out = t;
    }
    return SUCCEEDED(hr);
  };
  IDirect3DBaseTexture9* source = nullptr;
  if (!Create(D3DFMT_A8R8G8B8, &source)) return "";
  bool ok = true;
  for (UINT face = 0; face < faces.size() && ok; ++face) ok = FillLevel(source, face, faces[face]);
  for (UINT level = 1; ok && level < levels && !lower.empty(); ++level) {
    const Picture& given = lower[level - 1];
    ok = given.width == std::max(1u, width >> level) && given.height == std::max(1u, height >> level) &&
         given.pixels.size() == size_t(given.width) * given.height && FillLevel(source, 0, given, level);
  }
  if (ok && mipChain && lower.empty()) ok = SUCCEEDED(D3DXFilterTexture(source, nullptr, 0, D3DX_FILTER_BOX));
  IDirect3DBaseTexture9* target = source;
  if (ok && format != D3DFMT_A8R8G8B8) {
    ok = Create(format, &target);
    for (UINT face = 0; ok && face < faces.size(); ++face)
      for (UINT level = 0; ok && level < source->GetLevelCount(); ++level) {
        IDirect3DSurface9* from = Level(source, face, level);
        IDirect3DSurface9* to = Level(target, face, level);
        ok = from && to && SUCCEEDED(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr,
                                                                D3DX_FILTER_NONE, 0));
        if (from) from->Release();
        if (to) to->Release();
      }
  }
  if (ok) ok = SUCCEEDED(D3DXSaveTextureToFileA(workPath.c_str(), D3DXIFF_DDS, target, nullptr));
  if (target && target != source) target->Release();
  source->Release();
  return ok ? ReadBackAndRemove(workPath) : "";
}

}  // namespace

std::string EncodeDds(IDirect3DDevice9* device, const Picture& picture, D3DFORMAT format, bool mipChain,
                      const std::string& workPath) {
  return EncodeTexture(device, {picture}, format, mipChain, workPath);
}

std::string EncodeDdsLevels(IDirect3DDevice9* device, const std::vector<Picture>& levels, D3DFORMAT format,
                            const std::string& workPath) {
  if (levels.size() < 2) return "";
  return EncodeTexture(device, {levels[0]}, format, true, workPath, {levels.begin() + 1, levels.end()});
}

std::string EncodeCubeDds(IDirect3DDevice9* device, const std::vector<Picture>& faces, D3DFORMAT format,
                          bool mipChain, const std::string& workPath) {
  if (faces.size() != 6 || faces[0].width != faces[0].height) return "";
  return EncodeTexture(device, faces, format, mipChain, workPath);
}

std::string EncodeTga(IDirect3DDevice9* device, const Picture& picture, const std::string& workPath) {
  if (picture.pixels.size() != size_t(picture.width) * picture.height || picture.pixels.empty()) return "";
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(picture.width, picture.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                   nullptr)))
    return "";
  const bool ok = FillLevel(texture, 0, picture) &&
                  SUCCEEDED(D3DXSaveTextureToFileA(workPath.c_str(), D3DXIFF_TGA, texture, nullptr));
  texture->Release();
  return ok ? ReadBackAndRemove(workPath) : "";
}

ScenePack::TextureImage* AddDdsImage(ScenePack::Scene* scene, IDirect3DDevice9* device, const std::string& name,
                                     UINT width, UINT height, D3DFORMAT format, D3DCOLOR colour,
                                     const std::string& workFolder) {
  const std::string path = workFolder + "/" + name;
  ScenePack::TextureImage* image = scene->add_textureimage();
  image->set_name(name);
  image->set_data(WriteDdsImage(device, width, height, format, colour, path));
  std::remove(path.c_str());
  return image;
}

ScenePack::Scene GenerateArchive(IDirect3DDevice9* device, const ArchiveProportions& p, const std::string& workFolder,
                                 const std::string& looseFolder) {
  char name[64];
  auto Name = [&name](const char* format, int i) {
    std::snprintf(name, sizeof(name), format, i);
    return std::string(name);
  };
  // Image i has its own colour, so that a drawn texture tells which image it came from.
  auto Colour = [](int i) { return D3DCOLOR(0xFF000000u | ((i * 2654435761u) & 0xFFFFFFu)); };
  ScenePack::Scene scene;
  const int images = std::max(p.images, 1);
  for (int i = 0; i < p.images; ++i) {
    const std::string image = Name("Image%03d.dds", i);
    if (i >= p.images - p.looseImages)
      WriteDdsImage(device, p.imageSize, p.imageSize, D3DFMT_DXT5, Colour(i), looseFolder + "/" + image);
    else
      AddDdsImage(&scene, device, image, p.imageSize, p.imageSize, D3DFMT_DXT5, Colour(i), workFolder);
  }
  for (int i = 0; i < p.materials; ++i) {
    ScenePack::Material* material = AddMaterial(&scene, Name("Material%03d", i));
    SetColor(material->mutable_diffuse(), 1, 1, 1, 0);
    material->set_alpharef(i % 4 == 3 ? 150 : 0);
    const int diffuseImage = i % images, lightImage = (i + 1) % images;
    AddTextureMap(material, i % 4 == 3 ? "DiffuseAlpha" : "Diffuse", Name("Image%03d.dds", diffuseImage), 0);
    if (i % 16 != 15) AddTextureMap(material, "Light", Name("Image%03d.dds", lightImage), 1, 40);
    for (ScenePack::TextureMap& map : *material->mutable_texturemap()) {
      map.set_width(int32_t(p.imageSize));
      map.set_height(int32_t(p.imageSize));
    }
  }
  const int meshObjects = std::max(p.geomObjects - p.locators, 0);
  for (int i = 0; i < p.geomObjects; ++i) {
    ScenePack::GeomObject* object = scene.add_geomobject();
    const int row = i / 16, column = i % 16;
    // Meshed objects stand on a grid; every fifth hangs under a locator.
    const std::string parent = i >= p.locators && p.locators > 0 && i % 5 == 0 ? Name("Object%03d", i % p.locators) : "";
    SetObject(object->mutable_object(), Name("Object%03d", i), parent,
              {{0, Translation(float(column * 20), float(row * 20), 0.0f)}});
    if (i < p.locators) continue;
    const int k = i - p.locators;
    // The first (meshes % meshObjects) objects carry one mesh more than the rest.
    const int count = meshObjects ? p.meshes / meshObjects + (k < p.meshes % meshObjects ? 1 : 0) : 0;
    ScenePack::MeshFrame* frame = object->add_meshframe();
    frame->set_time(0);
    for (int m = 0; m < count; ++m)
      SetGridMesh(frame->add_mesh(), p.materials ? Name("Material%03d", (k + m) % p.materials) : "", 0x212,
                  p.meshCells, p.meshCells);
  }
  for (int i = 0; i < p.pointLights; ++i) {
    ScenePack::Light* light = AddLight(&scene, Name("Light%02d", i), ScenePack::Light::POINT,
                                       Translation(float(i * 50), 0.0f, 100.0f));
    light->set_range(1000.0f);
    light->set_attenconst(1.0f);
  }
  D3DXMATRIX projection;
  // Left-handed: a camera looks along its negative local Z, which its view turns into positive depth.
  D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 4.0f / 3.0f, 1.0f, 5000.0f);
  for (int i = 0; i < p.cameras; ++i) AddCamera(&scene, Name("Camera%02d", i), EvenKeys(p.cameraKeys, 100), projection);
  SetColor(scene.mutable_environment()->mutable_ambient(), 1, 1, 1, 1);
  return scene;
}

ScenePack::Scene SmallestScene() {
  ScenePack::Scene scene;
  AddMaterial(&scene, "M");
  AddTriangleObject(&scene, "Obj", "M");
  return scene;
}

void WireWriter::Varint(int field, uint64_t value) {
  google::protobuf::io::StringOutputStream stream(&m_Data);
  google::protobuf::io::CodedOutputStream out(&stream);
  WireFormatLite::WriteTag(field, WireFormatLite::WIRETYPE_VARINT, &out);
  out.WriteVarint64(value);
}

void WireWriter::Fixed32(int field, float value) {
  google::protobuf::io::StringOutputStream stream(&m_Data);
  google::protobuf::io::CodedOutputStream out(&stream);
  WireFormatLite::WriteFloat(field, value, &out);
}

void WireWriter::Bytes(int field, const std::string& bytes) {
  google::protobuf::io::StringOutputStream stream(&m_Data);
  google::protobuf::io::CodedOutputStream out(&stream);
  WireFormatLite::WriteBytes(field, bytes, &out);
}

}  // namespace scenepack
