/*
 * Packs a shader's constants into a byte table inside a comment token, reads such a table back
 * into a flat vector of nodes, and turns values for a node into register writes. BuildCtab lays
 * the records out through Blob, which links them by offsets from the table's start. On the way
 * back, Read finds the comment, copies its bytes and lets AddNode recurse through the type
 * records, giving each element and member its own register range. After a successful Read, Find
 * yields a node index, Fill or FillDefaults collects the writes, and Send passes them to the
 * device.
 */
#include "shader/ctab.h"

#include <algorithm>
#include <cstring>

#include "shader/tokens.h"

namespace shader {
namespace {

// Record sizes in bytes, shared by the writer and the reader: the header, one constant, one type,
// and one struct member (a name offset and a type offset).
constexpr size_t kHeaderSize = 28, kInfoSize = 20, kTypeSize = 16, kMemberSize = 8;
// Bounds the tree, because element counts are 16-bit and nested: a few small records could
// otherwise ask for billions of nodes.
constexpr size_t kMaxNodes = 100000;

// A byte buffer that grows at its end. Positions are handed out as offsets, not pointers, since
// growing may move the storage; the offsets are also what the table stores.
class Blob {
 public:
  explicit Blob(size_t reserved) : m_bytes(reserved, 0) {}
  size_t Size() const { return m_bytes.size(); }
  // Strings are appended without padding, so later records can start at odd offsets; memcpy copes
  // with that. The four bytes must have been reserved before.
  void Put32(size_t at, uint32_t v) { std::memcpy(&m_bytes[at], &v, 4); }
  void Put16(size_t at, uint16_t v) { std::memcpy(&m_bytes[at], &v, 2); }
  size_t Reserve(size_t n) {
    size_t at = m_bytes.size();
    m_bytes.resize(at + n, 0);
    return at;
  }
  size_t String(const std::string& s) {
    size_t at = Reserve(s.size() + 1);
    std::memcpy(&m_bytes[at], s.c_str(), s.size() + 1);
    return at;
  }
  // Writes a type record and returns its offset. Members go first, names and types alike, because
  // their offsets must be known when the parent's list is filled in. A struct's column count is
  // the sum of its members' components: a float4x4 and a float3 give 16 + 3 = 19.
  size_t Type(const shader::Type& t, UINT elements, bool rowMajor) {
    std::vector<std::pair<size_t, size_t>> members;
    UINT columns = t.columns;
    if (t.cls == D3DXPC_STRUCT) {
      columns = 0;
      for (const Member& m : t.members) {
        members.push_back({String(m.name), Type(*m.type, m.elements, rowMajor)});
        columns += m.type->rows * m.type->columns * (m.elements ? m.elements : 1);
      }
    }
    size_t memberInfo = 0;
    if (!members.empty()) {
      // The list is reserved in one piece after the nested types are written, so that its entries
      // lie side by side.
      memberInfo = Reserve(kMemberSize * members.size());
      for (size_t i = 0; i < members.size(); ++i) {
        Put32(memberInfo + i * kMemberSize, static_cast<uint32_t>(members[i].first));
        Put32(memberInfo + i * kMemberSize + 4, static_cast<uint32_t>(members[i].second));
      }
    }
    size_t at = Reserve(kTypeSize);
    D3DXPARAMETER_CLASS cls = t.cls;
    // Matrix types start out as column matrices; the row-major setting changes the class in the
    // record and leaves rows and columns as they were.
    if (cls == D3DXPC_MATRIX_COLUMNS && rowMajor) cls = D3DXPC_MATRIX_ROWS;
    Put16(at, static_cast<uint16_t>(cls));
    Put16(at + 2, static_cast<uint16_t>(t.type));
    Put16(at + 4, static_cast<uint16_t>(t.cls == D3DXPC_STRUCT ? 1 : t.rows));
    Put16(at + 6, static_cast<uint16_t>(columns));
    // Zero elements means "no array" in memory, but the table writes that as 1.
    Put16(at + 8, static_cast<uint16_t>(elements ? elements : 1));
    Put16(at + 10, static_cast<uint16_t>(members.size()));
    Put32(at + 12, static_cast<uint32_t>(memberInfo));
    return at;
  }
  size_t Floats(const std::vector<float>& v) {
    size_t at = Reserve(v.size() * 4);
    if (!v.empty()) std::memcpy(&m_bytes[at], v.data(), v.size() * 4);
    return at;
  }
  std::vector<uint8_t>& Bytes() { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// Reads through memcpy because table offsets need not be aligned.
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Counts what one element needs: a float4x3 takes 3 registers stored by columns and 4 stored by
// rows. A struct adds up its members times their array sizes; scalars, vectors and objects take
// one.
UINT RegistersOf(const Type& type, bool rowMajor) {
  // Saturates, so that nested arrays cannot wrap around to a small count.
  constexpr uint64_t kMost = 1u << 20;
  switch (type.cls) {
    case D3DXPC_MATRIX_ROWS: return type.rows;
    case D3DXPC_MATRIX_COLUMNS: return rowMajor ? type.rows : type.columns;
    case D3DXPC_STRUCT: {
      uint64_t sum = 0;
      // The product is formed in 64 bits and the sum is cut to 2^20 at each member, before it can
      // be narrowed to UINT.
      for (const Member& m : type.members)
        sum = std::min(kMost, sum + uint64_t(RegistersOf(*m.type, rowMajor)) * (m.elements ? m.elements : 1));
      return static_cast<UINT>(sum);
    }
    default: return 1;
  }
}

std::vector<uint32_t> BuildCtab(const std::vector<CtabEntry>& entries, uint32_t version, const std::string& target,
                                DWORD flags) {
  // The header and all constant records are reserved first, so record i sits at 28 + 20 * i while
  // strings, types and defaults are appended behind them.
  Blob blob(kHeaderSize + kInfoSize * entries.size());
  blob.Put32(0, kHeaderSize);
  blob.Put32(8, version);
  blob.Put32(12, static_cast<uint32_t>(entries.size()));
  blob.Put32(16, kHeaderSize);
  blob.Put32(20, flags);
  for (size_t i = 0; i < entries.size(); ++i) {
    const CtabEntry& e = entries[i];
    size_t info = kHeaderSize + i * kInfoSize;
    blob.Put32(info, static_cast<uint32_t>(blob.String(e.name)));
    blob.Put16(info + 4, static_cast<uint16_t>(e.set));
    blob.Put16(info + 6, static_cast<uint16_t>(e.index));
    blob.Put16(info + 8, static_cast<uint16_t>(e.count));
    blob.Put32(info + 12, static_cast<uint32_t>(blob.Type(*e.type, e.elements, e.rowMajor)));
    // Offset 0 is the header itself, so it can stand for "no defaults".
    blob.Put32(info + 16, e.defaults.empty() ? 0 : static_cast<uint32_t>(blob.Floats(e.defaults)));
  }
  blob.Put32(4, static_cast<uint32_t>(blob.String("Vellin HLSL stand-in")));
  blob.Put32(24, static_cast<uint32_t>(blob.String(target)));
  std::vector<uint8_t>& bytes = blob.Bytes();
  // The block is made of 4-byte tokens, so the bytes are padded with zeros: 61 becomes 64.
  bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
  std::vector<uint32_t> tokens(2 + bytes.size() / 4);
  // The length field counts the tokens after this one, tag included. 64 table bytes make 18 tokens
  // in all and a length of 17.
  tokens[0] = OP_COMMENT | static_cast<uint32_t>((tokens.size() - 1) << 16);
  tokens[1] = kFourCCTable;
  std::memcpy(&tokens[2], bytes.data(), bytes.size());
  return tokens;
}

// The stream carries no length, so the search ends at the end token, at the first token that is no
// comment, or after kMaxTokens.
bool ConstantTree::Read(const DWORD* function) {
  if (!function || !(IsVertexVersion(function[0]) || IsPixelVersion(function[0]))) return false;
  constexpr size_t kMaxTokens = 1 << 20;
  for (size_t i = 1; i < kMaxTokens; ++i) {
    DWORD t = function[i];
    if (t == OP_END) return false;
    if ((t & 0xFFFF) != OP_COMMENT) return false;  // the table comes before the first instruction
    size_t length = (t >> 16) & 0x7FFF;
    // The length includes the tag, hence one token less for the table itself.
    if (length >= 1 && function[i + 1] == kFourCCTable)
      return Read(reinterpret_cast<const uint8_t*>(&function[i + 2]), (length - 1) * 4);
    // Skips the comment's contents; the loop's own step then passes its token. A comment at 1 with
    // length 5 fills 2 to 6, and i goes to 6, then 7.
    i += length;
  }
  return false;
}

// Builds the tree from a private copy of the bytes, so the caller's data may go away afterwards.
// The tree may be used only if this returns true.
bool ConstantTree::Read(const uint8_t* data, size_t size) {
  m_nodes.clear();
  m_top.clear();
  m_bytes.assign(data, data + size);
  const uint8_t* b = m_bytes.data();
  if (size < kHeaderSize || Get32(b) != kHeaderSize) return false;
  auto str = [&](uint32_t off, std::string* out) {
    if (off >= size) return false;
    // A string must end inside the table, otherwise building it would read past the copy.
    const void* nul = std::memchr(b + off, 0, size - off);
    if (!nul) return false;
    out->assign(reinterpret_cast<const char*>(b + off));
    return true;
  };
  if (!str(Get32(b + 4), &m_creator)) return false;
  m_version = Get32(b + 8);
  uint32_t count = Get32(b + 12), infos = Get32(b + 16);
  // Dividing the room left avoids a product that could wrap for a huge count. With 100 bytes and
  // records at 28, at most 72 / 20 = 3 constants fit.
  if (infos > size || count > (size - infos) / kInfoSize) return false;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    const uint8_t* info = b + infos + i * kInfoSize;
    std::string name;
    uint16_t set = Get16(info + 4);
    if (!str(Get32(info), &name) || set > D3DXRS_SAMPLER) return false;
    size_t node = AddNode(name, Get32(info + 12), static_cast<D3DXREGISTER_SET>(set), Get16(info + 6),
                          Get16(info + 8), 0, false, &ok);
    if (!ok) break;
    uint32_t def = Get32(info + 16);
    // The reference is taken after AddNode returns, since adding nodes may move the vector.
    ConstantNode& n = m_nodes[node];
    // A register holds four floats, or 16 bytes: 4 registers need 64 bytes and give 16 floats.
    // Defaults that do not fit in the table are left out, and the constant is kept without them.
    size_t bytes = static_cast<size_t>(n.desc.RegisterCount) * 16;
    if (def && def <= size && bytes <= size - def) {
      n.defaults.resize(bytes / 4);
      std::memcpy(n.defaults.data(), b + def, bytes);
    }
    m_top.push_back(node);
  }
  // Half-built nodes are dropped, so that no index into them survives a failed read.
  if (!ok) {
    m_nodes.clear();
    m_top.clear();
    return false;
  }
  // These pointers are set last, when the vector has stopped growing; a node that moved would take
  // a short name's characters with it and leave the pointer behind.
  for (ConstantNode& n : m_nodes) n.desc.Name = n.name.c_str();
  for (size_t top : m_top)
    if (!m_nodes[top].defaults.empty()) m_nodes[top].desc.DefaultValue = m_nodes[top].defaults.data();
  return true;
}

// Does the count of RegistersOf on a raw type record, so that AddNode knows where the next member
// starts. The depth limit ends records that refer to themselves; a record out of bounds counts as
// 0 here, and AddNode then rejects it.
UINT ConstantTree::RegistersOfInfo(uint32_t typeOff, int depth) const {
  const size_t size = m_bytes.size();
  if (depth > 8 || typeOff > size || size - typeOff < kTypeSize) return 0;
  const uint8_t* t = m_bytes.data() + typeOff;
  UINT cls = Get16(t), rows = Get16(t + 4), cols = Get16(t + 6), elements = Get16(t + 8), members = Get16(t + 10);
  uint32_t memberInfo = Get32(t + 12);
  UINT per = 1;
  if (cls == D3DXPC_MATRIX_ROWS) per = rows;
  else if (cls == D3DXPC_MATRIX_COLUMNS) per = cols;
  else if (cls == D3DXPC_STRUCT) {
    per = 0;
    if (memberInfo > size || members > (size - memberInfo) / kMemberSize) return 0;
    for (UINT m = 0; m < members; ++m)
      per += RegistersOfInfo(Get32(m_bytes.data() + memberInfo + m * kMemberSize + 4), depth + 1);
  }
  return per * (elements ? elements : 1);
}

// Appends a node, then its elements or members, and returns its index; a parent thus stands before
// its children. `index` and `count` are the registers the node may use. On damage *ok turns false
// and the returned 0 means nothing.
size_t ConstantTree::AddNode(const std::string& name, uint32_t typeOff, D3DXREGISTER_SET set, UINT index, UINT count,
                             int depth, bool single, bool* ok) {
  const size_t size = m_bytes.size();
  if (depth > 8 || typeOff > size || size - typeOff < kTypeSize || m_nodes.size() >= kMaxNodes) {
    *ok = false;
    return 0;
  }
  const uint8_t* t = m_bytes.data() + typeOff;
  UINT cls = Get16(t), type = Get16(t + 2), rows = Get16(t + 4), cols = Get16(t + 6), elements = Get16(t + 8);
  UINT members = Get16(t + 10);
  uint32_t memberInfo = Get32(t + 12);
  if (cls > D3DXPC_STRUCT || type > D3DXPT_UNSUPPORTED || rows > 4 || cols > 64 ||
      (members && (memberInfo > size || members > (size - memberInfo) / kMemberSize))) {
    *ok = false;
    return 0;
  }
  // An element is built from the same type record as its array; `single` makes it count as one, or
  // it would split into elements again.
  if (!elements || single) elements = 1;
  ConstantNode node;
  node.name = name;
  D3DXCONSTANT_DESC& d = node.desc;
  d.RegisterSet = set;
  d.RegisterIndex = index;
  d.RegisterCount = count;
  d.Class = static_cast<D3DXPARAMETER_CLASS>(cls);
  d.Type = static_cast<D3DXPARAMETER_TYPE>(type);
  d.Rows = rows;
  d.Columns = cols;
  d.Elements = elements;
  d.StructMembers = members;
  // Four bytes per component, so a float4x3 has 48; an object counts 4 per element. Arrays and
  // structs replace this below with the sum of their children.
  d.Bytes = cls == D3DXPC_OBJECT ? 4 * elements : 4 * rows * cols * elements;
  // An index is kept rather than a reference, because the recursive calls grow m_nodes.
  size_t id = m_nodes.size();
  m_nodes.push_back(node);
  if (elements > 1) {
    // Shares the registers out evenly: 8 registers for 2 elements give 4 each, the second starting
    // at index + 4. With 2 registers for 3 elements the share is 1, and the third element gets a
    // count of 0.
    UINT per = count / elements ? count / elements : 1;
    UINT bytes = 0;
    for (UINT e = 0; e < elements && *ok; ++e) {
      UINT start = e * per;
      size_t child = AddNode(name, typeOff, set, index + start, start < count ? std::min(per, count - start) : 0,
                             depth + 1, true, ok);
      if (!*ok) return 0;
      m_nodes[id].elements.push_back(child);
      bytes += m_nodes[child].desc.Bytes;
    }
    m_nodes[id].desc.Bytes = bytes;
  } else if (cls == D3DXPC_STRUCT) {
    UINT offset = 0, bytes = 0;
    for (UINT m = 0; m < members && *ok; ++m) {
      const uint8_t* mi = m_bytes.data() + memberInfo + m * kMemberSize;
      uint32_t nameOff = Get32(mi), memberType = Get32(mi + 4);
      if (nameOff >= size || !std::memchr(m_bytes.data() + nameOff, 0, size - nameOff)) {
        *ok = false;
        return 0;
      }
      std::string memberName(reinterpret_cast<const char*>(m_bytes.data() + nameOff));
      // The full need of the member, not cut to what is left, so the next member starts where the
      // type layout puts it. The count handed to the child is cut, and may be 0.
      UINT regs = RegistersOfInfo(memberType, depth + 1);
      UINT memberCount = offset < count ? std::min(regs, count - offset) : 0;
      size_t child = AddNode(memberName, memberType, set, index + offset, memberCount, depth + 1, false, ok);
      if (!*ok) return 0;
      m_nodes[id].members.push_back(child);
      offset += regs;
      bytes += m_nodes[child].desc.Bytes;
    }
    m_nodes[id].desc.Bytes = bytes;
  }
  return id;
}

size_t WalkPath(size_t start, const std::string& path, const std::function<size_t(size_t, const std::string&)>& member,
                const std::function<size_t(size_t, size_t)>& element) {
  constexpr size_t npos = ConstantTree::npos;
  size_t node = start, i = 0;
  // Takes one step per turn. For "arr[1].m" it asks for member "arr", then element 1, then skips
  // the dot and asks for member "m". An empty path gives back the start.
  while (i < path.size()) {
    if (path[i] == '[') {
      size_t close = path.find(']', i);
      if (node == npos || close == std::string::npos) return npos;
      std::string digits = path.substr(i + 1, close - i - 1);
      // Six digits at most keep std::stoul within range, and signs or blanks between the brackets
      // make the path fail.
      if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
        return npos;
      node = element(node, std::stoul(digits));
      if (node == npos) return npos;
      i = close + 1;
      continue;
    }
    if (path[i] == '.') ++i;
    size_t end = path.find_first_of(".[", i);
    node = member(node, path.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (node == npos) return npos;
    i = end == std::string::npos ? path.size() : end;
  }
  return node;
}

size_t ConstantTree::Find(size_t parent, const std::string& path) const {
  return WalkPath(
      parent, path,
      [&](size_t node, const std::string& name) {
        size_t found = npos;
        // The search does not stop at a match, so among equal names the last one counts.
        for (size_t c : node == npos ? m_top : m_nodes[node].members)
          if (m_nodes[c].name == name) found = c;
        return found;
      },
      [&](size_t node, size_t e) {
        const ConstantNode& n = m_nodes[node];
        // As with handles, [0] on a constant that is no array gives that constant.
        if (n.elements.empty()) return e == 0 ? node : npos;
        return e < n.elements.size() ? n.elements[e] : npos;
      });
}

void ConstantTree::Fill(size_t node, const float* values, size_t count, Writes* out) const {
  // FillNode moves the pointer it is given, so it works on a local copy.
  const float* p = values;
  FillNode(node, p, values + count, out);
}

// All nested calls share one cursor into the values, so elements and members consume them one
// after another.
void ConstantTree::FillNode(size_t id, const float*& values, const float* end, Writes* out) const {
  const ConstantNode& n = m_nodes[id];
  const D3DXCONSTANT_DESC& d = n.desc;
  if (!n.elements.empty()) {
    for (size_t e : n.elements) FillNode(e, values, end, out);
    return;
  }
  if (d.Class == D3DXPC_STRUCT) {
    for (size_t m : n.members) FillNode(m, values, end, out);
    return;
  }
  // Objects have no components and take nothing from the stream.
  if (d.Class == D3DXPC_OBJECT) return;
  UINT rows = d.Rows ? d.Rows : 1, cols = d.Columns ? d.Columns : 1;
  for (UINT r = 0; r < rows; ++r)
    for (UINT c = 0; c < cols; ++c) {
      // Too few values is allowed: components past the end are not written.
      if (values >= end) return;
      float v = *values++;
      UINT reg, comp;
      // Rows are read first whatever the storage. The value at row 2, column 1 goes to register 2,
      // component 1 in a row matrix, and to register 1, component 2 in a column matrix.
      if (d.Class == D3DXPC_MATRIX_ROWS) reg = r, comp = c;
      else if (d.Class == D3DXPC_MATRIX_COLUMNS) reg = c, comp = r;
      else reg = 0, comp = c;
      // Boolean registers hold one value each, so every component gets its own.
      if (d.RegisterSet == D3DXRS_BOOL) reg = r * cols + c, comp = 0;
      // The value is already consumed when it has no register, so the following ones keep their
      // places. A row matrix cut to 3 registers reads its fourth row and drops it.
      if (reg >= d.RegisterCount || comp >= 4) continue;
      UINT at = d.RegisterIndex + reg;
      switch (d.RegisterSet) {
        case D3DXRS_FLOAT4: {
          // A new entry starts as zeros and whole registers are sent, so writing a float3 also
          // sets w to 0.
          Writes::At(out->floats, at)[comp] = v;
          break;
        }
        case D3DXRS_INT4: {
          // The fraction is cut off, toward zero: 2.7 becomes 2.
          Writes::At(out->ints, at)[comp] = static_cast<int>(v);
          break;
        }
        case D3DXRS_BOOL: Writes::At(out->bools, at) = v != 0.0f; break;
        default: break;
      }
    }
}

// Defaults are stored as a register image, so they are copied register by register without the row
// and column mapping of FillNode. For a node without defaults the loop does not run.
void ConstantTree::FillDefaults(size_t id, Writes* out) const {
  const ConstantNode& n = m_nodes[id];
  const D3DXCONSTANT_DESC& d = n.desc;
  for (UINT r = 0; r < d.RegisterCount && (r + 1) * 4 <= n.defaults.size(); ++r) {
    const float* v = &n.defaults[r * 4];
    UINT at = d.RegisterIndex + r;
    if (d.RegisterSet == D3DXRS_FLOAT4) Writes::At(out->floats, at) = {v[0], v[1], v[2], v[3]};
    if (d.RegisterSet == D3DXRS_INT4)
      Writes::At(out->ints, at) = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                   static_cast<int>(v[3])};
    // Of the four floats kept per register, a boolean uses the first.
    if (d.RegisterSet == D3DXRS_BOOL) Writes::At(out->bools, at) = v[0] != 0.0f;
  }
}

namespace {

// Calls send(start, data, count) once per run of consecutive registers.
template <typename T, typename Send>
HRESULT SendRuns(const ConstantTree::Writes::Registers<T>& regs, Send send) {
  // Needs `regs` sorted by register, as Writes::At keeps them. Registers 0, 1, 2 and 5 give two
  // calls: three registers from 0, then one from 5.
  HRESULT result = S_OK;
  thread_local std::vector<T> run;  // keeps its room from call to call
  auto it = regs.begin();
  while (it != regs.end()) {
    UINT start = it->first;
    run.clear();
    while (it != regs.end() && it->first == start + run.size()) run.push_back((it++)->second);
    HRESULT hr = send(start, run.data(), static_cast<UINT>(run.size()));
    // A failed run does not hold back the later ones; the last failure is what is returned.
    if (FAILED(hr)) result = hr;
  }
  return result;
}

}  // namespace

HRESULT ConstantTree::Send(IDirect3DDevice9* device, const Writes& writes) const {
  if (!device) return D3DERR_INVALIDCALL;
  // The version read from the table, not the caller, picks vertex or pixel constants.
  const bool vertex = IsVertexVersion(m_version);
  HRESULT a = SendRuns(writes.floats, [&](UINT start, const std::array<float, 4>* v, UINT n) {
    return vertex ? device->SetVertexShaderConstantF(start, v->data(), n)
                  : device->SetPixelShaderConstantF(start, v->data(), n);
  });
  HRESULT b = SendRuns(writes.ints, [&](UINT start, const std::array<int, 4>* v, UINT n) {
    return vertex ? device->SetVertexShaderConstantI(start, v->data(), n)
                  : device->SetPixelShaderConstantI(start, v->data(), n);
  });
  HRESULT c = SendRuns(writes.bools, [&](UINT start, const BOOL* v, UINT n) {
    return vertex ? device->SetVertexShaderConstantB(start, v, n) : device->SetPixelShaderConstantB(start, v, n);
  });
  // All three kinds have been sent by now; the first failure in the order floats, integers,
  // booleans is reported.
  return FAILED(a) ? a : FAILED(b) ? b : c;
}

}  // namespace shader
