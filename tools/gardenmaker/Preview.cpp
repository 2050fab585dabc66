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
    m_cameraSelector = CameraSelector();
    return m_pMainScene && m_pSkyboxScene && !m_pMainScene->GetObjects().empty() &&
           !m_pSkyboxScene->GetObjects().empty();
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
  Scene* Sky() const { return m_pSkyboxScene.get(); }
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

bool GardenPreview::Draw(int group, D3DCOLOR clear) {
  Camera* camera = GroupCamera(group);
  if (!camera || camera->GetKeyMatrices().empty()) return false;
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  camera->SetTransform(camera->GetKeyMatrices()[camera->GetKeyMatrices().size() / 2]);
  camera->SetAspectRatio(float(viewport.Width) / float(viewport.Height));
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
  m_pGarden->Draw(camera);
  return true;
}

bool WritePreviewPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                          UINT width, UINT height, bool png) {
  // Frames of 0.04 s of scene time, as the program's testing mode runs them.
  EnableDebugTimer();
  GetGlobalTimer()->SetSpeed(0.04f);
  IDirect3DDevice9* device = CreateToolDevice(width, height, true);
  if (!device) {
    std::fprintf(stderr, "gardenmaker: no Direct3D device for the preview\n");
    return false;
  }
  CDeviceStateManager::Instance()->SetDevice(device);
  const D3DXIMAGE_FILEFORMAT format = png ? D3DXIFF_PNG : D3DXIFF_JPG;
  const char* extension = png ? "png" : "jpg";
  // All groups on one sheet, three by three.
  IDirect3DSurface9* sheet = nullptr;
  device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sheet, nullptr);
  bool ok = sheet != nullptr;
  {
    GardenPreview preview(device, resourceDir, contentDir);
    if (!preview.Load()) {
      std::fprintf(stderr, "gardenmaker: the garden or its sky box did not load from %s\n", contentDir.c_str());
      ok = false;
    }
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
  }
  if (ok) {
    const std::string path = folder + "/Groups." + extension;
    ok = SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), format, sheet, nullptr, nullptr));
    if (!ok) std::fprintf(stderr, "gardenmaker: cannot write %s\n", path.c_str());
  }
  if (sheet) sheet->Release();
  CDeviceStateManager::DestroyInstance();
  device->Release();
  return ok;
}

}  // namespace garden
