// Whole-file reads and writes through the platform's file functions, which accept the "\" paths
// that the system builds.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// True, with a logged error, when path names something other than a file: a folder, FIFO, socket
// or device. Opening one could wait for ever or read nothing meant; a missing path is false.
bool NamesNonFile(const std::string& path);
// True when path names an existing file; false when it is missing or not a file (logged as above).
bool IsPlainFile(const std::string& path);
// True, with the size in *pSize when given, when the open file's size, taken from the handle, is
// at most maxBytes; otherwise false with a logged error naming the file and its size.
bool FileSizeWithin(HANDLE file, const std::string& path, uint64_t maxBytes, uint64_t* pSize = nullptr);
// False when the file cannot be opened or read, is not a file (NamesNonFile) or holds more than
// maxBytes (FileSizeWithin); out is then left as it was.
bool ReadFileToString(const std::string& path, std::string& out, uint64_t maxBytes);
// Creates or empties the file and writes text; false when that fails or path is not a file.
bool WriteStringToFile(const std::string& path, const std::string& text);
// Creates or empties the file and writes the bytes; false when that fails, and then a file this
// call created or emptied is deleted again, so no partial file is left.
bool WriteBytesToFile(const std::string& path, const void* data, size_t size);
// Turns "\n" into "\r\n": the line ends of the platform's text-mode files.
std::string ToCrLf(const std::string& text);
// The folder part of a path, with its separator; paths may use either separator.
std::string FolderOf(const std::string& path);
// The folder of the program file, with its separator.
std::string ProgramFolder();
