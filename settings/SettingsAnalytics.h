// The settings dialog's usage report and the maker's web site.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class GoogleAnalytics4;

// The module's one analytics client (null until the settings event created it).
std::shared_ptr<GoogleAnalytics4>& SettingsAnalyticsClient();

// Creates the client (a new one releases the previous) and sends one page view
// "Vellin_Garden/Settings" with the machine's properties and these monitors' sizes. Nothing is
// created, counted or sent while analytics are disabled or not configured.
void SendSettingsOpenedEvent(const std::vector<RECT>& monitors);

// The maker's site for a language tag ("de", "fr", "ru", else the international one) with the
// settings button's query. The sites are HKEY_LOCAL_MACHINE "Software\Quorvantix" values
// "WebsiteDe", "WebsiteFr", "WebsiteRu" and "Website"; a missing value, or one that is not an
// "https://" address, gives the built-in default.
std::string SettingsWebsiteAddress(const std::string& languageTag);
