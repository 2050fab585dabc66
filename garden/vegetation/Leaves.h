// Leaves: the foliage of one geometry object swaying in the wind. Its meshes draw with a leaf vertex
// shader that moves every vertex by four travelling sine waves, whose strength a slow noise scales.
// The leaves manager creates and owns it, hands it its shaders and holds the fog it uses.
#pragma once

#include <d3dx9.h>

#include <string>

#include "RenderQueueObject.h"
#include "Timer.h"

class CDeviceStateManager;
class GeomObject;
class LeavesManager;
class Scene;

class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  explicit Leaves(LeavesManager* pManager);
  Leaves(const Leaves&) = delete;
  Leaves& operator=(const Leaves&) = delete;

  // Takes over the drawing of the object's meshes; false (nothing changed) for an object without
  // meshes. With a shader the meshes keep the bound shader and declaration instead of their own
  // vertex format.
  bool Init(Scene* pScene, GeomObject* pObject, IDirect3DVertexShader9* pShader,
            IDirect3DVertexDeclaration9* pDeclaration);

  unsigned GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(unsigned) override { return this; }
  // Draws the object when it is in the view frustum.
  void Render() override;
  // Minus the camera's distance to the object, so that sorting ascending puts the farthest first;
  // unchanged without a current camera.
  void UpdateSortKey() override { UpdateSortDistance(); }
  void UpdateSortDistance();

  void SetWaveDistortX(const D3DXVECTOR4& v) { m_vWaveDistortX = v; }
  void SetWaveDistortY(const D3DXVECTOR4& v) { m_vWaveDistortY = v; }
  void SetWaveDistortZ(const D3DXVECTOR4& v) { m_vWaveDistortZ = v; }
  // Each component fills the four lanes of its axis.
  void SetWaveDistort(const D3DXVECTOR3& v);
  D3DXVECTOR4& GetWaveDistortX() { return m_vWaveDistortX; }
  D3DXVECTOR4& GetWaveDistortY() { return m_vWaveDistortY; }
  D3DXVECTOR4& GetWaveDistortZ() { return m_vWaveDistortZ; }
  void SetWaveDirX(const D3DXVECTOR4& v) { m_vWaveDirX = v; }
  void SetWaveDirY(const D3DXVECTOR4& v) { m_vWaveDirY = v; }
  void SetWaveSpeed(const D3DXVECTOR4& v) { m_vWaveSpeed = v; }
  void SetLightingWaveScale(const D3DXVECTOR4& v) { m_vLightingWaveScale = v; }
  void SetLightingScaleBias(const D3DXVECTOR4& v) { m_vLightingScaleBias = v; }
  void SetWaveFrequency(float f) { m_fWaveFrequency = f; }
  void SetWindMinScale(float f) { m_fWindMinScale = f; }
  void SetWindMaxScale(float f) { m_fWindMaxScale = f; }
  void SetWindChangeFrequency(float f) { m_fWindChangeFrequency = f; }
  void SetCustomAmbient(const D3DXVECTOR4& v) { m_vCustomAmbient = v; }
  void SetLighting(bool b) { m_bLighting = b; }
  bool GetLighting() const { return m_bLighting; }
  void SetUseMaterialEffect(bool b) { m_bUseMaterialEffect = b; }
  bool GetUseMaterialEffect() const { return m_bUseMaterialEffect; }
  void SetProjectedShadows(bool b) { m_bProjectedShadows = b; }
  void SetProjectionMatrix(const D3DXMATRIX& m) { m_mProjection = m; }
  void SetVertexShader(IDirect3DVertexShader9* p) { m_pVertexShader = p; }
  void SetVertexDeclaration(IDirect3DVertexDeclaration9* p) { m_pVertexDeclaration = p; }
  void SetProjectedShadowShader(IDirect3DVertexShader9* p) { m_pProjShadowShader = p; }
  void SetProjectedShadowDeclaration(IDirect3DVertexDeclaration9* p) { m_pProjShadowDeclaration = p; }
  const std::string& GetName() const { return m_strName; }
  GeomObject* GetObject() const { return m_pObject; }
  float GetSortDistance() const { return m_fDistance; }
  // The distortion of the last drawn frame: the wave distortion times the wind scale.
  const D3DXVECTOR4& GetCurrentDistortX() const { return m_vCurrentDistortX; }
  const D3DXVECTOR4& GetCurrentDistortY() const { return m_vCurrentDistortY; }
  const D3DXVECTOR4& GetCurrentDistortZ() const { return m_vCurrentDistortZ; }

 private:
  // The current manager and device, read at every use: a reset or a test may replace them.
  static CDeviceStateManager* StateManager();
  static IDirect3DDevice9* Device();

  void UpdateWind();
  // Uploads the wave constants c0..c25 shared by both shader variants.
  void SetWaveConstants(bool bLightingConstants);
  void SetupWindShader();
  void SetupProjectedShadowShader();
  void SetupEffectVariables();

  LeavesManager* m_pManager;
  bool m_bInitialized = false;
  IDirect3DVertexDeclaration9* m_pVertexDeclaration = nullptr;
  IDirect3DVertexShader9* m_pVertexShader = nullptr;
  CLocalTimer m_WaveTime;
  Scene* m_pScene = nullptr;
  GeomObject* m_pObject = nullptr;
  D3DXVECTOR4 m_vWaveDistortX{0, 0, 0, 0}, m_vWaveDistortY{0, 0, 0, 0}, m_vWaveDistortZ{0, 0, 0, 0};
  D3DXVECTOR4 m_vWaveDirX{0, 0, 0, 0}, m_vWaveDirY{0, 0, 0, 0};
  D3DXVECTOR4 m_vWaveSpeed{0, 0, 0, 0};
  D3DXVECTOR4 m_vLightingWaveScale{0, 0, 0, 0};
  D3DXVECTOR4 m_vLightingScaleBias{0, 0, 0, 0};
  std::string m_strName;
  float m_fWaveFrequency = 1.f;
  float m_fWindMaxScale = 1.f;
  float m_fWindMinScale = 1.f;
  float m_fWindChangeFrequency = 0.f;
  D3DXVECTOR4 m_vCurrentDistortX{0, 0, 0, 0}, m_vCurrentDistortY{0, 0, 0, 0}, m_vCurrentDistortZ{0, 0, 0, 0};
  D3DXMATRIX m_mProjection;
  IDirect3DVertexDeclaration9* m_pProjShadowDeclaration = nullptr;
  IDirect3DVertexShader9* m_pProjShadowShader = nullptr;
  bool m_bProjectedShadows = false;
  D3DXVECTOR4 m_vCustomAmbient{1, 1, 1, 1};
  bool m_bLighting = true;
  bool m_bUseMaterialEffect = false;
};
