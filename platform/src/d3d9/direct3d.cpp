// IDirect3D9 over the virtual display, the caps profiles and the device test seams.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <windows.h>

#include "base/layer.h"
#include "base/state.h"
#include "d3d9/device.h"
#include "d3d9/formats.h"
#include "testing/journal_switch.h"

namespace layer {
namespace d3d {

// Atomic because ResetDeviceSeams and JournalEveryDevice both store to it without holding a lock.
std::atomic<bool> g_journalEveryDevice{false};

namespace {

// Guards the four settings declared below it. It isn't recursive, so code that holds it must not
// call CapsFor or ValidateAnswer.
std::mutex g_mutex;
platform_testing::CapsProfile g_profile = platform_testing::CapsProfile::ShaderModel3;
// When set, these caps replace the profile entirely in CapsFor. SetCapsProfile clears them, so
// whichever of the two setters ran last decides.
std::optional<D3DCAPS9> g_caps;
HRESULT g_validateResult = S_OK;
DWORD g_validatePasses = 1;
// Texture formats withdrawn from and offered beyond the caps profile; their own lock, since
// FormatSupported runs under the device's lock.
std::mutex g_textureFormatMutex;
// A format in both lists counts as withdrawn, because TextureFormatOverride searches that list
// first.
std::vector<D3DFORMAT> g_withdrawnTextureFormats, g_offeredTextureFormats;

// Puts every seam in this file back to its default. It holds both locks at once, g_mutex first, so
// other code that needs both must take them in the same order.
void ResetDeviceSeams() {
  // A process that resets the layer's state is a test: it journals every device.
  g_journalEveryDevice = true;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_profile = platform_testing::CapsProfile::ShaderModel3;
  g_caps.reset();
  g_validateResult = S_OK;
  g_validatePasses = 1;
  std::lock_guard<std::mutex> formats(g_textureFormatMutex);
  g_withdrawnTextureFormats.clear();
  g_offeredTextureFormats.clear();
}

// The test seam's answer for a plain texture or cube texture format, if it has one.
std::optional<bool> TextureFormatOverride(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  // Targets, depth surfaces, volumes and plain surfaces get no answer here, so the built-in tables
  // of FormatSupported decide for them. The query usage flags don't stop an override.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ||
      (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE))
    return std::nullopt;
  std::lock_guard<std::mutex> lock(g_textureFormatMutex);
  const auto in = [format](const std::vector<D3DFORMAT>& list) {
    return std::find(list.begin(), list.end(), format) != list.end();
  };
  if (in(g_withdrawnTextureFormats)) return false;
  if (in(g_offeredTextureFormats)) return true;
  return std::nullopt;
}

// The constructor of the global instance runs during static initialisation, so the reset hook is
// in place without any explicit setup call.
struct Registrar {
  Registrar() { RegisterReset(&ResetDeviceSeams); }
} g_registrar;

// Any depth other than 16 maps to X8R8G8B8, so a 24-bit mode counts as a 32-bit one. X1R5G5B5 is
// never returned, which means no virtual mode is ever listed under that format.
D3DFORMAT DisplayFormat(uint32_t bitsPerPixel) {
  return bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
}

bool IsDisplayFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5;
}

// Back-buffer formats each display format can present.
bool BackBufferMatches(D3DFORMAT display, D3DFORMAT back) {
  // A back buffer may add alpha to the display's layout, since the channel positions stay the
  // same. R5G6B5 has no spare bits for alpha and matches just itself.
  if (display == D3DFMT_X8R8G8B8) return back == D3DFMT_X8R8G8B8 || back == D3DFMT_A8R8G8B8;
  if (display == D3DFMT_R5G6B5) return back == D3DFMT_R5G6B5;
  if (display == D3DFMT_X1R5G5B5) return back == D3DFMT_X1R5G5B5 || back == D3DFMT_A1R5G5B5;
  return false;
}

// The full-featured starting point from which CapsForProfile derives the weaker profiles. Fields
// not assigned here stay zero through the value initialisation, and the adapter ordinals are
// filled in later by CapsFor.
D3DCAPS9 ShaderModel3Caps() {
  D3DCAPS9 c{};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps = D3DCAPS_READ_SCANLINE;
  c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANCALIBRATEGAMMA | D3DCAPS2_CANMANAGERESOURCE |
            D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_LINEAR_TO_SRGB_PRESENTATION |
            D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                            D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
              D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
              D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
              D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_TEXTURENONLOCALVIDMEM | D3DDEVCAPS_DRAWPRIMITIVES2 |
              D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_CANBLTSYSTONONLOCAL |
              D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                        D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE |
                        D3DPMISCCAPS_CLIPPLANESCALEDPOINTS | D3DPMISCCAPS_CLIPTLVERTS |
                        D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                        D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                        D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                        D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING | D3DPMISCCAPS_FOGVERTEXCLAMPED;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX |
                 D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE |
                 D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                 D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                 D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS |
                 D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                  D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  c.TextureFilterCaps = c.CubeTextureFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
      D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
      D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.VolumeTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                              D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.TextureAddressCaps = c.VolumeTextureAddressCaps = 0x3F;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP |
               D3DLINECAPS_FOG | D3DLINECAPS_ANTIALIAS;
  c.MaxTextureWidth = c.MaxTextureHeight = 8192;
  c.MaxVolumeExtent = 2048;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -1e8f;
  c.GuardBandRight = c.GuardBandBottom = 1e8f;
  c.StencilCaps = 0x1FF;
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  c.TextureOpCaps = 0x3FFFFFF;
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER |
                           D3DVTXPCAPS_TEXGEN_SPHEREMAP;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 6;
  c.MaxVertexBlendMatrices = 4;
  c.MaxVertexBlendMatrixIndex = 8;
  c.MaxPointSize = 8192.f;
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 255;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.PixelShader1xMaxValue = 65504.f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  // CapsFor overwrites this with the real group size of the head. The value is seen directly just
  // by callers of CapsForProfile.
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = 0x3FF;
  c.NumSimultaneousRTs = 4;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
  c.PS20Caps = {0x1F, 24, 32, 4, 512};
  c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
  c.MaxVShaderInstructionsExecuted = 65535;
  c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = 512;
  c.MaxPixelShader30InstructionSlots = 512;
  return c;
}

// Clears the version numbers together with the limits that depend on them. A pixel shader version
// of 0 has major version 0, so FormatSupported then refuses float formats and depth textures, and
// CheckDeviceMultiSampleType refuses multisampling.
void RemoveShaders(D3DCAPS9* c) {
  c->VertexShaderVersion = 0;
  c->PixelShaderVersion = 0;
  c->MaxVertexShaderConst = 0;
  c->PixelShader1xMaxValue = 0;
  c->VS20Caps = {};
  c->PS20Caps = {};
  c->VertexTextureFilterCaps = 0;
  c->MaxVShaderInstructionsExecuted = c->MaxPShaderInstructionsExecuted = 0;
  c->MaxVertexShader30InstructionSlots = c->MaxPixelShader30InstructionSlots = 0;
  c->NumSimultaneousRTs = 1;
}

}  // namespace

// Combines the configured caps with the position of one head. The four adapter fields are
// overwritten in every case, so values given for them through SetDeviceCaps have no effect here.
D3DCAPS9 CapsFor(UINT adapter, UINT master, UINT inGroup, UINT groupSize) {
  D3DCAPS9 caps;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // CapsForProfile may run under g_mutex because it takes no lock itself. Adding one there for
    // the same mutex would deadlock this call.
    caps = g_caps ? *g_caps : platform_testing::CapsForProfile(g_profile);
  }
  caps.AdapterOrdinal = adapter;
  caps.MasterAdapterOrdinal = master;
  caps.AdapterOrdinalInGroup = inGroup;
  // Subordinate heads report 0, as on the platform.
  caps.NumberOfAdaptersInGroup = inGroup == 0 ? groupSize : 0;
  return caps;
}

// The pass count is written even when the configured result is a failure code. A null pointer is
// refused before the configured answer is looked at.
HRESULT ValidateAnswer(DWORD* passes) {
  if (!passes) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> lock(g_mutex);
  *passes = g_validatePasses;
  return g_validateResult;
}

// Decides whether a format works for a usage and resource type under the given caps. The checks
// run from general to specific: known format, volume rules, test override, then the built-in
// tables and the query flags. An override ends the search, so the query flags no longer count
// after it.
bool FormatSupported(const D3DCAPS9& caps, D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  // Major version 2 is enough to count as a shader card. The SoftwareVertexProcessingOnly profile,
  // with pixel shader 2.0 and no vertex shaders, therefore still gets float formats and depth
  // textures.
  const bool shaders = D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion) >= 2;
  const FormatInfo* info = GetFormatInfo(format);
  // This comes before the override, so OfferTextureFormats can't make a format supported that
  // GetFormatInfo doesn't know.
  if (!info) return false;
  const bool volume = type == D3DRTYPE_VOLUMETEXTURE || type == D3DRTYPE_VOLUME;
  // Volumes are plain textures: never targets, only on cards with volume maps.
  if (volume && (!(caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) ||
                 (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))))
    return false;
  // The condition tests whether there is an answer, not whether the answer is yes. A withdrawn
  // format yields an optional holding false, which enters the branch and returns false.
  if (const std::optional<bool> answer = TextureFormatOverride(format, usage, type)) return *answer;
  static const D3DFORMAT kColourTargets[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                             D3DFMT_A1R5G5B5};
  static const D3DFORMAT kFloat[] = {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F,
                                     D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F};
  // No D32, like most cards of the shader-model-3 era.
  static const D3DFORMAT kDepth[] = {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16_LOCKABLE};
  static const D3DFORMAT kTextures[] = {
      D3DFMT_A8R8G8B8,    D3DFMT_X8R8G8B8,    D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
      D3DFMT_A4R4G4B4,    D3DFMT_A8,          D3DFMT_L8,     D3DFMT_A8L8,     D3DFMT_L16,
      D3DFMT_V8U8,        D3DFMT_Q8W8V8U8,    D3DFMT_V16U16, D3DFMT_G16R16,   D3DFMT_A16B16G16R16,
      D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10, D3DFMT_DXT1,   D3DFMT_DXT2,     D3DFMT_DXT3,
      D3DFMT_DXT4,        D3DFMT_DXT5};
  const auto in = [format](const auto& list) {
    return std::find(std::begin(list), std::end(list), format) != std::end(list);
  };
  // Float formats are missing from the colour target and texture tables. This flag admits them to
  // both further down once the shader check has passed.
  const bool isFloat = in(kFloat);
  if (isFloat && !shaders) return false;
  // This branch returns in every case, so depth usage wins over a render target flag given with
  // it, and the query flags below are not applied to depth formats.
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    // A listed depth format is accepted as a plain surface on any card. As a texture, D24S8 passes
    // with shaders while D16_LOCKABLE does not.
    if (!in(kDepth)) return false;
    // Depth textures (shadow maps) need a shader card.
    return type == D3DRTYPE_SURFACE || (shaders && format != D3DFMT_D16_LOCKABLE);
  }
  // Being a texture doesn't make a format a target: A8 and DXT1 are in the texture table but are
  // refused here, whereas R32F passes both ways on a shader card.
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (!in(kColourTargets) && !isFloat) return false;
  } else if (!in(kTextures) && !isFloat) {
    return false;
  }
  // The 32-bit float formats can be sampled but not filtered. The 16-bit ones, such as
  // A16B16G16R16F, get past this check.
  if ((usage & D3DUSAGE_QUERY_FILTER) &&
      (format == D3DFMT_R32F || format == D3DFMT_G32R32F || format == D3DFMT_A32B32G32R32F))
    return false;
  // Sampling in the vertex shader needs vertex shader 3.0 and one of two formats. G32R32F is
  // refused here even though it is an ordinary texture on the same card.
  if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) && (D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion) < 3 ||
                                                 (format != D3DFMT_R32F && format != D3DFMT_A32B32G32R32F)))
    return false;
  // Blending into 32-bit float targets is refused, while a 16-bit float target such as R16F still
  // reports blending.
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) &&
      (format == D3DFMT_R32F || format == D3DFMT_G32R32F || format == D3DFMT_A32B32G32R32F))
    return false;
  return true;
}

// ---- IDirect3D9 ----

Direct3D::Direct3D() = default;
Direct3D::~Direct3D() = default;

// A successful query hands out a counted reference that the caller must release. An unknown
// interface sets the output to null, so no stale pointer is left behind.
HRESULT Direct3D::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
    *ppv = static_cast<IDirect3D9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG Direct3D::AddRef() { return ++m_refs; }

ULONG Direct3D::Release() {
  // The earlier count is kept in a local because m_refs no longer exists after delete this. An
  // earlier count of 0 returns 0 and deletes nothing.
  const ULONG before = DropReference(m_refs);
  if (before == 1) delete this;
  return before ? before - 1 : 0;
}

// Flattens adapters and their monitors into one list whose index is the Direct3D adapter ordinal.
// With two monitors on the first adapter and one on the second, the ordinals are 0, 1, 2, the
// masters 0, 0, 2, the positions in the group 0, 1, 0 and the group sizes 2, 2, 1. The list is
// rebuilt from Display() on each call, so ordinals follow the current configuration.
std::vector<Direct3D::Head> Direct3D::Heads() const {
  std::vector<Head> heads;
  const platform_testing::DisplayConfiguration config = Display();
  for (UINT a = 0; a < config.adapters.size(); ++a) {
    const auto& adapter = config.adapters[a];
    // Taken before the monitors are added, so it is the ordinal of this adapter's first head. An
    // adapter without monitors adds no head and uses up no ordinal.
    const UINT master = static_cast<UINT>(heads.size());
    for (UINT h = 0; h < adapter.monitors.size(); ++h)
      heads.push_back(
          {a, h, master, h, static_cast<UINT>(adapter.monitors.size()), adapter, adapter.monitors[h]});
  }
  return heads;
}

UINT Direct3D::GetAdapterCount() { return static_cast<UINT>(Heads().size()); }

// The flags argument is ignored. Heads of one adapter share the description and identifier and
// differ in DeviceName, which comes from the monitor.
HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  const auto heads = Heads();
  if (adapter >= heads.size() || !id) return D3DERR_INVALIDCALL;
  const Head& h = heads[adapter];
  *id = D3DADAPTER_IDENTIFIER9{};
  // The bounded print cuts a long name to the fixed array and still terminates it.
  std::snprintf(id->Driver, sizeof(id->Driver), "%s", h.adapter.driver.c_str());
  std::snprintf(id->Description, sizeof(id->Description), "%s", h.adapter.description.c_str());
  std::snprintf(id->DeviceName, sizeof(id->DeviceName), "%s", h.monitor.deviceName.c_str());
  // Four 16-bit parts with the most significant first, which reads as version 9.18.13.2000.
  id->DriverVersion.QuadPart = (9ll << 48) | (18ll << 32) | (13ll << 16) | 2000;
  id->VendorId = h.adapter.vendorId;
  id->DeviceId = h.adapter.deviceId;
  id->SubSysId = 0;
  id->Revision = 0xA1;
  // Adding the adapter index keeps two adapters apart even when their vendor and device ids are
  // equal.
  id->DeviceIdentifier = {0xD7B71E3E + h.adapterIndex,
                          static_cast<WORD>(h.adapter.vendorId),
                          static_cast<WORD>(h.adapter.deviceId),
                          {0x56, 0x45, 0x4C, 0x4C, 0x49, 0x4E, 0, 1}};
  id->WHQLLevel = 1;
  return S_OK;
}

// Lists the modes of a head that have the given display format. The result is empty both for an
// unknown adapter and for a format without modes, so callers that must tell these apart check the
// adapter themselves.
std::vector<D3DDISPLAYMODE> Direct3D::Modes(UINT adapter, D3DFORMAT format) const {
  std::vector<D3DDISPLAYMODE> modes;
  const auto heads = Heads();
  if (adapter >= heads.size()) return modes;
  const auto& monitor = heads[adapter].monitor;
  std::vector<platform_testing::VirtualMode> list = monitor.modes;
  // A monitor without a mode list offers its current mode, so full-screen use remains possible at
  // that one size.
  if (list.empty()) list.push_back(monitor.current);
  for (const auto& m : list) {
    const D3DFORMAT f = DisplayFormat(m.bitsPerPixel);
    if (f == format) modes.push_back({m.width, m.height, m.refreshRate, f});
  }
  return modes;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  return static_cast<UINT>(Modes(adapter, format).size());
}

// Valid separates an unknown adapter from a format without modes, as Modes returns an empty list
// for both.
HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  const auto modes = Modes(adapter, format);
  if (!out || !Valid(adapter)) return D3DERR_INVALIDCALL;
  // With three modes, index 3 is an invalid call. With no modes at all, any index reports that the
  // format is not available.
  if (mode >= modes.size()) return modes.empty() ? D3DERR_NOTAVAILABLE : D3DERR_INVALIDCALL;
  *out = modes[mode];
  return S_OK;
}

// Reports the mode the monitor is in now, which need not appear in its mode list. On failure the
// output is left untouched.
bool Direct3D::AdapterMode(UINT adapter, D3DDISPLAYMODE* mode) const {
  const auto heads = Heads();
  if (adapter >= heads.size()) return false;
  const auto& m = heads[adapter].monitor.current;
  *mode = {m.width, m.height, m.refreshRate, DisplayFormat(m.bitsPerPixel)};
  return true;
}

uint64_t Direct3D::VideoMemory(UINT adapter) const {
  const auto heads = Heads();
  return adapter < heads.size() ? heads[adapter].adapter.videoMemoryBytes : 0;
}

// The null test must stay first, because AdapterMode writes through the pointer without checking
// it.
HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (!mode || !AdapterMode(adapter, mode)) return D3DERR_INVALIDCALL;
  return S_OK;
}

// The public entry point adds the fault seam and leaves the rules to DeviceTypeCheck.
// ValidatePresentParameters calls that directly, so a fault named for this method doesn't affect
// device creation.
HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                  BOOL windowed) {
  int64_t fault = 0;
  if (TakeFault("IDirect3D9::CheckDeviceType", &fault)) return static_cast<HRESULT>(fault);
  return DeviceTypeCheck(adapter, type, display, back, windowed);
}

HRESULT Direct3D::DeviceTypeCheck(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                  BOOL windowed) {
  D3DDISPLAYMODE mode;
  if (!AdapterMode(adapter, &mode)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  // In a window the desktop mode stays as it is, so the display format must equal the current one.
  // D3DFMT_UNKNOWN is accepted as a back-buffer format here but not in full screen.
  if (windowed) {
    // Windowed presentation converts any back-buffer format to the desktop's.
    if (display != mode.Format) return D3DERR_NOTAVAILABLE;
    const D3DFORMAT kBackBuffers[] = {D3DFMT_UNKNOWN,  D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,   D3DFMT_R5G6B5,
                                      D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A2R10G10B10};
    return std::find(std::begin(kBackBuffers), std::end(kBackBuffers), back) != std::end(kBackBuffers)
               ? S_OK
               : D3DERR_NOTAVAILABLE;
  }
  // Full screen needs at least one mode in the requested format. X1R5G5B5 passes IsDisplayFormat
  // but ends here, since DisplayFormat never produces it.
  if (Modes(adapter, display).empty()) {
    return D3DERR_NOTAVAILABLE;
  }
  return BackBufferMatches(display, back) ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                                    D3DRESOURCETYPE rtype, D3DFORMAT format) {
  int64_t fault = 0;
  if (TakeFault("IDirect3D9::CheckDeviceFormat", &fault)) return static_cast<HRESULT>(fault);
  // This has to come first because heads[adapter] is indexed below without a bounds check.
  if (!Valid(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  const auto heads = Heads();
  const D3DCAPS9 caps =
      CapsFor(adapter, heads[adapter].master, heads[adapter].inGroup, heads[adapter].groupSize);
  // The mipmap flag is masked out because lacking that feature is not a failure. A DXT1 texture
  // with the flag is supported and returns D3DOK_NOAUTOGEN, while A8R8G8B8 returns S_OK. Both are
  // success codes, so SUCCEEDED alone doesn't tell them apart.
  if (!FormatSupported(caps, format, usage & ~D3DUSAGE_AUTOGENMIPMAP, rtype)) return D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_AUTOGENMIPMAP) {
    // Automatic mip generation works for the uncompressed colour formats, never for volumes.
    if (IsBlockFormat(format) || IsDepthFormat(format) || rtype == D3DRTYPE_VOLUMETEXTURE) return D3DOK_NOAUTOGEN;
  }
  return S_OK;
}

// The windowed argument has no influence on the answer. The number of quality levels also serves
// as the result: 0 means unsupported.
HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                             D3DMULTISAMPLE_TYPE ms, DWORD* quality) {
  if (!Valid(adapter) || ms > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const auto heads = Heads();
  const D3DCAPS9 caps =
      CapsFor(adapter, heads[adapter].master, heads[adapter].inGroup, heads[adapter].groupSize);
  DWORD levels = 0;
  const bool shaders = D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion) >= 2;
  const FormatInfo* info = GetFormatInfo(format);
  if (ms == D3DMULTISAMPLE_NONE) {
    levels = 1;
  } else if (shaders && info && !info->isFloat && !info->blockBytes &&
             (FormatSupported(caps, format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE) ||
              FormatSupported(caps, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE))) {
    // Nonmaskable sampling offers qualities 0 to 3, and 2 or 4 samples offer quality 0 alone.
    // Other counts, such as 8 samples, leave the level count at 0 and are reported as not
    // available.
    if (ms == D3DMULTISAMPLE_NONMASKABLE) levels = 4;
    if (ms == D3DMULTISAMPLE_2_SAMPLES || ms == D3DMULTISAMPLE_4_SAMPLES) levels = 1;
  }
  // Written for the unsupported case too, where it becomes 0. The early returns above leave the
  // caller's value unchanged.
  if (quality) *quality = levels;
  return levels ? S_OK : D3DERR_NOTAVAILABLE;
}

// Holds the fault seam for direct calls. Validating present parameters goes straight to
// DepthStencilCheck and is not touched by a fault set under this name.
HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                                         D3DFORMAT depth) {
  int64_t fault = 0;
  if (TakeFault("IDirect3D9::CheckDepthStencilMatch", &fault)) return static_cast<HRESULT>(fault);
  return DepthStencilCheck(adapter, type, display, target, depth);
}

// The target and the depth format are tested separately and not against each other, so R5G6B5 with
// D24S8 matches despite the different bit depths. The display format just has to be one of the
// known display formats, not the current one.
HRESULT Direct3D::DepthStencilCheck(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                                    D3DFORMAT depth) {
  if (!Valid(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  const auto heads = Heads();
  const D3DCAPS9 caps =
      CapsFor(adapter, heads[adapter].master, heads[adapter].inGroup, heads[adapter].groupSize);
  if (!FormatSupported(caps, target, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE) ||
      !FormatSupported(caps, depth, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE))
    return D3DERR_NOTAVAILABLE;
  return S_OK;
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                              D3DFORMAT target) {
  if (!Valid(adapter)) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const FormatInfo* s = GetFormatInfo(source);
  const FormatInfo* t = GetFormatInfo(target);
  const bool ok = s && t && s->canConvert && t->canConvert && !s->isDepth && !t->isDepth;
  // Equal formats succeed without any conversion, even when the table doesn't know the format or
  // marks it as depth.
  return ok || source == target ? S_OK : D3DERR_NOTAVAILABLE;
}

// The pointer and the adapter are checked before the device type, so a bad ordinal with a non-HAL
// type reports an invalid call. The caller's structure is written on success alone.
HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  const auto heads = Heads();
  if (!caps || adapter >= heads.size()) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  *caps = CapsFor(adapter, heads[adapter].master, heads[adapter].inGroup, heads[adapter].groupSize);
  return S_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter) {
  if (!Valid(adapter)) return nullptr;
  // Adapter ordinals count the heads in the same order as the monitor indices.
  return reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(adapter));
}

// Checks one head's present parameters and fills in the defaults in place: format, size and
// back-buffer count. A failure can leave some fields already filled, which is why CreateDevice
// passes copies. The pointer must not be null. The focus window stands in when hDeviceWindow is
// not set.
HRESULT Direct3D::ValidatePresentParameters(UINT adapter, D3DPRESENT_PARAMETERS* pp, HWND focus) {
  D3DDISPLAYMODE mode;
  if (!AdapterMode(adapter, &mode)) return D3DERR_INVALIDCALL;
  // The swap effect must lie between DISCARD and COPY. Their values start at 1, so a structure
  // that was merely zeroed is refused.
  if (pp->BackBufferCount > 3 || pp->SwapEffect < D3DSWAPEFFECT_DISCARD ||
      pp->SwapEffect > D3DSWAPEFFECT_COPY)
    return D3DERR_INVALIDCALL;
  // The copy effect works with one back buffer. A count of 0 is accepted too, since it becomes 1
  // at the end.
  if (pp->SwapEffect == D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (pp->Windowed) {
    if (pp->FullScreen_RefreshRateInHz) return D3DERR_INVALIDCALL;
    // Resolved before the checks below, because the multisample and depth checks need a real
    // format.
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = mode.Format;
    // A zero size takes the window's client area; without a window record, the display's.
    RECT client{};
    const HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : focus;
    // The window is asked just when a dimension is missing, and one query serves both. An explicit
    // width stays as given while a zero height is taken from the client area.
    const bool haveClient =
        (!pp->BackBufferWidth || !pp->BackBufferHeight) && window && GetClientRect(window, &client);
    // The lower bound of 1 keeps an empty client area, as a minimised window has, from producing a
    // zero-sized back buffer.
    if (!pp->BackBufferWidth)
      pp->BackBufferWidth =
          haveClient ? std::max<UINT>(1, static_cast<UINT>(client.right - client.left)) : mode.Width;
    if (!pp->BackBufferHeight)
      pp->BackBufferHeight =
          haveClient ? std::max<UINT>(1, static_cast<UINT>(client.bottom - client.top)) : mode.Height;
    // The current desktop format is passed as the display, so what this call really tests is the
    // back-buffer format.
    if (FAILED(DeviceTypeCheck(adapter, D3DDEVTYPE_HAL, mode.Format, pp->BackBufferFormat, TRUE)))
      return D3DERR_INVALIDCALL;
  } else {
    // Finds the display format behind a back buffer with alpha: A8R8G8B8 is shown on an X8R8G8B8
    // display. Other formats stand for themselves, so D3DFMT_UNKNOWN is then refused as not being
    // a display format.
    const D3DFORMAT display = pp->BackBufferFormat == D3DFMT_A8R8G8B8   ? D3DFMT_X8R8G8B8
                              : pp->BackBufferFormat == D3DFMT_A1R5G5B5 ? D3DFMT_X1R5G5B5
                                                                        : pp->BackBufferFormat;
    if (FAILED(DeviceTypeCheck(adapter, D3DDEVTYPE_HAL, display, pp->BackBufferFormat, FALSE)))
      return D3DERR_INVALIDCALL;
    const auto modes = Modes(adapter, display);
    // Full screen needs an exact match of width and height with a listed mode. A refresh rate of 0
    // accepts any rate, while 75 needs a mode of that size at 75.
    const bool found = std::any_of(modes.begin(), modes.end(), [pp](const D3DDISPLAYMODE& m) {
      return m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
             (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz);
    });
    if (!found) return D3DERR_INVALIDCALL;
  }
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) {
    DWORD levels = 0;
    // Quality counts from 0 and must be below the number of levels: 4 samples have one level, so
    // quality 1 fails. Multisampling also requires the discard swap effect and a back buffer that
    // can't be locked.
    if (FAILED(CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, pp->BackBufferFormat, pp->Windowed,
                                          pp->MultiSampleType, &levels)) ||
        pp->MultiSampleQuality >= levels || pp->SwapEffect != D3DSWAPEFFECT_DISCARD ||
        (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
      return D3DERR_INVALIDCALL;
  }
  if (pp->EnableAutoDepthStencil &&
      FAILED(DepthStencilCheck(adapter, D3DDEVTYPE_HAL, mode.Format, pp->BackBufferFormat,
                                    pp->AutoDepthStencilFormat)))
    return D3DERR_INVALIDCALL;
  // A count of 0 asks for the default of one back buffer, and the caller sees the resolved value.
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  return S_OK;
}

// Checks the request in stages (adapter, device type, window, vertex processing, present
// parameters) and creates the device when all pass. For an adapter group device, pp must point to
// one structure for each head of the group.
HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                               D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** ppDevice) {
  if (!ppDevice || !pp) return D3DERR_INVALIDCALL;
  *ppDevice = nullptr;
  int64_t fault = 0;
  if (TakeFault("IDirect3D9::CreateDevice", &fault)) return static_cast<HRESULT>(fault);
  const auto heads = Heads();
  if (adapter >= heads.size()) return D3DERR_INVALIDCALL;
  // The reference device is reported as not available, while any other non-HAL type counts as an
  // invalid call.
  if (type == D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
  if (type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  // One of the two windows is enough.
  if (!focus && !pp->hDeviceWindow) return D3DERR_INVALIDCALL;
  const D3DCAPS9 caps =
      CapsFor(adapter, heads[adapter].master, heads[adapter].inGroup, heads[adapter].groupSize);
  // Isolating the three flags and comparing the result with each one enforces that exactly one is
  // set. None at all, or software together with hardware, matches no single flag and fails.
  const DWORD vp = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                               D3DCREATE_MIXED_VERTEXPROCESSING);
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  // Hardware and mixed processing both need hardware transform and lighting, so the
  // SoftwareVertexProcessingOnly profile accepts software processing alone.
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
    return D3DERR_INVALIDCALL;
  // A pure device needs hardware vertex processing. Mixed is refused even when the caps offer pure
  // devices.
  if ((behavior & D3DCREATE_PUREDEVICE) &&
      (vp != D3DCREATE_HARDWARE_VERTEXPROCESSING || !(caps.DevCaps & D3DDEVCAPS_PUREDEVICE)))
    return D3DERR_INVALIDCALL;
  UINT count = 1;
  if (behavior & D3DCREATE_ADAPTERGROUP_DEVICE) {
    if (heads[adapter].inGroup != 0) return D3DERR_INVALIDCALL;  // only the master makes a group device
    count = heads[adapter].groupSize;
  }
  // Working on copies keeps the caller's structures unchanged if a later head fails validation.
  std::vector<D3DPRESENT_PARAMETERS> params(pp, pp + count);
  for (UINT i = 0; i < count; ++i) {
    // A group spanning several heads must be full screen on each of them. A group of one head may
    // still be windowed.
    if (count > 1 && params[i].Windowed) return D3DERR_INVALIDCALL;
    // Heads places the monitors of an adapter next to each other with the master first, so adapter
    // + i is head i of the group.
    if (FAILED(ValidatePresentParameters(adapter + i, &params[i], focus))) return D3DERR_INVALIDCALL;
  }
  // The filled-in sizes, formats and counts go back to the caller once every head has passed.
  std::copy(params.begin(), params.end(), pp);
  *ppDevice = new Device(this, adapter, type, focus, behavior, params);
  return S_OK;
}

}  // namespace d3d
}  // namespace layer

extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion) {
  int64_t fault = 0;
  // The version is compared first, so a call with the wrong version returns before the fault seam
  // is asked. This function has no error code, so null is its one sign of failure.
  if (SDKVersion != D3D_SDK_VERSION || layer::TakeFault("Direct3DCreate9", &fault)) return nullptr;
  return new layer::d3d::Direct3D();
}

// No graphics debugger listens; the events go into the journal of every device so tests find the
// draws of a named pass.
// Performance events are journal entries of the devices that record; without one they cost no
// conversion and no allocation.
extern "C" int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName) {
  // One list per thread, so its storage is reused between calls and threads don't share it.
  thread_local std::vector<layer::d3d::Device*> devices;
  layer::d3d::JournalledDevices(&devices);
  if (devices.empty()) return 0;
  std::string name;
  if (wszName) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wszName, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: 0 means the conversion failed and 1 means an empty
    // string. In both cases the event is recorded with an empty name.
    if (bytes > 1) {
      // Room for the terminator is needed because the conversion writes it, and it is cut off
      // again afterwards. For "abc" the count is 4 and the final length 3.
      name.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, wszName, -1, &name[0], bytes, nullptr, nullptr);
      name.resize(static_cast<size_t>(bytes - 1));
    }
  }
  for (layer::d3d::Device* d : devices) d->RecordText("D3DPERF_BeginEvent", name, {col});
  return 0;
}
// Nesting is not tracked: an end without a begin is recorded as well, and the return value is 0
// rather than a level.
extern "C" int WINAPI D3DPERF_EndEvent() {
  thread_local std::vector<layer::d3d::Device*> devices;
  layer::d3d::JournalledDevices(&devices);
  for (layer::d3d::Device* d : devices) d->Record("D3DPERF_EndEvent", S_OK, {});
  return 0;
}
// Markers are accepted and dropped. Unlike events, they leave no journal entry.
extern "C" void WINAPI D3DPERF_SetMarker(D3DCOLOR, LPCWSTR) {}
extern "C" DWORD WINAPI D3DPERF_GetStatus() { return 0; }

// ---- test seams ----

namespace platform_testing {

// Starts from the full caps and takes features away, so a field added to ShaderModel3Caps reaches
// every profile unless its case changes it. It takes no lock and reads no shared state, which
// CapsFor relies on.
D3DCAPS9 CapsForProfile(CapsProfile profile) {
  D3DCAPS9 c = layer::d3d::ShaderModel3Caps();
  switch (profile) {
    case CapsProfile::ShaderModel3:
      break;
    case CapsProfile::NoShaders:
      layer::d3d::RemoveShaders(&c);
      // The two bits together mean that textures with other than power-of-two sizes work under
      // restrictions, not that they are ruled out.
      c.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
      break;
    case CapsProfile::FixedFunctionTwoStages:
      layer::d3d::RemoveShaders(&c);
      c.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
      c.MaxTextureBlendStages = c.MaxSimultaneousTextures = 2;
      c.MaxTextureWidth = c.MaxTextureHeight = 2048;
      c.MaxAnisotropy = 1;
      // The limit of 1 set above goes with dropping the anisotropic filter bits and the raster
      // bit, so a program that tests any of these three finds no anisotropy.
      c.TextureFilterCaps &= ~(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
      c.RasterCaps &= ~D3DPRASTERCAPS_ANISOTROPY;
      c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
      c.Caps2 &= ~D3DCAPS2_CANAUTOGENMIPMAP;
      break;
    case CapsProfile::NoNonPow2Textures:
      // Without the conditional bit next to it, the power-of-two rule has no exception. Cube maps
      // have a bit of their own.
      c.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_CUBEMAP_POW2;
      break;
    case CapsProfile::SoftwareVertexProcessingOnly:
      // Removing both bits makes CreateDevice refuse hardware, mixed and pure devices under this
      // profile.
      c.DevCaps &= ~(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
      c.VertexShaderVersion = 0;
      c.MaxVertexShaderConst = 0;
      c.VS20Caps = {};
      c.MaxVertexShader30InstructionSlots = 0;
      // Pixel shaders stay at 2.0 while vertex shaders are gone, so float formats remain available
      // but vertex texturing is refused by FormatSupported.
      c.PixelShaderVersion = D3DPS_VERSION(2, 0);
      c.MaxPixelShader30InstructionSlots = 0;
      c.VertexProcessingCaps = 0;
      break;
  }
  return c;
}

void SetCapsProfile(CapsProfile profile) {
  std::lock_guard<std::mutex> lock(layer::d3d::g_mutex);
  layer::d3d::g_profile = profile;
  // Without this, caps set earlier through SetDeviceCaps would keep hiding the new profile.
  layer::d3d::g_caps.reset();
}

// Stays in force until SetCapsProfile or a reset clears it. The adapter ordinals and the group
// size in it are replaced for each head by CapsFor.
void SetDeviceCaps(const D3DCAPS9& caps) {
  std::lock_guard<std::mutex> lock(layer::d3d::g_mutex);
  layer::d3d::g_caps = caps;
}

// Replaces the earlier list instead of adding to it, so an empty vector lifts the withdrawal.
void WithdrawTextureFormats(const std::vector<D3DFORMAT>& formats) {
  std::lock_guard<std::mutex> lock(layer::d3d::g_textureFormatMutex);
  layer::d3d::g_withdrawnTextureFormats = formats;
}

// Also replaces its list. Offering affects textures and cube textures, and it has no effect on a
// format that is withdrawn as well.
void OfferTextureFormats(const std::vector<D3DFORMAT>& formats) {
  std::lock_guard<std::mutex> lock(layer::d3d::g_textureFormatMutex);
  layer::d3d::g_offeredTextureFormats = formats;
}

// ValidateAnswer gives this answer for each call from now on, not just for the next one.
void SetValidateDeviceResult(HRESULT result, DWORD passes) {
  std::lock_guard<std::mutex> lock(layer::d3d::g_mutex);
  layer::d3d::g_validateResult = result;
  layer::d3d::g_validatePasses = passes;
}

// A null device means every live device. A pointer that AsDevice maps to none of them changes
// nothing.
void LoseDevice(IDirect3DDevice9* device) {
  for (layer::d3d::Device* d : layer::d3d::AllDevices())
    if (!device || layer::d3d::AsDevice(device) == d) d->Lose();
}

void MakeDeviceRestorable(IDirect3DDevice9* device) {
  for (layer::d3d::Device* d : layer::d3d::AllDevices())
    if (!device || layer::d3d::AsDevice(device) == d) d->MakeRestorable();
}

std::vector<LiveResource> LiveResources(IDirect3DDevice9* device) {
  layer::d3d::Device* d = layer::d3d::AsDevice(device);
  return d ? d->LiveResources() : std::vector<LiveResource>{};
}

// Returns 0 when the surface is not recognised or the pixel can't be read, which a caller can't
// tell from a transparent black pixel.
D3DCOLOR SurfacePixel(IDirect3DSurface9* surface, UINT x, UINT y) {
  const layer::d3d::Surface* s = layer::d3d::AsSurface(surface);
  float rgba[4];
  if (!s || !s->ReadPixel(x, y, rgba)) return 0;
  // For depth formats the second channel is scaled from a range of 0 to 255 down to 0 to 1 before
  // the conversion, so 51 becomes 0.2.
  if (layer::d3d::IsDepthFormat(s->desc().Format)) rgba[1] /= 255.f;
  return layer::d3d::FloatsToColor(rgba);
}

void JournalEveryDevice(bool on) { layer::d3d::g_journalEveryDevice = on; }

bool DeviceDraws(IDirect3DDevice9* device) {
  layer::d3d::Device* d = layer::d3d::AsDevice(device);
  return d && d->renderer() != nullptr;
}

int LiveDeviceCount() { return static_cast<int>(layer::d3d::AllDevices().size()); }

// A state with no recorded matrix yields the identity, so callers need no special case for
// transforms that were not set.
D3DMATRIX DrawRecord::Transform(DWORD state) const {
  auto it = transforms.find(state);
  if (it != transforms.end()) return it->second;
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.f;
  return m;
}

namespace {
// Returns a reference and so has no way to report a missing device. The journal's accessors depend
// on it.
layer::d3d::Device& Of(IDirect3DDevice9* device) {
  layer::d3d::Device* d = layer::d3d::AsDevice(device);
  if (!d) std::abort();  // a test passed a device the layer did not make
  return *d;
}

// Counts the journals of a device that is still alive (a journal may outlive its device).
void CountJournal(IDirect3DDevice9* device, int delta) {
  // Looks the device up by address among the live ones and never follows the given pointer, which
  // may belong to a destroyed device. If there is no match, the count is left alone.
  for (layer::d3d::Device* d : layer::d3d::AllDevices()) {
    if (static_cast<IDirect3DDevice9*>(d) != device) continue;
    std::lock_guard<std::recursive_mutex> lock(d->mutex());
    d->journals += delta;
  }
}
}  // namespace

Journal::Journal(IDirect3DDevice9* device) : m_device(device) { CountJournal(device, 1); }

Journal::Journal(const Journal& other) : m_device(other.m_device) { CountJournal(m_device, 1); }

Journal& Journal::operator=(const Journal& other) {
  if (this != &other) {
    // The new device is counted before the old one is released. If both journals watch the same
    // device, the count goes from 2 to 3 and back and doesn't dip in between.
    CountJournal(other.m_device, 1);
    CountJournal(m_device, -1);
    m_device = other.m_device;
  }
  return *this;
}

// May run after the device is gone, in which case CountJournal finds nothing to change.
Journal::~Journal() { CountJournal(m_device, -1); }

// A reference to the device's own list, not a snapshot: Clear empties it and later calls may
// reallocate it. Unlike the constructor and the destructor, this aborts when there is no device.
const std::vector<JournalCall>& Journal::Calls() const { return Of(m_device).calls; }

const std::vector<DrawRecord>& Journal::Draws() const { return Of(m_device).draws; }

// Returns copies, so the result is unaffected by a later Clear.
std::vector<JournalCall> Journal::CallsNamed(const std::string& name) const {
  std::vector<JournalCall> out;
  for (const JournalCall& c : Calls())
    if (c.name == name) out.push_back(c);
  return out;
}

// Presents through the device and through a swap chain are recorded under different names, and
// both count. Failed ones don't.
size_t Journal::PresentCount() const {
  size_t n = 0;
  for (const JournalCall& c : Calls())
    if ((c.name == "Present" || c.name == "IDirect3DSwapChain9::Present") && SUCCEEDED(c.result)) ++n;
  return n;
}

// The records belong to the device, so this empties them for every journal that watches it.
void Journal::Clear() {
  layer::d3d::Device& d = Of(m_device);
  std::lock_guard<std::recursive_mutex> lock(d.mutex());
  d.calls.clear();
  d.draws.clear();
}

// Limits below 1 are raised to 1, so passing 0 doesn't switch recording off. The limits apply to
// the device and thus to all of its journals.
void Journal::SetLimits(size_t maxCalls, size_t maxDraws) {
  layer::d3d::Device& d = Of(m_device);
  std::lock_guard<std::recursive_mutex> lock(d.mutex());
  d.maxCalls = std::max<size_t>(maxCalls, 1);
  d.maxDraws = std::max<size_t>(maxDraws, 1);
}

}  // namespace platform_testing
