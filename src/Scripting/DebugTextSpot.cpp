/*
 * Carries a world point through the view and projection matrices to viewport pixels, and refuses
 * points that fall outside the view.
 */
#include "DebugTextSpot.h"

#include "DeviceStateManager.h"

bool GetDebugTextSpot(const D3DXVECTOR3& point, float* pX, float* pY) {
  CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance();
  if (!pManager || !pManager->GetDevice()) return false;
  D3DXVECTOR3 v, n;
  D3DXVec3TransformCoord(&v, &point, pManager->GetTransform(D3DTS_VIEW));
  D3DXVec3TransformCoord(&n, &v, pManager->GetTransform(D3DTS_PROJECTION));
  // The negated test also refuses NaN, which fails each comparison. Depth is tested in view space
  // because the perspective divide can bring a point behind the camera back inside the range.
  if (!(n.x > -1.0f && n.x < 1.0f && n.y > -1.0f && n.y < 1.0f && v.z > 0.0f)) return false;
  D3DVIEWPORT9 viewport;
  pManager->GetDevice()->GetViewport(&viewport);
  const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
  *pX = (width * 0.5f + static_cast<float>(viewport.X)) * (n.x + 1.0f);
  *pY = height - (height * 0.5f + static_cast<float>(viewport.Y)) * (n.y + 1.0f);
  return true;
}
