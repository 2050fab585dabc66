// Loading a vertex shader from an assembly text of the main storage, shared by the leaves and the
// grass: each caller brings its own log messages.
#pragma once

#include <d3d9.h>

#include <functional>

struct VertexShaderFileMessages {
  // Each is a format that receives the file name (and, for the assembler, its error text); a
  // message that does not name the file simply leaves the argument unused.
  const char* noFile;
  const char* assembleFailed;  // file name, then the assembler's error text without trailing blanks
  const char* createFailed;
};

// Opens the file through the main storage, reads it zero-terminated, assembles it and creates the
// vertex shader; null on any failure (logged), and silently null on a device below vertex shader
// 1.1. The file is closed in every case. beforeCreate, when given, runs between assembling and
// creating; its false ends the load with null.
IDirect3DVertexShader9* LoadVertexShaderFile(const char* file, const VertexShaderFileMessages& messages,
                                             const std::function<bool()>& beforeCreate = nullptr);
