/*
 * Turns colours and matrices of archive messages into Direct3D values and parses whole archives;
 * both ParseScenePack overloads end in one coded stream that applies the byte limit kept in this
 * file.
 */
#include "ScenePackConvert.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

D3DCOLORVALUE ColorFromPack(const ScenePack::Color& color) {
  D3DCOLORVALUE value;
  value.r = color.r();
  value.g = color.g();
  value.b = color.b();
  value.a = color.a();
  return value;
}

bool IsMatrixPackComplete(const ScenePack::Matrix& matrix) { return matrix.values_size() == 16; }

D3DMATRIX MatrixFromPack(const ScenePack::Matrix& matrix) {
  D3DMATRIX m = {};
  // The sixteen floats lie in a row from _11 to _44, so one pointer fills them row by row:
  // values(4) becomes _21.
  float* elements = &m._11;
  if (!IsMatrixPackComplete(matrix)) {
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
  }
  for (int i = 0; i < 16; ++i) elements[i] = matrix.values(i);
  return m;
}

namespace {
int g_nScenePackByteLimit = 671088640;  // 640 MiB
}  // namespace

int GetScenePackByteLimit() { return g_nScenePackByteLimit; }
void SetScenePackByteLimit(int bytes) { g_nScenePackByteLimit = bytes; }

bool ParseScenePack(google::protobuf::io::ZeroCopyInputStream* input, ScenePack::Scene* scene) {
  google::protobuf::io::CodedInputStream coded(input);
  coded.SetTotalBytesLimit(g_nScenePackByteLimit);
  return scene->ParseFromCodedStream(&coded);
}

bool ParseScenePack(const void* data, size_t size, ScenePack::Scene* scene) {
  // ArrayInputStream takes an int, so a size above 2147483647 is refused before the cast.
  if (size > 0x7fffffff) return false;
  google::protobuf::io::ArrayInputStream input(data, static_cast<int>(size));
  return ParseScenePack(&input, scene);
}
