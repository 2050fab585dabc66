/*
 * Builds usage hits as query strings and posts them through WinInetRequest. StartAnalytics runs
 * the start sequence: CreateAnalyticsClient checks the registry settings, obtains the client id
 * and raises the session count, then the properties are filled in and the first hits go out.
 * SendEvent, SendScreenView and SendTiming end in SendRequest, which joins the values of one hit
 * to the stored query base and user properties. Hit number, last hit time, page location and
 * first-visit flag carry over from one hit to the next, so the order of calls shows in what is
 * sent.
 */
#include "GoogleAnalytics4.h"

#include <urlmon.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "ModuleProc.h"
#include "SystemUtils.h"
#include "WinInetRequest.h"

namespace {

const char kAnalyticsKey[] = "Software\\Quorvantix";
// How long the end of the run waits for its "end" hit.
const DWORD kEndHitWaitMs = 5000;

// The result code of the read is dropped, so callers judge a setting by its text alone, as
// IsComplete does.
std::string ReadSetting(const char* name) {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyticsKey, name, value, true);
  return value;
}

// Decides between the numeric and the text prefix of a parameter in SendRequest. Empty text, a
// sign or a decimal point makes it false: "42" passes, "-5" and "1.5" do not.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool AnalyticsSettings::IsComplete() const {
  // The length test comes first because the next line reads characters 0 and 1 without a check of
  // its own.
  if (host.empty() || measurementId.size() != 12) return false;
  if (!std::isupper(static_cast<unsigned char>(measurementId[0])) || measurementId[1] != '-') return false;
  for (size_t i = 2; i < measurementId.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(measurementId[i]);
    if (!std::isupper(c) && !std::isdigit(c)) return false;
  }
  return true;
}

AnalyticsSettings ReadAnalyticsSettings() {
  return {ReadSetting("AnalyticsHost"), ReadSetting("AnalyticsMeasurementId"),
          ReadSetting("AnalyticsOrigin")};
}

// Only the presence of a readable value counts, not its content: "0" disables the reports just as
// "1" does.
bool IsAnalyticsDisabled() {
  std::string value;
  return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyticsKey, "DisableAnalytics", value, true));
}

// A stored id is returned as it is. A new one counts only once it has been written: if the write
// fails the result is empty and `created` stays false, so no client runs under an id that would
// differ at the next start.
std::string GetClientGuid(bool& created) {
  created = false;
  std::string id;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyticsKey, "ClientGuid", id, true))) return id;
  GUID guid{};
  CoCreateGuid(&guid);
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, kAnalyticsKey, "ClientGuid", text, IsWow64())))
    return {};
  created = true;
  return text;
}

// The first run, or an unusable stored text, yields 1; a stored "7" yields 8. The new count is
// returned even when writing it back fails.
int IncrementSessionCount() {
  std::string text;
  int count = 1;
  // A count too large for an int counts as absent.
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyticsKey, "SessionCount", text, true)) &&
      AllDigits(text)) {
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The bound is strict because 1 is added afterwards: 2147483646 still becomes 2147483647,
    // while 2147483647 starts again at 1.
    if (text.size() <= 10 && value < 0x7FFFFFFFull) count = static_cast<int>(value) + 1;
  }
  WriteRegistryString(HKEY_LOCAL_MACHINE, kAnalyticsKey, "SessionCount", std::to_string(count), IsWow64());
  return count;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "a b/c" gives "a%20b%2Fc", and
// the bytes C3 A9 give "%C3%A9".
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside kHex after the shift.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId,
                                   const AnalyticsSettings& settings)
    : m_strOrigin(settings.origin) {
  std::string agent = GetUserAgent();
  m_pTransport = new WinInetRequest(settings.host.c_str(), agent.c_str());
  m_pTransport->SetHeaders("Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8");
  m_strClientId = clientId;
  // The part that is the same in each hit. SetScreenResolution and SetUserLanguage append to it
  // later, so SendRequest works on a copy.
  m_strQueryBase = "v=2&tid=" + settings.measurementId + "&cid=" + m_strClientId + "&seg=1";
  m_strAppName = "undefined";
  m_nSessionCount = sessionCount;
  m_bFirstVisit = firstVisit;
  m_nSessionId = rand() % 1000000001;
  m_nHitNumber = 0;
  // Start of the first engagement interval; the first hit reports the time since construction.
  m_dwLastHitTime = timeGetTime();
}

// The "end" hit goes out before the client does: a bounded wait for it, then the transport is
// closed. A hit still under way after the bound is abandoned with the transport, which its
// completion may still use.
GoogleAnalytics4::~GoogleAnalytics4() {
  SendEvent("end");
  if (!WinInetRequest::WaitForRequests(kEndHitWaitMs)) return;
  m_pTransport->Close();
  delete m_pTransport;
}

// Takes the system's browser agent string and falls back to "name/version" of the application when
// that cannot be obtained.
std::string GoogleAnalytics4::GetUserAgent() const {
  char buffer[1024] = "";
  DWORD size = sizeof(buffer);
  if (SUCCEEDED(ObtainUserAgentString(0, buffer, &size))) return buffer;
  return m_strAppName + "/" + m_strAppVersion;
}

// Runs again after each change of name or version, because the fallback user agent contains both.
void GoogleAnalytics4::BuildHeaders() {
  std::string headers = "User-Agent: " + GetUserAgent() + "\n";
  headers += "Content-Length: 0\n";
  headers += "Content-Type: text/plain; charset=utf-8\n";
  if (!m_strOrigin.empty()) headers += "Origin: " + m_strOrigin + "\n";
  headers += "sec-fetch-site: cross-site\n";
  headers += "sec-fetch-mode: no-cors\n";
  headers += "sec-fetch-dest: empty\n";
  headers += "Connection: close\n";
  m_pTransport->SetHeaders(headers.c_str());
}

void GoogleAnalytics4::SetAppName(const std::string& name) {
  m_strAppName = name;
  m_UserProperties["app_name"] = name;
  BuildHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& version) {
  m_strAppVersion = version;
  m_UserProperties["app_version"] = version;
  BuildHeaders();
}

void GoogleAnalytics4::SetScreenResolution(const std::string& text) {
  m_strScreenResolution = text;
  // Appends without replacing, and without UrlEncode: call it once per client, with text that may
  // stand in a query as it is, such as "1920x1080".
  m_strQueryBase += "&sr=" + text;
}

void GoogleAnalytics4::SetUserLanguage(const std::string& text) {
  m_strUserLanguage = text;
  m_strQueryBase += "&ul=" + text;
}

// "supportSession" is a name used only inside the program and goes out as a page view without
// parameters. The location remembered from the last screen view is still attached to it.
void GoogleAnalytics4::SendEvent(const std::string& name) {
  SendRequest(name == "supportSession" ? "page_view" : name, {});
}

void GoogleAnalytics4::SendScreenView(const std::string& screen) {
  std::map<std::string, std::string> parameters{{"page_location", screen}, {"page_title", screen}};
  // The page view must go first: SendRequest stores its location, which the "ScreenView" hit and
  // the hits after it then carry.
  SendRequest("page_view", parameters);
  SendRequest("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(unsigned milliseconds) {
  SendRequest("timing", {{"value", std::to_string(milliseconds)}});
}

// Collects the values of one hit in a sorted map, then encodes and joins them behind the query
// base. It updates the time, hit number, first-visit flag and location on the way, whatever
// becomes of the request itself.
void GoogleAnalytics4::SendRequest(const std::string& eventName,
                                   std::map<std::string, std::string> eventParameters) {
  std::string query = m_strQueryBase;
  eventParameters["session_id"] = std::to_string(m_nSessionId);
  DWORD now = timeGetTime();
  // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00 to
  // 0x00000100 gives 512.
  eventParameters["engagement_time_msec"] = std::to_string(static_cast<DWORD>(now - m_dwLastHitTime));
  m_dwLastHitTime = now;

  std::map<std::string, std::string> parameters;
  // The first-visit mark goes out once, with the first hit after the client id was created.
  if (m_bFirstVisit) {
    parameters["_fv"] = "1";
    m_bFirstVisit = false;
  }
  // Hit number 0 means that nothing was sent yet: the first hit carries the session start mark and
  // number 1, the next one number 2.
  if (m_nHitNumber == 0) {
    parameters["_ss"] = "1";
    m_nHitNumber = 1;
  } else {
    ++m_nHitNumber;
  }
  parameters["sct"] = std::to_string(m_nSessionCount);
  parameters["_s"] = std::to_string(m_nHitNumber);
  parameters["_p"] = std::to_string(rand());
  parameters["en"] = eventName;

  if (eventName == "page_view") {
    auto location = eventParameters.find("page_location");
    // A page view without a location, such as the heartbeat's, leaves the stored one unchanged.
    if (location != eventParameters.end()) m_strPageLocation = location->second;
  } else {
    for (const auto& [name, value] : eventParameters) {
      if (name == "engagement_time_msec") {
        parameters["_et"] = value;
      } else if (name == "session_id") {
        parameters["sid"] = value;
      } else if (name == "debug_mode") {
        parameters["_dbg"] = "1";
      } else {
        // The prefix tells numbers from text: "value" = "2500" becomes "epn.value", "page_title"
        // becomes "ep.page_title".
        parameters[(AllDigits(value) ? "epn." : "ep.") + name] = value;
      }
    }
  }
  if (!m_strPageLocation.empty()) {
    parameters["dl"] = m_strPageLocation;
    parameters["dt"] = m_strPageLocation;
  }
  // User properties follow the same split: a "screen_count" of "2" goes out as "upn.screen_count",
  // an "app_version" of "1.0.4" as "up.app_version".
  for (const auto& [name, value] : m_UserProperties)
    parameters[(AllDigits(value) ? "upn." : "up.") + name] = value;

  // Only the values are encoded, so parameter and property names must consist of characters that
  // are valid in a query.
  for (const auto& [name, value] : parameters) query += "&" + name + "=" + UrlEncode(value);
  TakeExtraQuery(query);
  m_pTransport->Send("POST", ("/g/collect?" + query).c_str(), "", "Application");
}

// Posts a ready path as given: no query base is added, and neither the hit number nor the time of
// the last hit changes.
void GoogleAnalytics4::PostPath(const std::string& path) {
  m_pTransport->Send("POST", path.c_str(), "", "Application");
}

// Moves the pending text to the end of the query unencoded; clearing it makes sure it goes out
// with one hit only.
void GoogleAnalytics4::TakeExtraQuery(std::string& output) {
  output += m_strExtraQuery;
  m_strExtraQuery.clear();
}

std::string AnalyticsAppName(const std::string& name) {
  std::string appName = name;
  for (char& c : appName) {
    if (c == ' ') c = '_';
  }
  return appName;
}

std::shared_ptr<GoogleAnalytics4> CreateAnalyticsClient() {
  if (IsAnalyticsDisabled()) return nullptr;
  AnalyticsSettings settings = ReadAnalyticsSettings();
  if (!settings.IsComplete()) return nullptr;
  bool created = false;
  std::string id = GetClientGuid(created);
  if (id.empty()) return nullptr;
  // Counted last, after each check that can still return null, so a start without a client does
  // not raise the number. `created` then serves as the first-visit flag.
  int sessionCount = IncrementSessionCount();
  return std::make_shared<GoogleAnalytics4>(sessionCount, created, id, settings);
}

void SetMachineProperties(GoogleAnalytics4& client, const std::string& language,
                          const std::vector<RECT>& monitors) {
  char text[64];
  client.SetUserProperty("language", language);
  // RtlGetVersion is asked because it reports the real system version, whatever the program's
  // manifest declares.
  if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
    using RtlGetVersionFn = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
    // The size 284 asks for the extended record.
    auto getVersion = GetModuleProc<RtlGetVersionFn>(ntdll, "RtlGetVersion");
    if (getVersion) {
      RTL_OSVERSIONINFOEXW version{};
      version.dwOSVersionInfoSize = 284;
      getVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version));
      std::snprintf(text, sizeof(text), "%i.%i.%i", static_cast<int>(version.dwMajorVersion),
                    static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber));
      client.SetUserProperty("os_version", text);
    }
    FreeLibrary(ntdll);
  }
  std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(monitors.size()));
  client.SetUserProperty("screen_count", text);
  for (size_t i = 0; i < monitors.size(); ++i) {
    const RECT& r = monitors[i];
    std::snprintf(text, sizeof(text), "%ix%i", static_cast<int>(r.right - r.left),
                  static_cast<int>(r.bottom - r.top));
    // The first monitor has no number and the second is "screen_size2". Sizes are edge
    // differences, so a monitor from -1920 to 0 is 1920 wide.
    client.SetUserProperty(i == 0 ? std::string("screen_size") : "screen_size" + std::to_string(i + 1), text);
  }
  GEOID nation = GetUserGeoID(GEOCLASS_NATION);
  // The first call asks for the length including the terminating zero, 3 for "US"; the text is cut
  // back to its visible part after the second call.
  int length = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, 0);
  if (length > 0) {
    std::string country(static_cast<size_t>(length), '\0');
    if (GetGeoInfoA(nation, GEO_ISO2, country.data(), length, 0) > 0) {
      country.resize(std::strlen(country.c_str()));
      client.SetUserProperty("country", country);
    }
  }
  LANGID uiLanguage = GetUserDefaultUILanguage();
  if (uiLanguage != 0x1400) {
    length = GetLocaleInfoA(uiLanguage, LOCALE_SISO639LANGNAME, nullptr, 0);
    if (length > 0) {
      std::string name(static_cast<size_t>(length), '\0');
      if (GetLocaleInfoA(uiLanguage, LOCALE_SISO639LANGNAME, name.data(), length) > 0) {
        name.resize(std::strlen(name.c_str()));
        client.SetUserProperty("os_language", name);
      }
    }
  }
}

// The name, version and user properties must be set before the first hit, since SendRequest reads
// them at that moment. `screenName` is written only when a client exists; the caller needs it
// again for AnalyticsHeartbeat.
std::shared_ptr<GoogleAnalytics4> StartAnalytics(const AnalyticsStartInfo& info, std::string& screenName) {
  auto client = CreateAnalyticsClient();
  if (!client) return nullptr;
  const std::string appName = AnalyticsAppName(info.appName);
  client->SetAppName(appName);
  // Version "1.0" with tag "vellingarden_4" gives "1.0.4"; a tag without "_" is appended whole.
  size_t underscore = info.buildTag.rfind('_');
  client->SetAppVersion(
      info.version + "." +
      (underscore == std::string::npos ? info.buildTag : info.buildTag.substr(underscore + 1)));
  char text[64];
  std::snprintf(text, sizeof(text), "%ux%u", info.backBufferWidth, info.backBufferHeight);
  client->SetScreenResolution(text);
  client->SetUserLanguage(info.language);
  SetMachineProperties(*client, info.language, info.monitors);
  client->SetUserProperty("is_wallpaper", info.wallpaperMode ? "True" : "False");
  screenName = appName + "/" + (info.wallpaperMode ? "Wallpaper" : "Screensaver");
  // Seconds to milliseconds, 2.5 to 2500. This hit precedes the screen view, so it has no page
  // location yet.
  client->SendTiming(static_cast<unsigned>(info.appTimeSeconds * 1000.0));
  client->SendScreenView(screenName);
  return client;
}

bool AnalyticsHeartbeat(GoogleAnalytics4& client, const std::string& screenName, float now,
                        float& lastHeartbeat) {
  float elapsed = now - lastHeartbeat;
  // Exactly 300 s is not enough. Written as a negation, the test also returns false for a NaN.
  // `lastHeartbeat` stays as it was, so the interval keeps growing until a hit is due.
  if (!(elapsed > 300.0f)) return false;
  // With regular calls the hit goes out soon after 300 s; this branch is reached when no call came
  // for more than half an hour.
  if (elapsed > 1800.0f) {
    client.SendScreenView(screenName);
  } else {
    client.SendEvent("supportSession");
  }
  lastHeartbeat = now;
  return true;
}
