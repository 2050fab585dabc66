// One frame of the water as the garden runs it (RenderWaterTextures, UpdatePond, Render) with the
// garden's lists: the 49 objects of the built-in reflection list, the six of the refraction list,
// one mesh each (every other material with a bump map, so half the reflected meshes swap in a
// clone), and the sky box; the built-in tuning values (1024 x 1024 targets, the reflection's blur),
// and the same with 64 x 64 targets; on the headless device with the journal off. With VELLIN_RENDERER=none the device records without
// drawing: the figure is then the water's own work.
#include <d3dx9.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Camera.h"
#include "EffectManager.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "NameList.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "ShallowWater.h"
#include "headless_device.h"
#include "Storage.h"
#include "TuningControl.h"

namespace {

IDirect3DTexture9* OneColour(IDirect3DDevice9* device, D3DCOLOR colour) {
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  D3DLOCKED_RECT lr;
  if (texture && texture->LockRect(0, &lr, nullptr, 0) == S_OK) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = colour;
    texture->UnlockRect(0);
  }
  return texture;
}

// A geometry object of one grid mesh of 8 x 8 quads, scaled and placed, with a material of the scene.
GeomObject* AddObject(Scene& scene, const std::string& name, Material* material, float x, float y, float z,
                      float size) {
  GeomObject* object = new GeomObject(name);
  D3DXMATRIX scale, move;
  D3DXMatrixScaling(&scale, size / 8, size / 8, 1);
  D3DXMatrixTranslation(&move, x, y, z);
  D3DXMatrixMultiply(&object->m_mWorld, &scale, &move);
  ScenePack::Mesh message;
  scenepack::SetGridMesh(&message, material->GetName(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 8, 8);
  Mesh* mesh = new Mesh(message, &scene, object, 0, false);
  mesh->SetMaterial(material);
  object->AddMesh(mesh);
  scene.AddObject(object);
  return object;
}

void BM_WaterFrameOfTheGarden(benchmark::State& state) {
  HeadlessDevice headless(800, 600, D3DFMT_D24S8);  // the render targets take its depth format
  IDirect3DDevice9* device = headless.device;
  EffectManager::GetInstance(GetMainStorage());

  IDirect3DTexture9* diffuse = OneColour(device, 0xFF806040);
  IDirect3DTexture9* bump = OneColour(device, 0xFF8080FF);
  IDirect3DTexture9* waterTexture = OneColour(device, 0xFF204060);
  IDirect3DCubeTexture9* environment = nullptr;
  device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &environment, nullptr);
  {
    TuningControl tuning;
    tuning.LoadFromResource();
    // Smaller targets leave the device's per-pixel work (clears, blur passes) mostly out.
    if (const int size = int(state.range(0))) {
      for (const char* texture : {"Reflection", "Refraction", "Depth", "Specular"})
        for (const char* side : {"Width", "Height"})
          *tuning.GetValue(std::string("Water.") + texture + "Texture.Hi." + side) = float(size);
      *tuning.GetValue("Water.ReflectionTexture.Smooth.Size") = float(size);
    }
    Scene garden(device), sky(device);
    auto material = [&](Scene& scene, const std::string& name, bool bBump, IDirect3DTexture9* texture) {
      Material* m = new Material();
      m->SetName(name);
      m->SetMapPresent(MapDiffuse, true);
      m->GetDiffuseMap().AddTexture(texture);
      if (bBump) {
        m->SetMapPresent(MapBump, true);
        m->GetBumpMap().AddTexture(bump);
      }
      scene.SetMaterial(name, m);
      return m;
    };

    // The listed objects in front of the camera: the reflected ones above the water, the others
    // below it (names in both lists stand at the surface).
    const std::vector<std::string> above = LoadStringsFile("AbovewaterObjects.txt");
    const std::vector<std::string> below = LoadStringsFile("UnderwaterObjects.txt");
    std::set<std::string> names(above.begin(), above.end());
    names.insert("Landscape_bottom01");
    for (const std::string& line : below)
      if (line.find_first_of(".*") == std::string::npos) names.insert(line);
    int n = 0;
    for (const std::string& name : names) {
      const bool bAbove = std::find(above.begin(), above.end(), name) != above.end();
      const float z = name == "Landscape_bottom01" ? -3.f : bAbove ? 2.f : -1.f;
      AddObject(garden, name, material(garden, name, n % 2 == 0, diffuse), float(n % 10) * 8 - 40,
                float(n / 10) * 8, z, 6.f);
      ++n;
    }
    GeomObject* water =
        AddObject(garden, "Water01", material(garden, "Water", false, waterTexture), -100, -20, 0, 200);
    GeomObject* skyBox = AddObject(sky, "Skybox01", material(sky, "Sky", false, diffuse), -500, -500, 100, 1000);
    skyBox->GetMesh(0)->SetFrustumCulling(false);

    Camera camera("Eye");
    camera.SetPosition(D3DXVECTOR3(0, -40, 20));
    camera.SetTargetPoint(D3DXVECTOR3(0, 20, 0));
    D3DXMATRIX root;
    D3DXMatrixIdentity(&root);
    camera.UpdateWorldMatrix(&root);
    camera.Apply();

    ShallowWater surface;
    surface.SetMode(ShallowWater::kModeHighQuality);
    surface.SetWaterObjects(water, water);
    surface.SetEnvironmentTexture(environment);
    surface.SetBumpTexture(bump);
    surface.Init(&tuning);
    surface.LoadPassLists(&garden, &sky);
    if (surface.GetMode() != ShallowWater::kModeHighQuality) {
      state.SkipWithError("the water fell back to the simple mode");
    } else {
      const unsigned reflected = surface.GetReflectionQueue().GetCount();
      const size_t refracted = surface.GetRefractionEntries().size();
      Mesh::ResetDrawCallCounter();
      for (auto _ : state) {
        device->BeginScene();
        surface.RenderWaterTextures(&camera);
        surface.UpdatePond(0.5f, 0.6f, 0.7f);
        surface.Render();
        device->EndScene();
      }
      state.SetLabel(std::to_string(reflected) + " reflected parts, " + std::to_string(refracted) +
                     " refracted, " + std::to_string(Mesh::GetDrawCallCounter() / state.iterations()) +
                     " mesh draws a frame");
    }
  }
  environment->Release();
  waterTexture->Release();
  bump->Release();
  diffuse->Release();
  EffectManager::DestroyInstance();
}
// 0: the built-in sizes (1024 x 1024 reflection and refraction, 512 x 512 depth); 64: all 64 x 64.
BENCHMARK(BM_WaterFrameOfTheGarden)->ArgName("targets")->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
