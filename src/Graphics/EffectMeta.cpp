// Effects whose text holds Lua blocks: the header read from the raw text, and the compile of the
// evaluated text.
#include <tinyxml.h>

#include <regex>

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

void LoadMetaEffect(Effect* pEffect, const std::string& block) {
  EffectDescriptionLoader loader;
  loader.SetEffect(pEffect);
  const std::string& text = pEffect->GetMetaText().GetText();
  // "." matches no line end: a block written over several lines is not found.
  const std::regex pattern("(<" + block + ">)(.*?)(</" + block + ">)");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return;
  TiXmlDocument document;
  const std::string found = match.str(0);
  ParseXmlText(document, found.data(), found.size(), TIXML_DEFAULT_ENCODING);
  TiXmlElement* first = document.FirstChildElement();
  if (block == "Name") {
    pEffect->SetName(GetElementText(first));
  } else if (block == "Condition") {
    if (first) loader.LoadCondition(first);
  } else {
    LogPrintf(GetMainLog(), "Error: unknown block name '%s' in meta effect \n", block.c_str());
    return;
  }
  std::smatch second;
  if (std::regex_search(match[0].second, text.cend(), second, pattern, std::regex_constants::match_prev_avail) &&
      block == "Condition")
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
