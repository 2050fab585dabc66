/*
 * Runs text with embedded <lua> blocks through the same path the renderer's effect documents take,
 * and checks both the result and the log. A block's printed text replaces the block, the expanded
 * text can then be compiled as an effect, and the manager indexes effect files from the storage
 * and picks one by its maps and name. The main log, the main storage, the Lua text state and the
 * manager are global to the process, so the fixture resets them around each test. Blocks that
 * might never end are evaluated in a child process, which sends its result and its log back as one
 * string.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <lua.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EffectManager.h"
#include "Engine/Effect.h"
#include "Log.h"
#include "LuaEnvironment.h"
#include "LuaMetaText.h"
#include "Storage.h"
#include "Utils/tuning_test_log.h"
#include "support/bounded_child.h"

namespace {

// A fresh folder mounted into the main storage and made the current folder, a fresh manager and
// fresh Lua text state.
class LuaEffectTest : public ::testing::Test {
 protected:
  // The old manager goes before the storage is reset, because it may still hold files opened from
  // that storage. The folder also becomes the current directory, so a relative path used by a Lua
  // block would land in it.
  void SetUp() override {
    ResetMainLog();
    EffectManager::DestroyInstance();
    ResetLuaTextState();
    ResetMainStorage();
    folder = platform_testing::UseFreshRoot();
    SetCurrentDirectoryA(folder.c_str());
    disk.SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(&disk, true);
  }
  // The disk is a member of the fixture while the main storage is global, so it has to be taken
  // out before the fixture dies. The manager is destroyed before that, while the storage behind
  // its files still exists.
  void TearDown() override {
    EffectManager::DestroyInstance();
    GetMainStorage()->RemoveStorage(&disk);
    ResetMainStorage();
    ResetLuaTextState();
    ResetMainLog();
  }

  // Binary mode keeps the bytes as given; text mode on Windows would turn each \n into \r\n. The
  // stream is a temporary, so the file is flushed and closed when the statement ends and can be
  // read straight afterwards.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }

  // The text through a meta text in the manager's environment.
  std::string Evaluate(const std::string& text, const LuaVariableMap& variables = LuaVariableMap(),
                       std::set<std::string>* missing = nullptr) {
    // The order matters: environment, text, Split, then Update, which runs the blocks and returns
    // the variable names they read but the map lacked. The meta text is shared by the calls of one
    // test, so each call replaces the text of the one before.
    meta.SetEnvironment(EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment());
    meta.SetText(text.data(), text.size());
    meta.Split();
    const std::set<std::string> names = meta.Update(variables);
    // Assigned, not merged, so a later call with nothing missing empties the caller's set.
    if (missing) *missing = names;
    return meta.GetResult();
  }

  static std::string LogText() { return GetMainLog()->GetText(); }

  // Evaluate in a child process with a bound of its own, for blocks that never end unless the
  // budget stops them: the result and the log's text, or a failure when the bound passed, instead
  // of a program that hangs.
  std::pair<std::string, std::string> EvaluateBounded(const std::string& text) {
    // What the child logs stays in the child's own memory, so the log has to travel back with the
    // result; the parent's log shows none of it.
    const BoundedChildResult child = RunInBoundedChild(
        [&](int fd) {
          const std::string result = Evaluate(text);
          // The size comes first because the result may hold line breaks itself. A result of a[b]
          // is sent as 4, a line break, a[b] and then the log.
          WriteAll(fd, std::to_string(result.size()) + "\n" + result + LogText());
        },
        std::chrono::seconds(30));
    // The size is digits alone, so the first line break is the one that ends it, whatever the
    // result contains.
    const size_t split = child.output.find('\n');
    if (!child.ended || split == std::string::npos) {
      ADD_FAILURE() << child.Describe();
      return {};
    }
    const size_t size = std::stoul(child.output.substr(0, split));
    // For 4, a line break and a[b] the split is at 1: the result is the 4 characters from position
    // 2, and the log starts at position 6.
    return {child.output.substr(split + 1, size), child.output.substr(split + 1 + size)};
  }

  std::string folder;
  Storage::CDiskStorage disk;
  CLuaMetaText meta;
};

// ---- the meta text ----

TEST_F(LuaEffectTest, BlocksAreReplacedByWhatTheyPrint) {
  // The cases fix these rules: print adds neither separators nor a final line break, a lone \n
  // comes out as \r\n while \r\n is not doubled, a function defined in one block can be called in
  // the next, a table argument is logged and prints nothing, and an opening tag without its end
  // stays as plain text.
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"<a><lua>print('b')</lua></c>", "<a>b</c>"},
      {"x<lua>print('1')</lua>y<lua>print('2')</lua>", "x1y2"},
      {"<lua>print('w\\n')</lua>|<lua>print('v\\r\\n')</lua>", "w\r\n|v\r\n"},
      {"<lua>print(1, 2)</lua>", "12"},
      {"<lua>function F() return 'f' end</lua>-<lua>print(F())</lua>", "-f"},
      {"<lua>print('a') print({})</lua>.", "a."},
      {"open <lua> only", "open <lua> only"},
  };
  for (const auto& c : cases) EXPECT_EQ(Evaluate(c.text), c.result) << c.text;
  EXPECT_NE(LogText().find("incorrect argument"), std::string::npos);
}

TEST_F(LuaEffectTest, TextWithoutBlocksKeepsTheLuaState) {
  Evaluate("<lua>x = 1</lua>");
  // Taken after the first text has run, so the comparison below covers the plain text alone: the
  // same pointer means no new state was opened for it.
  lua_State* state = EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment()->GetState();
  EXPECT_EQ(Evaluate("plain\ntext"), "plain\ntext");
  EXPECT_EQ(EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment()->GetState(), state);
  EXPECT_TRUE(meta.IsUpdated());
  meta.ClearResult();
  EXPECT_FALSE(meta.IsUpdated());
}

TEST_F(LuaEffectTest, ErrorsAreLoggedWithTheBlockAndTheOtherBlocksRun) {
  // Lua compiles a whole chunk before running it, so the syntax error at the end also keeps
  // print('before') from running and the first brackets stay empty.
  EXPECT_EQ(Evaluate("[<lua>print('before') if then</lua>][<lua>print('after')</lua>]"), "[][after]");
  const std::string log = LogText();
  EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\nprint('before') if then\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error message: "), std::string::npos);
}

TEST_F(LuaEffectTest, VariablesReadTheMapAndMissingOnesAreReturned) {
  const int32_t power = 16;
  // The map holds pointers to the values, so the integers must outlive the update. The output
  // 1600boolean is 16, then 0 for the null pointer, 0 for the absent Index, and the type name
  // boolean for a key that is not a name.
  LuaVariableMap variables{{"SpecularPow", &power}, {"Empty", nullptr}};
  std::set<std::string> missing;
  EXPECT_EQ(Evaluate("<lua>print(Variable.SpecularPow, Variable.Empty, Variable.Index, type(Variable[true]))</lua>",
                     variables, &missing),
            "1600boolean");
  // A name that is in the map with a null pointer counts as known, so Empty is not returned
  // although it reads as 0 just like Index.
  EXPECT_EQ(missing, std::set<std::string>{"Index"});
  const int32_t index = 2;
  variables["Index"] = &index;
  EXPECT_EQ(Evaluate("<lua>print(Variable.Index)</lua>", variables, &missing), "2");
  EXPECT_TRUE(missing.empty());
}

TEST_F(LuaEffectTest, RequireLoadsEachMatchingLibraryOncePerUpdate) {
  // The library prints while it loads, which makes the number of loads visible: LlibO has one L
  // although the block requires Lib twice. The names in the blocks differ in case from the files
  // and still match them.
  Write("LIB.LUA", "print('L') function Lib() return 'lib' end");
  Write("OTHER.LUA", "print('O')");
  Write("BROKEN.LUA", "this is not lua");
  const char* text =
      "<lua>require('Lib') require('Lib') require('Nothing') print(Lib())</lua>"
      "<lua>require('Other.lua', 'Broken')</lua>";
  EXPECT_EQ(Evaluate(text), "LlibO");
  // The second update prints L and O again, so being loaded is remembered within an update and not
  // across updates.
  EXPECT_EQ(Evaluate(text), "LlibO");
  EXPECT_NE(LogText().find("Error LoadLuaLibraries in file 'BROKEN.LUA' = 1 \n"), std::string::npos) << LogText();
  EXPECT_EQ(Evaluate("<lua>require({})</lua>"), "");
  EXPECT_NE(LogText().find("incorrect argument"), std::string::npos);
}

TEST_F(LuaEffectTest, PrintToLogNamesTheSourceAndBlock) {
  EffectManager::GetInstance(GetMainStorage());
  lua_State* L = EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment()->GetState();
  SetCurrentSourceName("DIFFUSE.XML");
  // Run directly on the state, outside an update, so there is no current block and the log shows
  // -1.
  ASSERT_EQ(luaL_dostring(L, "PrintToLog('early')"), 0);
  // Blocks are counted from 0, so the second one logs as 1. Each argument of PrintToLog becomes a
  // message of its own.
  Evaluate("<lua></lua><lua>PrintToLog('one', 2)</lua>");
  const std::vector<std::string> lines = LogMessages();
  EXPECT_EQ(lines, (std::vector<std::string>{"DIFFUSE.XML(-1) - early \n", "DIFFUSE.XML(1) - one \n",
                                             "DIFFUSE.XML(1) - 2 \n"}));
}

// Documents come from loose folders too: their Lua reaches no file or process.
TEST_F(LuaEffectTest, BlocksRunSandboxed) {
  Write("secret.txt", "x");
  // The first two blocks fail and add nothing. The rest prints five times true, then number,
  // function, nil and nil: the os table is there with time, clock and date, but without getenv and
  // remove.
  EXPECT_EQ(Evaluate("<lua>os.execute('touch made')</lua>"
                     "<lua>dofile('secret.txt')</lua>"
                     "<lua>print(tostring(io == nil), tostring(package == nil), tostring(loadfile == nil))</lua>"
                     "<lua>print(tostring(debug == nil), tostring(os.time() > 0), type(os.clock()), type(os.date))</lua>"
                     "<lua>print(type(os.getenv), type(os.remove))</lua>"),
            "truetruetruetruetruenumberfunctionnilnil");
  const std::string log = LogText();
  EXPECT_NE(log.find("os.execute('touch made')"), std::string::npos);
  EXPECT_NE(log.find("dofile('secret.txt')"), std::string::npos);
  // The command would have created the file in the current directory, which SetUp made this
  // folder, so its absence here shows that the command did not run.
  EXPECT_FALSE(std::filesystem::exists(folder + "/made"));
}

// A block that never ends (a loop, or a string search), or loads bytecode, fails with a logged Lua
// error; the others run.
TEST_F(LuaEffectTest, EndlessOrBinaryBlockFailsWithLoggedError) {
  // A library is under the budget too, and its overrun also fails the block that requires it: that
  // is why print('c') leaves nothing in the result.
  Write("SPIN.LUA", "while true do end");
  const auto [result, log] =
      EvaluateBounded("<lua>print('a') while true do end</lua>[<lua>print('b')</lua>]"
                      "<lua>print(loadstring(string.dump(function() return 1 end)))</lua>"
                      "<lua>require('Spin') print('c')</lua>"
                      "<lua>print(string.find(string.rep('a', 3000), string.rep('.-', 12) .. 'b'))</lua>");
  // The a was printed before the loop began and is kept; the other failing blocks stop before they
  // print.
  EXPECT_EQ(result, "a[b]");
  EXPECT_NE(log.find("Error message: the chunk ran over 10000000 instructions"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\nprint(loadstring(string.dump"),
            std::string::npos);
  EXPECT_NE(log.find("Error LoadLuaLibraries in file 'SPIN.LUA' = 1 \n"), std::string::npos);
  EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\nrequire('Spin') print('c')"), std::string::npos);
  EXPECT_NE(log.find("Error message: [string \"block\"]:1: a string pattern ran over 10000000 instructions"),
            std::string::npos)
      << log;
}

// Effect blocks share the scene scripts' sandbox: a finalizer or an error handler that never ends,
// or a block that prints without end, fails with its logged error and the next block runs.
TEST_F(LuaEffectTest, HostileBlocksFailWithLoggedErrorAndTheNextRuns) {
  // In the last case s starts with 1024 characters and is doubled 11 times to 2097152. Two prints
  // reach 4194304 exactly, which is still allowed, and the third goes over. In the first case the
  // block fails at newproxy, before any finalizer can be set.
  const struct {
    const char* block;
    const char* message;
  } cases[] = {
      {"local p = newproxy(true) getmetatable(p).__gc = function() while true do end end",
       "attempt to call global 'newproxy' (a nil value)"},
      {"xpcall(function() while true do end end, function() while true do end end) print('x')",
       "the chunk ran over 10000000 instructions"},
      {"local s = ('x'):rep(2^10) for i = 1, 11 do s = s .. s end for i = 1, 3 do print(s) end",
       "printed text over 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    ResetMainLog();
    const auto [result, log] = EvaluateBounded(std::string("<lua>") + c.block + "</lua>[<lua>print('next')</lua>]");
    // What the runaway block printed up to the limit stays.
    EXPECT_LE(result.size(), (4u << 20) + 6);
    // Stops the test before the subtraction below, which would wrap around for a result shorter
    // than the 6 characters of [next].
    ASSERT_GE(result.size(), 6u);
    EXPECT_EQ(result.substr(result.size() - 6), "[next]");
    EXPECT_NE(log.find(std::string("Error CLuaMetaText::Update in block:\n") + c.block), std::string::npos) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

// Each question mark in the pattern is replaced, not just the first. The line ending cases cover a
// \n that follows a \r, two in a row, and one at the very start, which has no character before it.
TEST(LuaText, HelpersExpandAndConvert) {
  EXPECT_EQ(ExpandSearchPattern("?.lua", "BumpVS"), "BumpVS.lua");
  EXPECT_EQ(ExpandSearchPattern("?/?", "a"), "a/a");
  EXPECT_EQ(ConvertLineEndings("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
  EXPECT_EQ(ConvertLineEndings("\n"), "\r\n");
}

// ---- meta-effects ----

const char kMeta[] =
    "<Effect>\n<Name>BasicDiffuseBumpOmni</Name>\n<Condition>\n  <Texture>Diffuse</Texture>\n"
    "  <Texture>Bump</Texture>\n</Condition>\n<Technique><Name>T</Name><Pass>"
    "<RenderState State=\"AlphaRef\" Value=\"<lua>print(Variable.Ref)</lua>\"/></Pass></Technique>\n</Effect>";

TEST_F(LuaEffectTest, MetaEffectHeaderAndCompile) {
  // A text without a Lua block is not a meta-effect: Load returns false and leaves the earlier
  // name alone.
  Effect effect;
  effect.SetName("Before");
  const std::string plain = "<Effect><Name>Plain</Name></Effect>";
  EXPECT_FALSE(effect.Load(plain.data(), plain.size()));
  EXPECT_EQ(effect.GetName(), "Before");
  EXPECT_FALSE(effect.IsMeta());

  // The text is an array, so sizeof gives its length including the final zero byte, which is not
  // part of the document.
  ASSERT_TRUE(effect.Load(kMeta, sizeof(kMeta) - 1));
  EXPECT_EQ(effect.GetName(), "BasicDiffuseBumpOmni");
  EXPECT_TRUE(effect.IsMeta());
  EXPECT_EQ(effect.GetTechniqueCount(), 0);
  EXPECT_TRUE(effect.GetConditions().empty());  // the Condition block spans several lines

  effect.GetMetaText().SetEnvironment(EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment());
  const int32_t ref = 0x40;
  // Update produces the expanded text that Compile parses, so it has to come first, and the
  // environment must be set before either. Until then the effect knows no more than its header.
  effect.GetMetaText().Update({{"Ref", &ref}});
  effect.Compile();
  EXPECT_TRUE(effect.IsCompiled());
  ASSERT_EQ(effect.GetTechniqueCount(), 1);
  // The block prints the number in decimal, so the attribute reads 64 and is parsed back to 0x40.
  EXPECT_EQ(effect.GetTechnique(0).GetPass(0).m_RenderStates.at(0).m_pVariable->m_dwValue, 0x40u);
  std::vector<std::string> maps;
  // The maps come from the compiled document now, where a Condition block over several lines is
  // read in full.
  effect.GetConditionMaps(maps);
  EXPECT_EQ(maps, (std::vector<std::string>{"Diffuse", "Bump"}));
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(LuaEffectTest, MetaEffectHeaderForms) {
  // The header is scanned from the raw text, and these cases show its limits: a name broken over
  // lines or mixed with an XML comment is left empty, the first of two names wins without a
  // message, and a second Condition block is reported and ignored.
  const struct {
    const char* text;
    const char* name;
    std::vector<std::string> conditions;
    const char* message;
  } cases[] = {
      {"<lua></lua><Name>\nSplit\n</Name>", "", {}, nullptr},
      {"<lua></lua><Name>A</Name><Name>B</Name><Condition><Texture>X</Texture></Condition>"
       "<Condition><Texture>Y</Texture></Condition>",
       "A", {"X"}, "Error: second Condition block in meta effect \n"},
      {"<Name><!-- c -->N</Name><lua></lua><Condition><Texture Type=\"Cube\">Env</Texture></Condition>", "", {"Env"},
       nullptr},
  };
  for (const auto& c : cases) {
    ResetMainLog();
    Effect effect;
    ASSERT_TRUE(effect.Load(c.text, std::strlen(c.text)));
    EXPECT_EQ(effect.GetName(), c.name) << c.text;
    std::vector<std::string> maps;
    effect.GetConditionMaps(maps);
    EXPECT_EQ(maps, c.conditions) << c.text;
    EXPECT_EQ(LogMessages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
  Effect effect;
  const std::string technique = "<lua></lua><Technique>x</Technique>";
  effect.Load(technique.data(), technique.size());
  // Calls the header reader directly with a block name it does not handle. The exact comparison
  // below needs an empty log, which holds because the last case above expects no messages.
  LoadMetaEffect(&effect, "Technique");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Error: unknown block name 'Technique' in meta effect \n"});
}

TEST_F(LuaEffectTest, CompileWithoutStaticVariables) {
  Effect effect;
  const std::string text =
      "<Condition><Texture>Old</Texture></Condition>"
      "<lua>print('<Effect><Name>Made</Name><Condition><Texture>New</Texture></Condition>"
      "<Technique><Pass/></Technique></Effect>')</lua>";
  effect.Load(text.data(), text.size());
  // Loading sees just the raw text, so the condition in front of the Lua block is the one found at
  // this point.
  ASSERT_EQ(effect.GetConditions().size(), 1u);
  EXPECT_EQ(effect.GetConditions()[0].m_MapName, "Old");
  effect.GetMetaText().SetEnvironment(EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment());
  MakeMetaEffectWithoutStaticVariables(&effect);
  EXPECT_TRUE(effect.IsCompiled());
  EXPECT_EQ(effect.GetName(), "Made");
  EXPECT_EQ(effect.GetTechniqueCount(), 1);
  // Still one condition: those of the compiled Effect element replace what the header scan had
  // found, instead of being added to it.
  ASSERT_EQ(effect.GetConditions().size(), 1u);
  EXPECT_EQ(effect.GetConditions()[0].m_MapName, "New");

  // A text without an Effect element compiles to no techniques and no message; a read variable
  // that the values lack is reported.
  ResetMainLog();  // the printed text's Condition was a second block of the raw text
  // Reading X without a value does not stop the compilation; it is reported once and the effect
  // still counts as compiled.
  Effect empty;
  const std::string none = "<lua>print(Variable.X)</lua>";
  empty.Load(none.data(), none.size());
  empty.GetMetaText().SetEnvironment(EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment());
  MakeMetaEffectWithoutStaticVariables(&empty);
  EXPECT_TRUE(empty.IsCompiled());
  EXPECT_EQ(empty.GetTechniqueCount(), 0);
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{"Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"});
}

// ---- the manager ----

std::string Document(const std::string& name, const std::vector<std::string>& maps,
                     const std::string& extra = std::string()) {
  // Names go into the XML unescaped and duplicate maps are kept, which the matching tests rely on.
  // An empty list gives an empty Condition element, and the extra text lands inside the single
  // pass.
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& map : maps) text += "<Texture>" + map + "</Texture>";
  return text + "</Condition><Technique><Name>T</Name><Pass>" + extra + "</Pass></Technique></Effect>";
}

// The test makes no call to register it: constructing one while the manager exists is enough for
// the names to arrive.
class Recorder : public EffectUpdateObserver {
 public:
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override { names.push_back(pEffect->GetName()); }
  std::vector<std::string> names;
};

// A manager still holding its effect files when the process ends closes them while the storage
// they came from is still there.
TEST_F(LuaEffectTest, ManagerLeftAtExitClosesItsFilesBeforeTheStorageGoes) {
  Write("A_DIFFUSE.XML", Document("BasicDiffuse", {"Diffuse"}));
  // The statement runs in a child process. std::exit destroys static objects but not the fixture,
  // and TearDown does not run there, so the manager is still alive when the static objects go.
  // Exit code 2 tells a failed indexing apart from a crash during exit.
  EXPECT_EXIT(
      {
        EffectManager::GetInstance(GetMainStorage())->FindMetaEffect({"Diffuse"}, "Basic.*");
        std::exit(EffectManager::PeekInstance()->GetEffectFiles().size() == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LuaEffectTest, ManagerChoosesEffectsByMapsPatternAndSet) {
  // The leading letters fix the order of the index, and the first match in that order is taken.
  // That decides between B_BUMP.XML and C_BUMP2.XML, which have the same maps in a different
  // order.
  Write("A_DIFFUSE.XML", Document("BasicDiffuse", {"Diffuse"}));
  Write("B_BUMP.XML", Document("BasicDiffuseBump", {"Diffuse", "Bump"}));
  Write("C_BUMP2.XML", Document("BasicDiffuseBumpLater", {"Bump", "Diffuse"}));
  Write("D_EMPTY.XML", Document("BasicEmpty", {}));
  Write("E_TWICE.XML", Document("BasicTwice", {"Diffuse", "Diffuse"}));
  Write("F_SET.XML", Document("Night.BasicDiffuse", {"Diffuse"}));
  Write("G_DEPTH.XML", Document("WaterDepth", {"Depth"}));
  Write("H_MIX.XML", Document("MatDiffMix_Diffuse", {"Diffuse"}));
  Write("notes.txt", "not an effect");
  EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
  // A search without a match returns null, turned into text here so that the cases can compare
  // plain strings.
  auto name = [&](const std::vector<std::string>& maps, const std::string& pattern) {
    Effect* effect = manager->FindMetaEffect(maps, pattern);
    return effect ? effect->GetName() : std::string("(none)");
  };
  ASSERT_EQ(manager->GetEffectFiles().size(), 0u);  // indexed on first search
  EXPECT_EQ(name({"Bump", "Diffuse"}, "Basic.*"), "BasicDiffuseBump");
  // Nine files were written and eight are indexed: notes.txt is left out.
  ASSERT_EQ(manager->GetEffectFiles().size(), 8u);
  EXPECT_EQ(manager->GetEffectFiles()[0]->m_FileName, "A_DIFFUSE.XML");
  // The pattern has to match the whole name, so Basic alone finds nothing, and a pattern that is
  // no valid expression finds nothing instead of throwing. An empty map list matches just the
  // effect without maps.
  const struct {
    std::vector<std::string> maps;
    const char* pattern;
    const char* found;
  } cases[] = {
      {{"Diffuse"}, "Basic.*", "BasicDiffuse"},
      {{}, "Basic.*", "BasicEmpty"},
      {{"Diffuse", "Bump", "Light"}, "Basic.*", "(none)"},
      // Counts must agree, duplicates are not merged: Diffuse twice matches Diffuse and Bump first.
      {{"Diffuse", "Diffuse"}, "Basic.*", "BasicDiffuseBump"},
      {{"Diffuse", "Diffuse"}, "BasicT.*", "BasicTwice"},
      {{"Diffuse"}, "Basic", "(none)"},
      {{"Diffuse"}, "MatDiffMix.*", "MatDiffMix_Diffuse"},
      {{"Depth"}, "Water.*", "WaterDepth"},
      {{"Diffuse"}, "[", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(name(c.maps, c.pattern), c.found) << c.pattern;
  EXPECT_EQ(manager->FindWaterDepthEffect()->GetName(), "WaterDepth");

  // With a set name, an effect called Night. plus the matching name is preferred. There is none
  // for Diffuse with Bump or for the water depth, so those searches fall back to the plain names.
  manager->SetMaterialSetName("Night");
  EXPECT_EQ(name({"Diffuse"}, "Basic.*"), "Night.BasicDiffuse");
  EXPECT_EQ(name({"Diffuse", "Bump"}, "Basic.*"), "BasicDiffuseBump");
  EXPECT_EQ(manager->FindWaterDepthEffect()->GetName(), "WaterDepth");
  // The same effect object every time.
  EXPECT_EQ(manager->FindMetaEffect({"Depth"}, ".*"), manager->FindWaterDepthEffect());
}

// Long names from documents, their Lua and effect files reach the matcher whole: no stack
// overflow, the sound result.
TEST_F(LuaEffectTest, LongNamesFromDocumentsMatchWithoutOverflow) {
  const std::string longName(50000, 'n');
  const std::string header = "<lua></lua><Name>" + longName + "</Name>";
  Effect effect;
  ASSERT_TRUE(effect.Load(header.data(), header.size()));
  EXPECT_EQ(effect.GetName(), longName);

  // A library name too long for a pattern is logged and loads nothing.
  EXPECT_EQ(Evaluate("<lua>require(string.rep('a', 100000)) print('after')</lua>"), "after");
  // The count is the 100000 letters of the name plus four characters that the search adds to it.
  EXPECT_NE(LogText().find("(100004 characters)\": regular expression is too large"), std::string::npos);
  // Emptied so that the final check for errors sees just what the manager's search logs.
  ResetMainLog();

  // Here the long text is the name being matched and the pattern is short, so the search succeeds
  // where the long pattern above was refused.
  const std::string effectName = "Basic" + std::string(100000, 'x');
  Write("LONG.XML", Document(effectName, {"Diffuse"}));
  Effect* found = EffectManager::GetInstance(GetMainStorage())->FindMetaEffect({"Diffuse"}, "Basic.*");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetName(), effectName);
  EXPECT_EQ(LogText().find("Error"), std::string::npos) << LogText().substr(0, 400);
}

TEST_F(LuaEffectTest, ManagerLogsPlainDocumentMessagesAndCachesCompiledCopies) {
  // An unknown render state is a message, not a failure: the effect is still found and usable.
  Write("BAD.XML", Document("Bad", {"Diffuse"}, "<RenderState State=\"Nope\" Value=\"1\"/>"));
  EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
  Effect* effect = manager->FindMetaEffect({"Diffuse"}, "Bad");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetFileName(), "BAD.XML");
  const std::vector<std::string> lines = LogMessages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Messages on load effect file BAD.XML:\n");
  // rfind from position 0 tests for a prefix; the list of expected names that follows it is left
  // unchecked.
  EXPECT_EQ(lines[1].rfind("Error: Find: Nope; expected: ", 0), 0u);

  // The cache key is the file name together with the variable values, so a difference in either
  // one misses. The cache hands out a copy of its own, not the effect passed in.
  manager->AddCompiledEffect("BAD.XML", {{"Ref", 1}}, *effect);
  EXPECT_NE(manager->FindCompiledEffect("BAD.XML", {{"Ref", 1}}), nullptr);
  EXPECT_NE(manager->FindCompiledEffect("BAD.XML", {{"Ref", 1}}), effect);
  EXPECT_EQ(manager->FindCompiledEffect("BAD.XML", {{"Ref", 2}}), nullptr);
  EXPECT_EQ(manager->FindCompiledEffect("OTHER.XML", {{"Ref", 1}}), nullptr);

  std::shared_ptr<Effect> byName = manager->LoadEffectByName("BAD.XML");
  ASSERT_NE(byName, nullptr);
  EXPECT_NE(byName.get(), effect);
  EXPECT_EQ(byName->GetTechniqueCount(), 1);
  // A missing file gives an empty effect instead of null, which is why the result is used here
  // without a check.
  EXPECT_EQ(manager->LoadEffectByName("MISSING.XML")->GetTechniqueCount(), 0);
}

TEST_F(LuaEffectTest, ChangedLooseFileIsReadAgainAndObserversAreTold) {
  Write("WATER.XML", Document("WaterDepth", {"Depth"}));
  Write("STILL.XML", Document("Still", {}));
  EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
  Recorder recorder;
  // The first search builds the index, so there are loaded files for CheckForUpdates to compare.
  Effect* first = manager->FindWaterDepthEffect();
  ASSERT_NE(first, nullptr);
  // Stored under the file that changes later, to show that an unchanged check keeps the compiled
  // copy and a reload drops it.
  manager->AddCompiledEffect("WATER.XML", {}, *first);

  manager->CheckForUpdates();
  EXPECT_TRUE(recorder.names.empty());
  EXPECT_EQ(manager->GetCompiledEffectCount(), 1u);

  Write("WATER.XML", Document("WaterDepth", {"Depth"}, "<RenderState State=\"FogEnable\" Value=\"True\"/>"));
  // The rewrite may come so soon after the first write that both get the same time stamp. Moving
  // it an hour ahead makes the change certain to be seen.
  std::filesystem::last_write_time(folder + "/WATER.XML",
                                   std::filesystem::last_write_time(folder + "/WATER.XML") + std::chrono::hours(1));
  manager->CheckForUpdates();
  // STILL.XML did not change, so its effect is not announced.
  EXPECT_EQ(recorder.names, std::vector<std::string>{"WaterDepth"});
  EXPECT_EQ(manager->GetCompiledEffectCount(), 0u);
  EXPECT_NE(LogText().find("Update effect file: WaterDepth\n"), std::string::npos);
  // Searched for again instead of using the first pointer, since the reload may have replaced that
  // object. The one render state comes from the new text.
  Effect* second = manager->FindWaterDepthEffect();
  EXPECT_EQ(second->GetTechnique(0).GetPass(0).m_RenderStates.size(), 1u);

  // A destroyed manager starts afresh, indexing again on its first search.
  EffectManager::DestroyInstance();
  // The old manager pointer is dangling after DestroyInstance, so a new one has to be fetched.
  EffectManager* fresh = EffectManager::GetInstance(GetMainStorage());
  EXPECT_TRUE(fresh->GetEffectFiles().empty());
  EXPECT_NE(fresh->FindWaterDepthEffect(), nullptr);
}

}  // namespace
