#include "Preview.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "BufferManager.h"
#include "Camera.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Material.h"
#include "Scene.h"
#include "Timer.h"
#include "ToolDevice.h"
#include "VellinGarden.h"

namespace garden {

// The garden application on the preview's device: loaded as the program loads it, without its
// window, sounds or loading screen, and drawn by its own frame through the camera the preview sets.
class GardenPreview::Application : public CVellinGarden {
 public:
  Application(IDirect3DDevice9* device, const std::string& tuningFile) : CVellinGarden("") {
    m_pd3dDevice = device;
    device->GetDeviceCaps(&m_d3dCaps);
    m_Tuning.LoadFromFile(tuningFile, 2);
    m_Tuning.SetChangeHandler(this);
    m_Settings.GetNode("GraphicsQuality") = NodeValue(4);
    m_Settings.GetNode("DisableSound") = NodeValue(1);
    m_Settings.GetNode("DisableMusic") = NodeValue(1);
  }
  ~Application() override {
    DeleteSceneObjects();
    delete m_pMainScene;
    m_pMainScene = nullptr;
    m_pd3dDevice = nullptr;  // the preview's
  }
  // Loading draws no loading screen.
  void OnProgress(uint32_t, uint32_t) override {}

  bool Load() {
    D3DVIEWPORT9 viewport{};
    m_pd3dDevice->GetViewport(&viewport);
    m_fAspectRatio = float(viewport.Width) / float(viewport.Height);
    LoadScene();
    // The camera stays where the preview puts it: no group is chosen in turn.
    GetCameras().Reset();
    return m_pMainScene && Sky() && !m_pMainScene->GetObjects().empty() && !Sky()->GetObjects().empty();
  }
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
  m_pGarden.reset();
  EffectManager::DestroyInstance();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  Material::ResetMapTypeFilter();
  for (Storage::CDiskStorage* disk : {&m_Resources, &m_Effects, &m_Libraries, &m_Leaves, &m_Water, &m_Content})
    GetMainStorage()->RemoveStorage(disk);
}

bool GardenPreview::Load() {
  m_pGarden = std::make_unique<Application>(m_pDevice, m_strResources + "/ControlFile.txt");
  std::srand(1);  // the same fish, leaves and rays in every run
  return m_pGarden->Load();
}

Scene* GardenPreview::Garden() const { return m_pGarden ? m_pGarden->Main() : nullptr; }
Scene* GardenPreview::Sky() const { return m_pGarden ? m_pGarden->Sky() : nullptr; }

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
  camera->SetTransform(camera->GetKeyMatrices()[camera->GetKeyMatrices().size() / 2]);
  camera->SetAspectRatio(float(viewport.Width) / float(viewport.Height));
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
  m_pGarden->Draw(camera);
  return true;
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

// The share of the surface's pixels whose luma is below kNearBlack.
double NearBlackShare(IDirect3DSurface9* surface) {
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return -1.0;
  size_t dark = 0;
  for (UINT y = 0; y < desc.Height; ++y) {
    const D3DCOLOR* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
    for (UINT x = 0; x < desc.Width; ++x) {
      const D3DCOLOR c = row[x];
      dark += 0.299 * double(c >> 16 & 0xFF) + 0.587 * double(c >> 8 & 0xFF) + 0.114 * double(c & 0xFF) < kNearBlack;
    }
  }
  surface->UnlockRect();
  return double(dark) / (double(desc.Width) * desc.Height);
}

}  // namespace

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
      ok = preview.Draw(group, 0xFF000000) && SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
           SUCCEEDED(D3DXSaveSurfaceToFileA(path, format, back, nullptr, nullptr));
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
                         UINT width, UINT height) {
  return WithPreview(resourceDir, contentDir, width, height, [&](IDirect3DDevice9* device, GardenPreview& preview) {
    IDirect3DSurface9* copy = nullptr;
    device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    const std::vector<Camera*> cameras = preview.Cameras();
    bool ok = copy != nullptr && !cameras.empty();
    for (Camera* camera : cameras) {
      if (!ok) break;
      IDirect3DSurface9* back = nullptr;
      const std::string path = folder + "/" + camera->GetName() + ".png";
      ok = preview.Draw(camera, 0xFF000000) && SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
           SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, back, nullptr, nullptr)) &&
           SUCCEEDED(D3DXLoadSurfaceFromSurface(copy, nullptr, nullptr, back, nullptr, nullptr, D3DX_FILTER_NONE, 0));
      if (back) back->Release();
      if (ok)
        std::printf("%-24s near-black %.4f\n", camera->GetName().c_str(), NearBlackShare(copy));
      else
        std::fprintf(stderr, "gardenmaker: cannot write %s\n", path.c_str());
    }
    if (copy) copy->Release();
    return ok;
  });
}

}  // namespace garden
