// Test files of any size that take no room on disk: some text, then zero bytes up to the size,
// which are never written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

inline bool MakeSparseFile(const std::string& path, uint64_t size, const std::string& text = std::string()) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool made = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ftruncate(fd, static_cast<off_t>(size)) == 0;
  return close(fd) == 0 && made;
}
