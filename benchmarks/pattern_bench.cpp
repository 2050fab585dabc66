// Matching the garden's object lists and name patterns: the regular expression wrapper against
// the standard library's ECMAScript engine that it replaced, on the same lines and names.
#include <benchmark/benchmark.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "RegularExpression.h"

namespace {

std::vector<std::string> ListLines() {
  std::vector<std::string> lines;
  for (const char* file :
       {"/leaves/Leaves.txt", "/water/UnderwaterObjects.txt", "/water/AbovewaterObjects.txt"}) {
    std::ifstream in(std::string(RESOURCES_DIR) + file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '[') lines.push_back(line);
    }
  }
  return lines;
}

// A scene's worth of names: the lists' plain names, numbered variants and other objects.
std::vector<std::string> ObjectNames() {
  std::vector<std::string> names;
  for (const std::string& line : ListLines()) {
    if (line.find('*') != std::string::npos) continue;
    names.push_back(line);
    names.push_back(line + "_lod1");
  }
  for (int i = 0; i < 200; ++i) names.push_back("Grass_patch" + std::to_string(i));
  for (int i = 0; i < 20; ++i) names.push_back("Vellin_leaves" + std::to_string(10 + i));
  return names;
}

// Patterns the code keeps and matches name by name (effect names, mesh patterns, tuning aliases).
const char* const kKeptPatterns[] = {"Basic.*", "MatDiffMix.*", ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)",
                                     "Vellin_leaves.*", "River_bank.*"};

// Each list line compiled once and matched against every name, as loading a list does.
void BM_ObjectListLines(benchmark::State& state) {
  const std::vector<std::string> lines = ListLines(), names = ObjectNames();
  const bool library = state.range(0) != 0;
  size_t matched = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      if (library) {
        const std::regex expression(line, std::regex::ECMAScript);
        for (const std::string& name : names) matched += std::regex_match(name, expression);
      } else {
        const CRegularExpression expression(line);
        for (const std::string& name : names) matched += expression.Match(name);
      }
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetLabel(library ? "std::regex" : "CRegularExpression");
  state.SetItemsProcessed(state.iterations() * lines.size() * names.size());
}
BENCHMARK(BM_ObjectListLines)->Arg(1)->Arg(0);

// Kept, compiled patterns matched against every name.
void BM_KeptObjectPatterns(benchmark::State& state) {
  const std::vector<std::string> names = ObjectNames();
  const bool library = state.range(0) != 0;
  std::vector<std::regex> standard;
  std::vector<CRegularExpression> wrapped;
  for (const char* pattern : kKeptPatterns) {
    standard.emplace_back(pattern, std::regex::ECMAScript);
    wrapped.emplace_back(pattern);
  }
  size_t matched = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      if (library) {
        for (const std::regex& pattern : standard) matched += std::regex_match(name, pattern);
      } else {
        for (const CRegularExpression& pattern : wrapped) matched += pattern.Match(name);
      }
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetLabel(library ? "std::regex" : "CRegularExpression");
  state.SetItemsProcessed(state.iterations() * names.size() * std::size(kKeptPatterns));
}
BENCHMARK(BM_KeptObjectPatterns)->Arg(1)->Arg(0);

}  // namespace
