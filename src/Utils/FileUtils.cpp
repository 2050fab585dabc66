/*
 * Reads and writes whole files through Win32 handles and splits paths into folders. Reads and
 * writes first ask NamesNonFile, so a folder or device is refused before anything opens it. A read
 * is bounded twice, by the size taken from the open handle and again while the bytes arrive. Both
 * writers share WriteWhole and differ in whether a failed write deletes the file.
 */
#include "FileUtils.h"

#include <windows.h>

#include "Log.h"

bool NamesNonFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out before the folder and
  // device bits are tested.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return false;
  LogPrintf(GetMainLog(), "ERROR: '%s' is a %s, not a file; not used\n", path.c_str(),
            (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "folder" : "FIFO or device");
  return true;
}

bool IsPlainFile(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !NamesNonFile(path);
}

bool FileSizeWithin(HANDLE file, const std::string& path, uint64_t maxBytes, uint64_t* pSize) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) {
    LogPrintf(GetMainLog(), "ERROR: the size of '%s' cannot be read; not used\n", path.c_str());
    return false;
  }
  // Stored before the limit is checked, so the caller gets the size of a file that is too large as
  // well.
  if (pSize) *pSize = static_cast<uint64_t>(size.QuadPart);
  if (static_cast<uint64_t>(size.QuadPart) <= maxBytes) return true;
  LogPrintf(GetMainLog(), "ERROR: '%s' is %llu bytes, more than the %llu it may have; not used\n", path.c_str(),
            static_cast<unsigned long long>(size.QuadPart), static_cast<unsigned long long>(maxBytes));
  return false;
}

bool ReadFileToString(const std::string& path, std::string& out, uint64_t maxBytes) {
  if (NamesNonFile(path)) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uint64_t size = 0;
  if (!FileSizeWithin(file, path, maxBytes, &size)) {
    CloseHandle(file);
    return false;
  }
  std::string text;
  text.reserve(static_cast<size_t>(size));
  char buffer[65536];
  DWORD read = 0;
  bool ok = true;
  for (;;) {
    if (!ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (read > maxBytes - text.size()) {
      LogPrintf(GetMainLog(), "ERROR: '%s' grew past %llu bytes while it was read; not used\n", path.c_str(),
                static_cast<unsigned long long>(maxBytes));
      ok = false;
      break;
    }
    // This check keeps text.size() at or below maxBytes, so the subtraction above cannot wrap:
    // with a limit of 100 and 90 bytes held, 10 more pass and 11 fail.
    text.append(buffer, read);
  }
  CloseHandle(file);
  if (ok) out.swap(text);
  return ok;
}

namespace {

// Creates or empties the file and writes the bytes; the write and the close are both checked.
bool WriteWhole(const std::string& path, const void* data, size_t size, bool bRemoveOnFailure) {
  if (NamesNonFile(path)) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty write succeeds without touching data, and a short write counts as a failure.
  bool ok = size == 0 || (WriteFile(file, data, (DWORD)size, &written, nullptr) && written == size);
  // CloseHandle stands first so that it runs after a failed write too.
  ok = CloseHandle(file) && ok;
  // Deleting has to wait for the close, as the handle was opened without delete sharing.
  if (!ok && bRemoveOnFailure) DeleteFileA(path.c_str());
  return ok;
}

}  // namespace

bool WriteStringToFile(const std::string& path, const std::string& text) {
  return WriteWhole(path, text.data(), text.size(), false);
}

bool WriteBytesToFile(const std::string& path, const void* data, size_t size) {
  return WriteWhole(path, data, size, true);
}

std::string ToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Cuts after the last separator of either kind: "a\b/c.txt" gives "a\b/", and a bare file name
// gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return length ? FolderOf(std::string(path, length)) : std::string();
}
