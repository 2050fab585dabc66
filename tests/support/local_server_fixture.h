// Tests that talk to the loopback servers: a fresh root, a fresh main log and a test certificate.
#pragma once

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Log.h"
#include "support/local_servers.h"

class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = platform_testing::UseFreshRoot();
    ResetMainLog();
    cert = test_servers::MakeCertificate(root);
    ASSERT_FALSE(cert.certFile.empty()) << "openssl could not make a test certificate";
  }
  std::string root;
  test_servers::TestCertificate cert;
};

inline std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of a request's query, as sent (still URL-encoded).
inline std::map<std::string, std::string> QueryOf(const test_servers::HttpRequest& request) {
  std::map<std::string, std::string> fields;
  size_t start = request.target.find('?');
  if (start == std::string::npos) return fields;
  std::string query = request.target.substr(start + 1);
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string piece = query.substr(at, end - at);
    size_t equals = piece.find('=');
    fields[piece.substr(0, equals)] = equals == std::string::npos ? "" : piece.substr(equals + 1);
    at = end + 1;
  }
  return fields;
}
