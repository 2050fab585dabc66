// Shadow boxes and sun-ray billboards over the leaves' scene (a camera at the origin looking down +y,
// z up): boxes as closed meshes whose triangles face outwards, objects of one-quad meshes with named
// materials, the layer's manual clock stepped frame by frame and a seeded generator.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Timer.h"
#include "leaves_fixture.h"

class LightFixture : public LeavesFixture {
 protected:
  void SetUp() override {
    LeavesFixture::SetUp();
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    GetGlobalTimer();
    srand(11);
    // Materials without maps draw with this document.
    WriteEffect("EMPTY.XML", Document("BasicEmpty", {}, TechniqueText("Simple", {RenderState("AlphaTestEnable", "FALSE")})));
  }
  void TearDown() override {
    platform_testing::UseRealClock();
    LeavesFixture::TearDown();
  }

  // One frame of the given length on the global timer.
  static void NextFrame(double ms) {
    platform_testing::AdvanceClockMs(ms);
    GetGlobalTimer()->Update();
  }

  // The triangles of the box [lo, hi], wound so that the edge product (p1 - p0) x (p2 - p0) of each
  // points into the box, as the scene pack's boxes are (clockwise seen from outside).
  static ScenePack::Mesh BoxMessage(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const std::string& material) {
    std::vector<D3DXVECTOR3> corners;
    for (int i = 0; i < 8; ++i)
      corners.push_back(D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    const D3DXVECTOR3 centre = (lo + hi) / 2;
    std::vector<uint16_t> indices;
    for (const auto& f : faces) {
      const uint16_t quad[2][3] = {{uint16_t(f[0]), uint16_t(f[1]), uint16_t(f[2])},
                                   {uint16_t(f[0]), uint16_t(f[2]), uint16_t(f[3])}};
      for (const auto& tri : quad) {
        D3DXVECTOR3 n;
        const D3DXVECTOR3 e1 = corners[tri[1]] - corners[tri[0]], e2 = corners[tri[2]] - corners[tri[0]];
        D3DXVec3Cross(&n, &e1, &e2);
        const D3DXVECTOR3 in = centre - corners[tri[0]];
        const bool inward = D3DXVec3Dot(&n, &in) > 0;
        indices.insert(indices.end(), {tri[0], inward ? tri[1] : tri[2], inward ? tri[2] : tri[1]});
      }
    }
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, material, D3DFVF_XYZ, int32_t(corners.size()), corners.data(),
                       corners.size() * sizeof(D3DXVECTOR3), indices);
    return message;
  }
  // A geometry object placed at `at`, of the given meshes, registered with the scene.
  GeomObject* AddObject(const std::string& name, const std::vector<ScenePack::Mesh>& meshes,
                        const D3DXVECTOR3& at = D3DXVECTOR3(0, 0, 0), Scene* pScene = nullptr) {
    if (!pScene) pScene = scene.get();
    GeomObject* pObject = new GeomObject(name);
    D3DXMatrixTranslation(&pObject->m_mWorld, at.x, at.y, at.z);
    for (unsigned i = 0; i < meshes.size(); ++i) pObject->AddMesh(new Mesh(meshes[i], pScene, pObject, i, false));
    pScene->AddObject(pObject);
    return pObject;
  }
  GeomObject* AddBox(const std::string& name, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    return AddObject(name, {BoxMessage(lo, hi, "ShadowBox")});
  }
  // A quad of the leaves' vertex layout, upright in the x-z plane, 2 units wide and high.
  static ScenePack::Mesh QuadMessage(const std::string& material) {
    const std::vector<LeafVertex> vertices = {{-1, 0, -1, 0, -1, 0, 0, 1, 0, 1},
                                              {1, 0, -1, 0, -1, 0, 1, 1, 1, 1},
                                              {-1, 0, 1, 0, -1, 0, 0, 0, 0, 0},
                                              {1, 0, 1, 0, -1, 0, 1, 0, 1, 0}};
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, material, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, int32_t(vertices.size()),
                       vertices.data(), vertices.size() * sizeof(LeafVertex), {0, 1, 2, 2, 1, 3});
    return message;
  }

  // The draws of every mesh of the objects, in order.
  std::vector<platform_testing::DrawRecord> DrawObjects(const std::vector<GeomObject*>& objects) {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    for (GeomObject* pObject : objects)
      for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) pObject->RenderMesh(device, i);
    device->EndScene();
    return journal.Draws();
  }
};
