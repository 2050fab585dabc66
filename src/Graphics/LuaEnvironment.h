// The Lua state in which the blocks of effect texts run, the natives it offers them ("require",
// "print", "PrintToLog", the Variable table) and the process-wide state those natives share.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace Storage {
class IStorage;
}

// Variable name to the location of its value; a null location reads as 0.
typedef std::map<std::string, const int32_t*> LuaVariableMap;

class CLuaEnvironment {
 public:
  CLuaEnvironment();
  ~CLuaEnvironment();
  CLuaEnvironment(const CLuaEnvironment&) = delete;
  CLuaEnvironment& operator=(const CLuaEnvironment&) = delete;

  void SetVariableTableName(const std::string& name) { m_VariableTableName = name; }
  // The Variable table, whose missing fields are read from the current variable map.
  void CreateVariableTable();
  void RegisterFunction(lua_CFunction function, const char* name);
  // "PrintToLog", "require" and "print", in this order.
  void RegisterFunctions();
  // A fresh state with the same libraries, table and functions.
  void Reset();
  lua_State* GetState() const { return m_pState; }

 private:
  void Open();

  lua_State* m_pState = nullptr;
  std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
  std::string m_VariableTableName;
};

// The natives.
int LoadLuaLibraries(lua_State* L);
int print(lua_State* L);
int PrintToLog(lua_State* L);
int VariableIndex(lua_State* L);

// Process-wide state of the natives.
void AddLibrarySearchPattern(const std::string& pattern);
void SetLibraryStorage(Storage::IStorage* pStorage);
void ClearLoadedLibraries();
void SetCurrentVariables(const LuaVariableMap* pVariables);
std::set<std::string> GetMissingVariables();
void ClearMissingVariables();
void ResetPrintBuffer();
const std::string& GetPrintBuffer();
void SetCurrentBlockIndex(int index);
void SetCurrentSourceName(const std::string& name);
// Tests: the search patterns, storage, block index and source name as at process start.
void ResetLuaTextState();

// The pattern with every "?" replaced by the name.
std::string ExpandSearchPattern(const std::string& pattern, const std::string& name);
// Every "\n" that does not follow "\r" becomes "\r\n".
std::string ConvertLineEndings(const std::string& text);
