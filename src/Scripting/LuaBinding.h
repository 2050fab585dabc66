// Engine classes bound to Lua. A bound class T names itself and lists its methods:
//
//   static const char* const kLuaClassName;
//   static const LuaMethod<T> kLuaMethods[];   // ended by an entry whose name is null
//
// RegisterLuaClass<T> makes the class's metatable, its callable global class table (calling it, or
// its "new", makes an instance) and one closure per method. Instances are full userdata holding the
// object pointer and a registry reference to a table of the fields scripts assign on the instance;
// collecting the userdata deletes the object (DestroyLuaObject). Everything a class needs lives in
// the Lua state, so a class can serve several states at once.
//
// Methods take their arguments from the top of the stack downwards (the instance is removed
// first, so index 1 is the first argument) and report wrong argument kinds in the log with a
// fallback result, never as Lua errors. A C++ exception from a method ends the Lua call with an
// error instead of crossing the library.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

template <class T>
struct LuaMethod {
  const char* name;
  int (T::*function)(lua_State* L);
};

// Makes the engine object of a new instance; specialise for classes built otherwise.
template <class T>
T* CreateLuaObject(lua_State*) {
  return new T();
}
// Frees the engine object of a collected instance.
template <class T>
void DestroyLuaObject(T* pObject) {
  delete pObject;
}
// Answers a method called on an instance whose object its owner deleted: by default a Lua
// error; a class may instead log and push the method's fallback (the results' count).
template <class T>
int CallLuaMethodWithoutObject(lua_State* L, const LuaMethod<T>* pMethod);

// The pop functions: when the value has the kind, copy it, remove it and return true; otherwise
// return false and leave the stack alone. A number counts as a string and a numeric string as a
// number; PopLuaBoolean takes Lua booleans only.
bool PopLuaString(lua_State* L, int index, std::string* out);
bool PopLuaNumber(lua_State* L, float* out);
bool PopLuaBoolean(lua_State* L, bool* out);
// Push the global; with the wanted kind copy it, remove it and return true, else return false
// with the global left on the top.
bool GetLuaGlobalString(lua_State* L, const char* name, std::string* out);
bool GetLuaGlobalNumber(lua_State* L, const char* name, double* out);
bool GetLuaGlobalBoolean(lua_State* L, const char* name, bool* out);
// Host-side global access without metamethods, so that a script's metatable on the globals runs
// no script code outside a protected call: push the global, or set it to the value on the top
// (which is popped).
void GetLuaGlobalRaw(lua_State* L, const char* name);
void SetLuaGlobalRaw(lua_State* L, const char* name);
// A number taken as a count, frame or index: finite and within [low, high], truncated.
bool LuaNumberToInt(double value, int low, int high, int* out);

// The stack-balance messages: the qualified name with the expected and actual heights, or (for
// the unit side) "Class:Method" with the heights before and after.
void LogLuaStackSizeError(const char* function, int expected, int actual);
void LogLuaFunctionStackError(const char* function, int before, int after);
// The check of a method that states one: the height must be the entry height less the arguments
// the method took plus the results it pushed; otherwise the stack-size error is logged.
void CheckLuaStackBalance(lua_State* L, const char* function, int entry, int taken, int pushed);

// A new scripting state in the sandbox: the base library with coroutines, table, math, string and
// a few os clock functions; text chunks only, the JIT compiler off, an instruction budget per host
// call and a memory cap. The random seed is drawn from rand(). Null when no state can be made;
// close it with CloseLuaState.
lua_State* InitLuaState();
void CloseLuaState(lua_State* L);
// Host calls into script code, each with a fresh instruction budget. A failure is logged as
// "LUA: %s\n" with the error message, which is popped; true when the call succeeded.
bool CallLuaProtected(lua_State* L, int arguments, int results);
bool RunLuaText(lua_State* L, const char* code, const char* chunkName);

namespace LuaBindingDetail {

struct Instance {
  void* object;
  int fieldsRef;
};

// The instance's field table on the top of the stack.
void PushFields(lua_State* L, const Instance* pInstance);
int IndexInstance(lua_State* L, const char* className);
int NewIndexInstance(lua_State* L, const char* className);
int InstanceToString(lua_State* L, const char* className);
// The instance at index with the class's metatable; raises the argument error otherwise.
Instance* CheckInstance(lua_State* L, int index, const char* className);
// Removes index 1 when it holds the class table (upvalue 1).
void DropClassTable(lua_State* L);
// A new instance without an object on the top of the stack.
Instance* PushInstance(lua_State* L, const char* className);
// Raises "text" as a Lua error; call it only from frames that hold no C++ objects.
int RaiseError(lua_State* L, const char* text);

template <class T>
int Construct(lua_State* L) {
  DropClassTable(L);
  Instance* pInstance = PushInstance(L, T::kLuaClassName);
  char failure[160] = "";
  try {
    pInstance->object = CreateLuaObject<T>(L);
  } catch (const std::exception& e) {
    std::snprintf(failure, sizeof failure, "cannot create %s: %s", T::kLuaClassName, e.what());
  }
  if (failure[0]) return RaiseError(L, failure);
  return 1;
}

template <class T>
int Collect(lua_State* L) {
  Instance* pInstance = static_cast<Instance*>(lua_touserdata(L, 1));
  if (!pInstance) return 0;
  luaL_unref(L, LUA_REGISTRYINDEX, pInstance->fieldsRef);
  pInstance->fieldsRef = LUA_NOREF;
  T* pObject = static_cast<T*>(pInstance->object);
  pInstance->object = nullptr;
  if (pObject) DestroyLuaObject<T>(pObject);
  return 0;
}

template <class T>
int Index(lua_State* L) {
  return IndexInstance(L, T::kLuaClassName);
}
template <class T>
int NewIndex(lua_State* L) {
  return NewIndexInstance(L, T::kLuaClassName);
}
template <class T>
int ToString(lua_State* L) {
  return InstanceToString(L, T::kLuaClassName);
}

template <class T>
int CallMethod(lua_State* L) {
  Instance* pInstance = CheckInstance(L, 1, T::kLuaClassName);
  const LuaMethod<T>* pMethod = static_cast<const LuaMethod<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
  T* pObject = static_cast<T*>(pInstance->object);
  lua_remove(L, 1);
  if (!pObject) return CallLuaMethodWithoutObject<T>(L, pMethod);
  int results = 0;
  char failure[160] = "";
  // Only C++ exceptions are caught: Lua's own errors pass through untouched.
  try {
    results = (pObject->*(pMethod->function))(L);
  } catch (const std::exception& e) {
    std::snprintf(failure, sizeof failure, "%s.%s: %s", T::kLuaClassName, pMethod->name, e.what());
  }
  if (failure[0]) return RaiseError(L, failure);
  return results;
}

// Steps 1 to 5 of registration for any class: leaves the methods table on the top. The methods
// table is upvalue 1 of every function that needs it.
void RegisterClassTables(lua_State* L, const char* className, lua_CFunction construct, lua_CFunction index,
                         lua_CFunction newIndex, lua_CFunction toString, lua_CFunction collect);

}  // namespace LuaBindingDetail

template <class T>
int CallLuaMethodWithoutObject(lua_State* L, const LuaMethod<T>*) {
  return LuaBindingDetail::RaiseError(L, "method called on a deleted object");
}

template <class T>
void RegisterLuaClass(lua_State* L) {
  using namespace LuaBindingDetail;
  RegisterClassTables(L, T::kLuaClassName, Construct<T>, Index<T>, NewIndex<T>, ToString<T>, Collect<T>);
  for (const LuaMethod<T>* pMethod = T::kLuaMethods; pMethod->name; ++pMethod) {
    lua_pushlightuserdata(L, const_cast<LuaMethod<T>*>(pMethod));
    lua_pushcclosure(L, CallMethod<T>, 1);
    lua_setfield(L, -2, pMethod->name);
  }
  lua_pop(L, 1);
}

// The bound object of the instance at index; a value of another kind raises the argument error
// naming the class.
template <class T>
T* CheckLuaInstance(lua_State* L, int index) {
  return static_cast<T*>(LuaBindingDetail::CheckInstance(L, index, T::kLuaClassName)->object);
}

// The instance on the top: false with the stack unchanged when it is no userdata; a userdata of
// another class raises the argument error; else removed and its object stored.
template <class T>
bool PopLuaInstance(lua_State* L, T** out) {
  if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) return false;
  T* pObject = CheckLuaInstance<T>(L, -1);
  lua_pop(L, 1);
  *out = pObject;
  return true;
}
