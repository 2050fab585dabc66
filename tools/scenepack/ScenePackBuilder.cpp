#include "ScenePackBuilder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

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
