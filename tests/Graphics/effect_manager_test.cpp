// The effect manager singleton and the observers that register with it for their lifetime.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EffectManager.h"
#include "Engine/Effect.h"
#include "Log.h"
#include "Storage.h"

namespace {

// Its constructor and destructor do no registering of their own, so the base class must add and
// remove the entry. The log pointer is borrowed: the vector has to live as long as a notification
// can still reach the recorder.
class UpdateRecorder : public EffectUpdateObserver {
 public:
  UpdateRecorder(std::vector<std::string>* pLog, std::string name) : m_pLog(pLog), m_strName(std::move(name)) {}
  void OnEffectUpdated(const std::shared_ptr<Effect>&) override { m_pLog->push_back(m_strName); }

 private:
  std::vector<std::string>* m_pLog;
  std::string m_strName;
};

class EffectManagerTest : public ::testing::Test {
 protected:
  // An instance left by an earlier test would keep its storage and observers, so it is dropped
  // before the test body runs, after the root and the log are fresh.
  EffectManagerTest() {
    platform_testing::UseFreshRoot();
    ResetMainLog();
    EffectManager::DestroyInstance();
  }
  ~EffectManagerTest() override {
    EffectManager::DestroyInstance();
    ResetMainLog();
  }
};

TEST_F(EffectManagerTest, ObserversRegisterForTheirLifetimeAndAreToldInOrder) {
  std::vector<std::string> told;
  auto first = std::make_unique<UpdateRecorder>(&told, "first");
  EffectManager* manager = EffectManager::PeekInstance();
  ASSERT_NE(manager, nullptr);  // made by the first observer
  EXPECT_EQ(manager->GetStorage(), GetMainStorage());
  UpdateRecorder second(&told, "second");
  // Copying registers the copy as an observer in its own right. It carries the same name, which is
  // why "second" is told twice.
  UpdateRecorder copy(second);
  manager->AddObserver(first.get());  // a second entry of the same observer

  // A null effect will do, since the recorders ignore the argument.
  manager->NotifyObservers(nullptr);
  EXPECT_EQ(told, (std::vector<std::string>{"first", "second", "second", "first"}));

  first.reset();  // removes both of its entries
  told.clear();
  manager->NotifyObservers(nullptr);
  EXPECT_EQ(told, (std::vector<std::string>{"second", "second"}));
  // Four entries less the two of the first recorder leave the second and its copy.
  EXPECT_EQ(manager->GetObserverCount(), 2u);
}

TEST_F(EffectManagerTest, ObserverOutlivingTheManagerUnregistersFromAFreshOne) {
  {
    // The null log is never followed, because this test sends no notification.
    UpdateRecorder survivor(nullptr, "survivor");
    EffectManager::DestroyInstance();
    EXPECT_EQ(EffectManager::PeekInstance(), nullptr);
  }
  // The survivor's destructor ran with no manager present and made a new one to unregister from,
  // so an empty instance exists now.
  ASSERT_NE(EffectManager::PeekInstance(), nullptr);
  EXPECT_EQ(EffectManager::PeekInstance()->GetObserverCount(), 0u);
}

TEST_F(EffectManagerTest, SecondMaterialSetNameIsLoggedAndStillStored) {
  EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
  manager->SetMaterialSetName("Summer");
  EXPECT_EQ(GetMainLog()->GetText().find("Material set name is already set"), std::string::npos);
  manager->SetMaterialSetName("Winter");
  EXPECT_NE(
      GetMainLog()->GetText().find("EffectManager::SetMaterialSetName(): Material set name is already set. "
                                   "Loaded materials won't be changed.\n"),
      std::string::npos);
  EXPECT_EQ(manager->GetMaterialSetName(), "Winter");
}

TEST_F(EffectManagerTest, AnIndexedDocumentLoadsAfterItsFolderWasUnmounted) {
  const std::string folder = platform_testing::UseFreshRoot() + "/effects";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/plain.xml", std::ios::binary)
      << "<Effect><Name>Plain</Name><Technique><Name>T</Name><Pass/></Technique></Effect>";
  Storage::CDiskStorage disk;
  disk.SetRoot(folder.c_str());
  Storage::CMetaStorage storage;
  storage.AddStorage(&disk, true);
  EffectManager* manager = EffectManager::GetInstance(&storage);
  // The document has no conditions, so asking for "Diffuse" finds nothing.
  EXPECT_EQ(manager->FindMetaEffect({"Diffuse"}, "Plain"), nullptr);  // indexes the folder

  // The disk object itself stays alive; just its place in the meta storage goes.
  storage.RemoveStorage(&disk);
  Effect* effect = manager->FindMetaEffect({}, "Plain");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetName(), "Plain");
}

}  // namespace
