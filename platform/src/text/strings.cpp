// The platform's string helpers: wsprintfA and the lstr family.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

namespace {

// Longest result in characters, terminator not counted, so a caller's buffer needs up to 1025
// bytes.
constexpr size_t kWsprintfMax = 1024;

}  // namespace

extern "C" {

// The whole text is built in a string first and cut to the limit only at the end, so the caller's
// buffer is written once. Returns the length without the terminator, or 0 when either pointer is
// null.
int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  if (!out || !format) return 0;
  std::string text;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      text += *p++;
      continue;
    }
    // %[flags][width][.precision][l|h|I64]type, re-issued to snprintf with the argument's real size.
    const char* start = p++;
    std::string spec = "%";
    while (*p && std::strchr("-+ 0#", *p)) spec += *p++;
    while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
    if (*p == '.') {
      spec += *p++;
      while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
    }
    // For integers the l and h prefixes are dropped, since a Windows long is 32 bits like int,
    // while the host's long may be wider. For %s, l selects UTF-16 text.
    bool wide64 = false, wideText = false;
    if (*p == 'l' || *p == 'h') {
      wideText = *p == 'l';
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      wide64 = true;
      p += 3;
    }
    // A format that ends inside a conversion gives type 0 and leaves p on the terminator, so the
    // outer loop still stops there.
    char type = *p ? *p++ : '\0';
    // Holds numbers, characters and pointers only; snprintf cuts a very wide field to 127
    // characters. Strings take their own path below.
    char buf[128];
    buf[0] = '\0';
    switch (type) {
      case 'd':
      case 'i':
        if (wide64)
          std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), va_arg(args, long long));
        else
          std::snprintf(buf, sizeof buf, (spec + "d").c_str(), va_arg(args, int));
        break;
      case 'u':
      case 'x':
      case 'X':
        if (wide64)
          std::snprintf(buf, sizeof buf, (spec + "ll" + type).c_str(), va_arg(args, unsigned long long));
        else
          std::snprintf(buf, sizeof buf, (spec + type).c_str(), va_arg(args, unsigned));
        break;
      case 'c':
        std::snprintf(buf, sizeof buf, (spec + "c").c_str(), va_arg(args, int));
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
        break;
      case 'S':
      case 's': {
        const char* s;
        // Declared outside the branch because s may point into it until the piece is formatted.
        std::string narrow;
        if (type == 'S' || wideText) {  // a UTF-16 text, in the ANSI code page
          const WCHAR* w = va_arg(args, const WCHAR*);
          if (w && *w) {
            // Length -1 makes the count include the terminator: "ab" in a single-byte code page
            // gives 3, and pop_back then leaves 2. An empty text skips the conversion.
            int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
            narrow.resize(static_cast<size_t>(n));
            WideCharToMultiByte(CP_ACP, 0, w, -1, narrow.data(), n, nullptr, nullptr);
            narrow.pop_back();
          }
          s = w ? narrow.c_str() : nullptr;
        } else {
          s = va_arg(args, const char*);
        }
        // The first snprintf only measures, so a string of any length gets a piece of the right
        // size with width and precision applied. The second writes its terminator over the piece's
        // own.
        std::string piece(
            static_cast<size_t>(std::snprintf(nullptr, 0, (spec + "s").c_str(), s ? s : "(null)")), '\0');
        std::snprintf(piece.data(), piece.size() + 1, (spec + "s").c_str(), s ? s : "(null)");
        text += piece;
        continue;
      }
      case '%':
        text += '%';
        continue;
      // No argument is consumed here, so "%q" comes out as "%q" and later conversions still read
      // their own arguments.
      default:  // unknown conversions are copied as written
        text.append(start, p);
        continue;
    }
    text += buf;
  }
  if (text.size() > kWsprintfMax) text.resize(kWsprintfMax);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(out, format, args);
  va_end(args);
  return n;
}

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

// iMaxLength counts the terminator: "hello" with 4 gives "hel". Reading stops at that bound, so
// the source may lack a terminator within it, and the result is terminated in every successful
// case.
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2 || iMaxLength <= 0) return nullptr;
  size_t n = strnlen(lpString2, static_cast<size_t>(iMaxLength - 1));
  std::memcpy(lpString1, lpString2, n);
  lpString1[n] = '\0';
  return lpString1;
}

// The first buffer must already hold a terminated text and have room for both; no size is checked.
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcat(lpString1, lpString2);
}

// Null compares as an empty text, so null and "" are equal. The order is by byte value, reduced to
// -1, 0 or 1.
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  int r = std::strcmp(lpString1 ? lpString1 : "", lpString2 ? lpString2 : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  int r = strcasecmp(lpString1 ? lpString1 : "", lpString2 ? lpString2 : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A value whose bits above the low 16 are zero is a single character, not a pointer: 0x61 returns
// 0x41. Null falls into this case too and comes back as null. Anything else is a writable text
// changed in place, byte by byte.
LPSTR WINAPI CharUpperA(LPSTR lpsz) {
  if (IS_INTRESOURCE(lpsz))
    return reinterpret_cast<LPSTR>(
        static_cast<ULONG_PTR>(std::toupper(static_cast<int>(reinterpret_cast<ULONG_PTR>(lpsz) & 0xFF))));
  for (char* p = lpsz; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return lpsz;
}

// Takes a character or a text in the same two forms as CharUpperA.
LPSTR WINAPI CharLowerA(LPSTR lpsz) {
  if (IS_INTRESOURCE(lpsz))
    return reinterpret_cast<LPSTR>(
        static_cast<ULONG_PTR>(std::tolower(static_cast<int>(reinterpret_cast<ULONG_PTR>(lpsz) & 0xFF))));
  for (char* p = lpsz; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return lpsz;
}

}  // extern "C"
