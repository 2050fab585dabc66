#include "Object.h"

#include <algorithm>
#include <new>

Object::Object(const std::string& name) : m_Name(name) {
  D3DXMatrixIdentity(&m_mLocal);
  D3DXMatrixIdentity(&m_mWorld);
}

Object::~Object() = default;

void* Object::operator new(std::size_t size) { return ::operator new(size, std::align_val_t(16)); }

void Object::operator delete(void* p) { ::operator delete(p, std::align_val_t(16)); }

void Object::UpdateWorldMatrix(const D3DXMATRIX* pParentWorld) {
  if (m_bStatic) return;
  D3DXMatrixMultiply(&m_mWorld, &m_mLocal, pParentWorld);
}

void Object::MakeDynamic() {
  m_bStatic = false;
  for (Object* pChild : m_Children) pChild->MakeDynamic();
}

void Object::AddChild(Object* pChild) {
  if (pChild->m_pParent) pChild->m_pParent->RemoveChild(pChild);
  m_bHasChildren = true;
  pChild->m_pParent = this;
  pChild->m_ParentName = m_Name;
  m_Children.push_back(pChild);
}

void Object::RemoveChild(Object* pChild) {
  auto it = std::find(m_Children.begin(), m_Children.end(), pChild);
  if (it == m_Children.end()) return;
  m_Children.erase(it);
  m_bHasChildren = !m_Children.empty();
}

bool Object::HasChild(Object* pChild) const {
  return std::find(m_Children.begin(), m_Children.end(), pChild) != m_Children.end();
}

void Object::ForEachDescendant(const std::function<void(Object*)>& f) {
  for (Object* pChild : m_Children) f(pChild);
  for (Object* pChild : m_Children) pChild->ForEachDescendant(f);
}

void Object::UpdateHierarchy() {
  if (!m_bHasChildren) return;
  for (Object* pChild : m_Children) {
    pChild->UpdateAnimation();
    pChild->UpdateWorldMatrix(&m_mWorld);
    pChild->UpdateHierarchy();
  }
}

void Object::SetTransform(const D3DXMATRIX& m) {
  m_mLocal = m;
  if (m_bStatic) MakeDynamic();
}

void Object::SetPosition(const D3DXVECTOR3& p) {
  m_mLocal._41 = p.x;
  m_mLocal._42 = p.y;
  m_mLocal._43 = p.z;
  m_bStatic = false;
}
