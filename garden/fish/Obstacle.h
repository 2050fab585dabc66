// The obstacle interface through which a flock steers around things in its way.
#pragma once

#include <d3dx9math.h>

class IObstacle {
 public:
  virtual ~IObstacle() = default;
  // Whether the horizontal heading points into the obstacle.
  virtual bool IsOnCollisionCourse(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) = 0;
  virtual bool IsInside(const D3DXVECTOR3& position) = 0;
  // The direction to turn toward.
  virtual void GetAvoidanceDirection(const D3DXVECTOR3& position, const D3DXVECTOR3& direction,
                                     D3DXVECTOR3* pOut) = 0;
  // From the obstacle's surface; negative inside.
  virtual float GetDistance(const D3DXVECTOR3& position) = 0;
  // Queues debug lines.
  virtual void DebugDraw() {}
  virtual D3DXVECTOR3 GetPosition() { return m_vPosition; }
  virtual void SetPosition(const D3DXVECTOR3& position) { m_vPosition = position; }

 protected:
  D3DXVECTOR3 m_vPosition = {0, 0, 0};
};
