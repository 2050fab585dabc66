/*
 * Direct3D 9 helpers that mostly stand alone, plus two small stateful classes. The cursor path
 * reads an icon's bitmaps as 32-bit pixels, merges mask and picture, and copies the result row by
 * row into a surface for the device. ArcBall turns mouse messages into accumulated rotation and
 * translation matrices, and needs its window size and translation scale set first. ViewCamera
 * derives its matrices and direction vectors whenever its view or projection is set.
 */
#include "D3DSampleUtil.h"

#include <d3dx9shader.h>
#include <d3dx9tex.h>

#include <cmath>
#include <cstring>

#include "ComRef.h"
#include "ResourceManager.h"

void FillMaterial(D3DMATERIAL9* pMaterial, float r, float g, float b, float a) {
  if (!pMaterial) return;
  std::memset(pMaterial, 0, sizeof(*pMaterial));
  pMaterial->Diffuse = {r, g, b, a};
  pMaterial->Ambient = {r, g, b, a};
}

void FillLight(D3DLIGHT9* pLight, D3DLIGHTTYPE type, float x, float y, float z) {
  if (!pLight) return;
  std::memset(pLight, 0, sizeof(*pLight));
  pLight->Type = type;
  pLight->Diffuse = {1.f, 1.f, 1.f, 0.f};
  pLight->Position = {x, y, z};
  // The position keeps its full length and only the direction is normalised: (0, 3, 4) gives
  // direction (0, 0.6, 0.8).
  D3DXVECTOR3 direction(x, y, z);
  D3DXVec3Normalize(&direction, &direction);
  pLight->Direction = {direction.x, direction.y, direction.z};
  pLight->Range = 1000.f;
}

HRESULT LoadTextureFromFile(IDirect3DDevice9* pDevice, const char* fileName, IDirect3DTexture9** ppTexture,
                            D3DFORMAT format) {
  // The managed pool lets Direct3D restore the texture after a device reset. The colour key
  // argument of 0 turns D3DX's own keying off.
  const HRESULT hr = D3DXCreateTextureFromFileExA(pDevice, fileName, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                                  0, format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                                  D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, ppTexture);
  if (SUCCEEDED(hr) && ppTexture && *ppTexture)
    CResourceManager::Instance()->AddTexture(fileName, *ppTexture);
  return hr;
}

// The colour is first reduced to the texture's bit depth, then compared with each stored pixel.
// Low bits are lost in the 16-bit formats, so neighbouring shades match too.
HRESULT KeyOutTextureColor(IDirect3DTexture9* pTexture, D3DCOLOR color) {
  if (!pTexture) return E_FAIL;
  D3DSURFACE_DESC desc;
  if (FAILED(pTexture->GetLevelDesc(0, &desc))) return E_FAIL;
  const DWORD red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
  DWORD key = 0;
  UINT pixelSize = 2;
  switch (desc.Format) {
    case D3DFMT_A4R4G4B4:
      // Alpha is forced to opaque and the colour's own alpha ignored: 0xFFFF00FF becomes 0xFF0F
      // here and 0xFC1F in A1R5G5B5.
      key = 0xF000 | (red >> 4) << 8 | (green >> 4) << 4 | (blue >> 4);
      break;
    case D3DFMT_A1R5G5B5:
      key = 0x8000 | (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
      break;
    case D3DFMT_A8R8G8B8:
      // Here the colour's alpha takes part in the comparison, so an opaque pixel matches only a
      // key with alpha 255.
      key = color;
      pixelSize = 4;
      break;
    default:
      return E_FAIL;
  }
  D3DLOCKED_RECT locked;
  if (FAILED(pTexture->LockRect(0, &locked, nullptr, 0))) return E_FAIL;
  for (UINT y = 0; y < desc.Height; ++y) {
    // Rows are stepped by Pitch, which can be larger than the width times the pixel size.
    BYTE* pRow = static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
    for (UINT x = 0; x < desc.Width; ++x) {
      BYTE* p = pRow + x * pixelSize;
      if (pixelSize == 2) {
        WORD pixel;
        std::memcpy(&pixel, p, 2);
        if (pixel == key) std::memset(p, 0, 2);
      } else {
        DWORD pixel;
        std::memcpy(&pixel, p, 4);
        if (pixel == key) std::memset(p, 0, 4);
      }
    }
  }
  pTexture->UnlockRect(0);
  return S_OK;
}

HRESULT CompileVertexShaderFile(IDirect3DDevice9* pDevice, const char* fileName,
                                IDirect3DVertexShader9** ppShader) {
  if (!pDevice) return E_FAIL;
  ComRef<ID3DXBuffer> pCode;
  // The file must hold shader assembly, not HLSL. No error buffer is requested, so a failure is
  // reported by its HRESULT alone.
  HRESULT hr = D3DXAssembleShaderFromFileA(fileName, nullptr, nullptr, 0, pCode.Out(), nullptr);
  if (FAILED(hr)) return hr;
  return pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), ppShader);
}

D3DXMATRIX* CubeFaceViewMatrix(D3DXMATRIX* pOut, DWORD face) {
  // Each row is a look direction followed by an up vector. The two Y faces take their up vector
  // from the Z axis, since an up vector parallel to the look direction would leave the view
  // undefined.
  static const float kFaces[6][6] = {
      {1.f, 0.f, 0.f, 0.f, 1.f, 0.f},  {-1.f, 0.f, 0.f, 0.f, 1.f, 0.f}, {0.f, 1.f, 0.f, 0.f, 0.f, -1.f},
      {0.f, -1.f, 0.f, 0.f, 0.f, 1.f}, {0.f, 0.f, 1.f, 0.f, 1.f, 0.f},  {0.f, 0.f, -1.f, 0.f, 1.f, 0.f},
  };
  if (!pOut) return pOut;
  if (face >= 6) return D3DXMatrixIdentity(pOut);
  const D3DXVECTOR3 eye(0.f, 0.f, 0.f);
  const D3DXVECTOR3 at(kFaces[face][0], kFaces[face][1], kFaces[face][2]);
  const D3DXVECTOR3 up(kFaces[face][3], kFaces[face][4], kFaces[face][5]);
  return D3DXMatrixLookAtLH(pOut, &eye, &at, &up);
}

// Lifts the point onto a sphere near the middle and onto a hyperbola farther out, then builds the
// rotation between that point and the pole (0, 0, radius).
D3DXQUATERNION* CursorRotationAt(D3DXQUATERNION* pOut, float x, float y, float radius) {
  if (!pOut) return pOut;
  // At the middle the point and the pole coincide, so their cross product gives no axis.
  if (x == 0.f && y == 0.f) return D3DXQuaternionIdentity(pOut);
  const float d = std::sqrt(x * x + y * y);
  // The two surfaces meet where d is radius / sqrt(2). For radius 1, d = 0.5 gives z = 0.866 on
  // the sphere and d = 1 gives z = 0.5 on the hyperbola.
  const float z = radius * 0.70710677f > d ? std::sqrt(radius * radius - d * d) : radius * radius / (2.f * d);
  const D3DXVECTOR3 point(x, y, z), pole(0.f, 0.f, radius);
  D3DXVECTOR3 axis;
  D3DXVec3Cross(&axis, &point, &pole);
  const D3DXVECTOR3 chord = pole - point;
  // Half the chord over the radius is the sine of half the angle. Points far out on the hyperbola
  // can exceed 1, where asin would return NaN, so t is clamped; for radius 1 and d = 3 it is about
  // 1.56 and becomes 1, a half turn.
  float t = radius != 0.f ? D3DXVec3Length(&chord) / (2.f * radius) : 0.f;
  if (t > 1.f) t = 1.f;
  if (t < -1.f) t = -1.f;
  return D3DXQuaternionRotationAxis(pOut, &axis, 2.f * std::asin(t));
}

D3DXQUATERNION* CursorRotation(D3DXQUATERNION* pOut, HWND hWnd, float radius) {
  POINT cursor{};
  RECT client{};
  GetCursorPos(&cursor);
  ScreenToClient(hWnd, &cursor);
  GetClientRect(hWnd, &client);
  const float width = static_cast<float>(client.right - client.left);
  const float height = static_cast<float>(client.bottom - client.top);
  // A window without client area, such as a minimised one, would divide by zero below.
  if (width <= 0.f || height <= 0.f) return pOut ? D3DXQuaternionIdentity(pOut) : pOut;
  // Maps pixels to -1..1: x = 600 in a client area 800 wide gives 0.5. y keeps growing downwards,
  // as in the window.
  return CursorRotationAt(pOut, 2.f * cursor.x / width - 1.f, 2.f * cursor.y / height - 1.f, radius);
}

// pMask must hold width * maskHeight words. A 32 by 64 mask without colour pixels gives a cursor
// 32 high, with its picture starting at word 1024.
UINT BuildCursorPixels(UINT width, UINT maskHeight, const DWORD* pMask, const DWORD* pColor,
                       std::vector<DWORD>* pPixels) {
  const UINT height = pColor ? maskHeight : maskHeight / 2;
  pPixels->assign(static_cast<size_t>(width) * height, 0);
  // A monochrome icon's picture is the lower half of its mask.
  const DWORD* pPicture = pColor ? pColor : pMask + static_cast<size_t>(width) * height;
  // Only the low 24 bits of the mask are tested, and the picture's top byte is replaced by 255, so
  // alpha stored in the icon is not used.
  for (size_t i = 0; i < pPixels->size(); ++i)
    (*pPixels)[i] = (pMask[i] & 0xFFFFFF) ? 0u : ((pPicture[i] & 0xFFFFFF) | 0xFF000000u);
  return height;
}

namespace {

// The bitmap's pixels as 32-bit words, rows from the top.
bool ReadBitmapPixels(HDC hdc, HBITMAP hBitmap, UINT width, UINT height, std::vector<DWORD>* pPixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height asks GDI for rows from the top; a positive one would deliver the picture
  // upside down. Rows of 32-bit pixels need no padding, so width * height words are enough.
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pPixels->assign(static_cast<size_t>(width) * height, 0);
  return GetDIBits(hdc, hBitmap, 0, height, pPixels->data(), &info, DIB_RGB_COLORS) ==
         static_cast<int>(height);
}

}  // namespace

HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hIcon) {
  if (!pDevice) return E_FAIL;
  ICONINFO icon{};
  if (!GetIconInfo(hIcon, &icon)) return E_FAIL;
  // Stays E_FAIL unless the surface calls are reached, so a failed DC, bitmap query or pixel read
  // is reported as a failure.
  HRESULT hr = E_FAIL;
  BITMAP mask{};
  HDC hScreen = GetDC(nullptr);
  HDC hdc = hScreen ? CreateCompatibleDC(hScreen) : nullptr;
  ComRef<IDirect3DSurface9> pSurface;
  std::vector<DWORD> maskPixels, colorPixels, cursor;
  if (hdc && GetObjectA(icon.hbmMask, sizeof(mask), &mask) && mask.bmWidth > 0 && mask.bmHeight > 0) {
    const UINT width = static_cast<UINT>(mask.bmWidth), maskHeight = static_cast<UINT>(mask.bmHeight);
    const UINT height = icon.hbmColor ? maskHeight : maskHeight / 2;
    // The mask is read at its full height, because without a colour bitmap it holds both the AND
    // mask and the picture.
    const bool bRead = ReadBitmapPixels(hdc, icon.hbmMask, width, maskHeight, &maskPixels) &&
                       (!icon.hbmColor || ReadBitmapPixels(hdc, icon.hbmColor, width, height, &colorPixels));
    if (bRead && height > 0) {
      BuildCursorPixels(width, maskHeight, maskPixels.data(), icon.hbmColor ? colorPixels.data() : nullptr,
                        &cursor);
      hr = pDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                pSurface.Out(), nullptr);
      D3DLOCKED_RECT locked;
      if (SUCCEEDED(hr)) hr = pSurface->LockRect(&locked, nullptr, 0);
      if (SUCCEEDED(hr)) {
        // Copied row by row because the surface pitch may differ from width * 4.
        for (UINT y = 0; y < height; ++y)
          std::memcpy(static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch,
                      &cursor[static_cast<size_t>(y) * width], width * sizeof(DWORD));
        pSurface->UnlockRect();
        hr = pDevice->SetCursorProperties(icon.xHotspot, icon.yHotspot, pSurface.Get());
      }
    }
  }
  pSurface.Reset();
  if (hdc) DeleteDC(hdc);
  if (hScreen) ReleaseDC(nullptr, hScreen);
  // GetIconInfo creates these bitmaps for the caller, so they are deleted on success and failure
  // alike; otherwise each call would leak GDI objects.
  if (icon.hbmMask) DeleteObject(icon.hbmMask);
  if (icon.hbmColor) DeleteObject(icon.hbmColor);
  return hr;
}

namespace {

// Where the current drag began, and the last mouse position for panning and zooming.
D3DXVECTOR3 g_DragStart(0.f, 0.f, 0.f);
// These and the drag start are shared by all ArcBall objects, not kept per object, so only one
// ball can be dragged at a time.
int g_nLastX = 0, g_nLastY = 0;

}  // namespace

// The matrices accumulate by multiplication, so they have to start as identity.
ArcBall::ArcBall() {
  D3DXQuaternionIdentity(&m_DownRotation);
  D3DXQuaternionIdentity(&m_CurrentRotation);
  D3DXMatrixIdentity(&m_RotationMatrix);
  D3DXMatrixIdentity(&m_RotationDelta);
  D3DXMatrixIdentity(&m_TranslationMatrix);
  D3DXMatrixIdentity(&m_TranslationDelta);
}

void ArcBall::SetWindowSize(int width, int height, float radius) {
  m_nWidth = width;
  m_nHeight = height;
  m_fRadius = radius;
}

// Each axis is scaled by its own half size and y is flipped to point up. In an 800 by 600 window
// with radius 1, pixel (600, 300) gives (0.5, 0, 0.866).
D3DXVECTOR3 ArcBall::ScreenToSphere(int x, int y) const {
  const float scaleX = m_nWidth * m_fRadius * 0.5f, scaleY = m_nHeight * m_fRadius * 0.5f;
  if (scaleX == 0.f || scaleY == 0.f) return D3DXVECTOR3(0.f, 0.f, 1.f);  // no window size yet
  const float sx = (x - m_nWidth / 2) / scaleX;
  const float sy = (m_nHeight / 2 - y) / scaleY;
  const float lengthSq = sx * sx + sy * sy;
  // Outside the ball the point is pulled back to its rim: pixel (800, 0) in that window gives (1,
  // 1), which becomes (0.707, 0.707, 0).
  if (lengthSq > 1.f) {
    const float scale = 1.f / std::sqrt(lengthSq);
    return D3DXVECTOR3(sx * scale, sy * scale, 0.f);
  }
  return D3DXVECTOR3(sx, sy, std::sqrt(1.f - lengthSq));
}

bool ArcBall::HandleMouse(HWND /*hWnd*/, UINT message, WPARAM wParam, LPARAM lParam) {
  const int x = LOWORD(lParam), y = HIWORD(lParam);
  switch (message) {
    case WM_LBUTTONDOWN:
      m_bDragging = true;
      g_DragStart = ScreenToSphere(x, y);
      return true;
    case WM_LBUTTONUP:
      m_bDragging = false;
      m_DownRotation = m_CurrentRotation;
      return true;
    // Storing the position here keeps the first pan or zoom step from jumping by the distance
    // since the previous drag.
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      g_nLastX = x;
      g_nLastY = y;
      return true;
    case WM_MOUSEMOVE:
      // The left button is tested first, so rotation wins when several buttons are held.
      if (wParam & MK_LBUTTON) {
        const D3DXVECTOR3 now = ScreenToSphere(x, y);
        if (m_bDragging) {
          D3DXVECTOR3 axis;
          D3DXVec3Cross(&axis, &g_DragStart, &now);
          // For unit vectors the cross and dot products are the sine and cosine of the angle
          // between them, and as a quaternion they turn by twice that angle.
          const D3DXQUATERNION drag(axis.x, axis.y, axis.z, D3DXVec3Dot(&g_DragStart, &now));
          D3DXQuaternionMultiply(&m_CurrentRotation, &m_DownRotation, &drag);
        }
        // Conjugating and transposing each invert a rotation, so together they cancel and
        // m_RotationDelta is the matrix of m_CurrentRotation.
        D3DXQUATERNION conjugate;
        D3DXQuaternionConjugate(&conjugate, &m_CurrentRotation);
        D3DXMATRIX rotation;
        D3DXMatrixRotationQuaternion(&rotation, &conjugate);
        D3DXMatrixTranspose(&m_RotationDelta, &rotation);
        D3DXMatrixMultiply(&m_RotationMatrix, &m_RotationMatrix, &m_RotationDelta);
        // The step is now in m_RotationMatrix. Resetting both quaternions and moving the drag
        // start makes the next move add only its own step; without this, earlier movement would be
        // applied again.
        D3DXQuaternionIdentity(&m_CurrentRotation);
        D3DXQuaternionIdentity(&m_DownRotation);
        g_DragStart = now;
        // A move with the button held but no button-down seen adds no rotation and starts a drag
        // from this point.
        m_bDragging = true;
        return true;
      }
      if (wParam & (MK_RBUTTON | MK_MBUTTON)) {
        if (m_nWidth == 0 || m_nHeight == 0) return true;
        // Window height and translation radius set the speed: with radius 10 and height 600,
        // moving up 60 pixels gives dy = 1, which pans by 2 or zooms by 5.
        const float dy = (g_nLastY - y) * m_fTranslationRadius / m_nHeight;
        if (wParam & MK_RBUTTON)
          D3DXMatrixTranslation(&m_TranslationDelta, (g_nLastX - x) * m_fTranslationRadius / m_nWidth * -2.f,
                                2.f * dy, 0.f);
        else
          D3DXMatrixTranslation(&m_TranslationDelta, 0.f, 0.f, 5.f * dy);
        D3DXMatrixMultiply(&m_TranslationMatrix, &m_TranslationMatrix, &m_TranslationDelta);
        g_nLastX = x;
        g_nLastY = y;
        return true;
      }
      // Moves without a button are reported as unused, so the caller can handle them.
      return false;
    default:
      return false;
  }
}

ViewCamera::ViewCamera() {
  SetView(D3DXVECTOR3(0.f, 0.f, 0.f), D3DXVECTOR3(0.f, 0.f, 1.f), D3DXVECTOR3(0.f, 1.f, 0.f));
  // The field of view is in radians; this is 45 degrees.
  SetProjection(0.7853982f, 1.f, 1.f, 1000.f);
}

// The eye and target must differ, and up must not be parallel to the line between them, or the
// look-at matrix has no valid axes.
void ViewCamera::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up) {
  m_Eye = eye;
  m_LookAt = lookAt;
  m_Up = up;
  const D3DXVECTOR3 direction = lookAt - eye;
  D3DXVec3Normalize(&m_ViewDirection, &direction);
  // The cross vector is not normalised. The default view gives (0, 0, 1) x (0, 1, 0) = (-1, 0, 0),
  // which points to the viewer's left.
  D3DXVec3Cross(&m_Cross, &m_ViewDirection, &m_Up);
  D3DXMatrixLookAtLH(&m_View, &m_Eye, &m_LookAt, &m_Up);
  // The inverse view turns camera axes into world axes. With its translation cleared it only
  // rotates, so a quad drawn with it faces the camera and takes its position from elsewhere.
  D3DXMatrixInverse(&m_Billboard, nullptr, &m_View);
  m_Billboard._41 = m_Billboard._42 = m_Billboard._43 = 0.f;
}

// Independent of SetView. The near plane must be above 0 and differ from the far plane, as the
// depth mapping divides by their difference.
void ViewCamera::SetProjection(float fov, float aspect, float nearPlane, float farPlane) {
  m_fFov = fov;
  m_fAspect = aspect;
  m_fNear = nearPlane;
  m_fFar = farPlane;
  D3DXMatrixPerspectiveFovLH(&m_Projection, fov, aspect, nearPlane, farPlane);
}
