/*
 * Posts requests from one WinInetRequest to a local HTTPS server and compares the lines captured
 * from standard output with the cookie events scripted for each request. The fixture trusts the
 * server's certificate for the length of a test and resets the platform's test state afterwards.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>

#include "WinInetRequest.h"
#include "support/local_server_fixture.h"

namespace {

class WinInetRequestTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    platform_testing::SetTrustedCaFile(cert.certFile);
  }
  void TearDown() override {
    platform_testing::SetTrustedCaFile("");
    platform_testing::ResetAll();
  }
};

// The status callback's lines on the standard output, for one request at a time.
TEST_F(WinInetRequestTest, CookieHistoryIsWrittenBeforeTheCompletion) {
  test_servers::HttpsServer server(cert);
  WinInetRequest request(("localhost:" + std::to_string(server.Port())).c_str(), "Test Agent");
  const struct {
    bool accepted, leashed, downgraded, rejected;
    const char* lines;
  } cases[] = {
      {true, false, false, false, "Cookie Accepted\n"},
      {false, true, true, false, "Cookie Leashed\nCookie Downgraded\n"},
      {true, true, true, true, "Cookie Accepted\nCookie Leashed\nCookie Downgraded\nCookie Rejected\n"},
      {false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    // The script and the capture must both be in place before Post, which returns while the
    // request is still pending: lines written in between would be lost.
    platform_testing::ScriptCookieHistory(c.accepted, c.leashed, c.downgraded, c.rejected);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(request.Post("/collect"));
    EXPECT_EQ(request.GetLastErrorCode(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(platform_testing::WaitForInternetIdle(30000));
    // An empty body: the completion line ends right after the colon and space.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.lines) + "Status: Request complete: \n");
  }
  // One item for each of the four cases, so no post was dropped or repeated.
  EXPECT_EQ(server.Items().size(), 4u);
}

}  // namespace
