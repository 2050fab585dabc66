// Named-file storage: folders on disk, the program's RCDATA resources, pack files, and the meta
// storage that asks an ordered list of mounted storages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

namespace Storage {

class IStorageFile {
 public:
  virtual uint32_t GetSize() = 0;
  // Copies count bytes from the position and advances it; memory files do not check bounds.
  // Returns the bytes copied, fewer than count at the end of the file or on a read error.
  virtual uint32_t Read(void* destination, uint32_t count) = 0;
  virtual uint32_t Tell() = 0;
  virtual void Seek(uint32_t position) = 0;
  // count bytes at the position, the position unchanged; valid until ReleaseData or the next call.
  virtual const void* GetData(uint32_t count) = 0;
  virtual void ReleaseData() = 0;
  virtual ~IStorageFile() = default;
};

class IStorage {
 public:
  // The open file, or null when the storage has no such name.
  virtual IStorageFile* OpenFile(const char* name) = 0;
  // Closes and deletes a file that this storage opened; null is ignored.
  virtual void CloseFile(IStorageFile* file) = 0;
  // Appends the names that the pattern (ECMAScript, without case, whole name) matches; with a
  // null out only tests. Returns whether any matched (disk: whether the folder could be listed).
  virtual bool FindFiles(const char* pattern, std::vector<std::string>* out) = 0;
  // Modification time in seconds since 1970; 0 when unknown.
  virtual int64_t GetFileTime(const char*) { return 0; }
  virtual ~IStorage() = default;
};

class CDiskFile : public IStorageFile {
 public:
  explicit CDiskFile(HANDLE file) : m_hFile(file) {}
  ~CDiskFile() override;
  uint32_t GetSize() override;
  uint32_t Read(void* destination, uint32_t count) override;
  uint32_t Tell() override;
  void Seek(uint32_t position) override;
  const void* GetData(uint32_t count) override;
  void ReleaseData() override;

 private:
  HANDLE m_hFile;
  unsigned char* m_pData = nullptr;
};

// A file over bytes held in memory: a locked resource or a pack entry.
class CMemoryFile : public IStorageFile {
 public:
  uint32_t GetSize() override { return m_nSize; }
  uint32_t Read(void* destination, uint32_t count) override;
  uint32_t Tell() override { return m_nPosition; }
  void Seek(uint32_t position) override { m_nPosition = position; }
  const void* GetData(uint32_t) override { return m_pData + m_nPosition; }
  void ReleaseData() override {}

 protected:
  const unsigned char* m_pData = nullptr;
  uint32_t m_nPosition = 0;
  uint32_t m_nSize = 0;
};

class CResourceFile : public CMemoryFile {
 public:
  CResourceFile(HMODULE module, HRSRC resource);
  ~CResourceFile() override;

 private:
  HGLOBAL m_hResource;
};

class CSSSFile : public CMemoryFile {
 public:
  explicit CSSSFile(std::vector<unsigned char>&& bytes);

 private:
  std::vector<unsigned char> m_Bytes;
};

// Largest file a disk storage opens. Its files are read through 32-bit sizes and signed 32-bit
// seeks, and a scene archive beside the program runs to a few hundred MB (the garden's is about
// 190 MB), so the bound sits well inside both. A larger one is logged and not opened.
constexpr uint64_t kMaxDiskFileBytes = 1u << 30;

class CDiskStorage : public IStorage {
 public:
  CDiskStorage() = default;
  // Adds "\" when the folder does not end with one; an empty root is the current folder.
  void SetRoot(const char* folder);
  const std::string& GetRoot() const { return m_strRoot; }

  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override { delete file; }
  bool FindFiles(const char* pattern, std::vector<std::string>* out) override;
  int64_t GetFileTime(const char* name) override;

 private:
  std::string m_strRoot;
};

class CResourceStorage : public IStorage {
 public:
  explicit CResourceStorage(HMODULE module = nullptr) : m_hModule(module) {}
  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override { delete file; }
  bool FindFiles(const char* pattern, std::vector<std::string>* out) override;

 private:
  HMODULE m_hModule;
  std::vector<std::string> m_Names;  // every resource name of every type, filled once
};

// A pack file: a directory of typed entries followed by their data.
class CSSSFileStorage : public IStorage {
 public:
  struct Entry {
    std::string name;
    std::string type;
    uint64_t offset;
  };

  CSSSFileStorage() = default;
  ~CSSSFileStorage() override;
  // Opens the pack through the source and reads its directory; true when the pack file opened.
  bool Open(IStorage* source, const char* packName);

  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override { delete file; }
  bool FindFiles(const char* pattern, std::vector<std::string>* out) override;

 private:
  void ReadDirectory();

  IStorageFile* m_pPackFile = nullptr;
  IStorage* m_pSource = nullptr;
  std::map<std::string, Entry> m_Directory;
};

class CMetaStorage : public IStorage {
 public:
  // Mounts a storage before all others (atFront) or after them; the caller keeps ownership.
  void AddStorage(IStorage* storage, bool atFront);
  // Closes the files opened through the storage, then unmounts it.
  void RemoveStorage(IStorage* storage);

  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override;
  bool FindFiles(const char* pattern, std::vector<std::string>* out) override;
  int64_t GetFileTime(const char* name) override;

 private:
  std::vector<IStorage*> m_Storages;
  std::map<IStorageFile*, IStorage*> m_OpenFiles;
};

// The main storage: the program's resources first, then whatever is mounted.
class CMainStorage : public CMetaStorage {
 public:
  CMainStorage();

 private:
  CResourceStorage m_Resources;
};

}  // namespace Storage

// The process-wide main storage, created on first use; the caller never frees it.
Storage::CMainStorage* GetMainStorage();
// Tests: drops the main storage so that the next GetMainStorage builds a new one.
void ResetMainStorage();
// Counts the main storages built, so that what was mounted into an earlier one is mounted again.
uint32_t GetMainStorageGeneration();
