// Automation strings and variants, as far as the WMI queries use them.
#pragma once
#include "win/base.h"
#include "win/com.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_ARRAY = 0x2000,
};

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    ULONG ulVal;
    UINT uintVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
} VARIANT, *LPVARIANT;

extern "C" {
// A string with its length kept before the characters, as on the platform; NULL for NULL input.
BSTR WINAPI SysAllocString(const OLECHAR* psz);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);
void WINAPI VariantInit(VARIANT* pvarg);
// Frees a string the variant holds and leaves it VT_EMPTY.
HRESULT WINAPI VariantClear(VARIANT* pvarg);
}
