/*
 * Draws textured rectangles in screen pixels, sets the gamma ramp and fog, projects world points,
 * loads textures from storage and converts text. Render and texture stage states go through the
 * shared CDeviceStateManager, while textures, shaders and buffers are set on the device itself. A
 * texture load runs from ReadStorageFile through a create call on the state manager to
 * registration with CResourceManager. What lasts between calls sits in function-local statics:
 * DrwaRect's pooled buffers, the start-up gamma ramp and the global fog settings. A change to the
 * fog record reaches the device at the next ApplyGlobalFog.
 */
#include "DXUtil.h"

#include <dxerr.h>
#include <intrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BufferManager.h"
#include "ComRef.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "Material.h"
#include "MathUtils.h"
#include "ResourceManager.h"
#include "Storage.h"
#include "TuningControl.h"

namespace {

// The member order is fixed by kQuadFVF: the pre-transformed position first, then the diffuse
// colour, then one texture coordinate pair. Direct3D finds the members by that layout, so struct
// and flags must change together.
struct TQuadVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
const DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// As TQuadVertex but without a colour; it must match kRectFVF in the same way.
struct TRectVertex {
  float x, y, z, rhw;
  float u, v;
};
const DWORD kRectFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// DrwaRect's buffers, kept for the life of the process; made again when the pools were deleted.
struct TDrwaRectBuffers {
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  // Filled once, straight after allocation, since the corner numbering stays the same; the
  // vertices are rewritten on each draw.
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
};

TDrwaRectBuffers& DrwaRectBuffers() {
  static TDrwaRectBuffers s_Buffers;
  return s_Buffers;
}

struct TStartupRamp {
  // While false, m_Ramp holds nothing usable.
  bool m_bRead = false;
  // Holds 16-bit entries once m_bRead is set; 8-bit ones have been shifted up by then.
  D3DGAMMARAMP m_Ramp;
};

TStartupRamp& StartupRamp() {
  static TStartupRamp s_Ramp;
  return s_Ramp;
}

}  // namespace

void DrawScreenQuad(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture, DWORD alpha,
                    DWORD srcBlend, DWORD destBlend, bool bAlphaBlend, D3DCOLOR color) {
  if (!pDevice) return;
  // Direct3D 9 puts pixel centres on whole coordinates but texel centres half a texel in. Moving
  // the edges by half a pixel lines them up: a rectangle from 0 to 256 becomes -0.5 to 255.5, and
  // a 256 texel texture lands one texel to a pixel.
  const float left = rect.left - 0.5f, top = rect.top - 0.5f;
  const float right = rect.right - 0.5f, bottom = rect.bottom - 0.5f;
  // Two triangles that share the diagonal from top left to bottom right, both clockwise on the
  // screen. z is 0 and rhw 1, so the positions are taken as pixels without a transform.
  const TQuadVertex vertices[6] = {
      {left, top, 0.f, 1.f, color, 0.f, 0.f},     {right, top, 0.f, 1.f, color, 1.f, 0.f},
      {right, bottom, 0.f, 1.f, color, 1.f, 1.f}, {left, top, 0.f, 1.f, color, 0.f, 0.f},
      {right, bottom, 0.f, 1.f, color, 1.f, 1.f}, {left, bottom, 0.f, 1.f, color, 0.f, 1.f},
  };

  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // Pairs with PopStates at the end. A return added between the two would leave the saved states
  // on the manager's stack.
  m->PushStates();
  m->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  m->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  m->SetRenderState(D3DRS_DEPTHBIAS, 0);
  m->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, bAlphaBlend ? TRUE : FALSE);
  m->SetRenderState(D3DRS_SRCBLEND, srcBlend);
  m->SetRenderState(D3DRS_DESTBLEND, destBlend);
  m->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  // These factors give source * target + target * source, which is twice the product. A source of
  // 0.5 therefore leaves the target as it is, and brighter or darker sources lighten or darken it.
  if (srcBlend == D3DBLEND_DESTCOLOR && destBlend == D3DBLEND_SRCCOLOR) {
    // The doubling multiply: fading out moves the quad towards its neutral mid grey.
    m->SetRenderState(D3DRS_TEXTUREFACTOR, (alpha << 24) | 0x7F7F7F);
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    // Gives current * a + grey * (1 - a), where a is the texture's alpha times the alpha argument
    // from stage 0. With a = 0 the source is 0x7F, and 2 * 127 / 255 is about 0.996, so the target
    // hardly changes.
    m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    m->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    m->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    m->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  } else {
    // Here the colour comes from the texture alone and the alpha is the texture's times the
    // factor's; the vertex colour counts only in the multiply branch. alpha must lie in 0 to 255,
    // as the shift drops higher bits: 0x80 becomes 0x80000000.
    m->SetRenderState(D3DRS_TEXTUREFACTOR, alpha << 24);
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  pDevice->SetTexture(0, pTexture);
  // Null shaders select the fixed-function pipeline, which is what makes the texture stage states
  // above take effect.
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pDevice->SetFVF(kQuadFVF);
  // Direct3D clears the source of stream 0 after a draw from user memory, so a later draw from a
  // vertex buffer has to set its stream again.
  pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(TQuadVertex));
  m->PopStates();
}

void DrawScreenQuadBlended(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DBaseTexture9* pTexture,
                           DWORD alpha, bool bAdditive, bool bAlphaBlend, D3DCOLOR color) {
  // The source factor is fixed to source alpha, so this path does not reach DrawScreenQuad's
  // doubling multiply.
  DrawScreenQuad(pDevice, rect, pTexture, alpha, D3DBLEND_SRCALPHA,
                 bAdditive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA, bAlphaBlend, color);
}

void DXUtil::DrwaRect(IDirect3DDevice9* pDevice, UINT width, UINT height, IDirect3DBaseTexture9* pTexture) {
  if (!pDevice) return;
  // Allocation is tried again on every call until both buffers exist, and again after the pools
  // were deleted.
  TDrwaRectBuffers& buffers = DrwaRectBuffers();
  if (!IsLivePoolHandle(buffers.m_pVertices))
    buffers.m_pVertices = CVertexBufferManager::Instance()->Allocate(
        4 * sizeof(TRectVertex), kRectFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
        "DXUtil::DrwaRect");
  // Checked apart from the vertices: when just one of the two allocations failed, the next call
  // repeats that one alone.
  if (!IsLivePoolHandle(buffers.m_pIndices)) {
    buffers.m_pIndices = CIndexBufferManager::Instance()->Allocate(
        6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
    if (buffers.m_pIndices) {
      // Corners 0 to 3 are top left, top right, bottom left and bottom right, so the triangles
      // 0-1-2 and 1-3-2 share the edge from 1 to 2. The vertex array below has to keep that order.
      const WORD indices[6] = {0, 1, 2, 1, 3, 2};
      std::memcpy(buffers.m_pIndices->GetData(true), indices, sizeof(indices));
    }
  }
  if (!buffers.m_pVertices || !buffers.m_pIndices) return;

  // The unsigned sizes turn into float before the subtraction, so a width of 0 gives -0.5 and does
  // not wrap round. A width of 800 gives a right edge of 799.5, with the same half pixel shift as
  // in DrawScreenQuad.
  const float w = width - 0.5f, h = height - 0.5f;
  const TRectVertex vertices[4] = {
      {-0.5f, -0.5f, 0.f, 1.f, 0.f, 0.f},
      {w, -0.5f, 0.f, 1.f, 1.f, 0.f},
      {-0.5f, h, 0.f, 1.f, 0.f, 1.f},
      {w, h, 0.f, 1.f, 1.f, 1.f},
  };
  std::memcpy(buffers.m_pVertices->GetData(true), vertices, sizeof(vertices));

  IDirect3DVertexBuffer9* pVertexBuffer = buffers.m_pVertices->GetBuffer();
  IDirect3DIndexBuffer9* pIndexBuffer = buffers.m_pIndices->GetBuffer();
  // Tested before the first device call, so a missing buffer leaves the device's states as they
  // were.
  if (!pVertexBuffer || !pIndexBuffer) return;

  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // Both allocations may begin partway into a larger buffer. The vertex start goes in here as a
  // byte offset, the index start as an element number in the draw call below.
  pDevice->SetStreamSource(0, pVertexBuffer, buffers.m_pVertices->GetOffset(), sizeof(TRectVertex));
  pDevice->SetIndices(pIndexBuffer);
  pDevice->SetFVF(kRectFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetTexture(0, pTexture);
  pDevice->SetTexture(1, nullptr);
  pDevice->SetTexture(2, nullptr);
  m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  m->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  m->SetRenderState(D3DRS_FOGENABLE, FALSE);
  m->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  m->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, buffers.m_pIndices->GetStartElement(), 2);
}

// Works from the stored start-up ramp, not from the ramp last set, so calls do not build up:
// scaling by 0.5 twice still gives half the start-up values, not a quarter.
void ApplyGammaRamp(IDirect3DDevice9* pDevice, RampEntryFunction function, double parameter) {
  if (!pDevice || !function) return;
  TStartupRamp& startup = StartupRamp();
  if (!startup.m_bRead) {
    pDevice->GetGammaRamp(0, &startup.m_Ramp);
    // Some drivers report 8-bit entries; only those are moved up to 16 bits.
    bool bEightBit = true;
    // One entry of 256 or more in any channel proves that the ramp is already 16-bit, and the
    // search stops there.
    for (int i = 0; i < 256 && bEightBit; ++i)
      bEightBit =
          startup.m_Ramp.red[i] < 256 && startup.m_Ramp.green[i] < 256 && startup.m_Ramp.blue[i] < 256;
    if (bEightBit)
      for (int i = 0; i < 256; ++i) {
        // An entry of 128 becomes 32768 and 255 becomes 65280.
        startup.m_Ramp.red[i] = static_cast<WORD>(startup.m_Ramp.red[i] << 8);
        startup.m_Ramp.green[i] = static_cast<WORD>(startup.m_Ramp.green[i] << 8);
        startup.m_Ramp.blue[i] = static_cast<WORD>(startup.m_Ramp.blue[i] << 8);
      }
    // Set after the shift, so that the stored ramp is converted just once.
    startup.m_bRead = true;
  }
  // Starting from a copy leaves entries 0 and 1 at their start-up values, because the loop below
  // begins at 2.
  D3DGAMMARAMP ramp = startup.m_Ramp;
  for (int i = 2; i < 256; ++i) {
    ramp.red[i] = function(startup.m_Ramp.red[i], parameter);
    ramp.green[i] = function(startup.m_Ramp.green[i], parameter);
    ramp.blue[i] = function(startup.m_Ramp.blue[i], parameter);
  }
  pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

namespace {
// Truncates to an entry; values beyond the range stop at its ends.
WORD RampEntry(double value) {
  // Written as a negated test so that a NaN, which fails any comparison, also gives 0 and does not
  // reach the cast.
  if (!(value > 0.0)) return 0;
  // The upper end is tested before the cast, as converting a double that does not fit a WORD is
  // undefined. 1234.9 gives 1234 and 80000 gives 65535.
  return value >= 65535.0 ? 65535 : static_cast<WORD>(value);
}
}  // namespace

// The product is formed in double and cannot wrap: 40000 * 2 reaches RampEntry as 80000 and stops
// at 65535.
WORD ScaleRampEntry(WORD entry, double parameter) { return RampEntry(entry * parameter); }

// Maps the entry to 0..1, raises it to 1 / gamma and maps it back. With a gamma of 2, 16384 is
// about 0.25, its root about 0.5, and the result 32767. A positive gamma leaves 0 and 65535 in
// place, and one above 1 brightens what lies between.
WORD PowerRampEntry(WORD entry, double gamma) {
  return RampEntry(std::pow(entry / 65535.0, 1.0 / gamma) * 65535.0);
}

// The next ApplyGammaRamp then takes whatever ramp the device reports at that time as its new
// base.
void ForgetStartupGammaRamp() { StartupRamp().m_bRead = false; }

D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3* pPoint) {
  if (!pOut || !pPoint) return pOut;
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // Zeroed, so that without a device the pixel position is scaled by 0 instead of by unset
  // numbers.
  D3DVIEWPORT9 viewport{};
  if (m->GetDevice()) m->GetDevice()->GetViewport(&viewport);
  D3DXMATRIX viewProjection;
  // D3DX multiplies row vectors from the left, so the view matrix comes first. The world transform
  // is not included; the point must already be in world space.
  D3DXMatrixMultiply(&viewProjection, m->GetTransform(D3DTS_VIEW), m->GetTransform(D3DTS_PROJECTION));
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, pPoint, &viewProjection);
  // Maps -1..1 to 0..Width: 0.5 in a viewport 800 wide gives 600. The viewport's own X and Y are
  // not added, so the result counts from its top left corner.
  pOut->x = (p.x / p.w * 0.5f + 0.5f) * viewport.Width;
  // Screen y runs downwards, hence the minus: 0.5 in a viewport 600 high gives 150.
  pOut->y = (0.5f - p.y / p.w * 0.5f) * viewport.Height;
  // Kept undivided because behind the eye w is negative too, and the division would hide the sign.
  // CDebugInfo::Render skips labels by this sign.
  pOut->z = p.z;
  return pOut;
}

bool IsCubeInFrustum(const D3DXPLANE* pPlanes, const D3DXVECTOR3& centre, float halfSize) {
  for (int corner = 0; corner < 8; ++corner) {
    // The three bits of the corner number choose the side on x, y and z: corner 5 (binary 101) is
    // +x, -y, +z.
    const D3DXVECTOR3 p(centre.x + (corner & 1 ? halfSize : -halfSize),
                        centre.y + (corner & 2 ? halfSize : -halfSize),
                        centre.z + (corner & 4 ? halfSize : -halfSize));
    bool bInside = true;
    // Stops at the first plane that has the corner behind it; a corner exactly on a plane counts
    // as inside. pPlanes must hold six planes.
    for (int i = 0; i < 6 && bInside; ++i)
      bInside = pPlanes[i].a * p.x + pPlanes[i].b * p.y + pPlanes[i].c * p.z + pPlanes[i].d >= 0.f;
    if (bInside) return true;
  }
  return false;
}

bool GetRenderTargetDesc(IDirect3DDevice9* pDevice, D3DSURFACE_DESC* pDesc) {
  ComRef<IDirect3DSurface9> pTarget;
  // On failure pDesc is left untouched. GetRenderTarget hands out a counted reference, which
  // pTarget takes charge of.
  if (!pDevice || !pDesc || FAILED(pDevice->GetRenderTarget(0, pTarget.Out())) || !pTarget) return false;
  pTarget->GetDesc(pDesc);
  return true;
}

bool ReadStorageFile(const char* name, std::vector<BYTE>* pData) {
  Storage::CMainStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(name);
  if (!pFile) return false;
  pData->resize(pFile->GetSize());
  // An empty file skips the read, since data() of an empty vector may be null, and still counts as
  // found. The texture loaders rely on that to log it as empty.
  if (!pData->empty()) pFile->Read(pData->data(), static_cast<uint32_t>(pData->size()));
  pStorage->CloseFile(pFile);
  return true;
}

namespace {

// A storage file that gave no texture: which file, and what is wrong with it.
void LogUnusableTexture(const char* name, const std::vector<BYTE>& data, bool bCube, HRESULT hr) {
  D3DXIMAGE_INFO info = {};
  // Stays when the tests below find nothing wrong with the bytes; the logged result code is then
  // the clue. The tests build on each other: info is valid only once the picture's header could be
  // read.
  const char* what = "it could not be made a texture";
  if (data.empty())
    what = "the file is empty";
  else if (FAILED(D3DXGetImageInfoFromFileInMemory(data.data(), static_cast<UINT>(data.size()), &info)))
    what = "it holds no picture that can be read";
  else if (bCube && info.ResourceType != D3DRTYPE_CUBETEXTURE)
    what = "it holds a flat picture, not a cube map";
  LogPrintf(GetMainLog(), "ERROR: '%s' is not a usable texture: %s (%u bytes, %s); not used\n", name, what,
            static_cast<unsigned>(data.size()), DXGetErrorStringA(hr));
}

}  // namespace

IDirect3DTexture9* LoadBumpTexture() {
  std::vector<BYTE> data;
  if (!ReadStorageFile("Bump.dds", &data)) return nullptr;
  IDirect3DTexture9* pTexture = nullptr;
  // The texture is built from the bytes in data, which are freed on return.
  const HRESULT hr = CDeviceStateManager::Instance()->CreateTextureFromFileInMemory(
      data.data(), static_cast<UINT>(data.size()), &pTexture);
  if (FAILED(hr)) {
    LogUnusableTexture("Bump.dds", data, false, hr);
    return nullptr;
  }
  // Reached only with a created texture, so failed loads do not enter the resource manager.
  CResourceManager::Instance()->AddTexture("Bump.dds", pTexture);
  return pTexture;
}

IDirect3DCubeTexture9* LoadEnvironmentTexture() {
  std::vector<BYTE> data;
  if (!ReadStorageFile("Environment.dds", &data)) return nullptr;
  IDirect3DCubeTexture9* pTexture = nullptr;
  const HRESULT hr = CDeviceStateManager::Instance()->CreateCubeTextureFromFileInMemory(
      data.data(), static_cast<UINT>(data.size()), &pTexture);
  if (FAILED(hr)) {
    // Passing true lets the log tell a flat picture from a cube map, a mistake that is easy to
    // make with a replaced file.
    LogUnusableTexture("Environment.dds", data, true, hr);
    return nullptr;
  }
  CResourceManager::Instance()->AddTexture("Environment.dds", pTexture);
  return pTexture;
}

// Follows the path of the two loaders above, but writes no log line itself: a null name, a missing
// file and unusable data all just give null.
IDirect3DTexture9* LoadTextureScaled(const char* name, D3DXIMAGE_INFO* pInfo) {
  std::vector<BYTE> data;
  if (!name || !ReadStorageFile(name, &data)) return nullptr;
  IDirect3DTexture9* pTexture = nullptr;
  if (FAILED(CDeviceStateManager::Instance()->CreateTextureFromFileInMemoryEx(
          data.data(), static_cast<UINT>(data.size()), 512, 256, 1, D3DFMT_UNKNOWN, D3DX_DEFAULT,
          D3DX_DEFAULT, pInfo, &pTexture)))
    return nullptr;
  CResourceManager::Instance()->AddTexture(name, pTexture);
  return pTexture;
}

void DrawTexturePreview(TuningControl* pTuning, IDirect3DBaseTexture9* pTexture, std::string prefix) {
  if (!pTuning || !pTexture) return;
  // Makes "Preview" and "Preview." read the same value, "Preview.Enable". prefix is a by-value
  // copy, so the caller's string does not change.
  if (prefix.empty() || prefix.back() != '.') prefix += '.';
  // The default of 0 keeps the preview off until the value is set, and the other values are not
  // asked for while it is off.
  if (*pTuning->GetValueWithDefault(prefix + "Enable", 0.f) == 0.f) return;
  const int x = static_cast<int>(*pTuning->GetValueWithDefault(prefix + "X", 200.f));
  const int y = static_cast<int>(*pTuning->GetValueWithDefault(prefix + "Y", 10.f));
  const int width = static_cast<int>(*pTuning->GetValueWithDefault(prefix + "Width", 300.f));
  const int height = static_cast<int>(*pTuning->GetValueWithDefault(prefix + "Height", 300.f));
  const int alpha = static_cast<int>(*pTuning->GetValueWithDefault(prefix + "Alpha", 255.f));
  ComRef<IDirect3DDevice9> pDevice;
  // The device comes from the texture itself, so the two cannot belong to different devices.
  if (FAILED(pTexture->GetDevice(pDevice.Out())) || !pDevice) return;
  // The defaults give the rectangle (200, 10, 500, 310). The mask keeps the low byte of alpha and
  // does not clamp: 255 is opaque, while 256 becomes 0.
  DrawScreenQuad(pDevice.Get(), RECT{x, y, x + width, y + height}, pTexture, static_cast<DWORD>(alpha) & 0xFF,
                 D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, 0xFFFFFFFF);
}

namespace {
// Linear fog takes start and end, the other modes the density.
void SetFogRange(CDeviceStateManager* m, const FogParameters& fog) {
  if (fog.m_nMode == D3DFOG_LINEAR) {
    // SetRenderState takes a DWORD, so the float's bit pattern is passed, not its rounded value:
    // 1.0f goes in as 0x3F800000.
    m->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.m_fLinearStart));
    m->SetRenderState(D3DRS_FOGEND, FloatBits(fog.m_fLinearEnd));
  } else {
    m->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.m_fDensity));
  }
}
}  // namespace

void ApplyFogSettings(const FogParameters& fog) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  m->SetRenderState(D3DRS_FOGENABLE, TRUE);
  m->SetRenderState(D3DRS_FOGCOLOR, fog.m_dwColor);
  // Table fog is worked out per pixel. The vertex fog mode is left alone here, so one set earlier
  // by ApplyVertexFog stays in the device state.
  m->SetRenderState(D3DRS_FOGTABLEMODE, static_cast<DWORD>(fog.m_nMode));
  SetFogRange(m, fog);
}

// Returns the record itself for callers to change.
FogParameters& GetGlobalFog() {
  static FogParameters s_Fog;
  return s_Fog;
}

bool& GetGlobalRangeFog() {
  static bool s_bRangeFog = false;
  return s_bRangeFog;
}

void ApplyVertexFog(const FogParameters& fog) {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  // Mode D3DFOG_NONE switches fog off as a whole; the colour, mode and density are still written
  // after it.
  m->SetRenderState(D3DRS_FOGENABLE, fog.m_nMode != D3DFOG_NONE ? TRUE : FALSE);
  m->SetRenderState(D3DRS_FOGCOLOR, fog.m_dwColor);
  m->SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(fog.m_nMode));
  SetFogRange(m, fog);
}

void ApplyGlobalFog() {
  ApplyVertexFog(GetGlobalFog());
  // Range fog measures the distance from the eye instead of the depth and works with vertex fog
  // only. With the flag false the render state is left as it stands.
  if (GetGlobalRangeFog()) CDeviceStateManager::Instance()->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

void DXUtil::ConvertAnsiToWide(WCHAR* pDest, const char* pSource, int destChars) {
  if (!pDest || !pSource) return;
  // The terminator is counted in: "abc" gives 4. pDest must have room for that many characters.
  if (destChars == -1) destChars = static_cast<int>(std::strlen(pSource)) + 1;
  if (destChars <= 0) return;
  // A source length of -1 converts the terminator as well. The call returns 0 when the result does
  // not fit.
  const int written = MultiByteToWideChar(CP_ACP, 0, pSource, -1, pDest, destChars);
  if (written <= 0) {
    // Too long for the destination: convert what fits.
    std::vector<WCHAR> all(std::strlen(pSource) + 1);
    MultiByteToWideChar(CP_ACP, 0, pSource, -1, all.data(), static_cast<int>(all.size()));
    // The last place is left for the terminator: "Hello" into 4 characters gives "Hel".
    std::memcpy(pDest, all.data(), sizeof(WCHAR) * (destChars - 1));
  }
  pDest[destChars - 1] = 0;
}

void DXUtil::ConvertWideToAnsi(char* pDest, const WCHAR* pSource, int destChars) {
  if (!pDest || !pSource) return;
  int length = 0;
  while (pSource[length]) ++length;
  if (destChars == -1) destChars = length + 1;
  if (destChars <= 0) return;
  // Four bytes for each wide character plus the terminator, so the full text fits before it is cut
  // to destChars.
  std::vector<char> all(static_cast<size_t>(length) * 4 + 1);
  WideCharToMultiByte(CP_ACP, 0, pSource, -1, all.data(), static_cast<int>(all.size()), nullptr, nullptr);
  // strncpy fills the rest of the destination with zeros, but writes no terminator when the text
  // is too long; the next line makes up for that.
  std::strncpy(pDest, all.data(), destChars);
  pDest[destChars - 1] = 0;
}

void DXUtil::ConvertAnsiToAnsi(char* pDest, const char* pSource, int destChars) {
  if (!pDest || !pSource) return;
  if (destChars == -1) destChars = static_cast<int>(std::strlen(pSource)) + 1;
  if (destChars <= 0) return;
  std::strncpy(pDest, pSource, destChars);
  pDest[destChars - 1] = 0;
}

// Returns hr unchanged, so that a failing result can be traced and passed on in one expression.
HRESULT DXUtil::Trace(const char* file, DWORD line, const char* message, HRESULT hr) {
  char text[1024];
  std::snprintf(text, sizeof(text), "%s(%ld): ", file ? file : "", static_cast<long>(line));
  OutputDebugStringA(text);
  // Sent on its own and not through text, so a long message is not cut to the size of that buffer.
  OutputDebugStringA(message ? message : "");
  if (FAILED(hr)) {
    std::snprintf(text, sizeof(text), "(hr=%08lx)\n", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    OutputDebugStringA(text);
  }
  OutputDebugStringA("\n");
  return hr;
}

uint64_t DXUtil::ReadTimeStampCounter() { return __rdtsc(); }

std::unique_ptr<Material> CreateBlankMaterial() {
  std::unique_ptr<Material> material(new Material);
  // Clears just the Direct3D part; the other members keep what Material's constructor gave them.
  material->m_D3DMaterial = D3DMATERIAL9{};
  return material;
}
