// Reads an effect document (XML) into the condition and techniques of an effect. Problems in the
// document become messages; the caller logs them.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "Engine/Effect.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;
struct ID3DXBuffer;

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

// A shader constant that names a variable: HLSL code of the pass sees it under that name.
struct ShaderConstantDeclaration {
  int m_Register;
  std::string m_TypeName;
  std::string m_VariableName;
  int m_Count;
};

// A vertex shader registered under a name for later links, with its declaration.
struct NamedVertexShader {
  ComRef<IDirect3DVertexShader9> m_pShader;
  std::vector<std::string> m_Semantics;
  ComRef<IDirect3DVertexDeclaration9> m_pDeclaration;
};

// Largest effect document read from a file: hand-written XML with its shader texts.
constexpr uint64_t kMaxEffectDocumentBytes = 8u << 20;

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

  // Shader constants and the declaration texts of HLSL shaders.
  void LoadVertexShaderConstant(TiXmlElement* pElement);
  void LoadPixelShaderConstant(TiXmlElement* pElement);
  std::string BuildVertexShaderDeclarations(const std::string& code) const;
  std::string BuildPixelShaderDeclarations(const std::string& code) const;

  // Vertex declarations.
  void LoadVertexDeclaration(TiXmlElement* pElement);
  void LoadDeclarationStream(TiXmlElement* pElement);
  void LoadDeclarationRegister(TiXmlElement* pElement);
  const std::vector<D3DVERTEXELEMENT9>& GetVertexElements() const { return m_Elements; }
  const std::vector<std::string>& GetSemantics() const { return m_Semantics; }

  // Shaders; a failed creation throws ErrorVertexShaderLoading or ErrorPixelShaderLoading.
  void LoadVertexShader(TiXmlElement* pElement);
  void LoadPixelShader(TiXmlElement* pElement);
  void LoadMatch(TiXmlElement* pElement);
  void LoadVertexShaderCode(TiXmlElement* pElement);
  void LoadPixelShaderCode(TiXmlElement* pElement);

  // printf-style; a message longer than 4090 characters becomes empty.
  void AddMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void GetMessages(std::vector<std::string>& messages) const { messages = m_Messages; }
  const std::vector<std::string>& GetMessages() const { return m_Messages; }
  const std::vector<TextureBinding>& GetSamplers() const { return m_Samplers; }

  void SetEffect(Effect* pEffect) { m_pEffect = pEffect; }

 private:
  // Declares the variable in the technique for the current pass and takes it.
  EffectVariablePtr DeclareVariable(const std::string& name);
  void LoadShaderConstant(TiXmlElement* pElement, bool bVertex);
  // A shader element begins: no match, its own name.
  void BeginShader(TiXmlElement* pElement);
  // The match variable of the current shader element, with its default applied.
  EffectVariablePtr ResolveMatch();
  // Compiles or assembles a Code element; null after a reported failure.
  ComRef<ID3DXBuffer> CompileCode(TiXmlElement* pElement, bool bVertex);

  std::vector<std::string> m_Messages;
  Effect* m_pEffect = nullptr;
  Technique m_Technique;
  EffectPass m_Pass;
  int m_nPassIndex = 0;
  std::vector<TextureBinding> m_Samplers;

  // Per pass: the next free constant registers and the declared constants.
  int m_nVertexConstant = 0;
  int m_nPixelConstant = 0;
  std::vector<ShaderConstantDeclaration> m_VertexDeclarations;
  std::vector<ShaderConstantDeclaration> m_PixelDeclarations;

  // Per shader element.
  std::string m_MatchName;
  DWORD m_MatchEqual = 0;
  int m_MatchDefault = -1;
  std::string m_ShaderName;

  // Per document. The named shaders keep a reference until the document is loaded, so a link
  // never reaches a shader whose technique or pass was dropped.
  std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
  std::map<std::string, ComRef<IDirect3DPixelShader9>> m_NamedPixelShaders;
  WORD m_nStream = 0;
  WORD m_nStreamOffset = 0;
  std::vector<D3DVERTEXELEMENT9> m_Elements;
  std::vector<std::string> m_Semantics;
  std::map<int, int> m_UsageCounts;
};

// Parses `length` characters (no terminating zero needed) and loads them into the effect.
bool LoadEffectDescription(EffectDescriptionLoader& loader, const char* text, size_t length, Effect* pEffect);

// The text of the node's first child when that is text; empty otherwise.
std::string GetElementText(const TiXmlNode* pNode);
// True for "Variable:" (any case) followed by the name, which may be empty.
bool ParseVariableReference(const char* value, std::string& name);
bool EqualNoCase(const char* a, const char* b);
// An attribute's text; empty when missing.
const char* Attribute(const TiXmlElement* pElement, const char* name);
// Whether the element has the name, compared without case.
bool Named(const TiXmlElement* pElement, const char* name);
// "%i"; -1 for a missing text or one without a number.
int ParseIntegerOrDefault(const char* text);

// Shader constant type code; an unknown name sets the expected list.
int ParseConstantType(const char* text, std::string& expected);
// "(%f, %f, %f, %f)" into the variable by the typed rule; false without four numbers.
bool ParseVectorValue(const char* text, EffectVariable& variable);
int ParseDeclarationType(const char* text, std::string& expected);
int ParseDeclarationUsage(const char* text, std::string& expected);
int GetDeclarationTypeSize(int type);
// The error lines of a compile that name a position, each with its source line and a caret.
std::string AnnotateShaderErrors(const std::string& source, const std::string& errors);
