#pragma once

#include <string>

namespace platform_testing {

// Certificates of HTTPS and mail servers are checked against this PEM file in place of the
// system's store (a test's own certificate authority). Also given to child processes through the
// environment (VELLIN_CA_FILE). Empty: the system's store. ResetAll does not change it.
void SetTrustedCaFile(const std::string& pemPath);

// Waits until every asynchronous WinINet request has completed and its callback returned. False
// when some are still under way after timeoutMs.
bool WaitForInternetIdle(int timeoutMs);

// The layer makes no cookie decisions of its own: the next asynchronous request reports this
// history (INTERNET_STATUS_COOKIE_HISTORY with an InternetCookieHistory) to its status callback,
// with the request's context, before it completes. One history per request, first in first out.
void ScriptCookieHistory(bool accepted, bool leashed, bool downgraded, bool rejected);

}  // namespace platform_testing
