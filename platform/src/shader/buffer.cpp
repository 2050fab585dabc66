/*
 * Backs the D3DX buffer interface with an owned byte vector. NewBuffer, the hand-back helpers and
 * D3DXCreateBuffer all give the caller an object holding one reference, to be dropped with
 * Release.
 */
#include "shader/buffer.h"

#include <atomic>
#include <cstring>

namespace shader {
namespace {

class Buffer : public ComObject<ID3DXBuffer> {
 public:
  // The vector starts zeroed, so null data with size 16 gives 16 zero bytes.
  Buffer(const void* data, size_t size) : m_bytes(size) {
    if (data && size) std::memcpy(m_bytes.data(), data, size);
  }
  STDMETHODIMP_(LPVOID) GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
  STDMETHODIMP_(DWORD) GetBufferSize() override { return static_cast<DWORD>(m_bytes.size()); }

 private:
  std::vector<unsigned char> m_bytes;
};

}  // namespace

ID3DXBuffer* NewBuffer(const void* data, size_t size) { return new Buffer(data, size); }

// Empty text still gives one byte, the terminator.
ID3DXBuffer* NewTextBuffer(const std::string& text) { return new Buffer(text.c_str(), text.size() + 1); }

void HandBack(LPD3DXBUFFER* out, const void* data, size_t size) {
  if (out) *out = NewBuffer(data, size);
}

void HandBackText(LPD3DXBUFFER* out, const std::string& text) {
  if (out) *out = NewTextBuffer(text);
}

}  // namespace shader

extern "C" HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (!ppBuffer) return D3DERR_INVALIDCALL;
  *ppBuffer = shader::NewBuffer(nullptr, NumBytes);
  return S_OK;
}
