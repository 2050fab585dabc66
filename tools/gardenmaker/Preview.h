// The built-in garden drawn as the scene program draws it: the garden application loaded from the
// resources and the content on disk, and its own frame (sky box, water, waterfall, leaves, fish,
// sun rays) from one camera of each group at the middle of its flight. The preview pictures and the
// content's picture tests both draw through this.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

#include "Storage.h"

class Camera;
class Scene;

namespace garden {

class GardenPreview {
 public:
  static constexpr int kGroups = 9;

  // Effect documents, their libraries, the water's and leaves' files and the tuning file are read
  // from resourceDir, the archives from contentDir, through the main storage. The device-state
  // manager must hold the device.
  GardenPreview(IDirect3DDevice9* device, const std::string& resourceDir, const std::string& contentDir);
  ~GardenPreview();
  GardenPreview(const GardenPreview&) = delete;
  GardenPreview& operator=(const GardenPreview&) = delete;

  // Loads the garden as the program does at the highest graphics quality; false when the garden or
  // its sky box has no objects.
  bool Load();
  // The first camera of a group (1 to 9), or null.
  Camera* GroupCamera(int group) const;
  // Every camera of the garden, by name.
  std::vector<Camera*> Cameras() const;
  // Puts the group's camera at its middle key with the aspect of the viewport, clears to `clear` and
  // draws one frame of the garden into the current target, 0.04 s of scene time after the last.
  bool Draw(int group, D3DCOLOR clear);
  // The same through any camera.
  bool Draw(Camera* camera, D3DCOLOR clear);

  Scene* Garden() const;
  Scene* Sky() const;

 private:
  class Application;
  IDirect3DDevice9* m_pDevice;
  std::string m_strResources;
  Storage::CDiskStorage m_Resources, m_Effects, m_Libraries, m_Leaves, m_Water, m_Content;
  std::unique_ptr<Application> m_pGarden;
};

// Writes one picture per camera group ("Group01.jpg" ...) of width x height into folder, and all
// nine on one sheet ("Groups.jpg"); PNG instead of JPEG when asked. False when a picture could not
// be drawn or written.
bool WritePreviewPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                          UINT width, UINT height, bool png);

// Writes every camera's picture at the middle of its flight ("Camera01_30c200_01.png" ...) into
// folder and prints, per camera, the share of near-black pixels (luma below `kNearBlack`).
bool WriteSurveyPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                         UINT width, UINT height);
// Luma (0.299 R + 0.587 G + 0.114 B, 0-255) below which a pixel counts as near black.
constexpr int kNearBlack = 24;

}  // namespace garden
