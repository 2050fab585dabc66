/*
 * Holds each thread's last error code and two capped queues of text, debug output and notices,
 * which share one mutex. A notice enters both queues, and taking a queue's contents empties it. A
 * flush function set from outside can be run to have the notices collected at once; the registered
 * reset drops that function and clears both queues.
 */
#include <windows.h>

#include <platform_testing.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "base/layer.h"
#include "layer/notices.h"

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;

std::mutex g_debugMutex;
std::deque<std::string> g_debugOutput;
std::deque<std::string> g_notices;  // under g_debugMutex
std::atomic<void (*)()> g_noticeFlush{nullptr};

void ResetDebugOutput() {
  g_noticeFlush = nullptr;
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugOutput.clear();
  g_notices.clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetDebugOutput); }
} g_registrar;
}  // namespace

void layer::Notice(const std::string& line) {
  // Called before the lock is taken: OutputDebugStringA locks g_debugMutex itself, and one thread
  // must not lock a std::mutex twice.
  OutputDebugStringA(line.c_str());
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_notices.push_back(line);
  if (g_notices.size() > 100) g_notices.pop_front();
}

void layer::FlushNotices() {
  // Not again from inside the flush (its log writing may give a notice too).
  static thread_local bool flushing = false;
  // Read once into a local, so a reset on another thread cannot make it null between the test and
  // the call. g_debugMutex is not held here, so the flush may call TakeLayerNotices.
  void (*flush)() = g_noticeFlush;
  if (!flush || flushing) return;
  flushing = true;
  flush();
  flushing = false;
}

void SetNoticeFlush(void (*flush)()) { g_noticeFlush = flush; }

std::vector<std::string> TakeLayerNotices() {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  std::vector<std::string> out(g_notices.begin(), g_notices.end());
  g_notices.clear();
  return out;
}

std::vector<std::string> platform_testing::TakeDebugOutput() {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  std::vector<std::string> out(g_debugOutput.begin(), g_debugOutput.end());
  g_debugOutput.clear();
  return out;
}

extern "C" DWORD WINAPI GetLastError() { return t_lastError; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

extern "C" void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  static const bool trace = std::getenv("VELLIN_TRACE") != nullptr;
  if (!lpOutputString) return;
  if (trace) std::fputs(lpOutputString, stderr);
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugOutput.emplace_back(lpOutputString);
  if (g_debugOutput.size() > 1000) g_debugOutput.pop_front();
}
