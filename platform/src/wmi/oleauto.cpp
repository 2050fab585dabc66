// Automation strings (length-prefixed UTF-16) and variants.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

extern "C" BSTR WINAPI SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t length = 0;
  while (psz[length]) ++length;
  // The byte length sits in the four bytes before the characters.
  char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(length * sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof(bytes));
  BSTR text = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  std::memcpy(text, psz, (length + 1) * sizeof(OLECHAR));
  return text;
}

extern "C" void WINAPI SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<char*>(bstrString) - sizeof(uint32_t));
}

extern "C" UINT WINAPI SysStringLen(BSTR pbstr) {
  if (!pbstr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<char*>(pbstr) - sizeof(uint32_t), sizeof(bytes));
  return bytes / sizeof(OLECHAR);
}

extern "C" void WINAPI VariantInit(VARIANT* pvarg) {
  if (pvarg) std::memset(pvarg, 0, sizeof(*pvarg));
}

extern "C" HRESULT WINAPI VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  std::memset(pvarg, 0, sizeof(*pvarg));
  return S_OK;
}
