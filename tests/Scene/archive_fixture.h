// Scene archives written by the builder into a fresh root that is the current folder and is mounted
// behind the main storage, loaded into the fixture's scene with a progress recorder.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Graphics/material_fixture.h"
#include "Log.h"
#include "Scene.h"
#include "ScenePackBuilder.h"
#include "Storage.h"

class ArchiveFixture : public MaterialFixture {
 protected:
  struct Progress : Scene::CLoadingProgressHandler {
    void OnProgress(uint32_t index, uint32_t total) override { reports.emplace_back(index, total); }
    bool LoadingStopped() const override { return reports.size() >= stopAfter; }
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    // The loading is told to stop once this many items were reported.
    size_t stopAfter = SIZE_MAX;
  };

  void SetUp() override {
    MaterialFixture::SetUp();
    SetCurrentDirectoryA(m_strRoot.c_str());
    archives.SetRoot(m_strRoot.c_str());
    GetMainStorage()->AddStorage(&archives, false);
    ResetMainLog();
  }
  void TearDown() override {
    GetMainStorage()->RemoveStorage(&archives);
    MaterialFixture::TearDown();
    ResetMainLog();
  }

  void Save(const std::string& name, const ScenePack::Scene& archive) {
    ASSERT_TRUE(scenepack::WriteArchive(archive, m_strRoot + "/" + name));
  }
  // The reports (0, total) .. (total - 1, total).
  static std::vector<std::pair<uint32_t, uint32_t>> Counting(uint32_t total) {
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    for (uint32_t i = 0; i < total; ++i) reports.emplace_back(i, total);
    return reports;
  }

  Storage::CDiskStorage archives;
};
