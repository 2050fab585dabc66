// Sun rays: billboards of light shafts that fade in, shine for a random life and fade out, a varying
// number at a time, and fade away as the camera nears a ray's axis. Drawn additively after the scene.
#pragma once

#include <string>
#include <vector>

#include "Timer.h"
#include "TuningControl.h"

class Camera;
class GeomObject;
class RenderQueueObjectPart;
class Scene;

class SunRay {
 public:
  explicit SunRay(GeomObject* pObject);

  // Starts a life of the given times (seconds) now.
  void Activate(float showTime, float hideTime, float lifeTime);
  bool IsActive() const { return m_bActive; }
  void SetMaxOpacity(float value) { m_fMaxOpacity = value; }
  // The smaller distance becomes the minimum.
  void SetHideCameraDistance(float a, float b);
  // Fades by the ray's age and the camera's distance from its axis and writes the opacity of its
  // DiffuseAlpha map; a ray past its life becomes inactive and hidden.
  void Update(Camera* pCamera);

  GeomObject* GetObject() const { return m_pObject; }
  float GetShowTime() const { return m_fShowTime; }
  float GetHideTime() const { return m_fHideTime; }
  float GetLifeTime() const { return m_fLifeTime; }
  float GetMaxOpacity() const { return m_fMaxOpacity; }
  float GetHideDistanceMin() const { return m_fHideDistanceMin; }
  float GetHideDistanceMax() const { return m_fHideDistanceMax; }
  float GetFade() const { return m_fFade; }

 private:
  CLocalTimer m_Timer;
  GeomObject* m_pObject;
  bool m_bActive = false;
  float m_fShowTime = 0.0f;
  float m_fHideTime = 0.0f;
  float m_fLifeTime = 0.0f;
  float m_fMaxOpacity = 1.0f;
  float m_fHideDistanceMin = 0.0f;
  float m_fHideDistanceMax = 0.001f;
  float m_fFade = 0.0f;
};

class SunRays {
 public:
  SunRays();
  SunRays(const SunRays&) = delete;
  SunRays& operator=(const SunRays&) = delete;

  // Every geometry object matching "bb_Ray.*" gets the additive overrides and a copy of its first
  // mesh's material, and its parts move from the scene's queue to `pParts`; every object matching
  // "bb_Ray\d+" is hidden, writes no depth and becomes a ray, in place of the rays built before.
  void Build(Scene* pScene, std::vector<RenderQueueObjectPart*>* pParts);
  // No rays and no handlers: what the rays pointed at may go.
  void Clear();
  // Creates the "SunRays." keys with their defaults and registers their handlers, which fill the set
  // and every ray at once; the handlers go with the set or the next binding.
  void BindTuning(TuningControl* pTuning);
  // Sorts the parts by priority and distance after updating their keys, and draws them.
  static void RenderParts(std::vector<RenderQueueObjectPart*>& parts);

  void AddRay(GeomObject* pObject) { m_Rays.emplace_back(pObject); }
  void SetLifeTime(float minimum, float maximum) { m_fLifeTimeMin = minimum, m_fLifeTimeMax = maximum; }
  void SetShowTime(float minimum, float maximum) { m_fShowTimeMin = minimum, m_fShowTimeMax = maximum; }
  void SetHideTime(float minimum, float maximum) { m_fHideTimeMin = minimum, m_fHideTimeMax = maximum; }
  void SetCounts(int initial, int maximum) { m_nInitialCount = initial, m_nMaxCount = maximum; }
  void SetMaxOpacity(float value);
  void SetHideCameraDistance(float a, float b);

  // Once per frame: the initial batch when no ray shines, a timed activation every 1 to 3 seconds
  // while fewer than the maximum shine, then every ray.
  void Update(Camera* pCamera);

  const std::vector<SunRay>& GetRays() const { return m_Rays; }
  int GetActiveCount() const { return m_nActiveCount; }
  int GetInitialCount() const { return m_nInitialCount; }
  int GetMaxCount() const { return m_nMaxCount; }
  float GetNextInterval() const { return m_fNextInterval; }

 private:
  // Draws a life, hide and show time (in this order) for the k-th inactive ray, k at random.
  void ActivateRandomRay();

  std::vector<SunRay> m_Rays;
  CLocalTimer m_IntervalTimer;
  float m_fLifeTimeMin = 0.0f, m_fLifeTimeMax = 0.0f;
  float m_fShowTimeMin = 0.0f, m_fShowTimeMax = 0.0f;
  float m_fHideTimeMin = 0.0f, m_fHideTimeMax = 0.0f;
  int m_nInitialCount = 0;
  int m_nMaxCount = 0;
  int m_nActiveCount = 0;
  float m_fNextInterval = 0.0f;
  TuningControl::CHandlerOwner m_TuningHandlers;
};
