// The scene archive's message classes (package ScenePack) and their colour and matrix as
// Direct3D values.
#pragma once

#include <d3d9types.h>

#include <cstddef>

#include "Scene.pb.h"

namespace google::protobuf::io {
class ZeroCopyInputStream;
}

// r, g, b and a unchanged.
D3DCOLORVALUE ColorFromPack(const ScenePack::Color& color);
// values[0] to values[15] in D3DMATRIX order; a message of other than 16 values gives the identity
// (callers report it with the name of the object).
D3DMATRIX MatrixFromPack(const ScenePack::Matrix& matrix);
bool IsMatrixPackComplete(const ScenePack::Matrix& matrix);

// Reads an archive through a coded stream whose total-bytes limit is raised to 640 MiB; false when
// the wire data is malformed, the limit is reached or a required field is missing (what was read
// stays in the message).
bool ParseScenePack(const void* data, size_t size, ScenePack::Scene* scene);
bool ParseScenePack(google::protobuf::io::ZeroCopyInputStream* input, ScenePack::Scene* scene);
// The total-bytes limit, 671088640 unless a test lowers it to reach it with a small archive.
int GetScenePackByteLimit();
void SetScenePackByteLimit(int bytes);
