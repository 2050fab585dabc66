// Automation strings (length-prefixed UTF-16) and variants.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

// Copies up to the first zero and returns a pointer just past the length prefix, so the block has
// to be released through SysFreeString, which steps back to its real start. "abc" takes 4 + 8
// bytes and stores a length of 6.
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

// Reads the stored prefix instead of scanning for the terminator: a prefix of 6 bytes gives 3
// characters.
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
  if (pvarg->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayDestroy(pvarg->parray);
    // A locked array refuses to be destroyed. Returning here leaves the variant untouched and
    // still owning it, so the clear can be repeated after the unlock.
    if (FAILED(hr)) return hr;
  }
  // All zero means VT_EMPTY, so clearing the same variant twice frees nothing the second time.
  std::memset(pvarg, 0, sizeof(*pvarg));
  return S_OK;
}

extern "C" SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  ULONG size = 0;
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      size = 1;
      break;
    case VT_I2:
    case VT_UI2:
      size = 2;
      break;
    case VT_I4:
    case VT_UI4:
      size = 4;
      break;
    // Only plain integers get through, which is why SafeArrayDestroy can free the data without
    // releasing elements one by one.
    default:
      return nullptr;
  }
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  // An empty vector still gets storage for one element, because calloc may return null for a zero
  // size and that would look like a failed allocation.
  array->pvData = std::calloc(cElements ? cElements : 1, size);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  array->cDims = 1;
  array->cbElements = size;
  array->rgsabound[0] = {cElements, lLbound};
  return array;
}

extern "C" HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// An empty array gives the lower bound minus one, so a loop from lower to upper bound runs zero
// times.
extern "C" HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = psa->rgsabound[0].lLbound + static_cast<LONG>(psa->rgsabound[0].cElements) - 1;
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  // Widened to 64 bits so that extreme bounds cannot overflow the subtraction; with lower bound 5,
  // index 7 is offset 2.
  const int64_t at = static_cast<int64_t>(*rgIndices) - psa->rgsabound[0].lLbound;
  if (at < 0 || at >= static_cast<int64_t>(psa->rgsabound[0].cElements)) return DISP_E_BADINDEX;
  std::memcpy(pv, static_cast<char*>(psa->pvData) + at * psa->cbElements, psa->cbElements);
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}
