// Builds scene archives (ScenePack::Scene messages) for tests, benchmarks and the content tools:
// colours, matrices, key tracks, materials, triangle meshes, lights and cameras, and the wire
// bytes of an archive.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ScenePackConvert.h"

namespace scenepack {

// One transform key: time in milliseconds and the local matrix.
struct Key {
  int32_t timeMs;
  D3DXMATRIX matrix;
};

D3DXMATRIX Identity();
D3DXMATRIX Translation(float x, float y, float z);

void SetColor(ScenePack::Color* color, float r, float g, float b, float a);
// Sixteen unpacked values in D3DMATRIX order.
void SetMatrix(ScenePack::Matrix* matrix, const D3DXMATRIX& m);

// Name, parent (none when empty), animation range and keys; the end of the range is the last key's
// time unless given.
void SetObject(ScenePack::ObjectProperties* object, const std::string& name, const std::string& parentName,
               const std::vector<Key>& keys);
void SetObject(ScenePack::ObjectProperties* object, const std::string& name, const std::string& parentName,
               const std::vector<Key>& keys, int32_t animTimeEnd);
// Keys every stepMs milliseconds from time 0, each translated by (i, 0, 0).
std::vector<Key> EvenKeys(int count, int32_t stepMs);

// Every colour (0, 0, 0, 0), power 0, one-sided.
ScenePack::Material* AddMaterial(ScenePack::Scene* scene, const std::string& name);
// A mesh message: material name, vertex format, the vertex count and bytes, and the 16-bit indices
// (their count as numIndices).
void SetMesh(ScenePack::Mesh* mesh, const std::string& materialName, uint32_t vertexFormat, int32_t numVertices,
             const void* vertices, size_t vertexBytes, const std::vector<uint16_t>& indices);

// One identity key at time 0 and one mesh frame at time 0 holding a triangle (vertex format 0x12,
// indices 0, 1, 2) of the named material.
ScenePack::GeomObject* AddTriangleObject(ScenePack::Scene* scene, const std::string& name,
                                         const std::string& materialName);
ScenePack::Light* AddLight(ScenePack::Scene* scene, const std::string& name, ScenePack::Light::Type type,
                           const D3DXMATRIX& world);
ScenePack::Camera* AddCamera(ScenePack::Scene* scene, const std::string& name, const std::vector<Key>& keys,
                             const D3DXMATRIX& projection);

// The archive's bytes as the protocol-buffer library writes them (field-number order).
std::string Serialize(const ScenePack::Scene& scene);
// The smallest archive that shows geometry: material "M" and object "Obj" of one triangle, 293 bytes.
ScenePack::Scene SmallestScene();

// Hand-assembled wire data: fields in any order, repeated singular fields, unknown fields.
class WireWriter {
 public:
  void Varint(int field, uint64_t value);
  void Fixed32(int field, float value);
  void Bytes(int field, const std::string& bytes);
  void Message(int field, const google::protobuf::MessageLite& message) { Bytes(field, message.SerializePartialAsString()); }
  const std::string& Data() const { return m_Data; }

 private:
  std::string m_Data;
};

}  // namespace scenepack
