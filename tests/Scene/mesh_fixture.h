// A scene on the headless device and mesh messages made with the archive builder, for the mesh tests.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Graphics/material_fixture.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"

// Position, normal and one texture set (FVF 0x112).
struct MeshVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

class MeshFixture : public MaterialFixture {
 protected:
  void SetUp() override {
    MaterialFixture::SetUp();
    Mesh::ResetTriangleCounter();
    Mesh::ResetDrawCallCounter();
    Mesh::SetOptimizeMeshes(true);
    owner = new GeomObject("Obj");
    scene->AddObject(owner);
  }
  void TearDown() override {
    for (Mesh* pMesh : meshes) pMesh->Release();
    meshes.clear();
    scene.reset();
    platform_testing::ClearFaults();
    MaterialFixture::TearDown();
  }

  // A fresh root as the current folder, with the effect documents' folder in it.
  std::string EnterFreshRootWithEffects() {
    const std::string root = EnterFreshRoot();
    effectFolder = root + "/effects";
    std::filesystem::create_directory(effectFolder);
    disk.SetRoot(effectFolder.c_str());
    return root;
  }
  // The draws of one frame of the mesh.
  std::vector<platform_testing::DrawRecord> Frame(Mesh* pMesh) {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    pMesh->RenderPasses(device);
    device->EndScene();
    return journal.Draws();
  }

  // A grid of w x h quads in the z = 0 plane, two triangles each, with normals (0, 0, 1).
  static ScenePack::Mesh Grid(unsigned w, unsigned h, const std::string& material = "M", DWORD fvf = 0x112) {
    ScenePack::Mesh message;
    scenepack::SetGridMesh(&message, material, fvf, w, h);
    return message;
  }

  // A mesh whose box runs from lo to hi: one triangle through both corners.
  static ScenePack::Mesh BoxMesh(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    std::vector<MeshVertex> v = {{lo.x, lo.y, lo.z, 0, 0, 1, 0, 0},
                                 {hi.x, hi.y, hi.z, 0, 0, 1, 1, 1},
                                 {hi.x, lo.y, lo.z, 0, 0, 1, 1, 0}};
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "M", 0x112, 3, v.data(), v.size() * sizeof(MeshVertex), {0, 1, 2});
    return message;
  }

  // A mesh of the scene's object "Obj" (held by the fixture), mesh index 1.
  Mesh* Build(const ScenePack::Mesh& message, bool optimise = true, unsigned index = 1) {
    Mesh* pMesh = new Mesh(message, scene.get(), owner, index, optimise);
    pMesh->AddRef();
    meshes.push_back(pMesh);
    return pMesh;
  }
  Mesh* HoldMesh(Mesh* pMesh) {
    pMesh->AddRef();
    meshes.push_back(pMesh);
    return pMesh;
  }

  // The position of a vertex in the message, and in the mesh's own vertex data.
  static D3DXVECTOR3 MessagePosition(const ScenePack::Mesh& message, unsigned stride, unsigned i) {
    D3DXVECTOR3 p;
    std::memcpy(&p, message.vertices().data() + size_t(i) * stride, 12);
    return p;
  }
  static D3DXVECTOR3 Position(const std::vector<uint8_t>& vertices, unsigned stride, unsigned i) {
    D3DXVECTOR3 p;
    std::memcpy(&p, vertices.data() + size_t(i) * stride, 12);
    return p;
  }

  // Each triangle as its three corner positions in a canonical order, the list sorted: equal lists
  // draw the same triangles whatever order faces and vertices are in.
  typedef std::array<float, 9> Corners;
  static std::vector<Corners> Triangles(const std::vector<uint8_t>& vertices, unsigned stride,
                                        const std::vector<uint16_t>& indices, unsigned triangles) {
    std::vector<Corners> out;
    for (unsigned t = 0; t < triangles; ++t) {
      std::array<std::array<float, 3>, 3> c;
      for (int k = 0; k < 3; ++k) {
        const D3DXVECTOR3 p = Position(vertices, stride, indices[t * 3 + k]);
        c[k] = {p.x, p.y, p.z};
      }
      // Rotate so the smallest corner leads; the winding stays.
      const int first = int(std::min_element(c.begin(), c.end()) - c.begin());
      Corners flat;
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) flat[k * 3 + j] = c[(first + k) % 3][j];
      out.push_back(flat);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<Corners> MessageTriangles(const ScenePack::Mesh& message, unsigned stride) {
    std::vector<uint8_t> vertices(message.vertices().begin(), message.vertices().end());
    std::vector<uint16_t> indices(message.indices().size() / 2);
    std::memcpy(indices.data(), message.indices().data(), indices.size() * 2);
    return Triangles(vertices, stride, indices, unsigned(message.numindices()) / 3);
  }
  // The triangles the mesh's pooled buffers hold.
  static std::vector<Corners> BufferTriangles(Mesh* pMesh) {
    const auto& vb = pMesh->GetVertexHandle();
    const auto& ib = pMesh->GetIndexHandle();
    const uint8_t* pv = static_cast<const uint8_t*>(vb->GetData(false));
    const uint16_t* pi = static_cast<const uint16_t*>(ib->GetData(false));
    std::vector<uint8_t> vertices(pv, pv + vb->GetSize());
    std::vector<uint16_t> indices(pi, pi + ib->GetSize() / 2);
    return Triangles(vertices, pMesh->GetStride(), indices, pMesh->GetTriangleCount());
  }

  static int CountLogged(const std::string& prefix) {
    int n = 0;
    for (const std::string& m : LogMessages())
      if (m.find(prefix) != std::string::npos) ++n;
    return n;
  }

  GeomObject* owner = nullptr;
  std::vector<Mesh*> meshes;
};
