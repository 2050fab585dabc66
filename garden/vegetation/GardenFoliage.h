// CGardenFoliage: the garden's foliage. The swaying leaves of the objects "Leaves.txt" names, in
// sections whose wind keys they follow, with the fog of the tuning; and the grass, which the shipped
// scene does not have.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FogParameters.h"
#include "TuningControl.h"

class GeomObject;
class GrassController;
class Leaves;
class LeavesManager;
class Node;
class Scene;

class CGardenFoliage {
 public:
  // A foliage group: its section of the leaves list and its objects.
  typedef std::pair<std::string, std::vector<GeomObject*>> FoliageGroup;

  // The tuning and the settings tree ("GraphicsQuality") outlive the foliage.
  CGardenFoliage(TuningControl* pTuning, Node* pSettings);
  ~CGardenFoliage();
  CGardenFoliage(const CGardenFoliage&) = delete;
  CGardenFoliage& operator=(const CGardenFoliage&) = delete;

  // The leaves are set up only when this is on.
  void SetLeavesEnabled(bool bEnabled) { m_bFoliageLeaves = bEnabled; }
  bool LeavesEnabled() const { return m_bFoliageLeaves; }

  // The wind keys of the section "Leaves.<section>" bound to the leaves (null: nothing).
  void InitFoliageWind(Leaves* pLeaves, const std::string& section);
  // The leaves of the objects "Leaves.txt" names, by sections, in place of those set up before; their
  // wind and fog handlers.
  void InitLeaves(Scene* pScene);
  // Every leaf, far ones first, alpha-tested.
  void RenderLeaves();
  // A new grass controller over the scene.
  void InitGrass(Scene* pScene, const D3DCAPS9* pCaps);
  void ReleaseGrass();
  void ReinitGrass();
  // The fog is read on the first draw.
  void RenderGrass();
  // The handlers, the groups, the leaves and the grass.
  void Release();

  const std::vector<FoliageGroup>& GetLeavesObjects() const { return m_leavesObjects; }
  LeavesManager* GetLeavesManager() const { return m_pLeavesManager.get(); }
  GrassController* GetGrass() const { return m_pGrass.get(); }

 private:
  TuningControl* m_pTuning;
  Node* m_pSettings;
  bool m_bFoliageLeaves = true;
  std::unique_ptr<GrassController> m_pGrass;
  std::vector<FoliageGroup> m_leavesObjects;
  std::unique_ptr<LeavesManager> m_pLeavesManager;
  TuningControl::CHandlerOwner m_foliageHandlers;  // the leaves' wind and fog handlers
  bool m_bGrassFogRead = false;
  FogParameters m_grassFog;  // read on the grass's first draw
};
