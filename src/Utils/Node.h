// The settings tree: named values addressed by paths split at "/", stored in the registry as one
// key per subtree and one "kind: value" string per value.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <windows.h>

class Node;

// How the text of a stored integer (what follows its "2: ") reads.
enum class StoredInt { Number, NotANumber, TooLarge };
// Decimal, "0x" hexadecimal or leading-zero octal with blanks of any kind around it, and nothing
// else: "08", "50abc", "5 0" and "150<tab>abc" are no numbers, where a strtol-like read would stop
// early and take 0, 50, 5 or 150. A number an int cannot hold is refused instead of wrapped. The
// scene program's settings tree and the screensaver module's raw reads share this rule.
StoredInt ReadStoredInt(const char* text, int* value);

class NodeValue {
 public:
  enum Type { Subtree = 0, Float = 1, Int = 2, String = 3, Empty = 4 };

  NodeValue() = default;
  explicit NodeValue(Node* subtree);  // takes ownership of the subtree
  NodeValue(float value) : m_fValue(value), m_nType(Float) {}
  NodeValue(double value) : m_fValue((float)value), m_nType(Float) {}
  NodeValue(int value) : m_nValue(value), m_nType(Int) {}
  NodeValue(const std::string& value) : m_strValue(value), m_nType(String) {}
  NodeValue(const char* value) : m_strValue(value ? value : ""), m_nType(String) {}

  int GetType() const { return m_nType; }
  Node* GetSubtree() const { return m_nType == Subtree ? m_pSubtree.get() : nullptr; }
  float GetFloat() const { return m_nType == Float ? m_fValue : 0.0f; }
  int GetInt() const { return m_nType == Int ? m_nValue : 0; }
  bool GetBool() const { return m_nType == Int && m_nValue != 0; }
  std::string GetString() const { return m_nType == String ? m_strValue : std::string(); }

 private:
  std::shared_ptr<Node> m_pSubtree;  // shared by copies of the value; freed with the last one
  float m_fValue = 0.0f;
  int m_nValue = 0;
  std::string m_strValue;
  int m_nType = Empty;
};

class Node {
 public:
  // Thrown when a path runs through a value that is not a subtree.
  class KeyNotFound : public std::runtime_error {
   public:
    explicit KeyNotFound(const std::string& path) : std::runtime_error("Key not found: " + path) {}
  };

  Node();

  // The value at the path, created (with the subtrees on the way) when absent.
  NodeValue& GetNode(std::string_view path);
  // The value at path, or, when that is empty, the value at fallback.
  NodeValue& GetNodeWithFallback(const std::string& path, const std::string& fallback);
  bool HasNode(std::string_view path, int type) const;

  // Reads the registry key over the tree: values the key does not mention keep their values.
  bool LoadSettingsFromRegistry(HKEY parent, const std::string& subkey);
  bool SaveSettingsToRegistry(HKEY parent, const std::string& subkey);

  // A text form: path, kind and value lines for every value.
  bool SaveToFile(const std::string& path) const;
  bool LoadFromFile(const std::string& path);

  // Names are looked up without building strings.
  using Entries = std::map<std::string, NodeValue, std::less<>>;
  const Entries& GetEntries() const { return m_Entries; }

 private:
  void SaveEntries(std::ostream& out, const std::string& prefix) const;
  // `said`: the lines this tree's loads logged so far; each is logged once, however often the
  // settings are read again.
  bool LoadRegistryKey(HKEY parent, const std::string& subkey, int depth, std::set<std::string>& said);
  void StoreLoadedValue(const std::string& path, const NodeValue& value,
                        std::set<std::string>* said = nullptr);
  // A stored value that is no number though its kind says so, or whose kind is not that of the
  // value the tree holds there (its default), is logged with what was stored and not taken; one
  // without a kind (value null) is passed over, and logged when the tree holds a value there.
  bool RefusedForItsKind(const std::string& path, const NodeValue* value, const std::string& stored,
                         bool number, std::set<std::string>& said);
  REGSAM ViewFlag() const { return m_b64BitView ? KEY_WOW64_64KEY : 0; }

  Entries m_Entries;
  bool m_b64BitView;
  std::set<std::string> m_SaidLoadErrors;
};
