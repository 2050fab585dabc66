// Texture maps of materials: one texture slot each (one texture or several played as frames), how
// it is addressed, which texture coordinates it uses and how they are transformed. The classes
// differ in how file bytes become a texture (pixel format, alpha, cube maps) and in their matrix.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ComRef.h"
#include "Timer.h"

namespace ScenePack {
class TextureMap;
class TextureImage;
}  // namespace ScenePack

class Camera;
class Scene;

// The archive's images by name, which the maps look their texture names up in.
typedef std::map<std::string, const ScenePack::TextureImage*> TextureImageIndex;

class Map {
 public:
  // Asked for the size of each texture before a map creates it; may change both numbers.
  class CTextureSizeModifier {
   public:
    virtual ~CTextureSizeModifier() = default;
    virtual void ModifySize(const std::string& strName, uint32_t* pWidth, uint32_t* pHeight) = 0;
  };

  // What LoadTexture is to make: width and height 0 let the file decide.
  struct LoadDescriptor {
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    std::string m_strName;  // without the load prefix
    uint32_t m_nNameCount = 1;
    uint32_t m_nIndex = 0;
    uint32_t m_nSkipLevels = 0;  // DXT mip levels to drop from the file
  };

  // Rotation speed in radians per second about the centre, scroll speeds in widths per second.
  struct Animation {
    float m_fRotationSpeed = 0.f;
    float m_fCenterU = 0.f;
    float m_fCenterV = 0.f;
    float m_fScrollU = 0.f;
    float m_fScrollV = 0.f;
    float m_fScaleU = 1.f;
    float m_fScaleV = 1.f;
  };

  // Stored and copied with the map; nothing reads them.
  struct Noise {
    float m_Values[4] = {};
    float m_First[3] = {};
    float m_Second[3] = {};
    uint32_t m_nFlags = 0;
  };

  Map();
  Map(const Map&) = default;
  Map& operator=(const Map&) = default;

  // Loads the map from an archive message. Textures come from the scene's cache, else from the
  // archive's images, else from the main storage; new ones go into the cache.
  void Load(const ScenePack::TextureMap& message, const TextureImageIndex& images, Scene* pScene,
            const std::string& prefix);

  virtual void UpdateTransform();
  // Makes one texture from file bytes; null on failure (logged).
  virtual IDirect3DTexture9* LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                         const LoadDescriptor& descriptor) = 0;
  virtual int GetType() = 0;
  virtual int GetFrameIndex();
  virtual void SetFrameRate(float fFramesPerSecond);
  virtual void SetFrameTime(float fSeconds);
  virtual void SetAnimation(const Animation& animation, float fStartTime);
  virtual Animation GetAnimation();
  virtual void SetNoise(const Noise& noise);
  virtual void AddTexture(IDirect3DTexture9* pTexture);
  virtual DWORD GetTexCoordIndex();
  virtual ~Map() = default;
  virtual DWORD GetTransformFlags();
  // The texture of the current frame; null when the frame is outside the list.
  virtual IDirect3DBaseTexture9* GetTexture();

  // True while frames play; otherwise the changed flag, which reading clears.
  bool IsChanged();

  // Marks the map changed, so the material writes the index into its technique again.
  void SetTexCoordIndex(uint16_t index) {
    m_nTexCoordIndex = index;
    m_bChanged = true;
  }
  void ChangeFrameRate(float fFramesPerSecond);
  void SetOffset(float u, float v);
  void SetScale(float u, float v);
  void SetAddressModes(D3DTEXTUREADDRESS u, D3DTEXTUREADDRESS v);
  // -1 animates again.
  void SetFixedFrame(int nIndex);
  void ClearTextures();

  const std::string& GetName() const { return m_strName; }
  const std::vector<IDirect3DTexture9*>& GetTextures() const { return m_Textures; }
  uint16_t GetAddressModeBits() const { return m_nAddressModes; }
  D3DTEXTUREADDRESS GetAddressU() const { return m_AddressU; }
  D3DTEXTUREADDRESS GetAddressV() const { return m_AddressV; }
  const D3DXMATRIX& GetMatrix() const { return m_mTexture; }
  bool IsFreshlyLoaded() const { return m_bFreshlyLoaded; }
  float GetFrameRate() const { return m_fFrameRate; }
  const Noise& GetNoise() const { return m_Noise; }
  bool IsNoiseOn() const { return m_bNoise; }

  // Process-wide settings: the size hook (null removes it) and the D3DX load filter.
  static void SetTextureSizeModifier(CTextureSizeModifier* pModifier);
  static DWORD SetLoadFilter(DWORD filter);

 protected:
  std::string m_strName;
  uint16_t m_nTexCoordIndex = 0;
  std::vector<IDirect3DTexture9*> m_Textures;
  CLocalTimer m_FrameTimer;
  float m_fFrameRate = 0.f;
  uint16_t m_nAddressModes = 0;
  D3DTEXTUREADDRESS m_AddressU = D3DTADDRESS_WRAP;
  D3DTEXTUREADDRESS m_AddressV = D3DTADDRESS_WRAP;
  CLocalTimer m_AnimationTimer;
  bool m_bAnimation = false;
  bool m_bNoise = false;
  Animation m_Animation;
  Noise m_Noise;
  // Angle, centre u and v, scroll u and v, scale u and v.
  float m_AnimationState[7] = {0, 0, 0, 0, 0, 1, 1};
  float m_BaseOffset[2] = {0, 0};
  float m_BaseScale[2] = {1, 1};
  D3DXMATRIX m_mTexture;
  bool m_bFreshlyLoaded = false;
  bool m_bChanged = false;
  float m_fFramePhase = 0.f;
  int32_t m_nFixedFrame = -1;
};

class DiffuseMap : public Map {
 public:
  IDirect3DTexture9* LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                 const LoadDescriptor& descriptor) override;
  int GetType() override { return 0; }
  // Kept for the map's users; the map itself does not use it.
  virtual void SetOpacity(uint8_t opacity) { m_nOpacity = opacity; }
  virtual uint8_t GetOpacity() { return m_nOpacity; }

 protected:
  uint8_t m_nOpacity = 255;
};

class AlphaMap : public Map {
 public:
  IDirect3DTexture9* LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                 const LoadDescriptor& descriptor) override;
  int GetType() override { return m_nType; }

 protected:
  int32_t m_nType = 5;
};

class LightMap : public Map {
 public:
  IDirect3DTexture9* LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                 const LoadDescriptor& descriptor) override;
  int GetType() override { return 6; }
};

// A cube from one DDS cube file or from up to six face pictures, shared by map name; without a
// cube it shows its 2D texture as a sphere map.
class EnvironmentMap : public Map {
 public:
  EnvironmentMap() = default;
  EnvironmentMap(const EnvironmentMap& other);
  EnvironmentMap& operator=(const EnvironmentMap& other);
  ~EnvironmentMap() override;

  void UpdateTransform() override;
  IDirect3DTexture9* LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                 const LoadDescriptor& descriptor) override;
  int GetType() override { return 4; }
  DWORD GetTexCoordIndex() override;
  DWORD GetTransformFlags() override;
  // The cube, else the first texture.
  IDirect3DBaseTexture9* GetTexture() override;

  // Takes a reference to the cube (null drops it).
  void SetCubeTexture(IDirect3DCubeTexture9* pCube);
  IDirect3DCubeTexture9* GetCubeTexture() const { return m_pCube.Get(); }
  bool IsCubeComplete() const { return m_bCubeComplete; }
  // The camera whose view the cube's matrix follows (the scene's current one); may be null.
  static void SetCamera(Camera* pCamera);
  static Camera* GetCamera();

 private:
  friend class Map;
  // The cube of the shared table under the map's name, if any, becomes the map's.
  bool TakeSharedCube();

  ComRef<IDirect3DCubeTexture9> m_pCube;
  bool m_bCubeComplete = false;
};

// Diffuse colour and alpha in one texture.
class DiffuseAlphaMap : public DiffuseMap {
 public:
  IDirect3DTexture9* LoadTexture(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                 const LoadDescriptor& descriptor) override;
  int GetType() override { return 7; }

  // Loads the alpha message under the diffuse map's name and puts the diffuse colours into fresh
  // textures; without a diffuse map it is a plain load.
  void LoadCombined(const ScenePack::TextureMap& alphaMessage, const TextureImageIndex& images,
                    Scene* pScene, DiffuseMap* pDiffuse);
  // Copies the diffuse colours into this map's textures, keeping their alpha.
  void CombineWithDiffuse(DiffuseMap* pDiffuse);
};

// Projects its texture from the projector camera's view onto what the viewer camera sees.
class ProjectionMap : public DiffuseMap {
 public:
  void UpdateTransform() override;
  int GetType() override { return 9; }

  void SetProjectionSize(float fHalfWidth, float fHalfHeight);
  static void SetViewerCamera(Camera* pCamera);
  static Camera* GetViewerCamera();
  static void SetProjectorCamera(Camera* pCamera);
  static Camera* GetProjectorCamera();

 private:
  float m_fHalfWidth = 1024.f;
  float m_fHalfHeight = 768.f;
};

// Bits per pixel and the mask and shift of each channel; 0 bits for the formats the maps do not
// convert.
struct PixelFormatMasks {
  uint32_t m_nBitsPerPixel = 0;
  uint32_t m_nAlphaMask = 0, m_nAlphaShift = 0;
  uint32_t m_nRedMask = 0, m_nRedShift = 0;
  uint32_t m_nGreenMask = 0, m_nGreenShift = 0;
  uint32_t m_nBlueMask = 0, m_nBlueShift = 0;
};

// Creates a managed texture from file bytes with the load filter, counting and registering it; a
// failure at 2048 or more is tried once more at half size.
IDirect3DTexture9* LoadTextureFromMemory(IDirect3DDevice9* pDevice, const BYTE* pData, UINT size,
                                         const Map::LoadDescriptor& descriptor, UINT mipLevels,
                                         D3DFORMAT format);
// A copy of a DXT DDS file without its first `count` levels; empty when the bytes are to be used
// as they are (not a DXT DDS, or too little would remain).
std::vector<BYTE> SkipDdsMipLevels(const BYTE* pData, size_t size, uint32_t count);
// Whether the adapter makes textures of the format in its current display mode; the device's Direct3D
// object is asked at every call (the last argument is kept for the callers and changes nothing).
bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format, bool bQueryAgain);
// The first supported format of each kind's list for the display's depth; D3DFMT_UNKNOWN when none.
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseCombinedTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseLightTextureFormat(IDirect3DDevice9* pDevice);
PixelFormatMasks GetPixelFormatMasks(D3DFORMAT format);
// Alpha of every level from the average of its colour; two-level: 0 below 5, else full.
void AlphaFromColour(IDirect3DTexture9* pTexture, bool bTwoLevel);
// Every level of the destination takes the source's colour and keeps its own alpha.
void CopyColourKeepAlpha(const std::string& diffuseName, const std::string& alphaName,
                         IDirect3DTexture9* pDest, IDirect3DTexture9* pSource);
// The record with rotation and scroll speeds multiplied.
Map::Animation ScaleAnimationSpeeds(const Map::Animation& animation, float fFactor);
// The shared cube of an environment map name, or null; no reference is added.
IDirect3DCubeTexture9* FindSharedEnvironmentTexture(const std::string& name);
// Lets go of the shared cubes (before the device goes).
void ReleaseSharedEnvironmentTextures();

// The installed size modifier; none at start.
extern Map::CTextureSizeModifier* g_pTextureSizeModifier;
// The D3DX filter of texture loads; D3DX_FILTER_TRIANGLE at start.
extern DWORD g_nTextureLoadFilter;
// Mip levels with which diffuse, light-map, combined diffuse-alpha and alpha loads create their
// textures; 1 at start.
extern int32_t g_nDiffuseMipLevels;
extern int32_t g_nLightMapMipLevels;
extern int32_t g_nDiffuseAlphaMipLevels;
extern int32_t g_nAlphaMipLevels;

// The texture-load options of the loads made while it lives: one mip-level count for every kind of
// load, and the size modifier (null: full size). The options before come back when it goes.
class CTextureLoadOptions {
 public:
  CTextureLoadOptions(int32_t mipLevels, Map::CTextureSizeModifier* pSizeModifier);
  ~CTextureLoadOptions();
  CTextureLoadOptions(const CTextureLoadOptions&) = delete;
  CTextureLoadOptions& operator=(const CTextureLoadOptions&) = delete;

 private:
  int32_t m_savedMipLevels[4];
  Map::CTextureSizeModifier* m_pSavedSizeModifier;
};
