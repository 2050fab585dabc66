// Tests that talk to the loopback servers: a fresh root, a fresh main log and a test certificate.
#pragma once

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <fstream>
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
