// Leaves over the headless device: a scene of leaf objects (40-byte vertices: position, normal, two
// texture pairs) placed along the x axis in front of a camera, the built-in leaf shaders in the main
// storage, and the kind of shader a leaves object holds, read back by running its tokens.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Leaves.h"
#include "LeavesManager.h"
#include "Scene/mesh_fixture.h"
#include "Timer.h"
#include "leaf_shader_input.h"

// Counts its deletions, to see the scene free what a feature took from it, once.
struct CountedGeomObject : GeomObject {
  CountedGeomObject(const std::string& name, int* pDeleted) : GeomObject(name), pDeleted(pDeleted) {}
  ~CountedGeomObject() override { ++*pDeleted; }
  int* pDeleted;
};

class LeavesFixture : public MeshFixture {
 protected:
  struct LeafVertex {
    float x, y, z;
    float nx, ny, nz;
    float u0, v0, u1, v1;
  };

  void SetUp() override {
    MeshFixture::SetUp();
    ResetGlobalTimers();
    // The camera at the origin looks down +y (z up); 90 degrees, 1 to 1000.
    // Applying it sets the view, the projection and the culling planes.
    camera = new Camera("Cam");
    camera->m_mWorld = D3DXMATRIX(-1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);  // it looks down -z
    camera->SetFovCorrection(false);
    camera->SetFov(D3DX_PI / 2);
    camera->SetAspectRatio(1.0f);
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    scene->AddObject(camera);
    scene->SetCamera(camera);
    camera->Apply();
  }
  // Objects made into leaves still go with the scene.
  void TearDown() override {
    objects.clear();
    ResetGlobalTimers();
    MeshFixture::TearDown();
  }

  // A geometry object of `meshes` one-quad meshes at (x, y, z), registered with the scene; made here
  // unless one is given.
  GeomObject* AddLeafObject(const std::string& name, unsigned meshes = 1, D3DXVECTOR3 at = D3DXVECTOR3(0, 10, 0),
                            GeomObject* pObject = nullptr) {
    if (!pObject) pObject = new GeomObject(name);
    D3DXMatrixTranslation(&pObject->m_mWorld, at.x, at.y, at.z);
    for (unsigned i = 0; i < meshes; ++i) {
      const std::vector<LeafVertex> vertices = {{-1, 0, -1, 0, -1, 0, 0, 1, 0, 1},
                                                {1, 0, -1, 0, -1, 0, 1, 1, 1, 1},
                                                {-1, 0, 1, 0, -1, 0, 0, 0, 0, 0},
                                                {1, 0, 1, 0, -1, 0, 1, 0, 1, 0}};
      const std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};
      ScenePack::Mesh message;
      scenepack::SetMesh(&message, "Leaf", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, int32_t(vertices.size()),
                         vertices.data(), vertices.size() * sizeof(LeafVertex), indices);
      Mesh* pMesh = new Mesh(message, scene.get(), pObject, i, false);
      pMesh->SetMaterial(nullptr);
      pObject->AddMesh(pMesh);
    }
    scene->AddObject(pObject);
    objects.push_back(pObject);
    return pObject;
  }

  // The draws of one frame of the manager's leaves, sorted far to near.
  std::vector<platform_testing::DrawRecord> DrawFrame(LeavesManager& leaves) {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    leaves.RenderAll();
    device->EndScene();
    return journal.Draws();
  }

  // A linear fog from 10 to 50 with density 0.1.
  static FogParameters Fog(int mode) {
    FogParameters fog;
    fog.m_dwColor = 0xFF808080;
    fog.m_nMode = mode;
    fog.m_fDensity = 0.1f;
    fog.m_fLinearStart = 10;
    fog.m_fLinearEnd = 50;
    return fog;
  }

  // The leaf text a shader was made from, told by what its tokens compute for a vertex 20 units
  // away: "Leaves", "LeavesNoLighting" or "LeavesProjShadows" then "FogLinear", "FogExp" or
  // "FogExp2"; "none" for a null shader, "other" for a shader without fog.
  static std::string ShaderKind(IDirect3DVertexShader9* pShader) {
    if (!pShader) return "none";
    UINT size = 0;
    pShader->GetFunction(nullptr, &size);
    std::vector<char> code(size);
    pShader->GetFunction(code.data(), &size);
    // Fog (10, 50, 1 / 40, 0.1).
    const platform_testing::ShaderRunInput in = LeafVertexInput({0, 20, 0, 1}, 1.0f);
    const platform_testing::ShaderRunResult run = platform_testing::RunShader(code.data(), code.size(), in);
    if (!run.ok) return run.error;
    if (!run.Has("oFog")) return "other";
    const std::string colour = !run.Has("oD0")                         ? "LeavesProjShadows"
                               : run.outputs.at("oD0").written == 0xFu ? "LeavesNoLighting"
                                                                       : "Leaves";
    const float fog = run.Output("oFog")[0];
    const std::string mode = std::abs(fog - 0.75f) < 1e-4f     ? "FogLinear"  // (50 - 20) / 40
                             : std::abs(fog - 0.25f) < 1e-4f   ? "FogExp"     // 1 / 2^2
                             : std::abs(fog - 1.f / 16) < 1e-4f ? "FogExp2"   // 1 / 2^4
                                                               : "Fog?";
    return colour + mode;
  }

  int LiveCount(const std::string& kind) {
    int n = 0;
    for (const auto& r : platform_testing::LiveResources(device)) n += r.kind == kind;
    return n;
  }

  Camera* camera = nullptr;
  std::vector<GeomObject*> objects;
};
