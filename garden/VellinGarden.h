// CVellinGarden: the garden scene application. It fills the screensaver layer's hooks with the
// garden, owns the state of every garden feature and reacts to tuning changes by branch.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CameraSelector.h"
#include "EffectManager.h"
#include "LeafFall.h"
#include "LeavesFlow.h"
#include "FogParameters.h"
#include "RenderToTexture.h"
#include "ScreensaverAppInclude.h"
#include "ShallowWater.h"
#include "light/ShadowVolumes.h"
#include "light/SunRays.h"

class CFishGroups;
class GeomObject;
class GrassController;
class Leaves;
class LeavesManager;
class Material;
class RenderQueueObjectPart;
class Scene;
class SoundObject;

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

 private:
  // Everything of the garden that points into the scenes, their targets and textures goes, in an
  // order in which nothing left reaches what went; the scenes' owner deletes the main scene after.
  void ReleaseSceneObjects();

 protected:
  // A foliage group: its section of the leaves list and its objects.
  typedef std::pair<std::string, std::vector<GeomObject*>> FoliageGroup;

  CameraSelector m_cameraSelector;
  std::unique_ptr<Scene> m_pSkyboxScene;  // only the sky box
  bool m_bFoliageLeaves = true;
  bool m_bHiResSkybox = true;
  bool m_bSunRays = true;
  std::unique_ptr<GrassController> m_pGrass;
  std::vector<FoliageGroup> m_leavesObjects;
  std::unique_ptr<LeavesManager> m_pLeavesManager;
  TuningControl::CHandlerOwner m_foliageHandlers;  // the leaves' wind and fog handlers
  bool m_bGrassFogRead = false;
  FogParameters m_grassFog;  // read on the grass's first draw
  SoundObject* m_pAmbientSound = nullptr;     // the layer's sound list owns the sounds
  SoundObject* m_pWaterfallSound = nullptr;
  bool m_bAmbientStarted = false;
  bool m_bWaterfallStarted = false;
  bool m_bMusicStarted = false;  // once per run
  bool m_bMusicFadeEnded = false;  // the music has reached its setting after the start fade
  void StartMusic();
  // Sun rays.
  SunRays m_sunRays;
  std::vector<RenderQueueObjectPart*> m_sunRayParts;
  int m_waterQuality = 0;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pBumpTexture = nullptr;
  ShallowWater m_water;
  // The waterfall.
  std::vector<GeomObject*> m_waterfallRefracted;
  Material* m_pWaterfallMaterial = nullptr;       // the scene's
  std::unique_ptr<Material> m_pWaterfallDepthMaterial;
  Material* m_pWaterfallFoamMaterial = nullptr;   // the scene's
  CRenderToTexture m_waterfallRefraction;
  CRenderToTexture m_waterfallDepth;
  float m_waterfallRadius = 0.0f;
  GeomObject* m_pWaterfall = nullptr;
  bool m_bWaterfallEffectsReloaded = false;
  // The targets' textures that the last waterfall update saw; new ones mean the targets were made again.
  IDirect3DTexture9* m_pWaterfallRefractionSeen = nullptr;
  IDirect3DTexture9* m_pWaterfallDepthSeen = nullptr;
  bool m_bWaterfallTexturesSeen = false;
  // Leaf falls and leaves flow.
  LeafFallMap m_leafFalls;
  std::shared_ptr<CLeavesFlow> m_pLeavesFlow;
  // Shadow volumes.
  std::unique_ptr<ShadowVolumesControl> m_pShadowVolumes;
  // Fish.
  bool m_bFish = true;
  std::shared_ptr<CFishGroups> m_pFishGroups;  // the fish scene, its templates and groups

  // The background colour's and the sky-box turn's handlers, gone with the scenes.
  TuningControl::CHandlerOwner m_SceneHandlers;
  // Read on the first frame and kept.
  bool m_bFrameValuesRead = false;
  float m_fLodBias = 0.0f;
  DWORD m_dwAmbient = 0;
  float m_FogColor[3] = {};
  DWORD m_dwFogColor = 0;
  int m_nFogMode = 0;
  float m_fFogDensity = 0.0f;
  float m_fFogStart = 0.0f;
  float m_fFogEnd = 0.0f;
  GeomObject* m_pSkybox = nullptr;
};

// The program: the garden made, created, run and released; the exit code.
int RunApplication(HINSTANCE hInstance, const char* szCmdLine);
