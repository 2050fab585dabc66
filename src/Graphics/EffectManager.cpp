// The effect manager singleton and its observer registry.
#include "EffectManager.h"

#include <pugixml.hpp>

#include <algorithm>
#include <vector>

#include "EffectDescriptionLoader.h"
#include "Engine/Effect.h"
#include "Log.h"
#include "RegularExpression.h"
#include "LuaEnvironment.h"
#include "Storage.h"

namespace {

// Null before the first GetInstance and again after DestroyInstance, so one process can go through
// several managers in turn.
EffectManager* g_pEffectManager = nullptr;

// Deletes a manager that still exists when the process ends. Made with the first manager, so it
// runs before the storage that manager reads from (made earlier) is gone.
struct TExitDeleter {
  // Does nothing when the manager was already destroyed, because deleting null has no effect.
  ~TExitDeleter() { EffectManager::DestroyInstance(); }
};

}  // namespace

// May create the manager, over the main storage, when an observer is the first to need it.
EffectUpdateObserver::EffectUpdateObserver() {
  EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

// Registration goes by address, so a copy must register itself; its destructor then removes only
// its own entry.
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
  // An observer added during this round is not in the copy and is first told in the next one.
  for (EffectUpdateObserver* pObserver : observers) pObserver->OnEffectUpdated(pEffect);
}

// The storage counts only in the call that creates the manager; later calls return the existing
// one whatever they pass.
EffectManager* EffectManager::GetInstance(Storage::IStorage* pStorage) {
  if (!g_pEffectManager) {
    g_pEffectManager = new EffectManager(pStorage);
    // Constructed once, yet it also covers a manager created after a DestroyInstance, since it
    // deletes whichever one exists at exit.
    static TExitDeleter exitDeleter;
  }
  return g_pEffectManager;
}

EffectManager* EffectManager::PeekInstance() { return g_pEffectManager; }

// The pointer is cleared before the delete, so code that runs during destruction gets null from
// PeekInstance instead of a half-destroyed manager.
void EffectManager::DestroyInstance() {
  EffectManager* pManager = g_pEffectManager;
  g_pEffectManager = nullptr;
  delete pManager;
}

EffectManager::EffectManager(Storage::IStorage* pStorage)
    : m_pStorage(pStorage), m_pLua(new CLuaEnvironment) {
  SetLibraryStorage(pStorage);
  AddLibrarySearchPattern("?.lua");
  AddLibrarySearchPattern("?");
  // The name is set before CreateVariableTable, which takes no name of its own.
  m_pLua->SetVariableTableName("Variable");
  m_pLua->CreateVariableTable();
  m_pLua->RegisterFunctions();
}

// The effects hold a plain pointer to the Lua environment, so they go first. Without this body,
// members would be destroyed in reverse order of declaration, and m_pLua would be gone before
// m_EffectFiles.
EffectManager::~EffectManager() {
  m_CompiledEffects.clear();
  m_strMaterialSetName.clear();
  m_EffectFiles.clear();
  m_pLua.reset();
}

// The new name takes effect from the next lookup on, because the Find methods read it on every
// call.
void EffectManager::SetMaterialSetName(const std::string& strName) {
  if (!m_strMaterialSetName.empty())
    LogPrintf(GetMainLog(),
              "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't "
              "be changed.\n");
  m_strMaterialSetName = strName;
}

// ---- the index ----

bool LoadEffectText(Effect* pEffect, const char* text, size_t length, const std::string& fileName) {
  // The effect gets the first try at the text; the XML loader runs only when Load returns false.
  if (pEffect->Load(text, length)) return true;
  EffectDescriptionLoader loader;
  const bool loaded = LoadEffectDescription(loader, text, length, pEffect);
  // Messages are logged whatever the result, as a document can load and still have skipped
  // settings.
  if (!loader.GetMessages().empty()) {
    LogPrintf(GetMainLog(), "Messages on load effect file %s:\n", fileName.c_str());
    for (const std::string& message : loader.GetMessages()) LogPrintf(GetMainLog(), "%s\n", message.c_str());
  }
  return loaded;
}

EffectFile::EffectFile(const std::string& fileName, Storage::IStorage* pStorage, CLuaEnvironment* pLua)
    : m_pStorage(pStorage), m_pLua(pLua), m_FileName(fileName) {}

// Asks for the directory entry, so the file itself is not opened. On false the time stays as the
// caller set it, which CheckForUpdates relies on.
bool EffectFile::QueryFileStatus(const std::string& fileName, FILETIME& time) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(fileName.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  time = data.ftLastWriteTime;
  return true;
}

namespace {

// The text of a node's first character-data child.
std::string NodeText(const pugi::xml_node& node) { return node.text().get(); }

}  // namespace

// A file that can't be opened or is empty stays in the index with an empty name and no textures.
void EffectFile::ReadIndex() {
  m_Text.clear();
  if (Storage::IStorageFile* pFile = m_pStorage->OpenFile(m_FileName.c_str())) {
    if (const uint32_t size = pFile->GetSize()) {
      pFile->Seek(0);
      // Copied, because the data is released and the file closed right after.
      m_Text.assign(static_cast<const char*>(pFile->GetData(size)), size);
      pFile->ReleaseData();
    }
    m_pStorage->CloseFile(pFile);
  }
  m_pDocument = std::make_shared<pugi::xml_document>();
  // load_buffer parses its own copy, so m_Text stays unchanged for LoadEffect.
  if (!m_Text.empty()) m_pDocument->load_buffer(m_Text.data(), m_Text.size());
  // pugixml's null nodes accept further calls, so a document without a root, Name or Condition
  // gives empty results here without checks.
  const pugi::xml_node root = m_pDocument->first_child();
  m_EffectName = NodeText(root.child("Name"));
  m_ConditionTextures.clear();
  for (const pugi::xml_node& texture : root.child("Condition").children("Texture"))
    m_ConditionTextures.push_back(NodeText(texture));
  // Holders of the shared pointer keep the old effect; the next LoadEffect makes a new one.
  m_pEffect.reset();
}

// The effect is kept even when its text fails to load, so a bad file is not tried again until
// ReadIndex runs.
std::shared_ptr<Effect> EffectFile::LoadEffect() {
  if (!m_pEffect) {
    m_pEffect = std::make_shared<Effect>();
    // Environment and file name are set first so that they are in place while the text is loaded.
    m_pEffect->GetMetaText().SetEnvironment(m_pLua);
    m_pEffect->SetFileName(m_FileName);
    LoadEffectText(m_pEffect.get(), m_Text.c_str(), m_Text.size(), m_FileName);
  }
  return m_pEffect;
}

// The order in which the storage lists the names becomes the search order of the Find methods.
void EffectManager::LoadEffectFiles() {
  std::vector<std::string> names;
  m_pStorage->FindFiles(".*\\.xml", &names);
  for (const std::string& name : names) {
    std::unique_ptr<EffectFile> file(new EffectFile(name, m_pStorage, m_pLua.get()));
    // The time is taken before the text is read: a write between the two then shows up as a change
    // at the next check instead of being missed.
    file->m_bOnDisk = EffectFile::QueryFileStatus(name, file->m_FileTime);
    file->ReadIndex();
    m_EffectFiles.push_back(std::move(file));
  }
}

// The flag, not the list, marks the work as done, so a storage without effect files is searched
// only once.
void EffectManager::EnsureIndexed() {
  if (m_bIndexed) return;
  LoadEffectFiles();
  m_bIndexed = true;
}

Effect* EffectManager::FindMetaEffect(const std::vector<std::string>& maps, const std::string& pattern) {
  EnsureIndexed();
  std::vector<std::string> patterns;
  // With the set "Winter" and the pattern "Stone.*", "Winter\.Stone.*" is tried first and
  // "Stone.*" second. The escaped dot matches only a dot.
  if (!m_strMaterialSetName.empty()) patterns.push_back(m_strMaterialSetName + "\\." + pattern);
  patterns.push_back(pattern);
  // Patterns form the outer loop, so a prefixed name in the last file wins over a plain one in the
  // first.
  for (const std::string& text : patterns) {
    const CRegularExpression expression(text);
    if (!expression.IsValid()) {
      LogPrintf(GetMainLog(), "Error: bad effect name pattern '%.200s'\n", text.c_str());
      continue;
    }
    for (const std::unique_ptr<EffectFile>& file : m_EffectFiles) {
      // Equal counts come first, then each map is looked up, so order doesn't matter: {a, b} fits
      // {b, a} but not {a, b, c}. No maps fit only a file without textures.
      if (file->m_ConditionTextures.size() != maps.size() || !expression.Match(file->m_EffectName)) continue;
      bool all = true;
      for (const std::string& map : maps)
        all = all && std::find(file->m_ConditionTextures.begin(), file->m_ConditionTextures.end(), map) !=
                         file->m_ConditionTextures.end();
      // The file keeps ownership; the plain pointer lasts until the file is indexed again or the
      // manager is deleted, unless the caller's side shares the effect.
      if (all) return file->LoadEffect().get();
    }
  }
  return nullptr;
}

// Compares whole names literally, not as patterns. Without a set the first candidate is
// ".WaterDepth".
Effect* EffectManager::FindWaterDepthEffect() {
  EnsureIndexed();
  for (const std::string& name : {m_strMaterialSetName + ".WaterDepth", std::string("WaterDepth")})
    for (const std::unique_ptr<EffectFile>& file : m_EffectFiles)
      if (file->m_EffectName == name) return file->LoadEffect().get();
  return nullptr;
}

// Stores a copy. The same file and values replace the earlier entry and delete its effect, ending
// pointers that FindCompiledEffect gave out for it.
void EffectManager::AddCompiledEffect(const std::string& fileName, const VariableValues& values, const Effect& effect) {
  m_CompiledEffects[std::make_pair(fileName, values)].reset(new Effect(effect));
}

Effect* EffectManager::FindCompiledEffect(const std::string& fileName, const VariableValues& values) {
  const auto it = m_CompiledEffects.find(std::make_pair(fileName, values));
  return it == m_CompiledEffects.end() ? nullptr : it->second.get();
}

// Does nothing before the first lookup has built the index. Changes are collected first and
// reloaded afterwards, so the compiled effects can be dropped in between.
void EffectManager::CheckForUpdates() {
  std::vector<EffectFile*> changed;
  for (const std::unique_ptr<EffectFile>& file : m_EffectFiles) {
    if (!file->m_bOnDisk) continue;
    // Starts at zero, so a file that has vanished differs from its stored time once and then stays
    // equal until it returns.
    FILETIME time{};
    EffectFile::QueryFileStatus(file->m_FileName, time);
    // Tests for a different time, not a later one, so putting back an older copy also counts as a
    // change.
    const bool same = time.dwLowDateTime == file->m_FileTime.dwLowDateTime &&
                      time.dwHighDateTime == file->m_FileTime.dwHighDateTime;
    file->m_FileTime = time;
    if (same) continue;
    changed.push_back(file.get());
    LogPrintf(GetMainLog(), "Update effect file: %s\n", file->m_EffectName.c_str());
  }
  // Cleared before observers are told, so one that looks for a compiled effect in its callback
  // can't get one made from the old text.
  if (!changed.empty()) m_CompiledEffects.clear();
  for (EffectFile* file : changed) {
    file->ReadIndex();
    NotifyObservers(file->LoadEffect());
  }
}

// The two failures differ: a file that can't be opened gives an effect with only its environment
// and name set, a text that doesn't load gives null.
std::shared_ptr<Effect> EffectManager::LoadEffectByName(const std::string& fileName) {
  std::shared_ptr<Effect> effect = std::make_shared<Effect>();
  effect->GetMetaText().SetEnvironment(m_pLua.get());
  effect->SetFileName(fileName);
  Storage::IStorageFile* file = m_pStorage->OpenFile(fileName.c_str());
  if (!file) return effect;
  const uint32_t size = file->GetSize();
  // The extra character keeps a zero behind the text and makes &text[0] usable; the load below
  // gets the size without it.
  std::string text(size + 1, '\0');
  if (size) file->Read(&text[0], size);
  m_pStorage->CloseFile(file);
  if (!LoadEffectText(effect.get(), text.data(), size, fileName)) return nullptr;
  return effect;
}
