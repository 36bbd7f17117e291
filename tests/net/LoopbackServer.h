// A server on 127.0.0.1 for tests: listens on a free port, runs each
// connection on its own thread, speaks plain TCP or TLS (also after an
// upgrade), and stops by itself after a time limit.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestServers {

// Certificates made at build time: a CA the tests trust, a server
// certificate for 127.0.0.1 and localhost signed by it, and a self-signed
// one that nobody trusts.
struct Certificate {
  const char* certFile;
  const char* keyFile;
};
Certificate TrustedServerCertificate();
Certificate UntrustedCertificate();
const char* TestCaFile();

class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stop);
  ~Connection();
  // One line without its "\r\n"; false on end, error or stop.
  bool ReadLine(std::string& line);
  bool ReadBytes(size_t count, std::string& bytes);
  bool Write(const std::string& text);
  // Server side of a TLS handshake on this connection.
  bool AcceptTls(SSL_CTX* context);
  bool IsTls() const { return ssl_ != nullptr; }

 private:
  bool Fill();
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  const std::atomic<bool>& stop_;
};

class LoopbackServer {
 public:
  virtual ~LoopbackServer();
  int Port() const { return port_; }
  void Stop();

 protected:
  explicit LoopbackServer(std::chrono::seconds limit = std::chrono::seconds(60));
  // Begins accepting; called by the derived constructor once it is ready.
  void Start();
  virtual void Serve(Connection& connection) = 0;
  // A server context with the certificate, or null.
  static SSL_CTX* MakeTlsContext(const Certificate& certificate);

 private:
  void AcceptLoop();
  int listener_ = -1;
  int port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::mutex lock_;
  std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace TestServers
