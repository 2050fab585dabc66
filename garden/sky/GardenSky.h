// CGardenSky: the sky box in a scene of its own, drawn behind everything with its far plane out of
// the way and turned by "Skybox.RotationAngle", and the garden's fog, read once from the tuning.
#pragma once

#include <d3d9.h>

#include <memory>

#include "FogParameters.h"
#include "Scene.h"
#include "TuningControl.h"

class Camera;
class GeomObject;

class CGardenSky {
 public:
  CGardenSky() = default;
  ~CGardenSky() { Release(); }
  CGardenSky(const CGardenSky&) = delete;
  CGardenSky& operator=(const CGardenSky&) = delete;

  // The 2048 box in place of the 1024 one.
  void SetHiRes(bool bHiRes) { m_bHiResSkybox = bHiRes; }
  bool IsHiRes() const { return m_bHiResSkybox; }

  // A new empty sky-box scene in place of the one before.
  Scene* CreateScene(IDirect3DDevice9* pDevice);
  Scene* GetScene() const { return m_pSkyboxScene.get(); }
  // The box at full size with one mip level, into the sky-box scene; its depth writes and frustum
  // culling off.
  void Load(Scene::CLoadingProgressHandler* pProgress);
  // "Skybox.RotationAngle" turns the box from the matrix it had when this was called.
  void BindRotation(TuningControl* pTuning);
  // The fog's values (kept until the sky is released) and the box drawn from now on.
  void ReadFrameValues(TuningControl* pTuning);
  // The fog as vertex fog.
  void ApplyFog() const;
  // The box with the camera, in front of nothing: no fog, no depth test.
  void Render(IDirect3DDevice9* pDevice, Camera* pCamera);
  // The rotation's handler, the box and its scene.
  void Release();

  const FogParameters& GetFog() const { return m_fog; }
  // The fog colour as the tuning gives it, unrounded.
  const float* GetFogColor() const { return m_fogColor; }
  GeomObject* GetSkybox() const { return m_pSkybox; }

 private:
  std::unique_ptr<Scene> m_pSkyboxScene;  // only the sky box
  GeomObject* m_pSkybox = nullptr;        // drawn once the frame values were read
  bool m_bHiResSkybox = true;
  FogParameters m_fog;
  float m_fogColor[3] = {};
  TuningControl::CHandlerOwner m_handlers;
};
