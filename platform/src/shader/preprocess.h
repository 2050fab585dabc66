// The C-style preprocessor that assembly, HLSL and effect texts run through: comments, #define
// (with and without arguments), #undef, #ifdef, #ifndef, #if/#elif with integer expressions and
// defined(), #else, #endif, #include (through an ID3DXInclude or from files), #error.
#pragma once

#include <d3dx9shader.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shader {

// Errors in the platform's form: "name(line,col): error Xnnnn: message".
class Diagnostics {
 public:
  void Error(const std::string& file, int line, int col, int code, const std::string& message);
  bool Failed() const { return !m_lines.empty(); }
  // All errors, one line each, each ending in "\n".
  std::string Text() const;

 private:
  std::vector<std::string> m_lines;
};

struct SourceLine {
  std::string text;  // after comment removal and macro expansion
  std::string file;
  int line = 0;
};

struct SourceText {
  const char* data = nullptr;
  size_t size = 0;
  std::string name;     // "memory" or the file/resource name
  std::string baseDir;  // folder for file includes without a handler (native path, may be empty)
  const D3DXMACRO* defines = nullptr;
  ID3DXInclude* include = nullptr;
  bool semicolonComments = false;  // assembly: ";" starts a comment
};

// The active lines of the text with their origin. False (with errors) on a bad directive, an
// unbalanced conditional or a missing include.
bool Preprocess(const SourceText& source, std::vector<SourceLine>* out, Diagnostics* diag);

// The largest shader or effect source file read by name: hand-written text stays far below it.
constexpr uint64_t kMaxSourceFileBytes = 8u << 20;
// Reads a whole file by a platform path; false when it cannot be read or is over
// kMaxSourceFileBytes (with a notice naming the file and its size).
bool ReadWholeFile(const std::string& path, std::string* bytes);
// The bytes of an RT_RCDATA resource; false when missing.
bool ReadResource(HMODULE module, LPCSTR name, std::string* bytes);
// The folder part of a native path ("" when none).
std::string FolderOf(const std::string& nativePath);

}  // namespace shader
