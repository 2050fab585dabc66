// The script's handles on a scene and its objects. A lua_Scene hands out lua_Object and
// lua_GeomObject bindings by name, stores each as the global named after its object and lists
// them. Each binding knows its own userdata: deleting one detaches the userdata (no object, no
// metatable) and a binding that Lua collects leaves its scene binding's list, so nothing here is
// freed twice or used after collection, whatever a script does to the globals.
#pragma once

#include <d3dx9.h>
#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "LuaBinding.h"
#include "Scene.h"  // (the platform names GetObject as a macro: seen alike everywhere)

class AnimationController;
class Object;
class Scene;
class lua_Scene;

class lua_Object {
 public:
  static const char* const kLuaClassName;
  static const LuaMethod<lua_Object> kLuaMethods[];

  lua_Object();
  virtual ~lua_Object();
  lua_Object(const lua_Object&) = delete;
  lua_Object& operator=(const lua_Object&) = delete;

  void SetObject(Object* pObject) { m_pObject = pObject; }
  Object* GetObject() const { return m_pObject; }
  void SetScene(Scene* pScene) { m_pScene = pScene; }
  void SetOutputDebugInfo(bool bOutput) { m_bOutputDebugInfo = bOutput; }
  int GetKind() const { return m_nKind; }
  // When asked to by the script: the object's name on the debug overlay where it shows on screen,
  // and a cube of the bounding-box size around it.
  virtual void DrawDebugInfo();

  int GetPosition(lua_State* L);
  int SetPosition(lua_State* L);
  int AddAnimation(lua_State* L);
  int StartAnimation(lua_State* L);
  int StopAnimation(lua_State* L);
  int Link(lua_State* L);
  int Unlink(lua_State* L);
  int Clone(lua_State* L);
  int GetName(lua_State* L);
  int IsAnimationStarted(lua_State* L);
  int OutputDebugInfo(lua_State* L);
  int SetBoundingBoxSize(lua_State* L);
  int SetStartAnimationFromParent(lua_State* L);
  int GetDistanceToUnit(lua_State* L);
  int GetDistanceToCamera(lua_State* L);
  int SetAnimationSpeed(lua_State* L);
  int PrintHierarchyToLog(lua_State* L);
  int SetMatrixFromObject(lua_State* L);
  int SetMatrixFromObjectAbs(lua_State* L);
  int RotateX(lua_State* L);
  int RotateY(lua_State* L);
  int RotateZ(lua_State* L);
  int RotateParentZ(lua_State* L);
  int SetScale(lua_State* L);
  int GetEulerAngles(lua_State* L);
  int GetParentName(lua_State* L);

 protected:
  friend class lua_Scene;
  // False (with one log line) when no object is attached.
  bool Attached(const char* method) const;
  void LogObjectName() const;
  // Takes one number: the rotation or scale (degrees or factor) with its logged error.
  bool PopFactor(lua_State* L, const char* method, float* out);
  void StoreLocal(const D3DXMATRIX& m);
  // The turns and the uniform scale of the local matrix.
  int ChangeLocal(lua_State* L, int changeIndex);

  bool m_bOutputDebugInfo = false;
  float m_fBoundingBoxSize = 50.0f;
  Object* m_pObject = nullptr;
  Scene* m_pScene = nullptr;
  std::unique_ptr<AnimationController> m_pAnimations;
  int m_nKind = 1;
  LuaBindingDetail::Instance* m_pInstance = nullptr;  // the userdata that owns this binding
  lua_Scene* m_pLister = nullptr;                     // the scene binding whose list names it
};

class lua_GeomObject : public lua_Object {
 public:
  static const char* const kLuaClassName;
  static const LuaMethod<lua_GeomObject> kLuaMethods[];

  lua_GeomObject();
  ~lua_GeomObject() override;

  int Clone(lua_State* L);
  int IsVisible(lua_State* L);
  int SetVisible(lua_State* L);
  int AddMeshAnimation(lua_State* L);
  int AddSkeletalAnimation(lua_State* L);
  int SetMaterial(lua_State* L);
  int GetMaterialName(lua_State* L);

 private:
  void LogGeomName() const;
};

template <>
lua_Object* CreateLuaObject<lua_Object>(lua_State* L);
template <>
lua_GeomObject* CreateLuaObject<lua_GeomObject>(lua_State* L);

class lua_Scene {
 public:
  static const char* const kLuaClassName;
  static const LuaMethod<lua_Scene> kLuaMethods[];

  lua_Scene() = default;
  // Frees the list only; the listed bindings stay with their userdata.
  ~lua_Scene();
  lua_Scene(const lua_Scene&) = delete;
  lua_Scene& operator=(const lua_Scene&) = delete;

  void SetScene(Scene* pScene) { m_pScene = pScene; }
  Scene* GetScene() const { return m_pScene; }
  bool AddBinding(lua_Object* pBinding);
  bool HasBindingNamed(const std::string& name) const;
  bool HasBindingFor(const Object* pObject) const;
  const std::vector<lua_Object*>& GetBindings() const { return m_Bindings; }
  void DeleteLuaObject(lua_State* L, lua_Object* pBinding);
  void DeleteLuaGeomObject(lua_State* L, lua_GeomObject* pBinding);
  void DeleteLuaObjects(lua_State* L);
  // Called by a binding that goes away.
  void ForgetBinding(lua_Object* pBinding);
  // The engine object of a new binding instance (on the top of the stack).
  template <class T>
  static T* MakeBinding(lua_State* L);

  int GetObject(lua_State* L);
  int GetGeomObject(lua_State* L);
  int FillTableWithObjectNames(lua_State* L);
  int FillTableWithGeomObjectNames(lua_State* L);
  int CloneUnitObject(lua_State* L);
  int HasObject(lua_State* L);

 private:
  // Makes a binding through the class global, stores it as the global name and pushes it.
  template <class T>
  int Bind(lua_State* L, Object* pObject, const std::string& name);
  int FillTableWithNames(lua_State* L, bool bGeometryOnly, const char* method, const char* stackName);
  void Delete(lua_State* L, lua_Object* pBinding, const char* stackName);

  Scene* m_pScene = nullptr;
  std::vector<lua_Object*> m_Bindings;
};

// What a scene may hold for scripts to clone more: objects and the bytes of their names (a clone
// costs its names, and long suffixes are copied into every one). False, with the error logged for
// the function, when the scene is full or the copies of source (its whole tree when tree is set)
// under suffix would not fit.
const size_t kMaxScriptSceneObjects = 16384;
const size_t kMaxScriptSceneNameBytes = 4u << 20;
bool SceneHasRoomForClones(const Scene* pScene, const char* function, const Object* pSource,
                           const std::string& suffix, bool tree);

// Clones root and its geometry descendants breadth-first under postfix: the root's copy goes
// beside the root, "X_Dummy01" and "X_Bip01" copies are named with the postfix before the
// ending, and every copy's mesh bones take the postfix. A copy whose name the scene holds stays
// linked and is adopted by the scene.
void CloneUnitObjectHierarchy(Object* pRoot, const std::string& postfix, Scene* pScene, bool cloneMeshes);

// Remembers the new instance on the top of the stack (weakly) by its userdata address;
// PushBindingUserdata pushes it again, or nil when Lua has collected it.
void RememberBindingUserdata(lua_State* L);
void PushBindingUserdata(lua_State* L, const void* pInstance);
// A new table {x, y, z} whose metatable is the global "Vector" at the time of the call.
void PushLuaVector(lua_State* L, float x, float y, float z);
