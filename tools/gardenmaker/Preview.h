// The built-in garden drawn as the scene program draws it: the garden application loaded from the
// resources and the content on disk, and its own frame (sky box, water, waterfall, leaves, fish,
// sun rays) from one camera of each group at the middle of its flight. The preview pictures and the
// content's picture tests both draw through this.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

#include "Storage.h"

class Camera;
class Scene;

namespace garden {

// A picture read back from the device, row by row.
struct FramePicture {
  UINT width = 0, height = 0;
  std::vector<D3DCOLOR> pixels;
  // 0.299 R + 0.587 G + 0.114 B, 0-255.
  double Luma(size_t i) const;
};

// One flag per pixel of a picture: the pixels a comparison looks at.
using PictureRegion = std::vector<unsigned char>;

// A render target's (or the back buffer's) picture, read back from the device; empty when it could
// not be read. The surface holds 32-bit pixels.
FramePicture ReadBack(IDirect3DDevice9* device, IDirect3DSurface9* surface);
// A picture file (JPEG, PNG, ...) decoded to A8R8G8B8; empty when it cannot be read.
FramePicture ReadPictureFile(IDirect3DDevice9* device, const std::string& path);
// The mean luma of a picture's pixels inside a region (the whole picture when it is empty).
double MeanLuma(const FramePicture& picture, const PictureRegion& region);

// How two pictures of the same size differ inside a region (the whole picture when it is empty): the
// mean absolute luma difference, and the share of pixels whose luma differs by more than a threshold.
struct PictureDifference {
  double meanLuma = 0, share = 0;
  size_t pixels = 0;  // in the region
};
PictureDifference Compare(const FramePicture& a, const FramePicture& b, const PictureRegion& region, double threshold);

// The points of an object's surface that the pixels' centres see, in world units.
struct SurfacePoints {
  PictureRegion covered;
  std::vector<D3DXVECTOR3> points;  // of the covered pixels
};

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

  // One frame through the camera where its flight is at `fraction` (0 to 1) of its time, the camera
  // held there, and the picture read back. `seconds` of scene time pass before the frame; with 0,
  // nothing in the scene moves, so the same picture can be drawn again with other objects hidden
  // and compared. The named objects (and their geometry children) are hidden for this frame only.
  // An empty picture when the camera has no flight or the frame could not be drawn.
  FramePicture DrawFlight(Camera* camera, float fraction, const std::vector<std::string>& hidden = {},
                     float seconds = 0.0f, D3DCOLOR clear = 0xFF000000);
  // The pixels that the named objects' triangles cover through the camera as the last frame drew
  // it, without regard to what stands in front of them; `less` are taken out again.
  PictureRegion ScreenRegion(Camera* camera, const std::vector<std::string>& objects,
                             const std::vector<std::string>& less = {}) const;
  // Where each pixel's centre meets the named object's nearest triangle through the camera as the
  // last frame drew it, without regard to what stands in front of the object.
  SurfacePoints ScreenPoints(Camera* camera, const std::string& object) const;

  Scene* Garden() const;
  Scene* Sky() const;

 private:
  class Application;
  IDirect3DDevice9* m_pDevice;
  std::string m_strResources;
  Storage::CDiskStorage m_Resources, m_Effects, m_Libraries, m_Leaves, m_Water, m_Content;
  std::unique_ptr<Application> m_pGarden;
  bool m_bOwnTimer = false;  // the fixed-step timer was switched on by Load
  Camera* m_pLastCamera = nullptr;  // where DrawFlight drew last
  float m_fLastFraction = -1.0f;
};

// Writes one picture per camera group ("Group01.jpg" ...) of width x height into folder, and all
// nine on one sheet ("Groups.jpg"); PNG instead of JPEG when asked. False when a picture could not
// be drawn or written.
bool WritePreviewPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                          UINT width, UINT height, bool png);

// Writes every camera's picture at the middle of its flight ("Camera01_30c200_01.png" ...), or at
// each of the given percentages of its time ("Camera01_30c200_01_30.png" ...), into folder and
// prints, per picture, the share of near-black pixels (luma below `kNearBlack`) and, where the
// waterfall's sheet covers at least 0.5 % of it, how the picture differs inside the sheet (less its
// foam) from the same one drawn without the sheet.
// With names, only the cameras whose names begin with one of them are drawn; a name that begins
// no camera's name is reported and fails the survey.
bool WriteSurveyPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                         UINT width, UINT height, const std::vector<int>& percents = {},
                         const std::vector<std::string>& names = {});
// Luma (0.299 R + 0.587 G + 0.114 B, 0-255) below which a pixel counts as near black.
constexpr int kNearBlack = 24;
// The share of the picture's pixels whose luma is below kNearBlack; -1 for an empty picture.
double NearBlackShare(const FramePicture& picture);

}  // namespace garden
