// The effect manager: the one process-wide owner of the effect documents, and the registry of the
// objects that want to hear when an effect is loaded again.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

namespace Storage {
class IStorage;
}
class Effect;

// Registers itself with the effect manager for its lifetime.
class EffectUpdateObserver {
 public:
  EffectUpdateObserver();
  EffectUpdateObserver(const EffectUpdateObserver&);
  EffectUpdateObserver& operator=(const EffectUpdateObserver&) { return *this; }
  // Unregisters; a manager deleted meanwhile is created afresh for it.
  virtual ~EffectUpdateObserver();

  virtual void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) = 0;
};

// The observer registry: observers are kept in registration order and are not owned.
class EffectUpdateManager {
 public:
  // Appends, duplicates included.
  virtual void AddObserver(EffectUpdateObserver* pObserver);
  // Removes every entry of the observer.
  virtual void RemoveObserver(EffectUpdateObserver* pObserver);
  virtual void NotifyObservers(const std::shared_ptr<Effect>& pEffect);

  size_t GetObserverCount() const { return m_Observers.size(); }

 protected:
  ~EffectUpdateManager() = default;

  std::list<EffectUpdateObserver*> m_Observers;
};

class EffectManager final : public EffectUpdateManager {
 public:
  // The process-wide manager, created over the storage on first use.
  static EffectManager* GetInstance(Storage::IStorage* pStorage);
  // The manager, or null while none exists; never creates it.
  static EffectManager* PeekInstance();
  // Deletes the manager and forgets it; observers are not told.
  static void DestroyInstance();

  explicit EffectManager(Storage::IStorage* pStorage);
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // A second name is stored too, but materials that chose their effects keep them.
  void SetMaterialSetName(const std::string& strName);
  const std::string& GetMaterialSetName() const { return m_strMaterialSetName; }
  Storage::IStorage* GetStorage() const { return m_pStorage; }

 private:
  Storage::IStorage* m_pStorage;
  std::string m_strMaterialSetName;
};
