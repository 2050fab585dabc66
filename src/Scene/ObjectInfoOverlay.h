// The object-information overlay: every pickable scene object registers with it; it holds the
// picked object and a font with a text batch for its descriptions.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BitmapFont.h"
#include "CachedText.h"

class Camera;
class GeomObject;
class Mesh;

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
  // The camera of the distance line; null changes nothing.
  void SetCamera(Camera* pCamera);
  GeomObject* GetSelected() const { return m_pSelected; }
  // Moves the six low debug bits from the old selection to the new one.
  void SetSelected(GeomObject* pObject);
  // Mode 0 picks at the pixel (again at the same pixel: the next object behind the last pick),
  // mode 1 toggles the selected object's visibility with its geometry children.
  void Pick(int mode, int x, int y);
  // The selected object's description, line by line, into the debug console.
  void ShowSelectedInfo();
  // A dying object leaves the selection; its flags are not touched.
  static void ForgetSelected(GeomObject* pObject);

  BitmapFont m_Font;
  CachedText m_Text;
  Camera* m_pCamera = nullptr;
  std::vector<CObjectInformation*> m_Objects;
  int32_t m_nSelected = -1;
  int32_t m_nLastX = 0, m_nLastY = 0;
  GeomObject* m_pSelected = nullptr;
  D3DXMATRIX m_mCameraView;
  D3DXMATRIX m_mCameraProjection;

 private:
  ObjectInfoOverlay();
};

// The one object-information overlay, whose font is the program's default font file.
ObjectInfoOverlay* GetDefaultFont();

// "r g b a" with two decimals each.
std::string FormatColor(const D3DCOLORVALUE& c);
// The mesh's vertex streams: "S: " and the items of its FVF code, then the tangent and skin streams
// it draws with.
std::string FormatVertexLayout(const Mesh& mesh);
