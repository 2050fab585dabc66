// The platform's folders inside the root, the current folder and full path names.
#include <shlobj.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/layer.h"
#include "base/state.h"
#include "files/paths.h"

namespace {

// Answers where things are: system, user and temp folders under the layer's root, the process's
// current folder, full path names, temp file names, path searches and volume data. Input paths go
// through NativePath or ResolvePath, and most results leave through CopyPathOut, whose return
// value the caller gets. The current folder is the process's real one, so SetCurrentDirectoryA
// affects every later relative path in the process.
std::string UserFolder(const std::string& relative) {
  return layer::RootSubdir("users/" + layer::Machine().userName + (relative.empty() ? "" : "/" + relative));
}

// The folder of a CSIDL value, made when missing; empty for one the layer does not know.
std::string SpecialFolder(int csidl) {
  // Flag bits share the integer with the folder number and are masked off: CSIDL_PERSONAL with
  // CSIDL_FLAG_CREATE is 0x8005 and becomes 5.
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return UserFolder("Desktop");
    case CSIDL_PERSONAL:
      return UserFolder("Documents");
    case CSIDL_MYMUSIC:
      return UserFolder("Music");
    case CSIDL_MYVIDEO:
      return UserFolder("Videos");
    case CSIDL_MYPICTURES:
      return UserFolder("Pictures");
    case CSIDL_APPDATA:
      return UserFolder("AppData/Roaming");
    case CSIDL_LOCAL_APPDATA:
      return UserFolder("AppData/Local");
    case CSIDL_PROFILE:
      // An empty relative part yields the user's folder itself, without a trailing slash.
      return UserFolder("");
    case CSIDL_COMMON_APPDATA:
      return layer::RootSubdir("ProgramData");
    case CSIDL_COMMON_DOCUMENTS:
      return layer::RootSubdir("users/Public/Documents");
    case CSIDL_WINDOWS:
      return layer::RootSubdir("windows");
    case CSIDL_SYSTEM:
    case CSIDL_SYSTEMX86:
      return layer::RootSubdir("windows/system32");
    case CSIDL_FONTS:
      return layer::RootSubdir("windows/Fonts");
    case CSIDL_PROGRAM_FILES:
      return layer::RootSubdir("Program Files");
    case CSIDL_PROGRAM_FILESX86:
      return layer::RootSubdir("Program Files (x86)");
    default:
      return std::string();
  }
}

// Returns an empty string when getcwd fails for any reason but a short buffer, for example when
// the folder was deleted.
std::string CurrentFolder() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return std::string();
    // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 and so on, until
    // it does.
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Folds "." and ".." and repeated separators of an absolute native path.
std::string Normalise(const std::string& path) {
  // Works on the text alone, so nothing has to exist and links are not followed. "/a/./b//../c/"
  // collects a and b, drops b at "..", adds c and gives "/a/c/".
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (name == "..") {
      // At the root there is nothing to drop, so "/../x" becomes "/x".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  std::string out;
  for (const auto& n : names) out += "/" + n;
  if (out.empty()) out = "/";
  // A trailing slash is kept, because GetFullPathNameA uses it to tell that there is no file part.
  bool folder = !path.empty() && path.back() == '/';
  if (folder && out != "/") out += "/";
  return out;
}

}  // namespace

extern "C" {

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return layer::CopyPathOut(layer::RootSubdir("windows/system32"), lpBuffer, uSize);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return layer::CopyPathOut(layer::RootSubdir("windows"), lpBuffer, uSize);
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  // The path ends with a slash, so callers can append a file name directly.
  return layer::CopyPathOut(layer::RootSubdir("temp") + "/", lpBuffer, nBufferLength);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return layer::CopyPathOut(CurrentFolder(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = layer::ResolvePath(lpPathName);
  if (chdir(path.c_str()) != 0) {
    // A path that exists but is no folder gets its own error code; the rest go through the common
    // errno mapping.
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : layer::ErrorFromErrno(errno, path));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = layer::NativePath(lpFileName);
  // A relative name is anchored at the current folder before folding, since Normalise expects an
  // absolute path.
  if (path[0] != '/') path = CurrentFolder() + "/" + path;
  path = Normalise(path);
  DWORD n = layer::CopyPathOut(path, lpBuffer, nBufferLength);
  // The file part points into the caller's buffer, so it is set only when the returned count
  // equals the path length. For "/a/b.txt" it points at "b.txt"; for a path ending in a slash it
  // is null.
  if (lpFilePart && n == path.size()) {
    size_t slash = path.find_last_of('/');
    *lpFilePart = slash + 1 < path.size() ? lpBuffer + slash + 1 : nullptr;
  }
  return n;
}

// Builds folder, prefix, hex number and ".TMP". With a number given it only forms the name; with 0
// it searches for a free number and leaves an empty file behind to reserve it.
UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = layer::ResolvePath(lpPathName);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // At most three characters of the prefix are used; a null prefix counts as empty.
  std::string prefix = std::string(lpPrefixString ? lpPrefixString : "").substr(0, 3);
  auto nameFor = [&](UINT number) {
    char hex[16];
    // Only the low 16 bits go into the name: prefix "sav" and 0x1A2B3 give "savA2B3.TMP".
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
    return folder + "/" + prefix + hex + ".TMP";
  };
  auto deliver = [&](const std::string& name) {
    // The call has no size parameter, so the caller's buffer is taken to hold MAX_PATH characters.
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
    return true;
  };
  if (uUnique != 0) return deliver(nameFor(uUnique)) ? (uUnique & 0xFFFFu) : 0;
  // Clock milliseconds plus the process id spread the starting points, so processes seldom compete
  // for the same numbers.
  UINT start = static_cast<UINT>(layer::NowMonotonic100ns() / 10000 + static_cast<UINT>(getpid())) & 0xFFFFu;
  for (UINT i = 0; i < 0xFFFFu; ++i) {
    // Runs through 1 to 0xFFFF once each and skips 0, which means failure to the caller. From
    // start 0xFFFE the first number is 0xFFFF and the next is 1.
    UINT number = (start + i) % 0xFFFFu + 1;
    std::string name = nameFor(number);
    // O_EXCL tests and claims the name in one step, so two processes cannot get the same file.
    int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      if (!deliver(name)) {
        // The caller never learns this name, so the file just made is removed again.
        unlink(name.c_str());
        return 0;
      }
      return number;
    }
    // Only a taken name is worth another number; other errors, such as a folder without write
    // access, are reported at once.
    if (errno != EEXIST) {
      SetLastError(layer::ErrorFromErrno(errno, name));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// Builds a list of folders to look in, then returns the first candidate that exists and is no
// folder.
DWORD WINAPI SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength,
                         LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = layer::NativePath(lpFileName);
  size_t lastSlash = name.find_last_of('/');
  // The search for a dot starts at the last slash, so a dot in a folder name does not count:
  // "v1.2/tool" with ".exe" becomes "v1.2/tool.exe".
  if (lpExtension && name.find('.', lastSlash == std::string::npos ? 0 : lastSlash) == std::string::npos)
    name += lpExtension;
  std::vector<std::string> folders;
  if (name[0] == '/') {
    // An absolute name is looked up as it stands; the empty folder entry signals that to the loop
    // below.
    folders.push_back("");
  } else if (lpPath) {
    std::string list = lpPath;
    for (size_t start = 0; start <= list.size();) {
      size_t semi = list.find(';', start);
      std::string folder = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      // Empty pieces are skipped, so "a;;b" searches a and then b. An empty entry would otherwise
      // be read as the absolute-name marker.
      if (!folder.empty()) folders.push_back(layer::NativePath(folder));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  } else {
    // Without a list the order is the program's folder, the current folder, system32 and windows;
    // the first hit wins, so the order matters.
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n > 0) {
      // readlink adds no terminator, so the string is built from the returned length.
      std::string program(exe.data(), static_cast<size_t>(n));
      folders.push_back(program.substr(0, program.find_last_of('/')));
    }
    folders.push_back(CurrentFolder());
    folders.push_back(layer::RootSubdir("windows/system32"));
    folders.push_back(layer::RootSubdir("windows"));
  }
  for (const auto& folder : folders) {
    std::string candidate = layer::ResolvePath(folder.empty() ? name : folder + "/" + name);
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    DWORD n = layer::CopyPathOut(candidate, lpBuffer, nBufferLength);
    // As in GetFullPathNameA, the pointer is set only when the count says that the whole path was
    // copied.
    if (lpFilePart && n == candidate.size()) *lpFilePart = lpBuffer + candidate.find_last_of('/') + 1;
    return n;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                  LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                  LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                  DWORD nFileSystemNameSize) {
  if (lpRootPathName) {
    size_t n = std::strlen(lpRootPathName);
    // A root path must end in a separator of either kind; a null path is accepted.
    if (n == 0 || (lpRootPathName[n - 1] != '\\' && lpRootPathName[n - 1] != '/')) {
      SetLastError(ERROR_INVALID_NAME);
      return FALSE;
    }
  }
  const char* volume = "Vellin";
  // This local copy must outlive the fileSystem pointer, which points into it.
  const std::string machineFileSystem = layer::Machine().fileSystem;
  const char* fileSystem = machineFileSystem.c_str();
  // Both buffers are checked before either is written, so a failure leaves them untouched and the
  // strcpy calls below fit.
  if ((lpVolumeNameBuffer && nVolumeNameSize < std::strlen(volume) + 1) ||
      (lpFileSystemNameBuffer && nFileSystemNameSize < std::strlen(fileSystem) + 1)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (lpVolumeNameBuffer) std::strcpy(lpVolumeNameBuffer, volume);
  if (lpFileSystemNameBuffer) std::strcpy(lpFileSystemNameBuffer, fileSystem);
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = 0x5E11A2D0;
  if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
  // Case preserved, Unicode names, ACLs, compression.
  if (lpFileSystemFlags) *lpFileSystemFlags = 0x0000001E;
  return TRUE;
}

HRESULT WINAPI SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  std::string folder = SpecialFolder(csidl);
  if (folder.empty()) {
    // Every failure with a valid buffer leaves an empty string, so a caller that ignores the
    // result reads no stale text.
    pszPath[0] = '\0';
    return E_INVALIDARG;
  }
  // No size is passed in, so the buffer is taken to hold MAX_PATH characters, terminator included.
  if (folder.size() + 1 > MAX_PATH) {
    pszPath[0] = '\0';
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  std::memcpy(pszPath, folder.c_str(), folder.size() + 1);
  return S_OK;
}

BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL) {
  // Reduces the HRESULT to a BOOL; the path, or the empty string on failure, is already in
  // pszPath.
  return SUCCEEDED(SHGetFolderPathA(hwnd, csidl, nullptr, SHGFP_TYPE_CURRENT, pszPath)) ? TRUE : FALSE;
}

}  // extern "C"
