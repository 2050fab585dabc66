#include "LuaSandbox.h"

#include <lua.hpp>
#include <luajit.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Log.h"

namespace LuaSandbox {

namespace {

using Clock = std::chrono::steady_clock;

// Instructions between two looks at the budget.
const int kHookInterval = 1000;
// Bytes of Lua memory a script may allocate for one instruction of its budget: the library's
// string and table work shows in what it allocates.
const size_t kBytesPerInstruction = 8;
const char* const kRegistryKey = "LuaSandbox";
// Lua stack slots a protected call leaves free for the count hook and the error it raises.
const int kStackRoom = 4000;
// C stack that script calls may nest to (through library callbacks, coroutines and host methods
// that call back into scripts).
const uintptr_t kCStackLimit = 1u << 20;

void CountInstructions(lua_State* L, lua_Debug*);

struct CState {
  lua_State* L;  // the main thread
  size_t memoryLimit;
  uint64_t instructionLimit;
  size_t memoryUsed = 0;
  uint64_t executed = 0;
  int depth = 0;  // of nested Run calls
  bool hookTightened = false;
  uintptr_t stackBase = 0;  // the outermost Run's frame
  Clock::time_point deadline = Clock::time_point::max();  // of the outermost Run
  char overrun[96] = "";  // the message that ended the budget
};

// Lua memory from the C heap: a state is made and closed at every update, and the C heap keeps
// freed memory for the next one where the library's own allocator returns it to the system.
// While script code runs, growth past the cap is refused, which Lua raises as "not enough
// memory"; the host's own allocations between calls never fail because a script filled the state.
void* HeapAllocate(void* user, void* block, size_t oldSize, size_t size) {
  CState& state = *static_cast<CState*>(user);
  if (!block) oldSize = 0;
  if (size == 0) {
    std::free(block);
    state.memoryUsed -= oldSize;
    return nullptr;
  }
  if (size > oldSize) {
    const size_t growth = size - oldSize;
    if (state.depth > 0 && (growth > state.memoryLimit || state.memoryUsed > state.memoryLimit - growth))
      return nullptr;
    state.executed += growth / kBytesPerInstruction;
    // Allocations spend the budget between two looks of the count hook: the next instruction looks.
    if (state.depth > 0 && state.executed >= state.instructionLimit && !state.hookTightened) {
      state.hookTightened = true;
      lua_sethook(state.L, CountInstructions, LUA_MASKCOUNT, 1);
    }
  }
  void* moved = std::realloc(block, size);
  if (moved || size <= oldSize) state.memoryUsed = state.memoryUsed - oldSize + (moved ? size : oldSize);
  return moved;
}

CState* StateOf(lua_State* L) {
  void* user = nullptr;
  if (lua_getallocf(L, &user) == HeapAllocate) return static_cast<CState*>(user);
  lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey);
  CState* state = static_cast<CState*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return state;
}

int RunOver(lua_State* L, CState& state, const char* what);
int EndChunk(lua_State* L, CState& state);

void CountInstructions(lua_State* L, lua_Debug*) {
  CState* state = StateOf(L);
  if (!state) return;
  state->executed += kHookInterval;
  if (state->executed >= state->instructionLimit) RunOver(L, *state, "the chunk");
  // A few instructions take time in proportion to their operands (comparing long strings): the
  // clock ends what the count would let run too long.
  if (Clock::now() > state->deadline) {
    std::snprintf(state->overrun, sizeof state->overrun, "the chunk ran over %d ms", kTimeLimitMs);
    EndChunk(L, *state);
  }
}

// Ends the chunk: from here every instruction fails, so a chunk that catches the error cannot go on.
int EndChunk(lua_State* L, CState& state) {
  state.executed = state.instructionLimit;
  lua_sethook(L, CountInstructions, LUA_MASKCOUNT, 1);
  return luaL_error(L, "%s", state.overrun);
}

int RunOver(lua_State* L, CState& state, const char* what) {
  std::snprintf(state.overrun, sizeof state.overrun, "%s ran over %d instructions", what,
                (int)state.instructionLimit);
  return EndChunk(L, state);
}

bool IsOver(const CState& state) { return state.executed >= state.instructionLimit; }

// Spends the work of a library call from the budget; the chunk ends when it runs out.
void Spend(lua_State* L, CState* state, uint64_t instructions, const char* what) {
  if (!state) return;
  const uint64_t left = IsOver(*state) ? 0 : state->instructionLimit - state->executed;
  if (instructions >= left) RunOver(L, *state, what);
  state->executed += instructions;
}

// The library's string patterns backtrack inside one C call, where the count hook never runs, and
// a few ".-" make a search on a short text last for ever. A matcher that only counts walks the
// same search first, stopping at the chunk's remaining budget; what it counted is spent from the
// budget. It gives up counting (and lets the library raise its error) on a malformed pattern.
class CPatternMeter {
 public:
  CPatternMeter(const char* subject, size_t subjectSize, const char* pattern, size_t patternSize,
                uint64_t limit)
      : m_SubjectBegin(subject), m_SubjectEnd(subject + subjectSize), m_PatternEnd(pattern + patternSize),
        m_Limit(limit) {}

  // One search from start, as find and match make it, or every search of gsub (up to replacements
  // matches) and gmatch (which takes a leading "^" as a character) when all.
  void Search(size_t start, const char* pattern, bool all, bool anchorable, uint64_t replacements) {
    const bool anchored = anchorable && pattern < m_PatternEnd && *pattern == '^';
    if (anchored) ++pattern;
    const char* s = m_SubjectBegin + start;
    uint64_t found = 0;
    while (!m_Stopped && found < replacements) {
      m_Level = 0;
      m_Depth = 0;
      const char* end = Match(s, pattern);
      if (end && !all) return;
      if (end) ++found;
      if (end && end > s)
        s = end;
      else if (s < m_SubjectEnd)
        ++s;
      else
        return;
      if (anchored) return;
    }
  }

  uint64_t Steps() const { return m_Steps; }
  bool Over() const { return m_Over; }
  bool TooDeep() const { return m_TooDeep; }

 private:
  static const int kMaxCaptures = 32;
  static const int kMaxDepth = 200;  // the library's own limit ("pattern too complex")
  static const ptrdiff_t kUnfinished = -1;
  static const ptrdiff_t kPosition = -2;

  bool Step(uint64_t steps = 1) {
    m_Steps += steps;
    if (m_Steps > m_Limit) m_Over = m_Stopped = true;
    return !m_Stopped;
  }
  const char* Stop() {
    m_Stopped = true;
    return nullptr;
  }

  static bool MatchClass(unsigned char c, unsigned char kind) {
    bool yes;
    switch (kind | 0x20) {
      case 'a': yes = isalpha(c); break;
      case 'c': yes = iscntrl(c); break;
      case 'd': yes = isdigit(c); break;
      case 'l': yes = islower(c); break;
      case 'p': yes = ispunct(c); break;
      case 's': yes = isspace(c); break;
      case 'u': yes = isupper(c); break;
      case 'w': yes = isalnum(c); break;
      case 'x': yes = isxdigit(c); break;
      case 'z': yes = c == 0; break;
      default: return kind == c;
    }
    return isupper(kind) ? !yes : yes;
  }

  // A set "[...]" from p to its closing bracket last.
  static bool MatchSet(unsigned char c, const char* p, const char* last) {
    bool in = true;
    if (p[1] == '^') {
      in = false;
      ++p;
    }
    while (++p < last) {
      if (*p == '%' && p + 1 < last) {
        ++p;
        if (MatchClass(c, *p)) return in;
      } else if (p[1] == '-' && p + 2 < last) {
        p += 2;
        if ((unsigned char)p[-2] <= c && c <= (unsigned char)*p) return in;
      } else if ((unsigned char)*p == c) {
        return in;
      }
    }
    return !in;
  }

  // Past the single-character item at p; null (and stopped) when it is cut off.
  const char* ItemEnd(const char* p) {
    if (p >= m_PatternEnd) return Stop();
    if (*p == '%') return p + 2 <= m_PatternEnd ? p + 2 : Stop();
    if (*p != '[') return p + 1;
    if (++p < m_PatternEnd && *p == '^') ++p;
    do {
      if (p >= m_PatternEnd) return Stop();
      if (*p++ == '%' && p < m_PatternEnd) ++p;
    } while (p >= m_PatternEnd || *p != ']');
    return p + 1;
  }

  // A set test walks the whole set: it counts as many steps as the set is long.
  bool MatchItem(const char* s, const char* p, const char* end) {
    if (s >= m_SubjectEnd) return false;
    const unsigned char c = *s;
    switch (*p) {
      case '.': return true;
      case '%': return MatchClass(c, p[1]);
      case '[': return Step(end - p) && MatchSet(c, p, end - 1);
      default: return (unsigned char)*p == c;
    }
  }

  const char* Match(const char* s, const char* p) {
    if (++m_Depth > kMaxDepth) {
      m_TooDeep = true;
      return Stop();
    }
    const char* result = MatchHere(s, p);
    --m_Depth;
    return result;
  }

  const char* MatchHere(const char* s, const char* p) {
    while (Step()) {
      if (p >= m_PatternEnd) return s;
      if (*p == '(') {
        if (p + 1 < m_PatternEnd && p[1] == ')') return Capture(s, p + 2, kPosition);
        return Capture(s, p + 1, kUnfinished);
      }
      if (*p == ')') return CloseCapture(s, p + 1);
      if (*p == '$' && p + 1 == m_PatternEnd) return s == m_SubjectEnd ? s : nullptr;
      if (*p == '%' && p + 1 < m_PatternEnd) {
        const char kind = p[1];
        if (kind == 'b') {
          s = Balance(s, p + 2);
          if (!s) return nullptr;
          p += 4;
          continue;
        }
        if (kind == 'f') {
          p += 2;
          if (p >= m_PatternEnd || *p != '[') return Stop();
          const char* end = ItemEnd(p);
          if (!end) return nullptr;
          if (!Step(2 * (end - p))) return nullptr;
          const unsigned char before = s == m_SubjectBegin ? 0 : s[-1];
          const unsigned char at = s < m_SubjectEnd ? *s : 0;
          if (MatchSet(before, p, end - 1) || !MatchSet(at, p, end - 1)) return nullptr;
          p = end;
          continue;
        }
        if (kind >= '0' && kind <= '9') {
          s = SameAsCapture(s, kind);
          if (!s) return nullptr;
          p += 2;
          continue;
        }
      }
      const char* end = ItemEnd(p);
      if (!end) return nullptr;
      const bool matched = MatchItem(s, p, end);
      const char suffix = end < m_PatternEnd ? *end : 0;
      if (suffix == '?') {
        if (matched) {
          const char* result = Match(s + 1, end + 1);
          if (result || m_Stopped) return result;
        }
        p = end + 1;
        continue;
      }
      if (suffix == '*') return Longest(s, p, end);
      if (suffix == '+') return matched ? Longest(s + 1, p, end) : nullptr;
      if (suffix == '-') return Shortest(s, p, end);
      if (!matched) return nullptr;
      ++s;
      p = end;
    }
    return nullptr;
  }

  const char* Longest(const char* s, const char* p, const char* end) {
    ptrdiff_t count = 0;
    while (MatchItem(s + count, p, end)) {
      ++count;
      if (!Step()) return nullptr;
    }
    for (; count >= 0; --count) {
      const char* result = Match(s + count, end + 1);
      if (result || m_Stopped) return result;
    }
    return nullptr;
  }

  const char* Shortest(const char* s, const char* p, const char* end) {
    for (;;) {
      const char* result = Match(s, end + 1);
      if (result || m_Stopped) return result;
      if (!MatchItem(s, p, end)) return nullptr;
      ++s;
    }
  }

  const char* Capture(const char* s, const char* p, ptrdiff_t length) {
    if (m_Level >= kMaxCaptures) return Stop();
    m_Captures[m_Level] = {s, length};
    ++m_Level;
    const char* result = Match(s, p);
    if (!result) --m_Level;
    return result;
  }

  const char* CloseCapture(const char* s, const char* p) {
    int open = m_Level - 1;
    while (open >= 0 && m_Captures[open].length != kUnfinished) --open;
    if (open < 0) return Stop();
    m_Captures[open].length = s - m_Captures[open].start;
    const char* result = Match(s, p);
    if (!result) m_Captures[open].length = kUnfinished;
    return result;
  }

  const char* Balance(const char* s, const char* p) {
    if (p + 1 >= m_PatternEnd) return Stop();
    if (s >= m_SubjectEnd || *s != *p) return nullptr;
    int open = 1;
    while (++s < m_SubjectEnd && Step()) {
      if (*s == p[1]) {
        if (--open == 0) return s + 1;
      } else if (*s == *p) {
        ++open;
      }
    }
    return nullptr;
  }

  const char* SameAsCapture(const char* s, char digit) {
    const int index = digit - '1';
    if (index < 0 || index >= m_Level || m_Captures[index].length == kUnfinished) return Stop();
    const size_t length = m_Captures[index].length == kPosition ? 0 : m_Captures[index].length;
    if (!Step(length)) return nullptr;
    if (size_t(m_SubjectEnd - s) >= length && std::memcmp(m_Captures[index].start, s, length) == 0)
      return s + length;
    return nullptr;
  }

  struct CCapture {
    const char* start;
    ptrdiff_t length;
  };

  const char* m_SubjectBegin;
  const char* m_SubjectEnd;
  const char* m_PatternEnd;
  uint64_t m_Limit;
  uint64_t m_Steps = 0;
  bool m_Over = false;
  bool m_TooDeep = false;
  bool m_Stopped = false;
  int m_Level = 0;
  int m_Depth = 0;
  CCapture m_Captures[kMaxCaptures] = {};
};

enum EPatternCall { kFind, kMatch, kGmatch, kGsub };

// The C stack the host's outermost call has used below its own frame: the library does not bound
// its nesting through callbacks (gsub, sort, nested coroutines).
bool CStackFull(const CState* state) {
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return state && state->depth > 0 && state->stackBase > here && state->stackBase - here > kCStackLimit;
}

// Calls the library's function (upvalue 1) with the arguments; its results.
int CallLibrary(lua_State* L) {
  if (CStackFull(StateOf(L))) return luaL_error(L, "C stack overflow");
  const int arguments = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, arguments, LUA_MULTRET);
  return lua_gettop(L);
}

// string.find, match, gmatch and gsub: the library's function (upvalue 1) once the search has been
// counted within the budget.
int CountedPatternCall(lua_State* L) {
  const auto call = static_cast<EPatternCall>(lua_tointeger(L, lua_upvalueindex(2)));
  CState* state = StateOf(L);
  size_t subjectSize = 0;
  size_t patternSize = 0;
  const char* subject = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER
                            ? lua_tolstring(L, 1, &subjectSize) : nullptr;
  const char* pattern = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER
                            ? lua_tolstring(L, 2, &patternSize) : nullptr;
  const bool plain = call == kFind && lua_toboolean(L, 4);
  if (plain && subject && pattern && patternSize > 0 && (lua_isnoneornil(L, 3) || lua_isnumber(L, 3))) {
    lua_Integer init = lua_isnumber(L, 3) ? lua_tointeger(L, 3) : 1;
    if (init < 0) init += (lua_Integer)subjectSize + 1;
    const size_t start = init < 1 ? 0 : size_t(init - 1);
    // The library's plain search compares the whole pattern at every place where its first
    // character occurs; the C library's search is linear. Starts past the end are the library's.
    if (start <= subjectSize) {
      Spend(L, state, (subjectSize - start + patternSize) / kBytesPerInstruction, "string.find");
      const void* found = memmem(subject + start, subjectSize - start, pattern, patternSize);
      if (!found) {
        lua_pushnil(L);
        return 1;
      }
      const size_t at = static_cast<const char*>(found) - subject;
      lua_pushinteger(L, lua_Integer(at + 1));
      lua_pushinteger(L, lua_Integer(at + patternSize));
      return 2;
    }
  }
  if (state && subject && pattern && !plain) {
    size_t start = 0;
    if (call == kFind || call == kMatch) {
      lua_Integer init = lua_isnumber(L, 3) ? lua_tointeger(L, 3) : 1;
      if (init < 0) init += (lua_Integer)subjectSize + 1;
      start = init < 1 ? 0 : size_t(init - 1);
    }
    const uint64_t replacements =
        call == kGsub && lua_isnumber(L, 4) ? uint64_t(std::max<lua_Integer>(0, lua_tointeger(L, 4)))
                                            : UINT64_MAX;
    if (start <= subjectSize) {
      const uint64_t left =
          state->executed < state->instructionLimit ? state->instructionLimit - state->executed : 0;
      CPatternMeter meter(subject, subjectSize, pattern, patternSize, left);
      meter.Search(start, pattern, call == kGmatch || call == kGsub, call != kGmatch, replacements);
      if (meter.Over()) return RunOver(L, *state, "a string pattern");
      // The library would go on where it might not raise this itself.
      if (meter.TooDeep()) return luaL_error(L, "pattern too complex");
      state->executed += meter.Steps();
    }
  }
  return CallLibrary(L);
}

// load and loadstring: the library's load, always in text mode.
int LoadText(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_pushliteral(L, "t");
  lua_call(L, 3, LUA_MULTRET);
  return lua_gettop(L);
}

// Library calls that do work in proportion to a table within one C call, where the count hook
// never looks. What they allocate is spent as any allocation is.
enum ELibraryCall {
  kTableInsert, kTableRemove, kTableSort, kTableConcat, kTableEntries, kTableLength, kCollect, kStringRep
};

// The items from first to last.
uint64_t Span(lua_Integer first, lua_Integer last) { return last >= first ? uint64_t(last - first) + 1 : 0; }

uint64_t TableEntries(lua_State* L, int index) {
  uint64_t entries = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    ++entries;
  }
  return entries;
}

// The instructions the call stands for: the items it moves, compares, joins or visits, or the
// heap a collection walks.
uint64_t LibraryCallCost(lua_State* L, ELibraryCall call, const CState& state) {
  if (call == kCollect) {
    const char* option = lua_isstring(L, 1) ? lua_tostring(L, 1) : "collect";
    const bool walks = std::strcmp(option, "collect") == 0 || std::strcmp(option, "step") == 0;
    return walks ? state.memoryUsed / kBytesPerInstruction : 1;
  }
  if (call == kStringRep) {  // the library copies the text and the separator once per repetition
    if (!lua_isstring(L, 1) || !lua_isnumber(L, 2) || !(lua_tonumber(L, 2) >= 1)) return 1;
    const size_t bytes = lua_objlen(L, 1) + (lua_isstring(L, 3) ? lua_objlen(L, 3) : 0);
    const double count = std::trunc(lua_tonumber(L, 2));
    // A text the cap cannot hold fails at once.
    if (bytes > 0 && count * double(bytes) > double(state.memoryLimit)) return 1;
    // An endless or huge count of an empty text costs more than any budget holds; it is never
    // converted beyond what the budget's integer can take.
    const double cost = count * (1.0 + double(bytes) / kBytesPerInstruction);
    return cost < double(state.instructionLimit) ? uint64_t(cost) : state.instructionLimit;
  }
  if (lua_type(L, 1) != LUA_TTABLE) return 1;
  const lua_Integer length = lua_Integer(lua_objlen(L, 1));
  switch (call) {
    case kTableInsert:  // insert(t, pos, value) moves the items from pos on
      return lua_gettop(L) >= 3 && lua_isnumber(L, 2) ? Span(lua_tointeger(L, 2), length) : 1;
    case kTableRemove:
      return lua_gettop(L) >= 2 && lua_isnumber(L, 2) ? Span(lua_tointeger(L, 2), length) : 1;
    case kTableSort: {
      uint64_t depth = 1;
      while ((uint64_t(1) << depth) <= uint64_t(length)) ++depth;
      return uint64_t(length) * depth;
    }
    case kTableConcat:
      return Span(lua_isnumber(L, 3) ? lua_tointeger(L, 3) : 1, lua_isnumber(L, 4) ? lua_tointeger(L, 4) : length);
    case kTableEntries: return TableEntries(L, 1);
    case kTableLength: return uint64_t(length);
    default: return 1;
  }
}

// Upvalues: the library's function, the ELibraryCall and the function's name.
int CountedLibraryCall(lua_State* L) {
  CState* state = StateOf(L);
  if (state) {
    const auto call = static_cast<ELibraryCall>(lua_tointeger(L, lua_upvalueindex(2)));
    Spend(L, state, LibraryCallCost(L, call, *state), lua_tostring(L, lua_upvalueindex(3)));
  }
  return CallLibrary(L);
}

// xpcall's message handler (upvalue 1) runs where the error was raised. When that was the count
// hook, which the library does not call again meanwhile, the handler would run unmetered: once the
// budget is spent the message passes unchanged.
int GuardedHandler(lua_State* L) {
  CState* state = StateOf(L);
  if (state && IsOver(*state)) return lua_gettop(L);
  return CallLibrary(L);
}

int GuardHandler(lua_State* L) {
  if (lua_isfunction(L, 1)) lua_pushcclosure(L, GuardedHandler, 1);
  return 1;
}

// Near the end of the Lua stack the library cannot call the count hook. A protected call made
// there would let a script raise and catch stack overflows unmetered, so protected calls need room.
int NeedStackRoom(lua_State* L) {
  if (!lua_checkstack(L, kStackRoom)) return luaL_error(L, "stack overflow");
  return 0;
}

// pcall and xpcall stay Lua functions that end in the library's, so that coroutines still yield
// across them.
const char kProtectedCalls[] =
    "local pcall, xpcall, room, guard = ...\n"
    "return function(...) room() return pcall(...) end,\n"
    "  function(f, handler, ...) room() return xpcall(f, guard(handler), ...) end\n";

void GuardProtectedCalls(lua_State* L) {
  if (luaL_loadbuffer(L, kProtectedCalls, sizeof kProtectedCalls - 1, "=sandbox") != 0) {
    lua_pop(L, 1);
    return;
  }
  lua_getglobal(L, "pcall");
  lua_getglobal(L, "xpcall");
  lua_pushcfunction(L, NeedStackRoom);
  lua_pushcfunction(L, GuardHandler);
  if (lua_pcall(L, 4, 2, 0) != 0) {
    lua_pop(L, 1);
    return;
  }
  lua_setglobal(L, "xpcall");
  lua_setglobal(L, "pcall");
}

// coroutine.wrap's function, called through CallLibrary.
int WrapCoroutine(lua_State* L) {
  CallLibrary(L);
  if (lua_isfunction(L, -1)) lua_pushcclosure(L, CallLibrary, 1);
  return 1;
}

// An error outside every protected call ends the process: the host's calls are protected, so
// this is a fault of the host; it is logged before the library exits.
int Panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  LogPrintf(GetMainLog(), "LUA: unprotected error: %s\n", message ? message : "(error object is not a string)");
  return 0;
}

void WrapLibraryCall(lua_State* L, const char* table, const char* name, ELibraryCall call) {
  lua_getglobal(L, table);
  lua_getfield(L, -1, name);
  lua_pushinteger(L, call);
  if (std::strcmp(table, "_G") == 0)
    lua_pushstring(L, name);
  else
    lua_pushfstring(L, "%s.%s", table, name);
  lua_pushcclosure(L, CountedLibraryCall, 3);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void OpenLibraries(lua_State* L) {
  const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_math, luaopen_string};
  for (lua_CFunction open : libraries) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  // newproxy makes userdata whose finalizers scripts write; the library runs finalizers without
  // the count hook.
  for (const char* name : {"dofile", "loadfile", "newproxy"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  for (const char* name : {"load", "loadstring"}) {
    lua_getglobal(L, "load");
    lua_pushcclosure(L, LoadText, 1);
    lua_setglobal(L, name);
  }
  GuardProtectedCalls(L);
  // Resuming a coroutine nests the library on the C stack: these go through CallLibrary, which
  // watches its depth.
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "resume");
  lua_pushcclosure(L, CallLibrary, 1);
  lua_setfield(L, -2, "resume");
  lua_getfield(L, -1, "wrap");
  lua_pushcclosure(L, WrapCoroutine, 1);
  lua_setfield(L, -2, "wrap");
  lua_pop(L, 1);
  const std::pair<const char*, ELibraryCall> tableCalls[] = {
      {"insert", kTableInsert}, {"remove", kTableRemove}, {"sort", kTableSort},     {"concat", kTableConcat},
      {"maxn", kTableEntries},  {"foreach", kTableEntries}, {"foreachi", kTableLength}};
  for (const auto& tableCall : tableCalls) WrapLibraryCall(L, "table", tableCall.first, tableCall.second);
  WrapLibraryCall(L, "_G", "collectgarbage", kCollect);
  WrapLibraryCall(L, "string", "rep", kStringRep);
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  const std::pair<const char*, EPatternCall> patternCalls[] = {
      {"find", kFind}, {"match", kMatch}, {"gmatch", kGmatch}, {"gsub", kGsub}};
  for (const auto& patternCall : patternCalls) {
    lua_getfield(L, -1, patternCall.first);
    lua_pushinteger(L, patternCall.second);
    lua_pushcclosure(L, CountedPatternCall, 2);
    lua_setfield(L, -2, patternCall.first);
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, luaopen_os);
  lua_call(L, 0, 0);
  lua_getglobal(L, "os");
  lua_newtable(L);
  for (const char* name : {"clock", "date", "time", "difftime"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "os");
  lua_pop(L, 1);
}

}  // namespace

lua_State* Open(size_t memoryLimit, uint64_t instructionLimit) {
  CState* state = new CState{nullptr, memoryLimit, instructionLimit};
  lua_State* L = lua_newstate(HeapAllocate, state);
  state->L = L;
  // Builds whose state needs the library's own allocator refuse a foreign one: no memory cap there.
  if (!L) L = luaL_newstate();
  if (!L) {
    delete state;
    return nullptr;
  }
  lua_atpanic(L, Panic);
  lua_pushlightuserdata(L, state);
  lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
  // Compiled traces run without the count hook.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookInterval);
  OpenLibraries(L);
  return L;
}

void Close(lua_State* L) {
  if (!L) return;
  CState* state = StateOf(L);
  lua_close(L);
  delete state;
}

int Run(lua_State* L, const char* code, size_t size, const char* name, int results) {
  int status = luaL_loadbufferx(L, code, size, name, "t");
  if (status != 0) return status;
  return Call(L, 0, results);
}

int Call(lua_State* L, int arguments, int results) {
  CState* state = StateOf(L);
  if (state && state->depth == 0) {
    state->stackBase = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    state->executed = 0;
    state->overrun[0] = 0;
    state->hookTightened = false;
    state->deadline = Clock::now() + std::chrono::milliseconds(kTimeLimitMs);
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookInterval);
  }
  const int base = lua_gettop(L) - arguments - 1;
  if (CStackFull(state)) {
    lua_settop(L, base);
    lua_pushliteral(L, "C stack overflow");
    return LUA_ERRRUN;
  }
  if (state) ++state->depth;
  int status = lua_pcall(L, arguments, results, 0);
  if (state) --state->depth;
  if (state && state->depth == 0) state->deadline = Clock::time_point::max();
  // A chunk that caught the error of its spent budget still ran over it.
  if (status == 0 && state && state->depth == 0 && IsOver(*state)) {
    if (!state->overrun[0])
      std::snprintf(state->overrun, sizeof state->overrun, "the chunk ran over %d instructions",
                    (int)state->instructionLimit);
    lua_settop(L, base);
    lua_pushstring(L, state->overrun);
    status = LUA_ERRRUN;
  }
  // The library gives up on a refused allocation without collecting first: what the failed chunk
  // left is freed for the next one.
  if (status == LUA_ERRMEM) lua_gc(L, LUA_GCCOLLECT, 0);
  return status;
}

}  // namespace LuaSandbox
