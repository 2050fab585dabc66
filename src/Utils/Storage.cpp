/*
 * Finds and opens named files in disk folders, program resources and packs behind one interface. A
 * request to the main storage walks its mounted storages in order; the first that has the name
 * creates the file object, and the meta storage records which one did, so that closing goes back
 * to it. A pack is itself a file opened through another storage: its directory is read into a map,
 * and opening an entry copies its bytes out. Storages are held by plain pointer, so a pack's
 * source must outlive the pack, and a mounted storage must be removed before it is destroyed.
 */
#include "Storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include "FileUtils.h"
#include "Log.h"
#include "RegularExpression.h"

namespace Storage {

namespace {

// Patterns come from callers and data (a document's "require" names): a bad one is logged and
// matches nothing.
CRegularExpression MakePattern(const char* pattern) {
  return CRegularExpression(pattern ? pattern : "", CRegularExpression::kIgnoreCase);
}

// Little-endian readers over the pack directory; false when the bytes run out.
struct ByteReader {
  const unsigned char* data;
  size_t size;
  size_t position = 0;

  // position never passes size, so the subtraction cannot wrap, as position + count could. A
  // failed Take moves nothing.
  bool Take(size_t count, const unsigned char*& out) {
    if (size - position < count) return false;
    out = data + position;
    position += count;
    return true;
  }
  template <class T>
  bool Number(T& value) {
    const unsigned char* bytes;
    if (!Take(sizeof(T), bytes)) return false;
    value = 0;
    // The cast comes before the shift because a byte promoted to int could not be shifted by the
    // 32 to 56 bits that a 64-bit offset needs. Bytes 34 12 (hex) give 0x1234.
    for (size_t i = 0; i < sizeof(T); ++i) value |= (T)bytes[i] << (8 * i);
    return true;
  }
  // A 16-bit length, then that many bytes without a terminator.
  bool Text(std::string& out) {
    uint16_t length;
    const unsigned char* bytes;
    if (!Number(length) || !Take(length, bytes)) return false;
    out.assign((const char*)bytes, length);
    return true;
  }
};

uint32_t ReadU32(IStorageFile* file) {
  // Zeroed first, so bytes that a short read does not deliver count as 0.
  unsigned char bytes[4] = {0, 0, 0, 0};
  file->Read(bytes, 4);
  return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

// The type becomes part of the lookup name, so entries of different types can share a name: "lamp"
// of type "L" is stored as "lamp+light". A type outside the table leaves the name bare.
std::string PackKey(const std::string& name, const std::string& type) {
  static const char* const kTypeWords[][2] = {
      {"GO", "object"}, {"C", "camera"}, {"L", "light"}, {"M", "material"}, {"Env", "environment"}};
  for (const auto& word : kTypeWords)
    if (type == word[0]) return name + "+" + word[1];
  return name;
}

}  // namespace

// Disk files.

CDiskFile::~CDiskFile() {
  if (m_hFile) CloseHandle(m_hFile);
  delete[] m_pData;
}

uint32_t CDiskFile::GetSize() { return GetFileSize(m_hFile, nullptr); }

uint32_t CDiskFile::Read(void* destination, uint32_t count) {
  DWORD read = 0;
  if (!ReadFile(m_hFile, destination, count, &read, nullptr)) return 0;
  return read;
}

uint32_t CDiskFile::Tell() { return SetFilePointer(m_hFile, 0, nullptr, FILE_CURRENT); }

void CDiskFile::Seek(uint32_t position) { SetFilePointer(m_hFile, (LONG)position, nullptr, FILE_BEGIN); }

const void* CDiskFile::GetData(uint32_t count) {
  // Allocated before the old buffer is freed, so a failed allocation leaves that one in place. It
  // is zero-filled, so bytes past the end of the file read as 0, and a count of 0 still gives a
  // valid pointer.
  unsigned char* data = new unsigned char[count ? count : 1]();
  delete[] m_pData;
  m_pData = data;
  uint32_t position = Tell();
  Read(m_pData, count);
  Seek(position);
  return m_pData;
}

void CDiskFile::ReleaseData() {
  delete[] m_pData;
  m_pData = nullptr;
}

// Memory files.

uint32_t CMemoryFile::Read(void* destination, uint32_t count) {
  // A read past the end copies what there is and still advances by count.
  uint32_t available = m_nPosition < m_nSize ? m_nSize - m_nPosition : 0;
  // With size 10 and position 8, a read of 4 copies 2 bytes and leaves the position at 12; the
  // next read then finds 0 available.
  uint32_t copied = std::min(count, available);
  if (copied) std::memcpy(destination, m_pData + m_nPosition, copied);
  m_nPosition += count;
  return copied;
}

CResourceFile::CResourceFile(HMODULE module, HRSRC resource) {
  m_nSize = SizeofResource(module, resource);
  m_hResource = LoadResource(module, resource);
  m_pData = m_hResource ? (const unsigned char*)LockResource(m_hResource) : nullptr;
  // Without data the size must be 0 too, or Read would copy from a null pointer.
  if (!m_pData) m_nSize = 0;
}

CResourceFile::~CResourceFile() {
  if (m_hResource) FreeResource(m_hResource);
}

// The bytes are moved into the member first; the base's pointer then refers to that buffer, which
// lives as long as this object.
CSSSFile::CSSSFile(std::vector<unsigned char>&& bytes) : m_Bytes(std::move(bytes)) {
  m_pData = m_Bytes.data();
  m_nSize = (uint32_t)m_Bytes.size();
}

// Disk storage.

void CDiskStorage::SetRoot(const char* folder) {
  m_strRoot = folder ? folder : "";
  if (!m_strRoot.empty() && m_strRoot.back() != '\\') m_strRoot += '\\';
}

IStorageFile* CDiskStorage::OpenFile(const char* name) {
  HANDLE file = CreateFileA((m_strRoot + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A failed attribute query returns all bits set, which includes the directory bit, so it is
  // refused as well. The handle has no owner until CDiskFile takes it, hence the explicit close.
  if ((GetFileAttributesA((m_strRoot + name).c_str()) & FILE_ATTRIBUTE_DIRECTORY) ||
      !FileSizeWithin(file, m_strRoot + name, kMaxDiskFileBytes)) {
    CloseHandle(file);
    return nullptr;
  }
  return new CDiskFile(file);
}

bool CDiskStorage::FindFiles(const char* pattern, std::vector<std::string>* out) {
  const CRegularExpression expression = MakePattern(pattern);
  const bool valid = expression.IsValid();
  WIN32_FIND_DATAA found;
  // The root is empty or ends with "\", so "*" lists exactly that folder.
  HANDLE search = FindFirstFileA((m_strRoot + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  // A bad pattern or a null out skips the listing but still returns true, since the result tells
  // only whether the folder could be read. Subfolder names are matched like file names.
  if (out && valid) {
    do {
      if (expression.Match(found.cFileName)) out->push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
  }
  FindClose(search);
  return true;
}

int64_t CDiskStorage::GetFileTime(const char* name) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((m_strRoot + name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  ULARGE_INTEGER time;
  time.LowPart = found.ftLastWriteTime.dwLowDateTime;
  time.HighPart = found.ftLastWriteTime.dwHighDateTime;
  // 100 ns units since 1601 to seconds since 1970, held in 32 bits as the run time's stat does.
  const ULONGLONG kEpochDifference = 11644473600ull;
  // An earlier time would wrap in the unsigned subtraction below, so it is reported as unknown. A
  // quotient of 11644473601 gives 1.
  if (time.QuadPart / 10000000ull < kEpochDifference) return 0;
  return (int64_t)(int32_t)(time.QuadPart / 10000000ull - kEpochDifference);
}

// Resource storage.

IStorageFile* CResourceStorage::OpenFile(const char* name) {
  // Only RCDATA opens, while FindFiles lists names of every type, so a name found there may still
  // give null here.
  HRSRC resource = FindResourceA(m_hModule, name, RT_RCDATA);
  if (!resource) return nullptr;
  return new CResourceFile(m_hModule, resource);
}

namespace {

std::string ResourceNameText(LPCSTR name) {
  // A resource may be named by a number packed into the pointer itself; reading that as a string
  // would crash. Number 101 becomes "101".
  if (IS_INTRESOURCE(name)) return std::to_string((unsigned)(ULONG_PTR)name);
  return name;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  ((std::vector<std::string>*)param)->push_back(ResourceNameText(name));
  return TRUE;
}

BOOL CALLBACK CollectNamesOfType(HMODULE module, LPSTR type, LONG_PTR param) {
  // The result is not passed on: returning TRUE lets the enumeration go on to the next type. A
  // name used under two types is collected twice.
  EnumResourceNamesA(module, type, CollectName, param);
  return TRUE;
}

}  // namespace

bool CResourceStorage::FindFiles(const char* pattern, std::vector<std::string>* out) {
  if (m_Names.empty()) EnumResourceTypesA(m_hModule, CollectNamesOfType, (LONG_PTR)&m_Names);
  const CRegularExpression expression = MakePattern(pattern);
  if (!expression.IsValid()) return false;
  bool any = false;
  for (const std::string& name : m_Names) {
    if (!expression.Match(name)) continue;
    any = true;
    // With nothing to collect, the first match settles the answer.
    if (!out) return true;
    out->push_back(name);
  }
  return any;
}

// Pack storage.

CSSSFileStorage::~CSSSFileStorage() {
  if (m_pPackFile) m_pSource->CloseFile(m_pPackFile);
}

bool CSSSFileStorage::Open(IStorage* source, const char* packName) {
  // The old pack has to be closed through the source that opened it, so this comes before
  // m_pSource is replaced. If the new pack does not open, the directory stays empty and OpenFile
  // returns null.
  if (m_pPackFile) m_pSource->CloseFile(m_pPackFile);
  m_Directory.clear();
  m_pSource = source;
  m_pPackFile = source->OpenFile(packName);
  if (!m_pPackFile) return false;
  ReadDirectory();
  return true;
}

// The pack starts with a 32-bit directory size, then the directory: a 16-bit count and, per entry,
// name, type and 64-bit offset. One entry "a" of type "M" takes 2+1+2+1+8 = 14 bytes, so its
// directory is 16 bytes long and ends at byte 20 of the pack.
void CSSSFileStorage::ReadDirectory() {
  uint32_t packSize = m_pPackFile->GetSize();
  if (packSize < 4) {
    LogPrintf(GetMainLog(), "Error: Damaged pack file: no directory.\n");
    return;
  }
  m_pPackFile->Seek(0);
  uint32_t directorySize = ReadU32(m_pPackFile);
  // Checked before the size is used to allocate. Subtracting from packSize, known to be at least
  // 4, avoids the wrap that directorySize + 4 could have.
  if (directorySize > packSize - 4) {
    LogPrintf(GetMainLog(), "Error: Damaged pack file: directory of %u bytes in a file of %u bytes.\n",
              directorySize, packSize);
    return;
  }
  std::vector<unsigned char> directory(directorySize);
  if (directorySize) m_pPackFile->Read(directory.data(), directorySize);

  ByteReader reader{directory.data(), directory.size()};
  uint16_t count = 0;
  if (directorySize == 0 || !reader.Number(count)) return;
  for (uint16_t i = 0; i < count; ++i) {
    Entry entry;
    // Entries read before the damage stay in the directory and can be opened.
    if (!reader.Text(entry.name) || !reader.Text(entry.type) || !reader.Number(entry.offset)) {
      LogPrintf(GetMainLog(), "Error: Damaged pack file: directory ends in entry %u of %u.\n", (unsigned)i,
                (unsigned)count);
      return;
    }
    // A repeated key replaces the earlier entry.
    m_Directory[PackKey(entry.name, entry.type)] = entry;
  }
}

IStorageFile* CSSSFileStorage::OpenFile(const char* name) {
  if (!m_pPackFile) return nullptr;
  // The key must match exactly, case and type suffix included, though FindFiles ignores case.
  auto found = m_Directory.find(name);
  if (found == m_Directory.end()) return nullptr;
  uint32_t packSize = m_pPackFile->GetSize();
  uint32_t offset = (uint32_t)found->second.offset;
  // Offsets count from the start of the pack and point at a 32-bit size followed by the data. In a
  // pack of 100 bytes the last usable offset is 96, and an entry at 90 can hold at most 100 - 4 -
  // 90 = 6 bytes.
  if (packSize < 4 || offset > packSize - 4) {
    LogPrintf(GetMainLog(), "Error: Damaged pack file: entry \"%s\" lies outside the pack.\n", name);
    return nullptr;
  }
  m_pPackFile->Seek(offset);
  uint32_t size = ReadU32(m_pPackFile);
  if (size > packSize - 4 - offset) {
    LogPrintf(GetMainLog(), "Error: Damaged pack file: entry \"%s\" runs past the end of the pack.\n", name);
    return nullptr;
  }
  // The file gets its own copy, so it does not depend on the pack file's position, which all
  // entries share, and stays readable after the pack is closed.
  std::vector<unsigned char> bytes(size);
  if (size) m_pPackFile->Read(bytes.data(), size);
  return new CSSSFile(std::move(bytes));
}

bool CSSSFileStorage::FindFiles(const char* pattern, std::vector<std::string>* out) {
  const CRegularExpression expression = MakePattern(pattern);
  if (!expression.IsValid()) return false;
  bool any = false;
  for (const auto& entry : m_Directory) {
    if (!expression.Match(entry.first)) continue;
    any = true;
    if (!out) return true;
    out->push_back(entry.first);
  }
  return any;
}

// Meta storage.

void CMetaStorage::AddStorage(IStorage* storage, bool atFront) {
  // Order decides which storage wins when several have the same name: the one nearer the front
  // hides the others.
  if (atFront)
    m_Storages.insert(m_Storages.begin(), storage);
  else
    m_Storages.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage) {
  // Files go first, while the storage can still close them. Pointers to them that callers still
  // hold are invalid afterwards.
  for (auto it = m_OpenFiles.begin(); it != m_OpenFiles.end();) {
    if (it->second == storage) {
      storage->CloseFile(it->first);
      // erase returns the next iterator; incrementing the erased one would be undefined.
      it = m_OpenFiles.erase(it);
    } else {
      ++it;
    }
  }
  m_Storages.erase(std::remove(m_Storages.begin(), m_Storages.end(), storage), m_Storages.end());
}

IStorageFile* CMetaStorage::OpenFile(const char* name) {
  for (IStorage* storage : m_Storages) {
    IStorageFile* file = storage->OpenFile(name);
    if (!file) continue;
    // CloseFile and RemoveStorage rely on this record to find the storage that must delete the
    // file.
    m_OpenFiles[file] = storage;
    return file;
  }
  return nullptr;
}

void CMetaStorage::CloseFile(IStorageFile* file) {
  auto found = m_OpenFiles.find(file);
  // Null and files not opened through this storage end here untouched.
  if (found == m_OpenFiles.end()) return;
  found->second->CloseFile(file);
  m_OpenFiles.erase(found);
}

bool CMetaStorage::FindFiles(const char* pattern, std::vector<std::string>* out) {
  bool any = false;
  // Every storage is asked even after a match, so a name present in several is appended once for
  // each.
  for (IStorage* storage : m_Storages)
    if (storage->FindFiles(pattern, out)) any = true;
  return any;
}

int64_t CMetaStorage::GetFileTime(const char* name) {
  for (IStorage* storage : m_Storages) {
    int64_t time = storage->GetFileTime(name);
    // Storages that do not know the time, such as resources and packs, return 0 and are passed
    // over.
    if (time != 0) return time;
  }
  return 0;
}

// The null module stands for the program's own executable. The list keeps the address of a member,
// so this object must not be copied or moved.
CMainStorage::CMainStorage() : m_Resources(nullptr) { AddStorage(&m_Resources, false); }

}  // namespace Storage

namespace {
std::unique_ptr<Storage::CMainStorage> g_pMainStorage;
uint32_t g_nMainStorageGeneration = 0;
}

Storage::CMainStorage* GetMainStorage() {
  if (!g_pMainStorage) {
    g_pMainStorage.reset(new Storage::CMainStorage);
    // Counted on building, not on reset: the first storage is generation 1, and after a reset the
    // number stays 1 until the next GetMainStorage makes it 2. A caller compares it with the
    // number it saw when mounting.
    ++g_nMainStorageGeneration;
  }
  return g_pMainStorage.get();
}

// Pointers obtained from GetMainStorage before this call are invalid afterwards.
void ResetMainStorage() { g_pMainStorage.reset(); }

uint32_t GetMainStorageGeneration() { return g_nMainStorageGeneration; }
