#include "TuningFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "FileUtils.h"
#include "Log.h"
#include "NameList.h"
#include "TuningControl.h"
#include "TuningParser.h"

namespace {

// fgets with a 1,024-byte buffer: lines of at most 1,023 characters, a longer one comes in pieces.
const int kLineBuffer = 1024;
// Largest tuning text read: the built-in one is some tens of kilobytes.
constexpr uint64_t kMaxTuningFileBytes = 4u << 20;

std::string BackupName(const std::string& strPath, int n) { return strPath + ".bak" + std::to_string(n); }

bool FileExists(const std::string& strPath) {
  if (NamesNonFile(strPath)) return false;
  FILE* pFile = fopen(strPath.c_str(), "rb");
  if (!pFile) return false;
  fclose(pFile);
  return true;
}

bool ReadLines(const std::string& strPath, std::vector<std::string>* pLines) {
  std::string text;
  if (!ReadFileToString(strPath, text, kMaxTuningFileBytes)) return false;
  // The pieces fgets would give: each up to its line feed and at most kLineBuffer - 1 characters,
  // cut at a zero byte.
  for (size_t start = 0; start < text.size();) {
    const size_t feed = text.find('\n', start);
    const size_t end = std::min(feed == std::string::npos ? text.size() : feed + 1, start + kLineBuffer - 1);
    pLines->push_back(text.substr(start, end - start).c_str());
    start = end;
  }
  return true;
}

// The bytes of a CONTROLFILE resource of the program.
bool ReadControlFile(uint16_t nResourceId, std::string* pText) {
  HRSRC hInfo = FindResourceA(NULL, MAKEINTRESOURCE(nResourceId), "CONTROLFILE");
  if (!hInfo) return false;
  HGLOBAL hData = LoadResource(NULL, hInfo);
  const char* pBytes = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
  if (!pBytes) return false;
  pText->assign(pBytes, SizeofResource(NULL, hInfo));
  FreeResource(hData);
  return true;
}

// Splits at every LF; each piece keeps what comes before its LF (a CR included).
std::vector<std::string> SplitAtLineFeeds(const std::string& strText) {
  std::vector<std::string> pieces;
  size_t nStart = 0;
  for (size_t nEnd; (nEnd = strText.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
    pieces.push_back(strText.substr(nStart, nEnd - nStart));
  pieces.push_back(strText.substr(nStart));
  return pieces;
}

}  // namespace

TuningFileCalls& GetTuningFileCalls() {
  static TuningFileCalls s_Calls = {fwrite, fclose, rename};
  return s_Calls;
}

// Every line is parsed: a bad one is reported and costs only itself.
bool TuningControl::ParseLines(const std::vector<std::string>& lines, int32_t nMode) {
  bool bOk = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ParseLine(lines[i], nMode)) continue;
    LogPrintf(GetMainLog(), "ошибка описания параметра в строке %i '%s'\n", static_cast<int>(i + 1),
              WithoutLineEnd(lines[i]).c_str());
    bOk = false;
  }
  return bOk;
}

void TuningControl::FinishLoad() {
  m_Root.SetExpanded(true);
  RestoreEditorState(m_pLoader->m_SelectionPath, -1);
}

bool TuningControl::LoadFromResource() {
  std::string strText;
  bool bOk = ReadControlFile(108, &strText) && ParseLines(SplitAtLineFeeds(strText), 2);
  FinishLoad();
  return bOk;
}

bool TuningControl::LoadFromFileOrResource(const std::string& strPath, uint16_t nResourceId, int32_t nMode) {
  std::vector<std::string> lines;
  std::string strText;
  if (!ReadLines(strPath, &lines) && ReadControlFile(nResourceId, &strText)) {
    // Resource lines of up to 1,022 characters; reading stops at a longer one.
    for (std::string& strLine : SplitAtLineFeeds(strText)) {
      if (strLine.size() > 1022) break;
      lines.push_back(std::move(strLine));
    }
  }
  bool bOk = ParseLines(lines, nMode);
  FinishLoad();
  return bOk;
}

bool TuningControl::LoadFromStorage(const std::string& strName, int32_t nMode) {
  bool bOk = ParseLines(LoadStringsFile(strName.c_str()), nMode);
  FinishLoad();
  return bOk;
}

bool TuningControl::LoadFromFile(const std::string& strPath, int32_t nMode) {
  std::vector<std::string> lines;
  bool bOk = ReadLines(strPath, &lines);
  if (!bOk)
    LogPrintf(GetMainLog(), "ERROR: File '%s' not found\n", strPath.c_str());
  else
    bOk = ParseLines(lines, nMode);
  FinishLoad();
  return bOk;
}

std::string TuningControl::GetText() const {
  std::string strText;
  m_Root.WriteValues(strText, std::string());
  m_Root.WriteExpanded(strText, std::string());
  // The tuning file carries CR LF line ends.
  if (!m_strSelectedName.empty()) strText += "(" + m_strSelectedName + ") \r\n";
  return strText;
}

bool TuningControl::Save(const std::string& strPath) {
  const TuningFileCalls& calls = GetTuningFileCalls();
  const std::string strTemp = strPath + ".tmp";
  // Text mode on the platform; the CR LF line ends are in the text itself.
  FILE* pFile = NamesNonFile(strTemp) || NamesNonFile(strPath) ? nullptr : fopen(strTemp.c_str(), "w");
  if (!pFile) {
    LogPrintf(GetMainLog(), "ERROR: Failed to write '%s'\n", strTemp.c_str());
    return false;
  }

  // A failed write or close must not replace the file or touch its backups.
  const std::string strText = GetText();
  bool bWritten = calls.pfnWrite(strText.data(), 1, strText.size(), pFile) == strText.size();
  bool bClosed = calls.pfnClose(pFile) == 0;
  if (!bWritten || !bClosed) {
    remove(strTemp.c_str());
    LogPrintf(GetMainLog(), "ERROR: Failed to write '%s'\n", strTemp.c_str());
    return false;
  }

  // The oldest backup is only set aside until the new file is in place, so that a failed save
  // can put everything back.
  const std::string strOldest = BackupName(strPath, 5);
  const std::string strAside = strOldest + ".old";
  remove(strAside.c_str());
  const bool bSetAside = calls.pfnRename(strOldest.c_str(), strAside.c_str()) == 0;
  if (!bSetAside && FileExists(strOldest)) {
    remove(strTemp.c_str());
    LogPrintf(GetMainLog(), "ERROR: Failed to write '%s'\n", strPath.c_str());
    return false;
  }
  for (int n = 5; n >= 2; --n)
    calls.pfnRename(BackupName(strPath, n - 1).c_str(), BackupName(strPath, n).c_str());
  bool bMovedOld = calls.pfnRename(strPath.c_str(), BackupName(strPath, 1).c_str()) == 0;
  if (calls.pfnRename(strTemp.c_str(), strPath.c_str()) != 0) {
    // Put the previous file and its backups back where they were.
    if (bMovedOld) calls.pfnRename(BackupName(strPath, 1).c_str(), strPath.c_str());
    for (int n = 2; n <= 5; ++n)
      calls.pfnRename(BackupName(strPath, n).c_str(), BackupName(strPath, n - 1).c_str());
    if (bSetAside) calls.pfnRename(strAside.c_str(), strOldest.c_str());
    remove(strTemp.c_str());
    LogPrintf(GetMainLog(), "ERROR: Failed to write '%s'\n", strPath.c_str());
    return false;
  }
  if (bSetAside) remove(strAside.c_str());
  return true;
}
