// A scene on the headless device under the manual global clock, with the skinned strip of the
// archive builder loaded from an archive.
#pragma once

#include <string>

#include "GeomObject.h"
#include "Scene.h"
#include "Scene/archive_fixture.h"
#include "ScenePackBuilder.h"
#include "Timer.h"

class SkinnedSceneFixture : public ArchiveFixture {
 protected:
  void SetUp() override {
    ResetGlobalTimers();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0f);
    ArchiveFixture::SetUp();
  }
  void TearDown() override {
    ArchiveFixture::TearDown();
    ResetGlobalTimers();
  }

  static void At(float seconds) { GetGlobalTimer()->SetTime(seconds); }
  void UpdateScene() { scene->GetRoot()->UpdateHierarchy(); }

  // The strip "Strip" of three bones 2 long, turned at each joint by 0, 30 and 60 degrees at 0, 500
  // and 1000 ms, after one update. The scene links its objects in name order; the strip goes after
  // its bones, so that it follows their pose of the same frame.
  GeomObject* LoadStrip() {
    ScenePack::Scene archive;
    scenepack::AddMaterial(&archive, "M");
    scenepack::AddSkinnedStrip(&archive, "Strip", "M", kStripBones, kStripSegment, {0, 500, 1000},
                               {0.0f, 30.0f, 60.0f});
    Save("strip.sss", archive);
    scene->Load("strip.sss", nullptr);
    GeomObject* pStrip = scene->GetGeomObject("Strip");
    if (!pStrip) return nullptr;
    scene->GetRoot()->RemoveChild(pStrip);
    scene->GetRoot()->AddChild(pStrip);
    UpdateScene();
    return pStrip;
  }

  static constexpr unsigned kStripBones = 3;
  static constexpr float kStripSegment = 2.0f;
};
