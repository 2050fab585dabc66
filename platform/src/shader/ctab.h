// The constant table: written into a "CTAB" comment block by the compiler, read back into a tree
// of constants that the constant-table interface and effects write to the device.
#pragma once

#include <d3dx9shader.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shader/hlsl.h"

namespace shader {

struct CtabEntry {
  std::string name;
  D3DXREGISTER_SET set = D3DXRS_FLOAT4;
  UINT index = 0, count = 0;
  TypePtr type;
  UINT elements = 0;
  bool rowMajor = false;
  std::vector<float> defaults;  // register image (count * 4 floats); empty for none
};

// The comment block, its comment token first.
std::vector<uint32_t> BuildCtab(const std::vector<CtabEntry>& entries, uint32_t version, const std::string& target,
                                DWORD flags);

// One constant of a table, or one element or member of one.
struct ConstantNode {
  std::string name;  // as the platform names it: the member or array name
  D3DXCONSTANT_DESC desc{};
  std::vector<size_t> members;   // struct members (of a non-array struct or of one element)
  std::vector<size_t> elements;  // array elements
  std::vector<float> defaults;   // register image of the top-level constant
};

class ConstantTree {
 public:
  // Parses the table of a token stream; false when absent or damaged.
  bool Read(const DWORD* function);
  bool Read(const uint8_t* data, size_t size);

  DWORD Version() const { return m_version; }
  const std::string& Creator() const { return m_creator; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  const std::vector<ConstantNode>& Nodes() const { return m_nodes; }
  const std::vector<size_t>& TopLevel() const { return m_top; }

  static constexpr size_t npos = static_cast<size_t>(-1);
  // "a", "s.member", "arr[2]", "arr[1].m"; npos when missing. Under `parent` when not npos.
  size_t Find(size_t parent, const std::string& path) const;

  // Register writes by register, in register order, grouped so that the device sees one call per
  // run of registers. Cleared, a Writes keeps its room for the next use.
  struct Writes {
    template <class T>
    using Registers = std::vector<std::pair<UINT, T>>;
    Registers<std::array<float, 4>> floats;
    Registers<std::array<int, 4>> ints;
    Registers<BOOL> bools;
    void clear() {
      floats.clear();
      ints.clear();
      bools.clear();
    }
    // The entry of a register, made (value-initialised) when it is not there yet.
    template <class T>
    static T& At(Registers<T>& regs, UINT reg) {
      auto it = std::lower_bound(regs.begin(), regs.end(), reg,
                                 [](const std::pair<UINT, T>& e, UINT r) { return e.first < r; });
      if (it == regs.end() || it->first != reg) it = regs.insert(it, {reg, T{}});
      return it->second;
    }
  };
  // Fills `out` from values in the node's natural order (elements, members, rows then columns).
  void Fill(size_t node, const float* values, size_t count, Writes* out) const;
  void FillDefaults(size_t node, Writes* out) const;
  // Sends writes to the vertex or pixel constants of the device (by the table's version).
  HRESULT Send(IDirect3DDevice9* device, const Writes& writes) const;

 private:
  size_t AddNode(const std::string& name, uint32_t typeOff, D3DXREGISTER_SET set, UINT index, UINT count,
                 int depth, bool single, bool* ok);
  UINT RegistersOfInfo(uint32_t typeOff, int depth) const;
  void FillNode(size_t node, const float*& values, const float* end, Writes* out) const;

  DWORD m_version = 0;
  std::string m_creator;
  std::vector<uint8_t> m_bytes;
  std::vector<ConstantNode> m_nodes;
  std::vector<size_t> m_top;
};

// Walks a path such as "a", "s.member", "arr[2]" or "arr[1].m" from `start` (npos: the top level):
// member(node, name) and element(node, index) answer the next node or npos. npos when not found.
size_t WalkPath(size_t start, const std::string& path, const std::function<size_t(size_t, const std::string&)>& member,
                const std::function<size_t(size_t, size_t)>& element);

// Registers a value of this type takes (per element).
UINT RegistersOf(const Type& type, bool rowMajor);

}  // namespace shader
