// Opening the log's file: the start-up rule of the main log.
#include <string>
#include <vector>

#include <layer/notices.h>
#include <windows.h>

#include "LayerNotices.h"
#include "Log.h"
#include "SystemUtils.h"

bool CLogFile::Open(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  // A FIFO or device (a log named /dev/full, a FIFO nobody reads) would take the lines and keep
  // none: only a file is a log. Looked at before the open, so no device is opened, and after it.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY))) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Like the run time's "w+": an existing log is emptied.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (m_hFile) CloseHandle(m_hFile);
  m_hFile = file;
  m_bFileOpen = true;
  std::vector<char> fullPath(65535);
  DWORD length = GetFullPathNameA(path, (DWORD)fullPath.size(), fullPath.data(), nullptr);
  if (length > 0 && length < fullPath.size())
    m_strFileName.assign(fullPath.data(), length);
  else
    m_strFileName = path;
  return true;
}

void OpenMainLog(const char* name) {
  std::string disable;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "DisableLogging", disable, true);
  if (disable == "1") return;

  std::string folder;
  ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "LogsRootDir", folder, true);
  const std::string file = std::string(name) + ".log";
  std::vector<char> systemDir(2048);
  UINT length = GetSystemDirectoryA(systemDir.data(), (UINT)systemDir.size());
  if (length >= systemDir.size()) length = 0;
  const std::string systemPath = std::string(systemDir.data(), length) + "\\" + file;
  if (folder.empty()) {
    GetMainLog()->Open(systemPath.c_str());
  } else {
    std::string path = folder;
    if (path.back() != '\\') path += '\\';
    path += file;
    if (!GetMainLog()->Open(path.c_str())) {
      // A LogsRootDir that names a file or a missing folder: the log goes to the system folder and
      // says why, rather than nowhere.
      const DWORD error = GetLastError();
      if (GetMainLog()->Open(systemPath.c_str()))
        LogPrintf(GetMainLog(),
                  "Error: cannot write the log in LogsRootDir \"%s\" (error %lu): logging to %s\n",
                  folder.c_str(), static_cast<unsigned long>(error), GetMainLog()->GetFileName().c_str());
    }
  }
  LogLayerNotices();
  // From now on a notice that cannot wait for the next look (a start waiting for another
  // process's lock) is logged at once.
  SetNoticeFlush(&LogLayerNotices);
}
