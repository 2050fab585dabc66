// Object: the base of every scene node. A name, a parent and children, a local matrix and the
// world matrix computed from it once per frame.
#pragma once

#include <d3dx9.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class Object {
 public:
  enum Type { kGeomObject = 0, kLight = 1, kCamera = 2, kObject = 3 };

  explicit Object(const std::string& name);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Scene objects live on 16-byte boundaries so that matrix work can use four floats at a time.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  // Slot order is kept by every derived class; new operations go after it.
  virtual int GetType() { return kObject; }
  virtual bool IsGeometry() { return false; }
  virtual bool IsTransparent() { return false; }
  virtual void ReservedHook1(void*) {}
  virtual void ReservedHook2(void*) {}
  virtual void ReservedHook3(void*) {}
  virtual void UpdateWorldMatrix(const D3DXMATRIX* pParentWorld);
  virtual void UpdateAnimation() {}
  virtual ~Object();
  virtual bool IsVisible() { return true; }
  // The translation row of the world matrix.
  virtual const float* GetWorldPosition() { return &m_mWorld._41; }
  virtual const float* GetLocalPosition() { return &m_mLocal._41; }
  virtual void MakeDynamic();
  virtual bool SetShowDebugInfo(bool bShow) {
    m_bShowDebugInfo = bShow;
    return true;
  }
  virtual bool GetShowDebugInfo() { return m_bShowDebugInfo; }

  // Hierarchy. Children are not owned: the scene that registered them deletes them.
  void AddChild(Object* pChild);
  void RemoveChild(Object* pChild);
  Object* GetParent() const { return m_pParent; }
  const std::string& GetParentName() const { return m_ParentName; }
  unsigned GetChildCount() const { return static_cast<unsigned>(m_Children.size()); }
  Object* GetChild(unsigned index) const { return index < m_Children.size() ? m_Children[index] : nullptr; }
  bool HasChild(Object* pChild) const;
  // Every direct child in order, then the same below each child in order.
  void ForEachDescendant(const std::function<void(Object*)>& f);
  // The per-frame walk: each child's animation, then its world matrix, then its own children.
  void UpdateHierarchy();

  const std::string& GetName() const { return m_Name; }
  void SetName(const std::string& name) { m_Name = name; }

  void SetTransform(const D3DXMATRIX& m);
  void SetPosition(const D3DXVECTOR3& p);
  void SetStatic(bool bStatic) { m_bStatic = bStatic; }
  bool IsStatic() const { return m_bStatic; }
  void SetBillboard() { m_bBillboard = true; }
  void SetBillboardFree() { m_bBillboardAxial = false; }

  alignas(16) D3DXMATRIX m_mLocal;
  D3DXMATRIX m_mWorld;

 protected:
  std::vector<Object*> m_Children;
  bool m_bStatic = false;
  std::string m_Name;
  Object* m_pParent = nullptr;
  std::string m_ParentName;
  bool m_bHasChildren = false;
  bool m_bBillboard = false;
  bool m_bBillboardAxial = false;
  bool m_bBillboardUpAligned = false;
  float m_fFrameTime = 0.0f;
  bool m_bShowDebugInfo = false;
};
