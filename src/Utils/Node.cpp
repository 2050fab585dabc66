#include "Node.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "FileUtils.h"
#include "LayerNotices.h"
#include "Log.h"
#include "SystemUtils.h"

namespace {

// Settings are read at start and again on each reload: a fault of the stored tree is said once.
void SayOnce(std::set<std::string>& said, const std::string& line) {
  if (said.insert(line).second) LogPrintf(GetMainLog(), "%s", line.c_str());
}

// The names of a path, cut at every "/", one at a time. Empty names count too ("a/" is "a" and ""),
// so that joining the names of a saved tree gives back the same path when it is loaded again.
class PathNames {
 public:
  explicit PathNames(std::string_view path) : m_Rest(path) {}
  // The next name; true when it is the last.
  bool Next(std::string_view* name) {
    const size_t slash = m_Rest.find('/');
    *name = m_Rest.substr(0, slash);
    if (slash == std::string_view::npos) return true;
    m_Rest.remove_prefix(slash + 1);
    return false;
  }

 private:
  std::string_view m_Rest;
};

// Closes a registry key on every way out.
struct KeyCloser {
  HKEY key;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

const DWORD kRegistryBufferSize = 2048;
// Settings subtrees nest a few levels; anything deeper is damage.
const int kMaxSettingsDepth = 32;

}  // namespace

StoredInt ReadStoredInt(const char* text, int* value) {
  // Read wider than an int, so that a number that does not fit is seen.
  char* end = nullptr;
  errno = 0;
  const long long wide = std::strtoll(text, &end, 0);
  if (end == text) return StoredInt::NotANumber;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return StoredInt::NotANumber;
  if (errno == ERANGE || wide < INT_MIN || wide > INT_MAX) return StoredInt::TooLarge;
  *value = static_cast<int>(wide);
  return StoredInt::Number;
}

NodeValue::NodeValue(Node* subtree) : m_pSubtree(subtree), m_nType(Subtree) {}

Node::Node() : m_b64BitView(IsWow64()) {}

NodeValue& Node::GetNode(std::string_view path) {
  Node* node = this;
  PathNames names(path);
  for (;;) {
    std::string_view name;
    const bool last = names.Next(&name);
    auto found = node->m_Entries.find(name);
    if (found == node->m_Entries.end()) {
      if (last) return node->m_Entries.emplace(std::string(name), NodeValue()).first->second;
      Node* subtree = new Node;
      node->m_Entries.emplace(std::string(name), NodeValue(subtree));
      node = subtree;
      continue;
    }
    if (last) return found->second;
    if (found->second.GetType() != NodeValue::Subtree) throw KeyNotFound(std::string(path));
    node = found->second.GetSubtree();
  }
}

NodeValue& Node::GetNodeWithFallback(const std::string& path, const std::string& fallback) {
  NodeValue& value = GetNode(path);
  if (value.GetType() == NodeValue::Empty) return GetNode(fallback);
  return value;
}

bool Node::HasNode(std::string_view path, int type) const {
  const Node* node = this;
  PathNames names(path);
  for (;;) {
    std::string_view name;
    const bool last = names.Next(&name);
    auto found = node->m_Entries.find(name);
    if (found == node->m_Entries.end()) return false;
    if (last) return found->second.GetType() == type;
    if (found->second.GetType() != NodeValue::Subtree) return false;
    node = found->second.GetSubtree();
  }
}

bool Node::SaveSettingsToRegistry(HKEY parent, const std::string& subkey) {
  // On every way out: what the registry found wrong on the way goes to the log.
  struct NoticesToLog {
    ~NoticesToLog() { LogLayerNotices(); }
  } notices;
  HKEY key = nullptr;
  if (RegCreateKeyExA(parent, subkey.c_str(), 0, (LPSTR) "", REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | ViewFlag(), nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  KeyCloser closer{key};
  for (const auto& entry : m_Entries) {
    const NodeValue& value = entry.second;
    std::string text;
    switch (value.GetType()) {
      case NodeValue::Subtree:
        if (!value.GetSubtree()->SaveSettingsToRegistry(key, entry.first)) return false;
        continue;
      case NodeValue::Float: {
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%u: %f", (unsigned)NodeValue::Float, value.GetFloat());
        text = buffer;
        break;
      }
      case NodeValue::Int: {
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%u: %i", (unsigned)NodeValue::Int, value.GetInt());
        text = buffer;
        break;
      }
      case NodeValue::String:
        if (value.GetString().empty()) continue;
        text = "3: " + value.GetString();
        break;
      default:
        continue;
    }
    if (RegSetValueExA(key, entry.first.c_str(), 0, REG_SZ, (const BYTE*)text.data(), (DWORD)text.size()) !=
        ERROR_SUCCESS)
      return false;
  }
  RegFlushKey(key);
  return true;
}

bool Node::LoadSettingsFromRegistry(HKEY parent, const std::string& subkey) {
  const bool loaded = LoadRegistryKey(parent, subkey, 0, m_SaidLoadErrors);
  LogLayerNotices();
  return loaded;
}

bool Node::LoadRegistryKey(HKEY parent, const std::string& subkey, int depth, std::set<std::string>& said) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(parent, subkey.c_str(), 0, KEY_READ | ViewFlag(), &key) != ERROR_SUCCESS) return false;
  KeyCloser closer{key};
  DWORD valueCount = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return false;

  std::vector<char> name(kRegistryBufferSize);
  for (DWORD index = 0;; ++index) {
    if (RegEnumKeyA(key, index, name.data(), kRegistryBufferSize) != ERROR_SUCCESS) break;
    std::string keyName(name.data());
    // A damaged registry could hand out a name that opens this key again, or a chain of keys
    // with no end: neither is descended into.
    if (keyName.empty()) {
      SayOnce(said, "Error: Settings key skipped: a subkey of \"" + subkey + "\" has no name.\n");
      continue;
    }
    if (depth >= kMaxSettingsDepth) {
      SayOnce(said, "Error: Settings key \"" + keyName + "\" skipped: deeper than " +
                        std::to_string(kMaxSettingsDepth) + " levels.\n");
      continue;
    }
    try {
      if (!HasNode(keyName, NodeValue::Subtree)) GetNode(keyName) = NodeValue(new Node);
    } catch (const KeyNotFound&) {
      SayOnce(said, "Error: Settings key \"" + keyName + "\" skipped: its path runs through a value.\n");
      continue;
    }
    if (!GetNode(keyName).GetSubtree()->LoadRegistryKey(key, keyName, depth + 1, said)) return false;
  }

  std::vector<char> data(kRegistryBufferSize + 1);
  for (DWORD index = 0; index < valueCount; ++index) {
    DWORD nameLength = kRegistryBufferSize, dataSize = kRegistryBufferSize, type = 0;
    if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, (LPBYTE)data.data(), &dataSize) !=
        ERROR_SUCCESS)
      continue;
    data[dataSize] = '\0';
    const char* text = data.data();
    std::string valueName(name.data(), nameLength);
    // What was stored, for the log: a number stored as a DWORD, else the text.
    DWORD dword = 0;
    std::memcpy(&dword, text, sizeof(dword));
    const std::string stored = type == REG_DWORD && dataSize == sizeof(dword)
                                   ? "the REG_DWORD " + std::to_string(dword)
                                   : "\"" + std::string(text) + "\"";
    if (dataSize < 3 || (text[0] != '1' && text[0] != '2' && text[0] != '3') || text[1] != ':' || text[2] != ' ') {
      // Other values share the key (the playlist, the analytics values): only one in the place of
      // a value of the tree is said.
      RefusedForItsKind(valueName, nullptr, stored, true, said);
      continue;
    }
    unsigned kind = 0;
    std::vector<char> valueText(kRegistryBufferSize + 1, 0);
    if (sscanf(text, "%u: %2048[^\t]", &kind, valueText.data()) < 1) continue;
    NodeValue value;
    bool number = true;
    if (kind == NodeValue::Float) {
      float f = 0.0f;
      number = sscanf(valueText.data(), "%f", &f) == 1;
      value = NodeValue(f);
    } else if (kind == NodeValue::Int) {
      // The whole text after the prefix, not the part before a tab: "150<tab>abc" is no number.
      int n = 0;
      const StoredInt read = ReadStoredInt(text + 3, &n);
      if (read == StoredInt::TooLarge) {
        SayOnce(said, "Error: Settings value \"" + valueName + "\" skipped: " + (text + 3) +
                          " does not fit an integer.\n");
        continue;
      }
      number = read == StoredInt::Number;
      value = NodeValue(n);
    } else {
      value = NodeValue(std::string(valueText.data()));
    }
    if (RefusedForItsKind(valueName, &value, stored, number, said)) continue;
    StoreLoadedValue(valueName, value, &said);
  }
  return true;
}

bool Node::RefusedForItsKind(const std::string& path, const NodeValue* value, const std::string& stored,
                             bool number, std::set<std::string>& said) {
  int held = NodeValue::Empty;
  for (int kind : {NodeValue::Float, NodeValue::Int, NodeValue::String})
    if (HasNode(path, kind)) held = kind;
  static const char* const kKinds[] = {"", "a float", "an integer", "a text"};
  std::string line = "Error: Settings value \"" + path + "\" skipped: " + stored + " ";
  if (!value && held != NodeValue::Empty)
    line += std::string("is stored where ") + kKinds[held] + " is expected";
  else if (!value)
    return true;
  else if (!number)
    line += "is not a number";
  else if (held != NodeValue::Empty && held != value->GetType())
    line += std::string("is stored where ") + kKinds[held] + " is expected";
  else
    return false;
  // The value the tree holds (its default) stays: a number of the wrong kind would read as 0.
  if (held != NodeValue::Empty) {
    const NodeValue& kept = GetNode(path);
    char text[64];
    if (held == NodeValue::Float) snprintf(text, sizeof(text), "%f", kept.GetFloat());
    if (held == NodeValue::Int) snprintf(text, sizeof(text), "%i", kept.GetInt());
    line += "; " + (held == NodeValue::String ? "\"" + kept.GetString() + "\"" : std::string(text)) + " is used";
  }
  SayOnce(said, line + ".\n");
  return true;
}

void Node::StoreLoadedValue(const std::string& path, const NodeValue& value, std::set<std::string>* said) {
  try {
    GetNode(path) = value;
  } catch (const KeyNotFound&) {
    // A stored name may run through a value of the tree: skip it, the rest still loads.
    const std::string line =
        "Error: Settings value \"" + path + "\" skipped: its path runs through a value.\n";
    if (said)
      SayOnce(*said, line);
    else
      LogPrintf(GetMainLog(), "%s", line.c_str());
  }
}

void Node::SaveEntries(std::ostream& out, const std::string& prefix) const {
  for (const auto& entry : m_Entries) {
    const NodeValue& value = entry.second;
    std::string path = prefix + entry.first;
    if (value.GetType() == NodeValue::Subtree) {
      value.GetSubtree()->SaveEntries(out, path + "/");
      continue;
    }
    out << path << "\n" << value.GetType() << "\n";
    switch (value.GetType()) {
      case NodeValue::Float:
        out << value.GetFloat() << "\n";
        break;
      case NodeValue::Int:
        out << value.GetInt() << "\n";
        break;
      case NodeValue::String:
        out << value.GetString() << "\n";
        break;
      default:
        break;
    }
  }
}

bool Node::SaveToFile(const std::string& path) const {
  std::ostringstream out;
  SaveEntries(out, "");
  return WriteStringToFile(path, ToCrLf(out.str()));
}

bool Node::LoadFromFile(const std::string& path) {
  // Largest settings text read: far above any tree the programs keep.
  constexpr uint64_t kMaxNodeFileBytes = 16u << 20;
  std::string contents;
  if (!ReadFileToString(path, contents, kMaxNodeFileBytes)) return false;
  std::string text;  // read as a text file: CR LF is one line end
  for (size_t i = 0; i < contents.size(); ++i)
    if (!(contents[i] == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n')) text += contents[i];
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 199) break;
    std::string valuePath = line;
    int kind = 0;
    if (!(in >> kind)) break;
    in.ignore(1 << 20, '\n');
    NodeValue value;
    if (kind == NodeValue::Float) {
      float f;
      if (!(in >> f)) break;
      in.ignore(1 << 20, '\n');
      value = NodeValue(f);
    } else if (kind == NodeValue::Int) {
      int i;
      if (!(in >> i)) break;
      in.ignore(1 << 20, '\n');
      value = NodeValue(i);
    } else if (kind == NodeValue::String) {
      std::string text;
      if (!std::getline(in, text)) break;
      value = NodeValue(text);
    } else if (kind != NodeValue::Empty) {
      break;
    }
    StoreLoadedValue(valuePath, value);
  }
  return true;
}
