// GetDateFormatA and GetTimeFormatA: pictures expanded with English names.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "text/copyout.h"

namespace {

// Indexed by wDayOfWeek, where 0 is Sunday; months are indexed by wMonth - 1.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Pads with zeros but never cuts: 5 with two digits gives "05", and 12 with one digit stays "12".
std::string Number(unsigned v, int digits) {
  std::string text = std::to_string(v);
  if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  return text;
}

// Walks a picture: runs of one letter go to expand(letter, count) (which returns false for letters
// that are literal), 'quoted' text is copied ('' is a quote).
template <typename Expand>
std::string ExpandPicture(const char* picture, Expand expand) {
  std::string out;
  for (const char* p = picture; *p;) {
    // A quote that is never closed runs to the end of the picture.
    if (*p == '\'') {
      ++p;
      while (*p) {
        if (*p == '\'') {
          // Doubling counts only inside quoted text: 'o''clock' gives o'clock, while a bare pair
          // opens and closes an empty text. This test must come before the closing one, or the
          // first quote of a pair would end the text.
          if (p[1] == '\'') {
            out += '\'';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        out += *p++;
      }
      continue;
    }
    char c = *p;
    int run = 0;
    while (p[run] == c) ++run;
    // Separators such as '/' and ':' also arrive as runs, are refused by expand and get copied
    // here with their full count.
    if (!expand(c, run, &out)) out.append(static_cast<size_t>(run), c);
    p += run;
  }
  return out;
}

// Without a given time this takes the current local time. Otherwise the trip through FILETIME
// rejects impossible fields and recomputes the weekday, so the caller's wDayOfWeek is ignored.
// Date and time fields must both be valid, even when only one half is printed.
bool GetMoment(const SYSTEMTIME* given, SYSTEMTIME* st) {
  if (!given) {
    GetLocalTime(st);
    return true;
  }
  FILETIME ft;
  if (!SystemTimeToFileTime(given, &ft)) return false;
  FileTimeToSystemTime(&ft, st);  // fills the day of the week
  st->wMilliseconds = given->wMilliseconds;
  return true;
}

}  // namespace

// The locale is ignored. A caller's picture takes precedence over the flags, which only choose
// between the long and short default.
extern "C" int WINAPI GetDateFormatA(LCID, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                                     LPSTR lpDateStr, int cchDate) {
  SYSTEMTIME st;
  if (cchDate < 0 || !GetMoment(lpDate, &st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* picture = lpFormat ? lpFormat : (dwFlags & DATE_LONGDATE) ? "dddd, MMMM d, yyyy" : "M/d/yyyy";
  // Run length picks the form: for 7 March 2007, "d" gives 7, "dd" 07, "ddd" Wed and "dddd"
  // Wednesday. Years go from "y" 7 and "yy" 07 to 2007 for three letters or more.
  std::string text = ExpandPicture(picture, [&](char c, int n, std::string* out) {
    if (c == 'd') {
      *out += n >= 4   ? std::string(kDays[st.wDayOfWeek])
              : n == 3 ? std::string(kDays[st.wDayOfWeek], 3)
                       : Number(st.wDay, n);
    } else if (c == 'M') {
      *out += n >= 4   ? std::string(kMonths[st.wMonth - 1])
              : n == 3 ? std::string(kMonths[st.wMonth - 1], 3)
                       : Number(st.wMonth, n);
    } else if (c == 'y') {
      *out += n <= 2 ? Number(st.wYear % 100, n) : Number(st.wYear, n == 3 ? 4 : n);
    } else if (c == 'g') {
      *out += "A.D.";
    } else {
      return false;
    }
    return true;
  });
  return layer::CopyTextOut(text, lpDateStr, cchDate);
}

// Locale and flags are both ignored, so only the picture decides between 12-hour and 24-hour
// output.
extern "C" int WINAPI GetTimeFormatA(LCID, DWORD, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                                     int cchTime) {
  SYSTEMTIME st;
  if (cchTime < 0 || !GetMoment(lpTime, &st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text = ExpandPicture(lpFormat ? lpFormat : "h:mm:ss tt", [&](char c, int n, std::string* out) {
    // Runs longer than two letters print like two.
    int digits = n >= 2 ? 2 : 1;
    if (c == 'h') {
      // Hours 0 and 12 both leave remainder 0 and must print as 12; hour 13 prints as 1.
      unsigned h = st.wHour % 12;
      *out += Number(h == 0 ? 12 : h, digits);
    } else if (c == 'H') {
      *out += Number(st.wHour, digits);
    } else if (c == 'm') {
      *out += Number(st.wMinute, digits);
    } else if (c == 's') {
      *out += Number(st.wSecond, digits);
    } else if (c == 't') {
      // A single t keeps just the first letter, A or P.
      const char* marker = st.wHour < 12 ? "AM" : "PM";
      *out += n >= 2 ? std::string(marker) : std::string(marker, 1);
    } else {
      return false;
    }
    return true;
  });
  return layer::CopyTextOut(text, lpTimeStr, cchTime);
}
