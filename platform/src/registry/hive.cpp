/*
 * Turns a registry tree into line-based text and back. Writing emits a header, then walks the tree
 * with one K line per key, followed by that key's V lines, and closes with an END line that holds
 * both counts. Reading rebuilds the tree in the same order, attaching each V line to the key of
 * the latest K line, and refuses text whose counts differ. Names and data are encoded so that
 * blanks, line ends and backslashes remain free as separators. Name comparison ignores ASCII case.
 */
#include "registry/hive.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace layer::registry {
namespace {

constexpr const char* kMagic = "VELLIN-REGISTRY";
// The reader accepts exactly this number, so raising it makes existing files unreadable unless
// ReadHiveHeader changes too.
constexpr int kVersion = 1;

// Folds ASCII letters only and ignores the locale, so the order of names is the same on every
// system.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kHex[] = "0123456789abcdef";

std::string EncodeName(const std::string& name) {
  // An empty field would vanish between the blanks, so "@" stands for the empty name. A real "@"
  // is escaped below to keep the two apart.
  if (name.empty()) return "@";
  std::string out;
  for (unsigned char c : name) {
    // Covers every character with a meaning in the format, plus control and non-ASCII bytes: "My
    // Key" becomes "My%20Key". The loop variable is unsigned so that bytes from 0x80 up give valid
    // indexes into kHex.
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '\\' || c == '@') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool DecodeName(const std::string& text, std::string* name) {
  name->clear();
  if (text == "@") return true;
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name->push_back(text[i]);
      continue;
    }
    // Both digits must be present: "%4" at the end of the text is refused.
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    name->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// A key name the registry functions can hand out and open again: not empty, and neither a zero
// byte (a C string would end there) nor "\" (a path would split there).
bool KeyNameHoldable(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos && name.find('\\') == std::string::npos;
}

std::string EncodeData(const std::string& data) {
  // "-" marks empty data, as it cannot be hex. Other data takes two digits per byte, so the bytes
  // of "Az" become "417a".
  if (data.empty()) return "-";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool DecodeData(const std::string& text, std::string* data) {
  data->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  data->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

bool ParseU64(const std::string& text, int base, uint64_t* out) {
  // strtoull would accept a sign and turn "-1" into the largest number.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // errno catches values over 64 bits, and the end test catches trailing characters as well as a
  // zero byte inside the text.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

// Two blanks in a row give an empty part, so malformed lines show up as a wrong count or a bad
// field. There is at least one part even for an empty line, which lets callers read parts[0].
std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : line) {
    if (c == ' ') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

void WriteKey(const Key& key, const std::string& path, std::string* out, size_t* keys, size_t* values) {
  char head[96];
  std::snprintf(head, sizeof head, "K %" PRIu64 " %" PRIu64 " %" PRIu64 " ", key.lastWrite100ns,
                key.valueStamp, key.nameStamp);
  *out += head;
  *out += path.empty() ? "\\" : path;
  *out += '\n';
  ++*keys;
  for (const Value& v : key.values) {
    *out += "V " + std::to_string(v.type) + " " + EncodeName(v.name) + " " + EncodeData(v.data) + "\n";
    ++*values;
  }
  // Parents are written before their subkeys, each with its full path, such as
  // "Software\My%20App".
  for (const auto& [name, sub] : key.subkeys) {
    WriteKey(*sub, path.empty() ? EncodeName(sub->name) : path + "\\" + EncodeName(sub->name), out, keys,
             values);
  }
}

}  // namespace

// Names that differ only in case are neither before nor after each other, which must agree with
// SameName. When one name begins the other, the shorter comes first.
bool NameLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(Upper(a[i])), cb = static_cast<unsigned char>(Upper(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The key stays owned by the subkeys map; the caller gets a plain pointer, or null when there is
// no such name.
Key* Key::Find(const std::string& subkeyName) const {
  auto it = subkeys.find(subkeyName);
  return it == subkeys.end() ? nullptr : it->second.get();
}

Value* Key::FindValue(const std::string& valueName) {
  for (Value& v : values) {
    if (SameName(v.name, valueName)) return &v;
  }
  return nullptr;
}

std::string WriteHive(const Hive& hive) {
  char header[96];
  // The id is padded to 16 hex digits because ReadHiveHeader insists on that length.
  std::snprintf(header, sizeof header, "%s %d %016" PRIx64 " %" PRIu64 "\n", kMagic, kVersion, hive.id,
                hive.generation);
  std::string out = header;
  size_t keys = 0, values = 0;
  WriteKey(hive.root, "", &out, &keys, &values);
  out += "END " + std::to_string(keys) + " " + std::to_string(values) + "\n";
  return out;
}

// Needs only the start of a file, as long as the first line is complete. The outputs may already
// be written when it returns false.
bool ReadHiveHeader(const std::string& firstBytes, uint64_t* id, uint64_t* generation) {
  size_t eol = firstBytes.find('\n');
  if (eol == std::string::npos) return false;
  std::vector<std::string> parts = SplitBlanks(firstBytes.substr(0, eol));
  uint64_t version = 0;
  return parts.size() == 4 && parts[0] == kMagic && ParseU64(parts[1], 10, &version) && version == kVersion &&
         parts[2].size() == 16 && ParseU64(parts[2], 16, id) && ParseU64(parts[3], 10, generation);
}

bool ReadHive(const std::string& text, Hive* hive, std::string* error) {
  auto fail = [&](size_t lineNo, const std::string& why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  // Old content is dropped first. After a failure the hive may hold a partly read tree, so callers
  // must go by the result.
  hive->root = Key{};
  if (!ReadHiveHeader(text, &hive->id, &hive->generation)) return fail(1, "no hive header");
  // The header check has already found a line end, so the text is not empty. This test makes sure
  // that each search for a line end in the loop succeeds.
  if (text.back() != '\n') return fail(0, "file ends inside a line");

  Key* current = nullptr;
  size_t keys = 0, values = 0, lineNo = 1;
  size_t pos = text.find('\n') + 1;
  bool ended = false;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (ended) return fail(lineNo, "text after the end line");
    std::vector<std::string> parts = SplitBlanks(line);
    if (parts[0] == "K" && parts.size() == 5) {
      uint64_t lastWrite, valueStamp, nameStamp;
      if (!ParseU64(parts[1], 10, &lastWrite) || !ParseU64(parts[2], 10, &valueStamp) ||
          !ParseU64(parts[3], 10, &nameStamp))
        return fail(lineNo, "bad key numbers");
      // Every path is followed from the root. A missing parent is created on the way and gets its
      // numbers if its own line follows.
      current = &hive->root;
      if (parts[4] != "\\") {
        size_t start = 0;
        while (true) {
          size_t sep = parts[4].find('\\', start);
          std::string name;
          // Without a further backslash, sep is npos and the count reaches to the end of the text.
          // An empty step is refused by DecodeName, and "@", which decodes to an empty name, by
          // KeyNameHoldable.
          if (!DecodeName(parts[4].substr(start, sep - start), &name) || !KeyNameHoldable(name))
            return fail(lineNo, "bad key path");
          Key* next = current->Find(name);
          if (!next) {
            auto made = std::make_unique<Key>();
            made->name = name;
            next = made.get();
            current->subkeys.emplace(name, std::move(made));
          }
          current = next;
          if (sep == std::string::npos) break;
          start = sep + 1;
        }
      }
      current->lastWrite100ns = lastWrite;
      current->valueStamp = valueStamp;
      current->nameStamp = nameStamp;
      // Counts lines, not keys created, so parents that have no line of their own do not make up
      // for missing ones.
      ++keys;
    } else if (parts[0] == "V" && parts.size() == 4) {
      if (!current) return fail(lineNo, "value before any key");
      uint64_t type;
      Value v;
      if (!ParseU64(parts[1], 10, &type) || type > 0xFFFFFFFFull) return fail(lineNo, "bad value type");
      v.type = static_cast<uint32_t>(type);
      if (!DecodeName(parts[2], &v.name)) return fail(lineNo, "bad value name");
      if (!DecodeData(parts[3], &v.data)) return fail(lineNo, "bad value data");
      // The comparison ignores case, so "Path" and "PATH" under one key are refused.
      if (current->FindValue(v.name)) return fail(lineNo, "value listed twice");
      current->values.push_back(std::move(v));
      ++values;
    } else if (parts[0] == "END" && parts.size() == 3) {
      uint64_t k, n;
      // Catches whole lines that were lost or added, which each line's own checks cannot notice.
      if (!ParseU64(parts[1], 10, &k) || !ParseU64(parts[2], 10, &n) || k != keys || n != values)
        return fail(lineNo, "counts do not match the end line");
      ended = true;
    } else {
      return fail(lineNo, "unknown record");
    }
  }
  // A file cut exactly at a line end passes the earlier test and is caught here.
  if (!ended) return fail(lineNo, "no end line (file cut short)");
  return true;
}

}  // namespace layer::registry
