// Arbitrary bytes as a scene archive: parsed and loaded into a scene on the given device through
// the main storage, then the scene is destroyed. Shared by scene_fuzz and the test that replays
// its seeds.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Scene.h"
#include "Storage.h"

namespace fuzz_inputs {

// Serves one name from bytes in memory.
class OneFileStorage : public Storage::IStorage {
 public:
  OneFileStorage(std::string name, const uint8_t* data, size_t size) : m_Name(std::move(name)), m_Bytes(data, data + size) {}
  Storage::IStorageFile* OpenFile(const char* name) override {
    if (m_Name != name) return nullptr;
    return new Storage::CSSSFile(std::vector<unsigned char>(m_Bytes));
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool FindFiles(const char*, std::vector<std::string>*) override { return false; }

 private:
  std::string m_Name;
  std::vector<unsigned char> m_Bytes;
};

// Aborts when the reports do not count up from 0 towards the count that parsing gave.
class CheckedProgress : public Scene::CLoadingProgressHandler {
 public:
  explicit CheckedProgress(int total) : m_nTotal(uint32_t(total)) {}
  void OnProgress(uint32_t index, uint32_t total) override {
    if (index != m_nNext++ || total != m_nTotal || index >= total) std::abort();
  }

 private:
  uint32_t m_nTotal;
  uint32_t m_nNext = 0;
};

inline void SceneArchive(IDirect3DDevice9* device, const uint8_t* data, size_t size) {
  OneFileStorage storage("fuzz.sss", data, size);
  GetMainStorage()->AddStorage(&storage, true);
  {
    Scene scene(device);
    CheckedProgress progress(scene.Parse("fuzz.sss"));
    scene.Load("fuzz.sss", &progress);
  }
  GetMainStorage()->RemoveStorage(&storage);
}

}  // namespace fuzz_inputs
