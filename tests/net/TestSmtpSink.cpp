/*
 * Plays the receiving side of SMTP, one command line at a time, and stores each accepted message
 * for the test to read. MAIL, RCPT and DATA fill one message in turn, and STARTTLS can switch the
 * connection to TLS in between. The stored list is shared with the test's thread and guarded by
 * the lock.
 */
#include "TestSmtpSink.h"

#include <strings.h>

namespace TestServers {
namespace {

bool StartsWith(const std::string& line, const char* word) {
  return strncasecmp(line.c_str(), word, std::char_traits<char>::length(word)) == 0;
}

// The address inside "<...>" of a MAIL FROM or RCPT TO line.
std::string Address(const std::string& line) {
  size_t open = line.find('<');
  size_t close = line.find('>', open);
  // "MAIL FROM:<me> SIZE=9" has its brackets at 10 and 13 and gives "me". An empty "<>" gives the
  // same result as no brackets.
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

TestSmtpSink::TestSmtpSink(const SmtpSinkOptions& options) : options_(options) {
  if (options_.offerStartTls) {
    // Made before Start, because Serve reads the pointer to decide whether to offer STARTTLS.
    tls_ = MakeTlsContext(options_.trustedCertificate ? TrustedServerCertificate() : UntrustedCertificate());
  }
  Start();
}

TestSmtpSink::~TestSmtpSink() {
  Stop();
  if (tls_) SSL_CTX_free(tls_);
}

std::vector<SmtpMessage> TestSmtpSink::Messages() {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

void TestSmtpSink::Serve(Connection& connection) {
  SmtpMessage message;
  if (!connection.Write("220 sink.test ESMTP\r\n")) return;
  std::string line;
  while (connection.ReadLine(line)) {
    // Stands for each command that sets no other reply, including accepted DATA.
    std::string reply = "250 OK\r\n";
    if (StartsWith(line, "EHLO")) {
      reply = "250-sink.test\r\n";
      if (tls_ && !connection.IsTls()) reply += "250-STARTTLS\r\n";
      reply += "250 8BITMIME\r\n";
    } else if (StartsWith(line, "STARTTLS") && tls_ && !connection.IsTls()) {
      if (!connection.Write("220 Ready to start TLS\r\n") || !connection.AcceptTls(tls_)) return;
      // The 220 was already sent in plain text; the client's next command arrives over TLS.
      continue;
    } else if (StartsWith(line, "MAIL FROM:")) {
      // A new envelope, so recipients of an earlier message on this connection do not carry over.
      message = SmtpMessage();
      message.mailFrom = Address(line);
    } else if (StartsWith(line, "RCPT TO:")) {
      message.recipients.push_back(Address(line));
    } else if (StartsWith(line, "DATA")) {
      if (!connection.Write("354 End data with <CR><LF>.<CR><LF>\r\n")) return;
      while (connection.ReadLine(line) && line != ".") {
        // Senders double a leading dot, so "..x" becomes ".x". The end test runs first, on the raw
        // line.
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        message.data += line + "\r\n";
      }
      message.overTls = connection.IsTls();
      if (options_.refuseData) {
        reply = "554 Transaction failed\r\n";
      } else {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(message);
      }
    } else if (StartsWith(line, "QUIT")) {
      connection.Write("221 Bye\r\n");
      return;
    } else if (!StartsWith(line, "HELO") && !StartsWith(line, "RSET") && !StartsWith(line, "NOOP")) {
      // Also the answer to STARTTLS when there is no context or TLS is already on.
      reply = "502 Command not implemented\r\n";
    }
    if (!connection.Write(reply)) return;
  }
}

}  // namespace TestServers
