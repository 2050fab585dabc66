// Effect text with Lua blocks between tags: the blocks run and are replaced by what they print.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "LuaEnvironment.h"

class CLuaMetaText {
 public:
  struct LuaBlock {
    std::string m_Code;
    std::string m_Output;
  };
  struct OrderEntry {
    bool m_bBlock;
    size_t m_nIndex;
  };

  CLuaMetaText() = default;
  CLuaMetaText(const CLuaMetaText&) = default;
  CLuaMetaText& operator=(const CLuaMetaText&) = default;
  ~CLuaMetaText() = default;

  void SetText(const char* text, size_t length) {
    m_Text.assign(text, length);
    m_bUpdated = false;
  }
  void SetTags(const std::string& open, const std::string& close) {
    m_OpenTag = open;
    m_CloseTag = close;
    m_bUpdated = false;
  }
  void SetEnvironment(CLuaEnvironment* pEnvironment) { m_pEnvironment = pEnvironment; }
  CLuaEnvironment* GetEnvironment() const { return m_pEnvironment; }

  // Plain parts, blocks and their order from the source text.
  void Split();

  // Runs every block in a fresh Lua state (when there is one) with the variables and rebuilds the
  // result; returns the names the blocks read that the map lacks.
  std::set<std::string> Update(const LuaVariableMap& variables);

  bool HasLuaBlocks() const { return !m_Blocks.empty(); }
  bool IsUpdated() const { return m_bUpdated; }
  void ClearResult() {
    m_Result.clear();
    m_bUpdated = false;
  }
  const std::string& GetText() const { return m_Text; }
  const std::string& GetResult() const { return m_Result; }
  const std::vector<std::string>& GetPlainParts() const { return m_PlainParts; }
  const std::vector<LuaBlock>& GetBlocks() const { return m_Blocks; }
  const std::vector<OrderEntry>& GetOrder() const { return m_Order; }

 private:
  bool m_bUpdated = false;
  CLuaEnvironment* m_pEnvironment = nullptr;
  std::string m_OpenTag = "<lua>";
  std::string m_CloseTag = "</lua>";
  std::string m_Text;
  std::string m_Result;
  std::vector<std::string> m_PlainParts;
  std::vector<LuaBlock> m_Blocks;
  std::vector<OrderEntry> m_Order;
};
