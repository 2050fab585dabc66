// Effects whose text holds Lua blocks: the header read from the raw text, and the compile of the
// evaluated text.
#include <tinyxml.h>

#include "EffectDescriptionLoader.h"
#include "Engine/Effect.h"
#include "Log.h"
#include "XmlText.h"

bool Effect::Load(const char* text, size_t length) {
  m_MetaText.SetText(length ? text : "", length);
  m_MetaText.Split();
  if (!m_MetaText.HasLuaBlocks()) return false;
  m_Name.clear();
  m_Techniques.clear();
  m_Conditions.clear();
  m_bMeta = 1;
  LoadMetaEffect(this, "Name");
  LoadMetaEffect(this, "Condition");
  return true;
}

namespace {

// The first "<block>...</block>" that starts at or after start and lies on one line; false when
// there is none.
bool FindMetaBlock(const std::string& text, const std::string& block, size_t start, size_t& begin,
                   size_t& end) {
  const std::string open = "<" + block + ">", close = "</" + block + ">";
  for (size_t at = text.find(open, start); at != std::string::npos;) {
    const size_t inside = at + open.size();
    const size_t closing = text.find(close, inside);
    if (closing == std::string::npos) return false;
    const size_t lineEnd = text.find_first_of("\r\n", inside);
    if (lineEnd == std::string::npos || closing < lineEnd) {
      begin = at;
      end = closing + close.size();
      return true;
    }
    // Every other open tag on this line meets the same line end before its close tag.
    at = text.find(open, lineEnd);
  }
  return false;
}

}  // namespace

void LoadMetaEffect(Effect* pEffect, const std::string& block) {
  EffectDescriptionLoader loader;
  loader.SetEffect(pEffect);
  const std::string& text = pEffect->GetMetaText().GetText();
  // A block written over several lines is not found.
  size_t begin = 0, end = 0;
  if (!FindMetaBlock(text, block, 0, begin, end)) return;
  TiXmlDocument document;
  ParseXmlText(document, text.data() + begin, end - begin, TIXML_DEFAULT_ENCODING);
  TiXmlElement* first = document.FirstChildElement();
  if (block == "Name") {
    pEffect->SetName(GetElementText(first));
  } else if (block == "Condition") {
    if (first) loader.LoadCondition(first);
  } else {
    LogPrintf(GetMainLog(), "Error: unknown block name '%s' in meta effect \n", block.c_str());
    return;
  }
  size_t secondBegin = 0, secondEnd = 0;
  if (block == "Condition" && FindMetaBlock(text, block, end, secondBegin, secondEnd))
    LogPrintf(GetMainLog(), "Error: second %s block in meta effect \n", block.c_str());
}

void Effect::Compile() {
  EffectDescriptionLoader loader;
  m_Conditions.clear();
  m_Techniques.clear();
  const std::string& text = m_MetaText.GetResult();
  LoadEffectDescription(loader, text.data(), text.size(), this);
  if (!loader.GetMessages().empty()) {
    LogPrintf(GetMainLog(), "Messages on load meta effect %s:\n", m_Name.c_str());
    for (const std::string& message : loader.GetMessages()) LogPrintf(GetMainLog(), "%s\n", message.c_str());
  }
  m_bCompiled = 1;
}

bool Effect::LoadFromFile(const std::string& fileName) {
  EffectDescriptionLoader loader;
  return loader.LoadFromFile(fileName, this);
}

void MakeMetaEffectWithoutStaticVariables(Effect* pEffect, const LuaVariableMap* pValues) {
  if (!pEffect || !pEffect->IsMeta()) return;
  CLuaMetaText& text = pEffect->GetMetaText();
  if (!text.IsUpdated()) {
    pEffect->ResetCompiled();
    const LuaVariableMap none;
    if (!text.Update(pValues ? *pValues : none).empty())
      LogPrintf(GetMainLog(), "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
  }
  if (!pEffect->IsCompiled()) pEffect->Compile();
}
