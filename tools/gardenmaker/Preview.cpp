#include "Preview.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstdio>

#include "BufferManager.h"
#include "Camera.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "RenderQueueObject.h"
#include "Scene.h"
#include "ToolDevice.h"

namespace garden {

GardenPreview::GardenPreview(IDirect3DDevice9* device, const std::string& resourceDir, const std::string& contentDir)
    : m_pDevice(device) {
  m_Effects.SetRoot((resourceDir + "/effects").c_str());
  m_Libraries.SetRoot((resourceDir + "/lua").c_str());
  m_Content.SetRoot(contentDir.c_str());
  for (Storage::CDiskStorage* disk : {&m_Effects, &m_Libraries, &m_Content}) GetMainStorage()->AddStorage(disk, true);
  EffectManager::DestroyInstance();  // a manager made before would not know these documents
  EffectManager::GetInstance(GetMainStorage());
}

GardenPreview::~GardenPreview() {
  m_pGarden.reset();
  m_pSky.reset();
  EffectManager::DestroyInstance();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  Material::ResetMapTypeFilter();
  for (Storage::CDiskStorage* disk : {&m_Effects, &m_Libraries, &m_Content}) GetMainStorage()->RemoveStorage(disk);
}

bool GardenPreview::Load() {
  // As the garden loads them: bump maps off, the sky box writes no depth and is never culled.
  Material::DisableBumpMaps();
  m_pSky = std::make_unique<Scene>(m_pDevice);
  m_pGarden = std::make_unique<Scene>(m_pDevice);
  if (m_pSky->Parse("Skybox2048.sss") <= 0 || m_pGarden->Parse("vellingarden.SSS") <= 0) return false;
  m_pSky->Load("Skybox2048.sss", nullptr);
  m_pGarden->Load("vellingarden.SSS", nullptr);
  // As the garden sets them up: the shadow boxes are hidden, the reflection-only objects leave the
  // scene's drawing, and the sun rays are drawn after the scene (every ray, at the shipped maximum
  // opacity; the garden shows a changing part of them).
  m_Rays.clear();
  for (const auto& entry : m_pGarden->GetObjects()) {
    if (!entry.second || entry.second->GetType() != Object::kGeomObject) continue;
    GeomObject* object = static_cast<GeomObject*>(entry.second);
    const std::string& name = entry.first;
    const bool reflectOnly = name.size() > 8 && name.compare(name.size() - 8, 8, "_reflect") == 0;
    const bool ray = name.rfind("bb_Ray", 0) == 0;
    if (name.rfind("Shadow_", 0) == 0 || ray || reflectOnly) {
      if (!ray) object->SetVisible(false, true);
      m_pGarden->GetRenderQueue().Remove(object);
    }
    if (ray && object->GetMeshCount() > 0 && object->GetMesh(0)->GetMaterial()) {
      object->GetMesh(0)->GetMaterial()->GetDiffuseAlphaMap().SetOpacity(kRayOpacity);
      for (unsigned i = 0; i < object->GetPartCount(); ++i) m_Rays.push_back(object->GetPart(i));
    }
  }
  GeomObject* sky = m_pSky->GetGeomObject("Skybox01");
  if (!sky) return false;
  sky->SetZWrite(FALSE);
  for (unsigned i = 0; i < sky->GetMeshCount(); ++i) sky->GetMesh(i)->SetFrustumCulling(false);
  m_pGarden->GetRoot()->UpdateHierarchy();
  return true;
}

Camera* GardenPreview::GroupCamera(int group) const {
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "Camera%02d_", group);
  for (const auto& entry : m_pGarden->GetObjects())
    if (entry.second && entry.second->GetType() == Object::kCamera && entry.first.rfind(prefix, 0) == 0)
      return static_cast<Camera*>(entry.second);
  return nullptr;
}

bool GardenPreview::Draw(int group, D3DCOLOR clear) {
  Camera* camera = m_pGarden ? GroupCamera(group) : nullptr;
  if (!camera || camera->GetKeyMatrices().empty()) return false;
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  camera->SetTransform(camera->GetKeyMatrices()[camera->GetKeyMatrices().size() / 2]);
  camera->SetAspectRatio(float(viewport.Width) / float(viewport.Height));
  camera->SetNearPlane(11.0f);
  camera->SetFarPlane(817000.0f);
  m_pGarden->SetCamera(camera);
  m_pGarden->GetRoot()->UpdateHierarchy();
  m_pSky->SetCamera(camera);
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
  m_pDevice->BeginScene();
  m_pSky->Render();
  m_pGarden->Render();
  for (RenderQueueObjectPart* ray : m_Rays) ray->Render();  // added light: any order
  m_pDevice->EndScene();
  m_pSky->SetCamera(nullptr);
  return true;
}

bool WritePreviewPictures(const std::string& folder, const std::string& resourceDir, const std::string& contentDir,
                          UINT width, UINT height, bool png) {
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
