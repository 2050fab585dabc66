// GrassController: covers the scene's "Grass_SurfaceNN" objects with blades of its "Grass_SampleNN"
// objects, one grass surface for every pair the tuning tree enables. It owns the grass surfaces, a
// cache of the walkable grids they are placed on, the two grass vertex shaders of the fog mode in
// force, the grass vertex declaration and the fog they draw with, and binds the tuning keys that
// reach every surface (wind, lighting, draw distance, drawing options).
#pragma once

#include <d3dx9.h>

#include <map>
#include <string>
#include <vector>

#include "FogParameters.h"
#include "TuningControl.h"

class GeomObject;
class GrassSurface;
class Scene;
class WalkableSurface;
struct GrassGenerationParams;

class GrassController {
 public:
  GrassController(Scene* pScene, const D3DCAPS9* pCaps, TuningControl* pTuning, const std::string& prefix,
                  int quality, const std::string& ambientPrefix);
  // Only the scene and the caps: nothing is built or bound.
  GrassController(Scene* pScene, const D3DCAPS9* pCaps);
  GrassController(const GrassController&) = delete;
  GrassController& operator=(const GrassController&) = delete;
  // Removes its change handlers, deletes the grass surfaces and the grids; releases the shaders and
  // the declaration. The hidden surface and the sample objects are the scene's, which deletes them.
  ~GrassController();

  // Rebuilds every grass surface and grid for the quality and hands the surfaces the tuning values.
  void Init(int quality);
  // Draws every grass surface, farthest first.
  void Render();

  // A fog-mode change drops both shaders, which the next request loads for the new mode.
  void SetFog(const FogParameters& fog);
  const FogParameters& GetFog() const { return m_Fog; }
  void SetSecondaryFog(const FogParameters& fog) { m_SecondaryFog = fog; }
  const FogParameters& GetSecondaryFog() const { return m_SecondaryFog; }

  // The grid of a surface object: cached, else loaded from "<name>.bin", else generated; null
  // (nothing cached) when both fail.
  WalkableSurface* GetSurface(GeomObject* pObject, int widthCells, int heightCells);

  // Created on first request; a null result is tried again on the next one.
  IDirect3DVertexShader9* GetGrassShader();
  IDirect3DVertexShader9* GetShadowShader();
  IDirect3DVertexDeclaration9* GetVertexDeclaration();

  void SortTriangles(const D3DXVECTOR3& eye, bool order);
  void DebugRender();

  unsigned GetGrassSurfaceCount() const { return static_cast<unsigned>(m_Surfaces.size()); }
  GrassSurface* GetGrassSurface(int index) const {
    return index >= 0 && index < int(m_Surfaces.size()) ? m_Surfaces[index] : nullptr;
  }
  GrassSurface* FindGrassSurface(const std::string& name) const;
  // Builds and keeps a grass surface from a ready record; null when creation fails.
  GrassSurface* AddSurface(const GrassGenerationParams& params);

  const std::vector<GeomObject*>& GetSurfaceObjects() const { return m_SurfaceObjects; }
  const std::vector<GeomObject*>& GetSampleObjects() const { return m_SampleObjects; }
  int GetQuality() const { return m_nQuality; }
  Scene* GetScene() const { return m_pScene; }

  // Fills quality levels 1 to 3 of a pair from levels 0 and 4.
  void FillIntermediateQualities(const std::string& pairName);
  void FillAllIntermediateQualities();

  // Each applies to every grass surface of the list.
  void SetWaveDistort(float x, float y, float z);
  void SetWaveDistortX(const D3DXVECTOR4& v);
  void SetWaveDistortY(const D3DXVECTOR4& v);
  void SetWaveDistortZ(const D3DXVECTOR4& v);
  void SetWaveDirX(const D3DXVECTOR4& v);
  void SetWaveDirY(const D3DXVECTOR4& v);
  void SetWaveSpeed(const D3DXVECTOR4& v);
  void SetLightingWaveScale(const D3DXVECTOR4& v);
  void SetLightingScaleBias(const D3DXVECTOR4& v);
  void SetAmbient(const D3DXVECTOR4& v);
  void SetMaxDrawDistance(float distance);
  void SetUseFrustumCulling(bool bOn);
  void SetUseProjectionShadows(bool bOn);
  void SetUseDoublePassRendering(bool bOn);
  void SetUseSoftGrass(bool bOn);

 private:
  struct CacheEntry {
    WalkableSurface* pSurface;
    int widthCells;
    int heightCells;
  };

  void BuildSurfaces(int quality);
  void BindTuning();
  // The scene's geometry object of that name, else null.
  GeomObject* FindGeomObject(const std::string& name) const;
  // "<pattern>" numbered 1, 2, ... until one is missing.
  void CollectObjects(const char* pattern, std::vector<GeomObject*>* pOut) const;
  // Creates the key with the default when it does not exist; returns its value.
  float DefineKey(const std::string& name, float fDefault);
  void DefineQualityDefaults(const std::string& pairName);
  void GenerateSurfaceGrass(GeomObject* pSurface, GeomObject* pSample, int j, const std::string& heightMapFile,
                            int quality);
  void DeleteSurfaces();
  void DeleteCache();
  // Both shaders of the fog mode in force, loaded as one.
  IDirect3DVertexShader9* GetShader(IDirect3DVertexShader9** ppShader, bool bShadow);
  void ReleaseShaders();
  template <class Fn>
  void ForEachSurface(Fn fn) {
    for (GrassSurface* pSurface : m_Surfaces) fn(pSurface);
  }

  TuningControl* m_pTuning = nullptr;
  int m_nQuality = 0;
  std::string m_strPrefix;
  std::string m_strAmbientPrefix;
  Scene* m_pScene;
  FogParameters m_Fog;
  FogParameters m_SecondaryFog;
  const D3DCAPS9* m_pCaps;
  std::vector<GrassSurface*> m_Surfaces;
  IDirect3DVertexShader9* m_pGrassShader = nullptr;
  IDirect3DVertexShader9* m_pShadowShader = nullptr;
  IDirect3DVertexDeclaration9* m_pVertexDeclaration = nullptr;
  std::map<GeomObject*, CacheEntry> m_SurfaceCache;
  std::vector<GeomObject*> m_SurfaceObjects;
  std::vector<GeomObject*> m_SampleObjects;
  TuningControl::CHandlerOwner m_TuningHandlers;
};

// A grass vertex shader file of the main storage; null (logged) on failure, silently null on a
// device below vertex shader 1.1.
IDirect3DVertexShader9* LoadGrassVertexShader(const char* file);
