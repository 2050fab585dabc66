/*
 * Sends HTTP requests through asynchronous WinINet and lets each one finish on its own. Send opens
 * the session and connection if they are missing, then hands over the request with a heap record
 * holding its handle and a copy of the body. When the request goes pending, that record belongs to
 * the status callback, which closes the handle and frees the memory. A process-wide count, guarded
 * by a lock, covers the time between handover and completion, and WaitForRequests blocks on it.
 */
#include "WinInetRequest.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Log.h"

namespace {

char* CopyText(const char* text) {
  // Null stays null, so a request without a body remains distinct from one with an empty body. The
  // copy comes from malloc and has to be released with free.
  if (!text) return nullptr;
  size_t length = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(length));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

// Requests handed to WinINet whose completion has not run yet. Never destroyed: a completion may
// still run while the process ends.
struct InFlight {
  std::mutex lock;
  std::condition_variable done;
  int count = 0;
};

InFlight& Requests() {
  static InFlight* requests = new InFlight;
  return *requests;
}

void AddRequest() {
  std::lock_guard<std::mutex> guard(Requests().lock);
  ++Requests().count;
}

// Each AddRequest needs exactly one EndRequest, either from the callback or from Send itself; a
// missing one would keep WaitForRequests waiting until its timeout.
void EndRequest() {
  std::lock_guard<std::mutex> guard(Requests().lock);
  --Requests().count;
  Requests().done.notify_all();
}

}  // namespace

bool WinInetRequest::WaitForRequests(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(Requests().lock);
  // The condition is tested before waiting and after each wake-up, so an idle process returns true
  // at once and a stray wake-up does not end the wait.
  return Requests().done.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [] { return Requests().count == 0; });
}

WinInetRequest::WinInetRequest(const char* host, const char* agent) {
  m_pHost = CopyText(host);
  m_pHeaders = CopyText("Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8");
  m_pAgent = CopyText(agent ? agent : "");
}

WinInetRequest::~WinInetRequest() {
  std::free(m_pHost);
  std::free(m_pHeaders);
  std::free(m_pAgent);
}

// The old text is freed before the new one is copied, so the argument must not point into the
// field being replaced.
void WinInetRequest::ReplaceOwnedText(char*& field, const char* text) {
  std::free(field);
  field = CopyText(text);
}

// Success leaves the stored code alone, so it can still show an earlier failure.
bool WinInetRequest::KeepLastError(bool ok) {
  if (!ok) m_dwLastError = GetLastError();
  return ok;
}

bool WinInetRequest::Open(const char* agent) {
  // An open session is reused, so the agent only counts on the first call or after Close.
  if (!m_hSession)
    m_hSession = InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  // Set on the session before any connection exists, because handles derived from it inherit the
  // callback.
  if (m_hSession) InternetSetStatusCallback(m_hSession, &WinInetRequest::InternetStatusCallback);
  return KeepLastError(m_hSession != nullptr);
}

bool WinInetRequest::Connect() {
  if (!Open(m_pAgent)) return false;
  // Host and port are settled only when the connection is opened; a later SetSecure does not move
  // an existing connection to another port.
  if (!m_hConnection) {
    std::string host = m_pHost ? m_pHost : "localhost";
    INTERNET_PORT port = m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    // "name:port" names another port; an IPv6 literal is written in brackets.
    size_t colon = host.rfind(':');
    // Only a host with a single colon is split here: "name:8080" becomes host "name" and port
    // 8080, while "::1" stays whole.
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos && host.find(':') == colon) {
      long value = std::strtol(host.c_str() + colon + 1, nullptr, 10);
      // A number outside 1 to 65535 keeps the default port, but the suffix is still cut off:
      // "name:70000" connects to "name".
      if (value > 0 && value < 65536) port = static_cast<INTERNET_PORT>(value);
      host.erase(colon);
    }
    // "[::1]" is passed on as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    m_hConnection = InternetConnectA(m_hSession, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                     0, reinterpret_cast<DWORD_PTR>(this));
  }
  return KeepLastError(m_hConnection != nullptr);
}

bool WinInetRequest::Send(const char* verb, const char* objectPath, const char* body, const char* referrer) {
  if (!Connect()) return false;
  // WinINet may read the body after this call has returned, so it gets a copy that does not depend
  // on the caller's buffer.
  char* bodyCopy = CopyText(body);
  auto* record = static_cast<RequestRecord*>(std::malloc(sizeof(RequestRecord)));
  if (!record) {
    std::free(bodyCopy);
    m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  ClearRecord(record);
  const char* acceptTypes[] = {nullptr};
  // The certificate and its host name are always checked: no flag relaxes that.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
  m_hRequest = HttpOpenRequestA(m_hConnection, verb, objectPath, nullptr, referrer, acceptTypes, flags,
                                reinterpret_cast<DWORD_PTR>(record));
  if (!m_hRequest) {
    m_dwLastError = GetLastError();
    std::free(bodyCopy);
    std::free(record);
    return false;
  }
  // Filled in before sending, since the callback may run at once and reads both fields.
  record->hRequest = m_hRequest;
  record->pBody = bodyCopy;
  DWORD bodyLength = bodyCopy ? static_cast<DWORD>(std::strlen(bodyCopy)) : 0;
  // Counted before it is handed over: the completion may run before the call returns.
  AddRequest();
  if (!HttpSendRequestA(m_hRequest, m_pHeaders, static_cast<DWORD>(-1), bodyCopy, bodyLength)) {
    m_dwLastError = GetLastError();
    // This is the normal asynchronous path: the record, the body and the count now belong to the
    // callback, so nothing may be freed here.
    if (m_dwLastError == ERROR_IO_PENDING) return false;
    EndRequest();
    // Not handed over: the callback will not run for it.
    InternetCloseHandle(m_hRequest);
    m_hRequest = nullptr;
    std::free(bodyCopy);
    std::free(record);
    return false;
  }
  // Completed at once: no completion follows.
  EndRequest();
  return true;
}

void WinInetRequest::CloseRequest() {
  if (m_hRequest) InternetCloseHandle(m_hRequest);
  m_hRequest = nullptr;
}

void WinInetRequest::CloseConnection() {
  CloseRequest();
  if (m_hConnection) InternetCloseHandle(m_hConnection);
  m_hConnection = nullptr;
}

// Closes from the innermost handle outwards. The handles become null, which makes the next Send
// open everything again.
void WinInetRequest::Close() {
  CloseConnection();
  if (m_hSession) InternetCloseHandle(m_hSession);
  m_hSession = nullptr;
}

void CALLBACK WinInetRequest::InternetStatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                                     DWORD infoLength) {
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    auto* record = reinterpret_cast<RequestRecord*>(context);
    if (!record) return;
    auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
    // A failed request is only logged; it goes through the same release as a successful one.
    if (result && infoLength >= sizeof(INTERNET_ASYNC_RESULT) && result->dwError != 0)
      LogPrintf(GetMainLog(), "WinInetRequest: request failed with error %u\n",
                static_cast<unsigned>(result->dwError));
    InternetCloseHandle(record->hRequest);
    std::printf("Status: Request complete: %s\n", record->pBody ? record->pBody : "");
    std::fflush(stdout);
    std::free(record->pBody);
    std::free(record);
    // Comes last, so a waiter that sees the count reach zero knows this record has already been
    // freed.
    EndRequest();
  } else if (status == INTERNET_STATUS_COOKIE_HISTORY && info &&
             infoLength >= sizeof(InternetCookieHistory)) {
    auto* history = static_cast<InternetCookieHistory*>(info);
    if (history->fAccepted) std::printf("Cookie Accepted\n");
    if (history->fLeashed) std::printf("Cookie Leashed\n");
    if (history->fDowngraded) std::printf("Cookie Downgraded\n");
    if (history->fRejected) std::printf("Cookie Rejected\n");
  }
}
