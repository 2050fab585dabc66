/*
 * Checks code page conversion, locale answers and the old Windows string helpers. The conversion
 * tests go through two helpers that first ask for the size and then convert, so each round trip
 * also checks that both calls agree on the length. The locale test reads its answers from the
 * machine description, changes that shared description halfway, and resets it at the end.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>

namespace {

// Passes the byte count explicitly, so no terminator is counted or written and n is exactly the
// text's length.
std::u16string ToWide(UINT cp, const std::string& bytes) {
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

// usedDefault goes to both the size query and the conversion. It must stay null for UTF-8, where
// the call refuses a non-null pointer.
std::string ToBytes(UINT cp, const std::u16string& wide, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                              usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                                usedDefault),
            n);
  return out;
}

}  // namespace

TEST(CodePages, ConvertThroughTheRealTables) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {1252, "caf\xE9 \x80 \x93quoted\x94 \x9F", u"café € “quoted” Ÿ"},
      {CP_ACP, "M\xC3\xBAsica \xD0\x9F\xE2\x82\xAC", u"Música П€"},  // the ANSI code page is UTF-8
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \xB9 \x88", u"Привет Ёё № €"},
      {CP_UTF8, "\xD0\x9F\xE2\x82\xAC\xF0\x9F\x8C\xB1", u"П€\U0001F331"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.wide) << c.cp;
    const bool utf8 = c.cp == CP_UTF8 || c.cp == CP_ACP;
    // Starts as TRUE, so the check below proves that the conversion cleared it.
    BOOL used = TRUE;
    EXPECT_EQ(ToBytes(c.cp, c.wide, utf8 ? nullptr : &used), c.bytes) << c.cp;
    if (!utf8) {
      EXPECT_FALSE(used);
    }
  }
  // Bytes without a character keep the C1 control of the same value, both ways.
  EXPECT_EQ(ToWide(1252, "\x81\x8D"), std::u16string(u"\u0081\u008D"));
  EXPECT_EQ(ToBytes(1252, u"\u0081"), "\x81");
}

TEST(CodePages, UnmappableCharactersBecomeTheDefaultAndSaySo) {
  BOOL used = FALSE;
  // U+1F331 takes two UTF-16 units but is one character, so it becomes a single question mark.
  EXPECT_EQ(ToBytes(1252, u"a\u0416b\U0001F331c", &used), "a?b?c");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1251, u"\u00E9", &used), "?");
  EXPECT_TRUE(used);
  char out[4];
  // A default character given by the caller replaces the question mark.
  EXPECT_EQ(WideCharToMultiByte(1251, 0, u"é", 1, out, 4, "#", &used), 1);
  EXPECT_EQ(out[0], '#');
  // UTF-8, and so the ANSI code page, takes no default character.
  EXPECT_EQ(GetACP(), (UINT)CP_UTF8);
  for (UINT cp : {(UINT)CP_UTF8, (UINT)CP_ACP}) {
    // The letter x would convert without trouble; passing the used-default pointer is what makes
    // the call fail.
    EXPECT_EQ(WideCharToMultiByte(cp, 0, u"x", 1, out, 4, nullptr, &used), 0) << cp;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << cp;
  }
}

TEST(CodePages, SizeQueriesAndTerminatorsFollowThePlatform) {
  // -1 counts the terminator; 0 as output size asks for the size.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  WCHAR wide[8];
  // Three bytes become two characters, and the terminator brings the count to 3.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide), u"hé");
  // "hello" and its zero need six units and only three are offered, so the result is 0 and not a
  // shortened text.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "hello", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // One byte for h, two for é and one for the terminator make 4.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"hé", -1, nullptr, 0, nullptr, nullptr), 4);
  // An input length of zero is a failure, not an empty conversion. Only -1 asks the call to
  // measure the text.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "x", 0, wide, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(437, 0, "x", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  // Broken UTF-8: U+FFFD, or a refusal when asked to be strict.
  EXPECT_EQ(ToWide(CP_UTF8,
                   "a\xC3(\xFF"
                   "b"),
            std::u16string(u"a\uFFFD(\uFFFDb"));
  // The lone lead byte would become U+FFFD without the flag; with it the whole call fails.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Locale, AnswersComeFromTheMachineDescription) {
  // There is no fixture here, so the test itself resets the shared description first and last.
  platform_testing::ResetAll();
  char buf[16];
  DWORD number = 0;
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  EXPECT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "en");
  // The returned count includes the zero: "0" plus its terminator is 2.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "0");
  // With LOCALE_RETURN_NUMBER the buffer receives a binary DWORD instead of text, and the size and
  // result are its four bytes.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPSTR>(&number), sizeof number),
            4);
  EXPECT_EQ(number, 244u);
  GEOID geo = GetUserGeoID(GEOCLASS_NATION);
  EXPECT_EQ(GetGeoInfoA(geo, GEO_ISO2, buf, sizeof buf, 0), 3);
  EXPECT_STREQ(buf, "US");

  // Starts from the current description so that only the three fields set below differ from the
  // defaults.
  auto machine = platform_testing::GetMachineDescription();
  machine.userLanguage = 0x0407;
  machine.uiLanguage = 0x1400;
  machine.geoId = 94;
  platform_testing::SetMachineDescription(machine);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x1400);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME | LOCALE_RETURN_NUMBER, reinterpret_cast<LPSTR>(&number),
                 4);
  // 1 stands for the 24-hour clock; the first machine answered 0, the 12-hour one.
  EXPECT_EQ(number, 1u);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, buf, sizeof buf);
  EXPECT_STREQ(buf, "DE");
  // A two-letter language code needs three bytes with its zero, so a buffer of two is refused.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, buf, 2), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  platform_testing::ResetAll();
}

// %lu and %ld must read 32 bits even where the compiler's own long has 64, hence the DWORD and
// LONG arguments.
TEST(PlatformStrings, WsprintfReadsLongsAsThirtyTwoBits) {
  char out[1100];
  DWORD big = 0xFFFFFFFFu;
  LONG negative = -5;
  EXPECT_EQ(wsprintfA(out, "%lu|%ld|%08lX|%s|%c|%5d|%I64u|%%", big, negative, 0xBEEFu, "txt", 'z', 42,
                      0x100000000ull),
            47);
  EXPECT_STREQ(out, "4294967295|-5|0000BEEF|txt|z|   42|4294967296|%");
  // é and Ж take two bytes each in UTF-8, which is how ten visible characters come to a count of
  // 12.
  EXPECT_EQ(wsprintfA(out, "[%S|%ls|%d]", u"caf\u00e9", u"\u0416", 7), 12);  // wide texts in UTF-8
  EXPECT_STREQ(out, "[caf\xC3\xA9|\xD0\x96|7]");
  std::string longText(2000, 'a');
  // Output stops at 1024 characters, so the 1100-byte buffer has room for the cut text and its
  // zero.
  EXPECT_EQ(wsprintfA(out, "%s", longText.c_str()), 1024);

  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcmpiA("Grass", "GRASS"), 0);
  // A plain byte comparison would put 'B' (66) before 'a' (97); ignoring case puts apple first.
  EXPECT_LT(lstrcmpiA("apple", "Banana"), 0);
  char small[4];
  // The limit counts the terminator, so 4 leaves room for three letters.
  lstrcpynA(small, "abcdef", 4);
  EXPECT_STREQ(small, "abc");
}
