// CFishGroups: the garden's fish. A scene of their own loaded from the fish archive, whose "Fish.*"
// objects are the templates; groups of fish, each a flock whose boids are clones of random
// templates, tuned per group under "Boids.<group>". The fish scene is never drawn: every clone joins
// the water's underwater list, which the refraction pass draws.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

#include "TuningControl.h"

class BoidsFlock;
class GeomObject;
class Node;
class Scene;
class ShadowVolumesControl;
class ShallowWater;

struct FishGroup {
  std::unique_ptr<BoidsFlock> flock;
  std::string name;  // "FishGroup%02i"
};

class CFishGroups {
 public:
  // The settings tree gives `GraphicsQuality`; the water may be null (no underwater list then).
  CFishGroups(IDirect3DDevice9* pDevice, TuningControl* pTuning, Node* pSettings, ShallowWater* pWater);
  // Takes the fish out of the water's list and the shadow volumes before their scene goes.
  ~CFishGroups();
  CFishGroups(const CFishGroups&) = delete;
  CFishGroups& operator=(const CFishGroups&) = delete;

  // Loads the archive into a new fish scene, takes its templates, creates the groups that
  // "Boids.NumGroups" asks for (and more whenever it grows), tunes them and steps them once, so
  // that every fish has a matrix before the first frame. Called once.
  void InitFish(const std::string& archive = "Fish01.sss");
  // Fish made from now on are registered with the shadow volumes (null: none), which must outlive
  // the groups.
  void SetShadowVolumes(ShadowVolumesControl* pShadowVolumes) { m_pShadowVolumes = pShadowVolumes; }
  // One more group of that name with its fish. Always true.
  bool CreateFishFlock(const std::string& groupName);
  // The "Boids.<group>" values into every group's flock; a new scale is drawn for each group.
  void ApplyFlockTuning();
  // Steps every flock once, in creation order.
  void UpdateFish();
  // Draws every mesh of every fish directly.
  void RenderFish();

  Scene* GetFishScene() const { return m_pFishScene.get(); }
  const std::vector<GeomObject*>& GetFishMeshes() const { return m_fishMeshes; }
  const std::vector<std::unique_ptr<FishGroup>>& GetFishGroups() const { return m_fishGroups; }

  // The program-wide number in the clones' names starts again at 1 (tests).
  static void ResetBoidCounter();

 private:
  void OnNumGroupsChanged(float value);

  IDirect3DDevice9* m_pDevice;
  TuningControl* m_pTuning;
  Node* m_pSettings;
  ShallowWater* m_pWater;
  ShadowVolumesControl* m_pShadowVolumes = nullptr;
  std::vector<std::unique_ptr<FishGroup>> m_fishGroups;
  std::vector<GeomObject*> m_fishMeshes;
  std::vector<GeomObject*> m_fishClones;  // every clone made, in the water's list
  // Goes after the groups, whose flocks and boids point into it.
  std::shared_ptr<Scene> m_pFishScene;
  TuningControl::CHandlerOwner m_TuningHandlers;
};
