// CVellinGarden: the garden scene application. It fills the screensaver layer's hooks with the
// garden, owns its features (cameras, sky, foliage, sounds, water, waterfall, leaf falls, shadow
// volumes, sun rays, fish), forwards its operations to them and reacts to tuning changes by branch.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EffectManager.h"
#include "GardenAudio.h"
#include "GardenCameras.h"
#include "GardenFoliage.h"
#include "GardenSky.h"
#include "GardenWater.h"
#include "GardenWaterfall.h"
#include "LeafFall.h"
#include "LeavesFlow.h"
#include "ScreensaverAppInclude.h"
#include "light/ShadowVolumes.h"
#include "light/SunRays.h"

class CFishGroups;
class Leaves;
class RenderQueueObjectPart;

class CVellinGarden : public CScreensaverApp, public EffectUpdateObserver {
 public:
  explicit CVellinGarden(std::string strCmdLine);
  ~CVellinGarden() override;

  HRESULT FrameMove() override;
  HRESULT LoadScene() override;
  // The garden's device objects, before the layer releases its managers and the device.
  void DeleteSceneObjects() override;
  // Frees the sounds after the garden let go of them.
  void ReleaseSounds() override;
  HRESULT RenderScene() override;
  // The shared defaults, then those that depend on the graphics adapter.
  void InitDefaultSettings() override;

  // By the name's leading characters: "Debug", "CameraSelector", "Sounds", "Boids".
  void OnTuningChanged(const std::string& strName, float* pValue) override;
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override;

  // The "GraphicsQuality" setting to texture size, foliage leaves, sun rays, sky box and water.
  void ApplyGraphicsQuality();
  // The main scene's cameras into the selector, by their names.
  void InitCameras();
  // "CameraSelector.InitialCameraGroup" to the selector.
  void SetInitialCameraGroup();
  // The shadow boxes of the main scene and their tuning keys.
  void InitShadowVolumes();
  // The ray billboards of the main scene and the "SunRays." keys.
  void InitSunRays();
  // The layer's sounds and music player, then the garden's loops and music tracks.
  void InitSounds() override;
  // The loading-progress reports that the sound effects give while they load.
  static int SoundLoadingSteps();
  // Once per frame: starts the two loops the first time.
  void UpdateAmbientSounds();
  // Re-applied on changes under "Sounds" and "Boids".
  virtual void ApplySoundTuning();
  virtual void ApplyFlockTuning();
  // The fish: their scene from the fish archive and their groups; one step of every flock; every
  // fish drawn directly (nothing draws them so: the water's refraction pass shows them).
  void InitFish();
  void UpdateFish();
  void RenderFish();

  // The features' set-ups and steps.
  void InitWater();
  void InitWaterfall();
  void UpdateWaterfall();
  // The materials' maps let go of the targets before the targets go.
  void ReleaseWaterfall();
  // Leaf falls and the leaves flow: set up while loading, stepped each frame after the camera
  // selection by the application timer's frame time, released before the main scene goes (their
  // leaves keep modifiers in the scene's objects).
  void InitLeafFall();
  void InitLeavesFlow();
  void UpdateLeafFalls();
  void ReleaseLeafFalls();
  // Foliage: the leaves of "Leaves.txt" by sections, their section's wind keys, their fog and pass;
  // the grass, which nothing in the garden calls.
  void InitFoliageWind(Leaves* pLeaves, const std::string& section);
  void InitLeaves();
  void RenderLeaves();
  void InitGrass();
  void ReleaseGrass();
  void ReinitGrass();
  void RenderGrass();

  // Loading: the sky box at full size with one mip level, into the sky-box scene.
  void LoadSkybox();
  // The frame's steps: the camera selection and the current camera, the fog of the values read on
  // the first frame, the sky box with its far plane out of the way, the foliage leaves.
  void UpdateCamera();
  void ApplyFog();
  void RenderSkybox();

  // The features, each over the scenes and the layer's tuning and settings.
  CGardenCameras& GetCameras() { return m_cameras; }
  const CGardenCameras& GetCameras() const { return m_cameras; }
  CGardenSky& GetSky() { return m_sky; }
  const CGardenSky& GetSky() const { return m_sky; }
  CGardenFoliage& GetFoliage() { return m_foliage; }
  const CGardenAudio& GetAudio() const { return m_audio; }
  CGardenWater& GetWater() { return m_water; }
  CGardenWaterfall& GetWaterfall() { return m_waterfall; }
  bool SunRaysEnabled() const { return m_bSunRays; }
  const SunRays& GetSunRays() const { return m_sunRays; }
  const std::vector<RenderQueueObjectPart*>& GetSunRayParts() const { return m_sunRayParts; }
  const LeafFallMap& GetLeafFalls() const { return m_leafFalls; }
  CLeavesFlow* GetLeavesFlow() const { return m_pLeavesFlow.get(); }
  ShadowVolumesControl* GetShadowVolumes() const { return m_pShadowVolumes.get(); }
  CFishGroups* GetFishGroups() const { return m_pFishGroups.get(); }

  // The device was reset: the features that show its objects are told.
  HRESULT RestoreDeviceObjects() override;

 private:
  // The music from silence, once per run.
  void StartMusic();
  // Everything of the garden that points into the scenes, their targets and textures goes, in an
  // order in which nothing left reaches what went; the scenes' owner deletes the main scene after.
  void ReleaseSceneObjects();

  CGardenCameras m_cameras{&m_Tuning};
  CGardenSky m_sky;
  CGardenFoliage m_foliage{&m_Tuning, &m_Settings};
  CGardenAudio m_audio;
  bool m_bSunRays = true;
  SunRays m_sunRays;
  std::vector<RenderQueueObjectPart*> m_sunRayParts;
  CGardenWater m_water;
  CGardenWaterfall m_waterfall;
  LeafFallMap m_leafFalls;
  std::shared_ptr<CLeavesFlow> m_pLeavesFlow;
  std::unique_ptr<ShadowVolumesControl> m_pShadowVolumes;
  bool m_bFish = true;
  std::shared_ptr<CFishGroups> m_pFishGroups;  // the fish scene, its templates and groups
  // The background colour's handler, gone with the scenes.
  TuningControl::CHandlerOwner m_SceneHandlers;
  // Read on the first frame and kept, with the sky's fog.
  bool m_bFrameValuesRead = false;
  float m_fLodBias = 0.0f;
  DWORD m_dwAmbient = 0;
};

// The program: the garden made, created, run and released; the exit code.
int RunApplication(HINSTANCE hInstance, const char* szCmdLine);
