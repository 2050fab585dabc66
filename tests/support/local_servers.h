// Small servers for tests, on the loopback only: an HTTPS server that records the requests it is
// sent and an SMTP server with STARTTLS and AUTH PLAIN that records the mail. Both use a throwaway
// certificate made by the test (openssl) for "localhost", stop when destroyed and at the latest
// after a minute.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "time_scale.h"

namespace test_servers {

// A self-signed certificate for "localhost" (and no other name) in `folder`.
struct TestCertificate {
  std::string certFile, keyFile;
};
inline TestCertificate MakeCertificate(const std::string& folder) {
  TestCertificate c{folder + "/server-cert.pem", folder + "/server-key.pem"};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + c.keyFile +
      "' -out '" + c.certFile +
      "' -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return c;
}

// One accepted connection: plain until StartTls.
class Connection {
 public:
  Connection(int fd, SSL_CTX* ctx) : m_fd(fd), m_ctx(ctx) {
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  ~Connection() {
    if (m_ssl) {
      SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
    close(m_fd);
  }
  bool StartTls() {
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_fd);
    return SSL_accept(m_ssl) == 1;
  }
  bool Secure() const { return m_ssl != nullptr; }
  bool Write(const std::string& text) {
    if (m_ssl)
      return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    return send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // A line with its "\r\n" removed; false at the end of the stream or after a time-out.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      size_t end = m_buffer.find("\r\n");
      if (end != std::string::npos) {
        line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        return true;
      }
      if (m_buffer.size() > (1u << 20) || !Fill()) return false;
    }
  }
  bool ReadBytes(size_t count, std::string& out) {
    while (m_buffer.size() < count) {
      if (!Fill()) return false;
    }
    out = m_buffer.substr(0, count);
    m_buffer.erase(0, count);
    return true;
  }

 private:
  bool Fill() {
    char chunk[4096];
    int n =
        m_ssl ? SSL_read(m_ssl, chunk, sizeof(chunk)) : static_cast<int>(recv(m_fd, chunk, sizeof(chunk), 0));
    if (n <= 0) return false;
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int m_fd;
  SSL_CTX* m_ctx;
  SSL* m_ssl = nullptr;
  std::string m_buffer;
};

// Accepts on 127.0.0.1 (a port of its own) and hands each connection to `serve`, one at a time.
class LoopbackServer {
 public:
  LoopbackServer(const TestCertificate& cert, std::function<void(Connection&)> serve)
      : m_serve(std::move(serve)) {
    // A client that drops the connection must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(m_ctx, cert.certFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(m_ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(m_listen, 16);
    socklen_t length = sizeof(address);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  virtual ~LoopbackServer() {
    Stop();
    close(m_listen);
    SSL_CTX_free(m_ctx);
  }
  int Port() const { return m_port; }

 protected:
  // Derived servers stop before their own members go.
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(60));
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_listen, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      Connection connection(fd, m_ctx);
      m_serve(connection);
    }
  }
  std::function<void(Connection&)> m_serve;
  SSL_CTX* m_ctx = nullptr;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Records what arrives; Wait blocks until enough has arrived or the time is up.
template <typename T>
class Recorder {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(std::move(item));
    m_arrived.notify_all();
  }
  std::vector<T> Wait(size_t count, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait_for(lock, Scaled(std::chrono::milliseconds(timeoutMs)), [&] { return m_items.size() >= count; });
    return m_items;
  }
  std::vector<T> Items() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<T> m_items;
};

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers) {
      if (name == lowerName) return value;
    }
    return {};
  }
};

// HTTPS: answers every request with `status` and `answerBody`, then closes the connection.
class HttpsServer : public Recorder<HttpRequest>, public LoopbackServer {
 public:
  explicit HttpsServer(const TestCertificate& cert, int status = 204, std::string answerBody = "")
      : LoopbackServer(cert, [this](Connection& c) { Serve(c); }),
        m_status(status),
        m_answer(std::move(answerBody)) {}
  ~HttpsServer() override { Stop(); }

 private:
  void Serve(Connection& c) {
    if (!c.StartTls()) return;
    HttpRequest request;
    std::string line;
    if (!c.ReadLine(line)) return;
    size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a) return;
    request.method = line.substr(0, a);
    request.target = line.substr(a + 1, b - a - 1);
    request.version = line.substr(b + 1);
    size_t contentLength = 0;
    while (c.ReadLine(line) && !line.empty()) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (name == "content-length") contentLength = std::strtoul(value.c_str(), nullptr, 10);
      request.headers.emplace_back(name, value);
    }
    if (contentLength && !c.ReadBytes(contentLength, request.body)) return;
    // Kept before the answer: a client that has its answer finds its request here.
    Add(std::move(request));
    c.Write("HTTP/1.1 " + std::to_string(m_status) + " Answer\r\nContent-Length: " +
            std::to_string(m_answer.size()) + "\r\nConnection: close\r\n\r\n" + m_answer);
  }
  int m_status;
  std::string m_answer;
};

struct Mail {
  bool startTls = false;  // the mail came after STARTTLS
  std::string authPlain;  // the AUTH PLAIN argument (base64)
  std::string from;       // MAIL FROM argument
  std::vector<std::string> recipients;
  std::string data;  // message text, lines ended by "\r\n", dot-stuffing removed
};

// SMTP submission: offers STARTTLS and, once secure, AUTH PLAIN; accepts the account
// `user`/`password` only. `acceptData` false answers the message with 554.
class SmtpServer : public Recorder<Mail>, public LoopbackServer {
 public:
  SmtpServer(const TestCertificate& cert, std::string user, std::string password, bool acceptData = true)
      : LoopbackServer(cert, [this](Connection& c) { Serve(c); }),
        m_user(std::move(user)),
        m_password(std::move(password)),
        m_acceptData(acceptData) {}
  ~SmtpServer() override { Stop(); }

 private:
  static std::string Base64(const std::string& in) {
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  void Serve(Connection& c) {
    Mail mail;
    bool authenticated = false;
    std::string line;
    c.Write("220 localhost ESMTP test\r\n");
    while (c.ReadLine(line)) {
      std::string verb = line.substr(0, line.find(' '));
      for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (verb == "EHLO" || verb == "HELO") {
        c.Write(c.Secure() ? "250-localhost\r\n250 AUTH PLAIN\r\n" : "250-localhost\r\n250 STARTTLS\r\n");
      } else if (verb == "STARTTLS") {
        c.Write("220 go ahead\r\n");
        if (!c.StartTls()) return;
        mail.startTls = true;
      } else if (verb == "AUTH") {
        if (argument.compare(0, 5, "PLAIN") != 0) {
          c.Write("504 only PLAIN\r\n");
          continue;
        }
        std::string plain = argument.size() > 6 ? argument.substr(6) : "";
        // Without an initial response the credentials come after an empty challenge.
        if (plain.empty() && !(c.Write("334 \r\n") && c.ReadLine(plain))) return;
        mail.authPlain = plain;
        authenticated = c.Secure() && plain == Base64(std::string(1, '\0') + m_user + '\0' + m_password);
        c.Write(authenticated ? "235 ok\r\n" : "535 bad account\r\n");
      } else if (verb == "MAIL") {
        if (!authenticated) {
          c.Write("530 authenticate first\r\n");
          continue;
        }
        mail.from = argument;
        c.Write("250 ok\r\n");
      } else if (verb == "RCPT") {
        mail.recipients.push_back(argument);
        c.Write("250 ok\r\n");
      } else if (verb == "DATA") {
        c.Write("354 go on\r\n");
        while (c.ReadLine(line) && line != ".") {
          if (!line.empty() && line[0] == '.') line.erase(0, 1);
          mail.data += line + "\r\n";
        }
        c.Write(m_acceptData ? "250 queued\r\n" : "554 rejected\r\n");
        if (m_acceptData) Add(mail);
      } else if (verb == "QUIT") {
        c.Write("221 bye\r\n");
        return;
      } else {
        c.Write("502 unknown\r\n");
      }
    }
  }
  std::string m_user, m_password;
  bool m_acceptData;
};

// A loopback port that nothing listens on.
inline int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

}  // namespace test_servers
