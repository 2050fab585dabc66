/*
 * Checks translation from the XML document to the finished string: choosing a language and text
 * block, looking texts up, converting them to the language's code page and writing them into
 * windows. Most tests share the one table GetLocalization returns, so a test that needs a
 * particular language sets it before looking anything up. The test of damaged documents loads
 * tables of its own instead. A text that is not found still gives a string that can be shown, and
 * the return value of Translate tells the two outcomes apart.
 */
#include <gtest/gtest.h>

#include "utils_fixture.h"

#include <fstream>

#include <platform_testing.h>
#include <windows.h>

#include "Localization.h"
#include "Log.h"

namespace {

using LocalizationTest = UtilsFixture;

}  // namespace

// Both calls must return the same object, so that a language chosen through one reference holds
// for whoever asks next.
TEST_F(LocalizationTest, BuiltInTableStartsInEnglish) {
  Localization& table = GetLocalization();
  EXPECT_EQ(&table, &GetLocalization());
  EXPECT_EQ(table.GetLanguageTag(), "en");
  EXPECT_EQ(table.GetLanguageName(), "English");
  EXPECT_EQ(table.GetCodepage(), 1252u);
  EXPECT_EQ(table.TranslateText("Stop"), "Stop");
}

TEST_F(LocalizationTest, ScreensaverTextsTranslateIntoTheLanguageCodePage) {
  Localization& table = GetLocalization();
  ASSERT_TRUE(table.SetTextBlock("Screensaver"));
  // "\xF6" and "ffnen" are separate literals because a hex escape takes in every hex digit that
  // follows, and f is one.
  struct Case {
    const char* language;
    const char* english;
    std::string expected;  // in the language's code page
  } cases[] = {
      {"de", "Stop", "Stopp"},
      {"de", "- Open settings", "- Einstellungen \xF6" "ffnen"},
      {"fr", "Settings...", "R\xE9glages..."},
      {"ru", "Exit", "\xC2\xFB\xF5\xEE\xE4"},  // "Выход" in code page 1251
      {"ru", "Loading... %.1i%%", "\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0... %.1i%%"},
  };
  // The block is set once, before the loop: changing the language keeps it.
  for (const Case& c : cases) {
    ASSERT_TRUE(table.SetLanguage(c.language));
    std::string out;
    EXPECT_TRUE(table.Translate(c.english, out)) << c.english;
    EXPECT_EQ(out, c.expected) << c.language << ": " << c.english;
  }
  // The last case left the table in Russian. The name is compared as the source file spells it,
  // not as bytes of code page 1251 like the translated texts.
  EXPECT_EQ(table.GetCodepage(), 1251u);
  EXPECT_EQ(table.GetLanguageName(), "Русский");
}

TEST_F(LocalizationTest, UnknownTextIsLoggedAndShownInEnglish) {
  Localization& table = GetLocalization();
  table.SetLanguage("de");
  std::string out;
  // A failed lookup returns false but still fills the output with the English text.
  EXPECT_FALSE(table.Translate("Never heard of it", out));
  EXPECT_EQ(out, "Never heard of it");
  EXPECT_NE(GetMainLog()->GetText().find("Can't translate string \"Never heard of it\"\n"), std::string::npos);
}

TEST_F(LocalizationTest, UnknownLanguageOrBlockKeepsTheCurrentOne) {
  Localization& table = GetLocalization();
  table.SetLanguage("fr");
  EXPECT_FALSE(table.SetLanguage("it"));
  // Language tags match by case, so "FR" does not find "fr".
  EXPECT_FALSE(table.SetLanguage("FR"));
  EXPECT_EQ(table.GetLanguageTag(), "fr");
  EXPECT_FALSE(table.SetTextBlock("No such block"));
  EXPECT_EQ(table.TranslateText("Exit"), "Quitter");  // the first block of the document
}

TEST_F(LocalizationTest, TranslateVarLooksUpTagsAsTheyStand) {
  Localization& table = GetLocalization();
  table.SetLanguage("ru");
  // The wide form returns the Unicode characters, the A form the same word in the language's code
  // page: 0x0412 here is 0xC2 there under 1251.
  WideString exit = table.TranslateVar("Exit");
  EXPECT_EQ(exit, (WideString{0x0412, 0x044B, 0x0445, 0x043E, 0x0434}));
  EXPECT_EQ(table.TranslateVarA("Exit"), "\xC2\xFB\xF5\xEE\xE4");
  // An unknown tag gives a fixed marker, not the tag itself. Copying it to a narrow string works
  // because the marker is plain ASCII.
  WideString missing = table.TranslateVar("No such tag");
  EXPECT_EQ(std::string(missing.begin(), missing.end()), "translate me!");
}

TEST_F(LocalizationTest, FileIsPreferredAndDamagedDocumentsNeverCrash) {
  std::string good = Write("Languages.xml",
                           "<Root><Languages><Language Tag='xx' Codepage='1252' Name='Test'/></Languages>"
                           "<TextBlock Tag='B'><Var Tag='Hello'><String Lang='xx' Text='Hallo'/>"
                           "<String Lang='xx' Text='Servus'/></Var></TextBlock></Root>");
  Localization table;
  table.Load(good);
  // No SetLanguage call came before: loading alone selects the document's one language.
  EXPECT_EQ(table.GetLanguageTag(), "xx");
  EXPECT_EQ(table.TranslateText("Hello"), "Servus");  // a later String of a language replaces the earlier

  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"not XML", "<<<"},
      {"no Languages", "<Root><TextBlock Tag='B'/></Root>"},
      {"attributes missing",
       "<Root><Languages><Language/></Languages><TextBlock><Var><String/><String Lang='q'/>"
       "<String Text='t'/></Var><Var Tag='Hello'><String Text='x'/></Var></TextBlock></Root>"},
      {"no text block", "<Root><Languages><Language Tag='en' Codepage='1252'/></Languages></Root>"},
  };
  for (const Case& c : cases) {
    Localization damaged;
    damaged.Load(Write("bad.xml", c.xml));
    std::string out;
    // However little of the document was usable, the lookup has to fail in the ordinary way and
    // hand the text back.
    EXPECT_FALSE(damaged.Translate("Hello", out)) << c.what;
    EXPECT_EQ(out, "Hello") << c.what;
    // The results are not compared; these calls only have to return without throwing on a table
    // with missing parts.
    EXPECT_NO_THROW(damaged.TranslateVar("Hello")) << c.what;
    EXPECT_NO_THROW(damaged.TranslateVarA("Hello")) << c.what;
    EXPECT_NO_THROW(damaged.GetCodepage()) << c.what;
  }
  // A missing file falls back to the built-in document.
  Localization fallback;
  fallback.Load(root + "\\missing.xml");
  // A table loaded directly from the built-in document reports "ru", while the shared table starts
  // in "en".
  EXPECT_EQ(fallback.GetLanguageTag(), "ru");
  // A resource that does not exist leaves the table empty.
  Localization empty;
  empty.Load("", 4321);
  EXPECT_EQ(empty.TranslateText("Stop"), "Stop");
  EXPECT_EQ(empty.GetLanguageTag(), "");
}

TEST(LocalizationText, ConvertsBetweenCodePages) {
  // The ANSI code page is UTF-8, the encoding of file names: its text stays, broken bytes are marked.
  EXPECT_EQ(AnsiToUtf8("M\xC3\xBAsica"), "M\xC3\xBAsica");
  // A lone 0xE9 is not valid UTF-8, so it becomes EF BF BD, the replacement character U+FFFD.
  EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToCodepage("Fran\xC3\xA7" "ais", 1252), "Fran\xE7" "ais");
  // Long enough to show that the result is not cut at a small fixed size.
  std::string longText(6000, 'x');
  EXPECT_EQ(Utf8ToCodepage(longText, 1252), longText);
}

TEST_F(LocalizationTest, TranslateWindowReachesTheWindowAndItsChildrenOnly) {
  Localization& table = GetLocalization();
  table.SetLanguage("de");
  // "Button" is one of the platform's own classes and needs no registration.
  HWND dialog = CreateWindowExA(0, "Button", "Stop", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  HWND child = CreateWindowExA(0, "Button", "Exit", WS_CHILD, 0, 0, 10, 10, dialog, nullptr, nullptr, nullptr);
  // Its parent is the child, not the dialog, so it lies one level deeper than TranslateWindow goes
  // and keeps its text.
  HWND grandchild = CreateWindowExA(0, "Button", "Start", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
  table.TranslateWindow(dialog);
  char text[64];
  GetWindowTextA(dialog, text, sizeof(text));
  EXPECT_STREQ(text, "Stopp");
  GetWindowTextA(child, text, sizeof(text));
  EXPECT_STREQ(text, "Beenden");
  GetWindowTextA(grandchild, text, sizeof(text));
  EXPECT_STREQ(text, "Start");
  // Destroying the dialog destroys the windows below it too, so they need no calls of their own.
  DestroyWindow(dialog);
}
