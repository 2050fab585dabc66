// An upright cylinder (axis along z) that follows a scene object; boids steer around it. All tests
// work in the horizontal plane, so the cylinder is unbounded in z for them.
#pragma once

#include <memory>
#include <string>
#include <windows.h>  // GetObject is a macro there; every user sees the same name

#include "Obstacle.h"

class GeomObject;
class Scene;

class CylinderObstacle : public IObstacle {
 public:
  // Height and radius come from the object's world bounds now (z extent, half the y extent).
  explicit CylinderObstacle(GeomObject* pObject);

  bool IsOnCollisionCourse(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) override;
  bool IsInside(const D3DXVECTOR3& position) override;
  void GetAvoidanceDirection(const D3DXVECTOR3& position, const D3DXVECTOR3& direction, D3DXVECTOR3* pOut) override;
  float GetDistance(const D3DXVECTOR3& position) override;
  // 18 segments on each of the two circles and 18 verticals, from the pivot height upward.
  void DebugDraw() override;

  // The stored position becomes the object's current world position.
  void UpdatePosition();
  float GetHeight() const { return m_fHeight; }
  float GetRadius() const { return m_fRadius; }
  GeomObject* GetObject() const { return m_pObject; }

 private:
  GeomObject* m_pObject;
  float m_fHeight = 0.0f;
  float m_fRadius = 0.0f;
};

// Makes cylinder obstacles of the scene's objects by name.
class ObstacleFactory {
 public:
  explicit ObstacleFactory(Scene* pScene) : m_pScene(pScene) {}
  // A new obstacle the caller owns; null (and a log line) when the scene has no such object.
  std::unique_ptr<CylinderObstacle> CreateCylinderObstacle(const std::string& name);

 private:
  Scene* m_pScene;
};
