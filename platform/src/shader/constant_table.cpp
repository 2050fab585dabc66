// ID3DXConstantTable over the constant tree of a shader's "CTAB" block.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "shader/buffer.h"
#include "shader/ctab.h"

namespace shader {
namespace {

// Handles are addresses inside m_handles, one byte per tree node, so a handle's offset in that
// block is its node index. Each setter resolves its handle to a node, turns its input into a flat
// run of floats in the order ConstantTree::Fill reads them, and ends in Write.
class ConstantTable : public ComObject<ID3DXConstantTable> {
 public:
  // The tree has to be moved, not copied: the descriptions hold pointers to each node's name and
  // defaults, and moving a vector leaves its nodes where they are. The extra byte keeps the block
  // from being empty when the table has no constants.
  explicit ConstantTable(ConstantTree tree) : m_tree(std::move(tree)) {
    m_handles.reset(new char[m_tree.Nodes().size() + 1]);
  }


  // Covers the table's own bytes, without the comment token and tag that stand before it in the
  // shader.
  STDMETHODIMP_(LPVOID) GetBufferPointer() override {
    return const_cast<uint8_t*>(m_tree.Bytes().data());
  }
  STDMETHODIMP_(DWORD) GetBufferSize() override { return static_cast<DWORD>(m_tree.Bytes().size()); }

  STDMETHODIMP GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    // Points into the tree's own string, so the text lasts as long as this object does.
    desc->Creator = m_tree.Creator().c_str();
    desc->Version = m_tree.Version();
    desc->Constants = static_cast<UINT>(m_tree.TopLevel().size());
    return S_OK;
  }

  // A handle names one constant, so at most one description is written. On input *count is the
  // room in desc; on return it is 1, even if the room was 0 or desc was null.
  STDMETHODIMP GetConstantDesc(D3DXHANDLE h, D3DXCONSTANT_DESC* desc, UINT* count) override {
    size_t n = Resolve(h);
    if (n == ConstantTree::npos) return D3DERR_INVALIDCALL;
    if (desc && count && *count >= 1) desc[0] = m_tree.Nodes()[n].desc;
    if (count) *count = 1;
    return S_OK;
  }

  STDMETHODIMP_(UINT) GetSamplerIndex(D3DXHANDLE h) override {
    size_t n = Resolve(h);
    if (n == ConstantTree::npos || m_tree.Nodes()[n].desc.RegisterSet != D3DXRS_SAMPLER) return static_cast<UINT>(-1);
    return m_tree.Nodes()[n].desc.RegisterIndex;
  }

  // An array node has elements but no members, so asking it for a member gives null; its elements
  // come from GetConstantElement.
  STDMETHODIMP_(D3DXHANDLE) GetConstant(D3DXHANDLE parent, UINT index) override {
    if (!parent) return index < m_tree.TopLevel().size() ? Handle(m_tree.TopLevel()[index]) : nullptr;
    size_t n = Resolve(parent);
    if (n == ConstantTree::npos) return nullptr;
    const std::vector<size_t>& members = m_tree.Nodes()[n].members;
    return index < members.size() ? Handle(members[index]) : nullptr;
  }

  STDMETHODIMP_(D3DXHANDLE) GetConstantByName(D3DXHANDLE parent, LPCSTR name) override {
    if (!name) return nullptr;
    size_t p = ConstantTree::npos;
    if (parent) {
      p = Resolve(parent);
      // A parent that does not resolve must stop here, because Find takes npos to mean the top
      // level and would search there instead.
      if (p == ConstantTree::npos) return nullptr;
    }
    size_t n = m_tree.Find(p, name);
    return n == ConstantTree::npos ? nullptr : Handle(n);
  }

  STDMETHODIMP_(D3DXHANDLE) GetConstantElement(D3DXHANDLE h, UINT index) override {
    size_t n = Resolve(h);
    if (n == ConstantTree::npos) return nullptr;
    const std::vector<size_t>& elements = m_tree.Nodes()[n].elements;
    // A constant that is no array acts as an array of one: index 0 gives the constant itself.
    if (elements.empty()) return index == 0 ? Handle(n) : nullptr;
    return index < elements.size() ? Handle(elements[index]) : nullptr;
  }

  STDMETHODIMP SetDefaults(LPDIRECT3DDEVICE9 device) override {
    if (!device) return D3DERR_INVALIDCALL;
    ConstantTree::Writes writes;
    // Top-level nodes are enough, since Read stores defaults on them alone.
    for (size_t top : m_tree.TopLevel()) m_tree.FillDefaults(top, &writes);
    return m_tree.Send(device, writes);
  }

  STDMETHODIMP SetValue(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    size_t n = Resolve(h);
    if (n == ConstantTree::npos || !data) return D3DERR_INVALIDCALL;
    // Whole 4-byte words are used; with 10 bytes, two values are read and the last two bytes are
    // ignored.
    std::vector<float> values(bytes / 4);
    const D3DXPARAMETER_TYPE type = m_tree.Nodes()[n].desc.Type;
    for (size_t i = 0; i < values.size(); ++i) {
      int32_t raw;
      // Copying through memcpy puts no alignment demand on the caller's data. Float constants keep
      // the bits as they are; for other types the word is an integer, so an integer 3 becomes
      // 3.0f.
      std::memcpy(&raw, static_cast<const char*>(data) + i * 4, 4);
      if (type == D3DXPT_FLOAT) std::memcpy(&values[i], &raw, 4);
      else values[i] = static_cast<float>(raw);
    }
    return Write(device, n, values);
  }
  STDMETHODIMP SetBool(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, BOOL b) override {
    // Resolve may give npos here; Write turns that into the error, so the short setters need no
    // check of their own.
    return Write(device, Resolve(h), {b ? 1.0f : 0.0f});
  }
  STDMETHODIMP SetBoolArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const BOOL* b, UINT count) override {
    if (!b) return D3DERR_INVALIDCALL;
    std::vector<float> values(count);
    for (UINT i = 0; i < count; ++i) values[i] = b[i] ? 1.0f : 0.0f;
    return Write(device, Resolve(h), values);
  }
  STDMETHODIMP SetInt(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, INT n) override {
    return Write(device, Resolve(h), {static_cast<float>(n)});
  }
  STDMETHODIMP SetIntArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const INT* n, UINT count) override {
    if (!n) return D3DERR_INVALIDCALL;
    return Write(device, Resolve(h), std::vector<float>(n, n + count));
  }
  STDMETHODIMP SetFloat(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, FLOAT f) override {
    return Write(device, Resolve(h), {f});
  }
  STDMETHODIMP SetFloatArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const FLOAT* f, UINT count) override {
    if (!f) return D3DERR_INVALIDCALL;
    return Write(device, Resolve(h), std::vector<float>(f, f + count));
  }
  STDMETHODIMP SetVector(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const D3DXVECTOR4* v) override {
    if (!v) return D3DERR_INVALIDCALL;
    return Write(device, Resolve(h), {v->x, v->y, v->z, v->w});
  }
  STDMETHODIMP SetVectorArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override {
    size_t n = Resolve(h);
    if (!v || n == ConstantTree::npos) return D3DERR_INVALIDCALL;
    // Each vector fills one element, however many columns it has.
    const ConstantNode& node = m_tree.Nodes()[n];
    // The values form one stream without gaps. For float3 a[2] each vector gives x, y and z, six
    // floats in all; passing w too would shift the second element by one.
    UINT columns = node.desc.Class == D3DXPC_VECTOR || node.desc.Class == D3DXPC_SCALAR ? node.desc.Columns : 4;
    std::vector<float> values;
    for (UINT i = 0; i < count; ++i) values.insert(values.end(), &v[i].x, &v[i].x + std::min(columns, 4u));
    return Write(device, n, values);
  }
  STDMETHODIMP SetMatrix(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return Matrices(device, h, m, 1, false);
  }
  STDMETHODIMP SetMatrixArray(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
    return Matrices(device, h, m, count, false);
  }
  STDMETHODIMP SetMatrixTranspose(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return Matrices(device, h, m, 1, true);
  }

 private:
  // Does no range check; the index must come from the tree.
  D3DXHANDLE Handle(size_t node) const { return m_handles.get() + node; }

  // A handle of this table, or a name given in a handle's place.
  size_t Resolve(D3DXHANDLE h) const {
    if (!h) return ConstantTree::npos;
    // std::less orders pointers into unrelated blocks, which the built-in < does not promise; h
    // may point to the caller's own string.
    std::less<const char*> before;
    const char* base = m_handles.get();
    if (!before(h, base) && before(h, base + m_tree.Nodes().size())) return static_cast<size_t>(h - base);
    // The spare byte lies in the block but belongs to no node, and must not be read as a name.
    if (!before(h, base) && before(h, base + m_tree.Nodes().size() + 1)) return ConstantTree::npos;
    return m_tree.Find(ConstantTree::npos, h);
  }

  HRESULT Write(IDirect3DDevice9* device, size_t n, const std::vector<float>& values) {
    if (!device || n == ConstantTree::npos) return D3DERR_INVALIDCALL;
    ConstantTree::Writes writes;
    // Fill stops when the values or the node's components run out, so a count that does not match
    // the constant is no error.
    m_tree.Fill(n, values.data(), values.size(), &writes);
    return m_tree.Send(device, writes);
  }

  HRESULT Matrices(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXMATRIX* m, UINT count, bool transpose) {
    size_t n = Resolve(h);
    if (!m || n == ConstantTree::npos) return D3DERR_INVALIDCALL;
    const ConstantNode& node = m_tree.Nodes()[n];
    // Takes the constant's own shape out of the 4x4 input, row by row as Fill expects: a float4x3
    // uses 12 of the 16 values. A node that is no matrix is given all 16.
    UINT rows = node.desc.Rows ? node.desc.Rows : 4, columns = node.desc.Columns ? node.desc.Columns : 4;
    if (node.desc.Class != D3DXPC_MATRIX_ROWS && node.desc.Class != D3DXPC_MATRIX_COLUMNS) rows = columns = 4;
    std::vector<float> values;
    for (UINT i = 0; i < count; ++i)
      for (UINT r = 0; r < rows && r < 4; ++r)
        for (UINT c = 0; c < columns && c < 4; ++c) values.push_back(transpose ? m[i].m[c][r] : m[i].m[r][c]);
    return Write(device, n, values);
  }

  ConstantTree m_tree;
  std::unique_ptr<char[]> m_handles;
};

}  // namespace
}  // namespace shader

extern "C" HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (!pFunction || !ppConstantTable) return D3DERR_INVALIDCALL;
  *ppConstantTable = nullptr;
  shader::ConstantTree tree;
  // The result pointer is cleared before this, so a stream without a readable table leaves the
  // caller with null.
  if (!tree.Read(pFunction)) return D3DXERR_INVALIDDATA;
  *ppConstantTable = new shader::ConstantTable(std::move(tree));
  return S_OK;
}
