// ShallowWater: the garden's water surface. Renders the textures the water shader samples (the
// scene mirrored above the water, the specular highlights, the scene below it), keeps the clip
// planes of those passes and hands textures, planes and the camera to its pond, which draws the
// surface. In the simple mode it only animates the water's own diffuse texture.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BlurRender.h"
#include "FarObject.h"
#include "RenderQueue.h"
#include "RenderToTexture.h"
#include "TextureMixer.h"
#include "TuningControl.h"
#include "WaterPassEntry.h"
#include "WaterfallPond.h"

class Camera;
class CManagedTexture;
class DiffuseMap;
class GeomObject;
class LightList;
class Material;
class RenderQueueObject;
class Scene;

class ShallowWater {
 public:
  enum { kModeSimple = 0, kModeLowQuality = 1, kModeHighQuality = 2 };

  ShallowWater();
  ~ShallowWater();
  ShallowWater(const ShallowWater&) = delete;
  ShallowWater& operator=(const ShallowWater&) = delete;

  // Set-up.
  // The whole set-up from the tuning values, after the mode, the water objects and the textures
  // were written; falls back to the simple mode when the render targets cannot be made. Returns 0.
  int Init(TuningControl* pTuning);
  void ReadTextureSizes(TuningControl* pTuning, const std::string& prefix);
  // Negative when a target could not be made; what this call made is released then.
  HRESULT CreateRenderTargets();
  // The water plane and the two pass planes from the water object's position and the shift.
  void UpdateClipPlanes();
  void SetClipPlaneShift(float shift);
  // Off also puts the pond's projection scale and shift back to the whole screen.
  void SetUseTextureSpaceOptimization(bool bUse);
  // The first texture of the first mesh's Diffuse map, else of its DiffuseAlpha map; the map used
  // goes to ppMap. Null when there is none.
  IDirect3DTexture9* GetDiffuseTexture(GeomObject* pObject, DiffuseMap** ppMap = nullptr);
  // Removes the water's tuning handlers, deletes both blurs and the texture mixer, drops the mixer
  // target and gives the mixed map back its own textures and opacity. The water goes before the
  // scene whose material it mixes into. Then clears the pass lists.
  void ReleaseResources();
  // Empties the pass lists and drops every pointer into the scene and at the garden's textures.
  void ClearPassLists();
  // The mixed map shows what it showed before the mix.
  void RestoreMixedMap();

  // The garden's writes.
  void SetMode(int mode) { m_nMode = mode; }
  int GetMode() const { return m_nMode; }
  void SetWaterObjects(GeomObject* pWaterObject, GeomObject* pSimpleWaterObject);
  void SetEnvironmentTexture(IDirect3DCubeTexture9* pTexture);
  void SetBumpTexture(IDirect3DTexture9* pTexture);
  void SetRefractionEnabled(bool bEnabled) { m_bUseRefraction = bEnabled; }
  bool IsRefractionEnabled() const { return m_bUseRefraction; }
  void SetLightList(LightList* pLights);
  void SetSpecularLevel(float level);
  void SetFogDensity(float density);
  std::string GetEffectErrors() const { return m_Pond.GetCompileErrors(); }
  CRenderToTexture& GetReflectionTarget() { return m_ReflectionTarget; }
  CRenderToTexture& GetRefractionTarget() { return m_RefractionTarget; }
  CRenderToTexture& GetSpecularTarget() { return m_SpecularTarget; }
  IDirect3DTexture9* GetDepthTexture() { return m_Pond.GetDepthTexture(); }
  CLocalTimer& GetBumpTimer() { return m_Pond.GetBumpTimer(); }
  // Layer 0 to 2; another layer changes nothing.
  void SetBumpScrollSpeed(int layer, float x, float y);
  void SetEffectFileName(const std::string& name) { m_Pond.SetEffectFileName(name); }
  // The pond's reflection-depth texture, and every object added for the reflection drawn into it.
  void EnableReflectionDepth();

  // The frame's passes.
  // The off-screen passes from the camera, the simple mode's mix, and the water object hidden.
  int RenderWaterTextures(Camera* pCamera);
  void RenderReflection(Camera* pCamera);
  void RenderSpecular(Camera* pCamera);
  void RenderRefraction(Camera* pCamera);
  // Every mesh of every object, with the material in place of each mesh's own when one is given.
  void DrawWithMaterial(const std::vector<GeomObject*>& objects, Material* pMaterial);
  // Blurs the frame's textures, hands them to the pond and lets it draw. Returns 0.
  int Render();
  void UpdatePond(float r, float g, float b);
  void SetSpecularLightObject(RenderQueueObject* pLight) { m_pSpecularLight = pLight; }
  void AddSpecularOccluder(GeomObject* pObject) { m_SpecularOccluders.push_back(pObject); }
  void SetReflectionFogColor(float r, float g, float b);
  void SetReflectionFogDensity(float density) { m_fReflectionFogDensity = density; }
  void EnableReflectionFog(bool bEnable) { m_bReflectionFog = bEnable; }
  void DrawTexturePreviews(TuningControl* pTuning);

  // The pass lists.
  void AddUnderwaterObject(GeomObject* pObject);
  void AddAbovewaterObject(GeomObject* pObject);
  // Every geometry object of the scene whose whole name matches the pattern.
  void AddUnderwaterObjects(Scene* pScene, const std::string& pattern);
  void AddAbovewaterObjects(Scene* pScene, const std::string& pattern);
  void AddToReflectionQueue(RenderQueueObject* pObject);
  void RemoveUnderwaterObject(GeomObject* pObject);
  void RemoveAbovewaterObject(GeomObject* pObject);
  // After true: run after the reflection queue is drawn, else before it.
  void AddReflectionCallback(const std::function<void()>& callback, bool bAfter);

  // The simple mode.
  void InitSimpleWater(TuningControl* pTuning, const std::string& prefix);
  // The simple mode's step of each frame: re-targets after a device loss, then mixes.
  void RenderTextureMixer();

  CWaterfallPond& GetPond() { return m_Pond; }
  const D3DXPLANE& GetWaterPlane() const { return m_WaterPlane; }
  const D3DXPLANE& GetReflectionClipPlane() const { return m_ReflectionClipPlane; }
  const D3DXPLANE& GetRefractionClipPlane() const { return m_RefractionClipPlane; }
  float GetClipPlaneShift() const { return m_fClipPlaneShift; }
  bool UsesTextureSpaceOptimization() const { return m_bUseTextureSpaceOptimization; }
  CRandomBlur* GetReflectionBlur() const { return m_pReflectionBlur.get(); }
  CRandomBlur* GetSpecularBlur() const { return m_pSpecularBlur.get(); }
  IDirect3DTexture9* GetReflectionTexture() const { return m_pReflectionTexture; }
  TextureMixer* GetTextureMixer() const { return m_pTextureMixer.get(); }
  CManagedTexture* GetMixerTarget() const { return m_pMixerTarget; }
  DiffuseMap* GetMixedMap() const { return m_pMixedMap; }
  UINT GetReflectionWidth() const { return m_nReflectionWidth; }
  UINT GetReflectionHeight() const { return m_nReflectionHeight; }
  UINT GetRefractionWidth() const { return m_nRefractionWidth; }
  UINT GetRefractionHeight() const { return m_nRefractionHeight; }
  UINT GetDepthWidth() const { return m_nDepthWidth; }
  UINT GetDepthHeight() const { return m_nDepthHeight; }
  UINT GetSpecularWidth() const { return m_nSpecularWidth; }
  UINT GetSpecularHeight() const { return m_nSpecularHeight; }
  const std::vector<WaterPassEntry>& GetReflectionEntries() const { return m_ReflectionEntries; }
  const std::vector<WaterPassEntry>& GetRefractionEntries() const { return m_RefractionEntries; }
  RenderQueue& GetReflectionQueue() { return m_ReflectionQueue; }

  // The garden writes these directly.
  int32_t m_nMode = kModeHighQuality;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  CWaterfallPond m_Pond;
  GeomObject* m_pWaterObject = nullptr;
  GeomObject* m_pSimpleWaterObject = nullptr;
  CRenderToTexture m_ReflectionTarget;
  std::vector<WaterPassEntry> m_ReflectionEntries;
  RenderQueue m_ReflectionQueue;
  std::vector<std::function<void()>> m_PostReflectionCallbacks;
  std::vector<std::function<void()>> m_PreReflectionCallbacks;
  std::unique_ptr<CRandomBlur> m_pReflectionBlur;
  // The blur's result, or the reflection target's texture without a blur.
  IDirect3DTexture9* m_pReflectionTexture = nullptr;
  UINT m_nReflectionWidth = 0;
  UINT m_nReflectionHeight = 0;
  D3DXCOLOR m_ReflectionFogColor{0.f, 0.f, 0.f, 1.f};
  float m_fReflectionFogDensity = 0.f;
  bool m_bReflectionFog = false;
  CRenderToTexture m_RefractionTarget;
  UINT m_nRefractionWidth = 0;
  UINT m_nRefractionHeight = 0;
  UINT m_nDepthWidth = 0;
  UINT m_nDepthHeight = 0;
  DiffuseMap* m_pMixedMap = nullptr;
  // What the mixed map showed before the mix took it.
  std::vector<IDirect3DTexture9*> m_MixedMapTextures;
  uint8_t m_nMixedMapOpacity = 255;
  // A counted reference.
  CManagedTexture* m_pMixerTarget = nullptr;
  std::unique_ptr<TextureMixer> m_pTextureMixer;
  std::vector<WaterPassEntry> m_RefractionEntries;
  bool m_bUseRefraction = true;
  CRenderToTexture m_SpecularTarget;
  std::unique_ptr<CRandomBlur> m_pSpecularBlur;
  UINT m_nSpecularWidth = 0;
  UINT m_nSpecularHeight = 0;
  RenderQueueObject* m_pSpecularLight = nullptr;
  std::vector<GeomObject*> m_SpecularOccluders;
  std::unique_ptr<Material> m_pOccluderMaterial;
  D3DXPLANE m_ReflectionClipPlane{0, 0, 0, 0};
  D3DXPLANE m_RefractionClipPlane{0, 0, 0, 0};
  D3DXPLANE m_WaterPlane{0, 0, 0, 0};
  float m_fClipPlaneShift = 0.f;
  bool m_bUseTextureSpaceOptimization = true;
  bool m_bAddReflectedToPondDepth = false;

  // Pass lists: the entry with its clones taken by the water, the sky box behind the reflection, the
  // garden's filling from its list files. The clones and the sky box's far object go with the water.
  WaterPassEntry MakePassEntry(GeomObject* pObject);
  // The reflection queue and, with clones, the reflection entries.
  void AddReflectedObject(GeomObject* pObject);
  // A far object (layer 0, clip planes off) over the sky box in the reflection queue; null removes it.
  void SetReflectionSkyBox(GeomObject* pSkyBox);
  // "UnderwaterObjects.txt" and "AbovewaterObjects.txt" with the sky scene's "Skybox01" in the shader
  // modes, "SpecularOccluders.txt" in every mode.
  void LoadPassLists(Scene* pGarden, Scene* pSkyScene);
  std::vector<std::unique_ptr<Material>> m_OwnedCloneMaterials;
  std::unique_ptr<FarObject> m_pSkyBoxFarObject;
  // The change handlers of the water and its blurs and mixer, removed with it.
  TuningControl::CHandlerOwner m_TuningHandlers;

 private:
  // The blur of one target from the keys below the prefix (suffix ".Low." in mode 1, else ".").
  void SetUpBlur(TuningControl* pTuning, const std::string& prefix, const std::string& suffix,
                 CRenderToTexture& target, std::unique_ptr<CRandomBlur>& pBlur, bool bModulate);
  // Sets the pass projection (mirrored passes: bMirrored) and applies the camera.
  void BeginPassProjection(Camera* pCamera, bool bMirrored, D3DXMATRIX* pSaved);
  void EndPassProjection(Camera* pCamera, const D3DXMATRIX& saved);
};
