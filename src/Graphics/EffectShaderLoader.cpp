// The shader parts of effect documents: constants, vertex declarations and shaders.
#include <d3dx9shader.h>
#include <dxerr.h>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "DeviceStateManager.h"
#include "EffectDescriptionLoader.h"
#include "StringFormat.h"

namespace {

// One row per constant type a document can name: the spelling in its Type attribute, the HLSL type
// written before the variable, and whether the size may become a subscript. The row index is
// itself the type code: ParseConstantType returns it and LoadShaderConstant casts it to
// ShaderConstantType, so the rows have to stay in the order of that enum.
struct ConstantType {
  const char* name;
  const char* hlsl;
  bool array;
};
// By code: registers per element are 4 for the two matrix kinds, 1 for the others.
const ConstantType kConstantTypes[] = {{"Float4", "float4", false},
                                       {"Matrix", "float4x4", false},
                                       {"MatrixArray", "float4x4", true},
                                       {"MatrixArray4x3", "float4x3", true},
                                       {"Float4Array", "float4", true}};

// MatrixArray4x3 counts as 1 here although each of its matrices fills three registers, because
// LoadShaderConstant has already multiplied the count by 3. Returning 3 would reserve nine
// registers for each matrix.
int RegistersPerElement(int type) { return type == SCMatrix || type == SCMatrixArray ? 4 : 1; }

// Pairs a document name with a Direct3D code. LookupName upper-cases its input before comparing,
// so a lower-case letter in a table name could never match.
struct NamedCode {
  const char* name;
  int code;
};
const NamedCode kDeclarationTypes[] = {{"COLOR", D3DDECLTYPE_D3DCOLOR}, {"FLOAT1", D3DDECLTYPE_FLOAT1},
                                       {"FLOAT2", D3DDECLTYPE_FLOAT2},  {"FLOAT3", D3DDECLTYPE_FLOAT3},
                                       {"FLOAT4", D3DDECLTYPE_FLOAT4},  {"SHORT2", D3DDECLTYPE_SHORT2},
                                       {"SHORT4", D3DDECLTYPE_SHORT4},  {"UBYTE4", D3DDECLTYPE_UBYTE4}};
const NamedCode kDeclarationUsages[] = {
    {"BINORMAL", D3DDECLUSAGE_BINORMAL}, {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
    {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT}, {"COLOR", D3DDECLUSAGE_COLOR},
    {"NORMAL", D3DDECLUSAGE_NORMAL}, {"POSITION", D3DDECLUSAGE_POSITION},
    {"TANGENT", D3DDECLUSAGE_TANGENT}, {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}};

// Tables above are in byte order of their names, so a miss lists them as they stand.
template <size_t N>
int LookupName(const NamedCode (&table)[N], const char* text, std::string& expected) {
  // The text must not be null, since it goes straight into a std::string. Changing just a to z
  // keeps the result independent of the locale: "TexCoord" becomes "TEXCOORD" and matches.
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const NamedCode& entry : table)
    if (upper == entry.name) return entry.code;
  // A miss is signalled by this text becoming non-empty, not by the returned 0, which is also the
  // code of FLOAT1 and of POSITION. Callers pass in an empty string and test it afterwards.
  for (size_t i = 0; i < N; ++i) expected += (i ? ", " : "") + std::string(table[i].name);
  return 0;
}

// Writes one HLSL line per recorded constant, tying the variable's name to the register
// LoadShaderConstant chose, so that shader code can use the name without declaring it. A Matrix
// named World at register 4 gives "float4x4 World : register(c4);".
std::string DeclarationLines(const std::vector<ShaderConstantDeclaration>& declarations) {
  std::string text;
  for (const ShaderConstantDeclaration& d : declarations) {
    std::string expected;
    // The type name passed ParseConstantType before it was recorded, so it is found again here and
    // expected stays empty.
    const ConstantType& type = kConstantTypes[ParseConstantType(d.m_TypeName.c_str(), expected)];
    // The stored count of a MatrixArray4x3 is in registers: an ArraySize of 20 is kept as 60, and
    // dividing by 3 gives the subscript [20]. The other array types store their element count
    // directly.
    const int length = type.array ? (&type == &kConstantTypes[SCMatrixArray4x3] ? d.m_Count / 3 : d.m_Count) : 0;
    // An array of one element is declared without a subscript, so shader code addresses it as a
    // single value.
    if (length > 1)
      text += FormatString("%s %s[%u] : register(c%u);\n", type.hlsl, d.m_VariableName.c_str(), static_cast<unsigned>(length),
                     static_cast<unsigned>(d.m_Register));
    else
      text += FormatString("%s %s : register(c%u);\n", type.hlsl, d.m_VariableName.c_str(), static_cast<unsigned>(d.m_Register));
  }
  return text;
}

// The text ends at the first zero byte, because the buffer size may include the terminator. A null
// or empty buffer gives an empty string.
std::string BufferText(ID3DXBuffer* pBuffer) {
  if (!pBuffer || !pBuffer->GetBufferPointer()) return std::string();
  const char* text = static_cast<const char*>(pBuffer->GetBufferPointer());
  std::string result(text, pBuffer->GetBufferSize());
  const size_t end = result.find('\0');
  return end == std::string::npos ? result : result.substr(0, end);
}

// The last "(line,column):" in a compiler message line; false when it holds none.
bool FindSourcePosition(const std::string& line, unsigned long& number, unsigned long& column) {
  // Returns the index after a run of digits, at most line.size(). A result equal to the start
  // means there was no digit, which the checks below rely on.
  const auto digitsEnd = [&line](size_t at) {
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    return at;
  };
  for (size_t open = line.rfind('('); open != std::string::npos;
       open = open ? line.rfind('(', open - 1) : std::string::npos) {
    const size_t comma = digitsEnd(open + 1);
    if (comma == open + 1 || comma >= line.size() || line[comma] != ',') continue;
    const size_t close = digitsEnd(comma + 1);
    if (close == comma + 1 || line.compare(close, 2, "):") != 0) continue;
    // The conversion stops at the comma or the closing parenthesis. A number too large to hold
    // becomes the largest unsigned long, which AnnotateShaderErrors then treats as a line outside
    // the source or cuts as a column.
    number = std::strtoul(line.c_str() + open + 1, nullptr, 10);
    column = std::strtoul(line.c_str() + comma + 1, nullptr, 10);
    return true;
  }
  return false;
}

}  // namespace

// ---- constants ----

int ParseConstantType(const char* text, std::string& expected) {
  // The bound is the number of rows in kConstantTypes and has to change with the table. After a
  // miss the function returns 0, which is also the code of Float4, so callers must look at
  // expected instead.
  for (int code = 0; code < 5; ++code)
    if (EqualNoCase(text, kConstantTypes[code].name)) return code;
  expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return 0;
}

// Reads "(x, y, z, w)" and leaves the variable untouched unless four numbers were read. Blanks
// after a comma are optional, but one before it stops the scan: "(1,2,3,4)" is accepted and "(1
// ,2,3,4)" is not.
bool ParseVectorValue(const char* text, EffectVariable& variable) {
  D3DXVECTOR4 v;
  if (!text || std::sscanf(text, "(%f, %f, %f, %f)", &v.x, &v.y, &v.z, &v.w) != 4) return false;
  variable.SetVector(v);
  return true;
}

void EffectDescriptionLoader::LoadVertexShaderConstant(TiXmlElement* pElement) { LoadShaderConstant(pElement, true); }
void EffectDescriptionLoader::LoadPixelShaderConstant(TiXmlElement* pElement) { LoadShaderConstant(pElement, false); }

// Chooses the register, then binds either a variable or a literal vector to it. A variable is also
// recorded as a declaration, which CompileCode puts in front of HLSL code, so a constant has to be
// loaded before the shader code that names it.
void EffectDescriptionLoader::LoadShaderConstant(TiXmlElement* pElement, bool bVertex) {
  const char* kind = bVertex ? "VertexShaderConstant" : "PixelShaderConstant";
  // A reference, so that the advance below moves the member itself. Vertex and pixel constants
  // count their registers separately.
  int& counter = bVertex ? m_nVertexConstant : m_nPixelConstant;
  const char* registerText = pElement->Attribute("Register");
  const char* typeText = Attribute(pElement, "Type");
  const char* valueText = Attribute(pElement, "Value");
  const char* arraySize = pElement->Attribute("ArraySize");

  std::string expected;
  const int type = ParseConstantType(typeText, expected);
  if (!expected.empty())
    return AddMessage("Error in %s->Type: Find %s; Expected %s\n", kind, typeText, expected.c_str());
  int reg = counter;
  // An explicit Register replaces the running counter. The %i format also takes other bases:
  // "0x10" is 16 and "010" is 8. Unreadable text leaves the -1 that is tested below.
  if (registerText) {
    reg = -1;
    std::sscanf(registerText, "%i", &reg);
  }
  int count = arraySize ? std::atoi(arraySize) : 1;
  // Each 4x3 matrix takes three registers, so from here on the count is in registers for this
  // type, and DeclarationLines divides it again.
  if (type == SCMatrixArray4x3) count *= 3;
  // The next constant without a Register starts right after this one, even when this one had an
  // explicit Register. A MatrixArray at register 10 with ArraySize 3 takes 4 * 3 = 12 registers,
  // so the counter becomes 22.
  counter = reg + RegistersPerElement(type) * count;
  if (reg == -1)
    return AddMessage("Error in %s->Register: Find %s; Expected Integer\n", kind, registerText ? registerText : "");

  std::string name;
  if (ParseVariableReference(valueText, name)) {
    // Params fills all four entries first, then ParamX to ParamW replace single ones: Params "a"
    // with ParamY "b" gives a, b, a, a.
    std::string params[4];
    if (const char* all = pElement->Attribute("Params"))
      for (std::string& p : params) p = all;
    const char* const kParams[] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
    for (int i = 0; i < 4; ++i)
      if (const char* one = pElement->Attribute(kParams[i])) params[i] = one;
    // The access is added before the variable is fetched, because the fetched pointer is used at
    // once and the technique has to know the name by then.
    m_Technique.AddVariableAccess(name, static_cast<unsigned>(m_nPassIndex), params[0], params[1], params[2], params[3]);
    EffectVariablePtr variable = m_Technique.GetVariable(name);
    variable->m_MaxArraySize = static_cast<unsigned>(count);
    // Array variables are given an empty array here. A MatrixArray4x3 uses the vector form, three
    // vectors per matrix, which agrees with its tripled count.
    if (type == SCMatrixArray) variable->SetMatrixArray(nullptr, 0);
    if (type == SCMatrixArray4x3 || type == SCFloat4Array) variable->SetVectorArray(nullptr, 0);
    const ShaderConstantType code = static_cast<ShaderConstantType>(type);
    if (bVertex) {
      m_Pass.AddVertexShaderConstant(reg, code, count, variable);
      m_VertexDeclarations.push_back({reg, typeText, name, count});
    } else {
      m_Pass.AddPixelShaderConstant(reg, code, count, variable);
      m_PixelDeclarations.push_back({reg, typeText, name, count});
    }
    return;
  }
  // A literal has no name, so no declaration is recorded for it; its value reaches the shader
  // through the register number alone.
  EffectVariable literal("", "");
  if (ParseVectorValue(valueText, literal)) {
    if (bVertex)
      m_Pass.AddVertexShaderConstant(reg, static_cast<ShaderConstantType>(type), literal);
    else
      m_Pass.AddPixelShaderConstant(reg, static_cast<ShaderConstantType>(type), literal);
    return;
  }
  AddMessage("Error in %s->Value: Find %s; Expected variable or vector\n", kind, valueText);
}

std::string EffectDescriptionLoader::BuildVertexShaderDeclarations(const std::string& code) const {
  return DeclarationLines(m_VertexDeclarations) + code;
}

// Samplers come first, each tied to its texture stage as in "sampler Base : register(s0);", then
// the constants, then the document's own code. Samplers have to be in m_Samplers before the code
// is compiled.
std::string EffectDescriptionLoader::BuildPixelShaderDeclarations(const std::string& code) const {
  std::string text;
  for (const TextureBinding& binding : m_Samplers)
    text += FormatString("sampler %s : register(s%u);\n", binding.m_Name.c_str(), static_cast<unsigned>(binding.m_Stage));
  return text + "\n" + DeclarationLines(m_PixelDeclarations) + "\n" + code;
}

// ---- vertex declarations ----

int ParseDeclarationType(const char* text, std::string& expected) {
  return LookupName(kDeclarationTypes, text, expected);
}

int ParseDeclarationUsage(const char* text, std::string& expected) {
  return LookupName(kDeclarationUsages, text, expected);
}

// Gives the bytes by which LoadDeclarationRegister moves the offset. A type added to
// kDeclarationTypes needs a case here too: with the default of 0 the following element would get
// the same offset.
int GetDeclarationTypeSize(int type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR: return 4;
    case D3DDECLTYPE_UBYTE4: return 4;
    case D3DDECLTYPE_SHORT2: return 4;
    case D3DDECLTYPE_SHORT4: return 8;
    default: return 0;
  }
}

// Starts a new vertex layout. Usage counts restart per declaration, not per stream, so the second
// TEXCOORD gets index 1 even when it lies in another stream.
void EffectDescriptionLoader::LoadVertexDeclaration(TiXmlElement* pElement) {
  m_nStream = 0;
  m_Elements.clear();
  m_Semantics.clear();
  m_UsageCounts.clear();
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement())
    if (Named(child, "Stream")) LoadDeclarationStream(child);
  // CreateVertexDeclaration takes no length and reads up to this end marker, so it has to be the
  // last element.
  m_Elements.push_back(D3DDECL_END());
}

// Streams are numbered by their order in the document, from 0, and offsets restart because each
// stream has its own vertex data.
void EffectDescriptionLoader::LoadDeclarationStream(TiXmlElement* pElement) {
  m_nStreamOffset = 0;
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement())
    if (Named(child, "Register")) LoadDeclarationRegister(child);
  ++m_nStream;
}

void EffectDescriptionLoader::LoadDeclarationRegister(TiXmlElement* pElement) {
  const char* semantics = pElement->Attribute("Semantics");
  if (!semantics) return AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
  const char* number = pElement->Attribute("Number");
  if (ParseIntegerOrDefault(number) == -1)
    return AddMessage("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                      number ? number : "");
  const char* typeText = Attribute(pElement, "Type");
  std::string typeExpected, usageExpected;
  const int type = ParseDeclarationType(typeText, typeExpected);
  const int usage = ParseDeclarationUsage(semantics, usageExpected);
  // The index tells equal usages apart: three TEXCOORD registers get 0, 1 and 2, which HLSL sees
  // as TEXCOORD0 to TEXCOORD2.
  const int index = m_UsageCounts[usage]++;
  if (!typeExpected.empty())
    AddMessage("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n", typeText,
               typeExpected.c_str());
  if (!usageExpected.empty())
    AddMessage("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n", semantics,
               usageExpected.c_str());
  // Elements are packed in document order. A FLOAT3 position at offset 0 is followed by a FLOAT2
  // at 12, and the next element starts at 20.
  if (typeExpected.empty() && usageExpected.empty()) {
    m_Elements.push_back({m_nStream, m_nStreamOffset, static_cast<BYTE>(type), D3DDECLMETHOD_DEFAULT,
                          static_cast<BYTE>(usage), static_cast<BYTE>(index)});
    m_nStreamOffset = static_cast<WORD>(m_nStreamOffset + GetDeclarationTypeSize(type));
  }
  m_Semantics.push_back(semantics);
}

// ---- shaders ----

std::string AnnotateShaderErrors(const std::string& source, const std::string& errors) {
  // Splitting keeps empty lines, so that line k of a compiler message is always entry k - 1.
  std::vector<std::string> sourceLines;
  for (size_t start = 0;;) {
    const size_t end = source.find('\n', start);
    if (end == std::string::npos) {
      sourceLines.push_back(source.substr(start));
      break;
    }
    sourceLines.push_back(source.substr(start, end - start));
    start = end + 1;
  }
  std::string report;
  for (size_t start = 0; start < errors.size();) {
    const size_t end = std::min(errors.find_first_of("\r\n", start), errors.size());
    const std::string line = errors.substr(start, end - start);
    // Skips a whole run of line breaks, so CRLF does not yield an empty line between messages.
    // With nothing left, start becomes the size and the loop ends.
    start = errors.find_first_not_of("\r\n", end);
    if (start == std::string::npos) start = errors.size();
    // Compiler lines are short; a very long one is no position report.
    unsigned long number = 0, column = 0;
    if (line.empty() || line.size() > 4096 || !FindSourcePosition(line, number, column)) continue;
    report += line + "\n";
    // A line outside the source has nothing to show under it.
    if (number == 0 || number > sourceLines.size()) continue;
    std::string text = sourceLines[number - 1];
    // Sources with CRLF keep a carriage return at each line's end after the split; left in, it
    // would upset the caret line below.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    // The column comes from message text, so the padding is capped to keep a huge number from
    // asking for a huge string.
    report += text + "\n" + std::string(std::min(column, 4096ul), ' ') + "^\n";
  }
  return report;
}

// Reads the condition under which the shader applies: a variable, the value it is compared with
// and an optional starting value. ResolveMatch uses it when the shader is added, so Match has to
// precede Code in the document.
void EffectDescriptionLoader::LoadMatch(TiXmlElement* pElement) {
  std::string name;
  if (!ParseVariableReference(pElement->Attribute("Value"), name))
    return AddMessage("Expected variable in 'Value' attribute\n");
  m_MatchName = name;
  const char* equal = pElement->Attribute("Equal");
  unsigned value = 0;
  if (!equal || std::sscanf(equal, "%u", &value) != 1) return AddMessage("Expected integer in 'Equal' attribute\n");
  m_MatchEqual = value;
  const char* def = pElement->Attribute("Default");
  int defaultValue = -1;
  // A missing or unreadable Default becomes -1, and ResolveMatch applies only values from 0 up.
  if (!def || std::sscanf(def, "%i", &defaultValue) != 1) defaultValue = -1;
  m_MatchDefault = defaultValue;
}

// Returns the variable that selects the shader, or null with a compare value of 0 when there was
// no Match. A Default is written into the variable each time this runs.
EffectVariablePtr EffectDescriptionLoader::ResolveMatch() {
  if (m_MatchName.empty()) {
    m_MatchEqual = 0;
    return nullptr;
  }
  m_Technique.AddVariableAccess(m_MatchName, static_cast<unsigned>(m_nPassIndex));
  EffectVariablePtr variable = m_Technique.GetVariable(m_MatchName);
  if (m_MatchDefault >= 0) variable->SetDWORD(static_cast<DWORD>(m_MatchDefault));
  return variable;
}

// Returns the compiled bytecode, or an empty reference when the element does not begin with text
// or the code fails to compile. A failed compile leaves a message and lets loading go on.
ComRef<ID3DXBuffer> EffectDescriptionLoader::CompileCode(TiXmlElement* pElement, bool bVertex) {
  const TiXmlNode* first = pElement->FirstChild();
  if (!first || !first->ToText()) return {};
  const std::string code = GetElementText(pElement);
  ComRef<ID3DXBuffer> pCode;
  ComRef<ID3DXBuffer> pErrors;
  std::string source;
  HRESULT hr;
  if (EqualNoCase(Attribute(pElement, "Type"), "hlsl")) {
    const char* profile = pElement->Attribute("Profile");
    const char* entry = pElement->Attribute("Entry");
    // The compiler counts lines from the generated declarations, so the combined text is kept in
    // source and passed to AnnotateShaderErrors; the document's code alone would show the wrong
    // lines.
    source = bVertex ? BuildVertexShaderDeclarations(code) : BuildPixelShaderDeclarations(code);
    hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, entry ? entry : "main",
                           profile ? profile : (bVertex ? "vs_2_0" : "ps_2_0"), 0, pCode.Out(), pErrors.Out(), nullptr);
  } else {
    source = code;
    hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, pCode.Out(), pErrors.Out());
  }
  if (FAILED(hr) || !pCode) {
    const std::string report = AnnotateShaderErrors(source, BufferText(pErrors.Get()));
    if (bVertex)
      AddMessage("Error in vertex shader: %s\n", report.c_str());
    else
      AddMessage("Error in pixel shader: \n%s\n", report.c_str());
    pCode.Reset();
  }
  return pCode;
}

// Creates the declaration and the shader, then hands both to the pass. A device failure throws and
// so ends the loading, unlike a compile failure, which just skips this shader.
void EffectDescriptionLoader::LoadVertexShaderCode(TiXmlElement* pElement) {
  ComRef<ID3DXBuffer> pCode = CompileCode(pElement, true);
  if (!pCode) return;
  IDirect3DDevice9* device = CDeviceStateManager::Instance()->GetDevice();
  const D3DVERTEXELEMENT9 kEnd[] = {D3DDECL_END()};
  ComRef<IDirect3DVertexDeclaration9> pDeclaration;
  // Without a device the result is a failure code, so the throw below is reached before the device
  // pointer is used again.
  HRESULT hr = device ? device->CreateVertexDeclaration(m_Elements.empty() ? kEnd : m_Elements.data(),
                                                        pDeclaration.Out())
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    pCode.Reset();
    AddMessage("Effect %s: Failed to create vertex declaration: %s\n", m_pEffect->GetName().c_str(),
               DXGetErrorStringA(hr));
    throw ErrorVertexShaderLoading();
  }
  ComRef<IDirect3DVertexShader9> pShader;
  hr = device->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), pShader.Out());
  pCode.Reset();
  if (FAILED(hr)) {
    pDeclaration.Reset();
    AddMessage("Effect %s: Failed to create vertex shader: %s\n", m_pEffect->GetName().c_str(), DXGetErrorStringA(hr));
    throw ErrorVertexShaderLoading();
  }
  // The pass and the named table take their own references; ours go.
  EffectVariablePtr match = ResolveMatch();
  m_Pass.AddVertexShader(pShader.Get(), pDeclaration.Get(), m_MatchEqual, match);
  m_Pass.SetVertexElements(m_Semantics);
  // A named shader is kept with its declaration and semantics, because a later Link has to give
  // the pass all three.
  if (!m_ShaderName.empty()) m_NamedVertexShaders[m_ShaderName] = {pShader, m_Semantics, pDeclaration};
}

void EffectDescriptionLoader::LoadPixelShaderCode(TiXmlElement* pElement) {
  ComRef<ID3DXBuffer> pCode = CompileCode(pElement, false);
  if (!pCode) return;
  IDirect3DDevice9* device = CDeviceStateManager::Instance()->GetDevice();
  ComRef<IDirect3DPixelShader9> pShader;
  const HRESULT hr = device ? device->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()),
                                                        pShader.Out())
                            : D3DERR_INVALIDCALL;
  pCode.Reset();
  if (FAILED(hr)) {
    AddMessage("Effect %s: Failed to create pixel shader: %s\n", m_pEffect->GetName().c_str(), DXGetErrorStringA(hr));
    throw ErrorPixelShaderLoading();
  }
  EffectVariablePtr match = ResolveMatch();
  m_Pass.AddPixelShader(pShader.Get(), m_MatchEqual, match);
  if (!m_ShaderName.empty()) m_NamedPixelShaders[m_ShaderName] = pShader;
}

// Clears what a previous shader's Match left behind; otherwise its condition would carry over to
// this shader. The vertex elements and semantics are left as they are.
void EffectDescriptionLoader::BeginShader(TiXmlElement* pElement) {
  m_MatchName.clear();
  m_MatchEqual = 0;
  m_MatchDefault = -1;
  m_ShaderName = Attribute(pElement, "Name");
}

// Children are handled in document order, so Declaration has to come before the Code that uses its
// elements.
void EffectDescriptionLoader::LoadVertexShader(TiXmlElement* pElement) {
  BeginShader(pElement);
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Named(child, "Declaration"))
      LoadVertexDeclaration(child);
    else if (Named(child, "Match"))
      LoadMatch(child);
    else if (Named(child, "Code"))
      LoadVertexShaderCode(child);
  }
  // A link is resolved after the children, so a Match inside this element also governs the linked
  // shader. The target must have been loaded earlier under that name.
  const char* link = pElement->Attribute("Link");
  if (!link) return;
  const auto it = m_NamedVertexShaders.find(link);
  if (it == m_NamedVertexShaders.end()) return AddMessage("Can't find link to vertex shader %s\n", link);
  const NamedVertexShader named = it->second;
  EffectVariablePtr match = ResolveMatch();
  m_Pass.AddVertexShader(named.m_pShader.Get(), named.m_pDeclaration.Get(), m_MatchEqual, match);
  m_Pass.SetVertexElements(named.m_Semantics);
}

// Works as LoadVertexShader does, but without a declaration: a pixel shader needs just the Match
// before its Code, and a link carries the shader alone.
void EffectDescriptionLoader::LoadPixelShader(TiXmlElement* pElement) {
  BeginShader(pElement);
  for (TiXmlElement* child = pElement->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (Named(child, "Match"))
      LoadMatch(child);
    else if (Named(child, "Code"))
      LoadPixelShaderCode(child);
  }
  const char* link = pElement->Attribute("Link");
  if (!link) return;
  const auto it = m_NamedPixelShaders.find(link);
  if (it == m_NamedPixelShaders.end()) return AddMessage("Can't find link to pixel shader %s\n", link);
  const ComRef<IDirect3DPixelShader9> shader = it->second;
  EffectVariablePtr match = ResolveMatch();
  m_Pass.AddPixelShader(shader.Get(), m_MatchEqual, match);
}
