// The crash report's mail: the message byte for byte, Base64, the read
// callback and the transfer to a loopback SMTP sink.
#include "MailMessage.h"

#include "OutboundSettings.h"
#include "RegistryHelpers.h"
#include "TestSmtpSink.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Every expected message starts with these three lines, so they must agree with the values
// StartReport sets. There is no blank line at the end: a message without attachments is exactly
// this text, and otherwise the next MIME header follows directly.
const char kHeader[] =
    "To: <reports@calvorda.test>\r\n"
    "From: Calvorda Screensaver <Calvorda_Screensaver@calvorda.test>\r\n"
    "Subject: Crash report data\r\n";

// GetTempPathA gives a folder that ends in a backslash, so the name can be appended as it is.
// Nothing is created here, which the missing-file case relies on.
std::string TempPath(const std::string& name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

// Binary mode keeps the bytes as given, without newline translation. A file of the same name is
// overwritten, so tests can reuse names.
std::string WriteTempFile(const std::string& name, const std::string& bytes) {
  const std::string path = TempPath(name);
  FILE* file = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  return path;
}

// Nothing is put between the lines, so each one has to bring its own CRLF for the comparisons to
// hold.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The expected text of one attachment. The Base64 lines carry their own CRLF and two more follow
// them, so an empty file leaves four CRLFs in a row after the file name.
std::string Part(const std::string& name, const std::string& base64Lines) {
  return "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n" +
         "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + base64Lines + "\r\n\r\n";
}

void StartReport(CMailMessage& message) {
  message.AddRecipient("reports@calvorda.test");
  message.SetFrom("Calvorda_Screensaver@calvorda.test", "Calvorda Screensaver");
  message.SetSubject("Crash report data");
}

TEST(MailMessageTest, MessagesAreByteExactForZeroOneAndTwoAttachments) {
  const std::string log = WriteTempFile("Calvorda.log", "Hello");
  const std::string dump = WriteTempFile("minidump.dmp", "abc");
  // The boundary is a fixed text, which is what allows a comparison byte for byte. A delimiter
  // line adds two hyphens in front, and the closing one two more at the end.
  const std::string boundary = "==be21837ffc66adf9065fa6c1038b8128==";
  struct Case {
    std::vector<std::pair<std::string, std::string>> attachments;  // path, name
    std::string expected;
  };
  // The form depends on the count: none gives the bare header, one puts its part headers straight
  // after the mail header, and two need the multipart wrapper. "abc" fills one Base64 group, while
  // the five bytes of "Hello" need one padding sign.
  const Case cases[] = {
      {{}, kHeader},
      {{{dump, "minidump.dmp"}}, std::string(kHeader) + Part("minidump.dmp", "YWJj\r\n")},
      {{{log, "Calvorda.txt"}, {dump, "minidump.dmp"}},
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n" + "--" +
           boundary + "\r\n" + Part("Calvorda.txt", "SGVsbG8=\r\n") + "--" + boundary + "\r\n" +
           Part("minidump.dmp", "YWJj\r\n") + "--" + boundary + "--\r\n"},
  };
  for (const Case& c : cases) {
    CMailMessage message;
    StartReport(message);
    // The second argument is the name shown in the mail, which may differ from the file's:
    // Calvorda.log goes out as Calvorda.txt.
    for (const auto& attachment : c.attachments) message.AddAttachment(attachment.first, attachment.second);
    message.BuildMessage();
    EXPECT_EQ(Joined(message.GetLines()), c.expected) << c.attachments.size() << " attachments";
  }
}

TEST(MailMessageTest, Base64LinesEmptyFilesNamesAndMissingFiles) {
  CMailMessage message;
  StartReport(message);
  message.AddAttachment(WriteTempFile("hundred.bin", std::string(100, '\x5A')), "hundred.bin");
  message.AddAttachment(WriteTempFile("empty.bin", ""), "empty.bin");
  // With an empty name the file name is taken from the path.
  message.AddAttachment(WriteTempFile("Calvorda.log", "x"), "");
  // This file is never written. It must leave no part behind and not disturb the other three.
  message.AddAttachment(TempPath("missing.dmp"), "missing.dmp");
  message.BuildMessage();
  const std::string text = Joined(message.GetLines());

  // 100 bytes are 33 full groups and one byte over, so 34 groups of 4 characters make 136. They
  // are split into lines of 72 and 64.
  const std::string b64 = Base64Encode(reinterpret_cast<const unsigned char*>(std::string(100, '\x5A').data()), 100);
  ASSERT_EQ(b64.size(), 136u);
  EXPECT_NE(text.find("\r\n\r\n" + b64.substr(0, 72) + "\r\n" + b64.substr(72) + "\r\n\r\n\r\n--"), std::string::npos);
  EXPECT_NE(text.find("filename=\"empty.bin\"\r\n\r\n\r\n\r\n--"), std::string::npos);
  EXPECT_NE(text.find("name=\"Calvorda.log\""), std::string::npos);
  EXPECT_EQ(text.find("missing"), std::string::npos);
}

TEST(MailMessageTest, Base64FollowsRfc4648) {
  // The lengths cover all three remainders modulo 3. The last case has bytes above 0x7F and a zero
  // byte, kept by the explicit length: FF FE 00 splits into 63, 63, 56 and 0, which is "//4A".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.first.data()), c.first.size()), c.second);
  }
}

TEST(MailMessageTest, ReadCallbackHandsOverLinesAndPiecesOfLongOnes) {
  CMailMessage message;
  StartReport(message);
  // 60 bytes become 80 characters, so the first Base64 line has 74 bytes with its CRLF and cannot
  // fit the 16-byte buffer.
  message.AddAttachment(WriteTempFile("piece.bin", std::string(60, 'q')), "piece.bin");
  char buffer[16];
  // A request for zero bytes must not use up any text, since the loop below still has to collect
  // the whole message.
  EXPECT_EQ(CMailMessage::ReadCallback(buffer, 0, 16, &message), 0u);
  std::string sent;
  std::vector<size_t> pieces;
  while (size_t got = CMailMessage::ReadCallback(buffer, 1, sizeof(buffer), &message)) {
    sent.append(buffer, got);
    pieces.push_back(got);
  }
  // The test itself does not call BuildMessage, so the lines have to be built by the time the
  // callback hands them over.
  EXPECT_EQ(sent, Joined(message.GetLines()));
  EXPECT_EQ(pieces[0], 16u);                    // "To: <reports@cal" of a longer line
  EXPECT_EQ(std::string(buffer, 2), "\r\n");    // the last line: an empty one
  EXPECT_EQ(CMailMessage::ReadCallback(buffer, 1, sizeof(buffer), &message), 0u);
}

class MailSendTest : public ::testing::Test {
 protected:
  // Each sink has its own port, so this has to be called again for every new sink, before Send.
  void UseRelay(const std::string& relay) {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, CRASH_REPORT_RELAY_VALUE, relay, true);
  }
};

TEST_F(MailSendTest, DeliversTheEnvelopeAndTheLinesPlainOrOverStartTls) {
  const std::string dump = WriteTempFile("minidump.dmp", std::string(300, '\x01'));
  struct Case {
    TestServers::SmtpSinkOptions options;
    bool overTls;
  };
  const Case cases[] = {
      {{false, true, false}, false},
      {{true, true, false}, true},
      {{true, false, false}, true},  // a certificate the client does not trust
  };
  for (const Case& c : cases) {
    TestServers::TestSmtpSink sink(c.options);
    UseRelay("127.0.0.1:" + std::to_string(sink.Port()));
    CMailMessage message;
    StartReport(message);
    message.AddAttachment(dump, "minidump.dmp");
    EXPECT_TRUE(message.Send());
    std::vector<TestServers::SmtpMessage> received = sink.Messages();
    ASSERT_EQ(received.size(), 1u);
    // The envelope sender is the reports address, not the address in the From header.
    EXPECT_EQ(received[0].mailFrom, "reports@calvorda.test");
    EXPECT_EQ(received[0].recipients, std::vector<std::string>{"reports@calvorda.test"});
    EXPECT_EQ(received[0].data, Joined(message.GetLines()));
    EXPECT_EQ(received[0].overTls, c.overTls);
  }
}

TEST_F(MailSendTest, ReportsFailureWhenRefusedOrWithoutARelay) {
  TestServers::SmtpSinkOptions refusing;
  refusing.refuseData = true;
  TestServers::TestSmtpSink sink(refusing);
  UseRelay("127.0.0.1:" + std::to_string(sink.Port()));
  CMailMessage refused;
  StartReport(refused);
  EXPECT_FALSE(refused.Send());
  // A refusal of the data must reach the caller as false and leave no message in the sink.
  EXPECT_TRUE(sink.Messages().empty());

  // The sink still runs here, so the failure below comes from the absent setting and not from an
  // unreachable server.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, CRASH_REPORT_RELAY_VALUE, true);
  CMailMessage unsent;
  StartReport(unsent);
  EXPECT_FALSE(unsent.Send());
}

}  // namespace
