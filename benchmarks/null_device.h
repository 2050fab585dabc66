// A device that accepts every call and does nothing, so that the benchmarks time the renderer's
// own work and count only its own allocations. Buffers come from the headless device instead.
#pragma once

#include <d3d9.h>

// Answers the whole IDirect3DDevice9 interface with constants, so a caller's drawing code runs to
// its end while nothing is drawn, stored or checked. Setters forget what they are given, and
// getters report success without writing their out parameters, GetDeviceCaps excepted, so a caller
// has to keep its own copy of any state it wants back. Resource creation likewise succeeds without
// producing an object; whatever is to be drawn must be made on another device first. The struct
// has no fields of its own, so one instance can serve a whole process.
struct NullDevice : IDirect3DDevice9 {
  // Refuses every interface, IUnknown included, and leaves the out pointer as it was, so the
  // caller must go by the result and not by the pointer.
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  // No reference is counted: AddRef and Release both answer 1 and nothing is deleted, so the
  // object's lifetime is its owner's. It can be a static or a local, but code that releases until
  // the count reaches 0 would loop for ever.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  // S_OK here, in Reset and in Present means the device never appears lost, so a caller's recovery
  // path stays out of the timing.
  STDMETHOD(TestCooperativeLevel)() override { return S_OK; }
  STDMETHOD_(UINT, GetAvailableTextureMem)() override { return 0; }
  STDMETHOD(EvictManagedResources)() override { return S_OK; }
  STDMETHOD(GetDirect3D)(IDirect3D9**) override { return S_OK; }
  // The one getter that fills its out parameter. The zeroed D3DCAPS9 makes each flag and limit
  // read as 0, MaxSimultaneousTextures for example, so code that chooses by capabilities takes its
  // path for a device without them. A null pointer is accepted.
  STDMETHOD(GetDeviceCaps)(D3DCAPS9* pCaps) override {
    if (pCaps) *pCaps = D3DCAPS9{};
    return S_OK;
  }
  STDMETHOD(GetDisplayMode)(UINT, D3DDISPLAYMODE*) override { return S_OK; }
  STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS*) override { return S_OK; }
  STDMETHOD(SetCursorProperties)(UINT, UINT, IDirect3DSurface9*) override { return S_OK; }
  STDMETHOD_(void, SetCursorPosition)(int, int, DWORD) override {}
  STDMETHOD_(BOOL, ShowCursor)(BOOL) override { return 0; }
  STDMETHOD(CreateAdditionalSwapChain)(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override {
    return S_OK;
  }
  STDMETHOD(GetSwapChain)(UINT, IDirect3DSwapChain9**) override { return S_OK; }
  STDMETHOD_(UINT, GetNumberOfSwapChains)() override { return 0; }
  STDMETHOD(Reset)(D3DPRESENT_PARAMETERS*) override { return S_OK; }
  STDMETHOD(Present)(const RECT*, const RECT*, HWND, const RGNDATA*) override { return S_OK; }
  // Success comes without a surface: a pointer that was nullptr before the call is still nullptr
  // after it, so S_OK alone doesn't allow its use.
  STDMETHOD(GetBackBuffer)(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return S_OK; }
  STDMETHOD(GetRasterStatus)(UINT, D3DRASTER_STATUS*) override { return S_OK; }
  STDMETHOD(SetDialogBoxMode)(BOOL) override { return S_OK; }
  STDMETHOD_(void, SetGammaRamp)(UINT, DWORD, const D3DGAMMARAMP*) override {}
  STDMETHOD_(void, GetGammaRamp)(UINT, D3DGAMMARAMP*) override {}
  STDMETHOD(CreateTexture)
  (UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return S_OK;
  }
  STDMETHOD(CreateVolumeTexture)
  (UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**, HANDLE*) override {
    return S_OK;
  }
  STDMETHOD(CreateCubeTexture)
  (UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**, HANDLE*) override {
    return S_OK;
  }
  // The caller's pointer keeps its old value although the result is S_OK. Vertex and index buffers
  // therefore have to exist before a caller is switched to this device.
  STDMETHOD(CreateVertexBuffer)(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
    return S_OK;
  }
  STDMETHOD(CreateIndexBuffer)(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override {
    return S_OK;
  }
  STDMETHOD(CreateRenderTarget)
  (UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, HANDLE*) override {
    return S_OK;
  }
  STDMETHOD(CreateDepthStencilSurface)
  (UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, HANDLE*) override {
    return S_OK;
  }
  STDMETHOD(UpdateSurface)(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override {
    return S_OK;
  }
  STDMETHOD(UpdateTexture)(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return S_OK; }
  // No pixels are copied, so the destination surface keeps its contents.
  STDMETHOD(GetRenderTargetData)(IDirect3DSurface9*, IDirect3DSurface9*) override { return S_OK; }
  STDMETHOD(GetFrontBufferData)(UINT, IDirect3DSurface9*) override { return S_OK; }
  STDMETHOD(StretchRect)
  (IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override {
    return S_OK;
  }
  STDMETHOD(ColorFill)(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return S_OK; }
  STDMETHOD(CreateOffscreenPlainSurface)
  (UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*) override {
    return S_OK;
  }
  // The surface is neither remembered nor given a reference. A caller that saves the target with
  // GetRenderTarget and restores it later handles only the pointer value it started with.
  STDMETHOD(SetRenderTarget)(DWORD, IDirect3DSurface9*) override { return S_OK; }
  STDMETHOD(GetRenderTarget)(DWORD, IDirect3DSurface9**) override { return S_OK; }
  STDMETHOD(SetDepthStencilSurface)(IDirect3DSurface9*) override { return S_OK; }
  STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface9**) override { return S_OK; }
  // The pairing with EndScene is not checked, so a draw outside a scene succeeds too.
  STDMETHOD(BeginScene)() override { return S_OK; }
  STDMETHOD(EndScene)() override { return S_OK; }
  STDMETHOD(Clear)(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return S_OK; }
  STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return S_OK; }
  STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return S_OK; }
  STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return S_OK; }
  STDMETHOD(SetViewport)(const D3DVIEWPORT9*) override { return S_OK; }
  STDMETHOD(GetViewport)(D3DVIEWPORT9*) override { return S_OK; }
  STDMETHOD(SetMaterial)(const D3DMATERIAL9*) override { return S_OK; }
  STDMETHOD(GetMaterial)(D3DMATERIAL9*) override { return S_OK; }
  STDMETHOD(SetLight)(DWORD, const D3DLIGHT9*) override { return S_OK; }
  STDMETHOD(GetLight)(DWORD, D3DLIGHT9*) override { return S_OK; }
  STDMETHOD(LightEnable)(DWORD, BOOL) override { return S_OK; }
  STDMETHOD(GetLightEnable)(DWORD, BOOL*) override { return S_OK; }
  STDMETHOD(SetClipPlane)(DWORD, const float*) override { return S_OK; }
  STDMETHOD(GetClipPlane)(DWORD, float*) override { return S_OK; }
  // Nothing is compared or recorded, so setting the same state twice is two equal calls; any
  // filtering of repeats that shows in a measurement is the caller's.
  STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE, DWORD) override { return S_OK; }
  STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE, DWORD*) override { return S_OK; }
  STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return S_OK; }
  STDMETHOD(BeginStateBlock)() override { return S_OK; }
  STDMETHOD(EndStateBlock)(IDirect3DStateBlock9**) override { return S_OK; }
  STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS9*) override { return S_OK; }
  STDMETHOD(GetClipStatus)(D3DCLIPSTATUS9*) override { return S_OK; }
  STDMETHOD(GetTexture)(DWORD, IDirect3DBaseTexture9**) override { return S_OK; }
  // Takes no reference on the texture, where a real device holds one while it is bound, so the
  // caller's own reference has to keep it alive.
  STDMETHOD(SetTexture)(DWORD, IDirect3DBaseTexture9*) override { return S_OK; }
  STDMETHOD(GetTextureStageState)(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return S_OK; }
  STDMETHOD(SetTextureStageState)(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return S_OK; }
  STDMETHOD(GetSamplerState)(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return S_OK; }
  STDMETHOD(SetSamplerState)(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return S_OK; }
  STDMETHOD(ValidateDevice)(DWORD*) override { return S_OK; }
  STDMETHOD(SetScissorRect)(const RECT*) override { return S_OK; }
  STDMETHOD(GetScissorRect)(RECT*) override { return S_OK; }
  STDMETHOD(SetSoftwareVertexProcessing)(BOOL) override { return S_OK; }
  // 0 is FALSE, hardware vertex processing, whatever SetSoftwareVertexProcessing was given.
  STDMETHOD_(BOOL, GetSoftwareVertexProcessing)() override { return 0; }
  STDMETHOD(SetNPatchMode)(float) override { return S_OK; }
  STDMETHOD_(float, GetNPatchMode)() override { return 0; }
  STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE, UINT, UINT) override { return S_OK; }
  // Ranges are not checked against the bound buffers, so a draw's cost is this virtual call and
  // what the caller did to prepare it. A wrong range passes unnoticed here.
  STDMETHOD(DrawIndexedPrimitive)(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return S_OK; }
  STDMETHOD(DrawPrimitiveUP)(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return S_OK; }
  STDMETHOD(DrawIndexedPrimitiveUP)
  (D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT) override {
    return S_OK;
  }
  STDMETHOD(CreateVertexDeclaration)(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override {
    return S_OK;
  }
  STDMETHOD(SetVertexDeclaration)(IDirect3DVertexDeclaration9*) override { return S_OK; }
  STDMETHOD(GetVertexDeclaration)(IDirect3DVertexDeclaration9**) override { return S_OK; }
  STDMETHOD(SetFVF)(DWORD) override { return S_OK; }
  STDMETHOD(GetFVF)(DWORD*) override { return S_OK; }
  STDMETHOD(CreateVertexShader)(const DWORD*, IDirect3DVertexShader9**) override { return S_OK; }
  STDMETHOD(SetVertexShader)(IDirect3DVertexShader9*) override { return S_OK; }
  STDMETHOD(GetVertexShader)(IDirect3DVertexShader9**) override { return S_OK; }
  // The floats are not read or copied, so the cost on this side doesn't grow with the register
  // count: 1 register (4 floats) and 200 registers cost the same.
  STDMETHOD(SetVertexShaderConstantF)(UINT, const float*, UINT) override { return S_OK; }
  STDMETHOD(GetVertexShaderConstantF)(UINT, float*, UINT) override { return S_OK; }
  STDMETHOD(SetVertexShaderConstantI)(UINT, const int*, UINT) override { return S_OK; }
  STDMETHOD(GetVertexShaderConstantI)(UINT, int*, UINT) override { return S_OK; }
  STDMETHOD(SetVertexShaderConstantB)(UINT, const BOOL*, UINT) override { return S_OK; }
  STDMETHOD(GetVertexShaderConstantB)(UINT, BOOL*, UINT) override { return S_OK; }
  STDMETHOD(SetStreamSource)(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return S_OK; }
  STDMETHOD(GetStreamSource)(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override { return S_OK; }
  STDMETHOD(SetStreamSourceFreq)(UINT, UINT) override { return S_OK; }
  STDMETHOD(GetStreamSourceFreq)(UINT, UINT*) override { return S_OK; }
  STDMETHOD(SetIndices)(IDirect3DIndexBuffer9*) override { return S_OK; }
  STDMETHOD(GetIndices)(IDirect3DIndexBuffer9**) override { return S_OK; }
  STDMETHOD(CreatePixelShader)(const DWORD*, IDirect3DPixelShader9**) override { return S_OK; }
  STDMETHOD(SetPixelShader)(IDirect3DPixelShader9*) override { return S_OK; }
  STDMETHOD(GetPixelShader)(IDirect3DPixelShader9**) override { return S_OK; }
  STDMETHOD(SetPixelShaderConstantF)(UINT, const float*, UINT) override { return S_OK; }
  STDMETHOD(GetPixelShaderConstantF)(UINT, float*, UINT) override { return S_OK; }
  STDMETHOD(SetPixelShaderConstantI)(UINT, const int*, UINT) override { return S_OK; }
  STDMETHOD(GetPixelShaderConstantI)(UINT, int*, UINT) override { return S_OK; }
  STDMETHOD(SetPixelShaderConstantB)(UINT, const BOOL*, UINT) override { return S_OK; }
  STDMETHOD(GetPixelShaderConstantB)(UINT, BOOL*, UINT) override { return S_OK; }
  // Direct3D 9 callers pass a null pointer to ask whether a query type is supported. Here each
  // type looks supported, yet a call with a real pointer gets no query object.
  STDMETHOD(CreateQuery)(D3DQUERYTYPE, IDirect3DQuery9**) override { return S_OK; }
};
