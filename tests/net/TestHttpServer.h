// An HTTP(S) server on 127.0.0.1 that answers every request with an empty
// 200 and records the requests.
#pragma once

#include "LoopbackServer.h"

#include <condition_variable>
#include <utility>

namespace TestServers {

struct HttpRequest {
  std::string method;
  std::string target;  // path with query
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;
  // The value of the first header of this name (any case), or empty.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class TestHttpServer : public LoopbackServer {
 public:
  // secure: TLS with the trusted server certificate.
  explicit TestHttpServer(bool secure = true);
  ~TestHttpServer() override;
  std::vector<HttpRequest> Requests();
  // Waits (bounded) until at least count requests have arrived.
  bool WaitForRequests(size_t count, std::chrono::seconds limit = std::chrono::seconds(20));

 protected:
  void Serve(Connection& connection) override;

 private:
  SSL_CTX* tls_ = nullptr;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
};

}  // namespace TestServers
