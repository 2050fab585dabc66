#pragma once

#include <d3d9.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/display.h"

namespace platform_testing {

// Capabilities the adapters report. Display-side variations (a 16-bit desktop, a multi-head card)
// come from the display configuration (testing/display.h).
enum class CapsProfile {
  ShaderModel3,                  // default: a capable shader-model-3 card
  NoShaders,                     // fixed function only, 8 stages
  FixedFunctionTwoStages,        // fixed function only, 2 stages and 2 simultaneous textures
  NoNonPow2Textures,             // shader model 3 but textures must be powers of two
  SoftwareVertexProcessingOnly,  // no hardware transform and lighting, no vertex shaders in hardware
};
void SetCapsProfile(CapsProfile profile);

// Present parameters of a windowed device with a width x height X8R8G8B8 back buffer, on a window
// handle that need not exist (the headless device never draws into it).
inline D3DPRESENT_PARAMETERS WindowedParameters(UINT width, UINT height) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = reinterpret_cast<HWND>(0x1234);
  return pp;
}

// Display configurations for the display-side variations: one card driving `heads` 1920x1080
// monitors side by side (one adapter group), and a single monitor on a 16-bit desktop.
inline DisplayConfiguration MultiHeadCard(int heads = 2) {
  DisplayConfiguration config;
  config.adapters[0].monitors.clear();
  for (int i = 0; i < heads; ++i) {
    VirtualMonitor monitor;
    monitor.left = 1920 * i;
    monitor.deviceName = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    monitor.primary = i == 0;
    config.adapters[0].monitors.push_back(monitor);
  }
  return config;
}
inline DisplayConfiguration SixteenBitDisplay() {
  DisplayConfiguration config;
  config.adapters[0].monitors[0].current.bitsPerPixel = 16;
  return config;
}
// The caps a profile gives for adapter 0 of the default display; a test may change fields and
// install them with SetDeviceCaps (group fields are filled in per adapter).
D3DCAPS9 CapsForProfile(CapsProfile profile);
void SetDeviceCaps(const D3DCAPS9& caps);

// Texture formats the adapters answer for beyond their caps profile. A withdrawn format is refused
// for textures and cube textures (CheckDeviceFormat answers D3DERR_NOTAVAILABLE, creation
// D3DERR_INVALIDCALL); an offered one is accepted for them (A8R3G3B2, R8G8B8 and R3G3B2, which some
// cards had). Withdrawing wins over offering. Render targets and depth formats are not affected.
// Both lists hold until the layer's reset.
void WithdrawTextureFormats(const std::vector<D3DFORMAT>& formats);
void OfferTextureFormats(const std::vector<D3DFORMAT>& formats);

// Device loss. A lost device answers D3DERR_DEVICELOST (TestCooperativeLevel, Present, Reset)
// until the test makes it restorable; then D3DERR_DEVICENOTRESET until a Reset succeeds.
// A null device means every device of the process.
void LoseDevice(IDirect3DDevice9* device = nullptr);
void MakeDeviceRestorable(IDirect3DDevice9* device = nullptr);
// Reset failures: FailNext("IDirect3DDevice9::Reset", n, hr). Creation failures likewise, e.g.
// FailNext("IDirect3DDevice9::CreateTexture", 2, D3DERR_OUTOFVIDEOMEMORY), light failures
// ("IDirect3DDevice9::SetLight", "IDirect3DDevice9::LightEnable"), and state queries refused as a
// pure device refuses them: "IDirect3DDevice9::GetRenderState", "...::GetTextureStageState" and
// "...::GetSamplerState".

// Pads the rows of system-memory surfaces made from now on to a multiple of this many bytes (0:
// packed rows, the default), so LockRect reports a pitch larger than the row.
void SetSystemMemoryRowAlignment(UINT bytes);

// What ValidateDevice answers. One call can fail on its own with
// FailNext/FailAfter("IDirect3DDevice9::ValidateDevice", ...).
void SetValidateDeviceResult(HRESULT result, DWORD passes = 1);

// Whether the device draws with the OpenGL renderer (false when VELLIN_RENDERER=none or OpenGL
// could not start: it then records draws without drawing).
bool DeviceDraws(IDirect3DDevice9* device);

// The GL calls every device's renderer has made in this process.
uint64_t GlCalls();

// Resources of a device that the program still holds a reference to.
struct LiveResource {
  std::string kind;  // "Texture", "CubeTexture", "Surface", "VertexBuffer", "IndexBuffer",
                     // "VertexDeclaration", "VertexShader", "PixelShader", "SwapChain", "Query",
                     // "StateBlock"
  IUnknown* object = nullptr;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  DWORD usage = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0, height = 0, levels = 0;  // buffers: width holds the size in bytes
  ULONG references = 0;
};
std::vector<LiveResource> LiveResources(IDirect3DDevice9* device);
// Devices of the process that are still alive (their own count has not reached zero).
int LiveDeviceCount();

// Reads a pixel of any surface the layer made, lockable or not (render targets, the back buffer,
// depth surfaces), as A8R8G8B8; depth formats give the depth scaled to 0..255 in red and the
// stencil in green. 0 for block formats and surfaces the layer did not make.
D3DCOLOR SurfacePixel(IDirect3DSurface9* surface, UINT x, UINT y);

// The device journal: every device call (and the locks of vertex and index buffers, named
// "IDirect3DVertexBuffer9::Lock" and "IDirect3DIndexBuffer9::Lock" with the buffer, offset, size
// and flags), and for each draw the states in force. Both locks take part in FailNext under those
// names; a failed lock is journalled with its result.
struct JournalCall {
  std::string name;            // "SetRenderState", "DrawIndexedPrimitive", "Present", ...
  std::vector<uint64_t> args;  // integer arguments and pointer values, in order (floats as their
                               // bits); Present adds the presentation interval in force last
  HRESULT result = S_OK;
  int draw = -1;  // index into Draws() for draw calls
  std::string text;  // D3DPERF_BeginEvent: the event's name (UTF-8); recorded on every live device
};

struct StreamBinding {
  IDirect3DVertexBuffer9* buffer = nullptr;
  UINT offset = 0, stride = 0, frequency = 1;
};

struct DrawRecord {
  std::string call;  // "DrawPrimitive", "DrawIndexedPrimitive", "DrawPrimitiveUP", "DrawIndexedPrimitiveUP"
  D3DPRIMITIVETYPE primitiveType = D3DPT_TRIANGLELIST;
  INT baseVertexIndex = 0;
  UINT startVertex = 0, minVertexIndex = 0, numVertices = 0, startIndex = 0, primitiveCount = 0;
  std::vector<uint8_t> vertexData;  // UP draws: copy of the caller's vertices
  std::vector<uint8_t> indexData;   // DrawIndexedPrimitiveUP: copy of the caller's indices
  UINT upStride = 0;

  std::array<DWORD, D3DRS_COUNT> renderStates{};
  std::array<std::array<DWORD, D3DTSS_COUNT>, 8> stageStates{};
  std::array<std::array<DWORD, D3DSAMP_COUNT>, 16> samplerStates{};
  // Objects in force: identity only, the journal holds no reference.
  std::array<IDirect3DBaseTexture9*, 16> textures{};
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  DWORD fvf = 0;
  std::array<StreamBinding, 16> streams{};
  IDirect3DIndexBuffer9* indices = nullptr;
  std::array<IDirect3DSurface9*, 4> renderTargets{};
  IDirect3DSurface9* depthStencil = nullptr;
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  // Shader constants: 4 values per register.
  std::vector<float> vertexConstantsF, pixelConstantsF;
  std::vector<int> vertexConstantsI, pixelConstantsI;
  std::vector<BOOL> vertexConstantsB, pixelConstantsB;
  // Every transform that was ever set (others are identity).
  std::map<DWORD, D3DMATRIX> transforms;
  D3DMATERIAL9 material{};
  std::array<BOOL, 8> lightEnabled{};
  std::array<D3DLIGHT9, 8> lights{};
  std::array<std::array<float, 4>, 6> clipPlanes{};

  D3DMATRIX Transform(DWORD state) const;  // identity when never set
  const float* VertexConstant(UINT reg) const { return &vertexConstantsF[reg * 4]; }
  const float* PixelConstant(UINT reg) const { return &pixelConstantsF[reg * 4]; }
};

// The device records its calls only while at least one Journal of it exists (recording costs the
// program nothing otherwise): make the journal before the calls it is to see.
class Journal {
 public:
  explicit Journal(IDirect3DDevice9* device);
  Journal(const Journal& other);
  Journal& operator=(const Journal& other);
  ~Journal();
  const std::vector<JournalCall>& Calls() const;
  const std::vector<DrawRecord>& Draws() const;
  // Calls of one name, in order.
  std::vector<JournalCall> CallsNamed(const std::string& name) const;
  size_t PresentCount() const;
  void Clear();
  // At most `maxCalls` calls and `maxDraws` draws are kept; the oldest are dropped beyond
  // (defaults 100000 and 2000).
  void SetLimits(size_t maxCalls, size_t maxDraws);

 private:
  IDirect3DDevice9* m_device;
};

}  // namespace platform_testing
