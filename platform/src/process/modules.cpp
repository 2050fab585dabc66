// Modules: the program itself, a few built-in system modules (DirectDraw among them) and the doubles
// tests register. No library is ever loaded from disk; the platform's optional libraries are simply
// absent.
#include "process/modules.h"

#include <windows.h>
#include <dbghelp.h>
#include <ddraw.h>
#include <platform_testing.h>
#include <wbemidl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/layer.h"

namespace layer {
namespace {

struct Module {
  std::string baseName;  // "kernel32"
  std::string fileName;  // "kernel32.dll"
  std::string path;      // a double registered under a full path: that path (see FullPathKey)
  std::vector<platform_testing::LibraryExport> exports;
  bool builtIn = false;
  int references = 0;
};

// Built-in modules hold the exports the system asks for by GetProcAddress.
std::vector<platform_testing::LibraryExport> BuiltInExports(const std::string& baseName) {
  if (baseName == "kernel32")
    return {{"IsWow64Process", &IsWow64Process},
            {"GetNativeSystemInfo", &GetNativeSystemInfo},
            {"GetSystemInfo", &GetSystemInfo},
            {"GetVersionExA", &GetVersionExA},
            {"GetProductInfo", &GetProductInfo},
            {"VerSetConditionMask", &VerSetConditionMask},
            {"VerifyVersionInfoW", &VerifyVersionInfoW},
            {"GetModuleHandleA", &GetModuleHandleA},
            {"LoadLibraryA", &LoadLibraryA},
            {"GetProcAddress", &GetProcAddress}};
  if (baseName == "ntdll") return {{"RtlGetVersion", &RtlGetVersion}};
  if (baseName == "ole32") return {{"CoSetProxyBlanket", &CoSetProxyBlanket}};
  if (baseName == "dbghelp") return {{"MiniDumpWriteDump", &MiniDumpWriteDump}};
  if (baseName == "ddraw")
    return {{"DirectDrawCreateEx", &DirectDrawCreateEx}, {"DirectDrawEnumerateExA", &DirectDrawEnumerateExA}};
  return {};
}
const char* const kBuiltIn[] = {"kernel32", "ntdll", "ole32", "user32", "advapi32", "dbghelp", "ddraw"};

std::mutex g_mutex;
// Loaded modules by handle (the Module's address). Built-in modules are loaded on first use and
// stay; doubles go when their last reference is freed.
std::map<HMODULE, std::unique_ptr<Module>>& Loaded() {
  static auto* loaded = new std::map<HMODULE, std::unique_ptr<Module>>;
  return *loaded;
}
// Doubles by base name (found in any folder) or, when registered under a full path, by that path.
std::map<std::string, std::vector<platform_testing::LibraryExport>>& Doubles() {
  static auto* doubles = new std::map<std::string, std::vector<platform_testing::LibraryExport>>;
  return *doubles;
}
std::map<std::string, std::vector<platform_testing::LibraryExport>>& PathDoubles() {
  static auto* doubles = new std::map<std::string, std::vector<platform_testing::LibraryExport>>;
  return *doubles;
}

bool HasFolder(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// A full path compared as the platform compares paths: either separator, any case, ".dll" added
// to a file name without an extension.
std::string FullPathKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.find('.', key.find_last_of('/') + 1) == std::string::npos) key += ".dll";
  return key;
}

void ResetModules() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Loaded().clear();
  Doubles().clear();
  PathDoubles().clear();
}

struct Registrar {
  Registrar() { RegisterReset(&ResetModules); }
} g_registrar;

// A bare name finds any loaded module of that base name; a full path finds the module loaded from
// that path, or one that any folder holds.
HMODULE FindLoaded(const std::string& baseName, const std::string& path = std::string()) {
  for (auto& [handle, module] : Loaded()) {
    if (module->baseName == baseName && (path.empty() || module->path.empty() || module->path == path))
      return handle;
  }
  return nullptr;
}

// Caller holds g_mutex. Null when neither built in nor doubled. A double registered under a full
// path is found only through that path.
HMODULE Load(const std::string& name) {
  const std::string baseName = ModuleBaseName(name);
  const std::string path = HasFolder(name) ? FullPathKey(name) : std::string();
  if (HMODULE loaded = FindLoaded(baseName, path)) {
    ++Loaded()[loaded]->references;
    return loaded;
  }
  auto module = std::make_unique<Module>();
  auto doubled = Doubles().find(baseName);
  auto pathDoubled = path.empty() ? PathDoubles().end() : PathDoubles().find(path);
  if (pathDoubled != PathDoubles().end()) {
    module->exports = pathDoubled->second;
    module->path = path;
  } else if (doubled != Doubles().end()) {
    module->exports = doubled->second;
  } else if (std::find(std::begin(kBuiltIn), std::end(kBuiltIn), baseName) != std::end(kBuiltIn)) {
    module->exports = BuiltInExports(baseName);
    module->builtIn = true;
  } else {
    return nullptr;
  }
  module->baseName = baseName;
  module->fileName = baseName + ".dll";
  module->references = 1;
  HMODULE handle = reinterpret_cast<HMODULE>(module.get());
  Loaded()[handle] = std::move(module);
  return handle;
}

Module* Find(HMODULE handle) {
  auto it = Loaded().find(handle);
  return it == Loaded().end() ? nullptr : it->second.get();
}

bool IsBuiltInName(const std::string& baseName) {
  return std::find(std::begin(kBuiltIn), std::end(kBuiltIn), baseName) != std::end(kBuiltIn);
}

}  // namespace

HMODULE ProgramModule() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x00400000)); }

bool IsProgramModule(HMODULE module) { return !module || module == ProgramModule(); }

bool IsKnownModule(HMODULE module) {
  if (IsProgramModule(module)) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(module) != nullptr;
}

std::string ProgramPath() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return path;
}

std::string ExistingProgram(const std::string& nativePath) {
  auto isFile = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (isFile(nativePath)) return nativePath;
  if (nativePath.size() > 4 && strcasecmp(nativePath.c_str() + nativePath.size() - 4, ".exe") == 0) {
    std::string bare = nativePath.substr(0, nativePath.size() - 4);
    if (isFile(bare)) return bare;
  }
  return {};
}

std::string ModuleBaseName(const std::string& name) {
  std::string base = name;
  size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
  return base;
}

}  // namespace layer

namespace platform_testing {

void RegisterLibraryDouble(const std::string& name, const std::vector<LibraryExport>& exports) {
  std::lock_guard<std::mutex> lock(layer::g_mutex);
  const std::string baseName = layer::ModuleBaseName(name);
  if (layer::HasFolder(name))
    layer::PathDoubles()[layer::FullPathKey(name)] = exports;
  else
    layer::Doubles()[baseName] = exports;
  // A system module of that name already loaded gives way: the next LoadLibraryA finds the double.
  for (auto it = layer::Loaded().begin(); it != layer::Loaded().end();)
    it = it->second->builtIn && it->second->baseName == baseName ? layer::Loaded().erase(it) : std::next(it);
}

void RemoveLibraryDouble(const std::string& name) {
  std::lock_guard<std::mutex> lock(layer::g_mutex);
  if (layer::HasFolder(name))
    layer::PathDoubles().erase(layer::FullPathKey(name));
  else
    layer::Doubles().erase(layer::ModuleBaseName(name));
}

}  // namespace platform_testing

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(layer::g_mutex);
  HMODULE handle = layer::Load(lpLibFileName);
  if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
  return handle;
}

extern "C" HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD) {
  return LoadLibraryA(lpLibFileName);
}

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Module names are ASCII; anything else cannot name a built-in module or a double.
  std::string name;
  for (const WCHAR* p = lpLibFileName; *p; ++p) name.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return LoadLibraryA(name.c_str());
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string wanted = IS_INTRESOURCE(lpProcName)
                           ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(lpProcName))
                           : std::string(lpProcName);
  std::lock_guard<std::mutex> lock(layer::g_mutex);
  layer::Module* module = layer::IsProgramModule(hModule) ? nullptr : layer::Find(hModule);
  if (!module) {
    // The program exports nothing.
    SetLastError(layer::IsProgramModule(hModule) ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  for (const auto& e : module->exports) {
    if (e.name == wanted) return e.proc;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::mutex> lock(layer::g_mutex);
  layer::Module* module = layer::Find(hLibModule);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (--module->references <= 0 && !module->builtIn) layer::Loaded().erase(hLibModule);
  return TRUE;
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return layer::ProgramModule();
  std::string base = layer::ModuleBaseName(lpModuleName);
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0) {
    if (base.substr(0, base.size() - 4) == layer::ModuleBaseName(layer::ProgramPath()))
      return layer::ProgramModule();
  }
  if (base == layer::ModuleBaseName(layer::ProgramPath())) return layer::ProgramModule();
  std::lock_guard<std::mutex> lock(layer::g_mutex);
  HMODULE handle = layer::FindLoaded(base);
  // Built-in system modules are always mapped, as they are in every process on the platform.
  if (!handle && layer::IsBuiltInName(base)) {
    handle = layer::Load(base);
  }
  if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
  return handle;
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (layer::IsProgramModule(hModule)) {
    path = layer::ProgramPath();
  } else {
    std::lock_guard<std::mutex> lock(layer::g_mutex);
    layer::Module* module = layer::Find(hModule);
    if (!module) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = layer::RootSubdir("windows/system32") + "/" + module->fileName;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
