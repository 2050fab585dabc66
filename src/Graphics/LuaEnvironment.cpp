/*
 * Runs the Lua blocks of an effect text and joins what they print with the plain parts around
 * them. An update starts a fresh sandboxed state, points the natives at the caller's variable map,
 * then runs the blocks in order, collecting each one's printed text from a shared buffer. The
 * natives reach the map, buffer and library list through process-wide variables, so two updates
 * must not overlap. The text has to be split into blocks before an update, which only reads that
 * split.
 */
#include "LuaEnvironment.h"

#include <lua.hpp>

#include <cstring>

#include "Log.h"
#include "LuaMetaText.h"
#include "LuaSandbox.h"
#include "Storage.h"

namespace {

std::vector<std::string> g_SearchPatterns;
// Borrowed, so it must outlive the runs that use it. While it is null, require loads nothing but
// still marks the path as loaded.
Storage::IStorage* g_pLibraryStorage = nullptr;
std::set<std::string> g_LoadedLibraries;
const LuaVariableMap* g_pCurrentVariables = nullptr;
std::set<std::string> g_MissingVariables;
std::string g_PrintBuffer;
// Update leaves this at the last block it ran; only PrintToLog reads it.
int g_nCurrentBlock = -1;
// What a block prints becomes effect text; more than this is a runaway block.
const size_t kMaxPrintBuffer = 4u << 20;
std::string g_CurrentSourceName;

bool IsStringOrNumber(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Runs every file of the library storage that one pattern's path matches.
void LoadLibraryFiles(lua_State* L, const std::string& path) {
  if (!g_pLibraryStorage) return;
  std::vector<std::string> names;
  g_pLibraryStorage->FindFiles(path.c_str(), &names);  // a name that makes no pattern matches nothing
  for (const std::string& name : names) {
    Storage::IStorageFile* file = g_pLibraryStorage->OpenFile(name.c_str());
    if (!file) continue;
    const uint32_t size = file->GetSize();
    // The extra byte stays zero and is not part of the size handed to Run.
    std::string buffer(size + 1, '\0');
    if (size) file->Read(&buffer[0], size);
    // Inside a block this is a nested Run, so the library spends the block's own instruction and
    // time budget.
    if (LuaSandbox::Run(L, buffer.data(), size, name.c_str()) != 0) {
      LogPrintf(GetMainLog(), "Error LoadLuaLibraries in file '%s' = %i \n", name.c_str(), 1);
      // A failed Run leaves its message on the stack. The loop then goes on with the next matching
      // file.
      lua_pop(L, 1);
    }
    g_pLibraryStorage->CloseFile(file);
  }
}

void LoadLibrary(lua_State* L, const char* name) {
  for (const std::string& pattern : g_SearchPatterns) {
    const std::string path = ExpandSearchPattern(pattern, name);
    // The path is marked before its files run, so libraries that require each other do not recurse
    // for ever. A library that fails is not tried again until the list is cleared.
    if (!g_LoadedLibraries.insert(path).second) continue;
    const int top = lua_gettop(L);
    LoadLibraryFiles(L, path);
    // Drops whatever the library chunks returned: they can hand things to a block only through
    // globals or other shared tables.
    lua_settop(L, top);
  }
}

}  // namespace

// ---- natives ----
// A Lua error leaves these functions by a long jump: no C++ object may live in their frames.

int LoadLuaLibraries(lua_State* L) {
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!IsStringOrNumber(L, i)) return luaL_error(L, "incorrect argument");
    LoadLibrary(L, lua_tostring(L, i));
  }
  return 0;
}

int print(lua_State* L) {
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!IsStringOrNumber(L, i)) return luaL_error(L, "incorrect argument");
    const char* text = lua_tostring(L, i);
    // The buffer grows only here and never passes the limit, so the subtraction cannot wrap.
    if (std::strlen(text) > kMaxPrintBuffer - g_PrintBuffer.size())
      return luaL_error(L, "printed text over %d bytes", (int)kMaxPrintBuffer);
    // No separator or newline is added: print("a", 1) appends "a1".
    g_PrintBuffer += text;
  }
  return 0;
}

int PrintToLog(lua_State* L) {
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (!IsStringOrNumber(L, i)) return luaL_error(L, "incorrect argument");
    LogPrintf(GetMainLog(), "%s(%i) ", g_CurrentSourceName.c_str(), g_nCurrentBlock);
    LogPrintf(GetMainLog(), "- %s \n", lua_tostring(L, i));
  }
  return 0;
}

// The __index handler of the Variable table: argument 1 is the table, 2 the key. A key that is
// neither string nor number is returned as its own value.
int VariableIndex(lua_State* L) {
  if (!IsStringOrNumber(L, 2)) {
    lua_pushvalue(L, 2);
    return 1;
  }
  // lua_tostring turns a number into a string in place, so it works on a copy of the key.
  lua_pushvalue(L, 2);
  const char* key = lua_tostring(L, -1);
  lua_Number value = 0;
  {
    // The inner scope destroys the string before the next Lua call. A name with a null location
    // counts as present; without a map each name read is reported missing.
    const std::string name = key;
    const auto it = g_pCurrentVariables ? g_pCurrentVariables->find(name) : LuaVariableMap::const_iterator();
    if (g_pCurrentVariables && it != g_pCurrentVariables->end())
      value = it->second ? *it->second : 0;
    else
      g_MissingVariables.insert(name);
  }
  lua_pushnumber(L, value);
  return 1;
}

// ---- process-wide state ----

void AddLibrarySearchPattern(const std::string& pattern) { g_SearchPatterns.push_back(pattern); }
void SetLibraryStorage(Storage::IStorage* pStorage) { g_pLibraryStorage = pStorage; }
void ClearLoadedLibraries() { g_LoadedLibraries.clear(); }
void SetCurrentVariables(const LuaVariableMap* pVariables) { g_pCurrentVariables = pVariables; }
std::set<std::string> GetMissingVariables() { return g_MissingVariables; }
void ClearMissingVariables() { g_MissingVariables.clear(); }
void ResetPrintBuffer() { g_PrintBuffer.clear(); }
const std::string& GetPrintBuffer() { return g_PrintBuffer; }
void SetCurrentBlockIndex(int index) { g_nCurrentBlock = index; }
void SetCurrentSourceName(const std::string& name) { g_CurrentSourceName = name; }

void ResetLuaTextState() {
  g_SearchPatterns.clear();
  g_pLibraryStorage = nullptr;
  g_LoadedLibraries.clear();
  g_pCurrentVariables = nullptr;
  g_MissingVariables.clear();
  g_PrintBuffer.clear();
  g_nCurrentBlock = -1;
  g_CurrentSourceName.clear();
}

// Only the pattern is scanned, so a "?" inside the name stays: "lib/?.lua" with "a" gives
// "lib/a.lua".
std::string ExpandSearchPattern(const std::string& pattern, const std::string& name) {
  std::string path;
  for (char c : pattern) {
    if (c == '?')
      path += name;
    else
      path += c;
  }
  return path;
}

std::string ConvertLineEndings(const std::string& text) {
  std::string converted;
  converted.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks back in the source text, not the output: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted += '\r';
    converted += text[i];
  }
  return converted;
}

// ---- the environment ----

CLuaEnvironment::CLuaEnvironment() { Open(); }

CLuaEnvironment::~CLuaEnvironment() { LuaSandbox::Close(m_pState); }

// Effect texts come from every document the main storage lists, loose files included: their Lua
// runs in the sandbox, without file, process or module access.
void CLuaEnvironment::Open() { m_pState = LuaSandbox::Open(); }

void CLuaEnvironment::CreateVariableTable() {
  if (m_VariableTableName.empty()) return;
  lua_State* L = m_pState;
  lua_newtable(L);
  lua_setglobal(L, m_VariableTableName.c_str());
  lua_pushcfunction(L, VariableIndex);
  lua_setglobal(L, "__variable_index");
  // The table starts empty, so reads fall through to the handler. A field that a script assigns
  // hides the map's value until the next Reset.
  lua_getglobal(L, m_VariableTableName.c_str());
  lua_newtable(L);
  lua_getglobal(L, "__variable_index");
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

void CLuaEnvironment::RegisterFunction(lua_CFunction function, const char* name) {
  // Remembered so that Reset can register it again in the new state.
  m_Functions.emplace_back(function, name);
  lua_pushcfunction(m_pState, function);
  lua_setglobal(m_pState, name);
}

void CLuaEnvironment::RegisterFunctions() {
  RegisterFunction(::PrintToLog, "PrintToLog");
  // The sandbox opens no package library; this native is the only require the blocks get. The
  // print below replaces the base library's.
  RegisterFunction(LoadLuaLibraries, "require");
  RegisterFunction(::print, "print");
}

// Pointers taken earlier from GetState are dead after this, and so are all script globals.
void CLuaEnvironment::Reset() {
  LuaSandbox::Close(m_pState);
  Open();
  CreateVariableTable();
  for (const auto& function : m_Functions) {
    lua_pushcfunction(m_pState, function.first);
    lua_setglobal(m_pState, function.second.c_str());
  }
}

// ---- the meta text ----

std::set<std::string> CLuaMetaText::Update(const LuaVariableMap& variables) {
  lua_State* L = nullptr;
  if (!m_Blocks.empty() && m_pEnvironment) {
    m_pEnvironment->Reset();
    L = m_pEnvironment->GetState();
  }
  // The fresh state holds no library globals, so require must be free to load them again.
  ClearLoadedLibraries();
  ClearMissingVariables();
  SetCurrentVariables(&variables);
  // The blocks share one state: globals set by one are visible to those after it, while each
  // outermost Run gets a new budget.
  for (size_t i = 0; i < m_Blocks.size(); ++i) {
    LuaBlock& block = m_Blocks[i];
    ResetPrintBuffer();
    SetCurrentBlockIndex(static_cast<int>(i));
    if (L) {
      if (LuaSandbox::Run(L, block.m_Code.data(), block.m_Code.size(), "block") != 0) {
        const char* message = lua_tostring(L, -1);
        LogPrintf(GetMainLog(), "Error CLuaMetaText::Update in block:\n");
        GetMainLog()->Write(block.m_Code.c_str());
        GetMainLog()->Write("\n");
        LogPrintf(GetMainLog(), "Error message: %s\n", message ? message : "");
      }
      // Clears results or the error message, whose text must be logged before this.
      lua_settop(L, 0);
    }
    // A block that failed keeps what it printed before the error.
    block.m_Output = ConvertLineEndings(GetPrintBuffer());
  }
  // The map belongs to the caller and may be gone after the return.
  SetCurrentVariables(nullptr);
  m_Result.clear();
  // With the default tags, "a<lua>print(1)</lua>b" has parts "a" and "b" around one block and
  // gives "a1b".
  for (const OrderEntry& entry : m_Order)
    m_Result += entry.m_bBlock ? m_Blocks[entry.m_nIndex].m_Output : m_PlainParts[entry.m_nIndex];
  m_bUpdated = true;
  return GetMissingVariables();
}
