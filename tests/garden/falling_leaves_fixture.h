// Leaf falls and the leaves flow over the leaves' scene (z up): marker objects and leaf templates
// added by name, frame times taken from the global timer over the layer's manual clock (which also
// drives the noise clocks), a seeded generator and a tuning tree.
#pragma once

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "LeafFall.h"
#include "LeavesFlow.h"
#include "TuningControl.h"
#include "Timer.h"
#include "leaves_fixture.h"

class FallingLeavesFixture : public LeavesFixture {
 protected:
  void SetUp() override {
    LeavesFixture::SetUp();
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    GetGlobalTimer();  // starts at the clock's current reading
    tuning = std::make_unique<TuningControl>();
    srand(11);
  }
  void TearDown() override {
    tuning.reset();
    DestroyDebugInfo();
    LeavesFixture::TearDown();
  }

  // A marker without meshes at `at`, hung below the scene's root.
  GeomObject* AddMarker(const std::string& name, const D3DXVECTOR3& at) {
    GeomObject* pMarker = new GeomObject(name);
    D3DXMatrixTranslation(&pMarker->m_mLocal, at.x, at.y, at.z);
    pMarker->m_mWorld = pMarker->m_mLocal;
    scene->AddObject(pMarker);
    return pMarker;
  }
  // A one-quad leaf template, its local matrix matching its world one.
  GeomObject* AddTemplate(const std::string& name, const D3DXVECTOR3& at = D3DXVECTOR3(0, 10, 0)) {
    GeomObject* pTemplate = AddLeafObject(name, 1, at);
    pTemplate->m_mLocal = pTemplate->m_mWorld;
    return pTemplate;
  }

  // Moves the manual clock and the global timer by one frame; returns the frame time.
  static float AdvanceFrame(float seconds) {
    platform_testing::AdvanceClockMs(seconds * 1000.0);
    GetGlobalTimer()->Update();
    return static_cast<float>(GetGlobalTimer()->GetFrameTime());
  }

  void SetValue(const std::string& name, float value) { *tuning->GetValue(name) = value; }
  // A value changed as the on-screen editor changes it.
  void EditValue(const std::string& name, float value) {
    SetValue(name, value);
    tuning->OnValueChanged(name, value);
  }

  // A seed whose first rand() gives the value.
  static unsigned SeedForFirstRand(int value) {
    for (unsigned seed = 0;; ++seed) {
      srand(seed);
      if (rand() == value) return seed;
    }
  }

  static D3DXVECTOR3 WorldPosition(Object* pObject) { return D3DXVECTOR3(pObject->GetWorldPosition()); }
  static D3DXVECTOR3 LocalPosition(Object* pObject) { return D3DXVECTOR3(pObject->GetLocalPosition()); }

  std::unique_ptr<TuningControl> tuning;
};
