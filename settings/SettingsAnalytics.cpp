/*
 * Reports the opening of the settings dialog and builds the address of the web site button.
 * SendSettingsOpenedEvent creates the client, keeps it in the shared slot for later events, sets
 * its properties and then sends the page view. The address part is independent of the client and
 * reads the registry at each call.
 */
#include "SettingsAnalytics.h"

#include <cstdio>

#include "GoogleAnalytics4.h"
#include "Log.h"
#include "SettingsKeys.h"
#include "SystemUtils.h"

namespace {

const char kMakerKey[] = "Software\\Quorvantix";
const char kAppName[] = "Vellin Garden";
const char kAppVersion[] = "1.0.4";

}  // namespace

// Returns a reference to the slot itself, so the sender can replace the client and other callers
// see the new one.
std::shared_ptr<GoogleAnalytics4>& SettingsAnalyticsClient() {
  static std::shared_ptr<GoogleAnalytics4> client;
  return client;
}

void SendSettingsOpenedEvent(const std::vector<RECT>& monitors) {
  std::shared_ptr<GoogleAnalytics4> client = CreateAnalyticsClient();
  // No client means no report; the shared slot keeps what it held.
  if (!client) return;
  SettingsAnalyticsClient() = client;
  const std::string appName = AnalyticsAppName(kAppName);
  const std::string language = GetLanguageFromRegistry(kSettingsKey);
  client->SetAppName(appName);
  client->SetAppVersion(kAppVersion);
  char text[64];
  std::snprintf(text, sizeof(text), "%ux%u", static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN)),
                static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN)));
  client->SetScreenResolution(text);
  client->SetUserLanguage(language);
  SetMachineProperties(*client, language, monitors);
  client->SendScreenView(appName + "/Settings");
}

std::string SettingsWebsiteAddress(const std::string& languageTag) {
  static const struct {
    const char* tag;
    const char* setting;
    const char* fallback;
  } kSites[] = {
      {"de", "WebsiteDe", "https://de.example.com"},
      {"fr", "WebsiteFr", "https://fr.example.com"},
      {"ru", "WebsiteRu", "https://ru.example.com"},
      {"", "Website", "https://www.example.com"},
  };
  // The last row is the default: a tag such as "es" matches no row and leaves it in place.
  const auto* site = &kSites[3];
  for (const auto& s : kSites)
    if (languageTag == s.tag) site = &s;
  std::string address;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, site->setting, address, true);
  // Only a web address is opened: the shell would start a program named by anything else.
  if (!address.empty() && address.compare(0, 8, "https://") != 0) {
    LogPrintf(GetMainLog(), "Error: the setting %s is not an https address and is not used\n", site->setting);
    address.clear();
  }
  if (address.empty()) address = site->fallback;
  return address + "?source=vellingarden&url=settings_more";
}
