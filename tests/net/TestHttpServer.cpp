/*
 * Serves HTTP requests on a connection, one after another, until the client closes or asks to
 * close. Each is parsed from lines, given its body by Content-Length, stored in a list and then
 * answered. Connection threads fill that list and the test's thread reads it, so both go through
 * the lock.
 */
#include "TestHttpServer.h"

#include <strings.h>

#include <cstdlib>

namespace TestServers {

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  return {};
}

// Tells a missing header from one with an empty value, which Header returns alike.
bool HttpRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

TestHttpServer::TestHttpServer(bool secure) {
  // The context must exist before Start, as a connection may be served at once.
  if (secure) tls_ = MakeTlsContext(TrustedServerCertificate());
  Start();
}

TestHttpServer::~TestHttpServer() {
  // Connection threads use the context and the list, so they must end before either goes.
  Stop();
  if (tls_) SSL_CTX_free(tls_);
}

std::vector<HttpRequest> TestHttpServer::Requests() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

bool TestHttpServer::WaitForRequests(size_t count, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  // Counts all requests since construction, as the list is never emptied; false when the time runs
  // out first.
  return arrived_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
}

void TestHttpServer::Serve(Connection& connection) {
  if (tls_ && !connection.AcceptTls(tls_)) return;
  for (;;) {
    HttpRequest request;
    std::string line;
    if (!connection.ReadLine(line)) return;
    size_t first = line.find(' ');
    size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    request.method = line.substr(0, first);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4.
    request.target = line.substr(first + 1, second - first - 1);
    while (connection.ReadLine(line) && !line.empty()) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers.emplace_back(line.substr(0, colon),
                                   value == std::string::npos ? std::string() : line.substr(value));
    }
    // A missing Content-Length parses as 0, meaning no body.
    size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    if (length && !connection.ReadBytes(length, request.body)) return;
    const bool close = strcasecmp(request.Header("Connection").c_str(), "close") == 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Stored before the reply goes out, so a client that has its answer can already find the
      // request.
      requests_.push_back(request);
    }
    arrived_.notify_all();
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
    reply += close ? "Connection: close\r\n\r\n" : "\r\n";
    if (!connection.Write(reply) || close) return;
  }
}

}  // namespace TestServers
