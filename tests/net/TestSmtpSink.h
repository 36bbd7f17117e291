// An SMTP sink on 127.0.0.1: EHLO/HELO, optional STARTTLS, MAIL, RCPT, DATA,
// RSET, QUIT; records the envelope and the data of each message.
#pragma once

#include "LoopbackServer.h"

namespace TestServers {

struct SmtpMessage {
  std::string mailFrom;
  std::vector<std::string> recipients;
  std::string data;  // as sent, without the final ".\r\n"; dots unstuffed
  bool overTls = false;
};

struct SmtpSinkOptions {
  bool offerStartTls = false;
  bool trustedCertificate = true;  // else the self-signed one
  bool refuseData = false;         // answers 554 after the data
};

class TestSmtpSink : public LoopbackServer {
 public:
  explicit TestSmtpSink(const SmtpSinkOptions& options = {});
  ~TestSmtpSink() override;
  std::vector<SmtpMessage> Messages();

 protected:
  void Serve(Connection& connection) override;

 private:
  SmtpSinkOptions options_;
  SSL_CTX* tls_ = nullptr;
  std::mutex lock_;
  std::vector<SmtpMessage> messages_;
};

}  // namespace TestServers
