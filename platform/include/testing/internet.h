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

}  // namespace platform_testing
