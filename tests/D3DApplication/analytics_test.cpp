/*
 * Runs the analytics client against a local HTTPS server and compares the requests that arrive
 * with what the registry holds. A sending test first writes host, measurement id and origin under
 * one key, then calls StartAnalytics, and picks the received hits by their _s number. The client
 * must be reset before the last reading of the server's list, because its end sends one more hit
 * and waits for it. The other tests store odd values, or name a port or host that cannot work, and
 * check what is refused, stored or logged.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <map>

#include "GoogleAnalytics4.h"
#include "Log.h"
#include "SystemUtils.h"
#include "support/local_server_fixture.h"

namespace {

const char kKey[] = "Software\\Quorvantix";

// Looks a hit up by its _s parameter, so the checks do not depend on the order of arrival. The
// result points into `hits` and dangles once that vector is assigned anew; it is null when no hit
// has the number.
const test_servers::HttpRequest* HitNumbered(const std::vector<test_servers::HttpRequest>& hits, int number) {
  for (const auto& hit : hits) {
    if (QueryOf(hit)["_s"] == std::to_string(number)) return &hit;
  }
  return nullptr;
}

// The marker keeps a missing value apart from one stored as an empty string, which the tests below
// treat differently. Any failed read counts as absent.
std::string RegistryText(const char* name) {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, name, value, true))) return "<absent>";
  return value;
}

// SetUp writes no analytics settings: a test calls Configure itself, so it can also start with
// none or change single values afterwards.
class AnalyticsTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    platform_testing::SetTrustedCaFile(cert.certFile);
    info.appName = "Vellin Garden";
    info.version = "1.0";
    // The number after the underscore ends up as the third part of the version: "1.0" and
    // "vellingarden_4" are expected as 1.0.4 in the hits.
    info.buildTag = "vellingarden_4";
    info.language = "de";
    info.backBufferWidth = 1920;
    info.backBufferHeight = 1080;
    info.monitors = {RECT{0, 0, 1920, 1080}};
    // Sent in milliseconds: 2.5 s is expected as epn.value=2500.
    info.appTimeSeconds = 2.5;
  }
  void TearDown() override {
    // Requests may still be under way when a test body returns, so they get up to 30 s to finish
    // before the CA file is changed under them.
    EXPECT_TRUE(platform_testing::WaitForInternetIdle(30000));
    platform_testing::SetTrustedCaFile("");
  }
  void Configure(int port) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AnalyticsHost", "localhost:" + std::to_string(port), true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AnalyticsMeasurementId", "G-TEST000001", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AnalyticsOrigin", "https://garden.test", true);
  }
  AnalyticsStartInfo info;
  std::string screenName;
};

TEST_F(AnalyticsTest, StartHeartbeatAndEndReachTheServer) {
  test_servers::HttpsServer server(cert);
  Configure(server.Port());
  auto client = StartAnalytics(info, screenName);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(screenName, "Vellin_Garden/Screensaver");

  auto hits = server.Wait(3);
  ASSERT_EQ(hits.size(), 3u);
  // 36 characters are 32 hex digits and 4 hyphens, so the id is stored without braces.
  std::string guid = RegistryText("ClientGuid");
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_EQ(RegistryText("SessionCount"), "1");

  const auto* timing = HitNumbered(hits, 1);
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->method, "POST");
  // rfind with position 0 can match only at the start, so this is a prefix test: it fixes the base
  // parameters and their order, and the rest of the target stays open.
  EXPECT_EQ(
      timing->target.rfind("/g/collect?v=2&tid=G-TEST000001&cid=" + guid + "&seg=1&sr=1920x1080&ul=de&", 0),
      0u)
      << timing->target;
  EXPECT_EQ(timing->Header("user-agent"), "Vellin_Garden/1.0.4");
  EXPECT_EQ(timing->Header("origin"), "https://garden.test");
  EXPECT_EQ(timing->Header("referer"), "Application");
  EXPECT_EQ(timing->Header("content-length"), "0");
  EXPECT_TRUE(timing->body.empty());
  auto q = QueryOf(*timing);
  EXPECT_EQ(q["en"], "timing");
  EXPECT_EQ(q["_fv"], "1");
  EXPECT_EQ(q["_ss"], "1");
  EXPECT_EQ(q["sct"], "1");
  EXPECT_EQ(q["epn.value"], "2500");
  EXPECT_FALSE(q["sid"].empty());
  EXPECT_FALSE(q["_et"].empty());
  EXPECT_EQ(q["up.app_name"], "Vellin_Garden");
  EXPECT_EQ(q["up.app_version"], "1.0.4");
  EXPECT_EQ(q["up.language"], "de");
  EXPECT_EQ(q["up.is_wallpaper"], "False");
  EXPECT_EQ(q["upn.screen_count"], "1");
  EXPECT_EQ(q["up.screen_size"], "1920x1080");
  EXPECT_EQ(q.count("up.os_version"), 1u);
  EXPECT_EQ(q.count("dl"), 0u);
  // Names after the base come in byte order.
  std::string target = timing->target;
  EXPECT_LT(target.find("&_et="), target.find("&_fv="));
  EXPECT_LT(target.find("&en="), target.find("&epn.value="));
  EXPECT_LT(target.find("&sid="), target.find("&up.app_name="));

  const auto* pageView = HitNumbered(hits, 2);
  ASSERT_NE(pageView, nullptr);
  q = QueryOf(*pageView);
  EXPECT_EQ(q["en"], "page_view");
  EXPECT_EQ(q["dl"], "Vellin_Garden%2FScreensaver");
  EXPECT_EQ(q["dt"], "Vellin_Garden%2FScreensaver");
  // The counts are added up, so a sum of 0 proves that none of the five names is present.
  EXPECT_EQ(q.count("sid") + q.count("_et") + q.count("ep.page_location") + q.count("_fv") + q.count("_ss"),
            0u);

  const auto* screenView = HitNumbered(hits, 3);
  ASSERT_NE(screenView, nullptr);
  q = QueryOf(*screenView);
  EXPECT_EQ(q["en"], "ScreenView");
  EXPECT_EQ(q["ep.page_location"], "Vellin_Garden%2FScreensaver");
  EXPECT_EQ(q["ep.page_title"], "Vellin_Garden%2FScreensaver");
  EXPECT_EQ(q["dl"], "Vellin_Garden%2FScreensaver");
  EXPECT_EQ(q.count("sid"), 1u);

  // Heartbeat: exactly 300 s sends nothing, more sends a bare page view, a long pause a screen view.
  float last = 10.0f;
  // The pause is counted from `last`: 310 - 10 = 300 is not over the limit, 310.5 - 10 = 300.5 is.
  // A sent heartbeat moves `last` to the current time, so the next pause is 2200 - 310.5 = 1889.5
  // s, long enough for a screen view.
  EXPECT_FALSE(AnalyticsHeartbeat(*client, screenName, 310.0f, last));
  EXPECT_TRUE(AnalyticsHeartbeat(*client, screenName, 310.5f, last));
  EXPECT_EQ(last, 310.5f);
  EXPECT_TRUE(AnalyticsHeartbeat(*client, screenName, 2200.0f, last));
  // The end of the client waits for its "end" hit: it has arrived when the client is gone.
  client.reset();
  hits = server.Items();
  // Three hits from the start, one from the short pause, two from the long one (a page view and a
  // screen view) and the "end" hit make 7.
  ASSERT_EQ(hits.size(), 7u);
  EXPECT_EQ(QueryOf(*HitNumbered(hits, 4))["en"], "page_view");
  EXPECT_EQ(QueryOf(*HitNumbered(hits, 5))["en"], "page_view");
  EXPECT_EQ(QueryOf(*HitNumbered(hits, 6))["en"], "ScreenView");
  EXPECT_EQ(QueryOf(*HitNumbered(hits, 7))["en"], "end");

  // The next start keeps the id and counts on.
  auto second = StartAnalytics(info, screenName);
  ASSERT_NE(second, nullptr);
  // The second client adds its three start hits to the 7 already there; its end brings the 11th.
  hits = server.Wait(10);
  EXPECT_EQ(RegistryText("ClientGuid"), guid);
  EXPECT_EQ(RegistryText("SessionCount"), "2");
  std::string fv;
  // Joins the _fv values of the second client's hits, so one of them carrying a value is enough to
  // fail the check. Only the very first start may send it.
  for (size_t i = 7; i < hits.size(); ++i) fv += QueryOf(hits[i])["_fv"];
  EXPECT_EQ(fv, "");
  second.reset();
  EXPECT_EQ(server.Items().size(), 11u);
}

TEST_F(AnalyticsTest, NothingIsSentWhenOffOrUnconfigured) {
  test_servers::HttpsServer server(cert);
  // No settings at all.
  EXPECT_EQ(StartAnalytics(info, screenName), nullptr);
  Configure(server.Port());
  // A malformed measurement id counts as none.
  WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AnalyticsMeasurementId", "g-test000001", true);
  EXPECT_EQ(StartAnalytics(info, screenName), nullptr);
  Configure(server.Port());
  // Present as an empty string: off.
  WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "DisableAnalytics", "", true);
  EXPECT_EQ(StartAnalytics(info, screenName), nullptr);
  // A start that is refused must not count as a session, so the counter has not even been created.
  EXPECT_EQ(RegistryText("SessionCount"), "<absent>");
  EXPECT_TRUE(server.Items().empty());
}

TEST_F(AnalyticsTest, DisableAnalyticsAsNumberDisablesNothing) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Written with the plain registry call because the value has to be a REG_DWORD. Only a text
  // value switches analytics off; a number under the same name is ignored, even 1.
  DWORD one = 1;
  RegSetValueExA(key, "DisableAnalytics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  RegCloseKey(key);
  EXPECT_FALSE(IsAnalyticsDisabled());
}

TEST_F(AnalyticsTest, EmptyClientGuidIsKeptAndStopsTheClient) {
  test_servers::HttpsServer server(cert);
  Configure(server.Port());
  // An id that is present but empty is not replaced by a new one, and without a usable id no
  // client is made.
  WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "ClientGuid", "", true);
  EXPECT_EQ(StartAnalytics(info, screenName), nullptr);
  EXPECT_EQ(RegistryText("ClientGuid"), "");
  EXPECT_TRUE(server.Items().empty());
}

// Leading zeros are fine (007 is 7, so 8 follows). Text with any other character, empty text and a
// number too large for an int count as 0, so the next session is 1. The new count is stored back
// without leading zeros.
TEST_F(AnalyticsTest, SessionCountCountsOnFromDigitsOnly) {
  const std::pair<const char*, int> cases[] = {
      {"007", 8}, {"12a", 1}, {"", 1}, {"99999999999", 1}, {"41", 42}};
  for (const auto& [stored, expected] : cases) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "SessionCount", stored, true);
    EXPECT_EQ(IncrementSessionCount(), expected) << stored;
    EXPECT_EQ(RegistryText("SessionCount"), std::to_string(expected)) << stored;
  }
}

TEST_F(AnalyticsTest, UrlEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(UrlEncode("a-Z.0_~"), "a-Z.0_~");
  // Escaping works byte by byte: the two UTF-8 bytes of one letter become two escapes, and a space
  // becomes %20, not a plus sign.
  EXPECT_EQ(UrlEncode("a b/c&\xC3\xA4"), "a%20b%2Fc%26%C3%A4");
}

// The client is created all the same, since the failure shows only when a request is made. 12029
// is WinINet's code for a connection that could not be made.
TEST_F(AnalyticsTest, ServerThatIsDownCostsOnlyALogLine) {
  Configure(test_servers::ClosedPort());
  auto client = StartAnalytics(info, screenName);
  ASSERT_NE(client, nullptr);
  client.reset();
  ASSERT_TRUE(platform_testing::WaitForInternetIdle(30000));
  EXPECT_NE(GetMainLog()->GetText().find("WinInetRequest: request failed with error 12029"),
            std::string::npos);
}

TEST_F(AnalyticsTest, HostWithAnotherCertificateNameIsRefused) {
  test_servers::HttpsServer server(cert);
  Configure(server.Port());
  // The same server under another name: the connection can be made, but the certificate does not
  // fit the host (12169), so no request gets as far as the server's list.
  WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "AnalyticsHost", "127.0.0.1:" + std::to_string(server.Port()),
                      true);
  auto client = StartAnalytics(info, screenName);
  ASSERT_NE(client, nullptr);
  client.reset();
  ASSERT_TRUE(platform_testing::WaitForInternetIdle(30000));
  EXPECT_TRUE(server.Items().empty());
  EXPECT_NE(GetMainLog()->GetText().find("request failed with error 12169"), std::string::npos);
}

}  // namespace
