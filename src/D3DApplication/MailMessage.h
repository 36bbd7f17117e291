// The crash report's mail: header lines, attachments in Base64 and the
// SMTP transfer through libcurl.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

// Standard Base64 (RFC 4648) of the bytes as one unbroken string.
std::string Base64Encode(const unsigned char* bytes, size_t length);

class CMailMessage {
 public:
  CMailMessage() = default;
  ~CMailMessage();
  CMailMessage(const CMailMessage&) = delete;
  CMailMessage& operator=(const CMailMessage&) = delete;

  // The address is also the envelope's sender and its one recipient.
  void AddRecipient(const std::string& address);
  void SetFrom(const std::string& address, const std::string& name);
  void SetSubject(const std::string& text);
  // A file that cannot be opened is left out. An empty name gives the
  // path's file name.
  void AddAttachment(const std::string& path, const std::string& name);
  void BuildMessage();
  // Hands the next line (or the next piece of a line longer than the
  // buffer) to the transfer; 0 at the end.
  static size_t ReadCallback(char* buffer, size_t size, size_t count, void* message);
  // Sends to the relay of the settings over SMTP (STARTTLS when the relay
  // offers it); true when the relay accepted the message.
  bool Send();

  const std::vector<std::string>& GetLines() const { return m_Lines; }

 private:
  struct Attachment {
    std::string m_strName;
    std::vector<std::string> m_Lines;
  };

  CURL* m_pCurl = nullptr;
  std::string m_strEnvelopeAddress;
  std::vector<std::string> m_Lines;
  std::vector<Attachment> m_Attachments;
  int m_nNextLine = 0;
  size_t m_nLineOffset = 0;  // characters of the next line already handed over
  bool m_bBuilt = false;
};
