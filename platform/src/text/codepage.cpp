// Code-page conversion between the platform's ANSI pages, UTF-8 and UTF-16.
#include <windows.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Upper halves (0x80-0xFF). Bytes without a character keep the C1 control of the same value.
const char16_t k1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0-0xFF: the Cyrillic alphabet in order.
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Covers just 0x80-0x9F, because from 0xA0 up this page matches Unicode value for value.
const char16_t k1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct SingleBytePage {
  char16_t upper[128];
  // The inverse of upper, from character to byte. ASCII is absent, so callers must handle values
  // below 0x80 themselves.
  std::unordered_map<char16_t, unsigned char> back;
};

// Each page is built once, on the first call, and kept for the life of the process, so returned
// pointers stay valid. Gives null for any other page, UTF-8 included.
const SingleBytePage* PageFor(UINT codePage) {
  static const SingleBytePage* p1251 = [] {
    auto* p = new SingleBytePage;
    std::memcpy(p->upper, k1251, sizeof k1251);
    // Index 0x40 holds U+0410, so that character maps back to byte 0xC0.
    for (int i = 0; i < 128; ++i) p->back[p->upper[i]] = static_cast<unsigned char>(0x80 + i);
    return p;
  }();
  static const SingleBytePage* p1252 = [] {
    auto* p = new SingleBytePage;
    // Past the table the character equals the byte: 0xE9 is U+00E9.
    for (int i = 0; i < 128; ++i) p->upper[i] = i < 32 ? k1252[i] : static_cast<char16_t>(0x80 + i);
    for (int i = 0; i < 128; ++i) p->back[p->upper[i]] = static_cast<unsigned char>(0x80 + i);
    return p;
  }();
  if (codePage == 1252) return p1252;
  if (codePage == 1251) return p1251;
  return nullptr;
}

// The ANSI code page is UTF-8: file names on this platform are UTF-8, and the ANSI file calls,
// the filter graph and these conversions must agree on them.
UINT Resolve(UINT codePage) { return codePage == CP_ACP ? CP_UTF8 : codePage; }

bool KnownPage(UINT codePage) { return codePage == CP_UTF8 || PageFor(codePage) != nullptr; }

// Decodes UTF-8 into UTF-16; false on invalid input when strict.
bool Utf8ToUtf16(const unsigned char* s, size_t n, bool strict, std::u16string* out) {
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    // The lead byte's high bits give the length: 110 for two bytes, 1110 for three, 11110 for
    // four. A stray continuation byte gets 0, which marks it as invalid.
    unsigned len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the input is invalid, and the check keeps the loop below
    // inside the buffer.
    bool ok = len != 0 && i + len <= n;
    for (unsigned k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The smallest value each length may encode, indexed by length. It rejects overlong forms: C0
    // 80 decodes to 0, below the 0x80 that two bytes require.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (strict) return false;
      // One replacement character stands for the whole broken sequence. E2 82 41 gives U+FFFD and
      // then A, since 41 is not a continuation byte and is decoded afresh.
      out->push_back(0xFFFD);
      ++i;
      while (i < n && (s[i] & 0xC0) == 0x80) ++i;  // skip the rest of the broken sequence
      continue;
    }
    if (cp >= 0x10000) {
      // The remaining 20 bits are split into two halves of ten. U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// Joins surrogate pairs into one code point and writes it in one to four bytes. A lone surrogate
// fails the call when strict and otherwise becomes U+FFFD; on failure, out keeps what was already
// converted.
bool Utf16ToUtf8(const char16_t* s, size_t n, bool strict, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    // A high surrogate in the last position has no partner to read, so it falls through to the
    // lone case.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) return false;
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Four, six and six bits: U+20AC becomes E2 82 AC.
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// Copies a converted text out with the platform's size rules.
template <typename Char>
int Deliver(const std::basic_string<Char>& text, Char* out, int outSize) {
  // Size 0 asks for the needed length, so out may be null then. Sizes count Char units, not bytes,
  // and a terminator is included only if the converted input had one.
  if (outSize == 0) return static_cast<int>(text.size());
  // Nothing is copied when the text does not fit.
  if (text.size() > static_cast<size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(Char));
  return static_cast<int>(text.size());
}

}  // namespace

extern "C" UINT WINAPI GetACP() { return CP_UTF8; }

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  // Resolved before the checks, so CP_ACP takes the UTF-8 path throughout.
  CodePage = Resolve(CodePage);
  // An empty input is refused, as is any negative length but -1, because a result of 0 is how
  // failure is reported.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) || !KnownPage(CodePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted as well, so "ab" yields 3 characters and a terminated
  // result. An explicit length adds no terminator.
  size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::u16string wide;
  if (CodePage == CP_UTF8) {
    if (!Utf8ToUtf16(bytes, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &wide)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    // Cannot be null here: KnownPage has accepted the page and it is not UTF-8.
    const SingleBytePage* page = PageFor(CodePage);
    wide.reserve(n);
    // Every byte has a character in these pages, so MB_ERR_INVALID_CHARS has no effect on this
    // path.
    for (size_t i = 0; i < n; ++i) wide.push_back(bytes[i] < 0x80 ? bytes[i] : page->upper[bytes[i] - 0x80]);
  }
  return Deliver(wide, lpWideCharStr, cchWideChar);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  CodePage = Resolve(CodePage);
  // The default-character arguments apply to single-byte pages only; CP_ACP with either of them is
  // refused too, as it has become UTF-8.
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) || !KnownPage(CodePage) ||
      (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    n = 0;
    while (lpWideCharStr[n]) ++n;
    // Counts the terminator, so that it is converted with the text.
    ++n;
  }
  std::string bytes;
  if (CodePage == CP_UTF8) {
    if (!Utf16ToUtf8(lpWideCharStr, n, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &bytes)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    const SingleBytePage* page = PageFor(CodePage);
    // Only the first byte of the caller's default is used.
    char fallback = lpDefaultChar ? *lpDefaultChar : '?';
    bool usedDefault = false;
    bytes.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      char16_t c = lpWideCharStr[i];
      if (c < 0x80) {
        bytes.push_back(static_cast<char>(c));
        continue;
      }
      auto it = page->back.find(c);
      if (it != page->back.end()) {
        bytes.push_back(static_cast<char>(it->second));
      } else {
        bytes.push_back(fallback);
        usedDefault = true;
        // A surrogate pair is one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && lpWideCharStr[i + 1] >= 0xDC00 &&
            lpWideCharStr[i + 1] <= 0xDFFF)
          ++i;
      }
    }
    // Written even when nothing was replaced, and before the size check in Deliver, so a length
    // query also learns whether the text converts without loss.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  }
  return Deliver(bytes, lpMultiByteStr, cbMultiByte);
}
