// The one holder of the Direct3D device: cached render, texture-stage and sampler states with
// push and pop frames, cached transforms, lights and user clip plane 0, the registry of device
// objects with the device reset, and the counted creation wrappers.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#include <cstdint>
#include <vector>

class CDeviceObject;
class LightList;

// Largest edge of a picture shown at about its own size: the logo and the font pages are drawn at
// most a screen high, and a picture past this costs memory and time out of all proportion.
constexpr UINT kMaxScreenPictureEdge = 4096;
// Largest picture file read by name (the logo, a font's page): far above such a picture's size,
// and small enough that the size passes as a UINT.
constexpr uint64_t kMaxPictureFileBytes = 64u << 20;

class CDeviceStateManager {
 public:
  enum {
    kRenderStates = 210,
    kStages = 8,
    kStageTypes = 33,
    kSamplers = 8,
    kSamplerTypes = 14,
    kLights = 8,
    kMaxPushedFrames = 10,
    kTransformSlots = 15,
  };

  // Creates the manager on the first call.
  static CDeviceStateManager* Instance();
  // The manager, or null while none exists; never creates it.
  static CDeviceStateManager* PeekInstance();
  // Tests: drops the manager so that the next Instance starts afresh.
  static void DestroyInstance();

  // Stores the device and makes every cached state and light flag match the device's own.
  void SetDevice(IDirect3DDevice9* pDevice);
  IDirect3DDevice9* GetDevice() const { return m_pd3dDevice; }

  // Filtered sets: a value equal to the cached one never reaches the device.
  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (static_cast<DWORD>(state) >= kRenderStates || !m_pd3dDevice) return BadState("render state", state);
    DWORD& cached = m_RenderStates[state];
    if (cached == value) return;
    TRenderStateFrame& frame = m_RenderStateFrames[m_nRenderStateFrame];
    if (!frame.m_Touched[state]) {
      frame.m_Touched[state] = 1;
      frame.m_Undo[frame.m_nCount++] = {static_cast<DWORD>(state), cached};
    }
    m_pd3dDevice->SetRenderState(state, value);
    cached = value;
  }
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= kStages || static_cast<DWORD>(type) >= kStageTypes || !m_pd3dDevice)
      return BadState("texture stage", stage);
    const DWORD index = stage * kStageTypes + type;
    DWORD& cached = m_StageStates[index];
    if (cached == value) return;
    TStageFrame& frame = m_StageFrames[m_nStageFrame];
    if (!frame.m_Touched[index]) {
      frame.m_Touched[index] = 1;
      frame.m_Undo[frame.m_nCount++] = {stage, static_cast<DWORD>(type), cached};
    }
    m_pd3dDevice->SetTextureStageState(stage, type, value);
    cached = value;
  }
  void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (sampler >= kSamplers || static_cast<DWORD>(type) >= kSamplerTypes || !m_pd3dDevice)
      return BadState("sampler", sampler);
    const DWORD index = sampler * kSamplerTypes + type;
    DWORD& cached = m_SamplerStates[index];
    if (cached == value) return;
    TSamplerFrame& frame = m_SamplerFrames[m_nSamplerFrame];
    if (!frame.m_Touched[index]) {
      frame.m_Touched[index] = 1;
      frame.m_Undo[frame.m_nCount++] = {sampler, static_cast<DWORD>(type), cached};
    }
    m_pd3dDevice->SetSamplerState(sampler, type, value);
    cached = value;
  }

  DWORD GetRenderState(D3DRENDERSTATETYPE state) const {
    return static_cast<DWORD>(state) < kRenderStates ? m_RenderStates[state] : 0;
  }
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
    return stage < kStages && static_cast<DWORD>(type) < kStageTypes
               ? m_StageStates[stage * kStageTypes + type]
               : 0;
  }
  DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
    return sampler < kSamplers && static_cast<DWORD>(type) < kSamplerTypes
               ? m_SamplerStates[sampler * kSamplerTypes + type]
               : 0;
  }

  // Opens a frame of changes for all three kinds; PopStates undoes it.
  void PushStates();
  void PopStates();
  // Frames open now (pushes not yet popped).
  int GetPushDepth() const { return m_nPushDepth; }

  void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* pMatrix);
  D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type) { return &m_Transforms[TransformSlot(type)]; }
  void SetNearPlaneBias(float fBias);
  float GetNearPlaneBias() const { return m_fNearPlaneBias; }

  // User clip plane 0, kept in world space and in clip space.
  HRESULT SetClipPlane(DWORD index, const float* pPlane);
  bool TransformClipPlane();
  bool IsClipPlaneEnabled() const { return (m_RenderStates[D3DRS_CLIPPLANEENABLE] & 1) != 0; }
  void ApplyClipPlane();
  void ApplyWorldClipPlane();
  void SetWorldPlaneOnDevice() { m_bWorldPlaneOnDevice = true; }
  // Picks the plane's space for the next draw; true when it just switched from world to clip space.
  bool UpdateClipPlane();
  void SetClipPlaneDirty() { m_bClipPlaneDirty = true; }
  const D3DXPLANE& GetClipSpacePlane() const { return m_ClipPlane; }
  const D3DXPLANE& GetWorldSpacePlane() const { return m_WorldClipPlane; }

  HRESULT LightEnable(DWORD index, BOOL bEnable);
  HRESULT SetLight(DWORD index, const D3DLIGHT9* pLight);
  HRESULT GetLight(DWORD index, D3DLIGHT9* pLight) const;
  int GetEnabledLightCount() const { return m_nEnabledLights; }
  bool IsLightEnabled(DWORD index) const { return index < kLights && m_Lights[index].m_bEnabled != 0; }
  void SetLightList(LightList* pList) { m_pLightList = pList; }
  LightList* GetLightList() const { return m_pLightList; }

  // Fills one process-wide buffer from the device.
  D3DCAPS9* GetDeviceCaps();

  // Development self-test: random sets through the cache, each read back from the device.
  void CheckStates(int passes = 1000, int steps = 5000);
  // State names; empty for a number outside the table.
  static const char* DescribeRenderState(DWORD state);
  static const char* DescribeStageState(DWORD type);

  // Device objects and the reset.
  void AddDeviceObject(CDeviceObject* pObject);
  void RemoveDeviceObject(CDeviceObject* pObject);
  void NotifyLostDevice();
  bool Reset(D3DPRESENT_PARAMETERS* pPresentParams);
  size_t GetDeviceObjectCount() const { return m_DeviceObjects.size(); }

  // Counted creation.
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** ppBuffer);
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** ppBuffer);
  HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** ppTexture);
  HRESULT CreateTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** ppTexture);
  HRESULT CreateDefaultCubeTexture(IDirect3DCubeTexture9** ppTexture);
  HRESULT CreateCubeTexture(UINT edge, D3DFORMAT format, IDirect3DCubeTexture9** ppTexture);
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** ppSurface);
  HRESULT CreateTextureFromFileInMemoryEx(LPCVOID pData, UINT size, UINT width, UINT height, UINT mipLevels,
                                          D3DFORMAT format, DWORD filter, DWORD mipFilter,
                                          D3DXIMAGE_INFO* pInfo, IDirect3DTexture9** ppTexture);
  HRESULT CreateTextureFromFileInMemory(LPCVOID pData, UINT size, IDirect3DTexture9** ppTexture);
  // Reads the file and makes it a screen picture (CreateScreenPictureTexture); a missing file fails
  // without a line.
  HRESULT CreateTextureFromFileEx(const char* file, D3DXIMAGE_INFO* pInfo, IDirect3DTexture9** ppTexture);
  // A picture drawn at about its own size on the screen (the loading screen's logo, a font's page):
  // its size is read from its header before anything is decoded, and a picture with an edge above
  // kMaxScreenPictureEdge is refused. Every failure is logged with `name`, the file it came from.
  // Default size from the picture, one level, the picture's format, the managed pool.
  HRESULT CreateScreenPictureTexture(LPCVOID pData, UINT size, const char* name, D3DXIMAGE_INFO* pInfo,
                                     IDirect3DTexture9** ppTexture);
  HRESULT CreateTextureFromFile(const char* file, IDirect3DTexture9** ppTexture);
  HRESULT CreateTextureFromResourceEx(const char* resource, D3DXIMAGE_INFO* pInfo,
                                      IDirect3DTexture9** ppTexture);
  HRESULT CreateTextureFromResource(HMODULE module, const char* resource, IDirect3DTexture9** ppTexture);
  HRESULT CreateCubeTextureFromFileInMemory(LPCVOID pData, UINT size, IDirect3DCubeTexture9** ppTexture);

  // Every counted resource takes its bytes off its counter when its owner releases it, so the
  // counters are back at zero when everything is gone. These release what the wrappers made and
  // clear the pointer; without a manager they only release.
  static void ReleaseLoadedTexture(IDirect3DTexture9** ppTexture);
  static void ReleaseLoadedTexture(IDirect3DCubeTexture9** ppTexture);
  static void ReleaseCreatedTexture(IDirect3DTexture9** ppTexture);
  static void ReleaseCreatedTexture(IDirect3DCubeTexture9** ppTexture);
  static void ReleaseCreatedSurface(IDirect3DSurface9** ppSurface);

  // Memory counters in bytes.
  void AddCreatedTextureMemory(int bytes);
  void ReleaseCreatedTextureMemory(int bytes);
  void AddLoadedTextureMemory(int bytes);
  void ReleaseLoadedTextureMemory(int bytes);
  void ReleaseVertexBufferMemory(int bytes);
  void ReleaseIndexBufferMemory(int bytes);
  int GetTotalMemory() const { return m_nTotalMemory; }
  int GetVertexBufferMemory() const { return m_nVertexBufferMemory; }
  int GetIndexBufferMemory() const { return m_nIndexBufferMemory; }
  int GetLoadedTextureMemory() const { return m_nLoadedTextureMemory; }
  int GetCreatedTextureMemory() const { return m_nCreatedTextureMemory; }

 private:
  CDeviceStateManager();
  CDeviceStateManager(const CDeviceStateManager&) = delete;
  CDeviceStateManager& operator=(const CDeviceStateManager&) = delete;

  struct TRenderStateUndo {
    DWORD m_nState, m_nValue;
  };
  struct TStageUndo {
    DWORD m_nStage, m_nType, m_nValue;
  };
  struct TRenderStateFrame {
    BYTE m_Touched[kRenderStates];
    TRenderStateUndo m_Undo[kRenderStates + 1];
    DWORD m_nCount;
  };
  struct TStageFrame {
    BYTE m_Touched[kStages * kStageTypes];
    TStageUndo m_Undo[kStages * kStageTypes + 1];
    DWORD m_nCount;
  };
  struct TSamplerFrame {
    BYTE m_Touched[kSamplers * kSamplerTypes];
    TStageUndo m_Undo[kSamplers * kSamplerTypes + 1];
    DWORD m_nCount;
  };
  struct TLight {
    DWORD m_bEnabled;
    D3DLIGHT9 m_Light;
  };

  static int TransformSlot(D3DTRANSFORMSTATETYPE type);
  void WriteStartValues();
  void ReadDeviceValues();
  void BadState(const char* kind, DWORD number);

  IDirect3DDevice9* m_pd3dDevice = nullptr;

  DWORD m_StageStates[kStages * kStageTypes];
  TStageFrame m_StageFrames[kMaxPushedFrames + 1];
  int m_nStageFrame = 0;

  DWORD m_SamplerStates[kSamplers * kSamplerTypes];
  TSamplerFrame m_SamplerFrames[kMaxPushedFrames + 1];
  int m_nSamplerFrame = 0;

  DWORD m_RenderStates[kRenderStates];
  TRenderStateFrame m_RenderStateFrames[kMaxPushedFrames + 1];
  int m_nRenderStateFrame = 0;
  // Pushes beyond the last frame open nothing; their pops only count down.
  int m_nPushDepth = 0;

  D3DXMATRIX m_Transforms[kTransformSlots];
  float m_fNearPlaneBias = 0.f;

  std::vector<IDirect3DVertexBuffer9*> m_CreatedVertexBuffers;
  std::vector<IDirect3DIndexBuffer9*> m_CreatedIndexBuffers;
  int m_nTotalMemory = 0;
  int m_nVertexBufferMemory = 0;
  int m_nIndexBufferMemory = 0;
  int m_nLoadedTextureMemory = 0;
  int m_nCreatedTextureMemory = 0;

  TLight m_Lights[kLights];
  int m_nEnabledLights = 0;

  std::vector<CDeviceObject*> m_DeviceObjects;
  LightList* m_pLightList = nullptr;

  D3DXPLANE m_ClipPlane;
  D3DXPLANE m_WorldClipPlane;
  bool m_bClipPlaneDirty = true;
  bool m_bWorldPlaneOnDevice = true;
};
