// The effect manager: the one process-wide owner of the effect documents, and the registry of the
// objects that want to hear when an effect is loaded again.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
}
namespace Storage {
class IStorage;
class IStorageFile;
}
class CLuaEnvironment;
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

// One indexed effect document: its header, and its effect once somebody asked for it.
class EffectFile {
 public:
  EffectFile(const std::string& fileName, Storage::IStorage* pStorage, CLuaEnvironment* pLua);
  EffectFile(const EffectFile&) = delete;
  EffectFile& operator=(const EffectFile&) = delete;

  // Reads the file anew, its Name and Condition; the effect is made again on next use.
  void ReadIndex();
  // The effect of the file, created from its text on the first call.
  std::shared_ptr<Effect> LoadEffect();
  // The file system's last-write time of the name; false when it knows no such file.
  static bool QueryFileStatus(const std::string& fileName, FILETIME& time);

  Storage::IStorage* m_pStorage;
  // The document's bytes, read at indexing: no file stays open, so a storage unmounted later
  // leaves nothing behind that the effect still needs.
  std::string m_Text;
  CLuaEnvironment* m_pLua;
  std::string m_FileName;
  std::string m_EffectName;
  std::vector<std::string> m_ConditionTextures;
  std::shared_ptr<Effect> m_pEffect;
  std::shared_ptr<pugi::xml_document> m_pDocument;
  FILETIME m_FileTime{};
  bool m_bOnDisk = false;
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

  // The first effect, set-prefixed names first and then in load order, whose whole name the
  // pattern matches and whose condition maps are exactly the given ones; null when none.
  Effect* FindMetaEffect(const std::vector<std::string>& maps, const std::string& pattern);
  // "<set>.WaterDepth", else "WaterDepth", whatever their conditions.
  Effect* FindWaterDepthEffect();

  typedef std::map<std::string, int32_t> VariableValues;
  void AddCompiledEffect(const std::string& fileName, const VariableValues& values, const Effect& effect);
  Effect* FindCompiledEffect(const std::string& fileName, const VariableValues& values);
  size_t GetCompiledEffectCount() const { return m_CompiledEffects.size(); }

  // Re-reads loose effect files whose last-write time changed and tells the observers.
  void CheckForUpdates();
  // A new effect from the named file of the storage, outside the index.
  std::shared_ptr<Effect> LoadEffectByName(const std::string& fileName);
  CLuaEnvironment* GetLuaEnvironment() const { return m_pLua.get(); }
  const std::vector<std::unique_ptr<EffectFile>>& GetEffectFiles() const { return m_EffectFiles; }

 private:
  void LoadEffectFiles();
  void EnsureIndexed();

  std::vector<std::unique_ptr<EffectFile>> m_EffectFiles;
  bool m_bIndexed = false;
  Storage::IStorage* m_pStorage;
  std::unique_ptr<CLuaEnvironment> m_pLua;
  std::map<std::pair<std::string, VariableValues>, std::unique_ptr<Effect>> m_CompiledEffects;
  std::string m_strMaterialSetName;
};

// Loads the text into the effect; a plain document is read at once and its messages logged.
bool LoadEffectText(Effect* pEffect, const char* text, size_t length, const std::string& fileName);
