// Texture maps of materials: loading from scene archives, pixel formats, cube maps, frame and
// matrix animation, and the process-wide texture settings.
#include "TexMap.h"

#include <d3dx9tex.h>
#include <dxerr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "PixelConversion.h"
#include "PixelFormats.h"
#include "ResourceManager.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "Storage.h"

// Process-wide load settings. CTextureLoadOptions saves and restores this modifier and the four
// mip counts, but not the filter. The modifier is a borrowed pointer and may be null.
Map::CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
DWORD g_nTextureLoadFilter = D3DX_FILTER_TRIANGLE;
// Passed to D3DX as the level count through a cast to UINT: 1 keeps the top level alone, 0 asks
// for the full chain, and -1 becomes D3DX_DEFAULT, which asks for the full chain too.
int32_t g_nDiffuseMipLevels = 1;
int32_t g_nLightMapMipLevels = 1;
int32_t g_nDiffuseAlphaMipLevels = 1;
int32_t g_nAlphaMipLevels = 1;

namespace {

const char kSourcePath[] = "src/Graphics/TexMap";

void LogSourceLine(unsigned line) { LogPrintf(GetMainLog(), "Error in %s, line %u\n", kSourcePath, line); }

// FNV-1a over the bytes of the name.
struct Fnv1aHash {
  size_t operator()(const std::string& s) const {
    uint32_t h = 2166136261u;
    // Taken as unsigned, since a signed char above 127 would spread its sign over the upper bits
    // before the XOR.
    for (unsigned char c : s) {
      h ^= c;
      h *= 16777619u;
    }
    return h;
  }
};

// Environment cubes by map name, each holding one reference of its own. `counted` says which
// memory counter the cube was added to (loaded from a file, or made from face pictures).
struct SharedCube {
  IDirect3DCubeTexture9* pCube = nullptr;
  bool bLoaded = false;
};
std::unordered_map<std::string, SharedCube, Fnv1aHash>& SharedCubes() {
  static std::unordered_map<std::string, SharedCube, Fnv1aHash> cubes;
  return cubes;
}

// Stores the cube under the name with a reference of its own and drops the reference to a cube the
// name held before. Passing the cube already stored changes nothing, because a second AddRef would
// have no matching release.
void ShareCube(const std::string& name, IDirect3DCubeTexture9* pCube, bool bLoaded) {
  SharedCube& entry = SharedCubes()[name];
  if (entry.pCube == pCube) return;
  if (entry.pCube) entry.pCube->Release();
  pCube->AddRef();
  entry = {pCube, bLoaded};
}

// Borrowed cameras shared by all environment and projection maps. Nothing here notices when a
// camera is destroyed, so its pointer has to be replaced or set to null before that, or
// UpdateTransform reads a dead object.
Camera* g_pEnvironmentCamera = nullptr;
Camera* g_pViewerCamera = nullptr;
Camera* g_pProjectorCamera = nullptr;

void CountLoadedTexture(IDirect3DTexture9* pTexture, const std::string& name) {
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
    pManager->AddLoadedTextureMemory(static_cast<int>(GetTextureMemorySize(pTexture)));
  CResourceManager::Instance()->AddTexture(name.c_str(), pTexture);
}

std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The last four characters are ".dds" in any case.
bool EndsWithDdsAnyCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dds";
}

bool HasAlphaFileExtension(const std::string& name) {
  const std::string ext = Extension(name);
  return ext == ".png" || ext == ".tga" || ext == ".dds";
}

// Mip levels that a message width halved down to `width` drops: log2 of the quotient, through
// the base-10 logarithm in single precision as the archives were made for.
uint32_t SkipCount(uint32_t messageWidth, uint32_t width) {
  if (!messageWidth || !width) return 0;
  // Whole-number division comes first, then the logarithm is cut down to an integer: 1024 against
  // 200 gives quotient 5, a log2 of about 2.32, and 2 levels skipped.
  const uint32_t quotient = messageWidth / width;
  // A width enlarged beyond the message's gives quotient 0, whose logarithm has no finite value to
  // convert.
  if (!quotient) return 0;
  return static_cast<uint32_t>(log10f(static_cast<float>(quotient)) * 3.321928f);
}

uint32_t ReadDdsU32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteU32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A pixel of 8, 16 or 32 bits.
uint32_t ReadPixel(const BYTE* p, uint32_t bits) {
  if (bits == 32) return ReadDdsU32(p);
  if (bits == 8) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void WritePixel(BYTE* p, uint32_t bits, uint32_t value) {
  if (bits == 32) {
    WriteU32(p, value);
    return;
  }
  if (bits == 8) {
    *p = static_cast<BYTE>(value);
    return;
  }
  const uint16_t v = static_cast<uint16_t>(value);
  std::memcpy(p, &v, 2);
}

// Walks the list in order of preference and returns the first format the device accepts. When none
// fits it returns D3DFMT_UNKNOWN, which the D3DX file loaders take as a request for the file's own
// format.
D3DFORMAT FirstSupported(IDirect3DDevice9* pDevice, std::initializer_list<D3DFORMAT> formats,
                         bool bQueryFirstAgain) {
  bool queryAgain = bQueryFirstAgain;
  for (D3DFORMAT format : formats) {
    if (IsTextureFormatSupported(pDevice, format, queryAgain)) return format;
    queryAgain = false;
  }
  return D3DFMT_UNKNOWN;
}

bool IsSixteenBitDisplay(IDirect3DDevice9* pDevice) {
  D3DDISPLAYMODE mode{};
  return pDevice && SUCCEEDED(pDevice->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

// Turns a camera-space normal into sphere map coordinates: u = 0.5x + 0.5 and v = 0.5 - 0.5y. The
// normal (0, 1, 0) lands on u 0.5, v 0, the top of the picture. The offset sits in the fourth row
// because the generated coordinate has three components and an implied 1.
D3DXMATRIX SphereMapMatrix() {
  return D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
}

}  // namespace

// ---- Map ----

Map::Map() : m_FrameTimer(1.f, 0.f, GetGlobalTimer()), m_AnimationTimer(1.f, 0.f, GetGlobalTimer()) {
  for (int i = 0; i < 3; ++i) {
    m_Noise.m_First[i] = static_cast<float>(rand()) / 32767.f * 1000.f;
    m_Noise.m_Second[i] = static_cast<float>(rand()) / 32767.f * 1000.f;
  }
  D3DXMatrixIdentity(&m_mTexture);
}

// Reads the settings first, then takes one texture per name from the scene or loads it through the
// class's own LoadTexture. Textures are appended, so a second call adds to the list unless
// ClearTextures runs in between. A name that can't be found is logged and leaves no entry.
void Map::Load(const ScenePack::TextureMap& message, const TextureImageIndex& images, Scene* pScene,
               const std::string& prefix) {
  m_bChanged = true;
  m_strName = message.texture_size() == 0 ? std::string("Unloaded") : prefix + message.texture(0);
  const int type = GetType();
  m_nAddressModes = static_cast<uint16_t>(message.addressmodes());
  // Bits 2-3 hold the U mode and bits 4-5 the V mode, counted from 0 while D3DTEXTUREADDRESS
  // starts at 1. The value 0x20 gives U = 0 + 1, wrap, and V = 2 + 1, clamp. Bit 0 is no address
  // mode: DiffuseAlphaMap reads it as its two-level alpha switch.
  m_AddressU = static_cast<D3DTEXTUREADDRESS>(((m_nAddressModes >> 2) & 3) + 1);
  m_AddressV = static_cast<D3DTEXTUREADDRESS>(((m_nAddressModes >> 4) & 3) + 1);
  m_nTexCoordIndex = static_cast<uint16_t>(message.texcoordchannel());

  const uint32_t messageWidth = static_cast<uint32_t>(message.width());
  const uint32_t messageHeight = static_cast<uint32_t>(message.height());
  const int count = message.texture_size();
  for (int i = 0; i < count; ++i) {
    const std::string& name = message.texture(i);
    // Prefix and name together form the key for the scene and the size modifier, while the image
    // index and the storage are searched by the bare name.
    const std::string fullName = prefix + name;
    uint32_t width = messageWidth, height = messageHeight;
    if (g_pTextureSizeModifier) g_pTextureSizeModifier->ModifySize(fullName, &width, &height);

    IDirect3DTexture9* pTexture = pScene->GetTexture(fullName, type);
    if (pTexture) {
      m_bFreshlyLoaded = false;
    } else {
      LoadDescriptor descriptor;
      descriptor.m_nWidth = width;
      descriptor.m_nHeight = height;
      descriptor.m_strName = name;
      descriptor.m_nNameCount = static_cast<uint32_t>(count);
      descriptor.m_nIndex = static_cast<uint32_t>(i);
      descriptor.m_nSkipLevels = SkipCount(messageWidth, width);
      auto image = images.find(name);
      if (image != images.end() && image->second) {
        const std::string& data = image->second->data();
        pTexture = LoadTexture(pScene->GetDevice(), reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<UINT>(data.size()), descriptor);
      } else if (Storage::IStorageFile* pFile = GetMainStorage()->OpenFile(name.c_str())) {
        const uint32_t size = pFile->GetSize();
        const BYTE* pData = static_cast<const BYTE*>(pFile->GetData(size));
        // The loader reads straight from the file's data, so ReleaseData and CloseFile have to
        // come after it.
        pTexture = LoadTexture(pScene->GetDevice(), pData, size, descriptor);
        pFile->ReleaseData();
        GetMainStorage()->CloseFile(pFile);
      } else {
        LogPrintf(GetMainLog(), "FAILED to find and load texture: %s\n", name.c_str());
      }
      // Stored under name and type together, so one file used by two kinds of map is loaded for
      // each, with the format and alpha that kind needs.
      if (pTexture) pScene->SetTexture(fullName, type, pTexture);
      m_bFreshlyLoaded = true;
    }
    if (pTexture) m_Textures.push_back(pTexture);

    // After the first name, an environment map looks for a cube already shared under its name. A
    // DDS cube just loaded is found here as well. The names left are then skipped, since the
    // shared cube needs no more faces.
    if (i == 0 && type == 4) {
      auto* pEnvironment = dynamic_cast<EnvironmentMap*>(this);
      if (pEnvironment && pEnvironment->TakeSharedCube()) break;
    }
  }
}

// Builds the matrix from the timer's total time, not from the last result, so rounding errors
// don't pile up. Without textures or animation the matrix keeps its earlier value.
void Map::UpdateTransform() {
  if (m_Textures.empty() || !m_bAnimation) return;
  const float t = static_cast<float>(m_AnimationTimer.GetTime());
  const float angle = t * m_Animation.m_fRotationSpeed;
  const float states[7] = {angle,
                           m_Animation.m_fCenterU,
                           m_Animation.m_fCenterV,
                           t * m_Animation.m_fScrollU,
                           t * m_Animation.m_fScrollV,
                           m_Animation.m_fScaleU,
                           m_Animation.m_fScaleV};
  std::memcpy(m_AnimationState, states, sizeof(states));

  // The base scale multiplies the animated one and the base offset adds to the scroll, so SetScale
  // and SetOffset reach the matrix only through this step.
  const D3DXVECTOR3 scaling(m_BaseScale[0] * m_Animation.m_fScaleU, m_BaseScale[1] * m_Animation.m_fScaleV, 0.f);
  const D3DXVECTOR3 center(m_Animation.m_fCenterU, m_Animation.m_fCenterV, 0.f);
  // A quaternion about z holds the sine and cosine of half the angle: a quarter turn gives (0, 0,
  // 0.707, 0.707). The centre below serves the rotation alone; scaling works from the origin, as
  // its own centre is passed as null.
  const D3DXQUATERNION rotation(0.f, 0.f, std::sin(angle / 2.f), std::cos(angle / 2.f));
  const D3DXVECTOR3 translation(m_BaseOffset[0] + states[3], m_BaseOffset[1] + states[4], 0.f);
  D3DXMatrixTransformation(&m_mTexture, nullptr, nullptr, &scaling, &center, &rotation, &translation);
  // Two-component texture coordinates take their translation from the third row.
  m_mTexture._31 = m_mTexture._41;
  m_mTexture._32 = m_mTexture._42;
  m_bChanged = true;
}

// A fixed frame wins and is returned unchecked, for GetTexture to test against the list. Otherwise
// rate times time plus phase is wrapped to the list: 10 frames a second at 1.25 s with 8 textures
// is position 12 and frame 4.
int Map::GetFrameIndex() {
  if (m_nFixedFrame >= 0) return m_nFixedFrame;
  if (m_fFrameRate <= 0.f || m_Textures.empty()) return 0;
  // A frame time set back before the start gives a negative position: count it from the end.
  const double position = std::floor(m_fFrameRate * m_FrameTimer.GetTime() + m_fFramePhase);
  // Converting a NaN or an infinity to int is undefined, so such a position shows the first frame.
  if (!std::isfinite(position)) return 0;
  double index = std::fmod(position, static_cast<double>(m_Textures.size()));
  // fmod keeps the sign of the position: -3 with 8 textures stays -3 and becomes frame 5.
  if (index < 0) index += static_cast<double>(m_Textures.size());
  return static_cast<int>(index);
}

void Map::SetFrameRate(float fFramesPerSecond) {
  m_fFramePhase = 0.f;
  m_FrameTimer.SetTime(0.f);
  m_fFrameRate = fFramesPerSecond;
}

void Map::SetFrameTime(float fSeconds) { m_FrameTimer.SetTime(-fSeconds); }

void Map::ChangeFrameRate(float fFramesPerSecond) {
  // The position reached so far moves into the phase before the timer and the rate change, since
  // it is computed from both. From phase 0, 2 seconds at 10 frames a second give phase 20, and the
  // new rate counts on from there without a jump. SetFrameRate starts over at 0 instead.
  m_fFramePhase += m_fFrameRate * static_cast<float>(m_FrameTimer.GetTime());
  m_FrameTimer.SetTime(0.f);
  m_fFrameRate = fFramesPerSecond;
}

void Map::SetAnimation(const Animation& animation, float fStartTime) {
  m_AnimationTimer.SetTime(fStartTime);
  m_bAnimation = true;
  m_Animation = animation;
  const float reset[7] = {0, 0, 0, 0, 0, 1, 1};
  std::memcpy(m_AnimationState, reset, sizeof(reset));
  D3DXMatrixIdentity(&m_mTexture);
  m_bChanged = true;
}

Map::Animation Map::GetAnimation() { return m_Animation; }

void Map::SetNoise(const Noise& noise) {
  m_Noise = noise;
  m_bNoise = true;
}

// The pointer is stored without AddRef, and ClearTextures drops it without Release, so the texture
// has to outlive its place in the list.
void Map::AddTexture(IDirect3DTexture9* pTexture) {
  m_Textures.push_back(pTexture);
  m_bChanged = true;
}

DWORD Map::GetTexCoordIndex() { return m_nTexCoordIndex; }

DWORD Map::GetTransformFlags() {
  return m_Textures.empty() || !m_bAnimation ? D3DTTFF_DISABLE : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* Map::GetTexture() {
  const int index = GetFrameIndex();
  if (index < 0 || static_cast<size_t>(index) >= m_Textures.size()) return nullptr;
  return m_Textures[static_cast<size_t>(index)];
}

// Reading clears the flag, so a change is reported to one caller alone. A map with textures and a
// frame rate or fixed frame reports a change on every call, because its texture may differ each
// time, and leaves the flag as it is.
bool Map::IsChanged() {
  if (!m_Textures.empty() && (m_fFrameRate > 0.f || m_nFixedFrame >= 0)) return true;
  const bool changed = m_bChanged;
  m_bChanged = false;
  return changed;
}

void Map::SetOffset(float u, float v) {
  m_BaseOffset[0] = u;
  m_BaseOffset[1] = v;
  m_bChanged = true;
}

void Map::SetScale(float u, float v) {
  m_BaseScale[0] = u;
  m_BaseScale[1] = v;
  m_bChanged = true;
}

void Map::SetAddressModes(D3DTEXTUREADDRESS u, D3DTEXTUREADDRESS v) {
  m_AddressU = u;
  m_AddressV = v;
  m_bChanged = true;
}

void Map::SetFixedFrame(int nIndex) {
  m_nFixedFrame = nIndex;
  m_bChanged = true;
}

void Map::ClearTextures() {
  m_Textures.clear();
  m_bChanged = true;
}

namespace {
int32_t* const kMipLevelOptions[] = {&g_nDiffuseMipLevels, &g_nLightMapMipLevels, &g_nDiffuseAlphaMipLevels,
                                     &g_nAlphaMipLevels};
}  // namespace

// Sets the four mip counts and the size modifier for the object's lifetime. The old modifier is
// saved in the initialiser list, before the body overwrites it. Nested objects must be destroyed
// in reverse order, as locals are, for the outer settings to return.
CTextureLoadOptions::CTextureLoadOptions(int32_t mipLevels, Map::CTextureSizeModifier* pSizeModifier)
    : m_pSavedSizeModifier(g_pTextureSizeModifier) {
  for (int i = 0; i < 4; ++i) {
    m_savedMipLevels[i] = *kMipLevelOptions[i];
    *kMipLevelOptions[i] = mipLevels;
  }
  g_pTextureSizeModifier = pSizeModifier;
}

CTextureLoadOptions::~CTextureLoadOptions() {
  for (int i = 0; i < 4; ++i) *kMipLevelOptions[i] = m_savedMipLevels[i];
  g_pTextureSizeModifier = m_pSavedSizeModifier;
}

void Map::SetTextureSizeModifier(CTextureSizeModifier* pModifier) { g_pTextureSizeModifier = pModifier; }

DWORD Map::SetLoadFilter(DWORD filter) {
  const DWORD previous = g_nTextureLoadFilter;
  g_nTextureLoadFilter = filter;
  return previous;
}

// ---- Loading per class ----

IDirect3DTexture9* DiffuseMap::LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                           const LoadDescriptor& descriptor) {
  // PNG and TGA files get a format with alpha. DDS files keep the one they are stored in, as
  // D3DFMT_UNKNOWN tells D3DX to take it from the file.
  const std::string ext = Extension(descriptor.m_strName);
  D3DFORMAT format = D3DFMT_UNKNOWN;
  if (ext == ".png" || ext == ".tga")
    format = ChooseAlphaTextureFormat(pDevice);
  else if (ext != ".dds")
    format = ChooseOpaqueTextureFormat(pDevice);
  return LoadTextureFromMemory(pDevice, pData, size, descriptor, static_cast<UINT>(g_nDiffuseMipLevels), format);
}

IDirect3DTexture9* DiffuseAlphaMap::LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                                const LoadDescriptor& descriptor) {
  const D3DFORMAT format =
      EndsWithDdsAnyCase(descriptor.m_strName) ? D3DFMT_UNKNOWN : ChooseCombinedTextureFormat(pDevice);
  IDirect3DTexture9* pTexture = LoadTextureFromMemory(pDevice, pData, size, descriptor,
                                                      static_cast<UINT>(g_nDiffuseAlphaMipLevels), format);
  // Pictures without an alpha channel of their own get one from their brightness. Bit 0 of the
  // address modes asks for full or no alpha in place of a gradual one.
  if (pTexture && !HasAlphaFileExtension(descriptor.m_strName)) AlphaFromColour(pTexture, m_nAddressModes & 1);
  return pTexture;
}

IDirect3DTexture9* AlphaMap::LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                         const LoadDescriptor& descriptor) {
  const D3DFORMAT format =
      EndsWithDdsAnyCase(descriptor.m_strName) ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(pDevice);
  IDirect3DTexture9* pTexture =
      LoadTextureFromMemory(pDevice, pData, size, descriptor, static_cast<UINT>(g_nAlphaMipLevels), format);
  if (pTexture && !HasAlphaFileExtension(descriptor.m_strName)) AlphaFromColour(pTexture, false);
  return pTexture;
}

IDirect3DTexture9* LightMap::LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                         const LoadDescriptor& descriptor) {
  const D3DFORMAT format =
      Extension(descriptor.m_strName) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightTextureFormat(pDevice);
  return LoadTextureFromMemory(pDevice, pData, size, descriptor, static_cast<UINT>(g_nLightMapMipLevels),
                               format);
}

// ---- Combined diffuse and alpha ----

void DiffuseAlphaMap::LoadCombined(const ScenePack::TextureMap& alphaMessage, const TextureImageIndex& images,
                                   Scene* pScene, DiffuseMap* pDiffuse) {
  if (!pDiffuse) {
    Load(alphaMessage, images, pScene, std::string());
    return;
  }
  // The cache key names both files, so another pairing of the same alpha loads anew.
  Load(alphaMessage, images, pScene, pDiffuse->GetName());
  // A texture that the scene already held went through this step when it was first loaded under
  // the same key, so it is not combined again.
  if (m_bFreshlyLoaded) CombineWithDiffuse(pDiffuse);
}

// Pairs the textures by position and hands each pair to CopyTextureLevels, the map's own texture
// first. Lists of unequal length are left alone, since their positions wouldn't match. A refused
// pair is logged and the loop goes on.
void DiffuseAlphaMap::CombineWithDiffuse(DiffuseMap* pDiffuse) {
  const std::vector<IDirect3DTexture9*>& diffuse = pDiffuse->GetTextures();
  if (m_Textures.empty() || m_Textures.size() != diffuse.size()) return;
  for (size_t i = 0; i < m_Textures.size(); ++i) {
    IDirect3DTexture9* pOwn = m_Textures[i];
    IDirect3DTexture9* pOther = diffuse[i];
    if (!pOwn || !pOther || CopyTextureLevels(pOwn, pOther)) continue;
    LogPrintf(GetMainLog(), "Can't combine two textures: '%s' and '%s'. ", m_strName.c_str(),
              pDiffuse->GetName().c_str());
    const DWORD ownLevels = pOwn->GetLevelCount(), otherLevels = pOther->GetLevelCount();
    if (ownLevels != otherLevels)
      LogPrintf(GetMainLog(), "There are have different mipmap levels: %u and %u. ", static_cast<unsigned>(ownLevels),
                static_cast<unsigned>(otherLevels));
    D3DSURFACE_DESC own{}, other{};
    pOwn->GetLevelDesc(0, &own);
    pOther->GetLevelDesc(0, &other);
    if (own.Width != other.Width || own.Height != other.Height)
      LogPrintf(GetMainLog(), "There are have different sizes: (%u, %u) and (%u, %u).", own.Width, own.Height,
                other.Width, other.Height);
    LogPrintf(GetMainLog(), "\n");
  }
}

// ---- Environment maps ----

EnvironmentMap::EnvironmentMap(const EnvironmentMap& other)
    : Map(other), m_pCube(other.m_pCube), m_bCubeComplete(other.m_bCubeComplete) {}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other) {
  if (this == &other) return *this;
  Map::operator=(other);
  m_pCube = other.m_pCube;
  m_bCubeComplete = other.m_bCubeComplete;
  return *this;
}

EnvironmentMap::~EnvironmentMap() = default;

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* pCube) {
  m_pCube = ComRef<IDirect3DCubeTexture9>(pCube);
  m_bChanged = true;
}

// Switches the map to the cube stored under its own name, if there is one. Marking it complete
// keeps LoadTexture from filling faces of a cube that other maps may use too.
bool EnvironmentMap::TakeSharedCube() {
  IDirect3DCubeTexture9* pShared = FindSharedEnvironmentTexture(m_strName);
  if (!pShared) return false;
  if (pShared != m_pCube.Get()) SetCubeTexture(pShared);
  m_bCubeComplete = true;
  return true;
}

// Makes a cube from one DDS file, or from face pictures that arrive one per call. Only the 2D
// texture made from the first name is returned. A cube stays in m_pCube, which keeps it out of
// m_Textures and the scene's textures.
IDirect3DTexture9* EnvironmentMap::LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                               const LoadDescriptor& descriptor) {
  const size_t dot = descriptor.m_strName.rfind('.');
  std::string ext = dot == std::string::npos ? descriptor.m_strName : descriptor.m_strName.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if (ext == "DDS") {
    // A second map of the same name takes the cube made by the first instead of loading it again.
    if (TakeSharedCube()) return nullptr;
    IDirect3DCubeTexture9* pCube = nullptr;
    const HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(pDevice, pData, size, &pCube);
    if (FAILED(hr) || !pCube) {
      LogPrintf(GetMainLog(), "Error creating EnvironmentMap %s: %s\n", descriptor.m_strName.c_str(),
                DXGetErrorString(hr));
      return nullptr;
    }
    m_pCube.Attach(pCube);
    if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
      pManager->AddLoadedTextureMemory(static_cast<int>(GetCubeTextureMemorySize(pCube)));
    CResourceManager::Instance()->AddTexture(descriptor.m_strName.c_str(), pCube);
    ShareCube(m_strName, pCube, true);
    m_bChanged = true;
    return nullptr;
  }
  if (m_bCubeComplete) return nullptr;

  // With more than six names the first is a picture of its own and the faces follow: of 7 names,
  // index 3 is face 2, positive Y. With six or fewer, name and face numbers agree, and index 3 is
  // face 3, negative Y.
  const uint32_t faceOffset = descriptor.m_nNameCount > 6 ? 1 : 0;
  const D3DFORMAT format = ChooseOpaqueTextureFormat(pDevice);
  IDirect3DTexture9* pTexture = nullptr;
  if (descriptor.m_nIndex == 0) {
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        pDevice, pData, size, descriptor.m_nWidth, descriptor.m_nHeight, 1, 0, format, D3DPOOL_MANAGED,
        g_nTextureLoadFilter, D3DX_DEFAULT, 0, nullptr, nullptr, &pTexture);
    if (FAILED(hr) || !pTexture) {
      LogSourceLine(1095);
      LogPrintf(GetMainLog(), "Error creating EnvironmentMap %s: %s\n", descriptor.m_strName.c_str(),
                DXGetErrorString(hr));
      pTexture = nullptr;
    } else {
      CountLoadedTexture(pTexture, descriptor.m_strName);
    }
    if (faceOffset == 1) return pTexture;
  }

  if (!m_pCube) {
    IDirect3DCubeTexture9* pCube = nullptr;
    const HRESULT hr = D3DXCreateCubeTexture(pDevice, descriptor.m_nWidth, 1, 0, format, D3DPOOL_MANAGED, &pCube);
    if (FAILED(hr) || !pCube) {
      LogPrintf(GetMainLog(), "Warning: Can't create cube environment map!\n");
      // Marked complete although there is no cube, so the names that follow return at once instead
      // of trying and failing again.
      m_bCubeComplete = true;
      // The map falls back to its 2D texture as a sphere map.
      return pTexture;
    }
    m_pCube.Attach(pCube);
    if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance())
      pManager->AddCreatedTextureMemory(static_cast<int>(GetCubeTextureMemorySize(pCube)));
    CResourceManager::Instance()->AddTexture(m_strName.c_str(), pCube);
    m_bChanged = true;
  }

  if (descriptor.m_nIndex < faceOffset) return pTexture;
  const uint32_t face = descriptor.m_nIndex - faceOffset;
  if (face > D3DCUBEMAP_FACE_NEGATIVE_Z) return pTexture;
  ComRef<IDirect3DSurface9> pSurface;
  HRESULT hr = m_pCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, pSurface.Out());
  if (SUCCEEDED(hr))
    hr = D3DXLoadSurfaceFromFileInMemory(pSurface.Get(), nullptr, nullptr, pData, size, nullptr, D3DX_DEFAULT, 0,
                                         nullptr);
  if (FAILED(hr)) {
    LogSourceLine(1121);
    LogPrintf(GetMainLog(), "Error: %s\n", DXGetErrorString(hr));
  }
  pSurface.Reset();
  // Negative Z has the highest face number, so the names before it have had their turn by now.
  // Sharing waits until here so that no other map takes a half-filled cube.
  if (face == D3DCUBEMAP_FACE_NEGATIVE_Z) {
    m_bCubeComplete = true;
    ShareCube(m_strName, m_pCube.Get(), false);
  }
  return pTexture;
}

// The base call still advances the animation state, but the matrix it makes is replaced, except
// when there is a cube and no camera.
void EnvironmentMap::UpdateTransform() {
  Map::UpdateTransform();
  if (!m_pCube) {
    m_mTexture = SphereMapMatrix();
    return;
  }
  if (!g_pEnvironmentCamera) return;
  D3DXMATRIX inverse;
  // The device delivers the reflection vector in camera space, and the inverse view matrix turns
  // it back to world space. It is a direction, so the translation is cleared; otherwise the
  // reflection would shift with the camera's position.
  D3DXMatrixInverse(&inverse, nullptr, &g_pEnvironmentCamera->GetView());
  inverse._41 = inverse._42 = inverse._43 = 0.f;
  D3DXMATRIX rotation, flip;
  // The quarter turn takes (x, y, z) to (x, z, -y), and the flip makes that (x, z, y). World z
  // thus becomes the cube's y: the direction (0, 0, 1) reads the positive Y face.
  D3DXMatrixRotationX(&rotation, -D3DX_PI / 2.f);
  D3DXMatrixScaling(&flip, 1.f, 1.f, -1.f);
  m_mTexture = inverse * rotation * flip;
  m_bChanged = true;
}

DWORD EnvironmentMap::GetTexCoordIndex() {
  return m_pCube ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() { return m_pCube ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2; }

// The cube wins over the 2D texture. Without one the first texture is shown, whatever the frame
// rate or fixed frame says.
IDirect3DBaseTexture9* EnvironmentMap::GetTexture() {
  if (m_pCube) return m_pCube.Get();
  return m_Textures.empty() ? nullptr : m_Textures.front();
}

void EnvironmentMap::SetCamera(Camera* pCamera) { g_pEnvironmentCamera = pCamera; }
Camera* EnvironmentMap::GetCamera() { return g_pEnvironmentCamera; }

// ---- Projection maps ----

void ProjectionMap::UpdateTransform() {
  Map::UpdateTransform();
  if (!g_pProjectorCamera || !g_pViewerCamera) return;
  g_pProjectorCamera->UpdateViewMatrix();
  g_pViewerCamera->UpdateViewMatrix();
  // The translation comes from this update's base step; without animation the map's own matrix is
  // the plain one. Reading it back from the last result would add it again every frame.
  const bool animated = !m_Textures.empty() && m_bAnimation;
  const float u = animated ? m_mTexture._31 : 0.f, v = animated ? m_mTexture._32 : 0.f;
  // Maps the projector's view space to texture space without a perspective divide: x from minus to
  // plus the half width becomes u 0 to 1. With a half width of 10, x = 10 gives 10 * 0.05 + 0.5 =
  // 1. y is turned over because v runs downwards. Both half sizes are divisors and must not be 0.
  const D3DXMATRIX bias(0.5f / m_fHalfWidth, 0, 0, 0, 0, -0.5f / m_fHalfHeight, 0, 0, 0, 0, 1, 0, u + 0.5f,
                        v + 0.5f, 0, 1);
  D3DXMATRIX inverseViewer;
  D3DXMatrixInverse(&inverseViewer, nullptr, &g_pViewerCamera->GetView());
  m_mTexture = inverseViewer * g_pProjectorCamera->GetView() * bias;
  m_bChanged = true;
}

void ProjectionMap::SetProjectionSize(float fHalfWidth, float fHalfHeight) {
  m_fHalfWidth = fHalfWidth;
  m_fHalfHeight = fHalfHeight;
  m_bChanged = true;
}

void ProjectionMap::SetViewerCamera(Camera* pCamera) { g_pViewerCamera = pCamera; }
Camera* ProjectionMap::GetViewerCamera() { return g_pViewerCamera; }
void ProjectionMap::SetProjectorCamera(Camera* pCamera) { g_pProjectorCamera = pCamera; }
Camera* ProjectionMap::GetProjectorCamera() { return g_pProjectorCamera; }

// ---- Free functions ----

IDirect3DTexture9* LoadTextureFromMemory(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                         const Map::LoadDescriptor& descriptor, UINT mipLevels,
                                         D3DFORMAT format) {
  // Has to live to the end of the function, as pData points into it for both attempts. An empty
  // result from SkipDdsMipLevels means that the data can't be cut, and the full file is loaded.
  std::vector<BYTE> shortened;
  if (descriptor.m_nSkipLevels > 0) {
    shortened = SkipDdsMipLevels(pData, size, descriptor.m_nSkipLevels);
    if (!shortened.empty()) {
      pData = shortened.data();
      size = static_cast<UINT>(shortened.size());
    }
  }
  const auto create = [&](UINT width, UINT height, IDirect3DTexture9** ppTexture) {
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, pData, size, width, height, mipLevels, 0, format,
                                               D3DPOOL_MANAGED, g_nTextureLoadFilter, D3DX_DEFAULT, 0, nullptr,
                                               nullptr, ppTexture);
  };
  IDirect3DTexture9* pTexture = nullptr;
  HRESULT hr = create(descriptor.m_nWidth, descriptor.m_nHeight, &pTexture);
  if (SUCCEEDED(hr) && pTexture) {
    CountLoadedTexture(pTexture, descriptor.m_strName);
    return pTexture;
  }
  pTexture = nullptr;
  LogPrintf(GetMainLog(), "Error loading texture %s: %s\n", descriptor.m_strName.c_str(), DXGetErrorString(hr));
  // Only large textures get a second try at half size: 4096 x 1024 is asked for again as 2048 x
  // 512.
  if (descriptor.m_nWidth >= 2048 || descriptor.m_nHeight >= 2048) {
    hr = create(descriptor.m_nWidth / 2, descriptor.m_nHeight / 2, &pTexture);
    if (SUCCEEDED(hr) && pTexture) {
      CountLoadedTexture(pTexture, descriptor.m_strName);
      LogPrintf(GetMainLog(), "Trying to load half sized texture: %s\n", "SUCCEEDED");
    } else {
      pTexture = nullptr;
      LogPrintf(GetMainLog(), "Trying to load half sized texture: %s\n", "FAILED");
      LogPrintf(GetMainLog(), "Error: %s\n", DXGetErrorString(hr));
    }
  }
  return pTexture;
}

// Cuts the largest levels off a DXT-compressed DDS file by copying the header and the data behind
// them, with height, width and level count rewritten. An empty vector means nothing was cut, and
// the caller keeps its own data. A 1024 x 1024 DXT1 file with count 2 drops 524288 + 131072 bytes
// and then starts at 256 x 256.
std::vector<BYTE> SkipDdsMipLevels(const BYTE* pData, size_t size, uint32_t count) {
  // Four bytes of magic and the 124-byte DDS header. The size is tested first, since the checks
  // after it read up to byte 87.
  constexpr size_t kHeader = 128;
  if (!pData || size <= kHeader || std::memcmp(pData, "DDS ", 4) != 0 || std::memcmp(pData + 84, "DXT", 3) != 0)
    return {};
  uint32_t height = ReadDdsU32(pData + 12), width = ReadDdsU32(pData + 16), mips = ReadDdsU32(pData + 28);
  const bool dxt1 = pData[87] == '1';
  uint64_t skipped = 0;
  for (uint32_t level = 0; level < count && mips > 1; ++level) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    // DXT1 packs 16 pixels into 8 bytes and the other DXT formats pack them into 16, hence half a
    // byte or one byte per pixel.
    skipped += dxt1 ? pixels / 2 : pixels;
    // A header that overstates its levels stops here rather than running past the data.
    if (skipped >= size) return {};
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
    --mips;
  }
  if (skipped == 0 || size - kHeader <= skipped || size - skipped <= kHeader) return {};
  std::vector<BYTE> out(size - skipped);
  std::memcpy(out.data(), pData, kHeader);
  WriteU32(out.data() + 12, height);
  WriteU32(out.data() + 16, width);
  WriteU32(out.data() + 28, mips);
  std::memcpy(out.data() + kHeader, pData + kHeader + skipped, size - kHeader - skipped);
  return out;
}

bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format, bool) {
  // Asked of the device's own Direct3D object each time: nothing of a device outlives it here.
  if (!pDevice) return false;
  ComRef<IDirect3D9> pD3D;
  if (FAILED(pDevice->GetDirect3D(pD3D.Out())) || !pD3D) return false;
  D3DDISPLAYMODE mode{};
  return SUCCEEDED(pD3D->GetAdapterDisplayMode(0, &mode)) &&
         SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* pDevice) {
  if (IsSixteenBitDisplay(pDevice))
    return FirstSupported(pDevice, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8}, false);
  return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4}, false);
}

// Unlike ChooseAlphaTextureFormat, this doesn't fall back to A8R8G8B8 on a 16-bit display.
D3DFORMAT ChooseCombinedTextureFormat(IDirect3DDevice9* pDevice) {
  if (IsSixteenBitDisplay(pDevice)) return FirstSupported(pDevice, {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}, false);
  return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2}, false);
}

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* pDevice) {
  if (IsSixteenBitDisplay(pDevice))
    return FirstSupported(pDevice, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2}, true);
  return FirstSupported(pDevice, {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                        false);
}

D3DFORMAT ChooseLightTextureFormat(IDirect3DDevice9* pDevice) {
  if (IsSixteenBitDisplay(pDevice))
    return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2},
                          true);
  return FirstSupported(pDevice, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}, false);
}

// Tells where each channel sits in a pixel. A bit count of 0 in the result says that the format
// can't be read, and the callers test for it before they lock a level.
PixelFormatMasks GetPixelFormatMasks(D3DFORMAT format) {
  PixelFormatMasks masks;
  const TPixelFormat* pRow = FindPixelFormat(format);
  // Colour formats of whole bytes the pixel helpers read: 8, 16 or 32 bits.
  if (!pRow || pRow->m_bBump || pRow->m_nBlockBytes) return masks;
  const UINT bits = pRow->m_nBitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 32) return masks;
  // A field of 5 bits at shift 10 gives (32 - 1) << 10 = 0x7C00; a field of 0 bits gives an empty
  // mask.
  const auto mask = [](const TPixelField& field) {
    return field.m_nBits ? ((1u << field.m_nBits) - 1u) << field.m_nShift : 0u;
  };
  if (!mask(pRow->m_Red) && !mask(pRow->m_Green) && !mask(pRow->m_Blue) && !mask(pRow->m_Alpha)) return masks;
  masks.m_nBitsPerPixel = bits;
  masks.m_nAlphaMask = mask(pRow->m_Alpha);
  masks.m_nAlphaShift = pRow->m_Alpha.m_nShift;
  masks.m_nRedMask = mask(pRow->m_Red);
  masks.m_nRedShift = pRow->m_Red.m_nShift;
  masks.m_nGreenMask = mask(pRow->m_Green);
  masks.m_nGreenShift = pRow->m_Green.m_nShift;
  masks.m_nBlueMask = mask(pRow->m_Blue);
  masks.m_nBlueShift = pRow->m_Blue.m_nShift;
  return masks;
}

// Writes each pixel's brightness into its alpha, level by level. An unreadable format ends the
// whole run, while a level that can't be locked is skipped. A format without alpha bits has an
// empty mask, so its pixels are written back unchanged.
void AlphaFromColour(IDirect3DTexture9* pTexture, bool bTwoLevel) {
  if (!pTexture) return;
  const DWORD levels = pTexture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc{};
    if (FAILED(pTexture->GetLevelDesc(level, &desc))) break;
    const PixelFormatMasks m = GetPixelFormatMasks(desc.Format);
    if (m.m_nBitsPerPixel == 0) {
      LogSourceLine(482);
      return;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(pTexture->LockRect(level, &locked, nullptr, 0))) {
      LogSourceLine(540);
      continue;
    }
    if (m.m_nBitsPerPixel == 32 || m.m_nBitsPerPixel == 16) {
      const uint32_t bytes = m.m_nBitsPerPixel / 8;
      const uint32_t fullAlpha = m.m_nAlphaMask >> m.m_nAlphaShift;
      for (UINT y = 0; y < desc.Height; ++y) {
        // Rows lie Pitch bytes apart, which may be more than the width times the pixel size.
        BYTE* pRow = static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
        for (UINT x = 0; x < desc.Width; ++x) {
          BYTE* p = pRow + x * bytes;
          const uint32_t pixel = ReadPixel(p, m.m_nBitsPerPixel);
          // Plain average of the raw channel values: in A8R8G8B8, 90, 120 and 60 give 270 / 3 =
          // 90, which becomes the alpha. In two-level mode a grey of 0 to 4 gives alpha 0 and a
          // higher one gives full alpha.
          const uint32_t grey = (((pixel & m.m_nRedMask) >> m.m_nRedShift) +
                                 ((pixel & m.m_nGreenMask) >> m.m_nGreenShift) +
                                 ((pixel & m.m_nBlueMask) >> m.m_nBlueShift)) /
                                3;
          const uint32_t alpha = bTwoLevel ? (grey < 5 ? 0 : fullAlpha) : grey;
          WritePixel(p, m.m_nBitsPerPixel, (pixel & ~m.m_nAlphaMask) | ((alpha << m.m_nAlphaShift) & m.m_nAlphaMask));
        }
      }
    }
    pTexture->UnlockRect(level);
  }
}

// Takes the colour of pSource and leaves the alpha of pDest, for each level of the source. When
// level sizes differ, or pDest has fewer levels, the function ends with the earlier levels already
// changed.
void CopyColourKeepAlpha(const std::string& diffuseName, const std::string& alphaName, IDirect3DTexture9* pDest,
                         IDirect3DTexture9* pSource) {
  if (!pDest || !pSource) return;
  const DWORD levels = pSource->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC source{}, dest{};
    if (FAILED(pSource->GetLevelDesc(level, &source)) || FAILED(pDest->GetLevelDesc(level, &dest))) return;
    if (source.Width != dest.Width || source.Height != dest.Height) {
      LogPrintf(GetMainLog(), "Error: Diffuse and alpha surfaces has not equal size!\n");
      LogPrintf(GetMainLog(), "\tAlpha: %s\n", alphaName.c_str());
      LogPrintf(GetMainLog(), "\tDiffuse: %s\n", diffuseName.c_str());
      return;
    }
    const PixelFormatMasks s = GetPixelFormatMasks(source.Format);
    const PixelFormatMasks d = GetPixelFormatMasks(dest.Format);
    if (s.m_nBitsPerPixel == 0) {
      LogSourceLine(573);
      return;
    }
    if (d.m_nBitsPerPixel == 0) {
      LogSourceLine(580);
      return;
    }
    D3DLOCKED_RECT from{}, to{};
    if (FAILED(pSource->LockRect(level, &from, nullptr, D3DLOCK_READONLY))) {
      LogSourceLine(694);
      continue;
    }
    if (FAILED(pDest->LockRect(level, &to, nullptr, 0))) {
      // The source is locked by now and has to be unlocked before the loop moves on.
      pSource->UnlockRect(level);
      continue;
    }
    // Equal formats have equal masks, so the colour bits can be copied as they are, without
    // rounding.
    const bool same = source.Format == dest.Format;
    const uint32_t colourMask = d.m_nRedMask | d.m_nGreenMask | d.m_nBlueMask;
    // A channel the source lacks reads 0; one the destination lacks is dropped.
    const auto rescale = [](uint32_t pixel, uint32_t sMask, uint32_t sShift, uint32_t dMask, uint32_t dShift) {
      const uint32_t sMax = sMask >> sShift, dMax = dMask >> dShift;
      if (!sMax || !dMax) return 0u;
      const uint32_t value = (pixel & sMask) >> sShift;
      // Scales by the largest value of each side: 16 of 31 becomes 16 * 255 / 31 = 131 in 8 bits,
      // and 31 becomes 255, so full brightness stays full.
      return ((value * dMax / sMax) << dShift) & dMask;
    };
    for (UINT y = 0; y < dest.Height; ++y) {
      const BYTE* pFrom = static_cast<const BYTE*>(from.pBits) + static_cast<size_t>(y) * from.Pitch;
      BYTE* pTo = static_cast<BYTE*>(to.pBits) + static_cast<size_t>(y) * to.Pitch;
      for (UINT x = 0; x < dest.Width; ++x) {
        const uint32_t sp = ReadPixel(pFrom + x * (s.m_nBitsPerPixel / 8), s.m_nBitsPerPixel);
        BYTE* p = pTo + x * (d.m_nBitsPerPixel / 8);
        const uint32_t dp = ReadPixel(p, d.m_nBitsPerPixel);
        uint32_t colour;
        if (same)
          colour = sp & colourMask;
        else
          colour = rescale(sp, s.m_nRedMask, s.m_nRedShift, d.m_nRedMask, d.m_nRedShift) |
                   rescale(sp, s.m_nGreenMask, s.m_nGreenShift, d.m_nGreenMask, d.m_nGreenShift) |
                   rescale(sp, s.m_nBlueMask, s.m_nBlueShift, d.m_nBlueMask, d.m_nBlueShift);
        WritePixel(p, d.m_nBitsPerPixel, (dp & ~colourMask) | colour);
      }
    }
    pDest->UnlockRect(level);
    pSource->UnlockRect(level);
  }
}

// Only the speeds are scaled; rotation centre and texture scale don't depend on time and stay as
// they were.
Map::Animation ScaleAnimationSpeeds(const Map::Animation& animation, float fFactor) {
  Map::Animation scaled = animation;
  scaled.m_fRotationSpeed *= fFactor;
  scaled.m_fScrollU *= fFactor;
  scaled.m_fScrollV *= fFactor;
  return scaled;
}

// Returns the stored pointer without adding a reference, so it holds only while the entry does. A
// caller that keeps the cube needs a reference of its own.
IDirect3DCubeTexture9* FindSharedEnvironmentTexture(const std::string& name) {
  auto it = SharedCubes().find(name);
  return it == SharedCubes().end() ? nullptr : it->second.pCube;
}

// Releases each stored cube through the call that matches how LoadTexture counted it, as loaded or
// as created. The entries are cleared afterwards, so a later search can't return a released cube.
void ReleaseSharedEnvironmentTextures() {
  for (auto& entry : SharedCubes()) {
    if (entry.second.bLoaded)
      CDeviceStateManager::ReleaseLoadedTexture(&entry.second.pCube);
    else
      CDeviceStateManager::ReleaseCreatedTexture(&entry.second.pCube);
  }
  SharedCubes().clear();
}
