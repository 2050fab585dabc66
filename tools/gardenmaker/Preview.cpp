/*
 * Loads the garden application onto a Direct3D device, draws frames of it at a controlled scene
 * time, reads them back and measures them. WithPreview makes the device, builds and loads a
 * GardenPreview on it and hands both to a callback that writes the pictures. The preview's
 * Application draws the frame, and the global timer's speed decides how much scene time that frame
 * takes. Two frames of the same moment, one with objects hidden, can be compared inside a region
 * rasterized here from the objects' triangles. The preview has to be gone before the device is
 * released.
 */
#include "Preview.h"

#include <d3dx9.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "BufferManager.h"
#include "Camera.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene.h"
#include "Timer.h"
#include "ToolDevice.h"
#include "VellinGarden.h"

namespace garden {

namespace {

// The scene time of one preview frame, as the program's testing mode steps it.
constexpr float kFrameStep = 0.04f;

}  // namespace

// The weights add up to 1, so white gives 255; alpha takes no part. For 0xFFFF8000 the result is
// 0.299 * 255 + 0.587 * 128 = 151.4. The index is not checked and must be below pixels.size().
double FramePicture::Luma(size_t i) const {
  const D3DCOLOR c = pixels[i];
  return 0.299 * double(c >> 16 & 0xFF) + 0.587 * double(c >> 8 & 0xFF) + 0.114 * double(c & 0xFF);
}

namespace {

// The pixels of a lockable 32-bit surface.
FramePicture Pixels(IDirect3DSurface9* surface) {
  FramePicture picture;
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked;
  // When the lock fails there is nothing to unlock, and the empty picture tells the caller so.
  if (FAILED(surface->GetDesc(&desc)) || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return picture;
  picture.width = desc.Width;
  picture.height = desc.Height;
  picture.pixels.reserve(size_t(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    // Pitch counts bytes and can be larger than width * 4, so the row start is found in bytes and
    // the padding after the last pixel is left out.
    const D3DCOLOR* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
    picture.pixels.insert(picture.pixels.end(), row, row + desc.Width);
  }
  surface->UnlockRect();
  return picture;
}

}  // namespace

// A render target in video memory is copied into a system-memory surface, which can be locked.
// GetRenderTargetData demands the same size and format on both sides, hence the copy is made from
// the surface's own description. The chain stops at the first failure, so copy may still be null
// at the end.
FramePicture ReadBack(IDirect3DDevice9* device, IDirect3DSurface9* surface) {
  FramePicture picture;
  D3DSURFACE_DESC desc{};
  IDirect3DSurface9* copy = nullptr;
  if (SUCCEEDED(surface->GetDesc(&desc)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(surface, copy)))
    picture = Pixels(copy);
  if (copy) copy->Release();
  return picture;
}

// The surface takes the file's own size and the load uses no filter, so one file pixel becomes one
// picture pixel; D3DX converts the file's format to A8R8G8B8 on the way.
FramePicture ReadPictureFile(IDirect3DDevice9* device, const std::string& path) {
  FramePicture picture;
  D3DXIMAGE_INFO info{};
  IDirect3DSurface9* surface = nullptr;
  if (SUCCEEDED(D3DXGetImageInfoFromFileA(path.c_str(), &info)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &surface, nullptr)) &&
      SUCCEEDED(D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path.c_str(), nullptr, D3DX_FILTER_NONE, 0,
                                         nullptr)))
    picture = Pixels(surface);
  if (surface) surface->Release();
  return picture;
}

// Pixels beyond the end of a shorter region are left out rather than read. A region that selects
// nothing gives 0, the same as an all-black picture.
double MeanLuma(const FramePicture& picture, const PictureRegion& region) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    if (region.empty() || (i < region.size() && region[i])) sum += picture.Luma(i), ++count;
  return count ? sum / double(count) : 0.0;
}

PictureDifference Compare(const FramePicture& a, const FramePicture& b, const PictureRegion& region, double threshold) {
  PictureDifference difference;
  // Sizes that do not fit return the zeroed result. Its pixels count of 0 is what tells "nothing
  // compared" from "no difference", so callers that must know the two apart have to look at it.
  if (a.pixels.size() != b.pixels.size() || (!region.empty() && region.size() != a.pixels.size())) return difference;
  double sum = 0;
  size_t over = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (!region.empty() && !region[i]) continue;
    const double d = std::fabs(a.Luma(i) - b.Luma(i));
    sum += d;
    // The comparison is strict: with a threshold of 25, a difference of exactly 25 is not counted.
    over += d > threshold;
    ++difference.pixels;
  }
  if (difference.pixels) {
    difference.meanLuma = sum / double(difference.pixels);
    difference.share = double(over) / double(difference.pixels);
  }
  return difference;
}

// The garden application on the preview's device: loaded as the program loads it, without its
// window, sounds or loading screen, and drawn by its own frame through the camera the preview sets.
class GardenPreview::Application : public CVellinGarden {
 public:
  Application(IDirect3DDevice9* device, const std::string& tuningFile) : CVellinGarden("") {
    // The device is borrowed without an added reference, so the destructor clears the pointer
    // instead of releasing it.
    m_pd3dDevice = device;
    device->GetDeviceCaps(&m_d3dCaps);
    m_Tuning.LoadFromFile(tuningFile, 2);
    m_Tuning.SetChangeHandler(this);
    m_Settings.GetNode("GraphicsQuality") = NodeValue(4);
    m_Settings.GetNode("DisableSound") = NodeValue(1);
    m_Settings.GetNode("DisableMusic") = NodeValue(1);
  }
  ~Application() override {
    // The scene's objects go while the main scene and the device pointer are still in place; the
    // order of these four lines matters.
    DeleteSceneObjects();
    delete m_pMainScene;
    m_pMainScene = nullptr;
    m_pd3dDevice = nullptr;  // the preview's
  }
  // Loading draws no loading screen.
  void OnProgress(uint32_t, uint32_t) override {}

  // Takes the aspect ratio from the viewport set on the device, so the target has to be set up
  // before loading. Success needs both the main scene and the sky scene to exist and to hold
  // objects; the null tests come first because the later ones dereference the scenes.
  bool Load() {
    D3DVIEWPORT9 viewport{};
    m_pd3dDevice->GetViewport(&viewport);
    m_fAspectRatio = float(viewport.Width) / float(viewport.Height);
    LoadScene();
    // The camera stays where the preview puts it: no group is chosen in turn.
    GetCameras().Reset();
    return m_pMainScene && Sky() && !m_pMainScene->GetObjects().empty() && !Sky()->GetObjects().empty();
  }
  // Draws one frame and moves the global timer on once, by whatever speed the caller has set. The
  // main scene is used unchecked, so Load must have succeeded. Clearing the target is left to the
  // caller.
  void Draw(Camera* camera) {
    m_pMainScene->SetCamera(camera);
    m_pMainScene->GetRoot()->UpdateHierarchy();  // the camera's new place, before the frame applies it
    GetGlobalTimer()->Update();
    m_pd3dDevice->BeginScene();
    RenderScene();
    m_pd3dDevice->EndScene();
  }
  Scene* Main() const { return m_pMainScene; }
  Scene* Sky() const { return GetSky().GetScene(); }
};

GardenPreview::GardenPreview(IDirect3DDevice9* device, const std::string& resourceDir, const std::string& contentDir)
    : m_pDevice(device), m_strResources(resourceDir) {
  // Each storage gets its root before it is added to the main storage below. They are members
  // registered by address, so the destructor has to take them out again before they die.
  m_Resources.SetRoot(resourceDir.c_str());
  m_Effects.SetRoot((resourceDir + "/effects").c_str());
  m_Libraries.SetRoot((resourceDir + "/lua").c_str());
  m_Leaves.SetRoot((resourceDir + "/leaves").c_str());
  m_Water.SetRoot((resourceDir + "/water").c_str());
  m_Content.SetRoot(contentDir.c_str());
  for (Storage::CDiskStorage* disk : {&m_Resources, &m_Effects, &m_Libraries, &m_Leaves, &m_Water, &m_Content})
    GetMainStorage()->AddStorage(disk, true);
  EffectManager::DestroyInstance();  // a manager made before would not know these documents
  EffectManager::GetInstance(GetMainStorage());
}

GardenPreview::~GardenPreview() {
  // The garden goes first, while the effect and buffer managers and the storages it was loaded
  // through still exist. The managers follow, then the storages.
  m_pGarden.reset();
  EffectManager::DestroyInstance();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  Material::ResetMapTypeFilter();
  for (Storage::CDiskStorage* disk : {&m_Resources, &m_Effects, &m_Libraries, &m_Leaves, &m_Water, &m_Content})
    GetMainStorage()->RemoveStorage(disk);
  // A timer that was already in fixed-step mode before Load belongs to someone else and is left
  // running.
  if (m_bOwnTimer) ResetGlobalTimers();
}

bool GardenPreview::Load() {
  // Frames of a fixed step, so that a frame can hold the scene's time.
  m_bOwnTimer = m_bOwnTimer || !IsDebugTimer();
  EnableDebugTimer();
  GetGlobalTimer()->SetSpeed(kFrameStep);
  m_pGarden = std::make_unique<Application>(m_pDevice, m_strResources + "/ControlFile.txt");
  // The seed is set right before the scene loads, so random numbers drawn earlier in the process
  // do not change the garden.
  std::srand(1);  // the same fish, leaves and rays in every run
  return m_pGarden->Load();
}

Scene* GardenPreview::Garden() const { return m_pGarden ? m_pGarden->Main() : nullptr; }
Scene* GardenPreview::Sky() const { return m_pGarden ? m_pGarden->Sky() : nullptr; }

// Group 1 gives the prefix "Camera01_", which matches "Camera01_30c200_01". Searching backwards
// from position 0 tests the start of the name alone. As the map is ordered by name, the camera
// returned is the group's first by name.
Camera* GardenPreview::GroupCamera(int group) const {
  Scene* garden = Garden();
  if (!garden) return nullptr;
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "Camera%02d_", group);
  for (const auto& entry : garden->GetObjects())
    if (entry.second && entry.second->GetType() == Object::kCamera && entry.first.rfind(prefix, 0) == 0)
      return static_cast<Camera*>(entry.second);
  return nullptr;
}

std::vector<Camera*> GardenPreview::Cameras() const {
  std::vector<Camera*> cameras;
  if (Scene* garden = Garden())
    for (const auto& entry : garden->GetObjects())  // the map keeps them by name
      if (entry.second && entry.second->GetType() == Object::kCamera) cameras.push_back(static_cast<Camera*>(entry.second));
  return cameras;
}

bool GardenPreview::Draw(int group, D3DCOLOR clear) { return Draw(GroupCamera(group), clear); }

bool GardenPreview::Draw(Camera* camera, D3DCOLOR clear) {
  if (!camera || camera->GetKeyMatrices().empty()) return false;
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  // The middle key is at size / 2: index 2 for five keys and also for four. The camera is placed
  // there directly, without running its flight.
  camera->SetTransform(camera->GetKeyMatrices()[camera->GetKeyMatrices().size() / 2]);
  camera->SetAspectRatio(float(viewport.Width) / float(viewport.Height));
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
  m_pGarden->Draw(camera);
  // This frame moved the camera away from where DrawFlight may have left it, so the next
  // DrawFlight has to draw its settling frame again, even for the same camera and fraction.
  m_pLastCamera = nullptr;
  return true;
}

FramePicture GardenPreview::DrawFlight(Camera* camera, float fraction, const std::vector<std::string>& hidden,
                                  float seconds, D3DCOLOR clear) {
  // An end that is not after the start is refused here, so the flight's length below is positive
  // and the unsigned subtraction cannot wrap.
  if (!m_pGarden || !camera || !camera->IsAnimated() || camera->GetAnimTimeEnd() <= camera->GetAnimTimeStart())
    return {};
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  // The flight started at the fraction's time and standing still there.
  const unsigned start = unsigned(camera->GetAnimTimeStart()), end = unsigned(camera->GetAnimTimeEnd());
  // The fraction is kept just under 1 so that the offset stays short of the flight's end. For a
  // flight from 0 to 4000, a fraction of 0.5 gives 2000 and a fraction of 1 gives 3999.6.
  const float offset = std::clamp(fraction, 0.0f, 0.9999f) * float(end - start);
  camera->StartAnimation(start, end, 0.0f, -1, true, false, offset);
  camera->SetAspectRatio(float(viewport.Width) / float(viewport.Height));

  std::vector<GeomObject*> shown;
  for (const std::string& name : hidden) {
    GeomObject* object = Garden()->GetGeomObject(name);
    // Objects that were already hidden are not remembered, so restoring after the frame does not
    // make them appear.
    if (object && object->IsVisible()) {
      object->SetVisible(false, true);
      shown.push_back(object);
    }
  }
  CTimer* timer = GetGlobalTimer();
  // Some of the frame's steps see the camera as the frame before left it: a camera put in a new
  // place draws one frame there first, the scene's time held.
  if (camera != m_pLastCamera || fraction != m_fLastFraction) {
    timer->SetSpeed(0.0f);
    m_pGarden->Draw(camera);
    m_pLastCamera = camera;
    m_fLastFraction = fraction;
  }
  // The speed is how far the timer moves in the one Update of the next frame. It goes back to
  // kFrameStep afterwards, because Draw uses the speed as it finds it.
  timer->SetSpeed(seconds);
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
  m_pGarden->Draw(camera);
  timer->SetSpeed(kFrameStep);
  for (GeomObject* object : shown) object->SetVisible(true, true);
  FramePicture picture;
  IDirect3DSurface9* back = nullptr;
  // GetBackBuffer adds a reference, so the surface is released after reading. If it cannot be had,
  // the returned picture stays empty.
  if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    picture = ReadBack(m_pDevice, back);
    back->Release();
  }
  return picture;
}

namespace {

// Calls visit(pixel, world point, depth) for each pixel whose centre one of the object's triangles
// covers through the view and projection `m`, with the triangle's point there (in world units) and
// its depth (w); triangles are cut at the near plane first.
template <typename F>
void CoverObject(GeomObject* object, const D3DXMATRIX& m, UINT width, UINT height, F visit) {
  // Clip position and world point travel together, so a corner made by the near-plane cut gets
  // both from the same linear step.
  struct Corner {
    D3DXVECTOR4 clip;
    D3DXVECTOR3 world;
  };
  for (unsigned i = 0; i < object->GetMeshCount(); ++i) {
    const Mesh* mesh = object->GetMesh(i);
    std::vector<D3DXVECTOR3> positions(mesh->GetVertexCount());
    // The array is cut to the number CopyVertices returns, and triangles with an index past it are
    // skipped below.
    positions.resize(mesh->CopyVertices(positions.data(), unsigned(positions.size() * sizeof(D3DXVECTOR3)), D3DFVF_XYZ));
    std::vector<Corner> corners(positions.size());
    for (size_t v = 0; v < positions.size(); ++v) {
      D3DXVec3TransformCoord(&corners[v].world, &positions[v], &object->m_mWorld);
      D3DXVec3Transform(&corners[v].clip, &corners[v].world, &m);
    }
    const std::vector<uint16_t>& index = mesh->GetIndexData();
    const size_t count = std::min<size_t>(index.size(), mesh->GetIndexCount());
    // The indices are read as a triangle list, three per triangle; one or two left over at the end
    // are ignored.
    for (size_t t = 0; t + 2 < count; t += 3) {
      if (index[t] >= corners.size() || index[t + 1] >= corners.size() || index[t + 2] >= corners.size()) continue;
      // The part of the triangle in front of the near plane (z >= 0 in clip space).
      std::vector<Corner> polygon;
      const Corner triangle[3] = {corners[index[t]], corners[index[t + 1]], corners[index[t + 2]]};
      // Walks the three edges, keeping corners in front and adding a point where an edge crosses
      // the plane. One corner behind leaves four corners, two behind leave three, and all three
      // behind leave none.
      for (int k = 0; k < 3; ++k) {
        const Corner &a = triangle[k], &b = triangle[(k + 1) % 3];
        if (a.clip.z >= 0) polygon.push_back(a);
        if ((a.clip.z >= 0) != (b.clip.z >= 0)) {
          // The fraction of the way from a to b at which z is 0: with z of 3 at a and -1 at b it
          // is 3 / 4. The two signs differ, so the divisor is not 0.
          const float f = a.clip.z / (a.clip.z - b.clip.z);
          polygon.push_back({a.clip + (b.clip - a.clip) * f, a.world + (b.world - a.world) * f});
        }
      }
      std::vector<D3DXVECTOR2> screen;
      std::vector<const Corner*> kept;
      for (const Corner& p : polygon) {
        // Guards the division by w. Both arrays skip the same corners, so screen[k] and kept[k]
        // stay the same corner; kept points into polygon, which must not change from here on.
        if (p.clip.w <= 1e-6f) continue;
        // Maps -1 to 1 onto the viewport. Clip y points up and rows run down, so y is flipped: y /
        // w = 1 lands on row 0.
        screen.emplace_back((p.clip.x / p.clip.w * 0.5f + 0.5f) * float(width),
                            (0.5f - p.clip.y / p.clip.w * 0.5f) * float(height));
        kept.push_back(&p);
      }
      // The cut polygon is convex, so a fan from its first corner covers it: four corners make the
      // triangles 0-1-2 and 0-2-3.
      for (size_t k = 1; k + 1 < screen.size(); ++k) {
        const D3DXVECTOR2 &a = screen[0], &b = screen[k], &c = screen[k + 1];
        const Corner &ca = *kept[0], &cb = *kept[k], &cc = *kept[k + 1];
        // Twice the triangle's signed area. Dividing u and v by it cancels the sign, so triangles
        // of either winding are covered and none is culled as a back face.
        const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (std::fabs(area) < 1e-9f) continue;
        // The box is clamped to the picture, which keeps the pixel index in range; a triangle
        // wholly outside leaves an empty loop or no covered pixel centre.
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(int(width) - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(int(height) - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            // u is the weight of b, v that of c, and the rest belongs to a. With a (0, 0), b (4,
            // 0) and c (0, 4), pixel (1, 1) has its centre at 1.5, 1.5 and gets u = v = 6 / 16 =
            // 0.375, leaving 0.25 for a.
            const float u = ((px - a.x) * (c.y - a.y) - (c.x - a.x) * (py - a.y)) / area;
            const float v = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / area;
            // Edges count as inside, so a pixel on a shared edge is visited by both triangles.
            // Visitors must cope with several calls for one pixel.
            if (u < 0 || v < 0 || u + v > 1) continue;
            // Across the screen 1/w runs straight; the point follows it.
            const float wa = (1 - u - v) / ca.clip.w, wb = u / cb.clip.w, wc = v / cc.clip.w, sum = wa + wb + wc;
            visit(size_t(y) * width + size_t(x), (ca.world * wa + cb.world * wb + cc.world * wc) / sum, 1.0f / sum);
          }
      }
    }
  }
}

}  // namespace

// Returns one flag per viewport pixel, row by row, so it fits a picture read from a back buffer of
// the same size. Names that match no object are passed over.
PictureRegion GardenPreview::ScreenRegion(Camera* camera, const std::vector<std::string>& objects,
                                          const std::vector<std::string>& less) const {
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  PictureRegion region(size_t(viewport.Width) * viewport.Height, 0);
  if (!camera || !Garden()) return region;
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &camera->GetView(), &camera->GetProjection());
  // The second list has to come after the first: it writes 0 over flags that the first set to 1.
  for (const auto* names : {&objects, &less})
    for (const std::string& name : *names)
      if (GeomObject* object = Garden()->GetGeomObject(name)) {
        const unsigned char value = names == &objects;
        CoverObject(object, m, viewport.Width, viewport.Height,
                    [&](size_t pixel, const D3DXVECTOR3&, float) { region[pixel] = value; });
      }
  return region;
}

// Keeps, per pixel, the visited point with the smallest w. Both arrays have the viewport's size
// even when the object is not found; points of uncovered pixels stay at the origin and mean
// nothing.
SurfacePoints GardenPreview::ScreenPoints(Camera* camera, const std::string& object) const {
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  SurfacePoints surface;
  const size_t pixels = size_t(viewport.Width) * viewport.Height;
  surface.covered.assign(pixels, 0);
  surface.points.assign(pixels, D3DXVECTOR3(0, 0, 0));
  GeomObject* geometry = camera && Garden() ? Garden()->GetGeomObject(object) : nullptr;
  if (!geometry) return surface;
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &camera->GetView(), &camera->GetProjection());
  std::vector<float> depths(pixels, 0.0f);
  CoverObject(geometry, m, viewport.Width, viewport.Height, [&](size_t pixel, const D3DXVECTOR3& point, float depth) {
    // The covered flag is tested first because the depths start at 0, which would otherwise beat
    // every real hit. At equal depth the earlier point stays.
    if (surface.covered[pixel] && depths[pixel] <= depth) return;
    surface.covered[pixel] = 1;
    surface.points[pixel] = point;
    depths[pixel] = depth;
  });
  return surface;
}

namespace {

// A device of width x height with the program's testing-mode clock (frames of 0.04 s), the loaded
// garden on it, and `draw` called with both; false when any of it failed.
template <typename F>
bool WithPreview(const std::string& resourceDir, const std::string& contentDir, UINT width, UINT height, F draw) {
  EnableDebugTimer();
  GetGlobalTimer()->SetSpeed(0.04f);
  IDirect3DDevice9* device = CreateToolDevice(width, height, true);
  if (!device) {
    std::fprintf(stderr, "gardenmaker: no Direct3D device for the preview\n");
    return false;
  }
  CDeviceStateManager::Instance()->SetDevice(device);
  bool ok = true;
  {
    // The inner block ends the preview's life before the state manager and the device go, since
    // its destructor still frees resources made on that device.
    GardenPreview preview(device, resourceDir, contentDir);
    if (!preview.Load()) {
      std::fprintf(stderr, "gardenmaker: the garden or its sky box did not load from %s\n", contentDir.c_str());
      ok = false;
    }
    ok = ok && draw(device, preview);
  }
  CDeviceStateManager::DestroyInstance();
  device->Release();
  return ok;
}

}  // namespace

double NearBlackShare(const FramePicture& picture) {
  size_t dark = 0;
  // Strictly below the limit: a grey of 23 counts as dark, one of 24 does not.
  for (size_t i = 0; i < picture.pixels.size(); ++i) dark += picture.Luma(i) < kNearBlack;
  return picture.pixels.empty() ? -1.0 : double(dark) / double(picture.pixels.size());
}

bool WritePreviewPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                          UINT width, UINT height, bool png) {
  const D3DXIMAGE_FILEFORMAT format = png ? D3DXIFF_PNG : D3DXIFF_JPG;
  const char* extension = png ? "png" : "jpg";
  return WithPreview(resourceDir, contentDir, width, height, [&](IDirect3DDevice9* device, GardenPreview& preview) {
    // All groups on one sheet, three by three.
    IDirect3DSurface9* sheet = nullptr;
    device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sheet, nullptr);
    bool ok = sheet != nullptr;
    for (int group = 1; ok && group <= GardenPreview::kGroups; ++group) {
      IDirect3DSurface9* back = nullptr;
      char path[1024];
      std::snprintf(path, sizeof(path), "%s/Group%02d.%s", folder.c_str(), group, extension);
      // Each step runs only if the one before succeeded, so back can still be null below. The
      // first failure also ends the loop.
      ok = preview.Draw(group, 0xFF000000) && SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
           SUCCEEDED(D3DXSaveSurfaceToFileA(path, format, back, nullptr, nullptr));
      // Multiplying before dividing makes neighbouring cells share their edges: a width of 1000
      // gives 0, 333, 666 and 1000. Group 5 lands in the middle column of the middle row.
      const RECT cell = {LONG((group - 1) % 3 * width / 3), LONG((group - 1) / 3 * height / 3),
                         LONG(((group - 1) % 3 + 1) * width / 3), LONG(((group - 1) / 3 + 1) * height / 3)};
      if (ok) D3DXLoadSurfaceFromSurface(sheet, nullptr, &cell, back, nullptr, nullptr, D3DX_FILTER_BOX, 0);
      if (back) back->Release();
      if (!ok) std::fprintf(stderr, "gardenmaker: cannot write %s\n", path);
    }
    if (ok) {
      const std::string path = folder + "/Groups." + extension;
      ok = SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), format, sheet, nullptr, nullptr));
      if (!ok) std::fprintf(stderr, "gardenmaker: cannot write %s\n", path.c_str());
    }
    if (sheet) sheet->Release();
    return ok;
  });
}

bool WriteSurveyPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                         UINT width, UINT height, const std::vector<int>& percents,
                         const std::vector<std::string>& names) {
  return WithPreview(resourceDir, contentDir, width, height, [&](IDirect3DDevice9* device, GardenPreview& preview) {
    const std::vector<std::string> sheet = {"Waterfall01"}, foam = {"WaterfallFoam01", "WaterfallFoam02"};
    std::vector<Camera*> cameras = preview.Cameras();
    bool ok = !cameras.empty();
    if (!names.empty()) {
      // The garden's order, whatever the order of the names.
      std::vector<Camera*> chosen;
      std::vector<bool> used(names.size(), false);
      for (Camera* camera : cameras) {
        bool take = false;
        // The search does not stop at the first match, so that overlapping names such as
        // "Camera01" and "Camera01_30" are both marked as used.
        for (size_t n = 0; n < names.size(); ++n)
          if (camera->GetName().compare(0, names[n].size(), names[n]) == 0) take = used[n] = true;
        if (take) chosen.push_back(camera);
      }
      for (size_t n = 0; n < names.size(); ++n)
        if (!used[n]) {
          std::fprintf(stderr, "gardenmaker: no camera's name begins with %s\n", names[n].c_str());
          // One unmatched name fails the whole survey before a picture is drawn, but the loop goes
          // on so that the remaining unmatched names are reported too.
          ok = false;
        }
      cameras = chosen;
    }
    for (Camera* camera : cameras)
      for (const int percent : percents.empty() ? std::vector<int>{50} : percents) {
        // The break leaves just the inner loop; for the cameras that follow, this test ends their
        // turn at once.
        if (!ok) break;
        std::string path = folder + "/" + camera->GetName();
        if (!percents.empty()) path += "_" + std::to_string(percent);
        path += ".png";
        const FramePicture picture = preview.DrawFlight(camera, float(percent) / 100.0f, {}, kFrameStep);
        IDirect3DSurface9* back = nullptr;
        // The file is saved from the back buffer, which still holds this frame; it has to happen
        // before the comparison below draws over it.
        ok = !picture.pixels.empty() && SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
             SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, back, nullptr, nullptr));
        if (back) back->Release();
        if (!ok) {
          std::fprintf(stderr, "gardenmaker: cannot write %s\n", path.c_str());
          break;
        }
        std::printf("%-24s %3d %%  near-black %.4f", camera->GetName().c_str(), percent, NearBlackShare(picture));
        // Where the fall is in view: how much its sheet changes what lies behind it.
        const PictureRegion region = preview.ScreenRegion(camera, sheet, foam);
        const size_t covered = size_t(std::count(region.begin(), region.end(), 1));
        // At least 1 pixel in 200, or 0.5 %: for 1280 x 720 that is 4608 pixels.
        if (covered * 200 >= region.size()) {
          const PictureDifference fall =
              Compare(picture, preview.DrawFlight(camera, float(percent) / 100.0f, sheet), region, 25.0);
          std::printf("  fall %.3f of the picture: luma %.1f, over 25 %.3f", double(covered) / double(region.size()),
                      fall.meanLuma, fall.share);
        }
        std::printf("\n");
      }
    return ok;
  });
}

}  // namespace garden
