// Usage reports in the GA4 Measurement Protocol form of web pages: each hit is an HTTPS "POST" of
// "/g/collect?" with everything in the query and an empty body. The collection host, the
// measurement id and the Origin site are registry settings; while host or id is empty nothing is
// created and nothing is sent.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class WinInetRequest;

// HKEY_LOCAL_MACHINE "Software\Quorvantix" values "AnalyticsHost" ("name" or "name:port"),
// "AnalyticsMeasurementId" and "AnalyticsOrigin" (the site sent as Origin, "https://...").
struct AnalyticsSettings {
  std::string host;
  std::string measurementId;
  std::string origin;
  // Host set and a well-formed id: a capital letter, "-", ten capital letters or digits.
  bool IsComplete() const;
};
AnalyticsSettings ReadAnalyticsSettings();

bool IsAnalyticsDisabled();
// The machine's client id; `created` tells whether this call made it. Empty when it cannot be stored.
std::string GetClientGuid(bool& created);
int IncrementSessionCount();
std::string UrlEncode(const std::string& text);

class GoogleAnalytics4 {
 public:
  GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId,
                   const AnalyticsSettings& settings);
  virtual ~GoogleAnalytics4();
  GoogleAnalytics4(const GoogleAnalytics4&) = delete;
  GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;

  std::string GetUserAgent() const;
  void BuildHeaders();
  void SetAppName(const std::string& name);
  void SetAppVersion(const std::string& version);
  void SetScreenResolution(const std::string& text);
  void SetUserLanguage(const std::string& text);
  void SetUserProperty(const std::string& name, const std::string& value) { m_UserProperties[name] = value; }
  void SendEvent(const std::string& name);
  void SendScreenView(const std::string& screen);
  void SendTiming(unsigned milliseconds);
  void SendRequest(const std::string& eventName, std::map<std::string, std::string> eventParameters);
  void PostPath(const std::string& path);
  void TakeExtraQuery(std::string& output);

 private:
  WinInetRequest* m_pTransport;
  std::string m_strClientId;
  std::string m_strQueryBase;
  std::string m_strScreenResolution;
  std::string m_strUserLanguage;
  std::string m_strAppVersion;
  std::string m_strAppName;
  std::string m_strExtraQuery;
  DWORD m_dwLastHitTime;
  std::string m_strPageLocation;
  int m_nSessionCount;
  int m_nSessionId;
  int m_nHitNumber;
  bool m_bFirstVisit;
  std::map<std::string, std::string> m_UserProperties;
  std::string m_strOrigin;
};

// What the application knows at start-up for the start sequence.
struct AnalyticsStartInfo {
  std::string appName;   // the scene's name; spaces become "_"
  std::string version;   // "1.0"
  std::string buildTag;  // "vellingarden_4": the part after the last "_" ends the version
  std::string language;
  UINT backBufferWidth = 0;
  UINT backBufferHeight = 0;
  bool wallpaperMode = false;
  std::vector<RECT> monitors;
  double appTimeSeconds = 0;  // the application clock now
};

// The application's name as the reports carry it: blanks become "_".
std::string AnalyticsAppName(const std::string& name);
// A new client with the next session count, or null (nothing counted) when analytics are
// disabled, not configured or no client id can be had.
std::shared_ptr<GoogleAnalytics4> CreateAnalyticsClient();
// The machine's user properties: "language", "os_version", "screen_count", "screen_size" and
// "screen_size<n>" (n = 2, 3, ... for the monitors after the first), "country", "os_language"; the
// ones the system cannot tell are left out.
void SetMachineProperties(GoogleAnalytics4& client, const std::string& language,
                          const std::vector<RECT>& monitors);

// Creates the client and sends the start hits ("timing", "page_view", "ScreenView"). Null, with
// nothing sent, when analytics are disabled, not configured or no client id can be had.
std::shared_ptr<GoogleAnalytics4> StartAnalytics(const AnalyticsStartInfo& info, std::string& screenName);

// The periodic hit: after more than 300 s a bare "page_view", after more than 1800 s a full screen
// view. Returns whether a hit was sent (lastHeartbeat is then `now`).
bool AnalyticsHeartbeat(GoogleAnalytics4& client, const std::string& screenName, float now,
                        float& lastHeartbeat);
