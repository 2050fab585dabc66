// Regular expressions on outside text (list files, object and file name patterns, effect names,
// the command line): ECMAScript meaning, compiled once, and bounded in work and memory, so a long
// name or a backtracking pattern ends as a failed match instead of a stack overflow or a hang.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CRegularExpression {
 public:
  static constexpr unsigned kIgnoreCase = 1;  // flags
  // Where one group matched; an unset group has offset npos and length 0.
  struct CGroup {
    size_t offset;
    size_t length;
  };

  // Matches nothing.
  CRegularExpression() = default;
  // A pattern that does not compile is logged with its text and the reason, and matches nothing.
  explicit CRegularExpression(std::string_view pattern, unsigned flags = 0);

  bool IsValid() const;
  const std::string& GetText() const;

  // The whole subject matches.
  bool Match(std::string_view subject) const;
  // The whole subject matches; groups receives each group's text, the whole match first (an
  // unset group is empty).
  bool Match(std::string_view subject, std::vector<std::string>& groups) const;
  // The first match that starts at or after start; groups receives where each group matched.
  bool Search(std::string_view subject, size_t start, std::vector<CGroup>& groups) const;

  // True once a match ran out of the step or depth limit. That match was logged and failed, and
  // the expression matches nothing from then on: a pattern that backtracks that far on one name
  // would cost the same on every other.
  bool IsExhausted() const;

 private:
  struct CCompiled;
  bool Run(std::string_view subject, size_t start, unsigned options, std::vector<CGroup>* groups) const;

  std::shared_ptr<CCompiled> m_pCompiled;  // copies share the code and the exhausted state
};
