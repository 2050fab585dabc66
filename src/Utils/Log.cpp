/*
 * Formats, stamps and stores log messages. LogPrintf formats into one shared buffer,
 * AddLogTimestamps stamps that buffer, and the log's Write hands the result to Append, which keeps
 * it in memory and sends it on to an open file. The formatting lock is taken first and the log's
 * own lock inside it. A pointer from GetMainLog is good only until ResetMainLog. FormatTemp stands
 * apart, with its own buffers and lock.
 */
#include "Log.h"

#include <cstdio>

#include <cstdarg>
#include <memory>
#include <vector>

#include <layer/notices.h>
#include <layer/test_hold.h>
#include <windows.h>

#include "FileUtils.h"
#include "LayerNotices.h"

namespace {

const int kLogBufferSize = 15000;
const int kMaxMessageLength = 14997;
const char kLimitWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// The shared formatting state of LogPrintf; never destroyed, so logging during exit still works.
struct LogPrintfState {
  std::mutex lock;
  char format[kLogBufferSize];
  std::string text;     // the shared buffer: the formatted, then stamped message
  std::string scratch;  // where the stamped text is built
};

LogPrintfState& PrintfState() {
  static LogPrintfState* state = [] {
    auto* s = new LogPrintfState;
    s->text.reserve(kLogBufferSize);
    s->scratch.reserve(kLogBufferSize * 2);
    return s;
  }();
  return *state;
}

std::unique_ptr<CLogFile>& MainLogHolder() {
  static std::unique_ptr<CLogFile>* holder = new std::unique_ptr<CLogFile>();
  return *holder;
}

std::mutex& MainLogCreationLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace

CLogFile::~CLogFile() { Close(); }

void CLogFile::Append(const std::string& text) {
  m_strText += text;
  if (m_strText.size() > kKeptTextBytes + kKeptTextBytes / 4) {
    // Drops the oldest text in one step now and then, not on every message.
    size_t cut = m_strText.find('\n', m_strText.size() - kKeptTextBytes);
    // Trimming starts above 1,310,720 bytes and leaves at most 1,048,576; with no line break in
    // that tail, the cut falls mid-line.
    m_strText.erase(0, cut == std::string::npos ? m_strText.size() - kKeptTextBytes : cut + 1);
  }
  if (!m_hFile) return;
  // The log file is a text file with CR LF line ends. Each message goes to the system at once, so
  // the file is complete even when the program dies; write errors are ignored.
  std::string fileText = ToCrLf(text);
  DWORD written = 0;
  WriteFile(m_hFile, fileText.data(), (DWORD)fileText.size(), &written, nullptr);
}

bool CLogFile::Write(const char* text) {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  if (m_nLineLimit != 0) {
    Append(text);
    // The warning goes straight to Append, so it has no stamp and uses up no count. With a limit
    // of 2, the second message is followed by the warning and the third is held back.
    if (m_nLineLimit > 0 && --m_nLineLimit == 0) Append(kLimitWarning);
  } else {
    if ((int)m_HeldBack.size() >= m_nHeldBackCapacity) m_HeldBack.pop_front();
    m_HeldBack.push_back(text);
  }
  return true;
}

bool CLogFile::Close() {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  if (m_hFile) {
    CloseHandle(m_hFile);
    // Append takes a null handle as no file: later messages are still kept in memory, and a second
    // Close closes nothing twice.
    m_hFile = nullptr;
  }
  m_bFileOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  return m_strText;
}

std::string CLogFile::GetFileName() {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  return m_strFileName;
}

void CLogFile::SetLineLimit(int count) {
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  m_nLineLimit = count;
  // After any count but -1 the held messages stay queued. Those from LogPrintf were stamped before
  // Write, so they show when they were logged, not released.
  if (count != -1) return;
  while (!m_HeldBack.empty()) {
    Append(m_HeldBack.front());
    m_HeldBack.pop_front();
  }
}

CLogFile* GetMainLog() {
  std::lock_guard<std::mutex> guard(MainLogCreationLock());
  auto& holder = MainLogHolder();
  if (!holder) holder.reset(new CLogFile);
  return holder.get();
}

void ResetMainLog() {
  std::lock_guard<std::mutex> guard(MainLogCreationLock());
  MainLogHolder().reset();
}

bool AddLogTimestamps(bool bLineStart) {
  LogPrintfState& state = PrintfState();
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  int stampLength = snprintf(stamp, sizeof(stamp), "%02u:%02u:%02u:%04u - ", (unsigned)now.wHour,
                             (unsigned)now.wMinute, (unsigned)now.wSecond, (unsigned)now.wMilliseconds);

  const std::string& text = state.text;
  std::string& out = state.scratch;
  out.clear();
  if (bLineStart) out.append(stamp, stampLength);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A break at the very end gets no stamp yet; returning true makes the next message begin with
    // one, carrying its own time. From a line start, "a\nb\n" gets two stamps.
    if (text[i] == '\n' && i + 1 < text.size()) out.append(stamp, stampLength);
  }
  state.text.swap(out);
  return !state.text.empty() && state.text.back() == '\n';
}

void LogPrintf(CLog* log, const char* format, ...) {
  if (!log) return;
  LogPrintfState& state = PrintfState();
  bool hold = false;
  {
    // Held until Write returns, since all callers share one buffer and m_bLineStart must match the
    // text written last.
    std::lock_guard<std::mutex> guard(state.lock);
    va_list args;
    va_start(args, format);
    int length = vsnprintf(state.format, kMaxMessageLength + 1, format, args);
    va_end(args);
    // A formatting failure becomes an empty message. For a cut message vsnprintf returns the full
    // length, hence the second bound.
    if (length < 0) length = 0;
    if (length > kMaxMessageLength) length = kMaxMessageLength;
    state.text.assign(state.format, length);
    hold = TestHoldAtLine(state.text.c_str());
    log->m_bLineStart = AddLogTimestamps(log->m_bLineStart);
    log->Write(state.text.c_str());
  }
  // A test that signals at this line holds the program here; other threads log on meanwhile.
  if (hold) TestHoldHere();
}

void LogLayerNotices() {
  // Passed through "%s" so that a percent sign in a notice is not read as a format.
  for (const std::string& notice : TakeLayerNotices()) LogPrintf(GetMainLog(), "%s", notice.c_str());
}

char* FormatTemp(const char* format, ...) {
  struct Ring {
    std::vector<char> buffers[10];
    int position = 0;
    std::mutex lock;
    Ring() {
      for (auto& b : buffers) b.resize(kLogBufferSize);
    }
  };
  static Ring* ring = new Ring;
  std::lock_guard<std::mutex> guard(ring->lock);
  char* buffer = ring->buffers[ring->position].data();
  // Call 1 and call 11 get the same buffer. The lock covers the formatting, not the caller's later
  // use of the result.
  ring->position = (ring->position + 1) % 10;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, kMaxMessageLength + 1, format, args);
  va_end(args);
  return buffer;
}
