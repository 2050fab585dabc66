// The script classes "Unit" and "UnitManager". A unit made through the class "Unit" (by the unit
// manager) belongs to its manager: collecting its userdata never deletes it, and deleting the unit
// detaches the userdata, whose methods then log one line and give their fallback. A unit or manager
// a script makes itself belongs to its userdata and has no objects, scene or surface. The host's
// manager (UnitManager::Expose) is never freed by its userdata. Tear down in this order: the
// manager, then the Lua state, then the scene.
#pragma once

#include <lua.hpp>

#include "LuaBinding.h"
#include "Unit.h"
#include "UnitManager.h"

template <>
CUnit* CreateLuaObject<CUnit>(lua_State* L);
template <>
void DestroyLuaObject<CUnit>(CUnit* pUnit);
template <>
int CallLuaMethodWithoutObject<CUnit>(lua_State* L, const LuaMethod<CUnit>* pMethod);
template <>
UnitManager* CreateLuaObject<UnitManager>(lua_State* L);
template <>
void DestroyLuaObject<UnitManager>(UnitManager* pManager);
template <>
int CallLuaMethodWithoutObject<UnitManager>(lua_State* L, const LuaMethod<UnitManager>* pMethod);

// Registers "Unit" and "UnitManager" in the state (its main thread).
void RegisterUnitClasses(lua_State* L);
// The main thread of the state that L belongs to, as registered; L itself before registration.
lua_State* GetMainLuaState(lua_State* L);
// The instance at index when it is a userdata of the class; null otherwise (never raises).
LuaBindingDetail::Instance* TestLuaInstance(lua_State* L, int index, const char* className);

// The instance no longer reaches an object and its field table is released.
void DetachLuaInstance(lua_State* L, LuaBindingDetail::Instance* pInstance);

// The log line of a method called on a deleted object, then its fallback: '-' nothing, 'n' nil,
// 'f' false, '0' zero.
int PushLuaMethodFallback(lua_State* L, const char* className, const char* method, char fallback);
