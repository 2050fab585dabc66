// One fish of a flock: a classic boids heading with fixed rule order, a speed varied by gradient
// noise and an optional position wobble. The boid writes its transformed object's local matrix
// every step and drives its animated object's mesh-frame speed from the swimming speed.
#pragma once

#include <d3dx9math.h>
#include <windows.h>  // GetObject is a macro there; every user sees the same name

#include "Timer.h"

class BoidsFlock;
class CFishBodyModifier;
class GeomObject;
class Object;

class Boid {
 public:
  Boid(GeomObject* pAnimatedObject, Object* pObject, BoidsFlock* pFlock);

  // One step of dt seconds.
  void Update(float dt);
  // Position, heading, bank and scale into the transformed object's local matrix.
  void UpdateMatrix();

  // The rules, in the order Update runs them.
  void MoveToCenter(float dt);
  void Separation(float dt);
  void StayInArea(float dt);
  void Alignment(float dt);
  void AvoidObstacles(float dt);
  void DampVertical();

  void SetPosition(const D3DXVECTOR3& position) { m_vPosition = position; }
  const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
  // Stores the normalised vector.
  void SetDirection(const D3DXVECTOR3& direction);
  const D3DXVECTOR3& GetDirection() const { return m_vDirection; }
  GeomObject* GetAnimatedObject() const { return m_pAnimatedObject; }
  Object* GetObject() const { return m_pObject; }
  float GetBankAngle() const { return m_fBankAngle; }

  void SetCenterOfMassFactor(float value) { m_fCenterOfMassFactor = value; }
  void SetFlockSpeedFactor(float value) { m_fFlockSpeedFactor = value; }
  void SetCollisionFactor(float value) { m_fCollisionFactor = value; }
  void SetCollisionCheckRadius(float value) { m_fCollisionCheckRadius = value; }
  void SetAreaDimensionsFactor(float value) { m_fAreaDimensionsFactor = value; }
  void SetFlockDirectionFactor(float value) { m_fFlockDirectionFactor = value; }
  void SetFlockDirectionCheckRadius(float value) { m_fFlockDirectionCheckRadius = value; }
  void SetZAxisMovementFactor(float value) { m_fZAxisMovementFactor = value; }
  void SetObstacleCorrectionFactor(float value) { m_fObstacleCorrectionFactor = value; }
  void SetObstacleCheckDistance(float value) { m_fObstacleCheckDistance = value; }
  void SetSpeed(float value) { m_fSpeed = value; }
  void SetScale(float value) { m_fScale = value; }
  void SetUpdateDelay(float seconds) { m_fUpdateDelay = seconds; }
  void SetAnimationSpeedFactor(float value) { m_fAnimationSpeedFactor = value; }
  void SetNoiseScale(const D3DXVECTOR3& scale) { m_vNoiseScale = scale; }
  void SetNoiseFrequency(const D3DXVECTOR3& frequency) { m_vNoiseFrequency = frequency; }
  // There is no way back: the wobble stays on for the boid's life.
  void EnablePositionNoise() { m_bPositionNoise = true; }
  void SetSpeedNoise(float frequency, float strength);
  // Bank per radian of heading change (0 switches banking off), limited to the angle in degrees.
  void SetBanking(float factor, float maxAngleDegrees);
  void SetBodyModifier(CFishBodyModifier* pModifier) { m_pBodyModifier = pModifier; }

 private:
  // direction += v * factor * dt, renormalised; nothing when the change is zero.
  void Steer(const D3DXVECTOR3& v, float factor, float dt);

  GeomObject* m_pAnimatedObject;
  Object* m_pObject;
  D3DXVECTOR3 m_vPosition;
  D3DXVECTOR3 m_vDirection;
  D3DXVECTOR3 m_vPreviousDirection = {0, 0, 0};
  float m_fBankAngle = 0.0f;
  float m_fSpeed = 100.0f;
  BoidsFlock* m_pFlock;
  float m_fCenterOfMassFactor = 1.0f;
  float m_fFlockSpeedFactor = 1.0f;
  float m_fCollisionFactor = 1.0f;
  float m_fCollisionCheckRadius = 100.0f;
  float m_fAreaDimensionsFactor = 1.0f;
  float m_fFlockDirectionFactor = 1.0f;
  float m_fFlockDirectionCheckRadius = 150.0f;
  float m_fObstacleCorrectionFactor = 1.0f;
  float m_fObstacleCheckDistance = 100.0f;
  float m_fZAxisMovementFactor = 0.98f;
  float m_fUpdateDelay = 0.0f;
  CLocalTimer m_NoiseTimer;
  D3DXVECTOR3 m_vNoiseScale = {1, 1, 1};
  D3DXVECTOR3 m_vNoiseFrequency = {1, 1, 1};
  bool m_bPositionNoise = false;
  CLocalTimer m_SpeedNoiseTimer;
  float m_fSpeedNoiseStrength = 0.0f;
  float m_fSpeedNoiseOffset = 0.0f;
  float m_fScale = 1.0f;
  float m_fMaxBankAngle = 0.0f;
  float m_fBankFactor = 0.0f;
  CFishBodyModifier* m_pBodyModifier = nullptr;
  float m_fAnimationSpeedFactor = 10.0f;
  // The orientation of the last heading that had a horizontal part: a heading along z keeps it.
  D3DXMATRIX m_mHeading;
};
