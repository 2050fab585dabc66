// What the fuzz targets for outside text do with one input; the seed replay test does the same:
// the scene program's command line, meta-effect documents with their Lua, object list files and
// effect name patterns. Each must end, whatever the text, with the program still running.
#pragma once

#include <d3d9.h>
#include <platform_testing.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Engine/Effect.h"
#include "GeomObject.h"
#include "LeavesManager.h"
#include "Log.h"
#include "NameList.h"
#include "ObjectListMatch.h"
#include "Scene.h"
#include "Storage.h"
#include "VellinGarden.h"

namespace fuzz_inputs {

// The libraries and effect documents the inputs reach, written into a folder of the main storage.
inline void WriteOutsideTextFiles(const std::string& folder) {
  const auto write = [&folder](const char* name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  };
  write("LIB.LUA", "function Lib(x) return 'lib' .. tostring(x) end");
  write("OTHER.LUA", "print('<!-- other -->')");
  const auto document = [](const std::string& name, const std::string& maps) {
    return "<Effect><Name>" + name + "</Name><Condition>" + maps +
           "</Condition><Technique><Name>T</Name><Pass></Pass></Technique></Effect>";
  };
  write("A.XML", document("BasicDiffuse", "<Texture>Diffuse</Texture>"));
  write("B.XML", document("BasicDiffuseBump", "<Texture>Diffuse</Texture><Texture>Bump</Texture>"));
  write("C.XML", document("Night.BasicDiffuse", "<Texture>Diffuse</Texture>"));
  write("D.XML", document("MatDiffMix_Diffuse", "<Texture>Diffuse</Texture>"));
  write("E.XML", document("WaterDepth", "<Texture>Depth</Texture>"));
}

// Geometry objects with the garden's kind of names, for the list files.
inline void AddListObjects(Scene& scene) {
  for (const char* name : {"Bridge01", "Bridge02", "River_bank01", "River_bank02", "Vellin_leaves01",
                           "Bamboo_leaves01", "Landscape_bottom01", "Rock01", "zzzzzzzzzzzzzzzzzzzzzzzzzzzz"})
    scene.AddObject(new GeomObject(name));
}

// The fuzz targets' world, made once per process: a mounted folder with the files above, a
// headless device for the effects that compile, and a scene with the list objects.
struct COutsideTextWorld {
  std::string folder;
  Scene* pScene;
};

inline const COutsideTextWorld& OutsideTextWorld() {
  static const COutsideTextWorld world = [] {
    const std::string folder = platform_testing::UseFreshRoot();
    static Storage::CDiskStorage disk;
    disk.SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(&disk, true);
    WriteOutsideTextFiles(folder);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(64, 32);
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    CDeviceStateManager::Instance()->SetDevice(device);
    Scene* scene = new Scene(nullptr);
    AddListObjects(*scene);
    return COutsideTextWorld{folder, scene};
  }();
  return world;
}

// The application object of the scene program, made and destroyed with the input as its command
// line.
inline void SceneCommandLine(const uint8_t* data, size_t size) {
  CVellinGarden app(std::string(reinterpret_cast<const char*>(data), size));
}

// A document as a loose effect file holds it: the header read from the raw text, then its Lua
// blocks run and the printed text compiled.
inline void MetaEffectDocument(const uint8_t* data, size_t size) {
  Effect effect;
  if (!effect.Load(reinterpret_cast<const char*>(data), size)) return;
  effect.GetMetaText().SetEnvironment(EffectManager::GetInstance(GetMainStorage())->GetLuaEnvironment());
  MakeMetaEffectWithoutStaticVariables(&effect);
}

// A list file (in a folder of the main storage) as the water and the leaves read it.
inline void ObjectListFile(Scene& scene, const std::string& folder, const uint8_t* data, size_t size) {
  std::ofstream(folder + "/LIST.TXT", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), size);
  size_t matched = 0;
  for (const std::string& line : LoadStringsFile("LIST.TXT"))
    if (!line.empty()) ForEachGeomObjectMatching(scene, line, [&matched](GeomObject*) { ++matched; });
  LeavesManager leaves(&scene);
  leaves.LoadList("LIST.TXT");
}

// An effect name pattern as a material asks for it: the first byte picks the maps, a line feed
// splits off a material set name.
inline void EffectNamePattern(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kMaps[] = {{}, {"Diffuse"}, {"Diffuse", "Bump"}, {"Depth"}};
  if (size == 0) return;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = text.find('\n');
  EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
  manager->SetMaterialSetName(split == std::string::npos ? std::string() : text.substr(0, split));
  manager->FindMetaEffect(kMaps[data[0] % 4], split == std::string::npos ? text : text.substr(split + 1));
}

}  // namespace fuzz_inputs
