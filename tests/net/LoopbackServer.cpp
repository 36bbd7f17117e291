/*
 * Runs the socket side of the test servers, leaving the protocol to a derived Serve. An accept
 * thread hands each new socket to its own thread, where a Connection owns it and buffers what it
 * reads, over plain TCP or TLS. All waiting is done in polls of 100 ms, so the shared stop flag is
 * noticed soon after Stop or the deadline sets it. A derived class calls Start when its members
 * are ready, and Stop before they are destroyed.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestServers {

Certificate TrustedServerCertificate() { return {TEST_SERVER_CERT, TEST_SERVER_KEY}; }
Certificate UntrustedCertificate() { return {TEST_UNTRUSTED_CERT, TEST_UNTRUSTED_KEY}; }
const char* TestCaFile() { return TEST_CA_FILE; }

// The flag is the server's own, held by reference, so the server must outlive the connection; Stop
// ensures this by joining the threads.
Connection::Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

Connection::~Connection() {
  if (ssl_) {
    // The TLS shutdown still writes to the socket, so the descriptor is closed last.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  close(fd_);
}

// Appends at least one byte to the buffer and returns true, or returns false on end, error or
// stop.
bool Connection::Fill() {
  char chunk[4096];
  while (!stop_) {
    // Bytes already held inside OpenSSL do not make the socket readable, so polling for them could
    // wait for nothing.
    if (ssl_ && !SSL_has_pending(ssl_)) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) == 0) continue;
    } else if (!ssl_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) == 0) continue;
    }
    int got = ssl_ ? SSL_read(ssl_, chunk, sizeof(chunk)) : static_cast<int>(read(fd_, chunk, sizeof(chunk)));
    if (got <= 0) {
      // The bytes read held no complete application data yet; that is not the end of the stream.
      if (ssl_ && SSL_get_error(ssl_, got) == SSL_ERROR_WANT_READ) continue;
      return false;
    }
    buffer_.append(chunk, got);
    return true;
  }
  return false;
}

bool Connection::ReadLine(std::string& line) {
  size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!Fill()) return false;
  }
  line = buffer_.substr(0, end);
  // Whatever follows the line stays for the next read: "QUIT\r\nAB" gives "QUIT" and leaves "AB".
  buffer_.erase(0, end + 2);
  return true;
}

bool Connection::ReadBytes(size_t count, std::string& bytes) {
  while (buffer_.size() < count) {
    if (!Fill()) return false;
  }
  bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return true;
}

// Loops because one call may take just part of the text. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool Connection::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    int put = ssl_ ? SSL_write(ssl_, text.data() + done, static_cast<int>(text.size() - done))
                   : static_cast<int>(send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL));
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

bool Connection::AcceptTls(SSL_CTX* context) {
  if (!context) return false;
  ssl_ = SSL_new(context);
  SSL_set_fd(ssl_, fd_);
  if (SSL_accept(ssl_) != 1) {
    SSL_free(ssl_);
    // Back to null, so that IsTls and the destructor do not use the freed object.
    ssl_ = nullptr;
    return false;
  }
  // Plain text that arrived before the handshake must not be read later as if it had come over
  // TLS.
  buffer_.clear();
  return true;
}

LoopbackServer::LoopbackServer(std::chrono::seconds limit)
    : deadline_(std::chrono::steady_clock::now() + limit) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listener_, 128);
  socklen_t length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() { acceptThread_ = std::thread([this] { AcceptLoop(); }); }

// The accept thread is joined first, so no connection can be added while the others are joined. A
// second call finds nothing left to do, which lets derived destructors call it before the base one
// does.
void LoopbackServer::Stop() {
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections.swap(connections_);
  }
  for (std::thread& thread : connections) thread.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void LoopbackServer::AcceptLoop() {
  while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    connections_.emplace_back([this, fd] {
      Connection connection(fd, stop_);
      Serve(connection);
    });
  }
  // Reaching the deadline also ends the connections still open.
  stop_ = true;
}

SSL_CTX* LoopbackServer::MakeTlsContext(const Certificate& certificate) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(context, certificate.certFile) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificate.keyFile, SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// Binds without listening to learn a free port number, then gives it up; nothing reserves the port
// afterwards.
int ClosedPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

}  // namespace TestServers
