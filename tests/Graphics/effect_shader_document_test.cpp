/*
 * Feeds small XML effect documents through the description loader and checks the techniques,
 * passes and messages that come out. Text helpers wrap pass bodies into a technique and an effect,
 * Load parses the result into the fixture's effect, and the tests then read the passes directly or
 * apply one and inspect the recorded draw. Constants, vertex declarations and shaders are covered
 * in that order, followed by shader compilation and failed device calls. The loader keeps state
 * while it reads a document, such as the next free register, the last declaration and the shaders
 * by name, so the order of elements in the XML matters to many of the expected values. Shaders and
 * declarations are device objects, so the device has to let go of them and the effect and loader
 * must be gone before the base fixture is torn down.
 */
#include <tinyxml.h>

#include <cstring>

#include "EffectDescriptionLoader.h"
#include "TuningControl.h"
#include "graphics_fixture.h"

using platform_testing::DrawRecord;
using platform_testing::Journal;

namespace {

// m4x4 reads four registers, so this code uses c0 to c3 as its matrix.
const char kVertexCode[] = "<Code><![CDATA[vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n]]></Code>";
const char kPixelCode[] = "<Code><![CDATA[ps.1.1\nmov r0, c0\n]]></Code>";
// One Float3 position in stream 0 makes a 12-byte vertex, the same size as the vertices that Draw
// sends.
const char kPositionDeclaration[] =
    "<Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/></Stream></Declaration>";

class EffectShaderDocumentTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    platform_testing::UseFreshRoot();
  }
  // The order matters: first the device's bindings are cleared, then the effect and the loader
  // give up their references, and the base class ends the device last. Assigning an empty Effect
  // is what releases the passes.
  void TearDown() override {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    effect = Effect();
    loader.reset();
    GraphicsFixture::TearDown();
  }

  // Loads a document with one technique per entry of `passes` lists.
  const std::vector<std::string>& Load(const std::string& text) {
    // A failed load reports the whole document text. The returned list belongs to the loader, so
    // it can be read until the loader is reset.
    EXPECT_TRUE(LoadEffectDescription(*loader, text.data(), text.size(), &effect)) << text;
    return loader->GetMessages();
  }
  // Inside the fixture this function hides the class of the same name, which is why the tests
  // write ::Technique for the type.
  static std::string Technique(const std::string& name, const std::vector<std::string>& passes) {
    std::string text = "<Technique><Name>" + name + "</Name>";
    for (const std::string& pass : passes) text += "<Pass>" + pass + "</Pass>";
    return text + "</Technique>";
  }
  static std::string Document(const std::string& techniques) {
    return "<Effect><Name>Fx</Name>" + techniques + "</Effect>";
  }

  // Draws one triangle with the state that is in force and returns the newest record. The journal
  // must have been created before the call, or there would be no record to return.
  DrawRecord Draw(const Journal& journal) {
    const float vertices[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0])), S_OK);
    device->EndScene();
    return journal.Draws().back();
  }

  // Held by pointer so that TearDown can destroy it while the device still exists; a plain member
  // would live until after TearDown.
  std::unique_ptr<EffectDescriptionLoader> loader = std::make_unique<EffectDescriptionLoader>();
  Effect effect;
};

// ---- constants ----

TEST_F(EffectShaderDocumentTest, ConstantsTakeRegistersInOrder) {
  // A constant without a Register starts where the one before it ended. Matrices take four
  // registers and vectors one, so the first three land on c0, c4 and c8. The explicit 11 moves the
  // counter, which puts B on c12. Bones starts at c19 and takes 10 * 3 = 30 registers, so One is
  // at c49 and None at c53. None has size 0 and uses no space, so Single shares c53. Type names
  // and the "Variable:" prefix are matched without regard to case, and Register also takes
  // hexadecimal: 0x10 is c16.
  const std::vector<std::string>& messages = Load(Document(Technique(
      "T", {"<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
            "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldMatrix\"/>"
            "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>"
            "<VertexShaderConstant Register=\"11\" Type=\"Float4\" Value=\"Variable:A\"/>"
            "<VertexShaderConstant Type=\"Matrix\" ArraySize=\"2\" Value=\"Variable:B\"/>"
            "<VertexShaderConstant Register=\"0x10\" Type=\"float4array\" ArraySize=\"3\" Value=\"variable:Time\"/>"
            "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"10\" Value=\"Variable:Bones\"/>"
            "<VertexShaderConstant Type=\"MatrixArray\" ArraySize=\"1\" Value=\"Variable:One\"/>"
            "<VertexShaderConstant Type=\"MatrixArray\" ArraySize=\"0\" Value=\"Variable:None\"/>"
            "<VertexShaderConstant Type=\"Float4Array\" Value=\"Variable:Single\"/>"
            "<VertexShaderConstant Register=\"30\" Type=\"Float4\" Value=\"(1, 4000, 0.001, 0)\"/>"})));
  EXPECT_TRUE(messages.empty());
  // ArraySize has no effect on a plain Matrix, so B is declared without brackets. Arrays of size 1
  // or 0, or with no size given, get none either. The literal at register 30 has no name to
  // declare and is left out.
  EXPECT_EQ(loader->BuildVertexShaderDeclarations("CODE"),
            "float4x4 WorldViewProjectionMatrix : register(c0);\n"
            "float4x4 WorldMatrix : register(c4);\n"
            "float4 EyePosition : register(c8);\n"
            "float4 A : register(c11);\n"
            "float4x4 B : register(c12);\n"
            "float4 Time[3] : register(c16);\n"
            "float4x3 Bones[10] : register(c19);\n"
            "float4x4 One : register(c49);\n"
            "float4x4 None : register(c53);\n"
            "float4 Single : register(c53);\n"
            "CODE");
  ::Technique& technique = effect.GetTechnique(0);
  const auto& constants = technique.GetPass(0).m_VertexShaderConstants;
  // Two of the eleven have little to show in the declarations: the array of size 0 and the literal
  // are stored as constants all the same.
  ASSERT_EQ(constants.size(), 11u);
  // A 4x3 matrix array is handled as rows of vectors: 10 matrices of 3 rows give a capacity of 30,
  // and the same 30 is the constant's count.
  EXPECT_EQ(technique.GetVariable("Bones")->m_MaxArraySize, 30u);
  EXPECT_EQ(technique.GetVariable("Bones")->m_Type, TVVectorArray);
  EXPECT_EQ(technique.GetVariable("One")->m_Type, TVMatrixArray);
  // A single constant leaves the type open until the first typed set, while an array constant
  // fixes it during loading.
  EXPECT_EQ(technique.GetVariable("WorldMatrix")->m_Type, TVUndefined);
  EXPECT_EQ(constants[6].m_Count, 30u);
  EXPECT_EQ(constants[10].m_Register, 30u);
  EXPECT_EQ(constants[10].m_Count, 0u);
  EXPECT_EQ(constants[10].m_pVariable->m_Name, "LocalVertexShaderConstant");
  EXPECT_EQ(constants[10].m_pVariable->m_vValue.y, 4000.f);
  // The literal's variable hangs on the constant alone. The technique does not list it as accessed
  // under that name.
  EXPECT_FALSE(technique.IsVariableAccessed("LocalVertexShaderConstant"));
}

TEST_F(EffectShaderDocumentTest, PixelDeclarationsListSamplersThenConstants) {
  // Samplers are numbered by stage and constants by their own counter, so both start at 0. The
  // matrix takes c1 to c4, which puts EyePosition on c5.
  Load(Document(Technique(
      "T", {"<Stage><Texture Value=\"Variable:Projection\"/></Stage><Stage><Texture Value=\"Variable:Environment\"/>"
            "</Stage><Stage><Texture Value=\"Variable:EnvironmentAlpha\"/></Stage><Stage><Texture "
            "Value=\"Variable:Bump\"/></Stage>"
            "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:FresnelParams\"/>"
            "<PixelShaderConstant Type=\"Matrix\" Value=\"Variable:ViewMatrix\"/>"
            "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>"})));
  EXPECT_EQ(loader->BuildPixelShaderDeclarations("CODE"),
            "sampler Projection : register(s0);\n"
            "sampler Environment : register(s1);\n"
            "sampler EnvironmentAlpha : register(s2);\n"
            "sampler Bump : register(s3);\n"
            "\n"
            "float4 FresnelParams : register(c0);\n"
            "float4x4 ViewMatrix : register(c1);\n"
            "float4 EyePosition : register(c5);\n"
            "\n"
            "CODE");
  // A new pass starts with nothing declared.
  effect = Effect();
  Load(Document(Technique("T", {""})));
  // The line break after the sampler block and the one after the constant block are written even
  // when the blocks are empty. The vertex form has no such separators.
  EXPECT_EQ(loader->BuildPixelShaderDeclarations("CODE"), "\n\nCODE");
  EXPECT_EQ(loader->BuildVertexShaderDeclarations("CODE"), "CODE");
}

TEST_F(EffectShaderDocumentTest, ConstantErrors) {
  // Bad elements differ in what they do to the register counter. An unreadable Register drops the
  // constant and leaves the counter at 0, so B gets c0. A wrong or absent Type drops the constant
  // without using a register. A literal with two components is dropped after its register was
  // taken, so D gets c1.
  const std::vector<std::string>& messages = Load(Document(Technique(
      "T", {"<VertexShaderConstant Register=\"x\" Type=\"Float4\" Value=\"Variable:A\"/>"
            "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:B\"/>"
            "<PixelShaderConstant Type=\"Float3\" Value=\"Variable:C\"/>"
            "<PixelShaderConstant Value=\"Variable:C\"/>"
            "<PixelShaderConstant Type=\"Float4\" Value=\"(1, 2)\"/>"
            "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:D\"/>"})));
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Error in VertexShaderConstant->Register: Find x; Expected Integer\n",
                "Error in PixelShaderConstant->Type: Find Float3; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
                "\"MatrixArray4x3\" or \"Float4Array\"\n",
                "Error in PixelShaderConstant->Type: Find ; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
                "\"MatrixArray4x3\" or \"Float4Array\"\n",
                "Error in PixelShaderConstant->Value: Find (1, 2); Expected variable or vector\n"}));
  const EffectPass& pass = effect.GetTechnique(0).GetPass(0);
  ASSERT_EQ(pass.m_VertexShaderConstants.size(), 1u);
  EXPECT_EQ(pass.m_VertexShaderConstants[0].m_Register, 0u);  // the counter went back to 0
  ASSERT_EQ(pass.m_PixelShaderConstants.size(), 1u);
  EXPECT_EQ(pass.m_PixelShaderConstants[0].m_Register, 1u);  // the unreadable literal still took c0
}

TEST_F(EffectShaderDocumentTest, VertexAndPixelConstantsShareTheVariableOfTheFirstReference) {
  TuningControl tuning;
  // Params names the tuning key for all four components and ParamY overrides it for y. The names
  // stay those of the first reference, so "Other" on the pixel constant has no effect.
  Load(Document(Technique(
      "T", {"<VertexShaderConstant Type=\"Float4\" Value=\"Variable:Tint\" Params=\"Glow\" ParamY=\"Height\"/>"
            "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\" Params=\"Other\"/>"})));
  ::Technique& technique = effect.GetTechnique(0);
  EXPECT_EQ(technique.GetPass(0).m_VertexShaderConstants[0].m_pVariable,
            technique.GetPass(0).m_PixelShaderConstants[0].m_pVariable);
  *tuning.GetValue("Fx.Glow") = 0.5f;
  *tuning.GetValue("Fx.Height") = 3.f;
  // The prefix is put before each key, so "Glow" is looked up as "Fx.Glow". x, z and w then read
  // 0.5 and y reads 3.
  technique.BindTuningValues(&tuning, "Fx.");
  const D3DXVECTOR4 tint = technique.GetVariable("Tint")->m_vValue;
  EXPECT_EQ(tint, D3DXVECTOR4(0.5f, 3.f, 0.5f, 0.5f));
  // Absence of the key shows that binding did not even ask for the second reference's name.
  EXPECT_FALSE(tuning.Exists("Fx.Other"));
}

// ---- declarations ----

TEST_F(EffectShaderDocumentTest, DeclarationsBuildElementsAndSemantics) {
  // Offsets add up the sizes of the elements before them in the same stream: two Float3 give 12
  // and 24, and a new stream starts again at 0. An empty Stream still uses up its number, so the
  // second case begins at stream 1. The usage index counts earlier uses of a semantic across
  // streams, and a register with an unknown type is counted too: after the Float5 position, the
  // next position has index 1 but offset 0.
  const struct {
    const char* streams;
    std::vector<std::vector<int>> elements;  // stream, offset, type, usage, index
    // Semantics are kept as spelled in the document, including those of registers dropped for
    // their type. Registers with a bad Number or without Semantics are not recorded, as the last
    // case shows.
    std::vector<std::string> semantics;
    // One register can give two messages: "Half" with "Weight" is reported for its type and again
    // for its semantic.
    std::vector<std::string> messages;
  } cases[] = {
      {"<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
       "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>"
       "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/></Stream>"
       "<Stream><Register Number=\"3\" Type=\"Float4\" Semantics=\"Tangent\"/>"
       "<Register Number=\"4\" Type=\"Float4\" Semantics=\"Binormal\"/></Stream>",
       {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
        {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TANGENT, 0},
        {1, 16, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BINORMAL, 0}},
       {"Position", "Normal", "TexCoord", "Tangent", "Binormal"},
       {}},
      {"<Stream/><stream><Register Number=\"6\" Type=\"float2\" Semantics=\"TEXCOORD\"/><Other/></stream>"
       "<Stream><Register Number=\"5\" Type=\"FLOAT2\" Semantics=\"texcoord\"/></Stream>",
       {{1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}, {2, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}},
       {"TEXCOORD", "texcoord"},
       {}},
      {"<Stream><Register Number=\"0\" Type=\"Float5\" Semantics=\"Position\"/>"
       "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Position\"/></Stream>",
       {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 1}},
       {"Position", "Position"},
       {"Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
        "FLOAT4, SHORT2, SHORT4, UBYTE4\n"}},
      {"<Stream><Register Number=\"0\" Type=\"Float3\"/><Register Number=\"x\" Type=\"Float3\" Semantics=\"Normal\"/>"
       "<Register Type=\"Float3\" Semantics=\"Normal\"/><Register Number=\"1\" Type=\"Half\" Semantics=\"Weight\"/>"
       "</Stream>",
       {},
       {"Weight"},
       {"Error in Declaration->Stream->Register->Semantics: empty value\n",
        "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n",
        "Error in Declaration->Stream->Register->Number: Find ; Expected Integer\n",
        "Error in Declaration->Stream->Register->Type: Find Half; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
        "FLOAT4, SHORT2, SHORT4, UBYTE4\n",
        "Error in Declaration->Stream->Register->Semantic: Find Weight; Expected one of: BINORMAL, BLENDINDICES, "
        "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n"}},
  };
  for (const auto& c : cases) {
    // Elements, semantics and messages are held by the loader, so each case takes a new one to
    // start from nothing.
    EffectDescriptionLoader declarations;
    TiXmlDocument document;
    document.Parse((std::string("<Declaration>") + c.streams + "</Declaration>").c_str());
    declarations.LoadVertexDeclaration(document.RootElement());
    const std::vector<D3DVERTEXELEMENT9>& elements = declarations.GetVertexElements();
    // The extra element is the end marker, present even when no register was accepted. A wrong
    // size stops the test here, before the loop indexes past the end.
    ASSERT_EQ(elements.size(), c.elements.size() + 1) << c.streams;
    for (size_t i = 0; i < c.elements.size(); ++i) {
      const D3DVERTEXELEMENT9& e = elements[i];
      EXPECT_EQ((std::vector<int>{e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex}), c.elements[i]) << c.streams;
      EXPECT_EQ(e.Method, D3DDECLMETHOD_DEFAULT);
    }
    // Stream 0xFF with an unused type is how Direct3D marks the end of a declaration.
    EXPECT_EQ(elements.back().Stream, 0xFF);
    EXPECT_EQ(elements.back().Type, D3DDECLTYPE_UNUSED);
    EXPECT_EQ(declarations.GetSemantics(), c.semantics) << c.streams;
    EXPECT_EQ(declarations.GetMessages(), c.messages) << c.streams;
  }
  // Four 16-bit values make 8 bytes; the unused type adds nothing to an offset.
  EXPECT_EQ(GetDeclarationTypeSize(D3DDECLTYPE_SHORT4), 8);
  EXPECT_EQ(GetDeclarationTypeSize(D3DDECLTYPE_UNUSED), 0);
}

// ---- shaders ----

TEST_F(EffectShaderDocumentTest, PixelVariantsAreChosenByTheirMatchVariable) {
  std::string pass;
  // Writes four variants for the values 3 to 6, so the variant for a value has index value - 3.
  // Default stands on the first alone and is what gives the variable its starting value.
  for (int power = 3; power <= 6; ++power)
    pass += "<PixelShader><Match Value=\"Variable:SpecularPow\" Equal=\"" + std::to_string(power) + "\"" +
            (power == 3 ? " Default=\"3\"" : "") + "/>" + kPixelCode + "</PixelShader>";
  EXPECT_TRUE(Load(Document(Technique("T", {pass}))).empty());
  ::Technique& technique = effect.GetTechnique(0);
  const auto& variants = technique.GetPass(0).m_PixelShaders;
  ASSERT_EQ(variants.size(), 4u);
  EffectVariablePtr power = technique.GetVariable("SpecularPow");
  // Reading the Match already makes the variable a DWORD; no set by name is needed first.
  EXPECT_EQ(power->m_Type, TVDWORD);
  EXPECT_EQ(power->m_dwValue, 3u);
  // A variable used just to choose a shader still counts as accessed by the pass.
  EXPECT_TRUE(technique.IsVariableAccessed(0, "SpecularPow"));

  // The pass has no vertex shader, so the fixed pipeline needs a format that fits the three floats
  // per vertex in Draw.
  device->SetFVF(D3DFVF_XYZ);
  Journal journal(device);
  const struct {
    DWORD value;
    int variant;  // -1: none
  } cases[] = {{3, 0}, {6, 3}, {7, -1}};
  for (const auto& c : cases) {
    // The variant is chosen when the pass is applied, so writing the shared variable is enough to
    // switch shaders. The value 7 equals none of 3 to 6 and leaves no pixel shader in force.
    power->m_dwValue = c.value;
    technique.ApplyPass(0);
    EXPECT_EQ(Draw(journal).pixelShader, c.variant < 0 ? nullptr : variants[c.variant].m_pShader.Get()) << c.value;
  }
}

TEST_F(EffectShaderDocumentTest, LinkedPassesShareOneShaderAndDeclaration) {
  const std::string vs = std::string("<VertexShader Name=\"BumpVS\">") +
                         "<Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
                         "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Tangent\"/></Stream></Declaration>" +
                         kVertexCode + "</VertexShader><PixelShader Name=\"BumpPS\">" + kPixelCode + "</PixelShader>";
  // A link brings no code of its own, but it can still carry a Match that applies to this pass
  // alone.
  const std::string linked =
      "<VertexShader Link=\"BumpVS\"><Match Value=\"Variable:Mode\" Equal=\"2\"/></VertexShader>"
      "<PixelShader Link=\"BumpPS\"/>";
  // Names are resolved as the document is read. "Later" is defined in the second technique, so the
  // link in the first one fails with a message, and the pass goes on to take the shader that
  // follows.
  const std::vector<std::string>& messages =
      Load(Document(Technique("First", {"<VertexShader Link=\"Later\"/>" + vs, "", linked}) +
                    Technique("Second", {"<VertexShader Name=\"Later\">" + std::string(kVertexCode) +
                                         "</VertexShader><PixelShader Link=\"Nowhere\"/>"})));
  EXPECT_EQ(messages, (std::vector<std::string>{"Can't find link to vertex shader Later\n",
                                                "Can't find link to pixel shader Nowhere\n"}));
  ::Technique& first = effect.GetTechnique(0);
  const EffectPass& coded = first.GetPass(0);
  // Index 1 is the empty pass between the two, which shows that a link reaches back past other
  // passes.
  const EffectPass& link = first.GetPass(2);
  ASSERT_EQ(coded.m_VertexShaders.size(), 1u);
  ASSERT_EQ(link.m_VertexShaders.size(), 1u);
  // Comparing pointers proves that the link shares the device objects; a second compilation of the
  // same code would give equal code but another pointer.
  EXPECT_EQ(link.m_VertexShaders[0].m_pShader.Get(), coded.m_VertexShaders[0].m_pShader.Get());
  EXPECT_EQ(link.m_VertexShaders[0].m_pDeclaration.Get(), coded.m_VertexShaders[0].m_pDeclaration.Get());
  EXPECT_EQ(link.m_PixelShaders.at(0).m_pShader.Get(), coded.m_PixelShaders.at(0).m_pShader.Get());
  EXPECT_EQ(link.GetVertexElements(), coded.GetVertexElements());
  // The tangent flag comes over with the linked declaration, though this pass declares no elements
  // itself.
  EXPECT_TRUE(link.NeedsTangents());
  // The Match after no Code governs the link.
  EXPECT_EQ(link.m_VertexShaders[0].m_Match, 2u);
  EXPECT_EQ(link.m_VertexShaders[0].m_pVariable, first.GetVariable("Mode"));
  // The condition belongs to the entry in a pass, not to the shared shader, so the original stays
  // unconditional.
  EXPECT_EQ(coded.m_VertexShaders[0].m_pVariable, nullptr);
  // The later document's shader uses the last declaration read.
  EXPECT_EQ(effect.GetTechnique(1).GetPass(0).GetVertexElements(), coded.GetVertexElements());
}

TEST_F(EffectShaderDocumentTest, CodeFormsAndReplacedNames) {
  // The first pass combines three forms: a Code holding just an XML comment, which yields neither
  // a shader nor a message; HLSL with its own profile; and a Match placed after the Code it might
  // be meant for. The other two passes define "A" again and link to it.
  const std::vector<std::string>& messages = Load(Document(Technique(
      "T",
      {std::string("<VertexShader Name=\"A\"><Code><!-- nothing yet --></Code>") + kPositionDeclaration +
       "<Code Type=\"HLSL\" Profile=\"vs_3_0\"><![CDATA[float4 main(float4 p : POSITION) : POSITION { return p; }]]>"
       "</Code><Match Value=\"Variable:Late\" Equal=\"1\"/></VertexShader>",
       std::string("<VertexShader Name=\"A\">") + kVertexCode + "</VertexShader>",
       "<VertexShader Link=\"A\"/>"})));
  EXPECT_TRUE(messages.empty());
  ::Technique& technique = effect.GetTechnique(0);
  ASSERT_EQ(technique.GetPass(0).m_VertexShaders.size(), 1u);
  IDirect3DVertexShader9* hlsl = technique.GetPass(0).m_VertexShaders[0].m_pShader.Get();
  EXPECT_EQ(technique.GetPass(0).m_VertexShaders[0].m_pVariable, nullptr);  // Match after its Code
  UINT size = 0;
  // With a null buffer GetFunction reports the size in bytes, hence the division by 4 for the
  // DWORD tokens. The second call fills them.
  ASSERT_EQ(hlsl->GetFunction(nullptr, &size), S_OK);
  std::vector<DWORD> tokens(size / 4);
  hlsl->GetFunction(tokens.data(), &size);
  // The first token of shader code holds its version, so this shows that the Profile attribute
  // reached the compiler.
  EXPECT_EQ(tokens.at(0), D3DVS_VERSION(3, 0));
  // The second "A" replaced the first for the link of the third pass.
  EXPECT_EQ(technique.GetPass(2).m_VertexShaders.at(0).m_pShader.Get(),
            technique.GetPass(1).m_VertexShaders.at(0).m_pShader.Get());
  // Replacing the name does not disturb the first pass, which keeps its own shader.
  EXPECT_NE(technique.GetPass(1).m_VertexShaders.at(0).m_pShader.Get(), hlsl);
}

TEST_F(EffectShaderDocumentTest, CompileErrorsPointAtTheCombinedSource) {
  const std::vector<std::string>& messages = Load(Document(Technique(
      "T", {"<VertexShaderConstant Type=\"Float4\" Value=\"Variable:A\"/>"
            "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:B\"/>"
            "<VertexShader><Code Type=\"hlsl\"><![CDATA[float4 main() : POSITION {\r\n  return A;\r\n]]></Code>"
            "</VertexShader>"
            "<PixelShader><Code><![CDATA[ps.1.1\nfrobnicate r0\n]]></Code></PixelShader>"})));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("Error in vertex shader: memory(3,", 0), 0u) << messages[0];
  // The column is the compiler's choice, so it is read from the message and used to work out where
  // the caret belongs.
  const size_t column = std::stoul(messages[0].substr(std::strlen("Error in vertex shader: memory(3,")));
  const size_t lineEnd = messages[0].find('\n');
  // The source line is quoted without its carriage return, and the caret stands behind as many
  // spaces as the column number.
  EXPECT_EQ(messages[0].substr(lineEnd + 1),
            "float4 main() : POSITION {\n" + std::string(column, ' ') + "^\n\n");
  EXPECT_EQ(messages[1].rfind("Error in pixel shader: \nmemory(2,", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find("\nfrobnicate r0\n"), std::string::npos) << messages[1];
  // The pass stays, without shaders.
  ASSERT_EQ(effect.GetTechniqueCount(), 1);
  EXPECT_TRUE(effect.GetTechnique(0).GetPass(0).m_VertexShaders.empty());
}

TEST_F(EffectShaderDocumentTest, AnnotationKeepsOnlyPositionedLines) {
  const std::string source = "line one\r\nline two\nline three";
  EXPECT_EQ(AnnotateShaderErrors(source, "memory(2,3): error X1: bad\r\n\r\nwarning without place\nx(9,1): far\n"
                                         "y(0,0): zero"),
            "memory(2,3): error X1: bad\nline two\n   ^\nx(9,1): far\ny(0,0): zero\n");
  // Column 0 puts the caret at the very start.
  EXPECT_EQ(AnnotateShaderErrors(source, "memory(1,0): e"), "memory(1,0): e\nline one\n^\n");
  EXPECT_EQ(AnnotateShaderErrors(source, ""), "");
}

TEST_F(EffectShaderDocumentTest, FailedCreationDropsOnlyItsTechnique) {
  const std::string pass = std::string("<VertexShader>") + kPositionDeclaration + kVertexCode + "</VertexShader>";
  // Lets one call through and fails the one after it. Each technique creates one declaration, so A
  // succeeds, B fails and C succeeds again.
  platform_testing::FailAfter("IDirect3DDevice9::CreateVertexDeclaration", 1, 1, E_OUTOFMEMORY);
  const std::vector<std::string>& messages =
      Load(Document(Technique("A", {pass}) + Technique("B", {pass}) + Technique("C", {pass})));
  EXPECT_EQ(messages, std::vector<std::string>{"Effect Fx: Failed to create vertex declaration: E_OUTOFMEMORY\n"});
  ASSERT_EQ(effect.GetTechniqueCount(), 2);
  // The survivors close up, so C moves to index 1.
  EXPECT_EQ(effect.GetTechnique(0).GetName(), "A");
  EXPECT_EQ(effect.GetTechnique(1).GetName(), "C");

  // The effect is emptied and a second loader used, so that neither the techniques nor the message
  // from the first half are counted again.
  effect = Effect();
  EffectDescriptionLoader other;
  platform_testing::FailNext("IDirect3DDevice9::CreatePixelShader", 1, E_OUTOFMEMORY);
  const std::string text = Document(Technique("P", {std::string("<PixelShader>") + kPixelCode + "</PixelShader>"}));
  LoadEffectDescription(other, text.data(), text.size(), &effect);
  EXPECT_EQ(other.GetMessages(), std::vector<std::string>{"Effect Fx: Failed to create pixel shader: E_OUTOFMEMORY\n"});
  // The document's sole technique was dropped, which leaves an effect without techniques.
  EXPECT_EQ(effect.GetTechniqueCount(), 0);
}

// A named shader outlives the technique that made it, for the links of later techniques.
TEST_F(EffectShaderDocumentTest, LinkAfterADroppedTechniqueReachesALiveShader) {
  // The vertex shader comes first and is created successfully; the pixel shader after it fails and
  // takes the technique down. The name "Kept" must survive that.
  const std::string dropped = std::string("<VertexShader Name=\"Kept\">") + kPositionDeclaration + kVertexCode +
                              "</VertexShader><PixelShader>" + kPixelCode + "</PixelShader>";
  platform_testing::FailNext("IDirect3DDevice9::CreatePixelShader", 1, E_OUTOFMEMORY);
  {
    // Once this loader is gone, the pass holds the only references.
    EffectDescriptionLoader scoped;
    // The last technique links to one shader from a dropped technique and one from a disabled
    // pass. Both links have to resolve, as the single expected message shows.
    const std::string text = Document(
        Technique("Dropped", {dropped}) +
        Technique("Disabled", {std::string("<PixelShader Name=\"Gone\">") + kPixelCode + "</PixelShader><Disabled/>"}) +
        Technique("Linked", {"<VertexShader Link=\"Kept\"/><PixelShader Link=\"Gone\"/>"}));
    LoadEffectDescription(scoped, text.data(), text.size(), &effect);
    EXPECT_EQ(scoped.GetMessages(), std::vector<std::string>{"Effect Fx: Failed to create pixel shader: E_OUTOFMEMORY\n"});
  }
  // The pass that ended in Disabled leaves its technique without passes.
  ASSERT_EQ(effect.GetTechniqueCount(), 2);
  // Disabled removes the pass, not the technique, so it still takes index 0.
  EXPECT_EQ(effect.GetTechnique(0).GetPassCount(), 0);
  ::Technique& technique = effect.GetTechnique(1);
  const EffectPass& pass = technique.GetPass(0);
  ASSERT_EQ(pass.m_VertexShaders.size(), 1u);
  ASSERT_EQ(pass.m_PixelShaders.size(), 1u);
  Journal journal(device);
  // Applying and drawing after the loader is gone shows that the pass owns its references and does
  // not lean on the loader's table of names.
  technique.ApplyPass(0);
  const DrawRecord draw = Draw(journal);
  EXPECT_EQ(draw.vertexShader, pass.m_VertexShaders[0].m_pShader.Get());
  EXPECT_EQ(draw.declaration, pass.m_VertexShaders[0].m_pDeclaration.Get());
  EXPECT_EQ(draw.pixelShader, pass.m_PixelShaders[0].m_pShader.Get());
}

TEST_F(EffectShaderDocumentTest, LoadedShaderPassDrawsWithItsDeclarationShadersAndConstants) {
  // Follows one pass from the document to the device: the matrix goes to vertex registers c0 to
  // c3, where the shader code reads it, and the literal goes to pixel register c0.
  Load(Document(Technique(
      "T", {std::string("<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProj\"/>"
                        "<PixelShaderConstant Type=\"Float4\" Value=\"(0.25, 0.5, 0.75, 1)\"/>"
                        "<VertexShader>") +
                kPositionDeclaration + kVertexCode + "</VertexShader><PixelShader>" + kPixelCode +
                "</PixelShader>"})));
  ::Technique& technique = effect.GetTechnique(0);
  D3DXMATRIX scale;
  D3DXMatrixScaling(&scale, 2, 3, 4);
  // The variable exists already because the document refers to it; its type is still open, so the
  // matrix is accepted.
  technique.SetMatrix("WorldViewProj", scale);
  Journal journal(device);
  technique.ApplyPass(0);
  const DrawRecord draw = Draw(journal);
  const EffectPass& pass = technique.GetPass(0);
  EXPECT_EQ(draw.vertexShader, pass.m_VertexShaders.at(0).m_pShader.Get());
  EXPECT_EQ(draw.pixelShader, pass.m_PixelShaders.at(0).m_pShader.Get());
  ASSERT_NE(draw.declaration, nullptr);
  D3DVERTEXELEMENT9 elements[4];
  // On input the count is the room in the array, on output the number of elements: the position
  // and the end marker.
  UINT count = 4;
  ASSERT_EQ(draw.declaration->GetDeclaration(elements, &count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(elements[0].Type, D3DDECLTYPE_FLOAT3);
  // Register 1 is the second row of the matrix, whose second component is the y scale. A scaling
  // matrix is diagonal, so rows and columns look the same here.
  EXPECT_EQ(draw.VertexConstant(1)[1], 3.f);
  EXPECT_EQ(draw.PixelConstant(0)[2], 0.75f);
}

}  // namespace
