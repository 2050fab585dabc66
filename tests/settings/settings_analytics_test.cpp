// The settings dialog's usage report, sent to a local HTTPS collector, and the web-site button.
#include <wbemidl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "GoogleAnalytics4.h"
#include "Localization.h"
#include "SettingsAnalytics.h"
#include "SettingsDialog.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"
#include "dialog_driving.h"
#include "support/ddraw_double.h"
#include "support/local_server_fixture.h"

namespace {

// Opens the real settings dialog against a local HTTPS server and compares the hits that arrive
// with the machine set up here: two monitors, German as the language and a registry that names the
// collector. A test starts its server, calls Configure with the server's port and only then
// OpenDialog, as the host is read from the registry. The server's Wait returns the hits, Hits
// picks out those of one event, and MakerValue shows the session count left in the registry.
const char kMakerKey[] = "Software\\Quorvantix";

// The preset text is what a test sees when the value is not stored, which keeps a missing value
// apart from an empty one.
std::string MakerValue(const char* name) {
  std::string value = "(none)";
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, value, true);
  return value;
}

// The queries of the hits of one event, in arrival order.
std::vector<std::map<std::string, std::string>> Hits(const std::vector<test_servers::HttpRequest>& hits,
                                                     const std::string& event) {
  std::vector<std::map<std::string, std::string>> out;
  // A hit without an "en" field gives an empty string here and is left out.
  for (const auto& hit : hits)
    if (QueryOf(hit)["en"] == event) out.push_back(QueryOf(hit));
  return out;
}

// Two cards: 1920 x 1080 and 1280 x 1024.
void TwoMonitors() {
  platform_testing::DisplayConfiguration config;
  platform_testing::VirtualAdapter second;
  second.monitors[0].deviceName = "\\\\.\\DISPLAY2";
  second.monitors[0].primary = false;
  // Starts where the 1920 pixels of the first monitor end, so the two lie side by side.
  second.monitors[0].left = 1920;
  second.monitors[0].current = {1280, 1024, 60, 32};
  config.adapters.push_back(second);
  platform_testing::SetDisplayConfiguration(config);
}

class SettingsAnalytics : public LocalServerTest {
 protected:
  // The base class goes first, as the certificate used below comes from it.
  void SetUp() override {
    LocalServerTest::SetUp();
    SetLocalizationResourceId(11);
    platform_testing::SetTrustedCaFile(cert.certFile);
    ddraw_double::Install(0);
    TwoMonitors();
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "3: de", true);
  }
  void TearDown() override {
    // Letting the client go can still send its session's end, so this comes before the wait for
    // the network to fall idle, and the trusted certificate is withdrawn only after that.
    SettingsAnalyticsClient().reset();
    EXPECT_TRUE(platform_testing::WaitForInternetIdle(30000));
    platform_testing::SetTrustedCaFile("");
    ResetLocalization();
    platform_testing::ResetAll();
  }
  void Configure(int port) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsHost", "localhost:" + std::to_string(port),
                        true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "AnalyticsMeasurementId", "G-TEST000001", true);
  }
  // Opens the settings dialog, clicks "Visit..." when asked, and closes it.
  void OpenDialog(bool visit) {
    auto dialog = std::make_unique<CSettingsDlg>();
    platform_testing::OnNextDialog([&](HWND d) {
      if (visit) {
        EXPECT_TRUE(platform_testing::ClickDialogButton(d, 6));
        SettleDialog();
      }
      platform_testing::PressDialogButton(d, IDCANCEL);
    });
    dialog->DoModal(nullptr, 0);
    // A quit message left in the thread's queue would end the modal loop of the next dialog a test
    // opens.
    DrainQuitMessage();
  }
};

TEST_F(SettingsAnalytics, EachOpeningSendsOnePageViewWithTheMachinesProperties) {
  test_servers::HttpsServer server(cert);
  Configure(server.Port());
  OpenDialog(false);
  auto hits = server.Wait(2);
  ASSERT_EQ(hits.size(), 2u);
  auto views = Hits(hits, "page_view");
  ASSERT_EQ(views.size(), 1u);
  auto& q = views[0];
  // The queries keep their values URL-encoded, so the expected text is encoded too.
  EXPECT_EQ(q["dl"], UrlEncode("Vellin_Garden/Settings"));
  EXPECT_EQ(q["up.app_name"], "Vellin_Garden");
  EXPECT_EQ(q["up.app_version"], "1.0.4");
  EXPECT_EQ(q["sr"], "1920x1080");
  EXPECT_EQ(q["ul"], "de");
  EXPECT_EQ(q["up.language"], "de");
  EXPECT_EQ(q["upn.screen_count"], "2");
  EXPECT_EQ(q["up.screen_size"], "1920x1080");
  EXPECT_EQ(q["up.screen_size2"], "1280x1024");
  EXPECT_EQ(q.count("up.os_version"), 1u);
  EXPECT_EQ(q["up.country"], "US");
  EXPECT_EQ(q["up.os_language"], "en");
  // Uses count because indexing the map would add the missing key.
  EXPECT_EQ(q.count("up.is_wallpaper"), 0u);
  EXPECT_EQ(q["sct"], "1");
  EXPECT_EQ(MakerValue("SessionCount"), "1");

  // The next opening counts the next session and sends its own page view; the client it replaces
  // ends its session.
  OpenDialog(false);
  // The total so far: two hits from each opening and the "end" of the first client.
  hits = server.Wait(5);
  views = Hits(hits, "page_view");
  ASSERT_EQ(views.size(), 2u);
  // Compared as a set, so the order in which the two page views arrive does not matter.
  EXPECT_EQ((std::set<std::string>{views[0]["sct"], views[1]["sct"]}), (std::set<std::string>{"1", "2"}));
  ASSERT_EQ(Hits(hits, "end").size(), 1u);
  EXPECT_EQ(Hits(hits, "end")[0]["sct"], "1");
  EXPECT_EQ(MakerValue("SessionCount"), "2");
}

TEST_F(SettingsAnalytics, NothingIsSentWhenDisabledOrWithoutADeviceList) {
  test_servers::HttpsServer server(cert);
  Configure(server.Port());
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "1", true);
  OpenDialog(true);
  EXPECT_EQ(SettingsAnalyticsClient(), nullptr);
  EXPECT_EQ(MakerValue("SessionCount"), "(none)");

  // Removed so that the failing Direct3DCreate9 is the only thing left that can stop the report.
  DeleteRegistryValue(kMakerKey, "DisableAnalytics");
  platform_testing::FailNext("Direct3DCreate9", 10, 0);
  OpenDialog(false);
  EXPECT_EQ(SettingsAnalyticsClient(), nullptr);
  EXPECT_EQ(MakerValue("SessionCount"), "(none)");
  // Without this wait a hit still on its way could arrive after the check for an empty server.
  EXPECT_TRUE(platform_testing::WaitForInternetIdle(30000));
  EXPECT_TRUE(server.Items().empty());
  // The site still opens.
  ASSERT_EQ(platform_testing::ShellExecuteRecords().size(), 1u);
}

TEST_F(SettingsAnalytics, VisitSendsItsEventAndOpensTheSiteOfTheLanguage) {
  test_servers::HttpsServer server(cert);
  Configure(server.Port());
  OpenDialog(true);
  // Three hits: the two of an opening and the click.
  const auto visits = Hits(server.Wait(3), "VisitWebsiteClicked");
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].at("up.language"), "de");
  auto opened = platform_testing::ShellExecuteRecords();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].operation, "open");
  EXPECT_EQ(opened[0].file, "https://de.example.com?source=vellingarden&url=settings_more");
  EXPECT_EQ(opened[0].showCommand, SW_SHOWNORMAL);

  // The order of the rows matters, because a stored setting stays for the rows after it: the plain
  // "en" and "it" rows must come before the one that stores "Website". A tag without a site of its
  // own, such as "it", gets the general one, and a stored value that is no web address is passed
  // over for the language's default.
  const struct {
    const char* tag;
    const char* setting;
    const char* value;  // null: not stored
    const char* opened;
  } cases[] = {
      {"fr", nullptr, nullptr, "https://fr.example.com?source=vellingarden&url=settings_more"},
      {"ru", nullptr, nullptr, "https://ru.example.com?source=vellingarden&url=settings_more"},
      {"en", nullptr, nullptr, "https://www.example.com?source=vellingarden&url=settings_more"},
      {"it", nullptr, nullptr, "https://www.example.com?source=vellingarden&url=settings_more"},
      {"de", "WebsiteDe", "https://garten.example.org",
       "https://garten.example.org?source=vellingarden&url=settings_more"},
      {"en", "Website", "https://garden.example.net/",
       "https://garden.example.net/?source=vellingarden&url=settings_more"},
      {"fr", "WebsiteFr", "C:\\Windows\\System32\\calc.exe",
       "https://fr.example.com?source=vellingarden&url=settings_more"},
  };
  for (const auto& c : cases) {
    if (c.setting) WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, c.setting, c.value, true);
    EXPECT_EQ(SettingsWebsiteAddress(c.tag), c.opened) << c.tag;
  }
}

}  // namespace
