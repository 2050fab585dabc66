#include "LuaMetaText.h"

#include <algorithm>

#include "RegularExpression.h"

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
    // Plain tags: the shortest text between an open tag and the next close tag, found directly.
    for (size_t open; (open = m_Text.find(m_OpenTag, done)) != std::string::npos;) {
      const size_t code = open + m_OpenTag.size();
      const size_t close = m_Text.find(m_CloseTag, code);
      if (close == std::string::npos) break;
      addBlock(open, close + m_CloseTag.size() - open, m_Text.substr(code, close - code));
    }
  } else {
    // The tags are the effect author's own patterns and go in unescaped.
    const CRegularExpression block("(?:" + m_OpenTag + ")([\\s\\S]*?)(?:" + m_CloseTag + ")");
    std::vector<CRegularExpression::CGroup> groups;
    for (size_t from = 0; from <= m_Text.size() && block.Search(m_Text, from, groups);) {
      // Tags that unbalance the groups can leave the code group unset: no code.
      const CRegularExpression::CGroup& code = groups[1];
      addBlock(groups[0].offset, groups[0].length,
               code.offset == std::string::npos ? std::string() : m_Text.substr(code.offset, code.length));
      // An empty match moves on by one character.
      from = groups[0].offset + std::max<size_t>(groups[0].length, 1);
    }
  }
  if (done < m_Text.size()) {
    m_Order.push_back({false, m_PlainParts.size()});
    m_PlainParts.push_back(m_Text.substr(done));
  }
}
