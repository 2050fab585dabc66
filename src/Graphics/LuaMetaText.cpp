#include "LuaMetaText.h"

#include <regex>

namespace {

bool IsLiteral(const std::string& tag) {
  return tag.find_first_of("\\^$.|?*+()[]{}") == std::string::npos;
}

}  // namespace

void CLuaMetaText::Split() {
  m_PlainParts.clear();
  m_Blocks.clear();
  m_Order.clear();
  size_t done = 0;
  auto addBlock = [&](size_t start, size_t length, std::string code) {
    if (start > done) {
      m_Order.push_back({false, m_PlainParts.size()});
      m_PlainParts.push_back(m_Text.substr(done, start - done));
    }
    m_Order.push_back({true, m_Blocks.size()});
    m_Blocks.push_back({std::move(code), std::string()});
    done = start + length;
  };
  if (IsLiteral(m_OpenTag) && IsLiteral(m_CloseTag) && !m_OpenTag.empty() && !m_CloseTag.empty()) {
    // Plain tags: the shortest text between an open tag and the next close tag, searched directly
    // (the library's regular expressions recurse once per character of a long block).
    for (size_t open; (open = m_Text.find(m_OpenTag, done)) != std::string::npos;) {
      const size_t code = open + m_OpenTag.size();
      const size_t close = m_Text.find(m_CloseTag, code);
      if (close == std::string::npos) break;
      addBlock(open, close + m_CloseTag.size() - open, m_Text.substr(code, close - code));
    }
  } else {
    // The tags are the effect author's own patterns and go in unescaped.
    const std::regex block("(" + m_OpenTag + ")([\\s\\S]*?)(" + m_CloseTag + ")");
    for (std::sregex_iterator it(m_Text.begin(), m_Text.end(), block), end; it != end; ++it)
      addBlock(static_cast<size_t>(it->position(0)), static_cast<size_t>(it->length(0)), it->str(2));
  }
  if (done < m_Text.size()) {
    m_Order.push_back({false, m_PlainParts.size()});
    m_PlainParts.push_back(m_Text.substr(done));
  }
}
