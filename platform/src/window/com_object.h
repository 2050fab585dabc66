// Reference counting and QueryInterface for the layer's small COM objects of the windows areas.
#pragma once

#include <atomic>
#include <initializer_list>

#include <windows.h>

namespace winlayer {

template <typename Interface>
class ComObject : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

 protected:
  // QueryInterface answer: this object for IUnknown and each of the given interfaces.
  HRESULT Answer(REFIID riid, void** out, std::initializer_list<const IID*> iids) {
    if (!out) return E_POINTER;
    for (const IID* iid : iids)
      if (riid == *iid || riid == IID_IUnknown) {
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
      }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace winlayer
