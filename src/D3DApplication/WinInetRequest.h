// Fire-and-forget HTTP(S) requests to one host through asynchronous WinINet. The session and the
// connection are opened on the first request and kept; each request completes in the status
// callback on WinINet's thread, which closes it and frees its record.
#pragma once

#include <windows.h>
#include <wininet.h>

class WinInetRequest {
 public:
  // host: "name" or "name:port" (port 443 for HTTPS, 80 for HTTP when none is given); null means
  // "localhost".
  WinInetRequest(const char* host, const char* agent);
  ~WinInetRequest();
  WinInetRequest(const WinInetRequest&) = delete;
  WinInetRequest& operator=(const WinInetRequest&) = delete;

  // True when the request completed at once; false when it is under way (last error
  // ERROR_IO_PENDING) or could not be made.
  bool Send(const char* verb, const char* objectPath, const char* body, const char* referrer);
  bool Get(const char* objectPath, const char* referrer) {
    return Send("GET", objectPath, nullptr, referrer);
  }
  bool Post(const char* objectPath) { return Send("POST", objectPath, "", "Application"); }
  bool Head(const char* objectPath, const char* referrer) {
    return Send("HEAD", objectPath, nullptr, referrer);
  }
  bool Open(const char* agent);
  bool Connect();
  void Close();
  void CloseConnection();
  void CloseRequest();
  void SetHeaders(const char* headers) { ReplaceOwnedText(m_pHeaders, headers); }
  void SetSecure(bool secure) { m_bSecure = secure; }
  DWORD GetLastErrorCode() const { return m_dwLastError; }

  static void ReplaceOwnedText(char*& field, const char* text);
  // Waits until every request handed to WinINet (by any transport) has completed, at most
  // timeoutMs; true when none is under way any more.
  static bool WaitForRequests(DWORD timeoutMs);

 private:
  // Two words handed to WinINet as the request's context; the status callback frees them.
  struct RequestRecord {
    HINTERNET hRequest;
    char* pBody;
  };
  static void CALLBACK InternetStatusCallback(HINTERNET hInternet, DWORD_PTR context, DWORD status,
                                              LPVOID info, DWORD infoLength);
  static void ClearRecord(RequestRecord* record) {
    record->hRequest = nullptr;
    record->pBody = nullptr;
  }
  bool KeepLastError(bool ok);

  HINTERNET m_hSession = nullptr;
  HINTERNET m_hConnection = nullptr;
  HINTERNET m_hRequest = nullptr;
  DWORD m_dwLastError = 0;
  bool m_bSecure = true;
  char* m_pHost = nullptr;
  char* m_pHeaders = nullptr;
  char* m_pAgent = nullptr;
};
