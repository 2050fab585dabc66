// A scene loaded from an archive with a flat ground grid, a walkable surface generated over it and
// unit dummies with 2 x 2 box meshes under them (radius 1), driven by the manual global clock.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Scene.h"
#include "Scene/archive_fixture.h"
#include "ScenePackBuilder.h"
#include "Timer.h"
#include "Unit.h"
#include "UnitManager.h"
#include "WalkableSurface.h"

class UnitSceneFixture : public ArchiveFixture {
 protected:
  struct Spot {
    float x, y;
  };

  void SetUp() override {
    ResetGlobalTimers();
    EnableDebugTimer();
    ArchiveFixture::SetUp();
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(kFrame);
    srand(7);
  }
  void TearDown() override {
    manager.reset();
    surface.reset();
    ArchiveFixture::TearDown();
    ResetGlobalTimers();
    UnitManager::s_bSimpleCollisions = false;
  }

  // Loads the ground (cells x cells of size 1 from the origin) and dummies "D<i>" at the spots with
  // meshes "M<i>" under them; a spot's mesh may be left out (empty mesh list). `more` adds further
  // objects to the archive.
  void LoadScene(unsigned cells, const std::vector<Spot>& spots, bool withMeshes = true,
                 const std::function<void(ScenePack::Scene*)>& more = nullptr) {
    ScenePack::Scene archive;
    scenepack::AddMaterial(&archive, "M");
    ScenePack::GeomObject* ground = archive.add_geomobject();
    scenepack::SetObject(ground->mutable_object(), "Ground", "", {{0, scenepack::Identity()}});
    ScenePack::MeshFrame* frame = ground->add_meshframe();
    frame->set_time(0);
    scenepack::SetGridMesh(frame->add_mesh(), "M", 0x112, cells, cells);
    for (size_t i = 0; i < spots.size(); ++i) {
      ScenePack::GeomObject* dummy = archive.add_geomobject();
      scenepack::SetObject(dummy->mutable_object(), "D" + std::to_string(i), "",
                           {{0, scenepack::Translation(spots[i].x, spots[i].y, 0.0f)}});
      ScenePack::GeomObject* mesh = archive.add_geomobject();
      scenepack::SetObject(mesh->mutable_object(), "M" + std::to_string(i), "D" + std::to_string(i),
                           {{0, scenepack::Identity()}});
      if (!withMeshes) continue;
      ScenePack::MeshFrame* meshFrame = mesh->add_meshframe();
      meshFrame->set_time(0);
      const float box[3][6] = {{-1, -1, 0, 0, 0, 1}, {1, 1, 2, 0, 0, 1}, {1, -1, 0, 0, 0, 1}};
      scenepack::SetMesh(meshFrame->add_mesh(), "M", D3DFVF_XYZ | D3DFVF_NORMAL, 3, box, sizeof(box), {0, 1, 2});
    }
    if (more) more(&archive);
    Save("units.sss", archive);
    scene->Load("units.sss", nullptr);
    scene->GetRoot()->UpdateHierarchy();
    GeomObject* pGround = scene->GetGeomObject("Ground");
    ASSERT_NE(pGround, nullptr);
    pGround->BuildTriangleTrees();
    surface.reset(new WalkableSurface());
    ASSERT_TRUE(surface->Generate(pGround, static_cast<int>(cells), static_cast<int>(cells)));
    manager.reset(new UnitManager());
    manager->SetScene(scene.get());
    manager->SetSurface(surface.get());
  }
  // Unit "U<i>" on dummy i and mesh i.
  CUnit* AddUnit(size_t i) {
    const std::string n = std::to_string(i);
    return manager->CreateUnit("D" + n, "M" + n, "U" + n);
  }
  // One frame: the clock steps, then the script's call for each unit, then the manager's update.
  template <class Calls>
  void Frame(Calls calls) {
    GetGlobalTimer()->Update();
    calls();
    manager->Update();
  }
  static float Now() { return static_cast<float>(GetGlobalTimer()->GetTime()); }

  static constexpr float kFrame = 0.05f;
  std::unique_ptr<WalkableSurface> surface;
  std::unique_ptr<UnitManager> manager;
};

// The model's −y axis in the world: where the unit's placement says it faces.
inline D3DXVECTOR3 FacingOf(CUnit* pUnit) {
  const D3DXMATRIX& m = pUnit->GetRootObject()->m_mLocal;
  return D3DXVECTOR3(-m._21, -m._22, -m._23);
}

inline bool IsFiniteMatrix(const D3DXMATRIX& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m.m[r][c])) return false;
  return true;
}
