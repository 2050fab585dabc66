// The garden maker's outputs: the garden archive, the fish archive, the two sky boxes, the water's
// environment cube and its bump map. Each writer fills an archive or returns a file's bytes.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>

#include "ScenePackBuilder.h"

namespace garden {

// Images and materials of one archive under construction. D3DX writes each image to workPath
// (read back and removed at once).
class ArchiveContent {
 public:
  ArchiveContent(IDirect3DDevice9* device, ScenePack::Scene* scene, std::string workPath)
      : m_pDevice(device), m_pScene(scene), m_WorkPath(std::move(workPath)) {}

  // A DDS image entry (full mip chain) or a TGA entry; false when D3DX could not write it.
  bool AddDds(const std::string& name, const scenepack::Picture& picture, D3DFORMAT format);
  // A DXT5 entry for alpha-tested cards: its mip levels keep the share of texels that pass alphaRef.
  bool AddAlphaTested(const std::string& name, const scenepack::Picture& picture, int alphaRef);
  bool AddTga(const std::string& name, const scenepack::Picture& picture);
  // A material of the given colours and alpha reference, one-sided unless twoSided.
  ScenePack::Material* AddMaterial(const std::string& name, float grey, int alphaRef, bool twoSided);
  // A map of an image added before: its size becomes the map's width and height.
  void AddMap(ScenePack::Material* material, const std::string& typeName, const std::string& image, int channel,
              int addressModes);
  bool Failed() const { return m_bFailed; }

 private:
  bool AddImage(const std::string& name, const scenepack::Picture& picture, const std::string& bytes);
  void Fail(const std::string& what);

  IDirect3DDevice9* m_pDevice;
  ScenePack::Scene* m_pScene;
  std::string m_WorkPath;
  std::map<std::string, std::pair<UINT, UINT>> m_Sizes;
  bool m_bFailed = false;
};

// Clamp in U and V (code 2 in bits 2-3 and 4-5).
constexpr int kClamp = 40;

ScenePack::Scene MakeGardenArchive(IDirect3DDevice9* device, const std::string& workPath, bool* ok);
ScenePack::Scene MakeFishArchive(IDirect3DDevice9* device, const std::string& workPath, bool* ok);
// The sky box "Skybox01" showing the panorama (its image named after the panorama's width).
ScenePack::Scene MakeSkyboxArchive(IDirect3DDevice9* device, const scenepack::Picture& panorama,
                                   const std::string& workPath, bool* ok);
std::string MakeEnvironmentCube(IDirect3DDevice9* device, const std::string& workPath);
std::string MakeWaterBump(IDirect3DDevice9* device, const std::string& workPath);

// One ambient colour for every archive: full white, excluding nothing.
void SetWhiteAmbient(ScenePack::Scene* scene);
// The direction towards the sun (z up), the same for the light, the sky and the light maps.
D3DXVECTOR3 SunDirection();

}  // namespace garden
