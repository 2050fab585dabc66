// The built-in garden drawn as people first see it: the 2048 sky box without depth writes, then the
// garden through Scene::Render and its sun rays, from one camera of each group at the middle of its
// flight. The
// preview pictures and the content's picture tests both draw through this.
#pragma once

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

#include "Storage.h"

class Camera;
class RenderQueueObjectPart;
class Scene;

namespace garden {

class GardenPreview {
 public:
  static constexpr int kGroups = 9;

  // Effect documents and their libraries are read from resourceDir ("effects", "lua"), the archives
  // from contentDir, through the main storage. The device-state manager must hold the device.
  GardenPreview(IDirect3DDevice9* device, const std::string& resourceDir, const std::string& contentDir);
  ~GardenPreview();
  GardenPreview(const GardenPreview&) = delete;
  GardenPreview& operator=(const GardenPreview&) = delete;

  // Loads "Skybox2048.sss" and "vellingarden.SSS"; false when either has no objects.
  bool Load();
  // The first camera of a group (1 to 9), or null.
  Camera* GroupCamera(int group) const;
  // Puts the group's camera at its middle key with the garden's planes and the aspect of the
  // viewport, clears to `clear` and draws the sky box, the garden and its rays into the current target.
  bool Draw(int group, D3DCOLOR clear);

  Scene* Garden() const { return m_pGarden.get(); }
  Scene* Sky() const { return m_pSky.get(); }

 private:
  IDirect3DDevice9* m_pDevice;
  Storage::CDiskStorage m_Effects, m_Libraries, m_Content;
  std::unique_ptr<Scene> m_pSky, m_pGarden;
  std::vector<RenderQueueObjectPart*> m_Rays;  // the sun rays' parts, drawn after the garden
  static constexpr uint8_t kRayOpacity = 102;  // the garden's tuned maximum opacity, 0.4
};

// Writes one picture per camera group ("Group01.jpg" ...) of width x height into folder, and all
// nine on one sheet ("Groups.jpg"); PNG instead of JPEG when asked. False when a picture could not
// be drawn or written.
bool WritePreviewPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                          UINT width, UINT height, bool png);

}  // namespace garden
