// ID3DXBuffer over a byte vector, and the shared helpers that hand results back to callers.
#pragma once

#include <d3dx9shader.h>

#include <atomic>
#include <string>
#include <vector>

namespace shader {

// IUnknown for the D3DX objects: one reference at creation, deleted at the last Release.
template <typename Interface>
class ComObject : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_refs;
    if (!left) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

ID3DXBuffer* NewBuffer(const void* data, size_t size);
// A zero-terminated text buffer (the size counts the terminator, as the platform's error buffers).
ID3DXBuffer* NewTextBuffer(const std::string& text);
// Stores a new buffer in *out when out is not null.
void HandBack(LPD3DXBUFFER* out, const void* data, size_t size);
void HandBackText(LPD3DXBUFFER* out, const std::string& text);

}  // namespace shader
