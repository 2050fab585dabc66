// Builds scene archives (ScenePack::Scene messages) for tests, benchmarks and the content tools:
// colours, matrices, key tracks, materials, triangle and grid meshes, lights, cameras, DDS images,
// whole archives of given proportions, and the wire bytes of an archive.
#pragma once

#include <d3d9.h>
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

// A texture map of one image.
ScenePack::TextureMap* AddTextureMap(ScenePack::Material* material, const std::string& typeName,
                                     const std::string& texture, int32_t texCoordChannel, int32_t addressModes = 0);
// A flat grid of w x h quads of size 1 in the z = 0 plane from the origin, normals (0, 0, 1), and
// the texture sets that the vertex format names (each set u = x / w, v = y / h).
void SetGridMesh(ScenePack::Mesh* mesh, const std::string& materialName, uint32_t vertexFormat, unsigned w,
                 unsigned h);

// One identity key at time 0 and one mesh frame at time 0 holding a triangle (vertex format 0x12,
// indices 0, 1, 2) of the named material.
ScenePack::GeomObject* AddTriangleObject(ScenePack::Scene* scene, const std::string& name,
                                         const std::string& materialName);
// A skinned strip and the keyed chain of bones it follows. The bones "<name>Bone0" ..
// "<name>Bone<n-1>" are geometry objects without meshes, each the child of the one before and
// segment further along x; at timesMs[i] every bone after the first is turned about z by
// anglesDegrees[i] at its joint (local matrix RotationZ . Translation(segment, 0, 0)), the first
// rests at the origin. The strip "<name>" (format XYZB4 | LASTBETA_UBYTE4 | NORMAL | TEX1, one mesh)
// has two rows of n + 1 vertices at y = 0 and y = 1, column c at x = c * segment, normals (0, 0, 1),
// u = c / n, v = y; an end column follows its end bone alone, an inner column is shared half and
// half by the two bones meeting there. Bone index k names bone k. The bones come first.
ScenePack::GeomObject* AddSkinnedStrip(ScenePack::Scene* scene, const std::string& name,
                                       const std::string& materialName, unsigned bones, float segment,
                                       const std::vector<int32_t>& timesMs, const std::vector<float>& anglesDegrees);
// The local matrix of a strip bone after the first, turned by the angle.
D3DXMATRIX SkinnedStripJoint(float segment, float angleDegrees);
ScenePack::Light* AddLight(ScenePack::Scene* scene, const std::string& name, ScenePack::Light::Type type,
                           const D3DXMATRIX& world);
ScenePack::Camera* AddCamera(ScenePack::Scene* scene, const std::string& name, const std::vector<Key>& keys,
                             const D3DXMATRIX& projection);

// The archive's bytes as the protocol-buffer library writes them (field-number order).
std::string Serialize(const ScenePack::Scene& scene);
// Writes the archive's bytes to a file; false when it cannot be written.
bool WriteArchive(const ScenePack::Scene& scene, const std::string& path);

// A DDS file of one colour (ARGB), one level, written with D3DXSaveTextureToFileA to path; returns
// the file's bytes as read back, empty on failure. A8R8G8B8 and the DXT1, DXT3 and DXT5 formats.
std::string WriteDdsImage(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format, D3DCOLOR colour,
                          const std::string& path);
// The same image as an archive entry under name; the file is removed after it is read back.
ScenePack::TextureImage* AddDdsImage(ScenePack::Scene* scene, IDirect3DDevice9* device, const std::string& name,
                                     UINT width, UINT height, D3DFORMAT format, D3DCOLOR colour,
                                     const std::string& workFolder);

// An image as pixels: width x height ARGB values, row after row from the top.
struct Picture {
  UINT width = 0;
  UINT height = 0;
  std::vector<D3DCOLOR> pixels;
  D3DCOLOR& At(UINT x, UINT y) { return pixels[size_t(y) * width + x]; }
  D3DCOLOR At(UINT x, UINT y) const { return pixels[size_t(y) * width + x]; }
};
// The bytes of a DDS file of the picture in format (A8R8G8B8, X8R8G8B8, DXT1, DXT3 or DXT5), with
// every level down to 1 x 1 box-filtered by D3DX when mipChain is set, else one level. The file is
// written to workPath by D3DXSaveTextureToFileA, read back and removed; empty on failure.
std::string EncodeDds(IDirect3DDevice9* device, const Picture& picture, D3DFORMAT format, bool mipChain,
                      const std::string& workPath);
// The same with the levels drawn by the caller: level 0 first, each further one half the size of the
// one before (at least 1); empty when there are fewer than two or a size is wrong.
std::string EncodeDdsLevels(IDirect3DDevice9* device, const std::vector<Picture>& levels, D3DFORMAT format,
                            const std::string& workPath);
// A cube DDS of six square faces of one size, in the order +X, -X, +Y, -Y, +Z, -Z.
std::string EncodeCubeDds(IDirect3DDevice9* device, const std::vector<Picture>& faces, D3DFORMAT format,
                          bool mipChain, const std::string& workPath);
// The bytes of an uncompressed 32-bit TGA file of the picture, as D3DX saves one.
std::string EncodeTga(IDirect3DDevice9* device, const Picture& picture, const std::string& workPath);

// The make-up of a generated archive; the defaults are the garden archive's (about 190 MB).
struct ArchiveProportions {
  int images = 180;        // square DXT5 images "Image%03d.dds" of one level
  UINT imageSize = 1024;
  int looseImages = 0;     // of those, the last ones go to the loose folder instead of the archive
  int materials = 182;     // "Material%03d": a Diffuse map (every fourth DiffuseAlpha) and mostly a Light map
  int geomObjects = 264;   // "Object%03d"
  int locators = 41;       // of those, the first ones have no mesh frame
  int meshes = 300;        // grids of vertex format 0x212 spread over the other objects
  unsigned meshCells = 16;
  int pointLights = 1;     // "Light%02d"
  int cameras = 22;        // "Camera%02d"
  int cameraKeys = 101;
};
// Builds the archive. Images are written to workFolder and read back (and removed); loose images
// are written to looseFolder and stay there.
ScenePack::Scene GenerateArchive(IDirect3DDevice9* device, const ArchiveProportions& proportions,
                                 const std::string& workFolder, const std::string& looseFolder = "");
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
