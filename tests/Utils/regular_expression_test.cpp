#include "RegularExpression.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"

namespace {

class RegularExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMainLog(); }
  void TearDown() override { ResetMainLog(); }
  static std::string LogText() { return GetMainLog()->GetText(); }
};

// Where ECMAScript and the library's own defaults part ways, and what names need.
TEST_F(RegularExpressionTest, WholeNameMatchesKeepTheirEcmaScriptMeaning) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  } cases[] = {
      {"Vellin_leaves.*", "Vellin_leaves10", true},
      {"Vellin_leaves.*", "xVellin_leaves10", false},  // the whole name, not a part
      {"Bridge01", "Bridge012", false},
      {"a|ab", "ab", true},    // another alternative when the first leaves text over
      {"a.c", "a\nc", false},  // "." matches no line end
      {"a.c", "a\rc", false},
      {"a[^x]c", "a\nc", true},  // a negated class does
      {"ab$", "ab\n", false},    // "$" only at the very end
      {"\\d+,\\d+", "12,345", true},
      {"\\w+\\s\\w+", "Rock 01", true},
      {"\\x41\\u0042", "AB", true},  // two and four hex digits
      {"(a+)\\1", "aaaa", true},
      {"(?:ab)+(?=c)c", "ababc", true},
      {"river_bank.*", "River_bank02", false},  // case counts
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    EXPECT_EQ(CRegularExpression(c.pattern).Match(c.subject), c.matches);
  }
  EXPECT_TRUE(CRegularExpression("river_bank.*", CRegularExpression::kIgnoreCase).Match("River_bank02"));
  EXPECT_EQ(LogText(), "");
}

TEST_F(RegularExpressionTest, GroupsAndSearchesReportWhatMatched) {
  std::vector<std::string> groups;
  ASSERT_TRUE(CRegularExpression("(a+)(b*)(x)?").Match("aab", groups));
  EXPECT_EQ(groups, (std::vector<std::string>{"aab", "aa", "b", ""}));
  EXPECT_FALSE(CRegularExpression("(a+)").Match("ab", groups));
  EXPECT_TRUE(groups.empty());

  std::vector<CRegularExpression::CGroup> found;
  const CRegularExpression numbers("(\\d+),(\\d+)");
  ASSERT_TRUE(numbers.Search("x 12,3 y 4,5", 0, found));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].offset, 2u);
  EXPECT_EQ(found[0].length, 4u);
  EXPECT_EQ(found[2].offset, 5u);
  ASSERT_TRUE(numbers.Search("x 12,3 y 4,5", 6, found));
  EXPECT_EQ(found[0].offset, 9u);
  EXPECT_FALSE(numbers.Search("x 12,3 y 4,5", 12, found));
  EXPECT_FALSE(numbers.Search("x", 5, found));  // a start past the end finds nothing
}

TEST_F(RegularExpressionTest, BadPatternIsLoggedWithItsTextAndMatchesNothing) {
  const char* const bad[] = {"Bri(dge", "[", "a****************", "(?<n>a)\\k<m>"};
  for (const char* pattern : bad) {
    SCOPED_TRACE(pattern);
    ResetMainLog();
    const CRegularExpression expression(pattern);
    EXPECT_FALSE(expression.IsValid());
    EXPECT_FALSE(expression.Match(pattern));
    EXPECT_FALSE(expression.Match(""));
    std::vector<CRegularExpression::CGroup> groups;
    EXPECT_FALSE(expression.Search(pattern, 0, groups));
    EXPECT_NE(LogText().find(std::string("Error: bad regular expression \"") + pattern + "\""),
              std::string::npos)
        << LogText();
  }
  EXPECT_FALSE(CRegularExpression().Match(""));  // an expression never given a pattern
}

// Backtracking without end stops at the step limit: a failed match and one log line, and the
// expression matches nothing after that (no timing here: the limit is what ends it).
TEST_F(RegularExpressionTest, BacktrackingPatternEndsAsFailedMatchWithLogLine) {
  const CRegularExpression expression("(.*.*)*z");
  const std::string name = "z" + std::string(40, 'a');
  EXPECT_FALSE(expression.Match(name));
  EXPECT_TRUE(expression.IsExhausted());
  EXPECT_NE(LogText().find("Error: regular expression \"(.*.*)*z\" gave up on a text of 41 characters"),
            std::string::npos)
      << LogText();
  EXPECT_FALSE(expression.Match("z"));
  const CRegularExpression copy = expression;
  EXPECT_TRUE(copy.IsExhausted());
  EXPECT_EQ(LogText().find("gave up", LogText().find("gave up") + 1), std::string::npos);  // said once
}

// Long outside texts run through the heap-based matcher: no stack overflow on any of them. A
// pattern too long to compile is a bad pattern, logged cut.
TEST_F(RegularExpressionTest, LongTextsMatchAndOverlongPatternsAreRefused) {
  const std::string name = "Basic" + std::string(100000, 'x');
  EXPECT_TRUE(CRegularExpression("Basic.*").Match(name));
  const std::string require(100000, 'a');
  EXPECT_FALSE(CRegularExpression(require + ".lua", CRegularExpression::kIgnoreCase).Match(require + ".LUA"));
  EXPECT_NE(LogText().find("Error: bad regular expression \"aaaa"), std::string::npos);
  EXPECT_NE(LogText().find("... (100004 characters)\": regular expression is too large"), std::string::npos);
  ResetMainLog();
  std::vector<CRegularExpression::CGroup> groups;
  const std::string line = "/TESTINGMODE=" + std::string(25000, '7') + ",1,1";
  ASSERT_TRUE(CRegularExpression("/TESTINGMODE=(\\d+),(\\d+),(\\d+)").Search(line, 0, groups));
  EXPECT_EQ(groups[1].length, 25000u);
  const std::string block = "<%" + std::string(120000, 'q') + "%>";
  ASSERT_TRUE(CRegularExpression("(?:<%)([\\s\\S]*?)(?:%>)").Search(block, 0, groups));
  EXPECT_EQ(groups[1].length, 120000u);
  EXPECT_EQ(LogText(), "");
}

// ---- the built-in patterns against the names the garden uses, each compared with the standard
// library's ECMAScript engine ----

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

TEST_F(RegularExpressionTest, BuiltInPatternsMatchTheGardensNamesAsEcmaScriptDoes) {
  const std::string root = GARDEN_RESOURCES_DIR;
  const std::vector<std::string> leaves = ReadLines(root + "/leaves/Leaves.txt");
  const std::vector<std::string> under = ReadLines(root + "/water/UnderwaterObjects.txt");
  const std::vector<std::string> above = ReadLines(root + "/water/AbovewaterObjects.txt");
  ASSERT_FALSE(leaves.empty());
  ASSERT_FALSE(under.empty());

  // Object names: every literal line of the lists, and a few more of the same families.
  std::vector<std::string> names = {"Vellin_leaves02", "River_bank04", "Bamboo01", "Cylinder01"};
  // Effect names from the effect documents, file names of the built-in folders, tuning names.
  for (const std::string& file : FolderNames(root + "/effects")) {
    names.push_back(file);
    std::ifstream in(root + "/effects/" + file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    const size_t open = body.find("<Name>"), close = body.find("</Name>");
    if (open != std::string::npos && close > open) names.push_back(body.substr(open + 6, close - open - 6));
  }
  for (const std::string& file : FolderNames(root + "/lua")) names.push_back(file);
  for (const std::string& line : ReadLines(root + "/ControlFile.txt"))
    if (line[0] != ';') names.push_back(line.substr(line[0] == '#', line.find(' ') - (line[0] == '#')));
  names.push_back("Garden.Materials.Bump_Rock01_2.Height.Scale");
  names.push_back("Garden.Materials.bump_Stone_wall02_mat.Strength");

  struct Pattern {
    std::string text;
    bool ignoreCase;
  };
  std::vector<Pattern> patterns = {{".*", false},
                                   {"Basic.*", false},
                                   {"MatDiffMix.*", false},
                                   {".*\\.xml", true},
                                   {".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", false}};
  for (const std::vector<std::string>* list : {&leaves, &under, &above})
    for (const std::string& line : *list) {
      if (line[0] == '[') continue;  // a section
      patterns.push_back({line, false});
      if (line.find('*') == std::string::npos) names.push_back(line);
    }
  // "require" names of the built-in Lua libraries as the search patterns "?.lua" and "?" make them.
  for (const std::string& file : FolderNames(root + "/lua")) {
    const std::string library = file.substr(0, file.rfind('.'));
    patterns.push_back({library + ".lua", true});
  }

  size_t matched = 0;
  for (const Pattern& pattern : patterns) {
    const CRegularExpression expression(pattern.text,
                                        pattern.ignoreCase ? CRegularExpression::kIgnoreCase : 0);
    const std::regex reference(pattern.text, pattern.ignoreCase ? std::regex::ECMAScript | std::regex::icase
                                                                : std::regex::ECMAScript);
    size_t patternMatches = 0;
    for (const std::string& name : names) {
      std::vector<std::string> groups;
      std::smatch expected;
      const bool matches = std::regex_match(name, expected, reference);
      ASSERT_EQ(expression.Match(name, groups), matches) << pattern.text << " on " << name;
      if (!matches) continue;
      ++patternMatches;
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(groups.at(i), expected.str(i)) << pattern.text;
    }
    EXPECT_GT(patternMatches, 0u) << pattern.text << " matches none of the garden's names";
    matched += patternMatches;
  }
  EXPECT_GT(matched, patterns.size());
  EXPECT_EQ(LogText(), "");
}

}  // namespace
