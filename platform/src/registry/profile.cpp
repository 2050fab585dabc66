// Win.ini, the platform's old initialisation file, kept as "win.ini" in the Windows folder.
#include <windows.h>

#include <cctype>
#include <sstream>
#include <string>

#include "base/layer.h"
#include "base/state.h"
#include "files/paths.h"
#include "registry/hive.h"

namespace {

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The largest profile read: a few settings lines, far below this.
constexpr uint64_t kMaxProfileBytes = 1u << 20;

// The text after "key=" in the section, or false when the file, section or key is missing or the
// file is over kMaxProfileBytes.
bool FindProfileText(const std::string& path, const char* section, const char* key, std::string* text) {
  std::string bytes, error;
  if (!layer::ReadPlainFile(path, &bytes, &error, kMaxProfileBytes)) return false;
  std::istringstream in(bytes);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      inSection =
          close != std::string::npos && layer::registry::SameName(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    size_t equals = line.find('=');
    if (inSection && equals != std::string::npos &&
        layer::registry::SameName(Trim(line.substr(0, equals)), key)) {
      *text = Trim(line.substr(equals + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" UINT WINAPI GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) {
  int64_t injected = 0;
  if (layer::TakeFault("GetProfileIntA", &injected)) return static_cast<UINT>(injected);
  std::string text;
  if (!lpAppName || !lpKeyName ||
      !FindProfileText(layer::RootSubdir("windows") + "/win.ini", lpAppName, lpKeyName, &text))
    return static_cast<UINT>(nDefault);
  // Only the leading digits count; a negative value gives zero.
  UINT value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<UINT>(c - '0');
  }
  return value;
}
