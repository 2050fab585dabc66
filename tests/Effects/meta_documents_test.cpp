// The built-in shader-text libraries and the documents whose lua blocks print with them: what the
// generators give for their arguments, and every meta document compiled for the values materials
// pass.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "effects_fixture.h"

namespace {

// Runs the Lua shader-text libraries on their own and inside the built-in meta documents, and
// checks what comes out. Two tests feed one-line scripts through Print and search the generated
// text, mostly by counting occurrences with Count. The last test loads the documents, keeps the
// meta ones and updates and compiles each for a table of material values. Both routes use the
// effects manager of the fixture, and the generator and document tests end by requiring that the
// loader and the main log stayed quiet.
class MetaDocumentsTest : public BuiltInEffectsFixture {
 protected:
  // The text a lua block prints, run in the manager's environment as a document's block is.
  std::string Print(const std::string& code) {
    // A fresh Effect for each call keeps one script's text out of the next. The environment is the
    // manager's, so that require finds the libraries. The text has to be set and split before
    // Update can run the block, and GetResult reads what that run printed.
    Effect effect;
    effect.GetMetaText().SetEnvironment(effects->GetLuaEnvironment());
    const std::string text = "<lua>" + code + "</lua>";
    effect.GetMetaText().SetText(text.data(), text.size());
    effect.GetMetaText().Split();
    effect.GetMetaText().Update(LuaVariableMap());
    std::string result = effect.GetMetaText().GetResult();
    // Printed line ends come back as "\r\n".
    for (size_t at = result.find('\r'); at != std::string::npos; at = result.find('\r', at)) result.erase(at, 1);
    return result;
  }

  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  static int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  }
};

TEST_F(MetaDocumentsTest, BumpVertexShadersDeclareTheCoordinateSetsTheyRead) {
  EXPECT_EQ(Print("require('BumpVS') print(VSRegister('FLOAT2', 3, 'TexCoord'))"),
            "<Register Number=\"3\" Type=\"FLOAT2\" Semantics=\"TexCoord\"/>\n");
  struct Case {
    int diffuse, bump, light;
    // The largest of the three indices plus one: (0, 1, -1) gives 2 and (0, 0, 0) gives 1. A light
    // index of -1 stands for no light map and adds nothing.
    int sets;        // TexCoord registers: up to the largest index
    bool lightMap;   // the light-map coordinate is written
  } cases[] = {{0, 0, -1, 1, false}, {0, 1, -1, 2, false}, {1, 0, -1, 2, false}, {0, 0, 1, 2, true}, {0, 0, 0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.diffuse) + " " + std::to_string(c.bump) + " " + std::to_string(c.light));
    const std::string shader = Print("require('BumpVS') print(BumpVS(" + std::to_string(c.diffuse) + ", " +
                                     std::to_string(c.bump) + ", " + std::to_string(c.light) + "))");
    EXPECT_EQ(Count(shader, "Semantics=\"TexCoord\""), c.sets);
    EXPECT_EQ(Count(shader, "Semantics=\"Tangent\""), 1);
    EXPECT_EQ(Count(shader, "Semantics=\"Binormal\""), 1);
    EXPECT_EQ(Count(shader, "<Stream>"), 2);
    // The declaration's registers and the shader's own dcl lines must agree in number.
    EXPECT_EQ(Count(shader, "dcl_texcoord"), c.sets);
    EXPECT_EQ(shader.find("oT2") != std::string::npos, c.lightMap);
    // Coordinate set i is read from register v(2 + i), so a diffuse index of 1 expects "mov r0,
    // v3". The line end in the pattern keeps v2 from matching v20.
    EXPECT_NE(shader.find("mov r0, v" + std::to_string(2 + c.diffuse) + "\n"), std::string::npos);
    EXPECT_NE(shader.find("mov oT1.xy, v" + std::to_string(2 + c.bump) + "\n"), std::string::npos);
  }
}

TEST_F(MetaDocumentsTest, GeneratorsFollowTheirArguments) {
  // The specular term is squared once more for each step of SpecularPow from 4 to 8.
  int previous = -1;
  // Starting from -1 lets the first power pass even with no squaring; after that each power needs
  // strictly more than the one before.
  for (int power = 4; power <= 8; ++power) {
    const std::string shader = Print("require('BumpPS') print(BumpPS(" + std::to_string(power) + ", false))");
    const int squarings = Count(shader, "mul r1, r1, r1");
    EXPECT_GT(squarings, previous) << power;
    previous = squarings;
    EXPECT_EQ(Count(shader, "tex t2"), 0);
  }
  EXPECT_EQ(Count(Print("require('BumpPS') print(BumpPS(6, true))"), "tex t2"), 1);

  const std::string plain = Print("require('EnvironmentBumpVS') print(EnvironmentBumpVS(false))");
  const std::string fresnel = Print("require('EnvironmentBumpVS') print(EnvironmentBumpVS(true))");
  EXPECT_NE(plain.find("vs.1.0"), std::string::npos);
  EXPECT_NE(plain.find("mov oD0, c9.w"), std::string::npos);
  EXPECT_EQ(fresnel.find("mov oD0, c9.w"), std::string::npos);
  EXPECT_NE(fresnel.find("mov oD0, r7.x"), std::string::npos);
  EXPECT_NE(Print("require('EnvironmentBumpPS') print(EnvironmentBumpPS())").find("texm3x3vspec t3, t0_bx2"),
            std::string::npos);

  // One statement per blend mode 1 to 5, nothing for other values; "?" finds the library by its
  // full name.
  const char* const functions[] = {"BlendMultiply", "BlendOverlay", "BlendAdd", "BlendColor", "BlendScreen"};
  for (int mode = 1; mode <= 5; ++mode)
    EXPECT_EQ(Print("require('PhotoshopMathFP.lua') print(PhotoshopBlend('diffuse2', " + std::to_string(mode) + "))"),
              std::string("diffuse2.rgb = ") + functions[mode - 1] + "(diffuse2.rgb, MaterialDiffuse.rgb);\n");
  // The values just outside the range, a negative one, and a fraction between two valid modes,
  // which must not be rounded to either.
  for (const char* other : {"0", "6", "-1", "2.5"})
    EXPECT_EQ(Print(std::string("require('PhotoshopMathFP.lua') print(PhotoshopBlend('diffuse', ") + other + "))"), "")
        << other;
  const std::string support = Print("require('PhotoshopMathFP.lua') print(BlendingModesPS())");
  for (const char* function : {"Desaturate", "RGBToHSL", "HSLToRGB", "ContrastSaturationBrightness", "BlendOverlay",
                               "BlendColor", "#define BlendMultiply", "#define BlendScreen", "#define BlendAdd"})
    EXPECT_NE(support.find(function), std::string::npos) << function;
  // Print drops the set that Update returns, so script failures are looked for here.
  EXPECT_TRUE(LoaderMessageLines().empty());
  EXPECT_EQ(GetMainLog()->GetText().find("Error"), std::string::npos);
}

TEST_F(MetaDocumentsTest, EveryMetaDocumentCompilesForTheValuesMaterialsPass) {
  ASSERT_NE(effects->FindWaterDepthEffect(), nullptr);  // builds the index
  std::vector<std::shared_ptr<Effect>> metas;
  for (const std::unique_ptr<EffectFile>& file : effects->GetEffectFiles()) {
    std::shared_ptr<Effect> effect = file->LoadEffect();
    if (effect->IsMeta()) metas.push_back(effect);
  }
  // A fixed count, so that a document no longer recognised as meta fails here instead of dropping
  // out of the loop below. It has to change when a meta document is added or removed.
  ASSERT_EQ(metas.size(), 12u);
  ResetMainLog();  // the plain documents' loading is not under test here

  struct Values {
    int32_t diffuse, diffuse2, bump, light, specularPow, mixType, mixIndex;
  };
  // Four rows vary the coordinate sets and the light map, five the specular power and ten the mix
  // type and index: 19 rows, so 19 x 12 = 228 compilations.
  std::vector<Values> table;
  for (int32_t set : {0, 1})
    for (int32_t light : {-1, 1}) table.push_back({set, 1 - set, 1 - set, light, 6, 1, 0});
  for (int32_t power = 4; power <= 8; ++power) table.push_back({0, 0, 0, 1, power, 1, 0});
  for (int32_t type = 1; type <= 5; ++type)
    for (int32_t index : {0, 1}) table.push_back({0, 1, 0, 1, 6, type, index});

  int compiled = 0;
  for (const Values& v : table) {
    // The map holds pointers into the row, so the table must not grow or go away while it is in
    // use.
    const LuaVariableMap values = {{"DiffuseTexCoordIndex", &v.diffuse}, {"Diffuse2TexCoordIndex", &v.diffuse2},
                                   {"BumpTexCoordIndex", &v.bump},       {"LightTexCoordIndex", &v.light},
                                   {"SpecularPow", &v.specularPow},      {"MatDiffMixType", &v.mixType},
                                   {"MatDiffMixIndex", &v.mixIndex}};
    for (const std::shared_ptr<Effect>& meta : metas) {
      SCOPED_TRACE(meta->GetFileName() + " light " + std::to_string(v.light) + " power " +
                   std::to_string(v.specularPow) + " mix " + std::to_string(v.mixType));
      // Each row works on its own Effect object, not on the one shared through the list. Update
      // comes before Compile, so that the document is compiled from the text printed for this row.
      Effect copy = *meta;
      EXPECT_EQ(copy.GetMetaText().Update(values), std::set<std::string>());
      copy.Compile();
      ASSERT_GT(copy.GetTechniqueCount(), 0);
      // Passes are summed over the techniques, so one technique without passes is accepted as long
      // as another has some.
      int passes = 0;
      for (int t = 0; t < copy.GetTechniqueCount(); ++t) passes += copy.GetTechnique(t).GetPassCount();
      EXPECT_GT(passes, 0);
      ++compiled;
    }
  }
  EXPECT_EQ(compiled, static_cast<int>(table.size() * metas.size()));
  // No block failed, no library failed, no shader was refused.
  EXPECT_TRUE(LoaderMessageLines().empty());
  EXPECT_EQ(GetMainLog()->GetText().find("Error"), std::string::npos);
}

}  // namespace
