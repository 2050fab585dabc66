// Files that the scene program writes when a test runs it as a child process.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The whole file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
