#include "ObjectInfoOverlay.h"

#include <algorithm>

namespace {
ObjectInfoOverlay* g_pObjectInfoOverlay = nullptr;
}

CObjectInformation::CObjectInformation() : m_bPickable(true) {
  ObjectInfoOverlay::Instance()->Register(this);
}

// A copy is an object of its own and registers anew.
CObjectInformation::CObjectInformation(const CObjectInformation& other) : m_bPickable(other.m_bPickable) {
  ObjectInfoOverlay::Instance()->Register(this);
}

CObjectInformation::~CObjectInformation() {
  if (g_pObjectInfoOverlay) g_pObjectInfoOverlay->Unregister(this);
}

ObjectInfoOverlay* ObjectInfoOverlay::Instance() {
  if (!g_pObjectInfoOverlay) g_pObjectInfoOverlay = new ObjectInfoOverlay();
  return g_pObjectInfoOverlay;
}

void ObjectInfoOverlay::DestroyInstance() {
  delete g_pObjectInfoOverlay;
  g_pObjectInfoOverlay = nullptr;
}

ObjectInfoOverlay::ObjectInfoOverlay() {
  // A missing file leaves the font empty; its texts then draw nothing.
  m_Font.LoadFromFile("NewFont.fnt");
  m_Text.SetFont(&m_Font);
}

void ObjectInfoOverlay::ReloadFont() {
  m_Font.LoadFromFile("NewFont.fnt");
  m_Text.SetFont(&m_Font);
}

void ObjectInfoOverlay::Register(CObjectInformation* pObject) { m_Objects.push_back(pObject); }

void ObjectInfoOverlay::Unregister(CObjectInformation* pObject) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), pObject);
  if (it != m_Objects.end()) m_Objects.erase(it);
}

ObjectInfoOverlay* GetDefaultFont() { return ObjectInfoOverlay::Instance(); }
