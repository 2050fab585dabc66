// The program log: printf-style messages with a time stamp at each line start, kept in memory
// and, once a file is open, written to the file at once.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include <windows.h>

class CLog {
 public:
  CLog() = default;
  virtual ~CLog() = default;

  // Appends a finished text; LogPrintf stamps it first, direct callers write it unchanged.
  virtual bool Write(const char* text) = 0;
  virtual bool Close() { return true; }
  virtual std::string GetText() { return std::string(); }
  virtual std::string GetFileName() { return m_strFileName; }

  bool m_bLineStart = true;  // the next text begins a new line
  bool m_bFileOpen = false;

 protected:
  std::string m_strFileName;
};

class CLogFile : public CLog {
 public:
  CLogFile() = default;
  ~CLogFile() override;

  // The text kept in memory is the newest this many bytes or up to a quarter more, cut at a
  // line start; the file receives every line.
  static constexpr size_t kKeptTextBytes = 1 << 20;

  bool Write(const char* text) override;
  bool Close() override;
  std::string GetText() override;
  std::string GetFileName() override;
  // -1: no limit; n > 0: n more messages, then the log is suspended; -1 again releases the
  // messages held back meanwhile.
  virtual void SetLineLimit(int count);

  // Opens (and empties) the log file; false leaves the log without a file.
  bool Open(const char* path);

  // Serialises writers: the audio threads log beside the main thread.
  std::recursive_mutex& GetLock() { return m_Lock; }

 private:
  void Append(const std::string& text);

  HANDLE m_hFile = nullptr;  // the log file, null when none is open
  std::string m_strText;
  int m_nLineLimit = -1;
  int m_nHeldBackCapacity = 10;
  std::deque<std::string> m_HeldBack;
  std::recursive_mutex m_Lock;
};

// A log that refers to the main log; kept for callers that want a log of their own.
class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLog* pMainLog) : m_pMainLog(pMainLog) {}

 private:
  [[maybe_unused]] CLog* m_pMainLog;  // held, never read
};

// The main log, created on first use.
CLogFile* GetMainLog();
// Tests: drops the main log (closing its file) so that the next GetMainLog starts afresh.
void ResetMainLog();

// Formats a message (cut to 14,997 characters), stamps each line start with the local time
// "%02u:%02u:%02u:%04u - " and writes it to the log. Safe from any thread.
void LogPrintf(CLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Stamps the text in the shared formatting buffer; returns whether it ends with a line break.
// Called by LogPrintf with its lock held.
bool AddLogTimestamps(bool bLineStart);

// Opens the main log's file "<name>.log" in the folder of "LogsRootDir", else in the system
// folder; no file when "DisableLogging" is "1".
void OpenMainLog(const char* name);

// Formats into the next of ten rotating buffers; the result lives for ten further calls.
char* FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
