// CWaterfallPond: the water surface's shading engine. Compiles the water effect in the variant its
// inputs call for, keeps every effect parameter and hands it to the effect, and draws the surface
// mesh with the effect's passes.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DeviceObject.h"
#include "EffectManager.h"
#include "Engine/Effect.h"
#include "RenderToTexture.h"
#include "Timer.h"
#include "TuningControl.h"
#include "WaterSurfaceObject.h"

class Camera;
class CDeviceStateManager;
class GeomObject;
class LightList;
class Material;
class Object;

// A variable of the depth technique written before every depth pass.
struct DepthVariableBinding {
  std::string m_strName;
  EffectVariablePtr m_pVariable;
  Technique* m_pTechnique = nullptr;
  uint8_t m_bResolved = 0;
  std::function<void(EffectVariable*)> m_Callback;
};

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
 public:
  // The effect parameters the pond finds by semantic.
  enum Parameter {
    kTextureDiffuse,
    kTextureBump,
    kTextureBump1,
    kTextureBump2,
    kTextureSpecular,
    kTextureEnvironment,
    kTextureReflection,
    kTextureRefraction,
    kTextureDepth,
    kTextureReflectionDepth,
    kMatrixWorld,
    kMatrixWorldView,
    kMatrixWorldViewProjection,
    kBumpTexCoordDispl1,
    kBumpTexCoordDispl2,
    kBumpTexCoordDispl3,
    kBumpTexCoordTile,
    kBumpCorrection,
    kRefractExpansionVertex,
    kRefractDisplVertex,
    kRefractIntensityPixel,
    kRefractDepth,
    kRefractFogColor,
    kRefractShadeColor,
    kRefractAttenuation,
    kReflectIntensityVertex,
    kReflectIntensityPixel,
    kReflectShadeColor,
    kProjectionScale,
    kProjectionShift,
    kFresnelPow,
    kBumpAttenuationMin,
    kBumpAttenuationMax,
    kEyePosition,
    kFogDensity,
    kFogDensity2,
    kFogColor,
    kLightPosition,
    kLightColor,
    kSpecularPower,
    kSpecularLevel,
    kSpecularIntensityPixel,
    kReflectionContrast,
    kReflectionBrightness,
    kPlanarVsCubemapFactor,
    kParameterCount
  };
  // The semantic of a parameter ("BumpTexCoordDispl1" and so on).
  static const char* GetSemantic(Parameter parameter);

  CWaterfallPond();
  ~CWaterfallPond() override;
  CWaterfallPond(const CWaterfallPond&) = delete;
  CWaterfallPond& operator=(const CWaterfallPond&) = delete;

  // Binds the tuning values below the prefix (and the fog values when asked). Each handler is
  // registered once per pond; a later call applies the current values through it.
  void Init(const std::string& prefix, TuningControl* pTuning, bool bBindFog);
  // Creates the depth target when the depth option is on (E_FAIL when it is off); a failure clears
  // the option.
  HRESULT CreateDepthTarget();
  // Draws the water of the current frame, preparing first when needed.
  void Render();
  // Compiles again at the next draw.
  void OnLostDevice() override;
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override;

  // Preparation: the targets, the froth material, then the compile.
  void Prepare();
  // Compiles the effect file with the macros of the current inputs and binds its parameters.
  HRESULT CompileEffect();
  // Finds every handle by semantic and sets the stored values the effect declares.
  void BindEffectParameters();
  // Matrices, depth textures, bump scroll, eye and light of this frame.
  void SetFrameParameters();
  void CreateFrothMaterial();
  void RenderFroth();
  // The plane from the water position, the shift and the clip orientation.
  void UpdateClipPlane();
  // The depth passes: the "WaterDepth" meta-effect's technique bound and drawn over the lists.
  void BindDepthEffect();
  HRESULT BindDepthVariables();
  void ApplyDepthVariables();
  // Lets go of the copy of the depth effect, which holds shaders of the device; the next draw
  // prepares again and binds it anew.
  void ReleaseDepthEffect();
  void RenderDepthTexture();
  void RenderReflectionDepthTexture();

  // Inputs.
  void SetCamera(Camera* pCamera) { m_pCamera = pCamera; }
  void SetWaterObject(GeomObject* pObject);
  void SetReflectionTexture(IDirect3DTexture9* pTexture);
  void SetRefractionTexture(IDirect3DTexture9* pTexture);
  void SetEnvironmentTexture(IDirect3DCubeTexture9* pTexture);
  void SetDiffuseTexture(IDirect3DTexture9* pTexture);
  // Index 0 to 2.
  void SetBumpTexture(int index, IDirect3DTexture9* pTexture);
  // Also selects the variant with the specular texture.
  void SetSpecularTexture(IDirect3DTexture9* pTexture);
  void SetDepthTextureSize(UINT width, UINT height);
  void AddDepthObject(GeomObject* pObject);
  // Erases the first occurrence.
  void RemoveDepthObject(GeomObject* pObject);
  void AddReflectionDepthObject(GeomObject* pObject);
  // Both depth lists emptied and the light list dropped: the scene that holds them is going.
  void ClearSceneObjects();
  void SetOptions(bool bDepth, bool bReflection, bool bSimpleDiffuse);
  // Refraction needs the depth texture: both go together.
  void SetRefractionEnabled(bool bEnabled);
  void EnableReflectionDepth() { m_bReflectionDepthOption = 1; }
  // Compiles again with the light's specular pass.
  void EnableSpecularLightSource();
  void SetLightList(LightList* pLights) { m_pLightList = pLights; }
  void SetLowQuality(bool bLow) { m_nLowQuality = bLow ? 1 : 0; }
  void SetEffectFileName(const std::string& name) { m_strEffectFileName = name; }
  void SetFrothTexture(IDirect3DTexture9* pTexture) { m_pFrothTexture = pTexture; }
  void SetFrothCamera(Object* pObject);

  // Stored values; each reaches the effect at once when the effect declares it, else after the
  // next compile.
  void SetFogColor(float r, float g, float b);
  void SetFogDensity(float density);
  // "ProjectionScale" receives (x / 2, y / 2, 1, 1).
  void SetProjectionScale(float x, float y, float z, float w);
  // "ProjectionShift" receives (x, -y, 0, 0).
  void SetProjectionShift(float x, float y);
  void SetRefractFogColorVector(float r, float g, float b, float a);
  void SetRefractShadeColor(float r, float g, float b);
  void SetReflectShadeColor(float r, float g, float b);
  // Scroll speed (x, y) of bump layer 0 to 2.
  void SetBumpSpeed(int layer, float x, float y);
  void SetBumpTile(float tile);
  void SetBumpCorrection(float x, float y);
  void SetBumpAttenuation(float minimum, float maximum);
  void SetRefractIntensity(float intensity);
  void SetRefractAttenuation(float attenuation);
  void SetRefractExpansion(float expansion);
  void SetRefractDisplacement(float displacement);
  void SetRefractDepth(float depth);
  void SetReflectIntensity(float intensity);
  void SetReflectIntensityVertex(float intensity);
  void SetFresnelPower(float power);
  void SetSpecular(float power, float level, float intensity);
  void SetSpecularLevel(float level);
  void SetReflectionContrast(float contrast);
  void SetReflectionBrightness(float brightness);
  void SetPlanarVsCubemapFactor(float factor);
  void SetClipPlaneShift(float shift);

  // Results.
  // The depth target's texture, made again when it was released; null before it was created.
  IDirect3DTexture9* GetDepthTexture();
  IDirect3DTexture9* GetReflectionDepthTexture();
  bool IsReflectionEnabled() const { return m_bReflectionOption != 0; }
  bool IsRefractionEnabled() const { return m_bRefractionOption != 0; }
  const std::string& GetCompileErrors() const { return m_strCompileErrors; }
  const std::string& GetName() const { return m_strName; }
  ID3DXEffect* GetEffect() const { return m_pEffect; }
  // Null for a semantic the effect does not declare (or that was not looked up).
  D3DXHANDLE GetParameterHandle(Parameter parameter) const { return m_Handles[parameter]; }
  CLocalTimer& GetBumpTimer() { return m_BumpTimer; }
  bool NeedsPreparation() const { return m_bPrepare != 0; }
  bool IsSpecularLightSourceEnabled() const { return m_bLightSourceSpecular != 0; }
  const D3DXVECTOR2& GetBumpOffset(int layer) const { return m_vBumpOffset[layer]; }
  const D3DXPLANE& GetClipPlane() const { return m_ClipPlane; }
  const std::shared_ptr<Material>& GetFrothMaterial() const { return m_pFrothMaterial; }
  const std::vector<DepthVariableBinding>& GetDepthBindings() const { return m_DepthBindings; }
  const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }
  const std::vector<GeomObject*>& GetReflectionDepthObjects() const { return m_ReflectionDepthObjects; }
  bool IsDepthEnabled() const { return m_bDepthOption != 0; }
  WaterSurfaceObject& GetSurface() { return m_Surface; }
  bool IsWireframe() const { return m_bWireframe != 0; }
  float GetDepthFactor() const { return m_fDepthFactor; }
  float GetDiffuseAlpha() const { return m_fDiffuseAlpha; }
  const D3DXVECTOR2& GetDiffuseTiling() const { return m_vDiffuseTiling; }
  const D3DXVECTOR2& GetDiffuseSpeed() const { return m_vDiffuseSpeed; }
  float GetFrothWidth() const { return m_fFrothWidth; }
  float GetFrothHeight() const { return m_fFrothHeight; }

  // The screen mapping; the water surface writes both directly.
  D3DXVECTOR4 m_vProjectionScale;
  D3DXVECTOR4 m_vProjectionShift;

 private:
  void PassFloat(Parameter parameter, float value);
  void PassVector(Parameter parameter, const D3DXVECTOR4& value);
  void PassTexture(Parameter parameter, IDirect3DBaseTexture9* pTexture);
  void PassMatrix(Parameter parameter, const D3DXMATRIX& value);
  // Stores the value in the member and passes it on.
  void StoreFloat(float* pMember, Parameter parameter, float value);
  void StoreVector(D3DXVECTOR4* pMember, Parameter parameter, const D3DXVECTOR4& value);
  // Every value that the binding sets after a compile.
  void PassStoredValues();
  // Draws every part of the objects into the bound target with the depth technique.
  void DrawDepthObjects(const std::vector<GeomObject*>& objects, bool bWorldPerPart);
  // The tuning groups of Init.
  void BindBumpKeys();
  void BindFogKeys();
  void BindFrothKeys();
  void BindDiffuseKeys();
  void BindRefractionKeys();
  void BindReflectionKeys();
  void BindProjectionKeys();
  void BindSpecularKeys();
  // The prefixed name.
  std::string Key(const char* name) const { return m_strTuningPrefix + "." + name; }
  // Creates the leaf with the default when it is missing, and marks it in use.
  void Default(const std::string& name, float value);
  // Registers the handler of the names once; later calls hand it the current values.
  void BindKeys(const std::vector<std::string>& names, const std::function<void(const float*)>& apply);

  // The current manager, read at every use: a reset or a test may replace it.
  static CDeviceStateManager* Manager();

  CLocalTimer m_BumpTimer;
  // The handlers of BindKeys, removed with the pond.
  TuningControl::CHandlerOwner m_TuningHandlers;
  WaterSurfaceObject m_Surface;
  Camera* m_pCamera = nullptr;
  std::string m_strName = ".All";
  std::string m_strWaterName = "WaterfallWater";
  uint8_t m_bPrepare = 1;

  D3DXVECTOR2 m_vBumpOffset[3];
  D3DXVECTOR2 m_vBumpSpeed[3];
  float m_fBumpTile = 0.0f;
  D3DXVECTOR2 m_vBumpCorrection = {0.5f, 0.5f};
  float m_fRefractExpansion = 0.0f;
  float m_fRefractDisplacement = 0.0f;
  float m_fRefractIntensity = 0.0f;
  float m_fRefractAttenuation = 0.0f;
  float m_fReflectIntensityVertex = 0.0f;
  float m_fReflectIntensity = 0.0f;
  float m_fRefractDepth = 0.0f;
  float m_fBumpAttenuationMin = 0.0f;
  float m_fBumpAttenuationMax = 1000000.0f;
  float m_fFresnelPower = 0.0f;
  D3DXVECTOR4 m_vRefractFogColor = {0, 0, 0, 0};
  D3DXVECTOR4 m_vRefractShadeColor = {0, 0, 0, 0};
  D3DXVECTOR4 m_vReflectShadeColor = {0, 0, 0, 0};
  D3DXVECTOR4 m_vFogColor = {0, 0, 0, 0};
  float m_fFogDensity = 0.0f;
  float m_fSpecularPower = 0.0f;
  float m_fSpecularLevel = 0.0f;
  float m_fSpecularIntensity = 0.0f;
  float m_fReflectionContrast = 0.0f;
  float m_fReflectionBrightness = 0.0f;
  float m_fPlanarVsCubemapFactor = 0.0f;
  D3DXVECTOR2 m_vDiffuseTiling = {0, 0};
  D3DXVECTOR2 m_vDiffuseSpeed = {0, 0};

  D3DXMATRIX m_mViewProjection;
  D3DXMATRIX m_mWorld;
  D3DXMATRIX m_mWorldView;

  IDirect3DTexture9* m_pRefractionTexture = nullptr;
  IDirect3DTexture9* m_pDiffuseTexture = nullptr;
  IDirect3DTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  IDirect3DTexture9* m_pSpecularTexture = nullptr;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pReflectionTexture = nullptr;

  IDirect3DTexture9* m_pFrothTexture = nullptr;
  uint8_t m_bClipBelow = 1;
  D3DXPLANE m_ClipPlane = {0, 0, 0, 0};
  D3DXVECTOR3 m_vWaterPosition = {0, 0, 0};
  CRenderToTexture m_DepthTarget;
  std::shared_ptr<Material> m_pFrothMaterial;
  Object* m_pFrothObject = nullptr;
  D3DXVECTOR3 m_vFrothPosition = {0, 0, 0};
  float m_fFrothWidth = 0.0f;
  float m_fFrothHeight = 0.0f;
  float m_fFrothShiftX = 0.0f;
  float m_fFrothShiftY = 0.0f;
  std::vector<GeomObject*> m_DepthObjects;
  UINT m_nDepthWidth = 0;
  UINT m_nDepthHeight = 0;
  std::vector<GeomObject*> m_ReflectionDepthObjects;
  Effect m_DepthEffect;
  Technique m_DepthTechnique;
  EffectVariablePtr m_pDepthWorldMatrix;
  EffectVariablePtr m_pDepthDiffuse;
  std::vector<DepthVariableBinding> m_DepthBindings;
  CRenderToTexture m_ReflectionDepthTarget;

  uint8_t m_bReflectionDepthOption = 0;
  uint8_t m_bDepthOption = 1;
  uint8_t m_bReflectionOption = 1;
  uint8_t m_bRefractionOption = 1;
  uint8_t m_bSimpleDiffuse = 0;
  uint8_t m_bWireframe = 0;
  uint32_t m_nLowQuality = 0;
  std::string m_strTuningPrefix;
  TuningControl* m_pTuning = nullptr;
  float m_fDiffuseAlpha = 0.0f;
  float m_fDepthFactor = 0.01f;
  float m_fClipPlaneShift = 0.0f;

  std::string m_strCompileErrors;
  ID3DXEffect* m_pEffect = nullptr;
  std::string m_strEffectFileName = "water.fx";
  D3DXHANDLE m_Handles[kParameterCount] = {};

  uint8_t m_bSpecularTexture = 0;
  uint8_t m_bLightSourceSpecular = 0;
  LightList* m_pLightList = nullptr;
  uint8_t m_bBindFog = 1;
  // The first name of every group whose handler is registered.
  std::set<std::string> m_BoundKeys;
};
