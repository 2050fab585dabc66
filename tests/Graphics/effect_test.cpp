/*
 * Builds variables, passes, techniques and effects in code, without the document loader, and
 * checks what they send to the device. Passes hold shared pointers to variables and read them when
 * applied, so a value set by name on a technique reaches the device at its next ApplyPass. The
 * tests apply a pass, draw one triangle and compare the journal's recorded state and call counts
 * with tables of expected values. States go through the fixture's state manager, which skips
 * repeated values and can push and pop them. Log output is checked as well, since wrong names,
 * oversized arrays and effects without a valid technique are reported there.
 */
#include "Engine/Effect.h"

#include <d3dx9math.h>

#include <cstring>

#include "TuningControl.h"
#include "graphics_fixture.h"

using platform_testing::DrawRecord;
using platform_testing::Journal;

namespace {

// Gives each test two distinguishable shaders of both kinds and two declarations. Apart from the
// pointer they are alike, so the checks compare pointers.
class EffectTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // Ids come from a shared counter. Without the reset, the expected ids would depend on which
    // tests ran before.
    Technique::ResetSerialNumbers();
    static const DWORD kVertexShader[] = {0xFFFE0101, 0x0000FFFF};  // vs_1_1, end
    static const DWORD kPixelShader[] = {0xFFFF0101, 0x0000FFFF};   // ps_1_1, end
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        D3DDECL_END(),
    };
    for (auto& vs : vertexShaders) ASSERT_EQ(device->CreateVertexShader(kVertexShader, &vs), S_OK);
    for (auto& ps : pixelShaders) ASSERT_EQ(device->CreatePixelShader(kPixelShader, &ps), S_OK);
    for (auto& decl : declarations) ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), S_OK);
    // Pretransformed positions take four floats, matching the 16-byte vertices in Draw, and let
    // passes without a vertex shader draw.
    device->SetFVF(D3DFVF_XYZRHW);
  }

  // The device is made to let go of the objects before the fixture gives up its own references,
  // and the base class runs last because it ends the device.
  void TearDown() override {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    for (auto* vs : vertexShaders) vs->Release();
    for (auto* ps : pixelShaders) ps->Release();
    for (auto* decl : declarations) decl->Release();
    GraphicsFixture::TearDown();
  }

  // Draws one triangle with whatever the passes left in force.
  DrawRecord Draw(const Journal& journal) {
    const float vertices[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0])), S_OK);
    device->EndScene();
    // The newest record is the draw just made; earlier ones in the same journal are passed over.
    return journal.Draws().back();
  }

  static size_t CountCalls(const Journal& journal, const char* name) { return journal.CallsNamed(name).size(); }

  // Makes a DWORD variable that belongs to no technique, for passes that are tested alone.
  static EffectVariablePtr Named(const char* name, DWORD value) {
    auto v = std::make_shared<EffectVariable>(name, "Fx");
    v->SetDWORD(value);
    return v;
  }

  // Raw references owned by the fixture: created in SetUp and released once each in TearDown. A
  // pass that uses them must not be counted on to keep them.
  IDirect3DVertexShader9* vertexShaders[2] = {};
  IDirect3DPixelShader9* pixelShaders[2] = {};
  IDirect3DVertexDeclaration9* declarations[2] = {};
};

// ---- variables ----

TEST_F(EffectTest, NewVariableIsUndefinedWithIdentityMatrixAndTypedSetsFollowTheFirstType) {
  Technique technique;
  // Asking for an unknown name creates the variable, and asking again gives the same object. That
  // alone does not mark it as accessed; a pass has to refer to it.
  EffectVariablePtr v = technique.GetVariable("Colour");
  EXPECT_EQ(v, technique.GetVariable("Colour"));
  EXPECT_FALSE(technique.IsVariableAccessed("Colour"));
  EXPECT_EQ(v->m_Type, TVUndefined);
  EXPECT_EQ(v->m_dwValue, 0u);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(std::memcmp(&v->m_mValue, &identity, sizeof(identity)), 0);
  EXPECT_EQ(v->m_vValue.x + v->m_vValue.y + v->m_vValue.z + v->m_vValue.w, 0.f);
  EXPECT_EQ(v->m_pTexture, nullptr);

  // The first typed set fixes the type. From then on a single-value set of another type changes
  // nothing, not even the field for its own value.
  technique.SetVector("Colour", D3DXVECTOR4(1, 2, 3, 4));
  EXPECT_EQ(v->m_Type, TVVector);
  technique.SetDWORD("Colour", 7);  // another type: ignored without a word
  technique.SetMatrix("Colour", identity);
  EXPECT_EQ(v->m_Type, TVVector);
  EXPECT_EQ(v->m_dwValue, 0u);
  EXPECT_EQ(v->m_vValue.z, 3.f);
  EXPECT_TRUE(LogMessages().empty());

  // Array sets always take their type.
  v->SetMatrixArray(nullptr, 0);
  EXPECT_EQ(v->m_Type, TVMatrixArray);
}

TEST_F(EffectTest, SettingAMissingVariableByNameLogsAndCreatesNothing) {
  Technique technique;
  technique.SetEffectName("Water");
  // Unlike GetVariable, a set by name does not create what is missing. Array sets take the same
  // way out, so two equal messages are expected.
  technique.SetDWORD("Nothing", 1);
  technique.SetVectorArray("Nothing", nullptr, 0);
  EXPECT_TRUE(technique.GetVariables().empty());
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Error: Can't find variable \"Nothing\" in effect \"Water\"\n",
                                                     "Error: Can't find variable \"Nothing\" in effect \"Water\"\n"}));
}

TEST_F(EffectTest, ArraysAreClampedToTheirCapacityWithAMessage) {
  struct Case {
    bool matrices;
    // The kept count is the smaller of count and capacity: 10 into 8 keeps 8. An exact fit gives
    // no message, and a capacity of 0 keeps nothing.
    unsigned capacity, count, kept;
    const char* message;
  } cases[] = {
      {false, 8, 10, 8, "Error: constant float4 vector array too big (10 > 8) [Fx: Bones]\n"},
      {false, 8, 8, 8, nullptr},
      {false, 12, 12, 12, nullptr},  // MatrixArray4x3 of 4 matrices: 12 rows
      {true, 4, 4, 4, nullptr},
      {true, 4, 5, 4, "Error: constant float4x4 matrix array too big (5 > 4) [Fx: Bones]\n"},
      {true, 0, 1, 0, "Error: constant float4x4 matrix array too big (1 > 0) [Fx: Bones]\n"},
  };
  // The variable stores the pointer and not the elements, so the arrays have to outlive it.
  static D3DXMATRIX matrices[5];
  static D3DXVECTOR4 vectors[12];
  for (const Case& c : cases) {
    ResetMainLog();
    EffectVariable v("Bones", "Fx");
    v.m_MaxArraySize = c.capacity;
    // Starting as a DWORD shows that an array set replaces the type even when another one was
    // fixed before.
    v.SetDWORD(3);
    if (c.matrices) {
      v.SetMatrixArray(matrices, c.count);
      EXPECT_EQ(v.m_Type, TVMatrixArray);
      EXPECT_EQ(v.m_MatrixCount, c.kept);
      // Clamping shortens the count and leaves the pointer to the caller's array alone.
      EXPECT_EQ(v.m_pMatrixArray, matrices);
    } else {
      v.SetVectorArray(vectors, c.count);
      EXPECT_EQ(v.m_Type, TVVectorArray);
      EXPECT_EQ(v.m_VectorCount, c.kept);
      EXPECT_EQ(v.m_pVectorArray, vectors);
    }
    EXPECT_EQ(LogMessages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
        << c.capacity << " " << c.count;
  }
}

TEST_F(EffectTest, PrintWritesEachTypeInItsOwnForm) {
  EffectVariable v("V", "Fx");
  v.Print();
  EffectVariable d("D", "Fx");
  // The value is printed as signed, so 0xFFFFFFFB comes out as -5.
  d.SetDWORD(static_cast<DWORD>(-5));
  d.Print();
  EffectVariable t("T", "Fx");
  t.SetTexture(nullptr);
  t.Print();
  EffectVariable m("M", "Fx");
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, 1, 2, 3);
  m.SetMatrix(translation);
  m.Print();
  EffectVariable a("A", "Fx");
  const D3DXVECTOR4 vectors[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
  // The capacity must be set before the array. It limits the count, and so how many of the three
  // vectors get printed.
  a.m_MaxArraySize = 2;
  a.SetVectorArray(vectors, 2);
  a.Print();
  // Print adds no line break at its end, which is why the outputs above run together in the
  // expected text. This break keeps the error that follows on a line of its own.
  LogPrintf(GetMainLog(), "\n");
  EffectVariable bad("B", "Fx");
  // A type outside the enumeration leads to the error line in place of a value.
  bad.m_Type = static_cast<VariableType>(9);
  bad.Print();
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{
                "TVUndefined:?;TVDWORD:-5TVTexture:(-----)TVMatrix:(1.000000, 0.000000, 0.000000, 0.000000\n",
                "          0.000000, 1.000000, 0.000000, 0.000000\n",
                "          0.000000, 0.000000, 1.000000, 0.000000\n",
                "          1.000000, 2.000000, 3.000000, 1.000000)TVVectorArray[0]:(1.000000, 2.000000, 3.000000, "
                "4.000000)TVVectorArray[1]:(5.000000, 6.000000, 7.000000, 8.000000)\n",
                "Error in include\\Engine\\Effect, line 86\n"}));

  ResetMainLog();
  EffectVariable ma("MA", "Fx");
  const D3DXMATRIX pair[2] = {translation, translation};
  ma.m_MaxArraySize = 2;
  ma.SetMatrixArray(pair, 2);
  ma.Print();
  const std::vector<std::string> lines = LogMessages();
  // Two matrices have eight rows, but the last row of the first and the first row of the second
  // share a line, so there are seven. The seventh has no line break.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "TVMatrixArray[0]:(1.000000, 0.000000, 0.000000, 0.000000\n");
  EXPECT_EQ(lines[3], "                  1.000000, 2.000000, 3.000000, 1.000000)TVMatrixArray[1]:(1.000000, "
                      "0.000000, 0.000000, 0.000000\n");
  EXPECT_EQ(lines[6], "                  1.000000, 2.000000, 3.000000, 1.000000)");
}

TEST_F(EffectTest, PrintVariablesFramesEachVariable) {
  Technique technique;
  // Recording an access creates the variable as well, so the set by name on the next line finds
  // it.
  technique.AddVariableAccess("Power", 0);
  technique.SetDWORD("Power", 16);
  technique.PrintVariables();
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Variables========================= \n",
                                                     ">>> Power >>>TVDWORD:16\n",
                                                     "================================== \n"}));
}

TEST_F(EffectTest, TuningNamesComeFromTheFirstReferenceAndApplyAtBindTime) {
  TuningControl tuning;
  *tuning.GetValue("Fx.Shine") = 0.5f;
  *tuning.GetValue("Fx.Height") = 2.f;
  Technique technique;
  // "Params" alone names all four components; "ParamY" beside it gives y its own key.
  technique.AddVariableAccess("Tint", 0, "Shine", "Shine", "Shine", "Shine");
  // The second reference marks pass 1 as a user of the variable, but its tuning names are ignored
  // because the first reference has set them.
  technique.AddVariableAccess("Tint", 1, "Other", "Other", "Other", "Other");
  technique.AddVariableAccess("Wave", 0, "Shine", "Height", "Shine", "Shine");
  technique.GetVariable("Unread");  // never referenced by a pass: not tuned
  EXPECT_TRUE(technique.IsVariableAccessed(1, "Tint"));
  EXPECT_FALSE(technique.IsVariableAccessed(1, "Wave"));

  technique.BindTuningValues(&tuning, "Fx.");
  // These are references into the variables, so the checks after OnValueChanged see the new values
  // without another lookup.
  const D3DXVECTOR4& tint = technique.GetVariable("Tint")->m_vValue;
  const D3DXVECTOR4& wave = technique.GetVariable("Wave")->m_vValue;
  EXPECT_EQ(technique.GetVariable("Tint")->m_Type, TVVector);
  EXPECT_EQ(D3DXVECTOR4(tint), D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(D3DXVECTOR4(wave), D3DXVECTOR4(0.5f, 2.f, 0.5f, 0.5f));
  EXPECT_FALSE(tuning.Exists("Fx.Other"));

  // One changed key reaches the components bound to it in both variables. y of "Wave" has its own
  // key and stays at 2.
  tuning.OnValueChanged("Fx.Shine", 0.25f);
  EXPECT_EQ(D3DXVECTOR4(tint), D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f));
  EXPECT_EQ(D3DXVECTOR4(wave), D3DXVECTOR4(0.25f, 2.f, 0.25f, 0.25f));

  // A variable of another type is left alone.
  technique.GetVariable("Flag");
  technique.AddVariableAccess("Flag", 0, "Shine");
  technique.SetDWORD("Flag", 3);
  // Setting a component is accepted for vector variables; this one is a DWORD, so neither its type
  // nor its vector moves.
  SetTechniqueVariableComponent(&technique, "Flag", 0, 9.f);
  EXPECT_EQ(technique.GetVariable("Flag")->m_Type, TVDWORD);
  EXPECT_EQ(technique.GetVariable("Flag")->m_vValue.x, 0.f);
}

// ---- passes ----

TEST_F(EffectTest, TheStageAfterTheHighestOneUsedIsClosed) {
  struct Case {
    const char* what;
    // The stage after this one is expected to be closed: 2 closes stage 3, and -1 closes stage 0.
    // With 7 there is no stage left to close.
    int highest;  // -1: no stage entries
  } cases[] = {{"nothing", -1}, {"stage state", 2}, {"sampler", 2}, {"texture", 2}, {"stage 7", 7}};
  for (const Case& c : cases) {
    // Every stage starts open with a texture.
    for (DWORD s = 0; s < 8; ++s) {
      manager->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
      manager->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    }
    EffectPass pass;
    const std::string what = c.what;
    if (what == "stage state" || what == "stage 7")
      pass.AddTextureStageState(c.highest, D3DTSS_COLORARG1, D3DTA_TEXTURE, nullptr);
    if (what == "sampler") pass.AddSamplerState(c.highest, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, nullptr);
    if (what == "texture") pass.AddTexture(c.highest, nullptr);
    // A lower stage added last must not bring the highest stage down.
    pass.AddTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE, nullptr);
    // Clear has to forget the highest stage too. If stage 0 were remembered, stage 1 would be
    // closed and stage 0 left open.
    if (what == "nothing") pass.Clear();
    Journal journal(device);
    journal.Clear();
    pass.Apply();
    const DrawRecord draw = Draw(journal);
    for (int s = 0; s < 8; ++s) {
      // Stages beyond the closed one keep MODULATE: the pass disables a single stage and does not
      // walk through the rest.
      const DWORD expected = s == c.highest + 1 ? D3DTOP_DISABLE : D3DTOP_MODULATE;
      EXPECT_EQ(draw.stageStates[s][D3DTSS_COLOROP], expected) << c.what << " stage " << s;
      EXPECT_EQ(draw.stageStates[s][D3DTSS_ALPHAOP], expected) << c.what << " stage " << s;
    }
    // Closing a stage also takes its texture away. The count looks for a null texture at exactly
    // that stage, so the null texture that a case adds at stage 2 itself is not counted.
    size_t textureCalls = 0;
    for (const auto& call : journal.CallsNamed("SetTexture"))
      if (static_cast<int>(call.args[0]) == c.highest + 1 && call.args[1] == 0) ++textureCalls;
    EXPECT_EQ(textureCalls, c.highest < 7 ? 1u : 0u) << c.what;
  }
}

TEST_F(EffectTest, SecondApplyInAFrameSendsOnlyTexturesAndConstants) {
  EffectPass pass;
  pass.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE, nullptr);
  pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1, nullptr);
  pass.AddSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR, nullptr);
  pass.AddTexture(0, nullptr);
  auto colour = std::make_shared<EffectVariable>("Colour", "Fx");
  colour->SetVector(D3DXVECTOR4(0.25f, 0.5f, 0.75f, 1.f));
  pass.AddPixelShaderConstant(2, SCFloat4, 1, colour);
  pass.AddPixelShader(pixelShaders[0], 0, nullptr);

  Journal journal(device);
  // Opens the scope that PopStates closes below; the values from before this point are the ones
  // that come back.
  manager->PushStates();
  pass.Apply();
  pass.Apply();
  // The second Apply finds these states already at their values, so the manager passes on one call
  // for two applications.
  EXPECT_EQ(CountCalls(journal, "SetRenderState"), 1u);
  EXPECT_EQ(CountCalls(journal, "SetSamplerState"), 1u);
  EXPECT_EQ(CountCalls(journal, "SetTextureStageState"), 1u);  // stage 1 was closed already
  // Textures are sent each time: stage 0 and the closed stage 1, over two applications, make four.
  EXPECT_EQ(CountCalls(journal, "SetTexture"), 4u);
  EXPECT_EQ(CountCalls(journal, "SetPixelShaderConstantF"), 2u);
  const DrawRecord draw = Draw(journal);
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draw.pixelShader, pixelShaders[0]);
  EXPECT_EQ(draw.PixelConstant(2)[1], 0.5f);
  EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));

  // A state changed twice in the frame returns to its value from before the first change.
  EffectPass other;
  other.AddRenderState(D3DRS_ALPHABLENDENABLE, FALSE, nullptr);
  // Turns blending off and the next line turns it on again, so the state has changed more than
  // once before the pop.
  other.Apply();
  pass.Apply();
  manager->PopStates();
  const DrawRecord after = Draw(journal);
  EXPECT_EQ(after.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(after.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(after.samplerStates[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_POINT));
}

TEST_F(EffectTest, ShaderCandidatesAreChosenByTheirConditionVariable) {
  auto choice = Named("SpecularPow", 0);
  EffectPass pass;
  // Both kinds of shader hang on the same variable, so one value picks the whole set. The third
  // argument is the value to match.
  pass.AddPixelShader(pixelShaders[0], 0, choice);
  pass.AddPixelShader(pixelShaders[1], 1, choice);
  pass.AddVertexShader(vertexShaders[0], declarations[0], 0, choice);
  pass.AddVertexShader(vertexShaders[1], declarations[1], 1, choice);
  auto colour = std::make_shared<EffectVariable>("Colour", "Fx");
  colour->SetVector(D3DXVECTOR4(1, 2, 3, 4));
  pass.AddPixelShaderConstant(0, SCFloat4, 1, colour);
  pass.AddVertexShaderConstant(5, SCFloat4, 1, colour);

  Journal journal(device);
  // The order of the cases counts: 0 comes just before 2, so "stays as it was" means the objects
  // of case 0.
  const struct {
    DWORD value;
    IDirect3DPixelShader9* ps;
    IDirect3DVertexShader9* vs;
    IDirect3DVertexDeclaration9* decl;
  } cases[] = {{1, pixelShaders[1], vertexShaders[1], declarations[1]},
               {0, pixelShaders[0], vertexShaders[0], declarations[0]},
               // No match: no pixel shader, and the vertex pipeline stays as it was.
               {2, nullptr, vertexShaders[0], declarations[0]}};
  for (const auto& c : cases) {
    choice->m_dwValue = c.value;
    // Clearing here makes the call counts below apply to a single case.
    journal.Clear();
    pass.Apply();
    const DrawRecord draw = Draw(journal);
    EXPECT_EQ(draw.pixelShader, c.ps) << c.value;
    EXPECT_EQ(draw.vertexShader, c.vs) << c.value;
    EXPECT_EQ(draw.declaration, c.decl) << c.value;
    // Constants go out together with a chosen shader. Without a match there is nothing to receive
    // them, so nothing is sent for either kind.
    EXPECT_EQ(CountCalls(journal, "SetPixelShaderConstantF"), c.ps ? 1u : 0u) << c.value;
    EXPECT_EQ(CountCalls(journal, "SetVertexShaderConstantF"), c.value < 2 ? 1u : 0u) << c.value;
    if (c.value < 2) {
      EXPECT_EQ(draw.VertexConstant(5)[3], 4.f);
      for (DWORD s = 0; s < 8; ++s) {
        // Choosing a vertex shader also resets texture coordinates: each stage reads its own set,
        // with no transform.
        EXPECT_EQ(draw.stageStates[s][D3DTSS_TEXCOORDINDEX], s);
        EXPECT_EQ(draw.stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS], static_cast<DWORD>(D3DTTFF_DISABLE));
      }
    }
  }
}

TEST_F(EffectTest, ArrayConstantsSendTheWritersCurrentValues) {
  static D3DXMATRIX bones[3];
  // Matrix i moves by i + 1 along z, so the value in a register tells which matrix it came from.
  for (int i = 0; i < 3; ++i) D3DXMatrixTranslation(&bones[i], 0, 0, static_cast<float>(i + 1));
  auto matrices = std::make_shared<EffectVariable>("Bones", "Fx");
  matrices->m_MaxArraySize = 4;
  matrices->SetMatrixArray(bones, 3);
  D3DXVECTOR4 vectors[2] = {{1, 1, 1, 1}, {2, 2, 2, 2}};
  auto rows = std::make_shared<EffectVariable>("Rows", "Fx");
  rows->m_MaxArraySize = 2;
  rows->SetVectorArray(vectors, 2);
  EffectPass pass;
  // The 4 is the declared room; the variable holds 3 matrices, and that smaller number decides how
  // much is sent.
  pass.AddVertexShaderConstant(10, SCMatrixArray, 4, matrices);
  pass.AddVertexShaderConstant(30, SCFloat4Array, 2, rows);
  // The constants need a vertex shader that is in force, so an unconditional one is added.
  pass.AddVertexShader(vertexShaders[0], declarations[0], 0, nullptr);

  Journal journal(device);
  vectors[1] = D3DXVECTOR4(7, 8, 9, 10);  // the writer's array is read at apply time
  pass.Apply();
  DrawRecord draw = Draw(journal);
  const auto sent = journal.CallsNamed("SetVertexShaderConstantF");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].args[0], 10u);
  // Three matrices of four registers each make 12, not the 16 of the declared room.
  EXPECT_EQ(sent[0].args[2], 12u);
  EXPECT_EQ(draw.VertexConstant(10 + 2 * 4 + 3)[2], 3.f);  // third matrix, fourth row: its translation
  EXPECT_EQ(draw.VertexConstant(31)[3], 10.f);

  // An empty array sends no call at all, which leaves the one for the vectors.
  matrices->SetMatrixArray(bones, 0);
  journal.Clear();
  pass.Apply();
  EXPECT_EQ(CountCalls(journal, "SetVertexShaderConstantF"), 1u);
}

TEST_F(EffectTest, VertexElementNamesSetTheirBits) {
  // Each known name has its own bit: Position 1, Normal 2, TexCoord 4, Tangent 8 and Binormal
  // 0x10. So 0xC is TexCoord with Tangent, and the tangent check looks at bit 8.
  const struct {
    std::vector<std::string> names;
    uint32_t mask;
  } cases[] = {
      {{"Position", "Normal", "Color"}, 0x3},
      {{"TexCoord", "Tangent"}, 0xC},
      {{"Binormal", "tangent"}, 0x11},  // case-sensitive: "tangent" marks Position
      {{}, 0},
  };
  for (const auto& c : cases) {
    EffectPass pass;
    pass.SetVertexElements(c.names);
    EXPECT_EQ(pass.GetVertexElements(), c.mask);
    EXPECT_EQ(pass.NeedsTangents(), (c.mask & 8) != 0);
  }
  EffectPass pass;
  pass.SetVertexElements({"Tangent"});
  pass.SetVertexElements({"Normal"});
  // A second call adds to the bits already set: Tangent 8 and Normal 2 give 0xA. Clear is what
  // empties them.
  EXPECT_EQ(pass.GetVertexElements(), 0xAu);
  pass.Clear();
  EXPECT_EQ(pass.GetVertexElements(), 0u);
}

// ---- techniques and effects ----

TEST_F(EffectTest, CopiedTechniqueOwnsItsNamedVariablesAndSharesAnonymousOnes) {
  Technique source;
  source.SetName("Bump");
  source.SetEffectName("Stone");
  source.AddVariableAccess("Blend", 0, "P");
  EffectPass pass;
  // The first state is driven by a named variable of the technique, the second by a fixed value
  // with no name. Copying treats the two differently.
  pass.AddRenderState(D3DRS_SRCBLEND, 0, source.GetVariable("Blend"));
  pass.AddRenderState(D3DRS_ZENABLE, TRUE, nullptr);
  source.AddPass(pass);
  source.SetDWORD("Blend", D3DBLEND_SRCALPHA);
  EXPECT_EQ(source.GetId(), 1);

  Technique copy(source);
  // Making the copy moves the ids on by two, so it gets 3 and not 2.
  EXPECT_EQ(copy.GetId(), 3);
  Effect effect;
  effect.SetName("Marble");
  effect.AddTechnique(source);
  // AddTechnique stores a copy, so the source can be changed afterwards. The stored one takes the
  // effect's name, and so do its variables.
  Technique& owned = effect.GetTechnique(0);
  EXPECT_EQ(owned.GetEffectName(), "Marble");
  EXPECT_EQ(owned.GetVariable("Blend")->m_EffectName, "Marble");
  EXPECT_EQ(source.GetVariable("Blend")->m_EffectName, "Stone");

  for (Technique* t : {&copy, &owned}) {
    EXPECT_NE(t->GetVariable("Blend"), source.GetVariable("Blend"));
    // The pass inside the copy has to point to the copy's variable. If it kept the source's
    // pointer, setting a value on the copy would have no effect on what it draws.
    EXPECT_EQ(t->GetPass(0).m_RenderStates[0].m_pVariable, t->GetVariable("Blend"));
    // A fixed value is not found by name and cannot be changed through the technique, so sharing
    // it does no harm.
    EXPECT_EQ(t->GetPass(0).m_RenderStates[1].m_pVariable, source.GetPass(0).m_RenderStates[1].m_pVariable);
    EXPECT_EQ(t->GetName(), "Bump");
    EXPECT_TRUE(t->IsVariableAccessed(0, "Blend"));
  }
  copy.SetDWORD("Blend", D3DBLEND_ONE);
  EXPECT_EQ(source.GetVariable("Blend")->m_dwValue, static_cast<DWORD>(D3DBLEND_SRCALPHA));

  // The copy's pass reads the copy's variable.
  Journal journal(device);
  copy.ApplyPass(0);
  EXPECT_EQ(Draw(journal).renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_ONE));
  // Applying the source after the copy shows that neither one overwrote the value of the other.
  source.ApplyPass(0);
  EXPECT_EQ(Draw(journal).renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));

  // An effect copy copies its techniques the same way.
  Effect effectCopy = effect;
  EXPECT_NE(effectCopy.GetTechnique(0).GetVariable("Blend"), owned.GetVariable("Blend"));
  EXPECT_NE(effectCopy.GetTechnique(0).GetId(), owned.GetId());
}

TEST_F(EffectTest, ApplyPassCallsTheCallbackForEveryIndex) {
  Technique technique;
  EffectPass pass;
  pass.AddRenderState(D3DRS_FOGENABLE, TRUE, nullptr);
  technique.AddPass(pass);
  int calls = 0;
  // The counter is captured by reference. Copies of the technique carry the callback along, so it
  // must outlive them too.
  technique.SetApplyCallback([&calls](Technique*) { ++calls; });
  Journal journal(device);
  // An index without a pass sets no state and is not an error, yet the callback still runs. Two
  // such calls and the valid one make three.
  technique.ApplyPass(1);
  technique.ApplyPass(-1);
  EXPECT_EQ(CountCalls(journal, "SetRenderState"), 0u);
  technique.ApplyPass(0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Draw(journal).renderStates[D3DRS_FOGENABLE], 1u);
  Technique copy = technique;
  copy.ApplyPass(5);
  EXPECT_EQ(calls, 4);
}

TEST_F(EffectTest, ConditionsMatchTheSameMapsInAnyOrder) {
  const struct {
    std::vector<const char*> conditions;
    bool matches;
  } cases[] = {
      {{"Bump", "Diffuse"}, true},
      {{"Diffuse", "Bump"}, true},
      {{"Diffuse"}, false},
      {{"Diffuse", "Bump", "Light"}, false},
      {{"diffuse", "Bump"}, false},
  };
  for (const auto& c : cases) {
    Effect effect;
    // The null second argument is stored as an empty type, which the last check of the loop relies
    // on.
    for (const char* map : c.conditions) effect.AddCondition(map, nullptr);
    // The number of maps has to agree and each name must be present with the same case; order does
    // not matter. One map too few or too many is no match.
    EXPECT_EQ(effect.MatchesConditions({"Diffuse", "Bump"}), c.matches) << c.conditions.size();
    // The entry put in beforehand shows that GetConditionMaps appends and does not replace the
    // list.
    std::vector<std::string> maps{"First"};
    effect.GetConditionMaps(maps);
    EXPECT_EQ(maps.size(), c.conditions.size() + 1);
    EXPECT_EQ(effect.GetConditions()[0].m_Type, "");
  }
}

TEST_F(EffectTest, ValidationPicksTheFirstTechniqueWhosePassesAllValidate) {
  Effect effect;
  effect.SetName("Glass");
  for (const char* name : {"Fancy", "Plain"}) {
    Technique technique;
    technique.SetName(name);
    EffectPass pass;
    pass.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE, nullptr);
    technique.AddPass(pass);
    technique.AddPass(pass);
    effect.AddTechnique(technique);
  }
  // The second pass of the first technique fails.
  platform_testing::FailAfter("IDirect3DDevice9::ValidateDevice", 1, 1, D3DERR_CONFLICTINGRENDERSTATE);
  Journal journal(device);
  Technique& chosen = effect.ValidateTechniques();
  EXPECT_EQ(&chosen, &effect.GetTechnique(1));
  EXPECT_EQ(CountCalls(journal, "ValidateDevice"), 4u);
  // The passes switch blending on to be validated, so this shows that the states are put back
  // afterwards, in the manager and on the device.
  EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(Draw(journal).renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_TRUE(LogMessages().empty());

  // Now every validation fails, so no technique can be chosen.
  platform_testing::SetValidateDeviceResult(D3DERR_UNSUPPORTEDTEXTUREFILTER, 0);
  Technique& none = effect.ValidateTechniques();
  // Puts the default answer back, so that the setting does not reach later tests.
  platform_testing::SetValidateDeviceResult(D3D_OK, 1);
  EXPECT_EQ(none.GetPassCount(), 0);
  // Without a valid technique the result is one shared empty technique. It belongs to no effect,
  // so the reference stays good after the temporary effect is gone, and callers can apply it
  // without a check for null.
  EXPECT_EQ(&none, &Effect().ValidateTechniques());
  // Pushes and pops balance on the failing path as well.
  EXPECT_EQ(manager->GetPushDepth(), 0);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Error: Can't find valid technique in effect Glass\n",
                                                     "Error: Can't find valid technique in effect \n"}));
}

}  // namespace
