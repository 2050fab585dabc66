// A flock of boids: the fish of one group, an area box they return to, the flock centre, the
// obstacles they steer around and the timing that turns each frame into one or more steps.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Boid.h"
#include "CylinderObstacle.h"
#include "Timer.h"

class GeomObject;
class Material;
class Scene;
class TuningControl;

class BoidsFlock {
 public:
  explicit BoidsFlock(Scene* pScene);
  // Builds its boids from clones of the template, with the area and the count read from the tuning
  // values; the prefix (with "." appended when not empty) sits before the area keys' axis letter.
  BoidsFlock(Scene* pScene, TuningControl* pTuning, int qualityIndex, const std::string& templateName,
             const std::string& keyPrefix);
  ~BoidsFlock();
  BoidsFlock(const BoidsFlock&) = delete;
  BoidsFlock& operator=(const BoidsFlock&) = delete;

  // A boid over the scene's geometry object of the first name and its object of any kind of the
  // second, placed at random in the area; null (and no log line) when either is missing.
  Boid* AddBoid(const std::string& animatedObjectName, const std::string& objectName);

  // Once per frame: measures the cost of a step when asked, then steps by the frame time.
  void Update();
  // The centre from the positions, then every boid in list order.
  void Step(float dt);
  // Times one step of 0 s; the maximum step grows to twice the cost when that is longer.
  void MeasureStepCost();

  // Each sets one parameter on every boid the flock holds now.
  void SetAllCenterOfMassFactor(float value);
  void SetAllFlockSpeedFactor(float value);
  void SetAllCollisionFactor(float value);
  void SetAllCollisionCheckRadius(float value);
  void SetAllAreaDimensionsFactor(float value);
  void SetAllFlockDirectionFactor(float value);
  void SetAllFlockDirectionCheckRadius(float value);
  void SetAllZAxisMovementFactor(float value);
  void SetAllObstacleCorrectionFactor(float value);
  void SetAllObstacleCheckDistance(float value);
  void SetAllSpeed(float value);
  void SetAllScale(float value);
  void SetAllNoiseScale(const D3DXVECTOR3& scale);
  void SetAllNoiseFrequency(const D3DXVECTOR3& frequency);
  void SetAllSpeedNoise(float frequency, float strength);
  void SetAnimationSpeed(float value);
  float GetAnimationSpeed() const { return m_fAnimationSpeed; }

  // Stepping: smoothed update splits long frames into steps of at most the maximum step, at most
  // the maximum number of them.
  void SetUsageSmoothedUpdate(bool bOn) { m_bSmoothedUpdate = bOn; }
  void SetMaxUpdateDelta(float seconds);
  void SetMaxUpdates(int count) { m_nMaxUpdates = count > 0 ? count : 1; }
  float GetMaxUpdateDelta() const { return m_fMaxUpdateDelta; }
  int GetMaxUpdates() const { return m_nMaxUpdates; }
  float GetStepCost() const { return m_fStepCost; }

  void SetAreaPosition(const D3DXVECTOR3& position) { m_vAreaPosition = position; }
  void SetAreaDimension(const D3DXVECTOR3& dimension) { m_vAreaDimension = dimension; }
  const D3DXVECTOR3& GetAreaPosition() const { return m_vAreaPosition; }
  const D3DXVECTOR3& GetAreaDimension() const { return m_vAreaDimension; }
  const D3DXVECTOR3& GetCenter() const { return m_vCenter; }
  int GetBoidCount() const { return static_cast<int>(m_Boids.size()); }
  Boid* GetBoid(int index) const;
  int GetObstacleCount() const { return static_cast<int>(m_Obstacles.size()); }
  IObstacle* GetObstacle(int index) const;
  // Strictly inside the area box on all three axes.
  bool IsInsideArea(const D3DXVECTOR3& point) const;
  // Uniform in the area box: x, y, then z.
  D3DXVECTOR3 RandomPointInArea() const;
  // The average boid position; the centre stays as it was without boids.
  void ComputeCenter();

  // A cylinder around the scene object of that name; nothing when the scene does not know it.
  void AddCylinderObstacle(const std::string& objectName);
  // Any obstacle; the flock owns it from now on.
  void AddObstacle(std::unique_ptr<IObstacle> pObstacle);

  // Debug overlay: the twelve edges of the area box; every obstacle's own lines.
  void DrawArea();
  void DrawObstacles();

  // Reads the area and the count, clones the template once per boid and hides the template.
  void Create();
  // Takes the flock's animated objects out of the scene's drawing into this flock's own list.
  void AddRenderBoids(BoidsFlock* pFlock);
  // Draws the own list blended, with one material for all of it.
  void Render();
  Material* GetDrawMaterial() const { return m_pDrawMaterial; }

 private:
  Scene* m_pScene;
  std::vector<std::unique_ptr<Boid>> m_Boids;
  D3DXVECTOR3 m_vAreaPosition = {0, 0, 0};
  D3DXVECTOR3 m_vAreaDimension = {300, 300, 200};
  D3DXVECTOR3 m_vCenter = {0, 0, 0};
  std::unique_ptr<ObstacleFactory> m_pObstacleFactory;
  std::vector<std::unique_ptr<IObstacle>> m_Obstacles;
  CQueryPerformanceTimer m_StepClock;
  CLocalTimer m_FrameClock;
  bool m_bMeasurePending = true;
  bool m_bSmoothedUpdate = false;
  float m_fStepCost = 0.0f;
  float m_fMaxUpdateDelta = 0.1f;
  int m_nMaxUpdates = 10;
  TuningControl* m_pTuning = nullptr;
  int m_nQualityIndex = 0;
  std::string m_strTemplateName;
  std::vector<GeomObject*> m_RenderObjects;
  Material* m_pDrawMaterial = nullptr;
  std::string m_strKeyPrefix;
  float m_fAnimationSpeed = 0.0f;
};
