// The language table: interface texts looked up by their English wording in a languages XML
// document (a file, else the program's built-in copy).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

class TiXmlDocument;
class TiXmlElement;

typedef std::basic_string<WCHAR> WideString;

class Localization {
 public:
  // The built-in languages document of the scene program.
  static const int kDefaultResourceId = 111;

  Localization();
  ~Localization();

  // Adds a languages document from the file at path, else from RCDATA resourceId.
  void Load(const std::string& path, int resourceId = kDefaultResourceId);
  bool SetLanguage(const std::string& tag);
  bool SetTextBlock(const std::string& tag);

  std::string GetLanguageTag() const;
  std::string GetLanguageName() const;
  UINT GetCodepage() const;

  // out is the translation of an English text in the current language's code page, else the
  // text itself (false).
  bool Translate(const std::string& text, std::string& out);
  std::string TranslateText(const std::string& text);
  // Looked up by tag without conversion; "translate me!" when missing.
  WideString TranslateVar(const std::string& tag);
  std::string TranslateVarA(const std::string& tag);
  // Translates the window's text and those of its children (not grandchildren).
  void TranslateWindow(HWND window);

 private:
  std::list<std::unique_ptr<TiXmlDocument>> m_Documents;
  std::vector<TiXmlElement*> m_Languages;
  std::vector<TiXmlElement*> m_TextBlocks;
  TiXmlElement* m_pCurrentLanguage = nullptr;
  TiXmlElement* m_pCurrentTextBlock = nullptr;
};

// The process-wide table, loaded from the built-in document with English chosen, on first use.
Localization& GetLocalization();
// Tests: drops the table; the next GetLocalization loads it again.
void ResetLocalization();
// The resource that the process-wide table loads (the settings module carries its copy as 11).
void SetLocalizationResourceId(int resourceId);

std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToCodepage(const std::string& text, UINT codepage);
