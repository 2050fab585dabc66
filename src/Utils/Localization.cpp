/*
 * Loads language documents, keeps pointers to their Language and TextBlock elements, and looks
 * texts up under the current pair. A lookup searches the Var elements of the current text block
 * for a tag, then that element's String entries for the current language's tag. The documents are
 * parsed as UTF-8, so ANSI text is converted to it before the comparison and translations are
 * converted on the way out. GetLocalization keeps one shared table that is built on first use.
 */
#include "Localization.h"

#include <cstdio>
#include <map>

#include <tinyxml.h>

#include "FileUtils.h"
#include "Log.h"
#include "XmlText.h"

namespace {

// Largest language file read: the built-in one, with four languages, is some tens of kilobytes.
constexpr uint64_t kMaxLocalizationFileBytes = 4u << 20;

std::unique_ptr<Localization> g_pLocalization;
int g_nLocalizationResourceId = Localization::kDefaultResourceId;

const char* Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value;
}

// A missing attribute matches nothing, not even an empty value.
bool HasAttribute(const TiXmlElement* element, const char* name, const std::string& value) {
  const char* attribute = Attribute(element, name);
  return attribute && value == attribute;
}

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted, and text that cannot be converted gives an empty string.
WideString ToWide(const std::string& text, UINT codepage) {
  if (text.empty()) return WideString();
  int length = MultiByteToWideChar(codepage, 0, text.data(), (int)text.size(), nullptr, 0);
  if (length <= 0) return WideString();
  WideString wide(length, 0);
  MultiByteToWideChar(codepage, 0, text.data(), (int)text.size(), &wide[0], length);
  return wide;
}

std::string FromWide(const WideString& wide, UINT codepage) {
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(codepage, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string text(length, '\0');
  WideCharToMultiByte(codepage, 0, wide.data(), (int)wide.size(), &text[0], length, nullptr, nullptr);
  return text;
}

// The first element whose Tag is tag becomes current; without one the current stays.
bool SelectByTag(const std::vector<TiXmlElement*>& elements, const std::string& tag, TiXmlElement*& current) {
  for (TiXmlElement* element : elements) {
    if (HasAttribute(element, "Tag", tag)) {
      current = element;
      return true;
    }
  }
  return false;
}

}  // namespace

// There is no direct conversion between two code pages, so both helpers go through UTF-16.
std::string AnsiToUtf8(const std::string& text) { return FromWide(ToWide(text, CP_ACP), CP_UTF8); }

std::string Utf8ToCodepage(const std::string& text, UINT codepage) {
  return FromWide(ToWide(text, CP_UTF8), codepage);
}

// Defined here, where TiXmlDocument is a complete type, because destroying the list of unique_ptr
// needs it.
Localization::Localization() = default;
Localization::~Localization() = default;

// Adds to the lists but resets the choice: on success the first language and first block in the
// lists become current, and if nothing can be loaded both stay null and lookups fail. A choice
// made earlier has to be made again afterwards.
void Localization::Load(const std::string& path, int resourceId) {
  std::unique_ptr<TiXmlDocument> document(new TiXmlDocument("Languages.xml"));
  m_pCurrentLanguage = nullptr;
  m_pCurrentTextBlock = nullptr;

  std::string fileText;
  bool loaded = false;
  if (!path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
      ReadFileToString(path, fileText, kMaxLocalizationFileBytes)) {
    loaded = ParseXmlText(*document, fileText.data(), fileText.size(), TIXML_ENCODING_UTF8);
  }
  if (!loaded) {
    // Starts from a fresh document, as a failed parse of the file may have left part of its
    // content in the old one.
    document.reset(new TiXmlDocument("Languages.xml"));
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
    if (!resource) return;
    HGLOBAL handle = LoadResource(nullptr, resource);
    DWORD size = SizeofResource(nullptr, resource);
    const char* bytes = handle ? (const char*)LockResource(handle) : nullptr;
    if (!bytes || size == 0) {
      if (handle) FreeResource(handle);
      return;
    }
    bool parsed = false;
    // An exception counts as a failed parse, so the resource is still released below.
    try {
      parsed = ParseXmlText(*document, bytes, size, TIXML_ENCODING_UTF8);
    } catch (...) {
    }
    FreeResource(handle);
    if (!parsed) return;
  }

  TiXmlElement* root = document->FirstChildElement("Root");
  TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
  TiXmlElement* language = languages ? languages->FirstChildElement("Language") : nullptr;
  // Nothing has been added to the lists yet, so a document without languages can be dropped here
  // whole.
  if (!language) return;
  for (; language; language = language->NextSiblingElement("Language")) m_Languages.push_back(language);
  m_pCurrentLanguage = m_Languages.front();
  for (TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
       block = block->NextSiblingElement("TextBlock"))
    m_TextBlocks.push_back(block);
  if (!m_TextBlocks.empty()) m_pCurrentTextBlock = m_TextBlocks.front();
  // The lists hold bare pointers into the document, so it must live as long as they do. Moving the
  // unique_ptr leaves the document itself in place and the pointers valid.
  m_Documents.push_back(std::move(document));
}

bool Localization::SetLanguage(const std::string& tag) { return SelectByTag(m_Languages, tag, m_pCurrentLanguage); }

bool Localization::SetTextBlock(const std::string& tag) {
  return SelectByTag(m_TextBlocks, tag, m_pCurrentTextBlock);
}

std::string Localization::GetLanguageTag() const {
  const char* tag = Attribute(m_pCurrentLanguage, "Tag");
  return tag ? tag : "";
}

std::string Localization::GetLanguageName() const {
  const char* name = Attribute(m_pCurrentLanguage, "Name");
  return name ? name : "";
}

UINT Localization::GetCodepage() const {
  const char* codepage = Attribute(m_pCurrentLanguage, "Codepage");
  // Stays 0 when the attribute is missing or is not a number, which the conversion calls take as
  // CP_ACP, the system's ANSI code page.
  unsigned value = 0;
  if (codepage) sscanf(codepage, "%u", &value);
  return value;
}

// The first Var whose tag matches decides: if it lacks the current language the result is false
// without a log line, and later ones are not tried. Only a text with no matching Var is logged.
bool Localization::Translate(const std::string& text, std::string& out) {
  // Set first, so that each failing return below leaves the caller with the original text.
  out = text;
  if (!m_pCurrentLanguage || !m_pCurrentTextBlock) return false;
  try {
    std::string key = AnsiToUtf8(text);
    std::string language = GetLanguageTag();
    for (TiXmlElement* var = m_pCurrentTextBlock->FirstChildElement("Var"); var;
         var = var->NextSiblingElement("Var")) {
      if (!HasAttribute(var, "Tag", key)) continue;
      std::map<std::string, const char*> strings;
      for (TiXmlElement* string = var->FirstChildElement("String"); string;
           string = string->NextSiblingElement("String")) {
        const char* lang = Attribute(string, "Lang");
        const char* translation = Attribute(string, "Text");
        // A later String for the same language replaces an earlier one.
        if (lang && translation) strings[lang] = translation;
      }
      auto found = strings.find(language);
      if (found == strings.end()) return false;
      out = Utf8ToCodepage(found->second, GetCodepage());
      return true;
    }
  } catch (...) {
    return false;
  }
  LogPrintf(GetMainLog(), "Can't translate string \"%s\"\n", text.c_str());
  return false;
}

std::string Localization::TranslateText(const std::string& text) {
  std::string out;
  Translate(text, out);
  return out;
}

// Unlike Translate, this compares the tag as given, takes the first String that fits, and goes on
// to the next matching Var when one lacks the language. The result is UTF-16, so the language's
// code page plays no part.
WideString Localization::TranslateVar(const std::string& tag) {
  std::string language = GetLanguageTag();
  if (m_pCurrentTextBlock && m_pCurrentLanguage) {
    for (TiXmlElement* var = m_pCurrentTextBlock->FirstChildElement("Var"); var;
         var = var->NextSiblingElement("Var")) {
      if (!HasAttribute(var, "Tag", tag)) continue;
      for (TiXmlElement* string = var->FirstChildElement("String"); string;
           string = string->NextSiblingElement("String")) {
        const char* translation = Attribute(string, "Text");
        if (HasAttribute(string, "Lang", language) && translation) return ToWide(translation, CP_UTF8);
      }
    }
  }
  WideString missing;
  for (const char* c = "translate me!"; *c; ++c) missing += (WCHAR)*c;
  return missing;
}

std::string Localization::TranslateVarA(const std::string& tag) {
  return FromWide(TranslateVar(tag), GetCodepage());
}

Localization& GetLocalization() {
  if (!g_pLocalization) {
    g_pLocalization.reset(new Localization);
    // The empty path skips the file and goes straight to the built-in resource.
    g_pLocalization->Load("", g_nLocalizationResourceId);
    // If no language has this tag, the first one loaded stays current.
    g_pLocalization->SetLanguage("en");
  }
  return *g_pLocalization;
}

// References obtained from GetLocalization end with the table and must be fetched again.
void ResetLocalization() { g_pLocalization.reset(); }

// Read only when the table is built, so it has to be set before the first GetLocalization or after
// a reset.
void SetLocalizationResourceId(int resourceId) { g_nLocalizationResourceId = resourceId; }
