/*
 * Tests HTTPS requests made through WinINet against a local server with a certificate made for the
 * run. Synchronous tests go through SendSync, which opens a session, a connection and a request
 * and keeps the request open so that its status and body can be read. Asynchronous tests register
 * OnStatus, which copies the outcome into the global g_completion and closes the request. A test
 * must wait for the network layer to go idle before it reads that record, and TearDown waits again
 * so that no callback reaches into the next test.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <wininet.h>

#include <atomic>

#include "support/local_servers.h"

namespace {

// The outcome of the last asynchronous request. The fields are atomic because WinINet may run the
// callback on a thread other than the test's.
struct Completion {
  std::atomic<int> calls{0};
  std::atomic<DWORD_PTR> context{0};
  std::atomic<DWORD> error{0};
  std::atomic<DWORD_PTR> result{0};
};
Completion g_completion;

// Other status notices are skipped, because info points to an INTERNET_ASYNC_RESULT only for a
// completed request. The fields are copied first, then the request is closed, and the call count
// goes up last, so a count of 1 means that the rest is in place.
void CALLBACK OnStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
  auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
  g_completion.context = context;
  g_completion.error = result->dwError;
  g_completion.result = result->dwResult;
  InternetCloseHandle(request);
  g_completion.calls++;
}

class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    cert = test_servers::MakeCertificate(root);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a certificate. TearDown still runs.
    ASSERT_FALSE(cert.certFile.empty()) << "openssl could not make a test certificate";
    platform_testing::SetTrustedCaFile(cert.certFile);
    // The count must start at zero because the record is global, and the tests expect exactly one
    // completion.
    g_completion.calls = 0;
    g_completion.error = 0;
  }
  void TearDown() override {
    // Waiting comes before the trusted file is cleared, so a request still running finishes under
    // the trust it was started with.
    EXPECT_TRUE(platform_testing::WaitForInternetIdle(30000));
    platform_testing::SetTrustedCaFile("");
  }
  // Sends synchronously; returns the handles' last error (0 on success) and leaves the request open.
  DWORD SendSync(const char* host, int port, const char* verb, const char* path, HINTERNET* request,
                 DWORD flags = INTERNET_FLAG_SECURE) {
    // Without INTERNET_FLAG_ASYNC the send blocks until the response has arrived or the request
    // has failed, so the last error read after it is the final result.
    session = InternetOpenA("SyncAgent/1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    connection = InternetConnectA(session, host, static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0);
    *request = HttpOpenRequestA(connection, verb, path, nullptr, nullptr, nullptr, flags, 0);
    if (!*request) return GetLastError();
    return HttpSendRequestA(*request, nullptr, 0, nullptr, 0) ? 0 : GetLastError();
  }
  // Handles are closed from the innermost out: the request, its connection, then the session.
  void CloseAll(HINTERNET request) {
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
  }
  std::string root;
  test_servers::TestCertificate cert;
  HINTERNET session = nullptr, connection = nullptr;
};

TEST_F(WinInetTest, AsyncPostReachesServerAndCompletesInCallback) {
  test_servers::HttpsServer server(cert);
  HINTERNET s =
      InternetOpenA("Agent/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(InternetSetStatusCallback(s, &OnStatus), nullptr);
  HINTERNET c = InternetConnectA(s, "localhost", static_cast<INTERNET_PORT>(server.Port()), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(c, nullptr);
  // The address of this local serves as a unique context value; the callback must hand back the
  // same pointer.
  int record = 0;
  HINTERNET r =
      HttpOpenRequestA(c, "POST", "/g/collect?v=2&en=x%2Fy", nullptr, "Application", nullptr,
                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, reinterpret_cast<DWORD_PTR>(&record));
  ASSERT_NE(r, nullptr);
  // The lines end in a bare \n, and the length of -1 passed below tells WinINet to measure the
  // null-terminated text itself. The checks on the server side show that both headers arrive as
  // separate ones.
  const char* headers = "X-One: 1\nContent-Type: text/plain; charset=utf-8\n";
  // On an asynchronous session FALSE together with ERROR_IO_PENDING means that the request was
  // started, not that it failed.
  EXPECT_FALSE(HttpSendRequestA(r, headers, static_cast<DWORD>(-1), const_cast<char*>(""), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  auto requests = server.Wait(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/g/collect?v=2&en=x%2Fy");
  EXPECT_EQ(requests[0].Header("user-agent"), "Agent/2.0");
  EXPECT_EQ(requests[0].Header("referer"), "Application");
  EXPECT_EQ(requests[0].Header("x-one"), "1");
  EXPECT_EQ(requests[0].Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(requests[0].Header("content-length"), "0");
  EXPECT_TRUE(requests[0].body.empty());

  // The server having seen the request does not mean that the client has finished, so the
  // completion record is read only after this wait.
  ASSERT_TRUE(platform_testing::WaitForInternetIdle(30000));
  EXPECT_EQ(g_completion.calls, 1);
  EXPECT_EQ(g_completion.context, reinterpret_cast<DWORD_PTR>(&record));
  EXPECT_EQ(g_completion.error, 0u);
  EXPECT_EQ(g_completion.result, static_cast<DWORD_PTR>(TRUE));
  // The callback closed the request.
  EXPECT_FALSE(InternetCloseHandle(r));
  InternetCloseHandle(c);
  InternetCloseHandle(s);
}

TEST_F(WinInetTest, SyncGetGivesStatusAndBody) {
  test_servers::HttpsServer server(cert, 200, "hello body");
  HINTERNET r = nullptr;
  ASSERT_EQ(SendSync("localhost", server.Port(), "GET", "/page", &r), 0u);
  DWORD status = 0, size = sizeof(status);
  ASSERT_TRUE(HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 200u);
  // As text the status "200" needs four bytes with its terminator, so three are too few. The call
  // then writes the needed size, 4, back into size.
  char text[3];
  size = sizeof(text);
  EXPECT_FALSE(HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE, text, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 4u);
  std::string body;
  // Four bytes at a time make the ten-byte body take at least three reads. The loop ends when a
  // read succeeds with zero bytes, which marks the end of the body.
  char chunk[4];
  DWORD read = 0;
  while (InternetReadFile(r, chunk, sizeof(chunk), &read) && read) body.append(chunk, read);
  EXPECT_EQ(body, "hello body");
  CloseAll(r);
  EXPECT_EQ(server.Items().at(0).Header("user-agent"), "SyncAgent/1");
}

// Relaxing flags change nothing: a certificate for "localhost" does not serve "127.0.0.1", and a
// certificate nobody trusts is refused.
TEST_F(WinInetTest, PeersAreAlwaysVerified) {
  test_servers::HttpsServer server(cert);
  HINTERNET r = nullptr;
  DWORD lax =
      INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
  EXPECT_EQ(SendSync("127.0.0.1", server.Port(), "GET", "/", &r, lax),
            static_cast<DWORD>(ERROR_INTERNET_SEC_INVALID_CERT));
  CloseAll(r);

  // A path with no file behind it leaves the server's certificate without a trusted issuer. Either
  // of two errors is accepted for this.
  platform_testing::SetTrustedCaFile(root + "/no-such-ca.pem");
  DWORD error = SendSync("localhost", server.Port(), "GET", "/", &r, lax);
  EXPECT_TRUE(error == static_cast<DWORD>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR) ||
              error == static_cast<DWORD>(ERROR_INTERNET_SEC_INVALID_CERT))
      << error;
  CloseAll(r);
  // Both attempts fail in the handshake, before any HTTP request is sent, so the server has
  // recorded nothing.
  EXPECT_TRUE(server.Items().empty());
}

TEST_F(WinInetTest, ServerThatIsDownFailsTheRequest) {
  int port = test_servers::ClosedPort();
  HINTERNET r = nullptr;
  EXPECT_EQ(SendSync("localhost", port, "GET", "/", &r), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  DWORD status = 0, size = sizeof(status);
  // The request handle is still open, but no response came, so there is no status to query.
  EXPECT_FALSE(HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  CloseAll(r);

  HINTERNET s = InternetOpenA("A", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(s, &OnStatus);
  HINTERNET c = InternetConnectA(s, "localhost", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 0);
  // The context here is the plain number 7, which the callback must return unchanged. The callback
  // also closes this request, so only the connection and the session are closed at the end.
  HINTERNET ar = HttpOpenRequestA(c, "POST", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 7);
  // Even with nothing listening the send reports only that it is pending; the connection error
  // arrives later, through the callback.
  EXPECT_FALSE(HttpSendRequestA(ar, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(platform_testing::WaitForInternetIdle(30000));
  EXPECT_EQ(g_completion.calls, 1);
  EXPECT_EQ(g_completion.context, 7u);
  EXPECT_EQ(g_completion.error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(g_completion.result, 0u);
  InternetCloseHandle(c);
  InternetCloseHandle(s);
}

TEST_F(WinInetTest, WrongHandlesAreRefused) {
  HINTERNET s = InternetOpenA("A", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  // A request needs a connection handle. The session handle is valid but of the wrong kind, which
  // gives its own error code.
  EXPECT_EQ(HttpOpenRequestA(s, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_TRUE(InternetCloseHandle(s));
  // From here on the handle is already closed, so a second close and a callback registration are
  // both refused.
  EXPECT_FALSE(InternetCloseHandle(s));
  EXPECT_EQ(InternetSetStatusCallback(s, &OnStatus), INTERNET_INVALID_STATUS_CALLBACK);
}

}  // namespace
