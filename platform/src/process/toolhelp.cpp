// Toolhelp process snapshots, read from /proc.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "base/handles.h"
#include "base/layer.h"

namespace {

// A copy of what /proc showed at one moment; it is not refreshed when the process changes or ends.
struct ProcessRecord {
  DWORD pid = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::string exeFile;
};

// Keeps the list fixed from its creation. The cursor belongs to the object, so everyone walking
// the same handle shares one position.
class SnapshotObject : public layer::KernelObject {
 public:
  explicit SnapshotObject(std::vector<ProcessRecord> records) : m_records(std::move(records)) {}
  // A snapshot has no signalled state, so waiting on it fails.
  DWORD TryWait() override { return WAIT_FAILED; }

  // The record at the cursor, moving it on; null after the last.
  const ProcessRecord* Next(bool first) {
    if (first) m_next = 0;
    return m_next < m_records.size() ? &m_records[m_next++] : nullptr;
  }

 private:
  std::vector<ProcessRecord> m_records;
  size_t m_next = 0;
};

std::string FileName(std::string path) {
  // Linux adds this ending to the exe link once the program file is removed. "/opt/tool (deleted)"
  // becomes "tool", then "tool.exe"; a name with a dot, such as "run.sh", stays as it is.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // On the platform every program file ends in ".exe", and callers look for names that way.
  if (!name.empty() && name.find('.') == std::string::npos) name += ".exe";
  return name;
}

// Reads one /proc entry; false when the process went away meanwhile.
bool ReadProcess(DWORD pid, ProcessRecord* record) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::string comm;
  const std::vector<std::string> values = layer::ProcStatFields(dir + "/stat", &comm);
  // Index 17 is the highest one read below. The fields count from the state, which follows the
  // name in the stat line: 1 is the parent and 17 the number of threads.
  if (values.size() < 18) return false;
  record->pid = pid;
  record->parent = static_cast<DWORD>(std::strtoul(values[1].c_str(), nullptr, 10));
  record->threads = static_cast<DWORD>(std::strtoul(values[17].c_str(), nullptr, 10));

  char target[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    record->exeFile = FileName(std::string(target, static_cast<size_t>(n)));
  } else {
    // Other users' processes and kernel threads: the first argument, else the short name.
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    record->exeFile = argv0.empty() ? comm : FileName(argv0);
  }
  return true;
}

BOOL Fill(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
  auto snapshot = layer::FromHandleAs<SnapshotObject>(hSnapshot);
  if (!snapshot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The caller must set dwSize before each walk; the cursor does not move when this check fails.
  if (!lppe || lppe->dwSize != sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  const ProcessRecord* record = snapshot->Next(first);
  if (!record) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  // Clearing the whole entry also wipes dwSize, so it is set again for the next call. The zeros
  // end szExeFile too, as strncpy adds none when it cuts a name at MAX_PATH - 1.
  std::memset(lppe, 0, sizeof *lppe);
  lppe->dwSize = sizeof(PROCESSENTRY32);
  lppe->th32ProcessID = record->pid;
  lppe->th32ParentProcessID = record->parent;
  lppe->cntThreads = record->threads;
  lppe->pcPriClassBase = 8;
  std::strncpy(lppe->szExeFile, record->exeFile.c_str(), MAX_PATH - 1);
  return TRUE;
}

}  // namespace

extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  if (!(dwFlags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<ProcessRecord> records;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      unsigned long pid = std::strtoul(entry->d_name, &end, 10);
      // Only names made up wholly of a number are processes; "self" or "12a" stop the conversion
      // early and are skipped.
      if (!*entry->d_name || *end || pid == 0) continue;
      ProcessRecord record;
      if (ReadProcess(static_cast<DWORD>(pid), &record)) records.push_back(std::move(record));
    }
    closedir(proc);
  }
  // readdir promises no order. If /proc cannot be opened, the list is empty and Process32First
  // reports ERROR_NO_MORE_FILES.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return layer::NewHandle(std::make_shared<SnapshotObject>(std::move(records)));
}

extern "C" BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
  return Fill(hSnapshot, lppe, true);
}

extern "C" BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
  return Fill(hSnapshot, lppe, false);
}
