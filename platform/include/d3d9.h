// Direct3D 9. Headless: the device keeps every state, validates calls, holds real memory for its
// resources and performs memory work (Clear, ColorFill, StretchRect, UpdateSurface, UpdateTexture,
// GetRenderTargetData, GetFrontBufferData, Present); draw calls are validated and recorded in the
// device journal (testing/device.h), not rasterised. Adapters and modes come from the virtual
// display (testing/display.h), capabilities from the caps profile (testing/device.h).
// Creation methods take part in fault injection under "IDirect3DDevice9::<Method>" (and
// "IDirect3D9::CreateDevice"); the injected result is returned and nothing is created. So do
// "IDirect3D9::CheckDeviceType", "IDirect3D9::CheckDeviceFormat" and
// "IDirect3D9::CheckDepthStencilMatch" (the checks CreateDevice makes itself do not count). SetLight
// and LightEnable take part likewise; a failed call changes no light.
#pragma once
#include "win/com.h"
#include "d3d9types.h"
#include "d3d9caps.h"

#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define D3DCURRENT_DISPLAY_MODE 0x00EFFFFFL
#define D3DENUM_WHQL_LEVEL 0x00000002L

// Behaviour flags are single bits joined with OR for CreateDevice. The platform expects exactly
// one of the software, hardware and mixed vertex processing bits, and a pure device goes with
// hardware processing.
#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_MULTITHREADED 0x00000004L
#define D3DCREATE_PUREDEVICE 0x00000010L
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x00000100L
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x00000200L
#define D3DCREATE_NOWINDOWCHANGES 0x00000800L

// For SetPrivateData: the data is a COM pointer to be reference-counted, not a block of bytes to
// copy.
#define D3DSPD_IUNKNOWN 0x00000001L

// Result codes.
#define _FACD3D 0x876
// Failure codes have the top bit set, then the facility, then the code. 2156 is 0x86C, so
// D3DERR_INVALIDCALL becomes 0x8876086C.
#define MAKE_D3DHRESULT(code) MAKE_HRESULT(1, _FACD3D, code)
// The same layout with the top bit clear, so SUCCEEDED accepts the result although it differs from
// D3D_OK: 2159 becomes 0x0876086F.
#define MAKE_D3DSTATUS(code) MAKE_HRESULT(0, _FACD3D, code)
#define D3D_OK S_OK
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073)
#define D3DERR_UNSUPPORTEDCOLORARG MAKE_D3DHRESULT(2074)
#define D3DERR_UNSUPPORTEDALPHAOPERATION MAKE_D3DHRESULT(2075)
#define D3DERR_UNSUPPORTEDALPHAARG MAKE_D3DHRESULT(2076)
#define D3DERR_TOOMANYOPERATIONS MAKE_D3DHRESULT(2077)
#define D3DERR_CONFLICTINGTEXTUREFILTER MAKE_D3DHRESULT(2078)
#define D3DERR_UNSUPPORTEDFACTORVALUE MAKE_D3DHRESULT(2079)
#define D3DERR_CONFLICTINGRENDERSTATE MAKE_D3DHRESULT(2081)
#define D3DERR_UNSUPPORTEDTEXTUREFILTER MAKE_D3DHRESULT(2082)
#define D3DERR_CONFLICTINGTEXTUREPALETTE MAKE_D3DHRESULT(2086)
#define D3DERR_DRIVERINTERNALERROR MAKE_D3DHRESULT(2087)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
// Lost and not reset are two stages: a lost device has to be waited for, whereas one that is not
// reset is ready for Reset.
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
// Separate from E_OUTOFMEMORY, which reports system memory, so callers that handle both must test
// for both.
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)
#define D3DERR_DRIVERINVALIDCALL MAKE_D3DHRESULT(2157)
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540)
// A success code: the format can be used, but without automatic mip levels. A test against D3D_OK
// alone would take it for a failure.
#define D3DOK_NOAUTOGEN MAKE_D3DSTATUS(2159)

// Interface ids are compared as whole values by calls such as QueryInterface and GetContainer, so
// a single changed digit makes a request miss its interface.
DEFINE_GUID(IID_IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);
DEFINE_GUID(IID_IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb);
DEFINE_GUID(IID_IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7,
            0x04);
DEFINE_GUID(IID_IDirect3DBaseTexture9, 0x580ca87e, 0x1d3c, 0x4d54, 0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2, 0x98,
            0xce);
DEFINE_GUID(IID_IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18,
            0xb5);
DEFINE_GUID(IID_IDirect3DCubeTexture9, 0xfff32f81, 0xd953, 0x473a, 0x92, 0x23, 0x93, 0xd6, 0x52, 0xab, 0xa9,
            0x3f);
DEFINE_GUID(IID_IDirect3DVolumeTexture9, 0x2518526c, 0xe789, 0x4111, 0xa7, 0xb9, 0x47, 0xef, 0x32, 0x8d, 0x13,
            0xe6);
DEFINE_GUID(IID_IDirect3DVolume9, 0x24f416e6, 0x1f67, 0x4aa7, 0xb8, 0x8e, 0xd3, 0x3f, 0x6f, 0x31, 0x28, 0xa1);
DEFINE_GUID(IID_IDirect3DVertexBuffer9, 0xb64bb1b5, 0xfd70, 0x4df6, 0xbf, 0x91, 0x19, 0xd0, 0xa1, 0x24, 0x55,
            0xe3);
DEFINE_GUID(IID_IDirect3DIndexBuffer9, 0x7c9dd65e, 0xd3f7, 0x4529, 0xac, 0xee, 0x78, 0x58, 0x30, 0xac, 0xde,
            0x35);
DEFINE_GUID(IID_IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8,
            0x9b);
DEFINE_GUID(IID_IDirect3DSwapChain9, 0x794950f2, 0xadfc, 0x458a, 0x90, 0x5e, 0x10, 0xa1, 0x0b, 0x0b, 0x50,
            0x3b);
DEFINE_GUID(IID_IDirect3DVertexDeclaration9, 0xdd13c59c, 0x36fa, 0x4098, 0xa8, 0xfb, 0xc7, 0xed, 0x39, 0xdc,
            0x85, 0x46);
DEFINE_GUID(IID_IDirect3DVertexShader9, 0xefc5557e, 0x6265, 0x4613, 0x8a, 0x94, 0x43, 0x85, 0x78, 0x89, 0xeb,
            0x36);
DEFINE_GUID(IID_IDirect3DPixelShader9, 0x6d3bdbdc, 0x5b02, 0x4415, 0xb8, 0x52, 0xce, 0x5e, 0x8b, 0xcc, 0xb2,
            0x89);
DEFINE_GUID(IID_IDirect3DStateBlock9, 0xb07c4fe5, 0x310d, 0x4ba8, 0xa2, 0x3c, 0x4f, 0x0f, 0x20, 0x6f, 0x21,
            0x8b);
DEFINE_GUID(IID_IDirect3DQuery9, 0xd9771460, 0xa695, 0x4f26, 0xbb, 0xd3, 0x27, 0xb8, 0x40, 0xb5, 0x41, 0xcc);

// Present just passes a pointer to this structure, so an incomplete type is enough here.
typedef struct _RGNDATA RGNDATA;

// Declared ahead because the interfaces name each other: IDirect3D9::CreateDevice returns an
// IDirect3DDevice9, which in turn gives its IDirect3D9 back.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DSwapChain9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DVolumeTexture9;
struct IDirect3DVolume9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DStateBlock9;
struct IDirect3DQuery9;

// Answers questions about adapters and formats before a device exists, then creates the device.
// Declaration order fixes the vtable slots in this and the other interfaces, so callers and
// implementations must be built with the same order.
struct IDirect3D9 : public IUnknown {
  // Adapter arguments run from 0 to this count minus one. STDMETHOD_ names its return type, while
  // plain STDMETHOD returns an HRESULT.
  STDMETHOD_(UINT, GetAdapterCount)() PURE;
  // Description, driver and ids from the virtual adapter; DeviceName is the monitor's device name.
  STDMETHOD(GetAdapterIdentifier)(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) PURE;
  // Modes of the monitor's mode list: 32-bit modes for D3DFMT_X8R8G8B8, 16-bit ones for R5G6B5.
  STDMETHOD_(UINT, GetAdapterModeCount)(UINT Adapter, D3DFORMAT Format) PURE;
  // Mode counts from 0 to GetAdapterModeCount minus one, asked with the same Format; another
  // format has its own list and count.
  STDMETHOD(EnumAdapterModes)(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) PURE;
  STDMETHOD(GetAdapterDisplayMode)(UINT Adapter, D3DDISPLAYMODE* pMode) PURE;
  // The display format and the back buffer format are separate because they may differ, for
  // example X8R8G8B8 on the display with A8R8G8B8 in the back buffer.
  STDMETHOD(CheckDeviceType)
  (UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
   BOOL bWindowed) PURE;
  // AdapterFormat is the display mode's format and CheckFormat the one in question. Asking for
  // automatic mip levels can yield D3DOK_NOAUTOGEN, so use SUCCEEDED or compare with that code.
  STDMETHOD(CheckDeviceFormat)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage, D3DRESOURCETYPE RType,
   D3DFORMAT CheckFormat) PURE;
  // The count returned is one more than the highest usable quality: 4 levels allow 0 to 3. Render
  // target and depth formats need a check each, as both surfaces must use the same sample type.
  STDMETHOD(CheckDeviceMultiSampleType)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
   D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) PURE;
  // Tests the pairing of two formats, so each should first have passed CheckDeviceFormat for its
  // own use.
  STDMETHOD(CheckDepthStencilMatch)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat,
   D3DFORMAT DepthStencilFormat) PURE;
  STDMETHOD(CheckDeviceFormatConversion)
  (UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat) PURE;
  // Allows capabilities to be read before choosing the behaviour flags for CreateDevice.
  STDMETHOD(GetDeviceCaps)(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) PURE;
  // platform_testing::MonitorHandleValue of the adapter's monitor.
  STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT Adapter) PURE;
  // The parameters are read and also written: in windowed mode a back buffer width or height of
  // zero is replaced by the size of the window's client area. The caller owns the reference
  // returned.
  STDMETHOD(CreateDevice)
  (UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
   D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DDevice9** ppReturnedDeviceInterface) PURE;
};

// Creates resources, holds the current state and draws with it. State set here stays until it is
// changed or the device is reset, and objects handed out through a pointer-to-pointer argument
// carry a reference that the caller must release.
struct IDirect3DDevice9 : public IUnknown {
  // D3DERR_DEVICELOST while lost, D3DERR_DEVICENOTRESET once it may be reset (testing/device.h).
  STDMETHOD(TestCooperativeLevel)() PURE;
  STDMETHOD_(UINT, GetAvailableTextureMem)() PURE;
  // Drops the video memory copies of managed resources; their system memory copies remain, so they
  // can be loaded again on use.
  STDMETHOD(EvictManagedResources)() PURE;
  STDMETHOD(GetDirect3D)(IDirect3D9** ppD3D9) PURE;
  STDMETHOD(GetDeviceCaps)(D3DCAPS9* pCaps) PURE;
  STDMETHOD(GetDisplayMode)(UINT iSwapChain, D3DDISPLAYMODE* pMode) PURE;
  STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS* pParameters) PURE;
  STDMETHOD(SetCursorProperties)(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) PURE;
  STDMETHOD_(void, SetCursorPosition)(int X, int Y, DWORD Flags) PURE;
  // Returns whether the cursor was visible before the call, not a success code.
  STDMETHOD_(BOOL, ShowCursor)(BOOL bShow) PURE;
  // Adds a windowed swap chain beside the device's own one.
  STDMETHOD(CreateAdditionalSwapChain)
  (D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) PURE;
  // Index 0 is the chain created with the device; additional chains follow.
  STDMETHOD(GetSwapChain)(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) PURE;
  STDMETHOD_(UINT, GetNumberOfSwapChains)() PURE;
  // Refused (D3DERR_INVALIDCALL) while a default-pool resource, an additional swap chain or a
  // reference to a back buffer or the automatic depth surface is held. Fault name
  // "IDirect3DDevice9::Reset"; a failed reset leaves the device not reset.
  STDMETHOD(Reset)(D3DPRESENT_PARAMETERS* pPresentationParameters) PURE;
  // Copies the back buffer to the front buffer and records the call; fault name
  // "IDirect3DDevice9::Present" (and "IDirect3DSwapChain9::Present" for a swap chain's), e.g.
  // D3DERR_WASSTILLDRAWING.
  STDMETHOD(Present)
  (const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
   const RGNDATA* pDirtyRegion) PURE;
  // Takes a reference to the surface, which must be released before Reset.
  STDMETHOD(GetBackBuffer)
  (UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) PURE;
  STDMETHOD(GetRasterStatus)(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) PURE;
  STDMETHOD(SetDialogBoxMode)(BOOL bEnableDialogs) PURE;
  // Returns nothing, so a caller cannot learn here whether the ramp took effect.
  STDMETHOD_(void, SetGammaRamp)(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) PURE;
  STDMETHOD_(void, GetGammaRamp)(UINT iSwapChain, D3DGAMMARAMP* pRamp) PURE;
  // Levels of 0 asks for the whole chain down to 1x1: a 256x256 texture gets 9 levels. The pool
  // decides whether the texture survives a reset, since default-pool ones must be released first.
  STDMETHOD(CreateTexture)
  (UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) PURE;
  // Depth halves along with width and height, and the largest edge sets the length of a full
  // chain: 8x8x4 gives 4 levels.
  STDMETHOD(CreateVolumeTexture)
  (UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) PURE;
  // Faces are square, so one edge length describes all six.
  STDMETHOD(CreateCubeTexture)
  (UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
   IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) PURE;
  // Length is in bytes, not vertices: 100 vertices of 32 bytes need 3200. FVF may be 0 when a
  // vertex declaration describes the layout.
  STDMETHOD(CreateVertexBuffer)
  (UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer,
   HANDLE* pSharedHandle) PURE;
  // Length is in bytes here too: 300 indices in D3DFMT_INDEX16 take 600. The format is fixed at
  // creation, and draw calls take the index size from it.
  STDMETHOD(CreateIndexBuffer)
  (UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer,
   HANDLE* pSharedHandle) PURE;
  // Makes a bare surface that can be drawn to but not sampled as a texture; StretchRect can copy
  // it into a render-target texture.
  STDMETHOD(CreateRenderTarget)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
   BOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) PURE;
  // With Discard set, the contents may be lost once another depth surface is selected, so do not
  // set it when depth is to be reused later.
  STDMETHOD(CreateDepthStencilSurface)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
   BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) PURE;
  // Copies from system memory to the default pool without scaling, which is why the destination is
  // a point and not a rectangle. A null rectangle takes the whole source.
  STDMETHOD(UpdateSurface)
  (IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestinationSurface,
   const POINT* pDestPoint) PURE;
  // Copies the regions marked dirty in the system memory source, so changes must be made through
  // locks or AddDirtyRect to be carried over.
  STDMETHOD(UpdateTexture)
  (IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) PURE;
  // The destination must be a system memory surface of the same size and format; this is the way
  // to read a target that cannot be locked.
  STDMETHOD(GetRenderTargetData)(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) PURE;
  // Copies the front buffer (what the last Present showed, at the desktop's origin) into an
  // A8R8G8B8 system-memory surface of the display mode's size.
  STDMETHOD(GetFrontBufferData)(UINT iSwapChain, IDirect3DSurface9* pDestSurface) PURE;
  // Scales when the two rectangles differ in size. Both surfaces live in the default pool, so it
  // does not replace GetRenderTargetData for reading back.
  STDMETHOD(StretchRect)
  (IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
   const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) PURE;
  STDMETHOD(ColorFill)(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) PURE;
  // A surface outside any texture, useful as the system memory end of UpdateSurface and
  // GetRenderTargetData.
  STDMETHOD(CreateOffscreenPlainSurface)
  (UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface,
   HANDLE* pSharedHandle) PURE;
  // Target 0 cannot be null, while the higher indices can be cleared that way. Changing target 0
  // sets the viewport back to the full target, so set a custom viewport afterwards.
  STDMETHOD(SetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) PURE;
  // An index with nothing bound gives D3DERR_NOTFOUND; otherwise the surface comes with a
  // reference to release.
  STDMETHOD(GetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) PURE;
  // Null removes the depth surface, after which GetDepthStencilSurface reports D3DERR_NOTFOUND.
  STDMETHOD(SetDepthStencilSurface)(IDirect3DSurface9* pNewZStencil) PURE;
  STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface9** ppZStencilSurface) PURE;
  // Draw calls belong between BeginScene and EndScene; the pairs do not nest.
  STDMETHOD(BeginScene)() PURE;
  STDMETHOD(EndScene)() PURE;
  // A Count of 0 with null pRects clears the whole viewport, not the whole target. Flags select
  // colour, depth and stencil, and clearing one that has no surface fails.
  STDMETHOD(Clear)
  (DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) PURE;
  STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) PURE;
  STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) PURE;
  // Puts the given matrix in front of the current one (new times current), so with row vectors it
  // acts first.
  STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) PURE;
  STDMETHOD(SetViewport)(const D3DVIEWPORT9* pViewport) PURE;
  STDMETHOD(GetViewport)(D3DVIEWPORT9* pViewport) PURE;
  STDMETHOD(SetMaterial)(const D3DMATERIAL9* pMaterial) PURE;
  STDMETHOD(GetMaterial)(D3DMATERIAL9* pMaterial) PURE;
  // Describes a light without switching it on; LightEnable does that separately.
  STDMETHOD(SetLight)(DWORD Index, const D3DLIGHT9* pLight) PURE;
  STDMETHOD(GetLight)(DWORD Index, D3DLIGHT9* pLight) PURE;
  STDMETHOD(LightEnable)(DWORD Index, BOOL Enable) PURE;
  STDMETHOD(GetLightEnable)(DWORD Index, BOOL* pEnable) PURE;
  // Four floats a, b, c, d; points with ax + by + cz + dw of zero or more are kept. The plane has
  // no effect until its bit is set in D3DRS_CLIPPLANEENABLE.
  STDMETHOD(SetClipPlane)(DWORD Index, const float* pPlane) PURE;
  STDMETHOD(GetClipPlane)(DWORD Index, float* pPlane) PURE;
  // Values are raw DWORDs. States that hold a float need its bit pattern and not a numeric cast:
  // 1.0f is passed as 0x3F800000, whereas a cast would pass 1.
  STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE State, DWORD Value) PURE;
  STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE State, DWORD* pValue) PURE;
  // Only D3DSBT_ALL (every state but the render targets and the depth surface); the pixel and
  // vertex subsets and recorded blocks (BeginStateBlock/EndStateBlock) answer E_NOTIMPL.
  STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) PURE;
  STDMETHOD(BeginStateBlock)() PURE;
  STDMETHOD(EndStateBlock)(IDirect3DStateBlock9** ppSB) PURE;
  STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS9* pClipStatus) PURE;
  STDMETHOD(GetClipStatus)(D3DCLIPSTATUS9* pClipStatus) PURE;
  // Adds a reference to the texture, so each call must be matched by a Release.
  STDMETHOD(GetTexture)(DWORD Stage, IDirect3DBaseTexture9** ppTexture) PURE;
  // Null unbinds the stage.
  STDMETHOD(SetTexture)(DWORD Stage, IDirect3DBaseTexture9* pTexture) PURE;
  STDMETHOD(GetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) PURE;
  // Covers the fixed-function blending of a stage; filtering and addressing belong to
  // SetSamplerState.
  STDMETHOD(SetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) PURE;
  STDMETHOD(GetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) PURE;
  STDMETHOD(SetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) PURE;
  // The answer is the test's (testing/device.h); default S_OK with one pass.
  STDMETHOD(ValidateDevice)(DWORD* pNumPasses) PURE;
  // Stored at once but applied to drawing only while D3DRS_SCISSORTESTENABLE is on.
  STDMETHOD(SetScissorRect)(const RECT* pRect) PURE;
  STDMETHOD(GetScissorRect)(RECT* pRect) PURE;
  // Switches between software and hardware vertex work on a device created with mixed processing.
  STDMETHOD(SetSoftwareVertexProcessing)(BOOL bSoftware) PURE;
  STDMETHOD_(BOOL, GetSoftwareVertexProcessing)() PURE;
  STDMETHOD(SetNPatchMode)(float nSegments) PURE;
  STDMETHOD_(float, GetNPatchMode)() PURE;
  // Counts primitives, not vertices: 12 triangles read 36 vertices as a list but 14 as a strip.
  STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) PURE;
  // BaseVertexIndex is added to each index read, so index 5 with a base of 100 fetches vertex 105.
  // MinVertexIndex and NumVertices describe the range of indices before the base is added.
  STDMETHOD(DrawIndexedPrimitive)
  (D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
   UINT startIndex, UINT primCount) PURE;
  // Leaves stream 0 unbound, as the platform does.
  STDMETHOD(DrawPrimitiveUP)
  (D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
   UINT VertexStreamZeroStride) PURE;
  // Leaves stream 0 and the indices unbound, as the platform does.
  STDMETHOD(DrawIndexedPrimitiveUP)
  (D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices, UINT PrimitiveCount,
   const void* pIndexData, D3DFORMAT IndexDataFormat, const void* pVertexStreamZeroData,
   UINT VertexStreamZeroStride) PURE;
  // The element array carries no count and must end with D3DDECL_END.
  STDMETHOD(CreateVertexDeclaration)
  (const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) PURE;
  // A declaration and an FVF code are two ways to set the same thing, so the later call of
  // SetVertexDeclaration or SetFVF wins.
  STDMETHOD(SetVertexDeclaration)(IDirect3DVertexDeclaration9* pDecl) PURE;
  STDMETHOD(GetVertexDeclaration)(IDirect3DVertexDeclaration9** ppDecl) PURE;
  STDMETHOD(SetFVF)(DWORD FVF) PURE;
  STDMETHOD(GetFVF)(DWORD* pFVF) PURE;
  // Takes compiled shader tokens, not source text. No length is passed; the end token marks where
  // they stop.
  STDMETHOD(CreateVertexShader)(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) PURE;
  // Null returns vertex processing to the fixed-function pipeline.
  STDMETHOD(SetVertexShader)(IDirect3DVertexShader9* pShader) PURE;
  STDMETHOD(GetVertexShader)(IDirect3DVertexShader9** ppShader) PURE;
  // Counts registers of four floats: a 4x4 matrix is a count of 4 and reads 16 floats from the
  // pointer.
  STDMETHOD(SetVertexShaderConstantF)
  (UINT StartRegister, const float* pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(GetVertexShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) PURE;
  // Integer registers also hold four values each, so a count of 2 reads 8 ints.
  STDMETHOD(SetVertexShaderConstantI)(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(GetVertexShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) PURE;
  // Boolean registers hold a single value, so here the count equals the number of BOOLs read.
  STDMETHOD(SetVertexShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) PURE;
  STDMETHOD(GetVertexShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) PURE;
  // Offset and stride are in bytes; the stride must match the vertex layout, or each vertex after
  // the first is read from the wrong place.
  STDMETHOD(SetStreamSource)
  (UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) PURE;
  STDMETHOD(GetStreamSource)
  (UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) PURE;
  // Used for instancing, where the setting combines a flag with a repeat count; set it back to 1
  // afterwards, or later draws keep the divider.
  STDMETHOD(SetStreamSourceFreq)(UINT StreamNumber, UINT Setting) PURE;
  STDMETHOD(GetStreamSourceFreq)(UINT StreamNumber, UINT* pSetting) PURE;
  STDMETHOD(SetIndices)(IDirect3DIndexBuffer9* pIndexData) PURE;
  STDMETHOD(GetIndices)(IDirect3DIndexBuffer9** ppIndexData) PURE;
  STDMETHOD(CreatePixelShader)(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) PURE;
  // Null returns to the texture stage states.
  STDMETHOD(SetPixelShader)(IDirect3DPixelShader9* pShader) PURE;
  STDMETHOD(GetPixelShader)(IDirect3DPixelShader9** ppShader) PURE;
  // Pixel shader registers are separate from the vertex shader's, so a value needed by both must
  // be set twice.
  STDMETHOD(SetPixelShaderConstantF)(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(GetPixelShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) PURE;
  STDMETHOD(SetPixelShaderConstantI)(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(GetPixelShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) PURE;
  STDMETHOD(SetPixelShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) PURE;
  STDMETHOD(GetPixelShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) PURE;
  // Only D3DQUERYTYPE_EVENT is offered; the others answer D3DERR_NOTAVAILABLE.
  STDMETHOD(CreateQuery)(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) PURE;
};

// One chain of back buffers with its own Present. Its methods match the device's, without the
// chain index.
struct IDirect3DSwapChain9 : public IUnknown {
  // Has a flags argument that the device's Present lacks; with D3DPRESENT_DONOTWAIT a busy device
  // answers D3DERR_WASSTILLDRAWING instead of waiting.
  STDMETHOD(Present)
  (const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion,
   DWORD dwFlags) PURE;
  STDMETHOD(GetFrontBufferData)(IDirect3DSurface9* pDestSurface) PURE;
  STDMETHOD(GetBackBuffer)(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) PURE;
  STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS* pRasterStatus) PURE;
  STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE* pMode) PURE;
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  STDMETHOD(GetPresentParameters)(D3DPRESENT_PARAMETERS* pPresentationParameters) PURE;
};

// Common base of textures, surfaces and buffers. Volumes, shaders, declarations, state blocks and
// queries derive from IUnknown directly and so have no priority or PreLoad.
struct IDirect3DResource9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  // Bytes are copied into the resource under the given id, replacing what was stored there.
  STDMETHOD(SetPrivateData)(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) PURE;
  // The size is read as the buffer's capacity and written as the size needed. A null buffer asks
  // for the size, and one too small gives D3DERR_MOREDATA.
  STDMETHOD(GetPrivateData)(REFGUID refguid, void* pData, DWORD* pSizeOfData) PURE;
  STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
  // Returns the previous priority, so a caller can restore it later.
  STDMETHOD_(DWORD, SetPriority)(DWORD PriorityNew) PURE;
  STDMETHOD_(DWORD, GetPriority)() PURE;
  STDMETHOD_(void, PreLoad)() PURE;
  // Tells which derived interface a resource pointer really has before it is cast down.
  STDMETHOD_(D3DRESOURCETYPE, GetType)() PURE;
};

// What SetTexture and GetTexture work with, so 2D, cube and volume textures can share a stage.
struct IDirect3DBaseTexture9 : public IDirect3DResource9 {
  // Sets the most detailed level that may be used and returns the previous setting; a higher
  // number means less detail.
  STDMETHOD_(DWORD, SetLOD)(DWORD LODNew) PURE;
  STDMETHOD_(DWORD, GetLOD)() PURE;
  // With automatic mip levels this reports 1, because the lower levels are not open to the
  // application.
  STDMETHOD_(DWORD, GetLevelCount)() PURE;
  STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE FilterType) PURE;
  STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() PURE;
  // Fills the lower levels of an D3DUSAGE_AUTOGENMIPMAP texture from the top one (box filter).
  STDMETHOD_(void, GenerateMipSubLevels)() PURE;
};

struct IDirect3DTexture9 : public IDirect3DBaseTexture9 {
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) PURE;
  // The surface is a view of the texture's own memory, not a copy, and holds a reference to
  // release.
  STDMETHOD(GetSurfaceLevel)(UINT Level, IDirect3DSurface9** ppSurfaceLevel) PURE;
  // Step between rows by the returned Pitch, which may exceed width times pixel size. A null
  // rectangle locks the whole level.
  STDMETHOD(LockRect)(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) PURE;
  STDMETHOD(UnlockRect)(UINT Level) PURE;
  // Marks an area for the next upload or UpdateTexture; null marks the whole texture.
  STDMETHOD(AddDirtyRect)(const RECT* pDirtyRect) PURE;
};

struct IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
  STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) PURE;
  // Gives one level of one face, for instance to render into that face through SetRenderTarget.
  STDMETHOD(GetCubeMapSurface)
  (D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) PURE;
  // Each face and level is locked on its own, and UnlockRect needs the same pair.
  STDMETHOD(LockRect)
  (D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) PURE;
  STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES FaceType, UINT Level) PURE;
  STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) PURE;
};

// Levels are volumes: slices of rows, each slice SlicePitch bytes after the one before. Volume
// textures are never render targets and have no automatic mip levels.
struct IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
  STDMETHOD(GetLevelDesc)(UINT Level, D3DVOLUME_DESC* pDesc) PURE;
  STDMETHOD(GetVolumeLevel)(UINT Level, IDirect3DVolume9** ppVolumeLevel) PURE;
  // A voxel lies at pBits plus z times SlicePitch plus y times RowPitch plus x times its size;
  // both pitches may include padding.
  STDMETHOD(LockBox)(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) PURE;
  STDMETHOD(UnlockBox)(UINT Level) PURE;
  STDMETHOD(AddDirtyBox)(const D3DBOX* pDirtyBox) PURE;
};
// One level of a volume texture. It repeats the private data methods because it does not derive
// from IDirect3DResource9.
struct IDirect3DVolume9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  STDMETHOD(SetPrivateData)(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) PURE;
  STDMETHOD(GetPrivateData)(REFGUID refguid, void* pData, DWORD* pSizeOfData) PURE;
  STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
  // Asks the owner for the interface named by riid and returns it with a reference, so the caller
  // must release it.
  STDMETHOD(GetContainer)(REFIID riid, void** ppContainer) PURE;
  STDMETHOD(GetDesc)(D3DVOLUME_DESC* pDesc) PURE;
  // D3DERR_INVALIDCALL for a volume of a default-pool texture that is not dynamic, a box outside
  // the volume (or not on 4x4 blocks for DXT formats) and a volume already locked.
  STDMETHOD(LockBox)(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) PURE;
  STDMETHOD(UnlockBox)() PURE;
};
// A single 2D image: a texture level, a cube face, a back buffer, a render target, a depth buffer
// or a plain surface.
struct IDirect3DSurface9 : public IDirect3DResource9 {
  STDMETHOD(GetContainer)(REFIID riid, void** ppContainer) PURE;
  STDMETHOD(GetDesc)(D3DSURFACE_DESC* pDesc) PURE;
  // D3DERR_INVALIDCALL for a surface the platform does not let the CPU see (default pool without
  // DYNAMIC, render targets not created lockable, depth formats other than the lockable ones) and
  // for a surface already locked.
  STDMETHOD(LockRect)(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) PURE;
  STDMETHOD(UnlockRect)() PURE;
  // Only certain colour formats offer a device context. Pair the call with ReleaseDC; the surface
  // cannot be locked in between.
  STDMETHOD(GetDC)(HDC* phdc) PURE;
  STDMETHOD(ReleaseDC)(HDC hdc) PURE;
};

struct IDirect3DVertexBuffer9 : public IDirect3DResource9 {
  // Offset and size are in bytes, and 0 for both locks the whole buffer. On dynamic buffers
  // D3DLOCK_DISCARD gives up the old contents, so everything to be drawn must be written again.
  STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(GetDesc)(D3DVERTEXBUFFER_DESC* pDesc) PURE;
};

struct IDirect3DIndexBuffer9 : public IDirect3DResource9 {
  // Works like the vertex buffer's lock; the element size of 2 or 4 bytes follows from the
  // buffer's format.
  STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(GetDesc)(D3DINDEXBUFFER_DESC* pDesc) PURE;
};

struct IDirect3DVertexDeclaration9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  // Call with a null array to get the count, which includes the end marker, then again with an
  // array of that size.
  STDMETHOD(GetDeclaration)(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) PURE;
};

struct IDirect3DVertexShader9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  // A null pData asks for the size in bytes, so a caller can allocate the buffer before the second
  // call.
  STDMETHOD(GetFunction)(void* pData, UINT* pSizeOfData) PURE;
};

struct IDirect3DPixelShader9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  STDMETHOD(GetFunction)(void* pData, UINT* pSizeOfData) PURE;
};

// A saved set of device states. Creating it records the current values, Capture records them
// afresh and Apply writes them back, so code can restore the state it found.
struct IDirect3DStateBlock9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  STDMETHOD(Capture)() PURE;
  STDMETHOD(Apply)() PURE;
};

// Asks the device about its progress without blocking: issue the query, then poll GetData until
// the answer is there.
struct IDirect3DQuery9 : public IUnknown {
  STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
  STDMETHOD_(D3DQUERYTYPE, GetType)() PURE;
  // The buffer size that GetData expects for this query type.
  STDMETHOD_(DWORD, GetDataSize)() PURE;
  STDMETHOD(Issue)(DWORD dwIssueFlags) PURE;
  // S_FALSE means not ready yet, and since it is a success code, SUCCEEDED cannot tell it from a
  // finished answer; compare with S_OK. Polling with D3DGETDATA_FLUSH makes sure the pending
  // commands are sent.
  STDMETHOD(GetData)(void* pData, DWORD dwSize, DWORD dwGetDataFlags) PURE;
};

// Pointer aliases: const in front of one makes the pointer constant, not the object it points to.
typedef IDirect3D9* LPDIRECT3D9;
typedef IDirect3D9* PDIRECT3D9;
typedef IDirect3DDevice9* LPDIRECT3DDEVICE9;
typedef IDirect3DDevice9* PDIRECT3DDEVICE9;
typedef IDirect3DSwapChain9* LPDIRECT3DSWAPCHAIN9;
typedef IDirect3DResource9* LPDIRECT3DRESOURCE9;
typedef IDirect3DBaseTexture9* LPDIRECT3DBASETEXTURE9;
typedef IDirect3DTexture9* LPDIRECT3DTEXTURE9;
typedef IDirect3DCubeTexture9* LPDIRECT3DCUBETEXTURE9;
typedef IDirect3DVolumeTexture9* LPDIRECT3DVOLUMETEXTURE9;
typedef IDirect3DVolume9* LPDIRECT3DVOLUME9;
typedef IDirect3DSurface9* LPDIRECT3DSURFACE9;
typedef IDirect3DVertexBuffer9* LPDIRECT3DVERTEXBUFFER9;
typedef IDirect3DIndexBuffer9* LPDIRECT3DINDEXBUFFER9;
typedef IDirect3DVertexDeclaration9* LPDIRECT3DVERTEXDECLARATION9;
typedef IDirect3DVertexShader9* LPDIRECT3DVERTEXSHADER9;
typedef IDirect3DPixelShader9* LPDIRECT3DPIXELSHADER9;
typedef IDirect3DStateBlock9* LPDIRECT3DSTATEBLOCK9;
typedef IDirect3DQuery9* LPDIRECT3DQUERY9;

extern "C" {
// Null when SDKVersion is not D3D_SDK_VERSION or a test made "Direct3DCreate9" fail.
IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion);
// Performance markers: accepted and ignored.
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName);
// Closes the event opened by the latest D3DPERF_BeginEvent, so the calls should come in pairs.
int WINAPI D3DPERF_EndEvent();
void WINAPI D3DPERF_SetMarker(D3DCOLOR col, LPCWSTR wszName);
DWORD WINAPI D3DPERF_GetStatus();
}
