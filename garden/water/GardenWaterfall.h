// CGardenWaterfall: the waterfall of a scene. "Waterfall01" draws with the waterfall effect over two
// targets of its own: the stone walls behind the fall, and their depth; the foams read the depth
// target too. Each frame draws both targets again; after a device reset the materials are told the
// targets' new textures; a waterfall effect loaded again gets the tuning on the next frame.
#pragma once

#include <d3d9.h>

#include <memory>
#include <vector>

#include "RenderToTexture.h"

class Camera;
class Effect;
class GeomObject;
class Material;
class Scene;
class TuningControl;

class CGardenWaterfall {
 public:
  CGardenWaterfall();
  ~CGardenWaterfall();
  CGardenWaterfall(const CGardenWaterfall&) = delete;
  CGardenWaterfall& operator=(const CGardenWaterfall&) = delete;

  // From the scene's objects; missing ones are logged and the rest is set up. The textures stay the
  // caller's; the tuning must outlive the waterfall's set-up.
  void Init(Scene* pScene, TuningControl* pTuning, IDirect3DCubeTexture9* pEnvironment, IDirect3DTexture9* pBump);
  // The distance parameters for the camera, the walls into both targets, and the tuning written
  // again after a reload. Nothing without the fall or a camera.
  void Update(Camera* pCamera);
  // The targets were made again: the materials show their new textures.
  void OnDeviceReset();
  // A reloaded effect whose name begins with "Waterfall" asks for the tuning on the next update.
  void OnEffectUpdated(const Effect* pEffect);
  // The materials' maps let go of the targets before the targets go.
  void Release();

  GeomObject* GetWaterfall() const { return m_pWaterfall; }
  Material* GetMaterial() const { return m_pWaterfallMaterial; }
  Material* GetDepthMaterial() const { return m_pWaterfallDepthMaterial.get(); }
  Material* GetFoamMaterial() const { return m_pWaterfallFoamMaterial; }
  const std::vector<GeomObject*>& GetRefracted() const { return m_waterfallRefracted; }
  CRenderToTexture& GetRefraction() { return m_waterfallRefraction; }
  CRenderToTexture& GetDepth() { return m_waterfallDepth; }
  float GetRadius() const { return m_waterfallRadius; }
  bool EffectsReloaded() const { return m_bWaterfallEffectsReloaded; }

 private:
  // The targets' textures in the maps of the fall and the foam.
  void ShowTargets();

  TuningControl* m_pTuning = nullptr;
  std::vector<GeomObject*> m_waterfallRefracted;
  Material* m_pWaterfallMaterial = nullptr;  // the scene's
  std::unique_ptr<Material> m_pWaterfallDepthMaterial;
  Material* m_pWaterfallFoamMaterial = nullptr;  // the scene's
  CRenderToTexture m_waterfallRefraction;
  CRenderToTexture m_waterfallDepth;
  float m_waterfallRadius = 0.0f;
  GeomObject* m_pWaterfall = nullptr;
  bool m_bWaterfallEffectsReloaded = false;
};
