// The headless Direct3D 9 device and the adapter object that makes it.
#pragma once

#include <platform_testing.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "d3d9/drawing.h"
#include "d3d9/objects.h"

namespace layer {
namespace d3d {

// A pointer as an argument of a journal entry.
inline uint64_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Pixel samplers 0-15, the displacement-map sampler and vertex samplers 0-3.
constexpr UINT kSamplerSlots = 21;
constexpr UINT kStages = 8;
constexpr UINT kStreams = 16;
constexpr UINT kFloatConstants = 256;
constexpr UINT kIntConstants = 16;
constexpr UINT kBoolConstants = 16;
constexpr UINT kClipPlanes = 6;
constexpr UINT kRenderTargets = 4;

inline DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Slot of a sampler or texture stage number, or -1.
int SamplerSlot(DWORD sampler);

struct LightSlot {
  D3DLIGHT9 light;
  BOOL enabled;
};

// Every state the device keeps; bound objects hold a binding while they are here.
struct DeviceState {
  std::array<DWORD, D3DRS_COUNT> renderStates{};
  std::array<std::array<DWORD, D3DTSS_COUNT>, kStages> stageStates{};
  std::array<std::array<DWORD, D3DSAMP_COUNT>, kSamplerSlots> samplerStates{};
  std::array<TextureBase*, kSamplerSlots> textures{};
  std::map<DWORD, D3DMATRIX> transforms;  // absent: identity
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  D3DMATERIAL9 material{};
  std::map<DWORD, LightSlot> lights;
  std::array<std::array<float, 4>, kClipPlanes> clipPlanes{};
  D3DCLIPSTATUS9 clipStatus{};
  DWORD fvf = 0;
  VertexDeclaration* declaration = nullptr;
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  std::vector<float> vsF = std::vector<float>(kFloatConstants * 4),
                     psF = std::vector<float>(kFloatConstants * 4);
  std::vector<int> vsI = std::vector<int>(kIntConstants * 4), psI = std::vector<int>(kIntConstants * 4);
  std::vector<BOOL> vsB = std::vector<BOOL>(kBoolConstants), psB = std::vector<BOOL>(kBoolConstants);
  struct Stream {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0, stride = 0, frequency = 1;
  };
  std::array<Stream, kStreams> streams{};
  IndexBuffer* indices = nullptr;
  std::array<Surface*, kRenderTargets> renderTargets{};
  Surface* depthStencil = nullptr;
  float nPatchSegments = 0.f;
  BOOL softwareVertexProcessing = FALSE;
};

// Whether every device records its calls (tests), rather than only devices with a Journal.
extern std::atomic<bool> g_journalEveryDevice;

class Direct3D;

// Copies every state of `from` into `to` except the render targets and the depth surface (which
// no state block holds), moving the bindings along.
void CopyStates(DeviceState& to, const DeviceState& from);
void ReleaseStates(DeviceState& state);

// A D3DSBT_ALL state block: every state the device keeps, bindings included.
class StateBlock final : public IDirect3DStateBlock9, public Child {
 public:
  explicit StateBlock(Device* device);
  ~StateBlock() override;
  LAYER_D3D_UNKNOWN_METHODS
  STDMETHOD(Capture)() override;
  STDMETHOD(Apply)() override;
  IUnknown* Unknown() override { return static_cast<IDirect3DStateBlock9*>(this); }
  bool IsInterface(REFIID riid) const { return riid == IID_IUnknown || riid == IID_IDirect3DStateBlock9; }

 private:
  DeviceState m_state;
};

class Device final : public IDirect3DDevice9 {
 public:
  // `params` holds one entry per head for an adapter-group device; validated by the caller.
  Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
         const std::vector<D3DPRESENT_PARAMETERS>& params);
  ~Device() override;

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IDirect3DDevice9
  STDMETHOD(TestCooperativeLevel)() override;
  STDMETHOD_(UINT, GetAvailableTextureMem)() override;
  STDMETHOD(EvictManagedResources)() override;
  STDMETHOD(GetDirect3D)(IDirect3D9** ppD3D9) override;
  STDMETHOD(GetDeviceCaps)(D3DCAPS9* pCaps) override;
  STDMETHOD(GetDisplayMode)(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  STDMETHOD(SetCursorProperties)(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
  STDMETHOD_(void, SetCursorPosition)(int X, int Y, DWORD Flags) override;
  STDMETHOD_(BOOL, ShowCursor)(BOOL bShow) override;
  STDMETHOD(CreateAdditionalSwapChain)(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
  STDMETHOD(GetSwapChain)(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
  STDMETHOD_(UINT, GetNumberOfSwapChains)() override;
  STDMETHOD(Reset)(D3DPRESENT_PARAMETERS* pp) override;
  STDMETHOD(Present)
  (const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
   const RGNDATA* pDirtyRegion) override;
  STDMETHOD(GetBackBuffer)
  (UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
  STDMETHOD(GetRasterStatus)(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
  STDMETHOD(SetDialogBoxMode)(BOOL bEnableDialogs) override;
  STDMETHOD_(void, SetGammaRamp)(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
  STDMETHOD_(void, GetGammaRamp)(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
  STDMETHOD(CreateTexture)
  (UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  STDMETHOD(CreateVolumeTexture)
  (UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**, HANDLE*) override;
  STDMETHOD(CreateCubeTexture)
  (UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
  STDMETHOD(CreateVertexBuffer)
  (UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer,
   HANDLE* pSharedHandle) override;
  STDMETHOD(CreateIndexBuffer)
  (UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer,
   HANDLE* pSharedHandle) override;
  STDMETHOD(CreateRenderTarget)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
   BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  STDMETHOD(CreateDepthStencilSurface)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
   BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  STDMETHOD(UpdateSurface)
  (IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestinationSurface,
   const POINT* pDestPoint) override;
  STDMETHOD(UpdateTexture)
  (IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override;
  STDMETHOD(GetRenderTargetData)(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
  STDMETHOD(GetFrontBufferData)(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
  STDMETHOD(StretchRect)
  (IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
   const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
  STDMETHOD(ColorFill)(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
  STDMETHOD(CreateOffscreenPlainSurface)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface,
   HANDLE* pSharedHandle) override;
  STDMETHOD(SetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  STDMETHOD(GetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  STDMETHOD(SetDepthStencilSurface)(IDirect3DSurface9* pNewZStencil) override;
  STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface9** ppZStencilSurface) override;
  STDMETHOD(BeginScene)() override;
  STDMETHOD(EndScene)() override;
  STDMETHOD(Clear)
  (DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
  STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  STDMETHOD(SetViewport)(const D3DVIEWPORT9* pViewport) override;
  STDMETHOD(GetViewport)(D3DVIEWPORT9* pViewport) override;
  STDMETHOD(SetMaterial)(const D3DMATERIAL9* pMaterial) override;
  STDMETHOD(GetMaterial)(D3DMATERIAL9* pMaterial) override;
  STDMETHOD(SetLight)(DWORD Index, const D3DLIGHT9* pLight) override;
  STDMETHOD(GetLight)(DWORD Index, D3DLIGHT9* pLight) override;
  STDMETHOD(LightEnable)(DWORD Index, BOOL Enable) override;
  STDMETHOD(GetLightEnable)(DWORD Index, BOOL* pEnable) override;
  STDMETHOD(SetClipPlane)(DWORD Index, const float* pPlane) override;
  STDMETHOD(GetClipPlane)(DWORD Index, float* pPlane) override;
  STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE State, DWORD Value) override;
  STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
  STDMETHOD(BeginStateBlock)() override;
  STDMETHOD(EndStateBlock)(IDirect3DStateBlock9** ppSB) override;
  STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS9* pClipStatus) override;
  STDMETHOD(GetClipStatus)(D3DCLIPSTATUS9* pClipStatus) override;
  STDMETHOD(GetTexture)(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  STDMETHOD(SetTexture)(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  STDMETHOD(GetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
  STDMETHOD(SetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  STDMETHOD(GetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  STDMETHOD(SetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  STDMETHOD(ValidateDevice)(DWORD* pNumPasses) override;
  STDMETHOD(SetScissorRect)(const RECT* pRect) override;
  STDMETHOD(GetScissorRect)(RECT* pRect) override;
  STDMETHOD(SetSoftwareVertexProcessing)(BOOL bSoftware) override;
  STDMETHOD_(BOOL, GetSoftwareVertexProcessing)() override;
  STDMETHOD(SetNPatchMode)(float nSegments) override;
  STDMETHOD_(float, GetNPatchMode)() override;
  STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
  STDMETHOD(DrawIndexedPrimitive)
  (D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
   UINT startIndex, UINT primCount) override;
  STDMETHOD(DrawPrimitiveUP)
  (D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
   UINT VertexStreamZeroStride) override;
  STDMETHOD(DrawIndexedPrimitiveUP)
  (D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount,
   const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
   UINT VertexStreamZeroStride) override;
  STDMETHOD(CreateVertexDeclaration)
  (const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) override;
  STDMETHOD(SetVertexDeclaration)(IDirect3DVertexDeclaration9* pDecl) override;
  STDMETHOD(GetVertexDeclaration)(IDirect3DVertexDeclaration9** ppDecl) override;
  STDMETHOD(SetFVF)(DWORD FVF) override;
  STDMETHOD(GetFVF)(DWORD* pFVF) override;
  STDMETHOD(CreateVertexShader)(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  STDMETHOD(SetVertexShader)(IDirect3DVertexShader9* pShader) override;
  STDMETHOD(GetVertexShader)(IDirect3DVertexShader9** ppShader) override;
  STDMETHOD(SetVertexShaderConstantF)
  (UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  STDMETHOD(GetVertexShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  STDMETHOD(SetVertexShaderConstantI)
  (UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  STDMETHOD(GetVertexShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
  STDMETHOD(SetVertexShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  STDMETHOD(GetVertexShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
  STDMETHOD(SetStreamSource)
  (UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override;
  STDMETHOD(GetStreamSource)
  (UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) override;
  STDMETHOD(SetStreamSourceFreq)(UINT StreamNumber, UINT Setting) override;
  STDMETHOD(GetStreamSourceFreq)(UINT StreamNumber, UINT* pSetting) override;
  STDMETHOD(SetIndices)(IDirect3DIndexBuffer9* pIndexData) override;
  STDMETHOD(GetIndices)(IDirect3DIndexBuffer9** ppIndexData) override;
  STDMETHOD(CreatePixelShader)(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  STDMETHOD(SetPixelShader)(IDirect3DPixelShader9* pShader) override;
  STDMETHOD(GetPixelShader)(IDirect3DPixelShader9** ppShader) override;
  STDMETHOD(SetPixelShaderConstantF)
  (UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  STDMETHOD(GetPixelShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  STDMETHOD(SetPixelShaderConstantI)
  (UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  STDMETHOD(GetPixelShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
  STDMETHOD(SetPixelShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  STDMETHOD(GetPixelShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
  STDMETHOD(CreateQuery)(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

  // Children register themselves for the live-resource query and for Reset's check.
  void Register(Child* child);
  void Unregister(Child* child);
  std::vector<platform_testing::LiveResource> LiveResources();

  // State blocks read and write the device's states.
  DeviceState& state() { return m_state; }

  // IDirect3DSwapChain9::Present of one of this device's chains.
  HRESULT PresentSwapChain(SwapChain* chain, DWORD flags);

  // Device loss seam.
  void Lose();
  void MakeRestorable();

  // Journal.
  std::vector<platform_testing::JournalCall> calls;
  std::vector<platform_testing::DrawRecord> draws;
  size_t maxCalls = 100000, maxDraws = 2000;
  // Journals of this device alive; nothing is recorded while there are none, unless the process
  // journals every device.
  std::atomic<int> journals{0};
  bool Journalled() const {
    return journals.load(std::memory_order_relaxed) > 0 || g_journalEveryDevice.load(std::memory_order_relaxed);
  }
  HRESULT Record(const char* name, HRESULT result, std::initializer_list<uint64_t> args);
  // A call that carries a text (the name of a performance event).
  void RecordText(const char* name, const std::string& text, std::initializer_list<uint64_t> args);
  std::recursive_mutex& mutex() { return m_mutex; }

  const D3DCAPS9& caps() const { return m_caps; }
  bool inScene() const { return m_inScene; }

  // The OpenGL renderer behind the device; null when drawing is off or OpenGL cannot start.
  Drawing* renderer() const { return m_renderer.get(); }
  // Brings a surface's CPU memory up to date with the renderer's drawing.
  void FetchSurface(const Surface* surface);
  void FetchFront(SwapChain* chain);
  // A GL object of a resource that is going away.
  void ForgetGpu(unsigned name, bool buffer);

 private:
  enum class Loss { None, Lost, NotReset };

  void CreateImplicitObjects();
  void DestroyImplicitObjects();
  void SetDefaultStates();
  void ReleaseBindings();
  // Binds `object` in `slot`, counting its bindings.
  template <class T>
  void Rebind(T*& slot, T* object) {
    if (slot == object) return;
    if (object) object->Bind();
    T* old = slot;
    slot = object;
    if (old) old->Unbind();
  }
  HRESULT CheckCreate(const char* method);
  void PresentToFront(SwapChain* chain);
  // The surface behind an interface when this device made it, else null.
  Surface* Mine(IDirect3DSurface9* surface) const;
  HRESULT ValidateStreams(UINT firstVertex, UINT vertexCount, bool instanced);
  // Records a successful draw while journalled: `fill` sets the draw's own fields of the record
  // (it is not built otherwise), then the states in force are added.
  template <class Fill>
  HRESULT RecordDraw(const char* call, D3DPRIMITIVETYPE type, HRESULT hr, const Fill& fill) {
    if (FAILED(hr) || !Journalled()) return hr;
    platform_testing::DrawRecord record;
    fill(record);
    return RecordDraw(call, type, hr, std::move(record));
  }
  HRESULT RecordDraw(const char* call, D3DPRIMITIVETYPE type, HRESULT hr,
                     platform_testing::DrawRecord&& record);
  void FillSnapshot(platform_testing::DrawRecord* record) const;
  UINT FloatConstantLimit(bool pixel) const;
  size_t DefaultPoolBytes() const;

  std::atomic<ULONG> m_refs{1};
  Direct3D* m_d3d;
  UINT m_adapter;
  D3DDEVTYPE m_type;
  HWND m_focus;
  DWORD m_behavior;
  D3DCAPS9 m_caps;
  std::vector<D3DPRESENT_PARAMETERS> m_params;
  std::vector<SwapChain*> m_swapChains;  // implicit, one per head
  Surface* m_autoDepth = nullptr;
  DeviceState m_state;
  std::set<Child*> m_children;
  Loss m_loss = Loss::None;
  bool m_inScene = false;
  BOOL m_cursorVisible = FALSE;
  POINT m_cursorPos{};
  std::recursive_mutex m_mutex;
  std::unique_ptr<Drawing> m_renderer;
  std::vector<RECT> m_clearAreas;  // Clear's areas; keeps its room from call to call
  // Draws a validated call with the renderer.
  void Render(D3DPRIMITIVETYPE type, INT baseVertex, UINT firstVertex, UINT vertexCount, UINT startIndex,
              UINT primitives, const void* vertexData, UINT stride, const void* indexData, D3DFORMAT indexFormat);
};

// IDirect3D9 over the virtual display.
class Direct3D final : public IDirect3D9 {
 public:
  Direct3D();
  ~Direct3D() override;
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD_(UINT, GetAdapterCount)() override;
  STDMETHOD(GetAdapterIdentifier)(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
  STDMETHOD_(UINT, GetAdapterModeCount)(UINT Adapter, D3DFORMAT Format) override;
  STDMETHOD(EnumAdapterModes)(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
  STDMETHOD(GetAdapterDisplayMode)(UINT Adapter, D3DDISPLAYMODE* pMode) override;
  STDMETHOD(CheckDeviceType)
  (UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
   BOOL bWindowed) override;
  STDMETHOD(CheckDeviceFormat)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage, D3DRESOURCETYPE RType,
   D3DFORMAT CheckFormat) override;
  STDMETHOD(CheckDeviceMultiSampleType)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
   D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
  STDMETHOD(CheckDepthStencilMatch)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
   D3DFORMAT DepthStencilFormat) override;
  STDMETHOD(CheckDeviceFormatConversion)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat) override;
  STDMETHOD(GetDeviceCaps)(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
  STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT Adapter) override;
  STDMETHOD(CreateDevice)
  (UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
   D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DDevice9** ppReturnedDeviceInterface) override;

  // Checks and completes presentation parameters as CreateDevice and Reset do (zero sizes and
  // unknown formats filled in, back-buffer count at least 1).
  // `focus` stands in for a missing device window.
  HRESULT ValidatePresentParameters(UINT adapter, D3DPRESENT_PARAMETERS* pp, HWND focus = nullptr);
  bool AdapterMode(UINT adapter, D3DDISPLAYMODE* mode) const;
  uint64_t VideoMemory(UINT adapter) const;

 private:
  // The checks themselves, without the injected faults of the public calls.
  HRESULT DeviceTypeCheck(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed);
  HRESULT DepthStencilCheck(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                            D3DFORMAT depth);
  struct Head {
    UINT adapterIndex, headIndex, master, inGroup, groupSize;
    platform_testing::VirtualAdapter adapter;
    platform_testing::VirtualMonitor monitor;
  };
  std::vector<Head> Heads() const;
  bool Valid(UINT adapter) const { return adapter < Heads().size(); }
  std::vector<D3DDISPLAYMODE> Modes(UINT adapter, D3DFORMAT format) const;
  std::atomic<ULONG> m_refs{1};
};

// The caps in force for an adapter ordinal (profile or test caps, with the group fields).
D3DCAPS9 CapsFor(UINT adapter, UINT master, UINT inGroup, UINT groupSize);
// What ValidateDevice answers.
HRESULT ValidateAnswer(DWORD* passes);
// Whether a format can serve for a usage and resource type under the current caps.
bool FormatSupported(const D3DCAPS9& caps, D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type);

// Devices alive in the process, for the loss seam.
std::vector<Device*> AllDevices();
// The devices that record calls now, into `out` (room the caller keeps from call to call).
void JournalledDevices(std::vector<Device*>* out);
void RegisterDevice(Device* device);
void UnregisterDevice(Device* device);
Device* AsDevice(IDirect3DDevice9* device);

}  // namespace d3d
}  // namespace layer
