// The built-in effect documents: what the manager's index and the loader read from each, and the
// effects that materials' map sets choose among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EffectDescriptionLoader.h"
#include "XmlText.h"
#include "effects_fixture.h"

namespace {

// One technique a document must yield. Name and pass count are compared as a pair, so a technique
// with the right name but a missing pass still fails.
struct TechniqueRow {
  const char* name;
  int passes;
};

// Meta documents hold lua blocks: their techniques come from the text their blocks print.
enum Kind { FixedFunction, Shaders, Meta };

// What one document must give, whichever way it is read. The name and conditions are checked
// twice, against the index entry's header and against the loaded effect, so the two readers cannot
// drift apart.
struct DocumentRow {
  const char* file;
  const char* name;
  // In the document's own order, which the comparison keeps: DIFFUSEENVIRONMENTBUMP.XML lists
  // Bump, Environment, Diffuse, and the same three maps in another order would fail. Empty for a
  // document that asks for no map.
  std::vector<std::string> conditions;
  // In document order, and for a Meta row as they stand after compiling.
  std::vector<TechniqueRow> techniques;
  // Decides three things in the loading test: whether the loaded effect must report itself as
  // meta, whether it is compiled first, and whether its first technique must hold shaders.
  Kind kind;
};

// The expected table, built on the first call and shared by reference afterwards. Rows are looked
// up by file name, so their order carries no meaning for the test, but their number does: a
// document added to the program needs a row here, or the size check fails.
const std::vector<DocumentRow>& Documents() {
  static const std::vector<DocumentRow> rows = {
      {"ALPHAPROJECTION.XML", "BasicAlphaProjection", {"Alpha", "Projection"}, {{"First", 1}}, FixedFunction},
      {"BUMPENVIRONMENT.XML", "EnvironmentBump", {"Bump", "Environment"}, {{"First", 1}}, Shaders},
      {"DIFFUSE.XML", "BasicDiffuse", {"Diffuse"}, {{"Simple", 1}}, FixedFunction},
      {"DIFFUSEALPHA.XML", "BasicDiffuseAlpha", {"Diffuse", "Alpha"}, {{"Simple", 1}}, FixedFunction},
      {"DIFFUSEALPHALIGHT.XML",
       "BasicDiffuseAlphaLight",
       {"Diffuse", "Light", "Alpha"},
       {{"First", 1}, {"Without lightmap", 1}},
       FixedFunction},
      {"DIFFUSEBUMP.XML", "BasicDiffuseBumpOmni", {"Diffuse", "Bump"}, {{"OmniPass", 1}, {"Diffuse", 1}}, Meta},
      {"DIFFUSEBUMPLIGHT.XML",
       "BasicDiffuseBumpLightmapOmni",
       {"Diffuse", "Bump", "Light"},
       {{"OmniPass", 1}, {"DiffuseLightmap", 1}},
       Meta},
      {"DIFFUSEBUMPPROJECTION.XML",
       "BasicDiffuseBumpProjection",
       {"Diffuse", "Bump", "Projection"},
       {{"First", 1}},
       FixedFunction},
      {"DIFFUSEBUMPSPECULAR.XML",
       "BasicDiffuseBumpSpecularOmni",
       {"Diffuse", "Bump", "EnvironmentAlpha"},
       {{"OmniPass", 1}, {"Diffuse", 1}},
       Shaders},
      {"DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", {"Diffuse", "Environment"}, {{"First", 1}}, FixedFunction},
      {"DIFFUSEENVIRONMENTALPHA.XML",
       "BasicDiffuseEnvironmentAlpha",
       {"Diffuse", "Environment", "EnvironmentAlpha"},
       {{"First", 1}, {"Second", 2}},
       FixedFunction},
      {"DIFFUSEENVIRONMENTBUMP.XML",
       "BasicDiffuseEnvironmentBump",
       {"Bump", "Environment", "Diffuse"},
       {{"ComplexTechnique", 2}},
       Meta},
      {"DIFFUSEENVIRONMENTBUMPFRENSEL.XML",
       "BasicDiffuseEnvironmentBumpFrensel",
       {"Bump", "Environment", "Diffuse"},
       {{"First", 2}},
       Meta},
      {"DIFFUSEENVIRONMENTSPECULAR.XML",
       "BasicDiffuseEnvironmentSpecular",
       {"Diffuse", "Environment", "Specular"},
       {{"First", 2}},
       FixedFunction},
      {"DIFFUSEENVIRONMENTSPECULARBUMP.XML",
       "BasicDiffuseEnvironmentSpecularBump",
       {"Bump", "Environment", "Specular", "Diffuse"},
       {{"First", 3}},
       Meta},
      {"DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML",
       "BasicDiffuseEnvironmentSpecularBumpAlpha",
       {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"},
       {{"ComplexTechnique", 3}},
       Shaders},
      {"DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML",
       "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
       {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"},
       {{"ComplexTechnique", 3}},
       Shaders},
      {"DIFFUSELIGHT.XML", "BasicDiffuseLight", {"Diffuse", "Light"}, {{"First", 1}}, FixedFunction},
      {"DIFFUSELIGHTENVIRONMENT.XML",
       "BasicDiffuseLightEnvironment",
       {"Diffuse", "Light", "Environment"},
       {{"First", 2}},
       FixedFunction},
      {"DIFFUSELIGHTENVIRONMENTALPHA.XML",
       "BasicDiffuseLightEnvironmentAlpha",
       {"Diffuse", "Environment", "EnvironmentAlpha", "Light"},
       {{"First", 3}, {"Second", 3}},
       FixedFunction},
      {"DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML",
       "BasicDiffuseLightEnvironmentBumpFrensel",
       {"Bump", "Environment", "Diffuse", "Light"},
       {{"First", 2}},
       Meta},
      {"DIFFUSELIGHTPROJECTION.XML",
       "BasicDiffuseLightProjection",
       {"Diffuse", "Light", "Projection"},
       {{"First", 1}, {"Second", 2}},
       FixedFunction},
      {"DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML",
       "BasicDiffuseLightSpecularEnvironmentBumpFrensel",
       {"Bump", "Environment", "Diffuse", "Light", "Specular"},
       {{"Pixel shader 1.4", 2}, {"Pixel shader 1.1", 3}, {"Without shaders", 1}},
       Meta},
      {"DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", {"Diffuse", "Projection"}, {{"First", 1}}, FixedFunction},
      {"DIFFUSEPROJECTIONENVIRONMENTALPHA.XML",
       "BasicDiffuseProjectionEnvironmentAlpha",
       {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"},
       {{"First", 3}, {"Second", 3}},
       FixedFunction},
      {"DIFFUSEREFRACTIONBUMP.XML",
       "BasicDiffuseRefractionBump",
       {"Bump", "Projection", "Diffuse", "Environment"},
       {{"Bump14", 4}, {"Bump11", 4}, {"NoBump", 4}, {"NoCubeTex", 2}, {"Wrecking", 1}},
       Shaders},
      {"DIFFUSESPECBUMP.XML",
       "BasicDiffuseSpecBump",
       {"Diffuse", "Bump", "Specular"},
       {{"Bump14", 2}, {"Bump11", 2}, {"NoBump", 2}, {"NoCubeTex", 1}},
       Shaders},
      {"EMPTY.XML", "BasicEmpty", {}, {{"Simple", 1}}, FixedFunction},
      {"ENVIRONMENT.XML", "BasicEnvironment", {"Environment"}, {{"First", 1}}, FixedFunction},
      {"LIGHTSHAFT.XML", "BasicLightShaft", {"Diffuse", "Diffuse2"}, {{"Simple", 1}}, FixedFunction},
      {"MATDIFFMIX_DIFFUSE.XML", "MatDiffMix_Diffuse", {"Diffuse"}, {{"First", 1}}, Meta},
      {"MATDIFFMIX_DIFFUSEALPHALIGHT.XML",
       "MatDiffMix_DiffuseAlphaLight",
       {"Diffuse", "Alpha", "Light"},
       {{"First", 1}},
       Meta},
      {"MATDIFFMIX_DIFFUSELIGHT.XML", "MatDiffMix_DiffuseLight", {"Diffuse", "Light"}, {{"First", 1}}, Meta},
      {"MATDIFFMIX_TWODIFFUSEALPHALIGHT.XML",
       "MatDiffMix_TwoDiffuseAlphaLight",
       {"Diffuse", "Diffuse2", "Alpha", "Light"},
       {{"First", 1}},
       Meta},
      {"MATDIFFMIX_TWODIFFUSELIGHTNORMALZMASK.XML",
       "MatDiffMix_TwoDiffuseLightNormalZMask",
       {"Diffuse", "Diffuse2", "Light"},
       {{"ComplexTechnique", 1}},
       Meta},
      {"PROJECTION.XML", "BasicProjection", {"Projection"}, {{"First", 1}}, FixedFunction},
      {"WATERDEPTH.XML", "WaterDepth", {"Depth"}, {{"Depth", 1}}, Shaders},
      {"WATERFALL.XML",
       "Waterfall",
       {"Projection", "Environment", "EnvironmentAlpha", "Bump"},
       {{"Waterfall", 1}},
       Shaders},
      {"WATERFALLDEPTH.XML", "WaterfallDepth", {}, {{"WaterfallDepth", 1}}, Shaders},
      {"WATERFALLFOAM.XML",
       "WaterfallFoam",
       {"Diffuse", "Alpha", "Projection", "Light"},
       {{"WaterfallDepth", 1}},
       Shaders},
      {"WATERFALLFOAM2.XML", "WaterfallFoam2", {"Diffuse", "Alpha", "Light"}, {{"WaterfallFoam02", 1}}, Shaders},
  };
  return rows;
}

// Values a material passes to the lua blocks of a meta document: every name the documents read.
const LuaVariableMap& MaterialValues() {
  // The map is filled with the addresses of these integers, not with their values, so they are
  // static like the map itself; plain locals would leave it pointing at dead storage after the
  // first call.
  static const int32_t zero = 0, one = 1, specularPow = 6;
  static const LuaVariableMap values = {
      {"DiffuseTexCoordIndex", &zero}, {"Diffuse2TexCoordIndex", &zero}, {"BumpTexCoordIndex", &zero},
      {"LightTexCoordIndex", &one},    {"SpecularPow", &specularPow},    {"MatDiffMixType", &one},
      {"MatDiffMixIndex", &zero}};
  return values;
}

// The map names of an effect's conditions, in the order the effect holds them, ready to compare
// with a row's list. An effect without conditions gives an empty list, as the rows of BasicEmpty
// and WaterfallDepth expect.
std::vector<std::string> ConditionMaps(const Effect& effect) {
  std::vector<std::string> maps;
  for (const EffectCondition& condition : effect.GetConditions()) maps.push_back(condition.m_MapName);
  return maps;
}

// True as soon as one pass has a vertex or a pixel shader. Either kind is enough, because a pass
// may pair a pixel shader with the fixed-function vertex pipeline. A technique without passes
// counts as having none.
bool HasShaders(const Technique& technique) {
  for (int p = 0; p < technique.GetPassCount(); ++p)
    if (!technique.GetPass(p).m_VertexShaders.empty() || !technique.GetPass(p).m_PixelShaders.empty()) return true;
  return false;
}

using BuiltInDocumentsTest = BuiltInEffectsFixture;

// Checks the table in both directions: the index must be as long as the table, and each row must
// be found in it. Each document is then loaded, compiled if it is meta, and compared with its row.
TEST_F(BuiltInDocumentsTest, EveryDocumentLoadsAsItsTableRowSays) {
  // The index lists the documents in name order, with the header the loader reads too.
  std::map<std::string, EffectFile*> index;
  // Kept beside the map because the map sorts its keys and merges equal names. This list shows the
  // manager's real order and would count a duplicate file twice.
  std::vector<std::string> order;
  ASSERT_NE(effects->FindWaterDepthEffect(), nullptr);  // builds the index
  for (const std::unique_ptr<EffectFile>& file : effects->GetEffectFiles()) {
    // A borrowed pointer: the manager's list keeps ownership of the file.
    index[file->m_FileName] = file.get();
    order.push_back(file->m_FileName);
  }
  // Plain byte order, in which the dot sorts before letters: DIFFUSE.XML comes before
  // DIFFUSEALPHA.XML, and DIFFUSEENVIRONMENTBUMP.XML before DIFFUSEENVIRONMENTBUMPFRENSEL.XML. The
  // choice between documents with equal conditions, tested below, rests on this order.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // The program carries exactly the documents of the table, and the five shader-text libraries.
  EXPECT_EQ(order.size(), Documents().size());
  std::vector<std::string> libraries;
  // The pattern is in lower case and the expected names in upper case, so the search has to ignore
  // case.
  GetMainStorage()->FindFiles(".*\\.lua", &libraries);
  EXPECT_EQ(libraries, (std::vector<std::string>{"BUMPPS.LUA", "BUMPVS.LUA", "ENVIRONMENTBUMPPS.LUA",
                                                 "ENVIRONMENTBUMPVS.LUA", "PHOTOSHOPMATHFP.LUA"}));

  for (const DocumentRow& row : Documents()) {
    SCOPED_TRACE(row.file);
    // Asked with count first, because operator[] would insert a null pointer for an unknown name
    // and the code below would dereference it. The failure is recorded without ending the test, so
    // the remaining rows are still checked.
    if (!index.count(row.file)) {
      ADD_FAILURE() << "not built in";
      continue;
    }
    EffectFile* file = index[row.file];
    EXPECT_EQ(file->m_EffectName, row.name);
    EXPECT_EQ(file->m_ConditionTextures, row.conditions);

    const std::shared_ptr<Effect> loaded = file->LoadEffect();
    // Asked of the loaded effect, before the copy is compiled.
    EXPECT_EQ(loaded->IsMeta(), row.kind == Meta);
    EXPECT_EQ(loaded->GetName(), row.name);
    // A material compiles its own copy of a meta document with its values.
    Effect compiled = *loaded;
    if (row.kind == Meta) {
      // The values must go into the meta text before Compile, since the lua blocks read them while
      // printing the techniques. The returned set has to be empty for the values above.
      EXPECT_EQ(compiled.GetMetaText().Update(MaterialValues()), std::set<std::string>());
      compiled.Compile();
    }
    const Effect* effect = &compiled;
    EXPECT_EQ(ConditionMaps(*effect), row.conditions);
    std::vector<std::pair<std::string, int>> techniques, expected;
    // Collects every technique with its pass count, so that one comparison covers names, passes,
    // order and number. For DIFFUSEREFRACTIONBUMP.XML that is five pairs, from Bump14 with 4
    // passes to Wrecking with 1; had Bump14 been dropped, the list would start at Bump11 and
    // differ.
    for (int t = 0; t < effect->GetTechniqueCount(); ++t)
      techniques.emplace_back(effect->GetTechnique(t).GetName(), effect->GetTechnique(t).GetPassCount());
    for (const TechniqueRow& technique : row.techniques) expected.emplace_back(technique.name, technique.passes);
    EXPECT_EQ(techniques, expected);
    // A shader that failed to assemble, compile or be created would have dropped its technique.
    if (effect->GetTechniqueCount() > 0) {
      // Only the first technique is held to the row's kind, and Meta rows must have shaders just
      // as Shaders rows do. Later techniques may do without them.
      EXPECT_EQ(HasShaders(effect->GetTechnique(0)), row.kind != FixedFunction);
    }
  }
  // The only message of all documents is the empty one's texture warning.
  EXPECT_EQ(LoaderMessageLines(), (std::vector<std::string>{"Messages on load effect file EMPTY.XML:\n",
                                                            "Warning: Texture value is not a variable(\"0\").\n"}));
}

// A document fits when its conditions are as many as the maps given and each map is among them;
// the first fit in index order whose name matches the pattern wins. No smaller set stands in:
// Diffuse, Light, Environment and Projection find nothing, although Diffuse, Light and Projection
// have a document of their own.
TEST_F(BuiltInDocumentsTest, MapSetsChooseTheirEffects) {
  struct Case {
    // Repeats matter. Two Diffuse entries ask for a document with two conditions that include
    // Diffuse: ALPHAPROJECTION.XML and BUMPENVIRONMENT.XML come first but lack it, so
    // DIFFUSEALPHA.XML is taken.
    std::vector<std::string> maps;
    // Keeps the families of effects apart where their conditions are equal: Diffuse alone gives
    // BasicDiffuse or MatDiffMix_Diffuse depending on the pattern, and Depth is found only by a
    // pattern that lets WaterDepth through.
    const char* pattern;
    const char* found;  // null: none
  } cases[] = {
      {{"Diffuse"}, "Basic.*", "BasicDiffuse"},
      {{}, "Basic.*", "BasicEmpty"},
      {{"Light", "Diffuse"}, "Basic.*", "BasicDiffuseLight"},  // any order
      {{"Diffuse", "Alpha"}, "Basic.*", "BasicDiffuseAlpha"},
      {{"Alpha", "Light", "Diffuse"}, "Basic.*", "BasicDiffuseAlphaLight"},
      {{"Diffuse", "Environment", "EnvironmentAlpha"}, "Basic.*", "BasicDiffuseEnvironmentAlpha"},
      {{"Diffuse", "Environment", "EnvironmentAlpha", "Specular", "Bump"},
       "Basic.*",
       "BasicDiffuseEnvironmentSpecularBumpAlpha"},  // the earlier of two equal conditions
      // Diffuse and DiffuseAlpha maps: a name given twice counts twice but is found once.
      {{"Diffuse", "Diffuse"}, "Basic.*", "BasicDiffuseAlpha"},
      // A diffuse-and-alpha map and a second diffuse map: the light shaft's additive draw.
      {{"Diffuse", "Diffuse2"}, "Basic.*", "BasicLightShaft"},
      {{"Diffuse", "Light", "Environment", "Projection"}, "Basic.*", nullptr},
      {{"Diffuse", "Bump"}, "Basic.*", "BasicDiffuseBumpOmni"},
      {{"Bump", "Diffuse", "Light"}, "Basic.*", "BasicDiffuseBumpLightmapOmni"},
      {{"Diffuse", "Environment", "Bump"}, "Basic.*", "BasicDiffuseEnvironmentBump"},  // before ...Frensel
      {{"Diffuse"}, "MatDiffMix.*", "MatDiffMix_Diffuse"},
      {{"Diffuse", "Light"}, "MatDiffMix.*", "MatDiffMix_DiffuseLight"},
      {{"Diffuse", "Diffuse2", "Light"}, "MatDiffMix.*", "MatDiffMix_TwoDiffuseLightNormalZMask"},
      {{"Diffuse", "Diffuse2", "Light"}, "Basic.*", nullptr},
      {{"Diffuse"}, "Basic", nullptr},  // the whole name must match
      {{"Depth"}, "Basic.*", nullptr},
      {{"Depth"}, ".*", "WaterDepth"},
      {{}, "Water.*", "WaterfallDepth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + std::string(" with ") + std::to_string(c.maps.size()) + " maps");
    Effect* effect = effects->FindMetaEffect(c.maps, c.pattern);
    // Compares only whether something was found. Past this line a non-null effect implies a
    // non-null expected name, so the comparison below never reads a null string.
    ASSERT_EQ(effect != nullptr, c.found != nullptr);
    if (effect) {
      EXPECT_EQ(effect->GetName(), c.found);
    }
  }
  // The depth effect is found by name whatever its condition, and is the same object each time.
  Effect* depth = effects->FindWaterDepthEffect();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->GetName(), "WaterDepth");
  // The same pointer, not merely an equal effect: the search by maps and the search by name share
  // one loaded object.
  EXPECT_EQ(effects->FindMetaEffect({"Depth"}, "Water.*"), depth);
}

TEST_F(BuiltInDocumentsTest, TheCyrillicDocumentIsReadInItsOwnEncoding) {
  Storage::IStorageFile* file = GetMainStorage()->OpenFile("DIFFUSELIGHT.XML");
  ASSERT_NE(file, nullptr);
  // Copies the bytes with an explicit length, so no terminator is needed. The copy must come
  // before ReleaseData, as the rest of the test reads the text after the file is closed.
  const std::string text(static_cast<const char*>(file->GetData(file->GetSize())), file->GetSize());
  file->ReleaseData();
  GetMainStorage()->CloseFile(file);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: nothing, not even a byte order mark, may precede the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0), 0u);

  // The description keeps its single-byte letters ("Диффузная" in windows-1251).
  TiXmlDocument document;
  EXPECT_TRUE(ParseXmlText(document, text.data(), text.size(), TIXML_DEFAULT_ENCODING));
  const TiXmlElement* description = document.RootElement()->FirstChildElement("Description");
  ASSERT_NE(description, nullptr);
  // Nine bytes for nine letters. Had the parser converted the text to UTF-8, each letter would
  // take two bytes and this sequence would not be found.
  EXPECT_NE(GetElementText(description).find("\xC4\xE8\xF4\xF4\xF3\xE7\xED\xE0\xFF"), std::string::npos);

  // The manager's index and the loader read it as any other document.
  Effect* effect = effects->FindMetaEffect({"Diffuse", "Light"}, "Basic.*");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetName(), "BasicDiffuseLight");
  // Asserted rather than expected, because the next line reads technique 0.
  ASSERT_EQ(effect->GetTechniqueCount(), 1);
  EXPECT_EQ(effect->GetTechnique(0).GetPassCount(), 1);
}

}  // namespace
