// Folder listings: FindFirstFileA / FindNextFileA / FindClose.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <strings.h>

#include "base/handles.h"
#include "base/layer.h"
#include "files/paths.h"

namespace {

// Serves folder listings from a snapshot. FindFirstFileA reads the whole folder, keeps the entries
// that Matches accepts and FillEntry can describe, sorts them and hands out the first.
// FindNextFileA then steps through the stored list, so later changes in the folder do not show.
// FindClose gives the handle back.
class FindObject : public layer::KernelObject {
 public:
  // A listing is nothing to wait for, so a wait on its handle fails.
  DWORD TryWait() override { return WAIT_FAILED; }
  std::vector<WIN32_FIND_DATAA> entries;
  // Index of the entry FindNextFileA hands out next.
  size_t next = 0;
};

// Wildcards without case: "*" any run, "?" one character; "*.*" matches every name.
bool Matches(const char* mask, const char* name) {
  // Needed as a special case, because the loop below would demand a real dot and miss a name like
  // "README".
  if (std::strcmp(mask, "*.*") == 0) return true;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      // Remembers the star and first lets it match nothing; resume marks where its run ends.
      star = mask++;
      resume = name;
    } else if (*mask == '?' || std::tolower(static_cast<unsigned char>(*mask)) ==
                                   std::tolower(static_cast<unsigned char>(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      // On a mismatch the last star swallows one more character and matching restarts behind it.
      // For "a*c" and "abcc", the star takes "b", then "bc", and the last "c" fits.
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  // Stars left over match an empty run, so "ab*" accepts "ab"; anything else left means the name
  // was too short.
  return *mask == '\0';
}

bool FillEntry(const std::string& folder, const char* name, WIN32_FIND_DATAA* out) {
  std::string path = folder + "/" + name;
  struct stat st {};
  // stat follows links; lstat is the fallback that keeps a dangling link in the listing.
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
  // The strcpy below relies on this: cFileName holds MAX_PATH characters with the terminator.
  if (std::strlen(name) >= MAX_PATH) return false;
  *out = WIN32_FIND_DATAA{};
  out->dwFileAttributes = layer::AttributesOf(st);
  out->ftCreationTime = layer::FileTimeOf(st.st_mtim);
  out->ftLastAccessTime = layer::FileTimeOf(st.st_atim);
  out->ftLastWriteTime = layer::FileTimeOf(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(size);
  std::strcpy(out->cFileName, name);
  return true;
}

int Rank(const char* name) {
  if (std::strcmp(name, ".") == 0) return 0;
  if (std::strcmp(name, "..") == 0) return 1;
  return 2;
}

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string native = layer::NativePath(lpFileName);
  size_t slash = native.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  std::string mask = slash == std::string::npos ? native : native.substr(slash + 1);
  folder = layer::ResolvePath(folder);
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    DWORD error = layer::ErrorFromErrno(errno, folder);
    // It is the folder that is missing here, not a file in it, hence the path error.
    SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  while (dirent* e = readdir(dir)) {
    if (mask.empty() || !Matches(mask.c_str(), e->d_name)) continue;
    WIN32_FIND_DATAA data;
    if (FillEntry(folder, e->d_name, &data)) find->entries.push_back(data);
  }
  closedir(dir);
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir promises no order. Sorting puts "." and ".." first, then names without regard to case;
  // the strcmp tie-break gives "A" and "a" a fixed order.
  std::sort(find->entries.begin(), find->entries.end(),
            [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
              int ra = Rank(a.cFileName), rb = Rank(b.cFileName);
              if (ra != rb) return ra < rb;
              int c = strcasecmp(a.cFileName, b.cFileName);
              return c != 0 ? c < 0 : std::strcmp(a.cFileName, b.cFileName) < 0;
            });
  *lpFindFileData = find->entries[0];
  find->next = 1;
  return layer::NewHandle(find);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto find = layer::FromHandleAs<FindObject>(hFindFile);
  if (!find || !lpFindFileData) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // ERROR_NO_MORE_FILES is the normal end of a listing, by which callers tell it from a bad
  // handle.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  // The type check comes first, so a handle of another kind, such as an open file, is refused and
  // stays open.
  if (!layer::FromHandleAs<FindObject>(hFindFile) || !layer::CloseKernelHandle(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
