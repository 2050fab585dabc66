/*
 * Supplies no user agent string: null pointers get E_INVALIDARG, other calls E_FAIL.
 */
#include <urlmon.h>

extern "C" HRESULT WINAPI ObtainUserAgentString(DWORD, LPSTR pcszUAOut, DWORD* cbSize) {
  if (!pcszUAOut || !cbSize) return E_INVALIDARG;
  return E_FAIL;
}
