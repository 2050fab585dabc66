// Reads an effect document (XML) into the condition and techniques of an effect. Problems in the
// document become messages; the caller logs them.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "Engine/Effect.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// A shader of a pass could not be created: its technique is dropped.
struct ErrorShaderLoading : std::exception {
  const char* what() const noexcept override { return "ErrorShaderLoading"; }
};
struct ErrorVertexShaderLoading : ErrorShaderLoading {
  const char* what() const noexcept override { return "ErrorVertexShaderLoading"; }
};
struct ErrorPixelShaderLoading : ErrorShaderLoading {
  const char* what() const noexcept override { return "ErrorPixelShaderLoading"; }
};

// One stage texture read with a variable: the pass's shaders declare a sampler for it.
struct TextureBinding {
  int m_Stage;
  std::string m_Name;
};

class EffectDescriptionLoader {
 public:
  EffectDescriptionLoader() = default;
  EffectDescriptionLoader(const EffectDescriptionLoader&) = delete;
  EffectDescriptionLoader& operator=(const EffectDescriptionLoader&) = delete;

  // Every top-level Effect element of the parsed document; true when there was one.
  bool LoadDocument(TiXmlDocument& document);
  // Reads the file through the platform's file calls ("\" paths work).
  bool LoadFromFile(const std::string& fileName, Effect* pEffect);
  // The name of the first node of a text holding only a Name element.
  bool LoadNameBlock(const std::string& text, Effect* pEffect);
  // The condition maps of a text holding only a Condition element.
  bool LoadConditionBlock(const std::string& text, Effect* pEffect);

  void LoadCondition(TiXmlElement* pElement);
  void LoadConditionTexture(TiXmlElement* pElement);
  bool LoadEffect(TiXmlElement* pElement);
  void LoadTechnique(TiXmlElement* pElement);
  void LoadPass(TiXmlElement* pElement);
  void LoadStage(TiXmlElement* pElement, int stage);
  void LoadTextureStageState(TiXmlElement* pElement, int stage);
  void LoadSamplerState(TiXmlElement* pElement, int stage);
  void LoadTexture(TiXmlElement* pElement, int stage);
  void LoadRenderState(TiXmlElement* pElement);
  void LoadTransform(TiXmlElement* pElement);

  // printf-style; a message longer than 4090 characters becomes empty.
  void AddMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void GetMessages(std::vector<std::string>& messages) const { messages = m_Messages; }
  const std::vector<std::string>& GetMessages() const { return m_Messages; }
  const std::vector<TextureBinding>& GetSamplers() const { return m_Samplers; }

  void SetEffect(Effect* pEffect) { m_pEffect = pEffect; }

 private:
  // Declares the variable in the technique for the current pass and takes it.
  EffectVariablePtr DeclareVariable(const std::string& name);

  std::vector<std::string> m_Messages;
  Effect* m_pEffect = nullptr;
  Technique m_Technique;
  EffectPass m_Pass;
  int m_nPassIndex = 0;
  std::vector<TextureBinding> m_Samplers;
};

// Parses `length` characters (no terminating zero needed) and loads them into the effect.
bool LoadEffectDescription(EffectDescriptionLoader& loader, const char* text, size_t length, Effect* pEffect);

// The text of the node's first child when that is text; empty otherwise.
std::string GetElementText(const TiXmlNode* pNode);
// True for "Variable:" (any case) followed by the name, which may be empty.
bool ParseVariableReference(const char* value, std::string& name);
bool EqualNoCase(const char* a, const char* b);
// "%i"; -1 for a missing text or one without a number.
int ParseIntegerOrDefault(const char* text);
