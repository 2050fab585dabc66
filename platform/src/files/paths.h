// Path helpers of the file area, shared with other areas that open the system's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "win/files.h"

namespace layer {

// The native path of a path the system built: "\" turned into "/", drive paths mapped into the
// root, and every name that does not exist as written replaced by the one on disk that differs
// only in case.
std::string ResolvePath(const std::string& path);

// The platform's error for a failed file call: ENOENT is ERROR_PATH_NOT_FOUND when the folder
// holding `path` is missing too, ERROR_FILE_NOT_FOUND otherwise.
DWORD ErrorFromErrno(int err, const std::string& path = std::string());

// Copies a path with the folder functions' size rules: the length without the terminator, or the
// size needed with the terminator when it does not fit.
DWORD CopyPathOut(const std::string& path, char* buffer, DWORD size);

// Opens a file by name without blocking, so that a FIFO without a writer, a device or a folder
// named where a file belongs neither waits nor is used: -1 with `error` set (and `notFile` true
// when something other than a file is there; errno kept for a failed open). O_NONBLOCK and
// O_CLOEXEC are added to `flags`; O_CREAT makes the file with mode 0644.
int OpenPlain(const std::string& path, int flags, std::string* error, bool* notFile = nullptr);

// Reads the whole of an open file from its start when its size, taken from the handle itself, is
// at most `limit` bytes. A larger file is not read: false with `*tooLarge` set and `error` naming
// the file and its size; so is one that grows past the limit while it is read.
bool ReadOpenFile(int fd, const std::string& nativePath, uint64_t limit, std::string* bytes, std::string* error,
                  bool* tooLarge = nullptr);

// Whole-file reads and writes for the layer's own file functions: the file is opened without
// blocking and used only when it is a file, so a folder, FIFO or device neither waits nor throws.
// A file over `limit` bytes is not read, with a notice naming it and its size. On failure `error`
// says why. The write empties the file only once it is known to be one.
bool ReadPlainFile(const std::string& nativePath, std::vector<unsigned char>* bytes, std::string* error,
                   uint64_t limit);
bool ReadPlainFile(const std::string& nativePath, std::string* bytes, std::string* error, uint64_t limit);
bool WritePlainFile(const std::string& nativePath, const void* data, size_t size, std::string* error);

// Moves a file the layer cannot use out of its way, to "<name>.damaged-<UTC time>" (a number added
// when that is taken) in the folder `dir` (AT_FDCWD: `name` is a path), so that nothing in it is
// lost. The new name, or empty with `error` set.
std::string SetAsideDamaged(int dir, const std::string& name, std::string* error);

// Reads one of the layer's own state files whole: `name` in the folder `dir` (AT_FDCWD: `name` is
// a path), never through a link; `shownPath` names it in notices. A missing or unreadable one gives
// false and empty `bytes`; one over `limit` bytes is set aside as damaged, with a notice, and gives
// false, so that the caller goes on with its defaults.
bool ReadStateFile(int dir, const std::string& name, const std::string& shownPath, uint64_t limit,
                   std::string* bytes);

FILETIME FileTimeOf(const struct timespec& ts);
DWORD AttributesOf(const struct stat& st);

}  // namespace layer
