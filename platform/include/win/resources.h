// Built-in resources. A program's resources are listed in a manifest in resources/ and linked into
// it by vellin_add_resources (cmake/VellinResources.cmake); these functions find them in place.
// Names and types compare without case; numbers travel as MAKEINTRESOURCE values or as "#123".
// Every function here works during static initialisation.
#pragma once
#include "win/base.h"

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_FONTDIR MAKEINTRESOURCE(7)
#define RT_FONT MAKEINTRESOURCE(8)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_MANIFEST MAKEINTRESOURCE(24)

#ifndef ERROR_RESOURCE_ENUM_USER_STOP
#define ERROR_RESOURCE_ENUM_USER_STOP 15106L
#endif

typedef BOOL(CALLBACK* ENUMRESTYPEPROCA)(HMODULE hModule, LPSTR lpType, LONG_PTR lParam);
typedef BOOL(CALLBACK* ENUMRESNAMEPROCA)(HMODULE hModule, LPCSTR lpType, LPSTR lpName, LONG_PTR lParam);

// The version resource's fixed part ("\\" of VerQueryValueA).
typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_APP 0x00000001u

extern "C" {
// hModule NULL or GetModuleHandleA(NULL): the program. Other modules hold no resources.
// Null with ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND when missing.
HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// Returns a handle whose LockResource is the resource's bytes, in place (read-only; a zero byte
// follows the last one). Nothing is copied, whatever the size.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Nothing to free: returns FALSE, as on the platform.
BOOL WINAPI FreeResource(HGLOBAL hResData);
// Each type once, in the order of the platform's resource directory: named types (upper case, as
// the platform's resource compiler stores them) alphabetically, then numbered types ascending, as
// MAKEINTRESOURCE values.
BOOL WINAPI EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam);
// Names in upper case in alphabetical order, then numbers (as MAKEINTRESOURCE values) ascending.
// The callback gets lpType as passed. A callback returning FALSE stops the walk: FALSE with
// ERROR_RESOURCE_ENUM_USER_STOP.
BOOL WINAPI EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam);

// String tables: RT_STRING resources in the layer's own text form (not the platform's blocks of
// sixteen), any name, one string a line: the id, then the text in double quotes with the escapes
// \n, \t, \" and \\. Blank lines and lines starting with "#" are skipped; a malformed line is
// skipped with a report on the debug trace. Every RT_STRING resource of the program is searched.
// LoadStringA copies at most cchBufferMax - 1 characters and a zero; it returns the characters
// copied, 0 for an id no table holds (ERROR_RESOURCE_NAME_NOT_FOUND) or for a buffer of no size.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// Version information of the running program only (its file name as GetModuleFileNameA gives it,
// or its bare file name); other files answer 0/FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Only the root block "\\" (VS_FIXEDFILEINFO) is answered.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
}

#define LoadString LoadStringA
