// Small Direct3D helpers: material and light records, texture and vertex-shader loading, colour
// keying, cube-face views, a cursor rotation, a device cursor from a window icon, a mouse-driven
// arc-ball and a simple view camera. Nothing here logs; results are the platform's.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

#include <vector>

// Diffuse and ambient (r, g, b, a); specular, emissive and power 0.
void FillMaterial(D3DMATERIAL9* pMaterial, float r, float g, float b, float a);
// A white light at (x, y, z) looking along the normalised (x, y, z); range 1000.
void FillLight(D3DLIGHT9* pLight, D3DLIGHTTYPE type, float x, float y, float z);

// A managed texture with a full mip chain, triangle-filtered; counted by the resource manager.
HRESULT LoadTextureFromFile(IDirect3DDevice9* pDevice, const char* fileName, IDirect3DTexture9** ppTexture,
                            D3DFORMAT format);
// Level-0 pixels equal to the colour (in the texture's format) become 0. A4R4G4B4, A1R5G5B5 and
// A8R8G8B8 only; E_FAIL for other formats and when the level cannot be locked.
HRESULT KeyOutTextureColor(IDirect3DTexture9* pTexture, D3DCOLOR color);
// Assembles the file and creates the vertex shader from it.
HRESULT CompileVertexShaderFile(IDirect3DDevice9* pDevice, const char* fileName,
                                IDirect3DVertexShader9** ppShader);

// The left-handed view from the origin through cube face 0-5 (+X, -X, +Y, -Y, +Z, -Z); identity for
// any other face.
D3DXMATRIX* CubeFaceViewMatrix(D3DXMATRIX* pOut, DWORD face);
// The trackball rotation of the cursor's place in the window's client area.
D3DXQUATERNION* CursorRotation(D3DXQUATERNION* pOut, HWND hWnd, float radius);
// The same from a point in client units: x and y in -1 ... 1, (0, 0) the middle.
D3DXQUATERNION* CursorRotationAt(D3DXQUATERNION* pOut, float x, float y, float radius);

// The icon as the device's cursor, with the icon's hot spot.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hIcon);
// Cursor pixels (A8R8G8B8, rows from the top) from an icon's 32-bit mask and colour pixels: 0 where
// the AND mask is set, else the colour with alpha 255. Without colour pixels the mask holds the AND
// mask over the XOR picture and the cursor is half its height. Returns the cursor's height.
UINT BuildCursorPixels(UINT width, UINT maskHeight, const DWORD* pMask, const DWORD* pColor,
                       std::vector<DWORD>* pPixels);

class ArcBall {
 public:
  ArcBall();
  void SetWindowSize(int width, int height, float radius);
  void SetTranslationScale(float radius) { m_fTranslationRadius = radius; }
  // True for the mouse messages it uses.
  bool HandleMouse(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  const D3DXMATRIX& GetRotationMatrix() const { return m_RotationMatrix; }
  const D3DXMATRIX& GetTranslationMatrix() const { return m_TranslationMatrix; }
  const D3DXQUATERNION& GetCurrentRotation() const { return m_CurrentRotation; }
  bool IsDragging() const { return m_bDragging; }
  // The point of the unit sphere under the pixel.
  D3DXVECTOR3 ScreenToSphere(int x, int y) const;

 private:
  int m_nWidth = 0;
  int m_nHeight = 0;
  float m_fRadius = 0.f;
  float m_fTranslationRadius = 0.f;
  D3DXQUATERNION m_DownRotation;
  D3DXQUATERNION m_CurrentRotation;
  D3DXMATRIX m_RotationMatrix;
  D3DXMATRIX m_RotationDelta;
  D3DXMATRIX m_TranslationMatrix;
  D3DXMATRIX m_TranslationDelta;
  bool m_bDragging = false;
};

class ViewCamera {
 public:
  ViewCamera();
  void SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up);
  void SetProjection(float fov, float aspect, float nearPlane, float farPlane);

  const D3DXMATRIX& GetViewMatrix() const { return m_View; }
  const D3DXMATRIX& GetBillboardMatrix() const { return m_Billboard; }
  const D3DXMATRIX& GetProjectionMatrix() const { return m_Projection; }
  const D3DXVECTOR3& GetViewDirection() const { return m_ViewDirection; }
  const D3DXVECTOR3& GetCrossVector() const { return m_Cross; }

 private:
  D3DXVECTOR3 m_Eye, m_LookAt, m_Up, m_ViewDirection, m_Cross;
  D3DXMATRIX m_View, m_Billboard;
  float m_fFov = 0.f, m_fAspect = 1.f, m_fNear = 1.f, m_fFar = 1000.f;
  D3DXMATRIX m_Projection;
};
