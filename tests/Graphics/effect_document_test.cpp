/*
 * Parses effect documents from memory or a file and checks the Effect they build and the messages
 * the loader gathers. Tables of small documents cover pass entries, variable references and
 * document structure, and each goes through one helper with a new loader, so messages do not carry
 * over. The device tests follow the full path: load a document, give values to a technique's
 * variables by name, apply a pass and draw, then read the recorded states. A bad entry is reported
 * and left out while the load still succeeds, which is why results and messages are checked
 * separately.
 */
#include "EffectDescriptionLoader.h"

#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graphics_fixture.h"

using platform_testing::DrawRecord;
using platform_testing::Journal;

namespace {

struct Loaded {
  bool result = false;
  std::vector<std::string> messages;
};

// The loader lives only for this call, so its messages are copied out before it goes. The effect
// belongs to the caller, who inspects it afterwards; a caller that passes one already filled would
// add to it.
Loaded Load(const std::string& text, Effect& effect) {
  EffectDescriptionLoader loader;
  Loaded loaded;
  loaded.result = LoadEffectDescription(loader, text.data(), text.size(), &effect);
  loader.GetMessages(loaded.messages);
  return loaded;
}

// One pass of one technique around the given pass children.
std::string OnePass(const std::string& children) {
  // Gives exactly one technique with one pass, so the tables can read GetTechnique(0).GetPass(0)
  // without searching.
  return "<Effect><Name>Fx</Name><Technique><Name>T</Name><Pass>" + children + "</Pass></Technique></Effect>";
}

// The accepted operation names in the order in which the loader lists them in its message. They
// are in alphabetical order, and a changed order would fail the comparison.
const char kOps[] =
    "ADD, ADDSIGNED, ADDSIGNED2X, ADDSMOOTH, BLENDCURRENTALPHA, BLENDDIFFUSEALPHA, BLENDFACTORALPHA, "
    "BLENDTEXTUREALPHA, BLENDTEXTUREALPHAPM, BUMPENVMAP, BUMPENVMAPLUMINANCE, DISABLE, DOTPRODUCT3, LERP, "
    "MODULATE, MODULATE2X, MODULATE4X, MODULATEALPHAADDCOLOR, MODULATECOLORADDALPHA, MODULATEINVALPHAADDCOLOR, "
    "MODULATEINVCOLORADDALPHA, MULTIPLYADD, PREMODULATE, SELECTARG1, SELECTARG2, SUBTRACT";

// The rows show that element names and values ignore case but attribute names do not: a lower-case
// state attribute counts as absent, so the message has an empty text after Find. Numbers follow C
// prefixes, so 010 is 8 and 0x80 is 128. Stages are numbered by position, including empty ones. A
// disabled stage and an unknown element add nothing and give no message.
TEST(EffectDocument, PassEntriesAndMessages) {
  const struct {
    const char* children;
    const char* message;  // null: none
    // What the pass holds afterwards: kind, stage or state, value (literal entries).
    char kind;
    // Both are unused for kind '-'. For 's' just the value is compared, and the 0 given for the
    // depth bias is replaced by float bits worked out below.
    DWORD where, value;
  } cases[] = {
      {"<Stage><TextureStageState State=\"ColorOp\" Value=\"modulate2x\"/></Stage>", nullptr, 't', 0,
       D3DTOP_MODULATE2X},
      {"<Stage><TextureStageState State=\"ColorOp\" Value=\"Modulate 2x\"/></Stage>",
       nullptr /* below */, '-', 0, 0},
      {"<Stage><TextureStageState state=\"ColorOp\" Value=\"Add\"/></Stage>",
       "Error: Find: ; expected: ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, "
       "BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, "
       "RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS.",
       '-', 0, 0},
      {"<RenderState State=\"AlphaRef\" Value=\"010\"/>", nullptr, 'r', D3DRS_ALPHAREF, 8},
      {"<RenderState State=\"AlphaRef\" Value=\"0x80\"/>", nullptr, 'r', D3DRS_ALPHAREF, 128},
      {"<RenderState State=\"AlphaRef\" Value=\"128\"/>", nullptr, 'r', D3DRS_ALPHAREF, 128},
      {"<RenderState State=\"AlphaRef\" Value=\"True\"/>", "Error: Find: True; expected: dec or hex number.", '-', 0,
       0},
      {"<RenderState State=\"AlphaRef\"/>", "Error: Find: ; expected: dec or hex number.", '-', 0, 0},
      {"<RenderState State=\"DepthBias\" Value=\"-0.0001\"/>", nullptr, 'r', D3DRS_DEPTHBIAS, 0},
      {"<Stage/><Stage><TextureStageState State=\"TexCoordIndex\" Value=\"CameraSpaceReflectionVector\"/></Stage>",
       nullptr, 't', 1, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
      {"<Stage><TextureStageState State=\"TexCoordIndex\" Value=\"2\"/></Stage>", nullptr, 't', 0, 2},
      {"<Stage><TextureStageState State=\"TexCoordIndex\" Value=\"x\"/></Stage>",
       "Error: Find: x; expected: Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, "
       "CAMERASPACEREFLECTIONVECTOR.",
       '-', 0, 0},
      {"<Stage><SamplerState State=\"MinFilter\" Value=\"Linear\"/></Stage>", nullptr, 's', 0, D3DTEXF_LINEAR},
      {"<Stage><Texture Value=\"0\"/></Stage>", "Warning: Texture value is not a variable(\"0\").", '-', 0, 0},
      {"<Transform State=\"World\" Value=\"Variable:W\"/>",
       "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
       "TEXTURE6, TEXTURE7, VIEW\n",
       '-', 0, 0},
      {"<Transform State=\"View\" Value=\"1\"/>", "Transformation value must be variable\n", '-', 0, 0},
      {"<Stage><Disabled/><TextureStageState State=\"ColorOp\" Value=\"Add\"/></Stage>", nullptr, '-', 0, 0},
      {"<renderstate State=\"ZEnable\" Value=\"True\"/><Unknown State=\"ZEnable\" Value=\"False\"/>", nullptr, 'r',
       D3DRS_ZENABLE, D3DZB_TRUE},
  };
  for (const auto& c : cases) {
    Effect effect;
    const Loaded loaded = Load(OnePass(c.children), effect);
    // A faulty entry does not fail the load; it shows up in the messages alone.
    ASSERT_TRUE(loaded.result) << c.children;
    ASSERT_EQ(effect.GetTechniqueCount(), 1) << c.children;
    const EffectPass& pass = effect.GetTechnique(0).GetPass(0);
    std::vector<std::string> expected;
    if (c.message) expected.push_back(c.message);
    // This row has a null message in the table because its text is put together from kOps here.
    // The search respects case, so the valid modulate2x row is not caught by it.
    if (std::strstr(c.children, "Modulate 2x"))
      expected.push_back(std::string("Error: Find: Modulate 2x; expected: ") + kOps + ".");
    EXPECT_EQ(loaded.messages, expected) << c.children;
    // Counting over all five lists also catches an entry that was stored in the wrong one.
    const size_t entries = pass.m_TextureStageStates.size() + pass.m_SamplerStates.size() +
                           pass.m_RenderStates.size() + pass.m_Textures.size() + pass.m_Transforms.size();
    EXPECT_EQ(entries, c.kind == '-' ? 0u : 1u) << c.children;
    if (c.kind == 't') {
      ASSERT_EQ(pass.m_TextureStageStates.size(), 1u);
      EXPECT_EQ(pass.m_TextureStageStates[0].m_Stage, c.where);
      EXPECT_EQ(pass.m_TextureStageStates[0].m_pVariable->m_dwValue, c.value) << c.children;
      // A literal is held in a variable too, under this fixed name, so literals and references are
      // read through the same pointer.
      EXPECT_EQ(pass.m_TextureStageStates[0].m_pVariable->m_Name, "LocalTextureStageState");
    }
    if (c.kind == 's') {
      EXPECT_EQ(pass.m_SamplerStates.at(0).m_pVariable->m_dwValue, c.value);
    }
    if (c.kind == 'r') {
      ASSERT_EQ(pass.m_RenderStates.size(), 1u);
      EXPECT_EQ(static_cast<DWORD>(pass.m_RenderStates[0].m_State), c.where);
      // A depth bias is a float travelling in a DWORD. The expected value is therefore the bit
      // pattern of -0.0001f, not a number converted to an integer.
      if (c.where == D3DRS_DEPTHBIAS) {
        const float bias = -0.0001f;
        DWORD bits;
        std::memcpy(&bits, &bias, sizeof(bits));
        EXPECT_EQ(pass.m_RenderStates[0].m_pVariable->m_dwValue, bits);
      } else {
        EXPECT_EQ(pass.m_RenderStates[0].m_pVariable->m_dwValue, c.value) << c.children;
      }
    }
  }
}

// The prefix must stand at the very start, with its colon; its case is ignored, but the name after
// it is kept as written. An empty name is still a reference. The name is compared only on success,
// so its content after a refusal is left open.
TEST(EffectDocument, VariableReferences) {
  const struct {
    const char* value;
    bool reference;
    const char* name;
  } cases[] = {{"Variable:Diffuse", true, "Diffuse"},
               {"VARIABLE:Diffuse", true, "Diffuse"},
               {"variable:", true, ""},
               {"Var:Diffuse", false, ""},
               {"Variable", false, ""},
               {" Variable:Diffuse", false, ""}};
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(ParseVariableReference(c.value, name), c.reference) << c.value;
    if (c.reference) {
      EXPECT_EQ(name, c.name);
    }
  }
  // A reference declares the variable for the pass that reads it.
  Effect effect;
  // The second pass has an empty Stage before the one with the texture, so Map must land on stage
  // 1. Its DestBlend reference has an empty name and is declared like the others.
  Load("<Effect><Technique><Pass><RenderState State=\"SrcBlend\" Value=\"Variable:Blend\"/></Pass>"
       "<Pass><RenderState State=\"DestBlend\" Value=\"variable:\"/><Stage/><Stage><Texture Value=\"Variable:Map\"/>"
       "</Stage></Pass></Technique></Effect>",
       effect);
  Technique& technique = effect.GetTechnique(0);
  // Variables belong to the technique, but access is noted for each pass: Blend is read by pass 0
  // and not by pass 1.
  EXPECT_TRUE(technique.IsVariableAccessed(0, "Blend"));
  EXPECT_FALSE(technique.IsVariableAccessed(1, "Blend"));
  EXPECT_TRUE(technique.IsVariableAccessed(1, ""));
  EXPECT_TRUE(technique.IsVariableAccessed(1, "Map"));
  // The pass points at the technique's own variable and not at a copy, so a value set by name
  // later is what the pass reads.
  EXPECT_EQ(technique.GetPass(0).m_RenderStates[0].m_pVariable, technique.GetVariable("Blend"));
  EXPECT_EQ(technique.GetPass(1).m_Textures[0].m_Stage, 1u);
  EXPECT_EQ(technique.GetPass(1).m_Textures[0].m_pVariable, technique.GetVariable("Map"));
}

// With two Effect roots the last name wins but the techniques add up. A disabled technique
// disappears, and a disabled pass is not counted, so three passes leave On:2. A comment ahead of
// the text leaves the name empty. An empty condition texture is skipped, and a missing Type
// becomes an empty string.
TEST(EffectDocument, DocumentStructure) {
  const struct {
    const char* text;
    bool result;
    const char* name;
    std::vector<std::string> techniques;  // "name:passes"
    std::vector<std::string> conditions;  // "map/type"
  } cases[] = {
      {"<effect><Name>Lower</Name><TECHNIQUE><Name>A</Name><pass/></TECHNIQUE></effect>", true, "Lower", {"A:1"}, {}},
      {"<Effect><Name>One</Name><Technique><Name>A</Name><Pass/></Technique></Effect>"
       "<Effect><Name>Two</Name><Technique><Name>B</Name><Pass/><Pass/></Technique></Effect>",
       true, "Two", {"A:1", "B:2"}, {}},
      {"<Effect><Technique><Name>Off</Name><Pass/><Pass/><Disabled/></Technique>"
       "<Technique><Name>On</Name><Pass/><Pass><Disabled/></Pass><Pass/></Technique></Effect>",
       true, "", {"On:2"}, {}},
      {"<Effect><Name><!-- a comment -->Commented</Name><Description>d</Description></Effect>", true, "", {}, {}},
      {"<Effect><Condition><Texture Type=\"Cube\">Environment</Texture><Texture>Diffuse</Texture><Texture/>"
       "</Condition><Condition><Texture>Bump</Texture></Condition></Effect>",
       true, "", {}, {"Environment/Cube", "Diffuse/", "Bump/"}},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c --><Effect><Name>Declared</Name></Effect>", true, "Declared",
       {}, {}},
      {"<NotAnEffect><Effect><Name>Inner</Name></Effect></NotAnEffect>", false, "", {}, {}},
      {"", false, "", {}, {}},
      {"<Effect><Name>Cut</Name><Technique><Name>A</Name><Pass/></Technique><Technique><Name>B</Na", true, "Cut",
       {"A:1", "B:0"}, {}},  // what was read before the damage
  };
  for (const auto& c : cases) {
    Effect effect;
    const Loaded loaded = Load(c.text, effect);
    EXPECT_EQ(loaded.result, c.result) << c.text;
    // Even the documents that fail, and the one cut off in the middle, give no message; the result
    // alone tells that no Effect root was found.
    EXPECT_TRUE(loaded.messages.empty()) << c.text;
    EXPECT_EQ(effect.GetName(), c.name) << c.text;
    std::vector<std::string> techniques, conditions;
    for (int i = 0; i < effect.GetTechniqueCount(); ++i)
      techniques.push_back(effect.GetTechnique(i).GetName() + ":" +
                           std::to_string(effect.GetTechnique(i).GetPassCount()));
    // The textures of separate Condition elements end up in one list in document order, so the
    // entries are flattened to map/type for comparison.
    for (const EffectCondition& condition : effect.GetConditions())
      conditions.push_back(condition.m_MapName + "/" + condition.m_Type);
    EXPECT_EQ(techniques, c.techniques) << c.text;
    EXPECT_EQ(conditions, c.conditions) << c.text;
  }
}

TEST(EffectDocument, LongMessagesBecomeEmpty) {
  EffectDescriptionLoader loader;
  // 4090 characters is the longest message kept. One more and the text is dropped as a whole, not
  // shortened, but the empty message is still added.
  loader.AddMessage("%s", std::string(4090, 'x').c_str());
  loader.AddMessage("%s", std::string(4091, 'x').c_str());
  ASSERT_EQ(loader.GetMessages().size(), 2u);
  EXPECT_EQ(loader.GetMessages()[0].size(), 4090u);
  EXPECT_EQ(loader.GetMessages()[1], "");
  // A long value in a document gives an empty message the same way.
  Effect effect;
  // The loader quotes the unknown state name in its message, and 5000 letters are past the limit.
  // The one empty entry still shows that something was reported.
  const Loaded loaded =
      Load(OnePass("<RenderState State=\"" + std::string(5000, 'Q') + "\" Value=\"1\"/>"), effect);
  EXPECT_EQ(loaded.messages, std::vector<std::string>{""});
}

TEST(EffectDocument, FurtherEntries) {
  // A null pointer and text that is no number both give -1, so callers need not test for null
  // first.
  EXPECT_EQ(ParseIntegerOrDefault(nullptr), -1);
  EXPECT_EQ(ParseIntegerOrDefault("x"), -1);
  EXPECT_EQ(ParseIntegerOrDefault("0x10"), 16);
  EXPECT_TRUE(EqualNoCase("Stage", "sTAGE"));
  // The lengths must agree as well; a common beginning is not enough.
  EXPECT_FALSE(EqualNoCase("Stage", "Stages"));

  Effect effect;
  EffectDescriptionLoader loader;
  // A block is parsed by itself, without an Effect element around it, and fills the effect it is
  // given.
  EXPECT_TRUE(loader.LoadNameBlock("<Name>Block</Name>", &effect));
  EXPECT_EQ(effect.GetName(), "Block");
  EXPECT_TRUE(loader.LoadConditionBlock("<Condition><Texture>Light</Texture></Condition>", &effect));
  std::vector<std::string> maps;
  effect.GetConditionMaps(maps);
  EXPECT_EQ(maps, std::vector<std::string>{"Light"});
}

class EffectDocumentDeviceTest : public GraphicsFixture {};

TEST_F(EffectDocumentDeviceTest, LoadedPassesSetTheirStatesAtADraw) {
  const std::string document = R"(<?xml version="1.0" encoding="utf-8"?>
<Effect xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Name>Stone</Name>
  <Description>Two techniques</Description>
  <Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>
  <Technique>
    <Name>Lightmapped</Name>
    <Pass>
      <Stage>
        <Texture Value="Variable:Diffuse"/>
        <TextureStageState State="ColorOp" Value="Modulate"/>
        <TextureStageState State="TexCoordIndex" Value="Variable:DiffuseTexCoordIndex"/>
        <SamplerState State="AddressU" Value="Clamp"/>
      </Stage>
      <Stage>
        <Texture Value="Variable:Light"/>
        <TextureStageState State="ColorOp" Value="Modulate2x"/>
        <TextureStageState State="ColorArg2" Value="Current"/>
      </Stage>
      <RenderState State="AlphaBlendEnable" Value="True"/>
      <RenderState State="SrcBlend" Value="Variable:SrcBlend"/>
      <Transform State="Texture1" Value="Variable:LightTransform"/>
    </Pass>
    <Pass>
      <RenderState State="FogEnable" Value="False"/>
    </Pass>
  </Technique>
  <Technique>
    <Name>Plain</Name>
    <Pass><Stage><Texture Value="Variable:Diffuse"/></Stage></Pass>
  </Technique>
</Effect>)";
  platform_testing::UseFreshRoot();
  EffectDescriptionLoader loader;
  Effect effect;
  ASSERT_TRUE(LoadEffectDescription(loader, document.data(), document.size(), &effect));
  EXPECT_TRUE(loader.GetMessages().empty());
  // The sampler list is that of the last pass read.
  ASSERT_EQ(loader.GetSamplers().size(), 1u);
  EXPECT_EQ(loader.GetSamplers()[0].m_Name, "Diffuse");
  ASSERT_EQ(effect.GetTechniqueCount(), 2);
  // The maps are given in the opposite order to the document, so the match must not depend on
  // order.
  EXPECT_TRUE(effect.MatchesConditions({"Light", "Diffuse"}));
  Technique& technique = effect.GetTechnique(0);
  EXPECT_EQ(technique.GetName(), "Lightmapped");
  EXPECT_EQ(technique.GetPassCount(), 2);
  // The second pass holds just a literal fog state, so none of these names may count as read
  // there.
  for (const char* name : {"Diffuse", "DiffuseTexCoordIndex", "Light", "SrcBlend", "LightTransform"}) {
    EXPECT_TRUE(technique.IsVariableAccessed(0, name)) << name;
    EXPECT_FALSE(technique.IsVariableAccessed(1, name)) << name;
    EXPECT_EQ(technique.GetVariable(name)->m_EffectName, "Stone");
  }

  IDirect3DTexture9 *diffuse = nullptr, *light = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &diffuse, nullptr), S_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &light, nullptr), S_OK);
  // Values are set after loading and before ApplyPass, since the document gives only the names.
  // Each setter has to match the kind of value its entry uses: a texture, a DWORD or a matrix.
  technique.SetTexture("Diffuse", diffuse);
  technique.SetTexture("Light", light);
  technique.SetDWORD("DiffuseTexCoordIndex", 1);
  technique.SetDWORD("SrcBlend", D3DBLEND_DESTCOLOR);
  D3DXMATRIX scale;
  D3DXMatrixScaling(&scale, 2, 2, 1);
  technique.SetMatrix("LightTransform", scale);

  Journal journal(device);
  technique.ApplyPass(0);
  // The document sends stage 0 to coordinate set 1 through its variable, so the vertices need two
  // sets.
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
  // Eight floats a vertex: four for the already transformed position, whose w is 1, and two for
  // each of the two coordinate sets, which stay 0.
  const float vertices[3][8] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  device->BeginScene();
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0])), S_OK);
  device->EndScene();
  const DrawRecord& draw = journal.Draws().back();
  EXPECT_EQ(draw.textures[0], diffuse);
  EXPECT_EQ(draw.textures[1], light);
  // The pass names textures for stages 0 and 1, so nothing may be bound after them.
  EXPECT_EQ(draw.textures[2], nullptr);
  EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(draw.stageStates[0][D3DTSS_TEXCOORDINDEX], 1u);
  EXPECT_EQ(draw.samplerStates[0][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE2X));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_CURRENT));
  // The document says nothing about stage 2. It must be disabled all the same, which ends the
  // chain after the stages in use.
  EXPECT_EQ(draw.stageStates[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_DESTCOLOR));
  // The matrix scales by 2 in x, so its first element shows that the variable reached the
  // transform of stage 1.
  EXPECT_EQ(draw.Transform(D3DTS_TEXTURE1)._11, 2.f);

  // The device keeps references to bound textures, so both are unbound before the test gives up
  // its own.
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  diffuse->Release();
  light->Release();
}

TEST_F(EffectDocumentDeviceTest, FileIsReadThroughPlatformPaths) {
  // The relative paths below are resolved from this fresh directory, so the files of other tests
  // are out of reach.
  const std::string root = EnterFreshRoot();
  CreateDirectoryA("Effects", nullptr);
  const std::string text = "<Effect><Name>FromFile</Name><Technique><Pass/></Technique></Effect>";
  // The path has a backslash, and the loader is later given the same spelling; both must lead to
  // the same file on the platform in use.
  HANDLE file = CreateFileA("Effects\\Plain.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // The file was opened without sharing, so it has to be closed before the loader can open it.
  CloseHandle(file);
  Effect effect;
  EffectDescriptionLoader loader;
  EXPECT_TRUE(loader.LoadFromFile("Effects\\Plain.xml", &effect));
  EXPECT_EQ(effect.GetName(), "FromFile");
  EXPECT_EQ(effect.GetTechniqueCount(), 1);
  // A file that is not there makes the call return false; the effect passed in is the one already
  // filled above.
  EXPECT_FALSE(loader.LoadFromFile("Effects\\Missing.xml", &effect));
}

// The fuzz target's seeds (and what it found, once mended) load without harm.
TEST(EffectDocument, FuzzSeedsLoad) {
  int seeds = 0;
  // The directory comes from a macro set outside the code, and the order of its entries is not
  // fixed, so no check depends on it.
  for (const auto& entry : std::filesystem::directory_iterator(EFFECT_DOCUMENT_SEED_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    ASSERT_TRUE(in) << entry.path();
    // Reads the bytes unchanged, zeros included. The extra parentheses round the first iterator
    // keep the line from being taken as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Effect effect;
    const Loaded loaded = Load(text, effect);
    // The load result is not checked, because a seed may well be a damaged document. What must
    // hold is the message limit of 4090 characters.
    for (const std::string& message : loaded.messages) EXPECT_LE(message.size(), 4090u) << entry.path();
    ++seeds;
  }
  // Without a minimum, an empty directory would pass with nothing loaded.
  EXPECT_GE(seeds, 4);
}

}  // namespace
