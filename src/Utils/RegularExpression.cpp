#include "RegularExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>

#include "Log.h"

namespace {

// Names and list lines take a few hundred steps; a pattern that backtracks without end reaches
// the step limit in a few hundredths of a second. Depth and heap bound the memory a match keeps
// for backtracking.
const uint32_t kMatchLimit = 1000000;
const uint32_t kDepthLimit = 10000;
const uint32_t kHeapLimitKiB = 32 * 1024;
// Longer patterns and texts are shown cut in log lines.
const size_t kShownLength = 200;

// ECMAScript's meaning where the two differ: "$" only at the very end, "." matches neither "\r"
// nor "\n", "\u" and "\x" take exactly four and two hex digits. Patterns cannot switch to UTF or
// split characters, and every name is taken byte by byte.
const uint32_t kCompileOptions =
    PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C;

struct CContexts {
  pcre2_compile_context* compile;
  pcre2_match_context* match;
};

// Made once and never freed: expressions may be matched during exit.
const CContexts& Contexts() {
  static const CContexts contexts = [] {
    CContexts made{pcre2_compile_context_create(nullptr), pcre2_match_context_create(nullptr)};
    pcre2_set_newline(made.compile, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_match_limit(made.match, kMatchLimit);
    pcre2_set_depth_limit(made.match, kDepthLimit);
    pcre2_set_heap_limit(made.match, kHeapLimitKiB);
    return made;
  }();
  return contexts;
}

// One match block per thread for matches that want no groups.
struct CWholeMatchData {
  pcre2_match_data* pData = pcre2_match_data_create(1, nullptr);
  ~CWholeMatchData() { pcre2_match_data_free(pData); }
};

std::string Shown(std::string_view text) {
  if (text.size() <= kShownLength) return std::string(text);
  return std::string(text.substr(0, kShownLength)) + "... (" + std::to_string(text.size()) + " characters)";
}

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof(buffer)) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct CRegularExpression::CCompiled {
  std::string text;
  pcre2_code* pCode = nullptr;
  std::atomic<bool> bExhausted{false};
  ~CCompiled() { pcre2_code_free(pCode); }
};

CRegularExpression::CRegularExpression(std::string_view pattern, unsigned flags)
    : m_pCompiled(std::make_shared<CCompiled>()) {
  m_pCompiled->text.assign(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  const uint32_t options = kCompileOptions | ((flags & kIgnoreCase) ? PCRE2_CASELESS : 0);
  m_pCompiled->pCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.empty() ? "" : pattern.data()),
                                     pattern.size(), options, &error, &offset, Contexts().compile);
  if (!m_pCompiled->pCode)
    LogPrintf(GetMainLog(), "Error: bad regular expression \"%s\": %s at offset %zu; it matches nothing.\n",
              Shown(pattern).c_str(), ErrorText(error).c_str(), (size_t)offset);
}

bool CRegularExpression::IsValid() const { return m_pCompiled && m_pCompiled->pCode; }

const std::string& CRegularExpression::GetText() const {
  static const std::string none;
  return m_pCompiled ? m_pCompiled->text : none;
}

bool CRegularExpression::IsExhausted() const { return m_pCompiled && m_pCompiled->bExhausted; }

bool CRegularExpression::Match(std::string_view subject) const {
  return Run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, nullptr);
}

bool CRegularExpression::Match(std::string_view subject, std::vector<std::string>& groups) const {
  std::vector<CGroup> found;
  groups.clear();
  if (!Run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, &found)) return false;
  for (const CGroup& group : found)
    groups.emplace_back(group.offset == std::string::npos ? std::string_view()
                                                          : subject.substr(group.offset, group.length));
  return true;
}

bool CRegularExpression::Search(std::string_view subject, size_t start, std::vector<CGroup>& groups) const {
  groups.clear();
  return start <= subject.size() && Run(subject, start, 0, &groups);
}

bool CRegularExpression::Run(std::string_view subject, size_t start, unsigned options,
                             std::vector<CGroup>* groups) const {
  if (!IsValid() || m_pCompiled->bExhausted) return false;
  const pcre2_code* code = m_pCompiled->pCode;
  static thread_local CWholeMatchData whole;
  pcre2_match_data* data = groups ? pcre2_match_data_create_from_pattern(code, nullptr) : whole.pData;
  if (!data) return false;
  const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data()),
                                 subject.size(), start, options, data, Contexts().match);
  if (result >= 0 && groups) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (uint32_t i = 0; i < pcre2_get_ovector_count(data); ++i) {
      const PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
      if (begin == PCRE2_UNSET)
        groups->push_back(CGroup{std::string::npos, 0});
      else
        groups->push_back(CGroup{begin, end > begin ? end - begin : 0});
    }
  }
  if (groups) pcre2_match_data_free(data);
  if (result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT ||
      result == PCRE2_ERROR_HEAPLIMIT) {
    if (!m_pCompiled->bExhausted.exchange(true))
      LogPrintf(GetMainLog(),
                "Error: regular expression \"%s\" gave up on a text of %zu characters (%s); it matches "
                "nothing from now on.\n",
                Shown(m_pCompiled->text).c_str(), subject.size(), ErrorText(result).c_str());
    return false;
  }
  if (result < 0 && result != PCRE2_ERROR_NOMATCH)
    LogPrintf(GetMainLog(), "Error: regular expression \"%s\" failed on a text of %zu characters: %s\n",
              Shown(m_pCompiled->text).c_str(), subject.size(), ErrorText(result).c_str());
  return result >= 0;
}
