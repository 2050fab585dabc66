#include "LuaSandbox.h"

#include <lua.hpp>
#include <luajit.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace LuaSandbox {

namespace {

// Instructions between two looks at the budget.
const int kHookInterval = 1000;
const char* const kRegistryKey = "LuaSandbox";

struct CState {
  size_t memoryLimit;
  uint64_t instructionLimit;
  size_t memoryUsed = 0;
  uint64_t executed = 0;
  int depth = 0;  // of nested Run calls
};

// Lua memory from the C heap: a state is made and closed at every update, and the C heap keeps
// freed memory for the next one where the library's own allocator returns it to the system.
// Growth past the cap is refused, which Lua raises as "not enough memory".
void* HeapAllocate(void* user, void* block, size_t oldSize, size_t size) {
  CState& state = *static_cast<CState*>(user);
  if (!block) oldSize = 0;
  if (size == 0) {
    std::free(block);
    state.memoryUsed -= oldSize;
    return nullptr;
  }
  if (size > oldSize && size - oldSize > state.memoryLimit - state.memoryUsed) return nullptr;
  void* moved = std::realloc(block, size);
  if (moved || size <= oldSize) state.memoryUsed = state.memoryUsed - oldSize + (moved ? size : oldSize);
  return moved;
}

CState* StateOf(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey);
  CState* state = static_cast<CState*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return state;
}

int RunOver(lua_State* L, CState& state, const char* what);

void CountInstructions(lua_State* L, lua_Debug*) {
  CState* state = StateOf(L);
  if (!state) return;
  state->executed += kHookInterval;
  if (state->executed < state->instructionLimit) return;
  RunOver(L, *state, "the chunk");
}

// Ends the chunk: from here every instruction fails, so a chunk that catches the error cannot go on.
int RunOver(lua_State* L, CState& state, const char* what) {
  state.executed = state.instructionLimit;
  lua_sethook(L, CountInstructions, LUA_MASKCOUNT, 1);
  return luaL_error(L, "%s ran over %d instructions", what, (int)state.instructionLimit);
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

  bool MatchItem(const char* s, const char* p, const char* end) const {
    if (s >= m_SubjectEnd) return false;
    const unsigned char c = *s;
    switch (*p) {
      case '.': return true;
      case '%': return MatchClass(c, p[1]);
      case '[': return MatchSet(c, p, end - 1);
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
  const int arguments = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, arguments, LUA_MULTRET);
  return lua_gettop(L);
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

void OpenLibraries(lua_State* L) {
  const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_math, luaopen_string};
  for (lua_CFunction open : libraries) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  for (const char* name : {"dofile", "loadfile"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  for (const char* name : {"load", "loadstring"}) {
    lua_getglobal(L, "load");
    lua_pushcclosure(L, LoadText, 1);
    lua_setglobal(L, name);
  }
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
  CState* state = new CState{memoryLimit, instructionLimit};
  lua_State* L = lua_newstate(HeapAllocate, state);
  // Builds whose state needs the library's own allocator refuse a foreign one: no memory cap there.
  if (!L) L = luaL_newstate();
  if (!L) {
    delete state;
    return nullptr;
  }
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
    state->executed = 0;
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kHookInterval);
  }
  if (state) ++state->depth;
  int status = lua_pcall(L, arguments, results, 0);
  if (state) --state->depth;
  // The library gives up on a refused allocation without collecting first: what the failed chunk
  // left is freed for the next one.
  if (status == LUA_ERRMEM) lua_gc(L, LUA_GCCOLLECT, 0);
  return status;
}

}  // namespace LuaSandbox
