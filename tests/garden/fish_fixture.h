// Fish over the leaves' scene (a camera looking down +y, z up): fish objects added by name, the
// layer's manual clock (so the global timer and the step clock only move when a test moves them)
// and a seeded generator.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Timer.h"
#include "fish/BoidsFlock.h"
#include "leaves_fixture.h"

class FishFixture : public LeavesFixture {
 protected:
  void SetUp() override {
    LeavesFixture::SetUp();
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    srand(7);
  }

  // A fish registered with the scene at `at`; with a box, one mesh spanning it (material `material`).
  GeomObject* AddFish(const std::string& name, D3DXVECTOR3 at = D3DXVECTOR3(0, 0, 0), bool withMesh = false,
                      const D3DXVECTOR3& lo = D3DXVECTOR3(-1, -1, -1), const D3DXVECTOR3& hi = D3DXVECTOR3(1, 1, 1),
                      const std::string& material = "M") {
    GeomObject* pFish = new GeomObject(name);
    D3DXMatrixTranslation(&pFish->m_mWorld, at.x, at.y, at.z);
    if (withMesh) {
      ScenePack::Mesh message = BoxMesh(lo, hi);
      message.set_materialname(material);
      pFish->AddMesh(new Mesh(message, scene.get(), pFish, 0, false));
    }
    scene->AddObject(pFish);
    return pFish;
  }

  // A flock over fish "Fish0".."Fish<n-1>", each boid placed and headed by the test.
  std::unique_ptr<BoidsFlock> Flock(int n, const std::string& prefix = "Fish") {
    auto pFlock = std::make_unique<BoidsFlock>(scene.get());
    for (int i = 0; i < n; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (!scene->GetGeomObject(name)) AddFish(name);
      pFlock->AddBoid(name, name);
    }
    return pFlock;
  }

  static void SetFrameTime(float seconds) { GetGlobalTimer()->SetFrameTime(seconds); }

  static bool IsFinite(const D3DXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
  static bool IsFinite(const D3DXMATRIX& m) {
    for (int i = 0; i < 16; ++i)
      if (!std::isfinite(m[i])) return false;
    return true;
  }
  static D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
  }
  static D3DXVECTOR3 Row(const D3DXMATRIX& m, int row) { return D3DXVECTOR3(m(row, 0), m(row, 1), m(row, 2)); }
};

inline void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}
