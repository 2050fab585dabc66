// The user's locale, language and nation, as the machine description gives them.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/state.h"
#include "text/copyout.h"

namespace {

// One row ties a language id to its names, its nation and the conventions that GetLocaleInfoA
// reports. The strings are literals, so the pointers stay valid for the whole run.
struct LocaleInfo {
  LANGID lang;
  const char* iso639;
  const char* iso3166;
  const char* englishLanguage;
  const char* englishCountry;
  // ByGeo searches by this id, and it is also the nation reported for a language that is not the
  // user's own.
  GEOID geo;
  bool clock24;
  UINT ansiCodePage;
  const char* decimal;
};

// Order matters here: ByLang falls back to the first row of a primary language, so an unlisted
// English variant gets the United States row and an unlisted Portuguese one gets Brazil. Each
// nation id occurs once, which keeps ByGeo unambiguous.
const LocaleInfo kLocales[] = {
    {0x0409, "en", "US", "English", "United States", 244, false, 1252, "."},
    {0x0809, "en", "GB", "English", "United Kingdom", 242, true, 1252, "."},
    {0x0C09, "en", "AU", "English", "Australia", 12, false, 1252, "."},
    {0x1009, "en", "CA", "English", "Canada", 39, false, 1252, "."},
    {0x0407, "de", "DE", "German", "Germany", 94, true, 1252, ","},
    {0x040C, "fr", "FR", "French", "France", 84, true, 1252, ","},
    {0x0410, "it", "IT", "Italian", "Italy", 118, true, 1252, ","},
    {0x0C0A, "es", "ES", "Spanish", "Spain", 217, true, 1252, ","},
    {0x0413, "nl", "NL", "Dutch", "Netherlands", 176, true, 1252, ","},
    {0x0416, "pt", "BR", "Portuguese", "Brazil", 32, true, 1252, ","},
    {0x0816, "pt", "PT", "Portuguese", "Portugal", 193, true, 1252, ","},
    {0x041D, "sv", "SE", "Swedish", "Sweden", 221, true, 1252, ","},
    {0x0415, "pl", "PL", "Polish", "Poland", 191, true, 1250, ","},
    {0x0405, "cs", "CZ", "Czech", "Czech Republic", 75, true, 1250, ","},
    {0x0419, "ru", "RU", "Russian", "Russia", 203, true, 1251, ","},
    {0x0422, "uk", "UA", "Ukrainian", "Ukraine", 241, true, 1251, ","},
    {0x0411, "ja", "JP", "Japanese", "Japan", 122, true, 932, "."},
    {0x0412, "ko", "KR", "Korean", "Korea", 134, false, 949, "."},
    {0x0804, "zh", "CN", "Chinese", "China", 45, true, 936, "."},
};

// The exact pass has to finish before the fallback starts, or 0x0809 would stop at the 0x0409 row,
// which shares its primary language 0x09. With no exact row, 0x0C07 reduces to 0x07 and gets the
// German row 0x0407. Null means that no row shares the language.
const LocaleInfo* ByLang(LANGID lang) {
  for (const auto& l : kLocales)
    if (l.lang == lang) return &l;
  for (const auto& l : kLocales)  // the first entry of the same primary language
    if (PRIMARYLANGID(l.lang) == PRIMARYLANGID(lang)) return &l;
  return nullptr;
}

// Exact match only: a nation without a row gives null, with no neighbour to fall back on.
const LocaleInfo* ByGeo(GEOID geo) {
  for (const auto& l : kLocales)
    if (l.geo == geo) return &l;
  return nullptr;
}

}  // namespace

extern "C" {

LANGID WINAPI GetUserDefaultLangID() { return layer::Machine().userLanguage; }
LANGID WINAPI GetSystemDefaultLangID() { return layer::Machine().userLanguage; }
LANGID WINAPI GetUserDefaultUILanguage() { return layer::Machine().uiLanguage; }
// Sort id 0 leaves the upper bits clear, so the LCID has the same numeric value as the language
// id, for example 0x0409.
LCID WINAPI GetUserDefaultLCID() { return MAKELCID(GetUserDefaultLangID(), 0); }
LCID WINAPI GetSystemDefaultLCID() { return GetUserDefaultLCID(); }

GEOID WINAPI GetUserGeoID(GEOCLASS GeoClass) {
  if (GeoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  return layer::Machine().geoId;
}

// Resolves the locale to a table row, picks one value as text or number, then writes it in the
// form the flags ask for. A result of 0 means failure, with the reason in the last error; a
// cchData of 0 asks for the size.
int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  LANGID lang = LANGIDFROMLCID(Locale);
  // The default and neutral ids stand for the user's language and must be replaced before the
  // lookup, because no row has a neutral primary language.
  if (Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT || lang == LANG_USER_DEFAULT ||
      lang == LANG_NEUTRAL)
    lang = GetUserDefaultLangID();
  const LocaleInfo* info = ByLang(lang);
  if (!info || cchData < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool asNumber = (LCType & LOCALE_RETURN_NUMBER) != 0;
  // The modifier bits come off so that the switch can compare the bare type. LOCALE_NOUSEROVERRIDE
  // has no further effect.
  LCTYPE type = LCType & ~(LOCALE_RETURN_NUMBER | LOCALE_NOUSEROVERRIDE);
  // The user's own nation may differ from the language's country.
  bool userLocale = lang == GetUserDefaultLangID();
  // Only LOCALE_IGEOID uses this value; the country name and ISO code come from the language's
  // row.
  GEOID geo = userLocale ? layer::Machine().geoId : info->geo;
  std::string text;
  DWORD number = 0;
  bool numeric = false;
  switch (type) {
    case LOCALE_ILANGUAGE: {
      char buf[8];
      // This prints the requested id, not the row's: 0x0C07 answers "0c07" even though its names
      // come from the 0x0407 row. Four digits and the terminator fit the buffer.
      std::snprintf(buf, sizeof buf, "%04x", lang);
      text = buf;
      number = lang;
      numeric = true;
      break;
    }
    case LOCALE_SLANGUAGE:
    case LOCALE_SENGLANGUAGE:
      text = info->englishLanguage;
      break;
    case LOCALE_SENGCOUNTRY:
      text = info->englishCountry;
      break;
    case LOCALE_SISO639LANGNAME:
      text = info->iso639;
      break;
    case LOCALE_SISO3166CTRYNAME:
      text = info->iso3166;
      break;
    case LOCALE_SNAME:
      text = std::string(info->iso639) + "-" + info->iso3166;
      break;
    case LOCALE_ITIME:
      number = info->clock24 ? 1 : 0;
      numeric = true;
      break;
    case LOCALE_IGEOID:
      number = static_cast<DWORD>(geo);
      numeric = true;
      break;
    case LOCALE_IDEFAULTANSICODEPAGE:
      number = info->ansiCodePage;
      numeric = true;
      break;
    case LOCALE_SDECIMAL:
      text = info->decimal;
      break;
    default:
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
  }
  if (asNumber) {
    // Types that exist only as text cannot be returned as a number.
    if (!numeric) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // The number fills sizeof(DWORD) / sizeof(CHAR) characters of the buffer.
    if (cchData == 0) return sizeof(DWORD);
    if (!lpLCData || cchData < static_cast<int>(sizeof(DWORD))) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // The bytes are copied because a char buffer need not be aligned for a DWORD. No terminator
    // follows.
    std::memcpy(lpLCData, &number, sizeof number);
    return sizeof(DWORD);
  }
  // LOCALE_ILANGUAGE already has its hexadecimal text; converting it here would turn "0409" into
  // "1033".
  if (numeric && type != LOCALE_ILANGUAGE) text = std::to_string(number);
  return layer::CopyTextOut(text, lpLCData, cchData);
}

// The language argument is ignored, so names come back in English whatever the caller passes. A
// nation without a row is an invalid parameter, while an unsupported GeoType is reported as
// invalid flags.
int WINAPI GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID) {
  const LocaleInfo* info = ByGeo(Location);
  if (!info || cchData < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  switch (GeoType) {
    case GEO_NATION:
      text = std::to_string(Location);
      break;
    case GEO_ISO2:
      text = info->iso3166;
      break;
    case GEO_FRIENDLYNAME:
      text = info->englishCountry;
      break;
    default:
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
  }
  return layer::CopyTextOut(text, lpGeoData, cchData);
}

}  // extern "C"
