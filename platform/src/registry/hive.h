// A registry hive in memory and its file format.
//
// File format (text, one record a line, "\n" line ends):
//   VELLIN-REGISTRY 1 <hive id, 16 hex digits> <generation>
//   K <last write, 100 ns since 1601> <value stamp> <name stamp> <path>
//   V <type> <name> <data>
//   ...
//   END <number of K lines> <number of V lines>
// Keys come depth first, each followed by its values; the root key's path is "\". A path joins
// the key names with "\". Names are percent-encoded: every byte outside "!".."~" and the bytes
// "%", "\" and "@" are written as %HH; the default value's (empty) name is "@". A key name that
// holds a zero byte or "\" cannot be opened by name, so it makes the file damaged. Data is the
// value's bytes in lower-case hex, "-" when empty. The id is drawn when a hive starts and the
// generation grows by one with every write, so a reader knows from the first line whether its
// copy is current. The stamps are the generations at which the key's values, and its list of
// subkeys, last changed (change notification compares them). Anything else is a damaged file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace layer::registry {

// Compares names as the registry does: without case (ASCII letters).
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
bool SameName(const std::string& a, const std::string& b);

struct Value {
  std::string name;  // first spelling
  uint32_t type = 0;
  std::string data;  // bytes as stored
};

struct Key {
  std::string name;  // first spelling
  uint64_t lastWrite100ns = 0;
  uint64_t valueStamp = 0;
  uint64_t nameStamp = 0;
  std::vector<Value> values;                                      // order of creation
  std::map<std::string, std::unique_ptr<Key>, NameLess> subkeys;  // sorted without case

  Key* Find(const std::string& subkeyName) const;
  Value* FindValue(const std::string& valueName);
};

struct Hive {
  uint64_t id = 0;
  uint64_t generation = 0;
  Key root;
};

// The file's text for a hive.
std::string WriteHive(const Hive& hive);
// Reads a hive file's text; false (with the reason in *error) for a damaged one.
bool ReadHive(const std::string& text, Hive* hive, std::string* error);
// Reads only the first line's id and generation; false when it is not a hive header.
bool ReadHiveHeader(const std::string& firstBytes, uint64_t* id, uint64_t* generation);

}  // namespace layer::registry
