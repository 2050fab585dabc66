// Grass over one ground object: blades of a sample mesh scattered at random over the ground's
// walkable grid where a height-map picture allows, packed into one pooled vertex buffer and one
// pooled index buffer, grouped into rectangular sub-areas that are drawn (or skipped) one by one.
#pragma once

#include <d3dx9.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "FogParameters.h"
#include "Timer.h"

class CDeviceStateManager;
class DiffuseAlphaMap;
class GeomObject;
class GrassController;
class GrassSurface;
class Material;
class Scene;
class WalkableSurface;

// What one grass surface is generated from. The height-map texture travels with the record: a
// grass surface that copies the record releases it after generation.
struct GrassGenerationParams {
  GrassGenerationParams() = default;
  // Each record holds its own reference to the height map: a copy adds one, the record's end
  // releases it. A copy is never locked.
  GrassGenerationParams(const GrassGenerationParams& other);
  GrassGenerationParams& operator=(const GrassGenerationParams& other);
  ~GrassGenerationParams();
  // Applies the clamps of the controller and loads the height map.
  GrassGenerationParams(GeomObject* pInstance, GeomObject* pSurface, const std::string& heightMapFile,
                        int widthCells, int heightCells, float grassPerCell, int widthSubAreas,
                        int heightSubAreas, int minHeight, float totalScale, float maxScaleDelta);

  // Logs the first failing condition.
  bool IsValid();
  bool LoadHeightMap();
  bool LockHeightMap();
  bool UnlockHeightMap();
  // The red channel at (u, v) of the locked map; 1 when it is not locked.
  float SampleHeightMap(float u, float v) const;
  void ReleaseHeightMap();

  GeomObject* m_pInstance = nullptr;
  GeomObject* m_pSurface = nullptr;
  WalkableSurface* m_pWalkableSurface = nullptr;
  int m_nHeightCells = 0;
  int m_nWidthCells = 0;
  float m_fGrassPerCell = 0.f;
  int m_nHeightSubAreas = 0;
  int m_nWidthSubAreas = 0;
  int m_nMinHeight = 0;
  float m_fTotalScale = 0.f;
  float m_fMaxScaleDelta = 0.f;
  std::string m_strHeightMapFile;
  IDirect3DTexture9* m_pHeightMap = nullptr;
  bool m_bLocked = false;
  D3DLOCKED_RECT m_LockedRect = {};
  D3DSURFACE_DESC m_LevelDesc = {};
  IDirect3DSurface9* m_pLockedLevel = nullptr;
};

struct GrassBlade {
  float x, y, z;
  float scale;
};

class GrassSubArea {
 public:
  GrassSubArea(Scene* pScene, GrassSurface* pOwner, float minX, float minY, float maxX, float maxY);

  void AddBlade(const D3DXVECTOR3& point, float scale);
  // The box around the blades, widened by half the sample's width and raised by its height.
  void UpdateBounds();
  // Bounds included.
  bool Contains(const D3DXVECTOR3& point) const;
  // Empties the blade list; the count stays.
  void ClearBlades() { std::vector<GrassBlade>().swap(m_Blades); }

  int GetBladeCount() const { return m_nBladeCount; }
  const std::vector<GrassBlade>& GetBlades() const { return m_Blades; }
  // Null outside the list.
  const GrassBlade* GetBlade(int index) const {
    return index >= 0 && index < int(m_Blades.size()) ? &m_Blades[index] : nullptr;
  }
  const D3DXVECTOR3* GetCorners() const { return m_Corners; }
  float GetMinX() const { return m_fMinX; }
  float GetMinY() const { return m_fMinY; }
  float GetMinZ() const { return m_fMinZ; }
  float GetMaxX() const { return m_fMaxX; }
  float GetMaxY() const { return m_fMaxY; }
  float GetMaxZ() const { return m_fMaxZ; }
  bool IsVisible() const { return m_bVisible; }
  void SetVisible(bool bVisible) { m_bVisible = bVisible; }
  float GetDistance() const { return m_fDistance; }
  void SetDistance(float distance) { m_fDistance = distance; }
  // The box against the culling planes, stored as the visible flag.
  bool TestFrustum();
  // The nearest corner's distance from the eye.
  void UpdateDistance(const D3DXVECTOR3& eye);

 private:
  [[maybe_unused]] Scene* m_pScene;  // held, never read
  GrassSurface* m_pOwner;
  int m_nBladeCount = 0;
  std::vector<GrassBlade> m_Blades;
  float m_fMinX, m_fMinY;
  float m_fMinZ = FLT_MAX;
  float m_fMaxX, m_fMaxY;
  float m_fMaxZ = FLT_MIN;
  D3DXVECTOR3 m_Corners[8];
  bool m_bVisible = true;
  float m_fDistance = 0.f;
};

// True when sub-area a is farther from the eye than b.
bool GrassSubAreaFartherFirst(const GrassSubArea* a, const GrassSubArea* b);

class GrassSurface {
 public:
  typedef std::shared_ptr<CManagedVertexBuffer> VertexHandle;
  typedef std::shared_ptr<CManagedIndexBuffer> IndexHandle;

  GrassSurface(GrassController* pController, Scene* pScene, const D3DCAPS9* pCaps);
  GrassSurface(const GrassSurface&) = delete;
  GrassSurface& operator=(const GrassSurface&) = delete;
  ~GrassSurface();

  // The whole generation; true when the surface can be drawn.
  bool Create(const GrassGenerationParams& params);
  // Back to the constructed state, then Create.
  bool Recreate(const GrassGenerationParams& params);

  // The first sub-area whose rectangle holds the point, bounds included.
  GrassSubArea* FindSubArea(const D3DXVECTOR3& point) const;
  // The height-map value at a world point; true when it grows grass there.
  bool SampleHeightAt(const D3DXVECTOR3& point, float* pValue);

  // The eye for the next draw: the surface's and every sub-area's distance from it.
  void UpdateDistances(const D3DXVECTOR3& eye);
  // Draws the sub-areas within the draw distance (and in view with frustum culling), with the grass
  // shader, the projected-shadow ways or the fixed-function way.
  void Render();
  // Depth-sorts the triangles of each sub-area in the system-memory indices (16-bit ones only).
  void SortTriangles(const D3DXVECTOR3& eye, bool order);
  // Lines of the grid, the surface box and the sub-area boxes.
  void DebugRender();

  // Stand-alone steps of drawing.
  void RenderDiffusePass();
  void RenderShadowPass();
  void RenderWithGrassShader();
  void SetShaderConstants(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration);
  // The surface box against the culling planes, stored as in view.
  bool TestFrustum();

  // Stand-alone steps of generation.
  void ReleaseBuffers();
  void ClearBlades();
  void RemoveEmptySubAreas();

  bool IsCreated() const { return m_bCreated; }
  const GrassGenerationParams& GetParams() const { return m_Params; }
  WalkableSurface* GetWalkableSurface() const { return m_pWalkableSurface; }
  GeomObject* GetSurfaceObject() const { return m_Params.m_pSurface; }
  GeomObject* GetInstanceObject() const { return m_Params.m_pInstance; }
  const std::string& GetName() const;
  unsigned GetSubAreaCount() const { return static_cast<unsigned>(m_SubAreas.size()); }
  GrassSubArea* GetSubArea(unsigned index) const { return index < m_SubAreas.size() ? m_SubAreas[index] : nullptr; }
  const D3DXVECTOR3* GetCorners() const { return m_Corners; }
  const D3DXVECTOR3& GetEye() const { return m_vEye; }
  const VertexHandle& GetVertexHandle() const { return m_pVertexBuffer; }
  const IndexHandle& GetIndexHandle() const { return m_pIndexBuffer; }
  DWORD GetVertexFormat() const { return m_dwVertexFormat; }
  int GetVertexSize() const { return m_nVertexSize; }
  int GetVerticesPerBlade() const { return m_nVerticesPerBlade; }
  int GetTrianglesPerBlade() const { return m_nTrianglesPerBlade; }
  int GetTotalVertices() const { return m_nTotalVertices; }
  int GetTotalTriangles() const { return m_nTotalTriangles; }
  int GetTotalVertexBytes() const { return m_nTotalVertexBytes; }
  int GetTotalIndexBytes() const { return m_nTotalIndexBytes; }
  int GetTemplateIndexCount() const { return m_nTemplateIndexCount; }
  D3DFORMAT GetIndexFormat() const { return m_IndexFormat; }
  int GetOutputIndexSize() const { return m_nOutputIndexSize; }
  Material* GetInstanceMaterial() const { return m_pInstanceMaterial; }
  Material* GetSurfaceMaterial() const { return m_pSurfaceMaterial; }

  // Render settings.
  void SetWaveDistortX(const D3DXVECTOR4& v) { m_vWaveDistortX = v; }
  void SetWaveDistortY(const D3DXVECTOR4& v) { m_vWaveDistortY = v; }
  void SetWaveDistortZ(const D3DXVECTOR4& v) { m_vWaveDistortZ = v; }
  void SetWaveDirX(const D3DXVECTOR4& v) { m_vWaveDirX = v; }
  void SetWaveDirY(const D3DXVECTOR4& v) { m_vWaveDirY = v; }
  void SetWaveSpeed(const D3DXVECTOR4& v) { m_vWaveSpeed = v; }
  void SetLightingWaveScale(const D3DXVECTOR4& v) { m_vLightingWaveScale = v; }
  void SetLightingScaleBias(const D3DXVECTOR4& v) { m_vLightingScaleBias = v; }
  void SetAmbient(const D3DXVECTOR4& v) { m_vAmbient = v; }
  const D3DXVECTOR4& GetWaveDistortX() const { return m_vWaveDistortX; }
  const D3DXVECTOR4& GetWaveDistortY() const { return m_vWaveDistortY; }
  const D3DXVECTOR4& GetWaveDistortZ() const { return m_vWaveDistortZ; }
  const D3DXVECTOR4& GetWaveDirX() const { return m_vWaveDirX; }
  const D3DXVECTOR4& GetWaveDirY() const { return m_vWaveDirY; }
  const D3DXVECTOR4& GetWaveSpeed() const { return m_vWaveSpeed; }
  const D3DXVECTOR4& GetLightingWaveScale() const { return m_vLightingWaveScale; }
  const D3DXVECTOR4& GetLightingScaleBias() const { return m_vLightingScaleBias; }
  const D3DXVECTOR4& GetAmbient() const { return m_vAmbient; }
  void SetUseProjectionShadows(bool bOn) { m_bProjectedShadows = bOn, m_bChanged = true; }
  void SetUseDoublePassRendering(bool bOn) { m_bDoublePass = bOn, m_bChanged = true; }
  void SetUseFrustumCulling(bool bOn) { m_bFrustumCulling = bOn; }
  void SetUseSoftGrass(bool bOn) { m_bSoftGrass = bOn; }
  void SetMaxDrawDistance(float distance) { m_fMaxDrawDistance = distance; }
  void SetProjectionShadowTexture(IDirect3DTexture9* pTexture) { m_pProjectionShadowTexture = pTexture; }
  void SetProjectionTextureMatrix(const D3DXMATRIX& m) { m_mProjectionTexture = m; }
  void SetEnabled(bool bOn) { m_bEnabled = bOn; }
  bool GetUseProjectionShadows() const { return m_bProjectedShadows; }
  bool GetUseDoublePassRendering() const { return m_bDoublePass; }
  bool GetUseFrustumCulling() const { return m_bFrustumCulling; }
  bool GetUseSoftGrass() const { return m_bSoftGrass; }
  float GetMaxDrawDistance() const { return m_fMaxDrawDistance; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsChanged() const { return m_bChanged; }
  bool IsInView() const { return m_bInView; }
  int GetRenderedSubAreaCount() const { return m_nRenderedSubAreas; }
  float GetDistance() const { return m_fDistance; }

 private:
  // The current manager and device, read at every use: a reset or a test may replace them.
  static CDeviceStateManager* StateManager();
  static IDirect3DDevice9* Device();

  void RenderWithProjectedShadows();
  void RenderFixedFunction();
  void DrawSubAreas();
  // The constants of the grass shader: c0 to c38.
  void SetShaderConstants();
  void SetShadowShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration);
  // LIGHTING on and AMBIENT of the scene, in a new state frame.
  void BeginPass();
  // Stages 0 to 2 of the projected-shadow ways: light map, minus the shadow, minus the light map.
  void SetShadowStages();
  // The render states of the two passes of the double-pass way: no culling, the blade's alpha test
  // and the blending given.
  void SetBlendStates(bool bBlend, DWORD source, DWORD destination);
  // A stage that draws the blade texture with its own flags and addressing.
  void SetBladeStage(DWORD stage, DiffuseAlphaMap* pMap, DWORD colourOp, DWORD colourArg1, DWORD colourArg2);
  bool Prepare();
  bool PlaceBlades();
  bool CreateBuffers();
  void ReleaseWorkData();
  void UpdateBounds();
  void AddBladeGeometry(const GrassBlade& blade, int k, float scale);
  void DeleteSubAreas();
  // u and v of a world point on the grid, each folded into 0..1.
  void GridCoordinates(float x, float y, float* pU, float* pV) const;

  GrassController* m_pController;
  WalkableSurface* m_pWalkableSurface = nullptr;
  const D3DCAPS9* m_pCaps;
  GrassGenerationParams m_Params;
  Scene* m_pScene;
  std::vector<uint8_t> m_TemplateVertices, m_AllVertices;
  VertexHandle m_pVertexBuffer;
  DWORD m_dwVertexFormat = 0;
  int m_nTrianglesPerBlade = 0, m_nTotalTriangles = 0;
  int m_nVertexSize = 0;
  int m_nVerticesPerBlade = 0, m_nTotalVertices = 0;
  int m_nTemplateVertexBytes = 0, m_nTotalVertexBytes = 0;
  std::vector<uint8_t> m_TemplateIndices, m_AllIndices;
  IndexHandle m_pIndexBuffer;
  D3DFORMAT m_IndexFormat = D3DFMT_INDEX16;
  int m_nTemplateIndexSize = 0;
  int m_nOutputIndexSize = 0;
  int m_nTemplateIndexCount = 0;
  int m_nTemplateIndexBytes = 0, m_nTotalIndexBytes = 0;
  Material* m_pInstanceMaterial = nullptr;
  Material* m_pSurfaceMaterial = nullptr;
  bool m_bCreated = false;
  D3DXVECTOR3 m_Corners[8];
  std::vector<GrassSubArea*> m_SubAreas;

  D3DXVECTOR4 m_vWaveDistortX{0, 0, 0, 0}, m_vWaveDistortY{0, 0, 0, 0}, m_vWaveDistortZ{0, 0, 0, 0};
  D3DXVECTOR4 m_vWaveDirX{0, 0, 0, 0}, m_vWaveDirY{0, 0, 0, 0};
  D3DXVECTOR4 m_vWaveSpeed{0, 0, 0, 0};
  D3DXVECTOR4 m_vLightingWaveScale{0, 0, 0, 0};
  D3DXVECTOR4 m_vLightingScaleBias{0, 0, 0, 0};
  D3DXVECTOR3 m_vSurfacePosition{0, 0, 0};
  float m_fDistance = 0.f;
  D3DXVECTOR3 m_vEye{0, 0, 0};
  bool m_bProjectedShadows = false;
  bool m_bDoublePass = false;
  FogParameters m_Fog;
  FogParameters m_SecondaryFog;
  CLocalTimer m_Timer;
  float m_fTime = 0.f;
  bool m_bEnabled = false;
  bool m_bChanged = true;
  bool m_bFrustumCulling = false;
  bool m_bInView = true;
  int m_nRenderedSubAreas = 0;
  bool m_bSoftGrass = false;
  float m_fMaxDrawDistance = FLT_MAX;
  IDirect3DTexture9* m_pProjectionShadowTexture = nullptr;
  D3DXMATRIX m_mProjectionTexture;
  D3DXVECTOR4 m_vAmbient{0.25f, 0.25f, 0.25f, 1.f};
};
