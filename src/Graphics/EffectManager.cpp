// The effect manager singleton and its observer registry.
#include "EffectManager.h"

#include <vector>

#include "Log.h"
#include "Storage.h"

namespace {

EffectManager* g_pEffectManager = nullptr;

// Deletes a manager that still exists when the process ends.
struct TExitDeleter {
  ~TExitDeleter() { EffectManager::DestroyInstance(); }
} g_ExitDeleter;

}  // namespace

EffectUpdateObserver::EffectUpdateObserver() {
  EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&) {
  EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver() {
  EffectManager::GetInstance(GetMainStorage())->RemoveObserver(this);
}

void EffectUpdateManager::AddObserver(EffectUpdateObserver* pObserver) { m_Observers.push_back(pObserver); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* pObserver) { m_Observers.remove(pObserver); }

void EffectUpdateManager::NotifyObservers(const std::shared_ptr<Effect>& pEffect) {
  // An observer may unregister itself while it is told.
  const std::vector<EffectUpdateObserver*> observers(m_Observers.begin(), m_Observers.end());
  for (EffectUpdateObserver* pObserver : observers) pObserver->OnEffectUpdated(pEffect);
}

EffectManager* EffectManager::GetInstance(Storage::IStorage* pStorage) {
  if (!g_pEffectManager) g_pEffectManager = new EffectManager(pStorage);
  return g_pEffectManager;
}

EffectManager* EffectManager::PeekInstance() { return g_pEffectManager; }

void EffectManager::DestroyInstance() {
  EffectManager* pManager = g_pEffectManager;
  g_pEffectManager = nullptr;
  delete pManager;
}

EffectManager::EffectManager(Storage::IStorage* pStorage) : m_pStorage(pStorage) {}

EffectManager::~EffectManager() = default;

void EffectManager::SetMaterialSetName(const std::string& strName) {
  if (!m_strMaterialSetName.empty())
    LogPrintf(GetMainLog(),
              "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't "
              "be changed.\n");
  m_strMaterialSetName = strName;
}
