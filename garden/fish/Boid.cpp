/*
 * Moves one member of a flock and writes its pose into a scene object. Update lets the steering
 * rules bend a unit direction in turn, damps its vertical part, moves the position along it at a
 * noisy speed and ends in UpdateMatrix. The rules turn the boid through Steer, so each starts from
 * the direction the one before it left. UpdateMatrix makes a smoothed roll from the change of
 * direction since its last call, and it also runs while the start delay holds back everything
 * else. The flock supplies centre, neighbours, area and obstacles.
 */
#include "Boid.h"

#include <algorithm>
#include <cmath>

#include "BoidsFlock.h"
#include "FishBodyModifier.h"
#include "GeomObject.h"
#include "GradientNoise.h"
#include "MathUtils.h"

namespace {

// Calls visit(other, offset to it, distance) for every other boid of the flock within the radius
// (the radius included), in list order.
template <class F>
void ForEachNeighbour(const BoidsFlock& flock, const Boid* pSelf, float radius, const F& visit) {
  // Scans the whole flock on each call. A boid at the very same place is visited with distance 0,
  // so a visitor that divides by the distance must check it.
  for (int i = 0; i < flock.GetBoidCount(); ++i) {
    const Boid* pOther = flock.GetBoid(i);
    if (!pOther || pOther == pSelf) continue;
    const D3DXVECTOR3 d = pOther->GetPosition() - pSelf->GetPosition();
    const float distance = D3DXVec3Length(&d);
    if (distance <= radius) visit(*pOther, d, distance);
  }
}

}  // namespace

Boid::Boid(GeomObject* pAnimatedObject, Object* pObject, BoidsFlock* pFlock)
    : m_pAnimatedObject(pAnimatedObject),
      m_pObject(pObject),
      m_pFlock(pFlock),
      m_NoiseTimer(1.0f, 0.0f, GetGlobalTimer()),
      m_SpeedNoiseTimer(1.0f, 0.0f, GetGlobalTimer()) {
  // The random draws in field order.
  m_vPosition.x = RandomRange(-1.0f, 1.0f);
  m_vPosition.y = RandomRange(-1.0f, 1.0f);
  m_vPosition.z = RandomRange(-1.0f, 1.0f);
  D3DXVECTOR3 direction;
  direction.x = RandomRange(-1.0f, 1.0f);
  direction.y = RandomRange(-1.0f, 1.0f);
  direction.z = RandomRange(-1.0f, 1.0f);
  m_vDirection = Normalised(direction);
  // A random start for each boid keeps the flock from swaying in step.
  m_NoiseTimer.SetTime(RandomRange(0.0f, 1000.0f));
  m_fSpeedNoiseOffset = RandomRange(-10000.0f, 10000.0f);
  // Gives UpdateMatrix a valid orientation to keep if the very first heading is vertical.
  D3DXMatrixIdentity(&m_mHeading);
}

void Boid::SetDirection(const D3DXVECTOR3& direction) { m_vDirection = Normalised(direction); }

void Boid::SetSpeedNoise(float frequency, float strength) {
  m_SpeedNoiseTimer.SetSpeed(frequency);
  m_fSpeedNoiseStrength = strength;
}

void Boid::SetBanking(float factor, float maxAngleDegrees) {
  m_fBankFactor = factor;
  m_fMaxBankAngle = maxAngleDegrees;
}

// Adds a share of v and renormalises, so steering changes the heading but not the speed. With
// direction (1,0,0), v (0,1,0), factor 2 and dt 0.1 the change is 0.2 and the result about (0.98,
// 0.20, 0).
void Boid::Steer(const D3DXVECTOR3& v, float factor, float dt) {
  const D3DXVECTOR3 change = v * factor * dt;
  if (IsZero(change)) return;
  m_vDirection = Normalised(m_vDirection + change);
}

void Boid::Update(float dt) {
  m_fUpdateDelay -= dt;
  // Not below 0 (a step of 0 s included): no steering and no motion, only the matrix.
  if (!(m_fUpdateDelay < 0.0f)) {
    UpdateMatrix();
    return;
  }
  // Back to 0, so that each later positive dt passes the test above. A delay of 0.5 with steps of
  // 0.2 leaves 0.3, 0.1, then -0.1: the third step is the first to move.
  m_fUpdateDelay = 0.0f;

  MoveToCenter(dt);
  Separation(dt);
  StayInArea(dt);
  Alignment(dt);
  AvoidObstacles(dt);
  DampVertical();

  const float noise = GradientNoise3(static_cast<float>(m_SpeedNoiseTimer.GetTime()), m_fSpeedNoiseOffset, 0.0f);
  // Clamped because strong negative noise would otherwise drive the boid backwards.
  const float speed = std::max(0.0f, m_fSpeed + m_fSpeedNoiseStrength * noise);
  m_vPosition += m_vDirection * speed * dt;

  // A base speed of 0 has no ratio: the body and the animation stand still.
  const float ratio = m_fSpeed != 0.0f ? speed / m_fSpeed : 0.0f;
  // Body and animation follow the real speed: base 2 with strength 1 and noise 0.5 gives speed 2.5
  // and ratio 1.25.
  if (m_pBodyModifier) m_pBodyModifier->SetSpeedFactor(ratio);
  if (m_pAnimatedObject)
    m_pAnimatedObject->SetAnimationSpeed(m_fSpeed != 0.0f ? speed * m_fAnimationSpeedFactor / m_fSpeed : 0.0f);
  UpdateMatrix();
}

void Boid::MoveToCenter(float dt) {
  Steer(Normalised(m_pFlock->GetCenter() - m_vPosition), m_fCenterOfMassFactor, dt);
}

// Neighbours weigh by 1 / distance: one at 0.5 counts 2, one at 2 counts 0.5. The sum points
// towards them, hence the minus. Its length is dropped, so crowding shapes the direction of the
// push, not its strength; neighbours that cancel out give none.
void Boid::Separation(float dt) {
  D3DXVECTOR3 sum(0, 0, 0);
  ForEachNeighbour(*m_pFlock, this, m_fCollisionCheckRadius, [&sum](const Boid&, const D3DXVECTOR3& d, float distance) {
    // A neighbour at the same place has no direction to push along: it adds nothing.
    if (distance > 0.0f) sum += Normalised(d) / distance;
  });
  if (IsZero(sum)) return;
  Steer(-Normalised(sum), m_fCollisionFactor, dt);
}

void Boid::StayInArea(float dt) {
  if (m_pFlock->IsInsideArea(m_vPosition)) return;
  Steer(Normalised(m_pFlock->GetAreaPosition() - m_vPosition), m_fAreaDimensionsFactor, dt);
}

void Boid::Alignment(float dt) {
  D3DXVECTOR3 sum(0, 0, 0);
  ForEachNeighbour(*m_pFlock, this, m_fFlockDirectionCheckRadius,
                   [&sum](const Boid& other, const D3DXVECTOR3&, float) { sum += other.GetDirection(); });
  if (IsZero(sum)) return;
  Steer(Normalised(sum), m_fFlockDirectionFactor, dt);
}

// Two rings around each obstacle. With a check distance of 3, a boid at 2 gets only the obstacle's
// own avoidance direction, while one at 0.9 is also pushed straight away from the obstacle's
// position.
void Boid::AvoidObstacles(float dt) {
  for (int i = 0; i < m_pFlock->GetObstacleCount(); ++i) {
    IObstacle* pObstacle = m_pFlock->GetObstacle(i);
    if (pObstacle->GetDistance(m_vPosition) <= m_fObstacleCheckDistance) {
      D3DXVECTOR3 away(0, 0, 0);
      pObstacle->GetAvoidanceDirection(m_vPosition, m_vDirection, &away);
      Steer(Normalised(away), m_fObstacleCorrectionFactor, dt);
    }
    if (pObstacle->GetDistance(m_vPosition) <= m_fObstacleCheckDistance / 3.0f)
      Steer(Normalised(m_vPosition - pObstacle->GetPosition()), m_fObstacleCorrectionFactor, dt);
  }
}

// Runs after the rules so that it limits their combined climb or dive: a factor of 0 levels the
// heading, 1 leaves it as it is.
void Boid::DampVertical() {
  m_vDirection.z *= m_fZAxisMovementFactor;
  m_vDirection = Normalised(m_vDirection);
}

void Boid::UpdateMatrix() {
  // The signed turn since the last matrix update.
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &m_vDirection, &m_vPreviousDirection);
  const float turn = Atan2f(Sign(c.z) * D3DXVec3Length(&c), D3DXVec3Dot(&m_vDirection, &m_vPreviousDirection));
  const float limit = m_fMaxBankAngle * 0.017453292f;
  float target = std::max(-limit, turn * m_fBankFactor);
  if (target > limit) target = limit;
  // Each call moves the roll 3% of the way to its target: from 0 towards 10 degrees it reaches
  // 0.3, then 0.591. Without this the body would jerk at each change of turn.
  m_fBankAngle = m_fBankAngle * 0.97f + target * 0.03f;
  m_vPreviousDirection = m_vDirection;

  // The noise goes onto a copy, so the sway shows on screen but never feeds back into steering or
  // motion.
  D3DXVECTOR3 position = m_vPosition;
  if (m_bPositionNoise) {
    const float t = static_cast<float>(m_NoiseTimer.GetTime());
    const float* frequency = m_vNoiseFrequency;
    const float* scale = m_vNoiseScale;
    float* p = position;
    for (int i = 0; i < 3; ++i) {
      const float u = t * frequency[i];
      p[i] += GradientNoise3(u, u, u) * scale[i];
    }
  }

  // Model x to the heading's right, y (forward) to the heading, z to their cross product. A heading
  // without a horizontal part has no right side: the last orientation stays.
  const D3DXVECTOR3 a = Normalised(D3DXVECTOR3(m_vDirection.y, -m_vDirection.x, 0.0f));
  if (!IsZero(a)) {
    D3DXVECTOR3 b;
    // Heading (0,1,0) gives right (1,0,0) and up (0,0,1), the identity.
    D3DXVec3Cross(&b, &a, &m_vDirection);
    b = Normalised(b);
    m_mHeading = D3DXMATRIX(a.x, a.y, a.z, 0, m_vDirection.x, m_vDirection.y, m_vDirection.z, 0, b.x, b.y, b.z, 0, 0,
                            0, 0, 1);
  }
  D3DXMATRIX bank, scale, translation;
  if (std::fabs(m_fBankAngle) > 0.0f && m_fBankFactor > 0.0f)
    D3DXMatrixRotationY(&bank, m_fBankAngle);
  else
    D3DXMatrixIdentity(&bank);
  D3DXMatrixScaling(&scale, m_fScale, m_fScale, m_fScale);
  D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
  // D3DX applies the leftmost matrix first: the roll must come before the heading to turn about
  // the model's own forward axis.
  const D3DXMATRIX local = bank * m_mHeading * scale * translation;
  if (m_pObject) m_pObject->SetTransform(local);
}
