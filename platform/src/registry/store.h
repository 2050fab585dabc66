// The hive files of the root and this process's copies of them. Callers hold RegistryMutex()
// around every use.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "registry/hive.h"
#include "win/base.h"

namespace layer::registry {

enum class Root { Machine, User };

// A change made under the hive's lock: returns ERROR_SUCCESS to write the hive, kNoChange to leave
// the file as it is, or an error (nothing written).
constexpr LONG kNoChange = -1;
using Change = std::function<LONG(Hive& hive, uint64_t now100ns)>;

// What identifies one state of a file: a file changed in place or replaced gets another stamp.
struct FileStamp {
  uint64_t inode = 0, size = 0, modified = 0;
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && size == o.size && modified == o.modified;
  }
};

class HiveFile {
 public:
  HiveFile(std::string path, Root root) : path_(std::move(path)), root_(root) {}

  // Brings the copy up to date with the file. ERROR_SUCCESS; ERROR_REGISTRY_CORRUPT when the file
  // was damaged (it is set aside and the copy starts empty); ERROR_CANTOPEN (logged; the file is
  // left alone, so an Update fails too) or ERROR_CANTREAD.
  LONG Refresh();
  Hive& Current() { return hive_; }
  // Runs the change on the current copy while holding the hive's file lock, then replaces the file
  // atomically (temporary file, fsync, rename). hive.generation is already the new generation.
  LONG Update(const Change& change);
  // Makes the folder entry of the hive durable.
  LONG Flush();
  const std::string& Path() const { return path_; }

 private:
  LONG Load(bool locked);
  LONG LoadFile(bool locked);
  // A hive that cannot be read as one: under the lock it is set aside, else looked at again locked.
  LONG Damaged(bool locked, const std::string& reason);
  void SetAside(const std::string& reason);
  // True when the hive's lock is held; else its failure (errno) is said, once for each reason.
  bool Locked(bool held, int error);
  void StartEmpty();

  std::string path_;
  Root root_;
  FileStamp stamp_;
  Hive hive_;
  bool loaded_ = false;
  int openFailure_ = 0;  // errno of the open that failed last (logged), 0 after one that did not
  int lockFailure_ = 0;  // the same for the lock file
};

std::recursive_mutex& RegistryMutex();
// The hive of a root under the current root folder.
HiveFile& HiveOf(Root root);
// Forgets every copy (tests point the root elsewhere).
void ForgetHives();

}  // namespace layer::registry
