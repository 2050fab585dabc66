// The object-information overlay: every pickable scene object registers with it; it holds the
// picked object and a font with a text batch for its descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BitmapFont.h"
#include "CachedText.h"

class Camera;
class GeomObject;

// What the overlay asks of a registered object; geometry objects implement it.
class CObjectInformation {
 public:
  CObjectInformation();
  CObjectInformation(const CObjectInformation& other);
  CObjectInformation& operator=(const CObjectInformation&) { return *this; }
  virtual ~CObjectInformation();

  virtual const std::string& GetName() = 0;
  virtual unsigned GetVertexCount() = 0;
  virtual unsigned GetTriangleCount() = 0;
  virtual const float* GetPosition() = 0;
  // Whether the object covers viewport pixel (x, y); the signed eye distance of the hit.
  virtual bool HitTest(int x, int y, float* pDistance) = 0;
  virtual bool IsVisible() = 0;

  bool m_bPickable;
};

class ObjectInfoOverlay {
 public:
  // Created on first use and kept for the run.
  static ObjectInfoOverlay* Instance();
  // Tests: drops the overlay so that the next Instance starts afresh.
  static void DestroyInstance();

  void ReloadFont();
  void Register(CObjectInformation* pObject);
  void Unregister(CObjectInformation* pObject);
  GeomObject* GetSelected() const { return m_pSelected; }

  BitmapFont m_Font;
  CachedText m_Text;
  Camera* m_pCamera = nullptr;
  std::vector<CObjectInformation*> m_Objects;
  int32_t m_nSelected = -1;
  int32_t m_nLastX = 0, m_nLastY = 0;
  GeomObject* m_pSelected = nullptr;

 private:
  ObjectInfoOverlay();
};

// The one object-information overlay, whose font is the program's default font file.
ObjectInfoOverlay* GetDefaultFont();
