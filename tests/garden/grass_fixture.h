// Grass over the headless device (the leaves' scene and camera): ground objects ("Grass_SurfaceNN", flat sheets with a light-mapped
// material) and blade samples ("Grass_SampleNN", one small upright mesh) in a scene, height-map
// pictures written as JPEG by the layer, walkable grids saved with the grid writer, and small grass
// shaders, all in the test folder that the main storage reads.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <testing/device.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GrassController.h"
#include "GrassSurface.h"
#include "TuningControl.h"
#include "WalkableSurface.h"
#include "leaves_fixture.h"

// On the leaves' scene, with its camera.
class GrassFixture : public LeavesFixture {
 protected:
  void SetUp() override {
    LeavesFixture::SetUp();
    caps = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
    caps.MaxVertexIndex = 1048575;
    caps.MaxPrimitiveCount = 1048575;
    srand(1);
  }
  // A mesh of MeshVertex records (FVF 0x112) with the material given.
  ScenePack::Mesh MeshOf(const std::vector<MeshVertex>& vertices, const std::vector<uint16_t>& indices) {
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "M", 0x112, int32_t(vertices.size()), vertices.data(),
                       vertices.size() * sizeof(MeshVertex), indices);
    return message;
  }
  GeomObject* AddObject(const std::string& name, const std::vector<ScenePack::Mesh>& meshes, Material* pMaterial,
                        const D3DXVECTOR3& at, GeomObject* pObject = nullptr) {
    if (!pObject) pObject = new GeomObject(name);
    D3DXMatrixTranslation(&pObject->m_mWorld, at.x, at.y, at.z);
    for (const ScenePack::Mesh& message : meshes) {
      Mesh* pMesh = new Mesh(message, scene.get(), pObject, pObject->GetMeshCount(), false);
      pMesh->SetMaterial(pMaterial);
      pObject->AddMesh(pMesh);
    }
    scene->AddObject(pObject);
    objects.push_back(pObject);
    return pObject;
  }

  // Flat ground of size x size unit quads from (x, y, z), with a light-mapped material.
  GeomObject* AddGround(const std::string& name, const D3DXVECTOR3& at = D3DXVECTOR3(0, 0, 0), unsigned size = 10,
                        unsigned meshes = 1, GeomObject* pObject = nullptr) {
    std::vector<ScenePack::Mesh> sheets(meshes, Grid(size, size));
    return AddObject(name, sheets, NewMaterial("Ground", {MapLight}), at, pObject);
  }
  // An upright blade sample of n x n quads, 0.2 wide and 1 high: vertex 0 at its origin, the last at
  // (0.2, 0, 1); (n + 1)^2 vertices, 2 n^2 triangles.
  GeomObject* AddSample(const std::string& name, unsigned n = 1, unsigned meshes = 1, GeomObject* pObject = nullptr) {
    ScenePack::Mesh message = Grid(n, n);
    std::string& bytes = *message.mutable_vertices();
    for (size_t i = 0; i + sizeof(MeshVertex) <= bytes.size(); i += sizeof(MeshVertex)) {
      MeshVertex v;
      std::memcpy(&v, bytes.data() + i, sizeof v);
      const float x = v.x / n, up = v.y / n;
      v.x = 0.2f * x, v.y = 0, v.z = up;
      std::memcpy(&bytes[i], &v, sizeof v);
    }
    std::vector<ScenePack::Mesh> all(meshes, message);
    return AddObject(name, all, NewMaterial("Blade", {MapDiffuseAlpha}), D3DXVECTOR3(500, 500, 0), pObject);
  }

  // A JPEG height map of the test folder, 64 x 64 from the colour function (x right, y down).
  void WriteHeightMap(const std::string& file, const std::function<D3DCOLOR(UINT x, UINT y)>& colour) {
    WriteEffect(file, PictureBytes(D3DXIFF_JPG, 64, 64, [&](UINT, UINT x, UINT y) { return colour(x, y); }));
  }
  void WriteHeightMap(const std::string& file, D3DCOLOR colour) {
    WriteHeightMap(file, [colour](UINT, UINT) { return colour; });
  }
  void RemoveFile(const std::string& file) { std::remove((effectFolder + "/" + file).c_str()); }

  // A grass shader that tells itself apart: oPos = (id, 0, 0, 1).
  void WriteShader(const std::string& file, int id) {
    WriteEffect(file, "vs.1.1\ndcl_position v0\ndcl_texcoord0 v7\ndef c95, " + std::to_string(id) +
                          ", 0, 0, 1\nmov oPos, c95\nmov oT0, v7\n");
  }
  void WriteAllShaders() {
    const char* files[] = {"GrassFogLinear.vsh", "GrassFogExp.vsh", "GrassFogExp2.vsh",
                           "GrassProjShadowsFogLinear.vsh", "GrassProjShadowsFogExp.vsh",
                           "GrassProjShadowsFogExp2.vsh"};
    for (int i = 0; i < 6; ++i) WriteShader(files[i], i + 1);
  }
  // The id of a shader written by WriteShader; 0 for null, -1 when it does not run.
  static int ShaderId(IDirect3DVertexShader9* pShader) {
    if (!pShader) return 0;
    UINT size = 0;
    pShader->GetFunction(nullptr, &size);
    std::vector<char> code(size);
    pShader->GetFunction(code.data(), &size);
    platform_testing::ShaderRunInput in;
    const platform_testing::ShaderRunResult run = platform_testing::RunShader(code.data(), code.size(), in);
    return run.ok ? int(run.Output("oPos")[0]) : -1;
  }

  // A record over the ground with its grid made here, white height map unless the file is given.
  GrassGenerationParams Params(GeomObject* pSample, GeomObject* pGround, const std::string& heightMap = "white.jpg") {
    if (heightMap == "white.jpg") WriteHeightMap(heightMap, 0xFFFFFFFF);
    GrassGenerationParams params;
    params.m_pInstance = pSample;
    params.m_pSurface = pGround;
    params.m_strHeightMapFile = heightMap;
    params.m_nWidthCells = params.m_nHeightCells = 10;
    params.m_fGrassPerCell = 1;
    params.m_nWidthSubAreas = params.m_nHeightSubAreas = 2;
    params.m_nMinHeight = 0;
    params.m_fTotalScale = 1;
    params.m_fMaxScaleDelta = 0;
    return params;
  }
  WalkableSurface* Grid(GeomObject* pGround, int cells = 10) {
    grids.emplace_back(new WalkableSurface);
    EXPECT_TRUE(grids.back()->Generate(pGround, cells, cells));
    return grids.back().get();
  }
  using MeshFixture::Grid;

  // The uploaded vertices of a grass surface: 6 floats each (position, u, v, scale).
  static std::vector<float> Vertices(const GrassSurface& grass) {
    std::vector<float> out(grass.GetTotalVertices() * 6);
    std::memcpy(out.data(), grass.GetVertexHandle()->GetData(false), out.size() * 4);
    return out;
  }
  static std::vector<uint32_t> Indices(const GrassSurface& grass) {
    const unsigned count = grass.GetTotalTriangles() * 3;
    std::vector<uint32_t> out(count);
    const uint8_t* pData = static_cast<const uint8_t*>(grass.GetIndexHandle()->GetData(false));
    for (unsigned i = 0; i < count; ++i) {
      if (grass.GetOutputIndexSize() == 4) {
        std::memcpy(&out[i], pData + i * 4, 4);
      } else {
        uint16_t narrow;
        std::memcpy(&narrow, pData + i * 2, 2);
        out[i] = narrow;
      }
    }
    return out;
  }
  static int BladeCount(const GrassSurface& grass) {
    int n = 0;
    for (unsigned i = 0; i < grass.GetSubAreaCount(); ++i) n += grass.GetSubArea(i)->GetBladeCount();
    return n;
  }

  D3DCAPS9 caps;
  TuningControl tuning;
  std::vector<std::unique_ptr<WalkableSurface>> grids;
};
