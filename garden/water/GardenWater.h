// CGardenWater: the garden's water. The water surface set up from "Water01" of a scene and the
// object lists, at the quality the graphics settings give, with the bump texture it loads for
// itself and the environment cube it shares with the waterfall.
#pragma once

#include <d3d9.h>

#include "ShallowWater.h"

class Scene;
class TuningControl;

class CGardenWater {
 public:
  CGardenWater() = default;
  // Gives the textures back; the water surface lets go of its resources in its own destructor.
  ~CGardenWater();
  CGardenWater(const CGardenWater&) = delete;
  CGardenWater& operator=(const CGardenWater&) = delete;

  // One of ShallowWater's modes; the pond and the water are drawn only when it is not 0.
  void SetQuality(int quality) { m_waterQuality = quality; }
  int GetQuality() const { return m_waterQuality; }
  // "Environment.dds" as the cube of the water and the waterfall, in place of one loaded before.
  void LoadEnvironmentTexture();
  // The surface from the scene's "Water01" (logged and left alone without one); above the simple
  // mode the water takes the object out of the scene's names and queue, loads the bump texture and
  // fills its pass lists from the scene and the sky-box scene.
  void Init(Scene* pScene, Scene* pSkyboxScene, TuningControl* pTuning);
  // The surface's resources, then the two textures.
  void Release();

  ShallowWater& Surface() { return m_water; }
  IDirect3DCubeTexture9* GetEnvironmentTexture() const { return m_pEnvironmentTexture; }
  IDirect3DTexture9* GetBumpTexture() const { return m_pBumpTexture; }

 private:
  int m_waterQuality = 0;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pBumpTexture = nullptr;
  ShallowWater m_water;
};
