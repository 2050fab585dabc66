/*
 * Walks a TinyXML tree from the top down and turns it into calls on one target effect: names and
 * conditions go to it directly, techniques are built first. A technique and its current pass are
 * assembled in the work members m_Technique and m_Pass, which are cleared when their element
 * begins and handed on when it ends. The target must be set before a tree is loaded, because
 * LoadDocument takes only the tree. Children are handled in document order, and names that no
 * branch knows are skipped. A bad state or value adds a message and loses only that one setting.
 */
#include "EffectDescriptionLoader.h"

#include <tinyxml.h>

#include <cstdarg>
#include <cstdio>

#include "FileUtils.h"
#include "PassStateNames.h"
#include "XmlText.h"

namespace {

// An array rather than a pointer, so sizeof gives 10: nine characters and the terminating zero.
const char kVariablePrefix[] = "Variable:";

}  // namespace

// The result is never null, so callers can pass it straight to "%s". The text belongs to the
// element and lives no longer than its document.
const char* Attribute(const TiXmlElement* pElement, const char* name) {
  const char* value = pElement->Attribute(name);
  return value ? value : "";
}

bool Named(const TiXmlElement* pElement, const char* name) { return EqualNoCase(pElement->Value(), name); }

// Folds only the letters a to z, so the result doesn't depend on the locale. Two null pointers are
// equal; a null and a text are not.
bool EqualNoCase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
  }
  // At least one text has ended here. "Pass" against "PassX" compares the zero with 'X' and is
  // false.
  return *a == *b;
}

// On false the name is left as it was.
bool ParseVariableReference(const char* value, std::string& name) {
  const size_t prefix = sizeof(kVariablePrefix) - 1;
  if (!value) return false;
  for (size_t i = 0; i < prefix; ++i) {
    char c = value[i];
    // A value shorter than the prefix stops here, before anything behind its terminating zero is
    // read.
    if (!c) return false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char p = kVariablePrefix[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (c != p) return false;
  }
  name = value + prefix;
  return true;
}

// Looks at the first child only: text that follows an XML comment or a nested element gives an
// empty string.
std::string GetElementText(const TiXmlNode* pNode) {
  const TiXmlNode* first = pNode ? pNode->FirstChild() : nullptr;
  const TiXmlText* text = first ? first->ToText() : nullptr;
  return text && text->Value() ? text->Value() : std::string();
}

// "%i" takes the base from the prefix: "0x10" gives 16, "010" gives 8, and "12abc" gives 12. A
// written "-1" can't be told from a missing number.
int ParseIntegerOrDefault(const char* text) {
  int value = -1;
  if (!text || std::sscanf(text, "%i", &value) != 1) return -1;
  return value;
}

bool LoadEffectDescription(EffectDescriptionLoader& loader, const char* text, size_t length, Effect* pEffect) {
  loader.SetEffect(pEffect);
  TiXmlDocument document;
  // A damaged document gives what was read before the damage; the reader's error is not reported.
  ParseXmlText(document, text ? text : "", text ? length : 0, TIXML_DEFAULT_ENCODING);
  return loader.LoadDocument(document);
}

// vsnprintf returns the length the full text needs, even when it had to cut it. Testing that
// length lets a message appear whole or as an empty entry, never cut short.
void EffectDescriptionLoader::AddMessage(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  m_Messages.push_back(length >= 0 && length <= 4090 ? buffer : "");
}

// Starts a fresh message list, so messages describe the latest document only.
bool EffectDescriptionLoader::LoadDocument(TiXmlDocument& document) {
  m_Messages.clear();
  bool found = false;
  // LoadEffect stands before "|| found" so that it still runs for a second Effect element; the
  // other order would skip it once one was found.
  for (TiXmlElement* element = document.FirstChildElement(); element; element = element->NextSiblingElement())
    if (Named(element, "Effect")) found = LoadEffect(element) || found;
  return found;
}

// An unreadable file returns before the target and the messages of the previous load are touched.
bool EffectDescriptionLoader::LoadFromFile(const std::string& fileName, Effect* pEffect) {
  std::string text;
  if (!ReadFileToString(fileName, text, kMaxEffectDocumentBytes)) return false;
  m_pEffect = pEffect;
  TiXmlDocument document;
  ParseXmlText(document, text.data(), text.size(), TIXML_DEFAULT_ENCODING);
  return LoadDocument(document);
}

bool EffectDescriptionLoader::LoadNameBlock(const std::string& text, Effect* pEffect) {
  m_Messages.clear();
  m_pEffect = pEffect;
  TiXmlDocument document;
  ParseXmlText(document, text.data(), text.size(), TIXML_DEFAULT_ENCODING);
  // The node's own name is not checked. A text without any node passes null, which GetElementText
  // turns into an empty name.
  pEffect->SetName(GetElementText(document.FirstChild()));
  return true;
}

bool EffectDescriptionLoader::LoadConditionBlock(const std::string& text, Effect* pEffect) {
  m_Messages.clear();
  m_pEffect = pEffect;
  TiXmlDocument document;
  ParseXmlText(document, text.data(), text.size(), TIXML_DEFAULT_ENCODING);
  TiXmlNode* first = document.FirstChild();
  // Only the very first node counts, and it must be an element; otherwise no condition is added
  // and the result is still true.
  if (TiXmlElement* element = first ? first->ToElement() : nullptr) LoadCondition(element);
  return true;
}

// The result is constant: it tells LoadDocument that an Effect element was there, not that its
// content was good. Name should come before Technique in the document, since each technique takes
// the effect's name when it begins.
bool EffectDescriptionLoader::LoadEffect(TiXmlElement* pElement) {
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Named(child, "Name"))
      m_pEffect->SetName(GetElementText(child));
    else if (Named(child, "Condition"))
      LoadCondition(child);
    else if (Named(child, "Technique"))
      LoadTechnique(child);
  }
  return true;
}

void EffectDescriptionLoader::LoadCondition(TiXmlElement* pElement) {
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement())
    if (Named(child, "Texture")) LoadConditionTexture(child);
}

// An element that is empty or begins with something other than text adds no condition. A missing
// Type is passed on as an empty string.
void EffectDescriptionLoader::LoadConditionTexture(TiXmlElement* pElement) {
  const TiXmlNode* first = pElement->FirstChild();
  if (!first || !first->ToText()) return;
  m_pEffect->AddCondition(GetElementText(pElement).c_str(), Attribute(pElement, "Type"));
}

// A Disabled child returns before AddTechnique, wherever it stands, so passes already read are
// discarded by the next Clear. A shader failure inside LoadPass leaves by exception with the same
// effect, and the following techniques are still read.
void EffectDescriptionLoader::LoadTechnique(TiXmlElement* pElement) {
  try {
    m_Technique.Clear();
    m_Technique.SetEffectName(m_pEffect->GetName().c_str());
    m_nPassIndex = 0;
    for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (Named(child, "Name"))
        m_Technique.SetName(GetElementText(child));
      else if (Named(child, "Pass"))
        LoadPass(child);
      else if (Named(child, "Disabled"))
        return;
    }
    m_pEffect->AddTechnique(m_Technique);
  } catch (const ErrorShaderLoading&) {
    // The technique is dropped; its message was added where the shader failed.
  }
}

// A Disabled child drops the whole pass, because AddPass comes after the loop. A Stage that stands
// below a shader element has not added its samplers yet when that shader is loaded.
void EffectDescriptionLoader::LoadPass(TiXmlElement* pElement) {
  m_Pass.Clear();
  m_nVertexConstant = 0;
  m_nPixelConstant = 0;
  m_VertexDeclarations.clear();
  m_PixelDeclarations.clear();
  m_Samplers.clear();
  // Stages are numbered by position, and a disabled one still uses its number: with the second of
  // three disabled, the third is stage 2.
  int stage = 0;
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Named(child, "Stage"))
      LoadStage(child, stage++);
    else if (Named(child, "RenderState"))
      LoadRenderState(child);
    else if (Named(child, "Transform"))
      LoadTransform(child);
    else if (Named(child, "VertexShaderConstant"))
      LoadVertexShaderConstant(child);
    else if (Named(child, "PixelShaderConstant"))
      LoadPixelShaderConstant(child);
    else if (Named(child, "VertexShader"))
      LoadVertexShader(child);
    else if (Named(child, "PixelShader"))
      LoadPixelShader(child);
    else if (Named(child, "Disabled"))
      return;
  }
  m_Technique.AddPass(m_Pass);
  // Counts added passes only: after pass 0 and a disabled pass, the next one is pass 1.
  ++m_nPassIndex;
}

// Disabled ends the reading of this stage, but settings above it stay in the pass, unlike in
// LoadPass and LoadTechnique.
void EffectDescriptionLoader::LoadStage(TiXmlElement* pElement, int stage) {
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Named(child, "TextureStageState"))
      LoadTextureStageState(child, stage);
    else if (Named(child, "Texture"))
      LoadTexture(child, stage);
    else if (Named(child, "Disabled"))
      return;
    else if (Named(child, "SamplerState"))
      LoadSamplerState(child, stage);
  }
}

// Ties the variable to the pass being read; this works because LoadPass raises the index only
// after its last child.
EffectVariablePtr EffectDescriptionLoader::DeclareVariable(const std::string& name) {
  m_Technique.AddVariableAccess(name, static_cast<unsigned>(m_nPassIndex));
  return m_Technique.GetVariable(name);
}

// The lookups report failure through the expected list, which stays empty on success. The state is
// resolved first because the meaning of the value depends on it.
void EffectDescriptionLoader::LoadTextureStageState(TiXmlElement* pElement, int stage) {
  const char* stateText = Attribute(pElement, "State");
  const char* valueText = Attribute(pElement, "Value");
  std::string expected, name;
  const D3DTEXTURESTAGESTATETYPE state = LookupTextureStageState(stateText, expected);
  if (!expected.empty()) return AddMessage("Error: Find: %s; expected: %s.", stateText, expected.c_str());
  // Tested before the value is parsed, as a reference is no valid constant. The stored 0 only
  // fills the value's place beside the variable.
  if (ParseVariableReference(valueText, name))
    return m_Pass.AddTextureStageState(stage, state, 0, DeclareVariable(name));
  const DWORD value = ParseTextureStageValue(state, valueText, expected);
  if (!expected.empty()) return AddMessage("Error: Find: %s; expected: %s.", valueText, expected.c_str());
  m_Pass.AddTextureStageState(stage, state, value, nullptr);
}

// Same order as LoadTextureStageState: state, variable reference, then constant, with at most one
// message per element.
void EffectDescriptionLoader::LoadSamplerState(TiXmlElement* pElement, int stage) {
  const char* stateText = Attribute(pElement, "State");
  const char* valueText = Attribute(pElement, "Value");
  std::string expected, name;
  const D3DSAMPLERSTATETYPE state = LookupSamplerState(stateText, expected);
  if (!expected.empty()) return AddMessage("Error: Find: %s; expected: %s.", stateText, expected.c_str());
  if (ParseVariableReference(valueText, name)) return m_Pass.AddSamplerState(stage, state, 0, DeclareVariable(name));
  const DWORD value = ParseSamplerValue(state, valueText, expected);
  if (!expected.empty()) return AddMessage("Error: Find: %s; expected: %s.", valueText, expected.c_str());
  m_Pass.AddSamplerState(stage, state, value, nullptr);
}

// Takes no stage, since Direct3D 9 render states belong to the device as a whole.
void EffectDescriptionLoader::LoadRenderState(TiXmlElement* pElement) {
  const char* stateText = Attribute(pElement, "State");
  const char* valueText = Attribute(pElement, "Value");
  std::string expected, name;
  const D3DRENDERSTATETYPE state = LookupRenderState(stateText, expected);
  if (!expected.empty()) return AddMessage("Error: Find: %s; expected: %s.", stateText, expected.c_str());
  if (ParseVariableReference(valueText, name)) return m_Pass.AddRenderState(state, 0, DeclareVariable(name));
  const DWORD value = ParseRenderStateValue(state, valueText, expected);
  if (!expected.empty()) return AddMessage("Error: Find: %s; expected: %s.", valueText, expected.c_str());
  m_Pass.AddRenderState(state, value, nullptr);
}

// Textures come only through variables; a literal value gives a warning and leaves the stage's
// texture unset here.
void EffectDescriptionLoader::LoadTexture(TiXmlElement* pElement, int stage) {
  const char* valueText = Attribute(pElement, "Value");
  std::string name;
  if (!ParseVariableReference(valueText, name))
    return AddMessage("Warning: Texture value is not a variable(\"%s\").", valueText);
  m_Pass.AddTexture(stage, DeclareVariable(name));
  // One entry per element, so a variable used in stages 0 and 2 is listed twice, once with each
  // stage.
  m_Samplers.push_back({stage, name});
}

// There is no constant form for a matrix, so a value that isn't a variable reference is reported
// and skipped.
void EffectDescriptionLoader::LoadTransform(TiXmlElement* pElement) {
  const char* stateText = Attribute(pElement, "State");
  const char* valueText = Attribute(pElement, "Value");
  std::string expected, name;
  const D3DTRANSFORMSTATETYPE transform = LookupTransform(stateText, expected);
  if (!expected.empty()) return AddMessage("Error: Find %s; Expected: %s\n", stateText, expected.c_str());
  if (!ParseVariableReference(valueText, name)) return AddMessage("Transformation value must be variable\n");
  m_Pass.AddTransform(transform, DeclareVariable(name));
}
