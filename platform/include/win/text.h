// Text: code-page conversion, the user's locale and language, and the platform's string helpers.
#pragma once
#include <cstdarg>

#include "win/base.h"

#define CP_ACP 0  // the ANSI code page: UTF-8 here, the encoding of file names
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#define LANGIDFROMLCID(lcid) ((LANGID)(lcid))

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007F
#define LOCALE_RETURN_NUMBER 0x20000000
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SLANGUAGE 0x00000002
#define LOCALE_SENGLANGUAGE 0x00001001
#define LOCALE_SENGCOUNTRY 0x00001002
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_ITIME 0x00000023
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A
#define LOCALE_IGEOID 0x0000005B
#define LOCALE_SNAME 0x0000005C

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define LANG_USER_DEFAULT 0x0400

typedef LONG GEOID;
typedef DWORD GEOTYPE;
typedef DWORD GEOCLASS;
#define GEOID_NOT_AVAILABLE (-1)
#define GEOCLASS_NATION 16
#define GEOCLASS_REGION 14
#define GEO_NATION 0x0001
#define GEO_ISO2 0x0004
#define GEO_ISO3 0x0005
#define GEO_FRIENDLYNAME 0x0008

extern "C" {
// Code pages CP_ACP (UTF-8), CP_UTF8, 1251 and 1252. A length of -1 takes the text up to and with its
// terminator; an output size of 0 returns the size needed. Bytes of a code page that have no
// character map to the matching C1 control characters, as on the platform; invalid UTF-8 becomes
// U+FFFD (or fails with MB_ERR_INVALID_CHARS).
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
// Characters missing from a single-byte code page become lpDefaultChar (default '?') and set
// *lpUsedDefaultChar. For CP_UTF8 and CP_ACP both must be null.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
UINT WINAPI GetACP();  // CP_UTF8: the ANSI calls take and give UTF-8, as the file system does

// Locale answers come from the machine description (testing/machine.h).
int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
LANGID WINAPI GetUserDefaultLangID();
LANGID WINAPI GetSystemDefaultLangID();
LANGID WINAPI GetUserDefaultUILanguage();
LCID WINAPI GetUserDefaultLCID();
LCID WINAPI GetSystemDefaultLCID();
GEOID WINAPI GetUserGeoID(GEOCLASS GeoClass);
int WINAPI GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID LangId);

// Output limited to 1024 characters. Conversions %s %c %d %i %u %x %X %p %% with flags, width and
// precision; "l" marks a 32-bit LONG/DWORD argument as on the platform, "I64" a 64-bit one.
int wsprintfA(LPSTR out, LPCSTR format, ...);
int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args);
int WINAPI lstrlenA(LPCSTR lpString);  // 0 for null
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
LPSTR WINAPI CharUpperA(LPSTR lpsz);
LPSTR WINAPI CharLowerA(LPSTR lpsz);
}
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA
#define lstrlen lstrlenA
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrcat lstrcatA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
