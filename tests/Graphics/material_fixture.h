// Materials over the headless device: effect documents written to a fresh folder of the main
// storage and found by the real effect manager, archive records from the scene-archive builder with
// pictures as their images, and a draw helper whose journal shows the states of each pass.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EffectManager.h"
#include "LuaEnvironment.h"
#include "Material.h"
#include "ScenePackBuilder.h"
#include "tex_map_fixture.h"

class MaterialFixture : public TexMapFixture {
 protected:
  void SetUp() override {
    TexMapFixture::SetUp();
    EffectManager::DestroyInstance();
    ResetLuaTextState();
    Material::ResetMapTypeFilter();
    Material::SetDumpCompiledMetaEffects(false);
    g_fMultipassDepthBias = 0.001f;
    effectFolder = m_strRoot + "/effects";
    std::filesystem::create_directory(effectFolder);
    disk.SetRoot(effectFolder.c_str());
    GetMainStorage()->AddStorage(&disk, true);
  }
  void TearDown() override {
    // The manager's files close through the main storage, which the base resets.
    materials.clear();
    EffectManager::DestroyInstance();
    GetMainStorage()->RemoveStorage(&disk);
    TexMapFixture::TearDown();
    ResetLuaTextState();
    Material::ResetMapTypeFilter();
    Material::SetDumpCompiledMetaEffects(false);
    g_fMultipassDepthBias = 0.001f;
  }
  void ReleaseSharedObjects() override {
    materials.clear();
    TexMapFixture::ReleaseSharedObjects();
  }

  void WriteEffect(const std::string& file, const std::string& text) {
    std::ofstream(effectFolder + "/" + file, std::ios::binary) << text;
  }


 public:
  // An effect document; the Name and Condition blocks are written on one line.
  static std::string Document(const std::string& name, const std::vector<std::string>& maps,
                              const std::string& techniques) {
    std::string text = "<Effect><Name>" + name + "</Name><Condition>";
    for (const std::string& map : maps) text += "<Texture>" + map + "</Texture>";
    return text + "</Condition>" + techniques + "</Effect>";
  }
  static std::string TechniqueText(const std::string& name, const std::vector<std::string>& passes) {
    std::string text = "<Technique><Name>" + name + "</Name>";
    for (const std::string& pass : passes) text += "<Pass>" + pass + "</Pass>";
    return text + "</Technique>";
  }
  static std::string RenderState(const std::string& state, const std::string& value) {
    return "<RenderState State=\"" + state + "\" Value=\"" + value + "\"/>";
  }
  // A vertex shader of position only: the pass's vertex constants are sent with it.
  static std::string PositionShader() {
    return "<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
           "</Stream></Declaration><Code><![CDATA[vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n]]></Code></VertexShader>";
  }
  static std::string VertexConstant(int reg, const std::string& variable) {
    return "<VertexShaderConstant Register=\"" + std::to_string(reg) + "\" Type=\"Float4\" Value=\"Variable:" +
           variable + "\"/>";
  }


 protected:
  Material* Keep(Material* material) {
    materials.emplace_back(material);
    return material;
  }
  Material* NewMaterial(const std::string& name, std::initializer_list<MapId> present = {}) {
    Material* material = Keep(new Material);
    material->SetName(name);
    for (MapId id : present) material->SetMapPresent(id, true);
    return material;
  }
  // An archive record of the builder with the given maps (type name, texture name, address bits).
  struct MapEntry {
    const char* type;
    const char* texture;
    int addressModes;
  };
  static ScenePack::Material* Record(ScenePack::Scene* archive, const std::string& name,
                                     const std::vector<MapEntry>& maps) {
    ScenePack::Material* record = scenepack::AddMaterial(archive, name);
    for (const MapEntry& map : maps) {
      ScenePack::TextureMap* entry = record->add_texturemap();
      entry->set_typename_(map.type);
      entry->set_addressmodes(map.addressModes);
      entry->set_texcoordchannel(0);
      entry->add_texture(map.texture);
    }
    return record;
  }
  // An archive image of one colour.
  void AddPicture(const std::string& name, D3DCOLOR colour) { AddImage(name, PictureBytes(D3DXIFF_BMP, 4, 4, colour)); }

  // Applies pass n of the material and draws one triangle with it.
  HRESULT DrawPass(Material* material, int pass) {
    const HRESULT hr = material->Apply(device, pass);
    const float triangle[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    device->SetFVF(D3DFVF_XYZRHW);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(triangle[0]));
    device->EndScene();
    return hr;
  }
  // Every pass in order, one draw each.
  void DrawAllPasses(Material* material) {
    const int count = material->GetPassCount();
    for (int i = 0; i < count; ++i) EXPECT_EQ(DrawPass(material, i), S_OK) << "pass " << i;
  }

  std::string effectFolder;
  Storage::CDiskStorage disk;
  std::vector<std::unique_ptr<Material>> materials;
};
