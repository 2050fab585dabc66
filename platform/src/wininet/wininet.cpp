// WinINet on libcurl. Handles form a tree (session, connection, request); a request is performed
// in HttpSendRequestA, at once in a synchronous session, on a worker thread in an asynchronous one.
// Peers are always verified: certificate chain and host name.
#include <wininet.h>
#include <platform_testing.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/layer.h"

namespace {

enum class Kind { Session, Connection, Request };

// One struct serves all three kinds; the table key is the object's own address. Children hold
// shared references to their parents, so a connection or session outlives its closed handle while
// a request below still needs it. g_mutex guards the table, not these fields.
struct Handle {
  Kind kind = Kind::Session;
  std::shared_ptr<Handle> parent;
  // Atomic because the caller may swap it while a worker thread looks it up through CallbackOf.
  std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
  DWORD_PTR context = 0;
  DWORD flags = 0;
  // Session.
  std::string agent;
  // Connection.
  std::string host;
  INTERNET_PORT port = 0;
  // Request.
  std::string verb, path, referrer;
  // Set before the request is performed and never cleared, so a handle can be sent once, even if
  // that attempt failed.
  bool sent = false;
  // Stays 0 until an answer has arrived; HttpQueryInfoA takes 0 to mean there is no status to
  // report.
  DWORD status = 0;
  std::string statusText, rawHeaders, body;
  // Never exceeds body.size(), so the subtraction in InternetReadFile cannot wrap.
  size_t readPosition = 0;
};

// 16u << 20 is 16,777,216 bytes; WriteBody stops a transfer that would go past it.
constexpr size_t kMaxBody = 16u << 20;

std::mutex g_mutex;
// Allocated once and never deleted, so the table stays usable during static destruction and
// whatever the order of static initialisers.
std::map<HINTERNET, std::shared_ptr<Handle>>& Table() {
  static auto* table = new std::map<HINTERNET, std::shared_ptr<Handle>>;
  return *table;
}

// Requests under way on worker threads.
std::mutex g_pendingMutex;
std::condition_variable g_pendingDone;
// Raised by HttpSendRequestA before its worker starts and lowered as the worker's last step, both
// under g_pendingMutex.
int g_pending = 0;

// Cookie histories a test scripted for the next requests; under g_pendingMutex.
std::deque<InternetCookieHistory>& CookieScripts() {
  static auto* scripts = new std::deque<InternetCookieHistory>;
  return *scripts;
}

// Tests start each with no handles; requests under way keep their own references.
struct Registrar {
  Registrar() {
    // The inner scope releases g_mutex before g_pendingMutex is taken, so the two are never held
    // together here. g_pending is left alone, since workers still running will lower it
    // themselves.
    layer::RegisterReset([] {
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        Table().clear();
      }
      std::lock_guard<std::mutex> lock(g_pendingMutex);
      CookieScripts().clear();
    });
  }
} g_registrar;

// Returns a shared reference, so the object stays alive after the lock is released, even if
// another thread closes the handle. On failure the last error tells an unknown handle from one of
// the wrong kind.
std::shared_ptr<Handle> Find(HINTERNET h, Kind kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Table().find(h);
  if (it == Table().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return it->second;
}

HINTERNET Add(std::shared_ptr<Handle> handle) {
  // The raw address must be read before the move empties the shared pointer. A closed request
  // still held by its worker keeps its address occupied, so no new handle can receive the same
  // value meanwhile.
  HINTERNET h = handle.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  Table()[h] = std::move(handle);
  return h;
}

// Climbs to the root of the tree; h must not be null.
const Handle* Session(const Handle* h) {
  while (h->parent) h = h->parent.get();
  return h;
}

// The nearest callback wins: one set on the request hides one on its connection, which hides one
// on the session. Returns null if none is set.
INTERNET_STATUS_CALLBACK CallbackOf(const Handle* h) {
  for (; h; h = h->parent.get()) {
    INTERNET_STATUS_CALLBACK cb = h->callback.load();
    if (cb) return cb;
  }
  return nullptr;
}

// Called from InternetOpenA, and every request needs a session first, so libcurl is initialised
// before any worker uses it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning fewer bytes than were offered makes libcurl abort the transfer. With 16,777,216 bytes
// stored, one more returns 0, and ErrorFor turns the resulting write error into
// ERROR_INTERNET_CONNECTION_ABORTED.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;
  body->append(data, n);
  return n;
}

// libcurl hands over one complete header line per call, its line ending included, so the buffer
// ends up holding the last status line and its headers in the CRLF form that HttpQueryInfoA
// searches.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::string*>(user);
  std::string line(data, size * count);
  // A new status line (after an interim answer) starts the headers again.
  if (line.compare(0, 5, "HTTP/") == 0) headers->clear();
  headers->append(line);
  return size * count;
}

DWORD ErrorFor(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ERROR_INTERNET_SEC_INVALID_CERT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    // Also takes in the write error raised when the body passes kMaxBody.
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

// Performs the request; fills its answer. Returns 0 or the WinINet error.
DWORD Perform(Handle& request, const std::vector<std::string>& headerLines, const std::string& body) {
  const Handle& connection = *request.parent;
  const Handle& session = *Session(&request);
  bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  // An IPv6 literal needs brackets to keep its colons apart from the port: "::1" with port 80
  // becomes "[::1]:80".
  std::string host =
      connection.host.find(':') != std::string::npos ? "[" + connection.host + "]" : connection.host;
  // The URL needs a slash after the port: "a/b" becomes "/a/b" and an empty path becomes "/".
  std::string path = request.path.empty() || request.path[0] != '/' ? "/" + request.path : request.path;
  std::string url =
      std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(connection.port) + path;

  CURL* curl = curl_easy_init();
  if (!curl) return ERROR_INTERNET_INTERNAL_ERROR;
  curl_slist* headers = nullptr;
  for (const auto& line : headerLines) headers = curl_slist_append(headers, line.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would be unsafe with requests running on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // Limits the whole transfer to 30 seconds, connecting included; connecting alone may take 10.
  // Either limit ends as ERROR_INTERNET_TIMEOUT.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  // Loopback hosts are reached directly even when the environment names a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Always verified, whatever flags the caller gave.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Read anew for each request, so a change made through SetTrustedCaFile applies from the next
  // one. An empty value counts as unset.
  const char* caFile = std::getenv("VELLIN_CA_FILE");
  if (caFile && *caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  if (!session.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, session.agent.c_str());
  if (!request.referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, request.referrer.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.verb == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.verb == "POST") {
    // The explicit size lets a body with zero bytes in it go out whole. libcurl does not copy
    // POSTFIELDS, so body must stay alive until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else if (request.verb != "GET") {
    // CUSTOMREQUEST replaces just the verb text; setting POSTFIELDS is what makes libcurl send a
    // body. For GET and HEAD the body is ignored.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    if (!body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
  }
  // The answer is gathered in locals, so a failed transfer leaves the request's answer fields
  // untouched.
  std::string answerHeaders, answerBody;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answerHeaders);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answerBody);

  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // Must come before the cleanup, which frees the handle. The header list is freed last because
  // the handle refers to it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (result != CURLE_OK) return ErrorFor(result);

  request.status = static_cast<DWORD>(status);
  request.rawHeaders = answerHeaders;
  // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the text from 13 on, "Not Found",
  // is kept. A status line without a second space gives an empty text.
  size_t lineEnd = answerHeaders.find("\r\n");
  std::string statusLine = answerHeaders.substr(0, lineEnd);
  size_t firstSpace = statusLine.find(' ');
  size_t secondSpace =
      firstSpace == std::string::npos ? std::string::npos : statusLine.find(' ', firstSpace + 1);
  request.statusText = secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
  request.body = std::move(answerBody);
  request.readPosition = 0;
  return 0;
}

// Splits at line feeds and drops a trailing carriage return. A length of -1 means the text is
// null-terminated; otherwise exactly that many characters are read.
std::vector<std::string> HeaderLines(LPCSTR text, DWORD length) {
  std::vector<std::string> lines;
  if (!text) return lines;
  std::string all = length == static_cast<DWORD>(-1) ? std::string(text) : std::string(text, length);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A header without a colon would reach the server as garbage; it is left out.
    if (!line.empty() && line.find(':') != std::string::npos) lines.push_back(line);
    // Steps past the line feed. For "A: 1\r\n", 6 characters long, start goes 0, 6, 7: the pass at
    // 6 finds an empty line, which is dropped, and 7 ends the loop.
    start = end + 1;
  }
  return lines;
}

// The length means two things: on failure the size needed with the terminator, on success the size
// without it. "OK" with room for 2 fails and reports 3; with room for 3 it succeeds and reports 2.
// length must not be null.
bool CopyText(const std::string& text, LPVOID buffer, LPDWORD length) {
  if (*length < text.size() + 1 || !buffer) {
    *length = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size());
  return true;
}

}  // namespace

namespace platform_testing {

void SetTrustedCaFile(const std::string& pemPath) {
  if (pemPath.empty()) {
    unsetenv("VELLIN_CA_FILE");
  } else {
    setenv("VELLIN_CA_FILE", pemPath.c_str(), 1);
  }
}

void ScriptCookieHistory(bool accepted, bool leashed, bool downgraded, bool rejected) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  // Served first in, first out, one entry per asynchronous send; synchronous sends leave the queue
  // alone.
  CookieScripts().push_back({accepted, leashed, downgraded, rejected});
}

bool WaitForInternetIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(g_pendingMutex);
  // True means the callbacks of all counted requests have returned, as the count drops only
  // afterwards. Called from inside such a callback it can only time out, since that request is
  // still counted.
  return g_pendingDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_pending == 0; });
}

}  // namespace platform_testing

extern "C" HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD, LPCSTR, LPCSTR, DWORD dwFlags) {
  GlobalInit();
  auto session = std::make_shared<Handle>();
  session->kind = Kind::Session;
  session->agent = lpszAgent ? lpszAgent : "";
  // INTERNET_FLAG_ASYNC in these flags later decides how every request under this session is sent.
  session->flags = dwFlags;
  return Add(std::move(session));
}

extern "C" INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallback(HINTERNET hInternet,
                                                                     INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<Handle> h;
  {
    // Looks the handle up directly, not through Find, because a callback may be set on any kind of
    // handle.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Table().find(hInternet);
    if (it != Table().end()) h = it->second;
  }
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    // A distinct value, since null is a valid answer: it means no callback was set before.
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  return h->callback.exchange(callback);
}

extern "C" HINTERNET WINAPI InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName,
                                             INTERNET_PORT nServerPort, LPCSTR, LPCSTR, DWORD dwService,
                                             DWORD dwFlags, DWORD_PTR dwContext) {
  auto session = Find(hInternet, Kind::Session);
  if (!session) return nullptr;
  if (!lpszServerName || !*lpszServerName || dwService != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_shared<Handle>();
  connection->kind = Kind::Connection;
  connection->parent = session;
  connection->host = lpszServerName;
  // Port 0 asks for the default and becomes INTERNET_DEFAULT_HTTP_PORT.
  connection->port = nServerPort ? nServerPort : INTERNET_DEFAULT_HTTP_PORT;
  connection->flags = dwFlags;
  connection->context = dwContext;
  return Add(std::move(connection));
}

extern "C" HINTERNET WINAPI HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                                             LPCSTR, LPCSTR lpszReferrer, LPCSTR*, DWORD dwFlags,
                                             DWORD_PTR dwContext) {
  auto connection = Find(hConnect, Kind::Connection);
  if (!connection) return nullptr;
  auto request = std::make_shared<Handle>();
  request->kind = Kind::Request;
  request->parent = connection;
  // A null or empty verb means GET.
  request->verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  request->path = lpszObjectName ? lpszObjectName : "/";
  request->referrer = lpszReferrer ? lpszReferrer : "";
  request->flags = dwFlags;
  request->context = dwContext;
  return Add(std::move(request));
}

extern "C" BOOL WINAPI HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                                        LPVOID lpOptional, DWORD dwOptionalLength) {
  auto request = Find(hRequest, Kind::Request);
  if (!request) return FALSE;
  if (request->sent) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  request->sent = true;
  std::vector<std::string> headers = HeaderLines(lpszHeaders, dwHeadersLength);
  // Headers and body are copied because an asynchronous caller may release its buffers as soon as
  // this function returns.
  std::string body = lpOptional ? std::string(static_cast<const char*>(lpOptional), dwOptionalLength) : "";

  // A synchronous send reports through the return value and last error alone; no callback is
  // invoked.
  if (!(Session(request.get())->flags & INTERNET_FLAG_ASYNC)) {
    DWORD error = Perform(*request, headers, body);
    if (error) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  }

  std::optional<InternetCookieHistory> cookies;
  {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    // Counted before the thread starts, so a WaitForInternetIdle right after the send cannot see
    // zero too early.
    ++g_pending;
    if (!CookieScripts().empty()) {
      cookies = CookieScripts().front();
      CookieScripts().pop_front();
    }
  }
  // Capturing the shared pointer keeps the request and its parents alive if the caller closes
  // their handles meanwhile. hRequest is passed on just as a value for the callback.
  std::thread([request, hRequest, headers = std::move(headers), body = std::move(body), cookies]() mutable {
    DWORD error = Perform(*request, headers, body);
    INTERNET_ASYNC_RESULT result{error ? 0u : static_cast<DWORD_PTR>(TRUE), error};
    // Looked up once after the transfer, so both notifications reach the same function. The cookie
    // history comes before completion, and both structures belong to the worker, so the callback
    // must copy what it wants to keep.
    if (INTERNET_STATUS_CALLBACK callback = CallbackOf(request.get())) {
      if (cookies)
        callback(hRequest, request->context, INTERNET_STATUS_COOKIE_HISTORY, &*cookies, sizeof(*cookies));
      callback(hRequest, request->context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
    }
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    --g_pending;
    g_pendingDone.notify_all();
  }).detach();
  // FALSE with ERROR_IO_PENDING means the send has started; its real outcome comes through the
  // callback, which may run before this function returns.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

extern "C" BOOL WINAPI InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                                        LPDWORD lpdwNumberOfBytesRead) {
  auto request = Find(hFile, Kind::Request);
  if (!request || !lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead)) {
    // Find has already set the error for a bad handle; it must not be overwritten.
    if (request) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t left = request->body.size() - request->readPosition;
  // With a 10-byte body and a 4-byte buffer, successive calls give 4, 4, 2 and then 0 bytes. TRUE
  // with 0 bytes marks the end.
  size_t n = left < dwNumberOfBytesToRead ? left : dwNumberOfBytesToRead;
  if (n) std::memcpy(lpBuffer, request->body.data() + request->readPosition, n);
  request->readPosition += n;
  *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

extern "C" BOOL WINAPI HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                                      LPDWORD lpdwBufferLength, LPDWORD) {
  auto request = Find(hRequest, Kind::Request);
  if (!request) return FALSE;
  if (!lpdwBufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool number = (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
  // The low 16 bits select the item; modifier flags such as HTTP_QUERY_FLAG_NUMBER sit above them.
  DWORD level = dwInfoLevel & 0xFFFFu;
  std::string text;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      if (!request->status) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
      }
      text = std::to_string(request->status);
      break;
    case HTTP_QUERY_STATUS_TEXT:
      text = request->statusText;
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      text = request->rawHeaders;
      break;
    case HTTP_QUERY_CONTENT_LENGTH: {
      std::string lower;
      for (char c : request->rawHeaders)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      // Lowercasing keeps the length, so the position found also fits rawHeaders. The leading CRLF
      // ties the match to the start of a line, so "X-Content-Length:" does not match; the pattern
      // is 17 characters long, and strtoul skips the blanks after it.
      size_t at = lower.find("\r\ncontent-length:");
      if (at == std::string::npos) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
      }
      text = std::to_string(std::strtoul(request->rawHeaders.c_str() + at + 17, nullptr, 10));
      break;
    }
    default:
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return FALSE;
  }
  if (number) {
    if (*lpdwBufferLength < sizeof(DWORD) || !lpBuffer) {
      *lpdwBufferLength = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    DWORD value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
    // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
    std::memcpy(lpBuffer, &value, sizeof(value));
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
  }
  return CopyText(text, lpBuffer, lpdwBufferLength) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
  // Removes just this handle: those opened below it stay in the table and must be closed on their
  // own.
  std::lock_guard<std::mutex> lock(g_mutex);
  // A request under way keeps its own reference and completes; its handle is gone for the caller.
  if (Table().erase(hInternet) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
